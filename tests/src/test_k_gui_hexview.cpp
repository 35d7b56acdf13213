/* The hexview widget: its rows against xxd's dump of the same bytes, the accessors, the key
   editing as tables of key sequences, and the painter's pixels (background, caret, scrollbar) in
   a memory bitmap. Runs without a display. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "k_gui_hexview.h"
#include "k_gui_test_util.h"
#include "k_gui_text.h"
#include "k_test_support.h"

namespace {

// Tests the hexview at three levels: row formatting and key handling by calling the internal
// functions directly, the data accessors through the public calls, and painting by reading pixels
// back from a canvas. Each test builds its own Hex, or a PaintedHex around one, and many write
// cursor, nibble or first_row straight into the widget's data to reach a starting state. Such
// writes must come after k_gui_hexview_set_data, which resets all three. Pixel tests need their
// Canvas built before they paint. GoogleTest owns the environment registered here and runs it
// around all the tests.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment(kgui_test::ENV_PRIMITIVES));

using kgui_test::Ctx;

// A context with one window and one hexview at (10, 10). Widget and data are looked up by id at
// each call, so the fixture holds no pointer into the context.
struct Hex {
    Ctx ctx;
    int win = -1, id = -1;
    Hex(float w = 300, float h = 100) {
        win = k_gui_add_window(ctx, "hex", 0, 0, 400, 300);
        id = k_gui_add_hexview(ctx, win, 10, 10, w, h);
    }
    K_GUI_WIDGET *widget() const { return k_gui_get_widget(ctx, id); }
    K_GUI_HEXVIEW_DATA *data() const { return static_cast<K_GUI_HEXVIEW_DATA *>(widget()->data); }
    // Copies the bytes out, so the result stays valid when a later edit or set_data replaces the
    // buffer. A null pointer and a size of zero both come back as an empty vector.
    std::vector<unsigned char> bytes() const {
        size_t n = 0;
        const unsigned char *p = k_gui_hexview_get_data(ctx, id, &n);
        return p ? std::vector<unsigned char>(p, p + n) : std::vector<unsigned char>{};
    }
};

/* xxd -u -g1 -c16 writes "offset: " + 16 groups + " " + characters; the hexview writes the offset
   in upper case (xxd keeps it in lower case), two spaces after it and the characters between
   bars. */
std::string rewrite_xxd(const std::string &line) {
    // The hex part starts after eight offset digits, a colon and a space. Its 48 characters are 16
    // groups of two digits and a space; one more space precedes the characters, which therefore
    // start at 10 + 48 + 1 = 59. xxd pads a short last row with spaces, so the same columns hold
    // there.
    const size_t hex_start = 10, hex_len = 48;
    std::string offset = line.substr(0, 8);
    // toupper is undefined for negative values other than EOF, hence the step through unsigned
    // char.
    for (char &c : offset) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return offset + "  " + line.substr(hex_start, hex_len) + " |" + line.substr(hex_start + hex_len + 1) +
           "|";
}

// Bytes 0 to 255 fill 16 rows, and five more make a short row at offset 256, which checks the
// padding of the hex column.
TEST(HexviewRows, MatchXxdOverEveryByteValueAndAShortTail) {
    if (!ktest::have_program("xxd")) GTEST_SKIP() << "xxd not installed";
    std::string bytes;
    for (int i = 0; i < 256; i++) bytes += static_cast<char>(i);
    // The explicit length keeps the bytes after the embedded zero; without it the string would end
    // at "AB".
    bytes += std::string("AB\x00\x7f~", 5);
    ktest::TempDir dir;
    ktest::write_file(dir.file("in.bin"), bytes);
    std::string dump;
    ASSERT_EQ(ktest::run_command("xxd -u -g1 -c16 '" + dir.file("in.bin") + "'", &dump), 0);

    Hex h;
    k_gui_hexview_set_data(h.ctx, h.id, bytes.data(), bytes.size());
    std::istringstream lines(dump);
    std::string line;
    size_t offset = 0;
    while (std::getline(lines, line)) {
        char row[K_GUI_HEXVIEW_ROW_TEXT_SIZE];
        const int n = _hexview_row_text(h.data(), offset, row);
        EXPECT_EQ(std::string(row), rewrite_xxd(line)) << "row at " << offset;
        // The returned length leaves out the terminating zero.
        EXPECT_EQ(n, static_cast<int>(strlen(row)));
        offset += 16;
    }
    // Catches a dump with too few lines, for which the loop would pass without comparing them: 17
    // lines of 16 give 272.
    EXPECT_EQ(offset, 272u); /* 16 full rows and the tail */
}

