/* Shared by the sound tests: Allegro's audio over OpenAL Soft (its null driver unless the test
   asks for another), a working folder with an "assets" tree for the resolver, and sine tone
   fixtures written by python3's wave module. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_acodec.h>
#include <allegro5/allegro_audio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "asset_resolve.h"
#include "config.h"
#include "k_cwd_test_util.h"
#include "k_test_support.h"

namespace audiotest {

/* A sine tone file below the working folder's assets. */
inline bool write_tone(const std::string &path, double freq, double seconds, double amplitude) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string cmd = ktest::python3() + " " + ktest::test_dir() + "/client/data/sine_wav.py '" + path + "' " +
                            std::to_string(freq) + " " + std::to_string(seconds) + " " + std::to_string(amplitude);
    return ktest::run_command(cmd) == 0;
}

/* Audio installed with 8 reserved samples, the resolver on the working folder's package. */
class AudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ALSOFT_DRIVERS", "null", 0);
        ASSERT_TRUE(al_init());
        if (!al_install_audio()) GTEST_SKIP() << "no audio device, even OpenAL's null driver";
        ASSERT_TRUE(al_init_acodec_addon());
        ASSERT_TRUE(al_reserve_samples(8));
        cwd_ = std::make_unique<ktest::ScopedCwd>(tmp_.path());
        ASSERT_TRUE(cwd_->ok());
        asset_resolve_init(nullptr);
        client_config_defaults(&g_client_config);
    }
    void TearDown() override {
        if (al_is_audio_installed()) {
            al_stop_samples();
            al_uninstall_audio();
        }
        cwd_.reset();
    }
    std::string asset(const std::string &rel) const { return tmp_.file("assets/" + rel); }
    ktest::TempDir tmp_;
    std::unique_ptr<ktest::ScopedCwd> cwd_;
};

}  // namespace audiotest
