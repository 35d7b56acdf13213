/*
 * Loads clothing definitions from JSON files in a temporary folder tree and looks up the folders
 * that hold their sprite strips. A test writes files through dir_, calls clothes_defs_load on that
 * folder and reads the records by index or id. The loaded definitions and the asset resolver hook
 * are shared by the whole process, so the fixture resets both after each test. The resolve tests
 * also move into the temporary folder, because asset names are relative to the working directory.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "asset_resolver.h"
#include "clothes.h"
#include "k_cwd_test_util.h"
#include "k_def_test_util.h"
#include "k_test_support.h"

namespace fs = std::filesystem;

namespace {

class Clothes : public ::testing::Test {
protected:
    // Runs after a failed test as well, so neither loaded definitions nor the recording hook can
    // answer calls made by the next test.
    void TearDown() override {
        clothes_defs_clear();
        asset_path_set_resolver(nullptr);
    }
    ktest::DefDir dir_{"clothes"};
};

TEST_F(Clothes, FieldsFollowTheirKeysAndDefaults) {
    using C = ktest::FieldCase<ClothesDef>;
    // A known clothes_slot word beats the guess from the id: "helm" with "belt" goes on the belt.
    // With a number in that key the id decides and gives the head, while the unknown word "cloak"
    // gives the chest.
    ktest::expect_fields<ClothesDef>(dir_, "man/c.json", clothes_defs_load, clothes_def_get, {
        C{R"({"type":"clothes","id":"tunic"})",
          [](const ClothesDef &c) {
              // With just a type and an id, the rest is default or derived. "tunic" holds no word
              // for another slot and lands on the chest, and the sprite base is "clothes/" plus
              // the id.
              EXPECT_EQ(c.slot, CLOTHES_CHEST);
              EXPECT_EQ(c.base_price, 10);
              EXPECT_EQ(c.defense, 0);
              EXPECT_EQ(c.weight, 0.0f);
              EXPECT_EQ(c.tradeable, 1);
              EXPECT_EQ(c.droppable, 1);
              EXPECT_STREQ(c.display_name, "tunic");
              EXPECT_STREQ(c.sprite_base, "clothes/tunic");
          }},
        C{R"({"type":"armor","id":"a","stats":{"defense":7,"magic_defense":-2,"weight":2.5},"base_price":-1})",
          [](const ClothesDef &c) {
              EXPECT_EQ(c.defense, 7);
              EXPECT_EQ(c.magic_defense, -2);
              EXPECT_FLOAT_EQ(c.weight, 2.5f);
              // A negative price is kept as it is, unlike a negative level or attribute
              // requirement, which becomes 0 in the cases below.
              EXPECT_EQ(c.base_price, -1);
          }},
        C{R"({"type":"shield","id":"oak-buckler"})", [](const ClothesDef &c) { EXPECT_EQ(c.slot, CLOTHES_SHIELD); }},
        C{R"({"type":"clothes","id":"a","clothes_slot":"cloak"})", [](const ClothesDef &c) { EXPECT_EQ(c.slot, CLOTHES_CHEST); }},
        C{R"({"type":"clothes","id":"helm","clothes_slot":"belt"})", [](const ClothesDef &c) { EXPECT_EQ(c.slot, CLOTHES_BELT); }},
        C{R"({"type":"clothes","id":"helm","clothes_slot":3})", [](const ClothesDef &c) { EXPECT_EQ(c.slot, CLOTHES_HEAD); }},
        C{R"({"type":"clothes","id":"a","level_required":-4,"tradeable":false,"droppable":"no"})",
          [](const ClothesDef &c) {
              // The level -4 is raised to 0. The text "no" is not a JSON boolean, so droppable
              // keeps its default of 1, while a real false does switch tradeable off.
              EXPECT_EQ(c.level_required, 0);
              EXPECT_EQ(c.tradeable, 0);
              EXPECT_EQ(c.droppable, 1);
          }},
        C{R"({"type":"clothes","id":"a","requirements":{"con":3,"str":-1},"sprite_base":"clothes/shared/a"})",
          [](const ClothesDef &c) {
              // The two requirements show a number kept and a negative one raised to 0. An
              // explicit sprite_base replaces the one derived from the id.
              EXPECT_EQ(c.requirements[ATTR_CON], 3);
              EXPECT_EQ(c.requirements[ATTR_STR], 0);
              EXPECT_STREQ(c.sprite_base, "clothes/shared/a");
          }},
        C{R"({"type":"clothes","id":"a","stats":"heavy"})", [](const ClothesDef &c) { EXPECT_EQ(c.defense, 0); }},
    });
}

/* The guesses from ids and the words, one case per line; the order traps are the point. */
TEST_F(Clothes, SlotGuessesAndWords) {
    struct Case { const char *id; int slot; };
    // Words are found anywhere in the id, and a fixed order decides when two match, not their
    // position: "chest-boot" goes to the feet and "hatbelt" to the head. Matching respects case,
    // so "Helm" matches nothing and falls to the chest, as "ring" does.
    const Case cases[] = {
        {"cape", CLOTHES_HEAD},           {"chest-boot", CLOTHES_FEET},     {"iron-helm", CLOTHES_HEAD},
        {"wizard-hat", CLOTHES_HEAD},     {"hood", CLOTHES_HEAD},           {"crown", CLOTHES_HEAD},
        {"shoe", CLOTHES_FEET},           {"sandals", CLOTHES_FEET},        {"greaves", CLOTHES_LEGS},
        {"pants", CLOTHES_LEGS},          {"leggings", CLOTHES_LEGS},       {"skirt", CLOTHES_LEGS},
        {"armour", CLOTHES_CHEST},        {"robe", CLOTHES_CHEST},          {"vest", CLOTHES_CHEST},
        {"plate-boots", CLOTHES_FEET},    {"tower-shield", CLOTHES_SHIELD}, {"buckler", CLOTHES_SHIELD},
        {"gloves", CLOTHES_GLOVES},       {"gauntlet", CLOTHES_GLOVES},     {"bracers", CLOTHES_GLOVES},
        {"belt", CLOTHES_BELT},           {"hatbelt", CLOTHES_HEAD},        {"shield-glove", CLOTHES_SHIELD},
        {"Helm", CLOTHES_CHEST},          {"ring", CLOTHES_CHEST},          {"chestplate-greaves", CLOTHES_LEGS},
    };
    for (const Case &c : cases)
        dir_.put(std::string("man/") + c.id + ".json", std::string(R"({"type":"clothes","id":")") + c.id + "\"}");
    // The count must equal the number of cases, which shows that no file was refused or taken for
    // a duplicate before the ids are looked up one by one.
    ASSERT_EQ(clothes_defs_load(dir_.path().c_str()), static_cast<int>(sizeof cases / sizeof cases[0]));
    for (const Case &c : cases) {
        const ClothesDef *def = clothes_def_find(c.id);
        ASSERT_NE(def, nullptr) << c.id;
        EXPECT_EQ(def->slot, c.slot) << c.id;
    }

    // A word's place in both arrays is its slot number, so reordering the slot constants without
    // the names makes this loop fail.
    const char *words[] = {"head", "chest", "legs", "feet", "gloves", "belt", "shield"};
    const char *display[] = {"Head", "Chest", "Legs", "Feet", "Gloves", "Belt", "Shield"};
    for (int i = 0; i < CLOTHES_SLOT_COUNT; ++i) {
        EXPECT_EQ(clothes_slot_from_name(words[i]), i);
        EXPECT_STREQ(clothes_slot_name(i), display[i]);
    }
    // The lookup respects case, and whatever it does not know, null included, gives the chest.
    EXPECT_EQ(clothes_slot_from_name("Head"), CLOTHES_CHEST);
    EXPECT_EQ(clothes_slot_from_name(nullptr), CLOTHES_CHEST);
    // Slots run from 0 to 6, so 7 is the first number past the end.
    EXPECT_STREQ(clothes_slot_name(7), "Unknown");
    EXPECT_STREQ(clothes_slot_name(-1), "Unknown");
}

