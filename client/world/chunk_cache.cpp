/* The chunk cache: slots with an open-addressing index, insertion with its derived data, lights
   and emitters, eviction, the neighbourhood, requests to the server and the parse queue. */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "k_log.h"
#include "k_gui.h"
#include "k_zlib.h"
#include "lighting.h"
#include "msg_types.h"
#include "particles.h"
#include "world/map_world.h"


namespace {

// Masking equals taking the remainder only for a power of two: with 8 buckets the mask is 7, and
// hash 13 lands in bucket 5.
constexpr uint32_t kBucketMask = MAP_RENDERER_BUCKETS - 1;
static_assert((MAP_RENDERER_BUCKETS & kBucketMask) == 0, "the bucket count is a power of two");

// The region is a diamond in chunk coordinates, since dx - dy runs across an isometric screen and
// dx + dy down it. With a span plus margin of 6 both ways, a chunk at (+3,+3) gives 0 and 6 and is
// kept, while (+4,-3) gives 7 and is outside. The 64-bit differences cannot overflow.
bool outside_keep_region(int cx, int cy) {
    const MapWorld &w = map_world();
    const long long dx = (long long)cx - w.centre_cx, dy = (long long)cy - w.centre_cy;
    return llabs(dx - dy) > w.view_span_x + MAP_RENDERER_KEEP_MARGIN ||
           llabs(dx + dy) > w.view_span_y + MAP_RENDERER_KEEP_MARGIN;
}

int emitter_key(int cx, int cy) { return map_renderer_emitter_key(cx, cy); }

/* The bucket holding slot, probing from its key's home; -1 when none does. */
int bucket_of_slot(int slot) {
    // The search starts from the entry's own coordinates, so it must run before they are
    // overwritten. It compares slot numbers, not keys, and steps over deleted markers.
    const ChunkCacheEntry &e = map_world().cache[slot];
    uint32_t i = map_renderer_chunk_hash(e.cx, e.cy);
    for (int probe = 0; probe < MAP_RENDERER_BUCKETS; ++probe, ++i) {
        const int32_t b = map_world().buckets[i & kBucketMask];
        if (b == MAP_RENDERER_BUCKET_EMPTY) return -1;
        if (b == slot) return (int)(i & kBucketMask);
    }
    return -1;
}

/* Deleted markers in the index: each one lengthens every probe that passes it, and a miss only
   ends at an empty bucket. Past this many the index is rebuilt without them. */
constexpr int kDeletedLimit = MAP_RENDERER_BUCKETS / 2;

/* The slot's bucket: the first empty or deleted one from its key's home; -1 when none is free. */
int place_in_index(int slot) {
    // The entry's cx and cy must already be set, as the home bucket is hashed from them.
    const ChunkCacheEntry &e = map_world().cache[slot];
    uint32_t i = map_renderer_chunk_hash(e.cx, e.cy);
    for (int probe = 0; probe < MAP_RENDERER_BUCKETS; ++probe, ++i) {
        int32_t &b = map_world().buckets[i & kBucketMask];
        const ChunkCacheEntry *other = b >= 0 && b < MAP_RENDERER_CACHE_SLOTS ? &map_world().cache[b] : nullptr;
        // A bucket that points to another live slot with the same coordinates is taken over, so
        // that one key does not end up with two buckets on the probe path.
        const bool same = other && b != slot && other->in_use && other->cx == e.cx && other->cy == e.cy;
        if (b == MAP_RENDERER_BUCKET_EMPTY || b == MAP_RENDERER_BUCKET_DELETED || b == slot || same) {
            // Reusing a marker takes it off the count that decides when the index is rebuilt.
            if (b == MAP_RENDERER_BUCKET_DELETED) --map_world().book.deleted_buckets;
            b = slot;
            return (int)(i & kBucketMask);
        }
    }
    return -1;
}

/* Every cached slot again, in slot order, into an index without deleted markers: each key's
   probe sequence then holds only live slots, and every lookup answers as before. */
void rebuild_index() {
    for (int32_t &b : map_world().buckets) b = MAP_RENDERER_BUCKET_EMPTY;
    map_world().book.deleted_buckets = 0;
    for (int slot = 0; slot < MAP_RENDERER_CACHE_SLOTS; ++slot)
        if (map_world().cache[slot].in_use) place_in_index(slot);
}

bool queued_job(int cx, int cy) {
    for (int i = 0; i < map_world().parse_queue.count; ++i) {
        const ChunkParseJob &j = map_world().parse_queue.jobs[i];
        if (j.in_use && j.cx == cx && j.cy == cy) return true;
    }
    return false;
}

/* Takes job i out of the queue: the last job moves into its place. */
ChunkParseJob take_job(int i) {
    // The job is copied out first, and its payload then belongs to the caller. Clearing the
    // vacated tail keeps the queue from holding a payload pointer twice. With jobs A, B, C, taking
    // 0 leaves C, B, so a caller walking the queue must look at index i again.
    ChunkParseJob job = map_world().parse_queue.jobs[i];
    const int last = --map_world().parse_queue.count;
    map_world().parse_queue.jobs[i] = map_world().parse_queue.jobs[last];
    map_world().parse_queue.jobs[last] = ChunkParseJob{};
    return job;
}

bool names_current_map(const char *map_id) { return map_renderer_names_current_map(map_id) != 0; }

/* A string field of the message as a C string, freed with free(); NULL when absent. */
struct TakenText {
    char *text = nullptr;
    ~TakenText() { free(text); }
};

void register_emitters_and_lights(int slot) {
    // Expects a filled entry with light_count at 0, as cache_hash_insert leaves it; calling it
    // twice without an eviction between would register the chunk's emitters again.
    ChunkCacheEntry &e = map_world().cache[slot];
    const Chunk *c = e.chunk;
    if (c->emitter_count <= 0) return;
    const int count = std::min(c->emitter_count, MAP_EMITTERS_MAX);
    particles_instantiate_chunk_emitters(emitter_key(e.cx, e.cy), c->emitters, count, e.cx, e.cy);
    // The light limit ends only this loop: the emitters have all been handed to the particles by
    // then, so those past the limit still emit but cast no light.
    for (int i = 0; i < count && e.light_count < MAP_RENDERER_CHUNK_LIGHTS_MAX; ++i) {
        const ChunkEmitter &em = c->emitters[i];
        const ParticleEmitterDef *def = particle_emitter_def_find(em.def_id);
        // Written as a negated comparison so that a NaN intensity is skipped as well.
        if (!def || def->light_radius <= 0 || !(def->light_intensity > 0.0f)) continue;
        // Tiles are numbered row by row: were a chunk 32 wide, tile (5, 2) would be 5 + 32 * 2 =
        // 69. An index outside the chunk reads no height, and the light then stands at height 0.
        const long long tile = (long long)em.tile_x + (long long)MAP_CHUNK_SIZE * em.tile_y;
        const double base = (tile >= 0 && tile < MAP_CHUNK_TILES) ? (double)c->heightmap[tile] + em.offset_z : 0.0;
        // Half a tile is added to put the light in the middle of its tile, and the 0 to 255
        // colours become 0 to 1.
        const int light = lighting_add_light(
            (float)((double)e.cx * MAP_CHUNK_SIZE + em.tile_x + 0.5), (float)((double)e.cy * MAP_CHUNK_SIZE + em.tile_y + 0.5),
            (float)base, def->r_start / 255.0f, def->g_start / 255.0f, def->b_start / 255.0f, def->light_intensity,
            (float)def->light_radius, LIGHTING_FALLOFF_QUADRATIC);
        // Only handles that were really given are kept; cache_evict later removes the lights
        // through this list.
        if (light >= 0) e.lights[e.light_count++] = light;
    }
}

}  // namespace

