/* Common widget operations: screen rectangles, rectangle changes, flags and tooltips, the button
   setters and shortcuts, focus and the keys the focused widget takes, hover and double-click
   queries, open menus. Runs without a display. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "k_gui_ops.h"
#include "k_gui_test_util.h"
#include "k_test_support.h"

namespace {

using kgui_test::Ctx;

// Registering at namespace scope runs before the tests start, and GoogleTest takes ownership of
// the environment, so nothing here may delete it. The pointer exists only to give the call a place
// to run.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment);

// Time moves only when a test assigns this, so a time stamp can be compared exactly.
double g_now = 0;
double test_clock() { return g_now; }

// The fixed rectangle (10, 20, 80, 24) feeds the expected numbers in the tests, such as 400 + 10 =
// 410 for a window at x = 400. Changing it here breaks those checks.
int add_button(K_GUI_CTX *ctx, int win, const char *label = "OK") {
    return k_gui_add_button(ctx, win, label, 10, 20, 80, 24, K_GUI_SHAPE_SQUARE, nullptr, nullptr);
}

// Neither the lookup nor the kind is checked, so the id must name an existing button.
K_GUI_BUTTON_DATA *button_data(K_GUI_CTX *ctx, int id) {
    return static_cast<K_GUI_BUTTON_DATA *>(k_gui_get_widget(ctx, id)->data);
}

// Lists ids in the order of the context's window list. A raised window moves to the end, so the
// last id is the front window.
std::vector<int> window_order(K_GUI_CTX *ctx) {
    std::vector<int> ids;
    list_foreach(node, ctx->windows) ids.push_back(static_cast<K_GUI_WINDOW *>(node->ptr)->id);
    return ids;
}

TEST(GuiOps, ScreenRectAddsTheContentOriginOfTheFirstOpenWindow) {
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "w", 100, 50, 300, 200);
    const int bare = k_gui_add_window(ctx, "bare", 400, 300, 300, 200);
    // Without a title bar the content starts at the window's own top edge, which gives y = 300 +
    // 20 = 320 below.
    k_gui_window_set_flags(ctx, bare, K_GUI_WFLAG_NO_TITLEBAR);
    const int a = add_button(ctx, win), b = add_button(ctx, bare);
    K_GUI_WINDOW *w = k_gui_get_window(ctx, win);
    // Scrolling moves content against the offset, so it is subtracted: x becomes 100 + 10 - 5 =
    // 105. Two different offsets show up a mix of the axes.
    w->scroll_x = 5;
    w->scroll_y = 7;
    float x = 0, y = 0, ww = 0, hh = 0;
    ASSERT_EQ(k_gui_widget_screen_rect(ctx, a, &x, &y, &ww, &hh), 1);
    EXPECT_EQ(x, 100 + 10 - 5);
    // The title bar height is read from the window, so the check holds whatever height the library
    // gives it.
    EXPECT_EQ(y, 50 + w->titlebar_h + 20 - 7);
    EXPECT_EQ(ww, 80);
    EXPECT_EQ(hh, 24);
    // Size outputs may be null when the caller wants only the position.
    ASSERT_EQ(k_gui_widget_screen_rect(ctx, b, &x, &y, nullptr, nullptr), 1);
    EXPECT_EQ(x, 410);
    EXPECT_EQ(y, 320);

    /* A closed window's widgets have no screen rectangle, and the outputs stay as they were. */
    k_gui_close_window(ctx, win);
    // Four markers of -1 add up to -4, so one sum shows whether the failed call left the outputs
    // alone.
    x = y = ww = hh = -1;
    EXPECT_EQ(k_gui_widget_screen_rect(ctx, a, &x, &y, &ww, &hh), 0);
    EXPECT_EQ(x + y + ww + hh, -4);
    EXPECT_EQ(k_gui_widget_screen_rect(ctx, 999, &x, &y, &ww, &hh), 0);
    EXPECT_EQ(k_gui_widget_screen_rect(nullptr, a, &x, &y, &ww, &hh), 0);
}

