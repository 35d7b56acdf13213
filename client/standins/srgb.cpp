/* Least form of the sRGB pipeline: off. */
#include "render/srgb.h"

int srgb_enabled(void) { return 0; }

void srgb_promote_bitmap(ALLEGRO_BITMAP *bitmap) { (void)bitmap; }

float srgb_to_linear(float c) { return c; }

ALLEGRO_COLOR srgb_color_to_linear(ALLEGRO_COLOR colour) { return colour; }
