/* The world model of the current map: the cache of streamed chunks around the player (requests,
   received payloads parsed within a frame budget, eviction), the chunk text, the server's map
   edits, and the queries about the world at a position that the rest of the client asks. A world
   position is a pair of floats in tiles; its chunk is (floor(x / 32), floor(y / 32)). Not here:
   drawing (render/map_renderer.h), which builds on this. Main thread only, no locks.

   Its state is the world's part of the map renderer's one process-wide record, rdr (MapRenderer
   of render/map_renderer.h extends MapWorld with the terrain set and the drawing switches); the
   world's code reaches it as map_world(). */
#pragma once

#include <cstdint>
#include <string>

#include "k_iso_engine.h"
#include "k_network.h"
#include "k_network_msg.h"
#include "k_str.h"
#include "map.h"
#include "movement.h"
#include "world/world_defs.h"

/* ------------------------------------------------------------------------------------------ */
/* Chunk cache and streaming */

#define MAP_RENDERER_CACHE_SLOTS 384
#define MAP_RENDERER_BUCKETS 1024           /* open-addressing index; a power of two */
#define MAP_RENDERER_BUCKET_EMPTY (-1)
#define MAP_RENDERER_BUCKET_DELETED (-2)
#define MAP_RENDERER_PARSE_JOBS_MAX 384
#define MAP_RENDERER_PENDING_MAX 384
#define MAP_RENDERER_CHUNK_LIGHTS_MAX 16    /* lights one chunk's emitters may add */
#define MAP_RENDERER_RETRY_SEC 5.0          /* a pending request is sent again after this */
#define MAP_RENDERER_KEEP_MARGIN 3          /* chunks kept beyond the drawn spans */
#define MAP_RENDERER_REQUEST_MARGIN 2       /* chunks asked for beyond the drawn spans */
#define MAP_RENDERER_NEAR_CHUNKS 1          /* payloads this close to the player ignore the budget */
#define MAP_RENDERER_SPAN_MIN 1             /* drawn spans in chunks */
#define MAP_RENDERER_SPAN_MAX 7
#define MAP_RENDERER_TILE_W 66              /* a tile: a 2:1 diamond with a one-pixel margin */
#define MAP_RENDERER_TILE_H 34
#define MAP_RENDERER_DEFAULT_HALF_W 33.0f   /* projection half sizes before any map */
#define MAP_RENDERER_DEFAULT_HALF_H 16.5f

/* One cache slot. The slot owns its chunk (and the chunk's ISO_MAP); lights and emitters it
   registered are released with it. */
struct ChunkCacheEntry {
    Chunk *chunk;
    int32_t cx, cy;                                /* the chunk record's own coordinates */
    int32_t in_use;
    int32_t lights[MAP_RENDERER_CHUNK_LIGHTS_MAX]; /* light table indices of its emitters */
    int32_t light_count;
    int32_t max_height;                            /* largest height-map value, not below 0 */
    int16_t raised_tiles[MAP_CHUNK_TILES];         /* tile indices with a height above 0, ascending */
    int32_t raised_count;
    int16_t wall_tiles[MAP_CHUNK_TILES];           /* tiles of static objects whose definition is a wall */
    int32_t wall_count;
};

/* A received payload waiting to be parsed; the job owns it. */
struct ChunkParseJob {
    int32_t cx, cy;     /* as the message named them (the parsed chunk keeps its own) */
    int32_t compressed; /* non-zero: the zlib payload form */
    K_STR *payload;
    int32_t in_use;
};
struct ChunkParseQueue {
    int32_t count;
    ChunkParseJob jobs[MAP_RENDERER_PARSE_JOBS_MAX];
};

struct ChunkRequest {
    int32_t cx, cy;
    double sent_at; /* seconds of the renderer's clock */
};
struct ChunkRequestList {
    int32_t count;
    ChunkRequest requests[MAP_RENDERER_PENDING_MAX];
};

/* The cache's book-keeping: the requests sent and not yet answered; the map id the last
   request named (a chunk message for another map is a late answer of a map the player has left;
   emptied on a map switch); the deleted markers in the index, which is rebuilt without them once
   they are many. */
