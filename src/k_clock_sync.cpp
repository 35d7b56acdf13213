/*
 * Keeps a running estimate of how far a server's clock is ahead of the local one. A reply is
 * checked for finite values and a plausible round trip, stored in a ring, and the stored sample
 * with the least round trip then supplies the offset. Readers get that offset through a smoothstep
 * blend, so the shown clock glides when the estimate changes. A seed is a provisional single
 * sample, dropped when the first reply is accepted. No clock is read here, so the local times
 * passed in must all come from the same clock.
 */
#include "k_clock_sync.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

/* The offset shown at local time t: the best offset, or the smoothstep blend towards it during
   the second after it changed. */
double shown_offset(const K_CLOCK_SYNC *cs, double t) {
    if (cs->blend_from == cs->best_offset) return cs->best_offset;
    const double w = (t - cs->blend_start) / K_CLOCK_SYNC_BLEND_SEC;
    if (w >= 1.0) return cs->best_offset;
    // A time before the blend began must stop here: with w = -1 the polynomial below would give 5,
    // far past the target.
    if (w <= 0.0) return cs->blend_from;
    // From 2.0 to 3.0 at w = 0.25 the weight is 0.0625 * 2.5 = 0.156, which shows 2.156; at w =
    // 0.5 it shows 2.5.
    return cs->blend_from + (cs->best_offset - cs->blend_from) * w * w * (3.0 - 2.0 * w);
}

}  // namespace

K_CLOCK_SYNC *k_clock_sync_new(void) {
    K_CLOCK_SYNC *cs = NULL;
    K_ALLOC(cs, K_CLOCK_SYNC, 1);
    __k_assert(cs, return NULL);
    k_clock_sync_restart(cs);
    return cs;
}

void k_clock_sync_restart(K_CLOCK_SYNC *cs) {
    __k_assert(cs, return);
    *cs = K_CLOCK_SYNC{};
    // A zeroed last_send would hold the first request back until local time 0.5.
    cs->last_send = K_CLOCK_SYNC_FIRST_SEND;
    k_log(LOG_DEBUG, "k_clock_sync: restarted");
}

void k_clock_sync_delete(K_CLOCK_SYNC **cs) {
    __k_assert(cs, return);
    __k_assert(*cs, return);
    K_FREE(*cs);
}

int clock_sync_compare_double(const void *a, const void *b) {
    const double x = *static_cast<const double *>(a);
    const double y = *static_cast<const double *>(b);
    // Returning the difference as an int would make 0.1 and 0.2 equal.
    return (x > y) - (x < y);
}

void clock_sync_add_sample(K_CLOCK_SYNC *cs, double offset, double rtt, double local_time) {
    __k_assert(cs, return);
    if (!std::isfinite(offset) || !std::isfinite(rtt)) {
        k_log(LOG_WARNING, "k_clock_sync: non-finite sample (offset=%.4f rtt=%.4f), ignoring sample", offset, rtt);
        return;
    }
    // Once the ring is full, index points at the oldest sample: the twelfth overwrites slot 0.
    cs->offsets[cs->index] = offset;
    cs->rtts[cs->index] = rtt;
    cs->index = (cs->index + 1) % K_CLOCK_SYNC_RING_SIZE;
    if (cs->count < K_CLOCK_SYNC_RING_SIZE) cs->count++;

    /* min_element keeps the first of equal round trips: the lower slot wins. */
    const double *best = std::min_element(cs->rtts, cs->rtts + cs->count);
    const double best_offset = cs->offsets[best - cs->rtts];
    if (best_offset != cs->best_offset) {
        // Must run before blend_start and best_offset are overwritten: a change in the middle of a
        // blend then continues from the value on show.
        cs->blend_from = shown_offset(cs, local_time);
        cs->blend_start = local_time;
        cs->best_offset = best_offset;
    }

    double sorted[K_CLOCK_SYNC_RING_SIZE];
    std::copy(cs->rtts, cs->rtts + cs->count, sorted);
    qsort(sorted, (size_t)cs->count, sizeof(double), clock_sync_compare_double);
    const int mid = cs->count / 2;
    // Round trips 0.1, 0.2, 0.3 give 0.2; with 0.4 added they give 0.25. The count is at least 1
    // here.
    cs->median_rtt = (cs->count % 2) ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2.0;
}

