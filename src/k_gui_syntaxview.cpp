/* The syntaxview widget: see k_gui_syntaxview.h. The constructor lives with the other
   constructors in k_gui_widgets.cpp. */
#include "k_gui_syntaxview.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "k_gui_prim.h"
#include "k_gui_text.h"

namespace {

// Runs the given return when ctx is null. The accessors below test the result before they touch
// ctx or the widget's data, so a failed lookup ends as a plain no-op or an empty answer.
K_GUI_WIDGET *syntaxview_widget(K_GUI_CTX *ctx, int id) {
    __k_assert(ctx, return nullptr);
    return _widget_of_kind(ctx, id, K_GUI_KIND_SYNTAXVIEW);
}

K_GUI_SYNTAXVIEW_DATA *syntaxview(K_GUI_CTX *ctx, int id) {
    K_GUI_WIDGET *wgt = syntaxview_widget(ctx, id);
    return wgt ? static_cast<K_GUI_SYNTAXVIEW_DATA *>(wgt->data) : nullptr;
}

ALLEGRO_FONT *font_of(K_GUI_CTX *ctx, const K_GUI_WIDGET *wgt) { return wgt->font ? wgt->font : ctx->default_font; }

// Layout, painting and hit testing all take the row height from here, which keeps the row under
// the pointer the same as the row drawn there. Two units of spacing are added to the font's own
// line height.
float line_pitch(const ALLEGRO_FONT *font) {
    return font ? static_cast<float>(al_get_font_line_height(font)) + 2 : K_GUI_SYNTAX_NO_FONT_PITCH;
}

/* The selection as [lo, hi), both cut to the text; false when it is empty. */
bool selection_range(const K_GUI_SYNTAXVIEW_DATA *yd, size_t *lo, size_t *hi) {
    // A negative end means nothing is selected. The anchor may lie after the end, as in a
    // selection made backwards, so the two are put in order further down.
    if (yd->sel_anchor < 0 || yd->sel_end < 0 || yd->sel_anchor == yd->sel_end) return false;
    const size_t a = std::min(static_cast<size_t>(yd->sel_anchor), yd->length);
    const size_t b = std::min(static_cast<size_t>(yd->sel_end), yd->length);
    *lo = std::min(a, b);
    *hi = std::max(a, b);
    // Two different ends can meet once they are cut. With a length of 10, ends 12 and 15 both
    // become 10 and the selection counts as empty.
    return *hi > *lo;
}

// The cut to end stops a multi-byte character that is broken off at the line's end from stepping
// past it. text[at] is read even when at equals end; there it is a line break byte or the text's
// closing NUL.
size_t utf8_step(const char *text, size_t at, size_t end) {
    return std::min(at + _utf8_lead_length(static_cast<unsigned char>(text[at])), end);
}

/* ------------------------------------------------------------------------------------------ */
/* Tokenizers                                                                                  */

/* Collects tokens into runs of one role and hands each finished run on. */
struct Emitter {
    // Gets a finished run as start, length and role. Returning false ends the delivery for this
    // line.
    K_GUI_SYNTAX_RUN_FN fn;
    void *user;
    // The pending run. A role of -1 with length 0 means none is open.
    int start = 0, length = 0, role = -1;
    bool stopped = false;

