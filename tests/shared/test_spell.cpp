/*
 * Writes spell JSON files into a temporary folder, loads them and checks the resulting
 * definitions, return counts and log lines. Loads fill one shared table, which spell_def_get,
 * spell_def_find and spell_defs_count then read, so a test must load before it looks anything up,
 * and the fixture clears the table afterwards. Further tests compare the folder walk with the
 * system's find command, fill the table past its capacity and load with a locale file present. The
 * last test needs no files and checks the word lookups and their fallbacks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "k_cwd_test_util.h"
#include "k_def_test_util.h"
#include "localization.h"
#include "spell.h"

namespace fs = std::filesystem;

namespace {

class Spells : public ktest::DefDirTest {
protected:
    void TearDown() override {
        // The table outlives the fixture, so definitions left here would still be found by the
        // next test in the same run.
        spell_defs_clear();
        DefDirTest::TearDown();
    }
    std::string dir() const { return DefDirTest::dir("spells"); }
    // Empties the folder first, so the file just written is the sole one loaded and sits at index
    // 0. Returns nullptr unless the loader reports exactly one definition. Read the result before
    // the next load, which replaces the table.
    const SpellDef *load_one(const std::string &json) {
        fs::remove_all(dir());
        put("spells/fire", "s.json", json);
        if (spell_defs_load(dir().c_str()) != 1) return nullptr;
        return spell_def_get(0);
    }
};

// A target_type inside stats beats the top-level one, but a number there is ignored: self with a
// stats value of 3 stays self. A range of 0 or -2 falls back to 5, while 7.5 is kept. A projectile
// with no speed gets 8, and is_projectile keeps the number given, so true reads as 1 and 2 stays
// 2.
TEST_F(Spells, FieldsFollowTheirKeysAndDefaults) {
    const std::vector<ktest::FieldCase<SpellDef>> cases = {
        {R"({"id":"fire/bolt"})",
         [](const SpellDef &s) {
             EXPECT_STREQ(s.display_name, "fire/bolt");
             EXPECT_STREQ(s.description, "");
             // Fire and enemy have the value 0 and also stand in for unknown words: Holy with a
             // capital H and everyone both end up here.
             EXPECT_EQ(s.school, SPELL_SCHOOL_FIRE);
             EXPECT_EQ(s.target_type, SPELL_TARGET_ENEMY);
             EXPECT_FLOAT_EQ(s.range, 5.0f);
             EXPECT_EQ(s.is_projectile, 0);
             EXPECT_FLOAT_EQ(s.projectile_speed, 0.0f);
             EXPECT_EQ(s.has_status_effect, 0);
             EXPECT_EQ(s.status_effect.stack_limit, 0); /* all zero without a block */
             EXPECT_EQ(s.status_effect.tag, 0);
         }},
        {R"({"id":"a","type":7,"display_name":"Arc","description":"Zap","school":"wind","target_type":"aoe"})",
         [](const SpellDef &s) {
             EXPECT_STREQ(s.display_name, "Arc");
             EXPECT_STREQ(s.description, "Zap");
             EXPECT_EQ(s.school, SPELL_SCHOOL_WIND);
             EXPECT_EQ(s.target_type, SPELL_TARGET_AOE);
         }},
        {R"({"id":"a","school":"Holy","target_type":"everyone"})",
         [](const SpellDef &s) { EXPECT_EQ(s.school, SPELL_SCHOOL_FIRE); EXPECT_EQ(s.target_type, SPELL_TARGET_ENEMY); }},
        {R"({"id":"a","target_type":"self","stats":{"target_type":"ally"}})", [](const SpellDef &s) { EXPECT_EQ(s.target_type, SPELL_TARGET_ALLY); }},
        {R"({"id":"a","target_type":"self","stats":{"target_type":3}})", [](const SpellDef &s) { EXPECT_EQ(s.target_type, SPELL_TARGET_SELF); }},
        {R"({"id":"a","stats":{"range":0}})", [](const SpellDef &s) { EXPECT_FLOAT_EQ(s.range, 5.0f); }},
        {R"({"id":"a","stats":{"range":-2}})", [](const SpellDef &s) { EXPECT_FLOAT_EQ(s.range, 5.0f); }},
        {R"({"id":"a","stats":{"range":7.5}})", [](const SpellDef &s) { EXPECT_FLOAT_EQ(s.range, 7.5f); }},
        {R"({"id":"a","stats":{"is_projectile":true}})",
         [](const SpellDef &s) { EXPECT_EQ(s.is_projectile, 1); EXPECT_FLOAT_EQ(s.projectile_speed, 8.0f); }},
        {R"({"id":"a","stats":{"is_projectile":2}})",
         [](const SpellDef &s) { EXPECT_EQ(s.is_projectile, 2); EXPECT_FLOAT_EQ(s.projectile_speed, 8.0f); }},
        {R"({"id":"a","stats":{"is_projectile":false,"projectile_speed":0}})",
         [](const SpellDef &s) { EXPECT_EQ(s.is_projectile, 0); EXPECT_FLOAT_EQ(s.projectile_speed, 0.0f); }},
        {R"({"id":"a","stats":{"is_projectile":1,"projectile_speed":12.5}})", [](const SpellDef &s) { EXPECT_FLOAT_EQ(s.projectile_speed, 12.5f); }},
        {R"({"id":"a","stats":{"damage_min":3,"damage_max":9,"heal_min":1,"heal_max":2,"mana_cost":15,"cast_time":1.5,"cooldown":4,"aoe_radius":2.5,"level_required":-3}})",
         [](const SpellDef &s) {
             EXPECT_EQ(s.damage_min, 3);
             EXPECT_EQ(s.damage_max, 9);
             EXPECT_EQ(s.heal_min, 1);
             EXPECT_EQ(s.heal_max, 2);
             EXPECT_EQ(s.mana_cost, 15);
             EXPECT_FLOAT_EQ(s.cast_time, 1.5f);
             EXPECT_FLOAT_EQ(s.cooldown, 4.0f);
             EXPECT_FLOAT_EQ(s.aoe_radius, 2.5f);
             EXPECT_EQ(s.level_required, -3);
         }},
        {R"({"id":"a","requirements":{"int":12,"wis":-1,"intel":30},"sounds":{"cast":"sfx/cast.ogg","impact":"sfx/boom.ogg"}})",
         [](const SpellDef &s) {
             // Key int fills index 3 with 12. The -1 under wis ends as 0, and intel is not a
             // requirement key, so its 30 appears nowhere.
             EXPECT_EQ(std::vector<int>(s.requirements, s.requirements + 6), (std::vector<int>{0, 0, 0, 12, 0, 0}));
             EXPECT_STREQ(s.sound_cast, "sfx/cast.ogg");
             EXPECT_STREQ(s.sound_impact, "sfx/boom.ogg");
         }},
        {R"({"id":"poison/sting","status_effect":{"effect_key":"poisoned","class":"debuff","duration_ms":5000.9,"tick_interval_ms":1000,
             "damage_per_tick":2.5,"heal_per_tick":0.5,"stack_limit":3,"stack_behavior":"stack","particle_emitter_id":"green-mist",
             "stat_modifiers":{"speed":-0.25,"intel":-2,"int":-9,"spell_dmg_mult":1.5,"defense":"high"}}})",
         [](const SpellDef &s) {
             const StatusEffect &e = s.status_effect;
             EXPECT_EQ(s.has_status_effect, 1);
             EXPECT_STREQ(e.key, "poisoned");
             EXPECT_EQ(e.effect_class, STATUS_CLASS_DEBUFF);
             EXPECT_EQ(e.duration_ms, 5000);
             EXPECT_EQ(e.tick_interval_ms, 1000);
             EXPECT_FLOAT_EQ(e.damage_per_tick, 2.5f);
             EXPECT_FLOAT_EQ(e.heal_per_tick, 0.5f);
             EXPECT_EQ(e.stack_limit, 3);
             // Neither stacks nor tag comes from the JSON; the loader starts them at 1 and -1.
             EXPECT_EQ(e.stacks, 1);
             EXPECT_EQ(e.tag, -1);
             EXPECT_EQ(e.stack_behavior, STATUS_STACK_STACK);
             EXPECT_STREQ(e.particle_emitter_id, "green-mist");
             EXPECT_FLOAT_EQ(e.modifiers[STAT_MOD_SPEED], -0.25f);
             // Here the key is intel, the reverse of requirements: intel gives -2 and the -9 under
             // int is ignored.
             EXPECT_FLOAT_EQ(e.modifiers[STAT_MOD_INTEL], -2.0f);
             EXPECT_FLOAT_EQ(e.modifiers[STAT_MOD_SPELL_DMG_MULT], 1.5f);
             EXPECT_FLOAT_EQ(e.modifiers[STAT_MOD_DEFENSE], 0.0f);
         }},
        {R"({"id":"a","status_effect":{"effect_key":"blessed","class":"buff","stack_limit":0,"stack_behavior":"pile","particle_emitter_id":""}})",
         [](const SpellDef &s) {
             EXPECT_EQ(s.has_status_effect, 1);
             EXPECT_EQ(s.status_effect.effect_class, STATUS_CLASS_BUFF);
             EXPECT_EQ(s.status_effect.stack_limit, 1);
             EXPECT_EQ(s.status_effect.stack_behavior, STATUS_STACK_REFRESH);
             EXPECT_STREQ(s.status_effect.particle_emitter_id, "");
         }},
        {R"({"id":"a","status_effect":{"effect_key":"x","class":"Debuff"}})", [](const SpellDef &s) { EXPECT_EQ(s.status_effect.effect_class, 0); }},
        {R"({"id":"a","status_effect":{"effect_key":"","duration_ms":5}})",
         [](const SpellDef &s) {
             // An empty effect_key voids the block: the 5 given for duration_ms does not arrive,
             // yet the record is not all zero as it is without a block.
             EXPECT_EQ(s.has_status_effect, 0);
             EXPECT_EQ(s.status_effect.duration_ms, 0);
             EXPECT_EQ(s.status_effect.stack_limit, 1); /* the initial values stay */
             EXPECT_EQ(s.status_effect.tag, -1);
         }},
    };
    ktest::expect_fields(ktest::DefDir("spells"), "fire/s.json", spell_defs_load, spell_def_get, cases);
}

