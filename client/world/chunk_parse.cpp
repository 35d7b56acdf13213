/* The chunk text of MSG_CHUNK_DATA: the chunk file's JSON document read into a Chunk with its
   isometric map. It reads what the shared loader reads, with the server's defaults: no music
   override, spans taken as given (no invariant check, no height limit), missing coordinates 0,
   no grid check, surplus list entries dropped in silence, door and chest sprite paths kept
   whole. */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "def_table.h"
#include "k_log.h"
#include "world/map_world.h"

namespace {

#define PARSE_HEIGHT_SHADE 0.15f /* lower tiles darkened by up to 15 % */

struct JsonFree {
    void operator()(cJSON *doc) const { cJSON_Delete(doc); }
};

const cJSON *member(const cJSON *doc, const char *key) { return cJSON_GetObjectItemCaseSensitive(doc, key); }

/* The chunk's isometric map from its layers; NULL when it cannot be made (logged by the engine). */
ISO_MAP *build_map(const Chunk *c, const MapMeta *meta) {
    const int terrains = std::max(1, (int)meta->ground_count);
    ISO_MAP *map = iso_map_new(MAP_CHUNK_SIZE, MAP_CHUNK_SIZE, terrains, meta->max_height);
    if (!map) return nullptr;
    for (int i = 0; i < MAP_CHUNK_TILES; ++i) {
        map->terrain[i] = std::clamp(c->ground[i], 0, terrains - 1);
        map->heightmap[i] = c->heightmap[i];
        map->ability[i] = c->collision[i] ? 3 : 1;
    }
    for (int i = 0; i < MAP_CHUNK_TILES; ++i) {
        const ISO_TILE_SEGMENTS &seg = c->segments[i];
        /* Spans the engine refuses (a bottom not below its top) leave the tile a plain column of
           its height. */
        if (seg.count > 0) iso_map_set_segments(map, i % MAP_CHUNK_SIZE, i / MAP_CHUNK_SIZE, seg.spans, seg.count);
    }
    if (map->overlay) memcpy(map->overlay, c->overlay, sizeof c->overlay);
    iso_map_set_projection(map, meta->projection, (float)MAP_RENDERER_TILE_W);
    map->smooth_height = map_world().smooth_height;
    map->height_shade = PARSE_HEIGHT_SHADE;
    return map;
}

}  // namespace

Chunk *parse_chunk_from_json(const char *text, const MapMeta *meta) {
    __k_assert(text && meta, return nullptr);
    Chunk *c = nullptr;
    K_ALLOC(c, Chunk, 1);
    if (!c) return nullptr;
    memset(c->tile_safe, MAP_TILE_INHERIT, sizeof c->tile_safe);
    memset(c->tile_dark, MAP_TILE_INHERIT, sizeof c->tile_dark);
    auto reject = [&c]() -> Chunk * {
        free(c);
        return nullptr;
    };

    /* Numbers are read in the "C" locale of this thread alone, whatever the process uses. */
    std::unique_ptr<cJSON, JsonFree> root(def_parse_json(text, strlen(text)));
    const cJSON *doc = root.get();
    if (!doc) {
        k_log(LOG_ERR, "parse_chunk_from_json: JSON parse error");
        return reject();
    }
    const char *magic = json_string(doc, "magic");
    if (!magic || strcmp(magic, MAP_CHUNK_MAGIC) != 0) {
        k_log(LOG_ERR, "parse_chunk_from_json: invalid magic");
        return reject();
    }
    const int version = json_int(doc, "format_version");
    if (!cJSON_IsNumber(member(doc, "format_version")) || version != MAP_CHUNK_FORMAT_VERSION) {
        k_log(LOG_ERR, "parse_chunk_from_json: format_version %d (expected %d)", version, MAP_CHUNK_FORMAT_VERSION);
        return reject();
    }
    c->format_version = MAP_CHUNK_FORMAT_VERSION;
    c->cx = json_int(doc, "cx");
    c->cy = json_int(doc, "cy");
    c->revision = json_int_or(doc, "revision", 1);
    c->slope_enabled = json_int(doc, "slope_enabled") != 0 ? 1 : 0;
    c->slope_threshold = json_int_or(doc, "slope_threshold", 2);

    /* The first layer that breaks the format ends the layers; everything after them is still
       read, so that the chunk's name and lists are known when it is refused. */
    const ChunkReadRules rules = {"", 1, 0, 0};
    bool layers = parse_int_array(member(doc, "ground"), c->ground) == 1;
    layers = layers && parse_int_array(member(doc, "overlay"), c->overlay) == 1;
    layers = layers && map_read_segments(member(doc, "segments"), c, &rules) == 1;
    layers = layers && parse_uint8_array(member(doc, "collision"), c->collision) == 1;
    layers = layers && parse_int_array(member(doc, "music"), c->music) == 1;
    if (const char *name = json_string(doc, "chunk_name")) def_copy_text(c->chunk_name, sizeof c->chunk_name, name);
    map_read_chunk_lists(doc, c, &rules);
    c->safe = json_int(doc, "safe");
    c->dark_place = json_int(doc, "dark_place");
    const bool flags = parse_flag_array(member(doc, "tile_safe"), c->tile_safe) == 1 &&
                       parse_flag_array(member(doc, "tile_dark"), c->tile_dark) == 1;
    map_read_chunk_emitters(doc, c, &rules);
    root.reset();
    if (!layers || !flags) {
        k_log(LOG_ERR, "parse_chunk_from_json: layer parse error for chunk (%d,%d)", c->cx, c->cy);
        return reject();
    }

    map_rebuild_heightmap(c);
    c->iso = build_map(c, meta);
    c->loaded = 1;
    c->grid_revision = -1; /* no path grid has taken this chunk yet */
    return c;
}
