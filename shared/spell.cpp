/* Spell definitions on the shared load frame, with their status effect blocks. */
#include "spell.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "k_log.h"

// Turns spell JSON files into records of one process-wide table and answers lookups by id or
// index. Loading is driven by the shared frame, which reaches this code through the callbacks in
// spell_frame: one judges the file's kind, one fills the record, one writes a short summary.
// Filling expects the record's id to be in place already, since the fallback name and the
// translation keys are built from it. The word tables serve both directions, from file word to
// number and from number to display text.
static SpellDef spell_records[SPELL_DEFS_MAX];
static DEF_TABLE spell_table = DEF_TABLE_INIT(spell_records, SPELL_DEFS_INDEX_BUCKETS);

struct SchoolWords {
    const char *word;
    const char *display;
    int damage_type;
};
// Indexed by SpellSchool: lookups return the row number as the school, so the rows must stay in
// the enum's order. Damage types may repeat; blood and voyage both deal DMG_PHYSICAL.
static const SchoolWords school_words[] = {
    {"fire", "Fire", DMG_FIRE},       {"water", "Water", DMG_ICE},        {"wind", "Wind", DMG_LIGHTNING},
    {"nature", "Nature", DMG_NATURE}, {"holy", "Holy", DMG_HOLY},         {"dark", "Dark", DMG_DARK},
    {"mental", "Mental", DMG_MENTAL}, {"poison", "Poison", DMG_POISON},   {"blood", "Blood", DMG_PHYSICAL},
    {"voyage", "Voyage", DMG_PHYSICAL},
};
static const int school_count = static_cast<int>(sizeof(school_words) / sizeof(school_words[0]));

struct TargetWords {
    const char *word;
    const char *display;
};
// Row order must match SpellTarget, for the same reason as in school_words.
static const TargetWords target_words[] = {{"enemy", "Enemy"}, {"self", "Self"}, {"ally", "Ally"}, {"aoe", "AoE"}};
static const int target_count = static_cast<int>(sizeof(target_words) / sizeof(target_words[0]));

const char *spell_school_name(int school) {
    return school >= 0 && school < school_count ? school_words[school].display : "Unknown";
}

int spell_school_from_name(const char *word) {
    if (!word) return SPELL_SCHOOL_FIRE;
    // The match is exact and case-sensitive: "dark" gives 5, while "Dark" matches no row and ends
    // as fire.
    for (int i = 0; i < school_count; ++i)
        if (strcmp(word, school_words[i].word) == 0) return i;
    return SPELL_SCHOOL_FIRE;
}

int spell_school_damage_type(int school) {
    return school >= 0 && school < school_count ? school_words[school].damage_type : DMG_PHYSICAL;
}

const char *spell_target_name(int target) {
    return target >= 0 && target < target_count ? target_words[target].display : "Unknown";
}

int spell_target_from_name(const char *word) {
    if (!word) return SPELL_TARGET_ENEMY;
    for (int i = 0; i < target_count; ++i)
        if (strcmp(word, target_words[i].word) == 0) return i;
    return SPELL_TARGET_ENEMY;
}

int64_t spell_json_ms(double value) {
    /* A cast of a double outside the int64 range is undefined; 2^63 itself is already outside. */
    if (std::isnan(value)) return 0;
    // INT64_MAX has no exact double, so the upper test is against 2^63 with >=. The lower limit
    // -2^63 is exact and fits, so it passes the strict test and is cast normally.
    if (value >= 0x1p63) return INT64_MAX;
    if (value < -0x1p63) return INT64_MIN;
    return static_cast<int64_t>(value);
}

/* The "status_effect" block; FALSE when it has no effect key (the effect is then dropped, the
   spell kept). */
static int read_status_effect(SpellDef *s, const cJSON *block) {
    StatusEffect *e = &s->status_effect;
    // Defaults go in before the key is checked, so a rejected block still leaves an initialised
    // effect. Readers must go by has_status_effect, not by the contents.
    status_effect_init(e);
    const char *key = def_json_text(block, "effect_key");
    if (!key || !key[0]) return FALSE;
    def_copy_text(e->key, sizeof(e->key), key);
    // Only the exact word "debuff" selects a debuff; any other text makes a buff, and without the
    // key the class set by status_effect_init stays.
    if (const char *cls = def_json_text(block, "class"))
        e->effect_class = strcmp(cls, "debuff") == 0 ? STATUS_CLASS_DEBUFF : STATUS_CLASS_BUFF;
    double ms = 0.0;
    // Durations are read as doubles so that spell_json_ms can hold huge values at the int64
    // limits; 1500.9 becomes 1500.
    if (def_json_double(block, "duration_ms", &ms)) e->duration_ms = spell_json_ms(ms);
    if (def_json_double(block, "tick_interval_ms", &ms)) e->tick_interval_ms = spell_json_ms(ms);
    def_json_float(block, "damage_per_tick", &e->damage_per_tick);
    def_json_float(block, "heal_per_tick", &e->heal_per_tick);
    int limit = 0;
    // A limit of 0 or less is ignored, which leaves the one from status_effect_init.
    if (def_json_int(block, "stack_limit", &limit) && limit > 0) e->stack_limit = limit;
    if (const char *behavior = def_json_text(block, "stack_behavior"))
        e->stack_behavior = strcmp(behavior, "stack") == 0 ? STATUS_STACK_STACK : STATUS_STACK_REFRESH;
    // modifiers[i] is read under the key status_stat_name(i), so the names and the array must keep
    // the same order.
    if (const cJSON *mods = def_json_object(block, "stat_modifiers"))
        for (int i = 0; i < STAT_MOD_COUNT; ++i) def_json_float(mods, status_stat_name(i), &e->modifiers[i]);
    const char *emitter = def_json_text(block, "particle_emitter_id");
    if (emitter && emitter[0]) def_copy_text(e->particle_emitter_id, sizeof(e->particle_emitter_id), emitter);
    s->has_status_effect = 1;
    return TRUE;
}

