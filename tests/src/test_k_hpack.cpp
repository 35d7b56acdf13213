/* HPACK: the worked examples of the HPACK standard (each transcription first decoded by
   python3-hpack, so a typo shows there), python3-hpack's encoder against our decoder and our
   encoder against its decoder, and the refusals as one table. */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "k_hpack.h"
#include "k_test_support.h"

namespace {

using Field = std::pair<std::string, std::string>;
using Fields = std::vector<Field>;

// Turns spaced hex into bytes. Digits must come in whole pairs, with spaces only between pairs; a
// single digit left at the end is dropped.
std::string unhex(const std::string &hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (hex[i] == ' ') {
            // Together with the loop's i += 2 this moves on by one char: a space at 4 leads to 3,
            // then 5. At index 0 the unsigned value wraps and the addition brings it back to 1.
            i--;
            continue;
        }
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string tohex(const std::string &bytes) {
    static const char *d = "0123456789abcdef";
    std::string s;
    // Reading through unsigned char keeps c >> 4 within 0 to 15; a negative char would index
    // before the digit table.
    for (unsigned char c : bytes) {
        s.push_back(d[c >> 4]);
        s.push_back(d[c & 15]);
    }
    return s;
}

/* Decodes one block; false on refusal. */
bool decode(K_HPACK_TABLE *t, const std::string &block, Fields *out, size_t capacity = 128) {
    std::vector<K_HTTP2_HEADER> h(capacity);
    // A wrong starting count, so the check on refusal proves that hpack_decode itself stores 0.
    size_t n = 99;
    const int rc = hpack_decode(t, reinterpret_cast<const unsigned char *>(block.data()), block.size(), h.data(),
                                capacity, &n);
    // Cleared before the result is looked at, so a refused block leaves no fields from an earlier
    // call in *out.
    out->clear();
    if (rc != 0) {
        EXPECT_EQ(n, 0u);
        return false;
    }
    // Copies the strings into the pairs, which is why the headers can be released right after.
    for (size_t i = 0; i < n; i++) out->emplace_back(h[i].name, h[i].value);
    h2_free_headers(h.data(), n);
    return true;
}

// Copies the dynamic table in array order. The tests compare it with lists that start at the
// newest entry, so entries[0] is the latest insertion, the one HPACK addresses as index 62.
Fields table_of(const K_HPACK_TABLE *t) {
    Fields f;
    for (size_t i = 0; i < t->count; i++) f.emplace_back(t->entries[i].name, t->entries[i].value);
    return f;
}

/* python3-hpack over a JSON request; the parsed answer (NULL on failure). */
cJSON *peer(const std::string &mode, cJSON *request) {
    // The printed text is a separate allocation freed below; the request itself stays with the
    // caller, who deletes it after the call.
    char *text = cJSON_PrintUnformatted(request);
    std::string out;
    const int rc = ktest::run_command_with_input(
        "/usr/bin/python3 '" + ktest::test_dir() + "/src/data/hpack_peer.py' " + mode, text, &out);
    free(text);
    EXPECT_EQ(rc, 0) << out;
    // The caller deletes the returned tree. EXPECT_EQ above does not stop the test, so callers
    // assert that the result is not NULL before using it.
    return rc == 0 ? cJSON_Parse(out.c_str()) : nullptr;
}

// Importing the module is the probe: a missing interpreter or module gives a nonzero status, and
// the tests that need the peer skip themselves.
bool have_peer() { return ktest::run_command("/usr/bin/python3 -c 'import hpack' 2>/dev/null") == 0; }

// Builds an array of lists, each an array of [name, value] pairs in hex. Hex is needed because the
// values hold arbitrary bytes, zero included, which a C string passed to cJSON_CreateString cannot
// carry. Adding an item hands it to its parent, so deleting the outermost object frees the whole
// tree.
cJSON *json_lists(const std::vector<Fields> &lists) {
    cJSON *arr = cJSON_CreateArray();
    for (const Fields &l : lists) {
        cJSON *one = cJSON_CreateArray();
        for (const Field &f : l) {
            cJSON *pair = cJSON_CreateArray();
            cJSON_AddItemToArray(pair, cJSON_CreateString(tohex(f.first).c_str()));
            cJSON_AddItemToArray(pair, cJSON_CreateString(tohex(f.second).c_str()));
            cJSON_AddItemToArray(one, pair);
        }
        cJSON_AddItemToArray(arr, one);
    }
    return arr;
}

// Reverses json_lists on the peer's answer. The result holds its own copies, so the JSON tree may
// be deleted before the lists are compared.
std::vector<Fields> lists_of(const cJSON *arr) {
    std::vector<Fields> out;
    const cJSON *one;
    cJSON_ArrayForEach(one, arr) {
        Fields l;
        const cJSON *pair;
        cJSON_ArrayForEach(pair, one) {
            l.emplace_back(unhex(cJSON_GetArrayItem(pair, 0)->valuestring), unhex(cJSON_GetArrayItem(pair, 1)->valuestring));
        }
        out.push_back(l);
    }
    return out;
}

/* The examples: a table size, blocks, and after each block the fields and the dynamic table. */
struct Step {
    const char *hex;
    // What decoding this block yields, in wire order.
    Fields fields;
    Fields table; /* newest first */
};
struct Example {
    const char *name;
    size_t table_size;
    // Run in order through one table, because later blocks refer to entries stored by earlier
    // ones. In C.3 the second block's byte be is index 62, the :authority that the first block
    // inserted.
    std::vector<Step> steps;
};

const Fields kReq1 = {{":method", "GET"}, {":scheme", "http"}, {":path", "/"}, {":authority", "www.example.com"}};
const Fields kReq2 = {{":method", "GET"}, {":scheme", "http"}, {":path", "/"}, {":authority", "www.example.com"},
                      {"cache-control", "no-cache"}};
const Fields kReq3 = {{":method", "GET"}, {":scheme", "https"}, {":path", "/index.html"},
                      {":authority", "www.example.com"}, {"custom-key", "custom-value"}};
// Fields taken whole from the static table, such as ":method GET", are not inserted, so after the
// first request the dynamic table holds :authority alone.
const Fields kReqT1 = {{":authority", "www.example.com"}};
const Fields kReqT2 = {{"cache-control", "no-cache"}, {":authority", "www.example.com"}};
const Fields kReqT3 = {{"custom-key", "custom-value"}, {"cache-control", "no-cache"}, {":authority", "www.example.com"}};

const char *kDate1 = "Mon, 21 Oct 2013 20:13:21 GMT";
const char *kDate2 = "Mon, 21 Oct 2013 20:13:22 GMT";
const char *kLoc = "https://www.example.com";
const char *kCookie = "foo=ASDJKHQKBZXOQWEOPIUAXQWEOIU; max-age=3600; version=1";
const Fields kResp1 = {{":status", "302"}, {"cache-control", "private"}, {"date", kDate1}, {"location", kLoc}};
const Fields kResp2 = {{":status", "307"}, {"cache-control", "private"}, {"date", kDate1}, {"location", kLoc}};
const Fields kResp3 = {{":status", "200"}, {"cache-control", "private"}, {"date", kDate2}, {"location", kLoc},
                       {"content-encoding", "gzip"}, {"set-cookie", kCookie}};
// Entry sizes are name + value + 32: location 63, date 65, cache-control 52, :status 42, together
// 222 of the 256 bytes allowed.
const Fields kRespT1 = {{"location", kLoc}, {"date", kDate1}, {"cache-control", "private"}, {":status", "302"}};
// Adding the 42 bytes of ":status 307" would make 264, so the oldest entry, ":status 302", is
// evicted and the size is 222 again.
const Fields kRespT2 = {{":status", "307"}, {"location", kLoc}, {"date", kDate1}, {"cache-control", "private"}};
// Each insertion evicts from the old end. The new date pushes out cache-control and
// content-encoding pushes out the old date. The cookie entry takes 98 bytes, leaving 158 for the
// rest; dropping location leaves 159, one too many, so ":status 307" goes as well. The final size
// is 98 + 52 + 65 = 215.
const Fields kRespT3 = {{"set-cookie", kCookie}, {"content-encoding", "gzip"}, {"date", kDate2}};

// Built on the first call and shared by the peer check and our own decoder's test, so both run on
// the same transcription.
const std::vector<Example> &examples() {
    static const std::vector<Example> ex = {
        {"C.2.1 literal with indexing", 4096,
         {{"400a 6375 7374 6f6d 2d6b 6579 0d63 7573 746f 6d2d 6865 6164 6572", {{"custom-key", "custom-header"}},
           {{"custom-key", "custom-header"}}}}},
        {"C.2.2 literal without indexing", 4096,
         {{"040c 2f73 616d 706c 652f 7061 7468", {{":path", "/sample/path"}}, {}}}},
        {"C.2.3 never indexed", 4096, {{"1008 7061 7373 776f 7264 0673 6563 7265 74", {{"password", "secret"}}, {}}}},
        {"C.2.4 indexed", 4096, {{"82", {{":method", "GET"}}, {}}}},
        {"C.3 requests", 4096,
         {{"8286 8441 0f77 7777 2e65 7861 6d70 6c65 2e63 6f6d", kReq1, kReqT1},
          {"8286 84be 5808 6e6f 2d63 6163 6865", kReq2, kReqT2},
          {"8287 85bf 400a 6375 7374 6f6d 2d6b 6579 0c63 7573 746f 6d2d 7661 6c75 65", kReq3, kReqT3}}},
        {"C.4 requests, Huffman", 4096,
         {{"8286 8441 8cf1 e3c2 e5f2 3a6b a0ab 90f4 ff", kReq1, kReqT1},
          {"8286 84be 5886 a8eb 1064 9cbf", kReq2, kReqT2},
          {"8287 85bf 4088 25a8 49e9 5ba9 7d7f 8925 a849 e95b b8e8 b4bf", kReq3, kReqT3}}},
        {"C.5 responses", 256,
         {{"4803 3330 3258 0770 7269 7661 7465 611d 4d6f 6e2c 2032 3120 4f63 7420 3230 3133 2032 303a 3133 3a32 "
           "3120 474d 546e 1768 7474 7073 3a2f 2f77 7777 2e65 7861 6d70 6c65 2e63 6f6d",
           kResp1, kRespT1},
          {"4803 3330 37c1 c0bf", kResp2, kRespT2},
          {"88c1 611d 4d6f 6e2c 2032 3120 4f63 7420 3230 3133 2032 303a 3133 3a32 3220 474d 54c0 5a04 677a 6970 "
           "7738 666f 6f3d 4153 444a 4b48 514b 425a 584f 5157 454f 5049 5541 5851 5745 4f49 553b 206d 6178 2d61 "
           "6765 3d33 3630 303b 2076 6572 7369 6f6e 3d31",
           kResp3, kRespT3}}},
        {"C.6 responses, Huffman", 256,
         {{"4882 6402 5885 aec3 771a 4b61 96d0 7abe 9410 54d4 44a8 2005 9504 0b81 66e0 82a6 2d1b ff6e 919d 29ad "
           "1718 63c7 8f0b 97c8 e9ae 82ae 43d3",
           kResp1, kRespT1},
          {"4883 640e ffc1 c0bf", kResp2, kRespT2},
          {"88c1 6196 d07a be94 1054 d444 a820 0595 040b 8166 e084 a62d 1bff c05a 839b d9ab 77ad 94e7 821d d7f2 "
           "e6c7 b335 dfdf cd5b 3960 d5af 2708 7f36 72c1 ab27 0fb5 291f 9587 3160 65c0 03ed 4ee5 b106 3d50 07",
           kResp3, kRespT3}}},
    };
    return ex;
}

}  // namespace

// Checks the test data rather than our decoder: if a block and its expected fields disagree here,
// the transcription is at fault and the next test's result means little.
TEST(Hpack, StandardExamplesTranscribedRightPerPython3Hpack) {
    if (!have_peer()) GTEST_SKIP() << "python3-hpack is not installed";
    for (const Example &e : examples()) {
        cJSON *req = cJSON_CreateObject();
        cJSON_AddNumberToObject(req, "table_size", static_cast<double>(e.table_size));
        cJSON *blocks = cJSON_AddArrayToObject(req, "blocks");
        // The round trip through unhex and tohex strips the spaces, leaving plain hex digits for
        // the peer.
        for (const Step &s : e.steps) cJSON_AddItemToArray(blocks, cJSON_CreateString(tohex(unhex(s.hex)).c_str()));
        cJSON *out = peer("decode", req);
        cJSON_Delete(req);
        ASSERT_NE(out, nullptr) << e.name;
        const std::vector<Fields> got = lists_of(out);
        cJSON_Delete(out);
        // Must be an ASSERT, since the loop below uses positions in got to index e.steps.
        ASSERT_EQ(got.size(), e.steps.size()) << e.name;
        for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], e.steps[i].fields) << e.name << " block " << i;
    }
}

