/* Learned recipes, skills and spells. */
#include "known_lists.h"

#include <cstring>

namespace {

// Keeps three kinds of learned-id lists with one set of templates, which a macro wraps in named
// functions for each list type. An add cuts the id to its stored length and refuses duplicates;
// lookups cut their argument the same way before comparing. Capacity is taken from the array in
// each type, so changing a list's size needs no edit here.
template <typename L> constexpr int capacity_of() { return static_cast<int>(sizeof(L::ids) / sizeof(L::ids[0])); }

/* The id as an add stores it: cut to 63 bytes. */
void cut_id(char (&dst)[KNOWN_ID_SIZE], const char *id) {
    const size_t n = strnlen(id, KNOWN_ID_SIZE - 1);
    memcpy(dst, id, n);
    memset(dst + n, 0, KNOWN_ID_SIZE - n);
}

template <typename L> int index_of(const L *list, const char *id) {
    char cut[KNOWN_ID_SIZE];
    cut_id(cut, id);
    // Held to the array size so that a count that is too large cannot lead the search past the
    // end.
    const int n = list->count < capacity_of<L>() ? list->count : capacity_of<L>();
    for (int i = 0; i < n; ++i)
        if (strncmp(list->ids[i], cut, KNOWN_ID_SIZE) == 0) return i;
    return -1;
}

template <typename L> int add(L *list, const char *id) {
    if (!id[0] || list->count < 0 || list->count >= capacity_of<L>() || index_of(list, id) >= 0) return 0;
    cut_id(list->ids[list->count++], id);
    return 1;
}

}  // namespace

#define KNOWN_LIST_OPERATIONS(__PREFIX__, __TYPE__)                                                         \
    void __PREFIX__##_clear(__TYPE__ *list) {                                                               \
        if (list) memset(list, 0, sizeof(*list));                                                           \
    }                                                                                                       \
    int __PREFIX__##_add(__TYPE__ *list, const char *id) { return list && id ? add(list, id) : 0; }         \
    int __PREFIX__##_index(const __TYPE__ *list, const char *id) { return list && id ? index_of(list, id) : -1; } \
    int __PREFIX__##_has(const __TYPE__ *list, const char *id) { return __PREFIX__##_index(list, id) >= 0 ? 1 : 0; }

KNOWN_LIST_OPERATIONS(known_recipes, KnownRecipes)
KNOWN_LIST_OPERATIONS(known_skills, KnownSkills)
KNOWN_LIST_OPERATIONS(known_spells, KnownSpells)

int known_spells_remove(KnownSpells *list, const char *id) {
    // A NULL list or id comes back as -1 and ends here too.
    const int i = known_spells_index(list, id);
    if (i < 0) return 0;
    const int last = --list->count;
    // Order is not kept: removing position 1 of 5 moves the id at 4 into 1, so a position
    // remembered for the last id no longer holds.
    if (i != last) memcpy(list->ids[i], list->ids[last], KNOWN_ID_SIZE);
    list->ids[last][0] = '\0';
    return 1;
}
