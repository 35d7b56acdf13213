/* Least form of the in-game windows: each is an empty window with its title, at a coded place
   (the character and inventory window, the stat window, the chest loot, crafting, quest, spellbook,
   skillbook and trainer shop windows are the real ones),
   and the Game Menu offers Exit Game (also Enter) and Resume. */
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

void world_windows_create(WorldWindows *w, K_GUI_CTX *gui, ALLEGRO_FONT *font, int width, int height) {
    const float W = static_cast<float>(width), H = static_cast<float>(height);
    *w = WorldWindows{};
    w->hotbar.window = least_window(gui, "ui.win.hotbar", "Hot Bar", (W - 460) / 2, H - 60, 460, 52, 1);
    w->hotbar.selected = -1;
    inventory_ui_init(&w->inventory, gui, font, width, height);
    chest_loot_ui_init(&w->chest_loot, gui, font, width, height);
    w->shop.window = least_window(gui, "ui.win.shop", "Shop", 80, 120, 480, 520, 0);
    spell_shop_ui_init(&w->spell_shop, gui, font, width, height);
    skill_shop_ui_init(&w->skill_shop, gui, font, width, height);
    w->hud.player_window = w->hud.target_window = -1;
    w->key_bindings = least_window(gui, "ui.win.key_bindings", "Key Bindings", (W - 600) / 2, 100, 600, 700, 0);
    spellbook_ui_init(&w->spellbook, gui, font, width, height);
    spellbook_ui_set_hotbar(&w->spellbook, &w->hotbar);
    inventory_ui_set_hotbar(&w->inventory, &w->hotbar);
    skillbook_ui_init(&w->skillbook, gui, font, width, height);
    skillbook_ui_set_hotbar(&w->skillbook, &w->hotbar);
    crafting_ui_init(&w->crafting, gui, font, width, height);
    crafting_ui_set_inventory(&w->crafting, &w->inventory.bag);
    party_ui_init(&w->party);
    least_window(gui, "ui.win.party", "Party", 20, 260, 240, 300, 0);
    w->trade.window = least_window(gui, "ui.win.trade", "Trade", (W - 560) / 2, 160, 560, 420, 0);
    w->minimap = least_window(gui, "ui.win.minimap", "Minimap", W - 220, 20, 200, 200, 1);
    w->compass.window = least_window(gui, "ui.win.compass", "Compass", (W - 300) / 2, 8, 300, 40, 1);
    w->compass.visible = 1;
    w->world_map = least_window(gui, "ui.win.world_map", "World Map", 160, 90, W - 320, H - 180, 0);
    w->friends.window = least_window(gui, "ui.win.friends", "Friends", W - 300, 260, 260, 400, 0);
    w->context_menu = -1;
    w->debug_overlay = -1;
    quest_ui_init(&w->quests, gui, font, width, height);
    w->chat.window = least_window(gui, "ui.win.chat", "Chat", 10, H - 260, 460, 200, 1);
    skillbook_ui_set_chat(&w->skillbook, &w->chat);
    w->help = least_window(gui, "ui.win.help", "Help", (W - 700) / 2, 80, 700, 760, 0);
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