TEST_F(Spells, DurationsBeyondInt64AreHeldAtItsLimits) {
    struct Case {
        const char *number;
        int64_t want;
    };
    // INT64_MAX has no exact double: it rounds up to 2^63, one past the range, and must clamp
    // back. The largest double below that is 9223372036854774784, which passes unchanged, and
    // -2^63 is exact. 1e400 exceeds double itself. Fractions are cut towards zero, so -1500.9
    // gives -1500 and not -1501.
    const Case cases[] = {{"1e30", INT64_MAX},          {"-1e30", INT64_MIN},           {"1e400", INT64_MAX},
                          {"-1e400", INT64_MIN},        {"9223372036854775807", INT64_MAX}, {"9.2233720368547748e18", 9223372036854774784},
                          {"-9223372036854775808", INT64_MIN}, {"-1500.9", -1500},      {"0.5", 0}};
    for (const Case &c : cases) {
        const SpellDef *s = load_one(std::string("{\"id\":\"a\",\"status_effect\":{\"effect_key\":\"k\",\"duration_ms\":") + c.number +
                                     ",\"tick_interval_ms\":" + c.number + "}}");
        ASSERT_NE(s, nullptr) << c.number;
        EXPECT_EQ(s->status_effect.duration_ms, c.want) << c.number;
        EXPECT_EQ(s->status_effect.tick_interval_ms, c.want) << c.number;
    }
}

