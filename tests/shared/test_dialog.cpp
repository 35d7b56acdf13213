/*
 * Checks the dialog conditions, the loading of dialog definitions from JSON files and the
 * filtering of responses, through gtest cases. The condition tests share a hand-built quest log,
 * bag and context, and compare each result with 1 or 0. The file tests write JSON under a
 * temporary directory, load it into the one table behind the dialog_defs calls, and then look up
 * definitions and nodes. That table outlives a test, so the fixture clears it after each one. The
 * last test joins both halves: a loaded node's conditions are evaluated against the hand-built
 * context.
 */
#include "dialog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/mman.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "k_log.h"
#include "k_test_support.h"

namespace fs = std::filesystem;

namespace {

/* A log with q1 active at stage "gather" (progress 3), q2 complete, q0 handed in; a bag with one
   rusty key; level 5. */
struct World {
    // The context holds the addresses of these two members, so a copied World would still point at
    // the log and bag of the one it was copied from. Each test builds its own and may change it
    // freely.
    QuestLog log{};
    Inventory bag{};
    DialogContext ctx{};
    World() {
        quest_log_init(&log);
        // Progress 3 is the edge the objective rows test: quest_objective_ge:q1:3 holds and
        // quest_objective_ge:q1:4 does not.
        log.active[0] = QuestLogEntry{"q1", QUEST_ACTIVE, "gather", 3};
        log.active[1] = QuestLogEntry{"q2", QUEST_COMPLETE, "end", 1};
        log.active_count = 2;
        snprintf(log.turned_in[0], sizeof log.turned_in[0], "q0");
        log.turned_in_count = 1;
        inventory_init(&bag);
        inventory_add(&bag, ITEM_WEAPON, "key_rusty", 1);
        ctx = DialogContext{&log, &bag, 5};
    }
};

// Some rows pin results that are easy to change by accident. A complete quest still counts as
// active until it is handed in, so quest_active:q2 holds. A number is read up to its first odd
// character, so "3x" means 3, and "abc" gives a threshold that level 5 meets. Thresholds too large
// for an int fail, and hugely negative ones hold. A leading ! inverts one term of a & chain, and
// also turns the 0 of an unknown type or a missing argument into 1.
TEST(DialogConditions, TableOverABuiltLogAndBag) {
    World w;
    const struct {
        const char *condition;
        int want;
    } cases[] = {
        {"", 1},
        {"quest_active:q1", 1},
        {"quest_active:q2", 1},
        {"quest_active:q9", 0},
        {"quest_complete:q1", 0},
        {"quest_complete:q2", 1},
        {"quest_turned_in:q0", 1},
        {"quest_turned_in:q1", 0},
        {"quest_stage:q1:gather", 1},
        {"quest_stage:q1:return", 0},
        {"quest_stage:q9:gather", 0},
        {"quest_stage:q1", 0},
        {"!quest_stage:q1", 1},
        {"quest_stage:q1:", 0},
        {"quest_objective_ge:q1:3", 1},
        {"quest_objective_ge:q1:4", 0},
        {"quest_objective_ge:q1:3x", 1},
        {"quest_objective_ge:q1: +2", 1},
        {"quest_objective_ge:q1:99999999999", 0},
        {"quest_objective_ge:q1:-99999999999", 1},
        {"quest_objective_ge:q9:0", 0},
        {"has_item:key_rusty", 1},
        {"has_item:key_rusty:1", 1},
        {"has_item:key_rusty:2", 0},
        {"has_item:gold", 0},
        {"!has_item:gold", 1},
        {"level_ge:5", 1},
        {"level_ge:6", 0},
        {"level_ge:abc", 1},
        {"level_ge:99999999999999", 0},
        {"has_quest:q0:turned_in", 1},
        {"has_quest:q1:active", 1},
        {"has_quest:q2:complete", 1},
        {"has_quest:q1:complete", 0},
        {"has_quest:q1:done", 0},
        {"has_quest:q1", 0},
        {"nothing", 0},
        {"!nothing", 1},
        {"bogus:x", 0},
        {"!bogus:x", 1},
        {"quest_active:q1&!quest_complete:q1", 1},
        {"quest_active:q2&!quest_complete:q2", 0},
        {"level_ge:5&has_item:key_rusty:1", 1},
        {"level_ge:6&has_item:key_rusty:1", 0},
        {"level_ge:1&level_ge:2&level_ge:3&quest_turned_in:q0", 1},
        {"level_ge:1&level_ge:2&level_ge:9&quest_turned_in:q0", 0},
        {"level_ge:1&", 1}, /* an empty side holds */
        {"&level_ge:1", 1},
        {"&&level_ge:6", 0},
        {"!quest_active:q1", 0},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the streamed condition tells which
    // row it was.
    for (const auto &c : cases) EXPECT_EQ(dialog_check_condition(c.condition, &w.ctx), c.want) << c.condition;
    EXPECT_EQ(dialog_check_condition(NULL, &w.ctx), 1);
}

TEST(DialogConditions, GoldCountsAndMissingPartsOfTheContext) {
    World w;
    // Without a count, one piece of gold is enough. Adding 49 more brings the total to exactly 50,
    // the lowest amount that has_item:gold:50 accepts.
    inventory_add_gold(&w.bag, 1);
    EXPECT_EQ(dialog_check_condition("has_item:gold", &w.ctx), 1);
    EXPECT_EQ(dialog_check_condition("has_item:gold:50", &w.ctx), 0);
    inventory_add_gold(&w.bag, 49);
    EXPECT_EQ(dialog_check_condition("has_item:gold:50", &w.ctx), 1);

    // A context without a log or bag fails the terms that need them, even has_item:gold:0, whose
    // count of zero would otherwise be met. Negation still applies here, and level_ge needs
    // neither pointer.
    DialogContext none{NULL, NULL, 5};
    EXPECT_EQ(dialog_check_condition("quest_active:q1", &none), 0);
    EXPECT_EQ(dialog_check_condition("!quest_active:q1", &none), 1);
    EXPECT_EQ(dialog_check_condition("has_item:gold:0", &none), 0);
    EXPECT_EQ(dialog_check_condition("level_ge:5", &none), 1);
    // With no context at all a non-empty condition gives 0 even when negated, unlike the case
    // above where only its parts are null. The empty condition holds regardless.
    EXPECT_EQ(dialog_check_condition("nothing", NULL), 0);
    EXPECT_EQ(dialog_check_condition("!nothing", NULL), 0);
    EXPECT_EQ(dialog_check_condition("", NULL), 1);
}

TEST(DialogConditions, UnknownTypesAndMissingArgumentsAreLogged) {
    World w;
    ktest::LogCapture log;
    EXPECT_EQ(dialog_check_condition("quest_stage:q1", &w.ctx), 0);
    // quest_stage is a known type, but without its stage argument it is reported with the same
    // message as an unknown one.
    EXPECT_TRUE(log.contains("dialog_check_condition: unknown condition type 'quest_stage'")) << log.text();
    EXPECT_EQ(dialog_check_condition("fly:high", &w.ctx), 0);
    EXPECT_TRUE(log.contains("dialog_check_condition: unknown condition type 'fly'"));
    // The closing quote directly after 63 letters shows that the logged name is cut at exactly
    // that length, not merely that it begins so.
    const std::string long_type(100, 't');
    EXPECT_EQ(dialog_check_condition((long_type + ":x").c_str(), &w.ctx), 0);
    EXPECT_TRUE(log.contains("unknown condition type '" + std::string(63, 't') + "'"));
}

/* Names are cut to 63 characters, as the log stores its ids; a long chain is no recursion. */
TEST(DialogConditions, LongNamesAndLongChains) {
    World w;
    // The 67 characters of id plus "zzzz" are cut back to the 63 that the log holds, so the two
    // match. The count must go up to 2 as well, since it tells how many turned_in entries are in
    // use.
    const std::string id(63, 'q');
    snprintf(w.log.turned_in[1], sizeof w.log.turned_in[1], "%s", id.c_str());
    w.log.turned_in_count = 2;
    EXPECT_EQ(dialog_check_condition(("quest_turned_in:" + id + "zzzz").c_str(), &w.ctx), 1);
    std::string chain;
    // This makes 2.2 million characters, deep enough to exhaust the stack if each & cost a call.
    // As the repeated terms all hold, the result rests on the final term, which proves that the
    // chain is followed to its end.
    for (int i = 0; i < 200000; ++i) chain += "level_ge:1&";
    EXPECT_EQ(dialog_check_condition((chain + "level_ge:5").c_str(), &w.ctx), 1);
    EXPECT_EQ(dialog_check_condition((chain + "level_ge:6").c_str(), &w.ctx), 0);
}

/* ------------------------------------------------------------------------------------------ */
/* Files */

class Dialogs : public ::testing::Test {
protected:
    // Definitions left behind would make the next test's files count as duplicates or change its
    // totals.
    void TearDown() override { dialog_defs_clear(); }
    std::string dir() const { return tmp_.file("dialogs"); }
    // Parent directories are created first, so a name such as "town/inn/c.json" works. The dialogs
    // directory itself comes into being with the first call.
    void put(const std::string &name, const std::string &content) {
        fs::create_directories(fs::path(dir() + "/" + name).parent_path());
        ktest::write_file(dir() + "/" + name, content);
    }
    int load() { return dialog_defs_load(dir().c_str()); }
    ktest::TempDir tmp_;
};

TEST_F(Dialogs, NodesAndResponsesFollowTheirKeys) {
    // The first response has both keys and goto_node wins. The third has a number in goto_node,
    // which is not a string, so goto supplies "END". Array elements that are not objects are
    // passed over: five elements give three responses, and three give two nodes.
    put("smith.json", R"({"id": "smith_talk", "npc": "smith", "nodes": [
        {"id": "hello", "text": "Need a blade?", "action": "",
         "responses": [
            {"keyword": "buy", "text": "Show me.", "goto_node": "shop", "goto": "ignored", "action": "open_shop:smith"},
            {"keyword": "quest", "text": "Any work?", "goto": "work", "condition": "level_ge:3"},
            {"keyword": "bye", "text": "Bye.", "goto_node": 5, "goto": "END", "condition": ""},
            "not a response", 7]},
        {"id": "work", "text": "Wolves.", "action": "start_quest:wolves", "responses": []},
        "not a node"]})");
    ASSERT_EQ(load(), 1);
    const DialogDef *d = dialog_def_find("smith_talk");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->npc, "smith");
    EXPECT_STREQ(d->start_node, "hello"); /* the first node */
    ASSERT_EQ(d->node_count, 2);
    const DialogNode *hello = dialog_start_node(d);
    ASSERT_EQ(hello, &d->nodes[0]);
    EXPECT_STREQ(hello->text, "Need a blade?");
    EXPECT_STREQ(hello->action, "");
    ASSERT_EQ(hello->response_count, 3);
    EXPECT_STREQ(hello->responses[0].keyword, "buy");
    EXPECT_STREQ(hello->responses[0].goto_node, "shop");
    EXPECT_STREQ(hello->responses[0].action, "open_shop:smith");
    EXPECT_STREQ(hello->responses[1].goto_node, "work");
    EXPECT_STREQ(hello->responses[1].condition, "level_ge:3");
    EXPECT_STREQ(hello->responses[2].goto_node, "END");
    EXPECT_STREQ(hello->responses[2].condition, "");
    const DialogNode *work = dialog_find_node(d, "work");
    ASSERT_NE(work, nullptr);
    EXPECT_STREQ(work->action, "start_quest:wolves");
    EXPECT_EQ(work->response_count, 0);
    // "shop" is the target of a response, yet no node has that id. Such a definition still loads,
    // and the gap shows only at lookup.
    EXPECT_EQ(dialog_find_node(d, "shop"), nullptr);
    EXPECT_EQ(dialog_find_node(d, NULL), nullptr);
    EXPECT_EQ(dialog_find_node(NULL, "work"), nullptr);
    EXPECT_EQ(dialog_start_node(NULL), nullptr);
}

