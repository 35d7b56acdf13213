/* The sRGB pipeline: textures promoted to an sRGB format so that sampling yields linear values,
   the framebuffer's sRGB conversion around the world pass so that blending happens in linear
   space, and colours the code computes itself linearised at the source. Every call reads
   render_srgb from the configuration, so a live change applies to the next call; while it is off
   each function is a no-op or the identity. Main thread only (the thread that owns the GL
   context). */
#pragma once

#include <allegro5/allegro.h>

int srgb_enabled(void);                                   /* 1 while render_srgb is on */
/* Re-uploads level 0 of the bitmap's GL texture as GL_SRGB8_ALPHA8 (the same bytes, now read as
   sRGB). Nothing for NULL, a bitmap without a texture, or one already in that format; a failed
   read-back buffer leaves the texture as it was (WARNING). The texture stays bound. */
void srgb_promote_bitmap(ALLEGRO_BITMAP *bitmap);
void srgb_enable_framebuffer(void);                       /* glEnable(GL_FRAMEBUFFER_SRGB) */
void srgb_disable_framebuffer(void);                      /* glDisable(GL_FRAMEBUFFER_SRGB) */
float srgb_to_linear(float c);                            /* one channel 0..1, the sRGB decoding curve */
ALLEGRO_COLOR srgb_color_to_linear(ALLEGRO_COLOR colour); /* red, green and blue decoded; alpha kept */
