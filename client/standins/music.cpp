/* Least form of the music player: silent. */
#include "music.h"

void music_init(void) {}

void music_shutdown(void) {}

void music_start(const char *path, int loop) { (void)path, (void)loop; }

void music_apply_volume(void) {}
