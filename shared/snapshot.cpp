/* Entity snapshot record. */
#include "snapshot.h"

#include <bit>
#include <cstddef>
#include <cmath>
#include <cstring>

#include "k_log.h"

/* The record is the wire form byte for byte, so its fields must be laid out and ordered as on the
   wire; a big-endian host would need byte swaps in pack and unpack. */
static_assert(sizeof(SnapshotWire) == SNAPSHOT_WIRE_SIZE, "SnapshotWire is 24 bytes");
static_assert(offsetof(SnapshotWire, vx) == 12 && offsetof(SnapshotWire, bits) == 18 &&
                  offsetof(SnapshotWire, time_ms) == 20,
              "SnapshotWire field offsets");
static_assert(std::endian::native == std::endian::little, "SnapshotWire fields are little-endian");

static constexpr double kFromFixed = 0.00390625; /* 1/256, exact */

/* The plain conversion of NaN or of a value beyond the target type is undefined: each case is
   taken before it. */
static int32_t pack_position(float v) {
    const double p = static_cast<double>(v) * SNAPSHOT_FIXED_ONE;
    if (std::isnan(p)) return INT32_MIN;
    if (p >= 2147483647.0) return INT32_MAX;
    if (p <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(p);
}

static int16_t pack_velocity(float v) {
    const double p = static_cast<double>(v) * SNAPSHOT_FIXED_ONE;
    if (std::isnan(p)) return 0;
    if (p >= 32767.0) return INT16_MAX;
    if (p <= -32768.0) return INT16_MIN;
    return static_cast<int16_t>(p);
}

SnapshotWire *snapshot_wire_pack(SnapshotWire *out, float x, float y, float z, float vx, float vy, float vz,
                                 unsigned dir, unsigned state, unsigned flags, uint32_t time_ms) {
    __k_assert(out, return NULL);
    out->x = pack_position(x);
    out->y = pack_position(y);
    out->z = pack_position(z);
    out->vx = pack_velocity(vx);
    out->vy = pack_velocity(vy);
    out->vz = pack_velocity(vz);
    out->bits = static_cast<uint8_t>(((dir & 7u) | ((state << 3) & 0x18u) | (flags << 5)) & 0xFFu);
    out->reserved = 0;
    out->time_ms = time_ms;
    return out;
}

int snapshot_wire_unpack(const void *buf, size_t len, float *x, float *y, float *z, float *vx, float *vy, float *vz,
                         int *dir, int *state, int *flags, uint32_t *time_ms) {
    if (!buf || len < SNAPSHOT_WIRE_SIZE) return -1;
    SnapshotWire w;
    memcpy(&w, buf, sizeof w); /* the bytes sit anywhere inside a message string */
    if (x) *x = static_cast<float>(w.x * kFromFixed);
    if (y) *y = static_cast<float>(w.y * kFromFixed);
    if (z) *z = static_cast<float>(w.z * kFromFixed);
    if (vx) *vx = static_cast<float>(w.vx * kFromFixed);
    if (vy) *vy = static_cast<float>(w.vy * kFromFixed);
    if (vz) *vz = static_cast<float>(w.vz * kFromFixed);
    if (dir) *dir = w.bits & 7;
    if (state) *state = (w.bits >> 3) & 3;
    if (flags) *flags = w.bits >> 5;
    if (time_ms) *time_ms = w.time_ms;
    return 0;
}
