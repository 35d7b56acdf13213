/* Least form of the music index, until the shared one stands: the reserved track 0 alone. */
#include <cstring>

#include "render/world_defs.h"

#if KESTOVA_STANDIN_MUSIC_INDEX
int music_index_load(const char *path, MusicIndex *idx) {
    (void)path;
    if (!idx) return 0;
    memset(idx, 0, sizeof *idx);
    idx->count = 1;
    strcpy(idx->tracks[0].name, "(default)");
    return 0;
}

const char *music_index_get_asset(const MusicIndex *idx, int id) {
    if (!idx) return nullptr;
    for (int i = 0; i < idx->count && i < 64; ++i)
        if (idx->tracks[i].id == id) return idx->tracks[i].asset[0] ? idx->tracks[i].asset : nullptr;
    return nullptr;
}
#endif
