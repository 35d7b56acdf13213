/* Every in-game window and HUD panel of the world as one table of rows: a row builds its window,
   takes events in the consuming chain or pumps its requests after it, follows the display size,
   frees the window, lists the server messages it handles (the dispatch table takes them from
   here), takes the logic tick, brings itself up to date and draws in the frame, and names the key
   binding that shows and hides it. Creation, resizing, freeing, the routing, the tick, the frame
   and the window toggles of the key commands are loops over the rows, in orders kept as data
   beside the table; adding a window is one row. The records are made when the world is
   entered and freed at shutdown; the moderation and tutorial records are process-wide
   (g_mod_ui, g_tutorial_hud), the others live here. Main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "chat_ui.h"
#include "chest_loot_ui.h"
#include "combat_hud.h"
#include "compass.h"
#include "context_menu.h"
#include "crafting_ui.h"
#include "debug_overlay.h"
#include "display_ui.h"
#include "exit_confirm_ui.h"
#include "friends_ui.h"
#include "help_ui.h"
#include "hotbar_ui.h"
#include "interface_ui.h"
#include "inventory_ui.h"
#include "k_gui.h"
#include "minimap.h"
#include "party_ui.h"
#include "quest_ui.h"
#include "server_msg_row.h"
#include "shop_ui.h"
#include "shortcut_ui.h"
#include "skill_shop_ui.h"
#include "skillbook_ui.h"
#include "sound_ui.h"
#include "spell_shop_ui.h"
#include "spellbook_ui.h"
#include "stat_ui.h"
#include "trade_ui.h"
#include "world_map.h"

/* The rows of the window table, in the order of world entry. */
enum WorldWindowId {
    WIN_HOTBAR,
    WIN_INVENTORY,
    WIN_CHEST_LOOT,
    WIN_SHOP,
    WIN_SPELL_SHOP,
    WIN_SKILL_SHOP,
    WIN_HUD,
    WIN_KEY_BINDINGS,
    WIN_SPELLBOOK,
    WIN_SKILLBOOK,
    WIN_CRAFTING,
    WIN_PARTY,
    WIN_TRADE,
    WIN_MINIMAP,
    WIN_COMPASS,
    WIN_WORLD_MAP,
    WIN_FRIENDS,
    WIN_CONTEXT_MENU,
    WIN_DEBUG_OVERLAY,
    WIN_QUESTS,
    WIN_CHAT,
    WIN_HELP,
    WIN_MODERATION,
    WIN_TUTORIAL,
    WIN_GAME_MENU,
    WIN_SOUND,
    WIN_INTERFACE,
    WIN_DISPLAY,
    WIN_STATS,
    WIN_COUNT
};

struct WorldWindowRow;

/* The records of the world's windows; the moderation and tutorial records are process-wide. */
struct WorldWindows {
    HotbarState hotbar;
    InventoryUiState inventory;
    ChestLootUiState chest_loot;
    ShopUiState shop;
    SpellShopUiState spell_shop;
    SkillShopUiState skill_shop;
    CombatHudState hud;
    ShortcutUiState key_bindings;
    SpellbookUiState spellbook;
    SkillbookUiState skillbook;
    CraftingUiState crafting;
    PartyUiState party;
    TradeUiState trade;
    MinimapState minimap;
    CompassState compass;
    WorldMapUiState world_map;
    FriendsUiState friends;
    ContextMenuState context_menu;
    DebugOverlayState debug_overlay;
    QuestUiState quests;
    ChatUiState chat;
    HelpUiState help;
    ExitConfirmState game_menu;
    SoundUiState sound;
    InterfaceUiState interface_settings;
    DisplayUiState display_settings;
    StatUiState stats;
    const WorldWindowRow *rows; /* WIN_COUNT rows the loops use: world_window_rows(), or a test's own */
};

/* What creation gives every window. */
struct WindowEnv {
    K_GUI_CTX *gui;
    ALLEGRO_FONT *font;
    int width, height;       /* virtual size */
    ShortcutTable *shortcuts; /* the key-binding window edits it; its moderator flag is the login's */
};

/* What the routing gives the windows with an event. */
struct WindowRoute {
    NETWORK *connection;            /* NULL while there is none */
    int local_eid;                  /* -1 none */
    const ShortcutTable *shortcuts; /* help lets its own binding through to the key commands */
    int char_of_taken_key;          /* the typed character of a key the toolkit took: not the chat's */
    /* The context menu's chosen action, carried out by the game loop; called with a connection only. */
    void (*carry_out)(void *user, const ContextMenuResult *result);
    void *user;
};

/* What the logic tick gives the windows. */
struct WindowTick {
    double now;    /* seconds */
    int local_eid; /* -1 none */
};

