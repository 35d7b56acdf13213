/*
 * These tests cover a general tree with child lists, a quadtree and an octree. Small hand-built
 * cases pin down where a node goes and in what order nodes are destroyed. Random and sorted point
 * sets are then walked with an explicit stack, comparing each node with all its ancestors, and
 * very deep chains show that freeing does not depend on the call stack. Cleanup differs by type:
 * quadtree nodes are freed first and the quadtree itself separately, while the general tree and
 * the octree each go in one call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "k_test_support.h"
#include "k_trees.h"

namespace {

// Each of these helpers fills a single member of the coordinate. It must be the member that
// belongs to the coordinate type the tree was created with, since the comparisons read that one.
K_TREE_COORD ci(int v) { K_TREE_COORD c{}; c.i = v; return c; }
K_TREE_COORD cf(float v) { K_TREE_COORD c{}; c.f = v; return c; }
K_TREE_COORD cd(double v) { K_TREE_COORD c{}; c.d = v; return c; }

/* ---- TREE ---- */

std::vector<std::string> *g_destroyed;
// The callback receives nothing but the value pointer, so the record goes through a global. A test
// has to point g_destroyed at a live vector before the first deletion of a named node.
void record_destroy(void *ptr) { g_destroyed->push_back(static_cast<const char *>(ptr)); }

TREE_NODE *named(const char *name) {
    TREE_VALUE v{};
    // The names are string literals, so the callback may read them but must not free them. The
    // cast only drops const to fit the member.
    v.ptr = const_cast<char *>(name);
    return tree_create_node(&v, record_destroy);
}

std::vector<std::string> child_names(TREE_NODE *node) {
    std::vector<std::string> names;
    // Each list entry points to a child node, and that node's value points to the name, hence the
    // two casts.
    list_foreach(entry, node->children) names.push_back(static_cast<const char *>(static_cast<TREE_NODE *>(entry->ptr)->value.ptr));
    return names;
}

TEST(Tree, DeletingANodeDestroysItsSubtreeDeepestFirstAndUnlinksIt) {
    std::vector<std::string> destroyed;
    g_destroyed = &destroyed;
    TREE *tree = new_tree();
    ASSERT_NE(tree, nullptr);
    tree->root = named("root");
    TREE_NODE *a = named("a"), *b = named("b"), *a1 = named("a1"), *a2 = named("a2"), *a11 = named("a11");
    ASSERT_EQ(tree_insert_child(tree->root, a), TRUE);
    ASSERT_EQ(tree_insert_child(tree->root, b), TRUE);
    ASSERT_EQ(tree_insert_child(a, a1), TRUE);
    ASSERT_EQ(tree_insert_child(a, a2), TRUE);
    ASSERT_EQ(tree_insert_child(a1, a11), TRUE);
    EXPECT_EQ(a1->parent, a);
    EXPECT_EQ(a1->entry->ptr, a1);
    // Inserting does not count nodes, so the test sets the total itself: root, a, b, a1, a2 and
    // a11.
    tree->nb_nodes = 6;

    EXPECT_EQ(tree_delete_node(tree, a), TRUE);
    // Children go before their parent and siblings in insertion order: a11 before a1, then a2, and
    // a last. Four nodes leave, so the count falls from 6 to 2.
    EXPECT_EQ(destroyed, (std::vector<std::string>{"a11", "a1", "a2", "a"}));
    EXPECT_EQ(child_names(tree->root), (std::vector<std::string>{"b"}));
    EXPECT_EQ(tree->nb_nodes, 2u);

    destroyed.clear();
    EXPECT_EQ(tree_destroy(&tree), TRUE);
    EXPECT_EQ(tree, nullptr);
    EXPECT_EQ(destroyed, (std::vector<std::string>{"b", "root"}));
}

