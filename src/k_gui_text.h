/* Text services of the GUI toolkit shared by the painters and the geometry code: width and
   bounding-box measurement through one process-wide cache, measuring and drawing of very long
   runs in chunks, fitting a text into a width with an ellipsis ("...") at its end, its start or
   inside a path, copying out one line of a text, and word wrapping of label texts into justified
   lines through k_line_break. Everything draws left-aligned at the position the caller gives, to
   Allegro's current target. Texts are UTF-8 and are cut only on character boundaries.
   Main thread only: the cache is an unlocked process-wide table. Nothing here fails or logs. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "k_gui.h"

#define K_GUI_TEXT_CACHE_SLOTS 1024     /* direct-mapped measurement cache, shared by all fonts; a text pushed out
                                           of its slot waits in a second table of this size */
#define K_GUI_TEXT_CACHE_TEXT_MAX 31    /* texts of up to 31 bytes are cached; longer ones never */
#define K_GUI_TEXT_CHUNK_MAX 511        /* long runs are measured and drawn in chunks of this many bytes */
#define K_GUI_ELLIPSIS "..."
#define K_GUI_ELLIPSIS_KEEP_MAX 4091    /* bytes the end ellipsis keeps in front of "..." */
#define K_GUI_TEXT_LINE_SIZE 4096       /* buffer of _text_line_n and _draw_label_line: 4095 bytes and a NUL */
#define K_GUI_WRAP_WORDS_MAX 256        /* words a wrapped label lays out; the rest is ignored */
#define K_GUI_WRAP_LINES_MAX 256        /* lines a wrapped label records */
#define K_GUI_WRAP_ITEMS_MAX 770        /* line-breaker items one wrapped label builds */

/* Measurement ---------------------------------------------------------------------------------- */

size_t _utf8_lead_length(unsigned char lead); /* bytes its lead announces: 110xxxxx 2, 1110xxxx 3, 11110xxx 4, else 1 */
int _utf8_encode(unsigned code_point, char out[4]); /* 1 to 4 bytes; 0 for a surrogate or above U+10FFFF */

float _text_width(const ALLEGRO_FONT *font, const char *text); /* 0 for a NULL font or a NULL or empty text */
float _text_width_n(const ALLEGRO_FONT *font, const char *bytes, size_t length); /* the first length bytes (no NUL
                                                                                  needed), cached the same way */
void _text_dims(const ALLEGRO_FONT *font, const char *text, int *x, int *y, int *w,
                int *h); /* Allegro's bounding box; all 0 for NULL or empty; NULL outputs skipped */
uint32_t _text_fnv1a(const char *bytes, size_t length); /* FNV-1a, 32 bits: the first step of the cache key */

/* Allegro 5.2 never returns from measuring or drawing a text that holds a four-byte sequence
   above U+10FFFF (F4 90..BF, two continuation bytes), and such texts arrive from outside (chat,
   names). A range that ends inside such a sequence counts too, since Allegro reads a character
   whole, past the range's end. Everything here measures and draws only the bytes before the
   first one, as Allegro
   itself stops at other invalid bytes; any other code that hands outside text to Allegro passes
   it through this first. Returns the usable length of the range. */
size_t k_gui_text_allegro_length(const char *bytes, size_t length);
/* Allegro's text drawing (flags as al_draw_text's) of what k_gui_text_allegro_length lets through:
   every painter draws texts this way. */
void _draw_text(const ALLEGRO_FONT *font, ALLEGRO_COLOR color, float x, float y, int flags, const char *text);
void _draw_text_n(const ALLEGRO_FONT *font, ALLEGRO_COLOR color, float x, float y, int flags, const char *bytes,
                  size_t length);

/* Entries keyed by a font that was destroyed would be read by a new font allocated at the same
   address with the same line height. Called by k_gui_destroy_ctx; programs call it after they
   destroy a font the toolkit measured with. */
