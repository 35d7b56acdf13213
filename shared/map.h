/* World maps as files: the metadata of a map directory ("map.json"), its chunk files of 32 x 32
   tiles ("<cx>_<cy>.json", magic "KCHK", format 2) loaded into fixed-size records with one
   isometric map per chunk, the eight facings, and the tile queries (height spans, floors, safe and
   dark flags) that movement, path search and the client stand on. Not a chunk cache nor a writer:
   the client keeps its own cache, and writing chunks back is the chunk writer's. Single-threaded:
   the loaders keep no state, loaded records are read without locks by whoever owns them. */
#pragma once

#include <cjson/cJSON.h>
#include <cstdint>

#include "k_iso_engine.h"

/* ------------------------------------------------------------------------------------------ */
/* Sizes and limits */

#define MAP_CHUNK_SIZE 32                              /* tiles along each side of a chunk */
#define MAP_CHUNK_TILES (MAP_CHUNK_SIZE * MAP_CHUNK_SIZE) /* entries of every per-tile layer */
#define MAP_GRID_MAX 1024                              /* largest chunk grid side, in chunks */
#define MAP_PATH_MAX 1024                              /* buffer of a map.json or chunk file path */

/* The chunk holding a world position along one axis, in tiles: floor(pos / MAP_CHUNK_SIZE), held
   to the int range (0 for NaN). */
int map_chunk_of(double pos);
#define MAP_CHUNK_MAGIC "KCHK"
#define MAP_CHUNK_FORMAT_VERSION 2
#define MAP_TILE_WIDTH 66.0f                           /* tile width in pixels for the chunk's ISO_MAP */
#define MAP_DEFAULT_MAX_HEIGHT 16
#define MAP_DEFAULT_SPAWN_TILE 16
#define MAP_LOC_KEY_MAX 96                             /* "zone.<id>.name" */

#define MAP_ID_SIZE 64
#define MAP_DISPLAY_NAME_SIZE 128
#define MAP_ASSET_PATH_SIZE 256
#define MAP_TILESET_NAME_SIZE 32
#define MAP_TILESETS_MAX 64                            /* ground and overlay tilesets each */
#define MAP_TEXT_SIZE 64                               /* ids, names and item ids of chunk entries */
#define MAP_DIR_SIZE 16                                /* iso_dir facing words */
#define MAP_SPAWN_TYPE_SIZE 8                          /* "enemy" or "npc" */

#define MAP_TRAVEL_POINTS_MAX 32
#define MAP_SPAWN_POINTS_MAX 64
#define MAP_PATROL_MAX 16
#define MAP_STATIC_OBJECTS_MAX 384
#define MAP_EMITTERS_MAX 256
#define MAP_OBJECTS_MAX 64
#define MAP_LOOT_MAX 8

#define MAP_TILE_INHERIT 0xFF                          /* tile_safe / tile_dark: take the chunk's flag */

/* ------------------------------------------------------------------------------------------ */
/* Facings: clockwise from north; x grows east, y south. */

enum Facing : int {
    FACING_N = 0,
    FACING_NE = 1,
    FACING_E = 2,
    FACING_SE = 3,
    FACING_S = 4,
    FACING_SW = 5,
    FACING_W = 6,
    FACING_NW = 7,
};
#define FACING_COUNT 8

extern const char *const MAP_FACING_NAMES[FACING_COUNT]; /* "n", "ne" ... "nw" */
extern const float FACING_DX[FACING_COUNT];  /* unit vectors; the diagonals are 0.707f, as stored */
extern const float FACING_DY[FACING_COUNT];

int map_facing_from_name(const char *word); /* 0..7 for an exact (case-sensitive) word, -1 for NULL
                                               or any other word */
int parse_facing(const char *word);         /* the loaders' form of the same lookup */
const char *map_facing_name(unsigned facing); /* its word; "s" for anything above 7 */

/* ------------------------------------------------------------------------------------------ */
/* Records. Every record is plain data of fixed size: the loaders clear a whole record before
   filling it, so fields added at the end of one (run-time state of the client) start zeroed. */

enum MapProjection : int {
    MAP_PROJ_CLASSIC = 0,   /* the isometric engine's projection numbers */
    MAP_PROJ_ISOMETRIC = 1,
    MAP_PROJ_MILITARY = 2,
    MAP_PROJ_STAGGERED = 3,
};

