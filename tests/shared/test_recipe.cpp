/*
 * Checks recipes in two halves: reading their definitions from JSON into a global table, and
 * crafting from them with an inventory. The loading tests write files through a fixture that
 * clears the table afterwards, while the crafting tests build a recipe in memory and need no
 * files. recipe_craft_check tests its conditions in a fixed order and, when all hold, also takes
 * the inputs and adds the output. On a refusal the bag must stay byte for byte as it was, which
 * the tests confirm with a copy.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "k_def_test_util.h"
#include "recipe.h"

namespace fs = std::filesystem;

namespace {

class Recipes : public ktest::DefDirTest {
protected:
    // This override replaces the base class's TearDown, so the base version has to be called by
    // hand for its own clean-up to run.
    void TearDown() override {
        recipe_defs_clear();
        DefDirTest::TearDown();
    }
    std::string dir() const { return DefDirTest::dir("recipes"); }
};

TEST_F(Recipes, FieldsAndRefusals) {
    struct Case {
        const char *json;
        bool accepted;
        // Left null for the refused cases, where no definition exists to be passed in; the loop
        // calls it just for the accepted ones.
        std::function<void(const RecipeDef &)> check;
    };
    // The refused recipes fail in different ways: an unknown output type, a type that is no
    // string, a missing output id, an output that is no object, a single input whose count of 0
    // drops it, and no inputs at all. They share the id "odd" so that one log message serves for
    // them.
    const Case cases[] = {
        {R"({"type":"recipe","id":"tonic","inputs":[{"item_id":"herb"}],"output":{"type":"potion","item_id":"tonic","count":0}})", true,
         [](const RecipeDef &r) {
             EXPECT_STREQ(r.display_name, "tonic");
             // A recipe without a category counts as alchemy, and one without a tier has tier 1.
             EXPECT_STREQ(r.category, "alchemy");
             EXPECT_STREQ(r.station, "");
             EXPECT_EQ(r.tier, 1);
             EXPECT_EQ(r.level_required, 0);
             ASSERT_EQ(r.input_count, 1);
             EXPECT_STREQ(r.inputs[0].item_id, "herb");
             EXPECT_EQ(r.inputs[0].count, 1);
             EXPECT_EQ(r.output_type, ITEM_POTION);
             EXPECT_STREQ(r.output_item_id, "tonic");
             // For the output a count of 0 is raised to 1, whereas an input with a count of 0 is
             // dropped.
             EXPECT_EQ(r.output_count, 1);
         }},
        {R"({"type":"recipe","id":"blade","display_name":"Forged Blade","category":"smithing","station":"anvil","tier":3,"level_required":-2,
             "requirements":{"str":12,"dex":-4},
             "inputs":[{"item_id":"ore","count":3},{"item_id":"","count":1},{"item_id":"coal","count":0},{"item_id":"wood","count":-1},
                       {"item_id":5},"x",{"item_id":"hide","count":2.9}],
             "output":{"type":"weapon","item_id":"blade"}})", true,
         [](const RecipeDef &r) {
             EXPECT_STREQ(r.display_name, "Forged Blade");
             EXPECT_STREQ(r.category, "smithing");
             EXPECT_STREQ(r.station, "anvil");
             EXPECT_EQ(r.tier, 3);
             // The level is stored as written, even below zero, while the negative dexterity
             // requirement becomes 0.
             EXPECT_EQ(r.level_required, -2);
             EXPECT_EQ(std::vector<int>(r.requirements, r.requirements + 6), (std::vector<int>{12, 0, 0, 0, 0, 0}));
             // Of seven elements, "ore" and "hide" survive. The others have an empty id, a count
             // of 0 or below, an id that is no string, or are no objects.
             ASSERT_EQ(r.input_count, 2);
             EXPECT_STREQ(r.inputs[1].item_id, "hide");
             // The count 2.9 is cut to 2, not rounded up to 3.
             EXPECT_EQ(r.inputs[1].count, 2);
             EXPECT_EQ(r.output_type, ITEM_WEAPON);
             EXPECT_EQ(r.output_count, 1);
         }},
        {R"({"type":"recipe","id":"many","inputs":[{"item_id":"a"},{"item_id":"b"},{"item_id":"c"},{"item_id":"d"},{"item_id":"e"},{"item_id":"f"},{"item_id":"g"},{"item_id":"h"}],"output":{"type":"scroll","item_id":"s","count":4}})",
         true,
         [](const RecipeDef &r) {
             // Eight inputs are given and the first six kept, so the last one is "f"; the surplus
             // does not make the recipe invalid.
             EXPECT_EQ(r.input_count, 6);
             EXPECT_STREQ(r.inputs[5].item_id, "f");
             EXPECT_EQ(r.output_count, 4);
         }},
        {R"({"type":"recipe","id":"long","display_name":")" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
         R"(","inputs":[{"item_id":"a"}],"output":{"type":"arrow","item_id":"arrow"}})",
         true, [](const RecipeDef &r) { EXPECT_EQ(strlen(r.display_name), 95u); }},
        {R"({"type":"recipe","id":"odd","inputs":[{"item_id":"a"}],"output":{"type":"gem","item_id":"ruby"}})", false, nullptr},
        {R"({"type":"recipe","id":"odd","inputs":[{"item_id":"a"}],"output":{"type":3,"item_id":"ruby"}})", false, nullptr},
        {R"({"type":"recipe","id":"odd","inputs":[{"item_id":"a"}],"output":{"type":"potion"}})", false, nullptr},
        {R"({"type":"recipe","id":"odd","inputs":[{"item_id":"a"}],"output":"potion"})", false, nullptr},
        {R"({"type":"recipe","id":"odd","inputs":[{"item_id":"a","count":0}],"output":{"type":"potion","item_id":"p"}})", false, nullptr},
        {R"({"type":"recipe","id":"odd","output":{"type":"potion","item_id":"p"}})", false, nullptr},
    };
    for (const Case &c : cases) {
        recipe_defs_clear();
        // The folder is removed as well as the table cleared, so the load sees nothing but this
        // case's file.
        fs::remove_all(dir());
        put("recipes", "r.json", c.json);
        ktest::LogCapture log(4);
        EXPECT_EQ(recipe_defs_load(dir().c_str()), c.accepted ? 1 : 0) << c.json;
        // Adds the JSON text to failures reported from inside the check function, which would
        // otherwise not say which case was running.
        SCOPED_TRACE(c.json);
        if (c.accepted) {
            ASSERT_EQ(recipe_defs_count(), 1);
            c.check(*recipe_def_get(0));
        } else {
            EXPECT_TRUE(log.contains("recipe_defs: 'odd' has no inputs or invalid output, skipping"));
            EXPECT_EQ(recipe_defs_count(), 0);
        }
    }
}

// The prefixes a_ to g_ fix the order of loading by name. Four files bring no recipe for different
// reasons, two are good, and the last repeats the id "tonic" and has to lose against the earlier
// one.
TEST_F(Recipes, LoadsAddDuplicatesAndFindGoesThroughTheIndex) {
    put("recipes", "a_bad.json", "{");
    put("recipes", "b_noid.json", R"({"type":"recipe","id":""})");
    put("recipes", "c_other.json", R"({"type":"potion","id":"p"})");
    put("recipes", "d_refused.json", R"({"type":"recipe","id":"refused","inputs":[]})");
    put("recipes", "e_ok.json", R"({"type":"recipe","id":"tonic","inputs":[{"item_id":"herb"}],"output":{"type":"potion","item_id":"tonic"}})");
    put("recipes", "f_ok.json", R"({"type":"recipe","id":"salve","inputs":[{"item_id":"fat"}],"output":{"type":"potion","item_id":"salve"}})");
    put("recipes", "g_dup.json", R"({"type":"recipe","id":"tonic","inputs":[{"item_id":"x"}],"output":{"type":"potion","item_id":"x"}})");
    EXPECT_EQ(recipe_def_find("tonic"), nullptr);
    ktest::LogCapture log(7);
    // The potion in c_other.json is not counted, and neither are the broken, refused and duplicate
    // files.
    EXPECT_EQ(recipe_defs_load(dir().c_str()), 2);
    const std::string d = dir();
    EXPECT_TRUE(log.contains("recipe_defs: failed to parse " + d + "/a_bad.json"));
    EXPECT_TRUE(log.contains("recipe_defs: no 'id' in " + d + "/b_noid.json"));
    EXPECT_TRUE(log.contains("recipe_defs: 'refused' has no inputs or invalid output, skipping"));
    EXPECT_TRUE(log.contains("recipe_defs: duplicate id 'tonic', skipping"));
    EXPECT_TRUE(log.contains("recipe_defs_load: loaded 2 recipe(s) from " + d));
    EXPECT_TRUE(log.contains("load_recipe_json:"));
    EXPECT_STREQ(recipe_def_get(0)->id, "tonic");
    EXPECT_STREQ(recipe_def_get(1)->id, "salve"); /* the refused recipe's slot was reused */
    // The input is still "herb", so the duplicate with its input "x" did not overwrite the first
    // recipe.
    EXPECT_STREQ(recipe_def_find("tonic")->inputs[0].item_id, "herb");
    EXPECT_EQ(recipe_def_find("refused"), nullptr);

    log.clear();
    // A second load adds to the table instead of replacing it, so here it finds nothing new.
    EXPECT_EQ(recipe_defs_load(dir().c_str()), 0);
    EXPECT_EQ(recipe_defs_count(), 2);
    // "tonic" is refused twice, once for each of its two files; "salve" has one file and is
    // refused once.
    EXPECT_EQ(ktest::count_of(log.text(), "recipe_defs: duplicate id 'tonic', skipping"), 2);
    EXPECT_EQ(ktest::count_of(log.text(), "recipe_defs: duplicate id 'salve', skipping"), 1);

    EXPECT_EQ(recipe_defs_load(nullptr), 0);
    log.clear();
    // A folder that cannot be opened gives 0 like an empty one; the log message is what tells them
    // apart.
    EXPECT_EQ(recipe_defs_load(tmp_.file("nowhere").c_str()), 0);
    EXPECT_TRUE(log.contains("recipe_defs_load: cannot open directory '" + tmp_.file("nowhere") + "'"));
    recipe_defs_clear();
    EXPECT_EQ(recipe_defs_count(), 0);
    EXPECT_EQ(recipe_def_find("tonic"), nullptr);
    EXPECT_EQ(recipe_def_find(nullptr), nullptr);
}

