/* The tree composite: its expansion rule (parents open, leaves do not, a node that loads its
   children on demand asks its expand callback exactly once), its rows against a depth-first walk
   over child lists written here, node paths, saved views restored in passes, dragging by
   synthesised pointer events on a fake display, and no call into the freed record after the
   destroy. Runs without a real display. */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "k_gui_test_util.h"
#include "k_gui_tree.h"
#include "k_gui_values.h"

namespace {

/* A tree record with one top-level node of each kind; the listbox is not needed by the rule. */
std::unique_ptr<K_GUI_TREE> make_tree() {
    auto tree = std::make_unique<K_GUI_TREE>(); /* value-initialised: all zero */
    return tree;
}

// Writes the node record directly instead of calling k_gui_tree_add_node, so no listbox is needed.
// The parent must be negative or the index of a node added earlier; nothing here checks it, nor
// that the array has room.
int add(K_GUI_TREE *tree, const char *label, int parent) {
    const int i = tree->node_count++;
    K_GUI_TREE_NODE &n = tree->nodes[i];
    // Clearing the slot first also ends the label: strncpy copies at most size - 1 bytes, so the
    // last byte stays zero even for a label that is too long.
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
    // Starts at -1 so that "not called" differs from both values of the flag, 0 and 1.
    int saw_loaded = -1;
};

// Appends the children while _tree_expand_node is still running, so the node count grows under
// that function. The loaded flag is copied before anything is added, which shows its state on
// entry.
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
    // The tree holds three nodes, so 99 and -1 lie outside it on either side. A bad index and a
    // null tree give the same 0 as a leaf does.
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
    // Closed by hand, with loaded left set: the second expansion has to reopen the node over the
    // two children it already has, without a second call.
    tree->nodes[lazy].expanded = 0;
    EXPECT_EQ(_tree_expand_node(tree.get(), lazy), 1);
    EXPECT_EQ(loader.calls, 1);
}

TEST(TreeExpand, OnDemandNodeThatGetsNothingBecomesALeaf) {
    auto tree = make_tree();
    Loader loader{tree.get()};
    // The loader's child count stays 0 here, so the callback returns without adding a node.
    tree->on_expand = load;
    tree->on_expand_data = &loader;
    const int lazy = add(tree.get(), "lazy", -1);
    tree->nodes[lazy].expandable = 1;
    EXPECT_EQ(_tree_expand_node(tree.get(), lazy), 0);
    EXPECT_EQ(tree->nodes[lazy].expandable, 0);
    EXPECT_EQ(tree->nodes[lazy].expanded, 0);
    // With expandable cleared and no children the node counts as a leaf, so this attempt is
    // refused before the callback is reached.
    EXPECT_EQ(_tree_expand_node(tree.get(), lazy), 0);
    EXPECT_EQ(loader.calls, 1);
}

TEST(TreeExpand, OnDemandNodeWithoutCallbackOpensEmpty) {
    auto tree = make_tree();
    const int lazy = add(tree.get(), "lazy", -1);
    tree->nodes[lazy].expandable = 1;
    EXPECT_EQ(_tree_expand_node(tree.get(), lazy), 1);
    EXPECT_EQ(tree->nodes[lazy].expanded, 1);
    // No callback was there to ask, so the node is open but not marked as loaded.
    EXPECT_EQ(tree->nodes[lazy].loaded, 0);
}

TEST(TreeNode, UserSlotCarriesAPointerOrASixtyFourBitValue) {
    K_GUI_TREE_NODE n{};
    n.user_value = 0x0123456789ABCDEFull;
    EXPECT_EQ(n.user_value, 0x0123456789ABCDEFull);
    int x = 0;
    n.user = &x;
    EXPECT_EQ(n.user, &x);
    // Checked at compile time: the value keeps its 8 bytes also where a pointer has 4.
    static_assert(sizeof(n.user_value) == 8);
}

/* ------------------------------------------------------------------------------------------ */
/* The composite in a context: rows, paths, saved views, dragging                             */

const auto *const g_env =
    ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment(kgui_test::ENV_PRIMITIVES));

using kgui_test::Ctx;

