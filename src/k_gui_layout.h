/* The window layout file of the GUI toolkit: every window's rectangle, open, minimised and
   maximised state, flags, z-order, autofit, resize policy, normalised rectangle and whether it
   lived in a native window, and per window the ratios of its keyed splitpanes and the column
   order, visibility and widths of its keyed datagrids. Windows are matched by title, widgets by
   their layout key; entries for windows and widgets that do not exist yet are kept in the context
   as pending layout and applied when a window of that title is added (k_gui_add_window) or a
   widget of that kind gets that key (k_gui_widget_set_key). Positions are scaled when the display
   size differs from the one the file was saved at. The file is written through the replacing
   write of k_gui_json.h and read up to K_GUI_LAYOUT_FILE_MAX bytes; a number outside the range
   of the member it fills counts as absent. Main thread only. */
#pragma once

#include "k_gui.h"

#define K_GUI_LAYOUT_MIN_SIZE 20.0f /* an existing window's width and height after a load */
#define K_GUI_LAYOUT_VERSION 1      /* the "version" a save writes */

int k_gui_save_layout_json(K_GUI_CTX *ctx, const char *filepath); /* 0 when written, -1 otherwise */
/* 0 when read and applied; -1 for a missing file (DEBUG line), a size of 0 or above the bound, a
   text that is not JSON or has no "windows" array: then windows and pending layout stay as they
   were. A window entry ends applied to an existing window, pending, or dropped; every read
   replaces both pending arrays. */
int k_gui_load_layout_json(K_GUI_CTX *ctx, const char *filepath);
/* Brings a window wholly inside the display: its size cut to the display's, then moved right or
   down from beyond the top-left edge and left or up from beyond the bottom-right one, so that no
   saved geometry leaves it (or its title bar) out of reach. Each axis with a display size of 0 is
   left alone. The load applies it after the file's own rules, to existing and pending windows. */
void k_gui_layout_fit_window(const K_GUI_CTX *ctx, K_GUI_WINDOW *win);
/* Sets a widget's layout key (NULL as "", cut to 127 bytes) and, while its window is open,
   applies and spends the first unspent pending entry of that window title, key and kind. */
void k_gui_widget_set_key(K_GUI_CTX *ctx, int id, const char *key);
