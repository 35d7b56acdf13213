/* What the files of the Allegro-4 layer share among themselves: the bitmap's own part, the
   presentation of `screen`, the input state behind the key buffer and click record, and the
   drawing state that the message boxes and menus force and restore. Included by the layer's own
   files only. */
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "k_allegro_4.h"

/* The layer's part of a BITMAP (allocation tag "A4_BMP"); owned by the BITMAP. */
struct A4_BMP {
    ALLEGRO_BITMAP *bmp;            /* owned */
    ALLEGRO_BITMAP *masked;         /* magenta made transparent; made on first need, owned */
    int mask_dirty;                 /* bmp changed since masked was made */
    ALLEGRO_LOCKED_REGION *locked;  /* open ARGB_8888 lock for pixel access, or NULL */
    int is_screen;
};

/* Relaxed atomic access to the plain variables the input thread writes. */
template <typename T>
inline T a4_load(T &v) {
    return std::atomic_ref<T>(v).load(std::memory_order_relaxed);
}
template <typename T>
inline void a4_store(T &v, T value) {
    std::atomic_ref<T>(v).store(value, std::memory_order_relaxed);
}

/* ---- core (k_allegro_4.cpp) ---- */
int _a4_init_if_needed(void);    /* 0, or -1 with allegro_error set */
void _a4_present(void);          /* draws `screen` letterboxed onto the display and flips */
void _a4_auto_present(BITMAP *bmp); /* presents after a drawing call on `screen` in automatic mode */
void _a4_set_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
int _a4_manual_flip_get(void);
void _a4_manual_flip_set(int on);
void _a4_set_dirty(void);
int _a4_mouse_shown_get(void);
void _a4_set_cursor(int shown);  /* records the wish and applies it to the display */
int _a4_take_key(int *entry);    /* TRUE and the oldest buffered key, or FALSE when the buffer is empty */
int _a4_keybuf_count(void);
void _a4_clear_click(void);
int _a4_take_click(int *x, int *y); /* TRUE and the position when button 1 went down since the last clear */
void _a4_clear_keys(void);       /* every key[] entry to 0 */
int _a4_close_pressed(void);
int _a4_key_held(int code);
int _a4_mouse_buttons(void);

/* ---- drawing (k_allegro_4_draw.cpp) ---- */
void _a4_flush_prims(void);
void _a4_unlock(BITMAP *bmp);   /* closes the bitmap's open pixel lock */
void _a4_forget_batch(void);    /* empties the batch without drawing it (drawing state reset) */
int _a4_drawing_mode_get(void);
void _a4_drawing_mode_set(int mode);

/* ---- message boxes (k_allegro_4_dialog.cpp) ---- */
/* allegro_message's lines: broken at line feeds and, by characters, where the global font makes a
   line wider than max_width; an empty line after each line feed; at most A4_MESSAGE_MAX_LINES. */
std::vector<std::string> _a4_message_lines(const char *text, int max_width);

/* ---- menus (k_allegro_4_menu.cpp) ---- */
struct QEL_RECT {
    float x, y, w, h;
};
QEL_RECT _qel_item_rect(const QelMenu *menu, int index, const BITMAP *target); /* in target pixels */
int _qel_hit(const QelMenu *menu, const BITMAP *target, float px, float py);    /* item index or -1 */

/* ---- sound (k_allegro_4_sound.cpp) ---- */
extern void (*_a4_sound_exit_hook)(void); /* set by install_sound so that the core needs no sound object */
