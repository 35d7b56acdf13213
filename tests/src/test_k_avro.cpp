/*
 * Tests Avro schemas, single values, object containers and the JSON conversions built on them,
 * mostly by encoding a value, checking the bytes and decoding them again. Small helpers turn the C
 * results into strings and own the C objects, so an expectation can compare text and a failure
 * prints it. Bad input is checked twice over: the call must fail, and a captured log must hold the
 * expected message. Where Python's avro module can be imported, a helper script acts as a second
 * implementation; those parts are skipped otherwise.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "k_avro.h"
#include "k_test_data.h"
#include "k_test_support.h"

namespace {

using ktest::KstrPtr;

struct JsonFree {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonFree>;
// avro_schema_free takes the address of a pointer, so the deleter passes the address of its own
// parameter. The unique_ptr's stored pointer is not touched by that.
struct SchemaFree {
    void operator()(AVRO_SCHEMA *s) const { avro_schema_free(&s); }
};
using SchemaPtr = std::unique_ptr<AVRO_SCHEMA, SchemaFree>;

const char *const kPython = "/usr/bin/python3";

// Exit status 0 means the import worked; the error text of a missing module is thrown away, since
// its absence only leads to a skip.
bool have_avro_peer() { return ktest::run_command(std::string(kPython) + " -c 'import avro' 2>/dev/null") == 0; }

// The script's stderr is merged into the returned text so that a Python traceback shows up in the
// failure message. EXPECT does not stop the test, so a caller may go on with that text and then
// fail its own comparison too.
std::string peer(const std::string &args) {
    std::string out;
    EXPECT_EQ(ktest::run_command(std::string(kPython) + " '" + ktest::test_dir() + "/src/data/avro_peer.py' " + args + " 2>&1", &out), 0)
        << args << "\n" << out;
    return out;
}

// The loop variable must be unsigned: with a signed char, a byte such as 0xfe would shift to a
// negative index into the digit table. An empty input gives "-" so that a value with no bytes,
// such as Avro null, still has a visible form to compare.
std::string to_hex(const std::string &b) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s.empty() ? "-" : s;
}

// The printed text belongs to the caller and is released with free. A refused print becomes
// "<NULL>", which no schema prints as.
std::string schema_json(const AVRO_SCHEMA *s) {
    char *text = avro_schema_to_json(s);
    std::string out = text ? text : "<NULL>";
    free(text);
    return out;
}

std::string print(const cJSON *j) {
    char *text = cJSON_PrintUnformatted(j);
    std::string out = text ? text : "<NULL>";
    free(text);
    return out;
}

// The buffer starts as null and is created by the encoder. It is freed on failure as well, and the
// bytes written up to then are returned, so a caller that expects trouble must look at ok and not
// at the result.
std::string encode(const AVRO_SCHEMA *schema, const cJSON *value, bool *ok = nullptr) {
    K_STR *out = nullptr;
    const int rc = avro_encode_datum(&out, schema, value);
    if (ok) *ok = rc == TRUE;
    std::string bytes = out ? ktest::content(out) : "";
    if (out) free_kstr(out);
    return bytes;
}

// The reader only points into bytes, which must outlive the call. The end position is reported
// after failures too; on success, comparing it with the input's size shows whether bytes were left
// over.
std::string decode(const AVRO_SCHEMA *schema, const std::string &bytes, size_t *end = nullptr) {
    AVRO_READER r = {reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), 0};
    JsonPtr j(avro_decode_datum(&r, schema));
    if (end) *end = r.pos;
    return j ? print(j.get()) : "<NULL>";
}

// The printed schema is compared with this text byte for byte, so its key order and lack of spaces
// matter.
const char kUserSchema[] =
    R"({"type":"record","name":"User","fields":[{"name":"id","type":"long"},{"name":"mail","type":["null","string"]}]})";

TEST(AvroSchema, PrimitiveAndRecordSchemasPrintBackInTheirOrder) {
    SchemaPtr s(avro_schema_parse("\"int\""));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, AVRO_INT);
    EXPECT_EQ(schema_json(s.get()), "\"int\"");

    SchemaPtr user(avro_schema_parse(kUserSchema));
    // ASSERT is used for null, type and count checks because the lines after them index the
    // arrays; EXPECT would carry on into a bad access.
    ASSERT_NE(user, nullptr);
    ASSERT_EQ(user->type, AVRO_RECORD);
    ASSERT_EQ(user->nb_fields, 2u);
    EXPECT_STREQ(user->name, "User");
    EXPECT_EQ(user->fields[0].type->type, AVRO_LONG);
    ASSERT_EQ(user->fields[1].type->type, AVRO_UNION);
    ASSERT_EQ(user->fields[1].type->nb_union_branches, 2u);
    EXPECT_EQ(user->fields[1].type->union_branches[0]->type, AVRO_NULL);
    EXPECT_EQ(user->fields[1].type->union_branches[1]->type, AVRO_STRING);
    EXPECT_EQ(schema_json(user.get()), kUserSchema);
}

TEST(AvroSchema, UnknownNamesNestedTypesEnumsAndFixed) {
    // User is defined nowhere in this schema. Such a name does not fail the parse: the field's
    // type becomes AVRO_NULL.
    SchemaPtr ref(avro_schema_parse(R"({"type":"record","name":"R","fields":[{"name":"owner","type":"User"}]})"));
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->fields[0].type->type, AVRO_NULL);

    // Here the value of "type" is itself a schema object. The result is that inner array, not a
    // wrapper around it, and the outer name is placed on it.
    SchemaPtr nested(avro_schema_parse(R"({"type":{"type":"array","items":"int"},"name":"list"})"));
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->type, AVRO_ARRAY);
    EXPECT_STREQ(nested->name, "list");
    EXPECT_EQ(nested->items->type, AVRO_INT);

    // The symbol 7 is not a string, so its slot holds null but still counts. "C" therefore keeps
    // index 2, which matters because an enum is encoded by its index.
    SchemaPtr e(avro_schema_parse(R"({"type":"enum","name":"E","namespace":"n.s","symbols":["A",7,"C"]})"));
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->nb_symbols, 3u);
    EXPECT_STREQ(e->symbols[0], "A");
    EXPECT_EQ(e->symbols[1], nullptr);
    EXPECT_STREQ(e->namespace_, "n.s");

    SchemaPtr f(avro_schema_parse(R"({"type":"fixed","name":"md5","namespace":"x","size":16})"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->size, 16u);
    // A fixed type does not keep its namespace, which is why the printed schema below lacks it,
    // while the enum above does keep one.
    EXPECT_EQ(f->namespace_, nullptr);
    EXPECT_EQ(schema_json(f.get()), R"({"type":"fixed","name":"md5","size":16})");

    SchemaPtr obj_string(avro_schema_parse(R"({"type":"string"})"));
    EXPECT_EQ(obj_string->type, AVRO_STRING);
}

TEST(AvroSchema, RefusedSchemas) {
    struct Case { const char *json; const char *message; };
    // 18446744073709551616 is 2^64, one past the largest 64-bit size. A JSON number is held as a
    // double, and the largest uint64_t rounds to this same double, so a plain "greater than the
    // maximum" test would let it through.
    const Case cases[] = {
        {R"({"name":"x"})", "type_node"},
        {R"({"type":"fixed","name":"f","size":-1})", "fixed size -1 is not a byte count"},
        {R"({"type":"fixed","name":"f","size":1e30})", "is not a byte count"},
        {R"({"type":"fixed","name":"f","size":18446744073709551616})", "is not a byte count"},
        {"not json", "json"},
    };
    for (const Case &c : cases) {
        // A new capture for each case keeps a message logged by an earlier schema from satisfying
        // a later one.
        ktest::LogCapture log;
        EXPECT_EQ(avro_schema_parse(c.json), nullptr) << c.json;
        EXPECT_TRUE(log.contains(c.message)) << c.json << "\n" << log.text();
    }
    ktest::LogCapture log;
    EXPECT_EQ(avro_schema_parse(nullptr), nullptr);
    EXPECT_TRUE(log.contains("json_str"));
    EXPECT_EQ(avro_schema_parse_kstr(nullptr), nullptr);
    EXPECT_TRUE(log.contains("schema_kstr"));
    EXPECT_EQ(avro_schema_to_json(nullptr), nullptr);
    // Freeing must accept both a pointer to null and a null address.
    AVRO_SCHEMA *none = nullptr;
    avro_schema_free(&none);
    avro_schema_free(nullptr);
    // This schema lives on the stack with everything but its type zeroed, so it is never passed to
    // avro_schema_free. Printing has to refuse the type number and return null.
    AVRO_SCHEMA bad = {};
    bad.type = 14;
    EXPECT_EQ(avro_schema_to_json(&bad), nullptr);
}

TEST(AvroLong, ZigZagVarintsAndTheirLimits) {
    struct Case { int64_t v; const char *hex; };
    // ZigZag maps v to 2v for v >= 0 and to -2v - 1 below zero, then writes seven bits a byte,
    // lowest first, with the top bit set while more follow. So -64 becomes 127 and fits in 7f, but
    // 64 becomes 128 and needs 80 01. The two extremes of int64_t take the full ten bytes.
    const Case cases[] = {{0, "00"}, {-1, "01"}, {1, "02"}, {-64, "7f"}, {63, "7e"}, {64, "8001"},
                          {INT64_MAX, "feffffffffffffffff01"}, {INT64_MIN, "ffffffffffffffffff01"}};
    for (const Case &c : cases) {
        K_STR *out = nullptr;
        ASSERT_EQ(avro_encode_long(&out, c.v), TRUE);
        const std::string bytes = ktest::content(out);
        free_kstr(out);
        EXPECT_EQ(to_hex(bytes), c.hex) << c.v;
        AVRO_READER r = {reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), 0};
        // 7 is not among the cases, so a decoder that returned TRUE without storing a value would
        // be noticed.
        int64_t back = 7;
        ASSERT_EQ(avro_decode_long(&r, &back), TRUE);
        EXPECT_EQ(back, c.v);
        EXPECT_EQ(r.pos, bytes.size());
    }
    ktest::LogCapture log;
    // Every byte has its continuation bit set, so the number never ends. The reader must give up
    // after ten bytes, the longest 64-bit varint, and leave the eleventh unread.
    const std::string eleven(11, '\x80');
    AVRO_READER r = {reinterpret_cast<const uint8_t *>(eleven.data()), eleven.size(), 0};
    int64_t v;
    EXPECT_EQ(avro_decode_long(&r, &v), FALSE);
    EXPECT_TRUE(log.contains("varint too long"));
    EXPECT_EQ(r.pos, 10u);
    // The same bytes limited to three run out before the ten-byte limit, so this must be reported
    // as missing data and not as an overlong number.
    AVRO_READER cut = {reinterpret_cast<const uint8_t *>(eleven.data()), 3, 0};
    EXPECT_EQ(avro_decode_long(&cut, &v), FALSE);
    EXPECT_TRUE(log.contains("unexpected end of data while reading varint"));
    EXPECT_EQ(avro_encode_long(nullptr, 1), FALSE);
    EXPECT_EQ(avro_decode_long(&cut, nullptr), FALSE);
}

/* Schemas and JSON values whose encodings are checked against python3-avro's BinaryEncoder. */
struct DatumCase { const char *schema; const char *value; const char *decoded; };
// The position of a case matters: the test below looks up rows 11 to 14, 17 and 18 by number, so
// new cases belong at the end. The third column differs from the second where encoding changes the
// value: 3.9 is cut towards zero to 3, "abcdef" is cut to the four bytes of its fixed type, and
// the missing members of record P come back as "" and 0.
const DatumCase datum_cases[] = {
    {R"("null")", "null", "null"},
    {R"("boolean")", "true", "true"},
    {R"("boolean")", "false", "false"},
    {R"("int")", "3.9", "3"},
    {R"("int")", "-3.9", "-3"},
    {R"("int")", "-2147483648", "-2147483648"},
    {R"("long")", "1234567890123", "1234567890123"},
    {R"("float")", "1.5", "1.5"},
    {R"("double")", "-0.1", "-0.1"},
    {R"("string")", R"("h\u00e9llo")", "\"h\xC3\xA9llo\""},
    {R"("bytes")", R"("raw")", R"("raw")"},
    {R"(["null","string"])", "null", "null"},
    {R"(["null","string"])", R"("x")", R"("x")"},
    {R"({"type":"array","items":"int"})", "[]", "[]"},
    {R"({"type":"array","items":"int"})", "[1,2,3]", "[1,2,3]"},
    {R"({"type":"map","values":"long"})", R"({"a":1,"bb":-2})", R"({"a":1,"bb":-2})"},
    {R"({"type":"enum","name":"E","symbols":["A","B","C"]})", R"("C")", R"("C")"},
    {R"({"type":"fixed","name":"F","size":4})", R"("ab")", R"("ab")"},
    {R"({"type":"fixed","name":"F","size":4})", R"("abcdef")", R"("abcd")"},
    {kUserSchema, R"({"id":5,"mail":"a@b"})", R"({"id":5,"mail":"a@b"})"},
    {R"({"type":"record","name":"P","fields":[{"name":"s","type":"string"},{"name":"n","type":"int"}]})", R"({})",
     R"({"s":"","n":0})"},
    {R"({"type":"record","name":"O","fields":[{"name":"in","type":{"type":"record","name":"I","fields":[{"name":"v","type":{"type":"array","items":["null","double"]}}]}}]})",
     R"({"in":{"v":[null,2.25]}})", R"({"in":{"v":[null,2.25]}})"},
};

