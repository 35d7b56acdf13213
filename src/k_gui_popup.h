/* The cascading popup menu of the GUI toolkit: a tree of entries (items, submenus, separators)
   under a root menu that opens at a point. Each open menu is a borderless window of its own in
   the pop-up layer, drawn by a custom widget; the pointer highlights entries, shows their
   tooltips and opens submenus beside their parents, and a picked item reaches one callback by its
   id after every menu has closed. Pointer only: no keyboard handling of its own. The caller owns
   the K_GUI_POPUP record (k_gui_popup_destroy); the menu windows it makes live in the GUI context
   until k_gui_popup_destroy removes them. Main thread only. */
#pragma once

#include "k_gui.h"

/* Entry kinds. */
#define K_GUI_POPUP_MENU 0 /* the root only, entry 0 */
#define K_GUI_POPUP_ITEM 1
#define K_GUI_POPUP_SUBMENU 2
#define K_GUI_POPUP_SEPARATOR 3

#define K_GUI_POPUP_FIRST_CAPACITY 16 /* entries; the array doubles when full */
#define K_GUI_POPUP_NO_FONT_LINE 12.0f /* line height without a font */
/* Pixel sizes, each times the popup's scale. */
#define K_GUI_POPUP_BAND_PAD 8.0f      /* an entry's band is this plus the line height */
#define K_GUI_POPUP_SEPARATOR_BAND 7.0f
#define K_GUI_POPUP_TEXT_X 10.0f       /* text inset from the left */
#define K_GUI_POPUP_TEXT_Y 4.0f        /* and from the band's top */
#define K_GUI_POPUP_TEXT_ROOM 20.0f    /* width beyond the widest label */
#define K_GUI_POPUP_CHECK_W 14.0f      /* the check column */
#define K_GUI_POPUP_ARROW_W 16.0f      /* room for a submenu's arrow */
#define K_GUI_POPUP_MIN_W 120.0f
#define K_GUI_POPUP_BOTTOM 4.0f        /* padding under the last entry */
#define K_GUI_POPUP_OVERLAP 2.0f       /* a submenu overlaps its parent by this */
#define K_GUI_POPUP_RULE_INSET 5.0f    /* separator lines stop this far from the sides */
#define K_GUI_POPUP_RULE_Y 3.5f        /* and lie this far into their band */
#define K_GUI_POPUP_MARK 3.5f          /* half-size of the check mark and of the arrow */
#define K_GUI_POPUP_MARK_THICKNESS 1.6f
#define K_GUI_POPUP_ARROW_X 14.0f      /* the arrow's centre, from the right side */

struct K_GUI_POPUP;

/* A picked item's id; runs after every menu of the popup closed and may destroy or reopen it. */
typedef void (*K_GUI_POPUP_PICK_FN)(K_GUI_POPUP *popup, int id, void *user_data);

/* What a menu's widget hooks get: the popup and the menu's entry index, never an entry pointer
   (the entry array moves as it grows). Owned by the popup. */
struct K_GUI_POPUP_HOOK {
    K_GUI_POPUP *popup;
    int row;
};

/* One entry; the texts and arrays are owned by the popup. */
struct K_GUI_POPUP_ENTRY {
    int kind;   /* K_GUI_POPUP_MENU ... K_GUI_POPUP_SEPARATOR */
    int parent; /* the menu or submenu holding it; -1 for the root */
    char *label;   /* NULL: none */
    char *tooltip; /* NULL: none */
    int id;        /* reported on pick */
    int visible, enabled, checked, checkable;
    /* Menus and submenus only. */
    float check_w;       /* the check column's width as last laid out */
    int window;          /* -1 until first opened */
    int widget;          /* the custom widget drawing it, -1 */
    K_GUI_POPUP_HOOK *hook;
    int hovered;         /* position among the shown children, -1 */
    int open_child;      /* entry index of the open submenu, -1 */
    int *shown;          /* entry indexes of the shown children, in order */
    int shown_count;
    float *offsets;      /* y of each shown child inside the menu */
    float w, h, x, y;    /* the menu's size and screen position */
};

