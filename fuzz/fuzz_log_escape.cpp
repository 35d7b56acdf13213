/* Fuzzes the escaping of log lines: whatever the bytes, the escaped text holds no control byte, no
   format character or separator and is well-formed UTF-8, it is written whole when the buffer
   is measured first, a short buffer gets a prefix of it, and text with nothing to escape comes back
   unchanged. The same bytes logged as an argument make one line within the argument's bound, equal
   to the escaped text when that fits and otherwise a prefix of it with the cut mark. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "k_log.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

/* The C1 controls, the separators and the format characters a text most often hides behind:
   invisible ones, direction marks, embeddings, overrides, isolates, tags. */
bool hidden(uint32_t cp) {
    const uint32_t runs[][2] = {{0x80, 0x9F},     {0xAD, 0xAD},     {0x61C, 0x61C},   {0x200B, 0x200F},
                                {0x2028, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x206F}, {0xFEFF, 0xFEFF},
                                {0xFFF9, 0xFFFB}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}};
    for (const auto &r : runs)
        if (cp >= r[0] && cp <= r[1]) return true;
    return false;
}

/* True when s is well-formed UTF-8 with no C0, DEL or hidden character in it. */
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
        uint32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
        for (size_t k = 1; k < len; k++) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (hidden(cp)) return false;
        i += len;
    }
    return true;
}

/* The log's line of the bytes as one argument, read back from a memory stream. */
std::string logged(const char *text, size_t size) {
    static char buffer[2 * K_LOG_LINE_MAX];
    static FILE *stream = [] {
        FILE *f = fmemopen(buffer, sizeof buffer, "w");
        set_log_file_fd(f);
        set_log_level(LOG_DEBUG);
        return f;
    }();
    rewind(stream);
    _k_log(LOG_INFO, "f", "g", 1, "[%.*s]", (int)size, text);
    const long n = ftell(stream);
    return std::string(buffer, n > 0 ? (size_t)n : 0);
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

    if (size > (size_t)INT32_MAX) return 0;
    /* A precision stops a text argument at its first zero byte, as printf does. */
    const size_t n = strnlen(text, size);
    std::string want(k_log_escape(nullptr, 0, text, n) + 1, '\0');
    want.resize(k_log_escape(want.data(), want.size(), text, n));
    const std::string line = logged(text, size);
    const size_t open = line.find(" [");
    check(open != std::string::npos && line.size() >= open + 4 && line.compare(line.size() - 2, 2, "]\n") == 0);
    const std::string shown = line.substr(open + 2, line.size() - open - 4);
    check(line.find('\n') == line.size() - 1 && clean(shown));
    if (want.size() <= K_LOG_ARG_MAX) {
        check(shown == want);
    } else {
        const std::string mark = "\xe2\x80\xa6 (" + std::to_string(n) + " bytes)";
        check(shown.size() > mark.size() && shown.compare(shown.size() - mark.size(), mark.size(), mark) == 0);
        const size_t kept = shown.size() - mark.size();
        check(kept <= K_LOG_ARG_MAX && kept + K_LOG_ESCAPE_MAX * 4 > K_LOG_ARG_MAX && want.compare(0, kept, shown, 0, kept) == 0);
    }
    return 0;
}
