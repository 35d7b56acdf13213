/*
 * Checks a particle system by driving its emitters through timed steps and then reading the
 * particle list, the emitter fields and the captured log directly. One fixture makes a fresh
 * system for each of its tests, and a second one adds a bitmap to draw on. Expected random values
 * come from a small generator written out here, so a test seeds both generators alike before
 * comparing draws. The last part replays random operations on the real system and on a plain
 * vector of records, and compares the two after the operations. The random generator is shared by
 * all systems, so the order of seeding and drawing matters throughout.
 */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <random>
#include <unistd.h>
#include <vector>

#include "k_particles.h"
#include "k_test_support.h"

namespace {

const ALLEGRO_COLOR black{0, 0, 0, 1};
const ALLEGRO_COLOR white{1, 1, 1, 1};

// Gives each test an unlimited system with its origin at zero and no sprite slots, and a generator
// seeded with 1. The helpers read the system's list directly, so they show what a step really left
// behind.
class Particles : public ::testing::Test {
protected:
    void SetUp() override {
        // The zeros mean no particle limit, an origin of (0, 0, 0) and no sprite table.
        ASSERT_EQ(init_particle_system(&ps, 0, 0, 0, 0, 0), TRUE);
        // Tests that expect 16838 as the next draw rely on this seed and on nothing having drawn
        // since.
        particle_srand(1);
    }
    void TearDown() override {
        // A test whose setup failed still gets here, with ps possibly null, and freeing a null
        // system returns FALSE.
        if (ps) {
            EXPECT_EQ(free_particle_system(&ps), TRUE);
        }
        // Freeing has to clear the caller's pointer as well as release the system.
        EXPECT_EQ(ps, nullptr);
    }
    size_t count() const { return ps->particles->nb_items; }
    // Copies the particle pointers in list order. The vector is a snapshot: once a later step
    // kills a particle, its entry here must not be read.
    std::vector<PARTICLE *> all() const {
        std::vector<PARTICLE *> v;
        list_foreach(node, ps->particles) v.push_back(static_cast<PARTICLE *>(node->ptr));
        return v;
    }
    // New particles are appended, so the end node is the newest one. Needs a non-empty list.
    PARTICLE *last() const { return static_cast<PARTICLE *>(ps->particles->end->ptr); }
    /* An emitter whose spawns draw no random number: fixed lifetime and speeds, point shape. */
    PARTICLE_EMITTER *plain_emitter(int lifetime = 1000) {
        PARTICLE_EMITTER *em = add_emitter(ps);
        // EXPECT rather than ASSERT, because a fatal assertion expands to a bare return and this
        // function returns a value.
        EXPECT_TRUE(em);
        em->lifetime_min = em->lifetime_max = lifetime;
        em->color_start = black;
        em->color_end = white;
        return em;
    }

