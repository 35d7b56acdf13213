/*
 * Exercises an animation library: slots that each hold a strip image plus a description file of
 * frames, and a playback state that is advanced by time and drawn onto a canvas. Most tests build
 * a Fixture, which writes descriptions to its own temporary directory and loads them, with one
 * strip shared by the whole program, into a four-slot library. Loading is checked through the
 * resulting slots and the captured log, playback by stepping an ANIM_DATA, and drawing by reading
 * canvas pixels. An ANIM_DATA merely points at the library, so the Fixture has to outlive it.
 */
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "k_animation.h"
#include "k_png_test_util.h"
#include "k_test_support.h"

namespace {

// The variable exists so that the registration runs during static initialisation, before the tests
// start. GoogleTest takes ownership of the environment and deletes it, so nothing here may free
// it.
const auto *g_env = ::testing::AddGlobalTestEnvironment(new kpng_test::AllegroEnvironment);

using kpng_test::Canvas;
using kpng_test::expect_rgb;
using kpng_test::Rgb;

// destroy_anim_lib wants the address of the pointer because it sets it to null; here that is the
// deleter's own copy. unique_ptr skips the deleter for a null pointer, so an empty LibPtr never
// reaches the null check that DestroyFreesEveryGraphic provokes.
struct LibDeleter {
    void operator()(ANIM_LIB *lib) const { destroy_anim_lib(&lib); }
};
using LibPtr = std::unique_ptr<ANIM_LIB, LibDeleter>;

/* A strip of four 32 x 32 frames, written once for the whole program. */
struct Strip {
    // The order of these members matters: png is built from dir, and colours from png, as the
    // initialisers run from top to bottom.
    ktest::TempDir dir;
    std::string png = dir.file("strip.png");
    // The call writes the image and returns the colour of each cell by index. Four columns and one
    // row of 32 x 32 give a strip of 128 x 32 pixels.
    std::map<int, Rgb> colours = kpng_test::cells_png(png, 4, 1, 32, 32);
};
// A function-local static is built on the first call, so the PNG is not written during static
// initialisation, and later fixtures reuse the same file.
const Strip &strip() {
    static const Strip s;
    return s;
}

/* The strip, description files and the library they go into. */
struct Fixture {
    ktest::TempDir dir;
    std::string png = strip().png;
    std::map<int, Rgb> colours = strip().colours;
    // Expected messages in the tests quote both the name walk and the size of 4, so changing
    // either here means changing them too.
    LibPtr lib{create_anim_library("walk", 4)};

    // The counter gives every description a fresh file name (d0.txt, d1.txt and so on), so one
    // fixture can add several without overwriting an earlier one.
    std::string description(const std::string &text) {
        const std::string path = dir.file("d" + std::to_string(n_++) + ".txt");
        ktest::write_file(path, text);
        return path;
    }
    // The path returned by description is a temporary, which lives until the whole call has
    // finished, so its c_str() stays valid for add_bmp_to_lib.
    int add(unsigned pos, const std::string &text) { return add_bmp_to_lib(lib.get(), pos, png.c_str(), description(text).c_str()); }

private:
    int n_ = 0;
};

// Layout: the check number 211282, then width, height and the index of the last frame (3 means
// four frames), then x, y and duration for each frame.
const char *kFourFrames = "211282\n32 32 3\n5 7 100\n0 0 100\n-3 2 50\n1 1 10\n";

}  // namespace

TEST(AnimLib, CreateRefusesSizeZeroAndNamesTheLibrary) {
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(create_anim_library("x", 0), nullptr);
    EXPECT_TRUE(log.contains("Invalid size (<1) for anim lib creation"));
    LibPtr unnamed(create_anim_library(nullptr, 2));
    ASSERT_TRUE(unnamed);
    EXPECT_STREQ(unnamed->name, "generic-name");
    EXPECT_EQ(unnamed->nb_max_gfxs, 2u);
    EXPECT_EQ(unnamed->gfxs[0], nullptr);
    EXPECT_EQ(unnamed->gfxs[1], nullptr);
}

