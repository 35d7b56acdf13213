/* Fuzzes the chunk text of MSG_CHUNK_DATA: any bytes are parsed as a chunk document against a map
   of four tilesets. A parsed chunk must keep its lists within their capacities, its layers'
   height map equal to the tops of the last spans, and its map's terrain within the tilesets. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "k_log.h"
#include "render/map_renderer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool quiet = (set_log_level(LOG_QUIET), true);
    (void)quiet;
    MapMeta meta{};
    meta.ground_count = 4;
    meta.max_height = 8;
    const std::string text(reinterpret_cast<const char *>(data), size);
    Chunk *c = parse_chunk_from_json(text.c_str(), &meta);
    if (!c) return 0;
    if (c->travel_point_count > MAP_TRAVEL_POINTS_MAX || c->spawn_point_count > MAP_SPAWN_POINTS_MAX ||
        c->static_object_count > MAP_STATIC_OBJECTS_MAX || c->map_object_count > MAP_OBJECTS_MAX ||
        c->emitter_count > MAP_EMITTERS_MAX)
        abort();
    for (int i = 0; i < MAP_CHUNK_TILES; ++i) {
        const ISO_TILE_SEGMENTS &s = c->segments[i];
        if (s.count < 0 || s.count > ISO_MAX_SPANS) abort();
        if (c->heightmap[i] != (s.count > 0 ? s.spans[s.count - 1].top : 0)) abort();
        if (c->iso && (c->iso->terrain[i] < 0 || c->iso->terrain[i] > 3)) abort();
    }
    for (int i = 0; i < c->emitter_count; ++i)
        if (!c->emitters[i].def_id[0]) abort();
    if (c->iso) iso_map_free(&c->iso);
    free(c);
    return 0;
}
