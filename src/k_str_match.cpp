/* The second half of k_str: guarded number conversions, wildcard matching, natural order and
   directory scans. */
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "k_list.h"
#include "k_str.h"

namespace {

/* The conversions' private copy of text[start, end): zeroed, end - start + 12 bytes. The copy
   stops at a zero byte inside the range, so a range past the text's end reads nothing beyond it. */
char *copy_range(const char *text, size_t start, size_t end) {
    // The request below adds 12 to the range's length, so a length within 12 of SIZE_MAX is turned
    // away before the sum can wrap into a tiny allocation. The caller has already made sure that
    // end is not below start.
    if (end - start > SIZE_MAX - 12) return NULL;
    char *tmpstr = NULL;
    K_ALLOC(tmpstr, char, end - start + 12);
    __k_assert(tmpstr, {
        k_log(LOG_ERR, "Unable to Malloc( tmpstr , char ,  sizeof( int ) + %zu - %zu )", end, start);
        return NULL;
    });
    // The length is measured from the start of text, not from start, so a start beyond the text
    // yields an empty copy. With text "42", start 0 and end 10, avail is 2 and two bytes are
    // copied; the zeroed rest of the buffer terminates them.
    const size_t avail = strnlen(text, end);
    if (start < avail) memcpy(tmpstr, text + start, avail - start);
    return tmpstr;
}

using CharPtr = std::unique_ptr<char, decltype(&free)>;

/* A 64-bit conversion narrowed to 32 bits the way a 32-bit strtol reports it: the bound and ERANGE. */
long long narrow_to_32(long long value) {
    // A value already clipped by strtoll to the 64-bit bound passes through here too and comes out
    // as the 32-bit bound, so callers compare with one pair of limits. A value in range leaves
    // errno untouched.
    if (value > INT32_MAX) {
        errno = ERANGE;
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        errno = ERANGE;
        return INT32_MIN;
    }
    return value;
}

/* One conversion of text[start, end) by strtoll in base (narrowed to 32 bits when asked) with
   errno's word on it; the copy is kept for the messages. */
struct Conversion {
    CharPtr copy{nullptr, free};
    long long value = 0;
    int err = 0;
    const char *stop = nullptr;
};

// True means only that strtoll ran; whether the text was a number is for the caller to read from
// err and stop. False means a reversed range or a failed copy. The stop pointer points into copy,
// so it is valid only as long as the Conversion holds that copy.
bool convert(const char *text, size_t start, size_t end, int base, bool narrow, Conversion *c) {
    if (end < start) return false;
    c->copy.reset(copy_range(text, start, end));
    if (!c->copy) return false;
    char *stop = NULL;
    // strtoll sets errno on failure but does not clear it on success, so a value left by an
    // earlier call would be taken for an error of this one.
    errno = 0;
    const long long value = strtoll(c->copy.get(), &stop, base);
    // Narrowing has to come before errno is saved, because narrow_to_32 reports its own overflow
    // through errno.
    c->value = narrow ? narrow_to_32(value) : value;
    c->err = errno;
    c->stop = stop;
    return true;
}

// The strict reader behind the int functions: the number must be followed by the end of the range
// or a newline. "42" and "42\n" give 42, while "42x" is refused. On failure out is not written.
int to_int(const char *text, size_t start, size_t end, int *out, int base, K_STR **infos, bool to_log) {
    __k_assert(text, return FALSE);
    Conversion c;
    if (!convert(text, start, end, base, true, &c)) return FALSE;
    // Logging wins over infos when both are asked for, and with neither the refusal is silent. It
    // returns FALSE so that each check can report and leave in one statement.
    auto fail = [&](const char *format) {
        if (to_log) {
            k_log(LOG_ERR, format, c.copy.get());
        } else if (infos) {
            kstrprintf_ex(infos, format, c.copy.get());
        }
        return FALSE;
    };
    // The bound alone proves nothing, since 2147483647 is a valid int. Only together with ERANGE
    // does it mean overflow: 2147483648 is narrowed to the same value but carries the error.
    if (c.err == ERANGE && c.value == INT32_MAX) return fail("OVERFLOW reached when converting %s to int");
    if (c.err == ERANGE && c.value == INT32_MIN) return fail("UNDERFLOW reached when converting %s to int");
    if (*c.stop != '\0' && *c.stop != '\n') return fail("Impossible conversion for %s");
    *out = static_cast<int>(c.value);
    return TRUE;
}

/* The steps the long readers take, in their order, each with its text in a reader's table. */
enum Verdict { NO_DIGITS, UNDERFLOW, OVERFLOW, BAD_BASE, WHOLE, PARTIAL, QUIET, UNSPECIFIED, VERDICTS };

// Sorts a finished conversion into one verdict. The limits passed in must be those the conversion
// was clipped to: the 32-bit bounds after narrowing, the long long bounds otherwise. The first
// test that fits wins, so the order matters.
Verdict judge(const Conversion &c, long long lowest, long long highest) {
    // Without digits strtoll leaves stop at the start of the text and returns 0, which would
    // otherwise look like a real zero followed by leftovers.
    if (c.stop == c.copy.get()) return NO_DIGITS;
    if (c.err == ERANGE && c.value == lowest) return UNDERFLOW;
    if (c.err == ERANGE && c.value == highest) return OVERFLOW;
    if (c.err == EINVAL) return BAD_BASE;
    // The stop character is read only when no error was reported. "12" is WHOLE and "12abc" is
    // PARTIAL, and report accepts both.
    if (c.err == 0) return *c.stop == '\0' ? WHOLE : PARTIAL;
    // For an error not recognised above, the value decides: a nonzero one is accepted without a
    // message, a zero is refused.
    return c.value != 0 ? QUIET : UNSPECIFIED;
}

/* Logs the verdict's text through say(level, text) (none for QUIET); true for an accepted number. */
template <class Say>
bool report(Verdict v, const char *const (&texts)[VERDICTS], Say say) {
    // Accepted numbers are logged at debug level and refusals as errors. The NULL text in the
    // QUIET slot is what keeps that verdict out of the log.
    const bool accepted = v == WHOLE || v == PARTIAL || v == QUIET;
    if (texts[v]) say(accepted ? LOG_DEBUG : LOG_ERR, texts[v]);
    return accepted;
}

}  // namespace