double map_renderer_now(void) { return k_gui_now(); }

/* The current map, when one is known: a chunk message naming another is stale. */
int map_renderer_names_current_map(const char *map_id) {
    // A message without a map name cannot be told to be stale and counts as the current map's.
    if (!map_id || !map_id[0]) return 1;
    const MapWorld &w = map_world();
    const bool known = w.meta_set || !map_world().book.request_map_id.empty();
    if (!known) return 1;
    // Either name is enough: the loaded metadata, or the map last asked for, which covers replies
    // that come while no metadata is set.
    return (w.meta_set && strcmp(map_id, w.meta.id) == 0) || map_world().book.request_map_id == map_id;
}

// Chunk (2, 3) gives 20003. Keys stay distinct while the cy values span fewer than 10000, and the
// unsigned arithmetic lets negative coordinates wrap without signed overflow.
int map_renderer_emitter_key(int cx, int cy) { return (int)((uint32_t)cx * 10000u + (uint32_t)cy); }

// Placing, finding and removing must all start from this same value; each caller masks it down to
// a bucket. The casts make negative coordinates wrap in a defined way.
uint32_t map_renderer_chunk_hash(int cx, int cy) {
    return ((uint32_t)cx * 73856093u) ^ ((uint32_t)cy * 19349663u);
}

