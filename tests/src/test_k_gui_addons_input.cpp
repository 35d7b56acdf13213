/* The toolkit's add-on widgets under a real X server of the program's own: xdotool drags a curve
   editor's point and a colour wheel's marker and picks a popup menu's item through a submenu, with
   every event handed to k_gui_process_event from Allegro's own queue; and the eyedropper cursor,
   which Allegro can only make with an X server, is made and shown. Skipped without Xvfb and
   xdotool. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "k_gui_color.h"
#include "k_gui_colorwheel.h"
#include "k_gui_curve.h"
#include "k_gui_popup.h"
#include "k_gui_xvfb_test_util.h"

namespace {

using namespace kgui_xvfb;

const auto *const g_env = ::testing::AddGlobalTestEnvironment(new OwnXvfb);

/* A window at (20, 20), 400 x 300, on a 640 x 480 display. */
int test_window(K_GUI_CTX *ctx) { return k_gui_add_window(ctx, "addons", 20, 20, 400, 300); }

/* The display point of a widget-local point. */
std::string at(K_GUI_CTX *ctx, int widget, float x, float y) {
    float left = 0, top = 0;
    k_gui_widget_screen_rect(ctx, widget, &left, &top, nullptr, nullptr);
    return std::to_string(static_cast<int>(left + x)) + " " + std::to_string(static_cast<int>(top + y));
}

std::string drag(const Screen &s, const std::string &from, const std::string &to) {
    const std::string w = " --sync --window " + s.window() + " ";
    return "mousemove" + w + from + " mousedown 1 mousemove" + w + to + " mouseup 1";
}

std::vector<int> g_changes;
void changed(int, int kind, void *) { g_changes.push_back(kind); }

TEST(AddonsInput, ADragMovesACurvePoint) {
    SKIP_WITHOUT_XVFB();
    Screen s(640, 480);
    ASSERT_TRUE(s.ok());
    g_changes.clear();
    const int curve = k_gui_curve_new(s.ctx(), test_window(s.ctx()), 10, 10, 200, 100, 8, changed, nullptr);
    const float xs[3] = {0, 0.5f, 1}, ys[3] = {0, 0.5f, 1};
    ASSERT_EQ(k_gui_curve_set_points(s.ctx(), curve, xs, ys, 3), 1);
    s.drive(drag(s, at(s.ctx(), curve, 100, 50), at(s.ctx(), curve, 150, 20)));
    float got_x[3], got_y[3];
    ASSERT_EQ(k_gui_curve_get_points(s.ctx(), curve, got_x, got_y, 3), 3);
    EXPECT_NEAR(got_x[1], 0.75f, 0.006f);
    EXPECT_NEAR(got_y[1], 0.8f, 0.011f);
    ASSERT_FALSE(g_changes.empty());
    EXPECT_EQ(g_changes.back(), 1);
    /* The release ended the drag: the points can be set again. */
    EXPECT_EQ(k_gui_curve_set_points(s.ctx(), curve, xs, ys, 3), 1);
}

TEST(AddonsInput, ADragMovesTheColourWheelsMarker) {
    SKIP_WITHOUT_XVFB();
    Screen s(640, 480);
    ASSERT_TRUE(s.ok());
    g_changes.clear();
    const int wheel = k_gui_colorwheel_new(s.ctx(), test_window(s.ctx()), 10, 10, 100, 100, changed, nullptr);
    /* R = 48 around (50, 50): a drag from the centre to 24 pixels right and 12 up. */
    s.drive(drag(s, at(s.ctx(), wheel, 50, 50), at(s.ctx(), wheel, 74, 38)));
    float x = -1, y = -1;
    ASSERT_EQ(k_gui_colorwheel_get(s.ctx(), wheel, &x, &y), 1);
    EXPECT_NEAR(x, 0.5f, 0.03f);
    EXPECT_NEAR(y, 0.25f, 0.03f);
    ASSERT_GE(g_changes.size(), 2u);
    EXPECT_EQ(g_changes.front(), 1);
    EXPECT_EQ(g_changes.back(), 0);
    EXPECT_EQ(k_gui_colorwheel_set(s.ctx(), wheel, 0, 0), 1); /* no drag left on */
}

std::vector<int> g_picked;
bool g_menus_open_at_pick = false;
void picked(K_GUI_POPUP *popup, int id, void *) {
    g_picked.push_back(id);
    g_menus_open_at_pick = k_gui_popup_is_open(popup);
}

TEST(AddonsInput, APopupPickThroughASubmenu) {
    SKIP_WITHOUT_XVFB();
    Screen s(640, 480);
    ASSERT_TRUE(s.ok());
    g_picked.clear();
    K_GUI_POPUP *popup = k_gui_popup_new(s.ctx(), 1, picked, nullptr);
    k_gui_popup_add_item(popup, 0, "first", 1, nullptr);
    const int sub = k_gui_popup_add_submenu(popup, 0, "more", nullptr);
    k_gui_popup_add_item(popup, sub, "near", 10, nullptr);
    k_gui_popup_add_item(popup, sub, "far", 11, nullptr);
    ASSERT_EQ(k_gui_popup_open_at(popup, 300, 100), 0);
    const std::string w = " --sync --window " + s.window() + " ";
    /* Onto "more" (its band is 16 to 32), which opens the submenu at (418, 116); then onto "far". */
    s.drive("mousemove" + w + "320 110 mousemove" + w + "330 124");
    ASSERT_TRUE(k_gui_window_is_open(s.ctx(), k_gui_popup_get_window(popup, sub)));
    s.drive("mousemove" + w + "450 140 click 1");
    EXPECT_EQ(g_picked, std::vector<int>{11});
    EXPECT_FALSE(g_menus_open_at_pick);
    EXPECT_FALSE(k_gui_window_is_open(s.ctx(), k_gui_popup_get_window(popup, sub)));
    k_gui_popup_destroy(&popup);
}

TEST(AddonsInput, TheEyedropperCursorIsMadeAndShown) {
    SKIP_WITHOUT_XVFB();
    Screen s(320, 240);
    ASSERT_TRUE(s.ok());
    for (float scale : {0.25f, 1.0f, 1.5f}) {
        ALLEGRO_MOUSE_CURSOR *cursor = k_gui_eyedropper_cursor(scale);
        ASSERT_NE(cursor, nullptr) << scale;
        EXPECT_TRUE(al_set_mouse_cursor(s.display(), cursor)) << scale;
        al_set_system_mouse_cursor(s.display(), ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT);
        al_destroy_mouse_cursor(cursor);
    }
}

}  // namespace
