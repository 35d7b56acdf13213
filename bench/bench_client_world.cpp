/* The client's world state against bare references in the same run:
   - cache_find of absent chunks after 10,000 insert/evict cycles (the index full of deleted
     markers) against std::unordered_map over the same keys;
   - the parse pump per compressed chunk (inflate, parse, build the map, cache it) against bare
     uncompress + cJSON_Parse of the same payload;
   - iso_pick over a world of height 16 against iso_screen_to_tile_i at the same points;
   - a cold entity_sprite_get (32 strips and their frame files) against 32 bare al_load_bitmap
     of the same PNGs. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <cjson/cJSON.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "asset_resolve.h"
#include "iso_pick.h"
#include "k_log.h"
#include "k_network_msg.h"
#include "map.h"
#include "render/map_renderer.h"
#include "sprite_cache.h"

namespace {

// Times four client operations, each next to a bare counterpart fed the same input: equal random
// seeds give equal chunk keys and screen points, and payload() and sprites() build their data
// once, on first use, for both sides of a pair. The chunk benchmarks work on the renderer's global
// state, so they call renderer_fresh before filling it and again when done. Work that only
// restores the cold starting state, such as evicting the chunk or clearing the sprite caches, runs
// with the timer paused.
MapMeta bench_meta() {
    MapMeta m{};
    snprintf(m.id, sizeof m.id, "bench");
    // With the origin at -2048, a grid of 4096 covers chunk coordinates -2048 to 2047. The keys
    // inserted by the cache benchmark, -1000 to 999, lie inside it.
    m.chunk_grid_w = m.chunk_grid_h = 4096;
    m.origin_cx = m.origin_cy = -2048;
    m.max_height = 16;
    m.ground_count = 4;
    return m;
}

// Google Benchmark may call a benchmark function several times with growing iteration counts, so
// chunks left by one call would change the next. Clearing, shutting down and starting again gives
// each call the same start. The metadata is written after map_renderer_init, so that nothing the
// init does can overwrite it.
void renderer_fresh() {
    set_log_level(LOG_ERR);
    al_init(); /* the renderer's clock */
    map_renderer_clear_chunks();
    map_renderer_shutdown();
    map_renderer_init();
    rdr.meta = bench_meta();
    rdr.meta_set = 1;
}

// The calloc leaves every other field zero or null, so this chunk has coordinates but no map built
// for it: enough for the index, which is all the lookup benchmark uses. The caller hands it to
// cache_hash_insert and does not free it.
Chunk *bare(int cx, int cy) {
    Chunk *c = static_cast<Chunk *>(calloc(1, sizeof(Chunk)));
    c->cx = cx;
    c->cy = cy;
    c->loaded = 1;
    return c;
}

/* ---- cache index ---- */

constexpr int kCycles = 10000;
// Once 300 keys are live, every further insert evicts one first. 10,000 draws therefore give close
// to 9,700 evictions, less the few draws that repeat a live key.
constexpr int kLive = 300;

void BM_ChunkCacheFindMiss(benchmark::State &state) {
    renderer_fresh();
    std::mt19937 rng(7);
    std::vector<std::pair<int, int>> live;
    for (int i = 0; i < kCycles; ++i) {
        const int cx = (int)(rng() % 2000) - 1000, cy = (int)(rng() % 2000) - 1000;
        // A repeated key is skipped before a victim is drawn. The map benchmark skips at the same
        // point, which keeps both random sequences, and so both live sets, in step.
        if (cache_find(cx, cy) >= 0) continue;
        if ((int)live.size() >= kLive) {
            const size_t victim = rng() % live.size();
            // cache_evict takes the slot index that cache_find returns, not coordinates. The index
            // is looked up anew here instead of being kept in the list, so the list does not
            // depend on slots staying put.
            cache_evict(cache_find(live[victim].first, live[victim].second));
            live.erase(live.begin() + (long)victim);
        }
        cache_hash_insert(bare(cx, cy));
        live.push_back({cx, cy});
    }
    int k = 0;
    for (auto _ : state) {
        // Inserted coordinates stay within -1000 to 999, so a probe at 5000 or more can never hit.
        // The low ten bits of k move cx and the next ten move cy: k = 1025 gives (5001, -5001).
        // The probes repeat only after 1,048,576 lookups.
        benchmark::DoNotOptimize(cache_find(5000 + (k & 1023), -5000 - (k >> 10 & 1023)));
        ++k;
    }
    renderer_fresh();
}
BENCHMARK(BM_ChunkCacheFindMiss);