// The logging form: a refusal goes to the log and no message string is built for the caller.
int str_to_int_ex(const char *text, size_t start, size_t end, int *out, int base) {
    __k_assert(out, return FALSE);
    return to_int(text, start, end, out, base, NULL, true);
}

int str_to_int(const char *text, int *out, int base) {
    // A NULL text is answered here, before strlen would read it.
    if (!text) return FALSE;
    return str_to_int_ex(text, 0, strlen(text), out, base);
}

// Nothing about a refused number is logged; the message goes to infos if the caller gave one, and
// is dropped if infos is NULL.
int str_to_int_nolog(const char *text, size_t start, size_t end, int *out, int base, K_STR **infos) {
    __k_assert(out, return FALSE);
    return to_int(text, start, end, out, base, infos, false);
}

// More lenient than the int readers: trailing characters are logged but the number is still taken,
// so "12abc" stores 12 and returns TRUE. The value is held to 32 bits even where long is wider,
// and out is written only on success.
int str_to_long_ex(const char *text, size_t start, size_t end, long *out, int base) {
    __k_assert(text, return FALSE);
    __k_assert(out, return FALSE);
    // Indexed by Verdict, so the entries must stay in the order of the enum. Each format takes
    // exactly one %ld, the only argument passed to it.
    static const char *const texts[VERDICTS] = {
        " number : %ld  invalid  (no digits found, 0 returned)",
        " number : %ld  invalid  (underflow occurred)",
        " number : %ld  invalid  (overflow occurred)",
        " number : %ld  invalid  (base contains unsupported value)",
        " number : %ld    valid  (and represents all characters read)",
        " number : %ld    valid  (but additional characters remain",
        NULL,
        " number : %ld  invalid  (unspecified error occurred)",
    };
    Conversion c;
    if (!convert(text, start, end, base, true, &c)) return FALSE;
    const long value = static_cast<long>(c.value);
    if (!report(judge(c, INT32_MIN, INT32_MAX), texts, [&](int level, const char *t) { k_log(level, t, value); }))
        return FALSE;
    *out = value;
    return TRUE;
}

int str_to_long(const char *text, long *out, int base) {
    if (!text) return FALSE;
    return str_to_long_ex(text, 0, strlen(text), out, base);
}

