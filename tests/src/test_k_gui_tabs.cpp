/* The tab panel: one pressed tab and one open page, the callback only after a click, the limit of
   16 tabs, re-placed buttons, and no call into the freed record after the destroy. Synthesised
   pointer events on a fake display; runs without a real one. */
#include <gtest/gtest.h>

#include <vector>

#include "k_gui_ops.h"
#include "k_gui_tabs.h"
#include "k_gui_test_util.h"

namespace {

// Works a tab panel the way a program and a user would: by its own calls and by clicks sent to its
// buttons. Panel holds the context, one window and the tab panel, and its callback notes the tab
// it was given together with the selection at that moment. The tests compare this list and the
// pressed state of the buttons after each step.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment);

using kgui_test::Ctx;

struct Panel {
    // The context comes first since the window and the panel are made in it; the destructor body
    // releases the panel while the context still exists.
    Ctx ctx;
    int win;
    K_GUI_TAB_PANEL *panel;
    std::vector<std::pair<int, int>> calls; /* (tab, selected at the call) */
    Panel() : win(k_gui_add_window(ctx, "tabs", 0, 0, 400, 300)) {
        kgui_test::use_fake_display(ctx);
        // The panel keeps this object's address for its callback, so a Panel must stay where it
        // was built.
        panel = k_gui_tab_create(ctx, win, 10, 5, 60, 20, on_select, this);
    }
    // One test has destroyed the panel already, so this call also has to cope with a pointer that
    // is NULL.
    ~Panel() { k_gui_tab_destroy(&panel); }
    static void on_select(int tab, void *self) {
        auto *p = static_cast<Panel *>(self);
        // Asks for the selection during the call, which shows whether the panel had switched
        // before it called back.
        p->calls.emplace_back(tab, k_gui_tab_get_selected(p->panel));
    }
    std::vector<int> pressed() const {
        std::vector<int> out;
        for (int i = 0; i < panel->count; i++) out.push_back(k_gui_button_is_toggled(ctx, panel->tab_buttons[i]));
        return out;
    }
};

TEST(TabPanel, FirstTabIsSelected_SelectPressesOneButtonAndOpensOnePage) {
    Panel p;
    // Without tabs there is no selection, which is reported as -1; the first tab added then
    // becomes selected by itself.
    EXPECT_EQ(k_gui_tab_get_selected(p.panel), -1);
    int pages[3];
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(k_gui_tab_add(p.panel, ("t" + std::to_string(i)).c_str()), i);
        pages[i] = k_gui_add_window(p.ctx, ("page" + std::to_string(i)).c_str(), 0, 40, 100, 100);
        k_gui_tab_set_page(p.panel, i, pages[i]);
    }
    EXPECT_EQ(k_gui_tab_get_selected(p.panel), 0);
    EXPECT_EQ(p.pressed(), (std::vector<int>{1, 0, 0}));
    k_gui_tab_select(p.panel, 2);
    EXPECT_EQ(p.pressed(), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(k_gui_window_is_open(p.ctx, pages[0]), 0);
    EXPECT_EQ(k_gui_window_is_open(p.ctx, pages[1]), 0);
    EXPECT_EQ(k_gui_window_is_open(p.ctx, pages[2]), 1);
    EXPECT_TRUE(p.calls.empty()) << "no callback from the program's own select";
    // With three tabs 3 is the first index past the end. Such an index must leave the selection
    // and the buttons alone.
    for (int bad : {3, -1}) {
        k_gui_tab_select(p.panel, bad);
        EXPECT_EQ(k_gui_tab_get_selected(p.panel), 2);
        EXPECT_EQ(p.pressed(), (std::vector<int>{0, 0, 1}));
    }
}

TEST(TabPanel, ClickSelectsThenCallsBack) {
    Panel p;
    for (const char *l : {"a", "b", "c"}) k_gui_tab_add(p.panel, l);
    ASSERT_TRUE(kgui_test::click_widget(p.ctx, p.panel->tab_buttons[1]));
    // The pair (1, 1) says that tab 1 was reported and was the selected one by then.
    EXPECT_EQ(p.calls, (std::vector<std::pair<int, int>>{{1, 1}}));
    EXPECT_EQ(p.pressed(), (std::vector<int>{0, 1, 0}));
    ASSERT_TRUE(kgui_test::click_widget(p.ctx, p.panel->tab_buttons[1]));
    EXPECT_EQ(p.pressed(), (std::vector<int>{0, 1, 0})) << "a second click keeps it pressed";
}

TEST(TabPanel, SeventeenthTabIsRefused) {
    Panel p;
    for (int i = 0; i < K_GUI_TAB_MAX; i++) ASSERT_EQ(k_gui_tab_add(p.panel, "t"), i);
    EXPECT_EQ(k_gui_tab_add(p.panel, "t"), -1);
    EXPECT_EQ(k_gui_tab_add(nullptr, "t"), -1);
    EXPECT_EQ(k_gui_tab_get_selected(nullptr), -1);
}

TEST(TabPanel, GeometryRePlacesTheButtons) {
    Panel p;
    for (const char *l : {"a", "b"}) k_gui_tab_add(p.panel, l);
    EXPECT_EQ(k_gui_get_widget(p.ctx, p.panel->tab_buttons[1])->x, 70);
    k_gui_tab_set_geometry(p.panel, 100, 50, 80, 0);
    const K_GUI_WIDGET *b = k_gui_get_widget(p.ctx, p.panel->tab_buttons[1]);
    // 100 + 1 * 80: a button's place is the panel's x plus its index times the tab width.
    EXPECT_EQ(b->x, 180);
    EXPECT_EQ(b->y, 50);
    EXPECT_EQ(b->w, 80);
    EXPECT_EQ(b->h, 20) << "a height of 0 keeps the old one";
    // The position relative to the 400 px window is renewed too, or a later layout from it would
    // use the old place.
    EXPECT_FLOAT_EQ(b->norm_x, 180.0f / 400);
}

TEST(TabPanel, ClickAfterDestroyCallsNothing) {
    Panel p;
    for (const char *l : {"a", "b"}) k_gui_tab_add(p.panel, l);
    // The ids are copied out because the record that holds them is gone after the destroy.
    const std::vector<int> buttons(p.panel->tab_buttons, p.panel->tab_buttons + 2);
    k_gui_tab_destroy(&p.panel);
    EXPECT_EQ(p.panel, nullptr);
    for (int id : buttons) ASSERT_TRUE(kgui_test::click_widget(p.ctx, id)) << "the buttons stay";
    EXPECT_TRUE(p.calls.empty());
}

}  // namespace
