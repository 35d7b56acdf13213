#include "k_list.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define K_LIST_POISON(block) ASAN_POISON_MEMORY_REGION((block), LIST_SMALL_BLOCK_SIZE)
#define K_LIST_UNPOISON(block) ASAN_UNPOISON_MEMORY_REGION((block), LIST_SMALL_BLOCK_SIZE)
#else
#define K_LIST_POISON(block) ((void)0)
#define K_LIST_UNPOISON(block) ((void)0)
#endif

static_assert(sizeof(LIST_NODE) <= LIST_SMALL_BLOCK_SIZE && sizeof(LIST) <= LIST_SMALL_BLOCK_SIZE,
              "nodes and list records come from the small-block pool");

namespace {

/* Freed nodes (and the other small blocks) wait in a per-thread stack for the next one the same
   thread makes, so a queue's push and shift cost no allocator call. Every block is still one of
   its own from malloc: a node handed to a caller (new_list_node, list_node_shift) stays the
   caller's to free(), and a block made by one thread may be freed by another. A thread keeps at
   most SMALL_BLOCK_POOL_MAX of them and frees them when it ends. The stack is an array of
   pointers rather than a chain through the blocks, so taking one never waits on the memory of a
   block freed long ago. Under AddressSanitizer a pooled block is poisoned, so a use after its
   release is still caught. */
constexpr size_t SMALL_BLOCK_POOL_MAX = 4096;

struct BlockPool {
    void **slots;     /* SMALL_BLOCK_POOL_MAX entries once the pool is open */
    size_t count;
    size_t limit;     /* 0 until the thread's first release opens the pool, and after it closed */
    bool closed;
};

/* Plain data, so every access is a bare thread-local read; the reaper below, whose destructor
   needs a guarded thread-local, is touched only when a thread opens its pool. */
thread_local BlockPool t_pool{nullptr, 0, 0, false};

struct BlockPoolReaper {
    bool armed = false;
    ~BlockPoolReaper() {
        BlockPool &pool = t_pool;
        while (pool.count > 0) {
            void *block = pool.slots[--pool.count];
            K_LIST_UNPOISON(block);
            free(block);
        }
        free(pool.slots);
        pool.slots = nullptr;
        pool.limit = 0;
        pool.closed = true; /* blocks released later in this thread's exit are freed at once */
    }
};
thread_local BlockPoolReaper t_pool_reaper;

/* A block from the pool, or NULL when it holds none. */
inline void *reuse_block() {
    BlockPool &pool = t_pool;
    if (pool.count == 0) return nullptr;
    void *block = pool.slots[--pool.count];
    K_LIST_UNPOISON(block);
    return block;
}

inline void pool_block(BlockPool &pool, void *block) {
    K_LIST_POISON(block);
    pool.slots[pool.count++] = block;
}

[[gnu::noinline]] void release_block_slow(void *block) {
    BlockPool &pool = t_pool;
    if (pool.limit == 0 && !pool.closed) {
        /* A thread that cannot get its stack simply has no pool. */
        pool.slots = static_cast<void **>(malloc(SMALL_BLOCK_POOL_MAX * sizeof(void *)));
        pool.closed = !pool.slots;
        if (pool.slots) {
            t_pool_reaper.armed = true;
            pool.limit = SMALL_BLOCK_POOL_MAX;
        }
    }
    if (pool.count >= pool.limit) {
        free(block);
        return;
    }
    pool_block(pool, block);
}

inline void release_block(void *block) {
    BlockPool &pool = t_pool;
    if (pool.count >= pool.limit) return release_block_slow(block);
    pool_block(pool, block);
}

/* A zeroed block that does not come from the pool, the failure logged as K_ALLOC logs it. From
   malloc: glibc's calloc of a small size passes by its per-thread cache, which malloc takes
   from, and blocks handed to callers come back there through free(). */
void *fresh_block(const char *expr, const char *type, const char *file, const char *func, int line) {
    if (void *block = malloc(LIST_SMALL_BLOCK_SIZE)) {
        /* The compiler would make malloc and memset one calloc again. */
        asm volatile("" : : "r"(block) : "memory");
        return memset(block, 0, LIST_SMALL_BLOCK_SIZE);
    }
    return k_calloc_logged(1, LIST_SMALL_BLOCK_SIZE, expr, type, file, func, line);
}

/* A zeroed node from the pool, or NULL when it holds none. */
inline LIST_NODE *reuse_node() {
    void *block = reuse_block();
    return block ? new (block) LIST_NODE{} : nullptr;
}

inline void release_node(LIST_NODE *node) { release_block(node); }

/* A node for ptr: the pool's when it has one, else new_list_node's (which logs a failure). */
inline LIST_NODE *node_for(void *ptr, LIST_DESTROY_FUNC destructor) {
    LIST_NODE *node = reuse_node();
    if (!node) return new_list_node(ptr, destructor);
    node->ptr = ptr;
    node->destroy_func = destructor;
    return node;
}

/* The shared paths below log under func, the public function that was called, as each of them
   did on its own. */

/* true (and logged) when list is at its limit. */
bool refuse_when_full(const LIST *list, const char *func) {
    if (list->nb_max_items == 0 || list->nb_items < list->nb_max_items) return false;
    _k_log(LOG_ERR, __FILE__, func, __LINE__, "list is full");
    return true;
}

void link_at_end(LIST *list, LIST_NODE *node) {
    node->next = nullptr;
    node->prev = list->end;
    if (list->end)
        list->end->next = node;
    else
        list->start = node;
    list->end = node;
    list->nb_items++;
}

void link_at_start(LIST *list, LIST_NODE *node) {
    node->prev = nullptr;
    node->next = list->start;
    if (list->start)
        list->start->prev = node;
    else
        list->end = node;
    list->start = node;
    list->nb_items++;
}

void link_after(LIST *list, LIST_NODE *at, LIST_NODE *node) {
    if (at == list->end) return link_at_end(list, node);
    node->prev = at;
    node->next = at->next;
    at->next->prev = node;
    at->next = node;
    list->nb_items++;
}

void link_before(LIST *list, LIST_NODE *at, LIST_NODE *node) {
    if (at == list->start) return link_at_start(list, node);
    node->next = at;
    node->prev = at->prev;
    at->prev->next = node;
    at->prev = node;
    list->nb_items++;
}

/* Leaves node's own links cleared so a node handed back to a caller points nowhere. */
void unlink_node(LIST *list, LIST_NODE *node) {
    if (node->prev)
        node->prev->next = node->next;
    else
        list->start = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        list->end = node->prev;
    node->next = node->prev = nullptr;
    /* A caller that linked nodes by hand may have left the count short; never wrap it. */
    if (list->nb_items > 0) list->nb_items--;
}

void *take_payload(LIST *list, LIST_NODE *node) {
    unlink_node(list, node);
    void *ptr = node->ptr;
    release_node(node);
    return ptr;
}

void *destructor_as_pointer(LIST_DESTROY_FUNC destructor) { return reinterpret_cast<void *>(destructor); }

enum class End { Start, Finish };

/* Adds ptr at one end through list_push or list_unshift, logging a failure under func. */
int add_at_end(LIST *list, void *ptr, LIST_DESTROY_FUNC destructor, End end, const char *func) {
    const bool finish = end == End::Finish;
    if ((finish ? list_push : list_unshift)(list, ptr, destructor) == TRUE) return TRUE;
    _k_log(LOG_ERR, __FILE__, func, __LINE__, "Couldn't %s in list %p ptr %p with destructor %p",
           finish ? "list_push" : "list_unshift", static_cast<void *>(list), ptr, destructor_as_pointer(destructor));
    return FALSE;
}

/* The sorted inserts after their checks. The scan starts at `from` and stops at the first node
   ptr does not sort beyond (from the end: not before; from the start: not after), so equal
   payloads keep insertion order when pushed and put the newest first when unshifted. An empty
   list, or a scan that finds no such node, puts ptr at an end. */
int insert_sorted(LIST *list, void *ptr, LIST_COMPARE_FUNC comparator, LIST_DESTROY_FUNC destructor, End from,
                  const char *func) {
    const bool from_finish = from == End::Finish;
    LIST_NODE *first = from_finish ? list->end : list->start;
    if (!first) return add_at_end(list, ptr, destructor, from, func);
    for (LIST_NODE *node = first; node; node = from_finish ? node->prev : node->next) {
        const int order = comparator(ptr, node->ptr);
        if (from_finish ? order < 0 : order > 0) continue;
        LIST_NODE *newnode = node_for(ptr, destructor);
        if (!newnode) {
            _k_log(LOG_DEBUG, __FILE__, func, __LINE__, "if( !(%s) ) assert at line %d of %s", "newnode", __LINE__,
                   __FILE__);
            _k_log(LOG_ERR, __FILE__, func, __LINE__, "Couldn't allocate new node");
            return FALSE;
        }
        (from_finish ? link_after : link_before)(list, node, newnode);
        return TRUE;
    }
    return add_at_end(list, ptr, destructor, from_finish ? End::Start : End::Finish, func);
}

/* Frees every node, handing each payload to the destructor chosen for it. */
template <typename Choose>
void free_all_nodes(LIST *list, Choose choose_destructor) {
    LIST_NODE *node = list->start;
    while (node) {
        LIST_NODE *next = node->next;
        if (LIST_DESTROY_FUNC destructor = choose_destructor(node)) destructor(node->ptr);
        release_node(node);
        node = next;
    }
    list->nb_items = 0;
    list->start = list->end = nullptr;
}

}  // namespace

