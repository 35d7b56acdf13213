/* Least form of the minimap: no window and no explored grid; the visible flag is kept. */
#include "minimap.h"

#include "k_gui_ops.h"
#include "window_toggle.h"

void minimap_init(MinimapState *state) {
    if (!state) return;
    *state = MinimapState{};
    state->visible = 1;
    state->window = state->zoom_in = state->zoom_reset = state->zoom_out = -1;
    state->zoom = 1.0f;
}

void minimap_toggle(MinimapState *state) {
    if (state) window_toggle_visible(state->ctx, state->window, &state->visible);
}

int minimap_is_visible(const MinimapState *state) { return state ? state->visible : 0; }
