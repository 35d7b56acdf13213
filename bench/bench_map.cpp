/* Loading one full chunk file (every layer, two spans on every tile, every list at its capacity)
   with map_load_chunk, against the floor of any loader of that text: a bare cJSON_Parse and
   cJSON_Delete of the same bytes already in memory. */
#include <benchmark/benchmark.h>

#include <cjson/cJSON.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "map.h"

namespace {

// Makes an array with one number per tile, passing the tile index to value. The caller owns the
// array until it is added to a parent.
cJSON *layer(int (*value)(int)) {
    cJSON *a = cJSON_CreateArray();
    for (int i = 0; i < MAP_CHUNK_TILES; ++i) cJSON_AddItemToArray(a, cJSON_CreateNumber(value(i)));
    return a;
}

// Gives each of the n keys a text made of the key and i, then a tile position that runs row by row
// over 32 columns. With i = 70, target_map becomes target_map_70 and the tile is (6, 2); positions
// repeat after 1024 objects.
cJSON *text_object(const char *const *keys, int n, int i) {
    cJSON *o = cJSON_CreateObject();
    for (int k = 0; k < n; ++k)
        cJSON_AddStringToObject(o, keys[k], (std::string(keys[k]) + "_" + std::to_string(i)).c_str());
    cJSON_AddNumberToObject(o, "tile_x", i % 32);
    cJSON_AddNumberToObject(o, "tile_y", i / 32 % 32);
    return o;
}

// Builds the whole document as one cJSON tree and returns its printed text. Each item added passes
// to its parent, so deleting the root at the end frees everything.
std::string full_chunk_text() {
    cJSON *c = cJSON_CreateObject();
    cJSON_AddStringToObject(c, "magic", MAP_CHUNK_MAGIC);
    cJSON_AddNumberToObject(c, "format_version", MAP_CHUNK_FORMAT_VERSION);
    cJSON_AddNumberToObject(c, "cx", 0);
    cJSON_AddNumberToObject(c, "cy", 0);
    cJSON_AddNumberToObject(c, "revision", 12);
    // Values run from 0 to 4, which agrees with the ground_count of 5 that ChunkFile puts in the
    // meta.
    cJSON_AddItemToObject(c, "ground", layer([](int i) { return i % 5; }));
    cJSON_AddItemToObject(c, "overlay", layer([](int i) { return i % 3; }));
    cJSON *segs = cJSON_CreateArray();
    for (int i = 0; i < MAP_CHUNK_TILES; ++i) {
        const int b = i % 4;
        // The second span starts one above the end of the first, so the two never overlap. Tile 7
        // has b = 3, giving spans 3 to 5 and 6 to 9; that is the highest case and stays below the
        // max_height of 16 in ChunkFile's meta.
        int a[4] = {b, b + 2, 1, 2}, s[4] = {b + 3, b + 6, 2, 1};
        cJSON *tile = cJSON_CreateArray();
        cJSON_AddItemToArray(tile, cJSON_CreateIntArray(a, 4));
        cJSON_AddItemToArray(tile, cJSON_CreateIntArray(s, 4));
        cJSON_AddItemToArray(segs, tile);
    }
    cJSON_AddItemToObject(c, "segments", segs);
    cJSON_AddItemToObject(c, "collision", layer([](int i) { return i % 7 == 0 ? 1 : 0; }));
    cJSON_AddItemToObject(c, "music", layer([](int i) { return i % 2; }));
    cJSON_AddStringToObject(c, "music_override", "musics/cave.ogg");
    cJSON_AddStringToObject(c, "chunk_name", "Deep cave");

    static const char *const tp_keys[] = {"target_map", "exit_facing"};
    cJSON *tps = cJSON_CreateArray();
    // The lists here and below run to the MAP_..._MAX constants, so the text grows with those
    // limits when they change.
    for (int i = 0; i < MAP_TRAVEL_POINTS_MAX; ++i) cJSON_AddItemToArray(tps, text_object(tp_keys, 2, i));
    cJSON_AddItemToObject(c, "travel_points", tps);

    static const char *const sp_keys[] = {"id", "type", "entity_id"};
    cJSON *sps = cJSON_CreateArray();
    for (int i = 0; i < MAP_SPAWN_POINTS_MAX; ++i) {
        cJSON *sp = text_object(sp_keys, 3, i);
        cJSON_AddStringToObject(sp, "facing", "sw");
        cJSON *patrol = cJSON_CreateArray();
        // Every spawn point carries a full patrol of its own, so this inner list multiplies with
        // the outer one. The points differ from each other: (0, 1), (1, 2) and so on.
        for (int k = 0; k < MAP_PATROL_MAX; ++k) {
            cJSON *p = cJSON_CreateObject();
            cJSON_AddNumberToObject(p, "tile_x", k);
            cJSON_AddNumberToObject(p, "tile_y", k + 1);
            cJSON_AddItemToArray(patrol, p);
        }
        cJSON_AddItemToObject(sp, "patrol", patrol);
        cJSON_AddItemToArray(sps, sp);
    }
    cJSON_AddItemToObject(c, "spawn_points", sps);

    static const char *const so_keys[] = {"id", "object_id", "iso_dir", "loot_table"};
    cJSON *sos = cJSON_CreateArray();
    for (int i = 0; i < MAP_STATIC_OBJECTS_MAX; ++i) {
        cJSON *so = text_object(so_keys, 4, i);
        cJSON_AddBoolToObject(so, "interactive", i % 2);
        cJSON_AddItemToArray(sos, so);
    }
    cJSON_AddItemToObject(c, "static_objects", sos);

    static const char *const mo_keys[] = {"id", "lock_item_id", "target_map", "display_name"};
    cJSON *mos = cJSON_CreateArray();
    for (int i = 0; i < MAP_OBJECTS_MAX; ++i) {
        cJSON *mo = text_object(mo_keys, 4, i);
        cJSON_AddNumberToObject(mo, "type", i % 5);
        cJSON_AddStringToObject(mo, "sprite_path", "objects/chest_closed.png");
        cJSON *loot = cJSON_CreateArray();
        // Nested like the patrols: each map object gets a full loot list, with weights counting up
        // from 1.
        for (int k = 0; k < MAP_LOOT_MAX; ++k) {
            cJSON *l = cJSON_CreateObject();
            cJSON_AddStringToObject(l, "item_id", "gold_coin");
            cJSON_AddNumberToObject(l, "weight", k + 1);
            cJSON_AddNumberToObject(l, "min_qty", 1);
            cJSON_AddNumberToObject(l, "max_qty", 3);
            cJSON_AddItemToArray(loot, l);
        }
        cJSON_AddItemToObject(mo, "loot_table", loot);
        cJSON_AddItemToArray(mos, mo);
    }
    cJSON_AddItemToObject(c, "map_objects", mos);

    cJSON_AddNumberToObject(c, "safe", 1);
    // Mixes three values over the tiles: 0 gives 255, 1 gives 1, 2 gives 0, 3 gives 255 again and
    // 4 gives 0.
    cJSON_AddItemToObject(c, "tile_safe", layer([](int i) { return i % 3 == 0 ? 255 : i % 2; }));
    cJSON_AddItemToObject(c, "tile_dark", layer([](int) { return 255; }));
    static const char *const em_keys[] = {"def_id"};
    cJSON *ems = cJSON_CreateArray();
    for (int i = 0; i < MAP_EMITTERS_MAX; ++i) {
        cJSON *em = text_object(em_keys, 1, i);
        cJSON_AddNumberToObject(em, "offset_z", 0.5);
        cJSON_AddNumberToObject(em, "rotation", 90);
        cJSON_AddNumberToObject(em, "scale", 1.25);
        cJSON_AddItemToArray(ems, em);
    }
    cJSON_AddItemToObject(c, "emitters", ems);

    // cJSON_Print returns a heap buffer that the caller must free, so the text is copied into a
    // string first. This form is indented, and the whitespace counts towards the bytes both
    // benchmarks parse.
    char *printed = cJSON_Print(c);
    std::string text = printed;
    free(printed);
    cJSON_Delete(c);
    return text;
}

/* The chunk file, written once into a folder of its own, removed at exit. */
struct ChunkFile {
    std::string dir;
    std::string text;
    // Zeroed first; the constructor then fills in only the fields this one-chunk map needs.
    MapMeta meta{};
    ChunkFile() {
        // mkdtemp replaces the X characters in place, so it needs a writable string, and dir can
        // be copied only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "kestova-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) abort();
        dir = pattern;
        text = full_chunk_text();
        // The name carries the chunk coordinates 0 and 0, the same as cx and cy in the text and
        // the arguments given to map_load_chunk.
        FILE *f = fopen((dir + "/0_0.json").c_str(), "wb");
        // A short write ends the program, since the loader would otherwise read different bytes
        // from those the floor parses.
        if (!f || fwrite(text.data(), 1, text.size(), f) != text.size()) abort();
        fclose(f);
        snprintf(meta.id, sizeof meta.id, "bench");
        meta.chunk_grid_w = meta.chunk_grid_h = 1;
        meta.max_height = 16;
        meta.ground_count = 5;
    }
    ~ChunkFile() {
        // The error_code form reports failure without throwing, which matters in a destructor that
        // runs at exit.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

const ChunkFile &chunk_file() {
    // Made on the first call and then shared, so both benchmarks work on the same bytes. They call
    // this before their loops, which keeps the file's creation out of the timing.
    static ChunkFile file;
    return file;
}

void BM_MapLoadChunk_Full(benchmark::State &state) {
    const ChunkFile &f = chunk_file();
    // One zeroed chunk on the heap is allocated outside the loop and reused by every iteration, so
    // its allocation is not measured.
    Chunk *chunk = static_cast<Chunk *>(calloc(1, sizeof(Chunk)));
    for (auto _ : state) {
        if (!map_load_chunk(f.dir.c_str(), &f.meta, 0, 0, chunk)) {
            // The break leads on to the free below, so a failed load still releases the chunk.
            state.SkipWithError("map_load_chunk failed");
            break;
        }
        benchmark::DoNotOptimize(chunk->emitter_count);
        // Releases the iso map of this load before the next one fills the same chunk; without it
        // each iteration would leak. The cost is timed, as cJSON_Delete is in the floor.
        iso_map_free(&chunk->iso);
    }
    free(chunk);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.text.size()));
}
BENCHMARK(BM_MapLoadChunk_Full)->Unit(benchmark::kMicrosecond);

void BM_MapLoadChunk_Floor_cJSON_ParseDelete(benchmark::State &state) {
    // Only the text is used here, so the gap to the full benchmark covers reading the file as well
    // as turning the JSON into a Chunk.
    const ChunkFile &f = chunk_file();
    for (auto _ : state) {
        cJSON *doc = cJSON_ParseWithLength(f.text.data(), f.text.size());
        benchmark::DoNotOptimize(doc);
        cJSON_Delete(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.text.size()));
}
BENCHMARK(BM_MapLoadChunk_Floor_cJSON_ParseDelete)->Unit(benchmark::kMicrosecond);

}  // namespace
