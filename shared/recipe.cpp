/* Recipe definitions and the crafting check. */
#include "recipe.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "k_log.h"

// Fills a fixed static table from JSON files and runs crafts against an inventory passed in by the
// caller. Loading goes from the directory walk to load_recipe_json, which parses one file, writes
// into the table's next slot through read_inputs and read_output, and commits the slot once the
// result is usable. Lookups hand out pointers into that same array. The craft check reads such a
// record, tests the character in a fixed order, then takes the inputs and adds the output, putting
// the inventory back if either step fails.
static RecipeDef recipe_records[RECIPE_DEFS_MAX];
static DEF_TABLE recipe_table = DEF_TABLE_INIT(recipe_records, RECIPE_DEFS_INDEX_BUCKETS);

// Appends at the slot's current input_count, so the slot must arrive with that field at 0.
static void read_inputs(RecipeDef *r, const cJSON *inputs) {
    const cJSON *el = NULL;
    cJSON_ArrayForEach(el, inputs) {
        // Counts accepted inputs, not array elements: a skipped entry uses up no place, and usable
        // entries after the sixth are ignored.
        if (r->input_count >= RECIPE_INPUTS_MAX) break;
        const char *item = def_json_text(el, "item_id");
        int count = 1;
        def_json_int(el, "count", &count);
        // A bad entry is dropped alone and the rest of the recipe is kept. An entry without
        // "count" needs 1; one with "count": 0 is left out.
        if (!item || !item[0] || count < 1) continue;
        RecipeInput &in = r->inputs[r->input_count++];
        def_copy_text(in.item_id, sizeof(in.item_id), item);
        in.count = count;
    }
}

// A missing output object leaves the slot's output fields as they were; the caller then rejects
// the recipe for its empty type or item id.
static void read_output(RecipeDef *r, const cJSON *output) {
    if (!output) return;
    const char *type = def_json_text(output, "type");
    r->output_type = item_type_from_name(type ? type : "");
    def_json_string(output, "item_id", r->output_item_id, sizeof(r->output_item_id));
    r->output_count = 1;
    // Unlike an input, an output with a count below 1 is kept and corrected: "count": -3 yields 1
    // item.
    if (def_json_int(output, "count", &r->output_count) && r->output_count < 1) r->output_count = 1;
}

/* One file of the directory: 1 when it added a recipe. */
static int load_recipe_json(const char *path, void *) {
    // Tested before the file is opened, so a full table costs no parsing, though each further file
    // logs this warning.
    if (recipe_table.count >= recipe_table.capacity) {
        k_log(LOG_WARNING, "recipe_defs: max definitions reached (%d)", RECIPE_DEFS_MAX);
        return 0;
    }
    cJSON *doc = def_load_json_logged(path, "recipe_defs", __func__);
    if (!doc) return 0;
    int added = 0;
    const char *type = def_json_text(doc, "type");
    const char *id = def_json_text(doc, "id");
    char cut[DEF_ID_SIZE];
    def_copy_text(cut, sizeof(cut), id);
    if (!type || strcmp(type, "recipe") != 0) {
        /* another kind's file: no message */
    } else if (!id || !id[0]) {
        k_log(LOG_WARNING, "recipe_defs: no 'id' in %s", path);
    } else if (def_table_find(&recipe_table, cut)) {
        /* The stored form of the id: two ids that share their first 63 bytes are one recipe. */
        k_log(LOG_DEBUG, "recipe_defs: duplicate id '%s', skipping", id);
    } else if (RecipeDef *r = static_cast<RecipeDef *>(def_table_next_slot(&recipe_table))) {
        def_copy_text(r->id, sizeof(r->id), id);
        if (!def_json_string(doc, "display_name", r->display_name, sizeof(r->display_name)))
            def_copy_text(r->display_name, sizeof(r->display_name), r->id);
        if (!def_json_string(doc, "category", r->category, sizeof(r->category)))
            def_copy_text(r->category, sizeof(r->category), RECIPE_DEFAULT_CATEGORY);
        def_json_string(doc, "station", r->station, sizeof(r->station));
        def_json_int(doc, "level_required", &r->level_required);
        // Set before the read, because a missing "tier" leaves the variable as it is.
        r->tier = 1;
        def_json_int(doc, "tier", &r->tier);
        def_json_requirements(doc, r->requirements);
        read_inputs(r, def_json_array(doc, "inputs"));
        read_output(r, def_json_object(doc, "output"));
        if (r->input_count == 0 || r->output_type == ITEM_NONE || !r->output_item_id[0]) {
            /* The slot stays free for the next file. */
            k_log(LOG_WARNING, "recipe_defs: '%s' has no inputs or invalid output, skipping", r->id);
        } else {
            // Until this call the slot is not counted, so a recipe rejected above leaves no trace
            // in the count.
            def_table_commit(&recipe_table);
            added = 1;
        }
    }
    // Reached from each branch above; the record has its own copies of the texts by now, so the
    // tree can go.
    cJSON_Delete(doc);
    return added;
}

