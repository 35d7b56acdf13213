/*
 * Wraps cJSON so that missing items, NULL arguments and values of the wrong type give a default,
 * NULL or 0 instead of needing checks at the caller. The parse functions return a tree that the
 * caller releases with k_json_free; the lookups return pointers into that tree, which die with it.
 * The typed getters by key combine k_json_get with the matching value function, so the type rules
 * sit in one place.
 */
#include "k_json.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "k_str.h"

// The text can be freed before returning because cJSON copies the strings it keeps.
cJSON *k_json_parse_file(const char *path) {
    if (!path) return NULL;
    K_STR *text = file_to_kstr(path);
    if (!text) return NULL;
    cJSON *json = text->data ? cJSON_Parse(text->data) : NULL;
    free_kstr_nolog(&text);
    return json;
}

cJSON *k_json_parse(const char *text) { return text ? cJSON_Parse(text) : NULL; }

cJSON *k_json_parse_len(const char *text, size_t length) { return text ? cJSON_ParseWithLength(text, length) : NULL; }

// Line and column start at 1 and are written only when parsing fails. The column counts bytes, so
// a two-byte UTF-8 character advances it by two.
cJSON *k_json_parse_at(const char *text, size_t length, int *error_line, int *error_column) {
    if (!text) return NULL;
    const char *end = NULL;
    // The final 0 lets other text follow the first complete value without an error.
    cJSON *json = cJSON_ParseWithLengthOpts(text, length, &end, 0);
    if (json) return json;
    /* cJSON leaves the end at the byte it could not take; past the text when the text ran out. */
    const char *stop = end && end >= text && end <= text + length ? end : text + length;
    int line = 1, column = 1;
    for (const char *p = text; p < stop; p++) {
        if (*p == '\n') {
            line++;
            column = 1;
        } else {
            column++;
        }
    }
    if (error_line) *error_line = line;
    if (error_column) *error_column = column;
    return NULL;
}

// Takes the root's address and clears the variable, so a second call does nothing. Items obtained
// from a lookup belong to their tree and must not be passed.
cJSON **k_json_free(cJSON **json) {
    if (json && *json) {
        cJSON_Delete(*json);
        *json = NULL;
    }
    return json;
}

cJSON *k_json_get(const cJSON *object, const char *key) {
    if (!object || !key) return NULL;
    return cJSON_GetObjectItemCaseSensitive(object, key);
}

const char *k_json_get_string(const cJSON *object, const char *key, const char *def) {
    return k_json_string_value(k_json_get(object, key), def);
}

// The copy outlives the tree and is released by the caller with free.
char *k_json_dup_string(const cJSON *object, const char *key) {
    const char *s = k_json_get_string(object, key, NULL);
    return s ? strdup(s) : NULL;
}

int k_json_get_int(const cJSON *object, const char *key, int def) {
    double v = 0;
    // NaN has to be caught here: both range comparisons would be false and the cast undefined. In
    // range, the cast drops the fraction: 2.9 gives 2, -2.9 gives -2.
    if (!k_json_number_value(k_json_get(object, key), &v) || std::isnan(v)) return def;
    /* Out of range, the conversion itself would be undefined: the nearest int stands in. */
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

// Unlike the int getter this passes the number on unchanged, without a range or NaN test.
double k_json_get_double(const cJSON *object, const char *key, double def) {
    double v = 0;
    return k_json_number_value(k_json_get(object, key), &v) ? v : def;
}

int k_json_get_bool(const cJSON *object, const char *key, int def) { return k_json_bool_value(k_json_get(object, key), def); }

const char *k_json_string_value(const cJSON *item, const char *def) {
    return item && cJSON_IsString(item) && item->valuestring ? item->valuestring : def;
}

// On FALSE *out is untouched; a NULL out makes this a pure type test.
int k_json_number_value(const cJSON *item, double *out) {
    if (!item || !cJSON_IsNumber(item)) return FALSE;
    if (out) *out = item->valuedouble;
    return TRUE;
}

// Only JSON true and false count: the number 1 yields def, which is returned as given.
int k_json_bool_value(const cJSON *item, int def) {
    if (!item || !cJSON_IsBool(item)) return def;
    return cJSON_IsTrue(item) ? 1 : 0;
}

int k_json_is_array(const cJSON *item) { return item && cJSON_IsArray(item) ? TRUE : FALSE; }
int k_json_is_object(const cJSON *item) { return item && cJSON_IsObject(item) ? TRUE : FALSE; }
int k_json_is_number(const cJSON *item) { return item && cJSON_IsNumber(item) ? TRUE : FALSE; }
int k_json_is_string(const cJSON *item) { return item && cJSON_IsString(item) ? TRUE : FALSE; }

int k_json_array_size(const cJSON *item) { return k_json_is_array(item) ? cJSON_GetArraySize(item) : 0; }

// cJSON walks its linked list from the start for each index; for whole arrays, k_json_first_child
// and k_json_next avoid the repeated walk.
cJSON *k_json_array_get(const cJSON *item, int index) {
    if (!k_json_is_array(item) || index < 0) return NULL;
    return cJSON_GetArrayItem(item, index);
}

// An empty container also gives NULL, so a loop over the children simply does not run.
cJSON *k_json_first_child(const cJSON *item) {
    return k_json_is_array(item) || k_json_is_object(item) ? item->child : NULL;
}

cJSON *k_json_next(const cJSON *item) { return item ? item->next : NULL; }

// NULL for array elements and the root, which have no key.
const char *k_json_item_name(const cJSON *item) { return item ? item->string : NULL; }
