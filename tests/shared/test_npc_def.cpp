/*
 * Drives the creature definition loader with JSON files written to a temporary directory and
 * checks the resulting records, log lines and lookups. The definitions live in one table shared by
 * the whole process: npc_defs_load_dir adds to it, npc_defs_load empties it and reads enemies
 * before NPCs, and npc_defs_clear resets it. A long list of cases fixes how single keys are read;
 * later tests cover capacities, derived damage, skipped files, order and names. One test lets jq
 * work out the expected ids from the same directory.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "k_cwd_test_util.h"
#include "k_def_test_util.h"
#include "k_test_support.h"
#include "localization.h"
#include "npc_def.h"

namespace fs = std::filesystem;

namespace {

class Npcs : public ktest::DefDirTest {
protected:
    // The table outlives the fixture object. Left filled, it would make the next test start with
    // these records and refuse their ids as duplicates.
    void TearDown() override {
        npc_defs_clear();
        DefDirTest::TearDown();
    }
    std::string dir(const std::string &kind = "npcs") const { return DefDirTest::dir(kind); }
    /* Loads one file from a fresh directory and hands back its record. */
    const NpcDef *load_one(const std::string &json, int friendly = 1) {
        // Without the clear, a repeated id such as "a" would be refused and the new record would
        // not be at index 0. The pointer refers to the table, so it must be used before the next
        // call.
        npc_defs_clear();
        fs::remove_all(dir());
        put("npcs", "n.json", json);
        // Anything but exactly one loaded file gives null, which callers have to check before they
        // read the record.
        if (npc_defs_load_dir(dir().c_str(), friendly) != 1) return nullptr;
        return npc_def_get(0);
    }
};

