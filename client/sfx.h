/* Sound effects: short samples played once by relative asset path, from a cache of loaded
   samples. Files come through the asset
   resolver: an effect not on disk yet is skipped and tried again once the asset fetcher has
   stored some file. Main thread only. */
#pragma once

#include <allegro5/allegro_audio.h>

#include <cstdint>

#include "sound_settings.h"

#define SFX_CACHE_MAX 128
#define SFX_PATH_SIZE 256

/* One cached effect; entries stay until sfx_shutdown, which destroys their samples. */
struct SfxEntry {
    char path[SFX_PATH_SIZE];  /* relative asset path as given to sfx_play */
    ALLEGRO_SAMPLE *sample;    /* NULL until loaded */
    int32_t failed;            /* 1 after a load failed */
    int32_t failed_generation; /* the asset generation at that failure */
};

void sfx_init(void);     /* clears the cache; on entering the world */
void sfx_shutdown(void); /* destroys every cached sample; nothing once shut down */
/* Plays the effect once at a gain and a pan (-1 left .. 1 right); nothing before sfx_init or for
   a NULL or empty path. */
void sfx_play(const char *path, float gain, float pan);
/* sfx_play with a pan of (x - listener_x) / 15 when range > 0, else 0; the y values are not used. */
void sfx_play_at(const char *path, float gain, float x, float y, float listener_x, float listener_y, float range);
/* Loads one entry: the resolved file, else the path as given when the resolver's gate allows it.
   The sample, or NULL with the entry marked failed at the current asset generation. */
ALLEGRO_SAMPLE *entry_load(SfxEntry *entry);
int sfx_cache_count(void); /* entries in use */
