/* The particle effects: presets, trails, entity and chunk emitters, the tick, the draw entries and
   the drawing of one particle, read back from a memory bitmap. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "camera_snap.h"
#include "config.h"
#include "game_test_util.h"
#include "iso_pick.h"
#include "k_log.h"
#include "k_test_support.h"
#include "lighting.h"
#include "map_renderer_test_util.h"
#include "particle_emitter_def.h"
#include "particles.h"
#include "profile.h"
#include "state/entity_manager.h"

namespace {

// The length of one tick at 120 per second, about 8.33 ms.
constexpr double kTickMs = 1000.0 / 120.0;

class Particles : public ::testing::Test {
protected:
    void SetUp() override {
        client_config_defaults(&g_client_config);
        entity_manager_init();
        lighting_init();
        // Counts, speeds and lifetimes are drawn at random, so a fixed seed makes each test repeat
        // exactly.
        particle_srand(1);
        particles_init();
        ASSERT_NE(particles_get_system(), nullptr);
    }
    void TearDown() override {
        entity_manager_shutdown();
        particles_free();
        lighting_clear_lights();
    }
    static int emitter_count() { return static_cast<int>(particles_get_system()->emitters->nb_items); }
    static int particle_count() { return static_cast<int>(particles_get_system()->particles->nb_items); }
    // New emitters are appended, so the tail of the list is the one started last. Returns null
    // when there are none.
    static PARTICLE_EMITTER *last_emitter() {
        LIST *l = particles_get_system()->emitters;
        return l->end ? static_cast<PARTICLE_EMITTER *>(l->end->ptr) : nullptr;
    }
    /* A definition read from a file, as the game's definitions are. */
    static const ParticleEmitterDef *def_from(const std::string &id, const std::string &json_fields) {
        // The directory is gone when this function returns, so the definition must be read
        // completely by the load. json_fields is pasted in right after the id and has to begin
        // with a comma.
        ktest::TempDir dir;
        ktest::write_file(dir.file(id + ".json"), "{\"id\": \"" + id + "\"" + json_fields + "}\n");
        // Only one definition exists at a time: each call drops the earlier ones, so a pointer
        // from a previous call must not be used any more. Tests that need two definitions write
        // both files and load them together.
        particle_emitter_defs_clear();
        EXPECT_EQ(particle_emitter_defs_load(dir.path().c_str()), 1);
        return particle_emitter_def_find(id.c_str());
    }
};

TEST_F(Particles, BurstPresetsEmitTheirSpreadOnceUnderAFixedSeed) {
    struct Case {
        const char *name;
        void (*spawn)(float, float, float);
        int low, high;
    };
    const Case cases[] = {{"hit sparks", particles_spawn_hit_sparks, 8, 12},
                          {"blood", particles_spawn_blood, 5, 8},
                          {"spell", [](float x, float y, float z) { particles_spawn_spell(x, y, z, 3); }, 15, 20},
                          {"arrow impact", particles_spawn_arrow_impact, 6, 6},
                          {"death", particles_spawn_death, 40, 40}};
    for (const Case &c : cases) {
        std::set<int> seen;
        for (unsigned seed = 1; seed <= 60; ++seed) {
            // A new, empty system for each seed, so the particle count belongs to this one burst.
            particles_free();
            particles_init();
            particle_srand(seed);
            c.spawn(2, 3, 0);
            // Spawning only adds an emitter; its particles appear with the next update.
            particles_update(kTickMs, 0, 0);
            const int n = particle_count();
            ASSERT_GE(n, c.low) << c.name << " seed " << seed;
            ASSERT_LE(n, c.high) << c.name << " seed " << seed;
            seen.insert(n);
            /* A burst never emits again. */
            particles_update(kTickMs, 0, 0);
            ASSERT_EQ(particle_count(), n) << c.name;
        }
        // Every count in the range must turn up within the 60 seeds, both ends included. Hit
        // sparks from 8 to 12 need five different counts, while the arrow impact with its fixed 6
        // needs one. A range that is off by one at either end fails here even though all single
        // counts were within bounds.
        EXPECT_EQ(static_cast<int>(seen.size()), c.high - c.low + 1) << c.name;
    }
    /* The same seed gives the same burst. */
    int sizes[2];
    for (int &size : sizes) {
        particles_free();
        particles_init();
        particle_srand(77);
        particles_spawn_hit_sparks(0, 0, 0);
        particles_update(kTickMs, 0, 0);
        size = particle_count();
    }
    EXPECT_EQ(sizes[0], sizes[1]);
}

TEST_F(Particles, TwoQuickBurstsAreIndependentAndSpentBurstsAreReclaimed) {
    particles_spawn_arrow_impact(1, 1, 0);
    particles_spawn_arrow_impact(1, 1, 0);
    EXPECT_EQ(emitter_count(), 2);
    particles_update(kTickMs, 0, 0);
    // Six from each burst: the second did not replace or restart the first.
    EXPECT_EQ(particle_count(), 12);
    EXPECT_EQ(emitter_count(), 2); /* their particles still live */
    /* Impact particles live 150 to 200 ms; then both emitters are gone. */
    for (int i = 0; i < 30; ++i) particles_update(kTickMs, 0, 0);
    // With the first update that makes 31 ticks, about 258 ms, past the longest life of 200.
    EXPECT_EQ(particle_count(), 0);
    EXPECT_EQ(emitter_count(), 0);
    /* A continuous effect is never reclaimed, even with nothing alive. */
    PARTICLE_EMITTER *fire = particles_start_fire(500, 500, 0);
    for (int i = 0; i < 5; ++i) particles_update(kTickMs, 0, 0);
    // The fire stands far from the player at (0, 0), so it is switched off and has no particles,
    // the very condition under which a spent burst would be removed.
    EXPECT_EQ(emitter_count(), 1);
    // A continuous effect lives until its owner removes it; the pointer is dead after this call.
    particles_remove_effect(fire);
    EXPECT_EQ(emitter_count(), 0);
}

