#include "k_module.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

thread_local char error_text[K_MODULE_ERROR_SIZE];

/* "<what> <name>: error <code>, <description>": the description is dlerror()'s text (or the
   errno text when the loader gave none), trailing line ends and blanks removed. */
void set_error(const char *what, const char *name, const char *loader_text) {
    const int code = errno;
    std::string description = loader_text ? loader_text : (code ? strerror(code) : "");
    while (!description.empty() && (description.back() == '\n' || description.back() == '\r' || description.back() == ' '))
        description.pop_back();
    if (description.empty()) description = "no description";
    snprintf(error_text, sizeof error_text, "%s %s: error %lu, %s", what, name, (unsigned long)code, description.c_str());
    k_log(LOG_DEBUG, "%s", error_text);
}

}  // namespace

K_MODULE *k_module_open(const char *path) {
    __k_assert(path, return NULL);
    error_text[0] = 0;
    (void)dlerror();
    errno = 0;
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *text = dlerror();
        set_error("cannot open", path, text);
        return NULL;
    }
    K_MODULE *module = NULL;
    K_ALLOC(module, K_MODULE, 1);
    if (!module) {
        dlclose(handle);
        snprintf(error_text, sizeof error_text, "cannot open %s: out of memory", path);
        return NULL;
    }
    module->handle = handle;
    return module;
}

void *k_module_symbol(K_MODULE *module, const char *name) {
    __k_assert(module, return NULL);
    __k_assert(module->handle, return NULL);
    __k_assert(name, return NULL);
    error_text[0] = 0;
    (void)dlerror();
    errno = 0;
    void *address = dlsym(module->handle, name);
    /* A symbol may legitimately be at address 0 only with a loader text of NULL; no library
       this system loads has one, so NULL is a failure. */
    if (!address) {
        const char *text = dlerror();
        set_error("no symbol", name, text);
        return NULL;
    }
    return address;
}

int k_module_close(K_MODULE **module) {
    if (!module || !*module) return TRUE;
    int result = TRUE;
    if ((*module)->handle) {
        (void)dlerror();
        errno = 0;
        if (dlclose((*module)->handle) != 0) {
            const char *text = dlerror();
            set_error("cannot close", "module", text);
            result = FALSE;
        }
    }
    free(*module);
    *module = NULL;
    return result;
}

const char *k_module_error(void) { return error_text; }

const char *k_module_suffix(void) { return ".so"; }
