/* The six character attributes and the damage types (elements) that definition records and the
   combat rules share. Only the numbering and the words: parsing a definition's words belongs to
   each definition loader, the arithmetic to the combat rules. */
#pragma once

/* Index into every attribute array ("requirements", attribute blocks). */
enum Attribute {
    ATTR_STR = 0,
    ATTR_DEX = 1,
    ATTR_CON = 2,
    ATTR_INT = 3,
    ATTR_WIS = 4,
    ATTR_CHA = 5,
    ATTR_COUNT = 6 /* length of an attribute array */
};

/* The element of a hit. */
enum DamageType {
    DMG_PHYSICAL = 0,
    DMG_FIRE = 1,
    DMG_ICE = 2,
    DMG_LIGHTNING = 3,
    DMG_POISON = 4,
    DMG_HOLY = 5,
    DMG_DARK = 6,
    DMG_MENTAL = 7,
    DMG_NATURE = 8,
    DMG_TYPE_COUNT = 9 /* number of damage types */
};

/* The words are constant texts; the caller never frees them. */
const char *damage_type_name(unsigned int type);   /* "Physical" ... "Nature"; other values "Unknown" */
const char *attribute_name(unsigned int attr);     /* "STR" ... "CHA", as messages show them; NULL past ATTR_CHA */
const char *attribute_json_key(unsigned int attr); /* key in a "requirements" object, "str" ... "cha"; NULL past ATTR_CHA */