    // Tokens must come in ascending order. One that touches the pending run and has the same role
    // only lengthens it, so "[[" in JSON arrives as a single run of 2. Empty tokens are dropped,
    // which lets the tokenizers pass lengths of 0 without a check of their own.
    void add(int s, int n, int r) {
        if (n <= 0 || stopped) return;
        if (r == role && start + length == s) {
            length += n;
            return;
        }
        // If this call sets stopped, the new run is still stored below, but a later flush will not
        // deliver it.
        flush();
        start = s;
        length = n;
        role = r;
    }
    void flush() {
        // fn is called only for a non-empty run and only until it first returns false. The
        // tokenizers' loops watch stopped, so a long line is not scanned to its end for nothing.
        if (length > 0 && !stopped && !fn(start, length, role, user)) stopped = true;
        length = 0;
        role = -1;
    }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_digit(c) || is_alpha(c); }
// strchr also finds the set's own terminator, so without the first test a NUL byte would count as
// a member of every set.
bool in_set(char c, const char *set) { return c != '\0' && strchr(set, c) != nullptr; }

/* End of a quoted part that opens at `at` with the quote byte there: one past the closing quote,
   or the line's end when it is not closed. With escapes, a backslash takes the next byte along. */
int quoted_end(const char *s, int n, int at, bool escapes) {
    const char q = s[at];
    int j = at + 1;
    while (j < n) {
        if (escapes && s[j] == '\\') {
            // This can step past n when the backslash is the last byte. The loop then ends and n
            // is returned, not j.
            j += 2;
            continue;
        }
        if (s[j] == q) return j + 1;
        j++;
    }
    return n;
}

/* Position of `needle` in s[from, n), or -1. */
int find(const char *s, int n, int from, const char *needle) {
    // Leaves early when nothing remains to be searched, as for a line that ends right after
    // "<!--", so the length computed below is positive.
    if (from >= n) return -1;
    const std::string_view hay(s + from, static_cast<size_t>(n - from));
    const size_t p = hay.find(needle);
    return p == std::string_view::npos ? -1 : from + static_cast<int>(p);
}

void tokenize_http(Emitter &e, const char *s, int n, int index, int header_end) {
    if (index == 0) {
        e.add(0, n, K_GUI_SYNTAX_ROLE_STRING);
        return;
    }
    if (index <= header_end) {
        const char *colon = static_cast<const char *>(memchr(s, ':', static_cast<size_t>(n)));
        // A colon in the first column leaves no name before it, so the line stays plain. For
        // "Host: a" the keyword run is 0+4, and the text run 4+3 begins with the colon itself.
        if (colon && colon > s) {
            const int p = static_cast<int>(colon - s);
            e.add(0, p, K_GUI_SYNTAX_ROLE_KEYWORD);
            e.add(p, n - p, K_GUI_SYNTAX_ROLE_TEXT);
            return;
        }
    }
    e.add(0, n, K_GUI_SYNTAX_ROLE_TEXT);
}

/* A minus sign that starts a number. */
bool json_number_start(const char *s, int n, int i) {
    // A minus sign alone, or as the last byte of the line, is not a number and stays with the
    // plain text.
    return is_digit(s[i]) || (s[i] == '-' && i + 1 < n && is_digit(s[i + 1]));
}

// Works on one line without state from the line before. {"a":-1} gives punctuation 0+1, string
// 1+3, punctuation 4+1, keyword 5+2 and punctuation 7+1. Since j starts at i + 1, each pass
// consumes at least one byte.
void tokenize_json(Emitter &e, const char *s, int n) {
    const char *punct = ",:[]{}";
    int i = 0;
    while (i < n && !e.stopped) {
        const char c = s[i];
        int j = i + 1;
        int role = K_GUI_SYNTAX_ROLE_TEXT;
        if (c == '"') {
            j = quoted_end(s, n, i, true);
            role = K_GUI_SYNTAX_ROLE_STRING;
        } else if (json_number_start(s, n, i)) {
            while (j < n && (is_digit(s[j]) || in_set(s[j], "+-.Ee"))) j++;
            // The scan above does not check the number's form: 1.5e-3 is one run, and so is 1-2.
            role = K_GUI_SYNTAX_ROLE_KEYWORD;
        } else if (in_set(c, punct)) {
            role = K_GUI_SYNTAX_ROLE_PUNCT;
        } else {
            /* Plain text also ends before a negative number, so that its minus sign takes the
               number's colour. */
            while (j < n && s[j] != '"' && !json_number_start(s, n, j) && !in_set(s[j], punct)) j++;
        }
        e.add(i, j - i, role);
        i = j;
    }
}

// Alternates between text up to the next "<" and one whole tag. <a b="c">x gives punctuation 0+1,
// keyword 1+1, text 2+3, string 5+3, punctuation 8+1 and text 9+1. No state passes to the next
// line, so the rest of a tag or comment that spans lines is read as text there.
void tokenize_xml(Emitter &e, const char *s, int n) {
    int i = 0;
    while (i < n && !e.stopped) {
        if (s[i] != '<') {
            const char *lt = static_cast<const char *>(memchr(s + i, '<', static_cast<size_t>(n - i)));
            const int j = lt ? static_cast<int>(lt - s) : n;
            e.add(i, j - i, K_GUI_SYNTAX_ROLE_TEXT);
            i = j;
            continue;
        }
        // Has to come before the general tag case, which would take "<!" as an opening and end the
        // comment at the first ">" inside it.
        if (n - i >= 4 && memcmp(s + i, "<!--", 4) == 0) {
            const int close = find(s, n, i + 4, "-->");
            const int j = close < 0 ? n : close + 3;
            e.add(i, j - i, K_GUI_SYNTAX_ROLE_PUNCT);
            i = j;
            continue;
        }
        int j = i + 1;
        while (j < n && in_set(s[j], "!/?")) j++;
        // The opening bracket goes out together with any of "!", "/" and "?" after it, so "</" and
        // "<?" are each one run.
        e.add(i, j - i, K_GUI_SYNTAX_ROLE_PUNCT);
        int k = j;
        while (k < n && (is_alnum(s[k]) || in_set(s[k], "-:_"))) k++;
        e.add(j, k - j, K_GUI_SYNTAX_ROLE_KEYWORD);
        // Splits the rest of the tag into quoted values and what lies between them. A ">" inside
        // quotes is passed over by quoted_end and does not close the tag. The slash in <br/> is
        // not part of the name and comes out here as text.
        while (k < n && s[k] != '>') {
            int m = k;
            if (s[k] == '"' || s[k] == '\'') {
                m = quoted_end(s, n, k, false);
                e.add(k, m - k, K_GUI_SYNTAX_ROLE_STRING);
            } else {
                while (m < n && !in_set(s[m], "\"'>")) m++;
                e.add(k, m - k, K_GUI_SYNTAX_ROLE_TEXT);
            }
            k = m;
        }
        // k equals n when the tag is not closed on this line; there is then no bracket to colour.
        if (k < n) {
            e.add(k, 1, K_GUI_SYNTAX_ROLE_PUNCT);
            k++;
        }
        i = k;
    }
}

/* Values after a key (or the whole rest when there is none): quoted strings, comments, text. */
void yaml_values(Emitter &e, const char *s, int n, int i) {
    while (i < n && !e.stopped) {
        if (s[i] == '"' || s[i] == '\'') {
            // Without escapes, a doubled quote closes one part and opens the next. 'it''s' is read
            // as 0+4 and 4+3, which the Emitter joins into one string run.
            const int j = quoted_end(s, n, i, false);
            e.add(i, j - i, K_GUI_SYNTAX_ROLE_STRING);
            i = j;
        } else if (s[i] == '#') {
            e.add(i, n - i, K_GUI_SYNTAX_ROLE_PUNCT);
            return;
        } else {
            int j = i + 1;
            while (j < n && !in_set(s[j], "\"'#")) j++;
            e.add(i, j - i, K_GUI_SYNTAX_ROLE_TEXT);
            i = j;
        }
    }
}

/* The colon that ends a key starting at i, or -1: the first one followed by a space or the line's
   end, outside quotes; a hash sign or a quote left open means there is no key. */
int yaml_key_colon(const char *s, int n, int i) {
    for (int j = i; j < n;) {
        const char c = s[j];
        if (c == '#') return -1;
        if (c == '"' || c == '\'') {
            const char *close = static_cast<const char *>(memchr(s + j + 1, c, static_cast<size_t>(n - j - 1)));
            if (!close) return -1;
            j = static_cast<int>(close - s) + 1;
            continue;
        }
        if (c == ':' && (j + 1 == n || s[j + 1] == ' ')) return j;
        j++;
    }
    return -1;
}

// Peels a line from the left: indentation, list dashes, key and colon, then the values. "- k: 1"
// gives punctuation 0+1, text 1+1, keyword 2+1, punctuation 3+1 and text 4+2.
void tokenize_yaml(Emitter &e, const char *s, int n) {
    int i = 0;
    while (i < n && (s[i] == ' ' || s[i] == '\t')) i++;
    e.add(0, i, K_GUI_SYNTAX_ROLE_TEXT);
    // Loops because list items can nest on one line, as in "- - a".
    while (i + 1 < n && s[i] == '-' && s[i + 1] == ' ') {
        e.add(i, 1, K_GUI_SYNTAX_ROLE_PUNCT);
        e.add(i + 1, 1, K_GUI_SYNTAX_ROLE_TEXT);
        i += 2;
    }
    // A dash that ends the line has no space after it, so the loop above does not take it.
    if (i + 1 == n && s[i] == '-') {
        e.add(i, 1, K_GUI_SYNTAX_ROLE_PUNCT);
        return;
    }
    if (i < n && s[i] == '#') {
        e.add(i, n - i, K_GUI_SYNTAX_ROLE_PUNCT);
        return;
    }
    const int colon = yaml_key_colon(s, n, i);
    if (colon >= 0) {
        e.add(i, colon - i, K_GUI_SYNTAX_ROLE_KEYWORD);
        e.add(colon, 1, K_GUI_SYNTAX_ROLE_PUNCT);
        i = colon + 1;
    }
    // Without a key, i has not moved and everything after the indentation and dashes is treated as
    // values.
    yaml_values(e, s, n, i);
}

// Also holds literals such as true, null and undefined, which thereby share the keyword role. The
// search is linear, so the order has no effect.
constexpr const char *kJsKeywords[] = {
    "async",   "await",  "break",  "case",     "catch",    "class",      "const",  "continue", "debugger",
    "default", "delete", "do",     "else",     "export",   "extends",    "false",  "finally",  "for",
    "function", "if",    "import", "in",       "instanceof", "let",      "new",    "null",     "of",
    "return",  "static", "super",  "switch",   "this",     "throw",      "true",   "try",      "typeof",
    "undefined", "var",  "void",   "while",    "with",     "yield"};
/* The words after which a slash starts a regular expression rather than a division. */
constexpr const char *kJsRegexWords[] = {"await", "case",   "delete", "do",   "else", "in",    "instanceof",
                                         "new",   "of",     "return", "throw", "typeof", "void", "yield"};

// N is deduced from the array, so words can be added without keeping a count. Whole words are
// compared: "format" does not match "for".
template <size_t N>
bool word_in(const char *const (&words)[N], std::string_view w) {
    return std::any_of(std::begin(words), std::end(words), [&](const char *k) { return w == k; });
}

bool js_ident_char(char c) { return is_alnum(c) || c == '$' || c == '_'; }

/* End of a regular expression literal opening with the slash at i: through the first slash that
   is neither escaped nor inside a class, then its flag letters. */
int js_regex_end(const char *s, int n, int i) {
    // The class state matters because a slash inside brackets does not close the literal. For
    // /[/]a/gi the slash at 2 is skipped, the one at 5 closes, and the flags bring the result to
    // 8.
    int j = i + 1;
    bool in_class = false;
    while (j < n) {
        const char c = s[j];
        if (c == '\\') {
            j += 2;
            continue;
        }
        if (in_class) {
            if (c == ']') in_class = false;
        } else if (c == '[') {
            in_class = true;
        } else if (c == '/') {
            break;
        }
        j++;
    }
    // Reached when no closing slash is found, and also when an escape stepped past the end; the
    // rest of the line then belongs to the literal.
    if (j >= n) return n;
    j++;
    while (j < n && is_alpha(s[j])) j++;
    return j;
}

// The hard part is telling a division from a regular expression, which is judged from the token
// before the slash. In "b / c" prev is 'b', so the slash is plain text; in "x = /a/g" prev is '=',
// so a literal begins. Each line starts afresh, so a template string or block comment left open
// does not carry over.
void tokenize_js(Emitter &e, const char *s, int n) {
    char prev = '\0'; /* previous significant byte; none at the line's start */
    bool word = false; /* the previous token was a word after which a regular expression may follow */
    int i = 0;
    while (i < n && !e.stopped) {
        const char c = s[i];
        const char next = i + 1 < n ? s[i + 1] : '\0';
        int j = i + 1;
        int role = K_GUI_SYNTAX_ROLE_TEXT;
        bool sets_word = false;
        // Must be tested before the regular expression case: at the line's start prev is NUL, and
        // "//" would be read as a literal there.
        if (c == '/' && next == '/') {
            e.add(i, n - i, K_GUI_SYNTAX_ROLE_PUNCT);
            return;
        }
        if (c == '/' && next == '*') {
            const int close = find(s, n, i + 2, "*/");
            j = close < 0 ? n : close + 2;
            e.add(i, j - i, K_GUI_SYNTAX_ROLE_PUNCT);
            i = j;
            continue; /* a block comment leaves what precedes it as it was */
        }
        // Blanks leave prev and word untouched, so "return /x/" still sees the word before its
        // slash.
        if (c == ' ' || c == '\t') {
            e.add(i, 1, K_GUI_SYNTAX_ROLE_TEXT);
            i++;
            continue;
        }
        // Becomes prev. For strings and regular expressions it stays the opening quote or slash;
        // neither is in the set below, so a slash after such a literal is a division.
        char last = c;
        if (c == '/') {
            // in_set rejects NUL, so the line's start needs its own test. A closing parenthesis or
            // bracket is left out of the set on purpose of the rule: after a value, a slash
            // divides.
            if (prev == '\0' || word || in_set(prev, "(,=:[!&|?;{}<>+-*%~^")) {
                j = js_regex_end(s, n, i);
                role = K_GUI_SYNTAX_ROLE_STRING;
            }
        } else if (c == '"' || c == '\'' || c == '`') {
            j = quoted_end(s, n, i, true);
            role = K_GUI_SYNTAX_ROLE_STRING;
        } else if (is_digit(c)) {
            while (j < n && (is_alnum(s[j]) || s[j] == '.')) j++;
            // Letters are accepted after the first digit, so 0x1F and 10n are one run each. A sign
            // ends the number: 1e-5 becomes keyword, text, keyword.
            role = K_GUI_SYNTAX_ROLE_KEYWORD;
            last = s[j - 1];
        } else if (is_alpha(c) || c == '$' || c == '_') {
            while (j < n && js_ident_char(s[j])) j++;
            const std::string_view w(s + i, static_cast<size_t>(j - i));
            if (word_in(kJsKeywords, w)) role = K_GUI_SYNTAX_ROLE_KEYWORD;
            // Words such as return end in a letter, which as prev would suggest a division; this
            // flag overrules that for the next token only.
            sets_word = word_in(kJsRegexWords, w);
            last = s[j - 1];
        } else if (in_set(c, "()[]{},:;")) {
            role = K_GUI_SYNTAX_ROLE_PUNCT;
        }
        e.add(i, j - i, role);
        prev = last;
        word = sets_word;
        i = j;
    }
}

// The first bytes settle the whole line. "@@" needs two bytes, while one "+" or "-" is enough, so
// lines such as "+++ b/x" and "--- a/x" get the added and removed colours as well.
void tokenize_diff(Emitter &e, const char *s, int n) {
    int role = K_GUI_SYNTAX_ROLE_TEXT;
    if (n >= 2 && s[0] == '@' && s[1] == '@')
        role = K_GUI_SYNTAX_ROLE_HUNK;
    else if (n >= 1 && s[0] == '+')
        role = K_GUI_SYNTAX_ROLE_ADDED;
    else if (n >= 1 && s[0] == '-')
        role = K_GUI_SYNTAX_ROLE_REMOVED;
    e.add(0, n, role);
}

/* ------------------------------------------------------------------------------------------ */
/* Painting                                                                                    */

struct LinePaint {
    // Passed through the tokenizer's user pointer. line is the base that the run offsets are
    // counted from.
    K_GUI_TEXT_RUN *run;
    const K_GUI_THEME *theme;
    const char *line;
};

bool paint_run(int start, int length, int role, void *user_data) {
    auto *p = static_cast<LinePaint *>(user_data);
    _draw_text_chunked(p->run, _syntax_role_color(p->theme, role), p->line + start, length);
    // Once the text run is marked done, the false result stops the Emitter, and the rest of the
    // line is neither split nor drawn.
    return !p->run->done;
}

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* Tokenizer entry and colours                                                                 */

void _syntax_tokenize_line(int mode, const char *line, int length, int line_index, int header_end,
                           K_GUI_SYNTAX_RUN_FN fn, void *user_data) {
    // An empty line makes no callback. Otherwise the runs come in order and without gaps until fn
    // stops them. Painting needs this, because paint_run passes no x position along with a run.
    if (!line || length <= 0 || !fn) return;
    Emitter e{fn, user_data};
    switch (mode) {
        case K_GUI_SYNTAX_HTTP: tokenize_http(e, line, length, line_index, header_end); break;
        case K_GUI_SYNTAX_JSON: tokenize_json(e, line, length); break;
        case K_GUI_SYNTAX_XML: tokenize_xml(e, line, length); break;
        case K_GUI_SYNTAX_YAML: tokenize_yaml(e, line, length); break;
        case K_GUI_SYNTAX_JS: tokenize_js(e, line, length); break;
        case K_GUI_SYNTAX_DIFF: tokenize_diff(e, line, length); break;
        default: e.add(0, length, K_GUI_SYNTAX_ROLE_TEXT); break;
    }
    // The last run is still pending when a tokenizer returns and would be lost without this.
    e.flush();
}

// The general roles borrow colours of the theme and change with it. The three diff roles are fixed
// RGB values under any theme.
ALLEGRO_COLOR _syntax_role_color(const K_GUI_THEME *theme, int role) {
    switch (role) {
        case K_GUI_SYNTAX_ROLE_STRING: return theme->text_active;
        case K_GUI_SYNTAX_ROLE_KEYWORD: return theme->border_active;
        case K_GUI_SYNTAX_ROLE_PUNCT: return theme->border_hover;
        case K_GUI_SYNTAX_ROLE_HUNK: return al_map_rgb(96, 148, 200);
        case K_GUI_SYNTAX_ROLE_ADDED: return al_map_rgb(64, 160, 72);
        case K_GUI_SYNTAX_ROLE_REMOVED: return al_map_rgb(200, 72, 72);
        default: return theme->text_normal;
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Line cache                                                                                  */

bool _syntaxview_lines(K_GUI_SYNTAXVIEW_DATA *yd) {
    // The result tells whether line_starts can be used, not whether there is text. On false,
    // line_count and header_end are still set, and the callers find line starts by walking the
    // text.
    if (!yd) return false;
    if (yd->lines_valid) return yd->line_starts || yd->line_count == 0;
    free(yd->line_starts);
    yd->line_starts = nullptr;
    yd->line_count = 0;
    yd->header_end = INT_MAX;
    // Set before the allocation is tried, so a failed one is not repeated on each call; only a new
    // text clears the flag.
    yd->lines_valid = 1;
    if (!yd->text || yd->length == 0) return true;
    const char *t = yd->text;
    const size_t len = yd->length;
    size_t feeds = 0;
    // The first pass counts the line feeds. "a\nb\n" has 2, which makes 3 lines starting at 0, 2
    // and 4, the last one empty.
    for (const char *p = t; (p = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(t + len - p))));
         p++)
        feeds++;
    yd->line_count = static_cast<int>(std::min<size_t>(feeds + 1, INT_MAX));
    const bool indexed = K_ALLOC(yd->line_starts, size_t, static_cast<size_t>(yd->line_count)) != nullptr;
    /* A line feed that ends the text starts no further line for the header end to look at. */
    size_t s = 0;
    // The second pass runs even without an index, because header_end is needed for colouring. On
    // the last line s may equal len; memchr then searches 0 bytes and the line ends at len.
    for (int k = 0; k < yd->line_count; k++) {
        if (indexed) yd->line_starts[k] = s;
        const char *nl = static_cast<const char *>(memchr(t + s, '\n', len - s));
        const size_t e = nl ? static_cast<size_t>(nl - t) : len;
        // A line holding only a carriage return counts as empty, so header_end is also found in
        // text with CRLF line ends.
        const bool empty = e == s || (e == s + 1 && t[s] == '\r');
        if (yd->header_end == INT_MAX && empty && s < len) {
            yd->header_end = k;
            // Without an index, the header end is all this pass is for.
            if (!indexed) break;
        }
        s = e + 1;
    }
    return indexed;
}

bool _syntaxview_line(K_GUI_SYNTAXVIEW_DATA *yd, int k, size_t *start, int *length) {
    // Start and length are written only on true. Callers can count k up from 0 until this returns
    // false, as the width measurement does.
    if (!yd || !yd->text || k < 0) return false;
    const bool indexed = _syntaxview_lines(yd);
    if (k >= yd->line_count) return false;
    size_t s = 0;
    if (indexed) {
        s = yd->line_starts[k];
    } else {
        // Takes one line feed per step. k is below line_count, so each of these searches finds one
        // and the pointer is not null.
        for (int i = 0; i < k; i++)
            s = static_cast<size_t>(static_cast<const char *>(memchr(yd->text + s, '\n', yd->length - s)) - yd->text) + 1;
    }
    const char *nl = static_cast<const char *>(memchr(yd->text + s, '\n', yd->length - s));
    size_t e = nl ? static_cast<size_t>(nl - yd->text) : yd->length;
    // The length leaves out the line feed and one carriage return before it, so start + length is
    // not the start of the next line. The test e > s keeps the look back inside this line.
    if (e > s && yd->text[e - 1] == '\r') e--;
    *start = s;
    *length = static_cast<int>(e - s);
    return true;
}

int _syntaxview_line_of(K_GUI_SYNTAXVIEW_DATA *yd, size_t offset) {
    if (!yd || !yd->text) return 0;
    offset = std::min(offset, yd->length);
    if (_syntaxview_lines(yd) && yd->line_count > 0) {
        const size_t *ls = yd->line_starts;
        return static_cast<int>(std::upper_bound(ls, ls + yd->line_count, offset) - ls) - 1;
    }
    // Without an index, the number of line feeds before the offset is the same line number.
    return static_cast<int>(std::count(yd->text, yd->text + offset, '\n'));
}

void _syntaxview_content_width(K_GUI_SYNTAXVIEW_DATA *yd, ALLEGRO_FONT *font, const K_GUI_STYLE *style) {
    if (!yd || !style) return;
    // Measuring goes through the whole text, so the result is kept until the text or the font
    // changes.
    if (yd->width_valid && yd->width_font == font) return;
    float widest = 0;
    if (font && yd->text) {
        _syntaxview_lines(yd);
        size_t s = 0;
        int n = 0;
        for (int k = 0; _syntaxview_line(yd, k, &s, &n); k++)
            if (n > 0) widest = std::max(widest, _text_width_chunked(font, yd->text + s, n, 0));
    }
    // Stays 0 without text, font or any width, so padding alone does not call for a scroll bar.
    yd->content_w = widest > 0 ? 2 * style->textarea_padding + widest : 0.0f;
    yd->width_font = font;
    yd->width_valid = 1;
}

int _syntaxview_layout(K_GUI_WIDGET *widget, K_GUI_SYNTAXVIEW_DATA *yd, ALLEGRO_FONT *font, const K_GUI_STYLE *style,
                       float *content_w, float *view_w, int *hbar, int *rows) {
    // Outputs are left unwritten on this path, so callers set them beforehand. Each output pointer
    // may be null.
    if (!widget || !yd || !style) return 1;
    const float pad = style->textarea_padding, lh = line_pitch(font), sb = style->scrollbar_size;
    const float w = widget->w, h = widget->h;
    _syntaxview_lines(yd);
    _syntaxview_content_width(yd, font, style);
    const int lines = yd->line_count;
    const float c = yd->content_w;
    // Counts full rows only, but at least one, so a very low widget still shows a line. Height
    // 100, padding 4 and pitch 16 give 92 / 16, cut to 5.
    int r = std::max(1, static_cast<int>((h - 2 * pad) / lh));
    float vw = r < lines ? w - sb : w;
    int bar = 0;
    // The bars depend on each other: the horizontal one costs height, which can bring in the
    // vertical one, which costs width. With the numbers above, 5 lines and a bar size of 14, r
    // falls from 5 to 4 and vw shrinks too. One pass is enough, since a narrower view cannot make
    // the horizontal bar unnecessary.
    if (c > vw + 1) {
        bar = 1;
        r = std::max(1, static_cast<int>((h - sb - 2 * pad) / lh));
        if (r < lines) vw = w - sb;
    }
    if (content_w) *content_w = c;
    if (view_w) *view_w = vw;
    if (hbar) *hbar = bar;
    if (rows) *rows = r;
    return r;
}

void _draw_syntaxview(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                      const K_GUI_STYLE *style) {
    auto *yd = widget && style ? static_cast<K_GUI_SYNTAXVIEW_DATA *>(widget->data) : nullptr;
    if (!yd) return;
    const K_GUI_THEME *theme = &widget->theme;
    const float x = origin_x + widget->x, y = origin_y + widget->y, w = widget->w, h = widget->h;
    ALLEGRO_FONT *font = widget->font ? widget->font : default_font;
    const float lh = line_pitch(font), pad = style->textarea_padding, sb = style->scrollbar_size;
    float content = 0, vw = 0;
    int hbar = 0, rows = 1;
    // Also fills the line cache, so line_count and header_end must not be read before this call.
    _syntaxview_layout(widget, yd, font, style, &content, &vw, &hbar, &rows);
    const int lines = yd->line_count;
    // The limit is applied at paint time because the setter does not know it and the widget's size
    // may have changed. first_line is treated the same way below.
    yd->scroll_x = std::clamp(yd->scroll_x, 0.0f, std::max(0.0f, content - vw));

    al_draw_filled_rectangle(x, y, x + w, y + h, theme->bg_normal);
    al_draw_rectangle(x, y, x + w, y + h, theme->border_normal, _pixel_floor(theme->border_thickness));

    const float vb = rows < lines ? sb : 0.0f, hb = hbar ? sb : 0.0f;
    yd->first_line = std::clamp(yd->first_line, 0, std::max(0, lines - rows));

    if (yd->text && font) {
        int cx0 = 0, cy0 = 0, cw0 = 0, ch0 = 0;
        // Saved so that the caller's clipping can be put back once the text is drawn.
        al_get_clipping_rectangle(&cx0, &cy0, &cw0, &ch0);
        _clip_to_transformed_rect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w - vb),
                                  static_cast<int>(h - hb));
        const float tx = x + pad - yd->scroll_x;
        const int last = std::min(lines, yd->first_line + rows);

