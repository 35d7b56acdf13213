/* The character sprite caches, the prewarm, the shared frame timing and the spell effects. */
#include "sprite_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "asset_resolve.h"
#include "clothes.h"
#include "entity_draw.h"
#include "k_allegro5.h"
#include "k_gui.h"
#include "k_log.h"
#include "k_str_utils.h"
#include "loading_screen.h"
#include "npc_def.h"
#include "player_type_list.h"
#include "profile.h"
#include "render/map_renderer.h"
#include "render/sprite_atlas.h"
#include "render/srgb.h"
#include "render/taa.h"
#include "weapon.h"


namespace {

/* The entity, weapon and clothes sprite caches, each filled in load order. */
struct SpriteCaches {
    // Slots are taken from the front and given back only all together, so the entries below each
    // count are the ones in use. The arrays never move, so a slot pointer handed out keeps its
    // address, but its contents are zeroed by sprite_caches_clear.
    EntitySpriteSlot entity[ENTITY_SPRITE_CACHE_MAX];
    WeaponSpriteSlot weapon[WEAPON_SPRITE_CACHE_MAX];
    ClothesSpriteSlot clothes[CLOTHES_SPRITE_CACHE_MAX];
    // Failed loads that took a slot are counted too, so a count is not the number of usable sprite
    // sets.
    int entity_count, weapon_count, clothes_count;
};
SpriteCaches g_sprites = {};

// The order must match anim_sets and anim_dirs: one index picks the file word, the set and the
// facing count together.
const char *const kAnimWords[SPRITE_ANIM_COUNT] = {"walk", "stop", "attack", "death"};

/* The part after the last "/", or the whole name. */
const char *base_of(const char *name) {
    const char *slash = strrchr(name, '/');
    return slash ? slash + 1 : name;
}

/* The base named by a definition's sprite base when it has a "/" with something after it, else
   the id. */
const char *def_base(const char *sprite_base, const char *id) {
    // For example, "weapons/sword" gives "sword", while "weapons/" and plain "sword" both give the
    // id.
    const char *slash = sprite_base ? strrchr(sprite_base, '/') : nullptr;
    return slash && slash[1] ? slash + 1 : id;
}

/* The four sets of a slot, walk to death, and their facing counts. */
template <typename Slot> AnimSet *anim_sets(Slot &s, int a) {
    // Builds the table from the given slot on each call, so the three slot types can share the
    // loops below without a common base type; a must be below SPRITE_ANIM_COUNT.
    AnimSet *sets[SPRITE_ANIM_COUNT] = {&s.walk, &s.stop, &s.attack, &s.death};
    return sets[a];
}
template <typename Slot> int32_t *anim_dirs(Slot &s, int a) {
    int32_t *dirs[SPRITE_ANIM_COUNT] = {&s.walk_dirs, &s.stop_dirs, &s.attack_dirs, &s.death_dirs};
    return dirs[a];
}

/* Loads "<base>_<anim>" from dir into the set; 0 facings when dir is NULL (a refused name). */
int load_anim(AnimSet *set, const char *dir, const char *base, int anim) {
    // The extra 16 bytes hold the underscore, the longest word "attack" and the terminator.
    char prefix[ENTITY_SPRITE_NAME_SIZE + 16];
    snprintf(prefix, sizeof prefix, "%s_%s", base, kAnimWords[anim]);
    // The set is zeroed so that no strip pointers are left in it for the filter or free loops to
    // follow.
    if (!dir) {
        memset(set, 0, sizeof *set);
        return 0;
    }
    return sprite_load_animset(set, dir, prefix);
}

// Zeroing after the free removes the name, status and strip pointers, so the slot can be filled
// again and nothing in it still points at a freed bitmap.
template <typename Slot> void free_slot(Slot &s) {
    for (int a = 0; a < SPRITE_ANIM_COUNT; ++a) sprite_free_animset(anim_sets(s, a));
    memset(&s, 0, sizeof s);
}

template <typename Slot> void filter_slot(Slot &s, int linear) {
    for (int a = 0; a < SPRITE_ANIM_COUNT; ++a)
        for (ALLEGRO_BITMAP *strip : anim_sets(s, a)->strips)
            if (strip) taa_apply_filter_to_bitmap(strip, linear);
}

}  // namespace

