/* The datagrid's model: columns with display order, visibility and widths; rows of copied cell
   texts; per-row colours; single and multi-row selection; scrolling; sorting by one column. The
   painter and the pointer handling read the same record (K_GUI_DATAGRID_DATA in k_gui.h). */
#include "k_gui_datagrid.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Every public datagrid call resolves its id here. The kind is checked before the cast because
// wgt->data has a datagrid record behind it only for K_GUI_KIND_DATAGRID; a wrong id and a wrong
// kind both come back as nullptr.
K_GUI_DATAGRID_DATA *grid(K_GUI_CTX *ctx, int id) {
    __k_assert(ctx, return nullptr);
    K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, id);
    if (!wgt || wgt->type != K_GUI_KIND_DATAGRID) return nullptr;
    return static_cast<K_GUI_DATAGRID_DATA *>(wgt->data);
}

// Row -1, the "no row" value of selected and anchor, fails this test, so callers can pass
// gd->selected straight in.
bool valid_row(const K_GUI_DATAGRID_DATA *gd, int row) { return row >= 0 && static_cast<size_t>(row) < gd->nrows; }
bool valid_col(const K_GUI_DATAGRID_DATA *gd, int col) { return col >= 0 && static_cast<size_t>(col) < gd->ncols; }

// Only a non-empty run of 0-9 counts: "", "-5" and "1.5" are text to the comparison and the sort.
bool all_digits(const char *s) {
    if (!*s) return false;
    for (; *s; s++)
        if (*s < '0' || *s > '9') return false;
    return true;
}

/* Decimal digit strings by value, whatever their length: leading zeros skipped, then the longer
   is the larger, then the bytes decide. */
int compare_magnitude(const char *a, const char *b) {
    while (*a == '0') a++;
    while (*b == '0') b++;
    // With the zeros gone, "007" against "12" is "7" against "12": one digit against two, so -1
    // without a conversion that could overflow. "000" and "0" both become empty and compare equal.
    const size_t la = strlen(a), lb = strlen(b);
    if (la != lb) return la < lb ? -1 : 1;
    const int c = memcmp(a, b, la);
    // memcmp promises only a sign. Reducing it to -1, 0 or 1 lets the sort multiply the result by
    // a direction.
    return (c > 0) - (c < 0);
}

/* Bytes with ASCII letters folded to lower case, as strcasecmp in the "C" locale. */
int compare_folded(const char *a, const char *b) {
    for (;; a++, b++) {
        // Unsigned bytes place everything from 0x80 up after ASCII, whether plain char is signed
        // or not.
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        // The terminator takes part in the comparison, so "ab" sorts before "abc". When x equals y
        // and is zero, both strings have ended and the result is 0.
        if (x != y || !x) return (x > y) - (x < y);
    }
}

}  // namespace

// The numeric rule needs digits on both sides; one text cell sends the pair to the byte
// comparison. So "9" is below "10" by value, yet "9" is above "1a" by bytes.
int _datagrid_compare_cells(const char *a, const char *b) {
    if (!a) a = "";
    if (!b) b = "";
    if (all_digits(a) && all_digits(b)) return compare_magnitude(a, b);
    return compare_folded(a, b);
}

// The flags are made on first need and sized by row_capacity, not nrows, so rows can be appended
// without touching them until the capacity grows. A grid that has never held a row has no
// capacity, and the answer is 0.
int _datagrid_ensure_sel(K_GUI_DATAGRID_DATA *gd) {
    __k_assert(gd, return 0);
    if (gd->row_sel) return 1;
    if (gd->row_capacity == 0) return 0;
    K_ALLOC(gd->row_sel, unsigned char, gd->row_capacity);
    return gd->row_sel != nullptr;
}