        size_t lo = 0, hi = 0;
        if (selection_range(yd, &lo, &hi)) {
            // A prefix this wide already ends beyond the view's right edge by the padding, so
            // measuring more of a long line would not change what shows.
            const float stop = yd->scroll_x + vw;
            for (int k = yd->first_line; k < last; k++) {
                size_t s = 0;
                int n = 0;
                if (!_syntaxview_line(yd, k, &s, &n)) break;
                if (lo >= s + static_cast<size_t>(n) || hi <= s) continue;
                // Byte offsets within the line. A line at 10 with 5 bytes and a selection of 12 to
                // 30 gives a = 2 and e = 5.
                const int a = static_cast<int>(std::max(lo, s) - s);
                const int e = static_cast<int>(std::min(hi, s + static_cast<size_t>(n)) - s);
                // Drops an empty line inside the selection, which has no width to highlight.
                if (e <= a) continue;
                const float ty = y + pad + static_cast<float>(k - yd->first_line) * lh;
                const float xa = tx + _text_width_chunked(font, yd->text + s, a, stop);
                const float xe = tx + _text_width_chunked(font, yd->text + s, e, stop);
                al_draw_filled_rectangle(xa, ty, xe, ty + lh, theme->selection_color);
            }
        }

        // Holding batches the glyphs. The selection rectangles are drawn before it, since only
        // bitmap and text drawing may happen while held, and so that they lie beneath the text. A
        // hold already taken by the caller is left in place.
        const bool held = al_is_bitmap_drawing_held();
        if (!held) al_hold_bitmap_drawing(true);
        for (int k = yd->first_line; k < last; k++) {
            size_t s = 0;
            int n = 0;
            if (!_syntaxview_line(yd, k, &s, &n)) break;
            K_GUI_TEXT_RUN run{font, tx, y + pad + static_cast<float>(k - yd->first_line) * lh, x, x + vw, 0};
            LinePaint paint{&run, theme, yd->text + s};
            _syntax_tokenize_line(yd->mode, yd->text + s, n, k, yd->header_end, paint_run, &paint);
        }
        // Releasing draws the batched glyphs, so it has to happen before the clipping is put back.
        if (!held) al_hold_bitmap_drawing(false);
        al_set_clipping_rectangle(cx0, cy0, cw0, ch0);
    }
    // Without a bar the rectangle's width is set to 0, so that no area from an earlier frame
    // remains.
    if (rows < lines)
        _draw_rows_vscrollbar(x, y, w, h - hb, lines, rows, yd->first_line, &widget->vscroll_rect, style, theme);
    else
        widget->vscroll_rect.w = 0;
    if (hbar)
        _draw_list_hscrollbar(x, y + h - hb, vw, content, yd->scroll_x, &widget->hscroll_rect, style, theme);
    else
        widget->hscroll_rect.w = 0;
}

