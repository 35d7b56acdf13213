/* Fuzzes the JSON access layer: the input is parsed with k_json_parse_len, whole and cut at a
   length taken from its last byte, and every item of the tree is read back through the getters,
   which must agree with the tree itself (member lookup finds the first member of that name,
   numbers truncate and clamp to int, sizes and indexes match the children). */
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "k_json.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

int expected_int(double v) {
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

void check_member(const cJSON *object, const cJSON *member) {
    const char *name = k_json_item_name(member);
    check(name != nullptr);
    /* The first member of that name is the one found. */
    const cJSON *first = object->child;
    while (first && strcmp(first->string, name) != 0) first = first->next;
    check(k_json_get(object, name) == first);
    double v = 0;
    if (k_json_number_value(first, &v)) {
        check(k_json_get_int(object, name, -7) == expected_int(v));
        check(k_json_get_double(object, name, 0) == v);
    } else {
        check(k_json_get_int(object, name, -7) == -7);
    }
    const char *s = k_json_get_string(object, name, nullptr);
    check(s == (cJSON_IsString(first) ? first->valuestring : nullptr));
    const int b = k_json_get_bool(object, name, 5);
    check(b == (cJSON_IsTrue(first) ? 1 : cJSON_IsFalse(first) ? 0 : 5));
}

void walk(const cJSON *root) {
    std::vector<const cJSON *> stack{root};
    while (!stack.empty()) {
        const cJSON *item = stack.back();
        stack.pop_back();
        const bool container = k_json_is_array(item) || k_json_is_object(item);
        check((k_json_first_child(item) != nullptr) == (container && item->child != nullptr));
        int count = 0;
        for (const cJSON *c = k_json_first_child(item); c; c = k_json_next(c)) {
            if (k_json_is_array(item)) check(k_json_array_get(item, count) == c);
            if (k_json_is_object(item)) check_member(item, c);
            stack.push_back(c);
            count++;
        }
        check(k_json_array_size(item) == (k_json_is_array(item) ? count : 0));
        check(k_json_array_get(item, count) == nullptr);
        check(k_json_array_get(item, -1) == nullptr);
        static const char def[] = "default";
        check(k_json_string_value(item, def) == (cJSON_IsString(item) && item->valuestring ? item->valuestring : def));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    cJSON *json = k_json_parse_len(text, size);
    if (json) {
        walk(json);
        /* A key taken from the input asked of the root. */
        char key[16] = {0};
        memcpy(key, text, size < sizeof key - 1 ? size : sizeof key - 1);
        (void)k_json_get_int(json, key, 0);
        char *dup = k_json_dup_string(json, key);
        const char *s = k_json_get_string(json, key, nullptr);
        check((dup == nullptr) == (s == nullptr) && (!dup || strcmp(dup, s) == 0));
        free(dup);
    }
    check(k_json_free(&json) == &json && json == nullptr);
    if (size > 1) {
        cJSON *part = k_json_parse_len(text, data[size - 1] % size);
        if (part) walk(part);
        k_json_free(&part);
    }
    return 0;
}
