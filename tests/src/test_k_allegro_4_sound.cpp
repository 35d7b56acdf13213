/* The Allegro-4 layer's samples and MIDI, as Allegro's default mixer mixed them: every session
   installs the sound, captures the mixer's output (tests/support/k_mixer_capture.h), plays, removes
   the sound and reads the capture back with python3's wave module and numpy
   (tests/src/data/a4_audio.py). Sessions wait on the mixer's own timeline, so an audio thread that
   a busy machine holds up changes nothing they measure, and timings are read from that timeline
   too. The MIDI output is compared with Debian's own fluidsynth rendering the same file. Fixtures
   are made at run time: a 440 Hz tone of a second and one-note MIDI files. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "k_allegro_4.h"
#include "k_allegro_4_test_util.h"
#include "k_log.h"
#include "k_mixer_capture.h"
#include "k_test_support.h"

namespace {

const char *const kSoundfont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
const int kHeldTone = 79; /* ocarina: holds its level while the key is down, nearly a pure tone */
const int kSessions = 3;  /* plays of a session whose main thread a busy machine held up too long */

ktest::TempDir *g_dir = nullptr;
bool g_ready = false;

std::string script() { return ktest::test_dir() + "/src/data/a4_audio.py"; }

bool python(const std::string &args, std::string *out = nullptr) {
    return ktest::run_command("/usr/bin/python3 '" + script() + "' " + args, out) == 0;
}

class SoundEnv : public ::testing::Environment {
public:
    void SetUp() override {
        if (!ktest::have_program("/usr/bin/python3") ||
            ktest::run_command("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0)
            return;
        g_dir = new ktest::TempDir;
        /* What the device plays is not measured: OpenAL's null output only keeps the mixer going. */
        setenv("ALSOFT_DRIVERS", "null", 1);
        setenv("KESTOVA_SOUNDFONT", kSoundfont, 1);
        unsetenv("DISPLAY");
        g_ready = python("tone '" + g_dir->file("tone.wav") + "' 440 1 0.5") &&
                  python("midi '" + g_dir->file("piano.mid") + "' 0 69 0.5") &&
                  python("midi '" + g_dir->file("held.mid") + "' " + std::to_string(kHeldTone) + " 69 1") &&
                  python("midi '" + g_dir->file("long.mid") + "' " + std::to_string(kHeldTone) + " 69 2") &&
                  python("midi '" + g_dir->file("high.mid") + "' " + std::to_string(kHeldTone) + " 76 0.5");
    }
    void TearDown() override {
        allegro_exit();
        delete g_dir;
    }
};
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new SoundEnv);

struct Burst {
    double start, end, peak_l, peak_r, rms_l, rms_r, freq;
    double sounding; /* end - start less the gaps a late audio thread left inside */
    double length() const { return sounding; }
};

struct Heard {
    double length = 0;
    std::vector<Burst> bursts;
};

Heard analyse(const std::string &wav, double relative = 0) {
    std::string out;
    Heard heard;
    EXPECT_TRUE(python("bursts '" + wav + "' " + std::to_string(relative), &out)) << out;
    std::istringstream lines(out);
    std::string word;
    while (lines >> word) {
        if (word == "length") {
            lines >> heard.length;
        } else if (word == "burst") {
            Burst b{};
            lines >> b.start >> b.end >> b.peak_l >> b.peak_r >> b.rms_l >> b.rms_r >> b.freq >> b.sounding;
            heard.bursts.push_back(b);
        }
    }
    return heard;
}

std::string describe(const Heard &h) {
    std::ostringstream s;
    s << "length " << h.length << ":";
    for (const Burst &b : h.bursts)
        s << " [" << b.start << "-" << b.end << " sounding " << b.sounding << " peak " << b.peak_l << "/" << b.peak_r
          << " " << b.freq << " Hz]";
    return s.str();
}

class Sound : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_ready) GTEST_SKIP() << "needs Debian's python3 with numpy";
        a4_midi_set_search_lists(NULL, NULL);
        set_volume(255, 255);
        start();
    }
    void TearDown() override {
        remove_sound();
        a4_midi_set_search_lists(NULL, NULL);
        setenv("KESTOVA_SOUNDFONT", kSoundfont, 1);
    }
    /* Installs the sound and captures its mixer from the start. */
    void start() {
        ASSERT_EQ(install_sound(1, 0, NULL), 0) << allegro_error;
        ASSERT_TRUE(capture_.attach(al_get_default_mixer())) << capture_.why();
    }
    /* Waits for seconds of mixed sound; how many more the mixer had mixed when the wait ended. */
    double rest_mixed(double seconds) {
        const double late = capture_.rest(seconds);
        EXPECT_GE(late, 0) << capture_.why();
        return late;
    }
    double mixed() const { return capture_.seconds(); }
    /* Ends the session: what the mixer mixed, measured. */
    Heard finish(double relative = 0) {
        capture_.detach();
        EXPECT_FALSE(capture_.overflowed()) << "the session mixed more than the capture keeps";
        const std::string kept = g_dir->file("session.wav");
        EXPECT_TRUE(capture_.save_wav(kept));
        remove_sound();
        return analyse(kept, relative);
    }
    ktest::MixerCapture capture_;
};

