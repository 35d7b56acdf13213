/* The music player's states over ticks, its pending tracks and volumes, on OpenAL's null driver
   with sine tracks written by python3's wave module. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_test_util.h"
#include "k_log.h"
#include "music.h"

namespace {

class Music : public audiotest::AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        // A skip in the base SetUp only leaves that function, so this one has to stop by itself
        // before it touches the audio system.
        if (IsSkipped()) return;
        for (const char *name : {"a", "b", "c"}) ASSERT_TRUE(audiotest::write_tone(asset(std::string("musics/") + name + ".wav"), 440, 0.5, 0.3));
        // The volumes must be set before music_init, which works out the player's volume from
        // them: 0.5 times 0.8 is the 0.4 that the gain tests expect.
        g_client_config.master_volume = 0.5;
        g_client_config.music_volume = 0.8;
        music_init();
    }
    void TearDown() override {
        // The player's streams are freed while the audio system of the base fixture is still up.
        music_shutdown();
        AudioTest::TearDown();
    }
};

/* One step of a scenario and what the player shows after it. */
enum Op { PLAY, XFADE, TICK, ARRIVE };
// The state and names are those expected after the operation has run, not before it. Only TICK
// reads ms; the other operations leave it at 0.
struct Step {
    Op op;
    const char *arg; /* track name (a, b, c, late) or NULL */
    double ms;       /* TICK: the tick's length */
    int state;
    const char *current, *next; /* names without folder and extension; "" for none */
};

/* What a stream reads back after its play mode was set (Allegro keeps a stream form of it). */
int stream_mode(ALLEGRO_PLAYMODE mode) {
    // A fresh stream is given the mode and asked for it again, so a test can compare the player's
    // stream with the form Allegro really stores. The path depends on the working directory. If
    // the file does not open, the -1 matches no mode.
    ALLEGRO_AUDIO_STREAM *s = al_load_audio_stream("assets/musics/a.wav", 2, 512);
    if (!s) return -1;
    al_set_audio_stream_playmode(s, mode);
    const int got = al_get_audio_stream_playmode(s);
    al_destroy_audio_stream(s);
    return got;
}

std::string track(const char *name) { return std::string("musics/") + name + ".wav"; }
// Turns a step's short name into the form the player keeps, and NULL or "" into the empty name of
// an unused slot.
std::string shown(const char *name) { return name && name[0] ? track(name) : ""; }

void run(const std::vector<Step> &steps, const std::string &late_path = "") {
    int i = 0;
    for (const Step &s : steps) {
        switch (s.op) {
            case PLAY:
                music_play(track(s.arg).c_str(), 1);
                break;
            case XFADE:
                music_crossfade_to(track(s.arg).c_str());
                break;
            case TICK:
                music_tick(s.ms);
                break;
            case ARRIVE:
                // This ASSERT only leaves run(), not the test that called it. late_path is needed
                // by ARRIVE alone and may stay empty in scenarios without it.
                ASSERT_TRUE(audiotest::write_tone(late_path, 330, 0.5, 0.3));
                // The new file alone changes nothing for the player. The raised generation makes
                // the next tick try the pending track again.
                asset_resolve_bump_generation();
                break;
        }
        EXPECT_EQ(g_music.state, s.state) << "step " << i;
        EXPECT_EQ(std::string(g_music.current_name), shown(s.current)) << "step " << i;
        EXPECT_EQ(std::string(g_music.next_name), shown(s.next)) << "step " << i;
        /* The old stream is gone once its fade-out ends; its name stays until the new one takes over. */
        const bool current_plays = s.state == MUSIC_PLAYING || s.state == MUSIC_FADING_OUT;
        EXPECT_EQ(g_music.current != nullptr, current_plays && shown(s.current) != "") << "step " << i;
        // The next stream and its name come and go together, unlike the current one, whose name
        // outlives its stream.
        EXPECT_EQ(g_music.next != nullptr, shown(s.next) != "") << "step " << i;
        ++i;
    }
}

TEST_F(Music, WithAllDurationsZeroACrossfadeCompletesOnTheThirdTick) {
    // A tick moves the player on by one state at most, even when a phase has no length, so three
    // ticks are needed to pass through the fade-out, the silence and the fade-in.
    g_client_config.music_fade_out_ms = g_client_config.music_fade_in_ms = g_client_config.music_fade_silence_ms = 0;
    run({{PLAY, "a", 0, MUSIC_PLAYING, "a", ""},
         {XFADE, "b", 0, MUSIC_FADING_OUT, "a", "b"},
         {TICK, nullptr, 10, MUSIC_SILENCE, "a", "b"},
         {TICK, nullptr, 10, MUSIC_FADING_IN, "a", "b"},
         {TICK, nullptr, 10, MUSIC_PLAYING, "b", ""},
         {TICK, nullptr, 10, MUSIC_PLAYING, "b", ""}});
}

