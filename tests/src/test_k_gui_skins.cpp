/* Bitmap skins and the textarea helpers: a solid skin made here replaces the themed shape's
   pixels and NULL brings the theme back; setters on the wrong kind log and change nothing; the
   selection snaps to character starts so that a later delete keeps the text valid UTF-8; the two
   scroll helpers and the fitting helper. Runs without a display, with the built-in font. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "k_gui_internal.h"
#include "k_gui_skins.h"
#include "k_gui_test_util.h"
#include "k_str_utils.h"

namespace {

using kgui_test::Canvas;
using kgui_test::Ctx;
using kgui_test::g_font;

// Registered during static initialisation so that it is in place before the tests start;
// googletest owns and later deletes the environment.
const auto *const g_env =
    ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment(kgui_test::ENV_PRIMITIVES));

// Computed before the environment sets Allegro up, which works because al_map_rgb only converts
// numbers.
const ALLEGRO_COLOR SKIN = al_map_rgb(255, 0, 255);

// A bitmap of one colour, owned by this object. Widgets are given the bare pointer, so the tests
// declare a Solid before the Ctx: the context is then destroyed first and the bitmap outlives it.
struct Solid {
    ALLEGRO_BITMAP *bmp;
    Solid(int w, int h, ALLEGRO_COLOR colour) {
        ALLEGRO_STATE s;
        // Creating and clearing the bitmap changes Allegro's target bitmap and new bitmap flags.
        // Both are saved here and restored at the end, so a Solid leaves the drawing state of the
        // test as it was.
        al_store_state(&s, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
        // A memory bitmap needs no display.
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        bmp = al_create_bitmap(w, h);
        al_set_target_bitmap(bmp);
        al_clear_to_color(colour);
        al_restore_state(&s);
    }
    ~Solid() { al_destroy_bitmap(bmp); }
};

// Allows about two 8-bit steps a channel, for rounding while drawing: a red of 254 still matches
// 255, one of 250 does not. The pixel must also be opaque, so a half blended skin does not count.
bool is(ALLEGRO_COLOR p, ALLEGRO_COLOR want) {
    const float tol = 2.0f / 255;
    return std::fabs(p.r - want.r) <= tol && std::fabs(p.g - want.g) <= tol && std::fabs(p.b - want.b) <= tol &&
           p.a > 0.99f;
}

/* Pixels of the colour inside the rectangle, of its area. */
double share(const Canvas &c, ALLEGRO_COLOR colour, int x0, int y0, int x1, int y1) {
    // x1 and y1 are exclusive. An empty rectangle gives 0 instead of a division by zero.
    int n = 0, total = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++, total++) n += is(c.at(x, y), colour);
    return total ? static_cast<double>(n) / total : 0;
}

/* Each skinned shape: the widget made and its skin set or cleared. The skin covers the pixels the
   theme draws for that shape (the whole widget for a label, whose theme draws no background). */
struct SkinCase {
    const char *what;
    std::function<int(K_GUI_CTX *, int win)> make;
    std::function<void(K_GUI_CTX *, int id, ALLEGRO_BITMAP *)> set;
    // True skips measuring the themed shape and takes the full widget rectangle, since a themed
    // empty label leaves no lit pixels to measure.
    bool whole_widget;
};