enum MapObjectType : int {
    MAP_OBJECT_DOOR = 0,
    MAP_OBJECT_PORTAL = 1,
    MAP_OBJECT_STAIRS_UP = 2,
    MAP_OBJECT_STAIRS_DOWN = 3,
    MAP_OBJECT_CHEST = 4,
    MAP_OBJECT_LANDMARK = 5, /* the client's; the loader gives it no special treatment */
};
#define MAP_CHEST_OPENED 1 /* chest_state of an opened chest */

/* One ground terrain of a map; a chunk's ground values index the table of them. */
struct GroundTileset {
    int32_t id;
    char name[MAP_TILESET_NAME_SIZE];
    char asset[MAP_ASSET_PATH_SIZE]; /* image asset path */
    int32_t move_cost;               /* default 2 */
    int32_t blocking;
};

/* One overlay image of a map. */
struct OverlayTileset {
    int32_t id;
    char name[MAP_TILESET_NAME_SIZE];
    char asset[MAP_ASSET_PATH_SIZE];
    int32_t height;
};

/* The metadata of one map directory. Caller storage, filled by map_load_meta; owns nothing. */
struct MapMeta {
    char id[MAP_ID_SIZE];
    char display_name[MAP_DISPLAY_NAME_SIZE]; /* the "zone.<id>.name" translation when there is one */
    int32_t chunk_grid_w, chunk_grid_h;       /* 1 .. MAP_GRID_MAX each */
    int32_t origin_cx, origin_cy;             /* chunk coordinates of the grid's first column, row */
    char default_music[MAP_ASSET_PATH_SIZE];
    int32_t max_height;                       /* default 16 */
    int32_t ground_count;
    GroundTileset ground[MAP_TILESETS_MAX];
    int32_t overlay_count;
    OverlayTileset overlay[MAP_TILESETS_MAX];
    int32_t projection;                       /* MapProjection */
    int32_t spawn_cx, spawn_cy;               /* default spawn chunk */
    int32_t spawn_tile_x, spawn_tile_y;       /* tile inside it; default 16, 16 */
    int32_t spawn_facing;                     /* Facing; -1 for an unknown word; default 4 */
    float spawn_z;                            /* spawn height: "default_spawn" "z" when a number, else 0 */
};

/* An exit to another map or place, covering width x height tiles. */
struct TravelPoint {
    int32_t tile_x, tile_y, width, height;
    int32_t exit_facing;
    char target_map[MAP_ID_SIZE];
    int32_t target_cx, target_cy, target_tile_x, target_tile_y;
    int32_t arrive_facing;
    int32_t bidirectional; /* 0 or 1 */
};

struct PatrolPoint {
    int32_t tile_x, tile_y;
};

/* Where an NPC or an enemy appears. */
struct SpawnPoint {
    char id[MAP_TEXT_SIZE];
    char type[MAP_SPAWN_TYPE_SIZE];   /* "enemy" or "npc" */
    char entity_id[MAP_TEXT_SIZE];    /* the definition it spawns */
    int32_t tile_x, tile_y, facing, respawn_ms;
    int32_t patrol_count;             /* 0 .. MAP_PATROL_MAX */
    PatrolPoint patrol[MAP_PATROL_MAX];
};

struct StaticObjectDef;

/* A placed static object. The fields after loot_table are the client's run-time state: the
   loader leaves them zero and the chunk writer skips them. */
struct ChunkStaticObject {
    char id[MAP_TEXT_SIZE];
    char object_id[MAP_TEXT_SIZE];    /* static object definition */
    int32_t tile_x, tile_y;
    char iso_dir[MAP_DIR_SIZE];       /* facing word of the sprite; empty: the definition's own */
    int32_t interactive;              /* 0 or 1 */
    char loot_table[MAP_TEXT_SIZE];
    int32_t frame;                    /* animation frame */
    double frame_changed_ms;          /* when the frame last changed */
    const StaticObjectDef *def;       /* the definition once looked up (borrowed), else NULL */
};

struct LootEntry {
    char item_id[MAP_TEXT_SIZE];
    int32_t weight, min_qty, max_qty; /* 1 <= min_qty <= max_qty once loaded */
};

/* A door, portal, stairs or chest. The fields after chest_state are the client's run-time state:
   the loader leaves them zero and the chunk writer skips them. */
