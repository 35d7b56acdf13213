/* Tutorial hints: one strip window per step, replaced (not piled up) on every step
   and resize; the same step changes nothing; the Skip button's request reaches the connection
   with the next event; the arrow only at the inventory steps; a hint too long for one line wraps
   and its strip holds it whole. */
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include <string>

#include "font_suite.h"
#include "hud_panel.h"
#include "k_gui.h"
#include "k_gui_ops.h"
#include "k_network.h"
#include "k_test_support.h"
#include "msg_types.h"
#include "profile.h"
#include "sent_messages_util.h"
#include "tutorial_hud.h"

namespace {

class TutorialHudTest : public BuiltinFontSuite {
protected:
    void SetUp() override {
        ASSERT_TRUE(al_init_primitives_addon());
        gui_ = k_gui_new_ctx(font_);
        ASSERT_NE(gui_, nullptr);
        tutorial_hud_init(&hud_, gui_, font_, 1920, 1080);
    }
    void TearDown() override {
        tutorial_hud_hide(&hud_);
        k_gui_destroy_ctx(&gui_);
    }
    int windows() const { return static_cast<int>(gui_->windows->nb_items); }
    std::string label_text() {
        K_GUI_WIDGET *w = k_gui_get_widget(gui_, hud_.label);
        return w ? static_cast<K_GUI_LABEL_DATA *>(w->data)->text : "";
    }
    void click_skip() {
        K_GUI_WIDGET *b = k_gui_get_widget(gui_, hud_.skip_button);
        ASSERT_NE(b, nullptr);
        K_GUI_BUTTON_DATA *d = static_cast<K_GUI_BUTTON_DATA *>(b->data);
        ASSERT_NE(d->on_click, nullptr);
        d->on_click(b->id, d->on_click_data);
    }
    K_GUI_CTX *gui_ = nullptr;
    TutorialHud hud_{};
};

TEST_F(TutorialHudTest, EveryStepAndResizeReplacesTheOneWindow) {
    EXPECT_EQ(hud_.window, -1);
    EXPECT_EQ(windows(), 0);
    const char *starts[] = {"Walk east", "Attack the Practice Dummy", "Open your inventory", "Equip the Training Dagger",
                            "Walk west"};
    for (int step = 1; step <= 5; ++step) {
        tutorial_hud_set_step(&hud_, step);
        EXPECT_EQ(windows(), 1) << step;
        EXPECT_EQ(label_text().rfind(starts[step - 1], 0), 0u) << label_text();
        tutorial_hud_resize(&hud_, 1280, 720);
        EXPECT_EQ(windows(), 1) << step;
    }
    K_GUI_WINDOW *w = k_gui_get_window(gui_, hud_.window);
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->x, (1280 - TUTORIAL_WINDOW_W) / 2.0f);
    EXPECT_FLOAT_EQ(w->y, TUTORIAL_WINDOW_Y);
    EXPECT_FLOAT_EQ(w->w, TUTORIAL_WINDOW_W);
    EXPECT_TRUE(w->flags & K_GUI_WFLAG_NO_TITLEBAR);
    EXPECT_TRUE(w->flags & K_GUI_WFLAG_FIXED);
    EXPECT_TRUE(w->flags & K_GUI_WFLAG_NO_KEY_FOCUS) << "Skip is pressed by a click only";
    /* A hundred more steps leave one window, not a hundred closed ones. */
    for (int i = 0; i < 100; ++i) tutorial_hud_set_step(&hud_, 1 + i % 5);
    EXPECT_EQ(windows(), 1);
}

