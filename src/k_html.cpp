/* HTML tokenizer, forms, links, text, scanners and escaping: see k_html.h. */
#include "k_html.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Folds the 26 ASCII letters only, so the result does not depend on the locale and bytes from 0x80
// up pass unchanged.
inline unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }
inline bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_alnum(unsigned char c) { return is_alpha(c) || is_digit(c); }
// isspace needs a value in the unsigned char range, which the parameter type guarantees; a plain
// negative char would be outside what it accepts.
inline bool is_space(unsigned char c) { return isspace(c) != 0; }
// The scanners read input through this cast so that bytes from 0x80 up compare as 128 to 255 and
// can index the 256-entry tables.
inline unsigned char at(const char *d, size_t i) { return static_cast<unsigned char>(d[i]); }

/* True when data[i ..] starts with the lower-case word, letters compared without case. */
bool starts_nocase(const char *data, size_t len, size_t i, const char *word) {
    // The word itself is not folded, so it must be given in lower case; an upper-case letter in it
    // would never match.
    const size_t n = strlen(word);
    // Testing i > len first keeps the unsigned subtraction len - i from wrapping round to a huge
    // value.
    if (i > len || len - i < n) return false;
    for (size_t k = 0; k < n; k++)
        if (lower(at(data, i + k)) != static_cast<unsigned char>(word[k])) return false;
    return true;
}

/* Offset of the first occurrence of the lower-case needle at or after from (letters without
   case), or len. */
size_t find_nocase(const char *data, size_t len, size_t from, const char *needle) {
    const size_t n = strlen(needle);
    // An empty needle counts as not found, and a needle longer than the data is turned away before
    // the loop.
    if (n == 0 || len < n) return len;
    // The first byte is compared on its own so that the full word comparison runs just at likely
    // positions.
    const unsigned char first = static_cast<unsigned char>(needle[0]);
    for (size_t i = from; i + n <= len; i++) {
        if (lower(at(data, i)) == first && starts_nocase(data, len, i, needle)) return i;
    }
    // len doubles as the not-found value, so callers test the result against len and can also use
    // it directly as a position that ends their loops.
    return len;
}

/* Offset of needle at or after from, or len. */
size_t find_bytes(const char *data, size_t len, size_t from, const char *needle) {
    const size_t n = strlen(needle);
    // Callers pass offsets such as i + 4 that may lie past the end; without this test len - from
    // would wrap and memmem would read outside the data.
    if (from >= len) return len;
    const void *hit = memmem(data + from, len - from, needle, n);
    return hit ? static_cast<size_t>(static_cast<const char *>(hit) - data) : len;
}

// Result lists carry no limit on their length; the extractors return an empty list, not NULL, when
// they find nothing.
LIST *new_result() { return new_generic_list(K_LIST_NO_LIMIT); }

/* Appends a K_STR copy of the bytes; a failed copy is dropped. */
void push_copy(LIST *list, const char *s, size_t n) {
    K_STR *str = NULL;
    if (!char_to_kstr_ex(s, n, &str)) return;
    // The list owns the string once the push succeeds and releases it through free_kstr_ptr; after
    // a failed push it still belongs to this function and is freed here.
    if (!list_push(list, str, free_kstr_ptr)) free_kstr_ptr(str);
}

}  // namespace

/* ------------------------------------------------------------------ small helpers */

char *_k_html_strndup(const char *s, size_t n) {
    // No terminator is written after the copy, so the string ends correctly because K_ALLOC is
    // counted on to hand back zeroed memory. With n equal to 0 the result is a new empty string,
    // not NULL.
    char *d = NULL;
    K_ALLOC(d, char, n + 1);
    if (!d) return NULL;
    if (n) memcpy(d, s, n);
    return d;
}

// Used for tag names, attribute names, field types and enctypes, which lets later code compare
// them with plain strcmp against lower-case words.
char *_k_html_strndup_lower(const char *s, size_t n) {
    char *d = _k_html_strndup(s, n);
    if (d)
        for (size_t i = 0; i < n; i++) d[i] = static_cast<char>(lower(static_cast<unsigned char>(d[i])));
    return d;
}

// Needs a non-NULL string. It changes ASCII letters alone, so a method "post" becomes "POST"
// whatever the locale, and like the other copies it relies on zeroed memory for its terminator.
char *_k_html_strdup_upper(const char *s) {
    const size_t n = strlen(s);
    char *out = NULL;
    K_ALLOC(out, char, n + 1);
    __k_assert(out, return NULL);
    for (size_t i = 0; i < n; i++) out[i] = s[i] >= 'a' && s[i] <= 'z' ? static_cast<char>(s[i] - 32) : s[i];
    return out;
}

// Takes a void pointer because list_push stores it as the element's destructor. It also accepts an
// attribute whose name or value failed to allocate, since free does nothing on NULL.
void _html_attr_free(void *attr) {
    K_HTML_ATTR_ *a = static_cast<K_HTML_ATTR_ *>(attr);
    if (!a) return;
    free(a->name);
    free(a->value);
    free(a);
}

// Also called for a tag that is only half built, which is why attrs is tested before the list is
// destroyed.
void _html_tag_free(void *tag) {
    K_HTML_TAG_ *t = static_cast<K_HTML_TAG_ *>(tag);
    if (!t) return;
    free(t->name);
    if (t->attrs) list_destroy(&t->attrs);
    free(t);
}

