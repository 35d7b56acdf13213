/*
 * Checks the conversion of messages, made of ints, doubles and strings, to a big-endian byte form
 * and back. Values go in through the add calls, make_str_from_msg writes them out, and a parser
 * that either copies or takes over its input rebuilds a message, from which the get calls remove
 * values in the order they were added. Expected bytes come from hand-written vectors, from python
 * or from queues kept beside the message, so writer and parser are not merely checked against each
 * other. Further tests feed in malformed forms and misuse, and check who must free what after
 * success and after refusal.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "k_network_msg.h"
#include "k_network_test_util.h"
#include "k_test_support.h"

namespace {

/* A K_STR that owns a copy of the given bytes, with written = bytes and length = written + 1. */
struct Bytes {
    K_STR *str = nullptr;
    explicit Bytes(const std::string &bytes) : str(nettest::kstr_of(bytes)) {}
    ~Bytes() { free_kstr_ptr(str); }
};

using nettest::be32;
using nettest::text_of;

std::string hex(const std::string &s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Read as unsigned char, because a byte of 0x80 or more in a signed char would give a negative
    // index into digits. The byte 0x3f becomes "3f".
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

/* A message built and freed by the test. */
struct Msg {
    NETW_MSG *m = nullptr;
    // create_msg refuses a destination that is not null, hence the initialiser of m. EXPECT is
    // used because the ASSERT macros return from the function, which a constructor does not allow.
    Msg() { EXPECT_EQ(create_msg(&m), TRUE); }
    ~Msg() {
        if (m) delete_msg(&m);
    }
};

}  // namespace

TEST(NetwMsgByteForm, EmptyMessageIsTwelveZeroBytesAndParsesBack) {
    Msg msg;
    K_STR *bytes = make_str_from_msg(msg.m);
    ASSERT_NE(bytes, nullptr);
    // Twelve bytes are the three 32-bit counts, of ints, doubles and strings, all zero here. The
    // length of 13 is written plus one.
    EXPECT_EQ(bytes->written, 12u);
    EXPECT_EQ(bytes->length, 13u);
    EXPECT_EQ(text_of(bytes), std::string(12, '\0'));
    NETW_MSG *back = make_msg_from_str(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->tabint->nb_items + back->tabflt->nb_items + back->tabstr->nb_items, 0u);
    delete_msg(&back);
    free_kstr(bytes);
}

TEST(NetwMsgByteForm, MatchesTheReferenceVectorByteForByte) {
    Msg msg;
    ASSERT_TRUE(add_int_to_msg(msg.m, 7));
    ASSERT_TRUE(add_int_to_msg(msg.m, -1));
    ASSERT_TRUE(add_nb_to_msg(msg.m, 1.5));
    ASSERT_TRUE(add_strdup_to_msg(msg.m, "ab"));
    K_STR *bytes = make_str_from_msg(msg.m);
    ASSERT_NE(bytes, nullptr);
    // Ints come first, then doubles, then strings, each group in the order of its adds. The sizes
    // are 12 bytes of counts, 8 for two ints, 8 for the double, 8 for the string's length and
    // written, and 2 of text: 38 in all.
    EXPECT_EQ(hex(text_of(bytes)),
              "00000002" "00000001" "00000001" "00000007" "ffffffff" "3ff8000000000000" "00000003" "00000002" "6162");
    EXPECT_EQ(bytes->written, 38u);
    EXPECT_EQ(bytes->length, 39u);
    free_kstr(bytes);
}

/* python3's struct module writes the same layout independently: counts, '>i' ints, '>d'
   doubles, then length (written + 1), written and the bytes of each string. */
