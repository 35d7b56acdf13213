/* The floor of the client's world frame: a bare Allegro program that draws what a profiling run
   of the client draws at the least. Each frame clears the back buffer, draws as many textured
   quads as the client's world pass (tile tops covering the view, then standing sprites) from one
   atlas in one held bitmap batch into an off-screen world buffer of the display's size, draws that
   buffer to the back buffer, then a HUD-like layer (panels and lines of text in one held batch per
   font) and flips, as fast as it can, as the client does in its profiling mode. It records the
   time between flips after a warm-up and prints the summary line of the client's profiling mode,
   "[floor] N=... frame_time: mean=...ms p50=...ms ...", so that the two programs' p50 compare
   directly when they run in turn on the same machine.

   Usage: kestova_world_frame_reference [frames [width height [world_quads [hud_glyphs [font]]]]]
   The defaults are the client's profiling run: 600 frames at 1920 x 1080, 5000 world quads (the
   village's tile tops, tufts and 200 figures with their clothes) and 850 HUD glyphs, in Debian's
   DejaVu Sans (a TrueType font like the package's; without it, Allegro's built-in font, said so). */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kWarmupFrames = 30;
constexpr int kTileW = 66, kTileH = 34;   /* the client's tile, half sizes 33 and 16.5 */
constexpr int kSpriteW = 32, kSpriteH = 48;
constexpr int kFigures = 200;             /* the profiling run's crowd */
constexpr int kFigureLayers = 3;          /* body, clothes, head */
constexpr int kSmallW = 28, kSmallH = 18; /* tufts, stones, transitions' corners */
constexpr int kPanels = 24;               /* hot bar slots, frames, chat, minimap */
constexpr int kGlyphsPerLine = 40;

struct Quad {
    float x, y;
    enum { TILE, SPRITE, SMALL } kind;
};

/* The value at fraction q of sorted values, as the client's profiling summary takes it. */
double percentile(const std::vector<double> &v, double q) {
    if (v.size() == 1) return v[0];
    const double x = q * (double)(v.size() - 1);
    const size_t i = (size_t)x;
    if (i + 1 >= v.size()) return v.back();
    return v[i] + (v[i + 1] - v[i]) * (x - (double)i);
}

/* The view tiled once with tile tops in the isometric layout (each tile's box overlaps its
   neighbours' as the client's do), the 200 figures with three layers each on a grid in its
   middle, and small objects over the view until there are `total` quads: about the client's
   count and covered area (three times the view). */
std::vector<Quad> world_quads(int width, int height, int total) {
    std::vector<Quad> quads;
    for (int row = 0; row * kTileH / 2 < height + kTileH && (int)quads.size() < total; ++row)
        for (int x = (row % 2) ? -kTileW / 2 : 0; x < width && (int)quads.size() < total; x += kTileW)
            quads.push_back({(float)x, (float)(row * kTileH / 2 - kTileH / 2), Quad::TILE});
    for (int i = 0; i < kFigures * kFigureLayers && (int)quads.size() < total; ++i) {
        const int figure = i / kFigureLayers;
        const float x = (float)width * 0.2f + (float)(figure % 20) * (float)width * 0.03f;
        const float y = (float)height * 0.15f + (float)(figure / 20) * (float)height * 0.07f;
        quads.push_back({x, y, Quad::SPRITE});
    }
    for (int i = 0; (int)quads.size() < total; ++i)
        quads.push_back({(float)((i * 131) % width), (float)((i * 71) % height), Quad::SMALL});
    return quads;
}

}  // namespace

