/*
 * Writes arrow definitions as JSON files into a temporary folder, loads the folder and looks the
 * results up by index or id. The tests cover the fields and their defaults, the guess of type and
 * element from the id, repeated ids, an absent folder and the table's limit. The loaded table is
 * reached through free functions and outlasts a test, so the fixture clears it each time.
 */
#include <gtest/gtest.h>

#include <string>

#include "arrow.h"
#include "k_def_test_util.h"
#include "k_test_support.h"

namespace {

class Arrows : public ::testing::Test {
protected:
    void TearDown() override { arrow_defs_clear(); }
    ktest::DefDir dir_{"arrows"};
};

TEST_F(Arrows, FieldsFollowTheirKeysAndDefaults) {
    using C = ktest::FieldCase<ArrowDef>;
    // A valid element word wins over the type and the id, and leaves arrow_type alone. A word that
    // is not accepted gives physical and does not fall back: "venom" with "Fire" is physical,
    // though the id alone would give poison. Words are compared with their case, so "Tip" is not
    // "tip".
    ktest::expect_fields<ArrowDef>(dir_, "a.json", arrow_defs_load, arrow_def_get, {
        C{R"({"type":"arrow","id":"plain"})",
          [](const ArrowDef &a) {
              // The id "plain" holds none of the guessed words, so these are the bare defaults;
              // the display name falls back to the id.
              EXPECT_EQ(a.arrow_type, ARROW_NORMAL);
              EXPECT_EQ(a.element, DMG_PHYSICAL);
              EXPECT_EQ(a.base_price, 5);
              EXPECT_EQ(a.damage_bonus, 0);
              EXPECT_EQ(a.tip_anchor, 0);
              EXPECT_EQ(a.tradeable, 1);
              EXPECT_STREQ(a.display_name, "plain");
          }},
        C{R"({"type":"arrow","id":"a","arrow_type":"fire"})", [](const ArrowDef &a) { EXPECT_EQ(a.element, DMG_FIRE); }},
        C{R"({"type":"arrow","id":"a","arrow_type":"fire","element":"lightning"})",
          [](const ArrowDef &a) { EXPECT_EQ(a.arrow_type, ARROW_FIRE); EXPECT_EQ(a.element, DMG_PHYSICAL); }},
        C{R"({"type":"arrow","id":"a","element":"poison"})",
          [](const ArrowDef &a) { EXPECT_EQ(a.arrow_type, ARROW_NORMAL); EXPECT_EQ(a.element, DMG_POISON); }},
        C{R"({"type":"arrow","id":"frost-tip","element":"ice"})", [](const ArrowDef &a) { EXPECT_EQ(a.element, DMG_ICE); }},
        C{R"({"type":"arrow","id":"venom","element":"Fire"})", [](const ArrowDef &a) { EXPECT_EQ(a.element, DMG_PHYSICAL); }},
        C{R"({"type":"arrow","id":"venom","element":4})", [](const ArrowDef &a) { EXPECT_EQ(a.element, DMG_POISON); }},
        C{R"({"type":"arrow","id":"a","arrow_type":"holy"})", [](const ArrowDef &a) { EXPECT_EQ(a.arrow_type, ARROW_NORMAL); }},
        C{R"({"type":"arrow","id":"a","damage_bonus":-3,"base_price":0,"droppable":false,"emitter_anchor":"tip"})",
          [](const ArrowDef &a) {
              EXPECT_EQ(a.damage_bonus, -3);
              EXPECT_EQ(a.base_price, 0);
              EXPECT_EQ(a.droppable, 0);
              EXPECT_EQ(a.tip_anchor, 1);
          }},
        C{R"({"type":"arrow","id":"a","emitter_anchor":"Tip"})", [](const ArrowDef &a) { EXPECT_EQ(a.tip_anchor, 0); }},
    });
}

TEST_F(Arrows, TypeGuessesAndWords) {
    struct Case { const char *id; int type, element; };
    // The guess looks for lower-case words anywhere in the id, fire words first, then ice, then
    // poison: "ice-fire" is fire and "venom-frost" is ice. "frostbite" matches within a longer
    // word, while "Fire" with a capital does not match.
    const Case cases[] = {{"fire-arrow", ARROW_FIRE, DMG_FIRE},       {"flame-bolt", ARROW_FIRE, DMG_FIRE},
                          {"ice-arrow", ARROW_ICE, DMG_ICE},          {"frostbite", ARROW_ICE, DMG_ICE},
                          {"poison-dart", ARROW_POISON, DMG_POISON},  {"venom", ARROW_POISON, DMG_POISON},
                          {"ice-fire", ARROW_FIRE, DMG_FIRE},         {"venom-frost", ARROW_ICE, DMG_ICE},
                          {"Fire", ARROW_NORMAL, DMG_PHYSICAL},       {"wooden", ARROW_NORMAL, DMG_PHYSICAL}};
    for (const Case &c : cases) dir_.put(std::string(c.id) + ".json", std::string(R"({"type":"arrow","id":")") + c.id + "\"}");
    ASSERT_EQ(arrow_defs_load(dir_.path().c_str()), static_cast<int>(sizeof cases / sizeof cases[0]));
    for (const Case &c : cases) {
        const ArrowDef *a = arrow_def_find(c.id);
        ASSERT_NE(a, nullptr) << c.id;
        EXPECT_EQ(a->arrow_type, c.type) << c.id;
        EXPECT_EQ(a->element, c.element) << c.id;
    }
    // Both arrays follow the order of the arrow type enum. The loop runs to ARROW_TYPE_COUNT, so a
    // new type needs a word in each of them, or the loop reads past their ends.
    const char *words[] = {"normal", "fire", "ice", "poison"}, *display[] = {"Normal", "Fire", "Ice", "Poison"};
    for (int i = 0; i < ARROW_TYPE_COUNT; ++i) {
        EXPECT_EQ(arrow_type_from_name(words[i]), i);
        EXPECT_STREQ(arrow_type_name(i), display[i]);
    }
    EXPECT_EQ(arrow_type_from_name(nullptr), ARROW_NORMAL);
    EXPECT_STREQ(arrow_type_name(4), "Unknown");
    EXPECT_STREQ(arrow_type_name(-1), "Unknown");
}

TEST_F(Arrows, DuplicatesAreSilentAndTheMissingFolderIsADebugLine) {
    dir_.put("a.json", R"({"type":"arrow","id":"flame","damage_bonus":4})");
    dir_.put("b.json", R"({"type":"arrow","id":"flame","damage_bonus":9})");
    ktest::LogCapture log(7);
    EXPECT_EQ(arrow_defs_load(dir_.path().c_str()), 1);
    // The first definition of an id stays: a.json's 4 is kept and b.json's 9 dropped.
    EXPECT_EQ(arrow_def_find("flame")->damage_bonus, 4);
    EXPECT_FALSE(log.contains("duplicate"));
    EXPECT_TRUE(log.contains("load_arrow_json"));
    EXPECT_TRUE(log.contains("arrow_defs: loaded 'flame' (Fire, dmg_bonus=4, elem=Fire)"));
    EXPECT_TRUE(log.contains("arrow_defs: loaded 1 arrow definitions from '" + dir_.path() + "'"));

    const std::string nowhere = dir_.tmp().file("nowhere");
    {
        // The same load is run under two log levels: at 4 the line about the folder must not show,
        // at 7 it must.
        ktest::LogCapture warnings(4);
        EXPECT_EQ(arrow_defs_load(nowhere.c_str()), 0);
        EXPECT_FALSE(warnings.contains("cannot open directory"));
    }
    ktest::LogCapture debug(7);
    EXPECT_EQ(arrow_defs_load(nowhere.c_str()), 0);
    EXPECT_TRUE(debug.contains("arrow_defs_load: cannot open directory '" + nowhere + "'"));
    // The failed load has also emptied the table, so the arrow loaded earlier is gone.
    EXPECT_EQ(arrow_def_find("flame"), nullptr);
    EXPECT_EQ(arrow_def_find(nullptr), nullptr);
    EXPECT_EQ(arrow_def_get(0), nullptr);
}

TEST_F(Arrows, TableHolds128) {
    // Counting from 1000 gives the file names equal width, so their alphabetical order is also the
    // order of the ids and slot 127 holds a127.
    for (int i = 0; i < 130; ++i) dir_.put("a" + std::to_string(1000 + i) + ".json", R"({"type":"arrow","id":"a)" + std::to_string(i) + R"("})");
    ktest::LogCapture log(4);
    EXPECT_EQ(arrow_defs_load(dir_.path().c_str()), 128);
    // One message for each of the two definitions that found no room.
    EXPECT_EQ(ktest::count_of(log.text(), "arrow_defs: max definitions reached (128)"), 2);
    EXPECT_EQ(arrow_defs_count(), 128);
    EXPECT_STREQ(arrow_def_get(127)->id, "a127");
    EXPECT_NE(arrow_def_find("a127"), nullptr);
}

}  // namespace
