/* Font style variants: see k_fontvariant.h. */
#include "k_fontvariant.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Only A to Z change, by plain arithmetic instead of the locale, so the bytes of a UTF-8 name
// compare as they are.
inline unsigned char ascii_lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

/* Tried in this order; the first that fits is cut, and only one. */
const char *const style_words[] = {"-BoldOblique", "-BoldItalic", "-Regular", "-Oblique", "-Italic",
                                   "-Roman",       "-Bold",       "-Book",    "Regular"};
// Order is preference: the hyphenated forms come first and the one-letter endings last, since
// k_fontvariant_resolve stops at the first name that exists.
const char *const bold_italic_suffixes[] = {"-BoldItalic", "-BoldOblique", "BoldItalic", "BoldOblique", "bi", "z"};
const char *const bold_suffixes[] = {"-Bold", "Bold", "bd", "b"};
const char *const italic_suffixes[] = {"-Italic", "-Oblique", "Italic", "Oblique", "i"};

// stat follows links, so a link to a font file counts, while a directory or a dangling link does
// not.
bool is_regular_file(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Text need not end at n, which lets the caller test a stem inside a longer path. An empty suffix
// matches.
int k_fontvariant_ends_with(const char *text, size_t n, const char *suffix) {
    if (!text || !suffix) return FALSE;
    const size_t len = strlen(suffix);
    if (len > n) return FALSE;
    const unsigned char *a = reinterpret_cast<const unsigned char *>(text) + (n - len);
    const unsigned char *b = reinterpret_cast<const unsigned char *>(suffix);
    for (size_t i = 0; i < len; i++)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return FALSE;
    return TRUE;
}

int k_fontvariant_is_font_file(const char *path) {
    if (!path) return FALSE;
    const size_t n = strlen(path);
    return k_fontvariant_ends_with(path, n, ".ttf") || k_fontvariant_ends_with(path, n, ".otf") ||
                   k_fontvariant_ends_with(path, n, ".ttc")
               ? TRUE
               : FALSE;
}

int k_fontvariant_resolve(const char *path, int bold, int italic, char *out, size_t out_size) {
    if (!path || !*path || !out || out_size == 0) return FALSE;
    if (!bold && !italic) return FALSE;

    const char *dot = strrchr(path, '.');
    const char *slash = strrchr(path, '/');
    const char *backslash = strrchr(path, '\\');
    // A dot inside a directory name, as in fonts.d/arial, is no extension.
    if (!dot || (slash && dot < slash) || (backslash && dot < backslash)) return FALSE;
    if (!k_fontvariant_is_font_file(path)) return FALSE;

    size_t stem_len = static_cast<size_t>(dot - path);
    if (stem_len > K_FONTVARIANT_STEM_MAX) return FALSE;
    const char *sep = slash > backslash ? slash : backslash;
    const size_t name_start = sep ? static_cast<size_t>(sep - path) + 1 : 0;
    for (const char *word : style_words) {
        const size_t wlen = strlen(word);
        // The cut must leave at least one character of the file name, so Regular.ttf keeps its
        // whole stem. Trying "-Regular" before "Regular" takes the hyphen away too.
        if (wlen < stem_len && stem_len - wlen > name_start && k_fontvariant_ends_with(path, stem_len, word)) {
            stem_len -= wlen;
            break;
        }
    }

    const std::string stem(path, stem_len);
    const char *ext = dot;
    const char *const *suffixes;
    size_t count;
    if (bold && italic) {
        suffixes = bold_italic_suffixes;
        count = sizeof bold_italic_suffixes / sizeof *bold_italic_suffixes;
    } else if (bold) {
        suffixes = bold_suffixes;
        count = sizeof bold_suffixes / sizeof *bold_suffixes;
    } else {
        suffixes = italic_suffixes;
        count = sizeof italic_suffixes / sizeof *italic_suffixes;
    }
    char name[K_FONTVARIANT_PATH_MAX + 1];
    for (size_t i = 0; i < count; i++) {
        // With stem "arial" and bold alone this tries arial-Bold.ttf, arialBold.ttf, arialbd.ttf,
        // then arialb.ttf. snprintf returns the full length even when it truncates, so the next
        // line can drop an overlong name.
        const int len = snprintf(name, sizeof name, "%s%s%s", stem.c_str(), suffixes[i], ext);
        if (len < 0 || static_cast<size_t>(len) > K_FONTVARIANT_PATH_MAX) continue;
        // Asking for bold from DejaVuSans-Bold.ttf cuts the stem to DejaVuSans and composes the
        // same path again; a file is not its own variant.
        if (strcmp(name, path) == 0 || !is_regular_file(name)) continue;
        // The first existing candidate decides: when it does not fit, out stays untouched and no
        // later suffix is tried.
        if (static_cast<size_t>(len) >= out_size) return FALSE;
        memcpy(out, name, static_cast<size_t>(len) + 1);
        return TRUE;
    }
    return FALSE;
}
