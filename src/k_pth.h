/* Loads the named tensors of a zip-based tensor checkpoint (a ZIP archive with a data.pkl pickle
   of a state dictionary and one data/<key> member per storage) as single-precision floats, in
   row-major order of their shapes. The pickle is never executed: a small machine understands a
   fixed set of opcodes and the few callables such checkpoints use (ordered dictionaries, tensor
   and parameter rebuilding, storage references); anything else becomes an opaque object or fails
   the load. Storages of float32, float64, float16 and bfloat16 are read. */
#pragma once

#include <cstddef>
#include <cstdint>

#define K_PTH_MAX_DIMS 8
#define K_PTH_MAX_PICKLE 67108864ull        /* the data.pkl member is read whole, at most 64 MiB */
#define K_PTH_MAX_STORAGE 4294967296ull     /* a storage member is read whole, at most 4 GiB */
#define K_PTH_MAX_NUMEL (1ull << 30)        /* floats of one tensor: 4 GiB, the storage bound */
#define K_PTH_MAX_DEPTH 32                  /* values lie at most this deep in nested dictionaries */
#define K_PTH_MAX_NAME 1023                 /* bytes of a dotted tensor name */

/* One loaded tensor. data holds numel floats (a separate 4-byte block when numel is 0, so it is
   never NULL); shape's first ndim sizes are used, the rest are 0; a scalar has ndim 0, numel 1. */
struct K_PTH_TENSOR {
    char *name;
    int ndim;
    uint64_t shape[K_PTH_MAX_DIMS];
    float *data;
    uint64_t numel;
};

/* The tensors in the order the state dictionary lists them; owned by the caller (k_pth_free). */
struct K_PTH {
    K_PTH_TENSOR *tensors;
    size_t nb_tensors;
};

K_PTH *k_pth_load(const char *path);                                   /* NULL on any failure (logged) */
const K_PTH_TENSOR *k_pth_find(const K_PTH *pth, const char *name); /* the first of that name, or NULL */
void k_pth_free(K_PTH **pth);                                         /* frees everything, sets NULL */
