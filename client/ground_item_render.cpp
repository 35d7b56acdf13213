/*
 * Turns the list of items on the ground into entries for the isometric draw pass and keeps the
 * sprites they use. A caller's list is copied into the current record; building the entries finds
 * each item's sprite, fills a draw record and points the entry at it, and the entry's callback
 * later draws the sprite or a coloured diamond. A name is looked for on disk once, and a miss is
 * remembered like a hit until the caches are freed. Entries point into the shared record, so they
 * must be drawn before the next build or cache clearing. A record must be current for every call
 * here.
 */
#include "ground_item_render.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "asset_resolve.h"
#include "clothes.h"
#include "def_table.h"
#include "k_allegro5.h"
#include "k_log.h"
#include "profile.h"
#include "weapon.h"

namespace {

constexpr size_t kPathSize = 512;
constexpr float kXrayAlpha = 0.5f, kObjHeight = 0.5f, kHalfWidth = 12.0f;
constexpr float kDiamondHalfW = 10.0f, kDiamondHalfH = 6.0f;
constexpr float kHoverRedBlue = 0.55f; /* the hovered sprite's red and blue factor: a green tint */

// Indexed by item type, as kTypeColours is, so both tables must keep the order of the types. Each
// name serves as both the directory under items/ and the file prefix.
const char *const kGenericNames[GROUND_SPRITE_GENERIC_COUNT] = {"generic-none",    "generic-weapon", "generic-clothes",
                                                                "generic-potion",  "generic-scroll", "gold"};
const float kTypeColours[GROUND_SPRITE_GENERIC_COUNT][3] = {{0.5f, 0.5f, 0.5f},  {0.7f, 0.3f, 0.1f},
                                                            {0.3f, 0.3f, 0.8f},  {0.8f, 0.1f, 0.2f},
                                                            {0.9f, 0.85f, 0.5f}, {0.95f, 0.85f, 0.2f}};

// Dereferences without a test, so nothing here may be called while no record is current.
GroundItemRender &ground() { return *ground_item_render_current(); }

/* The prefix's ground strips first ("<p>_ground_<facing>"), else its plain strips. */
int read_animset(AnimSet *set, const char *dir, const char *prefix) {
    // Room for a full name, the 7 characters of "_ground" and the terminator.
    char ground[GROUND_ITEM_NAME_SIZE + 16];
    snprintf(ground, sizeof ground, "%s_ground", prefix);
    const int n = sprite_load_animset(set, dir, ground);
    return n > 0 ? n : sprite_load_animset(set, dir, prefix);
}

/* The set from a relative directory that the resolver accepts and finds; 0 otherwise. */
int load_from(AnimSet *set, const char *rel_dir, const char *prefix) {
    char dir[kPathSize];
    if (!asset_resolve_dir(rel_dir, dir, sizeof dir)) return 0;
    return read_animset(set, dir, prefix);
}

// Gold, untyped items and unknown types share the items folder.
const char *folder_of(int type) {
    switch (type) {
        case GROUND_ITEM_WEAPON:
            return "weapons";
        case GROUND_ITEM_CLOTHES:
            return "clothes";
        case GROUND_ITEM_POTION:
            return "potions";
        case GROUND_ITEM_SCROLL:
            return "scrolls";
        default:
            return "items";
    }
}

/* Weapons and clothes also draw from their definition's strips: the path is the directory, its
   last part the file prefix. */
int load_from_sprite_base(AnimSet *set, const char *name, int type) {
    const char *base = nullptr;
    if (type == GROUND_ITEM_WEAPON) {
        const WeaponDef *d = weapon_def_find(name);
        base = d ? d->sprite_base : nullptr;
    } else if (type == GROUND_ITEM_CLOTHES) {
        const ClothesDef *d = clothes_def_find(name);
        base = d ? d->sprite_base : nullptr;
    }
    if (!base || !base[0]) return 0;
    // A base of "a/b/cap" gives the directory "a/b/cap" and the prefix "cap". One ending in a
    // slash leaves no prefix and is refused.
    const char *slash = strrchr(base, '/');
    const char *prefix = slash ? slash + 1 : base;
    // A longer prefix would be cut in read_animset's buffer and could look for the wrong files.
    if (!prefix[0] || strlen(prefix) >= GROUND_ITEM_NAME_SIZE) return 0;
    return load_from(set, base, prefix);
}

// Fills a cache slot and settles its state: 1 with strips loaded, -1 when none were found. The
// item's own folder goes first, for instance "weapons/axe" with prefix "axe"; only weapons and
// clothes then fall back to their definition.
void load_named(GroundSprite &s, const char *name, int type) {
    def_copy_text(s.name, sizeof s.name, name);
    memset(&s.anim, 0, sizeof s.anim);
    char rel[kPathSize];
    snprintf(rel, sizeof rel, "%s/%s", folder_of(type), s.name);
    int facings = load_from(&s.anim, rel, s.name);
    if (facings <= 0 && (type == GROUND_ITEM_WEAPON || type == GROUND_ITEM_CLOTHES))
        facings = load_from_sprite_base(&s.anim, s.name, type);
    if (facings > 0) {
        s.state = 1;
        k_log(LOG_INFO, "ground_sprite: loaded '%s' (%d dirs)", s.name, facings);
    } else {
        s.state = -1;
        k_log(LOG_DEBUG, "ground_sprite: no sprite for '%s'", s.name);
    }
}

GroundSprite *generic_for(int type) {
    GroundItemRender &gr = ground();
    if (type < 0 || type >= GROUND_SPRITE_GENERIC_COUNT) return nullptr;
    GroundSprite &g = gr.generic[type];
    if (!gr.generic_tried[type]) {
        // Set before loading, so a missing file is not looked for again on every build.
        gr.generic_tried[type] = true;
        def_copy_text(g.name, sizeof g.name, kGenericNames[type]);
        memset(&g.anim, 0, sizeof g.anim);
        char rel[kPathSize];
        snprintf(rel, sizeof rel, "items/%s", g.name);
        if (load_from(&g.anim, rel, g.name) > 0) {
            g.state = 1;
            k_log(LOG_INFO, "ground_sprite: loaded generic '%s'", g.name);
        } else {
            g.state = -1;
            k_log(LOG_DEBUG, "ground_sprite: no generic for type %d", type);
        }
    }
    return g.state == 1 ? &g : nullptr;
}

// Only state 1 holds loaded strips to release. Zeroing the slot also drops the remembered miss, so
// the sprite can be tried afresh.
void free_sprite(GroundSprite &s) {
    if (s.state == 1) sprite_free_animset(&s.anim);
    memset(&s, 0, sizeof s);
}

// Leaves the draw records alone: their sprite pointers lead to emptied slots afterwards, so no
// entry built earlier should be relied on.
void free_caches(void) {
    GroundItemRender &gr = ground();
    for (int i = 0; i < gr.named_count; ++i) free_sprite(gr.named[i]);
    for (int t = 0; t < GROUND_SPRITE_GENERIC_COUNT; ++t) {
        if (gr.generic_tried[t]) free_sprite(gr.generic[t]);
        gr.generic_tried[t] = false;
    }
    gr.named_count = 0;
}

/* ------------------------------------------------------------------ drawing */

void draw_diamond(float x, float y, float zoom, float b, int type) {
    k_hold_bitmap_drawing(false); /* held bitmaps of the objects before go under it */
    const float(&c)[3] = kTypeColours[type >= 0 && type < GROUND_SPRITE_GENERIC_COUNT ? type : GROUND_ITEM_NONE];
    /* Allegro's polygon filler takes its corners counter-clockwise on the screen. */
    const float pts[8] = {x, y - kDiamondHalfH * zoom, x - kDiamondHalfW * zoom, y,
                          x, y + kDiamondHalfH * zoom, x + kDiamondHalfW * zoom, y};
    // Colour and alpha are both scaled by b, which suits Allegro's default premultiplied blending.
    al_draw_filled_polygon(pts, 4, al_map_rgba_f(c[0] * b, c[1] * b, c[2] * b, b));
    al_draw_polygon(pts, 4, ALLEGRO_LINE_JOIN_ROUND, al_map_rgba_f(0, 0, 0, 0.6f * b), zoom, 1.0f);
    g_draw_calls += 2;
}

// Only the first frame of the first facing is drawn on the ground, so that is the one that must be
// present.
bool sprite_drawable(const GroundSprite *s) {
    return s && s->state == 1 && s->anim.frame_count[0] > 0 && s->anim.frames[0][0].loaded &&
           s->anim.frames[0][0].bitmap;
}

void draw_sprite_cb(float x, float y, float zoom, float b, void *user) {
    const GroundItemDrawRecord *r = static_cast<const GroundItemDrawRecord *>(user);
    if (!r || !sprite_drawable(r->sprite)) {
        draw_diamond(x, y, zoom, b, GROUND_ITEM_NONE);
        return;
    }
    const AnimFrame &f = r->sprite->anim.frames[0][0];
    const float w = static_cast<float>(al_get_bitmap_width(f.bitmap)), h = static_cast<float>(al_get_bitmap_height(f.bitmap));
    // Hovering lowers red and blue and keeps green and alpha: with b at 0.8 the tint is 0.44, 0.8,
    // 0.44.
    const ALLEGRO_COLOR tint =
        r->hovered ? al_map_rgba_f(kHoverRedBlue * b, b, kHoverRedBlue * b, b) : al_map_rgba_f(b, b, b, b);
    // The frame's anchor lands on x, y. With offset 0, anchor 16, zoom 2 and x 100, the left edge
    // is at 100 - 32 = 68. Draw calls are added only when the bitmap was drawn.
    if (k_draw_tinted_scaled_bitmap(f.bitmap, tint, 0, 0, w, h, x + static_cast<float>(f.offset_x - f.anchor_x) * zoom,
                                    y + static_cast<float>(f.offset_y - f.anchor_y) * zoom, w * zoom, h * zoom, 0))
        g_draw_calls += k_bitmap_draw_calls(f.bitmap);
}

// Differs from draw_sprite_cb in the fallback: a missing sprite gives a diamond in the colour of
// the item's type.
void draw_typed_cb(float x, float y, float zoom, float b, void *user) {
    const GroundItemDrawRecord *r = static_cast<const GroundItemDrawRecord *>(user);
    if (r && sprite_drawable(r->sprite))
        draw_sprite_cb(x, y, zoom, b, user);
    else
        draw_diamond(x, y, zoom, b, r ? r->type : GROUND_ITEM_NONE);
}

}  // namespace

