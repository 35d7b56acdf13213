/* The key table: which press a row takes (the player's binding exactly, a fixed key with its Shift
   state), the held keys the movement input reads, the actions the world keeps on their own keys,
   and the keys as the help's reference names them. */
#include <gtest/gtest.h>

#include <string>

#include "key_commands.h"

namespace {

// Builds a key-down event by hand, so no keyboard or display is needed. Fields other than type,
// keycode and modifiers stay zero. The Shift state is not taken from mods: matched() gets it as
// its own argument, so a Shift case has to give both, as the cases below do.
ALLEGRO_EVENT press(int key, int mods = 0) {
    ALLEGRO_EVENT ev{};
    ev.type = ALLEGRO_EVENT_KEY_DOWN;
    ev.keyboard.keycode = key;
    ev.keyboard.modifiers = static_cast<unsigned>(mods);
    return ev;
}

/* The commands of the press rows the event matches, in the table's order. */
std::string matched(const ShortcutTable &t, const ALLEGRO_EVENT &ev, int shift) {
    int n = 0;
    // The count comes back through n, and the rows are walked in table order, which fixes the
    // order of the commands in the result.
    const KeyCommandRow *rows = key_command_rows(&n);
    std::string out;
    for (int i = 0; i < n; ++i)
        if (key_command_matches(&rows[i], &t, &ev, shift)) out += (out.empty() ? "" : " ") + std::to_string(rows[i].command);
    // An empty string means that no row took the press. Two rows on one press give both numbers
    // with a space between, as the Shift+B case expects.
    return out;
}

TEST(KeyCommands, APressReachesTheRowsOfItsKeyAndShiftState) {
    ShortcutTable t;
    // Sets the default bindings, which the I, Shift+M and Shift+B cases rely on.
    shortcut_manager_init(&t);
    const auto cmd = [](int c) { return std::to_string(c); };
    struct Case {
        const char *what;
        ALLEGRO_EVENT ev;
        int shift;
        std::string want;
    };
    const Case cases[] = {
        {"F attacks with Ctrl held too: a fixed key ignores the other modifiers", press(ALLEGRO_KEY_F, ALLEGRO_KEYMOD_CTRL), 0,
         cmd(SC_MELEE_ATTACK)},
        {"V without Shift is the health potion", press(ALLEGRO_KEY_V), 0, cmd(SC_USE_HP_POTION)},
        {"V with Shift held is the mana potion", press(ALLEGRO_KEY_V, ALLEGRO_KEYMOD_SHIFT), 1, cmd(SC_USE_MANA_POTION)},
        {"Tab with Shift cycles back", press(ALLEGRO_KEY_TAB, ALLEGRO_KEYMOD_SHIFT), 1, cmd(SC_CYCLE_TARGET_BACK)},
        {"I is the bag's binding", press(ALLEGRO_KEY_I), 0, cmd(SC_INVENTORY)},
        {"Shift+I is no binding's", press(ALLEGRO_KEY_I, ALLEGRO_KEYMOD_SHIFT), 1, ""},
        {"Shift+M is the world map's, M alone the minimap's", press(ALLEGRO_KEY_M, ALLEGRO_KEYMOD_SHIFT), 1,
         cmd(SC_WORLD_MAP)},
        {"Shift+B: the fixed B and the hot bar's binding", press(ALLEGRO_KEY_B, ALLEGRO_KEYMOD_SHIFT), 1,
         cmd(SC_SMOOTH_HEIGHT) + " " + cmd(SC_HOTBAR)},
        {"Space recentres; the jump is a held key", press(ALLEGRO_KEY_SPACE), 0, cmd(SC_RECENTER_CAMERA)},
        {"W moves as a held key only", press(ALLEGRO_KEY_W), 0, ""},
        {"T asks to trade", press(ALLEGRO_KEY_T), 0, cmd(KEY_CMD_TRADE)},
    };
    for (const Case &c : cases) EXPECT_EQ(matched(t, c.ev, c.shift), c.want) << c.what;

    ALLEGRO_EVENT up = press(ALLEGRO_KEY_F);
    // The same key and modifiers as a press that matches, so only the event type can make the row
    // refuse it.
    up.type = ALLEGRO_EVENT_KEY_UP;
    EXPECT_EQ(matched(t, up, 0), "") << "a release is no press";

    // Both binds succeed, yet only the bag moves. The row of SC_INVENTORY follows the binding,
    // while that of SC_MELEE_ATTACK holds its own key, so F5 reaches nothing and F still attacks.
    ASSERT_EQ(shortcut_manager_bind(&t, SC_INVENTORY, ALLEGRO_KEY_F3, 0, nullptr), 1);
    ASSERT_EQ(shortcut_manager_bind(&t, SC_MELEE_ATTACK, ALLEGRO_KEY_F5, 0, nullptr), 1);
    EXPECT_EQ(matched(t, press(ALLEGRO_KEY_F3), 0), cmd(SC_INVENTORY)) << "the bag follows its binding";
    EXPECT_EQ(matched(t, press(ALLEGRO_KEY_I), 0), "");
    EXPECT_EQ(matched(t, press(ALLEGRO_KEY_F), 0), cmd(SC_MELEE_ATTACK)) << "the attack keeps its key";
    EXPECT_EQ(matched(t, press(ALLEGRO_KEY_F5), 0), "");
}

TEST(KeyCommands, TheMovementInputReadsTheHeldRows) {
    ALLEGRO_KEYBOARD_STATE kb{};
    EXPECT_EQ(key_command_held(SC_MOVE_UP, &kb), 0);
    // Sets the key's bit directly in Allegro's packed state: the code divided by 32 picks the word
    // and the remainder picks the bit, so code 84 would be bit 20 of word 2.
    kb.__key_down__internal__[ALLEGRO_KEY_UP / 32] |= 1u << (ALLEGRO_KEY_UP % 32);
    EXPECT_EQ(key_command_held(SC_MOVE_UP, &kb), 1) << "the arrow as well as W";
    EXPECT_EQ(key_command_held(SC_MOVE_DOWN, &kb), 0);
    // A null keyboard state counts as no key held.
    EXPECT_EQ(key_command_held(SC_MOVE_UP, nullptr), 0);
    EXPECT_EQ(key_command_has_key(SC_MELEE_ATTACK, ALLEGRO_KEY_F), 1);
    EXPECT_EQ(key_command_has_key(SC_INVENTORY, ALLEGRO_KEY_I), 0) << "a binding is no fixed key";
}

TEST(KeyCommands, TheKeysAreNamedAsThePlayerReadsThem) {
    ShortcutTable t;
    shortcut_manager_init(&t);
    const struct {
        int command;
        const char *want;
    } cases[] = {
        {SC_CYCLE_TARGET_BACK, "Shift+Tab"},   {SC_ZOOM_IN, "= / Page Up / Numpad +"},
        {SC_RECENTER_CAMERA, "Space / Home"}, {SC_MOVE_LEFT, "A / Left"},
        {SC_MOD_PANEL, "Ctrl+M"},             {KEY_CMD_SCREENSHOT, "F12"},
        {SC_CHAT, ""} /* the chat takes Enter itself */, {-1, ""},
    };
    for (const auto &c : cases) {
        // Starts as "x" so that an expected empty text shows the call wrote a terminator and did
        // not just leave the buffer alone.
        char text[64] = "x";
        key_command_key_text(&t, c.command, text, sizeof text);
        EXPECT_STREQ(text, c.want) << c.command;
    }
    // Eight bytes hold seven characters and the terminator, so "= / Page Up / Numpad +" ends after
    // "Pag".
    char cut[8] = "x";
    key_command_key_text(&t, SC_ZOOM_IN, cut, sizeof cut);
    EXPECT_STREQ(cut, "= / Pag") << "cut at the buffer's end";
}

}  // namespace
