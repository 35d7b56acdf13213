/*
 * Loads animation strips from a PNG and a text description into an AnimSet and checks frames,
 * failures, reloads and hooks. The fixture has python3 draw images with a known colour per frame,
 * and the description supplies a magic number, frame size, last frame index and five numbers per
 * frame. sprite_load_direction fills one facing, sprite_load_animset tries eight by file name, and
 * SetBox frees the bitmaps at the end. Allegro must be running before a bitmap is loaded, which
 * the global environment sees to. The atlas and loaded hooks live outside the set, so the fixture
 * resets them after each test.
 */
#include "sprite.h"

#include <gtest/gtest.h>

#include <allegro5/allegro_image.h>

#include <memory>
#include <string>
#include <vector>

#include "k_test_support.h"

namespace {

/* Headless Allegro with the image add-on: strips load as memory bitmaps. */
class AllegroEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        // New bitmap flags apply to bitmaps created afterwards, so they are set here, before a
        // test loads a strip. Memory bitmaps need no display.
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    }
};
// Runs during static initialisation, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object and deletes it; deleting it here as well would free it
// twice.
const auto *const allegro_env = ::testing::AddGlobalTestEnvironment(new AllegroEnvironment);

/* The colour gen_strip.py paints frame i with. */
ALLEGRO_COLOR frame_colour(int i) {
    // Frame 1 gets (48, 98, 63) and frame 49 gets (32, 114, 175). The factor 37 is odd, so the red
    // values of the 50 possible frames all differ and a frame cut from the wrong place shows. The
    // formula must stay in step with the script.
    return al_map_rgba((i * 37 + 11) % 256, (i * 91 + 7) % 256, (i * 13 + 50) % 256, 255);
}

void expect_colour(ALLEGRO_COLOR got, ALLEGRO_COLOR want, const std::string &what) {
    unsigned char gr, gg, gb, ga, wr, wg, wb, wa;
    al_unmap_rgba(got, &gr, &gg, &gb, &ga);
    al_unmap_rgba(want, &wr, &wg, &wb, &wa);
    EXPECT_EQ(gr, wr) << what;
    EXPECT_EQ(gg, wg) << what;
    EXPECT_EQ(gb, wb) << what;
    EXPECT_EQ(ga, wa) << what;
}

/* A set that gives its bitmaps back at the end of the test. */
struct SetBox {
    std::unique_ptr<AnimSet> s{new AnimSet{}};
    // Runs before the unique_ptr releases the AnimSet itself, so the set still exists while its
    // bitmaps are freed.
    ~SetBox() { sprite_free_animset(s.get()); }
    AnimSet *operator->() const { return s.get(); }
    AnimSet *get() const { return s.get(); }
};

class SpriteFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 is not available";
    }
    void TearDown() override {
        sprite_set_atlas_hook(NULL);
        sprite_set_loaded_hook(NULL);
    }
    struct Png {
        std::string name;
        // The image width is given apart from the frame width, so a test can ask for an image that
        // does not fit, such as 11 columns for frames of 4.
        int frame_w, width, height;
    };
    /* PNGs of width x height written by python3 (zlib and struct), frames of frame_w columns; one
       interpreter for the whole list. */
    void pngs(const std::vector<Png> &list) {
        std::string cmd = "python3 '" + ktest::test_dir() + "/shared/data/gen_strip.py'";
        for (const Png &p : list)
            cmd += " '" + tmp_.file(p.name) + "' " + std::to_string(p.frame_w) + " " + std::to_string(p.width) + " " +
                   std::to_string(p.height);
        // ASSERT needs a void function and returns from this one alone, so a test carries on after
        // a failure here; png() wraps it because it has a value to return.
        ASSERT_EQ(ktest::run_command(cmd), 0) << cmd;
    }
    std::string png(const std::string &name, int frame_w, int width, int height) {
        pngs({{name, frame_w, width, height}});
        return tmp_.file(name);
    }
    std::string txt(const std::string &name, const std::string &content) {
        ktest::write_file(tmp_.file(name), content);
        return tmp_.file(name);
    }
    ktest::TempDir tmp_;
};

void expect_facing_empty(const AnimSet &set, unsigned dir) {
    EXPECT_EQ(set.strips[dir], nullptr);
    EXPECT_EQ(set.frame_count[dir], 0);
    // Looks at all SPRITE_MAX_FRAMES slots and not just the counted ones, so a stale pointer
    // behind a count of 0 is found.
    for (int i = 0; i < SPRITE_MAX_FRAMES; ++i) {
        EXPECT_EQ(set.frames[dir][i].bitmap, nullptr) << "frame " << i;
        EXPECT_EQ(set.frames[dir][i].loaded, 0) << "frame " << i;
    }
}

