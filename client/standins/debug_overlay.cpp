/* Least form of the debug overlay: no window, no samples; the visible flag is kept. */
#include "debug_overlay.h"

#include "k_gui_ops.h"
#include "window_toggle.h"

void debug_overlay_init(DebugOverlayState *state, ALLEGRO_FONT *font, int display_w, int display_h) {
    if (!state) return;
    *state = DebugOverlayState{};
    state->font = font;
    state->display_w = display_w, state->display_h = display_h;
    state->window = -1;
    state->width = 320;
}

void debug_overlay_toggle(DebugOverlayState *state) {
    if (state) window_toggle_visible(state->ctx, state->window, &state->visible);
}
