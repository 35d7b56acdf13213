/*
 * Checks how the JSON files of one directory become a table of WeaponDef records, which defaults
 * and limits their fields get, and how records are found again. Tests write files into a temporary
 * weapons directory, call weapon_defs_load on it and read the table by index or id, often with the
 * log captured around the load. A load replaces what the table held, and files are taken in byte
 * order of their names, which settles the indexes and which of two equal ids wins.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "k_cwd_test_util.h"
#include "k_def_test_util.h"
#include "k_test_support.h"
#include "localization.h"
#include "weapon.h"

namespace fs = std::filesystem;

namespace {

class Weapons : public ::testing::Test {
protected:
    void TearDown() override { weapon_defs_clear(); }
    std::string dir() const { return tmp_.file("weapons"); }
    void put(const std::string &name, const std::string &content) {
        fs::create_directories(dir());
        ktest::write_file(dir() + "/" + name, content);
    }
    ktest::TempDir tmp_;
};

// Without a usable weapon_type the id decides: longbow gives a bow, iron-hatchet an axe and
// war-glaive a spear, while iron-spear ends up as a sword. A weapon_type that is not a string does
// not count, so shortbow with the number 4 is still a bow; an unknown word such as hammer gives a
// sword.
TEST_F(Weapons, FieldsFollowTheirKeysAndDefaults) {
    struct Case {
        const char *json;
        std::function<void(const WeaponDef &)> check;
    };
    // Attack speed is 1000 divided by whole milliseconds: 500 gives 2.0, 333.9 is first cut to
    // 333, and 0 or less leaves the default 1.25, so there is no division by zero. The number 0
    // does not switch tradeable off, but false does. A projectile speed of 0 becomes 8.0 for a bow
    // and stays 0 for a sword. A range of 0 is kept, while a text in its place gives the default
    // of the type.
    const Case cases[] = {
        {R"({"type":"weapon","id":"longbow"})",
         [](const WeaponDef &w) {
             EXPECT_EQ(w.weapon_type, WEAPON_BOW);
             // Range and projectile speed here come from the bow type. The display name falls back
             // to the id, and sprite_base is built as weapons/ followed by the id.
             EXPECT_FLOAT_EQ(w.range, 5.0f);
             EXPECT_FLOAT_EQ(w.projectile_speed, 8.0f);
             EXPECT_FLOAT_EQ(w.attack_speed, 1.25f);
             EXPECT_EQ(w.damage_min, 0);
             EXPECT_EQ(w.base_price, 10);
             EXPECT_EQ(w.tradeable, 1);
             EXPECT_EQ(w.droppable, 1);
             EXPECT_STREQ(w.display_name, "longbow");
             EXPECT_STREQ(w.sprite_base, "weapons/longbow");
             EXPECT_STREQ(w.sound_attack, "");
         }},
        {R"({"type":"weapon","id":"iron-hatchet"})", [](const WeaponDef &w) { EXPECT_EQ(w.weapon_type, WEAPON_AXE); EXPECT_FLOAT_EQ(w.range, 1.8f); }},
        {R"({"type":"weapon","id":"iron-spear"})", [](const WeaponDef &w) { EXPECT_EQ(w.weapon_type, WEAPON_SWORD); }},
        {R"({"type":"weapon","id":"lance-of-staff"})", [](const WeaponDef &w) { EXPECT_EQ(w.weapon_type, WEAPON_STAFF); }},
        {R"({"type":"weapon","id":"war-glaive"})", [](const WeaponDef &w) { EXPECT_EQ(w.weapon_type, WEAPON_SPEAR); EXPECT_FLOAT_EQ(w.range, 2.5f); }},
        {R"({"type":"weapon","id":"a","weapon_type":"hammer"})", [](const WeaponDef &w) { EXPECT_EQ(w.weapon_type, WEAPON_SWORD); EXPECT_FLOAT_EQ(w.range, 1.7f); }},
        {R"({"type":"weapon","id":"a","weapon_type":"dagger"})", [](const WeaponDef &w) { EXPECT_EQ(w.weapon_type, WEAPON_DAGGER); EXPECT_FLOAT_EQ(w.range, 1.5f); }},
        {R"({"type":"weapon","id":"shortbow","weapon_type":4})", [](const WeaponDef &w) { EXPECT_EQ(w.weapon_type, WEAPON_BOW); }},
        {R"({"type":"weapon","id":"a","tradeable":0,"droppable":false})", [](const WeaponDef &w) { EXPECT_EQ(w.tradeable, 1); EXPECT_EQ(w.droppable, 0); }},
        {R"({"type":"weapon","id":"a","tradeable":false})", [](const WeaponDef &w) { EXPECT_EQ(w.tradeable, 0); }},
        {R"({"type":"weapon","id":"a","stats":{"attack_speed_ms":500}})", [](const WeaponDef &w) { EXPECT_FLOAT_EQ(w.attack_speed, 2.0f); }},
        {R"({"type":"weapon","id":"a","stats":{"attack_speed_ms":0}})", [](const WeaponDef &w) { EXPECT_FLOAT_EQ(w.attack_speed, 1.25f); }},
        {R"({"type":"weapon","id":"a","stats":{"attack_speed_ms":-100}})", [](const WeaponDef &w) { EXPECT_FLOAT_EQ(w.attack_speed, 1.25f); }},
        {R"({"type":"weapon","id":"a","stats":{"attack_speed_ms":333.9}})", [](const WeaponDef &w) { EXPECT_FLOAT_EQ(w.attack_speed, static_cast<float>(1000.0 / 333)); }},
        {R"({"type":"weapon","id":"bow","stats":{"projectile_speed":0}})", [](const WeaponDef &w) { EXPECT_FLOAT_EQ(w.projectile_speed, 8.0f); }},
        {R"({"type":"weapon","id":"sword","stats":{"projectile_speed":0}})", [](const WeaponDef &w) { EXPECT_FLOAT_EQ(w.projectile_speed, 0.0f); }},
        {R"({"type":"weapon","id":"sword","stats":{"projectile_speed":3.5}})", [](const WeaponDef &w) { EXPECT_FLOAT_EQ(w.projectile_speed, 3.5f); }},
        {R"({"type":"weapon","id":"a","level_required":-5,"base_price":-5})", [](const WeaponDef &w) { EXPECT_EQ(w.level_required, 0); EXPECT_EQ(w.base_price, -5); }},
        {R"({"type":"weapon","id":"a","stats":{"damage_min":-3,"damage_max":1e12,"spell_power_bonus":-7}})",
         [](const WeaponDef &w) { EXPECT_EQ(w.damage_min, -3); EXPECT_EQ(w.damage_max, INT_MAX); EXPECT_EQ(w.spell_power_bonus, -7); }},
        {R"({"type":"weapon","id":"a","stats":"fast"})", [](const WeaponDef &w) { EXPECT_FLOAT_EQ(w.attack_speed, 1.25f); }},
        {R"({"type":"weapon","id":"bow","range":0})", [](const WeaponDef &w) { EXPECT_FLOAT_EQ(w.range, 0.0f); }},
        {R"({"type":"weapon","id":"bow","range":"far"})", [](const WeaponDef &w) { EXPECT_FLOAT_EQ(w.range, 5.0f); }},
        {R"({"type":"weapon","id":"a","requirements":{"str":5,"dex":-3,"cha":2.9,"int":"x"}})",
         [](const WeaponDef &w) { EXPECT_EQ(std::vector<int>(w.requirements, w.requirements + 6), (std::vector<int>{5, 0, 0, 0, 0, 2})); }},
        {R"({"type":"weapon","id":"a","sounds":{"attack":"swing.ogg","hit":3}})",
         [](const WeaponDef &w) { EXPECT_STREQ(w.sound_attack, "swing.ogg"); EXPECT_STREQ(w.sound_hit, ""); }},
        {R"({"type":"weapon","id":"a","display_name":"Long Blade","sprite_base":"custom/a"})",
         [](const WeaponDef &w) { EXPECT_STREQ(w.display_name, "Long Blade"); EXPECT_STREQ(w.sprite_base, "custom/a"); }},
        {R"({"type":"weapon","id":"a","display_name":7})", [](const WeaponDef &w) { EXPECT_STREQ(w.display_name, "a"); }},
    };
    // Many rows share the id "a", which works because a load empties the table before it reads;
    // otherwise the later ones would be dropped as duplicates and index 0 would still show an
    // older row.
    for (const Case &c : cases) {
        fs::remove_all(dir());
        put("w.json", c.json);
        ASSERT_EQ(weapon_defs_load(dir().c_str()), 1) << c.json;
        const WeaponDef *w = weapon_def_get(0);
        ASSERT_NE(w, nullptr);
        SCOPED_TRACE(c.json);
        // Limits differ by field: a negative level_required or requirement becomes 0, but a
        // negative price, minimum damage or spell bonus is kept, and a damage of 1e12 is held at
        // INT_MAX.
        c.check(*w);
    }
}

TEST_F(Weapons, LongTextsAreCutToTheirFields) {
    const std::string id(100, 'i'), sprite(300, 's');
    put("w.json", R"({"type":"weapon","id":")" + id + R"(","sprite_base":")" + sprite + R"("})");
    ASSERT_EQ(weapon_defs_load(dir().c_str()), 1);
    const WeaponDef *w = weapon_def_get(0);
    EXPECT_EQ(std::string(w->id), id.substr(0, 63));
    EXPECT_EQ(std::string(w->display_name), id.substr(0, 63));
    EXPECT_EQ(std::string(w->sprite_base), sprite.substr(0, 127));
    EXPECT_EQ(weapon_def_find(id.substr(0, 63).c_str()), w);
    // The search does not shorten its argument, so the full id of 100 characters misses the record
    // stored under the first 63.
    EXPECT_EQ(weapon_def_find(id.c_str()), nullptr);
}

TEST_F(Weapons, FrameSkipsBadEntriesWithTheirMessages) {
    put("a_empty.json", "");
    // Files of 1 to 65536 bytes are read. This one is a byte too long and the next just fits: its
    // JSON takes 30 bytes and spaces fill the rest. Empty files, oversized ones and directories
    // all get the same "cannot open" message.
    put("b_big.json", std::string(65537, ' '));
    put("c_exact.json", R"({"type":"weapon","id":"exact"})" + std::string(65536 - 30, ' '));
    // A name needs at least one character before a lower-case .json, so this file and the next two
    // are passed over without a message. The armor file is skipped silently as well, because of
    // its type.
    put(".json", R"({"type":"weapon","id":"dotjson"})");
    put("d.JSON", R"({"type":"weapon","id":"upper"})");
    put("e.txt", R"({"type":"weapon","id":"text"})");
    put("f.json", R"({"type":"weapon","id":"six"})");
    put("g_bad.json", R"({"type":"weapon",)");
    put("h_noid.json", R"({"type":"weapon","id":5})");
    put("i_armor.json", R"({"type":"armor","id":"helm"})");
    put("j_dup.json", R"({"type":"weapon","id":"six"})");
    put("l_empty_id.json", R"({"type":"weapon","id":""})");
    put("m_empty_id.json", R"({"type":"weapon","id":""})");
    fs::create_directories(dir() + "/k_dir.json");

    ktest::LogCapture log(7);
    EXPECT_EQ(weapon_defs_load(dir().c_str()), 3);
    EXPECT_STREQ(weapon_def_get(0)->id, "exact");
    EXPECT_STREQ(weapon_def_get(1)->id, "six");
    EXPECT_STREQ(weapon_def_get(2)->id, ""); /* a string id, however empty; the second one is a duplicate */
    const std::string d = dir();
    EXPECT_TRUE(log.contains("weapon_defs: cannot open " + d + "/a_empty.json"));
    EXPECT_TRUE(log.contains("weapon_defs: cannot open " + d + "/b_big.json"));
    EXPECT_TRUE(log.contains("weapon_defs: cannot open " + d + "/k_dir.json"));
    EXPECT_TRUE(log.contains("weapon_defs: failed to parse " + d + "/g_bad.json"));
    EXPECT_TRUE(log.contains("weapon_defs: no 'id' in " + d + "/h_noid.json"));
    EXPECT_TRUE(log.contains("weapon_defs: duplicate id 'six', skipping"));
    EXPECT_TRUE(log.contains("load_weapon_json:"));
    EXPECT_TRUE(log.contains("weapon_defs: loaded 'six' (Sword, dmg 0-0, spd 1.25, rng 1.7)"));
    EXPECT_TRUE(log.contains("weapon_defs: duplicate id '', skipping"));
    EXPECT_TRUE(log.contains("weapon_defs: loaded 3 weapon definitions from '" + d + "'"));
    for (const char *silent : {"helm", "dotjson", "upper", "text", "i_armor"}) EXPECT_FALSE(log.contains(silent)) << silent;
}

