/* The world map's costs on a GL display (Mesa's llvmpipe under Xvfb; skipped without a DISPLAY),
   drawn into a 1920 x 1080 video bitmap, each against the bare work it is made of, in the same run,
   with 128 x 128 and 512 x 512 overviews (cells of 8 tiles, with heights and trees, half the
   chunks explored):
   - one frame of the open map with its cached vertex buffer (overlay, diamond, outline, the
     overview, the player's cross, the buttons) against a bare al_draw_vertex_buffer of the very
     buffer the map made, both over a cleared target, in the same iterations; goal 1.1x at most;
   - the same frame with the map closed (what the map costs a frame that does not show it);
   - the geometry build (the map's rebuild: every sub-cell shaded, the buffer created, then the
     frame drawn) against a bare fill of the same number of vertices (positions and the cell's
     colour only), al_create_vertex_buffer of it and its draw.
   Every frame ends with glFinish. Counter: vertices. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_opengl.h>
#include <allegro5/allegro_primitives.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_check.h"
#include "config.h"
#include "bench_pair.h"
#include "k_log.h"
#include "map_view_cache.h"
#include "minimap.h"
#include "render/map_renderer.h"
#include "state/entity_manager.h"
#include "world_map.h"

namespace {

constexpr int kW = 1920, kH = 1080, kMe = 7, kCell = 8;

struct Bench {
    bool ok = false;
    ALLEGRO_DISPLAY *display = nullptr;
    ALLEGRO_BITMAP *target = nullptr;
    ALLEGRO_FONT *font = nullptr;
    void (*finish)() = nullptr;
    MinimapState minimap{};
    WorldMapUiState map{};
    int size = 0; /* the overview's side held in the cache */

    Bench() {
        set_log_level(LOG_ERR);
        if (!getenv("DISPLAY") || !al_init() || !al_init_font_addon() || !al_init_primitives_addon()) return;
        al_set_new_display_flags(ALLEGRO_OPENGL | ALLEGRO_WINDOWED);
        display = al_create_display(320, 200);
        if (!display) return;
        al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
        target = al_create_bitmap(kW, kH);
        font = al_create_builtin_font();
        finish = reinterpret_cast<void (*)()>(al_get_opengl_proc_address("glFinish"));
        client_config_defaults(&g_client_config);
        g_client_config.world_map_zoom = 1.0f;
        map_renderer_init(); /* as the client does before a map: the chunk lookups of the frame need its table */
        entity_manager_init();
        entity_manager_register_local(kMe, 0, 0, 0);
        minimap_init(&minimap);
        world_map_init(&map, font, &minimap);
        ok = target && font && finish;
    }

    /* The overview of side n in the cache, the minimap's grid its extent, the map open on it. */
    void use(int n) {
        if (size == n) return;
        size = n;
        const int chunks = n * kCell / 32;
        minimap_set_bounds(&minimap, chunks, chunks, 0, 0);
        std::mt19937 rng(8124);
        for (int i = 0; i < chunks * chunks; ++i) minimap.explored[i] = static_cast<uint8_t>(rng() % 2);
        const size_t cells = static_cast<size_t>(n) * n;
        std::vector<uint8_t> colour(cells * 3), heights(cells), trees(cells);
        for (uint8_t &b : colour) b = static_cast<uint8_t>(40 + rng() % 160);
        for (size_t i = 0; i < cells; ++i) {
            heights[i] = static_cast<uint8_t>((i % n + i / n) % 64);
            trees[i] = static_cast<uint8_t>(rng() % 6 < 4 ? 0 : 1 + rng() % 3);
        }
        map_view_cache_store("bench", 0, 0, n, n, kCell, colour.data(), colour.size(), heights.data(), heights.size(),
                             trees.data(), trees.size());
        if (ClientEntity *me = entity_manager_get(kMe)) me->x = n * kCell / 3.0f, me->y = n * kCell / 2.0f;
        if (world_map_is_open(&map)) world_map_toggle(&map);
        world_map_set_available(&map, 0, "bench");
        world_map_toggle(&map);
    }

    void begin() {
        al_set_target_bitmap(target);
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
        al_clear_to_color(al_map_rgb(20, 40, 30));
    }
    void frame() {
        begin();
        world_map_draw(&map, kMe, kW, kH);
        finish();
    }
};

