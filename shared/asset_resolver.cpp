#include "asset_resolver.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <sys/stat.h>

#include "k_log.h"

namespace {

/* Set once at start-up before any reader runs; atomic only so that a late change is not a data
   race, relaxed because nothing else is published with it. */
std::atomic<AssetResolverFn> g_resolver{nullptr};

/* The view's overlay folder ("" none); written only where the hook is installed. */
char g_overlay[ASSET_OVERLAY_DIR_SIZE];

struct FreeDeleter {
    void operator()(char *p) const { free(p); }
};

/* Writes "assets/<name>" into out; FALSE (and out empty) when it does not fit. */
int package_path(const char *name, char *out, size_t size) {
    const int n = snprintf(out, size, "%s/%s", ASSET_PACKAGE_DIR, name);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        k_log(LOG_WARNING, "asset_path: path of '%s' does not fit %zu bytes", name, size);
        out[0] = '\0';
        return FALSE;
    }
    return TRUE;
}

/* The resolution proper, for a name already found safe. */
char *resolve_checked(const char *name, char *out, size_t size) {
    const AssetResolverFn hook = g_resolver.load(std::memory_order_relaxed);
    if (!hook) return package_path(name, out, size) ? out : NULL;

    /* The hook gets one byte more than the caller has, so that an answer it had to cut (it then
       fills the whole scratch) is told apart from one that fits the caller's buffer exactly. */
    if (size == SIZE_MAX) {
        k_log(LOG_WARNING, "asset_path: buffer size %zu for '%s' is not usable", size, name);
        out[0] = '\0';
        return NULL;
    }
    char *scratch_raw = NULL;
    K_ALLOC(scratch_raw, char, size + 1);
    __k_assert(scratch_raw, out[0] = '\0'; return NULL);
    std::unique_ptr<char, FreeDeleter> scratch(scratch_raw);

    const char *answer = hook(name, scratch.get(), size + 1);
    if (!answer) {
        out[0] = '\0';
        return NULL;
    }
    const size_t len = strnlen(answer, size);
    if (len >= size) {
        k_log(LOG_WARNING, "asset_path: resolved path of '%s' does not fit %zu bytes", name, size);
        out[0] = '\0';
        return NULL;
    }
    memmove(out, answer, len);
    out[len] = '\0';
    return out;
}

/* "<a>/<b>/<c>" (b may be empty: "<a>/<c>") into out; false (out empty) when it does not fit. */
bool join3(char *out, size_t size, std::string_view a, std::string_view b, std::string_view c) {
    const size_t need = a.size() + 1 + (b.empty() ? 0 : b.size() + 1) + c.size();
    if (need >= size) {
        out[0] = '\0';
        return false;
    }
    char *p = out;
    p = static_cast<char *>(memcpy(p, a.data(), a.size())) + a.size();
    *p++ = '/';
    if (!b.empty()) {
        p = static_cast<char *>(memcpy(p, b.data(), b.size())) + b.size();
        *p++ = '/';
    }
    memcpy(p, c.data(), c.size());
    p[c.size()] = '\0';
    return true;
}

/* Where folder lies in the view: the part below its root (empty for the root itself) and
   whether that root is the overlay; false for a folder in neither root, or without an overlay. */
bool in_view(const char *folder, std::string_view *below, bool *in_overlay) {
    if (!g_overlay[0]) return false;
    const std::string_view f(folder);
    for (const std::string_view root : {std::string_view(g_overlay), std::string_view(ASSET_PACKAGE_DIR)}) {
        if (!f.starts_with(root) || (f.size() > root.size() && f[root.size()] != '/')) continue;
        *below = f.size() > root.size() ? f.substr(root.size() + 1) : std::string_view();
        *in_overlay = root.data() == g_overlay;
        return true;
    }
    return false;
}

}  // namespace