TEST_F(Sound, Samples_FollowVolumePanAndFrequency) {
    SAMPLE *tone = load_sample(g_dir->file("tone.wav").c_str());
    ASSERT_NE(tone, nullptr);
    const int plays[][3] = {{255, 128, 1000}, {255, 0, 1000}, {255, 255, 1000}, {255, 128, 1000}, {255, 128, 2000}};
    for (int i = 0; i < 5; i++) {
        if (i == 3) set_volume(128, -1);
        EXPECT_GE(play_sample(tone, plays[i][0], plays[i][1], plays[i][2], 0), 0);
        rest_mixed(1.3);
    }
    destroy_sample(tone);
    const Heard h = finish();
    ASSERT_EQ(h.bursts.size(), 5u) << describe(h);
    const Burst &centre = h.bursts[0], &left = h.bursts[1], &right = h.bursts[2], &half = h.bursts[3],
                &fast = h.bursts[4];
    EXPECT_NEAR(centre.peak_l, centre.peak_r, 0.002);
    EXPECT_GT(left.peak_l, 0.1);
    EXPECT_LT(left.peak_r, 0.001) << "pan 0 is full left";
    EXPECT_GT(right.peak_r, 0.1);
    EXPECT_LT(right.peak_l, 0.001) << "pan 255 is full right";
    EXPECT_NEAR(half.peak_l / centre.peak_l, 0.502, 0.01) << "digital volume 128";
    EXPECT_NEAR(centre.freq, 440, 3);
    EXPECT_NEAR(centre.length(), 1.0, 0.05);
    EXPECT_NEAR(fast.freq, 880, 5) << "frequency 2000 doubles the pitch";
    EXPECT_NEAR(fast.length(), 0.5, 0.05) << "and halves the length";
}

TEST_F(Sound, SeventeenthPlay_ReusesSlotZeroAndStopSampleStillStopsEverything) {
    SAMPLE *tone = load_sample(g_dir->file("tone.wav").c_str());
    ASSERT_NE(tone, nullptr);
    std::vector<int> slots;
    for (int i = 0; i < 17; i++) slots.push_back(play_sample(tone, 40, 128, 1000, 1));
    std::vector<int> want;
    for (int i = 0; i < 16; i++) want.push_back(i);
    want.push_back(0);
    EXPECT_EQ(slots, want);
    rest_mixed(0.3);
    stop_sample(tone);
    rest_mixed(0.7);
    destroy_sample(tone);
    const Heard h = finish();
    ASSERT_EQ(h.bursts.size(), 1u) << describe(h);
    EXPECT_LT(h.bursts[0].end, h.length - 0.4) << "an instance went on after stop_sample: " << describe(h);
}

TEST_F(Sound, AdjustSample_ChangesWhatStillPlays) {
    SAMPLE *tone = load_sample(g_dir->file("tone.wav").c_str());
    ASSERT_NE(tone, nullptr);
    play_sample(tone, 255, 128, 1000, 1);
    rest_mixed(0.4);
    adjust_sample(tone, 255, 0, 1000, 0); /* to the left, and it ends with its current pass */
    rest_mixed(1.7);
    destroy_sample(tone);
    const Heard h = finish();
    ASSERT_EQ(h.bursts.size(), 1u) << describe(h);
    EXPECT_LT(h.bursts[0].end, h.length - 0.3) << "the loop was not switched off";
    EXPECT_GT(h.bursts[0].peak_l, h.bursts[0].peak_r * 1.3) << "the pan was not changed";
}

