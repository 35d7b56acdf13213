/* HTTP/1.1 request heads: an incremental parser that indexes a head in the caller's buffer
   without copying header text (only the target and the Authorization value are copied), header
   lookups on that index, and a file-extension to MIME type table. The parser never allocates
   and never logs: 1 asks for more bytes, 2 is its one answer to anything malformed, a target
   whose path climbs above the root (k_url_path_climbs: "/../x", "/%2e%2e/x") included. Not here:
   bodies (the server reads them), the client-side content-type guess of the network library.

   K_HTTP_SERVER_REQUEST is the server's request record: the parser fills the head part, the
   HTTP/1.1 server (k_http_server) the rest. */
#pragma once

#include <cstddef>
#include <cstdint>

/* Method numbers; a method mask has bit (1 << number). Whatever allows GET also answers HEAD. */
#define K_HTTP_GET 0
#define K_HTTP_POST 1
#define K_HTTP_HEAD 2
#define K_HTTP_METHOD_BIT(__M__) (1u << (__M__))

/* Parse results. */
#define K_HTTP_PARSE_OK 0
#define K_HTTP_PARSE_INCOMPLETE 1
#define K_HTTP_PARSE_BAD 2

/* Limits of a head. */
#define K_HTTP_HEAD_MAX 16384               /* head bytes, final CR LF CR LF included */
#define K_HTTP_TARGET_MAX 2048              /* bytes of the request target */
#define K_HTTP_MAX_HEADERS 64               /* header lines */
#define K_HTTP_AUTHORIZATION_MAX 256        /* bytes of the Authorization value */
#define K_HTTP_CONTENT_LENGTH_LIMIT 1073741824ULL /* largest allowed largest Content-Length (1 GiB) */
#define K_HTTP_DEFAULT_CONTENT_LENGTH_MAX 1048576ULL /* k_http_request_parse_defaults' bound (1 MiB) */
#define K_HTTP_PEER_TEXT_SIZE 64            /* peer address text with its terminator */
#define K_HTTP_MIME_EXTENSION_MAX 15        /* longest extension the MIME table is searched for */

/* Parse options, the caller's. */
struct K_HTTP_PARSE_OPTS {
    uint32_t methods;            /* mask of allowed methods; must not be 0 */
    uint64_t max_content_length; /* at most K_HTTP_CONTENT_LENGTH_LIMIT */
    uint32_t host_required;      /* 1: HTTP/1.1 needs exactly one Host line, HTTP/1.0 at most one */
};

/* One header line of the index: offsets and lengths relative to the parsed buffer. The value
   is the line's value without leading and trailing spaces and tabs. */
struct K_HTTP_HEADER_INDEX {
    uint64_t name_off, name_len;
    uint64_t value_off, value_len;
};

struct K_HTTP_CONN;

/* One request. Allocated and freed by the server; the index refers into `head`, the worker's
   receive buffer, which stays unchanged while the handler runs (and no longer). */
struct K_HTTP_SERVER_REQUEST {
    /* Head part, filled by k_http_request_parse. */
    int32_t method;                                   /* K_HTTP_GET, _POST or _HEAD */
    char target[K_HTTP_TARGET_MAX + 1];               /* raw target (path and query), undecoded */
    int64_t content_length;                           /* 0 when absent */
    uint64_t head_len;                                /* head bytes with CR LF CR LF; the body starts here */
    char authorization[K_HTTP_AUTHORIZATION_MAX + 1]; /* trimmed value, empty when absent */
    int32_t minor_version;                            /* 0 HTTP/1.0, 1 HTTP/1.1 */
    uint64_t nb_headers;                              /* at most K_HTTP_MAX_HEADERS */
    K_HTTP_HEADER_INDEX headers[K_HTTP_MAX_HEADERS];  /* in line order, duplicates kept */
    /* Server part, filled by the server before the handler runs. */
    const char *head;                                 /* the bytes the index refers to */
    const char *path;                                 /* target up to the first '?', not decoded */
    size_t path_len;
    const char *query;                                /* after the first '?', "" when none */
    size_t query_len;
    char peer[K_HTTP_PEER_TEXT_SIZE];                 /* remote address text, "" when unknown */
    int32_t tls;                                      /* 1 over TLS */
    int32_t status;                                   /* 0, or what to answer after a failed body read */
    K_HTTP_CONN *conn;                                /* the serving worker's connection */
    char storage[K_HTTP_TARGET_MAX + 2];              /* path and query copies */
};

/* Parsing. data holds len received bytes; the request's head part is cleared on every call. */
int k_http_request_parse(const char *data, size_t len, const K_HTTP_PARSE_OPTS *opts,
                         K_HTTP_SERVER_REQUEST *req);  /* 0 complete, 1 incomplete, 2 bad */
int k_http_request_parse_defaults(const char *data, size_t len,
                                  K_HTTP_SERVER_REQUEST *req); /* GET and POST, 1 MiB, no Host needed */

/* Header lookups on the parsed buffer data; names compared whole, ASCII case-insensitively. */
const char *k_http_request_header(const K_HTTP_SERVER_REQUEST *req, const char *data, const char *name,
                                  size_t *value_len); /* first such line's value, or NULL (*value_len 0) */
size_t k_http_request_header_count(const K_HTTP_SERVER_REQUEST *req, const char *data, const char *name);

/* MIME types by extension: the path's query or fragment is ignored, the extension lower-cased. */
const char *k_http_mime_type(const char *path, size_t len); /* static type text, or NULL */
int k_http_mime_table_check(void);                          /* 1 when the table is sorted */

/* Helpers of the web modules. */
int k_http_is_token_byte(unsigned char c); /* 1 for letters, digits and !#$%&'*+-.^_`|~ */
int k_http_is_token(const char *s, size_t len); /* 1 for a non-empty run of token bytes */
int k_http_name_equals(const char *a, size_t a_len, const char *name); /* whole, ASCII case-blind */
