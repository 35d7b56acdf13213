/* Fuzzes the map loaders with JSON text from files: the input is written once as a map directory's
   "map.json" and once as its chunk file "0_0.json". Whatever loads must hold the limits the
   records document, and loading the same file twice gives the same record. */
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_files.h"
#include "map.h"

namespace {

// Set once in LLVMFuzzerInitialize, then shared by the loads and by remove_dir at exit.
std::string g_dir;
// Two records allocated once and reused for each input. Their iso pointers are null again after an
// input that passes the checks, so no map is carried into the next load.
Chunk *g_chunk[2];

// The files go first, because rmdir removes only an empty directory.
void remove_dir() {
    unlink((g_dir + "/map.json").c_str());
    unlink((g_dir + "/0_0.json").c_str());
    rmdir(g_dir.c_str());
}

// Traps unless the counts, enum values and texts of a loaded record are within bounds. The counts
// are tested before the loops that use them as limits, so those loops stay inside the arrays.
void check_meta(const MapMeta &m) {
    if (m.chunk_grid_w < 1 || m.chunk_grid_w > MAP_GRID_MAX || m.chunk_grid_h < 1 || m.chunk_grid_h > MAP_GRID_MAX)
        __builtin_trap();
    if (m.ground_count < 0 || m.ground_count > MAP_TILESETS_MAX || m.overlay_count < 0 ||
        m.overlay_count > MAP_TILESETS_MAX)
        __builtin_trap();
    if (m.projection < MAP_PROJ_CLASSIC || m.projection > MAP_PROJ_STAGGERED) __builtin_trap();
    // Here -1 is accepted beside the real facings; facing_ok, used for chunk records, refuses it.
    if (m.spawn_facing < -1 || m.spawn_facing >= FACING_COUNT) __builtin_trap();
    if (!fuzz_terminated(m.id) || !fuzz_terminated(m.display_name) || !fuzz_terminated(m.default_music))
        __builtin_trap();
    for (int i = 0; i < m.ground_count; ++i)
        if (!fuzz_terminated(m.ground[i].name) || !fuzz_terminated(m.ground[i].asset)) __builtin_trap();
    for (int i = 0; i < m.overlay_count; ++i)
        if (!fuzz_terminated(m.overlay[i].name) || !fuzz_terminated(m.overlay[i].asset)) __builtin_trap();
}

bool facing_ok(int32_t f) { return f >= 0 && f < FACING_COUNT; }

// The meta passed here must be the one the chunk was loaded with, since the height check depends
// on its max_height.
void check_chunk(const Chunk &c, const MapMeta &meta) {
    if (c.loaded != 1 || !c.iso || c.format_version != MAP_CHUNK_FORMAT_VERSION || c.grid_revision != -1)
        __builtin_trap();
    for (int i = 0; i < MAP_CHUNK_TILES; ++i) {
        const ISO_TILE_SEGMENTS &seg = c.segments[i];
        // Tested before seg.count is used as an index on the next line.
        if (!map_segments_valid(&seg)) __builtin_trap();
        const int top = seg.count > 0 ? seg.spans[seg.count - 1].top : 0;
        // The height is the top of the last span, capped at max_height: a top of 12 under a limit
        // of 8 must be stored as 8. A tile without spans counts as top 0.
        if (c.heightmap[i] != (top < meta.max_height ? top : meta.max_height)) __builtin_trap();
    }
    if (c.travel_point_count < 0 || c.travel_point_count > MAP_TRAVEL_POINTS_MAX || c.spawn_point_count < 0 ||
        c.spawn_point_count > MAP_SPAWN_POINTS_MAX || c.static_object_count < 0 ||
        c.static_object_count > MAP_STATIC_OBJECTS_MAX || c.emitter_count < 0 || c.emitter_count > MAP_EMITTERS_MAX ||
        c.map_object_count < 0 || c.map_object_count > MAP_OBJECTS_MAX)
        __builtin_trap();
    if (!fuzz_terminated(c.music_override) || !fuzz_terminated(c.chunk_name)) __builtin_trap();
    for (int i = 0; i < c.travel_point_count; ++i) {
        const TravelPoint &t = c.travel_points[i];
        if (!facing_ok(t.exit_facing) || !facing_ok(t.arrive_facing) || (t.bidirectional != 0 && t.bidirectional != 1) ||
            !fuzz_terminated(t.target_map))
            __builtin_trap();
    }
    for (int i = 0; i < c.spawn_point_count; ++i) {
        const SpawnPoint &s = c.spawn_points[i];
        if (!facing_ok(s.facing) || s.patrol_count < 0 || s.patrol_count > MAP_PATROL_MAX || !fuzz_terminated(s.id) ||
            !fuzz_terminated(s.type) || !fuzz_terminated(s.entity_id))
            __builtin_trap();
    }
    for (int i = 0; i < c.static_object_count; ++i) {
        const ChunkStaticObject &s = c.static_objects[i];
        if ((s.interactive != 0 && s.interactive != 1) || !fuzz_terminated(s.id) || !fuzz_terminated(s.object_id) ||
            !fuzz_terminated(s.iso_dir) || !fuzz_terminated(s.loot_table))
            __builtin_trap();
    }
    for (int i = 0; i < c.map_object_count; ++i) {
        const MapObject &o = c.map_objects[i];
        if (o.loot_count < 0 || o.loot_count > MAP_LOOT_MAX || !fuzz_terminated(o.id) ||
            !fuzz_terminated(o.sprite_path) || !fuzz_terminated(o.iso_dir) || !fuzz_terminated(o.display_name) ||
            !fuzz_terminated(o.lock_item_id) || !fuzz_terminated(o.target_map))
            __builtin_trap();
        // A minimum of at least 1 and a maximum no lower than it make both quantities positive.
        for (int k = 0; k < o.loot_count; ++k)
            if (o.loot[k].min_qty < 1 || o.loot[k].max_qty < o.loot[k].min_qty || !fuzz_terminated(o.loot[k].item_id))
                __builtin_trap();
    }
    for (int i = 0; i < c.emitter_count; ++i) {
        const ChunkEmitter &e = c.emitters[i];
        if (!e.def_id[0] || !fuzz_terminated(e.def_id) || (e.active != 0 && e.active != 1)) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/fuzz_map.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    g_dir = tmpl;
    // Registered after g_dir was constructed, so at exit it runs before that string is destroyed.
    atexit(remove_dir);
    // Taken by reference so that the allocation is stored in the array itself. calloc makes both
    // records start with identical bytes, which the later memcmp relies on.
    for (Chunk *&c : g_chunk) {
        c = static_cast<Chunk *>(calloc(1, sizeof(Chunk)));
        if (!c) abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!fuzz_write_file(g_dir + "/map.json", data, size) || !fuzz_write_file(g_dir + "/0_0.json", data, size)) return 0;

    MapMeta meta, meta2;
    // memset clears the padding too, which the memcmp of the whole structs also compares.
    memset(&meta, 0, sizeof meta);
    memset(&meta2, 0, sizeof meta2);
    const int meta_ok = map_load_meta(g_dir.c_str(), &meta);
    if (meta_ok) {
        check_meta(meta);
        if (!map_load_meta(g_dir.c_str(), &meta2) || memcmp(&meta, &meta2, sizeof meta) != 0) __builtin_trap();
    }

    /* The chunk is read against a one-chunk grid at (0, 0); a map.json that loaded lends its
       height limit, terrain count and projection. */
    MapMeta grid{};
    // With a 1 by 1 grid, (0, 0) is the only chunk position, matching the one chunk file written.
    grid.chunk_grid_w = grid.chunk_grid_h = 1;
    grid.max_height = meta_ok ? meta.max_height : MAP_DEFAULT_MAX_HEIGHT;
    grid.ground_count = meta_ok ? meta.ground_count : 4;
    grid.projection = meta_ok ? meta.projection : MAP_PROJ_ISOMETRIC;

    int loaded[2];
    for (int k = 0; k < 2; ++k) loaded[k] = map_load_chunk(g_dir.c_str(), &grid, 0, 0, g_chunk[k]);
    if (loaded[0] != loaded[1]) __builtin_trap();
    if (loaded[0]) {
        check_chunk(*g_chunk[0], grid);
        // Each load has its own iso allocation, so the pointers differ even when the contents
        // agree. They are moved out before the byte comparison and freed through these copies,
        // which leaves no dangling pointer in the reused records.
        ISO_MAP *iso[2] = {g_chunk[0]->iso, g_chunk[1]->iso};
        g_chunk[0]->iso = g_chunk[1]->iso = nullptr;
        // Compares padding and unused array entries as well; both records have been through the
        // same loads in the same order.
        if (memcmp(g_chunk[0], g_chunk[1], sizeof(Chunk)) != 0) __builtin_trap();
        iso_map_free(&iso[0]);
        iso_map_free(&iso[1]);
    } else if (g_chunk[0]->iso || g_chunk[1]->iso || g_chunk[0]->loaded) {
        // A refused chunk must leave no iso map behind and must not be marked as loaded.
        __builtin_trap();
    }
    return 0;
}
