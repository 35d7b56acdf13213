/* Map metadata and chunk files, facings and tile queries. */
#include "map.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "asset_resolver.h"
#include "def_table.h"
#include "k_file_ptr.h"
#include "k_log.h"
#include "localization.h"

// Reads a map folder's JSON into fixed-size C records and answers questions about single tiles.
// map_load reads map.json first, because the grid size found there decides how many chunk slots
// exist, and then tries one "cx_cy.json" per slot. Each chunk file passes through the layer
// parsers, the span reader and the list readers into a zeroed Chunk, and an ISO_MAP is built from
// the result at the end. The JSON helpers tolerate absent objects, so optional keys fall back to
// defaults, while a broken layer rejects the whole chunk. The span queries at the end work on one
// tile's record and need no loaded map.
static_assert(sizeof(int) == sizeof(int32_t), "chunk layers are copied straight into the ISO_MAP's int arrays");

/* ------------------------------------------------------------------------------------------ */
/* Chunks */

int map_chunk_of(double pos) {
    // NaN passes through floor and clamp unchanged, and converting it to int is undefined, so it
    // is answered here with chunk 0.
    if (std::isnan(pos)) return 0;
    // floor rather than truncation keeps negative positions in the right chunk: with 32 tiles per
    // chunk, 31.9 gives 0, 32 gives 1 and -1 gives -1, where truncation would give 0. The clamp
    // runs while the value is still a double, so infinities and huge positions end at the int
    // limits instead of overflowing the cast.
    return static_cast<int>(std::clamp(std::floor(pos / MAP_CHUNK_SIZE), static_cast<double>(INT_MIN),
                                       static_cast<double>(INT_MAX)));
}

/* ------------------------------------------------------------------------------------------ */
/* Facings */

const char *const MAP_FACING_NAMES[FACING_COUNT] = {"n", "ne", "e", "se", "s", "sw", "w", "nw"};
// Unit steps in the order of MAP_FACING_NAMES, so one index serves the three tables. The diagonals
// use 0.707, about 1/sqrt(2), which keeps a diagonal step about as long as a straight one.
const float FACING_DX[FACING_COUNT] = {0.0f, 0.707f, 1.0f, 0.707f, 0.0f, -0.707f, -1.0f, -0.707f};
// y grows towards the south: "n" at index 0 has -1 and "s" at index 4 has +1.
const float FACING_DY[FACING_COUNT] = {-1.0f, -0.707f, 0.0f, 0.707f, 1.0f, 0.707f, 0.0f, -0.707f};

// Returns the index into the facing tables, or -1 for NULL and for a word that matches no name
// exactly. The comparison is case-sensitive, so "N" is unknown. A caller must deal with -1 before
// using the result as an index.
int map_facing_from_name(const char *word) {
    if (!word) return -1;
    for (int i = 0; i < FACING_COUNT; ++i)
        if (strcmp(word, MAP_FACING_NAMES[i]) == 0) return i;
    return -1;
}

int parse_facing(const char *word) {
    return map_facing_from_name(word);
}

// The parameter is unsigned, so a negative facing such as -1 arrives as a huge number, fails the
// range test and comes back as the name for south.
const char *map_facing_name(unsigned facing) {
    return facing < FACING_COUNT ? MAP_FACING_NAMES[facing] : MAP_FACING_NAMES[FACING_S];
}

/* ------------------------------------------------------------------------------------------ */
/* Files and JSON */

char *read_file_text(const char *path) {
    // Returns the file's bytes with a terminating zero in a heap buffer that the caller releases
    // with free, as load_json does. NULL covers a file that cannot be opened, read or sized, and
    // an empty one too. The file handle closes itself on each return path.
    __k_assert(path, return NULL);
    K_FILE_PTR file(fopen(path, "rb"));
    if (!file) return NULL;
    /* A directory opens too on this platform; its "size" is no byte count. */
    struct stat st;
    if (fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode)) return NULL;
    if (fseek(file.get(), 0, SEEK_END) != 0) return NULL;
    const long size = ftell(file.get());
    // ftell gives -1 on failure and 0 for an empty file; both end here, so the cast to size_t
    // below sees a positive size.
    if (size <= 0 || fseek(file.get(), 0, SEEK_SET) != 0) return NULL;
    char *buf = NULL;
    // One byte more than the file holds, for the terminator.
    K_ALLOC(buf, char, static_cast<size_t>(size) + 1);
    if (!buf) return NULL;
    const size_t got = fread(buf, 1, static_cast<size_t>(size), file.get());
    // Terminated at the count really read, not at the size measured, so a short read leaves no
    // undefined bytes inside the string.
    buf[got] = '\0';
    return buf;
}

// Accepts NULL and non-objects and answers NULL for them. That lets callers chain lookups, as
// map_load_meta does with "tilesets" and then "ground", without testing each level.
static const cJSON *member(const cJSON *obj, const char *key) {
    if (!obj || !key || !cJSON_IsObject(obj)) return NULL;
    return cJSON_GetObjectItemCaseSensitive(obj, key);
}

// The fallback is used for an absent key and for a value of another type, such as the string "5".
// A number 0 in the file is kept as 0.
int json_int_or(const cJSON *obj, const char *key, int fallback) {
    const cJSON *v = member(obj, key);
    return cJSON_IsNumber(v) ? v->valueint : fallback;
}

int json_int(const cJSON *obj, const char *key) {
    return json_int_or(obj, key, 0);
}

// The returned pointer belongs to the JSON tree and dies with it, so text that must outlive the
// document has to be copied.
const char *json_string(const cJSON *obj, const char *key) {
    const cJSON *v = member(obj, key);
    return cJSON_IsString(v) ? v->valuestring : NULL;
}

// Returns 1 when the layer was filled and 0 when the value is no array or has the wrong length. An
// absent key reaches this as NULL and fails without a log line here; map_load_chunk then names the
// layer and the file.
int parse_int_array(const cJSON *array, int32_t out[MAP_CHUNK_TILES]) {
    if (!cJSON_IsArray(array)) return 0;
    const int len = cJSON_GetArraySize(array);
    // The exact length is checked before the first write, which is what keeps out[i++] inside the
    // array in the loop below.
    if (len != MAP_CHUNK_TILES) {
        k_log(LOG_ERR, "array length %d, expected %d", len, MAP_CHUNK_TILES);
        return 0;
    }
    __k_assert(out, return 0);
    int i = 0;
    const cJSON *v = NULL;
    // A wrong element does not fail the layer; that tile becomes 0.
    cJSON_ArrayForEach(v, array) out[i++] = cJSON_IsNumber(v) ? v->valueint : 0;
    return 1;
}