// Looks the name up first and loads from disk only on a miss. A failed name keeps its slot with
// status -1, so later calls return null from the lookup without trying the disk again. The caller
// borrows the slot.
EntitySpriteSlot *entity_sprite_get(const char *name) {
    if (!name || !name[0]) return nullptr;
    // Compares no more characters than a stored name can hold, so a name that was cut when copied
    // still finds its slot.
    for (int i = 0; i < g_sprites.entity_count; ++i)
        if (strncmp(g_sprites.entity[i].name, name, ENTITY_SPRITE_NAME_SIZE - 1) == 0)
            return g_sprites.entity[i].status == 1 ? &g_sprites.entity[i] : nullptr;
    if (g_sprites.entity_count >= ENTITY_SPRITE_CACHE_MAX) return nullptr;

    EntitySpriteSlot &s = g_sprites.entity[g_sprites.entity_count];
    memset(&s, 0, sizeof s);
    k_str_copy(s.name, sizeof s.name, name);
    char dir_buf[SPRITE_PATH_SIZE];
    const char *dir = asset_resolve_dir_fallback(name, dir_buf, sizeof dir_buf);
    // The folder comes from the whole name and the file prefix from its last part: "npc/orc" loads
    // "orc_walk" from the folder of "npc/orc", and failing that from "npc/orc/walk".
    const char *base = base_of(name);
    for (int a = 0; a < SPRITE_ANIM_COUNT; ++a) {
        int got = load_anim(anim_sets(s, a), dir, base, a);
        if (got == 0) {
            /* Some sets keep each animation in its own subdirectory. */
            char sub[ENTITY_SPRITE_NAME_SIZE + 16], sub_buf[SPRITE_PATH_SIZE];
            snprintf(sub, sizeof sub, "%s/%s", name, kAnimWords[a]);
            got = load_anim(anim_sets(s, a), asset_resolve_dir_fallback(sub, sub_buf, sizeof sub_buf), base, a);
        }
        *anim_dirs(s, a) = got;
    }
    // Walk alone decides success; the other three may have 0 facings in a usable slot, so their
    // counts need checking before use.
    if (s.walk_dirs == 0) {
        s.status = -1;
        k_log(LOG_WARNING, "Entity '%s': sprites not found at assets/%s/, using player fallback", name, name);
    } else {
        s.status = 1;
        k_log(LOG_INFO, "entity sprite cache: loaded '%s' (walk=%d stop=%d atk=%d death=%d)", name, s.walk_dirs,
              s.stop_dirs, s.attack_dirs, s.death_dirs);
    }
    // Counted only once the slot is complete, and on failure too, which is what makes the failure
    // remembered.
    ++g_sprites.entity_count;
    return s.status == 1 ? &s : nullptr;
}

// Tries the id as a slot name, then the base from the definition, and loads only when neither is
// there. A load without walk frames still takes a slot, so its files are not looked for each
// frame.
WeaponSpriteSlot *weapon_sprite_get(const char *weapon_id) {
    if (!weapon_id || !weapon_id[0]) return nullptr;
    auto find = [](const char *name) -> WeaponSpriteSlot * {
        for (int i = 0; i < g_sprites.weapon_count; ++i)
            if (strncmp(g_sprites.weapon[i].name, name, SPRITE_CACHE_NAME_SIZE - 1) == 0) return &g_sprites.weapon[i];
        return nullptr;
    };
    if (WeaponSpriteSlot *s = find(weapon_id)) return s->status == 1 ? s : nullptr;
    /* The entities of every frame ask again for the weapons they wear: what cannot be loaded is
       told once per name, not once a frame. */
    if (g_sprites.weapon_count >= WEAPON_SPRITE_CACHE_MAX) {
        K_LOG_ONCE_PER(LOG_WARNING, "weapon_sprite_cache full", weapon_id, "weapon_sprite_cache full, cannot load '%s'",
                       weapon_id);
        return nullptr;
    }
    /* An unknown id takes no slot, so that a server's made-up names cannot fill the cache; a
       definition that comes later is still found. */
    const WeaponDef *def = weapon_def_find(weapon_id);
    if (!def) {
        K_LOG_ONCE_PER(LOG_NOTICE, "weapon_sprite_get: no WeaponDef", weapon_id,
                       "weapon_sprite_get: no WeaponDef for '%s'", weapon_id);
        return nullptr;
    }
    // The slot is named by the base and not the id, so weapons whose definitions share a base can
    // share one loaded set.
    const char *base = def_base(def->sprite_base, weapon_id);
    if (strcmp(base, weapon_id) != 0)
        if (WeaponSpriteSlot *s = find(base)) return s->status == 1 ? s : nullptr;

    WeaponSpriteSlot &s = g_sprites.weapon[g_sprites.weapon_count];
    memset(&s, 0, sizeof s);
    k_str_copy(s.name, sizeof s.name, base);
    char dir_buf[SPRITE_PATH_SIZE];
    const char *dir = asset_resolve_dir_fallback(def->sprite_base, dir_buf, sizeof dir_buf);
    for (int a = 0; a < SPRITE_ANIM_COUNT; ++a) *anim_dirs(s, a) = load_anim(anim_sets(s, a), dir, base, a);
    if (s.walk_dirs > 0) {
        s.status = 1;
        k_log(LOG_INFO, "weapon_sprite_cache: loaded '%s' (%d walk, %d stop, %d attack dirs)", base, s.walk_dirs,
              s.stop_dirs, s.attack_dirs);
    } else {
        // The lookups above test for exactly 1, so 0 marks a failed load here just as -1 does in
        // the other caches.
        s.status = 0;
        k_log(LOG_NOTICE, "weapon_sprite_cache: no sprites for '%s'", base);
    }
    ++g_sprites.weapon_count;
    return s.status == 1 ? &s : nullptr;
}

