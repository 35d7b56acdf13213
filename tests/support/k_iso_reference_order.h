/* The object order the iso drawing is defined by, written the slow and obvious way: a stable
   insertion sort comparing floors on every step. The drawing tests check the engine against it
   and the benchmark times it against the engine's own order. Header only, no test framework. */
#pragma once

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "k_iso_draw.h"

/* True when p is drawn before q: floor row sum, then floor z, floor y, floor x. */
inline bool iso_reference_before(const IsoDrawItem &p, const IsoDrawItem &q) {
    const float ps = floorf(p.x) + floorf(p.y), qs = floorf(q.x) + floorf(q.y);
    if (ps != qs) return ps < qs;
    if (floorf(p.z) != floorf(q.z)) return floorf(p.z) < floorf(q.z);
    if (floorf(p.y) != floorf(q.y)) return floorf(p.y) < floorf(q.y);
    return floorf(p.x) < floorf(q.x);
}

/* Fills order (already objects.size() long) with the indices of objects in drawing order. */
inline void iso_reference_object_order(const std::vector<IsoDrawItem> &objects, std::vector<int> &order) {
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = (int)i;
        for (size_t j = i; j > 0 && iso_reference_before(objects[order[j]], objects[order[j - 1]]); --j)
            std::swap(order[j], order[j - 1]);
    }
}
