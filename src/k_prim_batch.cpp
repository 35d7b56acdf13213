/* Allegro's shapes gathered into one draw: see k_prim_batch.h. */
#include "k_prim_batch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr size_t kFirstVertices = 1024;

template <typename T>
bool grow(T **array, size_t *capacity, size_t need) {
    if (need <= *capacity) return true;
    // Doubles, but gives at least what is needed and at least 1024: from 0 a need of 4 gives 1024,
    // from 1024 a need of 1030 gives 2048. A failed realloc leaves the old array and its capacity
    // valid.
    size_t capacity_new = std::max(*capacity * 2, std::max(need, kFirstVertices));
    void *grown = realloc(*array, capacity_new * sizeof(T));
    if (!grown) return false;
    *array = static_cast<T *>(grown);
    *capacity = capacity_new;
    return true;
}

/* Room for n more vertices and m more indices; false when memory ran out (nothing changed). */
bool room(K_PRIM_BATCH *b, size_t n, size_t m) {
    // Both arrays are enlarged before a shape writes anything, so a shape goes in whole or not at
    // all.
    return grow(&b->vertices, &b->vertex_capacity, b->vertex_count + n) &&
           grow(&b->indices, &b->index_capacity, b->index_count + m);
}

// Checks no capacity: room must have succeeded for the whole shape first. The same holds for
// triangle.
int vertex(K_PRIM_BATCH *b, float x, float y, ALLEGRO_COLOR c) {
    b->vertices[b->vertex_count] = ALLEGRO_VERTEX{x, y, 0, 0, 0, c};
    return static_cast<int>(b->vertex_count++);
}

void triangle(K_PRIM_BATCH *b, int i0, int i1, int i2) {
    b->indices[b->index_count++] = i0;
    b->indices[b->index_count++] = i1;
    b->indices[b->index_count++] = i2;
}

/* The triangles of a fan over the vertices from first to last. */
void fan(K_PRIM_BATCH *b, int first, int last) {
    // From first 0 and last 3 come the triangles 0 1 2 and 0 2 3, the six indices quad reserves.
    for (int k = first + 1; k < last; ++k) triangle(b, first, k, k + 1);
}

/* Four points as Allegro's fan of them draws them. */
bool quad(K_PRIM_BATCH *b, const float (&p)[4][2], ALLEGRO_COLOR c) {
    if (!room(b, 4, 6)) return false;
    const int first = vertex(b, p[0][0], p[0][1], c);
    for (int i = 1; i < 4; ++i) vertex(b, p[i][0], p[i][1], c);
    fan(b, first, first + 3);
    return true;
}

}  // namespace

void k_prim_batch_begin(K_PRIM_BATCH *b) {
    if (!b) return;
    // Shapes gathered but not flushed are forgotten. The array pointers and capacities are read
    // later as they stand, so a record must be zeroed before its first use.
    b->vertex_count = b->index_count = 0;
    b->draws = 0;
    const ALLEGRO_TRANSFORM *t = al_get_current_transform();
    // The mean length of the two transformed unit axes: scaling by 2 across and 4 down gives 3,
    // and a rotation alone gives 1.
    b->scale = t ? (hypotf(t->m[0][0], t->m[0][1]) + hypotf(t->m[1][0], t->m[1][1])) / 2 : 1.0f;
}

void k_prim_batch_free(K_PRIM_BATCH *b) {
    if (!b) return;
    free(b->vertices);
    free(b->indices);
    *b = K_PRIM_BATCH{};
}

int k_prim_batch_flush(K_PRIM_BATCH *b) {
    if (!b || b->index_count == 0) return 0;
    al_draw_indexed_prim(b->vertices, nullptr, nullptr, b->indices, static_cast<int>(b->index_count),
                         ALLEGRO_PRIM_TRIANGLE_LIST);
    // Capacities stay, so the next shapes reuse the memory.
    b->vertex_count = b->index_count = 0;
    b->draws++;
    return 1;
}

