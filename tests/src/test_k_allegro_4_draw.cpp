/* The Allegro-4 layer's drawing on memory bitmaps, without a display: the blend kinds against
   their formulas worked by hand, outlines that blend each pixel once, lines, pixel access, the
   magenta-keyed copy, blits onto the same bitmap, rotation and text placement. */
#include <gtest/gtest.h>

#include <allegro5/allegro_font.h>

#include <cstdlib>
#include <string>

#include "k_allegro_4.h"
#include "k_log.h"
#include "k_plant_test_util.h"
#include "k_test_support.h"

namespace {

class LayerEnv : public ::testing::Environment {
public:
    void SetUp() override {
        unsetenv("DISPLAY");
        ASSERT_EQ(allegro_init(), 0) << allegro_error;
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    }
};
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new LayerEnv);

int red(int c) { return getr(c); }
int green(int c) { return getg(c); }

/* Every test starts in solid mode with the default translucency. */
class Draw : public ::testing::Test {
protected:
    void SetUp() override {
        solid_mode();
        set_trans_blender(0, 0, 0, 255);
    }
    void TearDown() override {
        solid_mode();
        set_trans_blender(0, 0, 0, 255);
    }
};

struct Blend {
    const char *name;
    int colour;
    int trans_alpha;
    bool per_pixel;
    int want_r, want_g; /* over a grey of 200 */
};

TEST_F(Draw, TranslucentRectfill_BlendsByItsKindsFormulas) {
    /* Worked by hand: kind 1 is c * (a + 1) / 256 + 200 * (1 - (a + 1) / 256); kind 2 (black) is
       200 * (1 - a / 256) - 1; per-pixel alpha takes the colour's alpha byte literally. */
    const Blend cases[] = {
        {"black at 128 darkens", makecol(0, 0, 0), 128, false, 99, 99},
        {"grey at 128 blends at 129/256", makecol(100, 100, 100), 128, false, 150, 150},
        {"white at 255 is opaque", makecol(255, 255, 255), 255, false, 255, 255},
        {"black at 255 is opaque", makecol(0, 0, 0), 255, false, 0, 0},
        {"alpha 0 draws nothing", makecol(255, 255, 255), 0, false, 200, 200},
        {"black at 1 barely darkens", makecol(0, 0, 0), 1, false, 198, 198},
        {"per-pixel red at 64", makeacol(255, 0, 0, 64), 255, true, 214, 149},
        {"per-pixel alpha byte 0 draws nothing", makecol(255, 255, 255), 255, true, 200, 200},
    };
    BITMAP *b = create_bitmap(4, 4);
    ASSERT_NE(b, nullptr);
    for (const Blend &c : cases) {
        solid_mode();
        clear_to_color(b, makecol(200, 200, 200));
        drawing_mode(DRAW_MODE_TRANS, NULL, 0, 0);
        set_trans_blender(0, 0, 0, c.trans_alpha);
        if (c.per_pixel) set_alpha_blender();
        rectfill(b, 1, 1, 2, 2, c.colour);
        const int p = getpixel(b, 1, 1);
        EXPECT_NEAR(red(p), c.want_r, 1) << c.name;
        EXPECT_NEAR(green(p), c.want_g, 1) << c.name;
        EXPECT_EQ(getpixel(b, 0, 0), makecol(200, 200, 200)) << c.name << ": outside the rectangle";
    }
    destroy_bitmap(b);
}

TEST_F(Draw, SolidMode_CopiesTheColourWithItsAlpha) {
    BITMAP *b = create_bitmap(3, 3);
    rectfill(b, 0, 0, 2, 2, makeacol(10, 20, 30, 128));
    EXPECT_EQ(static_cast<unsigned>(getpixel(b, 1, 1)), 0x800A141Eu);
    destroy_bitmap(b);
}

