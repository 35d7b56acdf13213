/* The world's records: what the program lends the world and the game loop's own record, shared
   by the loop (world.h), the logic tick (world_tick.h), the frame (world_frame.h) and the event
   routing (world_route.h). Main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "entity_records.h"
#include "game_state.h"
#include "input/input.h"
#include "k_clock_sync.h"
#include "k_gui.h"
#include "k_iso_camera.h"
#include "k_iso_draw.h"
#include "shortcut_manager.h"
#include "window_fit.h"
#include "world_commands.h"
#include "world_windows.h"

#define WORLD_DRAW_ITEMS_MAX 64832   /* entities, ground items, particles and spell effects of one frame */
#define WORLD_SCREENSHOT_FRAMES_MAX 16 /* profiling frames to capture */
#define WORLD_NAME_FONT_LESS 4         /* the bag cells' smaller face: the font size less this, */
#define WORLD_NAME_FONT_MIN 10         /* and at least this */

/* What the program lends the world: its display, font, event queue and timers, and the virtual
   size, which the world keeps up to date on a resize. */
struct WorldProgram {
    ALLEGRO_DISPLAY *display;
    ALLEGRO_FONT *font;
    ALLEGRO_EVENT_QUEUE *queue;
    ALLEGRO_TIMER *logic_timer;
    ALLEGRO_TIMER *redraw_timer;
    int virtual_w, virtual_h;
    int bounded_end; /* the program's own run: its end is bounded once the world's saves are done */
};

/* The game loop's record, from world entry to shutdown, and the running game's context: what it
   made (camera, clock estimate, movement input, base sprites, windows, the GUI context and the draw
   lists, all freed at shutdown), the records of the game in play (game, which the modules reach
   once the loop has entered it) and the state the loop, the tick and the frame keep between
   events. */
struct World {
    WorldProgram *program; /* lent */
    GameState game;
    K_GUI_CTX *gui;
    K_CLOCK_SYNC *clock;
    K_ISO_CAMERA *camera;
    ClientInput input;
    AnimSet sets[BASE_SET_COUNT];
    WorldWindows win;
    ALLEGRO_FONT *name_font; /* the bag cells' smaller face, owned */
    WindowFitState fit;   /* the windows cut to a small display */
    WindowFitLog fit_log; /* their lowest buttons as last logged (DEBUG) */
    ShortcutTable shortcuts;
    int pvp_window, pvp_image; /* the PvP indicator, -1 none */
    int width, height;         /* virtual size */
    double entry_time;
    /* loop */
    bool redraw_pending;
    int key_taken_by_gui; /* keycode of the last key-down the toolkit took (a button's shortcut), else 0 */
    int resize_owed;      /* a resize came while reconnecting: it is handled once the link is back */
    WorldInput cmd;       /* zoom target, camera follow, drag and the diagnostic switches with them */
    /* tick */
    double tick_ms, diag_acc_ms, next_diag;
    int diag_inputs, diag_snaps;
    bool motion_reset_done, clickto_done;
    /* frame */
    bool had_prev;
    float prev_x, prev_y;
    int last_music_tx, last_music_ty;
    int asset_generation, reload_pending;
    double reload_since;
    IsoDrawItem *items;        /* WORLD_DRAW_ITEMS_MAX */
    EntityDrawRecord *records; /* one per entity entry, which come first in items */
    float drift_x, drift_y;
    int shot_frames[WORLD_SCREENSHOT_FRAMES_MAX];
    bool shot_taken[WORLD_SCREENSHOT_FRAMES_MAX];
    int shot_count;
    int profile_frame;
    bool capture_full;
};