TEST_F(Particles, SpellColoursFollowTheSchoolAndUnknownSchoolsTakeTheMentalRow) {
    const struct {
        int school;
        float r, g, b;
    } cases[] = {{0, 1.0f, 0.5f, 0.1f}, {5, 0.5f, 0.0f, 0.6f}, {8, 0.7f, 0.0f, 0.0f}, {6, 0.8f, 0.8f, 1.0f},
                 {9, 0.8f, 0.8f, 1.0f}, {-1, 0.8f, 0.8f, 1.0f}};
    for (const auto &c : cases) {
        // No update is needed, as the colour is set on the emitter when it is spawned. Schools 9
        // and -1 must give the same colour as school 6.
        particles_spawn_spell(0, 0, 0, c.school);
        const ALLEGRO_COLOR s = last_emitter()->color_start;
        EXPECT_FLOAT_EQ(s.r, c.r) << c.school;
        EXPECT_FLOAT_EQ(s.g, c.g) << c.school;
        EXPECT_FLOAT_EQ(s.b, c.b) << c.school;
    }
}

TEST_F(Particles, TrailPlacementMatchesPython3sScreenGeometry) {
    struct Case {
        float x, y, z, dx, dy;
        int tip;
    };
    const Case cases[] = {{1, 2, 0.5f, 1, 0, 1},          {1, 2, 0.5f, 1, 0, 0},      {10, 4, 1.25f, 0.6f, 0.8f, 0},
                          {10, 4, 1.25f, -0.70710678f, 0.70710678f, 1}, {3, 3, 1, 0, 0, 1}, {3, 3, 1, 0, 0, 0},
                          {7.5f, -2, 0, 0.70710678f, 0.70710678f, 0}};
    std::ostringstream input;
    // Nine significant digits are enough for a float to pass through text unchanged, so Python
    // computes from exactly the same inputs.
    input.precision(9);
    std::vector<PARTICLE_EMITTER> got;
    int id = 100;
    for (const Case &c : cases) {
        input << c.x << ' ' << c.y << ' ' << c.z << ' ' << c.dx << ' ' << c.dy << ' ' << c.tip << '\n';
        /* The start and an update place the emitter the same way. */
        PARTICLE_EMITTER *em = particles_start_arrow_trail(id, "wooden-arrow", 0, 0, 0, 1, 0, 0);
        // The trail starts at the origin, so the position compared later can only come from the
        // update. Each case has an id of its own and therefore its own trail.
        ASSERT_NE(em, nullptr);
        particles_update_arrow_trail(id++, c.x, c.y, c.z, c.dx, c.dy, c.tip);
        // Copied by value, so later cases cannot change what was recorded.
        got.push_back(*em);
    }
    const std::string out = ktest::run_python_script("client/data/trail_ref.py", "", input.str());
    std::istringstream lines(out);
    for (size_t i = 0; i < got.size(); ++i) {
        double ex = 0, ey = 0, ez = 0;
        ASSERT_TRUE(lines >> ex >> ey >> ez) << out;
        // The inputs are floats and Python computes in doubles, hence a tolerance and not an exact
        // comparison.
        EXPECT_NEAR(got[i].position.x, ex, 1e-5) << i;
        EXPECT_NEAR(got[i].position.y, ey, 1e-5) << i;
        EXPECT_NEAR(got[i].position.z, ez, 1e-6) << i;
    }
    /* A zero direction leaves the trail on the projectile, at twice its height. */
    EXPECT_FLOAT_EQ(static_cast<float>(got[4].position.x), 3.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(got[4].position.y), 3.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(got[4].position.z), 2.0f);
}

TEST_F(Particles, TrailVariantIsTheFirstMatchingWordAndNullTakesThePlainTrail) {
    // "fire-ice-arrow" holds two of the words and takes the rate of 90 and not the 60 of ice.
    // Matching respects case: "Fire-arrow" finds no word and falls back to the plain trail, just
    // like NULL.
    const struct {
        const char *name;
        double rate;
        int mode;
    } cases[] = {{"fire-ice-arrow", 90, CIRCLE_PART}, {"ice-arrow", 60, CIRCLE_PART}, {"poison-dart", 60, CIRCLE_PART},
                 {"Fire-arrow", 30, PIXEL_PART},      {nullptr, 30, PIXEL_PART},      {"wooden-arrow", 30, PIXEL_PART}};
    int id = 0;
    for (const auto &c : cases) {
        PARTICLE_EMITTER *em = particles_start_arrow_trail(id++, c.name, 0, 0, 0, 1, 0, 0);
        ASSERT_NE(em, nullptr);
        EXPECT_EQ(em->rate, c.rate) << (c.name ? c.name : "(null)");
        EXPECT_EQ(em->mode, c.mode) << (c.name ? c.name : "(null)");
        EXPECT_EQ(em->burst, 0);
        EXPECT_EQ(em->speed_min.z, 0.0);
    }
}

