/* Three widget kinds that show rather than edit: the progress bar (a fraction and a text), the
   custom widget (a rectangle whose drawing, pointer handling and clean-up are the program's
   hooks) and the markdown view (scrolling markdown with a plain-text selection and clickable
   links, drawn by k_gui_markdown). Kind data records are in k_gui.h. Operations take the context
   and the widget id first; an id of another kind makes a setter do nothing and a getter return
   the value named beside it. */
#pragma once

#include "k_gui.h"
#include "k_gui_markdown.h"

int k_gui_add_progressbar(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h); /* disabled:
                                                                          takes no pointer input */
int k_gui_add_custom(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, K_GUI_CUSTOM_DRAW_FN on_draw,
                     void *user_data); /* user_data goes to on_draw and on_destroy; never freed */
int k_gui_add_markdownview(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                           const K_GUI_MARKDOWN_FONTS *fonts); /* fonts copied (NULL: none yet); text "" */

/* Progress bar */
void k_gui_progressbar_set_value(K_GUI_CTX *ctx, int id, float value); /* clamped to 0..1 (NaN: 0) */
float k_gui_progressbar_get_value(K_GUI_CTX *ctx, int id);             /* 0 */
void k_gui_progressbar_set_text(K_GUI_CTX *ctx, int id, const char *text); /* 4095 bytes; NULL "" */

/* Custom widget */
void k_gui_custom_set_mouse(K_GUI_CTX *ctx, int id, K_GUI_CUSTOM_MOUSE_FN on_mouse, void *user_data);
void k_gui_custom_set_destroy(K_GUI_CTX *ctx, int id, K_GUI_CUSTOM_DESTROY_FN on_destroy); /* runs once,
                                                      with the creation user data, when the widget is freed */
/* The creation user data of a custom widget painted by that draw hook, else NULL (also for a NULL
   ctx): how the add-ons built on the custom widget recognise their own widgets. */
void *k_gui_custom_user_data(K_GUI_CTX *ctx, int id, K_GUI_CUSTOM_DRAW_FN on_draw);

/* Markdown view: the selection is a pair of offsets into the plain text of the document
   (k_markdown_plain_text under the style's parse flags), built on demand and cached. */
void k_gui_markdownview_set_text(K_GUI_CTX *ctx, int id, const char *text); /* copied (NULL ""); resets
                                                      scroll and selection; old text kept without memory */
const char *k_gui_markdownview_get_text(K_GUI_CTX *ctx, int id);            /* NULL */
void k_gui_markdownview_set_fonts(K_GUI_CTX *ctx, int id, const K_GUI_MARKDOWN_FONTS *fonts); /* NULL: nothing */
K_GUI_MARKDOWN_STYLE *k_gui_markdownview_get_style(K_GUI_CTX *ctx, int id); /* to edit in place: the theme
                                                      no longer resets it; NULL */
void k_gui_markdownview_set_scroll(K_GUI_CTX *ctx, int id, float offset);  /* negative: 0 */
float k_gui_markdownview_get_scroll(K_GUI_CTX *ctx, int id);               /* 0 */
float k_gui_markdownview_get_content_height(K_GUI_CTX *ctx, int id);       /* as last laid out; 0 */
void k_gui_markdownview_set_link_callback(K_GUI_CTX *ctx, int id, K_GUI_LINK_FN fn, void *user_data);
const char *k_gui_markdownview_get_plain_text(K_GUI_CTX *ctx, int id);     /* NULL */
int k_gui_markdownview_get_selection_range(K_GUI_CTX *ctx, int id, size_t *start, size_t *end); /* 1 when not
                                                      empty; lower and higher offset (0, 0 when none) */
void k_gui_markdownview_set_selection(K_GUI_CTX *ctx, int id, size_t anchor, size_t end); /* each lowered to
                                                      the plain text's length */
void k_gui_markdownview_select_all(K_GUI_CTX *ctx, int id);
void k_gui_markdownview_select_word(K_GUI_CTX *ctx, int id, size_t offset); /* letters, digits, _ and bytes
                                                      of 0x80 and above make words */
char *k_gui_markdownview_get_selection(K_GUI_CTX *ctx, int id); /* malloc'd copy; NULL when nothing selected */
int k_gui_markdownview_copy_selection(K_GUI_CTX *ctx, int id);  /* 1 when the selection went to the clipboard */

/* For the painter and the event code. */
const char *_markdownview_plain_text(K_GUI_MARKDOWNVIEW_DATA *md); /* built when missing or stale; NULL
                                                      without memory */
size_t _markdownview_offset_at(const K_GUI_MARKDOWNVIEW_DATA *md, float view_x, float view_y, float view_w,
                               float view_h, float padding, float scrollbar_size, float px,
                               float py); /* the plain-text offset under the pointer; 0 without a body font */