// A stored width outside 1 to 16 is read as 16. The 40 bytes fill the first row at each width, so
// the length formula needs no case for a short row: width 4 gives 10 + 12 + 2 + 4 + 1 = 29, and
// width 16 gives 77.
TEST(HexviewRows, BytesPerRowIsReadAsOneToSixteen) {
    struct Case {
        int stored;
        int used;
    };
    const Case cases[] = {{0, 16}, {-3, 16}, {1, 1}, {4, 4}, {16, 16}, {17, 16}, {1000, 16}};
    Hex h;
    std::string bytes(40, 'z');
    k_gui_hexview_set_data(h.ctx, h.id, bytes.data(), bytes.size());
    for (const Case &c : cases) {
        h.data()->bytes_per_row = c.stored;
        EXPECT_EQ(_hexview_bytes_per_row(h.data()), c.used) << c.stored;
        char row[K_GUI_HEXVIEW_ROW_TEXT_SIZE];
        const int n = _hexview_row_text(h.data(), 0, row);
        /* 8 + 2 offset, 3 per group, " |", one character per byte, "|" */
        EXPECT_EQ(n, 10 + 3 * c.used + 2 + c.used + 1) << c.stored;
        // Strictly less, because the buffer must also hold the terminating zero.
        EXPECT_LT(n, K_GUI_HEXVIEW_ROW_TEXT_SIZE);
    }
}

// The view is empty and the offset lies far past its end, so just the offset column is compared.
// Where size_t has 32 bits the cast already drops the leading 1, and the expected text is the
// same.
TEST(HexviewRows, OffsetShowsTheLowThirtyTwoBits) {
    Hex h;
    char row[K_GUI_HEXVIEW_ROW_TEXT_SIZE];
    _hexview_row_text(h.data(), static_cast<size_t>(0x123456780ull), row);
    EXPECT_EQ(std::string(row, 10), "23456780  ");
}

/* ------------------------------------------------------------------------------------------ */
/* Accessors                                                                                   */

TEST(HexviewAccessors, SetDataCopiesAndResetsTheView) {
    Hex h;
    unsigned char src[3] = {1, 2, 3};
    k_gui_hexview_set_data(h.ctx, h.id, src, 3);
    // Changing the source afterwards shows whether the widget kept a pointer or a copy.
    src[0] = 9;
    EXPECT_EQ(h.bytes(), (std::vector<unsigned char>{1, 2, 3}));
    k_gui_hexview_set_cursor(h.ctx, h.id, 99);
    // A cursor past the end is clamped to the size, 3 here, which is the append position and not
    // an error.
    EXPECT_EQ(k_gui_hexview_get_cursor(h.ctx, h.id), 3u);
    // Set to nonzero values so that the zeros expected after the next set_data prove a reset.
    h.data()->nibble = 1;
    h.data()->first_row = 4;
    k_gui_hexview_set_data(h.ctx, h.id, src, 2);
    EXPECT_EQ(k_gui_hexview_get_size(h.ctx, h.id), 2u);
    EXPECT_EQ(h.data()->capacity, 2u);
    EXPECT_EQ(h.data()->cursor, 0u);
    EXPECT_EQ(h.data()->nibble, 0);
    EXPECT_EQ(h.data()->first_row, 0);
    // A null source empties the view whatever size is passed. n starts at 7 so that the 0 shows
    // the getter wrote it.
    k_gui_hexview_set_data(h.ctx, h.id, nullptr, 5);
    size_t n = 7;
    EXPECT_EQ(k_gui_hexview_get_data(h.ctx, h.id, &n), nullptr);
    EXPECT_EQ(n, 0u);
}

