/* The HTTP/3 client interface of a build without HTTP/3: the request entry points exist so that
   callers link, and each fails at once with a fixed error text in its result record (no network
   traffic, no logging). Three support functions work on their own: a token test on comma lists,
   the split of an https URL, and the filter of HTTP/1.1 header fields that may go into an HTTP/3
   request. */
#pragma once

#include <cstddef>

/* The error text of every request in this build. */
#define K_HTTP3_NOT_BUILT "HTTP/3 support was not compiled in (build the library with HAVE_HTTP3)"

/* A request's result: the caller provides the record and releases its contents with
   k_http3_response_free. */
struct K_HTTP3_RESPONSE {
    int status;
    char *headers; /* owned */
    char *body;    /* owned */
    size_t body_len;
    char *error;   /* owned */
};

int k_http3_available(void); /* 0: no HTTP/3 in this build */

/* Requests: the parameters are ignored; a non-NULL result gets zeros and a heap copy of the error
   text (earlier contents are not freed). Always -1. */
int k_http3_get(const char *url, long timeout_ms, K_HTTP3_RESPONSE *response);
int k_http3_request(const char *method, const char *url, const char *headers, const void *body, size_t body_len,
                    long timeout_ms, K_HTTP3_RESPONSE *response);
int k_http3_request_ex(const char *method, const char *url, const char *headers, const void *body, size_t body_len,
                       long timeout_ms, const char *ca_file, K_HTTP3_RESPONSE *response);
void k_http3_response_free(K_HTTP3_RESPONSE *response); /* frees the contents, zeroes the record */

/* 1 when token is one of the comma-separated elements of list (ASCII case ignored), else 0. */
int http_list_has_token(const char *list, size_t list_len, const char *token, size_t token_len);
/* https://host[:port][/path]: 0 with the parts (each buffer may be NULL to skip it), -1 on any
   failure. Without a port "443" is written; without a path "/". */
int k_http3_split_url(const char *url, char *host, size_t host_size, char *port, size_t port_size, char *path,
                      size_t path_size);
/* 1 when the field may be sent over HTTP/3 (*send_value set to value, or to "trailers" for te),
   0 when it must be dropped. raw_headers (may be NULL) is the request's HTTP/1.1 header block,
   whose Connection lines name more fields to drop. */
int k_http3_header_allowed(const char *raw_headers, const char *name, size_t name_len, const char *value,
                           const char **send_value);
