/* Entity drawing and picking.

   - The entities of a world frame: 200 entities each drawn by entity_draw_cb with a body, seven
     clothing layers and a weapon (48 x 64 frames with alpha holes, each set its own texture, as
     the sprite caches load a strip the atlas has no room for) into a 1920 x 1080 target, opaque
     (alpha 1) and translucent (alpha 0.25, the composite path); the floor in the same run is the
     same 1800 quads from one atlas in one held bitmap batch. Every frame ends with glFinish.
     Counters: GL draw calls per frame (counted on their way to the driver, gl_draw_tap.h) and
     the client's own g_draw_calls.
   - The crowd as the world pass draws it: 200, 500 and 512 entities whose layers are parts of one
     atlas page (as the sprite atlas packs the strips), drawn under one hold across the
     callbacks as the engine holds its objects: the draws per frame stay those of one run, and
     the client's count says so.
   - entity_pick_at over 10 overlapping hit records whose pixel under the point is transparent in
     all but the one at the back, against the same scan over alpha masks kept on the CPU, in one
     run (the ratio printed), for a pick after the first of a frame and for the first.
   - The frame's entry builder for 512 entities under 1,024 lights: lighting_sample over every
     light against lighting_sample_list over one lighting_query_rect of the drawn area (the
     query counted in).
   GL benchmarks skip without a DISPLAY. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_opengl.h>
#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_check.h"
#include "bench_pair.h"
#include "bench_sprite.h"
#include "entity_draw.h"
#include "entity_records.h"
#include "game_state.h"
#include "gl_draw_tap.h"
#include "k_allegro5.h"
#include "k_log.h"
#include "k_network_msg.h"
#include "lighting.h"
#include "profile.h"
#include "state/entity_manager.h"
#include "target_select.h"

namespace {

constexpr int kW = 1920, kH = 1080, kEntities = 200, kLayers = 9, kFrameW = 48, kFrameH = 64;

/* A 48 x 64 frame of one colour with a transparent hole (rows 8..23, columns 8..39). */
ALLEGRO_BITMAP *frame_bitmap(ALLEGRO_COLOR c, bool hole) {
    ALLEGRO_BITMAP *b = al_create_bitmap(kFrameW, kFrameH);
    ALLEGRO_STATE st;
    al_store_state(&st, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
    al_set_target_bitmap(b);
    al_clear_to_color(c);
    if (hole) {
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
        al_draw_filled_rectangle(8, 8, 40, 24, al_map_rgba(0, 0, 0, 0));
    }
    al_restore_state(&st);
    return b;
}

struct Scene {
    ALLEGRO_DISPLAY *display = nullptr;
    ALLEGRO_BITMAP *target = nullptr, *atlas = nullptr;
    std::vector<ALLEGRO_BITMAP *> bitmaps, atlas_parts;
    std::vector<std::unique_ptr<AnimSet>> sets, atlas_sets;
    std::vector<EntityDrawRecord> records;
    void (*finish)() = nullptr;

    Scene() {
        set_log_level(LOG_ERR);
        if (!getenv("DISPLAY") || !al_init() || !al_init_primitives_addon()) return;
        al_set_new_display_flags(ALLEGRO_OPENGL | ALLEGRO_WINDOWED);
        display = al_create_display(320, 200);
        if (!display) return;
        al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
        target = al_create_bitmap(kW, kH);
        finish = reinterpret_cast<void (*)()>(al_get_opengl_proc_address("glFinish"));
        for (int i = 0; i < kLayers; ++i) {
            bitmaps.push_back(frame_bitmap(al_map_rgb(40 + 20 * i, 200 - 15 * i, 90), i > 0));
            sets.push_back(bench_one_frame_set(bitmaps.back(), kFrameW / 2, kFrameH - 2));
        }
        atlas = al_create_bitmap(kFrameW * kLayers, kFrameH);
        al_set_target_bitmap(atlas);
        al_clear_to_color(al_map_rgba(0, 0, 0, 0));
        for (int i = 0; i < kLayers; ++i) {
            al_draw_bitmap(bitmaps[i], static_cast<float>(i * kFrameW), 0, 0);
            atlas_parts.push_back(al_create_sub_bitmap(atlas, i * kFrameW, 0, kFrameW, kFrameH));
            atlas_sets.push_back(bench_one_frame_set(atlas_parts.back(), kFrameW / 2, kFrameH - 2));
        }
        records.resize(kEntities);
        for (int i = 0; i < kEntities; ++i) {
            EntityDrawRecord &r = records[i];
            r = EntityDrawRecord{};
            r.body = sets[0].get();
            for (int k = 0; k < ENTITY_CLOTHING_LAYERS; ++k) r.layers[k] = sets[1 + k].get();
            r.weapon = sets[8].get();
            r.eid = 3000 + i, r.kind = 1, r.is_npc = 1;
            r.light_r = r.light_g = r.light_b = 1.0f;
            r.hover_r = r.hover_g = r.hover_b = 1.0f;
            r.alpha = 1.0f;
        }
    }
    bool ok() const { return display && target && finish; }
    static float x_of(int i) { return 60.0f + (i % 20) * 92.0f; }
    static float y_of(int i) { return 90.0f + (i / 20) * 98.0f; }
};

Scene &scene() {
    static Scene s;
    return s;
}

/* Frames of `quads` layers drawn by draw() into the cleared target, each ended with glFinish;
   the counters are the draws OpenGL received and those the client counted, per frame. */
template <typename Draw>
void entity_frames(benchmark::State &state, Scene &s, int quads, Draw draw) {
    long gl = 0, client = 0;
    for (auto _ : state) {
        al_set_target_bitmap(s.target);
        al_clear_to_color(al_map_rgb(30, 40, 30));
        const long gl0 = gl_draw_tap_count();
        const int32_t c0 = g_draw_calls;
        entity_hit_records_clear();
        draw();
        s.finish();
        gl += gl_draw_tap_count() - gl0;
        client += g_draw_calls - c0;
    }
    state.counters["gl_draws"] = benchmark::Counter(static_cast<double>(gl) / state.iterations());
    state.counters["client_draws"] = benchmark::Counter(static_cast<double>(client) / state.iterations());
    state.counters["quads"] = quads;
}

void BM_EntityFrame(benchmark::State &state) {
    Scene &s = scene();
    if (!s.ok()) {
        bench_no_display(state);
        return;
    }
    const float alpha = state.range(0) == 100 ? 1.0f : 0.25f;
    for (EntityDrawRecord &r : s.records) r.alpha = alpha;
    entity_frames(state, s, kEntities * kLayers, [&] {
        for (int i = 0; i < kEntities; ++i) entity_draw_cb(Scene::x_of(i), Scene::y_of(i), 1.0f, 1.0f, &s.records[i]);
    });
}
BENCHMARK(BM_EntityFrame)->Arg(100)->Arg(25)->ArgName("alpha_pct")->Unit(benchmark::kMillisecond);

/* A crowd of `count` whose layers lie on one atlas page, drawn under one hold across the
   callbacks, as the object pass of the world draws them. */
void BM_EntityCrowdHeldAtlas(benchmark::State &state) {
    Scene &s = scene();
    if (!s.ok()) {
        bench_no_display(state);
        return;
    }
    const int count = static_cast<int>(state.range(0));
    std::vector<EntityDrawRecord> crowd(static_cast<size_t>(count), s.records[0]);
    for (int i = 0; i < count; ++i) {
        EntityDrawRecord &r = crowd[static_cast<size_t>(i)];
        r.body = s.atlas_sets[0].get();
        for (int k = 0; k < ENTITY_CLOTHING_LAYERS; ++k) r.layers[k] = s.atlas_sets[1 + k].get();
        r.weapon = s.atlas_sets[8].get();
        r.eid = 3000 + i, r.alpha = 1.0f;
    }
    entity_frames(state, s, count * kLayers, [&] {
        k_hold_bitmap_drawing(true);
        for (int i = 0; i < count; ++i)
            entity_draw_cb(60.0f + static_cast<float>(i % 32) * 56.0f, 90.0f + static_cast<float>(i / 32) * 60.0f, 1.0f,
                           1.0f, &crowd[static_cast<size_t>(i)]);
        k_hold_bitmap_drawing(false);
    });
}
BENCHMARK(BM_EntityCrowdHeldAtlas)->Arg(200)->Arg(500)->Arg(512)->ArgName("entities")->Unit(benchmark::kMillisecond);

void BM_EntityFrameFloorHeldBatch(benchmark::State &state) {
    Scene &s = scene();
    if (!s.ok()) {
        bench_no_display(state);
        return;
    }
    long gl = 0;
    for (auto _ : state) {
        al_set_target_bitmap(s.target);
        al_clear_to_color(al_map_rgb(30, 40, 30));
        const long gl0 = gl_draw_tap_count();
        al_hold_bitmap_drawing(true);
        for (int i = 0; i < kEntities; ++i)
            for (int k = 0; k < kLayers; ++k)
                al_draw_bitmap(s.atlas_parts[k], Scene::x_of(i) - kFrameW / 2, Scene::y_of(i) - kFrameH + 2, 0);
        al_hold_bitmap_drawing(false);
        s.finish();
        gl += gl_draw_tap_count() - gl0;
    }
    state.counters["gl_draws"] = benchmark::Counter(static_cast<double>(gl) / state.iterations());
    state.counters["quads"] = kEntities * kLayers;
}
BENCHMARK(BM_EntityFrameFloorHeldBatch)->Unit(benchmark::kMillisecond);

/* Ten records at one point: the back one solid, the nine in front with a hole under the point. */
constexpr float kPickX = 500, kPickY = 500;
constexpr float kProbeX = kPickX, kProbeY = kPickY - (kFrameH - 2) + 12; /* inside the hole's rows */

void draw_pick_stack(Scene &s) {
    al_set_target_bitmap(s.target);
    entity_hit_records_clear();
    for (int i = 0; i < 10; ++i) {
        EntityDrawRecord &r = s.records[i];
        r.alpha = 1.0f;
        r.body = s.sets[i == 0 ? 0 : 1].get();
        entity_draw_cb(kPickX, kPickY, 1.0f, 1.0f, &r);
    }
}

/* The pick against the same scan over alpha masks made here, one byte per pixel: both answer
   kPicks points per call. The pick keeps its masks from the first test of a frame on, as it does
   across the client's frames, and each record's mask and rectangle from its first test in the
   frame: the ratio is a pick after the first of a frame. first_pick_ratio is the first pick of a
   frame (the records made again, the masks kept), each side starting from the same copy of the
   records; cold_us is a first test of all ten with the masks dropped before it, which reads each
   frame's pixels back once. */
void BM_EntityPick10Overlapping(benchmark::State &state) {
    constexpr int kPicks = 1000;
    Scene &s = scene();
    if (!s.ok()) {
        bench_no_display(state);
        return;
    }
    draw_pick_stack(s);
    std::vector<std::vector<uint8_t>> masks(2, std::vector<uint8_t>(kFrameW * kFrameH));
    for (int m = 0; m < 2; ++m) {
        ALLEGRO_BITMAP *b = s.bitmaps[m];
        al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY);
        for (int y = 0; y < kFrameH; ++y)
            for (int x = 0; x < kFrameW; ++x) {
                unsigned char r, g, bl, a;
                al_unmap_rgba(al_get_pixel(b, x, y), &r, &g, &bl, &a);
                masks[m][y * kFrameW + x] = a > 25 ? 1 : 0;
            }
        al_unlock_bitmap(b);
    }
    const auto ref_pick = [&](float px, float py) {
        for (int i = game_state_current()->hits.count - 1; i >= 0; --i) {
            const EntityHitRecord &h = game_state_current()->hits.records[i];
            const float left = h.x + (h.offset_x - h.anchor_x) * h.zoom, top = h.y + (h.offset_y - h.anchor_y) * h.zoom;
            if (px < left || py < top) continue;
            const int lx = static_cast<int>((px - left) / h.zoom), ly = static_cast<int>((py - top) / h.zoom);
            if (lx < 0 || ly < 0 || lx >= kFrameW || ly >= kFrameH) continue;
            const std::vector<uint8_t> &mask = masks[h.bitmap == s.bitmaps[0] ? 0 : 1];
            if (mask[ly * kFrameW + lx]) return h.eid;
        }
        return -1;
    };
    double cold = 0;
    for (int k = 0; k < 5; ++k) {
        entity_pick_masks_clear();
        const double t0 = al_get_time();
        benchmark::DoNotOptimize(entity_pick_at(kProbeX, kProbeY, -1, nullptr));
        cold += al_get_time() - t0;
    }
    int picked = -1, ref_picked = -1;
    bench_pair(
        state, "cpu_mask", kPicks,
        [&] {
            for (int k = 0; k < kPicks; ++k) {
                /* A point that moves by a pixel keeps both from hoisting the answer. */
                picked = entity_pick_at(kProbeX + static_cast<float>(k & 1), kProbeY, -1, nullptr);
                benchmark::DoNotOptimize(picked);
            }
        },
        [&] {
            for (int k = 0; k < kPicks; ++k) {
                ref_picked = ref_pick(kProbeX + static_cast<float>(k & 1), kProbeY);
                benchmark::DoNotOptimize(ref_picked);
            }
        });
    /* The first pick of a frame: the records copied back after a clear, as a world pass makes them. */
    const std::vector<EntityHitRecord> drawn(game_state_current()->hits.records, game_state_current()->hits.records + game_state_current()->hits.count);
    const auto redraw = [&] {
        entity_hit_records_clear();
        std::copy(drawn.begin(), drawn.end(), game_state_current()->hits.records);
        game_state_current()->hits.count = static_cast<int>(drawn.size());
    };
    double first_ours = 0, first_ref = 0;
    constexpr int kFrames = 2000;
    for (int k = 0; k < kFrames; ++k) {
        const float px = kProbeX + static_cast<float>(k & 1);
        auto t0 = bench_pair_clock::now();
        redraw();
        benchmark::DoNotOptimize(entity_pick_at(px, kProbeY, -1, nullptr));
        first_ours += bench_pair_seconds_since(t0);
        t0 = bench_pair_clock::now();
        redraw();
        benchmark::DoNotOptimize(ref_pick(px, kProbeY));
        first_ref += bench_pair_seconds_since(t0);
    }
    state.counters["first_pick_ns"] = first_ours / kFrames * 1e9;
    state.counters["first_pick_cpu_mask_ns"] = first_ref / kFrames * 1e9;
    state.counters["first_pick_ratio"] = first_ref > 0 ? first_ours / first_ref : 0;
    state.counters["cold_us"] = cold / 5 * 1e6;
    if (picked != s.records[0].eid) state.SkipWithError("the pick did not fall through to the back record");
    if (ref_picked != s.records[0].eid) state.SkipWithError("the reference did not fall through to the back record");
    for (int i = 0; i < 10; ++i) s.records[i].body = s.sets[0].get();
}
BENCHMARK(BM_EntityPick10Overlapping)->UseManualTime()->Unit(benchmark::kMicrosecond);

