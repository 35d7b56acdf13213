/* One frame of the game, drawn when a redraw is owed and the event queue is empty: an update step
   that moves the camera, streams chunks and assets around the player and builds the list the
   isometric engine sorts, then the drawing: the world pass through the off-screen buffer, the
   HUD, the windows and the overlays, and the flip. Main thread only. */
#pragma once

#include "world_record.h"

/* What the update step reads besides the world. */
struct WorldFrameInput {
    double now;                 /* seconds of the client's clock */
    float pointer_x, pointer_y; /* the pointer in virtual pixels: zooming keeps the point under it */
};

/* What the update step leaves for the drawing. */
struct WorldFrameState {
    int centre_cx, centre_cy; /* the chunk streamed around: the player's, kept inside the grid's origin */
    int tile_x, tile_y;       /* the player's tile within it (0..31) */
    int item_count;           /* entries of the world's draw list */
};

/* Entity display positions, the travel check, zoom, follow and clamp of the camera, streaming,
   the asset settle, the minimap, the music of the tile and the draw list; draws nothing. */
void world_frame_update(World *w, const WorldFrameInput *in, WorldFrameState *out);
/* The world pass, the screen pass and the flip for the state the update left. */
void world_frame_draw(World *w, double now, const WorldFrameState *frame);
/* The screen pass alone, into the current target, with the pointer in virtual pixels: the
   pointer's mark, the tile picker, "AUTO-ATTACK", the PvP indicator, the windows, the texts over
   the world over them, the landmark names (a moderator's, while the world map is closed), the
   loading overlay and the debug overlay. */
void world_frame_draw_screen(World *w, double now, int pointer_x, int pointer_y);
/* The PvP indicator's picture ("ui/pvp_indicator.png") while the local player stands where players
   may attack each other (pvp_in_safe_zone gives 0), none on a safe tile or without a local player.
   Part of the screen pass; the image is set only when it changes. */
void world_frame_update_pvp_indicator(World *w);
/* While the tile picker is on (and with a font): what lies under the pointer (virtual pixels,
   world_tile_picker_text) in yellow on a see-through black box, 12 pixels right of and 6 above
   it. Part of the screen pass, after the pointer's mark. */
void world_frame_draw_tile_picker(World *w, float pointer_x, float pointer_y);
/* Both at the client's clock and the pointer's position. */
void world_frame(World *w);
