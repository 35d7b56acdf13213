/*
 * Checks the table of quest definitions: reading the JSON fields, walking a folder tree, refusing
 * bad files, the size limit, the lookup by quest giver and the localised texts. A test writes
 * files below a temporary folder, loads them and reads the definitions back by id or index. The
 * table is global and keeps its order of loading, which the index and giver lookups rely on; the
 * fixture clears it after a test.
 */
#include "quest_def.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "k_cwd_test_util.h"
#include "k_log.h"
#include "k_test_support.h"
#include "localization.h"

namespace fs = std::filesystem;

namespace {

class QuestDefs : public ::testing::Test {
protected:
    void TearDown() override { quest_defs_clear(); }
    std::string dir() const { return tmp_.file("quests"); }
    // The name may contain folders, as in "act1/deep/c.json"; the missing ones are made first
    // because the file could not be written without them.
    void put(const std::string &name, const std::string &content) {
        fs::create_directories(fs::path(dir() + "/" + name).parent_path());
        ktest::write_file(dir() + "/" + name, content);
    }
    int load() { return quest_defs_load(dir().c_str()); }
    ktest::TempDir tmp_;
};

TEST_F(QuestDefs, EveryFieldFollowsItsKey) {
    put("q.json", R"({"id": "wolves", "display_name": "Wolf Trouble", "description": "Thin the pack.",
        "giver_npc": "hunter", "turnin_npc": "elder", "repeatable": true, "required_quest": "intro",
        "level_min": 4, "rewards": {"xp": 250, "gold": 40, "items": [{"item_id": "bow", "item_type": 1},
        {"item_id": "arrow", "item_type": 6, "count": 20}, {"item_id": "rag", "count": 0}]},
        "stages": [{"id": "hunt", "type": "kill", "description": "Kill five wolves", "target_id": "wolf",
        "required_count": 5, "advances_to": "report"}, {"id": "report", "type": "talk_to", "target_id": "elder",
        "target_map": "village", "target_x": 12, "target_y": -3, "target_radius": 6, "advances_to": "COMPLETE"}]})");
    ASSERT_EQ(load(), 1);
    const QuestDef *q = quest_def_find("wolves");
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q->display_name, "Wolf Trouble");
    EXPECT_STREQ(q->description, "Thin the pack.");
    EXPECT_STREQ(q->giver_npc, "hunter");
    EXPECT_STREQ(q->turnin_npc, "elder");
    EXPECT_EQ(q->repeatable, 1);
    EXPECT_STREQ(q->required_quest, "intro");
    EXPECT_EQ(q->level_min, 4);
    EXPECT_EQ(q->reward_xp, 250);
    EXPECT_EQ(q->reward_gold, 40);
    ASSERT_EQ(q->reward_item_count, 3);
    EXPECT_STREQ(q->reward_items[0].item_id, "bow");
    EXPECT_EQ(q->reward_items[0].item_type, 1);
    // An item without a count stands for one piece, and the count of 0 given for "rag" is raised
    // to one as well.
    EXPECT_EQ(q->reward_items[0].count, 1);
    EXPECT_EQ(q->reward_items[1].count, 20);
    EXPECT_EQ(q->reward_items[2].count, 1);
    ASSERT_EQ(q->stage_count, 2);
    EXPECT_STREQ(q->stages[0].id, "hunt");
    EXPECT_EQ(q->stages[0].type, QUEST_OBJ_KILL);
    EXPECT_EQ(q->stages[0].required_count, 5);
    // The "hunt" stage gives no target_radius, so this is the default of 3; the "report" stage
    // shows a given value of 6.
    EXPECT_EQ(q->stages[0].target_radius, 3);
    EXPECT_STREQ(q->stages[0].advances_to, "report");
    EXPECT_EQ(q->stages[1].type, QUEST_OBJ_TALK_TO);
    EXPECT_STREQ(q->stages[1].target_map, "village");
    EXPECT_EQ(q->stages[1].target_x, 12);
    EXPECT_EQ(q->stages[1].target_y, -3);
    EXPECT_EQ(q->stages[1].target_radius, 6);
    EXPECT_EQ(quest_def_stage_index(q, "report"), 1);
    // -1 marks a stage that is not found, and also a null quest or a null id, so a caller must
    // test the result before using it as an index.
    EXPECT_EQ(quest_def_stage_index(q, "nope"), -1);
    EXPECT_EQ(quest_def_stage_index(NULL, "report"), -1);
    EXPECT_EQ(quest_def_stage_index(q, NULL), -1);
}

