/* Pretty printers: see k_pretty.h. */
#include "k_pretty.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "k_str_utils.h"

namespace {

/* White space as the C locale has it, whatever locale the program set. */
inline bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// ASCII only, so the bytes of a UTF-8 sequence (0x80 and up) count neither as letters nor as
// digits; the scanners copy them through their default branches.
inline bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline unsigned char ascii_lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

/* The output starts with room for about twice the input, so that typical texts need no
   regrowth; write_and_fit_ex takes over when that is not enough. */
void out_init(K_PRETTY_OUT *out, size_t input_len) {
    // Zeroing leaves buf NULL, size 0 and failed clear, which is also the state an input too large
    // to double, or a refused malloc, starts from.
    memset(out, 0, sizeof *out);
    out->at_line_start = 1;
    // The comparison is made before doubling so that the sum cannot wrap around. An input of 1000
    // bytes asks for 2 * 1000 + 256 = 2256.
    const size_t want = input_len < (SIZE_MAX - K_PRETTY_OUT_SLACK) / 2 ? 2 * input_len + K_PRETTY_OUT_SLACK : 0;
    if (want) {
        out->buf = static_cast<char *>(malloc(want));
        // A refused malloc is not yet a failure: size stays 0 and the first out_write settles
        // whether memory can be had.
        if (out->buf) {
            out->buf[0] = '\0';
            out->size = want;
        }
    }
}

void out_write(K_PRETTY_OUT *out, const char *text, size_t len) {
    // A failure sticks: later writes are dropped, so callers need not test each append. The
    // printers test failed in their loops merely to stop early, and _out_finish turns it into
    // NULL.
    if (out->failed || len == 0) return;
    if (!write_and_fit_ex(&out->buf, &out->size, &out->written, text, len, K_PRETTY_OUT_SLACK)) out->failed = 1;
}

void out_indent(K_PRETTY_OUT *out, int depth) {
    // Holds the deepest indentation, 64 levels of 2 blanks, plus the terminator: 129 bytes. The
    // literal is not derived from the macros, so raising either of them means lengthening it too.
    static const char blanks[K_PRETTY_MAX_INDENT_LEVELS * K_PRETTY_INDENT + 1] =
        "                                                                "
        "                                                                ";
    if (depth <= 0) return;
    // Limits the local copy alone. out->depth goes on counting, so the closers of very deep
    // nesting still come back to the right level.
    if (depth > K_PRETTY_MAX_INDENT_LEVELS) depth = K_PRETTY_MAX_INDENT_LEVELS;
    out_write(out, blanks, static_cast<size_t>(depth) * K_PRETTY_INDENT);
}

/* Indents when at line start. */
void out_start(K_PRETTY_OUT *out) {
    if (out->at_line_start) {
        out_indent(out, out->depth);
        out->at_line_start = 0;
    }
}

// A blank still owed is forgotten here, because the next token begins with its indentation
// instead.
void out_newline(K_PRETTY_OUT *out) {
    out_write(out, "\n", 1);
    out->at_line_start = 1;
    out->pending_space = 0;
}

// Ends a printer's run. Nothing written gives NULL, which is how a blank text ends up as NULL. On
// success the buffer itself goes into the K_STR; in the other cases it is freed here, so out must
// not be used afterwards.
K_STR *_out_finish(K_PRETTY_OUT *out) {
    if (out->failed || out->written == 0) {
        free(out->buf);
        return NULL;
    }
    K_STR *str = char_to_kstr_nocopy(out->buf);
    if (!str) free(out->buf);
    return str;
}

/* Position of needle in text from i on (case-insensitively when asked), or the end. */
size_t find_from(const char *text, size_t len, size_t i, const char *needle, bool nocase) {
    // The bound i + nlen <= len keeps the comparison inside the text. A needle that is not empty
    // is found below len, so callers can take len as not found.
    const size_t nlen = strlen(needle);
    for (; i + nlen <= len; i++) {
        size_t k = 0;
        while (k < nlen && (nocase ? ascii_lower(static_cast<unsigned char>(text[i + k])) ==
                                         ascii_lower(static_cast<unsigned char>(needle[k]))
                                   : text[i + k] == needle[k]))
            k++;
        if (k == nlen) return i;
    }
    return len;
}

/* The first '>' from i on outside single or double quotes, or len (also for an open quote). */
size_t find_tag_end(const char *text, size_t len, size_t i) {
    // For an a tag with title="x>y" the '>' between the quotes is passed over and the one after
    // the closing quote is returned.
    char quote = 0;
    for (; i < len; i++) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return len;
}

// An exact comparison is enough because k_pretty_xml lower-cases the tag name before asking.
bool in_list(const char *name, const char *const *list, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (strcmp(name, list[i]) == 0) return true;
    return false;
}

// These have no closing tag, so the depth must not rise after them; nothing would bring it down
// again.
const char *const void_elements[] = {"area", "base", "br",   "col",   "embed",  "hr",    "img",
                                     "input", "link", "meta", "param", "source", "track", "wbr"};
// Their content is copied as one text up to the closing tag. Scanned as markup, a comparison such
// as a<b in a script would be taken for a tag.
const char *const raw_text_elements[] = {"script", "style"};
// Words after which a '/' begins a regular expression and not a division, as in return /x/.
const char *const js_keywords[] = {"await", "case", "delete", "do",     "else",  "in",   "instanceof",
                                   "new",   "of",   "return", "throw",  "typeof", "void", "yield"};

}  // namespace