/* ------------------------------------------------------------------------------------------ */
/* Pointer                                                                                     */

int _syntaxview_offset_at(K_GUI_SYNTAXVIEW_DATA *yd, ALLEGRO_FONT *font, float px, float py, float x, float y,
                          float pad) {
    // Turns a point into a byte offset: first the row, then the nearest character boundary in that
    // line. Points above the text use the first visible row, and points below the last line give
    // the text's length.
    if (!yd || !yd->text) return 0;
    const int row = std::max(0, static_cast<int>((py - y - pad) / line_pitch(font)));
    const long line = static_cast<long>(row) + yd->first_line;
    size_t s = 0;
    int n = 0;
    if (line > INT_MAX || !_syntaxview_line(yd, static_cast<int>(line), &s, &n))
        return static_cast<int>(yd->length);
    const float a = px - (pad + x) + yd->scroll_x;
    // Left of the text the answer is the line's start. Written as a negation, the test also
    // catches a NaN.
    if (!(a > 0) || n == 0) return static_cast<int>(s);
    if (!font) return static_cast<int>(s + static_cast<size_t>(n)); /* no prefix has a width */
    const char *t = yd->text + s;
    /* Whole chunks first, while enough of the line is left after them. */
    int q = 0;
    float base = 0;
    // Skips chunks that lie wholly left of the point, so that the slow search below measures short
    // prefixes even deep in a long line. q is the byte reached and base its width.
    while (n - q > K_GUI_TEXT_CHUNK_MAX) {
        const int c = _text_chunk_length(t + q, n - q);
        if (n - q - c < K_GUI_TEXT_CHUNK_MAX) break;
        const float cw = _text_width_chunked(font, t + q, c, 0);
        if (base + cw >= a) break;
        base += cw;
        q += c;
    }
    /* Then character by character, taking the nearer boundary. */
    float prev_w = base;
    size_t prev = static_cast<size_t>(q);
    for (size_t e = utf8_step(t, prev, static_cast<size_t>(n)); prev < static_cast<size_t>(n);
         prev = e, e = utf8_step(t, e, static_cast<size_t>(n))) {
        // Measures the whole prefix from q each time instead of adding up single characters, so
        // spacing between characters is included.
        const float we = base + _text_width_chunked(font, t + q, static_cast<int>(e) - q, 0);
        // With boundaries at 20 and 30, a = 24 picks the left one (6 > 4); a = 25 is a tie and
        // picks the right one.
        if (we >= a) return static_cast<int>(s + (we - a > a - prev_w ? prev : e));
        prev_w = we;
    }
    return static_cast<int>(s + static_cast<size_t>(n));
}