TEST_F(Particles, AFullTrailMapStartsNoUntrackedTrail) {
    // Fills the map with ids from 0 up to ARROW_TRAIL_MAX - 1. The id 64 used below is an
    // untracked one only as long as that limit is not above 64.
    for (int id = 0; id < ARROW_TRAIL_MAX; ++id) ASSERT_NE(particles_start_arrow_trail(id, "arrow", 0, 0, 0, 1, 0, 0), nullptr);
    ASSERT_EQ(emitter_count(), ARROW_TRAIL_MAX);
    {
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_EQ(particles_start_arrow_trail(64, "arrow", 0, 0, 0, 1, 0, 0), nullptr);
        EXPECT_TRUE(log.contains("Arrow trail map full, projectile 64 trail untracked"));
    }
    // The refused start left no emitter behind. One that nothing tracks could never be stopped
    // through its projectile id.
    EXPECT_EQ(emitter_count(), ARROW_TRAIL_MAX);
    particles_stop_arrow_trail(64); /* never tracked: nothing */
    particles_update_arrow_trail(64, 5, 5, 0, 1, 0, 0);
    EXPECT_EQ(emitter_count(), ARROW_TRAIL_MAX);
    /* A stop frees the entry for the next projectile; the stopped trail's particles live on. */
    particles_update(100, 0, 0);
    // Particles must exist before the stop, or the check that they outlive their emitter would
    // prove nothing.
    const int alive = particle_count();
    EXPECT_GT(alive, 0);
    particles_stop_arrow_trail(3);
    EXPECT_EQ(emitter_count(), ARROW_TRAIL_MAX - 1);
    EXPECT_EQ(particle_count(), alive);
    // The same id that was refused above now gets the entry that trail 3 gave up.
    EXPECT_NE(particles_start_arrow_trail(64, "arrow", 0, 0, 0, 1, 0, 0), nullptr);
}

TEST_F(Particles, FreeEmittersRunWithinTwentyTilesOfThePlayer) {
    // Offsets from the player, who stands at (100, 50), so a distance measured from the origin
    // would fail. (12, 16) is exactly 20 tiles away and still active, as the limit is included;
    // 12.01 makes it about 20.006 and switches it off.
    const struct {
        float x, y;
        int active;
    } cases[] = {{20, 0, 1}, {21, 0, 0}, {0, 20, 1}, {12, 16, 1}, {12.01f, 16, 0}, {-20, 0, 1}};
    for (const auto &c : cases) {
        PARTICLE_EMITTER *em = particles_start_smoke(c.x + 100, c.y + 50, 0);
        particles_update(kTickMs, 100, 50);
        EXPECT_EQ(em->active, c.active) << c.x << "," << c.y;
        // Removed in each round so that every case runs with a single emitter.
        particles_remove_effect(em);
    }
    /* Entity and chunk emitters are not the activity's to switch. */
    PARTICLE_EMITTER *em = particles_start_smoke(500, 500, 0);
    // At (500, 500) a free emitter would be switched off. Changing the owner alone must keep it
    // running.
    em->owner_id = PARTICLE_OWNER_CHUNK;
    particles_update(kTickMs, 0, 0);
    EXPECT_EQ(em->active, 1);
}

TEST_F(Particles, EntityEmitterFollowsItsOwnerAndExpiresOnTheFifthTick) {
    entity_manager_register_local(7, 10, 20, 4);
    ClientEntity *e = entity_manager_get(7);
    ASSERT_NE(e, nullptr);
    e->z = 1;
    const ParticleEmitterDef *def = def_from("glow", R"(, "offset_z": 0.5, "emit_rate": 10, "light_radius": 4,
        "light_intensity": 0.75, "r_start": 255, "g_start": 128, "b_start": 0)");
    ASSERT_NE(def, nullptr);
    // Slot 2, a life of 100 ms and 60 of them already used, so 40 ms remain.
    entity_emitter_attach(e, 2, def, 100, 60);
    // A reference into the entity's own slot, which stays valid after the effect has expired and
    // been cleared.
    EntityEmitterRef &ref = e->emitters[2];
    ASSERT_NE(ref.emitter, nullptr);
    EXPECT_EQ(ref.emitter->position.z, 1.5);
    ASSERT_GE(ref.light, 0);
    // The slot keeps the light as an index into the lighting table. This reference follows the
    // same entry, so the checks after the move see the updated light.
    const Light &light = lighting_get_lights(nullptr)[ref.light];
    EXPECT_EQ(light.owner, 7);
    EXPECT_FLOAT_EQ(light.radius, 4);
    EXPECT_FLOAT_EQ(light.r, 1.0f);
    EXPECT_FLOAT_EQ(light.g, 128 / 255.0f);
    e->x = 12;
    for (int tick = 1; tick <= 4; ++tick) {
        particles_update(kTickMs, 0, 0);
        ASSERT_NE(ref.def, nullptr) << "tick " << tick;
    }
    // Only whole milliseconds are counted: a tick of 8.33 adds 8, so four ticks bring 60 to 92 and
    // the fifth reaches 100.
    EXPECT_EQ(ref.elapsed_ms, 92);
    EXPECT_EQ(ref.emitter->position.x, 12.0);
    EXPECT_FLOAT_EQ(light.x, 12.0f); /* the light follows the entity itself, without the offset */
    EXPECT_FLOAT_EQ(light.z, 1.0f);
    particles_update(kTickMs, 0, 0);
    // Expiry clears the slot as a whole: the definition, the light index and the light behind it,
    // and the emitter. Anything left over would leak one light or emitter for each expired effect.
    EXPECT_EQ(ref.def, nullptr);
    EXPECT_EQ(ref.light, -1);
    EXPECT_EQ(lighting_light_count(), 0);
    EXPECT_EQ(emitter_count(), 0);
}

