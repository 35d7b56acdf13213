/* Writes a chunk record back in the chunk file format ("KCHK", format 2) as one line of compact
   JSON, for the server side that edits maps. The text loads again with map_load_chunk into an
   equal chunk but for four things the format cannot carry: a facing above 7 comes back as south,
   a map object other than a chest loses its gold, loot and chest values, a map object's empty
   iso_dir comes back as "s", and an emitter without a definition id is dropped. Run-time fields
   of the client are not written. Pure: any thread. */
#pragma once

#include "k_str.h"
#include "map.h"

/* A new K_STR the caller frees (written = the text's length, zero-terminated), or NULL for a NULL
   chunk or when the JSON library fails. Lists write their first count entries, counts held to
   their capacity. */
K_STR *map_chunk_to_json(const Chunk *chunk);