TEST_F(Draw, TranslucentShapesInOneBatch_BlendInCallOrder) {
    BITMAP *b = create_bitmap(2, 2);
    clear_to_color(b, makecol(200, 200, 200));
    drawing_mode(DRAW_MODE_TRANS, NULL, 0, 0);
    set_trans_blender(0, 0, 0, 128);
    /* Kinds alternate, so each call starts a new batch; the order must hold. */
    rectfill(b, 0, 0, 1, 1, makecol(0, 0, 0));       /* 200 -> 99 */
    rectfill(b, 0, 0, 1, 1, makecol(255, 255, 255)); /* 99 -> 255*129/256 + 99*127/256 = 177.6 */
    rectfill(b, 0, 0, 1, 1, makecol(0, 0, 0));       /* 177.6 -> 177.6/2 - 1 = 87.8 */
    EXPECT_NEAR(red(getpixel(b, 0, 0)), 88, 1);
    destroy_bitmap(b);
}

TEST_F(Draw, TranslucentRect_BlendsEachOutlinePixelOnce) {
    struct Box {
        int x1, y1, x2, y2;
    };
    const Box boxes[] = {{1, 1, 6, 1}, {1, 1, 6, 2}, {1, 1, 6, 3}, {2, 1, 2, 5}, {1, 1, 6, 6}, {6, 6, 1, 1}};
    const int once = 227; /* 255 * 129/256 + 200 * 127/256 */
    BITMAP *b = create_bitmap(8, 8);
    for (const Box &box : boxes) {
        solid_mode();
        clear_to_color(b, makecol(200, 200, 200));
        drawing_mode(DRAW_MODE_TRANS, NULL, 0, 0);
        set_trans_blender(0, 0, 0, 128);
        rect(b, box.x1, box.y1, box.x2, box.y2, makecol(255, 255, 255));
        const int l = std::min(box.x1, box.x2), r = std::max(box.x1, box.x2);
        const int t = std::min(box.y1, box.y2), bo = std::max(box.y1, box.y2);
        for (int y = 0; y < 8; y++) {
            for (int x = 0; x < 8; x++) {
                const bool inside = x >= l && x <= r && y >= t && y <= bo;
                const bool edge = inside && (x == l || x == r || y == t || y == bo);
                EXPECT_NEAR(red(getpixel(b, x, y)), edge ? once : 200, 1)
                    << "rect " << box.x1 << "," << box.y1 << "-" << box.x2 << "," << box.y2 << " at " << x << "," << y;
            }
        }
    }
    destroy_bitmap(b);
}

/* The set pixels of a 12 by 12 bitmap after one drawing call, as a picture of '#' and '.'. */
std::string picture(BITMAP *b) {
    std::string out;
    for (int y = 0; y < b->h; y++) {
        for (int x = 0; x < b->w; x++) out += getpixel(b, x, y) == makecol(255, 255, 255) ? '#' : '.';
        out += '\n';
    }
    return out;
}

TEST_F(Draw, Lines_CoverTheirEndPixelsAndNothingBeside) {
    struct Line {
        int x1, y1, x2, y2;
        const char *want;
    };
    const Line lines[] = {
        {0, 1, 4, 1, ".....\n#####\n.....\n.....\n.....\n"},
        {2, 4, 2, 0, "..#..\n..#..\n..#..\n..#..\n..#..\n"},
        {0, 0, 4, 4, "#....\n.#...\n..#..\n...#.\n....#\n"},
        {3, 3, 3, 3, ".....\n.....\n.....\n...#.\n.....\n"},
    };
    for (const Line &l : lines) {
        BITMAP *b = create_bitmap(5, 5);
        line(b, l.x1, l.y1, l.x2, l.y2, makecol(255, 255, 255));
        EXPECT_EQ(picture(b), l.want) << l.x1 << "," << l.y1 << "-" << l.x2 << "," << l.y2;
        destroy_bitmap(b);
    }
    BITMAP *b = create_bitmap(5, 5);
    hline(b, 3, 0, 1, makecol(255, 255, 255));
    vline(b, 4, 4, 2, makecol(255, 255, 255));
    EXPECT_EQ(picture(b), ".###.\n.....\n....#\n....#\n....#\n");
    destroy_bitmap(b);
    /* A triangle through pixel centres: what lies clearly inside is covered, nothing beyond its
       long edge is. */
    b = create_bitmap(8, 8);
    triangle(b, 0, 0, 6, 0, 0, 6, makecol(255, 255, 255));
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) {
            if (x + y != 5 && x + y != 6) {
                EXPECT_EQ(getpixel(b, x, y) != 0, x + y < 5) << x << "," << y;
            }
        }
    }
    destroy_bitmap(b);
}

