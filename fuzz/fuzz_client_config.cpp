/* The client configuration loader on any bytes: never crashes, whatever it loads has passed its
   range check (a second check finds nothing to fix), and its texts stay terminated. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "config.h"
#include "def_table.h"
#include "fuzz_files.h"
#include "k_log.h"

namespace {

/* Never destroyed: the exit handler below runs after static destructors would have. */
const std::string &file_path() {
    static const std::string &path = *new std::string([] {
        char p[] = "/tmp/kestova-fuzz-client-config-XXXXXX.json";
        const int fd = mkstemps(p, 5);
        if (fd < 0) abort();
        close(fd);
        set_log_level(LOG_QUIET);
        atexit([] {
            unlink(file_path().c_str());
            /* Where the loader sets an unusable file aside, each name in turn. */
            for (int n = 0; n < DEF_SET_ASIDE_MAX; ++n)
                unlink((file_path() + DEF_SET_ASIDE_SUFFIX + (n ? "." + std::to_string(n) : "")).c_str());
        });
        return std::string(p);
    }());
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!fuzz_write_file(file_path(), data, size)) abort();
    ClientConfig c;
    client_config_defaults(&c);
    if (client_config_load(&c, file_path().c_str()) == 0 && client_config_validate(&c) != 0) __builtin_trap();
    if (!fuzz_terminated(c.server_host) || !fuzz_terminated(c.ssl_ca) || !fuzz_terminated(c.active_locale) ||
        !fuzz_terminated(c.theme))
        __builtin_trap();
    return 0;
}