/* ------------------------------------------------------------------------------------------ */

TEST_F(SpriteFiles, FramesAreSubBitmapsOfAPythonWrittenPngWithTheirOwnNumbers) {
    SetBox set;
    const std::string bmp = png("s.png", 4, 12, 6);
    // The last index 2 means three frames, and 3 times 4 columns is the image width of 12. Spaces,
    // tabs and line breaks all separate fields: the header spans two lines here and fits on one
    // elsewhere.
    const std::string desc = txt("s.txt", "211282\n4 6 2\n1 2 3 4 100\n-5 6\t-7 8 0\n  9 10 11 12 -3\n");
    ASSERT_EQ(sprite_load_direction(set.get(), FACING_SE, desc.c_str(), bmp.c_str()), 1);
    ASSERT_NE(set->strips[FACING_SE], nullptr);
    EXPECT_EQ(set->frame_count[FACING_SE], 3);
    const int want[3][5] = {{1, 2, 3, 4, 100}, {-5, 6, -7, 8, 0}, {9, 10, 11, 12, -3}};
    for (int i = 0; i < 3; ++i) {
        const AnimFrame &f = set->frames[FACING_SE][i];
        ASSERT_NE(f.bitmap, nullptr);
        EXPECT_EQ(f.loaded, 1);
        // Frames share the strip's pixels, so the strip must outlive them.
        EXPECT_EQ(al_get_parent_bitmap(f.bitmap), set->strips[FACING_SE]);
        EXPECT_EQ(al_get_bitmap_width(f.bitmap), 4);
        EXPECT_EQ(al_get_bitmap_height(f.bitmap), 6);
        EXPECT_EQ(f.anchor_x, want[i][0]);
        EXPECT_EQ(f.anchor_y, want[i][1]);
        EXPECT_EQ(f.offset_x, want[i][2]);
        EXPECT_EQ(f.offset_y, want[i][3]);
        EXPECT_EQ(f.duration_ms, want[i][4]);
        // Checks the four corners, because a cut shifted by one column would show a neighbour's
        // colour there: strip column 3 ends frame 0 and column 4 starts frame 1.
        for (int x : {0, 3})
            for (int y : {0, 5})
                expect_colour(al_get_pixel(f.bitmap, x, y), frame_colour(i),
                              "frame " + std::to_string(i) + " at " + std::to_string(x) + "," + std::to_string(y));
    }
    for (unsigned d = 0; d < FACING_COUNT; ++d)
        if (d != FACING_SE) expect_facing_empty(*set.get(), d);
}

TEST_F(SpriteFiles, FiftyFramesIsTheLargestStrip) {
    SetBox set;
    // The header names the last index, 49, not the count. Durations rise by 10 per frame, so frame
    // 49 has 490.
    std::string desc = "211282 1 2 49\n";
    for (int i = 0; i < 50; ++i) desc += std::to_string(i) + " 0 0 0 " + std::to_string(10 * i) + "\n";
    const std::string t = txt("n.txt", desc), b = png("n.png", 1, 50, 2);
    ASSERT_EQ(sprite_load_direction(set.get(), FACING_N, t.c_str(), b.c_str()), 1);
    EXPECT_EQ(set->frame_count[FACING_N], 50);
    expect_colour(al_get_pixel(set->frames[FACING_N][49].bitmap, 0, 1), frame_colour(49), "frame 49");
    EXPECT_EQ(set->frames[FACING_N][49].duration_ms, 490);
}

