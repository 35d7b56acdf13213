/* Least form of the minimap: the explored grid is kept; the panel is an empty window. */
#include "minimap.h"

#include <algorithm>
#include <cstdlib>

#include "config.h"
#include "k_gui_ops.h"
#include "localization.h"
#include "window_toggle.h"

// Overwrites the whole record without freeing anything, so a record that already owns an explored
// grid must go through minimap_free first.
void minimap_init(MinimapState *state) {
    if (!state) return;
    *state = MinimapState{};
    state->visible = 1;
    state->window = state->zoom_in = state->zoom_reset = state->zoom_out = -1;
    // A configured zoom of 0.5 becomes 1, and 40 becomes 16.
    state->zoom = std::clamp(g_client_config.minimap_zoom, 1.0f, 16.0f);
}

void minimap_show(MinimapState *state, K_GUI_CTX *ctx, int display_w, int display_h) {
    if (!state || !ctx) return;
    state->ctx = ctx;
    state->display_w = display_w, state->display_h = display_h;
    state->window = k_gui_add_window(ctx, loc_get_or("ui.win.minimap", "Minimap"), display_w - MINIMAP_MARGIN,
                                     display_h - MINIMAP_MARGIN, MINIMAP_SIZE, MINIMAP_SIZE);
    if (state->window < 0) return;
    k_gui_window_set_flags(ctx, state->window, K_GUI_WFLAG_NO_TITLEBAR);
    k_gui_window_set_zorder(ctx, state->window, K_GUI_ZORDER_FIXED, 0);
    // The window is created even when hidden, so minimap_toggle has an id to work with.
    if (!state->visible) k_gui_close_window(ctx, state->window);
}

void minimap_set_bounds(MinimapState *state, int grid_w, int grid_h, int origin_cx, int origin_cy) {
    if (!state) return;
    // A size of 0 or less becomes 1, so the grid has at least one cell and the row arithmetic in
    // minimap_mark_explored holds.
    const int w = std::clamp(grid_w, 1, MINIMAP_GRID_MAX), h = std::clamp(grid_h, 1, MINIMAP_GRID_MAX);
    uint8_t *grid = static_cast<uint8_t *>(calloc(static_cast<size_t>(w) * h, 1));
    // The old grid is freed only after this check; a failed allocation leaves grid, size and
    // origin unchanged and still matching each other.
    if (!grid) return;
    free(state->explored);
    state->explored = grid;
    state->grid_w = w, state->grid_h = h;
    state->origin_cx = origin_cx, state->origin_cy = origin_cy;
}

void minimap_mark_explored(MinimapState *state, int cx, int cy) {
    if (!state || !state->explored) return;
    const long x = static_cast<long>(cx) - state->origin_cx, y = static_cast<long>(cy) - state->origin_cy;
    if (x < 0 || y < 0 || x >= state->grid_w || y >= state->grid_h) return;
    // Cells lie row by row, one byte each: with grid_w 8, column 2 of row 3 is byte 3 * 8 + 2 =
    // 26.
    state->explored[y * state->grid_w + x] = 1;
}

// The null grid pointer makes later minimap_mark_explored calls do nothing and a second free
// harmless. The GUI window itself is not removed, only its id is forgotten.
void minimap_free(MinimapState *state) {
    if (!state) return;
    free(state->explored);
    state->explored = nullptr;
    state->grid_w = state->grid_h = 0;
    state->ctx = nullptr;
    state->window = -1;
}

void minimap_toggle(MinimapState *state) {
    if (state) window_toggle_visible(state->ctx, state->window, &state->visible);
}

int minimap_is_visible(const MinimapState *state) { return state ? state->visible : 0; }
