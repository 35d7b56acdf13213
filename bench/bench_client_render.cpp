/* The world buffer's passes and the HUD's screenshot on a 1920 x 1080 GL display (Mesa's llvmpipe
   under Xvfb; skipped without a DISPLAY), each against the bare work it stands for:
   - the multisample resolve (4 samples, sRGB) and the anti-aliasing's history blend alone;
   - loading a 512 x 512 sprite sheet with its sRGB promotion against the load alone;
   - 200 entities drawn from 200 strips of their own in one held batch, with the strips packed
     into atlas pages by the atlas hook against plain strips: ms and GL draw calls per frame
     (goal: tens of draw calls with the atlas);
   - save_screenshot (copy and hand-off, the text file written) against a synchronous
     al_save_bitmap of the same copy (what it avoids) and a read-only backbuffer lock (the floor).
   The world frame with every pass on against all off is BM_WorldFramePasses beside the other
   world frames. Every measured step ends with glFinish. */
#include <benchmark/benchmark.h>

#define ALLEGRO_UNSTABLE
#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_opengl.h>
#include <allegro5/allegro_primitives.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_check.h"
#include "config.h"
#include "gl_draw_tap.h"
#include "k_log.h"
#include "render/msaa_fbo.h"
#include "render/sprite_atlas.h"
#include "render/srgb.h"
#include "render/taa.h"
#include "screenshot.h"
#include "sprite.h"

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr int kEntities = 200;

struct Stage {
    bool ok = false;
    ALLEGRO_DISPLAY *display = nullptr;
    std::string root;
    void (*finish)() = nullptr;

    Stage() {
        set_log_level(LOG_ERR);
        if (!getenv("DISPLAY") || !al_init() || !al_init_image_addon() || !al_init_primitives_addon()) return;
        char tmpl[] = "/tmp/kestova_bench_render_XXXXXX";
        if (!mkdtemp(tmpl)) return;
        root = tmpl;
        client_config_defaults(&g_client_config);
        al_set_new_display_flags(ALLEGRO_OPENGL | ALLEGRO_WINDOWED);
        display = al_create_display(kW, kH);
        if (!display) return;
        finish = reinterpret_cast<void (*)()>(al_get_opengl_proc_address("glFinish"));
        /* A sprite sheet and 200 strips of 8 frames of 32 x 48, each its own colour. */
        write_png(root + "/sheet.png", 512, 512, al_map_rgb(120, 90, 200));
        for (int i = 0; i < kEntities; ++i) {
            const std::string base = root + "/e" + std::to_string(i);
            write_png(base + ".png", 8 * 32, 48, al_map_rgb(40 + i % 200, 255 - i % 200, (i * 37) % 256));
            if (FILE *f = fopen((base + ".txt").c_str(), "w")) {
                fputs("211282\n32 48 7\n", f);
                for (int k = 0; k < 8; ++k) fputs("16 44 0 0 100\n", f);
                fclose(f);
            }
        }
        ok = al_get_backbuffer(display) != nullptr;
    }
    ~Stage() {
        if (!root.empty() && std::system(("rm -rf '" + root + "'").c_str()) != 0) return;
    }
    static void write_png(const std::string &path, int w, int h, ALLEGRO_COLOR c) {
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        ALLEGRO_BITMAP *b = al_create_bitmap(w, h);
        ALLEGRO_STATE st;
        al_store_state(&st, ALLEGRO_STATE_TARGET_BITMAP);
        al_set_target_bitmap(b);
        al_clear_to_color(c);
        al_draw_filled_circle(w / 2.0f, h / 2.0f, h / 3.0f, al_map_rgb(250, 250, 250));
        al_restore_state(&st);
        al_save_bitmap(path.c_str(), b);
        al_destroy_bitmap(b);
        al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
    }
    void done() const {
        if (finish) finish();
    }
};

Stage &stage() {
    static Stage s;
    return s;
}

#define NEED_STAGE(s)                                                              \
    Stage &s = stage();                                                            \
    if (!s.ok) {                                                                   \
        bench_no_display(state); \
        return;                                                                    \
    }

/* A world buffer as the client makes it: a video bitmap, promoted when sRGB is on. */
ALLEGRO_BITMAP *world_buffer() {
    al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP | ALLEGRO_NO_PRESERVE_TEXTURE);
    ALLEGRO_BITMAP *b = al_create_bitmap(kW, kH);
    srgb_promote_bitmap(b);
    return b;
}

void BM_MsaaResolve(benchmark::State &state) {
    NEED_STAGE(s);
    g_client_config.render_srgb = 1;
    ALLEGRO_BITMAP *target = world_buffer();
    if (!msaa_fbo_ensure(kW, kH, 4, 1)) {
        bench_skip_absent(state, "this OpenGL gives no 4-sample buffer");
        al_destroy_bitmap(target);
        return;
    }
    for (auto _ : state) {
        msaa_fbo_bind();
        msaa_fbo_resolve_to(target);
        s.done();
    }
    msaa_fbo_shutdown();
    al_destroy_bitmap(target);
    g_client_config.render_srgb = 0;
}