// The key is the pair of base and body type, because the same garment has separate sprites per
// body; a null or empty type means the default body. The definition is read before the lookup, as
// it may supply the base.
ClothesSpriteSlot *clothes_sprite_get(const char *clothing_id, const char *body_type) {
    if (!clothing_id || !clothing_id[0]) return nullptr;
    const char *type = body_type && body_type[0] ? body_type : CLOTHES_DEFAULT_BODY;
    const ClothesDef *def = clothes_def_find(clothing_id);
    const char *base = def_base(def ? def->sprite_base : nullptr, clothing_id);
    for (int i = 0; i < g_sprites.clothes_count; ++i)
        if (strncmp(g_sprites.clothes[i].name, base, SPRITE_CACHE_NAME_SIZE - 1) == 0 &&
            strncmp(g_sprites.clothes[i].body_type, type, SPRITE_CACHE_NAME_SIZE - 1) == 0)
            return g_sprites.clothes[i].status == 1 ? &g_sprites.clothes[i] : nullptr;
    if (g_sprites.clothes_count >= CLOTHES_SPRITE_CACHE_MAX) {
        K_LOG_ONCE_PER(LOG_WARNING, "clothes_sprite_cache full", clothing_id,
                       "clothes_sprite_cache full, cannot load '%s'", clothing_id);
        return nullptr;
    }

    ClothesSpriteSlot &s = g_sprites.clothes[g_sprites.clothes_count];
    memset(&s, 0, sizeof s);
    k_str_copy(s.name, sizeof s.name, base);
    k_str_copy(s.body_type, sizeof s.body_type, type);
    char dir_buf[SPRITE_PATH_SIZE];
    const char *dir = nullptr;
    // Folders are tried in order: by base, by clothing id when that differs, then by the
    // definition's sprite base. The path is copied so that dir points into this function's own
    // buffer.
    if (const char *r = clothes_resolve(base, type)) dir = strncpy(dir_buf, r, sizeof dir_buf - 1);
    if (!dir && strcmp(base, clothing_id) != 0)
        if (const char *r = clothes_resolve(clothing_id, type)) dir = strncpy(dir_buf, r, sizeof dir_buf - 1);
    // strncpy writes no terminator when the source fills the buffer.
    dir_buf[sizeof dir_buf - 1] = '\0';
    if (!dir) {
        if (!def) {
            k_log(LOG_NOTICE, "clothes_sprite_get: no ClothesDef for '%s'", clothing_id);
            s.status = -1;
            ++g_sprites.clothes_count;
            return nullptr;
        }
        // This may still give null for a refused name; load_anim then reports 0 facings for each
        // animation.
        dir = asset_resolve_dir_fallback(def->sprite_base, dir_buf, sizeof dir_buf);
    }
    for (int a = 0; a < SPRITE_ANIM_COUNT; ++a) *anim_dirs(s, a) = load_anim(anim_sets(s, a), dir, base, a);
    // Last try, for files named by the base alone without an animation word; they serve as the
    // walk set. This call goes round load_anim, so dir has to be checked here.
    if (s.walk_dirs == 0 && dir) s.walk_dirs = sprite_load_animset(&s.walk, dir, base);
    // Raised before the result is judged, so both outcomes keep the slot.
    ++g_sprites.clothes_count;
    if (s.walk_dirs == 0) {
        s.status = -1;
        k_log(LOG_DEBUG, "clothes_sprite_cache: no sprites for '%s'", base);
        return nullptr;
    }
    s.status = 1;
    k_log(LOG_INFO, "clothes_sprite_cache: loaded '%s' (%d walk, %d stop, %d atk, %d death dirs)", base, s.walk_dirs,
          s.stop_dirs, s.attack_dirs, s.death_dirs);
    return &s;
}

