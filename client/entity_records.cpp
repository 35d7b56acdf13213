/*
 * Walks the entity table and turns each entity worth drawing into a pair: an object entry for the
 * isometric engine and the draw record it points to. For each one it filters out unused,
 * long-dead, hidden and undrawable entries, picks the sets for body, clothes and weapon into a
 * Choice, moves the animation clock, then fills in lighting, tints, chat and size. The pass also
 * writes back to the entities, through their clocks and expired chat lines, and can clear the
 * current target. Calling it twice for one frame would therefore run the animations at double
 * speed.
 */
#include "entity_records.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "game_rules.h"
#include "lighting.h"
#include "sprite_cache.h"
#include "state/entity_manager.h"
#include "target_select.h"
#include "world/map_world.h"

namespace {

// Accepts a null set, so the result of a failed lookup can be passed straight in. The facing is
// not checked and must already lie in 0..7.
bool has_frames(const AnimSet *set, int f) { return set && set->frame_count[f] > 0; }

// One facing with frames is enough to count as loaded, so callers still have to test has_frames
// for the facing they want to draw.
bool loaded(const AnimSet *set) {
    if (!set) return false;
    for (int f = 0; f < FACING_COUNT; ++f)
        if (set->frame_count[f] > 0) return true;
    return false;
}

/* A cache entry's set when it loaded any facing, else NULL. */
template <typename Slot>
const AnimSet *entry_set(const Slot *slot, int anim) {
    // Null in, null out: a failed cache lookup can go through here without a test at the call. Any
    // animation other than walk, stop and attack selects the death set.
    if (!slot) return nullptr;
    switch (anim) {
        case SPRITE_ANIM_WALK: return slot->walk_dirs > 0 ? &slot->walk : nullptr;
        case SPRITE_ANIM_STOP: return slot->stop_dirs > 0 ? &slot->stop : nullptr;
        case SPRITE_ANIM_ATTACK: return slot->attack_dirs > 0 ? &slot->attack : nullptr;
        default: return slot->death_dirs > 0 ? &slot->death : nullptr;
    }
}

const AnimSet *base_if_loaded(const EntityRecordsInput &in, int set) { return loaded(in.base[set]) ? in.base[set] : nullptr; }

// The sets picked for one entity. A null layer or weapon means none was chosen, and count is the
// body set's frame count for the facing, which the record's frame index is later wrapped by.
struct Choice {
    const AnimSet *body;
    const AnimSet *layers[ENTITY_CLOTHING_LAYERS];
    const AnimSet *weapon;
    int count;
};

// Steps at most one frame per call and stops at the last, so a dead body stays in its final pose.
// Needs count of at least 1, or the clamp would have its bounds reversed.
void play_once(ClientEntity &e, const AnimSet *set, int f, int count, double frame_ms) {
    e.anim_time += frame_ms;
    // The frame number may be left over from a longer set, and the clamp keeps the duration lookup
    // inside this one.
    const int frame = std::clamp(static_cast<int>(e.anim_frame), 0, count - 1);
    const int duration = set->frames[f][frame].duration_ms;
    // The surplus time is carried over: with a duration of 100 and 120 ms gathered, 20 ms count
    // towards the next frame. A duration of 0 or less holds the frame.
    if (duration > 0 && e.anim_time >= duration) {
        e.anim_time -= duration;
        if (e.anim_frame < count - 1) ++e.anim_frame;
    }
}

// The frame number passes through a local int because the helper updates it by pointer; the result
// is then stored back in the entity.
void advance(ClientEntity &e, const AnimSet *set, int f, int count, double frame_ms) {
    int frame = e.anim_frame;
    anim_frame_advance(&e.anim_time, frame_ms, &frame, set, f, count);
    e.anim_frame = frame;
}

}  // namespace