TEST(Hpack, StandardExamplesDecodeWithTheirTables) {
    for (const Example &e : examples()) {
        K_HPACK_TABLE *t = hpack_table_new(e.table_size);
        ASSERT_NE(t, nullptr);
        size_t want_size = 0;
        for (size_t i = 0; i < e.steps.size(); i++) {
            Fields got;
            // The same table t goes through all steps of an example, and a refused block would
            // leave it in a state later steps do not expect, hence ASSERT.
            ASSERT_TRUE(decode(t, unhex(e.steps[i].hex), &got)) << e.name << " block " << i;
            EXPECT_EQ(got, e.steps[i].fields) << e.name << " block " << i;
            EXPECT_EQ(table_of(t), e.steps[i].table) << e.name << " block " << i;
            want_size = 0;
            // Recomputes the size HPACK accounts for: "custom-key: custom-header" is 10 + 13 + 32
            // = 55. This catches a running total that drifts although the entries themselves are
            // right.
            for (const Field &f : e.steps[i].table) want_size += f.first.size() + f.second.size() + 32;
            EXPECT_EQ(t->size, want_size) << e.name << " block " << i;
        }
        hpack_table_free(&t);
        // The free function takes the pointer's address and resets it to NULL.
        EXPECT_EQ(t, nullptr);
    }
}