TEST_F(Npcs, FieldsFollowTheirKeysAndDefaults) {
    struct Case {
        const char *json;
        std::function<void(const NpcDef &)> check;
    };
    // "level" stands outside "stats" but counts only when "stats" is an object: 9 beside a string,
    // or with no "stats", gives 0. With an empty object a missing or non-numeric level gives 1,
    // while a written 0 or -3 is kept. hp_max prefers its own key: hp 50 with hp_max 80 gives 80,
    // hp 50 alone gives 50.
    const Case cases[] = {
        {R"({"id":"bob"})",
         [](const NpcDef &n) {
             // An id is enough for a record, and the display name falls back to it. buy_rate stays
             // 0 here because there is no shop; a shop without a rate gets 0.5.
             EXPECT_STREQ(n.display_name, "bob");
             EXPECT_STREQ(n.ai, "stationary");
             EXPECT_EQ(n.friendly, 1);
             EXPECT_EQ(n.level, 0); /* no "stats": no level, even though nothing says 0 */
             EXPECT_EQ(n.hp_max, 0);
             EXPECT_EQ(n.has_shop, 0);
             EXPECT_FLOAT_EQ(n.buy_rate, 0.0f);
             EXPECT_STREQ(n.sprite_base, "");
         }},
        {R"({"id":"a","level":9,"stats":"strong"})", [](const NpcDef &n) { EXPECT_EQ(n.level, 0); }},
        {R"({"id":"a","level":9})", [](const NpcDef &n) { EXPECT_EQ(n.level, 0); }},
        {R"({"id":"a","stats":{}})", [](const NpcDef &n) { EXPECT_EQ(n.level, 1); }},
        {R"({"id":"a","level":0,"stats":{}})", [](const NpcDef &n) { EXPECT_EQ(n.level, 0); }},
        {R"({"id":"a","level":"high","stats":{}})", [](const NpcDef &n) { EXPECT_EQ(n.level, 1); }},
        {R"({"id":"a","level":-3,"stats":{}})", [](const NpcDef &n) { EXPECT_EQ(n.level, -3); }},
        {R"({"id":"a","stats":{"hp":50,"hp_max":80}})", [](const NpcDef &n) { EXPECT_EQ(n.hp_max, 80); }},
        {R"({"id":"a","stats":{"hp":50}})", [](const NpcDef &n) { EXPECT_EQ(n.hp_max, 50); }},
        {R"({"id":"a","stats":{"attack":10,"damage_min":3}})",
         [](const NpcDef &n) { EXPECT_EQ(n.damage_min, 3); EXPECT_EQ(n.damage_max, 0); }},
        {R"({"id":"a","stats":{"attack":-4}})", [](const NpcDef &n) { EXPECT_EQ(n.damage_min, 0); EXPECT_EQ(n.damage_max, 0); }},
        {R"({"id":"a","stats":{"body_radius":-1,"speed":2.5,"aggro_range":6,"leash_radius":9,"range":1.5,"defense":4,"xp_reward":12,"gold_min":1,"gold_max":5}})",
         [](const NpcDef &n) {
             // A negative radius is raised to 0; the other numbers are taken as written. In the
             // cases before this one, a damage_min of 3 beside attack 10 gives 3 and 0: writing
             // that key turns off the derivation from attack for both bounds. A negative attack
             // gives 0 for both.
             EXPECT_FLOAT_EQ(n.body_radius, 0.0f);
             EXPECT_FLOAT_EQ(n.speed, 2.5f);
             EXPECT_FLOAT_EQ(n.aggro_range, 6.0f);
             EXPECT_FLOAT_EQ(n.leash_radius, 9.0f);
             EXPECT_FLOAT_EQ(n.range, 1.5f);
             EXPECT_EQ(n.defense, 4);
             EXPECT_EQ(n.xp_reward, 12);
             EXPECT_EQ(n.gold_min, 1);
             EXPECT_EQ(n.gold_max, 5);
         }},
        {R"({"id":"a","stats":{"body_radius":0.4}})", [](const NpcDef &n) { EXPECT_FLOAT_EQ(n.body_radius, 0.4f); }},
        {R"({"id":"a","sprite_base":null,"sprite_path":"npc/old"})", [](const NpcDef &n) { EXPECT_STREQ(n.sprite_base, ""); }},
        {R"({"id":"a","sprite_path":"npc/old"})", [](const NpcDef &n) { EXPECT_STREQ(n.sprite_base, "npc/old"); }},
        {R"({"id":"a","sprite_base":"npc/new","sprite_path":"npc/old"})", [](const NpcDef &n) { EXPECT_STREQ(n.sprite_base, "npc/new"); }},
        {R"({"id":"a","dialog":"hello","equipped_weapon":"","equipped_clothes":{"head":"cap","legs":"","shield":"buckler","belt":4,"hat":"x"}})",
         [](const NpcDef &n) {
             // The key fixes the slot: "head" is 0 and "shield" is 6. The empty "legs" and the
             // numeric "belt" leave 2 and 5 empty, and the unknown "hat" is ignored. For the
             // sprite cases above, presence decides: a null "sprite_base" still keeps
             // "sprite_path" from being used.
             EXPECT_STREQ(n.dialog, "hello");
             EXPECT_STREQ(n.equipped_weapon, "");
             EXPECT_STREQ(n.equipped_clothes[0], "cap");
             EXPECT_STREQ(n.equipped_clothes[2], "");
             EXPECT_STREQ(n.equipped_clothes[5], "");
             EXPECT_STREQ(n.equipped_clothes[6], "buckler");
         }},
        {R"({"id":"a","equipped_weapon":"sabre"})", [](const NpcDef &n) { EXPECT_STREQ(n.equipped_weapon, "sabre"); }},
        {R"({"id":"a","behavior":{"ai":"patrol","can_use_ranged":true,"can_use_spells":1,"ranged_attack_weight":0.25,
             "spell_attack_weight":0.5,"min_ranged_distance":2,"max_ranged_distance":7,
             "ranged_attacks":["a1",3,"a2","a3","a4","a5","a6","a7","a8","a9"],"spells":["fire/bolt",""]}})",
         [](const NpcDef &n) {
             EXPECT_STREQ(n.ai, "patrol");
             EXPECT_EQ(n.can_use_ranged, 1);
             EXPECT_EQ(n.can_use_spells, 0); /* a number is not a boolean */
             EXPECT_FLOAT_EQ(n.ranged_attack_weight, 0.25f);
             EXPECT_FLOAT_EQ(n.spell_attack_weight, 0.5f);
             EXPECT_FLOAT_EQ(n.min_ranged_distance, 2.0f);
             EXPECT_FLOAT_EQ(n.max_ranged_distance, 7.0f);
             // The 3 in the list is skipped without taking a place, so a1 to a8 fill the eight
             // places and a9 is cut.
             ASSERT_EQ(n.ranged_attack_count, 8);
             EXPECT_STREQ(n.ranged_attacks[1], "a2");
             EXPECT_STREQ(n.ranged_attacks[7], "a8");
             // An empty string is kept as a spell, whereas the particle emitter list drops one.
             ASSERT_EQ(n.spell_count, 2);
             EXPECT_STREQ(n.spells[1], "");
         }},
        {R"({"id":"a","drop_table":["s","s","s","s","s","s","s","s",{"item_id":"x","drop_rate":5},{"item_id":"y","drop_rate":5},1,2]})",
         [](const NpcDef &n) { EXPECT_EQ(n.drop_count, 0); }},
        {R"({"id":"a","drop_table":[{"item_id":"x","drop_rate":25.9},{"item_id":"y"},{"item_id":3,"drop_rate":1},{"item_id":"z","drop_rate":-2}]})",
         [](const NpcDef &n) {
             // An entry needs a string item_id and a numeric drop_rate: y lacks the rate and the
             // third has a number as id, so x and z remain. 25.9 is cut to 25 and -2 is not
             // raised. Bad entries do use up capacity here: in the case before, eight strings
             // stand ahead of two good entries and nothing is loaded.
             ASSERT_EQ(n.drop_count, 2);
             EXPECT_STREQ(n.drops[0].item_id, "x");
             EXPECT_EQ(n.drops[0].drop_rate, 25);
             EXPECT_STREQ(n.drops[1].item_id, "z");
             EXPECT_EQ(n.drops[1].drop_rate, -2);
         }},
        {R"({"id":"a","shop":{"items":[{},7,{"item_id":"potion-hp","item_type":3,"price":20,"stock":4}]}})",
         [](const NpcDef &n) {
             EXPECT_EQ(n.has_shop, 1);
             EXPECT_FLOAT_EQ(n.buy_rate, 0.5f);
             // Bad entries are not skipped in a shop: {} and 7 both become records with default
             // values, so an item keeps the position it has in the file.
             ASSERT_EQ(n.shop_item_count, 3);
             for (int i = 0; i < 2; ++i) {
                 EXPECT_STREQ(n.shop_items[i].item_id, "");
                 EXPECT_EQ(n.shop_items[i].item_type, 1);
                 EXPECT_EQ(n.shop_items[i].price, 0);
                 EXPECT_EQ(n.shop_items[i].stock, -1);
             }
             EXPECT_STREQ(n.shop_items[2].item_id, "potion-hp");
             EXPECT_EQ(n.shop_items[2].item_type, 3);
             EXPECT_EQ(n.shop_items[2].price, 20);
             EXPECT_EQ(n.shop_items[2].stock, 4);
         }},
        {R"({"id":"a","shop":{"buy_rate":0.8,"items":{}}})",
         [](const NpcDef &n) { EXPECT_EQ(n.has_shop, 1); EXPECT_FLOAT_EQ(n.buy_rate, 0.8f); EXPECT_EQ(n.shop_item_count, 0); }},
        {R"({"id":"a","shop":[1]})", [](const NpcDef &n) { EXPECT_EQ(n.has_shop, 0); }},
        {R"({"id":"a","spell_shop":{"spells":[{"spell_id":"fire/bolt","price":50,"level_required":3},{"spell_id":9}]},
             "skill_shop":{"skills":[{"skill_id":"dash","price":5}]}})",
         [](const NpcDef &n) {
             // An offer whose spell_id is not a string stays in the list with an empty id, so two
             // entries give two offers.
             EXPECT_EQ(n.has_spell_shop, 1);
             ASSERT_EQ(n.spell_offer_count, 2);
             EXPECT_STREQ(n.spell_offers[0].spell_id, "fire/bolt");
             EXPECT_EQ(n.spell_offers[0].price, 50);
             EXPECT_EQ(n.spell_offers[0].level_required, 3);
             EXPECT_STREQ(n.spell_offers[1].spell_id, "");
             EXPECT_EQ(n.has_skill_shop, 1);
             ASSERT_EQ(n.skill_offer_count, 1);
             EXPECT_STREQ(n.skill_offers[0].skill_id, "dash");
             EXPECT_EQ(n.skill_offers[0].level_required, 0);
         }},
        {R"({"id":"a","patrol_waypoints":[{"tx":1,"ty":2},{"tx":3},{"tx":4,"ty":"5"},{"tx":6.7,"ty":-8}],
             "behavior":{"patrol_waypoints":[{"tx":9,"ty":9}]}})",
         [](const NpcDef &n) {
             // A waypoint needs both numbers, so {"tx":3} and the one with "5" as a string are
             // skipped, and 6.7 is cut to 6. The top-level list wins over the one in "behavior".
             // The next two cases show that the inner list is read when the outer key is absent,
             // but not when that key is there with a wrong type: "none" gives no waypoints.
             ASSERT_EQ(n.waypoint_count, 2);
             EXPECT_EQ(n.waypoints[0].tx, 1);
             EXPECT_EQ(n.waypoints[0].ty, 2);
             EXPECT_EQ(n.waypoints[1].tx, 6);
             EXPECT_EQ(n.waypoints[1].ty, -8);
         }},
        {R"({"id":"a","behavior":{"patrol_waypoints":[{"tx":9,"ty":8}]}})",
         [](const NpcDef &n) { ASSERT_EQ(n.waypoint_count, 1); EXPECT_EQ(n.waypoints[0].tx, 9); }},
        {R"({"id":"a","patrol_waypoints":"none","behavior":{"patrol_waypoints":[{"tx":9,"ty":8}]}})",
         [](const NpcDef &n) { EXPECT_EQ(n.waypoint_count, 0); }},
        {R"({"id":"a","actions":{"attack":{"anim":"swing"},"idle":3}})",
         [](const NpcDef &n) {
             // The member's key becomes the action's name, and "idle" is dropped because its value
             // is no object. A missing speed multiplier becomes 1, while a missing damage frame
             // becomes 0.
             ASSERT_EQ(n.action_count, 1);
             EXPECT_STREQ(n.actions[0].name, "attack");
             EXPECT_STREQ(n.actions[0].anim, "swing");
             EXPECT_FLOAT_EQ(n.actions[0].speed_multiplier, 1.0f);
             EXPECT_EQ(n.actions[0].damage_frame, 0);
         }},
        {R"({"id":"a","actions":{"cast":{"anim":"raise","speed_multiplier":1.5,"damage_frame":4,"despawn_after_ms":900}}})",
         [](const NpcDef &n) {
             ASSERT_EQ(n.action_count, 1);
             EXPECT_FLOAT_EQ(n.actions[0].speed_multiplier, 1.5f);
             EXPECT_EQ(n.actions[0].damage_frame, 4);
             EXPECT_EQ(n.actions[0].despawn_after_ms, 900);
         }},
        {R"({"id":"a","sounds":{"hurt":"sfx/hurt.ogg","die":5,"aggro":"sfx/aggro.ogg"}})",
         [](const NpcDef &n) {
             // The numeric "die" takes no place, so "aggro" moves up to index 1.
             ASSERT_EQ(n.sound_count, 2);
             EXPECT_STREQ(n.sounds[0].name, "hurt");
             EXPECT_STREQ(n.sounds[0].path, "sfx/hurt.ogg");
             EXPECT_STREQ(n.sounds[1].name, "aggro");
         }},
        {R"({"id":"a","particle_emitters":["glow","",4,"smoke"]})",
         [](const NpcDef &n) {
             // The empty string and the number are both skipped, which moves "smoke" to index 1.
             ASSERT_EQ(n.particle_emitter_count, 2);
             EXPECT_STREQ(n.particle_emitters[1], "smoke");
         }},
    };
    for (const Case &c : cases) {
        const NpcDef *n = load_one(c.json);
        // Ends the test at the first file that does not load, since the check below would read
        // through a null pointer.
        ASSERT_NE(n, nullptr) << c.json;
        SCOPED_TRACE(c.json);
        c.check(*n);
    }
}

