/* The key bindings: the 56 factory keys against Allegro's named key
   constants, the factory file against a python3 rendition of the factory table, the loader over one
   table of files, matching, binding with conflicts, and the key text (names only for codes the
   keyboard layer has in its table). */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>

#include "k_log.h"
#include "def_table.h"
#include "k_test_support.h"
#include "shortcut_manager.h"

namespace {

// One expected binding. Key 0 means that the action is unbound.
struct Factory {
    int action;
    int key;
    int mods;
};

// Short names to keep the table below readable.
constexpr int S = ALLEGRO_KEYMOD_SHIFT, C = ALLEGRO_KEYMOD_CTRL;

/* The factory table by Allegro's names, not by the numbers it prints beside them. */
const Factory kFactory[SHORTCUT_ACTION_COUNT] = {
    {SC_MOVE_UP, ALLEGRO_KEY_W, 0}, {SC_MOVE_DOWN, ALLEGRO_KEY_S, 0}, {SC_MOVE_LEFT, ALLEGRO_KEY_A, 0},
    {SC_MOVE_RIGHT, ALLEGRO_KEY_D, 0}, {SC_MOVE_UP_LEFT, 0, 0}, {SC_MOVE_UP_RIGHT, 0, 0},
    {SC_MOVE_DOWN_LEFT, 0, 0}, {SC_MOVE_DOWN_RIGHT, 0, 0}, {SC_JUMP, ALLEGRO_KEY_SPACE, 0},
    {SC_RECENTER_CAMERA, ALLEGRO_KEY_HOME, 0}, {SC_MELEE_ATTACK, ALLEGRO_KEY_F, 0},
    {SC_TOGGLE_WEAPON, ALLEGRO_KEY_R, 0}, {SC_CYCLE_TARGET, ALLEGRO_KEY_TAB, 0},
    {SC_CYCLE_TARGET_BACK, ALLEGRO_KEY_TAB, S}, {SC_USE_HP_POTION, ALLEGRO_KEY_V, 0},
    {SC_USE_MANA_POTION, ALLEGRO_KEY_V, S}, {SC_CANCEL_TARGET, ALLEGRO_KEY_ESCAPE, 0},
    {SC_HOTBAR_1, ALLEGRO_KEY_1, 0}, {SC_HOTBAR_1 + 1, ALLEGRO_KEY_2, 0}, {SC_HOTBAR_1 + 2, ALLEGRO_KEY_3, 0},
    {SC_HOTBAR_1 + 3, ALLEGRO_KEY_4, 0}, {SC_HOTBAR_1 + 4, ALLEGRO_KEY_5, 0}, {SC_HOTBAR_1 + 5, ALLEGRO_KEY_6, 0},
    {SC_HOTBAR_1 + 6, ALLEGRO_KEY_7, 0}, {SC_HOTBAR_1 + 7, ALLEGRO_KEY_8, 0}, {SC_HOTBAR_1 + 8, ALLEGRO_KEY_9, 0},
    {SC_INVENTORY, ALLEGRO_KEY_I, 0}, {SC_STAT_DISTRIBUTION, ALLEGRO_KEY_P, 0}, {SC_SPELLBOOK, ALLEGRO_KEY_K, 0},
    {SC_SKILLBOOK, ALLEGRO_KEY_L, 0}, {SC_QUEST_LOG, ALLEGRO_KEY_J, 0}, {SC_CHAT, ALLEGRO_KEY_ENTER, 0},
    {SC_SHORTCUTS, ALLEGRO_KEY_F2, 0}, {SC_HELP, ALLEGRO_KEY_F10, 0}, {SC_CLOSE_ESCAPE, ALLEGRO_KEY_ESCAPE, 0},
    {SC_INTERACT, ALLEGRO_KEY_E, 0}, {SC_ZOOM_IN, ALLEGRO_KEY_PAD_PLUS, 0}, {SC_ZOOM_OUT, ALLEGRO_KEY_PAD_MINUS, 0},
    {SC_SMOOTH_HEIGHT, ALLEGRO_KEY_B, 0}, {SC_TILE_PICKING, ALLEGRO_KEY_F1, 0}, {SC_ENTITY_SPRITE, ALLEGRO_KEY_F8, 0},
    {SC_RELOAD_SPRITES, ALLEGRO_KEY_F9, 0}, {SC_MOD_PANEL, ALLEGRO_KEY_M, C}, {SC_MINIMAP, ALLEGRO_KEY_M, 0},
    {SC_WORLD_MAP, ALLEGRO_KEY_M, S}, {SC_FRIENDS, ALLEGRO_KEY_O, 0}, {SC_DEBUG_OVERLAY, ALLEGRO_KEY_F4, 0},
    {SC_QUEST_COMPASS, ALLEGRO_KEY_H, 0}, {SC_HOTBAR, ALLEGRO_KEY_B, S}, {SC_STATUS_EFFECTS, ALLEGRO_KEY_N, 0},
    {SC_DAY_NIGHT_WHEEL, ALLEGRO_KEY_Y, 0}, {SC_PLAYER_HUD, ALLEGRO_KEY_U, 0}, {SC_CHAT_PANEL, ALLEGRO_KEY_ENTER, S},
    {SC_INVITE_TO_PARTY, ALLEGRO_KEY_G, 0}, {SC_LEAVE_PARTY, ALLEGRO_KEY_G, S}, {SC_CRAFTING, ALLEGRO_KEY_C, 0},
};

// Builds a key press with only the fields set that matching is given here; everything else is
// zero.
ALLEGRO_EVENT key_down(int key, int mods) {
    ALLEGRO_EVENT ev = {};
    ev.type = ALLEGRO_EVENT_KEY_DOWN;
    ev.keyboard.keycode = key;
    ev.keyboard.modifiers = static_cast<unsigned>(mods);
    return ev;
}

std::string key_text(const ShortcutTable &t, int action) {
    // The buffer starts with a text of its own, so a call that writes nothing shows up as
    // "untouched" and not as an empty result.
    char buf[64] = "untouched";
    shortcut_manager_key_text(&t, action, buf, sizeof buf);
    return buf;
}

TEST(Shortcuts, TheFactoryKeysAreAllegrosNamedKeys) {
    ShortcutTable t;
    shortcut_manager_init(&t);
    for (int i = 0; i < SHORTCUT_ACTION_COUNT; ++i) {
        // The row number serves as the action in every check below, so a table out of order stops
        // the test at once.
        ASSERT_EQ(kFactory[i].action, i);
        EXPECT_EQ(t.bindings[i].key, kFactory[i].key) << shortcut_manager_action_name(i);
        EXPECT_EQ(t.bindings[i].mods, kFactory[i].mods) << shortcut_manager_action_name(i);
        // The defaults are a second copy beside the live bindings; restoring reads from them, so
        // both must start out equal.
        EXPECT_EQ(t.defaults[i].key, kFactory[i].key);
        EXPECT_EQ(t.defaults[i].mods, kFactory[i].mods);
    }
    EXPECT_EQ(t.is_moderator, 0);
    EXPECT_STREQ(shortcut_manager_action_name(SC_MOD_PANEL), "Mod Panel");
    EXPECT_EQ(shortcut_manager_action_group(SC_MOD_PANEL), SCG_MODERATOR);
    // There are 56 actions, numbered 0 to 55, so 56 is the first number out of range. Out-of-range
    // names give a fixed text and never null, for groups too.
    EXPECT_STREQ(shortcut_manager_action_name(56), "???");
    EXPECT_STREQ(shortcut_manager_action_name(-1), "???");
    EXPECT_STREQ(shortcut_manager_group_name(6), "Moderator");
    EXPECT_STREQ(shortcut_manager_group_name(7), "???");
    int acts[64];
    EXPECT_EQ(shortcut_manager_group_actions(SCG_CAMERA, acts, 64), 2);
    EXPECT_EQ(acts[0], SC_ZOOM_IN);
    // The result is the number of entries written, held to the room given: 4 places give 4, and 0
    // places give 0.
    EXPECT_EQ(shortcut_manager_group_actions(SCG_HOTBAR, acts, 4), 4);
    EXPECT_EQ(shortcut_manager_group_actions(SCG_HOTBAR, acts, 0), 0);
}

TEST(Shortcuts, TheFactoryFileEqualsThePythonRendition) {
    ktest::TempDir dir;
    ShortcutTable t;
    shortcut_manager_init(&t);
    ASSERT_EQ(shortcut_manager_save(&t, dir.file("shortcuts.cfg").c_str()), 1);
    const std::string got = ktest::read_file(dir.file("shortcuts.cfg"));
    const std::string want = ktest::run_python_script("client/data/shortcuts_ref.py", "", "");
    // An empty text means that the script did not run properly, which is reported here and not as
    // a difference between the files.
    ASSERT_FALSE(want.empty());
    // The whole text is compared, so line order, spacing and comments count as much as the
    // numbers.
    EXPECT_EQ(got, want);
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 58);
    // Saving does not create missing folders; it fails and returns 0.
    EXPECT_EQ(shortcut_manager_save(&t, dir.file("no/such/folder.cfg").c_str()), 0);
}