TEST(Hpack, RefusalsAndEdgeCasesTable) {
    struct Case {
        const char *what;
        std::string block;
        bool ok;
        // Compared only when ok is true, so refused cases leave it empty.
        Fields fields;
    };
    // Blocks containing a zero byte need the explicit length, or the string would end there.
    // Literals are split, as in "\x05" "ab", because a hex escape would otherwise swallow the
    // letters after it. For the size updates, 3f e1 1f is 31 + 97 + 31 * 128 = 4096, and e2 in the
    // middle makes it 4097. Static indexes end at 61, so 62 fails while the dynamic table is
    // empty.
    const Case cases[] = {
        {"index 2", "\x82", true, {{":method", "GET"}}},
        {"index 4", "\x84", true, {{":path", "/"}}},
        {"index 0", "\x80", false, {}},
        {"index 62 on an empty table", "\xbe", false, {}},
        {"index 61", "\xbd", true, {{"www-authenticate", ""}}},
        {"empty block", "", true, {}},
        {"size updates before the first field", "\x20\x3f\xe1\x1f\x82", true, {{":method", "GET"}}},
        {"size update after a field", "\x82\x20\x84", false, {}},
        {"size update above 4096", std::string("\x3f\xe2\x1f", 3), false, {}},
        {"size update of 4096", std::string("\x3f\xe1\x1f", 3), true, {}},
        {"integer cut short", "\xff", false, {}},
        {"integer with a tenth continuation byte", std::string("\xff\x80\x80\x80\x80\x80\x80\x80\x80\x80\x00", 11), false, {}},
        {"integer with nine continuation bytes, index too large", std::string("\xff\x80\x80\x80\x80\x80\x80\x80\x80\x01", 10), false, {}},
        {"string past the block", std::string("\x00\x05" "ab", 4), false, {}},
        {"name without value", std::string("\x00\x01" "a", 3), false, {}},
        {"raw literal name", std::string("\x00\x01" "a\x01" "b", 5), true, {{"a", "b"}}},
        {"raw zero byte in a value", std::string("\x00\x01" "a\x03" "b\0c", 7), false, {}},
        {"raw zero byte in a name", std::string("\x00\x02" "a\0\x01" "b", 6), false, {}},
        /* Huffman "a" (00011) padded with 111: 0x1f. */
        {"Huffman a", std::string("\x00\x81\x1f\x01" "b", 5), true, {{"a", "b"}}},
        {"Huffman padded with 8 bits", std::string("\x00\x82\x1f\xff\x01" "b", 6), false, {}},
        {"Huffman padding with a 0 bit", std::string("\x00\x81\x1e\x01" "b", 5), false, {}},
        /* EOS is 30 one bits. */
        {"Huffman EOS", std::string("\x00\x84\xff\xff\xff\xff\x01" "b", 8), false, {}},
        /* Symbol 0 is 1111111111000 (13 bits): 0xff 0xc7 with 3 one bits of padding. */
        {"Huffman zero byte", std::string("\x00\x82\xff\xc7\x01" "b", 6), false, {}},
        {"Huffman empty string", std::string("\x00\x80\x80", 3), true, {{"", ""}}},
    };
    for (const Case &c : cases) {
        // A fresh table per case keeps entries and size updates from leaking into the next one.
        // Passing 0 does not mean an empty table: the cases accept a size update up to 4096.
        K_HPACK_TABLE *t = hpack_table_new(0);
        Fields got;
        EXPECT_EQ(decode(t, c.block, &got), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(got, c.fields) << c.what;
        }
        hpack_table_free(&t);
    }
}

