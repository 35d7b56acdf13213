/* The minimap: a 200 x 200 HUD panel of the explored chunks of the current map, the nearby map
   objects and entities, with its own zoom. Its explored-chunk record is also what the world map
   draws at full size. The game loop owns the record. Main thread only. */
#pragma once

#include <cstdint>

#include "k_gui.h"

#define MINIMAP_GRID_MAX 1024 /* chunk columns and rows of the explored grid */
#define MINIMAP_SIZE 200.0f
#define MINIMAP_MARGIN 212.0f /* from the display's right and bottom edges to the panel's corner */

struct MinimapState {
    int visible;                /* 1 at start */
    int grid_w, grid_h;         /* chunks, 1..1024 once bounds are set, 0 before */
    int origin_cx, origin_cy;   /* chunk coordinates of the grid's first column and row */
    uint8_t *explored;          /* grid_w x grid_h, row-major; 1 explored; owned */
    K_GUI_CTX *ctx;             /* not owned */
    int local_eid, display_w, display_h;
    int window;                 /* the "Minimap" window, -1 none */
    float zoom;                 /* 1..16 */
    int zoom_in, zoom_reset, zoom_out; /* button ids, -1 none */
};

void minimap_init(MinimapState *state);                                 /* no grid, visible, ids -1 */
void minimap_show(MinimapState *state, K_GUI_CTX *ctx, int display_w, int display_h); /* builds the window */
/* Stores the origin, clamps each size to 1..1024 and makes a cleared grid of that size; on
   allocation failure the previous grid and sizes stay. */
void minimap_set_bounds(MinimapState *state, int grid_w, int grid_h, int origin_cx, int origin_cy);
void minimap_mark_explored(MinimapState *state, int cx, int cy); /* absolute chunk; outside the grid ignored */
void minimap_free(MinimapState *state);                          /* the grid; sizes 0, window -1 */
void minimap_toggle(MinimapState *state); /* flips visible and the window's open bit */
int minimap_is_visible(const MinimapState *state); /* 0 for NULL */
