/* Windows on displays smaller than the one they are laid out for, without a display: a window
   lower than the display is left as it was made; one taller is cut to the display and its content
   scrolls, so that the wheel brings its lowest button into view and a click there answers; the
   window takes its size back when the display grows; a window rebuilt under its title keeps its
   scroll; an autofit dialog is held at its cut; and the lowest buttons are logged once per change.
   The built-in font (8 pixels a character, line height 8). */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "font_suite.h"
#include "k_gui.h"
#include "k_gui_canvas.h"
#include "k_gui_events.h"
#include "k_gui_ops.h"
#include "k_log.h"
#include "k_test_support.h"
#include "window_fit.h"

namespace {

int count_lines(const ktest::LogCapture &log, const std::string &needle) {
    int n = 0;
    for (const std::string &line : log.lines()) n += line.find(needle) != std::string::npos;
    return n;
}

/* The character window's size at the default font size (820 by 640 times 22 / 18). */
constexpr float kBagW = 1002, kBagH = 782;

class WindowFit : public BuiltinFontSuite {
protected:
    void SetUp() override {
        gui_ = k_gui_new_ctx(font_);
        ASSERT_NE(gui_, nullptr);
        display(1920, 1080);
    }
    void TearDown() override { k_gui_destroy_ctx(&gui_); }

    void display(float w, float h) {
        k_gui_set_display_size(gui_, w, h);
        window_fit_all(&fit_, gui_);
    }
    /* A window as the character window is made: centred on the display, its Drop button in the
       lowest row of its content. */
    int bag(float display_w = 1920, float display_h = 1080) {
        const int id = k_gui_add_window(gui_, "Character & Inventory", (display_w - kBagW) / 2, (display_h - kBagH) / 2,
                                        kBagW, kBagH);
        k_gui_add_label(gui_, id, "Level 1", 12, 8, 300, 22, K_GUI_ALIGN_CENTER);
        drop_ = k_gui_add_button(gui_, id, "Drop", 388, kBagH - 28 - 60, 60, 32, K_GUI_SHAPE_SQUARE, on_click, this);
        return id;
    }
    static void on_click(int, void *user) { ++static_cast<WindowFit *>(user)->clicks_; }
    int send(ALLEGRO_EVENT_TYPE type, float x, float y, int dz = 0) {
        ALLEGRO_EVENT e{};
        e.type = type;
        e.mouse.x = static_cast<int>(x);
        e.mouse.y = static_cast<int>(y);
        e.mouse.dz = dz;
        e.mouse.button = type == ALLEGRO_EVENT_MOUSE_AXES ? 0u : 1u;
        const int taken = k_gui_process_event(gui_, &e);
        window_fit_all(&fit_, gui_);
        return taken;
    }
    bool on_screen(int widget, float *cx, float *cy) {
        float x, y, w, h;
        if (!k_gui_widget_screen_rect(gui_, widget, &x, &y, &w, &h)) return false;
        *cx = x + w / 2, *cy = y + h / 2;
        return x >= 0 && y >= 0 && x + w <= gui_->display_w && y + h <= gui_->display_h;
    }
    /* Wheel steps over the window's middle until the button shows whole, as a player scrolls. */
    bool scroll_to(int window, int widget) {
        const K_GUI_WINDOW *w = k_gui_get_window(gui_, window);
        for (int step = 0; step < 100; ++step) {
            float x, y, bw, bh;
            if (k_gui_widget_screen_rect(gui_, widget, &x, &y, &bw, &bh) && y >= w->y + w->titlebar_h &&
                y + bh <= w->y + w->h)
                return true;
            send(ALLEGRO_EVENT_MOUSE_AXES, w->x + w->w / 2, w->y + w->h / 2, -1);
        }
        return false;
    }

