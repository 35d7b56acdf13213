/* One GUI frame at 1920 x 1080 on a real display (needs DISPLAY, e.g. Xvfb): 30 open windows of
   40 widgets each (19 labels, 19 buttons, a datagrid of 1000 rows, a multi-line textarea of
   10 KB) drawn by k_gui_draw, against a flat loop of the calls such a frame is made of: a filled
   rectangle and a text for each title bar, body, label and button, and for each visible datagrid
   row and textarea line, at the same places, in the same iterations. The goal: within 1.3 times
   the flat loop. Each frame ends by reading one pixel back, so that the GL work is done inside it. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_check.h"
#include "bench_pair.h"
#include "k_gui.h"
#include "k_gui_canvas.h"
#include "k_gui_datagrid.h"
#include "k_gui_draw.h"
#include "k_gui_values.h"

namespace {

constexpr int WINDOWS = 30, LABELS = 19, BUTTONS = 19, GRID_ROWS = 1000;
constexpr float WIN_W = 420, WIN_H = 400, ROW_H = 20, GRID_W = 190, GRID_H = 160, AREA_W = 190, AREA_H = 160;
constexpr size_t AREA_BYTES = 10 * 1024;

struct Frame {
    ALLEGRO_DISPLAY *display = nullptr;
    ALLEGRO_FONT *font = nullptr;
    Frame() {
        const char *d = getenv("DISPLAY");
        if (!d || !*d) return;
        al_init();
        al_init_font_addon();
        al_init_ttf_addon();
        al_init_primitives_addon();
        al_set_new_display_flags(ALLEGRO_WINDOWED | ALLEGRO_OPENGL);
        display = al_create_display(1920, 1080);
        font = al_load_ttf_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 14, 0);
        if (!font) font = al_create_builtin_font();
    }
};

Frame &frame() {
    static Frame f;
    return f;
}

float window_x(int i) { return static_cast<float>(i % 6) * 300; }
float window_y(int i) { return static_cast<float>(i / 6) * 170; }

std::string area_text() {
    std::string text;
    for (int line = 0; text.size() < AREA_BYTES; line++) {
        char buf[96];
        snprintf(buf, sizeof buf, "line %04d of the chat log, with a few words to wrap\n", line);
        text += buf;
    }
    text.resize(AREA_BYTES);
    return text;
}

void sync(ALLEGRO_DISPLAY *display) {
    ALLEGRO_BITMAP *bb = al_get_backbuffer(display);
    if (al_lock_bitmap_region(bb, 0, 0, 1, 1, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY)) al_unlock_bitmap(bb);
}

/* The flat loop's frame: the calls such a frame is made of, at the same places. */
struct FlatFrame {
    ALLEGRO_FONT *font;
    std::vector<std::string> lines;
    float lh;
    int grid_rows, area_lines;
    ALLEGRO_COLOR bg, fg, bar;

    explicit FlatFrame(ALLEGRO_FONT *f) : font(f) {
        const std::string text = area_text();
        for (size_t at = 0; at < text.size();) {
            const size_t nl = text.find('\n', at);
            lines.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
            at = nl == std::string::npos ? text.size() : nl + 1;
        }
        lh = static_cast<float>(al_get_font_line_height(font));
        grid_rows = static_cast<int>(GRID_H / (lh + 4)), area_lines = static_cast<int>(AREA_H / lh);
        bg = al_map_rgb(40, 40, 48), fg = al_map_rgb(230, 230, 230), bar = al_map_rgb(60, 60, 90);
    }

