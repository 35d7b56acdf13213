/* Popups above the windows: where a drop list opens, the rows of an open combobox list and of a
   drop menu, the suggestion list that closes once its field loses the focus, and where a tooltip
   box lands. Expected pixels and boxes are worked out by hand (within 1 per channel). */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>

#include <string>

#include "k_gui.h"
#include "k_gui_canvas.h"
#include "k_gui_dropmenu.h"
#include "k_gui_edit.h"
#include "k_gui_ops.h"
#include "k_gui_overlays.h"
#include "k_gui_paint.h"
#include "k_gui_queries.h"
#include "k_gui_test_util.h"
#include "k_gui_values.h"

namespace {

using kgui_test::g_font;
using kgui_test::near_color;

// The initializer runs before main, so the Allegro environment is registered before any test
// starts. Googletest takes ownership of the pointer, so nothing here deletes it.
const auto *const g_env =
    ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment(kgui_test::ENV_PRIMITIVES));

ALLEGRO_COLOR rgb(int r, int g, int b) { return al_map_rgb(r, g, b); }

// The nine colours all differ by far more than the tolerance of near_color, so one pixel is enough
// to tell a selected, a hovered and an idle row apart.
K_GUI_THEME list_theme() {
    return k_gui_make_theme(rgb(40, 40, 40), rgb(0, 150, 0), rgb(0, 0, 180), rgb(100, 0, 0), rgb(120, 0, 0),
                            rgb(220, 220, 0), rgb(250, 250, 250), rgb(250, 250, 200), rgb(200, 250, 250), 1, 0, 0);
}

TEST(DropListTop, PlacementCases) {
    // The fields follow the arguments of _drop_list_top: top and bottom are the edges of the box
    // the list belongs to, up asks for opening upward, and want is the expected top edge of the
    // list.
    struct Case {
        const char *what;
        float display_h, top, bottom, list_h;
        int up;
        float want;
    };
    // Downward is tried first: 170 + 100 = 270 passes 240, so the list goes to 150 - 100 = 50. If
    // neither side fits, the larger room wins and the top may be negative: 170 above against 50
    // below gives 170 - 200 = -30. With up set, 120 - 100 = 20 is taken, but 50 - 100 = -50 would
    // leave the screen, so 70 is used. A display height of 0 means there is no lower limit.
    const Case cases[] = {
        {"fits below", 240, 50, 70, 100, 0, 70},
        {"fits below exactly", 240, 100, 140, 100, 0, 140},
        {"upward, fits below, would leave the top", 240, 50, 70, 100, 1, 70},
        {"upward with room above", 240, 120, 140, 100, 1, 20},
        {"too low: above", 240, 150, 170, 100, 0, 50},
        {"fits nowhere, more room below", 240, 60, 80, 200, 0, 80},
        {"fits nowhere, more room above", 240, 170, 190, 200, 0, -30},
        {"fits nowhere, equal room: below", 240, 100, 140, 150, 0, 140},
        {"upward, fits nowhere: above", 240, 60, 80, 200, 1, -140},
        {"no display height: below", 0, 500, 520, 100, 0, 520},
        {"no display height, upward with room", 0, 120, 140, 100, 1, 20},
        {"no display height, upward without room", 0, 50, 70, 100, 1, 70},
    };
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(_drop_list_top(c.display_h, c.top, c.bottom, c.list_h, c.up), c.want) << c.what;
}

// The window stands at (20, 20) with a title bar of 16, so its content starts at (20, 36) and a
// widget added at (10, 10) lands at (30, 46). The pixel sums in the tests rest on these numbers.
// The canvas member is built before the constructor body runs, so the clear already goes to it.
struct Scene {
    kgui_test::Ctx ctx;
    kgui_test::Canvas canvas{320, 240};
    int win;
    Scene() {
        al_clear_to_color(rgb(0, 0, 0));
        k_gui_set_display_size(ctx, 320, 240);
        win = k_gui_add_window(ctx, "", 20, 20, 200, 180);
        // Set by hand so that the expected rows don't depend on the default title bar height.
        k_gui_get_window(ctx, win)->titlebar_h = 16;
        k_gui_open_window(ctx, win);
    }
    ALLEGRO_COLOR at(int x, int y) const { return canvas.at(x, y); }
};

