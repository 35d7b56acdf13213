/* The loading screen against ImageMagick's cover scaling (-resize WxH^ -gravity center -extent),
   its band and progress bar by the numbers, the flat background without a picture, and the
   landmark labels of the cached chunks (memory bitmaps, no display). */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>

#include <cstdlib>

#include "camera_snap.h"
#include "game_test_util.h"
#include "k_cwd_test_util.h"
#include "k_log.h"
#include "k_test_support.h"
#include "landmark_labels.h"
#include "loading_screen.h"
#include "profile.h"
#include "render/map_renderer.h"
#include "terrain_test_util.h"

namespace {

// The initialiser runs before main, which registers the environment in time for the test run.
// GoogleTest owns the object from then on, so it is not deleted here; the variable exists only to
// make the call happen.
const auto *const allegro_env = ::testing::AddGlobalTestEnvironment(new rtest::AllegroImageEnvironment);

const char *kConvert = "/usr/bin/convert"; /* Debian's ImageMagick */

// Runs each test in its own temporary folder, because the screen loads its picture by a path
// relative to the working directory. A test decides whether there is a picture by writing one or
// not.
class LoadingScreen : public ::testing::Test {
protected:
    void SetUp() override {
        // Memory bitmaps can be created, drawn on and read back without a display. The flag must
        // be set before the first bitmap of the test is made.
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        ASSERT_TRUE(cwd_.ok());
        rtest::make_dirs("assets/images/x");
    }
    // The screen keeps its picture, and the fact that it has tried to load one, between calls.
    // Freeing it here lets the next test start with a fresh attempt.
    void TearDown() override { loading_screen_free(); }
    /* A w x h picture of flat 50-pixel blocks, each its own colour. */
    static void write_blocks(const std::string &path, int w, int h) {
        ALLEGRO_BITMAP *b = al_create_bitmap(w, h);
        ALLEGRO_STATE state;
        // The target bitmap is remembered and put back, so the caller's target is unaffected and b
        // is no longer the target when it is destroyed.
        al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP);
        al_set_target_bitmap(b);
        // The colour follows from the block's corner: the block at (50, 100) gets 350 % 256 = 94,
        // 500 % 256 = 244 and 450 % 256 = 194. Neighbours differ clearly, so a shifted or wrongly
        // scaled picture is noticed.
        for (int by = 0; by < h; by += 50)
            for (int bx = 0; bx < w; bx += 50)
                al_draw_filled_rectangle(bx, by, bx + 50, by + 50,
                                         al_map_rgb((bx * 7) % 256, (by * 5) % 256, ((bx + by) * 3) % 256));
        al_restore_state(&state);
        ASSERT_TRUE(al_save_bitmap(path.c_str(), b));
        al_destroy_bitmap(b);
    }
    // Draws one frame into a new bitmap, which the caller must destroy. Without a font argument
    // the screen is drawn with a null font.
    static ALLEGRO_BITMAP *draw(int w, int h, const char *message, int done, int total, ALLEGRO_FONT *font = nullptr) {
        ALLEGRO_BITMAP *target = al_create_bitmap(w, h);
        ALLEGRO_STATE state;
        al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP);
        al_set_target_bitmap(target);
        loading_screen_draw(font, w, h, message, done, total);
        al_restore_state(&state);
        return target;
    }
    // Declared before cwd_, which is built from its path. Destruction runs the other way round, so
    // cwd_ goes while the folder still exists.
    ktest::TempDir dir_;
    ktest::ScopedCwd cwd_{dir_.path()};
};