TEST_F(QuestDefs, DefaultsOfAQuestWithAnIdOnly) {
    put("a.json", R"({"id": "bare", "giver_npc": "smith", "repeatable": 1, "level_min": "9",
        "stages": [{"type": "dance", "required_count": 0, "target_radius": -2}]})");
    ASSERT_EQ(load(), 1);
    const QuestDef *q = quest_def_find("bare");
    EXPECT_STREQ(q->display_name, "bare");
    EXPECT_STREQ(q->turnin_npc, "smith"); /* the giver */
    EXPECT_EQ(q->repeatable, 0);          /* a boolean only */
    // The level is given as the string "9", which is not converted; a value of the wrong type
    // leaves the default.
    EXPECT_EQ(q->level_min, 0);
    EXPECT_EQ(q->reward_item_count, 0);
    ASSERT_EQ(q->stage_count, 1);
    EXPECT_STREQ(q->stages[0].id, "");
    // The unknown word "dance" falls back to the kill objective.
    EXPECT_EQ(q->stages[0].type, QUEST_OBJ_KILL);
    // A required count of 0 becomes 1, so a stage cannot be done before anything has happened. The
    // radius of -2 likewise gives way to its default.
    EXPECT_EQ(q->stages[0].required_count, 1);
    EXPECT_EQ(q->stages[0].target_radius, 3);
}

// Both keys fill the same field. required_quest wins whichever comes first in the file, but the
// number 7 does not count as a value, and then the prerequisite "b" is taken.
TEST_F(QuestDefs, RequiredQuestWinsOverPrerequisite) {
    const struct {
        const char *keys;
        const char *want;
    } cases[] = {{R"("required_quest": "a")", "a"},
                 {R"("prerequisite": "b")", "b"},
                 {R"("required_quest": "a", "prerequisite": "b")", "a"},
                 {R"("prerequisite": "b", "required_quest": "a")", "a"},
                 {R"("required_quest": 7, "prerequisite": "b")", "b"},
                 {R"("other": 1)", ""}};
    for (const auto &c : cases) {
        // The cases reuse the id "p", which a table still holding the last one could refuse as a
        // duplicate.
        quest_defs_clear();
        put("p.json", std::string(R"({"id": "p", )") + c.keys + "}");
        ASSERT_EQ(load(), 1) << c.keys;
        EXPECT_STREQ(quest_def_find("p")->required_quest, c.want) << c.keys;
    }
}

TEST_F(QuestDefs, OnlyTheObjectsAmongTheFirstTenElementsAreKept) {
    std::string stages, items;
    for (int i = 0; i < 12; ++i) {
        stages += std::string(i ? "," : "") + R"({"id": "s)" + std::to_string(i) + R"("})";
        items += std::string(i ? "," : "") + R"({"item_id": "i)" + std::to_string(i) + R"("})";
    }
    put("many.json", R"({"id": "many", "stages": [)" + stages + R"(], "rewards": {"items": [)" + items + "]}}");
    // The limit counts positions, not kept stages. Of the first ten elements only "a" and "b" are
    // objects, and "eleventh" is dropped although eight places are still free.
    put("mixed.json", R"({"id": "mixed", "stages": ["s", 3, {"id": "a"}, null, [], {"id": "b"}, 1, 2, 3, 4,
        {"id": "eleventh"}]})");
    ASSERT_EQ(load(), 2);
    const QuestDef *many = quest_def_find("many");
    EXPECT_EQ(many->stage_count, 10);
    EXPECT_STREQ(many->stages[9].id, "s9");
    EXPECT_EQ(many->reward_item_count, 10);
    const QuestDef *mixed = quest_def_find("mixed");
    ASSERT_EQ(mixed->stage_count, 2);
    EXPECT_STREQ(mixed->stages[0].id, "a");
    EXPECT_STREQ(mixed->stages[1].id, "b");
}

