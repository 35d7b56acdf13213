/* What key presses and the pointer do in the world: the player's key bindings and the fixed
   combat, interaction, camera and diagnostic keys; hovering, left clicks that walk, attack, talk,
   cast, pick up and open, right clicks that examine or open the context menu, and the
   moderator's free camera. Requests go to the server; the ongoing actions go into ActionState.
   The game loop calls these for the events its routing lets through. Main thread only. */
#pragma once

#include <allegro5/allegro.h>

#include <cstddef>

#include "action_state.h"
#include "k_iso_camera.h"
#include "k_network.h"
#include "shortcut_manager.h"
#include "world_windows.h"

#define ZOOM_MIN 0.25f
#define ZOOM_MAX 4.0f
#define ZOOM_KEY_STEP 0.2f
#define ZOOM_WHEEL_STEP 0.1f
#define INTERACT_RANGE_SQ 9.0f     /* talk or interact within 3 tiles */
#define PICKUP_RANGE_SQ 4.0f       /* pick up or use an object within 2 tiles */
#define SPELL_CAST_DEFAULT_RANGE 6.0f /* tiles, for a spell whose range is not above 0 */
#define WALK_POINT_MARGIN 0.1f     /* a walk target stays this far inside its tile */

/* The game loop's state that the commands change, and what they read of the world; the loop
   refreshes the second half before each event. */
struct WorldInput {
    float zoom_target;
    int camera_follow;
    int drag_active;
    float drag_pointer[2], drag_camera[2];
    int smooth_height;
    int tile_picker_on;
    int entity_overlay_on;

    NETWORK *connection;      /* NULL while there is none */
    int local_eid;            /* -1 none */
    int shift;                /* either Shift key is held */
    double now;               /* seconds */
    int width, height;        /* virtual size */
    const ShortcutTable *shortcuts;
    WorldWindows *win;
    ActionState *action;      /* the player's ongoing actions, which the commands start and end */
    K_ISO_CAMERA *camera;
    ALLEGRO_DISPLAY *display; /* for screenshots; may be NULL */
    float pick_dx, pick_dy;   /* screen minus drawing position of the last frame's entities */
};

void world_key_down(WorldInput *in, const ALLEGRO_EVENT *event);
void world_key_up(WorldInput *in, const ALLEGRO_EVENT *event); /* F and R end their repeats */
/* Pointer coordinates in virtual pixels; consumed: the GUI or the context menu took the event (a
   press on a window, of any button, or the drag of one), which then does nothing in the world. */
void world_pointer_move(WorldInput *in, const ALLEGRO_EVENT *event, int consumed);
void world_pointer_press(WorldInput *in, const ALLEGRO_EVENT *event, int consumed);
/* What the tile picker shows for the pointer (virtual pixels) under the camera: "wall (owner
   %d,%d face=%d)" on a side face, "tile(%d,%d h=%d seg=%d)" on a tile, else "none" (also without
   a camera); cut to size. */
#define WORLD_TILE_PICKER_TEXT_SIZE 64
void world_tile_picker_text(const K_ISO_CAMERA *camera, float px, float py, char *out, size_t size);
/* The middle button's release ends the free camera's drag; given every release before any window
   can take it, so that no drag outlives its button. */
void world_pointer_release(WorldInput *in, const ALLEGRO_EVENT *event);

/* Casts the spell of hot-bar slot at the target, or starts pursuing it out of range; a missing
   spell gives "Unknown spell" (and with log_missing a WARNING), a slot still cooling down "Not
   ready". */
void world_cast_at_target(WorldInput *in, int slot, int target, int log_missing);
/* The slot holds a spell to cast at a target (not empty, not the auto-attack entry). */
int hotbar_slot_is_cast(const HotbarSlot *slot);
