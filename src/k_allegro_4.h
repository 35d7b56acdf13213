/* Programs written against the Allegro 4 programming interface, run on Allegro 5: the global
   `screen`, `font`, `key` and mouse variables, timer callbacks, a blocking key buffer, 32-bit
   bitmaps with solid and translucent drawing, fonts, samples, MIDI through a synthesiser loaded
   at run time, message boxes and picture menus from configuration files.
   Include it only in such programs: nothing else in the library does, so that its short global
   names (screen, key, font, line, clear ...) reach no other code. Its objects enter a program
   only when the program calls the layer.
   Key codes are Allegro 5's (ALLEGRO_KEY_*, 1 to 226). Colours are 0xAARRGGBB ints in which an
   alpha byte of 0 means opaque; angles are 16.16 fixed point with 256 to the turn; magenta
   (0xFF00FF) is the mask colour. Every call runs on the program's thread, but for the timer
   callbacks (the layer's timer thread) and the close-button callback (its input thread). */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_audio.h>
#include <allegro5/allegro_font.h>

#include <cstdint>

/* ---- limits and fixed values ---- */
#define A4_KEY_MAX 227                    /* entries of key[]; codes 1 to 226 are set */
#define A4_KEYBUF_SIZE 64                 /* typed keys kept while nothing reads them */
#define A4_TIMER_SLOTS 16                 /* timer callbacks installed at once */
#define A4_TIMER_TICKS_PER_SECOND 1193181 /* the unit of install_int_ex's speed */
#define A4_TICKS_PER_MS 1193              /* install_int's milliseconds to ticks */
#define A4_ERROR_SIZE 256                 /* allegro_error, terminator included */
#define A4_MANUAL_FLIP_KEY 0x4B344D46     /* the guard value a4_set_manual_flip asks for */
#define A4_MASK_COLOR 0xFF00FF
#define A4_BATCH_VERTICES 6144            /* vertices gathered before one draw call (1024 quads) */
#define A4_TEXT_BUFFER 1024               /* textprintf's formatted text, terminator included */
#define A4_SAMPLE_SLOTS 16                /* instances of one SAMPLE tracked for stop and adjust */
#define A4_RESERVED_SAMPLES 32            /* sample instances reserved by install_sound */
#define A4_MESSAGE_BUFFER 4096            /* allegro_message's formatted text, terminator included */
#define A4_MESSAGE_MAX_LINES 128          /* lines a message box shows */

#define DRAW_MODE_SOLID 0
#define DRAW_MODE_TRANS 5

/* Display cards of set_gfx_mode: -1 closes the display; 1, 4 and 7 ask for a full-screen window,
   any other card for a window; 6, 7 and 8 present `screen` only on vsync (manual presentation),
   any other card after every drawing call on `screen`. */
#define A4_GFX_CLOSE -1

/* ---- records ---- */
struct A4_BMP;

/* A 32-bit bitmap. Made by create_bitmap, load_bitmap or _a4_wrap; freed by destroy_bitmap. */
struct BITMAP {
    int w, h;
    void *reserved; /* always NULL */
    A4_BMP *a4;     /* the layer's own part */
};

/* An Allegro 5 font, owned. Made by load_ttf_font (or the global `font`); freed by destroy_font. */
struct FONT {
    ALLEGRO_FONT *font;
};

/* An Allegro 5 sample with the instances started from it (a ring of A4_SAMPLE_SLOTS). Made by
   load_sample, freed by destroy_sample, which stops the instances first. */
struct SAMPLE {
    ALLEGRO_SAMPLE *sample;
    ALLEGRO_SAMPLE_ID ids[A4_SAMPLE_SLOTS];
    int playing[A4_SAMPLE_SLOTS]; /* 1 while ids[i] was started and not stopped through this record */
    int next;                     /* the slot the next play takes */
};

/* A MIDI file, by path (its own copy); played by the synthesiser. Made by load_midi, freed by
   destroy_midi. */
struct MIDI {
    char *path;
};

/* Palettes mean nothing in 32 bits; the arguments that take one are not read. */
struct RGB {
    unsigned char r, g, b, filler;
};
typedef RGB PALETTE[256];

typedef int32_t fixed; /* 16.16 */

