/* The label drawn under the pointer while an item is dragged, read back from an OpenGL display
   under Xvfb (skipped without DISPLAY): its box against RGBA (30, 30, 30, 200) blended by hand
   over a known background, its text in (255, 255, 200), nothing outside it, two draw calls. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <cmath>
#include <string>

#include "config.h"
#include "gl_display_util.h"
#include "inventory_ui.h"
#include "k_gui_events.h"
#include "k_gui.h"
#include "k_gui_ops.h"
#include "k_network.h"
#include "k_network_msg.h"
#include "k_str.h"
#include "msg_types.h"
#include "profile.h"
#include "server_view.h"
#include "weapon.h"

namespace {

const std::string kAssets = std::string(KESTOVA_PACKAGE_DIR) + "/assets";
constexpr int kW = 960, kH = 720;

using gltest::blended;
using gltest::pixel;
using gltest::Rgb;

// Fixture holding a bag window with one sword in it. The window is built on the toolkit context,
// which in turn needs the font, so set-up goes display, context, window and tear-down releases
// them in the opposite order.
class DragLabel : public gltest::GlDisplayTest {
protected:
    void SetUp() override {
        open_display(kW, kH);
        // A skip or a fatal assertion inside open_display would leave only that function, so the
        // missing font is what stops the rest of the set-up here.
        if (!font_) return;
        weapon_defs_load((kAssets + "/weapons").c_str());
        client_config_defaults(&g_client_config);
        g_client_config.font_size = 14;
        server_view_init(&g_server_view);
        gui_ = k_gui_new_ctx(font_);
        ASSERT_NE(gui_, nullptr);
        inventory_ui_init(&inv_, gui_, font_, kW, kH);
        /* A sword in slot 0, as the server's bag message brings it. */
        NETW_MSG *m = nullptr;
        ASSERT_EQ(create_msg(&m), TRUE);
        // The fields have no names, so their order is the format: four integers, the item's
        // string, one more integer. The message is then turned into bytes and parsed back, so that
        // the handler reads it from its start.
        for (int v : {20, 1, 0, static_cast<int>(ITEM_WEAPON)}) add_int_to_msg(m, v);
        add_strdup_to_msg(m, "short-sword");
        add_int_to_msg(m, 1);
        K_STR *bytes = make_str_from_msg(m);
        delete_msg(&m);
        NETW_MSG *back = make_msg_from_str(bytes);
        free_kstr(bytes);
        EXPECT_EQ(inventory_ui_handle_message(&inv_, MSG_INVENTORY_SYNC, back), 1);
        delete_msg(&back);
        // The window has to be open and built before the test can ask for the screen rectangle of
        // a cell.
        inventory_ui_toggle(&inv_);
        inventory_ui_build(&inv_);
    }
    void TearDown() override {
        if (!display_) return;
        inventory_ui_free(&inv_);
        k_gui_destroy_ctx(&gui_);
        close_display();
    }
    // Coordinates are cut to whole pixels, so a cell centre at 100.5 is pressed at 100. The button
    // is 1 for every event type, moves included.
    void mouse(int type, float x, float y) {
        ALLEGRO_EVENT ev{};
        ev.type = type;
        ev.mouse.x = static_cast<int>(x);
        ev.mouse.y = static_cast<int>(y);
        ev.mouse.button = 1;
        ALLEGRO_EVENT copy = ev; /* as the game routes it: the toolkit first, then the window */
        // The toolkit gets its own copy, so nothing it writes to the event can reach the window's
        // handler.
        k_gui_process_event(gui_, &copy);
        inventory_ui_process_event(&inv_, &ev);
    }
    /* A fresh target cleared to the background, the label drawn into it with the default blender. */
    ALLEGRO_BITMAP *draw(Rgb bg) {
        // The caller owns the returned bitmap and destroys it.
        return picture(bg, [this] { inventory_ui_draw(&inv_); });
    }

    K_GUI_CTX *gui_ = nullptr;
    InventoryUiState inv_{};
};

