/* The chat log drawn into an OpenGL bitmap under Xvfb (skipped without DISPLAY) and read back:
   its box against RGBA (0, 0, 0, 160) blended by hand over a known background, nothing outside
   it, a Zone line in its yellow, the whisper flash's premultiplied pink half faded (its red fades
   with the rest), at most ten drawing primitives a frame, and a line wider than the panel wrapped
   inside it. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "chat_ui.h"
#include "config.h"
#include "gl_display_util.h"
#include "k_gui.h"
#include "profile.h"

namespace {

constexpr int kW = 960, kH = 720, kFontSize = 14;

using gltest::blended;
using gltest::pixel;
using gltest::Rgb;

class ChatLog : public gltest::GlDisplayTest {
protected:
    void SetUp() override {
        open_display(kW, kH);
        if (!font_) return;
        client_config_defaults(&g_client_config);
        g_client_config.font_size = kFontSize;
        gui_ = k_gui_new_ctx(font_);
        ASSERT_NE(gui_, nullptr);
        chat_ui_init(&chat_, gui_, font_, kW, kH);
        win_ = k_gui_get_window(gui_, chat_.chat_window);
        ASSERT_NE(win_, nullptr);
    }
    void TearDown() override {
        if (!display_) return;
        chat_ui_free(&chat_);
        k_gui_destroy_ctx(&gui_);
        close_display();
    }
    /* A fresh target cleared to the background, the log drawn into it with the default blender. */
    ALLEGRO_BITMAP *draw(Rgb bg) {
        return picture(bg, [this] { chat_ui_draw_cb(chat_.chat_window, &chat_); });
    }

    K_GUI_CTX *gui_ = nullptr;
    ChatUiState chat_{};
    const K_GUI_WINDOW *win_ = nullptr;
};

TEST_F(ChatLog, TheBoxIsBlendedOverTheBackgroundAndALineIsDrawnInItsChannelsColour) {
    NETW_MSG *m = nullptr;
    ASSERT_EQ(create_msg(&m), TRUE);
    add_int_to_msg(m, CHAT_ZONE);
    add_int_to_msg(m, -1);
    add_strdup_to_msg(m, "amy");
    add_strdup_to_msg(m, "over here");
    chat_ui_handle_message(&chat_, m);
    delete_msg(&m);

    const Rgb bg{40, 120, 200};
    const int before = g_draw_calls;
    ALLEGRO_BITMAP *picture = draw(bg);
    EXPECT_EQ(g_draw_calls, before + 2) << "the box and one line";
    const int x = static_cast<int>(win_->x), y = static_cast<int>(win_->y), w = static_cast<int>(win_->w);
    const int lh = al_get_font_line_height(font_) + 2, top = y - (8 * lh + 8);
    ASSERT_EQ(x, 4);
    ASSERT_EQ(w, kW / 2 - 8);
    ASSERT_EQ(y, kH - kFontSize - 12);
    const Rgb box{blended(0, 160, bg.r), blended(0, 160, bg.g), blended(0, 160, bg.b)};
    ASSERT_EQ(box.r, 15); /* 40 x 95 / 255 */
    ASSERT_EQ(box.g, 45);
    ASSERT_EQ(box.b, 75);
    struct Probe {
        const char *what;
        int x, y;
        Rgb want;
    };
    const Probe probes[] = {
        {"the box's top left", x + 1, top + 1, box},
        {"the box's bottom right", x + w - 2, y - 2, box},
        {"the box beside the line", x + w - 10, top + 4 + 7 * lh + 2, box},
        {"left of the box", x - 2, top + 20, bg},
        {"right of the box", x + w + 2, top + 20, bg},
        {"above the box", x + 20, top - 2, bg},
        {"below the box", x + 20, y + 2, bg},
    };
    for (const Probe &p : probes) {
        const Rgb got = pixel(picture, p.x, p.y);
        EXPECT_NEAR(got.r, p.want.r, 1) << p.what;
        EXPECT_NEAR(got.g, p.want.g, 1) << p.what;
        EXPECT_NEAR(got.b, p.want.b, 1) << p.what;
    }
    /* The line's band: every pixel is the box's or the Zone yellow, and some are yellow. */
    const std::string text = "[Zone] amy: over here";
    const int tw = al_get_text_width(font_, text.c_str());
    int yellow = 0, other = 0;
    for (int yy = top + 4 + 7 * lh; yy < top + 4 + 7 * lh + lh - 2; ++yy)
        for (int xx = x + 4; xx < x + 4 + tw; ++xx) {
            const Rgb got = pixel(picture, xx, yy);
            const bool is_text = std::abs(got.r - 255) <= 1 && std::abs(got.g - 255) <= 1 && std::abs(got.b - 100) <= 1;
            const bool is_box = std::abs(got.r - box.r) <= 1 && std::abs(got.g - box.g) <= 1 && std::abs(got.b - box.b) <= 1;
            yellow += is_text;
            other += !is_text && !is_box;
        }
    EXPECT_GT(yellow, static_cast<int>(text.size()) * 4);
    EXPECT_EQ(other, 0);
    al_destroy_bitmap(picture);
}