TEST_F(Dialogs, CapsOnNodesAndResponses) {
    std::string responses;
    // Only node n0 gets these twenty responses, k0 to k19, so exactly one node goes over the
    // response cap.
    for (int i = 0; i < 20; ++i) responses += std::string(i ? "," : "") + R"({"keyword": "k)" + std::to_string(i) + R"("})";
    std::string nodes;
    for (int i = 0; i < 35; ++i)
        nodes += std::string(i ? "," : "") + R"({"id": "n)" + std::to_string(i) + R"(", "responses": [)" +
                 (i == 0 ? responses : "") + "]}";
    put("big.json", R"({"id": "big", "start_node": "n7", "nodes": [)" + nodes + "]}");
    ktest::LogCapture log(LOG_WARNING);
    ASSERT_EQ(load(), 1);
    EXPECT_TRUE(log.contains("dialog big node 'n0' has 20 responses but cap is 16 — extras dropped "
                             "(raise MAX_RESPONSES_PER_NODE)"))
        << log.text();
    const DialogDef *d = dialog_def_find("big");
    // Entries are kept from the front in file order, so index 31 holds n31, and with a cap of 16
    // the last response kept is k15, while k16 to k19 are dropped.
    EXPECT_EQ(d->node_count, DIALOG_NODES_MAX);
    EXPECT_STREQ(d->nodes[31].id, "n31");
    EXPECT_EQ(d->nodes[0].response_count, DIALOG_RESPONSES_MAX);
    EXPECT_STREQ(d->nodes[0].responses[15].keyword, "k15");
    EXPECT_EQ(dialog_start_node(d), &d->nodes[7]);
}

