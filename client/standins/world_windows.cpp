/* Least form of the in-game windows: each is an empty window with its title, at a coded place
   (the character and inventory window and the stat window are the real ones),
   and the Game Menu offers Exit Game (also Enter), the four settings windows and Cancel (also Escape). */
#include "world_windows.h"

#include "k_gui_ops.h"
#include "localization.h"
#include "mod_ui.h"

namespace {

// The id is returned even when the window is closed at once, so the owner can open it later. A
// negative id means that the window could not be added, and it is passed on to the caller.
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
constexpr int kMenuButtons = 6;
// Kept in static storage because the GUI hands these addresses to on_menu_button long after
// exit_confirm_show has returned. There is a single set, so filling it for another menu record
// also redirects the buttons of the earlier one.
MenuButton g_menu_buttons[kMenuButtons];

// Only records the choice in the menu's result; the window stays open until
// exit_confirm_take_result collects it.
void on_menu_button(int widget, void *user) {
    (void)widget;
    const MenuButton *b = static_cast<const MenuButton *>(user);
    *b->out = b->result;
}

}  // namespace

// The record is cleared first, so anything stored in it before the call is lost. Most windows
// start closed, while the minimap, compass and chat start open and have their visible flags set to
// match. The record must stay at one address afterwards, since the menu buttons are given a
// pointer into it.
void world_windows_create(WorldWindows *w, K_GUI_CTX *gui, ALLEGRO_FONT *font, int width, int height,
                          ShortcutTable *shortcuts) {
    // Floating point keeps the half pixel when centring: a width of 1281 puts the 320 wide chest
    // window at 480.5.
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
    w->spellbook.window = least_window(gui, "ui.win.spellbook", "Spellbook", 120, 100, 420, 520, 0);
    // Placed after hotbar_ui_init and inventory_ui_init, so both records are set up before they
    // are linked.
    inventory_ui_set_hotbar(&w->inventory, &w->hotbar);
    w->skillbook.window = least_window(gui, "ui.win.skillbook", "Skillbook", 160, 100, 420, 520, 0);
    w->crafting.window = least_window(gui, "ui.win.crafting", "Crafting", 200, 100, 520, 480, 0);
    party_ui_init(&w->party);
    least_window(gui, "ui.win.party", "Party", 20, 260, 240, 300, 0);
    w->trade.window = least_window(gui, "ui.win.trade", "Trade", (W - 560) / 2, 160, 560, 420, 0);
    minimap_init(&w->minimap);
    // Must follow minimap_init, which resets the context to null and the window id to -1. It also
    // sets visible to 1, which is why the window below is created open.
    w->minimap.ctx = gui;
    w->minimap.window = least_window(gui, "ui.win.minimap", "Minimap", W - 220, 20, 200, 200, 1);
    w->compass.window = least_window(gui, "ui.win.compass", "Compass", (W - 300) / 2, 8, 300, 40, 1);
    w->compass.visible = 1;
    world_map_init(&w->world_map);
    w->friends.window = least_window(gui, "ui.win.friends", "Friends", W - 300, 260, 260, 400, 0);
    context_menu_init(&w->context_menu, gui);
    debug_overlay_init(&w->debug_overlay, font, width, height);
    w->quests.log_window = least_window(gui, "ui.win.quest_log", "Quest Log", 240, 100, 520, 560, 0);
    // The value -1 marks that no tracker window exists, since 0 and above count as valid ids.
    w->quests.tracker_window = -1;
    w->chat.window = least_window(gui, "ui.win.chat", "Chat", 10, H - 260, 460, 200, 1);
    w->chat.visible = 1;
    help_ui_init(&w->help, gui);
    mod_ui_init(&g_mod_ui, gui);
    // Set after mod_ui_init, so that the init cannot overwrite it. Without a shortcut table the
    // player counts as no moderator.
    g_mod_ui.moderator = shortcuts ? shortcuts->is_moderator : 0;
    w->tutorial.shown_step = -1;
    w->tutorial.window = -1;
    // The Game Menu has no window yet; the id -1 makes exit_confirm_show build it on first use.
    w->game_menu = GameMenuState{gui, -1, 0};
    sound_ui_init(&w->sound, gui);
    interface_ui_init(&w->interface_settings, gui);
    display_ui_init(&w->display_settings, gui);
    stat_ui_init(&w->stats, gui, width, height);
}