TEST_F(Clothes, OnlySubdirectoryFilesAreReadAndHiddenFoldersAreSkipped) {
    dir_.put("top.json", R"({"type":"clothes","id":"top"})");
    dir_.put("man/robe.json", R"({"type":"clothes","id":"robe"})");
    // The folder "man" is read before "woman", so its robe is stored first and this one is the
    // duplicate. That order also puts robe at index 0 and boots at index 1.
    dir_.put("woman/robe.json", R"({"type":"clothes","id":"robe"})");
    dir_.put("woman/boots.json", R"({"type":"armor","id":"boots","stats":{"defense":3,"magic_defense":1,"weight":2.5}})");
    dir_.put(".cache/hidden.json", R"({"type":"clothes","id":"hidden"})");
    // This file lies two levels down, and the loader goes down just one. The sword below is
    // dropped for its type, and ".json" because nothing stands before the extension.
    dir_.put("man/deeper/deep.json", R"({"type":"clothes","id":"deep"})");
    dir_.put("man/sword.json", R"({"type":"weapon","id":"sword"})");
    dir_.put("man/.json", R"({"type":"clothes","id":"dotjson"})");
    ktest::LogCapture log(7);
    EXPECT_EQ(clothes_defs_load(dir_.path().c_str()), 2);
    EXPECT_STREQ(clothes_def_get(0)->id, "robe");
    EXPECT_STREQ(clothes_def_get(1)->id, "boots");
    for (const char *absent : {"top", "hidden", "deep", "sword", "dotjson"}) EXPECT_EQ(clothes_def_find(absent), nullptr) << absent;
    EXPECT_TRUE(log.contains("load_clothes_json"));
    EXPECT_TRUE(log.contains("clothes_defs: duplicate id 'robe', skipping"));
    EXPECT_TRUE(log.contains("clothes_defs: loaded 'boots' (Feet, def 3, mdef 1, wt 2.5)"));
    EXPECT_TRUE(log.contains("clothes_defs_load:"));
    EXPECT_TRUE(log.contains("clothes_defs: loaded 2 clothing definitions from '" + dir_.path() + "'"));
}

