/* Textarea editing: the keys as a table of the edge cases, line moves with DejaVu Sans Mono (10
   pixels a glyph), pastes (filtered whole, then all or nothing), masked fields that never give
   their text away, suggestions (token, provider, clamp, accept, placement), and a property test:
   random keys and pastes always leave valid UTF-8 (python3's strict decoder), a length within
   max_len and a caret and selection on character boundaries. The clipboard runs through the
   process-local store without a display, and against xclip under Xvfb. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "k_clipboard.h"
#include "k_gui_internal.h"
#include "k_gui_test_util.h"
#include "k_test_support.h"

namespace {

using kgui_test::Ctx;
using kgui_test::DEJAVU_MONO;
using kgui_test::Font;
using kgui_test::g_font;

// ENV_TTF is needed here because the row test loads a TrueType font.
const auto *const g_env =
    ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment(kgui_test::ENV_TTF));

/* Stands for a display where none is needed: with the clipboard backend ready nothing reads it. */
int g_display_token = 0;
// Only its being non-null counts: the clipboard keys do nothing when the context has no display.
// It points at an int, so it must not reach an Allegro call that uses a display.
ALLEGRO_DISPLAY *const FAKE_DISPLAY = reinterpret_cast<ALLEGRO_DISPLAY *>(&g_display_token);

// One list for the whole program. The Editor constructor and set() both empty it, so a second
// Editor made within a test wipes what the first one recorded.
std::vector<std::string> g_changes;
void record_change(int, const char *text, void *) { g_changes.emplace_back(text); }

/* One textarea and the keys that reach it. */
struct Editor {
    Ctx ctx;
    int win;
    int id;
    // widget and td are looked up once and kept. A test that adds another textarea later still
    // uses them, so it relies on the widget staying at its address.
    K_GUI_WIDGET *widget;
    K_GUI_TEXTAREA_DATA *td;
    ALLEGRO_FONT *font;
    // A null font means the context's default font, which key() fills in. A max_len of 0 does not
    // mean an empty field: the textarea then has a limit of its own in td->max_len.
    Editor(int multiline, size_t max_len, ALLEGRO_FONT *f = nullptr, float w = 300, float h = 200) : font(f) {
        win = k_gui_add_window(ctx, "edit", 0, 0, 600, 400);
        id = k_gui_add_textarea(ctx, win, 10, 10, w, h, multiline, max_len, record_change, nullptr);
        widget = k_gui_get_widget(ctx, id);
        td = static_cast<K_GUI_TEXTAREA_DATA *>(widget->data);
        if (font) widget->font = font;
        ctx->display = FAKE_DISPLAY;
        g_changes.clear();
    }
    // Hands the event straight to the key handler, without a window, focus or an event queue. The
    // result is 1 when the key was consumed and 0 when it is left to others. Padding and scrollbar
    // width come from the style, since Up and Down need the same row layout as the widget.
    int key(int keycode, int unichar = 0, int modifiers = 0) {
        ALLEGRO_KEYBOARD_EVENT ev{};
        ev.type = ALLEGRO_EVENT_KEY_CHAR;
        ev.keycode = keycode;
        ev.unichar = unichar;
        ev.modifiers = static_cast<unsigned>(modifiers);
        return _textarea_handle_key(widget, &ev, font ? font : ctx->default_font, ctx->style.textarea_padding,
                                    ctx->style.scrollbar_size, ctx);
    }
    void type(int c) { key(0, c); }
    // The caret is a byte offset and has to lie on a character boundary of the text. Both ends of
    // the selection collapse onto it, so a test that wants a selection moves sel_anchor
    // afterwards. The changes are emptied last, so that only what the test does next is counted.
    void set(const char *text, size_t caret) {
        k_gui_textarea_set_text(ctx, id, text);
        td->caret = td->sel_anchor = td->sel_end = caret;
        g_changes.clear();
    }
    // Built from the stored length rather than up to the first zero byte, so a wrong length shows
    // in the comparison.
    std::string text() const { return std::string(td->text, td->length); }
};

constexpr int SHIFT = ALLEGRO_KEYMOD_SHIFT, CTRL = ALLEGRO_KEYMOD_CTRL;

// Takes ownership of a malloc'ed string and frees it. Null turns into "(null)", so a missing text
// fails the comparison instead of crashing it.
std::string take(char *text) {
    std::string s = text ? text : "(null)";
    free(text);
    return s;
}

/* ------------------------------------------------------------------------------------------ */
/* Keys                                                                                        */

