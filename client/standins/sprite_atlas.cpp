/* Least form of the sprite atlas: every strip keeps its own texture. */
#include "render/sprite_atlas.h"

void sprite_atlas_init(void) {}

ALLEGRO_BITMAP *sprite_atlas_pack_strip(ALLEGRO_BITMAP *strip, size_t width) {
    (void)strip, (void)width;
    return nullptr;
}

void sprite_atlas_set_filter(int linear) { (void)linear; }
