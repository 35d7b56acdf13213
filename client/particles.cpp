/*
 * Creates and drives the particle emitters of the world: coded one-shot and continuous effects,
 * projectile trails, and effects from definitions that are attached to entities in numbered slots.
 * Each emitter lives in one shared particle system, and until particles_init has created that
 * system the functions that add emitters return without effect. particles_update is the per-tick
 * path: it moves emitters to their owners, ages the entity slots, switches free emitters by
 * distance, runs the simulation and then removes finished bursts. Lights of entity effects are
 * registered with the lighting module and released together with their slot.
 */
#include "particles.h"

#include "particles_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "asset_resolve.h"
#include "k_log.h"
#include "lighting.h"
#include "state/entity_table.h"

namespace {

// Fetched anew on each use instead of being cached, so the code follows whatever particles_current
// returns at that moment.
ParticlesState &state() { return *particles_current(); }

/* ------------------------------------------------------------------ presets */

struct Rgba {
    float r, g, b, a;
};

/* One coded effect; every field not named here stays zero. */
struct Preset {
    Rgba start, end;
    int mode;
    double vx_min, vx_max, vy_min, vy_max, vz_min, vz_max;
    double az;
    int life_min, life_max;
    int size_start, size_end;
    int burst, burst_spread; /* burst + r mod spread particles (spread 0: burst alone); 0 = continuous */
    double rate;
};

// The burst is 8 plus a remainder of division by 5: a random value of 13 adds 3 and gives 11
// particles.
const Preset kHitSparks = {{1.0f, 1.0f, 0.8f, 1.0f}, {0.8f, 0.6f, 0.1f, 0.0f}, CIRCLE_PART, -2, 2, -2, 2, 1, 3,
                           -9.8, 300, 500, 3, 1, 8, 5, 0};
const Preset kBlood = {{0.8f, 0.05f, 0.05f, 1.0f}, {0.4f, 0.0f, 0.0f, 0.0f}, CIRCLE_PART, -1.5, 1.5, -1.5, 1.5, 0.5, 2.0,
                       -5, 300, 400, 2, 1, 5, 4, 0};
// The colours are left at zero here because particles_spawn_spell overwrites both with the row of
// the school.
const Preset kSpell = {{0, 0, 0, 0}, {0, 0, 0, 0}, CIRCLE_PART, -3, 3, -3, 3, 0.5, 3, -2, 400, 500, 3, 1, 15, 6, 0};
const Preset kArrowImpact = {{0.6f, 0.5f, 0.3f, 1.0f}, {0.4f, 0.3f, 0.2f, 0.0f}, PIXEL_PART, -1, 1, -1, 1, 0.3, 1.5,
                             -5, 150, 200, 2, 1, 6, 0, 0};
// The spread is 0, so the burst is exactly 40 particles, and without acceleration they keep the
// upward speed they start with.
const Preset kDeath = {{0.05f, 0.9f, 0.1f, 0.8f}, {0.0f, 0.3f, 0.0f, 0.0f}, CIRCLE_PART, -1.5, 1.5, -1.5, 1.5, 1, 4,
                       0, 500, 1000, 4, 1, 40, 0, 0};
const Preset kFire = {{1.0f, 0.5f, 0.1f, 0.9f}, {1.0f, 0.8f, 0.2f, 0.0f}, FIRE_PART, -0.3, 0.3, -0.3, 0.3, 0.5, 2,
                      0, 300, 500, 3, 1, 0, 0, 40};
// The size goes from 2 to 4, so the puffs grow while their alpha fades to 0.
const Preset kSmoke = {{0.4f, 0.4f, 0.4f, 0.4f}, {0.3f, 0.3f, 0.3f, 0.0f}, CIRCLE_PART, -0.2, 0.2, -0.2, 0.2, 0.3, 0.8,
                       0, 1000, 1500, 2, 4, 0, 0, 15};
const Preset kWater = {{0.3f, 0.6f, 1.0f, 0.7f}, {0.5f, 0.8f, 1.0f, 0.0f}, PIXEL_PART, -0.5, 0.5, -0.5, 0.5, 0.5, 1.5,
                       -3, 200, 300, 1, 1, 0, 0, 10};
// The x speed is positive over its whole range, 0.1 to 0.3, so the dust drifts one way instead of
// spreading around its source.
const Preset kDust = {{0.6f, 0.5f, 0.3f, 0.4f}, {0.5f, 0.4f, 0.3f, 0.0f}, PIXEL_PART, 0.1, 0.3, -0.1, 0.1, 0, 0.2,
                      0, 800, 1000, 1, 1, 0, 0, 5};
const Preset kBurning = {{1.0f, 0.5f, 0.1f, 0.9f}, {1.0f, 0.8f, 0.2f, 0.0f}, FIRE_PART, -0.2, 0.2, -0.2, 0.2, 0.3, 1.5,
                         0, 200, 400, 2, 1, 0, 0, 30};
const Preset kDeathEffect = {{1.0f, 0.4f, 0.05f, 0.8f}, {0.8f, 0.2f, 0.0f, 0.0f}, FIRE_PART, -0.5, 0.5, -0.5, 0.5, 0.5,
                             2.5, 0, 300, 500, 3, 1, 0, 0, 50};

/* Spell colours by school: 0 fire .. 8 blood; anything else takes the mental row. */
const Rgba kSchoolColours[9][2] = {
    {{1.0f, 0.5f, 0.1f, 1.0f}, {0.8f, 0.1f, 0.0f, 0.0f}},   {{0.4f, 0.8f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 0.0f}},
    {{0.7f, 0.9f, 1.0f, 1.0f}, {0.9f, 1.0f, 1.0f, 0.0f}},   {{0.2f, 0.7f, 0.2f, 1.0f}, {0.4f, 0.9f, 0.3f, 0.0f}},
    {{1.0f, 1.0f, 0.6f, 1.0f}, {1.0f, 1.0f, 1.0f, 0.0f}},   {{0.5f, 0.0f, 0.6f, 1.0f}, {0.2f, 0.0f, 0.2f, 0.0f}},
    {{0.8f, 0.8f, 1.0f, 1.0f}, {0.4f, 0.4f, 0.6f, 0.0f}},   {{0.3f, 0.8f, 0.2f, 1.0f}, {0.1f, 0.3f, 0.05f, 0.0f}},
    {{0.7f, 0.0f, 0.0f, 1.0f}, {0.3f, 0.0f, 0.0f, 0.0f}},
};
constexpr int kSchoolMental = 6;

ALLEGRO_COLOR colour_of(const Rgba &c) { return al_map_rgba_f(c.r, c.g, c.b, c.a); }

// Shared by the coded effects. Returns null without a system or when no emitter can be added, so
// callers that touch the result must test it first.
PARTICLE_EMITTER *add_preset(const Preset &p, double x, double y, double z) {
    if (!state().system) return nullptr;
    PARTICLE_EMITTER *em = add_emitter(state().system);
    if (!em) return nullptr;
    em->position = VECTOR3D{x, y, z};
    em->color_start = colour_of(p.start);
    em->color_end = colour_of(p.end);
    em->mode = p.mode;
    em->speed_min = VECTOR3D{p.vx_min, p.vy_min, p.vz_min};
    em->speed_max = VECTOR3D{p.vx_max, p.vy_max, p.vz_max};
    em->acceleration = VECTOR3D{0, 0, p.az};
    em->lifetime_min = p.life_min;
    em->lifetime_max = p.life_max;
    em->size_start = p.size_start;
    em->size_end = p.size_end;
    // The test for a positive spread also keeps the remainder from dividing by zero.
    em->burst = p.burst_spread > 0 ? p.burst + particle_rand() % p.burst_spread : p.burst;
    em->rate = p.rate;
    em->spr_id = -1;
    em->active = 1;
    return em;
}

// The origin given to add_preset is only a placeholder: follow_owners puts the emitter at its
// entity plus the offset before the simulation step of the next particles_update.
PARTICLE_EMITTER *add_entity_preset(const Preset &p, int eid, double offset_z) {
    PARTICLE_EMITTER *em = add_preset(p, 0, 0, 0);
    if (!em) return nullptr;
    em->owner_id = eid;
    em->offset = VECTOR3D{0, 0, offset_z};
    return em;
}

/* ------------------------------------------------------------------ trails */

struct TrailVariant {
    const char *word; /* NULL: the plain trail */
    Rgba start, end;
    double rate;
    int life_min, life_max;
    int size_start, size_end;
    int mode;
    double vxy, vz_max;
};

// Order matters, since the first match wins: a name holding both "fire" and "ice" gets the fire
// row. The row with the null word matches whatever reaches it and therefore has to stay last.
const TrailVariant kTrails[] = {
    {"fire", {1.0f, 0.5f, 0.1f, 0.8f}, {1.0f, 0.8f, 0.2f, 0.0f}, 90, 200, 300, 2, 1, CIRCLE_PART, 0.3, 0.5},
    {"ice", {0.4f, 0.8f, 1.0f, 0.8f}, {1.0f, 1.0f, 1.0f, 0.0f}, 60, 180, 250, 2, 1, CIRCLE_PART, 0.2, 0.3},
    {"poison", {0.3f, 0.8f, 0.2f, 0.8f}, {0.1f, 0.3f, 0.05f, 0.0f}, 60, 180, 250, 2, 1, CIRCLE_PART, 0.3, 0.3},
    {nullptr, {0.5f, 0.5f, 0.5f, 0.5f}, {0.3f, 0.3f, 0.3f, 0.0f}, 30, 100, 150, 1, 1, PIXEL_PART, 0.1, 0.1},
};

// The word may stand anywhere in the name and its case counts. A null name skips the worded rows
// and gets the plain trail.
const TrailVariant &trail_variant(const char *name) {
    for (const TrailVariant &v : kTrails)
        if (!v.word || (name && strstr(name, v.word))) return v;
    return kTrails[std::size(kTrails) - 1];
}

/* A fixed distance on screen from the projectile along its direction: 3 px ahead of the tip, or
   6 px behind; the height is twice the projectile's. */
void place_trail(PARTICLE_EMITTER *em, float x, float y, float z, float dir_x, float dir_y, int tip) {
    const double sign = tip ? 1.0 : -1.0;
    double d = tip ? 3.0 : 6.0;
    // The direction is projected to isometric screen axes to learn how many pixels one step along
    // it covers.
    const double sx = (static_cast<double>(dir_x) - dir_y) * PARTICLES_ISO_HALF_W;
    const double sy = (static_cast<double>(dir_x) + dir_y) * PARTICLES_ISO_HALF_H;
    const double length = std::sqrt(sx * sx + sy * sy);
    // Turns pixels into a multiple of the direction. If the half height were 16, direction (1, 1)
    // would cover 32 px, so 3 px ahead becomes 3 / 32 = 0.094 of a step. Direction (2, 2) covers
    // 64 px and ends at the same point, so the vector need not be normalised. A direction of
    // almost no length skips the division, and the product below then stays close to zero.
    if (length >= 0.001) d /= length;
    em->position = VECTOR3D{x + dir_x * sign * d, y + dir_y * sign * d, 2.0 * z};
}

// The emitter pointer tells whether a slot is in use. The id alone cannot, because cleared slots
// hold id 0 and would match a projectile with that number.
ArrowTrail *find_trail(int projectile_id) {
    for (ArrowTrail &t : state().trails)
        if (t.emitter && t.projectile_id == projectile_id) return &t;
    return nullptr;
}

// Lets reclaim_spent_bursts spare emitters that the trail table still points to.
bool is_trail(const PARTICLE_EMITTER *em) {
    return std::any_of(std::begin(state().trails), std::end(state().trails), [em](const ArrowTrail &t) { return t.emitter == em; });
}

/* ------------------------------------------------------------------ definitions */

ALLEGRO_COLOR byte_colour(int r, int g, int b, int a) {
    // Values outside a byte are held to its ends, so 300 gives 1.0 and -5 gives 0.0; 51 gives 0.2.
    auto f = [](int v) { return static_cast<float>(std::clamp(v, 0, 255)) / 255.0f; };
    return al_map_rgba_f(f(r), f(g), f(b), f(a));
}

}  // namespace

