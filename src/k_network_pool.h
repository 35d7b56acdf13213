/* NETWORK_POOL: a set of connections keyed by their socket, for servers that count their
   clients and send one payload to all of them but one. A pool never owns, opens or closes its
   members. Not a connection manager: see k_network_close for leaving every pool on close. */
#pragma once

#include <atomic>
#include <pthread.h>

#include "k_hash.h"
#include "k_network.h"

/* Made by netw_new_pool, released by netw_destroy_pool, which detaches the members still in it
   (their `pools` lists forget the pool) without closing them. Lock order: the pool's rwlock,
   then a member's sendbolt (broadcast) or the process-wide lock of the members' pool lists;
   never netw_close while holding a pool's lock. */
struct NETWORK_POOL {
    HASH_TABLE *pool;         /* "%lld" of the member's socket -> NETWORK*; NULL once destroyed */
    pthread_rwlock_t rwlock;  /* writers: add, remove, destroy; readers: broadcast, count */
    std::atomic<int> refs;    /* the owner's reference plus closes pinning it while they leave */
};

NETWORK_POOL *netw_new_pool(size_t nb_min_element);  /* table of that many buckets, or NULL */
int netw_destroy_pool(NETWORK_POOL **netw_pool);     /* detaches members, frees, *netw_pool NULL */
int netw_pool_add(NETWORK_POOL *netw_pool, NETWORK *netw);     /* FALSE when its socket is in */
int netw_pool_remove(NETWORK_POOL *netw_pool, NETWORK *netw);  /* FALSE when it is not a member */
int netw_pool_broadcast(NETWORK_POOL *netw_pool, NETWORK *from, K_STR *net_msg); /* a copy to each
                                                        member but from (NULL: all); msg stays yours */
size_t netw_pool_nbclients(NETWORK_POOL *netw_pool);  /* members, 0 for NULL */
void netw_pool_netw_close(NETWORK *netw);             /* entry destructor: logs, closes nothing */

/* For netw_close: takes the record out of every pool that holds it, one pool at a time, each
   pool pinned so that a destroy running at the same time cannot free it under us. */
int netw_pool_leave_all(NETWORK *netw);
