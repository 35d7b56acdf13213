/* One world frame as the client draws it: map_renderer_draw into a 1920 x 1080 world buffer on a
   GL display (Mesa's llvmpipe under Xvfb; skipped without a DISPLAY), at zoom 1 (31 chunks) and
   0.25 (97 chunks), over chunks with terrain patches and their transitions, low hills, 200 static
   objects each and 200 stand-in entities, three lights. Measured with the recorded ground (the
   client's default) and with the ground drawn tile by tile; the floor in the same run is as many
   textured quads as the frame drew tile tops, objects and entities, from one atlas, in one held
   bitmap batch. Every frame ends with glFinish. Counters: GL draw calls per frame (glDrawArrays
   and glDrawElements are counted on their way to the driver, gl_draw_tap.h) and, for the floor,
   the quads. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_opengl.h>
#include <allegro5/allegro_primitives.h>
#include <cjson/cJSON.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_check.h"
#include "asset_resolve.h"
#include "camera_snap.h"
#include "game_state.h"
#include "gl_draw_tap.h"
#include "k_iso_draw.h"
#include "k_iso_engine.h"
#include "k_log.h"
#include "lighting.h"
#include "render/map_renderer.h"
#include "config.h"
#include "render/msaa_fbo.h"
#include "render/srgb.h"
#include "render/taa.h"

namespace {

constexpr int kViewW = 1920, kViewH = 1080;
constexpr int kChunkReach = 7; /* chunks cached around (0, 0): every chunk zoom 0.25 draws */
constexpr int kObjectsPerChunk = 200;
constexpr int kEntities = 200;

void write_png(const std::string &path, int w, int h, ALLEGRO_COLOR c, bool diamond) {
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *b = al_create_bitmap(w, h);
    ALLEGRO_STATE st;
    al_store_state(&st, ALLEGRO_STATE_TARGET_BITMAP);
    al_set_target_bitmap(b);
    al_clear_to_color(c);
    al_restore_state(&st);
    if (diamond) iso_mask_tile_to_diamond(b, w, h);
    al_save_bitmap(path.c_str(), b);
    al_destroy_bitmap(b);
}

std::string chunk_document(int cx, int cy) {
    cJSON *doc = cJSON_CreateObject();
    cJSON_AddStringToObject(doc, "magic", "KCHK");
    cJSON_AddNumberToObject(doc, "format_version", 2);
    cJSON_AddNumberToObject(doc, "cx", cx);
    cJSON_AddNumberToObject(doc, "cy", cy);
    int ground[MAP_CHUNK_TILES], heights[MAP_CHUNK_TILES], zeros[MAP_CHUNK_TILES] = {}, inherit[MAP_CHUNK_TILES];
    for (int i = 0; i < MAP_CHUNK_TILES; ++i) {
        const int wx = cx * 32 + i % 32, wy = cy * 32 + i / 32;
        /* Patches of terrain and gentle hills: transitions and walls where a real map has them. */
        ground[i] = (((wx >> 3) + (wy >> 3)) % 4 + 4) % 4;
        heights[i] = (int)std::lround(1.0 + std::sin(wx * 0.35) * std::cos(wy * 0.3));
        inherit[i] = 255;
    }
    cJSON_AddItemToObject(doc, "ground", cJSON_CreateIntArray(ground, MAP_CHUNK_TILES));
    /* A raised tile is one span from level 0 to its height; a flat one has none. */
    cJSON *segments = cJSON_AddArrayToObject(doc, "segments");
    for (int i = 0; i < MAP_CHUNK_TILES; ++i) {
        if (heights[i] <= 0) {
            cJSON_AddItemToArray(segments, cJSON_CreateNumber(0));
            continue;
        }
        const int span[2] = {0, heights[i]};
        cJSON *tile = cJSON_CreateArray();
        cJSON_AddItemToArray(tile, cJSON_CreateIntArray(span, 2));
        cJSON_AddItemToArray(segments, tile);
    }
    for (const char *layer : {"overlay", "collision", "music"})
        cJSON_AddItemToObject(doc, layer, cJSON_CreateIntArray(zeros, MAP_CHUNK_TILES));
    cJSON_AddItemToObject(doc, "tile_safe", cJSON_CreateIntArray(inherit, MAP_CHUNK_TILES));
    cJSON_AddItemToObject(doc, "tile_dark", cJSON_CreateIntArray(inherit, MAP_CHUNK_TILES));
    cJSON *objs = cJSON_AddArrayToObject(doc, "static_objects");
    for (int i = 0; i < kObjectsPerChunk; ++i) {
        cJSON *o = cJSON_CreateObject();
        cJSON_AddStringToObject(o, "object_id", "objects/bench_tree");
        cJSON_AddNumberToObject(o, "tile_x", (i * 7) % 32);
        cJSON_AddNumberToObject(o, "tile_y", (i * 13 + i / 32) % 32);
        cJSON_AddItemToArray(objs, o);
    }
    char *printed = cJSON_PrintUnformatted(doc);
    std::string out = printed ? printed : "";
    free(printed);
    cJSON_Delete(doc);
    return out;
}

