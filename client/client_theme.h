/* The client's colour themes: "parchment" (0) and "classic" (1), applied to every window of a GUI
   context. Main thread only. */
#pragma once

#include "k_gui.h"

#define CLIENT_THEME_DEFAULT "parchment"

void client_theme_apply(K_GUI_CTX *ctx, const char *name); /* "parchment" for a name it does not know */
int client_theme_count(void);                              /* 2 */
const char *client_theme_name(int index);                  /* "parchment", "classic"; NULL beyond */
int client_theme_index(const char *name);                  /* 1 for "classic", 0 for anything else */
