/* The minimap: a 200 by 200 panel with the explored chunks of the map, the map objects of the
   cached chunks, the entities as dots and the player; above zoom 1 it is centred on the player.
   Three buttons zoom in, reset and zoom out, and the zoom is kept in the client configuration.
   The record is owned by the game loop; the world map reads its explored grid too. Main thread
   only. */
#pragma once

#include <allegro5/allegro.h>

#include <cstdint>

#include "k_gui.h"
#include "k_prim_batch.h"

#define MINIMAP_SIZE 200          /* the panel, square */
#define MINIMAP_MARGIN 212        /* its default place: display size less this on both axes */
#define MINIMAP_GRID_MAX 1024     /* chunk columns and rows of the explored grid */
#define MINIMAP_ZOOM_MIN 1.0f
#define MINIMAP_ZOOM_MAX 8.0f     /* the configuration's range: a saved zoom must load back */
#define MINIMAP_ZOOM_STEP 1.5f
#define MINIMAP_CENTRE_ABOVE 1.001f /* zooms above this centre the view on the player */

struct MinimapGround; /* the explored ground as merged runs, rebuilt after new marks (minimap.cpp) */

struct MinimapState {
    int visible;                /* 1 at start */
    int grid_w, grid_h;         /* explored grid in chunks, 0 before bounds are set */
    int origin_cx, origin_cy;
    uint8_t *explored;          /* grid_w * grid_h, row-major, 1 explored; owned */
    K_GUI_CTX *ctx;             /* not owned */
    int local_eid, display_w, display_h;
    int window;                 /* -1 none */
    float zoom;                 /* 1..8 */
    int zoom_in, zoom_reset, zoom_out; /* button ids, -1 none */
    MinimapGround *ground;      /* owned; NULL until first drawn */
    K_PRIM_BATCH dots;          /* the markers' vertices, their arrays kept from one draw to the next */
};

void minimap_init(MinimapState *state); /* zoom from the configuration, kept within 1..8 */
/* Builds the "Minimap" window at (display_w - 212, display_h - 212) with its drawing, tooltip and
   zoom buttons; an earlier window of the record is removed. Closed while visible is 0. */
void minimap_show(MinimapState *state, K_GUI_CTX *ctx, int display_w, int display_h);
void minimap_resize(MinimapState *state, int old_w, int old_h, int new_w, int new_h);
/* A new grid (each size within 1..1024, 0 or less gives 1), all unexplored. On allocation failure
   the previous grid, sizes and origin stay. */
void minimap_set_bounds(MinimapState *state, int grid_w, int grid_h, int origin_cx, int origin_cy);
void minimap_mark_explored(MinimapState *state, int cx, int cy); /* absolute chunk; outside the grid: nothing */
void minimap_set_view(MinimapState *state, int local_eid, int display_w, int display_h); /* every frame */
void minimap_toggle(MinimapState *state); /* flips visible and the window's open bit */
int minimap_is_visible(const MinimapState *state); /* 0 for NULL */
void minimap_free(MinimapState *state);   /* the grid and the drawing cache; the window is forgotten */

/* The zoom buttons: times or over 1.5, or back to 1, kept within 1..8; a zoom that differs from the
   configuration's is stored there and "config/client.json" saved. */
void minimap_zoom_in(MinimapState *state);
void minimap_zoom_reset(MinimapState *state);
void minimap_zoom_out(MinimapState *state);

/* The panel point (relative to its top left) of a tile position: the grid's diamond fills the
   upper middle of the panel, and above zoom 1.001 the view is centred on the local player when
   it is in the entity table. */
void minimap_map_point(const MinimapState *state, float tx, float ty, float *px, float *py);
/* Draws the panel with its top left at (x, y) (virtual pixels); nothing while hidden or before
   bounds. The explored ground is one primitive. */
void minimap_draw_at(MinimapState *state, float x, float y);
/* The custom widget's draw hook (user data: the record). */
void minimap_draw(K_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font, void *user_data);
