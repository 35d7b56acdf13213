/* Least form of the loading screen: a flat backdrop and the message centred on it. */
#include "loading_screen.h"

#include <allegro5/allegro.h>

void loading_screen_init(void) {}

void loading_screen_free(void) {}

void loading_screen_draw(ALLEGRO_FONT *font, int width, int height, const char *message, int done, int total) {
    (void)done, (void)total;
    al_clear_to_color(al_map_rgb(24, 20, 16));
    if (font && message && message[0])
        al_draw_text(font, al_map_rgb(230, 220, 200), width / 2.0f, height / 2.0f, ALLEGRO_ALIGN_CENTRE, message);
}
