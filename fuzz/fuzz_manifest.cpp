/* Fuzzes the asset manifest's message decoder: the bytes are read as a message first, and every
   entry the decoder keeps must be one a client can store (a path that stays below its root, names
   nothing the cache keeps for itself, and a digest of 64 lower-case hexadecimal digits), in message order, and a manifest made of them
   encodes and decodes to the same entries. */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "asset_manifest.h"
#include "k_network_msg.h"

namespace {

struct Entry {
    std::string path, digest;
    uint32_t size;
    bool operator==(const Entry &o) const { return path == o.path && digest == o.digest && size == o.size; }
};

K_STR *copy_of(const uint8_t *data, size_t size) {
    K_STR *s = new_kstr(size + 1);
    if (s && size) memcpy(s->data, data, size);
    if (s) s->written = size;
    return s;
}

/* The safety rule written out again, independently of the module's own test. */
bool path_is_safe(const std::string &p) {
    if (p.empty() || p.size() >= ASSET_PATH_SIZE || p[0] == '/') return false;
    if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) return false;
    for (unsigned char c : p)
        if (c < 0x20 || c == 0x7f || c == '\\') return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = p.find('/', start);
        const std::string part = p.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

/* Names the cache keeps for itself, written out again: its state and manifest files at the top
   (each also with ".tmp" and anything after it, the new files of their saves) and, in any
   component, a download being written. */
bool path_is_reserved(const std::string &p) {
    for (const std::string top : {".asset_state", "manifest_cache.txt"})
        if (p == top || p.rfind(top + ".tmp", 0) == 0) return true;
    size_t start = 0;
    for (;;) {
        const size_t slash = p.find('/', start);
        const std::string part = p.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.size() >= 9 && part.compare(0, 4, ".dl-") == 0 && part.compare(part.size() - 5, 5, ".part") == 0)
            return true;
        if (slash == std::string::npos) return false;
        start = slash + 1;
    }
}

bool digest_is_valid(const std::string &d) {
    if (d.size() != ASSET_SHA256_HEX_LEN) return false;
    for (char c : d)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

/* What the decoder should keep, taken from the message with the message's own accessors. */
bool expected_entries(K_STR *bytes, std::vector<Entry> *out) {
    NETW_MSG *m = make_msg_from_str(bytes);
    if (!m) return false;
    int type = -1, count = 0;
    bool ok = get_int_from_msg(m, &type) && type == MANIFEST_MSG_TYPE && get_int_from_msg(m, &count);
    for (int i = 0; ok && i < count; ++i) {
        K_STR *path = nullptr, *digest = nullptr;
        int size = 0;
        if (!get_kstr_from_msg(m, &path)) break;
        if (!get_kstr_from_msg(m, &digest)) {
            free_kstr(path);
            break;
        }
        if (!get_int_from_msg(m, &size)) {
            free_kstr(path);
            free_kstr(digest);
            break;
        }
        const std::string p(path->data ? path->data : "", path->data ? path->written : 0);
        const std::string d(digest->data ? digest->data : "", digest->data ? digest->written : 0);
        if (p.find('\0') == std::string::npos && path_is_safe(p) && !path_is_reserved(p) && digest_is_valid(d) &&
            size >= 0)
            out->push_back({p, d, static_cast<uint32_t>(size)});
        free_kstr(path);
        free_kstr(digest);
    }
    delete_msg(&m);
    return ok;
}

std::vector<Entry> entries_of(LIST *list) {
    std::vector<Entry> v;
    list_foreach(node, list) {
        const AssetEntry *e = static_cast<const AssetEntry *>(node->ptr);
        /* Every kept field is terminated inside its buffer. */
        if (!memchr(e->relative_path, '\0', sizeof e->relative_path) || e->sha256[ASSET_SHA256_HEX_LEN] != '\0')
            __builtin_trap();
        v.push_back({e->relative_path, e->sha256, e->size});
    }
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    K_STR *in = copy_of(data, size);
    if (!in) return 0;
    std::vector<Entry> want;
    const bool decodable = expected_entries(in, &want);
    LIST *list = manifest_from_netmsg(in);
    if (!decodable) {
        if (list) __builtin_trap();
        free_kstr(in);
        return 0;
    }
    if (!list) __builtin_trap();
    const std::vector<Entry> got = entries_of(list);
    for (const Entry &e : got)
        if (!path_is_safe(e.path) || !manifest_path_is_safe(e.path.c_str()) || path_is_reserved(e.path) ||
            !digest_is_valid(e.digest))
            __builtin_trap();
    if (got != want) __builtin_trap();

    /* What was kept travels again unchanged. */
    K_STR *form = manifest_to_netmsg(list);
    if (!form) __builtin_trap();
    LIST *again = manifest_from_netmsg(form);
    if (!again || entries_of(again) != got) __builtin_trap();
    manifest_free(&again);
    free_kstr(form);
    manifest_free(&list);
    free_kstr(in);
    return 0;
}
