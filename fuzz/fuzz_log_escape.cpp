/* Fuzzes the escaping of log lines: whatever the bytes, the escaped text holds no control byte and
   is well-formed UTF-8, it is written whole when the buffer is measured first, a short buffer gets
   a prefix of it, and text with nothing to escape comes back unchanged. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "k_log.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

/* True when s is well-formed UTF-8 with no C0, DEL or C1 control in it. */
bool clean(const std::string &s) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const unsigned c = p[i];
        if (c < 0x20 || c == 0x7f) return false;
        if (c < 0x80) {
            i++;
            continue;
        }
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (c < 0xC2 || c > 0xF4 || i + len > n) return false;
        if (c == 0xC2 && p[i + 1] <= 0x9F) return false;
        uint32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
        for (size_t k = 1; k < len; k++) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    const size_t need = k_log_escape(nullptr, 0, text, size);
    check(need >= size && need <= size * K_LOG_ESCAPE_MAX);
    std::string out(need + 1, '\x7f');
    check(k_log_escape(out.data(), out.size(), text, size) == need);
    check(out[need] == '\0');
    out.resize(need);
    check(clean(out));
    if (need == size) check(memcmp(out.data(), text, size) == 0);
    /* A buffer one third as long holds a prefix of the same text, cut between two escapes. */
    const size_t small = need / 3 + 1;
    std::string part(small, '\x7f');
    check(k_log_escape(part.data(), part.size(), text, size) == need);
    const size_t got = strlen(part.c_str());
    check(got < small && out.compare(0, got, part, 0, got) == 0);
    return 0;
}
