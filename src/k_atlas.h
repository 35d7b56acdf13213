/* A texture atlas: a fixed number of pages, each one image decoded from bytes in memory and cut
   into a grid of equal cells (cols x rows), addressed by page and row-major cell number and drawn
   scaled into a square. Pages larger than the current display accepts are refused. Not a packer:
   cells are uniform and the caller lays out the images. Needs Allegro's image add-on. */
#pragma once

#include <cstddef>
#include <cstdint>

#include <allegro5/allegro.h>

#include "k_log.h"

#define K_ATLAS_FALLBACK_MAX_BITMAP 2048 /* page size limit without a display (or when it reports none) */

/* One page; its bitmap is owned by the atlas. Ready once bitmap, cols and rows are all set. */
struct K_ATLAS_PAGE {
    ALLEGRO_BITMAP *bitmap; /* NULL while the page is empty */
    uint16_t cols, rows;
};

/* Made by new_k_atlas, freed with every page bitmap by k_atlas_destroy. */
struct K_ATLAS {
    K_ATLAS_PAGE *pages;
    size_t npages;
};

K_ATLAS *new_k_atlas(size_t npages); /* every page empty; NULL (logged) for 0 or no memory */
int k_atlas_destroy(K_ATLAS **atlas); /* sets *atlas NULL */

/* Decodes len bytes as an image of type ext (".png" ...) into the page, replacing and releasing
   its previous bitmap. FALSE (logged), the page unchanged: bad arguments, bytes that do not
   decode, an image wider or higher than k_atlas_max_bitmap_size (). */
int k_atlas_set_page(K_ATLAS *atlas, size_t page, const void *bytes, size_t len, const char *ext, uint16_t cols,
                     uint16_t rows);
int k_atlas_page_ready(K_ATLAS *atlas, size_t page); /* 1 or 0; 0 beyond npages */
/* Cell c lies in row c / cols and column c % cols; its source rectangle is (column x cw,
   row x ch, cw, ch) with cw, ch the page size over cols, rows. FALSE when the page is not ready or
   the row is past the last; each output may be NULL. */
int k_atlas_cell_rect(K_ATLAS *atlas, size_t page, size_t cell, float *sx, float *sy, float *sw, float *sh);
/* Draws the cell scaled into the size x size square at (x, y); size must be above 0. */
int k_atlas_draw_cell(K_ATLAS *atlas, size_t page, size_t cell, float x, float y, float size);
/* The current display's maximum bitmap size, or K_ATLAS_FALLBACK_MAX_BITMAP. */
int k_atlas_max_bitmap_size(void);