// Releases the first nb_options strings and then the array. nb_options therefore has to count
// stored strings exactly, as _k_form_field_add_option keeps it.
void _k_form_field_free(void *field) {
    K_FORM_FIELD *f = static_cast<K_FORM_FIELD *>(field);
    if (!f) return;
    free(f->name);
    free(f->type);
    free(f->value);
    for (size_t i = 0; i < f->nb_options; i++) free(f->options[i]);
    free(f->options);
    free(f);
}

// Handles partly built forms from new_form as well as finished ones; destroying the field list
// releases the fields through the destructor given when they were pushed.
void _html_form_free(void *form) {
    K_HTML_FORM *f = static_cast<K_HTML_FORM *>(form);
    if (!f) return;
    free(f->method);
    free(f->action);
    free(f->enctype);
    if (f->fields) list_destroy(&f->fields);
    free(f);
}

// Takes the address of the caller's pointer, as list_destroy does, and accepts both a NULL address
// and a NULL list.
void k_html_forms_free(LIST **forms) {
    if (forms && *forms) list_destroy(forms);
}

void k_html_strings_free(LIST **strings) {
    if (strings && *strings) list_destroy(strings);
}

// The name is compared exactly and must be lower case, because the tokenizer lowers attribute
// names. For a repeated attribute the first one wins. The returned pointer belongs to the tag and
// dies with it. An attribute written without a value yields "", so NULL means it is absent.
const char *_html_attr(const K_HTML_TAG_ *tag, const char *name) {
    if (!tag || !tag->attrs || !name) return NULL;
    list_foreach(node, tag->attrs) {
        const K_HTML_ATTR_ *a = static_cast<const K_HTML_ATTR_ *>(node->ptr);
        if (strcmp(a->name, name) == 0) return a->value;
    }
    return NULL;
}

size_t _html_find_end_tag(const char *data, size_t len, size_t from, const char *name) {
    char needle[40] = "</";
    // The buffer holds 40 bytes: 2 for "</", up to 37 of the name and 1 for the terminator, so a
    // longer name is cut and matched by its first 37 bytes.
    strncat(needle, name, sizeof needle - 3);
    return find_nocase(data, len, from, needle);
}

int _k_form_field_add_option(K_FORM_FIELD *f, const char *value) {
    // Reaching K_HTML_MAX_OPTIONS is reported as FALSE, like a failed allocation, and leaves the
    // options already stored untouched.
    if (!f || !value || f->nb_options >= K_HTML_MAX_OPTIONS) return FALSE;
    // The array grows before the string is copied, and nb_options rises last. If the copy fails,
    // the array merely has a spare slot and the free function still sees a correct count.
    if (!K_REALLOC(f->options, char*, (f->nb_options + 1) * sizeof(char *))) return FALSE;
    char *copy = _k_html_strndup(value, strlen(value));
    if (!copy) return FALSE;
    f->options[f->nb_options++] = copy;
    return TRUE;
}

/* ------------------------------------------------------------------ tokenizer */

namespace {

/* Reads the attributes of a tag from i to its '>' (consumed) or the end; returns the position
   behind. Attributes that cannot be stored are dropped. */
size_t parse_attributes(const char *d, size_t len, size_t i, K_HTML_TAG_ *tag) {
    // Each round either skips one byte or reads one whole attribute, so the position always
    // advances. A '>' inside a quoted value is consumed with the value and does not end the tag.
    while (i < len) {
        const unsigned char c = at(d, i);
        if (is_space(c)) {
            i++;
            continue;
        }
        if (c == '>') return i + 1;
        // A slash between attributes marks the tag self-closing wherever it stands, and reading
        // goes on until '>'. A slash inside a value is taken by the value code below and does not
        // count.
        if (c == '/') {
            if (tag) tag->self_closing = 1;
            i++;
            continue;
        }
        if (c == '=') { /* a lone '=' */
            i++;
            continue;
        }
        // The byte here is none of space, '/', '=' or '>', so the name has at least one byte and
        // the loop cannot stall.
        const size_t name_start = i;
        while (i < len && at(d, i) != '/' && at(d, i) != '=' && at(d, i) != '>' && !is_space(at(d, i))) i++;
        const size_t name_end = i;
        // j looks ahead over spaces for '='. If there is none, i stays at the end of the name, so
        // in "checked name=a" the next word starts an attribute of its own.
        size_t j = i;
        while (j < len && is_space(at(d, j))) j++;
        // Equal bounds mean an empty value: an attribute without '=' gets "" from them, which the
        // lookup can tell apart from a missing attribute.
        size_t vs = 0, ve = 0;
        if (j < len && at(d, j) == '=') {
            j++;
            while (j < len && is_space(at(d, j))) j++;
            if (j < len && (at(d, j) == '"' || at(d, j) == '\'')) {
                const char q = d[j];
                vs = j + 1;
                const char *close = static_cast<const char *>(memchr(d + vs, q, len - vs));
                // Without a closing quote the value takes the rest of the input and the tag ends
                // there.
                ve = close ? static_cast<size_t>(close - d) : len;
                j = close ? ve + 1 : len;
            } else {
                // An unquoted value runs to a space or '>' and keeps its slashes: href=/a/b gives
                // "/a/b", and in a=b/> the value is "b/" and the tag is not marked self-closing.
                vs = j;
                while (j < len && at(d, j) != '>' && !is_space(at(d, j))) j++;
                ve = j;
            }
            i = j;
        }
        // With a NULL tag the text is still scanned in full, so the tokenizer resumes behind the
        // right '>' even when it had no memory to store the tag.
        if (!tag) continue;
        K_HTML_ATTR_ *a = NULL;
        K_ALLOC(a, K_HTML_ATTR_, 1);
        if (!a) continue;
        a->name = _k_html_strndup_lower(d + name_start, name_end - name_start);
        a->value = _k_html_strndup(d + vs, ve - vs);
        // The attribute is stored complete or not at all, so readers of the list may use name and
        // value without testing them for NULL.
        if (!a->name || !a->value || !list_push(tag->attrs, a, _html_attr_free)) _html_attr_free(a);
    }
    return len;
}

// Wider than letters and digits so that names with a prefix or a dash, such as "svg:a" or
// "my-item", stay in one piece.
inline bool tag_name_char(unsigned char c) { return is_alnum(c) || c == '-' || c == '.' || c == ':' || c == '_'; }

}  // namespace