TEST_F(Particles, AttachRefusesBadSlotsAndReplacesAnOccupiedOne) {
    entity_manager_register_local(3, 1, 1, 0);
    ClientEntity *e = entity_manager_get(3);
    const ParticleEmitterDef *def = def_from("spark", R"(, "light_radius": 2, "light_intensity": 1)");
    // Both are refused with a warning before anything is created, as the emitter count after the
    // loop shows.
    for (int slot : {8, -1}) {
        ktest::LogCapture log(LOG_WARNING);
        entity_emitter_attach(e, slot, def, -1, 0);
        EXPECT_TRUE(log.contains("entity_emitter_attach: slot " + std::to_string(slot) + " out of range (entity 3 def 'spark')"));
    }
    EXPECT_EQ(emitter_count(), 0);
    // The -1 makes the effect permanent. A negative elapsed time counts as zero.
    entity_emitter_attach(e, 0, def, -1, -5);
    EXPECT_EQ(e->emitters[0].elapsed_ms, 0);
    // The slot is taken, so the old emitter and its light have to go first; otherwise both counts
    // below would be 2.
    entity_emitter_attach(e, 0, def, -1, 0);
    EXPECT_NE(e->emitters[0].emitter, nullptr);
    EXPECT_EQ(emitter_count(), 1);
    EXPECT_EQ(lighting_light_count(), 1);
    /* A permanent slot never expires. */
    for (int i = 0; i < 50; ++i) particles_update(kTickMs, 0, 0);
    EXPECT_NE(e->emitters[0].def, nullptr);
    entity_emitter_detach_all(e);
    EXPECT_EQ(emitter_count(), 0);
    EXPECT_EQ(lighting_light_count(), 0);
}

TEST_F(Particles, OnlyOneOfRadiusAndIntensityMakesNoLight) {
    entity_manager_register_local(4, 1, 1, 0);
    ClientEntity *e = entity_manager_get(4);
    const ParticleEmitterDef *def = def_from("half", R"(, "light_radius": 5, "light_intensity": 0)");
    ktest::LogCapture log(LOG_DEBUG);
    entity_emitter_attach(e, 1, def, -1, 0);
    // An index of -1 stands for no light. The emitter itself is still attached; only the light is
    // left out, with a debug line to explain it.
    EXPECT_EQ(e->emitters[1].light, -1);
    EXPECT_EQ(lighting_light_count(), 0);
    EXPECT_TRUE(log.contains("only one of light_radius/intensity is set (rad=5 intens=0.000)"));
}

TEST_F(Particles, LightsLostToALightingResetComeBackOnTheNextTick) {
    entity_manager_register_local(5, 3, 4, 0);
    ClientEntity *e = entity_manager_get(5);
    entity_emitter_attach(e, 0, def_from("lamp", R"(, "light_radius": 3, "light_intensity": 0.5)"), -1, 0);
    // This empties the lighting table while the slot still holds an index into it. The slot has to
    // be set back to -1, because any index from 0 up reads as a light that exists, and the tick
    // only makes a light where there is none.
    lighting_init();
    e->emitters[0].light = -1; /* the reset dropped it */
    particles_update(kTickMs, 0, 0);
    EXPECT_GE(e->emitters[0].light, 0);
    EXPECT_EQ(lighting_light_count(), 1);
}

TEST_F(Particles, AnEmitterWhoseOwnerIsGoneStopsEmitting) {
    entity_manager_register_local(6, 3, 4, 0);
    PARTICLE_EMITTER *burning = particles_start_burning(6);
    particles_update(100, 0, 0);
    EXPECT_EQ(burning->active, 1);
    EXPECT_FLOAT_EQ(static_cast<float>(burning->position.z), 1.5f);
    // The emitter knows its owner by id only. Once the id finds no entity the emitter is switched
    // off but stays in the list, so the pointer can still be read below.
    entity_release(entity_manager_get(6));
    particles_update(100, 0, 0);
    EXPECT_EQ(burning->active, 0);
}

/* ------------------------------------------------------------------ chunks and occlusion */

class ParticlesOnMap : public Particles {
protected:
    void SetUp() override {
        Particles::SetUp();
        // Chunks and renderer state from earlier tests go first. The renderer must be running
        // again before the new chunk is put into the cache.
        map_renderer_clear_chunks();
        map_renderer_shutdown();
        map_renderer_init();
        chunk_ = rtest::bare_chunk(0, 0);
        cache_hash_insert(chunk_);
    }
    void TearDown() override {
        // The reverse of the set-up: chunks, renderer, then the particle system of the base
        // fixture.
        map_renderer_clear_chunks();
        map_renderer_shutdown();
        Particles::TearDown();
    }
    Chunk *chunk_ = nullptr;
};

