/*
 * Checks the inventory functions against a plain Inventory struct: adding, removing, counting,
 * paying gold, capacity and item type words. Tests on the Bag fixture start from a freshly
 * initialised bag, and many write slots directly to reach states that additions alone would not
 * give. Results are read both through the functions and from the raw slots, so the return codes
 * and the stored data are held to the same rules. Refused calls are often checked with a byte copy
 * taken beforehand and compared with memcmp. The last test drives the same functions with random
 * calls and checks the counts after each step.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "inventory.h"

namespace {

// GoogleTest builds a new fixture object for each test, so no bag contents carry over from one
// test to another.
class Bag : public ::testing::Test {
protected:
    void SetUp() override { inventory_init(&bag_); }
    // The pointer is used unchecked, so i must be 0 to 99; outside that range inventory_slot
    // returns null, as SlotAndFindRefuseBadArguments shows.
    int count_at(int i) { return inventory_slot(&bag_, i)->count; }
    Inventory bag_;
};

// Weapons do not stack: twenty equal swords take slots 0 to 19. The next one is refused although
// the array goes on to slot 99, because the capacity limits where a new stack may start.
TEST_F(Bag, NewBagIsEmptyWithCapacity20AndTakes20Weapons) {
    EXPECT_EQ(bag_.capacity, 20);
    for (int i = 0; i < INVENTORY_SLOTS; ++i) EXPECT_EQ(bag_.slots[i].type, ITEM_NONE);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(inventory_add(&bag_, ITEM_WEAPON, "sword", 1), i);
    EXPECT_EQ(inventory_add(&bag_, ITEM_WEAPON, "sword", 1), -1);
    EXPECT_EQ(inventory_count(&bag_, "sword"), 20);
    EXPECT_EQ(bag_.slots[20].type, ITEM_NONE);
}

TEST_F(Bag, StacksFillToTheirLimitThenStartAnother) {
    EXPECT_EQ(inventory_add(&bag_, ITEM_POTION, "heal", 60), 0);
    // The second 60 is split: 39 top slot 0 up to 99 and the other 21 open slot 1. The return
    // value names the slot that took the last part.
    EXPECT_EQ(inventory_add(&bag_, ITEM_POTION, "heal", 60), 1);
    EXPECT_EQ(count_at(0), 99);
    EXPECT_EQ(count_at(1), 21);

    Inventory big;
    inventory_init(&big);
    EXPECT_EQ(inventory_add(&big, ITEM_SCROLL, "recall", 150), 0);
    EXPECT_EQ(big.slots[0].count, 150); /* a new stack is not split */
    EXPECT_EQ(inventory_add(&big, ITEM_SCROLL, "recall", 1), 1); /* the slot above its limit counts as full */

    /* The same id under another kind is another stack. */
    EXPECT_EQ(inventory_add(&bag_, ITEM_ARROW, "heal", 5), 2);
    // The count goes by id alone, so potions and arrows add up: 99 + 21 + 5 = 125.
    EXPECT_EQ(inventory_count(&bag_, "heal"), 125);
}

// A result of -1 does not mean that nothing changed. With slot 5 holding 90 arrows and the other
// slots taken, 9 of the 20 arrows still go in and the other 11 are turned away.
TEST_F(Bag, PartialFillStaysWhenNoSlotIsFree) {
    for (int i = 0; i < 20; ++i) inventory_add(&bag_, ITEM_WEAPON, ("w" + std::to_string(i)).c_str(), 1);
    inventory_remove_at(&bag_, 5, 1);
    EXPECT_EQ(inventory_add(&bag_, ITEM_ARROW, "arrow", 90), 5);
    EXPECT_EQ(inventory_add(&bag_, ITEM_ARROW, "arrow", 20), -1);
    EXPECT_EQ(count_at(5), 99);
    EXPECT_EQ(inventory_count(&bag_, "arrow"), 99);
}

TEST_F(Bag, StacksBeyondTheCapacityStillTakeAdditions) {
    // Slot 50 lies beyond the capacity of 20 and is written by hand. Topping up and finding search
    // past the capacity; only the start of a new stack is bound by it.
    bag_.slots[50] = ItemSlot{ITEM_POTION, "mana", 10};
    EXPECT_EQ(inventory_add(&bag_, ITEM_POTION, "mana", 5), 50);
    EXPECT_EQ(count_at(50), 15);
    EXPECT_EQ(inventory_find(&bag_, "mana"), 50);
}