// Returns the tags in document order, opening and closing ones alike, with nesting left to the
// caller. Text between tags is not kept. NULL data gives an empty list, and NULL comes back when
// the list itself cannot be made.
LIST *_html_tokenize(const char *data, size_t len) {
    LIST *tags = new_result();
    if (!tags || !data) return tags;
    size_t i = 0;
    while (i < len) {
        const char *lt = static_cast<const char *>(memchr(data + i, '<', len - i));
        if (!lt) break;
        i = static_cast<size_t>(lt - data);
        // Comments are tested before the general "<!" case, because that one stops at the first
        // '>' and would expose tags written inside a comment.
        if (starts_nocase(data, len, i, "<!--")) {
            const size_t e = find_bytes(data, len, i + 4, "-->");
            // An unterminated comment swallows the rest of the input, so tokenizing stops and the
            // tags found so far are returned.
            if (e == len) break;
            i = e + 3;
            continue;
        }
        // Written in lower case because starts_nocase folds the data and not the word; it matches
        // the usual upper-case form. Markup inside the section is skipped up to "]]>".
        if (starts_nocase(data, len, i, "<![cdata[")) {
            const size_t e = find_bytes(data, len, i + 9, "]]>");
            if (e == len) break;
            i = e + 3;
            continue;
        }
        if (i + 1 < len && data[i + 1] == '!') {
            const size_t e = find_bytes(data, len, i + 2, ">");
            if (e == len) break;
            i = e + 1;
            continue;
        }
        if (i + 1 < len && data[i + 1] == '?') {
            const size_t e = find_bytes(data, len, i + 2, "?>");
            if (e == len) break;
            i = e + 2;
            continue;
        }
        const bool closing = i + 1 < len && data[i + 1] == '/';
        // p starts behind "<" or "</", so a closing tag is stored under the same name as its
        // opening tag and differs by is_closing.
        size_t p = i + (closing ? 2 : 1);
        const size_t name_start = p;
        while (p < len && tag_name_char(at(data, p))) p++;
        if (p == name_start) {
            const size_t e = find_bytes(data, len, p, ">");
            i = e == len ? len : e + 1;
            continue;
        }
        K_HTML_TAG_ *tag = NULL;
        K_ALLOC(tag, K_HTML_TAG_, 1);
        if (tag) {
            tag->is_closing = closing;
            tag->name = _k_html_strndup_lower(data + name_start, p - name_start);
            tag->attrs = new_generic_list(K_LIST_NO_LIMIT);
            // A tag without a name or an attribute list is dropped, so readers may pass tag->name
            // to strcmp directly.
            if (!tag->name || !tag->attrs) {
                _html_tag_free(tag);
                tag = NULL;
            }
        }
        i = parse_attributes(data, len, p, tag);
        if (!tag) continue;
        // Script and style content is not markup: a string such as "<a href=x>" in a script must
        // not become a tag. A closing or self-closing tag has no content to skip.
        const bool raw_text = !tag->is_closing && !tag->self_closing &&
                              (strcmp(tag->name, "script") == 0 || strcmp(tag->name, "style") == 0);
        // Points at a literal and not at tag->name, because the tag may be freed by a failed push
        // before the name is used. The second letter decides: 'c' in "script", 't' in "style".
        const char *raw_name = raw_text ? (tag->name[1] == 'c' ? "script" : "style") : NULL;
        if (!list_push(tags, tag, _html_tag_free)) _html_tag_free(tag);
        // Moves to the "</" of the end tag, not behind it, so that the next round records the
        // closing tag as usual. With no end tag, i becomes len and the loop ends.
        if (raw_name) i = _html_find_end_tag(data, len, i, raw_name);
    }
    return tags;
}

/* ------------------------------------------------------------------ forms and links */