TEST(GuiEdit, KeysAsATableOfTheirEdgeCases) {
    struct Key {
        int keycode, unichar, modifiers;
    };
    // All positions are byte offsets. The selection runs between anchor and end, in either order,
    // and the end follows the caret in each case. changes counts the calls of the change callback,
    // so replacing a selection gives 2: one for the removal and one for the insertion.
    struct Case {
        const char *name;
        int multiline;
        size_t max_len;
        const char *text;
        size_t caret, anchor;
        std::vector<Key> keys;
        const char *want;
        size_t caret_after, anchor_after, end_after;
        int changes;
        int result; /* of the last key */
    };
    const char *four = "\xF0\x9F\x98\x80"; /* U+1F600 */
    // One byte and then four: the character boundaries are 0, 1 and 5, so a move or deletion by
    // single bytes would stop at 2, 3 or 4. The table keeps pointers into this string, which must
    // outlive it.
    const std::string after4 = std::string("a") + four;
    // Room is counted in bytes and a character goes in whole or not at all. With "abc" and a limit
    // of 5 there are 2 bytes left: the euro sign needs 3 and is refused, the e with acute needs 2
    // and brings the length to 5. A refused character is still consumed, with no change reported,
    // and an invalid one leaves even the selection alone.
    const Case cases[] = {
        {"3-byte char with 2 bytes of room", 0, 5, "abc", 3, 3, {{0, 0x20AC, 0}}, "abc", 3, 3, 3, 0, 1},
        {"2-byte char with 2 bytes of room", 0, 5, "abc", 3, 3, {{0, 0xE9, 0}}, "abc\xC3\xA9", 5, 5, 5, 1, 1},
        {"backspace after a 4-byte char", 0, 0, after4.c_str(), 5, 5, {{ALLEGRO_KEY_BACKSPACE, 8, 0}}, "a", 1, 1, 1, 1, 1},
        {"left from after a 4-byte char", 0, 0, after4.c_str(), 5, 5, {{ALLEGRO_KEY_LEFT, 0, 0}}, after4.c_str(), 1, 1, 1,
         0, 1},
        {"right over a 4-byte char", 0, 0, after4.c_str(), 1, 1, {{ALLEGRO_KEY_RIGHT, 0, 0}}, after4.c_str(), 5, 5, 5, 0, 1},
        {"delete a 4-byte char", 0, 0, after4.c_str(), 1, 1, {{ALLEGRO_KEY_DELETE, 127, 0}}, "a", 1, 1, 1, 1, 1},
        {"enter on one line is not consumed", 0, 0, "ab", 1, 1, {{ALLEGRO_KEY_ENTER, 13, 0}}, "ab", 1, 1, 1, 0, 0},
        {"enter on lines", 1, 0, "ab", 1, 1, {{ALLEGRO_KEY_ENTER, 13, 0}}, "a\nb", 2, 2, 2, 1, 1},
        {"enter replaces the selection", 1, 0, "abcd", 3, 1, {{ALLEGRO_KEY_ENTER, 13, 0}}, "a\nd", 2, 2, 2, 2, 1},
        {"enter without room", 1, 2, "ab", 1, 1, {{ALLEGRO_KEY_ENTER, 13, 0}}, "ab", 1, 1, 1, 0, 1},
        {"shift home then shift end", 0, 0, "abcdef", 3, 3, {{ALLEGRO_KEY_HOME, 0, SHIFT}, {ALLEGRO_KEY_END, 0, SHIFT}},
         "abcdef", 6, 3, 6, 0, 1},
        {"shift home", 0, 0, "abcdef", 3, 3, {{ALLEGRO_KEY_HOME, 0, SHIFT}}, "abcdef", 0, 3, 0, 0, 1},
        {"home collapses", 0, 0, "abcdef", 3, 1, {{ALLEGRO_KEY_HOME, 0, 0}}, "abcdef", 0, 0, 0, 0, 1},
        {"control x with nothing selected", 0, 0, "abc", 2, 2, {{ALLEGRO_KEY_X, 24, CTRL}}, "abc", 2, 2, 2, 0, 1},
        {"control a", 0, 0, "abc", 1, 1, {{ALLEGRO_KEY_A, 1, CTRL}}, "abc", 3, 0, 3, 0, 1},
        {"control left acts as left", 0, 0, "abc", 2, 2, {{ALLEGRO_KEY_LEFT, 0, CTRL}}, "abc", 1, 1, 1, 0, 1},
        {"left collapses a selection to its start", 0, 0, "abcdef", 4, 1, {{ALLEGRO_KEY_LEFT, 0, 0}}, "abcdef", 1, 1, 1, 0,
         1},
        {"right collapses a selection to its end", 0, 0, "abcdef", 1, 4, {{ALLEGRO_KEY_RIGHT, 0, 0}}, "abcdef", 4, 4, 4, 0,
         1},
        {"shift left at 0 does nothing", 0, 0, "abc", 0, 0, {{ALLEGRO_KEY_LEFT, 0, SHIFT}}, "abc", 0, 0, 0, 0, 1},
        {"shift right extends", 0, 0, "a\xC3\xA9z", 1, 1, {{ALLEGRO_KEY_RIGHT, 0, SHIFT}}, "a\xC3\xA9z", 3, 1, 3, 0, 1},
        {"typing replaces the selection", 0, 0, "abcd", 1, 3, {{0, 'X', 0}}, "aXd", 2, 2, 2, 2, 1},
        {"control characters are consumed", 0, 0, "ab", 1, 1, {{ALLEGRO_KEY_TAB, 9, 0}}, "ab", 1, 1, 1, 0, 1},
        {"a surrogate is no character", 0, 0, "ab", 1, 3, {{0, 0xD83D, 0}}, "ab", 1, 3, 1, 0, 1},
        {"above U+10FFFF is no character", 0, 0, "ab", 1, 1, {{0, 0x110000, 0}}, "ab", 1, 1, 1, 0, 1},
        {"U+10FFFF is one", 0, 0, "", 0, 0, {{0, 0x10FFFF, 0}}, "\xF4\x8F\xBF\xBF", 4, 4, 4, 1, 1},
        {"backspace at 0", 0, 0, "ab", 0, 0, {{ALLEGRO_KEY_BACKSPACE, 8, 0}}, "ab", 0, 0, 0, 0, 1},
        {"delete at the end", 0, 0, "ab", 2, 2, {{ALLEGRO_KEY_DELETE, 127, 0}}, "ab", 2, 2, 2, 0, 1},
        {"up on one line does nothing", 0, 0, "ab", 1, 1, {{ALLEGRO_KEY_UP, 0, 0}}, "ab", 1, 1, 1, 0, 1},
    };
    for (const Case &c : cases) {
        Editor e(c.multiline, c.max_len);
        e.set(c.text, c.caret);
        // Has to follow set(), which collapses the selection. sel_end stays at the caret, so caret
        // 3 with anchor 1 in "abcd" selects "bc".
        e.td->sel_anchor = c.anchor;
        int result = -1;
        for (const Key &k : c.keys) result = e.key(k.keycode, k.unichar, k.modifiers);
        EXPECT_EQ(e.text(), c.want) << c.name;
        EXPECT_EQ(e.td->caret, c.caret_after) << c.name;
        EXPECT_EQ(e.td->sel_anchor, c.anchor_after) << c.name;
        EXPECT_EQ(e.td->sel_end, c.end_after) << c.name;
        EXPECT_EQ(static_cast<int>(g_changes.size()), c.changes) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(e.td->manual_scroll, 0) << c.name;
    }
}

