/* Small helpers the client windows and HUD panels share: the case-insensitive list filter test, the
   hash a window keeps of a filter field's text to notice a change, an invisible tooltip area over
   a HUD window, whether a point of a window lies under a window drawn above it, and the bracket
   that takes the HUD windows out of the toolkit's routing and drawing for one call, the word
   wrap of a text into lines of a width and that of a cell name into two. Nothing here allocates; the only state is the list of
   windows hidden by the bracket. Main thread only. */
#pragma once

#include "k_gui.h"

#define UI_UTIL_HIDDEN_MAX 64 /* windows one hide call takes out; further matches stay open */
#define UI_UTIL_HASH_SEED 5381u
#define UI_UTIL_NAME_CHARS 31 /* a line of a wrapped name */
#define UI_UTIL_NAME_SCAN 255 /* longest prefix of a name measured */

/* 1 when filter is NULL or empty, or occurs in text as a contiguous run with the letters A to Z
   folded onto a to z (no other folding); 0 for a NULL text and a non-empty filter. */
int ui_util_filter_match(const char *text, const char *filter);
/* djb2 over the bytes (h * 33 + byte, 32-bit wrapping, from 5381); NULL and "" give 5381. Not the
   icon cache's hash, which is the exclusive-or form. */
int ui_util_str_hash(const char *text);
/* An empty label (0, 0, w, h) in the window carrying the tooltip (NULL or "": none); its id, or -1
   for a NULL context, a negative window or a label that cannot be added. */
int ui_util_add_tooltip_area(K_GUI_CTX *ctx, int window, float w, float h, const char *tooltip);
/* 1 when (x, y) lies inside a window that comes after `window` in the context's window list and
   is open and not minimised; 0 otherwise (also when the window is not listed). */
int ui_util_covered_by_window_above(K_GUI_CTX *ctx, int window, float x, float y);
/* The screen point of a window's content origin (below its title bar, less its scroll), where its
   widgets' coordinates start; 0 with the outputs unchanged when the window does not exist. */
int ui_util_content_origin(K_GUI_CTX *ctx, int window, float *x, float *y);
/* The windows the last hide took off the screen, for the next show; the running game's
   (GameState, game_state.h). */
struct UiHiddenWindows {
    int ids[UI_UTIL_HIDDEN_MAX];
    int count;
};
UiHiddenWindows *ui_util_hidden_current(void);
/* Clears the open bit (nothing else: no callback, the focus stays) of every open window whose
   z-order is FIXED or whose id is among the first count of ids, remembering at most 64 of them;
   the list is emptied first. */
void ui_util_hide_windows(K_GUI_CTX *ctx, const int *ids, int count);
/* Sets the open bit again of every remembered window that still exists, then forgets them all
   (also for a NULL context). */
void ui_util_restore_windows(K_GUI_CTX *ctx);
/* The text into out with its lines joined by LF, each no wider than width in the font: broken at
   blanks (the blank dropped), and a word wider than the width on its own broken between characters
   (at least one a line). Returns the line count (0 for an empty text), out cut at a character
   start when it is too short. Without a font or with width <= 0 the text is one line. */
int ui_util_wrap(const ALLEGRO_FONT *font, const char *text, float width, char *out, size_t size);
/* The width a one-line label or a button needs to show text whole in font: its text width and the
   context's padding on both sides, and at least at_least (the width the layout gives it). at_least
   without a font or a context. */
float ui_util_label_width(const K_GUI_CTX *ctx, const ALLEGRO_FONT *font, const char *text, float at_least);
/* A cell name (the bag's, the hot bar's) in one or two lines of at most width pixels in font (NULL:
   one line), each of at most UI_UTIL_NAME_CHARS bytes: broken at the last blank that fits, else
   between characters, the second line cut with a "." when it does not fit either. */
void ui_util_wrap_name(const ALLEGRO_FONT *font, float width, const char *name, char *line1, size_t size1, char *line2,
                       size_t size2);