TEST_F(Npcs, ListsAreCutAtTheirCapacity) {
    std::string actions, sounds, items, waypoints;
    // 40 entries exceed the largest capacity tested here, which is 32, so one file overfills the
    // lists together.
    for (int i = 0; i < 40; ++i) {
        const std::string k = std::to_string(i);
        actions += (i ? "," : "") + std::string("\"act") + k + "\":{}";
        sounds += (i ? "," : "") + std::string("\"snd") + k + "\":\"s" + k + "\"";
        items += (i ? "," : "") + std::string("{\"item_id\":\"i") + k + "\"}";
        waypoints += (i ? "," : "") + std::string("{\"tx\":") + k + ",\"ty\":0}";
    }
    // The same item objects serve as spells and skills. They have no spell_id or skill_id, but
    // such offers are kept with an empty id, so these lists fill up too.
    const NpcDef *n = load_one("{\"id\":\"a\",\"actions\":{" + actions + "},\"sounds\":{" + sounds + "},\"shop\":{\"items\":[" +
                               items + "]},\"spell_shop\":{\"spells\":[" + items + "]},\"skill_shop\":{\"skills\":[" + items +
                               "]},\"patrol_waypoints\":[" + waypoints + "]}");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->action_count, 8);
    // The entry in the last place carries its own index, which shows that the front of the list is
    // kept, in file order.
    EXPECT_STREQ(n->actions[7].name, "act7");
    EXPECT_EQ(n->sound_count, 8);
    EXPECT_EQ(n->shop_item_count, 32);
    EXPECT_STREQ(n->shop_items[31].item_id, "i31");
    EXPECT_EQ(n->spell_offer_count, 32);
    EXPECT_EQ(n->skill_offer_count, 32);
    EXPECT_EQ(n->waypoint_count, 16);
    EXPECT_EQ(n->waypoints[15].tx, 15);
}

