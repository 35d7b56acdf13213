/* Temporal anti-aliasing: the jitter sequence against python3's radical inverse, when the
   jitter applies, the history blend read back from Mesa, the weight's bounds, a resized history
   that starts black, and the filter switch of every loaded sprite. */
#include <gtest/gtest.h>

#include <sstream>

#include "camera_snap.h"
#include "game_test_util.h"
#include "gl_test_util.h"
#include "k_cwd_test_util.h"
#include "k_log.h"
#include "k_test_support.h"
#include "render/taa.h"
#include "render/map_renderer.h"
#include "render/sprite_atlas.h"
#include "sprite_cache.h"
#include "terrain_test_util.h"

namespace {

// The initialiser runs before main, so the environment is registered before any test starts.
// GoogleTest takes ownership of the object, so nothing here deletes it.
const auto *const allegro_env = ::testing::AddGlobalTestEnvironment(new gltest::AllegroEnvironment);

/* Halton points written from the definition: digits of i mirrored behind the point, minus 0.5,
   rounded half away from zero to three decimals with exact decimal arithmetic. */
const char *kHaltonScript = R"(
from fractions import Fraction
from decimal import Decimal, ROUND_HALF_UP
def radical_inverse(n, base):
    r, f = Fraction(0), Fraction(1, base)
    while n:
        r += (n % base) * f
        n //= base
        f /= base
    return r
for i in range(1, 9):
    x, y = (radical_inverse(i, b) - Fraction(1, 2) for b in (2, 3))
    q = lambda v: Decimal(v.numerator) / Decimal(v.denominator)
    print(q(x).quantize(Decimal('0.001'), ROUND_HALF_UP), q(y).quantize(Decimal('0.001'), ROUND_HALF_UP))
)";

TEST(TaaJitter, TheEightPointsAreTheHaltonPointsPythonComputes) {
    std::string out;
    // The "-" makes Python read the program from its standard input, where the script is fed in.
    ASSERT_EQ(ktest::run_command_with_input(ktest::python3() + " -", kHaltonScript, &out), 0);
    std::istringstream in(out);
    for (int i = 0; i < TAA_JITTER_POINTS; ++i) {
        float want_x = 0, want_y = 0;
        ASSERT_TRUE(in >> want_x >> want_y) << out;
        // 9 lies far outside the range of a jitter, so an output that is not written shows up at
        // once.
        float x = 9, y = 9;
        // Point i is Halton number i + 1, because the sequence is taken from 1. Point 0 is
        // therefore (1/2 - 1/2, 1/3 - 1/2), or (0, -0.167) when rounded.
        taa_jitter_point(i, &x, &y);
        EXPECT_FLOAT_EQ(x, want_x) << "point " << i;
        EXPECT_FLOAT_EQ(y, want_y) << "point " << i;
        taa_jitter_point(i + 8, &x, &y);
        EXPECT_FLOAT_EQ(x, want_x) << "point " << i + 8 << " repeats point " << i;
    }
    float x = 0, y = 0;
    // The last point by hand: 8 is 1000 in base 2, mirrored to 1/16, and 22 in base 3, mirrored to
    // 8/9. Minus one half, that is -0.4375 and 0.3889, rounded to -0.438 and 0.389.
    taa_jitter_point(7, &x, &y);
    EXPECT_FLOAT_EQ(x, -0.438f);
    EXPECT_FLOAT_EQ(y, 0.389f);
}

