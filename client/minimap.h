/* The minimap: a 200 by 200 panel with the explored chunks of the map, the map objects of the
   cached chunks, the entities as dots and the player. The record is owned by the game loop.
   Main thread only. */
#pragma once

#include <cstdint>

#include "k_gui.h"

struct MinimapState {
    int visible;                /* 1 at start */
    int grid_w, grid_h;         /* explored grid in chunks, 0 before bounds are set */
    int origin_cx, origin_cy;
    uint8_t *explored;          /* grid_w * grid_h, owned */
    K_GUI_CTX *ctx;             /* not owned */
    int local_eid, display_w, display_h;
    int window;                 /* -1 none */
    float zoom;                 /* 1..16 */
    int zoom_in, zoom_reset, zoom_out; /* button ids, -1 none */
};

void minimap_init(MinimapState *state);
void minimap_toggle(MinimapState *state); /* flips visible and the window's open bit */
int minimap_is_visible(const MinimapState *state); /* 0 for NULL */
