/* The draws OpenGL receives: counted as the driver gets them (a held run of one texture is one),
   and one frame recorded into a file that the replay floor draws again into the same picture. */
#include "gl_draw_tap.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "gl_test_util.h"
#include "k_allegro5.h"
#include "k_files.h"
#include "k_plant_test_util.h"
#include "k_test_support.h"

namespace {

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new gltest::AllegroEnvironment);

class GlDrawTap : public gltest::GlTest {
protected:
    void SetUp() override {
        gltest::GlTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        /* One texture, two sprites on it: a red and a translucent green square. */
        page_ = bitmap(64, 32);
        ALLEGRO_STATE state;
        al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP);
        al_set_target_bitmap(page_);
        al_clear_to_color(al_map_rgba(0, 0, 0, 0));
        al_draw_filled_rectangle(2, 2, 30, 30, al_map_rgba(200, 30, 30, 255));
        al_draw_filled_rectangle(34, 2, 62, 30, al_map_rgba(0, 100, 0, 128));
        al_restore_state(&state);
        red_ = al_create_sub_bitmap(page_, 0, 0, 32, 32);
        green_ = al_create_sub_bitmap(page_, 32, 0, 32, 32);
        /* Each case runs in its own process, side by side with the others: a folder of its own keeps
           one case's recording and clean-up away from another's file. */
        dir_ = std::make_unique<ktest::TempDir>();
        path_ = dir_->file("frame.kfrm");
    }
    void TearDown() override {
        if (red_) al_destroy_bitmap(red_);
        if (green_) al_destroy_bitmap(green_);
        red_ = green_ = nullptr;
        dir_.reset();
        gltest::GlTest::TearDown();
    }
    ALLEGRO_BITMAP *page_ = nullptr, *red_ = nullptr, *green_ = nullptr;
    std::unique_ptr<ktest::TempDir> dir_;
    std::string path_;
};

TEST_F(GlDrawTap, HeldSpritesOfOneTextureAreOneDrawAndEveryOtherCallIsItsOwn) {
    al_set_target_backbuffer(display_);
    const int64_t start = gl_draw_tap_count();
    k_hold_bitmap_drawing(true);
    al_draw_bitmap(red_, 10, 10, 0);
    al_draw_bitmap(green_, 40, 10, 0);
    al_draw_bitmap(red_, 70, 10, 0);
    k_hold_bitmap_drawing(false);
    glFinish();
    EXPECT_EQ(gl_draw_tap_count() - start, 1) << "three sprites of one page in one hold";
    al_draw_bitmap(red_, 10, 50, 0);
    al_draw_bitmap(green_, 40, 50, 0);
    al_draw_filled_circle(100, 100, 10, al_map_rgb(255, 255, 0));
    EXPECT_EQ(gl_draw_tap_count() - start, 4);

    gl_draw_tap_watch_texture(al_get_opengl_texture(page_));
    const int64_t watched = gl_draw_tap_watched_count();
    al_draw_bitmap(red_, 10, 90, 0);
    al_draw_filled_circle(100, 140, 10, al_map_rgb(255, 255, 0));
    EXPECT_EQ(gl_draw_tap_watched_count() - watched, 1) << "only the draw that sampled the page";
    gl_draw_tap_watch_texture(0);
}

TEST_F(GlDrawTap, RefusesASecondRecordingAndOneWithoutAFile) {
    ASSERT_TRUE(gl_draw_tap_record_begin(path_.c_str(), 320, 200));
    EXPECT_FALSE(gl_draw_tap_record_begin(path_.c_str(), 320, 200));
    EXPECT_TRUE(gl_draw_tap_record_end());
    EXPECT_FALSE(gl_draw_tap_record_end()) << "nothing is open";
    EXPECT_FALSE(gl_draw_tap_record_begin("", 320, 200));
    EXPECT_FALSE(gl_draw_tap_record_begin(path_.c_str(), 0, 200));
    EXPECT_EQ(gl_draw_tap_recording(), 0);
}

/* The recording replaces its file whole: a link planted at the path or beside it is never written
   through, and every recording of the same frame gives the same file. */
TEST_F(GlDrawTap, ARecordingNeverWritesThroughAPlantedLink) {
    al_set_target_backbuffer(display_);
    ktest::expect_save_ignores_planted_links([&](const std::string &path) {
        if (!gl_draw_tap_record_begin(path.c_str(), 96, 64)) return false;
        al_clear_to_color(al_map_rgb(0, 0, 0));
        al_draw_bitmap(red_, 10, 10, 0);
        return gl_draw_tap_record_end() != 0;
    });
}

/* A recording whose file cannot be written (every fresh name its save tries is taken) reports
   the failure with its reason and leaves the last good recording whole. */
