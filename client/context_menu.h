/* The context menu: a small popup beside the pointer with the actions that fit what was
   right-clicked (a player, a party member, a friend-list entry, an NPC, an enemy, an interactive
   object, a ground item). It only shows the choices and reports the one picked; the game loop
   decides the target, opens the menu, takes the result and carries the action out. One menu at a
   time. The game loop owns the record. Main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "k_gui.h"

#define CONTEXT_MENU_NAME_SIZE 64
#define CONTEXT_MENU_BUTTONS_MAX 8 /* entries of the button table; a kind offers 2 to 6 */
#define CONTEXT_MENU_W 162.0f
#define CONTEXT_MENU_ROW_H 24.0f
#define CONTEXT_MENU_EXTRA_H 32.0f /* header and margins: the height is 24 per button plus this */

enum ContextMenuTargetKind {
    CTX_TARGET_PLAYER = 1,
    CTX_TARGET_PARTY_MEMBER = 2,
    CTX_TARGET_FRIEND = 3,
    CTX_TARGET_NPC = 4,
    CTX_TARGET_ENEMY = 5,
    CTX_TARGET_OBJECT = 6,
    CTX_TARGET_GROUND_ITEM = 7,
};

enum ContextMenuAction {
    CTX_ACTION_NONE = 0,
    CTX_ACTION_INVITE_TO_PARTY = 1,
    CTX_ACTION_ADD_FRIEND = 2,
    CTX_ACTION_REMOVE_FRIEND = 3,
    CTX_ACTION_TRADE = 4,
    CTX_ACTION_WHISPER = 5,
    CTX_ACTION_EXAMINE = 6,
    CTX_ACTION_ATTACK = 7,
    CTX_ACTION_TALK = 8,
    CTX_ACTION_INTERACT = 9,
    CTX_ACTION_PICK_UP = 10,
    CTX_ACTION_PROMOTE_TO_LEADER = 11,
    CTX_ACTION_KICK_FROM_PARTY = 12,
};

/* What the menu was opened for, copied whole. */
struct ContextMenuTarget {
    int kind;                           /* ContextMenuTargetKind */
    int eid;                            /* -1 none */
    char name[CONTEXT_MENU_NAME_SIZE];  /* header text; empty shows "Actions" */
    int is_friend;                      /* a player target on the friends list */
    int is_leader;                      /* the local player leads the party (party-member targets) */
    int tile_x, tile_y;                 /* world tile of an object or ground item */
    int extra;                          /* the caller's value (a ground item's id), -1 none */
};

struct ContextMenuResult {
    int action; /* ContextMenuAction */
    ContextMenuTarget target;
};

struct ContextMenuState;

/* A button of the open menu: its user data, the action it stores. */
struct ContextMenuButton {
    ContextMenuState *state;
    int action;
};

struct ContextMenuState {
    K_GUI_CTX *ctx;     /* not owned */
    ALLEGRO_FONT *font; /* not owned; the menu draws nothing with it */
    int disp_w, disp_h;
    int window;         /* -1 none */
    int open;
    ContextMenuTarget target;
    int chosen_action;  /* clicked and not yet taken, 0 none */
    ContextMenuButton buttons[CONTEXT_MENU_BUTTONS_MAX]; /* of the menu built last */
};

void context_menu_init(ContextMenuState *state, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int disp_w, int disp_h);
/* Builds and opens the menu at (x, y), kept on the display, replacing an open one; nothing without
   a record, a context or a target, or for a kind outside 1 to 7 (an open menu then stays). */
void context_menu_show(ContextMenuState *state, const ContextMenuTarget *target, float x, float y);
/* A button press outside the open menu closes it; 1 when that press was the left button (the
   caller then treats it as consumed), else 0. */
int context_menu_process_event(ContextMenuState *state, const ALLEGRO_EVENT *event);
/* Once after an action was clicked: fills result (when not NULL), closes the menu, returns 1; else 0. */
int context_menu_take_action(ContextMenuState *state, ContextMenuResult *result);
int context_menu_is_open(const ContextMenuState *state);
void context_menu_hide(ContextMenuState *state);                           /* Escape */
void context_menu_set_display_size(ContextMenuState *state, int w, int h); /* also hides the menu */
void context_menu_free(ContextMenuState *state);                           /* shutdown */
/* The buttons a kind offers, in menu order, into actions (CONTEXT_MENU_BUTTONS_MAX entries); their
   count, 0 for an unknown kind. */
int context_menu_actions_for(const ContextMenuTarget *target, int actions[CONTEXT_MENU_BUTTONS_MAX]);
