/* The client program's small rules and helpers that several screens and handlers share: whether
   an entity is seen, whether the local player may attack another player, the two attack requests
   (strike now or close in first), the world-loading overlay and its settle rule, the first chunks
   of a map, the tile fields of the tile-interaction request, the world buffer's release, the
   picking callbacks, the definition table loader and the Shift state. The server has the last
   word on every rule; the client only decides what to show and what to ask. Main thread only. */
#pragma once

#include <allegro5/allegro.h>

#include "asset_resolver.h"
#include "inventory_ui.h"
#include "iso_pick.h"
#include "k_network.h"
#include "map.h"

#define LOADING_OVERLAY_TEXT_SIZE 96
#define WORLD_FIRST_CHUNKS_MAX 9 /* the 3 by 3 around the spawn chunk */
#define DETECT_INVISIBILITY_RANGE 10.0f /* tiles, on the larger axis */
#define MELEE_DEFAULT_RANGE 1.5f         /* tiles, for a weapon without a range */

struct ClientEntity;

/* ---- rules ---- */

/* Results of entity_visibility. */
enum EntityVisibility { VISIBILITY_NORMAL = 0, VISIBILITY_TRANSLUCENT = 1, VISIBILITY_HIDDEN = 2 };
/* How the viewer (NULL: nobody) sees the target: the moderators' invisible flag hides from all
   but the entity itself; a "spell_invisibility" effect hides from all but the entity itself and
   viewers carrying "spell_detect_invisibility" within 10 tiles on both axes. NULL target: 0. */
int entity_visibility(const ClientEntity *viewer, const ClientEntity *target);

/* Codes of pvp_check and of the server's MSG_PVP_DENIED. */
enum PvpDeny { PVP_OK = 0, PVP_SAFE_ZONE = 1, PVP_LEVEL_TOO_LOW = 2, PVP_TARGET_IMMUNE = 3, PVP_TARGET_INVISIBLE = 4 };
int pvp_tile_is_safe(float x, float y); /* the tile under the point is a safe tile; 0 when its chunk is not cached */
int pvp_in_safe_zone(int eid);          /* 0 for a negative id or an entity not in use */
/* 0 allowed (also for anything but player against player), 1 a safe zone, 2 the local level is
   below the server's minimum PvP level (a level of 0 never refuses). */
int pvp_check(int attacker_eid, int target_eid);
void pvp_set_local_level(int level);
int pvp_local_level(void);
int *pvp_local_level_current(void); /* the running game's level of the rule */
const char *pvp_deny_reason_text(int code); /* localised; "?" for an unknown code */

/* ---- attack requests: 1 when a request was queued; a NULL connection gives 0 at once ---- */

/* MSG_MELEE_ATTACK: target, flag (the Shift state). */
int auto_attack_send(NETWORK *connection, int target_eid, int flag);
/* Strikes the selected target (or the nearest monster strictly within range when none is
   selected, which becomes the target) when within the melee weapon's range, else asks the server
   to close in (MSG_ATTACK_TARGET); a notice says why nothing was sent. */
int melee_attack_request(NETWORK *connection, int local_eid, InventoryUiState *inventory, int flag);
/* The same with the ranged weapon: needs a selected live target and arrows in the bag. */
int ranged_attack_request(NETWORK *connection, int local_eid, InventoryUiState *inventory, int flag);
/* Seconds between two repeated attacks of the weapon: 1 / its attack rate, 0.8 for none. */
double weapon_attack_interval(const char *weapon_id);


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
LoadingOverlay *loading_overlay_current(void); /* the running game's (GameState, game_state.h) */

/* Starts the world-loading overlay with its text (95 characters at most); with settle it waits for
   the world to stop changing. */
void loading_overlay_begin(const char *text, int settle);
void loading_overlay_end(void);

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
WorldBuffer *world_buffer_current(void); /* the running game's */
void world_buffer_free(void);

/* The "Server Disconnected" window's Exit Game button: sets the exit-requested flag (an int). */
void disconnect_exit_cb(int widget, void *exit_requested);

/* One definition table from its asset directory, with the INFO or WARNING line of its count. */
int client_load_defs(const char *kind, const char *dir, AssetDirLoaderFn loader);

int shift_key_down(void); /* 1 while either Shift key is held */

/* iso_pick's callbacks over the map renderer: a tile's height, and its height spans (0 when it
   has none or is not available). */
int pick_height_cb(int x, int y, void *user);
int pick_segments_cb(int x, int y, PickSegments *out, void *user);