TEST_F(ParticlesOnMap, ChunkEmittersTakeHeightScaleRotationAndTheCircleRadiusFromTheHeight) {
    // The height map is stored row by row, 32 tiles wide, so tile (5, 6) is entry 197.
    chunk_->heightmap[5 + 32 * 6] = 3;
    particle_emitter_defs_clear();
    ktest::TempDir dir;
    ktest::write_file(dir.file("ring.json"), R"({"id": "ring", "shape": "circle", "shape_width": 3, "shape_height": 1,
        "offset_x": 0.25, "offset_z": 0.5, "emit_rate": 5})");
    ktest::write_file(dir.file("box.json"), R"({"id": "box", "shape": "rect", "shape_width": 3, "shape_height": 1})");
    ASSERT_EQ(particle_emitter_defs_load(dir.path().c_str()), 2);
    ChunkEmitter recs[4] = {};
    // Fills one record. Every record is raised by 1, which shows up as the middle term of the
    // heights below.
    const auto rec = [](ChunkEmitter &r, const char *id, int tx, int ty, double scale, double rotation, int active) {
        snprintf(r.def_id, sizeof r.def_id, "%s", id);
        r.tile_x = tx, r.tile_y = ty, r.scale = scale, r.rotation = rotation, r.active = active, r.offset_z = 1;
    };
    rec(recs[0], "ring", 5, 6, 0, 90, 1);
    rec(recs[1], "box", 40, 6, 2, 0, 0);
    // An empty id is passed over without a word, while the unknown one in the next record is
    // reported. Neither takes an entry, so two of the four remain.
    rec(recs[2], "", 1, 1, 1, 0, 1);
    rec(recs[3], "nothing", 1, 1, 1, 0, 1);
    {
        ktest::LogCapture log(LOG_WARNING);
        particles_instantiate_chunk_emitters(1, recs, 4, 1, 0);
        EXPECT_TRUE(log.contains("particles: unknown emitter def 'nothing' in chunk (1,0)"));
    }
    ASSERT_EQ(particles_chunk_emitter_count(), 2);
    // The same two records under key 0, now in the chunk that has a height map.
    particles_instantiate_chunk_emitters(0, recs, 2, 0, 0);
    ASSERT_EQ(particles_chunk_emitter_count(), 4);
    /* The last two emitters are chunk (0, 0)'s. */
    LIST_NODE *n = particles_get_system()->emitters->end->prev;
    const PARTICLE_EMITTER *ring = static_cast<PARTICLE_EMITTER *>(n->ptr);
    const PARTICLE_EMITTER *box = static_cast<PARTICLE_EMITTER *>(n->next->ptr);
    EXPECT_DOUBLE_EQ(ring->shape_w, 1.0); /* scale 0 counts as 1; the radius is the height */
    EXPECT_DOUBLE_EQ(ring->shape_h, 1.0);
    EXPECT_DOUBLE_EQ(ring->rotation, M_PI / 2);
    // The tile's centre, 5 + 0.5, plus the definition's offset of 0.25. The quarter turn of the
    // record is not applied to the offset.
    EXPECT_DOUBLE_EQ(ring->position.x, 5.75);
    EXPECT_DOUBLE_EQ(ring->position.y, 6.5);
    // The tile's height, the record's own offset and the definition's offset.
    EXPECT_DOUBLE_EQ(ring->position.z, 3 + 1 + 0.5);
    EXPECT_EQ(ring->owner_id, PARTICLE_OWNER_CHUNK);
    EXPECT_EQ(ring->active, 1);
    // A rectangle keeps both sides, each multiplied by the scale: 3 and 1 become 6 and 2.
    EXPECT_DOUBLE_EQ(box->shape_w, 6.0);
    EXPECT_DOUBLE_EQ(box->shape_h, 2.0);
    EXPECT_DOUBLE_EQ(box->position.z, 1.0); /* tile_x 40 lies outside the chunk: base 0 */
    EXPECT_EQ(box->active, 0);
    {
        ktest::LogCapture log(LOG_DEBUG);
        // Removal goes by key and takes both emitters and entries of that chunk, leaving those of
        // key 0. A key without emitters is ignored and logs nothing.
        particles_remove_chunk_emitters(1);
        EXPECT_TRUE(log.contains("particles: removed 2 emitters for chunk_key 1"));
        log.clear();
        particles_remove_chunk_emitters(77);
        EXPECT_EQ(log.text(), "");
    }
    EXPECT_EQ(particles_chunk_emitter_count(), 2);
    EXPECT_EQ(emitter_count(), 2);
    particles_remove_chunk_emitters(0);
    EXPECT_EQ(emitter_count(), 0);
}

TEST_F(ParticlesOnMap, TheChunkListStopsAt256) {
    particle_emitter_defs_clear();
    ktest::TempDir dir;
    ktest::write_file(dir.file("dot.json"), R"({"id": "dot"})");
    ASSERT_EQ(particle_emitter_defs_load(dir.path().c_str()), 1);
    // The records start zeroed, so only the id needs filling in.
    std::vector<ChunkEmitter> recs(300);
    for (ChunkEmitter &r : recs) snprintf(r.def_id, sizeof r.def_id, "dot");
    ktest::LogCapture log(LOG_WARNING);
    particles_instantiate_chunk_emitters(9, recs.data(), 300, 0, 0);
    // The 44 records beyond the limit get no entry, and a warning is logged.
    EXPECT_EQ(particles_chunk_emitter_count(), CHUNK_EMITTER_MAX);
    EXPECT_TRUE(log.contains("particles: max chunk emitter entries reached"));
    particles_remove_chunk_emitters(9);
    // All entries carried the same key, so one removal empties the list and frees it for other
    // chunks.
    EXPECT_EQ(particles_chunk_emitter_count(), 0);
}

