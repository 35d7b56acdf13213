/*
 * Exercises the skill definition loader with JSON files built from one complete skill, from which
 * a case drops or replaces single keys. The files go into a temporary folder tree, the loader
 * reads it, and the tests compare fields, counts and exact log lines. The loaded table is shared
 * between tests and is cleared after each one. Further cases cover the table's capacity, text
 * taken from a locale file, and the type name helpers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "k_cwd_test_util.h"
#include "k_def_test_util.h"
#include "localization.h"
#include "skill_def.h"

namespace fs = std::filesystem;

namespace {

/* A complete skill as key -> JSON value, so a case can drop or replace keys. */
std::map<std::string, std::string> full_skill(const std::string &id) {
    // Values are raw JSON text, so strings carry their own quotes and numbers do not. The optional
    // requirements key is left out on purpose; a case that needs it adds it.
    return {{"id", "\"" + id + "\""},          {"name", "\"Dash\""},           {"description", "\"Run fast.\""},
            {"skill_type", "\"active\""},       {"target_type", "\"self\""},     {"particle_emitter_id", "\"dust\""},
            {"effect_type", "\"buff\""},        {"stat_modifier", "\"speed\""},  {"sound_activate", "\"sfx/dash.ogg\""},
            {"sound_impact", "\"\""},           {"icon_id", "\"icon-dash\""},    {"required_level", "3"},
            {"stamina_cost", "12"},             {"cooldown_ms", "1500.5"},       {"range_tiles", "0"},
            {"aoe_radius", "-1"},               {"effect_value", "0.25"},        {"effect_duration_ms", "4000"},
            {"modifier_value", "1.5"}};
}

std::string to_json(const std::map<std::string, std::string> &keys) {
    std::string out = "{";
    // The size is 1 while only the opening brace is present, so the comma is skipped before the
    // first key. The map iterates in sorted order, so keys reach the file alphabetically whatever
    // order a case lists them in.
    for (const auto &[k, v] : keys) out += (out.size() > 1 ? "," : "") + ("\"" + k + "\":" + v);
    return out + "}";
}

class Skills : public ktest::DefDirTest {
protected:
    // This override replaces the base TearDown, so the base version has to be called explicitly
    // for its own cleanup to run.
    void TearDown() override {
        skill_defs_clear();
        DefDirTest::TearDown();
    }
    // This overload hides the base dir, so the call must be qualified to reach the one that takes
    // a folder name.
    std::string dir() const { return DefDirTest::dir("skills"); }
};

TEST_F(Skills, CompleteFileFillsEveryField) {
    auto keys = full_skill("dash");
    // Requirements fill six slots. The 8 for dex lands in slot 1, while the negative str value is
    // not stored and every other slot stays 0.
    keys["requirements"] = R"({"dex":8,"str":-2})";
    keys["type"] = "\"spell\""; /* never looked at */
    // The file sits one level below the folder being loaded, so finding it also proves that the
    // loader descends into subfolders.
    put("skills/movement", "dash.json", to_json(keys));
    ASSERT_EQ(skill_defs_load(dir().c_str()), 1);
    const SkillDef *k = skill_def_find("dash");
    ASSERT_NE(k, nullptr);
    EXPECT_STREQ(k->name, "Dash");
    EXPECT_STREQ(k->description, "Run fast.");
    EXPECT_EQ(k->skill_type, SKILL_ACTIVE);
    EXPECT_EQ(k->required_level, 3);
    EXPECT_EQ(std::vector<int>(k->requirements, k->requirements + 6), (std::vector<int>{0, 8, 0, 0, 0, 0}));
    EXPECT_EQ(k->stamina_cost, 12);
    // The file says 1500.5; the fraction is lost in the integer field.
    EXPECT_EQ(k->cooldown_ms, 1500);
    EXPECT_EQ(k->range_tiles, 0);
    // Negative numbers pass through here unchanged, unlike the negative requirement above.
    EXPECT_EQ(k->aoe_radius, -1);
    EXPECT_STREQ(k->target_type, "self");
    EXPECT_STREQ(k->particle_emitter_id, "dust");
    EXPECT_STREQ(k->effect_type, "buff");
    EXPECT_FLOAT_EQ(k->effect_value, 0.25f);
    EXPECT_EQ(k->effect_duration_ms, 4000);
    EXPECT_STREQ(k->stat_modifier, "speed");
    EXPECT_FLOAT_EQ(k->modifier_value, 1.5f);
    EXPECT_STREQ(k->sound_activate, "sfx/dash.ogg");
    // An empty string counts as present; only an absent key or a value of another type is reported
    // as missing.
    EXPECT_STREQ(k->sound_impact, "");
    EXPECT_STREQ(k->icon_id, "icon-dash");

    keys = full_skill("rest");
    keys["skill_type"] = "\"passive\"";
    put("skills", "rest.json", to_json(keys));
    keys = full_skill("odd");
    // The type word is matched with its case: "Passive" is not "passive", so the skill ends up
    // active and is still loaded.
    keys["skill_type"] = "\"Passive\"";
    put("skills", "odd.json", to_json(keys));
    // The count is 3 because dash.json is still on disk in its subfolder and is read again with
    // the two new files.
    ASSERT_EQ(skill_defs_load(dir().c_str()), 3);
    EXPECT_EQ(skill_def_find("rest")->skill_type, SKILL_PASSIVE);
    EXPECT_EQ(skill_def_find("odd")->skill_type, SKILL_ACTIVE);
    EXPECT_EQ(std::vector<int>(skill_def_find("rest")->requirements, skill_def_find("rest")->requirements + 6),
              std::vector<int>(6, 0));
}

