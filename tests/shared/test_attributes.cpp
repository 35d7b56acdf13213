/*
 * Checks that damage type and attribute numbers map to the expected text, and that an index past
 * the table yields the word "Unknown" for a damage type but a null pointer for an attribute.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "attributes.h"

namespace {

TEST(Attributes, DamageTypeNames_CoverTheTableAndNothingElse) {
    struct Case { unsigned int type; const char *word; };
    // The last two values probe the bounds check: -1 wraps to UINT_MAX, and UINT_MAX / 2 + 1 is
    // the first value that would turn negative if it were compared as a signed int.
    const Case cases[] = {{DMG_PHYSICAL, "Physical"}, {DMG_FIRE, "Fire"},     {DMG_ICE, "Ice"},
                          {DMG_LIGHTNING, "Lightning"}, {DMG_POISON, "Poison"}, {DMG_HOLY, "Holy"},
                          {DMG_DARK, "Dark"},         {DMG_MENTAL, "Mental"}, {DMG_NATURE, "Nature"},
                          {DMG_TYPE_COUNT, "Unknown"}, {static_cast<unsigned int>(-1), "Unknown"},
                          {UINT_MAX / 2 + 1, "Unknown"}};
    for (const Case &c : cases) EXPECT_STREQ(damage_type_name(c.type), c.word) << c.type;
    EXPECT_EQ(DMG_NATURE, 8);
}

TEST(Attributes, RequirementKeys_FollowAttributeOrder) {
    const char *want[] = {"str", "dex", "con", "int", "wis", "cha"};
    static_assert(ATTR_STR == 0 && ATTR_CHA == 5 && ATTR_COUNT == 6, "attribute arrays are indexed 0..5");
    for (unsigned int i = 0; i < ATTR_COUNT; i++) EXPECT_STREQ(attribute_json_key(i), want[i]) << i;
    EXPECT_EQ(attribute_json_key(ATTR_COUNT), nullptr);
    EXPECT_EQ(attribute_json_key(static_cast<unsigned int>(-1)), nullptr);
}

TEST(Attributes, ShownNames_AreTheUpperCaseKeys) {
    const char *want[] = {"STR", "DEX", "CON", "INT", "WIS", "CHA"};
    for (unsigned int i = 0; i < ATTR_COUNT; i++) EXPECT_STREQ(attribute_name(i), want[i]) << i;
    EXPECT_EQ(attribute_name(ATTR_COUNT), nullptr);
}

}  // namespace
