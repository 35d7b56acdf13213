/* The Allegro-4 layer's drawing on memory bitmaps, without a display: the blend kinds against
   their formulas worked by hand, outlines that blend each pixel once, lines, circles and ellipses
   against their radii, pixel access, the magenta-keyed copy, the blit and sprite family (masked,
   stretched, flipped), blits onto the same bitmap, rotation and pivoting, and text placement. */
#include <gtest/gtest.h>

#include <allegro5/allegro_font.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "k_allegro_4.h"
#include "k_log.h"
#include "k_plant_test_util.h"
#include "k_test_support.h"

namespace {

// Draws on small bitmaps in memory and reads pixels back with getpixel, mostly comparing packed
// colours exactly and allowing a difference of 1 where a blend rounds. LayerEnv starts the layer
// once before the tests. The Draw fixture then puts the drawing mode and the blender, which are
// global state shared by the tests, back to known values around each test. Several tests run a
// table of cases: lay a background in solid mode, set the mode and blender, draw, then probe. The
// helpers turn a bitmap into something comparable: text pictures, a painted span, or a distance
// from an ideal curve.
class LayerEnv : public ::testing::Environment {
public:
    // A fatal failure here makes googletest run none of the tests, so they may take a started
    // layer for granted.
    void SetUp() override {
        // DISPLAY goes before allegro_init, so that initialisation cannot find an X server even on
        // a desktop machine.
        unsetenv("DISPLAY");
        ASSERT_EQ(allegro_init(), 0) << allegro_error;
        // Allegro keeps these flags per thread and applies them to bitmaps created later, so this
        // covers the thread that runs the tests. Memory bitmaps need no display.
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    }
};
// googletest owns the environment and deletes it. The variable exists only so that registration
// happens during static initialisation, before the tests run.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new LayerEnv);

// The blend tests compare red and at most green: their backgrounds are grey and blue equals green
// in their colours, so a third channel would repeat the second.
int red(int c) { return getr(c); }
int green(int c) { return getg(c); }

/* Every test starts in solid mode with the default translucency. */
class Draw : public ::testing::Test {
protected:
    // Both settings outlive a drawing call, so a test that counted on the last one's state would
    // depend on the order of the tests.
    void SetUp() override {
        solid_mode();
        set_trans_blender(0, 0, 0, 255);
    }
    // Runs even when an ASSERT ends a test early, so a translucent mode left on does not leak out
    // of the fixture.
    void TearDown() override {
        solid_mode();
        set_trans_blender(0, 0, 0, 255);
    }
};

// One row of the blend table: what is drawn, how the blender is set, and the red and green
// expected to within 1.
struct Blend {
    const char *name;
    int colour;
    // Fourth argument of set_trans_blender. In rows with per_pixel set, set_alpha_blender is
    // called afterwards and takes over.
    int trans_alpha;
    bool per_pixel;
    int want_r, want_g; /* over a grey of 200 */
};

// Each case fills the middle 2 x 2 of a 4 x 4 bitmap. For grey 100 at 128 the sum is 100 * 129/256
// + 200 * 127/256 = 50.4 + 99.2 = 149.6, so 150. Black at 255 comes to 200/256 - 1, just below
// zero, and has to end at 0 rather than wrap round. The last row works because makecol leaves the
// alpha byte 0, which per-pixel blending takes as fully transparent.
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
        // The previous case left translucent mode on; the background must be exactly 200, as the
        // expected values start from it.
        solid_mode();
        clear_to_color(b, makecol(200, 200, 200));
        drawing_mode(DRAW_MODE_TRANS, NULL, 0, 0);
        set_trans_blender(0, 0, 0, c.trans_alpha);
        // Has to follow set_trans_blender, as the later call decides which alpha counts.
        if (c.per_pixel) set_alpha_blender();
        rectfill(b, 1, 1, 2, 2, c.colour);
        const int p = getpixel(b, 1, 1);
        // The tolerance covers rounding: per-pixel red at 64 works out at about 214.0 for red and
        // 149.2 for green.
        EXPECT_NEAR(red(p), c.want_r, 1) << c.name;
        EXPECT_NEAR(green(p), c.want_g, 1) << c.name;
        EXPECT_EQ(getpixel(b, 0, 0), makecol(200, 200, 200)) << c.name << ": outside the rectangle";
    }
    destroy_bitmap(b);
}

// Solid mode writes the alpha byte as given and blends nothing: 128, 10, 20, 30 are the bytes 80
// 0A 14 1E. The cast to unsigned is there because the top bit makes the packed int negative.
TEST_F(Draw, SolidMode_CopiesTheColourWithItsAlpha) {
    BITMAP *b = create_bitmap(3, 3);
    rectfill(b, 0, 0, 2, 2, makeacol(10, 20, 30, 128));
    EXPECT_EQ(static_cast<unsigned>(getpixel(b, 1, 1)), 0x800A141Eu);
    destroy_bitmap(b);
}