TEST(Hpack, TableSizeUpdatesEvictionAndOversizedEntries) {
    K_HPACK_TABLE *t = hpack_table_new(0);
    Fields got;
    /* Two entries, then a size update to 0 empties the table. */
    ASSERT_TRUE(decode(t, std::string("\x40\x01" "a\x01" "b\x40\x01" "c\x01" "d", 10), &got));
    // Newest first: the field inserted last takes the front.
    EXPECT_EQ(table_of(t), (Fields{{"c", "d"}, {"a", "b"}}));
    // Each entry costs 1 + 1 + 32 = 34 bytes, so two make 68.
    EXPECT_EQ(t->size, 68u);
    // bf is index 63, the second newest entry, which shows that indexing starts at the latest
    // insertion.
    ASSERT_TRUE(decode(t, "\xbf", &got));
    EXPECT_EQ(got, (Fields{{"a", "b"}}));
    // 20 is a size update to 0; it evicts all entries and produces no field.
    ASSERT_TRUE(decode(t, "\x20", &got));
    EXPECT_EQ(t->count, 0u);
    EXPECT_EQ(t->size, 0u);
    /* Back to 100 bytes: three 34-byte entries keep the newest two. */
    ASSERT_TRUE(decode(t, std::string("\x3f\x45") + "\x40\x01" "a\x01" "b\x40\x01" "c\x01" "d\x40\x01" "e\x01" "f", &got));
    // 3f 45 sets the maximum to 31 + 69 = 100. Three entries would take 102 bytes, so the oldest,
    // "a", is evicted and 68 bytes remain.
    EXPECT_EQ(table_of(t), (Fields{{"e", "f"}, {"c", "d"}}));
    /* An entry larger than the maximum empties the table and is not stored, but is output. */
    const std::string value(80, 'v');
    // The maximum is still 100 from the previous block, and this entry would need 1 + 80 + 32 =
    // 113. The byte 50 is the raw value length, 80.
    ASSERT_TRUE(decode(t, std::string("\x40\x01" "x\x50") + value, &got));
    EXPECT_EQ(got, (Fields{{"x", value}}));
    EXPECT_EQ(t->count, 0u);
    EXPECT_EQ(t->size, 0u);
    /* Lowering the allowed maximum evicts and bounds later size updates. */
    ASSERT_TRUE(decode(t, std::string("\x40\x01" "a\x01" "b\x40\x01" "c\x01" "d", 10), &got));
    hpack_table_set_max(t, 40);
    // One 34-byte entry fits in 40 and two do not, so the older one goes at once, without waiting
    // for the next insertion.
    EXPECT_EQ(table_of(t), (Fields{{"c", "d"}}));
    EXPECT_EQ(t->max_size, 40u);
    // The lowered limit binds the block's own size updates: 31 + 10 is one above 40 and is
    // refused, 31 + 9 is just allowed.
    EXPECT_FALSE(decode(t, std::string("\x3f\x0a", 2), &got)); /* 41 */
    EXPECT_TRUE(decode(t, std::string("\x3f\x09", 2), &got));  /* 40 */
    // A NULL table is accepted and ignored.
    hpack_table_set_max(nullptr, 1);
    hpack_table_free(&t);
    // The first call has reset t to NULL, so this one checks that freeing again does nothing.
    hpack_table_free(&t);
}