TEST_F(GlDrawTap, AFailedWriteKeepsTheLastGoodRecording) {
    al_set_target_backbuffer(display_);
    auto record = [&] {
        if (!gl_draw_tap_record_begin(path_.c_str(), 96, 64)) return false;
        al_clear_to_color(al_map_rgb(0, 0, 0));
        al_draw_bitmap(red_, 10, 10, 0);
        return gl_draw_tap_record_end() != 0;
    };
    ASSERT_TRUE(record());
    const std::string good = ktest::read_file(path_);
    ASSERT_FALSE(good.empty());
    const std::string victim = dir_->file("elsewhere");
    ktest::write_file(victim, "x");
    ktest::plant_at_next_creations(path_ + K_FILE_TEMP_INFIX, victim,
                                   std::vector<ktest::Plant>(K_FILE_TEMP_TRIES, ktest::Plant::SYMLINK));
    ktest::LogCapture log(LOG_INFO);
    EXPECT_FALSE(record());
    ktest::plant_clear();
    EXPECT_TRUE(log.contains("ERR:")) << log.text();
    EXPECT_TRUE(log.contains("gl_draw_tap: cannot open " + path_ + " for write: " + strerror(EEXIST))) << log.text();
    EXPECT_FALSE(log.contains("recorded ")) << log.text();
    EXPECT_EQ(ktest::read_file(path_), good);
}

/* A frame like the client's: a world buffer cleared and drawn with held sprites and a glow, then
   the back buffer cleared, the buffer drawn over it and a HUD with a clipped sprite and text-like
   strips; the recording holds each draw and clear, and the replay draws the same picture. The
   sprites stand off the texel edges: a sample on an edge may fall either way after the replay's
   own projection. */
TEST_F(GlDrawTap, TheReplayOfARecordedFrameDrawsItsPicture) {
    ALLEGRO_BITMAP *world = bitmap(320, 200);
    ASSERT_NE(world, nullptr);
    const int64_t start = gl_draw_tap_count();
    ASSERT_TRUE(gl_draw_tap_record_begin(path_.c_str(), 320, 200));
    al_set_target_bitmap(world);
    al_clear_to_color(al_map_rgb(0, 0, 0));
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
    k_hold_bitmap_drawing(true);
    for (int i = 0; i < 6; ++i)
        al_draw_tinted_scaled_bitmap(i % 2 ? green_ : red_, al_map_rgba_f(0.9f, 0.8f, 1.0f, 1.0f), 0, 0, 32, 32,
                                     12.3f + 45.0f * i, 20.4f + 7.5f * i, 40, 40, 0);
    k_hold_bitmap_drawing(false);
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_ONE);
    al_draw_filled_circle(160, 120, 30, al_map_rgba_f(0.9f, 0.4f, 0.3f, 0.5f));
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
    al_set_target_backbuffer(display_);
    al_clear_to_color(al_map_rgb(32, 32, 48));
    al_draw_scaled_bitmap(world, 0, 0, 320, 200, 0, 2, 320, 200, 0);
    al_set_clipping_rectangle(0, 150, 320, 50);
    al_draw_scaled_bitmap(red_, 0, 0, 32, 32, 200.2f, 130.3f, 64, 64, 0);
    al_reset_clipping_rectangle();
    al_draw_line(10, 190, 300, 180, al_map_rgba(240, 240, 200, 200), 3);
    std::vector<unsigned char> want = gltest::read_rgba(al_get_backbuffer(display_));
    const int64_t draws = gl_draw_tap_count() - start;
    ASSERT_TRUE(gl_draw_tap_record_end());

    FILE *f = fopen(path_.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char magic[4] = {};
    uint32_t header[7] = {};
    const bool read = fread(magic, 1, 4, f) == 4 && fread(header, sizeof header, 1, f) == 1;
    fclose(f);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(magic, 4), GL_TAP_MAGIC);
    EXPECT_EQ(header[0], GL_TAP_VERSION);
    EXPECT_EQ(header[1], 320u);
    EXPECT_EQ(header[2], 200u);
    EXPECT_EQ(header[5], 2u) << "the world buffer and the back buffer";
    EXPECT_EQ(header[6], static_cast<uint32_t>(draws + 2)) << "every draw and the two clears";

#ifdef KESTOVA_FRAME_REPLAY
    const std::string shot = dir_->file("replay.png");
    const std::string command =
        std::string(KESTOVA_FRAME_REPLAY) + " '" + path_ + "' --frames 1 --save '" + shot + "' >/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *replayed = al_load_bitmap(shot.c_str());
    al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
    ASSERT_NE(replayed, nullptr);
    const std::vector<unsigned char> got = gltest::read_rgba(replayed);
    al_destroy_bitmap(replayed);
    ASSERT_EQ(got.size(), want.size());
    int off = 0;
    for (size_t i = 0; i < got.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            if (std::abs(got[i + c] - want[i + c]) > 1 && ++off < 12)
                ADD_FAILURE() << "at " << (i / 4) % 320 << "," << (i / 4) / 320 << " channel " << c << ": " << (int)got[i + c]
                              << " replayed, " << (int)want[i + c] << " drawn";
    EXPECT_EQ(off, 0) << "channels more than 1 apart";
#else
    GTEST_SKIP() << "the replay program is not built (KESTOVA_BENCH off)";
#endif
}

}  // namespace
