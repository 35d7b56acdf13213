/* The widget painters of the GUI toolkit, one per kind, with the steps every widget shares (the
   disabled veil and the focus ring) and the geometry the event code asks of the same layout:
   a slider's value under the pointer, the scrollbar widget's drag and wheel, a listbox's metrics
   and its keyboard moves, and the width of a combobox's open list. The window painter calls
   _draw_widget once per visible widget; the other painters are its sections. Painters draw to
   Allegro's current target under its transform, in canvas units, and change nothing in a widget
   but the derived fields each names (clamped scroll offsets, a listbox's item height, the built-in
   scrollbar rectangles, the markdown view's layout cache). Nothing here fails or logs; a missing
   font skips text, a missing bitmap falls back to the themed shape. Main thread only. */
#pragma once

#include "k_gui.h"

#define K_GUI_VEIL_ALPHA 120         /* a disabled widget lies under black at this alpha (of 255) */
#define K_GUI_FOCUS_RING_MIN 2.0f    /* least thickness of the focus ring */
#define K_GUI_PRESSED_LOOK_SECONDS 0.12 /* a fired button looks pressed this long */
#define K_GUI_GRIP_LINE_THICKNESS 2.0f  /* the splitpane grip */
#define K_GUI_GRIP_LENGTH_BANDS 3.0f    /* the grip is this many bar thicknesses long */
#define K_GUI_PROGRESS_RADIUS 3.0f
#define K_GUI_DROP_WIDTH_MAX 4096.0f    /* widest open combobox list without another limit */
#define K_GUI_TEXTAREA_RUN_MAX 254      /* bytes a multi-line textarea draws in one call */

/* The per-widget step of the window painter: a disabled widget is painted with state 0 and
   veiled (its state restored), an enabled focused widget of a ringed kind gets the focus ring.
   The hexview and syntaxview painters are k_gui_hexview.h's and k_gui_syntaxview.h's; a kind
   outside 1 to 18 is skipped. label_room: the room the window offers a label (0 none). */
void _draw_widget(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                  const K_GUI_STYLE *style, float label_room);
int _widget_has_focus_ring(int kind); /* button, slider, checkbox, scrollbar, lists, drop menu, grid, markdown */

/* Painters: (origin_x, origin_y) is the window's content origin on the canvas. */
void _draw_button(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                  const K_GUI_STYLE *style);
void _draw_checkbox(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                    const K_GUI_STYLE *style);
void _draw_slider(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                  const K_GUI_STYLE *style);
void _draw_scrollbar(K_GUI_WIDGET *widget, float origin_x, float origin_y, const K_GUI_STYLE *style);
void _draw_listbox(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                   const K_GUI_STYLE *style); /* stores the item height; clamps both scrolls */
void _draw_radiolist(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                     const K_GUI_STYLE *style); /* clamps the first visible item */
void _draw_combobox(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                    const K_GUI_STYLE *style); /* the closed box; the open list is an overlay */
void _draw_image(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                 const K_GUI_STYLE *style);
void _draw_dropmenu(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                    const K_GUI_STYLE *style); /* the button; the open list is an overlay */
void _draw_splitpane(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                     const K_GUI_STYLE *style);
void _draw_datagrid(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                    const K_GUI_STYLE *style); /* clamps both scrolls */
void _draw_progressbar(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                       const K_GUI_STYLE *style);
void _draw_custom(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                  const K_GUI_STYLE *style); /* the program's draw hook, nothing else */
void _draw_markdownview(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                        const K_GUI_STYLE *style); /* lays out again when stale; clamps the scroll */
void _draw_label(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font, float room,
                 const K_GUI_STYLE *style); /* clamps a block label's scroll */
void _draw_textarea(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                    const K_GUI_STYLE *style); /* follows the caret: rewrites scroll_y and scroll_x */
void _textarea_draw_placeholder(const K_GUI_TEXTAREA_DATA *td, const K_GUI_WIDGET *widget, const ALLEGRO_FONT *font,
                                float x, float y); /* only while the text is empty; mid colour of text and background */

/* Geometry shared with the event code ---------------------------------------------------------- */

/* During a handle drag: the value under the pointer, snapped and clamped; the slider callback
   when it changed. 1 when it changed. */
int _slider_value_at(K_GUI_WIDGET *widget, float px, float py, float origin_x, float origin_y,
                     const K_GUI_STYLE *style);
double _snap_to_step(double value, double min, double max, double step); /* step <= 0 counts as 1 */
void _scrollbar_drag(K_GUI_WIDGET *widget, float px, float py, float origin_x, float origin_y,
                     float thumb_min); /* thumb centred on the pointer; the callback on every step */
int _scrollbar_wheel(int widget_id, K_GUI_SCROLLBAR_DATA *sb, int steps); /* 1 when it can scroll (callback) */

/* A listbox's layout: content width (widest text + 2 paddings), text view width, whether the
   horizontal bar shows and how many rows fit. NULL outputs skipped. */
void _listbox_metrics(const K_GUI_WIDGET *widget, K_GUI_LISTBOX_DATA *ld, const ALLEGRO_FONT *font,
                      const K_GUI_STYLE *style, float *content_w, float *view_w, int *hbar, int *rows);
/* Keyboard move of a list's selection by delta rows; without a selection the fallback (when
   >= 0), else Up from below the end and Down from above the start. The first visible row follows. */
void _list_move_selection(int *selected, int *first, int count, int visible, int delta, int fallback);
/* Wheel scroll of a list by delta rows; the row under the pointer follows when pointer_row >= 0. */
void _list_scroll_rows(int *row_under, int *first, int count, int visible, int delta, int pointer_row);
/* Width of a combobox's open list: the widget width, or with automatic width the widest item,
   limited by the style, the display and 4096. */
float _combobox_drop_width(K_GUI_CTX *ctx, const K_GUI_COMBOBOX_DATA *cd, const ALLEGRO_FONT *font, float widget_w,
                           float widget_x, float padding);

/* The canvas y of an open list's top edge: below the widget when it fits under the display's height (or
   there is no height), else above; a list that opens upward goes above unless that leaves the display at
   the top while the room below fits it. */
float _drop_list_top(float display_h, float widget_top, float widget_bottom, float list_h, int open_up);

/* Where the open list of a combobox or a drop menu lies on the canvas, for its painter and the event code. */
struct K_GUI_DROP_LIST {
    float x, y, w, h; /* the list's box */
    float item_h;     /* the widget's item height when above the line height, else line height + item_height_pad */
    int rows;         /* rows shown: min(count, visible) */
    int count;
    int visible;      /* max_visible, or K_GUI_DROP_LIST_VISIBLE when that is not above 0 */
    float bar_w;      /* the scrollbar strip at the list's right edge when count > rows, else 0 */
};
#define K_GUI_DROP_LIST_VISIBLE 8     /* rows of a list whose max_visible is not above 0 */
#define K_GUI_DROP_LIST_BAR_MIN 10.0f /* narrowest scrollbar strip of an open list */
/* 1 with the list filled when the widget is a combobox or drop menu whose list is open with entries and whose
   window is open on the display being processed (current_display); else 0 (list untouched). */
int _drop_list_geometry(K_GUI_CTX *ctx, const K_GUI_WIDGET *widget, K_GUI_DROP_LIST *list);

/* The markdown view's plain text on demand (built when missing or stale); NULL without memory. */
inline const char *_markdown_plain_text(K_GUI_MARKDOWNVIEW_DATA *md) { return _markdownview_plain_text(md); }