TEST(Shortcuts, TheLoaderOverItsFixtures) {
    // One file text, the expected result of the load, and one binding to look at afterwards. Where
    // the line is bad, that binding must still be the factory one.
    struct Case {
        const char *name, *text;
        int result;
        int action, key, mods; /* one binding to check afterwards */
    };
    // A binding line is action, key, modifiers, so "10 7 1" puts action 10, the melee attack, on
    // key 7 with Shift. The result is 0 only when version 1 is not found as the first thing that
    // counts; a bad line after it is skipped and the load still returns 1. Key 226 is accepted as
    // ALLEGRO_KEY_MAX - 1, the highest code. Modifiers are stored as read, 15 included, whereas
    // binding in the program masks them.
    const Case cases[] = {
        {"a saved line", "# c\nversion 1\n10 7 1\n", 1, SC_MELEE_ATTACK, 7, 1},
        {"version 2 is stale", "version 2\n10 7 1\n", 0, SC_MELEE_ATTACK, ALLEGRO_KEY_F, 0},
        {"no version line", "10 7 1\n", 0, SC_MELEE_ATTACK, ALLEGRO_KEY_F, 0},
        {"\"9 80 0\" after the version", "\n# x\nversion 1\n9 80 0\n", 1, SC_RECENTER_CAMERA, 80, 0},
        {"junk lines are skipped", "version 1\njunk\n1 2\n\n#9 1 1\n3 24 0\n", 1, SC_MOVE_RIGHT, 24, 0},
        {"action 99 is ignored", "version 1\n99 5 0\n", 1, SC_INTERACT, ALLEGRO_KEY_E, 0},
        {"key 9999 is no key: dropped", "version 1\n35 9999 0\n", 1, SC_INTERACT, ALLEGRO_KEY_E, 0},
        {"a negative key is dropped", "version 1\n35 -4 0\n", 1, SC_INTERACT, ALLEGRO_KEY_E, 0},
        {"the last key code is a key", "version 1\n35 226 0\n", 1, SC_INTERACT, ALLEGRO_KEY_MAX - 1, 0},
        {"a fourth number drops the line", "version 1\n35 5 0 1\n", 1, SC_INTERACT, ALLEGRO_KEY_E, 0},
        {"CR LF line ends", "version 1\r\n35 5 0\r\n", 1, SC_INTERACT, 5, 0},
        {"modifiers are not masked", "version 1\n35 5 15\n", 1, SC_INTERACT, 5, 15},
        {"an empty file", "", 0, SC_INTERACT, ALLEGRO_KEY_E, 0},
    };
    for (const Case &c : cases) {
        // A new folder for each case, so nothing the loader leaves beside one file can affect the
        // next.
        ktest::TempDir dir;
        ktest::write_file(dir.file("s.cfg"), c.text);
        ShortcutTable t;
        shortcut_manager_init(&t);
        EXPECT_EQ(shortcut_manager_load(&t, dir.file("s.cfg").c_str()), c.result) << c.name;
        EXPECT_EQ(t.bindings[c.action].key, c.key) << c.name;
        EXPECT_EQ(t.bindings[c.action].mods, c.mods) << c.name;
        if (c.result == 0) {
            ShortcutTable fresh;
            shortcut_manager_init(&fresh);
            // The comparison covers every byte of the table, defaults and moderator flag included.
            // It relies on shortcut_manager_init giving two tables the same bytes.
            EXPECT_EQ(memcmp(&t, &fresh, sizeof t), 0) << c.name << ": a refused file changes nothing";
        }
    }
    ShortcutTable t;
    shortcut_manager_init(&t);
    ktest::LogCapture log;
    // A missing file is no error: the table keeps its defaults and the log says so.
    EXPECT_EQ(shortcut_manager_load(&t, "/nonexistent/shortcuts.cfg"), 0);
    EXPECT_TRUE(log.contains("not found, using defaults"));
}

