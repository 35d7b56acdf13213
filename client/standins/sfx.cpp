/* Least form of the sound effects: no cache, nothing is played; each request is logged at
   DEBUG. */
#include "sfx.h"

#include "k_log.h"

namespace {
bool g_ready = false;
}

void sfx_init(void) { g_ready = true; }

void sfx_shutdown(void) { g_ready = false; }

void sfx_play(const char *path, float gain, float pan) {
    if (!g_ready || !path || !*path) return;
    k_log(LOG_DEBUG, "sfx: %s gain=%.2f pan=%.2f", path, gain, pan);
}