LIST *new_generic_list(size_t max_items) {
    LIST *list = nullptr;
    K_SMALL_ALLOC(list, LIST);
    __k_assert(list, return nullptr);
    list->nb_max_items = max_items;
    return list;
}

LIST_NODE *new_list_node(void *ptr, LIST_DESTROY_FUNC destructor) {
    LIST_NODE *node = reuse_node();
    if (!node) node = static_cast<LIST_NODE *>(fresh_block("node", "LIST_NODE", __FILE__, __func__, __LINE__));
    __k_assert(node, k_log(LOG_ERR, "Error allocating node for ptr %p", ptr); return nullptr);
    node->ptr = ptr;
    node->destroy_func = destructor;
    return node;
}

int list_push(LIST *list, void *ptr, LIST_DESTROY_FUNC destructor) {
    __k_assert(list, k_log(LOG_ERR, "invalid list: NULL"); return FALSE);
    __k_assert(ptr, k_log(LOG_ERR, "invalid ptr: NULL"); return FALSE);
    if (refuse_when_full(list, __func__)) return FALSE;
    LIST_NODE *node = node_for(ptr, destructor);
    __k_assert(node, k_log(LOG_ERR, "Couldn't allocate new node"); return FALSE);
    link_at_end(list, node);
    return TRUE;
}

