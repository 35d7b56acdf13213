/* Recipe definitions and the crafting check: a recipe turns up to six kinds of input items into
   one output item. Recipes are JSON files in "recipes", added to a process-wide table of 512
   records (a load never empties it) and found through an id index. recipe_craft_check decides
   whether a character may craft a recipe and, when it may, does it on an inventory. */
#pragma once

#include "attributes.h"
#include "def_table.h"
#include "inventory.h"
#include "known_lists.h"

#define RECIPE_NAME_SIZE 96
#define RECIPE_CATEGORY_SIZE 24
#define RECIPE_STATION_SIZE 64
#define RECIPE_INPUTS_MAX 6
#define RECIPE_PATH_SIZE 1024
#define RECIPE_DEFAULT_CATEGORY "alchemy"

struct RecipeInput {
    char item_id[DEF_ID_SIZE];
    int count;                              /* at least 1 */
};

/* One recipe. Lives in the table: never freed, never moved until the next clear. */
struct RecipeDef {
    char id[DEF_ID_SIZE];
    char display_name[RECIPE_NAME_SIZE];    /* not localised */
    char category[RECIPE_CATEGORY_SIZE];
    char station[RECIPE_STATION_SIZE];
    RecipeInput inputs[RECIPE_INPUTS_MAX];
    int input_count;                        /* 1 to 6 once loaded */
    int output_type;                        /* ItemType, never 0 once loaded */
    char output_item_id[DEF_ID_SIZE];       /* never empty once loaded */
    int output_count;                       /* at least 1 */
    int level_required;
    int requirements[ATTR_COUNT];           /* minimum attributes, Attribute order */
    int tier;
};

/* Results of recipe_craft_check. */
enum RecipeCraftStatus {
    RECIPE_CRAFT_OK = 0,                /* inputs consumed, output added */
    RECIPE_CRAFT_UNKNOWN = 1,           /* no recipe or no inventory */
    RECIPE_CRAFT_NOT_LEARNED = 2,
    RECIPE_CRAFT_LEVEL_TOO_LOW = 3,
    RECIPE_CRAFT_STATS_TOO_LOW = 4,
    RECIPE_CRAFT_MISSING_MATERIALS = 5,
    RECIPE_CRAFT_INVENTORY_FULL = 6     /* the output does not fit; nothing changed */
};

/* The table (recipe_defs_load is an AssetDirLoaderFn for asset_load_dir) */
int recipe_defs_load(const char *dir);          /* adds dir's recipes; the number added; NULL dir: 0 */
const RecipeDef *recipe_def_find(const char *id); /* through the index; NULL before any recipe is loaded */
int recipe_defs_count(void);
const RecipeDef *recipe_def_get(int index);     /* NULL out of range */
void recipe_defs_clear(void);                   /* no index, zero records, count 0 */

/* The craft. known NULL skips the learning test, attributes NULL the attribute test, message NULL
   or size 0 the message. Every result but 0 leaves the inventory as it was. Inputs that name one
   item id are summed, so the bag must hold their total. */
int recipe_craft_check(const RecipeDef *recipe, const KnownRecipes *known, Inventory *inventory, int level,
                       const int *attributes, char *message, size_t message_size);
const char *recipe_craft_status_name(int status); /* "ok" ... "inventory full"; "error" otherwise */