// Each case is first encoded and decoded here, with its hex kept in ours, and then compared row by
// row with what Python produces for the same schema and value.
TEST(AvroDatum, EncodingsMatchPython3AvroAndDecodeBack) {
    std::vector<std::string> ours;
    for (const DatumCase &c : datum_cases) {
        SchemaPtr s(avro_schema_parse(c.schema));
        ASSERT_NE(s, nullptr) << c.schema;
        JsonPtr v(cJSON_Parse(c.value));
        bool ok = false;
        const std::string bytes = encode(s.get(), v.get(), &ok);
        EXPECT_TRUE(ok) << c.schema << " " << c.value;
        ours.push_back(to_hex(bytes));
        size_t end = 0;
        EXPECT_EQ(decode(s.get(), bytes, &end), c.decoded) << c.schema << " " << c.value;
        // All bytes must be consumed; a decoder that stopped early could still have returned the
        // right value.
        EXPECT_EQ(end, bytes.size());
    }
    /* A few encodings spelled out. */
    EXPECT_EQ(ours[13], "00");                 /* empty array */
    EXPECT_EQ(ours[14], "060204060" "0");      /* count 3, items, end */
    EXPECT_EQ(ours[11], "00");                 /* union null */
    // The first 02 is branch index 1 and the second is string length 1, both ZigZag encoded; 78 is
    // the letter x.
    EXPECT_EQ(ours[12], "020278");             /* branch 1, then "x" */
    // "ab" is shorter than the fixed size of 4 and is filled up with zero bytes. It decodes to
    // "ab" again because a cJSON string ends at the first zero byte.
    EXPECT_EQ(ours[17], "61620000");
    EXPECT_EQ(ours[18], "61626364");

    // The skip returns from the test, so it comes after the checks that need no Python; those
    // still count.
    if (!have_avro_peer()) GTEST_SKIP() << "python3-avro missing";
    ktest::TempDir dir;
    JsonPtr table(cJSON_CreateArray()), schemas(cJSON_CreateArray());
    for (const DatumCase &c : datum_cases) {
        cJSON *pair = cJSON_CreateArray();
        // The schema travels as a string holding JSON text, whereas the value is added as parsed
        // JSON. Adding an item hands it over to the array, so neither the items nor the pair may
        // be freed separately.
        cJSON_AddItemToArray(pair, cJSON_CreateString(c.schema));
        cJSON_AddItemToArray(pair, cJSON_Parse(c.value));
        cJSON_AddItemToArray(table.get(), pair);
        /* The schema we print must be one python3-avro accepts. */
        SchemaPtr s(avro_schema_parse(c.schema));
        cJSON_AddItemToArray(schemas.get(), cJSON_CreateString(schema_json(s.get()).c_str()));
    }
    ktest::write_file(dir.file("table.json"), print(table.get()));
    ktest::write_file(dir.file("schemas.json"), print(schemas.get()));
    std::istringstream refs(peer("encode-table " + dir.file("table.json")));
    std::istringstream parsed(peer("parse-table " + dir.file("schemas.json")));
    // The script's output is matched to the cases by line order. If it printed too few lines, ref
    // would stay empty and could not match, because to_hex never returns an empty string.
    for (size_t i = 0; i < std::size(datum_cases); i++) {
        std::string ref, ok;
        std::getline(refs, ref);
        std::getline(parsed, ok);
        EXPECT_EQ(ours[i], ref) << datum_cases[i].schema << " " << datum_cases[i].value;
        EXPECT_EQ(ok, "ok") << datum_cases[i].schema;
    }
}