TEST_F(Npcs, NinthEmitterIsDroppedWithOneWarning) {
    ktest::LogCapture log(4);
    // Ten names leave two extras, yet the warning comes once for the definition and not once per
    // extra.
    const NpcDef *n = load_one(R"({"id":"imp","particle_emitters":["e1","e2","e3","e4","e5","e6","e7","e8","e9","e10"]})");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->particle_emitter_count, 8);
    EXPECT_STREQ(n->particle_emitters[7], "e8");
    EXPECT_EQ(ktest::count_of(log.text(), "npc_defs: 'imp' has more than 8 particle_emitters — extras ignored"), 1);
    EXPECT_TRUE(log.contains("load_npc_json:"));
}

TEST_F(Npcs, DamageIsDerivedFromAttackWithoutOverflow) {
    struct Case {
        int attack, lo, hi;
    };
    // The lower bound is three quarters of the attack, at least 1, and the upper five quarters, at
    // most INT_MAX, both cut to whole numbers: 10 gives 7.5 and 12.5, so 7 and 12. INT_MAX / 5 + 1
    // is the first attack whose product with 5 no longer fits an int, so a plain int calculation
    // would overflow there although the result, 536870912, fits.
    const Case cases[] = {
        {1, 1, 1}, {2, 1, 2}, {3, 2, 3}, {10, 7, 12}, {INT_MAX / 5 + 1, 322122547, 536870912},
        {INT_MAX, 1610612735, INT_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attack);
        int lo = 0, hi = 0;
        npc_damage_from_attack(c.attack, &lo, &hi);
        EXPECT_EQ(lo, c.lo);
        EXPECT_EQ(hi, c.hi);
        /* The same through a file, where the attack may also be written far beyond an int. */
        const NpcDef *n = load_one("{\"id\":\"a\",\"stats\":{\"attack\":" + std::to_string(c.attack) + "}}");
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->damage_min, c.lo);
        EXPECT_EQ(n->damage_max, c.hi);
    }
    // 1e300 is far outside an int. The attack is held at INT_MAX instead of being converted
    // directly, and the damage is then derived from that value.
    const NpcDef *n = load_one(R"({"id":"a","stats":{"attack":1e300}})");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->attack, INT_MAX);
    EXPECT_EQ(n->damage_max, INT_MAX);
}

