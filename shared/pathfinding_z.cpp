/* The level-aware path search over the chunks' height spans. */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "k_log.h"
#include "pathfinding.h"

namespace {

constexpr int kLevels = 2;                /* floors per tile: the tops of its two spans */
constexpr int kHeapInitial = 512;
constexpr int kStraightCost = 1000;
constexpr int kDiagonalCost = 1414;
constexpr float kFarAway = 999.0f;        /* a floor this far from the asked height is no floor */
constexpr float kSecondGoalReach = 1.5f;
constexpr float kClimbLimit = 1.0f;       /* at most one level up per step */
constexpr float kHeadroom = 2.0f;
constexpr int kDropCostPerLevel = 5000;   /* a drop of more than one level */
constexpr int kClimbCostPerLevel = 300;
constexpr int kLevelChangeMinCost = 100;
constexpr int kHeightWeight = 500;        /* of the estimate, per level from the goal height */

int32_t search_margin = PATHFIND_DEFAULT_SEARCH_MARGIN;
int32_t last_node_count = 0;

struct PFNode {
    int32_t g;      /* -1: unvisited */
    int32_t parent; /* -1: none */
    float height;
    uint8_t closed;
};

struct PFHeapNode {
    int32_t node;
    int32_t f;
};

/* A binary min-heap on f; children of entry i at 2i + 1 and 2i + 2. */
struct PFHeap {
    PFHeapNode *data;
    int32_t count;
    int32_t capacity;
};

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};

void pfheap_free(PFHeap *h) {
    if (!h) return;
    free(h->data);
    free(h);
}

struct HeapDeleter {
    void operator()(PFHeap *h) const { pfheap_free(h); }
};

PFHeap *pfheap_new(int capacity) {
    PFHeap *h = NULL;
    K_ALLOC(h, PFHeap, 1);
    if (!h) return NULL;
    K_ALLOC(h->data, PFHeapNode, static_cast<size_t>(capacity));
    if (!h->data) {
        free(h);
        return NULL;
    }
    h->capacity = capacity;
    return h;
}

/* false when the heap was full and could not grow (logged): the entry is lost, so the search
   must end rather than report a path it may have missed. */
bool pfheap_push(PFHeap *h, int32_t node, int32_t f) {
    if (h->count == h->capacity) {
        if (h->capacity > (INT32_MAX - 1) / 2) {
            k_log(LOG_ERR, "pfheap_push: heap of %d entries cannot grow", h->capacity);
            return false;
        }
        const int32_t grown = 2 * h->capacity + 1;
        if (!K_REALLOC(h->data, PFHeapNode, static_cast<size_t>(grown) * sizeof(PFHeapNode))) return false;
        h->capacity = grown;
    }
    int32_t i = h->count++;
    while (i > 0) {
        const int32_t parent = (i - 1) / 2;
        if (!(f < h->data[parent].f)) break;
        h->data[i] = h->data[parent];
        i = parent;
    }
    h->data[i] = PFHeapNode{node, f};
    return true;
}

PFHeapNode pfheap_pop(PFHeap *h) {
    const PFHeapNode top = h->data[0];
    const PFHeapNode last = h->data[--h->count];
    int32_t i = 0;
    for (;;) {
        const int32_t l = 2 * i + 1, r = l + 1;
        if (l >= h->count) break;
        int32_t c = l;
        if (r < h->count && h->data[r].f < h->data[l].f) c = r;
        if (!(h->data[c].f < last.f)) break;
        h->data[i] = h->data[c];
        i = c;
    }
    if (h->count > 0) h->data[i] = last;
    return top;
}

/* A cost or estimate from a float product, truncated, held to 0..INT_MAX: heights and goal
   levels come from files and callers and may be far apart. */
int32_t held_cost(float v) {
    if (!(v >= 0.0f)) return v < 0.0f ? 0 : INT32_MAX; /* NaN counts as unreachable */
    return v >= 2147483520.0f ? INT32_MAX : static_cast<int32_t>(v);
}

int32_t add_held(int64_t a, int64_t b) {
    const int64_t s = a + b;
    return s > INT32_MAX ? INT32_MAX : static_cast<int32_t>(s);
}