// Neither reads nor sets at_line_start: the XML printer writes whole lines and passes the depth
// itself. Line breaks inside text are copied as they are, without fresh indentation.
void k_pretty_out_line(K_PRETTY_OUT *out, int depth, const char *text, size_t len) {
    out_indent(out, depth);
    out_write(out, text, len);
    out_write(out, "\n", 1);
}

void k_pretty_out_trimmed(K_PRETTY_OUT *out, int depth, const char *text, size_t len) {
    while (len > 0 && is_space(static_cast<unsigned char>(*text))) {
        text++;
        len--;
    }
    while (len > 0 && is_space(static_cast<unsigned char>(text[len - 1]))) len--;
    // The blank text between two tags ends here with len 0, so it leaves no empty line in the
    // output.
    if (len > 0) k_pretty_out_line(out, depth, text, len);
}

// Writes the indentation or the owed blank, not both, and settles the debt either way. Several
// white-space characters between two tokens therefore shrink to one blank.
void k_pretty_out_token(K_PRETTY_OUT *out, const char *text, size_t len) {
    if (out->at_line_start) {
        out_indent(out, out->depth);
        out->at_line_start = 0;
    } else if (out->pending_space) {
        out_write(out, " ", 1);
    }
    out->pending_space = 0;
    out_write(out, text, len);
}

/* ---- JSON ---- */

K_STR *k_pretty_json(const char *text) {
    __k_assert(text, return NULL);
    const char *p = text;
    while (is_space(static_cast<unsigned char>(*p))) p++;
    // A lone number or string is valid JSON but has no structure to lay out, so it is refused
    // before parsing.
    if (*p != '{' && *p != '[') return NULL;
    /* The whole text must be the one value: trailing input would otherwise be dropped unseen. */
    cJSON *json = cJSON_ParseWithOpts(p, NULL, 1);
    if (!json) return NULL;
    char *printed = cJSON_Print(json);
    // The printed text is a separate allocation, so the tree can go before the result is even
    // tested.
    cJSON_Delete(json);
    if (!printed) return NULL;
    K_STR *str = char_to_kstr_nocopy(printed);
    if (!str) cJSON_free(printed);
    return str;
}