TEST(NetwMsgByteForm, AgreesWithPythonStructEncoding) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 missing";
    const char *script =
        "import struct,sys\n"
        "ints=[144,1,-2147483648,2147483647,0]\n"
        "dbls=[-0.0,3.141592653589793,1e308,float('inf'),5e-324]\n"
        "strs=[b'',b'player one',bytes(range(256))]\n"
        "out=struct.pack('>III',len(ints),len(dbls),len(strs))\n"
        "out+=b''.join(struct.pack('>i',i) for i in ints)\n"
        "out+=b''.join(struct.pack('>d',d) for d in dbls)\n"
        "out+=b''.join(struct.pack('>II',len(s)+1,len(s))+s for s in strs)\n"
        "sys.stdout.write(out.hex())\n";
    std::string expected;
    // The script is put between double quotes for the shell, so it must itself use single quotes
    // only.
    ASSERT_EQ(ktest::run_command("python3 -c \"" + std::string(script) + "\"", &expected), 0);

    Msg msg;
    // These values must stay the same, and in the same order, as the lists in the script.
    for (int v : {144, 1, INT_MIN, INT_MAX, 0}) ASSERT_TRUE(add_int_to_msg(msg.m, v));
    // Negative zero, infinity and the smallest positive double show that the bits are copied; a
    // detour through text or arithmetic could lose them.
    for (double d : {-0.0, 3.141592653589793, 1e308, std::numeric_limits<double>::infinity(), 5e-324})
        ASSERT_TRUE(add_nb_to_msg(msg.m, d));
    std::string all(256, '\0');
    // Holds every byte value, the zero first, so it has to be added with an explicit size; a C
    // string copy would stop at once.
    for (int i = 0; i < 256; i++) all[i] = (char)i;
    ASSERT_TRUE(add_bytes_to_msg(msg.m, "", 0));
    ASSERT_TRUE(add_strdup_to_msg(msg.m, "player one"));
    ASSERT_TRUE(add_bytes_to_msg(msg.m, all.data(), all.size()));
    K_STR *bytes = make_str_from_msg(msg.m);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(hex(text_of(bytes)), expected);
    free_kstr(bytes);
}

