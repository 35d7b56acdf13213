/* The client-side cookie jar. */
#include "k_cookies.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "k_base64.h"
#include "k_log.h"
#include "k_str_utils.h"

namespace {

// Callers pass attribute names with their '=' included, so the value starts right at strlen(word):
// index 7 for "domain=", 5 for "path=", 8 for "max-age=".
bool prefix_nocase(const std::string &s, const char *word) {
    const size_t n = strlen(word);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; i++)
        if (k_ascii_tolower(s[i]) != k_ascii_tolower(word[i])) return false;
    return true;
}

bool equal_nocase(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

/* host ends with ".suffix", without case. */
bool ends_with_dot_nocase(const char *host, const char *suffix) {
    const size_t h = strlen(host), s = strlen(suffix);
    if (h < s + 1) return false;
    return host[h - s - 1] == '.' && strcasecmp(host + h - s, suffix) == 0;
}

std::string ltrim(const std::string &s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') i++;
    return s.substr(i);
}

/* now + seconds, within int64, never 0 or below (0 means "no expiry"). */
int64_t expiry_from_max_age(const std::string &digits) {
    const char *p = digits.c_str();
    bool neg = false;
    if (*p == '-' || *p == '+') neg = *p++ == '-';
    __int128 v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (*p - '0');
        // Held at one past INT64_MAX, so a digit string of any length cannot overflow the 128-bit
        // sum, and the result still saturates. With the clock at 1000, 3600 gives 4600, while
        // -5000 gives -4000, raised to 1: long expired, yet not the 0 that means no expiry.
        if (v > INT64_MAX) v = (__int128)INT64_MAX + 1;
    }
    __int128 at = (__int128)time(NULL) + (neg ? -v : v);
    if (at > INT64_MAX) at = INT64_MAX;
    if (at < 1) at = 1;
    return (int64_t)at;
}

char *dup(const std::string &s) { return strdup(s.c_str()); }

bool domain_matches(const char *domain, const char *host) {
    if (equal_nocase(domain, host)) return true;
    if (domain[0] != '.') return false;
    return equal_nocase(domain + 1, host) || ends_with_dot_nocase(host, domain + 1);
}

}  // namespace

// free accepts NULL, so a record with some texts missing can be released too;
// k_cookiejar_add_from_header needs this when a copy fails.
void _cookie_free(void *ptr) {
    K_COOKIE *c = static_cast<K_COOKIE *>(ptr);
    if (!c) return;
    free(c->name);
    free(c->value);
    free(c->domain);
    free(c->path);
    free(c);
}

K_COOKIE_JAR *k_cookiejar_new(void) {
    K_COOKIE_JAR *jar = NULL;
    K_ALLOC(jar, K_COOKIE_JAR, 1);
    if (!jar) return NULL;
    jar->lock = PTHREAD_RWLOCK_INITIALIZER;
    jar->cookies = new_generic_list(K_LIST_NO_LIMIT);
    if (!jar->cookies) {
        free(jar);
        return NULL;
    }
    K_INIT_LOCK(jar->lock);
    return jar;
}

// Takes no lock, so the caller must make sure that no other thread still uses the jar.
void k_cookiejar_free(K_COOKIE_JAR **jar) {
    if (!jar || !*jar) return;
    list_destroy(&(*jar)->cookies);
    K_DESTROY_LOCK((*jar)->lock);
    free(*jar);
    *jar = NULL;
}