TEST_F(Weapons, TableHolds256AndWarnsForEveryFurtherFile) {
    for (int i = 0; i < 300; ++i) {
        char name[32];
        // Three padded digits keep name order equal to number order, so files 0 to 255 fill the
        // table and index 255 holds w255.
        snprintf(name, sizeof name, "w%03d.json", i);
        put(name, R"({"type":"weapon","id":"w)" + std::to_string(i) + R"("})");
    }
    ktest::LogCapture log(4);
    EXPECT_EQ(weapon_defs_load(dir().c_str()), 256);
    EXPECT_EQ(weapon_defs_count(), 256);
    // 300 - 256 = 44: the load goes on past the full table, with one message for each file left
    // over.
    EXPECT_EQ(ktest::count_of(log.text(), "weapon_defs: max definitions reached (256)"), 44);
    EXPECT_STREQ(weapon_def_get(255)->id, "w255");
    EXPECT_EQ(weapon_def_find("w256"), nullptr);
}

TEST_F(Weapons, MissingAndNullDirectories) {
    put("a.json", R"({"type":"weapon","id":"kept"})");
    ASSERT_EQ(weapon_defs_load(dir().c_str()), 1);
    // Null returns before the table is touched, while a directory that cannot be opened leaves it
    // empty, so "kept" is gone after the second call.
    EXPECT_EQ(weapon_defs_load(nullptr), 0);
    EXPECT_EQ(weapon_defs_count(), 1); /* untouched */
    ktest::LogCapture log(4);
    EXPECT_EQ(weapon_defs_load(tmp_.file("nowhere").c_str()), 0);
    EXPECT_TRUE(log.contains("weapon_defs_load: cannot open directory '" + tmp_.file("nowhere") + "'"));
    EXPECT_EQ(weapon_defs_count(), 0);
    EXPECT_EQ(weapon_def_find("kept"), nullptr);
    EXPECT_EQ(weapon_def_find(nullptr), nullptr);
    EXPECT_EQ(weapon_def_get(-1), nullptr);
    EXPECT_EQ(weapon_def_get(0), nullptr);
}

