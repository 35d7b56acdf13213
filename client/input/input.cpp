/*
 * Turns held movement and jump keys into numbered input messages for the server. The per-frame
 * update reduces the keys to one direction and passes it to client_input_apply, which a forced
 * direction also enters, without a jump. That function compares the direction with the one stored
 * in ClientInput and sends on a change, or again after the keepalive interval while it is held.
 */
#include "input.h"

#include "config.h"
#include "k_gui.h"
#include "k_log.h"
#include "k_network_msg.h"
#include "key_commands.h"
#include "msg_types.h"
#include "state/entity_motion.h"

void client_input_init(ClientInput *ci) {
    __k_assert(ci, return);
    *ci = ClientInput{4, 0, 0, -1, 0.0, 0.0};
}

void client_input_set_entity_id(ClientInput *ci, int eid) {
    __k_assert(ci, return);
    ci->entity_id = eid;
}

void client_input_set_position(ClientInput *ci, float x, float y, int facing) {
    __k_assert(ci, return);
    (void)x, (void)y;
    // Only the direction changes, not the moving flag: if a different direction is held while
    // moving, the next apply treats it as a change and sends at once.
    ci->dir = facing;
}

int client_input_keys_to_dir(int up, int down, int left, int right) {
    /* Right beats left and up beats down: the first match wins. */
    if (right && up) return 0;
    if (right && down) return 2;
    // The diagonals with right are ruled out by now, so left and right together give 1, while
    // adding up gives 0.
    if (right) return 1;
    if (up && left) return 6;
    if (left && down) return 4;
    if (up) return 7;
    if (down) return 3;
    if (left) return 5;
    return INPUT_DIR_STOP;
}

void client_input_update(ClientInput *ci, ALLEGRO_KEYBOARD_STATE *kb, NETWORK *connection, K_CLOCK_SYNC *clock) {
    __k_assert(ci, return);
    __k_assert(kb, return);
    const auto held = [kb](int command) { return key_command_held(command, kb); };
    const int dir = client_input_keys_to_dir(held(SC_MOVE_UP), held(SC_MOVE_DOWN), held(SC_MOVE_LEFT),
                                             held(SC_MOVE_RIGHT));
    client_input_apply(ci, dir, held(SC_JUMP), connection, clock);
}

void client_input_force(ClientInput *ci, int dir, NETWORK *connection, K_CLOCK_SYNC *clock) {
    __k_assert(ci, return);
    // A direction outside 0 to 7 becomes a stop here, whereas client_input_apply would ignore it.
    client_input_apply(ci, dir >= 0 && dir <= 7 ? dir : INPUT_DIR_STOP, 0, connection, clock);
}

int client_input_send(NETWORK *connection, int dir, int input_seq, double server_time, double dt) {
    if (!connection) return FALSE;
    NETW_MSG *msg = NULL;
    if (create_msg(&msg) != TRUE) return FALSE;
    if (msg_begin(msg, MSG_INPUT) != TRUE || add_int_to_msg(msg, dir) != TRUE ||
        add_int_to_msg(msg, input_seq) != TRUE || add_nb_to_msg(msg, server_time) != TRUE ||
        add_nb_to_msg(msg, dt) != TRUE) {
        delete_msg(&msg);
        return FALSE;
    }
    return msg_send(connection, &msg);
}

void client_input_apply(ClientInput *ci, int dir, int jump, NETWORK *connection, K_CLOCK_SYNC *clock) {
    __k_assert(ci, return);
    const double now = k_gui_now();
    const double st = k_clock_sync_server_time(clock, now);
    const double ka = g_client_config.input_keepalive_ms / 1000.0;
    /* A message that cannot be queued is dropped; the state still advances. */
    const auto send = [&](int d) {
        if (!connection) return;
        // A last_send of 0 means nothing was sent yet, so the first message carries a dt of 0;
        // later ones are clamped to 0..INPUT_DT_MAX.
        double dt = ci->last_send == 0.0 ? 0.0 : now - ci->last_send;
        if (dt < 0.0) dt = 0.0;
        if (dt > INPUT_DT_MAX) dt = INPUT_DT_MAX;
        client_input_send(connection, d, ci->input_seq, st, dt);
        ++ci->input_seq;
        ci->last_send = now;
    };
    if (jump && connection) {
        // A held jump repeats once per keepalive interval; releasing it zeroes the timer, so the
        // next press goes out at once.
        if (ci->last_keepalive == 0.0 || now - ci->last_keepalive >= ka) {
            send(INPUT_DIR_JUMP);
            ci->last_keepalive = now;
        }
    } else if (!jump) {
        ci->last_keepalive = 0.0;
    }
    if (dir == INPUT_DIR_STOP) {
        // The moving flag lets a stop go out once per movement, not on every idle frame.
        if (ci->moving) {
            send(INPUT_DIR_STOP);
            ci->moving = 0;
            entity_manager_note_intent(INPUT_DIR_STOP, now);
        }
        return;
    }
    if (dir < 0 || dir > 7) return;
    if (dir == ci->dir && ci->moving) {
        // last_send is shared with jumps, so a jump just sent also postpones this repeat.
        if (connection && now - ci->last_send >= ka) send(dir);
        return;
    }
    ci->dir = dir;
    ci->moving = 1;
    send(dir);
    entity_manager_note_intent(dir, now);
}
