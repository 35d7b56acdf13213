/* Every in-game window and HUD panel the world builds, with the records the message dispatch and
   the game loop hand around, and the Game Menu the loop asks for its result. Made when the world
   is entered and freed at shutdown. Main thread only. */
#pragma once

#include <allegro5/allegro_font.h>

#include "context_menu.h"
#include "debug_overlay.h"
#include "display_ui.h"
#include "help_ui.h"
#include "interface_ui.h"
#include "k_gui.h"
#include "minimap.h"
#include "shortcut_ui.h"
#include "sound_ui.h"
#include "world_map.h"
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
    ShortcutUiState key_bindings;
    SpellbookUiState spellbook;
    SkillbookUiState skillbook;
    CraftingUiState crafting;
    PartyUiState party;
    TradeUiState trade;
    MinimapState minimap;
    CompassState compass;
    WorldMapState world_map;
    FriendsUiState friends;
    ContextMenuState context_menu;
    DebugOverlayState debug_overlay;
    QuestUiState quests;
    ChatUiState chat;
    HelpUiState help;
    TutorialHud tutorial;
    GameMenuState game_menu;
    SoundUiState sound;
    InterfaceUiState interface_settings;
    DisplayUiState display_settings;
    StatUiState stats;
};

/* Builds every window in the order of world entry; hot bar, minimap, compass, chat and the debug
   overlay start open, the rest closed. The key-binding window edits the given table. */
void world_windows_create(WorldWindows *w, K_GUI_CTX *gui, ALLEGRO_FONT *font, int width, int height,
                          ShortcutTable *shortcuts);
void world_windows_free(WorldWindows *w); /* in the order of the shutdown */

void exit_confirm_show(GameMenuState *menu, int width, int height); /* builds and shows the "Game Menu" */
void exit_confirm_hide(GameMenuState *menu);
int exit_confirm_is_open(const GameMenuState *menu);
int exit_confirm_take_result(GameMenuState *menu); /* once the chosen result, closing the menu; else 0 */
