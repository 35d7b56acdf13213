/* Potion definitions on the shared load frame. */
#include "potion.h"

#include <cstdio>
#include <cstring>

#include "k_log.h"

// Static storage owned by the table below. Pointers handed out by potion_def_find and
// potion_def_get point straight into it.
static PotionDef potion_records[POTION_DEFS_MAX];
static DEF_TABLE potion_table = DEF_TABLE_INIT(potion_records, POTION_DEFS_INDEX_BUCKETS);

// The position of a word is its PotionType value, so both arrays must keep the enum's order and
// length.
static const char *const potion_words[POTION_TYPE_COUNT] = {"hp_restore", "mana_restore", "detox", "buff",
                                                            "weapon_enhance"};
static const char *const potion_display[POTION_TYPE_COUNT] = {"HP Restore", "Mana Restore", "Detox", "Buff",
                                                              "Weapon Enhance"};

const char *potion_type_name(int type) {
    return type >= 0 && type < POTION_TYPE_COUNT ? potion_display[type] : "Unknown";
}

int potion_type_from_name(const char *word) {
    return def_word_index(word, potion_words, POTION_TYPE_COUNT, POTION_HP_RESTORE);
}

// Reads p->id for fallbacks, localisation keys and the type guess, so the id must be in the record
// before this runs.
static void fill_potion(void *rec, const cJSON *doc) {
    PotionDef *p = static_cast<PotionDef *>(rec);
    // The file's name, or else the id, is in place before localisation. For the id "red_flask" the
    // key is "item.red_flask.name".
    if (!def_json_string(doc, "display_name", p->display_name, sizeof(p->display_name)))
        def_copy_text(p->display_name, sizeof(p->display_name), p->id);
    def_localise(p->display_name, sizeof(p->display_name), "item.%s.name", p->id);

    // The default goes in first, so a file without "base_price" keeps 10.
    p->base_price = POTION_DEFAULT_BASE_PRICE;
    def_json_int(doc, "base_price", &p->base_price);
    p->tradeable = def_json_flag(doc, "tradeable");
    // A negative level, such as -3, becomes 0.
    if (def_json_int(doc, "level_required", &p->level_required) && p->level_required < 0) p->level_required = 0;
    p->droppable = def_json_flag(doc, "droppable");
    def_json_string(doc, "description", p->description, sizeof(p->description));
    def_localise(p->description, sizeof(p->description), "item.%s.desc", p->id);

    /* weapon_enhance is never guessed; "mana" is tested first. */
    static const DEF_ID_GUESS guesses[] = {
        {"mana", POTION_MANA_RESTORE}, {"detox", POTION_DETOX},  {"antidote", POTION_DETOX}, {"cure", POTION_DETOX},
        {"buff", POTION_BUFF},         {"strength", POTION_BUFF}, {"speed", POTION_BUFF},     {"haste", POTION_BUFF},
    };
    // A given word beats the id even when it is unknown: "mana_small" with the type "foo" becomes
    // hp_restore, and the guess runs only when the word is absent.
    const char *type_word = def_json_text(doc, "potion_type");
    p->potion_type = type_word ? potion_type_from_name(type_word)
                               : def_guess_from_id(p->id, guesses, sizeof(guesses) / sizeof(guesses[0]), POTION_HP_RESTORE);
    def_json_string(doc, "weapon_class", p->weapon_class, sizeof(p->weapon_class));
    if (const cJSON *stats = def_json_object(doc, "stats")) {
        def_json_int(stats, "effect_value", &p->effect_value);
        def_json_float(stats, "duration_sec", &p->duration_sec);
        def_json_float(stats, "cooldown_sec", &p->cooldown_sec);
    }
    // Written as "not above 0" so that zero, negative values and NaN all take the default of 1
    // second.
    if (!(p->cooldown_sec > 0.0f)) p->cooldown_sec = POTION_DEFAULT_COOLDOWN;
}

static int accepts_potion(const char *type) { return type && strcmp(type, "potion") == 0; }

// The floats are widened explicitly for the variadic call. A typical text is "Detox, val 5, dur
// 0.0s, cd 1.0s".
static void describe_potion(const void *rec, char *detail, size_t size) {
    const PotionDef *p = static_cast<const PotionDef *>(rec);
    snprintf(detail, size, "%s, val %d, dur %.1fs, cd %.1fs", potion_type_name(p->potion_type), p->effect_value,
             static_cast<double>(p->duration_sec), static_cast<double>(p->cooldown_sec));
}

// Binds the table to its three callbacks. The initialiser is positional, so its entries must
// follow the field order of DEF_FILE_FRAME.
static const DEF_FILE_FRAME potion_frame = {
    &potion_table, "potion_defs", "potion_defs_load", "load_potion_json", "potion", LOG_DEBUG, 1, DEF_WALK_FLAT,
    accepts_potion, fill_potion, describe_potion};

int potion_defs_load(const char *dir) { return def_frame_load_dir(&potion_frame, dir); }

const PotionDef *potion_def_find(const char *id) {
    return static_cast<const PotionDef *>(def_table_find(&potion_table, id));
}

int potion_defs_count(void) { return potion_table.count; }

const PotionDef *potion_def_get(int index) { return static_cast<const PotionDef *>(def_table_get(&potion_table, index)); }

void potion_defs_clear(void) { def_table_clear(&potion_table); }
