/* The retained widget toolkit on Allegro 5: a context owns windows, windows own widgets of
   eighteen kinds, and callers address both by integer ids (-1: none or failure). This header
   holds every record and constant of the toolkit's core, because programs read and write the
   records directly. Not thread-safe: everything runs on the thread that owns the displays.
   Implemented by k_gui.cpp (context and windows), k_gui_widgets.cpp (widget records and
   constructors) and k_gui_theme.cpp (themes, style, fonts, cursor), which share this header.
   The operations built on these records have headers of their own: k_gui_ops.h (common widget
   operations, focus), k_gui_canvas.h (display size, virtual canvas, resize policies, DPI),
   k_gui_detach.h (detached windows), k_gui_text.h (text measurement, ellipsis, word wrap),
   k_gui_prim.h (drawing primitives, clipping, scroll parts), k_gui_draw.h (the draw passes),
   k_gui_overlays.h (open lists, tooltips) and k_gui_queries.h (hit tests for the event code). */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <climits>
#include <cstddef>

#include "k_hash.h"
#include "k_list.h"
#include "k_log.h"

/* ------------------------------------------------------------------------------------------ */
/* Limits of the fixed text buffers and small tables                                          */

#define K_GUI_TITLE_SIZE 128          /* window titles and captions: 127 bytes and a NUL */
#define K_GUI_ITEM_TEXT_SIZE 128      /* button, checkbox, list item, drop menu and column texts */
#define K_GUI_LABEL_TEXT_SIZE 4096    /* label texts and link targets, progress bar texts */
#define K_GUI_KEY_SIZE 128            /* widget layout keys */
#define K_GUI_ID_KEY_SIZE 32          /* the decimal id under which the widget table keeps a widget */
#define K_GUI_WIDGET_TABLE_BUCKETS 256
#define K_GUI_TEXTAREA_DEFAULT_MAX 4095 /* a textarea made with max_len 0 holds this many bytes */
#define K_GUI_SUGGEST_MAX 64          /* most suggestions a textarea shows */
#define K_GUI_SUGGEST_TRIGGERS_SIZE 8 /* up to 7 delimiter characters and a NUL */
#define K_GUI_SCOPE_IDS_MAX 8         /* widgets a scoped button shortcut may list */
#define K_GUI_SLIDER_FORMAT_SIZE 32
#define K_GUI_LAYOUT_COLS_MAX 64      /* datagrid columns a layout file keeps */
#define K_GUI_HEXVIEW_ROW_BYTES 16
#define K_GUI_SPLITPANE_MIN_RATIO 0.05f
#define K_GUI_SPLITPANE_MAX_RATIO 0.95f
#define K_GUI_SPLITPANE_BAND 6.0f     /* thickness of the divider band, pixels */
#define K_GUI_ITEMS_FIRST_CAPACITY 8  /* listbox, radiolist and combobox item arrays start here */
#define K_GUI_GLYPH_MAX 8             /* built-in button glyphs are 1 to this */
#define K_GUI_BUTTON_MODIFIER_MASK 0x47 /* shift, ctrl, alt, altgr of Allegro's modifier bits */
#define K_GUI_POS_UNKNOWN INT_MIN     /* a native window position that is not known */

/* ------------------------------------------------------------------------------------------ */
/* Context constants                                                                           */

/* Bits of K_GUI_CTX.key_modifiers: the toolkit's own, not Allegro's. */
#define K_GUI_MOD_LCTRL 0x01
#define K_GUI_MOD_RCTRL 0x02
#define K_GUI_MOD_LSHIFT 0x04
#define K_GUI_MOD_RSHIFT 0x08
#define K_GUI_MOD_ALT 0x10
#define K_GUI_MOD_ALTGR 0x20

/* Window state bits (K_GUI_WINDOW.state); a layout file keeps state & K_GUI_WSTATE_LAYOUT_MASK. */
#define K_GUI_WSTATE_OPEN 0x01
#define K_GUI_WSTATE_MINIMISED 0x02
#define K_GUI_WSTATE_MOVING 0x04
#define K_GUI_WSTATE_RESIZING 0x08
#define K_GUI_WSTATE_VSCROLL_DRAG 0x10
#define K_GUI_WSTATE_HSCROLL_DRAG 0x20
#define K_GUI_WSTATE_MAXIMISED 0x40
#define K_GUI_WSTATE_VSCROLL_HOVER 0x80
#define K_GUI_WSTATE_HSCROLL_HOVER 0x100
#define K_GUI_WSTATE_LAYOUT_MASK 0x43

/* Window behaviour flags (K_GUI_WINDOW.flags), set only by the caller or a layout file. */
#define K_GUI_WFLAG_SCROLLABLE 0x10
#define K_GUI_WFLAG_RESIZABLE 0x20
#define K_GUI_WFLAG_FIXED 0x40
#define K_GUI_WFLAG_NO_TITLEBAR 0x80
#define K_GUI_WFLAG_MIN_BUTTON 0x100
#define K_GUI_WFLAG_MAX_BUTTON 0x200
#define K_GUI_WFLAG_CLOSE_BUTTON 0x400
#define K_GUI_WFLAG_NO_HSCROLL 0x800
/* The keyboard's focus never enters the window: Tab passes it by and none of its widgets holds the
   focus (k_gui_set_focus clears it instead), so its buttons fire by the pointer (or a shortcut)
   alone. For panels beside the play that a game key must never press. */
#define K_GUI_WFLAG_NO_KEY_FOCUS 0x1000

/* Z-order modes (K_GUI_WINDOW.z_order). Layers are drawn from 0 (back) to 4 (front): always
   behind 0, fixed 1 (ordered by z_value), normal 2, always on top 3, pop-up 4. Any other stored
   value sorts as normal. */
#define K_GUI_ZORDER_NORMAL 0
#define K_GUI_ZORDER_ALWAYS_ON_TOP 1
#define K_GUI_ZORDER_ALWAYS_BEHIND 2
#define K_GUI_ZORDER_FIXED 3
#define K_GUI_ZORDER_POPUP 4

/* Title-bar buttons. */
#define K_GUI_TB_MINIMIZE 1
#define K_GUI_TB_MAXIMIZE 2
#define K_GUI_TB_CLOSE 3

/* Autofit bits (K_GUI_WINDOW.autofit_flags). */
#define K_GUI_AUTOFIT_WIDTH 0x01
#define K_GUI_AUTOFIT_HEIGHT 0x02
#define K_GUI_AUTOFIT_GROW_LEFT 0x04
#define K_GUI_AUTOFIT_GROW_UP 0x08
#define K_GUI_AUTOFIT_CENTER 0x10

/* Detach flags (K_GUI_WINDOW.detach_flags). */
#define K_GUI_DETACH_RESIZABLE 0x01
#define K_GUI_DETACH_SCALE_WIDGETS 0x02
#define K_GUI_DETACH_FRAMELESS 0x04

