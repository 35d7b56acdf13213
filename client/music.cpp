/*
 * Plays background tracks on Allegro audio streams and steps a crossfade through fade-out, silence
 * and fade-in. Requests only open a stream and set the state; music_tick does the timing and hands
 * the incoming stream to the playing slot once its fade ends. A track that cannot be opened is
 * remembered with the current asset generation, and the tick asks for it again after that
 * generation changes. All of it shares g_music, so the tick and the crossfades do nothing until
 * music_init has run.
 */
#include "music.h"

#include <algorithm>
#include <cstring>

#include "asset_resolve.h"
#include "config.h"
#include "def_table.h"
#include "k_log.h"
#include "sound_settings.h"

MusicState g_music = {nullptr, nullptr, "", "", 1.0f, MUSIC_STOPPED, 0.0, 0, "", 0, 0, 0};

namespace {

// Takes the pointer by reference and clears it, so dropping an empty slot or the same slot twice
// does nothing.
void drop_stream(ALLEGRO_AUDIO_STREAM *&s) {
    if (!s) return;
    al_set_audio_stream_playing(s, false);
    al_detach_audio_stream(s);
    al_destroy_audio_stream(s);
    s = nullptr;
}

ALLEGRO_AUDIO_STREAM *open_stream(const char *path) {
    char files[2][SFX_RESOLVED_PATH_SIZE];
    const int n = sound_path_candidates(path, files);
    // Candidates are tried in order and the first one Allegro can open wins.
    for (int i = 0; i < n; ++i)
        if (ALLEGRO_AUDIO_STREAM *s = al_load_audio_stream(files[i], MUSIC_STREAM_BUFFERS, MUSIC_STREAM_SAMPLES))
            return s;
    return nullptr;
}

bool attach(ALLEGRO_AUDIO_STREAM *s) {
    ALLEGRO_MIXER *mixer = al_get_default_mixer();
    return mixer && al_attach_audio_stream_to_mixer(s, mixer);
}

/* Remembers a track that could not be opened; true when it is another than the one remembered. */
bool set_pending(const char *path, int loop, int crossfade) {
    // Compared before the copy overwrites the old name. The callers log only on a change, so
    // repeated tries for one missing file give a single log line.
    const bool changed = strcmp(g_music.pending_name, path) != 0;
    def_copy_text(g_music.pending_name, sizeof g_music.pending_name, path);
    g_music.pending_loop = loop;
    g_music.pending_crossfade = crossfade;
    // A retry that fails comes through here again and stores the newer generation, which limits
    // the tick to one attempt per change.
    g_music.pending_generation = asset_resolve_generation();
    return changed;
}

bool same(const char *name, const char *path) { return name[0] && strcmp(name, path) == 0; }

float config_volume(void) {
    const SoundSettings *s = sound_settings_get();
    return s->master * s->music;
}

}  // namespace

void music_init(void) {
    g_music = MusicState{};
    g_music.volume = 1.0f;
    g_music.initialised = 1;
    sound_settings_load();
    g_music.volume = config_volume();
    k_log(LOG_INFO, "music: initialized (effective volume=%.2f)", g_music.volume);
}

void music_shutdown(void) {
    if (!g_music.initialised) return;
    drop_stream(g_music.current);
    drop_stream(g_music.next);
    g_music.state = MUSIC_STOPPED;
    g_music.current_name[0] = g_music.next_name[0] = '\0';
    g_music.initialised = 0;
    k_log(LOG_INFO, "music: shutdown");
}

void music_start(const char *path, int loop) {
    if (g_music.initialised && path && path[0]) music_play(path, loop);
}

void music_play(const char *path, int loop) {
    if (!path || !path[0]) return;
    if (g_music.current && same(g_music.current_name, path) &&
        (g_music.state == MUSIC_PLAYING || g_music.state == MUSIC_FADING_IN))
        return;
    // The track is already waiting or fading in, so the running crossfade is left to finish.
    if (g_music.next && same(g_music.next_name, path)) return;
    // Opened before anything is dropped: when the file is missing, the music that plays now goes
    // on.
    ALLEGRO_AUDIO_STREAM *s = open_stream(path);
    if (!s) {
        if (set_pending(path, loop, 0))
            k_log(LOG_INFO, "music: '%s' not available yet \u2014 will start when it arrives", path);
        return;
    }
    g_music.pending_name[0] = '\0';
    drop_stream(g_music.current);
    drop_stream(g_music.next);
    g_music.current = s;
    g_music.next_name[0] = '\0';
    g_music.fade_elapsed = 0;
    al_set_audio_stream_playmode(s, loop ? ALLEGRO_PLAYMODE_LOOP : ALLEGRO_PLAYMODE_ONCE);
    // The gain is set before the stream reaches the mixer, so nothing is heard at another level.
    al_set_audio_stream_gain(s, g_music.volume);
    attach(s);
    def_copy_text(g_music.current_name, sizeof g_music.current_name, path);
    g_music.state = MUSIC_PLAYING;
    k_log(LOG_INFO, "music: playing '%s' (loop=%d)", path, loop);
}

