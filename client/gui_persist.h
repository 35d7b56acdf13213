/* The player's window arrangement, kept per account in "config/gui_<account>.json" (the GUI
   toolkit's layout file): the file's path from an account name, with the names that could leave
   the "config" folder refused, and resetting a saved layout. Main thread only. */
#pragma once

#define GUI_LAYOUT_PATH_SIZE 256 /* the formatted path, 255 characters */
#define GUI_LAYOUT_PATH_FORMAT "config/gui_%s.json"

/* The layout file of an account into out (GUI_LAYOUT_PATH_SIZE bytes). 0 for a NULL or empty
   name (silently), for a name holding '/' or '\\' or equal to "." or ".." (with a WARNING) and
   for a path that would not fit; 1 otherwise. */
int make_path(const char *name, char *out);
void client_gui_reset_file(const char *name); /* deletes the account's layout file when there is one */
/* Resets the layout of the account named in "config/last_login.txt"; 1 when a name was there,
   0 when the file is missing, empty or unreadable. */
int client_gui_reset_last_login(void);
