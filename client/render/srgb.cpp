/* Allegro's OpenGL extension entry points and names are part of its unstable API. */
#define ALLEGRO_UNSTABLE
#include "render/srgb.h"

#include <allegro5/allegro_opengl.h>

#include <cmath>
#include <cstdlib>

#include "config.h"
#include "k_log.h"

// Switches textures, framebuffer and computed colours between plain and linear-light handling by
// one configuration flag. Textures are converted once, by re-uploading their bytes under an sRGB
// format, while the framebuffer calls bracket a stretch of drawing. Turning the flag off does not
// convert promoted textures back.
int srgb_enabled(void) { return g_client_config.render_srgb ? 1 : 0; }

void srgb_promote_bitmap(ALLEGRO_BITMAP *bitmap) {
    if (!srgb_enabled() || !bitmap) return;
    const GLuint texture = al_get_opengl_texture(bitmap);
    if (texture == 0) return;
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint width = 0, height = 0, format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    if (width < 1 || height < 1 || format == GL_SRGB8_ALPHA8) return;
    // Four bytes per RGBA pixel: a 68 x 36 texture takes 9792. Rows are multiples of four, so GL's
    // default alignment adds no padding.
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    void *pixels = malloc(bytes);
    if (!pixels) {
        k_log(LOG_WARNING, "srgb: malloc %zu bytes failed for %dx%d texture; skipping", bytes, width, height);
        return;
    }
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    free(pixels);
}

void srgb_enable_framebuffer(void) {
    if (srgb_enabled()) glEnable(GL_FRAMEBUFFER_SRGB);
}

void srgb_disable_framebuffer(void) {
    if (srgb_enabled()) glDisable(GL_FRAMEBUFFER_SRGB);
}

float srgb_to_linear(float c) {
    if (!srgb_enabled()) return c;
    // Linear near black, a power curve above: 0.04 gives about 0.0031, 0.5 about 0.214.
    return c <= 0.04045f ? c / 12.92f : powf((c + 0.055f) / 1.055f, 2.4f);
}

ALLEGRO_COLOR srgb_color_to_linear(ALLEGRO_COLOR colour) {
    if (!srgb_enabled()) return colour;
    colour.r = srgb_to_linear(colour.r);
    colour.g = srgb_to_linear(colour.g);
    colour.b = srgb_to_linear(colour.b);
    return colour;
}
