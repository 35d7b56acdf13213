/* The server's map edits replayed on a cached chunk: MSG_MAP_EDIT_ACK. */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "k_log.h"
#include "k_str_utils.h"
#include "lighting.h"
#include "particles.h"
#include "world/map_world.h"

namespace {

/* The operation reader: ints and strings of the message in their own orders, a missing int
   reading as its default and a missing string as "". Strings are freed as the reader goes. */
struct EditReader {
    // Borrowed: the destructor frees the strings taken from the message and leaves the message
    // itself alone.
    NETW_MSG *msg;
    bool ended = false; /* the int list ran out */
    // Room for the strings of one operation. The longest, a landmark, takes five; a string beyond
    // the eighth is freed at once and reads as "".
    char *held[8] = {};
    int held_count = 0;

    // Once a read fails, ended stays set for the reader's life, so the caller can test it after
    // taking a code instead of after each field.
    int take(int fallback = 0) {
        int v = fallback;
        if (!get_int_from_msg(msg, &v)) {
            ended = true;
            return fallback;
        }
        return v;
    }
    const char *text() {
        char *s = nullptr;
        get_str_from_msg(msg, &s);
        if (!s) return "";
        if (held_count < (int)(sizeof held / sizeof held[0])) {
            held[held_count++] = s;
        } else {
            free(s);
            return "";
        }
        return s;
    }
    // Pointers handed out by text() dangle after this, so a string must be copied or finished with
    // first. Resetting the count lets the next operation reuse the slots and keeps the destructor
    // from freeing them twice.
    void release() {
        for (int i = 0; i < held_count; ++i) free(held[i]);
        held_count = 0;
    }
    ~EditReader() { release(); }
};

bool in_chunk(int x, int y) { return x >= 0 && x < MAP_CHUNK_SIZE && y >= 0 && y < MAP_CHUNK_SIZE; }

// Row by row with x running fastest, the order in which the chunk's layers and the isometric map
// are both indexed.
int tile_index(int x, int y) { return x + MAP_CHUNK_SIZE * y; }

// Writes the chunk's collision and the map's ability together, with the same 3 for blocked and 1
// for open that the map is built with. Objects are stored with their coordinates as sent, so a
// tile outside the chunk has to be turned away here.
void set_blocked(Chunk *c, int x, int y, bool blocked) {
    if (!in_chunk(x, y)) return;
    c->collision[tile_index(x, y)] = blocked ? 1 : 0;
    if (c->iso) c->iso->ability[tile_index(x, y)] = blocked ? 3 : 1;
}

/* Drops one light index from the entry's record (the last one takes its place). */
void forget_light(ChunkCacheEntry &e, int light) {
    for (int i = 0; i < e.light_count && i < MAP_RENDERER_CHUNK_LIGHTS_MAX; ++i)
        if (e.lights[i] == light) {
            // The order of the record does not matter, so the gap is filled from the end. Removing
            // 7 from {7, 9, 4} leaves {4, 9}.
            e.lights[i] = e.lights[--e.light_count];
            return;
        }
}

/* The light lighting_remove_at would free at (x, y): the first unowned active one within 0.1
   tile, in slot order; -1 when none. */
int light_at(float x, float y) {
    const Light *lights = lighting_get_lights(nullptr);
    for (int i = 0; lights && i < LIGHTING_MAX_LIGHTS; ++i) {
        const Light &l = lights[i];
        // Lights with an owner are passed over even at the same spot.
        if (!l.active || l.owner >= 0) continue;
        const float dx = l.x - x, dy = l.y - y;
        // Squared distance against 0.1 squared, height left out. Offsets of 0.06 and 0.06 give
        // 0.0072 and match; 0.08 and 0.08 give 0.0128 and do not.
        if (dx * dx + dy * dy < 0.01f) return i;
    }
    return -1;
}

// All fields are taken before the capacity test. Returning earlier would leave the rest of this
// operation in the message, to be read as the next operation's code.
void add_static_object(Chunk *c, EditReader &r) {
    const int tx = r.take(), ty = r.take();
    const char *object_id = r.text(), *dir = r.text(), *id = r.text();
    const int interactive = r.take();
    if (c->static_object_count < 0 || c->static_object_count >= MAP_STATIC_OBJECTS_MAX) return;
    const int index = c->static_object_count;
    ChunkStaticObject &o = c->static_objects[index];
    // The slot may lie beyond the count with old contents, so it is cleared before the fields are
    // filled in.
    o = ChunkStaticObject{};
    o.tile_x = tx, o.tile_y = ty;
    o.interactive = interactive != 0;
    k_str_copy(o.object_id, sizeof o.object_id, object_id);
    k_str_copy(o.iso_dir, sizeof o.iso_dir, dir);
    // An object sent without an id gets one from its map-wide tile and its index. With a chunk
    // size N, tile (5, 1) of chunk (2, 0) at index 3 becomes "obj_", then 2N+5, then "_1_3".
    if (id[0])
        k_str_copy(o.id, sizeof o.id, id);
    else
        snprintf(o.id, sizeof o.id, "obj_%d_%d_%d", c->cx * MAP_CHUNK_SIZE + tx, c->cy * MAP_CHUNK_SIZE + ty, index);
    ++c->static_object_count;
}

/* Removes the first record whose id matches: the last record takes its place. */
template <typename T>
void remove_by_id(T *records, int32_t &count, int max, const char *id) {
    // The count is clamped before it is used as an index, so a count outside the array cannot lead
    // the search or the swap out of bounds.
    const int n = std::clamp<int>(count, 0, max);
    for (int i = 0; i < n; ++i)
        if (strcmp(records[i].id, id) == 0) {
            // Copy first, clear second: when the match is itself the last record, the copy changes
            // nothing and the clear still removes it. Removing A from A, B, C leaves C, B and an
            // empty slot.
            records[i] = records[n - 1];
            records[n - 1] = T{};
            count = n - 1;
            return;
        }
}

// Takes its four ints and three strings before looking for room, so a full list drops the point
// without shifting the reader. The id is stored as sent, with no generated one when it is empty.
void add_spawn_point(Chunk *c, EditReader &r) {
    const int tx = r.take(), ty = r.take(), facing = r.take(), respawn = r.take();
    const char *id = r.text(), *type = r.text(), *entity = r.text();
    if (c->spawn_point_count < 0 || c->spawn_point_count >= MAP_SPAWN_POINTS_MAX) return;
    SpawnPoint &s = c->spawn_points[c->spawn_point_count++];
    s = SpawnPoint{};
    s.tile_x = tx, s.tile_y = ty, s.facing = facing, s.respawn_ms = respawn;
    k_str_copy(s.id, sizeof s.id, id);
    k_str_copy(s.type, sizeof s.type, type);
    k_str_copy(s.entity_id, sizeof s.entity_id, entity);
}

void add_emitter(ChunkCacheEntry &e, EditReader &r) {
    Chunk *c = e.chunk;
    const int tx = r.take(), ty = r.take(), oz = r.take(), rotation = r.take(), scale = r.take();
    const char *def_id = r.text();
    if (c->emitter_count < 0 || c->emitter_count >= MAP_EMITTERS_MAX) return;
    ChunkEmitter &em = c->emitters[c->emitter_count++];
    em = ChunkEmitter{};
    k_str_copy(em.def_id, sizeof em.def_id, def_id);
    em.tile_x = tx, em.tile_y = ty;
    // Offset and scale travel as hundredths: 150 becomes 1.5. A scale of 0, which is also what a
    // missing int gives, or a negative one falls back to 1.0 below.
    em.offset_z = oz / 100.0;
    em.rotation = rotation;
    em.scale = scale / 100.0;
    if (em.scale < 0.01) em.scale = 1.0;
    em.active = 1;
    // Just the new emitter is passed, under the key of the whole chunk; those added before it are
    // not instantiated a second time.
    particles_instantiate_chunk_emitters(map_renderer_emitter_key(e.cx, e.cy), &em, 1, e.cx, e.cy);
    const ParticleEmitterDef *def = particle_emitter_def_find(em.def_id);
    if (!def || !def->additive_blend) return;
    /* The light is the chunk's, so that eviction frees it: without room in its record it is not
       added at all. */
    if (e.light_count < 0 || e.light_count >= MAP_RENDERER_CHUNK_LIGHTS_MAX) {
        k_log(LOG_DEBUG, "edit_ack: chunk (%d,%d) holds %d lights; emitter '%s' gets none", e.cx, e.cy, e.light_count,
              em.def_id);
        return;
    }
    // The light sits at the tile's height plus the emitter's offset: height 3 with 50 sent gives
    // 3.5. The heightmap cannot be indexed for a tile outside the chunk, so the base is then 0.
    const double base = in_chunk(tx, ty) ? c->heightmap[tile_index(tx, ty)] + em.offset_z : 0.0;
    // Placed at the tile's centre in map-wide tiles. remove_emitter computes the same point to
    // find the light again, so the two formulas must change together. Colour bytes are scaled to
    // 0..1.
    const int light = lighting_add_light((float)((double)e.cx * MAP_CHUNK_SIZE + tx + 0.5),
                                         (float)((double)e.cy * MAP_CHUNK_SIZE + ty + 0.5), (float)base,
                                         def->r_start / 255.0f, def->g_start / 255.0f, def->b_start / 255.0f,
                                         MAP_EDIT_EMITTER_LIGHT_INTENSITY, MAP_EDIT_EMITTER_LIGHT_RADIUS,
                                         LIGHTING_FALLOFF_QUADRATIC);
    // A negative result means no light was made, and nothing is recorded.
    if (light >= 0) e.lights[e.light_count++] = light;
}

void remove_emitter(ChunkCacheEntry &e, EditReader &r) {
    Chunk *c = e.chunk;
    const int tx = r.take(), ty = r.take();
    const char *def_id = r.text();
    const int n = std::clamp<int>(c->emitter_count, 0, MAP_EMITTERS_MAX);
    int found = -1;
    // The first emitter with this tile and definition is taken. Two identical ones need two
    // removals.
    for (int i = 0; i < n && found < 0; ++i)
        if (c->emitters[i].tile_x == tx && c->emitters[i].tile_y == ty && strcmp(c->emitters[i].def_id, def_id) == 0)
            found = i;
    if (found < 0) return;
    const ParticleEmitterDef *def = particle_emitter_def_find(def_id);
    if (def && def->light_radius > 0 && def->light_intensity > 0.0f) {
        const int light = light_at((float)((double)e.cx * MAP_CHUNK_SIZE + tx + 0.5),
                                   (float)((double)e.cy * MAP_CHUNK_SIZE + ty + 0.5));
        if (light >= 0) {
            // The index is freed and then struck from the entry's record. Left there, it would be
            // freed again when the chunk goes, by which time the slot may belong to another light.
            lighting_remove_light((unsigned)light);
            forget_light(e, light);
        }
    }
    const int key = map_renderer_emitter_key(e.cx, e.cy);
    // The key covers the chunk's emitters together, so removing one takes down the whole set, and
    // the remaining ones are instantiated again once the list is closed up.
    particles_remove_chunk_emitters(key);
    c->emitters[found] = c->emitters[n - 1];
    c->emitters[n - 1] = ChunkEmitter{};
    c->emitter_count = n - 1;
    if (c->emitter_count > 0) particles_instantiate_chunk_emitters(key, c->emitters, c->emitter_count, e.cx, e.cy);
}

void add_map_object(Chunk *c, EditReader &r) {
    const int tx = r.take(), ty = r.take(), type = r.take();
    // In message order: target chunk x and y, target tile x and y, target z.
    int targets[5];
    for (int &t : targets) t = r.take();
    const char *lock = r.text(), *target_map = r.text(), *dir = r.text();
    int chest[4] = {};
    // Chests carry four more ints and landmarks two more strings. They are taken by type ahead of
    // the capacity test, so that the next operation starts at the right place even when the object
    // is dropped.
    if (type == MAP_OBJECT_CHEST)
        for (int &v : chest) v = r.take();
    const char *name = "", *given_id = "";
    if (type == MAP_OBJECT_LANDMARK) {
        name = r.text();
        given_id = r.text();
    }
    if (c->map_object_count < 0 || c->map_object_count >= MAP_OBJECTS_MAX) return;
    const int index = c->map_object_count++;
    MapObject &o = c->map_objects[index];
    o = MapObject{};
    // Built from the map-wide tile and the index the object gets. A landmark may replace it below
    // with the id it was sent; remove_map_object looks objects up by this field.
    snprintf(o.id, sizeof o.id, "mobj_%d_%d_%d", c->cx * MAP_CHUNK_SIZE + tx, c->cy * MAP_CHUNK_SIZE + ty, index);
    o.is_open = 0;
    o.tile_x = tx, o.tile_y = ty, o.type = type;
    k_str_copy(o.lock_item_id, sizeof o.lock_item_id, lock);
    k_str_copy(o.target_map, sizeof o.target_map, target_map);
    o.target_cx = targets[0], o.target_cy = targets[1];
    o.target_tile_x = targets[2], o.target_tile_y = targets[3], o.target_z = targets[4];
    k_str_copy(o.iso_dir, sizeof o.iso_dir, dir[0] ? dir : "s");
    switch (type) {
        case MAP_OBJECT_DOOR:
            k_str_copy(o.sprite_path, sizeof o.sprite_path, "objects/dynamic/door/door");
            // A new door starts closed, so its tile is blocked. The other types leave collision as
            // it is.
            set_blocked(c, tx, ty, true);
            break;
        case MAP_OBJECT_PORTAL:
            k_str_copy(o.sprite_path, sizeof o.sprite_path, "objects/dynamic/portal/portal");
            break;
        case MAP_OBJECT_STAIRS_UP:
            k_str_copy(o.sprite_path, sizeof o.sprite_path, "objects/dynamic/stairs-up/stairs-up");
            break;
        case MAP_OBJECT_STAIRS_DOWN:
            k_str_copy(o.sprite_path, sizeof o.sprite_path, "objects/dynamic/stairs-down/stairs-down");
            break;
        case MAP_OBJECT_CHEST:
            k_str_copy(o.sprite_path, sizeof o.sprite_path, "objects/dynamic/chest/chest");
            o.gold_min = chest[0], o.gold_max = chest[1], o.respawn_timer_sec = chest[2], o.required_level = chest[3];
            o.chest_state = 0;
            break;
        case MAP_OBJECT_LANDMARK:
            if (name[0]) k_str_copy(o.display_name, sizeof o.display_name, name);
            if (given_id[0]) k_str_copy(o.id, sizeof o.id, given_id);
            break;
        default:
            break;
    }
}

void remove_map_object(Chunk *c, EditReader &r) {
    const char *id = r.text();
    const int n = std::clamp<int>(c->map_object_count, 0, MAP_OBJECTS_MAX);
    for (int i = 0; i < n; ++i) {
        MapObject &o = c->map_objects[i];
        if (strcmp(o.id, id) != 0) continue;
        // This must come before the swap: o refers to the array slot, and after the next line it
        // would describe another object. An open door leaves the tile's collision untouched.
        if (o.type == MAP_OBJECT_DOOR && !o.is_open) set_blocked(c, o.tile_x, o.tile_y, false);
        o = c->map_objects[n - 1];
        c->map_objects[n - 1] = MapObject{};
        c->map_object_count = n - 1;
        return;
    }
}

/* The operations that name a tile of the chunk; false for a code that is not one of them. */
bool apply_tile_op(Chunk *c, int code, EditReader &r) {
    // May be null when the map could not be made. The chunk's own layers are edited all the same.
    ISO_MAP *iso = c->iso;
    switch (code) {
        // These seven share the layout x, y, value and go on to the common read below the switch.
        case MAP_EDIT_SET_GROUND: case MAP_EDIT_SET_OVERLAY: case MAP_EDIT_SET_HEIGHT: case MAP_EDIT_SET_COLLISION:
        case MAP_EDIT_SET_MUSIC: case MAP_EDIT_SET_TILE_SAFE: case MAP_EDIT_SET_TILE_DARK: break;
        case MAP_EDIT_SET_SEGMENTS: {
            const int x = r.take(), y = r.take(), count = r.take();
            ISO_SEGMENT spans[ISO_MAX_SPANS];
            // The message carries ISO_MAX_SPANS spans of four ints whatever the count says, so all
            // are taken. A missing terrain reads as -1.
            for (ISO_SEGMENT &s : spans) {
                s.bottom = r.take(0), s.top = r.take(0);
                s.top_terrain = r.take(-1), s.side_terrain = r.take(-1);
            }
            // True although nothing was changed: the operation was recognised and its fields
            // consumed, so the caller may go on to the next one.
            if (!in_chunk(x, y) || count < 0 || count > ISO_MAX_SPANS) return true;
            /* The map follows only spans the chunk took, so the two never disagree. */
            if (map_set_tile_segments(c, (unsigned)x, (unsigned)y, spans, (unsigned)count) && iso)
                iso_map_set_segments(iso, x, y, spans, count);
            return true;
        }
        default:
            return false;
    }
    const int x = r.take(), y = r.take(), value = r.take();
    if (!in_chunk(x, y)) return true;
    const int i = tile_index(x, y);
    switch (code) {
        case MAP_EDIT_SET_GROUND:
            c->ground[i] = value;
            // The chunk keeps the value as sent and the map gets one it can draw: with 4 terrains,
            // 9 is stored as ground 9 and terrain 3. The inner max keeps the upper bound from
            // falling below the lower, which std::clamp does not allow.
            if (iso) iso->terrain[i] = std::clamp(value, 0, std::max(0, iso->num_terrains - 1));
            break;
        case MAP_EDIT_SET_OVERLAY:
            c->overlay[i] = value;
            if (iso && iso->overlay) iso->overlay[i] = value;
            break;
        case MAP_EDIT_SET_HEIGHT: {
            const ISO_SEGMENT span = {0, value, -1, -1};
            // A height of 3 becomes one span from 0 to 3. A height below 1 has no solid part and
            // becomes no span at all, while the heightmap still holds the value.
            const int count = value < 1 ? 0 : 1;
            c->segments[i] = ISO_TILE_SEGMENTS{count, {count ? span : ISO_SEGMENT{0, 0, -1, -1}, {0, 0, -1, -1}}};
            c->heightmap[i] = value;
            if (iso) {
                iso_map_set_segments(iso, x, y, &span, count);
                // Written after the spans, so that the map's height equals the chunk's whatever
                // the call before it left there.
                iso->heightmap[i] = value;
            }
            break;
        }
        case MAP_EDIT_SET_COLLISION:
            // The low byte is kept, and any nonzero byte blocks the tile. The map's ability
            // follows the stored byte, not the int that was sent.
            c->collision[i] = (uint8_t)(value & 0xFF);
            if (iso) iso->ability[i] = c->collision[i] ? 3 : 1;
            break;
        case MAP_EDIT_SET_MUSIC:
            c->music[i] = value;
            break;
        case MAP_EDIT_SET_TILE_SAFE:
            c->tile_safe[i] = (uint8_t)(value & 0xFF);
            k_log(LOG_DEBUG, "edit_ack: SET_TILE_SAFE (%d,%d)=%d", x, y, value);
            break;
        case MAP_EDIT_SET_TILE_DARK:
            c->tile_dark[i] = (uint8_t)(value & 0xFF);
            k_log(LOG_DEBUG, "edit_ack: SET_TILE_DARK (%d,%d)=%d", x, y, value);
            break;
        default:
            break;
    }
    return true;
}

}  // namespace

