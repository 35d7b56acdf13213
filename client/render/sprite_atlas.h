/* The sprite atlas: animation strips packed into a few large texture pages. Main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <cstddef>

void sprite_atlas_init(void);                                                 /* every page empty */
ALLEGRO_BITMAP *sprite_atlas_pack_strip(ALLEGRO_BITMAP *strip, size_t width); /* the strip's place in a page
                                                                                 (the strip destroyed), or NULL
                                                                                 when it keeps its texture */
void sprite_atlas_set_filter(int linear); /* magnification filter of pages made later: linear, or nearest for 0 */