/* A record encodes each field as its first member of that name, whatever the members' order:
   random records over a few names (so that schemas repeat a name and objects repeat, miss and add
   members, in any order) against the fields encoded one by one from cJSON's own lookup, alone
   and as the items of an array. */
TEST(AvroDatum, RecordMembersAreTheFirstOfTheirNameInAnyOrder) {
    // The fixed seed repeats the same rounds on each run with a given standard library, so a
    // failing record can be found again.
    std::mt19937 rng(9108);
    const char *const names[] = {"a", "b", "c", "d"};
    const char *const types[] = {"\"int\"", "\"string\"", "[\"null\",\"string\"]", "\"long\""};
    for (int round = 0; round < 400; round++) {
        /* Even rounds: distinct names, and objects mostly written in the schema's order. */
        const bool distinct = round % 2 == 0;
        std::vector<std::string> pool(std::begin(names), std::end(names));
        std::shuffle(pool.begin(), pool.end(), rng);
        // Distinct names are taken from a pool of four, so at most four fields fit. The other
        // rounds allow five, which forces at least one repeated name.
        const int nf = 1 + static_cast<int>(rng() % (distinct ? 4 : 5));
        std::vector<std::string> field_names;
        std::vector<SchemaPtr> field_types;
        std::string fields;
        for (int i = 0; i < nf; i++) {
            const std::string name = distinct ? pool[i] : names[rng() % 4];
            const char *type = types[rng() % 4];
            fields += std::string(i ? "," : "") + R"({"name":")" + name + R"(","type":)" + type + "}";
            field_names.push_back(name);
            field_types.emplace_back(avro_schema_parse(type));
        }
        SchemaPtr record(avro_schema_parse((R"({"type":"record","name":"R","fields":[)" + fields + "]}").c_str()));
        ASSERT_NE(record, nullptr);
        std::vector<std::string> member_names;
        // About one object in three starts with no members, so its fields are missing unless an
        // extra below happens to supply them.
        if (rng() % 3) member_names = field_names;
        // Up to three extra members go in at any position, both ends included. An extra that lands
        // before a member of the same name becomes the first of that name, and its value is then
        // the one to be encoded.
        for (int extra = static_cast<int>(rng() % 4); extra > 0; extra--)
            member_names.insert(member_names.begin() + static_cast<long>(rng() % (member_names.size() + 1)), names[rng() % 4]);
        if (rng() % 4 == 0) std::shuffle(member_names.begin(), member_names.end(), rng);
        JsonPtr object(cJSON_CreateObject());
        for (const std::string &name : member_names) {
            // Values are picked without regard to the field's type. A number for the
            // null-or-string union, for example, cannot be encoded, so failing records are tested
            // as well.
            if (rng() % 2) cJSON_AddItemToObject(object.get(), name.c_str(), cJSON_CreateNumber(static_cast<int>(rng() % 2000) - 1000));
            else cJSON_AddItemToObject(object.get(), name.c_str(), cJSON_CreateString(std::string(rng() % 5, 'x').c_str()));
        }
        // An Avro record has no header or separators: its encoding is just its fields' encodings
        // joined in schema order. That makes this string an independent expected result.
        std::string want;
        for (int i = 0; i < nf; i++) {
            // cJSON returns the first member with the name. A missing member is encoded as JSON
            // null, which gives each field type its default or its null branch.
            const cJSON *member = cJSON_GetObjectItemCaseSensitive(object.get(), field_names[i].c_str());
            JsonPtr null_value(cJSON_CreateNull());
            bool ok = true;
            want += encode(field_types[i].get(), member ? member : null_value.get(), &ok);
            // The marker replaces the bytes gathered so far, and the loop ends at once so that
            // nothing is appended to it. The record as a whole must then fail too.
            if (!ok) want = "<fails>";
            if (!ok) break;
        }
        bool ok = true;
        const std::string got = encode(record.get(), object.get(), &ok);
        const std::string shown = print(object.get()) + " under " + fields;
        EXPECT_EQ(ok ? got : "<fails>", want) << shown;
        if (want == "<fails>") continue;
        /* Three copies as array items: the record's knowledge is kept across items. */
        SchemaPtr array(avro_schema_parse((R"({"type":"array","items":{"type":"record","name":"R","fields":[)" + fields + "]}}").c_str()));
        JsonPtr items(cJSON_CreateArray());
        // The array takes ownership of its items, so each needs its own deep copy; the object
        // itself stays with its JsonPtr.
        for (int k = 0; k < 3; k++) cJSON_AddItemToArray(items.get(), cJSON_Duplicate(object.get(), 1));
        // 06 is the count 3 in ZigZag form and the final zero byte ends the blocks. The explicit
        // length of 1 is needed for that zero, since a string built from the bare literal would be
        // empty.
        EXPECT_EQ(encode(array.get(), items.get()), std::string("\x06", 1) + want + want + want + std::string("\0", 1)) << shown;
    }
}

