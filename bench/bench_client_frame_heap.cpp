/* The heap while frames outrun the rasterizer. Frames shaped as the client's world pass at 500
   entities: 13 see-through pictures composed ahead, then 170 entities of nine layers, each layer
   its own texture (1,530 draws), into a 1920 x 1080 world buffer, the pictures drawn in it, and
   glFinish where the flip waits. Ours composes the pictures with entity_composites_prepare; the
   reference composes the same pictures by target switches alone, without waiting for them.
   Each side draws on a display of its own (an OpenGL context: the driver keeps its batches per
   context), after a few frames left out to warm up. Counters, in MB of the heap in use
   (mallinfo2) with a frame's drawing queued: the median over the frames, the peak, and the peak
   above the median (swing); ratio is our peak over the reference's. The driver's threads fall
   behind when they have few cores or a busy machine (`taskset -c 0-1` shows it); where they
   keep up, both sides read alike. GL: skipped without a DISPLAY. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_opengl.h>
#include <allegro5/allegro_primitives.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_check.h"
#include "bench_sprite.h"
#include "entity_draw.h"
#include "k_log.h"

namespace {

constexpr int kW = 1920, kH = 1080, kLayers = 9, kFrameW = 48, kFrameH = 64;
constexpr int kOpaque = 170, kSeeThrough = 13;
constexpr int kWarmFrames = 4;

double heap_mb() { return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0); }

/* One side's display with its bitmaps, sets and the frame's records and items. */
struct Side {
    ALLEGRO_DISPLAY *display = nullptr;
    ALLEGRO_BITMAP *world = nullptr;
    std::vector<ALLEGRO_BITMAP *> bitmaps, pictures;
    std::vector<std::unique_ptr<AnimSet>> sets;
    std::vector<EntityDrawRecord> records;
    std::vector<IsoDrawItem> items;
    void (*finish)() = nullptr;

    Side() {
        al_set_new_display_flags(ALLEGRO_OPENGL | ALLEGRO_WINDOWED);
        display = al_create_display(320, 200);
        if (!display) return;
        al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
        world = al_create_bitmap(kW, kH);
        finish = reinterpret_cast<void (*)()>(al_get_opengl_proc_address("glFinish"));
        for (int i = 0; i < kLayers; ++i) {
            /* Filled through a lock, as a strip loaded from its file is: a bitmap the driver drew
               into (a cleared target) is drawn from on a slower path of its own. */
            ALLEGRO_BITMAP *b = al_create_bitmap(kFrameW, kFrameH);
            if (!b || !al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_WRITEONLY)) return;
            al_set_target_bitmap(b);
            for (int y = 0; y < kFrameH; ++y)
                for (int x = 0; x < kFrameW; ++x) al_put_pixel(x, y, al_map_rgba(40 + 20 * i, 200 - 15 * i, 90, 255));
            al_unlock_bitmap(b);
            bitmaps.push_back(b);
            sets.push_back(bench_one_frame_set(b, kFrameW / 2, kFrameH - 2));
        }
        for (int i = 0; i < kSeeThrough; ++i)
            pictures.push_back(al_create_bitmap(ENTITY_COMPOSITE_SIZE, ENTITY_COMPOSITE_SIZE));
        records.resize(kOpaque + kSeeThrough);
        for (size_t i = 0; i < records.size(); ++i) {
            EntityDrawRecord &r = records[i];
            r = EntityDrawRecord{};
            r.body = sets[0].get();
            for (int k = 0; k < ENTITY_CLOTHING_LAYERS; ++k) r.layers[k] = sets[1 + k].get();
            r.weapon = sets[8].get();
            r.eid = 5000 + static_cast<int32_t>(i), r.kind = 1;
            r.light_r = r.light_g = r.light_b = 1.0f;
            r.hover_r = r.hover_g = r.hover_b = 1.0f;
            r.alpha = i < kOpaque ? 1.0f : 0.25f;
            /* Each picture in a colour of its own: no two share a composite. */
            if (i >= kOpaque) r.light_g = 1.0f - 0.05f * static_cast<float>(i - kOpaque);
            IsoDrawItem it{};
            it.draw = entity_draw_cb;
            items.push_back(it);
        }
        for (size_t i = 0; i < items.size(); ++i) items[i].user_data = &records[i];
    }
    ~Side() {
        if (!display) return;
        entity_hit_records_clear();
        entity_draw_shutdown(); /* its pictures were made on this display */
        for (ALLEGRO_BITMAP *b : pictures) al_destroy_bitmap(b);
        for (ALLEGRO_BITMAP *b : bitmaps) al_destroy_bitmap(b);
        if (world) al_destroy_bitmap(world);
        al_destroy_display(display);
    }
    bool ok() const { return display && world && finish && bitmaps.size() == kLayers; }
    static float x_of(size_t i) { return 60.0f + static_cast<float>(i % 20) * 92.0f; }
    static float y_of(size_t i) { return 90.0f + static_cast<float>(i / 20) * 98.0f; }
};

