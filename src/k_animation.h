/* An animation library: a fixed number of slots, each holding one animated graphic made of a
   horizontal strip of equal frames and, per frame, a hotspot and a display time read from a small
   text file. An ANIM_DATA names a slot, its current frame and the time spent in it; update_anim
   advances it, draw_anim draws the frame with Allegro (image add-on for loading). Not a sprite
   sheet packer: one strip per slot, frames left to right, all of one size.
   The frame description file holds whitespace-separated numbers: the check number 211282; the
   frame width, height and the index of the last frame; then one "x y duration" triple a frame. */
#pragma once

#include <cstdint>

#include <allegro5/allegro.h>

#include "k_log.h"

#define ANIM_CHECK_ID 211282          /* first number of every frame description file */
#define ANIM_DEFAULT_LIB_NAME "generic-name"
#define ANIM_MIN_TRIPLE_BYTES 6       /* the shortest text of one more triple: " 0 0 0" */

/* One frame: the hotspot subtracted from the drawing position, and its display time in the
   caller's unit. */
struct ANIM_FRAME {
    int x, y;
    unsigned int duration;
};

/* One animated graphic, owned by its library slot. Frame i is the strip's rectangle
   (i x w, 0, w, h). */
struct ANIM_GFX {
    ANIM_FRAME *frames;  /* nb_frames entries */
    ALLEGRO_BITMAP *bmp; /* the strip, owned */
    uint32_t reserved;   /* left 0; read by nothing */
    unsigned int w, h;   /* frame size in pixels */
    unsigned int nb_frames;
};

/* Made by create_anim_library, freed by destroy_anim_lib with every graphic in it. */
struct ANIM_LIB {
    ANIM_GFX **gfxs;          /* nb_max_gfxs slots, NULL when empty */
    unsigned int nb_max_gfxs;
    char *name;               /* owned copy; ANIM_DEFAULT_LIB_NAME when none was given */
};

/* One running animation, a plain value owned by the caller; lib is borrowed. */
struct ANIM_DATA {
    unsigned int id;          /* slot */
    uint32_t reserved[2];     /* read by nothing here */
    unsigned int frame;       /* current frame */
    unsigned int elapsed;     /* time spent in it */
    ANIM_LIB *lib;
};

/* NULL (logged) for size 0 or when memory runs out. */
ANIM_LIB *create_anim_library(const char *name, unsigned int size);
int destroy_anim_lib(ANIM_LIB **lib); /* frees every graphic, sets *lib NULL */

/* Loads the strip image file and the frame description resfile into the empty slot pos. FALSE
   (logged) with the slot still empty: pos out of range or taken, a description that cannot be
   opened or read, a frame count its remaining bytes cannot hold, an image that does not load. */
int add_bmp_to_lib(ANIM_LIB *lib, unsigned int pos, const char *file, const char *resfile);
int delete_bmp_from_lib(ANIM_LIB *lib, unsigned int id); /* FALSE (silent) for id out of range;
                                                           TRUE for an empty slot */

/* Adds delta_t to the time in the current frame; past the frame's duration (strictly) moves to
   the next frame, wrapping, with the time beyond dropped: at most one frame a call. An empty slot
   or a one-frame graphic stays as it is (TRUE). FALSE (logged) for a slot id or frame out of
   range. */
int update_anim(ANIM_DATA *data, unsigned int delta_t);
/* Draws the current frame with its hotspot at (x, y) on the current target. FALSE (logged) for a
   slot id out of range, an empty slot or a frame out of range. */
int draw_anim(ANIM_DATA *data, int x, int y);