TEST(AvroDatum, EncodingFailures) {
    // JSON text cannot express NaN, so the value is built directly. Cases below with a null value
    // column stand for this one object, which nan_holder owns.
    cJSON *nan_value = cJSON_CreateNumber(NAN);
    JsonPtr nan_holder(nan_value);
    struct Case { const char *schema; const char *value; const char *message; };
    // The number cases sit just past each limit: 2147483648 is one above the largest int, and
    // 9223372036854775808 is 2^63, the double that INT64_MAX itself rounds to. In the first case
    // the enum field is missing, so it is encoded from null, and an enum has no default to fall
    // back on.
    const Case cases[] = {
        {R"({"type":"record","name":"R","fields":[{"name":"e","type":{"type":"enum","name":"E","symbols":["A"]}}]})", "{}",
         "expected string for enum type"},
        {R"({"type":"enum","name":"E","symbols":["A"]})", R"("Z")", "unknown enum symbol: Z"},
        {R"({"type":"record","name":"R","fields":[]})", "[]", "expected JSON object for record type"},
        {R"({"type":"array","items":"int"})", "{}", "expected JSON array for array type"},
        {R"({"type":"map","values":"int"})", "[]", "expected JSON object for map type"},
        {R"(["null","string"])", "5", "no matching union branch for JSON value"},
        {R"({"type":"fixed","name":"F","size":2})", "5", "expected string for fixed type"},
        {R"("int")", "2147483648", "does not fit an Avro int"},
        {R"("int")", "-2147483649", "does not fit an Avro int"},
        {R"("long")", "9223372036854775808", "does not fit an Avro long"},
        {R"("long")", "1e300", "does not fit an Avro long"},
        {R"("int")", nullptr, "does not fit an Avro int"},
        {R"("long")", nullptr, "does not fit an Avro long"},
    };
    for (const Case &c : cases) {
        SchemaPtr s(avro_schema_parse(c.schema));
        ASSERT_NE(s, nullptr) << c.schema;
        JsonPtr parsed(c.value ? cJSON_Parse(c.value) : nullptr);
        ktest::LogCapture log;
        // Starting from true means the case passes only if the encoder reports the failure.
        bool ok = true;
        encode(s.get(), c.value ? parsed.get() : nan_value, &ok);
        EXPECT_FALSE(ok) << c.schema << " " << (c.value ? c.value : "NaN");
        EXPECT_TRUE(log.contains(c.message)) << c.message << "\n" << log.text();
    }
    ktest::LogCapture log;
    K_STR *out = nullptr;
    EXPECT_EQ(avro_encode_datum(&out, nullptr, nan_value), FALSE);
    EXPECT_TRUE(log.contains("schema"));
    EXPECT_EQ(avro_encode_datum(nullptr, nullptr, nan_value), FALSE);
    EXPECT_TRUE(log.contains("dest"));
}