// Seven files give two definitions: plain, from a.json or c.json, and x from g.json. The rest drop
// out as a skill, a duplicate id, a missing id, broken JSON and an empty file. No check relies on
// which of the two plain files is read first.
TEST_F(Spells, MessagesAndSkips) {
    put("spells", "a.json", R"({"id":"plain"})");
    put("spells", "b.json", R"({"type":"skill","id":"dash"})");
    put("spells", "c.json", R"({"type":"spell","id":"plain"})");
    put("spells", "d.json", R"({"type":"spell"})");
    put("spells", "e.json", "{");
    put("spells", "f.json", "");
    put("spells", "g.json", R"({"id":"x","status_effect":{"class":"debuff"}})");
    ktest::LogCapture log(7);
    EXPECT_EQ(spell_defs_load(dir().c_str()), 2);
    const std::string d = dir();
    EXPECT_TRUE(log.contains("spell_defs: duplicate id 'plain', skipping"));
    EXPECT_TRUE(log.contains("spell_defs: no 'id' in " + d + "/d.json"));
    EXPECT_TRUE(log.contains("spell_defs: failed to parse " + d + "/e.json"));
    // An empty file is reported as one that cannot be opened, not as a parse error.
    EXPECT_TRUE(log.contains("spell_defs: cannot open " + d + "/f.json"));
    EXPECT_TRUE(log.contains("spell_defs: 'x' status_effect block missing 'effect_key' — ignored"));
    EXPECT_TRUE(log.contains("spell_defs: loaded 'plain' (Fire, dmg 0-0, mana 0, range 5.0)"));
    EXPECT_TRUE(log.contains("spell_defs: loaded 2 spell definitions from '" + d + "'"));
    EXPECT_TRUE(log.contains("load_spell_json:"));
    EXPECT_FALSE(log.contains("dash"));
    EXPECT_EQ(spell_def_find("x")->has_status_effect, 0);

    log.clear();
    // A null path leaves the table alone, so the two definitions survive. A folder that cannot be
    // opened also returns 0, but the old definitions are gone afterwards.
    EXPECT_EQ(spell_defs_load(nullptr), 0);
    EXPECT_EQ(spell_defs_count(), 2);
    EXPECT_EQ(spell_defs_load(tmp_.file("nowhere").c_str()), 0);
    EXPECT_TRUE(log.contains("spell_defs_load: cannot open directory '" + tmp_.file("nowhere") + "'"));
    EXPECT_EQ(spell_defs_count(), 0);
    EXPECT_EQ(spell_def_find("plain"), nullptr);
    EXPECT_EQ(spell_def_find(nullptr), nullptr);
    EXPECT_EQ(spell_def_get(0), nullptr);

    EXPECT_EQ(load_spell_json(tmp_.file("nowhere.json").c_str()), 0);
}

