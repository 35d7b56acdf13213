/* One 32 x 32 chunk as the client draws it (66 x 34 tiles and their transition tiles in one
   atlas with a white block registered as its solid texel, four terrains in patches with
   transitions between them, low hills) with 0, 500 and 3136 objects: the whole iso_map_draw,
   with the engine's own timing counters per draw (prepare_us is the order refresh plus the object
   projection and sort) and the OpenGL draw calls, against the floor of the same 1024 tile tops
   blitted in one held bitmap batch. The object order is also timed against the insertion sort
   that compares floors on every step. "mem" runs on memory bitmaps (software), "gl" on a
   display's OpenGL bitmaps (Mesa's llvmpipe under Xvfb here), skipped without a DISPLAY. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_opengl.h>
#include <allegro5/allegro_primitives.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "bench_check.h"
#include "../tests/support/k_iso_reference_order.h"
#include "gl_draw_tap.h"
#include "k_iso_draw.h"
#include "k_iso_engine.h"

namespace {

constexpr int kChunk = 32;
constexpr int kTerrains = 4;
constexpr int kTileW = 66, kTileH = 34;
constexpr int kViewW = 2200, kViewH = 1280; /* the whole chunk at zoom 1 */
constexpr float kCamX = 1100 - 2 * 33, kCamY = 160;

/* Everything one mode draws with; made once per process and mode, kept to the end. */
struct Chunk {
    ALLEGRO_DISPLAY *display = nullptr;
    ISO_MAP *map = nullptr;
    ALLEGRO_BITMAP *target = nullptr;
    ALLEGRO_BITMAP *atlas = nullptr;
    std::vector<ALLEGRO_BITMAP *> tiles;
    ALLEGRO_BITMAP *masks[ISO_TRANSITION_MASKS] = {};
    std::vector<std::vector<ALLEGRO_BITMAP *>> rows;
    std::vector<ALLEGRO_BITMAP **> transitions;
    void (*finish)() = nullptr; /* waits for the GPU, so that a draw is timed to its end */
    bool ok = false;
};

void no_draw(float, float, float, float, void *) {}

void gl_finish() {
    static auto fn = reinterpret_cast<void (*)()>(al_get_opengl_proc_address("glFinish"));
    if (fn) fn();
}

/* The client's atlas: the tile tops in row 0 with the white block right of them, each terrain's
   transition tiles in a row of their own below. */
constexpr int kAtlasW = kTileW * ISO_TRANSITION_MASKS, kAtlasH = kTileH * (1 + kTerrains);
constexpr int kSolidSize = 4, kSolidX = kTileW * kTerrains;

/* Copies the generated transition tiles into the atlas and hands out sub-bitmaps of it instead. */
void pack_transitions(Chunk *c) {
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
    for (int t = 0; t < kTerrains; ++t)
        for (int j = 0; j < ISO_TRANSITION_MASKS; ++j) {
            ALLEGRO_BITMAP *&b = c->rows[t][j];
            if (!b) continue;
            al_set_target_bitmap(c->atlas);
            al_draw_bitmap(b, (float)(j * kTileW), (float)((1 + t) * kTileH), 0);
            al_destroy_bitmap(b);
            b = al_create_sub_bitmap(c->atlas, j * kTileW, (1 + t) * kTileH, kTileW, kTileH);
        }
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
}

