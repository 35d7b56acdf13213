/* General, quad- and octrees: see k_trees.h. */
#include "k_trees.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

/* ---- TREE ---- */

TREE *new_tree(void) {
    TREE *tree = NULL;
    K_ALLOC(tree, TREE, 1);
    __k_assert(tree, k_log(LOG_ERR, "Failed to allocate memory for tree"); return NULL);
    tree->root = NULL;
    tree->nb_nodes = 0;
    K_INIT_LOCK(tree->rwlock);
    return tree;
}

// calloc leaves parent and entry NULL, so the node is detached until tree_insert_child sets them.
// No tree is involved: nb_nodes is not touched and the caller owns the node.
TREE_NODE *tree_create_node(const TREE_VALUE *value, TREE_DESTROY_FUNC destroy) {
    TREE_NODE *node = static_cast<TREE_NODE *>(calloc(1, sizeof(TREE_NODE)));
    if (!node) {
        k_log(LOG_ERR, "Failed to allocate memory for tree node");
        return NULL;
    }
    node->children = new_generic_list(K_LIST_NO_LIMIT);
    if (!node->children) {
        k_log(LOG_ERR, "Failed to allocate memory for tree node");
        free(node);
        return NULL;
    }
    if (value) node->value = *value;
    node->destroy = destroy;
    return node;
}

// The child must be detached: parent and entry are overwritten without unlinking it from an
// earlier list. On FALSE the child still belongs to the caller.
int tree_insert_child(TREE_NODE *parent, TREE_NODE *child) {
    __k_assert(parent, return FALSE);
    __k_assert(child, return FALSE);
    if (!parent->children) {
        parent->children = new_generic_list(K_LIST_NO_LIMIT);
        __k_assert(parent->children, k_log(LOG_ERR, "Failed to create parent->children list"); return FALSE);
    }
    LIST_NODE *node = new_list_node(child, NULL);
    __k_assert(node, k_log(LOG_ERR, "Failed to create child node"); return FALSE);
    list_node_push(parent->children, node);
    child->parent = parent;
    child->entry = node;
    return TRUE;
}

namespace {

/* Frees one node whose children are gone, unlinking it from its parent. */
void delete_leaf(TREE *tree, TREE_NODE *node) {
    if (node->children) list_destroy(&node->children);
    // This must happen before the free: tree_delete_subtree looks at the parent's first entry
    // next, and would descend into freed memory if this entry stayed.
    if (node->parent && node->parent->children && node->entry) remove_list_node_f(node->parent->children, node->entry);
    if (node->destroy) node->destroy(node->value.ptr);
    if (tree->root == node) tree->root = NULL;
    free(node);
    // nb_nodes is unsigned, so without the test a tree whose users never counted would wrap to a
    // huge number.
    if (tree->nb_nodes > 0) tree->nb_nodes--;
}

}  // namespace

// Example: R has children A and B, and A has child C. The walk goes down to C and deletes it,
// climbs to A and deletes it, climbs to R, whose first child is now B, deletes B and then R.
int tree_delete_subtree(TREE *tree, TREE_NODE *node) {
    __k_assert(tree, return FALSE);
    __k_assert(node, return FALSE);
    /* Post-order without a stack: go down the first children to a leaf, delete it (which unlinks
       it from its parent, so the parent's next child becomes its first), and climb back by the
       parent links. Children go in order and before their parent. */
    TREE_NODE *cur = node;
    for (;;) {
        while (cur->children && cur->children->start)
            cur = static_cast<TREE_NODE *>(cur->children->start->ptr);
        // The parent link and the end test are both taken before delete_leaf frees cur.
        TREE_NODE *up = cur->parent;
        const bool last = cur == node;
        delete_leaf(tree, cur);
        if (last) break;
        cur = up;
    }
    return TRUE;
}

int tree_delete_node(TREE *tree, TREE_NODE *node) {
    if (!tree || !node) return FALSE;
    return tree_delete_subtree(tree, node);
}

// No lock is taken, so no other thread may still be using the tree. Nodes that were not linked
// below root are not reached and stay with their owner.
int tree_destroy(TREE **tree) {
    __k_assert(tree && *tree, return FALSE);
    if ((*tree)->root) tree_delete_subtree(*tree, (*tree)->root);
    K_DESTROY_LOCK((*tree)->rwlock);
    free(*tree);
    *tree = NULL;
    return TRUE;
}

