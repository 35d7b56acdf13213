/* The integer render scale: the client lays everything out on a virtual canvas of about
   1920 by 1080 and draws it n times larger on big displays, n being the largest whole number
   for which n * 1920 by n * 1080 fits the display. Every event loop divides pointer coordinates
   by n. Main thread only. */
#pragma once

#include <allegro5/allegro.h>

#define RENDER_DESIGN_W 1920 /* the design resolution one scale step covers */
#define RENDER_DESIGN_H 1080

extern int g_render_scale; /* 1 before the display exists */

int render_scale_for(int display_w, int display_h);   /* the rule above; at least 1 */
int render_scale_update(ALLEGRO_DISPLAY *display, int *virtual_w, int *virtual_h); /* sets g_render_scale from
                                                         the display's size and the virtual size (either
                                                         pointer may be NULL); returns the scale */
void render_scale_apply(ALLEGRO_DISPLAY *display);    /* backbuffer transform: identity scaled by
                                                         g_render_scale; the previous target stays */
void mouse_event_unscale(ALLEGRO_EVENT *event);       /* pointer events: x, y, dx, dy divided by the scale */