    // Has to start null: initialising through a pointer that is already set is refused.
    PARTICLE_SYSTEM *ps = nullptr;
};

/* The C standard's sample generator, written out here as the reference for the spawn draws. */
struct SampleRand {
    uint32_t next;
    int operator()() {
        // Unsigned arithmetic wraps modulo 2^32, which the sequence depends on. From seed 1 the
        // state becomes 1103527590; divided by 65536 that is 16838, the first value expected
        // below.
        next = next * 1103515245u + 12345u;
        return static_cast<int>((next / 65536u) % 32768u);
    }
};

TEST(ParticleRand, FifteenBitSequenceRepeatsFromASeed) {
    particle_srand(1);
    const int first[] = {16838, 5758, 10113, 17515, 31051};
    for (int want : first) EXPECT_EQ(particle_rand(), want);

    particle_srand(987654);
    // Starts from the same seed as the line above, so the two sequences must agree draw for draw.
    SampleRand ref{987654};
    int top = 0;
    for (int i = 0; i < 200000; i++) {
        const int r = particle_rand();
        ASSERT_EQ(r, ref());
        ASSERT_GE(r, 0);
        ASSERT_LE(r, PARTICLE_RAND_MAX);
        top = std::max(top, r);
    }
    // Over 200000 draws the values should come close to 32767; a generator with a narrower range
    // would pass the bounds above but stop here.
    EXPECT_GT(top, 32700);
}

// A limit of zero or below means an unlimited list, and a sprite count of zero or below means no
// table. A second initialisation and calls on null pointers report failure by their return value.
TEST_F(Particles, CreationDefaultsAndRefusals) {
    EXPECT_EQ(ps->particles->nb_max_items, 0u);
    EXPECT_EQ(ps->sprites, nullptr);
    ktest::LogCapture log(LOG_DEBUG);
    PARTICLE_SYSTEM *same = ps;
    EXPECT_EQ(init_particle_system(&ps, 5, 1, 2, 3, 4), FALSE);
    // The refused call must leave the existing system in place; overwriting the pointer would leak
    // it.
    EXPECT_EQ(ps, same);
    EXPECT_TRUE(log.contains("already initialized"));
    EXPECT_TRUE(log.contains("if( !(*psys == NULL) ) assert"));

    PARTICLE_SYSTEM *other = nullptr;
    ASSERT_EQ(init_particle_system(&other, -7, 1, 2, 3, 3), TRUE);
    EXPECT_EQ(other->particles->nb_max_items, 0u); /* negative: no limit */
    EXPECT_EQ(other->max_sprites, 3);
    ASSERT_NE(other->sprites, nullptr);
    for (int i = 0; i < 3; i++) EXPECT_EQ(other->sprites[i], nullptr);
    EXPECT_EQ(free_particle_system(&other), TRUE);
    EXPECT_EQ(other, nullptr);
    // The first free left the pointer null, so the second has nothing to release and says so.
    EXPECT_EQ(free_particle_system(&other), FALSE);

    ASSERT_EQ(init_particle_system(&other, 0, 0, 0, 0, -2), TRUE);
    // The negative count is kept as given, yet no table is allocated for it.
    EXPECT_EQ(other->max_sprites, -2);
    EXPECT_EQ(other->sprites, nullptr);
    EXPECT_EQ(free_particle_system(&other), TRUE);

    EXPECT_EQ(add_emitter(nullptr), nullptr);
    EXPECT_EQ(manage_particle_ex(nullptr, 1), FALSE);
    EXPECT_EQ(remove_emitter(ps, nullptr), FALSE);
    EXPECT_EQ(free_emitters(nullptr), FALSE);
}

TEST_F(Particles, NewEmitterIsInactiveUntilActivated) {
    PARTICLE_EMITTER *em = add_emitter(ps);
    ASSERT_TRUE(em);
    EXPECT_EQ(em->active, 0);
    EXPECT_EQ(em->owner_id, -1);
    EXPECT_EQ(em->spr_id, -1);
    EXPECT_EQ(em->depth_sort, 1);
    EXPECT_EQ(em->additive, 0);
    EXPECT_EQ(em->burst, 0);
    em->rate = 1000;
    em->lifetime_min = em->lifetime_max = 1000;
    manage_particle_ex(ps, 100000);
    // The inactive step must also build up no debt: 1000 a second for 0.1 s is 100 particles, and
    // the count of exactly 100 after activation shows that the earlier 0.1 s was not made up for.
    EXPECT_EQ(count(), 0u);
    em->active = 1;
    manage_particle_ex(ps, 100000);
    EXPECT_EQ(count(), 100u);
}

TEST_F(Particles, BurstFiresOnceStopsAtItsCapAndSwitchesItselfOff) {
    PARTICLE_EMITTER *em = plain_emitter();
    em->burst = 10;
    // The cap cuts the burst of 10 to 4. The other 6 are dropped, not held for later, as the
    // second step shows by adding none.
    em->max_alive = 4;
    em->additive = 1;
    em->depth_sort = 0;
    em->active = 1;
    manage_particle_ex(ps, 16667);
    EXPECT_EQ(count(), 4u);
    EXPECT_EQ(em->alive, 4);
    EXPECT_EQ(em->active, 0);
    for (PARTICLE *p : all()) {
        EXPECT_EQ(p->emitter, em);
        EXPECT_EQ(p->additive, 1);
        EXPECT_EQ(p->depth_sort, 0);
    }
    manage_particle_ex(ps, 16667);
    EXPECT_EQ(count(), 4u);

    // A cap of 0 means no cap, so the full 10 join the 4 still alive. Those have 1000 ms to live
    // and have aged by only two short steps.
    em->max_alive = 0;
    em->active = 1; /* reactivated: another whole burst */
    manage_particle_ex(ps, 16667);
    EXPECT_EQ(count(), 14u);
    EXPECT_EQ(em->alive, 14);
    EXPECT_EQ(em->active, 0);
}

TEST_F(Particles, StreamOwesFractionsBetweenSteps) {
    PARTICLE_EMITTER *em = plain_emitter();
    em->rate = 30;
    em->active = 1;
    // 30 a second for 0.05 s owes 1.5 particles: one is spawned and 0.5 stays in the accumulator.
    // The next step makes that 0.5 + 1.5 = 2, so two more appear and nothing is left over.
    manage_particle_ex(ps, 50000);
    EXPECT_EQ(count(), 1u);
    EXPECT_DOUBLE_EQ(em->accumulator, 0.5);
    manage_particle_ex(ps, 50000);
    EXPECT_EQ(count(), 3u);
    EXPECT_DOUBLE_EQ(em->accumulator, 0.0);

    /* At its cap: a debt of a whole particle or more is dropped, a fraction is kept. */
    em->max_alive = 3;
    // Owes 30 * 0.01 = 0.3. The following 0.03 s adds 0.9, and the resulting 1.2 is a whole
    // particle that the cap forbids, so the debt goes to 0 instead of piling up and bursting out
    // once there is room.
    manage_particle_ex(ps, 10000);
    EXPECT_DOUBLE_EQ(em->accumulator, 0.3);
    manage_particle_ex(ps, 30000);
    EXPECT_EQ(count(), 3u);
    EXPECT_DOUBLE_EQ(em->accumulator, 0.0);

    /* Deactivation keeps the debt. */
    em->max_alive = 0;
    // Owes 30 * 0.02 = 0.6, short of a whole particle. The inactive second that follows must
    // neither add to it nor clear it.
    manage_particle_ex(ps, 20000);
    em->active = 0;
    manage_particle_ex(ps, 1000000);
    EXPECT_DOUBLE_EQ(em->accumulator, 0.6);
}

// Taking 1 from infinity, or from a double as large as 1e300, leaves it unchanged, so a loop that
// pays off the debt one particle at a time would not end. Such rates must spawn nothing and
// return.
TEST_F(Particles, UnboundedRateDoesNotHang) {
    PARTICLE_EMITTER *em = plain_emitter();
    em->rate = std::numeric_limits<double>::infinity();
    em->active = 1;
    manage_particle_ex(ps, 16667);
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(em->accumulator, 0.0);
    em->rate = 1e300;
    manage_particle_ex(ps, 16667);
    EXPECT_EQ(count(), 0u);
}

TEST_F(Particles, FixedLifetimeDrawsNothingAndRangesStayInside) {
    PARTICLE_EMITTER *em = plain_emitter(300);
    em->burst = 1;
    em->active = 1;
    // A step of 0 microseconds still fires the burst but ages and moves nothing, so the spawn
    // values can be read as they were set.
    manage_particle_ex(ps, 0);
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(last()->lifetime_total, 300);
    EXPECT_EQ(particle_rand(), 16838); /* the sequence is untouched */

    particle_srand(5);
    SampleRand ref{5};
    em->lifetime_max = 500;
    em->burst = 400;
    em->active = 1;
    manage_particle_ex(ps, 0);
    std::vector<PARTICLE *> v = all();
    // The 400 new particles follow the one from the first burst, which is still at index 0. The
    // loop below starts at 1 because that one used no draw.
    ASSERT_EQ(v.size(), 401u);
    int low = 1000, high = 0;
    for (size_t i = 1; i < v.size(); i++) {
        // With point shape and fixed speeds a spawn takes exactly one draw, so one ref() per
        // particle keeps step. The range 300 to 500 includes both ends, hence 201 values.
        EXPECT_EQ(v[i]->lifetime_total, 300 + ref() % 201);
        EXPECT_GE(v[i]->lifetime_total, 300);
        EXPECT_LE(v[i]->lifetime_total, 500);
        low = std::min(low, v[i]->lifetime_total);
        high = std::max(high, v[i]->lifetime_total);
    }
    EXPECT_LE(low, 305); /* both ends of the range are reached */
    EXPECT_GE(high, 495);
}

TEST_F(Particles, AgingDeathAndTheEmitterCount) {
    PARTICLE_EMITTER *em = plain_emitter(10);
    em->burst = 1;
    em->active = 1;
    ASSERT_EQ(add_particle_at(ps, -1, 0, 0, 0, 0, 100, 1, 1, black, black, 0, 0, 0, 0, 0, 0), TRUE);
    manage_particle_ex(ps, 16667);
    /* The burst's particle (10 ms) died in the step that spawned it; the other has 83 left. */
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(em->alive, 0);
    // The remaining life is cut to a whole number after the subtraction, 100 - 16.667 = 83.33
    // giving 83, while the age adds the step cut to 16. The two therefore do not sum to 100.
    EXPECT_EQ(all()[0]->lifetime, 83);
    EXPECT_EQ(all()[0]->elapsed, 16);

    /* A count already at 0 does not go below it. */
    em->lifetime_min = em->lifetime_max = 50;
    em->burst = 1;
    em->active = 1;
    manage_particle_ex(ps, 0);
    EXPECT_EQ(em->alive, 1);
    // Forces the count out of step with the living particle, whose death in the 60 ms step would
    // otherwise take it to -1.
    em->alive = 0;
    manage_particle_ex(ps, 60000);
    EXPECT_EQ(em->alive, 0);
}

TEST_F(Particles, SpawnedParticlesAreAgedAndMovedByTheirOwnStep) {
    PARTICLE_EMITTER *em = plain_emitter(1000);
    em->position = VECTOR3D{5, 6, 7};
    em->speed_min = em->speed_max = VECTOR3D{10, 0, -2};
    em->acceleration = VECTOR3D{0, 4, 0};
    em->burst = 1;
    em->active = 1;
    // One step of 0.1 s both spawns and moves the particle, so x goes from 5 to 5 + 10 * 0.1 = 6
    // and z from 7 to 7 - 2 * 0.1 = 6.8.
    manage_particle_ex(ps, 100000);
    ASSERT_EQ(count(), 1u);
    PARTICLE *p = last();
    EXPECT_DOUBLE_EQ(p->object.position.x, 6.0);
    EXPECT_DOUBLE_EQ(p->object.position.y, 6.0 + 0.4 * 0.1 + 0.5 * 4 * 0.01); /* the raised speed, and half a dt^2 again */
    EXPECT_DOUBLE_EQ(p->object.position.z, 6.8);
    EXPECT_DOUBLE_EQ(p->object.speed.y, 0.4);
    EXPECT_EQ(p->elapsed, 100);
    EXPECT_EQ(p->lifetime, 900);
    EXPECT_EQ(p->object.delta_t, 100000);

    /* The particle keeps its own copy: later emitter changes leave it alone. */
    em->acceleration = VECTOR3D{100, 100, 100};
    EXPECT_DOUBLE_EQ(p->object.acceleration.y, 4);
}

TEST_F(Particles, ColourAndSizeFadeByAge) {
    const ALLEGRO_COLOR from{0, 0.2f, 1, 1}, to{1, 0.6f, 0, 0};
    ASSERT_EQ(add_particle_at(ps, -1, 0, 0, 0, 0, 1000, 10, 30, from, to, 0, 0, 0, 0, 0, 0), TRUE);
    PARTICLE *p = last();
    EXPECT_EQ(p->size, 10);
    // Half of the 1000 ms gives a fraction of 0.5: size 10 + 20 * 0.5 = 20, and green 0.2 + 0.4 *
    // 0.5 = 0.4.
    manage_particle_ex(ps, 500000);
    EXPECT_EQ(p->elapsed, 500);
    EXPECT_EQ(p->size, 20);
    EXPECT_FLOAT_EQ(p->color.r, 0.5f);
    EXPECT_FLOAT_EQ(p->color.g, 0.4f);
    EXPECT_FLOAT_EQ(p->color.b, 0.5f);
    EXPECT_FLOAT_EQ(p->color.a, 0.5f);
    /* Past its whole lifetime (the client may lengthen one) the end values hold. */
    p->lifetime = 5000;
    manage_particle_ex(ps, 700000);
    EXPECT_EQ(p->size, 30);
    EXPECT_FLOAT_EQ(p->color.r, 1.0f);
    EXPECT_FLOAT_EQ(p->color.a, 0.0f);

    /* Endless particles only move. */
    ASSERT_EQ(add_particle_at(ps, -1, 0, 0, 0, 0, PARTICLE_LIFETIME_ENDLESS, 10, 30, from, to, 2, 0, 0, 0, 0, 0), TRUE);
    PARTICLE *e = last();
    // An hour in one step: 3600 s at speed 2 is 7200 units. The finite particle p dies here,
    // having only 4300 ms left, so p must not be read after this call.
    manage_particle_ex(ps, 3.6e9);
    EXPECT_EQ(e->lifetime, PARTICLE_LIFETIME_ENDLESS);
    EXPECT_EQ(e->elapsed, 0);
    EXPECT_EQ(e->size, 10);
    EXPECT_FLOAT_EQ(e->color.b, 1.0f);
    EXPECT_DOUBLE_EQ(e->object.position.x, 7200);
}

// Emitters can go while their particles live on. Each surviving particle of a removed emitter must
// have its emitter pointer cleared, since its later death lowers the count of whatever emitter it
// still points to.
TEST_F(Particles, RemovedEmitterLeavesItsParticlesDetached) {
    PARTICLE_EMITTER *keep = plain_emitter(100);
    PARTICLE_EMITTER *gone = plain_emitter(100);
    keep->burst = 2;
    gone->burst = 3;
    keep->active = gone->active = 1;
    manage_particle_ex(ps, 0);
    ASSERT_EQ(count(), 5u);
    ASSERT_EQ(remove_emitter(ps, gone), TRUE);
    EXPECT_EQ(ps->emitters->nb_items, 1u);
    EXPECT_EQ(count(), 5u);
    int detached = 0;
    for (PARTICLE *p : all()) {
        if (!p->emitter) {
            detached++;
        } else {
            EXPECT_EQ(p->emitter, keep);
        }
    }
    EXPECT_EQ(detached, 3);
    /* Their deaths touch no emitter (the sanitizer build would see a freed one touched). */
    manage_particle_ex(ps, 200000);
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(keep->alive, 0);

    // An emitter that was never added to the system is refused, and the list stays as it was.
    PARTICLE_EMITTER stranger{};
    EXPECT_EQ(remove_emitter(ps, &stranger), FALSE);
    EXPECT_EQ(ps->emitters->nb_items, 1u);

    keep->burst = 2;
    keep->active = 1;
    manage_particle_ex(ps, 0);
    ASSERT_EQ(free_emitters(ps), TRUE);
    EXPECT_EQ(ps->emitters->nb_items, 0u);
    // The emitters are gone but their list remains, so the system can still be stepped, as happens
    // below.
    ASSERT_NE(ps->emitters, nullptr);
    for (PARTICLE *p : all()) EXPECT_EQ(p->emitter, nullptr);
    manage_particle_ex(ps, 200000);
    EXPECT_EQ(count(), 0u);
}

TEST_F(Particles, AddersOriginAndListLimit) {
    PARTICLE_SYSTEM *lim = nullptr;
    // At most 2 particles, with the origin at (10, 20, 0).
    ASSERT_EQ(init_particle_system(&lim, 2, 10, 20, 0, 0), TRUE);
    PHYSICS obj{};
    obj.position = VECTOR3D{1, 2, 3};
    obj.speed = VECTOR3D{4, 5, 6};
    obj.reserved[0] = 9;
    // This adder shifts the given position by the origin, (1, 2) becoming (11, 22), and leaves z
    // and the speed alone. It also clears the reserved fields instead of copying the 9.
    ASSERT_EQ(add_particle(lim, 3, TRANS_PART, 250, 7, white, obj), TRUE);
    PARTICLE *p = static_cast<PARTICLE *>(lim->particles->end->ptr);
    EXPECT_DOUBLE_EQ(p->object.position.x, 11);
    EXPECT_DOUBLE_EQ(p->object.position.y, 22);
    EXPECT_DOUBLE_EQ(p->object.position.z, 3);
    EXPECT_DOUBLE_EQ(p->object.speed.z, 6);
    EXPECT_EQ(p->object.reserved[0], 0);
    EXPECT_DOUBLE_EQ(obj.position.x, 1); /* the caller's record is a copy */
    EXPECT_EQ(p->spr_id, 3);
    EXPECT_EQ(p->mode, TRANS_PART);
    EXPECT_EQ(p->lifetime_total, 250);
    EXPECT_EQ(p->size_start, 7);
    EXPECT_EQ(p->size_end, 7);
    EXPECT_EQ(p->depth_sort, 1);
    EXPECT_EQ(p->additive, 0);
    EXPECT_EQ(p->emitter, nullptr);

    ASSERT_EQ(add_particle_xy(lim, -1, 0, 3, 4, 100, 1, white, 1, 2, 3, 4, 5, 6), TRUE);
    p = static_cast<PARTICLE *>(lim->particles->end->ptr);
    EXPECT_DOUBLE_EQ(p->object.position.x, 13);
    EXPECT_DOUBLE_EQ(p->object.position.y, 24);
    EXPECT_DOUBLE_EQ(p->object.position.z, 0);
    EXPECT_DOUBLE_EQ(p->object.acceleration.z, 6);

    /* Full: refused without a word, from the adders and from emitters alike. */
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_EQ(add_particle_at(lim, -1, 0, 1, 1, 1, 100, 1, 1, white, white, 0, 0, 0, 0, 0, 0), FALSE);
    EXPECT_EQ(add_particle(lim, -1, 0, 100, 1, white, obj), FALSE);
    PARTICLE_EMITTER *em = add_emitter(lim);
    em->lifetime_min = em->lifetime_max = 100;
    em->burst = 5;
    em->active = 1;
    manage_particle_ex(lim, 0);
    EXPECT_EQ(lim->particles->nb_items, 2u);
    // A refused spawn must not be counted, or the emitter would hold on to particles that no death
    // will ever subtract.
    EXPECT_EQ(em->alive, 0);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(free_particle_system(&lim), TRUE);

    ASSERT_EQ(add_particle_at(ps, -1, 0, 1, 2, 3, 100, 1, 2, white, black, 0, 0, 0, 0, 0, 0), TRUE);
    EXPECT_DOUBLE_EQ(last()->object.position.x, 1); /* absolute: no origin even when it is set */
    EXPECT_EQ(last()->size, 1);
    EXPECT_EQ(last()->size_end, 2);

    // Shifts positions only: (1, 2, 3) becomes (2, 1, 3.5) and the speed stays 0.
    ASSERT_EQ(move_particles(ps, 1, -1, 0.5), TRUE);
    EXPECT_DOUBLE_EQ(last()->object.position.x, 2);
    EXPECT_DOUBLE_EQ(last()->object.position.y, 1);
    EXPECT_DOUBLE_EQ(last()->object.position.z, 3.5);
    EXPECT_DOUBLE_EQ(last()->object.speed.x, 0);
}

// The width is the full length of a line or rectangle, so offsets reach half of it either way, but
// for a circle it is the radius. Points and unknown shape numbers such as 42 give no offset at
// all.
TEST_F(Particles, SpawnOffsetsStayInTheirShapes) {
    PARTICLE_EMITTER *em = add_emitter(ps);
    struct Case {
        int shape;
        double w, h, rotation;
    };
    const Case cases[] = {{PARTICLE_SHAPE_LINE, 8, 0, 0},     {PARTICLE_SHAPE_RECT, 8, 2, 0},
                          {PARTICLE_SHAPE_CIRCLE, 5, 0, 0},   {PARTICLE_SHAPE_LINE, 8, 0, M_PI / 2},
                          {PARTICLE_SHAPE_POINT, 8, 8, 1.0},  {42, 8, 8, 0}};
    for (const Case &c : cases) {
        em->shape = c.shape;
        em->shape_w = c.w;
        em->shape_h = c.h;
        em->rotation = c.rotation;
        for (int i = 0; i < 500; i++) {
            // Starting values outside all the shapes, so a call that leaves its outputs unwritten
            // fails the checks.
            double ox = 99, oy = 99;
            ASSERT_EQ(emitter_spawn_offset(em, &ox, &oy), TRUE);
            /* Undo the turn, then check the unturned shape. */
            const double ux = ox * std::cos(-c.rotation) - oy * std::sin(-c.rotation);
            const double uy = oy * std::cos(-c.rotation) + ox * std::sin(-c.rotation);
            switch (c.shape) {
                case PARTICLE_SHAPE_LINE:
                    EXPECT_LE(std::fabs(ux), c.w / 2 + 1e-12);
                    EXPECT_NEAR(uy, 0, 1e-12);
                    break;
                case PARTICLE_SHAPE_RECT:
                    EXPECT_LE(std::fabs(ux), c.w / 2 + 1e-12);
                    EXPECT_LE(std::fabs(uy), c.h / 2 + 1e-12);
                    break;
                case PARTICLE_SHAPE_CIRCLE:
                    EXPECT_LE(std::hypot(ux, uy), c.w + 1e-12);
                    break;
                default:
                    EXPECT_EQ(ox, 0);
                    EXPECT_EQ(oy, 0);
            }
        }
    }
    /* Points draw nothing from the generator. */
    particle_srand(1);
    em->shape = PARTICLE_SHAPE_POINT;
    double ox, oy;
    emitter_spawn_offset(em, &ox, &oy);
    EXPECT_EQ(particle_rand(), 16838);
}

/* A stream with random lifetimes, speeds and a turned circle, run twice from one seed: the runs
   agree particle for particle, the first spawn matches the draws of the reference generator, and
   every particle's age and remaining life agree with the steps it lived. */
TEST_F(Particles, SeededRunsRepeatAndAgreeWithTheReferenceDraws) {
    struct Snapshot {
        int lifetime, lifetime_total, elapsed;
        double x, y, z, vx;
    };
    /* The emitter both parts below use: random lifetimes and speeds, a turned circle. */
    auto set_random_circle = [](PARTICLE_EMITTER *em) {
        em->position = VECTOR3D{100, 50, 2};
        em->speed_min = VECTOR3D{-1, -2, 0};
        em->speed_max = VECTOR3D{1, 2, 3};
        em->lifetime_min = 200;
        em->lifetime_max = 800;
    };
    auto set_shape_and_start = [](PARTICLE_EMITTER *em) {
        em->shape = PARTICLE_SHAPE_CIRCLE;
        em->shape_w = 5;
        em->rotation = 0.3;
        em->active = 1;
    };
    // Builds a system of its own, steps it 100 times and returns copied values, because the
    // particles are freed before the results are compared. EXPECT is used inside since the lambda
    // returns a value.
    auto run = [&](unsigned seed) {
        PARTICLE_SYSTEM *s = nullptr;
        EXPECT_EQ(init_particle_system(&s, 0, 0, 0, 0, 0), TRUE);
        PARTICLE_EMITTER *em = add_emitter(s);
        set_random_circle(em);
        em->rate = 100;
        set_shape_and_start(em);
        // Seeding just before the first step makes the whole run depend on the seed alone.
        particle_srand(seed);
        for (int step = 0; step < 100; step++) {
            manage_particle_ex(s, 16667);
            // One emitter is the sole source of particles here, so its count has to follow the
            // list exactly through spawns and deaths.
            EXPECT_EQ(static_cast<size_t>(em->alive), s->particles->nb_items);
        }
        std::vector<Snapshot> out;
        list_foreach(node, s->particles) {
            const PARTICLE *p = static_cast<PARTICLE *>(node->ptr);
            out.push_back({p->lifetime, p->lifetime_total, p->elapsed, p->object.position.x, p->object.position.y,
                           p->object.position.z, p->object.speed.x});
        }
        free_particle_system(&s);
        return out;
    };
    const std::vector<Snapshot> a = run(77);
    const std::vector<Snapshot> b = run(77);
    const std::vector<Snapshot> c = run(78);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++) {
        EXPECT_EQ(a[i].lifetime, b[i].lifetime);
        EXPECT_EQ(a[i].x, b[i].x);
        EXPECT_EQ(a[i].y, b[i].y);
        EXPECT_EQ(a[i].vx, b[i].vx);
    }
    bool differs = a.size() != c.size();
    for (size_t i = 0; !differs && i < a.size(); i++) differs = a[i].x != c[i].x;
    EXPECT_TRUE(differs);

