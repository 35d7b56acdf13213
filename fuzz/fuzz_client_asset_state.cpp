/* Fuzzes the download cache's state file loader: the input is the whole of "cache/.asset_state".
   Every entry kept must have a non-empty path without TAB or line feed and a digest of exactly
   64 characters, no path may appear twice, and writing the state back and loading it again must
   give the same entries. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "asset_fetch.h"
#include "fuzz_files.h"
#include "fuzz_scratch_dir.h"
#include "k_hash.h"
#include "k_log.h"

namespace {

int every(HASH_NODE *) { return TRUE; }

std::map<std::string, std::string> entries() {
    std::map<std::string, std::string> out;
    if (!g_cache_state || !g_cache_state->nb_keys) return out;
    LIST *keys = ht_search(g_cache_state, every);
    if (!keys) return out;
    list_foreach(node, keys) {
        const char *key = static_cast<const char *>(node->ptr);
        char *value = nullptr;
        if (ht_get_string(g_cache_state, key, &value) != TRUE || !value) abort();
        if (!out.emplace(key, value).second) abort();
    }
    list_destroy(&keys);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzzscratch::make("fuzz_asset_state");
    if (mkdir((fuzzscratch::dir().path + "/" ASSET_CACHE_DIR).c_str(), 0700) != 0) abort();
    set_log_level(LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzscratch::InRoot in_root;
    if (!fuzz_write_file(ASSET_STATE_FILE, data, size)) abort();

    asset_fetch_state_load();
    const std::map<std::string, std::string> first = entries();
    for (const auto &[path, digest] : first) {
        if (path.empty() || path.find('\t') != std::string::npos || path.find('\n') != std::string::npos) abort();
        if (digest.size() != ASSET_SHA256_HEX_LEN) abort();
    }
    asset_fetch_state_save();
    /* Emptied rather than freed: a table of this size costs more to make than a run. */
    if (g_cache_state->nb_keys) empty_ht(g_cache_state);
    asset_fetch_state_load();
    if (entries() != first) abort();
    if (g_cache_state->nb_keys) empty_ht(g_cache_state);
    return 0;
}
