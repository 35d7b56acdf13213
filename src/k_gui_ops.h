/* Operations of the GUI toolkit that work on any widget by id, or on the buttons: lookup and
   on-screen rectangle, visibility, enabling, tooltips, rectangle changes, keyboard focus, the
   hovered and double-clicked widget, open menus, the button setters (skins, toggle, glyph,
   keyboard shortcuts) and the combobox flags. The state these queries read is set by the event
   processing. Unknown ids and wrong kinds are ignored silently (setters do nothing, queries
   return 0, -1 or NULL); only k_gui_set_focus logs an unknown id. A NULL context logs the
   argument check at DEBUG. Main thread only. */
#pragma once

#include "k_gui.h"

/* Lookup and geometry (k_gui_get_widget is declared in k_gui.h). */
K_GUI_WINDOW *_widget_owner(K_GUI_CTX *ctx, int widget_id); /* first window (list order) holding it, open or not */
int k_gui_widget_screen_rect(K_GUI_CTX *ctx, int id, float *x, float *y, float *w,
                             float *h); /* 1 in an open window; outputs untouched on 0; NULL outputs skipped */
void k_gui_widget_set_rect(K_GUI_CTX *ctx, int id, float x, float y, float w, float h); /* w, h below 0 stored as 0 */

/* Flags and tooltip. */
void k_gui_widget_set_visible(K_GUI_CTX *ctx, int id, int visible); /* stored as given */
void k_gui_widget_set_enabled(K_GUI_CTX *ctx, int id, int enabled); /* stored as given */
int k_gui_widget_is_visible(K_GUI_CTX *ctx, int id);                /* 0 or 1 */
int k_gui_widget_is_enabled(K_GUI_CTX *ctx, int id);                /* as stored */
void k_gui_widget_set_tooltip(K_GUI_CTX *ctx, int id, const char *text); /* copied; NULL or "" removes it */
const char *k_gui_widget_get_key(K_GUI_CTX *ctx, int id);                 /* points into the widget */

/* Buttons: anything but a button with kind data is ignored. */
const char *k_gui_button_get_label(K_GUI_CTX *ctx, int id); /* points into the widget */
void k_gui_button_set_bitmaps(K_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *normal, ALLEGRO_BITMAP *hover,
                              ALLEGRO_BITMAP *pressed); /* shape K_GUI_SHAPE_BITMAP; skins borrowed */
void k_gui_button_set_toggle(K_GUI_CTX *ctx, int id, int on);  /* off also clears toggled */
void k_gui_button_set_toggled(K_GUI_CTX *ctx, int id, int on); /* no callback */
int k_gui_button_is_toggled(K_GUI_CTX *ctx, int id);
void k_gui_button_set_glyph(K_GUI_CTX *ctx, int id, unsigned glyph); /* 0 to K_GUI_GLYPH_MAX, else ignored */
int k_gui_button_get_glyph(K_GUI_CTX *ctx, int id);
void k_gui_button_set_keycode(K_GUI_CTX *ctx, int id, int keycode,
                              unsigned modifiers); /* Allegro key code; modifiers & 0x47, 0 matches any */
void k_gui_button_set_keycode_scoped(K_GUI_CTX *ctx, int id, int keycode, unsigned modifiers, const int *ids,
                                     int count); /* fires only while the button or one of the first 8 ids is focused */

/* Combobox: bits K_GUI_COMBO_AUTO_WIDTH and K_GUI_COMBO_OPEN_UP; other kinds are left alone. */
void k_gui_combobox_set_flags(K_GUI_CTX *ctx, int id, int flags);

/* Focus. */
void k_gui_set_focus(K_GUI_CTX *ctx, int id); /* negative: none; raises the open window holding it; a widget
                                                of a K_GUI_WFLAG_NO_KEY_FOCUS window: none */
int k_gui_get_focus(K_GUI_CTX *ctx);          /* -1 none */
int k_gui_focus_takes_key(K_GUI_CTX *ctx, int keycode); /* 1 when the focused widget consumes that key itself */

/* Pointer queries. */
int k_gui_hovered_widget(K_GUI_CTX *ctx);         /* front-most hovered or pressed widget, -1 none */
int k_gui_double_clicked_widget(K_GUI_CTX *ctx);  /* of the last pointer press, -1 none */
int k_gui_was_double_click(K_GUI_CTX *ctx, int id);
void k_gui_set_double_click_time(K_GUI_CTX *ctx, double seconds); /* not > 0: 0, detection off */
void k_gui_set_double_click_radius(K_GUI_CTX *ctx, int pixels);   /* negative: 0 */

/* Menus. */
int k_gui_menu_is_open(K_GUI_CTX *ctx); /* a combobox list or a drop menu */
void k_gui_close_menus(K_GUI_CTX *ctx);
