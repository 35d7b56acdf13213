/* The ring of the newest timed snapshots of one entity, from which entities other than the local
   player are drawn a little in the past by interpolating in the server's time. Plain functions of
   the record and the times handed to them: no clock, no configuration, no allocation. Which
   source draws an entity is the display update's (entity_motion). Main thread only. */
#pragma once

#include <cstdint>

#define SNAPSHOT_RING_SIZE 16               /* samples kept per entity */
#define SNAPSHOT_RING_STALE_MS 999          /* a sample older than the newest by more restarts the ring */
#define SNAPSHOT_RING_JUMP_SQ 9.0f          /* a sample farther than 3 tiles from the newest restarts it */
#define SNAPSHOT_RING_DEFAULT_INTERVAL 150.0 /* delay estimate before any interval was measured */

/* Why the ring last restarted; snapshot_ring_reason_text gives the diagnostics' words. */
enum SnapshotResetReason : uint8_t {
    SNAPSHOT_RESET_NONE = 0,
    SNAPSHOT_RESET_SEED = 1,
    SNAPSHOT_RESET_EXPLICIT = 2,
    SNAPSHOT_RESET_DISCONTINUITY = 3,
    SNAPSHOT_RESET_STALE = 4,
};

/* One timed position. */
struct SnapshotSample {
    uint32_t time_ms; /* server milliseconds; compared as signed 32-bit differences, so it may wrap */
    float x, y, z;
    uint8_t dir;      /* facing 0-7 */
    uint8_t anim;     /* animation state as sent */
};

/* Inside each ClientEntity; zeroed it is an empty ring. */
struct SnapshotRing {
    SnapshotSample samples[SNAPSHOT_RING_SIZE];
    int32_t count;          /* 0-16 */
    int32_t head;           /* index of the newest sample */
    uint8_t reset_reason;   /* SnapshotResetReason */
    float reset_distance;   /* tiles of the jump behind a DISCONTINUITY restart, else 0 */
    float interval_ms;      /* running estimate of the time between snapshots; 0 until measured */
};

/* Every function does nothing for a NULL ring (the delay then uses the default estimate). */
void snapshot_ring_clear(SnapshotRing *ring);        /* empty, reason "explicit" */
/* Adds a sample at server time time_ms: drops one up to 999 ms older than the newest (or equal),
   restarts on an older one ("stale") or one more than 3 tiles away ("DISCONTINUITY"), updates the
   interval estimate (rises at once, decays by 0.85) for gaps up to 999 ms. dir is kept AND 7. */
void snapshot_ring_push(SnapshotRing *ring, uint32_t time_ms, float x, float y, float z, int dir, int anim);
void snapshot_ring_keep_newest(SnapshotRing *ring);  /* only the newest sample stays, at index 0 */
void snapshot_ring_seed(SnapshotRing *ring, uint32_t time_ms, float x, float y, float z, int dir, int anim);
                                                     /* restarts with this one sample, reason "seed" */
/* 1.5 x interval + 40 ms (150 before any interval), held to [min_ms, max_ms] (max wins). */
double snapshot_ring_interp_delay(const SnapshotRing *ring, int min_ms, int max_ms);
/* The sample at render time server_ms - delay_ms (truncated to whole ms): interpolated between the
   two samples around it, the oldest when it lies before all of them, the newest (never
   extrapolated) at or after it. 1, or 0 with out untouched for an empty or NULL ring. */
int snapshot_ring_sample(const SnapshotRing *ring, double server_ms, double delay_ms, SnapshotSample *out);
const SnapshotSample *snapshot_ring_newest(const SnapshotRing *ring); /* NULL when empty */
const char *snapshot_ring_reason_text(int reason);   /* "none", "seed", "explicit", "DISCONTINUITY", "stale";
                                                        "?" for another value */
/* a - b of two server times as a signed 32-bit difference of their uint32 values. */
int32_t snapshot_time_diff(uint32_t a, uint32_t b);
/* Server milliseconds held as a double (the clock estimate's seconds x 1000) as the uint32 the
   server stamps: truncated toward zero and wrapped modulo 2^32; 0 for a value that is not finite. */
uint32_t snapshot_time_from_ms(double ms);
