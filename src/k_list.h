/* LIST, the library's doubly linked list of untyped payload pointers, each node carrying the
   destructor of its payload. Callers walk it directly from `start` through `next`. No locks:
   lists shared between threads are guarded by their owners. */
#pragma once

#include <cstddef>

#include "k_log.h"

/* One node; owned by its list while linked. */
struct LIST_NODE {
    void *ptr;                      /* the payload */
    void (*destroy_func)(void *);   /* called on ptr by list_empty and list_destroy; may be NULL */
    LIST_NODE *next;                /* towards end; NULL on the last node */
    LIST_NODE *prev;                /* towards start; NULL on the first node */
};

/* The list owns its nodes, and a payload only through its node's destroy_func: taking a payload
   out hands it back without calling the destructor. */
struct LIST {
    size_t nb_items;     /* number of nodes */
    size_t nb_max_items; /* 0 (or SIZE_MAX) means no limit */
    LIST_NODE *start;
    LIST_NODE *end;
};

#define K_LIST_NO_LIMIT 0

typedef void (*LIST_DESTROY_FUNC)(void *);
typedef int (*LIST_COMPARE_FUNC)(const void *new_payload, const void *existing_payload);

/* Creation and nodes */
LIST *new_generic_list(size_t max_items);
LIST_NODE *new_list_node(void *ptr, LIST_DESTROY_FUNC destructor); /* unlinked */

/* Adding a payload: TRUE, or FALSE (nothing allocated, payload still the caller's). The limit is
   tested before any allocation. */
int list_push(LIST *list, void *ptr, LIST_DESTROY_FUNC destructor);    /* at end */
int list_unshift(LIST *list, void *ptr, LIST_DESTROY_FUNC destructor); /* at start */
int list_push_sorted(LIST *list, void *ptr, LIST_COMPARE_FUNC comparator,
                     LIST_DESTROY_FUNC destructor); /* ascending; after its equals */
int list_unshift_sorted(LIST *list, void *ptr, LIST_COMPARE_FUNC comparator,
                        LIST_DESTROY_FUNC destructor); /* ascending; before its equals */

/* Adding a ready node (its payload may be NULL) */
int list_node_push(LIST *list, LIST_NODE *node);
int list_node_unshift(LIST *list, LIST_NODE *node);

/* Taking out: the node is freed and its payload returned without its destructor; NULL when empty. */
void *list_pop_f(LIST *list);
void *list_shift_f(LIST *list, const char *file, size_t line);
LIST_NODE *list_node_pop(LIST *list);   /* the unlinked node itself, links cleared */
LIST_NODE *list_node_shift(LIST *list);
LIST_NODE *list_node_remove(LIST *list, LIST_NODE *node); /* node must belong to list; unlinked, links
                                                            cleared, the caller's; NULL for a NULL argument */
void *remove_list_node_f(LIST *list, LIST_NODE *node); /* node must belong to list */

#define list_pop(__LIST__, __TYPE__) static_cast<__TYPE__ *>(list_pop_f(__LIST__))
#define list_shift(__LIST__, __TYPE__) static_cast<__TYPE__ *>(list_shift_f(__LIST__, __FILE__, __LINE__))
#define remove_list_node(__LIST__, __NODE__, __TYPE__) static_cast<__TYPE__ *>(remove_list_node_f(__LIST__, __NODE__))

/* Walk every node from start; the body may not remove the current node (use
   list_foreach_safe for that). */
#define list_foreach(__NODE__, __LIST__) for (LIST_NODE *__NODE__ = (__LIST__)->start; __NODE__; __NODE__ = __NODE__->next)
#define list_foreach_safe(__NODE__, __NEXT__, __LIST__)                                          \
    for (LIST_NODE *__NODE__ = (__LIST__)->start, *__NEXT__ = __NODE__ ? __NODE__->next : nullptr; __NODE__; \
         __NODE__ = __NEXT__, __NEXT__ = __NODE__ ? __NODE__->next : nullptr)

/* Searching, by payload identity or a predicate */
LIST_NODE *list_search(LIST *list, const void *ptr);
LIST_NODE *list_search_with_f(LIST *list, int (*check)(void *payload));

/* Emptying and destroying */
int list_empty(LIST *list);                                  /* node destructors; limit kept */
int list_empty_with_f(LIST *list, LIST_DESTROY_FUNC destructor); /* destructor (or none) for every payload */
int list_destroy(LIST **list);                               /* empties, frees, sets *list NULL */

/* Small blocks from the per-thread pool the nodes and list records come from, for payloads made
   and freed as often as nodes (a message's numbers and string records). A block holds
   LIST_SMALL_BLOCK_SIZE bytes aligned for any scalar and comes from malloc: free() takes it as
   well, it only does not return to the pool then. */
#define LIST_SMALL_BLOCK_SIZE 32
/* A zeroed block, or NULL with the failure logged as K_ALLOC logs it under expr and type. */
void *list_small_block_alloc(const char *expr, const char *type, const char *file, const char *func, int line);
void list_small_block_free(void *block);    /* a LIST_DESTROY_FUNC: a block of the pool (any node
                                               or list record is one), or NULL */
void list_small_block_recycle(void *block); /* any block from malloc: pooled when it is large enough,
                                               else freed; NULL ignored */

template <typename T>
T *list_small_alloc_logged(const char *expr, const char *type, const char *file, const char *func, int line) {
    static_assert(sizeof(T) <= LIST_SMALL_BLOCK_SIZE && alignof(T) <= alignof(std::max_align_t), "T fits a small block");
    return static_cast<T *>(list_small_block_alloc(expr, type, file, func, line));
}
/* K_ALLOC of one __TYPE__ from the small-block pool, logged as K_ALLOC logs. */
#define K_SMALL_ALLOC(__PTR__, __TYPE__) \
    ((__PTR__) = list_small_alloc_logged<__TYPE__>(#__PTR__, #__TYPE__, __FILE__, __func__, __LINE__))
