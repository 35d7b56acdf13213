/* Fuzzes the web server's parsers of outside input; the first byte selects one:
   0 the request head parser (an accepted head's index must lie inside the head, and every
     header it lists must be found again by name), 1 a router match against a fixed route set
     (decoded values fit their storage and are NUL-terminated), 2 the Range parser (a
     satisfiable range lies inside the body) with the body size from the next two bytes,
     3 the Cookie header walk with the cookie name up to the first '|'. The rest is the input. */
#include <cstdint>
#include <cstring>

#include "k_http_cookie.h"
#include "k_http_form.h"
#include "k_http_request.h"
#include "k_http_response.h"
#include "k_http_router.h"

namespace {

int mark;

K_ROUTER *fixed_router() {
    static const K_ROUTE routes[] = {
        {1, "/", &mark, nullptr},
        {1, "/users/{id:int9}", &mark, nullptr},
        {3, "/users/{name}", &mark, nullptr},
        {1, "/files/{p:rest}", &mark, nullptr},
        {2, "/files/readme", &mark, nullptr},
        {7, "/h/{x:hex8}/{y:d2}/{s:slug}/", &mark, nullptr},
        {1, "/a/{b}/{c}/{d}/{e}/{f}/{g}/{h}/{i:rest}", &mark, nullptr},
        /* Literals beside each other under one parent, some past a word's eight bytes. */
        {1, "/static/page-number-one", &mark, nullptr},
        {1, "/static/page-number-two", &mark, nullptr},
        {1, "/static/abcdefgh/", &mark, nullptr},
        {5, "/static/{f:slug}", &mark, nullptr},
        {2, "/users/{id:int9}/posts", &mark, nullptr},
    };
    static K_ROUTER *r = [] {
        K_ROUTER *x = k_router_new();
        k_router_add(x, routes, sizeof routes / sizeof routes[0]);
        return x;
    }();
    return r;
}

void fuzz_head(const char *p, size_t n) {
    K_HTTP_SERVER_REQUEST req;
    const K_HTTP_PARSE_OPTS opts = {7, 1073741824ULL, (uint32_t)(n & 1)};
    if (k_http_request_parse(p, n, &opts, &req) != 0) return;
    if (req.head_len > n || req.nb_headers > K_HTTP_MAX_HEADERS || strlen(req.target) > K_HTTP_TARGET_MAX)
        __builtin_trap();
    for (uint64_t i = 0; i < req.nb_headers; i++) {
        const K_HTTP_HEADER_INDEX &h = req.headers[i];
        if (h.name_off + h.name_len > req.head_len || h.value_off + h.value_len > req.head_len) __builtin_trap();
        char name[K_HTTP_HEAD_MAX + 1];
        memcpy(name, p + h.name_off, h.name_len);
        name[h.name_len] = '\0';
        if (!k_http_request_header(&req, p, name, nullptr) || k_http_request_header_count(&req, p, name) == 0)
            __builtin_trap();
    }
    k_http_mime_type(req.target, strlen(req.target));
}

void fuzz_route(const char *p, size_t n) {
    K_ROUTER_MATCH m;
    uint32_t allowed = 0;
    const int r = k_router_match(fixed_router(), (int)(n % 3), p, n, &m, &allowed);
    if (r == 0) {
        for (size_t i = 0; i < m.nb_params; i++) {
            if (m.values[i] < m.storage || m.values[i] + m.value_lens[i] >= m.storage + sizeof m.storage ||
                m.values[i][m.value_lens[i]] != '\0')
                __builtin_trap();
        }
    } else if (r == 2 && allowed == 0) {
        __builtin_trap();
    }
    char buf[64];
    size_t out = 0;
    k_http_percent_decode_to(p, n, (int)(n & 3), buf, sizeof buf, &out);
}

void fuzz_range(const char *p, size_t n) {
    if (n < 2) return;
    const int64_t size = (int64_t)((unsigned char)p[0] | (unsigned char)p[1] << 8);
    int64_t first = -1, last = -1;
    if (k_http_range_parse(p + 2, n - 2, size, &first, &last) == 1 && (first < 0 || first > last || last >= size))
        __builtin_trap();
}

void fuzz_cookie(const char *p, size_t n) {
    const char *bar = static_cast<const char *>(memchr(p, '|', n));
    if (!bar) return;
    char name[256];
    const size_t name_len = (size_t)(bar - p) < sizeof name - 1 ? (size_t)(bar - p) : sizeof name - 1;
    memcpy(name, p, name_len);
    name[name_len] = '\0';
    const char *h = bar + 1;
    const size_t hl = n - (size_t)(h - p);
    size_t vl = 0;
    const char *v = k_http_cookie_get(h, hl, name, &vl);
    if (v && (v < h || v + vl > h + hl)) __builtin_trap();
    if ((v != nullptr) != (k_http_cookie_count(h, hl, name) > 0)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const char *p = reinterpret_cast<const char *>(data + 1);
    const size_t n = size - 1;
    switch (data[0] % 4) {
        case 0: fuzz_head(p, n); break;
        case 1: fuzz_route(p, n); break;
        case 2: fuzz_range(p, n); break;
        default: fuzz_cookie(p, n); break;
    }
    return 0;
}