// White space outside strings is dropped and the layout rebuilt from the punctuation: an opener or
// a comma ends its line, a closer starts one. {"a":[1,2]} becomes six lines, with 1 and 2 at depth
// 2. Each branch moves i forward by at least one, so the loop ends on malformed input as well.
K_STR *k_pretty_json_lenient(const char *text) {
    __k_assert(text, return NULL);
    const size_t len = strlen(text);
    if (len == 0) return NULL;
    K_PRETTY_OUT out;
    out_init(&out, len);
    size_t i = 0;
    while (i < len && !out.failed) {
        const char c = text[i];
        if (is_space(static_cast<unsigned char>(c))) {
            i++;
        } else if (c == '"') {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string. The j + 1 < len test keeps j from passing len when the text ends in a
            // backslash; an unclosed string runs to the end of the text.
            size_t j = i + 1;
            while (j < len && text[j] != '"') j += (text[j] == '\\' && j + 1 < len) ? 2 : 1;
            if (j < len) j++; /* the closing quote */
            out_start(&out);
            out_write(&out, text + i, j - i);
            i = j;
        } else if (c == ':') {
            out_start(&out);
            out_write(&out, ": ", 2);
            i++;
        } else if (c == ',') {
            // A comma normally follows its value on the same line. It is at line start only when
            // no value came before it, as in [,1], and then gets the indentation itself.
            if (out.at_line_start && out.depth > 0) out_start(&out);
            out_write(&out, ",", 1);
            out_newline(&out);
            i++;
        } else if (c == '{' || c == '[') {
            // Looks past white space for the matching closer, so that an empty container, even one
            // written { }, stays on one line as {} and the depth is left alone.
            const char closer = c == '{' ? '}' : ']';
            out_start(&out);
            out_write(&out, &c, 1);
            size_t j = i + 1;
            while (j < len && is_space(static_cast<unsigned char>(text[j]))) j++;
            if (j < len && text[j] == closer) {
                out_write(&out, &closer, 1);
                i = j + 1;
            } else {
                out_newline(&out);
                out.depth++;
                i++;
            }
        } else if (c == '}' || c == ']') {
            // After a trailing comma, as in [1,], the line is already fresh and a second break
            // would leave an empty one. The depth drops before the indentation so that the closer
            // lines up with its opener's line; a stray closer stays at depth 0.
            if (!out.at_line_start) out_newline(&out);
            if (out.depth > 0) out.depth--;
            out_indent(&out, out.depth);
            out_write(&out, &c, 1);
            out.at_line_start = 0;
            i++;
        } else {
            // Numbers, true, null and unquoted junk alike: everything up to white space or
            // punctuation. Starting at i + 1 makes the token at least one character long.
            size_t j = i + 1;
            while (j < len && !is_space(static_cast<unsigned char>(text[j])) && !strchr("\"{}[],:", text[j])) j++;
            out_start(&out);
            out_write(&out, text + i, j - i);
            i = j;
        }
    }
    if (!out.at_line_start) out_newline(&out);
    return _out_finish(&out);
}

/* ---- XML and HTML ---- */

K_STR *k_pretty_xml(const char *text) {
    __k_assert(text, return NULL);
    const size_t len = strlen(text);
    size_t i = 0;
    while (i < len && is_space(static_cast<unsigned char>(text[i]))) i++;
    if (i >= len || text[i] != '<') return NULL;
    K_PRETTY_OUT out;
    out_init(&out, len);
    while (i < len && !out.failed) {
        if (text[i] != '<') {
            size_t j = i;
            while (j < len && text[j] != '<') j++;
            k_pretty_out_trimmed(&out, out.depth, text + i, j - i);
            i = j;
            continue;
        }
        const char *at = text + i;
        const size_t rest = len - i;
        // Tested before the general '!' case, since a comment may hold '>' or an odd quote, which
        // find_tag_end would misjudge. The search starts behind the four opening characters so
        // their dashes cannot serve as the end.
        if (rest >= 4 && memcmp(at, "<!--", 4) == 0) {
            size_t j = find_from(text, len, i + 4, "-->", false);
            j = j < len ? j + 3 : len;
            k_pretty_out_line(&out, out.depth, at, j - i);
            i = j;
            continue;
        }
        // With a length of 9 only position 0 can match, which makes this a prefix test that
        // ignores case.
        if (rest >= 9 && find_from(at, 9, 0, "<![CDATA[", true) == 0) {
            size_t j = find_from(text, len, i + 9, "]]>", false);
            j = j < len ? j + 3 : len;
            k_pretty_out_line(&out, out.depth, at, j - i);
            i = j;
            continue;
        }
        // Declarations and processing instructions take a line of their own at the current depth
        // and open no level.
        if (rest >= 2 && (at[1] == '!' || at[1] == '?')) {
            size_t j = find_tag_end(text, len, i + 1);
            j = j < len ? j + 1 : len;
            k_pretty_out_line(&out, out.depth, at, j - i);
            i = j;
            continue;
        }

        const size_t gt = find_tag_end(text, len, i + 1);
        const bool terminated = gt < len;
        // A tag without its '>' is taken to the end of the text, copied as it stands, and ends the
        // loop.
        const size_t end = terminated ? gt + 1 : len;
        const size_t tag_len = end - i;
        const bool closing = tag_len >= 2 && at[1] == '/';
        const bool self_closing = terminated && tag_len >= 3 && text[gt - 1] == '/';
        char name[K_PRETTY_TAG_NAME_MAX + 1];
        size_t nlen = 0;
        // Reads the name in lower case up to the first character that cannot belong to it. A
        // longer name is cut at 31 characters, which affects only the list lookups, since the tag
        // itself is copied from the input.
        for (size_t k = i + (closing ? 2 : 1); k < end && nlen < K_PRETTY_TAG_NAME_MAX; k++) {
            const unsigned char c = static_cast<unsigned char>(text[k]);
            if (!is_alpha(c) && !is_digit(c) && c != '-' && c != ':' && c != '_') break;
            name[nlen++] = static_cast<char>(ascii_lower(c));
        }
        name[nlen] = '\0';
        // Before the line is written, so that a closing tag stands under its opening one. Names
        // are not matched: each closing tag takes one level off, down to 0.
        if (closing && out.depth > 0) out.depth--;
        k_pretty_out_line(&out, out.depth, at, tag_len);
        i = end;
        if (!terminated || closing || self_closing) continue;
        if (in_list(name, void_elements, sizeof void_elements / sizeof *void_elements)) continue;
        out.depth++;
        if (in_list(name, raw_text_elements, sizeof raw_text_elements / sizeof *raw_text_elements)) {
            // Fits the longest case: two characters of "</", 31 of the name and the terminator
            // make 34.
            char closer[35];
            snprintf(closer, sizeof closer, "</%s", name);
            // i is already behind the opening tag. The closing tag is left for the next round,
            // which lowers the depth again; when there is none, j is len and the rest is copied as
            // content.
            const size_t j = find_from(text, len, i, closer, true);
            k_pretty_out_trimmed(&out, out.depth, text + i, j - i);
            i = j;
        }
    }
    return _out_finish(&out);
}

