/* The tree composite's expansion rule: parents open, leaves do not, and a node that loads its
   children on demand asks its expand callback exactly once. */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "k_gui_tree.h"

namespace {

/* A tree record with one top-level node of each kind; the listbox is not needed by the rule. */
std::unique_ptr<K_GUI_TREE> make_tree() {
    auto tree = std::make_unique<K_GUI_TREE>(); /* value-initialised: all zero */
    return tree;
}

int add(K_GUI_TREE *tree, const char *label, int parent) {
    const int i = tree->node_count++;
    K_GUI_TREE_NODE &n = tree->nodes[i];
    n = K_GUI_TREE_NODE{};
    strncpy(n.label, label, sizeof n.label - 1);
    n.parent = parent;
    n.depth = parent < 0 ? 0 : tree->nodes[parent].depth + 1;
    if (parent >= 0) tree->nodes[parent].has_children = 1;
    return i;
}

struct Loader {
    K_GUI_TREE *tree;
    int calls = 0;
    int children = 0; /* how many the callback adds */
    int saw_loaded = -1;
};

void load(int node, void *user) {
    auto *l = static_cast<Loader *>(user);
    l->calls++;
    l->saw_loaded = l->tree->nodes[node].loaded;
    for (int i = 0; i < l->children; i++) add(l->tree, "child", node);
}

TEST(TreeExpand, ParentsOpenAndLeavesDoNot) {
    auto tree = make_tree();
    const int parent = add(tree.get(), "parent", -1);
    add(tree.get(), "kid", parent);
    const int leaf = add(tree.get(), "leaf", -1);
    EXPECT_EQ(_tree_expand_node(tree.get(), parent), 1);
    EXPECT_EQ(tree->nodes[parent].expanded, 1);
    EXPECT_EQ(_tree_expand_node(tree.get(), leaf), 0);
    EXPECT_EQ(tree->nodes[leaf].expanded, 0);
    EXPECT_EQ(_tree_expand_node(tree.get(), 99), 0);
    EXPECT_EQ(_tree_expand_node(tree.get(), -1), 0);
    EXPECT_EQ(_tree_expand_node(nullptr, 0), 0);
}

TEST(TreeExpand, OnDemandNodeAsksOnceAndKeepsWhatItGot) {
    auto tree = make_tree();
    Loader loader{tree.get()};
    loader.children = 2;
    tree->on_expand = load;
    tree->on_expand_data = &loader;
    const int lazy = add(tree.get(), "lazy", -1);
    tree->nodes[lazy].expandable = 1;
    EXPECT_EQ(_tree_expand_node(tree.get(), lazy), 1);
    EXPECT_EQ(loader.calls, 1);
    EXPECT_EQ(loader.saw_loaded, 1); /* marked before the call */
    EXPECT_EQ(tree->node_count, 3);
    tree->nodes[lazy].expanded = 0;
    EXPECT_EQ(_tree_expand_node(tree.get(), lazy), 1);
    EXPECT_EQ(loader.calls, 1);
}

TEST(TreeExpand, OnDemandNodeThatGetsNothingBecomesALeaf) {
    auto tree = make_tree();
    Loader loader{tree.get()};
    tree->on_expand = load;
    tree->on_expand_data = &loader;
    const int lazy = add(tree.get(), "lazy", -1);
    tree->nodes[lazy].expandable = 1;
    EXPECT_EQ(_tree_expand_node(tree.get(), lazy), 0);
    EXPECT_EQ(tree->nodes[lazy].expandable, 0);
    EXPECT_EQ(tree->nodes[lazy].expanded, 0);
    EXPECT_EQ(_tree_expand_node(tree.get(), lazy), 0);
    EXPECT_EQ(loader.calls, 1);
}

TEST(TreeExpand, OnDemandNodeWithoutCallbackOpensEmpty) {
    auto tree = make_tree();
    const int lazy = add(tree.get(), "lazy", -1);
    tree->nodes[lazy].expandable = 1;
    EXPECT_EQ(_tree_expand_node(tree.get(), lazy), 1);
    EXPECT_EQ(tree->nodes[lazy].expanded, 1);
    EXPECT_EQ(tree->nodes[lazy].loaded, 0);
}

TEST(TreeNode, UserSlotCarriesAPointerOrASixtyFourBitValue) {
    K_GUI_TREE_NODE n{};
    n.user_value = 0x0123456789ABCDEFull;
    EXPECT_EQ(n.user_value, 0x0123456789ABCDEFull);
    int x = 0;
    n.user = &x;
    EXPECT_EQ(n.user, &x);
    static_assert(sizeof(n.user_value) == 8);
}

}  // namespace
