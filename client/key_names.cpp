/* The names a player reads for keys: see key_names.h. */
#include "key_names.h"

#include <allegro5/allegro.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// One row of the name table. The name points at a string literal, so it outlives any caller and is
// never freed.
struct KeyName {
    int code;
    const char *name;
};

/* Every code of Allegro's table that a keyboard of a desktop sends, by its printed cap or the word
   keyboards print; letters, digits, F1 to F12 and the keypad digits are formed below. */
const KeyName kNames[] = {
    {ALLEGRO_KEY_ESCAPE, "Escape"},
    {ALLEGRO_KEY_TILDE, "`"},
    {ALLEGRO_KEY_MINUS, "-"},
    {ALLEGRO_KEY_EQUALS, "="},
    {ALLEGRO_KEY_BACKSPACE, "Backspace"},
    {ALLEGRO_KEY_TAB, "Tab"},
    {ALLEGRO_KEY_OPENBRACE, "["},
    {ALLEGRO_KEY_CLOSEBRACE, "]"},
    {ALLEGRO_KEY_ENTER, "Enter"},
    {ALLEGRO_KEY_SEMICOLON, ";"},
    {ALLEGRO_KEY_QUOTE, "'"},
    {ALLEGRO_KEY_BACKSLASH, "\\"},
    {ALLEGRO_KEY_BACKSLASH2, "<"},
    {ALLEGRO_KEY_COMMA, ","},
    {ALLEGRO_KEY_FULLSTOP, "."},
    {ALLEGRO_KEY_SLASH, "/"},
    {ALLEGRO_KEY_SPACE, "Space"},
    {ALLEGRO_KEY_INSERT, "Insert"},
    {ALLEGRO_KEY_DELETE, "Delete"},
    {ALLEGRO_KEY_HOME, "Home"},
    {ALLEGRO_KEY_END, "End"},
    {ALLEGRO_KEY_PGUP, "Page Up"},
    {ALLEGRO_KEY_PGDN, "Page Down"},
    {ALLEGRO_KEY_LEFT, "Left"},
    {ALLEGRO_KEY_RIGHT, "Right"},
    {ALLEGRO_KEY_UP, "Up"},
    {ALLEGRO_KEY_DOWN, "Down"},
    {ALLEGRO_KEY_PAD_SLASH, "Numpad /"},
    {ALLEGRO_KEY_PAD_ASTERISK, "Numpad *"},
    {ALLEGRO_KEY_PAD_MINUS, "Numpad -"},
    {ALLEGRO_KEY_PAD_PLUS, "Numpad +"},
    {ALLEGRO_KEY_PAD_DELETE, "Numpad ."},
    {ALLEGRO_KEY_PAD_ENTER, "Numpad Enter"},
    {ALLEGRO_KEY_PAD_EQUALS, "Numpad ="},
    {ALLEGRO_KEY_PRINTSCREEN, "Print Screen"},
    {ALLEGRO_KEY_PAUSE, "Pause"},
    {ALLEGRO_KEY_YEN, "Yen"},
    {ALLEGRO_KEY_KANA, "Kana"},
    {ALLEGRO_KEY_CONVERT, "Convert"},
    {ALLEGRO_KEY_NOCONVERT, "No Convert"},
    {ALLEGRO_KEY_AT, "@"},
    {ALLEGRO_KEY_CIRCUMFLEX, "^"},
    {ALLEGRO_KEY_COLON2, ":"},
    {ALLEGRO_KEY_KANJI, "Kanji"},
    {ALLEGRO_KEY_BACKQUOTE, "`"},
    {ALLEGRO_KEY_SEMICOLON2, ";"},
    {ALLEGRO_KEY_COMMAND, "Command"},
    {ALLEGRO_KEY_LSHIFT, "Left Shift"},
    {ALLEGRO_KEY_RSHIFT, "Right Shift"},
    {ALLEGRO_KEY_LCTRL, "Left Ctrl"},
    {ALLEGRO_KEY_RCTRL, "Right Ctrl"},
    {ALLEGRO_KEY_ALT, "Alt"},
    {ALLEGRO_KEY_ALTGR, "AltGr"},
    {ALLEGRO_KEY_LWIN, "Left Windows"},
    {ALLEGRO_KEY_RWIN, "Right Windows"},
    {ALLEGRO_KEY_MENU, "Menu"},
    {ALLEGRO_KEY_SCROLLLOCK, "Scroll Lock"},
    {ALLEGRO_KEY_NUMLOCK, "Num Lock"},
    {ALLEGRO_KEY_CAPSLOCK, "Caps Lock"},
};