// The GUI context must still exist here, because the Game Menu window is removed through it.
void world_windows_free(WorldWindows *w) {
    if (w) {
        sound_ui_free(&w->sound);
        interface_ui_free(&w->interface_settings);
        display_ui_free(&w->display_settings);
        help_ui_free(&w->help);
        mod_ui_close_all(&g_mod_ui);
        inventory_ui_free(&w->inventory);
        stat_ui_free(&w->stats);
        shortcut_ui_free(&w->key_bindings);
    }
    if (w && w->game_menu.gui && w->game_menu.window >= 0) k_gui_remove_window(w->game_menu.gui, w->game_menu.window);
    // Forgetting the id keeps a second call from removing the window twice and makes
    // exit_confirm_is_open answer 0.
    if (w) w->game_menu.window = -1;
}

// The first call builds the window and its buttons; later calls only reopen it. Position and label
// texts therefore stay as they were at the first call, even if the display size or language has
// changed since.
void exit_confirm_show(GameMenuState *menu, int width, int height) {
    if (!menu || !menu->gui) return;
    if (menu->window >= 0) {
        k_gui_open_window(menu->gui, menu->window);
        return;
    }
    const float mw = 220, mh = 308;
    // Centred on the display: at 1280 by 720 the top left corner is at (530, 206).
    menu->window = k_gui_add_window(menu->gui, loc_get_or("ui.win.game_menu", "Game Menu"), (width - mw) / 2,
                                    (height - mh) / 2, mw, mh);
    if (menu->window < 0) return;
    k_gui_window_set_zorder(menu->gui, menu->window, K_GUI_ZORDER_POPUP, 0);
    struct Row {
        int result;
        const char *key, *english;
        int keycode;
    };
    // The order here is the order on screen. The number of rows must equal kMenuButtons, as a
    // missing row would be zero-filled and have null labels.
    const Row rows[kMenuButtons] = {
        {GAME_MENU_EXIT, "ui.exit_confirm_ui.exit_game", "Exit Game", ALLEGRO_KEY_ENTER},
        {GAME_MENU_KEY_BINDINGS, "ui.exit_confirm_ui.shortcuts", "Shortcuts", 0},
        {GAME_MENU_SOUND, "ui.exit_confirm_ui.sound", "Sound", 0},
        {GAME_MENU_INTERFACE, "ui.exit_confirm_ui.interface", "Interface", 0},
        {GAME_MENU_DISPLAY, "ui.exit_confirm_ui.display", "Display", 0},
        {GAME_MENU_CANCEL, "ui.exit_confirm_ui.cancel", "Cancel", ALLEGRO_KEY_ESCAPE},
    };
    // Buttons are 32 high and 40 apart: the first starts at 38 and the sixth at 238, ending at 270
    // within the 308 high window.
    for (int i = 0; i < kMenuButtons; ++i) {
        g_menu_buttons[i] = MenuButton{rows[i].result, &menu->result};
        const int id = k_gui_add_button(menu->gui, menu->window, loc_get_or(rows[i].key, rows[i].english), 20,
                                        38.0f + 40.0f * static_cast<float>(i), 180, 32, 1, on_menu_button,
                                        &g_menu_buttons[i]);
        // A keycode of 0 in the table means that the button has no key.
        if (id >= 0 && rows[i].keycode) k_gui_button_set_keycode(menu->gui, id, rows[i].keycode, 0);
    }
}

void exit_confirm_hide(GameMenuState *menu) {
    if (menu && menu->gui && menu->window >= 0) k_gui_close_window(menu->gui, menu->window);
}

// A closed menu keeps its window id, so the id alone is not enough and the GUI has to be asked.
int exit_confirm_is_open(const GameMenuState *menu) {
    return menu && menu->gui && menu->window >= 0 && k_gui_window_is_open(menu->gui, menu->window);
}

// Meant to be polled: a choice is cleared as it is read, so each one is reported once and the next
// call gives GAME_MENU_NONE. Taking a choice also closes the menu, whichever button it was. If two
// buttons were pressed between polls, the later one wins.
int exit_confirm_take_result(GameMenuState *menu) {
    if (!menu || !menu->result) return GAME_MENU_NONE;
    const int r = menu->result;
    menu->result = GAME_MENU_NONE;
    exit_confirm_hide(menu);
    return r;
}
