/* The bag: stacking, counting and paying. */
#include "inventory.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Works on a caller's fixed array of slots: adding tops up one stack and then opens a free slot,
// removing and paying drain matching slots in order, and counting sums them. Ids are first cut to
// the stored length through CutId, so lookups and stored slots agree. Removal by id and payment
// share total and take, with the slots that qualify chosen by a predicate. Type names and words
// come from one constant table indexed by item type.
struct TypeWords {
    const char *display;
    const char *word;
};
// Indexed directly by ItemType, so the rows must stay in the order of the enum. Row 0 has no word,
// since an empty slot is not a kind that can be named.
const TypeWords kTypeWords[] = {{"None", nullptr},       {"Weapon", "weapon"}, {"Clothes", "clothes"},
                                {"Potion", "potion"},    {"Scroll", "scroll"}, {"Money", "money"},
                                {"Arrow", "arrow"}};
constexpr int kTypeCount = static_cast<int>(sizeof(kTypeWords) / sizeof(kTypeWords[0]));

/* Per-slot limit of a stacking kind; 0 for the kinds that do not stack. */
int stack_limit(int type) {
    switch (type) {
    case ITEM_POTION:
    case ITEM_SCROLL:
    case ITEM_ARROW: return INVENTORY_STACK_MAX;
    case ITEM_MONEY: return INVENTORY_MONEY_STACK_MAX;
    default: return 0;
    }
}

/* An id as a slot stores it: cut to 63 bytes, so a longer id names the slot that took it. */
struct CutId {
    explicit CutId(const char *id) {
        const size_t n = strnlen(id, sizeof(text) - 1);
        memcpy(text, id, n);
        text[n] = '\0';
    }
    char text[INVENTORY_ITEM_ID_SIZE];
};

// An emptied slot never matches, whatever id is asked for, because its type is tested first.
bool holds(const ItemSlot &slot, const CutId &id) {
    return slot.type != ITEM_NONE && strncmp(slot.id, id.text, INVENTORY_ITEM_ID_SIZE) == 0;
}

void clear_slot(ItemSlot &slot) { memset(&slot, 0, sizeof(slot)); }

int held_int(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

/* Total over the slots that pass the test; 64-bit, so that many full stacks cannot wrap. */
template <typename Pred> int64_t total(const Inventory *inv, Pred takes) {
    // A negative count lowers this sum, while take skips such a slot, so the positive slots hold
    // at least the total that was checked.
    int64_t sum = 0;
    for (const ItemSlot &slot : inv->slots)
        if (takes(slot)) sum += slot.count;
    return sum;
}

/* Takes n from the slots that pass the test, in slot order; the caller has checked that they
   hold at least n. A slot of a non-positive count gives nothing. */
template <typename Pred> void take(Inventory *inv, int64_t n, Pred takes) {
    for (ItemSlot &slot : inv->slots) {
        if (n <= 0) return;
        if (!takes(slot) || slot.count <= 0) continue;
        // Strictly greater, so a slot holding exactly n is cleared and not left at zero. Taking 8
        // from stacks of 5 and 10 empties the first, leaves n = 3 and reduces the second to 7.
        if (slot.count > n) {
            slot.count -= static_cast<int32_t>(n);
            return;
        }
        n -= slot.count;
        clear_slot(slot);
    }
}

}  // namespace

void inventory_init(Inventory *inv) {
    if (!inv) return;
    memset(inv, 0, sizeof(*inv));
    inv->capacity = INVENTORY_CAPACITY_MIN;
}

void inventory_set_capacity(Inventory *inv, int n) {
    if (!inv) return;
    inv->capacity = std::clamp(n, INVENTORY_CAPACITY_MIN, INVENTORY_SLOTS);
}

int inventory_capacity_for(int level, int attribute) {
    // Widened to 64 bits so that large arguments cannot overflow before the cap. Level 10 gives a
    // base of 6: attribute 10 makes 26, attribute 11 makes 28. The base is never negative, so the
    // result is at least 20.
    const int64_t lvl = level <= 0 ? 1 : level;
    const int64_t base = lvl * 6 / 10;
    const int64_t c = attribute >= 11 ? base + 2 * static_cast<int64_t>(attribute) : base + 20;
    return static_cast<int>(std::min<int64_t>(c, INVENTORY_SLOTS));
}

