/* The sprites' magnification filter switch, alone in its file: the texture loaders (terrain,
   sprite caches, atlas pages) call it, and a program that links only them should not pull in the
   anti-aliasing passes and what they count. Allegro's OpenGL names are part of its unstable API. */
#define ALLEGRO_UNSTABLE
#include <allegro5/allegro_opengl.h>

#include "render/taa.h"

void taa_apply_filter_to_bitmap(ALLEGRO_BITMAP *bitmap, int linear) {
    if (!bitmap) return;
    const GLuint texture = al_get_opengl_texture(bitmap);
    if (texture == 0) return;
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
}