TEST(AvroDatum, DecodingBlocksAndBadData) {
    SchemaPtr ints(avro_schema_parse(R"({"type":"array","items":"int"})"));
    /* Another writer's blocks: count -2 with a byte size, then count 1, then the end. */
    EXPECT_EQ(decode(ints.get(), std::string("\x03\x04\x02\x04\x02\x06\x00", 7)), "[1,2,3]");

    SchemaPtr str(avro_schema_parse(R"("string")"));
    // 06 announces three bytes: a, zero and b. All are read, but the cJSON string ends at the
    // zero, so only "a" is printed.
    EXPECT_EQ(decode(str.get(), std::string("\x06" "a\0b", 4)), R"("a")");

    struct Case { const char *schema; std::string bytes; const char *message; };
    // 80 a8 d6 b9 07 is the count 1000000000. Counts above the bytes left are refused, but nulls
    // take no bytes, so they need a limit of their own. 82 80 80 01 is 1048577 nulls, one too
    // many. In the last case the outer array holds an inner one with exactly 1048576 nulls and
    // another with one more, so the limit must run across the whole decoding and not restart for
    // each array.
    const Case cases[] = {
        {R"({"type":"enum","name":"E","symbols":["A","B"]})", "\x01", "enum index -1 out of range (0-1)"},
        {R"(["null","int"])", "\x04", "union branch index 2 out of range (0-1)"},
        {R"("string")", "\x01", "negative byte length: -1"},
        {R"("string")", "\x0a" "ab", "not enough data for bytes: need 5, have 2"},
        {R"("boolean")", "", "unexpected end of data reading boolean"},
        {R"("float")", "abc", "unexpected end of data reading float"},
        {R"("double")", "abcdefg", "unexpected end of data reading double"},
        {R"({"type":"fixed","name":"F","size":3})", "ab", "unexpected end of data reading fixed(3)"},
        /* INT64_MIN as a block count cannot be made positive. */
        {R"({"type":"array","items":"int"})", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", "cannot be made positive"},
        /* A count of a billion items in a few bytes. */
        {R"({"type":"array","items":"int"})", "\x80\xa8\xd6\xb9\x07\x02\x02", "block count 1000000000 above the 2 bytes left"},
        {R"({"type":"map","values":"null"})", "\x80\xa8\xd6\xb9\x07\x02\x61", "block count 1000000000 above the 2 bytes left"},
        /* Items of no bytes: at most 2^20 in one decoding. */
        {R"({"type":"array","items":"null"})", "\x82\x80\x80\x01", "above the limit of 1048576"},
        {R"({"type":"array","items":{"type":"array","items":"null"}})",
         std::string("\x04\x80\x80\x80\x01\x00\x02\x00", 8), "above the limit of 1048576"},
    };
    for (const Case &c : cases) {
        SchemaPtr s(avro_schema_parse(c.schema));
        ASSERT_NE(s, nullptr) << c.schema;
        ktest::LogCapture log;
        EXPECT_EQ(decode(s.get(), c.bytes), "<NULL>") << c.schema << " " << c.message;
        EXPECT_TRUE(log.contains(c.message)) << c.message << "\n" << log.text();
    }
    /* Exactly 2^20 nulls are fine. */
    SchemaPtr nulls(avro_schema_parse(R"({"type":"array","items":"null"})"));
    // 80 80 80 01 is 2^21, the ZigZag form of 2^20, and 00 ends the array. The value is decoded
    // without the helper so that its items are counted instead of printed.
    AVRO_READER r = {reinterpret_cast<const uint8_t *>("\x80\x80\x80\x01\x00"), 5, 0};
    JsonPtr many(avro_decode_datum(&r, nulls.get()));
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(cJSON_GetArraySize(many.get()), 1 << 20);
}

struct Container {
    std::string bytes;
    size_t header = 0; /* bytes before the data block */
};

// The position of the data block is worked out backwards. The records are encoded again on their
// own, which gives the block's body, and the count and size in front of it are rebuilt the same
// way. This holds only while the writer puts all records in a single block. If encoding fails,
// bytes stays empty and header stays 0.
Container make_container(const AVRO_SCHEMA *schema, const char *records_json) {
    JsonPtr records(cJSON_Parse(records_json));
    KstrPtr out(avro_encode_container(schema, records.get()));
    Container c;
    if (!out) return c;
    c.bytes = ktest::content(out.get());
    K_STR *block = nullptr;
    // Each call appends to the same buffer. For an empty array the loop does not run and block
    // stays null.
    for (const cJSON *r = records->child; r; r = r->next) avro_encode_datum(&block, schema, r);
    const std::string body = block ? ktest::content(block) : "";
    if (block) free_kstr(block);
    K_STR *prefix = nullptr;
    avro_encode_long(&prefix, cJSON_GetArraySize(records.get()));
    avro_encode_long(&prefix, static_cast<int64_t>(body.size()));
    // Behind the header come the prefix, the body and a closing 16-byte sync marker, so taking
    // these three off the total leaves the header's length.
    c.header = c.bytes.size() - 16 - body.size() - prefix->written;
    free_kstr(prefix);
    return c;
}

std::string decode_container(const AVRO_SCHEMA *schema, const std::string &bytes) {
    KstrPtr in = ktest::make_kstr(bytes);
    JsonPtr out(avro_decode_container(schema, in.get()));
    return out ? print(out.get()) : "<NULL>";
}

// The three records cover a null mail, an ordinary one and an empty one, which must come back as
// "" and not as null.
const char kThree[] = R"([{"id":1,"mail":null},{"id":-2,"mail":"x@y"},{"id":3,"mail":""}])";

TEST(AvroContainer, LayoutRoundTripAndPython3AvroReadsIt) {
    SchemaPtr user(avro_schema_parse(kUserSchema));
    const Container c = make_container(user.get(), kThree);
    ASSERT_FALSE(c.bytes.empty());
    const std::string schema_text = schema_json(user.get());
    // After the four magic bytes comes the metadata map: 04 is a count of two entries, 16 is the
    // length 11 of "avro.schema", and further on 14 is the length 10 of "avro.codec" and 08 the
    // length 4 of "null". A zero byte ends the map. The schema's own length is encoded from the
    // text, as it may take more than one byte.
    std::string meta = std::string("Obj\x01", 4) + "\x04" + "\x16" "avro.schema";
    K_STR *len = nullptr;
    avro_encode_long(&len, static_cast<int64_t>(schema_text.size()));
    meta += ktest::content(len) + schema_text + "\x14" "avro.codec" "\x08" "null" + std::string(1, '\0');
    free_kstr(len);
    ASSERT_EQ(c.bytes.substr(0, meta.size()), meta);
    // The 16 bytes between the metadata and the first block are the sync marker, which is repeated
    // after the block.
    ASSERT_EQ(c.header, meta.size() + 16);
    EXPECT_EQ(c.bytes[c.header], '\x06'); /* count 3 */
    EXPECT_EQ(c.bytes.substr(meta.size(), 16), c.bytes.substr(c.bytes.size() - 16)) << "the same marker twice";
    EXPECT_EQ(decode_container(user.get(), c.bytes), print(JsonPtr(cJSON_Parse(kThree)).get()));

    const Container empty = make_container(user.get(), "[]");
    // With no records the writer still adds a block, with count 0 and size 0, and the reader must
    // turn it into an empty array.
    EXPECT_EQ(empty.bytes.substr(empty.header, 2), std::string("\0\0", 2));
    EXPECT_EQ(decode_container(user.get(), empty.bytes), "[]");

    if (!have_avro_peer()) GTEST_SKIP() << "python3-avro missing";
    ktest::TempDir dir;
    ktest::write_file(dir.file("three.avro"), c.bytes);
    ktest::write_file(dir.file("empty.avro"), empty.bytes);
    // The script's output is parsed and printed again, so differences in spacing between the two
    // JSON writers do not matter.
    EXPECT_EQ(print(JsonPtr(cJSON_Parse(peer("read " + dir.file("three.avro")).c_str())).get()),
              print(JsonPtr(cJSON_Parse(kThree)).get()));
    EXPECT_EQ(peer("read " + dir.file("empty.avro")), "[]\n");
}

TEST(AvroContainer, ReadsPython3AvroContainersAndRefusesItsDeflateOne) {
    if (!have_avro_peer()) GTEST_SKIP() << "python3-avro missing";
    ktest::TempDir dir;
    SchemaPtr user(avro_schema_parse(kUserSchema));
    std::string records = "[";
    // Ids rise in thousands and mails grow from zero to six letters, so records differ in encoded
    // length and a mixed-up order would show.
    for (int i = 0; i < 7; i++) records += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i * 1000) + R"(,"mail":")" + std::string(i, 'm') + "\"}";
    records += "]";
    ktest::write_file(dir.file("schema.json"), kUserSchema);
    ktest::write_file(dir.file("records.json"), records);
    const std::string want = print(JsonPtr(cJSON_Parse(records.c_str())).get());
    struct Case { const char *name; const char *args; };
    const Case cases[] = {{"blocks", "null 2"}, {"negative_metadata", "null 3 negative-metadata"}, {"one_block", "null 100"}};
    // However the script lays out the file, the same seven records must come back in the same
    // order.
    for (const Case &c : cases) {
        const std::string out = dir.file(std::string(c.name) + ".avro");
        ASSERT_EQ(peer("write " + dir.file("schema.json") + " " + dir.file("records.json") + " " + out + " " + c.args), "ok\n");
        EXPECT_EQ(decode_container(user.get(), ktest::read_file(out)), want) << c.name;
    }
    const std::string deflated = dir.file("deflate.avro");
    ASSERT_EQ(peer("write " + dir.file("schema.json") + " " + dir.file("records.json") + " " + deflated + " deflate 3"), "ok\n");
    ktest::LogCapture log;
    // A codec other than null must be refused by name before its data is taken for plain records.
    EXPECT_EQ(decode_container(user.get(), ktest::read_file(deflated)), "<NULL>");
    EXPECT_TRUE(log.contains("unsupported Avro codec: deflate")) << log.text();
}