int list_unshift(LIST *list, void *ptr, LIST_DESTROY_FUNC destructor) {
    __k_assert(list, k_log(LOG_ERR, "invalid list: NULL"); return FALSE);
    __k_assert(ptr, k_log(LOG_ERR, "invalid ptr: NULL"); return FALSE);
    if (refuse_when_full(list, __func__)) return FALSE;
    LIST_NODE *node = node_for(ptr, destructor);
    __k_assert(node, k_log(LOG_ERR, "Couldn't allocate new node"); return FALSE);
    link_at_start(list, node);
    return TRUE;
}

int list_push_sorted(LIST *list, void *ptr, LIST_COMPARE_FUNC comparator, LIST_DESTROY_FUNC destructor) {
    __k_assert(list, k_log(LOG_ERR, "invalid list: NULL"); return FALSE);
    __k_assert(ptr, k_log(LOG_ERR, "invalid ptr: NULL"); return FALSE);
    __k_assert(comparator, k_log(LOG_ERR, "invalid comparator: NULL"); return FALSE);
    if (refuse_when_full(list, __func__)) return FALSE;
    return insert_sorted(list, ptr, comparator, destructor, End::Finish, __func__);
}

int list_unshift_sorted(LIST *list, void *ptr, LIST_COMPARE_FUNC comparator, LIST_DESTROY_FUNC destructor) {
    __k_assert(list, k_log(LOG_ERR, "invalid list: NULL"); return FALSE);
    __k_assert(ptr, k_log(LOG_ERR, "invalid ptr: NULL"); return FALSE);
    __k_assert(comparator, k_log(LOG_ERR, "invalid comparator: NULL"); return FALSE);
    if (refuse_when_full(list, __func__)) return FALSE;
    return insert_sorted(list, ptr, comparator, destructor, End::Start, __func__);
}

