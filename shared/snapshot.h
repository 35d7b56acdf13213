/* The entity snapshot record: one entity's position, velocity, facing, animation state, flags and
   server time in 24 bytes, carried as a byte string inside the entity move messages. Not a message
   itself: the message around it is the caller's. Pure functions, any thread. */
#pragma once

#include <cstddef>
#include <cstdint>

#define SNAPSHOT_WIRE_SIZE 24
#define SNAPSHOT_FIXED_ONE 256.0 /* fixed-point unit: 1/256 tile or height level */

/* The record byte for byte as it travels; every multi-byte field little-endian. Plain value data,
   owned by whoever holds it. Inside a message string the record holds zero bytes: take its size
   from the string's written count, never from strlen. */
struct SnapshotWire {
    int32_t x, y, z;    /* position x 256, held at the int32 limits */
    int16_t vx, vy, vz; /* velocity per second x 256, held at the int16 limits */
    uint8_t bits;       /* bits 0-2 facing, 3-4 animation state, 5-7 flags */
    uint8_t reserved;   /* 0 when packed; never read */
    uint32_t time_ms;   /* server time in milliseconds */
};

/* Fills out (NULL: nothing, NULL returned) and returns it. Products with 256 are truncated toward
   zero and held at the field's limits; a NaN position packs as INT32_MIN and a NaN velocity as 0.
   Only the low 3, 2 and 3 bits of dir, state and flags are kept. */
SnapshotWire *snapshot_wire_pack(SnapshotWire *out, float x, float y, float z, float vx, float vy, float vz,
                                 unsigned dir, unsigned state, unsigned flags, uint32_t time_ms);
/* Decodes the record at buf (any alignment); each output may be NULL. 0, or -1 with nothing
   written when buf is NULL or len is below SNAPSHOT_WIRE_SIZE. */
int snapshot_wire_unpack(const void *buf, size_t len, float *x, float *y, float *z, float *vx, float *vy, float *vz,
                         int *dir, int *state, int *flags, uint32_t *time_ms);
