/* The Display settings window (fullscreen, multisampling, supersampling, camera snap, sRGB and
   its night ambient lift, vsync, temporal anti-aliasing and its history weight, prewarm), shown
   from the main menu's Settings and from the game menu. Every control writes its g_client_config
   field the moment it changes; hiding the window saves "config/client.json". It lives in the GUI
   context it is given and is built anew on every show. Main thread only. */
#pragma once

#include "k_gui.h"

#define DISPLAY_UI_WIDTH 720
#define DISPLAY_UI_HEIGHT 422
#define DISPLAY_UI_HOOKS 8              /* pointers of the hook block (64 bytes) */
#define DISPLAY_UI_HOOK_TILE_PICKER 0    /* the game loop's tile-picker flag */
#define DISPLAY_UI_HOOK_ENTITY_OVERLAY 6 /* the game loop's entity-overlay flag */
#define DISPLAY_UI_LIFT_MIN 0.5          /* the night ambient lift slider's range */
#define DISPLAY_UI_LIFT_MAX 4.0
#define DISPLAY_UI_TAA_WEIGHT_MAX 0.5    /* the TAA history weight slider's top */

/* The window's record; its owner (the main menu, the game loop) keeps it, the context owns the
   window. Widget ids are -1 while the window is not built. */
struct DisplayUiState {
    K_GUI_CTX *ctx;      /* borrowed */
    int window;          /* -1 when not built */
    int open;
    int close_req;       /* set by Close or Escape, taken by display_ui_close_requested */
    int fullscreen_check, next_launch_label, header_label, msaa_combo, supersample_combo, camera_snap_check;
    int srgb_check, lift_slider, vsync_combo, taa_check, taa_history_slider, skip_prewarm_check, close_button;
    int has_pos;        /* pos_x, pos_y hold where the window was when last hidden */
    float pos_x, pos_y;
    /* The game loop's flags that its debug keys flip (tile picker first, entity overlay
       seventh, the rest NULL): kept for the owner, never read or written here. */
    int *hooks[DISPLAY_UI_HOOKS];
};

void display_ui_init(DisplayUiState *ui, K_GUI_CTX *gui);          /* cleared, ids -1 */
void display_ui_set_hooks(DisplayUiState *ui, int *const hooks[DISPLAY_UI_HOOKS]); /* copied; NULL clears */
/* Builds and shows it at the remembered place, else centred on width by height, as a pop-up;
   nothing without a context or while it is open. */
void display_ui_show(DisplayUiState *ui, int width, int height);
/* Remembers the place and removes the window (ids -1), clears open and saves the configuration
   (in every case, also when it was not shown). */
void display_ui_hide(DisplayUiState *ui);
int display_ui_is_open(const DisplayUiState *ui);                 /* 0 for NULL */
int display_ui_close_requested(DisplayUiState *ui);               /* 1 once after Close or Escape while open */
void display_ui_free(DisplayUiState *ui);                         /* hides it when open */

/* The values the controls write, from a control's raw state, as the window clamps them. */
int display_ui_msaa_samples(int item);     /* items 0-3: 0, 2, 4, 8; anything else 0 */
int display_ui_msaa_item(int samples);     /* 2, 4, 8: 1, 2, 3; anything else 0 */
int display_ui_supersample(int item);      /* items 1-3: item + 1; anything else 1 */