int list_node_push(LIST *list, LIST_NODE *node) {
    __k_assert(list, k_log(LOG_ERR, "invalid list: NULL"); return FALSE);
    __k_assert(node, k_log(LOG_ERR, "invalid node: NULL"); return FALSE);
    if (refuse_when_full(list, __func__)) return FALSE;
    link_at_end(list, node);
    return TRUE;
}

int list_node_unshift(LIST *list, LIST_NODE *node) {
    __k_assert(list, k_log(LOG_ERR, "invalid list: NULL"); return FALSE);
    __k_assert(node, k_log(LOG_ERR, "invalid node: NULL"); return FALSE);
    if (refuse_when_full(list, __func__)) return FALSE;
    link_at_start(list, node);
    return TRUE;
}

void *list_pop_f(LIST *list) {
    __k_assert(list, k_log(LOG_ERR, "invalid list: NULL"); return nullptr);
    if (!list->end) return nullptr;
    return take_payload(list, list->end);
}

void *list_shift_f(LIST *list, const char *file, size_t line) {
    __k_assert(list, k_log(LOG_ERR, "%s:%zu: invalid list: NULL", file ? file : "NULL", line); return nullptr);
    if (!list->start) return nullptr;
    return take_payload(list, list->start);
}

LIST_NODE *list_node_pop(LIST *list) {
    __k_assert(list, k_log(LOG_ERR, "invalid list: NULL"); return nullptr);
    LIST_NODE *node = list->end;
    if (node) unlink_node(list, node);
    return node;
}

LIST_NODE *list_node_shift(LIST *list) {
    __k_assert(list, k_log(LOG_ERR, "invalid list: NULL"); return nullptr);
    LIST_NODE *node = list->start;
    if (node) unlink_node(list, node);
    return node;
}

LIST_NODE *list_node_remove(LIST *list, LIST_NODE *node) {
    __k_assert(list, k_log(LOG_ERR, "invalid list: NULL"); return nullptr);
    __k_assert(node, k_log(LOG_ERR, "invalid node: NULL"); return nullptr);
    unlink_node(list, node);
    return node;
}

void *remove_list_node_f(LIST *list, LIST_NODE *node) {
    __k_assert(list, k_log(LOG_ERR, "can't remove from NULL list"); return nullptr);
    __k_assert(list->start, k_log(LOG_ERR, "can't remove from NULL list->start"); return nullptr);
    __k_assert(list->end, k_log(LOG_ERR, "can't remove from NULL list->end"); return nullptr);
    __k_assert(node, k_log(LOG_ERR, "can't remove from NULL node"); return nullptr);
    return take_payload(list, node);
}

LIST_NODE *list_search(LIST *list, const void *ptr) {
    __k_assert(list, return nullptr);
    list_foreach(node, list) {
        if (node->ptr == ptr) return node;
    }
    return nullptr;
}

LIST_NODE *list_search_with_f(LIST *list, int (*check)(void *payload)) {
    __k_assert(list, return nullptr);
    __k_assert(check, return nullptr);
    list_foreach(node, list) {
        if (check(node->ptr)) return node;
    }
    return nullptr;
}

int list_empty(LIST *list) {
    __k_assert(list, k_log(LOG_ERR, "list is NULL"); return FALSE);
    free_all_nodes(list, [](const LIST_NODE *node) { return node->destroy_func; });
    return TRUE;
}

int list_empty_with_f(LIST *list, LIST_DESTROY_FUNC destructor) {
    __k_assert(list, k_log(LOG_ERR, "list is NULL"); return FALSE);
    free_all_nodes(list, [destructor](const LIST_NODE *) { return destructor; });
    return TRUE;
}

int list_destroy(LIST **list) {
    __k_assert(list && (*list), k_log(LOG_ERR, "list already destroyed"); return FALSE);
    list_empty(*list);
    release_block(*list);
    *list = nullptr;
    return TRUE;
}

void *list_small_block_alloc(const char *expr, const char *type, const char *file, const char *func, int line) {
    if (void *block = reuse_block()) return memset(block, 0, LIST_SMALL_BLOCK_SIZE);
    return fresh_block(expr, type, file, func, line);
}

void list_small_block_free(void *block) {
    if (block) release_block(block);
}

void list_small_block_recycle(void *block) {
    if (!block) return;
    if (malloc_usable_size(block) >= LIST_SMALL_BLOCK_SIZE)
        release_block(block);
    else
        free(block);
}