TEST(AvroContainer, DamagedContainersFail) {
    SchemaPtr user(avro_schema_parse(kUserSchema));
    const Container c = make_container(user.get(), kThree);
    std::string flipped = c.bytes;
    // The third byte from the end lies in the closing marker. The header's copy stays as it was,
    // so the two no longer agree.
    flipped[flipped.size() - 3] ^= 1;
    struct Case { std::string bytes; const char *message; };
    // Cutting 5 bytes off the end breaks the closing marker, while ending 4 bytes before header
    // leaves only 12 bytes of the first one. In the rebuilt blocks, 02 after the huge count states
    // a size of one byte, and 02 7f is count 1 with size -64.
    const Case cases[] = {
        {c.bytes.substr(0, 19), "data too small for Avro container"},
        {"X" + c.bytes.substr(1), "invalid Avro magic bytes"},
        {flipped, "sync marker mismatch"},
        {c.bytes.substr(0, c.bytes.size() - 5), "unexpected end of data reading block sync marker"},
        {c.bytes.substr(0, c.header - 4), "unexpected end of data reading sync marker"},
        /* A count of a billion records in a block of a few bytes. */
        {c.bytes.substr(0, c.header) + "\x80\xa8\xd6\xb9\x07\x02\x02" + c.bytes.substr(c.bytes.size() - 16), "above the 1 bytes left"},
        {c.bytes.substr(0, c.header) + "\x02\x7f", "invalid data block size: -64"},
    };
    for (const Case &k : cases) {
        ktest::LogCapture log;
        EXPECT_EQ(decode_container(user.get(), k.bytes), "<NULL>") << k.message;
        EXPECT_TRUE(log.contains(k.message)) << k.message << "\n" << log.text();
    }
    ktest::LogCapture log;
    EXPECT_EQ(avro_decode_container(user.get(), nullptr), nullptr);
    EXPECT_TRUE(log.contains("avro_data"));
    JsonPtr object(cJSON_Parse("{}"));
    EXPECT_EQ(avro_encode_container(user.get(), object.get()), nullptr);
    EXPECT_TRUE(log.contains("records must be a JSON array"));
    // The first record is accepted because its missing mail takes the null branch. In the second,
    // 5 fits neither branch of mail, and the message names the record by its zero-based index.
    JsonPtr bad(cJSON_Parse(R"([{"id":1},{"id":"x","mail":5}])"));
    EXPECT_EQ(avro_encode_container(user.get(), bad.get()), nullptr);
    EXPECT_TRUE(log.contains("failed to encode record 1"));
}