// The accessors check the widget's kind before using its data, since a label's data has another
// layout. A wrong kind, an unknown id and a null context all read as empty.
TEST(HexviewAccessors, OtherKindsAndUnknownIdsGiveEmptyValues) {
    Hex h;
    const int label = k_gui_add_label(h.ctx, h.win, "x", 0, 0, 10, 10, 0);
    size_t n = 5;
    EXPECT_EQ(k_gui_hexview_get_data(h.ctx, label, &n), nullptr);
    EXPECT_EQ(n, 0u);
    k_gui_hexview_set_data(h.ctx, label, "ab", 2); /* must not write into the label */
    EXPECT_STREQ(static_cast<K_GUI_LABEL_DATA *>(k_gui_get_widget(h.ctx, label)->data)->text, "x");
    EXPECT_EQ(k_gui_hexview_get_size(h.ctx, 9999), 0u);
    EXPECT_EQ(k_gui_hexview_get_cursor(nullptr, h.id), 0u);
}

/* ------------------------------------------------------------------------------------------ */
/* Keys                                                                                        */

ALLEGRO_KEYBOARD_EVENT key(int keycode, int unichar = 0, unsigned modifiers = 0) {
    ALLEGRO_KEYBOARD_EVENT e{};
    e.type = ALLEGRO_EVENT_KEY_CHAR;
    e.keycode = keycode;
    e.unichar = unichar;
    e.modifiers = modifiers;
    return e;
}
// The keycode is the same for each character, so a digit can be recognised from unichar alone. The
// keypad cases do the reverse: they leave unichar at 0 and rely on the keycode.
ALLEGRO_KEYBOARD_EVENT ch(char c) { return key(ALLEGRO_KEY_A, c); }

struct EditLog {
    int calls = 0;
    std::vector<unsigned char> last;
};
// Receives the EditLog through the user pointer and copies the bytes, so the log does not depend
// on the widget's buffer after the call.
void on_edit(int, unsigned char *data, size_t size, void *user) {
    auto *log = static_cast<EditLog *>(user);
    log->calls++;
    log->last.assign(data, data + size);
}