TEST_F(TutorialHudTest, TheSameStepKeepsItsWindowAndOtherStepsRemoveIt) {
    tutorial_hud_set_step(&hud_, 2);
    const int id = hud_.window;
    tutorial_hud_set_step(&hud_, 2);
    EXPECT_EQ(hud_.window, id);
    for (int step : {0, 6, -1, 99}) {
        tutorial_hud_set_step(&hud_, 2);
        tutorial_hud_set_step(&hud_, step);
        EXPECT_EQ(hud_.window, -1) << step;
        EXPECT_EQ(windows(), 0) << step;
        EXPECT_EQ(hud_.step, step);
    }
    tutorial_hud_set_step(&hud_, 3);
    tutorial_hud_hide(&hud_);
    EXPECT_EQ(windows(), 0);
}

TEST_F(TutorialHudTest, SkipGoesOutWithTheNextEventButAResize) {
    NETWORK *conn = netw_new(static_cast<size_t>(-1), static_cast<size_t>(-1));
    ASSERT_NE(conn, nullptr);
    tutorial_hud_set_step(&hud_, 1);
    ALLEGRO_EVENT ev{};
    ev.type = ALLEGRO_EVENT_KEY_DOWN;
    EXPECT_EQ(tutorial_hud_process_event(&hud_, &ev, conn), 0); /* nothing asked yet */
    click_skip();
    EXPECT_EQ(hud_.skip_requested, 1);
    ALLEGRO_EVENT resize{};
    resize.type = ALLEGRO_EVENT_DISPLAY_RESIZE;
    EXPECT_EQ(tutorial_hud_process_event(&hud_, &resize, conn), 0);
    EXPECT_TRUE(take_sent(conn).empty());
    ktest::LogCapture log(LOG_INFO);
    EXPECT_EQ(tutorial_hud_process_event(&hud_, &ev, conn), 1);
    EXPECT_EQ(hud_.skip_requested, 0);
    const std::vector<SentMessage> sent = take_sent(conn);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_GE(sent[0].ints.size(), 1u);
    EXPECT_EQ(sent[0].ints[0], MSG_TUTORIAL_SKIP);
    EXPECT_TRUE(log.contains("tutorial: Skip clicked"));
    /* Without a connection the click is still taken, and nothing is built. */
    click_skip();
    EXPECT_EQ(tutorial_hud_process_event(&hud_, &ev, nullptr), 1);
    EXPECT_EQ(hud_.skip_requested, 0);
    netw_free_record(&conn);
}

TEST_F(TutorialHudTest, TheArrowIsDrawnAtTheInventoryStepsOnly) {
    ALLEGRO_BITMAP *target = al_create_bitmap(1920, 1080);
    ASSERT_NE(target, nullptr);
    al_set_target_bitmap(target);
    for (int step = 0; step <= 6; ++step) {
        tutorial_hud_set_step(&hud_, step);
        const int32_t before = g_draw_calls;
        tutorial_hud_draw_pointer(&hud_);
        EXPECT_EQ(g_draw_calls - before, (step == 3 || step == 4) ? 2 : 0) << step;
    }
    al_set_target_bitmap(nullptr);
    al_destroy_bitmap(target);
}

/* The strip's place: centred, or where the display is narrow further left, clear of the player
   frame's column (the wheel and the status column under it); the arrow under its middle. */
