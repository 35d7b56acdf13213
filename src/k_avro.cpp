/* Avro schema trees, binary values and object containers: see k_avro.h. */
#include "k_avro.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Converts between JSON held in cJSON trees and Avro binary, driven by an AVRO_SCHEMA tree parsed
// from the schema's own JSON. Encoding walks schema and value together and appends to a growing
// K_STR; decoding moves the position of an AVRO_READER over borrowed bytes and builds new cJSON
// nodes. A container is the magic, a metadata map, a sync marker, then blocks of records, and both
// directions need the caller's schema. The file and K_STR entry points at the end chain these
// steps: parse the schema, load the input, convert, hand over the result. Failures come back as
// NULL or FALSE, with partial results freed by the smart pointers.
const char k_avro_magic[4] = {'O', 'b', 'j', 1};
// Indexed by the type number, so the order must match AVRO_NULL up to AVRO_STRING. It is read in
// both directions: name to type in avro_type_from_name, type to name in schema_to_cjson.
const char *const k_avro_type_names[] = {"null", "boolean", "int", "long", "float", "double", "bytes", "string"};

struct JsonFree {
    void operator()(cJSON *json) const { cJSON_Delete(json); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonFree>;
// The deleter works on its own copy of the pointer, so the NULL that avro_schema_free stores goes
// into that copy and not into the unique_ptr.
struct SchemaFree {
    void operator()(AVRO_SCHEMA *schema) const { avro_schema_free(&schema); }
};
using SchemaPtr = std::unique_ptr<AVRO_SCHEMA, SchemaFree>;
struct KstrFree {
    void operator()(K_STR *str) const { free_kstr_ptr(str); }
};
using KstrPtr = std::unique_ptr<K_STR, KstrFree>;
// For memory from the malloc family held in a unique_ptr: decoded byte strings and the text that
// cJSON prints.
struct CFree {
    void operator()(void *p) const { free(p); }
};

/* ---- schema tree ---- */

/* A copy of a JSON string member, or NULL when the member is missing or not a string. */
char *copy_string_member(const cJSON *object, const char *member) {
    // The result is a strdup copy because the JSON tree is deleted soon after parsing while the
    // schema lives on; free_schema_contents releases it. NULL also stands for a failed allocation,
    // so callers treat a name as optional.
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, member);
    if (!cJSON_IsString(item) || !item->valuestring) return NULL;
    char *copy = strdup(item->valuestring);
    if (!copy) k_log(LOG_ERR, "Couldn't allocate %d byte for duplicating \"%s\"", static_cast<int>(strlen(item->valuestring) + 1), item->valuestring);
    return copy;
}

// Frees what the node owns but not the node, which avro_schema_free does afterwards. The two call
// each other to walk the tree. It must cope with half-built nodes, since a refused schema is freed
// through here: the arrays may be missing and their entries may be NULL.
void free_schema_contents(AVRO_SCHEMA *s) {
    free(s->name);
    free(s->namespace_);
    for (size_t i = 0; s->fields && i < s->nb_fields; i++) {
        free(s->fields[i].name);
        avro_schema_free(&s->fields[i].type);
    }
    free(s->fields);
    avro_schema_free(&s->items);
    avro_schema_free(&s->values);
    for (size_t i = 0; s->union_branches && i < s->nb_union_branches; i++) avro_schema_free(&s->union_branches[i]);
    free(s->union_branches);
    for (size_t i = 0; s->symbols && i < s->nb_symbols; i++) free(s->symbols[i]);
    free(s->symbols);
}

/* A fixed's "size": a whole byte count that a 64-bit integer holds. */
bool fixed_size_from(double v, size_t *size) {
    // Written as negated comparisons so that NaN, which fails every comparison, is refused as
    // well. The limit is 2 to the power 64 as an exact double; the SIZE_MAX test matters where
    // size_t is narrower. Without these checks the cast below would be undefined for such values.
    // A fraction is dropped: 12.7 gives 12.
    if (!(v >= 0.0) || !(v < 18446744073709551616.0) || static_cast<double>(SIZE_MAX) < v) return false;
    *size = static_cast<size_t>(v);
    return true;
}

// Fills a fresh node. A missing, non-array or empty "fields" is accepted and leaves a record of no
// fields, which encodes to no bytes. Only a failed allocation returns false.
bool parse_record(AVRO_SCHEMA *schema, const cJSON *json) {
    schema->type = AVRO_RECORD;
    schema->name = copy_string_member(json, "name");
    schema->namespace_ = copy_string_member(json, "namespace");
    const cJSON *fields = cJSON_GetObjectItemCaseSensitive(json, "fields");
    if (!cJSON_IsArray(fields)) return true;
    const size_t n = static_cast<size_t>(cJSON_GetArraySize(fields));
    if (n == 0) return true;
    K_ALLOC(schema->fields, AVRO_FIELD, n);
    __k_assert(schema->fields, return false);
    // The count is set only once the array exists, so a node freed after a failed allocation has
    // no entries to visit.
    schema->nb_fields = n;
    size_t i = 0;
    // Following the sibling links keeps the loop linear; cJSON_GetArrayItem would walk from the
    // start for each index.
    for (const cJSON *item = fields->child; item && i < n; item = item->next, i++) {
        schema->fields[i].name = copy_string_member(item, "name");
        // A missing or refused type leaves NULL here and the record is still accepted. Encoding or
        // decoding such a field fails later, at the schema check of encode_value or decode_datum.
        schema->fields[i].type = avro_schema_from_cjson(cJSON_GetObjectItemCaseSensitive(item, "type"));
    }
    return true;
}

// Built like a record, with the symbols' positions as the encoded values: in ["RED","GREEN"],
// GREEN is 1.
bool parse_enum(AVRO_SCHEMA *schema, const cJSON *json) {
    schema->type = AVRO_ENUM;
    schema->name = copy_string_member(json, "name");
    schema->namespace_ = copy_string_member(json, "namespace");
    const cJSON *symbols = cJSON_GetObjectItemCaseSensitive(json, "symbols");
    if (!cJSON_IsArray(symbols)) return true;
    const size_t n = static_cast<size_t>(cJSON_GetArraySize(symbols));
    if (n == 0) return true;
    K_ALLOC(schema->symbols, char *, n);
    __k_assert(schema->symbols, return false);
    schema->nb_symbols = n;
    size_t i = 0;
    for (const cJSON *item = symbols->child; item && i < n; item = item->next, i++) {
        // The slot is skipped, not closed up, because a symbol's index is what the binary form
        // stores. Moving later symbols down would change the meaning of existing data.
        if (!cJSON_IsString(item) || !item->valuestring) continue;
        schema->symbols[i] = strdup(item->valuestring);
        if (!schema->symbols[i])
            k_log(LOG_ERR, "Couldn't allocate %d byte for duplicating \"%s\"", static_cast<int>(strlen(item->valuestring) + 1), item->valuestring);
    }
    return true;
}

// The JSON array itself is the union, and a branch's position becomes the index written before the
// value. An empty array gives a union with no branches, which no value can match.
bool parse_union(AVRO_SCHEMA *schema, const cJSON *json) {
    schema->type = AVRO_UNION;
    const size_t n = static_cast<size_t>(cJSON_GetArraySize(json));
    if (n == 0) return true;
    K_ALLOC(schema->union_branches, AVRO_SCHEMA *, n);
    __k_assert(schema->union_branches, return false);
    schema->nb_union_branches = n;
    size_t i = 0;
    for (const cJSON *item = json->child; item && i < n; item = item->next, i++) schema->union_branches[i] = avro_schema_from_cjson(item);
    return true;
}

/* An object schema; false when it must be refused (the caller frees the node). */
bool parse_object(AVRO_SCHEMA *schema, const cJSON *json) {
    const cJSON *type_node = cJSON_GetObjectItemCaseSensitive(json, "type");
    __k_assert(type_node, return false);
    // "type" may itself hold a schema, as in {"name":"x","type":{"type":"array","items":"int"}}.
    // The node then takes on the inner schema, here an array of int, and this object adds only its
    // name.
    if (!cJSON_IsString(type_node)) {
        AVRO_SCHEMA *nested = avro_schema_from_cjson(type_node);
        if (!nested) return false;
        *schema = *nested; /* the nested node's contents now belong to this one */
        // Frees the shell alone. avro_schema_free here would release the names and children that
        // were just handed to the outer node.
        free(nested);
        // An outer name wins over the nested one. Without an outer name, the name that came with
        // the nested schema stays.
        if (cJSON_IsString(cJSON_GetObjectItemCaseSensitive(json, "name"))) {
            char *name = copy_string_member(json, "name");
            free(schema->name);
            schema->name = name;
        }
        return true;
    }
    const char *type = type_node->valuestring ? type_node->valuestring : "";
    if (strcmp(type, "record") == 0) return parse_record(schema, json);
    if (strcmp(type, "enum") == 0) return parse_enum(schema, json);
    if (strcmp(type, "array") == 0) {
        schema->type = AVRO_ARRAY;
        // A missing "items" leaves NULL and the schema is still accepted; the lack shows when an
        // array of this type is decoded or a non-empty one is encoded.
        schema->items = avro_schema_from_cjson(cJSON_GetObjectItemCaseSensitive(json, "items"));
        return true;
    }
    if (strcmp(type, "map") == 0) {
        schema->type = AVRO_MAP;
        schema->values = avro_schema_from_cjson(cJSON_GetObjectItemCaseSensitive(json, "values"));
        return true;
    }
    if (strcmp(type, "fixed") == 0) {
        schema->type = AVRO_FIXED;
        schema->name = copy_string_member(json, "name");
        const cJSON *size = cJSON_GetObjectItemCaseSensitive(json, "size");
        // A "size" that is missing or not a number does not reach the conversion, so the node
        // keeps the size it was allocated with.
        if (cJSON_IsNumber(size) && !fixed_size_from(size->valuedouble, &schema->size)) {
            /* A negative, NaN or oversized count has no byte count to convert to. */
            k_log(LOG_ERR, "fixed size %g is not a byte count", size->valuedouble);
            return false;
        }
        return true;
    }
    // The object form of a simple type, such as {"type":"long"}, ends here. Other attributes of
    // the object are not kept.
    schema->type = avro_type_from_name(type);
    return true;
}

// The reverse of avro_schema_from_cjson, building a new tree the caller must delete. Children that
// are NULL or cannot be converted are left out of the output.
cJSON *schema_to_cjson(const AVRO_SCHEMA *schema) {
    if (!schema || schema->type < AVRO_NULL || schema->type > AVRO_FIXED) return NULL;
    // Simple types print as a bare name. This and the subtraction further down rely on the type
    // numbers running from the simple types, ending with AVRO_STRING, on to the complex ones,
    // ending with AVRO_FIXED.
    if (schema->type <= AVRO_STRING) return cJSON_CreateString(k_avro_type_names[schema->type]);
    if (schema->type == AVRO_UNION) {
        cJSON *branches = cJSON_CreateArray();
        for (size_t i = 0; branches && i < schema->nb_union_branches; i++) {
            cJSON *b = schema_to_cjson(schema->union_branches[i]);
            if (b) cJSON_AddItemToArray(branches, b);
        }
        return branches;
    }
    // Indexed by type minus AVRO_RECORD. Unions have already returned above, but "union" must keep
    // its place or "fixed" would be read from the wrong slot.
    static const char *const complex_names[] = {"record", "enum", "array", "map", "union", "fixed"};
    cJSON *obj = cJSON_CreateObject();
    if (!obj) return NULL;
    cJSON_AddStringToObject(obj, "type", complex_names[schema->type - AVRO_RECORD]);
    switch (schema->type) {
        case AVRO_RECORD:
        case AVRO_ENUM: {
            if (schema->name) cJSON_AddStringToObject(obj, "name", schema->name);
            if (schema->namespace_) cJSON_AddStringToObject(obj, "namespace", schema->namespace_);
            if (schema->type == AVRO_RECORD) {
                cJSON *fields = cJSON_AddArrayToObject(obj, "fields");
                for (size_t i = 0; fields && i < schema->nb_fields; i++) {
                    cJSON *f = cJSON_CreateObject();
                    if (!f) continue;
                    if (schema->fields[i].name) cJSON_AddStringToObject(f, "name", schema->fields[i].name);
                    cJSON *t = schema_to_cjson(schema->fields[i].type);
                    if (t) cJSON_AddItemToObject(f, "type", t);
                    cJSON_AddItemToArray(fields, f);
                }
            } else {
                cJSON *symbols = cJSON_AddArrayToObject(obj, "symbols");
                /* A symbol that was not a string prints as null: the others keep their index. */
                for (size_t i = 0; symbols && i < schema->nb_symbols; i++)
                    cJSON_AddItemToArray(symbols, schema->symbols[i] ? cJSON_CreateString(schema->symbols[i]) : cJSON_CreateNull());
            }
            break;
        }
        case AVRO_ARRAY: {
            cJSON *items = schema_to_cjson(schema->items);
            if (items) cJSON_AddItemToObject(obj, "items", items);
            break;
        }
        case AVRO_MAP: {
            cJSON *values = schema_to_cjson(schema->values);
            if (values) cJSON_AddItemToObject(obj, "values", values);
            break;
        }
        case AVRO_FIXED:
            if (schema->name) cJSON_AddStringToObject(obj, "name", schema->name);
            cJSON_AddNumberToObject(obj, "size", static_cast<double>(schema->size));
            break;
    }
    return obj;
}

/* ---- binary encoding ---- */

/* Room for n bytes and the terminator, in the way that cannot wrap. */
inline bool has_room(const K_STR *s, size_t n) { return s && s->length > s->written && s->length - s->written > n; }

/* Encoded bytes go straight into the destination's buffer, which grows by doubling (growing to
   the exact size makes a long run of small appends quadratic); the terminator follows them. A
   NULL destination is created on the first bytes. */
bool make_room(K_STR **dest, size_t n) {
    K_STR *s = *dest;
    if (!s) {
        // Starts with at least 64 bytes, so the first small values do not each cause a resize.
        s = new_kstr(std::max<size_t>(n + 1, 64));
        if (!s) return false;
        *dest = s;
    }
    if (has_room(s, n)) return true;
    // Holds both terms below SIZE_MAX / 4, so their sum plus 1 cannot wrap. Doubling is covered
    // too: room has just been found lacking, so length is at most written + n, under half of
    // SIZE_MAX.
    if (n > SIZE_MAX / 4 || s->written > SIZE_MAX / 4) {
        k_log(LOG_ERR, "avro: %zu more bytes would overflow a buffer of %zu", n, s->written);
        return false;
    }
    // The larger of need and double is taken. With length 64, written 60 and n 10, the need is 71
    // and the double 128, so it grows to 128; a 500-byte string would ask for 561. The K_STR
    // itself is passed, not its address, so pointers to it held elsewhere stay good.
    return resize_kstr(s, std::max(s->written + n + 1, 2 * s->length)) != 0;
}

inline bool append(K_STR **dest, const void *bytes, size_t n) {
    // Returns before touching anything: a NULL destination stays NULL and bytes may be NULL too.
    if (n == 0) return true;
    if (!has_room(*dest, n) && !make_room(dest, n)) return false;
    // Read after make_room, which may just have created the buffer.
    K_STR *s = *dest;
    memcpy(s->data + s->written, bytes, n);
    s->written += n;
    s->data[s->written] = '\0';
    return true;
}

/* The zig-zag varint of value, at most 10 bytes. */
inline bool put_long(K_STR **dest, int64_t value) {
    // Reserves the worst case once, so the loop needs no checks: 64 bits at 7 per byte take 10
    // bytes. A short value leaves the surplus for the next append.
    if (!has_room(*dest, 10) && !make_room(dest, 10)) return false;
    K_STR *s = *dest;
    unsigned char *out = reinterpret_cast<unsigned char *>(s->data + s->written), *p = out;
    // Zig-zag puts the sign in the lowest bit so that small negatives stay short: 0, -1, 1, -2
    // become 0, 1, 2, 3. The right shift gives all ones for a negative value and zero otherwise.
    // Shifting left as unsigned avoids signed overflow.
    uint64_t u = (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
    // Lowest 7 bits first, with the top bit set while more follow. 64 becomes 128 after zig-zag
    // and is written as 0x80 0x01; -64 becomes 127 and fits the single byte 0x7F.
    while (u >= 0x80) {
        *p++ = static_cast<unsigned char>(u | 0x80);
        u >>= 7;
    }
    *p++ = static_cast<unsigned char>(u);
    s->written += static_cast<size_t>(p - out);
    s->data[s->written] = '\0';
    return true;
}

// The length counts bytes, not characters, and goes first: "hi" is written as 04 68 69. Strings,
// bytes, map keys and the container's metadata share this form.
bool append_string(K_STR **dest, const char *text, size_t len) {
    return put_long(dest, static_cast<int64_t>(len)) && append(dest, text, len);
}

/* Numbers given for int and long: truncated toward zero, refused when NaN or out of range (both
   bounds exclusive). */
bool number_to_int64(const cJSON *value, double low_excl, double high_excl, int64_t *out, const char *type) {
    // A value that is not a number encodes as 0 and counts as success. Fields missing from a
    // record rely on this, as they arrive here as JSON null.
    if (!cJSON_IsNumber(value)) {
        *out = 0;
        return true;
    }
    const double v = value->valuedouble;
    // Negated so that NaN is refused too. This must come before the cast, which is undefined for a
    // double outside the int64 range.
    if (!(v > low_excl && v < high_excl)) {
        k_log(LOG_ERR, "number %g does not fit an Avro %s", v, type);
        return false;
    }
    *out = static_cast<int64_t>(v);
    return true;
}

// Decides by the JSON kind alone. Types that share a kind accept the same values, so
// encode_value's scan gives the value to the branch that stands first in the schema.
bool union_branch_accepts(const AVRO_SCHEMA *branch, const cJSON *value) {
    if (!branch) return false;
    switch (branch->type) {
        case AVRO_NULL: return cJSON_IsNull(value);
        case AVRO_BOOLEAN: return cJSON_IsBool(value);
        case AVRO_BYTES:
        case AVRO_STRING:
        case AVRO_ENUM: return cJSON_IsString(value);
        case AVRO_RECORD:
        case AVRO_MAP: return cJSON_IsObject(value);
        case AVRO_ARRAY: return cJSON_IsArray(value);
        case AVRO_INT:
        case AVRO_LONG:
        case AVRO_FLOAT:
        case AVRO_DOUBLE: return cJSON_IsNumber(value);
        default: return false;
    }
}

bool encode_fixed(K_STR **dest, const AVRO_SCHEMA *schema, const cJSON *value) {
    if (!cJSON_IsString(value) || !value->valuestring) {
        k_log(LOG_ERR, "expected string for fixed type");
        return false;
    }
    const size_t len = strlen(value->valuestring);
    // The output must be exactly schema->size bytes, as no length is stored. Longer text is cut
    // and shorter text is filled up with zeros: size 4 turns "ab" into 61 62 00 00.
    const size_t n = std::min(len, schema->size);
    if (!append(dest, value->valuestring, n)) return false;
    static const char zeros[256] = {};
    // Pads in chunks to avoid allocating a buffer of the schema's size. A padding of 600 bytes
    // goes out as 256, 256 and 88.
    for (size_t left = schema->size - n; left > 0;) {
        const size_t chunk = std::min(left, sizeof zeros);
        if (!append(dest, zeros, chunk)) return false;
        left -= chunk;
    }
    return true;
}

/* ---- decoding ---- */

/* Whether every value of the type may take no bytes at all. */
bool may_encode_in_zero_bytes(const AVRO_SCHEMA *schema) {
    // False for NULL also serves decode_blocks, which passes NULL for maps to select the check
    // against the bytes left.
    if (!schema) return false;
    if (schema->type == AVRO_NULL) return true;
    if (schema->type == AVRO_FIXED) return schema->size == 0;
    // The other types take at least one byte: a boolean, a varint, a length, an enum or union
    // index, or the 0 that ends an array or map.
    if (schema->type != AVRO_RECORD) return false;
    // One field that takes space makes the whole record take space. A record without fields passes
    // the loop and counts as taking none.
    for (size_t i = 0; i < schema->nb_fields; i++)
        if (!may_encode_in_zero_bytes(schema->fields[i].type)) return false;
    return true;
}

/* A block of count items: refused when its items cannot fit the bytes left, or when items that
   take no bytes would pass the budget of the whole decoding. */
bool block_count_ok(const AVRO_READER *reader, int64_t count, const AVRO_SCHEMA *item, int64_t *budget) {
    // The caller has made sure that count is positive. Items of no bytes are not limited by the
    // input's length, so a few bytes could ask for billions of nodes; the budget bounds them, and
    // it is shared by all nested and following blocks of one decoding.
    if (may_encode_in_zero_bytes(item)) {
        if (count > *budget) {
            k_log(LOG_ERR, "block of %lld items that take no bytes is above the limit of %lld", static_cast<long long>(count),
                  static_cast<long long>(AVRO_MAX_ZERO_SIZE_ITEMS));
            return false;
        }
        *budget -= count;
        return true;
    }
    // Items that take space need at least one byte each, so 6 items cannot come from 5 bytes left.
    // Refusing here saves building nodes for a block that is bound to fail.
    const size_t left = reader->size - reader->pos;
    if (static_cast<uint64_t>(count) > left) {
        k_log(LOG_ERR, "block count %lld above the %zu bytes left", static_cast<long long>(count), left);
        return false;
    }
    return true;
}

/* Reads a block count: 0 ends the blocks, a negative count is made positive and followed by a
   byte size, which is read and not used. */
bool read_block_count(AVRO_READER *reader, int64_t *count) {
    if (!avro_decode_long(reader, count)) return false;
    if (*count < 0) {
        // The smallest int64 has no positive counterpart, so negating it would overflow.
        if (*count == INT64_MIN) {
            k_log(LOG_ERR, "block count %lld cannot be made positive", static_cast<long long>(*count));
            return false;
        }
        *count = -*count;
        int64_t byte_size = 0;
        if (!avro_decode_long(reader, &byte_size)) return false;
    }
    return true;
}

// Declared ahead because decode_blocks and decode_datum call each other for nested arrays and
// maps.
cJSON *decode_datum(AVRO_READER *reader, const AVRO_SCHEMA *schema, int64_t *budget);

// Arrays and maps share one layout: blocks of items until a count of 0, where map items have a key
// string first. The result belongs to the JsonPtr until the end, so an early return frees what has
// been built.
cJSON *decode_blocks(AVRO_READER *reader, const AVRO_SCHEMA *schema, int64_t *budget) {
    const bool is_map = schema->type == AVRO_MAP;
    const AVRO_SCHEMA *item_schema = is_map ? schema->values : schema->items;
    __k_assert(item_schema, return NULL);
    JsonPtr out(is_map ? cJSON_CreateObject() : cJSON_CreateArray());
    if (!out) return NULL;
    for (;;) {
        int64_t count = 0;
        if (!read_block_count(reader, &count)) return NULL;
        if (count == 0) break;
        /* A map entry always has its key's length byte: only arrays hold items of no bytes. */
        if (!block_count_ok(reader, count, is_map ? NULL : item_schema, budget)) return NULL;
        for (int64_t i = 0; i < count; i++) {
            char *key = NULL;
            size_t key_len = 0;
            if (is_map && !avro_decode_bytes_raw(reader, &key, &key_len)) return NULL;
            // Takes over the decoded key at once, so it is freed on both the failure path and the
            // normal one. cJSON_AddItemToObject makes its own copy of the name. For arrays the
            // holder is empty.
            std::unique_ptr<char, CFree> key_holder(key);
            cJSON *item = decode_datum(reader, item_schema, budget);
            if (!item) return NULL;
            if (is_map)
                cJSON_AddItemToObject(out.get(), key, item);
            else
                cJSON_AddItemToArray(out.get(), item);
        }
    }
    return out.release();
}

// Reads one value at the reader's position and returns a new node for the caller to own. The
// reader needs pos <= size throughout, since the remaining bytes are found by subtraction. After a
// failure the position may lie in the middle of a value.
cJSON *decode_datum(AVRO_READER *reader, const AVRO_SCHEMA *schema, int64_t *budget) {
    __k_assert(reader, return NULL);
    __k_assert(schema, return NULL);
    switch (schema->type) {
        case AVRO_NULL: return cJSON_CreateNull();
        case AVRO_BOOLEAN:
            if (reader->pos >= reader->size) {
                k_log(LOG_ERR, "unexpected end of data reading boolean");
                return NULL;
            }
            // Any byte other than 0 reads as true; the encoder writes 1.
            return cJSON_CreateBool(reader->data[reader->pos++] != 0);
        case AVRO_INT:
        case AVRO_LONG: {
            int64_t v = 0;
            if (!avro_decode_long(reader, &v)) return NULL;
            // Keeps the low 32 bits, so a varint beyond the int range wraps instead of failing:
            // 4294967301 reads as 5.
            if (schema->type == AVRO_INT) return cJSON_CreateNumber(static_cast<int32_t>(static_cast<uint32_t>(v)));
            // cJSON numbers are doubles, so longs beyond 2 to the power 53 may be rounded to a
            // neighbouring value.
            return cJSON_CreateNumber(static_cast<double>(v));
        }
        case AVRO_FLOAT:
        case AVRO_DOUBLE: {
            const size_t n = schema->type == AVRO_FLOAT ? 4 : 8;
            if (reader->size - reader->pos < n) {
                k_log(LOG_ERR, schema->type == AVRO_FLOAT ? "unexpected end of data reading float" : "unexpected end of data reading double");
                return NULL;
            }
            uint64_t bits = 0;
            // Puts the bytes together lowest first, whatever the machine's own byte order: 00 00
            // 80 3F gives 0x3F800000, the float 1.0. The memcpy further down then reinterprets the
            // bits without breaking aliasing rules.
            for (size_t i = 0; i < n; i++) bits |= static_cast<uint64_t>(reader->data[reader->pos + i]) << (8 * i);
            reader->pos += n;
            if (n == 4) {
                float f;
                const uint32_t b32 = static_cast<uint32_t>(bits);
                memcpy(&f, &b32, 4);
                return cJSON_CreateNumber(f);
            }
            double d;
            memcpy(&d, &bits, 8);
            return cJSON_CreateNumber(d);
        }
        case AVRO_BYTES:
        case AVRO_STRING: {
            char *buf = NULL;
            size_t len = 0;
            if (!avro_decode_bytes_raw(reader, &buf, &len)) return NULL;
            cJSON *s = cJSON_CreateString(buf);
            free(buf);
            return s;
        }
        case AVRO_RECORD: {
            JsonPtr obj(cJSON_CreateObject());
            if (!obj) return NULL;
            for (size_t i = 0; i < schema->nb_fields; i++) {
                cJSON *v = decode_datum(reader, schema->fields[i].type, budget);
                if (!v) return NULL;
                // A field without a name gets the empty key. cJSON copies the name, so the result
                // does not depend on the schema staying alive.
                cJSON_AddItemToObject(obj.get(), schema->fields[i].name ? schema->fields[i].name : "", v);
            }
            return obj.release();
        }
        case AVRO_ENUM: {
            int64_t index = 0;
            if (!avro_decode_long(reader, &index)) return NULL;
            // The sign is tested first because a negative index cast to unsigned would be a huge
            // number. The message guards its subtraction in the same spirit: with no symbols, 0 -
            // 1 would wrap.
            if (index < 0 || static_cast<uint64_t>(index) >= schema->nb_symbols) {
                k_log(LOG_ERR, "enum index %lld out of range (0-%zu)", static_cast<long long>(index),
                      schema->nb_symbols ? schema->nb_symbols - 1 : 0);
                return NULL;
            }
            const char *symbol = schema->symbols[index];
            return symbol ? cJSON_CreateString(symbol) : cJSON_CreateNull();
        }
        case AVRO_ARRAY:
        case AVRO_MAP: return decode_blocks(reader, schema, budget);
        case AVRO_UNION: {
            int64_t index = 0;
            if (!avro_decode_long(reader, &index)) return NULL;
            if (index < 0 || static_cast<uint64_t>(index) >= schema->nb_union_branches) {
                k_log(LOG_ERR, "union branch index %lld out of range (0-%zu)", static_cast<long long>(index),
                      schema->nb_union_branches ? schema->nb_union_branches - 1 : 0);
                return NULL;
            }
            // The result is the bare value with no mark of the branch it came from. A branch that
            // failed to parse is NULL and is refused by the schema check at the top.
            return decode_datum(reader, schema->union_branches[index], budget);
        }
        case AVRO_FIXED: {
            // Comparing with the bytes left bounds the allocation below by the input's real size,
            // however large a size the schema states.
            if (reader->size - reader->pos < schema->size) {
                k_log(LOG_ERR, "unexpected end of data reading fixed(%zu)", schema->size);
                return NULL;
            }
            // One byte more than the size, for the terminator that cJSON_CreateString needs. Zero
            // padding added by encode_fixed ends the string early, so "ab" in a fixed of 4 comes
            // back as "ab".
            char *buf = static_cast<char *>(k_calloc_logged(schema->size + 1, sizeof(char), "buf", "char", __FILE__, __func__, __LINE__));
            if (!buf) return NULL;
            if (schema->size) memcpy(buf, reader->data + reader->pos, schema->size);
            reader->pos += schema->size;
            cJSON *s = cJSON_CreateString(buf);
            free(buf);
            return s;
        }
        default: return NULL;
    }
}

/* ---- container ---- */

bool read_bytes_value(AVRO_READER *reader, std::unique_ptr<char, CFree> *out, size_t *len) {
    // Passes ownership to the holder only on success; on failure *out keeps what it had.
    char *buf = NULL;
    if (!avro_decode_bytes_raw(reader, &buf, len)) return false;
    out->reset(buf);
    return true;
}

/* Reads count metadata pairs; remembers the codec's value. */
bool read_metadata_pairs(AVRO_READER *reader, int64_t count, std::unique_ptr<char, CFree> *codec) {
    // The count comes from the data and is not checked beforehand. A pair takes at least two
    // length bytes, so a count that is too high ends with a failed read.
    for (int64_t i = 0; i < count; i++) {
        std::unique_ptr<char, CFree> key, value;
        size_t key_len = 0, value_len = 0;
        if (!read_bytes_value(reader, &key, &key_len) || !read_bytes_value(reader, &value, &value_len)) return false;
        // The key's length is compared first, so memcmp stays inside the key and a longer name
        // starting with the same letters does not match. If the codec appears twice, the later
        // value wins.
        if (key_len == strlen("avro.codec") && memcmp(key.get(), "avro.codec", key_len) == 0) *codec = std::move(value);
    }
    return true;
}

/* Skips the metadata map and checks its codec: only "null" (or no codec) can be read. */
bool read_metadata(AVRO_READER *reader) {
    std::unique_ptr<char, CFree> codec;
    for (;;) {
        int64_t count = 0;
        if (!avro_decode_long(reader, &count)) return false;
        if (count == 0) break;
        if (count > 0) {
            if (!read_metadata_pairs(reader, count, &codec)) return false;
            continue;
        }
        int64_t size = 0;
        // The order of these tests matters: INT64_MIN is refused before -count is formed below,
        // and a negative size before it is cast to unsigned.
        if (count == INT64_MIN || !avro_decode_long(reader, &size) || size < 0 ||
            static_cast<uint64_t>(size) > reader->size - reader->pos) {
            k_log(LOG_ERR, "invalid metadata block size");
            return false;
        }
        /* The pairs are read inside the block's own bytes, then the block is skipped whole. */
        AVRO_READER block = {reader->data + reader->pos, static_cast<size_t>(size), 0};
        if (!read_metadata_pairs(&block, -count, &codec)) {
            k_log(LOG_ERR, "invalid metadata block size");
            return false;
        }
        // Moves by the stated size, not by what the pairs used, so spare bytes at the block's end
        // are passed over.
        reader->pos += static_cast<size_t>(size);
    }
    // Checked after the whole map is read, since the codec may stand in any block. The schema
    // stored in the metadata is not looked at; decoding goes by the caller's schema.
    if (codec && strcmp(codec.get(), "null") != 0) {
        k_log(LOG_ERR, "unsupported Avro codec: %s", codec.get());
        return false;
    }
    return true;
}

/* The JSON text of a buffer, with cJSON's stopping point in *error_at on failure. */
cJSON *parse_json_kstr(const K_STR *text, const char **error_at) {
    *error_at = NULL;
    const char *end = NULL;
    // Parses by length, so the buffer need not end at a terminator. The final 0 lets other text
    // follow the JSON value. The end pointer leads into the text itself, so it is good only while
    // that buffer lives.
    cJSON *json = cJSON_ParseWithLengthOpts(text->data, text->written, &end, 0);
    if (!json) *error_at = end;
    return json;
}

/* Records of a JSON document: an array as it is, one object as a one-record array. */
K_STR *encode_document(const AVRO_SCHEMA *schema, const cJSON *json) {
    if (cJSON_IsObject(json)) {
        JsonPtr wrapped(cJSON_CreateArray());
        // The array takes ownership of what is added to it, while the document belongs to the
        // caller, so a deep copy goes in. The copy is freed together with the wrapper once the
        // container is encoded.
        cJSON *copy = cJSON_Duplicate(json, 1);
        if (!wrapped || !copy) {
            cJSON_Delete(copy);
            return NULL;
        }
        cJSON_AddItemToArray(wrapped.get(), copy);
        return avro_encode_container(schema, wrapped.get());
    }
    // Anything that is neither an object nor an array also comes this way and is refused, with a
    // log line, by avro_encode_container.
    return avro_encode_container(schema, json);
}

SchemaPtr schema_from_file(const char *schema_filename) {
    KstrPtr schema_str(file_to_kstr(schema_filename));
    __k_assert(schema_str, return nullptr);
    SchemaPtr schema(avro_schema_parse_kstr(schema_str.get()));
    __k_assert(schema, return nullptr);
    return schema;
}

}  // namespace

// Knows only the simple types; NULL and any other name give AVRO_NULL, so the result cannot tell
// an unknown name from "null". The complex types are recognised in parse_object before this is
// called.
int avro_type_from_name(const char *name) {
    if (!name) return AVRO_NULL;
    for (int i = 0; i <= AVRO_STRING; i++)
        if (strcmp(name, k_avro_type_names[i]) == 0) return i;
    return AVRO_NULL;
}

// Dispatches on the JSON kind: a string names a type, an array is a union, an object is parsed in
// full, and anything else becomes the null type. The parse functions call back into it for
// children. The caller owns the returned tree.
AVRO_SCHEMA *avro_schema_from_cjson(const cJSON *json) {
    __k_assert(json, return NULL);
    AVRO_SCHEMA *schema = NULL;
    K_ALLOC(schema, AVRO_SCHEMA, 1);
    __k_assert(schema, return NULL);
    bool ok = true;
    if (cJSON_IsString(json))
        schema->type = avro_type_from_name(json->valuestring);
    else if (cJSON_IsArray(json))
        ok = parse_union(schema, json);
    else if (!cJSON_IsObject(json))
        schema->type = AVRO_NULL;
    else
        ok = parse_object(schema, json);
    // The one place where a refused node is cleaned up. The parse functions just return false and
    // leave whatever they had attached, which is released here.
    if (!ok) avro_schema_free(&schema);
    return schema;
}

// The JSON tree is dropped on return. That works because the schema copies the strings it keeps.
AVRO_SCHEMA *avro_schema_parse(const char *json_str) {
    __k_assert(json_str, return NULL);
    JsonPtr json(cJSON_Parse(json_str));
    __k_assert(json, return NULL);
    return avro_schema_from_cjson(json.get());
}

AVRO_SCHEMA *avro_schema_parse_kstr(const K_STR *schema_kstr) {
    __k_assert(schema_kstr, return NULL);
    __k_assert(schema_kstr->data, return NULL);
    JsonPtr json(cJSON_ParseWithLength(schema_kstr->data, schema_kstr->written));
    __k_assert(json, return NULL);
    return avro_schema_from_cjson(json.get());
}

// Gives compact text that the caller must free. Only what the schema tree holds is printed, so
// attributes such as "doc" or "default" from the original JSON do not appear.
char *avro_schema_to_json(const AVRO_SCHEMA *schema) {
    __k_assert(schema, return NULL);
    JsonPtr json(schema_to_cjson(schema));
    if (!json) return NULL;
    return cJSON_PrintUnformatted(json.get());
}

// Takes the address so that the caller's pointer is cleared, which makes a second call harmless.
void avro_schema_free(AVRO_SCHEMA **schema) {
    if (!schema || !*schema) return;
    free_schema_contents(*schema);
    free(*schema);
    *schema = NULL;
}

int avro_encode_long(K_STR **dest, int64_t value) {
    __k_assert(dest, return FALSE);
    return put_long(dest, value) ? TRUE : FALSE;
}

int avro_decode_long(AVRO_READER *reader, int64_t *value) {
    __k_assert(reader, return FALSE);
    __k_assert(value, return FALSE);
    uint64_t u = 0;
    // Undoes put_long, 7 bits per byte. A tenth byte is shifted by 63, so only its lowest bit
    // still counts; if it also has its top bit set, the value is refused. The position moves past
    // the bytes read even when the call fails.
    for (int i = 0; i < 10; i++) {
        if (reader->pos >= reader->size) {
            k_log(LOG_ERR, "unexpected end of data while reading varint");
            return FALSE;
        }
        const uint8_t b = reader->data[reader->pos++];
        u |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) {
            *value = static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1));
            return TRUE;
        }
    }
    k_log(LOG_ERR, "varint too long");
    return FALSE;
}

