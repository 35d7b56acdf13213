/*
 * Keeps one constant table of commands and their keys and answers questions about it: whether an
 * event triggers a row, whether a command's key is held, and what text to show for it. Rows with a
 * fixed key are compared here, while rows bound by the player are passed on to the shortcut
 * manager. A caller fetches the rows and tests them in table order. Of the flags, only the held
 * one is acted on here; the rest, and the group number, are for the caller.
 */
#include "key_commands.h"

#include <cstdio>
#include <iterator>

#include "key_names.h"

namespace {

// Allegro's key codes start at 1, so 0 cannot be mistaken for a real key.
constexpr int kBound = 0; /* the row's key is the player's binding */
constexpr int kPanelToggles = 1; /* the first of these that matches runs */

constexpr int ENDS = KEY_CMD_ENDS, HELP = KEY_CMD_OVER_HELP, PLAYER = KEY_CMD_PLAYER,
              CONNECTED = KEY_CMD_CONNECTED, HELD = KEY_CMD_HELD;
constexpr int ANY = KEY_SHIFT_ANY, UP = KEY_SHIFT_UP, DOWN = KEY_SHIFT_DOWN;

// The order of the press rows is the order of handling, so moving a row can change which command
// comes first. A command with several keys has one row for each. Space appears as a held jump and
// as a press to recentre, and the two do not clash because held rows never match a press. Tab and
// V each serve two commands, told apart by shift. The hotbar rows need SC_HOTBAR_1 and the eight
// values after it to be consecutive.
const KeyCommandRow kRows[] = {
    /* The movement input's held keys: W A S D or the arrows, and the space bar for a jump. */
    {SC_MOVE_UP, ALLEGRO_KEY_W, ANY, HELD, 0},
    {SC_MOVE_UP, ALLEGRO_KEY_UP, ANY, HELD, 0},
    {SC_MOVE_DOWN, ALLEGRO_KEY_S, ANY, HELD, 0},
    {SC_MOVE_DOWN, ALLEGRO_KEY_DOWN, ANY, HELD, 0},
    {SC_MOVE_LEFT, ALLEGRO_KEY_A, ANY, HELD, 0},
    {SC_MOVE_LEFT, ALLEGRO_KEY_LEFT, ANY, HELD, 0},
    {SC_MOVE_RIGHT, ALLEGRO_KEY_D, ANY, HELD, 0},
    {SC_MOVE_RIGHT, ALLEGRO_KEY_RIGHT, ANY, HELD, 0},
    {SC_JUMP, ALLEGRO_KEY_SPACE, ANY, HELD, 0},

    /* A press, in the order it is handled. */
    {SC_SHORTCUTS, kBound, ANY, ENDS | HELP, 0},
    {SC_SMOOTH_HEIGHT, ALLEGRO_KEY_B, ANY, 0, 0},
    {SC_TILE_PICKING, ALLEGRO_KEY_F1, ANY, 0, 0},
    {SC_ENTITY_SPRITE, ALLEGRO_KEY_F8, ANY, 0, 0},
    {SC_RELOAD_SPRITES, ALLEGRO_KEY_F9, ANY, 0, 0},
    {KEY_CMD_SCREENSHOT, ALLEGRO_KEY_F12, ANY, 0, 0},
    {SC_HELP, kBound, ANY, HELP, 0},
    {SC_MOD_PANEL, kBound, ANY, 0, kPanelToggles},
    {SC_WORLD_MAP, kBound, ANY, 0, kPanelToggles},
    {SC_MINIMAP, kBound, ANY, 0, kPanelToggles},
    {SC_DEBUG_OVERLAY, kBound, ANY, 0, kPanelToggles},
    {SC_QUEST_COMPASS, kBound, ANY, 0, kPanelToggles},
    {SC_HOTBAR, kBound, ANY, 0, kPanelToggles},
    {SC_STATUS_EFFECTS, kBound, ANY, 0, kPanelToggles},
    {SC_DAY_NIGHT_WHEEL, kBound, ANY, 0, kPanelToggles},
    {SC_PLAYER_HUD, kBound, ANY, 0, kPanelToggles},
    {SC_CHAT_PANEL, kBound, ANY, 0, kPanelToggles},
    {SC_ZOOM_IN, ALLEGRO_KEY_EQUALS, ANY, 0, 0},
    {SC_ZOOM_IN, ALLEGRO_KEY_PGUP, ANY, 0, 0},
    {SC_ZOOM_IN, ALLEGRO_KEY_PAD_PLUS, ANY, 0, 0},
    {SC_ZOOM_OUT, ALLEGRO_KEY_MINUS, ANY, 0, 0},
    {SC_ZOOM_OUT, ALLEGRO_KEY_PGDN, ANY, 0, 0},
    {SC_ZOOM_OUT, ALLEGRO_KEY_PAD_MINUS, ANY, 0, 0},
    {SC_RECENTER_CAMERA, ALLEGRO_KEY_SPACE, ANY, 0, 0},
    {SC_RECENTER_CAMERA, ALLEGRO_KEY_HOME, ANY, 0, 0},
    {SC_SPELLBOOK, kBound, ANY, 0, 0},
    {SC_SKILLBOOK, kBound, ANY, 0, 0},
    {SC_CRAFTING, kBound, ANY, 0, 0},
    {SC_INVENTORY, kBound, ANY, 0, 0},
    {SC_STAT_DISTRIBUTION, kBound, ANY, 0, 0},
    {SC_QUEST_LOG, kBound, ANY, 0, 0},
    {SC_FRIENDS, kBound, ANY, 0, 0},
    {KEY_CMD_TRADE, ALLEGRO_KEY_T, ANY, 0, 0},
    {SC_INVITE_TO_PARTY, kBound, ANY, 0, 0},
    {SC_LEAVE_PARTY, kBound, ANY, 0, 0},
    {SC_CYCLE_TARGET, ALLEGRO_KEY_TAB, UP, 0, 0},
    {SC_CYCLE_TARGET_BACK, ALLEGRO_KEY_TAB, DOWN, 0, 0},
    /* Escape cancels the cast, the armed slot, auto-attack and the target, then closes windows. */
    {SC_CANCEL_TARGET, ALLEGRO_KEY_ESCAPE, ANY, ENDS, 0},
    {SC_MELEE_ATTACK, ALLEGRO_KEY_F, ANY, PLAYER, 0},
    {SC_TOGGLE_WEAPON, ALLEGRO_KEY_R, ANY, PLAYER, 0},
    {SC_HOTBAR_1 + 0, ALLEGRO_KEY_1, ANY, PLAYER, 0},
    {SC_HOTBAR_1 + 1, ALLEGRO_KEY_2, ANY, PLAYER, 0},
    {SC_HOTBAR_1 + 2, ALLEGRO_KEY_3, ANY, PLAYER, 0},
    {SC_HOTBAR_1 + 3, ALLEGRO_KEY_4, ANY, PLAYER, 0},
    {SC_HOTBAR_1 + 4, ALLEGRO_KEY_5, ANY, PLAYER, 0},
    {SC_HOTBAR_1 + 5, ALLEGRO_KEY_6, ANY, PLAYER, 0},
    {SC_HOTBAR_1 + 6, ALLEGRO_KEY_7, ANY, PLAYER, 0},
    {SC_HOTBAR_1 + 7, ALLEGRO_KEY_8, ANY, PLAYER, 0},
    {SC_HOTBAR_1 + 8, ALLEGRO_KEY_9, ANY, PLAYER, 0},
    {SC_USE_HP_POTION, ALLEGRO_KEY_V, UP, PLAYER, 0},
    {SC_USE_MANA_POTION, ALLEGRO_KEY_V, DOWN, PLAYER, 0},
    {SC_INTERACT, ALLEGRO_KEY_E, ANY, CONNECTED, 0},
};

}  // namespace