/* The walk against find: files directly in the folder and one level down, none below, nothing
   hidden at either level. Each file's id is its path below the folder. */
TEST_F(Spells, WalkMatchesFind) {
    std::mt19937 rng(9);
    const char *schools[] = {"fire", "water", ".hidden", "wind", "Holy"};
    std::vector<std::string> rels;
    for (int i = 0; i < 120; ++i) {
        std::string rel;
        // The running number keeps names unique. A leading dot, one pick in eight, hides the file,
        // and about one in six gets .JSON in capitals, which the case-sensitive find pattern
        // rejects.
        const std::string leaf = std::string(1, "abcxyz._"[rng() % 8]) + std::to_string(i) + ((rng() % 6) ? ".json" : ".JSON");
        switch (rng() % 4) {
        case 0: rel = leaf; break;
        case 1: rel = std::string(schools[rng() % 5]) + "/deep/" + leaf; break;
        default: rel = std::string(schools[rng() % 5]) + "/" + leaf;
        }
        const size_t slash = rel.rfind('/');
        // The path is split at its last slash, so fire/a3.json goes to spells/fire as a3.json. The
        // id keeps the whole relative path, the form find's output has once the leading ./ is
        // removed.
        put(slash == std::string::npos ? "spells" : "spells/" + rel.substr(0, slash),
            slash == std::string::npos ? rel : rel.substr(slash + 1), "{\"id\":\"" + rel + "\"}");
    }
    put("spells", "notes.txt", "not a spell");
    put("spells/fire", ".json", R"({"id":"dotjson"})");
    std::vector<std::string> want;
    // Depth 2 allows files in the folder and one level below, and the path test drops names that
    // begin with a dot at either level. Sorting under LC_ALL=C gives byte order, which std::sort
    // also uses for strings.
    ASSERT_TRUE(ktest::command_lines("cd '" + dir() + "' && find . -mindepth 1 -maxdepth 2 -name '?*.json' ! -path '*/.*' | "
                                     "sed 's|^\\./||' | LC_ALL=C sort",
                                     &want));
    ASSERT_GT(want.size(), 30u);
    EXPECT_EQ(spell_defs_load(dir().c_str()), static_cast<int>(want.size()));
    std::vector<std::string> ours;
    for (int i = 0; i < spell_defs_count(); ++i) ours.push_back(spell_def_get(i)->id);
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, want);
    for (const std::string &id : want) EXPECT_NE(spell_def_find(id.c_str()), nullptr) << id;
}

