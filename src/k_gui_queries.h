/* Small queries of the GUI toolkit that the event processing and the draw pass share: which
   splitpane divider, tooltip widget or datagrid column lies under a point, the scroll offset a
   dragged thumb gives, the extent of the windows and the canvas scrollbars it calls for, the
   modifier mask in Allegro's bits and the delivery of pointer events to a custom widget's hook.
   Points are canvas coordinates; a widget's canvas rectangle is its rectangle moved by its
   window's content origin, and every rectangle test includes all four edges. Only the windows
   of the display being processed (the context's current_display) take part. Nothing here
   allocates or logs (k_gui_splitpane_band logs a NULL context); only _global_content_extent
   writes state. Main thread only. */
#pragma once

#include "k_gui.h"

/* Keys that a focused button takes as navigation or activation: Enter, the arrows, keypad Enter. */
int _is_focus_key(int keycode);

/* The scroll offset that puts the thumb's centre under pointer coordinate p on a track of
   track_len starting at track_start, for a view of `view` over `content`; 0 when nothing can
   scroll. */
float _scroll_offset_from_drag(float p, float track_start, float track_len, float view, float content,
                               float thumb_min);

/* Splitpanes: the divider band is 2 x the bar thickness to either side of the divider line. */
int _splitpane_divider_hit(const K_GUI_WIDGET *widget, float px, float py, float left,
                           float top); /* 1 on the band; the caller has found the point inside the widget */
int _splitpane_divider_at(K_GUI_CTX *ctx, float px, float py); /* the front-most window containing the
                                                                  point decides; -1 none */
int k_gui_splitpane_at(K_GUI_CTX *ctx, float px, float py);   /* the same, for programs */
float k_gui_splitpane_band(K_GUI_CTX *ctx, int id);           /* half-width of the band; 0 not a splitpane */

/* The last visible widget with a tooltip under the point over every open window of the display
   (a splitpane only on its band; enabled or not); -1 none. */
int _tooltip_target_at(K_GUI_CTX *ctx, float px, float py);

/* The canvas: global_content_w, global_content_h = the largest right and bottom edges of the open
   windows of the display (0 without any). */
void _global_content_extent(K_GUI_CTX *ctx);
/* Which canvas bars a view of view_w x view_h needs for the current extent (each bar takes
   global_scrollbar_size off the other axis); NULL outputs skipped. */
void _global_scrollbars_needed(K_GUI_CTX *ctx, float view_w, float view_h, int *vertical, int *horizontal);

/* The canvas offsets brought into range for a view_w x view_h view (0 on an axis without a bar), the
   rule of the draw pass and the event code; the bars that view needs go to the outputs (NULL skipped). */
void _global_scroll_clamp(K_GUI_CTX *ctx, float view_w, float view_h, int *vertical, int *horizontal);

/* Line counter for al_do_multiline_text: adds one to the int that extra points to. */
bool _count_line_cb(int line_num, const char *line, int size, void *extra);

/* The datagrid column whose right border lies within 4 pixels of x (*border), else the column x
   lies in (*inside, may be NULL); -1 for none. left is the grid's canvas left edge. */
#define K_GUI_DATAGRID_BORDER_GRAB 4.0f
void _datagrid_column_hit(const K_GUI_DATAGRID_DATA *gd, float left, float x, int *border, int *inside);

/* Modifiers and the custom widget's pointer hook. */
int k_gui_get_key_modifiers(K_GUI_CTX *ctx); /* ALLEGRO_KEYMOD_SHIFT, _CTRL, _ALT, _ALTGR; 0 for NULL */
int _custom_mouse_dispatch(K_GUI_CTX *ctx, K_GUI_WIDGET *widget, int kind, int button, float x, float y,
                           int wheel); /* the hook's result; 0 without a custom widget hook */
