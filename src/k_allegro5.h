/* Small helpers on Allegro 5: for programs that read the event queue themselves, a one-line text
   entry fed by key-character events; for drawing code, a clipping rectangle that stays usable, a
   blender change that keeps held bitmaps right, and the count of the draws held bitmaps make. */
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

/* Held bitmap drawing reaches OpenGL as one draw per run of bitmaps on one texture (the
   sub-bitmaps of an atlas page share their page's): Allegro draws a run when the hold ends or a
   bitmap of another texture comes. Drawing code that counts its draws asks, for each bitmap it
   draws, how many draws drawing it starts: 1 when drawing is not held, when its texture is not
   the one of the bitmap asked about before, or when a hold began or ended since (through
   k_hold_bitmap_drawing or k_set_blender); else 0, the bitmap joining the run. A hold ended by
   al_hold_bitmap_drawing itself goes unseen, so code that draws held runs holds through
   k_hold_bitmap_drawing. One run per thread (Allegro draws on the calling thread's target). NULL
   draws nothing: 0. */
int k_bitmap_draw_calls(ALLEGRO_BITMAP *bitmap);
void k_hold_bitmap_drawing(bool hold); /* al_hold_bitmap_drawing, seen by k_bitmap_draw_calls */
