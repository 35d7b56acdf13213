/*
 * Stores timed positions in a circular buffer and reads back where an entity was at a slightly
 * earlier server time. A push either ignores the sample, restarts the ring with it or appends it,
 * and on the way learns the usual gap between snapshots. The delay function turns that gap into a
 * delay, which the caller passes to the sampling function; that one searches from the newest
 * sample backward. Server times are compared through the signed difference, so the order survives
 * a wrap of the 32-bit clock.
 */
#include "state/snapshot_ring.h"

#include <algorithm>
#include <cmath>

// Unsigned subtraction wraps, so 5 minus 4294967290 gives 11: the time just after the wrap counts
// as later.
int32_t snapshot_time_diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

uint32_t snapshot_time_from_ms(double ms) {
    if (!std::isfinite(ms)) return 0;
    // Converting an out-of-range double straight to uint32 is undefined, so the remainder is taken
    // first and passes through int64, which also holds negatives: 4294967301.7 becomes 5 and -1
    // becomes 4294967295.
    return static_cast<uint32_t>(static_cast<int64_t>(std::fmod(std::trunc(ms), 4294967296.0)));
}

namespace {

/* The fields are written one by one into the slot: a sample assembled aside and copied whole
   is read back as one wide load over narrow stores, which stalls on every push. */
void put_sample(SnapshotSample &slot, uint32_t time_ms, float x, float y, float z, int dir, int anim) {
    slot.time_ms = time_ms;
    slot.x = x;
    slot.y = y;
    slot.z = z;
    slot.dir = static_cast<uint8_t>(dir & 7);
    slot.anim = static_cast<uint8_t>(anim);
}

// Leaves interval_ms alone, so the measured rhythm outlives a restart. Setting the reset reason is
// left to the callers.
void ring_restart(SnapshotRing *ring, uint32_t time_ms, float x, float y, float z, int dir, int anim) {
    put_sample(ring->samples[0], time_ms, x, y, z, dir, anim);
    ring->head = 0;
    ring->count = 1;
}

int oldest_index(const SnapshotRing *ring) {
    // Adding the size keeps the left side of % from going negative: head 2 with count 5 gives 14.
    return (ring->head - ring->count + 1 + SNAPSHOT_RING_SIZE) % SNAPSHOT_RING_SIZE;
}

}  // namespace

void snapshot_ring_clear(SnapshotRing *ring) {
    if (!ring) return;
    ring->count = 0;
    ring->head = 0;
    ring->reset_reason = SNAPSHOT_RESET_EXPLICIT;
    ring->reset_distance = 0.0f;
}

void snapshot_ring_push(SnapshotRing *ring, uint32_t time_ms, float x, float y, float z, int dir, int anim) {
    if (!ring) return;
    if (ring->count <= 0) {
        ring_restart(ring, time_ms, x, y, z, dir, anim);
        return;
    }
    const SnapshotSample &newest = ring->samples[ring->head];
    const int32_t d = snapshot_time_diff(time_ms, newest.time_ms);
    if (d <= 0) {
        if (d >= -SNAPSHOT_RING_STALE_MS) return; /* duplicate or out of order */
        /* The server's clock went back: nothing in the ring is comparable with this sample. */
        ring->reset_reason = SNAPSHOT_RESET_STALE;
        ring->reset_distance = 0.0f;
        ring_restart(ring, time_ms, x, y, z, dir, anim);
        return;
    }
    // A longer pause is kept out of the estimate, since one silence would otherwise raise the
    // delay for many snapshots after it.
    if (d <= SNAPSHOT_RING_STALE_MS) {
        const float gap = static_cast<float>(d);
        // From an estimate of 100 a gap of 200 gives 200 at once, and a following gap of 100 only
        // brings it down to 185, so the delay stays long enough for late snapshots.
        ring->interval_ms = gap > ring->interval_ms ? gap : 0.85f * ring->interval_ms + 0.15f * gap;
    }
    const float dx = x - newest.x, dy = y - newest.y;
    const float dsq = dx * dx + dy * dy;
    // Only x and y count toward a jump; a change of z alone does not restart the ring.
    if (dsq > SNAPSHOT_RING_JUMP_SQ) {
        /* Interpolating across a jump would draw the entity sliding through walls. */
        ring->reset_reason = SNAPSHOT_RESET_DISCONTINUITY;
        ring->reset_distance = std::sqrt(dsq);
        ring_restart(ring, time_ms, x, y, z, dir, anim);
        return;
    }
    // In a full ring the slot after the head holds the oldest sample, which is overwritten while
    // count stays at 16.
    ring->head = (ring->head + 1) % SNAPSHOT_RING_SIZE;
    put_sample(ring->samples[ring->head], time_ms, x, y, z, dir, anim);
    if (ring->count < SNAPSHOT_RING_SIZE) ring->count++;
}

