/* The client's colour themes: "parchment" (0), a warm brown theme, and "classic" (1), the GUI
   toolkit's own dark theme, and the one way to apply one to a GUI context: it becomes the
   context's default, every existing window and widget takes it, and the HUD windows keep a
   transparent background so that they float over the world. Main thread only. */
#pragma once

#include "k_gui.h"

#define CLIENT_THEME_DEFAULT "parchment"
#define CLIENT_THEME_COUNT 2
#define CLIENT_THEME_HUD_TITLES 7 /* windows whose background a theme leaves transparent */

void client_theme_apply(K_GUI_CTX *ctx, const char *name); /* "parchment" for a name it does not know (exact
                                                              case); logs the theme used; NULL ctx: nothing */
int client_theme_count(void);                              /* 2 */
const char *client_theme_name(int index);                  /* "parchment", "classic"; NULL beyond */
int client_theme_index(const char *name);                  /* 1 for "classic", 0 for anything else */
/* The HUD window title of index 0..CLIENT_THEME_HUD_TITLES-1 ("HUD Player" ...), NULL beyond. */
const char *client_theme_hud_title(int index);