TEST(AvroContainer, ALargerStatedBlockSizeWarnsAndContinuesAfterIt) {
    SchemaPtr user(avro_schema_parse(kUserSchema));
    const Container c = make_container(user.get(), kThree);
    // The reader starts at the data block. After the count and size are read, its position is the
    // first byte of the records, which the body is cut from below.
    AVRO_READER r = {reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size(), c.header};
    int64_t count = 0, size = 0;
    ASSERT_TRUE(avro_decode_long(&r, &count) && avro_decode_long(&r, &size));
    K_STR *prefix = nullptr;
    avro_encode_long(&prefix, count);
    // The stated size is raised by three to cover the "zzz" put after the body. The marker follows
    // the stated end, so the decoder has to move on to there; carrying on from where the last
    // record ended would compare the padding with the marker.
    avro_encode_long(&prefix, size + 3);
    const std::string body = c.bytes.substr(r.pos, static_cast<size_t>(size));
    const std::string padded = c.bytes.substr(0, c.header) + ktest::content(prefix) + body + "zzz" + c.bytes.substr(c.bytes.size() - 16);
    free_kstr(prefix);
    ktest::LogCapture log(LOG_WARNING);
    EXPECT_EQ(decode_container(user.get(), padded), print(JsonPtr(cJSON_Parse(kThree)).get()));
    EXPECT_TRUE(log.contains("block size mismatch: expected pos")) << log.text();
}

