/* The logic tick of the game loop, run for every event of the logic timer: window timers, clock
   synchronisation, the drain of the server's messages, the connection watch with reconnection,
   the repeating attacks and the spell-cast pursuit, keyboard movement, and the per-tick updates of
   music, particles, spell effect animations and lighting. Main thread only. */
#pragma once

#include "world_record.h"

/* One tick at now (seconds of the client's clock); the tick's length is 1 / logic_fps. */
void world_logic_tick(World *w, double now);
