/* The configuration loader on any bytes: never crashes, and a record written back and loaded
   again holds the same values (as a multiset: names come back with their occurrence numbers; empty values are
   written as no value),
   unless a written line is long enough to be read as two. */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz_files.h"
#include "k_config_file.h"
#include "k_log.h"

namespace {

/* The scratch folder, removed at exit (plain arrays: they outlive every exit handler). */
char scratch[] = "/tmp/kestova-fuzz-config-XXXXXX";
char in_path[sizeof scratch + 8], out_path[sizeof scratch + 9];

void remove_scratch() {
    unlink(in_path);
    unlink(out_path);
    rmdir(scratch);
}

void make_scratch() {
    if (in_path[0]) return;
    if (!mkdtemp(scratch)) abort();
    snprintf(in_path, sizeof in_path, "%s/in.ini", scratch);
    snprintf(out_path, sizeof out_path, "%s/out.ini", scratch);
    set_log_level(LOG_QUIET);
    atexit(remove_scratch);
}

/* Every stored value, and whether some entry would write a line the loader splits. */
std::vector<std::string> values(CONFIG_FILE *cfg, bool *long_line) {
    std::vector<std::string> out;
    list_foreach(snode, cfg->sections) {
        HASH_TABLE *table = static_cast<CONFIG_FILE_SECTION *>(snode->ptr)->entries;
        for (size_t b = 0; b < table->size; ++b) {
            list_foreach(enode, table->hash_table[b]) {
                const HASH_NODE *entry = static_cast<const HASH_NODE *>(enode->ptr);
                /* An empty value is written as "name=" alone and comes back as no value. */
                if (!entry->data.ptr || !*static_cast<const char *>(entry->data.ptr)) continue;
                const std::string v = static_cast<const char *>(entry->data.ptr);
                if (std::string(entry->key).size() + v.size() + 4 >= CONFIG_FILE_LINE_MAX - 1) *long_line = true;
                out.push_back(v);
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    make_scratch();
    const std::string in = in_path, out = out_path;
    if (!fuzz_write_file(in, data, size)) abort();
    int errors = 0;
    CONFIG_FILE *cfg = load_config_file(in.c_str(), &errors);
    if (!cfg) __builtin_trap();
    const size_t sections = get_nb_config_file_sections(cfg, nullptr);
    if (sections < 1) __builtin_trap();
    for (size_t i = 0; i < sections; ++i) {
        (void)get_config_section_value(cfg, "__DEFAULT__", i, "a", 0);
        (void)get_nb_config_file_sections_entries(cfg, "s", i, "a");
    }
    bool long_line = false;
    const std::vector<std::string> first = values(cfg, &long_line);
    if (!write_config_file(cfg, out.c_str())) __builtin_trap();
    int errors_back = 0;
    CONFIG_FILE *back = load_config_file(out.c_str(), &errors_back);
    if (!back) __builtin_trap();
    bool ignored = false;
    if (!long_line && (errors_back != 0 || values(back, &ignored) != first)) __builtin_trap();
    destroy_config_file(&back);
    destroy_config_file(&cfg);
    return 0;
}
