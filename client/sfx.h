/* Sound effects: short samples played once by relative asset path, from a cache of loaded
   samples. Main thread only. */
#pragma once

void sfx_init(void);     /* clears the cache; on entering the world */
void sfx_shutdown(void); /* destroys every cached sample; nothing once shut down */
/* Plays the effect of a relative asset path once; gain is scaled by the master and effect volumes,
   pan is held to -1..1. Nothing before sfx_init or for a NULL or empty path. */
void sfx_play(const char *path, float gain, float pan);
