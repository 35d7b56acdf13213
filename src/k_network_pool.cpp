#include "k_network_pool.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

/* Guards every member's `pools` list: two pools may add or remove the same record at once, each
   under its own lock only. Always taken last and held for a list step, never across a call. */
std::mutex g_member_lists;

/* Keys are the member's socket in decimal, as in every pool of the library. */
struct PoolKey {
    char text[32];
    explicit PoolKey(const NETWORK *netw) { snprintf(text, sizeof(text), "%lld", (long long)netw->link.sock); }
};

void pool_entry_destroy(void *netw) { netw_pool_netw_close(static_cast<NETWORK *>(netw)); }

void unlink_member_list(NETWORK *netw, NETWORK_POOL *netw_pool) {
    std::lock_guard<std::mutex> guard(g_member_lists);
    if (!netw->pools) return;
    LIST_NODE *node = list_search(netw->pools, netw_pool);
    if (node && !remove_list_node_f(netw->pools, node)) {
        netw_add_error(netw, "Network id %zu could not be removed !", (size_t)netw->link.sock);
        k_log(LOG_ERR, "Network id %zu could not be removed !", (size_t)netw->link.sock);
    }
}

void pool_unref(NETWORK_POOL *netw_pool) {
    if (netw_pool->refs.fetch_sub(1) != 1) return;
    K_DESTROY_LOCK(netw_pool->rwlock);
    netw_pool->refs.~atomic();
    free(netw_pool);
}

/* Calls f(member) for every member, buckets in index order, each bucket first to last. */
template <typename F>
void for_each_member(HASH_TABLE *table, F f) {
    for (size_t i = 0; i < table->size; i++) {
        list_foreach(lnode, table->hash_table[i]) {
            HASH_NODE *hnode = static_cast<HASH_NODE *>(lnode->ptr);
            if (hnode && hnode->type == HASH_PTR && hnode->data.ptr) f(static_cast<NETWORK *>(hnode->data.ptr));
        }
    }
}

}  // namespace

NETWORK_POOL *netw_new_pool(size_t nb_min_element) {
    NETWORK_POOL *netw_pool = NULL;
    K_ALLOC(netw_pool, NETWORK_POOL, 1);
    __k_assert(netw_pool, return NULL);
    netw_pool->pool = new_ht(nb_min_element);
    __k_assert(netw_pool->pool, free(netw_pool); return NULL);
    new (&netw_pool->refs) std::atomic<int>(1);
    K_INIT_LOCK(netw_pool->rwlock);
    return netw_pool;
}

int netw_destroy_pool(NETWORK_POOL **netw_pool) {
    __k_assert(netw_pool && (*netw_pool), return FALSE);
    NETWORK_POOL *p = *netw_pool;
    K_WRITE_LOCK(p->rwlock);
    if (p->pool) {
        /* Members outlive the pool: they must not keep a pointer to it for netw_close. */
        for_each_member(p->pool, [p](NETWORK *member) { unlink_member_list(member, p); });
        destroy_ht(&p->pool);
    }
    K_UNLOCK(p->rwlock);
    *netw_pool = NULL;
    pool_unref(p);
    return TRUE;
}

int netw_pool_add(NETWORK_POOL *netw_pool, NETWORK *netw) {
    __k_assert(netw_pool, return FALSE);
    __k_assert(netw, return FALSE);
    k_log(LOG_DEBUG, "Trying to add %lld to %p", (long long)netw->link.sock, (void *)netw_pool->pool);
    const PoolKey key(netw);
    int result = FALSE;
    K_WRITE_LOCK(netw_pool->rwlock);
    if (netw_pool->pool && ht_get_node(netw_pool->pool, key.text)) {
        netw_add_error(netw, "Network id %zu already added !", (size_t)netw->link.sock);
        k_log(LOG_ERR, "Network id %zu already added !", (size_t)netw->link.sock);
    } else {
        if (netw_pool->pool && ht_put_ptr(netw_pool->pool, key.text, netw, pool_entry_destroy, NULL)) {
            {
                std::lock_guard<std::mutex> guard(g_member_lists);
                result = netw->pools ? list_push(netw->pools, netw_pool, NULL) : FALSE;
            }
            /* An entry the record does not know of would outlive its netw_close. */
            if (!result) ht_remove(netw_pool->pool, key.text);
        }
        if (result) {
            k_log(LOG_DEBUG, "added netw %zu to pool %p", (size_t)netw->link.sock, (void *)netw_pool);
        } else {
            netw_add_error(netw, "could not add netw %zu to pool %p", (size_t)netw->link.sock, (void *)netw_pool);
            k_log(LOG_ERR, "could not add netw %zu to pool %p", (size_t)netw->link.sock, (void *)netw_pool);
        }
    }
    K_UNLOCK(netw_pool->rwlock);
    return result;
}