TEST_F(LoadingScreen, ThePictureCoversTheTargetAsImageMagickCropsIt) {
    if (access(kConvert, X_OK) != 0) GTEST_SKIP() << "needs ImageMagick (" << kConvert << ")";
    struct Case {
        int image_w, image_h, w, h;
    };
    /* 1000 x 1000 into 1920 x 1080: scale 1.92, the image 1920 high, starting at y = -420. */
    for (const Case c : {Case{1000, 1000, 1920, 1080}, Case{1200, 400, 640, 480}, Case{400, 900, 800, 600}}) {
        SCOPED_TRACE(std::to_string(c.image_w) + "x" + std::to_string(c.image_h) + " into " + std::to_string(c.w) +
                     "x" + std::to_string(c.h));
        write_blocks("assets/images/loading_screen.png", c.image_w, c.image_h);
        // Drops the picture of the previous case; the init that follows then loads the file just
        // written.
        loading_screen_free();
        loading_screen_init();
        // A null message and a total of 0 leave out the band and the bar, so nothing but the
        // scaled picture is compared.
        ALLEGRO_BITMAP *ours = draw(c.w, c.h, nullptr, 0, 0);
        const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        // The ^ makes the size a minimum, so the larger scale wins and the rest is cropped evenly.
        // For 1200 x 400 into 640 x 480 the scales are 0.53 and 1.2; 1.2 gives 1440 x 480, with
        // 400 columns cut on each side. The point filter mixes no colours, so the blocks stay
        // flat.
        ASSERT_EQ(ktest::run_command(std::string(kConvert) + " assets/images/loading_screen.png -filter point -resize '" +
                                     size + "^' -gravity center -extent " + size + " reference.png"),
                  0);
        ALLEGRO_BITMAP *ref = al_load_bitmap("reference.png");
        ASSERT_NE(ref, nullptr);
        ASSERT_EQ(al_get_bitmap_width(ref), c.w);
        /* Away from block edges, where rounding of the scale may move a boundary by a pixel. */
        int compared = 0, differing = 0;
        // The margin of 3 keeps the neighbours read below, at a distance of 3, inside the bitmap.
        for (int y = 3; y < c.h - 3; y += 7)
            for (int x = 3; x < c.w - 3; x += 7) {
                unsigned char r0, g0, b0;
                al_unmap_rgb(al_get_pixel(ref, x, y), &r0, &g0, &b0);
                bool edge = false;
                // A sample counts as near an edge when a pixel 3 to the left, right, above or
                // below it in the reference has another colour.
                for (int d : {-3, 3}) {
                    unsigned char r1, g1, b1, r2, g2, b2;
                    al_unmap_rgb(al_get_pixel(ref, x + d, y), &r1, &g1, &b1);
                    al_unmap_rgb(al_get_pixel(ref, x, y + d), &r2, &g2, &b2);
                    edge |= r1 != r0 || g1 != g0 || b1 != b0 || r2 != r0 || g2 != g0 || b2 != b0;
                }
                if (edge) continue;
                unsigned char r, g, b;
                al_unmap_rgb(al_get_pixel(ours, x, y), &r, &g, &b);
                ++compared;
                // Allows each channel to be off by 2; one channel beyond that marks the sample as
                // differing.
                differing += abs(r - r0) > 2 || abs(g - g0) > 2 || abs(b - b0) > 2;
            }
        // Shows that the edge filter left enough to compare. Without it, a run that skipped every
        // sample would pass with no differences.
        EXPECT_GT(compared, 1000);
        EXPECT_EQ(differing, 0) << "of " << compared;
        al_destroy_bitmap(ref);
        al_destroy_bitmap(ours);
    }
}

