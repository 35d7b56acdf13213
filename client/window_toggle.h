/* Showing or hiding a panel that may not have its toolkit window yet: the visible flag flips, and
   the window (when there is one) opens or closes with it. */
#pragma once

#include <cstdint>

#include "k_gui_ops.h"

template <typename Flag>
inline void window_toggle_visible(K_GUI_CTX *ctx, int window, Flag *visible) {
    if (!visible) return;
    *visible = !*visible;
    if (!ctx || window < 0) return;
    if (*visible)
        k_gui_open_window(ctx, window);
    else
        k_gui_close_window(ctx, window);
}
