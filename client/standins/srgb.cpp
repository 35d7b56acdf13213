/* Least form of the sRGB pipeline: off. */
#include "render/srgb.h"

void srgb_promote_bitmap(ALLEGRO_BITMAP *bitmap) { (void)bitmap; }

ALLEGRO_COLOR srgb_color_to_linear(ALLEGRO_COLOR colour) { return colour; }