TEST_F(QuestDefs, ObjectiveAndStatusWords) {
    const char *const words[] = {"kill", "collect", "talk_to", "reach_location", "report", "dialog", "escort"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_STREQ(quest_objective_name(i), words[i]);
        EXPECT_EQ(quest_objective_parse(words[i]), i);
    }
    EXPECT_STREQ(quest_objective_name(7), "unknown");
    EXPECT_STREQ(quest_objective_name(-1), "unknown");
    EXPECT_EQ(quest_objective_parse("Kill"), QUEST_OBJ_KILL);
    // There is no trimming: the trailing space makes this an unknown word, and unknown words, like
    // null, end as kill.
    EXPECT_EQ(quest_objective_parse("collect "), QUEST_OBJ_KILL);
    EXPECT_EQ(quest_objective_parse(NULL), QUEST_OBJ_KILL);
}

TEST_F(QuestDefs, FilesAreFoundInTheWholeTreeButNotThroughLinks) {
    put("a.json", R"({"id": "a"})");
    put("act1/b.json", R"({"id": "b"})");
    put("act1/deep/c.json", R"({"id": "c"})");
    // Three files must be passed over: this one lies in a folder whose name starts with a dot, the
    // next has another extension, and the last has nothing before its ".json".
    put(".old/d.json", R"({"id": "d"})");
    put("act1/notes.txt", R"({"id": "e"})");
    put("act1/.json", R"({"id": "f"})");
    // The link points back to the top of the tree. A walk that followed it would come round to the
    // same folders again.
    ASSERT_EQ(symlink(dir().c_str(), (dir() + "/act1/loop").c_str()), 0);
    ktest::LogCapture log(LOG_INFO);
    EXPECT_EQ(load(), 3);
    EXPECT_TRUE(log.contains("quest_defs: loaded 3 quest definitions from '" + dir() + "' (recursive)")) << log.text();
    for (const char *id : {"a", "b", "c"}) EXPECT_NE(quest_def_find(id), nullptr) << id;
    EXPECT_EQ(quest_def_find("d"), nullptr);
    /* Loading the tree again without emptying adds nothing new: every id is a duplicate. */
    EXPECT_EQ(quest_defs_load_dir(dir().c_str()), 0);
    EXPECT_EQ(quest_defs_count(), 3);
    // A null path loads nothing and leaves the three definitions in place.
    EXPECT_EQ(quest_defs_load(NULL), 0);
    EXPECT_EQ(quest_defs_load_dir(NULL), 0);
    EXPECT_EQ(quest_defs_count(), 3);
}

