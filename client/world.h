/* Entering the world and the game loop that follows the screens before it: the world's state,
   every window, the logic tick with the connection watch, the frame drawing and the shutdown.
   Main thread only. */
#pragma once

struct ClientScreens;

/* Builds the game from the session the screens left (g_session) and runs it until the player
   leaves (or a profiling capture is full); the program's exit code: 0, or 1 when the player's
   base walk sprites are missing. */
int client_enter_world(ClientScreens *screens);