/* 512 entities on a 64 x 64 area, 1024 lights over 256 x 256 tiles; the view is 24 x 24 tiles. */
struct Crowd {
    std::unique_ptr<AnimSet> walk;
    Crowd() {
        set_log_level(LOG_ERR);
        walk = std::make_unique<AnimSet>();
        *walk = AnimSet{};
        for (int f = 0; f < FACING_COUNT; ++f) {
            walk->frame_count[f] = 4;
            for (int i = 0; i < 4; ++i) walk->frames[f][i] = AnimFrame{nullptr, 24, 62, 0, 0, 100, 1};
        }
        entity_manager_init();
        target_select_init();
        for (int i = 0; i < 512; ++i) {
            NETW_MSG *m = nullptr;
            create_msg(&m);
            for (int v : {4000 + i, i % 8, 1, 1, 0}) add_int_to_msg(m, v);
            const double x = 100 + (i % 32) * 0.75, y = 100 + (i / 32) * 1.5;
            for (double v : {x, y, 0.0, 0.0, 0.0, 0.0}) add_nb_to_msg(m, v);
            for (const char *t : {"", "", "", ""}) add_strdup_to_msg(m, t);
            entity_manager_handle_spawn(m, 1.0);
            delete_msg(&m);
            if (ClientEntity *e = entity_manager_get(4000 + i)) e->x = static_cast<float>(x), e->y = static_cast<float>(y);
        }
        lighting_init();
        for (int i = 0; i < 1024; ++i)
            lighting_add_light(static_cast<float>((i * 37) % 256), static_cast<float>((i * 91) % 256), 0, 1, 0.8f, 0.6f,
                               0.7f, 4.0f, i % 2);
    }
};

Crowd &crowd() {
    static Crowd c;
    return c;
}

void BM_EntityRecords512(benchmark::State &state) {
    Crowd &c = crowd();
    const bool listed = state.range(0) == 1;
    EntityRecordsInput in = {};
    in.base[BASE_PLAYER_WALK] = c.walk.get();
    in.local_eid = -1, in.hover_eid = -1, in.now = 10.0, in.frame_ms = 16.7;
    static IsoDrawItem items[ENTITY_MAX];
    static EntityDrawRecord records[ENTITY_MAX];
    static int lights[1024];
    int n = 0;
    for (auto _ : state) {
        if (listed) {
            in.light_count = lighting_query_rect(95, 95, 130, 130, lights, 1024);
            in.light_indices = lights;
        }
        n = entity_draw_records_build(&in, items, records, ENTITY_MAX);
        benchmark::DoNotOptimize(n);
    }
    state.counters["entries"] = n;
    state.counters["lights_sampled"] = listed ? in.light_count : lighting_light_count();
}
BENCHMARK(BM_EntityRecords512)->Arg(0)->Arg(1)->ArgName("light_list")->Unit(benchmark::kMicrosecond);

}  // namespace
