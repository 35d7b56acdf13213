/* The syntaxview widget (kind K_GUI_KIND_SYNTAXVIEW, made by k_gui_add_syntaxview): a read-only
   multi-line text coloured line by line by a mode (plain, HTTP message, JSON, XML, YAML,
   JavaScript, unified diff), scrolled in both directions, with a byte-range selection. The
   record is K_GUI_SYNTAXVIEW_DATA in k_gui.h; the widget owns its copy of the text. Lines end at
   "\n"; a carriage return that ends a line is neither drawn nor measured. The line count, the
   start of every line, the HTTP header end and the widest line are cached and rebuilt only after
   the text or the measuring font changes, so a frame costs the visible lines only. Accessors take
   the context and the widget id first; an id that is not a syntaxview with kind data makes a
   setter do nothing and a getter return 0 or NULL. Main thread only. */
#pragma once

#include <cstddef>

#include "k_gui.h"

#define K_GUI_SYNTAX_NO_FONT_PITCH 18.0f /* line pitch assumed without a font */

/* Colour roles of the tokenizers; the painter maps them to the widget's theme. */
#define K_GUI_SYNTAX_ROLE_TEXT 0    /* text_normal: plain text, values */
#define K_GUI_SYNTAX_ROLE_STRING 1  /* text_active: strings, quoted values, the HTTP start line */
#define K_GUI_SYNTAX_ROLE_KEYWORD 2 /* border_active: numbers, keywords, keys, tag names */
#define K_GUI_SYNTAX_ROLE_PUNCT 3   /* border_hover: punctuation, comments, markup, list markers */
#define K_GUI_SYNTAX_ROLE_HUNK 4    /* diff hunk header */
#define K_GUI_SYNTAX_ROLE_ADDED 5   /* diff added line */
#define K_GUI_SYNTAX_ROLE_REMOVED 6 /* diff removed line */

/* Public accessors ------------------------------------------------------------------------------ */

void k_gui_syntaxview_set_text(K_GUI_CTX *ctx, int id, const char *text); /* copied; resets scroll,
                                     selection and caches; NULL or "" empties; no memory: empty, logged */
void k_gui_syntaxview_set_mode(K_GUI_CTX *ctx, int id, int mode);         /* K_GUI_SYNTAX_*, unchecked */
int k_gui_syntaxview_get_line_count(K_GUI_CTX *ctx, int id);              /* 1 + line feeds; 0 empty */
const char *k_gui_syntaxview_get_text(K_GUI_CTX *ctx, int id);            /* borrowed; NULL */
char *k_gui_syntaxview_get_selected_text(K_GUI_CTX *ctx, int id);         /* malloc'd; NULL when empty */
void k_gui_syntaxview_set_selection(K_GUI_CTX *ctx, int id, int start, int end); /* clamped to the text;
                                     a non-empty range makes the widget the context's selecting one */
void k_gui_syntaxview_select_all(K_GUI_CTX *ctx, int id);
void k_gui_syntaxview_scroll_to_offset(K_GUI_CTX *ctx, int id, int offset); /* centres its line; brings
                                     it into the view sideways when a horizontal bar shows */
float k_gui_syntaxview_get_content_width(K_GUI_CTX *ctx, int id);         /* widest line + 2 paddings */
float k_gui_syntaxview_get_scroll_x(K_GUI_CTX *ctx, int id);
void k_gui_syntaxview_set_scroll_x(K_GUI_CTX *ctx, int id, float x);      /* below 0: 0; the painter
                                                                             clamps the top end */

/* For the painter, the pointer and keyboard processing ------------------------------------------ */

/* Builds the line cache when stale: line_count, line_starts, header_end. False when the line
   index could not be allocated (logged); the count and header end are then still current and
   lines are found by scanning. */
bool _syntaxview_lines(K_GUI_SYNTAXVIEW_DATA *yd);
/* Line k (from 0): its first byte and its length without the ending carriage return; false past
   the last line. */
bool _syntaxview_line(K_GUI_SYNTAXVIEW_DATA *yd, int k, size_t *start, int *length);
int _syntaxview_line_of(K_GUI_SYNTAXVIEW_DATA *yd, size_t offset); /* line holding a byte offset */
void _syntaxview_content_width(K_GUI_SYNTAXVIEW_DATA *yd, ALLEGRO_FONT *font, const K_GUI_STYLE *style);
/* Rows shown, content width, view width (less the vertical bar when one shows) and whether the
   horizontal bar shows; NULL outputs skipped. */
int _syntaxview_layout(K_GUI_WIDGET *widget, K_GUI_SYNTAXVIEW_DATA *yd, ALLEGRO_FONT *font, const K_GUI_STYLE *style,
                       float *content_w, float *view_w, int *hbar, int *rows);
void _draw_syntaxview(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                      const K_GUI_STYLE *style); /* clamps first_line and scroll_x; records both bar rects */
/* The byte offset under (px, py) for a widget whose canvas top-left is (x, y): the nearer
   character boundary of the line under the point; 0 without text. */
int _syntaxview_offset_at(K_GUI_SYNTAXVIEW_DATA *yd, ALLEGRO_FONT *font, float px, float py, float x, float y,
                          float pad);
void _syntaxview_drop_selection(K_GUI_CTX *ctx); /* clears the selecting syntaxview's range */

/* The tokenizers: one line (without its ending carriage return) of the whole text, coloured by
   itself. Hands the line's bytes to fn as consecutive runs, each of one role and as long as
   possible (neighbouring tokens of the same role are one run), in order; fn returns false to
   stop. line_index and header_end matter only to the HTTP mode. */
typedef bool (*K_GUI_SYNTAX_RUN_FN)(int start, int length, int role, void *user_data);
void _syntax_tokenize_line(int mode, const char *line, int length, int line_index, int header_end,
                           K_GUI_SYNTAX_RUN_FN fn, void *user_data);
ALLEGRO_COLOR _syntax_role_color(const K_GUI_THEME *theme, int role);
