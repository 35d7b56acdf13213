/*
 * Checks a thin layer over cJSON: getters that look up a key and fall back to the caller's
 * default, functions that walk and classify items, and parsers for strings, counted texts and
 * files. One shared document has values of each JSON kind, so a getter can be asked for the wrong
 * kind as easily as the right one. Items and strings read from a document belong to its tree, so
 * the owning pointer has to outlive them.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "k_json.h"
#include "k_test_support.h"

namespace {

// cJSON_Delete frees an item with its children, so holding the root is enough; items reached
// through it must not be deleted on their own.
struct JsonDeleter {
    void operator()(cJSON *json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// "five" holds a digit as text to show that strings are not converted, "big" and "small" lie
// outside int, and "Case" differs from the key asked for later in its capital alone.
const char *const kDoc = R"({
  "int": 7, "pos": 2.9, "neg": -2.9, "big": 1e10, "small": -1e10, "max": 2147483647, "min": -2147483648,
  "text": "hello", "five": "5", "null": null, "yes": true, "no": false, "zero": 0,
  "list": [1, "two", [3], {"four": 4}], "obj": {"a": 1, "b": 2}, "Case": "upper"
})";

Json doc() {
    Json j(k_json_parse(kDoc));
    // An ASSERT returns without a value and would not compile in a function that returns one, so a
    // failed parse is reported here and the caller goes on with a null tree.
    EXPECT_NE(j, nullptr);
    return j;
}

TEST(JsonGetters, IntTruncatesTowardZeroClampsAndFallsBack) {
    Json j = doc();
    struct Case {
        const char *key;
        int want;
    };
    // Cutting toward zero makes -2.9 into -2, where rounding down would give -3. The default -1 is
    // not the true value of any key listed, so a fallback cannot pass for a number that was read.
    const Case cases[] = {
        {"int", 7}, {"pos", 2}, {"neg", -2}, {"max", INT_MAX}, {"min", INT_MIN}, {"zero", 0},
        {"big", INT_MAX}, {"small", INT_MIN}, /* out of range: the nearest int */
        {"five", -1}, {"text", -1}, {"null", -1}, {"yes", -1}, {"list", -1}, {"missing", -1},
    };
    for (const Case &c : cases) EXPECT_EQ(k_json_get_int(j.get(), c.key, -1), c.want) << c.key;
    EXPECT_EQ(k_json_get_int(nullptr, "int", -1), -1);
    EXPECT_EQ(k_json_get_int(j.get(), nullptr, -1), -1);

    /* A number item made by a program can hold NaN, which no int stands for. */
    Json nan_doc(cJSON_CreateObject());
    cJSON_AddNumberToObject(nan_doc.get(), "nan", NAN);
    EXPECT_EQ(k_json_get_int(nan_doc.get(), "nan", 42), 42);
    // The double getter hands NaN on, unlike the int getter. NaN is unequal even to itself, so
    // isnan has to test it.
    EXPECT_TRUE(std::isnan(k_json_get_double(nan_doc.get(), "nan", 0)));
}

TEST(JsonGetters, StringsDoublesAndBooleansFallBackOnAnyOtherKind) {
    Json j = doc();
    EXPECT_STREQ(k_json_get_string(j.get(), "text", "def"), "hello");
    for (const char *key : {"null", "int", "missing", "list", "yes"}) {
        EXPECT_STREQ(k_json_get_string(j.get(), key, "def"), "def") << key;
        // The copying getter takes no default, so every other kind gives null and there is nothing
        // to free.
        EXPECT_EQ(k_json_dup_string(j.get(), key), nullptr) << key;
    }
    char *copy = k_json_dup_string(j.get(), "text");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "hello");
    // A different address shows that the copy has its own memory, which the caller frees; the
    // getter's string stays with the tree.
    EXPECT_NE(copy, k_json_get_string(j.get(), "text", nullptr));
    free(copy);
    /* Keys are case-sensitive. */
    EXPECT_STREQ(k_json_get_string(j.get(), "case", "def"), "def");
    EXPECT_STREQ(k_json_get_string(j.get(), "Case", "def"), "upper");

    EXPECT_EQ(k_json_get_double(j.get(), "pos", 0), 2.9);
    EXPECT_EQ(k_json_get_double(j.get(), "big", 0), 1e10);
    EXPECT_EQ(k_json_get_double(j.get(), "five", -0.5), -0.5);
    EXPECT_EQ(k_json_get_bool(j.get(), "yes", -1), 1);
    EXPECT_EQ(k_json_get_bool(j.get(), "no", -1), 0);
    // The number 0 does not count as false. -1 differs from both truth values, so it proves that
    // the default came back.
    for (const char *key : {"int", "zero", "text", "null", "missing"}) EXPECT_EQ(k_json_get_bool(j.get(), key, -1), -1) << key;
}

