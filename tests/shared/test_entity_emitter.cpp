/*
 * Checks how entity emitter slots are written into a network message and read back. A Python
 * script acts as the reference: it turns JSON lines into hex, which is compared with the bytes of
 * the C writer or decoded and handed to the C reader. Tests that need the script skip themselves
 * when python3 is absent. The remaining ones build messages directly, to cover null arguments, an
 * unterminated id and a message without a count.
 */
#include "entity_emitter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "k_test_support.h"

namespace {

// The length comes from written, as the bytes may contain zeros. Where char is signed, a byte such
// as 0x80 would widen to ffffff80 without the cast, and the buffer would keep only "ff".
std::string hex(const K_STR *s) {
    std::string out;
    char b[3];
    for (size_t i = 0; i < s->written; ++i) {
        snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(s->data[i]));
        out += b;
    }
    return out;
}

// Callers send all their cases in one run and pair output line k with case k, so the script has to
// print one line for each input line.
std::vector<std::string> python_lines(const std::string &mode, const std::string &input) {
    std::vector<std::string> lines;
    std::istringstream in(ktest::run_python_script("shared/data/wire_ref.py", mode, input));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Two digits make one byte, so "7f00" gives two bytes, and an odd last digit would be dropped. The
// caller releases the result with free_kstr.
K_STR *kstr_from_hex(const std::string &h) {
    K_STR *s = new_kstr(h.size() / 2);
    for (size_t i = 0; i < h.size() / 2; ++i) s->data[i] = static_cast<char>(std::stoi(h.substr(2 * i, 2), nullptr, 16));
    s->written = h.size() / 2;
    return s;
}

// Both fields must describe the same slots, since the JSON yields the expected bytes for what the
// C writer makes of the vector.
struct SlotCase {
    std::vector<EntityEmitterSlot> slots;
    std::string json; /* the same slots for the python encoder */
};

TEST(EntityEmitters, WrittenByteFormMatchesPythonEncoder) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 is not available";
    const std::string long_id(63, 'q');
    std::vector<SlotCase> cases = {
        {{}, "[]"},
        {{{"", 0, 0}, {"", 5, 5}}, "[[\"\",0,0],[\"\",5,5]]"},
        {{{"", 0, 0}, {"", 0, 0}, {"fire", 1500, 20}, {"", 0, 0}, {"", 0, 0}, {"smoke", -1, -7}, {"", 0, 0},
          {"", 0, 0}},
         R"([["",0,0],["",0,0],["fire",1500,20],["",0,0],["",0,0],["smoke",-1,-7],["",0,0],["",0,0]])"},
        {{{"a", 2147483647, -2147483647 - 1}}, "[[\"a\",2147483647,-2147483648]]"},
    };
    // The largest case: eight used slots, each with an id of 63 characters, the longest that
    // leaves room for a terminator.
    SlotCase full;
    full.slots.resize(8);
    std::string json = "[";
    for (int i = 0; i < 8; ++i) {
        // Copies 64 bytes, the 63 letters and the terminator that c_str() guarantees.
        memcpy(full.slots[i].def_id, long_id.c_str(), 64);
        full.slots[i].duration_ms = i * 100;
        full.slots[i].elapsed_ms = i;
        json += std::string(i ? "," : "") + "[\"" + long_id + "\"," + std::to_string(i * 100) + "," + std::to_string(i) + "]";
    }
    full.json = json + "]";
    cases.push_back(full);

    std::string input;
    for (const SlotCase &c : cases) input += c.json + "\n";
    const std::vector<std::string> want = python_lines("emitters", input);
    // The loop below indexes want by case, so a short answer from the script has to end the test
    // here.
    ASSERT_EQ(want.size(), cases.size());
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].json);
        NETW_MSG *msg = NULL;
        ASSERT_TRUE(create_msg(&msg));
        entity_emitters_write_spawn(msg, cases[k].slots.empty() ? NULL : cases[k].slots.data(),
                                    static_cast<int>(cases[k].slots.size()));
        K_STR *bytes = make_str_from_msg(msg);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(hex(bytes), want[k]);

        /* And back: every used slot in its place. */
        NETW_MSG *back = make_msg_from_str(bytes);
        ASSERT_NE(back, nullptr);
        std::vector<EntityEmitterSlot> got(8);
        int used = 0;
        // Only slots with an id count as used: the sparse case has eight slots but expects 2, for
        // "fire" and "smoke".
        for (const EntityEmitterSlot &s : cases[k].slots) used += s.def_id[0] != 0;
        EXPECT_EQ(entity_emitters_read_spawn(back, got.data(), 8), used);
        for (size_t i = 0; i < cases[k].slots.size() && i < 8; ++i) {
            EXPECT_STREQ(got[i].def_id, cases[k].slots[i].def_id);
            // An empty slot only has to come back with an empty id. Its numbers are not compared,
            // so {"", 5, 5} may lose its fives.
            if (cases[k].slots[i].def_id[0]) {
                EXPECT_EQ(got[i].duration_ms, cases[k].slots[i].duration_ms);
            }
        }
        delete_msg(&back);
        free_kstr(bytes);
        delete_msg(&msg);
    }
}

