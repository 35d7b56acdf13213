/* Fuzzes the handlers of the three messages of the map editor's scene: map edit acks (257), the
   tutorial step (310) and the compass targets (315). The first byte picks the handler; the rest
   is the message's byte form, after its type. Each ack runs against a cache holding one parsed
   chunk (0, 0) with objects, an emitter and a spawn point, then the cache must stay consistent
   (every chunk found at its slot, every list within its capacity, the chunk's lights within 16
   and all live); the compass keeps at most 16 terminated targets and gives finite arrow sizes. */
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compass.h"
#include "k_gui.h"
#include "k_log.h"
#include "k_network_msg.h"
#include "k_str.h"
#include "lighting.h"
#include "render/map_renderer.h"
#include "tutorial_hud.h"

namespace {

std::string layer(int value) {
    std::string s = "[";
    for (int i = 0; i < MAP_CHUNK_TILES; ++i) s += (i ? "," : "") + std::to_string(value);
    return s + "]";
}

/* Chunk (0, 0) of map "fz": zero layers, a door, a chest, a static object, a fire emitter and a
   spawn point. */
std::string seed_chunk() {
    std::string t = "{\"magic\":\"KCHK\",\"format_version\":2,\"cx\":0,\"cy\":0,";
    for (const char *name : {"ground", "overlay", "segments", "collision", "music"})
        t += std::string("\"") + name + "\":" + layer(0) + ",";
    t += "\"tile_safe\":" + layer(255) + ",\"tile_dark\":" + layer(255) + ",";
    t += "\"map_objects\":[{\"type\":0,\"tile_x\":3,\"tile_y\":3},{\"type\":4,\"tile_x\":4,\"tile_y\":4}],";
    t += "\"static_objects\":[{\"id\":\"barrel_1\",\"object_id\":\"barrel\",\"tile_x\":5,\"tile_y\":6}],";
    t += "\"emitters\":[{\"def_id\":\"fire\",\"tile_x\":7,\"tile_y\":8,\"active\":1}],";
    t += "\"spawn_points\":[{\"id\":\"sp1\",\"entity_id\":\"wolf\",\"tile_x\":9,\"tile_y\":9}]}";
    return t;
}

double fixed_clock() { return 1000.0; }

void check_cache() {
    for (int slot = 0; slot < MAP_RENDERER_CACHE_SLOTS; ++slot) {
        const ChunkCacheEntry &e = rdr.cache[slot];
        if (!e.in_use) continue;
        if (cache_find(e.cx, e.cy) != slot) abort();
        if (e.light_count < 0 || e.light_count > MAP_RENDERER_CHUNK_LIGHTS_MAX) abort();
        for (int i = 0; i < e.light_count; ++i)
            if (e.lights[i] >= LIGHTING_MAX_LIGHTS) abort();
        const Chunk *c = e.chunk;
        if (!c) continue;
        if (c->static_object_count < 0 || c->static_object_count > MAP_STATIC_OBJECTS_MAX) abort();
        if (c->emitter_count < 0 || c->emitter_count > MAP_EMITTERS_MAX) abort();
        if (c->spawn_point_count < 0 || c->spawn_point_count > MAP_SPAWN_POINTS_MAX) abort();
        if (c->map_object_count < 0 || c->map_object_count > MAP_OBJECTS_MAX) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static CompassState compass;
    static bool ready = [] {
        set_log_level(LOG_QUIET);
        map_renderer_init();
        k_gui_set_clock(fixed_clock);
        snprintf(rdr.meta.id, sizeof rdr.meta.id, "%s", "fz");
        rdr.meta.chunk_grid_w = rdr.meta.chunk_grid_h = 64;
        rdr.meta.origin_cx = rdr.meta.origin_cy = -32;
        rdr.meta.max_height = 16;
        rdr.meta.ground_count = 4;
        rdr.meta_set = 1;
        compass.window = -1;
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    K_STR *raw = new_kstr(size - 1);
    if (!raw) return 0;
    if (size > 1) memcpy(raw->data, data + 1, size - 1);
    raw->written = size - 1;
    NETW_MSG *msg = make_msg_from_str(raw);
    free_kstr(raw);
    if (!msg) return 0;
    switch (data[0] % 3) {
    case 0: {
        map_renderer_clear_chunks();
        lighting_clear_lights();
        const std::string seed = seed_chunk();
        if (Chunk *c = parse_chunk_from_json(seed.c_str(), &rdr.meta)) cache_hash_insert(c);
        map_renderer_apply_edit_ack(msg);
        check_cache();
        break;
    }
    case 1: {
        int step = 0;
        get_int_from_msg(msg, &step);
        tutorial_hud_set_step(&g_tutorial_hud, step);
        if (g_tutorial_hud.step != step) abort();
        break;
    }
    default: {
        compass_set_player(&compass, "fz", 10.5f, 10.5f);
        compass_handle_target_sync(&compass, msg);
        if (compass.target_count < 0 || compass.target_count > COMPASS_TARGETS_MAX) abort();
        for (int i = 0; i < compass.target_count; ++i) {
            const CompassTarget &t = compass.targets[i];
            if (strnlen(t.map, COMPASS_TEXT_SIZE) >= COMPASS_TEXT_SIZE) abort();
            if (strnlen(t.quest_key, COMPASS_TEXT_SIZE) >= COMPASS_TEXT_SIZE) abort();
            if (strnlen(t.label, COMPASS_TEXT_SIZE) >= COMPASS_TEXT_SIZE) abort();
            const float dist = std::hypot(t.tile_x + 0.5f - compass.player_x, t.tile_y + 0.5f - compass.player_y);
            float alpha = 0;
            const float r = static_cast<float>(t.radius > 0 ? std::max(t.radius, 8) : 8);
            const float s = compass_arrow_size(dist, r, 32, 8, 32, 80, &alpha);
            if (dist > r && (!std::isfinite(s) || s < 0)) abort();
            if (alpha != 1.0f && alpha != 0.6f) abort();
        }
        break;
    }
    }
    delete_msg(&msg);
    return 0;
}