/* Owned by the caller; freed by k_gui_popup_destroy (before the context). */
struct K_GUI_POPUP {
    K_GUI_CTX *ctx; /* borrowed */
    float scale;    /* 1 when given as 0 or less */
    K_GUI_POPUP_PICK_FN on_pick;
    void *user_data;
    K_GUI_POPUP_ENTRY *entries; /* entry 0 is the root */
    int count, capacity;
};

K_GUI_POPUP *k_gui_popup_new(K_GUI_CTX *ctx, float scale, K_GUI_POPUP_PICK_FN on_pick,
                             void *user_data); /* NULL without ctx, on_pick or memory (logged) */
/* New entries under a menu or submenu, visible and enabled; the entry index, or -1 for a bad
   parent or without memory. Labels and tooltips are copied (NULL or "": none). */
int k_gui_popup_add_item(K_GUI_POPUP *popup, int parent, const char *label, int id, const char *tooltip);
int k_gui_popup_add_submenu(K_GUI_POPUP *popup, int parent, const char *label, const char *tooltip);
int k_gui_popup_add_separator(K_GUI_POPUP *popup, int parent);
void k_gui_popup_set_title(K_GUI_POPUP *popup, const char *title); /* NULL or "": no title */
void k_gui_popup_set_visible(K_GUI_POPUP *popup, int entry, int visible); /* not the root */
void k_gui_popup_set_enabled(K_GUI_POPUP *popup, int entry, int enabled); /* not the root */
void k_gui_popup_set_checked(K_GUI_POPUP *popup, int entry, int checked); /* items: also makes it checkable */
/* Closes every menu and opens the root at (x, y), moved to fit the display; 0, or -1 when it
   cannot open (nothing to show, no window). */
int k_gui_popup_open_at(K_GUI_POPUP *popup, float x, float y);
void k_gui_popup_close(K_GUI_POPUP *popup); /* the open submenu chain and the root */
int k_gui_popup_is_open(K_GUI_POPUP *popup);
/* 1 when the root is open and (x, y) lies in it or in a menu of its open submenu chain (left and
   top edges in, right and bottom out). */
int k_gui_popup_contains(K_GUI_POPUP *popup, float x, float y);
int k_gui_popup_get_window(K_GUI_POPUP *popup, int entry); /* of a menu or submenu, else -1 */
/* A click on an entry shown in an open menu (see k_gui_popup_activate); 0 otherwise. */
int k_gui_popup_pick(K_GUI_POPUP *popup, int entry);
/* Closes everything, removes the menu windows it made (inside an event pass the removal completes
   when the pass ends; no hook of them is called again), frees all and sets *popup to NULL. */
void k_gui_popup_destroy(K_GUI_POPUP **popup);

/* The steps behind the operations. */
int _popup_append(K_GUI_POPUP *popup, int kind, int parent, const char *label, const char *tooltip, int id);
int k_gui_popup_has_visible_item(const K_GUI_POPUP *popup, int row); /* a visible item at any depth */
float k_gui_popup_line_height(const K_GUI_POPUP *popup); /* the context font's, 12 without one */
int k_gui_popup_layout(K_GUI_POPUP *popup, int row);     /* 0, -1 when nothing is shown */
int k_gui_popup_open_row(K_GUI_POPUP *popup, int row, float x, float y);
int k_gui_popup_open_submenu(K_GUI_POPUP *popup, int row, int position);
void k_gui_popup_close_row(K_GUI_POPUP *popup, int row);
int k_gui_popup_position_at(const K_GUI_POPUP *popup, int row, float y); /* shown position whose band holds y, -1 */
/* Acts on a shown position of a menu: a submenu opens (1); an item closes the popup, then calls
   on_pick (1), after which nothing of the popup is read; else 0. */
int k_gui_popup_activate(K_GUI_POPUP *popup, int row, int position);

/* A menu widget's hooks; their user data is the menu's K_GUI_POPUP_HOOK. */
void k_gui_popup_draw(K_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font, void *hook);
int k_gui_popup_mouse(int widget_id, K_GUI_CUSTOM_MOUSE *mouse, void *hook);
