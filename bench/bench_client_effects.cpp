/* The client's effects at their limits. Particles: 64,000 live particles over raised tiles,
   one logic tick (particles_update against the bare manage_particle_ex), the draw entries with
   their occlusion test (against the same walk over particles that are not depth-sorted, which
   skips it) and the drawing (particles_draw of 64,000 circles against one al_draw_prim of the
   same circles as a triangle list, in the same iterations), on a display when there is one, else into a memory bitmap.
   Sound: music_crossfade_to (the hitch a crossfade costs the tick) against al_load_audio_stream
   alone, and sfx_play on a cache hit against al_play_sample, on OpenAL's null driver. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_acodec.h>
#include <allegro5/allegro_audio.h>
#include <allegro5/allegro_primitives.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_check.h"
#include "asset_resolve.h"
#include "bench_pair.h"
#include "camera_snap.h"
#include "config.h"
#include "game_state.h"
#include "k_log.h"
#include "music.h"
#include "particles.h"
#include "render/map_renderer.h"
#include "sfx.h"

namespace {

constexpr double kTickMs = 1000.0 / 120.0;
constexpr int kCircleSegments = 8;

/* A chunk of hills at (0, 0) in the renderer's cache, so the occlusion test finds heights. */
void raise_tiles(void) {
    map_renderer_clear_chunks();
    map_renderer_init();
    Chunk *c = static_cast<Chunk *>(calloc(1, sizeof(Chunk)));
    c->loaded = 1;
    for (int i = 0; i < MAP_CHUNK_TILES; ++i) c->heightmap[i] = ((i % 32) / 4 + (i / 32) / 4) % 3;
    cache_hash_insert(c);
}

/* 64,000 particles from 16 emitters spread over the chunk, lasting a second. */
void fill_particles(int depth_sort) {
    particles_free();
    particles_init();
    particle_srand(1);
    PARTICLE_SYSTEM *ps = particles_get_system();
    for (int k = 0; k < 16; ++k) {
        PARTICLE_EMITTER *em = add_emitter(ps);
        em->position = VECTOR3D{4.0 + (k % 4) * 7.0, 4.0 + (k / 4) * 7.0, 1.0};
        em->speed_min = VECTOR3D{-1, -1, 0};
        em->speed_max = VECTOR3D{1, 1, 1.5};
        em->acceleration = VECTOR3D{0, 0, -1};
        em->color_start = al_map_rgba_f(1, 0.6f, 0.2f, 1);
        em->color_end = al_map_rgba_f(0.5f, 0.1f, 0, 0);
        em->lifetime_min = em->lifetime_max = 1000;
        em->size_start = 3;
        em->size_end = 1;
        em->mode = CIRCLE_PART;
        em->rate = 8000;
        em->shape = PARTICLE_SHAPE_CIRCLE;
        em->shape_w = 3;
        em->depth_sort = depth_sort;
        em->active = 1;
    }
    while (ps->particles->nb_items < PARTICLES_MAX) particles_update(kTickMs, 16, 16);
}

struct Drawing {
    ALLEGRO_DISPLAY *display = nullptr;
    ALLEGRO_BITMAP *memory = nullptr;
    bool ok = false;
    Drawing() {
        if (!al_init() || !al_init_primitives_addon()) return;
        if (getenv("DISPLAY")) {
            al_set_new_display_flags(ALLEGRO_OPENGL | ALLEGRO_WINDOWED);
            display = al_create_display(1920, 1080);
        }
        if (!display) {
            al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
            memory = al_create_bitmap(1920, 1080);
            if (!memory) return;
            al_set_target_bitmap(memory);
        }
        ok = true;
    }
    ~Drawing() {
        if (memory) al_destroy_bitmap(memory);
        if (display) al_destroy_display(display);
    }
    void finish() const {
        if (display)
            al_flip_display();
        else
            al_get_pixel(memory, 0, 0);
    }
};

Drawing &drawing() {
    static Drawing d;
    return d;
}

void BM_ParticlesUpdate(benchmark::State &state) {
    set_log_level(LOG_QUIET);
    client_config_defaults(&g_client_config);
    fill_particles(1);
    for (auto _ : state) particles_update(kTickMs, 16, 16);
    state.counters["alive"] = static_cast<double>(particles_get_system()->particles->nb_items);
    particles_free();
}
BENCHMARK(BM_ParticlesUpdate)->Unit(benchmark::kMillisecond);

