/* The settings windows' shared steps: see settings_window.h. */
#include "settings_window.h"

#include "gui_persist.h"
#include "k_gui_ops.h"

void settings_window_take_down(K_GUI_CTX *ctx, int window, float *pos_x, float *pos_y, int *has_pos) {
    if (!ctx || window < 0 || !k_gui_get_window(ctx, window)) return;
    // The position has to be read while the window still exists.
    client_gui_get_window_pos(ctx, window, pos_x, pos_y);
    *has_pos = 1;
    k_gui_remove_window(ctx, window);
}

int settings_window_take_request(int open, int *request) {
    // A request set while closed stays set, and is taken by the first call made with open true.
    if (!open || !*request) return 0;
    *request = 0;
    return 1;
}
