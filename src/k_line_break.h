/* Greedy line breaking of measured items (words, spaces, line ends) into lines no wider than a
   width, plus the two queries that replay it: the item under a point and the spans of a range.
   Knows nothing of fonts: the caller measures. Pure functions: no state, no allocation. */
#pragma once

#include <cstddef>

#define K_LINE_BREAK_ALLOWED 1 /* a line may end here (a space); the item then belongs to neither line */
#define K_LINE_BREAK_FORCED 2  /* the line ends here (a line feed); the item belongs to neither line */

/* One measured item, in the caller's array. Bits of flags other than the two above are ignored. */
struct K_LINE_BREAK_ITEM {
    double width; /* in the caller's unit; 0 allowed */
    int flags;
};

/* One line [start, end) of item indices, its index and the sum of its items' widths. */
typedef void (*K_LINE_BREAK_LINE_FN)(size_t start, size_t end, size_t line, double width, void *user_data);
/* One highlighted span on a line, x measured from the line's first item. */
typedef void (*K_LINE_BREAK_SPAN_FN)(size_t line, double x_start, double x_end, void *user_data);

size_t k_line_break(const K_LINE_BREAK_ITEM *items, size_t count, double max_width, K_LINE_BREAK_LINE_FN fn,
                    void *user_data); /* number of lines (1 for no items); fn may be NULL; a final break
                                         counts an empty last line that fn never sees */
size_t k_line_break_hit_test(const K_LINE_BREAK_ITEM *items, size_t count, double max_width, double line_height,
                             double x, double y); /* position 0..count under (x, y); below the last line: count */
size_t k_line_break_spans(const K_LINE_BREAK_ITEM *items, size_t count, double max_width, size_t pos_a,
                          size_t pos_b, K_LINE_BREAK_SPAN_FN fn,
                          void *user_data); /* spans of [min, max) per line, counted with or without fn */
