/* Walk grids per map and the flat path search with its cache. */
#include "pathfinding.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "def_table.h"
#include "k_log.h"
#include "time_override.h"

namespace {

// Turns the chunks of a map into cells of an A* grid and answers path queries on that grid, trying
// a small result cache first. Grid data takes one route: set_geometry fixes size and origin,
// mark_walkable brings in the collision bytes, and apply_height_rules then closes or reprices
// tiles, for a full build and for a single loaded chunk alike. Queries come in world tiles, are
// shifted by the slot's origin into grid cells and shifted back on the way out. A search needs a
// slot with a grid, so pathfind_init, pathfind_rebuild or pathfind_update_chunk must have run for
// the map.
PathGridSlot slots[PATHFIND_MAX_MAPS];
PathCacheEntry cache[PATHFIND_CACHE_ENTRIES];
uint64_t searches_run = 0;
uint64_t cache_hits = 0;

/* A stored name against an id as the slot would store it, cut to the field: a longer id must find
   its own slot again rather than take a new one on every call. */
bool same_name(const char *stored, const char *id) {
    // The lengths are compared as well as the bytes, so "cave" does not match a stored "cave2" (4
    // against 5). Two ids that agree in their first 63 bytes count as one map.
    const size_t n = strnlen(id, PATHFIND_NAME_SIZE - 1);
    return strnlen(stored, PATHFIND_NAME_SIZE) == n && memcmp(stored, id, n) == 0;
}

PathGridSlot *find_slot(const char *map_id) {
    // The in_use test matters: pathfind_remove_map leaves the old name in a released slot.
    for (PathGridSlot &s : slots)
        if (s.in_use && same_name(s.name, map_id)) return &s;
    return NULL;
}

// Does not look for an existing slot, so callers try find_slot first; otherwise one map could hold
// two slots.
PathGridSlot *pathfind_alloc_slot(const char *map_id) {
    for (PathGridSlot &s : slots) {
        if (s.in_use) continue;
        // Overwrites the grid pointer without freeing it. A free slot must therefore own no grid,
        // which pathfind_remove_map ensures by freeing it before clearing in_use.
        s = PathGridSlot{};
        def_copy_text(s.name, sizeof s.name, map_id);
        s.in_use = 1;
        return &s;
    }
    return NULL;
}

void drop_cached_paths(const char *map_id) {
    // The entries of one map are scattered by the coordinates in the hash, so the whole table has
    // to be scanned.
    for (PathCacheEntry &e : cache)
        if (e.valid && same_name(e.map_id, map_id)) e.valid = 0;
}

const Chunk *loaded_chunk(const GameMap *gm, int col, int row) {
    if (col < 0 || row < 0 || col >= gm->meta.chunk_grid_w || row >= gm->meta.chunk_grid_h) return NULL;
    // Chunks lie row by row: in a grid 4 chunks wide, column 1 of row 2 is index 1 + 2 * 4 = 9.
    const Chunk *c = gm->chunks[static_cast<size_t>(col) + static_cast<size_t>(row) * gm->meta.chunk_grid_w];
    return c && c->loaded ? c : NULL;
}

/* The grid's geometry from the map; false (logged) when a world tile of it would not fit an int. */
bool set_geometry(PathGridSlot *slot, const GameMap *gm) {
    const int64_t w = static_cast<int64_t>(gm->meta.chunk_grid_w) * MAP_CHUNK_SIZE;
    const int64_t h = static_cast<int64_t>(gm->meta.chunk_grid_h) * MAP_CHUNK_SIZE;
    const int64_t ox = static_cast<int64_t>(gm->meta.origin_cx) * MAP_CHUNK_SIZE;
    const int64_t oy = static_cast<int64_t>(gm->meta.origin_cy) * MAP_CHUNK_SIZE;
    // The last tile is origin + size - 1, hence the - 1. The sums are done in 64 bits so that the
    // test itself cannot overflow, and the slot's fields stay untouched on failure.
    if (ox < INT_MIN || oy < INT_MIN || ox + w - 1 > INT_MAX || oy + h - 1 > INT_MAX) {
        k_log(LOG_ERR, "pathfinding: map '%s' lies outside the int tile range (origin %d,%d)", slot->name,
              gm->meta.origin_cx, gm->meta.origin_cy);
        return false;
    }
    slot->width = static_cast<int32_t>(w);
    slot->height = static_cast<int32_t>(h);
    slot->origin_x = static_cast<int32_t>(ox);
    slot->origin_y = static_cast<int32_t>(oy);
    return true;
}

/* Walkability of one chunk slot's cells: a loaded chunk's collision bytes, else all closed. Costs
   go back to normal, so that a cell refreshed after an edit keeps no cost of its old heights. */
void mark_walkable(ASTAR_GRID *grid, const GameMap *gm, int col, int row) {
    const Chunk *c = loaded_chunk(gm, col, row);
    const int x0 = col * MAP_CHUNK_SIZE, y0 = row * MAP_CHUNK_SIZE;
    if (!c) {
        // The box corners are inclusive, so the far corner is the chunk's last tile and not the
        // first tile of the next chunk.
        astar_grid_block_box(grid, x0, y0, 0, x0 + MAP_CHUNK_SIZE - 1, y0 + MAP_CHUNK_SIZE - 1, 0);
        return;
    }
    for (int i = 0; i < MAP_CHUNK_TILES; ++i) {
        const int x = x0 + i % MAP_CHUNK_SIZE, y = y0 + i / MAP_CHUNK_SIZE;
        astar_grid_set_walkable(grid, x, y, 0, c->collision[i] == 0 ? 1 : 0);
        astar_grid_set_cost(grid, x, y, 0, ASTAR_COST_NORMAL);
    }
}

/* Height rules for the tiles of one loaded chunk, row by row: a tile whose walkable neighbours are
   all more than one level off closes; one level off makes a neighbour dearer. A tile closed here
   no longer counts for the tiles visited after it. */
void apply_height_rules(ASTAR_GRID *grid, const GameMap *gm, int col, int row) {
    const Chunk *c = loaded_chunk(gm, col, row);
    if (!c) return;
    static const int kDx[4] = {0, 1, 0, -1}, kDy[4] = {-1, 0, 1, 0}; /* north, east, south, west */
    for (int ty = 0; ty < MAP_CHUNK_SIZE; ++ty) {
        for (int tx = 0; tx < MAP_CHUNK_SIZE; ++tx) {
            const int x = col * MAP_CHUNK_SIZE + tx, y = row * MAP_CHUNK_SIZE + ty;
            // The rules only close or reprice open tiles; a tile closed by its collision byte is
            // never reopened here.
            if (!astar_grid_get_walkable(grid, x, y, 0)) continue;
            const int64_t h = c->heightmap[tx + MAP_CHUNK_SIZE * ty];
            int n = 0, steep = 0, extra = 0;
            for (int k = 0; k < 4; ++k) {
                const int nx = x + kDx[k], ny = y + kDy[k];
                if (!astar_grid_get_walkable(grid, nx, ny, 0)) continue; /* also outside the grid */
                ++n;
                const Chunk *nc = loaded_chunk(gm, nx / MAP_CHUNK_SIZE, ny / MAP_CHUNK_SIZE);
                if (!nc) {
                    ++steep;
                    continue;
                }
                // The modulo is valid because the walkable test above has already turned away
                // neighbours outside the grid, negative ones included.
                const int64_t nh = nc->heightmap[nx % MAP_CHUNK_SIZE + MAP_CHUNK_SIZE * (ny % MAP_CHUNK_SIZE)];
                const int64_t d = std::llabs(h - nh);
                if (d > 1)
                    ++steep;
                else if (d == 1)
                    extra += PATHFIND_SLOPE_EXTRA_COST;
            }
            // One neighbour within a level is enough to keep the tile open, and a tile with no
            // walkable neighbour is left as it is. The extra cost goes to the tile itself,
            // averaged over its walkable neighbours: with four of them, two exactly one level off,
            // it is 1000 / 4 = 250 on top of normal. A positive extra implies n is at least 1, so
            // the division is sound.
            if (n > 0 && steep == n)
                astar_grid_set_walkable(grid, x, y, 0, 0);
            else if (extra > 0)
                astar_grid_set_cost(grid, x, y, 0, extra / n + ASTAR_COST_NORMAL);
        }
    }
}

int build_grid(PathGridSlot *slot, GameMap *gm) {
    // The old grid goes first and the pointer is cleared, so a build that fails below leaves a
    // slot without a grid, for which searches return -1, and no dangling pointer.
    astar_grid_free(slot->grid);
    slot->grid = NULL;
    if (!set_geometry(slot, gm)) return 0;
    slot->grid = astar_grid_new(slot->width, slot->height, 1);
    if (!slot->grid) {
        k_log(LOG_ERR, "pathfinding: failed to allocate %dx%d grid for map '%s'", slot->width, slot->height,
              slot->name);
        return 0;
    }
    const int w = gm->meta.chunk_grid_w, h = gm->meta.chunk_grid_h;
    // Every chunk is marked before any height rule runs, because the rules read neighbours across
    // chunk borders and would otherwise see cells not yet filled in.
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) mark_walkable(slot->grid, gm, col, row);
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) apply_height_rules(slot->grid, gm, col, row);
    slot->map = gm;
    // Records which revision the cells were made from, so that pathfind_update_chunk can skip
    // chunks that have not changed since this build.
    for (size_t i = 0; i < static_cast<size_t>(w) * static_cast<size_t>(h); ++i)
        if (gm->chunks[i] && gm->chunks[i]->loaded) gm->chunks[i]->grid_revision = gm->chunks[i]->revision;
    k_log(LOG_INFO, "pathfinding: built %dx%d grid for map '%s'", slot->width, slot->height, slot->name);
    return 1;
}