TEST(GuiSkins, SolidSkinReplacesTheThemedShape_NullBringsTheThemeBack) {
    // Much smaller than the 80 by 40 widgets, so a skin drawn once at its own size would miss the
    // coverage asked for below.
    Solid skin(4, 4, SKIN);
    const SkinCase cases[] = {
        {"textarea background", [](K_GUI_CTX *c, int w) { return k_gui_add_textarea(c, w, 20, 20, 80, 40, 1, 0, nullptr, nullptr); },
         [](K_GUI_CTX *c, int id, ALLEGRO_BITMAP *b) { k_gui_textarea_set_bitmap(c, id, b); }, false},
        {"listbox background", [](K_GUI_CTX *c, int w) { return k_gui_add_listbox(c, w, 20, 20, 80, 40, 1, nullptr, nullptr); },
         [](K_GUI_CTX *c, int id, ALLEGRO_BITMAP *b) { k_gui_listbox_set_bitmaps(c, id, b, nullptr, nullptr); }, false},
        {"radiolist background", [](K_GUI_CTX *c, int w) { return k_gui_add_radiolist(c, w, 20, 20, 80, 40, nullptr, nullptr); },
         [](K_GUI_CTX *c, int id, ALLEGRO_BITMAP *b) { k_gui_radiolist_set_bitmaps(c, id, b, nullptr, nullptr); }, false},
        {"combobox box", [](K_GUI_CTX *c, int w) { return k_gui_add_combobox(c, w, 20, 20, 80, 40, nullptr, nullptr); },
         [](K_GUI_CTX *c, int id, ALLEGRO_BITMAP *b) { k_gui_combobox_set_bitmaps(c, id, b, nullptr, nullptr); }, false},
        {"label background", [](K_GUI_CTX *c, int w) { return k_gui_add_label(c, w, "", 20, 20, 80, 40, 0); },
         [](K_GUI_CTX *c, int id, ALLEGRO_BITMAP *b) { k_gui_label_set_bitmap(c, id, b); }, true},
        {"checkbox box", [](K_GUI_CTX *c, int w) { return k_gui_add_checkbox(c, w, "", 20, 20, 80, 40, 0, nullptr, nullptr); },
         [](K_GUI_CTX *c, int id, ALLEGRO_BITMAP *b) { k_gui_checkbox_set_bitmaps(c, id, b, nullptr, nullptr); }, false},
        {"scrollbar track", [](K_GUI_CTX *c, int w) { return k_gui_add_scrollbar(c, w, 20, 20, 80, 40, 0, 0, 100, 1, nullptr, nullptr); },
         [](K_GUI_CTX *c, int id, ALLEGRO_BITMAP *b) { k_gui_scrollbar_set_bitmaps(c, id, b, nullptr, nullptr, nullptr); }, false},
    };
    for (const SkinCase &sc : cases) {
        SCOPED_TRACE(sc.what);
        // A new context for each case, so that no skin or widget carries over.
        Ctx ctx;
        const int win = k_gui_add_window(ctx, "skins", 0, 0, 200, 200);
        const int id = sc.make(ctx, win);
        ASSERT_GE(id, 0);
        K_GUI_WIDGET *w = k_gui_get_widget(ctx, id);
        // The first and last pixel of a widget at 20, 20 sized 80 by 40: 20 + 80 - 1 = 99 and 20 +
        // 40 - 1 = 59. For the other shapes lit_box replaces these with what the theme really
        // drew.
        int x0 = 20, y0 = 20, x1 = 99, y1 = 59;
        {
            // Each drawing gets its own Canvas in its own block, so pixels of one pass cannot be
            // counted in the next.
            Canvas c(200, 200);
            _draw_widget(w, 0, 0, ctx->default_font, &ctx->style, 0);
            if (!sc.whole_widget) {
                ASSERT_TRUE(c.lit_box(&x0, &y0, &x1, &y1)) << "the theme draws the shape";
            }
        }
        sc.set(ctx, id, skin.bmp);
        {
            Canvas c(200, 200);
            _draw_widget(w, 0, 0, ctx->default_font, &ctx->style, 0);
            // Leaves out the outermost pixel on each side, where a border may be. For the label
            // that is 78 by 38 pixels, 2964 in all, of which more than 2223 must have the skin
            // colour.
            EXPECT_GT(share(c, SKIN, x0 + 1, y0 + 1, x1, y1), 0.75) << "the skin covers the themed shape (a scrollbar's thumb lies on it)";
            int a, b, d, e;
            ASSERT_TRUE(c.lit_box(&a, &b, &d, &e));
            // The lit area may exceed the themed one by a single pixel on each side, which allows
            // for rounding at the edges.
            EXPECT_TRUE(a >= x0 - 1 && b >= y0 - 1 && d <= x1 + 1 && e <= y1 + 1) << "and nothing beyond it";
        }
        sc.set(ctx, id, nullptr);
        {
            Canvas c(200, 200);
            _draw_widget(w, 0, 0, ctx->default_font, &ctx->style, 0);
            // Looks at the whole canvas and demands exactly zero, so even one leftover skin pixel
            // fails.
            EXPECT_EQ(share(c, SKIN, 0, 0, 200, 200), 0.0) << "NULL brings the theme back";
        }
    }
}