void BM_UnorderedMapFindMiss(benchmark::State &state) {
    std::mt19937 rng(7);
    std::unordered_map<uint64_t, int> map;
    std::vector<uint64_t> live;
    // Both halves pass through uint32_t so that a negative cy is not sign-extended over the cx
    // half: (1, -1) becomes 0x00000001FFFFFFFF.
    auto key = [](int cx, int cy) { return (uint64_t)(uint32_t)cx << 32 | (uint32_t)cy; };
    for (int i = 0; i < kCycles; ++i) {
        const int cx = (int)(rng() % 2000) - 1000, cy = (int)(rng() % 2000) - 1000;
        if (map.count(key(cx, cy))) continue;
        if ((int)live.size() >= kLive) {
            // The victim is picked by position, so the list must keep the same order as in
            // BM_ChunkCacheFindMiss; both use an order-preserving erase for that.
            const size_t victim = rng() % live.size();
            map.erase(live[victim]);
            live.erase(live.begin() + (long)victim);
        }
        map[key(cx, cy)] = i;
        live.push_back(key(cx, cy));
    }
    int k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(key(5000 + (k & 1023), -5000 - (k >> 10 & 1023))));
        ++k;
    }
}
BENCHMARK(BM_UnorderedMapFindMiss);

/* ---- parsing ---- */

/* A chunk document with varied layers and a few objects, and its zlib payload form (the
   inflated size as four big-endian bytes, then the deflate stream). */
