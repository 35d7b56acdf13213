/* Skill definitions: the shared walk with required keys instead of defaults. */
#include "skill_def.h"

#include <cstring>

#include "k_log.h"

// Loads skills with its own per-file step in place of the shared frame, because a file must pass a
// check of its keys first. The load empties the table and walks the directory; skill_file tests
// for room, and load_skill_json parses the file, checks the keys, refuses a known id, fills the
// next slot and commits it. Filling relies on that check and so ignores most read results. Lookups
// return pointers into the same static array.
static SkillDef skill_records[SKILL_DEFS_MAX];
static DEF_TABLE skill_table = DEF_TABLE_INIT(skill_records, SKILL_DEFS_INDEX_BUCKETS);

const char *skill_type_name(int type) {
    switch (type) {
    case SKILL_ACTIVE: return "active";
    case SKILL_PASSIVE: return "passive";
    default: return "unknown";
    }
}

// The comparison is exact: "Passive" or a misspelling gives 0, and fill_skill then stores the
// skill as active.
int skill_type_is_passive(const char *word) { return word && strcmp(word, "passive") == 0 ? 1 : 0; }

/* The required keys, in the order they are tested. */
static const char *const required_strings[] = {"id",           "name",           "description",  "skill_type",
                                               "target_type",  "particle_emitter_id", "effect_type", "stat_modifier",
                                               "sound_activate", "sound_impact", "icon_id"};
// "requirements" is in neither list because it is optional. A new required key belongs in one of
// them as well as in fill_skill; otherwise a file without it would load with the field unset.
static const char *const required_numbers[] = {"required_level", "stamina_cost", "cooldown_ms",        "range_tiles",
                                               "aoe_radius",     "effect_value", "effect_duration_ms", "modifier_value"};

static int required_string(const cJSON *doc, const char *key, const char *path) {
    if (def_json_text(doc, key)) return TRUE;
    k_log(LOG_WARNING, "skill_defs: '%s' missing required string field '%s'", path, key);
    return FALSE;
}

static int required_number(const cJSON *doc, const char *key, const char *path) {
    // The value is thrown away; this is a test for presence. Reading as double covers both the int
    // and the float fields.
    double v = 0.0;
    if (def_json_double(doc, key, &v)) return TRUE;
    k_log(LOG_WARNING, "skill_defs: '%s' missing required number field '%s'", path, key);
    return FALSE;
}

/* Every string is tested (one file may log several lines); numbers stop at the first missing. */
static int has_required_keys(const cJSON *doc, const char *path) {
    int ok = TRUE;
    // The call stands left of && on purpose: with ok first, a FALSE would short-circuit the rest
    // and just the first missing string would be logged.
    for (const char *key : required_strings) ok = required_string(doc, key, path) && ok;
    // A file that lacks a string is refused before its numbers are looked at, so its log lines may
    // not name all it lacks.
    if (!ok) return FALSE;
    for (const char *key : required_numbers)
        if (!required_number(doc, key, path)) return FALSE;
    return TRUE;
}

