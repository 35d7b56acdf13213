/* The key-binding window ("Shortcuts"): one tab per binding group, a scrolling list of the
   group's actions with their keys and a Rebind button each, Restore Defaults and Close. A
   rebind captures the next key press; a key another action already has is reported and the
   capture goes on. Close and Escape save "config/shortcuts.cfg". While it is open the game's own
   key bindings and fixed keys are off and the window takes every key press. Every change
   rebuilds the window (the old one removed from the context). Main thread only. */
#pragma once

#include <allegro5/allegro.h>

#include "k_gui.h"
#include "shortcut_manager.h"

#define SHORTCUT_UI_WIDTH 760
#define SHORTCUT_UI_HEIGHT 560
#define SHORTCUT_UI_ROWS 14        /* action rows shown at a time */
#define SHORTCUT_UI_KEY_TEXT 64    /* a binding's text, 63 characters */
#define SHORTCUT_UI_CONFLICT_TEXT 256

/* The game loop's record; the table is the loop's, the context owns the window. */
struct ShortcutUiState {
    K_GUI_CTX *ctx;
    ShortcutTable *table; /* not owned */
    int visible;
    int window;           /* -1 none */
    ALLEGRO_FONT *font;   /* the context's default font */
    int disp_w, disp_h;
    int dirty;            /* rebuild at the next event */
    int group;            /* the binding group shown, 0-6 */
    int row_action_label[SHORTCUT_UI_ROWS], row_key_label[SHORTCUT_UI_ROWS], row_rebind[SHORTCUT_UI_ROWS]; /* -1 none */
    int row_action[SHORTCUT_UI_ROWS]; /* the action of each row, -1 for an empty row */
    int scrollbar;        /* -1 none */
    int scroll;           /* the first action shown */
    int group_actions[SHORTCUT_ACTION_COUNT];
    int group_action_count;
    int capturing;
    int capture_action;
    int conflict_label;   /* -1 none */
    int conflict_shown;
    char conflict_text[SHORTCUT_UI_CONFLICT_TEXT];
    int restore_button, close_button; /* -1 none */
    int tab_buttons[SHORTCUT_GROUP_COUNT]; /* -1 none */
    int close_req, restore_req;           /* set by the two buttons */
};

/* Cleared, ids -1, the table attached; the font and the display size are the context's. */
void shortcut_ui_init(ShortcutUiState *ui, K_GUI_CTX *ctx, ShortcutTable *table);
/* Ends a capture and flips visible: opening builds the window, closing closes it (kept, closed, so
   that the next build takes its place; no save). */
void shortcut_ui_toggle(ShortcutUiState *ui);
int shortcut_ui_is_open(const ShortcutUiState *ui); /* visible */
/* Captures, the wheel over the list, Escape (save and close), the buttons' requests and the
   rebuilds; 1 when consumed (every key down and key up while visible), 0 when not visible. */
int shortcut_ui_process_event(ShortcutUiState *ui, const ALLEGRO_EVENT *event);
void shortcut_ui_set_display_size(ShortcutUiState *ui, int w, int h); /* rebuilds a visible window */
void shortcut_ui_build(ShortcutUiState *ui); /* (re)builds the window at its place, closed unless visible */
void shortcut_ui_free(ShortcutUiState *ui);  /* removes the window */
/* 1 for the key codes of the modifier keys themselves (left Shift to Caps Lock), which a capture
   waits past. */
int shortcut_ui_is_modifier_key(int keycode);