TEST(TaaJitter, OnlyAMovingCameraWithTheSettingOnIsJittered) {
    client_config_defaults(&g_client_config);
    // Snap and TAA state are global to the test game, so both are reset to keep earlier tests from
    // deciding whether the camera counts as moving.
    test_game().snap = CameraSnap{0, 0, 0, 0, 0, 1};
    test_game().taa = TaaState{};
    struct Step {
        int taa;
        float camera_x; /* at zoom 1 */
        float want_dx;  /* jitter added to the snap */
        int want_frame;
    };
    // The steps form one sequence: whether a step moves depends on the camera position before it,
    // and its point on the frame counter left by the earlier steps. Reordering them changes the
    // expected values.
    const Step steps[] = {
        {1, 10.0f, 0.0f, 0},     /* the first call counts as still */
        {1, 10.2f, 0.0f, 0},     /* moved less than half a pixel: still */
        {1, 20.0f, 0.0f, 1},     /* moving: point 0 (x 0.0) */
        {1, 30.0f, -0.25f, 2},   /* point 1 */
        {0, 40.0f, 0.0f, 2},     /* off: no jitter, the counter stays */
        {1, 50.0f, 0.25f, 3},    /* point 2 */
    };
    for (const Step &s : steps) {
        g_client_config.render_taa = s.taa;
        camera_snap_apply(s.camera_x, 0.0f, 1.0f);
        // Read between snapping and jittering, so the jitter can be checked as an exact offset on
        // top of the snapped position.
        const float snapped = test_game().snap.snap_x;
        taa_apply_jitter();
        float jx = 9, jy = 9;
        taa_get_jitter(&jx, &jy);
        EXPECT_FLOAT_EQ(jx, s.want_dx) << s.camera_x;
        EXPECT_FLOAT_EQ(test_game().snap.snap_x, snapped + s.want_dx) << s.camera_x;
        EXPECT_EQ(test_game().taa.frame, s.want_frame) << s.camera_x;
    }
    // Counter 8 wraps to point 0, whose y of -0.167 tells it apart from no jitter at all, as its x
    // is 0.
    test_game().taa.frame = 8; /* the ninth moving frame reuses the first point */
    g_client_config.render_taa = 1;
    camera_snap_apply(90.0f, 40.0f, 1.0f);
    taa_apply_jitter();
    float jx = 9, jy = 9;
    taa_get_jitter(&jx, &jy);
    EXPECT_FLOAT_EQ(jx, 0.0f);
    EXPECT_FLOAT_EQ(jy, -0.167f);
    // The configuration is global, so the defaults go back in for the tests that follow.
    client_config_defaults(&g_client_config);
}

class Taa : public gltest::GlTest {
protected:
    // The history buffer is released before the base fixture tears down its own setup, and this
    // also happens when an ASSERT ends a test early.
    void TearDown() override {
        taa_free_buffer();
        gltest::GlTest::TearDown();
    }
    // Puts the previous target back, so a test can fill a bitmap without losing the target it has
    // set for the resolve.
    static void fill(ALLEGRO_BITMAP *b, ALLEGRO_COLOR c) {
        ALLEGRO_BITMAP *previous = al_get_target_bitmap();
        al_set_target_bitmap(b);
        al_clear_to_color(c);
        al_set_target_bitmap(previous);
    }
    // The result points into px, so it may be used only while that vector lives; a temporary
    // vector lasts to the end of the full expression.
    static const unsigned char *centre(const std::vector<unsigned char> &px, ALLEGRO_BITMAP *b) {
        return gltest::at(px, al_get_bitmap_width(b), al_get_bitmap_width(b) / 2, al_get_bitmap_height(b) / 2);
    }
};

