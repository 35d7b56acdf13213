/* Re-formats text for display: JSON (strictly through cJSON, or leniently token by token), XML
   and HTML, and JavaScript. The three own printers are single-pass scanners that never fail on
   malformed input: they indent what they recognise and copy the rest. Each printer returns a new
   K_STR that the caller owns, or NULL. Not validators, and not for round-tripping markup. */
#pragma once

#include <cstddef>

#include "k_log.h"
#include "k_str.h"

#define K_PRETTY_INDENT 2              /* blanks per level */
/* Indentation stops growing past this many levels (the level itself keeps counting), so that
   the output stays proportional to the input however deep the nesting. */
#define K_PRETTY_MAX_INDENT_LEVELS 64
#define K_PRETTY_OUT_SLACK 256         /* bytes of slack per growth of the output */
#define K_PRETTY_TAG_NAME_MAX 31       /* characters of a markup tag name that are read */

/* The printers' output state, on the stack of one call. */
struct K_PRETTY_OUT {
    char *buf;           /* the output, grown with write_and_fit_ex */
    size_t size, written;
    int depth;           /* indentation level */
    int at_line_start;   /* the next token is indented first (JavaScript printer) */
    int pending_space;   /* one blank is owed before the next token (JavaScript printer) */
    int failed;          /* an append failed: the output is dropped at the end */
};

K_STR *k_pretty_json(const char *text);         /* cJSON's formatted printing of an object or array
                                                   text; NULL for anything else or trailing input */
K_STR *k_pretty_json_lenient(const char *text); /* indented tokens; NULL for an empty or blank text */
K_STR *k_pretty_xml(const char *text);          /* one tag, comment or text run a line; NULL unless
                                                   the first non-blank character is '<' */
K_STR *k_pretty_js(const char *text);           /* re-flowed script (input line breaks are not kept);
                                                   NULL for an empty or blank text */

/* Output steps shared by the printers */
void k_pretty_out_line(K_PRETTY_OUT *out, int depth, const char *text, size_t len);    /* indent, text, "\n" */
void k_pretty_out_trimmed(K_PRETTY_OUT *out, int depth, const char *text, size_t len); /* the same, white
                                                                                         space stripped;
                                                                                         blank: nothing */
void k_pretty_out_token(K_PRETTY_OUT *out, const char *text, size_t len);              /* indent or pending
                                                                                         blank, then text */
