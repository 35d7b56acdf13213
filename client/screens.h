/* The screens before the world, each an event loop of its own on the display, event queue and
   timers that start-up made: the main menu, the connection step, the login and, on a first
   login, the intro and the stat roll. Main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "main_menu.h"

/* What start-up hands to the screens; every object belongs to the program's entry point, which
   destroys it after the screens return. */
struct ClientScreens {
    ALLEGRO_DISPLAY *display;
    ALLEGRO_FONT *font;
    ALLEGRO_EVENT_QUEUE *queue;
    ALLEGRO_TIMER *logic_timer;
    ALLEGRO_TIMER *redraw_timer;
    MainMenuState *menu; /* built by start-up; the screens free it when they leave the menu */
    int virtual_w, virtual_h;
    int profiling; /* the profiling mode skips the menu */
};

int screens_run(ClientScreens *screens); /* runs the screens from the main menu on; the program's exit code */