TEST_F(TutorialHudTest, TheStripStandsClearOfThePlayerFramesColumnAndTheArrowUnderIt) {
    struct Size {
        int w;
        float x;
    };
    for (const Size c : {Size{1920, 580}, Size{1280, 260}, Size{1024, 40}}) {
        tutorial_hud_resize(&hud_, c.w, 600);
        tutorial_hud_set_step(&hud_, 3);
        const K_GUI_WINDOW *w = k_gui_get_window(gui_, hud_.window);
        ASSERT_NE(w, nullptr);
        EXPECT_FLOAT_EQ(w->x, c.x) << c.w;
        EXPECT_FLOAT_EQ(w->y, TUTORIAL_WINDOW_Y) << c.w;
        EXPECT_LE(c.x + TUTORIAL_WINDOW_W + TUTORIAL_COLUMN_GAP, hud_panel_top_row(c.w).player_x) << c.w;
    }
    const K_GUI_WINDOW *w = k_gui_get_window(gui_, hud_.window);
    ALLEGRO_BITMAP *picture = al_create_bitmap(1024, 600);
    ASSERT_NE(picture, nullptr);
    al_set_target_bitmap(picture);
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    tutorial_hud_draw_pointer(&hud_);
    int top = -1, bottom = -1;
    const int cx = static_cast<int>(w->x + w->w / 2);
    for (int y = 0; y < 600; ++y)
        if (al_get_pixel(picture, cx, y).a > 0) bottom = y, top = top < 0 ? y : top;
    al_set_target_bitmap(nullptr);
    al_destroy_bitmap(picture);
    EXPECT_GE(top, static_cast<int>(w->y + w->h)) << "the arrow under the strip's middle, not the display's";
    EXPECT_LE(bottom, w->y + w->h + hud_.reach_below) << "within the reach the HUD panels keep clear of";
    tutorial_hud_set_step(&hud_, 2);
    EXPECT_FLOAT_EQ(hud_.reach_below, 0) << "no arrow, no reach";
}

/* The package's font at the client's default size is wider than the built-in one: the longer
   hints run past the label's line. They wrap, the strip grows to hold them, the short ones keep the
   one-line strip, and the arrow stays under the strip it points from. */
TEST_F(TutorialHudTest, AHintTooLongForOneLineWrapsAndTheStripHoldsIt) {
    ASSERT_TRUE(al_init_ttf_addon());
    const std::string face = std::string(KESTOVA_PACKAGE_DIR) + "/assets/fonts/DejaVuSansCondensed.ttf";
    ALLEGRO_FONT *ui = al_load_ttf_font(face.c_str(), 18, 0);
    ASSERT_NE(ui, nullptr) << face;
    K_GUI_CTX *ctx = k_gui_new_ctx(ui);
    ASSERT_NE(ctx, nullptr);
    TutorialHud hud{};
    tutorial_hud_init(&hud, ctx, ui, 1920, 1080);
    float tallest = 0;
    for (int step = 1; step <= 5; ++step) {
        tutorial_hud_set_step(&hud, step);
        K_GUI_WINDOW *w = k_gui_get_window(ctx, hud.window);
        K_GUI_WIDGET *label = k_gui_get_widget(ctx, hud.label);
        ASSERT_TRUE(w && label) << step;
        float need_w = 0, need_h = 0;
        EXPECT_TRUE(k_gui_label_fits(ctx, hud.label, &need_w, &need_h)) << step << ": " << need_w << " by " << need_h;
        EXPECT_LE(label->y + label->h, w->h - 10) << step;
        EXPECT_FLOAT_EQ(w->h, hud.window_h) << step;
        if (step == 3) {
            EXPECT_FLOAT_EQ(w->h, TUTORIAL_WINDOW_H) << "a short hint keeps the one-line strip";
        }
        tallest = std::max(tallest, w->h);
    }
    EXPECT_GT(tallest, TUTORIAL_WINDOW_H) << "no hint ran past one line: the fixture no longer shows the fault";

    /* Step 4's hint is one of the long ones: the arrow's first pixel lies below its strip. */
    tutorial_hud_set_step(&hud, 4);
    ALLEGRO_BITMAP *target = al_create_bitmap(1920, 400);
    ASSERT_NE(target, nullptr);
    al_set_target_bitmap(target);
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    tutorial_hud_draw_pointer(&hud);
    int top = -1;
    for (int y = 0; y < 400 && top < 0; ++y)
        if (al_get_pixel(target, 1920 / 2, y).a > 0) top = y;
    al_set_target_bitmap(nullptr);
    al_destroy_bitmap(target);
    EXPECT_GE(top, TUTORIAL_WINDOW_Y + static_cast<int>(hud.window_h)) << "strip " << hud.window_h;
    tutorial_hud_hide(&hud);
    k_gui_destroy_ctx(&ctx);
    al_destroy_font(ui);
}

}  // namespace