void k_gui_text_cache_clear(void);
/* Changes whenever measurements kept from before may no longer hold (a clear, another measuring
   seam): layouts kept between frames compare it. */
unsigned k_gui_text_cache_epoch(void);

/* The two measuring calls behind the cache. Tests replace them to count what reaches the font;
   NULL members (or a NULL record) restore Allegro's. Both get a byte range, not a C string. */
struct K_GUI_TEXT_MEASURE {
    int (*width)(const ALLEGRO_FONT *font, const char *bytes, size_t length);
    void (*dims)(const ALLEGRO_FONT *font, const char *bytes, size_t length, int *x, int *y, int *w, int *h);
};
void k_gui_set_text_measure(const K_GUI_TEXT_MEASURE *measure); /* copied */

/* Long runs (lines of more than 511 bytes): chunks start on character starts; kerning across a
   chunk boundary is not counted. */
int _text_chunk_length(const char *bytes, int rest); /* the next chunk: all of rest up to 511 bytes, else
                                                        the longest prefix ending before a character start */
float _text_width_chunked(const ALLEGRO_FONT *font, const char *bytes, int length,
                          float stop_width); /* stop_width > 0: may return early once the sum exceeds it */
void _draw_text_chunked(K_GUI_TEXT_RUN *run, ALLEGRO_COLOR color, const char *bytes,
                        int length); /* draws the chunks between run->left and run->right; sets done past the right */

/* Ellipsis and fitting --------------------------------------------------------------------------- */

void _draw_text_ellipsis(const ALLEGRO_FONT *font, ALLEGRO_COLOR color, float x, float y, float max_w,
                         const char *text); /* the text, or its longest fitting head followed by "..." */
void _ellipsis_start(const ALLEGRO_FONT *font, const char *text, float max_w, char *out,
                     size_t size); /* "..." and the longest tail that fits; "..." alone when none does */
int _fit_text(const ALLEGRO_FONT *font, const char *text, float max_w, int overflow, char *out,
              size_t size); /* K_GUI_ELLIPSIS_*: 0 when it fitted unchanged, 1 when cut */
void _draw_label_line(const ALLEGRO_FONT *font, ALLEGRO_COLOR color, float x, float y, float max_w, int overflow,
                      const char *text); /* one line fitted by its overflow mode */
int _text_line_n(const char *text, int n, char out[K_GUI_TEXT_LINE_SIZE]); /* offset of line n (from 0), -1 when
                                                                              there is none; a final CR dropped */
size_t _drop_carriage_returns(char *text); /* removes every CR in place; the new length (0 for NULL) */

/* Word wrap of label texts ---------------------------------------------------------------------- */

/* Splits at white space (space, tab, LF, CR). starts, lengths and widths hold
   K_GUI_WRAP_WORDS_MAX entries, newlines one more: newlines[i] counts the line feeds before word
   i, newlines[count] those after the last word (0 when words were dropped). Returns the count. */
int _label_split_words(const char *text, const ALLEGRO_FONT *font, int *starts, int *lengths, float *widths,
                       int *newlines);
/* Breaks the words into lines no wider than max_w. line_starts holds K_GUI_WRAP_LINES_MAX + 1
   entries (line j covers words [line_starts[j], line_starts[j + 1])), para_end one per line: 1 for
   the last line of a paragraph (the text's end, a forced break, an empty line). Returns the line
   count, at most K_GUI_WRAP_LINES_MAX. */
int _label_break_lines(const float *widths, const int *newlines, int count, float space_w, float max_w,
                       int *line_starts, unsigned char *para_end);
/* The gap after each word of line [s, e) of a justified text of width line_w: the space width for
   a paragraph's last line or a line of one word, else the free width shared between the words. */
float _label_line_gap(const float *widths, int s, int e, int para_end, float space_w, float line_w);
float _label_wrap_height(const char *text, const ALLEGRO_FONT *font, float width); /* 0 for an empty text */