/* Resize modes (K_GUI_CTX.resize_mode) and per-window resize policies. */
#define K_GUI_RESIZE_MODE_FIXED 0
#define K_GUI_RESIZE_MODE_ADAPTIVE 1
#define K_GUI_RESIZE_POLICY_NONE 0
#define K_GUI_RESIZE_POLICY_MOVE 1
#define K_GUI_RESIZE_POLICY_SCALE 2

/* System cursor ids are Allegro's; these are the ones the toolkit itself uses. */
#define K_GUI_CURSOR_DEFAULT 1
#define K_GUI_CURSOR_RESIZE_N 7
#define K_GUI_CURSOR_RESIZE_E 10

/* ------------------------------------------------------------------------------------------ */
/* Widget constants                                                                            */

typedef enum K_GUI_WIDGET_KIND {
    K_GUI_KIND_BUTTON = 1,
    K_GUI_KIND_SLIDER = 2,
    K_GUI_KIND_TEXTAREA = 3,
    K_GUI_KIND_CHECKBOX = 4,
    K_GUI_KIND_SCROLLBAR = 5,
    K_GUI_KIND_LISTBOX = 6,
    K_GUI_KIND_RADIOLIST = 7,
    K_GUI_KIND_COMBOBOX = 8,
    K_GUI_KIND_IMAGE = 9,
    K_GUI_KIND_LABEL = 10,
    K_GUI_KIND_DROPMENU = 11,
    K_GUI_KIND_SPLITPANE = 12,
    K_GUI_KIND_HEXVIEW = 13,
    K_GUI_KIND_SYNTAXVIEW = 14,
    K_GUI_KIND_DATAGRID = 15,
    K_GUI_KIND_PROGRESSBAR = 16,
    K_GUI_KIND_CUSTOM = 17,
    K_GUI_KIND_MARKDOWNVIEW = 18,
} K_GUI_WIDGET_KIND;
#define K_GUI_KIND_COUNT 18

/* Widget state bits (K_GUI_WIDGET.state), set by the event processing, read by the painters. */
#define K_GUI_STATE_HOVER 0x1
#define K_GUI_STATE_PRESSED 0x2
#define K_GUI_STATE_FOCUSED 0x4
#define K_GUI_STATE_DRAGGING 0x8

/* Button and scrollbar shapes; the style's shape_mode overrides them for vector drawing. */
#define K_GUI_SHAPE_SQUARE 0
#define K_GUI_SHAPE_ROUNDED 1
#define K_GUI_SHAPE_BITMAP 2
#define K_GUI_SHAPE_MODE_WIDGET -1 /* style shape_mode: each widget's shape decides */

/* Label alignment and overflow. */
#define K_GUI_ALIGN_LEFT 0
#define K_GUI_ALIGN_CENTER 1
#define K_GUI_ALIGN_RIGHT 2
#define K_GUI_ALIGN_BLOCK 3
#define K_GUI_ELLIPSIS_END 0
#define K_GUI_ELLIPSIS_START 1
#define K_GUI_ELLIPSIS_PATH 2

/* Listbox selection modes. */
#define K_GUI_SELECT_NONE 0
#define K_GUI_SELECT_SINGLE 1
#define K_GUI_SELECT_MULTIPLE 2

/* Combobox flags. */
#define K_GUI_COMBO_AUTO_WIDTH 0x1
#define K_GUI_COMBO_OPEN_UP 0x2
/* Drop menu flags. */
#define K_GUI_DROPMENU_OPEN_UP 0x1

/* Syntaxview colouring modes; any other value is plain. */
#define K_GUI_SYNTAX_PLAIN 0
#define K_GUI_SYNTAX_HTTP 1
#define K_GUI_SYNTAX_JSON 2
#define K_GUI_SYNTAX_XML 3
#define K_GUI_SYNTAX_YAML 4
#define K_GUI_SYNTAX_JS 5
#define K_GUI_SYNTAX_DIFF 6

/* Kinds of K_GUI_CUSTOM_MOUSE. */
#define K_GUI_MOUSE_DOWN 1
#define K_GUI_MOUSE_UP 2
#define K_GUI_MOUSE_MOVE 3
#define K_GUI_MOUSE_DRAG 4
#define K_GUI_MOUSE_WHEEL 5

/* ------------------------------------------------------------------------------------------ */
/* Themes and style                                                                            */

/* A colour theme, held by value in the context, every window and every widget. */
struct K_GUI_THEME {
    ALLEGRO_COLOR bg_normal, bg_hover, bg_active;
    ALLEGRO_COLOR border_normal, border_hover, border_active;
    ALLEGRO_COLOR text_normal, text_hover, text_active;
    float border_thickness;
    float corner_rx, corner_ry;
    ALLEGRO_COLOR selection_color;
};

/* The context's metrics and extra colours, held by value in K_GUI_CTX and read directly by the
   painters and the event processing. Floats unless marked. */
struct K_GUI_STYLE {
    float titlebar_h;
    float min_win_w, min_win_h;
    float title_padding;
    float title_max_w_reserve;
    float tb_btn_size; /* 0: title bar height minus 4 */
    float tb_btn_spacing;
    float tb_btn_right_margin;
    float tb_btn_glyph_thickness;
    float scrollbar_size;
    float scrollbar_thumb_min;
    float scrollbar_thumb_padding;
    float scrollbar_thumb_corner_r;
    ALLEGRO_COLOR scrollbar_track_color;
    ALLEGRO_COLOR scrollbar_thumb_color;
    float global_scrollbar_size;
    float global_scrollbar_thumb_min;
    float global_scrollbar_thumb_padding;
    float global_scrollbar_thumb_corner_r;
    float global_scrollbar_border_thickness;
    ALLEGRO_COLOR global_scrollbar_track_color;
    ALLEGRO_COLOR global_scrollbar_thumb_color;
    ALLEGRO_COLOR global_scrollbar_thumb_border_color;
    float grip_size;
    float grip_line_thickness;
    ALLEGRO_COLOR grip_color;
    float slider_track_size;
    float slider_track_corner_r;
    float slider_track_border_thickness;
    float slider_handle_min_r;
    float slider_handle_edge_offset;
    float slider_handle_border_thickness;
    float slider_value_label_offset;
    float tooltip_delay; /* seconds; 0 or less: no tooltips */
    ALLEGRO_COLOR tooltip_bg_color;
    ALLEGRO_COLOR tooltip_border_color;
    ALLEGRO_COLOR tooltip_text_color;
    float tooltip_max_w;
    float textarea_padding;
    float textarea_cursor_width;
    float textarea_cursor_blink_period;
    float checkbox_max_size;
    float checkbox_mark_margin;
    float checkbox_mark_thickness;
    float checkbox_label_gap;
    float checkbox_label_offset;
    float radio_circle_min_r;
    float radio_circle_border_thickness;
    float radio_inner_offset;
    float radio_label_gap;
    float listbox_default_item_height;
    float radiolist_default_item_height;
    int combobox_max_visible;
    int dropmenu_max_visible;
    float item_text_padding;
    float item_selection_inset;
    float item_height_pad;
    float dropdown_arrow_reserve;
    float dropdown_arrow_thickness;
    float dropdown_arrow_half_h, dropdown_arrow_half_w;
    float dropdown_border_thickness;
    int shape_mode; /* 0 square, 1 rounded, -1 each widget's shape */
    float label_padding;
    float link_underline_thickness;
    ALLEGRO_COLOR link_color_normal, link_color_hover;
    float scroll_step;
    float global_scroll_step;
    float combobox_max_dropdown_width; /* 0: no limit */
};

