/* Bitmap skins of the GUI toolkit's windows and widgets, a few textarea options and queries, and
   the public form of the text fitting. A skin replaces the themed drawing of the shape it covers
   (the painters draw the whole bitmap scaled over that shape); NULL brings the theme back. Skins
   are borrowed: the toolkit never frees one, so the program keeps each bitmap alive while it may
   be drawn and sets it to NULL before destroying it. Each setter writes all of its bitmaps at
   once, NULLs included; an id that is not of the setter's kind (or has no kind data) changes
   nothing and is logged as a WARNING. The textarea queries and operations here are silent: a
   wrong id changes nothing and returns 0. The mask character and the placeholder are set through
   k_gui_values.h. Main thread only. */
#pragma once

#include <cstddef>

#include "k_gui.h"

/* Window skins: body and title bar; mode 1 stretches the body bitmap, 2 centres it at its own
   size, any other value scales it to fit keeping its aspect. The title bar is always stretched. */
void k_gui_window_set_bitmaps(K_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bg, ALLEGRO_BITMAP *titlebar, int bitmap_mode);
void k_gui_slider_set_bitmaps(K_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *track, ALLEGRO_BITMAP *fill,
                              ALLEGRO_BITMAP *handle, ALLEGRO_BITMAP *handle_hover, ALLEGRO_BITMAP *handle_pressed);
void k_gui_scrollbar_set_bitmaps(K_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *track, ALLEGRO_BITMAP *thumb,
                                 ALLEGRO_BITMAP *thumb_hover, ALLEGRO_BITMAP *thumb_pressed);
void k_gui_checkbox_set_bitmaps(K_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *unchecked, ALLEGRO_BITMAP *checked,
                                ALLEGRO_BITMAP *hover);
void k_gui_textarea_set_bitmap(K_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bitmap);
void k_gui_listbox_set_bitmaps(K_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bg, ALLEGRO_BITMAP *item,
                               ALLEGRO_BITMAP *selected);
void k_gui_radiolist_set_bitmaps(K_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bg, ALLEGRO_BITMAP *item,
                                 ALLEGRO_BITMAP *selected);
/* The first bitmap covers both the closed box and the open list's background. */
void k_gui_combobox_set_bitmaps(K_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bg, ALLEGRO_BITMAP *hover,
                                ALLEGRO_BITMAP *selected);
/* Only the open list is skinned; the menu's button keeps its themed look. */
void k_gui_dropmenu_set_bitmaps(K_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bg, ALLEGRO_BITMAP *hover);
void k_gui_label_set_bitmap(K_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bitmap); /* under the text */

/* Textarea queries and operations */
size_t k_gui_textarea_get_length(K_GUI_CTX *ctx, int id);  /* bytes; 0 */
int k_gui_textarea_has_selection(K_GUI_CTX *ctx, int id); /* 1 when anchor and end differ; 0 */
/* Anchor at start, caret and selection end at end (a reversed pair stays reversed), each cut to
   the length and moved down to the start of the character it falls in, so that no later edit
   removes part of a character. */
void k_gui_textarea_set_selection(K_GUI_CTX *ctx, int id, size_t start, size_t end);
/* Multi-line with text only: scroll_y to the bottom of the content; manual_scroll kept. */
void k_gui_textarea_scroll_to_end(K_GUI_CTX *ctx, int id);
/* Multi-line with text and a font only: centres the visual line holding offset (cut to the
   length) as far as the content allows; manual_scroll 0. */
void k_gui_textarea_scroll_to_offset(K_GUI_CTX *ctx, int id, size_t offset);

/* Fits text into max_width by mode (K_GUI_ELLIPSIS_END, _START, _PATH): 0 when it fitted unchanged,
   1 when cut, the result in out. -1 without out or out_size 0 (nothing written), and -1 with out
   emptied without a font or text or with out_size of 4 or less. */
int k_gui_fit_text(const ALLEGRO_FONT *font, const char *text, float max_width, int mode, char *out, size_t out_size);
