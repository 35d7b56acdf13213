/*
 * Checks the client's message table, its header of type and sequence number, and the sequence
 * counter against the Python side of the protocol. A message is made with create_msg and
 * msg_begin, turned into bytes, and then either compared in hex with what Python writes or parsed
 * back into its ints. The counter g_msg_seq is global and outlives a test, so a test that checks
 * numbers resets or sets it before msg_begin. The helpers delete the messages and strings they
 * consume.
 */
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "k_network_msg.h"
#include "k_test_support.h"
#include "msg_types.h"
#include "scripted_server_util.h"

namespace {

std::string hex(const char *data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        // Without the cast a byte above 127 could be negative and index before the digits. With it
        // 0xab is 171, which gives 10 and 11, so "ab".
        const unsigned char b = static_cast<unsigned char>(data[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

/* The byte form of a message, in hex, as python3's struct writes it (the server's own codec). */
std::string python_msg_hex(const std::string &ints, const std::string &strs) {
    // Both arguments are pasted in as Python source and the whole script sits between single
    // quotes for the shell, so neither may contain a single quote. That is why callers write
    // b"bob" with double quotes.
    const std::string code = "import sys; sys.path.insert(0, sys.argv[1]); import kestova_wire as w; "
                             "print(w.msg_bytes(" + ints + ", [], " + strs + ").hex())";
    std::string out;
    EXPECT_EQ(ktest::run_command(clienttest::python() + " -B -c '" + code + "' " + nettest::shq(clienttest::server_dir()), &out), 0);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::vector<int> ints_of(NETW_MSG *msg) {
    std::vector<int> out;
    int v = 0;
    while (get_int_from_msg(msg, &v)) out.push_back(v);
    return out;
}

/* The ints a message carries once it has gone through its byte form. */
std::vector<int> wire_ints(NETW_MSG **msg) {
    // Takes over the caller's message: it is deleted as soon as its bytes exist, so only the
    // parsed copy can supply the ints. If no bytes come back the result is empty and the caller's
    // comparison fails too.
    K_STR *bytes = make_str_from_msg(*msg);
    delete_msg(msg);
    EXPECT_NE(bytes, nullptr);
    if (!bytes) return {};
    NETW_MSG *back = make_msg_from_str(bytes);
    free_kstr(bytes);
    std::vector<int> out = ints_of(back);
    delete_msg(&back);
    return out;
}

TEST(MsgTypes, TableAgreesWithTheScriptedServersTable) {
    std::string out;
    ASSERT_EQ(ktest::run_command(clienttest::python() + " " + nettest::shq(clienttest::server_script()) + " --dump-types", &out), 0);
    cJSON *root = cJSON_Parse(out.c_str());
    ASSERT_NE(root, nullptr) << out;
    const cJSON *types = cJSON_GetObjectItem(root, "types");
    // This has to be an ASSERT: the loop below indexes g_msg_types by the row of the Python table
    // and would run past its end if Python had more rows.
    ASSERT_EQ((size_t)cJSON_GetArraySize(types), g_msg_type_count);
    // Indexed by the direction value. The empty string at 0 matches no direction of the Python
    // table, so a row without a direction fails.
    const char *dir_names[] = {"", "client", "server", "both"};
    size_t i = 0;
    const cJSON *row = nullptr;
    cJSON_ArrayForEach(row, types) {
        const int number = cJSON_GetArrayItem(row, 0)->valueint;
        const std::string name = cJSON_GetArrayItem(row, 1)->valuestring;
        const std::string dir = cJSON_GetArrayItem(row, 2)->valuestring;
        // Rows are compared by position, so the two tables must agree in order as well as in
        // content.
        EXPECT_EQ(g_msg_types[i].type, number) << name;
        EXPECT_EQ(g_msg_types[i].name, name);
        EXPECT_EQ(dir_names[g_msg_types[i].direction], dir) << name;
        EXPECT_STREQ(msg_type_name(number), name.c_str());
        i++;
    }
    /* The moderation window's names for the same numbers. */
    const struct {
        const char *name;
        int value;
    } aliases[] = {{"MSG_MOD_SPAWN_LIST_REQUEST", MSG_MOD_SPAWN_LIST_REQUEST},
                   {"MSG_MOD_SPAWN_LIST", MSG_MOD_SPAWN_LIST},
                   {"MSG_MOD_TELEPORT_TO_SPAWN", MSG_MOD_TELEPORT_TO_SPAWN},
                   {"MSG_MOD_SELF_TOGGLE", MSG_MOD_SELF_TOGGLE},
                   {"MSG_MOD_PLAYER_INFO_REQUEST", MSG_MOD_PLAYER_INFO_REQUEST},
                   {"MSG_MOD_PLAYER_INFO", MSG_MOD_PLAYER_INFO},
                   {"MSG_MOD_SET_STATS", MSG_MOD_SET_STATS}};
    const cJSON *python_aliases = cJSON_GetObjectItem(root, "aliases");
    // The count catches an alias that only Python has; the loop catches one that Python lacks or
    // numbers differently.
    EXPECT_EQ(cJSON_GetArraySize(python_aliases), (int)(sizeof aliases / sizeof aliases[0]));
    for (const auto &a : aliases) {
        const cJSON *v = cJSON_GetObjectItem(python_aliases, a.name);
        ASSERT_NE(v, nullptr) << a.name;
        EXPECT_EQ(v->valueint, a.value) << a.name;
    }
    EXPECT_EQ(cJSON_GetObjectItem(root, "protocol_version")->valueint, PROTOCOL_VERSION);
    cJSON_Delete(root);
}

TEST(MsgTypes, NumbersOutsideTheTableHaveNoName) {
    for (int n : {0, 5, 281, 330, -1, INT_MAX}) {
        EXPECT_EQ(msg_type_name(n), nullptr) << n;
        EXPECT_EQ(msg_type_direction(n), 0) << n;
    }
    EXPECT_EQ(msg_type_direction(MSG_TRADE_OFFER), MSG_DIR_BOTH);
    EXPECT_EQ(msg_type_direction(MSG_PONG), MSG_DIR_CLIENT);
}

TEST(MsgTypes, HeaderMatchesPythonsByteForm) {
    msg_sequence_reset();
    NETW_MSG *msg = nullptr;
    ASSERT_EQ(create_msg(&msg), TRUE);
    ASSERT_EQ(msg_begin(msg, MSG_LOGIN), TRUE);
    ASSERT_EQ(add_strdup_to_msg(msg, "bob"), TRUE);
    K_STR *bytes = make_str_from_msg(msg);
    delete_msg(&msg);
    ASSERT_NE(bytes, nullptr);
    // 80 is the type and 1 the first sequence number after a reset, followed by the one string.
    EXPECT_EQ(hex(bytes->data, bytes->written), python_msg_hex("[80, 1]", "[b\"bob\"]"));
    free_kstr(bytes);
}

TEST(MsgTypes, ConsecutiveRequestsCarryConsecutiveNumbersFromOneAfterReset) {
    // Any value but zero will do: it shows that the reset, and not a fresh process, makes the
    // first number 1.
    g_msg_seq = 41;
    msg_sequence_reset();
    const int types[] = {MSG_HANDSHAKE, MSG_ASSET_REQUEST, MSG_PONG, MSG_CHAT};
    int expected = 1;
    for (int type : types) {
        NETW_MSG *msg = nullptr;
        ASSERT_EQ(create_msg(&msg), TRUE);
        ASSERT_EQ(msg_begin(msg, type), TRUE);
        EXPECT_EQ(wire_ints(&msg), (std::vector<int>{type, expected}));
        expected++;
    }
    // The counter equals the last number sent, so it is raised first and then written into the
    // message.
    EXPECT_EQ(g_msg_seq, 4u);
}

TEST(MsgTypes, CounterWrapsThroughTheIntRangeWithoutOverflow) {
    // The counter is unsigned, where wrapping is defined, and its bits are carried as an int. From
    // UINT32_MAX - 1 it steps to UINT32_MAX, which reads as -1, and the next step gives 0.
    struct Case {
        uint32_t before;
        int carried;
    } cases[] = {{(uint32_t)INT32_MAX - 1, INT32_MAX}, {(uint32_t)INT32_MAX, INT32_MIN}, {UINT32_MAX - 1, -1},
                 {UINT32_MAX, 0}};
    for (const Case &c : cases) {
        g_msg_seq = c.before;
        NETW_MSG *msg = nullptr;
        ASSERT_EQ(create_msg(&msg), TRUE);
        ASSERT_EQ(msg_begin(msg, MSG_INPUT), TRUE);
        EXPECT_EQ(wire_ints(&msg), (std::vector<int>{MSG_INPUT, c.carried})) << c.before;
    }
    msg_sequence_reset();
}

TEST(MsgTypes, SendWithoutConnectionFreesTheMessageAndSendsNothing) {
    NETW_MSG *msg = nullptr;
    ASSERT_EQ(create_msg(&msg), TRUE);
    ASSERT_EQ(msg_begin(msg, MSG_LOGOUT), TRUE);
    // A failed send still consumes the message and clears the caller's pointer, so the caller must
    // not delete it again.
    EXPECT_EQ(msg_send(nullptr, &msg), FALSE);
    EXPECT_EQ(msg, nullptr);
    EXPECT_EQ(msg_send_pong(nullptr, 1, 2.0), FALSE);
    EXPECT_EQ(msg_begin(nullptr, MSG_LOGOUT), FALSE);
}

}  // namespace