// The colours and their marks exist as a pair or not at all. If either is missing both are dropped
// and made again, and a failure on the second array releases the first.
int _datagrid_ensure_colors(K_GUI_DATAGRID_DATA *gd) {
    __k_assert(gd, return 0);
    if (gd->row_color && gd->row_has_color) return 1;
    if (gd->row_capacity == 0) return 0;
    free(gd->row_color);
    free(gd->row_has_color);
    gd->row_has_color = nullptr;
    K_ALLOC(gd->row_color, ALLEGRO_COLOR, gd->row_capacity);
    if (!gd->row_color) return 0;
    K_ALLOC(gd->row_has_color, unsigned char, gd->row_capacity);
    if (!gd->row_has_color) {
        free(gd->row_color);
        gd->row_color = nullptr;
        return 0;
    }
    return 1;
}

/* ------------------------------------------------------------------------------------------ */
/* Columns                                                                                     */

int k_gui_datagrid_add_column(K_GUI_CTX *ctx, int id, const char *title, float width) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    // Refused while rows exist: cells is one flat array with ncols pointers per row, so a larger
    // ncols would make every stored row be read at the wrong offset.
    if (!gd || gd->nrows > 0) return -1;
    if (gd->ncols >= static_cast<size_t>(INT_MAX)) return -1;
    if (gd->ncols == gd->col_capacity) {
        // Keeps both the doubling and the byte count of the new block within size_t.
        if (gd->col_capacity > SIZE_MAX / 2 / sizeof(K_GUI_DATAGRID_COL)) return -1;
        const size_t cap = gd->col_capacity ? gd->col_capacity * 2 : K_GUI_DATAGRID_FIRST_COLS;
        // Growth goes through a fresh block, so a failed allocation returns with the old columns
        // still in place.
        K_GUI_DATAGRID_COL *tmp = nullptr;
        K_ALLOC(tmp, K_GUI_DATAGRID_COL, cap);
        if (!tmp) return -1;
        if (gd->columns && gd->ncols) memcpy(tmp, gd->columns, gd->ncols * sizeof *tmp);
        free(gd->columns);
        gd->columns = tmp;
        gd->col_capacity = cap;
        size_t *ord = nullptr;
        K_ALLOC(ord, size_t, cap);
        if (ord) {
            // A missing order array, left by an earlier failed allocation, is rebuilt as the
            // identity: with three columns ord starts as 0, 1, 2.
            if (gd->order) {
                memcpy(ord, gd->order, gd->ncols * sizeof *ord);
            } else {
                for (size_t i = 0; i < gd->ncols; i++) ord[i] = i;
            }
        }
        /* Without a grown order array the grid falls back to the identity order, which is never
           written past its size. */
        free(gd->order);
        // A null order does not fail the call. k_gui_datagrid_get_column_at then answers with the
        // position itself, and k_gui_datagrid_move_column does nothing.
        gd->order = ord;
    }
    K_GUI_DATAGRID_COL &col = gd->columns[gd->ncols];
    col = K_GUI_DATAGRID_COL{};
    k_gui_copy_text(col.title, sizeof col.title, title);
    col.visible = 1;
    // Zero, negative and NaN widths all fail the comparison and get the default. The minimum is
    // not applied here, so a width of 5 stays 5 until k_gui_datagrid_set_column_width is called.
    col.width = width > 0 ? width : K_GUI_DATAGRID_DEFAULT_COL_W;
    // A new column is shown last, whatever moves came before it.
    if (gd->order) gd->order[gd->ncols] = gd->ncols;
    ctx->dirty = 1;
    // ncols rises only after the slot and its order entry are filled.
    return static_cast<int>(gd->ncols++);
}

int k_gui_datagrid_get_column_count(K_GUI_CTX *ctx, int id) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    return gd ? static_cast<int>(gd->ncols) : 0;
}

const char *k_gui_datagrid_get_column_title(K_GUI_CTX *ctx, int id, int col) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    // The pointer leads into the columns array, which k_gui_datagrid_add_column frees when it
    // grows, so it must not be kept across that call.
    return gd && valid_col(gd, col) ? gd->columns[col].title : "";
}