// Each case starts from given bytes, cursor and nibble (0 is the high half, 1 the low half) and
// compares the state after its keys. In "digits replace halves", 'a' and 'B' make the first byte
// AB and move to the next one, then 'c' sets its high half: C0, cursor 1, nibble 1. Each digit
// counts as one edit. A key that has nothing to do, such as backspace at 0, still returns 1 but
// makes no callback.
TEST(HexviewKeys, SequencesGiveTheirBytesCursorAndNibble) {
    struct Case {
        const char *name;
        std::vector<unsigned char> start;
        size_t cursor;
        int nibble;
        std::vector<ALLEGRO_KEYBOARD_EVENT> keys;
        std::vector<unsigned char> bytes;
        size_t want_cursor;
        int want_nibble;
        int edits;
    };
    const std::vector<Case> cases = {
        {"two digits append one byte", {}, 0, 0, {ch('4'), ch('1')}, {0x41}, 1, 0, 2},
        {"digits replace halves", {0x00, 0x00}, 0, 0, {ch('a'), ch('B'), ch('c')}, {0xAB, 0xC0}, 1, 1, 3},
        {"keypad digits", {}, 0, 0, {key(ALLEGRO_KEY_PAD_7), key(ALLEGRO_KEY_PAD_0)}, {0x70}, 1, 0, 2},
        {"backspace at 0 changes nothing", {1, 2}, 0, 0, {key(ALLEGRO_KEY_BACKSPACE)}, {1, 2}, 0, 0, 0},
        {"backspace removes before", {1, 2, 3}, 2, 1, {key(ALLEGRO_KEY_BACKSPACE)}, {1, 3}, 1, 0, 1},
        {"delete at the end changes nothing", {1, 2}, 2, 0, {key(ALLEGRO_KEY_DELETE)}, {1, 2}, 2, 0, 0},
        {"delete removes at", {1, 2, 3}, 1, 0, {key(ALLEGRO_KEY_DELETE)}, {1, 3}, 1, 0, 1},
        {"insert puts a zero", {1, 2}, 1, 1, {key(ALLEGRO_KEY_INSERT)}, {1, 0, 2}, 1, 0, 1},
        {"right steps halves", {1, 2}, 0, 0, {key(ALLEGRO_KEY_RIGHT), key(ALLEGRO_KEY_RIGHT)}, {1, 2}, 1, 0, 0},
        {"right stops at the end", {1}, 1, 0, {key(ALLEGRO_KEY_RIGHT)}, {1}, 1, 0, 0},
        {"left from low half", {1, 2}, 1, 1, {key(ALLEGRO_KEY_LEFT)}, {1, 2}, 1, 0, 0},
        {"left from high half", {1, 2}, 1, 0, {key(ALLEGRO_KEY_LEFT)}, {1, 2}, 0, 0, 0},
        {"left at 0", {1, 2}, 0, 0, {key(ALLEGRO_KEY_LEFT)}, {1, 2}, 0, 0, 0},
    };
    for (const Case &t : cases) {
        Hex h;
        EditLog log;
        k_gui_hexview_set_editable(h.ctx, h.id, 1);
        k_gui_hexview_set_edit_callback(h.ctx, h.id, on_edit, &log);
        k_gui_hexview_set_data(h.ctx, h.id, t.start.data(), t.start.size());
        // Cursor and nibble are set after set_data, which would put them back to 0.
        h.data()->cursor = t.cursor;
        h.data()->nibble = t.nibble;
        for (const ALLEGRO_KEYBOARD_EVENT &e : t.keys) EXPECT_EQ(_hexview_key(h.widget(), &e, 4), 1) << t.name;
        EXPECT_EQ(h.bytes(), t.bytes) << t.name;
        EXPECT_EQ(h.data()->cursor, t.want_cursor) << t.name;
        EXPECT_EQ(h.data()->nibble, t.want_nibble) << t.name;
        EXPECT_EQ(log.calls, t.edits) << t.name;
        // Without an edit the log stays empty while the view may hold bytes, so the two are
        // compared just when a callback was due.
        if (t.edits) {
            EXPECT_EQ(log.last, t.bytes) << t.name;
        }
    }
}

// Page moves clamp to 0 and to the size: 40 - 48 gives 0 and 70 + 48 gives 100. A step of one row
// does not clamp: down from 90 would reach 106, past the end, so the cursor stays, while 84 + 16 =
// 100 is allowed as the append position.
TEST(HexviewKeys, MovesOverRowsAndPages) {
    struct Case {
        const char *name;
        size_t cursor;
        ALLEGRO_KEYBOARD_EVENT k;
        size_t want;
    };
    const unsigned ctrl = ALLEGRO_KEYMOD_CTRL;
    /* 100 bytes, 16 a row, 3 rows shown: a page is 48 bytes. */
    const Case cases[] = {
        {"home: row start", 37, key(ALLEGRO_KEY_HOME), 32},
        {"ctrl home: 0", 37, key(ALLEGRO_KEY_HOME, 0, ctrl), 0},
        {"end: row end", 37, key(ALLEGRO_KEY_END), 47},
        {"end on the last row stops at the size", 97, key(ALLEGRO_KEY_END), 100},
        {"ctrl end: append position", 5, key(ALLEGRO_KEY_END, 0, ctrl), 100},
        {"page up", 60, key(ALLEGRO_KEY_PGUP), 12},
        {"page up near the top", 40, key(ALLEGRO_KEY_PGUP), 0},
        {"page down", 10, key(ALLEGRO_KEY_PGDN), 58},
        {"page down near the end", 70, key(ALLEGRO_KEY_PGDN), 100},
        {"up", 20, key(ALLEGRO_KEY_UP), 4},
        {"up on the first row", 5, key(ALLEGRO_KEY_UP), 5},
        {"down", 80, key(ALLEGRO_KEY_DOWN), 96},
        {"down past the end", 90, key(ALLEGRO_KEY_DOWN), 90},
        {"down onto the append position", 84, key(ALLEGRO_KEY_DOWN), 100},
    };
    for (const Case &t : cases) {
        Hex h;
        std::vector<unsigned char> bytes(100, 7);
        k_gui_hexview_set_data(h.ctx, h.id, bytes.data(), bytes.size());
        k_gui_hexview_set_editable(h.ctx, h.id, 1);
        h.data()->cursor = t.cursor;
        // Starting on the low half shows that these keys go back to the high half, even where the
        // cursor itself cannot move.
        h.data()->nibble = 1;
        EXPECT_EQ(_hexview_key(h.widget(), &t.k, 3), 1) << t.name;
        EXPECT_EQ(h.data()->cursor, t.want) << t.name;
        EXPECT_EQ(h.data()->nibble, 0) << t.name;
    }
}