TEST_F(Sound, WithoutAudio_SamplesRefuseQuietly) {
    remove_sound();
    EXPECT_EQ(load_sample(g_dir->file("tone.wav").c_str()), nullptr);
    EXPECT_EQ(play_sample(NULL, 255, 128, 1000, 0), -1);
    stop_sample(NULL);
    EXPECT_EQ(install_sound(0, 0, NULL), 0) << "driver 0 installs nothing";
    EXPECT_EQ(load_sample(g_dir->file("tone.wav").c_str()), nullptr);
    ASSERT_EQ(install_sound(1, 0, NULL), 0);
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(load_sample(g_dir->file("missing.wav").c_str()), nullptr);
    EXPECT_TRUE(log.contains("could not load sample " + g_dir->file("missing.wav")));
    EXPECT_EQ(load_midi(g_dir->file("missing.mid").c_str()), nullptr);
    EXPECT_TRUE(log.contains("could not open MIDI file " + g_dir->file("missing.mid")));
}

TEST_F(Sound, SampleDestroyedAfterRemoveSound_IsFreedOnce) {
    /* Uninstalling Allegro's audio destroys its samples; the record must not destroy its own again. */
    SAMPLE *tone = load_sample(g_dir->file("tone.wav").c_str());
    ASSERT_NE(tone, nullptr);
    play_sample(tone, 255, 128, 1000, 1);
    remove_sound();
    EXPECT_EQ(play_sample(tone, 255, 128, 1000, 0), -1);
    destroy_sample(tone);
}

TEST_F(Sound, Midi_SoundsLikeFluidsynthRenderingTheSameFile) {
    if (!ktest::have_program("fluidsynth")) GTEST_SKIP() << "needs Debian's fluidsynth";
    MIDI *song = load_midi(g_dir->file("piano.mid").c_str());
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(play_midi(song, 0), 0);
    rest_mixed(1.5);
    destroy_midi(song);
    const Heard ours = finish(0.05);
    const std::string ref = g_dir->file("reference.wav");
    ASSERT_EQ(ktest::run_command("fluidsynth -ni -q -F '" + ref + "' -r 44100 -g 0.5 '" + std::string(kSoundfont) +
                                 "' '" + g_dir->file("piano.mid") + "' >/dev/null 2>&1"),
              0);
    const Heard theirs = analyse(ref, 0.05);
    ASSERT_EQ(ours.bursts.size(), 1u) << describe(ours);
    ASSERT_EQ(theirs.bursts.size(), 1u) << describe(theirs);
    EXPECT_NEAR(ours.bursts[0].freq, theirs.bursts[0].freq, 2) << describe(ours) << " / " << describe(theirs);
    EXPECT_NEAR(ours.bursts[0].freq, 440, 4);
    EXPECT_NEAR(ours.bursts[0].length(), theirs.bursts[0].length(), 0.05) << describe(ours) << " / " << describe(theirs);
}

TEST_F(Sound, MidiPause_GivesSilenceAndResumeGoesOn) {
    MIDI *song = load_midi(g_dir->file("held.mid").c_str());
    ASSERT_NE(song, nullptr);
    /* The pause must come while the one-second note sounds: a session whose pause came later than
       this (in mixed sound) is played again. */
    const double allowed = 0.3;
    double late = 0;
    Heard h;
    for (int session = 0; session < kSessions; session++) {
        if (session > 0) start();
        play_midi(song, 0);
        late = rest_mixed(0.4);
        midi_pause();
        rest_mixed(0.7);
        midi_resume();
        rest_mixed(1.5);
        h = finish(0.05);
        if (late <= allowed) break;
    }
    destroy_midi(song);
    if (late > allowed)
        GTEST_SKIP() << kSessions << " sessions paused too late, held up by the machine's load (the last " << late
                     << " s of sound late)";
    ASSERT_EQ(h.bursts.size(), 2u) << describe(h);
    EXPECT_GT(h.bursts[1].start - h.bursts[0].end, 0.45) << describe(h);
    /* The one-second note, less what the pause held back, is all heard. */
    EXPECT_NEAR(h.bursts[0].length() + h.bursts[1].length(), 1.0, 0.15) << describe(h);
    EXPECT_NEAR(h.bursts[1].freq, 440, 4);
}

