/* Small helpers on Allegro 5: for programs that read the event queue themselves, a one-line text
   entry fed by key-character events; for drawing code, a clipping rectangle that stays usable, a
   blender change that keeps held bitmaps right, the count of the draws held bitmaps make, drawing
   that waits while the held bitmaps apart from it go on, and a bitmap cut to a rectangle without
   a clipping change; the load of a picture that a broken file cannot harm, and the save of a
   bitmap to a file. */
#pragma once

#include <sys/types.h>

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

/* Drawing that waits in a held run. While bitmap drawing is held, a caller that gathers what it
   draws into a batch of its own may leave that batch waiting instead of ending the hold: it names
   a rectangle holding every pixel the batch touches (in the coordinates it draws in, before the
   transform) and the call that draws the batch. The bitmaps drawn after it through
   k_draw_tinted_scaled_bitmap that lie apart from that rectangle join the held run in front of it
   (drawings that share no pixel give the same picture in either order); the first one that meets
   it, the end of the hold through k_hold_bitmap_drawing and a blender change through
   k_set_blender draw the held run, then the waiting batch, so that it is drawn over what came
   before it and under what covers it. Another caller's batch draws the waiting one first. Not held:
   draw runs at once. draw runs with drawing not held, must not hold it, and leaves the blender
   as it found it. Code that leaves drawing waiting ends holds through k_hold_bitmap_drawing only.
   One waiting batch per thread. */
#define K_HOLD_WAIT_RECTS_MAX 32 /* rectangles a waiting batch keeps apart; past them they merge */
void k_hold_wait(float x0, float y0, float x1, float y1, void (*draw)(void));
/* TRUE when a rectangle in the coordinates drawing is given in (before the transform) lies wholly
   outside the target's clipping rectangle, a pixel to spare, so that nothing drawn inside it can
   show; FALSE when it may show, and always under a transform that rotates or shears. */
int k_outside_clipping(float x0, float y0, float x1, float y1);
/* al_draw_tinted_scaled_bitmap, after drawing what waits (k_hold_wait) where its destination
   meets it. A destination that k_outside_clipping finds outside is not drawn: FALSE, else TRUE. */
int k_draw_tinted_scaled_bitmap(ALLEGRO_BITMAP *bitmap, ALLEGRO_COLOR tint, float sx, float sy, float sw, float sh,
                                float dx, float dy, float dw, float dh, int flags);
/* k_draw_tinted_scaled_bitmap cut to a rectangle of the target's pixels (cx, cy, cw, ch) as the
   clipping rectangle would cut it, without changing the clipping, so that it stays in a held run:
   the part of the destination inside the rectangle, from the matching part of the source (a
   destination wholly inside is drawn as given). FALSE, nothing drawn, when no part lies inside.
   Under a transform that rotates, shears or mirrors, or with a flip flag, it draws through the
   clipping rectangle instead (ending a hold, which it does not take again). */
int k_draw_tinted_scaled_bitmap_cut(ALLEGRO_BITMAP *bitmap, ALLEGRO_COLOR tint, float sx, float sy, float sw, float sh,
                                    float dx, float dy, float dw, float dh, int flags, int cx, int cy, int cw, int ch);

/* Saves bitmap over path whole, in the image format path's extension names, through the library's
   one save (k_file_replace_with, mode as there): no link at path or beside it is written through,
   and a failed save leaves the file that was there. TRUE, or FALSE (errno set when the new file
   could not be made). An image add-on that can write the format must be initialised. */
int k_save_bitmap(const char *path, ALLEGRO_BITMAP *bitmap, mode_t mode);

/* Loads a picture so that a file that fails to decode leaves nothing behind. Allegro's decoders
   that give up part-way while making a video bitmap leave the display unable to be destroyed
   (al_destroy_display then never returns); decoded into a memory bitmap first, a failure harms
   nothing. A picture that decodes is then made the kind the new-bitmap flags ask for, as
   al_load_bitmap would have made it (a video bitmap while a display is current). flags as
   al_load_bitmap_flags (ALLEGRO_NO_PREMULTIPLIED_ALPHA, ...). NULL, logging nothing, when the file
   is missing or does not decode: the caller tells which picture it goes without. k_load_bitmap_f
   reads an open file, ident the extension naming its format (".png"), as al_load_bitmap_flags_f. */
ALLEGRO_BITMAP *k_load_bitmap(const char *path, int flags);
ALLEGRO_BITMAP *k_load_bitmap_f(ALLEGRO_FILE *file, const char *ident, int flags);