TEST_F(Bag, GoldStacksToItsOwnLimit) {
    // The stack has room for 9 more, so adding 20 fills it and puts the other 11 in slot 1.
    bag_.slots[0] = ItemSlot{ITEM_MONEY, "gold", INVENTORY_MONEY_STACK_MAX - 9};
    EXPECT_EQ(inventory_add_gold(&bag_, 20), 1);
    EXPECT_EQ(count_at(0), INVENTORY_MONEY_STACK_MAX);
    EXPECT_EQ(count_at(1), 11);
    EXPECT_EQ(inventory_gold(&bag_), INVENTORY_MONEY_STACK_MAX + 11);
    EXPECT_EQ(inventory_add_gold(&bag_, 0), -1);
    EXPECT_EQ(inventory_add_gold(&bag_, -5), -1);
    EXPECT_EQ(inventory_add_gold(nullptr, 5), -1);
}

TEST_F(Bag, RemoveTakesInSlotOrderOrNothing) {
    bag_.slots[2] = ItemSlot{ITEM_POTION, "heal", 3};
    bag_.slots[7] = ItemSlot{ITEM_POTION, "heal", 4};
    // The comparison covers the whole struct, so a refused removal may not even touch bytes behind
    // the end of an id.
    const Inventory before = bag_;
    // The two stacks hold 3 + 4 = 7. The total has to be checked before anything is taken, or
    // asking for 8 would empty both stacks and then fail.
    EXPECT_EQ(inventory_remove(&bag_, "heal", 8), 0);
    EXPECT_EQ(memcmp(&before, &bag_, sizeof bag_), 0);
    // Slot 2 gives its 3 and is wiped, id included; slot 7 gives the other 2 and keeps 2.
    EXPECT_EQ(inventory_remove(&bag_, "heal", 5), 1);
    EXPECT_EQ(bag_.slots[2].type, ITEM_NONE);
    EXPECT_STREQ(bag_.slots[2].id, "");
    EXPECT_EQ(count_at(7), 2);
    // INT_MIN is tried because it has no positive counterpart in an int, so code that negates the
    // count would overflow.
    for (int n : {0, -1, INT_MIN}) EXPECT_EQ(inventory_remove(&bag_, "heal", n), 0) << n;
    EXPECT_EQ(inventory_remove(&bag_, nullptr, 1), 0);
    EXPECT_EQ(inventory_remove(nullptr, "heal", 1), 0);
}

TEST_F(Bag, RemoveAtRefusesBadIndicesAndNegativeCounts) {
    bag_.slots[3] = ItemSlot{ITEM_ARROW, "arrow", 10};
    const Inventory before = bag_;
    struct Case { int index, n, want; };
    // The cases are indices on either side of 0 to 99, then the empty slot 4, then negative counts
    // on the filled slot 3. A negative count let through would make the stack grow.
    const Case refused[] = {{-1, 1, 0}, {INT_MIN, 1, 0}, {100, 1, 0}, {4, 1, 0}, {3, -1, 0}, {3, INT_MIN, 0}};
    for (const Case &c : refused) {
        EXPECT_EQ(inventory_remove_at(&bag_, c.index, c.n), c.want) << c.index << " " << c.n;
        EXPECT_EQ(memcmp(&before, &bag_, sizeof bag_), 0) << c.index << " " << c.n;
    }
    EXPECT_EQ(inventory_remove_at(&bag_, 3, 4), 1);
    EXPECT_EQ(count_at(3), 6);
    // Taking exactly what is left frees the slot instead of leaving a stack of 0.
    EXPECT_EQ(inventory_remove_at(&bag_, 3, 6), 1);
    EXPECT_EQ(bag_.slots[3].type, ITEM_NONE);
    EXPECT_EQ(inventory_remove_at(nullptr, 0, 1), 0);
}

// ITEM_NONE is the mark of a free slot, so an item stored under it would look like no item at all.
// Each refusal must also leave the bag unchanged to the byte.
TEST_F(Bag, AddRefusesCountsBelowOneAndTypeNone) {
    const Inventory before = bag_;
    struct Case { int type; const char *id; int count; };
    const Case refused[] = {{ITEM_POTION, "heal", 0}, {ITEM_POTION, "heal", -5}, {ITEM_POTION, "heal", INT_MIN},
                            {ITEM_NONE, "heal", 5}, {ITEM_POTION, nullptr, 5}};
    for (const Case &c : refused) {
        EXPECT_EQ(inventory_add(&bag_, c.type, c.id, c.count), -1) << c.type << " " << c.count;
        EXPECT_EQ(memcmp(&before, &bag_, sizeof bag_), 0);
    }
    EXPECT_EQ(inventory_add(nullptr, ITEM_POTION, "heal", 1), -1);
}

