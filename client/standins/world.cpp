/* Least form of the world: the screens before it end the program normally. */
#include "world.h"

#include "k_log.h"
#include "session.h"

int client_enter_world(ClientScreens *screens) {
    (void)screens;
    k_log(LOG_NOTICE, "world: the game world is not built yet — ending after the login (entity %d, map %s)",
          g_session.local_eid, g_session.map_name);
    return 0;
}
