/* The tree composite: see k_gui_tree.h. */
#include "k_gui_tree.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "k_gui_values.h"

namespace {

// Accepts a NULL tree, so callers check both arguments with one call. The bound is node_count:
// slots past it may still hold the data of removed nodes.
bool valid_node(const K_GUI_TREE *tree, int node) { return tree && node >= 0 && node < tree->node_count; }

// Looked up by id at each use, since the context owns the listbox and it may be gone; callers
// check the result for NULL.
K_GUI_LISTBOX_DATA *listbox_of(K_GUI_TREE *tree) {
    return _widget_kind_data<K_GUI_LISTBOX_DATA>(tree->ctx, tree->listbox_id, K_GUI_KIND_LISTBOX);
}

/* The node shown in a listbox row, -1 for none. */
int node_at_row(const K_GUI_TREE *tree, int row) {
    return row >= 0 && row < tree->row_count ? tree->row_map[row] : -1;
}

// A node below a closed parent has no row and gives -1.
int row_of_node(const K_GUI_TREE *tree, int node) {
    for (int r = 0; r < tree->row_count; r++)
        if (tree->row_map[r] == node) return r;
    return -1;
}

// has_children means children exist now; expandable is a promise that the expand callback may
// still add some. Either one gives the row a marker and lets a click toggle it.
bool shows_as_parent(const K_GUI_TREE_NODE &n) { return n.has_children || n.expandable; }

// Adds one listbox row and its row_map entry together. A row is two spaces per level up to a cap,
// a two-character marker and the label: an open parent "src" at depth 1 becomes "  v src".
void append_row(K_GUI_TREE *tree, K_GUI_LISTBOX_DATA *ld, int index) {
    const K_GUI_TREE_NODE &n = tree->nodes[index];
    const size_t indent = static_cast<size_t>(std::min(2 * n.depth, K_GUI_TREE_INDENT_MAX));
    const char *marker = !shows_as_parent(n) ? "  " : n.expanded ? "v " : "> ";
    /* Built by hand: this runs once per row of every rebuild. */
    char text[K_GUI_TREE_ROW_TEXT_SIZE];
    memset(text, ' ', indent);
    memcpy(text + indent, marker, 2);
    // The 3 covers the marker's two bytes and the NUL. K_GUI_TREE_INDENT_MAX plus 3 has to stay
    // below the buffer size, or this unsigned subtraction would wrap.
    const size_t label = strnlen(n.label, sizeof text - indent - 3);
    memcpy(text + indent + 2, n.label, label);
    text[indent + 2 + label] = '\0';
    _listbox_append(tree->ctx, ld, text);
    // The position in row_map is the listbox row number, which is how a click finds its node.
    if (tree->row_count < K_GUI_TREE_MAX_NODES) tree->row_map[tree->row_count++] = index;
}

/* The listbox's selection callback: a parent opens or closes, then the program hears of it. */
void tree_listbox_handler(int, int index, int selected, void *user_data) {
    auto *tree = static_cast<K_GUI_TREE *>(user_data);
    // A row being deselected counts as no node and is ignored.
    const int node = selected ? node_at_row(tree, index) : -1;
    if (node < 0) return;
    // Toggling rebuilds all rows, so index is stale afterwards. The node number was fetched before
    // that and goes on to the program.
    if (shows_as_parent(tree->nodes[node])) k_gui_tree_toggle(tree, node);
    if (tree->on_select) tree->on_select(node, tree->on_select_data);
}

// Node 0 is a real node, so "none" has to be -1. prev_button is left alone: clearing it while the
// button is held would make the next update see a new press.
void reset_drag(K_GUI_TREE *tree) {
    tree->drag_node = tree->pressed_node = tree->target_node = -1;
    tree->drop_position = K_GUI_TREE_DROP_INTO;
    tree->dragging = 0;
}

bool path_listed(const K_GUI_TREE_STATE *state, const char *path) {
    for (int i = 0; i < state->count; i++)
        if (state->expanded[i] && strcmp(state->expanded[i], path) == 0) return true;
    return false;
}

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* Making and filling                                                                          */

K_GUI_TREE *k_gui_tree_create(K_GUI_CTX *ctx, int window, float x, float y, float w, float h, K_GUI_TREE_SELECT_FN fn,
                              void *user_data) {
    if (!ctx) return nullptr;
    K_GUI_TREE *tree = nullptr;
    // node_count, row_count and prev_button are not set below, so the record has to come zeroed
    // from K_ALLOC.
    if (!K_ALLOC(tree, K_GUI_TREE, 1)) return nullptr;
    tree->ctx = ctx;
    tree->window_id = window;
    tree->on_select = fn;
    tree->on_select_data = user_data;
    reset_drag(tree);
    // The listbox gets the record itself as callback data, which is why k_gui_tree_destroy has to
    // detach it before freeing.
    tree->listbox_id = k_gui_add_listbox(ctx, window, x, y, w, h, K_GUI_SELECT_SINGLE, tree_listbox_handler, tree);
    if (tree->listbox_id < 0) {
        free(tree);
        return nullptr;
    }
    return tree;
}

// A negative parent means the top level. The parent must exist already, so a parent's number is
// always lower than its child's; k_gui_tree_remove_node relies on that. Returns the node number,
// or -1 when refused. Every add rebuilds all rows.
int k_gui_tree_add_node(K_GUI_TREE *tree, const char *label, int parent, void *user) {
    if (!tree || !label || parent >= tree->node_count || tree->node_count >= K_GUI_TREE_MAX_NODES) return -1;
    const int index = tree->node_count++;
    K_GUI_TREE_NODE &n = tree->nodes[index];
    // The slot may hold an old node, since clearing and removing only lower node_count.
    n = K_GUI_TREE_NODE{};
    k_gui_copy_text(n.label, sizeof n.label, label);
    n.parent = parent < 0 ? -1 : parent;
    n.depth = parent < 0 ? 0 : tree->nodes[parent].depth + 1;
    n.user = user;
    // k_gui_tree_expand_node reads this flag after the expand callback to learn whether anything
    // was added.
    if (parent >= 0) tree->nodes[parent].has_children = 1;
    k_gui_tree_rebuild(tree);
    return index;
}

// Callbacks stay registered, and the user pointers are dropped without being freed.
void k_gui_tree_clear(K_GUI_TREE *tree) {
    if (!tree) return;
    tree->node_count = 0;
    tree->row_count = 0;
    k_gui_listbox_clear(tree->ctx, tree->listbox_id);
    reset_drag(tree);
}

// Removes the node with its whole subtree and closes the gaps, so later nodes get lower numbers
// and numbers kept by the program may be stale afterwards.
void k_gui_tree_remove_node(K_GUI_TREE *tree, int node) {
    if (!valid_node(tree, node)) return;
    /* A parent always comes before its children, so one forward pass marks the whole subtree. */
    static_assert(K_GUI_TREE_MAX_NODES <= 4096, "index maps live on the stack");
    int new_index[K_GUI_TREE_MAX_NODES];
    int kept = 0;
    for (int i = 0; i < tree->node_count; i++) {
        const int p = tree->nodes[i].parent;
        // With parents -1, 0, 1, 0 and node 1 removed, node 2 goes because its parent is gone, and
        // new_index becomes 0, -1, -1, 1: node 3 turns into node 1, still below node 0.
        const bool gone = i == node || (p >= 0 && new_index[p] < 0);
        new_index[i] = gone ? -1 : kept++;
    }
    for (int i = 0; i < tree->node_count; i++) {
        if (new_index[i] < 0) continue;
        // Moving in place works because new_index[i] is never above i, so no slot is overwritten
        // before it was read. The depth stays right, as a kept node keeps all its ancestors.
        K_GUI_TREE_NODE n = tree->nodes[i];
        n.parent = n.parent >= 0 ? new_index[n.parent] : -1;
        // Cleared here and set again in the next loop, since a parent may have lost its last
        // child.
        n.has_children = 0;
        tree->nodes[new_index[i]] = n;
    }
    tree->node_count = kept;
    for (int i = 0; i < kept; i++)
        if (tree->nodes[i].parent >= 0) tree->nodes[tree->nodes[i].parent].has_children = 1;
    /* The rows still show the old numbers: renumber them so the rebuild finds the selected node. */
    for (int r = 0; r < tree->row_count; r++)
        tree->row_map[r] = tree->row_map[r] >= 0 && tree->row_map[r] < K_GUI_TREE_MAX_NODES ? new_index[tree->row_map[r]] : -1;
    // The drag fields hold node numbers too, and those have just changed.
    reset_drag(tree);
    k_gui_tree_rebuild(tree);
}

// Paths are made of labels, so a renamed node and everything below it no longer match a view saved
// before.
void k_gui_tree_set_label(K_GUI_TREE *tree, int node, const char *label) {
    if (!valid_node(tree, node) || !label) return;
    k_gui_copy_text(tree->nodes[node].label, sizeof tree->nodes[node].label, label);
    k_gui_tree_rebuild(tree);
}

int k_gui_tree_get_selected(K_GUI_TREE *tree) {
    if (!tree) return -1;
    return node_at_row(tree, k_gui_listbox_get_selected(tree->ctx, tree->listbox_id));
}

void k_gui_tree_select(K_GUI_TREE *tree, int node) {
    if (!valid_node(tree, node)) return;
    // Sets the flags directly: an ancestor already has a child, so no expand callback is needed.
    // The node itself is not opened.
    for (int p = tree->nodes[node].parent; p >= 0; p = tree->nodes[p].parent) tree->nodes[p].expanded = 1;
    k_gui_tree_rebuild(tree);
    const int row = row_of_node(tree, node);
    if (row < 0) return;
    k_gui_listbox_set_selected(tree->ctx, tree->listbox_id, row, 1);
    k_gui_listbox_set_scroll(tree->ctx, tree->listbox_id, row);
}

// Returns the lowest-numbered match. Searching for NULL finds the first node that was added
// without a user pointer.
int k_gui_tree_find_user(K_GUI_TREE *tree, void *pointer) {
    if (!tree) return -1;
    for (int i = 0; i < tree->node_count; i++)
        if (tree->nodes[i].user == pointer) return i;
    return -1;
}

void k_gui_tree_refresh(K_GUI_TREE *tree) {
    if (tree) k_gui_tree_rebuild(tree);
}

void k_gui_tree_destroy(K_GUI_TREE **tree) {
    if (!tree || !*tree) return;
    /* The listbox stays in the context and would call back into the freed record. */
    if (auto *ld = listbox_of(*tree); ld && ld->on_select_data == *tree) {
        ld->on_select = nullptr;
        ld->on_select_data = nullptr;
    }
    free(*tree);
    *tree = nullptr;
}

/* ------------------------------------------------------------------------------------------ */
/* Expanding                                                                                   */

int k_gui_tree_expand_node(K_GUI_TREE *tree, int index) {
    // Changes the flags but does not rebuild; the callers do that, which lets a restore open many
    // nodes before one final rebuild. Returns 1 when the node is open, 0 when it turned out to be
    // a leaf.
    if (!tree || index < 0 || index >= tree->node_count || index >= K_GUI_TREE_MAX_NODES) return 0;
    K_GUI_TREE_NODE &node = tree->nodes[index];
    if (node.has_children && !node.expandable) {
        node.expanded = 1;
        return 1;
    }
    if (!node.has_children && !node.expandable) return 0;
    if (node.expandable && !node.loaded && tree->on_expand) {
        // Set before the call, so opening the same node from inside the callback does not ask a
        // second time.
        node.loaded = 1;
        // The callback adds children through k_gui_tree_add_node, which moves no nodes, so the
        // reference stays on the same one. Removing nodes there would shift the slots under it.
        tree->on_expand(index, tree->on_expand_data);
        if (!node.has_children) { /* nothing was added: a leaf from now on */
            node.expandable = 0;
            node.expanded = 0;
            return 0;
        }
    }
    node.expanded = 1;
    return 1;
}

void k_gui_tree_toggle(K_GUI_TREE *tree, int node) {
    if (!valid_node(tree, node) || !shows_as_parent(tree->nodes[node])) return;
    // Closing leaves the flags of the nodes below untouched, so reopening shows the subtree as it
    // was.
    if (tree->nodes[node].expanded)
        tree->nodes[node].expanded = 0;
    else
        k_gui_tree_expand_node(tree, node);
    // Also needed when opening failed: the node became a leaf and its marker has to go.
    k_gui_tree_rebuild(tree);
}

void k_gui_tree_expand(K_GUI_TREE *tree, int node) {
    if (!valid_node(tree, node) || tree->nodes[node].expanded) return;
    if (k_gui_tree_expand_node(tree, node)) k_gui_tree_rebuild(tree);
}

void k_gui_tree_set_expandable(K_GUI_TREE *tree, int node, int flag) {
    if (!valid_node(tree, node)) return;
    // loaded is left alone, so a node whose callback has already run is not asked again.
    tree->nodes[node].expandable = flag ? 1 : 0;
    k_gui_tree_rebuild(tree);
}

// With fn NULL an expandable node opens without being marked as loaded, so a callback set later is
// still asked the next time it is opened.
void k_gui_tree_set_expand_callback(K_GUI_TREE *tree, K_GUI_TREE_EXPAND_FN fn, void *user_data) {
    if (!tree) return;
    tree->on_expand = fn;
    tree->on_expand_data = user_data;
}

/* ------------------------------------------------------------------------------------------ */
/* Rows                                                                                        */

void k_gui_tree_emit_rows(K_GUI_TREE *tree, int parent) {
    // Appends the visible rows below parent, or the whole tree for a negative one; the parent
    // itself gets no row. Old rows are not removed here, k_gui_tree_rebuild does that first.
    if (!tree || parent >= tree->node_count) return;
    /* A child index built once per call, so the walk visits each node once instead of scanning
       every node for every parent; children stay in node order. */
    static_assert(K_GUI_TREE_MAX_NODES <= 4096, "child index lives on the stack");
    // Linked lists kept in arrays; last_child only serves to append at the end. With parents -1,
    // 0, -1, 0 the slot 4 starts at node 0, next_sibling[0] is 2, first_child[0] is 1 and
    // next_sibling[1] is 3.
    int first_child[K_GUI_TREE_MAX_NODES + 1], next_sibling[K_GUI_TREE_MAX_NODES], last_child[K_GUI_TREE_MAX_NODES + 1];
    const int n = tree->node_count;
    std::fill(first_child, first_child + n + 1, -1);
    std::fill(last_child, last_child + n + 1, -1);
    for (int i = 0; i < n; i++) {
        next_sibling[i] = -1;
        const int p = tree->nodes[i].parent;
        const int slot = p >= 0 && p < n ? p : n; /* slot n: the top level */
        if (p >= n) continue;
        if (last_child[slot] < 0)
            first_child[slot] = i;
        else
            next_sibling[last_child[slot]] = i;
        last_child[slot] = i;
    }
    K_GUI_LISTBOX_DATA *ld = listbox_of(tree);
    if (!ld) return;
    /* Depth-first without recursion: a chain of 2048 nodes is a legal tree. */
    int stack[K_GUI_TREE_MAX_NODES + 1];
    int top = 0;
    // Each stack entry is the next node to show on one level, -1 when that level is done.
    stack[top++] = first_child[parent >= 0 ? parent : n];
    while (top > 0) {
        const int i = stack[top - 1];
        if (i < 0) {
            top--;
            continue;
        }
        // Advanced before going down, so the walk resumes at the sibling. In the example above,
        // with node 0 open, the rows come out as 0, 1, 3, 2.
        stack[top - 1] = next_sibling[i];
        append_row(tree, ld, i);
        if (tree->nodes[i].expanded && first_child[i] >= 0 && top <= K_GUI_TREE_MAX_NODES) stack[top++] = first_child[i];
    }
}

// Keeps the selection by node, not by row. If the selected node sits in row 5 and a parent above
// it hides three rows, it is selected again in row 2.
void k_gui_tree_rebuild(K_GUI_TREE *tree) {
    if (!tree) return;
    // Both values have to be read before the clear, and the node before row_count is reset.
    const int kept = node_at_row(tree, k_gui_listbox_get_selected(tree->ctx, tree->listbox_id));
    const int first = k_gui_listbox_get_scroll(tree->ctx, tree->listbox_id);
    k_gui_listbox_clear(tree->ctx, tree->listbox_id);
    tree->row_count = 0;
    k_gui_tree_emit_rows(tree, -1);
    if (kept >= 0) {
        const int row = row_of_node(tree, kept);
        // A node that is now hidden under a closed parent loses the selection.
        if (row >= 0) k_gui_listbox_set_selected(tree->ctx, tree->listbox_id, row, 1);
    }
    if (first > 0) k_gui_listbox_set_scroll(tree->ctx, tree->listbox_id, first);
}

// Returns 0 when the listbox or its window is not found, and then writes nothing. Updating and
// drawing a drag both use it, so the marker lands on the row that was hit. Outputs may be NULL.
int k_gui_tree_row_geometry(K_GUI_TREE *tree, float *x, float *y, float *w, float *h, float *text_w, float *inset,
                            float *row_h, int *first_row) {
    if (!tree) return 0;
    K_GUI_WIDGET *lb = _widget_of_kind(tree->ctx, tree->listbox_id, K_GUI_KIND_LISTBOX);
    float ox = 0, oy = 0;
    if (!lb || !_find_widget_window(tree->ctx->windows, tree->listbox_id, &ox, &oy)) return 0;
    auto *ld = static_cast<K_GUI_LISTBOX_DATA *>(lb->data);
    const ALLEGRO_FONT *font = lb->font ? lb->font : tree->ctx->default_font;
    float rh = _listbox_item_height(ld, font, &tree->ctx->style); /* as the listbox lays its rows */
    // Written this way it also catches NaN; k_gui_tree_drag_update divides by the row height.
    if (!(rh > 0)) rh = K_GUI_TREE_DEFAULT_ROW_H;
    float tw = lb->w;
    // Only whole rows count: a height of 100 with rows of 22 holds 4, so a fifth row brings the
    // scrollbar and narrows the text area.
    if (static_cast<int>(lb->h / rh) < static_cast<int>(ld->count)) tw -= tree->ctx->style.scrollbar_size;
    if (x) *x = ox + lb->x;
    if (y) *y = oy + lb->y;
    if (w) *w = lb->w;
    if (h) *h = lb->h;
    if (text_w) *text_w = tw;
    if (inset) *inset = tree->ctx->style.item_selection_inset;
    if (row_h) *row_h = rh;
    if (first_row) *first_row = ld->first_visible;
    return 1;
}

/* ------------------------------------------------------------------------------------------ */
/* Paths and saved views                                                                       */

int _tree_node_path(const K_GUI_TREE *tree, int index, char *buffer, size_t size) {
    // Collects the nodes from the given one up to the top, then writes the labels in reverse. On
    // -1 the buffer may hold the first part of the path; k_gui_tree_get_path empties it for
    // programs.
    if (!valid_node(tree, index) || !buffer || size == 0) return -1;
    int chain[K_GUI_TREE_MAX_NODES];
    int len = 0;
    for (int i = index; i >= 0 && len < K_GUI_TREE_MAX_NODES; i = tree->nodes[i].parent) chain[len++] = i;
    buffer[0] = '\0';
    size_t used = 0;
    for (int k = len - 1; k >= 0; k--) {
        const char *label = tree->nodes[chain[k]].label;
        const size_t length = strlen(label);
        // Depends on bytes written, not on the level, so an empty top label puts no separator in
        // front.
        const size_t separator = used > 0 ? 1 : 0;
        // The 1 is for the NUL. "a" followed by "bc" needs 1 + 1 + 2 + 1 = 5 bytes: a buffer of 5
        // just holds it, one of 4 gives -1.
        if (used + separator + length + 1 > size) return -1;
        if (separator) buffer[used++] = K_GUI_TREE_PATH_SEPARATOR;
        memcpy(buffer + used, label, length);
        used += length;
        buffer[used] = '\0';
    }
    return 0;
}

int k_gui_tree_get_path(K_GUI_TREE *tree, int node, char *buffer, size_t size) {
    if (!buffer || size == 0) return -1;
    if (_tree_node_path(tree, node, buffer, size) != 0) {
        buffer[0] = '\0';
        return -1;
    }
    return 0;
}

// Siblings with equal labels share one path; the lowest-numbered node wins. A node whose path does
// not fit the buffer is never found.
int k_gui_tree_find_path(K_GUI_TREE *tree, const char *path) {
    if (!tree || !path) return -1;
    char buf[K_GUI_TREE_FIND_PATH_SIZE];
    for (int i = 0; i < tree->node_count; i++)
        if (_tree_node_path(tree, i, buf, sizeof buf) == 0 && strcmp(buf, path) == 0) return i;
    return -1;
}

// Frees the strings but not the record, which stays the caller's. It is left empty, so a second
// call does nothing.
void k_gui_tree_state_free(K_GUI_TREE_STATE *state) {
    if (!state) return;
    for (int i = 0; i < state->count && i < K_GUI_TREE_STATE_PATHS_MAX; i++) {
        free(state->expanded[i]);
        state->expanded[i] = nullptr;
    }
    state->count = 0;
    free(state->selected);
    state->selected = nullptr;
}

int k_gui_tree_save_state(K_GUI_TREE *tree, K_GUI_TREE_STATE *state) {
    if (!tree || !state) return -1;
    // Frees what an earlier save left, so a new record has to be zeroed before its first save.
    k_gui_tree_state_free(state);
    char buf[K_GUI_TREE_FIND_PATH_SIZE];
    for (int i = 0; i < tree->node_count && state->count < K_GUI_TREE_STATE_PATHS_MAX; i++) {
        // Walks all nodes, not just the visible ones, so open nodes under a closed parent are
        // saved too. Paths too long for the buffer are left out.
        if (!tree->nodes[i].expanded || _tree_node_path(tree, i, buf, sizeof buf) != 0) continue;
        char *copy = strdup(buf);
        if (!copy) {
            k_log(LOG_ERR, "k_gui_tree_save_state: out of memory for the path of node %d", i);
            continue;
        }
        state->expanded[state->count++] = copy;
    }
    const int selected = k_gui_tree_get_selected(tree);
    if (selected >= 0 && _tree_node_path(tree, selected, buf, sizeof buf) == 0) {
        state->selected = strdup(buf);
        if (!state->selected) k_log(LOG_ERR, "k_gui_tree_save_state: out of memory for the selected path");
    }
    state->scroll_row = k_gui_listbox_get_scroll(tree->ctx, tree->listbox_id);
    state->hscroll = k_gui_listbox_get_hscroll(tree->ctx, tree->listbox_id);
    return 0;
}

// Finds nodes by path, so a view can be restored into a tree that was filled again with other
// numbers. It only opens: nodes that are open but not listed stay open.
int k_gui_tree_restore_state(K_GUI_TREE *tree, const K_GUI_TREE_STATE *state) {
    if (!tree || !state) return -1;
    char buf[K_GUI_TREE_FIND_PATH_SIZE];
    /* Each pass that opens something may have let an expand callback add the next level. */
    for (bool expanded_any = state->count > 0; expanded_any;) {
        expanded_any = false;
        // node_count is read anew at each step, so nodes a callback appends are still reached in
        // this pass. The passes end because an opened node is skipped from then on.
        for (int i = 0; i < tree->node_count; i++) {
            if (tree->nodes[i].expanded || _tree_node_path(tree, i, buf, sizeof buf) != 0 || !path_listed(state, buf))
                continue;
            if (k_gui_tree_expand_node(tree, i)) expanded_any = true;
        }
    }
    k_gui_tree_rebuild(tree);
    if (state->selected) {
        const int node = k_gui_tree_find_path(tree, state->selected);
        // This also scrolls to the node, so the saved scroll position has to be set after it.
        if (node >= 0) k_gui_tree_select(tree, node);
    }
    k_gui_listbox_set_scroll(tree->ctx, tree->listbox_id, state->scroll_row);
    k_gui_listbox_set_hscroll(tree->ctx, tree->listbox_id, std::max(0.0f, state->hscroll));
    tree->ctx->dirty = 1;
    return 0;
}

/* ------------------------------------------------------------------------------------------ */
/* Dragging                                                                                    */

void k_gui_tree_set_drag_callback(K_GUI_TREE *tree, K_GUI_TREE_DRAG_FN fn, void *user_data) {
    // A drag in progress is dropped when the callback changes. With fn NULL,
    // k_gui_tree_drag_update does nothing.
    if (!tree) return;
    tree->on_drag = fn;
    tree->on_drag_data = user_data;
    reset_drag(tree);
}

// Compares the context's mouse button with the state seen at the last call to detect press and
// release, so it has to run regularly. A press remembers the node, enough movement starts the
// drag, and the release reports the drop.
void k_gui_tree_drag_update(K_GUI_TREE *tree) {
    if (!tree || !tree->on_drag) return;
    K_GUI_CTX *ctx = tree->ctx;
    const float mx = static_cast<float>(ctx->mouse_x), my = static_cast<float>(ctx->mouse_y);
    float x, y, w, h, rh;
    int first;
    int hover = -1, position = K_GUI_TREE_DROP_INTO;
    if (k_gui_tree_row_geometry(tree, &x, &y, &w, &h, nullptr, nullptr, &rh, &first) && mx >= x && mx < x + w &&
        my >= y && my < y + h) {
        // With rows of 20, first at 3 and the mouse 50 below the top, visible row 2 is hit, which
        // is list row 5.
        const int visible_row = static_cast<int>((my - y) / rh);
        hover = node_at_row(tree, visible_row + first);
        const float offset = (my - y) - static_cast<float>(visible_row) * rh;
        // The upper 40 percent of a row mean before, the lower 40 after and the middle into. With
        // rows of 20, an offset of 5 is before, 10 into and 15 after.
        position = offset < 0.4f * rh ? K_GUI_TREE_DROP_BEFORE : offset > 0.6f * rh ? K_GUI_TREE_DROP_AFTER
                                                                                    : K_GUI_TREE_DROP_INTO;
    }
    const int down = ctx->mouse_down ? 1 : 0;
    if (down && !tree->prev_button) {
        if (hover >= 0) {
            tree->pressed_node = hover;
            tree->press_x = mx;
            tree->press_y = my;
            tree->dragging = 0;
            tree->target_node = -1;
        } else {
            // Without a pressed node, moving on with the button held starts no drag, even over the
            // rows.
            reset_drag(tree);
        }
    } else if (down && tree->pressed_node >= 0) {
        const float dx = mx - tree->press_x, dy = my - tree->press_y;
        // Squares are compared, which saves the root. Once started, the drag goes on even if the
        // mouse returns to where it was pressed.
        if (!tree->dragging && dx * dx + dy * dy >= K_GUI_TREE_DRAG_START * K_GUI_TREE_DRAG_START) {
            tree->dragging = 1;
            tree->drag_node = tree->pressed_node;
        }
        if (tree->dragging) {
            // Off the rows hover is -1, so letting go there drops nothing.
            tree->target_node = hover;
            tree->drop_position = hover >= 0 ? position : K_GUI_TREE_DROP_INTO;
        }
    } else if (!down && tree->prev_button) {
        // Copied out because the state is reset before the callback runs. The callback may
        // rearrange the tree, so nothing in it is touched after that call, and prev_button is
        // stored first.
        const int source = tree->drag_node, target = tree->target_node, at = tree->drop_position;
        // Only a drop onto the node itself is filtered out. A target inside the source's own
        // subtree is reported, and the callback has to decide about it.
        const bool drop = tree->dragging && source >= 0 && target >= 0 && source != target;
        reset_drag(tree);
        tree->prev_button = down;
        if (drop) tree->on_drag(source, target, at, tree->on_drag_data);
        return;
    }
    tree->prev_button = down;
}

void k_gui_tree_drag_draw(K_GUI_TREE *tree) {
    if (!tree || !tree->dragging || tree->target_node < 0) return;
    float x, y, w, h, tw, inset, rh;
    int first;
    if (!k_gui_tree_row_geometry(tree, &x, &y, &w, &h, &tw, &inset, &rh, &first)) return;
    // The target is kept as a node, so its row is looked up at drawing time and stays right after
    // a rebuild.
    const int row = row_of_node(tree, tree->target_node);
    if (row < 0) return;
    const float top = y + static_cast<float>(row - first) * rh;
    // Marks only rows that lie wholly inside the listbox. With first at 3, a target in row 2 would
    // start one row above the top and is skipped.
    if (top < y || top + rh > y + h) return;
    const K_GUI_WIDGET *lb = k_gui_get_widget(tree->ctx, tree->listbox_id);
    const ALLEGRO_COLOR colour = lb ? lb->theme.border_active : tree->ctx->theme.border_active;
    const float left = x + inset, right = x + tw - inset;
    // The outline is 2 thick and centred on its coordinates, so moving it in by 1 keeps it within
    // the row.
    if (tree->drop_position == K_GUI_TREE_DROP_INTO)
        al_draw_rectangle(left + 1, top + 1, right - 1, top + rh - 1, colour, 2);
    else {
        // The line lies on the row's edge, so after one row and before the next look the same on
        // screen, though the callback gets different targets.
        const float ly = tree->drop_position == K_GUI_TREE_DROP_BEFORE ? top : top + rh;
        al_draw_line(left, ly, right, ly, colour, 2);
    }
}
