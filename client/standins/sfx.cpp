/* Least form of the sound effects: no cache. */
#include "sfx.h"

void sfx_init(void) {}

void sfx_shutdown(void) {}
