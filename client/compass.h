/* The quest compass: a small round HUD instrument at the right edge of the screen with one arrow
   per quest target (MSG_COMPASS_TARGETS) on the player's map, pointing from the player towards
   it in its quest's colour; arrows shrink as the player closes in and fade when the target is
   far, and the ring turns green while the player stands inside a target's radius. A borderless,
   transparent, draggable window whose content is drawn by its content-draw callback. The record
   is owned by the game loop. Main thread only. */
#pragma once

#include <allegro5/allegro_font.h>

#include <cstdint>

#include "k_gui.h"
#include "k_network_msg.h"

#define COMPASS_TARGETS_MAX 16
#define COMPASS_TEXT_SIZE 64
#define COMPASS_PALETTE_SIZE 8
#define COMPASS_MIN_SIZE 32  /* the window's side at least */
#define COMPASS_EDGE_GAP 12  /* pixels between the window and the display's right edge */

struct CompassTarget {
    char quest_key[COMPASS_TEXT_SIZE]; /* stored, not read */
    char label[COMPASS_TEXT_SIZE];     /* stored, not read */
    char map[COMPASS_TEXT_SIZE];       /* id of the map the target is on */
    int32_t tile_x, tile_y;
    int32_t radius;                    /* tiles; 0 or less: the hide radius */
    int32_t colour;                    /* palette index 0..7; any other uses 0 */
};

struct CompassState {
    int32_t visible;
    int32_t display_w, display_h;
    ALLEGRO_FONT *font;
    CompassTarget targets[COMPASS_TARGETS_MAX];
    int32_t target_count;
    char map[COMPASS_TEXT_SIZE];       /* the map the player is on */
    float player_x, player_y;          /* tiles */
    K_GUI_CTX *ctx;
    int32_t window;                    /* -1 none */
};

void compass_init(CompassState *state, ALLEGRO_FONT *font, int display_w, int display_h); /* visible = compass_visible */
void compass_show(CompassState *state, K_GUI_CTX *ctx, int display_w, int display_h);    /* builds the window */
void compass_clear(CompassState *state); /* zeroes the record (shutdown) */
void compass_resize(CompassState *state, int old_w, int old_h, int new_w, int new_h);
void compass_toggle(CompassState *state); /* flips visible and the window's shown bit */
int compass_is_visible(const CompassState *state);
void compass_set_player(CompassState *state, const char *map, float x, float y); /* NULL map: kept */
void compass_handle_target_sync(CompassState *state, NETW_MSG *msg); /* MSG_COMPASS_TARGETS, type taken */
void compass_draw(int window_id, void *state); /* the window's content-draw callback */
/* An arrow's size in pixels for a target dist tiles away with arrival radius r, on a ring of
   radius e, with the configuration's hide, shrink-start and far limits; *alpha gets its alpha
   factor (may be NULL). */
float compass_arrow_size(float dist, float r, float e, int hide, int shrink, int far, float *alpha);
ALLEGRO_COLOR compass_palette(int index); /* any index outside 0..7 gives entry 0 */
