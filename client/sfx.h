/* Sound effects: short samples played once by relative asset path, from a cache of loaded
   samples. Main thread only. */
#pragma once

#define SFX_CACHE_MAX 128

void sfx_init(void);     /* clears the cache; on entering the world */
void sfx_shutdown(void); /* destroys every cached sample; nothing once shut down */
/* Plays the effect once at a gain and a pan (-1 left .. 1 right); nothing before sfx_init or for
   a NULL or empty path. */
void sfx_play(const char *path, float gain, float pan);