TEST(ComboboxList, SelectedRowWinsOverHoverAndOtherRowsShowTheList) {
    Scene s;
    const int id = k_gui_add_combobox(s.ctx, s.win, 10, 10, 120, 20, nullptr, nullptr);
    const K_GUI_THEME th = list_theme();
    k_gui_widget_set_theme(s.ctx, id, &th);
    for (const char *t : {"a", "b", "c", "d", "e"}) k_gui_combobox_add_item(s.ctx, id, t);
    auto *cd = static_cast<K_GUI_COMBOBOX_DATA *>(k_gui_get_widget(s.ctx, id)->data);
    // The list is opened by writing the state directly instead of clicking. The painter needs both
    // this flag and open_combobox: the last part of the test clears the flag alone and nothing is
    // drawn.
    cd->open = 1;
    cd->selected = 1;
    cd->hover_item = 3;
    cd->max_visible = 8;
    s.ctx->open_combobox = id;
    // The list starts at x 30, so an inset of 2 leaves x 30 and 31 of the selected row in the
    // normal background. The probe at x 31 below relies on this.
    s.ctx->style.item_selection_inset = 2;
    _draw_open_combobox_list(s.ctx);
    /* Rows 20 high (the widget's height) from below the box: 20 + 16 + 10 + 20 = 66. */
    const int x = 30 + 100, row = 66;
    // Row 1 is selected and spans y 86 to 105, so it is read in its middle at 96. The probe at x
    // 130 lies well to the right of the one-letter texts, so no glyph can disturb the colour.
    EXPECT_TRUE(near_color(s.at(x, row + 20 * 1 + 10), th.bg_active));
    EXPECT_TRUE(near_color(s.at(x, row + 20 * 3 + 10), th.bg_hover));
    EXPECT_TRUE(near_color(s.at(x, row + 20 * 2 + 10), th.bg_normal));
    EXPECT_TRUE(near_color(s.at(31, row + 20 * 1 + 10), th.bg_normal)); /* the selection inset */
    EXPECT_TRUE(near_color(s.at(x, row + 100 + 5), rgb(0, 0, 0)));    /* five rows, nothing below */

    // Hover and selection now meet on row 1. The selection must win there, and row 3 must fall
    // back to the normal background.
    cd->hover_item = 1;
    // Without clearing, pixels of the previous drawing could satisfy the checks that follow.
    al_clear_to_color(rgb(0, 0, 0));
    _draw_open_combobox_list(s.ctx);
    EXPECT_TRUE(near_color(s.at(x, row + 20 * 1 + 10), th.bg_active));
    EXPECT_TRUE(near_color(s.at(x, row + 20 * 3 + 10), th.bg_normal));

    cd->open = 0; /* closed: nothing */
    al_clear_to_color(rgb(0, 0, 0));
    _draw_open_combobox_list(s.ctx);
    EXPECT_TRUE(near_color(s.at(x, row + 30), rgb(0, 0, 0)));
}

TEST(DropMenuList, HoveredRowAndASeparatorOnlyBeforeAShownEntry) {
    Scene s;
    const int id = k_gui_add_dropmenu(s.ctx, s.win, "menu", 10, 10, 80, 20, nullptr, nullptr);
    const K_GUI_THEME th = list_theme();
    k_gui_widget_set_theme(s.ctx, id, &th);
    k_gui_dropmenu_add_entry(s.ctx, id, "a", 1, nullptr, nullptr);
    k_gui_dropmenu_add_separator(s.ctx, id);
    k_gui_dropmenu_add_entry(s.ctx, id, "b", 2, nullptr, nullptr);
    k_gui_dropmenu_add_entry(s.ctx, id, "c", 3, nullptr, nullptr);
    k_gui_dropmenu_add_separator(s.ctx, id); /* on the last entry: no line */
    auto *dd = static_cast<K_GUI_DROPMENU_DATA *>(k_gui_get_widget(s.ctx, id)->data);
    // Three entries and two separators give a count of 3, because a separator is kept with the
    // entry before it and takes no row of its own.
    ASSERT_EQ(dd->count, 3u);
    dd->open = 1;
    dd->item_height = 20;
    dd->max_visible = 8;
    dd->hover_item = 2;
    s.ctx->open_dropmenu = id;
    s.ctx->style.item_text_padding = 4;
    _draw_open_dropmenu_list(s.ctx);
    // The width is asked for instead of assumed, since the list need not be as wide as the
    // widget's 80 pixels. The probe column then sits 10 pixels inside the right edge, away from
    // the one-letter texts.
    const float W = k_gui_dropmenu_get_width(s.ctx, id);
    const int x = static_cast<int>(30 + W - 10), top = 20 + 16 + 10 + 20;
    EXPECT_TRUE(near_color(s.at(x, top + 40 + 10), th.bg_hover));
    EXPECT_TRUE(near_color(s.at(x, top + 20 + 10), th.bg_normal));
    // A line drawn on the boundary between two rows may land on the pixel row to either side of
    // it, so both are accepted.
    auto line_at = [&](int y) {
        return near_color(s.at(x, y), th.border_normal) || near_color(s.at(x, y - 1), th.border_normal);
    };
    EXPECT_TRUE(line_at(top + 20)) << "the separator after the first entry";
    // There is no separator between the second and third entries, so the boundary at 66 + 40 = 106
    // must stay plain.
    EXPECT_FALSE(line_at(top + 40));
    // Three rows of 20 end at 126. The separator on the last entry must not draw a line or
    // lengthen the list below that.
    EXPECT_TRUE(near_color(s.at(x, top + 60 + 4), rgb(0, 0, 0)));

    dd->max_visible = 1; /* the entry after the separator is not shown: no line */
    al_clear_to_color(rgb(0, 0, 0));
    _draw_open_dropmenu_list(s.ctx);
    // With one visible row the list ends at 86, so the pixel at 89 must still be black.
    EXPECT_TRUE(near_color(s.at(static_cast<int>(30 + W / 2), top + 20 + 3), rgb(0, 0, 0)));
}