/* ---- the layer's global state ----
   key[], the mouse variables and _a4_close_requested are written by the layer's input thread.
   The layer reads and writes them as relaxed atomics (std::atomic_ref); a program that reads them
   plainly, as Allegro 4 programs do, sees them the way Allegro 4 showed them. */
extern BITMAP *screen;              /* stands for the display; NULL until set_gfx_mode succeeds */
extern FONT *font;                  /* the built-in font; set by allegro_init */
extern char key[A4_KEY_MAX];        /* 1 while the key of that code is held */
extern int mouse_x, mouse_y;        /* pointer in `screen` pixels */
extern int mouse_z;                 /* wheel position */
extern int mouse_b;                 /* bits 0, 1, 2: buttons 1, 2, 3 held */
extern char allegro_error[A4_ERROR_SIZE]; /* the last failure of an initialisation or creation */
extern int _a4_inited;              /* 1 between allegro_init and allegro_exit */
extern ALLEGRO_DISPLAY *_a4_display;
extern int _a4_close_requested;     /* 1 once the display's close button was pressed; never cleared */
extern float _a4_scale;             /* display pixels per `screen` pixel */
extern float _a4_offset_x, _a4_offset_y; /* letterbox margins of `screen` on the display */

/* ---- start-up, shutdown, display ---- */
int allegro_init(void);           /* 0, or -1 with allegro_error; 0 at once when initialised */
void allegro_exit(void);          /* also run at process exit; a later call initialises afresh */
int set_gfx_mode(int card, int w, int h, int v_w, int v_h); /* 0 or -1; the virtual size is not read */
void set_color_depth(int depth);  /* always 32 bits; another depth is logged at LOG_DEBUG */
int get_color_depth(void);        /* 32 */
void vsync(void);                 /* presents `screen` in manual mode or when it has unshown changes */
int a4_set_manual_flip(int guard, int enable); /* with A4_MANUAL_FLIP_KEY: sets manual presentation to
                                                  enable == 1; returns the (new) state */
void set_window_title(const char *title);
int set_close_button_callback(void (*proc)(void)); /* called on the input thread; 0 */
void rest(unsigned int ms);
int ustricmp(const char *s1, const char *s2);
void acquire_screen(void);        /* nothing: `screen` is an off-screen bitmap, never locked for the program */
void release_screen(void);        /* nothing */
void remove_keyboard(void);       /* nothing: the keyboard stays with the input thread until allegro_exit */
int keyboard_needs_poll(void);    /* 0: input arrives through the input thread */

/* ---- keyboard and mouse ---- */
int install_keyboard(void);       /* 0 or -1 */
int poll_keyboard(void);          /* 0 */
int keypressed(void);             /* TRUE when the key buffer holds a key */
int readkey(void);                /* waits for the next key: code << 8 | character (1-255, else 0) */
void clear_keybuf(void);
int install_mouse(void);          /* 3 (buttons) or -1 */
int poll_mouse(void);             /* 0 */
void show_mouse(BITMAP *bmp);     /* non-NULL shows the system cursor over the display, NULL hides it */
void get_mouse_mickeys(int *mickeyx, int *mickeyy); /* movement since the last call; either may be NULL */
void position_mouse(int x, int y);                  /* in `screen` pixels; needs a display */
int a4_read_text(char *buffer, int *pos, int unused, int size); /* edits buffer with the buffered keys
                                                                   (printable ASCII, backspace); returns
                                                                   the number of keys taken */
void a4_memset(void *buffer, int byte, int length); /* nothing for NULL */

/* ---- timers ---- */
int install_timer(void);                                  /* as allegro_init */
int install_int_ex(void (*proc)(void), int speed);        /* speed in A4_TIMER_TICKS_PER_SECOND; 0 or -1 */
int install_int(void (*proc)(void), int ms);              /* ms * A4_TICKS_PER_MS; -1 beyond an int */
void remove_int(void (*proc)(void));