const Chunk *chunk_of(const GameMap *gm, int x, int y) {
    const size_t i = static_cast<size_t>(x / MAP_CHUNK_SIZE) +
                     static_cast<size_t>(gm->meta.chunk_grid_w) * static_cast<size_t>(y / MAP_CHUNK_SIZE);
    const Chunk *c = gm->chunks[i];
    return c && c->loaded ? c : NULL;
}

const ISO_TILE_SEGMENTS &spans_of(const Chunk *c, int x, int y) {
    return c->segments[x % MAP_CHUNK_SIZE + MAP_CHUNK_SIZE * (y % MAP_CHUNK_SIZE)];
}

int span_count(const ISO_TILE_SEGMENTS &s) {
    return std::clamp(s.count, 0, kLevels);
}

/* Floor k of a tile: the top of span k; a tile without spans has floor 0 at height 0. */
float floor_of(const ISO_TILE_SEGMENTS &s, int k) {
    return span_count(s) > 0 ? static_cast<float>(s.spans[k].top) : 0.0f;
}

/* No other span of the tile starts at or above floor k and less than two levels above it. */
bool has_headroom(const ISO_TILE_SEGMENTS &s, int k) {
    const int n = span_count(s);
    if (n == 0) return true;
    const float top = static_cast<float>(s.spans[k].top);
    for (int j = 0; j < n; ++j) {
        if (j == k) continue;
        const float bottom = static_cast<float>(s.spans[j].bottom);
        if (bottom >= top && bottom - top < kHeadroom) return false;
    }
    return true;
}

}  // namespace

/* Closed to the search: outside the chunk grid, in an empty or unloaded chunk, or a collision byte. */
static int pathfind_tile_blocked(const GameMap *gm, int width, int x, int y) {
    if (x < 0 || x >= width || y < 0 || y >= gm->meta.chunk_grid_h * MAP_CHUNK_SIZE) return 1;
    const Chunk *c = chunk_of(gm, x, y);
    if (!c) return 1;
    return c->collision[x % MAP_CHUNK_SIZE + MAP_CHUNK_SIZE * (y % MAP_CHUNK_SIZE)] != 0;
}

void pathfind_set_search_margin(int n) {
    search_margin = n < 0 ? 0 : n;
}

int pathfind_last_node_count(void) {
    return last_node_count;
}

long long pathfind_window_node_count(int ww, int wh) {
    if (ww < 1 || wh < 1) return -1;
    const uint64_t n = static_cast<uint64_t>(ww) * static_cast<uint64_t>(wh) * kLevels;
    return n > static_cast<uint64_t>(INT32_MAX) ? -1 : static_cast<long long>(n);
}

