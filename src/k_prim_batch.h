/* Allegro's filled circles, filled and outlined rectangles and thick lines gathered as indexed
   triangles and drawn with one al_draw_indexed_prim. The vertices and triangles are the ones
   Allegro makes for each shape (each a fan or a strip of the same points), so the pixels are
   those of drawing the shapes one call at a time, while the call is made once per batch and a
   vertex shared by a shape's triangles is transformed once.
   The batch draws with the blender, target and transform in force when it is flushed; circles
   are sized, as Allegro sizes them, by the transform in force when the batch began. A caller
   that changes any of them flushes first. A shape the batch cannot take (a thickness of 0 or
   less, no memory left) is drawn at once by Allegro's own call, after what is gathered.
   Not here: textured shapes, circle outlines, arcs, splines. Main thread (Allegro's). */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>

#include <cstddef>

#define K_PRIM_BATCH_ARC_POINTS_MAX (ALLEGRO_VERTEX_CACHE_SIZE - 1) /* Allegro's own bound on a circle's points */

/* The caller's, on the stack or in its own record; k_prim_batch_free releases the arrays. */
struct K_PRIM_BATCH {
    ALLEGRO_VERTEX *vertices; /* gathered, not yet drawn */
    int *indices;             /* three per triangle */
    size_t vertex_count, vertex_capacity;
    size_t index_count, index_capacity;
    float scale; /* of the transform at k_prim_batch_begin */
    int draws;   /* calls made to Allegro since k_prim_batch_begin */
};

void k_prim_batch_begin(K_PRIM_BATCH *batch); /* an empty batch (arrays kept), the current transform's scale */
void k_prim_batch_free(K_PRIM_BATCH *batch);  /* draws nothing; the record can begin again */
int k_prim_batch_flush(K_PRIM_BATCH *batch);  /* draws what is gathered; 1 when it drew, 0 when empty */

void k_prim_batch_filled_circle(K_PRIM_BATCH *batch, float cx, float cy, float r, ALLEGRO_COLOR color);
void k_prim_batch_filled_rectangle(K_PRIM_BATCH *batch, float x1, float y1, float x2, float y2, ALLEGRO_COLOR color);
void k_prim_batch_rectangle(K_PRIM_BATCH *batch, float x1, float y1, float x2, float y2, ALLEGRO_COLOR color,
                            float thickness); /* the outline, as al_draw_rectangle */
void k_prim_batch_line(K_PRIM_BATCH *batch, float x1, float y1, float x2, float y2, ALLEGRO_COLOR color,
                       float thickness);