TEST(Hpack, InsertionsBeforeAFaultStayInTheTable) {
    K_HPACK_TABLE *t = hpack_table_new(0);
    Fields got;
    // The block inserts "a: b" and then fails on 80, index 0. The caller gets no fields, but the
    // insertion is not rolled back.
    EXPECT_FALSE(decode(t, std::string("\x40\x01" "a\x01" "b\x80", 6), &got));
    EXPECT_EQ(table_of(t), (Fields{{"a", "b"}}));
    hpack_table_free(&t);
}

TEST(Hpack, CapacityBoundsTheFieldCount) {
    K_HPACK_TABLE *t = hpack_table_new(0);
    Fields got;
    // Each 82 byte is one whole field, ":method GET", so the length of the string is the field
    // count: 128 just fills the array and 129 is refused.
    EXPECT_TRUE(decode(t, std::string(128, '\x82'), &got, 128));
    EXPECT_EQ(got.size(), 128u);
    EXPECT_FALSE(decode(t, std::string(129, '\x82'), &got, 128));
    K_HTTP2_HEADER h[1];
    size_t n = 5;
    // With no table the call fails, yet the count is still set, from 5 to 0, so a caller may rely
    // on it after an error.
    EXPECT_EQ(hpack_decode(nullptr, reinterpret_cast<const unsigned char *>("\x82"), 1, h, 1, &n), -1);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(hpack_decode(t, nullptr, 1, h, 1, &n), -1);
    // NULL with length 0 is an empty block and succeeds; with length 1, just above, it is an
    // error.
    EXPECT_EQ(hpack_decode(t, nullptr, 0, h, 1, &n), 0);
    EXPECT_EQ(hpack_decode(t, reinterpret_cast<const unsigned char *>("\x82"), 1, nullptr, 1, &n), -1);
    hpack_table_free(&t);
}