void map_world_init(void) {
    // Live slots are evicted before the memset, which would otherwise wipe the only pointers to
    // their chunks and the handles of their lights.
    for (int slot = 0; slot < MAP_RENDERER_CACHE_SLOTS; ++slot)
        if (map_world().cache[slot].in_use) cache_evict(slot);
    map_world().meta = MapMeta{};
    map_world().meta_set = 0;
    memset(map_world().cache, 0, sizeof map_world().cache);
    // The index cannot simply be zeroed, since 0 is a valid slot number.
    for (int32_t &b : map_world().buckets) b = MAP_RENDERER_BUCKET_EMPTY;
    map_world().book.deleted_buckets = 0;
    map_world().projection_set = 0;
    map_world().half_w = map_world().half_h = 0.0f;
    map_world().smooth_height = 0;
    music_index_load(nullptr, &map_world().music_index);
}

// Returns the slot, or -1. The slot number holds only until the next insertion or eviction, either
// of which may give the slot to another chunk.
int cache_find(int cx, int cy) {
    uint32_t i = map_renderer_chunk_hash(cx, cy);
    for (int probe = 0; probe < MAP_RENDERER_BUCKETS; ++probe, ++i) {
        const int32_t b = map_world().buckets[i & kBucketMask];
        if (b == MAP_RENDERER_BUCKET_EMPTY) return -1;
        // A deleted marker is stepped over and does not end the search, because the wanted key may
        // have been placed beyond it.
        if (b < 0 || b >= MAP_RENDERER_CACHE_SLOTS) continue;
        const ChunkCacheEntry &e = map_world().cache[b];
        if (e.in_use && e.cx == cx && e.cy == cy) return b;
    }
    return -1;
}

// The chunk still belongs to the cache: the pointer is good only until its slot is evicted.
Chunk *map_renderer_get_chunk(int cx, int cy) {
    const int slot = cache_find(cx, cy);
    return slot >= 0 ? map_world().cache[slot].chunk : nullptr;
}

// Works the lists out anew from zero, so it can be called again whenever the heights or the
// objects of a cached chunk change.
void map_renderer_refresh_chunk_derived(int slot) {
    if (slot < 0 || slot >= MAP_RENDERER_CACHE_SLOTS || !map_world().cache[slot].chunk) return;
    ChunkCacheEntry &e = map_world().cache[slot];
    Chunk *c = e.chunk;
    e.raised_count = 0;
    e.max_height = 0;
    for (int i = 0; i < MAP_CHUNK_TILES; ++i) {
        const int h = c->heightmap[i];
        if (h > 0) e.raised_tiles[e.raised_count++] = (int16_t)i;
        // The maximum starts at 0, so a chunk with nothing above ground level reports 0 even if
        // all its heights are negative.
        e.max_height = std::max(e.max_height, h);
    }
    // The object definitions are loaded on first need. While the table stays empty, each refresh
    // tries again.
    if (static_object_defs_count() == 0) static_object_defs_load_assets();
    e.wall_count = 0;
    const int objects = std::clamp(c->static_object_count, 0, MAP_STATIC_OBJECTS_MAX);
    for (int i = 0; i < objects && e.wall_count < MAP_CHUNK_TILES; ++i) {
        ChunkStaticObject &so = c->static_objects[i];
        // A definition once found is kept in the object, so later refreshes skip the lookup; an
        // unknown id is looked up again each time.
        if (!so.def) so.def = static_object_def_find(so.object_id);
        if (!so.def || !so.def->is_wall) continue;
        const long long tile = (long long)so.tile_x + (long long)MAP_CHUNK_SIZE * so.tile_y;
        if (tile >= 0 && tile < MAP_CHUNK_TILES) e.wall_tiles[e.wall_count++] = (int16_t)tile;
    }
}