/* ------------------------------------------------------------------------------------------ */
/* Small shared records                                                                        */

/* A widget's built-in scrollbar as last painted (screen position), for the hit tests. */
struct K_GUI_SCROLL_RECT {
    float x, y, w, h;
    int hover; /* non-zero while the pointer is over it */
};

/* The look of one scroll track and its thumb; a plain value. */
struct K_GUI_SCROLL_LOOK {
    ALLEGRO_COLOR track_color;
    ALLEGRO_COLOR thumb_color;
    float thumb_padding;
    float thumb_corner_r; /* 0: square thumb */
    ALLEGRO_COLOR thumb_border_color;
    float thumb_border_thickness; /* 0: no own outline */
    int rounded_track;
    float track_inset;
};

/* The state of one chunked drawing of a long text run. */
struct K_GUI_TEXT_RUN {
    ALLEGRO_FONT *font;
    float x; /* advances as chunks are drawn */
    float y;
    float left, right;
    int done;
};

/* The layout step of one character of a textarea. */
struct K_GUI_CHAR_STEP {
    int bytes;     /* 1 to 4; 1 for a line feed */
    float advance; /* its width; 0 for a line feed */
    int newline;
    int wrap;      /* 1 when it moves to the next visual line */
    char utf8[5];
};

/* One item of a listbox, radiolist, combobox or suggestion list. */
struct K_GUI_LISTITEM {
    char text[K_GUI_ITEM_TEXT_SIZE];
    int selected;
};

/* The record handed to a custom widget's mouse hook; lives on the stack for the call only. */
struct K_GUI_CUSTOM_MOUSE {
    int kind;      /* K_GUI_MOUSE_DOWN ... K_GUI_MOUSE_WHEEL */
    int button;    /* 1 left, 2 right (down); 1 (up, drag); 0 (move, wheel) */
    float x, y;    /* relative to the widget's top-left corner */
    int wheel;     /* wheel delta for K_GUI_MOUSE_WHEEL, else 0 */
    int modifiers; /* Allegro modifier mask: shift 1, ctrl 2, alt 4, altgr 0x40 */
};

/* The fonts of a markdown view, copied by value; the fonts are borrowed. Only `regular` is
   required; the others fall back to it. */
struct K_GUI_MARKDOWN_FONTS {
    ALLEGRO_FONT *regular, *bold, *italic, *bold_italic, *mono, *h1, *h2, *h3;
};

/* The look of a markdown view, held by value inside it and edited in place by its owner. */
struct K_GUI_MARKDOWN_STYLE {
    ALLEGRO_COLOR text_color;
    ALLEGRO_COLOR heading_color;
    ALLEGRO_COLOR link_color;
    ALLEGRO_COLOR code_color;
    ALLEGRO_COLOR code_bg_color;
    ALLEGRO_COLOR quote_color;
    ALLEGRO_COLOR rule_color;
    float block_spacing;
    float indent;
    float inset;
    float min_column_width;
    int parse_flags;
    int hard_breaks;
};

/* ------------------------------------------------------------------------------------------ */
/* Callbacks: every one gets the window or widget id first and its user data last.             */

struct K_GUI_WIDGET;

typedef void (*K_GUI_WINDOW_FN)(int window_id, void *user_data);
typedef void (*K_GUI_CLICK_FN)(int widget_id, void *user_data);
typedef void (*K_GUI_SLIDER_FN)(int widget_id, double value, void *user_data);
typedef void (*K_GUI_TEXT_FN)(int widget_id, const char *text, void *user_data);
typedef void (*K_GUI_TOGGLE_FN)(int widget_id, int checked, void *user_data);
typedef void (*K_GUI_SCROLL_FN)(int widget_id, double position, void *user_data);
typedef void (*K_GUI_LISTBOX_FN)(int widget_id, int index, int selected, void *user_data);
typedef void (*K_GUI_SELECT_FN)(int widget_id, int index, void *user_data); /* radiolist, combobox, datagrid */
typedef void (*K_GUI_SPLIT_FN)(int widget_id, float ratio, void *user_data);
typedef void (*K_GUI_HEXEDIT_FN)(int widget_id, unsigned char *data, size_t size, void *user_data);
typedef void (*K_GUI_ROW_MENU_FN)(int widget_id, int row, int x, int y, void *user_data);
typedef void (*K_GUI_LINK_FN)(int widget_id, const char *link, void *user_data);
typedef void (*K_GUI_PICK_FN)(int widget_id, int index, int value, void *user_data);
typedef void (*K_GUI_CUSTOM_DRAW_FN)(K_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font, void *user_data);
typedef int (*K_GUI_CUSTOM_MOUSE_FN)(int widget_id, K_GUI_CUSTOM_MOUSE *mouse, void *user_data);
typedef void (*K_GUI_CUSTOM_DESTROY_FN)(void *user_data);
/* A textarea's suggestion provider: handle points to a K_GUI_SUGGEST_HANDLE; the provider adds
   its suggestions with k_gui_textarea_suggest_add. */
typedef void (*K_GUI_SUGGEST_FN)(const char *token, void *handle, void *user_data);

/* ------------------------------------------------------------------------------------------ */
/* Kind data: one record per kind, owned by its widget and freed with it by k_gui_free_widget.
   Bitmaps, fonts and user data in them are borrowed; "owned" marks what the widget frees.      */

struct K_GUI_BUTTON_DATA {
    char label[K_GUI_ITEM_TEXT_SIZE];
    ALLEGRO_BITMAP *bitmap_normal, *bitmap_hover, *bitmap_pressed; /* used with shape 2 */
    int shape;
    int glyph;  /* 0 draws the label; 1 to 8 a built-in glyph */
    int toggle;
    int toggled;
    int keycode;       /* shortcut key code, 0 none */
    int key_modifiers; /* & K_GUI_BUTTON_MODIFIER_MASK */
    int scoped;
    int scope_ids[K_GUI_SCOPE_IDS_MAX]; /* a shorter list ends with -1 */
    double pressed_until; /* clock time until which it is drawn pressed */
    K_GUI_CLICK_FN on_click;
    void *on_click_data;
};