TEST(Hpack, BoundedDecodingSizesTheWholeBlockPastItsBound) {
    /* ":method GET" is 42 bytes as a list counts it: with a bound of 100, two are kept; ten pass
       the bound, nothing is kept, and the size is still that of all ten; two past a capacity of
       one are sized all the same. */
    struct Case {
        size_t fields, capacity;
        // 0 when the fields are kept, 1 when a well-formed block passes the byte bound or the
        // capacity. Faults such as a NULL table give -1 from hpack_decode.
        int rc;
        // Size of the whole decoded list, kept or not, each field counted as name + value + 32.
        size_t list;
    };
    // One field is 7 + 3 + 32 = 42, so ten give 420 and pass the bound of 100. In the third case
    // 84 is within the bound, and the capacity of 1 alone causes the refusal.
    const Case cases[] = {{2, 8, 0, 84}, {10, 8, 1, 420}, {2, 1, 1, 84}, {0, 8, 0, 0}};
    for (const Case &c : cases) {
        K_HPACK_TABLE *t = hpack_table_new(0);
        const std::string block(c.fields, '\x82');
        // Larger than the greatest capacity in the table above, 8.
        K_HTTP2_HEADER h[16];
        size_t n = 99, list = 99;
        EXPECT_EQ(hpack_decode_bounded(t, reinterpret_cast<const unsigned char *>(block.data()), block.size(), h, c.capacity,
                                       &n, 100, &list),
                  c.rc)
            << c.fields;
        EXPECT_EQ(list, c.list) << c.fields;
        // The count must be 0 whenever rc is not 0: h starts uninitialised and the release below
        // goes by n.
        EXPECT_EQ(n, c.rc == 0 ? c.fields : 0u) << c.fields;
        h2_free_headers(h, n);
        hpack_table_free(&t);
    }
}

