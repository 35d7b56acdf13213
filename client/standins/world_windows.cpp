/* Least form of the in-game windows: each is an empty window with its title, at a coded place
   (the character and inventory window and the stat window are the real ones),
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

void world_windows_create(WorldWindows *w, K_GUI_CTX *gui, ALLEGRO_FONT *font, int width, int height,
                          ShortcutTable *shortcuts) {
    const float W = static_cast<float>(width), H = static_cast<float>(height);
    *w = WorldWindows{};
    hotbar_ui_init(&w->hotbar, gui, font, width, height);
    inventory_ui_init(&w->inventory, gui, font, width, height);
    w->chest_loot.window = least_window(gui, "ui.win.chest_loot", "Chest", (W - 320) / 2, 200, 320, 300, 0);
    w->shop.window = least_window(gui, "ui.win.shop", "Shop", 80, 120, 480, 520, 0);
    w->spell_shop.window = least_window(gui, "ui.win.spell_shop", "Spell Shop", 80, 120, 480, 520, 0);
    w->skill_shop.window = least_window(gui, "ui.win.skill_trainer", "Skill Trainer", 80, 120, 480, 520, 0);
    combat_hud_init(&w->hud, gui, font, width, height);
    shortcut_ui_init(&w->key_bindings, gui, shortcuts);
    w->key_bindings.window = least_window(gui, "ui.win.key_bindings", "Key Bindings", (W - 600) / 2, 100, 600, 700, 0);
    w->spellbook.window = least_window(gui, "ui.win.spellbook", "Spellbook", 120, 100, 420, 520, 0);
    inventory_ui_set_hotbar(&w->inventory, &w->hotbar);
    w->skillbook.window = least_window(gui, "ui.win.skillbook", "Skillbook", 160, 100, 420, 520, 0);
    w->crafting.window = least_window(gui, "ui.win.crafting", "Crafting", 200, 100, 520, 480, 0);
    party_ui_init(&w->party);
    least_window(gui, "ui.win.party", "Party", 20, 260, 240, 300, 0);
    w->trade.window = least_window(gui, "ui.win.trade", "Trade", (W - 560) / 2, 160, 560, 420, 0);
    minimap_init(&w->minimap);
    minimap_show(&w->minimap, gui, width, height);
    w->compass.window = least_window(gui, "ui.win.compass", "Compass", (W - 300) / 2, 8, 300, 40, 1);
    w->compass.visible = 1;
    world_map_init(&w->world_map);
    w->friends.window = least_window(gui, "ui.win.friends", "Friends", W - 300, 260, 260, 400, 0);
    context_menu_init(&w->context_menu, gui);
    debug_overlay_init(&w->debug_overlay, font, width, height);
    w->quests.log_window = least_window(gui, "ui.win.quest_log", "Quest Log", 240, 100, 520, 560, 0);
    w->quests.tracker_window = -1;
    w->chat.window = least_window(gui, "ui.win.chat", "Chat", 10, H - 260, 460, 200, 1);
    w->chat.visible = 1;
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
        hotbar_ui_close(&w->hotbar);
        stat_ui_free(&w->stats);
        combat_hud_close(&w->hud);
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
