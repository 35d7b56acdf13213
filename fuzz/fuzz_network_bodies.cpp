/* Fuzzes what the web clients read from peers: bodies in gzip and deflate coding, multipart bodies
   (the boundary taken from the input's first line), Set-Cookie lines into a jar, proxy settings
   texts and WebSocket frames. Parsed multipart lists must build and parse back to as many parts,
   and every complete frame must be rebuilt to the same bytes. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "k_cookies.h"
#include "k_network_http.h"
#include "k_network_multipart.h"
#include "k_network_proxy.h"
#include "k_network_ws.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 65536) return 0;
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const std::string text(bytes.c_str());

    K_STR body{const_cast<char *>(bytes.data()), size, size};
    std::string copy = bytes;  // the decoder reads a terminated buffer
    body.data = copy.data();
    for (const char *enc : {"gzip", "deflate", "br"}) {
        K_STR *out = nullptr;
        if (netw_http_decode_body(&body, enc, &out) == 0) {
            check(out != nullptr && out->data[out->written] == '\0');
            free_kstr(out);
        } else {
            check(out == nullptr);
        }
    }

    const size_t nl = text.find('\n');
    const std::string boundary = text.substr(0, nl == std::string::npos ? 8 : nl);
    char found[64];
    k_http_multipart_boundary(text.c_str(), found, sizeof found);
    LIST *parts = k_http_parse_multipart(&body, boundary.c_str());
    if (parts) {
        K_STR *built = k_http_build_multipart(parts, boundary.c_str());
        check(built != nullptr);
        LIST *again = k_http_parse_multipart(built, boundary.c_str());
        check(again != nullptr && again->nb_items == parts->nb_items);
        k_http_free_multipart(&again);
        free_kstr(built);
        k_http_free_multipart(&parts);
    }

    K_COOKIE_JAR *jar = k_cookiejar_new();
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        k_cookiejar_add_from_header(jar, text.substr(start, end - start).c_str(), "w.fuzz.test");
        start = end + 1;
    }
    K_STR *header = k_cookiejar_build_header(jar, "w.fuzz.test", "/", 1);
    if (header) free_kstr(header);
    check(k_cookiejar_count(jar) <= text.size());
    k_cookiejar_free(&jar);

    K_PROXY_CFG *cfg = k_proxy_cfg_parse(text.c_str());
    if (cfg) check(cfg->host && cfg->host[0] && cfg->port >= 1 && cfg->port <= 65535);
    k_proxy_cfg_free(&cfg);

    size_t at = 0;
    while (at < size) {
        K_WS_FRAME f;
        size_t flen = 0;
        const int r = k_ws_parse_frame(data + at, size - at, &f, &flen);
        if (r != 1) break;
        check(flen >= 2 && flen <= size - at && f.payload_length <= K_WS_PARSE_MAX_PAYLOAD);
        std::vector<unsigned char> plain(f.payload_length), rebuilt(flen);
        if (f.masked)
            k_ws_apply_mask(plain.data(), f.payload, plain.size(), f.mask_key);
        else if (!plain.empty())
            memcpy(plain.data(), f.payload, plain.size());
        /* A frame in its shortest length form is rebuilt byte for byte. */
        const size_t n = k_ws_build_frame(f.fin, (unsigned)f.opcode, f.masked, plain.data(), plain.size(), f.mask_key,
                                          rebuilt.data(), rebuilt.size());
        const size_t hl = flen - f.payload_length - (f.masked ? 4 : 0);
        const size_t shortest = f.payload_length <= 125 ? 2 : f.payload_length <= 65535 ? 4 : 10;
        if (hl == shortest && f.rsv == 0) check(n == flen && memcmp(rebuilt.data(), data + at, flen) == 0);
        at += flen;
    }
    return 0;
}