struct K_GUI_SLIDER_DATA {
    double min, max;
    double value; /* within [min, max] */
    double step;     /* 0: continuous */
    double key_step; /* 0: derived */
    int mode;        /* 1: percent, range 0..100 */
    int vertical;
    ALLEGRO_BITMAP *bitmap_track, *bitmap_fill, *bitmap_handle, *bitmap_handle_hover, *bitmap_handle_pressed;
    K_GUI_SLIDER_FN on_change;
    void *on_change_data;
    char value_format[K_GUI_SLIDER_FORMAT_SIZE]; /* empty: the built-in format */
    int show_value;
    int has_default;
    double default_value;
};

struct K_GUI_TEXT_LAYOUT; /* k_gui_hit.h */

struct K_GUI_TEXTAREA_DATA {
    char *text;      /* owned, capacity bytes, NUL-terminated */
    size_t length;   /* bytes used */
    size_t capacity; /* max_len + 1 */
    size_t max_len;
    int multiline;
    size_t caret;              /* byte offsets, on character boundaries */
    size_t sel_anchor, sel_end;
    int scroll_y;   /* multi-line: pixels */
    float scroll_x; /* one-line: pixels */
    int manual_scroll;
    double caret_time; /* clock time the caret blink counts from */
    ALLEGRO_BITMAP *bitmap;
    int mask_char;     /* 0: none */
    char *placeholder; /* owned copy or NULL */
    K_GUI_TEXT_FN on_change;
    void *on_change_data;
    K_GUI_SUGGEST_FN suggest_fn;
    void *suggest_data;
    char suggest_triggers[K_GUI_SUGGEST_TRIGGERS_SIZE];
    K_GUI_LISTITEM *suggest_items; /* owned, K_GUI_SUGGEST_MAX entries once allocated */
    int suggest_count;
    int suggest_selected; /* -1 none */
    int suggest_scroll;
    int suggest_open;
    char suggest_prefix[K_GUI_ITEM_TEXT_SIZE];
    K_GUI_TEXT_LAYOUT *layout; /* owned: the wrapped lines its painter found last, checked against the text */
};

/* What a textarea hands its suggestion provider; its first member is the textarea's kind data,
   so a K_GUI_TEXTAREA_DATA ** reads it too. */
struct K_GUI_SUGGEST_HANDLE {
    K_GUI_TEXTAREA_DATA *td;
};

struct K_GUI_CHECKBOX_DATA {
    char label[K_GUI_ITEM_TEXT_SIZE];
    int checked; /* 0 or 1 */
    ALLEGRO_BITMAP *bitmap_unchecked, *bitmap_checked, *bitmap_hover;
    K_GUI_TOGGLE_FN on_toggle;
    void *on_toggle_data;
};

struct K_GUI_SCROLLBAR_DATA {
    int orientation; /* 1 vertical, else horizontal */
    double total;    /* > 0 */
    double view;     /* > 0 */
    double position; /* within [0, max(0, total - view)] */
    double key_step; /* 0: derived */
    int shape;
    ALLEGRO_BITMAP *bitmap_track, *bitmap_thumb, *bitmap_thumb_hover, *bitmap_thumb_pressed;
    K_GUI_SCROLL_FN on_scroll;
    void *on_scroll_data;
};

struct K_GUI_LISTBOX_DATA {
    K_GUI_LISTITEM *items; /* owned */
    size_t count, capacity;
    int selection_mode; /* K_GUI_SELECT_NONE, _SINGLE, _MULTIPLE */
    int first_visible;
    float hscroll;
    int hdrag;
    float item_height;
    ALLEGRO_BITMAP *bitmap_bg, *bitmap_item, *bitmap_selected;
    K_GUI_LISTBOX_FN on_select;
    void *on_select_data;
    int hover_item; /* -1 none */
    /* The widest item text as last measured (_listbox_widest_text): valid while widest_font is
       the font and count is widest_count; the item accessors reset widest_font to NULL. */
    float widest_w;
    const ALLEGRO_FONT *widest_font;
    size_t widest_count;
};

struct K_GUI_RADIOLIST_DATA {
    K_GUI_LISTITEM *items; /* owned */
    size_t count, capacity;
    int selected; /* -1 none */
    int first_visible;
    float item_height;
    ALLEGRO_BITMAP *bitmap_bg, *bitmap_item, *bitmap_selected;
    K_GUI_SELECT_FN on_select;
    void *on_select_data;
};

struct K_GUI_COMBOBOX_DATA {
    K_GUI_LISTITEM *items; /* owned */
    size_t count, capacity;
    int selected; /* -1 none */
    int open;
    int first_visible;
    int hover_item;
    float item_height;
    int max_visible;
    ALLEGRO_BITMAP *bitmap_bg, *bitmap_hover, *bitmap_selected;
    K_GUI_SELECT_FN on_select;
    void *on_select_data;
    int flags; /* K_GUI_COMBO_AUTO_WIDTH, K_GUI_COMBO_OPEN_UP */
};

struct K_GUI_IMAGE_DATA {
    ALLEGRO_BITMAP *bitmap; /* borrowed */
    int mode;               /* 1 stretched, 2 centred, else scaled to fit */
};

struct K_GUI_LABEL_DATA {
    char text[K_GUI_LABEL_TEXT_SIZE]; /* no carriage returns */
    char link[K_GUI_LABEL_TEXT_SIZE]; /* non-empty: the label is a link */
    int align;    /* K_GUI_ALIGN_* */
    int ellipsis; /* K_GUI_ELLIPSIS_* */
    float scroll_y;
    int sel_anchor, sel_caret; /* -1 none */
    int selecting;
    ALLEGRO_BITMAP *bitmap;
    K_GUI_LINK_FN on_link;
    void *on_link_data;
};

struct K_GUI_DROPMENU_ENTRY {
    char label[K_GUI_ITEM_TEXT_SIZE];
    int dynamic;
    int value;
    K_GUI_PICK_FN on_pick;
    void *on_pick_data;
    int separator;
};

struct K_GUI_DROPMENU_DATA {
    char label[K_GUI_ITEM_TEXT_SIZE];
    K_GUI_DROPMENU_ENTRY *entries; /* owned */
    size_t count, capacity;
    int open;
    int first_visible;
    int hover_item; /* -1 none */
    int max_visible;
    float item_height;
    ALLEGRO_BITMAP *bitmap_bg, *bitmap_hover; /* whole list, hovered row */
    K_GUI_CLICK_FN on_open;
    void *on_open_data;
    int flags; /* K_GUI_DROPMENU_OPEN_UP */
};

struct K_GUI_SPLITPANE_DATA {
    int vertical; /* 1 when made with orientation 1 */
    float ratio;  /* within [min_ratio, max_ratio] */
    float min_ratio, max_ratio;
    float band;
    K_GUI_SPLIT_FN on_change;
    void *on_change_data;
};

struct K_GUI_HEXVIEW_DATA {
    unsigned char *data; /* owned; NULL when empty */
    size_t size;
    size_t capacity;
    int bytes_per_row; /* below 1 reads as 16 */
    int first_row;
    int editable;
    size_t cursor;
    int nibble;
    K_GUI_HEXEDIT_FN on_edit;
    void *on_edit_data;
};

