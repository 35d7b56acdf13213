/* The isometric engine: the tile map ISO_MAP (terrains, heights, abilities, height spans), its
   projections between tiles and screen pixels, corner heights for slopes, terrain transition
   masks and tiles, and the walls, sloped quads and outlines under the map drawing. Runs on its
   caller's thread and takes no locks; the hooks are unguarded process globals. Drawing goes to the
   current Allegro target and needs al_init and al_init_primitives_addon first. */
#pragma once

#include <climits>

#include <allegro5/allegro.h>

#include "k_log.h"

/* ------------------------------------------------------------------------------------------ */
/* Map model */

#define ISO_MAX_SPANS 2               /* height spans one tile can hold */
#define ISO_MAP_MAX_TILES (INT_MAX / 2) /* width x height limit: indices and the draw order (two
                                           items per tile) stay within int */

/* One height span of a tile. An unused slot holds {0, 0, -1, -1}. */
struct ISO_SEGMENT {
    int bottom;       /* lowest level of the span */
    int top;          /* highest level; bottom < top */
    int top_terrain;  /* terrain of the span's top; -1 (or >= num_terrains): the tile's own */
    int side_terrain; /* terrain colouring the span's walls; -1 (or >= num_terrains): the tile's own */
};

/* The spans of one tile; with two spans the second starts at or above the first's top. */
struct ISO_TILE_SEGMENTS {
    int count; /* spans in use, 0 .. ISO_MAX_SPANS */
    ISO_SEGMENT spans[ISO_MAX_SPANS];
};

/* One entry of a map's cached draw order: a plain tile or one span. Filled by the map drawing. */
struct IsoOrderItem {
    int col, row;  /* the tile */
    int segment;   /* span index within the tile (0 for a plain tile) */
    int bottom;    /* the span's bottom level (0 for a plain tile) */
    int top;       /* the span's top, or the tile's height for a plain tile */
    int floating;  /* 1 when the span has open space under it */
};

/* The tile map. Made by iso_map_new, freed by iso_map_free. The map owns terrain, heightmap,
   ability, overlay, segments and draw_order; the eight edge arrays and tile_light belong to the
   caller and are never allocated or freed here. Every per-tile array is row-major, index
   mx + my * width. Callers write fields directly, so the order of the fields is fixed. */
struct ISO_MAP {
    int width;               /* columns, > 0 */
    int height;              /* rows, > 0 */
    int num_terrains;        /* terrain indices are 0 .. num_terrains - 1 */
    int max_height;          /* highest height level */
    int *terrain;            /* terrain per tile; 0 */
    int *heightmap;          /* level per tile (with spans: the top of the last one); 0 */
    int *ability;            /* ability per tile; 1 (1 and 2 are walkable in the path grid) */
    int *overlay;            /* overlay bitmap index per tile, 0 = none; NULL if it could not be made */
    ISO_TILE_SEGMENTS *segments; /* spans per tile; NULL until the first iso_map_set_segments */
    float half_w;            /* half the tile width in screen pixels; 32 */
    float half_h;            /* half the tile height in screen pixels; 15.999966 */
    float proj_angle;        /* current projection angle in degrees; 26.565 */
    float height_step;       /* screen pixels per height level; 15.999966 */
    float target_angle;      /* angle that iso_map_lerp_projection moves toward; 26.565 */
    float lerp_speed;        /* speed of that movement, per second; 3.0 */
    int smooth_height;       /* 1: sloped tiles from smoothed corners, transitions across small steps */
    int smooth_max_step;     /* largest height difference still a slope rather than a cliff; 1 */
    int show_grid;           /* draw the tile grid; 0 */
    int hover_mx;            /* column of the highlighted tile, -1 none */
    int hover_my;            /* row of the highlighted tile, -1 none */
    float height_shade;      /* how much lower tiles are darkened, 0 = not at all */
    int *edge_height_x0;     /* caller's: heights of the column before column 0, one per row */
    int *edge_height_y0;     /* caller's: heights of the row before row 0, one per column */
    int *edge_height_x1;     /* caller's: heights of the column after the last one, one per row */
    int *edge_height_y1;     /* caller's: heights of the row after the last one, one per column */
    int *edge_terrain_x0;    /* caller's: terrains of the column before column 0 */
    int *edge_terrain_y0;    /* caller's: terrains of the row before row 0 */
    int *edge_terrain_x1;    /* caller's: terrains of the column after the last one */
    int *edge_terrain_y1;    /* caller's: terrains of the row after the last one */
    float ambient_r, ambient_g, ambient_b; /* ambient light factors; <= 0 is read as 1; 1.0 */
    float *tile_light;       /* caller's: NULL, or 3 floats (r, g, b) per tile added to the tint */
    IsoOrderItem *draw_order; /* cached draw order; NULL */
    int draw_order_count;    /* items in draw_order */
    int draw_order_capacity; /* items allocated */
    int draw_order_dirty;    /* 1: rebuild the order before the next draw */
    void *ground_batch;      /* the drawing's recorded ground pass; NULL until the first draw */
};

