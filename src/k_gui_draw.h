/* The draw passes of the GUI toolkit. k_gui_draw paints one frame into the current target
   bitmap: the windows of the main display back to front, each followed by its content-draw
   callback, then the open lists, the canvas scrollbars when the windows extend past the view, and
   last the tooltip, all under a transform that adds the canvas scroll and the virtual canvas's
   scale and letterbox offset. k_gui_draw_detached paints every detached window into its own
   display and flips it. The caller's target, transform and clipping rectangle are in force again
   when a pass returns. Main thread only: the passes draw into the calling thread's target and run
   every callback synchronously. */
#pragma once

#include "k_gui.h"

#define K_GUI_TB_GLYPH_HALF 0.22f     /* half-size of a title-bar glyph, of the button's side */
#define K_GUI_TB_RESTORE_SHIFT 0.4f   /* the restore glyph's second square, of the half-size */
#define K_GUI_TB_BUTTON_INSET 4.0f    /* buttons without a size of their own: the title bar less this */
#define K_GUI_GRIP_LINES 3
#define K_GUI_GRIP_LINE_STEP 4.0f     /* grip lines lie this far apart */
#define K_GUI_GRIP_CORNER_GAP 2.0f    /* and end this far inside the lower right corner */

void k_gui_draw(K_GUI_CTX *ctx);          /* one frame of the main display; dirty = 0 */
void k_gui_draw_detached(K_GUI_CTX *ctx); /* closed native windows return first; dirty is left alone */
/* Paints one open window at its canvas position: title bar, text and buttons, body, frame, its
   widgets, content scrollbars and grip; brings scroll_x, scroll_y into range. */
void _draw_window(K_GUI_WINDOW *win, ALLEGRO_FONT *default_font, const K_GUI_STYLE *style);

/* How a detached display's frame is shown: al_flip_display on the display's back buffer, the
   current target when it is called. Tests replace it to read the back buffer first. Process-wide. */
typedef void (*K_GUI_FLIP_FN)(ALLEGRO_DISPLAY *display);
K_GUI_FLIP_FN k_gui_set_flip(K_GUI_FLIP_FN flip); /* NULL restores al_flip_display; returns the previous */
