/* Loading shared libraries at run time: open by path, look a symbol up, close, and a per-thread
   text describing the last failure. Stands in for the Windows module calls with dlopen(3)
   (RTLD_NOW | RTLD_LOCAL), dlsym(3) and dlclose(3). */
#pragma once

#include "k_log.h"

#define K_MODULE_ERROR_SIZE 512 /* the per-thread failure text, terminator included */

/* Made by k_module_open, owned by the caller, freed by k_module_close. */
struct K_MODULE {
    void *handle; /* dlopen's handle */
};

K_MODULE *k_module_open(const char *path);               /* NULL on failure, k_module_error() says why */
void *k_module_symbol(K_MODULE *module, const char *name); /* NULL when absent (error text set) */
int k_module_close(K_MODULE **module);                   /* FALSE when unloading failed; freed and NULLed
                                                            either way; NULL or *NULL: TRUE */
const char *k_module_error(void);                        /* this thread's last failure; "" after a success */
const char *k_module_suffix(void);                       /* ".so" */