/* A window "tree" at (50, 40), 300 x 400 with its title bar, holding the tree's listbox at
   (10, 20), 200 x 300. */
struct Scene {
    // The order of the members matters: they are initialised as declared, the window needs the
    // context, and the tree needs both.
    Ctx ctx;
    int win;
    K_GUI_TREE *tree;
    std::vector<int> selected;
    // The tree is given this scene's address as callback data, so a scene must stay where it was
    // built and must not be copied. A callback passed in as fn receives the same pointer.
    explicit Scene(K_GUI_TREE_SELECT_FN fn = nullptr)
        : win(k_gui_add_window(ctx, "tree", 50, 40, 300, 400)),
          tree(k_gui_tree_create(ctx, win, 10, 20, 200, 300, fn ? fn : record_select, this)) {
        kgui_test::use_fake_display(ctx);
    }
    // The body runs before the members are destroyed, so the context still exists while the tree
    // is taken down.
    ~Scene() { k_gui_tree_destroy(&tree); }
    static void record_select(int node, void *self) { static_cast<Scene *>(self)->selected.push_back(node); }
    // Reads the text back from the listbox and not from the node records, so a rebuild that was
    // forgotten shows up as stale rows.
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (int i = 0; i < k_gui_listbox_get_count(ctx, tree->listbox_id); i++)
            out.push_back(k_gui_listbox_get_item(ctx, tree->listbox_id, i));
        return out;
    }
};

/* The rows a tree shows, from child lists: depth first, children in node order. */
std::vector<std::string> reference_rows(const std::vector<int> &parent, const std::vector<std::string> &label,
                                        const std::vector<int> &expanded, const std::vector<int> &expandable) {
    const int n = static_cast<int>(parent.size());
    // One list more than there are nodes: the extra slot n collects the top-level nodes. Parents
    // {-1, 0, -1} give children[3] = {0, 2} and children[0] = {1}.
    std::vector<std::vector<int>> children(static_cast<size_t>(n) + 1);
    for (int i = 0; i < n; i++) children[static_cast<size_t>(parent[i] < 0 ? n : parent[i])].push_back(i);
    std::vector<std::string> out;
    // Held in a std::function so that the lambda can call itself by name. It takes a slot and not
    // a node, which lets the walk start at the extra slot n.
    std::function<void(int, int)> walk = [&](int slot, int depth) {
        for (int c : children[static_cast<size_t>(slot)]) {
            // A node that may load children on demand is marked like a parent even while it has
            // none.
            const bool parentish = !children[static_cast<size_t>(c)].empty() || expandable[c];
            // Two spaces a level up to 62: depth 30 gives 60, depth 31 gives 62, and from depth 32
            // on the indent no longer grows.
            std::string row(static_cast<size_t>(std::min(2 * depth, 62)), ' ');
            row += !parentish ? "  " : expanded[c] ? "v " : "> ";
            row += label[c];
            // A row holds at most 127 characters, counted with indent and marker, so a long label
            // loses more of its end the deeper its node lies.
            out.push_back(row.substr(0, 127));
            // An open node without children walks an empty list and adds no rows.
            if (expanded[c]) walk(c, depth + 1);
        }
    };
    walk(n, 0);
    return out;
}

TEST(TreeRows, RowsMatchADepthFirstWalkOverChildLists) {
    // The fixed seed makes the same trees on every run, so a failing round, named by the trace,
    // can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(round);
        Scene s;
        const int n = 1 + static_cast<int>(rng() % 300);
        std::vector<int> parent, expanded, expandable;
        std::vector<std::string> label;
        for (int i = 0; i < n; i++) {
            /* Mostly deep chains now and then, so that the indent cap shows. */
            const int p = i == 0 || rng() % 5 == 0 ? -1 : (rng() % 3 == 0 ? i - 1 : static_cast<int>(rng() % i));
            // About one label in four gets 120 extra characters, enough for deeper rows to run
            // into the 127 character limit.
            label.push_back("n" + std::to_string(i) + std::string(rng() % 4 == 0 ? 120 : 0, 'x'));
            // The index must equal i, because the vectors built here are indexed by node number.
            ASSERT_EQ(k_gui_tree_add_node(s.tree, label.back().c_str(), p, nullptr), i);
            parent.push_back(p);
        }
        for (int i = 0; i < n; i++) {
            expanded.push_back(rng() % 4 != 0);
            expandable.push_back(rng() % 7 == 0);
            // The flags are written straight into the records, past the expansion rule, so the
            // rows do not follow until the refresh below.
            s.tree->nodes[i].expanded = expanded.back();
            s.tree->nodes[i].expandable = expandable.back();
        }
        k_gui_tree_refresh(s.tree);
        EXPECT_EQ(s.rows(), reference_rows(parent, label, expanded, expandable));
        ASSERT_EQ(s.tree->row_count, static_cast<int>(s.rows().size()));
    }
}

