/*
 * Exercises the scroll definition loader end to end: each test writes JSON files into a temporary
 * folder, loads that folder, then checks the definitions found by id, the type names or the log
 * lines. The loaded definitions live in a table outside the fixture, so each test leaves state
 * behind that must be cleared. Together the cases fix the defaults, the way a type is chosen when
 * a file names none, and what happens to duplicate, broken or absent input.
 */
#include <gtest/gtest.h>

#include <string>

#include "k_def_test_util.h"
#include "k_test_support.h"
#include "scroll.h"

namespace {

class Scrolls : public ::testing::Test {
protected:
    // The loader's table outlives the fixture object, so without this clear the next test would
    // start with this one's scrolls still loaded.
    void TearDown() override { scroll_defs_clear(); }
    ktest::DefDir dir_{"scrolls"};
};

TEST_F(Scrolls, FieldsFollowTheirKeysAndDefaults) {
    using C = ktest::FieldCase<ScrollDef>;
    // Each case pairs a JSON text with its own checks. The default stat_amount depends on the
    // type: a stat_upgrade without the key gets 1, an explicit 0 stays 0, and a teleport gets 0. A
    // required_level of -3 becomes 0, and the misspelt key level_required is ignored.
    ktest::expect_fields<ScrollDef>(dir_, "s.json", scroll_defs_load, scroll_def_get, {
        C{R"({"type":"scroll","id":"blank"})",
          [](const ScrollDef &s) {
              EXPECT_EQ(s.scroll_type, SCROLL_TELEPORT);
              EXPECT_EQ(s.stat_amount, 0);
              EXPECT_EQ(s.base_price, 10);
              EXPECT_EQ(s.required_level, 0);
              EXPECT_STREQ(s.target, "");
          }},
        C{R"({"type":"scroll","id":"a","scroll_type":"stat_upgrade"})", [](const ScrollDef &s) { EXPECT_EQ(s.stat_amount, 1); }},
        C{R"({"type":"scroll","id":"a","scroll_type":"stat_upgrade","stat_amount":0})", [](const ScrollDef &s) { EXPECT_EQ(s.stat_amount, 0); }},
        C{R"({"type":"scroll","id":"a","scroll_type":"teleport"})", [](const ScrollDef &s) { EXPECT_EQ(s.stat_amount, 0); }},
        C{R"({"type":"scroll","id":"a","required_level":0})", [](const ScrollDef &s) { EXPECT_EQ(s.required_level, 0); }},
        C{R"({"type":"scroll","id":"a","required_level":-3})", [](const ScrollDef &s) { EXPECT_EQ(s.required_level, 0); }},
        C{R"({"type":"scroll","id":"a","required_level":12})", [](const ScrollDef &s) { EXPECT_EQ(s.required_level, 12); }},
        C{R"({"type":"scroll","id":"a","level_required":12})", [](const ScrollDef &s) { EXPECT_EQ(s.required_level, 0); }},
        C{R"({"type":"scroll","id":"a","scroll_type":"learn_skill","target":"skills/parry","description":"Parry."})",
          [](const ScrollDef &s) {
              // An explicit scroll_type word decides the type here. In the case after this one the
              // word is unknown, and the result is teleport even though the id holds "stat" and
              // "tome": a bad word does not fall back to guessing from the id.
              EXPECT_EQ(s.scroll_type, SCROLL_LEARN_SKILL);
              EXPECT_STREQ(s.target, "skills/parry");
              EXPECT_STREQ(s.description, "Parry.");
          }},
        C{R"({"type":"scroll","id":"stat-tome","scroll_type":"scroll of ages"})", [](const ScrollDef &s) { EXPECT_EQ(s.scroll_type, SCROLL_TELEPORT); }},
    });
}

TEST_F(Scrolls, TypeGuessesAndWords) {
    struct Case { const char *id; int type; };
    // The files carry no scroll_type, so the id alone decides. Ids matching several words pin the
    // precedence: "quest-token-teleport" is a relic before a teleport, "recall-spell" a teleport
    // before a spell, and "tome-of-stats" a spell before a stat upgrade. "parchment" matches
    // nothing and takes the default.
    const Case cases[] = {
        {"quest-token-teleport", SCROLL_QUEST_RELIC}, {"rune-of-warp", SCROLL_QUEST_RELIC}, {"old-relic", SCROLL_QUEST_RELIC},
        {"map-fragment", SCROLL_QUEST_RELIC},         {"lost-journal", SCROLL_QUEST_RELIC}, {"moon-seed", SCROLL_QUEST_RELIC},
        {"ash-sample", SCROLL_QUEST_RELIC},           {"token", SCROLL_TELEPORT},           {"rune", SCROLL_TELEPORT},
        {"teleport-home", SCROLL_TELEPORT},           {"portal", SCROLL_TELEPORT},          {"recall-spell", SCROLL_TELEPORT},
        {"fire-spell", SCROLL_LEARN_SPELL},           {"learn-ice", SCROLL_LEARN_SPELL},    {"tome-of-stats", SCROLL_LEARN_SPELL},
        {"stat-boost", SCROLL_STAT_UPGRADE},          {"upgrade", SCROLL_STAT_UPGRADE},     {"dexterity", SCROLL_STAT_UPGRADE},
        {"wisdom", SCROLL_STAT_UPGRADE},              {"strength", SCROLL_STAT_UPGRADE},    {"parchment", SCROLL_TELEPORT},
    };
    for (const Case &c : cases) dir_.put(std::string(c.id) + ".json", std::string(R"({"type":"scroll","id":")") + c.id + "\"}");
    // A rejected file or a repeated id would lower the count and stop the test here, before the
    // lookups.
    ASSERT_EQ(scroll_defs_load(dir_.path().c_str()), static_cast<int>(sizeof cases / sizeof cases[0]));
    for (const Case &c : cases) {
        const ScrollDef *s = scroll_def_find(c.id);
        ASSERT_NE(s, nullptr) << c.id;
        EXPECT_EQ(s->scroll_type, c.type) << c.id;
        // The default amount follows the guessed type just as it follows a written one.
        EXPECT_EQ(s->stat_amount, c.type == SCROLL_STAT_UPGRADE ? 1 : 0) << c.id;
    }
    // Both arrays are indexed by the enum value, so they must keep its order and gain an entry
    // whenever SCROLL_TYPE_COUNT grows, or the loop reads past their end.
    const char *words[] = {"teleport", "learn_spell", "stat_upgrade", "learn_skill", "quest_relic", "keyitem", "material", "recipe"};
    const char *display[] = {"Teleport", "Learn Spell", "Stat Upgrade", "Learn Skill", "Quest Relic", "Key Item", "Crafting Material", "Recipe"};
    for (int i = 0; i < SCROLL_TYPE_COUNT; ++i) {
        EXPECT_EQ(scroll_type_from_name(words[i]), i);
        EXPECT_STREQ(scroll_type_name(i), display[i]);
    }
    EXPECT_EQ(scroll_type_from_name(nullptr), SCROLL_TELEPORT);
    EXPECT_STREQ(scroll_type_name(8), "Unknown");
    EXPECT_STREQ(scroll_type_name(-1), "Unknown");
}

TEST_F(Scrolls, Messages) {
    dir_.put("a.json", R"({"type":"scroll","id":"str-up","scroll_type":"stat_upgrade","target":"str","stat_amount":2})");
    dir_.put("b.json", R"({"type":"scroll","id":"str-up"})");
    // The object is cut off after the comma, which makes this file a parse failure.
    dir_.put("c.json", "{\"type\":\"scroll\",");
    ktest::LogCapture log(7);
    // Three files give one definition. The messages below carry a.json's target and amount, so the
    // first file with an id wins and the later one is skipped.
    EXPECT_EQ(scroll_defs_load(dir_.path().c_str()), 1);
    EXPECT_TRUE(log.contains("scroll_defs: loaded 'str-up' (Stat Upgrade, target='str', amount=2)"));
    EXPECT_TRUE(log.contains("scroll_defs: duplicate id 'str-up', skipping"));
    EXPECT_TRUE(log.contains("scroll_defs: failed to parse " + dir_.path() + "/c.json"));
    EXPECT_TRUE(log.contains("load_scroll_json"));
    EXPECT_TRUE(log.contains("scroll_defs: loaded 1 scroll definitions from '" + dir_.path() + "'"));
    const std::string nowhere = dir_.tmp().file("nowhere");
    // One scroll is still loaded at this point. The count of 0 below shows that a load which
    // cannot open its folder still empties the table.
    EXPECT_EQ(scroll_defs_load(nowhere.c_str()), 0);
    EXPECT_TRUE(log.contains("scroll_defs_load: cannot open directory '" + nowhere + "'"));
    EXPECT_EQ(scroll_defs_count(), 0);
}

}  // namespace
