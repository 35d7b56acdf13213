/* Entering the world and the game loop that follows the screens before it. Main thread only. */
#pragma once

struct ClientScreens;

/* Builds the game from the session the screens left (g_session) and runs it; the program's exit
   code when the game ends. */
int client_enter_world(ClientScreens *screens);
