/* The sound effect cache: loading through the resolver, the retry after an asset arrives, the
   full cache, the gate on paths that did not resolve, and shutdown; on OpenAL's null driver. */
#include <gtest/gtest.h>

#include <string>

#include "audio_test_util.h"
#include "k_log.h"
#include "sfx.h"

namespace {

class Sfx : public audiotest::AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        // A skip inside the base SetUp only returns from that function, so it has to be checked
        // here before any audio call is made.
        if (IsSkipped()) return;
        ASSERT_TRUE(audiotest::write_tone(asset("sounds/hit.wav"), 440, 0.05, 0.3));
        sfx_init();
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a skipped SetUp or a test that has shut down
        // already, so sfx_shutdown must accept being called without a live cache. It comes before
        // the base class takes the audio down.
        sfx_shutdown();
        AudioTest::TearDown();
    }
    static size_t occurrences(const std::string &text, const std::string &needle) {
        size_t n = 0;
        // The search moves on by one character, so overlapping matches count as well: "aa" is
        // found twice in "aaa".
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }
};

TEST_F(Sfx, AnEffectLoadsOnceAndPlaysFromTheCache) {
    ktest::LogCapture log(LOG_INFO);
    sfx_play("sounds/hit.wav", 0.8f, 0);
    // A different last argument still finds the same entry, because the path alone decides: one
    // entry and one load line for two plays.
    sfx_play("sounds/hit.wav", 0.8f, 3);
    EXPECT_EQ(sfx_cache_count(), 1);
    EXPECT_EQ(occurrences(log.text(), "sfx: loaded 'sounds/hit.wav'"), 1u);
    // Empty and null paths are ignored and take up no entry.
    sfx_play("", 1, 0);
    sfx_play(nullptr, 1, 0);
    EXPECT_EQ(sfx_cache_count(), 1);
}

TEST_F(Sfx, AMissingEffectIsRetriedOnlyAfterAnAssetArrives) {
    ktest::LogCapture log(LOG_INFO);
    sfx_play("sounds/late.wav", 1, 0);
    // The failure is remembered, so the second play neither tries again nor logs again.
    sfx_play("sounds/late.wav", 1, 0);
    EXPECT_EQ(occurrences(log.text(), "sfx: 'sounds/late.wav' not available yet \u2014 retried when fetched assets arrive"), 1u);
    ASSERT_TRUE(audiotest::write_tone(asset("sounds/late.wav"), 440, 0.05, 0.3));
    sfx_play("sounds/late.wav", 1, 0); /* the generation has not moved: no load */
    EXPECT_FALSE(log.contains("sfx: loaded 'sounds/late.wav'"));
    // Moving the generation is what lets a failed entry be tried again. The retry fills the entry
    // it already had, so the count below stays at 1.
    asset_resolve_bump_generation();
    sfx_play("sounds/late.wav", 1, 0);
    EXPECT_TRUE(log.contains("sfx: loaded 'sounds/late.wav'"));
    EXPECT_EQ(sfx_cache_count(), 1);
}

TEST_F(Sfx, The129thPathLogsTheFullCacheEachTime) {
    // Paths that fail to load take up entries too, so 128 missing files fill the cache and the
    // perfectly good hit.wav becomes the 129th path.
    for (int i = 0; i < SFX_CACHE_MAX; ++i) sfx_play(("sounds/missing-" + std::to_string(i) + ".wav").c_str(), 1, 0);
    ktest::LogCapture log(LOG_NOTICE);
    sfx_play("sounds/hit.wav", 1, 0);
    sfx_play("sounds/hit.wav", 1, 0);
    EXPECT_EQ(occurrences(log.text(), "sfx: cache full (128 entries), cannot load 'sounds/hit.wav'"), 2u);
    EXPECT_EQ(sfx_cache_count(), SFX_CACHE_MAX);
}

TEST_F(Sfx, APathThatLeavesTheAssetTreeIsNotLoadedAsGiven) {
    ASSERT_TRUE(audiotest::write_tone(tmp_.file("secret.wav"), 440, 0.05, 0.3));
    ASSERT_TRUE(std::filesystem::create_directories(tmp_.file("inner")));
    // From inside this folder "../secret.wav" names a file that really exists, so a missing file
    // cannot be the reason it is not loaded. The absolute path names the same file.
    ktest::ScopedCwd inner(tmp_.file("inner"));
    ktest::LogCapture log(LOG_INFO);
    const std::string absolute = tmp_.file("secret.wav");
    for (const char *path : {"../secret.wav", absolute.c_str()}) {
        sfx_play(path, 1, 0);
        EXPECT_FALSE(log.contains("sfx: loaded")) << path;
    }
    /* A safe path that does not resolve is still opened as given. */
    ASSERT_TRUE(audiotest::write_tone(tmp_.file("inner/sounds/loose.wav"), 440, 0.05, 0.3));
    // This relative path is found through the working directory set above, so the ScopedCwd must
    // still be alive here.
    sfx_play("sounds/loose.wav", 1, 0);
    EXPECT_TRUE(log.contains("sfx: loaded 'sounds/loose.wav'"));
}

TEST_F(Sfx, ShutdownDestroysTheSamplesOnceAndEndsPlaying) {
    sfx_play("sounds/hit.wav", 1, 0);
    ktest::LogCapture log(LOG_INFO);
    sfx_shutdown();
    // The second call must find nothing left to destroy and log nothing.
    sfx_shutdown();
    EXPECT_EQ(occurrences(log.text(), "sfx: shutdown"), 1u);
    EXPECT_EQ(sfx_cache_count(), 0);
    sfx_play("sounds/hit.wav", 1, 0); /* not initialised */
    EXPECT_EQ(sfx_cache_count(), 0);
}

TEST_F(Sfx, SoundSettingsFollowTheConfiguration) {
    g_client_config.master_volume = 0.25;
    g_client_config.sfx_volume = 0.5;
    g_client_config.music_volume = 1;
    // The settings are read without a load first, so the getter itself must take the values from
    // g_client_config. 0.25, 0.5 and 1 have exact float forms and lose nothing on the way.
    const SoundSettings *s = sound_settings_get();
    EXPECT_FLOAT_EQ(s->master, 0.25f);
    EXPECT_FLOAT_EQ(s->sfx, 0.5f);
    EXPECT_FLOAT_EQ(s->music, 1.0f);
    ktest::LogCapture log(LOG_INFO);
    sound_settings_load();
    EXPECT_TRUE(log.contains("sound_settings: forwarding to g_client_config (master=0.25 music=1.00 sfx=0.50)"));
}

}  // namespace