    K_GUI_CTX *gui_ = nullptr;
    WindowFitState fit_{};
    int drop_ = -1, clicks_ = 0;
};

TEST_F(WindowFit, AWindowLowerThanTheDisplayIsLeftAsItWasMade) {
    const int id = bag();
    const K_GUI_WINDOW before = *k_gui_get_window(gui_, id);
    window_fit_all(&fit_, gui_);
    const K_GUI_WINDOW *w = k_gui_get_window(gui_, id);
    EXPECT_EQ(w->x, before.x);
    EXPECT_EQ(w->y, before.y);
    EXPECT_EQ(w->w, kBagW);
    EXPECT_EQ(w->h, kBagH);
    EXPECT_EQ(w->flags, before.flags);
    EXPECT_EQ(window_fit_find(&fit_, id), nullptr);
    /* Content lower than the window's own bottom is the window's business while it fits. */
    const int tall = k_gui_add_window(gui_, "Notes", 10, 10, 200, 100);
    k_gui_add_button(gui_, tall, "Far", 0, 300, 50, 20, K_GUI_SHAPE_SQUARE, nullptr, nullptr);
    window_fit_all(&fit_, gui_);
    EXPECT_EQ(k_gui_get_window(gui_, tall)->flags & K_GUI_WFLAG_SCROLLABLE, 0);
}

TEST_F(WindowFit, ATallWindowIsCutToTheDisplayAndItsLowestButtonScrollsIntoViewAndAnswers) {
    for (const float h : {720.0f, 600.0f}) {
        SCOPED_TRACE(h);
        display(h == 720 ? 1280 : 1024, h);
        const int id = bag(gui_->display_w, h);
        window_fit_all(&fit_, gui_);
        const K_GUI_WINDOW *w = k_gui_get_window(gui_, id);
        EXPECT_EQ(w->h, h);
        EXPECT_EQ(w->y, 0);
        EXPECT_GE(w->x, 0);
        EXPECT_LE(w->x + w->w, gui_->display_w);
        EXPECT_TRUE(w->flags & K_GUI_WFLAG_SCROLLABLE);
        EXPECT_TRUE(w->flags & K_GUI_WFLAG_NO_HSCROLL);
        float cx, cy;
        EXPECT_FALSE(on_screen(drop_, &cx, &cy) && cy < w->y + w->h) << "below the cut at first";
        ASSERT_TRUE(scroll_to(id, drop_));
        ASSERT_TRUE(on_screen(drop_, &cx, &cy));
        const int clicks = clicks_;
        send(ALLEGRO_EVENT_MOUSE_AXES, cx, cy);
        send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, cx, cy);
        send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, cx, cy);
        EXPECT_EQ(clicks_, clicks + 1) << "the button answers where it is drawn";
        k_gui_remove_window(gui_, id);
        window_fit_all(&fit_, gui_);
        EXPECT_EQ(fit_.count, 0) << "a window gone without a successor leaves nothing behind";
    }
}

TEST_F(WindowFit, AWindowTakesItsSizeBackWhenTheDisplayGrows) {
    const int id = bag();
    display(1024, 600);
    K_GUI_WINDOW *w = k_gui_get_window(gui_, id);
    ASSERT_EQ(w->h, 600);
    ASSERT_TRUE(scroll_to(id, drop_));
    EXPECT_GT(w->scroll_y, 0);
    display(1920, 1080);
    EXPECT_EQ(w->w, kBagW);
    EXPECT_EQ(w->h, kBagH);
    EXPECT_EQ(w->flags & (K_GUI_WFLAG_SCROLLABLE | K_GUI_WFLAG_NO_HSCROLL), 0);
    EXPECT_EQ(w->scroll_y, 0);
    EXPECT_EQ(window_fit_find(&fit_, id), nullptr);
    /* A window scrollable of its own keeps its flag when it is cut and made whole again. */
    const int help = k_gui_add_window(gui_, "Help", 0, 0, 640, 560);
    k_gui_window_set_flags(gui_, help, K_GUI_WFLAG_SCROLLABLE | K_GUI_WFLAG_RESIZABLE);
    k_gui_add_button(gui_, help, "Guide", 542, 900, 90, 22, K_GUI_SHAPE_SQUARE, nullptr, nullptr);
    display(1024, 500);
    EXPECT_EQ(k_gui_get_window(gui_, help)->h, 500);
    display(1920, 1080);
    EXPECT_EQ(k_gui_get_window(gui_, help)->h, 560);
    EXPECT_EQ(k_gui_window_get_flags(gui_, help), K_GUI_WFLAG_SCROLLABLE | K_GUI_WFLAG_RESIZABLE);
}

/* Character at the right of a 1920 by 1080 display, and a smaller window low on it: a 1024 by 600
   display pushes both (and cuts Character); at 1280 by 720 and again at 1920 by 1080 each is fitted
   from its own place, not from where the smaller display pushed it. */
