/* The in-game windows and HUD panels, built in the order of world entry and freed in the order of
   the shutdown. */
#include "world_windows.h"

#include "landmark_catalogue.h"
#include "map_view_cache.h"
#include "mod_ui.h"

void world_windows_create(WorldWindows *w, K_GUI_CTX *gui, ALLEGRO_FONT *font, int width, int height,
                          ShortcutTable *shortcuts) {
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
    mod_ui_init(&g_mod_ui, gui);
    g_mod_ui.moderator = shortcuts ? shortcuts->is_moderator : 0;
    w->tutorial.shown_step = -1;
    w->tutorial.window = -1;
    exit_confirm_init(&w->game_menu, gui);
    sound_ui_init(&w->sound, gui);
    interface_ui_init(&w->interface_settings, gui);
    display_ui_init(&w->display_settings, gui);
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
    shortcut_ui_free(&w->key_bindings);
    help_ui_free(&w->help);
    mod_ui_close_all(&g_mod_ui);
    sound_ui_free(&w->sound);
    interface_ui_free(&w->interface_settings);
    display_ui_free(&w->display_settings);
    combat_hud_close(&w->hud);
}