TEST_F(Clothes, CapacityCountsAcrossSubdirectories) {
    // The 300 files are spread evenly, 100 to a folder, so no folder reaches the limit of 256
    // alone. The loader must carry its count from one folder to the next.
    for (int i = 0; i < 300; ++i) {
        char name[48];
        snprintf(name, sizeof name, "%s/c%03d.json", i % 3 == 0 ? "man" : i % 3 == 1 ? "orc" : "woman", i);
        dir_.put(name, R"({"type":"clothes","id":"c)" + std::to_string(i) + R"("})");
    }
    ktest::LogCapture log(4);
    EXPECT_EQ(clothes_defs_load(dir_.path().c_str()), 256);
    EXPECT_EQ(clothes_defs_count(), 256);
    // Each file past the limit logs its own message: 300 - 256 = 44.
    EXPECT_EQ(ktest::count_of(log.text(), "clothes_defs: max definitions reached (256)"), 44);
}

TEST_F(Clothes, PathsThatDoNotFitAreSkippedNotCut) {
    // Each name is short enough for the file system at 250 and 245 bytes, extension included.
    // Joined by a slash they make 496 bytes before the base folder is added, and the full path no
    // longer fits the loader.
    const std::string sub(250, 's'), file(240, 'f');
    dir_.put(sub + "/" + file + ".json", R"({"type":"clothes","id":"cut"})");
    dir_.put("man/ok.json", R"({"type":"clothes","id":"ok"})");
    ktest::LogCapture log(4);
    EXPECT_EQ(clothes_defs_load(dir_.path().c_str()), 1);
    EXPECT_NE(clothes_def_find("ok"), nullptr);
    EXPECT_EQ(clothes_def_find("cut"), nullptr);
    EXPECT_TRUE(log.contains("path too long, skipped"));
}

TEST_F(Clothes, MissingAndNullDirectories) {
    dir_.put("man/a.json", R"({"type":"clothes","id":"kept"})");
    ASSERT_EQ(clothes_defs_load(dir_.path().c_str()), 1);
    // A null path returns 0 and leaves the earlier definitions loaded. A folder that cannot be
    // opened also returns 0 but empties the table, as the later count shows.
    EXPECT_EQ(clothes_defs_load(nullptr), 0);
    EXPECT_EQ(clothes_defs_count(), 1);
    ktest::LogCapture log(4);
    const std::string nowhere = dir_.tmp().file("nowhere");
    EXPECT_EQ(clothes_defs_load(nowhere.c_str()), 0);
    EXPECT_TRUE(log.contains("clothes_defs_load: cannot open directory '" + nowhere + "'"));
    EXPECT_EQ(clothes_defs_count(), 0);
    EXPECT_EQ(clothes_def_find(nullptr), nullptr);
    EXPECT_EQ(clothes_def_get(-1), nullptr);
}

