/* A thread-safe client-side cookie jar: it takes the value of every Set-Cookie header a client
   receives, with the host that sent it, and gives the Cookie header for a request to a host,
   path and scheme. Cookies stay in arrival order in a LIST under one read-write lock; nothing is
   persisted. Expired cookies stay until removed or cleared. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "k_list.h"
#include "k_str.h"

#define K_COOKIE_HEADER_START 256 /* first room of a built Cookie header */

/* One cookie; every text owned by the record, freed by _cookie_free. */
struct K_COOKIE {
    char *name;      /* compared with case */
    char *value;     /* as received, quotes kept */
    char *domain;    /* the Domain attribute as received (dot kept), else the sending host */
    char *path;      /* the Path attribute, else "/" */
    int secure;      /* 1 with Secure */
    int httponly;    /* 1 with HttpOnly (stored only) */
    int64_t expires; /* seconds since 1970 from Max-Age (saturating); 0 never expires */
};

/* Made by k_cookiejar_new, released by k_cookiejar_free. The list owns the cookies. */
struct K_COOKIE_JAR {
    LIST *cookies;         /* K_COOKIE records in the order first stored */
    pthread_rwlock_t lock; /* readers: build, count; writers: add, remove, clear */
};

K_COOKIE_JAR *k_cookiejar_new(void);
void k_cookiejar_free(K_COOKIE_JAR **jar);                                          /* *jar = NULL */
void k_cookiejar_add_from_header(K_COOKIE_JAR *jar, const char *set_cookie, const char *host); /* stores or
                                                                  updates (same name and domain) */
K_STR *k_cookiejar_build_header(K_COOKIE_JAR *jar, const char *host, const char *path, int secure); /* "a=1; b=2",
                                                                  NULL when none applies; path NULL: any */
size_t k_cookiejar_count(K_COOKIE_JAR *jar);                                        /* expired ones too */
size_t k_cookiejar_remove(K_COOKIE_JAR *jar, const char *name, const char *domain, const char *path); /* domain,
                                                                  path NULL: any; the number removed */
void k_cookiejar_clear(K_COOKIE_JAR *jar);
void _cookie_free(void *cookie);                                                    /* the list's destructor */