// Guards against grouping the waiting shapes by kind. Drawing both blacks first and the white last
// would give 200 -> 99 -> 48.5 -> 152.6, far from the 87.8 that call order gives.
TEST_F(Draw, TranslucentShapesInOneBatch_BlendInCallOrder) {
    BITMAP *b = create_bitmap(2, 2);
    clear_to_color(b, makecol(200, 200, 200));
    drawing_mode(DRAW_MODE_TRANS, NULL, 0, 0);
    set_trans_blender(0, 0, 0, 128);
    /* Kinds alternate, so each call starts a new batch; the order must hold. */
    rectfill(b, 0, 0, 1, 1, makecol(0, 0, 0));       /* 200 -> 99 */
    rectfill(b, 0, 0, 1, 1, makecol(255, 255, 255)); /* 99 -> 255*129/256 + 99*127/256 = 177.6 */
    rectfill(b, 0, 0, 1, 1, makecol(0, 0, 0));       /* 177.6 -> 177.6/2 - 1 = 87.8 */
    // Reading the pixel must first bring in the shapes still waiting in the batch, or it would
    // show an earlier stage.
    EXPECT_NEAR(red(getpixel(b, 0, 0)), 88, 1);
    destroy_bitmap(b);
}

// Four full sides would cover the corners twice. A second blend takes 227.7 to 128.5 + 227.7 *
// 127/256 = 241.5, well outside the tolerance, so a doubled corner or side shows up.
TEST_F(Draw, TranslucentRect_BlendsEachOutlinePixelOnce) {
    struct Box {
        int x1, y1, x2, y2;
    };
    // The shapes where sides meet or coincide: one row, two rows with no interior, three rows with
    // a one-row interior, a single column, a square, and the same square given from its
    // bottom-right corner.
    const Box boxes[] = {{1, 1, 6, 1}, {1, 1, 6, 2}, {1, 1, 6, 3}, {2, 1, 2, 5}, {1, 1, 6, 6}, {6, 6, 1, 1}};
    const int once = 227; /* 255 * 129/256 + 200 * 127/256 */
    BITMAP *b = create_bitmap(8, 8);
    for (const Box &box : boxes) {
        solid_mode();
        clear_to_color(b, makecol(200, 200, 200));
        drawing_mode(DRAW_MODE_TRANS, NULL, 0, 0);
        set_trans_blender(0, 0, 0, 128);
        rect(b, box.x1, box.y1, box.x2, box.y2, makecol(255, 255, 255));
        // The last box runs from (6, 6) to (1, 1), so the corners are put in order before pixels
        // are classed as edge or inside.
        const int l = std::min(box.x1, box.x2), r = std::max(box.x1, box.x2);
        const int t = std::min(box.y1, box.y2), bo = std::max(box.y1, box.y2);
        for (int y = 0; y < 8; y++) {
            for (int x = 0; x < 8; x++) {
                const bool inside = x >= l && x <= r && y >= t && y <= bo;
                // In the box two rows high this holds for all twelve pixels, so the whole box is
                // expected to be blended once.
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
    // Only exact white becomes '#', so a line that came out blended or tinted would read as '.'
    // and fail. The size comes from the bitmap, and each row ends in a newline, which the expected
    // strings must have too.
    std::string out;
    for (int y = 0; y < b->h; y++) {
        for (int x = 0; x < b->w; x++) out += getpixel(b, x, y) == makecol(255, 255, 255) ? '#' : '.';
        out += '\n';
    }
    return out;
}

// Each line is drawn on a new bitmap and the whole picture is compared, so a stray pixel fails as
// surely as a missing one.
TEST_F(Draw, Lines_CoverTheirEndPixelsAndNothingBeside) {
    struct Line {
        int x1, y1, x2, y2;
        const char *want;
    };
    // One line along a row, one up a column from its lower end, a diagonal that sets one pixel a
    // row, and a line whose ends coincide, which still has to set that pixel.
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
    // The arguments are x1, y, x2 here and x, y1, y2 for vline. Both calls give the larger end
    // first, so the ends must be put in order by the callee.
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
            // On the diagonals with sums 5 and 6 the result depends on how the rasteriser treats
            // the edge, so they are left out. (2, 2) with sum 4 must be covered, (4, 3) with sum 7
            // must not.
            if (x + y != 5 && x + y != 6) {
                EXPECT_EQ(getpixel(b, x, y) != 0, x + y < 5) << x << "," << y;
            }
        }
    }
    destroy_bitmap(b);
}

// An opaque pixel comes back in the form makecol packs, with the alpha byte 0, so it can be
// compared with a makecol value directly. An alpha of 128 is kept. An untouched pixel reads 0.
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
    // -1 cannot be mistaken for a pixel: it would be white with alpha 255, and that is returned as
    // 0xFFFFFF.
    EXPECT_EQ(getpixel(b, -1, 0), -1);
    EXPECT_EQ(getpixel(b, 4, 0), -1);
    EXPECT_EQ(getpixel(NULL, 0, 0), -1);
    /* The lock that pixel access keeps open closes for the next drawing call. */
    rectfill(b, 0, 1, 3, 1, makecol(7, 7, 7));
    EXPECT_EQ(getpixel(b, 3, 1), makecol(7, 7, 7));
    // Row 0 lies outside the fill, so this checks that pixels written under the lock survived its
    // closing.
    EXPECT_EQ(getpixel(b, 0, 0), makecol(1, 2, 3));
    destroy_bitmap(b);
}

