/*
 * Searches weighted grids for a route between two cells, and holds the calls that build and edit
 * those grids. A search only reads the grid; its own state is a zeroed node array covering a box
 * round the two ends, plus a binary heap of candidate cells ordered by estimated total cost. Cells
 * are popped, closed and expanded until the goal itself is popped, then parent indexes are walked
 * back from the goal to fill the path. The one value shared between searches is the heap cap.
 */
#include "k_astar.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

/* Per window cell. The parent is kept as a window index rather than three coordinates, and h and
   f live only in the open-list entries: the search needs nothing more, and a smaller node keeps
   the zeroed window cheap. */
struct ASTAR_NODE {
    // Cost from the start along the best route found so far. Meaningless while state is
    // NODE_UNSEEN, so the state is tested before g is compared.
    int g;
    // Set together with g, to a cell already closed. The start keeps its zeroed value, which is
    // why the walk back stops on reaching start and does not read it.
    uint32_t parent;
    unsigned char state;
};

// NODE_UNSEEN must stay 0: the window comes from calloc and nothing else initialises the states.
enum : unsigned char { NODE_UNSEEN = 0, NODE_OPEN = 1, NODE_CLOSED = 2 };

struct ASTAR_HEAP_ENTRY {
    int f;
    uint32_t node; /* window index */
};

/* Binary min-heap on f; children of entry i at 2i + 1 and 2i + 2. Owns its entries. */
struct ASTAR_HEAP {
    ASTAR_HEAP_ENTRY *entries = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    ~ASTAR_HEAP() { free(entries); }
};

// Zero means no cap. Relaxed order is enough because the number guards no other data; a change
// made during a search is seen at that search's next growth.
std::atomic<size_t> heap_limit{0};

/* Window indexes are 32-bit; a window of more cells than that could not be allocated anyway. */
constexpr uint64_t ASTAR_WINDOW_MAX_CELLS = UINT32_MAX;

constexpr int DIAGONAL_2_AXES = 1414; /* thousandths of a straight step */
constexpr int DIAGONAL_3_AXES = 1732;

struct Step {
    int dx, dy, dz;
};