TEST_F(WindowFit, WindowsComeBackToTheirOwnPlacesWhenTheDisplayGrowsAgain) {
    const int bag_id = bag();
    K_GUI_WINDOW *b = k_gui_get_window(gui_, bag_id);
    b->x = 900, b->y = 200;
    const int stats = k_gui_add_window(gui_, "Stat Distribution", 1500, 600, 300, 400);
    window_fit_all(&fit_, gui_);
    struct Step {
        float w, h;
        float bag_x, bag_y, bag_h, stats_x, stats_y;
    };
    const Step steps[] = {
        {1024, 600, 1024 - kBagW, 0, 600, 1024 - 300, 600 - 400},
        {1280, 720, 1280 - kBagW, 0, 720, 1280 - 300, 720 - 400},
        {1920, 1080, 900, 200, kBagH, 1500, 600},
        {1024, 600, 1024 - kBagW, 0, 600, 1024 - 300, 600 - 400},
        {1920, 1080, 900, 200, kBagH, 1500, 600},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(std::to_string(static_cast<int>(s.w)) + "x" + std::to_string(static_cast<int>(s.h)));
        display(s.w, s.h);
        b = k_gui_get_window(gui_, bag_id);
        const K_GUI_WINDOW *st = k_gui_get_window(gui_, stats);
        EXPECT_EQ(b->x, s.bag_x);
        EXPECT_EQ(b->y, s.bag_y);
        EXPECT_EQ(b->h, s.bag_h);
        EXPECT_EQ(st->x, s.stats_x);
        EXPECT_EQ(st->y, s.stats_y);
    }
    EXPECT_EQ(fit_.count, 0) << "whole and in their own places: nothing kept";
}

/* What the player (or the window's owner) does with a pushed window is the window's own place. */
TEST_F(WindowFit, APlaceChosenOnTheSmallDisplayIsKeptWhenItGrows) {
    const int dragged = k_gui_add_window(gui_, "Spellbook", 1500, 100, 300, 200);
    const int placed = k_gui_add_window(gui_, "Skillbook", 1500, 500, 300, 200);
    display(1024, 600);
    K_GUI_WINDOW *d = k_gui_get_window(gui_, dragged);
    ASSERT_EQ(d->x, 1024 - 300);
    /* The player drags it by its title bar, 300 to the left and 50 down. */
    const float gx = d->x + 100, gy = d->y + 10;
    send(ALLEGRO_EVENT_MOUSE_AXES, gx, gy);
    send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, gx, gy);
    for (int i = 1; i <= 4; ++i) send(ALLEGRO_EVENT_MOUSE_AXES, gx - 75 * i, gy + 12.5f * i);
    send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, gx - 300, gy + 50);
    d = k_gui_get_window(gui_, dragged);
    ASSERT_EQ(d->x, 1024 - 600) << "dragged";
    ASSERT_EQ(d->y, 150);
    /* Its owner puts the other one somewhere of its own choosing. */
    k_gui_get_window(gui_, placed)->x = 40;
    window_fit_all(&fit_, gui_);
    display(1920, 1080);
    d = k_gui_get_window(gui_, dragged);
    EXPECT_EQ(d->x, 1024 - 600);
    EXPECT_EQ(d->y, 150);
    EXPECT_EQ(k_gui_get_window(gui_, placed)->x, 40);
    EXPECT_EQ(k_gui_get_window(gui_, placed)->y, 400) << "its y as the small display left it, which the owner kept";
}

/* A window that rebuilds itself where the old one stood (the pushed place) keeps the old one's own
   place; one rebuilt at a place of its own has that place. */
TEST_F(WindowFit, AWindowRebuiltWhereThePushedOneStoodKeepsItsOwnPlace) {
    int id = k_gui_add_window(gui_, "Quest Log", 1500, 300, 320, 400);
    display(1024, 600);
    const auto rebuild = [this, &id](float x, float y) {
        k_gui_remove_window(gui_, id);
        id = k_gui_add_window(gui_, "Quest Log", x, y, 320, 400);
        window_fit_all(&fit_, gui_);
    };
    const K_GUI_WINDOW *w = k_gui_get_window(gui_, id);
    rebuild(w->x, w->y);
    display(1920, 1080);
    w = k_gui_get_window(gui_, id);
    EXPECT_EQ(w->x, 1500);
    EXPECT_EQ(w->y, 300);
    display(1024, 600);
    rebuild(10, 20);
    display(1920, 1080);
    w = k_gui_get_window(gui_, id);
    EXPECT_EQ(w->x, 10);
    EXPECT_EQ(w->y, 20);
}