int avro_decode_bytes_raw(AVRO_READER *reader, char **out, size_t *out_len) {
    __k_assert(reader, return FALSE);
    __k_assert(out, return FALSE);
    __k_assert(out_len, return FALSE);
    int64_t len = 0;
    // Reads the length, then the bytes, into a new buffer the caller must free. It is one byte
    // longer than the data so that it can be used as a C string, while *out_len gives the true
    // length.
    if (!avro_decode_long(reader, &len)) return FALSE;
    if (len < 0) {
        k_log(LOG_ERR, "negative byte length: %lld", static_cast<long long>(len));
        return FALSE;
    }
    const size_t n = static_cast<size_t>(len);
    *out_len = n;
    const size_t have = reader->size - reader->pos;
    // Compared with what is left rather than as pos + n, which could wrap for a huge length.
    // Passing it also keeps n + 1 from wrapping below.
    if (n > have) {
        k_log(LOG_ERR, "not enough data for bytes: need %zu, have %zu", n, have);
        return FALSE;
    }
    *out = static_cast<char *>(k_calloc_logged(n + 1, sizeof(unsigned char), "*out", "unsigned char", __FILE__, __func__, __LINE__));
    if (!*out) return FALSE;
    if (n) memcpy(*out, reader->data + reader->pos, n);
    reader->pos += n;
    return TRUE;
}