int entity_sprite_cache_count(void) { return g_sprites.entity_count; }
int weapon_sprite_cache_count(void) { return g_sprites.weapon_count; }
int clothes_sprite_cache_count(void) { return g_sprites.clothes_count; }

// Empties all three caches, failed entries included, so the next request for any name goes to disk
// again. Slot pointers obtained earlier must be fetched anew afterwards.
void sprite_caches_clear(void) {
    /* The last frame's hit records point into these sets: a pick before the next frame must not
       read a freed bitmap. */
    entity_hit_records_clear();
    entity_pick_masks_clear();
    for (int i = 0; i < g_sprites.entity_count; ++i) free_slot(g_sprites.entity[i]);
    for (int i = 0; i < g_sprites.weapon_count; ++i) free_slot(g_sprites.weapon[i]);
    for (int i = 0; i < g_sprites.clothes_count; ++i) free_slot(g_sprites.clothes[i]);
    g_sprites.entity_count = g_sprites.weapon_count = g_sprites.clothes_count = 0;
    k_log(LOG_INFO, "All sprite caches cleared — will reload from disk");
}

// Reaches the atlas and the slots that loaded; a failed slot has no sprites worth changing.
void sprite_caches_set_filter(int linear) {
    sprite_atlas_set_mag_filter(linear);
    for (int i = 0; i < g_sprites.entity_count; ++i)
        if (g_sprites.entity[i].status == 1) filter_slot(g_sprites.entity[i], linear);
    for (int i = 0; i < g_sprites.weapon_count; ++i)
        if (g_sprites.weapon[i].status == 1) filter_slot(g_sprites.weapon[i], linear);
    for (int i = 0; i < g_sprites.clothes_count; ++i)
        if (g_sprites.clothes[i].status == 1) filter_slot(g_sprites.clothes[i], linear);
}

// Adds the map's own sprites, which are not held in these caches, to those covered by
// sprite_caches_set_filter.
void taa_apply_filter_to_all_sprites(int linear) {
    sprite_caches_set_filter(linear);
    map_renderer_set_sprite_filter(linear);
    k_log(LOG_INFO, "taa: applied MAG=%s to all loaded sprite caches (live toggle)", linear ? "LINEAR" : "NEAREST");
}