void k_gui_datagrid_set_column_visible(K_GUI_CTX *ctx, int id, int col, int visible) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd || !valid_col(gd, col)) return;
    // Hiding changes only this flag; the column keeps its width, its display position and its
    // cells.
    gd->columns[col].visible = visible != 0;
    ctx->dirty = 1;
}

int k_gui_datagrid_is_column_visible(K_GUI_CTX *ctx, int id, int col) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    return gd && valid_col(gd, col) ? gd->columns[col].visible : 0;
}

void k_gui_datagrid_set_column_width(K_GUI_CTX *ctx, int id, int col, float width) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd || !valid_col(gd, col)) return;
    /* Written so that a NaN width lands on the minimum too. */
    gd->columns[col].width = width >= K_GUI_DATAGRID_MIN_COL_W ? width : K_GUI_DATAGRID_MIN_COL_W;
    ctx->dirty = 1;
}

float k_gui_datagrid_get_column_width(K_GUI_CTX *ctx, int id, int col) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    return gd && valid_col(gd, col) ? gd->columns[col].width : 0.0f;
}

int k_gui_datagrid_get_column_at(K_GUI_CTX *ctx, int id, int position) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd || !valid_col(gd, position)) return -1;
    return gd->order ? static_cast<int>(gd->order[position]) : position;
}

// Both arguments are display positions, and only the order array changes: column indexes, cells
// and the recorded sort column stay valid.
void k_gui_datagrid_move_column(K_GUI_CTX *ctx, int id, int from, int to) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd || !gd->order || !valid_col(gd, from) || !valid_col(gd, to) || from == to) return;
    const size_t taken = gd->order[from];
    // Moving right closes the gap from the left. With order 0 1 2 3, from 1 and to 3, two entries
    // shift to give 0 2 3 3, then the taken 1 goes to position 3: 0 2 3 1. The ranges overlap,
    // hence memmove.
    if (from < to) {
        memmove(gd->order + from, gd->order + from + 1, static_cast<size_t>(to - from) * sizeof(size_t));
    } else {
        // Moving left opens a gap instead: from 3 to 1, 0 1 2 3 becomes 0 1 1 2 and then 0 3 1 2.
        memmove(gd->order + to + 1, gd->order + to, static_cast<size_t>(from - to) * sizeof(size_t));
    }
    gd->order[to] = taken;
    ctx->dirty = 1;
}

float k_gui_datagrid_get_content_width(K_GUI_CTX *ctx, int id) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd) return 0.0f;
    float w = ctx->style.item_text_padding;
    // Display order does not matter to the sum, so the columns are taken by index.
    for (size_t c = 0; c < gd->ncols; c++)
        if (gd->columns[c].visible) w += gd->columns[c].width;
    return w;
}

void k_gui_datagrid_set_resize_callback(K_GUI_CTX *ctx, int id, K_GUI_CLICK_FN fn) {
    if (K_GUI_DATAGRID_DATA *gd = grid(ctx, id)) gd->on_resize = fn;
}

void k_gui_datagrid_set_row_menu_callback(K_GUI_CTX *ctx, int id, K_GUI_ROW_MENU_FN fn) {
    if (K_GUI_DATAGRID_DATA *gd = grid(ctx, id)) gd->on_row_menu = fn;
}

/* ------------------------------------------------------------------------------------------ */
/* Rows                                                                                        */