// The callback ignores the typed prefix and offers the same two words each time. The handle has to
// be passed on unchanged, as it ties the words to the request being answered.
void add_suggestions(const char *, void *handle, void *) {
    k_gui_textarea_suggest_add(handle, "alpha");
    k_gui_textarea_suggest_add(handle, "alps");
}

TEST(SuggestList, DrawnForTheFocusedFieldAndClosedOnceItLosesTheFocus) {
    Scene s;
    const int id = k_gui_add_textarea(s.ctx, s.win, 10, 10, 150, 20, 0, 0, nullptr, nullptr);
    const K_GUI_THEME th = list_theme();
    k_gui_widget_set_theme(s.ctx, id, &th);
    k_gui_textarea_set_suggest(s.ctx, id, add_suggestions, nullptr, nullptr);
    k_gui_textarea_set_text(s.ctx, id, "al");
    K_GUI_WIDGET *w = k_gui_get_widget(s.ctx, id);
    auto *td = static_cast<K_GUI_TEXTAREA_DATA *>(w->data);
    // The caret goes behind "al", so that these two letters are what stands before it when the
    // suggestions are asked for.
    td->caret = td->length;
    _suggest_refresh(s.ctx, w, 1);
    ASSERT_EQ(s.ctx->open_suggest, id);
    ASSERT_EQ(td->suggest_count, 2);
    float x = 0, y = 0, bw = 0, bh = 0, ih = 0;
    int rows = 0;
    // The box comes from the library's own geometry, so the probes follow wherever the list is
    // placed. The first row's middle is at y + ih / 2 and the second row's at y + ih * 1.5.
    ASSERT_TRUE(_suggest_box(s.ctx, w, &x, &y, &bw, &bh, &ih, &rows));
    const int px = static_cast<int>(x + bw - 10), selected_y = static_cast<int>(y + ih / 2);

    w->state = K_GUI_STATE_FOCUSED;
    _draw_suggest_list(s.ctx);
    // The first suggestion is already selected after the refresh, so it has the active background
    // while the second has the normal one.
    EXPECT_TRUE(near_color(s.at(px, selected_y), th.bg_active));
    EXPECT_TRUE(near_color(s.at(px, static_cast<int>(y + ih * 1.5f)), th.bg_normal));

    w->state = 0;
    al_clear_to_color(rgb(0, 0, 0));
    // Drawing also changes state here: when the field is no longer focused, the painter draws
    // nothing, resets open_suggest to -1 and empties the field's suggestion data. A later frame
    // therefore starts without a leftover list.
    _draw_suggest_list(s.ctx);
    EXPECT_TRUE(near_color(s.at(px, selected_y), rgb(0, 0, 0)));
    EXPECT_EQ(s.ctx->open_suggest, -1);
    EXPECT_EQ(td->suggest_open, 0);
    EXPECT_EQ(td->suggest_count, 0);
    EXPECT_EQ(td->suggest_selected, -1);
    EXPECT_STREQ(td->suggest_prefix, "");
}

