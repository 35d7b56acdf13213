/* The routing of one event of the game loop, in a fixed order: the mouse scaling, the gate while
   reconnecting, the GUI toolkit, the context menu, the tutorial overlay, the consuming chain of
   the windows and their request pumps (the window table's orders), the context menu's action,
   the Game Menu's result and the settings windows, the modal gate, and then the key commands,
   the pointer commands, the timers and the display's resize and close. Main thread only. */
#pragma once

#include "world_record.h"

/* Routes one event (scaled in place for a mouse event); 0 once the game is to end. A logic timer
   event runs the logic tick and a redraw timer event marks a frame owed, whatever the windows and
   the gates before did with it. */
int world_route_event(World *w, ALLEGRO_EVENT *event);
/* The display's resize (also the loop's first, synthetic event): the render scale, the virtual
   size, every window, and the world buffer released for the next frame to make again. */
void world_handle_resize(World *w);
