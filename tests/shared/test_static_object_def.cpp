/*
 * Checks how static object definitions are read from JSON files on disk into one table for the
 * whole process and looked up again. Each test writes small files below a temporary
 * objects/static, runs a load on that root and then reads the table by id or index. Loads append
 * to what is there, so the fixture empties the table after each test; otherwise counts and first
 * matches would depend on the tests run before.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "k_def_test_util.h"
#include "static_object_def.h"

namespace fs = std::filesystem;

namespace {

class StaticObjects : public ktest::DefDirTest {
protected:
    void TearDown() override {
        static_object_defs_clear();
        DefDirTest::TearDown();
    }
    std::string root() const { return dir("objects/static"); }
};

TEST_F(StaticObjects, FilesOneLevelDownWithTheirFields) {
    // Sits directly in the root, so it is not loaded; neither are files two levels down, in a dot
    // directory or ending in .JSON. That leaves rock, tree, long-wall, fake-wall and post, hence
    // the 5 below.
    put("objects/static", "rock.json", R"({"object_id":"loose-rock"})");
    put("objects/static/nature", "rock.json", R"({"object_id":"rock","display_name":"Rock","sprite_path":"obj/rock.png"})");
    put("objects/static/nature", "tree.json", R"({"object_id":"tree","footprint":[{"dx":0,"dy":0},{"dx":1,"dy":0},"x",{"dy":-2.7}]})");
    put("objects/static/walls", "long.json", R"({"object_id":"long-wall","is_wall":true,"footprint":[{"dx":0,"dy":0},{"dx":1,"dy":0}]})");
    put("objects/static/walls", "fake.json", R"({"object_id":"fake-wall","is_wall":1,"footprint":[{"dx":0,"dy":0},{"dx":1,"dy":0}]})");
    put("objects/static/walls", "post.json", R"({"object_id":"post","footprint":[]})");
    put("objects/static/walls", "noid.json", R"({"id":"post"})");
    put("objects/static/walls", "bad.json", R"({"object_id":)");
    put("objects/static/walls", "a.JSON", R"({"object_id":"upper"})");
    put("objects/static/walls/deep", "d.json", R"({"object_id":"deep"})");
    put("objects/static/.hidden", "h.json", R"({"object_id":"hidden"})");

    ktest::LogCapture log(7);
    EXPECT_EQ(static_object_defs_load(root().c_str()), 5);
    EXPECT_EQ(static_object_def_find("loose-rock"), nullptr);
    EXPECT_EQ(static_object_def_find("deep"), nullptr);
    EXPECT_EQ(static_object_def_find("hidden"), nullptr);
    EXPECT_EQ(static_object_def_find("upper"), nullptr);

    const StaticObjectDef *rock = static_object_def_find("rock");
    ASSERT_NE(rock, nullptr);
    EXPECT_STREQ(rock->display_name, "Rock");
    EXPECT_STREQ(rock->sprite_path, "obj/rock.png");
    // A definition without a footprint still covers one cell at (0, 0); post shows that an empty
    // array also gives one cell.
    EXPECT_EQ(rock->footprint_count, 1);
    EXPECT_EQ(rock->footprint[0].dx, 0);

    const StaticObjectDef *tree = static_object_def_find("tree");
    ASSERT_NE(tree, nullptr);
    EXPECT_STREQ(tree->display_name, "tree");
    EXPECT_STREQ(tree->sprite_path, "");
    /* The string "x" is a cell too, with neither number: (0, 0). */
    ASSERT_EQ(tree->footprint_count, 4);
    EXPECT_EQ(tree->footprint[1].dx, 1);
    EXPECT_EQ(tree->footprint[2].dx, 0);
    EXPECT_EQ(tree->footprint[2].dy, 0);
    EXPECT_EQ(tree->footprint[3].dx, 0);
    // Fractions are cut toward zero, so -2.7 gives -2 and not -3, and the missing dx reads as 0.
    EXPECT_EQ(tree->footprint[3].dy, -2);

    // A wall is held to one cell: long-wall lists two and keeps one. The number 1 does not count
    // as true, so fake-wall stays an ordinary object and keeps both of its cells.
    EXPECT_EQ(static_object_def_find("long-wall")->footprint_count, 1);
    EXPECT_EQ(static_object_def_find("long-wall")->is_wall, 1);
    EXPECT_EQ(static_object_def_find("fake-wall")->footprint_count, 2);
    EXPECT_EQ(static_object_def_find("fake-wall")->is_wall, 0);
    EXPECT_EQ(static_object_def_find("post")->footprint_count, 1);

    EXPECT_TRUE(log.contains("Loaded static object def: 'long-wall' (long-wall) footprint=1 [wall]"));
    // The newline right after the count proves that no [wall] mark follows for an ordinary object.
    EXPECT_TRUE(log.contains("Loaded static object def: 'tree' (tree) footprint=4\n"));
    // Files that do not parse or have no object_id are passed over without being named in the log.
    EXPECT_FALSE(log.contains("bad.json"));
    EXPECT_FALSE(log.contains("noid.json"));
}