TEST_F(Dialogs, TheTreeIsWalkedAndBadFilesArePassedOver) {
    // Three of these load: a, b and c, the last with no nodes at all. The others are a file in a
    // dot directory, a repeated id, a missing id, truncated JSON and an empty file, and none of
    // them may stop the walk.
    put("a.json", R"({"id": "a", "nodes": [{"id": "x"}]})");
    put("town/b.json", R"({"id": "b", "start_node": "ghost", "nodes": [{"id": "x"}]})");
    put("town/inn/c.json", R"({"id": "c"})");
    put(".draft/d.json", R"({"id": "d"})");
    put("town/e.json", R"({"id": "a"})");
    put("town/f.json", R"({"nodes": []})");
    put("town/g.json", R"({"id": )");
    put("town/h.json", "");
    // The link leads from town back to the root, so a walk that followed it would meet the same
    // tree again inside itself. It is made after the files because town must already exist.
    ASSERT_EQ(symlink(dir().c_str(), (dir() + "/town/loop").c_str()), 0);
    ktest::LogCapture log;
    EXPECT_EQ(load(), 3);
    const std::string d = dir();
    for (const std::string &line :
         {std::string("dialog_defs: duplicate id 'a', skipping"), "dialog_defs: no 'id' in " + d + "/town/f.json",
          "dialog_defs: failed to parse " + d + "/town/g.json", "dialog_defs: cannot open " + d + "/town/h.json",
          std::string("dialog_defs: loaded 'c' (npc='', 0 nodes, start='')"),
          "dialog_defs: loaded 3 dialog definitions from '" + d + "' (recursive)"})
        EXPECT_TRUE(log.contains(line)) << line;
    EXPECT_EQ(dialog_start_node(dialog_def_find("b")), nullptr); /* names no node */
    EXPECT_EQ(dialog_start_node(dialog_def_find("c")), nullptr); /* no nodes */
    EXPECT_EQ(dialog_def_find("d"), nullptr);
    // Indexes follow load order, and c, in the deepest directory, is expected last of the three.
    // Index 3 is one past the end and gives null.
    EXPECT_EQ(dialog_def_get(2), dialog_def_find("c"));
    EXPECT_EQ(dialog_def_get(3), nullptr);
    EXPECT_EQ(dialog_defs_load_dir(dir().c_str()), 0); /* all duplicates */
    EXPECT_EQ(dialog_defs_count(), 3);
    EXPECT_EQ(dialog_defs_load(NULL), 0);
    EXPECT_EQ(dialog_defs_count(), 3);
    dialog_defs_clear();
    EXPECT_EQ(dialog_defs_count(), 0);
    EXPECT_EQ(dialog_def_find("a"), nullptr);
}

