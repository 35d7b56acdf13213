/* The keys of the world and the commands they start, as one table in the order a key press is
   handled: a row names its command (a bindable action, or one of the few commands no binding
   names) and either a fixed key, with the Shift state it wants, or the player's binding of the
   command. The key commands (world_commands) run the rows a press matches; the movement input
   reads the held keys of its rows; the key-binding window marks the actions whose binding no row
   reads; the help's key reference names a row's keys. The names of the keys are key_names'.
   Constant data. */
#pragma once

#include <allegro5/allegro.h>

#include <cstddef>

#include "shortcut_manager.h"

/* The commands: the bindable actions keep their numbers, then the two no binding names. */
enum KeyCommand {
    KEY_CMD_TRADE = SHORTCUT_ACTION_COUNT, /* ask the selected player to trade (T) */
    KEY_CMD_SCREENSHOT,                    /* save a screenshot (F12) */
    KEY_CMD_COUNT
};

enum KeyShift {
    KEY_SHIFT_ANY, /* the fixed key with or without Shift */
    KEY_SHIFT_UP,  /* only while no Shift key is held */
    KEY_SHIFT_DOWN /* only while a Shift key is held */
};

/* What a row asks of the moment it runs in. */
enum KeyCommandFlag {
    KEY_CMD_ENDS = 1,       /* nothing after it runs for the same press */
    KEY_CMD_OVER_HELP = 2,  /* runs while the help window is open; every other row waits */
    KEY_CMD_PLAYER = 4,     /* needs a connection and the local player's id */
    KEY_CMD_CONNECTED = 8,  /* needs a connection */
    KEY_CMD_HELD = 16       /* a held key the movement input reads each tick; no press runs it */
};

struct KeyCommandRow {
    int command;  /* KeyCommand: a ShortcutAction or KEY_CMD_TRADE.. */
    int key;      /* the fixed key (Allegro's code); 0: the player's binding of the command */
    int shift;    /* KeyShift, for a fixed key */
    int flags;    /* KeyCommandFlag bits */
    int group;    /* rows of one group: only the first whose key matches runs; 0 none */
};

const KeyCommandRow *key_command_rows(int *count); /* in the order a press is handled */

/* The row's key is that of the press: the player's binding (Shift, Ctrl and Alt exactly), or the
   fixed key with the row's Shift state (shift: a Shift key is held; other modifiers do not count).
   0 for a held row, a NULL row or event, or an event that is not a key press. */
int key_command_matches(const KeyCommandRow *row, const ShortcutTable *shortcuts, const ALLEGRO_EVENT *event,
                        int shift);
/* 1 when the key is one of the command's fixed keys. */
int key_command_has_key(int command, int keycode);
/* 1 when one of the command's fixed keys is down in the keyboard state. */
int key_command_held(int command, const ALLEGRO_KEYBOARD_STATE *keyboard);
/* 1 for the actions whose binding no row reads: the world keeps them on their own keys (or on
   none), and a new binding of one is saved all the same. 0 outside 0..55. */
int key_command_fixed(int action);
/* The command's keys as the player reads them: the player's binding (shortcut_manager_key_text),
   or the fixed keys joined by " / " ("Shift+Tab", "= / Page Up / Numpad +"); "" for a command no
   row names. Nothing for a NULL out or a size of 0. */
void key_command_key_text(const ShortcutTable *shortcuts, int command, char *out, size_t size);