int pathfind_find_path_z(const char *map_id, int x0, int y0, float z0, int x1, int y1, float z1, PathPoint *out,
                         int max) {
    if (!out || !map_id || max <= 0) return -1;
    const PathGridSlot *slot = pathfind_find_slot(map_id);
    if (!slot || !slot->grid || !slot->map) {
        k_log(LOG_DEBUG, "pathfinding_z: no grid/map for '%s'", map_id);
        return -1;
    }
    const GameMap *gm = slot->map;
    const int width = slot->width, height = slot->height;
    const int64_t llx0 = static_cast<int64_t>(x0) - slot->origin_x, lly0 = static_cast<int64_t>(y0) - slot->origin_y;
    const int64_t llx1 = static_cast<int64_t>(x1) - slot->origin_x, lly1 = static_cast<int64_t>(y1) - slot->origin_y;
    auto inside = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < width && y < height; };
    if (!inside(llx0, lly0) || !inside(llx1, lly1)) return -1;
    if (x0 == x1 && y0 == y1) {
        out[0] = PathPoint{x1, y1};
        return 1;
    }
    const int lx0 = static_cast<int>(llx0), ly0 = static_cast<int>(lly0);
    const int lx1 = static_cast<int>(llx1), ly1 = static_cast<int>(lly1);
    if (pathfind_tile_blocked(gm, width, lx0, ly0) || pathfind_tile_blocked(gm, width, lx1, ly1)) return -1;

    /* The window around both ends. */
    const int m = search_margin;
    int x_lo = 0, x_hi = width - 1, y_lo = 0, y_hi = height - 1;
    if (m > 0) {
        x_lo = static_cast<int>(std::max<int64_t>(0, std::min(lx0, lx1) - static_cast<int64_t>(m)));
        x_hi = static_cast<int>(std::min<int64_t>(width - 1, std::max(lx0, lx1) + static_cast<int64_t>(m)));
        y_lo = static_cast<int>(std::max<int64_t>(0, std::min(ly0, ly1) - static_cast<int64_t>(m)));
        y_hi = static_cast<int>(std::min<int64_t>(height - 1, std::max(ly0, ly1) + static_cast<int64_t>(m)));
    }
    const int64_t ww = x_hi - x_lo + 1, wh = y_hi - y_lo + 1;
    /* Node indices are int32: a window of more nodes (no margin on a large map) is refused. */
    const long long node_count = pathfind_window_node_count(static_cast<int>(ww), static_cast<int>(wh));
    if (node_count < 0) {
        k_log(LOG_ERR, "pathfinding_z: window %lldx%lld has more nodes than %d", static_cast<long long>(ww),
              static_cast<long long>(wh), INT32_MAX);
        last_node_count = 0;
        return -1;
    }
    last_node_count = static_cast<int32_t>(node_count);
    std::unique_ptr<PFNode, FreeDeleter> nodes_owner;
    {
        PFNode *nodes = NULL;
        K_ALLOC(nodes, PFNode, static_cast<size_t>(node_count));
        if (!nodes) return -1;
        nodes_owner.reset(nodes);
    }
    PFNode *nodes = nodes_owner.get();
    for (long long i = 0; i < node_count; ++i) nodes[i] = PFNode{-1, -1, 0.0f, 0};
    std::unique_ptr<PFHeap, HeapDeleter> heap(pfheap_new(kHeapInitial));
    if (!heap) return -1;

    auto index_of = [&](int x, int y, int k) {
        return static_cast<int32_t>(((static_cast<int64_t>(y - y_lo) * ww + (x - x_lo)) * kLevels) + k);
    };
    auto estimate = [&](float h, int x, int y) {
        const int64_t cheb = std::max(std::abs(x - lx1), std::abs(y - ly1));
        return add_held(held_cost(fabsf(h - z1) * kHeightWeight), cheb * kStraightCost);
    };

    /* Start: the floor nearest z0. */
    const ISO_TILE_SEGMENTS &start_seg = spans_of(chunk_of(gm, lx0, ly0), lx0, ly0);
    int start_level = 0;
    if (span_count(start_seg) >= 2) {
        const float d0 = fabsf(floor_of(start_seg, 0) - z0), d1 = fabsf(floor_of(start_seg, 1) - z0);
        start_level = d1 < std::min(d0, kFarAway) ? 1 : 0;
    }
    const int32_t start = index_of(lx0, ly0, start_level);
    nodes[start].g = 0;
    nodes[start].height = floor_of(start_seg, start_level);

    /* Goal: the floor nearest z1, and the other floor too when it is within reach of z1. */
    const ISO_TILE_SEGMENTS &goal_seg = spans_of(chunk_of(gm, lx1, ly1), lx1, ly1);
    int32_t goal = -1, second_goal = -1;
    const int goal_spans = span_count(goal_seg);
    if (goal_spans == 0) {
        goal = index_of(lx1, ly1, 0);
    } else {
        const float d0 = fabsf(floor_of(goal_seg, 0) - z1);
        const float d1 = goal_spans >= 2 ? fabsf(floor_of(goal_seg, 1) - z1) : kFarAway;
        if (d0 < kFarAway && goal_spans == 1) {
            goal = index_of(lx1, ly1, 0);
        } else if (d0 < kFarAway) {
            const int level = d1 < d0 ? 1 : 0;
            goal = index_of(lx1, ly1, level);
            if ((level == 1 ? d0 : d1) <= kSecondGoalReach) second_goal = index_of(lx1, ly1, 1 - level);
        } else if (goal_spans >= 2 && d1 < kFarAway) {
            goal = index_of(lx1, ly1, 1);
        } else {
            return -1; /* no floor of the goal tile near the asked height */
        }
    }

    bool ok = pfheap_push(heap.get(), start, estimate(nodes[start].height, lx0, ly0));
    int32_t reached = -1;
    auto offer = [&](int32_t from, int x, int y, int k, int64_t cost, float h) {
        PFNode &n = nodes[index_of(x, y, k)];
        const int32_t g = add_held(nodes[from].g, cost);
        if (n.g != -1 && g >= n.g) return;
        n.g = g;
        n.parent = from;
        n.height = h;
        ok = ok && pfheap_push(heap.get(), index_of(x, y, k), add_held(g, estimate(h, x, y)));
    };

    static const int kStepX[8] = {0, 1, 1, 1, 0, -1, -1, -1}; /* N, NE, E, SE, S, SW, W, NW */
    static const int kStepY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
    while (ok && heap->count > 0) {
        const PFHeapNode top = pfheap_pop(heap.get());
        PFNode &cur = nodes[top.node];
        if (cur.closed) continue;
        cur.closed = 1;
        if (top.node == goal || top.node == second_goal) {
            reached = top.node;
            break;
        }
        const int level = top.node % kLevels;
        const int cell = top.node / kLevels;
        const int p = x_lo + static_cast<int>(cell % ww), q = y_lo + static_cast<int>(cell / ww);
        const float o = cur.height;
        const Chunk *here = chunk_of(gm, p, q);
        const ISO_TILE_SEGMENTS &seg = spans_of(here, p, q);

        /* Another floor of the same tile. */
        for (int k = 0; k < span_count(seg); ++k) {
            if (k == level) continue;
            const float top_k = floor_of(seg, k);
            if (fabsf(top_k - o) > kClimbLimit || !has_headroom(seg, k)) continue;
            if (nodes[index_of(p, q, k)].closed) continue;
            offer(top.node, p, q, k, std::max(kLevelChangeMinCost, held_cost(fabsf(top_k - o) * kClimbCostPerLevel)),
                  top_k);
        }

        for (int s = 0; s < 8; ++s) {
            const int dx = kStepX[s], dy = kStepY[s];
            const int x = p + dx, y = q + dy;
            if (x < x_lo || x > x_hi || y < y_lo || y > y_hi) continue;
            if (pathfind_tile_blocked(gm, width, x, y)) continue;
            if (dx != 0 && dy != 0) {
                /* No corner cutting: both tiles beside the diagonal must be open at this height. */
                bool closed = false;
                for (const auto &[ox, oy] : {std::pair<int, int>{p + dx, q}, std::pair<int, int>{p, q + dy}}) {
                    closed = closed || pathfind_tile_blocked(gm, width, ox, oy) ||
                             map_tile_blocked_at(&spans_of(chunk_of(gm, ox, oy), ox, oy), o);
                }
                if (closed) continue;
            }
            const int64_t step = dx != 0 && dy != 0 ? kDiagonalCost : kStraightCost;
            const ISO_TILE_SEGMENTS &to = spans_of(chunk_of(gm, x, y), x, y);
            const int levels = std::max(1, span_count(to));
            for (int k = 0; k < levels; ++k) {
                const float z = floor_of(to, k);
                if (z - o > kClimbLimit || !has_headroom(to, k)) continue;
                int64_t cost = step;
                if (o - z > kClimbLimit)
                    cost += held_cost((o - z) * kDropCostPerLevel);
                else if (fabsf(o - z) > 0.0f)
                    cost += held_cost(fabsf(o - z) * kClimbCostPerLevel);
                offer(top.node, x, y, k, cost, z);
            }
        }
    }
    if (reached < 0) return -1;

    int64_t length = 0;
    for (int32_t i = reached; i != -1; i = nodes[i].parent) ++length;
    std::unique_ptr<int, FreeDeleter> raw_owner;
    {
        int *raw = NULL;
        K_ALLOC(raw, int, static_cast<size_t>(length));
        if (!raw) return -1;
        raw_owner.reset(raw);
    }
    int *raw = raw_owner.get();
    int64_t at = length;
    for (int32_t i = reached; i != -1; i = nodes[i].parent) raw[--at] = i;
    int written = 0;
    for (int64_t i = 0; i < length && written < max; ++i) {
        const int cell = raw[i] / kLevels;
        const PathPoint pt{x_lo + static_cast<int>(cell % ww) + slot->origin_x,
                           y_lo + static_cast<int>(cell / ww) + slot->origin_y};
        if (written > 0 && out[written - 1].x == pt.x && out[written - 1].y == pt.y) continue;
        out[written++] = pt;
    }
    return written;
}
