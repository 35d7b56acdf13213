/* Entity snapshot record. */
#include "snapshot.h"

#include <cstddef>
#include <cmath>
#include <cstring>

#include "k_log.h"

/* The plain conversion of NaN or of a value beyond the target type is undefined: each case is
   taken before it. */
static int32_t pack_position(float v) {
    // The product is taken in double because a float times 256 is exact there and so is the limit
    // 2147483647, which a float would round up to 2147483648. 1.5 gives 384.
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
    // The shifted state is masked with 0x18 to keep its low two bits; flags needs no mask of its
    // own, as the final 0xFF cuts whatever passes bit 7. dir 5, state 2 and flags 1 give 5 | 16 |
    // 32 = 53.
    out->bits = static_cast<uint8_t>(((dir & 7u) | ((state << 3) & 0x18u) | (flags << 5)) & 0xFFu);
    out->reserved = 0;
    out->time_ms = time_ms;
    return out;
}
