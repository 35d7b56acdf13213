/* The map renderer: the terrain set and static sprites a map is drawn with and the world drawing
   through the isometric engine, over the world model of world/map_world.h (the chunk cache, the
   tile queries). Its state is one process-wide record, rdr, whose world part is the model's; the
   terrain set and the drawing switches are the renderer's own. Main thread only, no locks. */
#pragma once

#include <allegro5/allegro.h>

#include <cstdint>

#include "k_iso_camera.h"
#include "k_iso_draw.h"
#include "map.h"
#include "sprite.h"
#include "world/map_world.h"

/* ------------------------------------------------------------------------------------------ */
/* Terrain set and static sprites */

#define MAP_RENDERER_TILESET_SLOTS 64       /* ground and overlay tiles each */
#define MAP_RENDERER_ANIM_TILES_MAX 32
#define MAP_RENDERER_ANIM_FRAMES_MAX 32
#define MAP_RENDERER_ATLAS_W 2048
#define MAP_RENDERER_ATLAS_COLUMNS 16       /* cells per atlas row */
#define MAP_RENDERER_ATLAS_CELL_W 68        /* a tile and a one-pixel gutter on each side */
#define MAP_RENDERER_ATLAS_CELL_H 36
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

#define STATIC_SPRITE_BUCKETS (2 * STATIC_SPRITE_CACHE_MAX)

/* The static sprite cache: its entries and its index by name, open addressing over twice the
   capacity, never deleted from but emptied with the cache. -1 is an empty bucket. */
struct StaticSpriteCache {
    StaticSprite sprites[STATIC_SPRITE_CACHE_MAX];
    int count;
    int16_t index[STATIC_SPRITE_BUCKETS];
    bool index_ready;
    AnimSet scratch; /* the direction being loaded; large, so kept out of the stack */
};

/* What building a terrain set keeps: the animation strips while it is built (and for as long as
   the atlas could not be made, the frames being their sub-bitmaps then); the ground colours
   remembered per slot, forgotten when the next set is built; and whether sets are built as
   without an atlas. */
struct TerrainSetState {
    ALLEGRO_BITMAP *anim_strips[MAP_RENDERER_ANIM_TILES_MAX];
    bool colour_known[MAP_RENDERER_TILESET_SLOTS];
    ALLEGRO_COLOR colour[MAP_RENDERER_TILESET_SLOTS];
    int no_atlas;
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

/* The chunk pass's scratch, reused for every chunk of every draw (the engine reads the items,
   records, lights and edges while it draws the chunk they were built for), and whether the
   static object definitions have been found. */
struct ChunkPass {
    IsoDrawItem items[MAP_RENDERER_CHUNK_ITEMS_MAX];
    MapObjectDrawInfo records[MAP_RENDERER_OBJECT_RECORDS_MAX];
    float tile_light[MAP_CHUNK_TILES * 3];
    int light_list[MAP_CHUNK_TILES];
    int edge_height[4][MAP_CHUNK_SIZE];
    int edge_ground[4][MAP_CHUNK_SIZE];
    bool defs_loaded;
};

/* ------------------------------------------------------------------------------------------ */
/* The renderer's state */

struct MapRenderer : MapWorld {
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
    TerrainSetState terrain_build;
    StaticSpriteCache static_sprites; /* of static and map objects */

    /* The world pass's scratch */
    ChunkPass pass;

    /* Drawing switches */
    int hover_tile_x, hover_tile_y; /* world tile of the highlighted map object; -1 none */
    int draw_landmarks;
};
extern MapRenderer rdr;

/* ---- life cycle (map_renderer.cpp) ---- */

int map_renderer_init(void);       /* zeroes meta, cache, terrain set and switches; loads the music
                                      index; TRUE */
void map_renderer_shutdown(void);  /* evicts every chunk, releases the terrain set and the meta */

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
ALLEGRO_COLOR map_renderer_ground_color(int slot); /* average colour of the slot's tile, remembered */

/* ---- world drawing (world_draw.cpp) ---- */

/* Draws the visible cached chunks and the caller's entries into the current target, which has
   the premultiplied blender (add, one, inverse alpha). Nothing without a meta or a camera. */
void map_renderer_draw(const K_ISO_CAMERA *camera, int cx, int cy, int view_w, int view_h, IsoDrawItem *items,
                       int item_count);
void static_object_draw_cb(float x, float y, float zoom, float brightness, void *user);
void map_object_draw_cb(float x, float y, float zoom, float brightness, void *user);
void map_renderer_set_draw_landmarks(int on);
void map_renderer_set_hover_object(int world_tx, int world_ty);
/* Spans of a viewport at a zoom, as the draw computes them; outputs may be NULL. */
void map_renderer_view_spans(int view_w, int view_h, float zoom, int *span_x, int *span_y, int *radius);
/* The height a static or map object stands on: its tile's, 0 for a tile outside 0..31 or NULL. */
int map_renderer_object_height(const Chunk *chunk, int tx, int ty);
/* An object's frame animation: the stored frame index and change time (ms) advance by whole
   frame durations; the index to draw. */
int map_renderer_object_frame(const AnimFrame *frames, int frame_count, int32_t *frame, double *changed_ms,
                              double now_ms);
