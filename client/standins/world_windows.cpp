/* Least form of the in-game windows: each is an empty window with its title, at a coded place
   (the character and inventory window, the stat window, the friends and party windows, the
   context menu, the world map and the Game Menu are the real ones). */
#include "world_windows.h"

#include "k_gui_ops.h"
#include "landmark_catalogue.h"
#include "localization.h"
#include "map_view_cache.h"

namespace {

int least_window(K_GUI_CTX *gui, const char *key, const char *title, float x, float y, float w, float h, int open) {
    const int id = k_gui_add_window(gui, loc_get_or(key, title), x, y, w, h);
    if (id >= 0 && !open) k_gui_close_window(gui, id);
    return id;
}

}  // namespace

void world_windows_create(WorldWindows *w, K_GUI_CTX *gui, ALLEGRO_FONT *font, int width, int height) {
    const float W = static_cast<float>(width), H = static_cast<float>(height);
    *w = WorldWindows{};
    w->hotbar.window = least_window(gui, "ui.win.hotbar", "Hot Bar", (W - 460) / 2, H - 60, 460, 52, 1);
    w->hotbar.selected = -1;
    inventory_ui_init(&w->inventory, gui, font, width, height);
    w->chest_loot.window = least_window(gui, "ui.win.chest_loot", "Chest", (W - 320) / 2, 200, 320, 300, 0);
    w->shop.window = least_window(gui, "ui.win.shop", "Shop", 80, 120, 480, 520, 0);
    w->spell_shop.window = least_window(gui, "ui.win.spell_shop", "Spell Shop", 80, 120, 480, 520, 0);
    w->skill_shop.window = least_window(gui, "ui.win.skill_trainer", "Skill Trainer", 80, 120, 480, 520, 0);
    w->hud.player_window = w->hud.target_window = -1;
    w->key_bindings = least_window(gui, "ui.win.key_bindings", "Key Bindings", (W - 600) / 2, 100, 600, 700, 0);
    w->spellbook.window = least_window(gui, "ui.win.spellbook", "Spellbook", 120, 100, 420, 520, 0);
    inventory_ui_set_hotbar(&w->inventory, &w->hotbar);
    w->skillbook.window = least_window(gui, "ui.win.skillbook", "Skillbook", 160, 100, 420, 520, 0);
    w->crafting.window = least_window(gui, "ui.win.crafting", "Crafting", 200, 100, 520, 480, 0);
    party_ui_init(&w->party, gui, font, width, height);
    w->trade.window = least_window(gui, "ui.win.trade", "Trade", (W - 560) / 2, 160, 560, 420, 0);
    minimap_init(&w->minimap);
    minimap_show(&w->minimap, gui, width, height);
    w->compass.window = least_window(gui, "ui.win.compass", "Compass", (W - 300) / 2, 8, 300, 40, 1);
    w->compass.visible = 1;
    world_map_init(&w->world_map, font, &w->minimap);
    friends_ui_init(&w->friends, gui, font, width, height);
    context_menu_init(&w->context_menu, gui, font, width, height);
    w->debug_overlay = -1;
    w->quests.log_window = least_window(gui, "ui.win.quest_log", "Quest Log", 240, 100, 520, 560, 0);
    w->quests.tracker_window = -1;
    w->chat.window = least_window(gui, "ui.win.chat", "Chat", 10, H - 260, 460, 200, 1);
    w->help = least_window(gui, "ui.win.help", "Help", (W - 700) / 2, 80, 700, 760, 0);
    w->moderation = least_window(gui, "ui.win.moderation", "Moderation", 40, 80, 520, 640, 0);
    w->tutorial.shown_step = -1;
    w->tutorial.window = -1;
    exit_confirm_init(&w->game_menu, gui);
    w->sound = least_window(gui, "ui.win.sound", "Sound", (W - 420) / 2, 200, 420, 320, 0);
    w->interface_settings = least_window(gui, "ui.win.interface", "Interface", (W - 420) / 2, 200, 420, 360, 0);
    w->display_settings = least_window(gui, "ui.win.display", "Display", (W - 420) / 2, 200, 420, 420, 0);
    stat_ui_init(&w->stats, gui, width, height);
}

void world_windows_free(WorldWindows *w) {
    if (!w) return;
    inventory_ui_free(&w->inventory);
    party_ui_free(&w->party);
    friends_ui_free(&w->friends);
    context_menu_free(&w->context_menu);
    world_map_free(&w->world_map);
    minimap_free(&w->minimap);
    map_view_cache_free();
    landmark_catalogue_free();
    exit_confirm_free(&w->game_menu);
    stat_ui_free(&w->stats);
}