namespace {

/* One encoding call's knowledge of its record schemas: whether a record's field names are all
   different. When they are, a member found just after the previous field's member is the first
   of its name, so an object written in the schema's order is read in one pass. */
struct EncodeCall {
    // Keyed by the schema node's address, so the schema must not change or be freed during the
    // call. A linear search does, as a schema holds few records.
    std::vector<std::pair<const AVRO_SCHEMA *, bool>> distinct;

    bool names_distinct(const AVRO_SCHEMA *record) {
        for (const auto &[s, d] : distinct)
            if (s == record) return d;
        bool d = true;
        // Compares all pairs of names, a quadratic cost paid once per record schema and call.
        // Fields without a name are never looked up in the object, so they do not count as
        // clashes.
        for (size_t i = 0; i < record->nb_fields && d; i++)
            for (size_t j = 0; j < i && d; j++) {
                const char *a = record->fields[i].name, *b = record->fields[j].name;
                d = !a || !b || strcmp(a, b) != 0;
            }
        distinct.emplace_back(record, d);
        return d;
    }
};

/* The member of a record's next field: the child after the previous field's member when it has
   the name and the record's names are distinct (*in_order says so, and stays set while members
   come in order), else the first child of that name. */
const cJSON *record_member(const cJSON *object, const char *name, const cJSON **next, bool *in_order) {
    // For fields a, b, c and the object {"a":1,"c":3}, a is found in order. b does not match the
    // next member, so the fast path is switched off for the rest of this object and b and c are
    // searched by name; b comes back as NULL.
    const cJSON *n = *next;
    if (*in_order && n && n->string && strcmp(n->string, name) == 0) {
        *next = n->next;
        return n;
    }
    *in_order = false;
    return cJSON_GetObjectItemCaseSensitive(object, name);
}

// Appends one value, calling itself for nested ones. Bytes already written stay in *dest when a
// later part fails, so callers must drop or cut back the buffer on false.
bool encode_value(K_STR **dest, const AVRO_SCHEMA *schema, const cJSON *value, EncodeCall &call) {
    __k_assert(schema, return false);
    switch (schema->type) {
        // Writes nothing and accepts any value. A destination that was NULL therefore stays NULL.
        case AVRO_NULL: return true;
        case AVRO_BOOLEAN: {
            const char b = cJSON_IsTrue(value) ? 1 : 0;
            return append(dest, &b, 1);
        }
        case AVRO_INT: {
            int64_t v = 0;
            if (!number_to_int64(value, -2147483649.0, 2147483648.0, &v, "int")) return false;
            return put_long(dest, static_cast<int32_t>(v));
        }
        case AVRO_LONG: {
            int64_t v = 0;
            // The low bound is the next double below -2 to the power 63, so that value itself is
            // still accepted. The high bound is 2 to the power 63, which does not fit an int64.
            if (!number_to_int64(value, -9223372036854777856.0, 9223372036854775808.0, &v, "long")) return false;
            return put_long(dest, v);
        }
        case AVRO_FLOAT: {
            double d = cJSON_IsNumber(value) ? value->valuedouble : 0.0;
            /* Beyond the float range the value is an infinity, as IEEE rounding makes it. */
            const float f = std::isfinite(d) && std::fabs(d) > FLT_MAX ? (d > 0 ? INFINITY : -INFINITY) : static_cast<float>(d);
            uint32_t bits;
            memcpy(&bits, &f, 4);
            unsigned char buf[4];
            // Shifting writes the lowest byte first on any machine: 1.0 goes out as 00 00 80 3F.
            for (int i = 0; i < 4; i++) buf[i] = static_cast<unsigned char>(bits >> (8 * i));
            return append(dest, buf, 4);
        }
        case AVRO_DOUBLE: {
            const double d = cJSON_IsNumber(value) ? value->valuedouble : 0.0;
            uint64_t bits;
            memcpy(&bits, &d, 8);
            unsigned char buf[8];
            for (int i = 0; i < 8; i++) buf[i] = static_cast<unsigned char>(bits >> (8 * i));
            return append(dest, buf, 8);
        }
        case AVRO_BYTES:
        case AVRO_STRING:
            if (cJSON_IsString(value) && value->valuestring)
                return append_string(dest, value->valuestring, strlen(value->valuestring));
            // A value that is not a string is written as an empty one, a single 0 byte.
            return put_long(dest, 0);
        case AVRO_RECORD: {
            if (!cJSON_IsObject(value)) {
                k_log(LOG_ERR, "expected JSON object for record type");
                return false;
            }
            // Stands in for absent members as a JSON null on the stack. What it yields depends on
            // the field's type: numbers get 0, booleans false, strings are empty, and a union
            // takes its null branch. Records, enums, arrays, maps and fixed refuse it, which fails
            // the record.
            cJSON missing;
            memset(&missing, 0, sizeof missing);
            missing.type = cJSON_NULL;
            const cJSON *next = value->child;
            bool in_order = call.names_distinct(schema);
            for (size_t i = 0; i < schema->nb_fields; i++) {
                // Goes by the schema's fields, since the binary form has no names and relies on
                // their order. Members of the object that the schema does not name are passed
                // over.
                const AVRO_FIELD &f = schema->fields[i];
                const cJSON *member = f.name ? record_member(value, f.name, &next, &in_order) : NULL;
                if (!encode_value(dest, f.type, member ? member : &missing, call)) return false;
            }
            return true;
        }
        case AVRO_ENUM: {
            if (!cJSON_IsString(value) || !value->valuestring) {
                k_log(LOG_ERR, "expected string for enum type");
                return false;
            }
            for (size_t i = 0; i < schema->nb_symbols; i++)
                if (schema->symbols[i] && strcmp(schema->symbols[i], value->valuestring) == 0)
                    return put_long(dest, static_cast<int64_t>(i));
            k_log(LOG_ERR, "unknown enum symbol: %s", value->valuestring);
            return false;
        }
        case AVRO_ARRAY:
        case AVRO_MAP: {
            const bool is_map = schema->type == AVRO_MAP;
            if (is_map ? !cJSON_IsObject(value) : !cJSON_IsArray(value)) {
                k_log(LOG_ERR, is_map ? "expected JSON object for map type" : "expected JSON array for array type");
                return false;
            }
            const int count = cJSON_GetArraySize(value);
            // Writes all items as one block and then the ending 0: [5,6] as ints is 04 0A 0C 00.
            // An empty array or map must skip the count, as a count of 0 already ends the blocks
            // and a second 0 would be read as the next value.
            if (count > 0) {
                if (!put_long(dest, count)) return false;
                for (const cJSON *item = value->child; item; item = item->next) {
                    if (is_map && !append_string(dest, item->string ? item->string : "", item->string ? strlen(item->string) : 0))
                        return false;
                    if (!encode_value(dest, is_map ? schema->values : schema->items, item, call)) return false;
                }
            }
            return put_long(dest, 0);
        }
        case AVRO_UNION:
            for (size_t i = 0; i < schema->nb_union_branches; i++) {
                // The first branch that accepts the value is final; if encoding it fails, later
                // branches are not tried. For ["null","string"], "hi" is written as 02 04 68 69:
                // index 1, length 2, then the text.
                if (!union_branch_accepts(schema->union_branches[i], value)) continue;
                if (!put_long(dest, static_cast<int64_t>(i))) return false;
                return encode_value(dest, schema->union_branches[i], value, call);
            }
            k_log(LOG_ERR, "no matching union branch for JSON value");
            return false;
        case AVRO_FIXED: return encode_fixed(dest, schema, value);
        default: return false;
    }
}

}  // namespace

