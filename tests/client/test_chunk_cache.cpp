/*
 * Checks the map renderer's chunk cache from its key hash up to whole exchanges with a scripted
 * server. Chunks enter either directly through cache_hash_insert, or as delivered payloads that
 * wait in the parse queue until map_renderer_pump_parse_queue parses and caches them. Expected
 * values come from independent sources: a small model of the slots, and python3 for the hash, the
 * ring order and the zlib payloads. The tests share the global rdr, whose view spans and centre
 * decide what is kept and requested, and a test clock that moves only when a test moves it. Tests
 * that set rdr.meta do so before delivering or requesting, because messages for another map are
 * dropped.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "asset_manifest.h"
#include "config.h"
#include "connection.h"
#include "k_gui.h"
#include "k_network_close.h"
#include "k_test_support.h"
#include "k_zlib.h"
#include "map_renderer_test_util.h"
#include "msg_types.h"
#include "scripted_server_util.h"

using rtest::bare_chunk;
using rtest::chunk_text;
using rtest::deliver_chunk;
using rtest::RendererTest;

namespace {

using Key = std::pair<int, int>;

/* ------------------------------------------------------------------------------------------ */
/* The key hash */

TEST(ChunkHash, HomeBucketsAgreeWithPython) {
    // Each expected value is the low ten bits of the xor of the two products. For (-1, -1) the
    // products end in 931 and 865, and 931 ^ 865 is 194. Negative coordinates are included because
    // they depend on two's complement wrapping.
    const std::vector<std::pair<Key, int>> cases = {
        {{1, 0}, 93}, {{0, 1}, 159}, {{-1, -1}, 194}, {{-1, 0}, 931}, {{1000, -1000}, 416}};
    std::string program = "for cx, cy in [";
    for (const auto &c : cases) program += "(" + std::to_string(c.first.first) + "," + std::to_string(c.first.second) + "),";
    /* Python's integers do not wrap: the low ten bits of the exact product are those of the
       32-bit wrapping one. */
    program += "]: print(((cx * 73856093) ^ (cy * 19349663)) & 1023)";
    // Python prints one bucket per line in the order of the cases, so the loop below reads them in
    // step. The -1 stays in place if a line is absent only until the failed read, and either way
    // no case expects it.
    std::string out;
    ASSERT_EQ(ktest::run_command("python3 -c '" + program + "'", &out), 0);
    std::istringstream lines(out);
    for (const auto &c : cases) {
        int python = -1;
        lines >> python;
        EXPECT_EQ(python, c.second) << c.first.first << "," << c.first.second;
        EXPECT_EQ((int)(map_renderer_chunk_hash(c.first.first, c.first.second) & 1023u), c.second);
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Slots and the index */

class ChunkCache : public RendererTest {};

/* The slots, as a model: key per slot. Predicts where an insertion goes by the cache's replacement rule. */
struct Model {
    // An ordered map, so that walking it visits slots in ascending order. The search for a victim
    // in insert depends on that.
    std::map<int, Key> slots;
    std::map<Key, int> where; /* the slot of each key held */
    // The model never moves its centre or spans, so its predictions hold only while the renderer
    // also has centre (0, 0) and spans of 1.
    int centre_x = 0, centre_y = 0, span_x = 1, span_y = 1;
    // The keep region is a diamond in chunk coordinates, bounded by the difference and the sum of
    // the offsets. With spans of 1 the limit is 4: (4, 0) is inside, while (3, 2) is outside
    // because its sum is 5.
    bool outside(const Key &k) const {
        const long long dx = k.first - centre_x, dy = k.second - centre_y;
        return llabs(dx - dy) > span_x + 3 || llabs(dx + dy) > span_y + 3;
    }
    int find(const Key &k) const {
        const auto it = where.find(k);
        return it == where.end() ? -1 : it->second;
    }
    // Slot choice in order of preference: the slot already holding the key, the lowest free slot,
    // the lowest slot whose key is outside the keep region, and finally slot 0. The result is the
    // slot the real cache must choose too.
    int insert(const Key &k) {
        int slot = find(k);
        if (slot < 0)
            for (int i = 0; i < MAP_RENDERER_CACHE_SLOTS && slot < 0; ++i)
                if (!slots.count(i)) slot = i;
        if (slot < 0)
            for (const auto &[s, key] : slots)
                if (outside(key)) {
                    slot = s;
                    break;
                }
        if (slot < 0) slot = 0;
        // The key pushed out must leave the reverse map, or find would still report it in a slot
        // that now holds another key. When the same key is inserted again it is removed here and
        // put back just below.
        if (const auto held = slots.find(slot); held != slots.end()) where.erase(held->second);
        slots[slot] = k;
        where[k] = slot;
        return slot;
    }
    // The key is read through the iterator before slots.erase invalidates it, so the two erases
    // cannot be swapped.
    void evict(std::map<int, Key>::iterator it) {
        where.erase(it->second);
        slots.erase(it);
    }
};

// Compares the slot number and not just presence, so a change in the replacement rule fails here
// as well as a broken index. The seed is fixed, which makes a failing step number repeatable.
TEST_F(ChunkCache, RandomInsertEvictFindAgreeWithAModel) {
    Model model;
    std::mt19937 rng(20240531);
    // Coordinates from -14 to 14 give 841 keys, more than the cache has slots, so insertions also
    // reach the replacement of held chunks.
    std::uniform_int_distribution<int> coord(-14, 14), op(0, 9);
    std::vector<Key> keys;
    for (int x = -14; x <= 14; ++x)
        for (int y = -14; y <= 14; ++y) keys.push_back({x, y});
    for (int step = 0; step < 6000; ++step) {
        const int o = op(rng);
        // Six draws in ten insert, two evict and two compare every key. An eviction drawn while
        // the model is empty falls through to the comparison.
        if (o < 6) {
            const Key k{coord(rng), coord(rng)};
            const int want = model.insert(k);
            cache_hash_insert(bare_chunk(k.first, k.second));
            ASSERT_EQ(cache_find(k.first, k.second), want) << "step " << step;
        } else if (o < 8 && !model.slots.empty()) {
            auto it = model.slots.begin();
            std::advance(it, std::uniform_int_distribution<int>(0, (int)model.slots.size() - 1)(rng));
            // The cache is told first because model.evict erases the node that the iterator points
            // at.
            cache_evict(it->first);
            model.evict(it);
        } else {
            for (const Key &k : keys) ASSERT_EQ(cache_find(k.first, k.second), model.find(k)) << "step " << step;
        }
        // A full comparison at fixed steps as well, so that keys which should be absent are
        // checked however the random draws fall.
        if (step % 500 == 0) {
            for (const Key &k : keys) ASSERT_EQ(cache_find(k.first, k.second), model.find(k)) << "step " << step;
        }
    }
}

/* Keys whose home buckets coincide, so that they probe past each other. */
std::vector<Key> colliding_keys(int count) {
    // The 160801 keys tried share 1024 buckets, so some bucket must reach a small count. For three
    // keys this takes at most 2049 tries; the empty result is for counts too large to be met.
    std::map<uint32_t, std::vector<Key>> by_home;
    for (int x = -200; x <= 200; ++x)
        for (int y = -200; y <= 200; ++y) {
            auto &v = by_home[map_renderer_chunk_hash(x, y) & 1023u];
            v.push_back({x, y});
            if ((int)v.size() == count) return v;
        }
    return {};
}

TEST_F(ChunkCache, ReinsertedKeyIsFoundPastDeletedMarkers) {
    const std::vector<Key> k = colliding_keys(3);
    ASSERT_EQ(k.size(), 3u);
    // In an empty cache the three keys take slots 0, 1 and 2, which the slot numbers expected
    // below rely on.
    for (const Key &key : k) cache_hash_insert(bare_chunk(key.first, key.second));
    const int a = cache_find(k[0].first, k[0].second), b = cache_find(k[1].first, k[1].second);
    cache_evict(a);
    cache_evict(b);
    /* The third key's bucket lies behind two deleted markers now. */
    EXPECT_EQ(cache_find(k[2].first, k[2].second), 2);
    EXPECT_EQ(cache_find(k[0].first, k[0].second), -1);
    cache_hash_insert(bare_chunk(k[1].first, k[1].second));
    EXPECT_EQ(cache_find(k[1].first, k[1].second), 0); /* the first free slot */
    EXPECT_EQ(cache_find(k[2].first, k[2].second), 2);
    // Slot 1 is free at this point, so an insertion that stopped at a deleted marker and took the
    // key for a new one would put it there and leave a duplicate in slot 2.
    cache_hash_insert(bare_chunk(k[2].first, k[2].second)); /* same key: its slot is reused */
    EXPECT_EQ(cache_find(k[2].first, k[2].second), 2);
    EXPECT_NE(map_renderer_get_chunk(k[2].first, k[2].second), nullptr);
    EXPECT_EQ(map_renderer_get_chunk(k[0].first, k[0].second), nullptr);
}

// Every eviction may leave a deleted marker in the index. If markers were never reclaimed, 10000
// cycles could use up the empty buckets, and it is an empty bucket that ends the probe for an
// absent key early.
TEST_F(ChunkCache, ManyCyclesLeaveAnIndexWithoutPilesOfDeletedMarkers) {
    for (int i = 0; i < 50; ++i) cache_hash_insert(bare_chunk(i, -i));
    for (int i = 0; i < 10000; ++i) {
        // The 50 chunks above hold slots 0 to 49, so each new chunk goes into the next free slot
        // and is evicted before the following one arrives. The cache never fills and none of the
        // 50 is replaced.
        cache_hash_insert(bare_chunk(1000 + i, 7 * i));
        cache_evict(cache_find(1000 + i, 7 * i));
    }
    const long deleted = std::count(std::begin(rdr.buckets), std::end(rdr.buckets), MAP_RENDERER_BUCKET_DELETED);
    EXPECT_LE(deleted, MAP_RENDERER_BUCKETS / 2);
    EXPECT_GT(std::count(std::begin(rdr.buckets), std::end(rdr.buckets), MAP_RENDERER_BUCKET_EMPTY), 0);
    // Reclaiming markers must not lose or move the chunks that stayed: each is still in the slot
    // it was first given.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(cache_find(i, -i), i);
    EXPECT_EQ(cache_find(1000, 0), -1);
}

TEST_F(ChunkCache, FullCacheEvictsTheFirstSlotOutsideTheKeepRegionElseSlotZero) {
    /* Spans wide enough for 384 chunks inside the keep region. */
    rdr.view_span_x = rdr.view_span_y = 30;
    // Offsets up to 10 give sums and differences up to 20, well within the limit of 33 for spans
    // of 30. The 441 candidates are cut off at the number of slots.
    std::vector<Key> inside;
    for (int x = -10; x <= 10 && inside.size() < MAP_RENDERER_CACHE_SLOTS; ++x)
        for (int y = -10; y <= 10 && inside.size() < MAP_RENDERER_CACHE_SLOTS; ++y) inside.push_back({x, y});
    struct Case {
        const char *what;
        std::set<int> outside_slots; /* slots that get a chunk far away */
        int victim;
    };
    const Case cases[] = {{"two slots outside", {7, 100}, 7}, {"every slot inside", {}, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        map_renderer_clear_chunks();
        for (int slot = 0; slot < MAP_RENDERER_CACHE_SLOTS; ++slot) {
            // A key such as (507, 0) for slot 7 is far beyond the limit of 33, which makes that
            // slot replaceable. Filling an emptied cache in order puts the key for each index into
            // the slot of the same number.
            const Key k = c.outside_slots.count(slot) ? Key{500 + slot, 0} : inside[slot];
            cache_hash_insert(bare_chunk(k.first, k.second));
            ASSERT_EQ(cache_find(k.first, k.second), slot);
        }
        const Key victim_key = c.outside_slots.count(c.victim) ? Key{500 + c.victim, 0} : inside[c.victim];
        // (11, 11) is inside the keep region, with a sum of 22, and is not among the keys already
        // held. It is therefore a new key that forces a replacement.
        cache_hash_insert(bare_chunk(11, 11));
        EXPECT_EQ(cache_find(11, 11), c.victim);
        EXPECT_EQ(cache_find(victim_key.first, victim_key.second), -1);
    }
}

// The six chunks do not fill the cache, so nothing is evicted on insertion. Moving the centre is
// what triggers the eviction, even though it is set to (0, 0).
TEST_F(ChunkCache, NeighbourhoodEvictsWhatLeavesTheKeepRegion) {
    for (const Key &k : std::vector<Key>{{0, 0}, {4, 0}, {5, 0}, {2, -2}, {3, 2}, {-3, 3}})
        cache_hash_insert(bare_chunk(k.first, k.second));
    /* Spans 1, 1: kept while |dx - dy| <= 4 and |dx + dy| <= 4. */
    ktest::LogCapture log;
    map_renderer_set_center(0, 0);
    // The cases sit on both sides of the limit: (2, -2) has a difference of exactly 4 and stays,
    // (3, 2) has a sum of 5 and goes, and (-3, 3) has a difference of -6 and goes.
    const std::vector<std::pair<Key, bool>> kept = {{{0, 0}, true},  {{4, 0}, true},  {{5, 0}, false},
                                                    {{2, -2}, true}, {{3, 2}, false}, {{-3, 3}, false}};
    for (const auto &[k, want] : kept) EXPECT_EQ(cache_find(k.first, k.second) >= 0, want) << k.first << "," << k.second;
    EXPECT_TRUE(log.contains("evicting chunk (5,0) \u2014 outside neighborhood"));
}

// Insertion derives a list of raised tiles and the greatest height from the heightmap. Tiles are
// listed in ascending index order, and the tile at -4 counts as neither raised nor the maximum.
// Index 1023 is the last tile of a 32 by 32 chunk.
TEST_F(ChunkCache, DerivedTilesFollowTheHeights) {
    Chunk *c = bare_chunk(1, 1);
    c->heightmap[3] = 2;
    c->heightmap[40] = 5;
    c->heightmap[1023] = 1;
    c->heightmap[7] = -4;
    cache_hash_insert(c);
    const ChunkCacheEntry &e = rdr.cache[cache_find(1, 1)];
    ASSERT_EQ(e.raised_count, 3);
    EXPECT_EQ(e.raised_tiles[0], 3);
    EXPECT_EQ(e.raised_tiles[1], 40);
    EXPECT_EQ(e.raised_tiles[2], 1023);
    EXPECT_EQ(e.max_height, 5);
    cache_hash_insert(bare_chunk(2, 2));
    // A flat chunk has maximum height 0, not a value left from the chunk inserted before it.
    EXPECT_EQ(rdr.cache[cache_find(2, 2)].max_height, 0);
}

// A wall's tile is y * 32 + x and is kept if that index is within the chunk. So (3, 1) gives 35,
// (31, 31) gives 1023, and (0, -1) gives -32 and is left out. The tree is left out because its
// definition is not a wall.
TEST_F(ChunkCache, WallTilesComeFromWallDefinitionsInside) {
    StaticObjectDef wall{}, tree{};
    snprintf(wall.object_id, sizeof wall.object_id, "wall");
    wall.is_wall = 1;
    snprintf(tree.object_id, sizeof tree.object_id, "tree");
    Chunk *c = bare_chunk(0, 0);
    const struct {
        const StaticObjectDef *def;
        int x, y;
    } objects[] = {{&wall, 3, 1}, {&tree, 4, 1}, {&wall, 40, 0}, {&wall, 0, -1}, {&wall, 31, 31}};
    for (const auto &o : objects) {
        ChunkStaticObject &so = c->static_objects[c->static_object_count++];
        so.def = o.def;
        so.tile_x = o.x;
        so.tile_y = o.y;
    }
    cache_hash_insert(c);
    const ChunkCacheEntry &e = rdr.cache[cache_find(0, 0)];
    ASSERT_EQ(e.wall_count, 3); /* (40, 0) is index 40 of the next row: inside, as the index says */
    EXPECT_EQ(e.wall_tiles[0], 3 + 32);
    EXPECT_EQ(e.wall_tiles[1], 40);
    EXPECT_EQ(e.wall_tiles[2], 1023);
}

/* ------------------------------------------------------------------------------------------ */
/* Receiving and the parse queue */

TEST_F(ChunkCache, SecondPayloadForAQueuedChunkReplacesTheFirst) {
    // The first payload cannot be parsed, so a parse failure in the log would show that it was
    // still in the queue. The pump returning 1 shows that the two deliveries became one job.
    deliver_chunk(2, 3, "not json");
    deliver_chunk(2, 3, chunk_text(2, 3));
    ASSERT_EQ(rdr.parse_queue.count, 1);
    ktest::LogCapture log;
    EXPECT_EQ(map_renderer_pump_parse_queue(6.0, 0, 0), 1);
    EXPECT_GE(cache_find(2, 3), 0);
    EXPECT_FALSE(log.contains("parse failed")) << log.text();
}

// The coordinates in the message and in the chunk text differ here, and the text decides the cache
// key. Code that looks a chunk up by the delivered coordinates would miss it.
TEST_F(ChunkCache, CachedUnderTheCoordinatesItsTextStates) {
    deliver_chunk(1, 1, chunk_text(-4, 9));
    map_renderer_pump_parse_queue(6.0, 0, 0);
    EXPECT_EQ(cache_find(1, 1), -1);
    EXPECT_GE(cache_find(-4, 9), 0);
}

TEST_F(ChunkCache, DeletedWhileQueuedComesBackWhenParsed) {
    deliver_chunk(0, 0, chunk_text(0, 0));
    map_renderer_pump_parse_queue(6.0, 0, 0);
    // The chunk is now both cached and queued. The deletion below removes only the cached copy,
    // and the queued job brings the chunk back at the next pump.
    deliver_chunk(0, 0, chunk_text(0, 0));
    rtest::Msg del;
    del.s("testmap").i(0).i(0);
    ktest::LogCapture log(6);
    map_renderer_handle_chunk_deleted(del.m);
    EXPECT_EQ(cache_find(0, 0), -1);
    EXPECT_TRUE(log.contains("map_renderer: evicted deleted chunk (0,0)"));
    map_renderer_pump_parse_queue(6.0, 0, 0);
    EXPECT_GE(cache_find(0, 0), 0);
}

/* A clock that moves on by a fixed step at every reading. */
double g_step = 0.0;
// Each reading moves the shared test clock itself, so elapsed time depends on how often the pump
// looks at the clock. A step of 0 freezes it, and the budget is never used up.
double stepping_clock() { return rtest::test_now() += g_step; }

// Jobs near the given centre are taken first and without regard to the budget. Far jobs follow in
// queue order while time remains, and when there is no near job one far job is still taken, so
// that the queue cannot stall.
TEST_F(ChunkCache, PumpTakesNearJobsWhateverTheBudgetAndAtLeastOneFarJob) {
    struct Case {
        const char *what;
        std::vector<Key> queued;
        double budget_ms, step_s;
        int taken;
        std::vector<Key> cached;
    };
    // In the second case (1, 1) and (-1, 0) overtake (5, 5), which was queued before them. A clock
    // reading costs 10 ms against a budget of 1 ms, so no far job follows and two of the four jobs
    // remain.
    const Case cases[] = {
        {"no near jobs, 1 ms budget, slow parses: one per call", {{5, 5}, {6, 6}, {7, 7}}, 1.0, 0.01, 1, {{5, 5}}},
        {"near jobs ignore the budget; then the budget is spent",
         {{5, 5}, {1, 1}, {-1, 0}, {6, 6}}, 1.0, 0.01, 2, {{1, 1}, {-1, 0}}},
        {"a fast clock: every job", {{5, 5}, {0, 1}, {6, 6}}, 6.0, 0.0, 3, {{5, 5}, {0, 1}, {6, 6}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        map_renderer_clear_chunks();
        for (const Key &k : c.queued) deliver_chunk(k.first, k.second, chunk_text(k.first, k.second));
        g_step = c.step_s;
        // The stepping clock is installed only around the pump, so that deliveries and checks do
        // not use up time.
        k_gui_set_clock(stepping_clock);
        EXPECT_EQ(map_renderer_pump_parse_queue(c.budget_ms, 0, 0), c.taken);
        k_gui_set_clock(rtest::test_clock);
        for (const Key &k : c.cached) EXPECT_GE(cache_find(k.first, k.second), 0) << k.first << "," << k.second;
        EXPECT_EQ(rdr.parse_queue.count, (int)(c.queued.size() - c.taken));
    }
    map_renderer_clear_chunks();
    EXPECT_EQ(map_renderer_pump_parse_queue(6.0, 0, 0), 0);
}

// When the queue has no room the new chunk is parsed during delivery: it is in the cache without a
// pump, and the waiting jobs are neither dropped nor replaced.
TEST_F(ChunkCache, FullQueueParsesAtOnce) {
    for (int i = 0; i < MAP_RENDERER_PARSE_JOBS_MAX; ++i) deliver_chunk(100 + i, 0, "x");
    EXPECT_EQ(rdr.parse_queue.count, MAP_RENDERER_PARSE_JOBS_MAX);
    deliver_chunk(3, 4, chunk_text(3, 4));
    EXPECT_GE(cache_find(3, 4), 0);
    EXPECT_EQ(rdr.parse_queue.count, MAP_RENDERER_PARSE_JOBS_MAX);
}

TEST_F(ChunkCache, MissingPayloadAndStaleMapIdsAreDropped) {
    ktest::LogCapture log;
    rtest::Msg no_payload;
    no_payload.i(0).i(0).i(0).s("testmap");
    map_renderer_handle_chunk_data(no_payload.m);
    EXPECT_TRUE(log.contains("MSG_CHUNK_DATA: missing payload"));
    EXPECT_EQ(rdr.parse_queue.count, 0);

    // With a current map set, data naming another map is refused on arrival and never reaches the
    // queue.
    const MapMeta meta = rtest::wide_meta("village");
    rdr.meta = meta;
    rdr.meta_set = 1;
    deliver_chunk(0, 0, chunk_text(0, 0), 0, "cave");
    EXPECT_EQ(rdr.parse_queue.count, 0);
    EXPECT_TRUE(log.contains("MSG_CHUNK_DATA: chunk (0,0) of map 'cave' dropped")) << log.text();
    deliver_chunk(0, 0, chunk_text(0, 0), 0, "village");
    deliver_chunk(1, 0, chunk_text(1, 0), 0, "");
    EXPECT_EQ(rdr.parse_queue.count, 2);
    map_renderer_pump_parse_queue(6.0, 0, 0);
    // A deletion is checked against the current map too. Without that check a late message for the
    // cave would remove the village's chunk at the same coordinates.
    rtest::Msg stale_delete;
    stale_delete.s("cave").i(0).i(0);
    map_renderer_handle_chunk_deleted(stale_delete.m);
    EXPECT_GE(cache_find(0, 0), 0);
}

// A compressed payload is a four-byte big-endian size followed by a zlib stream. The size sent
// here is one more than the length of the text. A truncated stream, a size of 0 or a payload
// shorter than the prefix leaves nothing cached and logs a failure.
TEST_F(ChunkCache, CompressedPayloadsFromPythonZlib) {
    const std::string text = chunk_text(7, -2);
    ktest::TempDir dir;
    ktest::write_file(dir.file("chunk.json"), text);
    struct Case {
        const char *what;
        const char *python; /* writes the payload to sys.argv[2] from the text in sys.argv[1] */
        bool cached;
        const char *log;
    };
    const Case cases[] = {
        {"size prefix and one zlib stream",
         "d=open(a[1],'rb').read(); open(a[2],'wb').write(struct.pack('>I',len(d)+1)+zlib.compress(d))", true, ""},
        {"the stream cut short",
         "d=open(a[1],'rb').read(); z=zlib.compress(d); open(a[2],'wb').write(struct.pack('>I',len(d)+1)+z[:len(z)//2])",
         false, "MSG_CHUNK_DATA: decompression failed for (7,-2)"},
        {"a size of 0", "d=open(a[1],'rb').read(); open(a[2],'wb').write(struct.pack('>I',0)+zlib.compress(d))", false,
         "MSG_CHUNK_DATA: decompression failed for (7,-2)"},
        {"no stream at all", "open(a[2],'wb').write(b'\\x00\\x00')", false, "decompression failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        map_renderer_clear_chunks();
        // The program is in double quotes for the shell, so the snippets may use only single
        // quotes. With -c, sys.argv[1] and sys.argv[2] are the two paths that follow.
        const std::string cmd = std::string("python3 -c \"import struct,sys,zlib; a=sys.argv; ") + c.python + "\" '" +
                                dir.file("chunk.json") + "' '" + dir.file("payload") + "'";
        ASSERT_EQ(ktest::run_command(cmd), 0) << cmd;
        ktest::LogCapture log;
        deliver_chunk(7, -2, ktest::read_file(dir.file("payload")), 1);
        map_renderer_pump_parse_queue(6.0, 0, 0);
        EXPECT_EQ(cache_find(7, -2) >= 0, c.cached);
        EXPECT_TRUE(log.contains(c.log)) << log.text();
    }
}

// The same directory fails before rdr.meta is set and succeeds after it, so the meta has to be in
// place before chunks are loaded. (5, 5) lies outside the two by two village and has no chunk to
// load.
TEST_F(ChunkCache, LocalLoadNeedsAMetaAndAFile) {
    EXPECT_FALSE(map_renderer_load_chunk_local(nullptr, 0, 0));
    EXPECT_FALSE(map_renderer_load_chunk_local(KESTOVA_PACKAGE_DIR "/assets/maps/village", 0, 0));
    MapMeta meta{};
    ASSERT_EQ(map_load_meta(KESTOVA_PACKAGE_DIR "/assets/maps/village", &meta), 1);
    rdr.meta = meta;
    rdr.meta_set = 1;
    EXPECT_TRUE(map_renderer_load_chunk_local(KESTOVA_PACKAGE_DIR "/assets/maps/village", 1, 0));
    EXPECT_FALSE(map_renderer_load_chunk_local(KESTOVA_PACKAGE_DIR "/assets/maps/village", 5, 5));
    const Chunk *c = map_renderer_get_chunk(1, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->iso, nullptr);
}

/* ------------------------------------------------------------------------------------------ */
/* Requests through the scripted server */

class ChunkRequests : public RendererTest {
protected:
    void SetUp() override {
        RendererTest::SetUp();
        client_config_defaults(&g_client_config);
        rdr.meta = rtest::wide_meta("village");
        rdr.meta_set = 1;
    }
    // The connection and the manifest belong to this fixture and are released before the base
    // class takes down the renderer.
    void TearDown() override {
        if (conn_) netw_close(&conn_);
        manifest_free(&manifest_);
        RendererTest::TearDown();
    }
    // Releases what an earlier call left, so one test can connect to several servers in turn.
    bool connect(clienttest::ScriptedServer &server) {
        if (!server.ok()) return false;
        if (conn_) netw_close(&conn_);
        manifest_free(&manifest_);
        conn_ = try_connect_to_server("127.0.0.1", server.port().c_str(), &manifest_);
        return conn_ != nullptr;
    }
    /* Reads what the server sent and hands the chunk messages to their handlers. */
    int drain() {
        // Only chunk data is counted. A deletion is handled as well, but does not add to the
        // number of chunks a caller waits for.
        int handled = 0;
        while (K_STR *raw = netw_get_msg(conn_)) {
            NETW_MSG *msg = make_msg_from_str(raw);
            free_kstr(raw);
            if (!msg) continue;
            int type = 0;
            // Reading the type moves the message on to its next field, which is where the handlers
            // start reading.
            get_int_from_msg(msg, &type);
            if (type == MSG_CHUNK_DATA) {
                map_renderer_handle_chunk_data(msg);
                ++handled;
            }
            if (type == MSG_CHUNK_DELETED) map_renderer_handle_chunk_deleted(msg);
            delete_msg(&msg);
        }
        return handled;
    }
    NETWORK *conn_ = nullptr;
    LIST *manifest_ = nullptr;
};

/* The request order for the spans, as python3 enumerates the rings. */
std::vector<Key> python_order(int span_x, int span_y, int pcx, int pcy) {
    // The limits are the spans plus 2, one less than the spans plus 3 of the keep region, so a
    // requested chunk is not evicted at once for the same centre. The largest offset is at most
    // (sx + sy) / 2, which bounds the rings. For spans of 1 both limits are 3, giving 25 chunks.
    const std::string program =
        "sx, sy, px, py = " + std::to_string(span_x + 2) + ", " + std::to_string(span_y + 2) + ", " +
        std::to_string(pcx) + ", " + std::to_string(pcy) +
        "\nfor r in range((sx + sy + 1) // 2 + 1):\n"
        "    for dy in range(-r, r + 1):\n"
        "        for dx in range(-r, r + 1):\n"
        "            if max(abs(dx), abs(dy)) == r and abs(dy - dx) <= sx and abs(dx + dy) <= sy:\n"
        "                print(px + dx, py + dy)\n";
    ktest::TempDir dir;
    ktest::write_file(dir.file("order.py"), program);
    std::string out;
    EXPECT_EQ(ktest::run_command("python3 '" + dir.file("order.py") + "'", &out), 0);
    std::vector<Key> keys;
    std::istringstream in(out);
    for (int x, y; in >> x >> y;) keys.push_back({x, y});
    return keys;
}

std::vector<Key> requested(const clienttest::ScriptedServer &server) {
    std::vector<Key> keys;
    for (const clienttest::Logged &l : server.messages(MSG_CHUNK_REQUEST)) {
        EXPECT_EQ(l.strings.size(), 1u);
        if (l.strings.size() == 1) {
            EXPECT_EQ(l.strings[0], "village");
        }
        // In a logged request the third and fourth integers are the chunk coordinates. An entry
        // with another number of integers is left out and shows up as a mismatch in the caller's
        // comparison.
        if (l.ints.size() == 4) keys.push_back({l.ints[2], l.ints[3]});
    }
    return keys;
}

TEST_F(ChunkRequests, RingsNearestFirstAsPythonEnumeratesThem) {
    /* --silent answers nothing, not even the handshake: the connection is opened by hand. */
    clienttest::ScriptedServer server("--silent");
    ASSERT_TRUE(server.ok());
    ASSERT_EQ(client_net_open(&conn_, "127.0.0.1", server.port().c_str()), TRUE);
    ASSERT_TRUE(netw_start_thr_engine(conn_) == TRUE);
    struct Case {
        int span_x, span_y;
        size_t count;
    };
    const Case cases[] = {{1, 1, 25}, {3, 4, 71}, {7, 7, 181}};
    // The server's log grows over all the cases, so each case compares only the entries after
    // those already seen.
    size_t before = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.span_x) + "x" + std::to_string(c.span_y));
        // The cases share a centre and the clock stands still, so chunks asked for by the previous
        // case would be held back as recently requested if they stayed pending.
        rdr.book.pending.count = 0;
        rdr.view_span_x = c.span_x;
        rdr.view_span_y = c.span_y;
        map_renderer_request_around(conn_, "village", 3, -2);
        const std::vector<Key> want = python_order(c.span_x, c.span_y, 3, -2);
        EXPECT_EQ(want.size(), c.count);
        ASSERT_TRUE(server.wait_for([&](const clienttest::ScriptedServer &s) {
            return s.messages(MSG_CHUNK_REQUEST).size() >= before + c.count;
        }));
        const std::vector<Key> got = requested(server);
        EXPECT_EQ(std::vector<Key>(got.begin() + (long)before, got.end()), want);
        before += c.count;
    }
}

// The repeat after 4.9 seconds is held back, the one at 5 seconds is sent, and the one straight
// after it is held back again because sending restarts the wait. Two requests reach the server,
// and one pending entry stands for both.
TEST_F(ChunkRequests, AskedAgainOnlyAfterFiveSeconds) {
    clienttest::ScriptedServer server("--silent");
    ASSERT_TRUE(server.ok());
    ASSERT_EQ(client_net_open(&conn_, "127.0.0.1", server.port().c_str()), TRUE);
    ASSERT_TRUE(netw_start_thr_engine(conn_) == TRUE);
    map_renderer_request_chunk(conn_, "village", 1, 2);
    rtest::test_now() += 4.9;
    map_renderer_request_chunk(conn_, "village", 1, 2);
    rtest::test_now() += 0.1;
    map_renderer_request_chunk(conn_, "village", 1, 2);
    map_renderer_request_chunk(conn_, "village", 1, 2);
    ASSERT_TRUE(server.wait_for([](const clienttest::ScriptedServer &s) { return s.messages(MSG_CHUNK_REQUEST).size() >= 2; }));
    // The wait above ends at two requests. This pause gives an unwanted third one time to arrive
    // before the exact comparison.
    usleep(200000);
    EXPECT_EQ(requested(server), (std::vector<Key>{{1, 2}, {1, 2}}));
    EXPECT_EQ(rdr.book.pending.count, 1);
    /* Sequence numbers go up with every request. */
    const auto logged = server.messages(MSG_CHUNK_REQUEST);
    EXPECT_LT(logged[0].ints[1], logged[1].ints[1]);
    /* Nothing without a connection or a map id. */
    ktest::LogCapture log;
    map_renderer_request_chunk(nullptr, "village", 0, 0);
    map_renderer_request_chunk(conn_, nullptr, 0, 0);
    EXPECT_EQ(rdr.book.pending.count, 1);
    EXPECT_TRUE(log.contains("assert at line")) << log.text();
}

TEST_F(ChunkRequests, FullPendingListForgetsTheOldestRequest) {
    clienttest::ScriptedServer server("--silent");
    ASSERT_TRUE(server.ok());
    ASSERT_EQ(client_net_open(&conn_, "127.0.0.1", server.port().c_str()), TRUE);
    ASSERT_TRUE(netw_start_thr_engine(conn_) == TRUE);
    for (int i = 0; i < MAP_RENDERER_PENDING_MAX; ++i) {
        // Every request gets its own time, so (0, 0) is the only oldest one and the entry to be
        // dropped is certain.
        rtest::test_now() += 0.001;
        map_renderer_request_chunk(conn_, "village", i % 20, i / 20);
    }
    ASSERT_EQ(rdr.book.pending.count, MAP_RENDERER_PENDING_MAX);
    map_renderer_request_chunk(conn_, "village", -5, -5);
    EXPECT_EQ(rdr.book.pending.count, MAP_RENDERER_PENDING_MAX);
    bool first_kept = false, newest = false;
    for (int i = 0; i < rdr.book.pending.count; ++i) {
        const ChunkRequest &r = rdr.book.pending.requests[i];
        first_kept |= r.cx == 0 && r.cy == 0;
        newest |= r.cx == -5 && r.cy == -5;
    }
    EXPECT_FALSE(first_kept);
    EXPECT_TRUE(newest);
}

TEST_F(ChunkRequests, ServedChunksPlainAndCompressedAreCachedAndAMapSwitchDropsLateOnes) {
    for (const char *compress : {"", " --chunk-compress"}) {
        SCOPED_TRACE(compress[0] ? "compressed" : "plain");
        map_renderer_clear_chunks();
        // Set again on each pass, because the previous pass ends with the cave as the current map.
        MapMeta meta{};
        ASSERT_EQ(map_load_meta(KESTOVA_PACKAGE_DIR "/assets/maps/village", &meta), 1);
        rdr.meta = meta;
        rdr.meta_set = 1;
        // The pushed deletion of (1, 1) cannot remove it in the first part: chunks are only queued
        // while draining and are cached by the pump afterwards.
        clienttest::ScriptedServer server(std::string("--package " KESTOVA_PACKAGE_DIR "/assets --map-dir "
                                                      KESTOVA_PACKAGE_DIR "/assets/maps/village --push-msg "
                                                      "'MSG_CHUNK_DELETED;1,1;village'") + compress);
        ASSERT_TRUE(connect(server));
        rdr.view_span_x = rdr.view_span_y = 1;
        map_renderer_request_around(conn_, "village", 0, 0);
        ASSERT_TRUE(server.wait_for([](const clienttest::ScriptedServer &s) { return s.messages(MSG_CHUNK_REQUEST).size() >= 4; }));
        /* The village is 2 by 2 chunks: only those are asked for. */
        EXPECT_EQ(requested(server).size(), 4u);
        int handled = 0;
        // Answers arrive over a real connection, so the loop polls for up to about two seconds
        // instead of expecting all four in one drain.
        for (int tries = 0; tries < 200 && handled < 4; ++tries) {
            handled += drain();
            usleep(10000);
        }
        map_renderer_pump_parse_queue(1000.0, 0, 0);
        for (const Key &k : std::vector<Key>{{0, 0}, {1, 0}, {0, 1}, {1, 1}})
            EXPECT_GE(cache_find(k.first, k.second), 0) << k.first << "," << k.second;
        // Receiving a chunk ends its pending request, so none of the four is left waiting.
        EXPECT_EQ(rdr.book.pending.count, 0);
        /* A map switch forgets what is pending: the old map's late answers are not cached. */
        map_renderer_clear_chunks();
        MapMeta cave = rtest::wide_meta("cave");
        map_renderer_request_chunk(conn_, "village", 0, 0);
        ASSERT_EQ(rdr.book.pending.count, 1);
        map_renderer_clear_chunks();
        rdr.meta = cave;
        rdr.meta_set = 1;
        EXPECT_EQ(rdr.book.pending.count, 0);
        // The log still holds the four earlier requests, so the fifth is the one sent just before
        // the switch. Its answer can arrive only after the cave has become the current map.
        ASSERT_TRUE(server.wait_for([](const clienttest::ScriptedServer &s) { return s.messages(MSG_CHUNK_REQUEST).size() >= 5; }));
        ktest::LogCapture log;
        for (int tries = 0; tries < 300 && !log.contains("of map 'village' dropped"); ++tries) {
            drain();
            usleep(10000);
        }
        EXPECT_TRUE(log.contains("MSG_CHUNK_DATA: chunk (0,0) of map 'village' dropped: the current map is 'cave'"));
        map_renderer_pump_parse_queue(1000.0, 0, 0);
        EXPECT_EQ(cache_find(0, 0), -1);
    }
}

}  // namespace
