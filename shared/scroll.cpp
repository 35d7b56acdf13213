/* Scroll definitions on the shared load frame. */
#include "scroll.h"

#include <cstdio>
#include <cstring>

#include "k_log.h"

// Describes scroll files to the shared definition loader and keeps the resulting records in one
// static table. Loading passes scroll_frame to that loader, which gets its table, log names and
// callbacks from it: one callback accepts a file by its type, one fills the record, one words the
// log detail. The type of a scroll comes from the file's own word or, without one, from a guess on
// its id. The lookup functions return pointers into the same table.
static ScrollDef scroll_records[SCROLL_DEFS_MAX];
static DEF_TABLE scroll_table = DEF_TABLE_INIT(scroll_records, SCROLL_DEFS_INDEX_BUCKETS);

// Both word lists are indexed by ScrollType and must keep its order: 5 is "keyitem" in the files
// and "Key Item" on display. A new type needs an entry in each.
static const char *const scroll_words[SCROLL_TYPE_COUNT] = {"teleport",   "learn_spell", "stat_upgrade", "learn_skill",
                                                            "quest_relic", "keyitem",    "material",     "recipe"};
static const char *const scroll_display[SCROLL_TYPE_COUNT] = {"Teleport",    "Learn Spell", "Stat Upgrade",
                                                              "Learn Skill", "Quest Relic", "Key Item",
                                                              "Crafting Material", "Recipe"};

const char *scroll_type_name(int type) {
    return type >= 0 && type < SCROLL_TYPE_COUNT ? scroll_display[type] : "Unknown";
}

int scroll_type_from_name(const char *word) {
    return def_word_index(word, scroll_words, SCROLL_TYPE_COUNT, SCROLL_TELEPORT);
}

/* The relic words come first, so "quest-token-teleport" is a relic; learn_skill, keyitem,
   material and recipe are never guessed. */
static int scroll_type_guess(const char *id) {
    // Order decides when several words occur in one id: "tome-of-wisdom" meets "tome" before
    // "wisdom" and becomes a spell scroll, not a stat upgrade. An id with none of them is a
    // teleport.
    static const DEF_ID_GUESS guesses[] = {
        {"rune-", SCROLL_QUEST_RELIC},   {"-relic", SCROLL_QUEST_RELIC},   {"-fragment", SCROLL_QUEST_RELIC},
        {"-token", SCROLL_QUEST_RELIC},  {"-journal", SCROLL_QUEST_RELIC}, {"-seed", SCROLL_QUEST_RELIC},
        {"-sample", SCROLL_QUEST_RELIC}, {"teleport", SCROLL_TELEPORT},    {"portal", SCROLL_TELEPORT},
        {"warp", SCROLL_TELEPORT},       {"recall", SCROLL_TELEPORT},      {"spell", SCROLL_LEARN_SPELL},
        {"learn", SCROLL_LEARN_SPELL},   {"tome", SCROLL_LEARN_SPELL},     {"stat", SCROLL_STAT_UPGRADE},
        {"upgrade", SCROLL_STAT_UPGRADE}, {"strength", SCROLL_STAT_UPGRADE}, {"dexterity", SCROLL_STAT_UPGRADE},
        {"wisdom", SCROLL_STAT_UPGRADE},
    };
    return def_guess_from_id(id, guesses, sizeof(guesses) / sizeof(guesses[0]), SCROLL_TELEPORT);
}

// Reads s->id but does not set it, so the id must be in the record before this callback runs.
static void fill_scroll(void *rec, const cJSON *doc) {
    ScrollDef *s = static_cast<ScrollDef *>(rec);
    if (!def_json_string(doc, "display_name", s->display_name, sizeof(s->display_name)))
        def_copy_text(s->display_name, sizeof(s->display_name), s->id);
    // Comes after the file's name or the id has been stored, so that a translation replaces that
    // text.
    def_localise(s->display_name, sizeof(s->display_name), "item.%s.name", s->id);

    s->base_price = SCROLL_DEFAULT_BASE_PRICE;
    def_json_int(doc, "base_price", &s->base_price);
    s->tradeable = def_json_flag(doc, "tradeable");
    s->droppable = def_json_flag(doc, "droppable");
    def_json_string(doc, "description", s->description, sizeof(s->description));
    def_localise(s->description, sizeof(s->description), "item.%s.desc", s->id);
    const char *type_word = def_json_text(doc, "scroll_type");
    // The id is consulted just when the key is absent. A misspelt "scroll_type" is not guessed
    // from the id; it becomes SCROLL_TELEPORT.
    s->scroll_type = type_word ? scroll_type_from_name(type_word) : scroll_type_guess(s->id);
    def_json_string(doc, "target", s->target, sizeof(s->target));
    // Depends on scroll_type, so it must stay below that assignment. Without the key a stat
    // upgrade gets 1 and other types 0; a 0 written in the file is kept.
    if (!def_json_int(doc, "stat_amount", &s->stat_amount)) s->stat_amount = s->scroll_type == SCROLL_STAT_UPGRADE ? 1 : 0;
    int level = 0;
    // Zero and negative levels are ignored, leaving the field as the slot had it.
    if (def_json_int(doc, "required_level", &level) && level > 0) s->required_level = level;
}

static int accepts_scroll(const char *type) { return type && strcmp(type, "scroll") == 0; }

static void describe_scroll(const void *rec, char *detail, size_t size) {
    const ScrollDef *s = static_cast<const ScrollDef *>(rec);
    snprintf(detail, size, "%s, target='%s', amount=%d", scroll_type_name(s->scroll_type), s->target, s->stat_amount);
}

// Initialised by position, so the entries must follow the member order of DEF_FILE_FRAME.
static const DEF_FILE_FRAME scroll_frame = {
    &scroll_table, "scroll_defs", "scroll_defs_load", "load_scroll_json", "scroll", LOG_DEBUG, 1, DEF_WALK_FLAT,
    accepts_scroll, fill_scroll, describe_scroll};

int scroll_defs_load(const char *dir) { return def_frame_load_dir(&scroll_frame, dir); }

const ScrollDef *scroll_def_find(const char *id) {
    return static_cast<const ScrollDef *>(def_table_find(&scroll_table, id));
}

int scroll_defs_count(void) { return scroll_table.count; }

const ScrollDef *scroll_def_get(int index) { return static_cast<const ScrollDef *>(def_table_get(&scroll_table, index)); }

// Pointers handed out earlier still point into scroll_records afterwards, but no longer stand for
// a loaded scroll.
void scroll_defs_clear(void) { def_table_clear(&scroll_table); }
