/* Temporal anti-aliasing: the sub-pixel camera jitter of the current frame and the texture
   filter of the sprites. Main thread only. */
#pragma once

#include <allegro5/allegro.h>

void taa_get_jitter(float *x, float *y); /* writes each non-NULL pointer */
/* Sets the magnification filter of the bitmap's texture: linear, or nearest for 0. Nothing for
   NULL or a bitmap without a GL texture. */
void taa_apply_filter_to_bitmap(ALLEGRO_BITMAP *bitmap, int linear);
void taa_free_buffer(void); /* frees the history buffer; the next frame starts a new one */
