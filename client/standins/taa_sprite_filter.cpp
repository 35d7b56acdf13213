/* Least form of the sprite filter switch: the sprite caches keep their filters; it only says so. */
#include "taa_sprite_filter.h"

#include "k_log.h"

void taa_apply_filter_to_all_sprites(int linear) {
    k_log(LOG_DEBUG, "taa: sprite filters stay as they are (asked for %s)", linear ? "LINEAR" : "NEAREST");
}