// Takes ownership of the chunk, which must not be the one already cached: an entry with the same
// coordinates is evicted, and its chunk freed, to make room for it.
void cache_hash_insert(Chunk *chunk) {
    if (!chunk) return;
    const int cx = chunk->cx, cy = chunk->cy;
    int slot = cache_find(cx, cy);
    if (slot < 0) {
        for (int i = 0; i < MAP_RENDERER_CACHE_SLOTS && slot < 0; ++i)
            if (!map_world().cache[i].in_use) slot = i;
    }
    // A slot is chosen in this order: the one holding the same coordinates, a free one, one
    // outside the keep region, and at last slot 0, even if that chunk is in view. An insertion
    // therefore always gets a slot.
    if (slot < 0) {
        for (int i = 0; i < MAP_RENDERER_CACHE_SLOTS && slot < 0; ++i)
            if (outside_keep_region(map_world().cache[i].cx, map_world().cache[i].cy)) slot = i;
        if (slot < 0) slot = 0;
    }
    // The eviction comes before the new coordinates are written, as it needs the old ones to find
    // the emitters and the bucket.
    if (map_world().cache[slot].in_use) cache_evict(slot);

    ChunkCacheEntry &e = map_world().cache[slot];
    e.cx = cx;
    e.cy = cy;
    e.in_use = 1;
    e.light_count = 0;
    e.chunk = chunk;

    if (place_in_index(slot) < 0) k_log(LOG_ERR, "cache_hash_insert: bucket array full (cx=%d cy=%d)", cx, cy);

    map_renderer_refresh_chunk_derived(slot);
    // The chunk has arrived, so its request is no longer waited for; for a chunk loaded from disk
    // there is usually none to remove.
    pending_request_remove(cx, cy);
    register_emitters_and_lights(slot);
}

void cache_evict(int slot) {
    if (slot < 0 || slot >= MAP_RENDERER_CACHE_SLOTS) return;
    ChunkCacheEntry &e = map_world().cache[slot];
    // Everything registered under the chunk is undone before the chunk is freed: the lights by
    // their stored handles, the emitters by the key made from its coordinates.
    for (int i = 0; i < e.light_count && i < MAP_RENDERER_CHUNK_LIGHTS_MAX; ++i)
        if (e.lights[i] >= 0) lighting_remove_light((unsigned)e.lights[i]);
    e.light_count = 0;
    if (e.chunk) {
        particles_remove_chunk_emitters(emitter_key(e.cx, e.cy));
        if (e.chunk->iso) iso_map_free(&e.chunk->iso);
        free(e.chunk);
    }
    /* A free slot has no bucket; probing with its stale key could only find another's. */
    const int b = e.in_use ? bucket_of_slot(slot) : -1;
    if (b >= 0) {
        // Emptying the bucket would cut probe paths. If A and B both belong in bucket 3 and B was
        // placed in 4, an empty bucket 3 after A's removal would make cache_find report B as
        // missing.
        map_world().buckets[b] = MAP_RENDERER_BUCKET_DELETED;
        ++map_world().book.deleted_buckets;
    }
    e.chunk = nullptr;
    e.in_use = 0;
    // This waits until in_use is cleared, or the rebuild would put the evicted slot back into the
    // index.
    if (map_world().book.deleted_buckets > kDeletedLimit) rebuild_index();
}

void map_renderer_set_center(int cx, int cy) {
    // The centre is stored first because outside_keep_region measures from it.
    map_world().centre_cx = cx;
    map_world().centre_cy = cy;
    for (int slot = 0; slot < MAP_RENDERER_CACHE_SLOTS; ++slot) {
        const ChunkCacheEntry &e = map_world().cache[slot];
        if (!e.in_use || !outside_keep_region(e.cx, e.cy)) continue;
        k_log(LOG_DEBUG, "evicting chunk (%d,%d) \u2014 outside neighborhood", e.cx, e.cy);
        cache_evict(slot);
    }
}

void pending_request_remove(int cx, int cy) {
    ChunkRequestList &p = map_world().book.pending;
    for (int i = 0; i < p.count;) {
        if (p.requests[i].cx == cx && p.requests[i].cy == cy) {
            // The last request moves into the gap, so the index stays put to examine it too. The
            // scan goes on to the end and removes duplicates.
            p.requests[i] = p.requests[--p.count];
        } else {
            ++i;
        }
    }
}

