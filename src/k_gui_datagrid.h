/* The datagrid widget's model (kind K_GUI_KIND_DATAGRID, made by k_gui_add_datagrid): named
   columns that can be reordered, hidden and resized; rows of text cells added one at a time;
   a colour per row; single or multi-row selection; scrolling; a stable sort by one column.
   The record is K_GUI_DATAGRID_DATA in k_gui.h. Every operation takes the context and the
   widget id first; an id that is not a datagrid makes a setter do nothing and a getter return
   the neutral value named beside it. Not for large data sets: cells are copied strings. */
#pragma once

#include "k_gui.h"

#define K_GUI_DATAGRID_FIRST_COLS 4      /* the column array starts here and doubles */
#define K_GUI_DATAGRID_FIRST_ROWS 16     /* the row arrays start here and double */
#define K_GUI_DATAGRID_DEFAULT_COL_W 80.0f /* a column added without a positive width */
#define K_GUI_DATAGRID_MIN_COL_W 16.0f   /* narrowest width k_gui_datagrid_set_column_width sets */

/* Columns: only while the grid has no rows can columns be added. */
int k_gui_datagrid_add_column(K_GUI_CTX *ctx, int id, const char *title, float width); /* index or -1;
                                                                          title 127 bytes, NULL "" */
int k_gui_datagrid_get_column_count(K_GUI_CTX *ctx, int id);                     /* 0 */
const char *k_gui_datagrid_get_column_title(K_GUI_CTX *ctx, int id, int col);    /* "" */
void k_gui_datagrid_set_column_visible(K_GUI_CTX *ctx, int id, int col, int visible);
int k_gui_datagrid_is_column_visible(K_GUI_CTX *ctx, int id, int col);           /* 0 */
void k_gui_datagrid_set_column_width(K_GUI_CTX *ctx, int id, int col, float width); /* at least 16 */
float k_gui_datagrid_get_column_width(K_GUI_CTX *ctx, int id, int col);          /* 0 */
int k_gui_datagrid_get_column_at(K_GUI_CTX *ctx, int id, int position);          /* column shown there; -1 */
void k_gui_datagrid_move_column(K_GUI_CTX *ctx, int id, int from, int to);       /* display positions */
float k_gui_datagrid_get_content_width(K_GUI_CTX *ctx, int id); /* padding + visible widths; 0 */
void k_gui_datagrid_set_resize_callback(K_GUI_CTX *ctx, int id, K_GUI_CLICK_FN fn); /* a border drag ended */
void k_gui_datagrid_set_row_menu_callback(K_GUI_CTX *ctx, int id, K_GUI_ROW_MENU_FN fn); /* secondary press */

/* Rows */
int k_gui_datagrid_add_row(K_GUI_CTX *ctx, int id, const char **cells); /* one text per column, copied;
                                                           NULL array or entry: ""; index or -1 */
void k_gui_datagrid_clear_rows(K_GUI_CTX *ctx, int id); /* selection, marks and scroll reset; arrays kept */
int k_gui_datagrid_get_row_count(K_GUI_CTX *ctx, int id);                        /* 0 */
const char *k_gui_datagrid_get_cell(K_GUI_CTX *ctx, int id, int row, int col);   /* NULL out of range */

/* Selection: `selected` is the row last selected; multi-row mode keeps a flag per row. */
int k_gui_datagrid_get_selected(K_GUI_CTX *ctx, int id);                         /* -1 */
void k_gui_datagrid_set_selected(K_GUI_CTX *ctx, int id, int row); /* -1 clears; a valid row calls on_select */
void k_gui_datagrid_select_row(K_GUI_CTX *ctx, int id, int row, int selected);   /* flag; no callback */
int k_gui_datagrid_is_row_selected(K_GUI_CTX *ctx, int id, int row);             /* 0 */
int k_gui_datagrid_get_selected_rows(K_GUI_CTX *ctx, int id, int *rows, int capacity); /* count; writes
                                                                 up to capacity rows ascending */
void k_gui_datagrid_clear_selection(K_GUI_CTX *ctx, int id);
void k_gui_datagrid_set_multi_select(K_GUI_CTX *ctx, int id, int multi); /* off clears the flags */

/* Row colours */
void k_gui_datagrid_set_row_color(K_GUI_CTX *ctx, int id, int row, ALLEGRO_COLOR color);
void k_gui_datagrid_clear_row_color(K_GUI_CTX *ctx, int id, int row);
int k_gui_datagrid_get_row_color(K_GUI_CTX *ctx, int id, int row, ALLEGRO_COLOR *color); /* 1 when marked */
void k_gui_datagrid_clear_row_colors(K_GUI_CTX *ctx, int id);

/* Scrolling */
int k_gui_datagrid_get_scroll(K_GUI_CTX *ctx, int id);              /* first visible row; 0 */
void k_gui_datagrid_set_scroll(K_GUI_CTX *ctx, int id, int row);    /* clamped to 0 .. rows - 1 */
float k_gui_datagrid_get_hscroll(K_GUI_CTX *ctx, int id);           /* pixels; 0 */
void k_gui_datagrid_set_hscroll(K_GUI_CTX *ctx, int id, float offset); /* negative: 0 */

/* Sorting: cells that are both decimal digit strings compare by value (any length), others as
   bytes with ASCII letters folded; equal rows keep their order; selection is cleared, colours
   move with their rows. A column out of range only records the state (negative: -1). */
void k_gui_datagrid_sort(K_GUI_CTX *ctx, int id, int col, int direction); /* direction < 0: descending */
int k_gui_datagrid_get_sort(K_GUI_CTX *ctx, int id, int *col, int *dir); /* 1; 0 with -1 and 1 */

/* Shared with the event code and the tests. */
int _datagrid_compare_cells(const char *a, const char *b); /* -1, 0, 1; NULL reads as "" */
void _datagrid_sort_order(char *const *cells, size_t stride, size_t count, int dir,
                          size_t *idx); /* idx: row order of cells[r * stride] in direction dir */
int _datagrid_ensure_sel(K_GUI_DATAGRID_DATA *gd);    /* 1 when the selection flags exist */
int _datagrid_ensure_colors(K_GUI_DATAGRID_DATA *gd); /* 1 when the colour arrays exist */