// The table is static, so the pointer stays valid and must not be freed.
const KeyCommandRow *key_command_rows(int *count) {
    if (count) *count = static_cast<int>(std::size(kRows));
    return kRows;
}

int key_command_matches(const KeyCommandRow *row, const ShortcutTable *shortcuts, const ALLEGRO_EVENT *event,
                        int shift) {
    // Held rows are refused here and are polled through key_command_held instead.
    if (!row || !event || event->type != ALLEGRO_EVENT_KEY_DOWN || (row->flags & KEY_CMD_HELD)) return 0;
    // For a bound row the shortcut manager decides alone; the row's shift rule and the shift
    // argument are not used.
    if (row->key == kBound) return shortcut_manager_match(shortcuts, row->command, event);
    if (event->keyboard.keycode != row->key) return 0;
    // An UP row needs shift to be 0 and a DOWN row needs it non-zero: with shift 1, Tab matches
    // the row for cycling back and not the forward one.
    return row->shift == KEY_SHIFT_ANY || (row->shift == KEY_SHIFT_DOWN) == (shift != 0) ? 1 : 0;
}

// Looks at fixed keys alone and ignores shift, so Tab counts as a key of both target-cycling
// commands.
int key_command_has_key(int command, int keycode) {
    for (const KeyCommandRow &r : kRows)
        if (r.command == command && r.key != kBound && r.key == keycode) return 1;
    return 0;
}

int key_command_held(int command, const ALLEGRO_KEYBOARD_STATE *keyboard) {
    if (!keyboard) return 0;
    // One pressed key is enough, so W or the up arrow moves up. Bound rows are skipped because
    // their 0 is not a key to ask Allegro about.
    for (const KeyCommandRow &r : kRows)
        if (r.command == command && r.key != kBound && al_key_down(keyboard, r.key)) return 1;
    return 0;
}

// An action counts as fixed unless some row leaves its key to the player, so one without any row
// also gives 1.
int key_command_fixed(int action) {
    if (action < 0 || action >= SHORTCUT_ACTION_COUNT) return 0;
    for (const KeyCommandRow &r : kRows)
        if (r.command == action && r.key == kBound) return 0;
    return 1;
}

void key_command_key_text(const ShortcutTable *shortcuts, int command, char *out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    size_t used = 0;
    for (const KeyCommandRow &r : kRows) {
        if (r.command != command) continue;
        if (r.key == kBound) {
            // A bound row writes the whole buffer from its start and ends the search, replacing
            // names gathered so far.
            shortcut_manager_key_text(shortcuts, command, out, size);
            return;
        }
        char key[KEY_NAME_SIZE];
        // A row that needs shift down is shown as a combination with Shift; for the other rows
        // just the key is named.
        key_combo_text(r.key, r.shift == KEY_SHIFT_DOWN ? ALLEGRO_KEYMOD_SHIFT : 0, key, sizeof key);
        const int n = snprintf(out + used, size - used, "%s%s", used ? " / " : "", key);
        // snprintf returns the length it wanted to write: with 5 bytes left and 8 needed it
        // returns 8. Adding that to used would push it past size and make size - used wrap round,
        // so the loop stops. The text stays terminated.
        if (n < 0 || static_cast<size_t>(n) >= size - used) return; /* cut at the buffer's end */
        used += static_cast<size_t>(n);
    }
}
