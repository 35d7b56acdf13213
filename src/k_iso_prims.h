/* The isometric engine's own triangles (tile tops, transitions, overlays, walls, outlines): drawn
   at once, or, while a ground batch records, appended to it instead. Both forms hand the GPU the
   same vertices, so a recorded batch draws the picture the immediate calls draw. Internal to the
   engine (k_iso_engine.cpp and k_iso_draw.cpp); main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>

/* Where a recorded vertex's colour comes from when the light changes between frames. */
enum IsoColourKind : int {
    ISO_COLOUR_FIXED = 0,   /* as recorded */
    ISO_COLOUR_TINT = 1,    /* the tile's tint */
    ISO_COLOUR_WALL_LIT = 2, /* wall colour of a terrain at ISO_WALL_LIT times the tile's wall brightness */
    ISO_COLOUR_WALL_SHADED = 3,
};

/* Triangles as a list (n a multiple of 3). texture: the bitmap the u, v pixels address (never a
   sub-bitmap), NULL for solid colour. terrain: the wall kinds' terrain. */
void iso_prim_triangles(ALLEGRO_BITMAP *texture, const ALLEGRO_VERTEX *v, int n, IsoColourKind kind, int terrain);
/* A filled quadrilateral N, E, S, W-wise (two triangles 0-1-2 and 0-2-3). */
void iso_prim_fill_quad(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3, ALLEGRO_COLOR c,
                        IsoColourKind kind, int terrain);
/* A line of the given thickness as a quad around it; nothing for a zero length. */
void iso_prim_line(float x1, float y1, float x2, float y2, ALLEGRO_COLOR c, float thickness);
/* The colour of a wall of a terrain at a brightness factor (with the colour hook applied). */
ALLEGRO_COLOR iso_wall_colour(int terrain, float factor);
/* Frees a map's recorded ground batch (iso_map_free calls it); NULL is allowed. */
void iso_ground_batch_free(void *batch);