/* A stand-in entity: a 32 x 48 sprite quad standing on its foot. */
ALLEGRO_BITMAP *g_entity_sprite = nullptr;
void draw_entity(float x, float y, float zoom, float alpha, void *) {
    al_draw_tinted_scaled_bitmap(g_entity_sprite, al_map_rgba_f(alpha, alpha, alpha, alpha), 0, 0, 32, 48,
                                 x - 16 * zoom, y - 44 * zoom, 32 * zoom, 48 * zoom, 0);
}

struct World {
    bool ok = false;
    ALLEGRO_DISPLAY *display = nullptr;
    ALLEGRO_BITMAP *target = nullptr;
    std::string root;
    std::vector<IsoDrawItem> entities;
    void (*finish)() = nullptr;

    World() {
        set_log_level(LOG_ERR);
        if (!getenv("DISPLAY") || !al_init() || !al_init_image_addon() || !al_init_primitives_addon()) return;
        char tmpl[] = "/tmp/kestova_bench_world_XXXXXX";
        if (!mkdtemp(tmpl)) return;
        root = tmpl;
        for (const char *d : {"/assets", "/assets/tiles", "/assets/objects"}) mkdir((root + d).c_str(), 0755);
        const ALLEGRO_COLOR colours[4] = {al_map_rgb(70, 140, 60), al_map_rgb(150, 130, 90), al_map_rgb(120, 120, 120),
                                          al_map_rgb(60, 90, 170)};
        MapMeta meta{};
        snprintf(meta.id, sizeof meta.id, "bench");
        meta.chunk_grid_w = meta.chunk_grid_h = 64;
        meta.origin_cx = meta.origin_cy = -32;
        meta.max_height = 4;
        meta.ground_count = 4;
        for (int t = 0; t < 4; ++t) {
            const std::string rel = "tiles/g" + std::to_string(t) + ".png";
            write_png(root + "/assets/" + rel, 66, 34, colours[t], true);
            snprintf(meta.ground[t].name, sizeof meta.ground[t].name, "g%d", t);
            snprintf(meta.ground[t].asset, sizeof meta.ground[t].asset, "%s", rel.c_str());
        }
        write_png(root + "/assets/objects/bench_tree.png", 48, 64, al_map_rgba(30, 90, 30, 255), false);
        if (FILE *f = fopen((root + "/assets/objects/bench_tree.txt").c_str(), "w")) {
            fputs("211282\n48 64 0\n24 60 0 0 0\n", f);
            fclose(f);
        }
        asset_resolve_init((root + "/assets").c_str());

        al_set_new_display_flags(ALLEGRO_OPENGL | ALLEGRO_WINDOWED);
        display = al_create_display(320, 200);
        if (!display) return;
        al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
        target = al_create_bitmap(kViewW, kViewH);
        g_entity_sprite = al_create_bitmap(32, 48);
        al_set_target_bitmap(g_entity_sprite);
        al_clear_to_color(al_map_rgb(200, 120, 80));
        finish = reinterpret_cast<void (*)()>(al_get_opengl_proc_address("glFinish"));

        map_renderer_init();
        map_renderer_set_meta(&meta);
        for (int cy = -kChunkReach; cy <= kChunkReach; ++cy)
            for (int cx = -kChunkReach; cx <= kChunkReach; ++cx)
                if (Chunk *c = parse_chunk_from_json(chunk_document(cx, cy).c_str(), &rdr.meta)) {
                    cache_hash_insert(c);
                    map_renderer_refresh_chunk_derived(cache_find(cx, cy));
                }
        lighting_init();
        lighting_set_ambient_lift(0.8f);
        lighting_add_light(10.5f, 12.5f, 0, 1.0f, 0.6f, 0.3f, 0.8f, 6.0f, 0);
        lighting_add_light(25.5f, 20.5f, 0, 0.3f, 0.5f, 1.0f, 0.7f, 5.0f, 1);
        lighting_add_light(-8.5f, 30.5f, 0, 1.0f, 1.0f, 0.8f, 0.6f, 7.0f, 0);
        for (int i = 0; i < kEntities; ++i) {
            IsoDrawItem e{};
            e.x = 16.0f + (float)((i * 37) % 60) - 30.0f + 0.25f;
            e.y = 16.0f + (float)((i * 53) % 60) - 30.0f + 0.5f;
            e.xray_alpha = i % 4 == 0 ? 0.35f : 0.0f;
            e.obj_height = 2.0f;
            e.half_width = 16.0f;
            e.draw = draw_entity;
            entities.push_back(e);
        }
        ok = target && g_entity_sprite && rdr.atlas && map_renderer_get_chunk(0, 0);
    }
    ~World() {
        if (!root.empty() && std::system(("rm -rf '" + root + "'").c_str()) != 0) return;
    }

