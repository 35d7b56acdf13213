/* Text utilities beside K_STR: see k_str_utils.h. */
#include "k_str_utils.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>

#include "k_hash.h"

namespace {

/* The C locale's space and case rules, fixed so that a program that calls setlocale does not
   change how configuration files are trimmed and split. */
inline bool is_c_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// Bytes outside a to z, including those of multi-byte characters, come back unchanged.
inline char to_c_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline char to_c_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool points_into(const char *p, const char *start, size_t size) {
    // The built-in < on pointers into different objects has an unspecified result, whereas
    // std::less and std::less_equal give a consistent order. The range is half open: start itself
    // is inside, start + size is not.
    std::less_equal<const char *> le;
    std::less<const char *> lt;
    return start && le(start, p) && lt(p, start + size);
}

/* The walk shared by skipw (walk while the character matches) and skipu (while it does not). */
int skip_walk(const char *text, char c, size_t *cursor, int step, bool walk_while_match) {
    __k_assert(text, return FALSE);
    __k_assert(cursor, return FALSE);
    /* A step of 0 would never leave the character it stands on. */
    __k_assert(step != 0, return FALSE);
    const size_t n = strlen(text);
    size_t i = *cursor;
    // The cursor may stand on the terminator, where text[n] can still be read, but not beyond it.
    if (i > n) return FALSE;
    auto matches = [&](size_t at) {
        const unsigned char ch = static_cast<unsigned char>(text[at]);
        // A space stands for the whole C whitespace set, so skipping ' ' also skips tabs and line
        // ends. Any other character matches only itself.
        return c == ' ' ? is_c_space(ch) : ch == static_cast<unsigned char>(c);
    };
    auto goes_on = [&](size_t at) { return matches(at) == walk_while_match; };
    // The detour through long long lets a step of INT_MIN be negated, which would overflow as an
    // int.
    const size_t magnitude =
        step > 0 ? static_cast<size_t>(step) : static_cast<size_t>(-static_cast<long long>(step));
    while (goes_on(i)) {
        if (step > 0) {
            // The sum stops at SIZE_MAX instead of wrapping, so an enormous step still ends in the
            // range test below and not back inside the text.
            i = (magnitude > SIZE_MAX - i) ? SIZE_MAX : i + magnitude;
            *cursor = i;
            // The walk ran off the end. The cursor has already been stored and now lies past the
            // terminator, so after FALSE it must be checked before it is used as an index.
            if (i > n) return FALSE;
        } else {
            if (i == 0) return FALSE;
            // A backward step that would pass the beginning lands on it instead: from 3 with a
            // step of -4 the cursor becomes 0. That character gets one last test, because no
            // further step is possible.
            if (i <= magnitude) {
                i = 0;
                *cursor = 0;
                return goes_on(0) ? FALSE : TRUE;
            }
            i -= magnitude;
            *cursor = i;
        }
    }
    return TRUE;
}

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* Trimming and case                                                                           */
/* ------------------------------------------------------------------------------------------ */

char *trim_nocopy(char *s) {
    // Shortens the caller's own buffer and returns a pointer that may lie inside it. Keep the
    // original pointer for freeing; the returned one need not be the start of the allocation.
    __k_assert(s, return NULL);
    char *start = s;
    while (is_c_space(static_cast<unsigned char>(*start))) start++;
    // Measured from the first non-space character. For a text of spaces only, start is already on
    // the terminator, the backward loop does not run and the result is empty.
    char *end = start + strlen(start);
    while (end > start && is_c_space(static_cast<unsigned char>(end[-1]))) end--;
    *end = '\0';
    return start;
}

// Leaves s untouched and returns a new string that the caller must free.
char *trim(const char *s) {
    __k_assert(s, return NULL);
    const char *start = s;
    while (is_c_space(static_cast<unsigned char>(*start))) start++;
    const char *end = start + strlen(start);
    while (end > start && is_c_space(static_cast<unsigned char>(end[-1]))) end--;
    const size_t len = static_cast<size_t>(end - start);
    char *copy = nullptr;
    // One byte more than is copied: the terminator is never written, so this relies on K_ALLOC
    // handing back zeroed memory. The other K_ALLOC strings in this file do the same.
    K_ALLOC(copy, char, len + 1);
    __k_assert(copy, return NULL);
    memcpy(copy, start, len);
    return copy;
}

namespace {

/* Copies src with its terminator into dest, each byte through convert. */
void copy_converted(const char *src, char *dest, char (*convert)(char)) {
    size_t i = 0;
    for (; src[i]; i++) dest[i] = convert(src[i]);
    dest[i] = '\0';
}

}  // namespace

// dest needs room for strlen(src) + 1 bytes, and its size is not checked. It may be src itself,
// since each byte is read before it is written.
int strup(const char *src, char *dest) {
    __k_assert(src, return FALSE);
    __k_assert(dest, return FALSE);
    copy_converted(src, dest, to_c_upper);
    return TRUE;
}

int strlo(const char *src, char *dest) {
    __k_assert(src, return FALSE);
    __k_assert(dest, return FALSE);
    copy_converted(src, dest, to_c_lower);
    return TRUE;
}

char *k::strcasestr(const char *haystack, const char *needle) {
    __k_assert(haystack, return NULL);
    __k_assert(needle, return NULL);
    // Tested before the needle, so an empty haystack gives NULL even for an empty needle.
    if (!haystack[0]) return NULL;
    if (!needle[0]) return const_cast<char *>(haystack);
    // Folding the first character once lets the loop pass most positions with a single comparison.
    const char first = to_c_lower(needle[0]);
    for (const char *at = haystack; *at; at++) {
        if (to_c_lower(*at) != first) continue;
        // The end of the haystack needs no test of its own: its zero byte differs from any
        // remaining needle character and stops the loop.
        size_t j = 1;
        while (needle[j] && to_c_lower(at[j]) == to_c_lower(needle[j])) j++;
        if (!needle[j]) return const_cast<char *>(at);
    }
    return NULL;
}

/* ------------------------------------------------------------------------------------------ */
/* Cursor scanning                                                                             */
/* ------------------------------------------------------------------------------------------ */

int skipw(const char *text, char c, size_t *cursor, int step) { return skip_walk(text, c, cursor, step, true); }

// Stops on the first c at or after the cursor: in "ab,c" with ',' from 0 and a step of 1, the
// cursor ends at 2 and the result is TRUE.
int skipu(const char *text, char c, size_t *cursor, int step) { return skip_walk(text, c, cursor, step, false); }

// Reads one field and leaves the cursor on the delimiter, not behind it, so the caller must step
// over it before reading the next field.
int strcpy_u(const char *src, char *dest, size_t dest_size, char delimiter, size_t *cursor) {
    __k_assert(src, return FALSE);
    __k_assert(dest, return FALSE);
    __k_assert(cursor, return FALSE);
    /* A cursor beyond the terminator would read outside the text. */
    __k_assert(*cursor <= strlen(src), return FALSE);
    for (size_t i = 0; i < dest_size; i++) {
        const char c = src[*cursor];
        if (c == delimiter || c == '\0') {
            dest[i] = '\0';
            // Testing the delimiter first means that a delimiter of '\0' counts the end of the
            // text as found.
            if (c == delimiter) return TRUE;
            k_log(LOG_DEBUG, "strcpy_u: delim value not found, written %zu octet to dest (%zu max) , %s: %d", i,
                  dest_size, __FILE__, __LINE__);
            return FALSE;
        }
        dest[i] = c;
        (*cursor)++;
    }
    // No delimiter turned up within dest_size bytes, so the last place is given to the terminator.
    // With "abcdef" and a size of 4, dest holds "abc".
    if (dest_size > 0) dest[dest_size - 1] = '\0';
    k_log(LOG_DEBUG, "strcpy_u: not enough space to write %zu octet to dest (%zu max) , %s: %d",
          dest_size ? dest_size - 1 : 0, dest_size, __FILE__, __LINE__);
    return FALSE;
}

// Copies as much as fits, always terminates when size is not 0, and returns the number of bytes
// kept: "abcdef" into 4 bytes gives "abc" and 3. A NULL src counts as empty.
size_t k_str_copy(char *dest, size_t size, const char *src) {
    if (!dest || size == 0) return 0;
    const size_t n = src ? strnlen(src, size - 1) : 0;
    // memmove, so source and destination may overlap.
    if (n) memmove(dest, src, n);
    dest[n] = '\0';
    return n;
}

/* ------------------------------------------------------------------------------------------ */
/* Splitting and joining                                                                       */
/* ------------------------------------------------------------------------------------------ */

namespace {

// Goes by the count and not by the closing NULL, so it also handles a tab that is still NULL
// because the first token failed.
void free_tokens(char **tab, size_t count) {
    for (size_t i = 0; i < count; i++) free(tab[i]);
    free(tab);
}

}  // namespace

// Each token is its own allocation in an array closed by NULL, to be released with
// free_split_result. Empty tokens are kept only when keep_empty is exactly 1: "a,,b" then gives
// "a", "" and "b", otherwise "a" and "b".
char **split(const char *text, const char *delimiter, int keep_empty) {
    __k_assert(text, return NULL);
    __k_assert(delimiter, return NULL);
    /* An empty delimiter occurs everywhere and would never move the walk forward. */
    __k_assert(delimiter[0] != '\0', return NULL);
    const size_t delimiter_len = strlen(delimiter);

    char **tab = nullptr;
    size_t sizeTab = 0;  /* tokens stored */
    size_t capacity = 0; /* entries allocated, the closing NULL included */
    auto add_token = [&](const char *start, size_t len) -> bool {
        // Room is needed for the new token and the closing NULL. Eight entries therefore hold
        // seven tokens, and the eighth token doubles the array to sixteen.
        if (sizeTab + 2 > capacity) {
            const size_t grown = capacity ? capacity * 2 : 8;
            char **tmp = static_cast<char **>(realloc(tab, grown * sizeof(char *)));
            // Going through tmp keeps the old array reachable when realloc fails, so the caller of
            // the lambda can still free it with its tokens.
            __k_assert(tmp, return false);
            tab = tmp;
            capacity = grown;
        }
        sizeTab++;
        tab[sizeTab - 1] = nullptr;
        K_ALLOC(tab[sizeTab - 1], char, len + 1);
        if (!tab[sizeTab - 1]) {
            // The token was counted before its allocation, so a failure takes it back and the
            // cleanup sees only complete tokens.
            sizeTab--;
            return false;
        }
        memcpy(tab[sizeTab - 1], start, len);
        // Closing the array after every token keeps it a valid result at whatever point the loop
        // ends.
        tab[sizeTab] = nullptr;
        return true;
    };

    const char *at = text;
    for (;;) {
        const char *found = strstr(at, delimiter);
        const size_t len = found ? static_cast<size_t>(found - at) : strlen(at);
        if ((len > 0 || keep_empty == 1) && !add_token(at, len)) {
            free_tokens(tab, sizeTab);
            return NULL;
        }
        // Comes after the token is stored, so the text behind the last delimiter is not lost. With
        // keep_empty, "a," ends in an empty token.
        if (!found) break;
        at = found + delimiter_len;
    }
    if (!tab) {
        /* The empty result: only the closing NULL. */
        char **tmp = static_cast<char **>(calloc(1, sizeof(char *)));
        __k_assert(tmp, return NULL);
        tab = tmp;
    }
    return tab;
}

int split_count(char **result) {
    // An empty result, holding only the closing NULL, gives -1 just as NULL does, not 0.
    __k_assert(result && result[0], return -1);
    size_t count = 0;
    while (result[count]) count++;
    return count > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
}

// Clears the caller's pointer as well, so a second call finds NULL and returns FALSE instead of
// freeing twice.
int free_split_result(char ***result) {
    if (!result || !*result) return FALSE;
    for (char **entry = *result; *entry; entry++) free(*entry);
    free(*result);
    *result = NULL;
    return TRUE;
}

char *join(char **entries, const char *delimiter) {
    /* Without a result there is no end marker to stop at. */
    __k_assert(entries, return NULL);
    // A NULL delimiter joins the entries with nothing between them.
    const size_t delimiter_len = delimiter ? strlen(delimiter) : 0;
    size_t total_length = 0;
    int count = 0;
    for (int i = 0; entries[i]; i++, count++) {
        const size_t len = strlen(entries[i]);
        // Written as a subtraction so that the test itself cannot overflow; the 1 is reserved for
        // the terminator.
        if (len > SIZE_MAX - 1 - total_length) {
            k_log(LOG_ERR, "join: total_length overflow accumulating entry %d", i);
            return NULL;
        }
        total_length += len;
        if (i > 0) {
            if (delimiter_len > SIZE_MAX - 1 - total_length) {
                k_log(LOG_ERR, "join: total_length overflow accumulating delimiter at entry %d", i);
                return NULL;
            }
            total_length += delimiter_len;
        }
    }
    char *result = nullptr;
    // Filled by a second walk that must add exactly what the first one counted. For "a", "b", "c"
    // and ", " that is 3 + 2 * 2 = 7 bytes, plus one. No entries at all give an empty string.
    K_ALLOC(result, char, total_length + 1);
    if (!result) return NULL;
    char *out = result;
    for (int i = 0; i < count; i++) {
        // The length test also keeps a NULL delimiter away from memcpy.
        if (i > 0 && delimiter_len) {
            memcpy(out, delimiter, delimiter_len);
            out += delimiter_len;
        }
        const size_t len = strlen(entries[i]);
        memcpy(out, entries[i], len);
        out += len;
    }
    return result;
}

/* ------------------------------------------------------------------------------------------ */
/* Replacing and masking                                                                       */
/* ------------------------------------------------------------------------------------------ */

char *str_replace(const char *text, const char *pattern, const char *replacement) {
    if (!text) return NULL;
    const size_t text_len = strlen(text);
    const size_t pattern_len = pattern ? strlen(pattern) : 0;
    // With nothing to look for or nothing to put in, the result is a plain copy, so the caller
    // gets a string of its own to free here too.
    if (pattern_len == 0 || !replacement) {
        char *copy = nullptr;
        K_ALLOC(copy, char, text_len + 1);
        if (!copy) return NULL;
        memcpy(copy, text, text_len);
        return copy;
    }
    const size_t replacement_len = strlen(replacement);
    size_t count = 0;
    // Continues behind each hit, so occurrences do not overlap: "aaa" contains "aa" once. The
    // copying loop below advances in the same way, and the two must agree or the size would be
    // wrong.
    for (const char *at = strstr(text, pattern); at; at = strstr(at + pattern_len, pattern)) count++;

    /* text_len - count * pattern_len cannot wrap: the occurrences do not overlap. */
    const size_t kept = text_len - count * pattern_len;
    // Dividing the available room avoids multiplying first and overflowing. The test for a nonzero
    // length prevents a division by zero when occurrences are simply deleted.
    if (replacement_len && count > (SIZE_MAX - 1 - kept) / replacement_len) {
        k_log(LOG_ERR, "str_replace: the result would be too large (%zu occurrences of %zu bytes)", count,
              replacement_len);
        return NULL;
    }
    // Replacing "-" by "--" in "a-b-c" keeps 3 bytes and adds 2 * 2, so 8 are allocated with the
    // terminator.
    const size_t size = kept + count * replacement_len + 1;
    char *result = nullptr;
    K_ALLOC(result, char, size);
    if (!result) {
        k_log(LOG_ERR, "str_replace: could not allocate %zu bytes", size);
        return NULL;
    }
    char *out = result;
    const char *at = text;
    for (const char *found = strstr(at, pattern); found; found = strstr(at, pattern)) {
        const size_t before = static_cast<size_t>(found - at);
        memcpy(out, at, before);
        out += before;
        memcpy(out, replacement, replacement_len);
        out += replacement_len;
        at = found + pattern_len;
    }
    // Whatever follows the last occurrence, or the whole text if there was none.
    memcpy(out, at, strlen(at));
    return result;
}

int str_sanitize_ex(char *text, size_t len, const char *mask, size_t mask_len, char replacement) {
    __k_assert(text, return FALSE);
    __k_assert(mask, return FALSE);
    bool masked[256] = {};
    // A lookup table makes the cost one pass over the mask and one over the text. The mask ends at
    // its first zero byte, so zero is never masked and terminators inside text survive.
    for (size_t i = 0; i < mask_len && mask[i]; i++) masked[static_cast<unsigned char>(mask[i])] = true;
    for (size_t i = 0; i < len; i++)
        if (masked[static_cast<unsigned char>(text[i])]) text[i] = replacement;
    return TRUE;
}

int str_sanitize(char *text, const char *mask, char replacement) {
    __k_assert(text, return FALSE);
    __k_assert(mask, return FALSE);
    return str_sanitize_ex(text, strlen(text), mask, strlen(mask), replacement);
}

/* ------------------------------------------------------------------------------------------ */
/* Growable plain buffer                                                                       */
/* ------------------------------------------------------------------------------------------ */

int write_and_fit_ex(char **dest, size_t *size, size_t *written, const char *src, size_t src_len, size_t extra) {
    __k_assert(dest, return FALSE);
    __k_assert(size, return FALSE);
    __k_assert(written, return FALSE);
    // Appending nothing succeeds without looking at src, and a NULL buffer stays NULL in that
    // case.
    if (src_len == 0) return TRUE;
    __k_assert(src, return FALSE);

    /* A NULL buffer starts from nothing, whatever the counters held. */
    const size_t old_size = *dest ? *size : 0;
    const size_t old_written = *dest ? *written : 0;
    // Both limits are checked before anything changes, so a length that cannot be represented
    // leaves the buffer and its counters as they were.
    if (src_len > SIZE_MAX - 1 - old_written) return FALSE;
    const size_t need = old_written + src_len + 1;
    if (extra > SIZE_MAX - need) return FALSE;
    const size_t total = need + extra;

    // Grows also when need equals the size. With 3 bytes written and 4 to add, need is 8: a size
    // of 9 is enough, a size of 8 is not. The extra bytes are added only on growth, so that the
    // following appends can often do without it.
    if (!*dest || need >= old_size) {
        /* src may be the buffer's own bytes, which the reallocation can move. */
        const bool own = points_into(src, *dest, old_size);
        // The position is remembered as an offset, because the old address is no longer usable
        // once the block has moved.
        const size_t src_offset = own ? static_cast<size_t>(src - *dest) : 0;
        if (!K_REALLOC((*dest), char, total)) {
            k_log(LOG_ERR, "reallocation error !!!!");
            return FALSE;
        }
        // Only the added part is cleared; the bytes already written were carried over by the
        // reallocation.
        memset(*dest + old_size, 0, total - old_size);
        *size = total;
        if (own) src = *dest + src_offset;
    }
    // memmove, since src may be part of this same buffer and overlap the destination.
    memmove(*dest + old_written, src, src_len);
    *written = old_written + src_len;
    (*dest)[*written] = '\0';
    return TRUE;
}

int write_and_fit(char **buffer, size_t *size, size_t *written, const char *src) {
    __k_assert(src, return FALSE);
    return write_and_fit_ex(buffer, size, written, src, strlen(src), K_STR_WRITE_AND_FIT_EXTRA);
}

/* ------------------------------------------------------------------------------------------ */
/* Templates, URLs, UTF-8                                                                      */
/* ------------------------------------------------------------------------------------------ */

K_STR *k_str_expand_template(const char *text, HASH_TABLE *table) {
    if (!text) return NULL;
    const size_t text_len = strlen(text);
    K_STR *out = new_kstr(text_len + 256);
    if (!out) return NULL;

    size_t i = 0;
    size_t plain_start = 0; /* start of the run of plain text not yet appended */
    auto flush_plain = [&](size_t upto) -> bool {
        /* A printf precision is an int: a longer run goes in pieces rather than wrapping it. */
        while (upto > plain_start) {
            const size_t piece = std::min(upto - plain_start, static_cast<size_t>(INT_MAX));
            // Advancing plain_start with each piece means a run is never appended twice. The
            // precision also limits the copy to the run, which has no terminator of its own.
            if (!kstrprintf_cat_ex(&out, "%.*s", static_cast<int>(piece), text + plain_start)) return false;
            plain_start += piece;
        }
        return true;
    };
    while (i < text_len) {
        // Reading text[i + 1] is within bounds at the last character too, where it yields the
        // terminator.
        if (text[i] != '{' || text[i + 1] != '{') {
            i++;
            continue;
        }
        /* Only a closing "}}" within the longest key can make a key, so the search stops there;
           this keeps a long run of "{{" from rescanning the rest of the text each time. */
        const size_t key_start = i + 2;
        size_t key_len = 0;
        bool closed = false;
        // The limit is inclusive, so a closing pair right after a key of K_STR_TEMPLATE_KEY_MAX
        // bytes is still seen, and the key array has one more byte for the terminator.
        for (; key_len <= K_STR_TEMPLATE_KEY_MAX && text[key_start + key_len]; key_len++) {
            if (text[key_start + key_len] == '}' && text[key_start + key_len + 1] == '}') {
                closed = true;
                break;
            }
        }
        if (!closed) {
            /* The "{{" stays text; its second brace may still open a key. */
            i++;
            continue;
        }
        // The text before the key has to go out first, or the value would land ahead of it.
        if (!flush_plain(i)) goto failed;
        {
            char key[K_STR_TEMPLATE_KEY_MAX + 1];
            memcpy(key, text + key_start, key_len);
            key[key_len] = '\0';
            char *value = nullptr;
            const bool found = table && key_len > 0 && ht_get_string(table, key, &value) == TRUE && value;
            // A key that is empty, unknown or without a table is written back with its braces, so
            // "{{name}}" stays visible in the output. Values go straight to the output and are not
            // searched for further keys.
            if (!(found ? kstrprintf_cat_ex(&out, "%s", value) : kstrprintf_cat_ex(&out, "{{%s}}", key)))
                goto failed;
        }
        // Skips the closing "}}" and starts the next plain run there. Without moving plain_start,
        // the key's source text would be appended again.
        i = key_start + key_len + 2;
        plain_start = i;
    }
    if (!flush_plain(text_len)) goto failed;
    return out;

failed:
    // Drops the partly built output, so the caller receives either the complete text or NULL.
    free_kstr_nolog(&out);
    return NULL;
}

int k_str_url_is_unreserved(int c) {
    // The table is built at compile time from explicit ASCII ranges, so the answer does not depend
    // on the locale.
    static constexpr auto unreserved = [] {
        std::array<bool, 256> table{};
        for (int b = 0; b < 256; b++)
            table[b] = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                       b == '.' || b == '_' || b == '~';
        return table;
    }();
    // Only the low byte of c counts, which lets a negative char be used: -61 looks up entry 195.
    return unreserved[static_cast<unsigned char>(c)] ? TRUE : FALSE;
}

K_STR *k_str_url_encode(const char *text) {
    if (!text) return NULL;
    return k_str_url_encode_ex(text, strlen(text));
}

K_STR *k_str_url_encode_ex(const void *bytes, size_t len) {
    // NULL is accepted with a length of 0 and encodes to an empty string.
    if (!bytes && len > 0) return NULL;
    const char *text = static_cast<const char *>(bytes);
    // Checked before the size below is computed from len.
    if (len > K_STR_URL_ENCODE_MAX) {
        k_log(LOG_ERR, "k_str_url_encode: a text of %zu bytes is too long to encode", len);
        return NULL;
    }
    // The worst case is three output bytes for each input byte, plus the terminator. That is why
    // the loop can write through w without checking the room left.
    K_STR *out = new_kstr(len * 3 + 1);
    if (!out) return NULL;
    static const char digits[] = "0123456789ABCDEF";
    char *w = out->data;
    for (size_t i = 0; i < len; i++) {
        // The unsigned type matters for the shift below: a negative char would give a negative
        // index. A space, 0x20, becomes "%20" from the digits 2 and 0.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (k_str_url_is_unreserved(c)) {
            *w++ = static_cast<char>(c);
        } else {
            *w++ = '%';
            *w++ = digits[c >> 4];
            *w++ = digits[c & 15];
        }
    }
    *w = '\0';
    // The bytes were stored directly, so the string's length has to be set by hand.
    out->written = static_cast<size_t>(w - out->data);
    return out;
}

