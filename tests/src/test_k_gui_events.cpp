/* Event processing with synthesised events and no display: results, clicks, double clicks and
   tooltips on the toolkit's clock, window moves and the grip, widget presses, drags and the wheel,
   open lists, shortcuts, Tab and the focused widget's keys. Displays are fake pointers (nothing
   calls Allegro on them) and the cursor goes through the toolkit's seam. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "k_clipboard.h"
#include "k_gui_canvas.h"
#include "k_gui_events.h"
#include "k_gui_internal.h"
#include "k_gui_ops.h"
#include "k_gui_skins.h"
#include "k_gui_test_util.h"

namespace {

using kgui_test::Ctx;

// The initialiser runs before main, so the environment is registered before the test runner
// starts. GoogleTest takes ownership of the pointer and deletes it, so nothing here may free it.
// The variable exists only to give the call a place to run.
const auto *const g_env =
    ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment(kgui_test::ENV_PRIMITIVES));

/* ------------------------------------------------------------------------------------------ */
/* Seams and the event builder                                                                 */

double g_now = 100.0;
// Time stands still between events until a test moves g_now, so limits can be probed a millisecond
// to either side and stored times can be compared for equality.
double test_clock() { return g_now; }

// The cursor changes the toolkit asked for, in order. The vector is global and outlives a context,
// which is why Gui empties it when it is built.
std::vector<int> g_cursor_calls;
// Returns true so that the toolkit sees a successful change, as it would on a real display. The
// display argument is a fake pointer and must not be followed.
bool count_system_cursor(ALLEGRO_DISPLAY *, int id) {
    g_cursor_calls.push_back(id);
    return true;
}
// A custom cursor has no system id, so it is recorded as 0. It still adds an entry, and a
// comparison of the whole vector therefore notices an unexpected custom cursor.
bool count_custom_cursor(ALLEGRO_DISPLAY *, ALLEGRO_MOUSE_CURSOR *) {
    g_cursor_calls.push_back(0);
    return true;
}

// Only the address of this int is used: it gives MAIN a unique, non-null value. Passing MAIN to a
// real Allegro display call would read an int as a display.
int g_fake_main_display;
ALLEGRO_DISPLAY *const MAIN = reinterpret_cast<ALLEGRO_DISPLAY *>(&g_fake_main_display);

// ALLEGRO_EVENT is a union, so the whole of it is zeroed before the mouse members are set. What
// the helper does not set, such as dw, dx and dy, is therefore 0 and not stack garbage. A test
// that needs a sideways wheel delta sets dw on the returned event.
ALLEGRO_EVENT mouse(ALLEGRO_EVENT_TYPE type, int x, int y, int button = 0, int dz = 0) {
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.type = type;
    ev.mouse.display = MAIN;
    ev.mouse.x = x;
    ev.mouse.y = y;
    ev.mouse.dz = dz;
    ev.mouse.button = static_cast<unsigned>(button);
    return ev;
}
// dx is a constant 1, not the distance from the previous event. Expected moves therefore come from
// x and y alone: a drag that travels 100 pixels in two motions reports a total dx of 2. A wheel
// turn is the same event with a dz, negative towards the end of the content.
ALLEGRO_EVENT motion(int x, int y, int dz = 0) {
    ALLEGRO_EVENT ev = mouse(ALLEGRO_EVENT_MOUSE_AXES, x, y, 0, dz);
    ev.mouse.dx = 1;
    return ev;
}
// Buttons are numbered as in Allegro: 1 left, 2 right, 3 middle. Nothing ties a press to a
// release, so a test must send both when it wants the press to end.
ALLEGRO_EVENT down(int x, int y, int button = 1) { return mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y, button); }
ALLEGRO_EVENT up(int x, int y, int button = 1) { return mouse(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y, button); }

// Builds the three kinds of keyboard event. Allegro reports a physical press as a key-down and the
// typed or repeated character as a key-char, and the tests send the two separately because
// shortcuts react to the first and focused widgets to the second.
ALLEGRO_EVENT key(ALLEGRO_EVENT_TYPE type, int keycode, unsigned modifiers = 0, int unichar = 0, bool repeat = false) {
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.type = type;
    ev.keyboard.display = MAIN;
    ev.keyboard.keycode = keycode;
    ev.keyboard.modifiers = modifiers;
    ev.keyboard.unichar = unichar;
    ev.keyboard.repeat = repeat;
    return ev;
}
ALLEGRO_EVENT key_down(int keycode, unsigned modifiers = 0) { return key(ALLEGRO_EVENT_KEY_DOWN, keycode, modifiers); }
ALLEGRO_EVENT key_up(int keycode) { return key(ALLEGRO_EVENT_KEY_UP, keycode); }
// The optional arguments come in another order than in key(): the character first, then the
// modifiers. A key with modifiers but no character needs an explicit 0 between them, as in
// key_char(k, 0, mods).
ALLEGRO_EVENT key_char(int keycode, int unichar = 0, unsigned modifiers = 0, bool repeat = false) {
    return key(ALLEGRO_EVENT_KEY_CHAR, keycode, modifiers, unichar, repeat);
}
// Only the type is set, so the event carries no display and no timer source. It stands for the
// tick that arrives between input events.
ALLEGRO_EVENT timer() {
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.type = ALLEGRO_EVENT_TIMER;
    return ev;
}

/* A context on the fake main display of 800 x 600, the test clock and the counting cursor. */
struct Gui {
    // Members are built in declaration order, so the context exists before the clock is replaced.
    // On destruction the body of the destructor runs first, and the context is then torn down with
    // the previous clock back in place.
    Ctx ctx;
    K_GUI_CLOCK_FN saved_clock;
    // k_gui_set_clock returns the clock it replaces, which is kept for the destructor. Clock and
    // cursor platform are global to the toolkit, so two Gui objects should not overlap: the inner
    // one's end would take the cursor seam from the outer one.
    Gui() : saved_clock(k_gui_set_clock(test_clock)) {
        // Back to a fixed start, since g_now is global and an earlier test or an earlier round of
        // a loop may have moved it.
        g_now = 100.0;
        const K_GUI_CURSOR_PLATFORM counting = {count_system_cursor, count_custom_cursor};
        k_gui_set_cursor_platform(&counting);
        g_cursor_calls.clear();
        k_gui_set_display(ctx, MAIN);
        k_gui_set_display_size(ctx, 800, 600);
    }
    // Puts the earlier clock back and passes null for the cursor platform, so the counting
    // functions above are no longer reached once the test is over.
    ~Gui() {
        k_gui_set_clock(saved_clock);
        k_gui_set_cursor_platform(nullptr);
    }
    int send(const ALLEGRO_EVENT &ev) { return k_gui_process_event(ctx, &ev); }
    // Both events are sent before the results are combined. Written as send(down) && send(up), a
    // press that returns 0 would skip the release and leave the button held for the rest of the
    // test. The result is 1 only when both events were taken.
    int click(int x, int y) {
        const int a = send(down(x, y));
        const int b = send(up(x, y));
        return a && b;
    }
    // The conversion lets a Gui stand wherever a toolkit call expects a context, and the arrow
    // below reaches the context's internal fields, which many checks read directly.
    operator K_GUI_CTX *() const { return ctx; }
    K_GUI_CTX *operator->() const { return ctx; }
};

/* Window "main": canvas (100, 100), 400 x 300, 28-pixel title bar: contents start at (100, 128). */
constexpr float WX = 100, WY = 100, TB = 28;
// Widget positions are relative to the contents, so a widget at (x, y) here lies on the canvas at
// (100 + x, 128 + y). The common button at (10, 10), 80 x 24, covers x 110 to 190 and y 138 to
// 162, and the press at (150, 150) used throughout hits its centre.
int main_window(K_GUI_CTX *ctx) { return k_gui_add_window(ctx, "main", WX, WY, 400, 300); }
/* The first window, made as "main" when there is none: the widget makers below share it. */
int first_window(K_GUI_CTX *ctx) {
    // Covers both a list that was never made and one that is empty. The start of the list is the
    // window at the back, since raising moves a window to the end, so after a raise this may be
    // another window than before.
    if (ctx->windows && ctx->windows->start) return static_cast<K_GUI_WINDOW *>(ctx->windows->start->ptr)->id;
    return main_window(ctx);
}

// One recorder serves the callbacks of different kinds of widget. Each call adds its widget's id,
// and those with a number or a string add it to the matching vector, so ids and values line up
// only while a single kind of callback is connected.
struct Calls {
    std::vector<int> ids;
    std::vector<double> values;
    std::vector<std::string> texts;
};
void on_click(int id, void *ud) { static_cast<Calls *>(ud)->ids.push_back(id); }
// The int is widened to double so that toggles, rows, ratios and slider values share one vector.
// Small whole numbers are exact in a double, so the tests may compare them with ==.
void on_toggle(int id, int checked, void *ud) {
    static_cast<Calls *>(ud)->ids.push_back(id);
    static_cast<Calls *>(ud)->values.push_back(checked);
}
void on_slide(int id, double v, void *ud) {
    static_cast<Calls *>(ud)->ids.push_back(id);
    static_cast<Calls *>(ud)->values.push_back(v);
}
void on_select(int id, int index, void *ud) {
    static_cast<Calls *>(ud)->ids.push_back(id);
    static_cast<Calls *>(ud)->values.push_back(index);
}
void on_split(int id, float ratio, void *ud) {
    static_cast<Calls *>(ud)->ids.push_back(id);
    static_cast<Calls *>(ud)->values.push_back(ratio);
}
// The text is copied into a std::string, so the check after the event does not depend on how long
// the toolkit keeps the pointer it passed.
void on_link(int id, const char *link, void *ud) {
    static_cast<Calls *>(ud)->ids.push_back(id);
    static_cast<Calls *>(ud)->texts.push_back(link);
}

// A fixed 80 x 24 size keeps hit positions easy to work out from x and y. calls is handed on as
// the callback's user data and must outlive the button's last event.
int button(K_GUI_CTX *ctx, int win, float x, float y, Calls *calls, const char *label = "OK") {
    return k_gui_add_button(ctx, win, label, x, y, 80, 24, K_GUI_SHAPE_SQUARE, on_click, calls);
}

K_GUI_WIDGET *widget(K_GUI_CTX *ctx, int id) { return k_gui_get_widget(ctx, id); }
template <typename T>
T *data(K_GUI_CTX *ctx, int id) {
    // An unchecked cast: T has to be the data type that belongs to the widget's kind, and the id
    // must name an existing widget, since the result of the lookup is followed at once.
    return static_cast<T *>(k_gui_get_widget(ctx, id)->data);
}

/* ------------------------------------------------------------------------------------------ */
/* Results                                                                                     */