TEST(JsonItems, ArraysObjectsAndSiblings) {
    Json j = doc();
    const cJSON *list = k_json_get(j.get(), "list");
    const cJSON *obj = k_json_get(j.get(), "obj");
    EXPECT_EQ(k_json_array_size(list), 4);
    // An object with two members still has array size 0, and asking it for element 0 gives null:
    // members are reached through first child and next.
    EXPECT_EQ(k_json_array_size(obj), 0);
    EXPECT_EQ(k_json_array_get(obj, 0), nullptr);
    EXPECT_EQ(k_json_array_get(list, 4), nullptr);
    EXPECT_EQ(k_json_array_get(list, -1), nullptr);
    EXPECT_STREQ(k_json_string_value(k_json_array_get(list, 1), nullptr), "two");
    EXPECT_TRUE(k_json_is_array(k_json_array_get(list, 2)));
    EXPECT_TRUE(k_json_is_object(k_json_array_get(list, 3)));
    double v = 0;
    EXPECT_EQ(k_json_number_value(k_json_array_get(list, 0), &v), TRUE);
    EXPECT_EQ(v, 1);
    // A null output is accepted, for callers that want just the yes or no.
    EXPECT_EQ(k_json_number_value(k_json_array_get(list, 0), nullptr), TRUE);
    EXPECT_EQ(k_json_number_value(k_json_array_get(list, 1), &v), FALSE);

    std::vector<std::string> names;
    // The walk follows document order and ends at the null after the last member. Each name is
    // copied into the vector, so the comparison does not depend on the tree's strings.
    for (const cJSON *m = k_json_first_child(obj); m; m = k_json_next(m)) names.push_back(k_json_item_name(m));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(k_json_item_name(k_json_first_child(list)), nullptr);
    EXPECT_EQ(k_json_first_child(k_json_get(j.get(), "text")), nullptr);
    EXPECT_EQ(k_json_next(nullptr), nullptr);
    EXPECT_EQ(k_json_bool_value(k_json_get(j.get(), "yes"), 5), 1);
    // The default 5 is neither 0 nor 1, so it cannot be taken for a converted number.
    EXPECT_EQ(k_json_bool_value(k_json_get(j.get(), "zero"), 5), 5);

    struct Kind {
        const char *key;
        int array, object, number, string;
    };
    // A JSON null and a missing key both answer 0 four times. For the missing key the item itself
    // is expected to be null, so the checks must accept that.
    const Kind kinds[] = {{"list", 1, 0, 0, 0}, {"obj", 0, 1, 0, 0}, {"int", 0, 0, 1, 0},
                          {"text", 0, 0, 0, 1}, {"null", 0, 0, 0, 0}, {"missing", 0, 0, 0, 0}};
    for (const Kind &k : kinds) {
        const cJSON *item = k_json_get(j.get(), k.key);
        EXPECT_EQ(k_json_is_array(item), k.array) << k.key;
        EXPECT_EQ(k_json_is_object(item), k.object) << k.key;
        EXPECT_EQ(k_json_is_number(item), k.number) << k.key;
        EXPECT_EQ(k_json_is_string(item), k.string) << k.key;
    }
}

TEST(JsonParse, TextsLengthsAndFiles) {
    EXPECT_EQ(k_json_parse(nullptr), nullptr);
    EXPECT_EQ(k_json_parse("{\"a\":"), nullptr);
    EXPECT_EQ(k_json_parse(""), nullptr);
    EXPECT_EQ(k_json_parse_len(nullptr, 3), nullptr);
    /* Only the first length bytes count. */
    const char text[] = "[1,2]xyz";
    Json part(k_json_parse_len(text, 5));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(k_json_array_size(part.get()), 2);
    // Four bytes leave the array open, so the parse fails although the closing bracket comes next
    // in memory.
    EXPECT_EQ(k_json_parse_len(text, 4), nullptr);

    ktest::TempDir dir;
    ktest::write_file(dir.file("doc.json"), kDoc);
    ktest::write_file(dir.file("empty.json"), "");
    ktest::write_file(dir.file("bad.json"), "{\"a\": tru}");
    Json from_file(k_json_parse_file(dir.file("doc.json").c_str()));
    ASSERT_NE(from_file, nullptr);
    EXPECT_EQ(k_json_get_int(from_file.get(), "int", 0), 7);
    EXPECT_EQ(k_json_parse_file(dir.file("empty.json").c_str()), nullptr);
    EXPECT_EQ(k_json_parse_file(dir.file("bad.json").c_str()), nullptr);
    EXPECT_EQ(k_json_parse_file(dir.file("missing.json").c_str()), nullptr);
    // A directory exists but cannot be read as text, which makes it a different failure from the
    // missing file above.
    EXPECT_EQ(k_json_parse_file(dir.path().c_str()), nullptr);
    EXPECT_EQ(k_json_parse_file(nullptr), nullptr);
}

/* Where the parser stopped, counted in lines and bytes from 1; a valid text leaves the outputs alone. */
TEST(JsonParse, AFailureGivesTheLineAndColumnWhereTheParserStopped) {
    struct Case {
        const char *text;
        size_t length;
        int line, column;
    };
    const Case cases[] = {
        {"{\"a\": 1,,}", 10, 1, 10},
        {"{\n  \"a\": 1,\n}\n", 16, 3, 2},
        {"[\n1,\n\n  x]", 10, 4, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Positions count from 1, so -1 shows an output that was not written. Setting it anew
        // keeps one case's result out of the next.
        int line = -1, column = -1;
        EXPECT_EQ(k_json_parse_at(c.text, c.length, &line, &column), nullptr);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(column, c.column);
    }
    int line = -1, column = -1;
    Json ok(k_json_parse_at("[1]", 3, &line, &column));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(line, -1);
    EXPECT_EQ(column, -1);
    EXPECT_EQ(k_json_parse_at(nullptr, 3, &line, &column), nullptr);
    EXPECT_EQ(k_json_parse_at("{", 1, nullptr, nullptr), nullptr);
}

TEST(JsonFree, DeletesOnceAndReturnsTheAddress) {
    cJSON *json = k_json_parse("{}");
    ASSERT_NE(json, nullptr);
    // The function takes the pointer's address so that it can set the pointer to null. The second
    // call then finds nothing to delete and still returns that address.
    EXPECT_EQ(k_json_free(&json), &json);
    EXPECT_EQ(json, nullptr);
    EXPECT_EQ(k_json_free(&json), &json);
    EXPECT_EQ(k_json_free(nullptr), nullptr);
}

}  // namespace
