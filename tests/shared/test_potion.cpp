/*
 * Checks how potion definitions come out of JSON files: field defaults and limits, the type
 * guessed from an id, the words for the types, and the texts taken from a locale. A test writes
 * small files into a temporary folder, loads that folder into one table shared by the whole
 * process, then looks the definitions up and compares them. The fixture empties the table after a
 * test, so that no definition is carried into the next one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "k_cwd_test_util.h"
#include "k_def_test_util.h"
#include "k_test_support.h"
#include "localization.h"
#include "potion.h"

namespace {

class Potions : public ::testing::Test {
protected:
    void TearDown() override { potion_defs_clear(); }
    ktest::DefDir dir_{"potions"};
};

// Pairs a JSON text with the check for the definition it yields. A cooldown of 0 or -2.5 falls
// back to 1.0, and an unknown potion_type such as "elixir" gives HP restore even where the id is
// "mana", so the id is no second chance for a wrong word. weapon_class keeps 15 characters.
TEST_F(Potions, FieldsFollowTheirKeysAndDefaults) {
    using C = ktest::FieldCase<PotionDef>;
    ktest::expect_fields<PotionDef>(dir_, "p.json", potion_defs_load, potion_def_get, {
        C{R"({"type":"potion","id":"red"})",
          [](const PotionDef &p) {
              // The id "red" holds none of the words a type is guessed from, so the fallback type
              // remains.
              EXPECT_EQ(p.potion_type, POTION_HP_RESTORE);
              EXPECT_FLOAT_EQ(p.cooldown_sec, 1.0f);
              EXPECT_EQ(p.duration_sec, 0.0f);
              EXPECT_EQ(p.effect_value, 0);
              EXPECT_EQ(p.base_price, 10);
              EXPECT_STREQ(p.description, "");
              EXPECT_STREQ(p.weapon_class, "");
          }},
        C{R"({"type":"potion","id":"a","stats":{"cooldown_sec":0}})", [](const PotionDef &p) { EXPECT_FLOAT_EQ(p.cooldown_sec, 1.0f); }},
        C{R"({"type":"potion","id":"a","stats":{"cooldown_sec":-2.5}})", [](const PotionDef &p) { EXPECT_FLOAT_EQ(p.cooldown_sec, 1.0f); }},
        C{R"({"type":"potion","id":"a","stats":{"cooldown_sec":2.5,"duration_sec":30,"effect_value":-40}})",
          [](const PotionDef &p) {
              EXPECT_FLOAT_EQ(p.cooldown_sec, 2.5f);
              EXPECT_FLOAT_EQ(p.duration_sec, 30.0f);
              // A negative effect is kept as written, unlike a negative cooldown.
              EXPECT_EQ(p.effect_value, -40);
          }},
        C{R"({"type":"potion","id":"a","potion_type":"weapon_enhance","weapon_class":"bow"})",
          [](const PotionDef &p) { EXPECT_EQ(p.potion_type, POTION_WEAPON_ENHANCE); EXPECT_STREQ(p.weapon_class, "bow"); }},
        C{R"({"type":"potion","id":"mana","potion_type":"elixir"})", [](const PotionDef &p) { EXPECT_EQ(p.potion_type, POTION_HP_RESTORE); }},
        C{R"({"type":"potion","id":"a","weapon_class":"a-very-long-attack-class"})",
          [](const PotionDef &p) { EXPECT_STREQ(p.weapon_class, "a-very-long-att"); }},
        C{R"({"type":"potion","id":"a","description":"Tastes of iron.","level_required":-1})",
          [](const PotionDef &p) { EXPECT_STREQ(p.description, "Tastes of iron."); EXPECT_EQ(p.level_required, 0); }},
    });
}

TEST_F(Potions, TypeGuessesAndWords) {
    struct Case { const char *id; int type; };
    // Where an id holds two words, their order of precedence decides: "mana-speed" is a mana
    // potion although "speed" alone is a buff. Case counts too, so "Mana" ends at the HP restore
    // fallback.
    const Case cases[] = {{"mana-speed", POTION_MANA_RESTORE}, {"mana", POTION_MANA_RESTORE}, {"detox", POTION_DETOX},
                          {"antidote", POTION_DETOX},          {"cure-all", POTION_DETOX},   {"buff", POTION_BUFF},
                          {"strength", POTION_BUFF},           {"speed", POTION_BUFF},       {"haste-cure", POTION_DETOX},
                          {"enhance-weapon", POTION_HP_RESTORE}, {"Mana", POTION_HP_RESTORE}};
    for (const Case &c : cases) dir_.put(std::string(c.id) + ".json", std::string(R"({"type":"potion","id":")") + c.id + "\"}");
    ASSERT_EQ(potion_defs_load(dir_.path().c_str()), static_cast<int>(sizeof cases / sizeof cases[0]));
    for (const Case &c : cases) {
        const PotionDef *p = potion_def_find(c.id);
        ASSERT_NE(p, nullptr) << c.id;
        EXPECT_EQ(p->potion_type, c.type) << c.id;
    }
    const char *words[] = {"hp_restore", "mana_restore", "detox", "buff", "weapon_enhance"};
    const char *display[] = {"HP Restore", "Mana Restore", "Detox", "Buff", "Weapon Enhance"};
    // The words read from JSON and the names for display are separate lists, both in the order of
    // the enum values.
    for (int i = 0; i < POTION_TYPE_COUNT; ++i) {
        EXPECT_EQ(potion_type_from_name(words[i]), i);
        EXPECT_STREQ(potion_type_name(i), display[i]);
    }
    EXPECT_EQ(potion_type_from_name(nullptr), POTION_HP_RESTORE);
    EXPECT_STREQ(potion_type_name(5), "Unknown");
}

TEST_F(Potions, MessagesAndLocalisedTexts) {
    std::filesystem::create_directories(dir_.tmp().file("assets/locale"));
    ktest::write_file(dir_.tmp().file("assets/locale/en.json"),
                      R"({"item.blue.name":"Blue Draught","item.blue.desc":"Restores the mind."})");
    // The first two files share the id "blue" and the third has none, so the load counts 1. The
    // value 25 in the log line below shows that a.json won.
    dir_.put("a.json", R"({"type":"potion","id":"blue","description":"raw","stats":{"effect_value":25,"duration_sec":1.5}})");
    dir_.put("b.json", R"({"type":"potion","id":"blue"})");
    dir_.put("c.json", R"({"type":"potion"})");
    ktest::LogCapture log(7);
    {
        // The locale file is found relative to the working directory, which must therefore be the
        // temporary folder while loc_init runs.
        ktest::ScopedCwd cwd(dir_.tmp().path());
        ASSERT_TRUE(cwd.ok());
        ASSERT_EQ(loc_init("en"), 0);
        EXPECT_EQ(potion_defs_load(dir_.path().c_str()), 1);
        // The locale is closed before the definition is read, so the localised texts have to
        // outlive it in the table.
        loc_shutdown();
    }
    const PotionDef *p = potion_def_find("blue");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->display_name, "Blue Draught");
    EXPECT_STREQ(p->description, "Restores the mind.");
    // No cooldown stands in a.json, so the 1.0s here is the default.
    EXPECT_TRUE(log.contains("potion_defs: loaded 'blue' (HP Restore, val 25, dur 1.5s, cd 1.0s)"));
    EXPECT_TRUE(log.contains("potion_defs: duplicate id 'blue', skipping"));
    EXPECT_TRUE(log.contains("potion_defs: no 'id' in " + dir_.path() + "/c.json"));
    EXPECT_TRUE(log.contains("load_potion_json"));
    EXPECT_TRUE(log.contains("potion_defs: loaded 1 potion definitions from '" + dir_.path() + "'"));
}

}  // namespace
