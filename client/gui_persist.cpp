#include "gui_persist.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "k_log.h"
#include "login_screen.h"

int make_path(const char *name, char *out) {
    if (!name || !name[0] || !out) return 0;
    if (strchr(name, '/') || strchr(name, '\\') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        k_log(LOG_WARNING, "client_gui: rejecting suspicious username '%s'", name);
        return 0;
    }
    const int n = snprintf(out, GUI_LAYOUT_PATH_SIZE, GUI_LAYOUT_PATH_FORMAT, name);
    if (n < 1 || n >= GUI_LAYOUT_PATH_SIZE) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

void client_gui_reset_file(const char *name) {
    char path[GUI_LAYOUT_PATH_SIZE];
    if (!make_path(name, path)) return;
    if (remove(path) == 0)
        k_log(LOG_INFO, "client_gui: deleted %s", path);
    else if (errno != ENOENT)
        k_log(LOG_WARNING, "client_gui: cannot delete %s: %s", path, strerror(errno));
}

int client_gui_reset_last_login(void) {
    char name[LOGIN_NAME_SIZE];
    if (!login_read_last_name(name, sizeof name)) return 0;
    client_gui_reset_file(name);
    return 1;
}
