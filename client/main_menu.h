/* The main menu, the first screen after start-up: the server's host and port, the settings and
   the About dialog, in a GUI context of its own. The client program feeds it every event, reads
   its result after each one and draws it on the redraw tick. Main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "about_ui.h"
#include "config.h"
#include "k_gui.h"

#define MAIN_MENU_DEFAULT_PORT 4242

/* Results of the menu. */
#define MAIN_MENU_NONE 0
#define MAIN_MENU_START 1
#define MAIN_MENU_EXIT 2

/* The menu's record; the client program owns it, the menu owns its GUI context. */
struct MainMenuState {
    K_GUI_CTX *gui;     /* the menu's own context */
    ALLEGRO_FONT *font; /* borrowed UI font */
    int result;         /* MAIN_MENU_NONE, _START or _EXIT */
    AboutUiState about;
    char host[CLIENT_CONFIG_HOST_SIZE]; /* the server host being edited */
    int port;
    int display_w, display_h; /* the virtual display size */
};

void main_menu_init(MainMenuState *menu, ALLEGRO_FONT *font, int width, int height);
void main_menu_process_event(MainMenuState *menu, ALLEGRO_EVENT *event);
int main_menu_result(const MainMenuState *menu);     /* 0 for NULL */
const char *main_menu_host(const MainMenuState *menu); /* the configured host for NULL */
int main_menu_port(const MainMenuState *menu);       /* 4242 for NULL */
void main_menu_draw(MainMenuState *menu);
void main_menu_free(MainMenuState *menu);
