/* What the sound effects and the music really play, as Allegro's default mixer mixed them
   (tests/support/k_mixer_capture.h) and measured by python3's wave module: effect gains and pans
   against the same tone played by Allegro directly, and a crossfade's envelope. Each capture runs
   in a child process of its own, which picks OpenAL (its null output) through an allegro5.cfg in
   its working folder; the sessions wait on the mixer's own timeline, in real time (about 4 s each). */
#include <allegro5/allegro.h>
#include <allegro5/allegro_acodec.h>
#include <allegro5/allegro_audio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "asset_resolve.h"
#include "audio_test_util.h"
#include "config.h"
#include "k_mixer_capture.h"
#include "music.h"
#include "sfx.h"

namespace {

constexpr int kNoAudio = 77;
constexpr int kBusy = 78; /* the session's timed calls ran late: what it played shows the machine's load */
constexpr int kNoCapture = 79;

class Capture : public ::testing::Test {
protected:
    std::string wav() const { return tmp_.file("capture.wav"); }

    /* Runs body in a child, capturing the default mixer into wav(); its exit status (kNoAudio:
       audio would not start). body waits on mixed(), the capture's timeline. */
    int capture(const std::function<int()> &body) {
        ktest::write_file(tmp_.file("allegro5rc"), "[audio]\ndriver = openal\n");
        return ktest::run_in_child([&] {
            if (chdir(tmp_.path().c_str()) != 0) return 1;
            setenv("HOME", tmp_.path().c_str(), 1);
            setenv("ALSOFT_DRIVERS", "null", 1);
            if (!al_init()) return 2;
            const char *driver = al_get_config_value(al_get_system_config(), "audio", "driver");
            if (!driver || std::string(driver) != "openal") return 3;
            if (!al_install_audio() || !al_init_acodec_addon() || !al_reserve_samples(8)) return kNoAudio;
            if (!mixed_.attach(al_get_default_mixer())) return kNoCapture;
            asset_resolve_init(nullptr);
            client_config_defaults(&g_client_config);
            int code = body();
            mixed_.detach();
            if (code == 0 && (mixed_.overflowed() || !mixed_.save_wav(wav()))) code = kNoCapture;
            sfx_shutdown();
            music_shutdown();
            al_stop_samples();
            al_uninstall_audio();
            return code;
        });
    }
    std::vector<std::vector<double>> measure(const std::string &mode, const std::string &args = "") const {
        const std::string out = ktest::run_python_script("client/data/audio_capture.py", mode + " " + wav() + " " + args, "");
        std::vector<std::vector<double>> rows;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            rows.emplace_back();
            for (double v; fields >> v;) rows.back().push_back(v);
        }
        return rows;
    }
    /* In the child: waits until second `at` of mixed sound after `start`; how late it woke, in
       seconds of sound (a stuck mixer, reported as -1, counts as very late). */
    double wait_until(double start, double at) {
        const double late = mixed_.wait_until(start + at);
        return late < 0 ? 1e9 : late;
    }
    ktest::TempDir tmp_;
    ktest::MixerCapture mixed_;
};

TEST_F(Capture, EffectGainAndPanMatchTheSameTonePlayedDirectly) {
    ASSERT_TRUE(audiotest::write_tone(tmp_.file("assets/sounds/tone.wav"), 440, 0.25, 0.5));
    const int code = capture([&] {
        ALLEGRO_SAMPLE *ref = al_load_sample("assets/sounds/tone.wav");
        if (!ref) return 4;
        g_client_config.master_volume = 0.7;
        g_client_config.sfx_volume = 0.7;
        sfx_init();
        const double t0 = mixed_.seconds();
        wait_until(t0, 0.3);
        al_play_sample(ref, 1.0f, 0.0f, 1.0f, ALLEGRO_PLAYMODE_ONCE, nullptr);
        wait_until(t0, 0.9);
        sfx_play("sounds/tone.wav", 0.8f, 0.0f); /* 0.7 x 0.7 x 0.8 = 0.392 */
        wait_until(t0, 1.5);
        al_play_sample(ref, 1.0f, 1.0f, 1.0f, ALLEGRO_PLAYMODE_ONCE, nullptr);
        wait_until(t0, 2.1);
        sfx_play("sounds/tone.wav", 1.0f / 0.49f, 3.0f); /* gain 1, pan held to 1 */
        wait_until(t0, 2.7);
        sfx_play("sounds/tone.wav", 0.0f, 0.0f);
        g_client_config.master_volume = 0;
        sfx_play("sounds/tone.wav", 1.0f, 0.0f);
        wait_until(t0, 3.4);
        al_stop_samples();
        al_destroy_sample(ref);
        return 0;
    });
    if (code == kNoAudio) GTEST_SKIP() << "OpenAL's null output did not start";
    ASSERT_EQ(code, 0);
    const auto bursts = measure("bursts");
    ASSERT_EQ(bursts.size(), 4u) << "the two silent effects must play nothing";
    for (const auto &b : bursts) ASSERT_EQ(b.size(), 3u);
    const double centre_ref = bursts[0][1], right_ref = bursts[2][2];
    ASSERT_GT(centre_ref, 0.1);
    EXPECT_NEAR(bursts[1][1] / centre_ref, 0.392, 0.006);
    EXPECT_NEAR(bursts[1][2] / bursts[0][2], 0.392, 0.006);
    EXPECT_LT(bursts[2][1], 0.01 * right_ref); /* pan 1: nothing on the left */
    EXPECT_LT(bursts[3][1], 0.01 * right_ref);
    EXPECT_NEAR(bursts[3][2] / right_ref, 1.0, 0.015);
}

