/* Queued drawing handed to the driver: see gl_submit.h. */
#include "render/gl_submit.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_opengl.h>

#include "k_allegro5.h"

namespace {
int g_held_calls = 0; /* object callbacks since the last hand-over */
}  // namespace

void gl_submit_queued(void) {
    ALLEGRO_DISPLAY *display = al_get_current_display();
    if (display && (al_get_display_flags(display) & ALLEGRO_OPENGL)) glFlush();
}

void gl_submit_held_step(void) {
    if (!al_is_bitmap_drawing_held() || ++g_held_calls < GL_SUBMIT_HELD_EVERY) return;
    g_held_calls = 0;
    k_hold_bitmap_drawing(false);
    gl_submit_queued();
    k_hold_bitmap_drawing(true);
}