struct MapObject {
    char id[MAP_TEXT_SIZE];
    int32_t type;                     /* MapObjectType */
    int32_t tile_x, tile_y;
    char sprite_path[MAP_ASSET_PATH_SIZE]; /* doors and chests: the base before "_closed"/"_open" */
    char iso_dir[MAP_DIR_SIZE];       /* default "s" */
    char display_name[MAP_TEXT_SIZE];
    int32_t is_open;
    char lock_item_id[MAP_TEXT_SIZE]; /* item that unlocks it, empty for none */
    int32_t unlocked;
    char target_map[MAP_ID_SIZE];
    int32_t target_cx, target_cy, target_tile_x, target_tile_y, target_z;
    LootEntry loot[MAP_LOOT_MAX];
    int32_t loot_count;               /* 0 .. MAP_LOOT_MAX */
    int32_t gold_min, gold_max, respawn_timer_sec, required_level;
    int32_t chest_state;              /* MAP_CHEST_OPENED for an opened chest */
    int32_t frame;                    /* animation frame */
    double frame_changed_ms;          /* when the frame last changed */
};

/* A placed particle emitter; def_id is never empty in a loaded chunk. */
struct ChunkEmitter {
    char def_id[MAP_TEXT_SIZE];
    int32_t tile_x, tile_y;
    double offset_z, rotation, scale; /* scale default 1.0 */
    int32_t active;                   /* 0 or 1; default 1 */
};

/* One chunk of 32 x 32 tiles; tile (x, y) is entry x + 32 * y of every layer. A Chunk is large
   (about 260 KB): callers allocate it zeroed on the heap and hand it to map_load_chunk. The chunk
   owns its ISO_MAP, which map_free (or the owner, with iso_map_free) releases. */
struct Chunk {
    int32_t cx, cy;
    int32_t format_version;                     /* MAP_CHUNK_FORMAT_VERSION once loaded */
    int32_t revision;                           /* edit revision; default 1 */
    int32_t ground[MAP_CHUNK_TILES];            /* index into MapMeta.ground */
    int32_t overlay[MAP_CHUNK_TILES];
    ISO_TILE_SEGMENTS segments[MAP_CHUNK_TILES]; /* unused spans hold {0, 0, -1, -1} */
    int32_t heightmap[MAP_CHUNK_TILES];         /* top of the last span, 0 without; <= max_height
                                                   as loaded */
    uint8_t collision[MAP_CHUNK_TILES];         /* 0 walkable, anything else blocked */
    int32_t music[MAP_CHUNK_TILES];             /* music track id, 0 for none */
    char music_override[MAP_ASSET_PATH_SIZE];
    int32_t slope_enabled;
    int32_t slope_threshold;                    /* default 2 */
    int32_t travel_point_count;
    TravelPoint travel_points[MAP_TRAVEL_POINTS_MAX];
    int32_t spawn_point_count;
    SpawnPoint spawn_points[MAP_SPAWN_POINTS_MAX];
    int32_t static_object_count;
    ChunkStaticObject static_objects[MAP_STATIC_OBJECTS_MAX];
    int32_t emitter_count;
    ChunkEmitter emitters[MAP_EMITTERS_MAX];
    int32_t map_object_count;
    MapObject map_objects[MAP_OBJECTS_MAX];
    char chunk_name[MAP_TEXT_SIZE];
    int32_t safe;
    int32_t dark_place;
    uint8_t tile_safe[MAP_CHUNK_TILES];         /* 1 safe, 0 not, MAP_TILE_INHERIT: the chunk's safe */
    uint8_t tile_dark[MAP_CHUNK_TILES];         /* the same against dark_place */
    ISO_MAP *iso;                               /* owned; 32 x 32, built by the loader */
    int32_t loaded;                             /* 1 once filled by a loader */
    int32_t grid_revision;                      /* revision the path grid last took; -1 after loading */
};

/* A map with its chunk grid. Made by map_load_meta_only or map_load, freed by map_free, which
   releases the slot array, every chunk in it and each chunk's ISO_MAP. */
struct GameMap {
    MapMeta meta;
    Chunk **chunks; /* chunk_grid_w x chunk_grid_h slots, (cx - origin_cx) + (cy - origin_cy) * w;
                       NULL: not loaded */
};

/* ------------------------------------------------------------------------------------------ */
/* Loading */

int map_load_meta(const char *map_dir, MapMeta *out);  /* 1 when "<map_dir>/map.json" was read; out is
                                                          cleared first unless an argument is NULL */
/* 1 when "<map_dir>/<cx>_<cy>.json" was read into out and its ISO_MAP built. On failure out holds
   what was read before it (loaded 0) and no ISO_MAP. out must not hold an ISO_MAP already: it is
   cleared, not freed. */