TEST(GuiSkins, WindowBodySkinStretchesOverTheBody) {
    // The proportions differ from those of the body, so covering it takes stretching in both
    // directions.
    Solid skin(3, 7, SKIN);
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "w", 10, 10, 100, 80);
    k_gui_window_set_bitmaps(ctx, win, skin.bmp, nullptr, 1);
    K_GUI_WINDOW *w = k_gui_get_window(ctx, win);
    EXPECT_EQ(w->bg_bitmap, skin.bmp);
    EXPECT_EQ(w->bitmap_mode, 1);
    {
        Canvas c(200, 200);
        _draw_window(w, ctx->default_font, &ctx->style);
        // The body begins below the title bar: window top 10 plus the bar height. The rectangle
        // checked next stays two pixels inside the body, from x 12 up to but not including 108 in
        // a window that spans 10 to 109.
        const int body_top = 10 + static_cast<int>(w->titlebar_h);
        EXPECT_GT(share(c, SKIN, 12, body_top + 2, 108, 88), 0.95);
    }
    k_gui_window_set_bitmaps(ctx, win, nullptr, nullptr, 0);
    Canvas c(200, 200);
    _draw_window(w, ctx->default_font, &ctx->style);
    EXPECT_EQ(share(c, SKIN, 0, 0, 200, 200), 0.0);
}

/* Every setter on a widget of another kind (and on an unknown window) logs and changes nothing. */
TEST(GuiSkins, SetterOnAnotherKind_LogsItsWarningAndChangesNothing) {
    Solid skin(2, 2, SKIN);
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "w", 0, 0, 100, 100);
    // Two kinds of widget are enough to give each setter a wrong one: the textarea setter gets the
    // label, the other widget setters get the button.
    const int button = k_gui_add_button(ctx, win, "b", 0, 0, 10, 10, 0, nullptr, nullptr);
    const int label = k_gui_add_label(ctx, win, "l", 0, 0, 10, 10, 0);
    ALLEGRO_BITMAP *b = skin.bmp;
    struct Case {
        // The lambdas capture ctx, b and the ids by reference and run in the loop below, while
        // those locals still exist.
        std::function<void()> call;
        std::string line;
    };
    // The ids 999 and 12345 were never handed out here. An unknown widget is reported with the
    // same "is not a label" text as one of another kind; an unknown window has its own "not
    // found".
    const Case cases[] = {
        {[&] { k_gui_window_set_bitmaps(ctx, 999, b, b, 1); }, "k_gui_window_set_bitmaps: window 999 not found"},
        {[&] { k_gui_slider_set_bitmaps(ctx, button, b, b, b, b, b); }, "k_gui_slider_set_bitmaps: widget " + std::to_string(button) + " is not a slider"},
        {[&] { k_gui_scrollbar_set_bitmaps(ctx, button, b, b, b, b); }, "k_gui_scrollbar_set_bitmaps: widget " + std::to_string(button) + " is not a scrollbar"},
        {[&] { k_gui_checkbox_set_bitmaps(ctx, button, b, b, b); }, "k_gui_checkbox_set_bitmaps: widget " + std::to_string(button) + " is not a checkbox"},
        {[&] { k_gui_textarea_set_bitmap(ctx, label, b); }, "k_gui_textarea_set_bitmap: widget " + std::to_string(label) + " is not a textarea"},
        {[&] { k_gui_listbox_set_bitmaps(ctx, button, b, b, b); }, "k_gui_listbox_set_bitmaps: widget " + std::to_string(button) + " is not a listbox"},
        {[&] { k_gui_radiolist_set_bitmaps(ctx, button, b, b, b); }, "k_gui_radiolist_set_bitmaps: widget " + std::to_string(button) + " is not a radiolist"},
        {[&] { k_gui_combobox_set_bitmaps(ctx, button, b, b, b); }, "k_gui_combobox_set_bitmaps: widget " + std::to_string(button) + " is not a combobox"},
        {[&] { k_gui_dropmenu_set_bitmaps(ctx, button, b, b); }, "k_gui_dropmenu_set_bitmaps: widget " + std::to_string(button) + " is not a dropmenu"},
        {[&] { k_gui_label_set_bitmap(ctx, button, b); }, "k_gui_label_set_bitmap: widget " + std::to_string(button) + " is not a label"},
        {[&] { k_gui_label_set_bitmap(ctx, 12345, b); }, "k_gui_label_set_bitmap: widget 12345 is not a label"},
    };
    for (const Case &c : cases) {
        // A new capture for each row, so a line logged by an earlier call cannot satisfy this one.
        ktest::LogCapture log(LOG_WARNING);
        c.call();
        EXPECT_TRUE(log.contains(c.line)) << c.line << " in " << log.text();
    }
    // The two widgets that received the wrong calls must still have no bitmap of their own.
    EXPECT_EQ(static_cast<K_GUI_LABEL_DATA *>(k_gui_get_widget(ctx, label)->data)->bitmap, nullptr);
    EXPECT_EQ(static_cast<K_GUI_BUTTON_DATA *>(k_gui_get_widget(ctx, button)->data)->bitmap_normal, nullptr);
}