TEST(WeaponWords, TablesAndUnknowns) {
    struct Case {
        int type;
        const char *word, *display, *attack;
        float range;
    };
    // The literal numbers pin the type values 0 to 5. Sword, axe, dagger and spear share the class
    // melee, while bow and staff have their own.
    const Case cases[] = {
        {0, "sword", "Sword", "melee", 1.7f},  {1, "bow", "Bow", "bow", 5.0f},         {2, "staff", "Staff", "staff", 2.0f},
        {3, "axe", "Axe", "melee", 1.8f},      {4, "dagger", "Dagger", "melee", 1.5f}, {5, "spear", "Spear", "melee", 2.5f},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(weapon_type_from_name(c.word), c.type);
        EXPECT_STREQ(weapon_type_name(c.type), c.display);
        EXPECT_STREQ(weapon_class_name(c.type), c.attack);
        EXPECT_FLOAT_EQ(weapon_type_default_range(c.type), c.range);
    }
    EXPECT_EQ(weapon_type_from_name("Sword"), WEAPON_SWORD);
    EXPECT_EQ(weapon_type_from_name(nullptr), WEAPON_SWORD);
    EXPECT_STREQ(weapon_type_name(6), "Unknown");
    EXPECT_STREQ(weapon_type_name(-1), "Unknown");
    // An unknown type number is classed as melee but gets a range of 1.5, not the 1.7 of a sword.
    EXPECT_STREQ(weapon_class_name(99), "melee");
    EXPECT_FLOAT_EQ(weapon_type_default_range(6), 1.5f);
}