/* The collision layer: low 8 bits of each number, 0 for anything else. */
int parse_uint8_array(const cJSON *array, uint8_t out[MAP_CHUNK_TILES]) {
    if (!cJSON_IsArray(array)) return 0;
    const int len = cJSON_GetArraySize(array);
    // As in parse_int_array, this test bounds the writes below.
    if (len != MAP_CHUNK_TILES) {
        k_log(LOG_ERR, "array length %d, expected %d", len, MAP_CHUNK_TILES);
        return 0;
    }
    int i = 0;
    const cJSON *v = NULL;
    // The mask keeps the low byte: 300 is stored as 44, and -1 as 255.
    cJSON_ArrayForEach(v, array) out[i++] = cJSON_IsNumber(v) ? static_cast<uint8_t>(v->valueint & 0xFF) : 0;
    return 1;
}

/* tile_safe and tile_dark: low 8 bits of each number, "inherit" for anything else. */
int parse_flag_array(const cJSON *array, uint8_t out[MAP_CHUNK_TILES]) {
    // Logs nothing itself, so the caller has to report the failure. The length test also bounds
    // the writes below.
    if (!cJSON_IsArray(array) || cJSON_GetArraySize(array) != MAP_CHUNK_TILES) return 0;
    int i = 0;
    const cJSON *v = NULL;
    // Elements that are not numbers turn into MAP_TILE_INHERIT rather than 0, because 0 is an
    // explicit "no" to tile_flag and would override the chunk's own flag.
    cJSON_ArrayForEach(v, array)
        out[i++] = cJSON_IsNumber(v) ? static_cast<uint8_t>(v->valueint & 0xFF) : MAP_TILE_INHERIT;
    return 1;
}

/* Copies the key's string, cut to the field, when there is one; the field stays otherwise. */
static void copy_string(char *dst, size_t size, const cJSON *obj, const char *key) {
    const char *s = json_string(obj, key);
    if (s) def_copy_text(dst, size, s);
}

/* A facing word of a chunk entry; missing, not a string or unknown: south. */
static int facing_or_south(const cJSON *obj, const char *key) {
    const char *word = json_string(obj, key);
    // parse_facing gives -1 for an unknown word, the same value used here for a missing one, so a
    // single test handles both.
    const int f = word ? parse_facing(word) : -1;
    return f >= 0 ? f : FACING_S;
}

// Lets a unique_ptr own the cJSON tree, so the many early returns in the loaders release it
// without a cleanup line of their own.
struct JsonDeleter {
    void operator()(cJSON *doc) const { cJSON_Delete(doc); }
};
using JsonDoc = std::unique_ptr<cJSON, JsonDeleter>;

// Keeps a missing file apart from a broken one: the loaders log the first at debug level, since a
// chunk may simply be absent, and the second as an error.
enum class JsonRead { ok, unreadable, not_json };

/* Reads the whole file and parses it under the "C" numeric locale; the text is freed at once. */
static JsonDoc load_json(const char *path, JsonRead *status) {
    // An empty file gives NULL here as well and therefore counts as unreadable, not as bad JSON.
    char *text = read_file_text(path);
    if (!text) {
        *status = JsonRead::unreadable;
        return nullptr;
    }
    // The length comes from strlen, so a zero byte inside the file ends the text that is parsed.
    JsonDoc doc(def_parse_json(text, strlen(text)));
    free(text);
    *status = doc ? JsonRead::ok : JsonRead::not_json;
    return doc;
}

/* ------------------------------------------------------------------------------------------ */
/* map.json */

static const char *const kProjectionNames[] = {"classic", "isometric", "military", "staggered"};

