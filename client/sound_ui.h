/* The Sound settings window: the music and sound-effect volumes as two percent sliders. Each
   slider writes its g_client_config volume at once (the music is re-applied to the playing track
   at once); hiding the window saves "config/client.json". The master volume is not shown. Built
   anew on every show in the GUI context it is given. Main thread only. */
#pragma once

#include "k_gui.h"

#define SOUND_UI_WIDTH 510
#define SOUND_UI_HEIGHT 216

/* The game loop's record; the context owns the window. */
struct SoundUiState {
    K_GUI_CTX *ctx; /* borrowed */
    int window;     /* -1 none */
    int open;
    int music_slider, sfx_slider, close_button; /* -1 none */
    int close_req;  /* set by Close (and Escape) */
    int has_pos;    /* pos_x, pos_y hold where the window was when last hidden */
    float pos_x, pos_y;
};

void sound_ui_init(SoundUiState *ui, K_GUI_CTX *ctx);           /* cleared, ids -1 */
void sound_ui_show(SoundUiState *ui, int disp_w, int disp_h);   /* builds and opens it; nothing without a
                                                                   context or while open */
void sound_ui_hide(SoundUiState *ui);  /* remembers the place, removes the window, saves the configuration */
int sound_ui_is_open(const SoundUiState *ui);                   /* 0 for NULL */
int sound_ui_close_requested(SoundUiState *ui);                 /* 1 once after Close while open */
void sound_ui_free(SoundUiState *ui);                           /* hides it when open */
