/* Detached windows: a window of the GUI toolkit can leave the main display and live in a native
   window of its own. The toolkit opens an Allegro display for it and registers that display's
   events with the program's event queue; attaching destroys the display and puts the window
   back where it was. Closing a detached window hides it; the detached draw pass then tears its
   display down, and opening it again detaches it anew in the remembered place and size.
   Failures are logged at ERR and return -1 with nothing changed; queries on unknown ids return
   0, NULL or -1 silently. Main thread only: all displays belong to the toolkit's thread. */
#pragma once

#include "k_gui.h"

void k_gui_set_event_queue(K_GUI_CTX *ctx, ALLEGRO_EVENT_QUEUE *queue); /* borrowed; detached displays register here */
ALLEGRO_EVENT_QUEUE *k_gui_get_event_queue(K_GUI_CTX *ctx);

int k_gui_window_detach(K_GUI_CTX *ctx, int id, int detach_flags); /* K_GUI_DETACH_*; a detached window takes the flags only */
int k_gui_window_attach(K_GUI_CTX *ctx, int id);                   /* also forgets a closed-detached state */
int k_gui_window_is_detached(K_GUI_CTX *ctx, int id);              /* 1 while it has a native display */
ALLEGRO_DISPLAY *k_gui_window_get_display(K_GUI_CTX *ctx, int id); /* the native display or NULL */
int k_gui_window_from_display(K_GUI_CTX *ctx, ALLEGRO_DISPLAY *display); /* first window with it, or -1 */
int k_gui_count_detached(K_GUI_CTX *ctx);
int k_gui_window_set_native_icons(K_GUI_CTX *ctx, int id, ALLEGRO_BITMAP **icons, int count); /* borrowed */
int k_gui_window_native_is_hidden(K_GUI_CTX *ctx, int id); /* detached and halted or minimised by the system */

/* Steps shared with the context, the window operations, the event processing and the draw pass. */
void k_gui_window_destroy_native(K_GUI_CTX *ctx, K_GUI_WINDOW *win); /* remembers position and size first */
void k_gui_window_sync_native_size(K_GUI_WINDOW *win); /* frameless detached: the display follows the window */
void _native_drag_begin(K_GUI_WINDOW *win); /* frameless detached: records pointer and window desktop positions */
void _detached_close_hidden(K_GUI_CTX *ctx); /* first step of the detached draw pass: tears closed ones down */
