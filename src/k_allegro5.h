/* Small helpers on Allegro 5: for programs that read the event queue themselves, a one-line text
   entry fed by key-character events; for drawing code, a clipping rectangle that stays usable and
   a blender change that keeps held bitmaps right. */
#pragma once

#include <allegro5/allegro.h>

/* Edits str by one ALLEGRO_EVENT_KEY_CHAR event: a character of 32 or more is appended (as UTF-8),
   backspace removes the last code point. TRUE when the event was such a key (even a backspace on
   an empty string), FALSE for any other key or event (and for a NULL string, logged). */
int get_keyboard(ALLEGRO_USTR *str, ALLEGRO_EVENT event);

/* Sets the target's clipping rectangle. An empty one (w or h not above 0) is set as an empty
   rectangle at the origin: Allegro's software drawing into memory bitmaps locks the clipping
   rectangle's region and aborts on an assertion when that region starts below the bitmap. */
void k_set_clipping_rectangle(int x, int y, int w, int h);

/* Sets the blender, the same for colour and alpha. Allegro draws held bitmaps (al_hold_bitmap_drawing)
   when the hold ends, with the blender in effect then: while drawing is held, a change draws what
   is held first, under the blender it was drawn with, and holds again. No change, no flush. */
void k_set_blender(int op, int src, int dst);
