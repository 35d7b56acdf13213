/* The context menu: a popup of actions on a player, party member, friend, NPC, monster, map
   object or ground item, opened by Shift and a right click. Main thread only. */
#pragma once

#include "k_gui.h"

#define CONTEXT_MENU_NAME_SIZE 64

/* What the menu is about. */
enum ContextTargetKind {
    CTX_TARGET_NONE = 0,
    CTX_TARGET_PLAYER = 1,
    CTX_TARGET_PARTY_MEMBER = 2,
    CTX_TARGET_FRIEND = 3,
    CTX_TARGET_NPC = 4,
    CTX_TARGET_ENEMY = 5,
    CTX_TARGET_OBJECT = 6,
    CTX_TARGET_GROUND_ITEM = 7,
};

struct ContextMenuTarget {
    int kind; /* ContextTargetKind */
    int eid;  /* -1 none */
    char name[CONTEXT_MENU_NAME_SIZE];
    int is_friend, is_leader;
    int tile_x, tile_y;
    int extra; /* the ground item's id, -1 none */
};

struct ContextMenuState {
    K_GUI_CTX *ctx;
    int window; /* -1 none */
    int open;   /* 1 while the menu is shown */
    ContextMenuTarget target;
};

void context_menu_init(ContextMenuState *menu, K_GUI_CTX *ctx);
void context_menu_show(ContextMenuState *menu, const ContextMenuTarget *target, int x, int y);
int context_menu_is_open(const ContextMenuState *menu);
void context_menu_hide(ContextMenuState *menu); /* closes the menu, forgets the chosen action */