int k_str_is_valid_utf8(const void *bytes, size_t len) {
    if (!bytes) return len == 0 ? TRUE : FALSE;
    const unsigned char *s = static_cast<const unsigned char *>(bytes);
    size_t i = 0;
    while (i < len) {
        /* Plain ASCII eight bytes at a time: most texts are mostly ASCII. */
        while (i + 8 <= len) {
            uint64_t word;
            // memcpy reads the eight bytes whatever their alignment. The mask tests the top bit of
            // each byte, so the machine's byte order makes no difference.
            memcpy(&word, s + i, sizeof word);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        // The fast loop may have consumed the text exactly, and s[len] must not be read.
        if (i >= len) break;
        const unsigned char lead = s[i];
        if (lead < 0x80) {
            i++;
            continue;
        }
        size_t extra;
        uint32_t value;
        uint32_t minimum;
        // 0xC0 and 0xC1 could only begin two-byte forms of values below 0x80, so they are refused
        // along with stray continuation bytes. Each branch sets the number of following bytes, the
        // lead's payload bits and the smallest value that needs this length.
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            value = lead & 0x1Fu;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            value = lead & 0x0Fu;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            value = lead & 0x07u;
            minimum = 0x10000;
        } else {
            return FALSE;
        }
        // A sequence cut off by the end of the data is invalid. As i is below len, the subtraction
        // cannot wrap.
        if (len - i - 1 < extra) return FALSE;
        for (size_t k = 1; k <= extra; k++) {
            const unsigned char c = s[i + k];
            if ((c & 0xC0) != 0x80) return FALSE;
            // Each continuation byte adds six bits. For C3 A9 the lead gives 3 and the second byte
            // 0x29, so the value is 3 * 64 + 41 = 233, or 0xE9.
            value = (value << 6) | (c & 0x3Fu);
        }
        // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, which is too small for
        // three bytes, ED A0 80 is the surrogate 0xD800, and F4 90 80 80 gives 0x110000, beyond
        // the last code point.
        if (value < minimum || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return FALSE;
        i += extra + 1;
    }
    return TRUE;
}