/* A HUD panel the band (the hint strip) would cover stands just below it, and goes back to its
   own place once the band is gone; rebuilt under its title where it was pushed it keeps that own
   place; a place the player drags it to while pushed is its own; a window of the normal layer and
   a panel clear of the band stay where they are. */
TEST_F(WindowFit, AHudPanelUnderTheBandStandsBelowItUntilTheBandIsGone) {
    const auto panel = [this](const char *title, float x, float y, float w, float h) {
        const int id = k_gui_add_window(gui_, title, x, y, w, h);
        k_gui_window_set_flags(gui_, id, K_GUI_WFLAG_NO_TITLEBAR);
        k_gui_window_set_zorder(gui_, id, K_GUI_ZORDER_FIXED, 0);
        return id;
    };
    int target = panel("HUD Target", 870, 132, 180, 58);
    const int hotbar = panel("Hotbar", 560, 4, 800, 124);
    const int beside = panel("Day Night Wheel", 1759, 125, 70, 90);
    const int dialog = k_gui_add_window(gui_, "Elder Marn", 800, 150, 300, 200);
    int band = k_gui_add_window(gui_, "Tutorial", 580, 134, 760, 70);
    window_fit_set_band(&fit_, &band, nullptr);
    window_fit_all(&fit_, gui_);
    const auto at = [this](int id) {
        const K_GUI_WINDOW *w = k_gui_get_window(gui_, id);
        return std::to_string(static_cast<int>(w->x)) + "," + std::to_string(static_cast<int>(w->y));
    };
    EXPECT_EQ(at(target), "870," + std::to_string(134 + 70 + WINDOW_FIT_BAND_GAP)) << "below the band";
    EXPECT_EQ(at(hotbar), "560,4") << "above it, clear by the gap";
    EXPECT_EQ(at(beside), "1759,125");
    EXPECT_EQ(at(dialog), "800,150") << "a window of the normal layer is the player's to place";

    /* The band rebuilt under a new id (a new hint) is still the band; the frame rebuilt where it
       was pushed (a new target) keeps its own place, which it takes back once the band is gone. */
    k_gui_remove_window(gui_, band);
    band = k_gui_add_window(gui_, "Tutorial", 580, 134, 760, 46);
    const K_GUI_WINDOW *t = k_gui_get_window(gui_, target);
    const float px = t->x, py = t->y;
    k_gui_remove_window(gui_, target);
    target = panel("HUD Target", px, py, 180, 40);
    window_fit_all(&fit_, gui_);
    EXPECT_EQ(at(target), "870," + std::to_string(134 + 46 + WINDOW_FIT_BAND_GAP));
    k_gui_close_window(gui_, band);
    window_fit_all(&fit_, gui_);
    EXPECT_EQ(at(target), "870,132") << "back at its own place";

    /* Pushed again, then dragged by the player: where it is left is its own. */
    k_gui_open_window(gui_, band);
    window_fit_all(&fit_, gui_);
    k_gui_get_window(gui_, target)->x = 300;
    window_fit_all(&fit_, gui_);
    k_gui_close_window(gui_, band);
    window_fit_all(&fit_, gui_);
    EXPECT_EQ(at(target), "300," + std::to_string(134 + 46 + WINDOW_FIT_BAND_GAP));

    /* A resize lays the windows out from their own places: the pushed frame goes back there (and
       a window its owner moved since stays where it was put); the next pass pushes it again. */
    k_gui_get_window(gui_, target)->x = 870;
    window_fit_all(&fit_, gui_);
    k_gui_get_window(gui_, target)->y = 132;
    k_gui_open_window(gui_, band);
    window_fit_all(&fit_, gui_);
    const int moved = k_gui_add_window(gui_, "Spellbook", 1800, 100, 300, 200);
    window_fit_all(&fit_, gui_);
    k_gui_get_window(gui_, moved)->x = 50; /* its owner's */
    window_fit_unplace(&fit_, gui_);
    EXPECT_EQ(at(target), "870,132");
    EXPECT_EQ(at(moved), "50,100");
    window_fit_all(&fit_, gui_);
    EXPECT_EQ(at(target), "870," + std::to_string(134 + 46 + WINDOW_FIT_BAND_GAP));
    window_fit_set_band(&fit_, nullptr, nullptr);
}

