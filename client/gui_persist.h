/* The player's window arrangement, kept per account in "config/gui_<account>.json" (the GUI
   toolkit's layout file): the file's path from an account name, with the names that could leave
   the "config" folder refused; the positions the windows were built at, recorded as defaults when
   the world is entered; loading and saving the layout; resetting it; and helpers for windows that
   rebuild themselves or follow a display resize. Main thread only. */
#pragma once

#include "k_gui.h"
#include "k_gui_layout.h"

#define GUI_LAYOUT_PATH_SIZE 256 /* the formatted path, 255 characters */
#define GUI_LAYOUT_PATH_FORMAT "config/gui_%s.json"
#define GUI_DEFAULTS_MAX 192     /* windows whose default position is recorded */
#define GUI_DEFAULT_TITLE_SIZE 128
#define GUI_ZORDER_KEEP_MAX 256  /* windows whose stacking a load restores */

/* One recorded default: a window's title and rectangle in virtual-canvas pixels. */
struct GuiDefaultPos {
    char title[GUI_DEFAULT_TITLE_SIZE];
    float x, y, w, h;
};
/* Each window's default place, as registered when the world's windows were first built; the
   running game's (GameState, game_state.h). */
struct GuiDefaults {
    GuiDefaultPos entries[GUI_DEFAULTS_MAX];
    int count;
};
GuiDefaults *client_gui_defaults_current(void);


/* The layout file of an account into out (GUI_LAYOUT_PATH_SIZE bytes). 0 for a NULL or empty
   name (silently), for a name holding '/' or '\\' or equal to "." or ".." (with a WARNING) and
   for a path that would not fit; 1 otherwise. */
int make_path(const char *name, char *out);
void client_gui_save(const char *name, K_GUI_CTX *ctx); /* at exit */
/* Applies the saved layout over the coded positions, keeping every window's stacking, and closes
   the windows that always start closed (the 17 titles of the module). */
void client_gui_load(const char *name, K_GUI_CTX *ctx);
void client_gui_reset_file(const char *name); /* deletes the account's layout file when there is one */
/* Resets the layout of the account named in "config/last_login.txt"; 1 when a name was there,
   0 when the file is missing, empty or unreadable. */
int client_gui_reset_last_login(void);
void client_gui_capture_defaults(K_GUI_CTX *ctx); /* every window's rectangle, up to 192 */
void client_gui_apply_defaults(K_GUI_CTX *ctx);   /* back to the recorded rectangles, or centred */
int client_gui_default_count(void);
/* The window's current x and y; outputs unchanged for a NULL context or output, a negative id or
   an unknown window. */
void client_gui_get_window_pos(K_GUI_CTX *ctx, int window_id, float *x, float *y);
/* Every window of the context not detached onto a display of its own brought wholly inside the
   display (k_gui_layout_fit_window): at a load and each frame, so that no window opens or stays
   out of reach whatever the display's size. */
void client_gui_fit_windows(K_GUI_CTX *ctx);
/* One DEBUG line "window \"<title>\" at x,y wxh" for each open window of the context, in its
   list order (what a resize left where, for the logs). */
void client_gui_log_open_windows(K_GUI_CTX *ctx);
/* After a display resize: a window still at its old default moves to the new default; another is
   scaled by new size / old size. */
void client_gui_rescale_window(K_GUI_CTX *ctx, int window_id, float old_default_x, float old_default_y,
                               float new_default_x, float new_default_y, int old_w, int old_h, int new_w, int new_h);