// Appends to *dest, which may point to NULL. After FALSE the buffer may hold part of the value.
int avro_encode_datum(K_STR **dest, const AVRO_SCHEMA *schema, const cJSON *value) {
    __k_assert(dest, return FALSE);
    __k_assert(schema, return FALSE);
    EncodeCall call;
    return encode_value(dest, schema, value, call) ? TRUE : FALSE;
}

cJSON *avro_decode_datum(AVRO_READER *reader, const AVRO_SCHEMA *schema) {
    // A fresh allowance for each call; one call cannot use up that of the next.
    int64_t budget = AVRO_MAX_ZERO_SIZE_ITEMS;
    return decode_datum(reader, schema, &budget);
}

K_STR *avro_encode_container(const AVRO_SCHEMA *schema, const cJSON *records) {
    __k_assert(schema, return NULL);
    __k_assert(records, return NULL);
    if (!cJSON_IsArray(records)) {
        k_log(LOG_ERR, "records must be a JSON array");
        return NULL;
    }
    K_STR *out_raw = NULL;
    if (!kstrcat_ex(&out_raw, k_avro_magic, sizeof k_avro_magic, 1)) out_raw = NULL;
    KstrPtr output(out_raw);
    __k_assert(output, return NULL);
    // Encoding functions replace this pointer only when it is NULL and otherwise resize the K_STR
    // in place, so out and output keep naming the same object, and output frees it on failure.
    K_STR *out = output.get();
    std::unique_ptr<char, CFree> schema_json(avro_schema_to_json(schema));
    __k_assert(schema_json, return NULL);
    // The metadata is one map block. The 2 must match the number of pairs written, and the last 0
    // ends the map. The literal lengths 11, 10 and 4 are those of the strings beside them.
    if (!avro_encode_long(&out, 2) || !append_string(&out, "avro.schema", 11) ||
        !append_string(&out, schema_json.get(), strlen(schema_json.get())) || !append_string(&out, "avro.codec", 10) ||
        !append_string(&out, "null", 4) || !avro_encode_long(&out, 0))
        return NULL;

    /* A generator of this call's own, seeded with the time in seconds: containers written within
       one second carry the same marker, and the process's rand() sequence is left alone. */
    unsigned int seed = static_cast<unsigned int>(time(NULL));
    unsigned char sync[AVRO_SYNC_SIZE];
    for (unsigned char &b : sync) b = static_cast<unsigned char>(rand_r(&seed) % 256);
    if (!append(&out, sync, sizeof sync)) return NULL;

    // Records go to a buffer of their own because their count and byte size stand before them and
    // are known only at the end. The price is that the encoded block is held twice for a moment.
    KstrPtr block_data(new_kstr(0));
    __k_assert(block_data, return NULL);
    K_STR *block = block_data.get();
    int index = 0;
    // Shared by all the records, so the field names of a record schema are compared once and not
    // per record.
    EncodeCall call;
    for (const cJSON *record = records->child; record; record = record->next, index++) {
        /* Walking the tree waits on one node after another: the next record's own node is in
           cache by now (asked for one record earlier), so its members and the record after it
           are asked for while this one is encoded. */
        if (const cJSON *next = record->next) {
            // These are only hints: they do not fault on a NULL pointer, so the last record needs
            // no special case.
            __builtin_prefetch(next->next);
            __builtin_prefetch(next->child);
        }
        if (!encode_value(&block, schema, record, call)) {
            k_log(LOG_ERR, "failed to encode record %d", index);
            return NULL;
        }
    }
    // index has counted the records by now. 3 records of 10 bytes in all write 06 and 14 before
    // the data. An empty array writes two zeros and the marker, and the decoder stops at that
    // first zero.
    if (!avro_encode_long(&out, index) || !avro_encode_long(&out, static_cast<int64_t>(block->written)) ||
        (block->written > 0 && !append(&out, block->data, block->written)) || !append(&out, sync, sizeof sync))
        return NULL;
    return output.release();
}