namespace {

// Fills in defaults for absent attributes: method "GET", an empty action and the URL-encoded
// enctype. Method is stored in upper case and enctype in lower case, so both can be compared
// exactly; action is kept as written.
K_HTML_FORM *new_form(const K_HTML_TAG_ *tag) {
    K_HTML_FORM *cur = NULL;
    K_ALLOC(cur, K_HTML_FORM, 1);
    if (!cur) return NULL;
    const char *method = _html_attr(tag, "method");
    const char *action = _html_attr(tag, "action");
    const char *enctype = _html_attr(tag, "enctype");
    cur->method = _k_html_strdup_upper(method ? method : "GET");
    cur->action = _k_html_strndup(action ? action : "", action ? strlen(action) : 0);
    enctype = enctype ? enctype : "application/x-www-form-urlencoded";
    cur->enctype = _k_html_strndup_lower(enctype, strlen(enctype));
    cur->fields = new_generic_list(K_LIST_NO_LIMIT);
    // A form is returned with every string and the field list present, or not at all, so users
    // need no NULL tests on its members.
    if (!cur->method || !cur->action || !cur->enctype || !cur->fields) {
        _html_form_free(cur);
        return NULL;
    }
    return cur;
}

K_FORM_FIELD *new_field(const K_HTML_TAG_ *tag) {
    K_FORM_FIELD *f = NULL;
    K_ALLOC(f, K_FORM_FIELD, 1);
    if (!f) return NULL;
    const char *name = _html_attr(tag, "name");
    const char *value = _html_attr(tag, "value");
    const char *type = _html_attr(tag, "type");
    // A missing or empty type becomes "text" for an input; for the other elements the tag name
    // serves as type, so a select gets "select" and a textarea "textarea".
    if (!type || !*type) type = strcmp(tag->name, "input") == 0 ? "text" : tag->name;
    f->name = _k_html_strndup(name ? name : "", name ? strlen(name) : 0);
    f->value = _k_html_strndup(value ? value : "", value ? strlen(value) : 0);
    f->type = _k_html_strndup_lower(type, strlen(type));
    // Presence alone decides, whatever the value: required="" and a bare required both set it.
    f->required = _html_attr(tag, "required") != NULL;
    if (!f->name || !f->value || !f->type) {
        _k_form_field_free(f);
        return NULL;
    }
    return f;
}

// Hands the open form to the result list, or frees it when the push fails. Either way the caller's
// pointer is cleared, so the form is not touched again and a second call does nothing.
void close_form(LIST *result, K_HTML_FORM **cur) {
    if (!*cur) return;
    if (!list_push(result, *cur, _html_form_free)) _html_form_free(*cur);
    *cur = NULL;
}

}  // namespace

LIST *k_html_extract_forms(const char *data, size_t len) {
    LIST *result = new_result();
    if (!result || !data || len == 0) return result;
    LIST *tags = _html_tokenize(data, len);
    if (!tags) return result;
    // cur is owned here until close_form passes it on. select merely points at a field that
    // already belongs to cur's list.
    K_HTML_FORM *cur = NULL;
    K_FORM_FIELD *select = NULL;
    list_foreach(node, tags) {
        const K_HTML_TAG_ *tag = static_cast<const K_HTML_TAG_ *>(node->ptr);
        const char *n = tag->name;
        if (strcmp(n, "form") == 0) {
            // Any form tag, opening or closing, ends the form in progress, so forms never nest: a
            // second opening tag finishes the first form and starts another.
            close_form(result, &cur);
            // The select belonged to the form just closed, which may have been freed, so the
            // pointer must not outlive it.
            select = NULL;
            if (!tag->is_closing) cur = new_form(tag);
            continue;
        }
        // Fields outside a form are ignored, as are those of a form that could not be allocated.
        if (!cur) continue;
        if (tag->is_closing) {
            if (strcmp(n, "select") == 0) select = NULL;
            continue;
        }
        if (strcmp(n, "option") == 0) {
            const char *value = _html_attr(tag, "value");
            // An option counts when a select is open and it has a value attribute; an option with
            // text alone is left out, since the tokenizer keeps no text.
            if (select && value) _k_form_field_add_option(select, value);
            continue;
        }
        select = NULL;
        if (strcmp(n, "input") == 0 || strcmp(n, "select") == 0 || strcmp(n, "textarea") == 0 ||
            strcmp(n, "button") == 0) {
            K_FORM_FIELD *f = new_field(tag);
            if (!f) continue;
            if (!list_push(cur->fields, f, _k_form_field_free)) {
                _k_form_field_free(f);
                continue;
            }
            if (strcmp(n, "select") == 0) select = f;
        }
    }
    // Input may end without a closing form tag; the form still open is then added to the result.
    close_form(result, &cur);
    list_destroy(&tags);
    return result;
}

// Returns link values in document order, duplicates included, as they stand in the markup:
// relative links are not resolved and character references are not decoded.
LIST *k_html_extract_links(const char *data, size_t len) {
    LIST *result = new_result();
    if (!result || !data || len == 0) return result;
    LIST *tags = _html_tokenize(data, len);
    if (!tags) return result;
    struct Source {
        const char *tag, *attr;
    };
    // One attribute per element. The lookup stops at the first row whose tag matches, so a second
    // row for the same tag would never be reached.
    static const Source sources[] = {{"a", "href"},     {"area", "href"},   {"link", "href"}, {"img", "src"},
                                     {"script", "src"}, {"iframe", "src"}, {"form", "action"}};
    list_foreach(node, tags) {
        const K_HTML_TAG_ *tag = static_cast<const K_HTML_TAG_ *>(node->ptr);
        if (tag->is_closing) continue;
        for (const Source &s : sources) {
            if (strcmp(tag->name, s.tag) != 0) continue;
            const char *v = _html_attr(tag, s.attr);
            if (v && *v) push_copy(result, v, strlen(v));
            break;
        }
    }
    list_destroy(&tags);
    return result;
}

