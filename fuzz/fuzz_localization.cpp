/* Fuzzes the locale table loader and the plural rule evaluator. The input is a count (4 bytes,
   little-endian), a rule up to the first line feed, and the rest as the text of a locale file.
   The table must hold exactly the file's string members (the last of a repeated key), the state
   loc_init builds from it must answer within its bounds (the longest key and value, the rule's depth), and the rule's value must not
   change when the rule is wrapped in parentheses. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "fuzz_files.h"
#include "asset_resolver.h"
#include "k_str_utils.h"
#include "localization.h"

namespace {

std::string g_root;   /* a fresh working directory holding assets/locale/ */
int g_root_fd = -1;
int g_home_fd = -1;   /* the fuzzer's own working directory, for its corpus and artifacts */

void remove_root() {
    unlink((g_root + "/" LOC_DIR "fz.json").c_str());
    unlink((g_root + "/" LOC_DIR "en.json").c_str());
    rmdir((g_root + "/" LOC_DIR).c_str());
    rmdir((g_root + "/assets").c_str());
    rmdir(g_root.c_str());
}

/* The loader works relative to the working directory; it is switched only around the calls, so
   that libFuzzer's relative paths keep pointing where they did. */
struct InRoot {
    InRoot() {
        if (fchdir(g_root_fd) != 0) abort();
    }
    ~InRoot() {
        if (fchdir(g_home_fd) != 0) abort();
    }
};

/* Parentheses change nothing while the rule closes none it did not open and stays well inside
   the nesting limit (each level of nesting takes one of it). */
bool wrapping_is_neutral(const std::string &rule) {
    int open_count = 0, nesting = 0;
    for (char c : rule) {
        if (c == '(') ++open_count;
        if (c == ')' && --open_count < 0) return false;
        if (c == '(' || c == '!' || c == '?') ++nesting;
    }
    return nesting < LOC_PLURAL_NEST_MAX / 2 - 2;
}

void check_rule(const std::string &rule, int n) {
    const int value = plural_eval(rule.c_str(), n);
    if (plural_eval(rule.c_str(), n) != value) __builtin_trap();
    if (!wrapping_is_neutral(rule)) return;
    /* Evaluation ignores the text after the first character that continues no rule, and there a
       wrapper's parenthesis can pair with one of that text: only a rule read to its end is
       wrapped. Such a rule takes a "?0:1" after it as its own condition; a rule read to a stop
       ignores it and gives its value, never that value's negation. */
    if (plural_eval((rule + "?0:1").c_str(), n) != (value ? 0 : 1)) return;
    if (plural_eval(("(" + rule + ")").c_str(), n) != value) __builtin_trap();
    if (plural_eval(("!(" + rule + ")").c_str(), n) != (value ? 0 : 1)) __builtin_trap();
}

/* The string members a table of this text must hold, or false when it is no JSON object. */
bool expected_table(const char *text, size_t len, std::map<std::string, std::string> *out) {
    cJSON *root = cJSON_ParseWithLength(text, len);
    if (!root || !cJSON_IsObject(root)) {
        cJSON_Delete(root);
        return false;
    }
    for (const cJSON *m = root->child; m; m = m->next) {
        if (!m->string || !m->string[0] || strcmp(m->string, "_meta") == 0) continue;
        if (cJSON_IsString(m) && m->valuestring) (*out)[m->string] = m->valuestring;
    }
    cJSON_Delete(root);
    return true;
}

void check_table(HASH_TABLE *table, const std::map<std::string, std::string> &want) {
    if (table->nb_keys != want.size()) __builtin_trap();
    for (const auto &[key, value] : want) {
        char *got = nullptr;
        if (!ht_get_string(table, key.c_str(), &got) || !got || value != got) __builtin_trap();
    }
}

/* The state loc_init builds from the same text as the English file. */
void check_state(const std::map<std::string, std::string> &want, int n) {
    const int index = loc_plural_index(n);
    if (index < 0) __builtin_trap();
    const char *font = loc_get_font();
    if (!font || strlen(font) >= LOC_FONT_MAX || (font[0] && !asset_path_is_safe(font))) __builtin_trap();
    for (const auto &[key, value] : want) {
        if (value != loc_get(key.c_str())) __builtin_trap();
        if (!loc_get_plural(key.c_str(), n)) __builtin_trap();
        /* A cut copy is a prefix that never ends inside a character. */
        char small[8];
        if (!loc_get_into(small, sizeof small, key.c_str())) __builtin_trap();
        const size_t len = strlen(small);
        if (len > value.size() || value.compare(0, len, small) != 0) __builtin_trap();
        if (k_str_is_valid_utf8(value.data(), value.size()) && !k_str_is_valid_utf8(small, len)) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char tmpl[] = "/tmp/fuzz_loc.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    g_root = tmpl;
    if (mkdir((g_root + "/assets").c_str(), 0700) != 0 || mkdir((g_root + "/" LOC_DIR).c_str(), 0700) != 0) abort();
    atexit(remove_root);
    g_root_fd = open(g_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    g_home_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_root_fd < 0 || g_home_fd < 0) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const int n = static_cast<int>(uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
                                   uint32_t{data[3]} << 24);
    const char *rest = reinterpret_cast<const char *>(data + 4);
    const size_t rest_len = size - 4;
    const char *nl = static_cast<const char *>(memchr(rest, '\n', rest_len));
    const size_t rule_len = nl ? static_cast<size_t>(nl - rest) : rest_len;
    /* A rule is a C string: it ends at its first zero byte. */
    const std::string rule(rest, strnlen(rest, rule_len));
    check_rule(rule, n);

    const char *json = nl ? nl + 1 : rest + rest_len;
    const size_t json_len = static_cast<size_t>(rest + rest_len - json);
    if (json_len == 0) return 0;
    if (!fuzz_write_file(g_root + "/" LOC_DIR "fz.json", reinterpret_cast<const uint8_t *>(json), json_len) ||
        !fuzz_write_file(g_root + "/" LOC_DIR "en.json", reinterpret_cast<const uint8_t *>(json), json_len))
        return 0;

    std::map<std::string, std::string> want;
    const bool is_object = expected_table(json, json_len, &want);
    InRoot in_root;
    HASH_TABLE *table = loc_load_table("fz", FALSE);
    if (is_object != (table != nullptr)) __builtin_trap();
    if (table) {
        check_table(table, want);
        destroy_ht(&table);
    }
    if ((loc_init("en") == 0) != is_object) __builtin_trap();
    if (is_object) check_state(want, n);
    loc_shutdown();
    return 0;
}