Bench &bench() {
    static Bench b;
    return b;
}

bool ready(benchmark::State &state, Bench &b) {
    if (b.ok) return true;
    bench_no_display(state);
    return false;
}

/* The open map's frame against the bare draw of the map's own vertex buffer over the same cleared
   target, in the same iterations (bench_pair.h); the ratio is the frame's time over the bare draw's. */
void BM_WorldMapOpen(benchmark::State &state) {
    Bench &b = bench();
    if (!ready(state, b)) return;
    b.use(static_cast<int>(state.range(0)));
    b.frame(); /* builds the geometry */
    if (!b.map.vertex_buffer) {
        state.SkipWithError("the map made no vertex buffer");
        return;
    }
    bench_pair(
        state, "bare_buffer", 1, [&b] { b.frame(); },
        [&b] {
            b.begin();
            al_draw_vertex_buffer(b.map.vertex_buffer, nullptr, 0, b.map.vertex_count, ALLEGRO_PRIM_TRIANGLE_LIST);
            b.finish();
        });
    state.counters["vertices"] = b.map.vertex_count;
}

void BM_WorldMapClosed(benchmark::State &state) {
    Bench &b = bench();
    if (!ready(state, b)) return;
    b.use(static_cast<int>(state.range(0)));
    world_map_toggle(&b.map);
    for (auto _ : state) b.frame();
    world_map_toggle(&b.map);
}

void BM_WorldMapClearOnly(benchmark::State &state) {
    Bench &b = bench();
    if (!ready(state, b)) return;
    for (auto _ : state) {
        b.begin();
        b.finish();
    }
}

void BM_WorldMapGeometryBuild(benchmark::State &state) {
    Bench &b = bench();
    if (!ready(state, b)) return;
    b.use(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        b.map.rebuild = 1;
        b.frame();
    }
    state.counters["vertices"] = b.map.vertex_count;
}

/* The reference: the same count of vertices, each given its position and its cell's colour, the
   buffer made from them and drawn, then destroyed. */
void BM_WorldMapBareBuild(benchmark::State &state) {
    Bench &b = bench();
    if (!ready(state, b)) return;
    const int n = static_cast<int>(state.range(0));
    b.use(n);
    const MapViewEntry *e = map_view_cache_get("bench");
    if (!e) {
        state.SkipWithError("no overview");
        return;
    }
    const int count = n * n * 6;
    for (auto _ : state) {
        ALLEGRO_VERTEX *v = static_cast<ALLEGRO_VERTEX *>(malloc(sizeof(ALLEGRO_VERTEX) * static_cast<size_t>(count)));
        ALLEGRO_VERTEX *out = v;
        const float step = 1800.0f / static_cast<float>(n);
        for (int k = 0; k < n; ++k)
            for (int l = 0; l < n; ++l) {
                const uint8_t *c = e->cells + (static_cast<size_t>(k) * n + l) * 3;
                const ALLEGRO_COLOR colour = al_map_rgb(c[0], c[1], c[2]);
                const float x0 = 60 + l * step * 0.5f - k * step * 0.5f + 900, y0 = 24 + (l + k) * step * 0.25f;
                const float pts[6][2] = {{x0, y0},
                                         {x0 + step * 0.5f, y0 + step * 0.25f},
                                         {x0, y0 + step * 0.5f},
                                         {x0, y0},
                                         {x0, y0 + step * 0.5f},
                                         {x0 - step * 0.5f, y0 + step * 0.25f}};
                for (const auto &p : pts) {
                    *out = ALLEGRO_VERTEX{};
                    out->x = p[0], out->y = p[1];
                    out->color = colour;
                    ++out;
                }
            }
        ALLEGRO_VERTEX_BUFFER *vb = al_create_vertex_buffer(nullptr, v, count, ALLEGRO_PRIM_BUFFER_STATIC);
        free(v);
        b.begin();
        if (vb) al_draw_vertex_buffer(vb, nullptr, 0, count, ALLEGRO_PRIM_TRIANGLE_LIST);
        b.finish();
        if (vb) al_destroy_vertex_buffer(vb);
    }
    state.counters["vertices"] = count;
}

BENCHMARK(BM_WorldMapOpen)->Arg(128)->Arg(512)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorldMapClosed)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorldMapClearOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorldMapGeometryBuild)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorldMapBareBuild)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond);

}  // namespace