/* Every way a facing can fail: it ends empty, and a facing loaded before stays as it was. */
TEST_F(SpriteFiles, EachFailureLeavesItsFacingEmptyAndLogsWhy) {
    struct Case {
        const char *name;
        std::string desc;  /* description text, or "" with no_txt */
        int frame_w, width, height;
        bool no_png, no_txt, garbage_png;
        int level;
        std::string message;
    };
    const std::string three = "1 1 0 0 10\n2 2 0 0 10\n3 3 0 0 10\n";
    // The frame count is the last index plus one: 50 gives 51, -1 gives 0, and 2147483647 gives
    // 2147483648, which no longer fits a signed 32-bit integer. Text that holds no number reads as
    // magic 0. A missing file is logged at debug level, malformed content as an error.
    const std::vector<Case> cases = {
        {"magic_plus_one", "211283 4 6 2\n" + three, 4, 12, 6, false, false, false, LOG_ERR,
         "bad magic 211283 (expected 211282)"},
        {"empty", "", 4, 12, 6, false, false, false, LOG_ERR, "bad magic 0 (expected 211282)"},
        {"words", "hello", 4, 12, 6, false, false, false, LOG_ERR, "bad magic 0 (expected 211282)"},
        {"short_header", "211282 4 6", 4, 12, 6, false, false, false, LOG_ERR,
         "failed to read frame_w frame_h last_frame_index"},
        {"fifty_one", "211282 4 6 50\n", 4, 12, 6, false, false, false, LOG_ERR, "num_frames 51 out of range [1..50]"},
        {"zero_frames", "211282 4 6 -1\n", 4, 12, 6, false, false, false, LOG_ERR, "num_frames 0 out of range [1..50]"},
        {"huge_index", "211282 4 6 2147483647\n", 4, 12, 6, false, false, false, LOG_ERR,
         "num_frames 2147483648 out of range [1..50]"},
        {"narrow", "211282 4 6 2\n" + three, 4, 11, 6, false, false, false, LOG_ERR,
         "strip width 11 != frame_w(4) * num_frames(3) = 12"},
        {"wide", "211282 64 96 2\n" + three, 64, 193, 96, false, false, false, LOG_ERR,
         "strip width 193 != frame_w(64) * num_frames(3) = 192"},
        {"low", "211282 64 96 2\n" + three, 64, 192, 95, false, false, false, LOG_ERR, "strip height 95 != frame_h 96"},
        /* 1431655766 * 3 wraps to 2 in 32 bits: only a 64-bit product tells it from an image 2 wide. */
        {"wrapping_width", "211282 1431655766 1 2\n" + three, 1, 2, 1, false, false, false, LOG_ERR,
         "strip width 2 != frame_w(1431655766) * num_frames(3) = 4294967298"},
        {"ends_after_two_frames", "211282 4 6 2\n1 1 0 0 10\n2 2 0 0 10\n", 4, 12, 6, false, false, false, LOG_ERR,
         "failed to read 5 fields for frame 2"},
        {"frame_field_missing", "211282 4 6 2\n1 1 0 0 10\n2 2 0 x 10\n3 3 0 0 10\n", 4, 12, 6, false, false, false,
         LOG_ERR, "failed to read 5 fields for frame 1"},
        {"no_png", "211282 4 6 2\n" + three, 4, 12, 6, true, false, false, LOG_DEBUG, "sprite_load_direction: missing "},
        {"no_txt", "", 4, 12, 6, false, true, false, LOG_DEBUG, "sprite_load_direction: cannot open "},
        {"not_an_image", "211282 4 6 2\n" + three, 4, 12, 6, false, false, true, LOG_ERR, ": al_load_bitmap failed"},
    };
    std::vector<Png> images = {{"good.png", 2, 2, 2}};
    for (const Case &c : cases)
        if (!c.no_png && !c.garbage_png) images.push_back({std::string(c.name) + ".png", c.frame_w, c.width, c.height});
    pngs(images);
    const std::string good_t = txt("good.txt", "211282 2 2 0\n7 7 7 7 7\n"), good_b = tmp_.file("good.png");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetBox set;
        // West is loaded first as a witness: the failing load into NE must leave its strip, count
        // and anchor of 7 untouched.
        ASSERT_EQ(sprite_load_direction(set.get(), FACING_W, good_t.c_str(), good_b.c_str()), 1);
        ALLEGRO_BITMAP *kept = set->strips[FACING_W];

        const std::string t = tmp_.file(std::string(c.name) + ".txt"), b = tmp_.file(std::string(c.name) + ".png");
        if (!c.no_txt) txt(std::string(c.name) + ".txt", c.desc);
        if (c.garbage_png) ktest::write_file(b, "not a png at all");

        // Starts after the good load, so the text searched below comes from the failing one.
        ktest::LogCapture log(c.level);
        EXPECT_EQ(sprite_load_direction(set.get(), FACING_NE, t.c_str(), b.c_str()), 0);
        EXPECT_TRUE(log.contains(c.message)) << log.text();
        expect_facing_empty(*set.get(), FACING_NE);
        EXPECT_EQ(set->strips[FACING_W], kept);
        EXPECT_EQ(set->frame_count[FACING_W], 1);
        EXPECT_EQ(set->frames[FACING_W][0].anchor_x, 7);
    }
}

TEST_F(SpriteFiles, ExactlyThreeFramesOf64By96NeedA192By96Image) {
    SetBox set;
    const std::string t = txt("e.txt", "211282 64 96 2\n0 0 0 0 1\n0 0 0 0 1\n0 0 0 0 1\n");
    const std::string b = png("e.png", 64, 192, 96);
    EXPECT_EQ(sprite_load_direction(set.get(), FACING_E, t.c_str(), b.c_str()), 1);
    EXPECT_EQ(set->frame_count[FACING_E], 3);
}

