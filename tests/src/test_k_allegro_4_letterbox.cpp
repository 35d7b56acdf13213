/* A full-screen card of the Allegro-4 layer under a window manager (openbox, on an X server of
   this program's own at 1920 by 1080): the 640 by 480 `screen` is scaled by 2.25 and centred
   between black margins of 240 pixels, which the window read back with xwd shows, and pointer
   positions are converted both ways. Skipped without Xvfb, openbox, xdotool, xwd or python3-xlib. */
#include <gtest/gtest.h>

#include <string>

#include "k_allegro_4.h"
#include "k_allegro_4_internal.h"
#include "k_allegro_4_test_util.h"

namespace {

bool g_ready = false;
std::string g_window;

class LetterboxEnv : public ::testing::Environment {
public:
    void SetUp() override {
        if (!a4test::start_x(1920, 1080, true)) return;
        ASSERT_EQ(install_mouse(), 3);
        ASSERT_EQ(install_keyboard(), 0);
        ASSERT_EQ(set_gfx_mode(1, 640, 480, 0, 0), 0) << allegro_error;
        g_window = a4test::own_window("k-allegro-4-letterbox-" + std::to_string(getpid()));
        g_ready = !g_window.empty();
    }
    void TearDown() override { allegro_exit(); }
};
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new LetterboxEnv);

TEST(Letterbox, FullScreenCard_ScalesAndCentresTheScreen) {
    if (!g_ready) GTEST_SKIP() << "needs Xvfb, openbox, xdotool, xwd and python3-xlib";
    ASSERT_EQ(al_get_display_width(_a4_display), 1920);
    ASSERT_EQ(al_get_display_height(_a4_display), 1080);
    EXPECT_FLOAT_EQ(a4_load(_a4_scale), 2.25f);
    EXPECT_FLOAT_EQ(a4_load(_a4_offset_x), 240.0f);
    EXPECT_FLOAT_EQ(a4_load(_a4_offset_y), 0.0f);

    clear_to_color(screen, makecol(255, 0, 0));
    rectfill(screen, 0, 0, 9, 9, makecol(0, 255, 0)); /* display pixels 240 to 262.5 */
    rectfill(screen, 630, 470, 639, 479, makecol(0, 0, 255));

    ktest::TempDir dir;
    const std::string ppm = dir.file("window.ppm");
    ASSERT_EQ(ktest::run_command("xwd -silent -id " + g_window + " | xwdtopnm >" + a4test::quote(ppm) + " 2>/dev/null"), 0);
    a4test::Shot shot;
    ASSERT_TRUE(a4test::read_ppm(ppm, &shot));
    ASSERT_EQ(shot.w, 1920);
    ASSERT_EQ(shot.h, 1080);
    struct Probe {
        int x, y, colour;
    };
    const Probe probes[] = {
        {0, 500, 0x000000},    {238, 500, 0x000000}, {242, 500, 0xFF0000}, {1677, 500, 0xFF0000},
        {1681, 500, 0x000000}, {1919, 5, 0x000000},  {241, 1, 0x00FF00},   {260, 20, 0x00FF00},
        {265, 25, 0xFF0000},   {1678, 1078, 0x0000FF}, {1660, 1060, 0x0000FF}, {1655, 1055, 0xFF0000},
    };
    for (const Probe &p : probes)
        EXPECT_EQ(shot.at(p.x, p.y), p.colour) << "display pixel " << p.x << "," << p.y << std::hex << " is " << shot.at(p.x, p.y);

    /* The pointer at display (465, 225) is `screen` pixel ((465 - 240) / 2.25, 225 / 2.25). */
    a4test::xdo("mousemove --window " + g_window + " 465 225");
    EXPECT_TRUE(a4test::eventually([] { return a4_load(mouse_x) == 100 && a4_load(mouse_y) == 100; }))
        << a4_load(mouse_x) << "," << a4_load(mouse_y);
    a4test::xdo("mousemove --window " + g_window + " 100 300");
    EXPECT_TRUE(a4test::eventually([] { return a4_load(mouse_x) == -62; })) << "in the margin: " << a4_load(mouse_x);

    position_mouse(200, 100);
    EXPECT_EQ(a4_load(mouse_x), 200);
    std::string out;
    EXPECT_TRUE(a4test::eventually([&] {
        out.clear();
        ktest::run_command("xdotool getmouselocation --shell", &out);
        return out.find("X=690\n") != std::string::npos && out.find("Y=225\n") != std::string::npos;
    })) << "the pointer goes to 240 + 200 * 2.25, 100 * 2.25: " << out;
}

}  // namespace
