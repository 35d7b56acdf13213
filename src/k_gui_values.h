/* Value accessors of the GUI toolkit's widgets: one small family per kind (button label, slider,
   textarea text, checkbox, scrollbar, listbox, splitpane, radiolist, combobox, image, label),
   with the clamps and limits each value keeps. They never call a widget's callback (only user
   interaction does) and never log, except where a line says so. Every accessor takes the context
   and the widget id first; an id that is not a widget of the accessor's kind with kind data makes
   a setter do nothing and a getter return the value named beside it. Returned texts point into
   the widget and live until that text or the item list changes or the widget is freed. The
   slider rules below are shared with the painters and the event code. Main thread only. */
#pragma once

#include "k_gui.h"

#define K_GUI_SLIDER_TEXT_SIZE 32          /* a slider's value text: 31 bytes and a NUL */
#define K_GUI_SLIDER_FORMAT_PERCENT "%.0f%%"
#define K_GUI_SLIDER_FORMAT_PLAIN "%.1f"
#define K_GUI_SLIDER_KEY_STEPS 20          /* a slider without steps moves by 1/20 of its range */
#define K_GUI_SLIDER_FORMAT_DIGITS_MAX 2   /* digits of a value format's width and of its precision */
#define K_GUI_NO_FONT_LINE_HEIGHT 16.0f    /* line height lists and grids assume without a font */

/* Button */
void k_gui_button_set_label(K_GUI_CTX *ctx, int id, const char *text); /* 127 bytes; NULL: nothing */

/* Slider: values follow the slider rule (_slider_snap_clamp). */
double k_gui_slider_get_value(K_GUI_CTX *ctx, int id);                  /* 0 */
void k_gui_slider_set_value(K_GUI_CTX *ctx, int id, double value);
void k_gui_slider_set_range(K_GUI_CTX *ctx, int id, double min, double max); /* stored as given; value re-clamped */
void k_gui_slider_set_step(K_GUI_CTX *ctx, int id, double step);       /* stored as given; > 0 re-snaps the value */
void k_gui_slider_set_key_step(K_GUI_CTX *ctx, int id, double step);   /* not > 0: derived */
double k_gui_slider_get_key_step(K_GUI_CTX *ctx, int id);              /* the step keys use; 0 */
void k_gui_slider_set_default_value(K_GUI_CTX *ctx, int id, double value); /* not clamped */
int k_gui_slider_get_default_value(K_GUI_CTX *ctx, int id, double *value); /* 1 and *value when set (NULL skipped) */
/* One f, e or g conversion (flags "-+ #0", width and precision of up to two digits each) among
   other bytes and "%%"; anything else, NULL and "" select the built-in format. Cut to 31 bytes. */
void k_gui_slider_set_value_format(K_GUI_CTX *ctx, int id, const char *format);
void k_gui_slider_set_show_value(K_GUI_CTX *ctx, int id, int show);
float k_gui_slider_value_label_width(K_GUI_CTX *ctx, int id); /* room for the wider of min's and max's text; 0 */
int k_gui_slider_get_handle(K_GUI_CTX *ctx, int id, float *centre, float *radius); /* offset along the track
                                                (from the top for a vertical slider); 1, 0 when not a slider */

/* Textarea */
const char *k_gui_textarea_get_text(K_GUI_CTX *ctx, int id); /* "" */
void k_gui_textarea_set_text(K_GUI_CTX *ctx, int id, const char *text); /* max_len bytes on a character
                                    boundary, carriage returns dropped; caret at the end, no selection */
void k_gui_textarea_set_mask_char(K_GUI_CTX *ctx, int id, int ch); /* drawn for every character; 0: the text;
                                    not a textarea: WARNING */
void k_gui_textarea_set_placeholder(K_GUI_CTX *ctx, int id, const char *text); /* copied; NULL, "" or a
                                    failed copy: none; not a textarea: WARNING */
void k_gui_textarea_wipe(K_GUI_CTX *ctx, int id); /* overwrites the whole buffer with zeros (a secret typed
                                    into it leaves no copy behind); empty, caret 0 */

/* Checkbox */
int k_gui_checkbox_is_checked(K_GUI_CTX *ctx, int id); /* 0 */
void k_gui_checkbox_set_checked(K_GUI_CTX *ctx, int id, int checked);
void k_gui_checkbox_set_label(K_GUI_CTX *ctx, int id, const char *text); /* 127 bytes; NULL ctx logged */
const char *k_gui_checkbox_get_label(K_GUI_CTX *ctx, int id);            /* NULL; NULL ctx logged */

/* Scrollbar */
double k_gui_scrollbar_get_position(K_GUI_CTX *ctx, int id);              /* 0 */
void k_gui_scrollbar_set_position(K_GUI_CTX *ctx, int id, double position); /* clamped to 0 .. total - view */
void k_gui_scrollbar_set_size(K_GUI_CTX *ctx, int id, double total, double view); /* not > 0: 1 */
void k_gui_scrollbar_set_range(K_GUI_CTX *ctx, int id, double total, double view); /* the same */
void k_gui_scrollbar_set_key_step(K_GUI_CTX *ctx, int id, double step);   /* not > 0: derived */

