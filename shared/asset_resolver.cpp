#include "asset_resolver.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "k_log.h"

namespace {

/* Set once at start-up before any reader runs; atomic only so that a late change is not a data
   race, relaxed because nothing else is published with it. */
std::atomic<AssetResolverFn> g_resolver{nullptr};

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

}  // namespace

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
