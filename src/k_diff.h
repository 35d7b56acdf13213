/* Line-by-line text comparison: both texts' lines in output order, each marked unchanged,
   deleted or inserted, by Myers' O(ND) algorithm bounded by a maximum edit distance, and their
   rendering as unified-diff hunks (no file header lines) or as the whole annotated text.
   A text's last line needs no line feed: a missing final line feed is not a difference.
   Carriage returns stay part of their line. */
#pragma once

#include <cstddef>

#include "k_list.h"
#include "k_log.h"
#include "k_str.h"

#define K_DIFF_EQUAL 0
#define K_DIFF_DELETE 1
#define K_DIFF_INSERT 2

#define K_DIFF_DEFAULT_MAX_D 1000        /* max_d 0 */
#define K_DIFF_MAX_D_LIMIT 4000          /* larger max_d values are lowered to this */
#define K_DIFF_MAX_BLOCK_LINES (1u << 30) /* a changed block this long on either side is reported whole */
#define K_DIFF_NO_LINE ((size_t)-1)      /* a_line of an insertion, b_line of a deletion */
#define K_DIFF_WHOLE_TEXT ((size_t)-1)   /* context of k_diff_to_unified: every line, no hunks */
#define K_DIFF_OUT_SLACK 256             /* bytes of slack per growth of the rendered text */

/* One line of the result; owned by the result's list (destructor k_diff_line_free). */
struct K_DIFF_LINE {
    char *text;    /* heap copy of the line, without its line feed */
    size_t a_line; /* 0-based index in the first text, K_DIFF_NO_LINE for an insertion */
    size_t b_line; /* 0-based index in the second text, K_DIFF_NO_LINE for a deletion */
    int type;      /* K_DIFF_EQUAL, K_DIFF_DELETE or K_DIFF_INSERT */
};

/* Made by k_diff_lines, freed by k_diff_free. Output order: the common prefix, each change
   region's deletions and insertions as the edit script gives them, the common suffix. */
struct K_DIFF_RESULT {
    LIST *lines;        /* of K_DIFF_LINE, no item limit */
    size_t nb_equal;
    size_t nb_deleted;
    size_t nb_inserted;
    int truncated;      /* 1 when the changed block could not be diffed within the limits and is
                           reported whole: all its old lines deleted, then all its new lines inserted */
};

K_DIFF_RESULT *k_diff_lines(const char *a, const char *b, size_t max_d); /* NULL texts are empty; max_d
                                                                            0 is 1000, above 4000 is 4000 */
K_STR *k_diff_to_unified(const K_DIFF_RESULT *result, size_t context);  /* new K_STR; hunks with context
                                                                            lines, or K_DIFF_WHOLE_TEXT */
int k_diff_free(K_DIFF_RESULT **result);                                 /* NULL or already NULL: nothing */
void k_diff_line_free(void *line);                                       /* list destructor */
int k_diff_render_line(char **buf, size_t *size, size_t *written,
                       const K_DIFF_LINE *line);                          /* "-", "+" or " ", text, "\n" */