int netw_pool_remove(NETWORK_POOL *netw_pool, NETWORK *netw) {
    __k_assert(netw_pool, return FALSE);
    __k_assert(netw, return FALSE);
    const PoolKey key(netw);
    K_WRITE_LOCK(netw_pool->rwlock);
    void *stored = NULL;
    /* The key is only a socket number: a record that merely shares the number with a member
       (its own socket closed and reused) must not take that member out. */
    const bool member = netw_pool->pool && ht_get_node(netw_pool->pool, key.text) &&
                        ht_get_ptr(netw_pool->pool, key.text, &stored) && stored == netw;
    if (!member) {
        netw_add_error(netw, "Network id %zu already removed !", (size_t)netw->link.sock);
        k_log(LOG_ERR, "Network id %zu already removed !", (size_t)netw->link.sock);
        K_UNLOCK(netw_pool->rwlock);
        return FALSE;
    }
    ht_remove(netw_pool->pool, key.text);
    unlink_member_list(netw, netw_pool);
    K_UNLOCK(netw_pool->rwlock);
    k_log(LOG_DEBUG, "Network id %zu removed !", (size_t)netw->link.sock);
    return TRUE;
}

int netw_pool_broadcast(NETWORK_POOL *netw_pool, NETWORK *from, K_STR *net_msg) {
    __k_assert(netw_pool, return FALSE);
    __k_assert(net_msg, return FALSE);
    K_READ_LOCK(netw_pool->rwlock);
    if (!netw_pool->pool) {
        k_log(LOG_ERR, "Error in ht_foreach, %s is NULL", "netw_pool->pool");
    } else if (netw_pool->pool->mode != HASH_CLASSIC) {
        k_log(LOG_ERR, "Error in ht_foreach( %s , %s ) unsupportted mode %d", "node", "netw_pool->pool",
              (int)netw_pool->pool->mode);
    } else {
        for_each_member(netw_pool->pool, [from, net_msg](NETWORK *member) {
            if (from && member->link.sock == from->link.sock) return;
            K_STR *copy = kstrdup(net_msg);
            if (copy && !netw_add_msg(member, copy)) free_kstr(copy);
        });
    }
    K_UNLOCK(netw_pool->rwlock);
    return TRUE;
}

size_t netw_pool_nbclients(NETWORK_POOL *netw_pool) {
    __k_assert(netw_pool, return 0);
    K_READ_LOCK(netw_pool->rwlock);
    const size_t count = netw_pool->pool ? netw_pool->pool->nb_keys : 0;
    K_UNLOCK(netw_pool->rwlock);
    return count;
}

void netw_pool_netw_close(NETWORK *netw) {
    __k_assert(netw, return);
    k_log(LOG_DEBUG, "Network pool %p: network id %zu still active !!", (void *)netw, (size_t)netw->link.sock);
}

int netw_pool_leave_all(NETWORK *netw) {
    __k_assert(netw, return FALSE);
    for (;;) {
        NETWORK_POOL *p;
        {
            std::lock_guard<std::mutex> guard(g_member_lists);
            if (!netw->pools || !netw->pools->start) break;
            p = static_cast<NETWORK_POOL *>(netw->pools->start->ptr);
            /* The pin keeps the pool's memory and lock alive if its owner destroys it now. */
            p->refs.fetch_add(1);
        }
        if (!netw_pool_remove(p, netw)) unlink_member_list(netw, p); /* detached meanwhile */
        pool_unref(p);
    }
    std::lock_guard<std::mutex> guard(g_member_lists);
    if (netw->pools) list_destroy(&netw->pools);
    return TRUE;
}
