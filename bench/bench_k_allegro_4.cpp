/* The Allegro-4 layer's drawing against Allegro 5 doing the same work directly, on 32-bit memory
   bitmaps (no display needed), each reference measured in the same run:
   - 10,000 translucent 8 by 8 rectfills (one batch per 1024) against al_draw_filled_rectangle per
     call with the same blender, and against one al_draw_prim of the same vertices (the floor);
     goal: within 1.3 times the per-call reference;
   - 1,000,000 solid putpixels against a raw loop over one locked region, both timed in one
     benchmark with their ratio printed;
   - draw_sprite of an unchanged magenta-keyed sprite against al_draw_bitmap of a masked copy made
     once; goal: within 1.2 times.
   Each iteration ends by reading one pixel, so that every batch is drawn inside it. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>

#include <vector>

#include "bench_pair.h"
#include "k_allegro_4.h"

namespace {

constexpr int kRects = 10000, kSize = 256, kPixels = 1000000, kSprite = 64;

/* The layer with memory bitmaps; the previous new-bitmap flags come back at the end. */
class Memory {
public:
    Memory() : flags_(al_is_system_installed() ? al_get_new_bitmap_flags() : 0) {
        ok_ = allegro_init() == 0;
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    }
    ~Memory() { al_set_new_bitmap_flags(flags_); }
    bool ok() const { return ok_; }

private:
    int flags_;
    bool ok_ = false;
};

int rect_x(int i) { return (i * 37) % (kSize - 8); }
int rect_y(int i) { return (i * 91) % (kSize - 8); }

void BM_A4_TranslucentRectfill(benchmark::State &state) {
    Memory m;
    if (!m.ok()) return state.SkipWithError("allegro_init failed");
    BITMAP *b = create_bitmap(kSize, kSize);
    drawing_mode(DRAW_MODE_TRANS, NULL, 0, 0);
    set_trans_blender(0, 0, 0, 128);
    for (auto _ : state) {
        for (int i = 0; i < kRects; i++) rectfill(b, rect_x(i), rect_y(i), rect_x(i) + 7, rect_y(i) + 7, makecol(200, 100, 50));
        benchmark::DoNotOptimize(getpixel(b, 1, 1));
    }
    solid_mode();
    set_trans_blender(0, 0, 0, 255);
    destroy_bitmap(b);
    state.SetItemsProcessed(state.iterations() * kRects);
}
BENCHMARK(BM_A4_TranslucentRectfill)->Unit(benchmark::kMillisecond);

void BM_A5_FilledRectanglePerCall(benchmark::State &state) {
    Memory m;
    if (!m.ok()) return state.SkipWithError("allegro_init failed");
    ALLEGRO_BITMAP *b = al_create_bitmap(kSize, kSize);
    al_set_target_bitmap(b);
    al_clear_to_color(al_map_rgb(0, 0, 0));
    const ALLEGRO_COLOR c = al_map_rgba_f(200 / 255.f, 100 / 255.f, 50 / 255.f, 129 / 256.f);
    for (auto _ : state) {
        al_set_target_bitmap(b);
        al_set_separate_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_INVERSE_ALPHA, ALLEGRO_ADD, ALLEGRO_ONE,
                                ALLEGRO_INVERSE_ALPHA);
        for (int i = 0; i < kRects; i++)
            al_draw_filled_rectangle(rect_x(i), rect_y(i), rect_x(i) + 8, rect_y(i) + 8, c);
        benchmark::DoNotOptimize(al_get_pixel(b, 1, 1));
    }
    al_set_target_bitmap(NULL);
    al_destroy_bitmap(b);
    state.SetItemsProcessed(state.iterations() * kRects);
}
BENCHMARK(BM_A5_FilledRectanglePerCall)->Unit(benchmark::kMillisecond);

void BM_A5_OneDrawPrim(benchmark::State &state) {
    Memory m;
    if (!m.ok()) return state.SkipWithError("allegro_init failed");
    ALLEGRO_BITMAP *b = al_create_bitmap(kSize, kSize);
    al_set_target_bitmap(b);
    al_clear_to_color(al_map_rgb(0, 0, 0));
    const ALLEGRO_COLOR c = al_map_rgba_f(200 / 255.f, 100 / 255.f, 50 / 255.f, 129 / 256.f);
    std::vector<ALLEGRO_VERTEX> v;
    for (int i = 0; i < kRects; i++) {
        const float x1 = rect_x(i), y1 = rect_y(i), x2 = x1 + 8, y2 = y1 + 8;
        const float p[6][2] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y1}, {x2, y2}, {x1, y2}};
        for (const auto &q : p) v.push_back(ALLEGRO_VERTEX{q[0], q[1], 0, 0, 0, c});
    }
    for (auto _ : state) {
        al_set_target_bitmap(b);
        al_set_separate_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_INVERSE_ALPHA, ALLEGRO_ADD, ALLEGRO_ONE,
                                ALLEGRO_INVERSE_ALPHA);
        al_draw_prim(v.data(), NULL, NULL, 0, static_cast<int>(v.size()), ALLEGRO_PRIM_TRIANGLE_LIST);
        benchmark::DoNotOptimize(al_get_pixel(b, 1, 1));
    }
    al_set_target_bitmap(NULL);
    al_destroy_bitmap(b);
    state.SetItemsProcessed(state.iterations() * kRects);
}
BENCHMARK(BM_A5_OneDrawPrim)->Unit(benchmark::kMillisecond);

