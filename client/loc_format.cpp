#include "loc_format.h"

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
    va_list ap;
    va_start(ap, english);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = vsnprintf(out, size, pattern, ap);
#pragma GCC diagnostic pop
    va_end(ap);
    return n;
}