TEST(TreeRows, DeepNodeIndentIsCappedAt62Spaces) {
    Scene s;
    int p = -1;
    // Builds one chain of 41 nodes, each the child of the one before, so that row number and depth
    // are the same.
    for (int d = 0; d <= 40; d++) {
        p = k_gui_tree_add_node(s.tree, "d", p, nullptr);
        s.tree->nodes[p].expanded = 1;
    }
    k_gui_tree_refresh(s.tree);
    const std::vector<std::string> rows = s.rows();
    ASSERT_EQ(rows.size(), 41u);
    // Depth 40 would need 80 spaces without the cap. This node is marked expanded too, but it has
    // no child and therefore shows the blank marker.
    EXPECT_EQ(rows[40], std::string(62, ' ') + "  d");
    EXPECT_EQ(rows[31], std::string(62, ' ') + "v d");
    EXPECT_EQ(rows[30], std::string(60, ' ') + "v d");
}

TEST(TreeNodes, AddRefusesABadParentAndAFullTree) {
    Scene s;
    EXPECT_EQ(k_gui_tree_add_node(s.tree, "a", 0, nullptr), -1) << "parent equal to the node count";
    EXPECT_EQ(k_gui_tree_add_node(s.tree, nullptr, -1, nullptr), -1);
    EXPECT_EQ(k_gui_tree_add_node(nullptr, "a", -1, nullptr), -1);
    // Numbering starts at 0, which also shows that the three refused calls above used up no slot.
    for (int i = 0; i < K_GUI_TREE_MAX_NODES; i++) ASSERT_EQ(k_gui_tree_add_node(s.tree, "x", -1, nullptr), i);
    EXPECT_EQ(k_gui_tree_add_node(s.tree, "x", -1, nullptr), -1);
    // No refresh was asked for: adding a node keeps the row count up to date by itself.
    EXPECT_EQ(s.tree->row_count, K_GUI_TREE_MAX_NODES);
}

TEST(TreeNodes, RemovingAMiddleNodeTakesItsSubtreeAndKeepsTheSelection) {
    Scene s;
    // Nodes in order: a 0, b 1, b1 2, c 3, c1 4, a1 5. The child a1 is added last so that it lies
    // behind the removed range while its parent lies before it.
    const int a = k_gui_tree_add_node(s.tree, "a", -1, nullptr);
    const int b = k_gui_tree_add_node(s.tree, "b", -1, nullptr);
    k_gui_tree_add_node(s.tree, "b1", b, nullptr);
    const int c = k_gui_tree_add_node(s.tree, "c", -1, nullptr);
    k_gui_tree_add_node(s.tree, "c1", c, nullptr);
    k_gui_tree_add_node(s.tree, "a1", a, nullptr);
    k_gui_tree_select(s.tree, 4); /* c1 */
    ASSERT_EQ(k_gui_tree_get_selected(s.tree), 4);
    // Takes out nodes 1 and 2, so the later ones move down by two: c from 3 to 1, c1 from 4 to 2,
    // a1 from 5 to 3.
    k_gui_tree_remove_node(s.tree, b);
    ASSERT_EQ(s.tree->node_count, 4);
    const char *const want[] = {"a", "c", "c1", "a1"};
    for (int i = 0; i < 4; i++) EXPECT_STREQ(s.tree->nodes[i].label, want[i]);
    // Parent numbers have to move with the nodes: c1 pointed at 3 and now points at 1, while a1
    // still points at 0.
    EXPECT_EQ(s.tree->nodes[2].parent, 1);
    EXPECT_EQ(s.tree->nodes[3].parent, 0);
    EXPECT_EQ(k_gui_tree_get_selected(s.tree), 2) << "c1, now node 2";
    // Node 1 is c by now. The selected c1 goes with it, so the selection is empty and does not
    // pass to a neighbour.
    k_gui_tree_remove_node(s.tree, 1);
    EXPECT_EQ(k_gui_tree_get_selected(s.tree), -1);
    EXPECT_EQ(s.tree->nodes[0].has_children, 1);
    // Node 1 is now a1, the last child of a; once it is gone the parent mark must be cleared.
    k_gui_tree_remove_node(s.tree, 1);
    EXPECT_EQ(s.tree->nodes[0].has_children, 0);
}