// Copies only what the definition alone decides. Position, owner, offset, the size of the shape
// and the active flag are left to the caller, as entity_emitter_attach shows.
void particles_copy_from_def(PARTICLE_EMITTER *em, const ParticleEmitterDef *def) {
    em->color_start = byte_colour(def->r_start, def->g_start, def->b_start, def->a_start);
    em->color_end = byte_colour(def->r_end, def->g_end, def->b_end, def->a_end);
    em->rate = def->emit_rate;
    em->speed_min = VECTOR3D{def->vx_min, def->vy_min, def->vz_min};
    em->speed_max = VECTOR3D{def->vx_max, def->vy_max, def->vz_max};
    em->acceleration = VECTOR3D{def->ax, def->ay, def->az};
    em->lifetime_min = def->lifetime_min;
    em->lifetime_max = def->lifetime_max;
    em->size_start = def->size_start;
    em->size_end = def->size_end;
    em->mode = def->particle_mode;
    em->burst = def->burst_count;
    em->shape = def->shape;
    em->max_alive = def->max_particles;
    em->additive = def->additive_blend;
    em->depth_sort = def->depth_sort;
    em->spr_id = -1;
}

namespace {

// Both values must be positive; a radius without intensity, or the reverse, registers no light.
bool def_has_light(const ParticleEmitterDef *def) { return def->light_radius > 0 && def->light_intensity > 0.0f; }

// The light takes the start colour of the particles. No position is passed, so the caller has to
// follow a successful call with lighting_move_owner. A negative result means that no light was
// added.
int add_entity_light(int eid, const ParticleEmitterDef *def) {
    return lighting_add_owned_light(eid, def->r_start / 255.0f, def->g_start / 255.0f, def->b_start / 255.0f,
                                    def->light_intensity, static_cast<float>(def->light_radius),
                                    LIGHTING_FALLOFF_QUADRATIC);
}

// Releases what the slot holds and marks it empty. Without a particle system the emitter pointer
// is only forgotten, not followed.
void free_slot(EntityEmitterRef &ref) {
    if (ref.emitter && state().system) remove_emitter(state().system, ref.emitter);
    if (ref.light >= 0) lighting_remove_light(static_cast<unsigned>(ref.light));
    // The light is reset to -1 and not to 0, because 0 counts as a valid light index in the test
    // above.
    ref = EntityEmitterRef{nullptr, nullptr, 0, 0, 0, -1};
}

/* ------------------------------------------------------------------ tick */

void follow_owners(void) {
    list_foreach(node, state().system->emitters) {
        PARTICLE_EMITTER *em = static_cast<PARTICLE_EMITTER *>(node->ptr);
        // Negative owner ids mark emitters that belong to no entity; entity 0 is a valid owner.
        if (!em || em->owner_id < 0) continue;
        const ClientEntity *e = entity_manager_get(em->owner_id);
        if (!e || !e->in_use) {
            // A vanished owner only stops the emission. The emitter stays in the system until the
            // code that holds it removes it.
            em->active = 0;
            continue;
        }
        em->position = VECTOR3D{e->x + em->offset.x, e->y + em->offset.y, e->z + em->offset.z};
        lighting_move_owner(em->owner_id, e->x, e->y, e->z);
    }
}

void tick_entity_slots(double dt_ms) {
    if (dt_ms <= 0) return;
    // Slot time is counted in whole milliseconds, at least one per tick: 16.6 counts as 16, and
    // 0.4 counts as 1 so that very short ticks still make progress.
    const int step = std::max(1, static_cast<int>(dt_ms));
    int32_t count = 0;
    ClientEntity *all = entity_manager_get_all(&count);
    for (int i = 0; all && i < count; ++i) {
        ClientEntity &e = all[i];
        if (!e.in_use) continue;
        for (EntityEmitterRef &ref : e.emitters) {
            if (!ref.def) continue;
            /* A lighting reset drops the lights; they come back here. */
            if (ref.light < 0 && def_has_light(ref.def)) {
                // This also retries on each tick when no light could be added earlier, so the
                // light appears as soon as lighting accepts one.
                ref.light = add_entity_light(e.eid, ref.def);
                if (ref.light >= 0)
                    lighting_move_owner(e.eid, static_cast<float>(e.x + ref.def->offset_x),
                                        static_cast<float>(e.y + ref.def->offset_y),
                                        static_cast<float>(e.z + ref.def->offset_z));
            }
            // A negative duration means that the effect has no end and stays until it is detached.
            if (ref.duration_ms < 0) continue;
            // Saturates at INT32_MAX instead of overflowing, which would be undefined for a signed
            // value.
            ref.elapsed_ms = ref.elapsed_ms > INT32_MAX - step ? INT32_MAX : ref.elapsed_ms + step;
            // A duration of 0 therefore ends on the first tick with a positive time step.
            if (ref.elapsed_ms >= ref.duration_ms) free_slot(ref);
        }
    }
}

// Switches continuous free emitters on and off by their distance from the reference point, height
// ignored. Squared values are compared, which saves the square root. Bursts are left out because
// their active flag tells reclaim_spent_bursts whether they still have to emit; setting it again
// here would disturb that.
void activate_near(float ref_x, float ref_y) {
    list_foreach(node, state().system->emitters) {
        PARTICLE_EMITTER *em = static_cast<PARTICLE_EMITTER *>(node->ptr);
        if (!em || em->owner_id != PARTICLE_OWNER_FREE || em->burst > 0) continue;
        const float dx = static_cast<float>(em->position.x) - ref_x, dy = static_cast<float>(em->position.y) - ref_y;
        em->active = dx * dx + dy * dy <= PARTICLES_ACTIVE_RADIUS_SQ ? 1 : 0;
    }
}

/* A free burst that has emitted and whose particles are all gone is of no further use; entity and
   chunk emitters are their owners' to remove. */
void reclaim_spent_bursts(void) {
    // The safe form of the loop is needed because the body removes the node it stands on.
    list_foreach_safe(node, next, state().system->emitters) {
        PARTICLE_EMITTER *em = static_cast<PARTICLE_EMITTER *>(node->ptr);
        // An inactive burst may still have particles in flight, so the count of living ones must
        // reach zero as well before the emitter goes.
        if (!em || em->owner_id != PARTICLE_OWNER_FREE || em->burst <= 0 || em->active || em->alive > 0) continue;
        if (is_trail(em)) continue;
        remove_emitter(state().system, em);
    }
}

}  // namespace