int k_clock_sync_process_response(K_CLOCK_SYNC *cs, double client_send_time, double server_time,
                                  double client_recv_time) {
    __k_assert(cs, return FALSE);
    const double rtt = client_recv_time - client_send_time;
    // The server is taken to have answered halfway through the round trip: sent at 10.0, server
    // time 50.1, received at 10.2 gives 50.1 + 0.1 - 10.2 = 40.0.
    const double offset = server_time + rtt / 2.0 - client_recv_time;
    /* The three values come from the network: one NaN or infinity would stay in the ring and in
       every estimate after it, and NaN slips through the range tests below. */
    if (!std::isfinite(rtt) || !std::isfinite(offset)) {
        k_log(LOG_WARNING, "k_clock_sync: non-finite sample (rtt=%.4f server time=%.4f), ignoring sample", rtt,
              server_time);
        return FALSE;
    }
    // A negative round trip would win the minimum for as long as it stayed in the ring.
    if (rtt < 0.0) {
        k_log(LOG_ERR, "k_clock_sync: negative RTT (%.4f), ignoring sample", rtt);
        return FALSE;
    }
    if (rtt > K_CLOCK_SYNC_MAX_RTT) {
        k_log(LOG_WARNING, "k_clock_sync: absurd RTT (%.4f > %.1f), ignoring sample", rtt, K_CLOCK_SYNC_MAX_RTT);
        return FALSE;
    }
    if (cs->seeded) {
        /* The seed was a stand-in: the first real exchange replaces it. */
        cs->index = 0;
        // best_offset is kept, so the shown time blends from the seed to the real offset.
        cs->count = 0;
        cs->seeded = 0;
    }
    clock_sync_add_sample(cs, offset, rtt, client_recv_time);
    k_log(LOG_DEBUG, "k_clock_sync: sample %d, offset=%.4f rtt=%.4f (best offset=%.4f median rtt=%.4f)", cs->count,
          offset, rtt, cs->best_offset, cs->median_rtt);
    return TRUE;
}

int k_clock_sync_seed(K_CLOCK_SYNC *cs, double offset, double rtt) {
    __k_assert(cs, return FALSE);
    if (!std::isfinite(offset)) {
        k_log(LOG_WARNING, "k_clock_sync: non-finite seed offset (%.4f), ignoring seed", offset);
        return FALSE;
    }
    // The negated test catches NaN as well as negative values.
    if (!(rtt >= 0.0) || !std::isfinite(rtt)) rtt = 0.0;
    cs->index = 0;
    cs->count = 0;
    clock_sync_add_sample(cs, offset, rtt, 0.0);
    // Cancels the blend the new sample may have started, so the seed is shown at once.
    cs->blend_from = cs->best_offset;
    cs->blend_start = 0.0;
    cs->seeded = 1;
    k_log(LOG_DEBUG, "k_clock_sync: seeded offset=%.4f (synthetic rtt=%.4f)", offset, rtt);
    return TRUE;
}

double k_clock_sync_server_time(K_CLOCK_SYNC *cs, double local_time) {
    __k_assert(cs, return local_time);
    return local_time + shown_offset(cs, local_time);
}

int k_clock_sync_should_send(K_CLOCK_SYNC *cs, double local_time) {
    __k_assert(cs, return FALSE);
    const double interval = (cs->seeded || cs->count < K_CLOCK_SYNC_FAST_UNTIL_COUNT) ? K_CLOCK_SYNC_FAST_INTERVAL
                                                                                       : K_CLOCK_SYNC_SLOW_INTERVAL;
    return (local_time - cs->last_send >= interval) ? TRUE : FALSE;
}

void k_clock_sync_mark_sent(K_CLOCK_SYNC *cs, double local_time) {
    __k_assert(cs, return);
    // Until this is called after a send, k_clock_sync_should_send keeps answering TRUE.
    cs->last_send = local_time;
}