/* ---- bitmaps and colours ---- */
BITMAP *create_bitmap(int w, int h);         /* opaque black; NULL below 1 by 1 or on failure */
BITMAP *create_video_bitmap(int w, int h);
BITMAP *create_bitmap_ex(int depth, int w, int h);
BITMAP *_a4_wrap(ALLEGRO_BITMAP *bmp);       /* adopts bmp (destroyed when the record cannot be made) */
void destroy_bitmap(BITMAP *bmp);            /* destroying `screen` sets it to NULL */
BITMAP *load_bitmap(const char *path, RGB *pal);
int save_bitmap(const char *path, BITMAP *bmp, const RGB *pal); /* 0 or -1 */
int bitmap_color_depth(BITMAP *bmp);         /* 32 */
int bitmap_mask_color(BITMAP *bmp);          /* A4_MASK_COLOR */
void clear_to_color(BITMAP *bmp, int color); /* ignores the drawing mode */
void clear_bitmap(BITMAP *bmp);
void clear(BITMAP *bmp);
int makecol(int r, int g, int b);
int makecol32(int r, int g, int b);
int makeacol(int r, int g, int b, int a);
int makeacol32(int r, int g, int b, int a);
int getr(int c);
int getg(int c);
int getb(int c);
int geta(int c);                             /* 255 below 0x1000000 */
int _a4_argb(int c);                         /* an alpha byte of 0 made 255 */
void drawing_mode(int mode, BITMAP *pattern, int x_anchor, int y_anchor); /* DRAW_MODE_TRANS or solid */
void solid_mode(void);
void set_trans_blender(int r, int g, int b, int a); /* translucency alpha a (0-255); per-pixel alpha off */
void set_alpha_blender(void);                /* translucent drawing takes each colour's own alpha */
void unselect_palette(void);                 /* nothing: there are no palettes in 32 bits */
int desktop_color_depth(void);               /* 0: not known */

/* ---- pixels and shapes (target first, colour last) ---- */
void putpixel(BITMAP *bmp, int x, int y, int color);
int getpixel(BITMAP *bmp, int x, int y);     /* -1 outside; an opaque pixel without its alpha byte */
void line(BITMAP *bmp, int x1, int y1, int x2, int y2, int color);
void hline(BITMAP *bmp, int x1, int y, int x2, int color);
void vline(BITMAP *bmp, int x, int y1, int y2, int color);
void rect(BITMAP *bmp, int x1, int y1, int x2, int y2, int color);     /* each outline pixel once */
void rectfill(BITMAP *bmp, int x1, int y1, int x2, int y2, int color);
void triangle(BITMAP *bmp, int x1, int y1, int x2, int y2, int x3, int y3, int color);
void circle(BITMAP *bmp, int x, int y, int radius, int color);
void circlefill(BITMAP *bmp, int x, int y, int radius, int color);
void ellipse(BITMAP *bmp, int x, int y, int rx, int ry, int color);
void ellipsefill(BITMAP *bmp, int x, int y, int rx, int ry, int color);
uintptr_t bmp_write_line(BITMAP *bmp, int row); /* address of the row (32 bits a pixel), 0 when bad */
uintptr_t bmp_read_line(BITMAP *bmp, int row);  /* the same, without marking the bitmap changed */
void bmp_unwrite_line(BITMAP *bmp);          /* nothing: the lock stays until the next drawing call */

/* ---- blits and sprites ---- */
void blit(BITMAP *source, BITMAP *dest, int sx, int sy, int dx, int dy, int w, int h);
void masked_blit(BITMAP *source, BITMAP *dest, int sx, int sy, int dx, int dy, int w, int h);
void stretch_blit(BITMAP *source, BITMAP *dest, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh);
void masked_stretch_blit(BITMAP *source, BITMAP *dest, int sx, int sy, int sw, int sh, int dx, int dy, int dw,
                         int dh);
void draw_sprite(BITMAP *bmp, BITMAP *sprite, int x, int y);
void draw_sprite_h_flip(BITMAP *bmp, BITMAP *sprite, int x, int y);
void draw_sprite_v_flip(BITMAP *bmp, BITMAP *sprite, int x, int y);
void draw_sprite_vh_flip(BITMAP *bmp, BITMAP *sprite, int x, int y);
void stretch_sprite(BITMAP *bmp, BITMAP *sprite, int x, int y, int w, int h);
void draw_trans_sprite(BITMAP *bmp, BITMAP *sprite, int x, int y);
void rotate_sprite(BITMAP *bmp, BITMAP *sprite, int x, int y, fixed angle);
void rotate_scaled_sprite(BITMAP *bmp, BITMAP *sprite, int x, int y, fixed angle, fixed scale);
void pivot_sprite(BITMAP *bmp, BITMAP *sprite, int x, int y, int cx, int cy, fixed angle);
void pivot_scaled_sprite(BITMAP *bmp, BITMAP *sprite, int x, int y, int cx, int cy, fixed angle, fixed scale);