/* A million putpixels against `ref`, which writes the same pixels into the Allegro 5 bitmap it
   is given (ref_name names it). */
template <typename Ref> void putpixel_pair(benchmark::State &state, const char *ref_name, Ref ref) {
    Memory m;
    if (!m.ok()) return state.SkipWithError("allegro_init failed");
    BITMAP *b = create_bitmap(1000, 1000);
    ALLEGRO_BITMAP *target = al_create_bitmap(1000, 1000);
    bench_pair(
        state, ref_name, kPixels,
        [&] {
            for (int i = 0; i < kPixels; i++) putpixel(b, i % 1000, i / 1000, i);
            benchmark::DoNotOptimize(getpixel(b, 1, 1));
        },
        [&] { ref(target); });
    al_destroy_bitmap(target);
    destroy_bitmap(b);
}

void BM_A4_Putpixel(benchmark::State &state) {
    putpixel_pair(state, "locked_loop", [](ALLEGRO_BITMAP *target) {
        ALLEGRO_LOCKED_REGION *r = al_lock_bitmap(target, ALLEGRO_PIXEL_FORMAT_ARGB_8888, ALLEGRO_LOCK_READWRITE);
        for (int i = 0; i < kPixels; i++) {
            auto *row = reinterpret_cast<uint32_t *>(static_cast<char *>(r->data) + (i / 1000) * r->pitch);
            row[i % 1000] = static_cast<uint32_t>(i) | 0xFF000000u;
        }
        benchmark::DoNotOptimize(static_cast<uint32_t *>(r->data)[1]);
        al_unlock_bitmap(target);
    });
}
BENCHMARK(BM_A4_Putpixel)->UseManualTime()->Unit(benchmark::kMillisecond);

/* The same pixels against Allegro 5's own pixel call, al_put_pixel, into its locked target. */
void BM_A4_Putpixel_VsAlPutPixel(benchmark::State &state) {
    putpixel_pair(state, "al_put_pixel", [](ALLEGRO_BITMAP *target) {
        ALLEGRO_STATE saved;
        al_store_state(&saved, ALLEGRO_STATE_TARGET_BITMAP);
        al_set_target_bitmap(target);
        al_lock_bitmap(target, ALLEGRO_PIXEL_FORMAT_ARGB_8888, ALLEGRO_LOCK_READWRITE);
        for (int i = 0; i < kPixels; i++)
            al_put_pixel(i % 1000, i / 1000,
                         al_map_rgb(static_cast<unsigned char>(i >> 16), static_cast<unsigned char>(i >> 8),
                                    static_cast<unsigned char>(i)));
        benchmark::DoNotOptimize(al_get_pixel(target, 1, 1));
        al_unlock_bitmap(target);
        al_restore_state(&saved);
    });
}
BENCHMARK(BM_A4_Putpixel_VsAlPutPixel)->UseManualTime()->Unit(benchmark::kMillisecond);

void sprite_pixels(BITMAP *s) {
    clear_to_color(s, A4_MASK_COLOR);
    circlefill(s, kSprite / 2, kSprite / 2, kSprite / 3, makecol(40, 200, 90));
}

void BM_A4_DrawSprite(benchmark::State &state) {
    Memory m;
    if (!m.ok()) return state.SkipWithError("allegro_init failed");
    BITMAP *dest = create_bitmap(kSize, kSize), *sprite = create_bitmap(kSprite, kSprite);
    sprite_pixels(sprite);
    for (auto _ : state) {
        for (int i = 0; i < 100; i++) draw_sprite(dest, sprite, rect_x(i) % (kSize - kSprite), rect_y(i) % (kSize - kSprite));
        benchmark::DoNotOptimize(getpixel(dest, 1, 1));
    }
    destroy_bitmap(sprite);
    destroy_bitmap(dest);
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_A4_DrawSprite)->Unit(benchmark::kMicrosecond);

void BM_A5_DrawMaskedCopy(benchmark::State &state) {
    Memory m;
    if (!m.ok()) return state.SkipWithError("allegro_init failed");
    /* The same picture made in Allegro 5 directly, keyed once. */
    ALLEGRO_BITMAP *copy = al_create_bitmap(kSprite, kSprite);
    al_set_target_bitmap(copy);
    al_clear_to_color(al_map_rgb(255, 0, 255));
    al_draw_filled_circle(kSprite / 2 + 0.5f, kSprite / 2 + 0.5f, kSprite / 3 + 0.5f, al_map_rgb(40, 200, 90));
    al_convert_mask_to_alpha(copy, al_map_rgb(255, 0, 255));
    ALLEGRO_BITMAP *dest = al_create_bitmap(kSize, kSize);
    for (auto _ : state) {
        al_set_target_bitmap(dest);
        al_set_separate_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_INVERSE_ALPHA, ALLEGRO_ADD, ALLEGRO_ONE,
                                ALLEGRO_INVERSE_ALPHA);
        for (int i = 0; i < 100; i++)
            al_draw_bitmap(copy, rect_x(i) % (kSize - kSprite), rect_y(i) % (kSize - kSprite), 0);
        benchmark::DoNotOptimize(al_get_pixel(dest, 1, 1));
    }
    al_set_target_bitmap(NULL);
    al_destroy_bitmap(dest);
    al_destroy_bitmap(copy);
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_A5_DrawMaskedCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