// Three more files than the table holds must give three warnings, while the return value stays at
// the capacity.
TEST_F(Spells, FullTableWarnsForEveryFurtherFile) {
    for (int i = 0; i < SPELL_DEFS_MAX + 3; ++i) {
        char name[32];
        snprintf(name, sizeof name, "s%04d.json", i);
        put(i % 2 ? "spells/fire" : "spells", name, "{\"id\":\"s" + std::to_string(i) + "\"}");
    }
    ktest::LogCapture log(4);
    EXPECT_EQ(spell_defs_load(dir().c_str()), SPELL_DEFS_MAX);
    EXPECT_EQ(ktest::count_of(log.text(), "spell_defs: max definitions reached (320)"), 3);
    int named = 0; /* the capacity lines carry the per-file step's name */
    for (const std::string &line : log.lines())
        named += line.find("->load_spell_json:") != std::string::npos && line.find("max definitions reached") != std::string::npos;
    EXPECT_GT(named, 0);
}

// A locale entry beats the text in the JSON. The bolt takes both strings from the locale; ice has
// no name entry there, so its name stays Ice while its description becomes Cold.
TEST_F(Spells, NamesAndDescriptionsAreLocalised) {
    fs::create_directories(tmp_.file("assets/locale"));
    ktest::write_file(tmp_.file("assets/locale/en.json"),
                      R"({"spell.fire/bolt.name":"Fire Bolt","spell.fire/bolt.desc":"Hurls fire.","spell.ice.desc":"Cold."})");
    // Declared outside the block so that its check can wait for loc_shutdown: an ASSERT failing
    // between loc_init and loc_shutdown would return early and skip the shutdown.
    int rc = -1;
    {
        ktest::ScopedCwd in_tmp(tmp_.path());
        ASSERT_TRUE(in_tmp.ok());
        rc = loc_init("en");
        put("spells/fire", "bolt.json", R"({"id":"fire/bolt","display_name":"Bolt","description":"Hot"})");
        put("spells", "ice.json", R"({"id":"ice","display_name":"Ice"})");
        EXPECT_EQ(spell_defs_load("spells"), 2);
        loc_shutdown();
    }
    ASSERT_EQ(rc, 0);
    // Read after loc_shutdown, so the definitions must hold text that outlives the locale data.
    EXPECT_STREQ(spell_def_find("fire/bolt")->display_name, "Fire Bolt");
    EXPECT_STREQ(spell_def_find("fire/bolt")->description, "Hurls fire.");
    EXPECT_STREQ(spell_def_find("ice")->display_name, "Ice");
    EXPECT_STREQ(spell_def_find("ice")->description, "Cold.");
}

TEST(SpellWords, SchoolsTargetsAndDamageTypes) {
    struct Case {
        const char *word, *display;
        int damage;
    };
    // A row's position is the expected school number, so rows must follow the order of the school
    // constants. Water maps to ice damage, wind to lightning, and blood and voyage share physical.
    const Case schools[] = {{"fire", "Fire", DMG_FIRE},       {"water", "Water", DMG_ICE},      {"wind", "Wind", DMG_LIGHTNING},
                            {"nature", "Nature", DMG_NATURE}, {"holy", "Holy", DMG_HOLY},       {"dark", "Dark", DMG_DARK},
                            {"mental", "Mental", DMG_MENTAL}, {"poison", "Poison", DMG_POISON}, {"blood", "Blood", DMG_PHYSICAL},
                            {"voyage", "Voyage", DMG_PHYSICAL}};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(spell_school_from_name(schools[i].word), i);
        EXPECT_STREQ(spell_school_name(i), schools[i].display);
        EXPECT_EQ(spell_school_damage_type(i), schools[i].damage);
    }
    // Null and a capitalised word both yield 0, so the result alone does not tell a bad word from
    // fire.
    EXPECT_EQ(spell_school_from_name(nullptr), 0);
    EXPECT_EQ(spell_school_from_name("Fire"), 0);
    EXPECT_STREQ(spell_school_name(10), "Unknown");
    EXPECT_STREQ(spell_school_name(-1), "Unknown");
    EXPECT_EQ(spell_school_damage_type(10), DMG_PHYSICAL);
    const char *targets[][2] = {{"enemy", "Enemy"}, {"self", "Self"}, {"ally", "Ally"}, {"aoe", "AoE"}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(spell_target_from_name(targets[i][0]), i);
        EXPECT_STREQ(spell_target_name(i), targets[i][1]);
    }
    EXPECT_EQ(spell_target_from_name("AoE"), 0);
    EXPECT_EQ(spell_target_from_name(nullptr), 0);
    EXPECT_STREQ(spell_target_name(4), "Unknown");
}

}  // namespace
