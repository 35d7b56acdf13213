/*
 * Tests the doubly linked list of k_list.h: adding and taking at both ends, sorted inserts,
 * whole-node calls, removal, search, limits, destructors and reuse of freed memory. A typical test
 * drives a list and then judges it with ListIsConsistent, which checks the links, and payloads,
 * which gives the order. Destructor and comparator callbacks have no context argument, so they
 * write to file-level records and counters that the fixture clears before a test. Failure paths
 * are judged by captured log text. Towards the end, a std::list model runs beside the real list
 * through random operations, and two threads pass items through a shared list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <list>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "k_list.h"
#include "k_test_support.h"

namespace {

/* A payload with a sort key and an identity, so that equal keys can be told apart. */
struct Item {
    int key;
    int id;
};

// Gives 1, 0 or -1 for a new key above, equal to or below the existing one: keys 3 and 1 give 1 -
// 0 = 1. Comparing instead of subtracting the keys cannot overflow for int values far apart.
int by_key(const void *new_payload, const void *existing_payload) {
    const int a = static_cast<const Item *>(new_payload)->key;
    const int b = static_cast<const Item *>(existing_payload)->key;
    return (a > b) - (a < b);
}

/* Every payload handed to a destructor, in call order, by destructor. */
std::vector<void *> g_destroyed;
std::vector<void *> g_destroyed_other;
void record_destroy(void *payload) { g_destroyed.push_back(payload); }
void record_destroy_other(void *payload) { g_destroyed_other.push_back(payload); }

// SetUp zeroes the two counters, but g_expected_new keeps its value between tests, so a test must
// set it before an insert that uses counting_by_key.
int g_comparator_calls;
const void *g_expected_new;
int g_new_not_first;
/* Counts its calls and checks that the new payload is always the first argument. */
int counting_by_key(const void *new_payload, const void *existing_payload) {
    g_comparator_calls++;
    if (new_payload != g_expected_new) g_new_not_first++;
    return by_key(new_payload, existing_payload);
}

/* Walks the list both ways and checks every link against its neighbour and the count. */
::testing::AssertionResult ListIsConsistent(const LIST *list) {
    if (!list) return ::testing::AssertionFailure() << "list is NULL";
    if ((list->start == nullptr) != (list->end == nullptr))
        return ::testing::AssertionFailure() << "start and end disagree on emptiness";
    if (list->start && list->start->prev) return ::testing::AssertionFailure() << "start->prev is set";
    if (list->end && list->end->next) return ::testing::AssertionFailure() << "end->next is set";
    size_t forward = 0;
    const LIST_NODE *last = nullptr;
    for (const LIST_NODE *node = list->start; node; node = node->next) {
        if (node->prev != last) return ::testing::AssertionFailure() << "prev link broken at node " << forward;
        last = node;
        // The count is tested inside the loop so that the walk stops at the first surplus node:
        // with nb_items 2, a third node gives 3 > 2 and fails at once.
        if (++forward > list->nb_items) return ::testing::AssertionFailure() << "more nodes than nb_items";
    }
    if (last != list->end) return ::testing::AssertionFailure() << "the forward walk does not end at end";
    if (forward != list->nb_items)
        return ::testing::AssertionFailure() << "nb_items " << list->nb_items << " but " << forward << " nodes";
    // By now each prev link has been matched with its predecessor and end is the last node
    // reached, so this walk is bound to finish at start.
    size_t backward = 0;
    for (const LIST_NODE *node = list->end; node; node = node->prev) backward++;
    if (backward != forward) return ::testing::AssertionFailure() << "backward walk found " << backward;
    return ::testing::AssertionSuccess();
}

/* A list as new_generic_list makes it: no nodes, the limit given. */
::testing::AssertionResult IsEmptyList(const LIST *list, size_t limit) {
    if (!list) return ::testing::AssertionFailure() << "no list";
    if (list->nb_items != 0 || list->start || list->end) return ::testing::AssertionFailure() << "not empty";
    if (list->nb_max_items != limit) return ::testing::AssertionFailure() << "limit " << list->nb_max_items;
    return ::testing::AssertionSuccess();
}

/* A node as new_list_node makes it: the payload and destructor given, no links. */
::testing::AssertionResult IsUnlinkedNode(const LIST_NODE *node, const void *ptr, LIST_DESTROY_FUNC destructor) {
    if (!node) return ::testing::AssertionFailure() << "no node";
    if (node->ptr != ptr) return ::testing::AssertionFailure() << "payload " << node->ptr << ", want " << ptr;
    if (node->destroy_func != destructor) return ::testing::AssertionFailure() << "another destructor";
    if (node->next || node->prev) return ::testing::AssertionFailure() << "links set";
    return ::testing::AssertionSuccess();
}

// Lists the payload pointers from start to end, keeping NULL payloads and duplicates, so one
// comparison checks both content and order. The list must not be NULL, as it is dereferenced at
// once.
std::vector<void *> payloads(const LIST *list) {
    std::vector<void *> out;
    for (const LIST_NODE *node = list->start; node; node = node->next) out.push_back(node->ptr);
    return out;
}

/* A line written at the level whose message, after the "LEVEL:secs:file->func:line " prefix, is
   exactly the given text. */