TEST(EntityEmitters, WriteWithoutSlotsAppendsZeroAndNullMessageIsIgnored) {
    NETW_MSG *msg = NULL;
    ASSERT_TRUE(create_msg(&msg));
    EntityEmitterSlot one = {"fire", 1, 2};
    // Null slots with a count of 4 and a valid slot with a count of 0 each append a single 0. The
    // two reads below find those zeros, and the failing third read shows that nothing else was
    // added.
    entity_emitters_write_spawn(msg, NULL, 4);
    entity_emitters_write_spawn(msg, &one, 0);
    entity_emitters_write_spawn(NULL, &one, 1);
    int v = -1;
    EXPECT_TRUE(get_int_from_msg(msg, &v));
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(get_int_from_msg(msg, &v));
    EXPECT_EQ(v, 0);
    EXPECT_FALSE(get_int_from_msg(msg, &v));
    delete_msg(&msg);
}

TEST(EntityEmitters, AFullIdWithoutTerminatorIsSentWhole) {
    EntityEmitterSlot s;
    // The id fills all 64 bytes with no terminator, so the writer must stop at the size of the
    // field instead of searching for a zero.
    memset(s.def_id, 'z', sizeof s.def_id);
    s.duration_ms = 1;
    s.elapsed_ms = 2;
    NETW_MSG *msg = NULL;
    ASSERT_TRUE(create_msg(&msg));
    entity_emitters_write_spawn(msg, &s, 1);
    char *id = NULL;
    // The id can be fetched before the count because a message keeps its strings apart from its
    // integers.
    ASSERT_TRUE(get_str_from_msg(msg, &id));
    EXPECT_EQ(std::string(id), std::string(64, 'z'));
    free(id);
    delete_msg(&msg);
}

