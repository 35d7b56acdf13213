/* Items lying on the ground, as the server lists them: drawn over the world and picked by the
   pointer. Process-wide list of at most 256; main thread only. */
#pragma once

#define GROUND_ITEM_MAX 256
#define GROUND_ITEM_NAME_SIZE 64

void ground_item_render_clear_list(void); /* no items */
/* Replaces the list with the first min(count, 256) items; names are 64-byte slots. */
void ground_item_render_set_list(int count, const int *ids, const int *types, const char (*names)[GROUND_ITEM_NAME_SIZE],
                                 const int *qtys, const float *xs, const float *ys, const float *zs);