/* A mixed directory, and the ids that jq accepts from it in byte order of the names, first
   id (cut to 63 bytes) winning, at most 256. */
TEST_F(Weapons, LoadMatchesJqOverTheSameDirectory) {
    if (!ktest::have_program("jq")) GTEST_SKIP() << "jq not installed";
    std::mt19937 rng(1234);
    for (int i = 0; i < 330; ++i) {
        char name[32];
        snprintf(name, sizeof name, "%c%04x.json", 'a' + static_cast<int>(rng() % 26), static_cast<unsigned>(rng() & 0xffff));
        // 330 files draw from 280 ids, so repeats are bound to turn up and the rule that the first
        // one wins is put to work.
        std::string id = "blade-" + std::to_string(rng() % 280);
        // With 64 letters before the number, the nine ids made this way are equal once cut to 63
        // bytes, so at most one of them can enter the table.
        if (i % 37 == 0) id = std::string(64, 'x') + std::to_string(i); /* same first 63 bytes */
        std::string body;
        switch (rng() % 10) {
        case 0: body = R"({"type":"armor","id":")" + id + R"("})"; break;
        case 1: body = R"({"type":"weapon","id":)" + std::to_string(i) + "}"; break;
        case 2: body = R"({"type":"weapon","id":")" + id; break; /* cut short */
        case 3: body = R"(["weapon"])"; break;
        case 4: body = ""; break;
        default: body = R"({"type":"weapon","id":")" + id + R"(","stats":{"damage_min":)" + std::to_string(i) + "}}";
        }
        put(name, body);
    }
    put("z.JSON", R"({"type":"weapon","id":"upper"})");
    put(".json", R"({"type":"weapon","id":"dot"})");

    /* Every body is one line, so one jq reads them all, a file per input line. */
    const std::string script =
        "cd '" + dir() + "' && for f in $(LC_ALL=C ls -A | LC_ALL=C sort); do "
        "case \"$f\" in ?*.json) ;; *) continue ;; esac; [ -f \"$f\" ] || continue; "
        "s=$(stat -c %s \"$f\"); [ \"$s\" -ge 1 ] && [ \"$s\" -le 65536 ] || continue; "
        "cat \"$f\"; echo; done | "
        "jq -R -r 'fromjson? | select(type == \"object\" and .type == \"weapon\" and (.id | type) == \"string\") | .id' "
        "| cut -b1-63 | awk '!seen[$0]++' | head -n 256";
    // The script restates the loader's rules with other tools: LC_ALL=C for byte order, ?*.json
    // for names, the size range, then the type and a string id. The cut to 63 bytes must come
    // before awk drops repeats, or ids that differ only later would count as separate. Taking 256
    // lines comes last because the limit is on stored records, not on files.
    std::vector<std::string> want;
    ASSERT_TRUE(ktest::command_lines(script, &want));

    const int loaded = weapon_defs_load(dir().c_str());
    // Guards against an empty agreement: a load that found nothing would match a script that
    // printed nothing.
    ASSERT_GT(loaded, 100);
    EXPECT_EQ(loaded, static_cast<int>(want.size()));
    std::vector<std::string> ours;
    for (int i = 0; i < weapon_defs_count(); ++i) {
        const WeaponDef *w = weapon_def_get(i);
        ours.push_back(w->id);
        EXPECT_EQ(weapon_def_find(w->id), w) << w->id;
    }
    EXPECT_EQ(ours, want);
}

