/* What an Allegro mixer really mixed, taken from its post-processing callback, for the sound tests:
   the mixer's own timeline, which a busy machine cannot bend. A late audio thread makes the device
   play holes (OpenAL's null and wave outputs write silence when Allegro's feed falls behind), but
   the mixer hands over every buffer in order, so the capture holds each sound for exactly as long
   as it was mixed. Waits are measured on the same timeline: rest(0.3) is 0.3 s of mixed sound,
   whatever the wall clock did meanwhile; how late the caller woke past it is returned, for the
   tests whose timing matters. Float stereo mixers only (Allegro's default mixer is one). */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_acodec.h>
#include <allegro5/allegro_audio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ktest {

#define KTEST_MIXER_CAPTURE_SECONDS 30 /* mixed sound a capture keeps; past that it says it overflowed */
#define KTEST_MIXER_WAIT_SECONDS 30    /* wall time a wait on the mixer allows before calling it stuck */

class MixerCapture {
public:
    MixerCapture() = default;
    MixerCapture(const MixerCapture &) = delete;
    MixerCapture &operator=(const MixerCapture &) = delete;

    /* Starts a fresh capture of mixer (forgetting the last one, whose mixer must be gone or
       detached); false, with why(), for a mixer that is not float stereo or a callback Allegro
       refused. Uninstalling the audio ends the capture: the mixer goes with its callback. */
    bool attach(ALLEGRO_MIXER *mixer) {
        mixer_ = nullptr;
        frames_.store(0);
        overflowed_.store(false);
        if (!mixer || al_get_mixer_depth(mixer) != ALLEGRO_AUDIO_DEPTH_FLOAT32 ||
            al_get_mixer_channels(mixer) != ALLEGRO_CHANNEL_CONF_2) {
            why_ = "the mixer is not float stereo";
            return false;
        }
        rate_ = static_cast<int>(al_get_mixer_frequency(mixer));
        data_.assign(static_cast<size_t>(rate_) * KTEST_MIXER_CAPTURE_SECONDS * 2, 0.0f);
        if (!al_set_mixer_postprocess_callback(mixer, mixed, this)) {
            why_ = "Allegro refused the post-processing callback";
            return false;
        }
        mixer_ = mixer;
        return true;
    }
    /* Stops capturing while the mixer still exists; what was mixed so far stays. */
    void detach() {
        if (mixer_) al_set_mixer_postprocess_callback(mixer_, nullptr, nullptr);
        mixer_ = nullptr;
    }

    int rate() const { return rate_; }
    int64_t frames() const { return frames_.load(std::memory_order_acquire); }
    double seconds() const { return rate_ ? static_cast<double>(frames()) / rate_ : 0.0; }
    bool overflowed() const { return overflowed_.load(); }
    const std::string &why() const { return why_; }

    /* Waits until the mixer has mixed up to second `at` of the capture; how many seconds of sound
       it had mixed past that when the wait ended, or -1 (with why()) when it mixed nothing more
       for KTEST_MIXER_WAIT_SECONDS of wall time. */
    double wait_until(double at) {
        const int64_t want = static_cast<int64_t>(std::llround(at * rate_));
        auto last_progress = std::chrono::steady_clock::now();
        int64_t seen = frames();
        while (seen < want) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const int64_t now = frames();
            if (now != seen) {
                seen = now;
                last_progress = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - last_progress > std::chrono::seconds(KTEST_MIXER_WAIT_SECONDS)) {
                std::ostringstream s;
                s << "the mixer mixed nothing for " << KTEST_MIXER_WAIT_SECONDS << " s, at " << seen << " of "
                  << want << " frames";
                why_ = s.str();
                return -1;
            }
        }
        return static_cast<double>(seen - want) / rate_;
    }
    /* Waits for `seconds` more of mixed sound; as wait_until. */
    double rest(double seconds) { return wait_until(this->seconds() + seconds); }

    /* The capture so far as a 16-bit stereo WAV file (written by Allegro's own saver). */
    bool save_wav(const std::string &path) const {
        const size_t n = static_cast<size_t>(std::min<int64_t>(frames(), static_cast<int64_t>(data_.size() / 2)));
        std::vector<int16_t> pcm(std::max<size_t>(n, 1) * 2, 0);
        for (size_t i = 0; i < n * 2; i++)
            pcm[i] = static_cast<int16_t>(std::lround(std::clamp(data_[i], -1.0f, 1.0f) * 32767.0f));
        ALLEGRO_SAMPLE *sample = al_create_sample(pcm.data(), static_cast<unsigned>(std::max<size_t>(n, 1)),
                                                  static_cast<unsigned>(rate_), ALLEGRO_AUDIO_DEPTH_INT16,
                                                  ALLEGRO_CHANNEL_CONF_2, false);
        if (!sample) return false;
        const bool ok = al_save_sample(path.c_str(), sample);
        al_destroy_sample(sample);
        return ok;
    }

private:
    /* On the audio thread, with the mixer locked: copies, never allocates. */
    static void mixed(void *buf, unsigned int samples, void *data) {
        MixerCapture *c = static_cast<MixerCapture *>(data);
        const int64_t at = c->frames_.load(std::memory_order_relaxed);
        const size_t room = c->data_.size() / 2 - static_cast<size_t>(std::min<int64_t>(at, c->data_.size() / 2));
        const size_t n = std::min<size_t>(samples, room);
        if (n < samples) c->overflowed_.store(true);
        const float *from = static_cast<const float *>(buf);
        if (n) std::copy(from, from + n * 2, c->data_.begin() + at * 2);
        c->frames_.store(at + samples, std::memory_order_release);
    }

    ALLEGRO_MIXER *mixer_ = nullptr;
    int rate_ = 0;
    std::vector<float> data_;
    std::atomic<int64_t> frames_{0};
    std::atomic<bool> overflowed_{false};
    std::string why_;
};

}  // namespace ktest