/* ------------------------------------------------------------------ plain text */

namespace {

// text is copied without its terminator into the 8-byte buffer of k_html_to_text, so a replacement
// may have at most 8 bytes; the longest here, " deg ", has 5.
struct NamedRef {
    const char *name, *text;
};

// Names are matched exactly, including case, and the replacements are plain ASCII. An empty text,
// as for "shy", makes the reference vanish.
const NamedRef kRefs[] = {
    {"amp", "&"},      {"lt", "<"},       {"gt", ">"},       {"quot", "\""},    {"apos", "'"},
    {"nbsp", " "},     {"copy", "(c)"},   {"reg", "(R)"},    {"trade", "(tm)"}, {"mdash", "-"},
    {"ndash", "-"},    {"minus", "-"},    {"shy", ""},       {"hellip", "..."}, {"lsquo", "'"},
    {"rsquo", "'"},    {"sbquo", "'"},    {"ldquo", "\""},   {"rdquo", "\""},   {"bdquo", "\""},
    {"middot", "."},   {"bull", "*"},     {"deg", " deg "},  {"laquo", "<<"},   {"raquo", ">>"},
    {"times", "x"},    {"divide", "/"},   {"frac12", "1/2"}, {"frac14", "1/4"}, {"frac34", "3/4"},
    {"plusmn", "+/-"},
};

// These tags, opening or closing, ask for two line breaks, which shows as an empty line between
// blocks; those in kLineTags ask for one.
const char *const kBlockTags[] = {"p",       "div",   "h1",     "h2",      "h3",     "h4",     "h5",
                                  "h6",      "hr",    "table",  "ul",      "ol",     "blockquote", "pre",
                                  "section", "article", "header", "footer", "nav",   "aside",  "main",
                                  "form",    "fieldset", "dl",   "figure",  "figcaption", "address", "title",
                                  "body"};
const char *const kLineTags[] = {"br",    "li",     "tr",    "dt",    "dd",    "option",
                                 "caption", "label", "legend", "thead", "tbody", "tfoot"};

// Longer names cannot be in either set and skip the search. This value has to grow if a longer tag
// is added to the sets.
constexpr size_t kLongestTableTag = 10; /* "blockquote", "figcaption" */

bool in_set(const char *name, const char *const *set, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (strcmp(name, set[i]) == 0) return true;
    return false;
}

// Writes 1 to 4 bytes without a terminator and without checking cp, so the caller must exclude
// surrogates and values above 0x10ffff. For example, 0x20ac takes three bytes: 0xe2, 0x82, 0xac.
size_t put_utf8(unsigned long cp, char *out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xc0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3f));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xe0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out[2] = static_cast<char>(0x80 | (cp & 0x3f));
        return 3;
    }
    out[0] = static_cast<char>(0xf0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out[3] = static_cast<char>(0x80 | (cp & 0x3f));
    return 4;
}

/* Bytes the rendering copies as they are, in runs. */
struct TextPlain {
    bool plain[256];
    constexpr TextPlain() : plain() {
        for (int c = 0; c < 256; c++)
            plain[c] = c != '<' && c != '&' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' && c != ' ';
    }
    bool operator[](unsigned char c) const { return plain[c]; }
};
// Computed at compile time, so the table costs nothing at start-up and its lookup replaces eight
// comparisons per byte in the run loop.
constexpr TextPlain kTextPlain;

/* The rendering's output: a fixed buffer (writes beyond it are dropped) and the pending line
   breaks and space. */
struct TextOut {
    char *buf;
    // n stays at or below cap - 1, which keeps one byte for the terminator. cap must be at least
    // 1, or the room calculation in text would wrap.
    size_t cap, n = 0;
    int breaks = 0;
    // space is a blank waiting for more text; line_text says whether the current line has any text
    // yet. Together they drop blanks at the start and end of lines and fold several into one.
    bool space = false, line_text = false;

    // Writes the pending separators just before text arrives, so breaks and blanks at the end of
    // the document are never output. Breaks win over a space, and at the very start, where n is 0,
    // they are discarded.
    void flush() {
        if (breaks > 0) {
            if (n > 0)
                for (int k = 0; k < breaks; k++) raw('\n');
            breaks = 0;
            space = false;
            line_text = false;
        } else if (space && line_text) {
            raw(' ');
            space = false;
        }
    }
    void raw(char c) {
        if (n + 1 < cap) buf[n++] = c;
    }
    void text(const char *s, size_t len) {
        // Returns before the flush, so a reference that writes nothing leaves the pending breaks
        // and space as they were.
        if (len == 0) return;
        flush();
        const size_t room = cap - 1 - n;
        const size_t k = len < room ? len : room;
        memcpy(buf + n, s, k);
        n += k;
        line_text = true;
    }
    void block(int at_least) {
        // Takes the larger request instead of adding them up: "</p><div>" asks for 2 twice and
        // gives 2 breaks, not 4.
        if (breaks < at_least) breaks = at_least;
        space = false;
    }
};

