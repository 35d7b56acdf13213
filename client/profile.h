/* The profiling run mode: options from the command line, a seeded random generator and a store
   of frame samples, and the per-frame counters the drawing code fills. Off unless its options are
   given. Main thread only. */
#pragma once

#include <cstdint>

int profile_parse_args(int argc, char **argv); /* 1 when the mode is on */
void profile_seed_random(void);                /* in the mode, seeds the standard generator */
int profile_init_capture(void);                /* 1 when the sample store was made; 0 when off */
int profile_enabled(void);                     /* 1 while the mode is on */

/* Per-frame counters, microseconds and draw calls, zeroed after each recorded frame. The drawing
   code adds to them only while profile_enabled(); g_draw_calls counts in every mode. */
struct ProfileAccumulators {
    double update_us, world_us, hud_us, flip_us, world_cb_us, hud_kgui_us;
    int32_t world_draws, world_cb_draws, hud_draws, hud_kgui_draws;
    double iso_p1_us, iso_p2_us, iso_p3_us, iso_setup_us;
    double mr_lightmap_us, mr_objsetup_us, mr_crosschunk_us, mr_animtile_us, mr_neighbor_us;
};
extern ProfileAccumulators g_profile_acc;
extern int32_t g_draw_calls; /* one per draw call of any drawing routine of the client */