/* One depth-sorted particle standing still where the emitter put it. */
void place_particle(float x, float y, float z, int depth_sort) {
    PARTICLE_EMITTER *em = add_emitter(particles_get_system());
    em->position = VECTOR3D{x, y, z};
    em->burst = 1;
    // Equal limits leave the random choice only one value, so the particle has the same life in
    // every run; equal sizes keep it from growing or shrinking.
    em->lifetime_min = em->lifetime_max = 1000;
    em->size_start = em->size_end = 2;
    em->depth_sort = depth_sort;
    em->owner_id = 99; /* not free: left alone by the activity pass */
    em->active = 1;
    // One direct step of the system emits the particle without the full update, so no activity
    // pass runs.
    manage_particle_ex(particles_get_system(), 1000);
}

TEST_F(ParticlesOnMap, ADepthSortedParticleBehindATallerTileIsHidden) {
    // Entry 6 + 32 * 5 is tile (6, 5), given a height of 1 while the rest of the chunk stays as it
    // was made.
    chunk_->heightmap[6 + 32 * 5] = 1; /* the tile one in front (+x) of (5, 5) */
    // On tile (5, 5) a particle on the ground is hidden, while half a unit up it already shows.
    const struct {
        float x, y, z;
        bool drawn;
    } cases[] = {{5.5f, 5.5f, 0.0f, false}, {5.5f, 5.5f, 1.0f, true}, {5.5f, 5.5f, 0.5f, true},
                 {7.5f, 5.5f, 0.0f, true}, /* that tile is behind this one */
                 {3.5f, 3.5f, 0.0f, false}, /* (6, 5) is i + j = 3 in front */
                 {-1.5f, 5.5f, 0.0f, true}}; /* seven tiles to the left: outside the window */
    IsoDrawItem items[8];
    for (const auto &c : cases) {
        // Each case needs an empty system, since particles of the case before would add entries to
        // the count.
        particles_free();
        particles_init();
        place_particle(c.x, c.y, c.z, 1);
        place_particle(c.x, c.y, c.z, 0); /* not depth-sorted: never an entry */
        const int n = particles_build_entries(items, 8);
        // Two particles were placed, yet there is one entry at most: the one that is not
        // depth-sorted belongs to particles_draw.
        ASSERT_EQ(n, c.drawn ? 1 : 0) << c.x << "," << c.y << "," << c.z;
        if (n) {
            EXPECT_EQ(items[0].x, c.x);
            EXPECT_EQ(items[0].z, c.z);
            EXPECT_EQ(items[0].draw, particles_draw_particle);
            EXPECT_EQ(items[0].xray_alpha, 0.0f);
            EXPECT_EQ(items[0].obj_height, 0.5f);
            EXPECT_EQ(items[0].half_width, 4.0f);
        }
    }
    // Without a buffer or without room in it nothing is written, although particles are alive.
    EXPECT_EQ(particles_build_entries(nullptr, 8), 0);
    EXPECT_EQ(particles_build_entries(items, 0), 0);
}

/* ------------------------------------------------------------------ drawing */

class ParticleDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_primitives_addon());
        // Memory bitmaps are drawn in software and need no display, so these tests also run
        // without a screen.
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888);
        target_ = al_create_bitmap(160, 120);
        ASSERT_NE(target_, nullptr);
        al_set_target_bitmap(target_);
        al_clear_to_color(al_map_rgb(0, 0, 0));
    }
    void TearDown() override {
        // The bitmap must not be the target any more when it is destroyed.
        al_set_target_bitmap(nullptr);
        al_destroy_bitmap(target_);
    }
    static PARTICLE particle(int mode, int size, ALLEGRO_COLOR c, int additive = 0) {
        // All other fields are zero; the tests set only what the drawing depends on.
        PARTICLE p{};
        p.mode = mode;
        p.size = size;
        p.color = c;
        p.additive = additive;
        return p;
    }
    void expect_pixel(int x, int y, int r, int g, int b) const {
        unsigned char pr, pg, pb;
        // Channels are compared as bytes, with a margin of 2 for rounding in the blending.
        al_unmap_rgb(al_get_pixel(target_, x, y), &pr, &pg, &pb);
        EXPECT_NEAR(pr, r, 2) << "at " << x << "," << y;
        EXPECT_NEAR(pg, g, 2) << "at " << x << "," << y;
        EXPECT_NEAR(pb, b, 2) << "at " << x << "," << y;
    }
    ALLEGRO_BITMAP *target_ = nullptr;
};

TEST_F(ParticleDrawing, FireIsAWideDiscWithAWarmCore) {
    PARTICLE p = particle(FIRE_PART, 10, al_map_rgba_f(0, 0, 1, 1));
    const int before = g_draw_calls;
    particles_draw_particle(60, 60, 1, 0.2f, &p); /* brightness is not used */
    // One count for the disc and one for the core.
    EXPECT_EQ(g_draw_calls - before, 2);
    /* Core of radius 5 in (1, 0.9, 0.4) at alpha 0.3 over the blue disc of radius 12. */
    expect_pixel(60, 60, 77, 69, 209);
    // Three pixels out is still the core: red is 0.3 * 255 = 77, green 0.27 * 255 = 69 and blue
    // 0.12 * 255 + 0.7 * 255 = 209. The points 10 pixels out lie on the disc alone, and 14 is
    // beyond both.
    expect_pixel(63, 60, 77, 69, 209);
    expect_pixel(70, 60, 0, 0, 255);
    expect_pixel(60, 50, 0, 0, 255);
    expect_pixel(74, 60, 0, 0, 0);
}

