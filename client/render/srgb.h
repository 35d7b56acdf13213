/* The sRGB pipeline: textures promoted to sRGB formats and colours linearised at the source when
   render_srgb is set; unchanged otherwise. Main thread only. */
#pragma once

#include <allegro5/allegro.h>

int srgb_enabled(void);                                   /* 1 while render_srgb is on */
void srgb_promote_bitmap(ALLEGRO_BITMAP *bitmap);         /* converts the bitmap's texture in place */
float srgb_to_linear(float c);                            /* one channel 0..1; unchanged while off */
ALLEGRO_COLOR srgb_color_to_linear(ALLEGRO_COLOR colour); /* unchanged while sRGB is off */
