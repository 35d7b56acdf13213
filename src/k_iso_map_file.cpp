/*
 * Stores an ISO_MAP's size, terrains, heights and abilities as a fixed little-endian byte layout,
 * reads it back, and builds a path grid from the same arrays. Saving passes write_map to the file
 * replacement, while loading checks magic, header and file size before iso_map_new allocates
 * anything. Both directions go through the same pair of block coders, so array order and integer
 * encoding must change on both sides together. The grid export touches no file: it sets costs for
 * all tiles, then opens cells by a breadth-first flood from the start.
 */
#include "k_iso_map_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "k_file_ptr.h"
#include "k_files.h"

namespace {

// Together these make up ISO_MAP_FILE_HEADER_SIZE: 4 + 4 x 4 = 20 bytes. A new header field has to
// change all three.
constexpr size_t kMagicSize = 4;
constexpr size_t kHeaderInts = 4;
/* Ints encoded or decoded per buffered block of the arrays. */
constexpr size_t kBlockInts = 4096;

// Going through unsigned keeps the shifts well defined for negative values: 300 becomes 2C 01 00
// 00 and -1 becomes FF FF FF FF on any host.
void put_le32(unsigned char *out, int value) {
    const uint32_t v = (uint32_t)value;
    out[0] = (unsigned char)(v & 0xFF);
    out[1] = (unsigned char)((v >> 8) & 0xFF);
    out[2] = (unsigned char)((v >> 16) & 0xFF);
    out[3] = (unsigned char)((v >> 24) & 0xFF);
}

int get_le32(const unsigned char *in) {
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more would overflow at << 24.
    const uint32_t v = (uint32_t)in[0] | ((uint32_t)in[1] << 8) | ((uint32_t)in[2] << 16) | ((uint32_t)in[3] << 24);
    return (int)v;
}

/* Writes count ints little-endian; false on a short write. */
bool write_ints(FILE *f, const int *values, size_t count) {
    unsigned char buf[kBlockInts * 4];
    for (size_t done = 0; done < count;) {
        // The last block is shorter: 10000 ints go out as 4096, 4096 and 1808.
        const size_t n = std::min(kBlockInts, count - done);
        for (size_t i = 0; i < n; i++) put_le32(buf + 4 * i, values[done + i]);
        if (fwrite(buf, 4, n, f) != n) return false;
        done += n;
    }
    return true;
}

/* Reads count little-endian ints; false on a short read. */
bool read_ints(FILE *f, int *values, size_t count) {
    unsigned char buf[kBlockInts * 4];
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(kBlockInts, count - done);
        if (fread(buf, 4, n, f) != n) return false;
        for (size_t i = 0; i < n; i++) values[done + i] = get_le32(buf + 4 * i);
        done += n;
    }
    return true;
}

/* True when a regular file is too short for the arrays of a width x height map, so that a
   header claiming a huge map costs no allocation. Other kinds of file are left to the reads. */
bool file_too_short(FILE *f, int width, int height) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const unsigned long long tiles = (unsigned long long)width * (unsigned long long)height;
    const unsigned long long size = (unsigned long long)st.st_size;
    if (size < ISO_MAP_FILE_HEADER_SIZE) return true;
    // Dividing the size avoids multiplying the claimed tile count. A 10 x 10 map needs 20 + 1200
    // bytes; with 1219, 1199 / 12 = 99 is below 100, so the file is too short.
    return (size - ISO_MAP_FILE_HEADER_SIZE) / ISO_MAP_FILE_TILE_SIZE < tiles;
}

inline bool walkable_ability(int ability) { return ability == 1 || ability == 2; }

/* Header and the three arrays into the new file of the save, through a buffered stream. */
int write_map(int fd, void *user) {
    const ISO_MAP *map = static_cast<const ISO_MAP *>(user);
    FILE *f = k_file_write_stream(fd);
    if (!f) return FALSE;
    // Without the sign test a negative size would turn into a huge size_t. With zero tiles only
    // the header is written, and iso_map_load refuses such a file.
    const size_t tiles = (map->width > 0 && map->height > 0) ? (size_t)map->width * (size_t)map->height : 0;
    unsigned char header[ISO_MAP_FILE_HEADER_SIZE];
    memcpy(header, ISO_MAP_FILE_MAGIC, kMagicSize);
    put_le32(header + 4, map->width);
    put_le32(header + 8, map->height);
    put_le32(header + 12, map->num_terrains);
    put_le32(header + 16, map->max_height);
    bool ok = fwrite(header, 1, sizeof header, f) == sizeof header;
    // After a failure the remaining writes are skipped, but control still reaches the close, so
    // the stream is released either way.
    ok = ok && write_ints(f, map->terrain, tiles);
    ok = ok && write_ints(f, map->heightmap, tiles);
    ok = ok && write_ints(f, map->ability, tiles);
    /* The close flushes the last buffered block: a full disk may only show here. */
    ok = fclose(f) == 0 && ok;
    return ok ? TRUE : FALSE;
}

}  // namespace

int iso_map_save(const ISO_MAP *map, const char *filename) {
    __k_assert(map, return 0);
    __k_assert(filename, return 0);
    // write_map reads all three arrays without testing them, so a missing one is refused before
    // the replacement starts.
    __k_assert(map->terrain && map->heightmap && map->ability, return 0);
    /* Replaced whole: a failed save leaves the file that was there, and no link is written through. */
    const int rc = k_file_replace_with(filename, 0666 | K_FILE_KEEP_MODE, write_map, const_cast<ISO_MAP *>(map));
    if (rc == K_FILE_REPLACE_NO_TEMP) {
        k_log(LOG_ERR, "iso_map_save: could not open %s for writing", filename);
        return 0;
    }
    if (rc != K_FILE_REPLACED) {
        k_log(LOG_ERR, "iso_map_save: could not write %s", filename);
        return 0;
    }
    return 1;
}