// Frees by the counts and flags already in the record, so that must be at its initial value or
// hold the caches of an earlier run. hover_id becomes -1 so that an item with id 0 is not tinted
// from the start.
int ground_item_render_init(void) {
    free_caches();
    ground_item_render_clear_list();
    ground().hover_id = -1;
    k_log(LOG_INFO, "ground_item_render: initialized");
    return 1;
}

// Must run while the record is still current, since it reaches the caches through it.
void ground_item_render_shutdown(void) {
    free_caches();
    ground_item_render_clear_list();
}

// The item list stays, so the next build loads the sprites it needs again.
void ground_item_render_clear_sprites(void) {
    GroundItemRender &gr = ground();
    free_caches();
    /* Records of the last frame point into the caches. */
    memset(gr.records, 0, sizeof gr.records);
    k_log(LOG_DEBUG, "ground_item_render: sprite caches cleared");
}

void ground_item_render_clear_list(void) {
    GroundItemRender &gr = ground();
    memset(gr.items, 0, sizeof gr.items);
    gr.item_count = 0;
}

void ground_item_render_set_list(int count, const int *ids, const int *types, const char (*names)[GROUND_ITEM_NAME_SIZE],
                                 const int *qtys, const float *xs, const float *ys, const float *zs) {
    GroundItemRender &gr = ground();
    // Emptied before the arguments are checked: a count of 0 or a missing array leaves an empty
    // list, not the old one.
    ground_item_render_clear_list();
    if (count < 1 || !ids || !types || !names || !qtys || !xs || !ys || !zs) return;
    // Items beyond the capacity are dropped from the end.
    const int n = std::min(count, GROUND_ITEM_MAX);
    for (int i = 0; i < n; ++i) {
        GroundItem &it = gr.items[i];
        it.id = ids[i];
        it.type = types[i];
        /* A slot that lacks its terminator is cut at 63 characters. */
        const size_t len = strnlen(names[i], GROUND_ITEM_NAME_SIZE - 1);
        memcpy(it.name, names[i], len);
        it.name[len] = '\0';
        it.qty = qtys[i];
        it.x = xs[i], it.y = ys[i], it.z = zs[i];
        it.active = 1;
    }
    gr.item_count = n;
}