static void fill_skill(SkillDef *k, const cJSON *doc) {
    // The id goes in first because the translation keys below are built from it: "fireball" looks
    // up "skill.fireball.name".
    def_json_string(doc, "id", k->id, sizeof(k->id));
    def_json_string(doc, "name", k->name, sizeof(k->name));
    def_json_string(doc, "description", k->description, sizeof(k->description));
    // Placed after the file's texts are copied, so that a translation overwrites them and not the
    // reverse.
    def_localise(k->name, sizeof(k->name), "skill.%s.name", k->id);
    def_localise(k->description, sizeof(k->description), "skill.%s.desc", k->id);
    k->skill_type = skill_type_is_passive(def_json_text(doc, "skill_type")) ? SKILL_PASSIVE : SKILL_ACTIVE;
    def_json_requirements(doc, k->requirements);
    def_json_int(doc, "required_level", &k->required_level);
    def_json_int(doc, "stamina_cost", &k->stamina_cost);
    def_json_int(doc, "cooldown_ms", &k->cooldown_ms);
    def_json_int(doc, "range_tiles", &k->range_tiles);
    def_json_int(doc, "aoe_radius", &k->aoe_radius);
    def_json_float(doc, "effect_value", &k->effect_value);
    def_json_int(doc, "effect_duration_ms", &k->effect_duration_ms);
    def_json_float(doc, "modifier_value", &k->modifier_value);
    def_json_string(doc, "target_type", k->target_type, sizeof(k->target_type));
    def_json_string(doc, "particle_emitter_id", k->particle_emitter_id, sizeof(k->particle_emitter_id));
    def_json_string(doc, "effect_type", k->effect_type, sizeof(k->effect_type));
    def_json_string(doc, "stat_modifier", k->stat_modifier, sizeof(k->stat_modifier));
    def_json_string(doc, "sound_activate", k->sound_activate, sizeof(k->sound_activate));
    def_json_string(doc, "sound_impact", k->sound_impact, sizeof(k->sound_impact));
    def_json_string(doc, "icon_id", k->icon_id, sizeof(k->icon_id));
}

int load_skill_json(const char *path) {
    __k_assert(path, return 0);
    cJSON *doc = def_load_json_logged(path, "skill_defs", __func__);
    if (!doc) return 0;
    int loaded = 0;
    if (!has_required_keys(doc, path)) {
        /* each missing key has its line */
    } else if (const char *id = def_json_text(doc, "id"); def_table_has_id(&skill_table, id)) {
        // The first file to use an id keeps it; later ones are skipped, so the order of the walk
        // decides which definition is used.
        k_log(LOG_WARNING, "skill_defs: duplicate id '%s' in %s, skipping", id, path);
    } else if (SkillDef *k = static_cast<SkillDef *>(def_table_next_slot(&skill_table))) {
        fill_skill(k, doc);
        // Comes after the fill, so a record is complete, id included, when it starts to count.
        def_table_commit(&skill_table);
        k_log(LOG_DEBUG, "skill_defs: loaded '%s' (%s, level %d, stamina %d, cooldown %dms)", k->id,
              skill_type_name(k->skill_type), k->required_level, k->stamina_cost, k->cooldown_ms);
        loaded = 1;
    }
    cJSON_Delete(doc);
    return loaded;
}

/* The walk's step: the capacity is tested here, so load_skill_json can be called on its own. */
static int skill_file(const char *path, void *) {
    // Also keeps a full table from parsing the remaining files; each of them logs the warning and
    // adds 0.
    if (skill_table.count >= skill_table.capacity) {
        DEF_FRAME_LOG(LOG_WARNING, "load_skill_json", "skill_defs: max definitions reached (%d)", SKILL_DEFS_MAX);
        return 0;
    }
    return load_skill_json(path);
}

int skill_defs_load(const char *dir) {
    // Must stay ahead of the clear, so that a null directory does not cost the skills already
    // loaded.
    if (!dir) return 0;
    // Happens before the directory is opened: if that fails, the table is left empty and the
    // former skills are gone.
    def_table_clear(&skill_table);
    const int loaded = def_walk_json_two_levels(dir, skill_file, NULL);
    // A negative result means the directory could not be walked; callers see it as 0, the same as
    // a directory without usable files.
    if (loaded < 0) {
        k_log(LOG_INFO, "skill_defs_load: directory '%s' not found — 0 skills loaded", dir);
        return 0;
    }
    k_log(LOG_INFO, "skill_defs: loaded %d skill definitions from '%s'", loaded, dir);
    return loaded;
}

const SkillDef *skill_def_find(const char *id) {
    return static_cast<const SkillDef *>(def_table_find(&skill_table, id));
}

int skill_defs_count(void) { return skill_table.count; }

// Indexes follow the order of loading and are good until the next load or clear; store the id to
// refer to a skill for longer.
const SkillDef *skill_def_get(int index) { return static_cast<const SkillDef *>(def_table_get(&skill_table, index)); }

void skill_defs_clear(void) { def_table_clear(&skill_table); }