struct K_GUI_SYNTAXVIEW_DATA {
    char *text; /* owned; NULL when empty */
    size_t length;
    int mode;   /* K_GUI_SYNTAX_* */
    int first_line;
    float scroll_x;
    int hdrag;
    int sel_anchor, sel_end; /* -1 none */
    int selecting;
    int lines_valid;
    int line_count;
    int header_end;
    int width_valid;
    float content_w;
    ALLEGRO_FONT *width_font; /* borrowed */
    size_t *line_starts;      /* owned: first byte of each of line_count lines, built with the line cache */
};

struct K_GUI_DATAGRID_COL {
    char title[K_GUI_ITEM_TEXT_SIZE];
    float width;
    int visible;
};

struct K_GUI_DATAGRID_DATA {
    K_GUI_DATAGRID_COL *columns; /* owned */
    size_t ncols, col_capacity;
    size_t *order; /* owned; display position -> column; NULL reads as the identity */
    int resize_col;
    float resize_start_x, resize_start_w;
    K_GUI_CLICK_FN on_resize;
    char **cells; /* owned, row-major nrows x ncols, each cell an owned copy */
    size_t nrows, row_capacity;
    int sort_col;
    int sort_dir;
    int selected;
    int multi_select;
    unsigned char *row_sel; /* owned, one byte per row of capacity */
    int anchor;
    ALLEGRO_COLOR *row_color;     /* owned */
    unsigned char *row_has_color; /* owned */
    int first_row;
    float hscroll;
    int hdrag;
    K_GUI_SELECT_FN on_select;
    K_GUI_ROW_MENU_FN on_row_menu;
    void *user_data; /* passed to on_select, on_row_menu and on_resize */
};

struct K_GUI_PROGRESSBAR_DATA {
    float value; /* 0 to 1 */
    char text[K_GUI_LABEL_TEXT_SIZE];
};

struct K_GUI_CUSTOM_DATA {
    K_GUI_CUSTOM_DRAW_FN on_draw;
    void *user_data; /* passed to on_draw and on_destroy; never freed by the toolkit */
    K_GUI_CUSTOM_MOUSE_FN on_mouse;
    void *on_mouse_data;
    K_GUI_CUSTOM_DESTROY_FN on_destroy; /* called once when the widget is freed */
};

struct K_GUI_MARKDOWNVIEW_DATA {
    char *text; /* owned */
    K_GUI_MARKDOWN_FONTS fonts;
    K_GUI_MARKDOWN_STYLE style;
    float scroll_y;
    float content_h;
    float layout_w; /* -1 until the first layout */
    int relayout;
    int auto_style;
    K_GUI_LINK_FN on_link;
    void *on_link_data;
    size_t sel_anchor, sel_end;
    int selecting;
    char *plain; /* owned */
    size_t plain_len;
    int plain_flags;
    char *pressed_link; /* owned */
};

/* ------------------------------------------------------------------------------------------ */
/* Widgets, windows, pending layout, context                                                   */

/* One control in a window. Owned by its window's widget list (freed by k_gui_free_widget with its
   window); the context's widget table only borrows it. */
struct K_GUI_WIDGET {
    int id;
    int type; /* K_GUI_WIDGET_KIND */
    float x, y, w, h; /* relative to the window's content origin */
    int state;        /* K_GUI_STATE_* */
    K_GUI_SCROLL_RECT vscroll_rect;
    K_GUI_SCROLL_RECT hscroll_rect;
    int visible;
    int enabled;
    K_GUI_THEME theme;
    ALLEGRO_FONT *font; /* NULL: the context's default font */
    void *data;         /* the kind data, owned */
    char *tooltip;      /* owned copy or NULL */
    char key[K_GUI_KEY_SIZE];
    float norm_x, norm_y, norm_w, norm_h; /* fractions of the window's w and h */
};

/* One window. Owned by the context's window list (freed by k_gui_free_window); lives until
   k_gui_remove_window or the context's destruction. */
struct K_GUI_WINDOW {
    int id;
    char title[K_GUI_TITLE_SIZE];
    char caption[K_GUI_TITLE_SIZE]; /* shown instead of the title when not empty */
    int wheel_scrollbar;            /* -1 none */
    float x, y, w, h;               /* canvas pixels; h includes the title bar */
    float titlebar_h;
    int state; /* K_GUI_WSTATE_* */
    int flags; /* K_GUI_WFLAG_* */
    LIST *widgets; /* K_GUI_WIDGET in creation (and paint) order, owned */
    K_GUI_THEME theme;
    ALLEGRO_FONT *font; /* NULL: the context's */
    float drag_dx, drag_dy;
    float min_w, min_h;
    float scroll_y, scroll_x;
    float content_h, content_w;
    int z_order; /* K_GUI_ZORDER_* */
    int z_value; /* order inside the fixed layer */
    ALLEGRO_BITMAP *bg_bitmap, *titlebar_bitmap;
    int bitmap_mode;
    int autofit_flags;
    float autofit_border;
    float autofit_anchor_x, autofit_anchor_y;
    int resize_policy;
    float norm_x, norm_y, norm_w, norm_h;
    int tb_hover;   /* 0 none, 1 to 3 */
    int tb_pressed; /* 0 none, 1 to 3 */
    float restore_x, restore_y, restore_w, restore_h;
    K_GUI_THEME tb_btn_theme;
    K_GUI_THEME tb_close_theme;
    ALLEGRO_BITMAP *tb_bitmaps[3][3]; /* [minimise, maximise, close][normal, hover, pressed] */
    K_GUI_WINDOW_FN on_minimize;
    void *on_minimize_data;
    K_GUI_WINDOW_FN on_maximize;
    void *on_maximize_data;
    K_GUI_WINDOW_FN on_close;
    void *on_close_data;
    K_GUI_WINDOW_FN on_draw_content;
    void *on_draw_content_data;
    ALLEGRO_DISPLAY *native_display; /* own display while detached, owned */
    int detach_flags;
    int was_detached;
    int native_hidden;
    float attached_x, attached_y, attached_w, attached_h;
    int attached_flags;
    float native_w, native_h;
    int native_pos_x, native_pos_y; /* K_GUI_POS_UNKNOWN when not known */
    int drag_cursor_x, drag_cursor_y;
    int drag_native_x, drag_native_y;
    int drag_native_valid;
    int native_halted;
    int removed; /* removed inside a pass: closed, freed when the outermost pass ends */
    int hover_widget; /* the widget the event processing marked hovered, -1 none: the next pointer event
                         of the window's display unmarks it */
};

/* Window geometry read from a layout file for a window not created yet. */
struct K_GUI_PENDING_GEOM {
    char title[K_GUI_TITLE_SIZE];
    float x, y, w, h; /* scaled to the current display */
    int state;        /* & K_GUI_WSTATE_LAYOUT_MASK */
    int consumed;
};