/* ------------------------------------------------------------------ life cycle */

void particles_init(void) {
    // A second call keeps the existing system and its emitters.
    if (state().system) return;
    // On failure the function returns early, and the rest of the module goes on without particles.
    if (!init_particle_system(&state().system, PARTICLES_MAX, 0, 0, 0, 0)) return;
    memset(state().trails, 0, sizeof state().trails);
    state().sorted = ParticleRun{};
    k_log(LOG_INFO, "Particle system initialized (max %d particles)", PARTICLES_MAX);
}

void particles_load_defs(void) {
    char dir[512];
    asset_resolve_dir_fallback(PARTICLES_DEFS_DIR, dir, sizeof dir);
    particle_emitter_defs_load_dir(dir);
    k_log(LOG_INFO, "Loaded %d particle emitter definitions", particle_emitter_defs_count());
}

void particles_free(void) {
    // Releases the emitters along with the system. The trail table is cleared below because its
    // pointers would otherwise refer to freed emitters.
    if (state().system) free_particle_system(&state().system);
    state().system = nullptr;
    k_prim_batch_free(&state().sorted.prims);
    state().sorted.blend = 0;
    memset(state().trails, 0, sizeof state().trails);
}

PARTICLE_SYSTEM *particles_get_system(void) { return state().system; }

