/* A* shortest paths over 2-D or 3-D grids of cells, each walkable or not and each with a step
   cost. Self-contained and silent: bad arguments give NULL, 0 or no effect, nothing is logged.
   Not a navigation mesh: moves go to the 4/8 (2-D) or 6/26 (3-D) neighbouring cells only. */
#pragma once

#include <cstddef>

#define ASTAR_COST_NORMAL 1000      /* cost of every cell at creation; the heuristics assume it per step */
#define ASTAR_WINDOW_MARGIN 128     /* cells searched beyond the two ends on each axis */
#define ASTAR_HEAP_INITIAL 256      /* first capacity of the open list; it doubles when full */

/* The heuristics of astar_find_path; any value other than 0 and 1 is the diagonal one. Only the
   diagonal one (or any, without diagonal moves) never overestimates when no cell costs less than
   ASTAR_COST_NORMAL, and only then is the path found the cheapest. */
enum ASTAR_HEURISTIC {
    ASTAR_HEURISTIC_MANHATTAN = 0, /* (dx + dy + dz) x 1000 */
    ASTAR_HEURISTIC_EUCLIDEAN = 1, /* sqrt(dx² + dy² + dz²) x 1000, truncated */
    ASTAR_HEURISTIC_DIAGONAL = 2,  /* octile / 3-D diagonal: 1000 x largest + 414 x middle + 318 x smallest */
};

/* A grid, made by astar_grid_new and freed by astar_grid_free. Cell (x, y, z) is at index
   x + width * (y + height * z) of both arrays, which the grid owns. */
struct ASTAR_GRID {
    int width;
    int height;
    int depth;               /* 1 for a 2-D grid */
    unsigned char *walkable; /* nonzero = walkable; 1 everywhere at creation */
    int *cost;               /* cost of stepping through the cell; ASTAR_COST_NORMAL at creation */
};

struct ASTAR_CELL {
    int x;
    int y;
    int z;
};

/* A path, made by astar_find_path and freed by astar_path_free, which owns its cell array. */
struct ASTAR_PATH {
    ASTAR_CELL *cells; /* count cells from the start to the goal, both included */
    int count;
    int total_cost;    /* accumulated cost at the goal; 0 when start and goal are one cell */
};

/* Grid */
ASTAR_GRID *astar_grid_new(int width, int height, int depth); /* NULL when a size is <= 0 or memory runs out */
void astar_grid_free(ASTAR_GRID *grid);                       /* NULL is ignored */
void astar_grid_set_walkable(ASTAR_GRID *grid, int x, int y, int z, unsigned char value); /* outside: ignored */
unsigned char astar_grid_get_walkable(ASTAR_GRID *grid, int x, int y, int z);             /* 0 outside or NULL grid */
void astar_grid_set_cost(ASTAR_GRID *grid, int x, int y, int z, int cost);                /* outside: ignored */
int astar_grid_get_cost(ASTAR_GRID *grid, int x, int y, int z);                           /* 0 outside or NULL grid */
void astar_grid_block_box(ASTAR_GRID *grid, int x0, int y0, int z0, int x1, int y1,
                          int z1); /* corners in any order, both included, clipped to the grid */

/* Search. NULL when an end is outside the grid or blocked, when no path exists inside the search
   window (ASTAR_WINDOW_MARGIN cells beyond the ends), when memory runs out, or when the open list
   cannot grow (the search stops rather than go on with a missing entry). */
ASTAR_PATH *astar_find_path(ASTAR_GRID *grid, int x0, int y0, int z0, int x1, int y1, int z1, int allow_diagonal,
                            int heuristic);
void astar_path_free(ASTAR_PATH *path); /* NULL is ignored */

/* The search's estimate from (x, y, z) to the goal for a heuristic kind; saturates at INT_MAX. */
int astar_heuristic(int x, int y, int z, int gx, int gy, int gz, int kind);

/* Caps the entries of the open list of every later search (0, the default: only memory caps it),
   which bounds a search's memory; a search that reaches the cap ends with no path. */
void astar_set_heap_limit(size_t max_entries);