TEST_F(Recipes, FullTableWarnsForEveryFurtherFile) {
    for (int i = 0; i < RECIPE_DEFS_MAX + 2; ++i) {
        char name[32];
        snprintf(name, sizeof name, "r%04d.json", i);
        put("recipes", name,
            "{\"type\":\"recipe\",\"id\":\"r" + std::to_string(i) +
                "\",\"inputs\":[{\"item_id\":\"a\"}],\"output\":{\"type\":\"potion\",\"item_id\":\"p\"}}");
    }
    ktest::LogCapture log(4);
    EXPECT_EQ(recipe_defs_load(dir().c_str()), RECIPE_DEFS_MAX);
    // The two files beyond 512 each bring a warning, so the loader does not stop at the first that
    // fails to fit.
    EXPECT_EQ(ktest::count_of(log.text(), "recipe_defs: max definitions reached (512)"), 2);
}

// Builds a recipe without the loader, and so without its checks and defaults. The caller has to
// keep the inputs within the array; the tests here pass at most four.
RecipeDef make_recipe(const std::vector<std::pair<std::string, int>> &inputs, int out_type, const std::string &out_id, int out_count) {
    RecipeDef r;
    // input_count must start at zero because the loop below uses it as its write position, and the
    // level and stat requirements must be zero so that they do not hold back a craft.
    memset(&r, 0, sizeof r);
    snprintf(r.id, sizeof r.id, "test-recipe");
    for (const auto &[id, count] : inputs) {
        snprintf(r.inputs[r.input_count].item_id, sizeof r.inputs[0].item_id, "%s", id.c_str());
        r.inputs[r.input_count++].count = count;
    }
    r.output_type = out_type;
    snprintf(r.output_item_id, sizeof r.output_item_id, "%s", out_id.c_str());
    r.output_count = out_count;
    return r;
}

