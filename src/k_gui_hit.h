/* Text geometry of the GUI toolkit's textareas and labels: the soft-wrapped layout of a
   multi-line textarea (one walk shared by its painter, its content height, its hit test and the
   Up and Down keys), the display text of a one-line (maybe masked) textarea, the layout width
   and text origin of labels, and the byte offset under a pointer for textareas, one-line,
   multi-line and block labels and the markdown view. Offsets are byte offsets into UTF-8 texts
   and always fall on character boundaries (characters stepped by their lead byte). Positions are
   canvas coordinates; callers add the window's content origin to the widget's rectangle. Pure
   functions of their arguments and the measurement cache: nothing is stored, nothing logs.
   Main thread only (fonts and the cache). */
#pragma once

#include <cstddef>

#include "k_gui.h"
#include "k_gui_text.h"

/* Steps --------------------------------------------------------------------------------------- */

size_t _utf8_step_forward(const char *text, size_t length, size_t offset); /* by the lead byte, at most length */
size_t _utf8_step_back(const char *text, size_t offset); /* over continuation bytes, at most 4, never below 0 */
/* The character at offset as the layout places it: a line feed gives newline 1; another character
   its bytes (cut at the end), its width alone and wrap 1 when x + advance passes right_limit and
   x is past line_start (the first character of a line never wraps). At or past the end: all zero
   but bytes 1. */
K_GUI_CHAR_STEP _textarea_char_step(const char *text, size_t length, size_t offset, const ALLEGRO_FONT *font, float x,
                                    float right_limit, float line_start);

/* Multi-line textarea layout --------------------------------------------------------------------- */

/* One pass over the layout from offset 0: a line feed ends its visual line, a character that does
   not fit starts the next one. */
struct K_GUI_TEXT_WALK {
    const char *text;
    size_t length;
    const ALLEGRO_FONT *font;
    float limit;   /* the wrap width (the text area's width) */
    size_t offset; /* of the next character */
    float x;       /* where the next character starts on its line */
    int line;      /* the visual line the walk is on, 0 first */
};
void _text_walk_begin(K_GUI_TEXT_WALK *walk, const char *text, size_t length, const ALLEGRO_FONT *font, float limit);
/* The next character: its step, offset, left x and visual line as placed (a wrapped character at
   x 0 of the next line; a line feed at the end of its own line). 0 at the end of the text. */
int _text_walk_next(K_GUI_TEXT_WALK *walk, K_GUI_CHAR_STEP *step, size_t *offset, float *x, int *line);
/* The caret's visual line and x in a walk of that width; the end of the text counts as after the
   last character. */
void _text_walk_caret(const char *text, size_t length, size_t caret, const ALLEGRO_FONT *font, float limit, int *line,
                      float *x);

int _text_walk_lines(const char *text, size_t length, const ALLEGRO_FONT *font, float limit); /* visual lines, >= 1 */
/* The offset nearest to x (from the line's left) on visual line row: the row's start or a
   character's end, the earlier on a tie; the length for a row below the last; 0 for no text. */
size_t _text_walk_offset_at(const char *text, size_t length, const ALLEGRO_FONT *font, float limit, int row,
                            float x);

/* The walk's visual lines kept between frames: where each line starts, for the wrap widths a
   textarea asks for, with a copy of the text they were found in. A lookup compares the text, the
   font, its line height and k_gui_text_cache_epoch with the copy's and walks again when any
   differs, so a text changed by any means is laid out anew. Owned by the textarea
   (_text_layout_free). */
#define K_GUI_TEXT_LAYOUT_WIDTHS 2 /* the full width and the width beside the scrollbar */
struct K_GUI_TEXT_LAYOUT {
    const ALLEGRO_FONT *font;
    int line_height;
    unsigned epoch;
    char *text; /* the copy, length bytes */
    size_t length;
    struct Wrap {
        float limit;
        size_t *starts; /* of each visual line; count entries, the first 0 */
        size_t count, capacity;
        int valid;
    } wraps[K_GUI_TEXT_LAYOUT_WIDTHS];
    int next; /* the wrap to replace next */
};
/* The starts of the visual lines of text at the wrap width limit (the walk's lines: a line feed
   ends one, a character that does not fit starts the next, and a text ending in a line feed has
   an empty last line); *count lines, at least 1. NULL when memory runs out (logged). */
const size_t *_text_layout_lines(K_GUI_TEXT_LAYOUT **layout, const char *text, size_t length,
                                 const ALLEGRO_FONT *font, float limit, size_t *count);
/* The visual line of the caret in those lines: the line of the character at its offset, or the
   last line at the end. */