    /* 100 steps of 1.6667 owed particles: 166 spawned, those older than their lifetime gone. */
    for (const Snapshot &p : a) {
        EXPECT_GE(p.lifetime_total, 200);
        EXPECT_LE(p.lifetime_total, 800);
        ASSERT_EQ(p.elapsed % 16, 0);
        // Taking 16.667 from a whole number and cutting the result loses 17 each step, while the
        // age gains 16. The age divided by 16 is thus the number of steps lived: after 3 steps a
        // lifetime of 300 stands at 249 with age 48.
        EXPECT_EQ(p.lifetime, p.lifetime_total - 17 * (p.elapsed / 16)); /* 16.667 ms a step, truncated */
        EXPECT_GT(p.lifetime, 0);
    }
    // Loose bounds: 100 a second with a mean lifetime of 500 ms keeps around 50 alive, well under
    // the 166 spawned.
    EXPECT_GT(a.size(), 20u);
    EXPECT_LT(a.size(), 166u);

    /* The first particle of a seed, from the reference generator's draws in their order:
       lifetime, speed x, y, z, circle angle, circle radius. */
    PARTICLE_SYSTEM *s = nullptr;
    ASSERT_EQ(init_particle_system(&s, 0, 0, 0, 0, 0), TRUE);
    PARTICLE_EMITTER *em = add_emitter(s);
    set_random_circle(em);
    em->burst = 1;
    set_shape_and_start(em);
    particle_srand(4242);
    SampleRand ref{4242};
    // A step of 20 ms is a whole number of milliseconds, so exactly 20 comes off the lifetime, and
    // the position gains speed * 0.02 on top of the spawn point.
    manage_particle_ex(s, 20000);
    const PARTICLE *p = static_cast<PARTICLE *>(s->particles->end->ptr);
    const int life = 200 + ref() % 601;
    // Declarators in one declaration are evaluated left to right, so the three draws fall to x, y
    // and z in that order. Reordering these lines would pair the draws with the wrong values.
    const double vx = -1 + ref() / 32767.0 * 2, vy = -2 + ref() / 32767.0 * 4, vz = 0 + ref() / 32767.0 * 3;
    // The square root spreads points evenly over the disc's area; a plain fraction would crowd
    // them at the centre.
    const double angle = ref() / 32767.0 * 2 * 3.14159265358979, r = std::sqrt(ref() / 32767.0) * 5;
    const double ox = r * std::cos(angle), oy = r * std::sin(angle);
    const double tx = ox * std::cos(0.3) - oy * std::sin(0.3), ty = oy * std::cos(0.3) + ox * std::sin(0.3);
    EXPECT_EQ(p->lifetime_total, life);
    EXPECT_EQ(p->lifetime, life - 20);
    EXPECT_DOUBLE_EQ(p->object.speed.x, vx);
    EXPECT_DOUBLE_EQ(p->object.speed.y, vy);
    EXPECT_DOUBLE_EQ(p->object.speed.z, vz);
    EXPECT_NEAR(p->object.position.x, 100 + tx + vx * 0.02, 1e-9);
    EXPECT_NEAR(p->object.position.y, 50 + ty + vy * 0.02, 1e-9);
    EXPECT_NEAR(p->object.position.z, 2 + vz * 0.02, 1e-9);
    free_particle_system(&s);
}

