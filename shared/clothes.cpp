/* Clothing definitions on the shared load frame, and the strip folders of worn items. */
#include "clothes.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "asset_resolver.h"
#include "k_log.h"

// Holds the clothing definitions in one static table and finds the folder with an item's sprite
// strips. clothes_defs_load gives clothes_frame to the shared loader, which empties the table and
// calls the accept, fill and describe functions below for the files it reads; the find, get and
// count functions then read the result. clothes_resolve stands apart: it builds a path from the id
// and body type and does not ask whether the table knows the id.
static ClothesDef clothes_records[CLOTHES_DEFS_MAX];
// The shared table reads the start of each record as its id text, so id must stay the first member
// of ClothesDef.
static DEF_TABLE clothes_table = DEF_TABLE_INIT(clothes_records, CLOTHES_DEFS_INDEX_BUCKETS);

// Both word lists are indexed by ClothesSlot and must keep its order: "gloves" stands at 4 because
// CLOTHES_GLOVES is 4.
static const char *const clothes_words[CLOTHES_SLOT_COUNT] = {"head", "chest", "legs", "feet", "gloves", "belt", "shield"};
static const char *const clothes_display[CLOTHES_SLOT_COUNT] = {"Head", "Chest", "Legs", "Feet", "Gloves", "Belt", "Shield"};

const char *clothes_slot_name(int slot) {
    return slot >= 0 && slot < CLOTHES_SLOT_COUNT ? clothes_display[slot] : "Unknown";
}

int clothes_slot_from_name(const char *word) {
    // The comparison is exact, so "Head" with a capital is an unknown word and gives the chest
    // slot.
    return def_word_index(word, clothes_words, CLOTHES_SLOT_COUNT, CLOTHES_CHEST);
}

/* The slot of a file without "clothes_slot", from its id; the groups are tried in this order, so
   an id with both "chest" and "boot" is feet, and "cape" is head ("cap"). */
static int clothes_slot_guess(const char *id) {
    static const DEF_ID_GUESS guesses[] = {
        {"helm", CLOTHES_HEAD},      {"hat", CLOTHES_HEAD},        {"hood", CLOTHES_HEAD},     {"crown", CLOTHES_HEAD},
        {"cap", CLOTHES_HEAD},       {"boot", CLOTHES_FEET},       {"shoe", CLOTHES_FEET},     {"sandal", CLOTHES_FEET},
        {"greave", CLOTHES_LEGS},    {"pant", CLOTHES_LEGS},       {"leggin", CLOTHES_LEGS},   {"skirt", CLOTHES_LEGS},
        {"chest", CLOTHES_CHEST},    {"armor", CLOTHES_CHEST},     {"armour", CLOTHES_CHEST},  {"robe", CLOTHES_CHEST},
        {"tunic", CLOTHES_CHEST},    {"vest", CLOTHES_CHEST},      {"plate", CLOTHES_CHEST},   {"shield", CLOTHES_SHIELD},
        {"buckler", CLOTHES_SHIELD}, {"glove", CLOTHES_GLOVES},    {"gauntlet", CLOTHES_GLOVES},
        {"bracer", CLOTHES_GLOVES},  {"belt", CLOTHES_BELT},
    };
    // The words are searched anywhere in the id and the first hit in table order wins:
    // "plate_gauntlet" meets "plate" before "gauntlet" and goes to the chest.
    return def_guess_from_id(id, guesses, sizeof(guesses) / sizeof(guesses[0]), CLOTHES_CHEST);
}