// bmp_write_line returns the row's address as an integer, with 0 for failure, so it is cast to a
// pointer to 32-bit pixels before use.
TEST_F(Draw, PixelRows_WriteThroughTheLock) {
    BITMAP *b = create_bitmap(3, 2);
    auto *row = reinterpret_cast<uint32_t *>(bmp_write_line(b, 1));
    ASSERT_NE(row, nullptr);
    // Raw access goes past the colour conversion of putpixel, so the alpha byte FF has to be
    // written by hand. getpixel then drops it.
    row[2] = 0xFF112233u;
    // Ends the direct access; row must not be used after this.
    bmp_unwrite_line(b);
    EXPECT_EQ(getpixel(b, 2, 1), 0x112233);
    // The bitmap has rows 0 and 1, so row 2 and row -1 are refused with a zero address.
    EXPECT_EQ(bmp_write_line(b, 2), 0u);
    EXPECT_EQ(bmp_read_line(b, -1), 0u);
    // getpixel above may read the locked memory itself; the copy shows that a blit from the bitmap
    // sees the write as well.
    BITMAP *copy = create_bitmap(3, 2);
    blit(b, copy, 0, 0, 0, 0, 3, 2);
    EXPECT_EQ(getpixel(copy, 2, 1), 0x112233);
    destroy_bitmap(copy);
    destroy_bitmap(b);
}

// The first draw makes the sprite's magenta-keyed copy. The later steps change the sprite by
// different routes, a pixel write and a batched shape, and each change has to show in the next
// draw.
TEST_F(Draw, DrawSprite_LeavesMagentaOutAndSeesLaterChanges) {
    BITMAP *sprite = create_bitmap(4, 4);
    BITMAP *dest = create_bitmap(4, 4);
    clear_to_color(sprite, A4_MASK_COLOR);
    putpixel(sprite, 1, 1, makecol(255, 255, 255));
    clear_to_color(dest, makecol(0, 0, 255));
    draw_sprite(dest, sprite, 0, 0);
    EXPECT_EQ(getpixel(dest, 1, 1), makecol(255, 255, 255));
    EXPECT_EQ(getpixel(dest, 2, 2), makecol(0, 0, 255));

    // This pixel was magenta at the first draw, so a stale copy would leave the blue of dest at
    // (2, 2).
    putpixel(sprite, 2, 2, makecol(255, 0, 0));
    draw_sprite(dest, sprite, 0, 0);
    EXPECT_EQ(getpixel(dest, 2, 2), makecol(255, 0, 0)) << "the masked copy was not remade after putpixel";

    /* A shape still waiting in the batch is part of the sprite when it is drawn. */
    drawing_mode(DRAW_MODE_TRANS, NULL, 0, 0);
    // At 255 the fill is opaque, so the expected green is exact although it goes through
    // translucent mode.
    set_trans_blender(0, 0, 0, 255);
    rectfill(sprite, 3, 3, 3, 3, makecol(0, 255, 0));
    solid_mode();
    draw_sprite(dest, sprite, 0, 0);
    EXPECT_EQ(getpixel(dest, 3, 3), makecol(0, 255, 0));

    clear_to_color(dest, makecol(0, 0, 255));
    // Column x lands at 3 - x: the white pixel moves from column 1 to column 2, and the magenta of
    // column 2 leaves dest blue at column 1.
    draw_sprite_h_flip(dest, sprite, 0, 0);
    EXPECT_EQ(getpixel(dest, 2, 1), makecol(255, 255, 255));
    EXPECT_EQ(getpixel(dest, 1, 1), makecol(0, 0, 255));
    destroy_bitmap(sprite);
    destroy_bitmap(dest);
}