// Checks exact bytes: 00 for a literal with a new name and no indexing, then each string as a
// length with the Huffman bit clear and its raw bytes.
TEST(Hpack, EncoderWritesRawLiteralsWithoutIndexing) {
    struct Case {
        std::string name, value;
        std::string want_prefix; /* bytes before the value */
    };
    // A length below 127 fits in the 7-bit prefix, so 126 is 7e. From 127 on the prefix is filled
    // and the rest follows in groups of 7 bits, lowest first: 127 is 7f 00, and 300 leaves 173,
    // which is 45 + 128, written as ad 01.
    const Case cases[] = {
        {"content-type", "text/plain", std::string("\x00\x0c", 2) + "content-type" + "\x0a"},
        {"x", std::string(126, 'v'), std::string("\x00\x01x\x7e", 4)},
        {"x", std::string(127, 'v'), std::string("\x00\x01x\x7f\x00", 5)},
        {"x", std::string(300, 'v'), std::string("\x00\x01x\x7f\xad\x01", 6)},
    };
    for (const Case &c : cases) {
        // The struct holds non-const char pointers, hence the casts. It borrows the strings, so c
        // must outlive the call.
        K_HTTP2_HEADER h{const_cast<char *>(c.name.c_str()), const_cast<char *>(c.value.c_str())};
        unsigned char buf[512];
        const size_t n = hpack_encode(&h, 1, buf, sizeof buf);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), c.want_prefix + c.value) << c.value.size();
        /* One byte short does not fit. */
        EXPECT_EQ(hpack_encode(&h, 1, buf, n - 1), 0u);
    }
    K_HTTP2_HEADER two[3] = {{const_cast<char *>("a"), nullptr}, {nullptr, const_cast<char *>("x")},
                            {const_cast<char *>("b"), const_cast<char *>("c")}};
    unsigned char buf[64];
    EXPECT_EQ(hpack_encode(two, 3, buf, sizeof buf), 4u); /* stops at the NULL name; NULL value is "" */
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 4), std::string("\x00\x01" "a\x00", 4));
    // No headers gives 0 as well, the same value as for output that does not fit.
    EXPECT_EQ(hpack_encode(two, 0, buf, sizeof buf), 0u);
    EXPECT_EQ(hpack_encode(nullptr, 1, buf, sizeof buf), 0u);
    // Starting at the entry with the NULL name, nothing is written, although a valid header
    // follows it.
    EXPECT_EQ(hpack_encode(two + 1, 2, buf, sizeof buf), 0u);
    // NULL is encoded like an empty string, as the single length byte 0. That makes 1 the result
    // for an empty string and leaves 0 to mean no room.
    EXPECT_EQ(hpack_put_string(buf, sizeof buf, nullptr), 1u);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(hpack_put_string(buf, 0, ""), 0u);
}

TEST(Hpack, Python3HpackEncodingsDecodeToTheSameLists) {
    if (!have_peer()) GTEST_SKIP() << "python3-hpack is not installed";
    // A fixed seed lets a failing list be reproduced by running the test again.
    std::mt19937 rng(51);
    const std::vector<std::string> common = {":method", ":path", ":authority", "user-agent", "accept", "cookie",
                                             "content-type", "x-trace", "x-custom-header"};
    std::vector<Fields> lists;
    for (int i = 0; i < 60; i++) {
        Fields l;
        const int n = 1 + static_cast<int>(rng() % 20);
        for (int k = 0; k < n; k++) {
            // About two names in three come from the short list, so names repeat across fields and
            // blocks and the encoder has table entries to refer to.
            std::string name = rng() % 3 ? common[rng() % common.size()] : "x-" + std::to_string(rng() % 50);
            std::string value;
            // About one value in eight may reach 399 bytes, the others stay below 30, so both
            // one-byte and longer length encodings occur.
            const int len = static_cast<int>(rng() % (rng() % 8 == 0 ? 400 : 30));
            // Bytes run from 1 to 255. Zero is left out because the decoder refuses it.
            for (int j = 0; j < len; j++) value.push_back(static_cast<char>(1 + rng() % 255));
            l.emplace_back(name, value);
        }
        lists.push_back(l);
    }
    /* A value of every byte but 0, alone and all together. */
    Fields bytes;
    std::string all;
    for (int b = 1; b < 256; b++) {
        bytes.emplace_back("b", std::string(1, static_cast<char>(b)));
        all.push_back(static_cast<char>(b));
    }
    // Makes 256 fields in this list, beyond decode's default capacity of 128, which is why the
    // call below passes 512. Its entries of 34 bytes or more add up to well over 4096, so the list
    // can also force evictions.
    bytes.emplace_back("all", all);
    lists.push_back(bytes);
    for (bool huffman : {false, true}) {
        cJSON *req = cJSON_CreateObject();
        cJSON_AddBoolToObject(req, "huffman", huffman);
        cJSON_AddItemToObject(req, "lists", json_lists(lists));
        cJSON *out = peer("encode", req);
        cJSON_Delete(req);
        ASSERT_NE(out, nullptr);
        // One table takes all blocks of a run in order, since a block may refer to entries left by
        // earlier ones. The second run starts again with an empty table.
        K_HPACK_TABLE *t = hpack_table_new(0);
        size_t i = 0;
        const cJSON *block;
        cJSON_ArrayForEach(block, out) {
            Fields got;
            ASSERT_TRUE(decode(t, unhex(block->valuestring), &got, 512)) << "huffman " << huffman << " list " << i;
            EXPECT_EQ(got, lists[i]) << "huffman " << huffman << " list " << i;
            size_t sum = 0;
            // The running total must match the entries' own sizes after each block and stay within
            // the maximum; an eviction that subtracts the wrong amount shows up here even if the
            // fields decode correctly.
            for (size_t e = 0; e < t->count; e++) sum += t->entries[e].size;
            EXPECT_EQ(t->size, sum);
            EXPECT_LE(t->size, t->max_size);
            i++;
        }
        // Without this, a peer that answered with too few blocks would pass, as the loop would
        // just end early.
        EXPECT_EQ(i, lists.size());
        hpack_table_free(&t);
        cJSON_Delete(out);
    }
}