int str_to_long_long_ex(const char *text, size_t start, size_t end, long long *out, int base) {
    __k_assert(text, return FALSE);
    __k_assert(out, return FALSE);
    // Also in the enum's order, but the formats differ in their arguments: refusals take one
    // string, accepted numbers take the value and, for PARTIAL, the remaining text. The lambda
    // below chooses the arguments by log level, so a text moved between the two groups would read
    // the wrong type.
    static const char *const texts[VERDICTS] = {
        "number: '%s' invalid (no digits found, 0 returned)",
        "number: '%s' invalid (underflow occurred)",
        "number: '%s' invalid (overflow occurred)",
        "number: '%s' invalid (base contains unsupported value)",
        "number : '%llu' valid (and represents all characters read)",
        " number : '%llu' valid (remaining characters: '%s')",
        NULL,
        "number: '%s' invalid (unspecified error occurred)",
    };
    Conversion c;
    // No narrowing here, so the limits given to judge are those of long long itself.
    if (!convert(text, start, end, base, false, &c)) return FALSE;
    const Verdict v = judge(c, LLONG_MIN, LLONG_MAX);
    /* A refusal names the caller's text, an accepted number its value (and what follows it). */
    const auto say = [&](int level, const char *t) {
        if (level == LOG_ERR) {
            k_log(level, t, text);
        } else {
            k_log(level, t, static_cast<unsigned long long>(c.value), c.stop);
        }
    };
    if (!report(v, texts, say)) return FALSE;
    *out = c.value;
    return TRUE;
}

int str_to_long_long(const char *text, long long *out, int base) {
    if (!text) return FALSE;
    return str_to_long_long_ex(text, 0, strlen(text), out, base);
}

/* Wildcards */

