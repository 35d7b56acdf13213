/* Items lying on the ground, as the server lists them: drawn over the world and picked by the
   pointer. Process-wide list of at most 256; main thread only. */
#pragma once

#include <cstdint>

#include "sprite.h"

#define GROUND_ITEM_MAX 256
#define GROUND_ITEM_NAME_SIZE 64

/* A cached ground sprite; only facing 0, frame 0 is drawn. The cache owns it. */
struct GroundSprite {
    char name[GROUND_ITEM_NAME_SIZE];
    AnimSet anim;
    int32_t state; /* 1 loaded, -1 tried and failed, 0 never tried */
};

void ground_item_render_clear_list(void); /* no items */
/* Replaces the list with the first min(count, 256) items; names are 64-byte slots. */
void ground_item_render_set_list(int count, const int *ids, const int *types, const char (*names)[GROUND_ITEM_NAME_SIZE],
                                 const int *qtys, const float *xs, const float *ys, const float *zs);
/* The sprite of a named item (loaded on first use) or the generic sprite of its type; NULL for a
   NULL or empty name or when there is none. The chest loot window shows it as the item's picture. */
GroundSprite *ground_item_render_sprite_for(const char *name, int type);
