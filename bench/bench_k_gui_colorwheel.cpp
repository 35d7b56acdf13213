/* The colour wheel's draw (its 384 ring-sector cells as one triangle list of 2304 vertices, the
   cross, the rim and the marker) against the same vertices drawn as one list and as 384 lists of
   6, each reference building its vertices as the widget does. Into a 200 x 200 memory bitmap: the
   software rasterizer locks the target once per call, which is what a call per cell costs. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>

#include <vector>

#include "k_gui_colorwheel.h"

namespace {

#define WHEEL_SIDE 200

/* A cleared memory bitmap as the target for the life of the scope. */
struct Target {
    ALLEGRO_BITMAP *bmp;
    explicit Target(int side) {
        static const bool ready = al_init() && al_init_font_addon() && al_init_primitives_addon();
        (void)ready;
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        bmp = al_create_bitmap(side, side);
        al_set_target_bitmap(bmp);
        al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    }
    ~Target() {
        al_set_target_bitmap(nullptr);
        al_destroy_bitmap(bmp);
    }
};

void BM_ColorWheelDraw(benchmark::State &state) {
    Target target(WHEEL_SIDE);
    K_GUI_CTX *ctx = k_gui_new_ctx(al_create_builtin_font());
    const int win = k_gui_add_window(ctx, "wheel", 0, 0, WHEEL_SIDE, WHEEL_SIDE);
    const int id = k_gui_colorwheel_new(ctx, win, 0, 0, WHEEL_SIDE, WHEEL_SIDE, nullptr, nullptr);
    k_gui_colorwheel_set(ctx, id, 0.3f, 0.4f);
    K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, id);
    void *wheel = static_cast<K_GUI_CUSTOM_DATA *>(wgt->data)->user_data;
    for (auto _ : state) k_gui_colorwheel_draw(wgt, 0, 0, nullptr, wheel);
    ALLEGRO_FONT *font = ctx->default_font;
    k_gui_destroy_ctx(&ctx);
    al_destroy_font(font);
}
BENCHMARK(BM_ColorWheelDraw);

/* The references: the disc alone, its vertices built as the widget builds them. */
void wheel_lists(benchmark::State &state, int per_list) {
    Target target(WHEEL_SIDE);
    std::vector<ALLEGRO_VERTEX> v(K_GUI_COLORWHEEL_VERTICES);
    const float half = WHEEL_SIDE / 2.0f, r = k_gui_colorwheel_radius(WHEEL_SIDE, WHEEL_SIDE);
    for (auto _ : state) {
        k_gui_colorwheel_vertices(v.data(), half, half, r, k_gui_colorwheel_default_color, nullptr);
        for (int at = 0; at < K_GUI_COLORWHEEL_VERTICES; at += per_list)
            al_draw_prim(v.data() + at, nullptr, nullptr, 0, per_list, ALLEGRO_PRIM_TRIANGLE_LIST);
    }
}

void BM_ColorWheelReferenceOneList(benchmark::State &state) { wheel_lists(state, K_GUI_COLORWHEEL_VERTICES); }
BENCHMARK(BM_ColorWheelReferenceOneList);

void BM_ColorWheelReference384Lists(benchmark::State &state) { wheel_lists(state, K_GUI_COLORWHEEL_CELL_VERTICES); }
BENCHMARK(BM_ColorWheelReference384Lists);

}  // namespace