TEST(GuiOps, SetRectClampsTheSizeAndRenormalises) {
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "w", 0, 0, 400, 200);
    const int id = add_button(ctx, win);
    // Cleared so that the 1 checked below can come only from the rectangle change.
    ctx->dirty = 0;
    // A negative position is legal and kept, while the negative width becomes 0. Normalised values
    // are fractions of the window: -10 / 400 for x and 100 / 200 = 0.5 for the height.
    k_gui_widget_set_rect(ctx, id, -10, 40, -5, 100);
    const K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, id);
    EXPECT_EQ(wgt->x, -10);
    EXPECT_EQ(wgt->y, 40);
    EXPECT_EQ(wgt->w, 0);
    EXPECT_EQ(wgt->h, 100);
    EXPECT_FLOAT_EQ(wgt->norm_x, -10.0f / 400);
    EXPECT_FLOAT_EQ(wgt->norm_h, 0.5f);
    EXPECT_EQ(ctx->dirty, 1);
    // NaN compares false with everything, so a plain "less than zero" test would let it through.
    // The width must still end up 0.
    k_gui_widget_set_rect(ctx, id, 0, 0, NAN, 10);
    EXPECT_EQ(wgt->w, 0);

    /* Against a window without a size the normalised rectangle is kept. */
    K_GUI_WINDOW *w = k_gui_get_window(ctx, win);
    // The size is written straight into the window because normalising against a zero width would
    // divide by zero.
    w->w = 0;
    k_gui_widget_set_rect(ctx, id, 200, 100, 10, 10);
    EXPECT_FLOAT_EQ(wgt->norm_h, 0.05f);
}

TEST(GuiOps, FlagsTooltipAndKey) {
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "w", 0, 0, 400, 200);
    const int id = add_button(ctx, win);
    // The visible flag is stored as passed, but its query reduces it to 0 or 1. The enabled query
    // below returns the stored 3 unchanged, so callers should test it for non-zero, not for 1.
    k_gui_widget_set_visible(ctx, id, 5);
    EXPECT_EQ(k_gui_get_widget(ctx, id)->visible, 5);
    EXPECT_EQ(k_gui_widget_is_visible(ctx, id), 1);
    k_gui_widget_set_visible(ctx, id, 0);
    EXPECT_EQ(k_gui_widget_is_visible(ctx, id), 0);
    k_gui_widget_set_enabled(ctx, id, 3);
    EXPECT_EQ(k_gui_widget_is_enabled(ctx, id), 3);
    EXPECT_EQ(k_gui_widget_is_visible(ctx, 999), 0);
    EXPECT_EQ(k_gui_widget_is_enabled(ctx, 999), 0);

    k_gui_widget_set_tooltip(ctx, id, "first");
    k_gui_widget_set_tooltip(ctx, id, "second"); /* the first copy is freed (ASan) */
    EXPECT_STREQ(k_gui_get_widget(ctx, id)->tooltip, "second");
    // An empty string removes the tooltip just as null does, so a widget without one has a null
    // pointer and not an empty copy.
    k_gui_widget_set_tooltip(ctx, id, "");
    EXPECT_EQ(k_gui_get_widget(ctx, id)->tooltip, nullptr);
    k_gui_widget_set_tooltip(ctx, id, "again");
    k_gui_widget_set_tooltip(ctx, id, nullptr);
    EXPECT_EQ(k_gui_get_widget(ctx, id)->tooltip, nullptr);

    // The key is a character array inside the widget, filled here directly; the getter gives null
    // only because id 999 has no widget.
    strcpy(k_gui_get_widget(ctx, id)->key, "confirm");
    EXPECT_STREQ(k_gui_widget_get_key(ctx, id), "confirm");
    EXPECT_EQ(k_gui_widget_get_key(ctx, 999), nullptr);
}

