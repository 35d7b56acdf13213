/* Least form of the in-game windows: each is an empty window with its title, at a coded place
   (the character and inventory window, the stat window, the chat, the trade windows, the shop,
   the chest loot, crafting, quest, spellbook, skillbook and trainer shop windows, the friends and
   party windows, the context menu, the world map and the Game Menu are the real ones). */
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

void world_windows_create(WorldWindows *w, K_GUI_CTX *gui, ALLEGRO_FONT *font, int width, int height,
                          ShortcutTable *shortcuts) {
    const float W = static_cast<float>(width);
    *w = WorldWindows{};
    hotbar_ui_init(&w->hotbar, gui, font, width, height);
    inventory_ui_init(&w->inventory, gui, font, width, height);
    chest_loot_ui_init(&w->chest_loot, gui, font, width, height);
    shop_ui_init(&w->shop, gui, font, width, height);
    w->shop.bag = &w->inventory.bag;
    spell_shop_ui_init(&w->spell_shop, gui, font, width, height);
    skill_shop_ui_init(&w->skill_shop, gui, font, width, height);
    combat_hud_init(&w->hud, gui, font, width, height);
    shortcut_ui_init(&w->key_bindings, gui, shortcuts);
    w->key_bindings.window = least_window(gui, "ui.win.key_bindings", "Key Bindings", (W - 600) / 2, 100, 600, 700, 0);
    spellbook_ui_init(&w->spellbook, gui, font, width, height);
    spellbook_ui_set_hotbar(&w->spellbook, &w->hotbar);
    inventory_ui_set_hotbar(&w->inventory, &w->hotbar);
    skillbook_ui_init(&w->skillbook, gui, font, width, height);
    skillbook_ui_set_hotbar(&w->skillbook, &w->hotbar);
    crafting_ui_init(&w->crafting, gui, font, width, height);
    crafting_ui_set_inventory(&w->crafting, &w->inventory.bag);
    party_ui_init(&w->party, gui, font, width, height);
    trade_ui_init(&w->trade, gui, font, width, height);
    trade_ui_set_inventory(&w->trade, &w->inventory.bag);
    inventory_ui_set_click_filter(&w->inventory, trade_ui_inventory_click_filter, &w->trade);
    minimap_init(&w->minimap);
    minimap_show(&w->minimap, gui, width, height);
    compass_init(&w->compass, font, width, height);
    compass_show(&w->compass, gui, width, height);
    world_map_init(&w->world_map, font, &w->minimap);
    friends_ui_init(&w->friends, gui, font, width, height);
    context_menu_init(&w->context_menu, gui, font, width, height);
    debug_overlay_init(&w->debug_overlay, font, width, height);
    debug_overlay_show(&w->debug_overlay, gui, width);
    quest_ui_init(&w->quests, gui, font, width, height);
    chat_ui_init(&w->chat, gui, font, width, height);
    skillbook_ui_set_chat(&w->skillbook, &w->chat);
    help_ui_init(&w->help, gui);
    w->help.help_window = least_window(gui, "ui.win.help", "Help", (W - 700) / 2, 80, 700, 760, 0);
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
    hotbar_ui_close(&w->hotbar);
    shop_ui_free(&w->shop);
    trade_ui_free(&w->trade);
    chat_ui_free(&w->chat);
    chest_loot_ui_free(&w->chest_loot);
    spell_shop_ui_free(&w->spell_shop);
    skill_shop_ui_free(&w->skill_shop);
    spellbook_ui_free(&w->spellbook);
    skillbook_ui_free(&w->skillbook);
    crafting_ui_free(&w->crafting);
    quest_ui_free(&w->quests);
    party_ui_free(&w->party);
    friends_ui_free(&w->friends);
    context_menu_free(&w->context_menu);
    world_map_free(&w->world_map);
    minimap_free(&w->minimap);
    map_view_cache_free();
    landmark_catalogue_free();
    exit_confirm_free(&w->game_menu);
    stat_ui_free(&w->stats);
    combat_hud_close(&w->hud);
}
