/* The hexview widget (kind K_GUI_KIND_HEXVIEW, made by k_gui_add_hexview): a byte buffer shown
   as rows of an offset, the bytes in hexadecimal and their printable characters, and, when made
   editable, edited in place from the keyboard (hex digits, insert, delete, caret moves). The
   record is K_GUI_HEXVIEW_DATA in k_gui.h; the widget owns its copy of the bytes. Accessors take
   the context and the widget id first; an id that is not a hexview with kind data makes a setter
   do nothing and a getter return 0 or NULL. Main thread only. */
#pragma once

#include <cstddef>

#include "k_gui.h"

#define K_GUI_HEXVIEW_ROW_TEXT_SIZE 256   /* one row's text: offset, hex groups, character column */
#define K_GUI_HEXVIEW_ROW_CHARS_SIZE 32   /* one row's character column */
#define K_GUI_HEXVIEW_FIRST_CAPACITY 64   /* the buffer an empty hexview grows to first; then doubles */
#define K_GUI_HEXVIEW_NO_FONT_LINE 16.0f  /* line height assumed without a font */
#define K_GUI_HEXVIEW_CARET_THICKNESS 1.5f

void k_gui_hexview_set_data(K_GUI_CTX *ctx, int id, const void *bytes, size_t n); /* copied; resets the view;
                                                              NULL or 0 empties it; no memory: empty, logged */
void k_gui_hexview_set_editable(K_GUI_CTX *ctx, int id, int flag);
void k_gui_hexview_set_edit_callback(K_GUI_CTX *ctx, int id, K_GUI_HEXEDIT_FN fn, void *user_data);
const unsigned char *k_gui_hexview_get_data(K_GUI_CTX *ctx, int id, size_t *out_size); /* borrowed, NULL
                                                              when empty; *out_size 0 on every failure */
void k_gui_hexview_set_cursor(K_GUI_CTX *ctx, int id, size_t offset); /* at most the size; high half */
size_t k_gui_hexview_get_cursor(K_GUI_CTX *ctx, int id);
size_t k_gui_hexview_get_size(K_GUI_CTX *ctx, int id);

/* For the window painter and the keyboard processing ------------------------------------------ */

/* Bytes per row as the widget reads bytes_per_row: 16 below 1, and never more than the 16 that
   the row buffers hold. */
int _hexview_bytes_per_row(const K_GUI_HEXVIEW_DATA *hd);
/* The text of the row that starts at byte `offset`: "%08lX  ", one "%02X " group per position
   (three spaces past the end), " |", the printable characters ('.' for others), "|". Returns
   its length. */
int _hexview_row_text(const K_GUI_HEXVIEW_DATA *hd, size_t offset, char out[K_GUI_HEXVIEW_ROW_TEXT_SIZE]);
void _draw_hexview(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                   const K_GUI_STYLE *style); /* clamps first_row; records vscroll_rect */
/* A key-down or key-char event for an editable hexview showing `shown` rows: 1 when handled
   (also when a buffer could not grow), 0 for a key it does not take or a read-only hexview. */
int _hexview_key(K_GUI_WIDGET *widget, const ALLEGRO_KEYBOARD_EVENT *event, int shown);
