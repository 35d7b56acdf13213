/* The HTTP router: maps a method and a raw request path to one of the caller's route definitions
   and extracts the path's placeholder values, percent-decoded. Patterns are compiled when routes
   are added; matching allocates nothing. Of several matching routes the most specific wins; a
   path whose routes lack the method is told apart from a path no route has (with the allowed
   methods for an Allow header); malformed paths are refused. The router calls no handler: the
   caller gets its definition back. Method numbers and bits are those of k_http_request.

   Pattern segments: a literal, or a placeholder filling the whole segment: {name:dN} exactly N
   digits (N 1..18), {name:hexN} exactly N of 0-9a-f (N 1..64), {name:intN} 1 to N digits
   (N 1..18), {name:slug} 1 to 120 of a-z 0-9 - _, {name} or {name:seg} 1 to 255 bytes, and, last
   only, {name:rest} the remainder of the path. Specificity from most to least: literal, dN and
   hexN, intN, slug, seg, rest.

   Values are decoded after the segments were split: "x%2F" is one segment whose value is "x/",
   and ".." or "%2e%2e" give the value "..". A {name} or {name:rest} value may so hold "/" and
   "..": a handler that builds a file path from one must refuse those itself.

   A match walks a tree of the routes' segments: a literal segment is one hash lookup, and only
   the placeholders that fit a path segment are followed, so the cost grows with the path, not
   with the number of routes. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "k_http_request.h"
#include "k_log.h"

#define K_ROUTER_MAX_SEGMENTS 32
#define K_ROUTER_MAX_PARAMS 8
#define K_ROUTER_NAME_SIZE 32          /* placeholder name (1 to 31 bytes) and its terminator */
#define K_ROUTER_PATH_MAX 2048         /* bytes of a pattern or a matched path */
#define K_ROUTER_STORAGE_SIZE 2064     /* decoded values of one match, each NUL-terminated */
#define K_ROUTER_SLUG_MAX 120
#define K_ROUTER_SEG_MAX 255
#define K_ROUTER_DIGITS_MAX 18         /* largest N of dN and intN */
#define K_ROUTER_HEX_MAX 64            /* largest N of hexN */

/* Match results. */
#define K_ROUTER_MATCHED 0
#define K_ROUTER_NOT_FOUND 1
#define K_ROUTER_METHOD_NOT_ALLOWED 2
#define K_ROUTER_BAD_PATH 3

/* The caller's definition. The router keeps pointers to it and into its pattern: the array and
   the pattern texts must outlive the router. */
struct K_ROUTE {
    uint32_t methods;    /* mask, bits 1 GET, 2 POST, 4 HEAD; 1 to 7 */
    const char *pattern; /* "/users/{id:int9}" */
    void *handler;       /* must not be NULL; only tested by the router */
    void *user_data;     /* the caller's */
};

struct _compiled;
struct _route_index;

/* Owned by its creator, freed with k_router_free. */
struct K_ROUTER {
    _compiled *routes;   /* in order of addition; reallocated whole on each add */
    size_t count;
    _route_index *index; /* the routes as a tree of segments, literals hashed; rebuilt on each add */
};

/* Filled by a successful match; name pointers stay valid until the router changes. */
struct K_ROUTER_MATCH {
    const K_ROUTE *route;
    size_t nb_params;
    const char *names[K_ROUTER_MAX_PARAMS];
    const char *values[K_ROUTER_MAX_PARAMS];  /* into storage */
    size_t value_lens[K_ROUTER_MAX_PARAMS];
    char storage[K_ROUTER_STORAGE_SIZE];
};

K_ROUTER *k_router_new(void);
void k_router_free(K_ROUTER **router);
int k_router_add(K_ROUTER *router, const K_ROUTE *routes, size_t count); /* 1: all added; 0: none
                                                                             (each refusal logged) */
size_t k_router_count(const K_ROUTER *router);
const K_ROUTE *k_router_route_at(const K_ROUTER *router, size_t index);

/* path: the raw path without query. *allowed (optional) is set to 0 first, and to the union of
   the path's routes' methods (GET also counting as HEAD) on K_ROUTER_METHOD_NOT_ALLOWED. */
int k_router_match(const K_ROUTER *router, int method, const char *path, size_t path_len, K_ROUTER_MATCH *match,
                   uint32_t *allowed);
const char *k_router_param(const K_ROUTER_MATCH *match, const char *name, size_t *len); /* or NULL */

/* 1 when no two routes match the same paths with the same specificity; 0 at the first such
   pair (named in msg, which is first made empty) or for a NULL router. */
int k_router_check(const K_ROUTER *router, char *msg, size_t msg_size);
/* The Allow text of a mask ("GET, HEAD, POST"); 0 when it does not fit or buf is NULL. */
int k_router_allow_header(uint32_t methods, char *buf, size_t size);