// The order matters. Owners are followed first so that particles start where the entity is now;
// expired slots and distant emitters are settled before the simulation, so they add nothing in
// this tick; spent bursts are looked for last, when the counts of living particles are up to date.
void particles_update(double dt_ms, float ref_x, float ref_y) {
    if (!state().system) return;
    follow_owners();
    tick_entity_slots(dt_ms);
    activate_near(ref_x, ref_y);
    // The simulation takes microseconds: a tick of 16 ms is passed as 16000.
    manage_particle_ex(state().system, dt_ms * 1000.0);
    reclaim_spent_bursts();
}

/* ------------------------------------------------------------------ presets */

void particles_spawn_hit_sparks(float x, float y, float z) { add_preset(kHitSparks, x, y, z); }

void particles_spawn_blood(float x, float y, float z) { add_preset(kBlood, x, y, z); }

void particles_spawn_spell(float x, float y, float z, int school) {
    PARTICLE_EMITTER *em = add_preset(kSpell, x, y, z);
    if (!em) return;
    // The range test protects the array: school 9 or -1 reads row 6 instead of memory outside the
    // table.
    const Rgba(&colours)[2] = kSchoolColours[school >= 0 && school < 9 ? school : kSchoolMental];
    em->color_start = colour_of(colours[0]);
    em->color_end = colour_of(colours[1]);
}

