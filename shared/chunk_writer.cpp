/* The chunk JSON writer. */
#include "chunk_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "k_log.h"

namespace {

// Turns one chunk record into a cJSON tree and prints it as compact text in a new K_STR.
// map_chunk_to_json owns the tree through a unique_ptr and passes its root to the write functions,
// which append one list each in the order the keys appear in the text. They share one Builder,
// whose ok flag starts true and can only be cleared, so a failed step stops the loops and is
// judged once, just before printing. Nothing but a complete tree becomes text; on every other path
// the unique_ptr frees what was built.
struct JsonDeleter {
    void operator()(cJSON *doc) const { cJSON_Delete(doc); }
};
using JsonDoc = std::unique_ptr<cJSON, JsonDeleter>;

/* A count as far as the list can hold: a corrupt count never reads past the record. */
int held(int32_t count, int capacity) {
    // With a capacity of 8, a count of -3 gives 0 and a count of 20 gives 8, so the loops below
    // need no check of their own.
    return std::clamp(static_cast<int>(count), 0, capacity);
}

/* The object building steps. cJSON's add functions return NULL on failure; every step records
   it in ok so that one failure anywhere gives NULL. */
struct Builder {
    bool ok = true;
    // Hands the item back unchanged so that it can wrap a cJSON call inside an expression. It
    // never sets ok back to true, so a later success cannot hide an earlier failure.
    cJSON *check(cJSON *item) {
        if (!item) ok = false;
        return item;
    }
    void num(cJSON *obj, const char *key, double v) { check(cJSON_AddNumberToObject(obj, key, v)); }
    /* A double as its shortest exact decimal form: the JSON library's printer keeps 15 digits when
       they come within an epsilon, which would move a stored value by its last bits. Like that
       printer, a value that is not finite is written as null. */
    void real(cJSON *obj, const char *key, double v) {
        // to_chars writes no terminator, hence the byte held back for the '\0'. It also ignores
        // the locale, so the decimal mark is a point in every thread.
        char buf[64];
        const auto res = std::to_chars(buf, buf + sizeof buf - 1, v);
        // For infinity and NaN to_chars succeeds with words such as "inf", which are not JSON, so
        // the value itself has to be tested as well as the error code.
        if (!std::isfinite(v) || res.ec != std::errc()) {
            check(cJSON_AddNullToObject(obj, key));
            return;
        }
        *res.ptr = '\0';
        // A raw item is printed exactly as given, without quotes or conversion. cJSON copies the
        // text, so the buffer may live on the stack.
        check(cJSON_AddRawToObject(obj, key, buf));
    }
    void str(cJSON *obj, const char *key, const char *v) { check(cJSON_AddStringToObject(obj, key, v)); }
    // Keeps the key in the object even for an empty text, where str_if_set leaves the key out
    // altogether. Which of the two a field uses is part of the format.
    void str_or_null(cJSON *obj, const char *key, const char *v) {
        if (v[0])
            str(obj, key, v);
        else
            check(cJSON_AddNullToObject(obj, key));
    }
    void str_if_set(cJSON *obj, const char *key, const char *v) {
        if (v[0]) str(obj, key, v);
    }
    // Any value other than 0 becomes true, so a stored 2 is not preserved; fields that need their
    // number go through num.
    void flag(cJSON *obj, const char *key, int32_t v) { check(cJSON_AddBoolToObject(obj, key, v ? 1 : 0)); }
    // The cast turns a negative facing into a large one, -1 into 4294967295, so it falls among the
    // facings above 7.
    void word(cJSON *obj, const char *key, int32_t facing) {
        str(obj, key, map_facing_name(static_cast<unsigned>(facing)));
    }
    // The array is attached while still empty, so a list without entries appears as [] and the
    // tree owns whatever is added later. The returned pointer is only borrowed.
    cJSON *array(cJSON *obj, const char *key) { return check(cJSON_AddArrayToObject(obj, key)); }
    cJSON *object_in(cJSON *array) {
        cJSON *o = check(cJSON_CreateObject());
        // Until it is attached the object has no owner, so a refused one is deleted here. Once
        // attached it goes with the root, and callers may simply return on failure.
        if (o && !cJSON_AddItemToArray(array, o)) {
            cJSON_Delete(o);
            ok = false;
            return NULL;
        }
        return o;
    }
    void push_num(cJSON *array, double v) {
        cJSON *n = check(cJSON_CreateNumber(v));
        if (n && !cJSON_AddItemToArray(array, n)) {
            cJSON_Delete(n);
            ok = false;
        }
    }
    template <typename T> void layer(cJSON *obj, const char *key, const T *values) {
        cJSON *a = array(obj, key);
        // Values go out in storage order, one for each tile, so the position in the array is the
        // tile index. A uint8_t of 200 is written as 200 here, but as -56 by signed_layer.
        for (int i = 0; a && ok && i < MAP_CHUNK_TILES; ++i) push_num(a, static_cast<double>(values[i]));
    }
    /* tile_safe / tile_dark: each byte as a signed 8-bit value, so "inherit" (0xFF) reads -1. */
    void signed_layer(cJSON *obj, const char *key, const uint8_t *values) {
        cJSON *a = array(obj, key);
        for (int i = 0; a && ok && i < MAP_CHUNK_TILES; ++i) push_num(a, static_cast<int8_t>(values[i]));
    }
};

// Writes an array of arrays without keys. A tile without spans still gets its own [], because the
// position in the outer array tells which tile it is.
void write_segments(Builder &b, cJSON *doc, const Chunk &c) {
    cJSON *segs = b.array(doc, "segments");
    for (int i = 0; segs && b.ok && i < MAP_CHUNK_TILES; ++i) {
        const ISO_TILE_SEGMENTS &seg = c.segments[i];
        cJSON *tile = b.check(cJSON_CreateArray());
        if (!tile) return;
        if (!cJSON_AddItemToArray(segs, tile)) {
            cJSON_Delete(tile);
            b.ok = false;
            return;
        }
        for (int k = 0; k < held(seg.count, ISO_MAX_SPANS); ++k) {
            const ISO_SEGMENT &s = seg.spans[k];
            // The position gives each number its meaning: bottom, top, top terrain, side terrain.
            // Changing this order changes the file format.
            const int v[4] = {s.bottom, s.top, s.top_terrain, s.side_terrain};
            cJSON *span = b.check(cJSON_CreateIntArray(v, 4));
            // A failed span does not leave this loop; it clears ok, and the outer loop ends before
            // the next tile.
            if (span && !cJSON_AddItemToArray(tile, span)) {
                cJSON_Delete(span);
                b.ok = false;
            }
        }
    }
}

void write_travel_points(Builder &b, cJSON *doc, const Chunk &c) {
    cJSON *list = b.array(doc, "travel_points");
    for (int i = 0; list && b.ok && i < held(c.travel_point_count, MAP_TRAVEL_POINTS_MAX); ++i) {
        const TravelPoint &t = c.travel_points[i];
        cJSON *o = b.object_in(list);
        // object_in has already recorded the failure in ok, so a plain return is enough here and
        // in the other list writers.
        if (!o) return;
        b.num(o, "tile_x", t.tile_x);
        b.num(o, "tile_y", t.tile_y);
        b.num(o, "width", t.width);
        b.num(o, "height", t.height);
        b.word(o, "exit_facing", t.exit_facing);
        b.str(o, "target_map", t.target_map);
        b.num(o, "target_cx", t.target_cx);
        b.num(o, "target_cy", t.target_cy);
        b.num(o, "target_tile_x", t.target_tile_x);
        b.num(o, "target_tile_y", t.target_tile_y);
        b.word(o, "arrive_facing", t.arrive_facing);
        b.flag(o, "bidirectional", t.bidirectional);
    }
}

void write_spawn_points(Builder &b, cJSON *doc, const Chunk &c) {
    cJSON *list = b.array(doc, "spawn_points");
    for (int i = 0; list && b.ok && i < held(c.spawn_point_count, MAP_SPAWN_POINTS_MAX); ++i) {
        const SpawnPoint &s = c.spawn_points[i];
        cJSON *o = b.object_in(list);
        if (!o) return;
        b.str(o, "id", s.id);
        b.str(o, "type", s.type);
        b.str(o, "entity_id", s.entity_id);
        b.num(o, "tile_x", s.tile_x);
        b.num(o, "tile_y", s.tile_y);
        b.word(o, "facing", s.facing);
        b.num(o, "respawn_ms", s.respawn_ms);
        // A spawn point without a patrol gets null rather than an empty array; a negative count
        // takes this path too.
        if (s.patrol_count < 1) {
            b.check(cJSON_AddNullToObject(o, "patrol"));
        } else {
            cJSON *patrol = b.array(o, "patrol");
            for (int k = 0; patrol && b.ok && k < held(s.patrol_count, MAP_PATROL_MAX); ++k) {
                cJSON *p = b.object_in(patrol);
                if (!p) return;
                b.num(p, "tile_x", s.patrol[k].tile_x);
                b.num(p, "tile_y", s.patrol[k].tile_y);
            }
        }
        k_log(LOG_DEBUG, "Spawn point saved: entity_id=%s type=%s at (%d,%d)", s.entity_id, s.type, s.tile_x,
              s.tile_y);
    }
}

void write_static_objects(Builder &b, cJSON *doc, const Chunk &c) {
    cJSON *list = b.array(doc, "static_objects");
    for (int i = 0; list && b.ok && i < held(c.static_object_count, MAP_STATIC_OBJECTS_MAX); ++i) {
        const ChunkStaticObject &s = c.static_objects[i];
        cJSON *o = b.object_in(list);
        if (!o) return;
        b.str(o, "id", s.id);
        b.str(o, "object_id", s.object_id);
        b.num(o, "tile_x", s.tile_x);
        b.num(o, "tile_y", s.tile_y);
        b.str_or_null(o, "iso_dir", s.iso_dir);
        b.flag(o, "interactive", s.interactive);
        b.str_or_null(o, "loot_table", s.loot_table);
    }
}

// Writes the fields common to all map objects, then the optional texts, then the chest values. The
// early continue statements end an entry, so a new common field has to go above the chest test.
void write_map_objects(Builder &b, cJSON *doc, const Chunk &c) {
    cJSON *list = b.array(doc, "map_objects");
    for (int i = 0; list && b.ok && i < held(c.map_object_count, MAP_OBJECTS_MAX); ++i) {
        const MapObject &m = c.map_objects[i];
        cJSON *o = b.object_in(list);
        if (!o) return;
        b.str(o, "id", m.id);
        b.num(o, "type", m.type);
        b.num(o, "tile_x", m.tile_x);
        b.num(o, "tile_y", m.tile_y);
        // Written as a number, as unlocked is below, while interactive of a static object is a
        // JSON boolean.
        b.num(o, "is_open", m.is_open);
        b.str_or_null(o, "lock_item_id", m.lock_item_id);
        b.num(o, "unlocked", m.unlocked);
        b.str_or_null(o, "target_map", m.target_map);
        b.num(o, "target_cx", m.target_cx);
        b.num(o, "target_cy", m.target_cy);
        b.num(o, "target_tile_x", m.target_tile_x);
        b.num(o, "target_tile_y", m.target_tile_y);
        b.num(o, "target_z", m.target_z);
        b.str_if_set(o, "sprite_path", m.sprite_path);
        b.str_if_set(o, "iso_dir", m.iso_dir);
        b.str_if_set(o, "display_name", m.display_name);
        if (m.type != MAP_OBJECT_CHEST) continue;
        b.num(o, "gold_min", m.gold_min);
        b.num(o, "gold_max", m.gold_max);
        b.num(o, "respawn_timer_sec", m.respawn_timer_sec);
        b.num(o, "required_level", m.required_level);
        b.num(o, "chest_state", m.chest_state);
        // A chest without loot has no loot_table key at all, unlike the null that an empty
        // loot_table of a static object gets.
        if (m.loot_count <= 0) continue;
        cJSON *loot = b.array(o, "loot_table");
        for (int k = 0; loot && b.ok && k < held(m.loot_count, MAP_LOOT_MAX); ++k) {
            cJSON *e = b.object_in(loot);
            if (!e) return;
            b.str(e, "item_id", m.loot[k].item_id);
            b.num(e, "weight", m.loot[k].weight);
            b.num(e, "min_qty", m.loot[k].min_qty);
            b.num(e, "max_qty", m.loot[k].max_qty);
        }
    }
}

void write_emitters(Builder &b, cJSON *doc, const Chunk &c) {
    cJSON *list = b.array(doc, "emitters");
    for (int i = 0; list && b.ok && i < held(c.emitter_count, MAP_EMITTERS_MAX); ++i) {
        const ChunkEmitter &e = c.emitters[i];
        cJSON *o = b.object_in(list);
        if (!o) return;
        b.str(o, "def_id", e.def_id);
        b.num(o, "tile_x", e.tile_x);
        b.num(o, "tile_y", e.tile_y);
        // Offset, rotation and scale go through real, not num, so that their last bits survive a
        // save and a load.
        b.real(o, "offset_z", e.offset_z);
        b.real(o, "rotation", e.rotation);
        b.real(o, "scale", e.scale);
        b.flag(o, "active", e.active);
    }
}

}  // namespace

