/* Markdown parsing and flattening: see k_markdown.h. The inline scan looks for a construct's
   closing delimiter forward from each marker; each search keeps its last answer, so that markers
   that share one closer (or find none) cost one scan between them and adversarial texts stay
   linear, with the answers of a plain forward search. */
#include "k_markdown.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// LF is left out on purpose: joined paragraph and quote texts keep their LFs, and the autolink
// scans therefore test for '\n' separately from this set.
bool is_blank(unsigned char c) { return c == 9 || c == 11 || c == 12 || c == 13 || c == 32; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// Setting bit 0x20 folds A-Z onto a-z, so one range test covers both cases. Its neighbours stay
// outside: '@' becomes 0x60, just below 'a', and '[' becomes 0x7B, just above 'z'.
bool is_alnum(unsigned char c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
// Each byte from 0x80 up counts as part of a word, so underscores next to the bytes of a
// multi-byte UTF-8 character are treated as lying inside a word.
bool is_word(unsigned char c) { return is_alnum(c) || c >= 0x80; }
bool is_punct(unsigned char c) {
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}
unsigned char at(const char *t, size_t i) { return static_cast<unsigned char>(t[i]); }

// Only the bytes of s are folded to lower case, so the prefix must be passed in lower case or its
// capital letters never match.
bool starts_nocase(const char *s, size_t n, const char *prefix) {
    const size_t p = strlen(prefix);
    if (n < p) return false;
    for (size_t i = 0; i < p; i++) {
        unsigned char a = at(s, i), b = static_cast<unsigned char>(prefix[i]);
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a | 0x20);
        if (a != b) return false;
    }
    return true;
}

// An empty range still gives an allocated "", so a null result means out of memory and nothing
// else. Inline::add relies on that to tell a failed target from one that was not asked for.
char *dup_range(const char *s, size_t n) {
    char *out = static_cast<char *>(malloc(n + 1));
    if (!out) return nullptr;
    if (n) memcpy(out, s, n);
    out[n] = '\0';
    return out;
}

/* ------------------------------------------------------------------------------------------ */
/* Inline scan                                                                                 */

/* The last answer of one forward search: the first position >= from that matches is pos (n when
   none), so any query in [from, pos] has the same answer. */
struct Finder {
    // SIZE_MAX marks a finder without an answer. Each finder must serve a single search condition,
    // since the stored range says nothing about what was searched for. For "[a [b [c" the first
    // search for "]" starts at 1 and stores pos = 8, the length; the searches from 4 and 7 fall
    // within [1, 8] and return without reading the text.
    size_t from = SIZE_MAX;
    size_t pos = 0;
};

/* Characters at which a rule may start; every other byte is plain text. */
struct SpecialTable {
    // Has to stay in step with the cases of Inline::try_rules: run() copies unmarked bytes
    // straight to the plain text, so a rule whose first character is absent here would not be
    // tried. The letters h and H are present for bare web addresses.
    bool is[256] = {};
    SpecialTable() {
        for (unsigned char c : {'\\', '`', '!', '[', '<', 'h', 'H', '~', '*', '_'}) is[c] = true;
    }
};
const SpecialTable g_special;

// Scans one text from left to right and appends its spans to a shared list. Plain bytes collect in
// pending and become a span only when a construct or the end of the text forces a flush, so
// neighbouring plain pieces, including escaped characters, end up in one span. Nested styles are
// handled by a fresh Inline over the inner range, with its own finders.
struct Inline {
    K_MARKDOWN_SPANS *spans;
    const char *t;
    size_t n;
    uint32_t style;
    int depth;
    int flags;
    std::string pending;
    Finder backtick, bracket, paren, blank, angle, url_end, star, star_pair, tilde_pair, us_single, us_pair;
    size_t run_from = 1, run_end = 0;     /* forward end of an underscore run: valid for [run_from, run_end) */
    size_t start_from = 1, start_at = 0;  /* start of the underscore run holding [start_at, start_from) */

    template <typename Pred>
    size_t find(Finder &f, size_t q, Pred pred) {
        // The stored answer holds for q only when q lies between the old start and the old result.
        // Beyond pos the match has been passed and a new search is due.
        if (f.from != SIZE_MAX && f.from <= q && q <= f.pos) return f.pos;
        size_t k = q;
        while (k < n && !pred(k)) k++;
        f.from = q;
        f.pos = k;
        return k;
    }
    size_t find_char(Finder &f, size_t q, char c) {
        if (f.from != SIZE_MAX && f.from <= q && q <= f.pos) return f.pos;
        size_t k = n;
        if (q < n) {
            const void *p = memchr(t + q, c, n - q);
            if (p) k = static_cast<size_t>(static_cast<const char *>(p) - t);
        }
        f.from = q;
        f.pos = k;
        return k;
    }
    size_t find_pair(Finder &f, size_t q, char c) {
        // The bound k + 1 < n comes before the second read, so a lone delimiter in the last
        // position is not taken for a pair.
        return find(f, q, [&](size_t k) { return t[k] == c && k + 1 < n && t[k + 1] == c; });
    }
    /* The position after the underscore run that holds k. */
    size_t underscore_run_end(size_t k) {
        // Searches that land in the same run share its end, so a long run is measured once. The
        // initial values 1 and 0 describe an empty range, which makes the first call measure.
        if (k >= run_from && k < run_end) return run_end;
        size_t e = k;
        while (e < n && t[e] == '_') e++;
        run_from = k;
        run_end = e;
        return e;
    }
    /* An underscore closes when the end of the text, or a character that is not a word character,
       follows it after any further underscores. */
    bool underscore_closes(size_t k) {
        const size_t e = underscore_run_end(k);
        return e == n || !is_word(at(t, e));
    }
    // Finds the first underscore from q on whose run is followed by the end of the text or by a
    // non-word character; with pair set, at least two underscores must remain from that point. In
    // "_a_b_" a single search from 1 rejects position 2, because 'b' follows, and returns 4, so
    // the emphasised text is "a_b".
    size_t find_underscore(Finder &f, size_t q, bool pair) {
        if (f.from != SIZE_MAX && f.from <= q && q <= f.pos) return f.pos;
        size_t k = q, found = n;
        while (k < n) {
            const void *p = memchr(t + k, '_', n - k);
            if (!p) break;
            k = static_cast<size_t>(static_cast<const char *>(p) - t);
            const size_t e = underscore_run_end(k);
            if ((e == n || !is_word(at(t, e))) && (!pair || k + 1 < e)) {
                found = k;
                break;
            }
            // The whole run is skipped at once: its remaining underscores have the same character
            // after them, and even fewer of them are left for a pair, so none of them could match
            // either.
            k = e;
        }
        f.from = q;
        f.pos = found;
        return found;
    }
    /* Whether the underscore at i may open: the character before its run is no word character. */
    bool underscore_opens(size_t i) {
        size_t s;
        if (i >= start_at && i < start_from) {
            s = start_at;
        } else {
            s = i;
            while (s > 0 && t[s - 1] == '_') s--;
            start_at = s;
        }
        start_from = i + 1;
        // In "snake_case" the 'e' before the underscore forbids opening, so identifiers keep their
        // underscores. At the start of the text nothing stands before the run and it may open;
        // this also holds for the inner text of a nested style, whose surroundings are not visible
        // here.
        return s == 0 || !is_word(at(t, s - 1));
    }

    // Must run before any other span is appended, or the plain text in front of a construct would
    // land behind it. The copy goes to k_markdown_add_span, which owns it from then on, even when
    // it refuses the span.
    void flush() {
        if (pending.empty()) return;
        k_markdown_add_span(spans, dup_range(pending.data(), pending.size()), nullptr, style);
        pending.clear();
    }
    // Adds the text range [a, b) with an optional target range [ta, tb). The bits are joined to
    // the style inherited from outside, so a link within strong text carries both.
    void add(size_t a, size_t b, size_t ta, size_t tb, bool has_target, uint32_t bits) {
        flush();
        char *text = dup_range(t + a, b - a);
        char *target = has_target ? dup_range(t + ta, tb - ta) : nullptr;
        // Without memory for the target the whole span is dropped, so no span marked as a link
        // appears without its address. A null text needs no check here, because
        // k_markdown_add_span refuses it and frees the target.
        if (has_target && !target) {
            free(text);
            return;
        }
        k_markdown_add_span(spans, text, target, style | bits);
    }
    // Parses the inner range into the same span list, so the order of the text is kept. The inner
    // scan sees only [a, b), which stops its delimiters from pairing with anything outside, and
    // depth + 1 bounds the recursion.
    void nest(size_t a, size_t b, uint32_t bits) {
        flush();
        k_markdown_parse_inline(spans, t + a, b - a, style | bits, depth + 1, flags);
    }

    /* "[label](address)" at i: the first "]", then "(", then an address of at least one character
       without blanks up to the first ")". */
    bool scan_link(size_t i, size_t *label_end, size_t *close) {
        const size_t j = find_char(bracket, i + 1, ']');
        if (j >= n || j + 1 >= n || t[j + 1] != '(') return false;
        const size_t k = find_char(paren, j + 2, ')');
        if (k >= n || k == j + 2) return false;
        // The first blank matters only if it lies before the closing parenthesis. In "[a](b c)"
        // the address starts at 4, ")" is at 7 and the blank at 5, so this is no link. A blank
        // further on is harmless, and its stored position serves later links.
        if (find(blank, j + 2, [&](size_t p) { return is_blank(at(t, p)); }) < k) return false;
        *label_end = j;
        *close = k;
        return true;
    }
    bool acceptable(size_t a, size_t b) const {
        return k_markdown_is_web_url(t + a, b - a) ||
               ((flags & K_MARKDOWN_RELATIVE_LINKS) && k_markdown_is_safe_relative_url(t + a, b - a));
    }
    static size_t web_prefix_len(const char *s, size_t len) {
        if (starts_nocase(s, len, "http://")) return 7;
        if (starts_nocase(s, len, "https://")) return 8;
        return 0;
    }

    // Tries the rule for the character at i. On true the construct has been added and i stands
    // behind it; on false i is unchanged and nothing has been added, so run() can take the
    // character as plain text and go on.
    bool try_rules(size_t &i) {
        const unsigned char c = at(t, i);
        switch (c) {
            case '\\':
                if ((flags & K_MARKDOWN_ESCAPES) && i + 1 < n && is_punct(at(t, i + 1))) {
                    // The escaped character goes directly into the pending text and i passes it,
                    // so it cannot open a construct itself.
                    pending.push_back(t[i + 1]);
                    i += 2;
                    return true;
                }
                return false;
            case '`': {
                const size_t j = find_char(backtick, i + 1, '`');
                // Empty code is refused, which also decides doubled backticks. In "``a``" the
                // first one stays plain, the second pairs with the one at 3 to give the code "a",
                // and the last stays plain.
                if (j >= n || j == i + 1) return false;
                add(i + 1, j, 0, 0, false, K_MARKDOWN_CODE_SPAN);
                i = j + 1;
                return true;
            }
            case '!': {
                size_t le, close;
                if (!(flags & K_MARKDOWN_IMAGES) || i + 1 >= n || t[i + 1] != '[' || !scan_link(i + 1, &le, &close))
                    return false;
                // Past "![" the label starts at i + 2, and the address two characters after the
                // label's end. With an unacceptable address the image span is still added, but
                // without a target, so its label remains in the text.
                add(i + 2, le, le + 2, close, acceptable(le + 2, close), K_MARKDOWN_IMAGE);
                i = close + 1;
                return true;
            }
            case '[': {
                size_t le, close;
                if (!scan_link(i, &le, &close)) return false;
                if (acceptable(le + 2, close)) {
                    add(i + 1, le, le + 2, close, true, K_MARKDOWN_LINK);
                } else {
                    // A link whose address is refused appears exactly as written, brackets
                    // included, as one span without extra style. The whole construct is consumed,
                    // so neither label nor address is scanned again for markup.
                    add(i, close + 1, 0, 0, false, 0);
                }
                i = close + 1;
                return true;
            }
            case '<': {
                if (!(flags & K_MARKDOWN_AUTOLINKS)) return false;
                const size_t k =
                    find(angle, i + 1, [&](size_t p) { return t[p] == '>' || t[p] == '\n' || is_blank(at(t, p)); });
                if (k >= n || t[k] != '>') return false;
                const size_t prefix = web_prefix_len(t + i + 1, k - i - 1);
                if (!prefix || k - i - 1 <= prefix) return false;
                add(i + 1, k, i + 1, k, true, K_MARKDOWN_LINK);
                i = k + 1;
                return true;
            }
            case 'h':
            case 'H': {
                if (!(flags & K_MARKDOWN_AUTOLINKS)) return false;
                const size_t prefix = web_prefix_len(t + i, n - i);
                if (!prefix) return false;
                // A bare address must not begin inside a longer word or path: a letter, a digit, a
                // slash or a byte of a multi-byte character directly before it leaves the 'h' as
                // plain text.
                if (i > 0) {
                    const unsigned char before = at(t, i - 1);
                    if (is_alnum(before) || before == '/' || before >= 0x80) return false;
                }
                size_t e = find(url_end, i, [&](size_t p) {
                    const char ch = t[p];
                    return is_blank(at(t, p)) || ch == '\n' || ch == '"' || ch == '<' || ch == '>' || ch == '`';
                });
                // Counts both parentheses so that trimming can tell a sentence's bracket from one
                // that belongs to the address. An address ending in "x_(y)" has one of each and
                // keeps its end; one written inside brackets has a ")" too many and loses it.
                long open = 0, shut = 0;
                for (size_t p = i; p < e; p++) {
                    if (t[p] == '(') open++;
                    if (t[p] == ')') shut++;
                }
                while (e > i) {
                    const char ch = t[e - 1];
                    // strchr also matches the terminator of its own list, so a NUL byte in the
                    // text would count as trailing punctuation without the test of ch.
                    if (strchr("!\"'*,.:;?_~", ch) && ch) {
                        e--;
                    } else if (ch == ')' && shut > open) {
                        shut--;
                        e--;
                    } else {
                        break;
                    }
                }
                if (e - i <= prefix) return false;
                add(i, e, i, e, true, K_MARKDOWN_LINK);
                i = e;
                return true;
            }
            case '~': {
                // At the depth limit the markers become ordinary text instead of recursing
                // further, which bounds the stack use for deeply nested input. The star and
                // underscore rules apply the same limit.
                if (!(flags & K_MARKDOWN_STRIKETHROUGH) || depth >= K_MARKDOWN_MAX_INLINE_DEPTH || i + 1 >= n ||
                    t[i + 1] != '~')
                    return false;
                const size_t k = find_pair(tilde_pair, i + 2, '~');
                if (k >= n || k == i + 2) return false;
                nest(i + 2, k, K_MARKDOWN_STRIKE);
                i = k + 2;
                return true;
            }
            case '*':
            case '_': {
                if (depth >= K_MARKDOWN_MAX_INLINE_DEPTH) return false;
                const bool under = c == '_';
                if (under && !underscore_opens(i)) return false;
                // The doubled form is tried first, and without a usable closer control falls
                // through to the single form. In "**a*" no pair closes, and the single search
                // finds a star at once, which would make an empty emphasis; so the first star
                // stays plain, and the second then opens emphasis around "a".
                if (i + 1 < n && at(t, i + 1) == c) {
                    const size_t k = under ? find_underscore(us_pair, i + 2, true) : find_pair(star_pair, i + 2, '*');
                    if (k < n && k > i + 2) {
                        nest(i + 2, k, K_MARKDOWN_STRONG);
                        i = k + 2;
                        return true;
                    }
                }
                const size_t k = under ? find_underscore(us_single, i + 1, false) : find_char(star, i + 1, '*');
                if (k >= n || k == i + 1) return false;
                nest(i + 1, k, K_MARKDOWN_EMPHASIS);
                i = k + 1;
                return true;
            }
            default: return false;
        }
    }

    // Each turn consumes at least one byte, by copying a plain stretch, by a rule that succeeds,
    // or by taking a refused marker literally, so the loop ends for any input.
    void run() {
        size_t i = 0;
        while (i < n) {
            if (!g_special.is[at(t, i)]) {
                size_t j = i + 1;
                while (j < n && !g_special.is[at(t, j)]) j++;
                pending.append(t + i, j - i);
                i = j;
                continue;
            }
            if (try_rules(i)) continue;
            pending.push_back(t[i]);
            i++;
        }
        flush();
    }
};

/* ------------------------------------------------------------------------------------------ */
/* Lines and block markers                                                                     */

struct Line {
    const char *s;     /* after the removed indentation */
    size_t len;
    size_t ind_bytes;  /* removed leading blanks (indentation handling only) */
    size_t col;        /* their column: TAB to the next multiple of 4 */
};

bool blank_only(const Line &l) {
    for (size_t i = 0; i < l.len; i++)
        if (!is_blank(at(l.s, i))) return false;
    return true;
}
bool is_empty_line(const Line &l) { return l.len == 0 || blank_only(l); }
size_t skip_blanks(const char *s, size_t len, size_t i) {
    while (i < len && is_blank(at(s, i))) i++;
    return i;
}

/* Heading level (0 none); *content the offset of its text. */
int k_markdown_heading_marker(const Line &l, size_t *content) {
    // Counting stops at seven, which is enough to reject a longer run. The marker needs a space
    // after it, not a TAB, so "#" alone or "#a" is no heading, while "# " is a heading with empty
    // text.
    size_t h = 0;
    while (h < l.len && h < 7 && l.s[h] == '#') h++;
    if (h < 1 || h > 6 || h >= l.len || l.s[h] != ' ') return 0;
    *content = skip_blanks(l.s, l.len, h);
    return static_cast<int>(h);
}

bool k_markdown_bullet_marker(const Line &l, size_t *content) {
    // The blank after the marker tells a list item from emphasis: "* a" is an item and "*a*" is
    // not. "- " alone is an item with empty content.
    if (l.len < 2 || (l.s[0] != '-' && l.s[0] != '*') || !is_blank(at(l.s, 1))) return false;
    *content = skip_blanks(l.s, l.len, 1);
    return true;
}

bool k_markdown_ordered_marker(const Line &l, size_t *content, size_t *digits) {
    size_t d = 0;
    while (d < l.len && is_digit(at(l.s, d))) d++;
    // For "12. x" d is 2, the dot is at 2, the blank at 3 and the content starts at 4. "1." at the
    // end of a line does not count, because a blank must follow the dot.
    if (d == 0 || d + 1 >= l.len || l.s[d] != '.' || !is_blank(at(l.s, d + 1))) return false;
    *digits = d;
    *content = skip_blanks(l.s, l.len, d + 1);
    return true;
}

// Blanks between the marks are allowed, so "- - -" is a rule although it also fits the bullet
// form. That is why parse_lines asks for rules before it asks for lists.
bool k_markdown_is_rule(const Line &l) {
    const size_t first = skip_blanks(l.s, l.len, 0);
    if (first >= l.len) return false;
    const char m = l.s[first];
    if (m != '*' && m != '-' && m != '_') return false;
    size_t count = 0;
    for (size_t i = first; i < l.len; i++) {
        if (l.s[i] == m) {
            count++;
        } else if (!is_blank(at(l.s, i))) {
            return false;
        }
    }
    return count >= 3;
}

size_t fence_run(const Line &l, char *ch) {
    if (l.len == 0 || (l.s[0] != '`' && l.s[0] != '~')) return 0;
    size_t r = 0;
    while (r < l.len && l.s[r] == l.s[0]) r++;
    // *ch is written only for a run of three or more; callers may read it only after a non-zero
    // result.
    if (r < 3) return 0;
    *ch = l.s[0];
    return r;
}

struct Cell {
    const char *s;
    size_t len;
};

/* Cells of a table row: outer blanks and one outer "|" on each side dropped, then cut at every "|". */
size_t k_markdown_split_row(const Line &l, Cell *cells) {
    size_t a = skip_blanks(l.s, l.len, 0), b = l.len;
    while (b > a && is_blank(at(l.s, b - 1))) b--;
    if (a < b && l.s[a] == '|') a++;
    if (a < b && l.s[b - 1] == '|') b--;
    size_t count = 0, start = a;
    // The loop includes b itself, which acts as the delimiter that closes the last cell; testing i
    // == b first avoids reading beyond the row. For "| a | b |" the outer pipes leave a = 1 and b
    // = 8, giving " a " and " b ".
    for (size_t i = a; i <= b; i++) {
        if (i == b || l.s[i] == '|') {
            if (count < K_MARKDOWN_MAX_CELLS) cells[count++] = Cell{l.s + start, i - start};
            start = i + 1;
        }
    }
    return count;
}

Cell trim(Cell c) {
    while (c.len && is_blank(at(c.s, 0))) {
        c.s++;
        c.len--;
    }
    while (c.len && is_blank(at(c.s, c.len - 1))) c.len--;
    return c;
}

// Each cell must be dashes with an optional colon on either side. An empty line splits into one
// empty cell, which has no dashes and fails.
bool k_markdown_is_delimiter_row(const Line &l) {
    Cell cells[K_MARKDOWN_MAX_CELLS];
    const size_t count = k_markdown_split_row(l, cells);
    for (size_t i = 0; i < count; i++) {
        const Cell c = trim(cells[i]);
        size_t p = 0;
        if (p < c.len && c.s[p] == ':') p++;
        const size_t dashes = p;
        while (p < c.len && c.s[p] == '-') p++;
        if (p == dashes) return false;
        if (p < c.len && c.s[p] == ':') p++;
        if (p != c.len) return false;
    }
    return count > 0;
}

struct Parser {
    const Line *lines;
    size_t count;
    int flags;
};

bool has_pipe(const Line &l) { return memchr(l.s, '|', l.len) != nullptr; }

bool k_markdown_is_table_start(const Parser &p, size_t i) {
    // The number of delimiter cells is not compared with the header: "---" below "a | b" is
    // enough, and the missing columns get the default alignment. The bound on i + 1 keeps a header
    // in the last line from looking past the array.
    return (p.flags & K_MARKDOWN_TABLES) && has_pipe(p.lines[i]) && i + 1 < p.count &&
           k_markdown_is_delimiter_row(p.lines[i + 1]);
}

// Decides where paragraphs, list items and table bodies end, so it has to accept the same block
// forms as the branches of parse_lines. A form known only there would be swallowed by the text
// before it.
bool k_markdown_starts_block(const Parser &p, size_t i) {
    const Line &l = p.lines[i];
    size_t off, digits;
    char ch;
    if ((p.flags & K_MARKDOWN_HEADINGS) && k_markdown_heading_marker(l, &off)) return true;
    if (k_markdown_is_table_start(p, i)) return true;
    if ((p.flags & K_MARKDOWN_RULES) && k_markdown_is_rule(l)) return true;
    if (fence_run(l, &ch)) return true;
    if (l.len && l.s[0] == '>') return true;
    return k_markdown_bullet_marker(l, &off) || k_markdown_ordered_marker(l, &off, &digits);
}

/* What a quote line's marker takes: the ">" and one blank character after it. */
size_t k_markdown_quote_prefix_len(const Line &q) { return q.len > 1 && is_blank(at(q.s, 1)) ? 2 : 1; }

/* A paragraph's lines from i on: each following line that is non-empty and starts no block,
   joined to buf by LF. Returns the line after them. */
size_t k_markdown_join_lines(const Parser &p, size_t i, std::string *buf) {
    while (i < p.count && !is_empty_line(p.lines[i]) && !k_markdown_starts_block(p, i)) {
        // buf already holds the paragraph's first line, so the LF goes in front of each added one
        // and none is left at the end.
        buf->push_back('\n');
        buf->append(p.lines[i].s, p.lines[i].len);
        i++;
    }
    return i;
}

/* ------------------------------------------------------------------------------------------ */
/* Blocks                                                                                      */

void block_free(K_MARKDOWN_BLOCK *b) {
    // A block starts zeroed and each kind fills only some of its members, so this one routine
    // serves all kinds: freeing the null pointers of unused members does nothing.
    k_markdown_spans_clear(&b->spans);
    free(b->code);
    if (b->items) {
        for (size_t i = 0; i < b->item_count; i++) k_markdown_spans_clear(&b->items[i]);
        free(b->items);
    }
    free(b->align);
    *b = K_MARKDOWN_BLOCK{};
}

/* Adopts the block into the document, or frees it when the document is full. */
void k_markdown_add_block(K_MARKDOWN_DOC *doc, K_MARKDOWN_BLOCK *block) {
    if (doc->count >= K_MARKDOWN_MAX_BLOCKS) {
        block_free(block);
        return;
    }
    if (doc->count == doc->capacity) {
        const size_t cap = doc->capacity ? doc->capacity * 2 : 8;
        void *grown = realloc(doc->blocks, cap * sizeof(K_MARKDOWN_BLOCK));
        // The result is kept apart from doc->blocks until it is known to be good, since a failed
        // realloc leaves the old array allocated and still in use.
        if (!grown) {
            block_free(block);
            return;
        }
        doc->blocks = static_cast<K_MARKDOWN_BLOCK *>(grown);
        doc->capacity = cap;
    }
    // The structure is copied with its pointers, so ownership moves to the document; the caller's
    // block is zeroed afterwards and must not be freed for its old content.
    doc->blocks[doc->count++] = *block;
    *block = K_MARKDOWN_BLOCK{};
}

/* Adopts the span list as the block's next item; dropped beyond the limit or without memory. */
void k_markdown_add_item(K_MARKDOWN_BLOCK *b, K_MARKDOWN_SPANS *spans) {
    if (b->item_count >= K_MARKDOWN_MAX_ITEMS) {
        k_markdown_spans_clear(spans);
        return;
    }
    if (b->item_count == b->item_capacity) {
        const size_t cap = b->item_capacity ? b->item_capacity * 2 : 4;
        void *grown = realloc(b->items, cap * sizeof(K_MARKDOWN_SPANS));
        if (!grown) {
            k_markdown_spans_clear(spans);
            return;
        }
        b->items = static_cast<K_MARKDOWN_SPANS *>(grown);
        b->item_capacity = cap;
    }
    b->items[b->item_count++] = *spans;
    *spans = K_MARKDOWN_SPANS{};
}

// An empty cell still becomes an item, with no spans in it. Table cells are stored row by row in
// one list, so the position of an item is what gives its row and column.
void k_markdown_add_cell(K_MARKDOWN_BLOCK *b, const char *s, size_t len, int flags) {
    if (b->item_count >= K_MARKDOWN_MAX_ITEMS) return;
    K_MARKDOWN_SPANS spans{};
    k_markdown_parse_inline(&spans, s, len, 0, 0, flags);
    k_markdown_add_item(b, &spans);
}

/* Exactly `columns` cells: the row's first ones trimmed, then empty ones for those it lacks. */
void k_markdown_add_row(K_MARKDOWN_BLOCK *b, const Line &l, int flags) {
    Cell cells[K_MARKDOWN_MAX_CELLS];
    const size_t n = k_markdown_split_row(l, cells);
    for (size_t c = 0; c < b->columns; c++) {
        // At the item limit the row stops where it is, so the last row of a very large table may
        // be shorter than the others.
        if (b->item_count >= K_MARKDOWN_MAX_ITEMS) return;
        const Cell cell = c < n ? trim(cells[c]) : Cell{"", 0};
        k_markdown_add_cell(b, cell.s, cell.len, flags);
    }
}

int32_t saturating_number(const char *s, size_t digits) {
    int64_t v = 0;
    for (size_t i = 0; i < digits; i++) {
        v = v * 10 + (s[i] - '0');
        // The early return keeps v below INT32_MAX before each multiplication, so 64 bits suffice
        // for any number of digits. "9999999999" passes nine digits as 999999999 and saturates on
        // the tenth.
        if (v >= INT32_MAX) return INT32_MAX;
    }
    return static_cast<int32_t>(v);
}

// Turns the lines into blocks, one per turn of the loop, and every branch moves i past the lines
// it used. The order of the branches settles ambiguous lines: a table header may look like a list
// item, and a rule may look like one too, so both are tested before lists.
void parse_lines(const Line *lines, size_t count, int flags, K_MARKDOWN_DOC *doc) {
    const Parser p{lines, count, flags};
    const bool indent = flags & K_MARKDOWN_INDENTATION;
    // Columns of the enclosing lists, strictly increasing from the outermost. A line first drops
    // the lists that do not start to its left, and what remains is its depth. Items at columns 0,
    // 2 and 0 give depths 0, 1 and 0. Empty lines leave the stack alone, so an indented paragraph
    // after a gap still belongs to its item.
    size_t stack[K_MARKDOWN_MAX_NESTING];
    size_t depth_count = 0;
    std::string buf;
    size_t i = 0;
    while (i < count) {
        const Line &l = lines[i];
        if (is_empty_line(l)) {
            i++;
            continue;
        }
        if (indent) {
            while (depth_count > 0 && stack[depth_count - 1] >= l.col) depth_count--;
        }
        K_MARKDOWN_BLOCK b{};
        b.depth = static_cast<int32_t>(depth_count);
        size_t off = 0, digits = 0;
        char fch = 0;
        int level;
        size_t run;
        if ((flags & K_MARKDOWN_HEADINGS) && (level = k_markdown_heading_marker(l, &off)) > 0) {
            b.kind = K_MARKDOWN_HEADING;
            b.level = level;
            k_markdown_parse_inline(&b.spans, l.s + off, l.len - off, 0, 0, flags);
            i++;
        } else if (k_markdown_is_table_start(p, i)) {
            b.kind = K_MARKDOWN_TABLE;
            Cell head[K_MARKDOWN_MAX_CELLS], delim[K_MARKDOWN_MAX_CELLS];
            const size_t nh = k_markdown_split_row(l, head);
            const size_t nd = k_markdown_split_row(lines[i + 1], delim);
            b.columns = nh;
            // If this allocation fails the table is kept with align null, so readers of the block
            // must allow for that.
            b.align = static_cast<char *>(malloc(nh));
            if (b.align) {
                for (size_t c = 0; c < nh; c++) {
                    char a = K_MARKDOWN_ALIGN_DEFAULT;
                    if (c < nd) {
                        const Cell d = trim(delim[c]);
                        // ":-:" is centred and "--:" right-aligned. A leading colon alone, as in
                        // ":--", keeps the default, as does a column for which the delimiter row
                        // has no cell.
                        if (d.len && d.s[d.len - 1] == ':')
                            a = d.s[0] == ':' && d.len > 1 ? K_MARKDOWN_ALIGN_CENTER : K_MARKDOWN_ALIGN_RIGHT;
                    }
                    b.align[c] = a;
                }
            }
            // The header cells become the first items of the block, and their number fixes the
            // width of all later rows. The delimiter row gives only the alignment and is then
            // skipped.
            k_markdown_add_row(&b, l, flags);
            i += 2;
            while (i < count && !is_empty_line(lines[i]) && has_pipe(lines[i]) && !k_markdown_starts_block(p, i)) {
                k_markdown_add_row(&b, lines[i], flags);
                i++;
            }
        } else if ((flags & K_MARKDOWN_RULES) && k_markdown_is_rule(l)) {
            b.kind = K_MARKDOWN_RULE;
            i++;
        } else if ((run = fence_run(l, &fch)) > 0) {
            b.kind = K_MARKDOWN_CODE_BLOCK;
            const size_t open_indent = l.ind_bytes;
            buf.clear();
            bool first = true;
            // The opening line is skipped whole, so any text after its fence is not kept. Without
            // a closing fence the block runs to the last line.
            i++;
            while (i < count) {
                const Line &c = lines[i];
                char cch = 0;
                if (fence_run(c, &cch) && cch == fch) {
                    size_t r = 0;
                    while (r < c.len && c.s[r] == fch) r++;
                    // The closing fence needs the same character and at least the opening length,
                    // so a block opened with four backticks can contain a line of three.
                    if (r >= run) {
                        i++;
                        break;
                    }
                }
                // A flag is needed because an empty buffer does not prove that no line was added:
                // a block whose first line is empty must begin with an LF.
                if (!first) buf.push_back('\n');
                first = false;
                // Gives back the indentation that k_markdown_parse removed, less that of the
                // opening fence. With the fence indented by 2 bytes and a line by 6, back is 4 and
                // four blanks return. It never exceeds ind_bytes, so c.s - back stays within the
                // line; without the indentation flag both counts are 0.
                const size_t back = c.ind_bytes > open_indent ? c.ind_bytes - open_indent : 0;
                buf.append(c.s - back, c.len + back);
                i++;
            }
            b.code = dup_range(buf.data(), buf.size()); /* without memory the block is left out below */
        } else if (l.s[0] == '>') {
            b.kind = K_MARKDOWN_QUOTE;
            buf.clear();
            bool first = true;
            // Only lines that carry their own ">" belong to the quote. One marker is removed per
            // line and the rest is parsed as inline text, so "> > a" leaves "> a" as text and no
            // inner quote.
            while (i < count && lines[i].len && lines[i].s[0] == '>') {
                const Line &q = lines[i];
                const size_t from = k_markdown_quote_prefix_len(q);
                if (!first) buf.push_back('\n');
                first = false;
                buf.append(q.s + from, q.len - from);
                i++;
            }
            k_markdown_parse_inline(&b.spans, buf.data(), buf.size(), 0, 0, flags);
        } else if (k_markdown_bullet_marker(l, &off) || k_markdown_ordered_marker(l, &off, &digits)) {
            const bool ordered = !k_markdown_bullet_marker(l, &off);
            if (ordered) k_markdown_ordered_marker(l, &off, &digits);
            b.kind = ordered ? K_MARKDOWN_ORDERED_LIST : K_MARKDOWN_BULLET_LIST;
            const size_t list_col = l.col;
            // A nested list splits the outer one into separate blocks, so the written number is
            // kept to continue the count: after "1. a" and an indented "- b", the block for "2. c"
            // has start 2. Without the indentation flag start remains 0, which
            // k_markdown_list_prefix treats as 1.
            if (ordered && indent) b.start = saturating_number(l.s, digits);
            while (i < count) {
                const Line &it = lines[i];
                // With indentation handling, an item at another column ends this block. A deeper
                // one then begins a new block whose depth comes from the stack.
                if (is_empty_line(it) || (indent && it.col != list_col)) break;
                size_t content = 0, d = 0;
                // The first line fixes the kind of list; a marker of the other kind ends it and
                // starts a new block.
                if (ordered ? !k_markdown_ordered_marker(it, &content, &d) : !k_markdown_bullet_marker(it, &content))
                    break;
                buf.assign(it.s + content, it.len - content);
                i++;
                while (i < count) {
                    const Line &c = lines[i];
                    if (is_empty_line(c) || k_markdown_starts_block(p, i)) break;
                    // A continuation must be indented further than the list, or, without
                    // indentation handling, begin with a blank. In that second mode the blanks are
                    // still in c.s, so "  - b" below "- a" is not seen as a marker and gives the
                    // single item "a - b".
                    if (indent ? c.col <= list_col : !is_blank(at(c.s, 0))) break;
                    const size_t from = skip_blanks(c.s, c.len, 0);
                    if (from < c.len) {
                        buf.push_back(' ');
                        buf.append(c.s + from, c.len - from);
                    }
                    i++;
                }
                K_MARKDOWN_SPANS spans{};
                k_markdown_parse_inline(&spans, buf.data(), buf.size(), 0, 0, flags);
                k_markdown_add_item(&b, &spans);
            }
            // Pushed only after the block has its depth and its items, so the list counts as a
            // parent for later lines but not for itself. When the stack is full the column is not
            // recorded, which caps the depth at K_MARKDOWN_MAX_NESTING.
            if (indent && depth_count < K_MARKDOWN_MAX_NESTING) stack[depth_count++] = list_col;
        } else {
            b.kind = K_MARKDOWN_PARAGRAPH;
            buf.assign(l.s, l.len);
            i = k_markdown_join_lines(p, i + 1, &buf);
            k_markdown_parse_inline(&b.spans, buf.data(), buf.size(), 0, 0, flags);
        }
        if (b.kind == K_MARKDOWN_CODE_BLOCK && !b.code) continue;
        k_markdown_add_block(doc, &b);
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Output buffer of the plain text                                                             */

struct Out {
    char *data = nullptr;
    size_t len = 0, cap = 0;
    bool failed = false;
    void append(const char *s, size_t n) {
        if (failed || n == 0) return;
        // One byte more than the content is always reserved, so the final terminator fits without
        // another allocation. A first append of 40 bytes needs 41 and grows the capacity from 32
        // to 64.
        if (len + n + 1 > cap) {
            size_t c = cap ? cap : 32;
            while (c < len + n + 1) c *= 2;
            void *grown = realloc(data, c);
            if (!grown) {
                failed = true;
                return;
            }
            data = static_cast<char *>(grown);
            cap = c;
        }
        memcpy(data + len, s, n);
        len += n;
    }
    void put(char c) { append(&c, 1); }
};

/* The texts of a span list, one after the other. */
void k_markdown_append_span_text(Out *out, const K_MARKDOWN_SPANS &s) {
    // Stored texts are never null, since k_markdown_add_span refuses such spans, so strlen needs
    // no check. Link targets do not appear in the plain text.
    for (size_t i = 0; i < s.count; i++) out->append(s.items[i].text, strlen(s.items[i].text));
}

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* Spans                                                                                       */

int k_markdown_add_span(K_MARKDOWN_SPANS *spans, char *text, char *target, uint32_t style) {
    // Takes ownership of text and target in every case: when the span is refused both are freed
    // here, so a caller must not touch them afterwards. This also lets callers pass the result of
    // a failed copy without testing it.
    if (!spans || !text || spans->count >= K_MARKDOWN_MAX_SPANS) {
        free(text);
        free(target);
        return 0;
    }
    if (spans->count == spans->capacity) {
        const size_t cap = spans->capacity ? spans->capacity * 2 : 4;
        void *grown = realloc(spans->items, cap * sizeof(K_MARKDOWN_SPAN));
        if (!grown) {
            free(text);
            free(target);
            return 0;
        }
        spans->items = static_cast<K_MARKDOWN_SPAN *>(grown);
        spans->capacity = cap;
    }
    spans->items[spans->count++] = K_MARKDOWN_SPAN{text, target, style};
    return 1;
}

void k_markdown_spans_clear(K_MARKDOWN_SPANS *spans) {
    if (!spans) return;
    for (size_t i = 0; i < spans->count; i++) {
        free(spans->items[i].text);
        free(spans->items[i].target);
    }
    free(spans->items);
    *spans = K_MARKDOWN_SPANS{};
}

// Looks at the scheme alone, in any letter case; that something follows it is checked by the
// autolink rules themselves.
int k_markdown_is_web_url(const char *address, size_t length) {
    if (!address) return 0;
    return starts_nocase(address, length, "http://") || starts_nocase(address, length, "https://");
}

// The ban on control characters, DEL and backslash is checked first, so it covers "mailto:"
// addresses as well.
int k_markdown_is_safe_relative_url(const char *address, size_t length) {
    if (!address || length == 0) return 0;
    for (size_t i = 0; i < length; i++) {
        const unsigned char c = at(address, i);
        if (c < 32 || c == '\\' || c == 127) return 0;
    }
    if (length > 7 && starts_nocase(address, length, "mailto:")) return 1;
    // An address starting with "//" names another host under the current scheme, so it is not
    // relative.
    if (length >= 2 && address[0] == '/' && address[1] == '/') return 0;
    // A colon before the first "/", "?" or "#" would end a scheme name, so "x:y" is refused while
    // "a/b:c" passes.
    for (size_t i = 0; i < length; i++) {
        const char c = address[i];
        if (c == '/' || c == '?' || c == '#') break;
        if (c == ':') return 0;
    }
    return 1;
}

void k_markdown_parse_inline(K_MARKDOWN_SPANS *spans, const char *text, size_t length, uint32_t style, int depth,
                             int flags) {
    if (!spans || !text || length == 0) return;
    try {
        // The empty braces follow the member order: pending first, then the eleven finders. The
        // run and start members after them take their own initial values. A new member placed
        // among these must get its entry here.
        Inline in{spans, text, length, style, depth, flags, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
        in.run();
    } catch (const std::bad_alloc &) {
        /* What was parsed stays; the rest is dropped like any allocation failure. */
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Documents                                                                                   */

void k_markdown_clear(K_MARKDOWN_DOC *doc) {
    if (!doc) return;
    for (size_t i = 0; i < doc->count; i++) block_free(&doc->blocks[i]);
    free(doc->blocks);
    *doc = K_MARKDOWN_DOC{};
}

// Releases the content only; the K_MARKDOWN_DOC itself belongs to the caller, which may hold it on
// the stack as k_markdown_plain_text does.
void k_markdown_free(K_MARKDOWN_DOC *doc) {
    if (!doc) return;
    if (doc->blocks) {
        k_markdown_clear(doc);
    } else {
        *doc = K_MARKDOWN_DOC{};
    }
}

// The document is overwritten without being freed, so one that still holds blocks must be cleared
// first. When the working copy or the line table cannot be allocated, it stays empty.
void k_markdown_parse(const char *text, size_t length, int flags, K_MARKDOWN_DOC *doc) {
    if (!doc) return;
    *doc = K_MARKDOWN_DOC{};
    if (!text) length = 0;
    /* CR LF and lone CR become LF in a private copy, which is then cut into lines. */
    char *copy = static_cast<char *>(malloc(length + 1));
    if (!copy) return;
    // There is one line more than there are LFs, so even an empty text has one, and the table
    // allocated below has exactly the size that the cutting loop fills.
    size_t n = 0, line_count = 1;
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        if (c == '\r') {
            if (i + 1 < length && text[i + 1] == '\n') i++;
            c = '\n';
        }
        if (c == '\n') line_count++;
        copy[n++] = c;
    }
    copy[n] = '\0';
    Line *lines = static_cast<Line *>(malloc(line_count * sizeof(Line)));
    if (!lines) {
        free(copy);
        return;
    }
    const bool indent = flags & K_MARKDOWN_INDENTATION;
    size_t li = 0, start = 0;
    // Running up to and including n closes the last line, which has no LF behind it. "a\n" gives
    // "a" and an empty line, which parse_lines skips.
    for (size_t i = 0; i <= n; i++) {
        if (i < n && copy[i] != '\n') continue;
        Line l{copy + start, i - start, 0, 0};
        if (indent) {
            while (l.ind_bytes < l.len && is_blank(at(l.s, l.ind_bytes))) {
                // A TAB moves to the next multiple of 4: from column 1 to 4, from column 4 to 8.
                // Columns decide nesting, while ind_bytes counts the bytes so that code blocks can
                // recover them.
                l.col = l.s[l.ind_bytes] == '\t' ? (l.col / 4 + 1) * 4 : l.col + 1;
                l.ind_bytes++;
            }
            l.s += l.ind_bytes;
            l.len -= l.ind_bytes;
        }
        lines[li++] = l;
        start = i + 1;
    }
    try {
        parse_lines(lines, li, flags, doc);
    } catch (const std::bad_alloc &) {
        /* The blocks parsed so far stay. */
    }
    // The lines point into copy, so both live until parsing ends; the blocks hold their own copies
    // of the text and do not depend on them afterwards.
    free(lines);
    free(copy);
}

// Without flags, code spans, links, emphasis, fenced code, quotes, lists and paragraphs are still
// recognised; the other forms each need their flag.
void k_markdown_parse_basic(const char *text, size_t length, K_MARKDOWN_DOC *doc) {
    k_markdown_parse(text, length, 0, doc);
}

size_t k_markdown_separator_len(const K_MARKDOWN_DOC *doc, size_t index) {
    if (!doc || index == 0 || index >= doc->count) return 0;
    const K_MARKDOWN_BLOCK &b = doc->blocks[index];
    const bool list = b.kind == K_MARKDOWN_BULLET_LIST || b.kind == K_MARKDOWN_ORDERED_LIST;
    // One LF keeps nested blocks directly below their parent, and does the same for an outer list
    // that resumes after one. Depths 0, 1 and 0 in a row of lists give 0, 1 and 1; other blocks
    // are set apart by an empty line.
    if (b.depth > 0 || (doc->blocks[index - 1].depth > 0 && list)) return 1;
    return 2;
}

size_t k_markdown_list_prefix(const K_MARKDOWN_BLOCK *block, size_t item, char *buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    if (!block) return 0;
    char marker[32];
    size_t mlen;
    if (block->kind == K_MARKDOWN_ORDERED_LIST) {
        /* 64 bits: a start saturated at INT32_MAX plus an item index must not wrap. */
        const long long number = static_cast<long long>(block->start > 0 ? block->start : 1) +
                                 static_cast<long long>(item);
        // The longest 64-bit number with ". " stays well under 32 bytes, so the returned length is
        // that of the text really written.
        mlen = static_cast<size_t>(snprintf(marker, sizeof marker, "%lld. ", number));
    } else {
        memcpy(marker, "- ", 3);
        mlen = 2;
    }
    size_t pos = 0;
    // Indents by two blanks per level, but only while the marker still fits, so a small buffer
    // loses indentation before it loses the marker. With size 8, depth 3 and "- " the loop stops
    // after four blanks and the result has length 6.
    for (int32_t d = 0; d < block->depth && pos + 2 + mlen <= size - 1; d++) {
        buffer[pos++] = ' ';
        buffer[pos++] = ' ';
    }
    // Cuts the marker only when the buffer cannot hold it even without indentation; one byte is
    // kept for the terminator.
    const size_t take = mlen < size - 1 - pos ? mlen : size - 1 - pos;
    memcpy(buffer + pos, marker, take);
    pos += take;
    buffer[pos] = '\0';
    return pos;
}

// The result is allocated with malloc and belongs to the caller. Its length may be requested
// through the optional pointer, which receives 0 on failure.
char *k_markdown_to_text(const K_MARKDOWN_DOC *doc, size_t *length) {
    Out out;
    if (doc) {
        for (size_t i = 0; i < doc->count; i++) {
            const K_MARKDOWN_BLOCK &b = doc->blocks[i];
            for (size_t s = k_markdown_separator_len(doc, i); s > 0; s--) out.put('\n');
            switch (b.kind) {
                case K_MARKDOWN_CODE_BLOCK:
                    if (b.code) out.append(b.code, strlen(b.code));
                    break;
                case K_MARKDOWN_BULLET_LIST:
                case K_MARKDOWN_ORDERED_LIST:
                    for (size_t k = 0; k < b.item_count; k++) {
                        if (k > 0) out.put('\n');
                        char prefix[K_MARKDOWN_PREFIX_SIZE];
                        out.append(prefix, k_markdown_list_prefix(&b, k, prefix, sizeof prefix));
                        k_markdown_append_span_text(&out, b.items[k]);
                    }
                    break;
                case K_MARKDOWN_TABLE:
                    // Guards the remainder below against division by zero.
                    if (b.columns == 0) break;
                    for (size_t k = 0; k < b.item_count; k++) {
                        // With three columns, item 3 starts the second row and gets an LF before
                        // it, while item 4 follows it after a TAB.
                        if (k > 0) out.put(k % b.columns == 0 ? '\n' : '\t');
                        k_markdown_append_span_text(&out, b.items[k]);
                    }
                    break;
                case K_MARKDOWN_RULE: out.append("---", 3); break;
                default: k_markdown_append_span_text(&out, b.spans); break;
            }
        }
    }
    // Nothing was appended, so there is no buffer yet. One byte is allocated for an empty string,
    // which leaves null to mean that memory ran out.
    if (!out.failed && !out.data) {
        out.data = static_cast<char *>(malloc(1));
        out.failed = !out.data;
    }
    if (out.failed) {
        free(out.data);
        if (length) *length = 0;
        return nullptr;
    }
    out.data[out.len] = '\0';
    if (length) *length = out.len;
    return out.data;
}

char *k_markdown_plain_text(const char *text, size_t length, int flags, size_t *length_out) {
    K_MARKDOWN_DOC doc{};
    k_markdown_parse(text, length, flags, &doc);
    char *plain = k_markdown_to_text(&doc, length_out);
    k_markdown_free(&doc);
    return plain;
}

char *k_markdown_to_plain_text(const char *text, size_t length, int flags, size_t *length_out) {
    return k_markdown_plain_text(text, length, flags, length_out);
}

namespace {
// Counts anything beyond a single paragraph of unstyled spans as markup, so two plain paragraphs
// with an empty line between them qualify too. A link with a refused address does not, since its
// span carries no style.
int markup_in(const char *text, size_t length, int flags) {
    K_MARKDOWN_DOC doc{};
    k_markdown_parse(text, length, flags, &doc);
    int found = 0;
    if (doc.count > 1) {
        found = 1;
    } else if (doc.count == 1) {
        const K_MARKDOWN_BLOCK &b = doc.blocks[0];
        if (b.kind != K_MARKDOWN_PARAGRAPH) {
            found = 1;
        } else {
            for (size_t i = 0; i < b.spans.count && !found; i++) found = b.spans.items[i].style != 0;
        }
    }
    k_markdown_free(&doc);
    return found;
}
}  // namespace

int k_markdown_has_markup(const char *text, size_t length) { return markup_in(text, length, 0); }

int k_markdown_has_markup_flags(const char *text, size_t length, int flags) {
    if (markup_in(text, length, flags)) return 1;
    // An escape only drops its backslash and leaves no style on the span, so the parsed document
    // cannot show it. The raw text is therefore searched for a backslash before punctuation.
    if (!(flags & K_MARKDOWN_ESCAPES) || !text || length < 2) return 0;
    for (size_t i = 0; i + 1 < length; i++)
        if (text[i] == '\\' && is_punct(at(text, i + 1))) return 1;
    return 0;
}