TEST_F(Bag, GoldIsPaidOnlyFromMoneyCalledGold) {
    bag_.slots[0] = ItemSlot{ITEM_SCROLL, "gold", 500}; /* a scroll named gold: counted, never spent */
    bag_.slots[1] = ItemSlot{ITEM_MONEY, "gold", 30};
    bag_.slots[2] = ItemSlot{ITEM_MONEY, "silver", 80};
    bag_.slots[3] = ItemSlot{ITEM_MONEY, "gold", 40};
    // 500 + 30 + 40 = 570; silver is left out because its id differs. Only 70 of this can be
    // spent, so a caller cannot take inventory_gold as proof that a payment will succeed.
    EXPECT_EQ(inventory_gold(&bag_), 570);
    const Inventory before = bag_;
    EXPECT_EQ(inventory_remove_gold(&bag_, 71), 0);
    EXPECT_EQ(memcmp(&before, &bag_, sizeof bag_), 0);
    // Slot 1 pays its 30 and is freed, then slot 3 pays 20 of its 40. The scroll in slot 0 is
    // passed over although it comes earlier.
    EXPECT_EQ(inventory_remove_gold(&bag_, 50), 1);
    EXPECT_EQ(bag_.slots[0].count, 500);
    EXPECT_EQ(bag_.slots[1].type, ITEM_NONE);
    EXPECT_EQ(count_at(3), 20);
    EXPECT_EQ(inventory_remove_gold(&bag_, 20), 1);
    EXPECT_EQ(bag_.slots[3].type, ITEM_NONE);
    EXPECT_EQ(inventory_remove_gold(&bag_, 0), 0);
    EXPECT_EQ(inventory_remove_gold(nullptr, 1), 0);
    EXPECT_EQ(inventory_gold(nullptr), 0);
}

TEST_F(Bag, CountsAreSummedWideAndHeldAtIntMax) {
    // INT_MAX / 50 is 42949672, so 100 slots hold 4294967200, about twice what an int can carry. A
    // sum kept in an int would overflow here.
    for (int i = 0; i < INVENTORY_SLOTS; ++i) bag_.slots[i] = ItemSlot{ITEM_MONEY, "gold", INT_MAX / 50};
    EXPECT_EQ(inventory_count(&bag_, "gold"), INT_MAX);
    EXPECT_EQ(inventory_remove_gold(&bag_, INT_MAX), 1); /* 100 slots hold more than INT_MAX */
    // 4294967200 - 2147483647 = 2147483553, which fits an int again. The 100LL makes the
    // multiplication run in long long.
    EXPECT_EQ(inventory_count(&bag_, "gold"), static_cast<int>(100LL * (INT_MAX / 50) - INT_MAX));
}

// Stored ids keep 63 characters. Lookups must cut the given id in the same way before comparing;
// otherwise the second add would open a new slot, and the count, find and remove calls would miss
// the item.
TEST_F(Bag, LongIdsNameTheSlotThatTookTheirCutForm) {
    const std::string id(90, 'p');
    EXPECT_EQ(inventory_add(&bag_, ITEM_POTION, id.c_str(), 3), 0);
    EXPECT_EQ(std::string(bag_.slots[0].id), id.substr(0, 63));
    EXPECT_EQ(inventory_add(&bag_, ITEM_POTION, id.c_str(), 4), 0);
    EXPECT_EQ(inventory_count(&bag_, id.c_str()), 7);
    EXPECT_EQ(inventory_find(&bag_, id.c_str()), 0);
    EXPECT_EQ(inventory_remove(&bag_, id.c_str(), 7), 1);
    EXPECT_EQ(bag_.slots[0].type, ITEM_NONE);
}

TEST_F(Bag, SlotAndFindRefuseBadArguments) {
    for (int i : {-1, INT_MIN, 100, INT_MAX}) EXPECT_EQ(inventory_slot(&bag_, i), nullptr) << i;
    EXPECT_EQ(inventory_slot(&bag_, 99), &bag_.slots[99]);
    EXPECT_EQ(inventory_slot(nullptr, 0), nullptr);
    EXPECT_EQ(inventory_find(&bag_, "none"), -1);
    EXPECT_EQ(inventory_find(nullptr, "x"), -1);
    EXPECT_EQ(inventory_find(&bag_, nullptr), -1);
    EXPECT_EQ(inventory_count(&bag_, nullptr), 0);
}

TEST(Inventory, CapacityRules) {
    Inventory bag;
    inventory_init(&bag);
    struct Case { int n, want; };
    // Values below 1 fall back to 20 and values above 100 are held at 100.
    for (const Case &c : {Case{0, 20}, Case{-4, 20}, Case{20, 20}, Case{55, 55}, Case{100, 100}, Case{500, 100}}) {
        inventory_set_capacity(&bag, c.n);
        EXPECT_EQ(bag.capacity, c.want) << c.n;
    }
    inventory_set_capacity(nullptr, 30);
    inventory_init(nullptr);

    struct For { int level, attribute, want; };
    // Low or negative levels and low attributes do not bring the result under 20. The INT_MAX
    // cases check that large arguments end at 100 instead of wrapping round.
    const For cases[] = {{10, 12, 30},  {0, 5, 20},     {100, 30, 100},        {-3, 10, 20},
                         {1, 11, 22},   {50, 10, 50},   {INT_MAX, 15, 100},    {10, INT_MAX, 100}};
    for (const For &c : cases) EXPECT_EQ(inventory_capacity_for(c.level, c.attribute), c.want) << c.level << " " << c.attribute;

    /* A capacity outside 1..100 (a copy filled from elsewhere) opens all 100 slots. */
    bag.capacity = 0;
    for (int i = 0; i < INVENTORY_SLOTS; ++i) ASSERT_EQ(inventory_add(&bag, ITEM_WEAPON, "axe", 1), i);
    EXPECT_EQ(inventory_add(&bag, ITEM_WEAPON, "axe", 1), -1);
}