/* The band makes way for what the player's windows show under its own place: it goes down just
   past it, to the first place that hides nothing (of those windows and of the HUD panels), and
   where every place hides something, to the one that hides the fewest controls (the character
   window cut to a 1280 by 720 display); it keeps its own place where none hides less, and takes
   it back once the window is closed. Meanwhile the HUD panels keep their own places. A window
   whose frame alone lies under the band moves nothing. */
TEST_F(WindowFit, TheBandMakesWayForWhatTheWindowsShowUnderIt) {
    display(1280, 720);
    const auto panel = [this](const char *title, float x, float y, float w, float h) {
        const int id = k_gui_add_window(gui_, title, x, y, w, h);
        k_gui_window_set_flags(gui_, id, K_GUI_WFLAG_NO_TITLEBAR);
        k_gui_window_set_zorder(gui_, id, K_GUI_ZORDER_FIXED, 0);
        return id;
    };
    const int target = panel("HUD Target", 550, 132, 180, 58);
    k_gui_add_label(gui_, target, "Practice Dummy", 0, 0, 180, 22, K_GUI_ALIGN_CENTER);
    const float arrow = 22;
    const int band = k_gui_add_window(gui_, "Tutorial", 260, 134, 760, 46);
    k_gui_window_set_flags(gui_, band, K_GUI_WFLAG_NO_TITLEBAR | K_GUI_WFLAG_FIXED);
    k_gui_add_button(gui_, band, "Skip", 660, 8, 90, 30, K_GUI_SHAPE_SQUARE, nullptr, nullptr);
    window_fit_set_band(&fit_, &band, &arrow);
    const auto y_of = [this](int id) { return k_gui_get_window(gui_, id)->y; };
    /* The rows of the band (its arrow included) over a widget, where its window shows it. */
    const auto rows_over = [&](int widget) {
        float x, y, w, h;
        k_gui_widget_screen_rect(gui_, widget, &x, &y, &w, &h);
        const K_GUI_WINDOW *b = k_gui_get_window(gui_, band);
        if (x >= b->x + b->w || x + w <= b->x) return 0.0f;
        return std::max(0.0f, std::min(b->y + b->h + arrow, y + h) - std::max(b->y, y));
    };
    const float pushed = 134 + 46 + 22 + WINDOW_FIT_BAND_GAP;
    window_fit_all(&fit_, gui_);
    ASSERT_EQ(y_of(band), 134);
    ASSERT_EQ(y_of(target), pushed) << "below the band and its arrow";
    const int moved_in = k_gui_add_window(gui_, "Crafting", 1200, 300, 300, 200); /* moved inside the display */
    window_fit_all(&fit_, gui_);
    window_fit_unplace_band(&fit_, gui_);
    EXPECT_EQ(y_of(target), 132) << "a save of the layout finds the panel at its own place";
    EXPECT_EQ(k_gui_get_window(gui_, moved_in)->x, 1280 - 300) << "a window the display moved stays inside";
    k_gui_remove_window(gui_, moved_in);
    window_fit_all(&fit_, gui_);

    /* Only its title bar under the band: nothing it shows is hidden. */
    const int low = k_gui_add_window(gui_, "Spellbook", 100, 160, 300, 200);
    k_gui_add_label(gui_, low, "Fireball", 10, 40, 200, 22, K_GUI_ALIGN_LEFT);
    window_fit_all(&fit_, gui_);
    EXPECT_EQ(y_of(band), 134);
    k_gui_close_window(gui_, low);

    /* A dialog whose button the band would hide: the band stands just past the button. */
    const int dialog = k_gui_add_window(gui_, "Elder Marn", 400, 100, 300, 200);
    const int accept = k_gui_add_button(gui_, dialog, "Accept", 10, 40, 120, 30, K_GUI_SHAPE_SQUARE, nullptr, nullptr);
    window_fit_all(&fit_, gui_);
    EXPECT_EQ(y_of(band), 100 + k_gui_get_window(gui_, dialog)->titlebar_h + 70 + WINDOW_FIT_BAND_GAP);
    EXPECT_EQ(rows_over(accept), 0);
    EXPECT_EQ(y_of(target), 132) << "the panel at its own place while the band is away, above it";
    EXPECT_EQ(y_of(dialog), 100) << "the player's window stays where it is";
    /* A save of the layout finds the band at its own place. */
    window_fit_unplace_band(&fit_, gui_);
    EXPECT_EQ(y_of(band), 134);
    window_fit_all(&fit_, gui_);
    k_gui_close_window(gui_, dialog);

    /* The character window, cut to the display: its equipment rows above, its stats below; no
       place hides nothing, and the band takes one that hides no row the player uses. */
    const int bag = k_gui_add_window(gui_, "Character & Inventory", (1280 - kBagW) / 2, 0, kBagW, kBagH);
    std::vector<int> rows;
    for (float y = 30; y < 440; y += 32)
        rows.push_back(k_gui_add_button(gui_, bag, "Melee: Training Dagger", 12, y, 340, 24, K_GUI_SHAPE_SQUARE, nullptr,
                                        nullptr));
    for (float y = 440; y < kBagH; y += 24)
        k_gui_add_label(gui_, bag, "Strength: 7", 12, y, 340, 22, K_GUI_ALIGN_LEFT);
    window_fit_all(&fit_, gui_);
    EXPECT_GT(y_of(band), 134);
    for (int row : rows) EXPECT_LT(rows_over(row), WINDOW_FIT_BAND_COVER) << "an equipment row hidden";
    EXPECT_EQ(y_of(target), 132);

    /* Closed: the band back at its own place, the panel below it again. */
    k_gui_close_window(gui_, bag);
    window_fit_all(&fit_, gui_);
    EXPECT_EQ(y_of(band), 134);
    EXPECT_EQ(y_of(target), pushed);

    /* A page of text from top to bottom, and the chat's line at the bottom edge: every place hides
       as many lines of it as the own place does, or a control, so the band keeps its own place. */
    const int chat = panel("Chat", 0, 690, 640, 30);
    k_gui_add_textarea(gui_, chat, 75, 2, 560, 24, 0, 0, nullptr, nullptr);
    const int help = k_gui_add_window(gui_, "Help", 300, 0, 700, 720);
    for (float y = 0; y < 720; y += 20)
        k_gui_add_label(gui_, help, "Press I for the bag.", 10, y, 600, 20, K_GUI_ALIGN_LEFT);
    window_fit_all(&fit_, gui_);
    EXPECT_EQ(y_of(band), 134);
    window_fit_set_band(&fit_, nullptr, nullptr);
}