int map_load_chunk(const char *map_dir, const MapMeta *meta, int cx, int cy, Chunk *out);
GameMap *map_load_meta_only(const char *map_dir);      /* metadata and an empty grid, or NULL */
GameMap *map_load(const char *map_dir);                /* every chunk whose file loads, or NULL */
void map_free(GameMap **gm);                           /* NULL or *gm NULL: nothing; *gm = NULL */

/* ------------------------------------------------------------------------------------------ */
/* File and JSON helpers of the loaders */

char *read_file_text(const char *path);        /* whole regular file, zero-terminated, free() it; NULL
                                                  when it cannot be opened or is empty */
int json_int_or(const cJSON *obj, const char *key, int fallback); /* cJSON's integer of a number */
int json_int(const cJSON *obj, const char *key);                  /* the same, 0 by default */
const char *json_string(const cJSON *obj, const char *key);       /* owned by the tree, or NULL */
int parse_int_array(const cJSON *array, int32_t out[MAP_CHUNK_TILES]); /* 1 for exactly 1024 values
                                                  (non-numbers read 0); 0 for a non-array (silent) or
                                                  another length (logged); out untouched on 0 */
int parse_uint8_array(const cJSON *array, uint8_t out[MAP_CHUNK_TILES]); /* the same; low 8 bits of
                                                  numbers, 0 for other values */
int parse_flag_array(const cJSON *array, uint8_t out[MAP_CHUNK_TILES]);  /* the same, silent; low 8 bits
                                                  of numbers, MAP_TILE_INHERIT for other values */

/* How the chunk readers below treat what the file format leaves to the reader. */
struct ChunkReadRules {
    const char *source;   /* named in the log lines (the file's path) */
    int quiet;            /* 1: format errors and lists beyond their capacity are not logged */
    int check_spans;      /* 1: spans must pass map_segments_valid */
    int cut_state_suffix; /* 1: a door's or chest's sprite path loses its "_closed" / "_open" part */
};
/* The chunk's "segments" (1024 tiles of 0..2 spans [bottom, top, a, b], a and b -1 when left
   out): 1, or 0 at the first tile that breaks the format (out then holds the tiles before it). */
int map_read_segments(const cJSON *segs, Chunk *out, const ChunkReadRules *rules);
/* "travel_points", "spawn_points", "static_objects" and "map_objects" of a chunk document, each
   up to its capacity, appended to out's counts (zero them first). */
void map_read_chunk_lists(const cJSON *doc, Chunk *out, const ChunkReadRules *rules);
/* "emitters": entries without a non-empty "def_id" take no place. */
void map_read_chunk_emitters(const cJSON *doc, Chunk *out, const ChunkReadRules *rules);

/* ------------------------------------------------------------------------------------------ */
/* Spans and tiles */

int map_segments_valid(const ISO_TILE_SEGMENTS *seg); /* count 0..2, bottom < top, a second span
                                                         at or above the first's top; 0 for NULL */
/* Sets tile (x, y) of the chunk to count spans (0..2) and its heightmap cell to the last top (0
   without spans; max_height is not applied). Refuses, with nothing changed, a tile outside the
   chunk, a NULL chunk, NULL spans with a count, and spans map_segments_valid would refuse. The
   chunk's ISO_MAP is not touched: callers update it with iso_map_set_segments. */
int map_set_tile_segments(Chunk *chunk, unsigned x, unsigned y, const ISO_SEGMENT *spans, unsigned count);
void map_rebuild_heightmap(Chunk *chunk);   /* every cell the top of its last span, 0 without; no limit */
/* The tile's flag: 1 or 0 from its byte, the chunk's safe (dark_place) value as stored for any other
   byte; 0 for a NULL chunk or a tile outside 0..31 on either axis. */
int map_tile_is_safe(const Chunk *chunk, unsigned x, int y);
int map_tile_is_dark(const Chunk *chunk, unsigned x, int y);

/* Floors for a body at height z, in single precision; NULL-safe; at most ISO_MAX_SPANS are read. */
int map_segment_near(const ISO_TILE_SEGMENTS *seg, float z);  /* first span whose top is within 0.5
                                                                 of z, or -1 */
float map_nearest_floor(const ISO_TILE_SEGMENTS *seg, float z); /* top nearest z (lower index on
                                                                 ties); 0 without spans */
float map_floor_below(const ISO_TILE_SEGMENTS *seg, float z);   /* highest top <= z + 0.1; 0 when none
                                                                 or when it is negative */
int map_tile_blocked_at(const ISO_TILE_SEGMENTS *seg, float z); /* 1 when no floor lies at most 1 above
                                                                 z, or another span leaves less than 2
                                                                 levels of headroom over it */