TEST(GuiOps, ButtonSettersIgnoreOtherKinds) {
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "w", 0, 0, 400, 200);
    const int id = add_button(ctx, win, "Close");
    // A widget of another kind holds a different data record, so the button functions have to
    // check the kind before they cast.
    const int check = k_gui_add_checkbox(ctx, win, "c", 0, 0, 10, 10, 0, nullptr, nullptr);
    EXPECT_STREQ(k_gui_button_get_label(ctx, id), "Close");
    EXPECT_EQ(k_gui_button_get_label(ctx, check), nullptr);

    int token[3];
    // Only the addresses matter: three distinct values let the checks tell the hover bitmap from
    // the pressed one, and nothing may dereference them.
    auto skin = [&](int i) { return reinterpret_cast<ALLEGRO_BITMAP *>(&token[i]); }; /* never drawn */
    // Setting bitmaps also switches the shape, which add_button had made square.
    k_gui_button_set_bitmaps(ctx, id, skin(0), skin(1), skin(2));
    EXPECT_EQ(button_data(ctx, id)->shape, K_GUI_SHAPE_BITMAP);
    EXPECT_EQ(button_data(ctx, id)->bitmap_hover, skin(1));
    EXPECT_EQ(button_data(ctx, id)->bitmap_pressed, skin(2));

    // Unlike the visible flag, both toggle values are reduced to 1 when non-zero.
    k_gui_button_set_toggle(ctx, id, 7);
    k_gui_button_set_toggled(ctx, id, 9);
    EXPECT_EQ(button_data(ctx, id)->toggle, 1);
    EXPECT_EQ(k_gui_button_is_toggled(ctx, id), 1);
    // Leaving toggle mode makes the query answer 0 even though the button was toggled on just
    // before.
    k_gui_button_set_toggle(ctx, id, 0);
    EXPECT_EQ(k_gui_button_is_toggled(ctx, id), 0);

    k_gui_button_set_glyph(ctx, id, 8);
    EXPECT_EQ(k_gui_button_get_glyph(ctx, id), 8);
    // Glyph 9 is not taken, and the button still reports 8.
    k_gui_button_set_glyph(ctx, id, 9);
    EXPECT_EQ(k_gui_button_get_glyph(ctx, id), 8);
    k_gui_button_set_glyph(ctx, check, 2);
    EXPECT_EQ(k_gui_button_get_glyph(ctx, check), 0);
    EXPECT_EQ(k_gui_button_is_toggled(ctx, check), 0);
}

TEST(GuiOps, ShortcutsKeepTheModifierMaskAndAtMostEightScopeIds) {
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "w", 0, 0, 400, 200);
    const int id = add_button(ctx, win);
    // All eight low bits are asked for, but only 0x40, 0x04, 0x02 and 0x01 pass the mask, which
    // makes 0x47.
    k_gui_button_set_keycode(ctx, id, ALLEGRO_KEY_ESCAPE, 0xFFu);
    EXPECT_EQ(button_data(ctx, id)->keycode, ALLEGRO_KEY_ESCAPE);
    EXPECT_EQ(button_data(ctx, id)->key_modifiers, 0x47);
    EXPECT_EQ(button_data(ctx, id)->scoped, 0);

    const int ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Ten ids are offered and the first eight kept; 9 and 10 are dropped without writing past the
    // array.
    k_gui_button_set_keycode_scoped(ctx, id, ALLEGRO_KEY_ENTER, ALLEGRO_KEYMOD_CTRL, ten, 10);
    const K_GUI_BUTTON_DATA *bd = button_data(ctx, id);
    EXPECT_EQ(bd->scoped, 1);
    EXPECT_EQ(bd->keycode, ALLEGRO_KEY_ENTER);
    EXPECT_EQ(bd->key_modifiers, ALLEGRO_KEYMOD_CTRL);
    for (int i = 0; i < 8; i++) EXPECT_EQ(bd->scope_ids[i], i + 1);

    const int three[3] = {40, 41, 42};
    // Unused slots are filled with -1. Slot 3 held 4 from the call before, so a stale id left
    // there would fail the check.
    k_gui_button_set_keycode_scoped(ctx, id, ALLEGRO_KEY_ENTER, 0, three, 3);
    EXPECT_EQ(bd->scope_ids[2], 42);
    EXPECT_EQ(bd->scope_ids[3], -1);
    // A negative count acts as an empty list, and so does a null array whatever its count, as the
    // next call shows.
    k_gui_button_set_keycode_scoped(ctx, id, ALLEGRO_KEY_ENTER, 0, three, -2);
    EXPECT_EQ(bd->scope_ids[0], -1);
    k_gui_button_set_keycode_scoped(ctx, id, ALLEGRO_KEY_ENTER, 0, nullptr, 5);
    EXPECT_EQ(bd->scope_ids[0], -1);
}