void _syntaxview_drop_selection(K_GUI_CTX *ctx) {
    // selecting_syntaxview holds the id of the widget that owns the selection, or a negative value
    // for none. The id is reset at the end even if it no longer leads to a syntaxview.
    if (!ctx || ctx->selecting_syntaxview < 0) return;
    if (auto *yd = _widget_kind_data<K_GUI_SYNTAXVIEW_DATA>(ctx, ctx->selecting_syntaxview, K_GUI_KIND_SYNTAXVIEW)) {
        yd->sel_anchor = yd->sel_end = -1;
        yd->selecting = 0;
        ctx->dirty = 1;
    }
    ctx->selecting_syntaxview = -1;
}

/* ------------------------------------------------------------------------------------------ */
/* Accessors                                                                                   */

void k_gui_syntaxview_set_text(K_GUI_CTX *ctx, int id, const char *text) {
    K_GUI_SYNTAXVIEW_DATA *yd = syntaxview(ctx, id);
    if (!yd) return;
    // The old buffer goes before text is read, so text must not point into it, as the result of
    // k_gui_syntaxview_get_text does.
    free(yd->text);
    yd->text = nullptr;
    free(yd->line_starts);
    yd->line_starts = nullptr;
    yd->length = 0;
    yd->first_line = 0;
    yd->scroll_x = 0;
    yd->hdrag = 0;
    yd->sel_anchor = yd->sel_end = -1;
    yd->selecting = 0;
    // Both caches describe the old text; clearing the two valid flags makes the next layout
    // rebuild them.
    yd->lines_valid = 0;
    yd->line_count = 0;
    yd->header_end = INT_MAX;
    yd->width_valid = 0;
    yd->content_w = 0;
    if (ctx->selecting_syntaxview == id) ctx->selecting_syntaxview = -1;
    ctx->dirty = 1;
    // Null and empty input both leave yd->text null, which the other functions take as no text.
    if (!text || !text[0]) return;
    /* Offsets are ints: a text is cut below INT_MAX bytes, on a character boundary. */
    const size_t length = k_gui_utf8_cut(text, static_cast<size_t>(INT_MAX) - 1);
    // On failure the widget is left empty but consistent, since length is still 0 and is set only
    // after the copy.
    if (!K_ALLOC(yd->text, char, length + 1)) return;
    memcpy(yd->text, text, length);
    yd->text[length] = '\0';
    yd->length = length;
}