TEST_F(LoadingScreen, TheBarIsClampedAndTheBandFollowsTheMessageAndTotal) {
    ktest::LogCapture log(LOG_WARNING);
    loading_screen_init(); /* no picture in this folder */
    EXPECT_TRUE(log.contains("loading_screen: assets/images/loading_screen.png could not be loaded \u2014 using flat background"));
    loading_screen_init(); /* tried once: no second warning */
    EXPECT_EQ(log.lines().size(), 1u) << log.text();
    ALLEGRO_FONT *font = al_create_builtin_font();
    const int W = 1000, H = 600, cy = 300;
    // The bar takes 60 % of the width and is centred: g = 600 and x0 = 200, so it spans x = 200 to
    // 800.
    const float g = 0.6f * W, x0 = (W - g) / 2;
    auto rgb = [](ALLEGRO_BITMAP *b, int x, int y) {
        unsigned char r, gg, bb;
        al_unmap_rgb(al_get_pixel(b, x, y), &r, &gg, &bb);
        return std::tuple<int, int, int>(r, gg, bb);
    };
    const auto flat = std::tuple<int, int, int>(16, 16, 24);
    const auto fill = std::tuple<int, int, int>(120, 180, 220), empty = std::tuple<int, int, int>(40, 40, 50);
    struct Case {
        const char *what;
        const char *message;
        int done, total;
        float filled; /* share of the bar filled; -1 no bar */
        bool band, tall_band;
    };
    const Case cases[] = {
        {"empty message and total 0: only the background", "", 0, 0, -1, false, false},
        {"a message alone: the short band", "Loading area...", 0, 0, -1, true, false},
        {"half done", "Syncing", 5, 10, 0.5f, true, true},
        {"done above total: full", nullptr, 15, 10, 1.0f, true, true},
        {"negative done: empty", "x", -3, 10, 0.0f, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ALLEGRO_BITMAP *b = draw(W, H, c.message, c.done, c.total, font);
        EXPECT_EQ(rgb(b, 5, 5), flat);
        /* The band darkens the flat colour: 16 x (1 - 150/255) = 7 (from 16, 16, 24). */
        const int band_y = cy - 40;
        // Column 5 lies left of the bar, so it shows the band or the bare background. The row 40
        // above the middle is darkened by either band, the row 20 below it only by the tall one,
        // which comes with a total.
        EXPECT_EQ(std::get<0>(rgb(b, 5, band_y)) < 10, c.band);
        EXPECT_EQ(std::get<0>(rgb(b, 5, cy + 20)) < 10, c.tall_band);
        if (c.filled >= 0) {
            const int y = cy + 8 + 8;
            // Half done gives 200 + 0.5 x 600 = 500. The samples 2 pixels either side, 498 and
            // 502, must be filled and empty, which pins the boundary without depending on how the
            // edge pixel is rounded.
            const int edge = static_cast<int>(x0 + c.filled * g);
            // At a share of 0 there is no filled part to sample, and at 1 no empty part, so each
            // end is tested only when it exists.
            if (c.filled > 0) {
                EXPECT_EQ(rgb(b, static_cast<int>(x0) + 3, y), fill);
            }
            if (c.filled < 1) {
                EXPECT_EQ(rgb(b, static_cast<int>(x0 + g) - 3, y), empty);
            }
            if (c.filled > 0 && c.filled < 1) {
                EXPECT_EQ(rgb(b, edge - 2, y), fill);
                EXPECT_EQ(rgb(b, edge + 2, y), empty);
            }
        } else {
            EXPECT_NE(rgb(b, static_cast<int>(x0) + 3, cy + 16), fill);
        }
        al_destroy_bitmap(b);
    }
    al_destroy_font(font);
}

class LandmarkLabels : public rtest::TerrainTest {};

TEST_F(LandmarkLabels, OnlyNamedLandmarksOfLoadedChunksNearThePlayerAreLabelled) {
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    const MapMeta meta = rtest::meta_with({}, {});
    map_renderer_set_meta(&meta);
    // Puts a loaded chunk into the renderer's cache. calloc leaves the object count and all unset
    // fields at zero. The chunk is not freed here; map_renderer_clear_chunks at the end of the
    // test empties the cache.
    auto add_chunk = [](int cx, int cy, std::vector<std::pair<int, const char *>> objects) {
        Chunk *c = static_cast<Chunk *>(calloc(1, sizeof(Chunk)));
        c->cx = cx, c->cy = cy, c->loaded = 1, c->format_version = MAP_CHUNK_FORMAT_VERSION;
        for (auto &[type, name] : objects) {
            MapObject &o = c->map_objects[c->map_object_count++];
            o.type = type;
            o.tile_x = 4, o.tile_y = 4;
            snprintf(o.id, sizeof o.id, "lm_%d", c->map_object_count);
            snprintf(o.display_name, sizeof o.display_name, "%s", name);
        }
        cache_hash_insert(c);
    };
    // Of these three only the well qualifies: the second landmark has no name and the third object
    // is a door.
    add_chunk(0, 0, {{MAP_OBJECT_LANDMARK, "Well"}, {MAP_OBJECT_LANDMARK, ""}, {MAP_OBJECT_DOOR, "Door"}});
    // The corner of the 7 x 7 area, 3 chunks away on both axes, which still counts as near.
    add_chunk(3, -3, {{MAP_OBJECT_LANDMARK, "Tower"}});
    add_chunk(4, 0, {{MAP_OBJECT_LANDMARK, "Far"}}); /* outside the 7 x 7 around (0, 0) */
    ALLEGRO_FONT *font = al_create_builtin_font();
    ALLEGRO_BITMAP *target = al_create_bitmap(400, 300);
    al_set_target_bitmap(target);
    al_clear_to_color(al_map_rgb(0, 0, 0));
    test_game().snap.snap_x = 100, test_game().snap.snap_y = 20;
    const int before = g_draw_calls;
    landmark_labels_draw(font, 0, 0, 1.0f);
    EXPECT_EQ(g_draw_calls - before, 4) << "the well and the tower, a shadow and a text each";
    /* The well's text, centred over (4.5, 4.5): x = 0 x 33 + 66 + 100 = 166, y = 9 x 16.5 + 20
       - 8 (the builtin font's line) = 160.5. */
    bool lit = false;
    // Four glyphs of 8 pixels make "Well" 32 wide, so centred on 166 it covers x = 150 to 181, in
    // the 8 rows from 160. One pixel of exactly the text's colour is enough, and the shadow cannot
    // stand in for it.
    for (int y = 160; y < 168; ++y)
        for (int x = 150; x < 182; ++x) {
            unsigned char r, g, b;
            al_unmap_rgb(al_get_pixel(target, x, y), &r, &g, &b);
            lit |= r == 210 && g == 235 && b == 255;
        }
    EXPECT_TRUE(lit);
    Chunk *c = map_renderer_get_chunk(0, 0);
    c->loaded = 0; /* not yet loaded: no labels */
    const int again = g_draw_calls;
    landmark_labels_draw(font, 0, 0, 1.0f);
    // With chunk (0, 0) out, only the tower is left: its shadow and its text.
    EXPECT_EQ(g_draw_calls - again, 2);
    // The bitmap must not be the current target when it is destroyed.
    al_set_target_bitmap(nullptr);
    al_destroy_bitmap(target);
    al_destroy_font(font);
    map_renderer_clear_chunks();
}

}  // namespace