Chunk *make_chunk(bool gl) {
    auto *c = new Chunk;
    if (!al_is_system_installed() && !al_init()) return c;
    if (!al_is_primitives_addon_initialized() && !al_init_primitives_addon()) return c;
    if (gl) {
        static ALLEGRO_DISPLAY *display = nullptr;
        if (!display && getenv("DISPLAY")) {
            al_set_new_display_flags(ALLEGRO_OPENGL | ALLEGRO_WINDOWED);
            display = al_create_display(320, 240);
        }
        c->display = display;
        if (!c->display) return c;
        /* Other benchmarks of the run open displays of their own: this one's bitmaps are made
           and locked with it current. */
        al_set_target_backbuffer(c->display);
        al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
        c->finish = gl_finish;
    } else {
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    }
    const ALLEGRO_COLOR colours[kTerrains] = {al_map_rgb(70, 140, 60), al_map_rgb(150, 130, 90),
                                              al_map_rgb(120, 120, 120), al_map_rgb(60, 90, 170)};
    /* Like the client's tile set: sub-bitmaps of one atlas, so that tops share a texture. */
    c->atlas = al_create_bitmap(kAtlasW, kAtlasH);
    if (!c->atlas) return c;
    al_set_target_bitmap(c->atlas);
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    al_draw_filled_rectangle(kSolidX, 0, kSolidX + kSolidSize, kSolidSize, al_map_rgb(255, 255, 255));
    iso_draw_set_solid_texel(c->atlas, kSolidX + kSolidSize / 2 + 0.5f, kSolidSize / 2 + 0.5f);
    for (int t = 0; t < kTerrains; ++t) {
        ALLEGRO_BITMAP *b = al_create_sub_bitmap(c->atlas, t * kTileW, 0, kTileW, kTileH);
        al_set_target_bitmap(b);
        al_clear_to_color(colours[t]);
        iso_mask_tile_to_diamond(b, kTileW, kTileH);
        c->tiles.push_back(b);
    }
    iso_generate_transition_masks(c->masks, kTileW, kTileH);
    c->rows.assign(kTerrains, std::vector<ALLEGRO_BITMAP *>(ISO_TRANSITION_MASKS, nullptr));
    for (auto &row : c->rows) c->transitions.push_back(row.data());
    iso_generate_transition_tiles(c->transitions.data(), c->masks, c->tiles.data(), kTerrains, kTileW, kTileH);
    pack_transitions(c);

    c->map = iso_map_new(kChunk, kChunk, kTerrains, 4);
    iso_map_set_projection(c->map, ISO_PROJ_CLASSIC, (float)kTileW);
    std::mt19937 rng(8);
    for (int my = 0; my < kChunk; ++my)
        for (int mx = 0; mx < kChunk; ++mx) {
            /* Patches of terrain and gentle hills: transitions and walls where a real map has them. */
            const int t = ((mx / 8) + (my / 8) + (int)(rng() % 10 == 0)) % kTerrains;
            const int h = (int)std::lround(1.0 + std::sin(mx * 0.35) * std::cos(my * 0.3));
            iso_map_set_terrain(c->map, mx, my, t);
            iso_map_set_height(c->map, mx, my, h);
        }
    c->target = al_create_bitmap(kViewW, kViewH);
    al_set_target_bitmap(c->target);
    al_clear_to_color(al_map_rgb(0, 0, 0));
    c->ok = c->target && c->map && c->tiles[0];
    return c;
}

enum Mode { MEM, GL };

Chunk &chunk(Mode mode) {
    static Chunk *chunks[2] = {};
    if (!chunks[mode]) chunks[mode] = make_chunk(mode == GL);
    return *chunks[mode];
}

/* The chunk's bitmaps as the target, with their display current. */
void target(const Chunk &c) { al_set_target_bitmap(c.target); }

std::vector<IsoDrawItem> make_objects(const ISO_MAP *map, int n) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> pos(0.0f, (float)kChunk);
    std::vector<IsoDrawItem> objects(n);
    for (int i = 0; i < n; ++i) {
        IsoDrawItem &o = objects[i];
        o.x = pos(rng), o.y = pos(rng);
        o.z = (float)iso_map_get_height(map, (int)o.x, (int)o.y);
        /* Like the client: entities are seen through terrain, particles and map objects are not. */
        o.xray_alpha = (i % 64 == 0) ? 0.35f : 0.0f;
        o.obj_height = 1.5f;
        o.half_width = 16.0f;
        o.draw = no_draw;
    }
    return objects;
}