TEST(GuiEdit, EveryKeyRestartsTheBlinkAndDropsTheWheelScroll) {
    Editor e(1, 0);
    e.td->manual_scroll = 1;
    // A negative time that the handler must overwrite with the current one; any fresh positive
    // time passes.
    e.td->caret_time = -5;
    e.key(ALLEGRO_KEY_RIGHT);
    EXPECT_EQ(e.td->manual_scroll, 0);
    EXPECT_GT(e.td->caret_time, 0);
    // With everything null the handler returns 0, not consumed, before it touches its arguments.
    EXPECT_EQ(_textarea_handle_key(nullptr, nullptr, nullptr, 0, 0, nullptr), 0);
}

TEST(GuiEdit, UpAndDownMoveToTheNearestColumnOfTheNextRow) {
    Font mono(DEJAVU_MONO, 16);
    ASSERT_NE(mono.font, nullptr);
    /* 60 + 8 wide: six glyphs a row. Rows: "abcdef", "ghij\n", "xy\n", "12345". */
    Editor e(1, 0, mono.font, 68, 300);
    // The rows start at bytes 0, 6, 11 and 14. From 3, column 3, Down goes to 6 + 3 = 9, then to
    // the end of the short row "xy" at 13. The column is taken anew from there, so the next stop
    // is 14 + 2 = 16 and not 17. On the last row Down goes to the end, 19, and stays.
    e.set("abcdefghij\nxy\n12345", 3);
    const size_t downs[] = {9, 13, 16, 19, 19};
    for (size_t want : downs) {
        e.key(ALLEGRO_KEY_DOWN);
        EXPECT_EQ(e.td->caret, want);
        EXPECT_EQ(e.td->sel_anchor, want);
    }
    // The way back from column 2: the end of "xy" at 13, then 6 + 2 = 8, then 2. On the first row
    // Up goes to 0 and stays there.
    e.td->caret = e.td->sel_anchor = e.td->sel_end = 16;
    const size_t ups[] = {13, 8, 2, 0, 0};
    for (size_t want : ups) {
        e.key(ALLEGRO_KEY_UP);
        EXPECT_EQ(e.td->caret, want);
    }
    /* With Shift the anchor stays: Up on the first row selects to 0. */
    e.td->caret = e.td->sel_anchor = e.td->sel_end = 4;
    e.key(ALLEGRO_KEY_UP, 0, SHIFT);
    EXPECT_EQ(e.td->caret, 0u);
    EXPECT_EQ(e.td->sel_anchor, 4u);
    EXPECT_EQ(e.td->sel_end, 0u);
    e.key(ALLEGRO_KEY_DOWN, 0, SHIFT);
    EXPECT_EQ(e.td->sel_anchor, 4u);
    EXPECT_EQ(e.td->sel_end, 6u) << "row 1 at x 0";
    EXPECT_TRUE(g_changes.empty());
    /* Without a font Up and Down do nothing. */
    Editor plain(1, 0);
    plain.set("a\nb", 3);
    plain.font = nullptr;
    // The handler is called directly because key() would put the default font in place of the null
    // one. The caret is on the second row, so Up would have somewhere to go if a font were there.
    ALLEGRO_KEYBOARD_EVENT ev{};
    ev.keycode = ALLEGRO_KEY_UP;
    EXPECT_EQ(_textarea_handle_key(plain.widget, &ev, nullptr, 4, 12, plain.ctx), 1);
    EXPECT_EQ(plain.td->caret, 3u);
}

/* ------------------------------------------------------------------------------------------ */
/* Pasting and the clipboard without a display                                                 */