void particles_spawn_arrow_impact(float x, float y, float z) { add_preset(kArrowImpact, x, y, z); }

void particles_spawn_death(float x, float y, float z) { add_preset(kDeath, x, y, z + 0.3); }

// The emitter is continuous and owned by an entity, so nothing in particles_update removes it. The
// caller keeps the pointer and ends the effect with particles_remove_effect.
PARTICLE_EMITTER *particles_start_death_effect(int eid) { return add_entity_preset(kDeathEffect, eid, 0.5); }

void particles_remove_effect(PARTICLE_EMITTER *emitter) {
    if (state().system && emitter) remove_emitter(state().system, emitter);
}

// This effect and the three below emit continuously with a burst of 0, so reclaim_spent_bursts
// passes them over; they last until particles_remove_effect gets the returned pointer.
PARTICLE_EMITTER *particles_start_fire(float x, float y, float z) { return add_preset(kFire, x, y, z); }
PARTICLE_EMITTER *particles_start_smoke(float x, float y, float z) { return add_preset(kSmoke, x, y, z); }
PARTICLE_EMITTER *particles_start_water(float x, float y, float z) { return add_preset(kWater, x, y, z); }
PARTICLE_EMITTER *particles_start_dust(float x, float y, float z) { return add_preset(kDust, x, y, z); }
// The offset of 1.5 raises the flames above the entity's own position, and follow_owners applies
// it again on each update.
PARTICLE_EMITTER *particles_start_burning(int eid) { return add_entity_preset(kBurning, eid, 1.5); }