/* Refuses (NULL, logged) a width or height below 1, a terrain count below 1 and more than
   ISO_MAP_MAX_TILES tiles. Only the overlay may fail to be allocated (then it is NULL). */
ISO_MAP *iso_map_new(int width, int height, int num_terrains, int max_height);
void iso_map_free(ISO_MAP **map_ptr); /* frees the owned arrays and the map, sets *map_ptr NULL */

int iso_map_get_terrain(const ISO_MAP *map, int mx, int my); /* 0 outside the map */
int iso_map_get_height(const ISO_MAP *map, int mx, int my);  /* 0 outside; edge arrays not read */
int iso_map_get_ability(const ISO_MAP *map, int mx, int my); /* 0 outside the map */
void iso_map_set_terrain(ISO_MAP *map, int mx, int my, int value); /* outside: ignored */
void iso_map_set_ability(ISO_MAP *map, int mx, int my, int value); /* outside: ignored */
void iso_map_set_height(ISO_MAP *map, int mx, int my, int h); /* clamped to [0, max_height]; does
                                                                  not mark the draw order stale */
/* One step beyond an edge these read the caller's edge arrays; 0 elsewhere or for a NULL array. */
int iso_map_get_terrain_nb(const ISO_MAP *map, int mx, int my);
int iso_map_get_height_nb(const ISO_MAP *map, int mx, int my);

/* Sets a tile's 0..2 spans, the tile's height to the last span's top (0 without spans) and marks
   the draw order stale. 1, or 0 when refused (tile outside, bad count, empty or overlapping
   spans, span array not allocatable) with nothing changed. */
int iso_map_set_segments(ISO_MAP *map, int mx, int my, const ISO_SEGMENT *spans, int count);
ISO_TILE_SEGMENTS *iso_map_get_segments(ISO_MAP *map, int mx, int my); /* NULL (silent): NULL map,
                                                                        outside, no span array */
/* terrain = rand() % num_terrains, then heightmap = rand() % (max_height + 1), ability = 1, per
   tile in row-major order. Refuses num_terrains < 1 and max_height < 0. */
void iso_map_randomize(ISO_MAP *map);

/* ------------------------------------------------------------------------------------------ */
/* Heights and corner smoothing. Corners N, E, S, W as on screen; outside tiles count as height 0
   (the edge arrays are not read). */

void iso_map_corner_heights(const ISO_MAP *map, int mx, int my, float *h_n, float *h_e, float *h_s,
                            float *h_w); /* plain averages of the four tiles at each corner */
void iso_map_smooth_corner_heights(const ISO_MAP *map, int mx, int my, float *h_n, float *h_e,
                                   float *h_s, float *h_w); /* neighbours beyond smooth_max_step
                                                               count as the tile's own height */
float iso_map_interpolate_height(const ISO_MAP *map, float fx, float fy); /* bilinear; tile heights
                                                                             at integer points */

/* ------------------------------------------------------------------------------------------ */
/* Projections and screen maths. Positions are map pixels unless a camera and zoom are taken. */

enum ISO_PROJECTION : int {
    ISO_PROJ_CLASSIC = 0,   /* "Classic 2:1", 26.565 degrees; any id outside 1..3 means this one */
    ISO_PROJ_ISOMETRIC = 1, /* "True Isometric", 30 degrees */
    ISO_PROJ_MILITARY = 2,  /* "Military", 45 degrees */
    ISO_PROJ_STAGGERED = 3, /* "Staggered", 18.43 degrees */
};

#define ISO_CLASSIC_RATIO 0.49999893f /* half_h / half_w of the classic projection, stored as is */
#define ISO_DEFAULT_TILE_WIDTH 64.0f
#define ISO_DEFAULT_LERP_SPEED 3.0f
#define ISO_LERP_SNAP_DEGREES 0.01f   /* closer than this to the target, the angle snaps to it */
#define ISO_LERP_MIN_HALF_H 8.0f      /* eased half height floor; the ceiling 2 x half_w wins */