TEST(Tree, NodeCountNeverGoesBelowZero) {
    std::vector<std::string> destroyed;
    g_destroyed = &destroyed;
    TREE *tree = new_tree();
    tree->root = named("r");
    tree_insert_child(tree->root, named("x"));
    tree_insert_child(tree->root, named("y"));
    EXPECT_EQ(tree->nb_nodes, 0u); /* the tree's users count what they add */
    // Three nodes are deleted while the count is 0. The counter is unsigned, so a plain decrement
    // would wrap round to a huge value.
    EXPECT_EQ(tree_delete_node(tree, tree->root), TRUE);
    EXPECT_EQ(tree->nb_nodes, 0u);
    EXPECT_EQ(tree->root, nullptr); /* a deleted root is not left dangling for tree_destroy */
    EXPECT_EQ(destroyed.size(), 3u);
    EXPECT_EQ(tree_destroy(&tree), TRUE);
}

TEST(Tree, NullArgumentsAreRefused) {
    TREE *tree = new_tree();
    TREE_NODE *n = tree_create_node(nullptr, nullptr);
    EXPECT_EQ(tree_insert_child(nullptr, n), FALSE);
    EXPECT_EQ(tree_insert_child(n, nullptr), FALSE);
    EXPECT_EQ(tree_delete_node(nullptr, n), FALSE);
    EXPECT_EQ(tree_delete_node(tree, nullptr), FALSE);
    // The refused calls above did not take n, so it is still the test's to free. It was never put
    // in the tree, which shows that a node without a parent can be deleted too.
    EXPECT_EQ(tree_delete_node(tree, n), TRUE); /* no destroy callback: just freed */
    TREE *none = nullptr;
    EXPECT_EQ(tree_destroy(&none), FALSE);
    tree_destroy(&tree);
}

// Each node is the only child of the one before. Deletion with one call frame per level would nest
// about 100000 deep, enough to exhaust a usual stack.
TEST(Tree, AChainOfAHundredThousandNodesIsDeletedWithoutRecursion) {
    TREE *tree = new_tree();
    tree->root = tree_create_node(nullptr, nullptr);
    TREE_NODE *last = tree->root;
    for (int i = 0; i < 100000; i++) {
        TREE_NODE *n = tree_create_node(nullptr, nullptr);
        ASSERT_EQ(tree_insert_child(last, n), TRUE);
        last = n;
    }
    tree->nb_nodes = 100001;
    EXPECT_EQ(tree_destroy(&tree), TRUE);
}

/* ---- QUADTREE ---- */

TEST(Quadtree, PointsGoToTheQuadrantOfTheirRelation) {
    QUADTREE *qt = create_quadtree(K_TREE_COORD_FLOAT);
    ASSERT_NE(qt, nullptr);
    // The first insert into an empty tree fills the root slot, which is why the address of the
    // root pointer is passed.
    QUADTREE_NODE *root = insert(qt, &qt->root, cf(1), cf(1), nullptr);
    ASSERT_EQ(root, qt->root);
    // A smaller x goes west and a smaller y goes south; equal counts as not smaller, so (1, 1)
    // lands in ne. Each case takes a different quadrant: a second point in the same one would go a
    // level deeper, and the check on the root's direct child would fail.
    const struct { float x, y; QUADTREE_NODE *QUADTREE_NODE::*child; const char *name; } cases[] = {
        {0, 0, &QUADTREE_NODE::sw, "sw"},
        {2, 0, &QUADTREE_NODE::se, "se"},
        {0, 2, &QUADTREE_NODE::nw, "nw"},
        {1, 1, &QUADTREE_NODE::ne, "ne (an equal point is stored again)"},
    };
    for (const auto &c : cases) {
        QUADTREE_NODE *n = insert(qt, &qt->root, cf(c.x), cf(c.y), nullptr);
        EXPECT_EQ(root->*(c.child), n) << c.name;
    }
    EXPECT_EQ(quadtree_search(qt, qt->root, cf(2), cf(0)), root->se);
    EXPECT_EQ(quadtree_search(qt, qt->root, cf(1), cf(1)), root); /* the first found */
    EXPECT_EQ(quadtree_search(qt, qt->root, cf(5), cf(5)), nullptr);
    // This frees the nodes only. The quadtree structure is a separate allocation and is released
    // afterwards, because its root pointer is needed first.
    free_quadtree(qt->root);
    free(qt);
}