TEST(GuiOps, ComboboxFlagsOnlyForComboboxes) {
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "w", 0, 0, 400, 200);
    const int combo = k_gui_add_combobox(ctx, win, 0, 0, 100, 20, nullptr, nullptr);
    const int id = add_button(ctx, win);
    k_gui_combobox_set_flags(ctx, combo, K_GUI_COMBO_AUTO_WIDTH | K_GUI_COMBO_OPEN_UP);
    EXPECT_EQ(static_cast<K_GUI_COMBOBOX_DATA *>(k_gui_get_widget(ctx, combo)->data)->flags, 3);
    // Capturing from debug level up means the empty text proves that a widget of the wrong kind is
    // ignored silently. An unknown id, in contrast, logs a failed assertion.
    ktest::LogCapture log(LOG_DEBUG);
    k_gui_combobox_set_flags(ctx, id, 3);
    EXPECT_EQ(log.text(), "");
    k_gui_combobox_set_flags(ctx, 999, 3);
    // The expected text quotes the asserted expression, so renaming that variable in the library
    // changes the message and fails this test.
    EXPECT_TRUE(log.contains("if( !(wgt) ) assert"));
}

TEST(GuiOps, FocusMovesTheFocusedBitAndRaisesAnOpenWindow) {
    Ctx ctx;
    g_now = 12.5;
    // The clock is set without a context, so it outlives this one. The previous function is kept
    // and put back at the end, or later tests would read the frozen time.
    const K_GUI_CLOCK_FN previous = k_gui_set_clock(test_clock);
    const int back = k_gui_add_window(ctx, "back", 0, 0, 400, 200);
    const int front = k_gui_add_window(ctx, "front", 0, 0, 400, 200);
    const int text = k_gui_add_textarea(ctx, back, 0, 0, 100, 20, 0, 0, nullptr, nullptr);
    const int other = add_button(ctx, front);
    // Focus goes to the button first so that the next call has a focused bit to take away.
    k_gui_set_focus(ctx, other);
    k_gui_set_focus(ctx, text);
    EXPECT_EQ(k_gui_get_focus(ctx), text);
    EXPECT_EQ(k_gui_get_widget(ctx, other)->state & K_GUI_STATE_FOCUSED, 0);
    EXPECT_NE(k_gui_get_widget(ctx, text)->state & K_GUI_STATE_FOCUSED, 0);
    // Focusing a textarea stamps its caret with the current clock value, here the fixed 12.5.
    EXPECT_EQ(static_cast<K_GUI_TEXTAREA_DATA *>(k_gui_get_widget(ctx, text)->data)->caret_time, 12.5);
    EXPECT_EQ(window_order(ctx), (std::vector<int>{front, back}));

    /* A widget of a closed window is focused without opening or raising its window. */
    k_gui_close_window(ctx, front);
    k_gui_set_focus(ctx, other);
    EXPECT_EQ(k_gui_get_focus(ctx), other);
    EXPECT_EQ(k_gui_window_is_open(ctx, front), 0);
    EXPECT_EQ(window_order(ctx), (std::vector<int>{front, back}));

    {
        ktest::LogCapture log(LOG_ERR);
        // An unknown id does more than log: the old widget loses its focused bit and the focus
        // becomes -1.
        k_gui_set_focus(ctx, 999);
        EXPECT_TRUE(log.contains("k_gui_set_focus: widget 999 not found"));
    }
    EXPECT_EQ(k_gui_get_focus(ctx), -1);
    EXPECT_EQ(k_gui_get_widget(ctx, other)->state & K_GUI_STATE_FOCUSED, 0);
    k_gui_set_focus(ctx, text);
    // Any negative id serves to clear the focus; it is reported as -1, not as the -4 passed in.
    k_gui_set_focus(ctx, -4);
    EXPECT_EQ(k_gui_get_focus(ctx), -1);
    EXPECT_EQ(k_gui_get_focus(nullptr), -1);
    k_gui_set_clock(previous);
}