// Columns 0 to 5 move to 2 to 7, so source and target overlap. A plain copy from left to right
// would read columns it had already overwritten and repeat 0, 10, 0, 10; the right result is 0,
// 10, 0, 10, 20, 30, 40, 50.
TEST_F(Draw, BlitOntoItself_CopiesThePixelsAsTheyWere) {
    BITMAP *b = create_bitmap(8, 1);
    for (int x = 0; x < 8; x++) putpixel(b, x, 0, makecol(x * 10, 0, 0));
    blit(b, b, 0, 0, 2, 0, 6, 1);
    for (int x = 0; x < 2; x++) EXPECT_EQ(red(getpixel(b, x, 0)), x * 10);
    for (int x = 2; x < 8; x++) EXPECT_EQ(red(getpixel(b, x, 0)), (x - 2) * 10) << x;
    destroy_bitmap(b);
}

// Angles are 16.16 fixed point with 256 units to the full circle, so 64 << 16 is a quarter turn.
// The sprite covers 2 to 5 both ways and turns about (4, 4): the red pixel's centre (2.5, 2.5)
// lies 1.5 left and 1.5 above, and goes to 1.5 right and 1.5 above, (5.5, 2.5), which is pixel (5,
// 2).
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
    // Angle 0 and scale 2 in 16.16: the 4 x 4 sprite fills the 8 x 8 dest, and the red pixel
    // covers columns and rows 0 and 1.
    rotate_scaled_sprite(dest, sprite, 0, 0, 0, 2 << 16);
    EXPECT_EQ(getpixel(dest, 1, 1), makecol(255, 0, 0));
    EXPECT_EQ(getpixel(dest, 7, 7), makecol(255, 255, 255));
    clear_bitmap(dest);
    // The sprite's corner (0, 0) is held at (4, 4). The red pixel's centre, half a pixel right and
    // below, turns to half left and below, (3.5, 4.5). The whole sprite swings into columns 0 to
    // 3, so (4, 4) itself stays empty.
    pivot_sprite(dest, sprite, 4, 4, 0, 0, 64 << 16);
    EXPECT_EQ(getpixel(dest, 3, 4), makecol(255, 0, 0)) << "the pivot point sits at (4, 4), a quarter turned";
    EXPECT_EQ(getpixel(dest, 0, 7), makecol(255, 255, 255));
    EXPECT_EQ(getpixel(dest, 4, 4), 0);
    destroy_bitmap(sprite);
    destroy_bitmap(dest);
}

/* ---- circles and ellipses ---- */

bool white_at(BITMAP *b, int x, int y) { return getpixel(b, x, y) == makecol(255, 255, 255); }

/* Where a pixel's centre lies against the ellipse about the centre of pixel (x, y) with radii
   rx, ry: its distance along the ray from the centre, in pixels, less the radius there (0 on
   the curve, negative inside). */
double off_curve(int px, int py, int x, int y, double rx, double ry) {
    const double dx = px - x, dy = py - y;
    // q is the distance measured in radii, 1 on the curve, so the radius along this ray is hypot /
    // q. Three pixels right of the centre with rx 7, q is 3/7 and the result is 3 - 7 = -4.
    // Neither radius may be 0.
    const double q = std::sqrt(dx * dx / (rx * rx) + dy * dy / (ry * ry));
    // At the centre there is no ray and q would be a divisor of 0; the nearest edge is the smaller
    // radius away.
    return q == 0 ? -std::min(rx, ry) : (q - 1) * std::hypot(dx, dy) / q;
}