cJSON *avro_decode_container(const AVRO_SCHEMA *schema, const K_STR *avro_data) {
    __k_assert(schema, return NULL);
    __k_assert(avro_data, return NULL);
    __k_assert(avro_data->data, return NULL);
    if (avro_data->written < AVRO_CONTAINER_MIN_SIZE) {
        k_log(LOG_ERR, "data too small for Avro container");
        return NULL;
    }
    if (memcmp(avro_data->data, k_avro_magic, sizeof k_avro_magic) != 0) {
        k_log(LOG_ERR, "invalid Avro magic bytes");
        return NULL;
    }
    // The reader borrows avro_data's buffer and starts just past the magic. Decoded nodes hold
    // copies, so the buffer may be freed afterwards.
    AVRO_READER reader = {reinterpret_cast<const uint8_t *>(avro_data->data), avro_data->written, sizeof k_avro_magic};
    if (!read_metadata(&reader)) return NULL;
    if (reader.size - reader.pos < AVRO_SYNC_SIZE) {
        k_log(LOG_ERR, "unexpected end of data reading sync marker");
        return NULL;
    }
    // Points into the input rather than copying; each block's closing marker is compared with it.
    const uint8_t *sync = reader.data + reader.pos;
    reader.pos += AVRO_SYNC_SIZE;

    JsonPtr records(cJSON_CreateArray());
    if (!records) return NULL;
    // One allowance for the whole container, so splitting items of no bytes over many blocks does
    // not get round the limit.
    int64_t budget = AVRO_MAX_ZERO_SIZE_ITEMS;
    while (reader.pos < reader.size) {
        int64_t count = 0, size = 0;
        if (!avro_decode_long(&reader, &count)) return NULL;
        // A count of 0, as written for an empty array, ends the reading, and so does a negative
        // one; what follows is not looked at.
        if (count <= 0) break;
        if (!avro_decode_long(&reader, &size)) return NULL;
        // Keeps the stated end inside the input, so the position can later be set to it without a
        // further check.
        if (size < 0 || static_cast<uint64_t>(size) > reader.size - reader.pos) {
            k_log(LOG_ERR, "invalid data block size: %lld", static_cast<long long>(size));
            return NULL;
        }
        const size_t start = reader.pos;
        /* The block's records must fit its stated bytes, unless they take none. */
        AVRO_READER bounded = {reader.data, start + static_cast<size_t>(size), start};
        if (!block_count_ok(&bounded, count, schema, &budget)) return NULL;
        for (int64_t i = 0; i < count; i++) {
            // Reads through the main reader, not the bounded one, which serves for the count check
            // alone. A record that runs past the block's stated size is noticed by the comparison
            // after the loop.
            cJSON *record = decode_datum(&reader, schema, &budget);
            if (!record) {
                k_log(LOG_ERR, "failed to decode record %lld", static_cast<long long>(i));
                return NULL;
            }
            cJSON_AddItemToArray(records.get(), record);
        }
        const size_t expected = start + static_cast<size_t>(size);
        if (reader.pos != expected) {
            k_log(LOG_WARNING, "block size mismatch: expected pos %zu, got %zu", expected, reader.pos);
            // The stated size wins over what the records used, so the marker is looked for where
            // the block says it ends. The records decoded so far are kept.
            reader.pos = expected;
        }
        if (reader.size - reader.pos < AVRO_SYNC_SIZE) {
            k_log(LOG_ERR, "unexpected end of data reading block sync marker");
            return NULL;
        }
        // A match shows that the position is still in step with the blocks; otherwise the next
        // count would be read from the middle of other data.
        if (memcmp(reader.data + reader.pos, sync, AVRO_SYNC_SIZE) != 0) {
            k_log(LOG_ERR, "sync marker mismatch");
            return NULL;
        }
        reader.pos += AVRO_SYNC_SIZE;
    }
    return records.release();
}

