/* Least form of the anti-aliasing: no jitter, no history, filters left as they are. */
#include "render/taa.h"

void taa_get_jitter(float *x, float *y) {
    if (x) *x = 0.0f;
    if (y) *y = 0.0f;
}

void taa_apply_filter_to_bitmap(ALLEGRO_BITMAP *bitmap, int linear) { (void)bitmap, (void)linear; }

void taa_free_buffer(void) {}
