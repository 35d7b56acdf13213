/* Least form of the ground items: none are kept or drawn, and no item has a sprite. */
#include "ground_item_render.h"

void ground_item_render_clear_list(void) {}
void ground_item_render_set_list(int count, const int *ids, const int *types, const char (*names)[GROUND_ITEM_NAME_SIZE],
                                 const int *qtys, const float *xs, const float *ys, const float *zs) {
    (void)count, (void)ids, (void)types, (void)names, (void)qtys, (void)xs, (void)ys, (void)zs;
}
GroundSprite *ground_item_render_sprite_for(const char *name, int type) {
    (void)name, (void)type;
    return nullptr;
}