// Fills *out from map.json and returns 1, or returns 0 after logging the reason. The record is
// reset first, so fields whose keys are missing hold their initial values. After a failure it may
// be partly filled and should not be used.
int map_load_meta(const char *map_dir, MapMeta *out) {
    __k_assert(map_dir, return 0);
    __k_assert(out, return 0);
    *out = MapMeta{};

    char path[MAP_PATH_MAX];
    // Starts as unreadable because load_json is skipped when no path can be formed; that case then
    // takes the same exit as a missing file.
    JsonRead status = JsonRead::unreadable;
    JsonDoc root = asset_path_in_folder(map_dir, "map.json", path, sizeof path) ? load_json(path, &status) : nullptr;
    if (status == JsonRead::unreadable) {
        k_log(LOG_DEBUG, "map_load_meta: cannot read %s", path);
        return 0;
    }
    if (status == JsonRead::not_json) {
        k_log(LOG_ERR, "map_load_meta: JSON parse error in %s", path);
        return 0;
    }
    const cJSON *doc = root.get();

    // The id is the one text this function insists on; names and music may be missing.
    const char *id = json_string(doc, "id");
    if (!id) {
        k_log(LOG_ERR, "map_load_meta: missing 'id' in %s", path);
        return 0;
    }
    def_copy_text(out->id, sizeof out->id, id);
    copy_string(out->display_name, sizeof out->display_name, doc, "display_name");
    char key[MAP_LOC_KEY_MAX];
    // The key is built from the copied id: "harbor" gives "zone.harbor.name". The file's
    // display_name is copied before loc_get_into is handed the same buffer; in the reverse order
    // the file's text would overwrite the localized one.
    snprintf(key, sizeof key, "zone.%s.name", out->id);
    loc_get_into(out->display_name, sizeof out->display_name, key);

    out->chunk_grid_w = json_int(doc, "chunk_grid_w");
    out->chunk_grid_h = json_int(doc, "chunk_grid_h");
    out->origin_cx = json_int(doc, "origin_cx");
    out->origin_cy = json_int(doc, "origin_cy");
    // Later code relies on these bounds: slot_count multiplies the two sizes as unsigned values,
    // and a zero or negative size would make the slot array useless or enormous. The origin is not
    // limited here, so code that adds to it works in 64 bits.
    if (out->chunk_grid_w < 1 || out->chunk_grid_w > MAP_GRID_MAX || out->chunk_grid_h < 1 ||
        out->chunk_grid_h > MAP_GRID_MAX) {
        k_log(LOG_ERR, "map_load_meta: invalid grid size %dx%d (max %d) in %s", out->chunk_grid_w,
              out->chunk_grid_h, MAP_GRID_MAX, path);
        return 0;
    }

    copy_string(out->default_music, sizeof out->default_music, doc, "default_music");
    out->max_height = json_int_or(doc, "max_height", MAP_DEFAULT_MAX_HEIGHT);

    // Classic stays in force when the key is absent and when the word is unknown; the latter is
    // logged but does not fail the load.
    out->projection = MAP_PROJ_CLASSIC;
    if (const char *word = json_string(doc, "projection")) {
        const auto *end = std::end(kProjectionNames);
        const auto *hit = std::find_if(std::begin(kProjectionNames), end,
                                       [word](const char *name) { return strcmp(name, word) == 0; });
        // The position in kProjectionNames is the stored value, "isometric" giving 1 and
        // "staggered" 3. Reordering or inserting names there changes the projection numbers handed
        // to iso_map_set_projection.
        if (hit != end)
            out->projection = static_cast<int32_t>(hit - std::begin(kProjectionNames));
        else
            k_log(LOG_ERR, "unknown projection '%s', defaulting to classic", word);
    }

    const cJSON *tilesets = member(doc, "tilesets");
    const cJSON *ground = member(tilesets, "ground");
    if (cJSON_IsArray(ground)) {
        const cJSON *entry = NULL;
        cJSON_ArrayForEach(entry, ground) {
            // Entries past the limit are dropped without a message, and the map still loads.
            if (out->ground_count >= MAP_TILESETS_MAX) break;
            GroundTileset &g = out->ground[out->ground_count];
            // An entry without an id takes its position: the third one gets 2.
            g.id = json_int_or(entry, "id", out->ground_count);
            copy_string(g.name, sizeof g.name, entry, "name");
            copy_string(g.asset, sizeof g.asset, entry, "asset");
            g.move_cost = json_int_or(entry, "move_cost", 2);
            g.blocking = json_int(entry, "blocking");
            // Counted after the entry is filled, because the default id above needs the index
            // before it moves on.
            ++out->ground_count;
        }
    }
    const cJSON *overlay = member(tilesets, "overlay");
    if (cJSON_IsArray(overlay)) {
        const cJSON *entry = NULL;
        cJSON_ArrayForEach(entry, overlay) {
            // Same silent cut as for the ground tilesets, with its own counter.
            if (out->overlay_count >= MAP_TILESETS_MAX) break;
            OverlayTileset &o = out->overlay[out->overlay_count];
            o.id = json_int_or(entry, "id", out->overlay_count);
            copy_string(o.name, sizeof o.name, entry, "name");
            copy_string(o.asset, sizeof o.asset, entry, "asset");
            o.height = json_int(entry, "height");
            ++out->overlay_count;
        }
    }

    /* An absent "default_spawn" and one without members give the same point. */
    const cJSON *spawn = member(doc, "default_spawn");
    out->spawn_cx = json_int(spawn, "cx");
    out->spawn_cy = json_int(spawn, "cy");
    out->spawn_tile_x = json_int_or(spawn, "tile_x", MAP_DEFAULT_SPAWN_TILE);
    out->spawn_tile_y = json_int_or(spawn, "tile_y", MAP_DEFAULT_SPAWN_TILE);
    const char *facing = json_string(spawn, "facing");
    out->spawn_facing = facing ? parse_facing(facing) : FACING_S;
    // Read as a double rather than through json_int_or, so a fractional spawn height such as 1.5
    // survives.
    const cJSON *z = member(spawn, "z");
    out->spawn_z = cJSON_IsNumber(z) ? static_cast<float>(z->valuedouble) : 0.0f;

    k_log(LOG_INFO, "map_load_meta: loaded '%s' (%dx%d chunks, %d ground tiles, proj=%d)", out->id,
          out->chunk_grid_w, out->chunk_grid_h, out->ground_count, out->projection);
    return 1;
}

/* ------------------------------------------------------------------------------------------ */
/* Chunk files */

static const ISO_SEGMENT kUnusedSpan = {0, 0, -1, -1};

// Fills out->segments from an array with one element per tile, each a list of spans. Returns 0 at
// the first bad tile, by which time the tiles before it have already been overwritten, so a failed
// read leaves a mixed layer. rules must not be NULL; its source may be, and quiet silences the
// messages without changing the outcome.
int map_read_segments(const cJSON *segs, Chunk *out, const ChunkReadRules *rules) {
    const bool loud = !rules->quiet;
    const char *path = rules->source ? rules->source : "";
    if (!cJSON_IsArray(segs) || cJSON_GetArraySize(segs) != MAP_CHUNK_TILES) {
        if (loud) k_log(LOG_ERR, "map_load_chunk: bad segments array in %s", path);
        return 0;
    }
    int i = 0;
    const cJSON *tile = NULL;
    cJSON_ArrayForEach(tile, segs) {
        ISO_TILE_SEGMENTS &rec = out->segments[i];
        rec.count = 0;
        // Both places are reset, so a tile with one span or none carries no leftovers from earlier
        // contents.
        rec.spans[0] = rec.spans[1] = kUnusedSpan;
        /* Anything but an array is a tile without spans. */
        if (cJSON_IsArray(tile)) {
            const int n = cJSON_GetArraySize(tile);
            // Checked before any span is stored, since rec.spans[k++] below has no bound of its
            // own.
            if (n > ISO_MAX_SPANS) {
                if (loud)
                    k_log(LOG_ERR, "map_load_chunk: tile %d has %d segments (max %d) in %s", i, n, ISO_MAX_SPANS, path);
                return 0;
            }
            int k = 0;
            const cJSON *span = NULL;
            cJSON_ArrayForEach(span, tile) {
                const int len = cJSON_IsArray(span) ? cJSON_GetArraySize(span) : 0;
                // Two to four numbers are accepted. The upper limit also keeps values[j++] inside
                // its four elements.
                if (len < 2 || len > 4) {
                    if (loud) k_log(LOG_ERR, "map_load_chunk: bad segment array (len=%d) at tile %d in %s", len, i, path);
                    return 0;
                }
                // Defaults for the optional last two numbers: [0, 4] becomes 0, 4, -1, -1. An
                // element that is present but not a number becomes 0 instead, not -1.
                int values[4] = {0, 0, -1, -1};
                int j = 0;
                const cJSON *v = NULL;
                cJSON_ArrayForEach(v, span) values[j++] = cJSON_IsNumber(v) ? v->valueint : 0;
                rec.spans[k++] = ISO_SEGMENT{values[0], values[1], values[2], values[3]};
            }
            rec.count = n;
            // Runs after count is set, because map_segments_valid reads the count to know how many
            // spans to judge. With check_spans off, overlapping or inverted spans are accepted as
            // they stand.
            if (rules->check_spans && !map_segments_valid(&rec)) {
                if (loud) k_log(LOG_ERR, "map_load_chunk: invalid segment invariants at tile %d in %s", i, path);
                return 0;
            }
        }
        ++i;
    }
    return 1;
}

