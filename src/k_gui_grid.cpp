/* The virtual grid: see k_gui_grid.h. */
#include "k_gui_grid.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "k_gui_ops.h"
#include "k_gui_prim.h"
#include "k_gui_values.h"
#include "k_gui_views.h"

namespace {

// Lays out a number of equal cells in rows and has callbacks draw just the rows near the view, so
// nothing is stored per cell. One record, owned by the custom widget, holds the sizes and the
// scroll offset; it is found through the widget's user data with the draw hook as the key. Changes
// of rectangle, cell size or count go through k_gui_grid_layout, which decides on the scrollbar
// and corrects the offset. Other offset changes go through scrolled(), while movement of the bar
// comes back through k_gui_grid_on_scrollbar, with the updating flag breaking the loop between the
// two.
K_GUI_GRID *grid_of(K_GUI_CTX *ctx, int widget) {
    return static_cast<K_GUI_GRID *>(k_gui_custom_user_data(ctx, widget, k_gui_grid_draw));
}

double pitch_of(const K_GUI_GRID *grid) { return static_cast<double>(grid->cell_h) + grid->gap; }

// Rounds up without adding to count first, which could overflow near the top of the range. 10
// cells in 4 columns give 2 full rows and 1 more. columns must not be 0, which
// k_gui_grid_columns_for ensures.
uint64_t rows_of(const K_GUI_GRID *grid, int columns) {
    const uint64_t c = static_cast<uint64_t>(columns);
    return grid->count / c + (grid->count % c != 0);
}

void redraw(K_GUI_GRID *grid) { k_gui_request_redraw(grid->ctx); }

// The offset is corrected before the scrollbar is told, so the bar never receives a position out
// of range.
void scrolled(K_GUI_GRID *grid) {
    k_gui_grid_clamp_scroll(grid);
    if (grid->has_scrollbar) k_gui_grid_sync_scrollbar(grid);
    redraw(grid);
}

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* Rules                                                                                       */

int k_gui_grid_columns_for(const K_GUI_GRID *grid, float width) {
    // Counts cells with one gap between neighbours. A width of 350 with cells of 100 and a gap of
    // 10 gives 360 / 110, so 3 columns.
    const double fit = std::floor((static_cast<double>(width) + grid->gap) / (static_cast<double>(grid->cell_w) + grid->gap));
    return fit >= 1 ? static_cast<int>(std::min(fit, static_cast<double>(INT_MAX))) : 1; /* NaN: 1 */
}

double k_gui_grid_content_height(const K_GUI_GRID *grid, float width) {
    // Each row brings the gap above it, and one more gap closes the bottom. 3 rows of 50 with a
    // gap of 10 are 190 high.
    return static_cast<double>(rows_of(grid, k_gui_grid_columns_for(grid, width))) * pitch_of(grid) + grid->gap;
}

void k_gui_grid_clamp_scroll(K_GUI_GRID *grid) {
    // The furthest offset shows the end of the content at the bottom of the view: 190 of content
    // in a height of 100 allows 90. Content shorter than the view allows only 0.
    const double most = std::max(0.0, k_gui_grid_content_height(grid, grid->content_w) - grid->height);
    if (grid->scroll > most) grid->scroll = most;
    if (!(grid->scroll > 0)) grid->scroll = 0; /* also a NaN */
}

void k_gui_grid_sync_scrollbar(K_GUI_GRID *grid) {
    // While updating is set, k_gui_grid_on_scrollbar ignores calls, so a callback caused by these
    // two setters cannot write the offset back.
    grid->updating = 1;
    k_gui_scrollbar_set_size(grid->ctx, grid->scrollbar, k_gui_grid_content_height(grid, grid->content_w), grid->height);
    k_gui_scrollbar_set_position(grid->ctx, grid->scrollbar, grid->scroll);
    grid->updating = 0;
}

void k_gui_grid_layout(K_GUI_GRID *grid) {
    // The test uses the full width, as if there were no bar, so the answer does not depend on the
    // previous layout. Content that is too tall by no more than the slack gets no bar.
    const bool needed = grid->count > 0 && grid->height + K_GUI_GRID_FIT_SLACK < k_gui_grid_content_height(grid, grid->width);
    // A bar takes its width from the cells, which may lower the number of columns and make the
    // content taller still.
    grid->content_w = needed ? std::max(1.0f, grid->width - grid->scrollbar_w) : grid->width;
    k_gui_widget_set_rect(grid->ctx, grid->widget, grid->x, grid->y, grid->content_w, grid->height);
    k_gui_widget_set_rect(grid->ctx, grid->scrollbar, grid->x + grid->content_w, grid->y,
                          grid->scrollbar_w > 0 ? grid->scrollbar_w : 1.0f, grid->height);
    if (needed) {
        // A bar that is needed stays hidden while the grid itself is hidden.
        k_gui_widget_set_visible(grid->ctx, grid->scrollbar, grid->visible);
        grid->has_scrollbar = 1;
        // The number of columns may just have changed, so the old offset is checked against the
        // new content height before the bar is updated.
        k_gui_grid_clamp_scroll(grid);
        k_gui_grid_sync_scrollbar(grid);
    } else {
        k_gui_widget_set_visible(grid->ctx, grid->scrollbar, 0);
        grid->has_scrollbar = 0;
        grid->scroll = 0;
    }
    redraw(grid);
}

// px and py are relative to the widget, and w must be the width the cells are drawn with, or the
// columns will not match. With 3 columns, cells of 100 by 50, a gap of 10 and a scroll of 60, the
// point 215, 65 is column 1 and row 2, so index 7.
int k_gui_grid_hit(const K_GUI_GRID *grid, float w, float px, float py, uint64_t *index) {
    if (!grid || grid->count == 0) return 0;
    const int columns = k_gui_grid_columns_for(grid, w);
    /* Every cell owns the gap left of it and the gap above it, so a point never falls between
       cells; past the last column counts as the last. */
    const double column = std::floor(static_cast<double>(px) / (static_cast<double>(grid->cell_w) + grid->gap));
    const double down = static_cast<double>(py) + grid->scroll;
    const double row = down < 0 ? 0 : std::floor(down / pitch_of(grid));
    // Written as a negated comparison so that a NaN is also a miss.
    if (!(row < static_cast<double>(rows_of(grid, columns)))) return 0;
    // The column is limited before the cast, since converting a negative or too large double to an
    // integer is undefined.
    const uint64_t col = column < 0 ? 0 : static_cast<uint64_t>(std::min(column, static_cast<double>(columns - 1)));
    const uint64_t at = static_cast<uint64_t>(row) * static_cast<uint64_t>(columns) + col;
    // The last row may be only partly filled, and its empty places are no hit.
    if (at >= grid->count) return 0;
    if (index) *index = at;
    return 1;
}

void k_gui_grid_on_scrollbar(int, double position, void *data) {
    auto *grid = static_cast<K_GUI_GRID *>(data);
    // Only movement that did not come from k_gui_grid_sync_scrollbar gets past this. The bar is
    // not updated in return, as it already has the position.
    if (!grid || grid->updating) return;
    grid->scroll = position;
    k_gui_grid_clamp_scroll(grid);
    redraw(grid);
}

/* ------------------------------------------------------------------------------------------ */
/* Making and changing                                                                         */

int k_gui_grid_new(K_GUI_CTX *ctx, int window, const K_GUI_GRID_CALLBACKS *callbacks, void *user_data) {
    __k_assert(ctx, return -1);
    __k_assert(callbacks, return -1);
    if (!callbacks->draw_cell) {
        k_log(LOG_ERR, "grid: draw_cell is required");
        return -1;
    }
    // The zeroed memory is relied on: count, scroll, has_scrollbar and updating all start at 0.
    auto *grid = static_cast<K_GUI_GRID *>(calloc(1, sizeof(K_GUI_GRID)));
    if (!grid) return -1;
    grid->ctx = ctx;
    // The callbacks are copied, so the caller's struct need not outlive this call.
    grid->callbacks = *callbacks;
    grid->user_data = user_data;
    grid->cell_w = grid->cell_h = K_GUI_GRID_CELL;
    grid->gap = K_GUI_GRID_GAP;
    grid->width = grid->height = grid->content_w = K_GUI_GRID_SIZE;
    grid->scrollbar_w = K_GUI_GRID_SCROLLBAR_W;
    grid->visible = 1;
    grid->widget = k_gui_add_custom(ctx, window, 0, 0, K_GUI_GRID_SIZE, K_GUI_GRID_SIZE, k_gui_grid_draw, grid);
    if (grid->widget < 0) {
        // Freed by hand because no widget was made that could own the record.
        free(grid);
        return -1;
    }
    /* From here the widget owns the record, so a failure below frees it with the window. */
    k_gui_custom_set_mouse(ctx, grid->widget, k_gui_grid_on_mouse, grid);
    k_gui_custom_set_destroy(ctx, grid->widget, k_gui_grid_destroy);
    grid->scrollbar = k_gui_add_scrollbar(ctx, window, 0, 0, K_GUI_GRID_SIZE, K_GUI_GRID_SIZE, 1, K_GUI_SHAPE_ROUNDED,
                                          1, 1, k_gui_grid_on_scrollbar, grid);
    if (grid->scrollbar < 0) {
        k_log(LOG_ERR, "grid: cannot create its scrollbar");
        // The record must not be freed here, as the widget still points to it. The widget is
        // hidden instead and the caller gets -1.
        k_gui_widget_set_visible(ctx, grid->widget, 0);
        return -1;
    }
    // The bar stays hidden until a layout finds that it is needed.
    k_gui_widget_set_visible(ctx, grid->scrollbar, 0);
    return grid->widget;
}

void k_gui_grid_set_rect(K_GUI_CTX *ctx, int widget, float x, float y, float width, float height, float scrollbar_w) {
    K_GUI_GRID *grid = grid_of(ctx, widget);
    if (!grid) return;
    grid->x = x;
    grid->y = y;
    // A size under 1, or a NaN, becomes 1, so later layouts have a usable area.
    grid->width = width > 1 ? width : 1.0f;
    grid->height = height > 1 ? height : 1.0f;
    grid->scrollbar_w = scrollbar_w > 0 ? scrollbar_w : 0.0f;
    k_gui_grid_layout(grid);
}

void k_gui_grid_set_cell_size(K_GUI_CTX *ctx, int widget, float cell_w, float cell_h, float gap) {
    K_GUI_GRID *grid = grid_of(ctx, widget);
    // A cell size that is not positive rejects the whole call and keeps the old sizes, which also
    // keeps the divisions by cell size plus gap away from zero. A negative gap is taken as 0
    // instead.
    if (!grid || !(cell_w > 0) || !(cell_h > 0)) return;
    grid->cell_w = cell_w;
    grid->cell_h = cell_h;
    grid->gap = gap > 0 ? gap : 0.0f;
    k_gui_grid_layout(grid);
}

void k_gui_grid_set_count(K_GUI_CTX *ctx, int widget, uint64_t count) {
    K_GUI_GRID *grid = grid_of(ctx, widget);
    if (!grid) return;
    grid->count = count;
    // The offset survives a change of count as far as the new height allows; without a bar it
    // returns to 0.
    k_gui_grid_layout(grid);
}

void k_gui_grid_set_visible(K_GUI_CTX *ctx, int widget, int visible) {
    K_GUI_GRID *grid = grid_of(ctx, widget);
    if (!grid) return;
    // Remembered in the record as well, so a layout made while the grid is hidden does not show
    // the bar.
    grid->visible = visible ? 1 : 0;
    k_gui_widget_set_visible(ctx, grid->widget, grid->visible);
    k_gui_widget_set_visible(ctx, grid->scrollbar, grid->visible && grid->has_scrollbar);
    redraw(grid);
}

int k_gui_grid_columns(K_GUI_CTX *ctx, int widget) {
    const K_GUI_GRID *grid = grid_of(ctx, widget);
    return grid ? k_gui_grid_columns_for(grid, grid->content_w) : 0;
}

double k_gui_grid_get_scroll(K_GUI_CTX *ctx, int widget) {
    const K_GUI_GRID *grid = grid_of(ctx, widget);
    return grid ? grid->scroll : 0;
}

void k_gui_grid_set_scroll(K_GUI_CTX *ctx, int widget, double offset) {
    K_GUI_GRID *grid = grid_of(ctx, widget);
    if (!grid) return;
    // Stored as given, NaN included; scrolled() brings it into range.
    grid->scroll = offset;
    scrolled(grid);
}

// Scrolls as little as possible to show the cell's row, and not at all if it is fully in view. An
// index past the end is ignored.
void k_gui_grid_scroll_to(K_GUI_CTX *ctx, int widget, uint64_t index) {
    K_GUI_GRID *grid = grid_of(ctx, widget);
    if (!grid || index >= grid->count) return;
    const uint64_t row = index / static_cast<uint64_t>(k_gui_grid_columns_for(grid, grid->content_w));
    const double pitch = pitch_of(grid), r = static_cast<double>(row);
    // The first row counts from 0 so that the gap above it shows too. With cells 50 high, a gap of
    // 10 and a height of 100, row 3 spans 190 to 250, so an offset of 0 becomes 150.
    const double top = row == 0 ? 0 : r * pitch + grid->gap, bottom = (r + 1) * pitch + grid->gap;
    if (top < grid->scroll) grid->scroll = top;
    // Tested second, so in a view shorter than the row the bottom edge wins.
    if (grid->scroll + grid->height < bottom) grid->scroll = bottom - grid->height;
    scrolled(grid);
}

int k_gui_grid_index_at(K_GUI_CTX *ctx, int widget, float x, float y, uint64_t *index) {
    __k_assert(index, return 0);
    const K_GUI_GRID *grid = grid_of(ctx, widget);
    if (!grid || !grid->visible || grid->count == 0) return 0;
    float left = 0, top = 0, w = 0, h = 0;
    if (!k_gui_widget_screen_rect(ctx, widget, &left, &top, &w, &h)) return 0;
    // The right and bottom edges are outside here, so a point on the border with a neighbouring
    // widget is not taken by both.
    if (!(x >= left && x < left + w && y >= top && y < top + h)) return 0;
    return k_gui_grid_hit(grid, w, x - left, y - top, index);
}

// The rectangle is filled in even when the cell is scrolled out of view; the result then is 0. It
// is also 0 for an unknown widget, a bad index or no screen rectangle, and then the outputs are
// untouched.
int k_gui_grid_cell_rect(K_GUI_CTX *ctx, int widget, uint64_t index, float *x, float *y, float *w, float *h) {
    const K_GUI_GRID *grid = grid_of(ctx, widget);
    if (!grid || index >= grid->count) return 0;
    float left = 0, top = 0, area_w = 0, area_h = 0;
    if (!k_gui_widget_screen_rect(ctx, widget, &left, &top, &area_w, &area_h)) return 0;
    const uint64_t columns = static_cast<uint64_t>(k_gui_grid_columns_for(grid, area_w));
    const double row = static_cast<double>(index / columns), column = static_cast<double>(index % columns);
    const float cx = left + grid->gap + static_cast<float>(column * (static_cast<double>(grid->cell_w) + grid->gap));
    const float cy = top + grid->gap + static_cast<float>(row * pitch_of(grid) - grid->scroll);
    if (x) *x = cx;
    if (y) *y = cy;
    if (w) *w = grid->cell_w;
    if (h) *h = grid->cell_h;
    // A cell that is only partly in view vertically counts as visible.
    return cy < top + area_h && cy + grid->cell_h > top ? 1 : 0;
}

int k_gui_grid_scrollbar(K_GUI_CTX *ctx, int widget) {
    const K_GUI_GRID *grid = grid_of(ctx, widget);
    return grid ? grid->scrollbar : -1;
}

int k_gui_grid_has_scrollbar(K_GUI_CTX *ctx, int widget) {
    const K_GUI_GRID *grid = grid_of(ctx, widget);
    return grid ? grid->has_scrollbar : 0;
}

/* ------------------------------------------------------------------------------------------ */
/* The widget's hooks                                                                          */

void k_gui_grid_draw(K_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *, void *data) {
    const auto *grid = static_cast<const K_GUI_GRID *>(data);
    if (!widget || !grid) return;
    const float w = widget->w, h = widget->h;
    const K_GUI_GRID_CALLBACKS &cb = grid->callbacks;
    // The background is drawn even for an empty grid, and outside the clip set up below.
    if (cb.draw_background) cb.draw_background(widget->id, x, y, w, h, grid->user_data);
    if (grid->count == 0 || !cb.draw_cell) return;
    const int columns = k_gui_grid_columns_for(grid, w);
    const uint64_t cols = static_cast<uint64_t>(columns), rows = rows_of(grid, columns);
    const double pitch = pitch_of(grid);
    // The first row that can reach into the view. With a gap of 10, a pitch of 60 and a scroll of
    // 130 it is row 2, whose cells begin exactly at the top edge.
    const uint64_t first = grid->scroll > grid->gap ? static_cast<uint64_t>(std::floor((grid->scroll - grid->gap) / pitch)) : 0;
    // One row more than fits is included because rows may be cut off at both ends. count is not 0
    // here, so rows is at least 1 and rows - 1 cannot wrap.
    const uint64_t last = std::min(first + 1 + static_cast<uint64_t>(std::max(0.0, std::floor(h / pitch))), rows - 1);
    {
        K_GUI_CLIP_SCOPE clip(x, y, w, h);
        int cx = 0, cy = 0, cw = 0, ch = 0;
        al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
        // With nothing left to draw into, the function ends here and on_visible is not called
        // either.
        if (cw <= 0 || ch <= 0) return;
        const double step_x = static_cast<double>(grid->cell_w) + grid->gap;
        for (uint64_t row = first; row <= last; row++) {
            /* Relative to the view in doubles first: the row's own offset may be far past 2^24. */
            const float top = y + grid->gap + static_cast<float>(static_cast<double>(row) * pitch - grid->scroll);
            for (uint64_t col = 0; col < cols; col++) {
                const uint64_t index = row * cols + col;
                // Ends a last row that is only partly filled.
                if (index >= grid->count) break;
                cb.draw_cell(widget->id, index, x + grid->gap + static_cast<float>(static_cast<double>(col) * step_x), top,
                             grid->cell_w, grid->cell_h, grid->user_data);
            }
        }
    }
    // The range is in cell indices cut to count, and its end lies one row beyond the last drawn
    // row. With rows 2 to 4 drawn in 3 columns it runs from 6 to 18, though 14 is the last cell
    // drawn.
    if (cb.on_visible)
        cb.on_visible(widget->id, std::min(grid->count, first * cols), std::min(grid->count, (last + 2) * cols),
                      grid->user_data);
}

int k_gui_grid_on_mouse(int widget_id, K_GUI_CUSTOM_MOUSE *mouse, void *data) {
    auto *grid = static_cast<K_GUI_GRID *>(data);
    if (!grid || !mouse) return 0;
    const K_GUI_WIDGET *wgt = k_gui_get_widget(grid->ctx, widget_id);
    if (!wgt) return 0;
    const K_GUI_GRID_CALLBACKS &cb = grid->callbacks;
    switch (mouse->kind) {
        case K_GUI_MOUSE_WHEEL:
            // The callback goes first, and a nonzero result keeps the grid from scrolling.
            if (cb.on_wheel && cb.on_wheel(widget_id, mouse->wheel, mouse->modifiers, grid->user_data)) {
                redraw(grid);
                return 1;
            }
            // One wheel unit is one row, and a positive one scrolls up. The event counts as
            // handled even at the end of the content.
            grid->scroll -= pitch_of(grid) * mouse->wheel;
            scrolled(grid);
            return 1;
        case K_GUI_MOUSE_DOWN: {
            uint64_t index = 0;
            // A press on no cell is still reported to on_click, with index -1, but the result of 0
            // says the grid did not handle it.
            const int hit = k_gui_grid_hit(grid, wgt->w, mouse->x, mouse->y, &index);
            float left = 0, top = 0;
            k_gui_widget_screen_rect(grid->ctx, widget_id, &left, &top, nullptr, nullptr);
            /* The callback may remove the grid's window: nothing of the grid is read after it. */
            if (cb.on_click)
                cb.on_click(widget_id, hit ? static_cast<int64_t>(index) : -1, mouse->button, left + mouse->x,
                            top + mouse->y, grid->user_data);
            return hit;
        }
        default: return 0;
    }
}

// Runs as the widget's destroy hook and pairs with the calloc in k_gui_grid_new.
void k_gui_grid_destroy(void *grid) { free(grid); }
