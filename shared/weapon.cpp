/* Weapon definitions on the shared load frame. */
#include "weapon.h"

#include <cstdio>
#include <cstring>

#include "k_log.h"

static WeaponDef weapon_records[WEAPON_DEFS_MAX];
static DEF_TABLE weapon_table = DEF_TABLE_INIT(weapon_records, WEAPON_DEFS_INDEX_BUCKETS);

struct WeaponTypeWords {
    const char *word;      /* read from files */
    const char *display;   /* shown */
    const char *attack;    /* attack class */
    float range;           /* default range */
};
// Indexed by WeaponType, so the rows must keep the order of that enum; weapon_type_from_name
// returns the row number as the type.
static const WeaponTypeWords weapon_words[] = {
    {"sword", "Sword", "melee", 1.7f},  {"bow", "Bow", "bow", 5.0f},          {"staff", "Staff", "staff", 2.0f},
    {"axe", "Axe", "melee", 1.8f},      {"dagger", "Dagger", "melee", 1.5f},  {"spear", "Spear", "melee", 2.5f},
};
static const int weapon_word_count = static_cast<int>(sizeof(weapon_words) / sizeof(weapon_words[0]));

const char *weapon_type_name(int type) {
    return type >= 0 && type < weapon_word_count ? weapon_words[type].display : "Unknown";
}

const char *weapon_class_name(int type) {
    return type >= 0 && type < weapon_word_count ? weapon_words[type].attack : "melee";
}

// The match is exact and case-sensitive: "bow" gives WEAPON_BOW, but "Bow" falls through to
// WEAPON_SWORD.
int weapon_type_from_name(const char *word) {
    if (!word) return WEAPON_SWORD;
    for (int i = 0; i < weapon_word_count; ++i)
        if (strcmp(word, weapon_words[i].word) == 0) return i;
    return WEAPON_SWORD;
}

float weapon_type_default_range(int type) {
    return type >= 0 && type < weapon_word_count ? weapon_words[type].range : 1.5f;
}

/* The type of a weapon file without "weapon_type", guessed from its id; first match wins, and
   "staff" is tested before "lance" (lance-of-staff is a staff). */
static int weapon_type_guess(const char *id) {
    // Swords have no row, because WEAPON_SWORD is the fallback passed below.
    static const DEF_ID_GUESS guesses[] = {
        {"bow", WEAPON_BOW},        {"staff", WEAPON_STAFF},   {"axe", WEAPON_AXE},   {"hatchet", WEAPON_AXE},
        {"dagger", WEAPON_DAGGER},  {"glaive", WEAPON_SPEAR},  {"lance", WEAPON_SPEAR},
    };
    return def_guess_from_id(id, guesses, sizeof(guesses) / sizeof(guesses[0]), WEAPON_SWORD);
}

// Needs w->id filled in beforehand, since the name, sprite and type can all be derived from it.
static void fill_weapon(WeaponDef *w, const cJSON *doc) {
    if (!def_json_string(doc, "display_name", w->display_name, sizeof(w->display_name)))
        def_copy_text(w->display_name, sizeof(w->display_name), w->id);
    // Runs once a name is in place, from the file or the id. An id of "iron_axe" looks up
    // "item.iron_axe.name".
    def_localise(w->display_name, sizeof(w->display_name), "item.%s.name", w->id);

    // The default goes in first, so a file without the key keeps it.
    w->base_price = WEAPON_DEFAULT_BASE_PRICE;
    def_json_int(doc, "base_price", &w->base_price);
    w->tradeable = def_json_flag(doc, "tradeable");
    if (def_json_int(doc, "level_required", &w->level_required) && w->level_required < 0) w->level_required = 0;
    w->droppable = def_json_flag(doc, "droppable");
    if (!def_json_string(doc, "sprite_base", w->sprite_base, sizeof(w->sprite_base)))
        snprintf(w->sprite_base, sizeof(w->sprite_base), "weapons/%s", w->id);

    const char *type_word = def_json_text(doc, "weapon_type");
    // The id is consulted only when the file gives no type; a word that is given but unknown makes
    // a sword.
    w->weapon_type = type_word ? weapon_type_from_name(type_word) : weapon_type_guess(w->id);

    // Must follow the type, which selects the default: a bow without "range" gets 5.0.
    if (!def_json_float(doc, "range", &w->range)) w->range = weapon_type_default_range(w->weapon_type);

    w->attack_speed = WEAPON_DEFAULT_ATTACK_SPEED;
    if (const cJSON *stats = def_json_object(doc, "stats")) {
        def_json_int(stats, "damage_min", &w->damage_min);
        def_json_int(stats, "damage_max", &w->damage_max);
        int ms = 0;
        // Turns the time between attacks into attacks per second: 800 ms gives 1.25. A value of 0
        // or less keeps the default and never reaches the division.
        if (def_json_int(stats, "attack_speed_ms", &ms) && ms > 0) w->attack_speed = static_cast<float>(1000.0 / ms);
        float speed = 0.0f;
        if (def_json_float(stats, "projectile_speed", &speed) && speed > 0.0f) w->projectile_speed = speed;
        def_json_int(stats, "spell_power_bonus", &w->spell_power_bonus);
    }
    // Checked after the stats, so that a positive speed from the file wins. Only bows receive a
    // default here.
    if (!(w->projectile_speed > 0.0f) && w->weapon_type == WEAPON_BOW)
        w->projectile_speed = WEAPON_DEFAULT_BOW_PROJECTILE_SPEED;

    def_json_requirements(doc, w->requirements);

    if (const cJSON *sounds = def_json_object(doc, "sounds")) {
        def_json_string(sounds, "attack", w->sound_attack, sizeof(w->sound_attack));
        def_json_string(sounds, "hit", w->sound_hit, sizeof(w->sound_hit));
    }
}

// A file with no type is turned down, as is one of another kind.
static int accepts_weapon(const char *type) { return type && strcmp(type, "weapon") == 0; }

static void describe_weapon(const void *rec, char *detail, size_t size) {
    const WeaponDef *w = static_cast<const WeaponDef *>(rec);
    snprintf(detail, size, "%s, dmg %d-%d, spd %.2f, rng %.1f", weapon_type_name(w->weapon_type), w->damage_min,
             w->damage_max, static_cast<double>(w->attack_speed), static_cast<double>(w->range));
}

// Ties this file's parts to the shared loader: the table to fill, the type filter, the function
// that fills a record and the one that describes it for the log. The values are positional and
// must follow the field order of DEF_FILE_FRAME. The lambda restores the record type that the
// generic callback passes as void.
static const DEF_FILE_FRAME weapon_frame = {
    &weapon_table, "weapon_defs", "weapon_defs_load", "load_weapon_json", "weapon", LOG_WARNING, 1, DEF_WALK_FLAT,
    accepts_weapon, [](void *rec, const cJSON *doc) { fill_weapon(static_cast<WeaponDef *>(rec), doc); },
    describe_weapon};

int weapon_defs_load(const char *dir) { return def_frame_load_dir(&weapon_frame, dir); }

const WeaponDef *weapon_def_find(const char *id) {
    return static_cast<const WeaponDef *>(def_table_find(&weapon_table, id));
}

int weapon_defs_count(void) { return weapon_table.count; }

const WeaponDef *weapon_def_get(int index) {
    return static_cast<const WeaponDef *>(def_table_get(&weapon_table, index));
}

void weapon_defs_clear(void) { def_table_clear(&weapon_table); }