bool logged(const ktest::LogCapture &log, const std::string &level, const std::string &message) {
    // For a line such as ERR:12:k_list.c->list_push:88 list is full, the arrow is found first,
    // then the blank after it, and the remainder is compared whole. Text before the arrow may thus
    // hold blanks without upsetting the match.
    for (const std::string &line : log.lines()) {
        if (line.rfind(level + ":", 0) != 0) continue;
        const size_t arrow = line.find("->");
        const size_t blank = arrow == std::string::npos ? arrow : line.find(' ', arrow);
        if (blank != std::string::npos && line.compare(blank + 1, std::string::npos, message) == 0) return true;
    }
    return false;
}

// The closing parenthesis is part of the searched text, so the expression list does not match a
// line logged for list->start.
bool logged_check(const ktest::LogCapture &log, const std::string &expression) {
    return log.contains(" if( !(" + expression + ") ) assert at line ");
}

// Owns one list per test through list_, and starts each test with empty destructor records and
// zeroed counters. A list made straight with new_generic_list is outside its care and must be
// destroyed by the test.
class ListTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_destroyed.clear();
        g_destroyed_other.clear();
        g_comparator_calls = 0;
        g_new_not_first = 0;
    }
    void TearDown() override {
        // The pointer is tested first because list_destroy treats a NULL list as a failure and
        // logs it; a test that destroyed list_ itself leaves NULL here.
        if (list_) list_destroy(&list_);
    }
    // Overwrites list_, so a test that wants a second list from here must destroy the first one
    // before calling again, or TearDown will no longer reach it.
    LIST *make(size_t limit = K_LIST_NO_LIMIT) {
        list_ = new_generic_list(limit);
        return list_;
    }
    LIST *list_ = nullptr;
};

TEST_F(ListTest, NewList_IsEmptyWithItsLimit) {
    LIST *list = make(7);
    EXPECT_TRUE(IsEmptyList(list, 7));

    int x = 0;
    LIST_NODE *node = new_list_node(&x, record_destroy);
    EXPECT_TRUE(IsUnlinkedNode(node, &x, record_destroy));
    // The node was not put in a list, so no list_destroy will release it.
    free(node);
}

TEST_F(ListTest, PushShiftPop_TakeFromTheRightEnds) {
    LIST *list = make();
    int a = 1, b = 2, c = 3;
    ASSERT_TRUE(list_push(list, &a, nullptr));
    ASSERT_TRUE(list_push(list, &b, nullptr));
    ASSERT_TRUE(list_push(list, &c, nullptr));
    EXPECT_TRUE(ListIsConsistent(list));
    EXPECT_EQ(payloads(list), (std::vector<void *>{&a, &b, &c}));

    EXPECT_EQ(list_shift(list, int), &a);
    EXPECT_TRUE(ListIsConsistent(list));
    EXPECT_EQ(list_pop(list, int), &c);
    EXPECT_TRUE(ListIsConsistent(list));
    EXPECT_EQ(list->nb_items, 1u);
    EXPECT_EQ(list->start, list->end);
    EXPECT_EQ(list->start->ptr, &b);

    EXPECT_EQ(list_pop(list, int), &b);
    EXPECT_TRUE(ListIsConsistent(list));
    EXPECT_EQ(list->start, nullptr);
}

TEST_F(ListTest, Unshift_InsertsAtStart) {
    LIST *list = make();
    int a = 1, b = 2, c = 3;
    ASSERT_TRUE(list_unshift(list, &a, nullptr));
    ASSERT_TRUE(list_unshift(list, &b, nullptr));
    ASSERT_TRUE(list_push(list, &c, nullptr));
    EXPECT_TRUE(ListIsConsistent(list));
    EXPECT_EQ(payloads(list), (std::vector<void *>{&b, &a, &c}));
    EXPECT_EQ(list_shift(list, int), &b);
    EXPECT_EQ(list_shift(list, int), &a);
    EXPECT_EQ(list_shift(list, int), &c);
    EXPECT_TRUE(ListIsConsistent(list));
}

