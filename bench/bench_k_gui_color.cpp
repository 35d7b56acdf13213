/* The colour swatch of the picker (280 x 48: 47 x 8 checkerboard cells, the colour over them and
   the outline) against the same rectangles as one prebuilt triangle list and as one filled
   rectangle call per cell, each followed by the same colour and outline. Into a memory bitmap: the
   software rasterizer locks the target once per call, which is what a call per cell costs. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <vector>

#include "k_gui_color.h"

namespace {

#define SWATCH_W 280.0f
#define SWATCH_H 48.0f

const float HALF_RED[4] = {1, 0, 0, 0.5f};

struct Target {
    ALLEGRO_BITMAP *bmp;
    Target() {
        static const bool ready = al_init() && al_init_primitives_addon();
        (void)ready;
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        bmp = al_create_bitmap(300, 60);
        al_set_target_bitmap(bmp);
    }
    ~Target() {
        al_set_target_bitmap(nullptr);
        al_destroy_bitmap(bmp);
    }
};

ALLEGRO_COLOR cell_grey(int row, int col) {
    const float g = (row + col) % 2 ? K_GUI_SWATCH_LIGHT : K_GUI_SWATCH_DARK;
    return al_map_rgb_f(g, g, g);
}

void colour_and_outline() {
    al_draw_filled_rectangle(0, 0, SWATCH_W, SWATCH_H, al_premul_rgba_f(1, 0, 0, 0.5f));
    al_draw_rectangle(0.5f, 0.5f, SWATCH_W - 0.5f, SWATCH_H - 0.5f, al_map_rgba(0, 0, 0, K_GUI_SWATCH_OUTLINE_ALPHA), 1);
}

void BM_ColorSwatchPaint(benchmark::State &state) {
    Target target;
    for (auto _ : state) k_gui_color_swatch_paint(0, 0, SWATCH_W, SWATCH_H, HALF_RED);
}
BENCHMARK(BM_ColorSwatchPaint);

void BM_ColorSwatchReferenceOneList(benchmark::State &state) {
    Target target;
    std::vector<ALLEGRO_VERTEX> v;
    for (int row = 0; row * K_GUI_SWATCH_CELL < SWATCH_H; row++) {
        for (int col = 0; col * K_GUI_SWATCH_CELL < SWATCH_W; col++) {
            const float x0 = col * K_GUI_SWATCH_CELL, y0 = row * K_GUI_SWATCH_CELL;
            const float x1 = std::min(x0 + K_GUI_SWATCH_CELL, SWATCH_W), y1 = std::min(y0 + K_GUI_SWATCH_CELL, SWATCH_H);
            const ALLEGRO_COLOR c = cell_grey(row, col);
            for (auto [x, y] : {std::pair{x0, y0}, {x0, y1}, {x1, y1}, {x0, y0}, {x1, y1}, {x1, y0}})
                v.push_back(ALLEGRO_VERTEX{x, y, 0, 0, 0, c});
        }
    }
    for (auto _ : state) {
        al_draw_prim(v.data(), nullptr, nullptr, 0, static_cast<int>(v.size()), ALLEGRO_PRIM_TRIANGLE_LIST);
        colour_and_outline();
    }
}
BENCHMARK(BM_ColorSwatchReferenceOneList);

void BM_ColorSwatchReferenceRectangles(benchmark::State &state) {
    Target target;
    for (auto _ : state) {
        for (int row = 0; row * K_GUI_SWATCH_CELL < SWATCH_H; row++) {
            for (int col = 0; col * K_GUI_SWATCH_CELL < SWATCH_W; col++) {
                const float x0 = col * K_GUI_SWATCH_CELL, y0 = row * K_GUI_SWATCH_CELL;
                al_draw_filled_rectangle(x0, y0, std::min(x0 + K_GUI_SWATCH_CELL, SWATCH_W),
                                         std::min(y0 + K_GUI_SWATCH_CELL, SWATCH_H), cell_grey(row, col));
            }
        }
        colour_and_outline();
    }
}
BENCHMARK(BM_ColorSwatchReferenceRectangles);

}  // namespace
