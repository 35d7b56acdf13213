/* The sRGB pipeline against Mesa: the decoding curve, promotion in place, what OpenGL's own sRGB
   sampling makes of the promoted bytes (read back from a float framebuffer), and blending in
   linear space with the framebuffer's conversion on. */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gl_test_util.h"
#include "render/srgb.h"

namespace {

const auto *const allegro_env = ::testing::AddGlobalTestEnvironment(new gltest::AllegroEnvironment);

TEST(SrgbCurve, DecodesOnlyWhileTheSettingIsOn) {
    client_config_defaults(&g_client_config);
    g_client_config.render_srgb = 1;
    EXPECT_EQ(srgb_enabled(), 1);
    EXPECT_FLOAT_EQ(srgb_to_linear(0.04045f), 0.04045f / 12.92f);
    EXPECT_FLOAT_EQ(srgb_to_linear(1.0f), 1.0f);
    EXPECT_FLOAT_EQ(srgb_to_linear(0.0f), 0.0f);
    const ALLEGRO_COLOR c = srgb_color_to_linear(al_map_rgba_f(0.5f, 0.5f, 0.5f, 0.5f));
    EXPECT_NEAR(c.r, 0.2140f, 1e-4);
    EXPECT_NEAR(c.b, 0.2140f, 1e-4);
    EXPECT_FLOAT_EQ(c.a, 0.5f);
    g_client_config.render_srgb = 0;
    EXPECT_EQ(srgb_enabled(), 0);
    for (float v : {0.0f, 0.04045f, 0.5f, 0.73f, 1.0f}) EXPECT_FLOAT_EQ(srgb_to_linear(v), v);
    const ALLEGRO_COLOR same = srgb_color_to_linear(al_map_rgba_f(0.5f, 0.25f, 0.125f, 0.5f));
    EXPECT_FLOAT_EQ(same.r, 0.5f);
    EXPECT_FLOAT_EQ(same.g, 0.25f);
    srgb_promote_bitmap(nullptr); /* nothing, on or off */
}

class Srgb : public gltest::GlTest {
protected:
    /* A w x 1 bitmap whose pixel i holds grey level i (opaque). */
    ALLEGRO_BITMAP *ramp(int w) {
        ALLEGRO_BITMAP *b = bitmap(w, 1);
        ALLEGRO_LOCKED_REGION *r = al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
        EXPECT_NE(r, nullptr);
        auto *p = static_cast<unsigned char *>(r->data);
        for (int i = 0; i < w; ++i) p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = static_cast<unsigned char>(i), p[4 * i + 3] = 255;
        al_unlock_bitmap(b);
        return b;
    }
};

TEST_F(Srgb, MesaSamplesThePromotedBytesAsTheDecodingCurveGivesThem) {
    if (IsSkipped()) return;
    g_client_config.render_srgb = 1;
    ALLEGRO_BITMAP *grey = ramp(256);
    ASSERT_NE(gltest::internal_format(grey), GL_SRGB8_ALPHA8);
    srgb_promote_bitmap(grey);
    ASSERT_EQ(gltest::internal_format(grey), GL_SRGB8_ALPHA8);
    /* The same bytes, now read as sRGB. */
    const std::vector<unsigned char> kept = gltest::read_rgba(grey);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(kept[4 * i], i) << i;

    /* Sampled into a float framebuffer: OpenGL's decoding, not ours. Allegro keeps the viewport
       and projection of its target; the draw goes to the float framebuffer bound over it. */
    ALLEGRO_BITMAP *frame = bitmap(256, 1);
    GLuint tex = 0, fbo = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 256, 1, 0, GL_RGBA, GL_FLOAT, nullptr);
    al_set_target_bitmap(frame);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
    al_draw_bitmap(grey, 0, 0, 0);
    std::vector<float> linear(256 * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 256, 1, GL_RGBA, GL_FLOAT, linear.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
    al_set_target_backbuffer(display_);
    double worst = 0;
    for (int i = 0; i < 256; ++i) {
        const float want = srgb_to_linear(i / 255.0f);
        worst = std::max(worst, std::fabs(static_cast<double>(linear[4 * i]) - want));
        /* llvmpipe decodes with an approximation whose error grows to 1.2e-3 (0.18 %) near white:
           1e-3, or 0.2 % of the value where that is more. */
        EXPECT_NEAR(linear[4 * i], want, std::max(1e-3, 2e-3 * want)) << "level " << i;
        EXPECT_NEAR(linear[4 * i + 3], 1.0f, 1e-6);
    }
    RecordProperty("worst_difference", std::to_string(worst));
}

TEST_F(Srgb, HalfWhiteOverBlackBlendsInLinearSpaceWithTheFramebufferConversion) {
    if (IsSkipped()) return;
    g_client_config.render_srgb = 1;
    struct Case {
        bool conversion;
        int want;
    };
    /* Linear 0.5 encoded: 255 x (1.055 x 0.5^(1/2.4) - 0.055) = 187.5; stored as it is: 127.5. */
    for (const Case c : {Case{true, 188}, Case{false, 128}}) {
        ALLEGRO_BITMAP *b = bitmap(16, 16);
        srgb_promote_bitmap(b);
        al_set_target_bitmap(b);
        al_clear_to_color(al_map_rgb(0, 0, 0));
        if (c.conversion) srgb_enable_framebuffer();
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_INVERSE_ALPHA);
        al_draw_filled_rectangle(0, 0, 16, 16, al_map_rgba_f(1, 1, 1, 0.5f));
        srgb_disable_framebuffer();
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
        al_set_target_backbuffer(display_);
        const auto px = gltest::read_rgba(b);
        EXPECT_NEAR(gltest::at(px, 16, 8, 8)[0], c.want, 1) << (c.conversion ? "with" : "without");
    }
}

TEST_F(Srgb, PromotionTouchesOnlyTheTextureItIsGivenAndOnlyWhileOn) {
    if (IsSkipped()) return;
    ALLEGRO_BITMAP *early = ramp(8);
    srgb_promote_bitmap(early); /* the setting is off */
    EXPECT_NE(gltest::internal_format(early), GL_SRGB8_ALPHA8);
    g_client_config.render_srgb = 1;
    ALLEGRO_BITMAP *late = ramp(8);
    srgb_promote_bitmap(late);
    srgb_promote_bitmap(late); /* already sRGB: three queries and nothing else */
    EXPECT_EQ(gltest::internal_format(late), GL_SRGB8_ALPHA8);
    EXPECT_NE(gltest::internal_format(early), GL_SRGB8_ALPHA8) << "loaded while off: kept until promoted again";
    srgb_promote_bitmap(early);
    EXPECT_EQ(gltest::internal_format(early), GL_SRGB8_ALPHA8);
    /* A memory bitmap has no texture and is left alone. */
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *memory = al_create_bitmap(4, 4);
    srgb_promote_bitmap(memory);
    al_destroy_bitmap(memory);
}

}  // namespace
