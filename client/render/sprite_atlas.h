/* The sprite atlas: the animation strips the sprite loader reads, packed edge to edge on shelves
   of 4096 x 4096 texture pages, so that the sprites of a frame share one texture: sprites on two
   pages alternate in the depth order, and every change of texture ends a held batch.
   A strip that does not fit keeps its own texture. Pages live until the process ends. Main thread
   only (the loader runs there). */
#pragma once

#include <allegro5/allegro.h>

#include <cstddef>
#include <cstdint>

#define SPRITE_ATLAS_PAGE_SIZE 4096
#define SPRITE_ATLAS_MAX_STRIP (SPRITE_ATLAS_PAGE_SIZE - 32) /* longest strip side packed */
#define SPRITE_ATLAS_MAX_PAGES 4

/* One page: shelves filled left to right, top to bottom; an earlier shelf is never reopened. */
struct SpriteAtlasPage {
    ALLEGRO_BITMAP *bitmap;   /* NULL while not allocated; owns the texture */
    int32_t shelf_x, shelf_y; /* where the next strip goes; the current shelf's top */
    int32_t shelf_h;          /* tallest strip on the current shelf */
    int64_t used_px;          /* sum of width x height of the strips placed */
};

void sprite_atlas_init(void); /* every page empty, no filter remembered (nearest) */
/* The strip's place in a page as a sub-bitmap holding a copy (the strip destroyed), or NULL when
   the strip keeps its own texture (too large, no page left, or a failure, logged). The width the
   loader passes is not used. */
ALLEGRO_BITMAP *sprite_atlas_pack_strip(ALLEGRO_BITMAP *strip, size_t width);
/* Remembers the magnification filter (non-zero: linear) and applies it to every page. */
void sprite_atlas_set_mag_filter(int linear);
void sprite_atlas_free(void); /* destroys the pages; the warning about the page limit is not given again */
/* Page count, pixels placed and page count x 4096 x 4096; each pointer may be NULL. */
void sprite_atlas_stats(int *page_count, int64_t *used_px, int64_t *capacity_px);
/* The shelf rule on one page: true and the strip's place, the page updated; false when it does
   not fit (a shelf that was too narrow stays closed). */
bool sprite_atlas_shelf_place(SpriteAtlasPage *page, int w, int h, int *x, int *y);