/* Each file missing keys, against the lines it logs: every string is reported, numbers stop at the
   first, and numbers are not tested while a string is missing. */
TEST_F(Skills, MissingKeysLogTheirLines) {
    // A case starts from the complete skill, erases the keys in drop, then overwrites those in
    // replace. The lines field lists the expected reports in the order the loader must write them.
    struct Case {
        std::vector<std::string> drop;
        std::map<std::string, std::string> replace;
        std::vector<std::string> lines; /* keys, "s:" string, "n:" number */
    };
    // A value of the wrong JSON type counts as missing, as with 7 for id or true for skill_type.
    // The order of reports is the loader's own: the first case drops icon_id first, yet
    // sound_impact is reported first.
    const Case cases[] = {
        {{"icon_id", "sound_impact"}, {}, {"s:sound_impact", "s:icon_id"}},
        {{"cooldown_ms", "aoe_radius"}, {}, {"n:cooldown_ms"}},
        {{"name", "stamina_cost"}, {}, {"s:name"}},
        {{}, {{"id", "7"}, {"effect_value", "\"big\""}}, {"s:id"}},
        {{}, {{"effect_value", "\"big\""}}, {"n:effect_value"}},
        {{}, {{"skill_type", "true"}, {"modifier_value", "null"}}, {"s:skill_type"}},
        {{"id", "name", "description", "skill_type", "target_type", "particle_emitter_id", "effect_type", "stat_modifier",
          "sound_activate", "sound_impact", "icon_id", "required_level"},
         {},
         {"s:id", "s:name", "s:description", "s:skill_type", "s:target_type", "s:particle_emitter_id", "s:effect_type",
          "s:stat_modifier", "s:sound_activate", "s:sound_impact", "s:icon_id"}},
    };
    for (const Case &c : cases) {
        auto keys = full_skill("k");
        for (const std::string &k : c.drop) keys.erase(k);
        for (const auto &[k, v] : c.replace) keys[k] = v;
        // Removing a folder that does not exist is no error, so the first case needs no special
        // treatment.
        fs::remove_all(dir());
        put("skills", "k.json", to_json(keys));
        const std::string path = dir() + "/k.json";
        std::vector<std::string> want;
        // The first character selects the wording and substr(2) cuts the marker, so
        // "n:cooldown_ms" becomes a number message about 'cooldown_ms'.
        for (const std::string &l : c.lines)
            want.push_back((l[0] == 's' ? "skill_defs: '" + path + "' missing required string field '"
                                        : "skill_defs: '" + path + "' missing required number field '") +
                           l.substr(2) + "'");
        ktest::LogCapture log(7);
        // A single missing field rejects the whole file, so nothing is loaded.
        EXPECT_EQ(skill_defs_load(dir().c_str()), 0);
        // Only the missing-field lines are kept, each cut from "skill_defs: " onward so that any
        // prefix is ignored. Comparing whole vectors checks order and also catches surplus
        // reports.
        std::vector<std::string> got;
        for (const std::string &line : log.lines())
            if (line.find("missing required") != std::string::npos) got.push_back(line.substr(line.find("skill_defs: ")));
        EXPECT_EQ(got, want) << to_json(keys);
        // The first entry can stand for the whole case because no case mixes string and number
        // reports.
        EXPECT_TRUE(log.contains(c.lines[0][0] == 's' ? "required_string:" : "required_number:"));
    }
}