// Fills the caches by calling the same getters that drawing uses and dropping their results, so
// the first sight of a sprite does not wait for the disk. The progress callback may be null.
void sprite_prewarm_all_with_progress(SpritePrewarmProgressFn progress, void *user) {
    const double start = k_gui_now();
    PlayerTypeDef *types = player_type_scan();
    const int T = player_type_count(types);
    const int npcs = npc_defs_count(), weapons = weapon_defs_count(), clothes = clothes_defs_count();
    const int statics = static_object_defs_count();
    // Clothes count once per player type: 40 NPCs, 20 weapons, 2 types with 30 clothes and 100
    // static objects make 40 + 20 + 60 + 100 = 220.
    const int total = npcs + weapons + T * clothes + statics;
    auto report = [&](const char *text, int done) {
        if (progress) progress(text, done, total, user);
    };

    int done = 0, npc_requests = 0, weapon_requests = 0, clothes_requests = 0;
    report("Loading NPC sprites", 0);
    for (int i = 0; i < npcs; ++i) {
        const NpcDef *d = npc_def_get(i);
        if (d && d->sprite_base[0]) {
            entity_sprite_get(d->sprite_base);
            ++npc_requests;
        }
        // Counts skipped definitions as well, since the total includes them; otherwise the
        // progress would end short.
        if (++done % SPRITE_PREWARM_PROGRESS_EVERY == 0) report("Loading NPC sprites", done);
    }
    report("Loading weapons", done);
    for (int i = 0; i < weapons; ++i) {
        const WeaponDef *d = weapon_def_get(i);
        if (d && d->id[0]) {
            weapon_sprite_get(d->id);
            ++weapon_requests;
        }
        if (++done % SPRITE_PREWARM_PROGRESS_EVERY == 0) report("Loading weapons", done);
    }
    report("Loading clothes", done);
    for (int t = 0; t < T; ++t)
        for (int i = 0; i < clothes; ++i) {
            const ClothesDef *d = clothes_def_get(i);
            if (d && d->id[0]) {
                // The body type name comes from the scanned list, so that list is freed only after
                // this loop.
                clothes_sprite_get(d->id, types[t].name);
                ++clothes_requests;
            }
            if (++done % SPRITE_PREWARM_PROGRESS_EVERY == 0) report("Loading clothes", done);
        }
    if (types) player_type_scan_free(types);
    report("Loading static objects", done);
    map_renderer_prewarm_static_sprites();
    // The static objects are prewarmed in one call without steps, so they are added here in one
    // jump: 120 + 100 = 220 in the example above, which equals the total.
    report("Done", statics + done);
    // Dividing by the number of types gives the clothes per type; the lower bound of 1 avoids a
    // division by zero when no type was found.
    k_log(LOG_INFO, "sprite_prewarm: NPCs=%d weapons=%d clothes=%d (× %d types) — %.2fs total", npc_requests,
          weapon_requests, clothes_requests / std::max(1, T), T, k_gui_now() - start);
}

void sprite_prewarm_all(void) { sprite_prewarm_all_with_progress(nullptr, nullptr); }

// Matches the prewarm's callback; user must point to a LoadingProgressTarget. Each call draws and
// flips a whole frame itself, as the loading runs without returning to the caller's loop.
void loading_progress_draw(const char *text, int done, int total, void *user) {
    const LoadingProgressTarget *t = static_cast<const LoadingProgressTarget *>(user);
    if (!t || !t->display) return;
    k_log(LOG_DEBUG, "loading: %s %d/%d", text ? text : "Loading", done, std::max(1, total));
    // Set on each call, so the screen is drawn to the display whatever bitmap was the target
    // before.
    al_set_target_backbuffer(t->display);
    loading_screen_draw(t->font, t->width, t->height, text ? text : "Loading", done, std::max(1, total));
    al_flip_display();
}

// Spends the gathered time frame by frame and keeps the rest in the timer. With four frames of 100
// ms, frame 0 and 250 ms gathered, it moves to frame 2 and leaves 50.
void anim_frame_advance(double *timer, double elapsed_ms, int *frame, const AnimSet *set, int facing,
                        int frame_count) {
    if (!timer || !frame || !set || facing < 0 || facing >= FACING_COUNT || frame_count < 1) return;
    const int count = std::min(frame_count, SPRITE_MAX_FRAMES);
    *timer += elapsed_ms;
    int steps = 0;
    // At most one full round per call, so a long pause cannot keep the loop running.
    for (; steps < count; ++steps) {
        // The unsigned remainder keeps the index in range even for a frame that is negative or
        // left over from a longer animation.
        const int index = (int)((unsigned)*frame % (unsigned)count);
        const int duration = set->frames[facing][index].duration_ms;
        // A duration of zero or less holds the frame.
        if (duration <= 0 || duration > *timer) break;
        *timer -= duration;
        *frame = (index + 1) % count;
    }
    // A full round was used up, so any remaining backlog is dropped and the animation does not
    // race to catch up.
    if (steps == count) *timer = 0.0;
}

