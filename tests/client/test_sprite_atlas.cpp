/* The sprite atlas: the shelf rule as a table, the size and page limits (memory bitmaps, no
   display), and random strips packed on Mesa: inside their pages, never overlapping, each
   sub-bitmap holding exactly its strip's pixels, with the filter remembered for later pages. */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gl_test_util.h"
#include "k_log.h"
#include "k_test_support.h"
#include "render/sprite_atlas.h"

namespace {

// Registered while statics are initialised, before the tests run; googletest owns the object. The
// variable exists only to make the call happen.
const auto *const allegro_env = ::testing::AddGlobalTestEnvironment(new gltest::AllegroEnvironment);

TEST(SpriteAtlasShelf, PlacesStripsOnShelvesAsTheRuleSays) {
    // For a strip that does not fit, x and y are fillers and are not compared.
    struct Placement {
        int w, h;
        bool fits;
        int x, y; /* where it goes */
    };
    // Pages are written as pointer, shelf_x, shelf_y, shelf_h, used_px, and {} is an empty page.
    // The strips of a case go onto one page in order, so each placement depends on the ones before
    // it.
    struct Case {
        const char *what;
        SpriteAtlasPage start;
        std::vector<Placement> strips;
        SpriteAtlasPage end;
    };
    // In the first case the used pixels are 100*50 + 200*80 = 21000. In the fifth, 4000 + 100
    // passes 4096, so the shelf closes and the next starts at 3000 + 40 = 3040; 3040 + 1100 = 4140
    // is too high and fails, yet the new shelf stays, and 3040 + 1056 = 4096 then fits exactly. In
    // the last, the 1x1 strip closes the full shelf and finds no height left.
    const Case cases[] = {
        {"side by side on the first shelf", {}, {{100, 50, true, 0, 0}, {200, 80, true, 100, 0}}, {nullptr, 300, 0, 80, 21000}},
        {"3000 + 3000 > 4096 opens a shelf under the tallest", {}, {{3000, 100, true, 0, 0}, {3000, 100, true, 0, 100}},
         {nullptr, 3000, 100, 100, 600000}},
        {"edge to edge up to the page's width", {}, {{2048, 10, true, 0, 0}, {2048, 20, true, 2048, 0}, {1, 5, true, 0, 20}},
         {nullptr, 1, 20, 5, 61445}},
        {"3000 high below a shelf at 3100 does not fit", {nullptr, 0, 3100, 0, 0}, {{10, 3000, false, 0, 0}},
         {nullptr, 0, 3100, 0, 0}},
        {"a failed try may close the shelf", {nullptr, 4000, 3000, 40, 7}, {{100, 1100, false, 0, 0}, {100, 1056, true, 0, 3040}},
         {nullptr, 100, 3040, 1056, 7 + 105600}},
        {"exactly the page", {}, {{4096, 4096, true, 0, 0}, {1, 1, false, 0, 0}}, {nullptr, 0, 4096, 0, 4096 * 4096}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SpriteAtlasPage page = c.start;
        for (const Placement &p : c.strips) {
            // Starting at -1 keeps a placement that writes nothing from passing as position 0.
            int x = -1, y = -1;
            EXPECT_EQ(sprite_atlas_shelf_place(&page, p.w, p.h, &x, &y), p.fits);
            if (p.fits) {
                EXPECT_EQ(x, p.x);
                EXPECT_EQ(y, p.y);
            }
        }
        // The shelf is compared after failed tries too, since they may move it, while used_px must
        // grow only by strips that were placed.
        EXPECT_EQ(page.shelf_x, c.end.shelf_x);
        EXPECT_EQ(page.shelf_y, c.end.shelf_y);
        EXPECT_EQ(page.shelf_h, c.end.shelf_h);
        EXPECT_EQ(page.used_px, c.end.used_px);
    }
}

// Memory bitmaps need no display. The flag is lasting Allegro state and also applies to bitmaps
// created later, so each helper call sets it anew.
ALLEGRO_BITMAP *memory_strip(int w, int h) {
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    return al_create_bitmap(w, h);
}

TEST(SpriteAtlasLimits, TooLargeStripsKeepTheirTextureAndTheFifthPageIsNeverMade) {
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    sprite_atlas_init();
    ktest::LogCapture log(LOG_WARNING);
    ALLEGRO_BITMAP *wide = memory_strip(SPRITE_ATLAS_MAX_STRIP + 1, 10);
    // The limit is 4064, so 4065 is the smallest width refused. A refused strip still belongs to
    // the caller, which is why it is destroyed below.
    EXPECT_EQ(sprite_atlas_pack_strip(wide, 0), nullptr);
    EXPECT_TRUE(log.contains("sprite_atlas: strip too large (4065x10 > page 4096) -- keeping per-strip texture")) << log.text();
    al_destroy_bitmap(wide);
    EXPECT_EQ(sprite_atlas_pack_strip(nullptr, 0), nullptr);

    /* Each 4064 x 4064 strip takes a page of its own. */
    std::vector<ALLEGRO_BITMAP *> subs;
    // A 4064 strip leaves 4096 - 4064 = 32 pixels beside and under it, too few for another, so
    // each round opens a page. A packed strip is handed over to the atlas: the test keeps only the
    // sub-bitmap.
    for (int i = 0; i < SPRITE_ATLAS_MAX_PAGES; ++i) {
        ALLEGRO_BITMAP *sub = sprite_atlas_pack_strip(memory_strip(SPRITE_ATLAS_MAX_STRIP, SPRITE_ATLAS_MAX_STRIP), 0);
        ASSERT_NE(sub, nullptr) << i;
        subs.push_back(sub);
    }
    log.clear();
    // With 32 pixels free at most, a 40 pixel strip would need a fifth page. Three refusals must
    // give one warning in total, and the strips remain the caller's to destroy.
    for (int i = 0; i < 3; ++i) {
        /* 40 fits neither beside a 4064 strip nor under it. */
        ALLEGRO_BITMAP *strip = memory_strip(40, 40);
        EXPECT_EQ(sprite_atlas_pack_strip(strip, 40), nullptr);
        al_destroy_bitmap(strip);
    }
    int warnings = 0;
    for (const std::string &l : log.lines())
        warnings += l.find("sprite_atlas: max page count 4 reached -- subsequent loads fall back to per-strip textures") !=
                    std::string::npos;
    EXPECT_EQ(warnings, 1) << log.text();
    int pages = 0;
    int64_t used = 0, capacity = 0;
    sprite_atlas_stats(&pages, &used, &capacity);
    EXPECT_EQ(pages, SPRITE_ATLAS_MAX_PAGES);
    // Usage counts the pixels of the strips, 4 * 4064 * 4064 = 66064384, while capacity counts
    // whole pages, 4 * 4096 * 4096 = 67108864.
    EXPECT_EQ(used, int64_t{SPRITE_ATLAS_MAX_PAGES} * SPRITE_ATLAS_MAX_STRIP * SPRITE_ATLAS_MAX_STRIP);
    EXPECT_EQ(capacity, int64_t{SPRITE_ATLAS_MAX_PAGES} * 4096 * 4096);
    // Sub-bitmaps share their parent's storage, so they go before the pages that
    // sprite_atlas_free() releases.
    for (ALLEGRO_BITMAP *s : subs) al_destroy_bitmap(s);
    sprite_atlas_free();
    // Figures that are not wanted may be passed as null.
    sprite_atlas_stats(&pages, nullptr, nullptr);
    EXPECT_EQ(pages, 0);
}

class SpriteAtlasGl : public gltest::GlTest {
protected:
    void TearDown() override {
        // The pages are GL textures, so they are released before the base fixture is torn down.
        sprite_atlas_free();
        gltest::GlTest::TearDown();
    }
};

TEST_F(SpriteAtlasGl, RandomStripsLieInsideTheirPagesApartAndHoldTheirOwnPixels) {
    if (IsSkipped()) return;
    sprite_atlas_init();
    sprite_atlas_set_mag_filter(1); /* before any page: the first page made later is linear */
    // A fixed seed, with % instead of a library distribution, gives the same strips on every
    // platform, so a failing index can be reproduced.
    std::mt19937 rng(40);
    struct Packed {
        ALLEGRO_BITMAP *sub;
        std::vector<unsigned char> pixels;
        int w, h;
    };
    std::vector<Packed> packed;
    // Widths run from 8 to 1207 and heights from 8 to 407. At about 607 x 207 on average, 160
    // strips come to roughly 20 million pixels, more than the 16.8 million of one page.
    for (int i = 0; i < 160; ++i) {
        const int w = 8 + static_cast<int>(rng() % 1200), h = 8 + static_cast<int>(rng() % 400);
        ALLEGRO_BITMAP *strip = al_create_bitmap(w, h);
        ASSERT_NE(strip, nullptr);
        /* A picture no two strips share: the index in red, a gradient in green and blue, and
           transparent pixels that the copy must keep as they are. */
        ALLEGRO_LOCKED_REGION *r = al_lock_bitmap(strip, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
        ASSERT_NE(r, nullptr);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Rows are reached through the pitch, which may be wider than 4 * w and may be
                // negative, hence the signed offset.
                auto *p = static_cast<unsigned char *>(r->data) + static_cast<ptrdiff_t>(y) * r->pitch + 4 * x;
                const bool clear = (x + y) % 7 == 0;
                // The index stays below 160 and fits a byte; x and y wrap at 256. Clear pixels
                // lose red and alpha but keep green and blue, so a copy that altered the colour of
                // transparent pixels would show.
                p[0] = clear ? 0 : static_cast<unsigned char>(i), p[1] = static_cast<unsigned char>(x), p[2] = static_cast<unsigned char>(y);
                p[3] = clear ? 0 : 255;
            }
        al_unlock_bitmap(strip);
        // The pixels are read before packing because the strip is given away by it. The same
        // reader is used on the sub-bitmap later, so both sides go through the same conversion.
        std::vector<unsigned char> pixels = gltest::read_rgba(strip);
        ALLEGRO_BITMAP *sub = sprite_atlas_pack_strip(strip, static_cast<size_t>(w));
        ASSERT_NE(sub, nullptr) << i;
        packed.push_back(Packed{sub, std::move(pixels), w, h});
    }
    int pages = 0;
    sprite_atlas_stats(&pages, nullptr, nullptr);
    ASSERT_GE(pages, 2) << "the strips fill more than one page";
    // The checks start only after the last strip is packed, so a later strip written over an
    // earlier one is caught by the pixel comparison.
    for (size_t i = 0; i < packed.size(); ++i) {
        const Packed &a = packed[i];
        ALLEGRO_BITMAP *page = al_get_parent_bitmap(a.sub);
        ASSERT_NE(page, nullptr);
        const int x = al_get_bitmap_x(a.sub), y = al_get_bitmap_y(a.sub);
        EXPECT_EQ(al_get_bitmap_width(a.sub), a.w);
        EXPECT_EQ(al_get_bitmap_height(a.sub), a.h);
        EXPECT_TRUE(x >= 0 && y >= 0 && x + a.w <= SPRITE_ATLAS_PAGE_SIZE && y + a.h <= SPRITE_ATLAS_PAGE_SIZE) << i;
        for (size_t j = i + 1; j < packed.size(); ++j) {
            const Packed &b = packed[j];
            // Positions are relative to the parent page, so strips on different pages may have
            // equal coordinates without touching.
            if (al_get_parent_bitmap(b.sub) != page) continue;
            const int bx = al_get_bitmap_x(b.sub), by = al_get_bitmap_y(b.sub);
            // Shared edges are allowed: a strip 100 wide at x 0 and another at x 100 are apart.
            const bool apart = x + a.w <= bx || bx + b.w <= x || y + a.h <= by || by + b.h <= y;
            EXPECT_TRUE(apart) << i << " and " << j << " overlap";
        }
        EXPECT_EQ(gltest::read_rgba(a.sub), a.pixels) << "strip " << i;
    }
    GLint mag = 0;
    // A sub-bitmap has no texture of its own, so the filter is read from its parent page.
    glBindTexture(GL_TEXTURE_2D, al_get_opengl_texture(al_get_parent_bitmap(packed[0].sub)));
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
    EXPECT_EQ(mag, GL_LINEAR);
    sprite_atlas_set_mag_filter(0);
    glBindTexture(GL_TEXTURE_2D, al_get_opengl_texture(al_get_parent_bitmap(packed.back().sub)));
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
    EXPECT_EQ(mag, GL_NEAREST) << "the switch reaches pages made before it";
    // The sub-bitmaps go here, before TearDown frees the pages they point into.
    for (Packed &p : packed) al_destroy_bitmap(p.sub);
}

}  // namespace
