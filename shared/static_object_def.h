/* Static object definitions: the props placed on maps (trees, rocks, walls, furniture), one JSON
   file each in the subdirectories of "objects/static", with their sprite, display name and the
   tiles they occupy. A chunk's static objects name them by object_id. Loads add to the table. */
#pragma once

#include <cstdint>

#include "def_table.h"

#define STATIC_OBJECT_NAME_SIZE 128
#define STATIC_OBJECT_SPRITE_SIZE 256
#define STATIC_OBJECT_FOOTPRINT_MAX 16

/* One tile an object covers, relative to the object's own tile. */
struct StaticObjectCell {
    int32_t dx;
    int32_t dy;
};

/* One prop. Lives in the table: never freed, never moved until the next load or clear. */
struct StaticObjectDef {
    char object_id[DEF_ID_SIZE];
    char display_name[STATIC_OBJECT_NAME_SIZE];
    char sprite_path[STATIC_OBJECT_SPRITE_SIZE];
    int32_t footprint_count;                                  /* 1 to 16 */
    StaticObjectCell footprint[STATIC_OBJECT_FOOTPRINT_MAX];
    int32_t is_wall;                                          /* 0 or 1; a wall covers one cell */
};

int static_object_defs_load(const char *dir);     /* adds the files of dir's subdirectories (one level);
                                                     the number added; bad files are skipped silently */
int static_object_defs_load_assets(void);         /* "objects/static" through asset_load_dir */
void static_object_defs_clear(void);              /* count 0 */
const StaticObjectDef *static_object_def_find(const char *object_id); /* first with the id; NULL for NULL */
int static_object_defs_count(void);
const StaticObjectDef *static_object_def_get(int index); /* NULL out of range */