TEST(TreeNodes, SelectOpensTheAncestorsAndScrollsTheRowToTheTop) {
    Scene s;
    for (int i = 0; i < 40; i++) k_gui_tree_add_node(s.tree, "top", -1, nullptr);
    const int mid = k_gui_tree_add_node(s.tree, "mid", 30, nullptr);
    const int leaf = k_gui_tree_add_node(s.tree, "leaf", mid, nullptr);
    k_gui_tree_select(s.tree, leaf);
    EXPECT_EQ(s.tree->nodes[30].expanded, 1);
    EXPECT_EQ(s.tree->nodes[mid].expanded, 1);
    EXPECT_EQ(k_gui_tree_get_selected(s.tree), leaf);
    const int row = k_gui_listbox_get_selected(s.ctx, s.tree->listbox_id);
    // The top-level nodes 0 to 30 fill rows 0 to 30, mid follows on 31 and leaf on 32, although
    // their node numbers are 40 and 41.
    EXPECT_EQ(row, 32);
    float rh;
    ASSERT_TRUE(k_gui_tree_row_geometry(s.tree, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &rh, nullptr));
    // 300 is the listbox height set by the scene. 40 top-level rows and two opened ones make 42,
    // so the scroll ends at 42 minus the visible rows; with 15 visible, row 32 would give 27.
    const int visible = static_cast<int>(300 / rh);
    EXPECT_EQ(k_gui_listbox_get_scroll(s.ctx, s.tree->listbox_id), std::min(row, 42 - visible))
        << "first visible, as far as the rows reach";
    EXPECT_TRUE(s.selected.empty()) << "no callback";
}

/* The lazy node's callback adds nothing: it shows the blank marker after the rebuild. */
TEST(TreeNodes, LazyNodeWhoseCallbackAddsNothingBecomesALeaf) {
    Scene s;
    int calls = 0;
    const int lazy = k_gui_tree_add_node(s.tree, "lazy", -1, nullptr);
    k_gui_tree_set_expandable(s.tree, lazy, 1);
    EXPECT_EQ(s.rows(), std::vector<std::string>{"> lazy"});
    // The lambda captures nothing, so it converts to a plain function pointer; the counter reaches
    // it through the data pointer.
    k_gui_tree_set_expand_callback(
        s.tree, [](int, void *c) { ++*static_cast<int *>(c); }, &calls);
    k_gui_tree_toggle(s.tree, lazy);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(s.rows(), std::vector<std::string>{"  lazy"});
    k_gui_tree_toggle(s.tree, lazy);
    EXPECT_EQ(calls, 1) << "a leaf now";
}

/* Clicking a parent's row opens it and tells the program, after the toggle. */
TEST(TreeNodes, ClickOnAParentRowTogglesItThenCallsBack) {
    Scene s;
    const int p = k_gui_tree_add_node(s.tree, "p", -1, nullptr);
    k_gui_tree_add_node(s.tree, "c", p, nullptr);
    float x, y, w, h, rh;
    ASSERT_TRUE(k_gui_tree_row_geometry(s.tree, &x, &y, &w, &h, nullptr, nullptr, &rh, nullptr));
    kgui_test::click_at(s.ctx, x + 5, y + rh / 2);
    // The child sits at depth 1: two spaces of indent and the two of the blank marker make the
    // four before its label.
    EXPECT_EQ(s.rows(), (std::vector<std::string>{"v p", "    c"}));
    EXPECT_EQ(s.selected, std::vector<int>{p});
}