TEST_F(Npcs, FrameSkipsBadEntriesWithTheirMessages) {
    put("npcs", "a_empty.json", "");
    put("npcs", "b_bad.json", "{\"id\":");
    put("npcs", "c_noid.json", R"({"type":"npc"})");
    put("npcs", "d_weapon.json", R"({"type":"weapon","id":"sword"})");
    put("npcs", "e_npc.json", R"({"type":"npc","id":"e"})");
    put("npcs", "f_enemy.json", R"({"type":"enemy","id":"f"})");
    put("npcs", "g_none.json", R"({"id":"g"})");
    put("npcs", "h_dup.json", R"({"id":"g"})");
    // The suffix is compared with its case, so this file is not read at all.
    put("npcs", "i.JSON", R"({"id":"upper"})");
    ktest::LogCapture log(7);
    // e, f and g make the 3. The weapon is passed over without its id showing up in the log, since
    // item files are no error here, while broken files and repeated ids get a message.
    EXPECT_EQ(npc_defs_load_dir(dir().c_str(), 1), 3);
    const std::string d = dir();
    EXPECT_TRUE(log.contains("npc_defs: cannot open " + d + "/a_empty.json"));
    EXPECT_TRUE(log.contains("npc_defs: failed to parse " + d + "/b_bad.json"));
    EXPECT_TRUE(log.contains("npc_defs: no 'id' in " + d + "/c_noid.json"));
    EXPECT_TRUE(log.contains("npc_defs: duplicate id 'g', skipping"));
    EXPECT_TRUE(log.contains("npc_defs: loaded 'e' (friendly, hp=0, atk=0, stationary)"));
    EXPECT_FALSE(log.contains("sword"));
    EXPECT_FALSE(log.contains("upper"));
    EXPECT_FALSE(log.contains("npc_defs: loaded 3")); /* no end-of-directory line */
    EXPECT_EQ(npc_def_find("sword"), nullptr);

    log.clear();
    // A directory that cannot be opened and a null path both return 0 and leave the table as it
    // was.
    EXPECT_EQ(npc_defs_load_dir(tmp_.file("nowhere").c_str(), 0), 0);
    EXPECT_TRUE(log.contains("npc_defs_load_dir: cannot open directory '" + tmp_.file("nowhere") + "'"));
    EXPECT_EQ(npc_defs_load_dir(nullptr, 0), 0);
    EXPECT_EQ(npc_defs_count(), 3); /* a directory adds, it never empties */
}