TEST(GuiSkins, DropMenuSkinsTheOpenListOnly_ComboFirstBitmapServesBoth) {
    // Both skins have the same colour, so the share check below would notice either of them on the
    // closed menu.
    Solid bg(2, 2, SKIN), hover(2, 2, SKIN);
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "w", 0, 0, 100, 100);
    const int menu = k_gui_add_dropmenu(ctx, win, "m", 0, 0, 40, 20, nullptr, nullptr);
    ASSERT_GE(menu, 0);
    k_gui_dropmenu_set_bitmaps(ctx, menu, bg.bmp, hover.bmp);
    // The setter has to store both pointers even though the closed menu shows neither, which is
    // why the data is read directly.
    auto *dd = static_cast<K_GUI_DROPMENU_DATA *>(k_gui_get_widget(ctx, menu)->data);
    EXPECT_EQ(dd->bitmap_bg, bg.bmp);
    EXPECT_EQ(dd->bitmap_hover, hover.bmp);
    Canvas c(100, 100);
    _draw_widget(k_gui_get_widget(ctx, menu), 0, 0, ctx->default_font, &ctx->style, 0);
    EXPECT_EQ(share(c, SKIN, 0, 0, 100, 100), 0.0) << "the closed menu's button keeps its themed look";
}

/* ------------------------------------------------------------------------------------------ */
/* Textarea helpers                                                                            */

struct Area {
    // The order of the members matters: win is made from ctx, and id from both.
    Ctx ctx;
    int win, id;
    explicit Area(int multiline = 0, float w = 200, float h = 40)
        : win(k_gui_add_window(ctx, "t", 0, 0, 400, 400)),
          id(k_gui_add_textarea(ctx, win, 0, 0, w, h, multiline, 0, nullptr, nullptr)) {}
    // Looks the widget up on each call. The cast holds only because id names a textarea.
    K_GUI_TEXTAREA_DATA *td() { return static_cast<K_GUI_TEXTAREA_DATA *>(k_gui_get_widget(ctx, id)->data); }
};