TEST(SuggestList, AListNamingAWidgetThatIsGoneIsForgotten) {
    Scene s;
    // No widget has this id. The painter must cope with a failed lookup and reset the field,
    // otherwise it would search for the missing widget on each frame.
    s.ctx->open_suggest = 4242;
    _draw_suggest_list(s.ctx);
    EXPECT_EQ(s.ctx->open_suggest, -1);
}

// The clock hook takes a plain function without user data, so the faked time has to live in a
// global.
double g_now = 50;
double fake_clock() { return g_now; }

/* A 320 x 240 window at the origin with a 300 x 200 button whose tip is due; the button's id. */
int tip_over_the_window(Scene &s, const char *tip) {
    K_GUI_WINDOW *win = k_gui_get_window(s.ctx, s.win);
    // The window is written to fill the whole display, so the pointer positions used by the tests
    // stay over it.
    win->x = 0, win->y = 0, win->w = 320, win->h = 240;
    const int id = k_gui_add_button(s.ctx, s.win, "", 0, 0, 300, 200, K_GUI_SHAPE_SQUARE, nullptr, nullptr);
    k_gui_widget_set_tooltip(s.ctx, id, tip);
    // The tip's owner is named directly instead of being found under the pointer. That is why a
    // pointer at (100, 230), below the 200 high button, still counts as due. A start time 5
    // seconds back lets the delay run out.
    s.ctx->tooltip_widget = id;
    s.ctx->tooltip_since = g_now - 5;
    return id;
}

TEST(Tooltip, BoxIsShiftedFlippedAndPinnedInsideTheDisplay) {
    Scene s;
    K_GUI_CLOCK_FN saved = k_gui_set_clock(fake_clock);
    tip_over_the_window(s, "tip");
    /* The built-in font is 8 px a character and 8 px a line: a box of 24 + 16 by 8 + 2 + 10. */
    const int bw = 40, bh = 20;
    struct Case {
        int mx, my;
        int left, top; /* the box's top-left */
    };
    // The box is 40 by 20. At x 300 it would end at 300 + 14 + 40 = 354, past 320, so it moves to
    // 280. At y 230 it would end at 230 + 20 + 20 = 270, past 240, so it goes above the pointer to
    // 230 - 20 - 6 = 204.
    const Case cases[] = {
        {100, 100, 114, 120},        /* 14 right, 20 below */
        {300, 100, 320 - bw, 120},   /* shifted left to end at the right edge */
        {100, 230, 114, 230 - bh - 6}, /* flipped above the pointer */
        {0, 0, 14, 20},
    };
    for (const Case &c : cases) {
        s.ctx->mouse_x = c.mx;
        s.ctx->mouse_y = c.my;
        ASSERT_EQ(_tooltip_state(s.ctx), K_GUI_TOOLTIP_DUE);
        // The windows are never painted here, so on a fully transparent canvas the lit pixels are
        // those of the tooltip alone.
        al_clear_to_color(al_map_rgba(0, 0, 0, 0));
        _draw_tooltip(s.ctx);
        EXPECT_TRUE(kgui_test::box_near(s.canvas, c.left, c.top, c.left + bw, c.top + bh))
            << "pointer " << c.mx << "," << c.my;
    }
    /* A window in front of the widget's window under the pointer suppresses it. */
    const int front = k_gui_add_window(s.ctx, "", 50, 50, 100, 100);
    // The new window covers 50 to 150 in both directions and lies in front, so the pointer at
    // (100, 100) is over it and no longer over the tip's window.
    k_gui_open_window(s.ctx, front);
    s.ctx->mouse_x = 100;
    s.ctx->mouse_y = 100;
    EXPECT_EQ(_tooltip_state(s.ctx), K_GUI_TOOLTIP_NONE);
    // A delay of 0 turns tooltips off. The pointer moves to x 10, outside the front window, so
    // that window can't be the reason for the answer.
    s.ctx->style.tooltip_delay = 0;
    s.ctx->mouse_x = 10;
    EXPECT_EQ(_tooltip_state(s.ctx), K_GUI_TOOLTIP_NONE);
    k_gui_set_clock(saved);
}

/* The tip goes with its window: closed by the close call, by the toggle, or by its open bit
   alone, it is not drawn; open again, it waits out its delay anew. */
