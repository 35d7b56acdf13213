/* What the display, sound and interface settings windows do alike: a window taken down keeps its
   place for the next showing, and a close request is taken once. Main thread only. */
#pragma once

#include "k_gui.h"

/* Removes the window when it exists, first storing where it stands in pos_x, pos_y (has_pos = 1). */
void settings_window_take_down(K_GUI_CTX *ctx, int window, float *pos_x, float *pos_y, int *has_pos);
/* 1 once while open after the request was set (which it clears); 0 otherwise. */
int settings_window_take_request(int open, int *request);