int recipe_defs_load(const char *dir) {
    if (!dir) return 0;
    // Nothing is cleared first, so several directories can be loaded in turn. An id already in the
    // table is skipped, and loading the same directory twice adds 0 the second time.
    const int added = def_walk_json_dir_sized(dir, RECIPE_PATH_SIZE, load_recipe_json, NULL);
    if (added < 0) {
        k_log(LOG_DEBUG, "recipe_defs_load: cannot open directory '%s'", dir);
        return 0;
    }
    k_log(LOG_INFO, "recipe_defs_load: loaded %d recipe(s) from %s", added, dir);
    return added;
}

const RecipeDef *recipe_def_find(const char *id) {
    return static_cast<const RecipeDef *>(def_table_find(&recipe_table, id));
}

int recipe_defs_count(void) { return recipe_table.count; }

const RecipeDef *recipe_def_get(int index) {
    return static_cast<const RecipeDef *>(def_table_get(&recipe_table, index));
}

void recipe_defs_clear(void) { def_table_clear(&recipe_table); }

const char *recipe_craft_status_name(int status) {
    // Indexed by RecipeCraftStatus, so the order here must follow the enum: status 5 gives
    // "missing materials".
    static const char *const words[] = {"ok",           "unknown recipe",    "recipe not learned", "level too low",
                                        "stats too low", "missing materials", "inventory full"};
    return status >= 0 && status < static_cast<int>(sizeof(words) / sizeof(words[0])) ? words[status] : "error";
}

static void say(char *message, size_t size, const char *text) {
    if (message && size) snprintf(message, size, "%s", text);
}

int recipe_craft_check(const RecipeDef *recipe, const KnownRecipes *known, Inventory *inventory, int level,
                       const int *attributes, char *message, size_t message_size) {
    // Cleared up front, so results that write no text (success, unknown recipe, not learned) leave
    // an empty message instead of the caller's old one.
    if (message && message_size) message[0] = '\0';
    if (!recipe || !inventory) return RECIPE_CRAFT_UNKNOWN;
    // The tests run from here in order and the first failure decides the result: an unlearned
    // recipe is reported as such even when the level is also too low.
    if (known && !known_recipes_has(known, recipe->id)) return RECIPE_CRAFT_NOT_LEARNED;
    if (level < recipe->level_required) {
        if (message && message_size) snprintf(message, message_size, "Requires level %d", recipe->level_required);
        return RECIPE_CRAFT_LEVEL_TOO_LOW;
    }
    if (attributes) {
        for (unsigned a = 0; a < ATTR_COUNT; ++a) {
            const int need = recipe->requirements[a];
            // A requirement of 0 or less is no requirement. With a need of 12, an attribute of 11
            // fails and 12 passes.
            if (need > 0 && attributes[a] < need) {
                char text[64];
                snprintf(text, sizeof(text), "Requires %s %d", attribute_name(a), need);
                say(message, message_size, text);
                return RECIPE_CRAFT_STATS_TOO_LOW;
            }
        }
    }
    // Held to 0 to 6 so that the loops below stay inside inputs whatever the record holds.
    const int inputs = recipe->input_count < 0 ? 0
                       : recipe->input_count > RECIPE_INPUTS_MAX ? RECIPE_INPUTS_MAX
                                                                 : recipe->input_count;
    /* One id in two inputs needs their sum: tested input by input, the bag could pay each but
       not both, and the second removal would take nothing. */
    for (int i = 0; i < inputs; ++i) {
        // Summed in 64 bits, so adding up several large counts cannot overflow. For two inputs of
        // the same herb, 2 and 3, need is 5 in both rounds; a bag of 4 is refused although it
        // covers either one.
        int64_t need = 0;
        for (int j = 0; j < inputs; ++j)
            if (strcmp(recipe->inputs[j].item_id, recipe->inputs[i].item_id) == 0) need += recipe->inputs[j].count;
        if (inventory_count(inventory, recipe->inputs[i].item_id) < need) {
            say(message, message_size, "Missing materials");
            return RECIPE_CRAFT_MISSING_MATERIALS;
        }
    }
    // A copy of the whole inventory, taken before the first change. Both failure paths below
    // assign it back, which also undoes inputs already removed in earlier rounds.
    const Inventory kept = *inventory;
    for (int i = 0; i < inputs; ++i) {
        if (!inventory_remove(inventory, recipe->inputs[i].item_id, recipe->inputs[i].count)) {
            *inventory = kept;
            say(message, message_size, "Missing materials");
            return RECIPE_CRAFT_MISSING_MATERIALS;
        }
    }
    // The output is added after the inputs are gone, so room they free can be used for it. A
    // negative result means it was not added.
    if (inventory_add(inventory, recipe->output_type, recipe->output_item_id, recipe->output_count) >= 0)
        return RECIPE_CRAFT_OK;
    *inventory = kept;
    say(message, message_size, "Inventory full");
    return RECIPE_CRAFT_INVENTORY_FULL;
}