// The loader passes a zeroed record with its id already copied in, so numbers missing from the
// file stay 0 and the id can serve as a fallback.
static void fill_clothes(void *rec, const cJSON *doc) {
    ClothesDef *c = static_cast<ClothesDef *>(rec);
    if (!def_json_string(doc, "display_name", c->display_name, sizeof(c->display_name)))
        def_copy_text(c->display_name, sizeof(c->display_name), c->id);
    // Has to follow the line above, which would otherwise overwrite a localised name with the
    // file's own.
    def_localise(c->display_name, sizeof(c->display_name), "item.%s.name", c->id);

    // The default goes in first because def_json_int leaves its target alone when the key is
    // missing or not a number.
    c->base_price = CLOTHES_DEFAULT_BASE_PRICE;
    def_json_int(doc, "base_price", &c->base_price);
    c->tradeable = def_json_flag(doc, "tradeable");
    if (def_json_int(doc, "level_required", &c->level_required) && c->level_required < 0) c->level_required = 0;
    c->droppable = def_json_flag(doc, "droppable");
    if (!def_json_string(doc, "sprite_base", c->sprite_base, sizeof(c->sprite_base)))
        snprintf(c->sprite_base, sizeof(c->sprite_base), "clothes/%s", c->id);

    const char *slot_word = def_json_text(doc, "clothes_slot");
    // Only a missing slot word leads to the guess; a word that is present but unknown gives the
    // chest slot.
    c->slot = slot_word ? clothes_slot_from_name(slot_word) : clothes_slot_guess(c->id);

    if (const cJSON *stats = def_json_object(doc, "stats")) {
        def_json_int(stats, "defense", &c->defense);
        def_json_int(stats, "magic_defense", &c->magic_defense);
        def_json_float(stats, "weight", &c->weight);
    }
    def_json_requirements(doc, c->requirements);
}

static int accepts_clothes(const char *type) {
    // A file without a type is refused too.
    return type && (strcmp(type, "clothes") == 0 || strcmp(type, "armor") == 0 || strcmp(type, "shield") == 0);
}

static void describe_clothes(const void *rec, char *detail, size_t size) {
    const ClothesDef *c = static_cast<const ClothesDef *>(rec);
    snprintf(detail, size, "%s, def %d, mdef %d, wt %.1f", clothes_slot_name(c->slot), c->defense, c->magic_defense,
             static_cast<double>(c->weight));
}

static const DEF_FILE_FRAME clothes_frame = {
    &clothes_table, "clothes_defs", "clothes_defs_load", "load_clothes_json", "clothing", LOG_WARNING, 1,
    DEF_WALK_SUBDIRS, accepts_clothes, fill_clothes, describe_clothes};

int clothes_defs_load(const char *dir) { return def_frame_load_dir(&clothes_frame, dir); }

const ClothesDef *clothes_def_find(const char *id) {
    return static_cast<const ClothesDef *>(def_table_find(&clothes_table, id));
}

int clothes_defs_count(void) { return clothes_table.count; }

const ClothesDef *clothes_def_get(int index) {
    return static_cast<const ClothesDef *>(def_table_get(&clothes_table, index));
}

void clothes_defs_clear(void) { def_table_clear(&clothes_table); }

const char *clothes_resolve(const char *id, const char *body_type) {
    static char resolved[CLOTHES_RESOLVE_SIZE];
    if (!id || !id[0]) return NULL;
    const char *body = body_type && body_type[0] ? body_type : CLOTHES_DEFAULT_BODY;
    /* The id and body type come from the server: the joined name goes through the resolver's
       check, which refuses "..", absolute paths and backslashes, before anything is opened. */
    char name[256];
    // The precisions bound the name: 8 + 64 + 1 + 128 bytes and the terminator make 202, which
    // fits the buffer. Longer ids and body types are cut.
    snprintf(name, sizeof(name), "clothes/%.64s/%.128s", body, id);
    struct stat st;
    if (asset_path_resolve(name, resolved, sizeof(resolved)) && stat(resolved, &st) == 0 && S_ISDIR(st.st_mode))
        return resolved;
    const char *shown_body = body_type ? body_type : "(null)";
    // With a resolver a missing folder may still arrive, so it is a debug line; without one
    // nothing will bring it, hence the warning.
    if (asset_path_has_resolver())
        k_log(LOG_DEBUG, "clothes_resolve: '%s' type '%s' not cached yet — fetch queued", id, shown_body);
    else
        k_log(LOG_WARNING, "clothes_resolve: no strip for '%s' type '%s'", id, shown_body);
    return NULL;
}