TEST(GuiEvents, ResultsByEventAndState) {
    // The event is made by a function so that setup runs first, and only the result of that last
    // event is compared with want. What setup sends on the way is not counted. after may be null.
    struct Case {
        const char *name;
        std::function<void(Gui &, Calls &)> setup;
        std::function<ALLEGRO_EVENT()> event;
        int want;
        std::function<void(Gui &, Calls &)> after;
    };
    // The button is the first widget of its context and gets id 1, which the cases below use
    // directly. Window ids count separately and also begin at 1.
    auto with_button = [](Gui &g, Calls &c) { button(g, main_window(g), 10, 10, &c); };
    auto with_textarea = [](Gui &g, Calls &) {
        const int t = k_gui_add_textarea(g, main_window(g), 10, 10, 200, 24, 0, 0, nullptr, nullptr);
        k_gui_set_focus(g, t);
    };
    // The window covers x 100 to 500 and y 100 to 400, so (50, 50) is over nothing and (300, 300)
    // over its body. For pointer events the result follows what lies under the pointer, not
    // whether a callback ran: a release over the body gives 1 although the click was dropped. For
    // keys it tells whether something used the key.
    const Case cases[] = {
        {"motion over a window", with_button, [] { return motion(300, 300); }, 1, nullptr},
        {"motion over nothing", with_button, [] { return motion(50, 50); }, 0, nullptr},
        {"release over nothing after a press on a button",
         [&](Gui &g, Calls &c) {
             with_button(g, c);
             g.send(down(150, 150));
         },
         [] { return up(50, 50); }, 0,
         [](Gui &g, Calls &c) {
             EXPECT_TRUE(c.ids.empty()) << "no callback";
             EXPECT_EQ(widget(g, 1)->state & K_GUI_STATE_PRESSED, 0) << "pressed look gone";
         }},
        {"release over the window after a press on a button", [&](Gui &g, Calls &c) {
             with_button(g, c);
             g.send(down(150, 150));
         },
         [] { return up(300, 300); }, 1, [](Gui &, Calls &c) { EXPECT_TRUE(c.ids.empty()); }},
        {"release over an open list below its window",
         [](Gui &g, Calls &) {
             // The box is placed near the bottom of the window, at canvas y 378 to 402, so that
             // its list hangs below the window's edge at 400. The press at y 390 still hits the
             // box, while the release at y 450 can only be over the list.
             const int c = k_gui_add_combobox(g, main_window(g), 10, 250, 150, 24, nullptr, nullptr);
             for (int i = 0; i < 10; i++) k_gui_combobox_add_item(g, c, "item");
             // A failed ASSERT leaves only this lambda, not the test, so the case's own event
             // would still be sent afterwards.
             ASSERT_EQ(g.send(down(150, 390)), 1);
             ASSERT_EQ(g->open_combobox, c);
         },
         [] { return up(150, 450); }, 1, nullptr},
        {"key-up", with_textarea, [] { return key_up(ALLEGRO_KEY_A); }, 0, nullptr},
        {"a letter's key-down into a focused textarea", with_textarea, [] { return key_down(ALLEGRO_KEY_A); }, 0,
         nullptr},
        {"its key-char", with_textarea, [] { return key_char(ALLEGRO_KEY_A, 'a'); }, 1,
         [](Gui &g, Calls &) { EXPECT_STREQ(k_gui_textarea_get_text(g, 1), "a"); }},
        {"Control-C on a label selection",
         [](Gui &g, Calls &) {
             // The selection is written straight into the label's data instead of being dragged,
             // bytes 1 to 3 of the text. selecting_label has to name the label as well: it is how
             // the key handler finds whose selection to copy.
             const int l = k_gui_add_label(g, main_window(g), "hello", 10, 10, 200, 24, K_GUI_ALIGN_LEFT);
             data<K_GUI_LABEL_DATA>(g, l)->sel_anchor = 1;
             data<K_GUI_LABEL_DATA>(g, l)->sel_caret = 3;
             g->selecting_label = l;
         },
         [] { return key_down(ALLEGRO_KEY_C, ALLEGRO_KEYMOD_CTRL); }, 1, nullptr},
        {"a shortcut",
         [&](Gui &g, Calls &c) {
             // The shortcut has mask 0, and nothing has the focus, so no widget keeps the key-down
             // from it.
             with_button(g, c);
             k_gui_button_set_keycode(g, 1, ALLEGRO_KEY_F, 0);
         },
         [] { return key_down(ALLEGRO_KEY_F); }, 1, [](Gui &, Calls &c) { EXPECT_EQ(c.ids.size(), 1u); }},
        {"a timer", with_button, [] { return timer(); }, 0, nullptr},
        {"a timer during a canvas-bar drag",
         [](Gui &g, Calls &) {
             // This window reaches to (1100, 800) on a display of 800 x 600, so the canvas gets
             // scrollbars of its own. The press at x 795 hits the strip along the right edge, and
             // from then on the drag claims events that would otherwise return 0, as the timer and
             // key-up cases show.
             k_gui_add_window(g, "wide", 700, 500, 400, 300);
             ASSERT_EQ(g.send(down(795, 100)), 1);
             ASSERT_EQ(g->global_vdrag, 1);
         },
         [] { return timer(); }, 1, nullptr},
        {"a key-up during a canvas-bar drag",
         [](Gui &g, Calls &) {
             k_gui_add_window(g, "wide", 700, 500, 400, 300);
             g.send(down(795, 100));
         },
         [] { return key_up(ALLEGRO_KEY_A); }, 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new context for each case, so focus, presses and ids of one case cannot reach the
        // next.
        Gui g;
        Calls calls;
        c.setup(g, calls);
        const ALLEGRO_EVENT ev = c.event();
        EXPECT_EQ(g.send(ev), c.want);
        if (c.after) c.after(g, calls);
    }
}

// A null context or event gives 0, the same answer as for an event nobody used, so a caller can
// forward events before its GUI exists.
TEST(GuiEvents, NullContextOrEventIsRefused) {
    const ALLEGRO_EVENT ev = timer();
    EXPECT_EQ(k_gui_process_event(nullptr, &ev), 0);
    Gui g;
    EXPECT_EQ(k_gui_process_event(g, nullptr), 0);
    EXPECT_EQ(k_gui_wants_mouse(nullptr), 0);
}

TEST(GuiEvents, WantsMouseOverAnOpenWindowOfTheMainDisplayOnly) {
    Gui g;
    const int win = main_window(g);
    g.send(motion(150, 150));
    EXPECT_EQ(k_gui_wants_mouse(g), 1);
    g.send(motion(50, 50));
    EXPECT_EQ(k_gui_wants_mouse(g), 0);
    // Minimising leaves only the title bar, y 100 to 128. The motions are sent again afterwards
    // because the question is answered for the pointer's place: y 150 is now outside the window
    // and y 110 still inside.
    k_gui_window_toggle_minimize(g, win);
    g.send(motion(150, 150));
    EXPECT_EQ(k_gui_wants_mouse(g), 0) << "a minimised window is its title bar only";
    g.send(motion(150, 110));
    EXPECT_EQ(k_gui_wants_mouse(g), 1);
}

/* ------------------------------------------------------------------------------------------ */
/* Clicks, pressed look, double clicks, tooltips                                               */

TEST(GuiEvents, AClickFiresOnceOnRelease) {
    Gui g;
    Calls calls;
    const int b = button(g, main_window(g), 10, 10, &calls);
    EXPECT_EQ(g.send(down(150, 150)), 1);
    EXPECT_TRUE(calls.ids.empty());
    // The press only changes the look. The callback waits for the release, so a user can still
    // slide off the button to cancel.
    EXPECT_NE(widget(g, b)->state & K_GUI_STATE_PRESSED, 0);
    // The pointer may wander between press and release: (160, 152) is still inside 110 to 190 by
    // 138 to 162, so the click stands.
    EXPECT_EQ(g.send(motion(160, 152)), 1);
    EXPECT_EQ(g.send(up(160, 152)), 1);
    EXPECT_EQ(calls.ids, std::vector<int>{b});
    // The result is 1 because the pointer is over the window, but with no press to pair it with,
    // the release adds no call.
    EXPECT_EQ(g.send(up(160, 152)), 1) << "a second release is no click";
    EXPECT_EQ(calls.ids.size(), 1u);
}

/* The button's look drawn at its centre: the theme's background for the state it shows. */
ALLEGRO_COLOR drawn_button(K_GUI_CTX *ctx, int id) {
    // The canvas is the drawing target while it is in scope, so the button is drawn into memory
    // and a pixel can be read back without a display.
    kgui_test::Canvas canvas(300, 300);
    K_GUI_WIDGET *w = widget(ctx, id);
    // Drawn with origin (0, 0), so the widget's own x and y are the canvas position. The sample is
    // taken 4 pixels in from the top left corner: for the button at (10, 10) that is pixel (14,
    // 14).
    _draw_button(w, 0, 0, ctx->default_font, &ctx->style);
    return canvas.at(static_cast<int>(w->x + 4), static_cast<int>(w->y + 4));
}

TEST(GuiEvents, AFiredShortcutLooksPressedFor120Milliseconds) {
    Gui g;
    Calls calls;
    const int b = button(g, main_window(g), 10, 10, &calls);
    k_gui_button_set_keycode(g, b, ALLEGRO_KEY_ENTER, 0);
    // Taken by value before the shortcut fires, so the expected colours do not change with the
    // widget's state.
    const K_GUI_THEME theme = widget(g, b)->theme;
    // Fixes the starting point: without it, a button that looked pressed from the start would
    // satisfy the first check after the shortcut.
    ASSERT_TRUE(kgui_test::near_color(drawn_button(g, b), theme.bg_normal));
    EXPECT_EQ(g.send(key_down(ALLEGRO_KEY_ENTER)), 1);
    const double fired = g_now;
    // The look is checked 1 ms before and 1 ms after the 0.12 s limit. At the limit itself the sum
    // of doubles could round to either side.
    g_now = fired + 0.119;
    EXPECT_TRUE(kgui_test::near_color(drawn_button(g, b), theme.bg_active));
    EXPECT_EQ(k_gui_needs_redraw(g), 1);
    g_now = fired + 0.121;
    EXPECT_TRUE(kgui_test::near_color(drawn_button(g, b), theme.bg_normal));
    // A set dirty flag would call for a redraw whatever the time, so it is cleared and the two
    // checks below rest on the clock alone. Redraws last 0.05 s longer than the pressed look,
    // which leaves room for a frame that draws the button back in its normal colours.
    g->dirty = 0;
    g_now = fired + 0.169;
    EXPECT_EQ(k_gui_needs_redraw(g), 1) << "redraws stay due 0.17 s";
    g_now = fired + 0.171;
    EXPECT_EQ(k_gui_needs_redraw(g), 0);
}

TEST(GuiEvents, DoubleClicksByTimeAndDistance) {
    struct Case {
        double gap;
        int dx;
        bool twice;
    };
    // The limit lies between 0.39 and 0.41 seconds and between 4 and 5 pixels, and both conditions
    // must hold: 5 pixels fail even at 0.2 s, and 0.41 s fails without any movement. A gap of 0
    // counts, so two clicks with the same clock value are a double click.
    const Case cases[] = {{0.39, 0, true}, {0.39, 4, true}, {0.41, 0, false}, {0.2, 5, false}, {0.0, 3, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "gap " << c.gap << " dx " << c.dx);
        Gui g;
        Calls calls;
        const int b = button(g, main_window(g), 10, 10, &calls);
        g.click(150, 150);
        EXPECT_EQ(k_gui_double_clicked_widget(g), -1);
        // Press and release of the first click share one clock value, so the gap is the same
        // whichever of them it is counted from.
        g_now += c.gap;
        // Even with dx 5 the press is at x 155, well inside the button, so the distance alone
        // makes the difference.
        g.send(down(150 + c.dx, 150));
        EXPECT_EQ(k_gui_double_clicked_widget(g), c.twice ? b : -1);
        g.send(up(150 + c.dx, 150));
        // The double click is reported on the second press, not on a release, and the next event
        // clears it. A program must ask right after sending the event.
        EXPECT_EQ(k_gui_double_clicked_widget(g), -1) << "reported for its own event only";
        if (c.twice) {
            // The third press comes 0.1 s later and at most 4 pixels away, so it would qualify by
            // time and place. It does not, because a double click uses up the presses it was made
            // of.
            g_now += 0.1;
            g.send(down(150, 150));
            EXPECT_EQ(k_gui_double_clicked_widget(g), -1) << "a third press is single";
        }
    }
}

TEST(GuiEvents, PressesOnTwoWidgetsNeverMakeADoubleClick) {
    Gui g;
    Calls calls;
    const int win = main_window(g);
    button(g, win, 10, 10, &calls);
    button(g, win, 100, 10, &calls);
    g.click(150, 150);
    g_now += 0.1;
    g.send(down(191, 150));
    EXPECT_EQ(k_gui_double_clicked_widget(g), -1);
}

TEST(GuiEvents, DoubleClickResetsASliderToItsDefault) {
    Gui g;
    Calls calls;
    // The track runs from x 110 to 310 and the presses at x 200 lie near its middle, so the value
    // 25 afterwards can only be the default, not the value under the pointer.
    const int s = k_gui_add_slider(g, main_window(g), 10, 10, 200, 20, 0, 100, 50, 0, on_slide, &calls);
    k_gui_slider_set_default_value(g, s, 25);
    g.click(200, 148);
    g_now += 0.1;
    g.send(down(200, 148));
    EXPECT_EQ(k_gui_slider_get_value(g, s), 25);
    EXPECT_EQ(calls.values.back(), 25);
    // The slider is not left pressed although the mouse button is still down, so the reset does
    // not begin a drag that would move it off its default again.
    EXPECT_EQ(widget(g, s)->state & K_GUI_STATE_PRESSED, 0);
}

TEST(GuiEvents, TooltipAnchorHoldsAtTwoPixelsAndRestartsAtThree) {
    Gui g;
    Calls calls;
    const int b = button(g, main_window(g), 10, 10, &calls);
    k_gui_widget_set_tooltip(g, b, "tip");
    // The first motion over the button makes (150, 150) the anchor and starts the wait.
    g.send(motion(150, 150));
    EXPECT_EQ(g->tooltip_widget, b);
    const double since = g->tooltip_since;
    // Redraws must stay due until after the tooltip's delay of 0.6 s, with 0.05 s to spare, or a
    // program that draws only on demand would never show it. The 1e-9 allows for rounding in the
    // sum.
    EXPECT_GE(g->redraw_until, since + 0.6 + 0.05 - 1e-9);
    g_now += 0.3;
    g.send(motion(152, 148));
    EXPECT_EQ(g->tooltip_since, since) << "2 pixels: still resting";
    // Only 1 pixel from the previous motion but 3 from the anchor at x 150. A small motion
    // therefore must not move the anchor, or a slow drift would never restart the wait.
    g.send(motion(153, 150));
    EXPECT_EQ(g->tooltip_since, g_now) << "3 pixels: the wait restarts";
    EXPECT_EQ(g->tooltip_anchor_x, 153);
    g.send(down(153, 150));
    EXPECT_EQ(g->tooltip_widget, -1) << "a press ends it";
}

TEST(GuiEvents, TooltipDelayZeroNeverPendsAndLeavingClearsIt) {
    Gui g;
    Calls calls;
    const int b = button(g, main_window(g), 10, 10, &calls);
    k_gui_widget_set_tooltip(g, b, "tip");
    g.send(motion(150, 150));
    ASSERT_EQ(g->tooltip_widget, b);
    g.send(motion(20, 20));
    EXPECT_EQ(g->tooltip_widget, -1);
    EXPECT_EQ(g->pointer_over_gui, 0);
    // A delay of 0 switches tooltips off instead of showing them at once. The pointer is still
    // known to be over the GUI, so only the tooltip is affected.
    g->style.tooltip_delay = 0;
    g.send(motion(150, 150));
    EXPECT_EQ(g->tooltip_widget, -1);
    EXPECT_EQ(g->pointer_over_gui, 1);
}

TEST(GuiEvents, VirtualCanvasClicksAreTransformedWhileTooltipsUseTheDisplayPosition) {
    Gui g;
    Calls calls;
    // The scale is 800 / 400 = 600 / 300 = 2, so a display position (200, 200) becomes canvas
    // (100, 100) for clicks.
    k_gui_set_virtual_size(g, 400, 300); /* scale 2 into 800 x 600, no letterbox */
    // Contents start at (50, 50 + 28), which puts the button's corner at canvas (60, 88).
    const int win = k_gui_add_window(g, "v", 50, 50, 200, 150);
    const int b = button(g, win, 10, 10, &calls);
    k_gui_widget_set_tooltip(g, b, "tip");
    /* The button lies at canvas (60, 88) .. (140, 112), on the display at twice that. */
    EXPECT_EQ(g.click(200, 200), 1);
    EXPECT_EQ(calls.ids, std::vector<int>{b});
    // The same display position that just clicked the button gives no tooltip: it is compared
    // untransformed, and 200 lies beyond the right edge at 140. At (100, 100) the untransformed
    // position is inside the rectangle, so the tooltip is pending there.
    g.send(motion(200, 200));
    EXPECT_EQ(g->tooltip_widget, -1) << "the display position (200, 200) is outside the button's canvas rectangle";
    g.send(motion(100, 100));
    EXPECT_EQ(g->tooltip_widget, b);
}

TEST(GuiEvents, CursorTurnsOnASplitpaneBandAndComesBack) {
    Gui g;
    const int win = main_window(g);
    // The pane lies at canvas (100, 128), 200 wide, and a ratio of 0.5 puts its divider at x 200.
    // The motion at x 150 is 50 pixels away and asks for no cursor at all.
    k_gui_add_splitpane(g, win, 0, 0, 200, 100, 0, 0.5f, nullptr, nullptr);
    g.send(motion(150, 150));
    EXPECT_TRUE(g_cursor_calls.empty());
    g.send(motion(200, 150));
    // The second motion inside the band must add nothing: the cursor is set on a change only, not
    // once per motion.
    g.send(motion(201, 150));
    EXPECT_EQ(g_cursor_calls, std::vector<int>{K_GUI_CURSOR_RESIZE_E}) << "once, on entering the band";
    g.send(motion(260, 150));
    EXPECT_EQ(g_cursor_calls, (std::vector<int>{K_GUI_CURSOR_RESIZE_E, K_GUI_CURSOR_DEFAULT}));
}

/* ------------------------------------------------------------------------------------------ */
/* Windows                                                                                     */

TEST(GuiEvents, TitleBarDragMovesByExactlyThePointerDelta) {
    Gui g;
    const int win = main_window(g);
    // The grab point is (150, 110) in the title bar. The two motions add (50, 20) each, so the
    // window ends 100 further right and 40 further down.
    EXPECT_EQ(g.send(down(150, 110)), 1);
    EXPECT_EQ(g.send(motion(200, 130)), 1);
    EXPECT_EQ(g.send(motion(250, 150)), 1);
    EXPECT_EQ(g.send(up(250, 150)), 1);
    const K_GUI_WINDOW *w = k_gui_get_window(g, win);
    EXPECT_EQ(w->x, WX + 100);
    EXPECT_EQ(w->y, WY + 40);
    EXPECT_EQ(w->state & K_GUI_WSTATE_MOVING, 0);
    // A motion after the release must leave the window alone, even though the pointer is still
    // near it.
    g.send(motion(300, 300));
    EXPECT_EQ(w->x, WX + 100) << "the release ended the move";
}

TEST(GuiEvents, GripStopsAtTheMinimumSize) {
    Gui g;
    const int win = main_window(g);
    k_gui_window_set_flags(g, win, K_GUI_WFLAG_RESIZABLE);
    // The press is 3 pixels inside the corner at (500, 400). The size follows the pointer's travel
    // from there: 520 - 497 = 23 wider and 450 - 397 = 53 higher.
    g.send(down(497, 397));
    g.send(motion(520, 450));
    const K_GUI_WINDOW *w = k_gui_get_window(g, win);
    EXPECT_EQ(w->w, 400 + 23);
    EXPECT_EQ(w->h, 300 + 53);
    // The travel would ask for 400 - 497 = -97 by 300 - 397 = -97, so the width stops at 120 and
    // the height at 60.
    g.send(motion(0, 0));
    EXPECT_EQ(w->w, 120);
    EXPECT_EQ(w->h, 60);
    g.send(up(0, 0));
    EXPECT_EQ(w->state & K_GUI_WSTATE_RESIZING, 0);
}

TEST(GuiEvents, AFixedWindowIsRaisedButNeverMoves) {
    Gui g;
    const int fixed = main_window(g);
    k_gui_window_set_flags(g, fixed, K_GUI_WFLAG_FIXED);
    // The new window covers x 300 to 600 and is in front. The press at (150, 110) lies left of it,
    // on the visible part of the fixed window's title.
    const int front = k_gui_add_window(g, "front", 300, 80, 300, 300);
    ASSERT_EQ(static_cast<K_GUI_WINDOW *>(g->windows->end->ptr)->id, front);
    g.send(down(150, 110));
    // The end of the window list is the window on top. A fixed window still takes part in the
    // stacking, only its position is locked.
    EXPECT_EQ(static_cast<K_GUI_WINDOW *>(g->windows->end->ptr)->id, fixed) << "raised";
    g.send(motion(250, 200));
    g.send(up(250, 200));
    EXPECT_EQ(k_gui_get_window(g, fixed)->x, WX);
    EXPECT_EQ(k_gui_get_window(g, fixed)->y, WY);
}

TEST(GuiEvents, PressOnABackWindowsTitleRaisesAndMovesInOneEvent) {
    Gui g;
    const int back = main_window(g);
    k_gui_add_window(g, "front", 300, 80, 300, 300);
    g.send(down(150, 110));
    // No second press is sent: the press that raised the window has to have started the move too.
    g.send(motion(160, 120));
    EXPECT_EQ(static_cast<K_GUI_WINDOW *>(g->windows->end->ptr)->id, back);
    EXPECT_EQ(k_gui_get_window(g, back)->x, WX + 10);
}

TEST(GuiEvents, TitleBarButtonsActOnlyWhenReleasedOverTheButton) {
    Gui g;
    const int win = main_window(g);
    k_gui_window_set_flags(g, win, K_GUI_WFLAG_CLOSE_BUTTON | K_GUI_WFLAG_MIN_BUTTON);
    float x = 0, y = 0, w = 0, h = 0;
    // The rectangle is asked for rather than written down, because its place depends on which
    // buttons the flags show and on the style.
    ASSERT_EQ(k_gui_window_button_rect(g, win, K_GUI_TB_CLOSE, &x, &y, &w, &h), 1);
    const int cx = static_cast<int>(x + w / 2), cy = static_cast<int>(y + h / 2);
    g.send(down(cx, cy));
    EXPECT_EQ(k_gui_get_window(g, win)->tb_pressed, K_GUI_TB_CLOSE);
    // This release is still on the title bar but off the button. The press is forgotten and the
    // window stays open, as with an ordinary button.
    g.send(up(200, 110));
    EXPECT_EQ(k_gui_get_window(g, win)->tb_pressed, 0);
    EXPECT_EQ(k_gui_window_is_open(g, win), 1);
    g.send(down(cx, cy));
    g.send(up(cx, 350));
    EXPECT_EQ(k_gui_get_window(g, win)->tb_pressed, 0) << "a release off the window clears it too";
    EXPECT_EQ(k_gui_window_is_open(g, win), 1);
    g.send(down(cx, cy));
    g.send(up(cx, cy));
    EXPECT_EQ(k_gui_window_is_open(g, win), 0);
}

// Lets the test tell that the callback ran at all, since a window that is gone could also have
// been removed by other means.
int g_removed_from_callback = -1;
// Expects the context itself as user data. The window is removed while the toolkit is still
// handling the release that closed it, which is the situation under test.
void remove_on_close(int id, void *ud) {
    k_gui_remove_window(static_cast<K_GUI_CTX *>(ud), id);
    g_removed_from_callback = id;
}

TEST(GuiEvents, ACloseCallbackMayRemoveItsWindow) {
    Gui g;
    const int win = main_window(g);
    k_gui_window_set_flags(g, win, K_GUI_WFLAG_CLOSE_BUTTON);
    // The raw context pointer is passed, not the address of the Gui, because the callback casts
    // its user data straight back to K_GUI_CTX.
    k_gui_window_set_close_callback(g, win, remove_on_close, g.ctx.ctx);
    float x = 0, y = 0, w = 0, h = 0;
    k_gui_window_button_rect(g, win, K_GUI_TB_CLOSE, &x, &y, &w, &h);
    g.send(down(static_cast<int>(x + 2), static_cast<int>(y + 2)));
    EXPECT_EQ(g.send(up(static_cast<int>(x + 2), static_cast<int>(y + 2))), 1);
    EXPECT_EQ(g_removed_from_callback, win);
    // Once the call has returned, the id finds nothing and the list is empty. Any K_GUI_WINDOW
    // pointer fetched before the release would dangle by now, so the test looks the window up
    // again by id.
    EXPECT_EQ(k_gui_get_window(g, win), nullptr);
    EXPECT_EQ(g->windows->nb_items, 0u) << "freed when the call ended";
}

TEST(GuiEvents, ContentScrollbarDragFollowsThePointer) {
    Gui g;
    const int win = main_window(g);
    k_gui_window_set_flags(g, win, K_GUI_WFLAG_SCROLLABLE);
    k_gui_add_label(g, win, "x", 10, 0, 50, 20, K_GUI_ALIGN_LEFT);
    k_gui_add_label(g, win, "y", 10, 1000, 50, 20, K_GUI_ALIGN_LEFT); /* content 1020 high, view 272 */
    /* The bar: x 488..500, from y 128 over 272 pixels; thumb max(16, 272/1020 * 272) = 72.5 */
    g.send(down(494, 128 + 36));
    const K_GUI_WINDOW *w = k_gui_get_window(g, win);
    EXPECT_NE(w->state & K_GUI_WSTATE_VSCROLL_DRAG, 0);
    EXPECT_NEAR(w->scroll_y, 0, 0.5);
    // The pointer has left the bar sideways, which does not end the drag. Y 364 is half a thumb
    // above the bar's bottom, where the thumb rests against the end: 1020 - 272 = 748.
    g.send(motion(300, 400 - 36));
    EXPECT_NEAR(w->scroll_y, 1020 - 272, 0.5);
    // 264 is 128 + 136, the middle of the bar, so the scroll is half of 748, 374.
    g.send(motion(300, 264)); /* the thumb's centre halfway along its travel */
    EXPECT_NEAR(w->scroll_y, (1020 - 272) / 2.0, 1.0);
    g.send(up(300, 300));
    EXPECT_EQ(w->state & K_GUI_WSTATE_VSCROLL_DRAG, 0);
}

TEST(GuiEvents, WheelScrollIsKeptInRangeAtTheChange) {
    Gui g;
    Calls calls;
    const int win = main_window(g);
    k_gui_window_set_flags(g, win, K_GUI_WFLAG_SCROLLABLE);
    const int b = button(g, win, 10, 10, &calls);
    k_gui_add_label(g, win, "end", 10, 352, 50, 20, K_GUI_ALIGN_LEFT); /* content 372, view 272 */
    // Content 372 in a view of 272 can scroll 100 at most. Ten notches ask for more, and the
    // stored value itself is checked, not what a later frame would make of it.
    EXPECT_EQ(g.send(motion(300, 300, -10)), 1);
    EXPECT_EQ(k_gui_get_window(g, win)->scroll_y, 100);
    g.send(motion(300, 300, 10));
    EXPECT_EQ(k_gui_get_window(g, win)->scroll_y, 0);
    /* Before any frame clamps it, the next press lands where the window shows its button. */
    g.send(motion(300, 300, 3));
    EXPECT_EQ(g.click(150, 150), 1);
    EXPECT_EQ(calls.ids, std::vector<int>{b});
}

TEST(GuiEvents, CanvasWheelAndBarDragStayInRange) {
    Gui g;
    k_gui_add_window(g, "tall", 100, 400, 300, 800); /* extent 400 x 1200 in a 800 x 600 view */
    // The pointer at (700, 300) is over no window, so the wheel belongs to the canvas. Its extent
    // ends at y 400 + 800 = 1200, which leaves 600 to scroll.
    EXPECT_EQ(g.send(motion(700, 300, -100)), 1);
    EXPECT_EQ(g->global_scroll_y, 1200 - 600);
    g.send(motion(700, 300, 100));
    EXPECT_EQ(g->global_scroll_y, 0);
    // A press near the bottom of the canvas bar jumps straight to the end, without a motion, and
    // the drag then follows the pointer back to 0.
    EXPECT_EQ(g.send(down(793, 595)), 1);
    EXPECT_EQ(g->global_scroll_y, 1200 - 600);
    EXPECT_EQ(g.send(motion(793, 0)), 1);
    EXPECT_EQ(g->global_scroll_y, 0);
    EXPECT_EQ(g.send(up(793, 0)), 1);
    EXPECT_EQ(g->global_vdrag, 0);
}

/* ------------------------------------------------------------------------------------------ */
/* Widgets                                                                                     */

TEST(GuiEvents, TheLaterOfTwoOverlappingWidgetsTakesThePressTheEarlierTheWheel) {
    Gui g;
    Calls calls;
    const int win = main_window(g);
    // Both sliders have the same rectangle, so only their order in the list decides which one is
    // hit.
    const int first = k_gui_add_slider(g, win, 10, 10, 200, 20, 0, 100, 50, 0, on_slide, &calls);
    const int second = k_gui_add_slider(g, win, 10, 10, 200, 20, 0, 100, 50, 0, on_slide, &calls);
    // X 160 is a quarter along the track from 110 to 310, away from the starting value 50. A
    // slider that took the press is therefore bound to show another value.
    g.click(160, 148);
    EXPECT_EQ(k_gui_slider_get_value(g, first), 50);
    EXPECT_NE(k_gui_slider_get_value(g, second), 50);
    const double second_value = k_gui_slider_get_value(g, second);
    // The wheel searches from the other end of the list and reaches the earlier slider. One notch
    // is 5, a twentieth of the range.
    g.send(motion(160, 148, 1));
    EXPECT_EQ(k_gui_slider_get_value(g, first), 55) << "key step of a 0..100 slider";
    EXPECT_EQ(k_gui_slider_get_value(g, second), second_value);
}

TEST(GuiEvents, ASplitpaneBandDragsTheRatioAndItsBodyPassesThrough) {
    Gui g;
    Calls calls;
    const int win = main_window(g);
    const int under = button(g, win, 20, 20, &calls);
    const int pane = k_gui_add_splitpane(g, win, 0, 0, 200, 100, 0, 0.5f, on_split, &calls);
    // The button lies at canvas x 120 to 200 under the pane, and the press at x 140 is 60 pixels
    // from the divider. A pane that claimed its whole area would swallow it.
    g.click(140, 160);
    EXPECT_EQ(calls.ids, std::vector<int>{under}) << "the body is not the pane's";
    calls.ids.clear();
    g.send(down(205, 160)); /* 5 pixels from the divider at x 200 */
    EXPECT_EQ(g->active_widget, pane);
    // The ratio comes from the pointer's place in the pane, not from its travel, so the 5 pixels
    // between the press and the divider are not carried along. X 150, 260 and 120 give 0.25, 0.8
    // and 0.1. Y 450 is below the window, yet the motion still counts as taken.
    for (const int px : {150, 260, 120}) {
        EXPECT_EQ(g.send(motion(px, 450)), 1);
        EXPECT_FLOAT_EQ(k_gui_splitpane_get_ratio(g, pane), (px - 100.0f) / 200.0f);
    }
    // X 700 would be a ratio of 3, so the upper limit applies.
    g.send(motion(700, 450));
    EXPECT_FLOAT_EQ(k_gui_splitpane_get_ratio(g, pane), K_GUI_SPLITPANE_MAX_RATIO);
    g.send(up(700, 450));
    EXPECT_EQ(g->active_widget, -1);
    EXPECT_EQ(widget(g, pane)->state & K_GUI_STATE_DRAGGING, 0);
}

TEST(GuiEvents, SliderDragBeyondItsWindowGoesOnUntilTheRelease) {
    Gui g;
    Calls calls;
    const int s = k_gui_add_slider(g, main_window(g), 10, 10, 200, 20, 0, 100, 50, 0, on_slide, &calls);
    g.send(down(210, 148));
    // The result says only that no window lies under the pointer. The slider still follows it to
    // its end, so a program must not take 0 to mean that nothing in the GUI changed.
    EXPECT_EQ(g.send(motion(780, 590)), 0) << "outside every window";
    EXPECT_EQ(k_gui_slider_get_value(g, s), 100);
    g.send(motion(0, 590));
    EXPECT_EQ(k_gui_slider_get_value(g, s), 0);
    EXPECT_EQ(g.send(up(0, 590)), 0);
    // A motion over the slider after the release proves the drag is over even though the release
    // came outside the window.
    g.send(motion(300, 148));
    EXPECT_EQ(k_gui_slider_get_value(g, s), 0);
}

TEST(GuiEvents, CheckboxFlipsOnTheReleaseOverIt) {
    Gui g;
    Calls calls;
    const int c = k_gui_add_checkbox(g, main_window(g), "on", 10, 10, 100, 20, 0, on_toggle, &calls);
    g.click(120, 148);
    EXPECT_EQ(k_gui_checkbox_is_checked(g, c), 1);
    EXPECT_EQ(calls.values, std::vector<double>{1});
    g.send(down(120, 148));
    // The press alone changes nothing, and the release at (300, 300) is off the box, so the
    // checkbox keeps the state the first click gave it.
    g.send(up(300, 300));
    EXPECT_EQ(k_gui_checkbox_is_checked(g, c), 1);
}

TEST(GuiEvents, ListboxHoverAndClickNameTheSameRow) {
    Gui g;
    const int l = k_gui_add_listbox(g, main_window(g), 10, 10, 200, 200, K_GUI_SELECT_SINGLE, nullptr, nullptr);
    for (int i = 0; i < 50; i++) k_gui_listbox_add_item(g, l, ("item " + std::to_string(i)).c_str());
    // Scrolled by 5 rows so that a handler that forgot the scroll offset would name the wrong row.
    k_gui_listbox_set_scroll(g, l, 5);
    // The row height is asked from the toolkit, so the expected rows follow the font and style.
    const float ih = _listbox_item_height(data<K_GUI_LISTBOX_DATA>(g, l), g->default_font, &g->style);
    for (const int y : {139, 150, 171, 200, 300}) {
        g.send(motion(160, y));
        const int hover = data<K_GUI_LISTBOX_DATA>(g, l)->hover_item;
        // Row = whole rows below the list's top at y 138, plus the 5 scrolled away. With rows 20
        // high, y 171 is 33 pixels down, so row 1 + 5 = 6. The click that follows must select the
        // row the motion marked.
        EXPECT_EQ(hover, static_cast<int>((y - 138) / ih) + 5) << y;
        g.click(160, y);
        EXPECT_EQ(k_gui_listbox_get_selected(g, l), hover) << y;
    }
}

TEST(GuiEvents, ReleasingAClickOnAMarkdownLinkHandsTheWholeTarget) {
    Gui g;
    Calls calls;
    const int win = main_window(g);
    K_GUI_MARKDOWN_FONTS fonts{};
    fonts.regular = g->default_font;
    const int md = k_gui_add_markdownview(g, win, 10, 10, 380, 200, &fonts);
    // More than 300 characters, so a target cut to a small fixed buffer on its way to the callback
    // would fail the comparison.
    const std::string target = "https://example.org/" + std::string(300, 'a');
    k_gui_markdownview_set_text(g, md, ("[link](" + target + ") and more words").c_str());
    k_gui_markdownview_set_link_callback(g, md, on_link, &calls);
    {
        // The view is painted once into memory before the click, and the inner block ends the
        // canvas before events go on.
        kgui_test::Canvas canvas(800, 600);
        _draw_markdownview(widget(g, md), WX, WY + TB, g->default_font, &g->style);
    }
    // The text begins 4 pixels inside the view, at (114, 142), so this point is on the link's
    // first character.
    g.click(118, 142);
    ASSERT_EQ(calls.texts.size(), 1u);
    EXPECT_EQ(calls.texts[0], target);
    /* Dragging a selection across the link does not open it. */
    g.send(down(118, 142));
    g.send(motion(300, 142));
    g.send(up(300, 142));
    EXPECT_EQ(calls.texts.size(), 1u);
}

TEST(GuiEvents, DatagridColumnDragStopsAt16Pixels) {
    Gui g;
    int resized = 0;
    // The counter is the grid's user data, which the resize callback gets back. The lambda
    // captures nothing because it has to convert to a plain function pointer.
    const int grid = k_gui_add_datagrid(g, main_window(g), 10, 10, 300, 200, nullptr, &resized);
    k_gui_datagrid_add_column(g, grid, "a", 100);
    k_gui_datagrid_add_column(g, grid, "b", 50);
    k_gui_datagrid_set_resize_callback(g, grid, [](int, void *ud) { ++*static_cast<int *>(ud); });
    // The edge between the two columns is at x 110 + 100 = 210, and a press 2 pixels beside it
    // still takes hold of it.
    g.send(down(110 + 100 + 2, 140));
    EXPECT_EQ(g->active_widget, grid);
    // The width changes by the pointer's travel from the press: 250 - 212 = 38 gives 138. The
    // offset of 2 pixels from the edge is therefore kept.
    g.send(motion(110 + 140, 140));
    EXPECT_FLOAT_EQ(k_gui_datagrid_get_column_width(g, grid, 0), 138);
    g.send(motion(0, 140));
    EXPECT_FLOAT_EQ(k_gui_datagrid_get_column_width(g, grid, 0), 16);
    // The widths change live, but the callback waits for the release and then runs once for the
    // whole drag.
    EXPECT_EQ(resized, 0);
    g.send(up(0, 140));
    EXPECT_EQ(resized, 1);
}

/* ------------------------------------------------------------------------------------------ */
/* Open lists                                                                                  */

/* A combobox of 30 items showing 6 at canvas (110, 138), 150 x 24: its list lies below it at
   (110, 162), 150 x 144, with a 12-pixel strip at its right. */
int combobox30(Gui &g, Calls *calls, int win = -1) {
    // With no window given, the usual one is made. A test that already has a window must pass it,
    // or it ends up with a second one on top.
    if (win < 0) win = main_window(g);
    const int c = k_gui_add_combobox(g, win, 10, 10, 150, 24, on_select, calls);
    for (int i = 0; i < 30; i++) k_gui_combobox_add_item(g, c, ("item " + std::to_string(i)).c_str());
    return c;
}

TEST(GuiEvents, ComboboxStripBottomJumpsToTheLastPageAndDragsOn) {
    Gui g;
    Calls calls;
    const int c = combobox30(g, &calls);
    g.click(150, 150);
    ASSERT_EQ(g->open_combobox, c);
    auto *cd = data<K_GUI_COMBOBOX_DATA>(g, c);
    // The strip covers x 248 to 260, and y 305 is the list's last pixel row. The press shows the
    // last page at once: 30 - 6 = 24.
    EXPECT_EQ(g.send(down(255, 162 + 143)), 1);
    EXPECT_EQ(cd->first_visible, 24);
    EXPECT_EQ(g.send(motion(255, 162)), 1);
    EXPECT_EQ(cd->first_visible, 0);
    g.send(up(255, 162));
    EXPECT_EQ(g->open_combobox, c) << "the strip does not close the list";
    EXPECT_TRUE(calls.ids.empty());
    /* A row picks and closes. */
    g.send(down(150, 162 + 2 * 24 + 5));
    EXPECT_EQ(k_gui_combobox_get_selected(g, c), 2);
    EXPECT_EQ(calls.values, std::vector<double>{2});
    EXPECT_EQ(g->open_combobox, -1);
}

TEST(GuiEvents, PressesAroundAnOpenComboboxList) {
    Gui g;
    Calls calls;
    const int win = main_window(g);
    const int c = combobox30(g, &calls, win);
    const int b = button(g, win, 300, 10, &calls);
    g.click(150, 150);
    ASSERT_EQ(g->open_combobox, c);
    // The press on the box closes the list, and neither it nor its release may open it again.
    EXPECT_EQ(g.click(150, 150), 1);
    EXPECT_EQ(g->open_combobox, -1) << "its own box only closes it";
    g.click(150, 150);
    ASSERT_EQ(g->open_combobox, c);
    // One click does two things here: it closes the list and goes on to the button at x 400 to
    // 480. The list closes without a choice, so only the button's id is recorded.
    g.click(450, 150);
    EXPECT_EQ(g->open_combobox, -1);
    EXPECT_EQ(calls.ids, std::vector<int>{b}) << "closed and pressed the button";
}

TEST(GuiEvents, WheelAwayFromAnOpenListMovesItsHoverEntry) {
    Gui g;
    Calls calls;
    const int c = combobox30(g, &calls);
    k_gui_combobox_set_selected(g, c, 3);
    g.click(150, 150);
    auto *cd = data<K_GUI_COMBOBOX_DATA>(g, c);
    // Opening the list puts the hover on the selected entry, which is where wheel and keys start
    // from.
    EXPECT_EQ(cd->hover_item, 3);
    // The pointer is over the window but far from the list. While the list is open it still gets
    // the wheel, and -2 moves the hover two entries down.
    EXPECT_EQ(g.send(motion(450, 350, -2)), 1);
    EXPECT_EQ(cd->hover_item, 5);
}

/* The list keyboard move as a plain model: the hover index and first visible row of an open list. */
void model_move(int *hover, int *first, int count, int visible, int delta, int fallback) {
    if (count <= 0) return;
    // Without a hover the move starts from the fallback, or from just outside the list on the side
    // it comes from. With 30 entries, Up starts at 30 and lands on 29, and Down starts at -1 and
    // lands on 0.
    if (*hover < 0) *hover = fallback >= 0 ? fallback : (delta < 0 ? count : -1);
    *hover = std::min(std::max(*hover + delta, 0), count - 1);
    // Scrolls no further than needed to show the hover. With 6 rows from row 0, moving to entry 7
    // makes the first row 7 - 6 + 1 = 2, while a move within the shown rows leaves it alone.
    if (*hover < *first)
        *first = *hover;
    else if (visible > 0 && *hover >= *first + visible)
        *first = *hover - visible + 1;
    if (*first < 0) *first = 0;
}

TEST(GuiEvents, OpenListKeysFollowTheListMoveModel) {
    // The seed is fixed and the generator's sequence is defined by the C++ standard, so a failing
    // round and step can be repeated.
    std::mt19937 rng(2112);
    // Down is listed twice so that the walk drifts towards the end of the list and scrolls,
    // instead of hovering around one place.
    const int keys[] = {ALLEGRO_KEY_HOME, ALLEGRO_KEY_END, ALLEGRO_KEY_UP, ALLEGRO_KEY_DOWN, ALLEGRO_KEY_DOWN};
    for (int round = 0; round < 20; round++) {
        Gui g;
        Calls calls;
        const int c = combobox30(g, &calls);
        // Gives -1 to 29, so some rounds may start without a selection and use the model's
        // fallback.
        const int selected = static_cast<int>(rng() % 31) - 1;
        k_gui_combobox_set_selected(g, c, selected);
        g.click(150, 150);
        auto *cd = data<K_GUI_COMBOBOX_DATA>(g, c);
        // The model takes its start from the opened list, because opening may already have
        // scrolled to show the selection. From here on it only gets the same keys.
        int hover = cd->hover_item, first = cd->first_visible;
        ASSERT_EQ(hover, selected);
        for (int step = 0; step < 60; step++) {
            const int k = keys[rng() % 5];
            // Home and End are moves by the whole length, 30, which the clamp turns into the first
            // and last entry from wherever the hover is.
            const int delta = k == ALLEGRO_KEY_HOME ? -30 : k == ALLEGRO_KEY_END ? 30 : k == ALLEGRO_KEY_UP ? -1 : 1;
            model_move(&hover, &first, 30, 6, delta, selected);
            ASSERT_EQ(g.send(key_char(k)), 1);
            ASSERT_EQ(cd->hover_item, hover) << "round " << round << " step " << step;
            ASSERT_EQ(cd->first_visible, first) << "round " << round << " step " << step;
        }
        // Enter chooses the hovered entry and closes the list, so the final hover has to become
        // the selection.
        EXPECT_EQ(g.send(key_char(ALLEGRO_KEY_ENTER)), 1);
        EXPECT_EQ(k_gui_combobox_get_selected(g, c), hover);
        EXPECT_EQ(g->open_combobox, -1);
    }
}

TEST(GuiEvents, DropMenuUpWithoutHoverTakesTheLastEntryDownTheFirst) {
    for (const int k : {ALLEGRO_KEY_UP, ALLEGRO_KEY_DOWN}) {
        Gui g;
        const int d = k_gui_add_dropmenu(g, main_window(g), "File", 10, 10, 100, 24, nullptr, nullptr);
        for (int i = 0; i < 5; i++) k_gui_dropmenu_add_entry(g, d, "entry", i, nullptr, nullptr);
        // A menu has no selection to start from, so it opens without a hovered entry and the first
        // key decides which end it enters.
        g.click(150, 150);
        ASSERT_EQ(g->open_dropmenu, d);
        EXPECT_EQ(g.send(key_char(k)), 1);
        EXPECT_EQ(data<K_GUI_DROPMENU_DATA>(g, d)->hover_item, k == ALLEGRO_KEY_UP ? 4 : 0);
        EXPECT_EQ(g.send(key_char(ALLEGRO_KEY_ESCAPE)), 1);
        EXPECT_EQ(g->open_dropmenu, -1);
    }
}

void on_pick(int id, int index, int value, void *ud) {
    // Packs index and value into one number, so one comparison checks both: entry 2 with value 12
    // is recorded as 212.
    static_cast<Calls *>(ud)->ids.push_back(id);
    static_cast<Calls *>(ud)->values.push_back(index * 100 + value);
}

TEST(GuiEvents, DropMenuRowPicksItsEntryAndOpeningClosesAComboboxList) {
    Gui g;
    Calls calls;
    const int c = combobox30(g, &calls);
    // combobox30 made the window, the first of this context, so it is found again by id 1. The
    // menu's button lies at canvas x 300 to 400, clear of the combobox.
    const int d = k_gui_add_dropmenu(g, k_gui_get_window(g, 1)->id, "File", 200, 10, 100, 24, nullptr, nullptr);
    for (int i = 0; i < 5; i++) k_gui_dropmenu_add_entry(g, d, "entry", 10 + i, on_pick, &calls);
    g.click(150, 150);
    ASSERT_EQ(g->open_combobox, c);
    // One click closes the combobox list and opens the menu, so no two lists are open at once. The
    // widget's own open flag and the context's open_combobox must agree, hence the two checks.
    g.click(350, 150);
    EXPECT_EQ(g->open_combobox, -1);
    EXPECT_EQ(data<K_GUI_COMBOBOX_DATA>(g, c)->open, 0);
    ASSERT_EQ(g->open_dropmenu, d);
    const float ih = data<K_GUI_DROPMENU_DATA>(g, d)->item_height;
    // The row height as the toolkit is expected to use it: the menu's item_height when that
    // exceeds the 8-pixel font, otherwise the font's height plus the style's padding.
    const float rh = ih > 8 ? ih : 8 + g->style.item_height_pad;
    // The list begins at y 162, under the button, so two row heights and 2 pixels more is inside
    // the third row. The entry is picked on the press.
    g.send(down(350, static_cast<int>(162 + rh * 2 + 2)));
    EXPECT_EQ(calls.values, std::vector<double>{2 * 100 + 12});
    EXPECT_EQ(g->open_dropmenu, -1);
}

/* ------------------------------------------------------------------------------------------ */
/* Keys                                                                                        */

TEST(GuiEvents, ShortcutMasks) {
    struct Case {
        unsigned mask;
        unsigned held;
        bool fires;
    };
    // A mask of 0 means that modifiers do not matter. Any other mask must match the held modifiers
    // exactly: a further Shift or AltGr blocks it, while NumLock is a lock state and is ignored.
    // Without that, Control shortcuts would stop working with NumLock on.
    const Case cases[] = {
        {0, 0, true},
        {0, ALLEGRO_KEYMOD_CTRL, true},
        {0, ALLEGRO_KEYMOD_SHIFT | ALLEGRO_KEYMOD_ALT, true},
        {ALLEGRO_KEYMOD_CTRL, 0, false},
        {ALLEGRO_KEYMOD_CTRL, ALLEGRO_KEYMOD_CTRL, true},
        {ALLEGRO_KEYMOD_CTRL, ALLEGRO_KEYMOD_CTRL | ALLEGRO_KEYMOD_NUMLOCK, true},
        {ALLEGRO_KEYMOD_CTRL, ALLEGRO_KEYMOD_CTRL | ALLEGRO_KEYMOD_SHIFT, false},
        {ALLEGRO_KEYMOD_CTRL, ALLEGRO_KEYMOD_CTRL | ALLEGRO_KEYMOD_ALTGR, false},
        {ALLEGRO_KEYMOD_CTRL, ALLEGRO_KEYMOD_SHIFT, false},
        {ALLEGRO_KEYMOD_ALTGR, ALLEGRO_KEYMOD_ALTGR, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " held " << c.held);
        Gui g;
        Calls calls;
        const int b = button(g, main_window(g), 10, 10, &calls);
        k_gui_button_set_keycode(g, b, ALLEGRO_KEY_F, c.mask);
        EXPECT_EQ(g.send(key_down(ALLEGRO_KEY_F, c.held)), c.fires ? 1 : 0);
        EXPECT_EQ(calls.ids.size(), c.fires ? 1u : 0u);
    }
}

TEST(GuiEvents, EscapeShortcutFiresUnlessAListboxHasTheFocus) {
    struct Case {
        const char *focus;
        bool fires;
    };
    const Case cases[] = {{"nothing", true}, {"button", true}, {"listbox", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.focus);
        Gui g;
        Calls calls;
        const int win = main_window(g);
        const int close = button(g, win, 300, 250, &calls, "Close");
        const int other = button(g, win, 10, 250, &calls, "Other");
        const int list = k_gui_add_listbox(g, win, 10, 10, 200, 200, K_GUI_SELECT_SINGLE, nullptr, nullptr);
        k_gui_button_set_keycode(g, close, ALLEGRO_KEY_ESCAPE, 0);
        if (strcmp(c.focus, "button") == 0) k_gui_set_focus(g, other);
        if (strcmp(c.focus, "listbox") == 0) k_gui_set_focus(g, list);
        // A focused listbox keeps its key-downs from the shortcuts, so Escape does not reach the
        // Close button and the result is 0. A focused button lets Escape through.
        EXPECT_EQ(g.send(key_down(ALLEGRO_KEY_ESCAPE)), c.fires ? 1 : 0);
        EXPECT_EQ(calls.ids, c.fires ? std::vector<int>{close} : std::vector<int>{});
    }
}

TEST(GuiEvents, ScopedShortcutFiresOnlyWithItsScopeFocused) {
    Gui g;
    Calls calls;
    const int win = main_window(g);
    const int send_button = button(g, win, 300, 10, &calls, "Send");
    const int field = k_gui_add_textarea(g, win, 10, 10, 200, 24, 0, 0, nullptr, nullptr);
    const int other = k_gui_add_textarea(g, win, 10, 50, 200, 24, 0, 0, nullptr, nullptr);
    // The scope is an array of widget ids with its length, here the one field. It also makes an
    // exception: a focused textarea normally keeps its keys, but Enter in this field presses Send.
    k_gui_button_set_keycode_scoped(g, send_button, ALLEGRO_KEY_ENTER, 0, &field, 1);
    EXPECT_EQ(g.send(key_down(ALLEGRO_KEY_ENTER)), 0);
    k_gui_set_focus(g, other);
    // The second textarea has the focus but is not in the scope, so Enter stays with it.
    EXPECT_EQ(g.send(key_down(ALLEGRO_KEY_ENTER)), 0);
    k_gui_set_focus(g, field);
    EXPECT_EQ(g.send(key_down(ALLEGRO_KEY_ENTER)), 1);
    EXPECT_EQ(calls.ids, std::vector<int>{send_button});
}

TEST(GuiEvents, HeldEnterOnAFocusedButtonFiresOnce) {
    Gui g;
    Calls calls;
    const int b = button(g, main_window(g), 10, 10, &calls);
    k_gui_set_focus(g, b);
    // The button leaves the key-down alone and acts on the key-char. If both fired, one stroke
    // would press it twice.
    EXPECT_EQ(g.send(key_down(ALLEGRO_KEY_ENTER)), 0);
    EXPECT_EQ(g.send(key_char(ALLEGRO_KEY_ENTER, '\r')), 1);
    // Repeats are taken, so that nobody else uses them, but they fire nothing. Without the check
    // on the repeat flag a held key would press the button five more times.
    for (int i = 0; i < 5; i++) EXPECT_EQ(g.send(key_char(ALLEGRO_KEY_ENTER, '\r', 0, true)), 1);
    EXPECT_EQ(calls.ids, std::vector<int>{b});
}

TEST(GuiEvents, TabVisitsFocusableWidgetsInListOrderAndArrowsFollowReadingOrder) {
    Gui g;
    Calls calls;
    const int win = main_window(g);
    struct Spot {
        float x, y;
    };
    /* Buttons scattered over three rows 50 pixels apart (tops within a row differ by up to 6). */
    const Spot spots[] = {{200, 110}, {10, 10}, {100, 114}, {300, 6}, {10, 210}, {120, 60}, {20, 56}, {200, 212}};
    std::vector<int> buttons, list_order;
    for (size_t i = 0; i < std::size(spots); i++) {
        const int b = button(g, win, spots[i].x, spots[i].y, &calls);
        buttons.push_back(b);
        list_order.push_back(b);
        // Three other widgets are added in the middle of the buttons. Only the textarea is a Tab
        // stop: the label and the read-only hexview must be passed over, so they are left out of
        // list_order.
        if (i == 2) {
            k_gui_add_label(g, win, "not a stop", 300, 250, 50, 20, K_GUI_ALIGN_LEFT);
            list_order.push_back(k_gui_add_textarea(g, win, 300, 200, 50, 20, 0, 0, nullptr, nullptr));
            k_gui_add_hexview(g, win, 300, 150, 50, 20);
        }
    }
    // Twice the number of stops, so the walk also passes from the last back to the first. The
    // first Tab starts with nothing focused and must give the first stop.
    for (size_t i = 0; i < list_order.size() * 2; i++) {
        ASSERT_EQ(g.send(key_char(ALLEGRO_KEY_TAB, '\t')), 1);
        ASSERT_EQ(k_gui_get_focus(g), list_order[i % list_order.size()]) << "Tab " << i;
    }
    // Without a focus, Shift-Tab enters from the end of the list, so the expected order simply
    // runs backwards.
    k_gui_set_focus(g, -1);
    for (size_t i = 0; i < list_order.size(); i++) {
        g.send(key_char(ALLEGRO_KEY_TAB, '\t', ALLEGRO_KEYMOD_SHIFT));
        ASSERT_EQ(k_gui_get_focus(g), list_order[list_order.size() - 1 - i]) << "Shift-Tab " << i;
    }
    /* Reading order: row bucket, then x, then id. */
    std::vector<int> reading = buttons;
    auto spot_of = [&](int id) { return spots[std::find(buttons.begin(), buttons.end(), id) - buttons.begin()]; };
    std::sort(reading.begin(), reading.end(), [&](int a, int b) {
        const Spot sa = spot_of(a), sb = spot_of(b);
        // Rows are found by rounding the top to the nearest 50: tops 110 and 114 both give 2, and
        // 56 and 60 both give 1. Small differences within a row therefore do not decide the order,
        // x does. The truncating cast matches rounding only because the tops are not negative.
        const int ra = static_cast<int>(sa.y + 25) / 50, rb = static_cast<int>(sb.y + 25) / 50;
        if (ra != rb) return ra < rb;
        if (sa.x != sb.x) return sa.x < sb.x;
        return a < b;
    });
    k_gui_set_focus(g, reading[0]);
    // Right and Down are mixed because both mean the next button. At i = 8 the index wraps to 0.
    // The textarea is missing from the reading order: arrows move between the buttons and leave it
    // out.
    for (size_t i = 1; i <= reading.size(); i++) {
        EXPECT_EQ(g.send(key_char(i % 2 ? ALLEGRO_KEY_RIGHT : ALLEGRO_KEY_DOWN)), 1);
        EXPECT_EQ(k_gui_get_focus(g), reading[i % reading.size()]) << "Right " << i;
    }
    // Counts an unsigned index down to 0 by testing before it decrements. The walk begins on the
    // first button, so the first step back has to wrap to the last one.
    for (size_t i = reading.size(); i-- > 0;) {
        EXPECT_EQ(g.send(key_char(i % 2 ? ALLEGRO_KEY_LEFT : ALLEGRO_KEY_UP)), 1);
        EXPECT_EQ(k_gui_get_focus(g), reading[i]) << "Left " << i;
    }
}

/* Whose a pointer event is: the window on top under a press, and that window for the drag and
   the release, wherever the pointer goes; between presses, the window under the pointer. */
TEST(GuiEvents, APressItsDragAndItsReleaseBelongToTheWindowOnTopUnderThePress) {
    Gui g;
    Calls calls;
    const int lower = main_window(g);
    const int target = button(g, lower, 10, 10, &calls); /* canvas (110, 138) */
    const int upper = k_gui_add_window(g, "upper", 60, 130, 200, 100); /* its title over the button */
    EXPECT_EQ(k_gui_pointer_window(g), -1) << "nothing yet";
    struct Step {
        const char *what;
        ALLEGRO_EVENT ev;
        int owner;
    };
    // The steps build on each other. The drag by (180, 160) moves the upper window to (240, 290),
    // so at (480, 120) only the lower window is left under the pointer. The press at (700, 50)
    // belongs to nobody, and that holds for its drag across the lower window too, until the
    // release.
    const Step steps[] = {
        {"a motion over the upper window", motion(120, 140), upper},
        {"the press on its title, over the lower window's button", down(120, 140), upper},
        {"the drag, the title's window following the pointer", motion(300, 300), upper},
        {"the release there", up(300, 300), upper},
        {"a motion with the button up, over the lower window alone", motion(480, 120), lower},
        {"a press on nothing", down(700, 50), -1},
        {"its drag over the lower window", motion(480, 120), -1},
        {"its release", up(480, 120), -1},
        {"a right press on the lower window", down(480, 120, 2), lower},
    };
    for (const Step &s : steps) {
        g.send(s.ev);
        EXPECT_EQ(k_gui_pointer_window(g), s.owner) << s.what;
    }
    EXPECT_TRUE(calls.ids.empty()) << "the lower window's button was never pressed";
    EXPECT_EQ(widget(g, target)->state & K_GUI_STATE_PRESSED, 0);
    EXPECT_FLOAT_EQ(k_gui_get_window(g, upper)->x, 60 + 180) << "the upper window was dragged";
    EXPECT_FLOAT_EQ(k_gui_get_window(g, upper)->y, 130 + 160);
    EXPECT_EQ(k_gui_pointer_window(nullptr), -1);
}

/* An open list reaching past its window: a press on it is the list's window's, whatever lies
   under it. */
TEST(GuiEvents, APressOnAnOpenListBelongsToItsWidgetsWindow) {
    Gui g;
    Calls calls;
    const int win = k_gui_add_window(g, "combo", 100, 100, 200, 80);
    const int c = combobox30(g, &calls, win);
    const int below = k_gui_add_window(g, "below", 100, 300, 300, 200); /* under the list's rows */
    // Adding the second window put it in front, so the first is raised again before its list is
    // opened.
    k_gui_raise_window(g, win);
    g.click(150, 150);
    ASSERT_EQ(g->open_combobox, c);
    // Y 301 is in the list's last row, which runs from 282 to 306, and also inside the other
    // window, which starts at y 300. The window that owns the list ended at y 180, so its own
    // rectangle cannot explain the result.
    g.send(down(150, 162 + 6 * 24 - 5));
    EXPECT_EQ(k_gui_pointer_window(g), win);
    EXPECT_NE(k_gui_pointer_window(g), below);
}

/* With the focus given by a click, Tab with nothing focused enters only the window the last press
   hit; a window that keeps the keyboard out is never entered, and none of its widgets holds the
   focus. */
TEST(GuiEvents, TabEntersOnlyTheWindowClickedIntoAndNeverOneThatKeepsTheKeysOut) {
    Gui g;
    Calls calls;
    const int win = main_window(g);
    const int first = button(g, win, 10, 10, &calls);
    const int strip = k_gui_add_window(g, "strip", 100, 450, 400, 60);
    // The flag is set before the widgets are added. Both the button and the slider would otherwise
    // be able to hold the focus.
    k_gui_window_set_flags(g, strip, K_GUI_WFLAG_NO_KEY_FOCUS);
    const int skip = button(g, strip, 300, 10, &calls, "Skip");
    const int slider = k_gui_add_slider(g, strip, 10, 10, 100, 20, 0, 10, 5, 0, nullptr, nullptr);

    /* Without the rule, Tab enters the front window that lets the keyboard in: not the strip. */
    EXPECT_EQ(g.send(key_char(ALLEGRO_KEY_TAB, '\t')), 1);
    EXPECT_EQ(k_gui_get_focus(g), first);
    k_gui_set_focus(g, -1);

    k_gui_set_focus_by_click(g, 1);
    struct Step {
        const char *what;
        std::function<void()> act;
        int focus;
    };
    // The clicks hit, in turn, the main window's body, no window, the strip's title bar and the
    // slider inside the strip. Only the first may let Tab in. A click beside the windows also
    // takes back the permission that the click before it gave.
    const Step steps[] = {
        {"Tab before any click", [] {}, -1},
        {"Tab after a click into the window", [&] { g.click(300, 350); }, first},
        {"Tab after a click beside every window", [&] { g.click(700, 50); }, -1},
        {"Tab after a click into the strip", [&] { g.click(110, 455); }, -1},
        {"Tab after a press on the strip's slider", [&] { g.click(160, 498); }, -1},
    };
    for (const Step &s : steps) {
        s.act();
        // The click itself may have given a focus. It is dropped here, since the rule under test
        // applies to a Tab with nothing focused, while the memory of the last press must survive
        // this call.
        k_gui_set_focus(g, -1);
        g.send(key_char(ALLEGRO_KEY_TAB, '\t'));
        EXPECT_EQ(k_gui_get_focus(g), s.focus) << s.what;
    }
    k_gui_set_focus(g, skip);
    EXPECT_EQ(k_gui_get_focus(g), -1) << "the program cannot put the focus there either";
    k_gui_set_focus(g, slider);
    EXPECT_EQ(k_gui_get_focus(g), -1);
    g.send(key_down(ALLEGRO_KEY_ENTER));
    g.send(key_char(ALLEGRO_KEY_ENTER, '\r'));
    EXPECT_TRUE(calls.ids.empty()) << "no key fired a button";
    // The button covers x 400 to 480 and y 488 to 512. Keeping the keyboard out does not keep the
    // mouse out.
    g.click(420, 495);
    EXPECT_EQ(calls.ids, std::vector<int>{skip}) << "a click does";
}

TEST(GuiEvents, AFocusedTextareaOfAHiddenWindowTakesNoKey) {
    Gui g;
    Calls calls;
    const int chat = k_gui_add_window(g, "chat", 500, 400, 200, 100);
    const int field = k_gui_add_textarea(g, chat, 10, 10, 150, 24, 0, 0, nullptr, nullptr);
    const int dialog = main_window(g);
    const int close = button(g, dialog, 10, 10, &calls, "Close");
    k_gui_button_set_keycode(g, close, ALLEGRO_KEY_ESCAPE, 0);
    k_gui_set_focus(g, field);
    EXPECT_EQ(g.send(key_char(ALLEGRO_KEY_H, 'h')), 1);
    EXPECT_EQ(g.send(key_down(ALLEGRO_KEY_ESCAPE)), 0) << "the field keeps its keys";
    /* The program hides the chat window around the call without closing it. */
    k_gui_get_window(g, chat)->state &= ~K_GUI_WSTATE_OPEN;
    // With its window hidden, the field is still the one that was focused but gets nothing: the
    // key-char is refused and the text stays "h". The Escape shortcut is free again, because a
    // field nobody can see must not block the dialog's keys.
    EXPECT_EQ(g.send(key_char(ALLEGRO_KEY_I, 'i')), 0);
    EXPECT_STREQ(k_gui_textarea_get_text(g, field), "h");
    EXPECT_EQ(g.send(key_down(ALLEGRO_KEY_ESCAPE)), 1);
    EXPECT_EQ(calls.ids, std::vector<int>{close});
}

TEST(GuiEvents, ControlCCopiesExactlyTheLabelsSelectedBytes) {
    Gui g;
    const int l = k_gui_add_label(g, main_window(g), "h\xc3\xa9llo w\xc3\xb6rld", 10, 10, 300, 24, K_GUI_ALIGN_LEFT);
    k_clipboard_set(K_CLIPBOARD_SELECTION_CLIPBOARD, "before");
    /* A press starts the selection and a drag extends it. */
    g.send(down(112, 148));
    g.send(motion(300, 148));
    g.send(up(300, 148));
    auto *lb = data<K_GUI_LABEL_DATA>(g, l);
    ASSERT_EQ(g->selecting_label, l);
    ASSERT_EQ(lb->sel_anchor, 0);
    ASSERT_EQ(lb->sel_caret, 13);
    // Both new ends fall between characters: the first accented letter starts at byte 1, and the
    // second covers bytes 8 and 9. The copy is therefore 9 bytes, with no character cut in half.
    lb->sel_anchor = 1;
    lb->sel_caret = 10;
    EXPECT_EQ(g.send(key_down(ALLEGRO_KEY_C, ALLEGRO_KEYMOD_CTRL)), 1);
    // The clipboard hands out a string of its own, which the caller releases with free. The
    // "before" put there earlier shows that the copy really replaced it.
    char *text = k_clipboard_get(K_CLIPBOARD_SELECTION_CLIPBOARD);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "\xc3\xa9llo w\xc3\xb6");
    free(text);
}