TEST_F(Npcs, LoadEmptiesOnceThenReadsEnemiesBeforeNpcs) {
    put("enemies", "wolf.json", R"({"id":"wolf","stats":{"hp":30}})");
    put("enemies", "twin.json", R"({"id":"twin","display_name":"Enemy twin"})");
    put("npcs", "guard.json", R"({"id":"guard"})");
    put("npcs", "twin.json", R"({"id":"twin","display_name":"Friendly twin"})");
    // Needed before npc_defs_load, which takes no path and has to find its directories under the
    // temporary one.
    resolve_into_tmp();
    // The stale record is loaded together with guard and twin, then its file is deleted. It now
    // exists in the table alone, so it can vanish only if npc_defs_load empties the table.
    put("npcs", "stale.json", R"({"id":"stale"})");
    ASSERT_EQ(npc_defs_load_dir(dir().c_str(), 1), 3);
    fs::remove(dir() + "/stale.json");

    ktest::LogCapture log(7);
    // Two enemies and guard. The twin from the npcs directory comes second and is refused, so the
    // enemy's name and friendly flag stay; reading the directories the other way round would
    // reverse that.
    EXPECT_EQ(npc_defs_load(), 3);
    EXPECT_TRUE(log.contains("npc_defs: loaded 3 definitions (2 enemies, 1 NPCs)"));
    EXPECT_TRUE(log.contains("npc_defs: duplicate id 'twin', skipping"));
    EXPECT_EQ(npc_def_find("stale"), nullptr);
    ASSERT_NE(npc_def_find("twin"), nullptr);
    EXPECT_STREQ(npc_def_find("twin")->display_name, "Enemy twin");
    EXPECT_EQ(npc_def_find("twin")->friendly, 0);
    EXPECT_EQ(npc_def_find("wolf")->friendly, 0);
    EXPECT_EQ(npc_def_find("guard")->friendly, 1);
    // The enemies hold indexes 0 and 1, which puts the first NPC at 2.
    EXPECT_EQ(npc_def_get(2), npc_def_find("guard"));
    EXPECT_EQ(npc_def_get(3), nullptr);
    EXPECT_EQ(npc_def_get(-1), nullptr);
    EXPECT_EQ(npc_def_find(nullptr), nullptr);
}

