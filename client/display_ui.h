/* The Display settings window (fullscreen, multisampling, supersampling, camera snap, sRGB,
   vsync, anti-aliasing, prewarm), opened from the main menu's Settings and from the game; its
   controls write g_client_config directly. It lives in the GUI context it is given. Main thread
   only. */
#pragma once

#include "k_gui.h"

/* The window's record; its owner (the main menu, the game loop) keeps it, the context owns the
   window. */
struct DisplayUiState {
    K_GUI_CTX *gui;      /* borrowed */
    int window;          /* -1 when not built */
    int open;
    int close_requested; /* set by Close or Escape, taken by display_ui_close_requested */
};

void display_ui_init(DisplayUiState *ui, K_GUI_CTX *gui);          /* ids -1, flags 0 */
void display_ui_show(DisplayUiState *ui, int width, int height);  /* builds and shows it */
void display_ui_hide(DisplayUiState *ui);                         /* closes it, saves the configuration */
int display_ui_is_open(const DisplayUiState *ui);
int display_ui_close_requested(DisplayUiState *ui);               /* 1 once after Close or Escape */
void display_ui_free(DisplayUiState *ui);                         /* closes it when open */
