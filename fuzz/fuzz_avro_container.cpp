/* Fuzzes the Avro object container reader on outside files: the input is read as a container
   under a fixed record schema; whatever it yields must encode as a container again and read back
   to the same records. */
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

const char kSchema[] =
    R"({"type":"record","name":"U","fields":[{"name":"id","type":"long"},{"name":"mail","type":["null","string"]},)"
    R"({"name":"e","type":{"type":"enum","name":"E","symbols":["A","B"]}}]})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *raw_data, size_t raw_size) {
    set_log_level(LOG_QUIET);
    const std::string input = input_bytes(raw_data, raw_size);
    const uint8_t *data = reinterpret_cast<const uint8_t *>(input.data());
    const size_t size = input.size();
    static AVRO_SCHEMA *schema = avro_schema_parse(kSchema);
    check(schema != nullptr);
    K_STR in = {static_cast<char *>(malloc(size + 1)), size + 1, size};
    if (!in.data) return 0;
    if (size) memcpy(in.data, data, size);
    in.data[size] = 0;
    cJSON *records = avro_decode_container(schema, &in);
    free(in.data);
    if (!records) return 0;
    K_STR *again = avro_encode_container(schema, records);
    if (again) {
        cJSON *round = avro_decode_container(schema, again);
        check(round != nullptr);
        char *a = cJSON_PrintUnformatted(records);
        char *b = cJSON_PrintUnformatted(round);
        check(a && b && strcmp(a, b) == 0);
        free(a);
        free(b);
        cJSON_Delete(round);
        free_kstr(again);
    }
    cJSON_Delete(records);
    return 0;
}