// The output file is opened only after everything has been parsed and encoded, so bad input does
// not touch it.
int avro_json_to_file(const char *avro_filename, const char *schema_filename, const char *json_filename) {
    __k_assert(avro_filename, return FALSE);
    __k_assert(schema_filename, return FALSE);
    __k_assert(json_filename, return FALSE);
    SchemaPtr schema = schema_from_file(schema_filename);
    if (!schema) return FALSE;
    KstrPtr json_text(file_to_kstr(json_filename));
    if (!json_text) return FALSE;
    const char *error_at = NULL;
    JsonPtr json(json_text->data ? parse_json_kstr(json_text.get(), &error_at) : NULL);
    if (!json) {
        k_log(LOG_ERR, "failed to parse JSON file %s: %.64s", json_filename, error_at ? error_at : "NULL");
        return FALSE;
    }
    KstrPtr avro(encode_document(schema.get(), json.get()));
    // The container holds its own bytes, so both trees can go before the write, which lowers the
    // memory in use.
    schema.reset();
    json.reset();
    if (!avro) {
        k_log(LOG_ERR, "failed to encode Avro container");
        return FALSE;
    }
    if (!kstr_to_file(avro.get(), avro_filename)) {
        k_log(LOG_ERR, "failed to write Avro file %s", avro_filename);
        return FALSE;
    }
    k_log(LOG_INFO, "wrote Avro file %s", avro_filename);
    return TRUE;
}

