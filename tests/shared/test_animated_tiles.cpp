/*
 * Loads animated tile tables from JSON written to a temporary file and reads them back by index
 * and by tile id. Both tests go through load(), which overwrites the same file and hands back the
 * loader's count. The table lives behind free functions, not in the fixture, so TearDown empties
 * it before the next test.
 */
#include <gtest/gtest.h>

#include <string>

#include "animated_tiles.h"
#include "k_def_test_util.h"

namespace {

class AnimatedTiles : public ktest::DefDirTest {
protected:
    void TearDown() override {
        animated_tiles_clear();
        DefDirTest::TearDown();
    }
    std::string path() const { return tmp_.file("animated_tiles.json"); }
    int load(const std::string &json) {
        ktest::write_file(path(), json);
        return animated_tiles_load(path().c_str());
    }
};

TEST_F(AnimatedTiles, FramesAndDurationsAreHeldToTheirRanges) {
    struct Case {
        const char *extra;
        int frames, ms;
    };
    // Defaults are 1 frame and 200 ms. The count is held to 1..32 and the time to at least 10 ms:
    // 40 becomes 32, -3 becomes 1, 5 ms becomes 10. A value of the wrong type counts as absent, so
    // the string "6" gives 1 frame, not 6.
    const Case cases[] = {{"", 1, 200},
                          {",\"frame_count\":0", 1, 200},
                          {",\"frame_count\":40", 32, 200},
                          {",\"frame_count\":-3,\"frame_ms\":5", 1, 10},
                          {",\"frame_count\":6,\"frame_ms\":120", 6, 120},
                          {",\"frame_count\":\"6\",\"frame_ms\":\"fast\"", 1, 200}};
    for (const Case &c : cases) {
        ASSERT_EQ(load(std::string("[{\"tile_id\":3,\"asset\":\"tiles/water.png\"") + c.extra + "}]"), 1) << c.extra;
        const AnimatedTileDef *t = animated_tiles_get(0);
        EXPECT_EQ(t->tile_id, 3);
        EXPECT_STREQ(t->asset, "tiles/water.png");
        EXPECT_EQ(t->frame_count, c.frames) << c.extra;
        EXPECT_EQ(t->frame_ms, c.ms) << c.extra;
    }
}

TEST_F(AnimatedTiles, EntriesLimitAndMessages) {
    ktest::LogCapture log(7);
    // The string id, the missing asset and the bare 7 are refused, hence three messages. A
    // repeated tile_id still takes a slot, but the lookup by id returns the first one, a.png.
    EXPECT_EQ(load(R"([{"tile_id":1,"asset":"a.png"},{"tile_id":"2","asset":"b.png"},{"tile_id":2},{"tile_id":1,"asset":"c.png"},7])"), 2);
    EXPECT_EQ(ktest::count_of(log.text(), "animated_tiles_load: entry missing tile_id or asset"), 3);
    EXPECT_TRUE(log.contains("animated_tiles_load: tile_id=1 asset=a.png frames=1 ms=200"));
    EXPECT_TRUE(log.contains("animated_tiles_load: loaded 2 animated tile definitions"));
    EXPECT_STREQ(animated_tiles_find(1)->asset, "a.png");
    EXPECT_EQ(animated_tiles_find(2), nullptr);
    EXPECT_EQ(animated_tiles_get(2), nullptr);
    EXPECT_EQ(animated_tiles_get(-1), nullptr);

    std::string many;
    // Ids 0 to 39 are offered and the first 32 kept, so 31 is the last id found; the eight left
    // over share one message.
    for (int i = 0; i < 40; ++i) many += (i ? "," : "") + std::string("{\"tile_id\":") + std::to_string(i) + ",\"asset\":\"x\"}";
    log.clear();
    EXPECT_EQ(load("[" + many + "]"), 32);
    EXPECT_EQ(ktest::count_of(log.text(), "animated_tiles_load: max 32 definitions reached"), 1);
    EXPECT_EQ(animated_tiles_find(31)->tile_id, 31);
    EXPECT_EQ(animated_tiles_find(32), nullptr);

    struct Case {
        const char *json;
        const char *message;
    };
    // An empty file gets the same message as an absent one.
    const Case cases[] = {{"", "animated_tiles_load: no file %s — no animated tiles"},
                          {"[", "animated_tiles_load: JSON parse error in %s"},
                          {R"({"tiles":[]})", "animated_tiles_load: root is not an array in %s"}};
    for (const Case &c : cases) {
        log.clear();
        EXPECT_EQ(load(c.json), 0);
        std::string message = c.message;
        message.replace(message.find("%s"), 2, path());
        EXPECT_TRUE(log.contains(message)) << c.json;
        EXPECT_EQ(animated_tiles_count(), 0) << "a load empties the table first";
    }
    // Filled again so that the load of a null path has something to empty.
    ASSERT_EQ(load(R"([{"tile_id":1,"asset":"a.png"}])"), 1);
    EXPECT_EQ(animated_tiles_load(nullptr), 0);
    EXPECT_EQ(animated_tiles_count(), 0);
}

}  // namespace