/* ---- JavaScript ---- */

K_STR *k_pretty_js(const char *text) {
    __k_assert(text, return NULL);
    const size_t len = strlen(text);
    if (len == 0) return NULL;
    K_PRETTY_OUT out;
    out_init(&out, len);
    // Open '(' and '['. While it is above 0, braces and semicolons cause no line breaks, so for
    // (i=0;i<3;i++) stays on one line, and so does a function body passed as an argument.
    int paren_depth = 0;
    char prev = 0;            /* last character of the last significant token; 0 for none */
    bool after_keyword = false;

    // Emits a token that counts for the regular-expression test. last is passed separately because
    // it need not be the token's final character: /x/g is recorded as '/'.
    const auto token = [&](size_t from, size_t to, char last) {
        k_pretty_out_token(&out, text + from, to - from);
        prev = last;
        after_keyword = false;
    };

    size_t i = 0;
    while (i < len && !out.failed) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (is_space(c)) {
            if (!out.at_line_start) out.pending_space = 1;
            i++;
        } else if (c == '"' || c == '\'') {
            // A string also ends before a line break, so a missing quote spoils one line and not
            // the rest of the script. An escaped line break is stepped over with its backslash.
            size_t j = i + 1;
            while (j < len && text[j] != static_cast<char>(c) && text[j] != '\n') j += (text[j] == '\\' && j + 1 < len) ? 2 : 1;
            if (j < len && text[j] == static_cast<char>(c)) j++;
            token(i, j, text[j - 1]);
            i = j;
        } else if (c == '`') {
            // Template literals are copied unchanged, line breaks included. Braces are counted
            // only inside a substitution: in ${ {b:1}.b } the count goes 1, 2, 1, 0, and a
            // backquote met while it is above 0 does not end the literal.
            size_t j = i + 1;
            int braces = 0; /* open braces of ${ ... } substitutions */
            while (j < len) {
                if (text[j] == '\\') {
                    j += j + 1 < len ? 2 : 1;
                } else if (braces == 0 && text[j] == '`') {
                    break;
                } else if (text[j] == '$' && j + 1 < len && text[j + 1] == '{') {
                    braces++;
                    j += 2;
                } else {
                    if (braces > 0 && text[j] == '{') braces++;
                    if (braces > 0 && text[j] == '}') braces--;
                    j++;
                }
            }
            if (j < len) j++;
            token(i, j, text[j - 1]);
            i = j;
        } else if (is_alpha(c) || c == '_' || c == '$') {
            size_t j = i + 1;
            while (j < len && (is_alpha(static_cast<unsigned char>(text[j])) || is_digit(static_cast<unsigned char>(text[j])) ||
                               text[j] == '_' || text[j] == '$'))
                j++;
            k_pretty_out_token(&out, text + i, j - i);
            prev = text[j - 1];
            after_keyword = false;
            // The length is compared as well, so returned is not taken for return. The flag is set
            // after the token was written because it describes what comes next.
            for (const char *kw : js_keywords)
                if (strlen(kw) == j - i && memcmp(kw, text + i, j - i) == 0) after_keyword = true;
            i = j;
        } else if (c == '/' && i + 1 < len && text[i + 1] == '/') {
            size_t j = i + 2;
            while (j < len && text[j] != '\n') j++;
            /* Comments do not count as the previous token for the regular-expression test. */
            k_pretty_out_token(&out, text + i, j - i);
            // Required even inside parentheses: without the break, the code that follows would
            // become part of the comment.
            out_newline(&out);
            i = j;
        } else if (c == '/' && i + 1 < len && text[i + 1] == '*') {
            size_t j = find_from(text, len, i + 2, "*/", false);
            j = j < len ? j + 2 : len;
            k_pretty_out_token(&out, text + i, j - i);
            out.pending_space = 1;
            i = j;
        } else if (c == '/') {
            // Tells a regular expression from a division by what stands before: in x = /b/ it is
            // '=', in a / b it is a letter. ')' and ']' are not in the list, so a slash after them
            // divides.
            if (after_keyword || prev == 0 || strchr("(,=:[!&|?;{}<>+-*%~^", prev)) {
                size_t j = i + 1;
                // Inside [...] a slash is an ordinary character, so /[/]/ is one expression.
                bool in_class = false;
                while (j < len && text[j] != '\n') {
                    if (text[j] == '\\') {
                        // A backslash before a line break advances by one only, so the loop still
                        // stops at the end of the line.
                        j += (j + 1 < len && text[j + 1] != '\n') ? 2 : 1;
                        continue;
                    }
                    if (in_class) {
                        if (text[j] == ']') in_class = false;
                    } else if (text[j] == '[') {
                        in_class = true;
                    } else if (text[j] == '/') {
                        break;
                    }
                    j++;
                }
                if (j < len && text[j] == '/') {
                    j++;
                    while (j < len && is_alpha(static_cast<unsigned char>(text[j]))) j++;
                }
                token(i, j, '/');
                i = j;
            } else {
                token(i, i + 1, '/');
                i++;
            }
        } else if (c == '{' && paren_depth == 0) {
            // Objects and blocks are not told apart: outside parentheses each '{' ends its line
            // and opens a level.
            token(i, i + 1, '{');
            out_newline(&out);
            out.depth++;
            i++;
        } else if (c == '}' && paren_depth == 0) {
            if (!out.at_line_start) out_newline(&out);
            if (out.depth > 0) out.depth--;
            token(i, i + 1, '}');
            i++;
            while (i < len && text[i] != '\n' && is_space(static_cast<unsigned char>(text[i]))) i++;
            // Keeps "};" and "}," together. Only blanks on the same line are skipped; after a line
            // break the ';' gets a line of its own.
            if (i < len && (text[i] == ';' || text[i] == ',')) {
                out_write(&out, text + i, 1);
                prev = text[i];
                i++;
            }
            out_newline(&out);
        } else if (c == ';' && paren_depth == 0) {
            token(i, i + 1, ';');
            out_newline(&out);
            i++;
        } else {
            if (c == '(' || c == '[') paren_depth++;
            // Stops at 0, because a count below it after a stray ')' would switch off the line
            // breaks, which ask for exactly 0.
            if ((c == ')' || c == ']') && paren_depth > 0) paren_depth--;
            // Digits and operators come through one character at a time. No blank is owed between
            // neighbours, so 12 or === comes out joined.
            token(i, i + 1, static_cast<char>(c));
            i++;
        }
    }
    return _out_finish(&out);
}
