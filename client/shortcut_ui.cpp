/* The key-binding window: see shortcut_ui.h. */
#include "shortcut_ui.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gui_persist.h"
#include "k_gui_events.h"
#include "k_gui_ops.h"
#include "k_gui_values.h"
#include "k_log.h"
#include "key_commands.h"
#include "localization.h"
#include "window_build.h"

namespace {

/* The tabs and Restore Defaults are wider than the table's 90 and 120 pixels, which hold
   "Movement" and "Restore Defaults" in no readable face; the seven tabs still end inside the list. */
constexpr float kTabX = 12, kTabPitch = 104, kTabW = 100, kTabH = 28;
constexpr float kRestoreX = 200, kRestoreW = 160;
// Row j sits at 66 + 24 * j, so the fourth row (j = 3) is at 138; the 22 pixel Rebind buttons
// leave a gap of 2 between rows.
constexpr float kRowTop = 66, kRowPitch = 24;
constexpr float kFixedNoteY = 470; /* between the conflict line and the buttons */
// Measured from the window's corner; the right edge takes in the scrollbar, 736 + 12 = 748.
constexpr float kListLeft = 12, kListRight = 748, kListTop = 94, kListBottom = 430; /* the wheel's area */

// -1 stands for no widget, and a row action of -1 makes on_rebind pass the row over. Group, scroll
// offset, capture and conflict are left alone, which is how they survive a rebuild.
void clear_ids(ShortcutUiState *ui) {
    ui->window = ui->scrollbar = ui->conflict_label = ui->restore_button = ui->close_button = -1;
    for (int j = 0; j < SHORTCUT_UI_ROWS; ++j) {
        ui->row_action_label[j] = ui->row_key_label[j] = ui->row_rebind[j] = -1;
        ui->row_action[j] = -1;
    }
    for (int &tab : ui->tab_buttons) tab = -1;
}

int max_scroll(const ShortcutUiState *ui) { return std::max(0, ui->group_action_count - SHORTCUT_UI_ROWS); }

// Build hands the state itself to each callback as user data, so the state must stay at its
// address as long as the window exists.
ShortcutUiState *state_of(void *user) { return static_cast<ShortcutUiState *>(user); }

// Only notes the choice. The rebuild waits for shortcut_ui_process_event, so the window is not
// replaced from inside a callback of one of its own buttons. A hidden Moderator tab has id -1 and
// matches no click.
void on_tab(int widget, void *user) {
    ShortcutUiState *ui = state_of(user);
    for (int i = 0; i < SHORTCUT_GROUP_COUNT; ++i)
        if (ui->tab_buttons[i] == widget) {
            ui->group = i;
            ui->scroll = 0;
            ui->dirty = 1;
        }
}

void on_rebind(int widget, void *user) {
    ShortcutUiState *ui = state_of(user);
    for (int j = 0; j < SHORTCUT_UI_ROWS; ++j) {
        if (ui->row_rebind[j] != widget || ui->row_action[j] < 0) continue;
        // The capture remembers the action, not the row, so it still binds the right one after the
        // list has scrolled.
        ui->capture_action = ui->row_action[j];
        ui->capturing = 1;
        // The flag is what the next rebuild reads; the label is hidden separately below because no
        // rebuild happens here.
        ui->conflict_shown = 0;
        k_gui_label_set_text(ui->ctx, ui->row_key_label[j], "Press key...");
        k_gui_widget_set_visible(ui->ctx, ui->conflict_label, 0);
        k_log(LOG_INFO, "shortcut_ui: waiting for a key for %s", shortcut_manager_action_name(ui->capture_action));
    }
}

void on_scroll(int, double position, void *user) {
    ShortcutUiState *ui = state_of(user);
    // The bar reports fractions while the list moves by whole rows: 2.6 becomes row 3. A move
    // within the same row does not mark the window for a rebuild.
    const int whole = std::clamp(static_cast<int>(std::lround(position)), 0, max_scroll(ui));
    if (whole != ui->scroll) {
        ui->scroll = whole;
        ui->dirty = 1;
    }
}

// Restore and close only leave a request, which shortcut_ui_process_event carries out on a later
// call.
void on_restore(int, void *user) { state_of(user)->restore_req = 1; }
void on_close(int, void *user) { state_of(user)->close_req = 1; }

void tip(ShortcutUiState *ui, int id, const char *key, const char *english) {
    // A widget that could not be created has a negative id and gets no tooltip; the English text
    // stands in when the key has no translation.
    if (id >= 0) k_gui_widget_set_tooltip(ui->ctx, id, loc_get_or(key, english));
}

/* Closes the window without saving; the window stays (closed) so that the next build takes its place. */
void close_window(ShortcutUiState *ui) {
    ui->capturing = 0;
    ui->conflict_shown = 0;
    ui->visible = 0;
    if (ui->ctx && ui->window >= 0) k_gui_close_window(ui->ctx, ui->window);
}

void save_and_close(ShortcutUiState *ui) {
    // The result is not used: after a failed save, which is logged, the window still closes and
    // the new keys hold for this run.
    shortcut_manager_save(ui->table, SHORTCUT_FILE_PATH);
    close_window(ui);
}

void rebuild_if_dirty(ShortcutUiState *ui) {
    if (!ui->dirty) return;
    // Cleared even when the window is closed, as opening builds it anew from the current state.
    ui->dirty = 0;
    if (ui->visible) shortcut_ui_build(ui);
}

// Shared by toggling and resizing. The close function given here does not save; saving happens
// only through save_and_close, from the Close button or Escape.
const WindowBuildLife<ShortcutUiState> kLife = {&ShortcutUiState::visible, shortcut_ui_build, close_window};

bool over_list(const ShortcutUiState *ui, float x, float y) {
    // Event positions are on the display, so the window's corner is added: a window at x = 100 has
    // its list from 112 to 848. Without a window the answer is no.
    const K_GUI_WINDOW *w = k_gui_get_window(ui->ctx, ui->window);
    return w && x >= w->x + kListLeft && x <= w->x + kListRight && y >= w->y + kListTop && y <= w->y + kListBottom;
}

/* A key press while capturing: 1 when the capture ended (bound, or cancelled with Escape). */
bool capture_key(ShortcutUiState *ui, const ALLEGRO_EVENT *ev) {
    const int key = ev->keyboard.keycode;
    /* The key-down of a modifier itself comes first (left Shift before the Q of Shift+Q): binding
       it would bind the action to the modifier alone, so the capture waits for the real key. */
    if (shortcut_ui_is_modifier_key(key)) return false;
    // Escape ends the capture and leaves the binding as it was, so it cannot be assigned from this
    // window.
    if (key == ALLEGRO_KEY_ESCAPE) return true;
    int other = -1;
    char key_text[SHORTCUT_UI_KEY_TEXT];
    // A successful bind changes the table at once, and the key works from then on; the file
    // follows when the window is closed with a save.
    if (shortcut_manager_bind(ui->table, ui->capture_action, key, static_cast<int>(ev->keyboard.modifiers) & SHORTCUT_MOD_MASK,
                              &other)) {
        shortcut_manager_key_text(ui->table, ui->capture_action, key_text, sizeof key_text);
        k_log(LOG_INFO, "shortcut_ui: %s bound to %s", shortcut_manager_action_name(ui->capture_action), key_text);
        return true;
    }
    shortcut_manager_key_text(ui->table, other, key_text, sizeof key_text);
    // The message is kept in the state, not only in the label, so that a rebuild during the
    // capture can show it again.
    snprintf(ui->conflict_text, sizeof ui->conflict_text, "Key already used by: %s (%s)",
             shortcut_manager_action_name(other), key_text);
    k_gui_label_set_text(ui->ctx, ui->conflict_label, ui->conflict_text);
    k_gui_widget_set_visible(ui->ctx, ui->conflict_label, 1);
    ui->conflict_shown = 1;
    k_log(LOG_INFO, "shortcut_ui: %s", ui->conflict_text);
    // The capture goes on after a conflict, so the player can press another key straight away.
    return false;
}

}  // namespace