size_t _text_layout_line_of(const size_t *starts, size_t count, size_t caret);
void _text_layout_free(K_GUI_TEXT_LAYOUT **layout); /* NULL or *layout NULL: nothing */

/* Line height x visual lines at the wrap width widget_w - 2 padding; 0 without a font or text. */
float _textarea_content_height(const K_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font, float widget_w, float padding);
/* The widget width the text lays out in: less the scrollbar when the content at the full width
   is taller than widget_h - 2 padding. */
float _textarea_text_width(const K_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font, float widget_w, float widget_h,
                           float padding, float scrollbar_size);

/* What a one-line textarea shows: the text, or the mask character (encoded in UTF-8, '*' for a
   value that is no character) once per text byte; at most 4095 bytes. Returns its length and
   gives the display bytes per text byte in *unit (NULL skipped). */
size_t _textarea_display_text(const K_GUI_TEXTAREA_DATA *td, char out[K_GUI_TEXT_LINE_SIZE], int *unit);

/* The byte offset under the pointer in a textarea at (x, y, w, h); 0 for an empty text; the
   text's length below the last row. Ties go to the earlier offset. */
size_t _textarea_offset_at(const K_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font, float px, float py, float x,
                           float y, float w, float h, float padding, float scrollbar_size);

/* Labels ------------------------------------------------------------------------------------------ */

/* The width a label lays its text out in: the room to its right (room - widget_x) when that is
   wider than the widget and the label may use it (left and block always, centred and right when
   a line is wider than the widget less its paddings); else the widget width. */
float _label_layout_width(const K_GUI_LABEL_DATA *lb, const ALLEGRO_FONT *font, float widget_w, float room,
                          float widget_x, float label_padding);
float _label_text_x(const K_GUI_LABEL_DATA *lb, const ALLEGRO_FONT *font, float screen_x, float widget_w, float room,
                    float widget_x, float label_padding); /* left x of a one-line label's text */
int _label_offset_at_x(const K_GUI_LABEL_DATA *lb, const ALLEGRO_FONT *font, float x); /* x from the text's left;
                                                                                        -1 empty, 0 for x <= 0 */
int _label_offset_at_point(const K_GUI_LABEL_DATA *lb, const ALLEGRO_FONT *font, float screen_x, float screen_y,
                           float layout_w, float h, float label_padding, float px,
                           float py); /* multi-line label; -1 when the line cannot be copied */

/* The justified word layout of a block label (words and lines as k_gui_text lays them out). */
struct K_GUI_BLOCK_LAYOUT {
    int words;
    int starts[K_GUI_WRAP_WORDS_MAX];
    int lengths[K_GUI_WRAP_WORDS_MAX];
    float widths[K_GUI_WRAP_WORDS_MAX];
    int newlines[K_GUI_WRAP_WORDS_MAX + 1];
    int lines;
    int line_starts[K_GUI_WRAP_LINES_MAX + 1]; /* line j: words [line_starts[j], line_starts[j + 1]) */
    unsigned char para_end[K_GUI_WRAP_LINES_MAX];
    float space_w;
    float line_w;
};
void _label_block_layout(const char *text, const ALLEGRO_FONT *font, float line_w, K_GUI_BLOCK_LAYOUT *layout);
float _label_block_gap(const K_GUI_BLOCK_LAYOUT *layout, int line); /* gap after each word of the line */
int _label_block_offset_at_point(const K_GUI_LABEL_DATA *lb, const ALLEGRO_FONT *font, float line_w, float left,
                                 float top, float scroll, float px, float py); /* -1 for an empty text */

/* A block label's line width: widget_w - 2 label_padding, less the scrollbar when the text wrapped at that
   width is taller than widget_h - label_padding; at least 1. The wrapped height goes to *content (NULL
   skipped). */
float _label_block_width(const K_GUI_LABEL_DATA *lb, const ALLEGRO_FONT *font, float widget_w, float widget_h,
                         float label_padding, float scrollbar_size, float *content);
/* The byte offset under the pointer in a label whose canvas top-left is (x, y), laid out as its painter lays it
   out in the room its window offers (block, multi-line or one-line); -1 when none. */
int _label_offset_under(const K_GUI_WIDGET *widget, const ALLEGRO_FONT *font, float x, float y, float room,
                        const K_GUI_STYLE *style, float px, float py);

/* The plain-text offset under the pointer in a markdown view at (x, y) of size (w, h); 0 without
   a document font. */
size_t _markdown_offset_at_point(float w, float h, const K_GUI_MARKDOWNVIEW_DATA *md, float scrollbar_size,
                                 float padding, float x, float y, float px, float py);
