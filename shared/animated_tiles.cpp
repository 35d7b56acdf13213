/* The animated tiles file. */
#include "animated_tiles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "k_log.h"

// Keeps one static table of animated ground tiles, rebuilt from a JSON array on each load and
// searched by tile number. animated_tiles_load empties the table, parses the file and hands the
// root array to read_tiles, which takes one slot per valid entry, fills it and commits it. Lookups
// return pointers into the static records, so a caller must not hold one across a load or clear.
static AnimatedTileDef tile_records[ANIMATED_TILES_MAX];
/* No id index: definitions are found by tile number. */
static DEF_TABLE tile_table = DEF_TABLE_INIT(tile_records, 0);

void animated_tiles_clear(void) { def_table_clear(&tile_table); }

int animated_tiles_count(void) { return tile_table.count; }

const AnimatedTileDef *animated_tiles_get(int index) {
    return static_cast<const AnimatedTileDef *>(def_table_get(&tile_table, index));
}

const AnimatedTileDef *animated_tiles_find(int tile_id) {
    for (int i = 0; i < tile_table.count; ++i)
        if (tile_records[i].tile_id == tile_id) return &tile_records[i];
    return NULL;
}

static void read_tiles(const cJSON *root) {
    const cJSON *el = NULL;
    cJSON_ArrayForEach(el, root) {
        // Checked before an entry is read, so a full table stops the loop and keeps the records
        // already committed.
        if (tile_table.count >= tile_table.capacity) {
            k_log(LOG_ERR, "animated_tiles_load: max %d definitions reached", ANIMATED_TILES_MAX);
            break;
        }
        int tile_id = 0;
        const char *asset = def_json_text(el, "asset");
        // Both required fields are tested before a slot is taken, so a rejected entry leaves no
        // half-filled record.
        if (!def_json_int(el, "tile_id", &tile_id) || !asset) {
            k_log(LOG_ERR, "animated_tiles_load: entry missing tile_id or asset");
            continue;
        }
        AnimatedTileDef *t = static_cast<AnimatedTileDef *>(def_table_next_slot(&tile_table));
        t->tile_id = tile_id;
        def_copy_text(t->asset, sizeof(t->asset), asset);
        int frames = 1;
        def_json_int(el, "frame_count", &frames);
        // A frame count of 0 becomes 1 and one of 50 becomes 32.
        t->frame_count = std::clamp(frames, 1, ANIMATED_TILE_FRAMES_MAX);
        int ms = ANIMATED_TILE_DEFAULT_FRAME_MS;
        def_json_int(el, "frame_ms", &ms);
        t->frame_ms = std::max(ms, ANIMATED_TILE_FRAME_MS_MIN);
        def_table_commit(&tile_table);
        k_log(LOG_INFO, "animated_tiles_load: tile_id=%d asset=%s frames=%d ms=%d", t->tile_id, t->asset,
              t->frame_count, t->frame_ms);
    }
}

int animated_tiles_load(const char *path) {
    // Emptying comes first, so every early return below leaves no definitions from the previous
    // load.
    def_table_clear(&tile_table);
    if (!path) return 0;
    size_t len = 0;
    char *text = def_read_file(path, &len);
    if (!text) {
        k_log(LOG_DEBUG, "animated_tiles_load: no file %s — no animated tiles", path);
        return 0;
    }
    cJSON *doc = def_parse_json(text, len);
    free(text);
    if (!doc) {
        k_log(LOG_ERR, "animated_tiles_load: JSON parse error in %s", path);
        return 0;
    }
    if (!cJSON_IsArray(doc)) {
        k_log(LOG_ERR, "animated_tiles_load: root is not an array in %s", path);
        cJSON_Delete(doc);
        return 0;
    }
    read_tiles(doc);
    cJSON_Delete(doc);
    k_log(LOG_INFO, "animated_tiles_load: loaded %d animated tile definitions", tile_table.count);
    return tile_table.count;
}