TEST(Quadtree, CompareTreatsNaNAsEqualToAnything) {
    // Ordered comparisons with NaN are false in both directions, so neither smaller nor greater is
    // found and the result is 0.
    EXPECT_EQ(quadtree_compare_double(cd(NAN), cd(1.0)), 0);
    EXPECT_EQ(quadtree_compare_double(cd(1.0), cd(NAN)), 0);
    EXPECT_EQ(quadtree_compare_float(cf(NAN), cf(-1.0f)), 0);
    EXPECT_EQ(quadtree_compare_int(ci(-3), ci(2)), -1);
    EXPECT_EQ(quadtree_compare_int(ci(3), ci(2)), 1);
    EXPECT_EQ(quadtree_compare_double(cd(2.0), cd(2.0)), 0);
}

TEST(Quadtree, UnknownCoordinateTypeIsRefusedAndNullsAreLogged) {
    ktest::LogCapture log;
    EXPECT_EQ(create_quadtree(3), nullptr);
    EXPECT_TRUE(log.contains("Unknown coord_type 3"));
    QUADTREE_NODE *root = nullptr;
    EXPECT_EQ(insert(nullptr, &root, ci(0), ci(0), nullptr), nullptr);
    EXPECT_TRUE(log.contains("if( !(qt) ) assert"));
    free_quadtree(nullptr);
    EXPECT_TRUE(log.contains("if( !(root) ) assert"));
}

using Point = std::pair<double, double>;

/* Walks the whole tree with an explicit stack: every node lies in the quadrant of each ancestor
   that its link says, and the stored points are exactly the inserted ones. */
void check_quadtree(QUADTREE_NODE *root, const std::multiset<Point> &want) {
    // Each frame carries its own copy of the path from the root, with the quadrant taken at every
    // step. Memory grows with the depth, so this walk suits trees of modest depth, not the very
    // long chains below.
    struct Frame { QUADTREE_NODE *node; std::vector<std::pair<QUADTREE_NODE *, int>> ancestors; };
    std::multiset<Point> seen;
    std::vector<Frame> stack;
    if (root) stack.push_back({root, {}});
    while (!stack.empty()) {
        Frame f = std::move(stack.back());
        stack.pop_back();
        const double x = f.node->x.d, y = f.node->y.d;
        seen.insert({x, y});
        for (const auto &[anc, q] : f.ancestors) {
            const bool xb = x < anc->x.d, yb = y < anc->y.d;
            // The numbers follow the order of the children array below. For example, (3, 7) under
            // (5, 5) has a smaller x but not a smaller y, which gives 0, nw.
            const int want_q = xb ? (yb ? 2 : 0) : (yb ? 3 : 1); /* nw, ne, sw, se */
            ASSERT_EQ(q, want_q) << "(" << x << "," << y << ") under (" << anc->x.d << "," << anc->y.d << ")";
        }
        QUADTREE_NODE *children[4] = {f.node->nw, f.node->ne, f.node->sw, f.node->se};
        for (int q = 0; q < 4; q++) {
            if (!children[q]) continue;
            Frame c{children[q], f.ancestors};
            c.ancestors.push_back({f.node, q});
            stack.push_back(std::move(c));
        }
    }
    // A multiset counts repeated points, so a lost or doubled duplicate shows up as well.
    EXPECT_EQ(seen, want);
}