/* Widget settings read from a layout file, for a widget that gets its key later. */
struct K_GUI_PENDING_WIDGET {
    char title[K_GUI_TITLE_SIZE];
    char key[K_GUI_KEY_SIZE];
    int kind; /* K_GUI_KIND_SPLITPANE or K_GUI_KIND_DATAGRID */
    float ratio;
    int ncols;
    int order[K_GUI_LAYOUT_COLS_MAX];
    int visible[K_GUI_LAYOUT_COLS_MAX];
    float width[K_GUI_LAYOUT_COLS_MAX]; /* 0 or less: keep */
    int consumed;
};

/* The root of the toolkit: owns every window (and through them every widget) and the pending
   layout arrays. Made by k_gui_new_ctx, freed by k_gui_destroy_ctx. Fonts, displays and the event
   queue in it are borrowed, except the detached windows' own displays. */
struct K_GUI_CTX {
    LIST *windows;       /* K_GUI_WINDOW back to front, owned */
    HASH_TABLE *widgets; /* every widget by its decimal id, borrowed pointers */
    int next_widget_id;
    int next_window_id;
    ALLEGRO_FONT *default_font;
    K_GUI_THEME theme;
    int focused_widget;
    int mouse_x, mouse_y;
    int mouse_down;
    int mouse_was_down;
    int cursor_shown;
    ALLEGRO_MOUSE_CURSOR *cursor_shown_custom;
    int cursor_wanted;
    ALLEGRO_MOUSE_CURSOR *cursor_wanted_custom;
    int last_click_widget;
    double last_click_time;
    int last_click_x, last_click_y;
    int double_clicked_widget;
    double double_click_time;
    int double_click_radius;
    int tooltip_widget;
    double tooltip_since;
    int tooltip_anchor_x, tooltip_anchor_y;
    int open_combobox;
    int active_widget;
    int open_dropmenu;
    int open_suggest;
    float display_w, display_h;
    int display_size_set;
    int display_size_noticed;
    float global_scroll_x, global_scroll_y;
    float global_content_w, global_content_h;
    float dpi_scale;
    float virtual_w, virtual_h; /* 0: no virtual canvas */
    float virtual_scale, virtual_off_x, virtual_off_y;
    int global_vdrag, global_hdrag;
    K_GUI_STYLE style;
    ALLEGRO_DISPLAY *display; /* the main display */
    int selecting_label;
    int selecting_syntaxview;
    int resize_mode;
    float ref_display_w, ref_display_h;
    K_GUI_THEME tb_btn_theme;
    K_GUI_THEME tb_close_theme;
    K_GUI_PENDING_GEOM *pending_layout; /* owned */
    int pending_layout_count;
    K_GUI_PENDING_WIDGET *pending_widgets; /* owned */
    int pending_widgets_count;
    ALLEGRO_EVENT_QUEUE *event_queue;
    ALLEGRO_DISPLAY *current_display;    /* NULL: the main display */
    ALLEGRO_DISPLAY *last_event_display; /* target of cursor changes and clipboard calls */
    int dirty;
    double redraw_until;
    int pointer_over_gui;
    int key_modifiers; /* K_GUI_MOD_* */
    int pass_depth;    /* nesting of event and draw passes; window removals wait for 0 */
    /* The window the pointer's events belong to: the topmost open window under the last press
       (any button), kept while the left button is held and for its release, so that the drag and
       the release are that window's wherever the pointer goes; between presses the topmost open
       window under the pointer. -1: none (what lies beneath the windows). k_gui_pointer_window. */
    int pointer_window;
    int press_window;   /* the window the last left press hit, -1 none: the window clicked into */
    int focus_by_click; /* 1: Tab enters only press_window (k_gui_set_focus_by_click) */
};

/* ------------------------------------------------------------------------------------------ */
/* Context                                                                                     */

K_GUI_CTX *k_gui_new_ctx(ALLEGRO_FONT *default_font); /* the font is required and borrowed */
void k_gui_destroy_ctx(K_GUI_CTX **ctx);   /* stops the clipboard backend, frees all, *ctx = NULL */
void k_gui_request_redraw(K_GUI_CTX *ctx); /* dirty = 1; NULL ignored */
int k_gui_needs_redraw(K_GUI_CTX *ctx);    /* 1 when a frame is due; 1 for NULL */

/* The clock every part of the toolkit reads (double clicks, tooltips, pressed looks, caret
   blink): Allegro's al_get_time unless replaced. Process-wide. */
typedef double (*K_GUI_CLOCK_FN)(void);
K_GUI_CLOCK_FN k_gui_set_clock(K_GUI_CLOCK_FN clock); /* NULL restores al_get_time; returns the previous */
double k_gui_now(void);                                /* seconds on the toolkit's clock */

/* ------------------------------------------------------------------------------------------ */
/* Windows: an unknown id makes a setter do nothing and a query return its "none" value.        */

LIST_NODE *_find_window_node(K_GUI_CTX *ctx, int id); /* node of `windows`, or NULL */
K_GUI_WINDOW *_find_widget_window(LIST *windows, int widget_id, float *origin_x,
                                  float *origin_y); /* first open window holding it; writes its content origin (0, 0 when none) */
K_GUI_WINDOW *k_gui_get_window(K_GUI_CTX *ctx, int id);
int k_gui_add_window(K_GUI_CTX *ctx, const char *title, float x, float y, float w, float h); /* id or -1;
                                                                                   title cut to 127 bytes */
int k_gui_add_window_auto(K_GUI_CTX *ctx, const char *title, float x, float y); /* style's minimum size */
/* A window built anew in place of old_id (a window that rebuilds itself on every change): added
   as k_gui_add_window adds one, then old_id removed (k_gui_remove_window). When old_id is open
   the new window takes its place in the stacking order, with its z-order mode and value, so that
   a window rebuilt behind another stays behind it, and the pointer's events and the last left
   press that were old_id's become its own (a press held while it rebuilds is released on it,
   k_gui_pointer_window); a closed old_id (the window being opened) or
   one below 0 lets it come in front as any new window. The old window goes in every case, as the
   removal and addition this stands for would have it. The new id, or -1. */
int k_gui_replace_window(K_GUI_CTX *ctx, int old_id, const char *title, float x, float y, float w, float h);
void k_gui_free_window(void *window); /* the window list's node destructor: frees its widgets too */
/* Removes a window with its widgets (their destroy hooks run once) and its native display; no
   id of them resolves afterwards and every context field naming one of the widgets becomes -1.
   Inside a pass the window is closed at once and freed when the outermost pass ends, so that no
   loop of the toolkit walks a freed node. 0, or -1 for an unknown id (logged). */
int k_gui_remove_window(K_GUI_CTX *ctx, int id);
/* Brackets of every toolkit pass that walks the window list and may call back into the program
   (event processing, drawing); they nest. */
void _k_gui_pass_begin(K_GUI_CTX *ctx);
void _k_gui_pass_end(K_GUI_CTX *ctx);
void _sort_windows_by_zorder(K_GUI_CTX *ctx); /* stable, moves nodes only: never drops a window */