struct ChunkCacheBook {
    ChunkRequestList pending;
    std::string request_map_id;
    int32_t deleted_buckets;
};
/* The world's part of the map renderer's record: the current map's meta, the cache and its
   index, the payloads waiting to be parsed, the cache's book-keeping, the neighbourhood, the view
   extents the last draw used, the map's projection, the smoothed-height switch and the music
   index. */
struct MapWorld {
    MapMeta meta;
    int meta_set;
    ChunkCacheEntry cache[MAP_RENDERER_CACHE_SLOTS];
    int32_t buckets[MAP_RENDERER_BUCKETS];  /* a slot number, or one of the two markers */
    ChunkParseQueue parse_queue;
    ChunkCacheBook book;
    int centre_cx, centre_cy;               /* the neighbourhood centre */
    int view_span_x, view_span_y, view_radius; /* written by every draw; 1, 1, 1 at start */
    int projection_set;
    float half_w, half_h; /* pixels at zoom 1 */
    int smooth_height;    /* heights are read from the smoothed surface */
    MusicIndex music_index;
};
/* The map renderer's world part (rdr), as the world's code sees it; the same record on every call. */
[[gnu::const]] MapWorld &map_world(void);

double map_renderer_now(void); /* seconds on the toolkit's clock (k_gui_now), which tests replace */

/* ---- the cache (chunk_cache.cpp) ---- */

/* The world's part of map_renderer_init: evicts every chunk, zeroes the meta, the cache, its index,
   the projection and the smoothed-height switch, and loads the music index. */
void map_world_init(void);
void map_world_shutdown(void);     /* the world's part of map_renderer_shutdown: every chunk and job */
int cache_find(int cx, int cy);    /* slot, -1 when not cached */
Chunk *map_renderer_get_chunk(int cx, int cy);  /* NULL when not cached */
void cache_hash_insert(Chunk *chunk);           /* adopts the chunk (NULL: nothing) */
void cache_evict(int slot);                     /* slot outside the cache: nothing */
void map_renderer_refresh_chunk_derived(int slot); /* max height, raised and wall tiles again */
void map_renderer_set_center(int cx, int cy);   /* evicts what leaves the keep region */
/* MSG_CHUNK_REQUEST unless the chunk is cached, queued, or asked for less than 5 s ago. */
void map_renderer_request_chunk(NETWORK *connection, const char *map_id, int cx, int cy);
/* Asks for the missing chunks of the request region, nearest first (nothing before a meta). */
void map_renderer_request_around(NETWORK *connection, const char *map_id, int pcx, int pcy);
/* The two chunk messages, their type already taken; the message stays the caller's. A non-empty
   map id other than the current map's drops the message. */
void map_renderer_handle_chunk_data(NETW_MSG *msg);    /* MSG_CHUNK_DATA: queues the payload */
void map_renderer_handle_chunk_deleted(NETW_MSG *msg); /* MSG_CHUNK_DELETED: evicts the chunk */
/* Parses queued payloads: those within a chunk of the player at once, then others until the
   budget (ms) is spent, at least one per call. The number of jobs taken. */
int map_renderer_pump_parse_queue(double budget_ms, int pcx, int pcy);
/* Inflates when compressed, parses and caches; always consumes the payload (NULL is allowed). */
void chunk_parse_and_store(int cx, int cy, int compressed, K_STR *payload);
int map_renderer_load_chunk_local(const char *map_dir, int cx, int cy); /* TRUE when cached */
void map_renderer_clear_chunks(void);      /* map switch: every chunk, job and pending request */
void map_renderer_clear_parse_queue(void); /* frees every queued payload */
void pending_request_remove(int cx, int cy);
uint32_t map_renderer_chunk_hash(int cx, int cy); /* (cx * 73856093) ^ (cy * 19349663), wrapping */
/* 1 when a chunk message's map id names the current map (an empty or NULL id, or no known map,
   counts as the current one); 0 for a late answer of a map the player has left. */
int map_renderer_names_current_map(const char *map_id);
int map_renderer_emitter_key(int cx, int cy); /* cx * 10000 + cy, wrapping: the chunk's emitter key */

/* ---- chunk text (chunk_parse.cpp) ---- */

/* A new chunk with its ISO_MAP (the chunk is kept without one when the map cannot be made), or
   NULL with the reason logged. free() the chunk after iso_map_free of its map. */