// A return of 0 means the key was not taken. The same digit is refused while the view is
// read-only; once it is editable, 'g', the first letter past the hex digits, and keys without a
// meaning here are still refused.
TEST(HexviewKeys, UnlistedKeysAndReadOnlyViewsAreNotTaken) {
    Hex h;
    k_gui_hexview_set_data(h.ctx, h.id, "ab", 2);
    const ALLEGRO_KEYBOARD_EVENT digit = ch('5');
    EXPECT_EQ(_hexview_key(h.widget(), &digit, 3), 0); /* not editable */
    k_gui_hexview_set_editable(h.ctx, h.id, 1);
    const ALLEGRO_KEYBOARD_EVENT others[] = {ch('g'), key(ALLEGRO_KEY_TAB, '\t'), key(ALLEGRO_KEY_ESCAPE, 27),
                                             key(ALLEGRO_KEY_SPACE, ' ')};
    for (const ALLEGRO_KEYBOARD_EVENT &e : others) EXPECT_EQ(_hexview_key(h.widget(), &e, 3), 0) << e.keycode;
    EXPECT_EQ(h.bytes(), (std::vector<unsigned char>{'a', 'b'}));
}

TEST(HexviewKeys, BufferGrowsFromSixtyFourByDoubling) {
    Hex h;
    k_gui_hexview_set_editable(h.ctx, h.id, 1);
    const ALLEGRO_KEYBOARD_EVENT f = ch('f');
    EXPECT_EQ(_hexview_key(h.widget(), &f, 3), 1);
    EXPECT_EQ(h.data()->capacity, 64u);
    // With the digit before the loop this makes 130 digits, two a byte. The 65th byte no longer
    // fits in 64, so the capacity doubles to 128.
    for (int i = 1; i < 2 * 65; i++) _hexview_key(h.widget(), &f, 3); /* 65 bytes */
    EXPECT_EQ(h.data()->size, 65u);
    EXPECT_EQ(h.data()->capacity, 128u);
    EXPECT_EQ(h.bytes(), std::vector<unsigned char>(65, 0xFF));
    /* A buffer given by set_data is exactly full: one more byte doubles it. */
    k_gui_hexview_set_data(h.ctx, h.id, "abc", 3);
    const ALLEGRO_KEYBOARD_EVENT ins = key(ALLEGRO_KEY_INSERT);
    _hexview_key(h.widget(), &ins, 3);
    // Inserting a fourth byte doubles 3 to 6; the starting capacity of 64 applies to a view
    // without a buffer, not as a minimum.
    EXPECT_EQ(h.data()->capacity, 6u);
}

