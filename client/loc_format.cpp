#include "loc_format.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "localization.h"

namespace {

/* The conversions of a pattern as their length modifiers and letters, e.g. "d|ls|"; false for a
   pattern that takes arguments in ways a fixed argument list cannot check. */
bool conversions(const char *p, std::string *out) {
    for (; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p && strchr("-+ #0123456789.", *p)) ++p;
        if (*p == '*' || *p == '$') return false;
        std::string spec;
        while (*p && strchr("hlLqjzt", *p)) spec += *p++;
        if (!*p || !strchr("diouxXeEfFgGaAcspn", *p) || *p == 'n') return false;
        spec += *p;
        *out += spec + "|";
    }
    return true;
}

/* The pattern with the precision of every %s held to limit bytes: the output holds no more, and a
   text from a server may be any size, so no more of it is read. Empty for a pattern whose
   arguments it cannot follow ('*' or '$'): that one is used as it stands. */
std::string with_bounded_texts(const char *pattern, size_t limit) {
    std::string out;
    for (const char *p = pattern; *p;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        const char *start = p++;
        if (*p == '%') {
            out += "%%";
            ++p;
            continue;
        }
        while (*p && strchr("-+ #0123456789", *p)) ++p;
        if (*p == '*' || *p == '$') return {};
        const char *dot = *p == '.' ? p++ : nullptr;
        size_t precision = limit;
        if (dot) {
            if (*p == '*') return {};
            size_t given = 0;
            for (; *p >= '0' && *p <= '9'; ++p) given = std::min(given * 10 + static_cast<size_t>(*p - '0'), limit);
            precision = given;
        }
        const char *length = p;
        while (*p && strchr("hlLqjzt", *p)) ++p;
        if (!*p) return {};
        const char kind = *p++;
        if (kind != 's' || length != p - 1) {
            out.append(start, static_cast<size_t>(p - start));
            continue;
        }
        out.append(start, static_cast<size_t>((dot ? dot : length) - start));
        out += "." + std::to_string(precision) + "s";
    }
    return out;
}

}  // namespace

int loc_format_compatible(const char *pattern, const char *english) {
    if (!pattern || !english) return 0;
    std::string a, b;
    return conversions(pattern, &a) && conversions(english, &b) && a == b ? 1 : 0;
}

int loc_format(char *out, size_t size, const char *key, const char *english, ...) {
    if (!out || size == 0) return 0;
    if (!english) {
        out[0] = '\0';
        return 0;
    }
    const char *pattern = loc_get_or(key, english);
    if (!loc_format_compatible(pattern, english)) pattern = english;
    const std::string bounded = with_bounded_texts(pattern, size - 1);
    if (!bounded.empty() || !pattern[0]) pattern = bounded.c_str();
    va_list ap;
    va_start(ap, english);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = vsnprintf(out, size, pattern, ap);
#pragma GCC diagnostic pop
    va_end(ap);
    return n;
}