TEST(NetwMsgByteForm, RoundTripKeepsEveryValueInOrder) {
    Msg msg;
    const std::vector<int> ints = {0, 1, -1, INT_MIN, INT_MAX, 284};
    const std::vector<double> dbls = {0.0, -0.0, 1.5, -1e-300, std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::quiet_NaN()};
    // The explicit 5 keeps the zeros inside the literal: a, 0, b, 0, 0xff.
    const std::string blob("a\0b\0\xff", 5);
    for (int v : ints) ASSERT_TRUE(add_int_to_msg(msg.m, v));
    for (double d : dbls) ASSERT_TRUE(add_nb_to_msg(msg.m, d));
    ASSERT_TRUE(add_strdup_to_msg(msg.m, "first"));
    ASSERT_TRUE(add_bytes_to_msg(msg.m, blob.data(), blob.size()));
    K_STR *own = char_to_kstr("third");
    // The message takes over own here, so the test does not free it. It can still be copied by the
    // next call because the message keeps it until it is taken or deleted, and "third" is
    // therefore expected twice below.
    ASSERT_TRUE(add_kstrptr_to_msg(msg.m, own));
    ASSERT_TRUE(add_kstrdup_to_msg(msg.m, own));

    K_STR *bytes = make_str_from_msg(msg.m);
    ASSERT_NE(bytes, nullptr);
    NETW_MSG *back = make_msg_from_str(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(text_of(bytes).size(), bytes->written) << "the input is left as it was";
    // Freed before any value is read, so the parsed message must have copies and not pointers into
    // this buffer.
    free_kstr(bytes);

    for (int v : ints) {
        // 12345 is not among the values, so a call that reported success without storing anything
        // would show up.
        int got = 12345;
        ASSERT_TRUE(get_int_from_msg(back, &got));
        EXPECT_EQ(got, v);
    }
    // With no ints left the call returns FALSE and must not write to its destination; the doubles
    // are checked the same way below.
    int untouched = 42;
    EXPECT_FALSE(get_int_from_msg(back, &untouched));
    EXPECT_EQ(untouched, 42);
    for (double d : dbls) {
        double got = 0;
        ASSERT_TRUE(get_nb_from_msg(back, &got));
        // Compared as bits, since NaN is not equal to itself and 0.0 equals -0.0, so a comparison
        // of values would fail on the one and miss a lost sign on the other.
        uint64_t a, b;
        memcpy(&a, &got, 8);
        memcpy(&b, &d, 8);
        EXPECT_EQ(a, b) << "a double keeps its exact bits";
    }
    double dflt = 7.0;
    EXPECT_FALSE(get_nb_from_msg(back, &dflt));
    EXPECT_EQ(dflt, 7.0);

    char *text = nullptr;
    ASSERT_TRUE(get_str_from_msg(back, &text));
    EXPECT_STREQ(text, "first");
    free(text);
    char *raw = nullptr;
    size_t len = 0;
    ASSERT_TRUE(get_bytes_from_msg(back, &raw, &len));
    EXPECT_EQ(std::string(raw, len), blob);
    EXPECT_EQ(raw[len], 0) << "received strings are zero-terminated";
    free(raw);
    for (int i = 0; i < 2; i++) {
        K_STR *s = nullptr;
        ASSERT_TRUE(get_kstr_from_msg(back, &s));
        EXPECT_EQ(text_of(s), "third");
        EXPECT_EQ(s->length, s->written + 1);
        free_kstr(s);
    }
    K_STR *none = nullptr;
    EXPECT_FALSE(get_kstr_from_msg(back, &none));
    EXPECT_EQ(none, nullptr);
    delete_msg(&back);
}

/* Messages of random shape, taken apart while still being filled, against queues of the values
   added: short strings (kept in the list pool's blocks) and long ones, strings handed over, copied
   or made here, messages deleted with values left in them. The byte form is the layout written
   out by hand. */
TEST(NetwMsgRandomised, AddsTakesAndRoundTripsAgreeWithQueues) {
    for (unsigned seed : {41u, 42u, 43u, 44u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // A fixed seed repeats the same sequence, and the traces name the seed and round of a
        // failure.
        std::mt19937 rng(seed);
        // Gives 0 to n - 1. n must be at least 1, as 0 would wrap round to the largest size_t.
        auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
        for (int round = 0; round < 60; round++) {
            SCOPED_TRACE("round " + std::to_string(round));
            Msg msg;
            // One queue for each kind, because the message keeps the order within a kind but not
            // between ints, doubles and strings.
            std::deque<int> ints;
            std::deque<double> dbls;
            std::deque<std::string> strs;
            const int steps = static_cast<int>(pick(60));
            for (int step = 0; step < steps; step++) {
                switch (pick(8)) {
                    case 0: case 1: {
                        // The generator gives 32 unsigned bits, so the cast yields negative ints
                        // too.
                        const int v = static_cast<int>(rng());
                        ASSERT_TRUE(add_int_to_msg(msg.m, v));
                        ints.push_back(v);
                        break;
                    }
                    case 2: {
                        const double d = static_cast<double>(static_cast<int>(rng())) / 7.0;
                        ASSERT_TRUE(add_nb_to_msg(msg.m, d));
                        dbls.push_back(d);
                        break;
                    }
                    case 3: case 4: {
                        // One text in three has 30 to 89 characters, the others 0 to 30, so empty
                        // strings occur as well. Only letters are used, which lets the C string
                        // calls carry the whole text.
                        std::string text(pick(3) == 0 ? 30 + pick(60) : pick(31), 'a');
                        for (char &c : text) c = static_cast<char>('a' + pick(26));
                        switch (pick(4)) {
                            case 0: ASSERT_TRUE(add_strdup_to_msg(msg.m, text.c_str())); break;
                            case 1: ASSERT_TRUE(add_bytes_to_msg(msg.m, text.data(), text.size())); break;
                            // The new string belongs to the message after this call, so nothing is
                            // freed here, unlike in the copying case below.
                            case 2: ASSERT_TRUE(add_kstrptr_to_msg(msg.m, char_to_kstr(text.c_str()))); break;
                            default: {
                                K_STR *own = char_to_kstr(text.c_str());
                                ASSERT_TRUE(add_kstrdup_to_msg(msg.m, own));
                                free_kstr(own);
                            }
                        }
                        strs.push_back(text);
                        break;
                    }
                    case 5: {
                        int got = 0;
                        // The queue decides the expected result: FALSE when it is empty, otherwise
                        // TRUE with the value at its front.
                        ASSERT_EQ(get_int_from_msg(msg.m, &got), ints.empty() ? FALSE : TRUE);
                        if (!ints.empty()) {
                            ASSERT_EQ(got, ints.front());
                            ints.pop_front();
                        }
                        break;
                    }
                    case 6: {
                        double got = 0;
                        ASSERT_EQ(get_nb_from_msg(msg.m, &got), dbls.empty() ? FALSE : TRUE);
                        if (!dbls.empty()) {
                            ASSERT_EQ(got, dbls.front());
                            dbls.pop_front();
                        }
                        break;
                    }
                    default: {
                        if (strs.empty()) break;
                        // A reference into the queue, so the pop has to wait until the comparisons
                        // are done.
                        const std::string &front = strs.front();
                        char *got = nullptr;
                        size_t len = 0;
                        if (pick(2)) {
                            /* An empty string is taken and refused as bytes. */
                            const int ok = get_bytes_from_msg(msg.m, &got, &len);
                            ASSERT_EQ(ok, front.empty() ? FALSE : TRUE);
                            if (ok) {
                                ASSERT_EQ(std::string(got, len), front);
                            }
                        } else {
                            ASSERT_TRUE(get_str_from_msg(msg.m, &got));
                            ASSERT_STREQ(got, front.c_str());
                        }
                        // Still null after a refused empty string, which free accepts.
                        free(got);
                        strs.pop_front();
                        break;
                    }
                }
            }
            std::string want(12, '\0');
            // Fills in the three count slots at offsets 0, 4 and 8 of the twelve bytes already
            // there; everything after them is appended.
            auto put32 = [&](size_t at, uint32_t v) { memcpy(&want[at], be32(v).data(), 4); };
            put32(0, static_cast<uint32_t>(ints.size()));
            put32(4, static_cast<uint32_t>(dbls.size()));
            put32(8, static_cast<uint32_t>(strs.size()));
            for (int v : ints) want += be32(static_cast<uint32_t>(v));
            for (double d : dbls) {
                // The double is split into halves with the high one first: 1.5 has the bits
                // 3ff8000000000000 and gives 3ff80000, then 00000000.
                uint64_t bits;
                memcpy(&bits, &d, 8);
                want += be32(static_cast<uint32_t>(bits >> 32)) + be32(static_cast<uint32_t>(bits));
            }
            for (const std::string &t : strs)
                want += be32(static_cast<uint32_t>(t.size() + 1)) + be32(static_cast<uint32_t>(t.size())) + t;
            // Values taken out during the steps must be missing here, from the counts as well as
            // from the data.
            K_STR *bytes = make_str_from_msg(msg.m);
            ASSERT_NE(bytes, nullptr);
            // Compared in hex so that a failure prints readable text in place of raw bytes.
            ASSERT_EQ(hex(text_of(bytes)), hex(want));
            NETW_MSG *back = make_msg_from_str(bytes);
            free_kstr(bytes);
            ASSERT_NE(back, nullptr);
            /* Half the parsed messages are deleted with their values still in them. */
            if (pick(2)) {
                for (int v : ints) {
                    int got = 0;
                    ASSERT_TRUE(get_int_from_msg(back, &got));
                    ASSERT_EQ(got, v);
                }
                /* Each string taken in one of the three ways, the taker freeing what it got. */
                for (const std::string &t : strs) {
                    switch (pick(3)) {
                        case 0: {
                            K_STR *got = nullptr;
                            ASSERT_TRUE(get_kstr_from_msg(back, &got));
                            ASSERT_EQ(text_of(got), t);
                            free_kstr(got);
                            break;
                        }
                        case 1: {
                            char *got = nullptr;
                            ASSERT_TRUE(get_str_from_msg(back, &got));
                            ASSERT_STREQ(got, t.c_str());
                            free(got);
                            break;
                        }
                        default: {
                            char *got = nullptr;
                            size_t len = 0;
                            ASSERT_EQ(get_bytes_from_msg(back, &got, &len), t.empty() ? FALSE : TRUE);
                            // For an empty string nothing is handed out, and a std::string must
                            // not be built from a null pointer, hence the fallback to "".
                            ASSERT_EQ(std::string(got ? got : "", len), t);
                            free(got);
                        }
                    }
                }
            }
            delete_msg(&back);
        }
    }
}

/* A string whose length equals its written (what the LZ4 decompressor returns) or whose buffer
   is larger than any receiver accepts must still give a byte form that parses. */
TEST(NetwMsgByteForm, StringsWithUnusualLengthsStillParseOnTheOtherSide) {
    struct Case {
        const char *name;
        size_t length;
        size_t written;
        size_t wire_length;
    };
    // The declared length goes out as it is if it is above written and within the limit, as with
    // 100. Otherwise written + 1 is sent: 5 and 5 become 6, 0 and 0 become 1.
    const Case cases[] = {
        {"length == written", 5, 5, 6},
        {"length == written == 0", 0, 0, 1},
        {"length beyond the receiver limit", (size_t)NETW_MSG_MAX_STRING_LENGTH + 1, 5, 6},
        {"ordinary spare room", 100, 5, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Msg msg;
        K_STR *s = nullptr;
        // Built by hand, so that the declared length can differ from the size of the buffer, which
        // holds only written + 1 bytes.
        K_ALLOC(s, K_STR, 1);
        K_ALLOC(s->data, char, c.written + 1);
        memcpy(s->data, "hello", c.written);
        s->length = c.length; /* only declared: nothing reads past written */
        s->written = c.written;
        ASSERT_TRUE(add_kstrptr_to_msg(msg.m, s));
        K_STR *bytes = make_str_from_msg(msg.m);
        ASSERT_NE(bytes, nullptr);
        // The counts take bytes 0 to 11 and there are no ints or doubles, so the string's length
        // and written stand in the eight bytes from 12.
        EXPECT_EQ(text_of(bytes).substr(12, 8), be32((uint32_t)c.wire_length) + be32((uint32_t)c.written));
        NETW_MSG *back = make_msg_from_str(bytes);
        ASSERT_NE(back, nullptr);
        K_STR *got = nullptr;
        ASSERT_TRUE(get_kstr_from_msg(back, &got));
        EXPECT_EQ(text_of(got), std::string("hello", c.written));
        free_kstr(got);
        delete_msg(&back);
        free_kstr(bytes);
    }
}

TEST(NetwMsgParse, RefusesEveryMalformedByteFormWithItsReason) {
    // Counts for no ints, no doubles and one string; a case appends the string's own header and
    // bytes.
    const std::string hdr1s = be32(0) + be32(0) + be32(1);
    struct Case {
        const char *name;
        std::string bytes;
        const char *log;
    };
    // The forms are built to get as far as the check they name. In the last one, two strings need
    // at least 16 bytes of headers and 17 are there, so the count passes; the first string uses 10
    // of them, and the 7 left are too few for the second header. By then one string has already
    // been read when the parse is refused.
    const Case cases[] = {
        {"11 bytes", std::string(11, '\0'), "message too short: 11 bytes, need at least 12"},
        {"ints beyond the end", be32(2) + be32(0) + be32(0) + be32(1), "message claims 2 ints but only 4 bytes remain"},
        {"doubles beyond the end", be32(0) + be32(1) + be32(0) + std::string(7, '\0'),
         "message claims 1 floats but only 7 bytes remain"},
        {"string headers beyond the end", hdr1s + std::string(7, '\0'),
         "message claims 1 strings but only 7 bytes remain (need at least 8 for headers)"},
        {"huge string count", be32(0) + be32(0) + be32(0xffffffff) + std::string(16, '\0'),
         "message claims 4294967295 strings"},
        {"written == length", hdr1s + be32(2) + be32(2) + "ab", "string 0/1: written (2) >= length (2), violates K_STR invariant"},
        {"length 0", hdr1s + be32(0) + be32(0), "string 0/1: written (0) >= length (0)"},
        {"written past the end", hdr1s + be32(10) + be32(9) + "abc", "string 0/1: written size 9 exceeds remaining 3 bytes"},
        {"declared length over the limit", hdr1s + be32(0x40000001) + be32(2) + "ab",
         "string 0/1: length 1073741825 exceeds NETW_MSG_MAX_STRING_LENGTH (1073741824)"},
        {"second header cut short", be32(0) + be32(0) + be32(2) + be32(3) + be32(2) + "ab" + std::string(7, 'x'),
         "string 0/2: not enough data for string headers (7 remaining)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps the message of an earlier one from satisfying the
        // check.
        ktest::LogCapture log(LOG_ERR);
        Bytes in(c.bytes);
        EXPECT_EQ(make_msg_from_str(in.str), nullptr);
        EXPECT_TRUE(log.contains(c.log)) << log.text();
        EXPECT_EQ(text_of(in.str), c.bytes) << "the input is never changed";
    }
}

TEST(NetwMsgParse, AcceptsSpareLengthAndIgnoresTrailingBytes) {
    // Length 3 with written 2 is the tightest pair allowed, as length has to be greater than
    // written.
    const std::string one_str = be32(0) + be32(0) + be32(1) + be32(3) + be32(2) + "ab";
    struct Case {
        const char *name;
        std::string bytes;
    };
    const Case cases[] = {
        {"length 3 written 2", one_str},
        {"trailing bytes after the last string", one_str + "garbage"},
        {"trailing bytes after the doubles", be32(0) + be32(0) + be32(0) + "junk"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes in(c.bytes);
        NETW_MSG *m = make_msg_from_str(in.str);
        ASSERT_NE(m, nullptr);
        K_STR *s = nullptr;
        // The case with only trailing bytes after the counts has no string to take.
        if (m->tabstr->nb_items) {
            ASSERT_TRUE(get_kstr_from_msg(m, &s));
            EXPECT_EQ(text_of(s), "ab");
            EXPECT_EQ(s->length, 3u);
            free_kstr(s);
        }
        delete_msg(&m);
    }
}

namespace {
/* Every value of a message, taken out in order, as one printable text. */
std::string values_of(NETW_MSG *m) {
    std::string out;
    int i = 0;
    while (get_int_from_msg(m, &i)) out += "i" + std::to_string(i) + ";";
    double d = 0;
    while (get_nb_from_msg(m, &d)) out += "d" + std::to_string(d) + ";";
    K_STR *s = nullptr;
    while (get_kstr_from_msg(m, &s)) {
        // A string is shown by its size and its first and last eight bytes, which keeps large ones
        // short. Up to eight bytes the two parts are the same: "bc" gives s2:62636263;.
        out += "s" + std::to_string(s->written) + ":" + hex(text_of(s).substr(0, 8)) + hex(text_of(s).substr(s->written > 8 ? s->written - 8 : 0)) + ";";
        EXPECT_EQ(s->data[s->written], '\0') << "every string stays zero-terminated";
        free_kstr(s);
    }
    return out;
}
}  // namespace

/* The parse that takes the byte form over gives the same values as the copying one, whichever
   string is the longest and wherever it stands, and refuses the same forms; the input is gone
   either way. */
TEST(NetwMsgParse, AdoptingTheBufferGivesTheSameValues) {
    const std::string big(NETW_MSG_ADOPT_MIN + 5, 'B'), bigger(NETW_MSG_ADOPT_MIN * 2, 'C');
    // Writes the byte form by hand, without make_str_from_msg, so that the input does not depend
    // on the writer.
    const auto strings = [](const std::vector<std::string> &strs, int ints, int dbls) {
        std::string out = be32((uint32_t)ints) + be32((uint32_t)dbls) + be32((uint32_t)strs.size());
        // Gives -3, 4, 11 and so on, so a negative int is included.
        for (int i = 0; i < ints; ++i) out += be32((uint32_t)(i * 7 - 3));
        // Eight bytes already in wire order; the last one differs, so the doubles are not
        // identical.
        for (int i = 0; i < dbls; ++i) out += std::string(7, '\x3f') + (char)i;
        for (const std::string &t : strs) out += be32((uint32_t)t.size() + 1) + be32((uint32_t)t.size()) + t;
        return out;
    };
    struct Case {
        const char *name;
        std::string bytes;
    };
    const Case cases[] = {
        {"no large string", strings({"a", "bc"}, 2, 1)},
        {"large string alone", strings({big}, 1, 0)},
        {"large string between small ones", strings({"head", big, "tail"}, 3, 2)},
        {"a longer one later", strings({big, "mid", bigger, "end"}, 1, 0)},
        {"a longer one earlier", strings({bigger, big, "end"}, 1, 0)},
        {"large string last with trailing bytes", strings({"x", big}, 1, 0) + "trailing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each parser gets its own copy of the bytes, because the adopting one uses its input up.
        Bytes copy_in(c.bytes);
        NETW_MSG *copied = make_msg_from_str(copy_in.str);
        ASSERT_NE(copied, nullptr);
        K_STR *in = nettest::kstr_of(c.bytes);
        // Takes the address of the pointer so that it can set it to null; the caller has nothing
        // left to free, whether the parse succeeds or not.
        NETW_MSG *adopted = make_msg_adopting_str(&in);
        EXPECT_EQ(in, nullptr);
        ASSERT_NE(adopted, nullptr);
        EXPECT_EQ(values_of(adopted), values_of(copied));
        delete_msg(&copied);
        delete_msg(&adopted);
    }
    /* Refused forms, among them a large string followed by a broken header: nothing leaks (the
       sanitizer build checks), nothing is left. */
    const std::string refused[] = {std::string(5, '\0'), strings({big}, 0, 0).substr(0, 100),
                                   strings({big, "x"}, 0, 0).substr(0, 12 + 8 + big.size() + 3)};
    // The first form is shorter than the counts, the second is cut to 100 bytes, and the third has
    // the whole large string plus 3 of the 8 header bytes of the next. In that last one the
    // refusal comes after a large string has been read, so the buffer and that string both have to
    // be released.
    for (const std::string &bytes : refused) {
        ktest::LogCapture log(LOG_ERR);
        K_STR *in = nettest::kstr_of(bytes);
        EXPECT_EQ(make_msg_adopting_str(&in), nullptr);
        EXPECT_EQ(in, nullptr);
    }
    /* A string taken out of an adopting message is the caller's to free, like any other. */
    K_STR *in = nettest::kstr_of(strings({big}, 1, 0));
    NETW_MSG *m = make_msg_adopting_str(&in);
    ASSERT_NE(m, nullptr);
    char *text = nullptr;
    ASSERT_TRUE(get_str_from_msg(m, &text));
    EXPECT_EQ(std::string(text), big);
    // In the input the text began at offset 24, after 12 bytes of counts, 4 of the int and 8 of
    // string header. What the caller gets must still be something free accepts, and deleting the
    // message afterwards must not free it again.
    free(text);
    delete_msg(&m);
    // A null address, as opposed to the address of a null pointer, is refused too.
    EXPECT_EQ(make_msg_adopting_str(nullptr), nullptr);
}

TEST(NetwMsgType, ReadsTheFirstIntWithoutParsing) {
    struct Case {
        const char *name;
        std::string bytes;
        int type;
        const char *log; /* nullptr: nothing logged */
    };
    // Reading the type takes 16 bytes, the counts and one int. Fewer give -1 without a log line,
    // while a form that is long enough but counts no ints gives -1 with one. As -1 is also a
    // possible first int, the result alone does not tell an error from such a message.
    const Case cases[] = {
        {"type 144", be32(2) + be32(0) + be32(0) + be32(144) + be32(9), 144, nullptr},
        {"negative type", be32(1) + be32(0) + be32(0) + be32(0xfffffffe), -2, nullptr},
        {"15 bytes", std::string(15, '\1'), -1, nullptr},
        {"no ints", be32(0) + be32(1) + be32(0) + std::string(8, '\0'), -1,
         "netw_msg_get_type: message has no int fields (nb_int=0), cannot read type"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ktest::LogCapture log(LOG_ERR);
        Bytes in(c.bytes);
        EXPECT_EQ(netw_msg_get_type(in.str), c.type);
        if (c.log)
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        else
            EXPECT_EQ(log.text(), "");
    }
    EXPECT_EQ(netw_msg_get_type(nullptr), -1);
}

TEST(NetwMsgLife, CreateAndDeleteRefuseMisuseAndCount) {
    // The counters cover the whole process, so the test compares differences and does not expect
    // fixed totals.
    uint64_t created0, deleted0;
    netw_msg_get_counters(&created0, &deleted0);
    ktest::LogCapture log(LOG_DEBUG);
    NETW_MSG *m = nullptr;
    ASSERT_TRUE(create_msg(&m));
    // The refusal leaves m pointing at the first message, which the following steps go on using.
    EXPECT_FALSE(create_msg(&m));
    EXPECT_TRUE(log.contains("create_msg destination is valid and should be NULL !"));
    ASSERT_TRUE(add_int_to_msg(m, 1));
    // Emptying drops the values but keeps the message, so m remains valid and still has to be
    // deleted.
    ASSERT_TRUE(empty_msg(&m));
    EXPECT_EQ(m->tabint->nb_items, 0u);
    ASSERT_TRUE(delete_msg(&m));
    EXPECT_EQ(m, nullptr);
    // Cleared so that the next check can match only what the second delete logs.
    log.clear();
    EXPECT_FALSE(delete_msg(&m));
    EXPECT_TRUE(log.contains("(*msg) already NULL"));
    EXPECT_FALSE(delete_msg(nullptr));
    EXPECT_FALSE(empty_msg(&m));
    EXPECT_TRUE(log.contains("msg && (*msg)"));
    uint64_t created1, deleted1;
    // Either destination may be null when only the other counter is wanted.
    netw_msg_get_counters(&created1, nullptr);
    netw_msg_get_counters(nullptr, &deleted1);
    // One each: neither the refused calls nor empty_msg may change the counts.
    EXPECT_EQ(created1 - created0, 1u);
    EXPECT_EQ(deleted1 - deleted0, 1u);
}

TEST(NetwMsgLife, AddAndGetRefuseNullArgumentsAndKeepOwnership) {
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_FALSE(add_int_to_msg(nullptr, 1));
    EXPECT_FALSE(add_nb_to_msg(nullptr, 1.0));
    EXPECT_EQ(make_str_from_msg(nullptr), nullptr);
    EXPECT_EQ(make_msg_from_str(nullptr), nullptr);
    Msg msg;
    EXPECT_FALSE(add_strdup_to_msg(msg.m, nullptr));
    EXPECT_FALSE(add_kstrptr_to_msg(msg.m, nullptr));
    EXPECT_FALSE(add_bytes_to_msg(msg.m, nullptr, 3));
    // A string object without a buffer. Both adds refuse it and do not take it over, so it is
    // still the test's to free below.
    K_STR *no_data = new_kstr(0);
    EXPECT_FALSE(add_kstrptr_to_msg(msg.m, no_data));
    EXPECT_FALSE(add_kstrdup_to_msg(msg.m, no_data));
    EXPECT_TRUE(log.contains("str->data"));
    free_kstr(no_data);
    EXPECT_EQ(msg.m->tabstr->nb_items, 0u);

    /* An empty string travels, but get_bytes_from_msg reports it as nothing. */
    ASSERT_TRUE(add_bytes_to_msg(msg.m, "", 0));
    // Values that cannot be mistaken for a result, to show that the refusal resets both the
    // pointer and the length. This pointer must never be freed.
    char *bytes = (char *)1;
    size_t len = 99;
    EXPECT_FALSE(get_bytes_from_msg(msg.m, &bytes, &len));
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(msg.m->tabstr->nb_items, 0u) << "the empty string was taken";

    ASSERT_TRUE(add_strdup_to_msg(msg.m, "x"));
    log.clear();
    // A get call overwrites a slot that is not null; it logs this but does not free the old
    // string. A second pointer is therefore kept here, and both strings are freed at the end.
    K_STR *previous = char_to_kstr("old");
    K_STR *slot = previous;
    ASSERT_TRUE(get_kstr_from_msg(msg.m, &slot));
    EXPECT_TRUE(log.contains("Previous pointer value"));
    EXPECT_NE(slot, previous);
    free_kstr(slot);
    free_kstr(previous);
}

TEST(NetwMsgByteOrder, DoubleSwapReversesTheEightBytes) {
    const double d = 1.5;
    const double swapped = netw_htond(d);
    unsigned char b[8];
    // The swapped value is looked at as bytes, as it means nothing as a number. 1.5 is
    // 3ff8000000000000, so in wire order 3f and f8 must come first in memory.
    memcpy(b, &swapped, 8);
    const unsigned char want[8] = {0x3f, 0xf8, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(b, want, 8), 0);
    EXPECT_EQ(netw_ntohd(swapped), d);
    // Swapping twice gives back the original, so one routine can serve both directions.
    EXPECT_EQ(netw_double_swap(netw_double_swap(-2.25)), -2.25);
}