// Appends to the list already in the chunk, so the count must start at zero for a fresh load;
// map_load_chunk zeroes the record for that. A list that is too long keeps its first
// MAP_TRAVEL_POINTS_MAX entries and does not fail the chunk.
static void read_travel_points(const cJSON *list, Chunk *out, const ChunkReadRules *rules) {
    if (!cJSON_IsArray(list)) return;
    const char *path = rules->source ? rules->source : "";
    const cJSON *e = NULL;
    cJSON_ArrayForEach(e, list) {
        if (out->travel_point_count >= MAP_TRAVEL_POINTS_MAX) {
            if (!rules->quiet) k_log(LOG_ERR, "map_load_chunk: too many travel_points in %s (max %d)", path, MAP_TRAVEL_POINTS_MAX);
            return;
        }
        TravelPoint &tp = out->travel_points[out->travel_point_count++];
        tp.tile_x = json_int(e, "tile_x");
        tp.tile_y = json_int(e, "tile_y");
        // A point without a size covers one tile.
        tp.width = json_int_or(e, "width", 1);
        tp.height = json_int_or(e, "height", 1);
        tp.exit_facing = facing_or_south(e, "exit_facing");
        copy_string(tp.target_map, sizeof tp.target_map, e, "target_map");
        tp.target_cx = json_int(e, "target_cx");
        tp.target_cy = json_int(e, "target_cy");
        tp.target_tile_x = json_int(e, "target_tile_x");
        tp.target_tile_y = json_int(e, "target_tile_y");
        tp.arrive_facing = facing_or_south(e, "arrive_facing");
        const cJSON *bidi = member(e, "bidirectional");
        // Only a JSON true or false is taken at its word. An absent key or a value of another
        // type, the number 0 included, makes the point bidirectional.
        tp.bidirectional = cJSON_IsBool(bidi) ? (cJSON_IsTrue(bidi) ? 1 : 0) : 1;
    }
}

// Appends under the same limit rule as the travel points: surplus entries are logged unless quiet,
// and the rest of the chunk goes on loading.
static void read_spawn_points(const cJSON *list, Chunk *out, const ChunkReadRules *rules) {
    if (!cJSON_IsArray(list)) return;
    const char *path = rules->source ? rules->source : "";
    const cJSON *e = NULL;
    cJSON_ArrayForEach(e, list) {
        if (out->spawn_point_count >= MAP_SPAWN_POINTS_MAX) {
            if (!rules->quiet) k_log(LOG_ERR, "map_load_chunk: too many spawn_points in %s (max %d)", path, MAP_SPAWN_POINTS_MAX);
            return;
        }
        SpawnPoint &sp = out->spawn_points[out->spawn_point_count++];
        copy_string(sp.id, sizeof sp.id, e, "id");
        copy_string(sp.type, sizeof sp.type, e, "type");
        copy_string(sp.entity_id, sizeof sp.entity_id, e, "entity_id");
        sp.tile_x = json_int(e, "tile_x");
        sp.tile_y = json_int(e, "tile_y");
        sp.facing = facing_or_south(e, "facing");
        sp.respawn_ms = json_int(e, "respawn_ms");
        const cJSON *patrol = member(e, "patrol");
        if (cJSON_IsArray(patrol)) {
            const cJSON *p = NULL;
            cJSON_ArrayForEach(p, patrol) {
                // A longer patrol keeps its first MAP_PATROL_MAX steps, with no message.
                if (sp.patrol_count >= MAP_PATROL_MAX) break;
                sp.patrol[sp.patrol_count].tile_x = json_int(p, "tile_x");
                sp.patrol[sp.patrol_count].tile_y = json_int(p, "tile_y");
                ++sp.patrol_count;
            }
        }
        k_log(LOG_DEBUG, "Spawn point loaded: entity_id=%s type=%s at (%d,%d)", sp.entity_id, sp.type, sp.tile_x,
              sp.tile_y);
    }
}

// Appends entries until MAP_STATIC_OBJECTS_MAX is reached; text fields whose keys are missing keep
// what the record held before, which is empty after the zeroing in map_load_chunk.
static void read_static_objects(const cJSON *list, Chunk *out, const ChunkReadRules *rules) {
    if (!cJSON_IsArray(list)) return;
    const char *path = rules->source ? rules->source : "";
    const cJSON *e = NULL;
    cJSON_ArrayForEach(e, list) {
        if (out->static_object_count >= MAP_STATIC_OBJECTS_MAX) {
            if (!rules->quiet) k_log(LOG_ERR, "map_load_chunk: too many static_objects in %s (max %d)", path, MAP_STATIC_OBJECTS_MAX);
            return;
        }
        ChunkStaticObject &so = out->static_objects[out->static_object_count++];
        copy_string(so.id, sizeof so.id, e, "id");
        copy_string(so.object_id, sizeof so.object_id, e, "object_id");
        so.tile_x = json_int(e, "tile_x");
        so.tile_y = json_int(e, "tile_y");
        copy_string(so.iso_dir, sizeof so.iso_dir, e, "iso_dir");
        // The reverse default of bidirectional: anything but a JSON true, the number 1 included,
        // gives 0.
        so.interactive = cJSON_IsTrue(member(e, "interactive")) ? 1 : 0;
        copy_string(so.loot_table, sizeof so.loot_table, e, "loot_table");
    }
}

