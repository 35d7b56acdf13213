/* Least form of the sound effects: no cache, nothing played. */
#include "sfx.h"

void sfx_init(void) {}

void sfx_shutdown(void) {}

void sfx_play(const char *path, float gain, float pan) { (void)path, (void)gain, (void)pan; }