namespace {

// ASCII letters only, whatever the locale. Folding goes to upper case, which affects class ranges:
// without case the range A-z becomes A-Z, so '_' falls outside it, although it lies inside the
// case-sensitive range.
unsigned char fold(unsigned char c, bool nocase) { return nocase && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

/* Reads the class starting just after its '[' and tests c against it. Returns the pattern
   position after the closing ']', or NULL when the class is not closed. */
const char *match_class(const char *p, unsigned char c, bool nocase, bool *member) {
    bool negate = false;
    if (*p == '^') {
        negate = true;
        ++p;
    }
    bool in = false;
    bool first = true;
    // A ']' in first place, also right after '^', is a member and not the end, so "[]a]" matches
    // ']' or 'a'. The first flag is what makes that exception.
    while (*p && (first || *p != ']')) {
        const unsigned char lo = fold(static_cast<unsigned char>(*p), nocase);
        // A '-' makes a range only with a character after it that is not the closing ']'. In
        // "[a-]" both 'a' and '-' are therefore plain members. A range written backwards, such as
        // z-a, contains nothing.
        if (p[1] == '-' && p[2] && p[2] != ']') {
            const unsigned char hi = fold(static_cast<unsigned char>(p[2]), nocase);
            if (c >= lo && c <= hi) in = true;
            p += 3;
        } else {
            if (c == lo) in = true;
            ++p;
        }
        first = false;
    }
    // The pattern ended inside the class; member is left unset, so the caller has to test the
    // returned pointer first.
    if (*p != ']') return NULL;
    *member = in != negate;
    return p + 1;
}

// Walks text and pattern together and calls itself only for a star followed by more wildcards.
// NOMATCH means this starting position fails; ABORT means the text was too short, which tells an
// enclosing star that later positions, having even less text, cannot succeed.
int wildcard(const char *t, const char *p, bool nocase) {
    for (; *p; ++p) {
        // Past this test every case except '*' may read and step over one character of the text.
        if (!*t && *p != '*') return K_WILDCARD_ABORT;
        switch (*p) {
        case '?':
            ++t;
            break;
        case '[': {
            bool member = false;
            const char *after = match_class(p + 1, fold(static_cast<unsigned char>(*t), nocase), nocase, &member);
            if (!after || !member) return K_WILDCARD_NOMATCH;
            // The loop's own ++p then lands on the character after the ']'.
            p = after - 1;
            ++t;
            break;
        }
        case '*': {
            while (p[1] == '*') ++p;
            // A star at the end takes whatever is left, including nothing.
            if (!p[1]) return K_WILDCARD_MATCH;
            if (!*t) return K_WILDCARD_ABORT;
            const char *rest = p + 1;
            if (!strpbrk(rest, "*?[\\")) {
                /* A literal tail: trying every position gives 1 where the text ends with it, and
                   the text runs out (-2) at every later position. */
                const size_t tail = strlen(rest), left = strlen(t);
                if (left < tail) return K_WILDCARD_ABORT;
                // Only the last tail characters can match, so they are compared once. For "*.txt"
                // against "a.txt" left is 5 and tail is 4, and the comparison starts at index 1.
                const char *from = t + left - tail;
                for (size_t i = 0; i < tail; ++i)
                    if (fold(static_cast<unsigned char>(from[i]), nocase) != fold(static_cast<unsigned char>(rest[i]), nocase))
                        return K_WILDCARD_ABORT;
                return K_WILDCARD_MATCH;
            }
            /* A position whose character differs from a literal next pattern character gives 0 at
               once: only the others are tried. */
            const bool literal = *rest != '?' && *rest != '[' && *rest != '\\';
            const unsigned char want = fold(static_cast<unsigned char>(*rest), nocase);
            for (; *t; ++t) {
                if (literal && fold(static_cast<unsigned char>(*t), nocase) != want) continue;
                const int r = wildcard(t, rest, nocase);
                // Only NOMATCH is worth another position. A match is final, and an ABORT from here
                // would repeat at every later position; passing it up at once keeps patterns with
                // several stars from retrying needlessly.
                if (r != K_WILDCARD_NOMATCH) return r;
            }
            return K_WILDCARD_ABORT;
        }
        case '\\':
            /* A trailing backslash stands for itself. */
            if (p[1]) ++p;
            [[fallthrough]];
        default:
            // After a backslash p already stands on the escaped character, so "\*" matches a star
            // and nothing else.
            if (fold(static_cast<unsigned char>(*p), nocase) != fold(static_cast<unsigned char>(*t), nocase))
                return K_WILDCARD_NOMATCH;
            ++t;
            break;
        }
    }
    // The pattern is used up; text left over means it covered only a beginning.
    return *t ? K_WILDCARD_NOMATCH : K_WILDCARD_MATCH;
}

}  // namespace

// Failure has two values, NOMATCH and ABORT, so compare the result with K_WILDCARD_MATCH instead
// of testing it for nonzero.
int k_str_wildcard_match(const char *text, const char *pattern) {
    __k_assert(text, return K_WILDCARD_NOMATCH);
    __k_assert(pattern, return K_WILDCARD_NOMATCH);
    return wildcard(text, pattern, false);
}

int k_str_wildcard_match_nocase(const char *text, const char *pattern) {
    __k_assert(text, return K_WILDCARD_NOMATCH);
    __k_assert(pattern, return K_WILDCARD_NOMATCH);
    return wildcard(text, pattern, true);
}

/* Natural order */

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }
int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