TEST_F(StaticObjects, FootprintKeepsSixteenCells) {
    std::string cells;
    for (int i = 0; i < 20; ++i) cells += (i ? "," : "") + std::string("{\"dx\":") + std::to_string(i) + ",\"dy\":1}";
    put("objects/static/big", "hall.json", "{\"object_id\":\"hall\",\"footprint\":[" + cells + "]}");
    ASSERT_EQ(static_object_defs_load(root().c_str()), 1);
    const StaticObjectDef *o = static_object_def_get(0);
    // Of the 20 cells with dx 0 to 19 the first 16 stay, so the last one kept, at index 15, has dx
    // 15.
    ASSERT_EQ(o->footprint_count, 16);
    EXPECT_EQ(o->footprint[15].dx, 15);
}

TEST_F(StaticObjects, LoadsAddEveryTimeAndFindTakesTheFirst) {
    put("objects/static/a", "one.json", R"({"object_id":"barrel","display_name":"First"})");
    put("objects/static/b", "one.json", R"({"object_id":"barrel","display_name":"Second"})");
    EXPECT_EQ(static_object_defs_load(root().c_str()), 2);
    EXPECT_EQ(static_object_defs_load(root().c_str()), 2);
    // Two files loaded twice give four entries with the same id: nothing drops duplicates, and a
    // lookup returns the one at index 0.
    EXPECT_EQ(static_object_defs_count(), 4);
    EXPECT_EQ(static_object_def_find("barrel"), static_object_def_get(0));
    EXPECT_STREQ(static_object_def_get(1)->display_name, "Second");
    EXPECT_EQ(static_object_def_get(4), nullptr);
    EXPECT_EQ(static_object_def_get(-1), nullptr);
    EXPECT_EQ(static_object_def_find(nullptr), nullptr);
    static_object_defs_clear();
    EXPECT_EQ(static_object_defs_count(), 0);
    EXPECT_EQ(static_object_def_find("barrel"), nullptr);

    ktest::LogCapture log(7);
    EXPECT_EQ(static_object_defs_load(tmp_.file("nowhere").c_str()), 0);
    EXPECT_TRUE(log.contains("static_object_defs: directory '" + tmp_.file("nowhere") + "' not found"));

    resolve_into_tmp();
    EXPECT_EQ(static_object_defs_load_assets(), 2);
}

TEST_F(StaticObjects, FullTableSkipsTheRest) {
    for (int i = 0; i < STATIC_OBJECT_DEFS_MAX + 3; ++i) {
        char name[32];
        // Four padded digits make name order match number order, so the files left out are the
        // last three.
        snprintf(name, sizeof name, "o%04d.json", i);
        put("objects/static/g", name, "{\"object_id\":\"o" + std::to_string(i) + "\"}");
    }
    EXPECT_EQ(static_object_defs_load(root().c_str()), STATIC_OBJECT_DEFS_MAX);
    EXPECT_EQ(static_object_defs_count(), STATIC_OBJECT_DEFS_MAX);
    EXPECT_EQ(static_object_def_find("o512"), nullptr);
}

}  // namespace
