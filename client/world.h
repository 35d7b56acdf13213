/* Entering the world and the game loop that follows the screens before it: the world's record
   (world_record.h), its making and freeing, and the loop that hands each event to the routing
   (world_route.h), the logic timer's events to the logic tick (world_tick.h) and owed frames to
   the frame (world_frame.h). Main thread only; the connection's threads share only its send list
   and state word. */
#pragma once

#include "world_record.h"

/* Builds the game from the session the screens left (g_session) and runs it until the player
   leaves (or a profiling capture is full); the program's exit code: 0, or 1 when the player's
   base walk sprites are missing. */
int client_enter_world(WorldProgram *program);
/* client_enter_world's two ends without its loop, for a program that draws the world's frames
   itself: the entry into a zeroed record (the game entered, the loading overlay begun, the
   program's timers started), TRUE, or FALSE (logged, nothing left entered) when the base sprites
   are missing or memory ran out; and the shutdown that frees what the entry made. */
int client_world_open(World *w, WorldProgram *program);
void client_world_close(World *w);
