/* The names a player reads for keys: one table from Allegro's key codes to "W", "7", "Numpad +",
   "Enter", "=", "Page Up", and the key of a binding written with its modifiers ("Shift+Tab").
   Every place that shows a key to the player asks here (the key-binding window, the help's key
   reference), so that a key has one name throughout. The keyboard layer's own names are the
   system's (X11 says "KP_Add", "equal", "Return"); they are used only for codes the table does
   not know. Not localised. Main thread only. */
#pragma once

#include <cstddef>

#define KEY_NAME_SIZE 48 /* the longest name, its modifiers and a NUL fit */

/* The key's name into out: the table's, else the keyboard layer's with its first letter in
   capitals, else "???" (a code outside Allegro's range, or one the layer cannot name). Nothing
   for a NULL out or a size of 0. */
void key_display_name(int keycode, char *out, size_t size);
/* "Ctrl+", "Shift+" and "Alt+" as the modifier bits (Allegro's) hold them, then the key's name. */
void key_combo_text(int keycode, int modifiers, char *out, size_t size);