/* ---- QUADTREE ---- */

int quadtree_compare_int(K_TREE_COORD a, K_TREE_COORD b) { return a.i > b.i ? 1 : (a.i < b.i ? -1 : 0); }
int quadtree_compare_float(K_TREE_COORD a, K_TREE_COORD b) { return a.f > b.f ? 1 : (a.f < b.f ? -1 : 0); }
int quadtree_compare_double(K_TREE_COORD a, K_TREE_COORD b) { return a.d > b.d ? 1 : (a.d < b.d ? -1 : 0); }
void quadtree_print_int(K_TREE_COORD c) { printf("%d", c.i); }
void quadtree_print_float(K_TREE_COORD c) { printf("%f", static_cast<double>(c.f)); }
void quadtree_print_double(K_TREE_COORD c) { printf("%lf", c.d); }

// The type is settled before the allocation, so an unknown one returns with nothing to free.
// calloc leaves root NULL, which is the empty tree for insert.
QUADTREE *create_quadtree(int coord_type) {
    QUADTREE_COMPARE_FUNC compare = NULL;
    QUADTREE_PRINT_FUNC print = NULL;
    switch (coord_type) {
        case K_TREE_COORD_INT: compare = quadtree_compare_int; print = quadtree_print_int; break;
        case K_TREE_COORD_FLOAT: compare = quadtree_compare_float; print = quadtree_print_float; break;
        case K_TREE_COORD_DOUBLE: compare = quadtree_compare_double; print = quadtree_print_double; break;
        default: k_log(LOG_ERR, "Unknown coord_type %d", coord_type); return NULL;
    }
    QUADTREE *qt = static_cast<QUADTREE *>(calloc(1, sizeof(QUADTREE)));
    if (!qt) {
        k_log(LOG_ERR, "Failed to allocate QUADTREE");
        return NULL;
    }
    qt->coord_type = coord_type;
    qt->compare = compare;
    qt->print = print;
    return qt;
}

QUADTREE_NODE *create_node(K_TREE_COORD x, K_TREE_COORD y, void *data) {
    QUADTREE_NODE *node = static_cast<QUADTREE_NODE *>(calloc(1, sizeof(QUADTREE_NODE)));
    if (!node) {
        k_log(LOG_ERR, "Failed to allocate QUADTREE_NODE");
        return NULL;
    }
    node->x = x;
    node->y = y;
    node->data = data;
    return node;
}

namespace {

/* The child slot of node that the point (x, y) leads into. */
QUADTREE_NODE **quadrant_slot(const QUADTREE *qt, QUADTREE_NODE *node, K_TREE_COORD x, K_TREE_COORD y) {
    // A coordinate counts as below when it is strictly smaller. For a node at (5, 5), the point
    // (5, 3) goes to se and (2, 5) to nw. insert and quadtree_search share this choice, so a
    // search follows the path the insertion took.
    const bool x_below = qt->compare(x, node->x) < 0;
    const bool y_below = qt->compare(y, node->y) < 0;
    if (x_below) return y_below ? &node->sw : &node->nw;
    return y_below ? &node->se : &node->ne;
}

}  // namespace

// Walks the addresses of links rather than nodes, so an empty tree and a free child slot are
// filled by the same assignment. If the allocation fails, the slot stays NULL and the tree is
// unchanged.
QUADTREE_NODE *insert(QUADTREE *qt, QUADTREE_NODE **root, K_TREE_COORD x, K_TREE_COORD y, void *data) {
    __k_assert(qt, return NULL);
    __k_assert(root, return NULL);
    while (*root) root = quadrant_slot(qt, *root, x, y);
    *root = create_node(x, y, data);
    __k_assert(*root, k_log(LOG_ERR, "Failed to create node"); return NULL);
    return *root;
}

// Starts at the given node, not at qt->root. Among equal points it returns the one nearest the
// start, which was inserted first; the later ones lie further down its ne side.
QUADTREE_NODE *quadtree_search(QUADTREE *qt, QUADTREE_NODE *node, K_TREE_COORD x, K_TREE_COORD y) {
    __k_assert(qt, return NULL);
    while (node) {
        if (qt->compare(x, node->x) == 0 && qt->compare(y, node->y) == 0) return node;
        node = *quadrant_slot(qt, node, x, y);
    }
    return NULL;
}