TEST_F(Capture, ACrossfadeFallsLinearlyIsSilentAndRises) {
    ASSERT_TRUE(audiotest::write_tone(tmp_.file("assets/musics/old.wav"), 440, 2.0, 0.4));
    ASSERT_TRUE(audiotest::write_tone(tmp_.file("assets/musics/new.wav"), 660, 2.0, 0.4));
    const auto session = [&] {
        g_client_config.master_volume = g_client_config.music_volume = 1.0;
        g_client_config.music_fade_out_ms = 1500;
        g_client_config.music_fade_silence_ms = 300;
        g_client_config.music_fade_in_ms = 1500;
        music_init();
        music_play("musics/old.wav", 1);
        if (g_music.state != MUSIC_PLAYING) return 5;
        const double t0 = mixed_.seconds();
        wait_until(t0, 0.6);
        music_crossfade_to("musics/new.wav");
        const double fade_start = mixed_.seconds();
        double late = 0; /* the envelope is mixed at the ticks' times, so a held-up tick bends its line */
        for (int tick = 1; tick <= 360; ++tick) {
            late = std::max(late, wait_until(fade_start, tick * 0.010));
            music_tick(10);
        }
        if (g_music.state != MUSIC_PLAYING || strcmp(g_music.current_name, "musics/new.wav") != 0) return 6;
        wait_until(fade_start, 3.9);
        return late > 0.1 ? kBusy : 0;
    };
    /* A busy machine can still show in the envelope: ticks this thread made late, or holes where
       the streams' feeder fell behind the mixer. Such a session measures the load, not the fade,
       and is played again. */
    int code = kBusy;
    std::vector<std::vector<double>> rows;
    for (int attempt = 0; attempt < 3 && code == kBusy; attempt++) {
        code = capture(session);
        if (code != 0) continue;
        rows = measure("crossfade", "440 660");
        if (rows.size() == 1 && rows[0].size() == 8 && rows[0][7] > 0) code = kBusy;
    }
    if (code == kNoAudio) GTEST_SKIP() << "OpenAL's null output did not start";
    if (code == kBusy) GTEST_SKIP() << "three sessions were held up by the machine's load (late ticks or holes)";
    ASSERT_EQ(code, 0);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 8u);
    const double slope_out = rows[0][0], r_out = rows[0][1], slope_in = rows[0][2], r_in = rows[0][3];
    const double silence_ms = rows[0][4], half_gap_ms = rows[0][5], end_level = rows[0][6];
    EXPECT_NEAR(slope_out, -1 / 1.5, 0.07); /* full level to nothing in 1.5 s */
    EXPECT_LT(r_out, -0.985);                /* a straight line */
    EXPECT_NEAR(slope_in, 1 / 1.5, 0.07);
    EXPECT_GT(r_in, 0.985);
    EXPECT_GE(silence_ms, 250);              /* 300 ms, plus the ramps' quiet ends */
    EXPECT_LE(silence_ms, 500);
    EXPECT_NEAR(half_gap_ms, 750 + 300 + 750, 120);
    EXPECT_NEAR(end_level, 1.0, 0.08);       /* the new track ends at the music volume */
}

}  // namespace
