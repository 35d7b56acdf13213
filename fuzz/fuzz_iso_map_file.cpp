/* Fuzzes the "ISOM" map loader with whole files. A map that loads was described completely by
   the file: saving it again gives back the file's first 20 + 12 x W x H bytes. Its path grid is
   exported from a start the input's last bytes pick; walkable cells must lie on walkable tiles. */
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_files.h"
#include "k_iso_map_file.h"

namespace {

std::string g_dir;

void remove_dir() {
    unlink((g_dir + "/in.isom").c_str());
    unlink((g_dir + "/out.isom").c_str());
    rmdir(g_dir.c_str());
}

std::string read_all(const std::string &path) {
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char tmpl[] = "/tmp/fuzz_iso_map_file_XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    g_dir = tmpl;
    atexit(remove_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string in = g_dir + "/in.isom", out = g_dir + "/out.isom";
    if (!fuzz_write_file(in, data, size)) return 0;
    ISO_MAP *map = iso_map_load(in.c_str());
    if (!map) return 0;
    const size_t tiles = (size_t)map->width * (size_t)map->height;
    const size_t used = 20 + 12 * tiles;
    if (map->width < 1 || map->height < 1 || size < used || map->segments) __builtin_trap();
    if (iso_map_save(map, out.c_str()) != 1) __builtin_trap();
    if (read_all(out) != std::string(reinterpret_cast<const char *>(data), used)) __builtin_trap();

    const int sx = size > 0 ? data[size - 1] % (map->width + 2) - 1 : 0;
    const int sy = size > 1 ? data[size - 2] % (map->height + 2) - 1 : 0;
    const int step = size > 2 ? (int)(data[size - 3] % 8) - 1 : -1;
    ASTAR_GRID *grid = iso_map_to_astar_grid(map, step, sx, sy);
    if (grid) {
        for (size_t i = 0; i < tiles; i++)
            if (grid->walkable[i] && map->ability[i] != 1 && map->ability[i] != 2) __builtin_trap();
        astar_grid_free(grid);
    }
    iso_map_free(&map);
    return 0;
}
