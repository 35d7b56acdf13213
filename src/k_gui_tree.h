/* The tree composite of the GUI toolkit: up to 2048 labelled nodes shown as indented rows of one
   single-selection listbox, whose rows are rebuilt from the expanded nodes. The caller owns the
   K_GUI_TREE record and frees it with k_gui_tree_destroy before the context; the listbox and its
   window belong to the GUI context and stay there. A node may be marked expandable before it has
   children: its expand callback runs once, on its first expansion, to add them. A node is also
   named by its path, the labels from its top-level ancestor down joined by 0x1F, by which a view
   state (expanded nodes, selection, scroll) is saved and found again after the nodes were made
   anew. Nodes can be dragged onto one another when a drag callback is set. Operations check the
   record and indexes and do nothing (or return -1) for bad ones; only allocation failures log.
   Main thread only. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "k_gui.h"

#define K_GUI_TREE_MAX_NODES 2048
#define K_GUI_TREE_LABEL_SIZE 128 /* 127 bytes and a NUL */
#define K_GUI_TREE_ROW_TEXT_SIZE 256   /* indent, marker and label of one row before the listbox cuts it */
#define K_GUI_TREE_INDENT_MAX 62       /* spaces of indent at most (two per level) */
#define K_GUI_TREE_PATH_SEPARATOR '\x1F'
#define K_GUI_TREE_FIND_PATH_SIZE 1024 /* paths longer than this are never found */
#define K_GUI_TREE_STATE_PATHS_MAX 512 /* expanded nodes a saved state keeps */
#define K_GUI_TREE_DRAG_START 4.0f     /* pixels the pointer moves before a press becomes a drag */
#define K_GUI_TREE_DEFAULT_ROW_H 20.0f /* row height assumed for a listbox without an item height */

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

/* A saved view of a tree, owned by the caller: free its texts with k_gui_tree_state_free. */
struct K_GUI_TREE_STATE {
    char *expanded[K_GUI_TREE_STATE_PATHS_MAX]; /* owned paths */
    int count;
    char *selected; /* owned path, NULL when nothing was selected */
    int scroll_row; /* the listbox's first visible row */
    float hscroll;
};

/* Making, filling and showing */
K_GUI_TREE *k_gui_tree_create(K_GUI_CTX *ctx, int window, float x, float y, float w, float h, K_GUI_TREE_SELECT_FN fn,
                              void *user_data); /* NULL without ctx or listbox; the listbox is single-selection */
int k_gui_tree_add_node(K_GUI_TREE *tree, const char *label, int parent, void *user); /* index; parent < 0: top
                                level; -1 for NULL tree or label, parent >= node count, or 2048 nodes */
void k_gui_tree_clear(K_GUI_TREE *tree);                   /* no nodes; the listbox emptied, scrolls 0 */
void k_gui_tree_remove_node(K_GUI_TREE *tree, int node);   /* with its subtree; the others keep their order and
                                                              the selection stays on its node */
void k_gui_tree_set_label(K_GUI_TREE *tree, int node, const char *label); /* 127 bytes; NULL ignored */
int k_gui_tree_get_selected(K_GUI_TREE *tree);             /* node of the selected row, -1 none */
void k_gui_tree_select(K_GUI_TREE *tree, int node);        /* opens its ancestors (no callbacks), selects its row
                                                              and makes it the first visible one */
int k_gui_tree_find_user(K_GUI_TREE *tree, void *pointer); /* first node with that user pointer, -1 */
void k_gui_tree_refresh(K_GUI_TREE *tree);                 /* rebuilds the rows */
void k_gui_tree_destroy(K_GUI_TREE **tree); /* frees the record, NULLs the pointer; the listbox stays, its
                                               callback cleared so that a later click calls nothing */