void asset_path_set_overlay(const char *dir) {
    const size_t len = dir ? strlen(dir) : 0;
    if (len >= sizeof g_overlay) {
        k_log(LOG_WARNING, "asset_path: overlay folder of %zu bytes does not fit; folders are read as they stand", len);
        g_overlay[0] = '\0';
        return;
    }
    /* The package over itself would be no overlay at all. */
    if (len && strcmp(dir, ASSET_PACKAGE_DIR) == 0) {
        g_overlay[0] = '\0';
        return;
    }
    memcpy(g_overlay, dir ? dir : "", len + 1);
}

char *asset_path_in_folder(const char *folder, const char *name, char *out, size_t size) {
    if (!out || size == 0) return NULL;
    out[0] = '\0';
    if (!folder || !name) return NULL;
    std::string_view below;
    bool in_overlay = false;
    if (!in_view(folder, &below, &in_overlay)) return join3(out, size, folder, {}, name) ? out : NULL;
    if (join3(out, size, g_overlay, below, name)) {
        struct stat st;
        if (stat(out, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return out;
    }
    return join3(out, size, ASSET_PACKAGE_DIR, below, name) ? out : NULL;
}

char *asset_path_folder_twin(const char *folder, char *out, size_t size) {
    if (!out || size == 0) return NULL;
    out[0] = '\0';
    std::string_view below;
    bool in_overlay = false;
    if (!folder || !in_view(folder, &below, &in_overlay)) return NULL;
    const std::string_view other = in_overlay ? std::string_view(ASSET_PACKAGE_DIR) : std::string_view(g_overlay);
    if (below.empty()) {
        if (other.size() >= size) return NULL;
        memcpy(out, other.data(), other.size());
        out[other.size()] = '\0';
        return out;
    }
    /* join3 with an empty middle: "<other>/<below>". */
    return join3(out, size, other, {}, below) ? out : NULL;
}

void asset_path_set_resolver(AssetResolverFn fn) { g_resolver.store(fn, std::memory_order_relaxed); }

int asset_path_has_resolver(void) { return g_resolver.load(std::memory_order_relaxed) ? 1 : 0; }

int asset_path_is_safe(const char *name) {
    if (!name) return 0;
    if (name[0] == '/') return 0;
    if (strchr(name, '\\')) return 0;
    /* A drive prefix makes the rest of the name relative to another drive's folder. */
    if (((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':') return 0;
    const char *component = name;
    for (;;) {
        const char *slash = strchr(component, '/');
        const size_t len = slash ? static_cast<size_t>(slash - component) : strlen(component);
        if ((len == 1 && component[0] == '.') || (len == 2 && component[0] == '.' && component[1] == '.')) return 0;
        if (!slash) break;
        component = slash + 1;
    }
    return 1;
}

char *asset_path_resolve(const char *name, char *out, size_t size) {
    if (!out || size == 0) return NULL;
    if (!name) {
        out[0] = '\0';
        return NULL;
    }
    if (!asset_path_is_safe(name)) {
        k_log(LOG_WARNING, "asset_path: refusing unsafe asset name '%s'", name);
        out[0] = '\0';
        return NULL;
    }
    return resolve_checked(name, out, size);
}

int asset_load_dir(const char *name, AssetDirLoaderFn loader) {
    if (!name || name[0] == '\0' || !loader) return 0;
    if (!asset_path_is_safe(name)) {
        k_log(LOG_WARNING, "asset_path: refusing unsafe asset directory '%s'", name);
        return 0;
    }
    char package[ASSET_DIR_PATH_MAX];
    const int have_package = package_path(name, package, sizeof package);

    char resolved[ASSET_DIR_PATH_MAX];
    const char *path = NULL;
    if (asset_path_has_resolver()) path = resolve_checked(name, resolved, sizeof resolved);
    else if (have_package) path = package;

    /* A hook that does not know the directory, or whose path cannot be held, leaves the
       package copy. */
    if (!path) return have_package ? loader(package) : 0;

    const int count = loader(path);
    if (count > 0) return count;
    if (have_package && strcmp(path, package) != 0) return loader(package);
    return count;
}