void map_renderer_apply_edit_ack(NETW_MSG *msg) {
    __k_assert(msg, return);
    EditReader r{msg};
    const char *map_id = r.text();
    // The header is read in full before any test, since the log lines below name the chunk.
    // Separate declarators are evaluated left to right, which keeps the fields in message order.
    const int cx = r.take(), cy = r.take(), revision = r.take(), ops = r.take();
    if (!map_renderer_names_current_map(map_id)) {
        k_log(LOG_DEBUG, "edit_ack: chunk (%d,%d) of map '%s' ignored: the current map is '%s'", cx, cy, map_id,
              map_world().meta_set ? map_world().meta.id : "");
        return;
    }
    // The map's name is finished with, and every string slot is free for the first operation. On
    // the early return above, the destructor does this.
    r.release();
    const int slot = cache_find(cx, cy);
    if (slot < 0) {
        k_log(LOG_DEBUG, "edit_ack for uncached chunk (%d,%d) \u2014 ignoring", cx, cy);
        return;
    }
    ChunkCacheEntry &e = map_world().cache[slot];
    Chunk *c = e.chunk;
    if (!c) return;

    for (int op = 0; op < ops; ++op) {
        const int code = r.take();
        if (r.ended) {
            /* A code that is not there would read as 0, an edit of tile (0, 0) nobody sent. */
            k_log(LOG_DEBUG, "edit_ack: the message ends after %d of %d ops", op, ops);
            break;
        }
        // Tile operations are tried first. On false nothing has been taken from the message, so
        // the switch below reads the same operation from its first field.
        if (apply_tile_op(c, code, r)) {
            r.release();
            continue;
        }
        bool known = true;
        switch (code) {
            case MAP_EDIT_ADD_STATIC_OBJECT: add_static_object(c, r); break;
            case MAP_EDIT_REMOVE_STATIC_OBJECT: {
                const char *id = r.text();
                remove_by_id(c->static_objects, c->static_object_count, MAP_STATIC_OBJECTS_MAX, id);
                break;
            }
            case MAP_EDIT_ADD_SPAWN_POINT: add_spawn_point(c, r); break;
            case MAP_EDIT_REMOVE_SPAWN_POINT: {
                const char *id = r.text();
                remove_by_id(c->spawn_points, c->spawn_point_count, MAP_SPAWN_POINTS_MAX, id);
                break;
            }
            // Nothing is done with these two operations, but their fields are still taken, or the
            // next code would be read from the middle of them.
            case MAP_EDIT_IGNORED_16:
                for (int k = 0; k < 4; ++k) r.take();
                r.text();
                break;
            case MAP_EDIT_IGNORED_17:
                r.take(), r.take();
                break;
            case MAP_EDIT_ADD_EMITTER: add_emitter(e, r); break;
            case MAP_EDIT_REMOVE_EMITTER: remove_emitter(e, r); break;
            case MAP_EDIT_SET_SLOPE: {
                // A missing threshold reads as 2, the default used when a chunk is parsed.
                const int enabled = r.take(), threshold = r.take(2);
                c->slope_enabled = enabled != 0;
                c->slope_threshold = threshold;
                k_log(LOG_INFO, "edit_ack: SET_SLOPE enabled=%d threshold=%d", enabled, threshold);
                break;
            }
            case MAP_EDIT_ADD_MAP_OBJECT: add_map_object(c, r); break;
            case MAP_EDIT_REMOVE_MAP_OBJECT: remove_map_object(c, r); break;
            case MAP_EDIT_SET_SAFE:
                c->safe = r.take() != 0;
                k_log(LOG_INFO, "edit_ack: SET_SAFE=%d", c->safe);
                break;
            case MAP_EDIT_SET_DARK_PLACE:
                c->dark_place = r.take() != 0;
                k_log(LOG_INFO, "edit_ack: SET_DARK_PLACE=%d", c->dark_place);
                break;
            default:
                known = false;
                break;
        }
        // The add functions have copied their strings by now, and the removals have finished
        // comparing.
        r.release();
        if (!known) {
            /* The fields of an unknown operation are not known either: what follows cannot be
               read, and taking its next int as a code would turn the rest into random edits. */
            k_log(LOG_DEBUG, "edit_ack: skipping unknown op_type %d", code);
            break;
        }
    }
    c->revision = revision;
    // Run once after the whole batch rather than per edit, so what is derived from the chunk sees
    // its final layers. With 0 operations the revision and this refresh still go through.
    map_renderer_refresh_chunk_derived(slot);
    k_log(LOG_INFO, "applied edit_ack: chunk (%d,%d) rev=%d, %d ops", cx, cy, revision, ops);
}
