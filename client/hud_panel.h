/* HUD panels: the toolkit windows without title bar, with a see-through background, in the fixed
   layer, that the hot bar, the combat HUD and the minimap draw themselves into. A panel that
   rebuilds itself keeps the place the player gave it and removes the window it replaces, so that
   rebuilds never pile windows up in the context. Main thread only. */
#pragma once

#include "k_gui.h"

/* Adds an open panel window (no title bar, and no keyboard focus: a game key never presses a
   panel's button; background and border (0, 0, 0, 0): the panel draws all that shows; z-order
   FIXED with value 0). Its id, or -1 without a context or when the window cannot be added. */
int hud_panel_add(K_GUI_CTX *ctx, const char *title, float x, float y, float w, float h);
/* The panel that replaces old_window: at old_window's position when it exists (else at x, y),
   which is then removed with k_gui_remove_window; closed at once when visible is 0. Its id or -1. */
int hud_panel_replace(K_GUI_CTX *ctx, int old_window, const char *title, float x, float y, float w, float h,
                      int visible);

/* The sizes the top row is laid out from (the hot bar's and the combat HUD's frames). */
#define HOTBAR_WINDOW_W 800
#define HOTBAR_WINDOW_H 124
#define HOTBAR_TOP 4 /* the hot bar's default y; its default x is hud_panel_top_row's */
#define COMBAT_HUD_PLAYER_W 220
#define COMBAT_HUD_TARGET_W 180

/* The top row of the HUD at a display width: the hot bar centred, or further left (to x 0 at
   most) when it would reach the player frame 236 pixels from the right edge; the player frame
   there, or just right of the hot bar where the display is too narrow for both (still inside it);
   the target frame centred under the hot bar, clear of its slots. */
struct HudTopRow {
    float hotbar_x, player_x, target_x, target_y;
};
HudTopRow hud_panel_top_row(int display_w);