TEST_F(QuestDefs, BadFilesAreReportedAndPassedOver) {
    put("1.json", R"({"id": "one"})");
    put("2.json", R"({"id": "one", "display_name": "second"})");
    put("3.json", R"({"id": 5})");
    put("4.json", R"(["id"])");
    put("5.json", R"({"id": )");
    put("6.json", "");
    std::string big = R"({"id": "big", "description": ")";
    // The filler is measured so that the two closing characters bring the file to exactly 65536
    // bytes, the largest size accepted. 8.json adds one space and is refused at 65537.
    big += std::string(65536 - big.size() - 2, 'x') + "\"}";
    ASSERT_EQ(big.size(), 65536u);
    put("7.json", big);
    put("8.json", big + " ");
    ktest::LogCapture log;
    // "one" and "big" are the two that remain out of eight files.
    EXPECT_EQ(load(), 2);
    // The name is the id, the default for a file without display_name, so 1.json was kept and the
    // "second" of 2.json was not.
    EXPECT_STREQ(quest_def_find("one")->display_name, "one");
    EXPECT_NE(quest_def_find("big"), nullptr);
    const std::string d = dir();
    // An empty file and one that is too long are both reported as "cannot open", and a top-level
    // array as having no id.
    for (const std::string &line : {std::string("quest_defs: duplicate id 'one', skipping"), ("quest_defs: no 'id' in " + d + "/3.json"),
                                    ("quest_defs: no 'id' in " + d + "/4.json"),
                                    ("quest_defs: failed to parse " + d + "/5.json"),
                                    ("quest_defs: cannot open " + d + "/6.json"),
                                    ("quest_defs: cannot open " + d + "/8.json")})
        EXPECT_TRUE(log.contains(line)) << line;
}

TEST_F(QuestDefs, TheTableHoldsTwoHundredFiftySixQuests) {
    for (int i = 0; i < QUEST_DEFS_MAX + 2; ++i) {
        char name[16];
        // The number is padded to three digits so that sorting by name gives the order of the
        // numbers; the checks for q255 and q256 depend on that order.
        snprintf(name, sizeof name, "%03d.json", i);
        put(name, "{\"id\": \"q" + std::to_string(i) + "\"}");
    }
    ktest::LogCapture log(LOG_WARNING);
    EXPECT_EQ(load(), QUEST_DEFS_MAX);
    int warnings = 0;
    for (const std::string &l : log.lines()) warnings += l.find("quest_defs: max definitions reached (256)") != std::string::npos;
    // Two files are left over after 256, and each brings its own warning, so loading goes on to
    // the end of the folder.
    EXPECT_EQ(warnings, 2);
    EXPECT_NE(quest_def_find("q255"), nullptr);
    EXPECT_EQ(quest_def_find("q256"), nullptr);
    // The last index holds the last quest that fitted, as definitions keep the order in which they
    // were loaded.
    EXPECT_EQ(quest_def_get(255), quest_def_find("q255"));
    EXPECT_EQ(quest_def_get(256), nullptr);
    EXPECT_EQ(quest_def_get(-1), nullptr);
    quest_defs_clear();
    EXPECT_EQ(quest_defs_count(), 0);
    EXPECT_EQ(quest_def_find("q1"), nullptr);
}

/* The givers' chains list what a scan of the table finds, in table order, against a multimap
   from giver to quest filled in the same order: random tables over a few givers (empty ones,
   long ones cut to 63 bytes, unknown ids asked), reloaded, extended by a second folder and
   cleared between the rounds. */