TEST_F(Draw, Getpixel_ReturnsOpaquePixelsWithoutTheirAlphaByte) {
    BITMAP *b = create_bitmap(4, 2);
    putpixel(b, 0, 0, makecol(1, 2, 3));
    putpixel(b, 1, 0, makeacol(1, 2, 3, 128));
    putpixel(b, 2, 0, makeacol(1, 2, 3, 255));
    putpixel(b, 9, 0, makecol(9, 9, 9)); /* outside: nothing */
    EXPECT_EQ(getpixel(b, 0, 0), makecol(1, 2, 3));
    EXPECT_EQ(getpixel(b, 1, 0), makeacol(1, 2, 3, 128));
    EXPECT_EQ(getpixel(b, 2, 0), makecol(1, 2, 3));
    EXPECT_EQ(getpixel(b, 3, 1), 0);
    EXPECT_EQ(getpixel(b, -1, 0), -1);
    EXPECT_EQ(getpixel(b, 4, 0), -1);
    EXPECT_EQ(getpixel(NULL, 0, 0), -1);
    /* The lock that pixel access keeps open closes for the next drawing call. */
    rectfill(b, 0, 1, 3, 1, makecol(7, 7, 7));
    EXPECT_EQ(getpixel(b, 3, 1), makecol(7, 7, 7));
    EXPECT_EQ(getpixel(b, 0, 0), makecol(1, 2, 3));
    destroy_bitmap(b);
}

TEST_F(Draw, PixelRows_WriteThroughTheLock) {
    BITMAP *b = create_bitmap(3, 2);
    auto *row = reinterpret_cast<uint32_t *>(bmp_write_line(b, 1));
    ASSERT_NE(row, nullptr);
    row[2] = 0xFF112233u;
    bmp_unwrite_line(b);
    EXPECT_EQ(getpixel(b, 2, 1), 0x112233);
    EXPECT_EQ(bmp_write_line(b, 2), 0u);
    EXPECT_EQ(bmp_read_line(b, -1), 0u);
    BITMAP *copy = create_bitmap(3, 2);
    blit(b, copy, 0, 0, 0, 0, 3, 2);
    EXPECT_EQ(getpixel(copy, 2, 1), 0x112233);
    destroy_bitmap(copy);
    destroy_bitmap(b);
}

TEST_F(Draw, DrawSprite_LeavesMagentaOutAndSeesLaterChanges) {
    BITMAP *sprite = create_bitmap(4, 4);
    BITMAP *dest = create_bitmap(4, 4);
    clear_to_color(sprite, A4_MASK_COLOR);
    putpixel(sprite, 1, 1, makecol(255, 255, 255));
    clear_to_color(dest, makecol(0, 0, 255));
    draw_sprite(dest, sprite, 0, 0);
    EXPECT_EQ(getpixel(dest, 1, 1), makecol(255, 255, 255));
    EXPECT_EQ(getpixel(dest, 2, 2), makecol(0, 0, 255));

    putpixel(sprite, 2, 2, makecol(255, 0, 0));
    draw_sprite(dest, sprite, 0, 0);
    EXPECT_EQ(getpixel(dest, 2, 2), makecol(255, 0, 0)) << "the masked copy was not remade after putpixel";

    /* A shape still waiting in the batch is part of the sprite when it is drawn. */
    drawing_mode(DRAW_MODE_TRANS, NULL, 0, 0);
    set_trans_blender(0, 0, 0, 255);
    rectfill(sprite, 3, 3, 3, 3, makecol(0, 255, 0));
    solid_mode();
    draw_sprite(dest, sprite, 0, 0);
    EXPECT_EQ(getpixel(dest, 3, 3), makecol(0, 255, 0));

    clear_to_color(dest, makecol(0, 0, 255));
    draw_sprite_h_flip(dest, sprite, 0, 0);
    EXPECT_EQ(getpixel(dest, 2, 1), makecol(255, 255, 255));
    EXPECT_EQ(getpixel(dest, 1, 1), makecol(0, 0, 255));
    destroy_bitmap(sprite);
    destroy_bitmap(dest);
}

