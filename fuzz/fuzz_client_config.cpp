/* The client configuration loader on any bytes: never crashes, and whatever it loads has passed
   its range check (a second check finds nothing to fix). */
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "config.h"
#include "k_log.h"

namespace {
const char *file_path() {
    static char path[] = "/tmp/kestova-fuzz-client-config-XXXXXX.json";
    static bool made = false;
    if (!made) {
        const int fd = mkstemps(path, 5);
        if (fd < 0) abort();
        close(fd);
        made = true;
        set_log_level(LOG_QUIET);
    }
    return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *path = file_path();
    FILE *f = fopen(path, "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    ClientConfig c;
    client_config_defaults(&c);
    if (client_config_load(&c, path) == 0 && client_config_validate(&c) != 0) __builtin_trap();
    return 0;
}