TEST(GuiEvents, KeyModifiersFollowKeyEventsAndKeyChars) {
    Gui g;
    struct Step {
        ALLEGRO_EVENT ev;
        int want;
    };
    // Each step starts from the state the last one left. Key events know left from right, but a
    // key-char only says Shift or Control. It corrects the state: modifiers it lacks are dropped,
    // a side already known is kept, and a modifier that was missed counts as the left one. So with
    // right Control and AltGr held, a key-char with Control and Shift leaves right Control and
    // adds left Shift.
    const Step steps[] = {
        {key_down(ALLEGRO_KEY_LSHIFT), K_GUI_MOD_LSHIFT},
        {key_down(ALLEGRO_KEY_RCTRL), K_GUI_MOD_LSHIFT | K_GUI_MOD_RCTRL},
        {key_down(ALLEGRO_KEY_ALTGR), K_GUI_MOD_LSHIFT | K_GUI_MOD_RCTRL | K_GUI_MOD_ALTGR},
        {key_up(ALLEGRO_KEY_LSHIFT), K_GUI_MOD_RCTRL | K_GUI_MOD_ALTGR},
        {key_char(ALLEGRO_KEY_A, 'a', ALLEGRO_KEYMOD_CTRL | ALLEGRO_KEYMOD_SHIFT), K_GUI_MOD_RCTRL | K_GUI_MOD_LSHIFT},
        {key_char(ALLEGRO_KEY_A, 'a', ALLEGRO_KEYMOD_ALT), K_GUI_MOD_ALT},
        {key_down(ALLEGRO_KEY_RSHIFT), K_GUI_MOD_ALT | K_GUI_MOD_RSHIFT},
        {key_char(ALLEGRO_KEY_A, 'A', ALLEGRO_KEYMOD_SHIFT), K_GUI_MOD_RSHIFT},
    };
    for (const Step &s : steps) {
        g.send(s.ev);
        EXPECT_EQ(g->key_modifiers, s.want);
    }
    ALLEGRO_EVENT out;
    memset(&out, 0, sizeof out);
    out.type = ALLEGRO_EVENT_DISPLAY_SWITCH_OUT;
    out.display.source = MAIN;
    // A key goes down first so that there is something to clear. Its key-up would go to another
    // program after the switch, and without the reset Control would seem held from then on.
    g.send(key_down(ALLEGRO_KEY_LCTRL));
    EXPECT_EQ(g.send(out), 0);
    EXPECT_EQ(g->key_modifiers, 0);
}