TEST_F(Taa, TheResolveBlendsTheHistoryOverTheFrameByItsWeightAndKeepsTheResult) {
    if (IsSkipped()) return;
    g_client_config.render_taa = 1;
    struct Case {
        float weight, effective; /* 0.8 blends as 0.5 */
    };
    const int history_v = 200, frame_v = 40;
    // At 0.15 the red channel is 0.15 * 200 + 0.85 * 40 = 64, green 0.15 * 100 + 34 = 49 and blue
    // 34. At 0.8 the weight is held at 0.5, which gives 120, 70 and 20.
    for (const Case c : {Case{0.15f, 0.15f}, Case{0.3f, 0.3f}, Case{0.5f, 0.5f}, Case{0.8f, 0.5f}}) {
        SCOPED_TRACE(c.weight);
        g_client_config.render_taa_history_weight = c.weight;
        ALLEGRO_BITMAP *world = bitmap(40, 30);
        // The buffer has to exist at the world's size before the history can be filled with a
        // known colour.
        ASSERT_EQ(taa_ensure_buffer(world), 1);
        // Three different channel values make a swapped weight or a mixed-up channel visible.
        fill(test_game().taa.history, al_map_rgb(history_v, history_v / 2, 0));
        fill(world, al_map_rgb(frame_v, frame_v, frame_v));
        al_set_target_bitmap(world);
        ALLEGRO_TRANSFORM scaled;
        al_identity_transform(&scaled);
        al_scale_transform(&scaled, 2, 2); /* the pass's own transform is set aside and given back */
        al_use_transform(&scaled);
        taa_resolve(world);
        EXPECT_EQ(al_get_target_bitmap(), world);
        EXPECT_FLOAT_EQ(al_get_current_transform()->m[0][0], 2.0f);
        const float w = c.effective;
        const auto blended = gltest::read_rgba(world);
        EXPECT_NEAR(centre(blended, world)[0], w * history_v + (1 - w) * frame_v, 1.0);
        EXPECT_NEAR(centre(blended, world)[1], w * (history_v / 2) + (1 - w) * frame_v, 1.0);
        EXPECT_NEAR(centre(blended, world)[2], (1 - w) * frame_v, 1.0);
        const auto history = gltest::read_rgba(test_game().taa.history);
        // The history must equal the blended picture and not the raw frame, since the next frame
        // blends over it.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(centre(history, test_game().taa.history)[k], centre(blended, world)[k]);
        taa_free_buffer();
    }
}

TEST_F(Taa, WeightZeroOnlyCopiesTheFrameIntoTheHistory) {
    if (IsSkipped()) return;
    g_client_config.render_taa = 1;
    g_client_config.render_taa_history_weight = 0.0f;
    ALLEGRO_BITMAP *world = bitmap(20, 20);
    ASSERT_EQ(taa_ensure_buffer(world), 1);
    // Almost white, so even a small share of the history would show in the frame of 30, 60 and 90.
    fill(test_game().taa.history, al_map_rgb(250, 250, 250));
    fill(world, al_map_rgb(30, 60, 90));
    al_set_target_bitmap(world);
    taa_resolve(world);
    const auto frame = gltest::read_rgba(world), history = gltest::read_rgba(test_game().taa.history);
    EXPECT_EQ(centre(frame, world)[0], 30);
    EXPECT_EQ(centre(frame, world)[2], 90);
    EXPECT_EQ(centre(history, world)[1], 60);
}

TEST_F(Taa, AResizedBufferBlendsWithABlackHistoryAndNothingRunsWhileOff) {
    if (IsSkipped()) return;
    g_client_config.render_taa = 1;
    g_client_config.render_taa_history_weight = 0.5f;
    ALLEGRO_BITMAP *small = bitmap(20, 20), *large = bitmap(30, 24);
    ASSERT_EQ(taa_ensure_buffer(small), 1);
    // White would give 0.5 * 255 + 0.5 * 100 = 177.5 if the old contents survived the resize; a
    // black history gives 50.
    fill(test_game().taa.history, al_map_rgb(255, 255, 255));
    fill(large, al_map_rgb(100, 100, 100));
    al_set_target_bitmap(large);
    taa_resolve(large); /* a new size: a new history, black */
    EXPECT_EQ(test_game().taa.width, 30);
    EXPECT_EQ(test_game().taa.height, 24);
    EXPECT_NEAR(centre(gltest::read_rgba(large), large)[0], 50, 1.0);
    g_client_config.render_taa = 0;
    // The frame is filled again because the resolve has changed it. The history is no longer
    // black, so staying at exactly 100 shows that no blend took place.
    fill(large, al_map_rgb(100, 100, 100));
    taa_resolve(large);
    EXPECT_EQ(centre(gltest::read_rgba(large), large)[0], 100);
    EXPECT_EQ(taa_ensure_buffer_checked(nullptr), 0);
}

