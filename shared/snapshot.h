/* The entity snapshot record: one entity's position, velocity, facing, animation state, flags and
   server time in 24 bytes, carried as a byte string inside the entity move messages. Not a message
   itself: the message around it is the caller's. Pure functions, any thread. */
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

/* The record is the wire form byte for byte, so its fields must be laid out and ordered as on the
   wire; a big-endian host would need byte swaps in pack and unpack. */
static_assert(sizeof(SnapshotWire) == SNAPSHOT_WIRE_SIZE, "SnapshotWire is 24 bytes");
static_assert(offsetof(SnapshotWire, vx) == 12 && offsetof(SnapshotWire, bits) == 18 &&
                  offsetof(SnapshotWire, time_ms) == 20,
              "SnapshotWire field offsets");
static_assert(std::endian::native == std::endian::little, "SnapshotWire fields are little-endian");

/* Fills out (NULL: nothing, NULL returned) and returns it. Products with 256 are truncated toward
   zero and held at the field's limits; a NaN position packs as INT32_MIN and a NaN velocity as 0.
   Only the low 3, 2 and 3 bits of dir, state and flags are kept. */
SnapshotWire *snapshot_wire_pack(SnapshotWire *out, float x, float y, float z, float vx, float vy, float vz,
                                 unsigned dir, unsigned state, unsigned flags, uint32_t time_ms);
/* Decodes the record at buf (any alignment); each output may be NULL. 0, or -1 with nothing
   written when buf is NULL or len is below SNAPSHOT_WIRE_SIZE. Inline: a move batch decodes
   hundreds of records a tick straight into the entity table. */
inline int snapshot_wire_unpack(const void *buf, size_t len, float *x, float *y, float *z, float *vx, float *vy,
                                float *vz, int *dir, int *state, int *flags, uint32_t *time_ms) {
    if (!buf || len < SNAPSHOT_WIRE_SIZE) return -1;
    /* The six numbers are converted four at a time: the positions from the first 16 bytes (the
       fourth lane, the velocity pair, unused) and the velocities from the 8 bytes at offset 12
       (the fourth lane, the bits and the reserved byte, unused). */
    using i32x4 = int32_t __attribute__((vector_size(16)));
    using i16x4 = int16_t __attribute__((vector_size(8)));
    using f32x4 = float __attribute__((vector_size(16)));
    const unsigned char *p = static_cast<const unsigned char *>(buf);
    i32x4 pos;
    i16x4 vel;
    memcpy(&pos, p + offsetof(SnapshotWire, x), sizeof pos);
    memcpy(&vel, p + offsetof(SnapshotWire, vx), sizeof vel);
    /* The integer rounded to a float and then scaled by 1/256 is the float nearest to the exact
       double product: scaling by a power of two commutes with rounding. */
    constexpr float from_fixed = static_cast<float>(1.0 / SNAPSHOT_FIXED_ONE);
    const f32x4 fp = __builtin_convertvector(pos, f32x4) * from_fixed;
    const f32x4 fv = __builtin_convertvector(__builtin_convertvector(vel, i32x4), f32x4) * from_fixed;
    const unsigned bits = p[offsetof(SnapshotWire, bits)];
    if (x) *x = fp[0];
    if (y) *y = fp[1];
    if (z) *z = fp[2];
    if (vx) *vx = fv[0];
    if (vy) *vy = fv[1];
    if (vz) *vz = fv[2];
    if (dir) *dir = static_cast<int>(bits & 7);
    if (state) *state = static_cast<int>((bits >> 3) & 3);
    if (flags) *flags = static_cast<int>(bits >> 5);
    if (time_ms) memcpy(time_ms, p + offsetof(SnapshotWire, time_ms), sizeof *time_ms);
    return 0;
}