TEST(GuiEvents, SwitchOutEndsEveryDrag) {
    Gui g;
    const int win = main_window(g);
    g.send(down(150, 110));
    ASSERT_NE(k_gui_get_window(g, win)->state & K_GUI_WSTATE_MOVING, 0);
    ALLEGRO_EVENT out;
    memset(&out, 0, sizeof out);
    out.type = ALLEGRO_EVENT_DISPLAY_SWITCH_OUT;
    out.display.source = MAIN;
    // After switching away, the release may never arrive. The event itself must end the move and
    // forget the held button, or the window would stick to the pointer when it comes back.
    EXPECT_EQ(g.send(out), 0);
    EXPECT_EQ(k_gui_get_window(g, win)->state & K_GUI_WSTATE_MOVING, 0);
    EXPECT_EQ(g->mouse_down, 0);
    g.send(motion(300, 300));
    EXPECT_EQ(k_gui_get_window(g, win)->x, WX);
}

TEST(GuiEvents, SuggestionsOpenWithDownAndCloseWithEscape) {
    Gui g;
    const int field = k_gui_add_textarea(g, main_window(g), 10, 10, 200, 24, 0, 0, nullptr, nullptr);
    k_gui_textarea_set_suggest(
        g, field,
        [](const char *token, void *handle, void *) {
            // Offers the words that start with the typed token, so "a" gives alpha and alpine, in
            // this order, and leaves out beta.
            for (const char *w : {"alpha", "alpine", "beta"})
                if (strncmp(w, token, strlen(token)) == 0) k_gui_textarea_suggest_add(handle, w);
        },
        " ", nullptr);
    k_gui_set_focus(g, field);
    g.send(key_char(ALLEGRO_KEY_A, 'a'));
    // The first Down only opens the list, with its first entry chosen. The second one moves to
    // entry 1.
    EXPECT_EQ(g.send(key_char(ALLEGRO_KEY_DOWN)), 1);
    ASSERT_EQ(k_gui_textarea_suggest_is_open(g, field), 1);
    EXPECT_EQ(g.send(key_char(ALLEGRO_KEY_DOWN)), 1);
    EXPECT_EQ(data<K_GUI_TEXTAREA_DATA>(g, field)->suggest_selected, 1);
    // Escape is used up by the list: it closes, and the field keeps the focus for further typing.
    EXPECT_EQ(g.send(key_char(ALLEGRO_KEY_ESCAPE)), 1);
    EXPECT_EQ(k_gui_textarea_suggest_is_open(g, field), 0);
    EXPECT_EQ(k_gui_get_focus(g), field);
    // Opens the list again with the first word chosen. Tab then completes the field to "alpha"
    // instead of moving the focus, which is why the focus is checked afterwards.
    g.send(key_char(ALLEGRO_KEY_DOWN));
    EXPECT_EQ(g.send(key_char(ALLEGRO_KEY_TAB, '\t')), 1);
    EXPECT_STREQ(k_gui_textarea_get_text(g, field), "alpha");
    EXPECT_EQ(k_gui_get_focus(g), field);
}