TEST_F(Taa, TheFilterSwitchSetsTheMagnificationOfATexture) {
    if (IsSkipped()) return;
    ALLEGRO_BITMAP *b = bitmap(8, 8);
    auto mag = [b] {
        GLint v = 0;
        glBindTexture(GL_TEXTURE_2D, al_get_opengl_texture(b));
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &v);
        return v;
    };
    taa_apply_filter_to_bitmap(b, 1);
    EXPECT_EQ(mag(), GL_LINEAR);
    taa_apply_filter_to_bitmap(b, 0);
    EXPECT_EQ(mag(), GL_NEAREST);
    // A null bitmap must be accepted; the check is simply that the call returns.
    taa_apply_filter_to_bitmap(nullptr, 1);
}

// Asks OpenGL for the filter the texture really has, instead of trusting a flag kept by the
// program. It leaves the texture bound.
GLint mag_filter(ALLEGRO_BITMAP *b) {
    GLint v = 0;
    glBindTexture(GL_TEXTURE_2D, al_get_opengl_texture(b));
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &v);
    return v;
}

/* One sprite of each cache the live toggle reaches: an object's strip (the map renderer's), an
   entity's walk strip (the sprite caches') and a strip packed on an atlas page. */
TEST_F(Taa, TheFilterSwitchReachesEveryLoadedSprite) {
    if (IsSkipped()) return;
    ktest::TempDir dir;
    // The working directory changes before the assets are resolved and the strips written, so the
    // sprites come from the temporary directory.
    ktest::ScopedCwd cwd(dir.path());
    ASSERT_TRUE(cwd.ok());
    asset_resolve_init(nullptr);
    map_renderer_init();
    sprite_atlas_init();
    // A destructor does the clean-up because a failed ASSERT returns from the middle of the test.
    // Being declared after the directory objects, it runs before the directory goes away.
    struct Release {
        ~Release() {
            sprite_caches_clear();
            map_renderer_clear_sprite_cache();
            sprite_atlas_free();
        }
    } release;
    rtest::write_strip("objects/lamp", 8, 8, {100});
    rtest::write_strip("npcs/orc/orc_walk_s", 8, 8, {100});
    const StaticSprite *lamp = static_sprite_load("objects/lamp", nullptr);
    ASSERT_NE(lamp, nullptr);
    ASSERT_GT(lamp->frame_count, 0);
    const EntitySpriteSlot *orc = entity_sprite_get("npcs/orc");
    ASSERT_NE(orc, nullptr);
    // Only the walk strip for one direction is written, so the loop looks for the first facing
    // that has frames.
    int facing = 0;
    while (facing < FACING_COUNT && orc->walk.frame_count[facing] == 0) ++facing;
    ASSERT_LT(facing, FACING_COUNT);
    ALLEGRO_BITMAP *packed = sprite_atlas_pack_strip(al_create_bitmap(8, 8), 8);
    ASSERT_NE(packed, nullptr);
    struct Sprite {
        const char *what;
        ALLEGRO_BITMAP *bitmap;
    };
    // The bitmaps are taken once, before any switch, so the toggle has to change textures that are
    // already loaded.
    const Sprite sprites[] = {{"an object's strip", lamp->frames[0].bitmap},
                              {"an entity's walk strip", orc->walk.frames[facing][0].bitmap},
                              {"an atlas page", packed}};
    // Going 0, 1, 0 tests both directions of the switch, whatever filter the sprites were loaded
    // with.
    for (int linear : {0, 1, 0}) {
        taa_apply_filter_to_all_sprites(linear);
        for (const Sprite &sp : sprites)
            EXPECT_EQ(mag_filter(sp.bitmap), linear ? GL_LINEAR : GL_NEAREST) << sp.what << " after " << linear;
    }
    al_destroy_bitmap(packed);
}

}  // namespace