int k_gui_datagrid_add_row(K_GUI_CTX *ctx, int id, const char **cells) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd || gd->ncols == 0 || gd->nrows >= static_cast<size_t>(INT_MAX)) return -1;
    if (gd->nrows == gd->row_capacity) {
        const size_t cap = gd->row_capacity ? gd->row_capacity * 2 : K_GUI_DATAGRID_FIRST_ROWS;
        // The first test catches a doubling that wrapped round. The second divides rather than
        // multiplies, so the check on cap * ncols pointers cannot overflow itself.
        if (cap < gd->row_capacity || cap > SIZE_MAX / sizeof(char *) / gd->ncols) return -1;
        char **tmp = nullptr;
        K_ALLOC(tmp, char *, cap * gd->ncols);
        if (!tmp) return -1;
        // Only the pointers move to the new block; the strings stay where they are, so addresses
        // given out by k_gui_datagrid_get_cell survive the growth.
        if (gd->cells) memcpy(tmp, gd->cells, gd->nrows * gd->ncols * sizeof *tmp);
        free(gd->cells);
        gd->cells = tmp;
        const size_t old = gd->row_capacity;
        // Flags that were never made are not made here. Existing ones must grow with the cells,
        // because they are indexed by row.
        if (gd->row_sel) {
            unsigned char *ts = nullptr;
            K_ALLOC(ts, unsigned char, cap);
            if (ts) {
                memcpy(ts, gd->row_sel, old);
                free(gd->row_sel);
                gd->row_sel = ts;
            } else {
                /* The old flags would be too short for the new rows: drop them (nothing selected
                   by flag); they are made again on first need. */
                free(gd->row_sel);
                gd->row_sel = nullptr;
            }
        }
        // Both new arrays must exist before either old one is released, so colours and marks never
        // differ in length.
        if (gd->row_color && gd->row_has_color) {
            ALLEGRO_COLOR *tc = nullptr;
            unsigned char *th = nullptr;
            K_ALLOC(tc, ALLEGRO_COLOR, cap);
            if (tc) K_ALLOC(th, unsigned char, cap);
            if (tc && th) {
                memcpy(tc, gd->row_color, old * sizeof *tc);
                memcpy(th, gd->row_has_color, old);
                free(gd->row_color);
                free(gd->row_has_color);
                gd->row_color = tc;
                gd->row_has_color = th;
            } else {
                /* Likewise: marks shorter than the rows would be read past their end. */
                free(tc);
                free(gd->row_color);
                free(gd->row_has_color);
                gd->row_color = nullptr;
                gd->row_has_color = nullptr;
            }
        }
        // Raised only after the optional arrays have been grown or dropped, since their users take
        // row_capacity as their length.
        gd->row_capacity = cap;
    }
    char **row = gd->cells + gd->nrows * gd->ncols;
    for (size_t c = 0; c < gd->ncols; c++) {
        // A null array and a null entry both become an empty string, so each cell of a stored row
        // holds an allocated text that k_gui_datagrid_clear_rows can free.
        const char *text = cells && cells[c] ? cells[c] : "";
        row[c] = strdup(text);
        if (!row[c]) {
            k_log(LOG_ERR, "k_gui_datagrid_add_row: cell %zu of row %zu could not be copied", c, gd->nrows);
            // Frees just the copies made so far: if cell 2 fails, cells 0 and 1 go. The stale
            // pointers lie past nrows, where nothing reads them, and a later add overwrites them.
            for (size_t k = 0; k < c; k++) free(row[k]);
            return -1;
        }
    }
    // Growth copies only the old entries, so the new row's flag and colour mark are set
    // explicitly.
    if (gd->row_sel) gd->row_sel[gd->nrows] = 0;
    if (gd->row_has_color) gd->row_has_color[gd->nrows] = 0;
    ctx->dirty = 1;
    return static_cast<int>(gd->nrows++);
}

void k_gui_datagrid_clear_rows(K_GUI_CTX *ctx, int id) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd) return;
    if (gd->cells) {
        // Frees the texts but keeps the pointer block. Entries past nrows * ncols are left alone,
        // as they may hold no live string.
        for (size_t i = 0; i < gd->nrows * gd->ncols; i++) {
            free(gd->cells[i]);
            gd->cells[i] = nullptr;
        }
    }
    gd->nrows = 0;
    gd->selected = -1;
    gd->anchor = -1;
    gd->first_row = 0;
    if (gd->row_sel) memset(gd->row_sel, 0, gd->row_capacity);
    // Clearing the marks is enough; a colour value is read only where its mark is set. The sort
    // state and the horizontal offset are kept.
    if (gd->row_has_color) memset(gd->row_has_color, 0, gd->row_capacity);
    ctx->dirty = 1;
}