/* half_w = tile_width / 2, half_h = height_step = half_w x the projection's ratio, angle and
   target set, lerp_speed 3. Refuses a tile width that is not positive. */
void iso_map_set_projection(ISO_MAP *map, int id, float tile_width);
void iso_map_set_projection_target(ISO_MAP *map, int id); /* only target_angle */
/* Eases proj_angle toward target_angle by lerp_speed x dt (capped to [0, 1], so it never
   overshoots) and recomputes half_h from it, within [8, 2 x half_w]. */
void iso_map_lerp_projection(ISO_MAP *map, float dt);
/* Stores the three sizes and the angle they imply; refuses half sizes that are not positive. */
void iso_map_set_projection_custom(ISO_MAP *map, float half_w, float half_h, float height_step);
const char *iso_projection_name(int id); /* "Unknown" outside 0..3 */

/* Top-left corner of the tile's bitmap box: half_w to the left of iso_map_to_screen_f's point. */
void iso_map_to_screen(const ISO_MAP *map, int mx, int my, int h, float *sx, float *sy);
/* The map point (fx, fy) at height fh; for integer coordinates the tile's N vertex. */
void iso_map_to_screen_f(const ISO_MAP *map, float fx, float fy, float fh, float *sx, float *sy);
/* The N vertex of tile (mx, my) at level h in screen pixels: zoomed, then the camera added. */
void iso_corner_to_screen(const ISO_MAP *map, int mx, int my, float h, float cam_x, float cam_y,
                          float zoom, float *sx, float *sy);
/* The tile under a map pixel at height 0 (the inverse of iso_map_to_screen_f); may be outside. */
void iso_screen_to_map(const ISO_MAP *map, float sx, float sy, int *mx, int *my);
/* The highest tile whose drawn top (a tile_w x tile_h diamond) covers the pixel, searching from
   max_height down; without one, the height-0 answer. Only heightmap levels are compared. */
void iso_screen_to_map_height(const ISO_MAP *map, float sx, float sy, int tile_w, int tile_h, int *mx,
                              int *my);
/* The same, plus the fractional map position (fx, fy may be NULL); on slopes when smooth_height. */
void iso_screen_to_map_height_f(const ISO_MAP *map, float sx, float sy, int tile_w, int tile_h, int *mx,
                                int *my, float *fx, float *fy);
int iso_diamond_contains(int px, int py, int w, int h); /* 1 when the pixel is inside the w x h
                                                           diamond; 0 for an empty size */
float iso_diamond_falloff(int px, int py, int w, int h); /* 1 at the centre down to 0 at the rim */

/* ------------------------------------------------------------------------------------------ */
/* Terrain transitions. Bits of tile (mx, my): edge neighbour / diagonal neighbour
   1: (mx-1, my) / (mx-1, my-1) N;  2: (mx, my-1) / (mx+1, my-1) E;
   4: (mx+1, my) / (mx+1, my+1) S;  8: (mx, my+1) / (mx-1, my+1) W.
   Corner bit c lies between edge bits c and the next one round (8 wraps to 1). */

#define ISO_TRANSITION_MASKS 32     /* masks and tiles per terrain: 16 edge, then 16 corner */
#define ISO_TRANSITION_CORNER_BASE 16 /* entry 16 + c is the corner mask of corner bits c */
#define ISO_TRANSITION_EDGE_FADE 0.65f  /* an edge mask is opaque from this fraction of the way */
#define ISO_TRANSITION_CORNER_RADIUS 0.55f /* radius of a corner mask's quarter disc */

int iso_map_should_transition(const ISO_MAP *map, int mx1, int my1, int mx2, int my2); /* terrains
                                                                      differ (0 outside) */
int iso_map_should_transition_smooth(const ISO_MAP *map, int mx1, int my1, int mx2, int my2); /* heights
                                                                      close enough to blend */
/* One mask pair for every terrain other than the tile's own. */
void iso_map_calc_transitions(const ISO_MAP *map, int mx, int my, int *edge_bits, int *corner_bits);
/* One mask pair per terrain above the tile's own (arrays of num_terrains ints); neighbours at an
   incompatible height count as the tile's terrain; the edge arrays are read beyond the map. */
