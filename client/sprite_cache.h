/* Character sprites and spell effects: three caches of animation sets loaded by name on first use
   and kept for the session (entity sprite sets, weapons, clothing per body type), the prewarm
   that loads every definition's sprites behind the loading screen, the frame timing shared by the
   entity drawing, and the sixteen short spell effect animations the combat messages start. Not the
   entity drawing itself. Main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <cstdint>

#include "sprite.h"

#define ENTITY_SPRITE_CACHE_MAX 64
#define WEAPON_SPRITE_CACHE_MAX 128
#define CLOTHES_SPRITE_CACHE_MAX 256
#define ENTITY_SPRITE_NAME_SIZE 128
#define SPRITE_CACHE_NAME_SIZE 64 /* weapon and clothing names and body types */
#define SPELL_EFFECT_SLOTS 16
#define SPELL_EFFECT_DEFAULT_FRAME_MS 80 /* a frame duration below 1 in the file */
#define SPRITE_PREWARM_PROGRESS_EVERY 16 /* definitions between two progress calls */

enum SpriteAnim { SPRITE_ANIM_WALK = 0, SPRITE_ANIM_STOP, SPRITE_ANIM_ATTACK, SPRITE_ANIM_DEATH, SPRITE_ANIM_COUNT };

/* A slot of the entity cache. The cache owns the sets; slots are never evicted, and a failed load
   keeps its slot so that later requests answer NULL at once. */
struct EntitySpriteSlot {
    char name[ENTITY_SPRITE_NAME_SIZE];
    AnimSet walk, stop, attack, death;
    int32_t walk_dirs, stop_dirs, attack_dirs, death_dirs; /* facings loaded */
    int32_t status;                                        /* 1 loaded, -1 failed */
};

struct WeaponSpriteSlot {
    char name[SPRITE_CACHE_NAME_SIZE];
    AnimSet walk, stop, attack, death;
    int32_t walk_dirs, stop_dirs, attack_dirs, death_dirs;
    int32_t status; /* 1 loaded, 0 failed */
};

struct ClothesSpriteSlot {
    char name[SPRITE_CACHE_NAME_SIZE];
    char body_type[SPRITE_CACHE_NAME_SIZE];
    AnimSet walk, stop, attack, death;
    int32_t walk_dirs, stop_dirs, attack_dirs, death_dirs;
    int32_t status; /* 1 loaded, -1 failed */
};

/* A running spell effect: one strip of equal frames. The slot owns its bitmap. */
struct SpellEffectSlot {
    int32_t active;
    float x, y, z; /* tiles */
    ALLEGRO_BITMAP *strip;
    int32_t frame_w, frame_h;
    int32_t frame_count;
    int32_t frame;
    double frame_timer;  /* ms */
    int32_t frame_ms;    /* duration of each frame */
    int32_t anchor_x, anchor_y;
};
/* The running game's SPELL_EFFECT_SLOTS effects (GameState, game_state.h): the logic tick advances and
   ends them, the frame draws them. */
SpellEffectSlot *spell_effects_current(void);

/* The caches. A slot is returned only when its status is 1; NULL otherwise (the caller then draws
   the player's own sprites). Names from the server go through the asset resolver's check: a
   refused name loads nothing. */
EntitySpriteSlot *entity_sprite_get(const char *name);
WeaponSpriteSlot *weapon_sprite_get(const char *weapon_id);
ClothesSpriteSlot *clothes_sprite_get(const char *clothing_id, const char *body_type); /* NULL type: "man" */
int entity_sprite_cache_count(void);  /* slots used, failed ones included */
int weapon_sprite_cache_count(void);
int clothes_sprite_cache_count(void);
void sprite_caches_clear(void);              /* frees every set, empties the three caches (F9) */
void sprite_caches_set_filter(int linear);   /* the atlas's later pages and every loaded strip */
/* The filter of every loaded sprite: the entity sprite caches, the atlas pages (and those made
   later), the static object sprites; logs INFO. Temporal anti-aliasing's switch. */
void taa_apply_filter_to_all_sprites(int linear);

/* Loads every definition's sprites; the callback gets (text, done, total, user). */
typedef void (*SpritePrewarmProgressFn)(const char *text, int done, int total, void *user);
void sprite_prewarm_all_with_progress(SpritePrewarmProgressFn progress, void *user);
void sprite_prewarm_all(void);

/* The user data of loading_progress_draw. */
struct LoadingProgressTarget {
    ALLEGRO_DISPLAY *display;
    ALLEGRO_FONT *font;
    int width, height; /* virtual size the screen is drawn at */
};
/* Draws the loading screen into the display's backbuffer and flips (user: LoadingProgressTarget*). */
void loading_progress_draw(const char *text, int done, int total, void *user);

/* Adds the elapsed ms to *timer and advances *frame by whole frame durations of the set's facing,
   at most frame_count of them; after a full loop the timer becomes 0. Frames with a duration of 0
   or less hold. NULL pointers, a facing outside 0..7 or a count below 1: nothing. */
void anim_frame_advance(double *timer, double elapsed_ms, int *frame, const AnimSet *set, int facing,
                        int frame_count);

/* Starts the spell's effect animation at a position (tiles); an empty or refused id: nothing. */
void spell_effect_load(float x, float y, float z, const char *spell_id);
void spell_effects_clear(void); /* destroys every slot's bitmap */
/* Draw callback of a spell effect entry (user: SpellEffectSlot*). */
void sprite_frame_draw_tinted(float x, float y, float zoom, float brightness, void *user);
