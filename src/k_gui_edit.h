/* Editing a textarea: the keys that reach a focused textarea (typing, deleting, caret and
   selection moves, line moves, the clipboard keys), pasting text, the clipboard and the primary
   selection through k_clipboard, and the suggestion list that a provider fills with completions
   of the token at the caret. The text buffer never grows: max_len is a hard limit and input that
   does not fit is dropped whole. Every change of the text calls the textarea's on_change; caret
   and selection moves never do. A textarea with a mask character (a password field) is never a
   source of the clipboard or the primary selection. Main thread only. */
#pragma once

#include <cstddef>

#include "k_gui.h"

#define K_GUI_SUGGEST_ROWS_MAX 8    /* rows the suggestion list shows at once */
#define K_GUI_SHIFT_BIT 0x1         /* of an Allegro keyboard event's modifiers */
#define K_GUI_CTRL_BIT 0x2

/* Public: the suggestion provider of a textarea --------------------------------------------------- */

/* Closes the list, stores the provider with its user data and the first 7 delimiter bytes (NULL:
   none); a NULL provider frees the items. Not a textarea: WARNING, nothing changed. */
void k_gui_textarea_set_suggest(K_GUI_CTX *ctx, int id, K_GUI_SUGGEST_FN provider, const char *delimiters,
                                void *user_data);
int k_gui_textarea_suggest_is_open(K_GUI_CTX *ctx, int id); /* 0 for anything else */
void k_gui_textarea_suggest_close(K_GUI_CTX *ctx, int id);

/* For the event code -------------------------------------------------------------------------------- */

/* A key-char event for a focused textarea: 1 when consumed, 0 for Enter on one line. Resets the
   blink and the wheel's manual scroll. font may be NULL (Up and Down then do nothing). */
int _textarea_handle_key(K_GUI_WIDGET *widget, const ALLEGRO_KEYBOARD_EVENT *event, ALLEGRO_FONT *font, float padding,
                         float scrollbar_size, K_GUI_CTX *ctx);
/* Replaces the selection by the text with carriage returns, control bytes and (on one line) line
   feeds dropped; all of it or nothing (a selection is deleted either way). */
void _textarea_insert_text(K_GUI_WIDGET *widget, K_GUI_TEXTAREA_DATA *td, const char *text);
void _textarea_delete_selection(K_GUI_WIDGET *widget);
void _textarea_copy_to_clipboard(const K_GUI_TEXTAREA_DATA *td, ALLEGRO_DISPLAY *display); /* masked: nothing */

/* The clipboard (selection 0) and the primary selection (1). */
int _kgui_clip_set(ALLEGRO_DISPLAY *display, int selection, const char *text); /* 1 when it went somewhere */
char *_kgui_clip_get(ALLEGRO_DISPLAY *display, int selection); /* al_free; NULL when none */
void _kgui_publish_primary_selection(K_GUI_CTX *ctx); /* syntaxview, label, then the focused widget */
void _kgui_publish_primary_if_display(K_GUI_CTX *ctx);
ALLEGRO_DISPLAY *_kgui_clip_display(const K_GUI_CTX *ctx); /* the last event's display, else the context's */
/* A malloc'd copy of text[min(a, b), max(a, b)) with both ends cut to length; NULL when that is
   empty or a bound is negative, or without memory (logged with var as the buffer's name). */
char *_selection_copy(const char *text, size_t length, long a, long b, const char *var);

/* Suggestions. */
void _suggest_token_range(const K_GUI_TEXTAREA_DATA *td, size_t *start, size_t *end);
void _suggest_refresh(K_GUI_CTX *ctx, K_GUI_WIDGET *widget, int force);
void _suggest_accept(K_GUI_CTX *ctx, K_GUI_WIDGET *widget);
void _suggest_close(K_GUI_CTX *ctx, K_GUI_WIDGET *widget);
/* The open list's canvas box, row height and rows shown: 1 when the widget's list is open with
   items in a found window and a font is known, else 0 (outputs untouched; NULL ones skipped). */
int _suggest_box(K_GUI_CTX *ctx, K_GUI_WIDGET *widget, float *x, float *y, float *w, float *h, float *row_h,
                 int *rows);