// Allegro numbers these keys in one run, from the Shift keys up to Caps Lock; the lock keys
// therefore cannot be bound from the window either.
int shortcut_ui_is_modifier_key(int keycode) { return keycode >= ALLEGRO_KEY_MODIFIERS && keycode <= ALLEGRO_KEY_CAPSLOCK; }

// Creates no window; the first opening does. The context and the table are borrowed and must
// outlive this state. Without a context the sizes are 0 and build does nothing.
void shortcut_ui_init(ShortcutUiState *ui, K_GUI_CTX *ctx, ShortcutTable *table) {
    if (!ui) return;
    memset(ui, 0, sizeof *ui);
    ui->ctx = ctx;
    ui->table = table;
    ui->font = ctx ? ctx->default_font : nullptr;
    ui->disp_w = ctx ? static_cast<int>(ctx->display_w) : 0;
    ui->disp_h = ctx ? static_cast<int>(ctx->display_h) : 0;
    // Has to follow the memset: a zeroed id could be taken for a real widget.
    clear_ids(ui);
    ui->capture_action = -1;
}

// Replaces the whole window from the state: tabs first, then the rows of the chosen group from the
// scroll offset on, then the lower controls. Every change of tab, offset or binding is shown this
// way, so whatever must outlast a rebuild belongs in the state and not in a widget.
void shortcut_ui_build(ShortcutUiState *ui) {
    if (!ui || !ui->ctx) return;
    K_GUI_CTX *g = ui->ctx;
    float x = static_cast<float>(ui->disp_w - SHORTCUT_UI_WIDTH) / 2.0f;
    float y = static_cast<float>(ui->disp_h - SHORTCUT_UI_HEIGHT) / 2.0f;
    // x and y go in centred and stay so unless this call changes them. It needs the old window's
    // id, so it comes before clear_ids, and the id is saved for the replacement below.
    client_gui_get_window_pos(g, ui->window, &x, &y);
    const int old = ui->window;
    clear_ids(ui);
    ui->window = k_gui_replace_window(g, old, loc_get_or("ui.win.shortcuts", "Shortcuts"), x, y, SHORTCUT_UI_WIDTH,
                                      SHORTCUT_UI_HEIGHT);
    if (ui->window < 0) {
        k_log(LOG_ERR, "shortcut_ui: cannot create the window");
        return;
    }
    const int w = ui->window;
    // Moderator is the last group, so leaving it out means counting 6 instead of 7.
    const int groups = ui->table && ui->table->is_moderator ? SHORTCUT_GROUP_COUNT : SHORTCUT_GROUP_COUNT - 1;
    // If moderator rights went away while tab 6 was chosen, the choice falls back to 5, Debug.
    ui->group = std::clamp(ui->group, 0, groups - 1);
    for (int i = 0; i < groups; ++i) {
        const int id = k_gui_add_button(g, w, shortcut_manager_group_name(i), kTabX + kTabPitch * static_cast<float>(i),
                                        4, kTabW, kTabH, K_GUI_SHAPE_ROUNDED, on_tab, ui);
        ui->tab_buttons[i] = id;
        tip(ui, id, "ui.shortcut_ui.tip_tab", "Show the shortcuts of this group. The highlighted tab is the one you are on.");
        if (i == ui->group) window_build_press(g, id);
    }
    ui->group_action_count = shortcut_manager_group_actions(ui->group, ui->group_actions, SHORTCUT_ACTION_COUNT);
    // Has to follow the count above, which max_scroll reads; otherwise the offset would be limited
    // by the previous group's length.
    ui->scroll = std::clamp(ui->scroll, 0, max_scroll(ui));

    k_gui_add_label(g, w, "Action", 12, 40, 200, 24, K_GUI_ALIGN_LEFT);
    k_gui_add_label(g, w, "Key", 212, 40, 160, 24, K_GUI_ALIGN_LEFT);
    bool fixed_shown = false;
    for (int j = 0; j < SHORTCUT_UI_ROWS && ui->scroll + j < ui->group_action_count; ++j) {
        // Row 0 shows the entry at the scroll offset: with offset 3 it is the fourth action of the
        // group.
        const int a = ui->group_actions[ui->scroll + j];
        const float ry = kRowTop + kRowPitch * static_cast<float>(j);
        char key_text[SHORTCUT_UI_KEY_TEXT];
        shortcut_manager_key_text(ui->table, a, key_text, sizeof key_text);
        ui->row_action[j] = a;
        /* An action the world keeps on its own key is marked, and the note below says what that means. */
        const bool fixed = key_command_fixed(a);
        char name[SHORTCUT_UI_KEY_TEXT];
        snprintf(name, sizeof name, "%s%s", shortcut_manager_action_name(a), fixed ? " *" : "");
        fixed_shown = fixed_shown || fixed;
        ui->row_action_label[j] = k_gui_add_label(g, w, name, 12, ry, 200, 24, K_GUI_ALIGN_LEFT);
        ui->row_key_label[j] = k_gui_add_label(g, w, key_text, 212, ry, 160, 24, K_GUI_ALIGN_LEFT);
        if (fixed)
            tip(ui, ui->row_key_label[j], "ui.shortcut_ui.tip_key_fixed",
                "The key bound to this action. In the world the action keeps its own key (the one Help lists): "
                "a new key here is saved but not used.");
        else
            tip(ui, ui->row_key_label[j], "ui.shortcut_ui.tip_key", "The key currently bound to this action.");
        ui->row_rebind[j] = k_gui_add_button(g, w, "Rebind", 372, ry, 80, 22, K_GUI_SHAPE_ROUNDED, on_rebind, ui);
        tip(ui, ui->row_rebind[j], "ui.shortcut_ui.tip_rebind",
            "Click, then press the key you want for this action. A key already in use is reported below.");
        // A rebuild in the middle of a capture, after scrolling for example, would otherwise show
        // the old key and hide that a key is awaited.
        if (ui->capturing && a == ui->capture_action) k_gui_label_set_text(g, ui->row_key_label[j], "Press key...");
    }
    if (ui->group_action_count > SHORTCUT_UI_ROWS) {
        ui->scrollbar = k_gui_add_scrollbar(g, w, 736, kRowTop, 12, 406, 1, K_GUI_SHAPE_ROUNDED, ui->group_action_count,
                                            SHORTCUT_UI_ROWS, on_scroll, ui);
        // The new bar must be told the offset: shortcut_ui_process_event copies the bar's position
        // back into the state and would undo the scrolling.
        k_gui_scrollbar_set_position(g, ui->scrollbar, ui->scroll);
        tip(ui, ui->scrollbar, "ui.shortcut_ui.tip_scroll", "Scroll through this group's actions.");
    }
    // Created even when there is nothing to report, because capture_key fills and shows it without
    // a rebuild.
    ui->conflict_label = k_gui_add_label(g, w, ui->conflict_shown ? ui->conflict_text : "", 12, 448, 736, 20,
                                         K_GUI_ALIGN_CENTER);
    k_gui_widget_set_visible(g, ui->conflict_label, ui->conflict_shown);
    if (fixed_shown)
        k_gui_add_label(g, w,
                        loc_get_or("ui.shortcut_ui.fixed_note",
                                   "* Keeps its own key in the world: a new key is saved, not used."),
                        12, kFixedNoteY, 736, 20, K_GUI_ALIGN_CENTER);
    ui->restore_button =
        k_gui_add_button(g, w, "Restore Defaults", kRestoreX, 496, kRestoreW, 28, K_GUI_SHAPE_ROUNDED, on_restore, ui);
    tip(ui, ui->restore_button, "ui.shortcut_ui.tip_restore", "Put every shortcut in every group back to its factory key.");
    ui->close_button = k_gui_add_button(g, w, "Close", 400, 496, 80, 28, K_GUI_SHAPE_ROUNDED, on_close, ui);
    tip(ui, ui->close_button, "ui.shortcut_ui.tip_close", "Close and save your key bindings.");
    // A build for a closed window leaves it closed, with its contents ready.
    if (!ui->visible) k_gui_close_window(g, w);
}

