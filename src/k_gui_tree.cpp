/* The tree composite's shared rules: see k_gui_tree.h. */
#include "k_gui_tree.h"

int _tree_expand_node(K_GUI_TREE *tree, int index) {
    if (!tree || index < 0 || index >= tree->node_count || index >= K_GUI_TREE_MAX_NODES) return 0;
    K_GUI_TREE_NODE &node = tree->nodes[index];
    if (node.has_children && !node.expandable) {
        node.expanded = 1;
        return 1;
    }
    if (!node.has_children && !node.expandable) return 0;
    if (node.expandable && !node.loaded && tree->on_expand) {
        node.loaded = 1;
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
