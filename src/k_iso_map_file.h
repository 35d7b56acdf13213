/* An ISO_MAP saved to and loaded from the small "ISOM" binary file, and turned into an A* grid
   whose walkable cells are those a flood from one start tile reaches. Only the model travels:
   terrain, heights and abilities, not the overlay, the spans or any drawing field.
   The file, every integer 32-bit signed little-endian: "ISOM", width, height, num_terrains,
   max_height, then width x height ints each of terrain, heightmap and ability (row-major). No
   version, no checksum; bytes after the ability block are ignored. */
#pragma once

#include "k_astar.h"
#include "k_iso_engine.h"

#define ISO_MAP_FILE_MAGIC "ISOM"
#define ISO_MAP_FILE_HEADER_SIZE 20    /* magic and four header ints */
#define ISO_MAP_FILE_TILE_SIZE 12      /* bytes per tile: one int of each array */
#define ISO_MAP_EXPORT_COST_BASE 1000  /* cost of a height 0 cell in the exported grid */
#define ISO_MAP_EXPORT_COST_PER_LEVEL 100

/* Replaces filename whole (k_file_replace_with; a file there keeps its mode). 1, or 0 (logged)
   when the new file cannot be made or a write or the close falls short; a failed save leaves the
   file that was there as it was. */
int iso_map_save(const ISO_MAP *map, const char *filename);
/* A new map with the file's model and everything else as iso_map_new sets it, or NULL (logged):
   not openable, not "ISOM", short header, or fewer array bytes than the header announces (a
   regular file is measured before anything is allocated). A header iso_map_new refuses gives
   NULL with its own message. */
ISO_MAP *iso_map_load(const char *filename);
/* A width x height x 1 grid: cost height x 100 + 1000 everywhere (clamped to int); walkable the
   tiles of ability 1 or 2 that a flood from the start reaches over the four edge and four
   diagonal neighbours, each step changing the height by at most max_step (negative: any step).
   A start outside the map or not walkable leaves every cell blocked. NULL on failure. */
ASTAR_GRID *iso_map_to_astar_grid(const ISO_MAP *map, int max_step, int start_mx, int start_my);
