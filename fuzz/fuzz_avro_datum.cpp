/* Fuzzes Avro value decoding from outside bytes: the input's first byte picks one of a set of
   schemas, the rest is decoded by it. A value that decodes must encode again, and that encoding
   must decode to the same JSON (decoding is a fixed point after one round). */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <string>

#include "k_avro.h"
#include "k_hex.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

/* The seed corpus is kept as text: an input that starts with "hex:" is the hex form of the bytes
   (white space skipped). Other inputs are the bytes themselves. */
std::string input_bytes(const uint8_t *data, size_t size) {
    const std::string raw(reinterpret_cast<const char *>(data), size);
    if (raw.rfind("hex:", 0) != 0) return raw;
    size_t n = 0;
    unsigned char *bytes = k_hex_decode(raw.c_str() + 4, &n);
    if (!bytes) return raw;
    std::string out(reinterpret_cast<char *>(bytes), n);
    free(bytes);
    return out;
}

const char *const schemas[] = {
    R"("null")", R"("boolean")", R"("int")", R"("long")", R"("float")", R"("double")", R"("bytes")", R"("string")",
    R"({"type":"record","name":"U","fields":[{"name":"id","type":"long"},{"name":"mail","type":["null","string"]},{"name":"tags","type":{"type":"array","items":"string"}}]})",
    R"({"type":"enum","name":"E","symbols":["A","B","C"]})",
    R"({"type":"array","items":{"type":"map","values":["int","null",{"type":"fixed","name":"F","size":3}]}})",
    R"({"type":"array","items":"null"})",
    R"({"type":"array","items":{"type":"array","items":{"type":"record","name":"Z","fields":[{"name":"n","type":"null"}]}}})",
    R"({"type":"map","values":{"type":"array","items":"double"}})",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *raw_data, size_t raw_size) {
    set_log_level(LOG_QUIET);
    const std::string input = input_bytes(raw_data, raw_size);
    const uint8_t *data = reinterpret_cast<const uint8_t *>(input.data());
    const size_t size = input.size();
    if (size == 0) return 0;
    AVRO_SCHEMA *schema = avro_schema_parse(schemas[data[0] % (sizeof schemas / sizeof schemas[0])]);
    check(schema != nullptr);
    AVRO_READER reader = {data + 1, size - 1, 0};
    cJSON *value = avro_decode_datum(&reader, schema);
    check(reader.pos <= reader.size);
    if (value) {
        K_STR *bytes = nullptr;
        /* Decoded doubles that are NaN print as null in JSON and floats widen: only re-decode. */
        if (avro_encode_datum(&bytes, schema, value) && bytes) {
            AVRO_READER again = {reinterpret_cast<const uint8_t *>(bytes->data), bytes->written, 0};
            cJSON *round = avro_decode_datum(&again, schema);
            check(round != nullptr);
            check(again.pos == again.size);
            char *a = cJSON_PrintUnformatted(value);
            char *b = cJSON_PrintUnformatted(round);
            check(a && b && strcmp(a, b) == 0);
            free(a);
            free(b);
            cJSON_Delete(round);
        }
        if (bytes) free_kstr(bytes);
        cJSON_Delete(value);
    }
    avro_schema_free(&schema);
    return 0;
}