/* A random tree against find (the files one level down, outside hidden folders) and jq (the
   accepted types and string ids): one set of ids. */
TEST_F(Clothes, WalkMatchesFindAndJq) {
    if (!ktest::have_program("jq")) GTEST_SKIP() << "jq not installed";
    std::mt19937 rng(99);
    // "x.json" is a folder that looks like a definition file. It must be entered like the others,
    // and not itself be read as JSON.
    const char *subs[] = {"man", "woman", ".hidden", "orc", "x.json"};
    const char *types[] = {"clothes", "armor", "shield", "weapon", "Clothes"};
    for (int i = 0; i < 220; ++i) {
        // Every 41st id has 70 equal letters before its number. Cut to the 63 bytes that are
        // stored, these ids all become one, so only the first accepted one can stay.
        const std::string id = i % 41 == 0 ? std::string(70, 'l') + std::to_string(i) : "item-" + std::to_string(rng() % 150);
        std::string body;
        // Three of the eight outcomes are unusable: an id that is a number, text that breaks off
        // inside a string, and an array at the top. The rest are well formed but may still carry a
        // type that is refused.
        switch (rng() % 8) {
        case 0: body = R"({"type":"clothes","id":)" + std::to_string(i) + "}"; break;
        case 1: body = R"({"type":"clothes","id":")" + id; break;
        case 2: body = R"(["clothes"])"; break;
        default: body = std::string(R"({"type":")") + types[rng() % 5] + R"(","id":")" + id + "\"}";
        }
        // Values 0 to 4 choose a subfolder, while 5 and 6 put the file at the top, where the
        // loader must not read it.
        const int where = static_cast<int>(rng() % 7);
        char name[32];
        // About one file in nine ends in ".JSON". Both find's pattern and the loader match the
        // extension with its case, so these count on neither side.
        snprintf(name, sizeof name, "f%03d%s", i, rng() % 9 == 0 ? ".JSON" : ".json");
        if (where >= 5)
            dir_.put(name, body); /* directly in the folder */
        else
            dir_.put(std::string(subs[where]) + "/" + name, body);
    }
    std::string out;
    // The echo puts each file on a line of its own, and jq reads the lines as raw text, so
    // "fromjson?" drops a broken one without stopping the rest. The cut to 63 bytes mirrors the
    // stored id length, and sort -u removes duplicates as the loader does.
    const std::string script = "cd '" + dir_.tmp().path() +
                               "' && find clothes -mindepth 2 -maxdepth 2 -name '?*.json' ! -path 'clothes/.*/*'"
                               " | while read -r f; do cat \"$f\"; echo; done"
                               " | jq -R -r 'fromjson? | select(type == \"object\" and (.type == \"clothes\" or"
                               " .type == \"armor\" or .type == \"shield\") and (.id | type) == \"string\") | .id'"
                               " | cut -b1-63 | LC_ALL=C sort -u";
    ASSERT_EQ(ktest::run_command(script, &out), 0);
    std::set<std::string> want;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) want.insert(line);

    clothes_defs_load(dir_.path().c_str());
    std::set<std::string> ours;
    for (int i = 0; i < clothes_defs_count(); ++i) ours.insert(clothes_def_get(i)->id);
    // Two empty sets would be equal as well, so the expected set must first be shown to have a
    // fair size.
    EXPECT_GT(want.size(), 25u);
    EXPECT_EQ(ours, want);
    // The set hides repeats. Equal sizes show that the loader stored no id twice.
    EXPECT_EQ(static_cast<size_t>(clothes_defs_count()), ours.size());
}

