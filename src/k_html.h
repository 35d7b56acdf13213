/* HTML pages held in memory, without a document tree: a forgiving tokenizer and its two users
   (forms with their controls, link targets), and text functions that work on the raw bytes (a
   plain-text rendering, sitemap loc texts, URL-looking script literals, inline script bodies) and
   HTML escaping that repairs ill-formed UTF-8. Malformed markup never fails a call: it is skipped.
   Tag and attribute names compare without regard to ASCII case; attribute values are raw bytes. */
#pragma once

#include <cstddef>

#include "k_list.h"
#include "k_str.h"

/* Limits */
#define K_HTML_MAX_OPTIONS 1024  /* options kept per select */
#define K_HTML_TEXT_TAG_MAX 31   /* tag name characters the plain-text rendering looks at */
#define K_HTML_TEXT_SLACK 16     /* bytes the plain-text buffer has beyond the input length */
#define K_HTML_REF_NAME_MAX 15   /* letters and digits of a named reference */
#define K_HTML_REF_DIGITS_MAX 8  /* digits of a numeric reference */

/* Internal tokens of the tokenizer: a tag and its attributes (payloads of LISTs). */
struct K_HTML_ATTR_ {
    char *name;  /* letters lowered */
    char *value; /* raw bytes; "" without a value */
};
struct K_HTML_TAG_ {
    char *name;       /* letters lowered */
    int is_closing;   /* 1 for an end tag */
    int self_closing; /* 1 when a '/' stood among the attributes */
    LIST *attrs;      /* of K_HTML_ATTR_, in order, duplicates kept */
};

/* A form control. */
struct K_FORM_FIELD {
    char *name;      /* "" when absent */
    char *type;      /* letters lowered; "text" for an input without one, else the tag's name */
    char *value;     /* "" when absent */
    int required;    /* 1 when a required attribute is present */
    char **options;  /* a select's option values (heap strings) */
    size_t nb_options; /* at most K_HTML_MAX_OPTIONS */
};

/* A form and its controls in document order. */
struct K_HTML_FORM {
    char *method;  /* letters raised; "GET" when absent */
    char *action;  /* "" when absent */
    char *enctype; /* letters lowered; "application/x-www-form-urlencoded" when absent */
    LIST *fields;  /* of K_FORM_FIELD */
};

/* Extractors: a LIST (no limit) whose payloads carry their destructor; empty for NULL or empty
   input, NULL only when the list itself cannot be made. Free with the matching function below. */
LIST *k_html_extract_forms(const char *data, size_t len);        /* of K_HTML_FORM */
LIST *k_html_extract_links(const char *data, size_t len);        /* of K_STR, document order, repeats kept */
LIST *k_html_extract_locs(const char *data, size_t len);         /* of K_STR: trimmed loc texts */
LIST *k_html_extract_script_urls(const char *data, size_t len);  /* of K_STR: distinct URL literals */
LIST *k_html_extract_scripts(const char *data, size_t len);      /* of K_STR: inline script bodies */
void k_html_forms_free(LIST **forms);     /* destroys the list and its payloads; *forms NULL */
void k_html_strings_free(LIST **strings); /* the same */

/* Plain text: paragraphs as empty lines, entities decoded (surrogate references give U+FFFD),
   scripts and styles dropped. A new K_STR (empty for empty input); NULL for NULL data or no memory. */
K_STR *k_html_to_text(const char *data, size_t len);
/* Appends data escaped for HTML (" & ' < > as references, ill-formed UTF-8 as U+FFFD) to *out,
   creating it when NULL. 1, or 0 for a NULL out, NULL data with a length, or no memory. */
int k_html_escape(K_STR **out, const char *data, size_t len);

/* Internal steps, exposed for tests. */
LIST *_html_tokenize(const char *data, size_t len);             /* of K_HTML_TAG_ */
const char *_html_attr(const K_HTML_TAG_ *tag, const char *name); /* first value of name, or NULL */
/* Offset of the next "</" name (letters compared without case) at or after from, or len. */
size_t _html_find_end_tag(const char *data, size_t len, size_t from, const char *name);
char *_k_html_strndup(const char *s, size_t n);
char *_k_html_strndup_lower(const char *s, size_t n);
char *_k_html_strdup_upper(const char *s);
int _k_form_field_add_option(K_FORM_FIELD *field, const char *value); /* FALSE past the limit or without memory */
void _html_tag_free(void *tag);
void _html_attr_free(void *attr);
void _html_form_free(void *form);
void _k_form_field_free(void *field);
