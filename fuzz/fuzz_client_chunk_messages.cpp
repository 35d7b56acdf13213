/* Fuzzes the chunk cache's message handlers with messages in their byte form: chunk data (33),
   chunk deleted (34) and object state (208, its six ints to the door and chest handlers). The
   first byte picks the handler; the rest is the message's byte form, after its type. Each input
   runs against a cache holding one parsed chunk with a door and a chest, and the parse queue is
   pumped after it; the cache must stay consistent: every cached chunk is found at its slot. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "k_log.h"
#include "k_gui.h"
#include "k_network_msg.h"
#include "k_str.h"
#include "render/map_renderer.h"

namespace {

const char kChunkHead[] = "{\"magic\":\"KCHK\",\"format_version\":2,\"cx\":0,\"cy\":0,";

/* One chunk (0, 0) with a door at (3, 3) and a chest at (4, 4), all layers zero. */
std::string seed_chunk() {
    std::string zeros = "[";
    for (int i = 0; i < MAP_CHUNK_TILES; ++i) zeros += i ? ",0" : "0";
    zeros += "]";
    std::string inherit = "[";
    for (int i = 0; i < MAP_CHUNK_TILES; ++i) inherit += i ? ",255" : "255";
    inherit += "]";
    std::string t = kChunkHead;
    for (const char *layer : {"ground", "overlay", "segments", "collision", "music"})
        t += std::string("\"") + layer + "\":" + zeros + ",";
    t += "\"tile_safe\":" + inherit + ",\"tile_dark\":" + inherit + ",";
    t += "\"map_objects\":[{\"type\":0,\"tile_x\":3,\"tile_y\":3},{\"type\":4,\"tile_x\":4,\"tile_y\":4}]}";
    return t;
}

/* The pump reads the renderer's clock; Allegro is not started here. */
double fixed_clock() { return 1000.0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = [] {
        set_log_level(LOG_QUIET);
        map_renderer_init();
        k_gui_set_clock(fixed_clock);
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    map_renderer_clear_chunks();
    const std::string seed = seed_chunk();
    if (Chunk *c = parse_chunk_from_json(seed.c_str(), &rdr.meta)) cache_hash_insert(c);

    K_STR *raw = new_kstr(size - 1);
    if (!raw) return 0;
    if (size > 1) memcpy(raw->data, data + 1, size - 1);
    raw->written = size - 1;
    NETW_MSG *msg = make_msg_from_str(raw);
    free_kstr(raw);
    if (msg) {
        switch (data[0] % 3) {
        case 0: map_renderer_handle_chunk_data(msg); break;
        case 1: map_renderer_handle_chunk_deleted(msg); break;
        default: {
            int v[6] = {0, 0, 0, 0, 0, 0};
            for (int &x : v) get_int_from_msg(msg, &x);
            if (v[4] == MAP_OBJECT_DOOR) map_renderer_handle_door_state(v[0], v[1], v[2], v[3], v[5]);
            if (v[4] == MAP_OBJECT_CHEST) map_renderer_handle_chest_state(v[0], v[1], v[2], v[3], v[5]);
            break;
        }
        }
        delete_msg(&msg);
    }
    map_renderer_pump_parse_queue(1000.0, 0, 0);
    for (int slot = 0; slot < MAP_RENDERER_CACHE_SLOTS; ++slot) {
        const ChunkCacheEntry &e = rdr.cache[slot];
        if (e.in_use && cache_find(e.cx, e.cy) != slot) abort();
    }
    return 0;
}