void BM_ParticlesUpdateReference_ManageParticleEx(benchmark::State &state) {
    set_log_level(LOG_QUIET);
    fill_particles(1);
    PARTICLE_SYSTEM *ps = particles_get_system();
    for (auto _ : state) manage_particle_ex(ps, kTickMs * 1000.0);
    state.counters["alive"] = static_cast<double>(ps->particles->nb_items);
    particles_free();
}
BENCHMARK(BM_ParticlesUpdateReference_ManageParticleEx)->Unit(benchmark::kMillisecond);

void BM_ParticlesBuildEntries(benchmark::State &state) {
    set_log_level(LOG_QUIET);
    raise_tiles();
    fill_particles(static_cast<int>(state.range(0)));
    std::vector<IsoDrawItem> items(64832);
    int n = 0;
    for (auto _ : state) {
        n = particles_build_entries(items.data(), static_cast<int>(items.size()));
        benchmark::DoNotOptimize(n);
    }
    state.counters["entries"] = n;
    particles_free();
    map_renderer_clear_chunks();
}
/* 1: depth-sorted, with the occlusion test; 0: the reference walk without it. */
BENCHMARK(BM_ParticlesBuildEntries)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

/* particles_draw and its reference, one al_draw_prim of the same circles as a triangle list, in
   the same iterations (bench_pair.h); the ratio is particles_draw's time over the reference's.
   The reference's vertices are made once, before the loop; its circles have kCircleSegments
   sides, Allegro's (and so particles_draw's) 10 to 17 at these radii. */
void BM_ParticlesDraw(benchmark::State &state) {
    set_log_level(LOG_QUIET);
    if (!drawing().ok) {
        state.SkipWithError("no display and no memory bitmap");
        return;
    }
    fill_particles(0);
    game_state_current()->snap.snap_x = 400, game_state_current()->snap.snap_y = 100;
    std::vector<ALLEGRO_VERTEX> v;
    v.reserve(static_cast<size_t>(PARTICLES_MAX) * kCircleSegments * 3);
    list_foreach(node, particles_get_system()->particles) {
        const PARTICLE *p = static_cast<const PARTICLE *>(node->ptr);
        const double x = p->object.position.x, y = p->object.position.y, z = p->object.position.z;
        const float sx = static_cast<float>((x - y) * 33 + 66 + 400), sy = static_cast<float>((x + y - z) * 16.5 + 100);
        const float r = std::max(0.5f, static_cast<float>(p->size));
        for (int k = 0; k < kCircleSegments; ++k) {
            const float a0 = 2 * static_cast<float>(M_PI) * k / kCircleSegments;
            const float a1 = 2 * static_cast<float>(M_PI) * (k + 1) / kCircleSegments;
            v.push_back(ALLEGRO_VERTEX{sx, sy, 0, 0, 0, p->color});
            v.push_back(ALLEGRO_VERTEX{sx + r * cosf(a0), sy + r * sinf(a0), 0, 0, 0, p->color});
            v.push_back(ALLEGRO_VERTEX{sx + r * cosf(a1), sy + r * sinf(a1), 0, 0, 0, p->color});
        }
    }
    bench_pair(
        state, "one_prim", 1,
        [] {
            particles_draw(0, 0, 1, 33, 16.5f);
            drawing().finish();
        },
        [&v] {
            al_set_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_INVERSE_ALPHA);
            al_draw_prim(v.data(), nullptr, nullptr, 0, static_cast<int>(v.size()), ALLEGRO_PRIM_TRIANGLE_LIST);
            al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
            drawing().finish();
        });
    state.counters["display"] = drawing().display ? 1 : 0;
    particles_free();
}
BENCHMARK(BM_ParticlesDraw)->UseManualTime()->Unit(benchmark::kMillisecond);

/* ------------------------------------------------------------------ sound */

/* A folder with "assets/musics/a.wav", "b.wav" and "assets/sounds/tone.wav", audio on the null
   driver; made once for the program. */
