/* The multisampled world buffer against Mesa: the sample count clamped to what glxinfo reports,
   a framebuffer kept while its parameters stay, partial coverage on an edge once resolved, and
   the rate-limited report of a lost binding. */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "gl_test_util.h"
#include "game_test_util.h"
#include "k_log.h"
#include "k_test_support.h"
#include "render/msaa_fbo.h"

namespace {

// GoogleTest takes ownership of the environment and deletes it itself. The constant only gives the
// registration call a place to run during static initialisation, before the tests start.
const auto *const allegro_env = ::testing::AddGlobalTestEnvironment(new gltest::AllegroEnvironment);

class Msaa : public gltest::GlTest {
protected:
    void TearDown() override {
        // The framebuffer goes before the base fixture is torn down, because deleting GL objects
        // needs a current context, and so that no test starts with the sample count of the one
        // before.
        msaa_fbo_shutdown();
        gltest::GlTest::TearDown();
    }
    /* Pixels of a resolved 64 x 64 picture of a triangle whose long edge is a diagonal that are
       neither background nor fill. */
    int partial_pixels(int samples) {
        ALLEGRO_BITMAP *world = bitmap(64, 64);
        // With samples at 0 no framebuffer is made, bind and resolve then do nothing, and the
        // triangle lands directly in the world bitmap. With 4 it goes through the multisampled
        // buffer. The same drawing code thus gives both pictures.
        const int made = msaa_fbo_ensure(64, 64, samples, 0);
        EXPECT_EQ(made, samples > 1 ? 1 : 0);
        al_set_target_bitmap(world);
        msaa_fbo_bind();
        al_clear_to_color(al_map_rgb(0, 0, 0));
        al_draw_filled_triangle(0, 0, 64, 0, 0, 61, al_map_rgb(255, 255, 255));
        msaa_fbo_resolve_to(world);
        al_set_target_backbuffer(display_);
        const auto px = gltest::read_rgba(world);
        int partial = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const int v = gltest::at(px, 64, x, y)[0];
                // One channel is enough because the colours are grey. A pixel with one, two or
                // three of four samples covered reads about 64, 128 or 191, well inside the
                // limits, while rounding near black or white is not counted.
                partial += v > 20 && v < 235;
            }
        return partial;
    }
};

// Returns -1 when glxinfo fails or prints no such line. That is below every limit the callers
// test, so they skip rather than fail.
int glxinfo_max_samples() {
    std::string out;
    if (ktest::run_command("glxinfo -l 2>/dev/null", &out) != 0) return -1;
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(R"(GL_MAX_SAMPLES = (\d+))"))) return -1;
    return std::stoi(m[1]);
}

TEST_F(Msaa, EightSamplesClampToTheMaximumGlxinfoReportsWarnedEachTimeBuiltOnce) {
    if (IsSkipped()) return;
    const int max = glxinfo_max_samples();
    if (max < 2) GTEST_SKIP() << "glxinfo -l gives no GL_MAX_SAMPLES above 1";
    if (max >= 8) GTEST_SKIP() << "this GPU takes 8 samples: nothing to clamp";
    ktest::LogCapture log(LOG_INFO);
    ASSERT_EQ(msaa_fbo_ensure(96, 64, 8, 0), 1);
    EXPECT_EQ(msaa_fbo_max_samples(), max);
    EXPECT_EQ(test_game().msaa.samples, max);
    EXPECT_EQ(msaa_fbo_active(), 1);
    const unsigned fbo = test_game().msaa.fbo;
    // The request is again 8 while the buffer holds the clamped count, so the clamp has to come
    // before the comparison with the kept parameters. Otherwise 8 would differ from, say, 4 and
    // the framebuffer would be rebuilt on each call.
    ASSERT_EQ(msaa_fbo_ensure(96, 64, 8, 0), 1);
    EXPECT_EQ(test_game().msaa.fbo, fbo) << "the same parameters keep the framebuffer";
    int warned = 0, created = 0;
    const std::string clamp = "requested 8 samples > GL_MAX_SAMPLES (" + std::to_string(max) + "); clamping";
    for (const std::string &l : log.lines()) {
        warned += l.find(clamp) != std::string::npos && l.find("WARNING") != std::string::npos;
        created += l.find("msaa_fbo: created 96x64 samples=" + std::to_string(max) + " srgb=0") != std::string::npos;
    }
    // Both calls asked for 8 and each one warns, but only the first one creates.
    EXPECT_EQ(warned, 2) << log.text();
    EXPECT_EQ(created, 1) << log.text();
    /* An sRGB world buffer of the same size is another framebuffer. */
    ASSERT_EQ(msaa_fbo_ensure(96, 64, max, 1), 1);
    EXPECT_EQ(test_game().msaa.srgb, 1);
}

