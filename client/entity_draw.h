/* Drawing the entities inside the isometric engine's depth order and picking them afterwards:
   the record each drawn entity gets per frame (filled by entity_records), the engine's draw
   callback that draws its layered sprites, target ring, speech label, quest marker and debug box
   and leaves a hit record of its body frame, and the pixel-exact pick over those hit records
   between frames. Also the names shown for entities and interactive map objects. Main thread
   only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <cstddef>
#include <cstdint>

#include "k_iso_draw.h"
#include "map.h"
#include "sprite.h"

#define ENTITY_CLOTHING_LAYERS 7      /* head, chest, legs, feet, gloves, belt, shield */
#define ENTITY_HIT_RECORDS_MAX 256    /* picks per frame; later entities cannot be picked */
#define ENTITY_DRAW_CHAT_SIZE 64
#define ENTITY_COMPOSITE_SIZE 256     /* the translucent path's picture of an entity */
#define ENTITY_COMPOSITE_SLOTS 32     /* see-through pictures composed before the world pass */
#define ENTITY_COMPOSITE_COLUMNS 8    /* slots a row of their page holds */
#define ENTITY_COMPOSITE_GUTTER 1     /* transparent texels around each slot: filtering reads no neighbour */
#define ENTITY_COMPOSITE_ANCHOR_X 128 /* where the layers' hot point sits in it */
#define ENTITY_COMPOSITE_ANCHOR_Y 208
#define ENTITY_PICK_ALPHA 0.1f        /* a pixel above this alpha is the entity */
#define ENTITY_OPAQUE_ALPHA 0.999f    /* at or above: the opaque path */

struct ClientEntity;

/* One drawn entity of one frame; the array lives beside the frame's draw items (entry i's record
   is record i). The sets belong to the sprite caches or the player's base sets. */
struct EntityDrawRecord {
    const AnimSet *body;
    const AnimSet *layers[ENTITY_CLOTHING_LAYERS]; /* NULL: no layer in that slot */
    const AnimSet *weapon;
    int32_t facing;       /* strip 0-7 */
    int32_t frame;        /* within the body's strip */
    char chat_text[ENTITY_DRAW_CHAT_SIZE];
    float chat_alpha;
    ALLEGRO_FONT *font;
    int32_t is_target;
    ALLEGRO_COLOR target_colour;
    float target_pulse;
    int32_t debug_overlay;
    int32_t is_npc;
    int32_t eid;
    int32_t kind;
    float light_r, light_g, light_b;
    float hover_r, hover_g, hover_b;
    int32_t quest_marker; /* 1 "!", 2 "?" */
    float alpha;          /* 0.25 translucent, else 1 */
};

/* Where an entity's body frame was drawn in the last frame. */
struct EntityHitRecord {
    int32_t eid, kind;
    float x, y, zoom;          /* the screen point the engine gave and its zoom */
    ALLEGRO_BITMAP *bitmap;    /* the body frame's; belongs to the sprite set */
    int32_t anchor_x, anchor_y, offset_x, offset_y;
};

/* The hit records of the last world pass, in drawing order; the pick reads them between frames. */
struct EntityHits {
    EntityHitRecord records[ENTITY_HIT_RECORDS_MAX];
    int count;
};
EntityHits *entity_hits_current(void); /* the running game's (GameState, game_state.h) */
/* Where a hit record's body frame lies on screen: [left, right) x [top, bottom), with its size
   in texels and the zoom it was drawn at. */
struct EntityHitRect {
    float left, top, right, bottom, zoom;
    int w, h;
};
/* The rectangle of the record for a frame of w x hgt pixels (the size of h.bitmap); false for a
   record drawn at no zoom. */
inline bool entity_hit_rect(const EntityHitRecord &h, int w, int hgt, EntityHitRect *out) {
    if (!(h.zoom > 0)) return false;
    const float left = h.x + (h.offset_x - h.anchor_x) * h.zoom, top = h.y + (h.offset_y - h.anchor_y) * h.zoom;
    *out = EntityHitRect{left, top, left + w * h.zoom, top + hgt * h.zoom, h.zoom, w, hgt};
    return true;
}
/* The texel under the screen point, in *bx, *by; false when the point lies outside. */
inline bool entity_hit_rect_texel(const EntityHitRect &r, float px, float py, int *bx, int *by) {
    if (px < r.left || px >= r.right || py < r.top || py >= r.bottom) return false;
    *bx = static_cast<int>((px - r.left) / r.zoom), *by = static_cast<int>((py - r.top) / r.zoom);
    return *bx >= 0 && *by >= 0 && *bx < r.w && *by < r.h;
}
/* The texel of the record's body frame under the screen point, in *bx, *by; false when the point
   lies outside the frame as drawn (or the record has no frame). */
bool entity_hit_texel(const EntityHitRecord &h, float px, float py, int *bx, int *by);
/* The frame drawing starts each world pass with no hit records and no composed pictures; freeing
   the sprite sets they point into (the caches' clear) must drop them too. Records are made only
   after it (the pick learns each record's mask once between two clears). */
void entity_hit_records_clear(void);
/* Composes the pictures of the entity entries among the frame's draw items (callback
   entity_draw_cb) that are likely to be drawn see-through: the translucent ones and those drawn
   see-through in the last frame, at most ENTITY_COMPOSITE_SLOTS different ones, each into a slot
   of one page, with one target switch and one draw. Called after entity_hit_records_clear and
   before the world pass targets the world buffer: a see-through entity composed here is drawn
   without switching the target mid-pass, and the pictures of a frame share one texture, so that
   its see-through drawings join one held run. The target is restored; when it composed any, it
   returns once OpenGL has drawn everything queued so far. */
void entity_composites_prepare(const IsoDrawItem *items, int count);

/* The engine's draw callback (user: EntityDrawRecord*). Set as the engine's self-clipping
   callback (iso_draw_set_self_clipping), it cuts a see-through redraw's picture to the part the
   redraw shows, and draws its ring and labels inside a clipping rectangle narrowed to it. */
void entity_draw_cb(float x, float y, float zoom, float brightness, void *record);
/* One frame at the screen point of its hot spot, premultiplied, tinted by the colour and alpha. */
void sprite_layer_draw(const AnimFrame *frame, float x, float y, float zoom, float alpha, float r, float g, float b);
/* The entity whose last drawn body frame has a pixel above 0.1 alpha under the point, the most
   recently drawn first (what lies in front); -1 for none. excluded_eid is never picked; *is_npc
   (may be NULL) is 1 when the one found was drawn as a friendly NPC (kind 2). */
int entity_pick_at(float x, float y, int excluded_eid, int *is_npc);
/* The pick reads each body frame's pixels once and keeps them, by the bitmap's address: whoever
   destroys bitmaps that were drawn as body frames calls this first (the sprite caches' clear and
   entity_draw_shutdown do). */
void entity_pick_masks_clear(void);
/* Releases the translucent path's pictures (shutdown). */
void entity_draw_shutdown(void);

/* The name shown for an entity: a player's display name, its NPC definition's name, the last part
   of its sprite name, or "Entity" / "Player". */
void entity_display_name(const ClientEntity *entity, char *buffer, size_t size);
/* The label of a door, portal, stairway or chest, with its destination map or required level. */
void interactive_object_label(const MapObject *object, char *buffer, size_t size);