std::string shortcut_fixture(const char *name) { return ktest::test_dir() + "/client/data/shortcuts/" + name; }

/* Lines that are no binding, and key codes that Allegro has no key for, are dropped with one
   warning that says where; the good lines of the same file still count. */
TEST(Shortcuts, BadLinesAreDroppedAloud) {
    ktest::TempDir dir;
    // The fixture is copied first because the loader may put a kept copy beside the file it reads;
    // this way it lands in the temporary folder.
    ktest::write_file(dir.file("s.cfg"), ktest::read_file(shortcut_fixture("bad_lines.cfg")));
    ShortcutTable t;
    shortcut_manager_init(&t);
    ktest::LogCapture log(LOG_INFO);
    EXPECT_EQ(shortcut_manager_load(&t, dir.file("s.cfg").c_str()), 1);
    // Good lines count although bad ones follow in the same file, and the result above is still 1.
    EXPECT_EQ(t.bindings[SC_MOVE_UP].key, ALLEGRO_KEY_UP);
    EXPECT_EQ(t.bindings[SC_MOVE_DOWN].key, ALLEGRO_KEY_DOWN);
    EXPECT_EQ(t.bindings[SC_USE_HP_POTION].mods, 1);
    // These are actions 9 to 13; none of them may have taken a value from a dropped line.
    for (int action : {SC_RECENTER_CAMERA, SC_MELEE_ATTACK, SC_TOGGLE_WEAPON, SC_CYCLE_TARGET, SC_CYCLE_TARGET_BACK})
        EXPECT_EQ(t.bindings[action].key, t.defaults[action].key) << shortcut_manager_action_name(action);
    // All six dropped lines share one message, which names the first of them by its line number.
    EXPECT_TRUE(log.contains("'" + dir.file("s.cfg") + "': 6 line(s) dropped, from line 5 on")) << log.text();
}