TEST_F(Npcs, DisplayNameKeyDependsOnTheDirectory) {
    fs::create_directories(tmp_.file("assets/locale"));
    // "smith" has a name under both prefixes, so picking the wrong one would show as "Rogue
    // Smith". "mole" has no entry and must keep the display_name from its own file.
    ktest::write_file(tmp_.file("assets/locale/en.json"),
                      R"({"npc.smith.name":"Smith Hilda","enemy.smith.name":"Rogue Smith","enemy.rat.name":"Giant Rat"})");
    int rc = -1;
    {
        // The locale file and the two directories loaded below are given by relative paths, so the
        // working directory has to be the temporary one for this block.
        ktest::ScopedCwd in_tmp(tmp_.path());
        ASSERT_TRUE(in_tmp.ok());
        // Stored now and asserted after the block, so that a failure does not skip loc_shutdown.
        rc = loc_init("en");
        put("npcs", "smith.json", R"({"id":"smith","display_name":"Smith"})");
        put("enemies", "rat.json", R"({"id":"rat","display_name":"Rat"})");
        put("enemies", "mole.json", R"({"id":"mole","display_name":"Mole"})");
        EXPECT_EQ(npc_defs_load_dir("npcs", 1), 1);
        EXPECT_EQ(npc_defs_load_dir("enemies", 0), 2);
        loc_shutdown();
    }
    ASSERT_EQ(rc, 0);
    // Localization is already shut down here, so these names must have been put into the records
    // during the load.
    EXPECT_STREQ(npc_def_find("smith")->display_name, "Smith Hilda");
    EXPECT_STREQ(npc_def_find("rat")->display_name, "Giant Rat");
    EXPECT_STREQ(npc_def_find("mole")->display_name, "Mole");
}

/* A mixed directory against jq: the files whose "type" is not one of the item words are the
   creatures, first id (cut to 63 bytes) winning. jq's inside() matches strings as substrings,
   so no type here is a part of an item word (those are covered in the table above). */
