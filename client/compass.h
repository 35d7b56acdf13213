/* The quest compass: arrows at the screen's edge toward the targets the server names. Main
   thread only. */
#pragma once

#include "k_network_msg.h"

struct CompassState {
    int visible;
    int window; /* window id, -1 none */
};

void compass_handle_target_sync(CompassState *compass, NETW_MSG *msg); /* MSG_COMPASS_TARGETS, type taken */
void compass_toggle(CompassState *compass); /* flips visible */