void snapshot_ring_keep_newest(SnapshotRing *ring) {
    if (!ring || ring->count <= 1) return;
    // The copy has to come before head changes, or the newest sample could no longer be found.
    ring->samples[0] = ring->samples[ring->head];
    ring->count = 1;
    ring->head = 0;
}

void snapshot_ring_seed(SnapshotRing *ring, uint32_t time_ms, float x, float y, float z, int dir, int anim) {
    if (!ring) return;
    ring_restart(ring, time_ms, x, y, z, dir, anim);
    ring->reset_reason = SNAPSHOT_RESET_SEED;
    ring->reset_distance = 0.0f;
}

double snapshot_ring_interp_delay(const SnapshotRing *ring, int min_ms, int max_ms) {
    double delay = SNAPSHOT_RING_DEFAULT_INTERVAL;
    // An interval of 100 ms gives 190 ms. The default above is already a delay and does not go
    // through this formula.
    if (ring && ring->interval_ms > 0.0f) delay = 1.5 * ring->interval_ms + 40.0;
    return std::min(static_cast<double>(max_ms), std::max(static_cast<double>(min_ms), delay));
}

const SnapshotSample *snapshot_ring_newest(const SnapshotRing *ring) {
    if (!ring || ring->count <= 0) return nullptr;
    // Points into the ring itself, so a later push or restart can change what it shows.
    return &ring->samples[ring->head];
}

int snapshot_ring_sample(const SnapshotRing *ring, double server_ms, double delay_ms, SnapshotSample *out) {
    if (!ring || !out || ring->count <= 0) return 0;
    const SnapshotSample &newest = ring->samples[ring->head];
    const uint32_t r = snapshot_time_from_ms(server_ms - delay_ms);
    // Returning here leaves the loop below only render times before the newest sample. A ring of
    // one sample skips that loop and gives its only sample as the oldest.
    if (snapshot_time_diff(r, newest.time_ms) >= 0) {
        *out = newest; /* no extrapolation past the newest sample */
        return 1;
    }
    int newer = ring->head;
    for (int k = 1; k < ring->count; ++k) {
        const int i = (ring->head - k + SNAPSHOT_RING_SIZE) % SNAPSHOT_RING_SIZE;
        const SnapshotSample &a = ring->samples[i];
        // Going backward, the first sample not later than r is the older neighbour, and newer
        // still names the one just after it.
        if (snapshot_time_diff(a.time_ms, r) <= 0) {
            const SnapshotSample &b = ring->samples[newer];
            const int32_t span = snapshot_time_diff(b.time_ms, a.time_ms);
            // With samples at 1000 and 1100 and r at 1025, f is 0.25. Only the position is
            // blended: time, facing and animation come from the older sample.
            double f = span == 0 ? 0.0 : static_cast<double>(snapshot_time_diff(r, a.time_ms)) / span;
            f = std::min(f, 1.0);
            *out = a;
            out->x = static_cast<float>(a.x + f * (b.x - a.x));
            out->y = static_cast<float>(a.y + f * (b.y - a.y));
            out->z = static_cast<float>(a.z + f * (b.z - a.z));
            return 1;
        }
        newer = i;
    }
    *out = ring->samples[oldest_index(ring)];
    return 1;
}

const char *snapshot_ring_reason_text(int reason) {
    switch (reason) {
    case SNAPSHOT_RESET_NONE: return "none";
    case SNAPSHOT_RESET_SEED: return "seed";
    case SNAPSHOT_RESET_EXPLICIT: return "explicit";
    case SNAPSHOT_RESET_DISCONTINUITY: return "DISCONTINUITY";
    case SNAPSHOT_RESET_STALE: return "stale";
    default: return "?";
    }
}
