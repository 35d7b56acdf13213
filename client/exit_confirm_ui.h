/* The "Game Menu" that Escape brings up in the game: exit, the key-binding, sound, interface and
   display settings, or back to the game. The window only records which button was chosen; the game
   loop takes that result once and acts on it. The game loop owns the record. Main thread only. */
#pragma once

#include "k_gui.h"

enum GameMenuResult {
    GAME_MENU_NONE = 0,
    GAME_MENU_EXIT = 1,
    GAME_MENU_CANCEL = 2,
    GAME_MENU_SHORTCUTS = 3,
    GAME_MENU_KEY_BINDINGS = GAME_MENU_SHORTCUTS,
    GAME_MENU_SOUND = 4,
    GAME_MENU_INTERFACE = 5,
    GAME_MENU_DISPLAY = 6,
};

#define GAME_MENU_W 220
#define GAME_MENU_H 308
#define GAME_MENU_BUTTONS 6

struct ExitConfirmState;

/* A button of the menu: its user data, the result it stores. */
struct GameMenuButton {
    ExitConfirmState *state;
    int result;
};

struct ExitConfirmState {
    K_GUI_CTX *ctx; /* not owned */
    int window;     /* -1 none */
    int open;
    int result;     /* GameMenuResult chosen and not yet taken, 0 none */
    GameMenuButton buttons[GAME_MENU_BUTTONS];
};

void exit_confirm_init(ExitConfirmState *state, K_GUI_CTX *ctx);  /* closed, no result */
void exit_confirm_show(ExitConfirmState *state, int disp_w, int disp_h); /* nothing while open or without a context */
void exit_confirm_hide(ExitConfirmState *state);                  /* removes the window; no result */
int exit_confirm_is_open(const ExitConfirmState *state);
/* The chosen result once, closing the menu; 0 (the menu left as it is) while none was chosen. */
int exit_confirm_take_result(ExitConfirmState *state);
void exit_confirm_free(ExitConfirmState *state);
