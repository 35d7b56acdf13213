/* The movement input: the held movement keys (W A S D or the arrows, and the space bar for a
   jump) become the player's movement intent. Every change of direction or stop sends one
   MSG_INPUT, a held direction is repeated at the keep-alive interval, and each change is reported
   to the local prediction. The movement keys are fixed (the key table's held rows) and do not go
   through the key bindings. Main thread only. */
#pragma once

#include <allegro5/allegro.h>

#include "k_clock_sync.h"
#include "k_network.h"

#define INPUT_DIR_STOP (-1)
#define INPUT_DIR_JUMP (-2)
#define INPUT_DT_MAX 0.25 /* seconds: the largest dt a MSG_INPUT carries */

/* One per game loop, made by client_input_init when the world is entered. */
struct ClientInput {
    int32_t dir;       /* last wanted facing 0-7 */
    int32_t moving;    /* 1 while a direction is held */
    int32_t input_seq; /* MSG_INPUT sent from this state; each carries the value before the increment */
    int32_t entity_id; /* the local entity, -1 none */
    double last_send;  /* local time of the last MSG_INPUT, 0 none yet */
    double last_keepalive; /* local time of the last jump input, 0 while the space bar is up */
};

void client_input_init(ClientInput *ci);                           /* dir 4, idle, seq 0, no entity */
void client_input_set_entity_id(ClientInput *ci, int eid);
void client_input_set_position(ClientInput *ci, float x, float y, int facing); /* keeps the facing only */
/* The held movement keys of the key table to a direction, then client_input_apply. */
void client_input_update(ClientInput *ci, ALLEGRO_KEYBOARD_STATE *kb, NETWORK *connection, K_CLOCK_SYNC *clock);
void client_input_force(ClientInput *ci, int dir, NETWORK *connection, K_CLOCK_SYNC *clock); /* outside 0-7: stop */
/* The decision: what to send for a wanted direction (0-7 or -1) and the jump flag. The connection
   and the clock may be NULL; without a connection nothing is sent and the counters stay. */
void client_input_apply(ClientInput *ci, int dir, int jump, NETWORK *connection, K_CLOCK_SYNC *clock);
/* Builds and queues one MSG_INPUT. TRUE when queued. */
int client_input_send(NETWORK *connection, int dir, int input_seq, double server_time, double dt);
/* The wanted direction of held keys: up, down, left, right, each 0 or 1; -1 for none. */
int client_input_keys_to_dir(int up, int down, int left, int right);