void k_gui_open_window(K_GUI_CTX *ctx, int id);
void k_gui_close_window(K_GUI_CTX *ctx, int id);  /* also drops a focus held inside it */
void k_gui_toggle_window(K_GUI_CTX *ctx, int id); /* flips the open bit only */
int k_gui_window_is_open(K_GUI_CTX *ctx, int id);
void k_gui_raise_window(K_GUI_CTX *ctx, int id);  /* normal and pop-up windows only */
void k_gui_lower_window(K_GUI_CTX *ctx, int id);  /* normal windows only */
void k_gui_focus_window(K_GUI_CTX *ctx, int id);  /* raises, focuses its first focusable widget */
/* 1 for the kinds that take the keyboard focus when pressed or focused with a window: slider,
   textarea, checkbox, scrollbar, listbox, radiolist, combobox, drop menu, datagrid, markdown view. */
int _kind_takes_focus(int kind);
void k_gui_window_set_zorder(K_GUI_CTX *ctx, int id, int z_mode, int z_value); /* unknown mode: logged, normal */
int k_gui_window_get_zorder(K_GUI_CTX *ctx, int id);
int k_gui_window_get_zvalue(K_GUI_CTX *ctx, int id);
int k_gui_get_topmost_open_window(K_GUI_CTX *ctx); /* front-most open, not minimised; -1 */

void k_gui_maximize_window(K_GUI_CTX *ctx, int id); /* toggles */
int k_gui_window_is_maximised(K_GUI_CTX *ctx, int id);
void k_gui_window_toggle_minimize(K_GUI_CTX *ctx, int id);
void k_gui_window_restore(K_GUI_CTX *ctx, int id);
int k_gui_window_is_minimised(K_GUI_CTX *ctx, int id);

void k_gui_window_set_flags(K_GUI_CTX *ctx, int id, int flags); /* replaces all flags */
int k_gui_window_get_flags(K_GUI_CTX *ctx, int id);
void k_gui_window_set_caption(K_GUI_CTX *ctx, int id, const char *caption); /* NULL clears; 127 bytes */
void k_gui_window_set_wheel_scrollbar(K_GUI_CTX *ctx, int id, int scrollbar_id); /* negative: -1 */
void k_gui_window_set_minimize_callback(K_GUI_CTX *ctx, int id, K_GUI_WINDOW_FN fn, void *user_data);
void k_gui_window_set_maximize_callback(K_GUI_CTX *ctx, int id, K_GUI_WINDOW_FN fn, void *user_data);
void k_gui_window_set_close_callback(K_GUI_CTX *ctx, int id, K_GUI_WINDOW_FN fn, void *user_data);
void k_gui_window_set_content_draw_callback(K_GUI_CTX *ctx, int id, K_GUI_WINDOW_FN fn, void *user_data);
void k_gui_window_set_tb_btn_theme(K_GUI_CTX *ctx, int id, const K_GUI_THEME *theme);
void k_gui_window_set_tb_close_theme(K_GUI_CTX *ctx, int id, const K_GUI_THEME *theme);
void k_gui_window_set_tb_button_bitmaps(K_GUI_CTX *ctx, int id, int button, ALLEGRO_BITMAP *normal,
                                        ALLEGRO_BITMAP *hover, ALLEGRO_BITMAP *pressed); /* button 1-3, borrowed */
int k_gui_window_button_rect(K_GUI_CTX *ctx, int id, int button, float *x, float *y, float *w,
                             float *h); /* 1 when the button exists; NULL outputs skipped */
int _titlebar_button_rect(const K_GUI_WINDOW *win, const K_GUI_STYLE *style, int button, float *x, float *y,
                          float *w, float *h); /* the rule behind it, for the painter and the event code */
int k_gui_window_find_button(K_GUI_CTX *ctx, int id, const char *label); /* first button with that label, or -1 */

void k_gui_window_set_autofit(K_GUI_CTX *ctx, int id, int autofit_flags, float border); /* anchor = x, y */
void k_gui_window_apply_autofit(K_GUI_CTX *ctx, int id);
void k_gui_window_fit_to_widgets(K_GUI_CTX *ctx, int id);
void _window_content_extent(K_GUI_WINDOW *win, ALLEGRO_FONT *font); /* content_w, content_h from the visible widgets */
/* The content bars of a K_GUI_WFLAG_SCROLLABLE window for its content_w, content_h as last computed, and the
   view they leave (w less the vertical bar, h less the title bar and the horizontal bar); no bars and the whole
   content area for any other window. The one rule of the window painter and the event code; NULL outputs
   skipped. */
void _window_scrollbars(const K_GUI_WINDOW *win, float scrollbar_size, int *vbar, int *hbar, float *view_w,
                        float *view_h);
/* The room a window offers a label to its right: label_padding + content_w + title_max_w_reserve for a
   scrollable window, w for a resizable one, else 0 (none). */
float _window_label_room(const K_GUI_WINDOW *win, const K_GUI_STYLE *style);

/* ------------------------------------------------------------------------------------------ */
/* Widgets: each constructor takes the context and the window id first and returns the new
   widget id or -1; callbacks and user data are stored as given; texts are copied and cut.     */

K_GUI_WIDGET *_new_widget(K_GUI_CTX *ctx, int kind, float x, float y, float w, float h); /* takes an id */
void k_gui_free_widget(void *widget); /* the widget list's node destructor: kind data, tooltip, items */
K_GUI_WIDGET *k_gui_get_widget(K_GUI_CTX *ctx, int id); /* hash lookup; NULL when unknown */
/* The widget when it is of that kind and has kind data, else NULL; a NULL ctx gives NULL
   without the argument check's log line (accessors that must stay silent use these). */
inline K_GUI_WIDGET *_widget_of_kind(K_GUI_CTX *ctx, int id, int kind) {
    K_GUI_WIDGET *wgt = ctx ? k_gui_get_widget(ctx, id) : nullptr;
    return wgt && wgt->type == kind && wgt->data ? wgt : nullptr;
}
template <typename T>
T *_widget_kind_data(K_GUI_CTX *ctx, int id, int kind) {
    K_GUI_WIDGET *wgt = _widget_of_kind(ctx, id, kind);
    return wgt ? static_cast<T *>(wgt->data) : nullptr;
}

int k_gui_add_button(K_GUI_CTX *ctx, int window_id, const char *label, float x, float y, float w, float h,
                     int shape, K_GUI_CLICK_FN on_click, void *user_data);
int k_gui_add_button_bitmap(K_GUI_CTX *ctx, int window_id, const char *label, float x, float y, float w,
                            float h, ALLEGRO_BITMAP *normal, ALLEGRO_BITMAP *hover, ALLEGRO_BITMAP *pressed,
                            K_GUI_CLICK_FN on_click, void *user_data); /* shape 2 */
int k_gui_add_toggle_button(K_GUI_CTX *ctx, int window_id, const char *label, float x, float y, float w,
                            float h, int shape, int toggled, K_GUI_CLICK_FN on_click, void *user_data);