/* Resident KiB of the bytes at p, by mincore. */
size_t resident_kib(const void *p, size_t bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // mincore wants a page-aligned address, so the start is rounded down and the length grows by
    // the same amount. With 4096-byte pages, 0x1234 becomes 0x1000 and 0x234 bytes are added.
    const uintptr_t start = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
    const size_t len = reinterpret_cast<uintptr_t>(p) + bytes - start;
    std::vector<unsigned char> vec((len + page - 1) / page);
    // A failed query returns the largest value, so the upper bound checked by the caller fails
    // instead of passing unnoticed.
    if (mincore(reinterpret_cast<void *>(start), len, vec.data()) != 0) return SIZE_MAX;
    size_t n = 0;
    // Only the lowest bit of each byte tells whether the page is resident.
    for (unsigned char v : vec) n += v & 1;
    return n * page / 1024;
}

/* The table is 1,200 records of about 350 KB: loads and clears touch only the records handed
   out, so the client, which never loads dialogs, never makes the table resident. */
TEST_F(Dialogs, LoadingAndClearingTouchOnlyTheDialogsLoaded) {
    for (int i = 0; i < 3; ++i) put("d" + std::to_string(i) + ".json", "{\"id\": \"d" + std::to_string(i) + "\"}");
    ASSERT_EQ(load(), 3);
    // Record 0 serves as the base address of the whole table, which relies on the records lying in
    // one array.
    const DialogDef *table = dialog_def_get(0);
    for (int round = 0; round < 3; ++round) {
        dialog_defs_clear();
        ASSERT_EQ(load(), 3);
    }
    // The full table is about 420 MB and three records about 1 MB, so a limit of 64 MiB leaves
    // ample slack yet is broken by a clear that writes to every record.
    EXPECT_LT(resident_kib(table, sizeof(DialogDef) * DIALOG_DEFS_MAX), 64u * 1024u) << "KiB of the table resident";
}