struct Payload {
    std::string text, packed;
};
const Payload &payload() {
    // The lambda runs once, at the first call. Its fixed seed makes the document the same in every
    // run, and both parsing benchmarks read this one copy.
    static Payload p = [] {
        Payload out;
        std::mt19937 rng(11);
        cJSON *doc = cJSON_CreateObject();
        cJSON_AddStringToObject(doc, "magic", "KCHK");
        cJSON_AddNumberToObject(doc, "format_version", 2);
        cJSON_AddNumberToObject(doc, "cx", 0);
        cJSON_AddNumberToObject(doc, "cy", 0);
        int cells[MAP_CHUNK_TILES];
        for (const char *layer : {"ground", "overlay", "collision", "music"}) {
            // cJSON_CreateIntArray copies the values, so the one buffer can be refilled for the
            // next layer.
            for (int &v : cells) v = (int)(rng() % 4);
            cJSON_AddItemToObject(doc, layer, cJSON_CreateIntArray(cells, MAP_CHUNK_TILES));
        }
        /* Heights 0 to 3: a raised tile is one span up from level 0, a flat one has none. */
        cJSON *segments = cJSON_AddArrayToObject(doc, "segments");
        for (int i = 0; i < MAP_CHUNK_TILES; ++i) {
            // A tile with top 3 is written as [[0,3]], a list holding one span, while top 0 is
            // written as the plain number 0.
            const int top = (int)(rng() % 4);
            if (top == 0) {
                cJSON_AddItemToArray(segments, cJSON_CreateNumber(0));
                continue;
            }
            const int span[2] = {0, top};
            cJSON *tile = cJSON_CreateArray();
            cJSON_AddItemToArray(tile, cJSON_CreateIntArray(span, 2));
            cJSON_AddItemToArray(segments, tile);
        }
        for (int &v : cells) v = 255;
        cJSON_AddItemToObject(doc, "tile_safe", cJSON_CreateIntArray(cells, MAP_CHUNK_TILES));
        cJSON_AddItemToObject(doc, "tile_dark", cJSON_CreateIntArray(cells, MAP_CHUNK_TILES));
        cJSON *objs = cJSON_AddArrayToObject(doc, "static_objects");
        for (int i = 0; i < 200; ++i) {
            cJSON *o = cJSON_CreateObject();
            cJSON_AddStringToObject(o, "object_id", "tree_oak");
            // Objects fill the chunk row by row, so no two share a tile: the last, i = 199, stands
            // at (7, 6).
            cJSON_AddNumberToObject(o, "tile_x", i % 32);
            cJSON_AddNumberToObject(o, "tile_y", i / 32);
            cJSON_AddItemToArray(objs, o);
        }
        char *printed = cJSON_PrintUnformatted(doc);
        out.text = printed;
        free(printed);
        cJSON_Delete(doc);
        // compressBound gives the worst-case size for the buffer. compress then overwrites size
        // with the bytes really written, and the resize drops the unused tail, which would
        // otherwise travel with the payload.
        uLongf size = compressBound(out.text.size());
        std::string z(size, '\0');
        compress((Bytef *)z.data(), &size, (const Bytef *)out.text.data(), out.text.size());
        z.resize(size);
        const uint32_t n = (uint32_t)out.text.size();
        const char be[4] = {(char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n};
        // The explicit length is needed because the size bytes may be zero and have no terminator:
        // 70,000 is stored as 00 01 11 70.
        out.packed = std::string(be, 4) + z;
        return out;
    }();
    return p;
}

void BM_ChunkPumpCompressed(benchmark::State &state) {
    renderer_fresh();
    const Payload &p = payload();
    for (auto _ : state) {
        NETW_MSG *m = nullptr;
        create_msg(&m);
        for (int v : {0, 0, 1}) add_int_to_msg(m, v);
        // The same map id that bench_meta puts into the renderer's metadata.
        add_strdup_to_msg(m, "bench");
        add_bytes_to_msg(m, p.packed.data(), p.packed.size());
        // This and the pump call are timed together with building and deleting the message, work
        // that the bare reference does not have.
        map_renderer_handle_chunk_data(m);
        delete_msg(&m);
        benchmark::DoNotOptimize(map_renderer_pump_parse_queue(100.0, 0, 0));
        state.PauseTiming();
        const Chunk *c = map_renderer_get_chunk(0, 0);
        // Read before the eviction, since c points at the cached chunk. Requiring iso checks that
        // the map was built too, not just that the chunk is in the cache.
        const bool parsed = c && c->loaded && c->iso;
        // Without this, the next iteration would find chunk (0, 0) already cached and would no
        // longer measure a first arrival.
        cache_evict(cache_find(0, 0));
        state.ResumeTiming();
        if (!parsed) {
            state.SkipWithError("the chunk was not parsed and cached");
            // SkipWithError does not leave the loop by itself, so the break is needed.
            break;
        }
    }
    renderer_fresh();
}
BENCHMARK(BM_ChunkPumpCompressed)->Unit(benchmark::kMicrosecond);

void BM_BareUncompressAndParse(benchmark::State &state) {
    const Payload &p = payload();
    std::string out(p.text.size(), '\0');
    for (auto _ : state) {
        // uncompress reads size as the room available and writes back the length produced, so it
        // is set again on every pass. The output buffer is allocated once, outside the timing.
        uLongf size = out.size();
        // The first four bytes are the length prefix, not part of the zlib stream, so both the
        // pointer and the length skip them.
        uncompress((Bytef *)out.data(), &size, (const Bytef *)p.packed.data() + 4, p.packed.size() - 4);
        cJSON *doc = cJSON_ParseWithLength(out.data(), size);
        if (!doc) {
            state.SkipWithError("the payload did not parse");
            break;
        }
        benchmark::DoNotOptimize(doc);
        cJSON_Delete(doc);
    }
}
BENCHMARK(BM_BareUncompressAndParse)->Unit(benchmark::kMicrosecond);

/* ---- picking ---- */

int pick_height(int tx, int ty, void *) { return (unsigned)(tx * 7 + ty * 13) % 17 == 0 ? 16 : (tx ^ ty) & 3; }

// pick_height gives level 16 where tx * 7 + ty * 13 divides by 17, such as tile (0, 0), and 0 to 3
// elsewhere: tile (1, 0) gets 1. The pick thus meets tall columns among low ground.
void BM_IsoPickHeight16(benchmark::State &state) {
    std::mt19937 rng(3);
    int k = 0;
    std::vector<std::pair<float, float>> points(1024);
    for (auto &pt : points) pt = {(float)(rng() % 1920), (float)(rng() % 1080)};
    for (auto _ : state) {
        IsoPickResult r;
        // The mask wraps the index and works because the number of points, 1024, is a power of
        // two.
        const auto &pt = points[k++ & 1023];
        iso_pick(&r, pt.first, pt.second, -600.0f, -200.0f, 1.0f, 33.0f, 16.5f, 66, 33, 16, 0, pick_height, nullptr,
                 nullptr);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_IsoPickHeight16)->Unit(benchmark::kMicrosecond);

void BM_IsoScreenToTileI(benchmark::State &state) {
    std::mt19937 rng(3);
    int k = 0;
    std::vector<std::pair<float, float>> points(1024);
    for (auto &pt : points) pt = {(float)(rng() % 1920), (float)(rng() % 1080)};
    for (auto _ : state) {
        int tx, ty;
        const auto &pt = points[k++ & 1023];
        // The view offset, zoom and half-tile sizes must stay equal to those given to iso_pick, or
        // the two times would no longer be for the same points on the same view.
        iso_screen_to_tile_i(pt.first, pt.second, -600.0f, -200.0f, 1.0f, 33.0f, 16.5f, &tx, &ty);
        benchmark::DoNotOptimize(tx + ty);
    }
}
BENCHMARK(BM_IsoScreenToTileI)->Unit(benchmark::kMicrosecond);

/* ---- sprite sets ---- */

/* <scratch>/assets/npcs/bench/ with four animations in eight facings: 32 strips of 8 frames of 64 x 64. */
struct SpritePackage {
    std::string root;
    std::vector<std::string> pngs;
    SpritePackage() {
        char tmpl[] = "/tmp/kestova_bench_sprites_XXXXXX";
        // mkdtemp fills in the X characters of tmpl in place. On failure root stays empty, which
        // leaves pngs empty and tells the destructor that there is nothing to remove.
        root = mkdtemp(tmpl) ? tmpl : "";
        if (root.empty()) return;
        for (const char *d : {"/assets", "/assets/npcs", "/assets/npcs/bench"}) mkdir((root + d).c_str(), 0755);
        al_init();
        al_init_image_addon();
        // Memory bitmaps need no display, and none is created here. The flag stays set for this
        // thread, so the bare loads also make memory bitmaps.
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        ALLEGRO_BITMAP *strip = al_create_bitmap(8 * 64, 64);
        ALLEGRO_STATE st;
        al_store_state(&st, ALLEGRO_STATE_TARGET_BITMAP);
        al_set_target_bitmap(strip);
        al_clear_to_color(al_map_rgba(120, 80, 40, 255));
        al_restore_state(&st);
        for (const char *anim : {"walk", "stop", "attack", "death"})
            for (const char *f : {"n", "ne", "e", "se", "s", "sw", "w", "nw"}) {
                const std::string stem = root + "/assets/npcs/bench/bench_" + anim + "_" + f;
                al_save_bitmap((stem + ".png").c_str(), strip);
                std::string txt = "211282\n64 64 7\n";
                // One line for each of the strip's eight frames.
                for (int i = 0; i < 8; ++i) txt += "32 60 0 0 100\n";
                if (FILE *out = fopen((stem + ".txt").c_str(), "w")) {
                    fputs(txt.c_str(), out);
                    fclose(out);
                }
                pngs.push_back(stem + ".png");
            }
        al_destroy_bitmap(strip);
    }
    ~SpritePackage() {
        // The empty check keeps the command from running without a folder. As sprites() holds a
        // static object, this happens at program exit, after both sprite benchmarks.
        if (!root.empty() && std::system(("rm -rf '" + root + "'").c_str()) != 0) return;
    }
};
SpritePackage &sprites() {
    static SpritePackage p;
    return p;
}

void BM_EntitySpriteColdGet(benchmark::State &state) {
    set_log_level(LOG_ERR);
    /* The scratch package is read as the download cache. */
    asset_resolve_init((sprites().root + "/assets").c_str());
    for (auto _ : state) {
        // Cold refers to the program's own sprite caches. The files were written or read moments
        // before, so the system may still serve them from memory, as it may for the bare loads.
        benchmark::DoNotOptimize(entity_sprite_get("npcs/bench"));
        state.PauseTiming();
        sprite_caches_clear();
        state.ResumeTiming();
    }
    // Later benchmarks must not go on resolving assets in the scratch folder.
    asset_resolve_init(nullptr);
}
BENCHMARK(BM_EntitySpriteColdGet)->Unit(benchmark::kMillisecond);

void BM_Bare32LoadBitmap(benchmark::State &state) {
    SpritePackage &p = sprites();
    for (auto _ : state) {
        for (const std::string &png : p.pngs) {
            ALLEGRO_BITMAP *b = al_load_bitmap(png.c_str());
            benchmark::DoNotOptimize(b);
            al_destroy_bitmap(b);
        }
    }
}
BENCHMARK(BM_Bare32LoadBitmap)->Unit(benchmark::kMillisecond);

}  // namespace
