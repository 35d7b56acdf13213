/* One rebuild of a fully expanded 2048-node tree (a random shape, parents before children)
   against a hand-written walk over child lists that makes the same row texts into a
   std::vector<std::string>. The rebuild also clears and refills the listbox's items. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "k_gui.h"
#include "k_gui_tree.h"

namespace {

// The built-in font needs no file, so these benchmarks have no skip path.
ALLEGRO_FONT *tree_font() {
    static ALLEGRO_FONT *f = [] {
        al_init();
        al_init_font_addon();
        return al_create_builtin_font();
    }();
    return f;
}

// The fixed seed gives both benchmarks the same tree. Nodes 0 to 7 are roots, and any later node
// takes a parent with a smaller index: node 8 gets one of 0 to 7.
std::vector<int> shape() {
    std::mt19937 rng(3);
    std::vector<int> parent;
    for (int i = 0; i < K_GUI_TREE_MAX_NODES; i++)
        parent.push_back(i < 8 ? -1 : static_cast<int>(rng() % static_cast<unsigned>(i)));
    return parent;
}

void BM_TreeRebuild2048Expanded(benchmark::State &state) {
    K_GUI_CTX *ctx = k_gui_new_ctx(tree_font());
    const int win = k_gui_add_window(ctx, "tree", 0, 0, 400, 600);
    K_GUI_TREE *tree = k_gui_tree_create(ctx, win, 0, 0, 400, 600, nullptr, nullptr);
    const std::vector<int> parent = shape();
    for (int i = 0; i < K_GUI_TREE_MAX_NODES; i++) {
        // Resetting node i cannot wipe a has_children flag, because only later nodes set it.
        tree->nodes[i] = K_GUI_TREE_NODE{};
        snprintf(tree->nodes[i].label, sizeof tree->nodes[i].label, "node %d", i);
        tree->nodes[i].parent = parent[i];
        // The parent's depth is already final here, since its index is smaller than i.
        tree->nodes[i].depth = parent[i] < 0 ? 0 : tree->nodes[parent[i]].depth + 1;
        // With every node expanded no subtree is hidden, so the rebuild has all the nodes to show.
        tree->nodes[i].expanded = 1;
        if (parent[i] >= 0) tree->nodes[parent[i]].has_children = 1;
    }
    // The nodes were written straight into the array, so the count has to be set by hand before
    // the rebuild.
    tree->node_count = K_GUI_TREE_MAX_NODES;
    for (auto _ : state) {
        k_gui_tree_rebuild(tree);
        benchmark::DoNotOptimize(tree->row_count);
    }
    // The tree goes before the context it was created in.
    k_gui_tree_destroy(&tree);
    k_gui_destroy_ctx(&ctx);
    state.SetItemsProcessed(state.iterations() * K_GUI_TREE_MAX_NODES);
}
BENCHMARK(BM_TreeRebuild2048Expanded);

/* The reference: child lists made once, then the same rows as strings, depth first. */
void BM_TreeRowsReferenceChildLists(benchmark::State &state) {
    const std::vector<int> parent = shape();
    const int n = K_GUI_TREE_MAX_NODES;
    // The extra list at index n collects the roots, which have no parent index of their own.
    std::vector<std::vector<int>> children(static_cast<size_t>(n) + 1);
    std::vector<int> depth(static_cast<size_t>(n));
    std::vector<std::string> label;
    for (int i = 0; i < n; i++) {
        children[static_cast<size_t>(parent[i] < 0 ? n : parent[i])].push_back(i);
        depth[static_cast<size_t>(i)] = parent[i] < 0 ? 0 : depth[static_cast<size_t>(parent[i])] + 1;
        label.push_back("node " + std::to_string(i));
    }
    std::vector<std::string> rows;
    std::vector<int> stack;
    for (auto _ : state) {
        rows.clear();
        // Reversed, so that the first root ends up at the back of the stack and is popped first.
        stack.assign(children[static_cast<size_t>(n)].rbegin(), children[static_cast<size_t>(n)].rend());
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const auto &kids = children[static_cast<size_t>(i)];
            // Two spaces per level, capped at 62: depth 3 gives 6, while depth 31 and anything
            // deeper give 62.
            std::string row(static_cast<size_t>(std::min(2 * depth[static_cast<size_t>(i)], 62)), ' ');
            // A leaf gets two blanks in place of the marker, so labels at the same depth line up.
            row += kids.empty() ? "  " : "v ";
            row += label[static_cast<size_t>(i)];
            rows.push_back(std::move(row));
            // Pushing the children in reverse above the waiting siblings makes the first child the
            // next row and finishes a subtree before its sibling starts.
            stack.insert(stack.end(), kids.rbegin(), kids.rend());
        }
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_TreeRowsReferenceChildLists);

}  // namespace