TEST_F(ListTest, TakingFromAnEmptyList_GivesNullAndLogsNothing) {
    LIST *list = make();
    // The capture starts after the list is made, so its text covers just the four calls on the
    // empty list. Taking from an empty list is a normal outcome, unlike passing a NULL list, which
    // is logged as an error.
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_EQ(list_pop_f(list), nullptr);
    EXPECT_EQ(list_shift_f(list, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(list_node_pop(list), nullptr);
    EXPECT_EQ(list_node_shift(list), nullptr);
    EXPECT_EQ(log.text(), "");
    EXPECT_TRUE(ListIsConsistent(list));
}

TEST_F(ListTest, FailedCalls_LogTheirCheckAndMessage) {
    int x = 0;
    LIST *full = make(1);
    ASSERT_TRUE(list_push(full, &x, nullptr));
    LIST *empty = new_generic_list(0);
    LIST_NODE lone{&x, nullptr, nullptr, nullptr};
    /* A list whose end was lost: only reachable by a caller editing the fields by hand. */
    LIST broken{1, 0, &lone, nullptr};
    LIST *gone = nullptr;

    struct Case {
        const char *name;
        std::function<bool()> fails; /* runs the call, true when it reported failure */
        const char *check;           /* expression of the argument check, or nullptr */
        const char *message;         /* the LOG_ERR sentence, or nullptr */
    };
    // Several rows break two rules at once to fix the order of the checks: with both arguments
    // NULL the list is reported, and a NULL payload, node or comparator is reported even though
    // the list is full. The push_sorted row with NULL payload and NULL comparator expects the
    // payload to be named.
    const Case cases[] = {
        {"push NULL list", [&] { return !list_push(nullptr, &x, nullptr); }, "list", "invalid list: NULL"},
        {"push NULL list and ptr", [&] { return !list_push(nullptr, nullptr, nullptr); }, "list", "invalid list: NULL"},
        {"push NULL ptr on full list", [&] { return !list_push(full, nullptr, nullptr); }, "ptr", "invalid ptr: NULL"},
        {"unshift NULL list", [&] { return !list_unshift(nullptr, &x, nullptr); }, "list", "invalid list: NULL"},
        {"unshift NULL ptr", [&] { return !list_unshift(empty, nullptr, nullptr); }, "ptr", "invalid ptr: NULL"},
        {"push_sorted NULL list", [&] { return !list_push_sorted(nullptr, &x, by_key, nullptr); }, "list",
         "invalid list: NULL"},
        {"push_sorted NULL ptr", [&] { return !list_push_sorted(full, nullptr, nullptr, nullptr); }, "ptr",
         "invalid ptr: NULL"},
        {"push_sorted NULL comparator on full list", [&] { return !list_push_sorted(full, &x, nullptr, nullptr); },
         "comparator", "invalid comparator: NULL"},
        {"unshift_sorted NULL list", [&] { return !list_unshift_sorted(nullptr, &x, by_key, nullptr); }, "list",
         "invalid list: NULL"},
        {"unshift_sorted NULL ptr", [&] { return !list_unshift_sorted(empty, nullptr, by_key, nullptr); }, "ptr",
         "invalid ptr: NULL"},
        {"unshift_sorted NULL comparator on full list",
         [&] { return !list_unshift_sorted(full, &x, nullptr, nullptr); }, "comparator", "invalid comparator: NULL"},
        {"node_push NULL list", [&] { return !list_node_push(nullptr, &lone); }, "list", "invalid list: NULL"},
        {"node_push NULL node on full list", [&] { return !list_node_push(full, nullptr); }, "node",
         "invalid node: NULL"},
        {"node_unshift NULL list", [&] { return !list_node_unshift(nullptr, &lone); }, "list", "invalid list: NULL"},
        {"node_unshift NULL node", [&] { return !list_node_unshift(empty, nullptr); }, "node", "invalid node: NULL"},
        {"pop NULL list", [&] { return !list_pop_f(nullptr); }, "list", "invalid list: NULL"},
        {"shift NULL list names the caller", [&] { return !list_shift_f(nullptr, "caller.cpp", 42); }, "list",
         "caller.cpp:42: invalid list: NULL"},
        {"node_pop NULL list", [&] { return !list_node_pop(nullptr); }, "list", "invalid list: NULL"},
        {"node_shift NULL list", [&] { return !list_node_shift(nullptr); }, "list", "invalid list: NULL"},
        {"remove from NULL list", [&] { return !remove_list_node_f(nullptr, &lone); }, "list",
         "can't remove from NULL list"},
        {"remove from empty list", [&] { return !remove_list_node_f(empty, &lone); }, "list->start",
         "can't remove from NULL list->start"},
        {"remove from list without end", [&] { return !remove_list_node_f(&broken, &lone); }, "list->end",
         "can't remove from NULL list->end"},
        {"remove NULL node", [&] { return !remove_list_node_f(full, nullptr); }, "node",
         "can't remove from NULL node"},
        {"search NULL list", [&] { return !list_search(nullptr, &x); }, "list", nullptr},
        {"search_with_f NULL list", [&] { return !list_search_with_f(nullptr, [](void *) { return 1; }); }, "list",
         nullptr},
        {"search_with_f NULL check", [&] { return !list_search_with_f(full, nullptr); }, "check", nullptr},
        {"empty NULL list", [&] { return !list_empty(nullptr); }, "list", "list is NULL"},
        {"empty_with_f NULL list", [&] { return !list_empty_with_f(nullptr, record_destroy); }, "list",
         "list is NULL"},
        {"destroy NULL address", [&] { return !list_destroy(nullptr); }, "list && (*list)", "list already destroyed"},
        {"destroy destroyed list", [&] { return !list_destroy(&gone); }, "list && (*list)", "list already destroyed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture per row keeps a message from an earlier call from satisfying this one.
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_TRUE(c.fails());
        if (c.check) {
            EXPECT_TRUE(logged_check(log, c.check)) << log.text();
        }
        if (c.message) {
            EXPECT_TRUE(logged(log, "ERR", c.message)) << log.text();
        } else {
            EXPECT_FALSE(log.contains("ERR:")) << log.text();
        }
    }
    /* None of them may have touched the lists. */
    EXPECT_EQ(payloads(full), std::vector<void *>{&x});
    EXPECT_TRUE(ListIsConsistent(full));
    EXPECT_TRUE(ListIsConsistent(empty));
    // broken lives on the stack, so its fields are checked by hand and it is not destroyed;
    // ListIsConsistent would reject it for its missing end.
    EXPECT_EQ(broken.start, &lone);
    EXPECT_EQ(broken.nb_items, 1u);
    EXPECT_EQ(empty->nb_items, 0u);
    list_destroy(&empty);
}

TEST_F(ListTest, Limit_RefusesEveryAddWhenFullWithoutTouchingThePayload) {
    LIST *list = make(2);
    Item a{1, 0}, b{2, 1}, c{0, 2};
    ASSERT_TRUE(list_push(list, &a, record_destroy));
    ASSERT_TRUE(list_push(list, &b, record_destroy));
    g_expected_new = &c;

    // One node serves both node calls in the table, since a refused node stays with the caller,
    // unlinked.
    LIST_NODE *node = new_list_node(&c, record_destroy);
    ASSERT_NE(node, nullptr);
    const std::pair<const char *, std::function<int()>> adds[] = {
        {"push", [&] { return list_push(list, &c, record_destroy); }},
        {"unshift", [&] { return list_unshift(list, &c, record_destroy); }},
        {"push_sorted", [&] { return list_push_sorted(list, &c, counting_by_key, record_destroy); }},
        {"unshift_sorted", [&] { return list_unshift_sorted(list, &c, counting_by_key, record_destroy); }},
        {"node_push", [&] { return list_node_push(list, node); }},
        {"node_unshift", [&] { return list_node_unshift(list, node); }},
    };
    for (const auto &[name, add] : adds) {
        SCOPED_TRACE(name);
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_EQ(add(), FALSE);
        EXPECT_TRUE(logged(log, "ERR", "list is full")) << log.text();
        EXPECT_EQ(payloads(list), (std::vector<void *>{&a, &b}));
        EXPECT_TRUE(ListIsConsistent(list));
    }
    EXPECT_EQ(g_comparator_calls, 0) << "the full test must come before the sorted walk";
    // A refused add must leave the payload to the caller: running its destructor here would
    // destroy an object the caller still holds.
    EXPECT_TRUE(g_destroyed.empty());
    EXPECT_EQ(node->next, nullptr);
    EXPECT_EQ(node->prev, nullptr);

    /* Room again once an item is taken out. */
    EXPECT_EQ(list_shift(list, Item), &a);
    EXPECT_TRUE(list_node_push(list, node));
    // The shift left b and the node push brought the count back to 2, so a third item is refused
    // again. The accepted node now belongs to the list and is released by list_empty.
    EXPECT_FALSE(list_push(list, &a, nullptr));
    EXPECT_EQ(payloads(list), (std::vector<void *>{&b, &c}));

    EXPECT_TRUE(list_empty(list));
    EXPECT_EQ(list->nb_max_items, 2u);
    EXPECT_TRUE(list_push(list, &a, nullptr));
    EXPECT_TRUE(list_push(list, &b, nullptr));
    EXPECT_FALSE(list_push(list, &c, nullptr));
}

TEST_F(ListTest, Limit_ZeroAndLargestSizeBothMeanNone) {
    for (size_t limit : {size_t{0}, SIZE_MAX}) {
        SCOPED_TRACE(limit);
        LIST *list = new_generic_list(limit);
        ASSERT_NE(list, nullptr);
        ktest::LogCapture log(LOG_DEBUG);
        std::vector<Item> items(3000);
        for (size_t i = 0; i < items.size(); i++) {
            items[i] = {static_cast<int>(i % 7), static_cast<int>(i)};
            int ok = 0;
            // The four ways of adding take turns. Pushes and unshifts put keys where they fall, so
            // the sorted inserts meet an unsorted list; the checks afterwards therefore cover
            // count and links, not order.
            switch (i % 4) {
                case 0: ok = list_push(list, &items[i], nullptr); break;
                case 1: ok = list_unshift(list, &items[i], nullptr); break;
                case 2: ok = list_push_sorted(list, &items[i], by_key, nullptr); break;
                default: ok = list_node_push(list, new_list_node(&items[i], nullptr)); break;
            }
            ASSERT_EQ(ok, TRUE) << "refused item " << i;
        }
        EXPECT_EQ(list->nb_items, items.size());
        EXPECT_TRUE(ListIsConsistent(list));
        EXPECT_EQ(log.text(), "");
        list_destroy(&list);
    }
}

TEST_F(ListTest, SortedInserts_PlaceNewItemAfterOrBeforeItsEquals) {
    Item three{3, 0}, one{1, 1}, two{2, 2}, two_again{2, 3};
    Item *const order[] = {&three, &one, &two, &two_again};

    LIST *list = make();
    for (Item *item : order) {
        // counting_by_key compares its first argument with this, so it has to change with the
        // item.
        g_expected_new = item;
        ASSERT_TRUE(list_push_sorted(list, item, counting_by_key, nullptr));
        EXPECT_TRUE(ListIsConsistent(list));
    }
    // The order develops as 3, then 1 3, then 1 2 3; the second key 2 is not below the first, so
    // it lands after it.
    EXPECT_EQ(payloads(list), (std::vector<void *>{&one, &two, &two_again, &three}));

    // Destroy through list_, not the local copy, so that the fixture's pointer becomes NULL before
    // make() sets it again.
    list_destroy(&list_);
    list = make();
    for (Item *item : order) {
        g_expected_new = item;
        ASSERT_TRUE(list_unshift_sorted(list, item, counting_by_key, nullptr));
        EXPECT_TRUE(ListIsConsistent(list));
    }
    EXPECT_EQ(payloads(list), (std::vector<void *>{&one, &two_again, &two, &three}));
    EXPECT_GT(g_comparator_calls, 0);
    EXPECT_EQ(g_new_not_first, 0) << "the comparator takes the new payload first";
}

TEST_F(ListTest, SortedInserts_KeepTheNodesDestructor) {
    Item low{1, 0}, mid{2, 1}, high{3, 2};
    LIST *list = make();
    ASSERT_TRUE(list_push_sorted(list, &mid, by_key, record_destroy));
    ASSERT_TRUE(list_push_sorted(list, &low, by_key, nullptr));         /* at start */
    ASSERT_TRUE(list_unshift_sorted(list, &high, by_key, record_destroy)); /* at end */
    EXPECT_EQ(payloads(list), (std::vector<void *>{&low, &mid, &high}));
    // Three insert positions are covered, into an empty list, before the start and after the end;
    // in each the node must carry the destructor given with its own payload.
    EXPECT_EQ(list->start->destroy_func, nullptr);
    EXPECT_EQ(list->start->next->destroy_func, record_destroy);
    EXPECT_EQ(list->end->destroy_func, record_destroy);
}

TEST_F(ListTest, NodeForms_LinkAndUnlinkWholeNodes) {
    LIST *list = make();
    int a = 1, b = 2;
    LIST_NODE *null_payload = new_list_node(nullptr, nullptr);
    ASSERT_NE(null_payload, nullptr);
    EXPECT_FALSE(list_push(list, nullptr, nullptr)) << "payload forms refuse NULL";
    EXPECT_TRUE(list_node_push(list, null_payload)) << "node forms accept a NULL payload";

    /* A recycled node may still carry links from where it was; linking must replace them. */
    LIST_NODE *stale = new_list_node(&a, nullptr);
    // These links point at a node already in the list. Kept as they are, prev would give the new
    // start a predecessor and ListIsConsistent would fail.
    stale->next = stale->prev = null_payload;
    EXPECT_TRUE(list_node_unshift(list, stale));
    LIST_NODE *last = new_list_node(&b, nullptr);
    last->next = last->prev = stale;
    EXPECT_TRUE(list_node_push(list, last));
    EXPECT_TRUE(ListIsConsistent(list));
    EXPECT_EQ(payloads(list), (std::vector<void *>{&a, nullptr, &b}));

    LIST_NODE *popped = list_node_pop(list);
    EXPECT_EQ(popped, last);
    EXPECT_EQ(popped->next, nullptr);
    EXPECT_EQ(popped->prev, nullptr);
    LIST_NODE *shifted = list_node_shift(list);
    EXPECT_EQ(shifted, stale);
    EXPECT_EQ(shifted->next, nullptr);
    EXPECT_EQ(shifted->prev, nullptr);
    EXPECT_TRUE(ListIsConsistent(list));
    EXPECT_EQ(list->start, null_payload);

    /* The taken nodes belong to the caller and can move to another list. */
    LIST *other = new_generic_list(0);
    // Moving the nodes hands them to the other list, whose destruction releases them; null_payload
    // is still in the first list and goes with it in TearDown.
    EXPECT_TRUE(list_node_push(other, shifted));
    EXPECT_TRUE(list_node_unshift(other, popped));
    EXPECT_EQ(payloads(other), (std::vector<void *>{&b, &a}));
    EXPECT_TRUE(ListIsConsistent(other));
    list_destroy(&other);
}

TEST_F(ListTest, Remove_UnlinksAnyPosition) {
    struct Case {
        const char *name;
        size_t count;
        size_t index;
    };
    const Case cases[] = {{"only", 1, 0}, {"first", 4, 0}, {"middle", 4, 2}, {"last", 4, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LIST *list = new_generic_list(0);
        std::vector<int> values(c.count);
        std::vector<void *> want;
        for (int &v : values) {
            ASSERT_TRUE(list_push(list, &v, record_destroy));
            want.push_back(&v);
        }
        LIST_NODE *node = list->start;
        for (size_t i = 0; i < c.index; i++) node = node->next;

        EXPECT_EQ(remove_list_node(list, node, int), &values[c.index]);
        want.erase(want.begin() + static_cast<std::ptrdiff_t>(c.index));
        EXPECT_EQ(payloads(list), want);
        EXPECT_TRUE(ListIsConsistent(list));
        if (c.count == 1) {
            EXPECT_EQ(list->start, nullptr);
            EXPECT_EQ(list->end, nullptr);
            EXPECT_EQ(list->nb_items, 0u);
        }
        // Removal returns the payload without destroying it. list_destroy then runs record_destroy
        // on the remaining ones, three of them when count is 4, so the record is cleared before
        // the next row repeats this check.
        EXPECT_TRUE(g_destroyed.empty());
        list_destroy(&list);
        g_destroyed.clear();
    }
}

TEST_F(ListTest, ForeachSafe_AllowsRemovingTheCurrentNode) {
    LIST *list = make();
    std::vector<int> values{0, 1, 2, 3, 4, 5, 6};
    for (int &v : values) ASSERT_TRUE(list_push(list, &v, nullptr));
    // Values 0, 2, 4 and 6 are removed while the loop stands on them, which takes in the first
    // node, the last and two in between. The loop must go on from next, since node is no longer in
    // the list by then.
    list_foreach_safe(node, next, list) {
        if (*static_cast<int *>(node->ptr) % 2 == 0) remove_list_node_f(list, node);
    }
    EXPECT_EQ(payloads(list), (std::vector<void *>{&values[1], &values[3], &values[5]}));
    EXPECT_TRUE(ListIsConsistent(list));
}

TEST_F(ListTest, Search_ComparesIdentityAndReturnsTheFirstMatch) {
    LIST *list = make();
    int a = 5, same_value = 5, b = 9;
    ASSERT_TRUE(list_push(list, &a, nullptr));
    ASSERT_TRUE(list_push(list, &b, nullptr));
    ASSERT_TRUE(list_push(list, &a, nullptr));
    ASSERT_TRUE(list_node_push(list, new_list_node(nullptr, nullptr)));

    // a is in the list twice, first and third, so a search from the wrong end would return the
    // other node.
    EXPECT_EQ(list_search(list, &a), list->start);
    EXPECT_EQ(list_search(list, &b), list->start->next);
    EXPECT_EQ(list_search(list, &same_value), nullptr) << "equal content is not the same payload";
    EXPECT_EQ(list_search(list, nullptr), list->end);

    // The lambdas that read the value test p first because the list holds a NULL payload, which
    // must not be dereferenced if the search gets that far.
    EXPECT_EQ(list_search_with_f(list, [](void *p) { return p && *static_cast<int *>(p) == 9 ? 1 : 0; }),
              list->start->next);
    // Returning 7 shows that a match is a nonzero result, not just 1; the first of the two nodes
    // holding a is expected.
    EXPECT_EQ(list_search_with_f(list, [](void *p) { return p && *static_cast<int *>(p) == 5 ? 7 : 0; }),
              list->start);
    EXPECT_EQ(list_search_with_f(list, [](void *) { return 0; }), nullptr);
    EXPECT_EQ(list->nb_items, 4u);
    EXPECT_TRUE(ListIsConsistent(list));
}

TEST_F(ListTest, Destructors_RunOnlyWhenEmptyingOrDestroying) {
    LIST *list = make();
    std::vector<int> v(8);
    for (int &x : v) ASSERT_TRUE(list_push(list, &x, record_destroy));

    /* Every way of taking a payload out hands it back untouched. */
    EXPECT_EQ(list_pop(list, int), &v[7]);
    EXPECT_EQ(list_shift(list, int), &v[0]);
    EXPECT_EQ(remove_list_node(list, list_search(list, &v[3]), int), &v[3]);
    LIST_NODE *node = list_node_pop(list);
    // This releases just the node; its payload v[6] is an element of the vector, which is why it
    // can be pushed again further down.
    free(node);
    EXPECT_TRUE(g_destroyed.empty());

    /* Now v[1], v[2], v[4], v[5]; one more without a destructor. */
    int bare = 0;
    ASSERT_TRUE(list_unshift(list, &bare, nullptr));
    EXPECT_TRUE(list_empty(list));
    // Destructors ran from start to end, and bare, which stood at the start, was passed over for
    // want of one.
    EXPECT_EQ(g_destroyed, (std::vector<void *>{&v[1], &v[2], &v[4], &v[5]}));
    EXPECT_TRUE(ListIsConsistent(list));
    EXPECT_EQ(list->nb_items, 0u);

    /* list_empty_with_f uses its own destructor for every payload, or none. */
    g_destroyed.clear();
    ASSERT_TRUE(list_push(list, &v[0], record_destroy));
    ASSERT_TRUE(list_push(list, &bare, nullptr));
    EXPECT_TRUE(list_empty_with_f(list, record_destroy_other));
    EXPECT_TRUE(g_destroyed.empty());
    // The function given here replaces the nodes' own: v[0] does not reach record_destroy, and
    // bare is passed on although its node has no destructor.
    EXPECT_EQ(g_destroyed_other, (std::vector<void *>{&v[0], &bare}));
    ASSERT_TRUE(list_push(list, &v[0], record_destroy));
    EXPECT_TRUE(list_empty_with_f(list, nullptr));
    EXPECT_TRUE(g_destroyed.empty());
    // Still the two entries from before: a NULL function empties the list and calls nothing on
    // v[0], not even its own record_destroy.
    EXPECT_EQ(g_destroyed_other.size(), 2u);
    EXPECT_TRUE(ListIsConsistent(list));

    /* Destroying runs the nodes' own destructors and clears the owner's pointer. */
    ASSERT_TRUE(list_push(list, &v[6], record_destroy));
    EXPECT_TRUE(list_destroy(&list_));
    // list is a stale copy from here on; list_ being NULL makes the second destroy a reported
    // failure and lets TearDown skip it.
    EXPECT_EQ(list_, nullptr);
    EXPECT_EQ(g_destroyed, std::vector<void *>{&v[6]});
    ktest::LogCapture log(LOG_ERR);
    EXPECT_FALSE(list_destroy(&list_));
    EXPECT_TRUE(logged(log, "ERR", "list already destroyed"));
}

/* The same operations on std::list, following the list's own placement rules, including sorted
   inserts into a list that is not sorted. */
class ListModel {
public:
    // Holds plain pointers to items owned elsewhere, and mirrors the real list's return values: an
    // add gives false when full, a take from an end gives NULL when empty.
    explicit ListModel(size_t limit) : limit_(limit) {}
    // A limit of 0 means none. SIZE_MAX needs no case of its own, since a list cannot reach that
    // size.
    bool full() const { return limit_ != 0 && items_.size() >= limit_; }
    const std::list<Item *> &items() const { return items_; }

    // The comma makes the expression true after push_back, which returns nothing; when full, &&
    // stops before it and the model stays unchanged.
    bool push(Item *p) { return !full() && (items_.push_back(p), true); }
    bool unshift(Item *p) { return !full() && (items_.push_front(p), true); }
    bool push_sorted(Item *p) {
        if (full()) return false;
        // Walks back from the end and inserts after the first item found that is not above p. In 1
        // 5 2, key 3 stops at the 2 and gives 1 5 2 3.
        auto it = items_.end();
        while (it != items_.begin()) {
            --it;
            if (by_key(p, *it) >= 0) {
                items_.insert(std::next(it), p);
                return true;
            }
        }
        // Reached when the list is empty or holds only keys above p's.
        items_.push_front(p);
        return true;
    }
    bool unshift_sorted(Item *p) {
        if (full()) return false;
        // Searches from the start for the first item not below p and inserts before it: in 1 5 2,
        // key 3 stops at the 5 and gives 1 3 5 2. With no such item, find_if returns end() and p
        // is appended.
        auto it = std::find_if(items_.begin(), items_.end(), [p](const Item *e) { return by_key(p, e) <= 0; });
        items_.insert(it, p);
        return true;
    }
    Item *pop() {
        if (items_.empty()) return nullptr;
        Item *p = items_.back();
        items_.pop_back();
        return p;
    }
    Item *shift() {
        if (items_.empty()) return nullptr;
        Item *p = items_.front();
        items_.pop_front();
        return p;
    }
    Item *remove_at(size_t index) {
        // index must be below the item count; advancing or erasing past the last item is
        // undefined, so the caller skips an empty model.
        auto it = std::next(items_.begin(), static_cast<std::ptrdiff_t>(index));
        Item *p = *it;
        items_.erase(it);
        return p;
    }
    void clear() { items_.clear(); }

private:
    size_t limit_;
    std::list<Item *> items_;
};

TEST_F(ListTest, RandomOperations_MatchStdListModel) {
    const size_t limits[] = {0, SIZE_MAX, 1, 5, 40};
    for (unsigned seed = 1; seed <= 10; seed++) {
        std::mt19937 rng(seed);
        // Seeds 1 to 10 pass through the five limits twice: seed 1 takes index 1, seed 5 takes
        // index 0.
        const size_t limit = limits[seed % std::size(limits)];
        LIST *list = new_generic_list(limit);
        ASSERT_NE(list, nullptr);
        ListModel model(limit);
        std::deque<Item> pool; /* stable addresses */
        auto fresh = [&] {
            // Six possible keys give many ties, so the placement of equals is tested often.
            pool.push_back({static_cast<int>(rng() % 6), static_cast<int>(pool.size())});
            return &pool.back();
        };
        /* Sometimes the same payload twice, so that searches must find the first. */
        auto payload = [&] {
            if (!model.items().empty() && rng() % 8 == 0)
                return *std::next(model.items().begin(), static_cast<std::ptrdiff_t>(rng() % model.items().size()));
            return fresh();
        };

        for (int step = 0; step < 3000; step++) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " step " << step);
            const unsigned op = rng() % 12;
            switch (op) {
                case 0: {
                    Item *p = payload();
                    // The call and its model counterpart both run inside the assertion, so the two
                    // sides change in step and must agree on acceptance.
                    ASSERT_EQ(list_push(list, p, nullptr) == TRUE, model.push(p));
                    break;
                }
                case 1: {
                    Item *p = payload();
                    ASSERT_EQ(list_unshift(list, p, nullptr) == TRUE, model.unshift(p));
                    break;
                }
                case 2: {
                    Item *p = payload();
                    ASSERT_EQ(list_push_sorted(list, p, by_key, nullptr) == TRUE, model.push_sorted(p));
                    break;
                }
                case 3: {
                    Item *p = payload();
                    ASSERT_EQ(list_unshift_sorted(list, p, by_key, nullptr) == TRUE, model.unshift_sorted(p));
                    break;
                }
                case 4: ASSERT_EQ(list_pop(list, Item), model.pop()); break;
                case 5: ASSERT_EQ(list_shift(list, Item), model.shift()); break;
                case 6:
                case 7: {
                    Item *p = payload();
                    LIST_NODE *node = new_list_node(p, nullptr);
                    const bool at_end = op == 6;
                    const int ok = at_end ? list_node_push(list, node) : list_node_unshift(list, node);
                    ASSERT_EQ(ok == TRUE, at_end ? model.push(p) : model.unshift(p));
                    // A refused node was not linked and still belongs to the test.
                    if (!ok) free(node);
                    break;
                }
                case 8: {
                    const bool from_end = rng() % 2;
                    LIST_NODE *node = from_end ? list_node_pop(list) : list_node_shift(list);
                    Item *want = from_end ? model.pop() : model.shift();
                    ASSERT_EQ(node ? node->ptr : nullptr, want);
                    if (node) {
                        EXPECT_EQ(node->next, nullptr);
                        EXPECT_EQ(node->prev, nullptr);
                        free(node);
                    }
                    break;
                }
                case 9: {
                    // Avoids a modulo by zero when choosing the index.
                    if (model.items().empty()) break;
                    const size_t index = rng() % model.items().size();
                    LIST_NODE *node = list->start;
                    for (size_t i = 0; i < index; i++) node = node->next;
                    ASSERT_EQ(remove_list_node(list, node, Item), model.remove_at(index));
                    break;
                }
                case 10: {
                    Item *p = payload();
                    auto it = std::find(model.items().begin(), model.items().end(), p);
                    LIST_NODE *found = list_search(list, p);
                    if (it == model.items().end()) {
                        ASSERT_EQ(found, nullptr);
                    } else {
                        ASSERT_NE(found, nullptr);
                        size_t index = 0;
                        // Compares positions, because a payload present twice would look the same
                        // from either node.
                        for (LIST_NODE *n = list->start; n != found; n = n->next) index++;
                        ASSERT_EQ(index, static_cast<size_t>(std::distance(model.items().begin(), it)));
                    }
                    break;
                }
                default:
                    // Emptying has a chance of 1 in 12 times 1 in 20, about a dozen times in 3000
                    // steps. Six of the twelve operations add and four take, so unlimited lists
                    // can grow long in between.
                    if (rng() % 20 == 0) {
                        ASSERT_TRUE(list_empty(list));
                        model.clear();
                    }
                    break;
            }
            ASSERT_TRUE(ListIsConsistent(list));
            ASSERT_EQ(list->nb_max_items, limit);
            const std::vector<void *> got = payloads(list);
            // The four-iterator form also fails when the lengths differ.
            ASSERT_TRUE(std::equal(got.begin(), got.end(), model.items().begin(), model.items().end()));
        }
        list_destroy(&list);
    }
}

/* Freed nodes and list records are reused by the next ones made on the same thread: whatever a
   freed one held must not show through. */
TEST_F(ListTest, ReusedNodesAndListsComeClean) {
    int a = 1, b = 2;
    for (int round = 0; round < 3; round++) {
        LIST *used = new_generic_list(3);
        ASSERT_TRUE(list_push(used, &a, record_destroy));
        ASSERT_TRUE(list_push(used, &b, record_destroy));
        EXPECT_EQ(list_shift(used, int), &a);
        ASSERT_TRUE(list_destroy(&used));

        // Limit 5 differs from the 3 used above, and the nodes below are made without a destructor
        // where the freed ones had record_destroy, so a leftover value would be visible.
        LIST *list = new_generic_list(5);
        ASSERT_TRUE(IsEmptyList(list, 5));
        LIST_NODE *node = new_list_node(&b, nullptr);
        EXPECT_TRUE(IsUnlinkedNode(node, &b, nullptr));
        free(node); /* a node handed out is the caller's to free */
        ASSERT_TRUE(list_unshift(list, &a, nullptr));
        EXPECT_EQ(list->start->destroy_func, nullptr);
        EXPECT_EQ(list->start->next, nullptr);
        list_destroy(&list);

        void *block = list_small_block_alloc("block", "char", __FILE__, __func__, __LINE__);
        ASSERT_NE(block, nullptr);
        const std::vector<unsigned char> zeros(LIST_SMALL_BLOCK_SIZE, 0);
        EXPECT_EQ(memcmp(block, zeros.data(), zeros.size()), 0);
        // Fills the block with nonzero bytes before giving it back, so a later block that reuses
        // this memory passes the zero check only if it was cleared.
        memset(block, 0xA5, LIST_SMALL_BLOCK_SIZE);
        list_small_block_free(block);
    }
    // One entry per round: a was shifted out before its list was destroyed, and the second list's
    // node had no destructor.
    EXPECT_EQ(g_destroyed, (std::vector<void *>{&b, &b, &b}));
}

/* Destroys its list when its thread ends, after the list's own per-thread state may be gone. */
struct ListAtThreadExit {
    LIST *list = nullptr;
    ~ListAtThreadExit() {
        if (list) list_destroy(&list);
    }
};
thread_local ListAtThreadExit t_list_at_exit;

/* Nodes made on one thread are freed on another, threads end holding freed nodes, and a list
   freed during a thread's exit still frees its nodes: nothing leaks or is freed twice (the
   sanitizer builds check). */
TEST_F(ListTest, NodesCrossThreadsAndThreadsEndCleanly) {
    constexpr int kItems = 20000;
    std::vector<int> items(kItems);
    // Both threads use this list, so each access to it while they run is made under lock.
    LIST *queue = new_generic_list(K_LIST_NO_LIMIT);
    std::mutex lock;
    std::thread producer([&] {
        for (int &item : items) {
            std::lock_guard<std::mutex> guard(lock);
            ASSERT_TRUE(list_push(queue, &item, nullptr));
        }
    });
    // Touched by the consumer alone until it is joined, so its size can be read without the lock.
    std::vector<int *> taken;
    std::thread consumer([&] {
        t_list_at_exit.list = new_generic_list(K_LIST_NO_LIMIT);
        while (taken.size() < items.size()) {
            std::lock_guard<std::mutex> guard(lock);
            // NULL means the producer has not caught up yet; the guard is released at the end of
            // the pass, so the producer can get in.
            if (int *item = list_shift(queue, int)) {
                taken.push_back(item);
                // The second list gives the consumer nodes of its own that stay alive until its
                // thread-local destructor runs.
                ASSERT_TRUE(list_push(t_list_at_exit.list, item, nullptr));
            }
        }
    });
    // join returns after the thread has ended, its thread-local destructors included, so taken can
    // be read and queue destroyed without the lock.
    producer.join();
    consumer.join();
    ASSERT_EQ(taken.size(), items.size());
    for (size_t i = 0; i < items.size(); i++) ASSERT_EQ(taken[i], &items[i]) << "order kept at " << i;
    EXPECT_EQ(queue->nb_items, 0u);
    list_destroy(&queue);
}

}  // namespace
