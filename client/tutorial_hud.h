/* The tutorial hints: one hint at a time in a strip window near the top of the screen, as the
   server moves the tutorial step (MSG_TUTORIAL_STEP), with a Skip button that asks the server to
   end the tutorial for good (MSG_TUTORIAL_SKIP); during the inventory steps a bouncing arrow under
   the strip points down. A hint longer than its label's line wraps, and the strip grows with it.
   The record is process-wide. Main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <cstdint>

#include "k_gui.h"
#include "k_network.h"

#define TUTORIAL_STEP_FIRST 1
#define TUTORIAL_STEP_LAST 5
#define TUTORIAL_WINDOW_W 760
#define TUTORIAL_WINDOW_H 46       /* a strip of one line of hint */
#define TUTORIAL_WINDOW_Y 134
#define TUTORIAL_LABEL_W 642
#define TUTORIAL_LABEL_H 22        /* one line; a wrapped hint's label is as tall as its lines */
#define TUTORIAL_POINTER_Y 184     /* under a one-line strip; the arrow bobs 4 pixels either side */
#define TUTORIAL_POINTER_BOB 4
#define TUTORIAL_POINTER_H 14      /* the arrow's height */
#define TUTORIAL_COLUMN_GAP 4      /* kept clear between the strip and the player frame's column */

struct TutorialHud {
    K_GUI_CTX *ctx;
    ALLEGRO_FONT *font;
    int32_t display_w, display_h; /* virtual pixels */
    int32_t step;                 /* current step; 0 none */
    int32_t shown_step;           /* step the window was last built for, -1 none */
    int32_t window;               /* window id, -1 none */
    int32_t label, skip_button;   /* widget ids, -1 none */
    double start_time;            /* clock (s) when initialised: the arrow's phase */
    int32_t skip_requested;       /* set by the Skip button, taken by the next event */
    float window_h;               /* the strip's height as built: above TUTORIAL_WINDOW_H when it wraps */
    float reach_below;            /* pixels under the strip it draws on: the arrow's at steps 3 and 4, else 0 */
};

extern TutorialHud g_tutorial_hud;

void tutorial_hud_init(TutorialHud *hud, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int display_w, int display_h);
/* Shows the hint of that step (steps 1 to 5; any other removes the window); the same step again
   changes nothing. */
void tutorial_hud_set_step(TutorialHud *hud, int step);
/* Rebuilt for the new width: centred, or further left where the player frame's column (the
   day/night wheel and the status column under it) would stand in its way. */
void tutorial_hud_resize(TutorialHud *hud, int display_w, int display_h);
void tutorial_hud_hide(TutorialHud *hud); /* removes the window (shutdown) */
/* After the GUI toolkit and the context menu: 1 when the event was consumed, which is the first
   event other than a display resize after a Skip click; MSG_TUTORIAL_SKIP then goes to the
   connection (nothing without one). */
int tutorial_hud_process_event(TutorialHud *hud, const ALLEGRO_EVENT *event, NETWORK *connection);
void tutorial_hud_draw_pointer(TutorialHud *hud); /* the arrow under the strip at steps 3 and 4; once per frame */