int inventory_add(Inventory *inv, int type, const char *id, int count) {
    if (!inv || !id || type == ITEM_NONE || count < 1) return -1;
    const CutId key(id);
    int64_t left = count;
    if (const int limit = stack_limit(type)) {
        // Looks at all 100 slots, not just the open ones, so a stack beyond a reduced capacity can
        // still be topped up. Only the first stack with room is used.
        for (int i = 0; i < INVENTORY_SLOTS; ++i) {
            ItemSlot &slot = inv->slots[i];
            if (slot.type != type || !holds(slot, key) || slot.count >= limit) continue;
            if (slot.count + left <= limit) {
                slot.count += static_cast<int32_t>(left);
                return i;
            }
            // With 95 potions in the slot and 10 to add, 4 go in here and the remaining 6 need a
            // free slot below.
            left -= limit - slot.count;
            slot.count = limit;
            break;
        }
    }
    // A capacity outside 1 to 100, such as the 0 of a zeroed record, opens every slot.
    const int open = inv->capacity >= 1 && inv->capacity <= INVENTORY_SLOTS ? inv->capacity : INVENTORY_SLOTS;
    for (int i = 0; i < open; ++i) {
        ItemSlot &slot = inv->slots[i];
        if (slot.type != ITEM_NONE) continue;
        clear_slot(slot);
        slot.type = type;
        memcpy(slot.id, key.text, sizeof(slot.id));
        slot.count = static_cast<int32_t>(left); /* one stack, however far above the limit */
        return i;
    }
    return -1;
}

int inventory_remove_at(Inventory *inv, int index, int n) {
    if (!inv || index < 0 || index >= INVENTORY_SLOTS || n < 0) return 0;
    ItemSlot &slot = inv->slots[index];
    if (slot.type == ITEM_NONE) return 0;
    // Removing 0 from a slot with a positive count changes nothing but still returns 1. Negative n
    // is refused above because subtracting it would add items.
    if (n < slot.count)
        slot.count -= n;
    else
        clear_slot(slot);
    return 1;
}

int inventory_remove(Inventory *inv, const char *id, int n) {
    if (!inv || !id || n < 1) return 0;
    const CutId key(id);
    const auto same_id = [&key](const ItemSlot &slot) { return holds(slot, key); };
    // Checked before anything is taken, which makes the removal all or nothing.
    if (total(inv, same_id) < n) return 0;
    take(inv, n, same_id);
    return 1;
}

int inventory_add_gold(Inventory *inv, int amount) {
    if (amount < 1) return -1;
    return inventory_add(inv, ITEM_MONEY, INVENTORY_GOLD_ID, amount);
}

int inventory_remove_gold(Inventory *inv, int amount) {
    if (!inv || amount < 1) return 0;
    /* Only money pays: an item of another kind that happens to be called "gold" is no coin. */
    const CutId key(INVENTORY_GOLD_ID);
    const auto gold_coins = [&key](const ItemSlot &slot) { return slot.type == ITEM_MONEY && holds(slot, key); };
    if (total(inv, gold_coins) < amount) return 0;
    take(inv, amount, gold_coins);
    return 1;
}

int inventory_find(const Inventory *inv, const char *id) {
    if (!inv || !id) return -1;
    const CutId key(id);
    for (int i = 0; i < INVENTORY_SLOTS; ++i)
        if (holds(inv->slots[i], key)) return i;
    return -1;
}

ItemSlot *inventory_slot(Inventory *inv, int index) {
    // Bounded by the array, not by the capacity, so slots closed to new items can still be
    // reached. The pointer is into the bag itself and writes change it.
    if (!inv || index < 0 || index >= INVENTORY_SLOTS) return nullptr;
    return &inv->slots[index];
}

int inventory_count(const Inventory *inv, const char *id) {
    if (!inv || !id) return 0;
    const CutId key(id);
    return held_int(total(inv, [&key](const ItemSlot &slot) { return holds(slot, key); }));
}

int inventory_gold(const Inventory *inv) { return inventory_count(inv, INVENTORY_GOLD_ID); }

const char *item_type_name(int type) { return type >= 0 && type < kTypeCount ? kTypeWords[type].display : "Unknown"; }

int item_type_from_name(const char *word) {
    if (!word) return ITEM_NONE;
    // Starts at 1 because the word of row 0 is a null pointer, which strcmp must not get.
    for (int i = 1; i < kTypeCount; ++i)
        if (strcmp(word, kTypeWords[i].word) == 0) return i;
    return ITEM_NONE;
}