TEST_F(Particles, ManageParticleStepsByTheTimerReading) {
    ASSERT_EQ(add_particle_at(ps, -1, 0, 0, 0, 0, PARTICLE_LIFETIME_ENDLESS, 1, 1, white, white, 1000, 0, 0, 0, 0, 0),
              TRUE);
    // Takes a fresh timer reading just before the sleep, so the step measures roughly the sleep
    // itself.
    get_usec(&ps->timer);
    usleep(20000);
    ASSERT_EQ(manage_particle(ps), TRUE);
    // 1000 units a second for at least 0.02 s is at least 20 units. These are lower bounds because
    // a sleep may run long.
    EXPECT_GE(last()->object.position.x, 20.0);
    EXPECT_GE(last()->object.delta_t, 20000);
}

/* Headless: a memory bitmap as the target. */
class ParticleDrawing : public Particles {
protected:
    void SetUp() override {
        Particles::SetUp();
        ASSERT_TRUE(al_is_system_installed() || al_init());
        ASSERT_TRUE(al_is_primitives_addon_initialized() || al_init_primitives_addon());
        // Applies to bitmaps created from now on, the tests' sprites included, and lets them exist
        // without a display.
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        target = al_create_bitmap(40, 40);
        ASSERT_TRUE(target);
        al_set_target_bitmap(target);
        // Fully transparent, so a pixel with alpha above 0 has been drawn on.
        al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    }
    void TearDown() override {
        // The target is released before it is destroyed, so that no destroyed bitmap stays
        // current.
        al_set_target_bitmap(NULL);
        if (target) al_destroy_bitmap(target);
        for (ALLEGRO_BITMAP *b : sprites) al_destroy_bitmap(b);
        Particles::TearDown();
    }
    bool painted(int x, int y) {
        unsigned char r, g, b, a;
        al_unmap_rgba(al_get_pixel(target, x, y), &r, &g, &b, &a);
        return a > 0;
    }
    ALLEGRO_BITMAP *target = nullptr;
    // Bitmaps made by a test are handed over here and destroyed at teardown, even when an
    // assertion ends the test early.
    std::vector<ALLEGRO_BITMAP *> sprites;
};