TEST(Inventory, TypeWords) {
    const char *display[] = {"None", "Weapon", "Clothes", "Potion", "Scroll", "Money", "Arrow"};
    // Entry 0 has no word to parse back: ITEM_NONE is also the answer for unknown words, as "none"
    // and the capitalised "Potion" show below.
    const char *words[] = {nullptr, "weapon", "clothes", "potion", "scroll", "money", "arrow"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_STREQ(item_type_name(i), display[i]);
        if (words[i]) {
            EXPECT_EQ(item_type_from_name(words[i]), i);
        }
    }
    EXPECT_STREQ(item_type_name(7), "Unknown");
    EXPECT_STREQ(item_type_name(-1), "Unknown");
    EXPECT_EQ(item_type_from_name("Potion"), ITEM_NONE);
    EXPECT_EQ(item_type_from_name("none"), ITEM_NONE);
    EXPECT_EQ(item_type_from_name(nullptr), ITEM_NONE);
}

/* Random adds, removes and payments: a success moves the count by exactly its amount, a failed
   removal leaves the bag as it was to the byte, and a failed add moves it by no more. */
TEST(Inventory, RandomSequencesKeepCountsExact) {
    // A fixed seed makes mt19937 give the same numbers on each run, so a failure can be repeated.
    std::mt19937 rng(777);
    const char *ids[] = {"gold", "heal", "arrow", "sword", "mana"};
    const int types[] = {ITEM_MONEY, ITEM_POTION, ITEM_ARROW, ITEM_WEAPON, ITEM_SCROLL, ITEM_CLOTHES};
    for (int round = 0; round < 50; ++round) {
        Inventory bag;
        inventory_init(&bag);
        inventory_set_capacity(&bag, 20 + static_cast<int>(rng() % 10));
        for (int step = 0; step < 400; ++step) {
            const char *id = ids[rng() % 5];
            const int before = inventory_count(&bag, id);
            const int gold_before = inventory_gold(&bag);
            const Inventory copy = bag;
            // The range is -20 to 179, so some calls ask for zero or less and must be refused.
            const int n = static_cast<int>(rng() % 200) - 20;
            switch (rng() % 5) {
            case 0:
            case 1: {
                const int r = inventory_add(&bag, types[rng() % 6], id, n);
                if (r >= 0) {
                    ASSERT_EQ(inventory_count(&bag, id), before + n);
                } else {
                    // A failed add may keep a partial fill. For n of zero or less both bounds
                    // equal the old count, so nothing may have changed.
                    ASSERT_GE(inventory_count(&bag, id), before);
                    ASSERT_LE(inventory_count(&bag, id), before + std::max(n, 0));
                }
                break;
            }
            case 2:
                if (inventory_remove(&bag, id, n)) {
                    ASSERT_EQ(inventory_count(&bag, id), before - n);
                } else {
                    ASSERT_EQ(memcmp(&copy, &bag, sizeof bag), 0);
                }
                break;
            case 3: {
                // Slots run from -10 to 109 and amounts from -10 to 109, which reaches past both
                // ends of the array.
                const int slot = static_cast<int>(rng() % 120) - 10;
                const int k = static_cast<int>(rng() % 120) - 10;
                if (!inventory_remove_at(&bag, slot, k)) {
                    ASSERT_EQ(memcmp(&copy, &bag, sizeof bag), 0);
                }
                break;
            }
            default:
                if (rng() % 2) {
                    if (inventory_add_gold(&bag, n) >= 0) {
                        ASSERT_EQ(inventory_gold(&bag), gold_before + n);
                    }
                } else if (inventory_remove_gold(&bag, n)) {
                    ASSERT_EQ(inventory_gold(&bag), gold_before - n);
                } else {
                    ASSERT_EQ(memcmp(&copy, &bag, sizeof bag), 0);
                }
            }
            // Holds after each step: a free slot has count 0 and a used one a positive count, so
            // no operation may leave an empty stack behind.
            for (const ItemSlot &s : bag.slots) ASSERT_TRUE(s.type == ITEM_NONE ? s.count == 0 : s.count > 0);
        }
    }
}

}  // namespace