/* A panel that draws a strip under its window (the target frame's status row) is that much taller
   for the band: at the band's own place a panel whose strip alone would lie under the band stands
   below it, and a band making way for a window goes on past the strip where it would land on it;
   rebuilt under a new id the panel keeps its strip, and once forgotten it has none. */
TEST_F(WindowFit, TheBandStandsClearOfWhatAPanelDrawsUnderItsWindow) {
    display(1280, 720);
    const float row = 24;
    int target = k_gui_add_window(gui_, "HUD Target", 550, 90, 180, 40); /* its strip 130 to 154 */
    k_gui_window_set_flags(gui_, target, K_GUI_WFLAG_NO_TITLEBAR);
    k_gui_window_set_zorder(gui_, target, K_GUI_ZORDER_FIXED, 0);
    k_gui_add_label(gui_, target, "Elder Marn", 0, 0, 180, 22, K_GUI_ALIGN_CENTER);
    const int band = k_gui_add_window(gui_, "Tutorial", 260, 134, 760, 46);
    window_fit_set_band(&fit_, &band, nullptr);
    ASSERT_TRUE(window_fit_set_reach(&fit_, &target, row));
    const auto y_of = [this](int id) { return k_gui_get_window(gui_, id)->y; };
    window_fit_all(&fit_, gui_);
    EXPECT_EQ(y_of(band), 134);
    EXPECT_EQ(y_of(target), 134 + 46 + WINDOW_FIT_BAND_GAP) << "its strip would lie under the band";

    /* A dialog's button under the band's own place: the band goes down past it, onto the strip of
       the panel at its own place, and on past the strip. */
    const int dialog = k_gui_add_window(gui_, "Elder Marn", 400, 80, 300, 200);
    const float button_bottom = 80 + k_gui_get_window(gui_, dialog)->titlebar_h + 70;
    k_gui_add_button(gui_, dialog, "Accept", 10, 40, 120, 30, K_GUI_SHAPE_SQUARE, nullptr, nullptr);
    k_gui_get_window(gui_, target)->y = button_bottom - 40 - 2; /* the player put it there */
    window_fit_all(&fit_, gui_); /* the place taken for its own, which the band sees at the next pass */
    window_fit_all(&fit_, gui_);
    EXPECT_EQ(y_of(target), button_bottom - 42) << "the panel at its own place while the band is away";
    EXPECT_EQ(y_of(band), button_bottom - 2 + row + WINDOW_FIT_BAND_GAP) << "past the strip, not onto it";

    /* The panel rebuilt under a new id keeps its strip. */
    const float px = k_gui_get_window(gui_, target)->x, py = y_of(target);
    k_gui_remove_window(gui_, target);
    target = k_gui_add_window(gui_, "HUD Target", px, py, 180, 40);
    k_gui_window_set_flags(gui_, target, K_GUI_WFLAG_NO_TITLEBAR);
    k_gui_window_set_zorder(gui_, target, K_GUI_ZORDER_FIXED, 0);
    k_gui_add_label(gui_, target, "Elder Marn", 0, 0, 180, 22, K_GUI_ALIGN_CENTER);
    window_fit_all(&fit_, gui_);
    EXPECT_EQ(y_of(band), button_bottom - 2 + row + WINDOW_FIT_BAND_GAP);

    /* Forgotten: the band stops just past the button, over the strip. */
    EXPECT_TRUE(window_fit_set_reach(&fit_, &target, 0));
    window_fit_all(&fit_, gui_);
    EXPECT_EQ(y_of(band), button_bottom + WINDOW_FIT_BAND_GAP);
    window_fit_set_band(&fit_, nullptr, nullptr);
}