TEST_F(ParticleDrawing, RangeWidensTheView) {
    const ALLEGRO_COLOR red{1, 0, 0, 1};
    /* 4 units left of a view at (100, 100): inside a range of 5, outside one of 3. */
    ASSERT_EQ(add_particle_at(ps, -1, TRANS_PART, 96, 110, 0, 1000, 6, 6, red, red, 0, 0, 0, 0, 0, 0), TRUE);
    ASSERT_EQ(draw_particle(ps, 100, 100, 40, 40, 3), TRUE);
    EXPECT_FALSE(painted(0, 10));
    ASSERT_EQ(draw_particle(ps, 100, 100, 40, 40, 5), TRUE);
    EXPECT_TRUE(painted(0, 10));
    EXPECT_TRUE(painted(1, 10));
    EXPECT_FALSE(painted(3, 10));
}

TEST_F(ParticleDrawing, SinusSpriteLandsHalfItsSizeUpAndLeftAndOrientationIsNormalised) {
    PARTICLE_SYSTEM *s = nullptr;
    ASSERT_EQ(init_particle_system(&s, 0, 0, 0, 0, 2), TRUE);
    ALLEGRO_BITMAP *spr = al_create_bitmap(4, 4);
    ASSERT_TRUE(spr);
    sprites.push_back(spr);
    // Drawing goes to the current target, so the sprite is filled while it is the target and the
    // canvas is put back afterwards.
    al_set_target_bitmap(spr);
    al_clear_to_color(al_map_rgb(255, 0, 0));
    al_set_target_bitmap(target);
    s->sprites[1] = spr;
    ASSERT_EQ(add_particle_at(s, 1, SINUS_PART, 20, 20, 0, 1000, 0, 0, white, white, 0, 0, 0, 0, 0, 0), TRUE);
    PARTICLE *p = static_cast<PARTICLE *>(s->particles->end->ptr);
    // Drawing wraps each angle into 0 up to but not including 256 and stores it back: -10 + 256 =
    // 246, 600 - 2 * 256 = 88, and 256 itself becomes 0. The 600 shows that more than one turn is
    // taken off.
    p->object.orientation = VECTOR3D{-10, 600, 256};
    ASSERT_EQ(draw_particle(s, 0, 0, 40, 40, 0), TRUE);
    EXPECT_DOUBLE_EQ(p->object.orientation.x, 246);
    EXPECT_DOUBLE_EQ(p->object.orientation.y, 88);
    EXPECT_DOUBLE_EQ(p->object.orientation.z, 0);
    EXPECT_TRUE(painted(17, 17));
    // The 4 by 4 sprite covers 16 to 19 on both axes, which puts its centre at 18, two pixels up
    // and left of the particle at 20.
    EXPECT_TRUE(painted(16, 16));
    EXPECT_TRUE(painted(19, 19));
    EXPECT_FALSE(painted(20, 20)); /* centred on the particle it would reach 21 */
    free_particle_system(&s);
}

