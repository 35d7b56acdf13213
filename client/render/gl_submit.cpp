/* Queued drawing handed to the driver: see gl_submit.h. */
#include "render/gl_submit.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_opengl.h>

void gl_submit_queued(void) {
    ALLEGRO_DISPLAY *display = al_get_current_display();
    if (display && (al_get_display_flags(display) & ALLEGRO_OPENGL)) glFlush();
}
