/* The main menu, the first screen after start-up: a "Game Menu" window (Start, Settings, About,
   Exit) and in its place on demand a "Settings" window (server host and port, music and effect
   volumes, language, colour theme, the saved layout's reset and the Display window), in a GUI
   context of its own. The client program feeds it every event, reads its result after each one
   and draws it on the redraw tick; every setting it changes goes into g_client_config. Main
   thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "about_ui.h"
#include "config.h"
#include "display_ui.h"
#include "k_gui.h"
#include "localization.h"

#define MAIN_MENU_DEFAULT_PORT 4242
#define MAIN_MENU_PORT_FIELD_MAX 8 /* bytes the port field holds */
#define MAIN_MENU_LOCALES_MAX 16   /* languages the list offers */

/* Results of the menu. */
#define MAIN_MENU_NONE 0
#define MAIN_MENU_START 1
#define MAIN_MENU_EXIT 2

/* The buttons' requests, set by their callbacks and taken after the GUI handled the event. */
enum MainMenuRequest {
    MENU_REQ_START,
    MENU_REQ_SETTINGS,
    MENU_REQ_ABOUT,
    MENU_REQ_EXIT,
    MENU_REQ_BACK,
    MENU_REQ_DISPLAY,
    MENU_REQ_RESET,
    MENU_REQ_YES,
    MENU_REQ_NO,
    MENU_REQ_COUNT
};

/* The menu's record; the client program owns it, the menu owns its GUI context. */
struct MainMenuState {
    K_GUI_CTX *gui;     /* the menu's own context */
    ALLEGRO_FONT *font; /* borrowed UI font */
    int result;         /* MAIN_MENU_NONE, _START or _EXIT */
    int settings_shown;
    int game_menu_window, start_button, settings_button, about_button, exit_button;
    int settings_window, host_field, port_field, music_slider, sfx_slider, language_list, theme_list, back_button,
        display_button, reset_button, status_label;
    int confirm_window;
    DisplayUiState display;
    AboutUiState about;
    int pending_theme; /* index chosen in the theme list, -1 for none */
    char host[CLIENT_CONFIG_HOST_SIZE]; /* the server host being edited */
    int port;
    int display_w, display_h; /* the virtual display size */
    int resized;
    int requests[MENU_REQ_COUNT];
    /* The language list's rows. */
    char locale_codes[MAIN_MENU_LOCALES_MAX][LOC_CODE_MAX];
    char locale_names[MAIN_MENU_LOCALES_MAX][LOC_LANG_NAME_MAX];
    int locale_count;
};

void main_menu_init(MainMenuState *menu, ALLEGRO_FONT *font, int width, int height);
void main_menu_process_event(MainMenuState *menu, ALLEGRO_EVENT *event);
int main_menu_result(const MainMenuState *menu);     /* 0 for NULL */
const char *main_menu_host(const MainMenuState *menu); /* the configured host for NULL */
int main_menu_port(const MainMenuState *menu);       /* 4242 for NULL */
void main_menu_draw(MainMenuState *menu);
/* 1 while the About, Display or reset confirmation dialog is open; it is modal over the menu's
   window and takes Escape (its Close or No). */
int main_menu_dialog_shown(const MainMenuState *menu);
/* 1 while Escape belongs to the menu rather than ending the program: a dialog is open, or the
   Settings screen is shown (Escape goes back to the Game Menu as Back does). */
int main_menu_takes_escape(const MainMenuState *menu);
void main_menu_free(MainMenuState *menu);

/* The port a field's text gives: the integer at its start (leading blanks and a sign allowed, as
   strtol reads it) when it is from 1 to 65535, else previous. */
int main_menu_parse_port(const char *text, int previous);

/* The controls that act at once, as their widgets call them. */
void main_menu_on_music(MainMenuState *menu, double value);
void main_menu_on_sfx(MainMenuState *menu, double value);
void main_menu_on_language(MainMenuState *menu, int index);
void main_menu_on_theme(MainMenuState *menu, int index);