TEST_F(Npcs, LoadMatchesJqOverTheSameDirectory) {
    if (!ktest::have_program("jq")) GTEST_SKIP() << "jq not installed";
    std::mt19937 rng(77);
    // The nullptr leaves the "type" key out. Values that are not strings count as creatures, even
    // the array holding "weapon", and so does "Weapon", because case matters.
    const char *types[] = {nullptr, "\"npc\"", "\"enemy\"", "\"boss\"", "\"Weapon\"", "\"arrows\"", "7", "null",
                           "[\"weapon\"]", "{\"k\":1}", "\"potion\"", "\"scroll\"", "\"weapon\"", "\"clothes\"",
                           "\"arrow\""};
    for (int i = 0; i < 400; ++i) {
        char name[32];
        // Names are random so that the order of creation differs from the sorted order. A repeated
        // name replaces the earlier file, which does no harm because both sides read the same
        // directory.
        snprintf(name, sizeof name, "%c%04x.json", 'a' + static_cast<int>(rng() % 26), static_cast<unsigned>(rng() & 0xffff));
        std::string id = "\"crit-" + std::to_string(rng() % 300) + "\"";
        // These ids start with 64 equal letters and differ only behind them. Cut to 63 bytes they
        // become the same id, so one of them at most may load.
        if (i % 41 == 0) id = "\"" + std::string(64, 'q') + std::to_string(i) + "\"";
        // A number is no usable id, so the file is skipped. At i = 0 this replaces the long id set
        // just above.
        if (i % 29 == 0) id = "12";
        const char *type = types[rng() % (sizeof types / sizeof types[0])];
        std::string body = "{\"id\":" + id + (type ? std::string(",\"type\":") + type : std::string()) +
                           ",\"stats\":{\"attack\":" + std::to_string(i) + "}}";
        put("enemies", name, body);
    }
    // Each stage copies one rule of the loader: byte order of the file names under LC_ALL=C, the
    // .json suffix, the type and id tests, the cut to 63 bytes, the first of equal ids winning,
    // and the table's limit of 2048.
    const std::string script =
        "cd '" + dir("enemies") + "' && for f in $(LC_ALL=C ls -A | LC_ALL=C sort); do "
        "case \"$f\" in ?*.json) ;; *) continue ;; esac; cat \"$f\"; echo; done | "
        "jq -r 'select((.type|type)!=\"string\" or ([.type]|inside([\"potion\",\"scroll\",\"weapon\",\"clothes\",\"arrow\"])|not))"
        " | select((.id|type)==\"string\") | .id' | cut -b1-63 | awk '!seen[$0]++' | head -n 2048";
    std::vector<std::string> want;
    ASSERT_TRUE(ktest::command_lines(script, &want));

    const int loaded = npc_defs_load_dir(dir("enemies").c_str(), 0);
    // Guards against agreement on a nearly empty result, which would prove little.
    ASSERT_GT(loaded, 100);
    EXPECT_EQ(loaded, static_cast<int>(want.size()));
    std::vector<std::string> ours;
    for (int i = 0; i < npc_defs_count(); ++i) {
        const NpcDef *n = npc_def_get(i);
        ours.push_back(n->id);
        // The lookup must return this very record. For the long ids that means searching by the
        // cut text stored in it.
        EXPECT_EQ(npc_def_find(n->id), n) << n->id;
    }
    EXPECT_EQ(ours, want);
}

TEST_F(Npcs, TypeWordsAreComparedWhole) {
    struct Case {
        const char *type;
        bool loaded;
    };
    // "pot" is part of an item word and "potions" begins with one, so a search for substrings or
    // prefixes would skip one of them wrongly.
    const Case cases[] = {{"\"\"", true},       {"\"pot\"", true},    {"\"potions\"", true}, {"\"weapon\"", false},
                          {"\"clothes\"", false}, {"\"arrow\"", false}, {"\"scroll\"", false}, {"\"potion\"", false}};
    for (const Case &c : cases) {
        npc_defs_clear();
        fs::remove_all(dir());
        put("npcs", "n.json", std::string("{\"id\":\"x\",\"type\":") + c.type + "}");
        EXPECT_EQ(npc_defs_load_dir(dir().c_str(), 1), c.loaded ? 1 : 0) << c.type;
    }
}

TEST_F(Npcs, FullTableWarnsForEveryFurtherFile) {
    // Five padded digits make the sorted order equal the numeric one; without them n10 would come
    // before n2 and the last record kept would not be n2047.
    for (int i = 0; i < NPC_DEFS_MAX + 5; ++i) {
        char name[32];
        snprintf(name, sizeof name, "n%05d.json", i);
        put("npcs", name, "{\"id\":\"n" + std::to_string(i) + "\"}");
    }
    ktest::LogCapture log(4);
    EXPECT_EQ(npc_defs_load_dir(dir().c_str(), 1), NPC_DEFS_MAX);
    // One warning for each refused file: 2053 files less 2048 places leaves 5.
    EXPECT_EQ(ktest::count_of(log.text(), "npc_defs: max definitions reached (2048)"), 5);
    EXPECT_STREQ(npc_def_get(NPC_DEFS_MAX - 1)->id, "n2047");
    // Clearing has to reset the lookup by id along with the count, or n0 would still be found.
    npc_defs_clear();
    EXPECT_EQ(npc_defs_count(), 0);
    EXPECT_EQ(npc_def_find("n0"), nullptr);
}

}  // namespace