void k_prim_batch_filled_circle(K_PRIM_BATCH *b, float cx, float cy, float r, ALLEGRO_COLOR c) {
    // Written as a negation so that a NaN radius is refused too.
    if (!b || !(r > 0)) return;
    /* Allegro's count of points for a circle of that radius under the batch's transform. */
    const int n = std::clamp(static_cast<int>(ALLEGRO_PRIM_QUALITY * sqrtf(b->scale * (r + r) / 2.0f)), 2,
                             K_PRIM_BATCH_ARC_POINTS_MAX);
    if (!room(b, static_cast<size_t>(n) + 1, 3 * static_cast<size_t>(n))) {
        // What was gathered earlier must reach the target first, or it would later be painted over
        // this circle. The other fallbacks flush for the same reason.
        k_prim_batch_flush(b);
        al_draw_filled_circle(cx, cy, r, c);
        b->draws++;
        return;
    }
    // Large enough because n was clamped to the same maximum.
    float arc[2 * K_PRIM_BATCH_ARC_POINTS_MAX];
    // The first and last of the n points coincide after the full turn, which closes the fan
    // without an extra triangle.
    al_calculate_arc(arc, 2 * sizeof(float), cx, cy, r, r, 0, ALLEGRO_PI * 2, 0, n);
    const int first = vertex(b, cx, cy, c);
    for (int i = 0; i < n; ++i) vertex(b, arc[2 * i], arc[2 * i + 1], c);
    fan(b, first, first + n);
}

void k_prim_batch_filled_rectangle(K_PRIM_BATCH *b, float x1, float y1, float x2, float y2, ALLEGRO_COLOR c) {
    if (!b) return;
    // The corners go around the rectangle, as the fan needs; crosswise order would fold it.
    if (!quad(b, {{x1, y1}, {x1, y2}, {x2, y2}, {x2, y1}}, c)) {
        k_prim_batch_flush(b);
        al_draw_filled_rectangle(x1, y1, x2, y2, c);
        b->draws++;
    }
}

void k_prim_batch_rectangle(K_PRIM_BATCH *b, float x1, float y1, float x2, float y2, ALLEGRO_COLOR c, float thickness) {
    if (!b) return;
    if (!(thickness > 0) || !room(b, 10, 24)) {
        k_prim_batch_flush(b);
        al_draw_rectangle(x1, y1, x2, y2, c, thickness);
        b->draws++;
        return;
    }
    /* Allegro's strip around the outline, corner by corner, closed on its first pair. */
    const float t = thickness / 2;
    // Outer and inner corner alternate. With x1 = 10 and a thickness of 2 they lie at 9 and 11.
    const float p[10][2] = {{x1 - t, y1 - t}, {x1 + t, y1 + t}, {x2 + t, y1 - t}, {x2 - t, y1 + t}, {x2 + t, y2 + t},
                            {x2 - t, y2 - t}, {x1 - t, y2 + t}, {x1 + t, y2 - t}, {x1 - t, y1 - t}, {x1 + t, y1 + t}};
    const int first = static_cast<int>(b->vertex_count);
    for (const auto &q : p) vertex(b, q[0], q[1], c);
    // Each triangle takes three consecutive points of the strip, two per side: 8 triangles, 24
    // indices.
    for (int i = 0; i < 8; ++i) triangle(b, first + i, first + i + 1, first + i + 2);
}

void k_prim_batch_line(K_PRIM_BATCH *b, float x1, float y1, float x2, float y2, ALLEGRO_COLOR c, float thickness) {
    if (!b) return;
    const float len = hypotf(x2 - x1, y2 - y1);
    if (thickness > 0 && len == 0) return; /* Allegro draws nothing either */
    if (thickness > 0) {
        // Half the thickness, perpendicular to the line. From (0,0) to (10,0) with thickness 2
        // this gives (0,-1), hence corners at y = -1 and y = 1. The zero length was sorted out
        // above, so the division is defined.
        const float tx = 0.5f * thickness * (y2 - y1) / len, ty = 0.5f * thickness * -(x2 - x1) / len;
        if (quad(b, {{x1 + tx, y1 + ty}, {x1 - tx, y1 - ty}, {x2 - tx, y2 - ty}, {x2 + tx, y2 + ty}}, c)) return;
    }
    // Reached for a thickness of 0 or less, or when quad found no memory.
    k_prim_batch_flush(b);
    al_draw_line(x1, y1, x2, y2, c, thickness);
    b->draws++;
}