/* ------------------------------------------------------------------ trails */

PARTICLE_EMITTER *particles_start_arrow_trail(int projectile_id, const char *name, float x, float y, float z,
                                              float dir_x, float dir_y, int tip) {
    if (!state().system) return nullptr;
    ArrowTrail *slot = nullptr;
    for (ArrowTrail &t : state().trails)
        if (!t.emitter) {
            // The slot is found before an emitter is created, so a full table leaves nothing
            // behind to undo.
            slot = &t;
            break;
        }
    /* An untracked trail would never be moved or stopped, emitting at its start for the session. */
    if (!slot) {
        k_log(LOG_DEBUG, "Arrow trail map full, projectile %d trail untracked", projectile_id);
        return nullptr;
    }
    PARTICLE_EMITTER *em = add_emitter(state().system);
    if (!em) return nullptr;
    const TrailVariant &v = trail_variant(name);
    em->color_start = colour_of(v.start);
    em->color_end = colour_of(v.end);
    em->rate = v.rate;
    em->lifetime_min = v.life_min;
    em->lifetime_max = v.life_max;
    em->size_start = v.size_start;
    em->size_end = v.size_end;
    em->mode = v.mode;
    // Sideways speed is symmetric around zero while the vertical one runs from 0 up to the
    // maximum: the fire trail spreads by 0.3 either way and rises by up to 0.5.
    em->speed_min = VECTOR3D{-v.vxy, -v.vxy, 0};
    em->speed_max = VECTOR3D{v.vxy, v.vxy, v.vz_max};
    em->burst = 0;
    em->spr_id = -1;
    em->active = 1;
    // Placed before the first simulation step, so no particle starts at the emitter's default
    // position.
    place_trail(em, x, y, z, dir_x, dir_y, tip);
    *slot = ArrowTrail{projectile_id, em};
    return em;
}

void particles_update_arrow_trail(int projectile_id, float x, float y, float z, float dir_x, float dir_y, int tip) {
    if (!state().system) return;
    // An id without a trail is ignored, which covers projectiles that found the table full.
    if (ArrowTrail *t = find_trail(projectile_id)) place_trail(t->emitter, x, y, z, dir_x, dir_y, tip);
}

void particles_stop_arrow_trail(int projectile_id) {
    if (!state().system) return;
    if (ArrowTrail *t = find_trail(projectile_id)) {
        // The emitter is removed first and the slot cleared after it, which frees the slot for the
        // next projectile.
        remove_emitter(state().system, t->emitter);
        *t = ArrowTrail{0, nullptr};
    }
}