// Appends doors, chests and other objects under the same limit rule as the lists above. The type
// has to be read before the sprite path is treated, because the suffix cut depends on it.
static void read_map_objects(const cJSON *list, Chunk *out, const ChunkReadRules *rules) {
    if (!cJSON_IsArray(list)) return;
    const char *path = rules->source ? rules->source : "";
    const cJSON *e = NULL;
    cJSON_ArrayForEach(e, list) {
        if (out->map_object_count >= MAP_OBJECTS_MAX) {
            if (!rules->quiet) k_log(LOG_ERR, "map_load_chunk: too many map_objects in %s (max %d)", path, MAP_OBJECTS_MAX);
            return;
        }
        MapObject &mo = out->map_objects[out->map_object_count++];
        copy_string(mo.id, sizeof mo.id, e, "id");
        mo.type = json_int(e, "type");
        mo.tile_x = json_int(e, "tile_x");
        mo.tile_y = json_int(e, "tile_y");
        mo.is_open = json_int(e, "is_open");
        copy_string(mo.lock_item_id, sizeof mo.lock_item_id, e, "lock_item_id");
        mo.unlocked = json_int(e, "unlocked");
        copy_string(mo.target_map, sizeof mo.target_map, e, "target_map");
        mo.target_cx = json_int(e, "target_cx");
        mo.target_cy = json_int(e, "target_cy");
        mo.target_tile_x = json_int(e, "target_tile_x");
        mo.target_tile_y = json_int(e, "target_tile_y");
        mo.target_z = json_int(e, "target_z");
        copy_string(mo.sprite_path, sizeof mo.sprite_path, e, "sprite_path");
        /* The client names a door's or chest's sprite from this base and the object's state. */
        if (rules->cut_state_suffix && (mo.type == MAP_OBJECT_DOOR || mo.type == MAP_OBJECT_CHEST)) {
            // Cuts in place at the first match and drops everything after it, the extension too:
            // "chest_closed.png" becomes "chest". "_closed" is looked for first, and "_open" only
            // when that is not found.
            char *cut = strstr(mo.sprite_path, "_closed");
            if (!cut) cut = strstr(mo.sprite_path, "_open");
            if (cut) *cut = '\0';
        }
        // The default goes in first; copy_string leaves the field alone when the key is missing,
        // so "s" then remains.
        def_copy_text(mo.iso_dir, sizeof mo.iso_dir, "s");
        copy_string(mo.iso_dir, sizeof mo.iso_dir, e, "iso_dir");
        copy_string(mo.display_name, sizeof mo.display_name, e, "display_name");
        mo.gold_min = json_int(e, "gold_min");
        mo.gold_max = json_int(e, "gold_max");
        mo.respawn_timer_sec = json_int(e, "respawn_timer_sec");
        mo.required_level = json_int(e, "required_level");
        mo.chest_state = json_int(e, "chest_state");
        const cJSON *loot = member(e, "loot_table");
        if (cJSON_IsArray(loot)) {
            const cJSON *l = NULL;
            cJSON_ArrayForEach(l, loot) {
                if (mo.loot_count >= MAP_LOOT_MAX) break;
                LootEntry &le = mo.loot[mo.loot_count++];
                copy_string(le.item_id, sizeof le.item_id, l, "item_id");
                le.weight = json_int_or(l, "weight", 1);
                // Quantities are forced into a usable range, minimum first because the maximum is
                // measured against it: 0 and 0 become 1 and 1, while 5 and 2 become 5 and 5.
                le.min_qty = std::max(json_int_or(l, "min_qty", 1), 1);
                le.max_qty = std::max(json_int_or(l, "max_qty", 1), le.min_qty);
            }
        }
        k_log(LOG_DEBUG, "interactive object loaded: id=%s type=%d at (%d,%d)", mo.id, mo.type, mo.tile_x, mo.tile_y);
    }
}

static double json_double_or(const cJSON *obj, const char *key, double fallback) {
    const cJSON *v = member(obj, key);
    return cJSON_IsNumber(v) ? v->valuedouble : fallback;
}

// Appends emitters to the chunk. Entries without a def_id are skipped before the limit is tested,
// so they neither use up a place nor set off the "too many" message.
static void read_emitters(const cJSON *list, Chunk *out, const ChunkReadRules *rules) {
    if (!cJSON_IsArray(list)) return;
    const char *path = rules->source ? rules->source : "";
    const cJSON *e = NULL;
    cJSON_ArrayForEach(e, list) {
        /* An emitter names its definition; one without is no emitter and takes no place. */
        const char *def_id = json_string(e, "def_id");
        if (!def_id || !def_id[0]) continue;
        if (out->emitter_count >= MAP_EMITTERS_MAX) {
            if (!rules->quiet) k_log(LOG_ERR, "map_load_chunk: too many emitters in %s (max %d)", path, MAP_EMITTERS_MAX);
            return;
        }
        ChunkEmitter &em = out->emitters[out->emitter_count++];
        def_copy_text(em.def_id, sizeof em.def_id, def_id);
        em.tile_x = json_int(e, "tile_x");
        em.tile_y = json_int(e, "tile_y");
        em.offset_z = json_double_or(e, "offset_z", 0.0);
        em.rotation = json_double_or(e, "rotation", 0.0);
        em.scale = json_double_or(e, "scale", 1.0);
        // Active unless the file holds a JSON false; a missing key or a number leaves the emitter
        // on.
        em.active = cJSON_IsFalse(member(e, "active")) ? 0 : 1;
        k_log(LOG_DEBUG, "Emitter loaded: def_id=%s at (%d,%d) oz=%.1f rot=%.0f scale=%.1f", em.def_id, em.tile_x,
              em.tile_y, em.offset_z, em.rotation, em.scale);
    }
}

// Reads the four placement lists. They append to whatever the chunk holds, so a caller that
// rereads a chunk must reset the counts first, or entries would double. A missing list is no
// error, and nothing is returned because no list can fail the chunk.
void map_read_chunk_lists(const cJSON *doc, Chunk *out, const ChunkReadRules *rules) {
    read_travel_points(member(doc, "travel_points"), out, rules);
    read_spawn_points(member(doc, "spawn_points"), out, rules);
    read_static_objects(member(doc, "static_objects"), out, rules);
    read_map_objects(member(doc, "map_objects"), out, rules);
}

// Separate from map_read_chunk_lists, so a caller that wants the whole chunk calls both, as
// map_load_chunk does. It appends in the same way.
void map_read_chunk_emitters(const cJSON *doc, Chunk *out, const ChunkReadRules *rules) {
    read_emitters(member(doc, "emitters"), out, rules);
}

/* Builds the chunk's 32 x 32 isometric map from its layers; NULL (logged) on failure. */
static ISO_MAP *build_iso_map(const Chunk *chunk, const MapMeta *meta, const char *path) {
    // At least one ground type is requested, even for a map.json without ground tilesets.
    ISO_MAP *map = iso_map_new(MAP_CHUNK_SIZE, MAP_CHUNK_SIZE, std::max(1, static_cast<int>(meta->ground_count)),
                               meta->max_height);
    if (!map) {
        k_log(LOG_ERR, "map_load_chunk: iso_map_new failed for %s", path);
        return NULL;
    }
    // The byte counts come from the chunk's arrays, so these copies fit because the map was just
    // created with the same 32 x 32 size and because int and int32_t are equally wide, as asserted
    // at the top.
    memcpy(map->terrain, chunk->ground, sizeof chunk->ground);
    memcpy(map->heightmap, chunk->heightmap, sizeof chunk->heightmap);
    if (map->overlay) memcpy(map->overlay, chunk->overlay, sizeof chunk->overlay);
    // Any non-zero collision byte gives 3 and a zero byte gives 1; the byte's exact value is lost
    // here but stays in chunk->collision.
    for (int i = 0; i < MAP_CHUNK_TILES; ++i) map->ability[i] = chunk->collision[i] ? 3 : 1;
    for (int i = 0; i < MAP_CHUNK_TILES; ++i) {
        const ISO_TILE_SEGMENTS &seg = chunk->segments[i];
        if (seg.count <= 0) continue;
        /* The spans passed the same rules already; a refusal here is an allocation failure. */
        if (!iso_map_set_segments(map, i % MAP_CHUNK_SIZE, i / MAP_CHUNK_SIZE, seg.spans, seg.count)) {
            k_log(LOG_ERR, "map_load_chunk: iso_map_set_segments failed at tile %d in %s", i, path);
            // The half-built map is freed here, so the caller gets either a complete map or NULL.
            iso_map_free(&map);
            return NULL;
        }
    }
    iso_map_set_projection(map, meta->projection, MAP_TILE_WIDTH);
    return map;
}

