/* netw_close: ends and frees a NETWORK in any state (connected or not, with or without running
   threads, plain or TLS, listening, accepted, half set up). Not here: stopping the threads alone
   (netw_stop_thr_engine) or leaving one pool (netw_pool_remove). */
#pragma once

#include "k_network.h"

#define NETW_CLOSE_POLL_USEC 100000 /* one poll of the thread wait and of the drain */
#define NETW_CLOSE_POLLS_PER_SECOND 10
#define NETW_CLOSE_DRAIN_CHUNK 4096 /* bytes read and dropped per drain poll */

/* Waits for the threads (option 1024), leaves every pool, stops the thread engine, sends TLS
   close_notify and waits a bounded time for the peer's, half-closes the socket, drains it
   (option 4096), closes it and frees the record with everything it owns; *netw becomes NULL.
   FALSE only for a NULL netw or *netw. Never call it while holding a pool's lock. */
int netw_close(NETWORK **netw);
