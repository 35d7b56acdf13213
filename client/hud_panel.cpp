/* HUD panel windows: see hud_panel.h. */
#include "hud_panel.h"

#include <algorithm>
#include <cmath>

#include "gui_persist.h"

namespace {
constexpr float kGap = 4, kPlayerEdge = 236; /* the player frame's default: 16 pixels from the right edge */
}  // namespace

int hud_panel_add(K_GUI_CTX *ctx, const char *title, float x, float y, float w, float h) {
    if (!ctx) return -1;
    const int id = k_gui_add_window(ctx, title, x, y, w, h);
    if (id < 0) return -1;
    k_gui_window_set_flags(ctx, id, K_GUI_WFLAG_NO_TITLEBAR | K_GUI_WFLAG_NO_KEY_FOCUS);
    k_gui_window_set_zorder(ctx, id, K_GUI_ZORDER_FIXED, 0);
    if (K_GUI_WINDOW *win = k_gui_get_window(ctx, id)) {
        win->theme.bg_normal = al_map_rgba(0, 0, 0, 0);
        win->theme.border_normal = al_map_rgba(0, 0, 0, 0);
    }
    return id;
}

int hud_panel_replace(K_GUI_CTX *ctx, int old_window, const char *title, float x, float y, float w, float h,
                      int visible) {
    if (!ctx) return -1;
    if (old_window >= 0 && k_gui_get_window(ctx, old_window)) {
        // The old position overwrites x and y, so it has to be read before the window is removed;
        // the caller's x and y count only when there is no old window.
        client_gui_get_window_pos(ctx, old_window, &x, &y);
        k_gui_remove_window(ctx, old_window);
    }
    const int id = hud_panel_add(ctx, title, x, y, w, h);
    // A hidden panel is still created and then closed, so the caller gets a valid id to keep.
    if (id >= 0 && !visible) k_gui_close_window(ctx, id);
    return id;
}

HudTopRow hud_panel_top_row(int display_w) {
    const float W = static_cast<float>(display_w), bar = HOTBAR_WINDOW_W;
    HudTopRow r;
    // At width 1920 centring wins: min(560, 880) is 560. At 1100 the player frame limits it:
    // min(150, 60) is 60. At 1024 the limit is -16, raised to 0.
    r.hotbar_x = std::max(0.0f, std::min(static_cast<float>(display_w / 2) - bar / 2, W - kPlayerEdge - kGap - bar));
    // At width 1024 the hot bar ends at 800, so the frame moves from 788 to 804, exactly 220 from
    // the edge.
    r.player_x = std::max(W - kPlayerEdge, std::min(r.hotbar_x + bar + kGap, W - COMBAT_HUD_PLAYER_W));
    r.target_x = std::floor(r.hotbar_x + (bar - COMBAT_HUD_TARGET_W) / 2);
    r.target_y = HOTBAR_TOP + HOTBAR_WINDOW_H + kGap;
    return r;
}