// Loads one chunk and returns 1, or 0 with loaded still 0 and iso NULL, so a failed record owns
// nothing beyond itself. Fields read before the failure remain filled. The record is wiped without
// being looked at: an iso map that *out still owned would be lost, so free it before reusing a
// chunk.
int map_load_chunk(const char *map_dir, const MapMeta *meta, int cx, int cy, Chunk *out) {
    __k_assert(map_dir, return 0);
    __k_assert(meta, return 0);
    __k_assert(out, return 0);
    memset(out, 0, sizeof *out);
    // Has to follow the zeroing above, since a 0 here would mean an explicit "no" for each tile.
    // memset can write the value because the elements are single bytes.
    memset(out->tile_safe, MAP_TILE_INHERIT, sizeof out->tile_safe);
    memset(out->tile_dark, MAP_TILE_INHERIT, sizeof out->tile_dark);
    out->grid_revision = -1;

    /* In 64 bits: an origin near the int limits must not wrap the grid's last column. */
    const long long last_cx = static_cast<long long>(meta->origin_cx) + meta->chunk_grid_w - 1;
    const long long last_cy = static_cast<long long>(meta->origin_cy) + meta->chunk_grid_h - 1;
    // Both ends are inclusive: origin -2 with a width of 4 covers chunks -2 to 1.
    if (cx < meta->origin_cx || cx > last_cx || cy < meta->origin_cy || cy > last_cy) {
        k_log(LOG_ERR, "map_load_chunk: (%d,%d) out of bounds for %s (grid %dx%d origin %d,%d)", cx, cy, meta->id,
              meta->chunk_grid_w, meta->chunk_grid_h, meta->origin_cx, meta->origin_cy);
        return 0;
    }

    char path[MAP_PATH_MAX];
    JsonRead status = JsonRead::unreadable;
    char name[32]; /* two ints */
    // The longest name, two times -2147483648 with the underscore and ".json", takes 28 characters
    // plus the terminator, so 32 bytes suffice.
    snprintf(name, sizeof name, "%d_%d.json", cx, cy);
    JsonDoc root = asset_path_in_folder(map_dir, name, path, sizeof path) ? load_json(path, &status) : nullptr;
    if (status == JsonRead::unreadable) {
        k_log(LOG_DEBUG, "map_load_chunk: no file %s — chunk absent", path);
        return 0;
    }
    if (status == JsonRead::not_json) {
        k_log(LOG_ERR, "map_load_chunk: JSON parse error in %s", path);
        return 0;
    }
    const cJSON *doc = root.get();

    const char *magic = json_string(doc, "magic");
    // The magic is tested before the version and the layers, so a JSON file of another kind is
    // refused by its label and not by some layer error.
    if (!magic || strcmp(magic, MAP_CHUNK_MAGIC) != 0) {
        k_log(LOG_ERR, "map_load_chunk: invalid magic in %s (got '%s', expected '%s')", path, magic ? magic : "null",
              MAP_CHUNK_MAGIC);
        return 0;
    }
    const cJSON *version = member(doc, "format_version");
    // The type is tested as well, because json_int alone would turn a missing version into 0.
    if (!cJSON_IsNumber(version) || version->valueint != MAP_CHUNK_FORMAT_VERSION) {
        k_log(LOG_ERR, "map_load_chunk: format_version %d in %s (expected %d)", json_int(doc, "format_version"), path,
              MAP_CHUNK_FORMAT_VERSION);
        return 0;
    }

    out->cx = json_int_or(doc, "cx", cx);
    out->cy = json_int_or(doc, "cy", cy);
    // A mismatch is only a warning. The record then carries the file's coordinates, while map_load
    // still files it in the slot of the requested ones.
    if (out->cx != cx || out->cy != cy)
        k_log(LOG_WARNING, "map_load_chunk: %s holds chunk (%d,%d), requested (%d,%d); keeping the file's", path,
              out->cx, out->cy, cx, cy);
    out->format_version = MAP_CHUNK_FORMAT_VERSION;
    out->revision = json_int_or(doc, "revision", 1);

    if (!parse_int_array(member(doc, "ground"), out->ground)) {
        k_log(LOG_ERR, "map_load_chunk: bad ground layer in %s", path);
        return 0;
    }
    if (!parse_int_array(member(doc, "overlay"), out->overlay)) {
        k_log(LOG_ERR, "map_load_chunk: bad overlay layer in %s", path);
        return 0;
    }
    const ChunkReadRules rules = {path, 0, 1, 1};
    // map_read_segments has already logged the cause, so there is no message here.
    if (!map_read_segments(member(doc, "segments"), out, &rules)) return 0;
    for (int i = 0; i < MAP_CHUNK_TILES; ++i) {
        const ISO_TILE_SEGMENTS &seg = out->segments[i];
        // The last span is the highest one, as map_segments_valid demands ascending spans. With
        // spans 0-2 and 5-7 and a max_height of 6, the top 7 is stored as 6. This loop needs the
        // segments read above and must come before build_iso_map, which copies the heightmap.
        const int top = seg.count > 0 ? seg.spans[seg.count - 1].top : 0;
        out->heightmap[i] = std::min(top, static_cast<int>(meta->max_height));
    }
    if (!parse_uint8_array(member(doc, "collision"), out->collision)) {
        k_log(LOG_ERR, "map_load_chunk: bad collision layer in %s", path);
        return 0;
    }
    if (!parse_int_array(member(doc, "music"), out->music)) {
        k_log(LOG_ERR, "map_load_chunk: bad music layer in %s", path);
        return 0;
    }
    copy_string(out->music_override, sizeof out->music_override, doc, "music_override");
    copy_string(out->chunk_name, sizeof out->chunk_name, doc, "chunk_name");
    out->slope_enabled = json_int(doc, "slope_enabled");
    out->slope_threshold = json_int_or(doc, "slope_threshold", 2);

    map_read_chunk_lists(doc, out, &rules);

    out->safe = json_int(doc, "safe");
    out->dark_place = json_int(doc, "dark_place");
    // Unlike the optional lists, both flag layers are required: a chunk file without them is
    // refused.
    if (!parse_flag_array(member(doc, "tile_safe"), out->tile_safe)) {
        k_log(LOG_ERR, "map_load_chunk: missing or bad tile_safe array in %s", path);
        return 0;
    }
    if (!parse_flag_array(member(doc, "tile_dark"), out->tile_dark)) {
        k_log(LOG_ERR, "map_load_chunk: missing or bad tile_dark array in %s", path);
        return 0;
    }
    map_read_chunk_emitters(doc, out, &rules);
    // Releases the JSON tree before the iso map is allocated. From here on doc and the strings
    // taken from it, such as magic, are dangling; the code below may use only what was copied into
    // out.
    root.reset();

    out->iso = build_iso_map(out, meta, path);
    if (!out->iso) return 0;
    // Set as the very last step, so a chunk marked as loaded has its layers, lists and iso map in
    // place.
    out->loaded = 1;
    k_log(LOG_DEBUG, "map_load_chunk: loaded chunk (%d,%d) rev=%d [%d tp, %d sp, %d so, %d em, %d mo, safe=%d]",
          out->cx, out->cy, out->revision, out->travel_point_count, out->spawn_point_count, out->static_object_count,
          out->emitter_count, out->map_object_count, out->safe);
    return 1;
}

