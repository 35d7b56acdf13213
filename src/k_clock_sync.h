/* An estimate of a server's clock from request/reply pairs: it trusts the exchange with the
   shortest round trip among the newest samples and hides jumps of the estimate by blending over
   one second. It sends nothing itself: the caller asks when a request is due, sends it, and feeds
   the replies in. All times are seconds as doubles; an offset is server time minus local time. */
#pragma once

#include "k_log.h"

#define K_CLOCK_SYNC_RING_SIZE 11          /* newest samples kept */
#define K_CLOCK_SYNC_MAX_RTT 10.0          /* round trips above this (or below 0) are refused */
#define K_CLOCK_SYNC_BLEND_SEC 1.0         /* a change of the best offset is shown over this long */
#define K_CLOCK_SYNC_FAST_INTERVAL 0.5     /* request interval while seeded or short of samples */
#define K_CLOCK_SYNC_SLOW_INTERVAL 3.0     /* request interval once the ring has enough samples */
#define K_CLOCK_SYNC_FAST_UNTIL_COUNT 5    /* samples held before the slow interval applies */
#define K_CLOCK_SYNC_FIRST_SEND (-3.0)     /* initial last_send: the first request is due at once */

/* One estimator, owned by the one thread that uses it; made by k_clock_sync_new, freed by
   k_clock_sync_delete. Callers may read `count` directly. */
struct K_CLOCK_SYNC {
    double offsets[K_CLOCK_SYNC_RING_SIZE]; /* ring of sample offsets */
    double rtts[K_CLOCK_SYNC_RING_SIZE];    /* round trips of the same samples */
    int index;                              /* slot of the next sample */
    int count;                              /* samples held (slots 0 to count - 1), at most 11 */
    double best_offset;                     /* offset of the held sample with the least round trip */
    double median_rtt;                      /* median round trip of the held samples */
    double last_send;                       /* local time of the last request */
    int seeded;                             /* 1 after a seed until the next real sample */
    double blend_from;                      /* offset shown when best_offset last changed */
    double blend_start;                     /* local time of that change */
};

K_CLOCK_SYNC *k_clock_sync_new(void);              /* fresh estimator; NULL (logged) when out of memory */
void k_clock_sync_delete(K_CLOCK_SYNC **cs);       /* frees, *cs NULL */
/* Back to the state of a new estimator, every sample forgotten: for a link to another server (or
   the same one restarted), whose clock the old samples say nothing about. */
void k_clock_sync_restart(K_CLOCK_SYNC *cs);

/* Samples. A refused sample leaves the estimator unchanged apart from the log line. */
int k_clock_sync_process_response(K_CLOCK_SYNC *cs, double client_send_time, double server_time,
                                  double client_recv_time); /* TRUE taken; FALSE for a round trip outside
                                                               0..10 s or a value that is not finite */
int k_clock_sync_seed(K_CLOCK_SYNC *cs, double offset, double rtt); /* starts afresh from one offset, shown at
                                                                       once; rtt < 0 taken as 0; FALSE for a
                                                                       non-finite offset (nothing changes) */
void clock_sync_add_sample(K_CLOCK_SYNC *cs, double offset, double rtt, double local_time); /* shared step;
                                                                                            non-finite values refused */
int clock_sync_compare_double(const void *a, const void *b); /* ascending, for qsort */

/* Reading and pacing. */
double k_clock_sync_server_time(K_CLOCK_SYNC *cs, double local_time); /* local_time itself for NULL */
int k_clock_sync_should_send(K_CLOCK_SYNC *cs, double local_time);    /* a request is due; FALSE for NULL */
void k_clock_sync_mark_sent(K_CLOCK_SYNC *cs, double local_time);     /* last_send = local_time */