TEST_F(Music, AThirdTrackDuringTheFadeOutReplacesTheNextOneAndRestartsIt) {
    // The ticks in this test rest on a fade-out of 1500 ms, a silence of 300 ms and a fade-in of
    // 1500 ms. 299 and 1499 stop one millisecond short of a boundary, and the tick of 1 crosses
    // it.
    run({{PLAY, "a", 0, MUSIC_PLAYING, "a", ""},
         {XFADE, "b", 0, MUSIC_FADING_OUT, "a", "b"},
         {TICK, nullptr, 700, MUSIC_FADING_OUT, "a", "b"},
         {XFADE, "c", 0, MUSIC_FADING_OUT, "a", "c"}});
    EXPECT_EQ(g_music.fade_elapsed, 0.0);
    /* The fade-out starts again: 1500 ms from here, not 800. */
    run({{TICK, nullptr, 1000, MUSIC_FADING_OUT, "a", "c"},
         {TICK, nullptr, 500, MUSIC_SILENCE, "a", "c"},
         {TICK, nullptr, 299, MUSIC_SILENCE, "a", "c"},
         {TICK, nullptr, 1, MUSIC_FADING_IN, "a", "c"},
         {TICK, nullptr, 1499, MUSIC_FADING_IN, "a", "c"},
         {TICK, nullptr, 1, MUSIC_PLAYING, "c", ""}});
}

TEST_F(Music, TheTrackBeingFadedInOrPlayedAskedAgainDoesNothing) {
    run({{PLAY, "a", 0, MUSIC_PLAYING, "a", ""}, {XFADE, "b", 0, MUSIC_FADING_OUT, "a", "b"}});
    // The pointer is kept because names and state would look the same if the track were opened
    // again and restarted.
    ALLEGRO_AUDIO_STREAM *next = g_music.next;
    run({{TICK, nullptr, 1500, MUSIC_SILENCE, "a", "b"},
         {TICK, nullptr, 300, MUSIC_FADING_IN, "a", "b"},
         {TICK, nullptr, 100, MUSIC_FADING_IN, "a", "b"},
         {XFADE, "b", 0, MUSIC_FADING_IN, "a", "b"},
         {PLAY, "b", 0, MUSIC_FADING_IN, "a", "b"}});
    EXPECT_EQ(g_music.next, next);
    // Only the 100 ms of the last tick have passed, so neither request restarted the fade-in. The
    // next 1400 ms complete its 1500.
    EXPECT_EQ(g_music.fade_elapsed, 100.0);
    run({{TICK, nullptr, 1400, MUSIC_PLAYING, "b", ""}});
    ALLEGRO_AUDIO_STREAM *current = g_music.current;
    run({{PLAY, "b", 0, MUSIC_PLAYING, "b", ""}, {XFADE, "b", 0, MUSIC_PLAYING, "b", ""}});
    EXPECT_EQ(g_music.current, current);
}

TEST_F(Music, APendingTrackStartsAfterTheAssetGenerationChanges) {
    ktest::LogCapture log(LOG_INFO);
    music_play("musics/late.wav", 0);
    music_play("musics/late.wav", 0);
    EXPECT_EQ(g_music.state, MUSIC_STOPPED);
    EXPECT_STREQ(g_music.pending_name, "musics/late.wav");
    const std::string line = "music: 'musics/late.wav' not available yet \u2014 will start when it arrives";
    EXPECT_EQ(log.text().find(line), log.text().rfind(line)); /* logged once */
    music_tick(10);
    EXPECT_EQ(g_music.state, MUSIC_STOPPED); /* same generation: not retried */
    run({{ARRIVE, nullptr, 0, MUSIC_STOPPED, "", ""}, {TICK, nullptr, 10, MUSIC_PLAYING, "late", ""}}, asset("musics/late.wav"));
    EXPECT_EQ(g_music.pending_name[0], '\0');
    // The track was asked for without looping, and that choice has to survive the wait until the
    // file arrives.
    EXPECT_EQ(al_get_audio_stream_playmode(g_music.current), stream_mode(ALLEGRO_PLAYMODE_ONCE));
}

TEST_F(Music, APendingCrossfadeKeepsTheCurrentTrackThenFadesToTheArrivalLooping) {
    run({{PLAY, "a", 0, MUSIC_PLAYING, "a", ""}, {XFADE, "late", 0, MUSIC_PLAYING, "a", ""}});
    // With a track playing, a missing one is remembered as a crossfade and as looping, and the
    // current track plays on undisturbed.
    EXPECT_EQ(g_music.pending_crossfade, 1);
    EXPECT_EQ(g_music.pending_loop, 1);
    run({{TICK, nullptr, 10, MUSIC_PLAYING, "a", ""}, /* the same generation */
         {ARRIVE, nullptr, 0, MUSIC_PLAYING, "a", ""},
         {TICK, nullptr, 10, MUSIC_FADING_OUT, "a", "late"}},
        asset("musics/late.wav"));
    EXPECT_EQ(al_get_audio_stream_playmode(g_music.next), stream_mode(ALLEGRO_PLAYMODE_LOOP));
}