ISO_MAP *iso_map_load(const char *filename) {
    __k_assert(filename, return NULL);

    K_FILE_PTR f(fopen(filename, "rb"));
    if (!f) {
        k_log(LOG_ERR, "iso_map_load: could not open %s for reading", filename);
        return NULL;
    }
    char magic[kMagicSize];
    if (fread(magic, 1, kMagicSize, f.get()) != kMagicSize || memcmp(magic, ISO_MAP_FILE_MAGIC, kMagicSize) != 0) {
        k_log(LOG_ERR, "iso_map_load: invalid file format");
        return NULL;
    }
    int header[kHeaderInts];
    if (!read_ints(f.get(), header, kHeaderInts)) {
        k_log(LOG_ERR, "iso_map_load: truncated header");
        return NULL;
    }
    const int width = header[0], height = header[1];
    // Sizes below 1 skip the measurement, whose unsigned casts need positive values, and are left
    // for iso_map_new to refuse.
    if (width > 0 && height > 0 && file_too_short(f.get(), width, height)) {
        k_log(LOG_ERR, "iso_map_load: truncated data");
        return NULL;
    }
    ISO_MAP *map = iso_map_new(width, height, header[2], header[3]);
    if (!map) return NULL;

    // iso_map_new has accepted the size by now, so the product is positive and at most
    // ISO_MAP_MAX_TILES.
    const size_t tiles = (size_t)width * (size_t)height;
    // The reads follow write_map's order; the || chain stops at the first short one.
    if (!read_ints(f.get(), map->terrain, tiles) || !read_ints(f.get(), map->heightmap, tiles) ||
        !read_ints(f.get(), map->ability, tiles)) {
        iso_map_free(&map);
        k_log(LOG_ERR, "iso_map_load: truncated data");
        return NULL;
    }
    return map;
}

ASTAR_GRID *iso_map_to_astar_grid(const ISO_MAP *map, int max_step, int start_mx, int start_my) {
    __k_assert(map, return NULL);
    __k_assert(map->heightmap && map->ability, return NULL);

    ASTAR_GRID *grid = astar_grid_new(map->width, map->height, 1);
    if (!grid) return NULL;
    const long long w = map->width, h = map->height;
    const size_t tiles = (size_t)(w * h);
    /* Grid cell (x, y, 0) has the map's own index x + y * width. */
    std::fill_n(grid->walkable, tiles, (unsigned char)0);
    for (size_t i = 0; i < tiles; i++) {
        // Height 3 costs 3 x 100 + 1000 = 1300. The sum is made in 64 bits because a large height
        // times 100 would overflow an int before the clamp.
        const long long cost =
            (long long)map->heightmap[i] * ISO_MAP_EXPORT_COST_PER_LEVEL + ISO_MAP_EXPORT_COST_BASE;
        grid->cost[i] = (int)std::clamp<long long>(cost, INT_MIN, INT_MAX);
    }
    // The bounds are tested before the ability is indexed. The grid returned here is complete in
    // its costs, with every cell blocked.
    if (start_mx < 0 || start_my < 0 || start_mx >= w || start_my >= h ||
        !walkable_ability(map->ability[start_mx + start_my * w])) {
        return grid;
    }

    int *queue = NULL;
    unsigned char *visited = NULL;
    K_ALLOC(queue, int, tiles);
    if (queue) K_ALLOC(visited, unsigned char, tiles);
    // A failed queue leaves visited NULL as well, so one test covers both allocations.
    if (!visited) {
        free(queue);
        astar_grid_free(grid);
        return NULL;
    }

    // The first four entries are the edge neighbours, the last four the diagonals. A diagonal step
    // does not look at the two tiles beside it.
    static const int kDx[8] = {-1, 1, 0, 0, -1, -1, 1, 1};
    static const int kDy[8] = {0, 0, -1, 1, -1, 1, -1, 1};
    size_t head = 0, tail = 0;
    const int start = (int)(start_mx + start_my * w);
    // Tiles are marked when queued, not when taken out, so each enters at most once and a queue of
    // tiles entries cannot overflow.
    visited[start] = 1;
    grid->walkable[start] = 1;
    queue[tail++] = start;
    while (head < tail) {
        const int cur = queue[head++];
        // Undoes the row-major index: with w = 10, cell 23 is column 3, row 2.
        const long long cx = cur % w, cy = cur / w;
        // Steps are measured from the tile being expanded, not from the start: with max_step 1 the
        // flood climbs 0, 1, 2, but does not go from 0 straight to 2.
        const long long ch = map->heightmap[cur];
        for (int d = 0; d < 8; d++) {
            const long long nx = cx + kDx[d], ny = cy + kDy[d];
            // Must come before the index is formed: column -1 would otherwise land on the last
            // tile of the previous row.
            if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
            const int n = (int)(nx + ny * w);
            // A tile turned down for its height below stays unmarked, so another neighbour at a
            // closer level can still reach it.
            if (visited[n] || !walkable_ability(map->ability[n])) continue;
            /* Heights come from files: their difference is taken in 64 bits. */
            if (max_step >= 0 && std::llabs((long long)map->heightmap[n] - ch) > max_step) continue;
            visited[n] = 1;
            grid->walkable[n] = 1;
            queue[tail++] = n;
        }
    }
    free(queue);
    free(visited);
    return grid;
}