TEST_F(SpriteFiles, InvalidDirectionAndNullArgumentsAreRefused) {
    SetBox set;
    const std::string t = txt("x.txt", "211282 1 1 0\n0 0 0 0 0\n"), b = png("x.png", 1, 1, 1);
    ktest::LogCapture log;
    // Valid directions are 0 to 7, so 8 is the first one refused.
    EXPECT_EQ(sprite_load_direction(set.get(), 8, t.c_str(), b.c_str()), 0);
    EXPECT_TRUE(log.contains("sprite_load_direction: invalid dir 8")) << log.text();
    EXPECT_EQ(sprite_load_direction(NULL, 0, t.c_str(), b.c_str()), 0);
    EXPECT_EQ(sprite_load_direction(set.get(), 0, NULL, b.c_str()), 0);
    EXPECT_EQ(sprite_load_direction(set.get(), 0, t.c_str(), NULL), 0);
    EXPECT_EQ(sprite_load_animset(set.get(), NULL, "p"), 0);
    EXPECT_EQ(sprite_load_animset(set.get(), "d", NULL), 0);
    // The assertion text quotes the parameter name, so renaming one of these parameters in the
    // loader breaks this check.
    for (const char *name : {"set", "txt_path", "bmp_path", "base_dir", "prefix"})
        EXPECT_TRUE(log.contains(std::string("if( !(") + name + ") ) assert")) << name;
    sprite_free_animset(NULL);
}

TEST_F(SpriteFiles, ASetWithOnlyTheSouthFilesLoadsOneFacing) {
    SetBox set;
    txt("hero_s.txt", "211282 2 3 1\n1 2 3 4 5\n6 7 8 9 10\n");
    png("hero_s.png", 2, 4, 3);
    ktest::LogCapture log;
    // File names are joined from prefix, underscore and facing word, here hero_s. The result
    // counts the facings loaded, and a missing one does not stop the others.
    EXPECT_EQ(sprite_load_animset(set.get(), tmp_.path().c_str(), "hero"), 1);
    int not_loaded = 0;
    for (const std::string &line : log.lines())
        if (line.find("DEBUG") != std::string::npos && line.find("not loaded for ") != std::string::npos) ++not_loaded;
    EXPECT_EQ(not_loaded, 7);
    for (const char *word : {"n", "ne", "e", "se", "sw", "w", "nw"})
        EXPECT_TRUE(log.contains(std::string("direction ") + word + " not loaded for " + tmp_.path() + "/hero"));
    EXPECT_TRUE(log.contains("sprite_load_animset: 1/8 directions loaded for " + tmp_.path() + "/hero"));
    EXPECT_EQ(set->frame_count[FACING_S], 2);
    expect_colour(al_get_pixel(set->frames[FACING_S][1].bitmap, 1, 2), frame_colour(1), "frame 1");
    for (unsigned d = 0; d < FACING_COUNT; ++d)
        if (d != FACING_S) expect_facing_empty(*set.get(), d);
}

TEST_F(SpriteFiles, FreeingTwiceIsHarmlessAndEmptiesEveryFacing) {
    SetBox set;
    for (const char *w : {"n", "s"}) txt(std::string("a_") + w + ".txt", "211282 1 1 0\n0 0 0 0 0\n");
    pngs({{"a_n.png", 1, 1, 1}, {"a_s.png", 1, 1, 1}});
    ASSERT_EQ(sprite_load_animset(set.get(), tmp_.path().c_str(), "a"), 2);
    sprite_free_animset(set.get());
    for (unsigned d = 0; d < FACING_COUNT; ++d) expect_facing_empty(*set.get(), d);
    // The first call must have cleared its pointers, or this one would destroy the bitmaps again.
    // SetBox makes a third call when the test ends.
    sprite_free_animset(set.get());
    for (unsigned d = 0; d < FACING_COUNT; ++d) expect_facing_empty(*set.get(), d);
}

/* A reload frees what the facing held (the leak checker of the sanitizer build sees the rest);
   a reload that fails leaves the facing empty. */