TEST_F(ChatLog, TheWhisperFlashFadesAllItsChannelsAndAFrameTakesAtMostTenPrimitives) {
    for (int i = 0; i < 12; ++i) chat_ui_add_system_line(&chat_, "a line");
    const Rgb bg{40, 120, 200};
    const Rgb box{blended(0, 160, bg.r), blended(0, 160, bg.g), blended(0, 160, bg.b)};
    const double now = al_get_time();
    chat_.whisper_flash_until = now + 1.25; /* half the fade left */
    const int before = g_draw_calls;
    ALLEGRO_BITMAP *picture = draw(bg);
    const double drawn = al_get_time();
    EXPECT_EQ(g_draw_calls, before + 10) << "the box, the flash and eight lines";
    const int x = static_cast<int>(win_->x), y = static_cast<int>(win_->y), w = static_cast<int>(win_->w);
    const int lh = al_get_font_line_height(font_) + 2, top = y - (8 * lh + 8);
    /* Premultiplied (m, 0.6m, 0.9m, 0.9m) over the box: source plus box times (1 - 0.9m). */
    const double m_first = std::min(1.0, (chat_.whisper_flash_until - now) / 2.5);
    const double m_last = std::min(1.0, (chat_.whisper_flash_until - drawn) / 2.5);
    const Rgb got = pixel(picture, x + w / 2, top + 1);
    auto expect_channel = [&](int value, double share, int dst, const char *name) {
        const double hi = share * m_first * 255 + dst * (1 - 0.9 * m_first);
        const double lo = share * m_last * 255 + dst * (1 - 0.9 * m_last);
        EXPECT_GE(value, static_cast<int>(std::floor(std::min(lo, hi))) - 1) << name;
        EXPECT_LE(value, static_cast<int>(std::ceil(std::max(lo, hi))) + 1) << name;
    };
    expect_channel(got.r, 1.0, box.r, "red");
    expect_channel(got.g, 0.6, box.g, "green");
    expect_channel(got.b, 0.9, box.b, "blue");
    EXPECT_LT(got.r, 200) << "half faded, the red is no longer full";
    /* Well inside the outline, the box alone. */
    const Rgb inner = pixel(picture, x + w - 12, top + 8);
    EXPECT_NEAR(inner.r, box.r, 1);
    al_destroy_bitmap(picture);

    /* Past the flash: the box and the lines only; hidden: nothing at all. */
    chat_.whisper_flash_until = now - 1;
    const int plain = g_draw_calls;
    al_destroy_bitmap(draw(bg));
    EXPECT_EQ(g_draw_calls, plain + 9);
    chat_ui_toggle(&chat_);
    const int hidden = g_draw_calls;
    al_destroy_bitmap(draw(bg));
    EXPECT_EQ(g_draw_calls, hidden);
}

/* A line wider than the panel (the unknown-command answer) goes on in the row above its end,
   inside the panel, and pushes the line before it up by a row. */
TEST_F(ChatLog, ALineWiderThanThePanelIsWrappedInsideIt) {
    chat_ui_add_system_line(&chat_, "before");
    chat_ui_add_system_line(&chat_, "Unknown command. Available: /say, /yell, /global, /tell, /t, /whisper, /w, "
                                    "/block, /unblock, /blocklist, /password");
    const Rgb bg{40, 120, 200};
    const Rgb box{blended(0, 160, bg.r), blended(0, 160, bg.g), blended(0, 160, bg.b)};
    ALLEGRO_BITMAP *picture = draw(bg);
    const int x = static_cast<int>(win_->x), y = static_cast<int>(win_->y), w = static_cast<int>(win_->w);
    const int lh = al_get_font_line_height(font_) + 2, top = y - (8 * lh + 8);
    const auto differ = [&](int x0, int x1, int y0, int y1, Rgb from) {
        int n = 0;
        for (int yy = y0; yy < y1; ++yy)
            for (int xx = x0; xx < x1; ++xx) {
                const Rgb got = pixel(picture, xx, yy);
                n += std::abs(got.r - from.r) > 1 || std::abs(got.g - from.g) > 1 || std::abs(got.b - from.b) > 1;
            }
        return n;
    };
    EXPECT_EQ(differ(x + w, kW, top, y, bg), 0) << "nothing right of the panel";
    /* Two lines in eight rows: rows from the bottom up hold text, then the rest is free. */
    int used = 0;
    for (int row = 7; row >= 0; --row) {
        const bool text = differ(x + 4, x + w - 4, top + 4 + row * lh, top + 4 + row * lh + lh - 2, box) > 8;
        if (text) {
            EXPECT_EQ(used, 7 - row) << "row " << row << " after a free row";
        }
        used += text;
    }
    EXPECT_GE(used, 3) << "the long line in two rows at least, and the line before it";
    EXPECT_LE(used, 5);
    al_destroy_bitmap(picture);
}

}  // namespace