/* ------------------------------------------------------------------------------------------ */
/* Whole maps */

static size_t slot_count(const MapMeta *meta) {
    // Widened before multiplying, so the product is not formed in int. Allocation and map_free
    // both derive the length from the metadata, so the grid size must not change while the map
    // lives.
    return static_cast<size_t>(meta->chunk_grid_w) * static_cast<size_t>(meta->chunk_grid_h);
}

/* The map record with its metadata and an empty slot array; NULL (logged) on failure. */
static GameMap *new_game_map(const char *map_dir) {
    GameMap *gm = NULL;
    K_ALLOC(gm, GameMap, 1);
    if (!gm) return NULL;
    // The metadata comes first because the slot array is sized from it.
    if (!map_load_meta(map_dir, &gm->meta)) {
        free(gm);
        return NULL;
    }
    K_ALLOC(gm->chunks, Chunk *, slot_count(&gm->meta));
    if (!gm->chunks) {
        // Nothing but the record itself has been allocated at this point, so a plain free is
        // enough.
        free(gm);
        return NULL;
    }
    return gm;
}

// Gives the metadata and the slot array but opens no chunk file. The caller owns the result and
// releases it with map_free.
GameMap *map_load_meta_only(const char *map_dir) {
    __k_assert(map_dir, return NULL);
    GameMap *gm = new_game_map(map_dir);
    if (!gm) return NULL;
    k_log(LOG_INFO, "map_load_meta_only: '%s' grid %dx%d (%d slots, no chunks loaded)", gm->meta.id,
          gm->meta.chunk_grid_w, gm->meta.chunk_grid_h, static_cast<int>(slot_count(&gm->meta)));
    return gm;
}

// Loads the map with each chunk that can be read. A chunk that is absent or refused leaves a NULL
// slot and the map still succeeds, so users of the slots must test them. Unreadable metadata or a
// failed chunk allocation gives NULL. The result belongs to the caller and goes back through
// map_free.
GameMap *map_load(const char *map_dir) {
    __k_assert(map_dir, return NULL);
    GameMap *gm = new_game_map(map_dir);
    if (!gm) return NULL;
    const MapMeta &m = gm->meta;
    for (int row = 0; row < m.chunk_grid_h; ++row) {
        for (int col = 0; col < m.chunk_grid_w; ++col) {
            /* A grid that runs past the int range has no file names there: its slots stay empty. */
            const long long lcx = static_cast<long long>(m.origin_cx) + col;
            const long long lcy = static_cast<long long>(m.origin_cy) + row;
            // Only the upper limit needs a test: col and row are never negative, so the sum cannot
            // fall below the origin.
            if (lcx > INT_MAX || lcy > INT_MAX) continue;
            const int cx = static_cast<int>(lcx), cy = static_cast<int>(lcy);
            // Slots run row by row and count from the grid's corner, not from chunk (0,0): in a
            // grid 4 wide, column 1 of row 2 is slot 1 + 2 * 4 = 9.
            const size_t idx = static_cast<size_t>(col) + static_cast<size_t>(row) * static_cast<size_t>(m.chunk_grid_w);
            K_ALLOC(gm->chunks[idx], Chunk, 1);
            if (!gm->chunks[idx]) {
                k_log(LOG_ERR, "map_load: alloc failed for chunk (%d,%d)", cx, cy);
                // Also frees the chunks loaded so far. It ends the life of m, which refers into
                // gm, so nothing may read m afterwards.
                map_free(&gm);
                return NULL;
            }
            if (!map_load_chunk(map_dir, &gm->meta, cx, cy, gm->chunks[idx])) {
                k_log(LOG_DEBUG, "map_load: no chunk file for (%d,%d) — slot left empty", cx, cy);
                // A plain free is enough here, because map_load_chunk leaves no iso map behind
                // when it fails.
                free(gm->chunks[idx]);
                gm->chunks[idx] = NULL;
            }
        }
    }
    k_log(LOG_INFO, "map_load: '%s' loaded (%d chunks)", m.id, static_cast<int>(slot_count(&m)));
    return gm;
}

// Takes the address of the caller's pointer and sets it to NULL, which makes a second call on the
// same variable harmless. Copies of the pointer held elsewhere are left dangling.
void map_free(GameMap **gm) {
    if (!gm || !*gm) return;
    GameMap *map = *gm;
    if (map->chunks) {
        const size_t n = slot_count(&map->meta);
        for (size_t i = 0; i < n; ++i) {
            Chunk *chunk = map->chunks[i];
            if (!chunk) continue;
            // The iso map is a separate allocation that only the chunk points to, so it has to go
            // before the chunk.
            if (chunk->iso) iso_map_free(&chunk->iso);
            free(chunk);
        }
        free(map->chunks);
    }
    free(map);
    *gm = NULL;
}

/* ------------------------------------------------------------------------------------------ */
/* Spans and tiles */

int map_segments_valid(const ISO_TILE_SEGMENTS *seg) {
    // Rules for a tile's spans: the count lies within 0 and ISO_MAX_SPANS, each span is taller
    // than zero, and the second starts no lower than the first ends. Spans 0-2 and 2-4 may touch
    // and pass; 0-3 and 2-4 overlap and fail.
    if (!seg || seg->count < 0 || seg->count > ISO_MAX_SPANS) return 0;
    if (seg->count == 0) return 1;
    if (seg->spans[0].bottom >= seg->spans[0].top) return 0;
    if (seg->count == 1) return 1;
    return seg->spans[1].bottom < seg->spans[1].top && seg->spans[1].bottom >= seg->spans[0].top;
}