// Hands out the record's own array, not a copy; the next set or clear overwrites it.
GroundItem *ground_item_render_get_list(int *out_count) {
    GroundItemRender &gr = ground();
    if (out_count) *out_count = gr.item_count;
    return gr.items;
}

void ground_item_render_set_hover(int id) { ground().hover_id = id; }

GroundSprite *ground_item_render_sprite_for(const char *name, int type) {
    GroundItemRender &gr = ground();
    if (!name || !name[0]) return nullptr;
    char key[GROUND_ITEM_NAME_SIZE];
    // Cut to the slot size before comparing, so an overlong name finds the slot stored under its
    // shortened form and does not fill a new one on each call.
    def_copy_text(key, sizeof key, name);
    for (int i = 0; i < gr.named_count; ++i)
        if (strcmp(gr.named[i].name, key) == 0) return gr.named[i].state == 1 ? &gr.named[i] : generic_for(type);
    if (gr.named_count >= GROUND_SPRITE_NAMED_MAX) return generic_for(type);
    // The slot is taken even when loading fails, which is how the miss is remembered. Once all
    // slots are used, new names get the generic sprite without a disk lookup.
    GroundSprite &s = gr.named[gr.named_count++];
    load_named(s, key, type);
    return s.state == 1 ? &s : generic_for(type);
}