TEST_F(Skills, DuplicatesFullTableAndMissingFolder) {
    // With room for 256 skills, 258 different ids leave two over, which gives the two capacity
    // messages expected below. Every third file goes into the subfolder, so the limit spans both
    // folders.
    for (int i = 0; i < SKILL_DEFS_MAX + 2; ++i) {
        char name[32];
        snprintf(name, sizeof name, "k%04d.json", i);
        put(i % 3 ? "skills" : "skills/group", name, to_json(full_skill("k" + std::to_string(i))));
    }
    // k0 is in the group folder too, since 0 % 3 is 0, and "z_dup" sorts after its "k0000". The
    // repeat must be reported as a duplicate and not add a third capacity message.
    put("skills/group", "z_dup.json", to_json(full_skill("k0")));
    ktest::LogCapture log(7);
    EXPECT_EQ(skill_defs_load(dir().c_str()), SKILL_DEFS_MAX);
    EXPECT_EQ(ktest::count_of(log.text(), "skill_defs: max definitions reached (256)"), 2);
    EXPECT_TRUE(log.contains("skill_defs: duplicate id 'k0' in " + dir() + "/group/z_dup.json, skipping"));
    int named = 0; /* the capacity lines carry the per-file step's name */
    for (const std::string &line : log.lines())
        named += line.find("->load_skill_json:") != std::string::npos && line.find("max definitions reached") != std::string::npos;
    EXPECT_GT(named, 0);
    EXPECT_TRUE(log.contains("skill_defs: loaded 'k1' (active, level 3, stamina 12, cooldown 1500ms)"));
    EXPECT_TRUE(log.contains("skill_defs: loaded 256 skill definitions from '" + dir() + "'"));

    // Both the table and the files must go, or the 256 skills on disk would be loaded again along
    // with the twins.
    skill_defs_clear();
    fs::remove_all(dir());
    put("skills", "a.json", to_json(full_skill("twin")));
    put("skills", "b.json", to_json(full_skill("twin")));
    log.clear();
    EXPECT_EQ(skill_defs_load(dir().c_str()), 1);
    EXPECT_TRUE(log.contains("skill_defs: duplicate id 'twin' in " + dir() + "/b.json, skipping"));

    log.clear();
    // A null path returns 0 but leaves the table alone, so the twin is still counted. A path to a
    // missing folder also returns 0, yet empties the table.
    EXPECT_EQ(skill_defs_load(nullptr), 0);
    EXPECT_EQ(skill_defs_count(), 1);
    EXPECT_EQ(skill_defs_load(tmp_.file("nowhere").c_str()), 0);
    EXPECT_TRUE(log.contains("skill_defs_load: directory '" + tmp_.file("nowhere") + "' not found — 0 skills loaded"));
    EXPECT_EQ(skill_defs_count(), 0);
    EXPECT_EQ(skill_def_find("twin"), nullptr);
    EXPECT_EQ(skill_def_find(nullptr), nullptr);
    EXPECT_EQ(skill_def_get(0), nullptr);
}

TEST_F(Skills, NamesAreLocalised) {
    fs::create_directories(tmp_.file("assets/locale"));
    // The keys are built from the skill's id. Their texts must win over the name "Dash" and the
    // description "Run fast." in the skill file.
    ktest::write_file(tmp_.file("assets/locale/en.json"), R"({"skill.dash.name":"Sprint","skill.dash.desc":"Go."})");
    int rc = -1;
    {
        // The locale file is found relative to the working directory, as is the plain "skills"
        // path loaded below, so both steps have to run inside this block.
        ktest::ScopedCwd in_tmp(tmp_.path());
        ASSERT_TRUE(in_tmp.ok());
        rc = loc_init("en");
        put("skills", "dash.json", to_json(full_skill("dash")));
        EXPECT_EQ(skill_defs_load("skills"), 1);
        loc_shutdown();
    }
    // The result is checked only now because a failed ASSERT returns at once and would have
    // skipped loc_shutdown. The texts below are also read after the shutdown, so they must outlive
    // the locale data.
    ASSERT_EQ(rc, 0);
    EXPECT_STREQ(skill_def_find("dash")->name, "Sprint");
    EXPECT_STREQ(skill_def_find("dash")->description, "Go.");
}

TEST(SkillWords, TypeNames) {
    EXPECT_STREQ(skill_type_name(0), "active");
    EXPECT_STREQ(skill_type_name(1), "passive");
    // Values just past either end of the range yield "unknown" rather than an index outside the
    // names.
    EXPECT_STREQ(skill_type_name(2), "unknown");
    EXPECT_STREQ(skill_type_name(-1), "unknown");
    EXPECT_EQ(skill_type_is_passive("passive"), 1);
    EXPECT_EQ(skill_type_is_passive("active"), 0);
    EXPECT_EQ(skill_type_is_passive(nullptr), 0);
}

}  // namespace