// Replaces one tile's spans and its height together, so the two stay in step. Returns 0 and leaves
// the chunk untouched when the position, the count or the spans are not acceptable. A count of 0
// clears the tile. chunk->iso is not updated here.
int map_set_tile_segments(Chunk *chunk, unsigned x, unsigned y, const ISO_SEGMENT *spans, unsigned count) {
    __k_assert(chunk, return 0);
    if (x >= MAP_CHUNK_SIZE || y >= MAP_CHUNK_SIZE || count > ISO_MAX_SPANS) return 0;
    __k_assert(count == 0 || spans, return 0);
    // The new record is built aside and checked before it is stored, so refused spans never reach
    // the chunk.
    ISO_TILE_SEGMENTS next = {static_cast<int>(count), {kUnusedSpan, kUnusedSpan}};
    // With a count of 0 spans may be NULL; next.spans then stands in as a valid source and nothing
    // is copied.
    std::copy_n(spans ? spans : next.spans, count, next.spans);
    if (!map_segments_valid(&next)) {
        k_log(LOG_DEBUG, "map_set_tile_segments: spans refused at tile (%u,%u)", x, y);
        return 0;
    }
    const unsigned i = x + MAP_CHUNK_SIZE * y;
    chunk->segments[i] = next;
    chunk->heightmap[i] = count > 0 ? next.spans[count - 1].top : 0;
    return 1;
}

// Derives each height afresh from the spans, for use after the segments were changed directly.
// Tops are taken as they are, without the max_height cap of map_load_chunk, and a count outside
// the valid range gives height 0 instead of an out-of-range read.
void map_rebuild_heightmap(Chunk *chunk) {
    if (!chunk) return;
    for (int i = 0; i < MAP_CHUNK_TILES; ++i) {
        const ISO_TILE_SEGMENTS &seg = chunk->segments[i];
        chunk->heightmap[i] = seg.count >= 1 && seg.count <= ISO_MAX_SPANS ? seg.spans[seg.count - 1].top : 0;
    }
}

/* Each axis is checked on its own: the combined index alone would let x = 40 answer for a tile of
   the next row. */
static int tile_flag(const Chunk *chunk, const uint8_t *bytes, int32_t chunk_flag, unsigned x, int y) {
    if (!chunk || x >= MAP_CHUNK_SIZE || y < 0 || y >= MAP_CHUNK_SIZE) return 0;
    const uint8_t b = bytes[x + MAP_CHUNK_SIZE * static_cast<unsigned>(y)];
    // 1 and 0 are the tile's own answer; any other byte, MAP_TILE_INHERIT among them, defers to
    // the chunk. The chunk's flag is passed on as stored in the file, so test the result for
    // non-zero rather than for 1.
    if (b == 1) return 1;
    if (b == 0) return 0;
    return chunk_flag;
}

int map_tile_is_safe(const Chunk *chunk, unsigned x, int y) {
    // The NULL test is needed here although tile_flag has one: the arguments already read fields
    // through chunk.
    return chunk ? tile_flag(chunk, chunk->tile_safe, chunk->safe, x, y) : 0;
}

int map_tile_is_dark(const Chunk *chunk, unsigned x, int y) {
    return chunk ? tile_flag(chunk, chunk->tile_dark, chunk->dark_place, x, y) : 0;
}

/* Spans a query may read: a corrupt count never reaches past the record. */
static int span_count(const ISO_TILE_SEGMENTS *seg) {
    // Cuts only the upper end. A negative count stays negative, which the callers' loops and their
    // n <= 0 tests treat as no spans.
    return seg ? std::min(seg->count, ISO_MAX_SPANS) : 0;
}

// Returns the index of the first span whose top lies less than 0.5 from z, or -1. With a top at 2,
// z = 2.4 matches, while z = 2.5 is exactly 0.5 away and does not.
int map_segment_near(const ISO_TILE_SEGMENTS *seg, float z) {
    const int n = span_count(seg);
    for (int i = 0; i < n; ++i)
        if (fabsf(static_cast<float>(seg->spans[i].top) - z) < 0.5f) return i;
    return -1;
}

// Picks the span top closest to z, above or below it, and gives 0 for a tile without spans.
float map_nearest_floor(const ISO_TILE_SEGMENTS *seg, float z) {
    const int n = span_count(seg);
    if (n <= 0) return 0.0f;
    int best = 0;
    float best_d = fabsf(static_cast<float>(seg->spans[0].top) - z);
    for (int i = 1; i < n; ++i) {
        const float d = fabsf(static_cast<float>(seg->spans[i].top) - z);
        // The strict comparison lets the earlier span win a tie: with tops 2 and 4 and z = 3, the
        // result is 2.
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return static_cast<float>(seg->spans[best].top);
}

// Returns the highest span top at or just under z, or 0 when there is none, so 0 can mean either
// bare ground or a span whose top is 0.
float map_floor_below(const ISO_TILE_SEGMENTS *seg, float z) {
    const int n = span_count(seg);
    // The small margin catches a height that has drifted slightly below its floor: for z = 1.95 a
    // top of 2 still counts, as 2 <= 2.05, but for z = 1.5 it does not.
    const float limit = z + 0.1f;
    bool found = false;
    float best = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float top = static_cast<float>(seg->spans[i].top);
        if (top <= limit && (!found || top > best)) {
            best = top;
            found = true;
        }
    }
    // Ground level is the lower bound, so a best top below 0 is raised to 0.
    return found && best >= 0.0f ? best : 0.0f;
}

// Decides in two steps whether a body at height z can be on the tile: it finds the span to stand
// on, then checks the room above that span. A tile without spans does not block.
int map_tile_blocked_at(const ISO_TILE_SEGMENTS *seg, float z) {
    const int n = span_count(seg);
    if (n <= 0) return 0;
    int stand = -1;
    float best = 999.0f;
    for (int i = 0; i < n; ++i) {
        const float top = static_cast<float>(seg->spans[i].top);
        // Tops up to 1 above z can be stepped onto; higher ones are no candidates. From z = 0 a
        // top of 1 is reachable and a top of 2 is not.
        if (top > z + 1.0f) continue;
        const float d = fabsf(top - z);
        if (d < best) {
            best = d;
            stand = i;
        }
    }
    // There are spans, but none within reach to stand on, so the tile blocks like a wall.
    if (stand < 0) return 1;
    const float floor_top = static_cast<float>(seg->spans[stand].top);
    for (int i = 0; i < n; ++i) {
        if (i == stand) continue;
        const float bottom = static_cast<float>(seg->spans[i].bottom);
        // Another span starting less than 2 above the floor leaves too little headroom. Standing
        // on 0-1, a span 2-4 leaves a gap of 1 and blocks, while 3-4 leaves 2 and does not. Spans
        // that begin below the floor are ignored.
        if (bottom >= floor_top && bottom - floor_top < 2.0f) return 1;
    }
    return 0;
}