/* The table of panels with a strip: a later call for the same window changes its height, 0
   forgets it, and what it cannot hold changes nothing. */
TEST_F(WindowFit, TheReachTableTakesOneEntryAWindowAndRefusesWhatItCannotHold) {
    int ids[WINDOW_FIT_REACH_MAX + 1] = {};
    for (int i = 0; i < WINDOW_FIT_REACH_MAX; ++i) EXPECT_TRUE(window_fit_set_reach(&fit_, &ids[i], 10)) << i;
    EXPECT_TRUE(window_fit_set_reach(&fit_, &ids[0], 30)) << "the same window again";
    EXPECT_EQ(fit_.reach_count, WINDOW_FIT_REACH_MAX);
    EXPECT_EQ(fit_.reach[0].below, 30);
    EXPECT_FALSE(window_fit_set_reach(&fit_, &ids[WINDOW_FIT_REACH_MAX], 10)) << "full";
    EXPECT_FALSE(window_fit_set_reach(&fit_, nullptr, 10));
    EXPECT_FALSE(window_fit_set_reach(&fit_, &ids[1], -1));
    EXPECT_FALSE(window_fit_set_reach(nullptr, &ids[1], 10));
    EXPECT_EQ(fit_.reach_count, WINDOW_FIT_REACH_MAX);
    EXPECT_TRUE(window_fit_set_reach(&fit_, &ids[1], 0));
    EXPECT_EQ(fit_.reach_count, WINDOW_FIT_REACH_MAX - 1);
    EXPECT_TRUE(window_fit_set_reach(&fit_, &ids[WINDOW_FIT_REACH_MAX], 10)) << "room again";
}

TEST_F(WindowFit, AWindowRebuiltUnderItsTitleKeepsItsScroll) {
    display(1280, 720);
    int id = bag(1280, 720);
    window_fit_all(&fit_, gui_);
    ASSERT_TRUE(scroll_to(id, drop_));
    const float scrolled = k_gui_get_window(gui_, id)->scroll_y;
    ASSERT_GT(scrolled, 0);
    for (int i = 0; i < 3; ++i) {
        /* What a window that rebuilds itself on a click does: the old one out, a new one in its place. */
        const K_GUI_WINDOW *old = k_gui_get_window(gui_, id);
        const float x = old->x, y = old->y;
        k_gui_remove_window(gui_, id);
        id = k_gui_add_window(gui_, "Character & Inventory", x, y, kBagW, kBagH);
        drop_ = k_gui_add_button(gui_, id, "Drop", 388, kBagH - 88, 60, 32, K_GUI_SHAPE_SQUARE, on_click, this);
        window_fit_all(&fit_, gui_);
        const K_GUI_WINDOW *w = k_gui_get_window(gui_, id);
        EXPECT_EQ(w->scroll_y, scrolled) << i;
        EXPECT_EQ(w->h, 720);
        EXPECT_TRUE(w->flags & K_GUI_WFLAG_SCROLLABLE);
    }
    EXPECT_EQ(fit_.count, 1);
}