TEST_F(Dialogs, FilteringOffersTheResponsesWhoseConditionHolds) {
    put("f.json", R"({"id": "f", "nodes": [{"id": "n", "responses": [
        {"keyword": "a"}, {"keyword": "b", "condition": "level_ge:9"}, {"keyword": "c", "condition": "level_ge:2"},
        {"keyword": "d", "condition": "!nothing"}, {"keyword": "e"}]}]})");
    ASSERT_EQ(load(), 1);
    World w;
    const DialogNode *n = dialog_start_node(dialog_def_find("f"));
    int idx[8] = {};
    // At level 5 only b, which asks for 9, drops out. The results are positions in the node's
    // response array, not a renumbering of those offered.
    ASSERT_EQ(dialog_filter_responses(n, &w.ctx, idx, 8), 4);
    EXPECT_EQ(std::vector<int>(idx, idx + 4), (std::vector<int>{0, 2, 3, 4}));
    // The return value is the number stored, so with room for two it is 2 although four responses
    // qualify.
    ASSERT_EQ(dialog_filter_responses(n, &w.ctx, idx, 2), 2);
    EXPECT_EQ(std::vector<int>(idx, idx + 2), (std::vector<int>{0, 2}));
    // Response d drops out too: its negated condition fails without a context, which leaves a and
    // e.
    EXPECT_EQ(dialog_filter_responses(n, NULL, idx, 8), 2); /* no context: only the unconditional ones */
    EXPECT_EQ(dialog_filter_responses(n, &w.ctx, NULL, 8), 0);
    EXPECT_EQ(dialog_filter_responses(n, &w.ctx, idx, 0), 0);
    EXPECT_EQ(dialog_filter_responses(NULL, &w.ctx, idx, 8), 0);
    DialogNode empty{};
    EXPECT_EQ(dialog_filter_responses(&empty, &w.ctx, idx, 8), 0);
}

}  // namespace
