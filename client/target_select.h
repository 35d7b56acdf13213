/* The one current target of the local player: the entity that attacks and targeted spells go to,
   that the combat HUD shows and that the entity drawing rings. Stepping through nearby candidates
   with the cycling keys, and dropping the target once it dies, vanishes or falls out of range.
   Reads the client entity table. Its record is the running game's (GameState, game_state.h);
   main thread only. */
#pragma once

#define TARGET_CYCLE_RADIUS_SQ 144.0f  /* candidates within 12 tiles */
#define TARGET_DROP_RADIUS_SQ 400.0f   /* the target is kept within 20 tiles */
#define TARGET_CANDIDATES_MAX 256

struct TargetSelection {
    int eid; /* -1 none */
};
TargetSelection *target_select_current(void);

/* Candidate filters of target_select_cycle. */
enum TargetCycleMode { TARGET_CYCLE_ANY = 0, TARGET_CYCLE_KIND1 = 1, TARGET_CYCLE_KIND2 = 2 };

void target_select_init(void);   /* no target (entering the world) */
int target_select_get(void);     /* the target's entity id, -1 none */
void target_select_set(int eid); /* a click on an entity */
void target_select_clear(void);  /* -1 */
/* The next candidate round (x, y) after the current target, step forward (or back when step < 0),
   wrapping; stored and returned; -1 (and no target) when there is no candidate. Candidates: in
   use, not self_eid, not dead, passing the mode's kind filter, within 12 tiles; kind 1 first,
   then nearest. */
int target_select_cycle(int step, int mode, float x, float y, int self_eid);
/* Drops the target unless it is in use, alive and within 20 tiles of (x, y); once per tick. */
void target_select_drop_far(float x, float y);
/* The ring under the target (two draw calls); nothing without a target in use. */
void target_select_draw_ring(float camera_x, float camera_y, float zoom, float half_w, float half_h);