struct Audio {
    bool ok = false;
    std::string root;
    Audio() {
        setenv("ALSOFT_DRIVERS", "null", 0);
        if (!al_init() || !al_install_audio() || !al_init_acodec_addon() || !al_reserve_samples(16)) return;
        char pattern[] = "/tmp/kestova-bench-audio.XXXXXX";
        if (!mkdtemp(pattern)) return;
        root = pattern;
        std::filesystem::create_directories(root + "/assets/musics");
        std::filesystem::create_directories(root + "/assets/sounds");
        write_tone(root + "/assets/musics/a.wav", 440, 2.0);
        write_tone(root + "/assets/musics/b.wav", 660, 2.0);
        write_tone(root + "/assets/sounds/tone.wav", 880, 0.1);
        if (chdir(root.c_str()) != 0) return;
        asset_resolve_init(nullptr);
        client_config_defaults(&g_client_config);
        ok = true;
    }
    ~Audio() {
        if (!root.empty()) std::filesystem::remove_all(root);
    }
    static void write_tone(const std::string &path, double freq, double seconds) {
        const int rate = 22050, n = static_cast<int>(rate * seconds);
        FILE *f = fopen(path.c_str(), "wb");
        if (!f) return;
        const uint32_t data = static_cast<uint32_t>(n) * 2, riff = 36 + data, fmt = 16, rate_u = rate, bps = rate * 2;
        const uint16_t pcm = 1, mono = 1, align = 2, bits = 16;
        fwrite("RIFF", 1, 4, f), fwrite(&riff, 4, 1, f), fwrite("WAVEfmt ", 1, 8, f), fwrite(&fmt, 4, 1, f);
        fwrite(&pcm, 2, 1, f), fwrite(&mono, 2, 1, f), fwrite(&rate_u, 4, 1, f), fwrite(&bps, 4, 1, f);
        fwrite(&align, 2, 1, f), fwrite(&bits, 2, 1, f), fwrite("data", 1, 4, f), fwrite(&data, 4, 1, f);
        for (int i = 0; i < n; ++i) {
            const int16_t s = static_cast<int16_t>(8000 * sin(2 * M_PI * freq * i / rate));
            fwrite(&s, 2, 1, f);
        }
        fclose(f);
    }
};

Audio &audio() {
    static Audio a;
    return a;
}

void BM_MusicCrossfadeTo(benchmark::State &state) {
    set_log_level(LOG_QUIET);
    if (!audio().ok) {
        bench_skip_absent(state, "no audio device (ALSOFT_DRIVERS=null gives one)");
        return;
    }
    music_init();
    music_play("musics/a.wav", 1);
    const char *tracks[2] = {"musics/b.wav", "musics/a.wav"};
    int k = 0;
    for (auto _ : state) music_crossfade_to(tracks[k++ & 1]); /* replaces the stream being faded in */
    music_shutdown();
}
BENCHMARK(BM_MusicCrossfadeTo)->Unit(benchmark::kMicrosecond);

void BM_MusicCrossfadeReference_LoadAudioStream(benchmark::State &state) {
    if (!audio().ok) {
        bench_skip_absent(state, "no audio device (ALSOFT_DRIVERS=null gives one)");
        return;
    }
    for (auto _ : state) {
        ALLEGRO_AUDIO_STREAM *s = al_load_audio_stream("assets/musics/b.wav", MUSIC_STREAM_BUFFERS, MUSIC_STREAM_SAMPLES);
        benchmark::DoNotOptimize(s);
        al_destroy_audio_stream(s);
    }
}
BENCHMARK(BM_MusicCrossfadeReference_LoadAudioStream)->Unit(benchmark::kMicrosecond);

void BM_SfxPlayCacheHit(benchmark::State &state) {
    set_log_level(LOG_QUIET);
    if (!audio().ok) {
        bench_skip_absent(state, "no audio device (ALSOFT_DRIVERS=null gives one)");
        return;
    }
    sfx_init();
    sfx_play("sounds/tone.wav", 1, 0);
    for (auto _ : state) sfx_play("sounds/tone.wav", 0.8f, 0.25f);
    al_stop_samples();
    sfx_shutdown();
}
BENCHMARK(BM_SfxPlayCacheHit);

void BM_SfxPlayReference_AlPlaySample(benchmark::State &state) {
    if (!audio().ok) {
        bench_skip_absent(state, "no audio device (ALSOFT_DRIVERS=null gives one)");
        return;
    }
    ALLEGRO_SAMPLE *s = al_load_sample("assets/sounds/tone.wav");
    for (auto _ : state) al_play_sample(s, 0.392f, 0.25f, 1.0f, ALLEGRO_PLAYMODE_ONCE, nullptr);
    al_stop_samples();
    al_destroy_sample(s);
}
BENCHMARK(BM_SfxPlayReference_AlPlaySample);

}  // namespace