TEST_F(ParticleDrawing, StarIsASmallDiscWithACross) {
    PARTICLE p = particle(STAR_PART, 5, al_map_rgba_f(1, 1, 0, 1));
    particles_draw_particle(60.5f, 60.5f, 2, 1, &p); /* r = 10: disc of 6, lines of half-length 10 */
    expect_pixel(60, 60, 255, 255, 0);
    // Eight pixels out is past the disc of 6 but on an arm of 10. The diagonal point lies between
    // the arms, and 12 is past their ends.
    expect_pixel(68, 60, 255, 255, 0);
    expect_pixel(60, 52, 255, 255, 0);
    expect_pixel(68, 68, 0, 0, 0);
    expect_pixel(60, 72, 0, 0, 0);
}

TEST_F(ParticleDrawing, PixelIsASquareAndAdditiveAddsToWhatIsThere) {
    al_clear_to_color(al_map_rgb(100, 100, 100));
    PARTICLE p = particle(PIXEL_PART, 4, al_map_rgba_f(0.5f, 0, 0, 1), 1);
    const int before = g_draw_calls;
    particles_draw_particle(40, 40, 1, 1, &p);
    EXPECT_EQ(g_draw_calls - before, 1);
    // 100 + 0.5 * 255 is about 227. Green and blue gain nothing and keep the grey.
    expect_pixel(37, 43, 227, 100, 100); /* inside the square of half-side 4: grey plus half red */
    expect_pixel(45, 40, 100, 100, 100);
    /* The blender is back to premultiplied alpha. */
    int op, src, dst;
    // The additive blender must not leak into whatever is drawn next, so the state is read back
    // after the call.
    al_get_blender(&op, &src, &dst);
    EXPECT_EQ(op, ALLEGRO_ADD);
    EXPECT_EQ(src, ALLEGRO_ONE);
    EXPECT_EQ(dst, ALLEGRO_INVERSE_ALPHA);
    /* Half-transparent normal blending mixes, whatever the mode's number. */
    PARTICLE q = particle(CIRCLE_PART, 0, al_map_rgba_f(0, 1, 0, 0.5f));
    particles_draw_particle(100.5f, 40.5f, 8, 1, &q); /* size 0: radius 0.5 */
    // Half of the grey stays, 50 in each channel, and half of full green adds about 127. The point
    // is the centre of its pixel, so even a radius of 0.5 covers it.
    expect_pixel(100, 40, 50, 177, 50);
}

TEST_F(ParticleDrawing, ParticlesThatAreNotDepthSortedAreDrawnAtTheSnappedOffset) {
    particles_init();
    PARTICLE_EMITTER *em = add_emitter(particles_get_system());
    em->position = VECTOR3D{1, 0, 0};
    em->burst = 1;
    em->lifetime_min = em->lifetime_max = 1000;
    em->size_start = em->size_end = 2;
    em->color_start = em->color_end = al_map_rgba_f(1, 1, 1, 1);
    em->mode = PIXEL_PART;
    em->depth_sort = 0;
    em->active = 1;
    manage_particle_ex(particles_get_system(), 1000);
    // The camera offset comes from this snapped pair. The -500 passed as the camera would put the
    // particle far off the bitmap if it were used.
    test_game().snap.snap_x = 10, test_game().snap.snap_y = 20;
    particles_draw(-500, -500, 1, 33, 16.5f);
    /* ((1 - 0) 33 + 66) + 10 = 109, (1 + 0) 16.5 + 20 = 36.5 */
    expect_pixel(109, 36, 255, 255, 255);
    // Half the side is 2 pixels, so the square starts at 107 and this pixel stays black.
    expect_pixel(106, 36, 0, 0, 0);
    particles_free();
}

/* Random particles of every mode, size, zoom and blender, drawn by particles_draw and one by one
   through particles_draw_particle at the same points: the same pixels, on a memory bitmap and, with
   a display, on OpenGL, under a plain and a scaling transform. */
