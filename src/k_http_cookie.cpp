/* Server-side cookies: see k_http_cookie.h. */
#include "k_http_cookie.h"

#include <cstring>

#include "k_http_request.h"

namespace {

// Scans a Cookie header in place and assembles Set-Cookie values. Both readers hand a callback to
// one walk over the header: the lookup ends it at the first match by returning false, the count
// lets it run through. The builder checks the record first, then formats into a private string and
// touches the caller's string only as the last step, so a refused record or a failed format leaves
// that string alone.
inline bool blank(char c) { return c == ' ' || c == '\t'; }

/* Calls visit(value, value_len) for every pair named name, in order, until it returns false. */
template <typename Visit>
void walk_cookies(const char *h, size_t len, const char *name, Visit visit) {
    const size_t name_len = strlen(name);
    const char *e = h + len;
    const char *p = h;
    while (p < e) {
        while (p < e && (blank(*p) || *p == ';')) p++;
        if (p >= e) break;
        const char *pair_end = static_cast<const char *>(memchr(p, ';', (size_t)(e - p)));
        if (!pair_end) pair_end = e;
        // The first '=' splits the pair, so "a=b=c" has the value "b=c". Without one, the whole
        // pair is the name and the value is empty.
        const char *eq = static_cast<const char *>(memchr(p, '=', (size_t)(pair_end - p)));
        const char *ne = eq ? eq : pair_end;
        while (ne > p && blank(ne[-1])) ne--;
        const char *v = eq ? eq + 1 : pair_end;
        const char *ve = pair_end;
        while (v < ve && blank(*v)) v++;
        while (ve > v && blank(ve[-1])) ve--;
        const size_t n = (size_t)(ne - p);
        if (n == name_len && k_http_is_token(p, n) && memcmp(p, name, n) == 0 && !visit(v, (size_t)(ve - v)))
            return;
        p = pair_end;
    }
}

// NULL passes as the empty value. Refusing blanks, controls and ';' keeps a value from starting
// another attribute or header line; the unsigned copy makes bytes from 0x80 up compare as large.
bool cookie_value_ok(const char *v) {
    for (; v && *v; v++) {
        const unsigned char c = static_cast<unsigned char>(*v);
        if (c < 0x21 || c > 0x7E || c == '"' || c == ',' || c == ';' || c == '\\') {
            k_log(LOG_DEBUG, "set-cookie: value byte 0x%02x refused", c);
            return false;
        }
    }
    return true;
}

// Blanks are allowed here, unlike in values. Bytes from 0x80 up fail either way: as negative
// numbers where char is signed, as above 0x7E where it is not.
bool path_ok(const char *p) {
    if (!*p) return false;
    for (; *p; p++)
        if (*p < 0x20 || *p > 0x7E || *p == ';') return false;
    return true;
}

bool domain_ok(const char *d) {
    if (!*d) return false;
    for (; *d; d++) {
        const char c = *d;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
            return false;
    }
    return true;
}

}  // namespace

const char *k_http_cookie_get(const char *header, size_t len, const char *name, size_t *value_len) {
    if (value_len) *value_len = 0;
    if (!header || !name || !*name) return NULL;
    const char *found = NULL;
    walk_cookies(header, len, name, [&](const char *v, size_t n) {
        // Points into the header without a zero byte after the value, so the length is needed to
        // read it. "a=" gives a non-NULL pointer with length 0, which differs from an absent
        // cookie.
        found = v;
        if (value_len) *value_len = n;
        return false;
    });
    return found;
}

size_t k_http_cookie_count(const char *header, size_t len, const char *name) {
    if (!header || !name || !*name) return 0;
    size_t count = 0;
    walk_cookies(header, len, name, [&](const char *, size_t) {
        count++;
        return true;
    });
    return count;
}

int k_http_set_cookie_build(K_STR **out, const K_HTTP_SET_COOKIE *c) {
    __k_assert(out, return 0);
    __k_assert(c, return 0);
    if (!c->name || !k_http_is_token(c->name, strlen(c->name))) {
        k_log(LOG_DEBUG, "set-cookie: name is not a token");
        return 0;
    }
    if (!cookie_value_ok(c->value)) return 0;
    if (c->path && !path_ok(c->path)) return 0;
    if (c->domain && !domain_ok(c->domain)) return 0;
    if (c->max_age < -1) return 0;
    // The "__Host-" prefix promises a cookie bound to one host: Secure, Path exactly "/", no
    // Domain.
    if (strncmp(c->name, "__Host-", 7) == 0 &&
        (!c->secure || !c->path || strcmp(c->path, "/") != 0 || c->domain))
        return 0;
    if (strncmp(c->name, "__Secure-", 9) == 0 && !c->secure) return 0;
    // This range also guards the index into k_same_site below.
    if (c->same_site < 0 || c->same_site > K_HTTP_SAMESITE_NONE) return 0;
    if (c->same_site == K_HTTP_SAMESITE_NONE && !c->secure) return 0;

    K_STR *tmp = NULL;
    bool ok = kstrprintf_ex(&tmp, "%s=%s", c->name, c->value ? c->value : "") != NULL;
    // Expires in the past goes along for clients that ignore Max-Age. With -1 neither is written,
    // which leaves a session cookie.
    if (ok && c->max_age == 0)
        ok = kstrprintf_cat_ex(&tmp, "; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT") != NULL;
    else if (ok && c->max_age > 0)
        ok = kstrprintf_cat_ex(&tmp, "; Max-Age=%lld", (long long)c->max_age) != NULL;
    if (ok && c->path) ok = kstrprintf_cat_ex(&tmp, "; Path=%s", c->path) != NULL;
    if (ok && c->domain) ok = kstrprintf_cat_ex(&tmp, "; Domain=%s", c->domain) != NULL;
    if (ok && c->secure) ok = kstrprintf_cat_ex(&tmp, "; Secure") != NULL;
    if (ok && c->http_only) ok = kstrprintf_cat_ex(&tmp, "; HttpOnly") != NULL;
    static const char *const k_same_site[] = {"", "; SameSite=Lax", "; SameSite=Strict", "; SameSite=None"};
    if (ok && c->same_site > 0) ok = kstrprintf_cat_ex(&tmp, "%s", k_same_site[c->same_site]) != NULL;
    if (ok) {
        if (*out)
            ok = kstrcat_ex(out, tmp->data, tmp->written, 1) != NULL;
        else {
            *out = tmp;
            // The caller now owns tmp, so this return must skip the free below.
            return 1;
        }
    }
    if (tmp)
        free_kstr(tmp);
    else
        k_log(LOG_DEBUG, "%s is already NULL", "&tmp");
    return ok ? 1 : 0;
}
