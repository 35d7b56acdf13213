/* Least form of the chunk emitters: nothing is emitted. */
#include "particles.h"

void particles_instantiate_chunk_emitters(int key, const ChunkEmitter *emitters, int count, int cx, int cy) {
    (void)key, (void)emitters, (void)count, (void)cx, (void)cy;
}

void particles_remove_chunk_emitters(int key) { (void)key; }