void map_renderer_request_chunk(NETWORK *connection, const char *map_id, int cx, int cy) {
    __k_assert(connection && map_id, return);
    // A chunk that is cached or waiting to be parsed is not asked for again, which lets callers
    // repeat their requests freely.
    if (cache_find(cx, cy) >= 0 || queued_job(cx, cy)) return;
    ChunkRequestList &p = map_world().book.pending;
    const double now = map_renderer_now();
    for (int i = 0; i < p.count; ++i) {
        if (p.requests[i].cx != cx || p.requests[i].cy != cy) continue;
        if (now - p.requests[i].sent_at < MAP_RENDERER_RETRY_SEC) return;
        // The old record is dropped once its retry time has passed and added again only after a
        // successful send. If building or sending fails, the next call may therefore try at once.
        p.requests[i] = p.requests[--p.count];
        break;
    }

    NETW_MSG *msg = nullptr;
    if (!create_msg(&msg)) return;
    const bool built = msg_begin(msg, MSG_CHUNK_REQUEST) && add_strdup_to_msg(msg, map_id) &&
                       add_int_to_msg(msg, cx) && add_int_to_msg(msg, cy);
    if (!built) {
        delete_msg(&msg);
        return;
    }
    if (!msg_send(connection, &msg)) return;
    // Remembered only once a request has gone out; names_current_map then accepts the reply even
    // without metadata.
    map_world().book.request_map_id = map_id;
    // A full list forgets its oldest request. A reply to it is still accepted, as the handler does
    // not consult this list; the chunk may just be asked for again sooner.
    if (p.count >= MAP_RENDERER_PENDING_MAX) {
        int oldest = 0;
        for (int i = 1; i < p.count; ++i)
            if (p.requests[i].sent_at < p.requests[oldest].sent_at) oldest = i;
        p.requests[oldest] = p.requests[--p.count];
    }
    p.requests[p.count++] = ChunkRequest{cx, cy, now};
    k_log(LOG_DEBUG, "requested chunk (%d,%d)", cx, cy);
}

void map_renderer_request_around(NETWORK *connection, const char *map_id, int pcx, int pcy) {
    const MapWorld &w = map_world();
    if (!connection || !map_id || !w.meta_set) return;
    const int sx = w.view_span_x + MAP_RENDERER_REQUEST_MARGIN, sy = w.view_span_y + MAP_RENDERER_REQUEST_MARGIN;
    // Within both limits neither |dx| nor |dy| can exceed (sx + sy) / 2, here rounded up: sx = 3
    // and sy = 2 give 3 rings.
    const int rings = (sx + sy + 1) / 2;
    const long long x0 = w.meta.origin_cx, y0 = w.meta.origin_cy;
    const long long x1 = x0 + w.meta.chunk_grid_w, y1 = y0 + w.meta.chunk_grid_h;
    for (int ring = 0; ring <= rings; ++ring) {
        for (int dy = -ring; dy <= ring; ++dy) {
            for (int dx = -ring; dx <= ring; ++dx) {
                // Only the rim of the square is taken, its inside having been covered by the
                // smaller rings, so the nearest chunks are requested first.
                if (std::max(abs(dx), abs(dy)) != ring) continue;
                // The same diamond as the keep region, with its own margin. A request margin above
                // the keep margin would fetch chunks that map_renderer_set_center then evicts.
                if (abs(dy - dx) > sx || abs(dx + dy) > sy) continue;
                const long long x = (long long)pcx + dx, y = (long long)pcy + dy;
                if (x < x0 || x >= x1 || y < y0 || y >= y1) continue;
                map_renderer_request_chunk(connection, map_id, (int)x, (int)y);
            }
        }
    }
}