int main(int argc, char **argv) {
    const int frames = argc > 1 ? std::max(1, atoi(argv[1])) : 600;
    const int width = argc > 3 ? std::max(64, atoi(argv[2])) : 1920;
    const int height = argc > 3 ? std::max(64, atoi(argv[3])) : 1080;
    const int total = argc > 4 ? std::max(1, atoi(argv[4])) : 5000;
    const int glyphs = argc > 5 ? std::max(0, atoi(argv[5])) : 850;
    const char *font_path = argc > 6 ? argv[6] : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!al_init() || !al_init_primitives_addon() || !al_init_font_addon() || !al_init_ttf_addon()) {
        fprintf(stderr, "world_frame_reference: Allegro start-up failed\n");
        return 1;
    }
    al_set_new_display_flags(ALLEGRO_WINDOWED | ALLEGRO_OPENGL);
    ALLEGRO_DISPLAY *display = al_create_display(width, height);
    if (!display) {
        fprintf(stderr, "world_frame_reference: no display\n");
        return 1;
    }
    ALLEGRO_FONT *font = al_load_ttf_font(font_path, 14, 0);
    if (!font) {
        fprintf(stderr, "world_frame_reference: cannot load %s, drawing with the built-in font\n", font_path);
        font = al_create_builtin_font();
    }
    ALLEGRO_BITMAP *atlas = al_create_bitmap(256, 256);
    ALLEGRO_BITMAP *world = al_create_bitmap(width, height);
    if (!font || !atlas || !world) {
        fprintf(stderr, "world_frame_reference: font, atlas or world buffer failed\n");
        return 1;
    }
    /* The atlas: a green diamond and a figure, premultiplied as the client's strips are. */
    al_set_target_bitmap(atlas);
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    al_draw_filled_triangle(0, kTileH / 2.0f, kTileW / 2.0f, 0, kTileW, kTileH / 2.0f, al_map_rgb(70, 140, 60));
    al_draw_filled_triangle(0, kTileH / 2.0f, kTileW / 2.0f, kTileH, kTileW, kTileH / 2.0f, al_map_rgb(70, 140, 60));
    al_draw_filled_rectangle(100 + 8, 0, 100 + 24, kSpriteH, al_map_rgb(60, 80, 170));
    al_draw_filled_circle(100 + 16, 8, 7, al_map_rgb(230, 190, 150));
    al_draw_filled_ellipse(kSmallW / 2.0f, 100 + kSmallH / 2.0f, kSmallW / 2.0f, kSmallH / 2.0f, al_map_rgb(200, 190, 90));
    ALLEGRO_BITMAP *tile = al_create_sub_bitmap(atlas, 0, 0, kTileW, kTileH);
    ALLEGRO_BITMAP *sprite = al_create_sub_bitmap(atlas, 100, 0, kSpriteW, kSpriteH);
    ALLEGRO_BITMAP *small = al_create_sub_bitmap(atlas, 0, 100, kSmallW, kSmallH);
    ALLEGRO_BITMAP *const pictures[3] = {tile, sprite, small};
    const std::vector<Quad> quads = world_quads(width, height, total);
    std::vector<double> times;
    times.reserve((size_t)frames);
    const ALLEGRO_COLOR white = al_map_rgba_f(1, 1, 1, 1);
    double last = 0.0;
    for (int frame = 0; frame < kWarmupFrames + frames; ++frame) {
        al_set_target_backbuffer(display);
        al_clear_to_color(al_map_rgb(32, 32, 48));
        al_set_target_bitmap(world);
        al_clear_to_color(al_map_rgb(0, 0, 0));
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
        al_hold_bitmap_drawing(true);
        for (const Quad &q : quads) al_draw_tinted_bitmap(pictures[q.kind], white, q.x, q.y, 0);
        al_hold_bitmap_drawing(false);
        al_set_target_backbuffer(display);
        al_draw_bitmap(world, 0, 0, 0);
        for (int p = 0; p < kPanels; ++p) {
            const float x = 420.0f + (float)(p % 12) * 90.0f, y = p < 12 ? 4.0f : (float)height - 140.0f;
            al_draw_filled_rectangle(x, y, x + 80, y + 90, al_map_rgba(20, 20, 30, 180));
        }
        al_hold_bitmap_drawing(true);
        for (int done = 0, line = 0; done < glyphs; done += kGlyphsPerLine, ++line)
            al_draw_text(font, al_map_rgb(230, 230, 230), 8, (float)height - 420.0f + (float)(line % 24) * 16.0f, 0,
                         "The quick brown fox jumps over the dog.");
        al_hold_bitmap_drawing(false);
        al_flip_display();
        const double now = al_get_time();
        if (frame >= kWarmupFrames) times.push_back((now - last) * 1000.0);
        last = now;
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double t : times) sum += t;
    printf("[floor] N=%d  frame_time: mean=%.2fms p50=%.2fms p95=%.2fms p99=%.2fms max=%.2fms min=%.2fms  quads=%d glyphs=%d\n",
           frames, sum / frames, percentile(sorted, 0.50), percentile(sorted, 0.95), percentile(sorted, 0.99), sorted.back(),
           sorted.front(), (int)quads.size(), glyphs);
    fflush(stdout);
    al_destroy_bitmap(tile);
    al_destroy_bitmap(sprite);
    al_destroy_bitmap(small);
    al_destroy_bitmap(atlas);
    al_destroy_bitmap(world);
    al_destroy_font(font);
    al_destroy_display(display);
    return 0;
}