TEST_F(ParticleDrawing, TheWholePassDrawsWhatEachParticleDrawsAlone) {
    ALLEGRO_DISPLAY *display = nullptr;
    // Without a display only the memory bitmap passes are run; the OpenGL ones are added further
    // down.
    if (getenv("DISPLAY")) {
        /* LeakSanitizer matches Mesa's allocations only while its driver stays loaded. */
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        al_set_new_display_flags(ALLEGRO_OPENGL | ALLEGRO_WINDOWED);
        display = al_create_display(64, 64);
    }
    std::mt19937 rng(6181);
    auto uniform = [&rng](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    struct Pass {
        int bitmap_flags;
        float zoom, scale;
    };
    std::vector<Pass> passes = {{ALLEGRO_MEMORY_BITMAP, 1, 1}, {ALLEGRO_MEMORY_BITMAP, 2.5f, 1},
                                {ALLEGRO_MEMORY_BITMAP, 0.5f, 2}};
    if (display) {
        passes.push_back({ALLEGRO_VIDEO_BITMAP, 1, 1});
        passes.push_back({ALLEGRO_VIDEO_BITMAP, 1.5f, 2});
    }
    for (const Pass &pass : passes) {
        SCOPED_TRACE(::testing::Message() << "flags " << pass.bitmap_flags << " zoom " << pass.zoom << " scale " << pass.scale);
        particles_init();
        PARTICLE_SYSTEM *sys = particles_get_system();
        for (int i = 0; i < 600; i++) {
            // The order in which a compiler evaluates these random arguments is not fixed, so the
            // particles may differ between builds. That does no harm, since both drawings read the
            // same list.
            const ALLEGRO_COLOR c = al_map_rgba_f(uniform(0, 1), uniform(0, 1), uniform(0, 1), uniform(0.1f, 1));
            ASSERT_EQ(add_particle_at(sys, -1, static_cast<int>(rng() % 10), uniform(-2, 6), uniform(-2, 6), uniform(0, 3),
                                      1000, static_cast<int>(rng() % 13), 0, c, c, 0, 0, 0, 0, 0, 0),
                      TRUE);
            // A new particle is appended, so the tail is the one just added.
            PARTICLE *p = static_cast<PARTICLE *>(sys->particles->end->ptr);
            p->depth_sort = rng() % 8 == 0; /* not drawn by the pass */
            p->additive = rng() % 3 == 0;
        }
        test_game().snap.snap_x = 60.25f, test_game().snap.snap_y = 20.5f;
        if (pass.bitmap_flags == ALLEGRO_VIDEO_BITMAP) al_set_target_backbuffer(display); /* its bitmaps need it current */
        // Flags and format hold for all bitmaps created from here on, so they must be set before
        // the pair is made.
        al_set_new_bitmap_flags(pass.bitmap_flags);
        al_set_new_bitmap_format(pass.bitmap_flags == ALLEGRO_VIDEO_BITMAP ? ALLEGRO_PIXEL_FORMAT_ANY
                                                                          : ALLEGRO_PIXEL_FORMAT_ABGR_8888);
        ALLEGRO_BITMAP *whole = al_create_bitmap(320, 240), *alone = al_create_bitmap(320, 240);
        ASSERT_TRUE(whole && alone);
        ALLEGRO_TRANSFORM t;
        al_identity_transform(&t);
        al_scale_transform(&t, pass.scale, pass.scale);
        // Allegro keeps a transform with each target bitmap, so both need it set while they are
        // the target.
        for (ALLEGRO_BITMAP *b : {whole, alone}) {
            al_set_target_bitmap(b);
            al_use_transform(&t);
            al_clear_to_color(al_map_rgb(40, 60, 80));
        }
        al_set_target_bitmap(whole);
        const int before = g_draw_calls;
        particles_draw(0, 0, pass.zoom, 33, 16.5f);
        const int batched_draws = g_draw_calls - before;
        al_set_target_bitmap(alone);
        list_foreach(node, sys->particles) {
            PARTICLE *p = static_cast<PARTICLE *>(node->ptr);
            // Left out here because particles_draw leaves them out as well; they would show up as
            // differences.
            if (p->depth_sort) continue;
            float sx = 0, sy = 0;
            // Uses the snapped offset and the zoom of the pass, so each particle lands at the
            // point where particles_draw puts it.
            iso_world_to_screen(static_cast<float>(p->object.position.x), static_cast<float>(p->object.position.y),
                                static_cast<float>(p->object.position.z), 33, 16.5f, pass.zoom, test_game().snap.snap_x,
                                test_game().snap.snap_y, &sx, &sy);
            particles_draw_particle(sx, sy, pass.zoom, 1, p);
        }
        // The counter has run through both drawings. Taking off the start value and the first
        // share leaves the second, and the two must be equal.
        EXPECT_EQ(batched_draws, g_draw_calls - before - batched_draws) << "one count per primitive either way";
        ALLEGRO_LOCKED_REGION *a = al_lock_bitmap(whole, ALLEGRO_PIXEL_FORMAT_ABGR_8888, ALLEGRO_LOCK_READONLY);
        ALLEGRO_LOCKED_REGION *b = al_lock_bitmap(alone, ALLEGRO_PIXEL_FORMAT_ABGR_8888, ALLEGRO_LOCK_READONLY);
        ASSERT_TRUE(a && b);
        int differ = 0, painted = 0;
        for (int y = 0; y < 240; y++) {
            // Rows are found through the pitch, which may be negative for an OpenGL bitmap or
            // include padding, so the data must not be read as one block.
            const auto *ra = static_cast<const uint8_t *>(a->data) + y * a->pitch;
            const auto *rb = static_cast<const uint8_t *>(b->data) + y * b->pitch;
            for (int x = 0; x < 320 * 4; x++) {
                // Each channel byte may be off by one for rounding.
                differ += std::abs(ra[x] - rb[x]) > 1;
                // The first byte of each pixel is red, 40 in the background. Counting the changed
                // ones makes sure that the pictures agree on particles and not on two empty
                // bitmaps.
                painted += x % 4 == 0 && ra[x] != 40;
            }
        }
        al_unlock_bitmap(whole);
        al_unlock_bitmap(alone);
        EXPECT_EQ(differ, 0);
        EXPECT_GT(painted, 5000);
        // Neither bitmap may be the target while it is destroyed.
        al_set_target_bitmap(nullptr);
        al_destroy_bitmap(whole);
        al_destroy_bitmap(alone);
        particles_free();
    }
    // The display goes last, after the video bitmaps that belong to it have been destroyed in the
    // loop.
    if (display) al_destroy_display(display);
    // These settings outlast the test, so they are put back to what the fixture uses.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888);
}

}  // namespace