/* ---- text (a NULL font means the global `font`; colour -1 is white, background -1 none) ---- */
FONT *load_ttf_font(const char *path, int size, int smooth); /* smooth 0: monochrome */
FONT *a4_load_font(const char *path, int size, int smooth);
void destroy_font(FONT *f);                   /* the global `font` is left alone */
int text_length(const FONT *f, const char *text);
int text_height(const FONT *f);
void textout_ex(BITMAP *bmp, const FONT *f, const char *s, int x, int y, int color, int bg);
void textout_centre_ex(BITMAP *bmp, const FONT *f, const char *s, int x, int y, int color, int bg);
void textout_right_ex(BITMAP *bmp, const FONT *f, const char *s, int x, int y, int color, int bg);
void textprintf_ex(BITMAP *bmp, const FONT *f, int x, int y, int color, int bg, const char *format, ...)
    __attribute__((format(printf, 7, 8)));
void textprintf_centre_ex(BITMAP *bmp, const FONT *f, int x, int y, int color, int bg, const char *format, ...)
    __attribute__((format(printf, 7, 8)));
void textprintf_right_ex(BITMAP *bmp, const FONT *f, int x, int y, int color, int bg, const char *format, ...)
    __attribute__((format(printf, 7, 8)));

/* ---- sound and MIDI ---- */
int install_sound(int digi, int midi, const char *cfg_path); /* 0 or -1; digi 0 installs nothing */
void remove_sound(void);
SAMPLE *load_sample(const char *path);       /* NULL without installed audio */
void destroy_sample(SAMPLE *spl);
int play_sample(const SAMPLE *spl, int vol, int pan, int freq, int loop); /* slot 0-15, or -1; pan 128 centre,
                                                                             freq 1000 normal */
void adjust_sample(const SAMPLE *spl, int vol, int pan, int freq, int loop);
void stop_sample(const SAMPLE *spl);
void set_volume(int digi_volume, int midi_volume); /* negative: unchanged; above 255: 255 */
MIDI *load_midi(const char *path);
void destroy_midi(MIDI *midi);
int play_midi(MIDI *midi, int loop);         /* 0; NULL stops the music. Silent without the synthesiser,
                                                a General MIDI soundfont (KESTOVA_SOUNDFONT) or audio */
void stop_midi(void);
void midi_pause(void);
void midi_resume(void);
/* Replaces the synthesiser library names and the soundfont paths that MIDI tries (NULL-ended
   lists that must outlive their use; NULL restores the built-in lists). Takes effect at the next
   first play after install_sound. For tests. */
void a4_midi_set_search_lists(const char *const *libraries, const char *const *soundfonts);

/* ---- message boxes ---- */
void allegro_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
int alert(const char *s1, const char *s2, const char *s3, const char *b1, const char *b2, int c1, int c2); /* 1 or 2 */
int a4_open_screen(int card, int w, int h, int v_w, int v_h, int depth, double r, double g, double b); /* TRUE,
                                                                            or FALSE after a message */

/* ---- menus from configuration files ---- */
struct QEL_ITEM {
    BITMAP *image;     /* or NULL */
    BITMAP *highlight; /* the image brightened by 35 %, or NULL */
    SAMPLE *sound;     /* or NULL */
    int x, y;          /* anchor in background pixels */
    int h_align;       /* 0 left, 1 centre, 2 right edge at x */
    int v_align;       /* 0 top, 1 centre, 2 bottom edge at y */
};

/* A background and its items. Made by qelLoadMenuFromFile, freed with its pictures and sounds by
   qelMenuDestroy. */
struct QelMenu {
    BITMAP *bg; /* or NULL */
    QEL_ITEM *items;
    int count;
    int selected; /* highlighted item */
};

QelMenu *qelLoadMenuFromFile(const char *path, const char *section); /* NULL when unreadable */
int qelMenuRun(QelMenu *menu, BITMAP *target);    /* picked item, or -1 (Escape, close, bad arguments) */
BITMAP *qelMenuGetItemBitmap(QelMenu *menu, int index, int highlighted); /* NULL outside the menu */
void qelMenuDestroy(QelMenu *menu);
