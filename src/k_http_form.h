/* HTTP form bodies: strict percent decoding of URL-encoded text. Every malformed escape, a zero
   byte (raw or decoded) and, unless the caller asks for raw bytes, a result that is not valid
   UTF-8 are refused as a whole. The decoder writes into a caller's buffer, so a caller that must
   not allocate (the router) and one that builds strings share the same rules. */
#pragma once

#include <cstddef>

#include "k_log.h"
#include "k_str.h"

/* Decoding flags. */
#define K_HTTP_DECODE_PLUS_SPACE 1 /* '+' decodes to a space; otherwise it stays '+' */
#define K_HTTP_DECODE_RAW 2        /* the result need not be valid UTF-8 */

/* Decodes len bytes of data into out (room for out_size bytes). The decoded text is never longer
   than the input; it is followed by a zero byte, so out_size must be at least its length + 1
   (len + 1 always suffices). 1 with the decoded length in *out_len, 0 for a malformed input or
   too small a buffer (out then holds no meaningful text). NULL data needs len 0. */
int k_http_percent_decode_to(const char *data, size_t len, int flags, char *out, size_t out_size,
                             size_t *out_len);

/* Decodes and appends the result to *out (a new string of the decoded length + 1 when *out is
   NULL; nothing is appended for an empty result). 1, or 0 for a NULL out, NULL data with a
   non-zero length or a malformed input (the string then unchanged), or when memory runs out
   (growing the string failed: kstrcat_ex has freed it and *out is NULL). */
int k_http_percent_decode(const char *data, size_t len, int flags, K_STR **out);

/* Internal: a new heap buffer of len + 1 bytes holding the decoded text (free()), its length in
   *out_len; NULL for a malformed input or no memory. */
char *_form_decode_dup(const char *data, size_t len, int flags, size_t *out_len);

/* ------------------------------------------------------------------ form bodies
   Parsers of "application/x-www-form-urlencoded" and "multipart/form-data" bodies for request
   handlers (the servers do not call them). They are strict: a malformed input is refused as a
   whole, every length has a fixed limit, and decoded text must be valid UTF-8 unless the caller
   asks for raw bytes. */

/* Form parsing flag (besides K_HTTP_DECODE_RAW): a field that does not decode or has an empty
   name is dropped instead of failing the whole form. */
#define K_HTTP_FORM_SKIP_BAD 4

/* Limits */
#define K_HTTP_FORM_PARAM_MAX 256         /* bytes of a header parameter value */
#define K_HTTP_FORM_BOUNDARY_MAX 70       /* characters of a boundary (at least 1) */
#define K_HTTP_FORM_PREAMBLE_SLACK 1030   /* the first delimiter line ends within boundary + this */
#define K_HTTP_FORM_PART_HEADERS_MAX 8196 /* bytes of a part's headers, their empty line included */
#define K_HTTP_FORM_PART_NAME_MAX 200     /* bytes of a part name (at least 1) */
#define K_HTTP_FORM_PART_FILENAME_MAX 255 /* bytes of a file name */
#define K_HTTP_FORM_PART_TYPE_MAX 127     /* bytes of a part's content type */
#define K_HTTP_FORM_FIRST_PARTS 8         /* part slots allocated first; doubled as needed */

/* One urlencoded field: decoded, zero-terminated, never holding a zero byte. */
struct K_HTTP_FIELD {
    char *name;
    size_t name_len;
    char *value; /* "" (one byte) when the field had no value */
    size_t value_len;
};

/* A parsed urlencoded body; the caller's, freed with k_http_form_free. */
struct K_HTTP_FORM {
    K_HTTP_FIELD *fields; /* NULL when there are none */
    size_t nb_fields;
};

/* One multipart part. The data are not copied: they lie in the caller's body at data_offset. */
struct K_HTTP_FORM_PART {
    char name[K_HTTP_FORM_PART_NAME_MAX + 1];
    int has_filename; /* 1 when a filename parameter was present, also an empty one */
    char filename[K_HTTP_FORM_PART_FILENAME_MAX + 1];
    char content_type[K_HTTP_FORM_PART_TYPE_MAX + 1]; /* "" without a Content-Type header */
    size_t data_offset;
    size_t data_len;
};

/* A parsed multipart body; the caller's, freed with k_http_multipart_free. Refers into the body,
   which must outlive it. */
struct K_HTTP_FORM_MULTIPART {
    K_HTTP_FORM_PART *parts;
    size_t nb_parts;
};

/* Urlencoded bodies: NULL data with length 0 is the empty body (a form of 0 fields); NULL for
   NULL data with a length, a maximum of 0, more non-empty fields than max_fields, or a field
   that fails (unless K_HTTP_FORM_SKIP_BAD). */
K_HTTP_FORM *k_http_form_parse(const char *data, size_t len, size_t max_fields, int flags);
const char *k_http_form_get(const K_HTTP_FORM *form, const char *name, size_t *value_len); /* last of
                                                                                              that name */
size_t k_http_form_count(const K_HTTP_FORM *form, const char *name);
void k_http_form_free(K_HTTP_FORM **form);

/* The boundary of a "multipart/form-data" Content-Type value into out (at least 71 bytes): 1, or
   0 with out empty. A NULL value or out gives 0 and touches nothing. (The network library's
   k_http_multipart_boundary takes a zero-terminated type, a buffer and its size.) */
int k_http_multipart_boundary(const char *content_type, size_t len, char *out);
/* Splits body into parts at the boundary: NULL for a malformed body, more parts than max_parts,
   a NULL body or boundary, or a maximum of 0. */
K_HTTP_FORM_MULTIPART *k_http_form_multipart_parse(const char *body, size_t len, const char *boundary,
                                                   size_t max_parts);
const K_HTTP_FORM_PART *k_http_multipart_get(const K_HTTP_FORM_MULTIPART *mp, const char *name); /* last */
size_t k_http_multipart_count(const K_HTTP_FORM_MULTIPART *mp, const char *name);
void k_http_multipart_free(K_HTTP_FORM_MULTIPART **mp);

/* Internal steps, exposed for tests. */
struct K_HTTP_FORM_PARAM {
    const char *name; /* into the header value */
    size_t name_len;
    char value[K_HTTP_FORM_PARAM_MAX + 1];
    size_t value_len;
};
int form_is_tchar(unsigned char c);
/* The next ";name=value" of a header value from *pos to end: 1 with the parameter, 0 at the end,
   -1 on a syntax error or a value over 256 bytes. */
int form_next_param(const char *value, const char *end, const char **pos, K_HTTP_FORM_PARAM *param);
/* The first delimiter line (CR LF "--" boundary, then "--", or spaces and tabs and CR LF) at or
   after from: 1 with its start, the end of its line and whether it closes the body; 0 when none. */
int form_find_delimiter(const char *body, size_t len, size_t from, const char *boundary, size_t blen, size_t *start,
                        size_t *line_end, int *is_close);
/* The header lines of one part (without their empty line): 1 when the part is usable. */
int form_parse_part_headers(const char *lines, size_t len, K_HTTP_FORM_PART *part);
void _form_free(K_HTTP_FORM *form);