void k_gui_syntaxview_set_mode(K_GUI_CTX *ctx, int id, int mode) {
    K_GUI_SYNTAXVIEW_DATA *yd = syntaxview(ctx, id);
    if (!yd) return;
    // The line and width caches do not depend on the mode and stay valid. An unknown mode paints
    // plain text.
    yd->mode = mode;
    ctx->dirty = 1;
}

int k_gui_syntaxview_get_line_count(K_GUI_CTX *ctx, int id) {
    K_GUI_SYNTAXVIEW_DATA *yd = syntaxview(ctx, id);
    if (!yd || !yd->text) return 0;
    // Builds the cache if needed, so the count is right before the first paint. A final line feed
    // adds an empty line: "a\n" counts as 2.
    _syntaxview_lines(yd);
    return yd->line_count;
}

// The widget keeps ownership; the pointer holds until the next text is set. It is null when there
// is no text.
const char *k_gui_syntaxview_get_text(K_GUI_CTX *ctx, int id) {
    const K_GUI_SYNTAXVIEW_DATA *yd = syntaxview(ctx, id);
    return yd ? yd->text : nullptr;
}

char *k_gui_syntaxview_get_selected_text(K_GUI_CTX *ctx, int id) {
    const K_GUI_SYNTAXVIEW_DATA *yd = syntaxview(ctx, id);
    size_t lo = 0, hi = 0;
    if (!yd || !yd->text || !selection_range(yd, &lo, &hi)) return nullptr;
    // The caller owns this copy and has to free it. It holds the raw bytes, carriage returns
    // included.
    char *out = nullptr;
    if (!K_ALLOC(out, char, hi - lo + 1)) return nullptr;
    memcpy(out, yd->text + lo, hi - lo);
    out[hi - lo] = '\0';
    return out;
}

