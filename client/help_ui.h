/* The Help and Guide windows: the reference of keys and mouse actions and the player guide.
   While Help is shown it takes every key but its own. Main thread only. */
#pragma once

#include "k_gui.h"

struct HelpUiState {
    K_GUI_CTX *ctx;
    int help_visible, help_window; /* -1 none */
    int guide_visible, guide_window;
};

void help_ui_init(HelpUiState *help, K_GUI_CTX *ctx);
void help_ui_toggle(HelpUiState *help);        /* opens Help, or closes both windows */
int help_ui_is_open(const HelpUiState *help);  /* Help or the Guide is visible */
