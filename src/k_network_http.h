/* Small HTTP helpers of the network library for programs built on its sockets: percent-coding,
   picking the method, target, content type and length and body out of a raw request, urlencoded
   POST bodies as a HASH_TABLE, MIME types by extension, status reason phrases and classes, gzip
   and deflate content coding, the HTTP date, and a whole HTTP/1.1 response in a K_STR. They work
   on texts held in memory, keep no state, and may be called from any thread. */
#pragma once

#include <cstddef>

#include "k_hash.h"
#include "k_str.h"

#define NETW_HTTP_CONTENT_TYPE_SIZE 256           /* NETW_HTTP_INFO.content_type, terminator included */
#define NETW_HTTP_POST_TABLE_SIZE 32              /* buckets of netw_parse_post_data's table */
#define NETW_HTTP_EXT_COPY_MAX 1023               /* bytes of a URL netw_guess_http_content_type reads */
#define NETW_HTTP_ENCODING_NAME_MAX 31            /* bytes of a Content-Encoding name compared */
#define NETW_HTTP_INFLATE_MIN_START 4096          /* first output buffer of _netw_inflate, at least */
#define NETW_HTTP_INFLATE_MAX ((size_t)1 << 30)   /* inflated bodies above 1 GiB are refused */
#define NETW_HTTP_DATE_SIZE 128                   /* date buffer of netw_build_http_response */

/* What netw_extract_http_info found in a request; the caller frees it with netw_http_info_free. */
struct NETW_HTTP_INFO {
    char content_type[NETW_HTTP_CONTENT_TYPE_SIZE]; /* "text/plain" when the header is absent */
    size_t content_length;                          /* 0 when absent; SIZE_MAX when out of range */
    char *body;                                     /* owned copy, zero-terminated; NULL when none */
    char *type;                                     /* owned method text; NULL without a space */
};

size_t netw_calculate_urlencoded_size(const unsigned char *str, size_t len); /* 1 or 3 per byte; 0 for NULL */
char *netw_urlencode(const unsigned char *str, size_t len);  /* new text (free()); NULL for NULL */
char *netw_urldecode(const char *str);                       /* new text (free()); NULL for NULL */
char *netw_extract_http_request_type(const char *request);   /* copy before the first space; NULL if none */
NETW_HTTP_INFO netw_extract_http_info(const char *request);  /* values start after the colon and blanks */
int netw_http_info_free(NETW_HTTP_INFO info);                /* frees body and type; TRUE */
int netw_get_url_from_http_request(const char *request, char *url, size_t size); /* target between the first
                                                                                    two spaces; else "/", FALSE */
HASH_TABLE *netw_parse_post_data(const char *post_data);     /* key -> decoded value; pieces without '='
                                                                ignored */
const char *netw_guess_http_content_type(const char *url);   /* static text; "unknown"; NULL for NULL */
const char *netw_http_status_text(int status);               /* "OK" ... "Unknown" */
int netw_http_status_class(unsigned status);                 /* 1..5, 0 outside 100-599 */
int netw_http_is_informational(unsigned status);
int netw_http_is_success(unsigned status);
int netw_http_is_redirect(unsigned status);
int netw_http_is_client_error(unsigned status);
int netw_http_is_server_error(unsigned status);
int netw_http_decode_body(const K_STR *body, const char *content_encoding, K_STR **out); /* 0 with *out, or -1 */
int _netw_inflate(const char *data, size_t len, int window_bits, K_STR **out); /* 0 or -1; capped at 1 GiB */
int netw_get_http_date(char *buffer, size_t size);           /* now as an IMF-fixdate; TRUE or FALSE */
int netw_build_http_response(K_STR **response, int status, const char *server_name, const char *content_type,
                             const char *additional_headers, const K_STR *body); /* TRUE, FALSE on NULL texts;
                                                                 additional_headers: whole lines, verbatim */

/* Shared by the web clients. */
struct NETWORK;
int netw_http_text_is_clean(const char *text);  /* TRUE when no control byte (below 0x20, 0x7f) is in it */
/* Connects the clients' way: TLS with the peer verified against host, or plain TCP; any IP version.
   who names the caller in the messages ("%s: TCP connect failed for %s:%s" and kin). */
int netw_web_connect(NETWORK **netw, const char *host, const char *port, int use_tls, const char *who);