/* ------------------------------------------------------------------------------------------ */
/* The store against plain records                                                             */

/* The step written out plainly over records kept by value in list order, as the reference the
   system's particle store is checked against. Emitters are copies, named by their index. */
struct PlainSystem {
    struct Rec {
        PARTICLE p;
        int emitter; /* -1: none */
    };
    size_t max = 0;
    std::vector<PARTICLE_EMITTER> emitters;
    // Emitters are flagged and not erased, which keeps the indexes held by the records valid.
    std::vector<bool> removed;
    std::vector<Rec> parts;

    bool full() const { return max != 0 && parts.size() >= max; }

    void add(int emitter, int mode, VECTOR3D at, int lifetime, int size_start, int size_end, ALLEGRO_COLOR c0,
             ALLEGRO_COLOR c1, VECTOR3D v, VECTOR3D a) {
        // Comes before the count goes up, so a refused particle leaves alive unchanged. The draws
        // made in spawn() are used up all the same.
        if (full()) return;
        Rec r{};
        r.emitter = emitter;
        r.p.mode = mode;
        r.p.spr_id = emitter >= 0 ? emitters[emitter].spr_id : -1;
        r.p.lifetime = r.p.lifetime_total = lifetime;
        r.p.size = r.p.size_start = size_start;
        r.p.size_end = size_end;
        r.p.color = r.p.color_start = c0;
        r.p.color_end = c1;
        r.p.object.position = at;
        r.p.object.speed = v;
        r.p.object.acceleration = a;
        r.p.depth_sort = emitter >= 0 ? emitters[emitter].depth_sort : 1;
        r.p.additive = emitter >= 0 ? emitters[emitter].additive : 0;
        if (emitter >= 0) emitters[emitter].alive++;
        parts.push_back(r);
    }