TEST_F(QuestDefs, GiverChainsMatchAMultimapOfTheTable) {
    // The fixed seed gives the same tables at each run, so a failing round can be repeated.
    std::mt19937 rng(8116);
    const std::string long_giver(80, 'g');
    // "npc_a2" begins with "npc_a", so a comparison that stopped at the shorter name would mix
    // their quests.
    const std::vector<std::string> givers = {"npc_a", "npc_b", "npc_c", "", long_giver, "npc_a2"};
    std::vector<std::string> asked = givers;
    // These names check near misses: an unknown giver, the 63 bytes that are really stored for the
    // long one, a mere prefix and another case. The full 80-byte name finds nothing, because the
    // table holds the cut form.
    asked.insert(asked.end(), {"npc_z", long_giver.substr(0, 63), "npc_", "NPC_A"});
    auto check = [&](int round) {
        // A multimap keeps equal keys in the order they were inserted, so filling it by rising
        // index gives the expected chain order directly.
        std::multimap<std::string, int> by_giver;
        for (int i = 0; i < quest_defs_count(); ++i)
            if (quest_def_get(i)->giver_npc[0]) by_giver.emplace(quest_def_get(i)->giver_npc, i);
        for (const std::string &npc : asked) {
            std::vector<int> want, got;
            if (!npc.empty())
                for (auto [at, end] = by_giver.equal_range(npc); at != end; ++at) want.push_back(at->second);
            for (int i = quest_def_first_of_giver(npc.c_str()); i >= 0; i = quest_def_next_of_giver(i)) {
                got.push_back(i);
                // A chain cannot be longer than the table; this ends the walk if the links ever
                // run in a circle.
                ASSERT_LE(got.size(), static_cast<size_t>(quest_defs_count()));
            }
            EXPECT_EQ(got, want) << "round " << round << ", giver '" << npc << "'";
        }
    };
    // The counter runs on through both folders and all rounds, which keeps the ids distinct;
    // otherwise the second folder would lose quests as duplicates.
    int file = 0;
    auto write_quests = [&](const std::string &folder, int n) {
        for (int i = 0; i < n; ++i, ++file) {
            const std::string &giver = givers[rng() % givers.size()];
            ktest::write_file(folder + "/" + std::to_string(file) + ".json",
                              "{\"id\": \"q" + std::to_string(file) + "\", \"giver_npc\": \"" + giver + "\"}");
        }
    };
    for (int round = 0; round < 12; ++round) {
        ktest::TempDir a, b;
        // The remainder lies between 0 and 39, so an empty folder can turn up as well.
        write_quests(a.path(), static_cast<int>(rng() % 40));
        write_quests(b.path(), static_cast<int>(rng() % 40));
        quest_defs_load(a.path().c_str());
        check(round);
        quest_defs_load_dir(b.path().c_str());
        check(round);
        // After rounds 0, 3, 6 and 9 the table is emptied, and the check then expects that no
        // giver has a chain left.
        if (round % 3 == 0) {
            quest_defs_clear();
            check(round);
        }
    }
    EXPECT_EQ(quest_def_first_of_giver(nullptr), -1);
    EXPECT_EQ(quest_def_next_of_giver(-1), -1);
    // Indexes just outside the table at either end give -1, the same value that ends a chain.
    EXPECT_EQ(quest_def_next_of_giver(QUEST_DEFS_MAX), -1);
}

TEST_F(QuestDefs, TitlesDescriptionsAndStagesComeFromTheLocalisation) {
    fs::create_directories(tmp_.file("assets/locale"));
    ktest::write_file(tmp_.file("assets/locale/en.json"),
                      R"({"quest.wolves.title": "Les loups", "quest.wolves.desc": "Chassez-les.",
                          "quest.wolves.stage.hunt": "Tuez cinq loups"})");
    // The locale has a text for the stage "hunt" but none for "back", so the second stage must
    // keep the description from its file.
    put("w.json", R"({"id": "wolves", "display_name": "Wolves", "description": "Hunt.",
        "stages": [{"id": "hunt", "description": "Kill"}, {"id": "back", "description": "Return"}]})");
    int rc = -1;
    {
        // Both the locale and the path "quests" are relative, so they resolve only while the
        // temporary folder is the working directory.
        ktest::ScopedCwd in_tmp(tmp_.path());
        ASSERT_TRUE(in_tmp.ok());
        rc = loc_init("en");
        EXPECT_EQ(quest_defs_load("quests"), 1);
        loc_shutdown();
    }
    // The result of loc_init is carried out of the block and judged here, after the locale has
    // been shut down.
    ASSERT_EQ(rc, 0);
    const QuestDef *q = quest_def_find("wolves");
    EXPECT_STREQ(q->display_name, "Les loups");
    EXPECT_STREQ(q->description, "Chassez-les.");
    EXPECT_STREQ(q->stages[0].description, "Tuez cinq loups");
    EXPECT_STREQ(q->stages[1].description, "Return");
}

}  // namespace
