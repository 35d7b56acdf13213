/* A character's bag: 100 item slots of which a capacity (20 to 100) is open to new items, items
   named by kind and definition id, stacks of potions, scrolls, arrows and money, and gold as
   money with the id "gold". The server keeps the authoritative bag; the client keeps a copy for
   its windows, and the crafting check and dialog conditions add, remove and count with these
   functions. Not a definition lookup: ids are not checked against the tables. Ids compare in
   their stored form, cut to 63 characters. */
#pragma once

#include <cstdint>

#define INVENTORY_SLOTS 100               /* slots of every bag */
#define INVENTORY_CAPACITY_MIN 20         /* capacity of a new bag, and the least one */
#define INVENTORY_ITEM_ID_SIZE 64         /* definition id, at most 63 characters */
#define INVENTORY_STACK_MAX 99            /* potions, scrolls and arrows per slot */
#define INVENTORY_MONEY_STACK_MAX 999999  /* money per slot */
#define INVENTORY_GOLD_ID "gold"

enum ItemType {
    ITEM_NONE = 0, /* an empty slot */
    ITEM_WEAPON = 1,
    ITEM_CLOTHES = 2,
    ITEM_POTION = 3,
    ITEM_SCROLL = 4,
    ITEM_MONEY = 5,
    ITEM_ARROW = 6
};

/* One slot; type 0 marks it empty. */
struct ItemSlot {
    int32_t type;                      /* ItemType */
    char id[INVENTORY_ITEM_ID_SIZE];
    int32_t count;                     /* stack size */
};

/* A bag; caller-owned plain record. */
struct Inventory {
    ItemSlot slots[INVENTORY_SLOTS];
    int32_t capacity;                  /* leading slots open to new items */
};

/* The bag */
void inventory_init(Inventory *inv);                    /* all slots empty, capacity 20 (NULL ignored) */
void inventory_set_capacity(Inventory *inv, int n);     /* n held to 20..100 (NULL ignored) */
int inventory_capacity_for(int level, int attribute);   /* suggested capacity, at most 100 */

/* Adding and removing. A function that returns a failure changes nothing, but for an add that
   filled a stack before it found no free slot: those items stay added. */
int inventory_add(Inventory *inv, int type, const char *id, int count); /* index of the slot that took the last
                                                             of the items, or -1 (NULL, type 0, count below 1,
                                                             no free slot among the open ones) */
int inventory_remove_at(Inventory *inv, int index, int n); /* 1; 0 for an index outside 0..99, an empty slot
                                                             or a negative n. Clears the slot when n >= count */
int inventory_remove(Inventory *inv, const char *id, int n); /* 1 when exactly n were taken, in slot order;
                                                             0 and nothing taken otherwise */
int inventory_add_gold(Inventory *inv, int amount);     /* as inventory_add of money "gold"; -1 for amount < 1 */
int inventory_remove_gold(Inventory *inv, int amount);  /* 1 when paid from money "gold" slots, else 0 */

/* Queries */
int inventory_find(const Inventory *inv, const char *id);    /* first used slot with the id, or -1 */
ItemSlot *inventory_slot(Inventory *inv, int index);         /* NULL for NULL or an index outside 0..99 */
int inventory_count(const Inventory *inv, const char *id);   /* sum over used slots of any kind, held at the
                                                                int limits; 0 for NULL */
int inventory_gold(const Inventory *inv);                    /* inventory_count of "gold" */

/* Words (constant texts) */
const char *item_type_name(int type);          /* "None" ... "Arrow"; "Unknown" otherwise */
int item_type_from_name(const char *word);     /* "weapon" ... "arrow"; anything else or NULL: ITEM_NONE */