/* A character reference at data[i] == '&': its length and the text it writes, or 0. */
size_t reference(const char *d, size_t len, size_t i, char *text, size_t *text_len) {
    size_t p = i + 1;
    *text_len = 0;
    if (p < len && d[p] == '#') {
        p++;
        int base = 10;
        if (p < len && (d[p] == 'x' || d[p] == 'X')) {
            base = 16;
            p++;
        }
        const size_t start = p;
        unsigned long cp = 0;
        // Reads up to one digit beyond the limit, so that a number that is too long can be told
        // from one that just fits. For "&#x41;" the value becomes 4 * 16 + 1 = 65, the letter A,
        // and the length is 6.
        while (p < len && p - start < K_HTML_REF_DIGITS_MAX + 1 && (base == 10 ? is_digit(at(d, p)) : isxdigit(at(d, p)))) {
            const unsigned char c = at(d, p);
            cp = cp * static_cast<unsigned long>(base) + (is_digit(c) ? c - '0' : lower(c) - 'a' + 10);
            p++;
        }
        const size_t digits = p - start;
        if (digits < 1 || digits > K_HTML_REF_DIGITS_MAX || p >= len || d[p] != ';') return 0;
        // Surrogates are not characters and have no valid UTF-8 form, so U+FFFD takes their place.
        if (cp >= 0xd800 && cp <= 0xdfff) cp = 0xfffd;
        // Zero and values above 0x10ffff write nothing, yet the reference is still consumed. This
        // also keeps zero bytes from references out of the text.
        if (cp >= 1 && cp <= 0x10ffff) *text_len = put_utf8(cp, text);
        return p + 1 - i;
    }
    const size_t start = p;
    while (p < len && p - start <= K_HTML_REF_NAME_MAX && is_alnum(at(d, p))) p++;
    const size_t n = p - start;
    // The semicolon is required: "&amp" without it is left as text, as is a name longer than the
    // limit.
    if (n < 1 || n > K_HTML_REF_NAME_MAX || p >= len || d[p] != ';') return 0;
    for (const NamedRef &r : kRefs) {
        if (strlen(r.name) == n && memcmp(r.name, d + start, n) == 0) {
            *text_len = strlen(r.text);
            memcpy(text, r.text, *text_len);
            return p + 1 - i;
        }
    }
    return 0;
}

}  // namespace

K_STR *k_html_to_text(const char *data, size_t len) {
    if (!data) return NULL;
    // No construct writes more than it reads: "<p>" takes 3 bytes and gives at most 2 breaks,
    // "&deg;" takes 5 and gives 5. One allocation sized from the input is therefore enough.
    const size_t cap = len + K_HTML_TEXT_SLACK;
    char *buf = NULL;
    K_ALLOC(buf, char, cap);
    if (!buf) {
        k_log(LOG_ERR, "k_html_to_text: out of memory for %zu bytes", cap);
        return NULL;
    }
    TextOut out{buf, cap};
    size_t i = 0;
    while (i < len) {
        const unsigned char c = at(data, i);
        if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ') {
            // Whitespace is just noted here; flush turns a whole run into one space if more text
            // follows on the same line.
            if (out.line_text) out.space = true;
            i++;
            continue;
        }
        if (c == '&') {
            char text[8];
            size_t tl = 0;
            const size_t n = reference(data, len, i, text, &tl);
            if (n > 0) {
                out.text(text, tl);
                i += n;
            } else {
                // An '&' that starts no known reference is ordinary text, and scanning goes on
                // with the byte behind it.
                out.text("&", 1);
                i++;
            }
            continue;
        }
        if (c != '<') {
            /* A run of ordinary bytes in one piece. */
            size_t e = i + 1;
            while (e < len && kTextPlain[at(data, e)]) e++;
            out.text(data + i, e - i);
            i = e;
            continue;
        }
        if (starts_nocase(data, len, i, "<!--")) {
            const size_t e = find_bytes(data, len, i + 4, "-->");
            i = e == len ? len : e + 3;
            continue;
        }
        if (i + 1 < len && data[i + 1] == '!') {
            const size_t e = find_bytes(data, len, i + 2, ">");
            i = e == len ? len : e + 1;
            continue;
        }
        size_t p = i + 1;
        const bool closing = p < len && data[p] == '/';
        if (closing) p++;
        char name[K_HTML_TEXT_TAG_MAX + 1];
        size_t nl = 0;
        while (p < len && is_alnum(at(data, p)) && nl < K_HTML_TEXT_TAG_MAX) name[nl++] = static_cast<char>(lower(at(data, p++)));
        // Kept even when empty, since the comparisons below need a terminated string. Attributes
        // are not read here; the tag ends at the next '>'.
        name[nl] = '\0';
        const size_t gt = find_bytes(data, len, p, ">");
        i = gt == len ? len : gt + 1;
        if (!closing && (strcmp(name, "script") == 0 || strcmp(name, "style") == 0)) {
            // Skips the content and then the end tag itself, so neither code nor styles reach the
            // text. Without an end tag the rest of the input is dropped.
            const size_t e = _html_find_end_tag(data, len, i, name);
            if (e == len) {
                i = len;
            } else {
                const size_t g = find_bytes(data, len, e, ">");
                i = g == len ? len : g + 1;
            }
            out.block(2);
            continue;
        }
        if (nl == 0 || nl > kLongestTableTag) continue;
        if (in_set(name, kBlockTags, sizeof kBlockTags / sizeof *kBlockTags))
            out.block(2);
        else if (in_set(name, kLineTags, sizeof kLineTags / sizeof *kLineTags))
            out.block(1);
        else if ((strcmp(name, "td") == 0 || strcmp(name, "th") == 0) && out.line_text)
            out.space = true;
    }
    // The index is at most cap - 1 by the limits in TextOut, so the terminator lies inside the
    // buffer.
    buf[out.n] = '\0';
    K_STR *s = new_kstr(0);
    if (!s) {
        free(buf);
        return NULL;
    }
    // The string takes over the buffer without a copy. length is the size of the buffer and
    // written the bytes of text, the same meaning put relies on.
    s->data = buf;
    s->length = cap;
    s->written = out.n;
    return s;
}