TEST_F(Draw, CirclesAndEllipses_CoverWhatTheirRadiiSayAboutThePixelCentre) {
    /* Every shape about the centre of pixel (x, y): the filled ones reach half a pixel beyond
       the radius, the outlines are a band one pixel wide on it. Pixels whose centres lie clearly
       on a side of the edge are checked; those within the rasteriser's reach of it are not. */
    struct Shape {
        const char *name;
        // Lambdas without captures convert to this one pointer type, so circles and ellipses share
        // the table; the circle entries ignore ry.
        void (*draw)(BITMAP *, int x, int y, int rx, int ry, int colour);
        int x, y, rx, ry;
        bool filled;
    };
    const Shape shapes[] = {
        {"circle", [](BITMAP *b, int x, int y, int r, int, int c) { circle(b, x, y, r, c); }, 9, 8, 5, 5, false},
        {"circlefill", [](BITMAP *b, int x, int y, int r, int, int c) { circlefill(b, x, y, r, c); }, 9, 8, 5, 5, true},
        {"circlefill of radius 0", [](BITMAP *b, int x, int y, int r, int, int c) { circlefill(b, x, y, r, c); }, 4, 4, 0, 0, true},
        {"ellipse", [](BITMAP *b, int x, int y, int rx, int ry, int c) { ellipse(b, x, y, rx, ry, c); }, 9, 8, 7, 3, false},
        {"ellipsefill", [](BITMAP *b, int x, int y, int rx, int ry, int c) { ellipsefill(b, x, y, rx, ry, c); }, 9, 8, 7, 3, true},
        {"ellipsefill, tall", [](BITMAP *b, int x, int y, int rx, int ry, int c) { ellipsefill(b, x, y, rx, ry, c); }, 9, 8, 2, 6, true},
    };
    for (const Shape &sh : shapes) {
        // With the centre at (9, 8), even the radius of 7 stays clear of the borders, so clipping
        // plays no part.
        BITMAP *b = create_bitmap(19, 17);
        sh.draw(b, sh.x, sh.y, sh.rx, sh.ry, makecol(255, 255, 255));
        int checked = 0;
        for (int py = 0; py < b->h; py++) {
            for (int px = 0; px < b->w; px++) {
                // For circlefill of radius 5 the edge lies at 5.5: the pixel 5 to the right is 0.5
                // inside and must be set, the one 6 to the right is 0.5 outside and must not. With
                // radius 0 the edge is at 0.5, which leaves just the centre pixel and keeps the
                // divisors above zero.
                const double reach = sh.filled ? 0.5 : 0.0;
                const double off = off_curve(px, py, sh.x, sh.y, sh.rx + reach, sh.ry + reach);
                bool want;
                if (sh.filled && off < -0.35)
                    want = true;
                else if (sh.filled && off > 0.35)
                    want = false;
                else if (!sh.filled && std::fabs(off) < 0.3)
                    want = true;
                else if (!sh.filled && std::fabs(off) > 0.8)
                    want = false;
                else
                    continue;
                checked++;
                EXPECT_EQ(white_at(b, px, py), want) << sh.name << " at " << px << "," << py << " (" << off << " off)";
            }
        }
        // There are 19 * 17 = 323 pixels; this makes sure the skipped band has not swallowed most
        // of the check.
        EXPECT_GT(checked, 200) << sh.name;
        destroy_bitmap(b);
    }
    /* The four ends of an outline's axes. */
    BITMAP *b = create_bitmap(19, 17);
    ellipse(b, 9, 8, 7, 3, makecol(255, 255, 255));
    // Exact pixels, without the tolerance above: 9 - 7 = 2 and 9 + 7 = 16 on the long axis, 8 - 3
    // = 5 and 8 + 3 = 11 on the short one.
    for (auto [x, y] : {std::pair{2, 8}, {16, 8}, {9, 5}, {9, 11}}) EXPECT_TRUE(white_at(b, x, y)) << x << "," << y;
    EXPECT_FALSE(white_at(b, 9, 8));
    EXPECT_FALSE(white_at(b, 3, 8)) << "one pixel inside the end of the long axis";
    destroy_bitmap(b);
    // With no bitmap there is no result to compare; returning at all is the check.
    circle(NULL, 1, 1, 1, 0);
    ellipsefill(NULL, 1, 1, 1, 1, 0);
}

// Runs each shape in white, in black and then in solid mode, always probing one pixel the shape
// covers.
TEST_F(Draw, TranslucentCirclesAndEllipses_BlendByTheirKind) {
    struct Case {
        const char *name;
        void (*draw)(BITMAP *, int colour);
        int x, y; /* a pixel the shape covers once */
    };
    // Outlines are probed at an axis end, as 5 - 4 = 1 for the circle's top and the ellipse's
    // left; filled shapes at their centre. All of them end at 9, so (10, 10) stays background.
    const Case cases[] = {
        {"circle", [](BITMAP *b, int c) { circle(b, 5, 5, 4, c); }, 5, 1},
        {"circlefill", [](BITMAP *b, int c) { circlefill(b, 5, 5, 4, c); }, 5, 5},
        {"ellipse", [](BITMAP *b, int c) { ellipse(b, 5, 5, 4, 2, c); }, 1, 5},
        {"ellipsefill", [](BITMAP *b, int c) { ellipsefill(b, 5, 5, 4, 2, c); }, 5, 5},
    };
    /* Worked as for rectfill over a grey of 200 at translucency 128: white is kind 1, black kind 2. */
    const struct {
        int colour, want;
    } colours[] = {{makecol(255, 255, 255), 227}, {makecol(0, 0, 0), 99}};
    BITMAP *b = create_bitmap(11, 11);
    for (const Case &c : cases) {
        for (const auto &col : colours) {
            solid_mode();
            clear_to_color(b, makecol(200, 200, 200));
            drawing_mode(DRAW_MODE_TRANS, NULL, 0, 0);
            set_trans_blender(0, 0, 0, 128);
            c.draw(b, col.colour);
            EXPECT_NEAR(red(getpixel(b, c.x, c.y)), col.want, 1) << c.name << " in " << std::hex << col.colour;
            EXPECT_EQ(getpixel(b, 10, 10), makecol(200, 200, 200)) << c.name << ": outside the shape";
        }
        // An alpha byte of 0 must not make the shape vanish here: solid mode takes it as opaque.
        solid_mode();
        clear_to_color(b, makecol(200, 200, 200));
        c.draw(b, makeacol(10, 20, 30, 0));
        EXPECT_EQ(getpixel(b, c.x, c.y), makecol(10, 20, 30)) << c.name << ": solid mode draws opaque";
    }
    destroy_bitmap(b);
}