int k_str_natural_compare_ex(const char *a, size_t a_len, const char *b, size_t b_len) {
    // NULL sorts before any string, the empty one included, and two NULLs are equal.
    if (!a || !b) return (a == b) ? 0 : (!a ? -1 : 1);
    const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
    if (a_len == 0 && b_len != 0) return -1;
    if (b_len == 0 && a_len != 0) return 1;
    size_t i = 0, j = 0;
    int tie = 0;
    while (i < a_len && j < b_len) {
        // Only x is tested for a digit. If y alone has one, the plain character comparison further
        // down decides.
        if (is_digit(x[i])) {
            if (y[j] < '0') return 1;
            if (y[j] > '9') return -1;
            // Leading zeros are stepped over, so zi and zj mark the first significant digits and
            // ei and ej the end of each run.
            size_t zi = i, zj = j;
            while (zi < a_len && x[zi] == '0') ++zi;
            while (zj < b_len && y[zj] == '0') ++zj;
            size_t ei = zi, ej = zj;
            while (ei < a_len && is_digit(x[ei])) ++ei;
            while (ej < b_len && is_digit(y[ej])) ++ej;
            // Numbers are compared as digit strings and never converted, so their length cannot
            // overflow anything. More significant digits means larger: "file10" follows "file9"
            // because 2 is more than 1.
            if (ei - zi != ej - zj) return ei - zi > ej - zj ? 1 : -1;
            const int c = memcmp(x + zi, y + zj, ei - zi);
            if (c) return sign(c);
            // Equal numbers with different zero counts leave a note, not a result. The first such
            // difference is kept and used only if all the rest is equal: "a1" sorts before "a01",
            // yet "a01b" still sorts before "a1c".
            if (tie == 0 && zi - i != zj - j) tie = zi - i < zj - j ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        const unsigned char cx = lower(x[i]), cy = lower(y[j]);
        if (cx != cy) return cx < cy ? -1 : 1;
        ++i;
        ++j;
    }
    // One text is a beginning of the other, and the longer one comes last.
    if (i < a_len) return 1;
    if (j < b_len) return -1;
    if (tie) return tie;
    // What remains can differ only in letter case. Comparing the raw bytes gives such names a
    // fixed order, "A" before "a", so that 0 is returned only for identical texts.
    const int c = memcmp(a, b, a_len < b_len ? a_len : b_len);
    if (c) return sign(c);
    return a_len < b_len ? -1 : (a_len > b_len ? 1 : 0);
}

int k_str_natural_compare(const char *a, const char *b) {
    return k_str_natural_compare_ex(a, a ? strlen(a) : 0, b, b ? strlen(b) : 0);
}

/* Directory scans */

int scan_dir_ex(const char *dir, const char *pattern, LIST *result, int recurse, int mode) {
    __k_assert(dir, return FALSE);
    __k_assert(pattern, return FALSE);
    DIR *d = opendir(dir);
    // Only a directory that cannot be opened, or a missing argument, makes the scan fail. Trouble
    // with a single entry skips that entry and the scan goes on.
    if (!d) {
        k_log(LOG_ERR, "cannot open directory: %s", dir);
        return FALSE;
    }
    while (struct dirent *entry = readdir(d)) {
        K_STR *path = NULL;
        // The pattern is later matched, without case, against this joined path and not the bare
        // name: "*.c" finds "src/a.c", while "a.c" does not.
        if (!kstrprintf_ex(&path, "%s/%s", dir, entry->d_name)) {
            k_log(LOG_ERR, "could not allocate newname for %s/%s", dir, entry->d_name);
            continue;
        }
        struct stat st;
        // lstat describes a symbolic link itself, so links count neither as directories nor as
        // regular files and are passed over. This also keeps a link to a parent directory from
        // causing endless recursion.
        if (lstat(path->data, &st) != 0) {
            free_kstr(path);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // "." and ".." have to be left out, or the recursion would enter the same directory
            // again or climb above it.
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0 && recurse) {
                // A subdirectory that fails is logged but does not change this call's result.
                if (!result || !scan_dir_ex(path->data, pattern, result, recurse, mode)) {
                    k_log(LOG_ERR, "scan_dir_ex( %s , %s , %p , %d , %d ) returned FALSE !", path->data, pattern,
                          (void *)result, recurse, mode);
                }
            }
        } else if (S_ISREG(st.st_mode) && result && k_str_wildcard_match_nocase(path->data, pattern) == 1) {
            if (mode == K_SCAN_DIR_CSTRING) {
                char *copy = strdup(path->data);
                // Once pushed, the copy belongs to the list, with free as its cleanup function. If
                // strdup or the push fails it is released here; free accepts NULL.
                if (!copy || !list_push(result, copy, free)) {
                    free(copy);
                    k_log(LOG_ERR, "Error adding %s/%s to list", dir, entry->d_name);
                }
            } else if (mode == K_SCAN_DIR_KSTR) {
                // On success the list takes over the path itself, and clearing the pointer keeps
                // the release at the end of the loop from freeing it. After a failed push the path
                // is still owned here.
                if (list_push(result, path, free_kstr_ptr)) {
                    path = NULL;
                } else {
                    k_log(LOG_ERR, "Error adding %s/%s to list", dir, entry->d_name);
                }
            }
        }
        if (path) free_kstr(path);
    }
    closedir(d);
    return TRUE;
}

int scan_dir_to_list(const char *dir, const char *pattern, LIST *result, int recurse, int mode) {
    if (!result) return FALSE;
    return scan_dir_ex(dir, pattern, result, recurse, mode);
}

// The pattern "*" accepts every regular file, and the list receives plain C strings.
int scan_dir(const char *dir, LIST *result, int recurse) {
    if (!result) return FALSE;
    return scan_dir_ex(dir, "*", result, recurse, K_SCAN_DIR_CSTRING);
}