/* A file that is no text (a picture saved over it) is unreadable, not stale; it changes nothing
   and is kept aside before the key-binding window's save writes a new one. */
TEST(Shortcuts, ABinaryFileIsUnreadableAndKeptAside) {
    ktest::TempDir dir;
    const std::string bytes = ktest::read_file(shortcut_fixture("binary.cfg"));
    // A fixture altered on its way, by a line-end conversion for instance, fails here and does not
    // confuse the checks below.
    ASSERT_EQ(bytes.size(), 20u);
    ktest::write_file(dir.file("s.cfg"), bytes);
    ShortcutTable t, fresh;
    shortcut_manager_init(&t);
    shortcut_manager_init(&fresh);
    ktest::LogCapture log(LOG_INFO);
    EXPECT_EQ(shortcut_manager_load(&t, dir.file("s.cfg").c_str()), 0);
    EXPECT_EQ(memcmp(&t, &fresh, sizeof t), 0);
    EXPECT_TRUE(log.contains("is unreadable (not a text file)")) << log.text();
    // The stale message belongs to readable files of another version; here the reason has to be
    // the content.
    EXPECT_FALSE(log.contains("stale")) << log.text();
    // The kept copy has the file's name with .bad added and must match it byte for byte.
    EXPECT_EQ(ktest::read_file(dir.file("s.cfg.bad")), bytes);
    ASSERT_EQ(shortcut_manager_save(&t, dir.file("s.cfg").c_str()), 1);
    // Checked again after the save, which writes a new s.cfg and must leave the kept copy alone.
    EXPECT_EQ(ktest::read_file(dir.file("s.cfg.bad")), bytes);
}

/* An unusable file that cannot be kept aside (every kept name taken) is never saved over: the
   key-binding window's save refuses with one ERR line until the next load looks at it again. */