struct HeapFigures {
    double median = 0, peak = 0, seconds = 0;
};

/* `frames` frames after the warm-up; compose() makes the pictures, draw_see_through(i) draws
   record i of them into the world buffer. */
template <typename Compose, typename DrawSeeThrough>
HeapFigures heap_frames(Side &s, int frames, Compose compose, DrawSeeThrough draw_see_through) {
    std::vector<double> heap;
    double seconds = 0;
    for (int f = 0; f < kWarmFrames + frames; ++f) {
        const double start = al_get_time();
        entity_hit_records_clear();
        compose();
        al_set_target_bitmap(s.world);
        al_clear_to_color(al_map_rgb(30, 40, 30));
        for (size_t i = 0; i < s.records.size(); ++i) {
            if (i < kOpaque)
                entity_draw_cb(Side::x_of(i), Side::y_of(i), 1.0f, 1.0f, &s.records[i]);
            else
                draw_see_through(i);
        }
        if (f >= kWarmFrames) heap.push_back(heap_mb());
        s.finish();
        if (f >= kWarmFrames) seconds += al_get_time() - start;
    }
    HeapFigures out;
    std::sort(heap.begin(), heap.end());
    out.median = heap[heap.size() / 2];
    out.peak = heap.back();
    out.seconds = seconds;
    return out;
}

/* The pictures by target switches alone, each drawn as the translucent path draws a composite. */
HeapFigures reference_frames(Side &s, int frames) {
    const auto compose = [&] {
        for (int k = 0; k < kSeeThrough; ++k) {
            const EntityDrawRecord &r = s.records[kOpaque + static_cast<size_t>(k)];
            al_set_target_bitmap(s.pictures[k]);
            al_clear_to_color(al_map_rgba(0, 0, 0, 0));
            const AnimSet *layers[] = {r.body, r.layers[1], r.layers[2], r.layers[3], r.layers[4],
                                       r.layers[5], r.layers[6], r.layers[0], r.weapon};
            for (const AnimSet *set : layers)
                sprite_layer_draw(&set->frames[0][0], ENTITY_COMPOSITE_ANCHOR_X, ENTITY_COMPOSITE_ANCHOR_Y, 1.0f, 1.0f,
                                  r.light_r, r.light_g, r.light_b);
        }
    };
    const auto draw = [&](size_t i) {
        al_draw_tinted_bitmap(s.pictures[i - kOpaque], al_map_rgba_f(0.25f, 0.25f, 0.25f, 0.25f),
                              Side::x_of(i) - ENTITY_COMPOSITE_ANCHOR_X, Side::y_of(i) - ENTITY_COMPOSITE_ANCHOR_Y, 0);
    };
    return heap_frames(s, frames, compose, draw);
}

HeapFigures our_frames(Side &s, int frames) {
    const auto compose = [&] { entity_composites_prepare(s.items.data(), static_cast<int>(s.items.size())); };
    const auto draw = [&](size_t i) { entity_draw_cb(Side::x_of(i), Side::y_of(i), 1.0f, 1.0f, &s.records[i]); };
    return heap_frames(s, frames, compose, draw);
}

void BM_FrameHeapWhileTheRasterizerLags(benchmark::State &state) {
    set_log_level(LOG_ERR);
    if (!getenv("DISPLAY") || !al_init() || !al_init_primitives_addon()) {
        bench_no_display(state);
        return;
    }
    const int frames = bench_brief_or(12, 120);
    HeapFigures ours, ref;
    for (auto _ : state) {
        {
            Side s;
            if (!s.ok()) {
                bench_no_display(state);
                return;
            }
            ref = reference_frames(s, frames);
        }
        Side s;
        if (!s.ok()) {
            bench_no_display(state);
            return;
        }
        ours = our_frames(s, frames);
        state.SetIterationTime(ours.seconds / frames);
    }
    state.counters["heap_median_mb"] = ours.median;
    state.counters["heap_peak_mb"] = ours.peak;
    state.counters["heap_swing_mb"] = ours.peak - ours.median;
    state.counters["ref_heap_median_mb"] = ref.median;
    state.counters["ref_heap_peak_mb"] = ref.peak;
    state.counters["ref_heap_swing_mb"] = ref.peak - ref.median;
    state.counters["ratio"] = ref.peak > 0 ? ours.peak / ref.peak : 0;
    state.counters["ref_frame_ms"] = ref.seconds / frames * 1e3;
}
BENCHMARK(BM_FrameHeapWhileTheRasterizerLags)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