int k_gui_add_slider(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, double min, double max,
                     double value, int mode, K_GUI_SLIDER_FN on_change, void *user_data); /* mode 1: 0..100 */
int k_gui_add_vslider(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, double min, double max,
                      double value, int mode, K_GUI_SLIDER_FN on_change, void *user_data);
int k_gui_add_textarea(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, int multiline,
                       size_t max_len, K_GUI_TEXT_FN on_change, void *user_data); /* 0: 4095; SIZE_MAX refused */
int k_gui_add_checkbox(K_GUI_CTX *ctx, int window_id, const char *label, float x, float y, float w, float h,
                       int checked, K_GUI_TOGGLE_FN on_toggle, void *user_data);
int k_gui_add_scrollbar(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, int orientation,
                        int shape, double total, double view, K_GUI_SCROLL_FN on_scroll,
                        void *user_data); /* total, view not > 0: 1.0 */
int k_gui_add_listbox(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, int selection_mode,
                      K_GUI_LISTBOX_FN on_select, void *user_data);
int k_gui_add_splitpane(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, int orientation,
                        float ratio, K_GUI_SPLIT_FN on_change, void *user_data); /* ratio within [0.05, 0.95] */
int k_gui_add_hexview(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h);
int k_gui_add_syntaxview(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, int mode);
int k_gui_add_datagrid(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                       K_GUI_SELECT_FN on_select, void *user_data);
int k_gui_add_radiolist(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                        K_GUI_SELECT_FN on_select, void *user_data);
int k_gui_add_combobox(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                       K_GUI_SELECT_FN on_select, void *user_data); /* rows as high as the widget */
int k_gui_add_image(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, ALLEGRO_BITMAP *bitmap,
                    int mode); /* bitmap borrowed */
int k_gui_add_label(K_GUI_CTX *ctx, int window_id, const char *text, float x, float y, float w, float h,
                    int align); /* 4095 bytes, carriage returns removed */
int k_gui_add_label_link(K_GUI_CTX *ctx, int window_id, const char *text, const char *link, float x, float y,
                         float w, float h, int align, K_GUI_LINK_FN on_link, void *user_data);

int _items_grow(K_GUI_LISTITEM **items, size_t *count, size_t *capacity); /* 1 when one more item fits */
int k_gui_textarea_suggest_add(void *handle, const char *text); /* 1 when added; duplicates and the 65th refused */
void _datagrid_hextent(const K_GUI_WIDGET *widget, const K_GUI_DATAGRID_DATA *gd, const ALLEGRO_FONT *font,
                       const K_GUI_STYLE *style, float *content_w, float *view_w,
                       int *needs_hscroll); /* NULL outputs skipped */
int _datagrid_border_hover(K_GUI_CTX *ctx, float x, float y); /* 1 over a column border of a header row */

/* ------------------------------------------------------------------------------------------ */
/* Themes, style, fonts, cursor                                                                */

K_GUI_THEME k_gui_default_theme(void);
K_GUI_THEME k_gui_default_tb_btn_theme(void);
K_GUI_THEME k_gui_default_tb_close_theme(void);
K_GUI_STYLE k_gui_default_style(void);
K_GUI_THEME k_gui_make_theme(ALLEGRO_COLOR bg_normal, ALLEGRO_COLOR bg_hover, ALLEGRO_COLOR bg_active,
                             ALLEGRO_COLOR border_normal, ALLEGRO_COLOR border_hover, ALLEGRO_COLOR border_active,
                             ALLEGRO_COLOR text_normal, ALLEGRO_COLOR text_hover, ALLEGRO_COLOR text_active,
                             float border_thickness, float corner_rx,
                             float corner_ry); /* selection colour always 50, 100, 200, 120 */
void k_gui_set_theme(K_GUI_CTX *ctx, const K_GUI_THEME *theme); /* context only; derives style colours */
void k_gui_apply_theme_all(K_GUI_CTX *ctx); /* copies the context's themes into every window and widget */
void k_gui_widget_set_theme(K_GUI_CTX *ctx, int id, const K_GUI_THEME *theme);

int k_gui_set_default_font(K_GUI_CTX *ctx, ALLEGRO_FONT *font); /* 1; 0 for NULL (old font kept) */
void k_gui_get_text_dimensions(const ALLEGRO_FONT *font, const char *text, int *bbx, int *bby, int *bbw,
                               int *bbh); /* Allegro's bounding box; all 0 for a NULL font or text */

void k_gui_set_cursor(K_GUI_CTX *ctx, int system_cursor, ALLEGRO_MOUSE_CURSOR *custom_cursor); /* applied
                                                                   now unless the left button is held */
int k_gui_get_cursor(K_GUI_CTX *ctx, ALLEGRO_MOUSE_CURSOR **custom_cursor); /* shown system id; 1 for NULL ctx */
void k_gui_apply_cursor(K_GUI_CTX *ctx, int system_cursor, ALLEGRO_MOUSE_CURSOR *custom_cursor);

/* The two calls that change the pointer's look on a display. Tests replace them to count calls
   without a display; NULL members (or a NULL record) restore Allegro's. */
struct K_GUI_CURSOR_PLATFORM {
    bool (*set_system_cursor)(ALLEGRO_DISPLAY *display, int system_cursor);
    bool (*set_mouse_cursor)(ALLEGRO_DISPLAY *display, ALLEGRO_MOUSE_CURSOR *cursor);
};
void k_gui_set_cursor_platform(const K_GUI_CURSOR_PLATFORM *platform);          /* copied */
bool k_gui_platform_set_system_cursor(ALLEGRO_DISPLAY *display, int system_cursor); /* through the seam */
bool k_gui_platform_set_mouse_cursor(ALLEGRO_DISPLAY *display, ALLEGRO_MOUSE_CURSOR *cursor);

/* ------------------------------------------------------------------------------------------ */
/* Normalised rectangles (k_gui_canvas.cpp)                                                    */

void _window_normalize(K_GUI_WINDOW *win, float display_w, float display_h, float ref_w,
                       float ref_h); /* norm rect against the reference size (the display's when not > 0) */
void _k_gui_widget_normalize(K_GUI_WIDGET *wgt, const K_GUI_WINDOW *win); /* against the window's w, h; zeros when not > 0 */

/* UTF-8 helpers shared by the toolkit's files. */
size_t k_gui_utf8_cut(const char *text, size_t limit); /* longest prefix of at most limit bytes ending on a character boundary */
void k_gui_copy_text(char *dest, size_t size, const char *src); /* cut to size - 1 on a boundary; NULL gives "" */

/* ------------------------------------------------------------------------------------------ */
/* Widget modules with headers of their own                                                    */

#include "k_gui_datagrid.h"
#include "k_gui_draw.h"
#include "k_gui_dropmenu.h"
#include "k_gui_edit.h"
#include "k_gui_hexview.h"
#include "k_gui_syntaxview.h"
#include "k_gui_values.h"
#include "k_gui_views.h"