TEST(Shortcuts, AnUnusableFileThatCannotBeKeptAsideIsNeverSavedOver) {
    ktest::TempDir dir;
    const std::string path = dir.file("s.cfg");
    const std::string bytes = ktest::read_file(shortcut_fixture("binary.cfg"));
    ktest::write_file(path, bytes);
    // Takes every name the loader could use: .bad for n = 0, then .bad.1 up to .bad.9. Each file
    // has its own text, so an overwritten one can be told below.
    for (int n = 0; n < DEF_SET_ASIDE_MAX; ++n)
        ktest::write_file(path + ".bad" + (n ? "." + std::to_string(n) : ""), "kept " + std::to_string(n));
    ShortcutTable t;
    shortcut_manager_init(&t);
    ktest::LogCapture log(LOG_INFO);
    EXPECT_EQ(shortcut_manager_load(&t, path.c_str()), 0);
    EXPECT_TRUE(log.contains("cannot be kept aside (" + path + ".bad to " + path +
                             ".bad.9 are all taken) \u2014 the key bindings will not be saved this run"))
        << log.text();
    // The refusal was decided by the load above and is remembered; without it this save would
    // replace the only copy of the file.
    EXPECT_EQ(shortcut_manager_save(&t, path.c_str()), 0);
    EXPECT_TRUE(log.contains("ERR:")) << log.text();
    EXPECT_EQ(ktest::read_file(path), bytes) << "the person's bytes";
    // None of the older kept files may have been given up to make room.
    for (int n = 0; n < DEF_SET_ASIDE_MAX; ++n)
        EXPECT_EQ(ktest::read_file(path + ".bad" + (n ? "." + std::to_string(n) : "")), "kept " + std::to_string(n));
    /* Once the file is gone, the next load lets the saves write again. */
    ASSERT_EQ(remove(path.c_str()), 0);
    // The load returns 0 because there is no file, yet it lifts the refusal, and the same save
    // that failed before now succeeds.
    EXPECT_EQ(shortcut_manager_load(&t, path.c_str()), 0);
    EXPECT_EQ(shortcut_manager_save(&t, path.c_str()), 1);
}

/* A file past the size a shortcuts file can have (a log redirected over it, say) is named with its
   size and kept aside like any other unusable file; one of exactly that size is read. */
TEST(Shortcuts, AnOversizedFileSaysItsSizeAndIsKeptAside) {
    ktest::TempDir dir;
    const std::string path = dir.file("shortcuts.cfg");
    // The text starts with a valid binding for action 35, so finding the factory key afterwards
    // proves that no part of the oversized file was used.
    std::string big = "version 1\n35 5 0\n";
    // 14 << 20 is 14 * 1048576 = 14680064, the size the log line must name.
    big.resize(14u << 20, '#');
    ktest::write_file(path, big);
    ShortcutTable t;
    shortcut_manager_init(&t);
    ktest::LogCapture log(LOG_INFO);
    EXPECT_EQ(shortcut_manager_load(&t, path.c_str()), 0);
    EXPECT_TRUE(log.contains("'" + path + "' is oversized (14680064 bytes, more than 65536) \u2014 using defaults"))
        << log.text();
    EXPECT_TRUE(log.contains("kept " + path + " as " + path + ".bad")) << log.text();
    EXPECT_EQ(t.bindings[SC_INTERACT].key, ALLEGRO_KEY_E);
    // The same text cut to exactly the limit, 65536 bytes. The limit itself is allowed, so this
    // load must succeed. The filling after the binding is one long comment line, closed by the
    // newline put in the last byte.
    big.resize(DEF_FILE_SIZE_MAX, '#');
    big.back() = '\n';
    ktest::write_file(path, big);
    EXPECT_EQ(shortcut_manager_load(&t, path.c_str()), 1);
    EXPECT_EQ(t.bindings[SC_INTERACT].key, 5);
}

TEST(Shortcuts, ALongLineIsOneLine) {
    ktest::TempDir dir;
    /* 300 bytes of a comment whose tail, read alone, would parse as a binding. */
    std::string text = "version 1\n#" + std::string(270, 'x') + " 10 7 1\n11 8 0\n";
    ktest::write_file(dir.file("s.cfg"), text);
    ShortcutTable t;
    shortcut_manager_init(&t);
    EXPECT_EQ(shortcut_manager_load(&t, dir.file("s.cfg").c_str()), 1);
    // A reader that split the comment at a fixed buffer size could take the tail "10 7 1" for a
    // line and move the melee attack to key 7.
    EXPECT_EQ(t.bindings[SC_MELEE_ATTACK].key, ALLEGRO_KEY_F);
    // The line after the long one must be read from its own start: action 11 on key 8.
    EXPECT_EQ(t.bindings[SC_TOGGLE_WEAPON].key, 8);
}