// Builds the complete record before taking the lock, so other threads wait only for the search and
// the store. A first piece without '=', or a Domain foreign to the host, leaves the jar unchanged.
void k_cookiejar_add_from_header(K_COOKIE_JAR *jar, const char *set_cookie, const char *host) {
    if (!jar || !set_cookie || !host) return;
    std::vector<std::string> pieces;
    for (const char *p = set_cookie;;) {
        const size_t n = strcspn(p, ";");
        if (n) pieces.emplace_back(p, n);
        if (!p[n]) break;
        p += n + 1;
    }
    if (pieces.empty()) return;
    // Only the first '=' separates: "id=a=b" gives the name id and the value a=b.
    const size_t eq = pieces[0].find('=');
    if (eq == std::string::npos) return;
    const std::string name = ltrim(pieces[0].substr(0, eq));
    const std::string value = pieces[0].substr(eq + 1);

    std::string domain = host, path = "/";
    bool has_domain_attr = false;
    int secure = 0, httponly = 0;
    int64_t expires = 0;
    for (size_t i = 1; i < pieces.size(); i++) {
        const std::string a = ltrim(pieces[i]);
        if (prefix_nocase(a, "domain=")) {
            domain = a.substr(7);
            has_domain_attr = true;
        } else if (prefix_nocase(a, "path=")) {
            path = a.substr(5);
        } else if (prefix_nocase(a, "secure")) {
            secure = 1;
        } else if (prefix_nocase(a, "httponly")) {
            httponly = 1;
        } else if (prefix_nocase(a, "max-age=")) {
            expires = expiry_from_max_age(a.substr(8));
        }
    }
    // A host may name only itself or a parent domain: a.example.com may give .example.com but not
    // other.com. The dot is skipped for this test only; the stored domain keeps it, as
    // domain_matches depends on it.
    if (has_domain_attr) {
        const char *bare = domain.c_str() + (domain[0] == '.' ? 1 : 0);
        if (!equal_nocase(host, bare) && !ends_with_dot_nocase(host, bare)) return;
    }

    K_COOKIE *c = NULL;
    K_ALLOC(c, K_COOKIE, 1);
    if (!c) return;
    c->name = dup(name);
    c->value = dup(value);
    c->domain = dup(domain);
    c->path = dup(path);
    c->secure = secure;
    c->httponly = httponly;
    c->expires = expires;
    if (!c->name || !c->value || !c->domain || !c->path) {
        k_log(LOG_ERR, "k_cookiejar_add_from_header: out of memory");
        _cookie_free(c);
        return;
    }

    K_WRITE_LOCK(jar->lock);
    K_COOKIE *same = NULL;
    for (LIST_NODE *n = jar->cookies->start; n && !same; n = n->next) {
        K_COOKIE *old = static_cast<K_COOKIE *>(n->ptr);
        if (strcmp(old->name, c->name) == 0 && equal_nocase(old->domain, c->domain)) same = old;
    }
    if (same) {
        // The stored record takes the new texts and c the old ones, which are released with c. The
        // node keeps its place, so an update does not reorder the header, and no allocation can
        // fail half way.
        std::swap(same->value, c->value);
        std::swap(same->path, c->path);
        same->secure = c->secure;
        same->httponly = c->httponly;
        same->expires = c->expires;
        _cookie_free(c);
    } else if (!list_push(jar->cookies, c, _cookie_free)) {
        _cookie_free(c);
    }
    K_UNLOCK(jar->lock);
}

K_STR *k_cookiejar_build_header(K_COOKIE_JAR *jar, const char *host, const char *path, int secure) {
    if (!jar || !host) return NULL;
    K_STR *out = new_kstr(K_COOKIE_HEADER_START);
    if (!out) return NULL;
    const int64_t now = (int64_t)time(NULL);
    bool any = false, failed = false;
    K_READ_LOCK(jar->lock);
    for (LIST_NODE *n = jar->cookies->start; n && !failed; n = n->next) {
        const K_COOKIE *c = static_cast<const K_COOKIE *>(n->ptr);
        if (!c->name || !c->value) continue;
        if (c->expires > 0 && c->expires < now) continue;
        if (!domain_matches(c->domain, host)) continue;
        if (path && c->path && strncmp(path, c->path, strlen(c->path)) != 0) continue;
        if (c->secure && !secure) continue;
        // any is still false at the first cookie that applies, so the separator goes only between
        // pairs.
        if (!kstrprintf_cat_ex(&out, "%s%s=%s", any ? "; " : "", c->name, c->value)) failed = true;
        any = true;
    }
    K_UNLOCK(jar->lock);
    if (!any || failed || !out) {
        free_kstr_nolog(&out);
        return NULL;
    }
    return out;
}

size_t k_cookiejar_count(K_COOKIE_JAR *jar) {
    if (!jar) return 0;
    K_READ_LOCK(jar->lock);
    const size_t n = jar->cookies->nb_items;
    K_UNLOCK(jar->lock);
    return n;
}

size_t k_cookiejar_remove(K_COOKIE_JAR *jar, const char *name, const char *domain, const char *path) {
    if (!jar || !name) return 0;
    size_t removed = 0;
    K_WRITE_LOCK(jar->lock);
    for (LIST_NODE *n = jar->cookies->start; n;) {
        // Taken first, as n must not be read once it has left the list.
        LIST_NODE *next = n->next;
        K_COOKIE *c = static_cast<K_COOKIE *>(n->ptr);
        if (strcmp(c->name, name) == 0 && (!domain || equal_nocase(c->domain, domain)) &&
            (!path || strcmp(c->path, path) == 0)) {
            _cookie_free(remove_list_node_f(jar->cookies, n));
            removed++;
        }
        n = next;
    }
    K_UNLOCK(jar->lock);
    return removed;
}

// Removes the head until none is left; the jar and its lock stay usable.
void k_cookiejar_clear(K_COOKIE_JAR *jar) {
    if (!jar) return;
    K_WRITE_LOCK(jar->lock);
    while (jar->cookies->start) _cookie_free(remove_list_node_f(jar->cookies, jar->cookies->start));
    K_UNLOCK(jar->lock);
}