TEST(GuiEvents, DatagridPageDownWithNothingSelectedSelectsTheFirstRow) {
    Gui g;
    Calls calls;
    const int grid = k_gui_add_datagrid(g, main_window(g), 10, 10, 300, 200, on_select, &calls);
    k_gui_datagrid_add_column(g, grid, "n", 80);
    for (int i = 0; i < 40; i++) {
        const std::string cell = std::to_string(i);
        const char *cells[] = {cell.c_str()};
        k_gui_datagrid_add_row(g, grid, cells);
    }
    k_gui_set_focus(g, grid);
    // Without a selection there is no row to count a page from, so the first Page Down selects row
    // 0. From a selected row it moves by the 15 rows shown.
    EXPECT_EQ(g.send(key_char(ALLEGRO_KEY_PGDN)), 1);
    EXPECT_EQ(k_gui_datagrid_get_selected(g, grid), 0);
    EXPECT_EQ(calls.values, std::vector<double>{0});
}

/* ------------------------------------------------------------------------------------------ */
/* Keys of the focused widget                                                                  */

void on_list(int id, int index, int selected, void *ud) {
    // Row and state in one number: row 19 selected is 191, and row 1 deselected is 10.
    static_cast<Calls *>(ud)->ids.push_back(id);
    static_cast<Calls *>(ud)->values.push_back(index * 10 + selected);
}

/* A datagrid at canvas (110, 138), 300 x 200, one column: rows 12 high under a 12-high header,
   15 shown. */
int grid(Gui &g, Calls *calls, int rows, float column_w = 80) {
    // The window is reused when there is one, so a test can put this grid beside other widgets.
    const int id = k_gui_add_datagrid(g, first_window(g), 10, 10, 300, 200, on_select, calls);
    k_gui_datagrid_add_column(g, id, "n", column_w);
    for (int i = 0; i < rows; i++) {
        const std::string cell = std::to_string(i);
        const char *cells[] = {cell.c_str()};
        k_gui_datagrid_add_row(g, id, cells);
    }
    return id;
}

/* A markdown view at canvas (110, 138), 300 x 100, of 30 one-line paragraphs (the built-in font:
   lines 8 high, blocks 3.6 apart): 344.4 high in a view of 92, painted once. */
int markdown30(Gui &g) {
    // Only the regular font is given and the others stay null. The height then follows from the
    // plain lines: 30 x 8 + 29 x 3.6 = 344.4.
    K_GUI_MARKDOWN_FONTS fonts{};
    fonts.regular = g->default_font;
    const int id = k_gui_add_markdownview(g, first_window(g), 10, 10, 300, 100, &fonts);
    std::string text;
    for (int i = 0; i < 30; i++) text += "line " + std::to_string(i) + "\n\n";
    k_gui_markdownview_set_text(g, id, text.c_str());
    // The canvas has to be alive during the drawing call below, which paints into it.
    kgui_test::Canvas canvas(800, 600);
    _draw_markdownview(widget(g, id), WX, WY + TB, g->default_font, &g->style);
    return id;
}

// The numbers are the state after the key, not changes. A step that expects the same value and the
// same number of calls as the one before it says that the key had no effect, whether or not it was
// taken.
struct KeyStep {
    int key;
    int taken;    /* the key-char's result */
    double value; /* the widget's value after it */
    double scroll; /* its first visible row, where it has one */
    size_t calls; /* callbacks so far, each with the new value */
};
// value must return the number the kind's callback reports, because the two are compared after
// each step. make builds the widget in a new context and returns its id.
struct KeyScenario {
    const char *what;
    std::function<int(Gui &, Calls *)> make;
    std::function<double(Gui &, int)> value;
    std::function<double(Gui &, int)> scroll; /* NULL: not checked */
    std::vector<KeyStep> steps;
};

