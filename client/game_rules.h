/* The client program's small rules and helpers that several screens and handlers share: the
   world-loading overlay and its settle rule, the first chunks of a map, the tile fields of the
   tile-interaction request, the world buffer's release, the definition table loader and the
   Shift state. Main thread only. */
#pragma once

#include <allegro5/allegro.h>

#include "asset_resolver.h"
#include "map.h"

#define LOADING_OVERLAY_TEXT_SIZE 96
#define WORLD_FIRST_CHUNKS_MAX 9 /* the 3 by 3 around the spawn chunk */

/* The world-loading overlay: shown over the world until the player's area has arrived and stopped
   changing, or its time-out has passed. */
struct LoadingOverlay {
    int active;
    char text[LOADING_OVERLAY_TEXT_SIZE];
    int settle;         /* wait for the nine chunks round the player and for quiet */
    int baseline;       /* world_change_count when the last change was seen */
    double last_change; /* time of the last world change, 0 none seen */
    double deadline;    /* time-out counted from the player's chunk, 0 before it arrived */
    double started;     /* when it began: the overlay never outlives started + the time-out */
};
extern LoadingOverlay g_loading_overlay;

/* Starts the world-loading overlay with its text (95 characters at most); with settle it waits for
   the world to stop changing. */
void loading_overlay_begin(const char *text, int settle);
void loading_overlay_end(void);
/* The clock the overlay reads (al_get_time by default); NULL restores it. */
typedef double (*LoadingOverlayClock)(void);
void loading_overlay_set_clock(LoadingOverlayClock clock);

/* What one frame knows about the world for the overlay. */
struct OverlayView {
    int has_local;           /* the local entity exists */
    int chunk_loaded;        /* its chunk is cached and loaded */
    int area_loaded;         /* chunks round it (those inside the map's grid) cached and loaded */
    int area_total;          /* how many of the nine lie inside the grid */
    int world_changes;       /* world_change_count */
    int fetch_pending, fetch_queued, reload_pending;
    double settle_ms, timeout_sec;
};
/* Outcome of one frame's step. */
enum OverlayStep {
    OVERLAY_IDLE = 0,      /* not active, nothing begun */
    OVERLAY_SHOWN = 1,     /* active: the loading screen is drawn */
    OVERLAY_BEGUN = 2,     /* begun this frame ("Loading area...") and shown */
    OVERLAY_READY = 3,     /* ended this frame: settled or out of time; the camera snaps */
};
/* Steps 1 and 2 of the overlay for one frame at now; logs the NOTICE of a time-out and the INFO
   of a ready world. */
int loading_overlay_step(LoadingOverlay *overlay, const OverlayView *view, double now);

/* The chunks round (cx, cy) inside the map's grid, row by row (y -1..+1, then x -1..+1), into
   out as (x, y) pairs; returns how many (4 at a corner, 6 on an edge, 9 inside). */
int world_first_chunks(const MapMeta *meta, int cx, int cy, int out[WORLD_FIRST_CHUNKS_MAX][2]);
int world_chunk_in_grid(const MapMeta *meta, int cx, int cy);

/* The four ints of MSG_TILE_INTERACT for a world tile: chunk x and y (floor division by 32) and the
   tile within the chunk (0..31), also for negative tiles. */
void tile_interact_fields(int tile_x, int tile_y, int out[4]);

/* The world buffer of the frame drawing; world_buffer_free releases it so that the next frame
   makes it again (after a resize). */
struct WorldBuffer {
    ALLEGRO_BITMAP *bitmap;
    int w, h;
    int samples; /* render_msaa_samples it was made for, -1 none */
    int srgb;    /* srgb_enabled() it was made for, -1 none */
};
extern WorldBuffer g_world_buffer;
void world_buffer_free(void);

/* The "Server Disconnected" window's Exit Game button: sets the exit-requested flag (an int). */
void disconnect_exit_cb(int widget, void *exit_requested);

/* One definition table from its asset directory, with the INFO or WARNING line of its count. */
int client_load_defs(const char *kind, const char *dir, AssetDirLoaderFn loader);

int shift_key_down(void); /* 1 while either Shift key is held */
