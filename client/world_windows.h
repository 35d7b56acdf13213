/* Every in-game window and HUD panel the world builds, with the records the message dispatch and
   the game loop hand around, and the Game Menu the loop asks for its result. Made when the world
   is entered and freed at shutdown. Main thread only. */
#pragma once

#include <allegro5/allegro_font.h>

#include "context_menu.h"
#include "debug_overlay.h"
#include "display_ui.h"
#include "exit_confirm_ui.h"
#include "help_ui.h"
#include "interface_ui.h"
#include "k_gui.h"
#include "minimap.h"
#include "shortcut_ui.h"
#include "server_messages.h"
#include "sound_ui.h"
#include "tutorial_hud.h"
#include "world_map.h"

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
    TutorialHud tutorial;
    ExitConfirmState game_menu;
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