TEST(GuiEdit, PasteIsFilteredWholeThenAllOrNothing) {
    struct Case {
        int multiline;
        size_t max_len;
        const char *text;
        size_t caret, anchor;
        std::string paste;
        const char *want;
        size_t caret_after;
    };
    // Carriage returns and other control bytes are dropped, and a line feed stays only in a
    // multiline field. The literal is split after \x01 because the digit 2 would otherwise become
    // part of the hex escape. Each ill-formed byte turns into a U+FFFD of 3 bytes, so the encoded
    // surrogate gives 1 + 9 + 1 = 11. Size is judged after the filtering: 15 bytes shrink to 5 and
    // fit.
    const Case cases[] = {
        {0, 0, "", 0, 0, "a\r\nb", "ab", 2},
        {1, 0, "", 0, 0, "a\r\nb", "a\nb", 3},
        {0, 0, "xy", 1, 1, "\t1\x01" "2\x1F", "x12y", 3},
        {0, 8, "abc", 3, 3, "0123456789", "abc", 3},          /* 10 bytes into 5 of room: nothing */
        {0, 8, "abcdef", 5, 1, "0123456789", "af", 1},        /* ... but the selection is gone */
        {0, 8, "abc", 3, 3, "\r\r\r\r\r\r\r\r\r\r12345", "abc12345", 8}, /* 15 bytes, 5 kept: fits */
        /* Ill-formed UTF-8 becomes U+FFFD: an encoded surrogate, a lone continuation byte, a cut
           sequence, a value above U+10FFFF. */
        {0, 0, "", 0, 0, "a\xED\xA0\x80" "b", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b", 11},
        {0, 0, "", 0, 0, "\x80", "\xEF\xBF\xBD", 3},
        {0, 0, "", 0, 0, "\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD", 6},
        {0, 0, "", 0, 0, "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 12},
        {0, 0, "", 0, 0, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 9},
    };
    for (const Case &c : cases) {
        Editor e(c.multiline, c.max_len);
        e.set(c.text, c.caret);
        e.td->sel_anchor = c.anchor;
        // Goes straight to the insertion that a paste ends in, so neither the clipboard nor a
        // display has a say in the result.
        _textarea_insert_text(e.widget, e.td, c.paste.c_str());
        EXPECT_EQ(e.text(), c.want) << c.paste;
        EXPECT_EQ(e.td->caret, c.caret_after) << c.paste;
        EXPECT_EQ(e.td->sel_anchor, e.td->caret);
    }
}

TEST(GuiEdit, AlongPasteIsNeverCut) {
    /* Past 4095 bytes a paste is still taken whole when it fits, and refused whole when not. */
    const std::string big = std::string(5000, 'p') + "\xE2\x82\xAC";
    Editor fits(0, 6000);
    _textarea_insert_text(fits.widget, fits.td, big.c_str());
    EXPECT_EQ(fits.text(), big);
    // The text is 5003 bytes against a limit of 5002. Filling the room there is would leave two
    // bytes of the euro sign, which is not valid UTF-8.
    Editor tight(0, 5002);
    _textarea_insert_text(tight.widget, tight.td, big.c_str());
    EXPECT_EQ(tight.text(), "") << "one byte short: nothing, not a cut euro sign";
}

TEST(GuiEdit, ClipboardKeysThroughTheLocalStore) {
    // A known text is there first, so the reads below show that Control C really replaced it.
    k_clipboard_set(0, "earlier");
    Editor e(0, 0);
    e.set("hello world", 11);
    // The caret is at 11, so bytes 6 to 11, "world", are selected. Copying leaves the selection as
    // it was, and the cut that follows removes the same word.
    e.td->sel_anchor = 6;
    e.key(ALLEGRO_KEY_C, 3, CTRL);
    EXPECT_EQ(take(k_clipboard_get(0)), "world");
    e.key(ALLEGRO_KEY_X, 24, CTRL);
    EXPECT_EQ(e.text(), "hello ");
    EXPECT_EQ(take(k_clipboard_get(0)), "world");
    e.key(ALLEGRO_KEY_HOME);
    e.key(ALLEGRO_KEY_V, 22, CTRL);
    EXPECT_EQ(e.text(), "worldhello ");
    EXPECT_EQ(e.td->caret, 5u);
    /* Without a display the keys do nothing but are consumed. */
    e.ctx->display = nullptr;
    // "world" is selected again, so Control X would have something to cut if the missing display
    // did not stop it.
    e.td->sel_anchor = 0;
    EXPECT_EQ(e.key(ALLEGRO_KEY_X, 24, CTRL), 1);
    EXPECT_EQ(e.text(), "worldhello ");
    EXPECT_EQ(e.key(ALLEGRO_KEY_V, 22, CTRL), 1);
    EXPECT_EQ(e.text(), "worldhello ");
    // The store is shared by the whole process, so the test does not leave its text there for the
    // next one.
    k_clipboard_set(0, nullptr);
}

TEST(GuiEdit, MaskedFieldNeverGivesItsTextAway) {
    k_clipboard_set(0, "earlier");
    Editor e(0, 0);
    e.set("s3cret", 6);
    e.td->mask_char = '*';
    // Selects the whole text first; with nothing selected, copy and cut would leave the clipboard
    // alone even without the mask.
    e.key(ALLEGRO_KEY_A, 1, CTRL);
    e.key(ALLEGRO_KEY_C, 3, CTRL);
    EXPECT_EQ(take(k_clipboard_get(0)), "earlier");
    e.key(ALLEGRO_KEY_X, 24, CTRL);
    EXPECT_EQ(e.text(), "s3cret") << "cutting would only lose the text";
    EXPECT_EQ(take(k_clipboard_get(0)), "earlier");
    // The copy function looks at the mask itself, so calling it without the key handler gives
    // nothing away either.
    _textarea_copy_to_clipboard(e.td, FAKE_DISPLAY);
    EXPECT_EQ(take(k_clipboard_get(0)), "earlier");
    /* Pasting into it still works. */
    e.key(ALLEGRO_KEY_V, 22, CTRL);
    // The selection made by Control A is still there, as neither copy nor cut touched it, so the
    // paste replaces the whole text.
    EXPECT_EQ(e.text(), "earlier");
    k_clipboard_set(0, nullptr);
}

TEST(GuiEdit, SelectionCopiesAreCutToTheText) {
    struct Case {
        long a, b;
        const char *want;
    };
    // The two ends may come in either order, and an end past the text is cut to it: 2 to 99 of
    // "abcde" gives "cde". A negative position is not cut to 0 but gives null, as do an empty
    // range and one that begins past the text.
    const Case cases[] = {{1, 3, "bc"}, {3, 1, "bc"}, {2, 99, "cde"}, {-1, 3, nullptr}, {2, 2, nullptr}, {9, 12, nullptr}};
    for (const Case &c : cases) {
        char *got = _selection_copy("abcde", 5, c.a, c.b, "sel");
        if (c.want)
            EXPECT_EQ(take(got), c.want) << c.a << " " << c.b;
        else
            EXPECT_EQ(got, nullptr) << c.a << " " << c.b;
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Suggestions                                                                                 */

struct Provider {
    // Each question is recorded before it is answered, so the size of queries tells how often the
    // provider was asked and its entries tell for which token.
    std::vector<std::string> queries;
    std::vector<std::string> answers;
    int raw_count = -1; /* when >= 0, written straight into the record */
};
// The items go through the public call, which refuses duplicates. raw_count is written after them,
// so it overrides whatever count they produced. The user data must be a Provider that lives as
// long as the textarea may ask.
void provide(const char *token, void *handle, void *user_data) {
    auto *p = static_cast<Provider *>(user_data);
    p->queries.emplace_back(token);
    for (const std::string &a : p->answers) k_gui_textarea_suggest_add(handle, a.c_str());
    if (p->raw_count >= 0) static_cast<K_GUI_SUGGEST_HANDLE *>(handle)->td->suggest_count = p->raw_count;
}

TEST(GuiEdit, SuggestionQueryIsTheTokenUpToTheCaret) {
    struct Case {
        const char *delimiters;
        const char *text;
        size_t caret;
        const char *query;
        size_t start, end;
    };
    // The query ends at the caret but the token runs on to the next delimiter: in "red, green"
    // with the caret at 7 the query is "gr" and the range 5 to 10, so accepting replaces the whole
    // word. Blanks after a delimiter are not part of the token, which is why "a;\t b" starts at 4.
    // Without delimiters the whole text is one token, less its leading blanks.
    const Case cases[] = {
        {", ", "red, gre", 8, "gre", 5, 8},   {", ", "red, gre, blue", 8, "gre", 5, 8},
        {", ", "red, green", 7, "gr", 5, 10}, {nullptr, "  hello world", 13, "hello world", 2, 13},
        {";", "a;\t b", 5, "b", 4, 5},        {";", "a; ", 3, "", 3, 3},
    };
    for (const Case &c : cases) {
        Editor e(0, 0);
        Provider p;
        k_gui_textarea_set_suggest(e.ctx, e.id, provide, c.delimiters, &p);
        e.set(c.text, c.caret);
        // Values that no case wants, so an output left unwritten fails the comparison.
        size_t start = 99, end = 99;
        _suggest_token_range(e.td, &start, &end);
        EXPECT_EQ(start, c.start) << c.text;
        EXPECT_EQ(end, c.end) << c.text;
        // Setting the text does not ask the provider, so the one query expected below comes from
        // this call.
        _suggest_refresh(e.ctx, e.widget, 0);
        if (c.query[0]) {
            ASSERT_EQ(p.queries.size(), 1u) << c.text;
            EXPECT_EQ(p.queries[0], c.query);
        } else {
            EXPECT_TRUE(p.queries.empty()) << "an empty query closes the list without asking";
        }
    }
}

TEST(GuiEdit, ProviderIsAskedAgainUntilItAnswers) {
    Editor e(0, 0);
    Provider p;
    k_gui_textarea_set_suggest(e.ctx, e.id, provide, " ", &p);
    e.set("gre", 3);
    _suggest_refresh(e.ctx, e.widget, 0);
    _suggest_refresh(e.ctx, e.widget, 0);
    EXPECT_EQ(p.queries.size(), 2u) << "an empty answer is asked for again";
    EXPECT_EQ(k_gui_textarea_suggest_is_open(e.ctx, e.id), 0);
    // From here the provider answers. The refresh that follows is the third question, and it opens
    // the list with two items, the first of them selected.
    p.answers = {"green", "grey", "green"};
    _suggest_refresh(e.ctx, e.widget, 0);
    EXPECT_EQ(k_gui_textarea_suggest_is_open(e.ctx, e.id), 1);
    EXPECT_EQ(e.td->suggest_count, 2) << "the duplicate is refused";
    EXPECT_EQ(e.td->suggest_selected, 0);
    EXPECT_EQ(e.ctx->open_suggest, e.id);
    _suggest_refresh(e.ctx, e.widget, 0);
    EXPECT_EQ(p.queries.size(), 3u) << "an open list for the same token is not asked again";
    _suggest_refresh(e.ctx, e.widget, 1);
    EXPECT_EQ(p.queries.size(), 4u) << "unless forced";
    // Closing resets the context's open_suggest as well as the textarea's own state, including the
    // token the list was opened for.
    k_gui_textarea_suggest_close(e.ctx, e.id);
    EXPECT_EQ(e.ctx->open_suggest, -1);
    EXPECT_EQ(e.td->suggest_selected, -1);
    EXPECT_STREQ(e.td->suggest_prefix, "");
}

TEST(GuiEdit, ProviderCountIsClampedToTheItemsThatExist) {
    struct Case {
        int raw;
        int want;
        int open;
    };
    // Counts above the array's size come down to K_GUI_SUGGEST_MAX, a negative one becomes 0 and
    // opens no list, and 7 lies within the range and is kept as it is.
    const Case cases[] = {{500, K_GUI_SUGGEST_MAX, 1}, {65, K_GUI_SUGGEST_MAX, 1}, {-3, 0, 0}, {7, 7, 1}};
    for (const Case &c : cases) {
        Editor e(0, 0);
        Provider p;
        p.raw_count = c.raw;
        k_gui_textarea_set_suggest(e.ctx, e.id, provide, nullptr, &p);
        e.set("x", 1);
        /* What a careless provider leaves: texts without their terminator. */
        _suggest_refresh(e.ctx, e.widget, 1);
        EXPECT_EQ(e.td->suggest_count, c.want) << c.raw;
        EXPECT_EQ(e.td->suggest_open, c.open) << c.raw;
        if (c.open) {
            // Each byte of each text is overwritten, terminators included. The forced refresh must
            // put a terminator back in every counted item, which the strnlen check below proves
            // without reading past the buffer. The array exists by now because the first refresh
            // opened the list.
            for (int i = 0; i < K_GUI_SUGGEST_MAX; i++) memset(e.td->suggest_items[i].text, 'z', K_GUI_ITEM_TEXT_SIZE);
            _suggest_refresh(e.ctx, e.widget, 1);
            for (int i = 0; i < e.td->suggest_count; i++)
                EXPECT_LT(strnlen(e.td->suggest_items[i].text, K_GUI_ITEM_TEXT_SIZE), static_cast<size_t>(K_GUI_ITEM_TEXT_SIZE));
            // The highest index the clamped count allows. With a raw count of 500 left in place
            // this would lie far outside the array.
            e.td->suggest_selected = e.td->suggest_count - 1;
            _suggest_accept(e.ctx, e.widget); /* the last counted item: within the array */
        }
    }
}

TEST(GuiEdit, AcceptReplacesTheTokenOrOnlyClosesWhenItWouldNotFit) {
    struct Case {
        size_t max_len;
        const char *text;
        size_t caret;
        const char *want;
        size_t caret_after;
        int changes;
    };
    // Replacing "gre" by "green" takes the text from 8 bytes to 10: a limit of 10 just allows it,
    // a limit of 9 does not. Text after the token stays, and the caret goes to the end of the
    // inserted word, 5 + 5 = 10.
    const Case cases[] = {
        {0, "red, gre", 8, "red, green", 10, 1},
        {0, "red, gre, blue", 8, "red, green, blue", 10, 1},
        {10, "red, gre", 8, "red, green", 10, 1}, /* exactly max_len */
        {9, "red, gre", 8, "red, gre", 8, 0},     /* one byte short: closed, unchanged */
    };
    for (const Case &c : cases) {
        Editor e(0, c.max_len);
        Provider p;
        p.answers = {"green"};
        k_gui_textarea_set_suggest(e.ctx, e.id, provide, ", ", &p);
        e.set(c.text, c.caret);
        _suggest_refresh(e.ctx, e.widget, 0);
        ASSERT_EQ(e.td->suggest_open, 1);
        _suggest_accept(e.ctx, e.widget);
        EXPECT_EQ(e.text(), c.want) << c.max_len << " " << c.text;
        EXPECT_EQ(e.td->caret, c.caret_after);
        EXPECT_EQ(e.td->suggest_open, 0);
        EXPECT_EQ(e.ctx->open_suggest, -1);
        // The token is exchanged in one step and reported once, whereas typing over a selection
        // reports twice.
        EXPECT_EQ(static_cast<int>(g_changes.size()), c.changes);
    }
}

TEST(GuiEdit, OnlyOneSuggestionListIsOpen) {
    Editor e(0, 0);
    const int other = k_gui_add_textarea(e.ctx, e.win, 10, 100, 100, 20, 0, 0, nullptr, nullptr);
    K_GUI_WIDGET *ow = k_gui_get_widget(e.ctx, other);
    Provider p;
    p.answers = {"one"};
    k_gui_textarea_set_suggest(e.ctx, e.id, provide, nullptr, &p);
    k_gui_textarea_set_suggest(e.ctx, other, provide, nullptr, &p);
    e.set("o", 1);
    // No caret is set by hand here: setting the text has to leave it after the "o", or the query
    // would be empty and no list would open.
    k_gui_textarea_set_text(e.ctx, other, "o");
    _suggest_refresh(e.ctx, e.widget, 0);
    // The first list is still open at this point. Opening the second has to close it and move the
    // context's open_suggest over.
    _suggest_refresh(e.ctx, ow, 0);
    EXPECT_EQ(e.ctx->open_suggest, other);
    EXPECT_EQ(k_gui_textarea_suggest_is_open(e.ctx, e.id), 0);
    EXPECT_EQ(k_gui_textarea_suggest_is_open(e.ctx, other), 1);
}

TEST(GuiEdit, SuggestionBoxOpensBelowUnlessTheDisplayEndsFirst) {
    struct Case {
        float widget_y, display_h;
        int count;
        float want_y;
    };
    /* Window content starts at y 28 (title bar); rows 8 + 4 high, at most 8 shown. */
    const Case cases[] = {
        {10, 0, 3, 28 + 10 + 20},               /* no display height: below */
        {10, 400, 3, 28 + 10 + 20},             /* fits below */
        {300, 400, 10, 28 + 300 - 96},          /* passes the bottom, fits above */
        {30, 150, 10, 28 + 30 + 20},            /* fits neither: more room below (72 > 58) */
        {60, 150, 10, 28 + 60 - 96},            /* fits neither: more room above (88 > 42) */
    };
    for (const Case &c : cases) {
        Ctx ctx;
        const int win = k_gui_add_window(ctx, "s", 0, 0, 400, 400);
        const int id = k_gui_add_textarea(ctx, win, 5, c.widget_y, 120, 20, 0, 0, nullptr, nullptr);
        K_GUI_WIDGET *w = k_gui_get_widget(ctx, id);
        auto *td = static_cast<K_GUI_TEXTAREA_DATA *>(w->data);
        ctx->display_h = c.display_h;
        // While the list is closed the function returns 0, and null is accepted for each output.
        EXPECT_EQ(_suggest_box(ctx, w, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0) << "closed";
        Provider p;
        // The texts are numbered because duplicates are refused, and each begins with "i", the
        // text of the field.
        for (int i = 0; i < c.count; i++) p.answers.push_back("item" + std::to_string(i));
        k_gui_textarea_set_suggest(ctx, id, provide, nullptr, &p);
        k_gui_textarea_set_text(ctx, id, "i");
        _suggest_refresh(ctx, w, 0);
        ASSERT_EQ(td->suggest_open, 1);
        float x = -1, y = -1, bw = -1, bh = -1, rh = -1;
        int rows = -1;
        ASSERT_EQ(_suggest_box(ctx, w, &x, &y, &bw, &bh, &rh, &rows), 1);
        EXPECT_FLOAT_EQ(x, 5);
        EXPECT_FLOAT_EQ(bw, 120);
        EXPECT_FLOAT_EQ(rh, 12);
        // Ten items still give eight rows, and the height follows the rows shown, not the items.
        EXPECT_EQ(rows, std::min(c.count, 8));
        EXPECT_FLOAT_EQ(bh, 12.0f * static_cast<float>(rows));
        EXPECT_FLOAT_EQ(y, c.want_y) << c.widget_y << " in " << c.display_h;
    }
}

TEST(GuiEdit, SetSuggestStoresTheProviderOrWarns) {
    Editor e(0, 0);
    Provider p;
    p.answers = {"x1"};
    // Ten delimiters are given and the first seven are kept.
    k_gui_textarea_set_suggest(e.ctx, e.id, provide, "0123456789", &p);
    EXPECT_STREQ(e.td->suggest_triggers, "0123456");
    // The list is open and its items are allocated before the provider is taken away, so the
    // checks below show that removing it closes the list and releases the items too.
    e.set("x", 1);
    _suggest_refresh(e.ctx, e.widget, 0);
    ASSERT_NE(e.td->suggest_items, nullptr);
    k_gui_textarea_set_suggest(e.ctx, e.id, nullptr, nullptr, nullptr);
    EXPECT_EQ(e.td->suggest_items, nullptr);
    EXPECT_EQ(e.td->suggest_open, 0);
    EXPECT_STREQ(e.td->suggest_triggers, "");
    _suggest_refresh(e.ctx, e.widget, 1); /* no provider: nothing */
    EXPECT_EQ(e.td->suggest_items, nullptr);
    const int label = k_gui_add_label(e.ctx, e.win, "l", 0, 0, 10, 10, 0);
    ktest::LogCapture log(4);
    k_gui_textarea_set_suggest(e.ctx, label, provide, nullptr, &p);
    EXPECT_TRUE(log.contains("k_gui_textarea_set_suggest: widget " + std::to_string(label) + " is not a textarea"))
        << log.text();
    // On a label the query answers 0, and the close that follows has no result to check: it only
    // has to return.
    EXPECT_EQ(k_gui_textarea_suggest_is_open(e.ctx, label), 0);
    k_gui_textarea_suggest_close(e.ctx, label);
}

/* ------------------------------------------------------------------------------------------ */
/* Random editing                                                                              */

/* A random piece of input: characters of every length, line ends, control bytes and the byte
   forms of surrogates and of values outside Unicode. */
std::string random_bytes(std::mt19937 &rng) {
    // Cut pieces can meet their missing half: "\xC3" followed by "\x80" makes a valid character
    // across two pieces. No piece contains a zero byte, so c_str() passes the whole string on.
    // There are 0 to 11 pieces, so the empty paste occurs as well.
    static const char *const pieces[] = {
        "a", "Z", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\r\n", "\n", "\r", "\t", "\x01", "\x7F",
        "\xED\xA0\x80", "\xED\xBF\xBF", "\x80", "\xBF", "\xC3", "\xE2\x82", "\xF4\x90\x80\x80", "\xC0\xAF", "\xFF",
    };
    std::string s;
    const int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; i++) s += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    return s;
}

int random_character(std::mt19937 &rng) {
    // The first four cases cover the characters of one, two, three and four bytes in UTF-8; the
    // three-byte range still includes the surrogates. The last three are values that must not
    // enter the text as they are, among them 0, -1 and -2.
    switch (rng() % 8) {
        case 0: return 32 + static_cast<int>(rng() % 95);
        case 1: return 0x80 + static_cast<int>(rng() % 0x780);
        case 2: return 0x800 + static_cast<int>(rng() % 0xF800);
        case 3: return 0x10000 + static_cast<int>(rng() % 0x100000);
        case 4: return 0xD800 + static_cast<int>(rng() % 0x800); /* surrogates */
        case 5: return static_cast<int>(rng() % 32);              /* control characters */
        case 6: return 0x110000 + static_cast<int>(rng() % 1000);
        default: return -static_cast<int>(rng() % 3);
    }
}

// Bytes from 0x80 to 0xBF continue a character, and any other byte starts one. The end of the text
// is a boundary too and is settled before the text is read.
bool on_boundary(const K_GUI_TEXTAREA_DATA *td, size_t at) {
    if (at > td->length) return false;
    if (at == td->length) return true;
    const unsigned char c = static_cast<unsigned char>(td->text[at]);
    return c < 0x80 || c > 0xBF;
}

TEST(GuiEdit, RandomKeysAndPastesKeepTheTextValid) {
    static const int keys[] = {ALLEGRO_KEY_BACKSPACE, ALLEGRO_KEY_DELETE, ALLEGRO_KEY_HOME, ALLEGRO_KEY_END,
                               ALLEGRO_KEY_LEFT,      ALLEGRO_KEY_RIGHT,  ALLEGRO_KEY_UP,   ALLEGRO_KEY_DOWN,
                               ALLEGRO_KEY_ENTER};
    // The seed is fixed, so a failing round and step can be run again.
    std::mt19937 rng(2024);
    std::ostringstream texts;
    int failures = 0;
    for (int round = 0; round < 60; round++) {
        // Line mode follows round % 2 and the limit round % 3, so six rounds go through all
        // combinations. Limits of 1 to 40 bytes are reached quickly, which puts many edits at the
        // point where a character or paste no longer fits.
        const int multiline = round % 2;
        const size_t max_len = round % 3 == 0 ? 0 : 1 + rng() % 40;
        Editor e(multiline, max_len, nullptr, 40 + static_cast<float>(rng() % 100), 60);
        for (int step = 0; step < 300; step++) {
            // Allegro's Shift and Control bits are 1 and 2, so the four values of the remainder
            // are no modifier, either one, or both.
            const int mods = static_cast<int>(rng() % 4) & (SHIFT | CTRL);
            switch (rng() % 6) {
                case 0:
                case 1: e.key(0, random_character(rng), mods & SHIFT); break;
                case 2: e.key(keys[rng() % (sizeof keys / sizeof *keys)], 0, mods); break;
                case 3: _textarea_insert_text(e.widget, e.td, random_bytes(rng).c_str()); break;
                case 4: {
                    const int clip[] = {ALLEGRO_KEY_A, ALLEGRO_KEY_C, ALLEGRO_KEY_X, ALLEGRO_KEY_V};
                    // The store is refilled only now and then, so Control V pastes raw, partly
                    // ill-formed bytes at some times and text the editor itself copied at others.
                    if (rng() % 3 == 0) k_clipboard_set(0, random_bytes(rng).c_str());
                    e.key(clip[rng() % 4], 0, CTRL);
                    break;
                }
                default: {
                    /* The pointer puts the caret and the selection on any boundary. */
                    const size_t a = _textarea_offset_at(e.td, g_font, static_cast<float>(rng() % 200),
                                                         static_cast<float>(rng() % 80), 10, 10, e.widget->w, 60, 4, 12);
                    // The caret and the end of the selection move together, as they do everywhere
                    // else, and the anchor follows half the time. Otherwise the old anchor stays
                    // and a selection appears.
                    e.td->caret = e.td->sel_end = a;
                    if (rng() % 2) e.td->sel_anchor = a;
                    break;
                }
            }
            // Comparing strlen with the stored length finds both a zero byte inside the text and a
            // missing or misplaced terminator. The boundary checks also reject offsets past the
            // end, and a single-line field must not hold a line feed whichever way the text came
            // in.
            const bool ok = e.td->length <= e.td->max_len && strlen(e.td->text) == e.td->length &&
                            on_boundary(e.td, e.td->caret) && on_boundary(e.td, e.td->sel_anchor) &&
                            on_boundary(e.td, e.td->sel_end) && (multiline || !strchr(e.td->text, '\n'));
            // Every failure is counted but only the first five are described, since one broken
            // state tends to last for many steps.
            if (!ok && failures++ < 5)
                ADD_FAILURE() << "round " << round << " step " << step << ": length " << e.td->length << " caret "
                              << e.td->caret << " anchor " << e.td->sel_anchor << " end " << e.td->sel_end;
            // Twelve texts a round, 720 in all, are collected and given to the decoder in one go
            // after the loops, so Python need not be started for each of them.
            if (step % 25 == 0) {
                std::string t = e.text();
                for (char &ch : t)
                    if (ch == '\n') ch = ' '; /* one text a line for the decoder */
                texts << t << '\n';
            }
        }
    }
    k_clipboard_set(0, nullptr);
    EXPECT_EQ(failures, 0);
    // An empty result means that the strict decoder accepted each line.
    EXPECT_EQ(kgui_test::python_invalid_utf8(texts.str()), "");
}

/* ------------------------------------------------------------------------------------------ */
/* The clipboard against another program under an X server                                     */

/* The CLIPBOARD selection is one per X server and test programs run in parallel: the tests that
   use it take turns through the lock file of the clipboard's own tests. */
class XClipboard : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kgui_test::have_display()) GTEST_SKIP() << "needs an X display (DISPLAY unset)";
        if (!ktest::have_program("xclip")) GTEST_SKIP() << "needs xclip (Debian package xclip)";
        // The descriptor is closed on exec, so the xclip left in the background by a test does not
        // inherit it. An flock lasts until all copies of its descriptor are closed, so xclip would
        // otherwise hold the lock after the test is over.
        lock_fd_ = open("/tmp/kestova-test-x11-clipboard.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        ASSERT_GE(lock_fd_, 0);
        // Waits until no other test program holds the lock, and only then goes on to the display.
        ASSERT_EQ(flock(lock_fd_, LOCK_EX), 0);
        /* LeakSanitizer matches Mesa's allocations only while its driver stays loaded. */
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        display_ = al_create_display(64, 64);
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override {
        // Googletest calls TearDown even when SetUp skipped or failed, so the display may be null
        // and the descriptor still -1.
        if (display_) {
            k_clipboard_set(0, "done"); /* takes the selection back from any xclip left serving */
            al_destroy_display(display_);
        }
        // Closing the descriptor releases the lock, so it comes last: by then the selection has
        // been taken back and the display is gone, and the next test may begin.
        if (lock_fd_ >= 0) close(lock_fd_);
    }
    /* What another program reads from the CLIPBOARD selection. */
    static std::string xclip_out() {
        std::string out;
        // The timeout ends the read if the selection's owner does not answer. When the owner is
        // this process, the request has to be served while the test is blocked in this call.
        ktest::run_command("timeout 10 xclip -o -selection clipboard 2>/dev/null", &out);
        return out;
    }
    ALLEGRO_DISPLAY *display_ = nullptr;
    int lock_fd_ = -1;
};

TEST_F(XClipboard, ControlCIsReadBackByXclip) {
    Editor e(0, 0);
    e.ctx->display = display_;
    // The accented letter takes bytes 3 and 4 and the euro sign 6 to 8, so caret 9 with anchor 0
    // selects everything before " 42". The selection ends right after a three-byte character,
    // where a count in characters would go wrong.
    e.set("caf\xC3\xA9 \xE2\x82\xAC 42", 9);
    e.td->sel_anchor = 0;
    e.key(ALLEGRO_KEY_C, 3, CTRL);
    EXPECT_EQ(xclip_out(), "caf\xC3\xA9 \xE2\x82\xAC");
}

TEST_F(XClipboard, TextPutByXclipIsPastedByControlV) {
    const std::string text = "from xclip \xE2\x9C\x93";
    // The shell puts xclip in the background and returns at once, so the 0 only says that it was
    // started. The text stands in single quotes and so must not contain one. The timeout ends
    // xclip after 30 seconds if nothing takes the selection from it.
    ASSERT_EQ(ktest::run_command("printf '%s' '" + text +
                                 "' | timeout 30 xclip -i -selection clipboard -quiet >/dev/null 2>&1 &"),
              0);
    // Polls until xclip serves the text, up to 200 times with 20 ms between reads, so at least 4
    // seconds. Pasting earlier could still find the previous owner's text.
    for (int i = 0; i < 200 && xclip_out() != text; i++) usleep(20000);
    ASSERT_EQ(xclip_out(), text) << "xclip did not take the selection";
    Editor e(0, 0);
    e.ctx->display = display_;
    // The caret stands between the two brackets, so the result shows that the paste went in at the
    // caret and arrived complete.
    e.set("<>", 1);
    e.key(ALLEGRO_KEY_V, 22, CTRL);
    EXPECT_EQ(e.text(), "<" + text + ">");
}

TEST_F(XClipboard, MaskedControlCLeavesTheEarlierText) {
    ASSERT_EQ(k_clipboard_set(0, "earlier text"), 0);
    // Confirms that another program sees the earlier text before the masked keys are tried.
    // Without this, the same check at the end could not show that the keys left it alone.
    ASSERT_EQ(xclip_out(), "earlier text");
    Editor e(0, 0);
    e.ctx->display = display_;
    e.set("hunter2", 7);
    e.td->mask_char = '*';
    e.key(ALLEGRO_KEY_A, 1, CTRL);
    e.key(ALLEGRO_KEY_C, 3, CTRL);
    // Cutting is tried as well as copying: the clipboard must keep the earlier text and the field
    // its own.
    e.key(ALLEGRO_KEY_X, 24, CTRL);
    EXPECT_EQ(xclip_out(), "earlier text");
    EXPECT_EQ(e.text(), "hunter2");
}

}  // namespace
