/* Multipart bodies (multipart/form-data framing over MIME boundaries) of the network library:
   the boundary of a Content-Type value, a body in a K_STR split into a LIST of parts, a body built
   from such a list, and the list's release. Parts keep their raw bytes: nothing is decoded or
   streamed. No state is kept; any thread may call these. */
#pragma once

#include <cstddef>

#include "k_list.h"
#include "k_str.h"

#define K_HTTP_MULTIPART_BOUNDARY_MAX 253 /* longest boundary parser and builder accept */

/* One part; owned by the LIST it is pushed on, whose destructor (_mp_part_free) frees it. */
struct K_HTTP_MULTIPART_PART {
    char *name;          /* the disposition's "name"; "" when absent */
    char *filename;      /* its "filename"; "" when absent */
    char *content_type;  /* the part's Content-Type; "" when absent */
    K_STR *data;         /* the body bytes; an empty K_STR when none */
    char *extra;         /* raw text the builder writes after the disposition parameters; NULL when parsed */
};

int k_http_multipart_boundary(const char *content_type, char *buf, size_t size); /* 0 with the boundary in buf;
                                                   -1 when absent, empty, or longer than size - 1 */
LIST *k_http_parse_multipart(const K_STR *body, const char *boundary); /* the parts found (maybe none); NULL
                                                   for bad arguments or a boundary over 253 bytes */
K_STR *k_http_build_multipart(LIST *parts, const char *boundary);      /* the body; '"', CR and LF in names
                                                   and file names written as %22, %0D, %0A */
void k_http_free_multipart(LIST **parts);                              /* list and parts; *parts = NULL */

/* Internal */
char *mp_strndup(const char *src, size_t n);
const char *_mp_find_header(const char *block, size_t len, const char *name, size_t *value_len); /* value or NULL */
char *_mp_get_param(const char *value, size_t len, const char *param);  /* new text or NULL */
size_t _mp_write_body(LIST *parts, const char *boundary, char *buf);     /* bytes; buf NULL measures */
void _mp_part_free(void *part);