K_STR *map_chunk_to_json(const Chunk *chunk) {
    __k_assert(chunk, return NULL);
    const Chunk &c = *chunk;
    // From here every return frees the whole tree, including the early ones after a failure.
    JsonDoc doc(cJSON_CreateObject());
    if (!doc) return NULL;
    cJSON *d = doc.get();
    Builder b;
    b.str(d, "magic", MAP_CHUNK_MAGIC);
    b.num(d, "format_version", MAP_CHUNK_FORMAT_VERSION);
    b.num(d, "revision", c.revision);
    b.num(d, "cx", c.cx);
    b.num(d, "cy", c.cy);
    b.layer(d, "ground", c.ground);
    b.layer(d, "overlay", c.overlay);
    write_segments(b, d, c);
    b.layer(d, "heightmap", c.heightmap);
    b.layer(d, "collision", c.collision);
    b.layer(d, "music", c.music);
    b.str_or_null(d, "music_override", c.music_override);
    b.str_or_null(d, "chunk_name", c.chunk_name);
    b.num(d, "slope_enabled", c.slope_enabled);
    b.num(d, "slope_threshold", c.slope_threshold);
    write_travel_points(b, d, c);
    write_spawn_points(b, d, c);
    write_static_objects(b, d, c);
    write_map_objects(b, d, c);
    b.num(d, "safe", c.safe);
    b.num(d, "dark_place", c.dark_place);
    b.signed_layer(d, "tile_safe", c.tile_safe);
    b.signed_layer(d, "tile_dark", c.tile_dark);
    write_emitters(b, d, c);
    // This has to follow the last building step and precede printing, since a tree with a missing
    // item would still print as valid JSON.
    if (!b.ok) return NULL;

    // The printed text comes from cJSON's own allocator, so it is released with cJSON_free, also
    // when new_kstr fails.
    std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(d), cJSON_free);
    if (!text) return NULL;
    const size_t len = strlen(text.get());
    K_STR *out = new_kstr(len);
    if (!out) return NULL;
    memcpy(out->data, text.get(), len);
    // The terminator sits one past the counted text: new_kstr(len) must leave room for len + 1
    // bytes, and written does not count it.
    out->data[len] = '\0';
    out->written = len;
    return out;
}