TEST(Quadtree, RandomAndSortedPointSetsAreFoundAndPlacedByEveryAncestor) {
    std::mt19937 rng(7);
    for (const bool sorted : {false, true}) {
        QUADTREE *qt = create_quadtree(K_TREE_COORD_DOUBLE);
        std::multiset<Point> points;
        std::vector<Point> order;
        // Small whole numbers are exact in a double, so the equality checks further down are
        // sound.
        for (int i = 0; i < 600; i++) order.push_back({static_cast<double>(rng() % 50), static_cast<double>(rng() % 50)});
        // After sorting, no point has a smaller x than an earlier one, so only ne and se links
        // arise and the tree becomes deep.
        if (sorted) std::sort(order.begin(), order.end());
        for (const Point &p : order) {
            ASSERT_NE(insert(qt, &qt->root, cd(p.first), cd(p.second), nullptr), nullptr);
            points.insert(p);
        }
        check_quadtree(qt->root, points);
        const std::set<Point> distinct(points.begin(), points.end());
        // The range goes one past the grid on both sides: -1 and 50 are never stored, so those
        // searches must find nothing.
        for (int x = -1; x <= 50; x++) {
            for (int y = -1; y <= 50; y++) {
                QUADTREE_NODE *n = quadtree_search(qt, qt->root, cd(x), cd(y));
                const bool stored = distinct.count({x, y}) > 0;
                ASSERT_EQ(n != nullptr, stored) << x << "," << y << (sorted ? " sorted" : " random");
                if (n) {
                    ASSERT_TRUE(n->x.d == x && n->y.d == y);
                }
            }
        }
        free_quadtree(qt->root);
        free(qt);
    }
}

TEST(Quadtree, SortedPointsMakeAChainThatIsSearchedAndFreedWithoutRecursion) {
    QUADTREE *qt = create_quadtree(K_TREE_COORD_INT);
    // Every new point is greater than all before it on both axes, so it goes to ne at each level.
    // Building the chain takes 5000 x 4999 / 2, about 12.5 million, steps down.
    for (int i = 0; i < 5000; i++) ASSERT_NE(insert(qt, &qt->root, ci(i), ci(i), nullptr), nullptr);
    QUADTREE_NODE *n = quadtree_search(qt, qt->root, ci(4999), ci(4999));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->x.i, 4999);
    free_quadtree(qt->root);
    free(qt);

    /* A hundred thousand levels, linked directly (inserting them one by one is quadratic), through
       every kind of child link. */
    std::mt19937 rng(1);
    QUADTREE_NODE *root = create_node(ci(0), ci(0), nullptr), *last = root;
    for (int i = 1; i < 100000; i++) {
        QUADTREE_NODE *c = create_node(ci(i), ci(i), nullptr);
        QUADTREE_NODE **slots[4] = {&last->nw, &last->ne, &last->sw, &last->se};
        *slots[rng() % 4] = c;
        QUADTREE_NODE **extra = slots[rng() % 4];
        // The extra leaf goes only into an empty slot. Overwriting the link to c would cut off the
        // rest of the chain and leak it.
        if (rng() % 3 == 0 && !*extra) *extra = create_node(ci(-i), ci(i), nullptr);
        last = c;
    }
    free_quadtree(root);
}

/* ---- OCTREE ---- */

OCTREE_POINT pd(double x, double y, double z) { return {cd(x), cd(y), cd(z)}; }

TEST(Octree, PointsGoToTheOctantOfTheirRelation) {
    OCTREE *tree = create_octree(K_TREE_COORD_DOUBLE);
    OCTREE_NODE *root = octree_insert(tree, pd(0, 0, 0), nullptr);
    ASSERT_EQ(root, tree->root);
    // The octant adds 4, 2 and 1 for x, y and z that are not below the parent's. So (1, -1, 1)
    // gives 4 + 1 = 5, and an equal point gives 7.
    const struct { double x, y, z; int octant; } cases[] = {
        {1, -1, 1, 5}, {-1, -1, -1, 0}, {0, 0, 0, 7}, {-1, 1, -1, 2}, {-1, -1, 3, 1}, {2, 2, -2, 6},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(octree_octant(pd(c.x, c.y, c.z), pd(0, 0, 0), K_TREE_COORD_DOUBLE), c.octant);
        OCTREE_NODE *n = octree_insert(tree, pd(c.x, c.y, c.z), nullptr);
        EXPECT_EQ(root->children[c.octant], n) << c.x << "," << c.y << "," << c.z;
    }
    /* int reads the int member; an unknown type always gives octant 0; NaN fails every >= */
    const OCTREE_POINT a{ci(5), ci(-5), ci(5)}, b{ci(0), ci(0), ci(0)};
    EXPECT_EQ(octree_octant(a, b, K_TREE_COORD_INT), 5);
    EXPECT_EQ(octree_octant(a, b, 9), 0);
    // The NaN in x adds nothing, while y and z add 2 + 1 = 3.
    EXPECT_EQ(octree_octant(pd(NAN, 1, 1), pd(0, 0, 0), K_TREE_COORD_DOUBLE), 3);
    free_octree(tree);
    free_octree(nullptr);
    free_octree_node(nullptr);
}

