/* The map overview cache and the landmark catalogue, and the dispatcher's readers of MSG_MAP_VIEW
   and MSG_LANDMARKS that feed them: the edge cases as tables, sizes that wrap 32-bit
   arithmetic refused, a forged landmark count that stops at the last landmark present. */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "arrived_msg_util.h"
#include "k_test_support.h"
#include "landmark_catalogue.h"
#include "map_view_cache.h"
#include "msg_types.h"
#include "server_messages.h"

namespace {

// The cache and the catalogue are reached through free functions that take no handle, so what one
// test stores would still be there for the next. TearDown therefore empties both, whichever of
// them the test used.
class MapViewCache : public ::testing::Test {
protected:
    void TearDown() override {
        map_view_cache_free();
        landmark_catalogue_free();
    }
    // Block sizes come from the strings themselves, so a test makes a mismatch just by passing a
    // string of another length. A null heights or trees pointer is handed on as a null block of
    // size 0, which means the plane is absent.
    void store(const char *map, int w, int h, const std::string &cells, const std::string *heights = nullptr,
               const std::string *trees = nullptr, int origin = 0) {
        map_view_cache_store(map, origin, origin, w, h, 4, cells.data(), cells.size(), heights ? heights->data() : nullptr,
                             heights ? heights->size() : 0, trees ? trees->data() : nullptr, trees ? trees->size() : 0);
    }
    /* The dispatcher takes the type itself: the messages given here carry it twice. */
    void dispatch(NETW_MSG *msg) {
        ServerMsgContext ctx{};
        dispatch_server_message(msg, &ctx);
        // The helper owns the message: callers pass a fresh one and must not touch it afterwards.
        // Whatever the tests read back later has to be held by the stores themselves.
        delete_msg(&msg);
    }
};

TEST_F(MapViewCache, StoresReplacesAndRefusesAsATable) {
    ktest::LogCapture log(6);
    // A 2x2 map needs 2 * 2 * 3 = 12 colour bytes and 4 bytes for a height or tree plane; the 5
    // bytes of the last string are one too many.
    const std::string four(2 * 2 * 3, '\x40'), plane(4, '\x07'), wrong(5, '\x01');
    store("village", 2, 2, four, &plane, &plane, 3);
    const MapViewEntry *e = map_view_cache_get("village");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->origin_x, 3);
    ASSERT_NE(e->heights, nullptr);
    ASSERT_NE(e->trees, nullptr);
    EXPECT_TRUE(log.contains("map_view_cache: stored 'village' 2x2 sub-cells (cell=4 tiles, +height, +tree)"));
    /* A colour block of the wrong size leaves the earlier overview as it was. */
    store("village", 2, 3, four);
    // The entry is looked up again after each store, because a store may replace what the earlier
    // pointer refers to.
    e = map_view_cache_get("village");
    // The refused call asked for 2 * 3 * 3 = 18 bytes and brought 12, so the height is still 2
    // from the first call and not 3.
    EXPECT_EQ(e->height, 2);
    EXPECT_NE(e->trees, nullptr);
    EXPECT_TRUE(log.contains("map_view_cache: size mismatch for 'village' (2x3 != 12)"));
    /* A second overview without trees drops the first one's; a height block of the wrong size is
       dropped alone. */
    store("village", 2, 2, std::string(12, '\x50'), &wrong);
    e = map_view_cache_get("village");
    EXPECT_EQ(e->trees, nullptr);
    EXPECT_EQ(e->heights, nullptr);
    EXPECT_EQ(e->cells[0], 0x50);
    EXPECT_TRUE(log.contains("map_view_cache: height size mismatch for 'village' (2x2 != 5)"));
    struct Refused {
        const char *map;
        int w, h;
    };
    // The colour block fits 2x2 exactly, so in the first two rows nothing but the name can be the
    // reason for refusal, and in the other two nothing but the size.
    for (const Refused &r : {Refused{"", 2, 2}, Refused{nullptr, 2, 2}, Refused{"cave", 0, 2}, Refused{"cave", 2, -1}})
        store(r.map, r.w, r.h, four);
    // Called directly because store() passes a string's data pointer, which is never null. Here
    // the claimed size of 12 is right and the block itself is missing.
    map_view_cache_store("cave", 0, 0, 2, 2, 4, nullptr, 12, nullptr, 0, nullptr, 0);
    EXPECT_EQ(map_view_cache_get("cave"), nullptr);
    EXPECT_EQ(map_view_cache_get("Village"), nullptr); /* names are case-sensitive */
    EXPECT_EQ(map_view_cache_get(nullptr), nullptr);
}

TEST_F(MapViewCache, SizesThatWrap32BitArithmeticAreRefused) {
    /* 37838 x 37838 x 3 is 4295142732, which 32-bit arithmetic wraps to 175436. */
    ktest::LogCapture log(4);
    // The block has exactly the wrapped length, 4295142732 - 4294967296 = 175436. A comparison
    // made in 32 bits would accept it, and a reader trusting the stored width and height would run
    // far past its end.
    const std::string cells(175436, '\x01');
    store("huge", 37838, 37838, cells);
    EXPECT_EQ(map_view_cache_get("huge"), nullptr);
    /* 65536 x 65536 x 3 wraps to 0: an empty block. */
    store("huge", 65536, 65536, std::string());
    EXPECT_EQ(map_view_cache_get("huge"), nullptr);
    // INT_MAX squared is about 4.6e18 and still fits in a signed 64-bit value; six times that is
    // about 2.8e19 and does not, so the next call has to report failure instead of a wrapped
    // product.
    EXPECT_EQ(map_view_block_size(INT_MAX, INT_MAX, 1), static_cast<int64_t>(INT_MAX) * INT_MAX);
    EXPECT_EQ(map_view_block_size(INT_MAX, INT_MAX, 6), -1); /* beyond 64 bits */
    // A zero dimension gives -1 and not 0, so the result cannot equal the size of an empty block.
    EXPECT_EQ(map_view_block_size(0, 5, 3), -1);
}