TEST_F(Music, ACrossfadeWithNothingPlayingStartsTheTrackLooping) {
    run({{XFADE, "a", 0, MUSIC_PLAYING, "a", ""}});
    EXPECT_EQ(al_get_audio_stream_playmode(g_music.current), stream_mode(ALLEGRO_PLAYMODE_LOOP));
    // There is nothing to fade out, so the track starts at the full 0.4 at once instead of fading
    // in.
    EXPECT_FLOAT_EQ(al_get_audio_stream_gain(g_music.current), 0.4f);
}

TEST_F(Music, GainsFallAndRiseWithTheFadesAtTheMusicVolume) {
    run({{PLAY, "a", 0, MUSIC_PLAYING, "a", ""}, {XFADE, "b", 0, MUSIC_FADING_OUT, "a", "b"}});
    EXPECT_FLOAT_EQ(al_get_audio_stream_gain(g_music.next), 0.0f);
    // 375 of 1500 ms leave three quarters of the volume, 0.75 times 0.4 or 0.3.
    music_tick(375);
    EXPECT_FLOAT_EQ(al_get_audio_stream_gain(g_music.current), 0.75f * 0.4f);
    // These 1125 ms complete the fade-out, 300 pass the silence, and 600 of the 1500 ms of fade-in
    // give 0.4 of the volume. Each phase gets its own tick because one tick does not run through
    // several.
    music_tick(1125);
    music_tick(300);
    music_tick(600);
    EXPECT_FLOAT_EQ(al_get_audio_stream_gain(g_music.next), 0.4f * 0.4f);
    music_tick(900);
    EXPECT_FLOAT_EQ(al_get_audio_stream_gain(g_music.current), 0.4f);
}

TEST_F(Music, VolumeIsMasterTimesMusicAndTheSliderAppliesIt) {
    EXPECT_FLOAT_EQ(g_music.volume, 0.4f);
    music_play(track("a").c_str(), 1);
    g_client_config.music_volume = 1.0;
    // Recomputes the volume from the settings, 0.5 times 1.0, and hands it to the stream already
    // playing.
    music_apply_volume();
    EXPECT_FLOAT_EQ(g_music.volume, 0.5f);
    EXPECT_FLOAT_EQ(al_get_audio_stream_gain(g_music.current), 0.5f);
    // Values above 1 are cut to 1.
    music_set_volume(3);
    EXPECT_FLOAT_EQ(g_music.volume, 1.0f);
    EXPECT_TRUE(music_is_playing());
    EXPECT_STREQ(music_current_name(), "musics/a.wav");
    music_stop();
    EXPECT_FALSE(music_is_playing());
    EXPECT_EQ(music_current_name(), nullptr);
}

TEST_F(Music, APathThatLeavesTheAssetTreeIsNotOpenedAsGiven) {
    ASSERT_TRUE(audiotest::write_tone(tmp_.file("outside.wav"), 440, 0.2, 0.3));
    ASSERT_TRUE(std::filesystem::create_directories(tmp_.file("inner")));
    // From this directory "../outside.wav" names a file that exists, so the refusal comes from the
    // path and not from a missing file.
    ktest::ScopedCwd inner(tmp_.file("inner"));
    music_play("../outside.wav", 1);
    EXPECT_EQ(g_music.state, MUSIC_STOPPED);
    EXPECT_EQ(g_music.current, nullptr);
    /* A safe relative path that does not resolve is still tried as given. */
    ASSERT_TRUE(audiotest::write_tone(tmp_.file("inner/loose.wav"), 440, 0.2, 0.3));
    music_play("loose.wav", 1);
    EXPECT_EQ(g_music.state, MUSIC_PLAYING);
}

TEST_F(Music, ShutdownFreesBothStreamsAndASecondCallDoesNothing) {
    run({{PLAY, "a", 0, MUSIC_PLAYING, "a", ""}, {XFADE, "b", 0, MUSIC_FADING_OUT, "a", "b"}});
    ktest::LogCapture log(LOG_INFO);
    music_shutdown();
    EXPECT_EQ(g_music.current, nullptr);
    EXPECT_EQ(g_music.next, nullptr);
    EXPECT_EQ(g_music.initialised, 0);
    music_shutdown();
    // The line appears once although shutdown ran twice: the second call returns before it logs.
    EXPECT_EQ(log.text().find("music: shutdown"), log.text().rfind("music: shutdown"));
    music_crossfade_to(track("a").c_str()); /* not initialised: nothing */
    EXPECT_EQ(g_music.current, nullptr);
}

}  // namespace