/* What a frame gives the windows: first to bring themselves up to date, then to draw. */
struct WindowFrame {
    int local_eid;              /* -1 none */
    int has_local;              /* the local entity is known: its position and mana below */
    float local_x, local_y;
    int local_mp;
    int target;                 /* the selected target, -1 none */
    int pointer_x, pointer_y;   /* virtual pixels */
    float dt;                   /* seconds of one frame */
    int width, height;          /* virtual size */
    const char *map_name;
    int map_available;          /* the world map may open: the map is in the bag, or a moderator plays */
    int auto_attack_on;
    ALLEGRO_FONT *font;
};

/* When in the frame a window draws what the toolkit does not draw for it. */
enum WindowDrawLayer {
    WINDOW_DRAW_UNDER_GUI, /* before the toolkit's windows */
    WINDOW_DRAW_OVER_GUI,  /* over the toolkit's windows */
    WINDOW_DRAW_ON_TOP,    /* over the loading overlay too */
};

/* One window: each operation may be NULL (the window has no such step). */
struct WorldWindowRow {
    const char *name;
    void (*create)(WorldWindows *w, const WindowEnv *env);
    /* In the consuming chain: nonzero when the window took the event, which then goes no further. */
    int (*process_event)(WorldWindows *w, const ALLEGRO_EVENT *event, const WindowRoute *route);
    /* After the chain: what the window reads of an event without taking it, and the requests it
       sends; nonzero ends the routing after it. */
    int (*pump)(WorldWindows *w, const ALLEGRO_EVENT *event, const WindowRoute *route);
    void (*set_display_size)(WorldWindows *w, int old_w, int old_h, int new_w, int new_h);
    void (*free)(WorldWindows *w);
    const ServerMsgRow *messages; /* the server messages the window handles */
    int message_count;
    /* The tick's and the frame's steps. */
    void (*tick)(WorldWindows *w, const WindowTick *tick) = nullptr;     /* once per logic tick */
    void (*update)(WorldWindows *w, const WindowFrame *frame) = nullptr; /* each frame, before anything is drawn */
    void (*draw)(WorldWindows *w, const WindowFrame *frame) = nullptr;   /* each frame, in its layer */
    int draw_layer = WINDOW_DRAW_UNDER_GUI;                              /* WindowDrawLayer */
    /* The key binding (ShortcutAction) that shows and hides the window, -1 none; what it does (the
       world map's only opens it; with a connection the moderation window asks for its list). */
    int toggle_binding = -1;
    void (*toggle)(WorldWindows *w, NETWORK *connection) = nullptr;
    int (*is_open)(const WorldWindows *w) = nullptr; /* NULL: the table never asks */
};

const WorldWindowRow *world_window_rows(void); /* WIN_COUNT rows, by WorldWindowId */

/* The orders of the loops (window ids; count into *count). */
const int *world_windows_chain_order(int *count);
const int *world_windows_pump_order(int *count);
const int *world_windows_resize_order(int *count);

/* Builds every window in the order of world entry with the built-in rows; hot bar, minimap,
   compass, chat and the debug overlay start open, the rest closed. */
void world_windows_create(WorldWindows *w, const WindowEnv *env);
/* Every window told the new virtual size (the HUD panels get the old one too). */
void world_windows_set_display_size(WorldWindows *w, int old_w, int old_h, int new_w, int new_h);
void world_windows_free(WorldWindows *w); /* in the order of the shutdown */
/* The consuming chain: each window in turn gets a copy of the event; 1 once one took it. A timer's
   event is never taken: every window gets it and the routing goes on to the tick or the frame. */
int world_windows_process_event(WorldWindows *w, const ALLEGRO_EVENT *event, const WindowRoute *route);
/* The request pumps, in order; 1 when one of them ends the routing (never for a timer's event). */
int world_windows_pump(WorldWindows *w, const ALLEGRO_EVENT *event, const WindowRoute *route);

/* The window the key binding shows and hides, -1 none. */
int world_window_of_binding(int binding);
void world_window_toggle(WorldWindows *w, int id, NETWORK *connection); /* nothing for a row without one */
int world_window_is_open(const WorldWindows *w, int id);                 /* 0 for a row that cannot tell */
/* The windows Escape closes together (the quest log, the books, crafting and the bag): one of
   them is open; close every one that is. */
int world_windows_escape_any_open(const WorldWindows *w);
void world_windows_escape_close(WorldWindows *w);

/* The windows' steps of a logic tick, and of a frame: the updates, then one layer's drawing. */
void world_windows_tick(WorldWindows *w, const WindowTick *tick);
void world_windows_update(WorldWindows *w, const WindowFrame *frame);
void world_windows_draw(WorldWindows *w, int layer, const WindowFrame *frame);

/* While the world map covers the screen the HUD panels and the chat neither take events nor are
   drawn: hidden around one toolkit call, restored (ui_util_restore_windows) by the caller when
   this returns 1. */
int world_windows_hide_hud_under_map(WorldWindows *w, K_GUI_CTX *gui);

/* The context menu's target for a live entity (kind, name, friend and leader flags); t unchanged
   for an entity not in the table. */
void world_entity_menu_target(const WorldWindows *w, int local_eid, int eid, ContextMenuTarget *t);
