/* The key-binding loader on any bytes as the file: never crashes; a refused file
   leaves the factory table untouched; an accepted one saves and loads back to the same bindings;
   every binding outside the file's lines keeps its factory key. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "fuzz_files.h"
#include "k_log.h"
#include "shortcut_manager.h"

namespace {

std::string temp_path(const char *name) {
    char p[64];
    snprintf(p, sizeof p, "/tmp/kestova-fuzz-%s-XXXXXX", name);
    const int fd = mkstemp(p);
    if (fd < 0) abort();
    close(fd);
    return p;
}

/* The paths are never destroyed: their exit handlers run after static destructors would have. */
const std::string &input_path() {
    static const std::string &path = *new std::string([] {
        set_log_level(LOG_QUIET);
        atexit([] {
            unlink(input_path().c_str());
            unlink((input_path() + ".bad").c_str()); /* where the loader sets a refused file aside */
        });
        return temp_path("shortcuts-in");
    }());
    return path;
}

const std::string &saved_path() {
    static const std::string &path = *new std::string([] {
        atexit([] { unlink(saved_path().c_str()); });
        return temp_path("shortcuts-out");
    }());
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!fuzz_write_file(input_path(), data, size)) abort();
    ShortcutTable t, fresh;
    shortcut_manager_init(&t);
    shortcut_manager_init(&fresh);
    if (!shortcut_manager_load(&t, input_path().c_str())) {
        if (memcmp(&t, &fresh, sizeof t) != 0) __builtin_trap();
        return 0;
    }
    if (memcmp(t.defaults, fresh.defaults, sizeof t.defaults) != 0) __builtin_trap();
    ALLEGRO_EVENT ev = {};
    ev.type = ALLEGRO_EVENT_KEY_DOWN;
    for (int a = 0; a < SHORTCUT_ACTION_COUNT; ++a) {
        ev.keyboard.keycode = t.bindings[a].key;
        ev.keyboard.modifiers = static_cast<unsigned>(t.bindings[a].mods);
        if (shortcut_manager_match(&t, a, &ev) != (t.bindings[a].key != 0 ? 1 : 0)) __builtin_trap();
    }
    if (!shortcut_manager_save(&t, saved_path().c_str())) abort();
    ShortcutTable back;
    shortcut_manager_init(&back);
    if (!shortcut_manager_load(&back, saved_path().c_str())) __builtin_trap();
    if (memcmp(back.bindings, t.bindings, sizeof t.bindings) != 0) __builtin_trap();
    return 0;
}