TEST(Shortcuts, MatchingNeedsTheExactModifiers) {
    ShortcutTable t;
    shortcut_manager_init(&t);
    const ALLEGRO_EVENT tab = key_down(ALLEGRO_KEY_TAB, 0), shift_tab = key_down(ALLEGRO_KEY_TAB, S);
    EXPECT_EQ(shortcut_manager_match(&t, SC_CYCLE_TARGET, &tab), 1);
    // Tab and Shift+Tab belong to two actions, so the plain binding must not answer when Shift is
    // held, or one press would set off both.
    EXPECT_EQ(shortcut_manager_match(&t, SC_CYCLE_TARGET, &shift_tab), 0);
    EXPECT_EQ(shortcut_manager_match(&t, SC_CYCLE_TARGET_BACK, &shift_tab), 1);
    /* Other modifier bits (Caps Lock, say) never count. */
    const ALLEGRO_EVENT caps_tab = key_down(ALLEGRO_KEY_TAB, ALLEGRO_KEYMOD_CAPSLOCK);
    EXPECT_EQ(shortcut_manager_match(&t, SC_CYCLE_TARGET, &caps_tab), 1);
    const ALLEGRO_EVENT ctrl_m = key_down(ALLEGRO_KEY_M, C);
    // This matches with is_moderator at 0, so matching looks only at the key and its modifiers;
    // whether the player may use the panel is for the caller to decide.
    EXPECT_EQ(shortcut_manager_match(&t, SC_MOD_PANEL, &ctrl_m), 1);
    EXPECT_EQ(shortcut_manager_match(&t, SC_MINIMAP, &ctrl_m), 0);
    ALLEGRO_EVENT up = tab;
    // The same key and modifiers, but a release: only presses match.
    up.type = ALLEGRO_EVENT_KEY_UP;
    EXPECT_EQ(shortcut_manager_match(&t, SC_CYCLE_TARGET, &up), 0);
    // Unbound actions are stored with key 0, which equals this event's key code, so a plain
    // comparison would match and the unbound case needs its own check.
    const ALLEGRO_EVENT none = key_down(0, 0);
    EXPECT_EQ(shortcut_manager_match(&t, SC_MOVE_UP_LEFT, &none), 0) << "an unbound action never matches";
    // An action out of range or a null table gives 0 and is never looked up.
    EXPECT_EQ(shortcut_manager_match(&t, 56, &tab), 0);
    EXPECT_EQ(shortcut_manager_match(nullptr, SC_CYCLE_TARGET, &tab), 0);
}

TEST(Shortcuts, BindingRefusesAKeyInUse) {
    ShortcutTable t;
    shortcut_manager_init(&t);
    int conflict = -1;
    // F belongs to the melee attack, so the call is refused, names the holder through the last
    // argument and leaves the jump on Space.
    EXPECT_EQ(shortcut_manager_bind(&t, SC_JUMP, ALLEGRO_KEY_F, 0, &conflict), 0);
    EXPECT_EQ(conflict, SC_MELEE_ATTACK);
    EXPECT_EQ(t.bindings[SC_JUMP].key, ALLEGRO_KEY_SPACE);
    // Shift+F is free although F is taken, because key and modifiers are compared together. The 8
    // lies outside the modifiers that bindings use and is dropped.
    EXPECT_EQ(shortcut_manager_bind(&t, SC_JUMP, ALLEGRO_KEY_F, S | 8, &conflict), 1);
    EXPECT_EQ(t.bindings[SC_JUMP].mods, S) << "modifiers are masked when binding";
    conflict = -1;
    EXPECT_EQ(shortcut_manager_bind(&t, SC_JUMP, 0, 0, &conflict), 0) << "unbinding meets the unbound actions";
    // Key 0 gets no special treatment: it collides with the first action that already has key 0,
    // so an action cannot be unbound this way while others are unbound.
    EXPECT_EQ(conflict, SC_MOVE_UP_LEFT);
    // The conflict here is with the other unbound actions, not with the action itself. The null
    // pointer shows that the caller need not ask who holds the key.
    EXPECT_EQ(shortcut_manager_bind(&t, SC_MOVE_UP_LEFT, 0, 0, nullptr), 0);
    EXPECT_EQ(shortcut_manager_bind(&t, 56, ALLEGRO_KEY_Z, 0, nullptr), 0);
    EXPECT_EQ(shortcut_manager_bind(nullptr, 1, ALLEGRO_KEY_Z, 0, nullptr), 0);
    // Puts the defaults back over the bindings, the modifiers too: the Shift bound above is gone.
    shortcut_manager_restore_defaults(&t);
    EXPECT_EQ(t.bindings[SC_JUMP].key, ALLEGRO_KEY_SPACE);
    EXPECT_EQ(t.bindings[SC_JUMP].mods, 0);
}

