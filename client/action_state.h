/* The player's ongoing actions: the repeating attacks, the pursuit of a spell cast, the walk-to
   marker and what the pointer is over. One process-wide record, started by the key and pointer
   commands, run by the logic tick, shown by the frame drawing and reset by some server messages.
   Part of the running game's record (GameState, game_state.h), which they are handed. Main thread
   only. */
#pragma once

#define ACTION_BLOCKED_FRAMES 60 /* frames "Blocked" stays over the player */

struct ActionState {
    int auto_attack_on;       /* the server-side auto-attack toggle is on */
    int melee_repeat;         /* the attack key is held */
    int ranged_repeat;        /* the weapon key is held */
    double repeat_timer;      /* seconds to the next repeated attack */
    int cast_active;          /* a spell cast at a target is pursued */
    int cast_slot;            /* hot-bar slot 0-8 of that spell, -1 none */
    int cast_target;          /* entity id of its target, -1 none */
    double cast_timer;        /* seconds to the next cast attempt */
    int cast_chasing;         /* walking towards the target to get into range */
    double cast_last_chase;   /* time of the last walk request towards it */
    int walk_marker_on;
    float walk_marker_x, walk_marker_y; /* tiles */
    int walk_marker_level;
    double walk_marker_time;  /* when it was set; drives its pulse */
    int blocked_frames;       /* frames left to show "Blocked" */
    int hover_kind;           /* 0 nothing, 1 a tile, 2 something to use or a friend, 3 something to attack */
    int hover_eid;            /* entity under the pointer, -1 none */
};

void action_state_reset(ActionState *state); /* every field its initial value; NULL ignored */