TEST_F(SpriteFiles, LoadingALoadedFacingAgainReplacesIt) {
    SetBox set;
    pngs({{"r3.png", 2, 6, 2}, {"r1.png", 3, 3, 2}});
    const std::string t3 = txt("r3.txt", "211282 2 2 2\n0 0 0 0 1\n0 0 0 0 2\n0 0 0 0 3\n"), b3 = tmp_.file("r3.png");
    const std::string t1 = txt("r1.txt", "211282 3 2 0\n4 4 4 4 4\n"), b1 = tmp_.file("r1.png");
    ASSERT_EQ(sprite_load_direction(set.get(), FACING_S, t3.c_str(), b3.c_str()), 1);
    ASSERT_EQ(sprite_load_direction(set.get(), FACING_S, t1.c_str(), b1.c_str()), 1);
    EXPECT_EQ(set->frame_count[FACING_S], 1);
    EXPECT_EQ(al_get_bitmap_width(set->strips[FACING_S]), 3);
    // Slots 1 and 2 held frames of the old strip; left in place they would point at freed bitmaps.
    for (int i = 1; i < SPRITE_MAX_FRAMES; ++i) EXPECT_EQ(set->frames[FACING_S][i].bitmap, nullptr) << i;
    // One frame of 3 columns does not match an image 6 wide, so the load fails, and the earlier
    // strip is not kept as a fallback.
    EXPECT_EQ(sprite_load_direction(set.get(), FACING_S, t1.c_str(), b3.c_str()), 0);
    expect_facing_empty(*set.get(), FACING_S);
}

/* The atlas hook's bitmap replaces the strip; the loaded hook sees the strip that is kept. */
std::vector<std::string> hook_calls;
ALLEGRO_BITMAP *atlas_result = NULL;

ALLEGRO_BITMAP *copying_atlas(ALLEGRO_BITMAP *strip, size_t strip_width) {
    hook_calls.push_back("atlas " + std::to_string(strip_width));
    // Cloned before the original is destroyed. The set takes over the returned bitmap, so the test
    // must not destroy it.
    atlas_result = al_clone_bitmap(strip);
    al_destroy_bitmap(strip); /* the hook owns what it was given */
    return atlas_result;
}

ALLEGRO_BITMAP *declining_atlas(ALLEGRO_BITMAP *, size_t strip_width) {
    // Returning NULL means the given strip is kept, so unlike copying_atlas this hook must not
    // destroy it.
    hook_calls.push_back("decline " + std::to_string(strip_width));
    return NULL;
}

ALLEGRO_BITMAP *loaded_seen = NULL;
void record_loaded(ALLEGRO_BITMAP *strip) {
    hook_calls.push_back("loaded");
    loaded_seen = strip;
}

TEST_F(SpriteFiles, HooksPlaceAndSeeEachStrip) {
    const std::string t = txt("h.txt", "211282 2 1 1\n0 0 0 0 0\n0 0 0 0 0\n"), b = png("h.png", 2, 4, 1);
    {
        // The end of this block frees the set, and with it the bitmap that atlas_result and
        // loaded_seen point to.
        SetBox set;
        hook_calls.clear();
        sprite_set_atlas_hook(copying_atlas);
        sprite_set_loaded_hook(record_loaded);
        ASSERT_EQ(sprite_load_direction(set.get(), FACING_NW, t.c_str(), b.c_str()), 1);
        // The atlas hook comes first, so the loaded hook sees the bitmap that is kept, and the
        // frames are cut from that one too.
        EXPECT_EQ(hook_calls, (std::vector<std::string>{"atlas 4", "loaded"}));
        EXPECT_EQ(set->strips[FACING_NW], atlas_result);
        EXPECT_EQ(loaded_seen, atlas_result);
        EXPECT_EQ(al_get_parent_bitmap(set->frames[FACING_NW][1].bitmap), atlas_result);
        expect_colour(al_get_pixel(set->frames[FACING_NW][1].bitmap, 0, 0), frame_colour(1), "frame 1 via atlas");
    }
    {
        SetBox set;
        hook_calls.clear();
        sprite_set_atlas_hook(declining_atlas);
        ASSERT_EQ(sprite_load_direction(set.get(), FACING_NW, t.c_str(), b.c_str()), 1);
        EXPECT_EQ(hook_calls, (std::vector<std::string>{"decline 4", "loaded"}));
        EXPECT_EQ(loaded_seen, set->strips[FACING_NW]);
        sprite_set_atlas_hook(NULL);
        sprite_set_loaded_hook(NULL);
        hook_calls.clear();
        // Loading the same facing with both hooks cleared must still succeed, and the empty list
        // shows that NULL unregisters them.
        ASSERT_EQ(sprite_load_direction(set.get(), FACING_NW, t.c_str(), b.c_str()), 1);
        EXPECT_TRUE(hook_calls.empty());
    }
}

}  // namespace