PARTICLE_EMITTER *particles_find_arrow_trail(int projectile_id) {
    ArrowTrail *t = state().system ? find_trail(projectile_id) : nullptr;
    return t ? t->emitter : nullptr;
}

/* ------------------------------------------------------------------ entity emitters */

void entity_emitter_attach(ClientEntity *entity, int slot, const ParticleEmitterDef *def, int duration_ms,
                           int elapsed_ms) {
    if (!entity || !def || !state().system) return;
    if (slot < 0 || slot >= ENTITY_EMITTER_SLOTS) {
        k_log(LOG_WARNING, "entity_emitter_attach: slot %d out of range (entity %d def '%s')", slot, entity->eid,
              def->id);
        return;
    }
    // The slot is a reference into the entity, so the assignments below change the entity itself.
    EntityEmitterRef &ref = entity->emitters[slot];
    // A slot holds one effect at a time: the old emitter and light are released first, or they
    // would be left without anyone to remove them. This also means the old effect is gone even if
    // adding the new emitter fails.
    if (ref.def || ref.emitter) free_slot(ref);
    PARTICLE_EMITTER *em = add_emitter(state().system);
    if (!em) {
        k_log(LOG_WARNING, "entity_emitter_attach: add_emitter failed (entity %d def '%s')", entity->eid, def->id);
        return;
    }
    particles_copy_from_def(em, def);
    em->owner_id = entity->eid;
    em->offset = VECTOR3D{def->offset_x, def->offset_y, def->offset_z};
    em->position = VECTOR3D{entity->x + def->offset_x, entity->y + def->offset_y, entity->z + def->offset_z};
    em->shape_w = def->shape_width;
    em->shape_h = def->shape_height;
    em->rotation = 0;
    em->active = 1;
    // The slot keeps the pointer to the definition and tick_entity_slots reads it on each tick, so
    // the definition must outlive the slot. Elapsed time lets an effect join midway: a duration of
    // 5000 with 3000 elapsed runs 2000 ms more. A negative elapsed time counts as 0, and the light
    // starts as -1 until one is registered.
    ref = EntityEmitterRef{def, em, slot, duration_ms, std::max(0, elapsed_ms), -1};

    const float lx = static_cast<float>(em->position.x), ly = static_cast<float>(em->position.y),
                lz = static_cast<float>(em->position.z);
    if (def_has_light(def)) {
        ref.light = add_entity_light(entity->eid, def);
        if (ref.light >= 0) lighting_move_owner(entity->eid, lx, ly, lz);
        k_log(LOG_DEBUG, "entity_light: eid=%d def='%s' slot=%d idx=%d pos=(%.2f,%.2f,%.2f) rad=%d intens=%.2f rgb=(%.2f,%.2f,%.2f)",
              entity->eid, def->id, slot, ref.light, lx, ly, lz, def->light_radius, def->light_intensity,
              def->r_start / 255.0, def->g_start / 255.0, def->b_start / 255.0);
    } else if ((def->light_radius > 0) != (def->light_intensity > 0.0f)) {
        // Logged because a definition with just one of the two values set gives no light; with
        // both at zero it simply has none and nothing is logged.
        k_log(LOG_DEBUG,
              "entity_light: eid=%d def='%s' slot=%d \u2014 only one of light_radius/intensity is set (rad=%d "
              "intens=%.3f) \u2014 no light registered",
              entity->eid, def->id, slot, def->light_radius, def->light_intensity);
    }
}

void entity_emitter_detach(ClientEntity *entity, int slot) {
    if (!entity || slot < 0 || slot >= ENTITY_EMITTER_SLOTS) return;
    free_slot(entity->emitters[slot]);
}

void entity_emitter_detach_all(ClientEntity *entity) {
    if (!entity) return;
    // Slots without a definition are passed over and keep their contents.
    for (EntityEmitterRef &ref : entity->emitters)
        if (ref.def) free_slot(ref);
}

const EntityEmitterHooks *particles_entity_emitter_hooks(void) {
    // Static, so the returned pointer stays valid for the whole run and the receiver may keep it.
    static constexpr EntityEmitterHooks hooks = {entity_emitter_attach, entity_emitter_detach, entity_emitter_detach_all};
    return &hooks;
}