// Writes an indented JSON array even when there is one record, so a single object turned into Avro
// comes back as a one-element array.
int avro_file_to_json(const char *avro_filename, const char *schema_filename, const char *json_filename) {
    __k_assert(avro_filename, return FALSE);
    __k_assert(schema_filename, return FALSE);
    __k_assert(json_filename, return FALSE);
    SchemaPtr schema = schema_from_file(schema_filename);
    if (!schema) return FALSE;
    KstrPtr avro(file_to_kstr(avro_filename));
    if (!avro) return FALSE;
    JsonPtr records(avro->data ? avro_decode_container(schema.get(), avro.get()) : NULL);
    if (!records) {
        k_log(LOG_ERR, "failed to decode Avro file %s", avro_filename);
        return FALSE;
    }
    std::unique_ptr<char, CFree> text(cJSON_Print(records.get()));
    if (!text) {
        k_log(LOG_ERR, "failed to serialize JSON");
        return FALSE;
    }
    // Lends the text to kstr_to_file without copying it. The view owns nothing: text frees the
    // memory, so the view must not be passed to free_kstr_ptr or outlive it.
    const K_STR view = {text.get(), strlen(text.get()) + 1, strlen(text.get())};
    if (!kstr_to_file(&view, json_filename)) {
        k_log(LOG_ERR, "failed to write JSON file %s", json_filename);
        return FALSE;
    }
    k_log(LOG_INFO, "wrote JSON file %s", json_filename);
    return TRUE;
}