/* ------------------------------------------------------------------------------------------ */
/* Paths                                                                                       */

TEST(TreePaths, WorkedExampleAndBufferSizes) {
    Scene s;
    const int a = k_gui_tree_add_node(s.tree, "a", -1, nullptr);
    const int b = k_gui_tree_add_node(s.tree, "b", a, nullptr);
    const int c = k_gui_tree_add_node(s.tree, "c", b, nullptr);
    char buf[16];
    // Three one-letter labels, two separators and the ending zero take exactly 6 bytes, so 6 is
    // the smallest size that works.
    EXPECT_EQ(k_gui_tree_get_path(s.tree, c, buf, 6), 0);
    // The literal is split because a hex escape takes in all hex digits that follow: written
    // together, "\x1Fb" would be read as one character.
    EXPECT_EQ(std::string(buf), "a\x1F" "b\x1F" "c");
    EXPECT_EQ(_tree_node_path(s.tree, c, buf, 5), -1);
    EXPECT_EQ(std::string(buf), "a\x1F" "b") << "the labels that fitted";
    // Old content is put in first, so that an empty buffer afterwards must come from the call.
    strcpy(buf, "junk");
    EXPECT_EQ(k_gui_tree_get_path(s.tree, c, buf, 5), -1);
    EXPECT_STREQ(buf, "") << "the public form empties the buffer";
    strcpy(buf, "junk");
    EXPECT_EQ(k_gui_tree_get_path(s.tree, 99, buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "");
    // An empty label at the top adds neither text nor a separator, so the x below it and the x at
    // top level share the path "x". They are nodes 4 and 5, and the search returns 4.
    const int blank = k_gui_tree_add_node(s.tree, "", -1, nullptr);
    const int x_under_blank = k_gui_tree_add_node(s.tree, "x", blank, nullptr);
    const int x_root = k_gui_tree_add_node(s.tree, "x", -1, nullptr);
    EXPECT_EQ(k_gui_tree_get_path(s.tree, x_under_blank, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "x");
    EXPECT_EQ(k_gui_tree_find_path(s.tree, "x"), std::min(x_under_blank, x_root));
}

/* find_path(get_path(n)) is the lowest node with n's path, paths computed here from the parents. */
TEST(TreePaths, FindOfGetPathIsTheLowestNodeWithThatPath) {
    std::mt19937 rng(11);
    Scene s;
    // With four labels for 400 nodes many paths occur more than once, and the empty one makes
    // nodes at different depths share a path.
    const char *labels[] = {"", "a", "b", "ab"};
    std::vector<std::string> path;
    for (int i = 0; i < 400; i++) {
        const int p = i == 0 || rng() % 4 == 0 ? -1 : static_cast<int>(rng() % i);
        const char *l = labels[rng() % 4];
        ASSERT_EQ(k_gui_tree_add_node(s.tree, l, p, nullptr), i);
        const std::string up = p < 0 ? "" : path[static_cast<size_t>(p)];
        // A separator is added when the path so far is not empty, whatever the new label is: "a"
        // under an empty node gives "a", but an empty node under "a" gives "a" and a trailing
        // separator.
        path.push_back(up.empty() ? std::string(l) : up + '\x1F' + l);
    }
    char buf[K_GUI_TREE_FIND_PATH_SIZE];
    for (int i = 0; i < 400; i++) {
        ASSERT_EQ(k_gui_tree_get_path(s.tree, i, buf, sizeof buf), 0);
        ASSERT_EQ(std::string(buf), path[static_cast<size_t>(i)]) << i;
        // std::find stops at the first equal path, and the vector is in node order, so the
        // position is the lowest node number.
        const int lowest =
            static_cast<int>(std::find(path.begin(), path.end(), path[static_cast<size_t>(i)]) - path.begin());
        EXPECT_EQ(k_gui_tree_find_path(s.tree, buf), lowest) << i;
    }
    EXPECT_EQ(k_gui_tree_find_path(s.tree, "no such"), -1);
}

/* ------------------------------------------------------------------------------------------ */
/* Saved views                                                                                 */

/* A lazy tree: every node below depth 3 gets three lazy children "k0".."k2" on demand. */
struct Lazy {
    K_GUI_TREE *tree;
    int calls = 0;
    static void expand(int node, void *self) {
        auto *l = static_cast<Lazy *>(self);
        // Counted before the depth test, so a request that adds nothing counts as well.
        l->calls++;
        // Nodes at depths 0, 1 and 2 get children. Those at depth 3 are marked expandable too, but
        // turn out to be leaves when asked.
        if (l->tree->nodes[node].depth >= 3) return;
        for (int k = 0; k < 3; k++) {
            const int c = k_gui_tree_add_node(l->tree, ("k" + std::to_string(k)).c_str(), node, nullptr);
            k_gui_tree_set_expandable(l->tree, c, 1);
        }
    }
    void roots() {
        for (const char *r : {"r0", "r1"}) k_gui_tree_set_expandable(tree, k_gui_tree_add_node(tree, r, -1, nullptr), 1);
    }
};

TEST(TreeState, RestoreRepeatsPassesUntilNothingExpands) {
    Scene s;
    Lazy lazy{s.tree};
    k_gui_tree_set_expand_callback(s.tree, Lazy::expand, &lazy);
    lazy.roots();
    // Looks nodes up by path at each step, since a child's number is not known until its parent
    // has loaded it.
    auto find = [&](const std::string &p) { return k_gui_tree_find_path(s.tree, p.c_str()); };
    /* Open r1 > k2 > k0 > k1: each level exists only after its parent opened. */
    k_gui_tree_expand(s.tree, find("r1"));
    k_gui_tree_expand(s.tree, find("r1\x1Fk2"));
    k_gui_tree_expand(s.tree, find("r1\x1Fk2\x1Fk0"));
    const int deep = find("r1\x1Fk2\x1Fk0\x1Fk1");
    ASSERT_GE(deep, 0);
    k_gui_tree_select(s.tree, deep);
    k_gui_listbox_set_hscroll(s.ctx, s.tree->listbox_id, 12);
    const std::vector<std::string> shown = s.rows();
    K_GUI_TREE_STATE state{};
    ASSERT_EQ(k_gui_tree_save_state(s.tree, &state), 0);
    // The open nodes are r1, k2 and k0. The selected k1 is closed and is kept as the selection,
    // not as an open node.
    EXPECT_EQ(state.count, 3);
    ASSERT_NE(state.selected, nullptr);
    EXPECT_EQ(std::string(state.selected), "r1\x1Fk2\x1Fk0\x1Fk1");

    // Drops the loaded children as well, so after the roots are added again the saved paths below
    // r1 do not exist until the restore opens their parents. The expand callback stays set through
    // the clear.
    k_gui_tree_clear(s.tree);
    lazy.roots();
    lazy.calls = 0;
    ASSERT_EQ(k_gui_tree_restore_state(s.tree, &state), 0);
    // One call for each saved open node: later passes must not ask again, and selecting k1 must
    // not load it.
    EXPECT_EQ(lazy.calls, 3);
    EXPECT_EQ(s.rows(), shown);
    // Compared by path, because a rebuilt tree may number its nodes differently.
    EXPECT_EQ(k_gui_tree_find_path(s.tree, state.selected), k_gui_tree_get_selected(s.tree));
    EXPECT_EQ(k_gui_listbox_get_scroll(s.ctx, s.tree->listbox_id), state.scroll_row);
    EXPECT_EQ(k_gui_listbox_get_hscroll(s.ctx, s.tree->listbox_id), 12);
    // The state owns the memory of its paths and has to be freed by the caller; afterwards it is
    // empty.
    k_gui_tree_state_free(&state);
    EXPECT_EQ(state.count, 0);
    EXPECT_EQ(state.selected, nullptr);
    EXPECT_EQ(k_gui_tree_save_state(nullptr, &state), -1);
    EXPECT_EQ(k_gui_tree_restore_state(s.tree, nullptr), -1);
}

/* ------------------------------------------------------------------------------------------ */
/* Dragging, by synthesised pointer events                                                     */

struct Drops {
    std::vector<std::array<int, 3>> calls;
    static void on_drag(int source, int target, int position, void *self) {
        static_cast<Drops *>(self)->calls.push_back({source, target, position});
    }
};

/* Presses at (x, y), moves by (dx, dy) and releases, updating the drag after every event. */
void drag(Scene &s, float x, float y, float dx, float dy) {
    auto step = [&](ALLEGRO_EVENT_TYPE type, float px, float py) {
        kgui_test::send_mouse(s.ctx, type, px, py);
        k_gui_tree_drag_update(s.tree);
    };
    // Brings the pointer to the start before the button goes down, so the press does not come
    // together with a jump from where the last drag ended.
    step(ALLEGRO_EVENT_MOUSE_AXES, x, y);
    step(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y);
    step(ALLEGRO_EVENT_MOUSE_AXES, x + dx, y + dy);
    step(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x + dx, y + dy);
}

TEST(TreeDrag, FourPixelsMakeADrag_ThreeDoNot_OntoItselfIsNothing) {
    Scene s;
    for (const char *l : {"a", "b", "c"}) k_gui_tree_add_node(s.tree, l, -1, nullptr);
    Drops drops;
    k_gui_tree_set_drag_callback(s.tree, Drops::on_drag, &drops);
    float x, y, w, h, rh;
    ASSERT_TRUE(k_gui_tree_row_geometry(s.tree, &x, &y, &w, &h, nullptr, nullptr, &rh, nullptr));
    const float bottom_of_a = y + rh - 2; /* two pixels above row b */
    // From two pixels above row b, three pixels down end inside row b. A drag would therefore have
    // a valid target, and the missing call is due to the distance alone.
    drag(s, x + 20, bottom_of_a, 0, 3);
    EXPECT_TRUE(drops.calls.empty()) << "3 pixels: a click, not a drag";
    // Ends two pixels inside row b, in the upper part of the row, which means before it.
    drag(s, x + 20, bottom_of_a, 0, 4);
    ASSERT_EQ(drops.calls.size(), 1u);
    EXPECT_EQ(drops.calls[0], (std::array<int, 3>{0, 1, K_GUI_TREE_DROP_BEFORE}));
    // Ten pixels sideways are enough for a drag, but source and target are both row a, so nothing
    // is reported.
    drag(s, x + 20, y + 1, 10, 0);
    EXPECT_EQ(drops.calls.size(), 1u) << "onto itself";
    struct Case { float at; int position; };
    const Case cases[] = {{0.2f, K_GUI_TREE_DROP_BEFORE}, {0.5f, K_GUI_TREE_DROP_INTO}, {0.8f, K_GUI_TREE_DROP_AFTER}};
    for (const Case &c : cases) {
        drops.calls.clear();
        // The start at half a row cancels against the last term, so the pointer ends at y + (2 +
        // at) rows: 0.2 gives 2.2 rows down, the upper part of row c.
        drag(s, x + 20, y + rh / 2, 0, 2 * rh + c.at * rh - rh / 2);
        ASSERT_EQ(drops.calls.size(), 1u);
        EXPECT_EQ(drops.calls[0], (std::array<int, 3>{0, 2, c.position})) << c.at;
    }
    drops.calls.clear();
    drag(s, x + 20, y + rh / 2, 0, h + 30);
    EXPECT_TRUE(drops.calls.empty()) << "released outside the rows";
}

/* The drag's rows are the listbox's own: the row a click selects is the row the drag hovers,
   also in a scrolled window, and the drop marker lies on that drawn row. */
TEST(TreeDrag, DropRowsAreTheDrawnRowsOfAScrolledWindow) {
    Scene s;
    for (int i = 0; i < 40; i++) k_gui_tree_add_node(s.tree, ("n" + std::to_string(i)).c_str(), -1, nullptr);
    K_GUI_WINDOW *win = k_gui_get_window(s.ctx, s.win);
    win->flags |= K_GUI_WFLAG_SCROLLABLE;
    // An offset that is no whole number of rows: if the geometry and the listbox disagreed about
    // the window's scroll, the positions would be shifted against each other.
    win->scroll_y = 7;
    k_gui_listbox_set_scroll(s.ctx, s.tree->listbox_id, 5);
    Drops drops;
    k_gui_tree_set_drag_callback(s.tree, Drops::on_drag, &drops);
    float x, y, w, h, rh;
    int first;
    ASSERT_TRUE(k_gui_tree_row_geometry(s.tree, &x, &y, &w, &h, nullptr, nullptr, &rh, &first));
    EXPECT_EQ(first, 5);
    // The middle of the fourth visible row. With row 5 at the top that is row 5 + 3 = 8, and in
    // this flat tree also node 8.
    const float py = y + 3 * rh + rh / 2;
    kgui_test::click_at(s.ctx, x + 20, py);
    EXPECT_EQ(k_gui_tree_get_selected(s.tree), 8) << "the listbox's own hit test";
    // Presses on the first visible row, node 5, which becomes the source of the drag.
    kgui_test::send_mouse(s.ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x + 20, y + rh / 2);
    k_gui_tree_drag_update(s.tree);
    kgui_test::send_mouse(s.ctx, ALLEGRO_EVENT_MOUSE_AXES, x + 20, py);
    k_gui_tree_drag_update(s.tree);
    // Read while the button is still down, since the target is already known during the hover.
    EXPECT_EQ(s.tree->target_node, 8);
    EXPECT_EQ(s.tree->drop_position, K_GUI_TREE_DROP_INTO);
    kgui_test::Canvas c(800, 600);
    k_gui_tree_drag_draw(s.tree);
    int x0, y0, x1, y1;
    ASSERT_TRUE(c.lit_box(&x0, &y0, &x1, &y1));
    // A drop into a node marks the whole row, so the lit box reaches from the top of the fourth
    // visible row to its bottom, give or take two pixels.
    EXPECT_NEAR(y0, y + 3 * rh, 2);
    EXPECT_NEAR(y1, y + 4 * rh, 2);
    kgui_test::send_mouse(s.ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, x + 20, py);
    k_gui_tree_drag_update(s.tree);
    EXPECT_EQ(drops.calls, (std::vector<std::array<int, 3>>{{5, 8, K_GUI_TREE_DROP_INTO}}));
}

/* After the destroy the listbox stays; a click on it calls nothing (the record is freed). */
TEST(TreeDestroy, ClickOnTheListboxAfterDestroyCallsNothing) {
    Ctx ctx;
    kgui_test::use_fake_display(ctx);
    const int win = k_gui_add_window(ctx, "t", 0, 0, 300, 300);
    int calls = 0;
    K_GUI_TREE *tree = k_gui_tree_create(
        ctx, win, 0, 0, 200, 200, [](int, void *c) { ++*static_cast<int *>(c); }, &calls);
    ASSERT_NE(tree, nullptr);
    k_gui_tree_add_node(tree, "a", -1, nullptr);
    // The listbox number and the row position below are taken while the tree exists, because the
    // record cannot be asked after the destroy.
    const int listbox = tree->listbox_id;
    float x, y, rh;
    ASSERT_TRUE(k_gui_tree_row_geometry(tree, &x, &y, nullptr, nullptr, nullptr, nullptr, &rh, nullptr));
    kgui_test::click_at(ctx, x + 5, y + rh / 2);
    EXPECT_EQ(calls, 1);
    k_gui_tree_destroy(&tree);
    EXPECT_EQ(tree, nullptr);
    ASSERT_NE(k_gui_get_widget(ctx, listbox), nullptr) << "the listbox stays";
    // Row 0 is still selected from the first click. It is deselected here, so that finding it
    // selected at the end proves that the second click arrived.
    k_gui_listbox_set_selected(ctx, listbox, 0, 0);
    kgui_test::click_at(ctx, x + 5, y + rh / 2);
    EXPECT_EQ(k_gui_listbox_get_selected(ctx, listbox), 0) << "the click reached the listbox";
    EXPECT_EQ(calls, 1);
}

}  // namespace
