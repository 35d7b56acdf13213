/*
 * Checks the fixed-size lists of known recipes, skills and spells. Each list is a count plus rows
 * of ids, and has to be cleared before its first use. The tests cover filling up to the limit,
 * refusing duplicates, looking up by id and removing spells. They also pin down how ids longer
 * than a row are treated, which has to be the same in adding, finding and removing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "known_lists.h"

namespace {

TEST(KnownLists, RecipesRefuseDuplicatesEmptyIdsAndA129th) {
    KnownRecipes list;
    // Fills the struct with junk, so the clear has to set the count itself and cannot profit from
    // memory that happened to be zero.
    memset(&list, 0x7f, sizeof list);
    known_recipes_clear(&list);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(known_recipes_add(&list, "bread"), 1);
    EXPECT_EQ(known_recipes_add(&list, "bread"), 0);
    EXPECT_EQ(known_recipes_add(&list, ""), 0);
    EXPECT_EQ(known_recipes_add(&list, nullptr), 0);
    EXPECT_EQ(known_recipes_add(nullptr, "x"), 0);
    // The loop starts at 1 because "bread" already holds place 0. The ids r1 to r127 then take the
    // places with their own numbers and bring the count to 128.
    for (int i = 1; i < KNOWN_RECIPES_MAX; ++i) ASSERT_EQ(known_recipes_add(&list, ("r" + std::to_string(i)).c_str()), 1);
    EXPECT_EQ(list.count, 128);
    EXPECT_EQ(known_recipes_add(&list, "one-too-many"), 0);
    EXPECT_EQ(known_recipes_has(&list, "r127"), 1);
    EXPECT_EQ(known_recipes_index(&list, "r127"), 127);
    EXPECT_EQ(known_recipes_index(&list, "bread"), 0);
    EXPECT_EQ(known_recipes_has(&list, "one-too-many"), 0);
    // Not found is -1 because 0 is a valid place, the one "bread" holds.
    EXPECT_EQ(known_recipes_index(&list, nullptr), -1);
    EXPECT_EQ(known_recipes_index(nullptr, "bread"), -1);
    EXPECT_EQ(known_recipes_has(nullptr, "bread"), 0);
    known_recipes_clear(nullptr);
}

TEST(KnownLists, CapacitiesOfSkillsAndSpells) {
    KnownSkills skills;
    known_skills_clear(&skills);
    KnownSpells spells;
    known_spells_clear(&spells);
    // Forty ids overrun both limits. Numbering starts at 0, so the last ones accepted are id31 for
    // skills and id19 for spells.
    for (int i = 0; i < 40; ++i) {
        const std::string id = "id" + std::to_string(i);
        EXPECT_EQ(known_skills_add(&skills, id.c_str()), i < KNOWN_SKILLS_MAX ? 1 : 0) << i;
        EXPECT_EQ(known_spells_add(&spells, id.c_str()), i < KNOWN_SPELLS_MAX ? 1 : 0) << i;
    }
    EXPECT_EQ(skills.count, 32);
    EXPECT_EQ(spells.count, 20);
    EXPECT_EQ(known_skills_has(&skills, "id31"), 1);
    EXPECT_EQ(known_skills_has(&skills, "id32"), 0);
    EXPECT_EQ(known_spells_index(&spells, "id19"), 19);
    EXPECT_EQ(known_spells_has(&spells, "id20"), 0);
}

TEST(KnownLists, SpellRemovalMovesTheLastIntoTheGap) {
    KnownSpells spells;
    known_spells_clear(&spells);
    for (const char *id : {"fire/bolt", "ice/lance", "holy/light"}) ASSERT_EQ(known_spells_add(&spells, id), 1);
    // Order is not kept: the last entry, holy/light, moves to row 0 and its old row is blanked. An
    // index obtained before a removal may therefore name another spell, or none, afterwards.
    EXPECT_EQ(known_spells_remove(&spells, "fire/bolt"), 1);
    EXPECT_EQ(spells.count, 2);
    EXPECT_STREQ(spells.ids[0], "holy/light");
    EXPECT_STREQ(spells.ids[1], "ice/lance");
    EXPECT_EQ(spells.ids[2][0], '\0');
    EXPECT_EQ(known_spells_remove(&spells, "fire/bolt"), 0);
    // Here the removed entry is itself the last one, so nothing has to move.
    EXPECT_EQ(known_spells_remove(&spells, "ice/lance"), 1);
    EXPECT_EQ(spells.count, 1);
    EXPECT_EQ(known_spells_remove(&spells, nullptr), 0);
    EXPECT_EQ(known_spells_remove(nullptr, "holy/light"), 0);
}

/* An id longer than a row is stored cut; the long form finds that entry and is no second one. */
TEST(KnownLists, LongIdsCompareInTheirStoredForm) {
    const std::string long_id(80, 's');
    KnownRecipes recipes;
    known_recipes_clear(&recipes);
    KnownSkills skills;
    known_skills_clear(&skills);
    KnownSpells spells;
    known_spells_clear(&spells);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(known_recipes_add(&recipes, long_id.c_str()), round == 0 ? 1 : 0);
        EXPECT_EQ(known_skills_add(&skills, long_id.c_str()), round == 0 ? 1 : 0);
        EXPECT_EQ(known_spells_add(&spells, long_id.c_str()), round == 0 ? 1 : 0);
    }
    EXPECT_EQ(recipes.count, 1);
    EXPECT_EQ(std::string(recipes.ids[0]), long_id.substr(0, 63));
    EXPECT_EQ(known_recipes_has(&recipes, long_id.c_str()), 1);
    // The stored form is the first 63 characters, so exactly those match, while 62 do not: a
    // shorter id is not accepted as a prefix.
    EXPECT_EQ(known_recipes_has(&recipes, long_id.substr(0, 63).c_str()), 1);
    EXPECT_EQ(known_recipes_has(&recipes, long_id.substr(0, 62).c_str()), 0);
    EXPECT_EQ(known_skills_index(&skills, long_id.c_str()), 0);
    // This id is 84 characters long and differs from the stored one only after the cut, so it
    // names the same entry and removes it.
    EXPECT_EQ(known_spells_remove(&spells, (long_id + "tail").c_str()), 1);
    EXPECT_EQ(spells.count, 0);
}

}  // namespace