/* Expanding */
void k_gui_tree_toggle(K_GUI_TREE *tree, int node); /* parents and expandable nodes: collapse or expand */
void k_gui_tree_expand(K_GUI_TREE *tree, int node); /* a collapsed node, by the rule below */
void k_gui_tree_set_expandable(K_GUI_TREE *tree, int node, int flag);
void k_gui_tree_set_expand_callback(K_GUI_TREE *tree, K_GUI_TREE_EXPAND_FN fn, void *user_data);
/* Expands node `index` by the tree's rule: a parent opens; a node with neither children nor the
   expandable mark cannot; an expandable node asks its expand callback once (loaded is set before
   the call) and, when the callback added nothing, becomes a plain leaf. 1 when the node ends
   expanded, else 0 (also for a NULL tree or an index out of range). The caller rebuilds the rows. */
int k_gui_tree_expand_node(K_GUI_TREE *tree, int index);

/* Paths and saved views */
int k_gui_tree_get_path(K_GUI_TREE *tree, int node, char *buffer, size_t size); /* 0; -1 and "" for bad
                                                               arguments or a buffer too small */
int k_gui_tree_find_path(K_GUI_TREE *tree, const char *path); /* first (lowest) node with that path, -1 */
int k_gui_tree_save_state(K_GUI_TREE *tree, K_GUI_TREE_STATE *state); /* clears it first; 0, -1 for NULL */
/* Expands the saved paths in passes until a pass expands nothing (expand callbacks may add the
   nodes the next pass opens), then selects the saved path and restores both scrolls. 0, -1 for NULL. */
int k_gui_tree_restore_state(K_GUI_TREE *tree, const K_GUI_TREE_STATE *state);
void k_gui_tree_state_free(K_GUI_TREE_STATE *state); /* frees the texts; count 0 */

/* Dragging a node onto another: call k_gui_tree_drag_update once per processed event or frame
   and k_gui_tree_drag_draw after drawing the GUI. A press becomes a drag once the pointer has
   moved 4 pixels; the release over another node calls fn(source, target, K_GUI_TREE_DROP_*, data). */
void k_gui_tree_set_drag_callback(K_GUI_TREE *tree, K_GUI_TREE_DRAG_FN fn, void *user_data); /* resets the drag */
void k_gui_tree_drag_update(K_GUI_TREE *tree);
void k_gui_tree_drag_draw(K_GUI_TREE *tree);

/* The row routines behind the operations */
/* Rows again from the nodes, keeping the selected node and the first visible row. */
void k_gui_tree_rebuild(K_GUI_TREE *tree);
/* Appends the rows of the parent's children (-1: the top level) in node order, each followed by
   its subtree when it is expanded: indent of 2 per level (62 at most), marker "v ", "> " or two
   spaces, label. */
void k_gui_tree_emit_rows(K_GUI_TREE *tree, int parent);
/* The listbox on screen: left and top at the window painter's content origin plus the listbox's
   position (so the drop marker sits on the drawn rows), its size, the width its text may use (less
   the scrollbar when the rows do not fit), the side padding, the row height (20 when it has none)
   and the first visible row. 1, or 0 when the listbox or its open window is missing; NULL outputs
   skipped. */
int k_gui_tree_row_geometry(K_GUI_TREE *tree, float *x, float *y, float *w, float *h, float *text_w, float *inset,
                            float *row_h, int *first_row);
/* The path of a node into buffer: 0, or -1 when it does not fit, the buffer then holding the
   labels that fitted. Empty labels at the top end add nothing, not even a separator. */
int _tree_node_path(const K_GUI_TREE *tree, int index, char *buffer, size_t size);

/* The names the composite's internals go by elsewhere; one implementation each. */
inline int _tree_expand_node(K_GUI_TREE *tree, int index) { return k_gui_tree_expand_node(tree, index); }
inline void _tree_rebuild(K_GUI_TREE *tree) { k_gui_tree_rebuild(tree); }
inline void _tree_add_rows(K_GUI_TREE *tree, int parent) { k_gui_tree_emit_rows(tree, parent); }
inline int _tree_find_path(K_GUI_TREE *tree, const char *path) { return k_gui_tree_find_path(tree, path); }
inline int _tree_row_geometry(K_GUI_TREE *tree, float *x, float *y, float *w, float *h, float *text_w, float *inset,
                              float *row_h, int *first_row) {
    return k_gui_tree_row_geometry(tree, x, y, w, h, text_w, inset, row_h, first_row);
}
