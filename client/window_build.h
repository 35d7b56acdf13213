/* Small steps every window that rebuilds itself takes: dropping its old GUI window (the
   toolkit's removal, which also frees the widgets), adding a label with its tooltip, marking the
   selected row button, following its scrollbar, the line height of a font, and the life cycle of
   a window built anew on every change. Not a window of its own. Main thread only. */
#pragma once

#include <allegro5/allegro_font.h>

#include "k_gui.h"

#define WINDOW_BUILD_DEFAULT_LINE_H 14 /* the line height counted without a font */

/* Removes the window *id names (with its widgets) and sets *id to -1; nothing for a NULL
   context or an id below 0. */
inline void window_build_remove(K_GUI_CTX *ctx, int *id) {
    if (ctx && id && *id >= 0) k_gui_remove_window(ctx, *id);
    if (id) *id = -1;
}

/* The life cycle of a window built anew on every change (the spellbook, the skillbook, crafting,
   the stats window, the key bindings), over its record's ctx, window, disp_w and disp_h: `shown`
   names the record's flag, `build` lays the window out anew, `close` takes it down (removes it and
   forgets its widget ids; the key bindings' only hide it, for the next build to take its place). */
template <class State>
struct WindowBuildLife {
    int State::*shown;
    void (*build)(State *);
    void (*close)(State *);
};

/* Flips the flag: shown builds the window, hidden closes it. The new flag. */
template <class State>
int window_build_toggle(State *s, const WindowBuildLife<State> &life) {
    s->*life.shown = !(s->*life.shown);
    if (s->*life.shown)
        life.build(s);
    else
        life.close(s);
    return s->*life.shown;
}

/* A new display size; a shown window is laid out anew for it. */
template <class State>
void window_build_resize(State *s, const WindowBuildLife<State> &life, int width, int height) {
    s->disp_w = width;
    s->disp_h = height;
    if (s->*life.shown) life.build(s);
}

/* Closes the window; the flag goes down. */
template <class State>
void window_build_free(State *s, const WindowBuildLife<State> &life) {
    life.close(s);
    s->*life.shown = 0;
}

/* A label with a tooltip (none for NULL or ""); the label's id or -1. */
int window_build_label(K_GUI_CTX *ctx, int window, const char *text, float x, float y, float w, float h, int align,
                       const char *tooltip);
/* A button with a tooltip; the button's id or -1. */
int window_build_button(K_GUI_CTX *ctx, int window, const char *label, float x, float y, float w, float h, int shape,
                        K_GUI_CLICK_FN fn, void *user_data, const char *tooltip);
/* Reads the scrollbar's position into *scroll: 1 when it moved (the caller rebuilds), 0 when it
   did not or for a NULL context or scroll, or an id below 0. */
int window_build_follow_scroll(K_GUI_CTX *ctx, int scrollbar, int *scroll);
/* Marks a button as the selected row, slot or tab: it wears the toolkit's focus look
   (K_GUI_STATE_FOCUSED) until the window is built again. Not the pressed bit, which every release
   of the pointer clears. Unknown ids are ignored. */
void window_build_press(K_GUI_CTX *ctx, int widget);
int window_build_line_height(const ALLEGRO_FONT *font); /* the font's line height, 14 for NULL */