int k_gui_datagrid_get_row_count(K_GUI_CTX *ctx, int id) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    return gd ? static_cast<int>(gd->nrows) : 0;
}

const char *k_gui_datagrid_get_cell(K_GUI_CTX *ctx, int id, int row, int col) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd || !valid_row(gd, row) || !valid_col(gd, col)) return nullptr;
    // Cells are stored row by row: with 3 columns, row 2 and column 1 is entry 7. The grid owns
    // the text, which lasts until k_gui_datagrid_clear_rows frees it; sorting moves only the
    // pointer.
    return gd->cells[static_cast<size_t>(row) * gd->ncols + static_cast<size_t>(col)];
}

/* ------------------------------------------------------------------------------------------ */
/* Selection                                                                                   */

int k_gui_datagrid_get_selected(K_GUI_CTX *ctx, int id) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    return gd ? gd->selected : -1;
}

void k_gui_datagrid_set_selected(K_GUI_CTX *ctx, int id, int row) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd) return;
    // Clearing is handled before the range check, which would reject -1, and does not call
    // on_select.
    if (row == -1) {
        gd->selected = -1;
        ctx->dirty = 1;
        return;
    }
    if (!valid_row(gd, row)) return;
    gd->selected = row;
    ctx->dirty = 1;
    // Called last, so a callback that asks the grid for its selection already sees the new row.
    // The per-row flags and the anchor are not touched by this function.
    if (gd->on_select) gd->on_select(id, row, gd->user_data);
}

// Selecting a row also makes it the current row and the anchor. Clearing one resets selected only
// if it was that row; the anchor stays.
void k_gui_datagrid_select_row(K_GUI_CTX *ctx, int id, int row, int selected) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd || !valid_row(gd, row) || !_datagrid_ensure_sel(gd)) return;
    gd->row_sel[row] = selected != 0;
    if (selected) {
        gd->selected = row;
        gd->anchor = row;
    } else if (gd->selected == row) {
        gd->selected = -1;
    }
    ctx->dirty = 1;
}

int k_gui_datagrid_is_row_selected(K_GUI_CTX *ctx, int id, int row) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd || !valid_row(gd, row)) return 0;
    // The flags decide only in multi-row mode and when they exist; otherwise selected is the
    // single answer, as in k_gui_datagrid_get_selected_rows.
    if (gd->multi_select && gd->row_sel) return gd->row_sel[row] != 0;
    return row == gd->selected;
}

int k_gui_datagrid_get_selected_rows(K_GUI_CTX *ctx, int id, int *rows, int capacity) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd) return 0;
    if (!gd->multi_select || !gd->row_sel) {
        if (!valid_row(gd, gd->selected)) return 0;
        if (rows && capacity > 0) rows[0] = gd->selected;
        return 1;
    }
    int count = 0;
    for (size_t r = 0; r < gd->nrows; r++) {
        if (!gd->row_sel[r]) continue;
        // The count continues past a full buffer: three flagged rows with capacity 2 write two and
        // return 3. A null rows therefore asks for the size needed.
        if (rows && count < capacity) rows[count] = static_cast<int>(r);
        count++;
    }
    return count;
}

void k_gui_datagrid_clear_selection(K_GUI_CTX *ctx, int id) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd) return;
    if (gd->row_sel) memset(gd->row_sel, 0, gd->row_capacity);
    gd->selected = -1;
    gd->anchor = -1;
    ctx->dirty = 1;
}

void k_gui_datagrid_set_multi_select(K_GUI_CTX *ctx, int id, int multi) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd) return;
    gd->multi_select = multi != 0;
    // Leaving multi-row mode clears the flags and the anchor but keeps selected, which single mode
    // reads. Entering it with no row capacity makes no flags yet; k_gui_datagrid_select_row makes
    // them later.
    if (!gd->multi_select) {
        if (gd->row_sel) memset(gd->row_sel, 0, gd->row_capacity);
        gd->anchor = -1;
    } else if (gd->row_capacity > 0) {
        _datagrid_ensure_sel(gd);
    }
    ctx->dirty = 1;
}

