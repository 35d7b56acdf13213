/*
 * Turns attribute and damage type numbers into constant words by table lookup; the enum value is
 * the index, so each table must keep the order of its enum.
 */
#include "attributes.h"

namespace {

const char *const kDamageTypeNames[DMG_TYPE_COUNT] = {"Physical", "Fire", "Ice",    "Lightning", "Poison",
                                                      "Holy",     "Dark", "Mental", "Nature"};

const char *const kAttributeKeys[ATTR_COUNT] = {"str", "dex", "con", "int", "wis", "cha"};

const char *const kAttributeNames[ATTR_COUNT] = {"STR", "DEX", "CON", "INT", "WIS", "CHA"};

}  // namespace

// A negative number arrives as a large unsigned one, so a single comparison refuses both ends.
const char *damage_type_name(unsigned int type) { return type < DMG_TYPE_COUNT ? kDamageTypeNames[type] : "Unknown"; }

const char *attribute_name(unsigned int attr) { return attr < ATTR_COUNT ? kAttributeNames[attr] : nullptr; }

const char *attribute_json_key(unsigned int attr) { return attr < ATTR_COUNT ? kAttributeKeys[attr] : nullptr; }