TEST(AnimLib, DescriptionFilesAsATable) {
    struct Case {
        const char *what;
        std::string text;
        const char *message;   /* nullptr: loads */
        unsigned frames;
    };
    // The spaces after the two bad-triple texts make them long enough to pass the test of frame
    // count against remaining bytes, so that parsing gets as far as the faulty triple. A last
    // index of -1 is reported as 4294967295, since adding one to it as unsigned would give 0
    // frames.
    const Case cases[] = {
        {"four triples", kFourFrames, nullptr, 4},
        {"blanks of every kind, signs", "\t211282 32\r\n32\f3 +5 -7 1 0 0 0 0 0 0 0 0 4294967295", nullptr, 4},
        {"one frame", "211282 32 32 0 0 0 9", nullptr, 1},
        {"other check number", "211283 32 32 0 0 0 9", "invalid check_id of 211283, should be 211282", 0},
        {"no check number", "abc", "invalid check_id of 0, should be 211282", 0},
        {"check number beyond int", "99999999999 32 32 0 0 0 9", "invalid check_id", 0},
        {"header cut short", "211282 32 32", "invalid &gfx -> w, &gfx -> h, &gfx -> nb_frames !", 0},
        {"size not a number", "211282 32 x 0 0 0 1", "invalid &gfx -> w, &gfx -> h, &gfx -> nb_frames !", 0},
        {"three triples of four", "211282\n32 32 3\n5 7 100\n0 0 100\n-3 2 50\n                ",
         "invalid &gfx -> frames[ 3 ].x, &gfx -> frames[ 3 ].y, &gfx -> frames[ 3 ] . duration !", 0},
        {"triple with a letter", "211282 32 32 1 1 1 1 2 q 2      ",
         "invalid &gfx -> frames[ 1 ].x, &gfx -> frames[ 1 ].y", 0},
        {"hotspot beyond int", "211282 32 32 0 2147483648 0 1", "frames[ 0 ].x", 0},
        {"last index -1", "211282 32 32 -1 0 0 1", "invalid number of frames: 4294967295", 0},
        /* A count the rest of the file cannot hold is refused before any allocation. */
        {"a billion frames in a few bytes", "211282 32 32 999999999 0 0 1", "invalid number of frames: 999999999", 0},
        {"two frames in five bytes", "211282 32 32 1 0 0 0", "invalid number of frames: 1", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture per row keeps slot 1 empty; a slot that is already filled would be refused
        // for that reason instead.
        Fixture fx;
        ktest::LogCapture log(LOG_ERR);
        const int ok = fx.add(1, c.text);
        if (!c.message) {
            ASSERT_EQ(ok, TRUE) << log.text();
            ASSERT_NE(fx.lib->gfxs[1], nullptr);
            EXPECT_EQ(fx.lib->gfxs[1]->nb_frames, c.frames);
            EXPECT_EQ(fx.lib->gfxs[1]->w, 32u);
            EXPECT_EQ(fx.lib->gfxs[1]->reserved, 0u);
        } else {
            EXPECT_EQ(ok, FALSE);
            EXPECT_EQ(fx.lib->gfxs[1], nullptr);
            EXPECT_TRUE(log.contains(c.message)) << log.text();
            // The refusal has to come from checking the text, not from an allocation that was
            // tried and failed.
            EXPECT_FALSE(log.contains("could not allocate")) << log.text();
        }
    }
}

TEST(AnimLib, FramesHoldTheDescribedHotspotsAndDurations) {
    Fixture fx;
    // Last index 1 gives two frames. The signs are accepted in the hotspots, and the second
    // duration is the largest 32-bit unsigned value, which a signed parse would not hold.
    ASSERT_EQ(fx.add(0, "211282 32 32 1 5 -7 100 +4 3 4294967295"), TRUE);
    const ANIM_GFX *g = fx.lib->gfxs[0];
    EXPECT_EQ(g->frames[0].x, 5);
    EXPECT_EQ(g->frames[0].y, -7);
    EXPECT_EQ(g->frames[0].duration, 100u);
    EXPECT_EQ(g->frames[1].x, 4);
    EXPECT_EQ(g->frames[1].duration, UINT_MAX);
}

TEST(AnimLib, SlotsRefuseWhatDoesNotFit) {
    Fixture fx;
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(fx.add(4, kFourFrames), FALSE);
    EXPECT_TRUE(log.contains("invalid position 4, can only go from 0 to 4 in anim lib walk"));
    ASSERT_EQ(fx.add(2, kFourFrames), TRUE);
    // Kept to show that the refused second add leaves the first graphic in place rather than
    // replacing it.
    ANIM_GFX *first = fx.lib->gfxs[2];
    EXPECT_EQ(fx.add(2, kFourFrames), FALSE);
    EXPECT_TRUE(log.contains("there already is a gfx at pos 2 in anim lib walk"));
    EXPECT_EQ(fx.lib->gfxs[2], first);

    EXPECT_EQ(add_bmp_to_lib(fx.lib.get(), 0, fx.png.c_str(), "/nonexistent/d.txt"), FALSE);
    EXPECT_TRUE(log.contains("Unable to open /nonexistent/d.txt !"));
    // A valid description, so that the next failure can only be blamed on the image path.
    const std::string desc = fx.description(kFourFrames);
    EXPECT_EQ(add_bmp_to_lib(fx.lib.get(), 0, "/nonexistent/s.png", desc.c_str()), FALSE);
    EXPECT_TRUE(log.contains("file /nonexistent/s.png: unable to load image"));
    EXPECT_EQ(fx.lib->gfxs[0], nullptr);

    EXPECT_EQ(delete_bmp_from_lib(fx.lib.get(), 2), TRUE);
    EXPECT_EQ(fx.lib->gfxs[2], nullptr);
    EXPECT_EQ(delete_bmp_from_lib(fx.lib.get(), 2), TRUE); /* already empty */
    // Clears the earlier messages, so that the empty text below shows that an out-of-range delete
    // fails without logging an error.
    log.clear();
    EXPECT_EQ(delete_bmp_from_lib(fx.lib.get(), 9), FALSE);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(fx.add(2, kFourFrames), TRUE); /* the slot can be used again */
}

TEST(AnimLib, UpdateAdvancesAtMostOneFramePastItsDurationAsATable) {
    Fixture fx;
    ASSERT_EQ(fx.add(0, kFourFrames), TRUE); /* durations 100, 100, 50, 10 */
    struct Step {
        unsigned delta;
        unsigned frame, elapsed;
    };
    const Step steps[] = {
        {60, 0, 60}, {40, 0, 100},  /* exactly the duration stays */
        {1, 1, 0},                  /* past it moves on, the rest dropped */
        {60, 1, 60}, {60, 2, 0},    /* the 100 x 2 case of two deltas of 60 */
        {500, 3, 0},                /* a long delta still moves one frame only */
        {11, 0, 0},                 /* after the last frame back to the first */
    };
    // Zero initialisation starts at slot 0, frame 0, with nothing elapsed. The same data runs
    // through all the steps, so each row depends on the one before and their order cannot change.
    ANIM_DATA data{};
    data.lib = fx.lib.get();
    for (const Step &s : steps) {
        SCOPED_TRACE(s.delta);
        ASSERT_EQ(update_anim(&data, s.delta), TRUE);
        EXPECT_EQ(data.frame, s.frame);
        EXPECT_EQ(data.elapsed, s.elapsed);
    }
}

TEST(AnimLib, UpdateSumsPastTheUnsignedLimitWithoutWrapping) {
    Fixture fx;
    ASSERT_EQ(fx.add(0, "211282 32 32 1 0 0 4294967295 0 0 1"), TRUE);
    ANIM_DATA data{};
    data.lib = fx.lib.get();
    // The sum is 4294967285 + 100 = 4294967385, just over the first frame's duration of
    // 4294967295, so the frame has to change. The second frame gives it somewhere to go.
    data.elapsed = UINT_MAX - 10;
    ASSERT_EQ(update_anim(&data, 100), TRUE);
    EXPECT_EQ(data.frame, 1u); /* a 32-bit sum would wrap to 89 and stay on frame 0 */
    EXPECT_EQ(data.elapsed, 0u);
}

TEST(AnimLib, OneFrameAndEmptySlotsNeverAdvance) {
    Fixture fx;
    ASSERT_EQ(fx.add(0, "211282 32 32 0 0 0 1"), TRUE);
    ANIM_DATA data{};
    data.lib = fx.lib.get();
    // Each delta is far beyond the duration of 1, yet with a single frame neither the frame nor
    // the elapsed time moves.
    for (int i = 0; i < 5; i++) ASSERT_EQ(update_anim(&data, 1000), TRUE);
    EXPECT_EQ(data.frame, 0u);
    EXPECT_EQ(data.elapsed, 0u);
    data.id = 3; /* empty */
    // A non-zero value, so that the check below can tell an untouched elapsed time from one reset
    // to 0.
    data.elapsed = 7;
    EXPECT_EQ(update_anim(&data, 1000), TRUE);
    EXPECT_EQ(data.elapsed, 7u);
}

TEST(AnimLib, SlotAndFrameOutOfRangeAreRefused) {
    Fixture fx;
    ASSERT_EQ(fx.add(0, kFourFrames), TRUE);
    Canvas canvas(8, 8);
    struct Case {
        unsigned id, frame;
        int update, draw;
        const char *message;
    };
    const Case cases[] = {
        {4, 0, FALSE, FALSE, "anim id 4 out of range, anim lib walk has 4 slots"},
        {UINT_MAX, 0, FALSE, FALSE, "anim id 4294967295 out of range"},
        {0, 4, FALSE, FALSE, "frame 4 out of range, gfx 0 of anim lib walk has 4 frames"},
        {1, 0, TRUE, FALSE, "no gfx at pos 1 in anim lib walk"}, /* updating an empty slot is no error */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + "/" + std::to_string(c.frame));
        ANIM_DATA data{};
        data.lib = fx.lib.get();
        data.id = c.id;
        data.frame = c.frame;
        ktest::LogCapture log(LOG_ERR);
        // A delta of 500 exceeds the durations in use, so an update that wrongly went ahead would
        // show up as a changed frame.
        EXPECT_EQ(update_anim(&data, 500), c.update);
        EXPECT_EQ(data.frame, c.frame);
        EXPECT_EQ(draw_anim(&data, 0, 0), c.draw);
        EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
    ktest::LogCapture log;
    ANIM_DATA orphan{};
    EXPECT_EQ(update_anim(&orphan, 1), FALSE);
    EXPECT_EQ(draw_anim(nullptr, 0, 0), FALSE);
    EXPECT_TRUE(log.contains("if( !(data->lib) ) assert"));
    EXPECT_TRUE(log.contains("if( !(data) ) assert"));
}

TEST(AnimLib, DrawPutsTheCurrentFrameOfAPythonWrittenStripAtItsHotspot) {
    Fixture fx;
    // Checked first because operator[] on the map below would quietly insert a default colour for
    // a missing cell.
    ASSERT_EQ(fx.colours.size(), 4u);
    ASSERT_EQ(fx.add(0, kFourFrames), TRUE); /* hotspots (5, 7), (0, 0), (-3, 2), (1, 1) */
    const int hot[4][2] = {{5, 7}, {0, 0}, {-3, 2}, {1, 1}};
    for (unsigned frame = 0; frame < 4; frame++) {
        SCOPED_TRACE(frame);
        Canvas canvas(128, 128);
        ANIM_DATA data{};
        data.lib = fx.lib.get();
        data.frame = frame;
        ASSERT_EQ(draw_anim(&data, 50, 40), TRUE);
        // The hotspot is the point of the frame that lands on the draw position. Frame 0 with (5,
        // 7) drawn at (50, 40) starts at (45, 33); the negative x of frame 2 shifts it right, to
        // 53.
        const int x0 = 50 - hot[frame][0], y0 = 40 - hot[frame][1];
        const Rgb want = fx.colours[(int)frame];
        // A step of 31 visits offsets 0 and 31, so the two loops touch exactly the four corners of
        // the frame.
        for (int y = y0; y < y0 + 32; y += 31)
            for (int x = x0; x < x0 + 32; x += 31) expect_rgb(canvas.at(x, y), want, std::to_string(x) + "," + std::to_string(y));
        expect_rgb(canvas.at(x0 + 16, y0 + 16), want, "centre");
        expect_rgb(canvas.at(x0 - 1, y0), {0, 0, 0}, "left of the frame");
        expect_rgb(canvas.at(x0 + 32, y0 + 31), {0, 0, 0}, "right of the frame");
        expect_rgb(canvas.at(x0, y0 + 32), {0, 0, 0}, "below the frame");
    }
}

TEST(AnimLib, DestroyFreesEveryGraphic) {
    Fixture fx;
    ASSERT_EQ(fx.add(0, kFourFrames), TRUE);
    // Slots 1 and 2 stay empty between the filled ones, so destruction has to pass over null
    // entries and still reach the last slot.
    ASSERT_EQ(fx.add(3, kFourFrames), TRUE);
    // Ownership leaves the smart pointer here; otherwise its deleter would destroy the library a
    // second time.
    ANIM_LIB *lib = fx.lib.release();
    EXPECT_EQ(destroy_anim_lib(&lib), TRUE); /* the sanitizer build reports anything left */
    EXPECT_EQ(lib, nullptr);
    ktest::LogCapture log;
    EXPECT_EQ(destroy_anim_lib(&lib), FALSE);
    EXPECT_TRUE(log.contains("if( !((*lib)) ) assert"));
}

TEST(AnimLib, CellsReachingPastTheStripDrawOnlyWhatTheStripHolds) {
    Fixture fx;
    /* 48-pixel cells on a strip of four 32-pixel ones: frame 1 starts halfway into the strip's
       second cell, frame 2 runs off its end; the last two cells of 3221225472 pixels start far
       beyond it and draw nothing. */
    ASSERT_EQ(fx.add(0, "211282 48 32 2 0 0 1 0 0 1 0 0 1"), TRUE);
    // The hotspot of -2147483648 pushes the left edge to 10 + 2147483648, which no int can hold,
    // so the position as well as the cell offset needs wider arithmetic.
    ASSERT_EQ(fx.add(1, "211282 3221225472 1 1 0 0 1 -2147483648 0 1"), TRUE);
    struct Case {
        unsigned id, frame;
        int x;      /* a column of the drawn frame, from its left edge */
        int cell;   /* the strip cell whose colour it shows, -1 for nothing drawn */
    };
    // Frame 1 of slot 0 begins at strip column 48: its column 15 is strip column 63, the last of
    // cell 1, and column 16 is 64, the first of cell 2. Frame 2 begins at 96, so column 31 is the
    // strip's last, 127, and column 32 finds nothing.
    const Case cases[] = {
        {0, 1, 0, 1}, {0, 1, 15, 1}, {0, 1, 16, 2}, {0, 1, 47, 2}, {0, 1, 48, -1},
        {0, 2, 0, 3}, {0, 2, 31, 3}, {0, 2, 32, -1},
        {1, 1, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + "/" + std::to_string(c.frame) + " at " + std::to_string(c.x));
        Canvas canvas(128, 64);
        ANIM_DATA data{};
        data.lib = fx.lib.get();
        data.id = c.id;
        data.frame = c.frame;
        ASSERT_EQ(draw_anim(&data, 10, 10), TRUE);
        expect_rgb(canvas.at(10 + c.x, 10), c.cell < 0 ? Rgb{0, 0, 0} : fx.colours[c.cell], "column");
    }
}