TEST(GuiEvents, KeysOfTheFocusedWidgetByKind) {
    const int UP = ALLEGRO_KEY_UP, DOWN = ALLEGRO_KEY_DOWN, LEFT = ALLEGRO_KEY_LEFT, RIGHT = ALLEGRO_KEY_RIGHT;
    const int HOME = ALLEGRO_KEY_HOME, END = ALLEGRO_KEY_END, PGUP = ALLEGRO_KEY_PGUP, PGDN = ALLEGRO_KEY_PGDN;
    const int A = ALLEGRO_KEY_A;
    auto slider_value = [](Gui &g, int id) { return k_gui_slider_get_value(g, id); };
    auto listbox_row = [](Gui &g, int id) { return static_cast<double>(k_gui_listbox_get_selected(g, id)); };
    auto radio_row = [](Gui &g, int id) { return static_cast<double>(k_gui_radiolist_get_selected(g, id)); };
    auto grid_row = [](Gui &g, int id) { return static_cast<double>(k_gui_datagrid_get_selected(g, id)); };
    auto grid_first = [](Gui &g, int id) { return static_cast<double>(k_gui_datagrid_get_scroll(g, id)); };
    // taken is separate from having an effect. A slider at its end still takes the arrows along
    // its axis, with no further callback, while a listbox at its end refuses them. In the
    // datagrid, Page Up from row 39 goes 15 rows back to 24, and the first row follows from 25 to
    // 24 to show it.
    const KeyScenario scenarios[] = {
        {"horizontal slider, key step 5",
         [](Gui &g, Calls *c) { return k_gui_add_slider(g, main_window(g), 10, 10, 200, 20, 0, 100, 50, 0, on_slide, c); },
         slider_value, nullptr,
         {{RIGHT, 1, 55, 0, 1}, {LEFT, 1, 50, 0, 2}, {HOME, 1, 0, 0, 3}, {LEFT, 1, 0, 0, 3}, {END, 1, 100, 0, 4},
          {RIGHT, 1, 100, 0, 4}, {UP, 0, 100, 0, 4}, {DOWN, 0, 100, 0, 4}, {A, 0, 100, 0, 4}}},
        {"vertical slider",
         [](Gui &g, Calls *c) { return k_gui_add_vslider(g, main_window(g), 10, 10, 20, 200, 0, 100, 50, 0, on_slide, c); },
         slider_value, nullptr,
         {{UP, 1, 55, 0, 1}, {DOWN, 1, 50, 0, 2}, {RIGHT, 0, 50, 0, 2}, {LEFT, 0, 50, 0, 2}, {END, 1, 100, 0, 3}}},
        {"slider with step 3 over 0 .. 10, snapped to 6",
         [](Gui &g, Calls *c) {
             const int id = k_gui_add_slider(g, main_window(g), 10, 10, 200, 20, 0, 10, 5, 0, on_slide, c);
             // Setting the step snaps the value 5 to the nearest multiple, 6. Right gives 9, then
             // 12, which is limited to 10 although 10 is no multiple. Left from there is 7, which
             // snaps back to 6.
             k_gui_slider_set_step(g, id, 3);
             return id;
         },
         slider_value, nullptr, {{RIGHT, 1, 9, 0, 1}, {RIGHT, 1, 10, 0, 2}, {LEFT, 1, 6, 0, 3}}},
        {"single-selection listbox of 20 rows 20 high, 5 shown",
         [](Gui &g, Calls *c) {
             // A height of 100 shows 5 rows of 20. End selects row 19 and scrolls to 20 - 5 = 15,
             // and the next Up leaves the scroll alone because row 18 is still in view.
             const int id = k_gui_add_listbox(g, main_window(g), 10, 10, 200, 100, K_GUI_SELECT_SINGLE, on_list, c);
             for (int i = 0; i < 20; i++) k_gui_listbox_add_item(g, id, "item");
             return id;
         },
         [](Gui &g, int id) {
             /* The callback's value: the row times 10, plus 1 for selected. */
             return k_gui_listbox_get_selected(g, id) * 10.0 + 1;
         },
         [](Gui &g, int id) { return static_cast<double>(k_gui_listbox_get_scroll(g, id)); },
         {{DOWN, 1, 1, 0, 1}, {END, 1, 191, 15, 2}, {UP, 1, 181, 15, 3}, {DOWN, 1, 191, 15, 4}, {DOWN, 0, 191, 15, 4},
          {HOME, 1, 1, 0, 5}, {UP, 0, 1, 0, 5}, {PGDN, 0, 1, 0, 5}}},
        {"multi-selection listbox",
         [](Gui &g, Calls *c) {
             // With several rows selectable, the arrow keys would not know which one to move, so
             // the list leaves them untaken and nothing is selected.
             const int id = k_gui_add_listbox(g, main_window(g), 10, 10, 200, 60, K_GUI_SELECT_MULTIPLE, on_list, c);
             for (int i = 0; i < 20; i++) k_gui_listbox_add_item(g, id, "item");
             return id;
         },
         listbox_row, nullptr, {{DOWN, 0, -1, 0, 0}, {END, 0, -1, 0, 0}}},
        {"radiolist of 10 rows 22 high, 3 shown",
         [](Gui &g, Calls *c) {
             const int id = k_gui_add_radiolist(g, main_window(g), 10, 10, 200, 66, on_select, c);
             for (int i = 0; i < 10; i++) k_gui_radiolist_add_item(g, id, "choice");
             return id;
         },
         radio_row, [](Gui &g, int id) { return static_cast<double>(data<K_GUI_RADIOLIST_DATA>(g, id)->first_visible); },
         {{UP, 0, -1, 0, 0}, {DOWN, 1, 0, 0, 1}, {END, 1, 9, 7, 2}, {DOWN, 0, 9, 7, 2}, {UP, 1, 8, 7, 3},
          {HOME, 1, 0, 0, 4}, {UP, 0, 0, 0, 4}, {A, 0, 0, 0, 4}}},
        {"closed combobox of 5",
         [](Gui &g, Calls *c) {
             const int id = k_gui_add_combobox(g, main_window(g), 10, 10, 150, 24, on_select, c);
             for (int i = 0; i < 5; i++) k_gui_combobox_add_item(g, id, "item");
             return id;
         },
         [](Gui &g, int id) { return static_cast<double>(k_gui_combobox_get_selected(g, id)); }, nullptr,
         {{DOWN, 1, 0, 0, 1}, {END, 1, 4, 0, 2}, {DOWN, 0, 4, 0, 2}, {UP, 1, 3, 0, 3}, {HOME, 1, 0, 0, 4},
          {UP, 0, 0, 0, 4}}},
        {"empty combobox",
         [](Gui &g, Calls *c) { return k_gui_add_combobox(g, main_window(g), 10, 10, 150, 24, on_select, c); },
         [](Gui &g, int id) { return static_cast<double>(k_gui_combobox_get_selected(g, id)); }, nullptr,
         {{DOWN, 0, -1, 0, 0}}},
        {"vertical scrollbar over 80, steps of 4",
         [](Gui &g, Calls *c) { return k_gui_add_scrollbar(g, main_window(g), 10, 10, 12, 200, 1, 0, 100, 20, on_slide, c); },
         [](Gui &g, int id) { return k_gui_scrollbar_get_position(g, id); }, nullptr,
         {{DOWN, 1, 4, 0, 1}, {UP, 1, 0, 0, 2}, {UP, 1, 0, 0, 2}, {END, 1, 80, 0, 3}, {DOWN, 1, 80, 0, 3},
          {HOME, 1, 0, 0, 4}, {LEFT, 0, 0, 0, 4}, {RIGHT, 0, 0, 0, 4}}},
        {"horizontal scrollbar",
         [](Gui &g, Calls *c) { return k_gui_add_scrollbar(g, main_window(g), 10, 10, 200, 12, 0, 0, 100, 20, on_slide, c); },
         [](Gui &g, int id) { return k_gui_scrollbar_get_position(g, id); }, nullptr,
         {{RIGHT, 1, 4, 0, 1}, {LEFT, 1, 0, 0, 2}, {DOWN, 0, 0, 0, 2}}},
        {"checkbox",
         [](Gui &g, Calls *c) { return k_gui_add_checkbox(g, main_window(g), "on", 10, 10, 100, 20, 0, on_toggle, c); },
         [](Gui &g, int id) { return static_cast<double>(k_gui_checkbox_is_checked(g, id)); }, nullptr,
         {{ALLEGRO_KEY_ENTER, 1, 1, 0, 1}, {ALLEGRO_KEY_SPACE, 1, 0, 0, 2}, {ALLEGRO_KEY_PAD_ENTER, 1, 1, 0, 3},
          {A, 0, 1, 0, 3}}},
        {"datagrid of 40, 15 rows shown", [](Gui &g, Calls *c) { return grid(g, c, 40); }, grid_row, grid_first,
         {{DOWN, 1, 0, 0, 1}, {END, 1, 39, 25, 2}, {PGUP, 1, 24, 24, 3}, {UP, 1, 23, 23, 4}, {HOME, 1, 0, 0, 5},
          {UP, 1, 0, 0, 5}, {PGDN, 1, 15, 1, 6}, {DOWN, 1, 16, 2, 7}, {LEFT, 1, 16, 2, 7}, {A, 0, 16, 2, 7}}},
        {"datagrid without rows takes every key", [](Gui &g, Calls *c) { return grid(g, c, 0); }, grid_row, nullptr,
         {{HOME, 1, -1, 0, 0}, {DOWN, 1, -1, 0, 0}, {PGDN, 1, -1, 0, 0}, {A, 1, -1, 0, 0}, {LEFT, 1, -1, 0, 0}}},
        {"datagrid 606 wide in a view of 300: Left and Right step by a quarter view",
         [](Gui &g, Calls *c) { return grid(g, c, 0, 600); },
         [](Gui &g, int id) { return static_cast<double>(k_gui_datagrid_get_hscroll(g, id)); }, nullptr,
         {{RIGHT, 1, 75, 0, 0}, {RIGHT, 1, 150, 0, 0}, {LEFT, 1, 75, 0, 0}, {END, 1, 75, 0, 0}, {RIGHT, 1, 150, 0, 0},
          {RIGHT, 1, 225, 0, 0}, {RIGHT, 1, 300, 0, 0}, {RIGHT, 1, 306, 0, 0}, {LEFT, 1, 231, 0, 0}}},
        {"markdown view: lines of 8, pages of 84, 252.4 to scroll", [](Gui &g, Calls *) { return markdown30(g); },
         [](Gui &g, int id) { return static_cast<double>(k_gui_markdownview_get_scroll(g, id)); }, nullptr,
         {{DOWN, 1, 8, 0, 0}, {PGDN, 1, 92, 0, 0}, {UP, 1, 84, 0, 0}, {PGUP, 1, 0, 0, 0}, {UP, 1, 0, 0, 0},
          {END, 1, 252.4, 0, 0}, {PGDN, 1, 252.4, 0, 0}, {HOME, 1, 0, 0, 0}, {A, 0, 0, 0, 0}}},
    };
    for (const KeyScenario &sc : scenarios) {
        SCOPED_TRACE(sc.what);
        Gui g;
        Calls calls;
        const int id = sc.make(g, &calls);
        k_gui_set_focus(g, id);
        ASSERT_EQ(k_gui_get_focus(g), id);
        for (size_t i = 0; i < sc.steps.size(); i++) {
            const KeyStep &s = sc.steps[i];
            SCOPED_TRACE(testing::Message() << "step " << i << ", key " << s.key);
            // The key-down comes first, as from a real keyboard. It must return 0 and change
            // nothing, since the key-char below does the work and one stroke may only count once.
            EXPECT_EQ(g.send(key_down(s.key)), 0) << "the focused widget keeps its key-down from the shortcuts";
            EXPECT_EQ(g.send(key_char(s.key)), s.taken);
            // The tolerance is for scroll offsets such as 252.4, which are computed in float and
            // are not exact.
            EXPECT_NEAR(sc.value(g, id), s.value, 1e-3);
            if (sc.scroll) {
                EXPECT_EQ(sc.scroll(g, id), s.scroll);
            }
            // An ASSERT, because back() below must not be called on an empty vector. For the same
            // reason steps without a callback so far skip the comparison.
            ASSERT_EQ(calls.ids.size(), s.calls);
            if (s.calls) {
                EXPECT_EQ(calls.values.back(), s.value) << "the callback has the new value";
            }
        }
    }
}

TEST(GuiEvents, DatagridShiftKeysSelectFromTheAnchor) {
    Gui g;
    Calls calls;
    const int id = grid(g, &calls, 40);
    k_gui_datagrid_set_multi_select(g, id, 1);
    k_gui_set_focus(g, id);
    struct Step {
        int key;
        unsigned mods;
        std::vector<int> selected; /* the rows selected after it */
    };
    // A plain key selects one row and makes it the anchor, and Shift selects from the anchor to
    // the new row. After the plain Down to row 3, Shift-Home gives 0 to 3 and Shift-End 3 to 39:
    // the range turns around the anchor instead of growing from its last edge. The plain Page Up
    // starts at row 39 and lands on 24.
    const Step steps[] = {
        {ALLEGRO_KEY_DOWN, 0, {0}},
        {ALLEGRO_KEY_DOWN, ALLEGRO_KEYMOD_SHIFT, {0, 1}},
        {ALLEGRO_KEY_DOWN, ALLEGRO_KEYMOD_SHIFT, {0, 1, 2}},
        {ALLEGRO_KEY_DOWN, 0, {3}},
        {ALLEGRO_KEY_UP, ALLEGRO_KEYMOD_SHIFT, {2, 3}},
        {ALLEGRO_KEY_HOME, ALLEGRO_KEYMOD_SHIFT, {0, 1, 2, 3}},
        {ALLEGRO_KEY_END, ALLEGRO_KEYMOD_SHIFT, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                                 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39}},
        {ALLEGRO_KEY_PGUP, 0, {24}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "key " << s.key << " mods " << s.mods);
        EXPECT_EQ(g.send(key_char(s.key, 0, s.mods)), 1);
        // The call gets the array's size and returns how many rows it wrote. The grid has 40 rows,
        // so 64 is enough even for all of them.
        int rows[64];
        const int n = k_gui_datagrid_get_selected_rows(g, id, rows, 64);
        EXPECT_EQ(std::vector<int>(rows, rows + n), s.selected);
    }
}

TEST(GuiEvents, MarkdownViewControlASelectsAllAndControlCCopiesIt) {
    Gui g;
    const int id = markdown30(g);
    k_gui_set_focus(g, id);
    k_clipboard_set(K_CLIPBOARD_SELECTION_CLIPBOARD, "before");
    // With Control held, a letter arrives as its control character: 1 for A and 3 for C. The
    // handler has to go by the key code, not by the character.
    EXPECT_EQ(g.send(key_char(ALLEGRO_KEY_A, 1, ALLEGRO_KEYMOD_CTRL)), 1);
    size_t start = 0, end = 0;
    ASSERT_EQ(k_gui_markdownview_get_selection_range(g, id, &start, &end), 1);
    std::string plain;
    // The blank lines between paragraphs are part of the plain text, but there is none after the
    // last one. The end of the selection has to equal this length exactly.
    for (int i = 0; i < 30; i++) plain += (i ? "\n\nline " : "line ") + std::to_string(i);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, plain.size());
    EXPECT_EQ(g.send(key_char(ALLEGRO_KEY_C, 3, ALLEGRO_KEYMOD_CTRL)), 1);
    char *copied = k_clipboard_get(K_CLIPBOARD_SELECTION_CLIPBOARD);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(std::string(copied), plain);
    free(copied);
}

TEST(GuiEvents, ControlCOnTheSelectingSyntaxViewIsTakenEvenWithNothingSelected) {
    Gui g;
    Calls calls;
    const int win = main_window(g);
    const int copy = button(g, win, 300, 250, &calls, "Copy");
    // The button's shortcut is the same chord, which makes it visible whether the view or the
    // shortcut got the key.
    k_gui_button_set_keycode(g, copy, ALLEGRO_KEY_C, ALLEGRO_KEYMOD_CTRL);
    const int view = k_gui_add_syntaxview(g, win, 10, 10, 300, 100, K_GUI_SYNTAX_PLAIN);
    k_gui_syntaxview_set_text(g, view, "line one\nline two");
    k_clipboard_set(K_CLIPBOARD_SELECTION_CLIPBOARD, "before");
    g.click(130, 146); /* a press and its release at one offset: an empty selection */
    ASSERT_EQ(g->selecting_syntaxview, view);
    // The key is taken although there is nothing to copy, and the clipboard keeps "before".
    // Otherwise, whether the shortcut fires would depend on whether some text happens to be
    // selected.
    EXPECT_EQ(g.send(key_down(ALLEGRO_KEY_C, ALLEGRO_KEYMOD_CTRL)), 1);
    EXPECT_TRUE(calls.ids.empty()) << "the shortcut is not reached";
    char *text = k_clipboard_get(K_CLIPBOARD_SELECTION_CLIPBOARD);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "before");
    free(text);
    // Bytes 5 to 8 of the first line are "one".
    k_gui_syntaxview_set_selection(g, view, 5, 8);
    EXPECT_EQ(g.send(key_down(ALLEGRO_KEY_C, ALLEGRO_KEYMOD_CTRL)), 1);
    text = k_clipboard_get(K_CLIPBOARD_SELECTION_CLIPBOARD);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "one");
    free(text);
    /* With no view selecting, the shortcut has the key. */
    g->selecting_syntaxview = -1;
    EXPECT_EQ(g.send(key_down(ALLEGRO_KEY_C, ALLEGRO_KEYMOD_CTRL)), 1);
    EXPECT_EQ(calls.ids, std::vector<int>{copy});
}

/* The primary selection holds nothing on this platform (the clipboard accepts selection 1 and
   drops it), so the middle button pastes nothing: never the clipboard proper. The press is a
   plain motion otherwise. */
TEST(GuiEvents, MiddleButtonPastesThePrimarySelectionOnlyAndPressesNothing) {
    Gui g;
    Calls calls;
    const int win = main_window(g);
    const int field = k_gui_add_textarea(g, win, 10, 10, 200, 24, 0, 0, nullptr, nullptr);
    const int under = button(g, win, 10, 100, &calls); /* canvas (110, 228) */
    k_gui_textarea_set_text(g, field, "ab");
    // An empty selection at 1 puts the caret between the two letters, so pasted text would show up
    // in the middle and move the caret.
    k_gui_textarea_set_selection(g, field, 1, 1);
    k_gui_set_focus(g, field);
    k_clipboard_set(K_CLIPBOARD_SELECTION_CLIPBOARD, "clip");
    k_clipboard_set(K_CLIPBOARD_SELECTION_PRIMARY, "primary");
    g.send(motion(150, 240)); /* a middle press keeps the position a motion stored */
    // The press is over another widget than the focused field. It must leave the button unpressed
    // and the focus in place, and yet give the result of a motion over a window.
    EXPECT_EQ(g.send(down(150, 240, 3)), 1);
    EXPECT_NE(widget(g, under)->state & K_GUI_STATE_HOVER, 0) << "a motion over the button";
    EXPECT_EQ(widget(g, under)->state & K_GUI_STATE_PRESSED, 0);
    EXPECT_EQ(g.send(up(150, 240, 3)), 1);
    EXPECT_TRUE(calls.ids.empty());
    EXPECT_STREQ(k_gui_textarea_get_text(g, field), "ab");
    EXPECT_EQ(data<K_GUI_TEXTAREA_DATA>(g, field)->caret, 1u);
    EXPECT_EQ(k_gui_get_focus(g), field);
}

/* ------------------------------------------------------------------------------------------ */
/* Presses, drags and the wheel by kind                                                        */

/* The keyboard for the press rules that read its modifiers; uninstalled at the end. */
struct Keyboard {
    // The keyboard is installed when the object is built and removed only if that worked. Declared
    // before the Gui in a test, it is destroyed after it.
    bool ok = al_install_keyboard();
    ~Keyboard() {
        if (ok) al_uninstall_keyboard();
    }
};

std::vector<int> grid_selection(Gui &g, int id) {
    int rows[64];
    const int n = k_gui_datagrid_get_selected_rows(g, id, rows, 64);
    return std::vector<int>(rows, rows + n);
}

/* The canvas y of a data row's middle in grid(): rows from 150, 12 high. */
int grid_row_y(int row) { return 150 + 12 * row + 6; }