void map_renderer_handle_chunk_data(NETW_MSG *msg) {
    __k_assert(msg, return);
    TakenText map_id;
    get_str_from_msg(msg, &map_id.text);
    int cx = 0, cy = 0, compressed = 0;
    get_int_from_msg(msg, &cx);
    get_int_from_msg(msg, &cy);
    get_int_from_msg(msg, &compressed);
    K_STR *payload = nullptr;
    // From here on this function owns the payload, and each way out frees it, queues it or hands
    // it to chunk_parse_and_store.
    if (!get_kstr_from_msg(msg, &payload) || !payload) {
        k_log(LOG_ERR, "MSG_CHUNK_DATA: missing payload");
        return;
    }
    if (!names_current_map(map_id.text)) {
        k_log(LOG_DEBUG, "MSG_CHUNK_DATA: chunk (%d,%d) of map '%s' dropped: the current map is '%s'", cx, cy,
              map_id.text, map_world().meta_set ? map_world().meta.id : map_world().book.request_map_id.c_str());
        free_kstr(payload);
        return;
    }
    // The request counts as answered before the data is parsed, so a chunk that fails to parse can
    // be asked for again without waiting for the retry time.
    pending_request_remove(cx, cy);
    for (int i = 0; i < map_world().parse_queue.count; ++i) {
        ChunkParseJob &j = map_world().parse_queue.jobs[i];
        if (!j.in_use || j.cx != cx || j.cy != cy) continue;
        if (j.payload)
            free_kstr(j.payload);
        else
            k_log(LOG_DEBUG, "%s is already NULL", "&parse_queue.jobs[i].payload");
        // A newer payload replaces the waiting one in its place, which keeps the queue to one job
        // per chunk and spares parsing outdated data.
        j.payload = payload;
        j.compressed = compressed;
        return;
    }
    // With the queue full the chunk is parsed at once: that costs time in this call but loses no
    // data.
    if (map_world().parse_queue.count >= MAP_RENDERER_PARSE_JOBS_MAX) {
        chunk_parse_and_store(cx, cy, compressed, payload);
        return;
    }
    map_world().parse_queue.jobs[map_world().parse_queue.count++] = ChunkParseJob{cx, cy, compressed, payload, 1};
}

void map_renderer_handle_chunk_deleted(NETW_MSG *msg) {
    __k_assert(msg, return);
    TakenText map_id;
    get_str_from_msg(msg, &map_id.text);
    int cx = 0, cy = 0;
    get_int_from_msg(msg, &cx);
    get_int_from_msg(msg, &cy);
    if (!names_current_map(map_id.text)) {
        k_log(LOG_DEBUG, "MSG_CHUNK_DELETED: chunk (%d,%d) of map '%s' ignored: the current map is '%s'", cx, cy,
              map_id.text, map_world().meta_set ? map_world().meta.id : map_world().book.request_map_id.c_str());
        return;
    }
    // A chunk that is not cached needs no eviction, and the message ends there.
    const int slot = cache_find(cx, cy);
    if (slot < 0) return;
    cache_evict(slot);
    k_log(LOG_INFO, "map_renderer: evicted deleted chunk (%d,%d)", cx, cy);
}

int map_renderer_pump_parse_queue(double budget_ms, int pcx, int pcy) {
    if (map_world().parse_queue.count <= 0) return 0;
    const double t0 = map_renderer_now();
    const double budget_s = budget_ms / 1000.0;
    int taken = 0;
    for (int i = 0; i < map_world().parse_queue.count;) {
        const ChunkParseJob &j = map_world().parse_queue.jobs[i];
        // The nearness is worked out before take_job, which overwrites the job that j refers to.
        const bool near = j.in_use && llabs((long long)j.cx - pcx) <= MAP_RENDERER_NEAR_CHUNKS &&
                          llabs((long long)j.cy - pcy) <= MAP_RENDERER_NEAR_CHUNKS;
        if (!near) {
            ++i;
            continue;
        }
        // The index is not advanced, as the last job has just moved to this place and is still to
        // be looked at.
        const ChunkParseJob job = take_job(i);
        chunk_parse_and_store(job.cx, job.cy, job.compressed, job.payload);
        ++taken;
    }
    if (map_world().parse_queue.count == 0) return taken;
    // Near chunks are all parsed whatever they cost. With a budget of 4 ms, near jobs that took 5
    // leave the rest for a later call. When none was near, at least one job is parsed even on a
    // budget of 0, so the queue always shrinks.
    if (taken > 0 && map_renderer_now() - t0 >= budget_s) return taken;
    while (map_world().parse_queue.count > 0) {
        // Taking the front moves the last job there, so the order is not that of arrival: A, B, C,
        // D are parsed as A, D, C, B.
        const ChunkParseJob job = take_job(0);
        chunk_parse_and_store(job.cx, job.cy, job.compressed, job.payload);
        ++taken;
        if (map_renderer_now() - t0 >= budget_s) break;
    }
    return taken;
}