TEST_F(Draw, BlitOntoItself_CopiesThePixelsAsTheyWere) {
    BITMAP *b = create_bitmap(8, 1);
    for (int x = 0; x < 8; x++) putpixel(b, x, 0, makecol(x * 10, 0, 0));
    blit(b, b, 0, 0, 2, 0, 6, 1);
    for (int x = 0; x < 2; x++) EXPECT_EQ(red(getpixel(b, x, 0)), x * 10);
    for (int x = 2; x < 8; x++) EXPECT_EQ(red(getpixel(b, x, 0)), (x - 2) * 10) << x;
    destroy_bitmap(b);
}

TEST_F(Draw, RotateSprite_TurnsAQuarterAboutTheCentre) {
    BITMAP *sprite = create_bitmap(4, 4);
    BITMAP *dest = create_bitmap(8, 8);
    clear_to_color(sprite, makecol(255, 255, 255));
    putpixel(sprite, 0, 0, makecol(255, 0, 0));
    rotate_sprite(dest, sprite, 2, 2, 64 << 16);
    /* Clockwise on the screen: the top-left corner goes to the top right. */
    EXPECT_EQ(getpixel(dest, 5, 2), makecol(255, 0, 0));
    EXPECT_EQ(getpixel(dest, 2, 2), makecol(255, 255, 255));
    EXPECT_EQ(getpixel(dest, 1, 1), 0) << "outside the turned sprite";
    clear_bitmap(dest);
    rotate_scaled_sprite(dest, sprite, 0, 0, 0, 2 << 16);
    EXPECT_EQ(getpixel(dest, 1, 1), makecol(255, 0, 0));
    EXPECT_EQ(getpixel(dest, 7, 7), makecol(255, 255, 255));
    clear_bitmap(dest);
    pivot_sprite(dest, sprite, 4, 4, 0, 0, 64 << 16);
    EXPECT_EQ(getpixel(dest, 3, 4), makecol(255, 0, 0)) << "the pivot point sits at (4, 4), a quarter turned";
    EXPECT_EQ(getpixel(dest, 0, 7), makecol(255, 255, 255));
    EXPECT_EQ(getpixel(dest, 4, 4), 0);
    destroy_bitmap(sprite);
    destroy_bitmap(dest);
}

/* The first and last columns of row 0 painted with the background. */
std::pair<int, int> painted_span(BITMAP *b, int bg) {
    int first = -1, last = -1;
    for (int x = 0; x < b->w; x++) {
        if (getpixel(b, x, 0) == bg) {
            if (first < 0) first = x;
            last = x;
        }
    }
    return {first, last};
}

TEST_F(Draw, TextAlignment_FollowsTheFontsTextWidth) {
    const char *text = "Hello world";
    const int w = al_get_text_width(font->font, text);
    ASSERT_EQ(text_length(NULL, text), w);
    ASSERT_EQ(text_height(NULL), al_get_font_line_height(font->font));
    const int bg = makecol(0, 0, 200);
    BITMAP *b = create_bitmap(300, 20);
    struct Case {
        void (*out)(BITMAP *, const FONT *, const char *, int, int, int, int);
        int x, first;
    };
    const Case cases[] = {{textout_ex, 100, 100}, {textout_centre_ex, 100, 100 - w / 2}, {textout_right_ex, 100, 100 - w}};
    for (const Case &c : cases) {
        clear_bitmap(b);
        c.out(b, NULL, text, c.x, 0, bg, bg); /* text in the background's colour: one painted span */
        EXPECT_EQ(painted_span(b, bg), std::make_pair(c.first, c.first + w - 1));
    }
    clear_bitmap(b);
    textprintf_centre_ex(b, font, 50, 0, bg, bg, "%s", text);
    EXPECT_EQ(painted_span(b, bg).first, 50 - w / 2);
    destroy_bitmap(b);
}

TEST_F(Draw, DestroyFont_LeavesTheGlobalFontAlone) {
    FONT *global = font;
    destroy_font(font);
    destroy_font(NULL);
    EXPECT_EQ(font, global);
    EXPECT_GT(text_length(font, "x"), 0);
}