    // The order of draws is part of what is compared: lifetime, speed x, y, z, then shape. A
    // lifetime or speed axis whose maximum is not above its minimum takes the minimum and draws
    // nothing.
    void spawn(int e) {
        PARTICLE_EMITTER &em = emitters[e];
        int lifetime = em.lifetime_min;
        if (em.lifetime_max > em.lifetime_min) lifetime = em.lifetime_min + particle_rand() % (em.lifetime_max - em.lifetime_min + 1);
        VECTOR3D v;
        for (int i = 0; i < 3; i++) {
            v[i] = em.speed_min[i];
            if (em.speed_min[i] < em.speed_max[i])
                v[i] = em.speed_min[i] + particle_rand() / 32767.0 * (em.speed_max[i] - em.speed_min[i]);
        }
        double ox = 0, oy = 0;
        // Calls the system's own function, so shape offsets are not checked independently in this
        // comparison; the seeded test above does that for the circle.
        emitter_spawn_offset(&em, &ox, &oy);
        add(e, em.mode, VECTOR3D{em.position.x + ox, em.position.y + oy, em.position.z}, lifetime, em.size_start,
            em.size_end, em.color_start, em.color_end, v, em.acceleration);
    }

    // Emitters run before ageing, so a new particle is aged and moved in the step that spawned it,
    // and one with a very short life can die at once. Deaths then free room under a cap only for
    // the next step.
    void step(double us) {
        for (size_t e = 0; e < emitters.size(); e++) {
            PARTICLE_EMITTER &em = emitters[e];
            if (removed[e] || !em.active) continue;
            auto capped = [&em] { return em.max_alive > 0 && em.alive >= em.max_alive; };
            if (em.burst > 0) {
                for (int i = 0; i < em.burst && !capped(); i++) spawn(static_cast<int>(e));
                // Set even when the cap cut the burst short, so the rest is not made up later.
                em.active = 0;
                continue;
            }
            em.accumulator += em.rate * us / 1000000.0;
            while (em.accumulator >= 1.0) {
                if (capped()) {
                    em.accumulator = 0;
                    break;
                }
                em.accumulator -= 1;
                spawn(static_cast<int>(e));
            }
        }
        const double ms = us / 1000.0;
        for (size_t i = 0; i < parts.size();) {
            PARTICLE &p = parts[i].p;
            if (p.lifetime == PARTICLE_LIFETIME_ENDLESS) {
                update_physics_position(&p.object, us);
                i++;
                continue;
            }
            // The subtraction is done in double and then cut: 100 - 16.667 gives 83, not 84.
            p.lifetime = static_cast<int>(p.lifetime - ms);
            if (p.lifetime <= 0) {
                if (parts[i].emitter >= 0 && emitters[parts[i].emitter].alive > 0) emitters[parts[i].emitter].alive--;
                // Erasing keeps the order of the rest, which the comparison depends on. The index
                // stays put because the next record has moved into this place.
                parts.erase(parts.begin() + static_cast<long>(i));
                continue;
            }
            update_physics_position(&p.object, us);
            p.elapsed += static_cast<int>(ms);
            if (p.lifetime_total > 0) {
                const double t = std::min(1.0, static_cast<double>(p.elapsed) / p.lifetime_total);
                auto mix = [t](float a, float b) { return static_cast<float>(a + (b - a) * t); };
                p.color = ALLEGRO_COLOR{mix(p.color_start.r, p.color_end.r), mix(p.color_start.g, p.color_end.g),
                                        mix(p.color_start.b, p.color_end.b), mix(p.color_start.a, p.color_end.a)};
                // The change is cut toward zero before it is added: from 5 to 2 at half life the
                // change is -1.5, cut to -1, giving 4.
                p.size = p.size_start + static_cast<int>((p.size_end - p.size_start) * t);
            }
            i++;
        }
    }
};

/* Random emitters (streams and bursts, caps, endless lifetimes that pin their blocks among
   short-lived ones), free-standing particles, removals and steps: after every operation the list
   holds the plain system's particles, in its order, field for field. */
