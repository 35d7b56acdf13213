/* Laying out and drawing markdown for the toolkit's markdown view: one routine parses the text
   (k_markdown), places every block, wraps every line in a width and, in the same pass, measures,
   draws, finds the link under a point or finds the plain-text offset under a point. Every laid-out
   character carries its offset in the plain text k_markdown_plain_text gives for the same text and
   flags, so a selection made on screen copies exactly those characters. Also the one-line form
   for labels and captions, cut with an ellipsis. Nothing is cached: each call parses again.
   The font set and style records (K_GUI_MARKDOWN_FONTS, K_GUI_MARKDOWN_STYLE) are in k_gui.h.
   Every operation needs the font set, its regular font and the style; without them it does
   nothing and returns 0. Call on the thread that draws. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "k_gui.h"
#include "k_markdown.h"

/* Colour classes of laid-out characters. */
#define K_GUI_MARKDOWN_TEXT 0
#define K_GUI_MARKDOWN_LINK 1
#define K_GUI_MARKDOWN_CODE 2
#define K_GUI_MARKDOWN_HEADING 3
#define K_GUI_MARKDOWN_QUOTE 4

/* What one layout pass does. */
typedef int K_GUI_MARKDOWN_MODE;
#define K_GUI_MARKDOWN_MEASURE 0
#define K_GUI_MARKDOWN_DRAW 1
#define K_GUI_MARKDOWN_HIT_LINK 2
#define K_GUI_MARKDOWN_HIT_OFFSET 3
#define K_GUI_MARKDOWN_VISIT 4 /* hands every placed character to a callback: tests and tools */

#define K_GUI_MARKDOWN_RUN_MAX 1023      /* bytes drawn by one text call */
#define K_GUI_MARKDOWN_MAX_COLUMNS 32    /* table columns laid out; further cells only count */
#define K_GUI_MARKDOWN_LINK_SIZE 128     /* link target buffer of the markdown view */
#define K_GUI_MARKDOWN_DEFAULT_LINE 16.0f /* line height the style assumes below 1 */

/* One laid-out character; an array of them lives for one wrapped box. */
struct K_GUI_MARKDOWN_GLYPH {
    ALLEGRO_FONT *font;
    const char *target; /* the link or image address it belongs to, or NULL */
    float width;        /* the font's width of this character alone */
    uint8_t bytes;      /* 1 to 4; 0 for a forced line break */
    uint8_t colour_class;
    uint8_t break_class; /* 0 none, K_LINE_BREAK_ALLOWED, K_LINE_BREAK_FORCED */
    uint8_t strike;
    uint8_t counted;     /* its byte count when it stands for plain-text characters, 0 for decoration */
    char utf8[5];
    size_t offset;       /* in the plain text; decoration carries the offset of where it stands */
};

void k_gui_markdown_style_default(K_GUI_MARKDOWN_STYLE *style, ALLEGRO_COLOR text, ALLEGRO_COLOR background,
                                  float line_height); /* NULL style: nothing */
void k_gui_markdown_style_init(K_GUI_MARKDOWN_STYLE *style, ALLEGRO_COLOR text, ALLEGRO_COLOR background,
                               float line_height); /* the same */
ALLEGRO_FONT *k_gui_markdown_font(const K_GUI_MARKDOWN_FONTS *fonts, uint32_t style_bits); /* for a span */

float k_gui_markdown_measure(const K_GUI_MARKDOWN_FONTS *fonts, const K_GUI_MARKDOWN_STYLE *style, float width,
                             const char *text); /* height of the text laid out at that width */
float k_gui_markdown_draw(const K_GUI_MARKDOWN_FONTS *fonts, const K_GUI_MARKDOWN_STYLE *style, float x, float y,
                          float width, const char *text); /* draws at (x, y); the height */
float k_gui_markdown_draw_selected(const K_GUI_MARKDOWN_FONTS *fonts, const K_GUI_MARKDOWN_STYLE *style, float x,
                                   float y, float width, const char *text, size_t a, size_t b,
                                   ALLEGRO_COLOR selection); /* plain-text range [min, max) filled */
float k_gui_markdown_draw_selection(const K_GUI_MARKDOWN_FONTS *fonts, const K_GUI_MARKDOWN_STYLE *style, float x,
                                    float y, float width, const char *text, size_t a, size_t b,
                                    ALLEGRO_COLOR selection); /* the same */
int k_gui_markdown_link_at(const K_GUI_MARKDOWN_FONTS *fonts, const K_GUI_MARKDOWN_STYLE *style, float x, float y,
                           float width, const char *text, float px, float py, char *buffer,
                           size_t size); /* 1 over a link or linked image; its target cut into buffer */
size_t k_gui_markdown_offset_at(const K_GUI_MARKDOWN_FONTS *fonts, const K_GUI_MARKDOWN_STYLE *style, float x,
                                float y, float width, const char *text, float px,
                                float py); /* plain-text offset nearest the point */

/* One line: every block strung together, no offsets, cut with an ellipsis. */
float k_gui_markdown_line_width(const K_GUI_MARKDOWN_FONTS *fonts, const K_GUI_MARKDOWN_STYLE *style,
                                const char *text); /* sum of the character widths */
float k_gui_markdown_draw_line(const K_GUI_MARKDOWN_FONTS *fonts, const K_GUI_MARKDOWN_STYLE *style, float x,
                               float y, float max_width, const char *text); /* max_width <= 0: no limit;
                                                                             the width drawn */

/* The pieces the multi-line and one-line forms share. */
float k_gui_markdown_layout(const K_GUI_MARKDOWN_FONTS *fonts, const K_GUI_MARKDOWN_STYLE *style, float x, float y,
                            float width, const char *text, int mode, void *query); /* the height; query: the
                                                                    mode's record inside this module, or NULL */
float k_gui_markdown_text_width(ALLEGRO_FONT *font, const char *text); /* sum of its characters' widths */
void k_gui_markdown_draw_run(ALLEGRO_FONT *font, ALLEGRO_COLOR colour, float x, float y, const char *text,
                             float width, int strike); /* one text call; a strike line through it */

/* Every character of every laid-out line with its box (left, line top, line height), in layout
   order, as drawing would place it: for tests and tools that check what the layout does. */
typedef void (*K_GUI_MARKDOWN_VISIT_FN)(const K_GUI_MARKDOWN_GLYPH *glyph, float left, float top, float height,
                                        void *user_data);
void k_gui_markdown_visit(const K_GUI_MARKDOWN_FONTS *fonts, const K_GUI_MARKDOWN_STYLE *style, float x, float y,
                          float width, const char *text, K_GUI_MARKDOWN_VISIT_FN fn, void *user_data);