// The view scrolls no further than needed. Five steps down put the cursor on row 5, and with 4
// rows shown the first becomes 5 - 4 + 1 = 2. Moving up to a row above the view makes that row the
// first.
TEST(HexviewKeys, CursorRowIsKeptInView) {
    Hex h;
    std::vector<unsigned char> bytes(16 * 20, 0);
    k_gui_hexview_set_data(h.ctx, h.id, bytes.data(), bytes.size());
    k_gui_hexview_set_editable(h.ctx, h.id, 1);
    const ALLEGRO_KEYBOARD_EVENT down = key(ALLEGRO_KEY_DOWN), up = key(ALLEGRO_KEY_UP);
    for (int i = 0; i < 5; i++) _hexview_key(h.widget(), &down, 4);
    EXPECT_EQ(h.data()->first_row, 2); /* row 5 is the last of rows 2 to 5 */
    h.data()->first_row = 5;
    _hexview_key(h.widget(), &up, 4); /* row 4 */
    EXPECT_EQ(h.data()->first_row, 4);
}

/* ------------------------------------------------------------------------------------------ */
/* Painter                                                                                     */

using kgui_test::near_color;

/* The shared canvas, cleared to opaque black. */
struct Canvas : kgui_test::Canvas {
    // The clear acts on Allegro's current target bitmap, so it depends on the base constructor
    // having made this canvas the target.
    Canvas(int w, int h) : kgui_test::Canvas(w, h) { al_clear_to_color(al_map_rgb(0, 0, 0)); }
};

// All colours differ from one another and from the canvas's black, so a pixel tells which role
// painted it.
K_GUI_THEME plain_theme() {
    return k_gui_make_theme(al_map_rgb(20, 30, 40), al_map_rgb(0, 0, 90), al_map_rgb(0, 90, 0),
                            al_map_rgb(200, 0, 0), al_map_rgb(0, 200, 0), al_map_rgb(0, 0, 200),
                            al_map_rgb(250, 250, 10), al_map_rgb(10, 250, 250), al_map_rgb(250, 10, 250), 1, 0, 0);
}

/* Widget at (10, 10) of the canvas; padding 4; the built-in font: 8 px glyphs, line height 8,
   row height 10. */
struct PaintedHex {
    // Padding and scrollbar size are fixed here because the tests compute pixel positions from
    // them. The theme is stored in the widget, whereas font and style are handed over at each
    // paint.
    Hex h;
    K_GUI_STYLE style = k_gui_default_style();
    K_GUI_THEME theme = plain_theme();
    PaintedHex(float w, float hgt) : h(w, hgt) {
        style.textarea_padding = 4;
        style.scrollbar_size = 12;
        h.widget()->theme = theme;
    }
    void paint() { _draw_hexview(h.widget(), 0, 0, kgui_test::g_font, &style); }
};

// The widget covers x 10 to 210 and y 10 to 70; samples start two pixels inside, clear of the
// frame. The pixel at (5, 5) shows that nothing is painted outside.
TEST(HexviewPaint, EmptyViewDrawsBackgroundAndFrameOnly) {
    Canvas c(320, 240);
    PaintedHex p(200, 60);
    p.paint();
    for (int y = 12; y < 68; y += 3)
        for (int x = 12; x < 208; x += 3) ASSERT_TRUE(near_color(c.at(x, y), p.theme.bg_normal)) << x << "," << y;
    EXPECT_TRUE(near_color(c.at(5, 5), al_map_rgb(0, 0, 0)));
}