TEST(GuiOps, FocusTakesKeyByKindOfTheFocusedWidget) {
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "w", 0, 0, 400, 200);
    const int text = k_gui_add_textarea(ctx, win, 0, 0, 100, 20, 0, 0, nullptr, nullptr);
    const int btn = add_button(ctx, win);
    const int slider = k_gui_add_slider(ctx, win, 0, 0, 100, 20, 0, 1, 0, 0, nullptr, nullptr);
    const int list = k_gui_add_listbox(ctx, win, 0, 0, 100, 100, K_GUI_SELECT_SINGLE, nullptr, nullptr);
    const int label = k_gui_add_label(ctx, win, "l", 0, 0, 100, 20, 0);
    const int check = k_gui_add_checkbox(ctx, win, "c", 0, 0, 10, 10, 0, nullptr, nullptr);
    struct Case {
        int widget;
        int key;
        int want;
    };
    // The textarea claims even Escape and F1, while a button leaves Escape free for shortcuts.
    // Sliders take Home and Page Down but not Space, and the label and checkbox take none of the
    // keys tried.
    const Case cases[] = {
        {text, ALLEGRO_KEY_A, 1},          {text, ALLEGRO_KEY_ESCAPE, 1},     {text, ALLEGRO_KEY_F1, 1},
        {btn, ALLEGRO_KEY_SPACE, 1},       {btn, ALLEGRO_KEY_ENTER, 1},       {btn, ALLEGRO_KEY_PAD_ENTER, 1},
        {btn, ALLEGRO_KEY_LEFT, 1},        {btn, ALLEGRO_KEY_HOME, 0},        {btn, ALLEGRO_KEY_A, 0},
        {btn, ALLEGRO_KEY_ESCAPE, 0},      {slider, ALLEGRO_KEY_HOME, 1},     {slider, ALLEGRO_KEY_SPACE, 0},
        {slider, ALLEGRO_KEY_PGDN, 1},     {slider, ALLEGRO_KEY_DOWN, 1},     {slider, ALLEGRO_KEY_PAD_ENTER, 1},
        {slider, ALLEGRO_KEY_PAD_9, 0},    {list, ALLEGRO_KEY_END, 1},        {list, ALLEGRO_KEY_TAB, 0},
        {label, ALLEGRO_KEY_ENTER, 0},     {check, ALLEGRO_KEY_SPACE, 0},
    };
    for (const Case &c : cases) {
        k_gui_set_focus(ctx, c.widget);
        EXPECT_EQ(k_gui_focus_takes_key(ctx, c.key), c.want) << "widget " << c.widget << " key " << c.key;
    }
    /* Nothing focused, a hidden or a disabled widget, an unknown kind: no key. */
    k_gui_set_focus(ctx, -1);
    EXPECT_EQ(k_gui_focus_takes_key(ctx, ALLEGRO_KEY_A), 0);
    k_gui_set_focus(ctx, text);
    k_gui_widget_set_visible(ctx, text, 0);
    EXPECT_EQ(k_gui_focus_takes_key(ctx, ALLEGRO_KEY_A), 0);
    // Each condition is undone before the next is set, so every 0 has a single cause.
    k_gui_widget_set_visible(ctx, text, 1);
    k_gui_widget_set_enabled(ctx, text, 0);
    EXPECT_EQ(k_gui_focus_takes_key(ctx, ALLEGRO_KEY_A), 0);
    k_gui_widget_set_enabled(ctx, text, 1);
    k_gui_get_widget(ctx, text)->type = K_GUI_KIND_COUNT + 1;
    EXPECT_EQ(k_gui_focus_takes_key(ctx, ALLEGRO_KEY_A), 0);
    // The real kind is restored before the context goes away, so that teardown sees the widget as
    // what it is.
    k_gui_get_widget(ctx, text)->type = K_GUI_KIND_TEXTAREA;
}

TEST(GuiOps, HoveredWidgetIsTheFrontMostInAnOpenWindow) {
    Ctx ctx;
    const int back = k_gui_add_window(ctx, "back", 0, 0, 400, 200);
    const int front = k_gui_add_window(ctx, "front", 0, 0, 400, 200);
    const int b1 = add_button(ctx, back), f1 = add_button(ctx, front), f2 = add_button(ctx, front);
    EXPECT_EQ(k_gui_hovered_widget(ctx), -1);
    // States are written directly, with no mouse events. The pressed widget in the front window
    // beats the hovered one behind it, so pressed counts as hovered too.
    k_gui_get_widget(ctx, b1)->state = K_GUI_STATE_HOVER;
    k_gui_get_widget(ctx, f2)->state = K_GUI_STATE_PRESSED;
    EXPECT_EQ(k_gui_hovered_widget(ctx), f2);
    // Both front buttons now qualify and f1, added first, is returned. The extra focused bit shows
    // that the state is tested by bits, not for equality.
    k_gui_get_widget(ctx, f1)->state = K_GUI_STATE_HOVER | K_GUI_STATE_FOCUSED;
    EXPECT_EQ(k_gui_hovered_widget(ctx), f1);
    k_gui_widget_set_enabled(ctx, f1, 0);
    k_gui_widget_set_visible(ctx, f2, 0);
    EXPECT_EQ(k_gui_hovered_widget(ctx), b1);
    // Enabled again so that only the closed window can keep f1 from being found.
    k_gui_widget_set_enabled(ctx, f1, 1);
    k_gui_close_window(ctx, front);
    EXPECT_EQ(k_gui_hovered_widget(ctx), b1);
    // Focus and dragging alone do not count as hover.
    k_gui_get_widget(ctx, b1)->state = K_GUI_STATE_FOCUSED | K_GUI_STATE_DRAGGING;
    EXPECT_EQ(k_gui_hovered_widget(ctx), -1);
}