/* ---- blits and sprites ---- */

/* A bitmap as one letter a pixel, rows ended by newlines: R G B W K Y M for red, green, blue,
   white, black, yellow and magenta, '?' for anything else. */
std::string letters(BITMAP *b) {
    const struct {
        int colour;
        char letter;
    } names[] = {{makecol(255, 0, 0), 'R'},   {makecol(0, 255, 0), 'G'}, {makecol(0, 0, 255), 'B'},
                 {makecol(255, 255, 255), 'W'}, {makecol(0, 0, 0), 'K'},   {makecol(255, 255, 0), 'Y'},
                 {A4_MASK_COLOR, 'M'}};
    // Untouched pixels read 0 and would show as 'K' like black ones, so a caller that has to tell
    // them apart clears to another colour first. 'M' means that the magenta itself was copied.
    std::string out;
    for (int y = 0; y < b->h; y++) {
        for (int x = 0; x < b->w; x++) {
            char c = '?';
            for (const auto &n : names)
                if (getpixel(b, x, y) == n.colour) c = n.letter;
            out += c;
        }
        out += '\n';
    }
    return out;
}

// Comparing the whole 6 x 4 dest shows both what was drawn and what was left alone. Magenta
// arrives as 'M' through the plain blits and leaves 'Y' through the masked ones and the sprites.
TEST_F(Draw, BlitsAndSprites_CopyScaleFlipAndMaskAsTheirNamesSay) {
    /* A 3 x 2 source with a magenta pixel, drawn onto yellow. */
    BITMAP *src = create_bitmap(3, 2);
    const int row0[] = {makecol(255, 0, 0), makecol(0, 255, 0), A4_MASK_COLOR};
    const int row1[] = {makecol(0, 0, 255), makecol(255, 255, 255), makecol(0, 0, 0)};
    for (int x = 0; x < 3; x++) putpixel(src, x, 0, row0[x]), putpixel(src, x, 1, row1[x]);
    struct Case {
        const char *name;
        // The blits take the source first and the sprite calls the destination first; the lambdas
        // hide that behind one order.
        void (*draw)(BITMAP *src, BITMAP *dst);
        const char *want;
    };
    // Clipping must shift the source too: placed at x = -1, the column R, B falls off and G, W
    // lands in column 0. In the stretched part, the source columns 1 and 2 become 4 columns from
    // dest column 2 on, GGMM. Flips move the transparent pixel along with the rest. A width or
    // height of 0, a negative width and a NULL source leave the yellow as it was.
    const Case cases[] = {
        {"blit", [](BITMAP *s, BITMAP *d) { blit(s, d, 0, 0, 1, 1, 3, 2); }, "YYYYYY\nYRGMYY\nYBWKYY\nYYYYYY\n"},
        {"blit of a part", [](BITMAP *s, BITMAP *d) { blit(s, d, 1, 0, 0, 2, 2, 2); }, "YYYYYY\nYYYYYY\nGMYYYY\nWKYYYY\n"},
        {"blit past the left edge", [](BITMAP *s, BITMAP *d) { blit(s, d, 0, 0, -1, 0, 3, 2); }, "GMYYYY\nWKYYYY\nYYYYYY\nYYYYYY\n"},
        {"masked_blit", [](BITMAP *s, BITMAP *d) { masked_blit(s, d, 0, 0, 1, 1, 3, 2); }, "YYYYYY\nYRGYYY\nYBWKYY\nYYYYYY\n"},
        {"stretch_blit", [](BITMAP *s, BITMAP *d) { stretch_blit(s, d, 0, 0, 3, 2, 0, 0, 6, 4); }, "RRGGMM\nRRGGMM\nBBWWKK\nBBWWKK\n"},
        {"stretch_blit of a part", [](BITMAP *s, BITMAP *d) { stretch_blit(s, d, 1, 0, 2, 2, 2, 0, 4, 2); }, "YYGGMM\nYYWWKK\nYYYYYY\nYYYYYY\n"},
        {"masked_stretch_blit", [](BITMAP *s, BITMAP *d) { masked_stretch_blit(s, d, 0, 0, 3, 2, 0, 0, 6, 4); }, "RRGGYY\nRRGGYY\nBBWWKK\nBBWWKK\n"},
        {"draw_sprite", [](BITMAP *s, BITMAP *d) { draw_sprite(d, s, 3, 2); }, "YYYYYY\nYYYYYY\nYYYRGY\nYYYBWK\n"},
        {"draw_sprite_h_flip", [](BITMAP *s, BITMAP *d) { draw_sprite_h_flip(d, s, 0, 0); }, "YGRYYY\nKWBYYY\nYYYYYY\nYYYYYY\n"},
        {"draw_sprite_v_flip", [](BITMAP *s, BITMAP *d) { draw_sprite_v_flip(d, s, 0, 0); }, "BWKYYY\nRGYYYY\nYYYYYY\nYYYYYY\n"},
        {"draw_sprite_vh_flip", [](BITMAP *s, BITMAP *d) { draw_sprite_vh_flip(d, s, 0, 0); }, "KWBYYY\nYGRYYY\nYYYYYY\nYYYYYY\n"},
        {"stretch_sprite", [](BITMAP *s, BITMAP *d) { stretch_sprite(d, s, 0, 0, 6, 4); }, "RRGGYY\nRRGGYY\nBBWWKK\nBBWWKK\n"},
        {"blit of width 0", [](BITMAP *s, BITMAP *d) { blit(s, d, 0, 0, 0, 0, 0, 2); }, "YYYYYY\nYYYYYY\nYYYYYY\nYYYYYY\n"},
        {"stretch_blit to height 0", [](BITMAP *s, BITMAP *d) { stretch_blit(s, d, 0, 0, 3, 2, 0, 0, 6, 0); }, "YYYYYY\nYYYYYY\nYYYYYY\nYYYYYY\n"},
        {"stretch_sprite of width -6", [](BITMAP *s, BITMAP *d) { stretch_sprite(d, s, 0, 0, -6, 4); }, "YYYYYY\nYYYYYY\nYYYYYY\nYYYYYY\n"},
        {"NULL source", [](BITMAP *, BITMAP *d) { masked_blit(NULL, d, 0, 0, 0, 0, 3, 2); draw_sprite_v_flip(d, NULL, 0, 0); }, "YYYYYY\nYYYYYY\nYYYYYY\nYYYYYY\n"},
    };
    for (const Case &c : cases) {
        BITMAP *dst = create_bitmap(6, 4);
        clear_to_color(dst, makecol(255, 255, 0));
        c.draw(src, dst);
        EXPECT_EQ(letters(dst), c.want) << c.name;
        destroy_bitmap(dst);
    }
    // The masked calls need a keyed version of the source, yet the source's own magenta pixel must
    // still be there.
    EXPECT_EQ(letters(src), "RGM\nBWK\n") << "the source stays as it was";
    stretch_blit(src, NULL, 0, 0, 3, 2, 0, 0, 6, 4);
    destroy_bitmap(src);
}

