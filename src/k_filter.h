/* A small filter language for selecting records by their text fields: comparisons of a named
   field with a literal (equal, contains, regular expression, numeric order) combined with and,
   or, not and parentheses. An expression is compiled once into a tree, optionally checked against
   a list of allowed field names, and evaluated any number of times through a caller's getter that
   returns a field's text by name. The engine knows nothing of the records and logs nothing:
   parse errors come back as text in the caller's buffer.

       level >= 10 and (name ~ "orc" or not class = mage) and zone =~ "^north"

   Precedence: not binds tighter than and, and tighter than or; and and or associate to the left.
   Words are compared ignoring ASCII case; a double-quoted literal has no escapes. */
#pragma once

#include <cstddef>

#include "k_log.h"
#include "k_pcre.h"

/* Node kinds */
#define K_FILTER_AND 0
#define K_FILTER_OR 1
#define K_FILTER_NOT 2
#define K_FILTER_CMP 3

/* Comparison operators */
#define K_FILTER_OP_EQ 0       /* "="  equal, ignoring ASCII case */
#define K_FILTER_OP_NE 1       /* "!=" */
#define K_FILTER_OP_CONTAINS 2 /* "~"  the literal occurs in the field, ignoring ASCII case */
#define K_FILTER_OP_NCONTAINS 3 /* "!~" */
#define K_FILTER_OP_REGEX 4    /* "=~" the regular expression matches somewhere in the field */
#define K_FILTER_OP_GT 5       /* ">"  both texts read as numbers (strtod), else false */
#define K_FILTER_OP_LT 6       /* "<" */
#define K_FILTER_OP_GE 7       /* ">=" */
#define K_FILTER_OP_LE 8       /* "<=" */

/* Deepest tree, and deepest nesting of parentheses and nots, that compile: deeper expressions
   fail with "expression nested too deeply" rather than exhausting the stack. */
#define K_FILTER_MAX_DEPTH 1000
/* Longest parse error text, terminator included (longer texts are cut). */
#define K_FILTER_ERR_MAX 160

/* One node; owned by its parent, the root by its K_FILTER. */
struct K_FILTER_NODE {
    int kind;             /* K_FILTER_AND, _OR, _NOT or _CMP */
    K_FILTER_NODE *left;  /* first operand (and, or), the operand (not) */
    K_FILTER_NODE *right; /* second operand (and, or) */
    char *field;          /* comparison: the field name */
    int op;               /* comparison: K_FILTER_OP_* */
    char *value;          /* comparison: the literal */
    K_PCRE *regex;        /* comparison with "=~": the literal compiled with flags 0 */
};

/* Made by the compile functions, freed by k_filter_free. Read-only once compiled: any number of
   threads may evaluate one filter at once. */
struct K_FILTER {
    K_FILTER_NODE *root; /* NULL for the empty filter, which accepts everything */
};

/* A field's text by name; NULL stands for the empty text. */
typedef const char *(*K_FILTER_GETTER)(const char *field, void *user_data);

K_FILTER *k_filter_compile(const char *expr, char *err, size_t err_size); /* NULL expr: empty filter */
K_FILTER *k_filter_compile_fields(const char *expr, const char **fields, size_t nfields, char *err,
                                  size_t err_size);  /* every field must be one of fields (ignoring ASCII
                                                        case; NULL entries skipped) when fields and nfields */
int k_filter_eval(const K_FILTER *filter, K_FILTER_GETTER getter,
                  void *user_data);                   /* TRUE for NULL or empty filters; a NULL getter
                                                         reads every field as empty. The getter is called
                                                         once per comparison evaluated, never cached */
void k_filter_free(K_FILTER **filter);               /* the tree and the holder; *filter = NULL */

int k_filter_contains(const char *text, const char *literal); /* TRUE when literal occurs in text, ignoring
                                                                  ASCII case; an empty literal always does */