TEST_F(Weapons, DisplayNameComesFromTheLocalisationWhenItKnowsTheKey) {
    fs::create_directories(tmp_.file("assets/locale"));
    ktest::write_file(tmp_.file("assets/locale/en.json"), R"({"item.sabre.name":"Sabre of Dawn"})");
    int rc = -1;
    {
        // The locale file is looked up below the working directory, so the temporary directory
        // must be current when loc_init runs. The load has to fall between loc_init and
        // loc_shutdown to see the texts.
        ktest::ScopedCwd in_tmp(tmp_.path());
        ASSERT_TRUE(in_tmp.ok());
        rc = loc_init("en");
        put("a.json", R"({"type":"weapon","id":"sabre","display_name":"Sabre"})");
        put("b.json", R"({"type":"weapon","id":"club","display_name":"Club"})");
        EXPECT_EQ(weapon_defs_load("weapons"), 2);
        loc_shutdown();
    }
    // Checked only now, because a failed assertion leaves the function at once and inside the
    // block would skip loc_shutdown.
    ASSERT_EQ(rc, 0);
    // The text under item.sabre.name beats the display_name in the weapon's file and is still
    // there after loc_shutdown. No such key exists for club, which keeps the name from its file.
    EXPECT_STREQ(weapon_def_find("sabre")->display_name, "Sabre of Dawn");
    EXPECT_STREQ(weapon_def_find("club")->display_name, "Club");
}

}  // namespace
