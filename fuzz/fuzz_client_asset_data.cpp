/* Fuzzes the handler of asset data replies into a scratch download cache. The input is a flag
   byte (bit 0: compressed flag, bit 1: the path was requested with the payload's digest, bit 2:
   requested with some other digest, bit 3: leave the payload out), a path up to the first line
   feed, and the payload. Whatever the server says, nothing may appear outside the cache, no
   temporary file may stay behind, a stored file must hold exactly the (inflated) payload, and a
   requested file must have the digest it was requested with. */
#include <fcntl.h>
#include <dirent.h>
#include <ftw.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "asset_fetch.h"
#include "fuzz_scratch_dir.h"
#include "k_log.h"
#include "k_network_msg.h"
#include "k_str.h"
#include "k_zlib.h"

namespace {

std::string hex_sha256(const std::string &bytes) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), d);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

/* A download's temporary: ".dl-<pid>-<n>.part" beside the file it becomes. */
int g_stray = 0;
std::string g_stored; /* "cache/<path>" of the file the reply named */
int count_stray(const char *path, const struct stat *, int type, struct FTW *ftw) {
    const char *base = path + ftw->base;
    const size_t len = strlen(base);
    if (type == FTW_F && strncmp(base, ".dl-", 4) == 0 && len > 5 && strcmp(base + len - 5, ".part") == 0 &&
        g_stored != path)
        g_stray++;
    return 0;
}

std::string read_all(const std::string &path) {
    std::string out;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzzscratch::make("fuzz_asset_data");
    set_log_level(LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    const size_t nl = rest.find('\n');
    const std::string path = rest.substr(0, nl);
    const std::string payload = nl == std::string::npos ? std::string() : rest.substr(nl + 1);
    const bool compressed = flags & 1;

    /* What the file would hold: the payload, or what it inflates to. */
    std::string content = payload;
    bool inflates = true;
    if (compressed) {
        K_STR *src = new_kstr(payload.size() + 1);
        if (!payload.empty()) memcpy(src->data, payload.data(), payload.size());
        src->written = payload.size();
        K_STR *plain = unzip_kstr(src);
        inflates = plain != nullptr;
        if (plain) content.assign(plain->data, plain->written);
        free_kstr(src);
        if (plain) free_kstr(plain);
    }

    fuzzscratch::InRoot in_root;
    /* The last run's files go; the state table is emptied rather than made anew (at its size
       that costs more than a run). */
    nftw(ASSET_CACHE_DIR, fuzzscratch::remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    if (g_cache_state && g_cache_state->nb_keys) empty_ht(g_cache_state);
    asset_fetch_reset();
    const std::string digest = hex_sha256(content);
    if (flags & 2) asset_fetch_track(path.c_str(), digest.c_str());
    if (flags & 4) asset_fetch_track(path.c_str(), std::string(64, '0').c_str());

    NETW_MSG *msg = nullptr;
    if (create_msg(&msg) != TRUE) abort();
    add_bytes_to_msg(msg, path.data(), path.size());
    add_int_to_msg(msg, compressed ? 1 : 0);
    if (!(flags & 8)) add_bytes_to_msg(msg, payload.data(), payload.size());
    const int stored = asset_fetch_handle_data(msg);
    delete_msg(&msg);

    /* Only cache/ below the scratch directory, and no temporary left in it. */
    int fd = open(".", O_RDONLY | O_DIRECTORY);
    if (fd < 0) abort();
    DIR *d = fdopendir(fd);
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..") && strcmp(e->d_name, ASSET_CACHE_DIR)) abort();
    }
    closedir(d);
    g_stray = 0;
    g_stored = std::string(ASSET_CACHE_DIR "/") + path;
    nftw(ASSET_CACHE_DIR, count_stray, 16, FTW_PHYS);
    if (g_stray) abort();

    if (stored) {
        if (!inflates || (flags & 8)) abort();
        if (read_all(std::string(ASSET_CACHE_DIR "/") + path) != content) abort();
        if ((flags & 4) && !(flags & 2) && digest != std::string(64, '0')) abort();
    }
    asset_fetch_untrack(path.c_str());
    return 0;
}