void shortcut_ui_toggle(ShortcutUiState *ui) {
    if (!ui) return;
    ui->capturing = 0;
    ui->conflict_shown = 0;
    // Requests left from the last time must not close the window or reset the keys as soon as it
    // opens.
    ui->close_req = ui->restore_req = 0;
    if (!ui->visible) ui->dirty = 0; /* opening builds it anew */
    if (window_build_toggle(ui, kLife)) k_log(LOG_INFO, "shortcut_ui: opened (%s)", shortcut_manager_group_name(ui->group));
}

int shortcut_ui_is_open(const ShortcutUiState *ui) { return ui ? ui->visible : 0; }

// Returns 1 when the event is used up here. The order matters: button requests come first, then a
// running capture, and only after that the wheel and Escape.
int shortcut_ui_process_event(ShortcutUiState *ui, const ALLEGRO_EVENT *ev) {
    if (!ui || !ev || !ui->visible) return 0;
    const bool key_event = ev->type == ALLEGRO_EVENT_KEY_DOWN || ev->type == ALLEGRO_EVENT_KEY_UP;
    if (ui->close_req) {
        ui->close_req = 0;
        save_and_close(ui);
        return key_event ? 1 : 0;
    }
    if (ui->restore_req) {
        ui->restore_req = 0;
        shortcut_manager_restore_defaults(ui->table);
        // Restoring only marks the rows for redrawing; the factory keys reach the file when the
        // window closes with a save.
        ui->dirty = 1;
    }
    // Comes before the Escape check below, so Escape cancels a capture without closing the window.
    // Each key press is used up here, even a lone modifier or a key in conflict.
    if (ui->capturing && ev->type == ALLEGRO_EVENT_KEY_DOWN) {
        if (capture_key(ui, ev)) {
            ui->capturing = 0;
            ui->conflict_shown = 0;
            ui->dirty = 1;
            rebuild_if_dirty(ui);
        }
        return 1;
    }
    if (ev->type == ALLEGRO_EVENT_MOUSE_AXES && ev->mouse.dz != 0 && ui->group_action_count > SHORTCUT_UI_ROWS &&
        k_gui_pointer_window(ui->ctx) == ui->window &&
        over_list(ui, static_cast<float>(ev->mouse.x), static_cast<float>(ev->mouse.y))) {
        // Wheel up is positive and moves towards the start: from offset 5, dz 1 gives 4. At either
        // end the offset stays put, but the event is still used up.
        const int next = std::clamp(ui->scroll - ev->mouse.dz, 0, max_scroll(ui));
        if (next != ui->scroll) {
            ui->scroll = next;
            k_gui_scrollbar_set_position(ui->ctx, ui->scrollbar, next);
            ui->dirty = 1;
            rebuild_if_dirty(ui);
        }
        return 1;
    }
    if (!ui->capturing && ev->type == ALLEGRO_EVENT_KEY_DOWN && ev->keyboard.keycode == ALLEGRO_KEY_ESCAPE) {
        save_and_close(ui);
        return 1;
    }
    if (ui->scrollbar >= 0) {
        // Reads the bar directly as well, so a move that did not come through on_scroll still
        // reaches the list.
        const int whole = static_cast<int>(std::lround(k_gui_scrollbar_get_position(ui->ctx, ui->scrollbar)));
        if (whole != ui->scroll) {
            ui->scroll = whole;
            ui->dirty = 1;
        }
    }
    // The common rebuild for a tab change, a scrollbar move and a restore.
    rebuild_if_dirty(ui);
    // While the window is open, keys are kept from the game; other events are passed on.
    return key_event ? 1 : 0;
}

void shortcut_ui_set_display_size(ShortcutUiState *ui, int w, int h) {
    if (ui) window_build_resize(ui, kLife, w, h);
}

// Removes the window without saving and releases neither the state nor the table. A second call
// finds the window id at -1 and removes nothing.
void shortcut_ui_free(ShortcutUiState *ui) {
    if (!ui) return;
    if (ui->ctx && ui->window >= 0) k_gui_remove_window(ui->ctx, ui->window);
    clear_ids(ui);
    ui->visible = 0;
    ui->capturing = 0;
}