void BM_TaaResolve(benchmark::State &state) {
    NEED_STAGE(s);
    g_client_config.render_taa = 1;
    ALLEGRO_BITMAP *target = world_buffer();
    taa_resolve(target); /* the history is made */
    for (auto _ : state) {
        taa_resolve(target);
        s.done();
    }
    taa_free_buffer();
    al_destroy_bitmap(target);
    g_client_config.render_taa = 0;
}

void BM_LoadSheet(benchmark::State &state, bool promote) {
    NEED_STAGE(s);
    g_client_config.render_srgb = promote ? 1 : 0;
    const std::string path = s.root + "/sheet.png";
    al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
    for (auto _ : state) {
        ALLEGRO_BITMAP *b = al_load_bitmap(path.c_str());
        srgb_promote_bitmap(b);
        s.done();
        state.PauseTiming();
        al_destroy_bitmap(b);
        state.ResumeTiming();
    }
    g_client_config.render_srgb = 0;
}

void BM_Entities(benchmark::State &state, bool atlas) {
    NEED_STAGE(s);
    sprite_atlas_init();
    sprite_set_atlas_hook(atlas ? sprite_atlas_pack_strip : nullptr);
    std::vector<AnimSet> sets(kEntities);
    for (int i = 0; i < kEntities; ++i) {
        sets[i] = AnimSet{};
        const std::string base = s.root + "/e" + std::to_string(i);
        sprite_load_direction(&sets[i], 0, (base + ".txt").c_str(), (base + ".png").c_str());
    }
    sprite_set_atlas_hook(nullptr);
    ALLEGRO_BITMAP *target = world_buffer();
    int frame = 0;
    const long draws = gl_draw_tap_count();
    for (auto _ : state) {
        al_set_target_bitmap(target);
        al_clear_to_color(al_map_rgb(0, 0, 0));
        al_hold_bitmap_drawing(true);
        for (int i = 0; i < kEntities; ++i) {
            const AnimFrame &f = sets[i].frames[0][(frame + i) % 8];
            if (f.bitmap) al_draw_bitmap(f.bitmap, 40.0f + (i % 20) * 90.0f, 40.0f + (i / 20) * 100.0f, 0);
        }
        al_hold_bitmap_drawing(false);
        s.done();
        ++frame;
    }
    state.counters["gl_draws"] = static_cast<double>(gl_draw_tap_count() - draws) / static_cast<double>(state.iterations());
    int pages = 0;
    sprite_atlas_stats(&pages, nullptr, nullptr);
    state.counters["pages"] = pages;
    for (AnimSet &set : sets) sprite_free_animset(&set);
    sprite_atlas_free();
    al_destroy_bitmap(target);
}

/* The backbuffer holds a drawn frame; pictures go to a scratch folder, removed after each. */
void fill_backbuffer(Stage &s) {
    al_set_target_backbuffer(s.display);
    al_clear_to_color(al_map_rgb(30, 60, 90));
    for (int i = 0; i < 64; ++i)
        al_draw_filled_rectangle(i * 30.0f, i * 16.0f, i * 30.0f + 200, i * 16.0f + 120,
                                 al_map_rgb((i * 40) % 256, (i * 90) % 256, (i * 15) % 256));
    s.done();
}

void BM_SaveScreenshot(benchmark::State &state) {
    NEED_STAGE(s);
    char old[4096];
    if (!getcwd(old, sizeof old) || chdir(s.root.c_str()) != 0) {
        state.SkipWithError("no scratch folder");
        return;
    }
    fill_backbuffer(s);
    for (auto _ : state) {
        save_screenshot(s.display, nullptr, -1);
        state.PauseTiming();
        screenshot_wait_writers(SCREENSHOT_SHUTDOWN_WAIT_MS);
        if (std::system("rm -f screenshots/*") != 0) state.SkipWithError("rm failed");
        state.ResumeTiming();
    }
    if (chdir(old) != 0) state.SkipWithError("chdir back failed");
}

void BM_SaveBitmapSynchronous(benchmark::State &state) {
    NEED_STAGE(s);
    fill_backbuffer(s);
    const std::string path = s.root + "/sync.png";
    for (auto _ : state) {
        ALLEGRO_BITMAP *back = al_get_backbuffer(s.display);
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        ALLEGRO_BITMAP *copy = al_create_bitmap(kW, kH);
        al_set_target_bitmap(copy);
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
        al_draw_bitmap(back, 0, 0, 0);
        al_save_bitmap(path.c_str(), copy);
        al_destroy_bitmap(copy);
        al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
        al_set_target_backbuffer(s.display);
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
    }
    unlink(path.c_str());
}

void BM_BackbufferLockReadOnly(benchmark::State &state) {
    NEED_STAGE(s);
    fill_backbuffer(s);
    for (auto _ : state) {
        ALLEGRO_BITMAP *back = al_get_backbuffer(s.display);
        ALLEGRO_LOCKED_REGION *r = al_lock_bitmap(back, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
        if (r) benchmark::DoNotOptimize(*static_cast<const volatile unsigned char *>(r->data));
        al_unlock_bitmap(back);
    }
}

BENCHMARK(BM_MsaaResolve)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaaResolve)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadSheet, promoted, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadSheet, plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Entities, atlas, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Entities, own_strips, false)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveScreenshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveBitmapSynchronous)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackbufferLockReadOnly)->Unit(benchmark::kMillisecond);

}  // namespace