TEST(ParticleStore, RandomRunsMatchAPlainListOfRecords) {
    // Run once without a limit and once with 700, where full-store refusals can come into play.
    for (size_t limit : {size_t{0}, size_t{700}}) {
        PARTICLE_SYSTEM *ps = nullptr;
        ASSERT_EQ(init_particle_system(&ps, static_cast<int>(limit), 0, 0, 0, 0), TRUE);
        PlainSystem plain;
        plain.max = limit;
        std::vector<PARTICLE_EMITTER *> mine;
        // Chooses the operations from a generator separate from particle_rand(), so reseeding the
        // latter for a step does not disturb the script.
        std::mt19937 rng(static_cast<unsigned>(611 + limit));
        auto uniform = [&rng](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
        auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        for (int op = 0; op < 400; op++) {
            // Of 20 kinds, 0 to 2 add an emitter, 3 removes one, 4 toggles one, 5 and 6 add a
            // free-standing particle, 7 drops all emitters one time in ten, and the rest step.
            // While no emitter has been made, 3 and 4 fall through to adding a particle.
            const int kind = pick(20);
            const unsigned seed = rng();
            if (kind < 3) {
                PARTICLE_EMITTER *em = add_emitter(ps);
                ASSERT_TRUE(em);
                em->position = VECTOR3D{uniform(-50, 50), uniform(-50, 50), uniform(0, 5)};
                em->speed_min = VECTOR3D{uniform(-3, 0), uniform(-3, 0), 0};
                em->speed_max = VECTOR3D{uniform(0, 3), uniform(-3, 3), uniform(0, 4)};
                em->acceleration = VECTOR3D{0, uniform(-1, 1), uniform(-9, 0)};
                em->color_start = ALLEGRO_COLOR{1, 0.5f, 0.25f, 1};
                em->color_end = ALLEGRO_COLOR{0, 0.1f, 0.9f, 0};
                em->rate = pick(3) ? uniform(0, 2000) : 0;
                em->burst = pick(3) == 0 ? 1 + pick(60) : 0;
                em->max_alive = pick(4) == 0 ? 1 + pick(50) : 0;
                em->lifetime_min = pick(8) == 0 ? PARTICLE_LIFETIME_ENDLESS : 10 + pick(400);
                em->lifetime_max = em->lifetime_min == PARTICLE_LIFETIME_ENDLESS ? -1 : em->lifetime_min + pick(900);
                em->size_start = pick(8);
                em->size_end = pick(8);
                em->mode = pick(10);
                em->shape = pick(5);
                em->shape_w = uniform(0, 6);
                em->shape_h = uniform(0, 6);
                em->rotation = pick(2) ? uniform(-3, 3) : 0;
                em->additive = pick(2);
                em->depth_sort = pick(2);
                em->spr_id = pick(3) - 1;
                em->active = 1;
                mine.push_back(em);
                // Copied after the fields are filled in, so both sides start from the same
                // settings.
                plain.emitters.push_back(*em);
                plain.removed.push_back(false);
            } else if (kind < 4 && !mine.empty()) {
                const int e = pick(static_cast<int>(mine.size()));
                // The pointer in mine is dead once its emitter is removed, so the flag has to be
                // checked before it is followed. Nothing has changed in this turn, so skipping the
                // comparison loses nothing.
                if (plain.removed[e]) continue;
                ASSERT_EQ(remove_emitter(ps, mine[e]), TRUE);
                plain.removed[e] = true;
                for (auto &r : plain.parts)
                    if (r.emitter == e) r.emitter = -1;
            } else if (kind < 5 && !mine.empty()) {
                const int e = pick(static_cast<int>(mine.size()));
                if (plain.removed[e]) continue;
                mine[e]->active = plain.emitters[e].active = !mine[e]->active; /* a burst fires again */
            } else if (kind < 7) {
                const int lifetime = pick(4) ? 5 + pick(300) : PARTICLE_LIFETIME_ENDLESS;
                const VECTOR3D at{uniform(-9, 9), uniform(-9, 9), uniform(0, 9)}, v{uniform(-1, 1), 0, 1};
                add_particle_at(ps, -1, 3, at.x, at.y, at.z, lifetime, 2, 5, white, black, v.x, v.y, v.z, 0, 0, -1);
                plain.add(-1, 3, at, lifetime, 2, 5, white, black, v, VECTOR3D{0, 0, -1});
            } else if (kind < 8 && pick(10) == 0) {
                ASSERT_EQ(free_emitters(ps), TRUE);
                for (size_t e = 0; e < plain.removed.size(); e++) plain.removed[e] = true;
                for (auto &r : plain.parts) r.emitter = -1;
            } else {
                const double us = uniform(1000, 60000);
                // Both sides share one generator, so it is set to the same seed before each of
                // them. Without the second call the plain side would carry on from where the
                // system stopped drawing.
                particle_srand(seed);
                ASSERT_EQ(manage_particle_ex(ps, us), TRUE);
                particle_srand(seed);
                plain.step(us);
            }
            ASSERT_EQ(ps->particles->nb_items, plain.parts.size()) << "after operation " << op;
            size_t i = 0;
            list_foreach(node, ps->particles) {
                const PARTICLE *p = static_cast<const PARTICLE *>(node->ptr);
                const PlainSystem::Rec &r = plain.parts[i++];
                ASSERT_EQ(p->lifetime, r.p.lifetime) << "op " << op << " particle " << i;
                ASSERT_EQ(p->lifetime_total, r.p.lifetime_total);
                ASSERT_EQ(p->elapsed, r.p.elapsed);
                ASSERT_EQ(p->mode, r.p.mode);
                ASSERT_EQ(p->spr_id, r.p.spr_id);
                ASSERT_EQ(p->size, r.p.size);
                ASSERT_EQ(p->additive, r.p.additive);
                ASSERT_EQ(p->depth_sort, r.p.depth_sort);
                // Compares bytes, so the plain side must do the same arithmetic in the same order;
                // a result that is merely close fails.
                ASSERT_EQ(memcmp(&p->color, &r.p.color, sizeof p->color), 0);
                // Covers the whole physics record, including the elapsed time and reserved fields,
                // not just position and speed.
                ASSERT_EQ(memcmp(&p->object, &r.p.object, sizeof p->object), 0) << "op " << op << " particle " << i;
                ASSERT_EQ(p->emitter, r.emitter >= 0 ? mine[r.emitter] : nullptr);
            }
            for (size_t e = 0; e < mine.size(); e++) {
                if (plain.removed[e]) continue;
                ASSERT_EQ(mine[e]->alive, plain.emitters[e].alive) << "emitter " << e;
                ASSERT_EQ(mine[e]->active, plain.emitters[e].active);
                // Exact equality of doubles: the debt has to be built up and paid off by the same
                // operations on both sides.
                ASSERT_EQ(mine[e]->accumulator, plain.emitters[e].accumulator);
            }
        }
        // Guards against a run that ends up comparing empty lists.
        EXPECT_GT(plain.parts.size(), 0u);
        EXPECT_EQ(free_particle_system(&ps), TRUE);
    }
}

}  // namespace