void BM_IsoDrawChunk(benchmark::State &state, Mode mode) {
    Chunk &c = chunk(mode);
    if (!c.ok) {
        if (mode == GL)
            bench_no_display(state);
        else
            state.SkipWithError("set-up failed");
        return;
    }
    std::vector<IsoDrawItem> objects = make_objects(c.map, (int)state.range(0));
    target(c);
    /* The first draw builds the cached order and grows the buffers; frames after it do not. */
    iso_map_draw(c.map, c.tiles.data(), c.transitions.data(), ISO_TRANSITION_MASKS, nullptr, 0, kCamX, kCamY, 1.0f,
                 kViewW, kViewH, 1, objects.data(), (int)objects.size());
    const double p0 = iso_draw_prepare_us, g0 = iso_draw_ground_us, o0 = iso_draw_objects_us, x0 = iso_draw_xray_us;
    const long draws = gl_draw_tap_count();
    for (auto _ : state) {
        iso_map_draw(c.map, c.tiles.data(), c.transitions.data(), ISO_TRANSITION_MASKS, nullptr, 0, kCamX, kCamY,
                     1.0f, kViewW, kViewH, 1, objects.data(), (int)objects.size());
        if (c.finish) c.finish();
    }
    const double n = (double)state.iterations();
    state.counters["prepare_us"] = (iso_draw_prepare_us - p0) / n;
    state.counters["ground_us"] = (iso_draw_ground_us - g0) / n;
    state.counters["objects_us"] = (iso_draw_objects_us - o0) / n;
    state.counters["xray_us"] = (iso_draw_xray_us - x0) / n;
    if (mode == GL) state.counters["gl_draws"] = (double)(gl_draw_tap_count() - draws) / n;
}

/* The floor: the same 1024 tops, each in its box at its level, one held batch, no tint work. */
void BM_IsoDrawFloorHeldBatch(benchmark::State &state, Mode mode) {
    Chunk &c = chunk(mode);
    if (!c.ok) {
        if (mode == GL)
            bench_no_display(state);
        else
            state.SkipWithError("set-up failed");
        return;
    }
    const ISO_MAP *map = c.map;
    const float hw = map->half_w, hh = map->half_h, hs = map->height_step;
    target(c);
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
    const ALLEGRO_COLOR white = al_map_rgba_f(1, 1, 1, 1);
    for (auto _ : state) {
        al_hold_bitmap_drawing(true);
        for (int s = 0; s <= 2 * (kChunk - 1); ++s)
            for (int my = 0; my < kChunk; ++my) {
                const int mx = s - my;
                if (mx < 0 || mx >= kChunk) continue;
                const int h = map->heightmap[mx + my * kChunk];
                const float x = (float)(mx - my) * hw + hw + kCamX;
                const float y = (float)(mx + my) * hh - (float)h * hs + kCamY;
                al_draw_tinted_scaled_bitmap(c.tiles[map->terrain[mx + my * kChunk]], white, 0, 0, kTileW, kTileH, x, y,
                                             2 * hw, 2 * hh, 0);
            }
        al_hold_bitmap_drawing(false);
        if (c.finish) c.finish();
    }
}

BENCHMARK_CAPTURE(BM_IsoDrawChunk, mem, MEM)->Arg(0)->Arg(500)->Arg(3136)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_IsoDrawFloorHeldBatch, mem, MEM)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_IsoDrawChunk, gl, GL)->Arg(0)->Arg(500)->Arg(3136)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_IsoDrawFloorHeldBatch, gl, GL)->Unit(benchmark::kMicrosecond);

/* The sort the object order is defined by: insertion, comparing floors on every step. */
void BM_IsoObjectOrderInsertionSortWithFloor(benchmark::State &state) {
    Chunk &c = chunk(MEM);
    if (!c.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    const std::vector<IsoDrawItem> objects = make_objects(c.map, (int)state.range(0));
    std::vector<int> order(objects.size());
    for (auto _ : state) {
        iso_reference_object_order(objects, order);
        benchmark::DoNotOptimize(order.data());
    }
}
BENCHMARK(BM_IsoObjectOrderInsertionSortWithFloor)->Arg(500)->Arg(3136)->Unit(benchmark::kMicrosecond);

}  // namespace