TEST_F(Draw, PivotScaledSprite_PlacesThePivotAndScalesAboutIt) {
    /* A white 4 x 4 sprite, red at (0, 0), magenta at (3, 3), its point (2, 2) placed at (8, 8)
       twice as large: each sprite pixel covers 2 x 2, the red one at (4, 4), the magenta one
       left out at (10, 10). A quarter turn (clockwise on the screen) takes the red pixel's centre,
       3 left of and 3 above the pivot, to 3 right and 3 above: (10, 4); the magenta one to
       (4, 10). */
    BITMAP *sprite = create_bitmap(4, 4);
    BITMAP *dest = create_bitmap(16, 16);
    clear_to_color(sprite, makecol(255, 255, 255));
    putpixel(sprite, 0, 0, makecol(255, 0, 0));
    putpixel(sprite, 3, 3, A4_MASK_COLOR);
    // A dest pixel and the exact colour expected there; 0 stands for untouched, as dest is cleared
    // before each draw.
    struct Probe {
        int x, y;
        int want;
    };
    // At angle 0 the sprite covers 4 to 11 both ways, so (3, 3) and (12, 8) lie just beyond it.
    // The quarter turn keeps the same square, because the pivot is the sprite's centre.
    const struct {
        fixed angle;
        Probe probes[6];
    } turns[] = {
        {0,
         {{4, 4, makecol(255, 0, 0)}, {5, 5, makecol(255, 0, 0)}, {8, 8, makecol(255, 255, 255)},
          {10, 10, 0}, {3, 3, 0}, {12, 8, 0}}},
        {64 << 16,
         {{10, 4, makecol(255, 0, 0)}, {11, 5, makecol(255, 0, 0)}, {5, 9, makecol(255, 255, 255)},
          {4, 10, 0}, {5, 11, 0}, {8, 3, 0}}},
    };
    for (const auto &turn : turns) {
        clear_bitmap(dest);
        pivot_scaled_sprite(dest, sprite, 8, 8, 2, 2, turn.angle, 2 << 16);
        for (const Probe &p : turn.probes)
            EXPECT_EQ(getpixel(dest, p.x, p.y), p.want) << "angle " << (turn.angle >> 16) << " at " << p.x << "," << p.y;
    }
    /* At 1.5 a dest pixel's centre (px + 0.5) shows the sprite at 2 + (px + 0.5 - 8) / 1.5: pixel 5
       shows sprite column 0.33, pixel 4 lies before the sprite, pixel 10 shows 3.67 and 11 lies
       beyond. */
    clear_bitmap(dest);
    // 3 << 15 is 98304, or 1.5 in 16.16 fixed point.
    pivot_scaled_sprite(dest, sprite, 8, 8, 2, 2, 0, 3 << 15);
    const Probe scaled[] = {{5, 5, makecol(255, 0, 0)}, {4, 4, 0},  {7, 7, makecol(255, 255, 255)},
                            {10, 10, 0},                 {10, 8, makecol(255, 255, 255)}, {11, 8, 0}};
    for (const Probe &p : scaled) EXPECT_EQ(getpixel(dest, p.x, p.y), p.want) << "scale 1.5 at " << p.x << "," << p.y;
    pivot_scaled_sprite(dest, dest, 0, 0, 0, 0, 0, 1 << 16); /* onto itself: nothing */
    // Pixel (5, 5) still shows the red from the draw before, so the call onto itself changed
    // nothing there.
    EXPECT_EQ(getpixel(dest, 5, 5), makecol(255, 0, 0));
    destroy_bitmap(sprite);
    destroy_bitmap(dest);
}

