/* The steps of the rebuilding windows on a toolkit context without a display: a window removed
   with its id cleared, and twice without harm; a scrollbar followed only when it moved; a button
   drawn pressed; the line height with and without a font. */
#include <gtest/gtest.h>

#include "k_gui.h"
#include "k_gui_values.h"
#include "progress_test_util.h"
#include "window_build.h"
#include "window_test_util.h"

namespace {

using WindowBuild = progresstest::GuiSuite;

TEST_F(WindowBuild, RemovesOnceAndClearsTheId) {
    const int before = wintest::window_count(gui_);
    int id = k_gui_add_window(gui_, "W", 10, 10, 200, 100);
    ASSERT_GE(id, 0);
    EXPECT_EQ(wintest::window_count(gui_), before + 1);
    window_build_remove(gui_, &id);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(wintest::window_count(gui_), before);
    window_build_remove(gui_, &id); /* nothing left to remove */
    window_build_remove(nullptr, &id);
    window_build_remove(gui_, nullptr);
    EXPECT_EQ(wintest::window_count(gui_), before);
}

TEST_F(WindowBuild, FollowsAScrollbarOnlyWhenItMoved) {
    const int w = k_gui_add_window(gui_, "W", 10, 10, 200, 200);
    const int bar = k_gui_add_scrollbar(gui_, w, 180, 0, 16, 180, 1, 0, 20, 5, nullptr, nullptr);
    ASSERT_GE(bar, 0);
    int scroll = 0;
    EXPECT_EQ(window_build_follow_scroll(gui_, bar, &scroll), 0);
    k_gui_scrollbar_set_position(gui_, bar, 7);
    EXPECT_EQ(window_build_follow_scroll(gui_, bar, &scroll), 1);
    EXPECT_EQ(scroll, 7);
    EXPECT_EQ(window_build_follow_scroll(gui_, bar, &scroll), 0) << "read once";
    k_gui_scrollbar_set_position(gui_, bar, 99);
    EXPECT_EQ(window_build_follow_scroll(gui_, bar, &scroll), 1);
    EXPECT_EQ(scroll, 15) << "the toolkit holds it at total - view";
    EXPECT_EQ(window_build_follow_scroll(gui_, -1, &scroll), 0);
    EXPECT_EQ(window_build_follow_scroll(nullptr, bar, &scroll), 0);
    EXPECT_EQ(window_build_follow_scroll(gui_, bar, nullptr), 0);
    EXPECT_EQ(scroll, 15);
}

TEST_F(WindowBuild, PressesAButtonAndCountsLines) {
    const int w = k_gui_add_window(gui_, "W", 10, 10, 200, 100);
    const int b = window_build_button(gui_, w, "Row", 0, 0, 100, 20, 0, nullptr, nullptr, "A tip");
    ASSERT_GE(b, 0);
    EXPECT_EQ(k_gui_get_widget(gui_, b)->state & K_GUI_STATE_FOCUSED, 0);
    window_build_press(gui_, b);
    EXPECT_NE(k_gui_get_widget(gui_, b)->state & K_GUI_STATE_FOCUSED, 0);
    window_build_press(gui_, 9999); /* unknown: ignored */
    EXPECT_EQ(window_build_line_height(nullptr), WINDOW_BUILD_DEFAULT_LINE_H);
    EXPECT_EQ(window_build_line_height(font_), al_get_font_line_height(font_));
}

}  // namespace