/* Reading byte forms made by the python encoder, as a peer would send them. */
TEST(EntityEmitters, ReadingPythonMadeMessages) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 is not available";
    // The integers in a request are the count, then index, duration and elapsed time for each
    // slot, while the ids come from strs in the same order. So [2, 2, 100, 5, 5, -1, 0] puts
    // "fire" in slot 2 with 100 and 5, and "smoke" in slot 5 with -1 and 0.
    struct Case {
        const char *name;
        const char *request;
        int want;
        const char *slot_ids[8]; /* NULL: empty */
        const char *warning;     /* NULL: nothing logged */
    };
    const std::string long_id = std::string(70, 'L');
    const std::string long_request = "{\"ints\": [1, 3, 10, 0], \"strs\": [\"" + long_id + "\"]}";
    // The expected number counts entries stored, so writing one slot twice gives 2, and an index
    // outside the array gives none though its values are consumed. A message that ends inside an
    // entry keeps the entries before it. A missing index or id is logged, but missing numbers are
    // not. The huge count ends at the first missing index instead of looping two billion times.
    const Case cases[] = {
        {"two slots", R"({"ints": [2, 2, 100, 5, 5, -1, 0], "strs": ["fire", "smoke"]})", 2,
         {NULL, NULL, "fire", NULL, NULL, "smoke"}, NULL},
        {"slot 9 of 8 is read and skipped", R"({"ints": [2, 9, 1, 1, 1, 2, 2], "strs": ["far", "near"]})", 1,
         {NULL, "near"}, NULL},
        {"negative slot", R"({"ints": [1, -1, 1, 1], "strs": ["neg"]})", 0, {}, NULL},
        {"same slot twice: both count, the later wins", R"({"ints": [2, 4, 1, 1, 4, 2, 2], "strs": ["old", "new"]})",
         2, {NULL, NULL, NULL, NULL, "new"}, NULL},
        {"ends after an id", R"({"ints": [2, 0, 7, 7, 1], "strs": ["a", "b"]})", 1, {"a"}, NULL},
        {"ends after an id and one int", R"({"ints": [2, 0, 7, 7, 1, 3], "strs": ["a", "b"]})", 1, {"a"}, NULL},
        {"missing index", R"({"ints": [3, 0, 7, 7], "strs": ["a"]})", 1, {"a"},
         "entity_emitters_read_spawn: short slot at i=1/count=3"},
        {"missing id", R"({"ints": [2, 0, 7, 7, 6], "strs": ["a"]})", 1, {"a"},
         "entity_emitters_read_spawn: short def_id at slot=6"},
        {"count 0", R"({"ints": [0], "strs": []})", 0, {}, NULL},
        {"negative count", R"({"ints": [-4, 0, 1, 1], "strs": ["x"]})", 0, {}, NULL},
        {"hostile count", R"({"ints": [2147483647, 0, 1, 1], "strs": ["x"]})", 1, {"x"},
         "short slot at i=1/count=2147483647"},
    };
    std::string input;
    for (const Case &c : cases) input += std::string(c.request) + "\n";
    input += long_request + "\n";
    const std::vector<std::string> forms = python_lines("message", input);
    ASSERT_EQ(forms.size(), std::size(cases) + 1);

    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case &c = cases[k];
        SCOPED_TRACE(c.name);
        K_STR *bytes = kstr_from_hex(forms[k]);
        NETW_MSG *msg = make_msg_from_str(bytes);
        ASSERT_NE(msg, nullptr);
        EntityEmitterSlot slots[8];
        // Filled with a non-zero pattern, so the empty ids expected below prove that the reader
        // clears the slots it does not fill, even when the count is 0.
        memset(slots, 0x55, sizeof slots);
        // Captures from debug level up, so the cases without a warning also fail on a minor
        // message.
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_EQ(entity_emitters_read_spawn(msg, slots, 8), c.want);
        for (int i = 0; i < 8; ++i) EXPECT_STREQ(slots[i].def_id, c.slot_ids[i] ? c.slot_ids[i] : "") << "slot " << i;
        if (c.warning) {
            EXPECT_TRUE(log.contains(c.warning) && log.contains("WARNING")) << log.text();
        } else {
            EXPECT_EQ(log.text(), "");
        }
        delete_msg(&msg);
        free_kstr(bytes);
    }

    /* An id longer than the field is cut to 63 bytes; the slot's values are kept. */
    K_STR *bytes = kstr_from_hex(forms.back());
    NETW_MSG *msg = make_msg_from_str(bytes);
    ASSERT_NE(msg, nullptr);
    // Four slots make index 3, the one in the request, the last valid position.
    EntityEmitterSlot slots[4];
    EXPECT_EQ(entity_emitters_read_spawn(msg, slots, 4), 1);
    EXPECT_EQ(std::string(slots[3].def_id), long_id.substr(0, 63));
    EXPECT_EQ(slots[3].duration_ms, 10);
    delete_msg(&msg);
    free_kstr(bytes);
}

TEST(EntityEmitters, ReadWithoutCountOrSlots) {
    NETW_MSG *msg = NULL;
    ASSERT_TRUE(create_msg(&msg));
    EntityEmitterSlot slots[2] = {{"keep", 1, 1}, {"keep", 1, 1}};
    EXPECT_EQ(entity_emitters_read_spawn(msg, slots, 2), 0);
    EXPECT_STREQ(slots[0].def_id, "keep"); /* untouched when no count is there */
    EXPECT_EQ(entity_emitters_read_spawn(NULL, slots, 2), 0);

    /* NULL slots: the entries are consumed, nothing is stored. */
    add_int_to_msg(msg, 1);
    add_int_to_msg(msg, 0);
    add_strdup_to_msg(msg, "fire");
    add_int_to_msg(msg, 1);
    add_int_to_msg(msg, 2);
    // A marker behind the entry: reading 99 next shows that the count and exactly three integers
    // of the entry were taken.
    add_int_to_msg(msg, 99);
    EXPECT_EQ(entity_emitters_read_spawn(msg, NULL, 8), 0);
    int next = 0;
    EXPECT_TRUE(get_int_from_msg(msg, &next));
    EXPECT_EQ(next, 99);
    delete_msg(&msg);
}

}  // namespace