Chunk *parse_chunk_from_json(const char *text, const MapMeta *meta);

/* ---- the server's map edits (edit_ack.cpp) ---- */

/* The operations of MSG_MAP_EDIT_ACK; 16 and 17 are read and ignored. */
enum MapEditOp {
    MAP_EDIT_SET_GROUND = 0,
    MAP_EDIT_SET_OVERLAY = 2,
    MAP_EDIT_SET_HEIGHT = 3,
    MAP_EDIT_SET_COLLISION = 4,
    MAP_EDIT_SET_MUSIC = 5,
    MAP_EDIT_SET_SEGMENTS = 6,
    MAP_EDIT_ADD_STATIC_OBJECT = 10,
    MAP_EDIT_REMOVE_STATIC_OBJECT = 11,
    MAP_EDIT_ADD_SPAWN_POINT = 12,
    MAP_EDIT_REMOVE_SPAWN_POINT = 13,
    MAP_EDIT_IGNORED_16 = 16,
    MAP_EDIT_IGNORED_17 = 17,
    MAP_EDIT_ADD_EMITTER = 18,
    MAP_EDIT_REMOVE_EMITTER = 19,
    MAP_EDIT_SET_SLOPE = 20,
    MAP_EDIT_ADD_MAP_OBJECT = 21,
    MAP_EDIT_REMOVE_MAP_OBJECT = 22,
    MAP_EDIT_SET_SAFE = 23,
    MAP_EDIT_SET_DARK_PLACE = 24,
    MAP_EDIT_SET_TILE_SAFE = 25,
    MAP_EDIT_SET_TILE_DARK = 26,
};
#define MAP_EDIT_EMITTER_LIGHT_INTENSITY 0.6f /* the light an additive emitter added by an edit gets */
#define MAP_EDIT_EMITTER_LIGHT_RADIUS 4.0f

/* MSG_MAP_EDIT_ACK, type taken: replays the server's edits on the cached chunk and its ISO_MAP
   (nothing for an uncached chunk or another map's); stops at an unknown operation code, keeping
   what came before it; then the derived data is rebuilt. The message stays the caller's. */
void map_renderer_apply_edit_ack(NETW_MSG *msg);

/* ---- queries and object state (tile_queries.cpp) ---- */

int map_renderer_height_at(float x, float y);        /* the tile's height; 0 when not available */
float map_renderer_surface_height_at(float x, float y); /* smoothed while the switch is on */
int map_renderer_is_blocked(float x, float y);       /* TRUE also where no chunk is available */
int map_renderer_segments_at(float x, float y, ISO_TILE_SEGMENTS *out); /* FALSE: none copied */
/* The movement step's world callback (user ignored): fills out for an available tile, TRUE;
   FALSE where no chunk is available. */
int map_renderer_world_query(void *user, float x, float y, WorldQuery *out);
int map_renderer_chunk_slope(int cx, int cy, int *enabled, int *threshold); /* outputs may be NULL */
const char *map_renderer_music_at(int cx, int cy, int tx, int ty); /* asset path or NULL */
const MusicIndex *map_renderer_music_index(void);
const char *map_renderer_default_music(void);        /* NULL without a meta or when empty */
ChunkStaticObject *map_renderer_static_object_at(float x, float y);
MapObject *map_renderer_map_object_at(float x, float y);
void map_renderer_handle_door_state(int cx, int cy, int tx, int ty, int state);
void map_renderer_handle_chest_state(int cx, int cy, int tx, int ty, int state);

/* The smoothed-height switch: every cached chunk's map and the surface heights follow it. */
void map_renderer_set_smooth_height(int on);
int map_renderer_get_smooth_height(void);
int map_renderer_get_view_radius(void); /* the view radius in chunks the last draw used */
int map_renderer_get_max_height(void);  /* the map's height limit; 0 before a meta */

/* The map's projection for the screen-tile conversions of iso_pick.h: TRUE and its half sizes
   once a map gave one; FALSE before, outputs untouched (callers start from 33 and 16.5). */
int map_renderer_get_projection(float *hw, float *hh);
/* A map position at height z in unzoomed pixels, without camera (33 and 16.5 before a map). */
void map_renderer_tile_to_pixel(float tx, float ty, float z, float *x, float *y);
