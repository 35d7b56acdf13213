/* The loading screen: a backdrop picture ("assets/images/loading_screen.png", a flat colour
   without it) with an optional message and progress bar, drawn over the whole target. It is the
   main menu's backdrop and the picture shown while connecting and loading. Main thread only. */
#pragma once

#include <allegro5/allegro_font.h>

void loading_screen_init(void); /* loads the picture once */
void loading_screen_free(void); /* destroys it; a later init tries again */
void loading_screen_draw(ALLEGRO_FONT *font, int width, int height, const char *message, int done,
                         int total); /* message NULL or empty: none; total < 1: no progress bar */
