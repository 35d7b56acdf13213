/* Event processing of the GUI toolkit: the program hands every Allegro event to
   k_gui_process_event before acting on it and learns whether the GUI consumed it. The call keeps
   the pointer, button, modifier, hover, tooltip, cursor and double-click state of the context and
   passes the event down one chain: the display events of detached windows, the canvas scrollbars,
   the open lists and the suggestion popup, the windows (raise, title bar, move, grip, content
   scrollbars, wheel), the widgets under the pointer (presses, drags, releases, the wheel) and the
   keyboard (clipboard keys, button shortcuts, Tab, the keys of the focused widget). Callbacks of
   windows and widgets run inside the call; they may close, raise or remove windows, and a removal
   waits for the call's end. Not for other threads: everything runs on the thread of the displays.

   Implemented by k_gui_events.cpp (entry, pointer state, display events, tooltips, cursor, double
   clicks), k_gui_events_windows.cpp (windows and the canvas), k_gui_events_widgets.cpp (pointer on
   widgets), k_gui_events_keys.cpp (keyboard) and k_gui_events_lists.cpp (open lists, suggestions),
   which share the steps below. */
#pragma once

#include "k_gui.h"

#define K_GUI_DOUBLE_CLICK_CLEAR -10000 /* last_click_x/y and the tooltip anchor before the first one */
#define K_GUI_TOOLTIP_STILL 2           /* a pointer this many pixels from the anchor still rests */
#define K_GUI_TOOLTIP_REDRAW_SLACK 0.05 /* redraws stay due this long after a tooltip's delay */
#define K_GUI_FIRE_PRESSED_SECONDS 0.12 /* a button fired from the keyboard looks pressed this long */
#define K_GUI_FIRE_REDRAW_SECONDS 0.17  /* and redraws stay due this long */
#define K_GUI_TAB_ORDER_MAX 512         /* focusable widgets Tab visits in one window */
#define K_GUI_PRESSED_MAX 64            /* pressed widgets one drag or release visits */
#define K_GUI_COLUMN_MIN_WIDTH 16.0f    /* a dragged datagrid column border stops here */

/* 1 when the GUI consumed the event. A NULL context (or event) logs the argument check and gives 0. */
int k_gui_process_event(K_GUI_CTX *ctx, const ALLEGRO_EVENT *event);
/* 1 when the last pointer position lies over an open window of the main display. */
int k_gui_wants_mouse(K_GUI_CTX *ctx);
/* The window the pointer event just processed belongs to (K_GUI_CTX.pointer_window): for a press
   the topmost open window under it, for the drag and the release it starts that same window; -1
   when none, the press then being what lies beneath the windows. A program's own handling of a
   pointer event acts for a window only when this names it. -1 for a NULL context. */
int k_gui_pointer_window(K_GUI_CTX *ctx);
/* 1: the keyboard's focus enters a window only by a press into it or by the program
   (k_gui_set_focus): Tab with no widget focused moves into the window the last left press hit,
   and into none after a press that hit no window; 0 (the default): into the topmost window. */
void k_gui_set_focus_by_click(K_GUI_CTX *ctx, int on);

/* ------------------------------------------------------------------------------------------ */
/* Steps shared by the event files; not for programs.                                          */

/* One event on its way down the chain. */
struct K_GUI_EVENT_PASS {
    const ALLEGRO_EVENT *event;
    int type;
    float px, py;   /* canvas position (main display: virtual transform, then the canvas scroll added) */
    float vx, vy;   /* view position: after the virtual transform, before the scroll */
    int press;      /* left press with the button up before */
    int release;    /* left release with the button down before */
    int right_press;
    int dz, dw;     /* wheel deltas of a pointer motion */
    int result;
    int owner;      /* the window the event reached (a popup's: its widget's window), -1 none */
    /* What the hit window's widgets did with a left press, for the title-less move. */
    int press_widget;    /* widget that took it, -1 none */
    int press_selecting; /* a label press that started a text selection */
};

/* Windows and widgets (k_gui_events_windows.cpp, k_gui_events_widgets.cpp). */
int _event_on_display(const K_GUI_CTX *ctx, const K_GUI_WINDOW *win); /* open and of the display being processed */
float _event_titlebar(const K_GUI_WINDOW *win);                      /* 0 without a title bar */
void _event_origin(const K_GUI_WINDOW *win, float *ox, float *oy);   /* content origin on the canvas */
ALLEGRO_FONT *_event_font(const K_GUI_CTX *ctx, const K_GUI_WIDGET *widget); /* its own, else the context's */
int _canvas_bars_press(K_GUI_CTX *ctx, K_GUI_EVENT_PASS *pass);   /* 1: a canvas bar drag started */
void _canvas_bars_drag(K_GUI_CTX *ctx, K_GUI_EVENT_PASS *pass);   /* while a canvas bar is dragged */
void _windows_step(K_GUI_CTX *ctx, K_GUI_EVENT_PASS *pass);       /* pointer events 20 to 22 */
void _window_widgets_step(K_GUI_CTX *ctx, K_GUI_WINDOW *win, K_GUI_EVENT_PASS *pass); /* the hit window */
void _widgets_hover_reset(K_GUI_CTX *ctx, K_GUI_WINDOW *win);
int _active_widget_drag(K_GUI_CTX *ctx, K_GUI_EVENT_PASS *pass);  /* 1 when the active widget took it */
void _active_widget_end(K_GUI_CTX *ctx);                          /* the left release ends its drag */
void _pressed_widgets_drag(K_GUI_CTX *ctx, K_GUI_EVENT_PASS *pass);
void _pressed_widgets_release(K_GUI_CTX *ctx, K_GUI_EVENT_PASS *pass);
int _widgets_wheel(K_GUI_CTX *ctx, K_GUI_WINDOW *win, K_GUI_EVENT_PASS *pass); /* 1 when a widget took it */
void _fire_button(K_GUI_CTX *ctx, K_GUI_WIDGET *button); /* toggle, pressed look, callback */

/* Keyboard (k_gui_events_keys.cpp). */
int _key_down_step(K_GUI_CTX *ctx, const ALLEGRO_KEYBOARD_EVENT *key);
int _key_char_step(K_GUI_CTX *ctx, const ALLEGRO_KEYBOARD_EVENT *key);
void _middle_button_paste(K_GUI_CTX *ctx);
/* The focus holder when it may take keys: a visible, enabled widget with its focused bit, kind data and an
   open window of the display being processed; else NULL. */
K_GUI_WIDGET *_key_focus_holder(K_GUI_CTX *ctx);

/* Open lists and the suggestion popup (k_gui_events_lists.cpp). */
int _popups_pointer(K_GUI_CTX *ctx, K_GUI_EVENT_PASS *pass); /* 1 when a popup consumed the event */
int _popups_under(K_GUI_CTX *ctx, float px, float py);       /* 1 over an open list or the suggestion box */
int _lists_wheel_away(K_GUI_CTX *ctx, int dz);                /* 1 when an open list took the wheel */
int _lists_key(K_GUI_CTX *ctx, const ALLEGRO_KEYBOARD_EVENT *key); /* 1 when an open list took the key */
void _combobox_toggle(K_GUI_CTX *ctx, K_GUI_WIDGET *combo);   /* press on the widget: opens or closes */
void _list_strip_drag(K_GUI_CTX *ctx, K_GUI_WIDGET *widget, float py); /* the list's strip under the pointer */