int64_t now_ms(void) {
    return static_cast<int64_t>(time_override_now() * 1000.0);
}

/* 32-bit FNV-1a over at most 16 bytes of the map id, then the four coordinates as 32-bit values. */
uint32_t cache_slot(const char *map_id, int x0, int y0, int x1, int y1) {
    uint32_t h = 2166136261u;
    for (int i = 0; i < 16 && map_id[i]; ++i) {
        h ^= static_cast<uint8_t>(map_id[i]);
        h *= 16777619u;
    }
    for (int v : {x0, y0, x1, y1}) {
        // Each coordinate is mixed in whole, with one multiplication, not byte by byte. Negative
        // values wrap to unsigned, which is well defined.
        h ^= static_cast<uint32_t>(v);
        h *= 16777619u;
    }
    // The low 7 bits depend only on the low 7 bits of the inputs, so x0 = 5 and x0 = 133 share an
    // entry. The lookup must therefore compare the full key, and a new result simply replaces the
    // old one.
    return h & (PATHFIND_CACHE_ENTRIES - 1);
}

}  // namespace

const PathGridSlot *pathfind_find_slot(const char *map_id) {
    return map_id ? find_slot(map_id) : NULL;
}

// A failed build returns 0 but keeps the slot in use, so a later call for the same id finds it and
// tries again.
int pathfind_init(const char *map_id, GameMap *gm) {
    if (!map_id || !gm) return 0;
    PathGridSlot *slot = find_slot(map_id);
    if (!slot) slot = pathfind_alloc_slot(map_id);
    if (!slot) {
        k_log(LOG_ERR, "pathfinding: no free grid slot for map '%s'", map_id);
        return 0;
    }
    return build_grid(slot, gm);
}

