/* The tree composite of the GUI toolkit: up to 2048 labelled nodes shown as indented rows of one
   single-selection listbox, whose rows are rebuilt from the expanded nodes. The caller owns the
   K_GUI_TREE record; the listbox and its window belong to the GUI context. A node may be marked
   expandable before it has children: its expand callback runs once, on its first expansion, to
   add them. This header holds the record and the expansion rule that the tree's operations
   share; the operations that build and show the rows are added with the composite. Main thread
   only. */
#pragma once

#include <cstdint>

#include "k_gui.h"

#define K_GUI_TREE_MAX_NODES 2048
#define K_GUI_TREE_LABEL_SIZE 128 /* 127 bytes and a NUL */

struct K_GUI_TREE;
typedef void (*K_GUI_TREE_SELECT_FN)(int node_index, void *user_data);
typedef void (*K_GUI_TREE_EXPAND_FN)(int node_index, void *user_data); /* adds the node's children */
typedef void (*K_GUI_TREE_DRAG_FN)(int source_node, int target_node, int position, void *user_data);

/* One node; `user` and `user_value` are one slot, the program's pointer or 64-bit value. */
struct K_GUI_TREE_NODE {
    char label[K_GUI_TREE_LABEL_SIZE];
    int parent;   /* -1: top level */
    int expanded;
    int depth;    /* 0 at top level, the parent's depth + 1 */
    int has_children;
    union {
        void *user; /* not owned */
        uint64_t user_value;
    };
    int expandable; /* shows as a parent before it has children (load on demand) */
    int loaded;     /* its expand callback has been asked (load requested) */
};

/* Drop positions of a dragged node. */
#define K_GUI_TREE_DROP_BEFORE 0
#define K_GUI_TREE_DROP_INTO 1
#define K_GUI_TREE_DROP_AFTER 2

struct K_GUI_TREE {
    K_GUI_CTX *ctx;
    int listbox_id;
    int window_id;
    K_GUI_TREE_NODE nodes[K_GUI_TREE_MAX_NODES];
    int node_count;
    int row_map[K_GUI_TREE_MAX_NODES]; /* listbox row -> node index */
    int row_count;
    K_GUI_TREE_SELECT_FN on_select;
    void *on_select_data;
    K_GUI_TREE_EXPAND_FN on_expand; /* NULL until the program sets it */
    void *on_expand_data;
    K_GUI_TREE_DRAG_FN on_drag;
    void *on_drag_data;
    int drag_node;     /* -1 */
    int pressed_node;  /* -1 */
    int target_node;   /* -1 */
    int drop_position; /* K_GUI_TREE_DROP_*; INTO at rest */
    int dragging;
    float press_x, press_y;
    int prev_button;
};

/* Expands node `index` by the tree's rule: a parent opens; a node with neither children nor the
   expandable mark cannot; an expandable node asks its expand callback once (loaded is set before
   the call) and, when the callback added nothing, becomes a plain leaf. 1 when the node ends
   expanded, else 0 (also for a NULL tree or an index out of range). The caller rebuilds the rows. */
int _tree_expand_node(K_GUI_TREE *tree, int index);
