/* For tests of map chunks: a heap chunk that frees itself, and the text dump of map metadata and
   chunk records that tests/shared/data/gen_chunks.py writes its expectations in. */
#pragma once

#include <cstdlib>
#include <string>

#include "map.h"

namespace ktest {

/* A zeroed chunk on the heap that gives its ISO_MAP back at the end. */
struct ChunkBox {
    Chunk *c;
    ChunkBox() : c(static_cast<Chunk *>(calloc(1, sizeof(Chunk)))) {}
    ~ChunkBox() {
        if (c->iso) iso_map_free(&c->iso);
        free(c);
    }
    ChunkBox(const ChunkBox &) = delete;
    ChunkBox &operator=(const ChunkBox &) = delete;
    Chunk *operator->() const { return c; }
};

std::string dump_meta(const MapMeta &m);   /* one line per field group, as gen_chunks.py writes it */
std::string dump_chunk(const Chunk &c);    /* every layer, span and list entry */
/* The first line where two dumps differ ("" when none), for a readable failure. */
std::string first_difference(const std::string &got, const std::string &want);

}  // namespace ktest