// No pointer held elsewhere is cleared, so the caller must reset QUADTREE.root or the parent link
// that led here.
void free_quadtree(QUADTREE_NODE *root) {
    __k_assert(root, return);
    /* Without a stack: rotate any child but ne above its parent (the parent becomes the child's
       ne), and free the top node once only its ne remains. A rotation lengthens the ne chain below
       the top by one and a free shortens it by one, so there are no more rotations than nodes. */
    QUADTREE_NODE *top = root;
    while (top) {
        // Example: A has nw B, and B has ne C. First C moves to A's nw and A hangs under B's ne; B
        // is freed, then C is rotated above A and freed, and A goes last.
        QUADTREE_NODE **slot = top->nw ? &top->nw : top->sw ? &top->sw : top->se ? &top->se : NULL;
        if (slot) {
            QUADTREE_NODE *child = *slot;
            *slot = child->ne;
            child->ne = top;
            top = child;
        } else {
            QUADTREE_NODE *next = top->ne;
            free(top);
            top = next;
        }
    }
}

/* ---- OCTREE ---- */

OCTREE *create_octree(int coord_type) {
    OCTREE *tree = static_cast<OCTREE *>(calloc(1, sizeof(OCTREE)));
    if (!tree) {
        k_log(LOG_ERR, "Failed to allocate OCTREE");
        return NULL;
    }
    tree->coord_type = coord_type;
    return tree;
}

OCTREE_NODE *create_octree_node(OCTREE_POINT point, void *data) {
    OCTREE_NODE *node = static_cast<OCTREE_NODE *>(calloc(1, sizeof(OCTREE_NODE)));
    if (!node) {
        k_log(LOG_ERR, "Failed to allocate OCTREE_NODE");
        return NULL;
    }
    node->x = point.x;
    node->y = point.y;
    node->z = point.z;
    node->data = data;
    return node;
}

// An axis adds its bit when a is not below b: a = (3, 1, 7) against b = (2, 4, 7) gives 4 + 0 + 1
// = 5. A comparison with NaN is false and leaves the bit clear, whereas the quadtree sends NaN to
// the side that is not below.
int octree_octant(OCTREE_POINT a, OCTREE_POINT b, int coord_type) {
    switch (coord_type) {
        case K_TREE_COORD_INT:
            return (a.x.i >= b.x.i ? 4 : 0) | (a.y.i >= b.y.i ? 2 : 0) | (a.z.i >= b.z.i ? 1 : 0);
        case K_TREE_COORD_FLOAT:
            return (a.x.f >= b.x.f ? 4 : 0) | (a.y.f >= b.y.f ? 2 : 0) | (a.z.f >= b.z.f ? 1 : 0);
        case K_TREE_COORD_DOUBLE:
            return (a.x.d >= b.x.d ? 4 : 0) | (a.y.d >= b.y.d ? 2 : 0) | (a.z.d >= b.z.d ? 1 : 0);
        default: return 0;
    }
}

OCTREE_NODE *octree_insert(OCTREE *tree, OCTREE_POINT point, void *data) {
    __k_assert(tree, return NULL);
    OCTREE_NODE **slot = &tree->root;
    while (*slot) {
        OCTREE_NODE *node = *slot;
        const OCTREE_POINT at = {node->x, node->y, node->z};
        slot = &node->children[octree_octant(point, at, tree->coord_type)];
    }
    *slot = create_octree_node(point, data);
    return *slot;
}

void free_octree_node(OCTREE_NODE *node) {
    /* The rotation of free_quadtree, with child 7 as the chain. */
    while (node) {
        int i = 0;
        while (i < 7 && !node->children[i]) i++;
        if (i < 7) {
            OCTREE_NODE *child = node->children[i];
            // The child's chain moves into the slot before the child's link 7 is turned to node;
            // in the reverse order the chain would be lost.
            node->children[i] = child->children[7];
            child->children[7] = node;
            node = child;
        } else {
            OCTREE_NODE *next = node->children[7];
            free(node);
            node = next;
        }
    }
}

void free_octree(OCTREE *tree) {
    if (!tree) return;
    free_octree_node(tree->root);
    free(tree);
}