void iso_map_calc_transitions_full(const ISO_MAP *map, int mx, int my, int *edge_bits, int *corner_bits);
/* Clears every pixel of the bitmap outside the w x h diamond. FALSE (logged) when it cannot lock. */
int iso_mask_tile_to_diamond(ALLEGRO_BITMAP *bmp, int w, int h);
/* Creates the 32 w x h masks into masks[]; TRUE, or FALSE (logged) with every entry NULL when a
   bitmap cannot be created or locked. Target bitmap and blender are restored. */
int iso_generate_transition_masks(ALLEGRO_BITMAP **masks, int w, int h);
/* tiles[t][j] = tile_bitmaps[t] multiplied by masks[j] for t < count (premultiplied alpha);
   entries 0 and 16 are NULL. The caller allocates tiles[t] (32 pointers each) and owns the
   bitmaps. TRUE, or FALSE (logged) with every entry NULL when a bitmap cannot be created. */
int iso_generate_transition_tiles(ALLEGRO_BITMAP ***tiles, ALLEGRO_BITMAP **masks, ALLEGRO_BITMAP **tile_bitmaps,
                                  int count, int w, int h);

/* ------------------------------------------------------------------------------------------ */
/* Tile walls, slopes and height outlines. Vertices are screen positions N, E, S, W; step is one
   height level in screen pixels. Outline lines subtract the offset hook's (dx, dy); filled shapes
   and bitmaps do not. */

/* Colour hook: writes the colour to use into *out from the input; the client converts to linear
   light with it. Offset hook: gives the offset subtracted from outline end points. */
typedef void (*ISO_COLOUR_HOOK)(ALLEGRO_COLOR *out, const ALLEGRO_COLOR *in);
typedef void (*ISO_OFFSET_HOOK)(float *dx, float *dy);
extern ISO_COLOUR_HOOK iso_colour_hook; /* process globals, NULL until installed */
extern ISO_OFFSET_HOOK iso_offset_hook;

/* Which top edges of a tile or span are visible, in the directions (mx-1, my) N-W,
   (mx, my-1) N-E, (mx+1, my) E-S, (mx, my+1) S-W. Returned by value. */
struct IsoSpanEdges {
    int exposed[4];   /* 1 when the top edge toward that neighbour is visible */
    int open_below;   /* 1 when the span starts above 0 and some neighbour does not reach it */
    int nb_height[4]; /* the neighbours' heights */
};

#define ISO_WALL_LIT 0.55f     /* right wall: base colour x this x brightness */
#define ISO_WALL_SHADED 0.35f  /* left wall */

void iso_map_set_colour_hook(ISO_COLOUR_HOOK hook); /* NULL removes it */
void iso_map_set_offset_hook(ISO_OFFSET_HOOK hook); /* NULL removes it */
ALLEGRO_COLOR iso_map_apply_colour_hook(ALLEGRO_COLOR colour); /* unchanged without a hook */
void iso_map_get_draw_offset(float *dx, float *dy); /* with a hook: both pointers forwarded as
                                                       they are; without: 0 into each non-NULL */
/* The bitmap's diamond mapped onto the four vertices as two textured triangles; a sub-bitmap is
   sampled from its parent at its own position. */
void iso_draw_tile_quad(ALLEGRO_BITMAP *bitmap, const float xs[4], const float ys[4], int tile_w, int tile_h,
                        ALLEGRO_COLOR tint);
/* The lit right and shaded left walls below the E, S and W vertices, down to the lower of the
   front and diagonal neighbours (bottom 0) or top - bottom levels. A negative side_terrain means
   the tile's own. Sets the blender (add, one, inverse alpha). */
void iso_draw_tile_walls(const ISO_MAP *map, float ex, float ey, float sx, float sy, float wx, float wy, int mx,
                         int my, int bottom, int top, float step, float brightness, int side_terrain);
int iso_map_rises_above(const ISO_MAP *map, int mx, int my, int level); /* matter from level or
                                                     below to more than one level above it */
IsoSpanEdges iso_map_span_edges(const ISO_MAP *map, int mx, int my, int segment); /* all zero for a
                                                     NULL map, outside tile or nothing raised */
IsoSpanEdges iso_map_height_edges(const ISO_MAP *map, int mx, int my); /* only exposed: neighbour
                                                     height differs from a nonzero own height */
/* Dark outlines on the visible top edges, vertical drops at the E, S and W vertices and, for a
   floating span open below, its underside. Uses the blender already set. */
void iso_draw_height_borders(const ISO_MAP *map, int mx, int my, int segment, int bottom, int top, int floating,
                             const float xs[4], const float ys[4], float step);
