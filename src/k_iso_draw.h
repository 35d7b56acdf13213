/* Drawing an ISO_MAP: the cached depth order of its tiles and spans, and iso_map_draw, which
   draws the ground, then the caller's objects interleaved with raised spans, then see-through
   redraws of objects hidden behind higher terrain. Not a scene graph: the caller draws its own
   objects through callbacks. Main thread only; the switches, timing counters and object scratch
   buffers are unguarded process globals, so two draws must never run at once. */
#pragma once

#include <allegro5/allegro.h>

#include "k_iso_engine.h"

/* Draws one object at the screen position of its foot. alpha is 1.0 in the depth-ordered pass
   and the object's xray_alpha when it is redrawn over the terrain that hides it. */
typedef void (*ISO_DRAW_CALLBACK)(float sx, float sy, float zoom, float alpha, void *user_data);

/* One object of the caller. The caller owns the array; the draw writes occluded and clip_y of
   every entry it draws. Field order is fixed: callers fill the records directly. */
struct IsoDrawItem {
    float x, y;        /* map position (column, row), fractional */
    float z;           /* height in levels of the object's foot */
    float xray_alpha;  /* alpha of the see-through redraw; <= 0: never redrawn */
    float obj_height;  /* the object's height in levels, for the occlusion test */
    float half_width;  /* half the object's width in pixels at zoom 1, for the occlusion test */
    int occluded;      /* written: 1 when the see-through pass redrew the object, else 0 */
    float clip_y;      /* written: screen y from which the redraw shows, else ISO_DRAW_NO_CLIP */
    ISO_DRAW_CALLBACK draw; /* may be NULL: the object is skipped */
    void *user_data;   /* handed to draw */
};

#define ISO_DRAW_NO_CLIP 1e9f         /* clip_y of an object that was not redrawn */
#define ISO_DRAW_MAX_TRANSITION_TERRAINS 16 /* transitions are drawn for terrains below this */
#define ISO_DRAW_OBJECT_BUFFER_START 64 /* first capacity of the object scratch buffers */

/* Cumulative microseconds spent in each stage of iso_map_draw, read by profiling code before
   and after a frame; only ever increased. */
extern double iso_draw_prepare_us; /* order refresh, object projection and sort */
extern double iso_draw_ground_us;  /* ground pass */
extern double iso_draw_objects_us; /* object pass and the objects after the last item */
extern double iso_draw_objects_cb_us; /* of iso_draw_objects_us, the time inside the object callbacks
                                         (a held batch they leave is drawn in the pass's own time) */
extern double iso_draw_xray_us;    /* see-through pass */
/* Times a map's ground pass was recorded into its batch (the first draw, and every draw after its
   tiles, heights, edges, tile bitmaps, zoom or sizes changed); only ever increased. */
extern long long iso_draw_ground_records;

/* Debugging switches from the KESTOVA_PASS1_* environment variables, read by the first
   iso_map_draw and kept for the life of the process. */
struct ISO_DRAW_SWITCHES {
    int hold;              /* KESTOVA_PASS1_HOLD: on unless its first character is '0'; off: no
                              recorded ground batch, and the tile-by-tile ground holds nothing */
    int hold_per_tile;     /* KESTOVA_PASS1_HOLD_PER_TILE: first character '1': the ground tile by
                              tile, held around each item instead of once for the pass */
    int no_transitions;    /* KESTOVA_PASS1_NO_TRANSITIONS: first character '1' */
    int no_overlay;        /* KESTOVA_PASS1_NO_OVERLAY: first character '1' */
    int no_height_borders; /* KESTOVA_PASS1_NO_HEIGHT_BORDERS: first character '1' */
    int no_hover_grid;     /* KESTOVA_PASS1_NO_HOVER_GRID: first character '1' */
    int tile_limit;        /* KESTOVA_PASS1_TILE_LIMIT: atoi when it starts with a digit, else 0 */
    int force_alpha;       /* KESTOVA_PASS1_FORCE_ALPHA: first character '1' */
    int per_tile;          /* KESTOVA_PASS1_PER_TILE: first character '1': the ground tile by tile */
};

/* Reads the environment now and makes the result the switches in effect (the first draw does
   this by itself; tools and tests call it to change switches within one process). */
ISO_DRAW_SWITCHES iso_draw_read_switches(void);