int ground_item_render_build_entries(IsoDrawItem *entries, int capacity) {
    GroundItemRender &gr = ground();
    if (!entries || capacity <= 0) return 0;
    int n = 0;
    for (int i = 0; i < gr.item_count && n < capacity && n < GROUND_ITEM_MAX; ++i) {
        const GroundItem &it = gr.items[i];
        if (!it.active) continue;
        // Indexed by n, not i, so records and entries stay packed in step: with the second of
        // three items inactive, the first and third fill places 0 and 1.
        GroundItemDrawRecord &r = gr.records[n];
        r.sprite = ground_item_render_sprite_for(it.name, it.type);
        r.hovered = it.id == gr.hover_id ? 1 : 0;
        r.type = it.type;
        IsoDrawItem &e = entries[n++];
        e = IsoDrawItem{};
        e.x = it.x, e.y = it.y, e.z = it.z;
        e.xray_alpha = kXrayAlpha;
        e.obj_height = kObjHeight;
        e.half_width = kHalfWidth;
        e.clip_y = ISO_DRAW_NO_CLIP;
        // Types outside weapon to gold use the plain callback, whose diamond has the colour of
        // GROUND_ITEM_NONE.
        e.draw = it.type >= GROUND_ITEM_WEAPON && it.type <= GROUND_ITEM_GOLD ? draw_typed_cb : draw_sprite_cb;
        e.user_data = &r;
    }
    return n;
}
