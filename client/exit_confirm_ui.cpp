/* The game menu: see exit_confirm_ui.h. */
#include "exit_confirm_ui.h"

#include "k_gui_ops.h"
#include "k_log.h"
#include "localization.h"

namespace {

// One row of the button table. The texts are fallbacks passed along with their localization keys.
struct MenuButton {
    const char *key, *label;
    int result;
    int keycode; /* 0 none */
    const char *tip_key, *tip;
};
// The order here is the order on screen from top to bottom; it need not follow the numbers of the
// results.
const MenuButton kButtons[] = {
    {"ui.exit_confirm_ui.exit_game", "Exit Game", GAME_MENU_EXIT, ALLEGRO_KEY_ENTER, "ui.exit_confirm_ui.tip_exit",
     "Disconnect and close the game. Your character is saved on the server."},
    {"ui.exit_confirm_ui.shortcuts", "Shortcuts", GAME_MENU_SHORTCUTS, 0, "ui.exit_confirm_ui.tip_shortcuts",
     "Rebind the keyboard shortcuts."},
    {"ui.exit_confirm_ui.sound", "Sound", GAME_MENU_SOUND, 0, "ui.exit_confirm_ui.tip_sound",
     "Music and sound-effect volumes."},
    {"ui.exit_confirm_ui.interface", "Interface", GAME_MENU_INTERFACE, 0, "ui.exit_confirm_ui.tip_interface",
     "Language, theme, tooltip delay, and resetting the window layout."},
    {"ui.exit_confirm_ui.display", "Display", GAME_MENU_DISPLAY, 0, "ui.exit_confirm_ui.tip_display",
     "Resolution, full screen and the render-quality options."},
    {"ui.exit_confirm_ui.cancel", "Cancel", GAME_MENU_CANCEL, ALLEGRO_KEY_ESCAPE, "ui.exit_confirm_ui.tip_cancel",
     "Close this menu and go back to the game. [Escape]"},
};
// The sixth button starts at 38 + 5 * 40 = 238 and ends at 270, inside the window's height of 308.
// Another button needs a taller window.
constexpr float kButtonX = 20, kButtonW = 180, kButtonH = 32, kFirstY = 38, kPitch = 40;

static_assert(sizeof kButtons / sizeof kButtons[0] == GAME_MENU_BUTTONS, "one button record per button");

// Only stores the choice. The window stays up until exit_confirm_take_result collects it.
void on_button(int, void *user) {
    const GameMenuButton *slot = static_cast<const GameMenuButton *>(user);
    if (slot && slot->state) slot->state->result = slot->result;
}

// Also discards a choice not yet taken, so a caller that wants it must read it first.
void remove_window(ExitConfirmState *s) {
    if (s->ctx && s->window >= 0) k_gui_remove_window(s->ctx, s->window);
    s->window = -1;
    s->open = 0;
    s->result = GAME_MENU_NONE;
}

}  // namespace

void exit_confirm_init(ExitConfirmState *state, K_GUI_CTX *ctx) {
    // Overwrites the whole record without removing a window, so it is for a record that has none.
    if (state) *state = ExitConfirmState{ctx, -1, 0, GAME_MENU_NONE, {}};
}

void exit_confirm_show(ExitConfirmState *state, int disp_w, int disp_h) {
    if (!state || !state->ctx || state->open) return;
    K_GUI_CTX *ctx = state->ctx;
    remove_window(state);
    state->window = k_gui_add_window(ctx, loc_get_or("ui.win.game_menu", "Game Menu"),
                                     static_cast<float>((disp_w - GAME_MENU_W) / 2),
                                     static_cast<float>((disp_h - GAME_MENU_H) / 2), GAME_MENU_W, GAME_MENU_H);
    // open is still 0 here, so a later call can try again.
    if (state->window < 0) return;
    k_gui_window_set_flags(ctx, state->window, K_GUI_WFLAG_FIXED);
    k_gui_window_set_zorder(ctx, state->window, K_GUI_ZORDER_POPUP, 0);
    k_gui_add_label(ctx, state->window, loc_get_or("ui.exit_confirm_ui.exit_game_q", "Exit game?"), 20, 8, 180, 22,
                    K_GUI_ALIGN_CENTER);
    for (size_t i = 0; i < sizeof kButtons / sizeof kButtons[0]; ++i) {
        const MenuButton &b = kButtons[i];
        // The button is given the address of this slot, so the state must not move in memory while
        // the window exists.
        state->buttons[i] = GameMenuButton{state, b.result};
        const int id = k_gui_add_button(ctx, state->window, loc_get_or(b.key, b.label), kButtonX,
                                        kFirstY + kPitch * static_cast<float>(i), kButtonW, kButtonH,
                                        K_GUI_SHAPE_ROUNDED, on_button, &state->buttons[i]);
        // A button that could not be made is skipped and the others are still added.
        if (id < 0) continue;
        k_gui_widget_set_tooltip(ctx, id, loc_get_or(b.tip_key, b.tip));
        if (b.keycode) k_gui_button_set_keycode(ctx, id, b.keycode, 0);
    }
    k_gui_open_window(ctx, state->window);
    k_gui_set_focus(ctx, -1);
    // Set only once the window is complete; from here on further show calls do nothing.
    state->open = 1;
    state->result = GAME_MENU_NONE;
    k_log(LOG_INFO, "Escape menu shown");
}

void exit_confirm_hide(ExitConfirmState *state) {
    if (state) remove_window(state);
}

int exit_confirm_is_open(const ExitConfirmState *state) { return state ? state->open : 0; }

int exit_confirm_take_result(ExitConfirmState *state) {
    // Cancel is a nonzero result like the others, so it too closes the menu and is returned to the
    // caller.
    if (!state || !state->open || !state->result) return GAME_MENU_NONE;
    // Copied first because remove_window resets the result.
    const int result = state->result;
    remove_window(state);
    return result;
}

void exit_confirm_free(ExitConfirmState *state) {
    if (state) remove_window(state);
}