TEST_F(Msaa, NoSamplesOrNoSizeMeanNoFramebufferAndNothingBound) {
    if (IsSkipped()) return;
    ASSERT_EQ(msaa_fbo_ensure(32, 32, 4, 0), 1);
    struct Case {
        int w, h, samples;
    };
    for (const Case c : {Case{32, 32, 1}, Case{32, 32, 0}, Case{0, 0, 4}, Case{32, -1, 4}}) {
        // Each case starts from a live framebuffer, so a refused request must also tear down what
        // was there and not merely return 0.
        ASSERT_EQ(msaa_fbo_ensure(32, 32, 4, 0), 1);
        EXPECT_EQ(msaa_fbo_ensure(c.w, c.h, c.samples, 0), 0);
        EXPECT_EQ(test_game().msaa.fbo, 0u);
        EXPECT_EQ(test_game().msaa.width, 0);
        EXPECT_EQ(msaa_fbo_active(), 0);
        msaa_fbo_bind();
        EXPECT_EQ(test_game().msaa.bound, 0);
    }
    ALLEGRO_BITMAP *world = bitmap(32, 32);
    al_set_target_bitmap(world);
    al_clear_to_color(al_map_rgb(9, 9, 9));
    msaa_fbo_resolve_to(world); /* nothing to resolve: the picture stays */
    EXPECT_EQ(gltest::at(gltest::read_rgba(world), 32, 5, 5)[0], 9);
}

TEST_F(Msaa, AFourSampleEdgeShowsPartialCoverageOnceResolved) {
    if (IsSkipped()) return;
    if (glxinfo_max_samples() < 4) GTEST_SKIP() << "fewer than 4 samples";
    EXPECT_EQ(partial_pixels(0), 0) << "without samples the edge is a staircase";
    EXPECT_GT(partial_pixels(4), 16) << "with 4 samples the edge pixels are partly covered";
}

TEST_F(Msaa, ALostBindingIsWarnedOnFramesOneToFiveAndEverySixHundredth) {
    if (IsSkipped()) return;
    ALLEGRO_BITMAP *world = bitmap(16, 16);
    ASSERT_EQ(msaa_fbo_ensure(16, 16, 2, 0), 1);
    // The count lives in the shared game state. It starts from zero here so that the numbers in
    // the log begin at one.
    test_game().msaa.lost_count = 0;
    ktest::LogCapture log(LOG_WARNING);
    for (int frame = 0; frame < 1200; ++frame) {
        al_set_target_bitmap(world);
        msaa_fbo_bind();
        /* A retarget inside the pass without msaa_fbo_rebind_if_bound. */
        glBindFramebuffer(GL_FRAMEBUFFER, al_get_opengl_fbo(world));
        msaa_fbo_resolve_to(world);
        // A resolve ends the pass even when the binding was lost, so the next frame starts
        // unbound.
        EXPECT_EQ(test_game().msaa.bound, 0);
    }
    /* One bound the right way is not a loss. */
    al_set_target_bitmap(world);
    msaa_fbo_bind();
    msaa_fbo_rebind_if_bound();
    msaa_fbo_resolve_to(world);
    // The 1200 broken frames are counted and the last, properly rebound one is not.
    EXPECT_EQ(test_game().msaa.lost_count, 1200);
    std::set<long> warned;
    const std::regex frames(R"(draw binding lost mid-frame .*; (\d+) frame\(s\) so far)");
    for (const std::string &l : log.lines()) {
        std::smatch m;
        if (std::regex_search(l, m, frames)) warned.insert(std::stol(m[1]));
    }
    // Comparing whole sets catches a missing report as well as an extra one.
    EXPECT_EQ(warned, (std::set<long>{1, 2, 3, 4, 5, 600, 1200}));
}

}  // namespace
