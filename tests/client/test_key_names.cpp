/* The names a player reads for keys: the table's own names for every kind of key, the keyboard
   layer's (capitalised) for a code the table does not know once a keyboard is installed, and "???"
   where there is no name. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>

#include <cstdlib>
#include <string>

#include "key_names.h"

namespace {

// The buffer starts as "unchanged", so a call that wrote nothing would show up as that word
// instead of passing for a name.
std::string name_of(int code) {
    char out[KEY_NAME_SIZE] = "unchanged";
    key_display_name(code, out, sizeof out);
    return out;
}

TEST(KeyNames, EveryKindOfKeyHasTheNameOnItsCap) {
    const struct {
        int code;
        const char *name;
    } cases[] = {
        {ALLEGRO_KEY_A, "A"},           {ALLEGRO_KEY_W, "W"},               {ALLEGRO_KEY_Z, "Z"},
        {ALLEGRO_KEY_0, "0"},           {ALLEGRO_KEY_9, "9"},               {ALLEGRO_KEY_PAD_0, "Numpad 0"},
        {ALLEGRO_KEY_PAD_7, "Numpad 7"}, {ALLEGRO_KEY_F1, "F1"},            {ALLEGRO_KEY_F12, "F12"},
        {ALLEGRO_KEY_PAD_PLUS, "Numpad +"}, {ALLEGRO_KEY_PAD_MINUS, "Numpad -"}, {ALLEGRO_KEY_PAD_ENTER, "Numpad Enter"},
        {ALLEGRO_KEY_EQUALS, "="},      {ALLEGRO_KEY_MINUS, "-"},           {ALLEGRO_KEY_ENTER, "Enter"},
        {ALLEGRO_KEY_ESCAPE, "Escape"}, {ALLEGRO_KEY_SPACE, "Space"},       {ALLEGRO_KEY_TAB, "Tab"},
        {ALLEGRO_KEY_PGUP, "Page Up"},  {ALLEGRO_KEY_PGDN, "Page Down"},    {ALLEGRO_KEY_HOME, "Home"},
        {ALLEGRO_KEY_BACKSLASH, "\\"},  {ALLEGRO_KEY_QUOTE, "'"},           {ALLEGRO_KEY_LSHIFT, "Left Shift"},
        {ALLEGRO_KEY_CAPSLOCK, "Caps Lock"}, {ALLEGRO_KEY_LEFT, "Left"},    {ALLEGRO_KEY_PRINTSCREEN, "Print Screen"},
    };
    for (const auto &c : cases) EXPECT_EQ(name_of(c.code), c.name) << c.code;
}

TEST(KeyNames, ModifiersComeFirstInOneOrder) {
    char out[KEY_NAME_SIZE];
    // The flags are given as Shift, Ctrl, Alt and come out as Ctrl, Shift, Alt: the written order
    // belongs to the function and not to the caller.
    key_combo_text(ALLEGRO_KEY_M, ALLEGRO_KEYMOD_SHIFT | ALLEGRO_KEYMOD_CTRL | ALLEGRO_KEYMOD_ALT, out, sizeof out);
    EXPECT_STREQ(out, "Ctrl+Shift+Alt+M");
    key_combo_text(ALLEGRO_KEY_PAD_PLUS, ALLEGRO_KEYMOD_ALTGR, out, sizeof out);
    EXPECT_STREQ(out, "Numpad +") << "no other modifier is written";
    // Six bytes hold five characters and the terminator, so "Shift+Numpad +" is cut just before
    // its first plus sign.
    char small[6];
    key_combo_text(ALLEGRO_KEY_PAD_PLUS, ALLEGRO_KEYMOD_SHIFT, small, sizeof small);
    EXPECT_STREQ(small, "Shift") << "cut to the buffer";
    // A size of 0 must leave the buffer as it was, and a null buffer must be passed over even with
    // a size of 8. The second call has no result to compare; it only has to return.
    char untouched[4] = "abc";
    key_combo_text(ALLEGRO_KEY_A, 0, untouched, 0);
    key_display_name(ALLEGRO_KEY_A, nullptr, 8);
    EXPECT_STREQ(untouched, "abc");
}

TEST(KeyNames, CodesWithoutANameAreQuestionMarks) {
    // Covers both sides of the valid range: 0 and -1 below it, ALLEGRO_KEY_MAX as the first code
    // past it, and one far beyond. The cast gives the list a single element type.
    for (int code : {0, -1, static_cast<int>(ALLEGRO_KEY_MAX), 9999}) EXPECT_EQ(name_of(code), "???") << code;
    /* A code the table leaves to the keyboard layer, without a keyboard: no lookup, no crash. */
    EXPECT_EQ(name_of(ALLEGRO_KEY_MODIFIERS - 1), "???");
}

TEST(KeyNames, ACodeTheTableDoesNotKnowTakesTheLayersNameCapitalised) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "the keyboard layer needs a display";
    ASSERT_TRUE(al_init());
    if (!al_install_keyboard()) GTEST_SKIP() << "no keyboard";
    const int code = ALLEGRO_KEY_BUTTON_A;
    std::string layer = al_keycode_to_name(code);
    const std::string shown = name_of(code);
    // toupper is undefined for negative values, so the byte goes through unsigned char first.
    if (!layer.empty()) layer[0] = static_cast<char>(toupper(static_cast<unsigned char>(layer[0])));
    // An installed layer may still have an empty name for the code, and then the question marks
    // are expected.
    EXPECT_EQ(shown, layer.empty() ? "???" : layer);
    // The keyboard goes before the system it was installed on, and tests run later in this process
    // find no keyboard again.
    al_uninstall_keyboard();
    al_uninstall_system();
}

}  // namespace
