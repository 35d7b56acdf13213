/* One frame of a grid of 10^2 and of 10^7 items (64 x 64 cells, gap 4, a 300 x 200 view scrolled
   to the middle: 4 columns, 4 rows in view) against a plain loop that clips to the same area and
   draws the same cells with the same callback. Each cell is a filled rectangle in a memory bitmap. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "k_gui_grid.h"

namespace {

#define VIEW_W 300.0f
#define VIEW_H 200.0f
#define CELL 64.0f
#define GAP 4.0f

struct Frame {
    ALLEGRO_BITMAP *bmp;
    Frame() {
        static const bool ready = al_init() && al_init_font_addon() && al_init_primitives_addon();
        (void)ready;
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        bmp = al_create_bitmap(static_cast<int>(VIEW_W), static_cast<int>(VIEW_H));
        al_set_target_bitmap(bmp);
    }
    ~Frame() {
        al_set_target_bitmap(nullptr);
        al_destroy_bitmap(bmp);
    }
};

void draw_cell(int, uint64_t index, float x, float y, float w, float h, void *) {
    al_draw_filled_rectangle(x, y, x + w, y + h, al_map_rgb(static_cast<unsigned char>(index), 90, 160));
}

double middle_of(uint64_t count, int columns) {
    const double rows = std::ceil(static_cast<double>(count) / columns);
    return std::floor(rows / 2) * (CELL + GAP) + 10;
}

void BM_GridDrawFrame(benchmark::State &state) {
    Frame frame;
    const uint64_t count = static_cast<uint64_t>(state.range(0));
    K_GUI_CTX *ctx = k_gui_new_ctx(al_create_builtin_font());
    const int win = k_gui_add_window(ctx, "grid", 0, 0, VIEW_W, VIEW_H);
    const K_GUI_GRID_CALLBACKS cb = {draw_cell, nullptr, nullptr, nullptr, nullptr};
    const int grid = k_gui_grid_new(ctx, win, &cb, nullptr);
    /* No scrollbar width: the cell area is the whole view, as in the reference. */
    k_gui_grid_set_rect(ctx, grid, 0, 0, VIEW_W, VIEW_H, 0);
    k_gui_grid_set_cell_size(ctx, grid, CELL, CELL, GAP);
    k_gui_grid_set_count(ctx, grid, count);
    k_gui_grid_set_scroll(ctx, grid, middle_of(count, k_gui_grid_columns(ctx, grid)));
    K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, grid);
    void *record = static_cast<K_GUI_CUSTOM_DATA *>(wgt->data)->user_data;
    for (auto _ : state) k_gui_grid_draw(wgt, 0, 0, nullptr, record);
    ALLEGRO_FONT *font = ctx->default_font;
    k_gui_destroy_ctx(&ctx);
    al_destroy_font(font);
}
BENCHMARK(BM_GridDrawFrame)->Arg(100)->Arg(10000000);

void BM_GridReferenceLoop(benchmark::State &state) {
    Frame frame;
    const uint64_t count = static_cast<uint64_t>(state.range(0));
    const int columns = static_cast<int>((VIEW_W + GAP) / (CELL + GAP));
    const double pitch = CELL + GAP, scroll = middle_of(count, columns);
    const uint64_t rows = (count + columns - 1) / columns;
    const uint64_t first = static_cast<uint64_t>((scroll - GAP) / pitch);
    const uint64_t last = std::min<uint64_t>(first + 1 + static_cast<uint64_t>(VIEW_H / pitch), rows - 1);
    for (auto _ : state) {
        int cx, cy, cw, ch;
        al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
        al_set_clipping_rectangle(0, 0, static_cast<int>(VIEW_W), static_cast<int>(VIEW_H));
        for (uint64_t row = first; row <= last; row++) {
            const float top = GAP + static_cast<float>(static_cast<double>(row) * pitch - scroll);
            for (int col = 0; col < columns && row * columns + col < count; col++)
                draw_cell(0, row * columns + col, GAP + col * (CELL + GAP), top, CELL, CELL, nullptr);
        }
        al_set_clipping_rectangle(cx, cy, cw, ch);
    }
}
BENCHMARK(BM_GridReferenceLoop)->Arg(100)->Arg(10000000);

}  // namespace