    void frame(float zoom) {
        al_set_target_bitmap(target);
        al_clear_to_color(al_map_rgb(0, 0, 0));
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
        K_ISO_CAMERA camera{};
        camera.zoom = zoom;
        /* Chunk (0, 0)'s centre in the middle of the view. */
        game_state_current()->snap.snap_x = std::floor(960.0f - 66.0f * zoom);
        game_state_current()->snap.snap_y = std::floor(540.0f - 528.0f * zoom);
        for (IsoDrawItem &e : entities) e.z = (float)map_renderer_height_at(e.x, e.y);
        map_renderer_draw(&camera, 0, 0, kViewW, kViewH, entities.data(), (int)entities.size());
        if (finish) finish();
    }
};

World &world() {
    static World w;
    return w;
}

void set_per_tile(bool on) {
    if (on)
        setenv("KESTOVA_PASS1_PER_TILE", "1", 1);
    else
        unsetenv("KESTOVA_PASS1_PER_TILE");
    iso_draw_read_switches();
}

void BM_WorldFrame(benchmark::State &state, bool per_tile) {
    World &w = world();
    if (!w.ok) {
        bench_no_display(state);
        return;
    }
    const float zoom = (float)state.range(0) / 100.0f;
    set_per_tile(per_tile);
    w.frame(zoom); /* records the chunks' ground and loads the sprites */
    const long draws = gl_draw_tap_count();
    for (auto _ : state) w.frame(zoom);
    state.counters["gl_draws"] = (double)(gl_draw_tap_count() - draws) / (double)state.iterations();
    set_per_tile(false);
}

/* The floor: a textured quad from the terrain atlas for every tile top, static object and entity
   the frame drew (1024 + 200 per drawn chunk, and the 200 entities), each tile top in its box at
   its level, the others on their tiles, all in one held bitmap batch. */