TEST(GuiOps, DoubleClickQueriesAndSettings) {
    Ctx ctx;
    ctx->double_clicked_widget = 4;
    EXPECT_EQ(k_gui_double_clicked_widget(ctx), 4);
    EXPECT_EQ(k_gui_was_double_click(ctx, 4), 1);
    EXPECT_EQ(k_gui_was_double_click(ctx, 5), 0);
    // Here -1 means that nothing was double-clicked, so asking about -1 must answer 0 although the
    // values are equal.
    ctx->double_clicked_widget = -1;
    EXPECT_EQ(k_gui_was_double_click(ctx, -1), 0);
    struct Case {
        double time;
        double want;
    };
    // Negative and NaN times both become 0, while a valid 0.25 is kept exactly.
    for (const Case &c : {Case{0.25, 0.25}, Case{-1, 0}, Case{0, 0}, Case{NAN, 0}}) {
        k_gui_set_double_click_time(ctx, c.time);
        EXPECT_EQ(ctx->double_click_time, c.want) << c.time;
    }
    k_gui_set_double_click_radius(ctx, 6);
    EXPECT_EQ(ctx->double_click_radius, 6);
    k_gui_set_double_click_radius(ctx, -3);
    EXPECT_EQ(ctx->double_click_radius, 0);
}

TEST(GuiOps, CloseMenusClosesTheComboboxListAndTheDropMenu) {
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "w", 0, 0, 400, 200);
    const int combo = k_gui_add_combobox(ctx, win, 0, 0, 100, 20, nullptr, nullptr);
    EXPECT_EQ(k_gui_menu_is_open(ctx), 0);
    auto *cd = static_cast<K_GUI_COMBOBOX_DATA *>(k_gui_get_widget(ctx, combo)->data);
    // Open state lives in two places, the combobox's own record and the context's id, so the test
    // sets both and expects both to be cleared.
    cd->open = 1;
    ctx->open_combobox = combo;
    EXPECT_EQ(k_gui_menu_is_open(ctx), 1);
    /* A drop menu record as its constructor will make it. */
    K_GUI_DROPMENU_DATA drop{};
    drop.open = 1;
    const int id = add_button(ctx, win);
    K_GUI_WIDGET *dw = k_gui_get_widget(ctx, id);
    // The button stands in for a drop menu by borrowing a record on the stack. Its own data must
    // be put back before the context is destroyed, or teardown would work on the stack record.
    void *saved = dw->data;
    dw->type = K_GUI_KIND_DROPMENU;
    dw->data = &drop;
    ctx->open_dropmenu = id;
    ctx->dirty = 0;
    k_gui_close_menus(ctx);
    EXPECT_EQ(cd->open, 0);
    EXPECT_EQ(drop.open, 0);
    EXPECT_EQ(ctx->open_combobox, -1);
    EXPECT_EQ(ctx->open_dropmenu, -1);
    EXPECT_EQ(ctx->dirty, 1);
    EXPECT_EQ(k_gui_menu_is_open(ctx), 0);
    dw->type = K_GUI_KIND_BUTTON;
    dw->data = saved;

    /* An id that no longer names a combobox is just forgotten. */
    ctx->open_combobox = id;
    // The id names a button again, so its data must not be treated as a combobox record; only the
    // context's field goes back to -1.
    k_gui_close_menus(ctx);
    EXPECT_EQ(ctx->open_combobox, -1);
}

}  // namespace
