/* Sprite strips: per facing one PNG holding every frame of an animation side by side, described
   by a small text file (magic, frame size, last frame index, then per frame its anchor, draw
   offset and duration), loaded into an eight-facing animation set. Not an animator: advancing
   frames and drawing them is the caller's. Main thread only (Allegro bitmaps belong to the thread
   that owns the display); the two hooks are process-wide. */
#pragma once

#include <cstddef>
#include <cstdint>

#include <allegro5/allegro.h>

#include "map.h"

#define SPRITE_MAGIC 211282     /* first number of every description */
#define SPRITE_MAX_FRAMES 50    /* frames of one facing */
#define SPRITE_PATH_SIZE 512    /* buffer of a description or image path of a set */

/* One frame. The anchor is the frame's hot point and the offset its draw point: the frame's
   top-left corner goes at the entity's screen point plus (offset - anchor) times the zoom. */
struct AnimFrame {
    ALLEGRO_BITMAP *bitmap; /* sub-bitmap of the facing's strip, owned by the set */
    int32_t anchor_x, anchor_y;
    int32_t offset_x, offset_y;
    int32_t duration_ms;    /* 0 or less holds the frame */
    int32_t loaded;         /* 1 once set */
};

/* Eight facings (Facing order) of one animation. Caller storage, zeroed before first use (or by
   sprite_load_animset); the set owns its strips and frame bitmaps, which sprite_free_animset
   releases. A facing that is not loaded has a NULL strip, frame count 0 and no frame bitmaps. */
struct AnimSet {
    ALLEGRO_BITMAP *strips[FACING_COUNT];
    AnimFrame frames[FACING_COUNT][SPRITE_MAX_FRAMES];
    int32_t frame_count[FACING_COUNT];
};

/* The atlas hook sees each validated strip with its width; a non-NULL result replaces the strip
   and the hook owns (and frees) the bitmap it was given. NULL keeps the strip. */
typedef ALLEGRO_BITMAP *(*SpriteAtlasHook)(ALLEGRO_BITMAP *strip, size_t strip_width);
/* The loaded hook sees every strip that is kept, after the atlas hook. A frame that fails later
   destroys a strip this hook has already seen. */
typedef void (*SpriteLoadedHook)(ALLEGRO_BITMAP *strip);

void sprite_set_atlas_hook(SpriteAtlasHook hook);   /* NULL removes it */
void sprite_set_loaded_hook(SpriteLoadedHook hook); /* NULL removes it */

/* Loads one facing from its description and image; 1 on success. A facing that is already loaded
   is freed first, so a failed reload leaves it empty. Missing files are logged at DEBUG, malformed
   ones at ERR; every failure leaves the facing empty and the others untouched. */
int sprite_load_direction(AnimSet *set, unsigned dir, const char *txt_path, const char *bmp_path);
/* Zeroes the whole set (it must hold no bitmaps: free a loaded set first), then loads the eight
   facings "<base_dir>/<prefix>_<word>.txt" and ".png"; returns how many loaded (0..8). */
int sprite_load_animset(AnimSet *set, const char *base_dir, const char *prefix);
void sprite_free_animset(AnimSet *set); /* frames before strips; NULL or an empty set: nothing */