TEST_F(MapViewCache, ManyMapsGrowTheArrayAndKeepTheirEntries) {
    const std::string cells(3, '\x09');
    for (int i = 0; i < 40; ++i) store(("map" + std::to_string(i)).c_str(), 1, 1, cells);
    // The lookups wait until all forty maps are in, so an entry lost or damaged while the array
    // grows is noticed.
    for (int i = 0; i < 40; ++i) ASSERT_NE(map_view_cache_get(("map" + std::to_string(i)).c_str()), nullptr) << i;
}

TEST_F(MapViewCache, LandmarkCatalogueEdgeCases) {
    const std::string long_id(80, 'x');
    landmark_catalogue_add(long_id.c_str(), nullptr, "village", 1.5f, 2.5f);
    ASSERT_EQ(landmark_catalogue_count(), 1);
    const LandmarkEntry *e = landmark_catalogue_get(0);
    // The id keeps 63 of its 80 characters and is still terminated; a null name reads back as an
    // empty string.
    EXPECT_EQ(std::string(e->id), std::string(63, 'x'));
    EXPECT_STREQ(e->name, "");
    EXPECT_FLOAT_EQ(e->y, 2.5f);
    EXPECT_EQ(landmark_catalogue_get(1), nullptr);
    EXPECT_EQ(landmark_catalogue_get(-1), nullptr);
    // The same id is added a hundred times and each one counts, 1 + 100 = 101: the catalogue does
    // not look for duplicates.
    for (int i = 0; i < 100; ++i) landmark_catalogue_add("a", "b", "c", 0, 0);
    EXPECT_EQ(landmark_catalogue_count(), 101);
    landmark_catalogue_clear();
    EXPECT_EQ(landmark_catalogue_count(), 0);
    EXPECT_EQ(landmark_catalogue_get(0), nullptr);
}

TEST_F(MapViewCache, LandmarkMessagesReplaceTheCatalogueAndAForgedCountStops) {
    ktest::LogCapture log(6);
    // A landmark takes three strings (id, name, map) and two doubles (x, y); count is what the
    // message claims and want is what must be held afterwards.
    struct Case {
        int count;
        std::vector<std::string> strs;
        std::vector<double> dbls;
        int want;
    };
    const std::vector<Case> cases = {
        {2, {"well", "Old Well", "village", "gate", "North Gate", "village"}, {10.5, 20, 3, 4}, 2},
        {0, {"well", "Old Well", "village"}, {1, 2}, 0},
        {INT_MAX, {"a", "A", "m", "b", "B", "m", "c"}, {1, 2, 3, 4}, 3}, /* the third has only its id */
        {-7, {"a", "A", "m"}, {1, 2}, 0},
    };
    // The order of the rows matters. The row claiming 0 runs against the two landmarks left by the
    // first, and the row claiming -7 against three, so both show that a message yielding nothing
    // still empties the catalogue.
    for (const Case &c : cases) {
        dispatch(arrived_msg(MSG_LANDMARKS, {MSG_LANDMARKS, c.count}, c.dbls, c.strs));
        EXPECT_EQ(landmark_catalogue_count(), c.want) << c.count;
    }
    dispatch(arrived_msg(MSG_LANDMARKS, {MSG_LANDMARKS, 2}, {10.5, 20, 3, 4},
                         {"well", "Old Well", "village", "gate", "North Gate", "village"}));
    EXPECT_STREQ(landmark_catalogue_get(1)->name, "North Gate");
    EXPECT_FLOAT_EQ(landmark_catalogue_get(0)->x, 10.5f);
    EXPECT_TRUE(log.contains("landmark catalogue: 2 place(s)"));
}

TEST_F(MapViewCache, MapViewMessagesReachTheCache) {
    // For a 2x1 map the colour block is 6 bytes and a plane is 2.
    const std::string cells(2 * 1 * 3, '\x33'), plane(2, '\x05');
    struct Case {
        std::vector<int> ints;
        std::vector<std::string> strs;
        bool stored, heights, trees;
    };
    const std::vector<Case> cases = {
        {{4, 5, 2, 1, 8}, {"village", cells, plane}, true, true, false},
        {{4, 5, 2, 1, 8}, {"village", cells, "", plane}, true, false, true},
        {{4, 5, 2, 1, 8}, {"cave", ""}, false, false, false},              /* no colour block: ignored */
        {{4, 5, 37838, 37838, 8}, {"cave", std::string(175436, 'x')}, false, false, false},
        {{4, 5}, {"cave", cells}, false, false, false},                      /* sizes missing: 0 */
    };
    // The refused rows use "cave", which no row stores, so finding nothing there proves the
    // refusal. The second "village" row replaces the first, which is why its height plane has to
    // be gone: an empty string in the heights place means no plane.
    for (const Case &c : cases) {
        std::vector<int> ints = {MSG_MAP_VIEW};
        ints.insert(ints.end(), c.ints.begin(), c.ints.end());
        dispatch(arrived_msg(MSG_MAP_VIEW, ints, {}, c.strs));
        const MapViewEntry *e = map_view_cache_get(c.strs[0].c_str());
        ASSERT_EQ(e != nullptr, c.stored) << c.strs[0];
        if (!e) continue;
        EXPECT_EQ(e->origin_x, 4);
        EXPECT_EQ(e->cell_tiles, 8);
        EXPECT_EQ(e->heights != nullptr, c.heights);
        EXPECT_EQ(e->trees != nullptr, c.trees);
    }
}

}  // namespace
