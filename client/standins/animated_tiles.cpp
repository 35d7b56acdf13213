/* Least form of the animated tile table, until the shared one stands: empty. */
#include "render/world_defs.h"

#if KESTOVA_STANDIN_ANIMATED_TILES
int animated_tiles_load(const char *path) {
    (void)path;
    return 0;
}

int animated_tiles_count(void) { return 0; }

const AnimatedTileDef *animated_tiles_get(int index) {
    (void)index;
    return nullptr;
}
#endif
