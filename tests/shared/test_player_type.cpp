/*
 * Tests for the player class lookups and the player type folder scan. The class checks are plain
 * calls, while the scan tests build folders under players/ with put() and compare what
 * player_type_scan() returns. The scan() helper copies the returned list into a vector up to its
 * terminator and frees it, so most scan checks work on values; the missing-folder test handles the
 * raw list itself. One scan test spells out its expected entries, and another derives them from a
 * shell pipeline run over the same folders.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "k_def_test_util.h"
#include "player_type.h"

namespace fs = std::filesystem;

namespace {

TEST(PlayerClasses, WordsNumbersAndBaseValues) {
    struct Case {
        const char *word;
        int value, base;
    };
    // Matching is case-sensitive: "Mage" falls back to 0 and 24, just as "" and "rogue" do. These
    // are also the results for "hybrid", so a caller cannot tell an unknown word from that class.
    const Case cases[] = {{"hybrid", 0, 24}, {"warrior", 1, 22}, {"archer", 2, 28}, {"mage", 3, 26},
                          {"Mage", 0, 24},   {"", 0, 24},        {"rogue", 0, 24}};
    for (const Case &c : cases) {
        EXPECT_EQ(player_class_from_name(c.word), c.value) << c.word;
        EXPECT_EQ(player_class_base_value(c.word), c.base) << c.word;
    }
    EXPECT_EQ(player_class_from_name(nullptr), 0);
    EXPECT_EQ(player_class_base_value(nullptr), 24);
    const char *names[] = {"hybrid", "warrior", "archer", "mage"};
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(player_class_name(i), names[i]);
    EXPECT_STREQ(player_class_name(4), "hybrid");
    EXPECT_STREQ(player_class_name(-1), "hybrid");
}

class PlayerTypes : public ktest::DefDirTest {
protected:
    void SetUp() override { resolve_into_tmp(); }
    std::vector<PlayerTypeDef> scan() {
        PlayerTypeDef *list = player_type_scan();
        // ASSERT_NE needs a function returning void, so a null list is recorded here and handled
        // by the early return below.
        EXPECT_NE(list, nullptr);
        std::vector<PlayerTypeDef> out;
        if (!list) return out;
        const int n = player_type_count(list);
        out.assign(list, list + n);
        PlayerTypeDef zero;
        memset(&zero, 0, sizeof zero);
        // Compares the whole entry, so stray bytes after an empty name would fail too.
        EXPECT_EQ(memcmp(&list[n], &zero, sizeof zero), 0) << "the list ends with an entry of zero bytes";
        player_type_scan_free(list);
        return out;
    }
};

TEST_F(PlayerTypes, QualifyingFoldersSortedWithTheirDisplayNames) {
    put("players/man", "walk_s.png", "png");
    put("players/Woman", "type.json", R"({"display_name":"Lady"})");
    put("players/named", "type.json", R"({"display_name":""})");
    put("players/named", "idle.png", "png");
    // The presence of type.json qualifies a folder even when its JSON does not parse; the display
    // name then falls back to the folder name.
    put("players/broken", "type.json", "{");
    put("players/.cache", "walk.png", "png");
    put("players/upper", "WALK.PNG", "png");
    // A file named just ".png" does not count, since something must precede the extension.
    put("players/bare", ".png", "png");
    put("players/empty", "notes.txt", "x");
    put("players", "readme.txt", "not a folder");
    // The 80-character folder name comes back cut to 63 characters, in both name and display_name.
    put("players/" + std::string(80, 'l'), "a.png", "png");
    fs::create_directories(dir("players/hollow"));

    ktest::LogCapture log(6);
    const std::vector<PlayerTypeDef> types = scan();
    ASSERT_EQ(types.size(), 5u);
    // Byte order puts "Woman" before "broken", as capitals sort below lowercase letters.
    const std::pair<std::string, std::string> want[] = {
        {"Woman", "Lady"}, {"broken", "broken"}, {std::string(63, 'l'), std::string(63, 'l')}, {"man", "man"},
        {"named", "named"}};
    for (size_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(types[i].name, want[i].first) << i;
        EXPECT_EQ(types[i].display_name, want[i].second) << i;
    }
    EXPECT_TRUE(log.contains("player_type_scan: found 5 player types"));
}

/* Forty qualifying folders among others, against find, sort and head over the same folder. */
TEST_F(PlayerTypes, ScanMatchesFindSortHead) {
    std::mt19937 rng(5);
    for (int i = 0; i < 60; ++i) {
        std::string name;
        // The literal holds exactly eight characters, so the index never reaches its terminator.
        // The number appended afterwards keeps names distinct even if the random parts collide.
        for (int k = 0; k < 6; ++k) name += "aAzZ09_-"[rng() % 8];
        name += std::to_string(i);
        switch (i % 3) {
        case 0: put("players/" + name, "type.json", "{}"); break;
        case 1: put("players/" + name, "walk.png", "png"); break;
        // An uppercase extension does not qualify, which leaves 40 of the 60 folders: 20 with
        // type.json and 20 with walk.png.
        default: put("players/" + name, "walk.PNG", "png");
        }
    }
    put("players/.hidden", "walk.png", "png");
    // LC_ALL=C gives the byte order the scan must match, and the ./ prefix stops find from reading
    // a name that starts with a dash as an option.
    const std::string script =
        "cd '" + dir("players") + "' && find . -mindepth 1 -maxdepth 1 -type d ! -name '.*' -printf '%f\\n' | "
        "while read -r d; do if [ -e \"./$d/type.json\" ] || [ -n \"$(find \"./$d\" -mindepth 1 -maxdepth 1 -name '?*.png')\" ];"
        " then echo \"$d\"; fi; done | LC_ALL=C sort | head -32";
    std::vector<std::string> want;
    ASSERT_TRUE(ktest::command_lines(script, &want));
    // With 40 candidates, exactly 32 lines show that head did cut the list, so the comparison also
    // covers the scan's limit.
    ASSERT_EQ(want.size(), 32u);
    std::vector<std::string> ours;
    for (const PlayerTypeDef &t : scan()) ours.push_back(t.name);
    EXPECT_EQ(ours, want);
}

TEST_F(PlayerTypes, MissingFolderGivesTheTerminatorAlone) {
    ktest::LogCapture log(4);
    PlayerTypeDef *list = player_type_scan();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(player_type_count(list), 0);
    EXPECT_EQ(list[0].name[0], '\0');
    EXPECT_TRUE(log.contains("player_type_scan: no player-type directory (" + dir("players") + ")"));
    player_type_scan_free(list);

    // A resolver that yields no path still gives an allocated, empty list, which the caller must
    // free.
    asset_path_set_resolver([](const char *, char *, size_t) -> char * { return nullptr; });
    log.clear();
    list = player_type_scan();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(player_type_count(list), 0);
    EXPECT_TRUE(log.contains("player_type_scan: no player-type directory (unresolved)"));
    player_type_scan_free(list);

    EXPECT_EQ(player_type_count(nullptr), 0);
    ktest::LogCapture debug(7);
    player_type_scan_free(nullptr);
    EXPECT_TRUE(debug.contains("Free( list ) already done or NULL at line"));
}

}  // namespace