// Linear search by code, first match wins. It knows only the codes listed in kNames;
// key_display_name tries the letter, digit, keypad digit and function key ranges before it comes
// here.
const char *table_name(int code) {
    for (const KeyName &k : kNames)
        if (k.code == code) return k.name;
    // A null result sends key_display_name on to the keyboard layer's own name.
    return nullptr;
}

}  // namespace

// Tries the sources from cheapest to last resort: the four ranges whose names are computed, then
// the table, then the keyboard layer. The computed names rely on Allegro numbering each of those
// ranges without gaps. snprintf ends the text within size, so a small buffer gets a cut name.
void key_display_name(int code, char *out, size_t size) {
    if (!out || size == 0) return;
    if (code >= ALLEGRO_KEY_A && code <= ALLEGRO_KEY_Z) {
        // The offset from the first letter picks the capital: ALLEGRO_KEY_A + 22 gives 'A' + 22,
        // which is "W".
        snprintf(out, size, "%c", 'A' + (code - ALLEGRO_KEY_A));
    } else if (code >= ALLEGRO_KEY_0 && code <= ALLEGRO_KEY_9) {
        snprintf(out, size, "%d", code - ALLEGRO_KEY_0);
    } else if (code >= ALLEGRO_KEY_PAD_0 && code <= ALLEGRO_KEY_PAD_9) {
        snprintf(out, size, "Numpad %d", code - ALLEGRO_KEY_PAD_0);
    } else if (code >= ALLEGRO_KEY_F1 && code <= ALLEGRO_KEY_F12) {
        // The function keys count from 1, hence the + 1: ALLEGRO_KEY_F1 + 4 gives "F5".
        snprintf(out, size, "F%d", code - ALLEGRO_KEY_F1 + 1);
    } else if (const char *name = table_name(code)) {
        snprintf(out, size, "%s", name);
    } else {
        /* The keyboard layer's table covers 1 .. ALLEGRO_KEY_MAX - 1 only (a stored code comes from
           the bindings file as written), and it can be asked only while the keyboard is installed. */
        const bool nameable = code > 0 && code < ALLEGRO_KEY_MAX && al_is_system_installed() && al_is_keyboard_installed();
        const char *layer = nameable ? al_keycode_to_name(code) : nullptr;
        snprintf(out, size, "%s", layer && *layer ? layer : "???");
        out[0] = static_cast<char>(toupper(static_cast<unsigned char>(out[0])));
    }
}

// The prefixes come in the fixed order Ctrl, Shift, Alt whatever the bits' values, so Tab with
// Shift and Ctrl reads "Ctrl+Shift+Tab". Other modifier bits are ignored.
void key_combo_text(int code, int mods, char *out, size_t size) {
    if (!out || size == 0) return;
    char name[KEY_NAME_SIZE];
    key_display_name(code, name, sizeof name);
    snprintf(out, size, "%s%s%s%s", (mods & ALLEGRO_KEYMOD_CTRL) ? "Ctrl+" : "", (mods & ALLEGRO_KEYMOD_SHIFT) ? "Shift+" : "",
             (mods & ALLEGRO_KEYMOD_ALT) ? "Alt+" : "", name);
}
