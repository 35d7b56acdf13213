/* The sRGB pipeline: textures promoted to sRGB formats and colours linearised at the source when
   render_srgb is set; unchanged otherwise. Main thread only. */
#pragma once

#include <allegro5/allegro.h>

void srgb_promote_bitmap(ALLEGRO_BITMAP *bitmap);       /* converts the bitmap's texture in place */
ALLEGRO_COLOR srgb_color_to_linear(ALLEGRO_COLOR colour); /* unchanged while sRGB is off */