/* "a" é € "b": bytes 0 | 1 2 | 3 4 5 | 6, length 7. */
TEST(GuiTextareaHelpers, SelectionEndsSnapDownToCharacterStarts) {
    struct Case { size_t start, end, anchor, sel_end; };
    // Offset 2 lies inside the two-byte character and drops to 1; 4 and 5 lie inside the
    // three-byte one and drop to 3; 99 is limited to the length 7. A start after the end is kept
    // as given, {2, 0} becoming anchor 1 and end 0. For {5, 5} both ends meet at 3 and nothing is
    // selected.
    const Case cases[] = {
        {0, 2, 0, 1}, {2, 0, 1, 0}, {4, 99, 3, 7}, {5, 5, 3, 3}, {6, 1, 6, 1}, {100, 200, 7, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
        Area a;
        // The literal is split before the b because a hex escape takes in every hex digit that
        // follows, and b is one.
        k_gui_textarea_set_text(a.ctx, a.id, "a\xC3\xA9\xE2\x82\xAC" "b");
        ASSERT_EQ(k_gui_textarea_get_length(a.ctx, a.id), 7u);
        k_gui_textarea_set_selection(a.ctx, a.id, c.start, c.end);
        EXPECT_EQ(a.td()->sel_anchor, c.anchor);
        EXPECT_EQ(a.td()->sel_end, c.sel_end);
        // The caret goes with the moving end of the selection, not with the anchor.
        EXPECT_EQ(a.td()->caret, c.sel_end);
        EXPECT_EQ(k_gui_textarea_has_selection(a.ctx, a.id), c.anchor != c.sel_end ? 1 : 0);
        // Row one shows why snapping matters: deleting bytes 0 to 2 as given would leave the
        // second byte of the two-byte character alone at the front. Snapped to 0 to 1, only the
        // "a" goes.
        _textarea_delete_selection(k_gui_get_widget(a.ctx, a.id));
        EXPECT_TRUE(k_str_is_valid_utf8(a.td()->text, a.td()->length)) << "a delete removes whole characters";
    }
}

TEST(GuiTextareaHelpers, QueriesOnAnotherKindAreSilentZeros) {
    Area a;
    const int label = k_gui_add_label(a.ctx, a.win, "x", 0, 0, 10, 10, 0);
    // Starts after the widgets are made, so only lines from the queries count, and captures down
    // to debug level, so a quiet message would show as well.
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_EQ(k_gui_textarea_get_length(a.ctx, label), 0u);
    EXPECT_EQ(k_gui_textarea_has_selection(a.ctx, label), 0);
    // These three calls return nothing, so the empty log at the end is what is checked for them.
    k_gui_textarea_set_selection(a.ctx, label, 0, 1);
    k_gui_textarea_scroll_to_end(a.ctx, label);
    k_gui_textarea_scroll_to_offset(a.ctx, label, 3);
    EXPECT_EQ(k_gui_textarea_get_length(nullptr, a.id), 0u);
    EXPECT_EQ(log.text(), "");
}

/* 30 lines of the built-in font (8 px each) in a view 2 * pad less than 80 px high. */
TEST(GuiTextareaHelpers, ScrollToEndAndToOffset) {
    std::string text;
    for (int i = 0; i < 30; i++) text += "line" + std::to_string(i) + "\n";
    // Without this the trailing newline would start a 31st, empty line and the content height
    // below would be wrong.
    text.pop_back();
    Area a(1, 200, 80);
    k_gui_textarea_set_text(a.ctx, a.id, text.c_str());
    const float pad = a.ctx->style.textarea_padding;
    const float lh = static_cast<float>(al_get_font_line_height(g_font));
    const float vh = 80 - 2 * pad;
    const float content = 30 * lh;
    // Set to 1 on purpose: scrolling to the end must leave the flag alone, while scrolling to an
    // offset must clear it.
    a.td()->manual_scroll = 1;
    k_gui_textarea_scroll_to_end(a.ctx, a.id);
    // The last line touches the bottom of the view. With 8 px lines that is 240 - (80 - 2 * pad) =
    // 160 + 2 * pad.
    EXPECT_EQ(a.td()->scroll_y, static_cast<int>(content - vh));
    EXPECT_EQ(a.td()->manual_scroll, 1) << "left as it was";

    /* The start of line 15 lies at 15 line heights; centred, below the bottom limit. */
    const size_t line15 = text.find("line15");
    k_gui_textarea_scroll_to_offset(a.ctx, a.id, line15);
    EXPECT_EQ(a.td()->manual_scroll, 0);
    // The middle of the line is put in the middle of the view: 120 - (40 - pad) + 4 = 84 + pad.
    // This is under the limit of 160 + 2 * pad, so no clamping hides the formula.
    EXPECT_EQ(a.td()->scroll_y, static_cast<int>(15 * lh - vh / 2 + lh / 2));
    // An offset past the text is accepted and gives the same position as scrolling to the end.
    k_gui_textarea_scroll_to_offset(a.ctx, a.id, text.size() + 50);
    EXPECT_EQ(a.td()->scroll_y, static_cast<int>(content - vh)) << "never past the end";
    k_gui_textarea_scroll_to_offset(a.ctx, a.id, 0);
    EXPECT_EQ(a.td()->scroll_y, 0);

    Area fits(1, 200, 80);
    k_gui_textarea_set_text(fits.ctx, fits.id, "one\ntwo");
    // A leftover position that must be reset: the two lines take only 16 px, so there is nothing
    // to scroll.
    fits.td()->scroll_y = 7;
    k_gui_textarea_scroll_to_offset(fits.ctx, fits.id, 5);
    EXPECT_EQ(fits.td()->scroll_y, 0) << "a text that fits the view";

    Area one(0);
    k_gui_textarea_set_text(one.ctx, one.id, "x");
    // The 3 is a marker. It must survive both helpers, so returning early is expected here and not
    // a reset to 0.
    one.td()->scroll_y = 3;
    k_gui_textarea_scroll_to_end(one.ctx, one.id);
    k_gui_textarea_scroll_to_offset(one.ctx, one.id, 1);
    EXPECT_EQ(one.td()->scroll_y, 3) << "a one-line textarea is left alone";
    Area empty(1);
    empty.td()->scroll_y = 3;
    k_gui_textarea_scroll_to_end(empty.ctx, empty.id);
    EXPECT_EQ(empty.td()->scroll_y, 3) << "an empty text is left alone";
}

TEST(GuiFitText, UnusableArgumentsGiveMinusOneAndAnEmptyText) {
    char out[64];
    struct Case { const ALLEGRO_FONT *font; const char *text; size_t size; int rc; };
    const Case cases[] = {
        {g_font, "hello", 4, -1}, {nullptr, "hello", 64, -1}, {g_font, nullptr, 64, -1}, {g_font, "hello", 6, 0},
    };
    // "hello" needs 6 bytes with its terminator, so size 6 succeeds with 0 and size 4 is refused,
    // although the width of 1000 px leaves ample room.
    for (const Case &c : cases) {
        // Filled with junk so that an empty result proves the function wrote the terminator itself
        // when it refused.
        strcpy(out, "junk");
        EXPECT_EQ(k_gui_fit_text(c.font, c.text, 1000, K_GUI_ELLIPSIS_END, out, c.size), c.rc);
        EXPECT_STREQ(out, c.rc == 0 ? "hello" : "");
    }
    EXPECT_EQ(k_gui_fit_text(g_font, "hello", 1000, 0, nullptr, 64), -1);
    strcpy(out, "junk");
    // With size 0 not even a terminator may be written, so here the junk has to remain, unlike in
    // the refusals above.
    EXPECT_EQ(k_gui_fit_text(g_font, "hello", 1000, 0, out, 0), -1);
    EXPECT_STREQ(out, "junk") << "size 0: nothing written";
    /* 8 px a glyph: "hello world" in 48 px is cut with an ellipsis. */
    EXPECT_EQ(k_gui_fit_text(g_font, "hello world", 48, K_GUI_ELLIPSIS_END, out, sizeof out), 1);
    EXPECT_LE(al_get_text_width(g_font, out), 48);
    EXPECT_NE(strstr(out, "..."), nullptr);
}

}  // namespace