TEST(Tooltip, ClosingItsWindowTakesTheTipAway) {
    Scene s;
    K_GUI_CLOCK_FN saved = k_gui_set_clock(fake_clock);
    s.ctx->mouse_x = 100;
    s.ctx->mouse_y = 100;
    for (int how = 0; how < 3; ++how) {
        SCOPED_TRACE("closed by " + std::string(how == 0 ? "close" : how == 1 ? "toggle" : "its bit"));
        // The pass before left the window closed, so it has to be opened again before a new tip
        // can show.
        k_gui_open_window(s.ctx, s.win);
        tip_over_the_window(s, "tip");
        al_clear_to_color(al_map_rgba(0, 0, 0, 0));
        _draw_tooltip(s.ctx);
        ASSERT_TRUE(kgui_test::box_near(s.canvas, 114, 120, 154, 140)) << "shown while open";
        if (how == 0) k_gui_close_window(s.ctx, s.win);
        if (how == 1) k_gui_toggle_window(s.ctx, s.win);
        // Clearing the bit bypasses the close call, so tooltip_widget may still name the button.
        // The painter itself must notice the closed window, which is why the field is checked just
        // for the first two ways.
        if (how == 2) k_gui_get_window(s.ctx, s.win)->state &= ~K_GUI_WSTATE_OPEN;
        if (how < 2) {
            EXPECT_EQ(s.ctx->tooltip_widget, -1);
        }
        al_clear_to_color(al_map_rgba(0, 0, 0, 0));
        _draw_tooltip(s.ctx);
        int a, b, c, d;
        EXPECT_FALSE(s.canvas.lit_box(&a, &b, &c, &d)) << "nothing drawn once closed";
    }
    k_gui_set_clock(saved);
}

TEST(Tooltip, LongTextWrapsAtTheAreaWidthLessTwenty) {
    Scene s;
    K_GUI_CLOCK_FN saved = k_gui_set_clock(fake_clock);
    const int id = k_gui_add_button(s.ctx, s.win, "", 0, 0, 100, 100, K_GUI_SHAPE_SQUARE, nullptr, nullptr);
    const std::string text = "one two three four five six seven eight nine ten eleven twelve thirteen fourteen";
    k_gui_widget_set_tooltip(s.ctx, id, text.c_str());
    s.ctx->tooltip_widget = id;
    s.ctx->mouse_x = 0;
    s.ctx->mouse_y = 30;
    // With no maximum width set, the wrap width falls back to the display's 320 less 20, which is
    // 300. The text has 80 characters of 8 pixels, 640 in all, and must wrap.
    s.ctx->style.tooltip_max_w = 0;
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    _draw_tooltip(s.ctx);
    const float m = 320 - 20;
    int lines = 0;
    // The lines are counted with Allegro's own wrapping at the same width, so the expected height
    // can't drift from how the text is really broken.
    al_do_multiline_text(g_font, m, text.c_str(), _count_line_cb, &lines);
    ASSERT_GT(lines, 1);
    // The box adds 16 to the wrap width and 10 to the height, with 10 pixels a line. A box 316
    // wide placed at x 14 would end at 330, so it is shifted left to 4.
    const int bw = static_cast<int>(m + 16), bh = lines * 10 + 10;
    EXPECT_TRUE(kgui_test::box_near(s.canvas, 320 - bw, 50, 320, 50 + bh));
    k_gui_set_clock(saved);
}

/* A tip from outside holding a sequence above U+10FFFF (Allegro never returns from one) is shown
   up to it, in the box of what stands before it. */
TEST(Tooltip, TextAboveUnicodeIsShownUpToThatSequence) {
    Scene s;
    K_GUI_CLOCK_FN saved = k_gui_set_clock(fake_clock);
    // The four bytes encode 0x110000, the first value past the Unicode range. The space after the
    // last escape also ends it, so the letters that follow are not read as hex digits.
    tip_over_the_window(s, "tip\xF4\x90\x80\x80 never shown");
    s.ctx->mouse_x = 100;
    s.ctx->mouse_y = 100;
    ASSERT_EQ(_tooltip_state(s.ctx), K_GUI_TOOLTIP_DUE);
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    _draw_tooltip(s.ctx);
    EXPECT_TRUE(kgui_test::box_near(s.canvas, 114, 120, 114 + 40, 120 + 20)); /* the box of "tip" */
    k_gui_set_clock(saved);
}

}  // namespace
