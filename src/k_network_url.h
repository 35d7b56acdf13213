/* URLs as owned records: a splitter into scheme, host, port, path, query and its parameters, the
   way back to text (plain or normalised), resolution of a relative reference against a base,
   percent-encoding and decoding, and the removal of dot segments. Every result is allocated for
   the caller; nothing is cached or global, so any thread may call these. A splitter, not a
   validator: the allocation-free checks of http and https URLs are in k_url_scan. */
#pragma once

#include <cstddef>

#include "k_str.h"

#define K_URL_MAX_PARAMS 64          /* query pairs kept by k_url_parse; later ones are ignored */
#define K_URL_NORM_SCHEME_SIZE 16    /* k_url_normalize cuts the scheme to fit this buffer */
#define K_URL_NORM_HOST_SIZE 256     /* ... and the host to fit this one */
#define K_URL_NORM_PATH_SIZE 2048    /* normalised path buffer of k_url_normalize */
#define K_URL_RESOLVE_AUTH_SIZE 300  /* authority buffer of k_url_resolve */
#define K_URL_RESOLVE_PATH_SIZE 4096 /* path buffer of k_url_resolve */
#define K_URL_MAX_SEGMENTS 256       /* segments kept by the dot-segment removal */
#define K_URL_BUILD_START 512        /* first room of k_url_build's result */

/* One query pair; both texts owned by the K_URL, neither percent-decoded. */
struct K_URL_PARAM {
    char *key;
    char *value; /* "" for a pair without '=' */
};

/* One parsed URL, made by k_url_parse and released with k_url_free; owns every text. */
struct K_URL {
    char *scheme;                          /* before "://"; "http" when the text has none */
    char *host;                            /* "" without an authority; user information dropped */
    int port;                              /* 0 when none; saturates at INT_MAX */
    char *path;                            /* "/" when none */
    char *query;                           /* after the first '?', not decoded; NULL without '?' */
    K_URL_PARAM params[K_URL_MAX_PARAMS];  /* the query's pairs in order */
    int nb_params;                         /* filled entries of params */
};

K_URL *k_url_parse(const char *url);                /* NULL for NULL or no memory; never fails on text */
K_STR *k_url_build(const K_URL *url);               /* the record as text; the query as stored */
K_STR *k_url_normalize(const K_URL *url);           /* lower-case scheme and host, dot segments removed,
                                                       default port left out */
K_STR *k_url_normalize_str(const char *url);        /* parse, normalise, free */
K_STR *k_url_resolve(const char *base, const char *reference); /* absolute URL, fragment dropped;
                                                                  NULL reference counts as "" */
K_STR *k_url_encode(const char *text);              /* k_str_url_encode */
K_STR *k_url_decode(const char *text);              /* %XX to a byte, '+' to a space; NULL for NULL */
int k_url_path_climbs(const char *path, size_t len); /* 1 when the len bytes of path, as they are or
                                                        percent-decoded ("%2e%2e", "..%2f"), climb
                                                        above the root once dot segments are removed
                                                        ("/a/../../x"); 0 otherwise, and for NULL */
void k_url_free(K_URL **url);                       /* frees all, *url = NULL; NULL ignored */

/* Internal, shared with the network library's decoder: decodes len bytes of text into out (room
   for len bytes at least) and returns the bytes written. */
size_t _url_decode_into(const char *text, size_t len, char *out);
/* Internal: the normalised form of path into out (cut to stay shorter than out_size). */
void _url_remove_dot_segments(const char *path, char *out, size_t out_size);