/* ------------------------------------------------------------------------------------------ */
/* Row colours                                                                                 */

void k_gui_datagrid_set_row_color(K_GUI_CTX *ctx, int id, int row, ALLEGRO_COLOR color) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    // The colour arrays are made by the first colour set; if that fails, the row stays unmarked.
    if (!gd || !valid_row(gd, row) || !_datagrid_ensure_colors(gd)) return;
    gd->row_color[row] = color;
    gd->row_has_color[row] = 1;
    ctx->dirty = 1;
}

void k_gui_datagrid_clear_row_color(K_GUI_CTX *ctx, int id, int row) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd || !valid_row(gd, row) || !gd->row_has_color) return;
    gd->row_has_color[row] = 0;
    ctx->dirty = 1;
}

int k_gui_datagrid_get_row_color(K_GUI_CTX *ctx, int id, int row, ALLEGRO_COLOR *color) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    // A result of 0 leaves the caller's colour variable unwritten.
    if (!gd || !valid_row(gd, row) || !gd->row_has_color || !gd->row_color || !gd->row_has_color[row]) return 0;
    if (color) *color = gd->row_color[row];
    return 1;
}

void k_gui_datagrid_clear_row_colors(K_GUI_CTX *ctx, int id) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd) return;
    if (gd->row_has_color) memset(gd->row_has_color, 0, gd->row_capacity);
    ctx->dirty = 1;
}

/* ------------------------------------------------------------------------------------------ */
/* Scrolling                                                                                   */

int k_gui_datagrid_get_scroll(K_GUI_CTX *ctx, int id) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    return gd ? gd->first_row : 0;
}

void k_gui_datagrid_set_scroll(K_GUI_CTX *ctx, int id, int row) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd) return;
    // An empty grid uses 0 rather than -1, because std::clamp requires the lower bound not to
    // exceed the upper. With 50 rows a request for 80 gives 49.
    const int last = gd->nrows ? static_cast<int>(gd->nrows) - 1 : 0;
    gd->first_row = std::clamp(row, 0, last);
    ctx->dirty = 1;
}

float k_gui_datagrid_get_hscroll(K_GUI_CTX *ctx, int id) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    return gd ? gd->hscroll : 0.0f;
}

void k_gui_datagrid_set_hscroll(K_GUI_CTX *ctx, int id, float offset) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd) return;
    // NaN fails the comparison and becomes 0. There is no upper limit here.
    gd->hscroll = offset > 0 ? offset : 0.0f;
    ctx->dirty = 1;
}

/* ------------------------------------------------------------------------------------------ */
/* Sorting                                                                                     */

int k_gui_datagrid_get_sort(K_GUI_CTX *ctx, int id, int *col, int *dir) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    // Both outputs are filled even when the id is no datagrid, so callers may read them without
    // checking the result.
    if (col) *col = gd ? gd->sort_col : -1;
    if (dir) *dir = gd ? gd->sort_dir : 1;
    return gd != nullptr;
}

