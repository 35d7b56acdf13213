/* Fuzzes the pretty printers over any text (up to its first zero byte). The three own printers
   never fail on a text with a non-blank character and their output stays proportional to the
   input (indentation is capped); the strict JSON printer either refuses or gives text cJSON
   parses again. */
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "k_pretty.h"

namespace {

/* Each input character yields at most one line feed, the capped indentation and a few
   characters of its own (": " for a colon, a tag's text, ...). */
constexpr size_t per_char = K_PRETTY_MAX_INDENT_LEVELS * K_PRETTY_INDENT + 8;

void check(K_STR *out, size_t in_len) {
    if (!out) return;
    if (strlen(out->data) != out->written) __builtin_trap();
    if (out->written > per_char * in_len + 16) __builtin_trap();
    free_kstr(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    const bool blank = text.find_first_not_of(" \t\n\v\f\r") == std::string::npos;

    K_STR *lenient = k_pretty_json_lenient(text.c_str());
    if (!lenient && !blank) __builtin_trap();
    check(lenient, text.size());

    K_STR *js = k_pretty_js(text.c_str());
    if (!js && !blank) __builtin_trap();
    check(js, text.size());

    K_STR *xml = k_pretty_xml(text.c_str());
    if (!xml && !blank && text[text.find_first_not_of(" \t\n\v\f\r")] == '<') __builtin_trap();
    check(xml, text.size());

    K_STR *strict = k_pretty_json(text.c_str());
    if (strict) {
        cJSON *again = cJSON_Parse(strict->data);
        if (!again) __builtin_trap();
        cJSON_Delete(again);
        free_kstr(strict);
    }
    return 0;
}