void pathfind_rebuild(const char *map_id, GameMap *gm) {
    if (!map_id || !gm) return;
    PathGridSlot *slot = find_slot(map_id);
    if (!slot) {
        // An unknown map has no cached paths to drop: entries are written only while a slot
        // exists, and removal clears them.
        pathfind_init(map_id, gm);
        return;
    }
    build_grid(slot, gm);
    drop_cached_paths(map_id);
}

void pathfind_update_chunk(const char *map_id, GameMap *gm, int cx, int cy) {
    if (!map_id || !gm) return;
    // Chunk coordinates are world ones: with origin_cx = -2, cx = 1 is column 3. Widening first
    // keeps the subtraction from overflowing.
    const int64_t col = static_cast<int64_t>(cx) - gm->meta.origin_cx;
    const int64_t row = static_cast<int64_t>(cy) - gm->meta.origin_cy;
    if (col < 0 || row < 0 || col >= gm->meta.chunk_grid_w || row >= gm->meta.chunk_grid_h) return;

    PathGridSlot *slot = find_slot(map_id);
    if (!slot || !slot->grid) {
        /* A slot left without a grid by a failed build is reused, not doubled. */
        if (!slot) slot = pathfind_alloc_slot(map_id);
        if (!slot || !set_geometry(slot, gm)) return;
        slot->grid = astar_grid_new(slot->width, slot->height, 1);
        if (!slot->grid) return;
        slot->map = gm;
        // Starts fully closed, so searches cannot enter chunks that have not been brought in yet.
        astar_grid_block_box(slot->grid, 0, 0, 0, slot->width - 1, slot->height - 1, 0);
        k_log(LOG_INFO, "pathfinding: allocated %dx%d grid for map '%s' (incremental)", slot->width, slot->height,
              slot->name);
    }
    Chunk *chunk = gm->chunks[static_cast<size_t>(col) + static_cast<size_t>(row) * gm->meta.chunk_grid_w];
    const int c = static_cast<int>(col), r = static_cast<int>(row);
    if (!chunk || !chunk->loaded) {
        mark_walkable(slot->grid, gm, c, r);
        return;
    }
    if (chunk->revision == chunk->grid_revision) return;
    // Marking first undoes closures and costs left by earlier height rules, so the rules start
    // again from the current collision bytes.
    mark_walkable(slot->grid, gm, c, r);
    apply_height_rules(slot->grid, gm, c, r);
    drop_cached_paths(map_id);
    chunk->grid_revision = chunk->revision;
}

void pathfind_remove_map(const char *map_id) {
    if (!map_id) return;
    PathGridSlot *slot = find_slot(map_id);
    if (!slot) return;
    astar_grid_free(slot->grid);
    slot->grid = NULL;
    slot->map = NULL;
    // Clearing in_use is what releases the slot. The map itself is only borrowed and is not freed
    // here.
    slot->in_use = 0;
    drop_cached_paths(map_id);
}