/* ------------------------------------------------------------------ scanners */

LIST *k_html_extract_locs(const char *data, size_t len) {
    LIST *result = new_result();
    if (!result || !data) return result;
    size_t i = 0;
    // The byte behind the name must end it, so "<location>" is passed over and the search goes on
    // one byte later.
    auto loc_end = [](unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '>'; };
    for (;;) {
        size_t s = find_nocase(data, len, i, "<loc");
        while (s < len && !(s + 4 < len && (loc_end(at(data, s + 4)) || data[s + 4] == '/')))
            s = find_nocase(data, len, s + 1, "<loc");
        if (s == len) break;
        const size_t gt = find_bytes(data, len, s + 4, ">");
        // A missing '>' or end tag stops the scan, and the entries found before it are kept.
        if (gt == len) break;
        size_t e = find_nocase(data, len, gt + 1, "</loc");
        while (e < len && !(e + 5 < len && loc_end(at(data, e + 5)))) e = find_nocase(data, len, e + 1, "</loc");
        if (e == len) break;
        size_t a = gt + 1, b = e;
        while (a < b && is_space(at(data, a))) a++;
        while (b > a && is_space(at(data, b - 1))) b--;
        if (b > a) push_copy(result, data + a, b - a);
        const size_t end_gt = find_bytes(data, len, e + 5, ">");
        if (end_gt == len) break;
        i = end_gt + 1;
    }
    return result;
}

namespace {

bool url_byte(unsigned char c) {
    if (c >= 0x80) return true;
    // Rejecting control bytes here also keeps zero away from strchr, which would find it as the
    // terminator of the set.
    if (c <= 0x20 || c == 0x7f) return false;
    return !strchr("\"'<>\\^`{}|", c);
}

}  // namespace

// Looks at each quoted stretch of a script and keeps those that read as an absolute http or https
// URL or as a path starting with "/", "./" or "../". Each text is returned once, in order of first
// appearance.
LIST *k_html_extract_script_urls(const char *data, size_t len) {
    LIST *result = new_result();
    if (!result || !data) return result;
    size_t i = 0;
    while (i < len) {
        const unsigned char q = at(data, i);
        if (q != '"' && q != '\'' && q != '`') {
            i++;
            continue;
        }
        const size_t start = i + 1;
        size_t p = start;
        while (p < len && at(data, p) != q) p += at(data, p) == '\\' ? 2 : 1;
        // A backslash skips two bytes and may carry p one past the end, so the bound is clamped to
        // len.
        const size_t end = p < len ? p : len;
        i = p < len ? p + 1 : len;
        size_t n = end - start;
        if (n == 0) continue;
        const char *s = data + start;
        bool cut = false;
        // Keeps the fixed part in front of a template placeholder: "/api/${id}" is cut at k = 5
        // and gives "/api/". This applies to all three kinds of quotes.
        for (size_t k = 0; k + 1 < n; k++) {
            if (s[k] == '$' && s[k + 1] == '{') {
                n = k;
                cut = true;
                break;
            }
        }
        // A cut that leaves fewer than two bytes says too little, so "/${x}" is dropped, whereas a
        // complete "/" is kept.
        if (cut && n < 2) continue;
        if (!cut && n == 1 && s[0] != '/') continue;
        const bool absolute = (n >= 7 && starts_nocase(s, n, 0, "http://")) || (n >= 8 && starts_nocase(s, n, 0, "https://"));
        const bool relative = s[0] == '/' || (n >= 2 && s[0] == '.' && s[1] == '/') ||
                              (n >= 3 && s[0] == '.' && s[1] == '.' && s[2] == '/');
        if (!absolute && !relative) continue;
        bool ok = true;
        for (size_t k = 0; k < n && ok; k++) ok = url_byte(static_cast<unsigned char>(s[k]));
        // One unfit byte rejects the whole string instead of shortening it, so text with spaces,
        // markup or backslash escapes is not returned.
        if (!ok) continue;
        bool seen = false;
        // Compares with every earlier result, so the cost grows with the square of the number of
        // distinct URLs.
        list_foreach(node, result) {
            const K_STR *str = static_cast<const K_STR *>(node->ptr);
            if (str->written == n && memcmp(str->data, s, n) == 0) {
                seen = true;
                break;
            }
        }
        if (!seen) push_copy(result, s, n);
    }
    return result;
}

// Returns the content of inline scripts as raw bytes, without trimming; empty ones are left out.
LIST *k_html_extract_scripts(const char *data, size_t len) {
    LIST *result = new_result();
    if (!result || !data) return result;
    size_t i = 0;
    for (;;) {
        const size_t s = find_nocase(data, len, i, "<script");
        if (s == len) break;
        const size_t gt = find_bytes(data, len, s + 7, ">");
        if (gt == len) break;
        // Passing gt as the length confines the search to the tag itself and makes gt the
        // not-found value. A tag containing "src" loads its code from elsewhere and is skipped.
        if (find_nocase(data, gt, s + 7, "src") < gt) {
            i = gt + 1;
            continue;
        }
        const size_t e = find_nocase(data, len, gt + 1, "</script");
        // Without an end tag e is len, so the rest of the input is stored as the last script
        // before the loop stops.
        if (e > gt + 1) push_copy(result, data + gt + 1, e - gt - 1);
        if (e == len) break;
        i = e + 8;
    }
    return result;
}