TEST(Hpack, Python3HpackDecodesOurEncoding) {
    if (!have_peer()) GTEST_SKIP() << "python3-hpack is not installed";
    std::mt19937 rng(7);
    std::vector<Fields> lists;
    cJSON *req = cJSON_CreateObject();
    cJSON *blocks = cJSON_AddArrayToObject(req, "blocks");
    for (int i = 0; i < 30; i++) {
        Fields l;
        const int n = 1 + static_cast<int>(rng() % 10);
        for (int k = 0; k < n; k++) {
            std::string value;
            const int len = static_cast<int>(rng() % 300);
            for (int j = 0; j < len; j++) value.push_back(static_cast<char>(1 + rng() % 255));
            l.emplace_back("x-h" + std::to_string(k), value);
        }
        lists.push_back(l);
        std::vector<K_HTTP2_HEADER> h;
        // The headers point into l's strings, so l must stay unchanged until hpack_encode has run.
        for (const Field &f : l) h.push_back({const_cast<char *>(f.first.c_str()), const_cast<char *>(f.second.c_str())});
        // Ample room: ten fields with 4-byte names and values of up to 299 bytes take about 3080
        // bytes encoded, so a result of 0 below would not come from lack of space.
        std::vector<unsigned char> buf(8192);
        const size_t len = hpack_encode(h.data(), h.size(), buf.data(), buf.size());
        ASSERT_GT(len, 0u);
        cJSON_AddItemToArray(blocks, cJSON_CreateString(tohex(std::string(reinterpret_cast<char *>(buf.data()), len)).c_str()));
    }
    cJSON *out = peer("decode", req);
    cJSON_Delete(req);
    ASSERT_NE(out, nullptr);
    // Compares all lists in one go, which also catches a missing or extra block.
    EXPECT_EQ(lists_of(out), lists);
    cJSON_Delete(out);
}

TEST(Hpack, Python3HpackZeroBytesAreRefusedRawAndHuffman) {
    if (!have_peer()) GTEST_SKIP() << "python3-hpack is not installed";
    for (bool huffman : {false, true}) {
        cJSON *req = cJSON_CreateObject();
        cJSON_AddBoolToObject(req, "huffman", huffman);
        // The length of 3 keeps the zero byte inside the value, and json_lists sends it as 610062.
        cJSON_AddItemToObject(req, "lists", json_lists({{{"x-zero", std::string("a\0b", 3)}}}));
        cJSON *out = peer("encode", req);
        cJSON_Delete(req);
        ASSERT_NE(out, nullptr);
        K_HPACK_TABLE *t = hpack_table_new(0);
        Fields got;
        // Decoded values are handed out as C strings, so an accepted zero byte would cut this one
        // to "a". The refusal has to hold both for raw bytes and for a zero that appears only
        // after Huffman decoding.
        EXPECT_FALSE(decode(t, unhex(cJSON_GetArrayItem(out, 0)->valuestring), &got)) << huffman;
        hpack_table_free(&t);
        cJSON_Delete(out);
    }
}