static void read_stats(SpellDef *s, const cJSON *stats) {
    def_json_int(stats, "damage_min", &s->damage_min);
    def_json_int(stats, "damage_max", &s->damage_max);
    def_json_int(stats, "heal_min", &s->heal_min);
    def_json_int(stats, "heal_max", &s->heal_max);
    def_json_int(stats, "mana_cost", &s->mana_cost);
    def_json_float(stats, "cast_time", &s->cast_time);
    def_json_float(stats, "cooldown", &s->cooldown);
    def_json_float(stats, "range", &s->range);
    def_json_float(stats, "aoe_radius", &s->aoe_radius);
    def_json_int(stats, "level_required", &s->level_required);
    // The flag may be written as a JSON boolean or as a number; the number is tried only when the
    // boolean read fails.
    if (!def_json_bool(stats, "is_projectile", &s->is_projectile)) def_json_int(stats, "is_projectile", &s->is_projectile);
    def_json_float(stats, "projectile_speed", &s->projectile_speed);
    // fill_spell has already read the top-level target_type, so one inside "stats" wins: "self"
    // outside and "ally" inside end as SPELL_TARGET_ALLY.
    if (const char *target = def_json_text(stats, "target_type")) s->target_type = spell_target_from_name(target);
}

static void fill_spell(void *record, const cJSON *doc) {
    SpellDef *s = static_cast<SpellDef *>(record);
    if (!def_json_string(doc, "display_name", s->display_name, sizeof(s->display_name)))
        def_copy_text(s->display_name, sizeof(s->display_name), s->id);
    // Runs once the buffer holds the file's name or the id, so the text to fall back on is there
    // first. The key comes from the id: "fire/bolt" looks up "spell.fire/bolt.name".
    def_localise(s->display_name, sizeof(s->display_name), "spell.%s.name", s->id);
    def_json_string(doc, "description", s->description, sizeof(s->description));
    def_localise(s->description, sizeof(s->description), "spell.%s.desc", s->id);
    if (const char *school = def_json_text(doc, "school")) s->school = spell_school_from_name(school);
    if (const char *target = def_json_text(doc, "target_type")) s->target_type = spell_target_from_name(target);
    if (const cJSON *stats = def_json_object(doc, "stats")) read_stats(s, stats);
    if (const cJSON *sounds = def_json_object(doc, "sounds")) {
        def_json_string(sounds, "cast", s->sound_cast, sizeof(s->sound_cast));
        def_json_string(sounds, "impact", s->sound_impact, sizeof(s->sound_impact));
    }
    if (const cJSON *block = def_json_object(doc, "status_effect")) {
        if (!read_status_effect(s, block))
            DEF_FRAME_LOG(LOG_WARNING, "load_spell_json", "spell_defs: '%s' status_effect block missing 'effect_key' — ignored",
                          s->id);
    }
    // Must follow read_stats. The negated test also catches NaN, which a plain <= 0 would let
    // through; a range of 0 or -3 becomes 5.
    if (!(s->range > 0.0f)) s->range = SPELL_DEFAULT_RANGE;
    // Only projectiles get a default speed; an instant spell keeps whatever speed it has.
    if (s->is_projectile != 0 && !(s->projectile_speed > 0.0f)) s->projectile_speed = SPELL_DEFAULT_PROJECTILE_SPEED;
    def_json_requirements(doc, s->requirements);
}

/* A spell file may say nothing of its kind. */
static int accepts_spell(const char *type) { return !type || strcmp(type, "spell") == 0; }

static void describe_spell(const void *record, char *detail, size_t size) {
    const SpellDef *s = static_cast<const SpellDef *>(record);
    snprintf(detail, size, "%s, dmg %d-%d, mana %d, range %.1f", spell_school_name(s->school), s->damage_min,
             s->damage_max, s->mana_cost, static_cast<double>(s->range));
}

// The initialiser is positional, so its entries must follow the field order of DEF_FILE_FRAME.
static const DEF_FILE_FRAME spell_frame = {&spell_table, "spell_defs", "spell_defs_load", "load_spell_json", "spell",
                                           LOG_DEBUG,    1,            DEF_WALK_TWO_LEVELS,     accepts_spell,     fill_spell,
                                           describe_spell};

int load_spell_json(const char *path) { return def_frame_load_file(path, const_cast<DEF_FILE_FRAME *>(&spell_frame)); }

int spell_defs_load(const char *dir) { return def_frame_load_dir(&spell_frame, dir); }

const SpellDef *spell_def_find(const char *id) {
    return static_cast<const SpellDef *>(def_table_find(&spell_table, id));
}

int spell_defs_count(void) { return spell_table.count; }

// The result points into spell_records, so it must not be kept across a load or a clear.
const SpellDef *spell_def_get(int index) { return static_cast<const SpellDef *>(def_table_get(&spell_table, index)); }

void spell_defs_clear(void) { def_table_clear(&spell_table); }