// The caret is also shown at the append position while that lies on a row with data, as with 3
// bytes and cursor 3. With 16 bytes and cursor 16 it would stand on row 1, which has no bytes, and
// it is not drawn.
TEST(HexviewPaint, CaretUnderTheHalfTheNibbleNames) {
    struct Case {
        size_t size;
        size_t cursor;
        int nibble;
        bool shown;
    };
    const Case cases[] = {{3, 1, 0, true}, {3, 1, 1, true}, {3, 3, 0, true}, {16, 16, 0, false}};
    for (const Case &t : cases) {
        Canvas c(420, 240);
        PaintedHex p(400, 60);
        std::vector<unsigned char> bytes(t.size, 0x41);
        k_gui_hexview_set_data(p.h.ctx, p.h.id, bytes.data(), bytes.size());
        k_gui_hexview_set_editable(p.h.ctx, p.h.id, 1);
        p.h.data()->cursor = t.cursor;
        p.h.data()->nibble = t.nibble;
        p.paint();
        /* Offset column 10 glyphs, 3 glyphs a byte, one more for the low half. */
        const int row = static_cast<int>(t.cursor / 16);
        // Cursor 1 gives 10 + 4 + 80 + 24 = 118 for the high half and 126 for the low half.
        const int cx = 10 + 4 + 8 * 10 + 24 * static_cast<int>(t.cursor % 16) + (t.nibble ? 8 : 0);
        // Eight pixels down is the first line below the glyphs, in the gap before the next row, so
        // text cannot be mistaken for the caret.
        const int cy = 10 + 4 + row * 10 + 8;
        if (t.shown) {
            EXPECT_TRUE(near_color(c.at(cx + 4, cy), p.theme.text_normal)) << t.cursor << "/" << t.nibble;
            // Half a glyph to the left must be bare, which tells a caret under one digit from a
            // line under the whole byte.
            EXPECT_TRUE(near_color(c.at(cx - 4, cy), p.theme.bg_normal)) << t.cursor << "/" << t.nibble;
        } else {
            for (int x = 14; x < 400; x++) ASSERT_TRUE(near_color(c.at(x, cy), p.theme.bg_normal)) << x;
        }
    }
}

TEST(HexviewPaint, RowsBeyondTheViewGetAScrollbarAndAClampedFirstRow) {
    Canvas c(320, 240);
    PaintedHex p(300, 4 * 2 + 10 * 3); /* three rows shown */
    std::vector<unsigned char> bytes(16 * 10, 0x30);
    k_gui_hexview_set_data(p.h.ctx, p.h.id, bytes.data(), bytes.size());
    // Far past the end on purpose: painting writes the clamped value back, and with 10 rows of
    // which 3 fit the last valid first row is 7.
    p.h.data()->first_row = 50;
    p.paint();
    EXPECT_EQ(p.h.data()->first_row, 7);
    const K_GUI_SCROLL_RECT &r = p.h.widget()->vscroll_rect;
    EXPECT_FLOAT_EQ(r.x, 10 + 300 - 12);
    EXPECT_FLOAT_EQ(r.w, 12);
    /* The rows are wider than the view, but clipped off the bar. */
    for (int y = 14; y < 22; y++)
        for (int x = 299; x < 308; x++) ASSERT_FALSE(near_color(c.at(x, y), p.theme.text_normal)) << x << "," << y;
    // The counterpart to the check on the bar: text must still reach close to its left edge at
    // 298, so rows clipped much too early fail too.
    int text_left_of_bar = 0;
    for (int y = 14; y < 22; y++)
        for (int x = 280; x < 297; x++) text_left_of_bar += near_color(c.at(x, y), p.theme.text_normal);
    EXPECT_GT(text_left_of_bar, 0);
    std::vector<unsigned char> few(16, 0);
    k_gui_hexview_set_data(p.h.ctx, p.h.id, few.data(), few.size());
    p.paint();
    // One row fits, so this paint must also reset the rectangle left by the previous one; a width
    // of 0 stands for no scrollbar.
    EXPECT_EQ(p.h.widget()->vscroll_rect.w, 0);
}

// Covers 14 glyph cells: eight offset digits, two spaces, "FF" and two more spaces. A pixel that
// is neither background nor text colour fails.
TEST(HexviewPaint, TextIsDrawnInTheNormalTextColour) {
    Canvas c(420, 240);
    PaintedHex p(400, 60);
    k_gui_hexview_set_data(p.h.ctx, p.h.id, "\xFF", 1);
    p.paint();
    /* The first row: "00000000  FF ..." in the built-in font; every lit pixel of its glyphs is
       the text colour. */
    int lit = 0;
    for (int y = 14; y < 22; y++)
        for (int x = 14; x < 14 + 8 * 14; x++) {
            if (near_color(c.at(x, y), p.theme.bg_normal)) continue;
            lit++;
            ASSERT_TRUE(near_color(c.at(x, y), p.theme.text_normal)) << x << "," << y;
        }
    // Without a minimum of lit pixels the test would pass when no text is drawn at all.
    EXPECT_GT(lit, 50);
}

}  // namespace