TEST(Shortcuts, KeyTextNamesOnlyCodesInsideTheKeyboardTable) {
    ShortcutTable t;
    shortcut_manager_init(&t);
    /* These never reach the keyboard layer (no keyboard is installed here: a lookup would crash). */
    EXPECT_EQ(key_text(t, 56), "???");
    EXPECT_EQ(key_text(t, SC_MOVE_UP_LEFT), "unbound");
    // ALLEGRO_KEY_MAX is the first code past the end of the table; negative codes lie before its
    // start.
    const int outside[] = {ALLEGRO_KEY_MAX, 9999, -4, -1};
    for (int key : outside) {
        t.bindings[SC_INTERACT] = ShortcutBinding{key, 0};
        EXPECT_EQ(key_text(t, SC_INTERACT), "???") << key;
        // The prefixes come in the fixed order Ctrl, Shift, Alt, and they are written even when
        // the key itself has no name.
        t.bindings[SC_INTERACT] = ShortcutBinding{key, S | C | ALLEGRO_KEYMOD_ALT};
        EXPECT_EQ(key_text(t, SC_INTERACT), "Ctrl+Shift+Alt+???") << key;
    }
    char small[5] = "xxxx";
    t.bindings[SC_INTERACT] = ShortcutBinding{9999, C};
    shortcut_manager_key_text(&t, SC_INTERACT, small, sizeof small);
    EXPECT_STREQ(small, "Ctrl");
    char untouched[4] = "abc";
    // With a size of 0 there is no room even for a terminator, so the buffer must not be touched.
    shortcut_manager_key_text(&t, SC_INTERACT, untouched, 0);
    EXPECT_STREQ(untouched, "abc");
}

/* The factory bindings as the key-binding window shows them: the names a player reads, the same
   with or without a keyboard layer (whose own X11 names would be "w", "KP_Add" or "Return"). */
TEST(Shortcuts, KeyTextNamesAKnownKeyWithItsModifiers) {
    ShortcutTable t;
    shortcut_manager_init(&t);
    const struct {
        int action;
        const char *text;
    } cases[] = {{SC_MOVE_UP, "W"},      {SC_CYCLE_TARGET_BACK, "Shift+Tab"}, {SC_MOD_PANEL, "Ctrl+M"},
                 {SC_ZOOM_IN, "Numpad +"}, {SC_ZOOM_OUT, "Numpad -"},        {SC_CHAT, "Enter"},
                 {SC_CHAT_PANEL, "Shift+Enter"}, {SC_HOTBAR_1 + 6, "7"},     {SC_JUMP, "Space"},
                 {SC_HELP, "F10"},     {SC_RECENTER_CAMERA, "Home"}};
    for (const auto &c : cases) EXPECT_EQ(key_text(t, c.action), c.text) << shortcut_manager_action_name(c.action);
    // Leaving out Ctrl keeps the order of the rest, with no stray plus sign in front.
    t.bindings[SC_INTERACT] = ShortcutBinding{ALLEGRO_KEY_EQUALS, S | ALLEGRO_KEYMOD_ALT};
    EXPECT_EQ(key_text(t, SC_INTERACT), "Shift+Alt+=");
}

}  // namespace
