/* The map renderer: the cache of streamed chunks of the current map around the player (requests,
   received payloads parsed within a frame budget, eviction), the terrain set and static sprites a
   map is drawn with, the world drawing through the isometric engine, and the queries about the
   world at a position that the rest of the client asks. A world position is a pair of floats in
   tiles; its chunk is (floor(x / 32), floor(y / 32)). Everything lives in one process-wide
   record, rdr, and runs on the main thread without locks. */
#pragma once

#include <allegro5/allegro.h>

#include <cstdint>
#include <string>

#include "k_iso_camera.h"
#include "k_iso_draw.h"
#include "k_network.h"
#include "k_network_msg.h"
#include "k_str.h"
#include "map.h"
#include "movement.h"
#include "sprite.h"
#include "world_defs.h"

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

extern ChunkParseQueue g_parse_queue;

/* The cache's book-keeping beside rdr: the requests sent and not yet answered; the map id the last
   request named (a chunk message for another map is a late answer of a map the player has left;
   emptied on a map switch); the deleted markers in rdr's index, which is rebuilt without them
   once they are many. */
struct ChunkCacheBook {
    ChunkRequestList pending;
    std::string request_map_id;
    int32_t deleted_buckets;
};
extern ChunkCacheBook g_chunk_book;

/* ------------------------------------------------------------------------------------------ */
/* Terrain set and static sprites */

#define MAP_RENDERER_TILESET_SLOTS 64       /* ground and overlay tiles each */
#define MAP_RENDERER_TILE_W 66              /* a 2:1 diamond with a one-pixel margin */
#define MAP_RENDERER_TILE_H 34
#define MAP_RENDERER_ANIM_TILES_MAX 32
#define MAP_RENDERER_ANIM_FRAMES_MAX 32
#define MAP_RENDERER_ATLAS_W 2048
#define MAP_RENDERER_ATLAS_COLUMNS 16       /* cells per atlas row */
#define MAP_RENDERER_ATLAS_CELL_W 68        /* a tile and a one-pixel gutter on each side */
#define MAP_RENDERER_ATLAS_CELL_H 36
#define MAP_RENDERER_DEFAULT_HALF_W 33.0f   /* projection half sizes before any map */
#define MAP_RENDERER_DEFAULT_HALF_H 16.5f
#define MAP_RENDERER_SPAN_HALF_H 17.0f      /* the half height the visible extents take without the map's own */

/* An animated ground tile: its frames replace the slot's tile while a frame is drawn. */
struct TerrainAnimTile {
    int32_t tile_id;     /* the ground tileset slot it animates */
    int32_t frame_count; /* 1..32 */
    int32_t frame_ms;    /* duration of each frame */
    ALLEGRO_BITMAP *frames[MAP_RENDERER_ANIM_FRAMES_MAX];
    ALLEGRO_BITMAP *base; /* the slot's own tile, put back after each draw */
};

#define STATIC_SPRITE_CACHE_MAX 1024
#define STATIC_SPRITE_NAME_SIZE 256

/* One cached sprite strip of a static or map object: one direction's frames. The entry owns the
   strip; the frames are sub-bitmaps of it. */
struct StaticSprite {
    char name[STATIC_SPRITE_NAME_SIZE]; /* the object name, or "<name>_<dir>" */
    AnimFrame frames[SPRITE_MAX_FRAMES];
    ALLEGRO_BITMAP *strip;
    int32_t frame_count;
    int32_t state; /* 1 loaded, -1 failed (never tried again until the cache is cleared) */
};

/* ------------------------------------------------------------------------------------------ */
/* World drawing */

#define MAP_RENDERER_CHUNK_ITEMS_MAX 3136   /* entries handed to the engine for one chunk */
#define MAP_RENDERER_OBJECT_RECORDS_MAX 448 /* static and map objects drawn per chunk */
#define MAP_RENDERER_ITEM_WINDOW 1.0f       /* caller entries reach this far into neighbouring chunks */

/* The user record of a static or map object's draw entry. */
struct MapObjectDrawInfo {
    AnimFrame *frames;  /* NULL without a sprite */
    int32_t frame_count;
    int32_t frame;      /* index to draw */
    int32_t type;       /* -1 for a static object, else its MapObjectType */
    int32_t is_open;
    float tint_r, tint_g, tint_b; /* light reaching the object */
    float mult_r, mult_g, mult_b; /* highlight */
};

/* ------------------------------------------------------------------------------------------ */
/* The renderer's state */

