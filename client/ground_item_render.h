/* Items lying on the ground, as the server lists them: drawn over the world and picked by the
   pointer. Process-wide list of at most 256; main thread only. */
#pragma once

#include <cstdint>

#define GROUND_ITEM_MAX 256
#define GROUND_ITEM_NAME_SIZE 64

enum GroundItemType { GROUND_ITEM_NONE = 0, GROUND_ITEM_WEAPON, GROUND_ITEM_CLOTHES, GROUND_ITEM_POTION,
                      GROUND_ITEM_SCROLL, GROUND_ITEM_GOLD };

struct GroundItem {
    int32_t id;                       /* the server's item id */
    int32_t type;                     /* GroundItemType */
    char name[GROUND_ITEM_NAME_SIZE]; /* item definition id */
    int32_t qty;
    float x, y, z;                    /* tiles and height */
    int32_t active;                   /* 1 for every listed item */
};

void ground_item_render_clear_list(void); /* no items */
/* Replaces the list with the first min(count, 256) items; names are 64-byte slots. */
void ground_item_render_set_list(int count, const int *ids, const int *types, const char (*names)[GROUND_ITEM_NAME_SIZE],
                                 const int *qtys, const float *xs, const float *ys, const float *zs);
GroundItem *ground_item_render_get_list(int *out_count); /* the array; *out_count (may be NULL) the count */
void ground_item_render_set_hover(int id);               /* the item under the pointer, -1 none */