int entity_draw_records_build(const EntityRecordsInput *in_ptr, IsoDrawItem *items, EntityDrawRecord *records,
                              int capacity) {
    if (!in_ptr || !items || !records || capacity <= 0) return 0;
    const EntityRecordsInput &in = *in_ptr;
    // The player's walk set is the fallback body, and its frames decide which facings can be
    // drawn, so nothing is built without it.
    const AnimSet *player_walk = in.base[BASE_PLAYER_WALK];
    if (!player_walk) return 0;
    int32_t table_count = 0;
    ClientEntity *table = entity_manager_get_all(&table_count);
    const ClientEntity *local = entity_manager_get(in.local_eid);
    float amb_r = 0, amb_g = 0, amb_b = 0;
    lighting_get_ambient(&amb_r, &amb_g, &amb_b);
    // Swings between 0.9 and 1.1 with a period of 1.5 seconds: at now = 0.375 the sine is 1 and
    // the pulse 1.1. It is computed once, outside the loop.
    const float pulse = 1.0f + 0.1f * sinf(static_cast<float>(in.now * 2.0 * M_PI / 1.5));
    const int smooth = map_renderer_get_smooth_height();
    int n = 0;
    // slot runs over the table while n counts the filled entries, so skipped entities leave no
    // gaps in the output.
    for (int slot = 0; table && slot < table_count && n < capacity; ++slot) {
        ClientEntity &e = table[slot];
        if (!e.in_use) continue;
        // An entity marked dead whose death_time is still 0 is not dropped here.
        if (e.dead && e.death_time > 0 && in.now - e.death_time > ENTITY_DEAD_SHOWN_SEC) continue;
        const int vis = entity_visibility(local, &e);
        if (vis == VISIBILITY_HIDDEN) {
            // An entity that can no longer be seen must not stay targeted.
            if (target_select_get() == e.eid) target_select_clear();
            continue;
        }
        // Facings are one step on from dir, wrapping round: 0 gives 1 and 7 gives 0. A negative
        // dir such as -3 gives -2, which the next line rejects before it can index an array.
        const int f = (e.dir + 1) % 8;
        if (f < 0 || f > 7 || !has_frames(player_walk, f)) continue;
        Choice c = {};
        c.count = player_walk->frame_count[f];

        // The local player also counts as moving when the input says so, so its walk starts while
        // anim is still 0.
        const bool moving = (e.anim == 1 || e.anim == 2 || e.anim > 3) ||
                            ((e.anim == 0 || e.anim == 3) && e.eid == in.local_eid && in.local_moving);
        // Only height above the tile matters: with the tile at 1.0, a z of 1.04 is on the ground
        // and 1.1 is in the air, while a z below the tile also counts as on the ground.
        const bool on_ground = e.z <= map_renderer_height_at(e.x, e.y) + ENTITY_ON_GROUND_EPS;
        const char *weapon_id = e.ranged_active ? e.ranged_weapon : e.melee_weapon;
        const WeaponSpriteSlot *weapon = weapon_id[0] ? weapon_sprite_get(weapon_id) : nullptr;
        // Names under "players/" and empty names use the player body with clothing layers. So does
        // a name for which no sprite set is found.
        const EntitySpriteSlot *own =
            e.name[0] && strncmp(e.name, "players/", 8) != 0 ? entity_sprite_get(e.name) : nullptr;
        const ClothesSpriteSlot *clothes[ENTITY_CLOTHING_LAYERS] = {};

        if (own) {
            c.body = &own->walk;
            // An own walk set without this facing leaves the player's count in place.
            if (own->walk.frame_count[f] > 0) c.count = own->walk.frame_count[f];
        } else {
            c.body = player_walk;
            for (int k = 0; k < ENTITY_CLOTHING_LAYERS; ++k) {
                if (!e.clothing[k][0]) continue;
                // The slot is kept in clothes[k] because the death, attack and stop branches below
                // pick other sets from it. A garment without its own sprites uses the base cloth
                // walk.
                clothes[k] = clothes_sprite_get(e.clothing[k], e.sprite_set);
                c.layers[k] = clothes[k] ? &clothes[k]->walk : in.base[BASE_CLOTH_WALK];
            }
        }
        c.weapon = weapon ? &weapon->walk : nullptr;

        // Comes before the death and attack tests, so in the air they have no effect on the pose.
        // Entities with their own sprites are exempt and keep animating above the ground.
        if (!own && !on_ground) {
            /* In the air (a jump): the walk sets' first frame. */
            e.anim_time = 0;
            e.anim_frame = 0;
        } else if (e.dead || e.anim == 3) {
            const AnimSet *death = own ? entry_set(own, SPRITE_ANIM_DEATH) : nullptr;
            if (!death) death = base_if_loaded(in, BASE_PLAYER_DEATH);
            if (death && has_frames(death, f)) {
                c.body = death;
                c.count = death->frame_count[f];
                play_once(e, death, f, c.count, in.frame_ms);
                c.weapon = entry_set(weapon, SPRITE_ANIM_DEATH);
                // There is no base cloth death set, so a layer without its own death frames is
                // dropped.
                if (!own)
                    for (int k = 0; k < ENTITY_CLOTHING_LAYERS; ++k)
                        c.layers[k] = c.layers[k] ? entry_set(clothes[k], SPRITE_ANIM_DEATH) : nullptr;
            } else {
                // No death frames for this facing: show a still first frame of the stop set, or of
                // the walk set if that is lacking too, without clothes or weapon.
                const AnimSet *stop = own ? entry_set(own, SPRITE_ANIM_STOP) : nullptr;
                if (!stop) {
                    const AnimSet *base_stop = base_if_loaded(in, BASE_PLAYER_STOP);
                    if (has_frames(base_stop, f)) stop = base_stop;
                }
                if (stop && has_frames(stop, f)) {
                    c.body = stop;
                    c.count = stop->frame_count[f];
                }
                e.anim_time = 0;
                e.anim_frame = 0;
                std::fill(std::begin(c.layers), std::end(c.layers), nullptr);
                c.weapon = nullptr;
            }
        } else if (e.anim == 2) {
            const AnimSet *attack = own ? entry_set(own, SPRITE_ANIM_ATTACK) : nullptr;
            if (!attack) attack = base_if_loaded(in, BASE_PLAYER_ATTACK);
            if (attack && has_frames(attack, f)) {
                c.body = attack;
                c.count = attack->frame_count[f];
                if (!own)
                    for (int k = 0; k < ENTITY_CLOTHING_LAYERS; ++k) {
                        // Each garment falls back on its own: its attack set, its stop set, the
                        // base cloth attack, the base cloth stop, and failing those the walk set
                        // already chosen.
                        if (!c.layers[k]) continue;
                        const AnimSet *a = entry_set(clothes[k], SPRITE_ANIM_ATTACK);
                        const AnimSet *s = entry_set(clothes[k], SPRITE_ANIM_STOP);
                        const AnimSet *ba = base_if_loaded(in, BASE_CLOTH_ATTACK);
                        const AnimSet *bs = base_if_loaded(in, BASE_CLOTH_STOP);
                        if (has_frames(a, f))
                            c.layers[k] = a;
                        else if (has_frames(s, f))
                            c.layers[k] = s;
                        else if (has_frames(ba, f))
                            c.layers[k] = ba;
                        else if (has_frames(bs, f))
                            c.layers[k] = bs;
                    }
                if (const AnimSet *wa = entry_set(weapon, SPRITE_ANIM_ATTACK)) c.weapon = wa;
                // The clock follows the body's frame durations; clothes and weapon share the one
                // resulting frame number.
                advance(e, attack, f, c.count, in.frame_ms);
            }
        } else if (moving) {
            advance(e, c.body, f, c.count, in.frame_ms);
        } else {
            const AnimSet *stop = own ? entry_set(own, SPRITE_ANIM_STOP) : nullptr;
            if (!stop) stop = base_if_loaded(in, BASE_PLAYER_STOP);
            if (!stop || !has_frames(stop, f)) {
                e.anim_time = 0;
                e.anim_frame = 0;
            } else {
                c.body = stop;
                c.count = stop->frame_count[f];
                if (!own)
                    for (int k = 0; k < ENTITY_CLOTHING_LAYERS; ++k) {
                        if (!e.clothing[k][0]) continue;
                        // A garment with its own sprites but no stop set keeps its own walk set
                        // rather than switching to the base cloth.
                        if (clothes[k]) {
                            if (const AnimSet *s = entry_set(clothes[k], SPRITE_ANIM_STOP)) c.layers[k] = s;
                        } else {
                            const AnimSet *bs = base_if_loaded(in, BASE_CLOTH_STOP);
                            c.layers[k] = bs ? bs : in.base[BASE_CLOTH_WALK];
                        }
                    }
                if (const AnimSet *ws = entry_set(weapon, SPRITE_ANIM_STOP)) c.weapon = ws;
                advance(e, stop, f, c.count, in.frame_ms);
            }
        }

        EntityDrawRecord &r = records[n];
        r = EntityDrawRecord{};
        r.body = c.body;
        std::copy(std::begin(c.layers), std::end(c.layers), r.layers);
        r.weapon = c.weapon;
        r.facing = f;
        // Wraps in both directions: with 4 frames, 5 becomes 1 and -1 becomes 3. A count of 0
        // gives frame 0 instead of dividing by zero.
        r.frame = c.count > 0 ? ((e.anim_frame % c.count) + c.count) % c.count : 0;
        r.font = in.font;
        const double age = in.now - e.chat_time;
        if (e.chat_text[0] && age < ENTITY_CHAT_SHOWN_SEC) {
            // Copies the record's full buffer size, so the entity's chat buffer must be at least
            // that large; the next line ensures a terminator.
            memcpy(r.chat_text, e.chat_text, sizeof r.chat_text);
            r.chat_text[sizeof r.chat_text - 1] = '\0';
            // Falls in a straight line over the last two seconds: an age of 14 gives (15 - 14) *
            // 0.5 = 0.5.
            r.chat_alpha = age > ENTITY_CHAT_FADE_SEC ? static_cast<float>((ENTITY_CHAT_SHOWN_SEC - age) * 0.5) : 1.0f;
        } else {
            // Clearing the entity's own text ends the line for good, so later passes see it as
            // empty.
            e.chat_text[0] = '\0';
        }
        if (target_select_get() == e.eid) {
            r.is_target = 1;
            r.target_colour = e.kind == ENTITY_KIND_MONSTER ? al_map_rgba(255, 100, 30, 200) : al_map_rgba(100, 255, 80, 200);
            r.target_pulse = pulse;
        }
        r.debug_overlay = in.debug_overlay;
        r.is_npc = e.kind == ENTITY_KIND_MONSTER || e.kind == ENTITY_KIND_NPC;
        r.eid = e.eid;
        r.kind = e.kind;
        r.quest_marker = e.kind == ENTITY_KIND_NPC && e.npc_def_id[0] ? quest_ui_npc_marker(in.quests, e.npc_def_id) : 0;
        float lr = 0, lg = 0, lb = 0;
        if (in.light_indices)
            lighting_sample_list(e.x, e.y, e.z, in.light_indices, in.light_count, &lr, &lg, &lb);
        else
            lighting_sample(e.x, e.y, e.z, &lr, &lg, &lb);
        // Ambient and sampled light add up and are capped at full brightness: 0.6 + 0.7 gives 1.0.
        r.light_r = std::min(1.0f, amb_r + lr);
        r.light_g = std::min(1.0f, amb_g + lg);
        r.light_b = std::min(1.0f, amb_b + lb);
        r.hover_r = r.hover_g = r.hover_b = 1.0f;
        if (e.eid == in.hover_eid && !e.dead) {
            // NPCs turn green, monsters red. Players turn red when pvp_check allows a fight with
            // them and grey when it does not.
            if (e.kind == ENTITY_KIND_NPC)
                r.hover_r = 0.55f, r.hover_g = 1.0f, r.hover_b = 0.55f;
            else if (e.kind == ENTITY_KIND_MONSTER)
                r.hover_r = 1.0f, r.hover_g = 0.45f, r.hover_b = 0.45f;
            else if (e.kind == ENTITY_KIND_PLAYER && pvp_check(in.local_eid, e.eid) != PVP_OK)
                r.hover_r = r.hover_g = r.hover_b = 0.55f;
            else if (e.kind == ENTITY_KIND_PLAYER)
                r.hover_r = 1.0f, r.hover_g = 0.45f, r.hover_b = 0.45f;
        }
        r.alpha = vis == VISIBILITY_TRANSLUCENT ? 0.25f : 1.0f;

        IsoDrawItem &it = items[n];
        it = IsoDrawItem{};
        it.x = e.x, it.y = e.y;
        it.z = smooth && (on_ground || e.kind == ENTITY_KIND_PLAYER) ? map_renderer_surface_height_at(e.x, e.y) : e.z;
        it.xray_alpha = 0.35f;
        // These sizes stand when the current frame is absent or not loaded.
        it.obj_height = 2.0f;
        it.half_width = 16.0f;
        const AnimFrame *cur = has_frames(c.body, f) ? &c.body->frames[f][r.frame] : nullptr;
        if (cur && cur->loaded) {
            // An anchor of 68 pixels gives a height of 2.0; one of 5 would give about 0.15 and is
            // raised to 0.3.
            it.obj_height = cur->anchor_y < 1 ? 2.0f : std::max(0.3f, cur->anchor_y / 34.0f);
            const float half = cur->bitmap ? al_get_bitmap_width(cur->bitmap) / 2.0f : 0.0f;
            it.half_width = half < 1 ? 16.0f : half;
        }
        it.occluded = 0;
        it.clip_y = ISO_DRAW_NO_CLIP;
        it.draw = entity_draw_cb;
        // The item points into the caller's records array, so that array must stay in place until
        // the items have been drawn.
        it.user_data = &r;
        ++n;
    }
    return n;
}
