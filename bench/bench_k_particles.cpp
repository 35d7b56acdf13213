/* One particle step at a steady state of about 1k, 10k and 50k live particles (a stream emitter
   whose rate matches the lifetimes, so births and deaths balance), against the same work on a
   std::vector<PARTICLE> that retires particles by swap-and-pop. Both use the same physics step
   and the same kind of spawn draws, stepped in the same iterations. */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench_pair.h"
#include "k_particles.h"

namespace {

constexpr double STEP_US = 16667;  /* one 60 Hz logic tick */
constexpr int LIFETIME_MIN = 800;
constexpr int LIFETIME_MAX = 1200; /* mean 1 s: rate N per second keeps about N alive */
constexpr int WARM_STEPS = 90;     /* longer than the longest lifetime */

void setup_emitter(PARTICLE_EMITTER *em, double rate) {
    em->position = VECTOR3D{100, 100, 0};
    em->speed_min = VECTOR3D{-1, -1, 0};
    em->speed_max = VECTOR3D{1, 1, 2};
    em->acceleration = VECTOR3D{0, 0, -2};
    em->color_start = ALLEGRO_COLOR{1, 0.5f, 0, 1};
    em->color_end = ALLEGRO_COLOR{0.2f, 0.2f, 0.2f, 0};
    em->lifetime_min = LIFETIME_MIN;
    em->lifetime_max = LIFETIME_MAX;
    em->size_start = 4;
    em->size_end = 1;
    em->rate = rate;
    em->shape = PARTICLE_SHAPE_CIRCLE;
    em->shape_w = 3;
    em->active = 1;
}

/* The baseline keeps the records by value; spawning draws in the same order as the library. */
struct VectorSystem {
    std::vector<PARTICLE> parts;
    PARTICLE_EMITTER em{};

    void spawn() {
        PARTICLE p{};
        p.lifetime = em.lifetime_min + particle_rand() % (em.lifetime_max - em.lifetime_min + 1);
        p.lifetime_total = p.lifetime;
        VECTOR3D v;
        for (int i = 0; i < 3; i++)
            v[i] = em.speed_min[i] + particle_rand() / 32767.0 * (em.speed_max[i] - em.speed_min[i]);
        double ox = 0, oy = 0;
        emitter_spawn_offset(&em, &ox, &oy);
        p.object.position = VECTOR3D{em.position.x + ox, em.position.y + oy, em.position.z};
        p.object.speed = v;
        p.object.acceleration = em.acceleration;
        p.color = p.color_start = em.color_start;
        p.color_end = em.color_end;
        p.size = p.size_start = em.size_start;
        p.size_end = em.size_end;
        p.depth_sort = 1;
        parts.push_back(p);
    }

    void step(double us) {
        em.accumulator += em.rate * us / 1000000.0;
        while (em.accumulator >= 1.0) {
            em.accumulator -= 1;
            spawn();
        }
        const double ms = us / 1000.0;
        for (size_t i = 0; i < parts.size();) {
            PARTICLE &p = parts[i];
            p.lifetime = static_cast<int>(p.lifetime - ms);
            if (p.lifetime <= 0) {
                p = parts.back();
                parts.pop_back();
                continue;
            }
            update_physics_position(&p.object, us);
            p.elapsed += static_cast<int>(ms);
            const double t = std::min(1.0, static_cast<double>(p.elapsed) / p.lifetime_total);
            p.color.r = static_cast<float>(p.color_start.r + (p.color_end.r - p.color_start.r) * t);
            p.color.g = static_cast<float>(p.color_start.g + (p.color_end.g - p.color_start.g) * t);
            p.color.b = static_cast<float>(p.color_start.b + (p.color_end.b - p.color_start.b) * t);
            p.color.a = static_cast<float>(p.color_start.a + (p.color_end.a - p.color_start.a) * t);
            p.size = p.size_start + static_cast<int>((p.size_end - p.size_start) * t);
            i++;
        }
    }
};

/* Both systems step in each iteration (bench_pair.h); the ratio is the library's time over the
   vector's. They draw their spawns from the one generator in turn, so each holds about as many
   particles as the other. */
void BM_ParticleStep(benchmark::State &state) {
    const double n = static_cast<double>(state.range(0));
    PARTICLE_SYSTEM *ps = nullptr;
    init_particle_system(&ps, 0, 0, 0, 0, 0);
    setup_emitter(add_emitter(ps), n);
    VectorSystem vs;
    setup_emitter(&vs.em, n);
    particle_srand(1);
    for (int i = 0; i < WARM_STEPS; i++) {
        manage_particle_ex(ps, STEP_US);
        vs.step(STEP_US);
    }
    bench_pair(
        state, "vector", 1, [&] { manage_particle_ex(ps, STEP_US); }, [&] { vs.step(STEP_US); });
    state.counters["alive"] = static_cast<double>(ps->particles->nb_items);
    state.counters["vector_alive"] = static_cast<double>(vs.parts.size());
    free_particle_system(&ps);
}
BENCHMARK(BM_ParticleStep)->Arg(1000)->Arg(10000)->Arg(50000)->UseManualTime();

}  // namespace