// Loads the strip and its text file, works out the frames and starts the effect at the given
// place. An id with folders uses its last part for the files: "fire/bolt" reads
// "spells/fire/bolt/bolt.png". The slot owns the strip once it is stored there.
void spell_effect_load(float x, float y, float z, const char *spell_id) {
    if (!spell_id || !spell_id[0]) return;
    const char *base = base_of(spell_id);
    char rel[SPRITE_PATH_SIZE], png[SPRITE_PATH_SIZE], txt[SPRITE_PATH_SIZE];
    snprintf(rel, sizeof rel, "spells/%s/%s.png", spell_id, base);
    const char *png_path = asset_resolve_file_fallback(rel, png, sizeof png);
    snprintf(rel, sizeof rel, "spells/%s/%s.txt", spell_id, base);
    const char *txt_path = asset_resolve_file_fallback(rel, txt, sizeof txt);
    if (!png_path) return; /* a refused id loads nothing */
    ALLEGRO_BITMAP *strip = k_load_bitmap(png_path, 0);
    if (!strip) {
        K_LOG_ONCE_PER(LOG_WARNING, "spell effect strip", png_path, "spell effect: %s could not be loaded", png_path);
        return;
    }
    srgb_promote_bitmap(strip);

    // These defaults lead to the rejection below when the text file is missing or its frame size
    // cannot be read.
    int magic = 0, fw = 0, fh = 0, last = -1, ax = 0, ay = 0, ms = 0;
    if (FILE *f = txt_path ? fopen(txt_path, "r") : nullptr) {
        if (fscanf(f, "%d", &magic) == 1 && fscanf(f, "%d %d %d", &fw, &fh, &last) == 3)
            if (fscanf(f, "%d %d %*d %*d %d", &ax, &ay, &ms) != 3) ax = ay = ms = 0;
        fclose(f);
    }
    const long long width = al_get_bitmap_width(strip);
    long long count = 0;
    // The file gives the last frame's index, so the count is one more, limited to what the strip
    // holds: a width of 640 with frames of 64 allows 10, even if the file says last = 11. The
    // 64-bit sum cannot overflow on a huge index.
    if (fw > 0 && fh > 0) count = width >= ((long long)last + 1) * fw ? (long long)last + 1 : width / fw;
    if (fw <= 0 || fh <= 0 || count <= 0) {
        // No slot holds the strip yet, so it has to be destroyed here.
        al_destroy_bitmap(strip);
        return;
    }
    int slot = 0;
    SpellEffectSlot *effects = spell_effects_current();
    while (slot < SPELL_EFFECT_SLOTS && effects[slot].active) ++slot;
    // With every slot active, the effect in slot 0 gives way to the new one.
    if (slot == SPELL_EFFECT_SLOTS) slot = 0;
    SpellEffectSlot &s = effects[slot];
    // An inactive slot may still hold its strip, so this is checked for a free slot as well as for
    // a replaced one.
    if (s.strip) al_destroy_bitmap(s.strip);
    s = SpellEffectSlot{};
    s.active = 1;
    s.x = x, s.y = y, s.z = z;
    s.strip = strip;
    s.frame_w = fw, s.frame_h = fh;
    s.frame_count = (int32_t)count;
    s.frame_ms = ms < 1 ? SPELL_EFFECT_DEFAULT_FRAME_MS : ms;
    s.anchor_x = ax, s.anchor_y = ay;
}

// Works on the current effect list only. Resetting each slot after the destroy keeps a later load
// from destroying the same strip twice.
void spell_effects_clear(void) {
    for (SpellEffectSlot &s : std::span(spell_effects_current(), SPELL_EFFECT_SLOTS)) {
        if (s.strip) al_destroy_bitmap(s.strip);
        s = SpellEffectSlot{};
    }
}

// The effect's draw callback: user is its SpellEffectSlot, which must still be alive when this
// runs. A frame outside the strip draws nothing.
void sprite_frame_draw_tinted(float x, float y, float zoom, float brightness, void *user) {
    const SpellEffectSlot *s = static_cast<const SpellEffectSlot *>(user);
    if (!s || !s->strip || s->frame < 0 || s->frame >= s->frame_count) return;
    const bool timed = profile_enabled() != 0;
    const double start = timed ? k_gui_now() : 0.0;
    // One factor for all four channels: 0.5 halves the alpha along with the colour.
    const float b = brightness;
    const int drawn =
        k_draw_tinted_scaled_bitmap(s->strip, al_map_rgba_f(b, b, b, b), (float)s->frame * (float)s->frame_w, 0.0f,
                                    (float)s->frame_w, (float)s->frame_h, x - (float)s->anchor_x * zoom,
                                    y - (float)s->anchor_y * zoom, (float)s->frame_w * zoom, (float)s->frame_h * zoom, 0);
    // Counted on every draw, while the clock is read only when profiling is on.
    g_draw_calls += drawn;
    if (timed) {
        // The clock runs in seconds; the factor turns them into microseconds.
        g_profile_acc.world_cb_us += (k_gui_now() - start) * 1e6;
        g_profile_acc.world_cb_draws += drawn;
    }
}