using Point3 = std::tuple<int, int, int>;

TEST(Octree, RandomAndSortedPointSetsArePlacedByEveryAncestor) {
    std::mt19937 rng(3);
    for (const bool sorted : {false, true}) {
        OCTREE *tree = create_octree(K_TREE_COORD_INT);
        std::vector<Point3> order;
        for (int i = 0; i < 800; i++) order.push_back({static_cast<int>(rng() % 20), static_cast<int>(rng() % 20), static_cast<int>(rng() % 20)});
        if (sorted) std::sort(order.begin(), order.end());
        for (const Point3 &p : order)
            ASSERT_NE(octree_insert(tree, {ci(std::get<0>(p)), ci(std::get<1>(p)), ci(std::get<2>(p))}, nullptr), nullptr);
        std::multiset<Point3> seen;
        struct Frame { OCTREE_NODE *node; std::vector<std::pair<OCTREE_NODE *, int>> ancestors; };
        std::vector<Frame> stack{{tree->root, {}}};
        while (!stack.empty()) {
            Frame f = std::move(stack.back());
            stack.pop_back();
            const int x = f.node->x.i, y = f.node->y.i, z = f.node->z.i;
            seen.insert({x, y, z});
            for (const auto &[anc, o] : f.ancestors) {
                // Each link on the path must match the octant worked out afresh from the
                // coordinates: (3, 9, 4) under (5, 5, 4) gives 0 + 2 + 1 = 3.
                const int want = (x >= anc->x.i ? 4 : 0) | (y >= anc->y.i ? 2 : 0) | (z >= anc->z.i ? 1 : 0);
                ASSERT_EQ(o, want);
            }
            for (int o = 0; o < 8; o++) {
                if (!f.node->children[o]) continue;
                Frame c{f.node->children[o], f.ancestors};
                c.ancestors.push_back({f.node, o});
                stack.push_back(std::move(c));
            }
        }
        EXPECT_EQ(seen, std::multiset<Point3>(order.begin(), order.end()));
        free_octree(tree);
    }
}

TEST(Octree, SortedPointsMakeAChainThatIsFreedWithoutRecursion) {
    OCTREE *tree = create_octree(K_TREE_COORD_FLOAT);
    OCTREE_NODE *prev = nullptr;
    for (int i = 0; i < 5000; i++) {
        const float v = static_cast<float>(i);
        OCTREE_NODE *n = octree_insert(tree, {cf(v), cf(v), cf(v)}, nullptr);
        ASSERT_NE(n, nullptr);
        if (prev) {
            // All three coordinates rise with every insert, so each node is child 7 of the one
            // before.
            ASSERT_EQ(prev->children[7], n);
        }
        prev = n;
    }
    free_octree(tree);

    std::mt19937 rng(2);
    OCTREE *deep = create_octree(K_TREE_COORD_FLOAT);
    // From here on nodes are linked by hand, and their coordinates do not match the octants they
    // hang in. This tree is fit for testing the freeing only, not for inserting.
    deep->root = create_octree_node({cf(0), cf(0), cf(0)}, nullptr);
    OCTREE_NODE *last = deep->root;
    for (int i = 1; i < 100000; i++) {
        OCTREE_NODE *c = create_octree_node({cf(1), cf(1), cf(1)}, nullptr);
        last->children[rng() % 8] = c;
        const unsigned extra = rng() % 8;
        // If the drawn slot already holds the chain's next node, the leaf is skipped, so the chain
        // stays whole.
        if (rng() % 3 == 0 && !last->children[extra]) last->children[extra] = create_octree_node({cf(0), cf(0), cf(0)}, nullptr);
        last = c;
    }
    free_octree(deep);
}

}  // namespace