TEST_F(WindowFit, AnAutofitDialogIsHeldAtItsCutAndGivenBackItsAutofit) {
    display(1024, 600);
    const int id = k_gui_add_window(gui_, "Old Tom", 192, 300, 640, 100);
    k_gui_window_set_autofit(gui_, id, K_GUI_AUTOFIT_HEIGHT | K_GUI_AUTOFIT_CENTER, 16);
    int last = -1;
    for (int i = 0; i < 16; ++i)
        last = k_gui_add_button(gui_, id, "answer", 16, 60 + 34.0f * i, 608, 30, K_GUI_SHAPE_ROUNDED, on_click, this);
    window_fit_all(&fit_, gui_);
    k_gui_window_apply_autofit(gui_, id); /* what the draw pass does first */
    const K_GUI_WINDOW *w = k_gui_get_window(gui_, id);
    EXPECT_EQ(w->h, 600) << "the draw's autofit does not grow it past the display";
    EXPECT_TRUE(w->flags & K_GUI_WFLAG_SCROLLABLE);
    ASSERT_TRUE(scroll_to(id, last));
    display(1920, 1080);
    EXPECT_EQ(w->autofit_flags, K_GUI_AUTOFIT_HEIGHT | K_GUI_AUTOFIT_CENTER);
    k_gui_window_apply_autofit(gui_, id);
    EXPECT_GT(w->h, 600.0f) << "whole again where it fits";
    EXPECT_EQ(w->flags & K_GUI_WFLAG_SCROLLABLE, 0);
}

TEST_F(WindowFit, TheLowestButtonsAreLoggedOncePerChange) {
    ktest::LogCapture log(LOG_DEBUG);
    display(1280, 720);
    const int id = bag(1280, 720);
    k_gui_add_button(gui_, id, "Equip", 456, kBagH - 88, 60, 32, K_GUI_SHAPE_SQUARE, nullptr, nullptr);
    WindowFitLog lines{};
    window_fit_all(&fit_, gui_);
    window_fit_log_lowest_buttons(&lines, gui_);
    const K_GUI_WINDOW *w = k_gui_get_window(gui_, id);
    char want[256];
    snprintf(want, sizeof want,
             "button \"Drop\" lowest in \"Character & Inventory\": %.0f,%.0f 60x32; window %.0f,0 1002x720; view %.0f-720",
             static_cast<double>(w->x + 388), static_cast<double>(w->titlebar_h + kBagH - 88), static_cast<double>(w->x),
             static_cast<double>(w->titlebar_h));
    EXPECT_EQ(count_lines(log, want), 1) << "the leftmost of the lowest row";
    window_fit_log_lowest_buttons(&lines, gui_);
    EXPECT_EQ(count_lines(log, want), 1) << "unchanged: not again";
    ASSERT_TRUE(scroll_to(id, drop_));
    window_fit_log_lowest_buttons(&lines, gui_);
    EXPECT_EQ(count_lines(log, "button \"Drop\" lowest in \"Character & Inventory\""), 2) << "scrolled: logged anew";
    k_gui_close_window(gui_, id);
    window_fit_log_lowest_buttons(&lines, gui_);
    EXPECT_EQ(lines.count, 0) << "a closed window has no line";
    EXPECT_EQ(count_lines(log, "no longer shown: \"Character & Inventory\""), 1);
    window_fit_log_lowest_buttons(&lines, gui_);
    EXPECT_EQ(count_lines(log, "no longer shown:"), 1) << "said once";
    const int empty = k_gui_add_window(gui_, "Spellbook", 100, 50, 300, 200);
    k_gui_add_label(gui_, empty, "No spells yet", 10, 10, 200, 22, K_GUI_ALIGN_LEFT);
    window_fit_log_lowest_buttons(&lines, gui_);
    EXPECT_TRUE(log.contains("no button in \"Spellbook\"; window 100,50 300x200; view 78-250")) << log.text();
}

}  // namespace