void music_crossfade_to(const char *path) {
    if (!g_music.initialised || !path || !path[0]) return;
    if ((same(g_music.current_name, path) && g_music.state == MUSIC_PLAYING) || same(g_music.next_name, path)) return;
    /* Area music loops, as a crossfade that has to wait for its file does. */
    if (g_music.state == MUSIC_STOPPED || !g_music.current) {
        // The current slot is also empty during the silence and the fade-in, so a new request then
        // starts at once instead of crossfading.
        music_play(path, 1);
        return;
    }
    ALLEGRO_AUDIO_STREAM *s = open_stream(path);
    if (!s) {
        if (set_pending(path, 1, 1))
            k_log(LOG_INFO, "music: '%s' not available yet \u2014 keeping current, will crossfade when it arrives", path);
        return;
    }
    g_music.pending_name[0] = '\0';
    // A second request during a fade-out replaces the track that was waiting; the outgoing one
    // stays.
    drop_stream(g_music.next);
    g_music.next = s;
    al_set_audio_stream_playmode(s, ALLEGRO_PLAYMODE_LOOP);
    al_set_audio_stream_gain(s, 0.0f);
    attach(s);
    def_copy_text(g_music.next_name, sizeof g_music.next_name, path);
    g_music.state = MUSIC_FADING_OUT;
    g_music.fade_elapsed = 0;
    k_log(LOG_INFO, "music: crossfade '%s' -> '%s'", g_music.current_name, path);
}

void music_tick(double dt_ms) {
    if (!g_music.initialised) return;
    if (g_music.pending_name[0] && asset_resolve_generation() != g_music.pending_generation) {
        char name[MUSIC_NAME_SIZE];
        // Works on a copy because music_play and music_crossfade_to clear pending_name before they
        // last read their path argument.
        memcpy(name, g_music.pending_name, sizeof name);
        if (g_music.pending_crossfade)
            music_crossfade_to(name);
        else
            music_play(name, g_music.pending_loop != 0);
    }
    const ClientConfig &cfg = g_client_config;
    switch (g_music.state) {
        case MUSIC_FADING_OUT:
            g_music.fade_elapsed += dt_ms;
            // Tested before the division below, so a fade length of 0 ends the fade at once and
            // never divides by zero. With a length of 1000 ms, 250 ms in gives 0.75 of the volume.
            if (g_music.fade_elapsed >= cfg.music_fade_out_ms) {
                drop_stream(g_music.current);
                g_music.fade_elapsed = 0;
                g_music.state = MUSIC_SILENCE;
            } else if (g_music.current) {
                al_set_audio_stream_gain(
                    g_music.current, static_cast<float>((1.0 - g_music.fade_elapsed / cfg.music_fade_out_ms) * g_music.volume));
            }
            break;
        case MUSIC_SILENCE:
            if (g_music.fade_elapsed + dt_ms >= cfg.music_fade_silence_ms) {
                g_music.fade_elapsed = 0;
                g_music.state = MUSIC_FADING_IN;
            } else {
                g_music.fade_elapsed += dt_ms;
            }
            break;
        case MUSIC_FADING_IN:
            g_music.fade_elapsed += dt_ms;
            if (g_music.fade_elapsed >= cfg.music_fade_in_ms) {
                // Ownership moves from next to current; next must be cleared, or both slots would
                // free the same stream later.
                g_music.current = g_music.next;
                g_music.next = nullptr;
                memcpy(g_music.current_name, g_music.next_name, sizeof g_music.current_name);
                g_music.next_name[0] = '\0';
                // The ramp stops short of its end, so the exact volume is set here.
                if (g_music.current) al_set_audio_stream_gain(g_music.current, g_music.volume);
                g_music.state = MUSIC_PLAYING;
                g_music.fade_elapsed = 0;
            } else if (g_music.next) {
                al_set_audio_stream_gain(g_music.next,
                                         static_cast<float>(g_music.fade_elapsed / cfg.music_fade_in_ms * g_music.volume));
            }
            break;
        default:
            break;
    }
}

void music_apply_volume(void) {
    g_music.volume = std::clamp(config_volume(), 0.0f, 1.0f);
    // Fades need no call here: the tick multiplies by g_music.volume at each step and picks up the
    // new value itself.
    if (g_music.state == MUSIC_PLAYING && g_music.current) al_set_audio_stream_gain(g_music.current, g_music.volume);
}

void music_set_volume(float v) {
    // Kept only in g_music, so the next music_apply_volume replaces it with the configured value.
    g_music.volume = std::clamp(v, 0.0f, 1.0f);
    if (g_music.state == MUSIC_PLAYING && g_music.current) al_set_audio_stream_gain(g_music.current, g_music.volume);
}

void music_stop(void) {
    drop_stream(g_music.current);
    drop_stream(g_music.next);
    g_music.current_name[0] = g_music.next_name[0] = g_music.pending_name[0] = '\0';
    g_music.state = MUSIC_STOPPED;
    g_music.fade_elapsed = 0;
}

int music_is_playing(void) {
    if (g_music.state == MUSIC_STOPPED) return 0;
    if (g_music.current) return al_get_audio_stream_playing(g_music.current) ? 1 : 0;
    if (g_music.next) return al_get_audio_stream_playing(g_music.next) ? 1 : 0;
    return 0;
}

// During a crossfade this is still the old track's name, even in the silence, because the tick
// replaces it only when the fade-in ends.
const char *music_current_name(void) { return g_music.current_name[0] ? g_music.current_name : nullptr; }
