/* The display the GUI toolkit draws on: its size, a fixed virtual canvas scaled and letterboxed
   into it, the adaptive resize mode in which windows follow their resize policies when the
   display changes size, window rectangles set by axes, the shape-mode switch and the DPI scale
   value (which the toolkit stores for its callers and never applies itself). Detached windows
   are never moved by resize policies. A NULL context logs the argument check at DEBUG; unknown
   window ids are ignored. Main thread only. */
#pragma once

#include "k_gui.h"

#define K_GUI_VIRTUAL_SCALE_MIN 0.01f /* the virtual canvas is never scaled below this */
#define K_GUI_DPI_SCALE_MIN 0.25f     /* k_gui_set_dpi_scale clamps to [MIN, MAX] */
#define K_GUI_DPI_SCALE_MAX 8.0f
#define K_GUI_DPI_DETECT_MIN 0.5f     /* a detected ratio below this is taken as 1 */

void k_gui_set_display(K_GUI_CTX *ctx, ALLEGRO_DISPLAY *display); /* the main display, borrowed */
void k_gui_set_display_size(K_GUI_CTX *ctx, float w, float h); /* after start-up and every resize */

/* Virtual canvas. */
void k_gui_set_virtual_size(K_GUI_CTX *ctx, float w, float h); /* both > 0: on; both not > 0: off; else logged, kept */
void k_gui_update_transform(K_GUI_CTX *ctx);                   /* virtual_scale and the letterbox offsets */
void k_gui_screen_to_virtual(K_GUI_CTX *ctx, float x, float y, float *vx,
                             float *vy); /* identity while the canvas is off; NULL outputs skipped */

/* Resize mode and policies (K_GUI_RESIZE_MODE_*, K_GUI_RESIZE_POLICY_*). */
void k_gui_set_resize_mode(K_GUI_CTX *ctx, int mode); /* adaptive: canvas off, the display becomes the reference */
int k_gui_get_resize_mode(K_GUI_CTX *ctx);
void k_gui_window_set_resize_policy(K_GUI_CTX *ctx, int id, int policy);
int k_gui_window_get_resize_policy(K_GUI_CTX *ctx, int id); /* 0 when unknown */
void k_gui_window_update_normalized(K_GUI_CTX *ctx, int id); /* the display size becomes the reference */
void k_gui_apply_adaptive_resize(K_GUI_CTX *ctx, float w, float h); /* policies for a w x h display */
void _apply_resize_policies(LIST *windows, float w, float h);       /* the step behind it */

/* Window rectangles: w and h at least 1; with scale_x (scale_y) the widgets follow their
   normalised rectangles on that axis, else their normalised rectangles follow them. */
void k_gui_window_set_rect_axes(K_GUI_CTX *ctx, int id, float x, float y, float w, float h, int scale_x,
                                int scale_y);
void k_gui_window_set_rect(K_GUI_CTX *ctx, int id, float x, float y, float w, float h); /* both axes scaled */

/* Shape mode and DPI. */
void k_gui_set_shape_mode(K_GUI_CTX *ctx, int mode); /* 1 when mode is 1, else 0 */
int k_gui_get_shape_mode(K_GUI_CTX *ctx);            /* as stored; 1 for a NULL context */
void k_gui_set_dpi_scale(K_GUI_CTX *ctx, float scale); /* clamped to [0.25, 8]; a NaN is ignored */
float k_gui_get_dpi_scale(K_GUI_CTX *ctx);             /* 1 for a NULL context */
float k_gui_detect_dpi_scale(K_GUI_CTX *ctx, ALLEGRO_DISPLAY *display); /* back buffer / display, stored */
float _dpi_scale_from_sizes(int display_w, int display_h, int buffer_w,
                            int buffer_h); /* the rule behind it; 1 without sizes */