// Straight steps must come first: without diagonals the search walks only the first
// steps_2d_straight entries. steps_3d keeps the same order for steps_3d_straight.
const Step steps_2d[] = {{0, -1, 0}, {0, 1, 0},  {1, 0, 0},  {-1, 0, 0},
                         {1, -1, 0}, {-1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
constexpr int steps_2d_straight = 4;

const Step steps_3d[] = {
    {1, 0, 0},   {-1, 0, 0},  {0, 1, 0},    {0, -1, 0},  {0, 0, 1},   {0, 0, -1},  {1, 1, 0},
    {1, -1, 0},  {-1, 1, 0},  {-1, -1, 0},  {1, 0, 1},   {1, 0, -1},  {-1, 0, 1},  {-1, 0, -1},
    {0, 1, 1},   {0, 1, -1},  {0, -1, 1},   {0, -1, -1}, {1, 1, 1},   {1, 1, -1},  {1, -1, 1},
    {1, -1, -1}, {-1, 1, 1},  {-1, 1, -1},  {-1, -1, 1}, {-1, -1, -1}};
constexpr int steps_3d_straight = 6;

bool inside(const ASTAR_GRID *grid, int x, int y, int z) {
    return grid && x >= 0 && y >= 0 && z >= 0 && x < grid->width && y < grid->height && z < grid->depth;
}

// Widens to size_t before multiplying, so a large grid does not overflow int. There is no bounds
// test, so callers check inside() or the window first.
size_t cell_index(const ASTAR_GRID *grid, int x, int y, int z) {
    return static_cast<size_t>(x) +
           static_cast<size_t>(grid->width) * (static_cast<size_t>(y) + static_cast<size_t>(grid->height) * z);
}

int clamp_int(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

/* 0 when the open list could not grow; the entry is then not added. */
int astar_heap_push(ASTAR_HEAP *heap, uint32_t node, int f) {
    // Growth doubles the capacity but stops at the cap: with a cap of 300, 256 grows to 300, and
    // the next full push fails because grown is no larger. A failed realloc leaves the old block
    // in place, so the heap stays valid.
    if (heap->size == heap->capacity) {
        const size_t limit = heap_limit.load(std::memory_order_relaxed);
        size_t grown = heap->capacity * 2;
        if (limit) grown = std::min(grown, limit);
        if (grown <= heap->capacity || grown > SIZE_MAX / sizeof(ASTAR_HEAP_ENTRY)) return 0;
        void *bigger = realloc(heap->entries, grown * sizeof(ASTAR_HEAP_ENTRY));
        if (!bigger) return 0;
        heap->entries = static_cast<ASTAR_HEAP_ENTRY *>(bigger);
        heap->capacity = grown;
    }
    size_t i = heap->size++;
    // Parents slide down and the new entry is written once. Pushing f 2 onto 3, 5, 4 moves 5 to
    // slot 3 and 3 to slot 1, giving 2, 3, 4, 5.
    while (i > 0) {
        const size_t up = (i - 1) / 2;
        if (!(f < heap->entries[up].f)) break;
        heap->entries[i] = heap->entries[up];
        i = up;
    }
    heap->entries[i] = ASTAR_HEAP_ENTRY{f, node};
    return 1;
}

// The heap must not be empty, or size would wrap. The last entry fills the hole at the root after
// smaller children have moved up: popping 3, 5, 4, 9 returns 3 and leaves 4, 5, 9.
ASTAR_HEAP_ENTRY astar_heap_pop(ASTAR_HEAP *heap) {
    const ASTAR_HEAP_ENTRY top = heap->entries[0];
    const ASTAR_HEAP_ENTRY last = heap->entries[--heap->size];
    const size_t n = heap->size;
    size_t i = 0;
    if (n > 0) {
        for (;;) {
            const size_t l = 2 * i + 1, r = l + 1;
            if (l >= n) break;
            size_t c = l;
            if (r < n && heap->entries[r].f < heap->entries[l].f) c = r; /* equal children: the left one */
            if (!(heap->entries[c].f < last.f)) break;
            heap->entries[i] = heap->entries[c];
            i = c;
        }
        heap->entries[i] = last;
    }
    return top;
}

// Frees one block, not the arrays it points to. That is why a path's cells are allocated last,
// with nothing left to fail after them.
struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};

}  // namespace

void astar_set_heap_limit(size_t max_entries) { heap_limit.store(max_entries, std::memory_order_relaxed); }

ASTAR_GRID *astar_grid_new(int width, int height, int depth) {
    if (width <= 0 || height <= 0 || depth <= 0) return NULL;
    const uint64_t cells = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(depth);
    if (cells > SIZE_MAX / sizeof(int)) return NULL;
    std::unique_ptr<ASTAR_GRID, FreeDeleter> grid(static_cast<ASTAR_GRID *>(calloc(1, sizeof(ASTAR_GRID))));
    if (!grid) return NULL;
    // Both arrays stay with their owners until nothing more can fail, so an early return frees
    // whatever was obtained.
    std::unique_ptr<unsigned char, FreeDeleter> walkable(static_cast<unsigned char *>(malloc(cells)));
    std::unique_ptr<int, FreeDeleter> cost(static_cast<int *>(malloc(cells * sizeof(int))));
    if (!walkable || !cost) return NULL;
    std::fill_n(walkable.get(), cells, static_cast<unsigned char>(1));
    std::fill_n(cost.get(), cells, ASTAR_COST_NORMAL);
    grid->width = width;
    grid->height = height;
    grid->depth = depth;
    grid->walkable = walkable.release();
    grid->cost = cost.release();
    return grid.release();
}

void astar_grid_free(ASTAR_GRID *grid) {
    if (!grid) return;
    free(grid->walkable);
    free(grid->cost);
    free(grid);
}

void astar_grid_set_walkable(ASTAR_GRID *grid, int x, int y, int z, unsigned char value) {
    if (inside(grid, x, y, z)) grid->walkable[cell_index(grid, x, y, z)] = value;
}

unsigned char astar_grid_get_walkable(ASTAR_GRID *grid, int x, int y, int z) {
    return inside(grid, x, y, z) ? grid->walkable[cell_index(grid, x, y, z)] : 0;
}

void astar_grid_set_cost(ASTAR_GRID *grid, int x, int y, int z, int cost) {
    if (inside(grid, x, y, z)) grid->cost[cell_index(grid, x, y, z)] = cost;
}

int astar_grid_get_cost(ASTAR_GRID *grid, int x, int y, int z) {
    return inside(grid, x, y, z) ? grid->cost[cell_index(grid, x, y, z)] : 0;
}

void astar_grid_block_box(ASTAR_GRID *grid, int x0, int y0, int z0, int x1, int y1, int z1) {
    if (!grid) return;
    // Corners are ordered first, then clipped. On a width of 10, x from 4 to -3 becomes 0 to 4,
    // while 12 to 15 becomes 12 to 9, an empty range that blocks nothing.
    const int xa = std::max(std::min(x0, x1), 0), xb = std::min(std::max(x0, x1), grid->width - 1);
    const int ya = std::max(std::min(y0, y1), 0), yb = std::min(std::max(y0, y1), grid->height - 1);
    const int za = std::max(std::min(z0, z1), 0), zb = std::min(std::max(z0, z1), grid->depth - 1);
    for (int z = za; z <= zb; z++)
        for (int y = ya; y <= yb; y++)
            for (int x = xa; x <= xb; x++) grid->walkable[cell_index(grid, x, y, z)] = 0;
}

int astar_heuristic(int x, int y, int z, int gx, int gy, int gz, int kind) {
    int64_t d[3] = {std::llabs(static_cast<int64_t>(x) - gx), std::llabs(static_cast<int64_t>(y) - gy),
                    std::llabs(static_cast<int64_t>(z) - gz)};
    if (kind == ASTAR_HEURISTIC_MANHATTAN) return clamp_int((d[0] + d[1] + d[2]) * ASTAR_COST_NORMAL);
    if (kind == ASTAR_HEURISTIC_EUCLIDEAN) {
        const double a = static_cast<double>(d[0]), b = static_cast<double>(d[1]), c = static_cast<double>(d[2]);
        const double e = std::sqrt(a * a + b * b + c * c) * ASTAR_COST_NORMAL;
        return e >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(e);
    }
    // Sorted, d[2] is the largest distance. For distances 5, 3 and 2 the sum is 5000 + 1242 + 636
    // = 6878, the same as two 3-axis steps (3464), one 2-axis step (1414) and two straight ones
    // (2000).
    std::sort(d, d + 3);
    return clamp_int(ASTAR_COST_NORMAL * d[2] + 414 * d[1] + 318 * d[0]);
}

ASTAR_PATH *astar_find_path(ASTAR_GRID *grid, int x0, int y0, int z0, int x1, int y1, int z1, int allow_diagonal,
                            int heuristic) {
    if (!grid || !inside(grid, x0, y0, z0) || !inside(grid, x1, y1, z1)) return NULL;
    if (!grid->walkable[cell_index(grid, x0, y0, z0)] || !grid->walkable[cell_index(grid, x1, y1, z1)]) return NULL;

    if (x0 == x1 && y0 == y1 && z0 == z1) {
        std::unique_ptr<ASTAR_PATH, FreeDeleter> path(static_cast<ASTAR_PATH *>(calloc(1, sizeof(ASTAR_PATH))));
        if (!path) return NULL;
        path->cells = static_cast<ASTAR_CELL *>(calloc(1, sizeof(ASTAR_CELL)));
        if (!path->cells) return NULL;
        path->cells[0] = ASTAR_CELL{x0, y0, z0};
        path->count = 1;
        path->total_cost = 0;
        return path.release();
    }

    /* The window: the box of the two ends widened by the margin, clipped to the grid. */
    const bool flat = grid->depth == 1;
    // With x ends 10 and 200 on a width of 1000, the window runs from 0 to 328. The upper bound is
    // summed in 64 bits because an end near INT_MAX plus the margin would overflow int.
    const int wx0 = std::max(0, std::min(x0, x1) - ASTAR_WINDOW_MARGIN);
    const int wx1 = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(std::max(x0, x1)) + ASTAR_WINDOW_MARGIN,
                                                       grid->width - 1));
    const int wy0 = std::max(0, std::min(y0, y1) - ASTAR_WINDOW_MARGIN);
    const int wy1 = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(std::max(y0, y1)) + ASTAR_WINDOW_MARGIN,
                                                       grid->height - 1));
    const int wz0 = flat ? 0 : std::max(0, std::min(z0, z1) - ASTAR_WINDOW_MARGIN);
    const int wz1 = flat ? 0
                         : static_cast<int>(std::min<int64_t>(
                               static_cast<int64_t>(std::max(z0, z1)) + ASTAR_WINDOW_MARGIN, grid->depth - 1));
    const uint64_t ww = wx1 - wx0 + 1, wh = wy1 - wy0 + 1, wd = wz1 - wz0 + 1;
    const uint64_t window_cells = ww * wh * wd;
    if (window_cells > ASTAR_WINDOW_MAX_CELLS) return NULL;

    std::unique_ptr<ASTAR_NODE, FreeDeleter> nodes_owner(
        static_cast<ASTAR_NODE *>(calloc(window_cells, sizeof(ASTAR_NODE))));
    ASTAR_HEAP heap;
    heap.entries = static_cast<ASTAR_HEAP_ENTRY *>(malloc(ASTAR_HEAP_INITIAL * sizeof(ASTAR_HEAP_ENTRY)));
    if (!nodes_owner || !heap.entries) return NULL;
    const size_t limit = heap_limit.load(std::memory_order_relaxed);
    // A cap below the initial size lowers only the recorded capacity; the block keeps its full
    // size. The first push then fails once that many entries are waiting.
    heap.capacity = limit ? std::min<size_t>(limit, ASTAR_HEAP_INITIAL) : ASTAR_HEAP_INITIAL;
    ASTAR_NODE *nodes = nodes_owner.get();

    auto window_index = [&](int x, int y, int z) -> uint32_t {
        return static_cast<uint32_t>((x - wx0) + ww * ((y - wy0) + wh * static_cast<uint64_t>(z - wz0)));
    };
    auto in_window = [&](int x, int y, int z) {
        return x >= wx0 && x <= wx1 && y >= wy0 && y <= wy1 && z >= wz0 && z <= wz1;
    };
    auto walkable = [&](int x, int y, int z) { return grid->walkable[cell_index(grid, x, y, z)] != 0; };

    const uint32_t start = window_index(x0, y0, z0), goal = window_index(x1, y1, z1);
    nodes[start].g = 0;
    nodes[start].state = NODE_OPEN;
    bool pushed = astar_heap_push(&heap, start, astar_heuristic(x0, y0, z0, x1, y1, z1, heuristic));

    const Step *table = flat ? steps_2d : steps_3d;
    const int nsteps = flat ? (allow_diagonal ? 8 : steps_2d_straight) : (allow_diagonal ? 26 : steps_3d_straight);
    bool found = false;

    while (pushed && heap.size > 0) {
        const ASTAR_HEAP_ENTRY top = astar_heap_pop(&heap);
        ASTAR_NODE &cur = nodes[top.node];
        // An improved cell is pushed again and its old entry left in the heap. The entry with the
        // lowest f closes the cell, and later ones are dropped here.
        if (cur.state == NODE_CLOSED) continue;
        // Tested on popping, not when the goal is first reached, since a cheaper route to it may
        // still turn up while it is open.
        if (top.node == goal) {
            found = true;
            break;
        }
        cur.state = NODE_CLOSED;
        // Undoes window_index. With ww 10 and wh 5, index 73 gives x offset 3, y offset 7 % 5 = 2
        // and z offset 73 / 50 = 1.
        const int cx = wx0 + static_cast<int>(top.node % ww);
        const int cy = wy0 + static_cast<int>((top.node / ww) % wh);
        const int cz = wz0 + static_cast<int>(top.node / (ww * wh));
        const int64_t c1 = grid->cost[cell_index(grid, cx, cy, cz)];

        for (int s = 0; s < nsteps && pushed; s++) {
            const Step &st = table[s];
            const int nx = cx + st.dx, ny = cy + st.dy, nz = cz + st.dz;
            if (!in_window(nx, ny, nz) || !walkable(nx, ny, nz)) continue;
            const uint32_t ni = window_index(nx, ny, nz);
            ASTAR_NODE &nb = nodes[ni];
            if (nb.state == NODE_CLOSED) continue;
            // The corner test needs no bounds check of its own: each cell it reads mixes
            // coordinates of the current cell and the neighbour, both already inside the window.
            const int axes = (st.dx != 0) + (st.dy != 0) + (st.dz != 0);
            /* No corner cutting: every single-axis step of a diagonal must be open too. */
            if (axes > 1 && ((st.dx && !walkable(cx + st.dx, cy, cz)) || (st.dy && !walkable(cx, cy + st.dy, cz)) ||
                             (st.dz && !walkable(cx, cy, cz + st.dz))))
                continue;
            // A step costs the mean of the two cells, scaled by its length. Between costs 1000 and
            // 3000 a straight step adds 2000 and a 2-axis diagonal 2000 x 1414 / 1000 = 2828.
            // 64-bit arithmetic keeps the product from overflowing.
            const int64_t mean = (c1 + grid->cost[cell_index(grid, nx, ny, nz)]) / 2;
            const int64_t move = axes == 1 ? mean : (mean * (axes == 2 ? DIAGONAL_2_AXES : DIAGONAL_3_AXES)) / 1000;
            const int64_t g = static_cast<int64_t>(cur.g) + move;
            if (g > INT_MAX || g < INT_MIN) continue; /* a cost the path could not report */
            if (nb.state == NODE_UNSEEN || g < nb.g) {
                nb.g = static_cast<int>(g);
                nb.parent = top.node;
                nb.state = NODE_OPEN;
                const int f = clamp_int(g + astar_heuristic(nx, ny, nz, x1, y1, z1, heuristic));
                // A failed push clears pushed, which ends both the step loop and the outer loop
                // with found still false.
                pushed = astar_heap_push(&heap, ni, f);
            }
        }
    }
    /* A full open list ends the search: going on without the entry could report "no path" where
       one exists, or a dearer path than the cheapest. */
    if (!found) return NULL;

    // The first walk only counts, starting at 1 for the start cell, so the array can be allocated
    // at its exact size. It also keeps count within the int that the path reports.
    uint64_t count = 1;
    for (uint32_t i = goal; i != start; i = nodes[i].parent) {
        if (++count > window_cells || count > INT_MAX) return NULL;
    }
    std::unique_ptr<ASTAR_PATH, FreeDeleter> path(static_cast<ASTAR_PATH *>(calloc(1, sizeof(ASTAR_PATH))));
    if (!path) return NULL;
    path->cells = static_cast<ASTAR_CELL *>(calloc(count, sizeof(ASTAR_CELL)));
    if (!path->cells) return NULL;
    uint64_t k = count;
    // Parents lead from goal to start, so the array is filled from its last slot down and reads
    // start to goal.
    for (uint32_t i = goal;; i = nodes[i].parent) {
        path->cells[--k] = ASTAR_CELL{wx0 + static_cast<int>(i % ww), wy0 + static_cast<int>((i / ww) % wh),
                                      wz0 + static_cast<int>(i / (ww * wh))};
        if (i == start) break;
    }
    path->count = static_cast<int>(count);
    path->total_cost = nodes[goal].g;
    return path.release();
}

void astar_path_free(ASTAR_PATH *path) {
    if (!path) return;
    free(path->cells);
    free(path);
}
