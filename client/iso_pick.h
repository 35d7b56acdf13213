/* Conversions between screen pixels and map tiles for a 2:1-style isometric projection with a
   camera and a zoom, and iso_pick, which finds what a screen point is on in a world of raised
   tiles and stacked height spans: the top face of a tile at some level, the side face of a
   column or span, or the plain ground. hw, hh are half a tile's width and height in pixels at
   zoom 1; a height level is hh pixels. The camera position is in unzoomed pixels. Pure functions
   of their arguments and callbacks: any thread. */
#pragma once

#include <cstdint>

struct IsoPickResult {
    int32_t hit;          /* 1 when a tile was picked (top face, column or ground) */
    int32_t tile_x, tile_y; /* the picked tile (0, 0 for a side face) */
    int32_t height;       /* level of the picked top face; the ground fallback: the tile's height */
    int32_t wall_hit;     /* 1 when the result is a side face */
    int32_t wall_face;    /* 1 the right-hand face (toward +x), 2 the left-hand face (toward +y) */
    int32_t wall_owner_x, wall_owner_y; /* the tile whose face was hit */
    int32_t raised_nearby; /* mode 1 only: the tile or a neighbour at +x, +y, +x+y is raised */
    int32_t segment;      /* side face: the span's index; top face: 0 or 1; -1 for a column hit
                             between spans; 0 otherwise */
};

/* The spans of a tile, as the segment callback reports them. */
struct PickSegments {
    int32_t count; /* 0..2 */
    int32_t bottom[2];
    int32_t top[2];
};

#define ISO_PICK_FACE_RIGHT 1
#define ISO_PICK_FACE_LEFT 2
#define ISO_PICK_HEIGHT_MARGIN 2 /* the side-face scan reaches maximum height + 2 tiles around */

typedef int (*IsoPickHeightFn)(int tx, int ty, void *user);                      /* the tile's height */
typedef int (*IsoPickSegmentsFn)(int tx, int ty, PickSegments *out, void *user); /* non-zero: spans */

/* a = (sx / zoom - camx) / (2 hw), b = (sy / zoom - camy) / (2 hh); tx = a + b - 1, ty = b - a + 1. */
void iso_screen_to_tile(float sx, float sy, float camx, float camy, float zoom, float hw, float hh, float *tx,
                        float *ty);
void iso_screen_to_tile_i(float sx, float sy, float camx, float camy, float zoom, float hw, float hh, int *tx,
                          int *ty); /* the floors */
/* The centre of the tile's diamond at height 0, on screen. */
void iso_tile_to_screen_i(int tx, int ty, float camx, float camy, float zoom, float hw, float hh, float *sx, float *sy);
void iso_tile_to_screen(float tx, float ty, float camx, float camy, float zoom, float hw, float hh, float *sx,
                        float *sy);
/* sx = ((tx - ty) hw + 2 hw) zoom + ox, sy = ((tx + ty) hh - z hh) zoom + oy. */
void iso_world_to_screen(float tx, float ty, float z, float hw, float hh, float zoom, float ox, float oy, float *sx,
                         float *sy);
/* The point lies inside (or on) the quadrilateral of four corners in order. */
int iso_point_in_quad(float px, float py, float x0, float y0, float x1, float y1, float x2, float y2, float x3,
                      float y3);
/* 1 and the face when the point (unzoomed map pixels) lies on a side face of the span from
   bottom to top of tile (tx, ty); a span on the ground shows only what its front neighbours
   leave exposed. */
int iso_pick_column(float px, float py, int tx, int ty, int bottom, int top, float hw, float hh, IsoPickHeightFn height,
                    void *user, int *face);
/* Fills the result for the screen point; mode 1 is the plain ground pick. segments may be NULL. */
void iso_pick(IsoPickResult *out, float sx, float sy, float camx, float camy, float zoom, float hw, float hh, int tile_w,
              int tile_h, int max_height, int mode, IsoPickHeightFn height, void *user, IsoPickSegmentsFn segments);
