/*
 * Keeps the placement of GUI windows in one JSON file per account name. Loading, saving and
 * resetting turn the name into a path with make_path and stop when it is refused. A load notes how
 * the windows stack, checks and applies the file, fits the windows to the display, puts the
 * stacking back and closes the windows listed here. A file that cannot be applied is set aside or
 * held, and a save skips a held path until a load releases it. The built-in rectangles must be
 * captured before a reset can restore them, and the two are matched by window title.
 */
#include "gui_persist.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

#include "def_table.h"
#include "k_gui_json.h"
#include "k_json.h"
#include "k_log.h"
#include "localization.h"
#include "login_screen.h"

namespace {

// The pointer is dereferenced without a test, so the accessor must have a record to return before
// capture, count or reset is called.
GuiDefaults &defaults() { return *client_gui_defaults_current(); }

/* The windows that always start closed, whatever the saved layout says: localisation key and the
   title used without a translation. */
const struct {
    const char *key, *fallback;
} kStartClosed[] = {
    {"ui.win.moderation", "Moderation"},
    {"ui.win.chat_log_viewer", "Chat Log Viewer"},
    {"ui.win.teleport_spawns", "Teleport \u2014 Spawns"},
    {"ui.win.self_tools", "Self Tools \u2014 Admin / Mod"},
    {"ui.win.edit_player", "Edit Player"},
    {"ui.win.character_inventory", "Character & Inventory"},
    {"ui.win.stat_distribution", "Stat Distribution"},
    {"ui.win.spellbook", "Spellbook"},
    {"ui.win.skillbook", "Skillbook"},
    {"ui.win.quest_log", "Quest Log"},
    {"ui.win.friends", "Friends"},
    {"ui.win.party", "Party"},
    {"ui.win.trade", "Trade"},
    {"ui.win.trade_request", "Trade Request"},
    {"ui.win.party_invite", "Party Invite"},
    {"ui.win.loot_roll", "Loot Roll"},
    {"ui.win.skill_trainer", "Skill Trainer"},
};

// Titles are compared in the language of the moment: a window matches only if its title is exactly
// what loc_get_or now returns for that key and fallback.
bool starts_closed(const char *title) {
    return std::any_of(std::begin(kStartClosed), std::end(kStartClosed),
                       [title](const auto &w) { return strcmp(title, loc_get_or(w.key, w.fallback)) == 0; });
}

template <typename Fn>
void for_each_window(K_GUI_CTX *ctx, Fn fn) {
    // A null context or list visits nothing. The next node is read after fn returns, so fn must
    // not remove the window it is given; client_gui_load collects ids first for that reason.
    for (LIST_NODE *node = ctx && ctx->windows ? ctx->windows->start : nullptr; node; node = node->next)
        fn(static_cast<K_GUI_WINDOW *>(node->ptr));
}

/* Why a layout file that is there cannot be applied, or "" when it can be (as far as a look at it
   tells); "not found" for none. */
std::string layout_trouble(const char *path) {
    char trouble[DEF_TROUBLE_SIZE];
    if (def_file_trouble(path, K_GUI_LAYOUT_FILE_MAX, trouble, sizeof trouble)[0]) return trouble;
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A stream that failed to open has its fail bit set and no end-of-file bit, so it ends here
    // rather than being parsed as empty text.
    if (!in.good() && !in.eof()) return "is unreadable";
    int line = 0, column = 0;
    cJSON *root = k_json_parse_at(text.c_str(), text.size(), &line, &column);
    std::string why;
    // The version is optional: a file without one, or with one that is not a number, is judged on
    // its "windows" list alone.
    const cJSON *version = root ? k_json_get(root, "version") : nullptr;
    if (!root)
        why = "is not valid JSON (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
    else if (!k_json_is_array(k_json_get(root, "windows")))
        why = "has no \"windows\" list";
    else if (cJSON_IsNumber(version) && version->valuedouble != K_GUI_LAYOUT_VERSION)
        /* Another version may mean other things by the same keys: none of it is applied. */
        why = "is of version " + std::to_string(version->valueint) + " (this client reads version " +
              std::to_string(K_GUI_LAYOUT_VERSION) + ")";
    // version points into this tree, so the reason is built as a string of its own before the tree
    // is freed.
    cJSON_Delete(root);
    return why;
}

/* A layout file that is there but is not applied: why, in one line, and the file kept aside (the
   exit's save would write over it) or, when it cannot be, held where it is. A missing file is the
   first run, and says nothing. */
void report_unusable(const char *path, std::string why) {
    if (why == "not found") return;
    if (why.empty()) why = "could not be applied";
    k_log(LOG_WARNING, "client_gui: %s %s \u2014 keeping the built-in window positions", path, why.c_str());
    struct stat st;
    // Only a regular file with something in it is set aside; an empty file or a folder at that
    // path gets the warning alone.
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        def_keep_aside(path, "client_gui", "the window layout will not be saved this run");
}

}  // namespace

