/* Least form of the in-game windows: each is an empty window with its title, at a coded place
   (the character and inventory window, the stat window, the chat, the trade windows, the shop,
   the chest loot, crafting, quest, spellbook, skillbook and trainer shop windows are the real
   ones), and the Game Menu offers Exit Game (also Enter) and Resume. */
#include "world_windows.h"

#include "k_gui_ops.h"
#include "localization.h"

namespace {

int least_window(K_GUI_CTX *gui, const char *key, const char *title, float x, float y, float w, float h, int open) {
    const int id = k_gui_add_window(gui, loc_get_or(key, title), x, y, w, h);
    if (id >= 0 && !open) k_gui_close_window(gui, id);
    return id;
}


/* The two buttons' results and the record's slot they write into. */
struct MenuButton {
    int result;
    int *out;
};
MenuButton g_exit_button, g_resume_button;

void on_menu_button(int widget, void *user) {
    (void)widget;
    const MenuButton *b = static_cast<const MenuButton *>(user);
    *b->out = b->result;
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
    party_ui_init(&w->party);
    least_window(gui, "ui.win.party", "Party", 20, 260, 240, 300, 0);
    trade_ui_init(&w->trade, gui, font, width, height);
    trade_ui_set_inventory(&w->trade, &w->inventory.bag);
    inventory_ui_set_click_filter(&w->inventory, trade_ui_inventory_click_filter, &w->trade);
    minimap_init(&w->minimap);
    w->minimap.ctx = gui;
    w->minimap.window = least_window(gui, "ui.win.minimap", "Minimap", W - 220, 20, 200, 200, 1);
    compass_init(&w->compass, font, width, height);
    compass_show(&w->compass, gui, width, height);
    world_map_init(&w->world_map);
    w->friends.window = least_window(gui, "ui.win.friends", "Friends", W - 300, 260, 260, 400, 0);
    context_menu_init(&w->context_menu, gui);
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
    w->game_menu = GameMenuState{gui, -1, 0};
    w->sound = least_window(gui, "ui.win.sound", "Sound", (W - 420) / 2, 200, 420, 320, 0);
    w->interface_settings = least_window(gui, "ui.win.interface", "Interface", (W - 420) / 2, 200, 420, 360, 0);
    w->display_settings = least_window(gui, "ui.win.display", "Display", (W - 420) / 2, 200, 420, 420, 0);
    stat_ui_init(&w->stats, gui, width, height);
}

void world_windows_free(WorldWindows *w) {
    if (w) {
        inventory_ui_free(&w->inventory);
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
        stat_ui_free(&w->stats);
    }
    if (w && w->game_menu.gui && w->game_menu.window >= 0) k_gui_remove_window(w->game_menu.gui, w->game_menu.window);
    if (w) w->game_menu.window = -1;
}

void exit_confirm_show(GameMenuState *menu, int width, int height) {
    if (!menu || !menu->gui) return;
    if (menu->window >= 0) {
        k_gui_open_window(menu->gui, menu->window);
        return;
    }
    const float mw = 300, mh = 150;
    menu->window = k_gui_add_window(menu->gui, loc_get_or("ui.win.game_menu", "Game Menu"), (width - mw) / 2,
                                    (height - mh) / 2, mw, mh);
    if (menu->window < 0) return;
    g_exit_button = MenuButton{GAME_MENU_EXIT, &menu->result};
    g_resume_button = MenuButton{GAME_MENU_CANCEL, &menu->result};
    const int exit_id = k_gui_add_button(menu->gui, menu->window, loc_get_or("ui.menu.exit_game", "Exit Game"), 20,
                                         50, 120, 36, 1, on_menu_button, &g_exit_button);
    k_gui_add_button(menu->gui, menu->window, loc_get_or("ui.menu.resume", "Resume"), 160, 50, 120, 36, 1,
                     on_menu_button, &g_resume_button);
    if (exit_id >= 0) k_gui_button_set_keycode(menu->gui, exit_id, ALLEGRO_KEY_ENTER, 0);
}

void exit_confirm_hide(GameMenuState *menu) {
    if (menu && menu->gui && menu->window >= 0) k_gui_close_window(menu->gui, menu->window);
}

int exit_confirm_is_open(const GameMenuState *menu) {
    return menu && menu->gui && menu->window >= 0 && k_gui_window_is_open(menu->gui, menu->window);
}

int exit_confirm_take_result(GameMenuState *menu) {
    if (!menu || !menu->result) return GAME_MENU_NONE;
    const int r = menu->result;
    menu->result = GAME_MENU_NONE;
    exit_confirm_hide(menu);
    return r;
}
