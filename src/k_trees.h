/* Three unrelated tree containers: TREE, a general tree whose nodes keep their children in a
   LIST and carry a value with a destroy callback; QUADTREE, a point quadtree over two
   coordinates; OCTREE, a point octree over three. The point trees split at the stored points
   themselves (no bucket per node, no rebalancing), never remove single points, and have no lock.
   Every walk is a loop: sorted points make a point tree as deep as it is long. */
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "k_list.h"
#include "k_log.h"

/* ---- TREE ---- */

/* A node's value, copied at creation. destroy receives the pointer member. */
union TREE_VALUE {
    void *ptr;
    int64_t i64;
    double d;
    unsigned char bytes[16];
};

typedef void (*TREE_DESTROY_FUNC)(void *ptr);

/* Owned by its parent once inserted (the root by the tree's user, who sets TREE.root). */
struct TREE_NODE {
    TREE_VALUE value;
    TREE_DESTROY_FUNC destroy; /* called with value.ptr when the node is deleted; may be NULL */
    TREE_NODE *parent;         /* NULL until inserted */
    LIST_NODE *entry;          /* this node's entry in parent->children */
    LIST *children;            /* child nodes in insertion order; entries have no destructor */
};

/* Made by new_tree, freed by tree_destroy. The lock is for the tree's users: no operation here
   takes it. nb_nodes is kept by the users (nothing here raises it); each deleted node lowers it
   by one, never below 0. */
struct TREE {
    TREE_NODE *root;
    pthread_rwlock_t rwlock;
    size_t nb_nodes;
};

TREE *new_tree(void);
TREE_NODE *tree_create_node(const TREE_VALUE *value, TREE_DESTROY_FUNC destroy); /* value NULL: zeroed */
int tree_insert_child(TREE_NODE *parent, TREE_NODE *child); /* appends; FALSE for NULL arguments */
int tree_delete_node(TREE *tree, TREE_NODE *node);  /* node and its subtree, deepest first; the
                                                       tree's root is cleared when it is deleted */
int tree_delete_subtree(TREE *tree, TREE_NODE *node);
int tree_destroy(TREE **tree);                      /* the root's subtree, the lock, the record */

/* ---- Coordinates of the point trees ---- */

#define K_TREE_COORD_INT 0
#define K_TREE_COORD_FLOAT 1
#define K_TREE_COORD_DOUBLE 2

/* Read as int, float or double by the tree's coord_type. */
union K_TREE_COORD {
    int i;
    float f;
    double d;
};

/* ---- QUADTREE ---- */

/* Children are named by the relation of a point to the node's: nw x below and y not below, ne
   neither below, sw both below, se x not below and y below. data belongs to the caller. */
struct QUADTREE_NODE {
    K_TREE_COORD x, y;
    void *data;
    QUADTREE_NODE *nw, *ne, *sw, *se;
};

typedef int (*QUADTREE_COMPARE_FUNC)(K_TREE_COORD a, K_TREE_COORD b);
typedef void (*QUADTREE_PRINT_FUNC)(K_TREE_COORD c);

/* Made by create_quadtree; the record is freed by the caller with free(), its nodes with
   free_quadtree. */
struct QUADTREE {
    int coord_type;
    QUADTREE_COMPARE_FUNC compare;
    QUADTREE_PRINT_FUNC print;
    QUADTREE_NODE *root;
};

QUADTREE *create_quadtree(int coord_type);          /* unknown type: logged, NULL */
QUADTREE_NODE *create_node(K_TREE_COORD x, K_TREE_COORD y, void *data);
QUADTREE_NODE *insert(QUADTREE *qt, QUADTREE_NODE **root, K_TREE_COORD x, K_TREE_COORD y,
                      void *data);                  /* the new node or NULL; an equal point goes to ne */
QUADTREE_NODE *quadtree_search(QUADTREE *qt, QUADTREE_NODE *node, K_TREE_COORD x, K_TREE_COORD y);
void free_quadtree(QUADTREE_NODE *root);            /* the node and all below it; data untouched */

/* 1 when a > b, -1 when a < b, else 0 (so a NaN compares equal to anything). */
int quadtree_compare_int(K_TREE_COORD a, K_TREE_COORD b);
int quadtree_compare_float(K_TREE_COORD a, K_TREE_COORD b);
int quadtree_compare_double(K_TREE_COORD a, K_TREE_COORD b);
void quadtree_print_int(K_TREE_COORD c);            /* to standard output, "%d" */
void quadtree_print_float(K_TREE_COORD c);          /* "%f" of the widened float */
void quadtree_print_double(K_TREE_COORD c);         /* "%lf" */

/* ---- OCTREE ---- */

struct OCTREE_POINT {
    K_TREE_COORD x, y, z;
};

/* children indexed by octant: bit 2 x >= node's x, bit 1 y >= node's y, bit 0 z >= node's z. */
struct OCTREE_NODE {
    K_TREE_COORD x, y, z;
    void *data;
    OCTREE_NODE *children[8];
};

/* Made by create_octree, freed by free_octree. Any coord_type is accepted; one other than the
   three sends every point to child 0. */
struct OCTREE {
    OCTREE_NODE *root;
    int coord_type;
};

OCTREE *create_octree(int coord_type);
OCTREE_NODE *create_octree_node(OCTREE_POINT point, void *data);
OCTREE_NODE *octree_insert(OCTREE *tree, OCTREE_POINT point, void *data); /* the new node or NULL; equal
                                                                               points go to octant 7 */
int octree_octant(OCTREE_POINT a, OCTREE_POINT b, int coord_type);         /* a relative to b */
void free_octree_node(OCTREE_NODE *node);          /* the node and all below it; NULL ignored */
void free_octree(OCTREE *tree);                    /* every node and the record; NULL ignored */