TEST_F(Clothes, ResolveFindsStripFoldersThroughTheResolver) {
    ktest::ScopedCwd cwd(dir_.tmp().path());
    ASSERT_TRUE(cwd.ok());
    fs::create_directories("assets/clothes/man/tunic");
    fs::create_directories("assets/clothes/woman/tunic");
    ktest::write_file("assets/clothes/man/plain-file", "x");

    struct Case { const char *id, *body, *want; };
    // A null body type and an empty one both mean "man".
    const Case found[] = {{"tunic", nullptr, "assets/clothes/man/tunic"},
                          {"tunic", "", "assets/clothes/man/tunic"},
                          {"tunic", "woman", "assets/clothes/woman/tunic"}};
    for (const Case &c : found) {
        const char *got = clothes_resolve(c.id, c.body);
        ASSERT_NE(got, nullptr) << c.id;
        EXPECT_STREQ(got, c.want);
    }
    {
        // A missing or empty id is an ordinary case: it gives null and must leave the log empty.
        ktest::LogCapture log(7);
        EXPECT_EQ(clothes_resolve(nullptr, "man"), nullptr);
        EXPECT_EQ(clothes_resolve("", "man"), nullptr);
        EXPECT_EQ(log.text(), "");
    }
    {
        ktest::LogCapture log(7);
        EXPECT_EQ(clothes_resolve("plain-file", nullptr), nullptr); /* a file is no strip folder */
        EXPECT_EQ(clothes_resolve("robe", "orc"), nullptr);
        EXPECT_TRUE(log.contains("clothes_resolve: no strip for 'plain-file' type '(null)'"));
        EXPECT_TRUE(log.contains("clothes_resolve: no strip for 'robe' type 'orc'"));
    }
    /* What the server names is joined into one relative name, and the resolver's check refuses
       climbing out, absolute names and backslashes before anything is looked at. */
    fs::create_directories("assets/secret");
    // The first id joins to "clothes/man/../../secret", which leads to the assets/secret folder
    // made above. Because that folder exists, a null result comes from the refusal and not from a
    // failed search.
    const Case unsafe[] = {{"../../secret", "man", nullptr}, {"tunic", "..", nullptr}, {"tunic", "../man", nullptr},
                           {"a\\b", "man", nullptr}, {"tunic", "man\\..", nullptr}};
    for (const Case &c : unsafe) {
        ktest::LogCapture log(4);
        EXPECT_EQ(clothes_resolve(c.id, c.body), nullptr) << c.id << " " << c.body;
        EXPECT_TRUE(log.contains("refusing unsafe asset name")) << c.id << " " << c.body;
    }
}

// The hook is a plain function without a context argument, so it records the names in a global. A
// test that uses it must clear the list first.
std::vector<std::string> g_asked;
char *recording_resolver(const char *name, char *out, size_t size) {
    g_asked.push_back(name);
    // One name is known and gets its path written to out. Null for the others is what
    // clothes_resolve reports as a queued fetch.
    if (strcmp(name, "clothes/man/tunic") != 0) return nullptr;
    snprintf(out, size, "%s", "cache/clothes/man/tunic");
    return out;
}

TEST_F(Clothes, ResolveWithAHookLogsAQueuedFetch) {
    ktest::ScopedCwd cwd(dir_.tmp().path());
    ASSERT_TRUE(cwd.ok());
    fs::create_directories("cache/clothes/man/tunic");
    g_asked.clear();
    asset_path_set_resolver(recording_resolver);
    EXPECT_STREQ(clothes_resolve("tunic", nullptr), "cache/clothes/man/tunic");
    ktest::LogCapture log(7);
    EXPECT_EQ(clothes_resolve("robe", "woman"), nullptr);
    EXPECT_TRUE(log.contains("clothes_resolve: 'robe' type 'woman' not cached yet — fetch queued"));
    EXPECT_FALSE(log.contains("no strip"));
    // Each call asks the hook exactly once, and the null body type has already become "man" in the
    // name it receives.
    EXPECT_EQ(g_asked, (std::vector<std::string>{"clothes/man/tunic", "clothes/woman/robe"}));
    /* The body type keeps 64 characters and the id 128. */
    g_asked.clear();
    // The result is of no interest here, since the hook knows no such name. What counts is the
    // shortened name passed to it.
    clothes_resolve(std::string(200, 'i').c_str(), std::string(100, 'b').c_str());
    ASSERT_EQ(g_asked.size(), 1u);
    EXPECT_EQ(g_asked[0], "clothes/" + std::string(64, 'b') + "/" + std::string(128, 'i'));
}

}  // namespace
