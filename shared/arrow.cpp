/* Arrow definitions on the shared load frame. */
#include "arrow.h"

#include <cstdio>
#include <cstring>

#include "k_log.h"

// Turns JSON arrow definitions into records of one process-wide table and answers lookups against
// it. arrow_defs_load passes the folder to the shared frame loader together with arrow_frame,
// which ties the table to three callbacks: accepts_arrow tests a type word, fill_arrow sets the
// fields and describe_arrow writes a detail text. fill_arrow reads the record's id, so that must
// be set before it runs.
static ArrowDef arrow_records[ARROW_DEFS_MAX];
static DEF_TABLE arrow_table = DEF_TABLE_INIT(arrow_records, ARROW_DEFS_INDEX_BUCKETS);

// The three arrays here are indexed by ArrowType, so their entries must keep the order of that
// enum.
static const char *const arrow_words[ARROW_TYPE_COUNT] = {"normal", "fire", "ice", "poison"};
static const char *const arrow_display[ARROW_TYPE_COUNT] = {"Normal", "Fire", "Ice", "Poison"};
/* The element an arrow type implies when the file names none. */
static const int arrow_elements[ARROW_TYPE_COUNT] = {DMG_PHYSICAL, DMG_FIRE, DMG_ICE, DMG_POISON};

const char *arrow_type_name(int type) { return type >= 0 && type < ARROW_TYPE_COUNT ? arrow_display[type] : "Unknown"; }

int arrow_type_from_name(const char *word) { return def_word_index(word, arrow_words, ARROW_TYPE_COUNT, ARROW_NORMAL); }

/* Only these three element words are read; any other word is physical. */
static int arrow_element_from_name(const char *word) {
    static const DEF_ID_GUESS words[] = {{"fire", DMG_FIRE}, {"ice", DMG_ICE}, {"poison", DMG_POISON}};
    for (const DEF_ID_GUESS &w : words)
        if (strcmp(word, w.needle) == 0) return w.value;
    return DMG_PHYSICAL;
}

static void fill_arrow(void *rec, const cJSON *doc) {
    ArrowDef *a = static_cast<ArrowDef *>(rec);
    // The id stands in for a missing display name, and this must be settled before def_localise
    // gets the buffer.
    if (!def_json_string(doc, "display_name", a->display_name, sizeof(a->display_name)))
        def_copy_text(a->display_name, sizeof(a->display_name), a->id);
    def_localise(a->display_name, sizeof(a->display_name), "item.%s.name", a->id);

    static const DEF_ID_GUESS guesses[] = {{"fire", ARROW_FIRE}, {"flame", ARROW_FIRE},    {"ice", ARROW_ICE},
                                           {"frost", ARROW_ICE}, {"poison", ARROW_POISON}, {"venom", ARROW_POISON}};
    const char *type_word = def_json_text(doc, "arrow_type");
    // A word in the file wins even when unknown, which gives ARROW_NORMAL; the id is consulted
    // only when the word is absent.
    a->arrow_type = type_word ? arrow_type_from_name(type_word)
                              : def_guess_from_id(a->id, guesses, sizeof(guesses) / sizeof(guesses[0]), ARROW_NORMAL);
    def_json_int(doc, "damage_bonus", &a->damage_bonus);
    const char *element_word = def_json_text(doc, "element");
    // Needs arrow_type set first, since it is the index. Type "ice" with no element gives DMG_ICE,
    // while type "ice" with element "fire" gives DMG_FIRE.
    a->element = element_word ? arrow_element_from_name(element_word) : arrow_elements[a->arrow_type];
    a->base_price = ARROW_DEFAULT_BASE_PRICE;
    def_json_int(doc, "base_price", &a->base_price);
    a->tradeable = def_json_flag(doc, "tradeable");
    a->droppable = def_json_flag(doc, "droppable");
    const char *anchor = def_json_text(doc, "emitter_anchor");
    a->tip_anchor = anchor && strcmp(anchor, "tip") == 0 ? 1 : 0;
}

// A document without a type word is refused, as is one with another word.
static int accepts_arrow(const char *type) { return type && strcmp(type, "arrow") == 0; }

static void describe_arrow(const void *rec, char *detail, size_t size) {
    const ArrowDef *a = static_cast<const ArrowDef *>(rec);
    snprintf(detail, size, "%s, dmg_bonus=%d, elem=%s", arrow_type_name(a->arrow_type), a->damage_bonus,
             damage_type_name(static_cast<unsigned int>(a->element)));
}

static const DEF_FILE_FRAME arrow_frame = {&arrow_table, "arrow_defs", "arrow_defs_load", "load_arrow_json", "arrow",
                                           LOG_DEBUG,    0,            DEF_WALK_FLAT,     accepts_arrow,     fill_arrow,
                                           describe_arrow};

int arrow_defs_load(const char *dir) { return def_frame_load_dir(&arrow_frame, dir); }

const ArrowDef *arrow_def_find(const char *id) { return static_cast<const ArrowDef *>(def_table_find(&arrow_table, id)); }

int arrow_defs_count(void) { return arrow_table.count; }

const ArrowDef *arrow_def_get(int index) { return static_cast<const ArrowDef *>(def_table_get(&arrow_table, index)); }

void arrow_defs_clear(void) { def_table_clear(&arrow_table); }
