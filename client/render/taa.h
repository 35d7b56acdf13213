/* Temporal anti-aliasing: while render_taa is on, each frame in which the camera moved is drawn
   with a sub-pixel offset taken in turn from an eight-point sequence, and after the world pass
   the previous frame (the history) is blended over the new one with a small weight; the result
   becomes the next history. Sprite textures magnify linearly while it is on, nearest otherwise.
   render_taa and render_taa_history_weight are read at every call. Its record is the running
   game's (GameState, game_state.h); main thread only. */
#pragma once

#include <allegro5/allegro.h>

#include <cstdint>

#define TAA_JITTER_POINTS 8
#define TAA_HISTORY_WEIGHT_MAX 0.5f /* heavier weights blend as this */

struct TaaState {
    ALLEGRO_BITMAP *history; /* NULL until first needed */
    int32_t width, height;   /* its size; 0 when none */
    float jitter_x, jitter_y; /* this frame's offset in pixels; 0 when none */
    int32_t frame;           /* advances on jittered frames only; its low three bits pick the point */
};
TaaState *taa_current(void); /* the running game's; NULL before the world is entered */

/* Point i of the sequence: the Halton point of index i + 1 in bases 2 and 3, minus 0.5 on each
   axis, rounded to three decimals; i is taken mod 8. */
void taa_jitter_point(int i, float *x, float *y);
/* Once per frame right after camera_snap_apply: no jitter, or (render_taa on and the camera
   moved) the next point, added to the snapped camera offset. */
void taa_apply_jitter(void);
void taa_get_jitter(float *x, float *y); /* writes each non-NULL pointer */
int taa_ensure_buffer(ALLEGRO_BITMAP *target); /* 1 when a history of the target's size exists */
int taa_ensure_buffer_checked(ALLEGRO_BITMAP *target); /* 0 for NULL, else taa_ensure_buffer */
/* After the multisample resolve, with the world buffer the target: w x history + (1 - w) x frame
   into the buffer, then the buffer copied into the history; weight 0 only copies. */
void taa_resolve(ALLEGRO_BITMAP *world_buffer);
void taa_free_buffer(void); /* when the world buffer goes and at shutdown */
int taa_enabled(void);      /* render_taa != 0 */
/* Sets the magnification filter of the bitmap's texture: linear, or nearest for 0. Nothing for
   NULL or a bitmap without a GL texture. */
void taa_apply_filter_to_bitmap(ALLEGRO_BITMAP *bitmap, int linear);