void pathfind_shutdown(void) {
    // The grids must be freed before the memset, which wipes the pointers to them.
    for (PathGridSlot &s : slots)
        if (s.in_use) astar_grid_free(s.grid);
    memset(slots, 0, sizeof slots);
    memset(cache, 0, sizeof cache);
    searches_run = 0;
    cache_hits = 0;
}

void pathfind_cache_stats(uint64_t *hits, uint64_t *searches) {
    if (hits) *hits = cache_hits;
    if (searches) *searches = searches_run;
}

int pathfind_find_path(const char *map_id, int x0, int y0, int x1, int y1, PathPoint *out, int max) {
    if (!out || !map_id || max <= 0) return -1;
    const PathGridSlot *slot = find_slot(map_id);
    if (!slot || !slot->grid) {
        k_log(LOG_DEBUG, "pathfinding: no grid for map '%s'", map_id);
        return -1;
    }
    // World tile to grid cell: with origin_x = -64, tile -60 is cell 4. The values stay 64-bit
    // until the bounds test has passed; only then is the cast to int for the search lossless.
    const int64_t lx0 = static_cast<int64_t>(x0) - slot->origin_x, ly0 = static_cast<int64_t>(y0) - slot->origin_y;
    const int64_t lx1 = static_cast<int64_t>(x1) - slot->origin_x, ly1 = static_cast<int64_t>(y1) - slot->origin_y;
    auto inside = [slot](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < slot->width && y < slot->height; };
    if (!inside(lx0, ly0) || !inside(lx1, ly1)) return -1;
    // Answered without consulting walkability, the cache or the counters.
    if (x0 == x1 && y0 == y1) {
        out[0] = PathPoint{x1, y1};
        return 1;
    }

    const int64_t now = now_ms();
    PathCacheEntry &entry = cache[cache_slot(map_id, x0, y0, x1, y1)];
    // The caller's max is not part of the hash, so it is checked here. A whole path of 15 tiles
    // serves max 20 but not max 12; a path cut at 10 serves only max 10, since a larger max would
    // expect more tiles.
    if (entry.valid && now - entry.timestamp_ms <= PATHFIND_CACHE_TTL_MS && entry.x0 == x0 && entry.y0 == y0 &&
        entry.x1 == x1 && entry.y1 == y1 && strcmp(entry.map_id, map_id) == 0 &&
        (entry.cut ? entry.count == max : entry.count <= max)) {
        std::copy_n(entry.path, entry.count, out);
        // A hit does not renew the timestamp, so an entry expires on time however often it is
        // used.
        ++cache_hits;
        return entry.count;
    }

    const double started = time_override_now();
    ASTAR_PATH *path = astar_find_path(slot->grid, static_cast<int>(lx0), static_cast<int>(ly0), 0,
                                       static_cast<int>(lx1), static_cast<int>(ly1), 0, 1, ASTAR_HEURISTIC_DIAGONAL);
    const double ms = (time_override_now() - started) * 1000.0;
    if (ms > PATHFIND_SLOW_SEARCH_MS)
        k_log(LOG_WARNING, "astar slow: %.1fms map='%s' grid=%dx%d from=(%d,%d) to=(%d,%d) cheb=%d result=%s len=%d",
              ms, map_id, slot->width, slot->height, static_cast<int>(lx0), static_cast<int>(ly0),
              static_cast<int>(lx1), static_cast<int>(ly1),
              static_cast<int>(std::max(std::llabs(lx0 - lx1), std::llabs(ly0 - ly1))), path ? "path" : "NO-PATH",
              path ? path->count : -1);
    // Counted before the result is tested, so failed searches are included while cache hits are
    // not.
    ++searches_run;
    if (!path) return -1;

    const int n = std::min(path->count, max);
    for (int i = 0; i < n; ++i)
        out[i] = PathPoint{path->cells[i].x + slot->origin_x, path->cells[i].y + slot->origin_y};
    // Must be worked out before astar_path_free, as it reads the path's count.
    const bool cut = n < path->count;
    astar_path_free(path);

    // Failures and results over 128 tiles are not stored, so repeating such a query searches
    // again. The length tested is the one after cutting: a 200-tile path asked for with max 100 is
    // kept, as cut.
    if (n >= 1 && n <= PATHFIND_CACHE_PATH_MAX) {
        def_copy_text(entry.map_id, sizeof entry.map_id, map_id);
        entry.x0 = x0;
        entry.y0 = y0;
        entry.x1 = x1;
        entry.y1 = y1;
        entry.count = n;
        std::copy_n(out, n, entry.path);
        entry.timestamp_ms = now;
        entry.valid = 1;
        entry.cut = cut ? 1 : 0;
    }
    return n;
}