TEST_F(Sound, SecondSong_StopsTheFirst) {
    MIDI *first = load_midi(g_dir->file("long.mid").c_str());
    MIDI *second = load_midi(g_dir->file("high.mid").c_str());
    ASSERT_TRUE(first && second);
    play_midi(first, 0);
    const double first_at = mixed();
    rest_mixed(0.5);
    play_midi(second, 0);
    /* The first song sounded until now: half a second, or more when this thread woke late. */
    const double first_for = mixed() - first_at;
    rest_mixed(1.2);
    destroy_midi(first); /* not playing: the second is not disturbed (it has ended anyway) */
    destroy_midi(second);
    const Heard h = finish(0.05);
    ASSERT_EQ(h.bursts.size(), 1u) << describe(h);
    const Burst &b = h.bursts[0];
    EXPECT_LT(b.length(), first_for + 0.8) << "the two-second note went on: " << describe(h);
    std::string out;
    ASSERT_TRUE(python("energy '" + g_dir->file("session.wav") + "' " + std::to_string(b.end - 0.35) + " " +
                           std::to_string(b.end - 0.05) + " 440 659.26",
                       &out));
    double at440 = 1, at659 = 0;
    ASSERT_EQ(sscanf(out.c_str(), "%lf %lf", &at440, &at659), 2) << out;
    EXPECT_GT(at659, 0.9) << out;
    EXPECT_LT(at440, 0.05) << "the first song still sounds beside the second: " << out;
}

TEST_F(Sound, WithoutTheSynthesiser_MidiIsSilentAndSaysSoOnce) {
    struct Case {
        const char *const *libraries;
        const char *const *soundfonts;
        const char *soundfont_env; /* NULL: unset */
        const char *notice;
    };
    static const char *const no_library[] = {"libkestova-no-such-synth.so", NULL};
    static const char *const no_soundfont[] = {"/nonexistent/kestova-test.sf2", NULL};
    const Case cases[] = {
        {no_library, NULL, kSoundfont, "libfluidsynth not found, MIDI is silent"},
        {NULL, no_soundfont, NULL, "no General MIDI soundfont found (set KESTOVA_SOUNDFONT), MIDI is silent"},
        {NULL, no_soundfont, "", "no General MIDI soundfont found (set KESTOVA_SOUNDFONT), MIDI is silent"},
    };
    MIDI *song = load_midi(g_dir->file("held.mid").c_str());
    ASSERT_NE(song, nullptr);
    for (const Case &c : cases) {
        remove_sound();
        a4_midi_set_search_lists(c.libraries, c.soundfonts);
        if (c.soundfont_env)
            setenv("KESTOVA_SOUNDFONT", c.soundfont_env, 1);
        else
            unsetenv("KESTOVA_SOUNDFONT");
        start();
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_EQ(play_midi(song, 0), 0);
        rest_mixed(0.2);
        EXPECT_EQ(play_midi(song, 1), 0);
        midi_pause();
        stop_midi();
        rest_mixed(0.3);
        int notices = 0;
        for (const std::string &l : log.lines())
            if (l.find(c.notice) != std::string::npos) {
                notices++;
                EXPECT_NE(l.find("NOTICE"), std::string::npos) << l;
            }
        EXPECT_EQ(notices, 1) << c.notice << "\n" << log.text();
        const Heard h = finish();
        EXPECT_TRUE(h.bursts.empty()) << describe(h);
    }
    destroy_midi(song);
}

TEST_F(Sound, PlayMidiBeforeInstallSound_StaysSilentUntilRemoveSound) {
    MIDI *song = load_midi(g_dir->file("held.mid").c_str());
    ASSERT_NE(song, nullptr);
    remove_sound();
    EXPECT_EQ(play_midi(song, 0), 0);
    start();
    play_midi(song, 0);
    rest_mixed(0.8);
    Heard h = finish();
    EXPECT_TRUE(h.bursts.empty()) << describe(h);
    start();
    play_midi(song, 0);
    rest_mixed(1.5);
    destroy_midi(song);
    h = finish(0.05);
    ASSERT_EQ(h.bursts.size(), 1u) << describe(h);
    EXPECT_NEAR(h.bursts[0].freq, 440, 4);
}

TEST_F(Sound, MidiVolume_ScalesTheStreamAtOnce) {
    MIDI *song = load_midi(g_dir->file("held.mid").c_str());
    ASSERT_NE(song, nullptr);
    play_midi(song, 0);
    const double played_at = mixed();
    rest_mixed(0.3);
    set_volume(-1, 64);
    const double loud_for = mixed() - played_at; /* 0.3 s, or more when this thread woke late */
    rest_mixed(1.3);
    destroy_midi(song);
    const Heard all = finish(0.05);
    ASSERT_EQ(all.bursts.size(), 1u) << describe(all);
    EXPECT_GT(all.bursts[0].length(), 0.8) << "the note goes on, quieter: " << describe(all);
    /* Above 30 % of the peak only the stretch before the change is left. */
    const Heard loud = analyse(g_dir->file("session.wav"), 0.3);
    ASSERT_EQ(loud.bursts.size(), 1u) << describe(loud);
    EXPECT_LT(loud.bursts[0].length(), loud_for + 0.3) << describe(loud);
}

}  // namespace