TEST(GuiEvents, DatagridPressesSelectByTheModifiersHeld) {
    Keyboard keyboard;
    ASSERT_TRUE(keyboard.ok);
    Gui g;
    Calls calls;
    const int id = grid(g, &calls, 40);
    k_gui_datagrid_set_multi_select(g, id, 1);
    struct Step {
        const char *what;
        int held; /* modifier key down before the press, 0 none */
        int row;
        std::vector<int> selected;
        int anchor;
    };
    // Control toggles one row and moves the anchor there, even when it takes the row away. That is
    // why the right Shift press on row 1 selects from 3 up to 1. Shift replaces the selection, so
    // rows 4, 5 and 8 are gone after it.
    const Step steps[] = {
        {"a plain press", 0, 2, {2}, 2},
        {"Shift: from the anchor", ALLEGRO_KEY_LSHIFT, 5, {2, 3, 4, 5}, 2},
        {"Control adds a row", ALLEGRO_KEY_LCTRL, 8, {2, 3, 4, 5, 8}, 8},
        {"Control takes one away", ALLEGRO_KEY_RCTRL, 3, {2, 4, 5, 8}, 3},
        {"right Shift, upwards", ALLEGRO_KEY_RSHIFT, 1, {1, 2, 3}, 3},
        {"a plain press again", 0, 0, {0}, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        // The key goes through the toolkit's own events, so the modifiers it has noted are the
        // ones tested, not the state of a real keyboard.
        if (s.held) g.send(key_down(s.held));
        g.click(150, grid_row_y(s.row));
        if (s.held) g.send(key_up(s.held));
        EXPECT_EQ(grid_selection(g, id), s.selected);
        EXPECT_EQ(data<K_GUI_DATAGRID_DATA>(g, id)->anchor, s.anchor);
        // The pressed row becomes the current one in each step, also when Control has just
        // deselected it, as with row 3.
        EXPECT_EQ(k_gui_datagrid_get_selected(g, id), s.row);
        EXPECT_EQ(calls.values.back(), s.row);
    }
    EXPECT_EQ(k_gui_get_focus(g), id);
    /* Without a keyboard the modifiers are not asked: Shift held selects the row alone. */
    al_uninstall_keyboard();
    g.send(key_down(ALLEGRO_KEY_LSHIFT));
    g.click(150, grid_row_y(4));
    EXPECT_EQ(grid_selection(g, id), std::vector<int>{4});
    // Installs it again so that the destructor has something to remove, and stores the new result
    // in case this fails.
    keyboard.ok = al_install_keyboard();
}

TEST(GuiEvents, DatagridHeaderPressesSortAndFlipTheDirection) {
    Gui g;
    Calls calls;
    const int id = k_gui_add_datagrid(g, main_window(g), 10, 10, 300, 200, on_select, &calls);
    k_gui_datagrid_add_column(g, id, "n", 80);    /* canvas x 110 .. 190 */
    k_gui_datagrid_add_column(g, id, "name", 80); /* 190 .. 270 */
    const char *rows[][2] = {{"2", "b"}, {"10", "c"}, {"1", "a"}};
    for (const auto &r : rows) {
        const char *cells[] = {r[0], r[1]};
        k_gui_datagrid_add_row(g, id, cells);
    }
    struct Step {
        int x;
        int col, dir;
        const char *first; /* the first row's cell of column 0 */
    };
    // The first press on a column sorts it upwards, another press turns it round, and a different
    // column starts upwards again. Downwards, column 0 begins with "10": a comparison as text
    // would put "2" first, so numbers are compared by value.
    const Step steps[] = {
        {150, 0, 1, "1"}, {150, 0, -1, "10"}, {150, 0, 1, "1"}, {230, 1, 1, "1"}, {230, 1, -1, "10"}, {150, 0, 1, "1"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "press at " << s.x);
        g.click(s.x, 144);
        // Starts with values that no step expects, so a call that leaves them untouched fails.
        int col = -2, dir = 0;
        k_gui_datagrid_get_sort(g, id, &col, &dir);
        EXPECT_EQ(col, s.col);
        EXPECT_EQ(dir, s.dir);
        EXPECT_STREQ(k_gui_datagrid_get_cell(g, id, 0, 0), s.first);
    }
    EXPECT_TRUE(calls.ids.empty()) << "a header press selects no row";
    EXPECT_EQ(g->active_widget, -1);
}

struct MenuCall {
    int id, row, x, y;
};
void on_row_menu(int id, int row, int x, int y, void *ud) {
    static_cast<std::vector<MenuCall> *>(ud)->push_back({id, row, x, y});
}

TEST(GuiEvents, DatagridRightPressTakesTheRowAndOpensTheRowMenu) {
    Gui g;
    std::vector<MenuCall> menus;
    const int id = k_gui_add_datagrid(g, main_window(g), 10, 10, 300, 200, nullptr, &menus);
    k_gui_datagrid_add_column(g, id, "n", 80);
    // Null instead of cells adds an empty row. Only the rows' positions matter here.
    for (int i = 0; i < 10; i++) k_gui_datagrid_add_row(g, id, nullptr);
    k_gui_datagrid_set_row_menu_callback(g, id, on_row_menu);
    k_gui_datagrid_set_multi_select(g, id, 1);
    k_gui_datagrid_select_row(g, id, 2, 1);
    k_gui_datagrid_select_row(g, id, 3, 1);
    struct Step {
        const char *what;
        int x, y;
        std::vector<int> selected;
        int current;
        bool opens;
    };
    // A right press on a selected row keeps the whole selection, so that a menu can act on several
    // rows. On another row it selects that one first. The header and the space below row 9 open
    // nothing and leave the selection as it was.
    const Step steps[] = {
        {"on a selected row: the selection stays", 123, grid_row_y(3), {2, 3}, 3, true},
        {"on another row: it alone", 201, grid_row_y(7) + 3, {7}, 7, true},
        {"on the header: nothing", 150, 144, {7}, 7, false},
        {"below the last row: nothing", 150, grid_row_y(12), {7}, 7, false},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        menus.clear();
        g.send(down(s.x, s.y, 2));
        g.send(up(s.x, s.y, 2));
        EXPECT_EQ(grid_selection(g, id), s.selected);
        EXPECT_EQ(k_gui_datagrid_get_selected(g, id), s.current);
        ASSERT_EQ(menus.size(), s.opens ? 1u : 0u);
        // Without a menu there is no first entry to look at.
        if (!s.opens) continue;
        EXPECT_EQ(menus[0].id, id);
        EXPECT_EQ(menus[0].row, s.current);
        EXPECT_EQ(menus[0].x, s.x) << "the canvas position of the press";
        EXPECT_EQ(menus[0].y, s.y);
    }
    EXPECT_EQ(g->focused_widget, -1) << "a right press gives no focus";
    /* Scrolled, the header still lies above every row. */
    for (int i = 0; i < 20; i++) k_gui_datagrid_add_row(g, id, nullptr);
    // With 5 rows scrolled away, the header press at y 144 would come out as a row if only the
    // height were used: 6 pixels above the rows, plus 5 rows, is row 4.
    k_gui_datagrid_set_scroll(g, id, 5);
    menus.clear();
    g.send(down(150, 144, 2));
    EXPECT_TRUE(menus.empty());
    EXPECT_EQ(k_gui_datagrid_get_selected(g, id), 7);
}

TEST(GuiEvents, DatagridWheelScrollsRowsAndWithShiftSideways) {
    Keyboard keyboard;
    ASSERT_TRUE(keyboard.ok);
    Gui g;
    Calls calls;
    /* 606 wide in a view of 288: the horizontal bar leaves room for 14 rows, the first at most 26. */
    const int id = grid(g, &calls, 40, 600);
    struct Step {
        int dz;
        bool shift;
        int first;
        float hscroll;
    };
    // One notch moves one row, or 24 pixels sideways with Shift. The steps continue from each
    // other: -100 stops at row 40 - 14 = 26, and 5 back gives 21. The sideways moves leave the
    // rows alone, and 10 notches back stop at 0.
    const Step steps[] = {
        {-3, false, 3, 0}, {-100, false, 26, 0}, {5, false, 21, 0}, {-1, true, 21, 24}, {-2, true, 21, 72},
        {10, true, 21, 0}, {100, false, 0, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "dz " << s.dz << (s.shift ? " with Shift" : ""));
        if (s.shift) g.send(key_down(ALLEGRO_KEY_LSHIFT));
        EXPECT_EQ(g.send(motion(200, 200, s.dz)), 1);
        if (s.shift) g.send(key_up(ALLEGRO_KEY_LSHIFT));
        EXPECT_EQ(k_gui_datagrid_get_scroll(g, id), s.first);
        EXPECT_FLOAT_EQ(k_gui_datagrid_get_hscroll(g, id), s.hscroll);
    }
    EXPECT_TRUE(calls.ids.empty());
}

/* A hexview at canvas (110, 138), 380 x 100, of 16-byte rows 10 high from y 142 (9 shown); the
   hex cells 24 wide from x 194 (after the 80 of "00000000  "); its bar from x 478. */
int hexview(Gui &g, size_t size, bool editable) {
    const int id = k_gui_add_hexview(g, first_window(g), 10, 10, 380, 100);
    std::vector<unsigned char> bytes(size);
    // Each byte holds its own offset's low 8 bits, so the dump is predictable. The read-only state
    // has to be set for each view, since it decides whether presses and focus are accepted.
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<unsigned char>(i);
    k_gui_hexview_set_data(g, id, bytes.data(), size);
    k_gui_hexview_set_editable(g, id, editable ? 1 : 0);
    return id;
}

TEST(GuiEvents, HexviewPressesPlaceTheCursorOnTheByteUnderThePointer) {
    struct Case {
        const char *what;
        size_t size;
        bool editable;
        int x, y;
        size_t cursor;
        bool focused;
    };
    // A cell's full width counts: x 288 is still in the cell from 266 to 290, and y 171 still in
    // row 2. Row 1, column 10 would be byte 26, so with 20 bytes the cursor stops at 20, one past
    // the last byte.
    const Case cases[] = {
        {"row 2, column 3, by their last pixels", 256, true, 194 + 24 * 3 + 22, 142 + 10 * 2 + 9, 2 * 16 + 3, true},
        {"left of the cells: column 0", 256, true, 150, 142 + 10 + 5, 16, true},
        {"past the data: its end", 20, true, 194 + 24 * 10 + 5, 142 + 10 + 5, 20, true},
        {"read-only: nothing, and no focus", 256, false, 194 + 24 * 3 + 5, 142 + 10 * 2 + 5, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Gui g;
        const int id = hexview(g, c.size, c.editable);
        // Set to the second half of a byte beforehand, so that the test sees an accepted press go
        // back to the first half and a refused one leave it alone.
        data<K_GUI_HEXVIEW_DATA>(g, id)->nibble = 1;
        g.click(c.x, c.y);
        EXPECT_EQ(k_gui_hexview_get_cursor(g, id), c.cursor);
        EXPECT_EQ(data<K_GUI_HEXVIEW_DATA>(g, id)->nibble, c.editable ? 0 : 1);
        EXPECT_EQ(k_gui_get_focus(g), c.focused ? id : -1);
    }
}

/* A list's own bar: a press at its bottom shows the last page, a drag to its top the first, the
   release ends the drag; the wheel moves the first row by its steps within the same range. */
struct BarCase {
    const char *what;
    std::function<int(Gui &)> make;
    std::function<int(Gui &, int)> first;
    int bar_x, bar_top, bar_bottom; /* canvas */
    int last_first;                 /* the first row of the last page */
    int wheel_x, wheel_y;
};

TEST(GuiEvents, ListBarsAndWheelsMoveTheFirstRowWithinRange) {
    const BarCase cases[] = {
        {"hexview of 16 rows, 9 shown", [](Gui &g) { return hexview(g, 256, false); },
         [](Gui &g, int id) { return data<K_GUI_HEXVIEW_DATA>(g, id)->first_row; }, 484, 138, 238, 7, 300, 180},
        {"radiolist of 10 rows 22 high, 3 shown",
         [](Gui &g) {
             const int id = k_gui_add_radiolist(g, main_window(g), 10, 10, 200, 66, nullptr, nullptr);
             for (int i = 0; i < 10; i++) k_gui_radiolist_add_item(g, id, "choice");
             return id;
         },
         [](Gui &g, int id) { return data<K_GUI_RADIOLIST_DATA>(g, id)->first_visible; }, 305, 138, 204, 7, 150, 160},
        {"syntax view of 30 lines, 9 shown",
         [](Gui &g) {
             const int id = k_gui_add_syntaxview(g, main_window(g), 10, 10, 300, 100, K_GUI_SYNTAX_PLAIN);
             std::string text;
             // Adds 100 and drops the first digit, which pads to two digits: 7 becomes 107 and
             // then "07". The lines all have the same length.
             for (int i = 0; i < 30; i++) text += "line " + std::to_string(100 + i).substr(1) + "\n";
             // Removes the last line feed, which would otherwise start a 31st, empty line and move
             // the last page by one.
             text.pop_back();
             k_gui_syntaxview_set_text(g, id, text.c_str());
             return id;
         },
         [](Gui &g, int id) { return data<K_GUI_SYNTAXVIEW_DATA>(g, id)->first_line; }, 405, 138, 237, 21, 200, 180},
        {"datagrid of 40 rows, 15 shown", [](Gui &g) { return grid(g, nullptr, 40); },
         [](Gui &g, int id) { return k_gui_datagrid_get_scroll(g, id); }, 405, 150, 338, 25, 200, 200},
        {"listbox of 30 rows 20 high, 5 shown",
         [](Gui &g) {
             const int id = k_gui_add_listbox(g, main_window(g), 10, 10, 200, 100, K_GUI_SELECT_SINGLE, nullptr, nullptr);
             for (int i = 0; i < 30; i++) k_gui_listbox_add_item(g, id, "item");
             return id;
         },
         [](Gui &g, int id) { return k_gui_listbox_get_scroll(g, id); }, 305, 138, 238, 25, 200, 180},
    };
    for (const BarCase &c : cases) {
        SCOPED_TRACE(c.what);
        Gui g;
        const int id = c.make(g);
        // The last page begins at rows minus rows shown, for example 16 - 9 = 7 for the hexview
        // and 30 - 9 = 21 for the syntax view. The press alone goes there.
        EXPECT_EQ(g.send(down(c.bar_x, c.bar_bottom)), 1);
        EXPECT_EQ(g->active_widget, id);
        EXPECT_EQ(c.first(g, id), c.last_first);
        // 200 pixels left of the bar and 50 above its top: the active widget keeps the drag
        // wherever the pointer is, and the row stops at 0.
        EXPECT_EQ(g.send(motion(c.bar_x - 200, c.bar_top - 50)), 1) << "the drag goes on off the bar";
        EXPECT_EQ(c.first(g, id), 0);
        EXPECT_NE(widget(g, id)->state & K_GUI_STATE_DRAGGING, 0);
        g.send(up(c.bar_x - 200, c.bar_top - 50));
        EXPECT_EQ(g->active_widget, -1);
        EXPECT_EQ(widget(g, id)->state & K_GUI_STATE_DRAGGING, 0);
        struct Wheel {
            int dz, first;
        };
        // Begins where the drag ended, at row 0, and goes on from turn to turn: 2 down, then far
        // too many, one back from the last page, then past the start. Both ends have to hold.
        for (const Wheel w : {Wheel{-2, 2}, Wheel{-100, c.last_first}, Wheel{1, c.last_first - 1}, Wheel{100, 0}}) {
            EXPECT_EQ(g.send(motion(c.wheel_x, c.wheel_y, w.dz)), 1);
            EXPECT_EQ(c.first(g, id), w.first) << "dz " << w.dz;
        }
    }
}

/* A listbox at canvas (110, 138), 200 x 100, of 8 texts of 40 characters: 332 wide with their
   paddings, so both bars show; the texts' view is 188 wide from x 110 (range 144), the horizontal
   bar takes y 226 .. 238 and leaves 4 rows of 20 (the first row at most 4). */
int wide_listbox(Gui &g, Calls *calls) {
    const int id = k_gui_add_listbox(g, first_window(g), 10, 10, 200, 100, K_GUI_SELECT_SINGLE, on_list, calls);
    // Each row is one letter repeated, so the rows have equal width: 40 x 8 = 320 for the text
    // plus 12 of padding.
    for (int i = 0; i < 8; i++) k_gui_listbox_add_item(g, id, std::string(40, static_cast<char>('a' + i)).c_str());
    return id;
}

TEST(GuiEvents, ListboxHorizontalBarDragsItsOffsetAndSelectsNothing) {
    Gui g;
    Calls calls;
    const int id = wide_listbox(g, &calls);
    ASSERT_FLOAT_EQ(k_gui_listbox_get_content_width(g, id), 332);
    auto *ld = data<K_GUI_LISTBOX_DATA>(g, id);
    // Y 232 is in the bar, y 226 to 238, and also where row 4 would be, y 218 to 238. The bar has
    // to be tested first, or the press would select the row it covers.
    EXPECT_EQ(g.send(down(290, 232)), 1); /* on the bottom row's band: the bar's right end */
    EXPECT_EQ(g->active_widget, id);
    EXPECT_EQ(ld->hdrag, 1);
    EXPECT_FLOAT_EQ(k_gui_listbox_get_hscroll(g, id), 144);
    EXPECT_EQ(k_gui_listbox_get_selected(g, id), -1) << "row 4 lies under the bar";
    EXPECT_TRUE(calls.ids.empty());
    // X 204 is 94 pixels along the track of 188, and half the range of 144 is 72. The offset
    // depends on x only, so y 400 makes no difference.
    EXPECT_EQ(g.send(motion(204, 400)), 1); /* the track's middle, far below the list */
    EXPECT_NEAR(k_gui_listbox_get_hscroll(g, id), 72, 1e-3);
    EXPECT_EQ(k_gui_listbox_get_scroll(g, id), 0) << "a sideways drag leaves the rows";
    g.send(motion(0, 400));
    EXPECT_FLOAT_EQ(k_gui_listbox_get_hscroll(g, id), 0);
    g.send(up(0, 400));
    EXPECT_EQ(g->active_widget, -1);
    EXPECT_EQ(ld->hdrag, 0);
    EXPECT_EQ(widget(g, id)->state & K_GUI_STATE_DRAGGING, 0);
}

TEST(GuiEvents, ListboxWheelMovesRowsASidewaysDeltaTheOffsetAndOverTheBarTheOffsetToo) {
    Gui g;
    // The null recorder would be followed by the callback, so this test relies on the wheel
    // selecting nothing.
    const int id = wide_listbox(g, nullptr);
    {
        kgui_test::Canvas canvas(800, 600);
        _draw_listbox(widget(g, id), WX, WY + TB, g->default_font, &g->style); /* places its bars */
    }
    struct Step {
        const char *what;
        int y, dz, dw;
        int first;
        float hscroll;
    };
    // A notch over the rows is one row, a sideways notch 20 pixels. With both deltas in one event
    // each acts on its own axis: row 4 to 3 and offset 144 to 124. Over the bar the ordinary wheel
    // moves the offset instead, 2 notches up being 40 pixels back to the left.
    const Step steps[] = {
        {"a row step", 160, -1, 0, 1, 0},
        {"rows stop at the last page", 160, -5, 0, 4, 0},
        {"a sideways delta adds its steps", 160, 0, 2, 4, 40},
        {"and stops at the range", 160, 0, 100, 4, 144},
        {"both deltas in one event", 160, 1, -1, 3, 124},
        {"over the bar the wheel moves the offset", 232, 2, 0, 3, 84},
        {"over the bar, down to the range", 232, -100, 0, 3, 144},
        {"over the bar, up to 0", 232, 100, 0, 3, 0},
        {"over the rows again", 160, -1, 0, 4, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        ALLEGRO_EVENT ev = motion(200, s.y, s.dz);
        // The event builder has no argument for the sideways delta, so it is set on the finished
        // event.
        ev.mouse.dw = s.dw;
        EXPECT_EQ(g.send(ev), 1);
        EXPECT_EQ(k_gui_listbox_get_scroll(g, id), s.first);
        EXPECT_FLOAT_EQ(k_gui_listbox_get_hscroll(g, id), s.hscroll);
    }
}

TEST(GuiEvents, ListboxPressesSelectByItsMode) {
    struct Case {
        const char *what;
        int mode;
        std::vector<int> rows;      /* pressed, counted from the first shown */
        std::vector<int> selected;  /* afterwards */
        std::vector<double> calls;  /* row times 10, plus 1 for selected */
    };
    // Rows are counted from the first one shown. In multiple mode, row 1 is selected and then
    // deselected by its second press, which reports 10, while row 3 stays. Single mode reports
    // only the newly selected row: the one it replaces gets no callback.
    const Case cases[] = {
        {"multiple: each press toggles its row alone", K_GUI_SELECT_MULTIPLE, {1, 3, 1, 4}, {3, 4}, {11, 31, 10, 41}},
        {"single: only the last row", K_GUI_SELECT_SINGLE, {1, 3}, {3}, {11, 31}},
        {"none: nothing", K_GUI_SELECT_NONE, {1, 3}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Gui g;
        Calls calls;
        /* 10 rows of 20 from y 138 in 100: 5 shown, the first at most 5. */
        const int id = k_gui_add_listbox(g, main_window(g), 10, 10, 200, 100, c.mode, on_list, &calls);
        for (int i = 0; i < 10; i++) k_gui_listbox_add_item(g, id, "item");
        data<K_GUI_LISTBOX_DATA>(g, id)->first_visible = 40; /* out of range: clamped before the row is taken */
        // Presses the middle of row r. The impossible first row has to be brought into range
        // before the row is worked out, or the first press would name a row beyond the list's 10.
        for (const int r : c.rows) g.click(200, 138 + 20 * r + 10);
        EXPECT_EQ(k_gui_listbox_get_scroll(g, id), 5);
        std::vector<int> selected;
        for (int i = 0; i < 10; i++)
            if (k_gui_listbox_is_selected(g, id, i)) selected.push_back(i - 5);
        EXPECT_EQ(selected, c.selected);
        std::vector<double> want;
        // The calls carry absolute rows, 5 further than those in the table, and a row counts 10 in
        // the packed value, hence 50.
        for (const double v : c.calls) want.push_back(v + 50); /* rows 5 further down the list */
        EXPECT_EQ(calls.values, want);
        EXPECT_EQ(k_gui_get_focus(g), id);
    }
}

TEST(GuiEvents, ScrollbarPressDragAndWheelMoveItsPosition) {
    struct Case {
        const char *what;
        float w, h;
        int orientation;
        int mid_x, mid_y; /* the thumb's centre halfway along its travel */
    };
    /* Total 100, view 20: a thumb of 40 on a track of 200, 160 of travel, positions 0 .. 80. */
    const Case cases[] = {
        {"vertical", 12, 200, 1, 116, 238},
        {"horizontal", 200, 12, 0, 210, 144},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Gui g;
        Calls calls;
        const int win = main_window(g);
        const int id = k_gui_add_scrollbar(g, win, 10, 10, c.w, c.h, c.orientation, 0, 100, 20, on_slide, &calls);
        // No thumb is grabbed first: the press centres it on the pointer. 100 pixels along the
        // track, minus half the thumb, is 80 of 160, so the position is 40 of 80.
        EXPECT_EQ(g.send(down(c.mid_x, c.mid_y)), 1);
        EXPECT_DOUBLE_EQ(k_gui_scrollbar_get_position(g, id), 40);
        EXPECT_EQ(k_gui_get_focus(g), id);
        g.send(motion(790, 590)); /* past the bar's end, outside the window */
        EXPECT_DOUBLE_EQ(k_gui_scrollbar_get_position(g, id), 80);
        g.send(motion(0, 0));
        EXPECT_DOUBLE_EQ(k_gui_scrollbar_get_position(g, id), 0);
        g.send(up(0, 0));
        g.send(motion(c.mid_x, c.mid_y));
        EXPECT_DOUBLE_EQ(k_gui_scrollbar_get_position(g, id), 0) << "released";
        // One call per change: the release and the motion after it add none.
        EXPECT_EQ(calls.values, (std::vector<double>{40, 80, 0}));
        EXPECT_EQ(calls.ids, (std::vector<int>{id, id, id}));
        calls.values.clear();
        /* The wheel's step is a twentieth of the range: 4. */
        for (const int dz : {-2, 1, -100, 100}) EXPECT_EQ(g.send(motion(c.mid_x, c.mid_y, dz)), 1) << dz;
        EXPECT_EQ(calls.values, (std::vector<double>{8, 4, 80, 0}));
        /* Without a range it leaves the wheel to the window. */
        k_gui_window_set_flags(g, win, K_GUI_WFLAG_SCROLLABLE);
        k_gui_add_label(g, win, "end", 250, 600, 50, 20, K_GUI_ALIGN_LEFT);
        // A total equal to the view leaves nothing to scroll. The notch then passes on to the
        // window, which has content down to 620 and the flag to scroll it.
        k_gui_scrollbar_set_size(g, id, 20, 20);
        calls.values.clear();
        g.send(motion(c.mid_x, c.mid_y, -1));
        EXPECT_TRUE(calls.values.empty());
        EXPECT_GT(k_gui_get_window(g, win)->scroll_y, 0);
    }
}

TEST(GuiEvents, RadiolistPressSelectsTheRowUnderThePointer) {
    Gui g;
    Calls calls;
    const int id = k_gui_add_radiolist(g, main_window(g), 10, 10, 200, 66, on_select, &calls);
    for (int i = 0; i < 10; i++) k_gui_radiolist_add_item(g, id, "choice");
    // 27 pixels below the list's top, so in the second row of 22, index 1.
    g.click(150, 138 + 22 + 5);
    EXPECT_EQ(k_gui_radiolist_get_selected(g, id), 1);
    EXPECT_EQ(k_gui_get_focus(g), id);
    // With 10 rows and 3 shown, the first row can be 7 at most. A press in the third row shown is
    // therefore row 9.
    data<K_GUI_RADIOLIST_DATA>(g, id)->first_visible = 30; /* out of range: clamped first */
    g.click(150, 138 + 2 * 22 + 5);
    EXPECT_EQ(k_gui_radiolist_get_selected(g, id), 9);
    EXPECT_EQ(calls.values, (std::vector<double>{1, 9}));
}

/* 30 lines "line 00" .. "line 29" of 8 bytes each with its LF; the text from x 114, lines 10
   apart from y 142. */
int syntax30(Gui &g) {
    const int id = k_gui_add_syntaxview(g, first_window(g), 10, 10, 300, 100, K_GUI_SYNTAX_PLAIN);
    std::string text;
    for (int i = 0; i < 30; i++) text += "line " + std::to_string(100 + i).substr(1) + "\n";
    k_gui_syntaxview_set_text(g, id, text.c_str());
    return id;
}

TEST(GuiEvents, SyntaxViewPressAndDragSelectAndDropOtherSelections) {
    Gui g;
    const int win = main_window(g);
    const int label = k_gui_add_label(g, win, "a label", 10, 250, 200, 20, K_GUI_ALIGN_LEFT);
    const int view = syntax30(g);
    // The label is at canvas y 378 to 398. Its selection is made first so that the press in the
    // view has one to drop.
    g.click(120, 388); /* a selection in the label first */
    ASSERT_EQ(g->selecting_label, label);
    g.send(down(114 + 41, 142 + 25)); /* line 2, nearer the boundary after 5 characters */
    EXPECT_EQ(g->selecting_label, -1);
    EXPECT_EQ(g->selecting_syntaxview, view);
    auto *yd = data<K_GUI_SYNTAXVIEW_DATA>(g, view);
    EXPECT_EQ(yd->sel_anchor, 21);
    EXPECT_EQ(yd->sel_end, 21);
    EXPECT_EQ(yd->selecting, 1);
    g.send(motion(114 + 56, 142 + 35)); /* line 3, after its 7 characters */
    EXPECT_EQ(yd->sel_end, 31);
    g.send(up(114 + 56, 142 + 35));
    EXPECT_EQ(yd->selecting, 0);
    char *text = k_gui_syntaxview_get_selected_text(g, view);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "02\nline 03");
    free(text);
    EXPECT_EQ(k_gui_get_focus(g), -1) << "a syntax view takes no focus";
    /* A press on the label drops the view's selection. */
    g.click(120, 388);
    EXPECT_EQ(yd->sel_anchor, -1);
    EXPECT_EQ(g->selecting_syntaxview, -1);
}

TEST(GuiEvents, SyntaxViewHorizontalBarDragsItsOffset) {
    Gui g;
    const int view = k_gui_add_syntaxview(g, main_window(g), 10, 10, 300, 100, K_GUI_SYNTAX_PLAIN);
    const std::string line(100, 'x');
    k_gui_syntaxview_set_text(g, view, (line + "\n" + line + "\n" + line).c_str());
    // With three lines there is no vertical bar to take away from the width, so the range is the
    // content's width minus the full 300.
    const float range = k_gui_syntaxview_get_content_width(g, view) - 300;
    ASSERT_GT(range, 0);
    EXPECT_EQ(g.send(down(409, 232)), 1); /* the bottom 12 pixels, at the right end */
    EXPECT_EQ(g->active_widget, view);
    EXPECT_EQ(data<K_GUI_SYNTAXVIEW_DATA>(g, view)->hdrag, 1);
    EXPECT_FLOAT_EQ(k_gui_syntaxview_get_scroll_x(g, view), range);
    // Y 100 is far above the view. The drag was started on the horizontal bar, so only x counts
    // and no line scrolls or gets selected.
    g.send(motion(0, 100));
    EXPECT_FLOAT_EQ(k_gui_syntaxview_get_scroll_x(g, view), 0);
    g.send(up(0, 100));
    EXPECT_EQ(data<K_GUI_SYNTAXVIEW_DATA>(g, view)->hdrag, 0);
    EXPECT_EQ(data<K_GUI_SYNTAXVIEW_DATA>(g, view)->sel_anchor, -1) << "a bar press selects nothing";
}

TEST(GuiEvents, TextareaPressPlacesTheCaretAndADragSelects) {
    Gui g;
    const int win = main_window(g);
    const int view = syntax30(g);
    // Makes the view the owner of a selection, so the press in the field below can be seen to drop
    // it.
    k_gui_syntaxview_set_selection(g, view, 0, 4);
    const int field = k_gui_add_textarea(g, win, 10, 150, 200, 24, 0, 0, nullptr, nullptr); /* canvas y 278 */
    k_gui_textarea_set_text(g, field, "hello world");
    auto *td = data<K_GUI_TEXTAREA_DATA>(g, field);
    g.send(down(114 + 41, 290)); /* the boundary after "hello" is the nearer one */
    EXPECT_EQ(k_gui_get_focus(g), field);
    EXPECT_EQ(td->caret, 5u);
    EXPECT_EQ(td->sel_anchor, 5u);
    EXPECT_EQ(td->sel_end, 5u);
    EXPECT_EQ(g->selecting_syntaxview, -1) << "the press drops the view's selection";
    EXPECT_EQ(data<K_GUI_SYNTAXVIEW_DATA>(g, view)->sel_anchor, -1);
    // The text ends at x 114 + 88 = 202, so this is the end of its 11 characters. The caret and
    // the moving end go together, and the anchor stays at 5.
    g.send(motion(480, 290)); /* past the end */
    EXPECT_EQ(td->caret, 11u);
    EXPECT_EQ(td->sel_end, 11u);
    EXPECT_EQ(td->sel_anchor, 5u);
    // 7 pixels in, the boundary after the first character at 8 is nearer than the start. The
    // selection now runs backwards from the anchor, 5 to 1, and still counts as one.
    g.send(motion(114 + 7, 290));
    EXPECT_EQ(td->caret, 1u);
    g.send(up(114 + 7, 290));
    EXPECT_EQ(k_gui_textarea_has_selection(g, field), 1);
}

TEST(GuiEvents, MultiLineTextareaBarAndWheelScrollIt) {
    Gui g;
    const int win = main_window(g);
    const int field = k_gui_add_textarea(g, win, 10, 10, 200, 60, 1, 0, nullptr, nullptr);
    std::string text;
    for (int i = 0; i < 20; i++) text += "l" + std::to_string(100 + i).substr(1) + "\n";
    text.pop_back();
    k_gui_textarea_set_text(g, field, text.c_str()); /* 20 lines of 8: 160 in a view of 52 */
    auto *td = data<K_GUI_TEXTAREA_DATA>(g, field);
    // Kept instead of assumed: where setting the text leaves the caret does not matter, only that
    // the bar does not move it.
    const size_t caret = td->caret;
    // The bar runs along the text's view, 52 high from y 142. At its bottom the scroll is the full
    // range, 160 - 52 = 108.
    EXPECT_EQ(g.send(down(305, 138 + 4 + 52)), 1); /* the bar's bottom */
    EXPECT_EQ(g->active_widget, field);
    EXPECT_EQ(td->scroll_y, 160 - 52);
    EXPECT_EQ(td->manual_scroll, 1);
    EXPECT_EQ(td->caret, caret) << "a bar press leaves the caret";
    g.send(motion(305, 0));
    EXPECT_EQ(td->scroll_y, 0);
    g.send(up(305, 0));
    EXPECT_EQ(g->active_widget, -1);
    // The drag has already set this flag, so it is cleared to show that the wheel sets it as well.
    td->manual_scroll = 0;
    g.send(motion(200, 160, -2));
    EXPECT_EQ(td->scroll_y, 40) << "two wheel steps of 20";
    EXPECT_EQ(td->manual_scroll, 1);
    g.send(motion(200, 160, 5));
    EXPECT_EQ(td->scroll_y, 0);
    /* A one-line textarea does not take the wheel: the window's scroll does. */
    k_gui_window_set_flags(g, win, K_GUI_WFLAG_SCROLLABLE);
    const int line = k_gui_add_textarea(g, win, 10, 100, 200, 24, 0, 0, nullptr, nullptr);
    k_gui_add_label(g, win, "end", 10, 600, 50, 20, K_GUI_ALIGN_LEFT);
    // The one-line field is at canvas y 228 to 252, under the pointer. It has nothing to scroll,
    // so the notch goes on to the window, whose content reaches 620 in a view of 272.
    g.send(motion(200, 240, -1));
    EXPECT_EQ(data<K_GUI_TEXTAREA_DATA>(g, line)->manual_scroll, 0);
    EXPECT_GT(k_gui_get_window(g, win)->scroll_y, 0);
}

TEST(GuiEvents, LabelPressCallsItsLinkAndBlockLabelsTakeTheWheel) {
    Gui g;
    Calls calls;
    const int win = main_window(g);
    const int link = k_gui_add_label_link(g, win, "the docs", "https://example.org/docs", 10, 10, 200, 20,
                                          K_GUI_ALIGN_LEFT, on_link, &calls);
    // A label's link opens on the press, unlike a link in a markdown view, which waits for the
    // release. The label also starts a selection with the same press.
    g.send(down(120, 145));
    EXPECT_EQ(calls.texts, std::vector<std::string>{"https://example.org/docs"}) << "on the press";
    EXPECT_EQ(g->selecting_label, link);
    g.send(up(120, 145));
    EXPECT_EQ(calls.texts.size(), 1u);
    const int block = k_gui_add_label(g, win, "a long text", 10, 50, 200, 40, K_GUI_ALIGN_BLOCK);
    const int plain = k_gui_add_label(g, win, "short", 10, 100, 200, 20, K_GUI_ALIGN_LEFT);
    // The block label is at canvas y 178 to 218. A notch is 20 pixels, and three notches back stop
    // at 0.
    g.send(motion(150, 190, -1));
    EXPECT_FLOAT_EQ(data<K_GUI_LABEL_DATA>(g, block)->scroll_y, 20);
    g.send(motion(150, 190, 3));
    EXPECT_FLOAT_EQ(data<K_GUI_LABEL_DATA>(g, block)->scroll_y, 0) << "never above the start";
    // The result is 1 because the window is under the pointer, not because the label scrolled.
    EXPECT_EQ(g.send(motion(150, 235, -1)), 1);
    EXPECT_FLOAT_EQ(data<K_GUI_LABEL_DATA>(g, plain)->scroll_y, 0);
}

TEST(GuiEvents, MarkdownViewPressSelectsADragPastTheViewScrollsAndTheBarAndWheelScroll) {
    Gui g;
    const int win = main_window(g);
    const int label = k_gui_add_label(g, win, "a label", 10, 250, 200, 20, K_GUI_ALIGN_LEFT);
    const int md = markdown30(g); /* text from (114, 142), 92 high; its bar from x 398 */
    auto *mv = data<K_GUI_MARKDOWNVIEW_DATA>(g, md);
    g.click(120, 388);
    ASSERT_EQ(g->selecting_label, label);
    // 17 pixels into the line is in the third character, which covers 16 to 24. Its middle is at
    // 20, right of the pointer, so the offset is the boundary before it, 2.
    g.send(down(131, 146)); /* "line 0": the middle of 'n' lies right of the pointer */
    EXPECT_EQ(g->selecting_label, -1);
    EXPECT_EQ(mv->sel_anchor, 2u);
    EXPECT_EQ(mv->sel_end, 2u);
    EXPECT_EQ(mv->selecting, 1);
    EXPECT_EQ(k_gui_get_focus(g), md);
    // One motion scrolls by as many pixels as the pointer is past the edge: 30 below gives 30, and
    // the next, 10 above the top, goes back to 20. The selection's end moves along with the text
    // that comes into view.
    g.send(motion(131, 142 + 92 + 30)); /* 30 below the view */
    EXPECT_FLOAT_EQ(k_gui_markdownview_get_scroll(g, md), 30);
    EXPECT_GT(mv->sel_end, 2u);
    g.send(motion(131, 142 - 10));
    EXPECT_FLOAT_EQ(k_gui_markdownview_get_scroll(g, md), 20);
    g.send(up(131, 142 - 10));
    EXPECT_EQ(mv->selecting, 0);
    // Content height minus view height, 252.4, the furthest the view can scroll.
    const float range = 344.4f - 92;
    EXPECT_EQ(g.send(down(405, 142 + 92)), 1);
    EXPECT_EQ(g->active_widget, md);
    EXPECT_NEAR(k_gui_markdownview_get_scroll(g, md), range, 1e-3);
    g.send(motion(405, 0));
    EXPECT_FLOAT_EQ(k_gui_markdownview_get_scroll(g, md), 0);
    g.send(up(405, 0));
    struct Wheel {
        int dz;
        float scroll;
    };
    // Each turn starts from the last one's result, and a notch is 20 pixels: one down, then the
    // end, then 40 back from it, then the start.
    for (const Wheel w : {Wheel{-1, 20}, Wheel{-100, range}, Wheel{2, range - 40}, Wheel{100, 0}}) {
        EXPECT_EQ(g.send(motion(200, 180, w.dz)), 1);
        EXPECT_NEAR(k_gui_markdownview_get_scroll(g, md), w.scroll, 1e-3) << "dz " << w.dz;
    }
}

}  // namespace