TEST(AvroContainer, SameSecondContainersAreIdenticalAndRandIsLeftAlone) {
    SchemaPtr user(avro_schema_parse(kUserSchema));
    for (int attempt = 0; attempt < 3; attempt++) {
        const time_t before = time(nullptr);
        const Container a = make_container(user.get(), kThree);
        const Container b = make_container(user.get(), kThree);
        // Identical output is only expected within one second, so a pair made across a tick is
        // dropped and tried again.
        if (time(nullptr) != before) continue; /* a second passed between the two */
        EXPECT_EQ(a.bytes, b.bytes);
        break;
    }
    // Seeding with the same value must give the same first number. If building a container called
    // rand or srand, the sequence would have moved and the second value would normally differ.
    srand(42);
    const int first = rand();
    srand(42);
    make_container(user.get(), kThree);
    EXPECT_EQ(rand(), first);
}

TEST(AvroConversions, FilesAndBuffersBetweenJsonAndAvro) {
    ktest::TempDir dir;
    ktest::write_file(dir.file("schema.json"), kUserSchema);
    ktest::write_file(dir.file("one.json"), R"({"id":9,"mail":"solo"})");
    ASSERT_EQ(avro_json_to_file(dir.file("one.avro").c_str(), dir.file("schema.json").c_str(), dir.file("one.json").c_str()), TRUE);
    ASSERT_EQ(avro_file_to_json(dir.file("one.avro").c_str(), dir.file("schema.json").c_str(), dir.file("back.json").c_str()), TRUE);
    // A lone object is stored as a container with one record, and reading a container gives an
    // array, so it comes back inside brackets.
    EXPECT_EQ(print(JsonPtr(cJSON_Parse(ktest::read_file(dir.file("back.json")).c_str())).get()), R"([{"id":9,"mail":"solo"}])");

    KstrPtr schema = ktest::make_kstr(kUserSchema), data = ktest::make_kstr(kThree);
    KstrPtr avro(avro_kstr_json_to_avro(schema.get(), data.get()));
    ASSERT_NE(avro, nullptr);
    KstrPtr json(avro_kstr_avro_to_json(schema.get(), avro.get()));
    ASSERT_NE(json, nullptr);
    EXPECT_EQ(print(JsonPtr(cJSON_Parse(json->data)).get()), print(JsonPtr(cJSON_Parse(kThree)).get()));

    ktest::LogCapture log;
    ktest::write_file(dir.file("broken.json"), "[{\"id\":1,");
    EXPECT_EQ(avro_json_to_file(dir.file("x.avro").c_str(), dir.file("schema.json").c_str(), dir.file("broken.json").c_str()), FALSE);
    EXPECT_TRUE(log.contains("failed to parse JSON file " + dir.file("broken.json"))) << log.text();
    EXPECT_EQ(avro_file_to_json(dir.file("missing.avro").c_str(), dir.file("schema.json").c_str(), dir.file("x.json").c_str()), FALSE);
    // Here the schema file is the missing one, and the failure shows up as an absent schema string
    // in the log.
    EXPECT_EQ(avro_json_to_file(dir.file("x.avro").c_str(), dir.file("missing.json").c_str(), dir.file("one.json").c_str()), FALSE);
    EXPECT_TRUE(log.contains("schema_str"));
    ktest::write_file(dir.file("junk.avro"), std::string(30, 'j'));
    EXPECT_EQ(avro_file_to_json(dir.file("junk.avro").c_str(), dir.file("schema.json").c_str(), dir.file("x.json").c_str()), FALSE);
    EXPECT_TRUE(log.contains("failed to decode Avro file " + dir.file("junk.avro")));
    // The same four letters serve as broken JSON in one direction and as a broken container in the
    // other.
    KstrPtr junk = ktest::make_kstr("nope");
    EXPECT_EQ(avro_kstr_json_to_avro(schema.get(), junk.get()), nullptr);
    EXPECT_TRUE(log.contains("failed to parse JSON: nope"));
    EXPECT_EQ(avro_kstr_avro_to_json(schema.get(), junk.get()), nullptr);
    EXPECT_TRUE(log.contains("failed to decode Avro container"));
    EXPECT_EQ(avro_kstr_avro_to_json(nullptr, junk.get()), nullptr);
    EXPECT_TRUE(log.contains("schema_kstr"));
}

}  // namespace