// Consumes the payload on every path, so callers must not touch it afterwards.
void chunk_parse_and_store(int cx, int cy, int compressed, K_STR *payload) {
    if (compressed) {
        // The compressed text is freed whether or not it could be unpacked; from then on only the
        // unpacked one is used.
        K_STR *inflated = payload ? unzip_kstr(payload) : nullptr;
        if (payload)
            free_kstr(payload);
        else
            k_log(LOG_DEBUG, "%s is already NULL", "&payload");
        if (!inflated) {
            k_log(LOG_ERR, "MSG_CHUNK_DATA: decompression failed for (%d,%d)", cx, cy);
            return;
        }
        payload = inflated;
    }
    Chunk *chunk = nullptr;
    if (payload && payload->data) {
        /* The text ends at its written length, whatever the buffer holds beyond it. */
        const size_t n = std::min(payload->written, payload->length);
        payload->data[n] = '\0';
        chunk = parse_chunk_from_json(payload->data, &map_world().meta);
    }
    if (payload) free_kstr(payload);
    if (!chunk) {
        k_log(LOG_ERR, "MSG_CHUNK_DATA: parse failed for (%d,%d)", cx, cy);
        return;
    }
    // The log uses the coordinates the parsed chunk carries, the ones it is cached under, and not
    // those of the message. They are copied before the cache takes the chunk over.
    const int ccx = chunk->cx, ccy = chunk->cy;
    cache_hash_insert(chunk);
    k_log(LOG_DEBUG, "cached chunk (%d,%d) from server", ccx, ccy);
}

int map_renderer_load_chunk_local(const char *map_dir, int cx, int cy) {
    __k_assert(map_dir, return FALSE);
    // The loader needs the map's metadata, so nothing is loaded before it is set.
    if (!map_world().meta_set) return FALSE;
    Chunk *chunk = nullptr;
    K_ALLOC(chunk, Chunk, 1);
    if (!chunk) return FALSE;
    if (!map_load_chunk(map_dir, &map_world().meta, cx, cy, chunk)) {
        // A failed load can leave part of the chunk built. The cache has not taken it over yet, so
        // it is freed here.
        if (chunk->iso) iso_map_free(&chunk->iso);
        free(chunk);
        return FALSE;
    }
    cache_hash_insert(chunk);
    return TRUE;
}

void map_renderer_clear_parse_queue(void) {
    // The payloads are freed before the queue is reset, as the jobs hold the only pointers to
    // them.
    for (int i = 0; i < map_world().parse_queue.count; ++i)
        if (map_world().parse_queue.jobs[i].payload) free_kstr(map_world().parse_queue.jobs[i].payload);
    map_world().parse_queue = ChunkParseQueue{};
}

// Drops what belongs to the old map: chunks, waiting payloads and requests. The metadata and the
// centre are left for the caller to replace.
void map_renderer_clear_chunks(void) {
    int cleared = 0;
    for (int slot = 0; slot < MAP_RENDERER_CACHE_SLOTS; ++slot) {
        if (!map_world().cache[slot].in_use) continue;
        cache_evict(slot);
        ++cleared;
    }
    map_renderer_clear_parse_queue();
    /* A request of the old map answered after the switch would cache its chunk into the new one. */
    map_world().book.pending.count = 0;
    // With the id cleared, only the metadata tells which map is current until the next request is
    // sent.
    map_world().book.request_map_id.clear();
    k_log(LOG_INFO, "map_renderer: cleared %d chunk(s) on map switch", cleared);
}

void map_world_shutdown(void) {
    for (int slot = 0; slot < MAP_RENDERER_CACHE_SLOTS; ++slot)
        if (map_world().cache[slot].in_use) cache_evict(slot);
    map_renderer_clear_parse_queue();
    // Without metadata, map_renderer_request_around and map_renderer_load_chunk_local return at
    // once, so neither refills the cache after the shutdown.
    map_world().meta_set = 0;
}