/* The first and last columns of row 0 painted with the background. */
std::pair<int, int> painted_span(BITMAP *b, int bg) {
    // Both stay -1 when the colour is not found. Only the ends are reported, so a gap between them
    // goes unnoticed.
    int first = -1, last = -1;
    for (int x = 0; x < b->w; x++) {
        if (getpixel(b, x, 0) == bg) {
            if (first < 0) first = x;
            last = x;
        }
    }
    return {first, last};
}

// Widths are taken from the Allegro 5 font itself, so the expected columns hold for whatever font
// is in use. Passing NULL as the font has to measure and draw as the global font does.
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
    // The same x is the left edge, the middle or the column just past the right edge. A width of
    // 88 would start at 100, 56 and 12. The halving is an integer division, so an odd width rounds
    // down.
    const Case cases[] = {{textout_ex, 100, 100}, {textout_centre_ex, 100, 100 - w / 2}, {textout_right_ex, 100, 100 - w}};
    for (const Case &c : cases) {
        clear_bitmap(b);
        c.out(b, NULL, text, c.x, 0, bg, bg); /* text in the background's colour: one painted span */
        // The right end is first + w - 1 because the span includes both of its columns.
        EXPECT_EQ(painted_span(b, bg), std::make_pair(c.first, c.first + w - 1));
    }
    clear_bitmap(b);
    textprintf_centre_ex(b, font, 50, 0, bg, bg, "%s", text);
    // Holds only while half the width is at most 50; a longer text would be cut off at column 0.
    EXPECT_EQ(painted_span(b, bg).first, 50 - w / 2);
    destroy_bitmap(b);
}

// The global font is used wherever NULL is passed, so destroying it must have no effect: the
// pointer stays the same and measuring still works.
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
    // Channels keep only their low 8 bits: 257 becomes 1 and -1 becomes 255. makecol stores no
    // alpha, which geta reports as 255, while an alpha of 1 is already taken as given.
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
    // _a4_argb fills in FF where the alpha byte is 0 and leaves other values, such as 5, alone.
    EXPECT_EQ(static_cast<unsigned>(_a4_argb(makecol(1, 2, 3))), 0xFF010203u);
    EXPECT_EQ(_a4_argb(makeacol(1, 2, 3, 5)), makeacol(1, 2, 3, 5));
}

TEST_F(Draw, Creation_RefusesEmptySizesAndReportsLoadFailures) {
    EXPECT_EQ(create_bitmap(0, 5), nullptr);
    EXPECT_EQ(create_bitmap(5, -1), nullptr);
    // Has to exist before the failing loads, so that their log lines are caught.
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(load_bitmap("/nonexistent/picture.png", NULL), nullptr);
    // allegro_error holds the latest failure, so it is compared before the next failing call
    // replaces it.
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

// The alpha of 128 is the telling pixel: pre-multiplied on loading, 40, 50, 60 would come back as
// about 20, 25, 30.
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
    // The helper picks the paths and calls the lambda, which turns the layer's 0 for success into
    // true. b is captured by reference and must live until the helper returns.
    ktest::expect_save_ignores_planted_links([&](const std::string &path) { return save_bitmap(path.c_str(), b, NULL) == 0; },
                                             "b.png");
    destroy_bitmap(b);
}

// The mode stays solid from SetUp, so the blend comes from the blender alone. White over black at
// 128 gives 255 * 129/256 = 128.5; with the sprite's own alpha of 64 it gives about 64.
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