// The in-memory counterpart of avro_json_to_file. The inputs are only read, and the caller owns
// the returned container.
K_STR *avro_kstr_json_to_avro(const K_STR *schema_kstr, const K_STR *json_kstr) {
    __k_assert(schema_kstr, return NULL);
    __k_assert(schema_kstr->data, return NULL);
    __k_assert(json_kstr, return NULL);
    __k_assert(json_kstr->data, return NULL);
    SchemaPtr schema(avro_schema_parse_kstr(schema_kstr));
    __k_assert(schema, return NULL);
    const char *error_at = NULL;
    JsonPtr json(parse_json_kstr(json_kstr, &error_at));
    if (!json) {
        k_log(LOG_ERR, "failed to parse JSON: %.64s", error_at ? error_at : "NULL");
        return NULL;
    }
    return encode_document(schema.get(), json.get());
}

K_STR *avro_kstr_avro_to_json(const K_STR *schema_kstr, const K_STR *avro_kstr) {
    __k_assert(schema_kstr, return NULL);
    __k_assert(schema_kstr->data, return NULL);
    __k_assert(avro_kstr, return NULL);
    __k_assert(avro_kstr->data, return NULL);
    SchemaPtr schema(avro_schema_parse_kstr(schema_kstr));
    __k_assert(schema, return NULL);
    JsonPtr records(avro_decode_container(schema.get(), avro_kstr));
    if (!records) {
        k_log(LOG_ERR, "failed to decode Avro container");
        return NULL;
    }
    std::unique_ptr<char, CFree> text(cJSON_Print(records.get()));
    if (!text) {
        k_log(LOG_ERR, "failed to serialize JSON");
        return NULL;
    }
    // The text is freed on return, so the K_STR handed back must hold a copy of it.
    return char_to_kstr(text.get());
}