/* ------------------------------------------------------------------ escaping */

namespace {

/* Appends bytes to s, growing its buffer by doubling so that many small pieces cost little. */
bool put(K_STR *s, const char *bytes, size_t n) {
    if (n == 0) return true;
    /* written stays below length: the terminator always fits. */
    if (!s->data || s->written + n + 1 > s->length) {
        // Keeps the sum below a quarter of SIZE_MAX, so neither the addition nor the doubling
        // below can overflow.
        if (n > SIZE_MAX / 4 - s->written) return false;
        // Capacity starts at 16 or the present length and doubles until it fits: 20 bytes into an
        // empty string need 21, so 16 becomes 32.
        size_t cap = s->length > 16 ? s->length : 16;
        while (cap < s->written + n + 1) cap *= 2;
        if (!resize_kstr(s, cap)) return false;
    }
    memcpy(s->data + s->written, bytes, n);
    s->written += n;
    s->data[s->written] = '\0';
    return true;
}

/* ASCII bytes that escaping copies as they are. */
struct PlainAscii {
    bool plain[256];
    constexpr PlainAscii() : plain() {
        for (int c = 0; c < 0x80; c++) plain[c] = c != '"' && c != '&' && c != '\'' && c != '<' && c != '>';
    }
    bool operator[](unsigned char c) const { return plain[c]; }
};
// Bytes from 0x80 up stay false in the table, which stops the fast loop and sends them to the
// UTF-8 check.
constexpr PlainAscii kPlainAscii;

/* Bytes that never occur in UTF-8. */
inline bool never_utf8(unsigned char c) { return c == 0xc0 || c == 0xc1 || c >= 0xf5; }

}  // namespace

// Appends to *out when it already holds a string, otherwise creates one. Returns 1 on success,
// also for empty input, and 0 without memory or for NULL data with a length. After a failure
// partway, *out keeps what was appended and remains the caller's to free.
int k_html_escape(K_STR **out, const char *data, size_t len) {
    __k_assert(out, return 0);
    if (!data && len > 0) return 0;
    if (!*out) {
        *out = new_kstr(len);
        if (!*out) return 0;
    }
    K_STR *s = *out;
    static const char kFffd[] = "\xef\xbf\xbd";
    // The bytes from run to i are checked but not yet written. They go out in one piece when
    // something needs replacing: "a<b" writes "a", then "&lt;", sets run to 2 and writes "b" at
    // the end.
    size_t run = 0; /* start of the plain run */
    size_t i = 0;
    while (i < len) {
        /* Plain ASCII runs are the common case: skip them first. */
        while (i < len && kPlainAscii[at(data, i)]) i++;
        if (i == len) break;
        const unsigned char c = at(data, i);
        const char *entity = NULL;
        size_t bad = 0; /* bytes of an ill-formed stretch at i */
        if (c < 0x80) {
            switch (c) {
            case '"': entity = "&quot;"; break;
            case '&': entity = "&amp;"; break;
            case '\'': entity = "&#039;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            default: i++; continue;
            }
        } else if (c < 0xc2 || c > 0xf4) {
            bad = 1;
        } else {
            // The lead byte announces the length: 0xc2 to 0xdf two bytes, 0xe0 to 0xef three, 0xf0
            // to 0xf4 four.
            const size_t need = c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
            size_t k = 1;
            while (k < need && i + k < len && at(data, i + k) >= 0x80 && at(data, i + k) <= 0xbf) k++;
            if (k == need) {
                const unsigned char c1 = at(data, i + 1);
                // Even with the right number of continuation bytes, the second one can make the
                // sequence invalid: too long a form after 0xe0 or 0xf0, a surrogate after 0xed, a
                // value above 0x10ffff after 0xf4.
                const bool wrong = (c == 0xe0 && c1 < 0xa0) || (c == 0xed && c1 > 0x9f) || (c == 0xf0 && c1 < 0x90) ||
                                   (c == 0xf4 && c1 > 0x8f);
                if (!wrong) {
                    i += need;
                    continue;
                }
                bad = need;
            } else {
                /* Cut short or broken: the stretch runs on over continuation bytes and bytes that
                   never occur, up to the announced length. */
                while (k < need && i + k < len && (at(data, i + k) >= 0x80 && (at(data, i + k) <= 0xbf || never_utf8(at(data, i + k)))))
                    k++;
                // The stretch is replaced as a whole: 0xe2 0x82 followed by "A" gives bad = 2, one
                // U+FFFD, and "A" is then read as normal text.
                bad = k;
            }
        }
        if (!put(s, data + run, i - run)) return 0;
        if (entity) {
            if (!put(s, entity, strlen(entity))) return 0;
            i++;
        } else {
            if (!put(s, kFffd, 3)) return 0;
            i += bad;
        }
        run = i;
    }
    // Writes the last plain run; with nothing left, put returns true without touching the string.
    return put(s, data + run, len - run) ? 1 : 0;
}
