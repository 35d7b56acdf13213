/*
 * Turns key presses into game actions by comparing each key-down event with one row of the
 * player's binding table, and keeps that table in a small text file. Factory rows are copied into
 * both halves of the table at init; rebinding and loading change only the player's half, so the
 * other half can restore it. Init has to run before a load, because a load lays the file's lines
 * over what the table already holds. Saving and loading share one hold per path: a refused file
 * that cannot be set aside blocks later saves until the next load.
 */
#include "shortcut_manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "def_table.h"
#include "key_names.h"
#include "k_files.h"
#include "k_log.h"

namespace {

struct ActionRow {
    const char *name;
    int group;
    int key;
    int mods;
};

constexpr int S = ALLEGRO_KEYMOD_SHIFT, C = ALLEGRO_KEYMOD_CTRL;

// The row index is the action number, the same one ShortcutAction uses and each saved line begins
// with. Inserting or moving a row would attach players' saved keys to other actions, so a new row
// goes last, with the enum and the count. Key 0 means unbound, as for the four diagonals.
const ActionRow kActions[SHORTCUT_ACTION_COUNT] = {
    {"Move Up", SCG_MOVEMENT, ALLEGRO_KEY_W, 0},
    {"Move Down", SCG_MOVEMENT, ALLEGRO_KEY_S, 0},
    {"Move Left", SCG_MOVEMENT, ALLEGRO_KEY_A, 0},
    {"Move Right", SCG_MOVEMENT, ALLEGRO_KEY_D, 0},
    {"Move Up-Left", SCG_MOVEMENT, 0, 0},
    {"Move Up-Right", SCG_MOVEMENT, 0, 0},
    {"Move Down-Left", SCG_MOVEMENT, 0, 0},
    {"Move Down-Right", SCG_MOVEMENT, 0, 0},
    {"Jump", SCG_MOVEMENT, ALLEGRO_KEY_SPACE, 0},
    {"Recenter Camera", SCG_MOVEMENT, ALLEGRO_KEY_HOME, 0},
    {"Melee Attack", SCG_COMBAT, ALLEGRO_KEY_F, 0},
    {"Toggle Weapon", SCG_COMBAT, ALLEGRO_KEY_R, 0},
    {"Cycle Target", SCG_COMBAT, ALLEGRO_KEY_TAB, 0},
    {"Cycle Target Back", SCG_COMBAT, ALLEGRO_KEY_TAB, S},
    {"Use HP Potion", SCG_COMBAT, ALLEGRO_KEY_V, 0},
    {"Use Mana Potion", SCG_COMBAT, ALLEGRO_KEY_V, S},
    {"Cancel Target", SCG_COMBAT, ALLEGRO_KEY_ESCAPE, 0},
    {"Hotbar 1", SCG_HOTBAR, ALLEGRO_KEY_1, 0},
    {"Hotbar 2", SCG_HOTBAR, ALLEGRO_KEY_2, 0},
    {"Hotbar 3", SCG_HOTBAR, ALLEGRO_KEY_3, 0},
    {"Hotbar 4", SCG_HOTBAR, ALLEGRO_KEY_4, 0},
    {"Hotbar 5", SCG_HOTBAR, ALLEGRO_KEY_5, 0},
    {"Hotbar 6", SCG_HOTBAR, ALLEGRO_KEY_6, 0},
    {"Hotbar 7", SCG_HOTBAR, ALLEGRO_KEY_7, 0},
    {"Hotbar 8", SCG_HOTBAR, ALLEGRO_KEY_8, 0},
    {"Hotbar 9", SCG_HOTBAR, ALLEGRO_KEY_9, 0},
    {"Inventory", SCG_UI_PANELS, ALLEGRO_KEY_I, 0},
    {"Stat Distribution", SCG_UI_PANELS, ALLEGRO_KEY_P, 0},
    {"Spellbook", SCG_UI_PANELS, ALLEGRO_KEY_K, 0},
    {"Skillbook", SCG_UI_PANELS, ALLEGRO_KEY_L, 0},
    {"Quest Log", SCG_UI_PANELS, ALLEGRO_KEY_J, 0},
    {"Chat", SCG_UI_PANELS, ALLEGRO_KEY_ENTER, 0},
    {"Shortcuts", SCG_UI_PANELS, ALLEGRO_KEY_F2, 0},
    {"Help", SCG_UI_PANELS, ALLEGRO_KEY_F10, 0},
    {"Close / Escape", SCG_UI_PANELS, ALLEGRO_KEY_ESCAPE, 0},
    {"Interact", SCG_UI_PANELS, ALLEGRO_KEY_E, 0},
    {"Zoom In", SCG_CAMERA, ALLEGRO_KEY_PAD_PLUS, 0},
    {"Zoom Out", SCG_CAMERA, ALLEGRO_KEY_PAD_MINUS, 0},
    {"Smooth Height", SCG_DEBUG, ALLEGRO_KEY_B, 0},
    {"Tile Picking", SCG_DEBUG, ALLEGRO_KEY_F1, 0},
    {"Entity Sprite", SCG_DEBUG, ALLEGRO_KEY_F8, 0},
    {"Reload Sprites", SCG_DEBUG, ALLEGRO_KEY_F9, 0},
    {"Mod Panel", SCG_MODERATOR, ALLEGRO_KEY_M, C},
    {"Minimap", SCG_UI_PANELS, ALLEGRO_KEY_M, 0},
    {"World Map", SCG_UI_PANELS, ALLEGRO_KEY_M, S},
    {"Friends", SCG_UI_PANELS, ALLEGRO_KEY_O, 0},
    {"Debug Overlay", SCG_DEBUG, ALLEGRO_KEY_F4, 0},
    {"Quest Compass", SCG_UI_PANELS, ALLEGRO_KEY_H, 0},
    {"Hotbar", SCG_UI_PANELS, ALLEGRO_KEY_B, S},
    {"Status Effects", SCG_UI_PANELS, ALLEGRO_KEY_N, 0},
    {"Day/Night Wheel", SCG_UI_PANELS, ALLEGRO_KEY_Y, 0},
    {"Player HP/MP HUD", SCG_UI_PANELS, ALLEGRO_KEY_U, 0},
    {"Chat Panel", SCG_UI_PANELS, ALLEGRO_KEY_ENTER, S},
    {"Invite to Party", SCG_COMBAT, ALLEGRO_KEY_G, 0},
    {"Leave Party", SCG_COMBAT, ALLEGRO_KEY_G, S},
    {"Crafting", SCG_UI_PANELS, ALLEGRO_KEY_C, 0},
};

// Indexed by ShortcutGroup, so the order must follow that enum; Moderator stays last because the
// window hides it by showing one tab fewer.
const char *const kGroups[SHORTCUT_GROUP_COUNT] = {"Movement", "Combat", "Hotbar", "UI Panels",
                                                    "Camera", "Debug", "Moderator"};

bool valid_action(int action) { return action >= 0 && action < SHORTCUT_ACTION_COUNT; }

/* Text as a person writes it: no NUL and no control bytes but tab, CR and LF. */
bool is_text(std::string_view bytes) {
    return std::none_of(bytes.begin(), bytes.end(), [](char c) {
        // Plain char may be signed. The dash that save writes in its heading has bytes above 0x7F,
        // which would then be negative, fall below 0x20 and make load refuse the game's own file.
        const unsigned char u = static_cast<unsigned char>(c);
        return u < 0x20 && u != '\t' && u != '\r' && u != '\n';
    });
}

/* Exactly three decimal integers, separated and surrounded by blanks. */
bool parse_binding(std::string_view line, int *action, int *key, int *mods) {
    // strtol needs a terminator. The view points into the whole file, and without this copy a
    // short line would borrow numbers from the next one, since strtol skips line ends as blanks.
    const std::string text(line);
    const char *p = text.c_str();
    int *out[] = {action, key, mods};
    for (int *value : out) {
        char *end = nullptr;
        errno = 0;
        const long v = strtol(p, &end, 10);
        // No digits, or a number too large for long or for int. The int test matters where long
        // has 64 bits: 3000000000 fits there but not in an int. Values stored before the failure
        // stay in the outputs, so the caller must ignore them.
        if (end == p || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
        *value = static_cast<int>(v);
        p = end;
    }
    // Only blanks may follow the third number: "17 28 0 " passes, "17 28 0 x" does not.
    return std::all_of(p, text.c_str() + text.size(), [](char c) { return c == ' ' || c == '\t'; });
}

}  // namespace

void shortcut_manager_init(ShortcutTable *table) {
    if (!table) return;
    *table = ShortcutTable{};
    // Both copies start equal. The assignment above also clears is_moderator, so the moderator
    // flag has to be set after init.
    for (int i = 0; i < SHORTCUT_ACTION_COUNT; ++i)
        table->bindings[i] = table->defaults[i] = ShortcutBinding{kActions[i].key, kActions[i].mods};
}

void shortcut_manager_set_moderator(ShortcutTable *table, int flag) {
    if (table) table->is_moderator = flag;
}

int shortcut_manager_match(const ShortcutTable *table, int action, const ALLEGRO_EVENT *event) {
    if (!table || !event || event->type != ALLEGRO_EVENT_KEY_DOWN || !valid_action(action)) return 0;
    const ShortcutBinding &b = table->bindings[action];
    // The key test against 0 keeps an unbound action from matching. Modifiers must be equal, not
    // merely contained: Tab with Shift gives 1 == 1 for Cycle Target Back, but 1 against 0 for
    // Cycle Target. The mask drops other bits, such as the lock keys, from both sides.
    return b.key != 0 && b.key == event->keyboard.keycode &&
                   (static_cast<int>(event->keyboard.modifiers) & SHORTCUT_MOD_MASK) == (b.mods & SHORTCUT_MOD_MASK)
               ? 1
               : 0;
}

int shortcut_manager_bind(ShortcutTable *table, int action, int key, int mods, int *conflict) {
    if (!table || !valid_action(action)) return 0;
    mods &= SHORTCUT_MOD_MASK;
    // Every other action is checked before anything is written; the action itself is skipped, so
    // giving it its present key again succeeds. Only this function checks for shared keys: the
    // factory rows give Escape to both Cancel Target and Close / Escape.
    for (int i = 0; i < SHORTCUT_ACTION_COUNT; ++i) {
        if (i == action) continue;
        const ShortcutBinding &b = table->bindings[i];
        // Stored modifiers are masked here because load keeps them as read: a line with modifiers
        // 9 compares as 9 & 7 = 1, Shift.
        if (b.key == key && (b.mods & SHORTCUT_MOD_MASK) == mods) {
            if (conflict) *conflict = i;
            return 0;
        }
    }
    table->bindings[action] = ShortcutBinding{key, mods};
    return 1;
}

void shortcut_manager_restore_defaults(ShortcutTable *table) {
    // Only memory changes; the file keeps the old keys until the next save.
    if (table) memcpy(table->bindings, table->defaults, sizeof table->bindings);
}

void shortcut_manager_key_text(const ShortcutTable *table, int action, char *buffer, size_t size) {
    // A buffer of size 0 has no room even for the terminator, so nothing is written. The fixed
    // texts below are cut to fit and stay terminated.
    if (!table || !buffer || size < 1) return;
    if (!valid_action(action)) {
        snprintf(buffer, size, "???");
        return;
    }
    const ShortcutBinding &b = table->bindings[action];
    if (b.key == 0) {
        snprintf(buffer, size, "unbound");
        return;
    }
    key_combo_text(b.key, b.mods, buffer, size);
}

const char *shortcut_manager_action_name(int action) {
    if (!valid_action(action) || !kActions[action].name) return "???";
    // The text is static: callers must not free it, and it stays valid for the whole run.
    return kActions[action].name;
}

// The 0 for an unknown action is also SCG_MOVEMENT, so a caller that must tell them apart checks
// the action first.
int shortcut_manager_action_group(int action) { return valid_action(action) ? kActions[action].group : 0; }

const char *shortcut_manager_group_name(int group) {
    return group >= 0 && group < SHORTCUT_GROUP_COUNT ? kGroups[group] : "???";
}

int shortcut_manager_group_actions(int group, int *out_actions, int max) {
    if (!out_actions || max < 1) return 0;
    int n = 0;
    // A group need not be one run of numbers: UI Panels takes 26 to 35, 43 to 45, 47 to 52 and 55,
    // 20 in all. Output beyond max is cut off; room for SHORTCUT_ACTION_COUNT entries is enough
    // for any group.
    for (int i = 0; i < SHORTCUT_ACTION_COUNT && n < max; ++i)
        if (kActions[i].group == group) out_actions[n++] = i;
    return n;
}

int shortcut_manager_save(const ShortcutTable *table, const char *path) {
    if (!table || !path) return 0;
    // The hold comes from a load that refused the file and could not keep it aside; saving now
    // would destroy the player's only copy.
    if (def_save_held(path)) {
        k_log(LOG_ERR, "shortcut_manager_save: not saving '%s': the unusable file there stays as it is", path);
        return 0;
    }
    // The version line has to come before the first binding, because load takes the first line
    // that is neither blank nor a comment as the version.
    std::string text = "# shortcuts.cfg \u2014 auto-generated, one line per action\nversion " +
                       std::to_string(SHORTCUT_FILE_VERSION) + "\n";
    for (int i = 0; i < SHORTCUT_ACTION_COUNT; ++i) {
        const char *name = kActions[i].name;
        if (!name || name[0] == '?') continue;
        text += std::to_string(i) + " " + std::to_string(table->bindings[i].key) + " " +
                std::to_string(table->bindings[i].mods) + "\n";
    }
    // Cleared so that an older error is not reported as the cause; if the replace fails without
    // setting errno, the message falls back to EIO.
    errno = 0;
    const int rc = k_file_replace(path, text.data(), text.size(), 0666 | K_FILE_KEEP_MODE);
    if (rc != K_FILE_REPLACED) {
        const char *why = strerror(errno ? errno : EIO);
        if (rc == K_FILE_REPLACE_NO_TEMP)
            k_log(LOG_ERR, "shortcut_manager_save: cannot open '%s': %s", path, why);
        else
            k_log(LOG_ERR, "shortcut_manager_save: write failed for '%s': %s", path, why);
        return 0;
    }
    k_log(LOG_INFO, "shortcut_manager: saved to '%s'", path);
    return 1;
}

int shortcut_manager_load(ShortcutTable *table, const char *path) {
    if (!table || !path) return 0;
    // A hold left by an earlier load is dropped, and this load decides afresh whether the file may
    // be overwritten.
    def_release_hold(path);
    struct stat st = {};
    // Only a missing file is the ordinary first-run case. Any other stat failure goes on to the
    // read, which finds the reason for the log.
    if (stat(path, &st) != 0 && errno == ENOENT) {
        k_log(LOG_NOTICE, "shortcut_manager_load: '%s' not found, using defaults", path);
        return 0;
    }
    size_t length = 0;
    // The buffer is released with free on every return path.
    const std::unique_ptr<char, decltype(&free)> text(def_read_file(path, &length), &free);
    const char *why = nullptr; /* the file as a whole is refused */
    // why may point into this buffer, so it has to live until the warning is logged.
    char trouble[DEF_TROUBLE_SIZE];
    if (!text)
        why = def_file_trouble(path, DEF_FILE_SIZE_MAX, trouble, sizeof trouble)[0] ? trouble : "is unreadable";
    else if (!is_text(std::string_view(text.get(), length)))
        why = "is unreadable (not a text file)";
    /* Read whole before anything changes: a refused file leaves the table as it was. */
    ShortcutBinding loaded[SHORTCUT_ACTION_COUNT];
    // Starting from the present bindings means an action with no line, or with a dropped one,
    // keeps the key it had.
    memcpy(loaded, table->bindings, sizeof loaded);
    bool versioned = false, stale = false;
    int dropped = 0, first_dropped = 0, number = 0;
    std::string_view rest = why ? std::string_view() : std::string_view(text.get(), length);
    while (!why && !stale && !rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a line end is still handled: find gives npos, the line is all that
        // is left, and rest becomes empty, which ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // Counted before blank lines and comments are skipped, so the number in the warning is the
        // one a text editor shows.
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        if (!versioned) {
            int version = 0;
            const std::string first(line.substr(0, SHORTCUT_LINE_MAX));
            // "version 1" goes on to the bindings, "version 2" marks the file stale, and a binding
            // line in this place refuses the file.
            if (sscanf(first.c_str(), "version %d", &version) != 1)
                why = "is unreadable (no version line)";
            else if (version != SHORTCUT_FILE_VERSION)
                stale = true;
            versioned = true;
            continue;
        }
        int action = 0, key = 0, mods = 0;
        // Key 0 is accepted, since save writes it for an unbound action. If an action appears
        // twice, the later line wins.
        if (parse_binding(line, &action, &key, &mods) && valid_action(action) && key >= 0 && key < ALLEGRO_KEY_MAX) {
            loaded[action] = ShortcutBinding{key, mods};
        } else if (dropped++ == 0) {
            first_dropped = number;
        }
    }
    // Reached by a file of nothing but blank lines and comments.
    if (!why && !versioned) why = "is unreadable (no version line)";
    if (why || stale) {
        if (stale)
            k_log(LOG_WARNING, "shortcut_manager_load: '%s' is stale (version mismatch) \u2014 using defaults", path);
        else
            k_log(LOG_WARNING, "shortcut_manager_load: '%s' %s \u2014 using defaults", path, why);
        /* The key-binding window's save would write over it (an oversized or unreadable file too);
           one that cannot be kept aside is held, and the saves leave it as it is. */
        if (S_ISREG(st.st_mode) && st.st_size > 0)
            def_keep_aside(path, "shortcut_manager_load", "the key bindings will not be saved this run");
        return 0;
    }
    if (dropped)
        k_log(LOG_WARNING,
              "shortcut_manager_load: '%s': %d line(s) dropped, from line %d on (not \"<action 0-%d> <key 0-%d> "
              "<modifiers>\")",
              path, dropped, first_dropped, SHORTCUT_ACTION_COUNT - 1, ALLEGRO_KEY_MAX - 1);
    // The table changes in this one step, after every refusal has returned.
    memcpy(table->bindings, loaded, sizeof loaded);
    k_log(LOG_INFO, "shortcut_manager: loaded from '%s'", path);
    return 1;
}