struct MapRenderer {
    MapMeta meta;
    int meta_set;
    ChunkCacheEntry cache[MAP_RENDERER_CACHE_SLOTS];
    int32_t buckets[MAP_RENDERER_BUCKETS];  /* a slot number, or one of the two markers */
    int centre_cx, centre_cy;               /* the neighbourhood centre */
    int view_span_x, view_span_y, view_radius; /* written by every draw; 1, 1, 1 at start */

    /* Terrain set */
    ALLEGRO_BITMAP *ground[MAP_RENDERER_TILESET_SLOTS];   /* atlas sub-bitmaps once packed */
    ALLEGRO_BITMAP *overlay[MAP_RENDERER_TILESET_SLOTS];
    ALLEGRO_BITMAP *transition_masks[ISO_TRANSITION_MASKS];
    ALLEGRO_BITMAP *transitions[MAP_RENDERER_TILESET_SLOTS][ISO_TRANSITION_MASKS];
    TerrainAnimTile animated[MAP_RENDERER_ANIM_TILES_MAX];
    int animated_count;
    ALLEGRO_BITMAP *atlas; /* 2048 wide, no mipmaps; NULL when packing failed */
    int terrain_ready;
    int overlays_present;
    int transitions_ready;
    int animated_present;
    int projection_set;
    float half_w, half_h; /* pixels at zoom 1 */

    /* Drawing switches */
    int hover_tile_x, hover_tile_y; /* world tile of the highlighted map object; -1 none */
    int draw_landmarks;
    int smooth_height;

    MusicIndex music_index;
};
extern MapRenderer rdr;

double map_renderer_now(void); /* seconds on the toolkit's clock (k_gui_now), which tests replace */

/* ---- lifecycle and cache (chunk_cache.cpp) ---- */

int map_renderer_init(void);       /* zeroes meta, cache, terrain set and switches; loads the music
                                      index; TRUE */
void map_renderer_shutdown(void);  /* evicts every chunk, releases the terrain set and the meta */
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

/* ---- terrain set and static sprites (terrain.cpp) ---- */

/* Non-zero: every terrain set built from now on is built as when its atlas cannot be made
   (bitmaps of their own); for tests of that path. */
void map_renderer_set_no_atlas(int on);
void map_renderer_set_meta(const MapMeta *meta); /* copies it, derives the projection, rebuilds
                                                    the terrain set; NULL changes nothing */
void load_ground_bitmaps(void);
void map_renderer_release_terrain(void);
void atlas_blit(ALLEGRO_BITMAP *bitmap, float x, float y); /* copies with blending off */
StaticSprite *static_sprite_load(const char *name, const char *dir); /* dir NULL or "": undirected */
void map_renderer_prewarm_static_sprites(void);
void map_renderer_clear_sprite_cache(void);
void map_renderer_set_sprite_filter(int linear);
int map_renderer_static_sprite_count(void);
int map_renderer_ground_tileset_count(void);
int map_renderer_overlay_tileset_count(void);
const char *map_renderer_ground_tileset_name(int index);          /* NULL outside the range */
const OverlayTileset *map_renderer_overlay_tileset(int index);     /* NULL outside the range */
int map_renderer_ground_tileset_blocking(int index);              /* 0 outside the range */
int map_renderer_get_max_height(void);                            /* 0 before a meta */
ALLEGRO_COLOR map_renderer_ground_color(int slot); /* average colour of the slot's tile, remembered */

/* ---- world drawing (world_draw.cpp) ---- */

/* Draws the visible cached chunks and the caller's entries into the current target, which has
   the premultiplied blender (add, one, inverse alpha). Nothing without a meta or a camera. */
void map_renderer_draw(const K_ISO_CAMERA *camera, int cx, int cy, int view_w, int view_h, IsoDrawItem *items,
                       int item_count);
void static_object_draw_cb(float x, float y, float zoom, float brightness, void *user);
void map_object_draw_cb(float x, float y, float zoom, float brightness, void *user);
void map_renderer_set_smooth_height(int on);
int map_renderer_get_smooth_height(void);
void map_renderer_set_draw_landmarks(int on);
void map_renderer_set_hover_object(int world_tx, int world_ty);
int map_renderer_get_view_radius(void);
/* Spans of a viewport at a zoom, as the draw computes them; outputs may be NULL. */
void map_renderer_view_spans(int view_w, int view_h, float zoom, int *span_x, int *span_y, int *radius);
/* The height a static or map object stands on: its tile's, 0 for a tile outside 0..31 or NULL. */
int map_renderer_object_height(const Chunk *chunk, int tx, int ty);
/* An object's frame animation: the stored frame index and change time (ms) advance by whole
   frame durations; the index to draw. */
int map_renderer_object_frame(const AnimFrame *frames, int frame_count, int32_t *frame, double *changed_ms,
                              double now_ms);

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