    void draw() const {
        for (int i = 0; i < WINDOWS; i++) {
            const float x = window_x(i), y = window_y(i), top = y + 28;
            al_draw_filled_rectangle(x, y, x + WIN_W, top, bar);
            al_draw_text(font, fg, x + 8, y + 6, 0, "Window");
            al_draw_filled_rectangle(x, top, x + WIN_W, y + WIN_H, bg);
            for (int k = 0; k < LABELS; k++) {
                al_draw_filled_rectangle(x + 10, top + 10 + k * ROW_H, x + 100, top + 28 + k * ROW_H, bg);
                al_draw_text(font, fg, x + 12, top + 12 + k * ROW_H, 0, "Strength");
            }
            for (int k = 0; k < BUTTONS; k++) {
                al_draw_filled_rectangle(x + 110, top + 10 + k * ROW_H, x + 200, top + 28 + k * ROW_H, bar);
                al_draw_text(font, fg, x + 140, top + 12 + k * ROW_H, 0, "Raise");
            }
            for (int r = 0; r < grid_rows; r++) {
                const float ry = top + 10 + static_cast<float>(r) * (lh + 4);
                al_draw_filled_rectangle(x + 215, ry, x + 215 + GRID_W, ry + lh + 4, bg);
                al_draw_text(font, fg, x + 219, ry + 2, 0, "Potion 123");
                al_draw_text(font, fg, x + 329, ry + 2, 0, "42");
            }
            al_draw_filled_rectangle(x + 215, top + 180, x + 215 + AREA_W, top + 180 + AREA_H, bg);
            for (int l = 0; l < area_lines && l < static_cast<int>(lines.size()); l++)
                al_draw_text(font, fg, x + 219, top + 182 + static_cast<float>(l) * lh, 0, lines[l].c_str());
        }
    }
};

/* The toolkit's frame and the flat loop's in the same iterations (bench_pair.h); the ratio is the
   toolkit's time over the flat loop's. */
void BM_GuiDrawFrame30Windows(benchmark::State &state) {
    Frame &f = frame();
    if (!f.display || !f.font) {
        bench_no_display(state);
        return;
    }
    K_GUI_CTX *ctx = k_gui_new_ctx(f.font);
    k_gui_set_display(ctx, f.display);
    k_gui_set_display_size(ctx, 1920, 1080);
    const std::string text = area_text();
    for (int i = 0; i < WINDOWS; i++) {
        char title[32];
        snprintf(title, sizeof title, "Window %d", i);
        const int win = k_gui_add_window(ctx, title, window_x(i), window_y(i), WIN_W, WIN_H);
        k_gui_window_set_flags(ctx, win, K_GUI_WFLAG_CLOSE_BUTTON | K_GUI_WFLAG_MIN_BUTTON);
        for (int k = 0; k < LABELS; k++)
            k_gui_add_label(ctx, win, "Strength", 10, 10 + k * ROW_H, 90, ROW_H - 2, K_GUI_ALIGN_LEFT);
        for (int k = 0; k < BUTTONS; k++)
            k_gui_add_button(ctx, win, "Raise", 110, 10 + k * ROW_H, 90, ROW_H - 2, K_GUI_SHAPE_SQUARE, nullptr,
                             nullptr);
        const int grid = k_gui_add_datagrid(ctx, win, 215, 10, GRID_W, GRID_H, nullptr, nullptr);
        k_gui_datagrid_add_column(ctx, grid, "Item", 110);
        k_gui_datagrid_add_column(ctx, grid, "Count", 70);
        for (int r = 0; r < GRID_ROWS; r++) {
            char name[32], count[16];
            snprintf(name, sizeof name, "Potion %d", r);
            snprintf(count, sizeof count, "%d", r * 7 % 100);
            const char *cells[] = {name, count};
            k_gui_datagrid_add_row(ctx, grid, cells);
        }
        const int area = k_gui_add_textarea(ctx, win, 215, 180, AREA_W, AREA_H, 1, AREA_BYTES, nullptr, nullptr);
        k_gui_textarea_set_text(ctx, area, text.c_str());
        k_gui_open_window(ctx, win);
    }
    const FlatFrame flat(f.font);
    al_set_target_backbuffer(f.display);
    bench_pair(
        state, "flat_loop", 1,
        [&] {
            al_clear_to_color(al_map_rgb(0, 0, 0));
            k_gui_draw(ctx);
            sync(f.display);
        },
        [&] {
            al_clear_to_color(al_map_rgb(0, 0, 0));
            flat.draw();
            sync(f.display);
        });
    k_gui_destroy_ctx(&ctx);
}
BENCHMARK(BM_GuiDrawFrame30Windows)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
