/* HTTP/1.1 responses as request handlers build them and the HTTP/1.1 server writes them: status,
   headers in insertion order, and one body kind at a time (bytes in memory, a byte range of an
   open file, or a producer that streams the body through a body writer). The writer emits bytes
   through a caller's write function, so plain sockets and TLS share it; it alone writes the
   framing headers (Content-Length, Transfer-Encoding, Connection). Also the reason phrases and a
   parser of a single-range Range header. Not here: the network library's status texts. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "k_log.h"
#include "k_str.h"

#define K_HTTP_RESP_MAX_HEADERS 64
#define K_HTTP_RESP_VALUE_MAX 8192     /* bytes of one header value */
#define K_HTTP_FILE_CHUNK 65536        /* bytes read and written per piece of a file body */
#define K_HTTP_WRITE_LOCAL 8192        /* a head and a byte body up to this size go out in one write */
#define K_HTTP_STATUS_MIN 100
#define K_HTTP_STATUS_MAX 599
#define K_HTTP_RANGE_DIGITS_MAX 18     /* digits of one Range position */

/* The writer's output: bytes taken (maybe fewer than len), or a value below 1 for failure. */
typedef ssize_t (*K_HTTP_WRITE_FUNC)(void *ctx, const char *bytes, size_t len);
/* Called with the write function's context before each body piece (a deadline refresh, say). */
typedef void (*K_HTTP_PROGRESS_FUNC)(void *ctx);

/* Lives on the writer's stack for one write; a stream producer only hands it to k_http_body_write. */
struct K_HTTP_BODY_WRITER {
    K_HTTP_WRITE_FUNC write;
    void *ctx;
    K_HTTP_PROGRESS_FUNC progress; /* may be NULL */
    int chunked;                   /* 1: each piece framed as a chunk */
    int failed;                    /* set by the first failed write */
};

/* A stream producer emits the body with k_http_body_write; non-zero for success. */
typedef int (*K_HTTP_STREAM_FUNC)(void *user, K_HTTP_BODY_WRITER *writer);
typedef void (*K_HTTP_STREAM_FREE_FUNC)(void *user);

/* One response, owned by whoever made it (the server frees a handler's response after writing
   it). The response owns its header texts, its byte body, its file descriptor and its stream
   user data (released through the stream free function when the body is dropped). */
struct K_HTTP_RESP {
    uint32_t status;                                  /* 100 to 599 */
    char *header_names[K_HTTP_RESP_MAX_HEADERS];
    char *header_values[K_HTTP_RESP_MAX_HEADERS];
    size_t nb_headers;
    K_STR *body;                                      /* byte body, or NULL */
    int32_t fd;                                       /* file body, -1 when none */
    int64_t file_offset, file_length;
    int32_t head_only;                                /* 1: the body is not written (HEAD) */
    int32_t keep_alive;
    int32_t minor_version;                            /* 1: HTTP/1.1 framing, 0: HTTP/1.0 framing */
    K_HTTP_STREAM_FUNC stream;
    void *stream_user;
    K_HTTP_STREAM_FREE_FUNC stream_free;
};

/* Reason phrase of a status ("" outside 100..599). */
const char *k_http_reason_phrase(unsigned status);
int k_http_status_has_body(unsigned status); /* 0 for 1xx, 204 and 304 */

/* Building. Every refusal returns 0 (or NULL) and changes nothing. */
K_HTTP_RESP *k_http_response_new(unsigned status);     /* keep-alive off, HTTP/1.1, no body */
void k_http_response_free(K_HTTP_RESP **resp);         /* drops the body (stream free, file close) */
int k_http_response_set_status(K_HTTP_RESP *resp, unsigned status);
int k_http_response_add_header(K_HTTP_RESP *resp, const char *name, const char *value); /* framing
                                                          names, non-tokens, control bytes refused */
int k_http_response_set_header(K_HTTP_RESP *resp, const char *name, const char *value); /* replaces
                                                          every header of that name; the new one last */
int k_http_response_remove_header(K_HTTP_RESP *resp, const char *name); /* number removed */
const char *k_http_response_get_header(const K_HTTP_RESP *resp, const char *name); /* first, or NULL */
int k_http_response_append_body(K_HTTP_RESP *resp, const void *bytes, size_t len); /* drops a file or
                                                          stream body first; len 0: an empty body */
int k_http_response_set_file(K_HTTP_RESP *resp, int fd, int64_t offset, int64_t length); /* adopts fd,
                                                          closes it on refusal */
int k_http_response_set_stream(K_HTTP_RESP *resp, K_HTTP_STREAM_FUNC producer, void *user,
                               K_HTTP_STREAM_FREE_FUNC free_user); /* on refusal user is freed */
int k_http_response_set_connection(K_HTTP_RESP *resp, int keep_alive, int minor_version, int head_only);
int64_t k_http_response_body_length(const K_HTTP_RESP *resp); /* -1 for a stream (or NULL) */

/* Writing. The response is not changed; a write that fails part way leaves the peer with a
   truncated response, and the caller closes the connection. */
int k_http_response_head(const K_HTTP_RESP *resp, K_STR **out); /* appends the head; 1 or 0 */
size_t k_http_response_head_to(const K_HTTP_RESP *resp, char *buf, size_t size); /* the head's
                                 length; the head is in buf only when that is at most size */
int k_http_response_write_ex(const K_HTTP_RESP *resp, K_HTTP_WRITE_FUNC write, void *ctx,
                             K_HTTP_PROGRESS_FUNC progress);    /* 1 when head and body went out */
int k_http_response_write(const K_HTTP_RESP *resp, K_HTTP_WRITE_FUNC write, void *ctx);
int k_http_body_write(K_HTTP_BODY_WRITER *writer, const void *bytes, size_t len); /* 1 or 0 */

/* Range: 1 a satisfiable single range (inclusive *first..*last), 2 not satisfiable (416), 0 not
   a single byte range (serve the whole body). */
int k_http_range_parse(const char *value, size_t len, int64_t size, int64_t *first, int64_t *last);

void _resp_drop_body(K_HTTP_RESP *resp); /* internal: releases the current body of any kind */
