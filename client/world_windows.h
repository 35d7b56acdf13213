/* Every in-game window and HUD panel the world builds, with the records the message dispatch and
   the game loop hand around, and the Game Menu the loop asks for its result. Made when the world
   is entered and freed at shutdown. Main thread only. */
#pragma once

#include <allegro5/allegro_font.h>

#include "debug_overlay.h"
#include "k_gui.h"
#include "server_messages.h"
#include "tutorial_hud.h"

/* Results of the Game Menu. */
enum GameMenuResult {
    GAME_MENU_NONE = 0,
    GAME_MENU_EXIT = 1,
    GAME_MENU_CANCEL = 2,
    GAME_MENU_KEY_BINDINGS = 3,
    GAME_MENU_SOUND = 4,
    GAME_MENU_INTERFACE = 5,
    GAME_MENU_DISPLAY = 6,
};

struct GameMenuState {
    K_GUI_CTX *gui;
    int window; /* -1 none */
    int result; /* chosen and not yet taken, 0 none */
};

struct WorldWindows {
    HotbarState hotbar;
    InventoryUiState inventory;
    ChestLootUiState chest_loot;
    ShopUiState shop;
    SpellShopUiState spell_shop;
    SkillShopUiState skill_shop;
    CombatHudState hud;
    int key_bindings;
    SpellbookUiState spellbook;
    SkillbookUiState skillbook;
    CraftingUiState crafting;
    PartyUiState party;
    TradeUiState trade;
    int minimap;
    CompassState compass;
    int world_map;
    FriendsUiState friends;
    int context_menu;
    DebugOverlayState debug_overlay;
    QuestUiState quests;
    ChatUiState chat;
    int help;
    int moderation;
    TutorialHud tutorial;
    GameMenuState game_menu;
    int sound, interface_settings, display_settings;
    StatUiState stats;
};

/* Builds every window in the order of world entry; hot bar, minimap, compass, chat and the debug
   overlay start open, the rest closed. */
void world_windows_create(WorldWindows *w, K_GUI_CTX *gui, ALLEGRO_FONT *font, int width, int height);
void world_windows_free(WorldWindows *w); /* in the order of the shutdown */

void exit_confirm_show(GameMenuState *menu, int width, int height); /* builds and shows the "Game Menu" */
void exit_confirm_hide(GameMenuState *menu);
int exit_confirm_is_open(const GameMenuState *menu);
int exit_confirm_take_result(GameMenuState *menu); /* once the chosen result, closing the menu; else 0 */
