/* Fuzzes the Avro schema parser: any JSON text is parsed into a tree, which is printed and parsed
   again; the second print must equal the first (printing is a fixed point after one round). */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "k_avro.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    set_log_level(LOG_QUIET);
    const std::string text(reinterpret_cast<const char *>(data), size);
    AVRO_SCHEMA *schema = avro_schema_parse(text.c_str());
    if (!schema) return 0;
    char *first = avro_schema_to_json(schema);
    avro_schema_free(&schema);
    check(schema == nullptr);
    if (!first) return 0;
    AVRO_SCHEMA *again = avro_schema_parse(first);
    char *second = again ? avro_schema_to_json(again) : nullptr;
    check(second != nullptr && strcmp(first, second) == 0);
    free(second);
    free(first);
    avro_schema_free(&again);
    return 0;
}