void BM_WorldFrameFloorHeldBatch(benchmark::State &state) {
    World &w = world();
    if (!w.ok) {
        bench_no_display(state);
        return;
    }
    const float zoom = (float)state.range(0) / 100.0f;
    set_per_tile(false);
    w.frame(zoom); /* the view spans of this zoom */
    struct Quad {
        float x, y;
        ALLEGRO_BITMAP *bitmap;
    };
    std::vector<Quad> quads;
    const float hw = rdr.half_w * zoom, hh = rdr.half_h * zoom;
    const int R = rdr.view_radius;
    for (int dy = -R; dy <= R; ++dy)
        for (int dx = -R; dx <= R; ++dx) {
            if (abs(dx - dy) > rdr.view_span_x || abs(dx + dy) > rdr.view_span_y) continue;
            const Chunk *c = map_renderer_get_chunk(dx, dy);
            if (!c || !c->iso) continue;
            for (int i = 0; i < MAP_CHUNK_TILES; ++i) {
                const int wx = dx * 32 + i % 32, wy = dy * 32 + i / 32;
                const float x = (float)(wx - wy) * hw + hw + game_state_current()->snap.snap_x;
                const float y = (float)(wx + wy) * hh - (float)c->heightmap[i] * hh + game_state_current()->snap.snap_y;
                quads.push_back({x, y, rdr.ground[c->ground[i] & 3]});
                if (i < kObjectsPerChunk) quads.push_back({x, y - 30.0f * zoom, rdr.ground[0]});
            }
        }
    for (const IsoDrawItem &e : w.entities)
        quads.push_back({(e.x - e.y) * hw + hw + game_state_current()->snap.snap_x, (e.x + e.y) * hh + game_state_current()->snap.snap_y, rdr.ground[2]});
    const ALLEGRO_COLOR white = al_map_rgba_f(1, 1, 1, 1);
    const long draws = gl_draw_tap_count();
    for (auto _ : state) {
        al_set_target_bitmap(w.target);
        al_clear_to_color(al_map_rgb(0, 0, 0));
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
        al_hold_bitmap_drawing(true);
        for (const Quad &q : quads) al_draw_tinted_scaled_bitmap(q.bitmap, white, 0, 0, 66, 34, q.x, q.y, 2 * hw, 2 * hh, 0);
        al_hold_bitmap_drawing(false);
        if (w.finish) w.finish();
    }
    state.counters["quads"] = (double)quads.size();
    state.counters["gl_draws"] = (double)(gl_draw_tap_count() - draws) / (double)state.iterations();
}

/* The frame of BM_WorldFrame at zoom 1 as the client's world pass draws it, the argument a set of
   passes: 1 render_srgb (sRGB writes), 2 a 4-sample buffer (bind and resolve), 4 render_taa (jitter
   and history blend); 7 is every pass, 0 none. The terrain and sprites are not promoted here: only
   the passes differ. */
void BM_WorldFramePasses(benchmark::State &state) {
    World &w = world();
    if (!w.ok) {
        bench_no_display(state);
        return;
    }
    const int passes = (int)state.range(0);
    g_client_config.render_srgb = (passes & 1) != 0;
    g_client_config.render_msaa_samples = (passes & 2) ? 4 : 0;
    g_client_config.render_taa = (passes & 4) != 0;
    g_client_config.render_taa_history_weight = 0.15f;
    al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
    ALLEGRO_BITMAP *buffer = al_create_bitmap(kViewW, kViewH);
    srgb_promote_bitmap(buffer);
    msaa_fbo_ensure(kViewW, kViewH, g_client_config.render_msaa_samples, g_client_config.render_srgb);
    set_per_tile(false);
    w.frame(1.0f); /* records the chunks' ground and loads the sprites */
    const long draws = gl_draw_tap_count();
    for (auto _ : state) {
        taa_apply_jitter();
        al_set_target_bitmap(buffer);
        msaa_fbo_bind();
        srgb_enable_framebuffer();
        al_clear_to_color(al_map_rgb(0, 0, 0));
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
        K_ISO_CAMERA camera{};
        camera.zoom = 1.0f;
        game_state_current()->snap.snap_x = std::floor(960.0f - 66.0f);
        game_state_current()->snap.snap_y = std::floor(540.0f - 528.0f);
        map_renderer_draw(&camera, 0, 0, kViewW, kViewH, w.entities.data(), (int)w.entities.size());
        msaa_fbo_resolve_to(buffer);
        taa_resolve(buffer);
        srgb_disable_framebuffer();
        if (w.finish) w.finish();
    }
    state.counters["gl_draws"] = (double)(gl_draw_tap_count() - draws) / (double)state.iterations();
    taa_free_buffer();
    msaa_fbo_shutdown();
    al_destroy_bitmap(buffer);
    client_config_defaults(&g_client_config);
}

BENCHMARK(BM_WorldFramePasses)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WorldFrame, recorded_ground, false)->Arg(100)->Arg(25)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WorldFrame, per_tile_ground, true)->Arg(100)->Arg(25)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorldFrameFloorHeldBatch)->Arg(100)->Arg(25)->Unit(benchmark::kMillisecond);

}  // namespace