/* Listbox; programs that write `items` directly set widest_font to NULL afterwards. */
int k_gui_listbox_add_item(K_GUI_CTX *ctx, int id, const char *text); /* index, -1 when it cannot grow */
int _listbox_append(K_GUI_CTX *ctx, K_GUI_LISTBOX_DATA *ld, const char *text); /* the same on the looked-up data */
int k_gui_listbox_remove_item(K_GUI_CTX *ctx, int id, int index);     /* 0, -1 out of range */
void k_gui_listbox_clear(K_GUI_CTX *ctx, int id);                     /* keeps the array */
int k_gui_listbox_get_count(K_GUI_CTX *ctx, int id);                  /* 0 */
const char *k_gui_listbox_get_item(K_GUI_CTX *ctx, int id, int index); /* "" */
int k_gui_listbox_get_selected(K_GUI_CTX *ctx, int id);               /* first selected, -1 */
int k_gui_listbox_is_selected(K_GUI_CTX *ctx, int id, int index);     /* 0 */
void k_gui_listbox_set_selected(K_GUI_CTX *ctx, int id, int index, int selected); /* single mode: only one */
int k_gui_listbox_get_scroll(K_GUI_CTX *ctx, int id);                 /* first visible item; 0 */
void k_gui_listbox_set_scroll(K_GUI_CTX *ctx, int id, int index);     /* clamped to count - visible rows */
float k_gui_listbox_get_content_width(K_GUI_CTX *ctx, int id);        /* widest text + 2 paddings; 0 */
float k_gui_listbox_get_hscroll(K_GUI_CTX *ctx, int id);              /* 0 */
void k_gui_listbox_set_hscroll(K_GUI_CTX *ctx, int id, float offset); /* negative: 0 */

/* Splitpane */
float k_gui_splitpane_get_ratio(K_GUI_CTX *ctx, int id);              /* 0.5 */
void k_gui_splitpane_set_ratio(K_GUI_CTX *ctx, int id, float ratio);  /* within the limits */
void k_gui_splitpane_set_limits(K_GUI_CTX *ctx, int id, float lowest, float highest); /* within 0 .. 1 */
void k_gui_splitpane_set_range(K_GUI_CTX *ctx, int id, float lowest, float highest);  /* the same */

/* Radiolist */
int k_gui_radiolist_add_item(K_GUI_CTX *ctx, int id, const char *text); /* index or -1 */
void k_gui_radiolist_clear(K_GUI_CTX *ctx, int id);
int k_gui_radiolist_get_selected(K_GUI_CTX *ctx, int id);               /* -1 */
void k_gui_radiolist_set_selected(K_GUI_CTX *ctx, int id, int index);   /* -1 or a valid index */

/* Combobox */
int k_gui_combobox_add_item(K_GUI_CTX *ctx, int id, const char *text);  /* index or -1 */
void k_gui_combobox_clear(K_GUI_CTX *ctx, int id);                      /* also closes the list */
int k_gui_combobox_get_selected(K_GUI_CTX *ctx, int id);                /* -1 */
const char *k_gui_combobox_get_item(K_GUI_CTX *ctx, int id, int index); /* "" */
int k_gui_combobox_get_count(K_GUI_CTX *ctx, int id);                   /* 0 */
int k_gui_combobox_remove_item(K_GUI_CTX *ctx, int id, int index);      /* 0, -1 out of range */
void k_gui_combobox_set_selected(K_GUI_CTX *ctx, int id, int index);    /* -1 or a valid index */

/* Image */
void k_gui_image_set_bitmap(K_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bitmap); /* borrowed */

/* Label */
const char *k_gui_label_get_text(K_GUI_CTX *ctx, int id);            /* NULL; NULL ctx logged */
void k_gui_label_set_text(K_GUI_CTX *ctx, int id, const char *text); /* 4095 bytes, no carriage returns */
void k_gui_label_set_link(K_GUI_CTX *ctx, int id, const char *link); /* 4095 bytes; NULL "" */
void k_gui_label_set_ellipsis(K_GUI_CTX *ctx, int id, int mode);     /* K_GUI_ELLIPSIS_*, others END */
int k_gui_label_get_ellipsis(K_GUI_CTX *ctx, int id);                /* 0 */
int k_gui_label_fits(K_GUI_CTX *ctx, int id, float *width, float *height); /* 1 when the text fits; the
                                    size it needs in the outputs (0 when not measured; NULL skipped) */

/* Shared slider rules ------------------------------------------------------------------------ */

/* With step > 0: min + step * round((value - min) / step), halves away from zero; then at least
   min and at most max (so max wins over a lower max). Without a step only the clamps. NaN: min. */
double _slider_snap_clamp(double value, double min, double max, double step);
double _slider_key_step(const K_GUI_SLIDER_DATA *sd); /* key step, else step, else range / 20, else 1 */
int _slider_format_ok(const char *format);            /* 1 for a format the value text may use */
void _slider_value_text(const K_GUI_SLIDER_DATA *sd, double value,
                        char out[K_GUI_SLIDER_TEXT_SIZE]); /* own format when usable, else built-in */
void _slider_handle(const K_GUI_WIDGET *widget, const K_GUI_SLIDER_DATA *sd, const K_GUI_STYLE *style, float *radius,
                    float *offset); /* handle radius; centre offset from the track's start (bottom when vertical) */

/* A listbox row's height: its item height when above the font's line height, else the line
   height (16 without a font) plus item_height_pad; at least 1. */
float _listbox_item_height(const K_GUI_LISTBOX_DATA *ld, const ALLEGRO_FONT *font, const K_GUI_STYLE *style);
/* The widest item text of a listbox in that font, cached in the record until the items, their
   count or the font change; 0 without a font. */
float _listbox_widest_text(K_GUI_LISTBOX_DATA *ld, const ALLEGRO_FONT *font);