/* The ground pass of a map is recorded once into vertex arrays (one run per texture, in drawing
   order) and drawn with one call per run while only the light changes; the hover tile, the grid
   and the debugging switches other than the three "NO_" ones draw it tile by tile instead, with
   the same vertices, inside held bitmap drawing as the hold switches say (al_hold_bitmap_drawing,
   opened by a transparent 1 x 1 draw of tile_bitmaps[0] at (-100, -100)) that a tile drawing
   primitives ends before it and takes again after it: the tiles between draw as one run per
   texture. Solid colour (walls, outlines) joins a texture's run through a white texel of that
   texture registered here; without one it breaks the run. */
#define ISO_DRAW_SOLID_TEXTURES_MAX 8
/* Registers (or moves) the white texel of a texture at texel centre (u, v) in pixels. */
void iso_draw_set_solid_texel(ALLEGRO_BITMAP *texture, float u, float v);
/* Forgets every registered texel and makes every map record its ground again: call it before
   destroying or rebuilding tile bitmaps that maps were drawn with. */
void iso_draw_forget_ground_batches(void);

/* Off at start. On: the depth-ordered pass calls the object callbacks with bitmap drawing held
   (al_hold_bitmap_drawing), so that the bitmaps of consecutive objects reach OpenGL as one draw
   per texture, and ends the hold before it draws terrain. Allegro draws held bitmaps when the hold
   ends, with the blender and clipping rectangle in effect then and over anything drawn meanwhile:
   a callback ends the hold before it draws anything but a bitmap or changes the target or the
   clipping, and changes the blender through k_set_blender. The pass holds again for the next
   object; the see-through pass holds only the redraws of the self-clipping callback. */
void iso_draw_hold_objects(int on);

/* The see-through redraws. An object hidden by taller tiles is drawn once more over them, showing
   only from the top of what hides it down. A redraw inside a clipping rectangle narrowed to that
   part is a draw of its own: the callback set here cuts its drawing to that part itself (the
   rectangle iso_draw_redraw_clip gives it while it is called), so that it is called without a
   clipping change and, while objects are held (iso_draw_hold_objects), its redraws reach OpenGL
   held in one run. Every other callback is redrawn inside the narrowed clipping rectangle. NULL:
   none. */
void iso_draw_set_self_clipping(ISO_DRAW_CALLBACK cb);
/* The part of the target a redraw shows (pixels of the target, as a clipping rectangle), and
   whether the pass draws with the alpha blender (the see-through pass does, ALLEGRO_ALPHA over
   ALLEGRO_INVERSE_ALPHA), which a self-clipping callback sets for what it draws besides bitmaps. */
struct IsoRedrawClip {
    int x, y, w, h;
    int alpha_blend;
};
/* 1 and the redraw's part while the self-clipping callback is called for a redraw; else 0. */
int iso_draw_redraw_clip(IsoRedrawClip *out);
/* Redraws an object at its screen point (sx, sy) with its xray_alpha as the brightness, showing
   from screen row top down, as the see-through pass does (alpha_blend: with the alpha blender). A
   redraw of another callback ends a hold and restores the clipping rectangle after it; the
   self-clipping callback's redraw is held when objects are held, and the caller ends the hold
   after the last one (the see-through pass does). */
void iso_draw_redraw(const IsoDrawItem *object, float sx, float sy, float zoom, float top, int alpha_blend);

/* Writes one item per plain tile or span into out (rows, then columns), drops what does not fit,
   then sorts by iso_order_compare. Returns the count; 0 with the assertion for a NULL map or out. */
int iso_map_build_draw_order(const ISO_MAP *map, IsoOrderItem *out, int capacity);
/* qsort comparison of two IsoOrderItem: col + row, then bottom, then row, then col, ascending. */
int iso_order_compare(const void *a, const void *b);

/* Draws the map onto the current target with the premultiplied blender; see the file comment.
   tile_bitmaps: one per terrain index (required). transition_tiles: per terrain NULL or 32
   transition tiles; transition_count entries each. overlay_bitmaps: indexed by the overlay value.
   cam_x, cam_y: screen position of map pixel 0, added after the zoom. screen_w, screen_h: the
   culling area. hover_switch: nonzero green, zero yellow hover highlight. objects may be NULL.
   A NULL map or tile_bitmaps logs the assertion and draws nothing. The blender is left changed. */
void iso_map_draw(ISO_MAP *map, ALLEGRO_BITMAP **tile_bitmaps, ALLEGRO_BITMAP ***transition_tiles,
                  int transition_count, ALLEGRO_BITMAP **overlay_bitmaps, int overlay_count, float cam_x,
                  float cam_y, float zoom, int screen_w, int screen_h, int hover_switch, IsoDrawItem *objects,
                  int object_count);