// Takes the checks from first to last: unknown recipe 1, not learned 2, level 3, stats 4,
// materials 5. The recipe fails several of them at once, so each code also shows which check comes
// before the others.
TEST(RecipeCraft, ChecksInOrderWithTheirMessages) {
    Inventory bag;
    inventory_init(&bag);
    inventory_add(&bag, ITEM_POTION, "herb", 5);
    inventory_add(&bag, ITEM_ARROW, "flint", 2);
    RecipeDef r = make_recipe({{"herb", 2}, {"flint", 1}}, ITEM_POTION, "tonic", 1);
    r.level_required = 5;
    r.requirements[ATTR_STR] = 12;
    r.requirements[ATTR_DEX] = 15;
    KnownRecipes known;
    known_recipes_clear(&known);
    // Ten falls short of both STR 12 and DEX 15, and the message names just the first of them.
    const int tens[6] = {10, 10, 10, 10, 10, 10};
    // These values meet the two requirements exactly, which is enough.
    const int strong[6] = {12, 15, 0, 0, 0, 0};
    char msg[64];

    struct Case {
        const RecipeDef *recipe;
        const KnownRecipes *known;
        Inventory *bag;
        int level;
        const int *attrs;
        int want;
        const char *text;
    };
    const Case cases[] = {
        {nullptr, nullptr, &bag, 9, nullptr, 1, ""},
        {&r, nullptr, nullptr, 9, nullptr, 1, ""},
        {&r, &known, &bag, 9, nullptr, 2, ""},
        {&r, nullptr, &bag, 4, nullptr, 3, "Requires level 5"},
        {&r, nullptr, &bag, 5, tens, 4, "Requires STR 12"},
    };
    const Inventory before = bag;
    for (const Case &c : cases) {
        // Old text is put in the buffer so that the expected empty message proves it was
        // overwritten and not merely left alone.
        snprintf(msg, sizeof msg, "stale");
        EXPECT_EQ(recipe_craft_check(c.recipe, c.known, c.bag, c.level, c.attrs, msg, sizeof msg), c.want) << c.want;
        EXPECT_STREQ(msg, c.text) << c.want;
        EXPECT_EQ(memcmp(&bag, &before, sizeof bag), 0);
    }
    known_recipes_add(&known, "test-recipe");
    // With the recipe learned, the level equal to the 5 required and the stats met, the call
    // crafts: 5 herbs less 2 leave 3, 2 flints less 1 leave 1, and one tonic comes in.
    EXPECT_EQ(recipe_craft_check(&r, &known, &bag, 5, strong, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "");
    EXPECT_EQ(inventory_count(&bag, "herb"), 3);
    EXPECT_EQ(inventory_count(&bag, "flint"), 1);
    EXPECT_EQ(inventory_count(&bag, "tonic"), 1);

    /* A short buffer cuts the message; no buffer (or size 0) writes nothing. */
    char tiny[8];
    EXPECT_EQ(recipe_craft_check(&r, nullptr, &bag, 1, nullptr, tiny, sizeof tiny), 3);
    // "Requires level 5" is cut to seven characters, which leaves the eighth byte for the
    // terminator.
    EXPECT_STREQ(tiny, "Require");
    EXPECT_EQ(recipe_craft_check(&r, nullptr, &bag, 1, nullptr, nullptr, 64), 3);
    tiny[0] = 'x';
    EXPECT_EQ(recipe_craft_check(&r, nullptr, &bag, 1, nullptr, tiny, 0), 3);
    EXPECT_EQ(tiny[0], 'x');

    // Level and stats are cleared so that the check gets as far as the materials. Four herbs are
    // then wanted and three are there.
    r.level_required = 0;
    memset(r.requirements, 0, sizeof r.requirements);
    r.inputs[0].count = 4;
    const Inventory short_bag = bag;
    EXPECT_EQ(recipe_craft_check(&r, nullptr, &bag, 1, nullptr, msg, sizeof msg), 5);
    EXPECT_STREQ(msg, "Missing materials");
    // There is enough flint, but it must not be taken when another input is short.
    EXPECT_EQ(memcmp(&bag, &short_bag, sizeof bag), 0);

    const char *words[] = {"ok", "unknown recipe", "recipe not learned", "level too low", "stats too low",
                           "missing materials", "inventory full"};
    // The words stand in the order of the result codes, 0 to 6.
    for (int i = 0; i < 7; ++i) EXPECT_STREQ(recipe_craft_status_name(i), words[i]);
    EXPECT_STREQ(recipe_craft_status_name(7), "error");
    EXPECT_STREQ(recipe_craft_status_name(-1), "error");
}

TEST(RecipeCraft, FullBagSucceedsOnlyWhenTheInputsMakeRoom) {
    Inventory bag;
    inventory_init(&bag);
    // The swords have different ids and take a slot apiece, so the herbs that follow fill the last
    // free one.
    for (int i = 0; i < INVENTORY_CAPACITY_MIN - 1; ++i) inventory_add(&bag, ITEM_WEAPON, ("sword" + std::to_string(i)).c_str(), 1);
    inventory_add(&bag, ITEM_POTION, "herb", 2);
    char msg[32];
    // Both herbs are used up and their slot becomes free, so the staff fits into a bag that was
    // full before.
    RecipeDef frees = make_recipe({{"herb", 2}}, ITEM_WEAPON, "staff", 1);
    EXPECT_EQ(recipe_craft_check(&frees, nullptr, &bag, 1, nullptr, msg, sizeof msg), 0);
    EXPECT_EQ(inventory_count(&bag, "staff"), 1);
    EXPECT_EQ(inventory_count(&bag, "herb"), 0);

    inventory_add(&bag, ITEM_POTION, "herb", 3); /* fails: full */
    // Room is made by giving up one sword, and three herbs then fill the bag again.
    inventory_remove(&bag, "sword0", 1);
    inventory_add(&bag, ITEM_POTION, "herb", 3);
    const Inventory before = bag;
    // One herb of three is taken, so the stack keeps its slot and the wand has none. The herb must
    // be back in the bag after the refusal.
    RecipeDef stays = make_recipe({{"herb", 1}}, ITEM_WEAPON, "wand", 1);
    EXPECT_EQ(recipe_craft_check(&stays, nullptr, &bag, 1, nullptr, msg, sizeof msg), 6);
    EXPECT_STREQ(msg, "Inventory full");
    EXPECT_EQ(memcmp(&bag, &before, sizeof bag), 0);
}

TEST(RecipeCraft, OneIdInTwoInputsNeedsTheirSum) {
    Inventory bag;
    inventory_init(&bag);
    inventory_add(&bag, ITEM_POTION, "herb", 3);
    const Inventory before = bag;
    // Three herbs would satisfy either input of 2 by itself, but the two together need 4. With a
    // fourth herb the craft goes through and leaves none.
    RecipeDef r = make_recipe({{"herb", 2}, {"herb", 2}}, ITEM_POTION, "tonic", 1);
    char msg[32];
    EXPECT_EQ(recipe_craft_check(&r, nullptr, &bag, 1, nullptr, msg, sizeof msg), 5);
    EXPECT_STREQ(msg, "Missing materials");
    EXPECT_EQ(memcmp(&bag, &before, sizeof bag), 0);
    inventory_add(&bag, ITEM_POTION, "herb", 1);
    EXPECT_EQ(recipe_craft_check(&r, nullptr, &bag, 1, nullptr, msg, sizeof msg), 0);
    EXPECT_EQ(inventory_count(&bag, "herb"), 0);
    EXPECT_EQ(inventory_count(&bag, "tonic"), 1);
}

/* Random bags and recipes against a plain model of counts: a craft that succeeds changes each id
   by exactly its output less its inputs' sum; any other result leaves the bag byte for byte. */
TEST(RecipeCraft, RandomBagsAgainstACountModel) {
    std::mt19937 rng(2024);
    const char *ids[] = {"herb", "ore", "flint", "hide", "gold", "gem"};
    const int kinds[] = {ITEM_WEAPON, ITEM_CLOTHES, ITEM_POTION, ITEM_SCROLL, ITEM_MONEY, ITEM_ARROW};
    int crafted = 0, refused = 0;
    for (int round = 0; round < 3000; ++round) {
        Inventory bag;
        inventory_init(&bag);
        // The capacity varies from 20 to 22 slots, and up to 23 additions follow, so some bags run
        // full and others stay nearly empty.
        inventory_set_capacity(&bag, 20 + static_cast<int>(rng() % 3));
        const int fill = static_cast<int>(rng() % 24);
        for (int i = 0; i < fill; ++i)
            inventory_add(&bag, kinds[rng() % 6], ids[rng() % 6], 1 + static_cast<int>(rng() % 120));
        std::vector<std::pair<std::string, int>> inputs;
        const int n = 1 + static_cast<int>(rng() % 4);
        // Ids are drawn independently, so the same one may occur in several inputs or be the
        // output too; both the bag and the model have to handle that.
        for (int i = 0; i < n; ++i) inputs.emplace_back(ids[rng() % 6], 1 + static_cast<int>(rng() % 40));
        const std::string out = ids[rng() % 6];
        const int out_count = 1 + static_cast<int>(rng() % 5);
        const RecipeDef r = make_recipe(inputs, kinds[rng() % 6], out, out_count);

        std::map<std::string, long> model;
        // The model is read from the bag after filling, so additions that found no room do not
        // disturb it.
        for (const char *id : ids) model[id] = inventory_count(&bag, id);
        const Inventory before = bag;
        const int rc = recipe_craft_check(&r, nullptr, &bag, 1, nullptr, nullptr, 0);
        if (rc == RECIPE_CRAFT_OK) {
            ++crafted;
            // With 10 herbs, inputs of 4 and 2 herbs and an output of 3 herbs, the model arrives
            // at 10 + 3 - 4 - 2 = 7.
            model[out] += out_count;
            for (const auto &[id, count] : inputs) model[id] -= count;
            for (const char *id : ids) EXPECT_EQ(inventory_count(&bag, id), model[id]) << id << " round " << round;
        } else {
            ++refused;
            // The recipe sets no level or stat requirement and no list of learned recipes is
            // passed, so these are the two refusals left.
            EXPECT_TRUE(rc == RECIPE_CRAFT_MISSING_MATERIALS || rc == RECIPE_CRAFT_INVENTORY_FULL) << rc;
            EXPECT_EQ(memcmp(&bag, &before, sizeof bag), 0) << "round " << round;
            if (rc == RECIPE_CRAFT_MISSING_MATERIALS) {
                // The inputs are summed by id first, because a shortage may appear only in the
                // sum; at least one id must then really be short, or the refusal was wrong.
                std::map<std::string, long> need;
                for (const auto &[id, count] : inputs) need[id] += count;
                bool short_of = false;
                for (const auto &[id, count] : need) short_of = short_of || model[id] < count;
                EXPECT_TRUE(short_of) << "round " << round;
            }
        }
    }
    // Without these two bounds the test could pass even if nearly all rounds took one branch and
    // the other was hardly tried.
    EXPECT_GT(crafted, 100);
    EXPECT_GT(refused, 100);
}

}  // namespace
