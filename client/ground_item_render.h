/* Items lying on the ground, as the server lists them: a ground sprite chosen per item (a sprite
   named after the item, else a generic sprite of its type, else a coloured diamond), handed to the
   map drawing as depth-sorted draw entries, the item under the pointer tinted green. The list
   arrives whole in one message. A list of at most 256, part of the running game's record
   (GameState, game_state.h); main thread only. */
#pragma once

#include <cstdint>

#include "k_iso_draw.h"
#include "sprite.h"

#define GROUND_ITEM_MAX 256
#define GROUND_ITEM_NAME_SIZE 64
#define GROUND_SPRITE_NAMED_MAX 64   /* distinct item names with a cached sprite */
#define GROUND_SPRITE_GENERIC_COUNT 6 /* one per GroundItemType */

enum GroundItemType { GROUND_ITEM_NONE = 0, GROUND_ITEM_WEAPON, GROUND_ITEM_CLOTHES, GROUND_ITEM_POTION,
                      GROUND_ITEM_SCROLL, GROUND_ITEM_GOLD };

struct GroundItem {
    int32_t id;                       /* the server's item id */
    int32_t type;                     /* GroundItemType */
    char name[GROUND_ITEM_NAME_SIZE]; /* item definition id */
    int32_t qty;
    float x, y, z;                    /* tiles and height */
    int32_t active;                   /* 1 for every listed item */
};

/* A cached ground sprite; only facing 0, frame 0 is drawn. Owned by the module's caches. */
struct GroundSprite {
    char name[GROUND_ITEM_NAME_SIZE];
    AnimSet anim;
    int32_t state; /* 1 loaded, -1 tried and failed, 0 never tried */
};

/* The draw record of a listed item: its sprite, whether it is under the pointer, its type. */
struct GroundItemDrawRecord {
    GroundSprite *sprite;
    int32_t hovered;
    int32_t type;
};

/* The item list the server last sent, the sprite caches, the frame's draw records and the hover. */
struct GroundItemRender {
    GroundItem items[GROUND_ITEM_MAX];
    int item_count;
    GroundSprite named[GROUND_SPRITE_NAMED_MAX];
    int named_count;
    GroundSprite generic[GROUND_SPRITE_GENERIC_COUNT];
    bool generic_tried[GROUND_SPRITE_GENERIC_COUNT];
    GroundItemDrawRecord records[GROUND_ITEM_MAX];
    int hover_id = -1;
};
GroundItemRender *ground_item_render_current(void);

int ground_item_render_init(void);          /* empty caches and list; 1 */
void ground_item_render_shutdown(void);     /* frees the loaded sprites; empties the caches and list */
void ground_item_render_clear_sprites(void); /* frees and forgets every sprite: failed names are tried again */

void ground_item_render_clear_list(void); /* no items */
/* Replaces the list with the first min(count, 256) items; names are 64-byte slots. */
void ground_item_render_set_list(int count, const int *ids, const int *types, const char (*names)[GROUND_ITEM_NAME_SIZE],
                                 const int *qtys, const float *xs, const float *ys, const float *zs);
GroundItem *ground_item_render_get_list(int *out_count); /* the array; *out_count (may be NULL) the count */
void ground_item_render_set_hover(int id);               /* the item under the pointer, -1 none */

/* The sprite to draw for an item: its named sprite, else the generic one of its type; NULL when
   neither loads, and for a NULL or empty name. Loads lazily through the asset resolver. */
GroundSprite *ground_item_render_sprite_for(const char *name, int type);
/* One draw entry per listed item, at most capacity; the number written. */
int ground_item_render_build_entries(IsoDrawItem *entries, int capacity);