TEST_F(Draw, Colours_PackAndUnpackAsAllegro4) {
    struct Case {
        int colour, r, g, b, a;
    };
    const Case cases[] = {{makecol(1, 2, 3), 1, 2, 3, 255},
                          {makecol(257, -1, 3), 1, 255, 3, 255},
                          {makeacol(1, 2, 3, 128), 1, 2, 3, 128},
                          {makeacol32(0, 0, 0, 1), 0, 0, 0, 1}};
    for (const Case &c : cases) {
        EXPECT_EQ(getr(c.colour), c.r);
        EXPECT_EQ(getg(c.colour), c.g);
        EXPECT_EQ(getb(c.colour), c.b);
        EXPECT_EQ(geta(c.colour), c.a);
    }
    EXPECT_EQ(static_cast<unsigned>(_a4_argb(makecol(1, 2, 3))), 0xFF010203u);
    EXPECT_EQ(_a4_argb(makeacol(1, 2, 3, 5)), makeacol(1, 2, 3, 5));
}

TEST_F(Draw, Creation_RefusesEmptySizesAndReportsLoadFailures) {
    EXPECT_EQ(create_bitmap(0, 5), nullptr);
    EXPECT_EQ(create_bitmap(5, -1), nullptr);
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(load_bitmap("/nonexistent/picture.png", NULL), nullptr);
    EXPECT_STREQ(allegro_error, "could not load /nonexistent/picture.png");
    EXPECT_TRUE(log.contains("could not load bitmap /nonexistent/picture.png"));
    EXPECT_EQ(load_ttf_font("/nonexistent/font.ttf", 12, 1), nullptr);
    EXPECT_STREQ(allegro_error, "could not load font /nonexistent/font.ttf");
    EXPECT_EQ(save_bitmap("/tmp/x.png", NULL, NULL), -1);
    /* NULL bitmaps and fonts draw nothing. */
    rectfill(NULL, 0, 0, 1, 1, 0);
    draw_sprite(NULL, NULL, 0, 0);
    textout_ex(NULL, NULL, "x", 0, 0, -1, -1);
    destroy_bitmap(NULL);
}

TEST_F(Draw, SavedAndLoadedBitmap_KeepsItsPixelsAndAlpha) {
    ktest::TempDir dir;
    BITMAP *b = create_bitmap(3, 1);
    putpixel(b, 0, 0, makecol(10, 20, 30));
    putpixel(b, 1, 0, makeacol(40, 50, 60, 128));
    ASSERT_EQ(save_bitmap(dir.file("b.png").c_str(), b, NULL), 0);
    destroy_bitmap(b);
    BITMAP *back = load_bitmap(dir.file("b.png").c_str(), NULL);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->w, 3);
    EXPECT_EQ(getpixel(back, 0, 0), makecol(10, 20, 30));
    EXPECT_EQ(getpixel(back, 1, 0), makeacol(40, 50, 60, 128)) << "loaded without pre-multiplied alpha";
    destroy_bitmap(back);
}

TEST_F(Draw, SavedBitmap_NeverWritesThroughAPlantedLink) {
    BITMAP *b = create_bitmap(4, 2);
    putpixel(b, 1, 1, makecol(200, 20, 30));
    ktest::expect_save_ignores_planted_links([&](const std::string &path) { return save_bitmap(path.c_str(), b, NULL) == 0; },
                                             "b.png");
    destroy_bitmap(b);
}

TEST_F(Draw, TransSprite_BlendsAtTheTranslucencyOrItsOwnAlpha) {
    BITMAP *sprite = create_bitmap(2, 1);
    BITMAP *dest = create_bitmap(2, 1);
    putpixel(sprite, 0, 0, makecol(255, 255, 255));
    putpixel(sprite, 1, 0, A4_MASK_COLOR);
    clear_to_color(dest, makecol(0, 0, 0));
    set_trans_blender(0, 0, 0, 128);
    draw_trans_sprite(dest, sprite, 0, 0);
    EXPECT_NEAR(red(getpixel(dest, 0, 0)), 128, 1);
    EXPECT_EQ(getpixel(dest, 1, 0), 0) << "magenta stays out";

    putpixel(sprite, 0, 0, makeacol(255, 255, 255, 64));
    clear_to_color(dest, makecol(0, 0, 0));
    set_alpha_blender();
    draw_trans_sprite(dest, sprite, 0, 0);
    EXPECT_NEAR(red(getpixel(dest, 0, 0)), 64, 1);
    destroy_bitmap(sprite);
    destroy_bitmap(dest);
}

}  // namespace