// Fills idx with old row numbers in their new order and moves no cell. Multiplying by dir reverses
// unequal pairs but leaves 0 as 0, so equal rows keep their order in both directions.
void _datagrid_sort_order(char *const *cells, size_t stride, size_t count, int dir, size_t *idx) {
    // The caller has already offset cells to the sort column. For column 1 of 3, row 2 reads entry
    // 6 from there, which is entry 7 of the whole array.
    auto keys = [&](size_t r) { return cells[r * stride]; };
    for (size_t i = 0; i < count; i++) idx[i] = i;
    /* The comparison is a total order inside each class (all decimal digits or empty; none of
       them decimal digits), where a stable sort gives exactly the insertion sort's order. Across
       the classes it is not transitive, so there the insertion sort itself runs. */
    bool any_digits = false, any_text = false;
    for (size_t i = 0; i < count; i++) {
        const char *k = keys(i) ? keys(i) : "";
        // Empty cells belong to neither class: they compare below any digits or text, so they
        // break neither ordering.
        if (!*k) continue;
        if (all_digits(k)) {
            any_digits = true;
        } else {
            any_text = true;
        }
    }
    // Mixed columns can form a cycle: "9" is below "10" by value, "10" below "1a" and "1a" below
    // "9" by bytes. std::stable_sort requires a consistent ordering, so such input must not reach
    // it.
    if (!(any_digits && any_text)) {
        std::stable_sort(idx, idx + count, [&](size_t a, size_t b) {
            return _datagrid_compare_cells(keys(a), keys(b)) * dir < 0;
        });
        return;
    }
    for (size_t i = 1; i < count; i++) {
        const size_t key = idx[i];
        size_t j = i;
        // Stops at the first neighbour that is not greater, so a mixed column's result depends on
        // its starting order: "10", "1a", "9" stays as it is. The cost can grow with the square of
        // the row count.
        while (j > 0 && _datagrid_compare_cells(keys(idx[j - 1]), keys(key)) * dir > 0) {
            idx[j] = idx[j - 1];
            j--;
        }
        idx[j] = key;
    }
}

// Works out the order first, then gathers cells, colours and marks by it. If idx or the new cell
// block cannot be allocated, it returns with the rows, selection and sort state unchanged.
void k_gui_datagrid_sort(K_GUI_CTX *ctx, int id, int col, int direction) {
    K_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd) return;
    const int d = direction < 0 ? -1 : 1;
    // With fewer than two rows there is nothing to reorder, so the selection survives and only the
    // sort state is recorded.
    if (valid_col(gd, col) && gd->nrows >= 2) {
        const size_t rows = gd->nrows, cols = gd->ncols;
        size_t *idx = nullptr;
        K_ALLOC(idx, size_t, rows);
        if (!idx) return;
        _datagrid_sort_order(gd->cells + col, cols, rows, d, idx);
        char **nc = nullptr;
        K_ALLOC(nc, char *, rows * cols);
        if (!nc) {
            free(idx);
            return;
        }
        // idx[r] names the old row that belongs at r: with idx 2 0 1, new row 0 is old row 2. Only
        // pointers are copied, so freeing the old block afterwards loses no text.
        for (size_t r = 0; r < rows; r++) memcpy(nc + r * cols, gd->cells + idx[r] * cols, cols * sizeof *nc);
        free(gd->cells);
        gd->cells = nc;
        if (gd->row_color && gd->row_has_color) {
            ALLEGRO_COLOR *tc = nullptr;
            unsigned char *th = nullptr;
            K_ALLOC(tc, ALLEGRO_COLOR, rows);
            if (tc) K_ALLOC(th, unsigned char, rows);
            if (tc && th) {
                for (size_t r = 0; r < rows; r++) {
                    // Colours and marks are gathered through the same idx as the cells, which
                    // keeps each colour on its own row.
                    tc[r] = gd->row_color[idx[r]];
                    th[r] = gd->row_has_color[idx[r]];
                }
                free(gd->row_color);
                free(gd->row_has_color);
                gd->row_color = tc;
                gd->row_has_color = th;
            } else {
                free(tc);
            }
        }
        free(idx);
        /* The arrays indexed by row keep at least this many entries. */
        gd->row_capacity = rows;
        // Row numbers now name different rows, so the old selection and anchor would point at the
        // wrong ones.
        gd->selected = -1;
        gd->anchor = -1;
        if (gd->row_sel) memset(gd->row_sel, 0, gd->row_capacity);
    }
    gd->sort_col = col < 0 ? -1 : col;
    gd->sort_dir = d;
    ctx->dirty = 1;
}