void k_gui_syntaxview_set_selection(K_GUI_CTX *ctx, int id, int start, int end) {
    K_GUI_SYNTAXVIEW_DATA *yd = syntaxview(ctx, id);
    if (!yd) return;
    const int length = static_cast<int>(yd->length);
    yd->sel_anchor = std::clamp(start, 0, length);
    yd->sel_end = std::clamp(end, 0, length);
    // Registers the widget so that _syntaxview_drop_selection can find it. An empty selection does
    // not claim the slot.
    if (yd->sel_anchor != yd->sel_end) ctx->selecting_syntaxview = id;
    ctx->dirty = 1;
}

void k_gui_syntaxview_select_all(K_GUI_CTX *ctx, int id) {
    const K_GUI_SYNTAXVIEW_DATA *yd = syntaxview(ctx, id);
    if (yd) k_gui_syntaxview_set_selection(ctx, id, 0, static_cast<int>(yd->length));
}

void k_gui_syntaxview_scroll_to_offset(K_GUI_CTX *ctx, int id, int offset) {
    K_GUI_WIDGET *wgt = syntaxview_widget(ctx, id);
    if (!wgt) return;
    auto *yd = static_cast<K_GUI_SYNTAXVIEW_DATA *>(wgt->data);
    if (!yd->text) return;
    ALLEGRO_FONT *font = font_of(ctx, wgt);
    if (!font) return;
    const size_t at = static_cast<size_t>(std::clamp(offset, 0, static_cast<int>(yd->length)));
    const int k = _syntaxview_line_of(yd, at);
    size_t s = 0;
    int n = 0;
    _syntaxview_line(yd, k, &s, &n);
    float content = 0, vw = 0;
    int hbar = 0, rows = 1;
    _syntaxview_layout(wgt, yd, font, &ctx->style, &content, &vw, &hbar, &rows);
    yd->first_line = std::max(0, std::min(k - rows / 2, std::max(0, yd->line_count - rows)));
    if (hbar) {
        const float p = _text_width_chunked(font, yd->text + s, static_cast<int>(at - s), 0);
        const float c = std::max(1.0f, vw - 2 * ctx->style.textarea_padding);
        // An offset already in view does not move the text sideways. Otherwise it lands a third of
        // the way in: p = 900 and c = 300 give a scroll of 800.
        if (p < yd->scroll_x || p > yd->scroll_x + c) yd->scroll_x = p - c / 3;
    }
    yd->scroll_x = std::clamp(yd->scroll_x, 0.0f, std::max(0.0f, content - vw));
    ctx->dirty = 1;
}

float k_gui_syntaxview_get_content_width(K_GUI_CTX *ctx, int id) {
    K_GUI_WIDGET *wgt = syntaxview_widget(ctx, id);
    if (!wgt) return 0.0f;
    auto *yd = static_cast<K_GUI_SYNTAXVIEW_DATA *>(wgt->data);
    // Measures on demand, so the answer does not depend on an earlier paint.
    _syntaxview_content_width(yd, font_of(ctx, wgt), &ctx->style);
    return yd->content_w;
}

float k_gui_syntaxview_get_scroll_x(K_GUI_CTX *ctx, int id) {
    const K_GUI_SYNTAXVIEW_DATA *yd = syntaxview(ctx, id);
    return yd ? yd->scroll_x : 0.0f;
}

void k_gui_syntaxview_set_scroll_x(K_GUI_CTX *ctx, int id, float x) {
    K_GUI_SYNTAXVIEW_DATA *yd = syntaxview(ctx, id);
    if (!yd) return;
    // Negative values and NaN become 0. The upper limit is applied at the next paint, and until
    // then k_gui_syntaxview_get_scroll_x returns the value as set here.
    yd->scroll_x = x >= 0 ? x : 0.0f;
    ctx->dirty = 1;
}
