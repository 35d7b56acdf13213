/* What every screen before the world does with its own GUI context: make one on the UI font at
   the virtual size in the configured theme, centre a window on it, and free it without leaving
   behind what was typed into its text fields (a password among them). Main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "k_gui.h"

/* A new context on font, laid out against width by height, in the theme of g_client_config, with
   its tooltip delay and width; NULL (logged) when font is NULL or the context cannot be made. */
K_GUI_CTX *screen_gui_new(ALLEGRO_FONT *font, int width, int height);
/* Zeroes the buffer of every text field of the context, then destroys it; *ctx becomes NULL. */
void screen_gui_free(K_GUI_CTX **ctx);
/* A window of w by h (title bar included) centred on width by height, with the given behaviour
   flags; its id or -1. */
int screen_gui_centred_window(K_GUI_CTX *ctx, const char *title, int width, int height, int w, int h, int flags);
/* The toolkit's event processing and draw pass for the screens: while a build lacks one of them
   the event is not taken (0) or nothing is drawn, and that is logged once. */
int screen_gui_event(K_GUI_CTX *ctx, ALLEGRO_EVENT *event); /* 1 when the GUI consumed it */
/* The same on a copy of the event, which the toolkit may change, so that the screen's caller reads
   the event as it came; 0 for a NULL event. */
int screen_gui_event_copy(K_GUI_CTX *ctx, const ALLEGRO_EVENT *event);
/* The same with one window modal (a dialog over a screen): a pointer press, release of a press
   the toolkit did not see, wheel or bare motion outside it never reaches the windows beneath,
   and a keyboard focus left in another window is dropped before a key event, so that keys go to
   the dialog alone. A modal id below 0, or a window that is not open, is plain screen_gui_event. */
int screen_gui_event_modal(K_GUI_CTX *ctx, ALLEGRO_EVENT *event, int modal);
void screen_gui_draw(K_GUI_CTX *ctx);
/* Gives a display size to the context (after a resize). */
void screen_gui_resize(K_GUI_CTX *ctx, int width, int height);