int make_path(const char *name, char *out) {
    if (!name || !name[0] || !out) return 0;
    if (strchr(name, '/') || strchr(name, '\\') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        k_log(LOG_WARNING, "client_gui: rejecting suspicious username '%s'", name);
        return 0;
    }
    // snprintf returns the length it needed, so a result of 256 or more means the path was cut.
    // The format adds 16 characters, so a name of 239 bytes still fits and one of 240 is refused,
    // with out emptied.
    const int n = snprintf(out, GUI_LAYOUT_PATH_SIZE, GUI_LAYOUT_PATH_FORMAT, name);
    if (n < 1 || n >= GUI_LAYOUT_PATH_SIZE) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

void client_gui_save(const char *name, K_GUI_CTX *ctx) {
    char path[GUI_LAYOUT_PATH_SIZE];
    if (!ctx || !make_path(name, path)) return;
    if (def_save_held(path)) {
        k_log(LOG_INFO, "client_gui: layout not saved: %s stays as it was", path);
        return;
    }
    // Cleared so that a failure reports its own cause and not an older one; EIO stands in when the
    // save set none.
    errno = 0;
    if (k_gui_save_layout_json(ctx, path) == 0)
        k_log(LOG_INFO, "client_gui: saved layout to %s", path);
    else
        k_log(LOG_WARNING, "client_gui: failed to save layout to %s: %s", path, strerror(errno ? errno : EIO));
}

void client_gui_load(const char *name, K_GUI_CTX *ctx) {
    char path[GUI_LAYOUT_PATH_SIZE];
    if (!ctx || !make_path(name, path)) return;
    struct Stack {
        int id, mode, value, keyless;
    };
    // Taken before the file is applied, because applying it may change these values. Windows past
    // the first 256 are not recorded and keep what the load gives them.
    Stack kept[GUI_ZORDER_KEEP_MAX];
    int count = 0;
    for_each_window(ctx, [&](K_GUI_WINDOW *w) {
        if (count < GUI_ZORDER_KEEP_MAX)
            kept[count++] = {w->id, w->z_order, w->z_value, w->flags & K_GUI_WFLAG_NO_KEY_FOCUS};
    });
    // A hold left by an earlier load ends here; report_unusable sets a new one if the file still
    // cannot be used or moved.
    def_release_hold(path);
    const std::string trouble = layout_trouble(path);
    // The toolkit sees the file only after the check found nothing wrong. If it then refuses it,
    // the check runs again for a reason, and an empty answer becomes "could not be applied".
    if (trouble.empty() && k_gui_load_layout_json(ctx, path) == 0)
        k_log(LOG_INFO, "client_gui: applied saved layout from %s", path);
    else
        report_unusable(path, trouble.empty() ? layout_trouble(path) : trouble);
    /* Whatever the file said (or a display smaller than the one it was saved on): every window
       within reach. */
    client_gui_fit_windows(ctx);
    /* The saved file places windows; it never changes how they stack, nor whether the keyboard's
       focus enters them (a file saved before a panel kept the keys out would let them in). */
    for (int i = 0; i < count; ++i) {
        // Windows are found again by id. The flag is cleared and then set from the kept bit, so a
        // kept 0 wins over a 1 from the file and the reverse.
        k_gui_window_set_zorder(ctx, kept[i].id, kept[i].mode, kept[i].value);
        if (K_GUI_WINDOW *w = k_gui_get_window(ctx, kept[i].id))
            w->flags = (w->flags & ~K_GUI_WFLAG_NO_KEY_FOCUS) | kept[i].keyless;
    }
    // Ids are collected first and closed after the walk, so closing cannot disturb the list while
    // it is being followed.
    int closing[GUI_ZORDER_KEEP_MAX];
    int n = 0;
    for_each_window(ctx, [&](K_GUI_WINDOW *w) {
        if (n < GUI_ZORDER_KEEP_MAX && starts_closed(w->title)) closing[n++] = w->id;
    });
    for (int i = 0; i < n; ++i) k_gui_close_window(ctx, closing[i]);
}

void client_gui_reset_file(const char *name) {
    char path[GUI_LAYOUT_PATH_SIZE];
    if (!make_path(name, path)) return;
    // A file that does not exist is the state wanted, so ENOENT is passed over in silence.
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

void client_gui_capture_defaults(K_GUI_CTX *ctx) {
    GuiDefaults &defs = defaults();
    // Starting from zero makes a second capture replace the first instead of adding to it.
    defs.count = 0;
    for_each_window(ctx, [&defs](K_GUI_WINDOW *w) {
        // This return ends the visit of one window only; the walk goes on, and later windows are
        // skipped in the same way.
        if (defs.count >= GUI_DEFAULTS_MAX) return;
        GuiDefaultPos &d = defs.entries[defs.count++];
        snprintf(d.title, sizeof d.title, "%s", w->title);
        d.x = w->x, d.y = w->y, d.w = w->w, d.h = w->h;
    });
    k_log(LOG_DEBUG, "client_gui: captured %d default window positions", defs.count);
}

int client_gui_default_count(void) { return defaults().count; }

void client_gui_apply_defaults(K_GUI_CTX *ctx) {
    if (!ctx) return;
    const char *party = loc_get_or("ui.win.party", "Party");
    GuiDefaults &defs = defaults();
    for_each_window(ctx, [ctx, party, &defs](K_GUI_WINDOW *w) {
        // The search stops at the recorded count, not at the array's size. Where two entries share
        // a title, the first one gives the rectangle to both windows.
        GuiDefaultPos *const end = defs.entries + defs.count;
        const GuiDefaultPos *d = std::find_if(defs.entries, end,
                                              [w](const GuiDefaultPos &p) { return strcmp(p.title, w->title) == 0; });
        if (d != end) {
            w->x = d->x, w->y = d->y, w->w = d->w, w->h = d->h;
            return;
        }
        // A window with no recorded place is centred only if it stacks normally, has a title bar
        // and is not the party window. On a display 1280 wide, a window of 400 goes to x = 440;
        // one wider than the display goes to 0.
        const float dw = ctx->display_w, dh = ctx->display_h;
        if (w->z_order == K_GUI_ZORDER_NORMAL && !(w->flags & K_GUI_WFLAG_NO_TITLEBAR) && dw > 0 && dh > 0 &&
            strcmp(w->title, party) != 0) {
            w->x = std::max(0.0f, (dw - w->w) / 2);
            w->y = std::max(0.0f, (dh - w->h) / 2);
        }
    });
    /* A window built later keeps its coded position. */
    free(ctx->pending_layout);
    // The pointer and its count are cleared together, so nothing reads the freed entries or frees
    // them twice.
    ctx->pending_layout = nullptr;
    ctx->pending_layout_count = 0;
    k_log(LOG_INFO, "client_gui: applied default window positions (reset)");
}

void client_gui_get_window_pos(K_GUI_CTX *ctx, int window_id, float *x, float *y) {
    if (!ctx || !x || !y || window_id < 0) return;
    const K_GUI_WINDOW *w = k_gui_get_window(ctx, window_id);
    if (!w) return;
    *x = w->x;
    *y = w->y;
}

void client_gui_fit_windows(K_GUI_CTX *ctx) {
    for_each_window(ctx, [ctx](K_GUI_WINDOW *w) {
        if (!w->native_display) k_gui_layout_fit_window(ctx, w);
    });
}

void client_gui_log_open_windows(K_GUI_CTX *ctx) {
    // Checked before the walk so that no window is visited when the lines would not be logged.
    if (get_log_level() < LOG_DEBUG) return;
    for_each_window(ctx, [](const K_GUI_WINDOW *w) {
        if (w->state & K_GUI_WSTATE_OPEN)
            k_log(LOG_DEBUG, "window \"%s\" at %.0f,%.0f %.0fx%.0f", w->title, static_cast<double>(w->x),
                  static_cast<double>(w->y), static_cast<double>(w->w), static_cast<double>(w->h));
    });
}

void client_gui_rescale_window(K_GUI_CTX *ctx, int window_id, float old_default_x, float old_default_y,
                               float new_default_x, float new_default_y, int old_w, int old_h, int new_w, int new_h) {
    // The old sizes are divisors below, so zero or negative ones are refused.
    if (!ctx || window_id < 0 || old_w <= 0 || old_h <= 0) return;
    K_GUI_WINDOW *w = k_gui_get_window(ctx, window_id);
    if (!w) return;
    // Both axes must be within half a pixel of the old default; a window moved along one axis only
    // counts as moved and is scaled on both.
    if (fabsf(w->x - old_default_x) <= 0.5f && fabsf(w->y - old_default_y) <= 0.5f) {
        w->x = new_default_x;
        w->y = new_default_y;
    } else {
        // The product is a float, so nothing is cut to whole pixels: x = 300 on a width of 1000
        // becomes 450 on 1500.
        w->x = w->x * new_w / old_w;
        w->y = w->y * new_h / old_h;
    }
}