TEST_F(DragLabel, TheBoxIsBlendedOverTheBackgroundAndTheTextIsLightYellow) {
    float cx, cy, cw, ch;
    ASSERT_TRUE(k_gui_widget_screen_rect(gui_, inv_.cell_button[0], &cx, &cy, &cw, &ch));
    // The centre of the cell keeps the press well inside the sword's button.
    const float px = cx + cw / 2, py = cy + ch / 2;
    mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, px, py);
    ASSERT_EQ(inv_.drag_state, INVENTORY_DRAG_BAG);

    const Rgb bg{40, 120, 200};
    // The counter runs on through the whole test, so only differences from a saved value mean
    // anything.
    const int before = g_draw_calls;
    ALLEGRO_BITMAP *still = draw(bg);
    EXPECT_EQ(g_draw_calls, before) << "nothing until the pointer moved 6 pixels";
    // This is the offset at which the box is found once the drag has moved, so background here
    // means no label.
    EXPECT_EQ(pixel(still, static_cast<int>(px) + 12, static_cast<int>(py)).r, bg.r);
    al_destroy_bitmap(still);

    const int x = 200, y = 150; /* where the pointer went */
    mouse(ALLEGRO_EVENT_MOUSE_AXES, x, y);
    ASSERT_EQ(inv_.drag_moved, 1);
    ALLEGRO_BITMAP *picture = draw(bg);
    EXPECT_EQ(g_draw_calls, before + 2) << "the box and the text";

    const char *name = "Short Sword";
    // The message carried "short-sword" but the label shows the display name, and the probes
    // depend on that name's width in this font.
    const int tw = al_get_text_width(font_, name), lh = al_get_font_line_height(font_);
    // Alpha 200 leaves 55/255 of the background: for red 40 * 55 / 255 = 8.63, added to 30 * 200 /
    // 255 = 23.53, gives 32.16 and so 32.
    const Rgb box{blended(30, 200, bg.r), blended(30, 200, bg.g), blended(30, 200, bg.b)};
    ASSERT_EQ(box.r, 32); /* 23.53 + 8.63 */
    ASSERT_EQ(box.g, 49); /* 23.53 + 25.88 */
    ASSERT_EQ(box.b, 67); /* 23.53 + 43.14 */
    struct Probe {
        const char *what;
        int x, y;
        Rgb want;
    };
    // The text starts at (x + 14, y - 8). Each edge of the box is bracketed by one probe inside
    // and one outside: the left edge, for example, must lie between x + 8 and x + 12. A change of
    // padding must stay within these gaps or move the probes.
    const Probe probes[] = {
        {"the box left of the text", x + 12, y, box},
        {"the box right of the text", x + 14 + tw + 3, y, box},
        {"the box above the text", x + 14 + tw / 2, y - 9, box},
        {"the box below the text", x + 14 + tw / 2, y - 8 + lh + 2, box},
        {"left of the box", x + 8, y, bg},
        {"right of the box", x + 22 + tw, y, bg},
        {"above the box", x + 14, y - 12, bg},
        {"below the box", x + 14, y - 8 + lh + 6, bg},
    };
    for (const Probe &p : probes) {
        const Rgb got = pixel(picture, p.x, p.y);
        // One step of tolerance allows for a different rounding in the blending hardware.
        EXPECT_NEAR(got.r, p.want.r, 1) << p.what;
        EXPECT_NEAR(got.g, p.want.g, 1) << p.what;
        EXPECT_NEAR(got.b, p.want.b, 1) << p.what;
    }
    /* Inside the text's box every pixel is the box's colour or the text's; some are the text's. */
    int text_pixels = 0, other = 0;
    for (int yy = y - 8; yy < y - 8 + lh; ++yy)
        for (int xx = x + 14; xx < x + 14 + tw; ++xx) {
            const Rgb got = pixel(picture, xx, yy);
            // Only the two pure colours are accepted, so a half-covered pixel of a smoothed glyph
            // would count as other and fail the test.
            const bool is_text = std::abs(got.r - 255) <= 1 && std::abs(got.g - 255) <= 1 && std::abs(got.b - 200) <= 1;
            const bool is_box = std::abs(got.r - box.r) <= 1 && std::abs(got.g - box.g) <= 1 && std::abs(got.b - box.b) <= 1;
            text_pixels += is_text;
            other += !is_text && !is_box;
        }
    // "Short Sword" has 11 characters with its space, so more than 88 text pixels are required.
    EXPECT_GT(text_pixels, 11 * 8) << "at least a few pixels a glyph";
    EXPECT_EQ(other, 0);
    al_destroy_bitmap(picture);

    mouse(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y);
    EXPECT_EQ(inv_.drag_state, INVENTORY_DRAG_NONE);
    // The baseline is taken again because the label drawn above has already moved the counter.
    const int after = g_draw_calls;
    ALLEGRO_BITMAP *done = draw(bg);
    EXPECT_EQ(g_draw_calls, after) << "the drag is over";
    al_destroy_bitmap(done);
}

}  // namespace
