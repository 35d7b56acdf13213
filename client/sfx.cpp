/*
 * Plays one-shot effects from a fixed array of samples keyed by path. sfx_play looks the path up,
 * loads it through entry_load on first use, scales the gain by the master and effects volumes and
 * hands the sample to Allegro; sfx_play_at only turns a horizontal distance into a pan. A failed
 * load keeps its entry, stamped with the asset generation, so the files are tried again only once
 * that number has changed. sfx_init clears the array without destroying samples, so a cache in use
 * goes through sfx_shutdown first.
 */
#include "sfx.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "asset_resolve.h"
#include "config.h"
#include "def_table.h"
#include "k_log.h"

namespace {

// A source 7.5 tiles to the right pans 0.5; one 30 tiles away gives 2, which sfx_play clamps to 1.
constexpr float kPanPerTile = 15.0f; /* tiles from the listener to a full side */

/* The loaded samples, by path, and whether the cache is set up. */
struct SfxCache {
    SfxEntry entries[SFX_CACHE_MAX];
    int count;
    bool initialised;
};
SfxCache g_sfx = {};

SfxEntry *find_entry(const char *path) {
    for (int i = 0; i < g_sfx.count; ++i)
        if (strcmp(g_sfx.entries[i].path, path) == 0) return &g_sfx.entries[i];
    return nullptr;
}

}  // namespace

void sfx_init(void) {
    memset(g_sfx.entries, 0, sizeof g_sfx.entries);
    g_sfx.count = 0;
    g_sfx.initialised = true;
    k_log(LOG_INFO, "sfx: initialized (cache max=%d)", SFX_CACHE_MAX);
}

void sfx_shutdown(void) {
    if (!g_sfx.initialised) return;
    for (int i = 0; i < g_sfx.count; ++i)
        if (g_sfx.entries[i].sample) al_destroy_sample(g_sfx.entries[i].sample);
    memset(g_sfx.entries, 0, sizeof g_sfx.entries);
    g_sfx.count = 0;
    g_sfx.initialised = false;
    k_log(LOG_INFO, "sfx: shutdown");
}

ALLEGRO_SAMPLE *entry_load(SfxEntry *entry) {
    if (!entry) return nullptr;
    char files[2][SFX_RESOLVED_PATH_SIZE];
    const int n = sound_path_candidates(entry->path, files);
    ALLEGRO_SAMPLE *sample = nullptr;
    // Candidates are tried in order and the first that loads wins; with none, sample stays NULL
    // and the entry is marked failed.
    for (int i = 0; i < n && !sample; ++i) sample = al_load_sample(files[i]);
    entry->sample = sample;
    if (sample) {
        entry->failed = 0;
        k_log(LOG_INFO, "sfx: loaded '%s'", entry->path);
    } else {
        entry->failed = 1;
        entry->failed_generation = asset_resolve_generation();
    }
    return sample;
}

void sfx_play(const char *path, float gain, float pan) {
    if (!path || !path[0]) return;
    k_log(LOG_DEBUG, "sfx: play %s %.1f %.1f", path, gain, pan);
    if (!g_sfx.initialised) return;
    char key[SFX_PATH_SIZE]; /* entries keep at most 255 bytes of the path */
    def_copy_text(key, sizeof key, path);
    ALLEGRO_SAMPLE *sample = nullptr;
    if (SfxEntry *e = find_entry(key)) {
        if (e->failed) {
            // No new asset since the failure, so the files are not tried again on every play.
            if (e->failed_generation == asset_resolve_generation()) return;
            sample = entry_load(e);
        } else {
            sample = e->sample;
        }
        if (!sample) return;
    } else {
        // Entries are not evicted, and failed ones count too, so 128 distinct paths fill the cache
        // until shutdown.
        if (g_sfx.count >= SFX_CACHE_MAX) {
            k_log(LOG_NOTICE, "sfx: cache full (%d entries), cannot load '%s'", SFX_CACHE_MAX, path);
            return;
        }
        SfxEntry &fresh = g_sfx.entries[g_sfx.count++];
        fresh = SfxEntry{};
        memcpy(fresh.path, key, sizeof key);
        sample = entry_load(&fresh);
        if (!sample) {
            k_log(LOG_INFO, "sfx: '%s' not available yet \u2014 retried when fetched assets arrive", path);
            return;
        }
    }
    const SoundSettings *s = sound_settings_get();
    const float g = s->master * s->sfx * gain;
    // Written as a negation so that a NaN gain is dropped along with zero and negative ones.
    if (!(g > 0.0f)) return;
    const float p = std::isfinite(pan) ? std::clamp(pan, -1.0f, 1.0f) : 0.0f;
    al_play_sample(sample, g, p, 1.0f, ALLEGRO_PLAYMODE_ONCE, nullptr);
}

void sfx_play_at(const char *path, float gain, float x, float y, float listener_x, float listener_y, float range) {
    (void)y, (void)listener_y;
    sfx_play(path, gain, range > 0 ? (x - listener_x) / kPanPerTile : 0.0f);
}

int sfx_cache_count(void) { return g_sfx.count; }
