/* Layout JSON file and pending layout: see k_gui_layout.h. */
#include "k_gui_layout.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "k_gui_detach.h"
#include "k_gui_json.h"

namespace {

/* Owns a cJSON tree for one scope. */
struct JsonDeleter {
    void operator()(cJSON *json) const { cJSON_Delete(json); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// Reads at most K_GUI_TITLE_SIZE bytes of either title, and case counts. Matching a window against
// a file entry, a pending entry or another window goes through this test.
bool same_title(const char *a, const char *b) { return strncmp(a, b, K_GUI_TITLE_SIZE) == 0; }

// cJSON answers NULL for a missing key, and its cJSON_IsString and cJSON_IsArray tests are false
// for NULL, so callers can hand the result straight to a type test without checking it first.
const cJSON *member(const cJSON *obj, const char *key) { return cJSON_GetObjectItemCaseSensitive(obj, key); }

// The default is put in v before the read, so it survives when the member is absent, not a number
// or out of range. This relies on _gui_json_float leaving its target alone when it fails; int_or
// works the same way.
float float_or(const cJSON *obj, const char *key, float def) {
    float v = def;
    _gui_json_float(member(obj, key), &v);
    return v;
}

int int_or(const cJSON *obj, const char *key, int def) {
    int v = def;
    _gui_json_int(member(obj, key), &v);
    return v;
}

/* A string member that is not empty, else NULL. */
const char *title_of(const cJSON *entry) {
    // The returned text belongs to the JSON tree and lives no longer than it does, which is why
    // everything kept as pending is copied with k_gui_copy_text.
    const cJSON *t = member(entry, "title");
    return cJSON_IsString(t) && t->valuestring && t->valuestring[0] ? t->valuestring : nullptr;
}

/* The state of an entry when it is a number that fits an int. */
bool state_of(const cJSON *entry, int *state) { return _gui_json_int(member(entry, "state"), state) != 0; }

/* A coordinate scaled to the current display; a product beyond the float range (a file saved at
   a tiny display size) counts as 0, like a value that is not a number. */
float scaled(float v, float scale) {
    // For example, a file saved at a display width of 0.001 and loaded at 1920 has a scale of
    // 1920000; a coordinate of 1e35 then exceeds the largest float, becomes infinite, and is
    // returned as 0.
    const float out = v * scale;
    return std::isfinite(out) ? out : 0.0f;
}

// cJSON returns the new item or NULL, so calls can be chained with && and the first failed
// allocation stops the rest of the chain.
bool add_number(cJSON *obj, const char *key, double value) { return cJSON_AddNumberToObject(obj, key, value) != nullptr; }

K_GUI_WINDOW *window_titled(K_GUI_CTX *ctx, const char *title) {
    list_foreach(node, ctx->windows) {
        auto *win = static_cast<K_GUI_WINDOW *>(node->ptr);
        if (win && same_title(win->title, title)) return win;
    }
    return nullptr;
}

/* ------------------------------------------------------------------------------------------ */
/* Saving                                                                                      */

/* A closed window yields its title to a newer window of the same title. */
bool shadowed(K_GUI_CTX *ctx, const K_GUI_WINDOW *win) {
    // An open window or one without a title is written regardless. Of two windows titled "Log", a
    // closed one with id 3 is left out when id 7 exists, whether 7 is open or not; if 3 is open,
    // both are written.
    if ((win->state & K_GUI_WSTATE_OPEN) || !win->title[0]) return false;
    list_foreach(node, ctx->windows) {
        const auto *other = static_cast<const K_GUI_WINDOW *>(node->ptr);
        if (other && other != win && other->id > win->id && same_title(other->title, win->title)) return true;
    }
    return false;
}

// Builds the entry of one keyed splitpane or datagrid and hands the tree to the caller.
// window_entry has already checked the key, the type and that data is not NULL, so every type
// other than a splitpane is treated as a datagrid here.
cJSON *widget_entry(K_GUI_CTX *ctx, const K_GUI_WIDGET *wgt) {
    cJSON *obj = cJSON_CreateObject();
    if (!obj) return nullptr;
    bool ok = cJSON_AddStringToObject(obj, "key", wgt->key) != nullptr;
    if (wgt->type == K_GUI_KIND_SPLITPANE) {
        const auto *sp = static_cast<const K_GUI_SPLITPANE_DATA *>(wgt->data);
        ok = ok && cJSON_AddStringToObject(obj, "kind", "splitpane") && add_number(obj, "ratio", sp->ratio);
    } else {
        const K_GUI_WIDGET *again = k_gui_get_widget(ctx, wgt->id);
        const auto *gd = again && again->data ? static_cast<const K_GUI_DATAGRID_DATA *>(again->data) : nullptr;
        // The count is cut to the size of the fixed arrays that a load fills. If the lookup gives
        // no grid data, the entry is written with 0 columns and empty arrays, which apply_to_grid
        // later ignores.
        const int ncols = gd ? static_cast<int>(std::min<size_t>(gd->ncols, K_GUI_LAYOUT_COLS_MAX)) : 0;
        ok = ok && cJSON_AddStringToObject(obj, "kind", "datagrid") && add_number(obj, "ncols", ncols);
        cJSON *order = cJSON_AddArrayToObject(obj, "order");
        cJSON *visible = cJSON_AddArrayToObject(obj, "visible");
        cJSON *width = cJSON_AddArrayToObject(obj, "width");
        ok = ok && order && visible && width;
        for (int c = 0; ok && c < ncols; c++) {
            // The "order" array is indexed by screen position, while "visible" and "width" are
            // indexed by column. An order of 2, 0, 1 puts column 2 first on screen, yet visible[0]
            // still speaks of column 0. A grid without an order array is written as 0, 1, 2 and so
            // on.
            const size_t at = gd->order ? gd->order[c] : static_cast<size_t>(c);
            const int col = at > static_cast<size_t>(INT_MAX) ? c : static_cast<int>(at);
            // cJSON_AddItemToArray refuses a NULL item, so a number that could not be created also
            // ends the loop with ok false.
            ok = cJSON_AddItemToArray(order, cJSON_CreateNumber(col)) &&
                 cJSON_AddItemToArray(visible, cJSON_CreateNumber(gd->columns[c].visible ? 1 : 0)) &&
                 cJSON_AddItemToArray(width, cJSON_CreateNumber(gd->columns[c].width));
        }
    }
    // The three arrays already hang on obj, so deleting obj frees them and the numbers in them
    // too.
    if (!ok) {
        cJSON_Delete(obj);
        return nullptr;
    }
    return obj;
}

// Writes the window's own members first and its widgets after them. A failure in the first part
// gives up the window and returns NULL; a failure among the widgets costs only those widgets.
cJSON *window_entry(K_GUI_CTX *ctx, const K_GUI_WINDOW *win) {
    cJSON *obj = cJSON_CreateObject();
    if (!obj) return nullptr;
    // While the window lives in a native display, its place inside the main display is in the
    // attached_ members. Those go into the file, because apply_to_window reads x, y, w, h and
    // flags as the attached rectangle and flags.
    const bool native = win->native_display != nullptr;
    bool ok = cJSON_AddStringToObject(obj, "title", win->title) != nullptr;
    ok = ok && add_number(obj, "x", native ? win->attached_x : win->x) &&
         add_number(obj, "y", native ? win->attached_y : win->y) &&
         add_number(obj, "w", native ? win->attached_w : win->w) &&
         add_number(obj, "h", native ? win->attached_h : win->h) &&
         add_number(obj, "state", win->state & K_GUI_WSTATE_LAYOUT_MASK) &&
         add_number(obj, "flags", native ? win->attached_flags : win->flags);
    // The remembered native size and position are the starting values; a live native display
    // overrides them with what it has now. The "native" member written below is what sends a later
    // load into the detach part of apply_to_window.
    if (ok && win->was_detached) {
        float nw = win->native_w, nh = win->native_h;
        int px = win->native_pos_x, py = win->native_pos_y;
        if (native) {
            nw = static_cast<float>(al_get_display_width(win->native_display));
            nh = static_cast<float>(al_get_display_height(win->native_display));
            al_get_window_position(win->native_display, &px, &py);
        }
        ok = add_number(obj, "native", 1) && add_number(obj, "detach_flags", win->detach_flags);
        // Size and position are each written as a pair or not at all. A load replaces a missing
        // size with 0 and a missing position with K_GUI_POS_UNKNOWN, so the absence of a member
        // carries the meaning of unknown.
        if (ok && nw > 0 && nh > 0) ok = add_number(obj, "native_w", nw) && add_number(obj, "native_h", nh);
        if (ok && px != K_GUI_POS_UNKNOWN && py != K_GUI_POS_UNKNOWN)
            ok = add_number(obj, "native_pos_x", px) && add_number(obj, "native_pos_y", py);
    }
    ok = ok && add_number(obj, "z_order", win->z_order) && add_number(obj, "z_value", win->z_value) &&
         add_number(obj, "norm_x", win->norm_x) && add_number(obj, "norm_y", win->norm_y) &&
         add_number(obj, "norm_w", win->norm_w) && add_number(obj, "norm_h", win->norm_h) &&
         add_number(obj, "autofit_flags", win->autofit_flags) && add_number(obj, "autofit_border", win->autofit_border) &&
         add_number(obj, "resize_policy", win->resize_policy);
    if (!ok) {
        cJSON_Delete(obj);
        return nullptr;
    }
    // The array is made when the first keyed splitpane or datagrid turns up, so a window without
    // one has no "widgets" member. The load takes a missing member as no widgets.
    cJSON *widgets = nullptr;
    bool widgets_failed = false;
    if (win->widgets) list_foreach(node, win->widgets) {
        const auto *wgt = static_cast<const K_GUI_WIDGET *>(node->ptr);
        // A widget without a key is passed over because a load could not find it again: pending
        // widget entries are matched by title, key and kind.
        if (!wgt || !wgt->key[0] || !wgt->data ||
            (wgt->type != K_GUI_KIND_SPLITPANE && wgt->type != K_GUI_KIND_DATAGRID))
            continue;
        if (!widgets && !widgets_failed) {
            widgets = cJSON_CreateArray();
            widgets_failed = widgets == nullptr;
        }
        if (!widgets) break; /* the window goes in without its widgets */
        if (cJSON *entry = widget_entry(ctx, wgt)) cJSON_AddItemToArray(widgets, entry);
    }
    // When the add fails, obj has not taken the array over, so it must be deleted here or it would
    // leak.
    if (widgets && !cJSON_AddItemToObject(obj, "widgets", widgets)) cJSON_Delete(widgets);
    return obj;
}

/* ------------------------------------------------------------------------------------------ */
/* Loading                                                                                     */

void apply_to_window(K_GUI_CTX *ctx, K_GUI_WINDOW *win, const cJSON *entry, float sx, float sy) {
    // Positions are scaled to the current display but sizes are not: saved at 1920 wide and loaded
    // at 960, sx is 0.5, so x 800 becomes 400 while w 300 stays 300.
    float x = scaled(float_or(entry, "x", win->x), sx);
    float y = scaled(float_or(entry, "y", win->y), sy);
    float w = float_or(entry, "w", win->w);
    float h = float_or(entry, "h", win->h);
    if (ctx->display_w > 0) {
        // A left edge outside the display restarts at 0: with a width of 1920, x 2000 gives 0, but
        // x 1900 is kept for now. The width is raised to the minimum first and cut to the display
        // second, so on a display narrower than the minimum the display wins.
        if (x < 0 || x > ctx->display_w) x = 0;
        w = std::min(std::max(w, K_GUI_LAYOUT_MIN_SIZE), ctx->display_w);
    }
    if (ctx->display_h > 0) {
        if (y < 0 || y > ctx->display_h) y = 0;
        h = std::min(std::max(h, K_GUI_LAYOUT_MIN_SIZE), ctx->display_h);
    }
    win->x = x;
    win->y = y;
    win->w = w;
    win->h = h;
    // Must come after all four members are set, since it weighs position against size: x 1900 with
    // w 300 on a 1920 display becomes 1620 here.
    k_gui_layout_fit_window(ctx, win);
    int state = win->state;
    state_of(entry, &state);
    // The bits in K_GUI_WSTATE_LAYOUT_MASK come from the file and the rest stay as the window has
    // them. An entry without a usable state leaves the whole value unchanged, as state starts out
    // as the window's own.
    win->state = (state & K_GUI_WSTATE_LAYOUT_MASK) | (win->state & ~K_GUI_WSTATE_LAYOUT_MASK);
    win->flags = int_or(entry, "flags", win->flags);
    win->z_order = int_or(entry, "z_order", win->z_order);
    win->z_value = int_or(entry, "z_value", win->z_value);
    win->autofit_flags = int_or(entry, "autofit_flags", win->autofit_flags);
    win->resize_policy = int_or(entry, "resize_policy", win->resize_policy);
    win->norm_x = float_or(entry, "norm_x", win->norm_x);
    win->norm_y = float_or(entry, "norm_y", win->norm_y);
    win->norm_w = float_or(entry, "norm_w", win->norm_w);
    win->norm_h = float_or(entry, "norm_h", win->norm_h);
    win->autofit_border = float_or(entry, "autofit_border", win->autofit_border);

    int native = 0;
    // Without a nonzero "native" member the window's attached and native members are left as they
    // were.
    if (!_gui_json_int(member(entry, "native"), &native) || native == 0) return;
    // Taken from the scaled and fitted rectangle and the flags just loaded, so this has to follow
    // those steps and come before the detach call below.
    win->attached_x = win->x;
    win->attached_y = win->y;
    win->attached_w = win->w;
    win->attached_h = win->h;
    win->attached_flags = win->flags;
    win->detach_flags = int_or(entry, "detach_flags", 0);
    win->native_w = float_or(entry, "native_w", 0);
    win->native_h = float_or(entry, "native_h", 0);
    win->native_pos_x = int_or(entry, "native_pos_x", K_GUI_POS_UNKNOWN);
    win->native_pos_y = int_or(entry, "native_pos_y", K_GUI_POS_UNKNOWN);
    // Set even if the window is not detached now, so that the next save writes the native
    // placement again.
    win->was_detached = 1;
    // Detaching needs an event queue, an open window and no native display yet. In the other cases
    // the placement is only remembered in the members above.
    if (ctx->event_queue && !win->native_display && (win->state & K_GUI_WSTATE_OPEN))
        k_gui_window_detach(ctx, win->id, win->detach_flags);
}

// Turns one widget entry into a self-contained record: title and key are copied because the JSON
// tree is freed when the load returns. The record is cleared first, so it starts out unspent.
void fill_pending_widget(K_GUI_PENDING_WIDGET *pw, const char *title, const char *key, const cJSON *entry, bool grid) {
    *pw = K_GUI_PENDING_WIDGET{};
    k_gui_copy_text(pw->title, sizeof pw->title, title);
    k_gui_copy_text(pw->key, sizeof pw->key, key);
    if (!grid) {
        pw->kind = K_GUI_KIND_SPLITPANE;
        pw->ratio = float_or(entry, "ratio", 0.5f);
        return;
    }
    pw->kind = K_GUI_KIND_DATAGRID;
    // The arrays in the record have a fixed size, so a negative count becomes 0 and one that is
    // too large becomes K_GUI_LAYOUT_COLS_MAX before it is used as a loop bound.
    pw->ncols = std::clamp(int_or(entry, "ncols", 0), 0, K_GUI_LAYOUT_COLS_MAX);
    const cJSON *order = member(entry, "order"), *visible = member(entry, "visible"), *width = member(entry, "width");
    const int n_order = cJSON_IsArray(order) ? cJSON_GetArraySize(order) : 0;
    const int n_visible = cJSON_IsArray(visible) ? cJSON_GetArraySize(visible) : 0;
    const int n_width = cJSON_IsArray(width) ? cJSON_GetArraySize(width) : 0;
    for (int c = 0; c < pw->ncols; c++) {
        // Arrays shorter than ncols are filled up with defaults. With ncols 4 and an order of 2, 0
        // in the file, the record holds 2, 0, 2, 3; missing columns count as visible, and a width
        // of 0 means that apply_to_grid leaves the width alone.
        pw->order[c] = c;
        if (c < n_order) _gui_json_int(cJSON_GetArrayItem(order, c), &pw->order[c]);
        int v = 1;
        if (c < n_visible) _gui_json_int(cJSON_GetArrayItem(visible, c), &v);
        pw->visible[c] = v != 0 ? 1 : 0;
        pw->width[c] = 0;
        if (c < n_width) _gui_json_float(cJSON_GetArrayItem(width, c), &pw->width[c]);
    }
}

// Replaces the pending windows with the entries that no window took. The old array goes first, so
// when nothing is left or memory runs out the context holds none. With n 0, consumed may be NULL:
// left is then 0 and the array is not read.
void hold_pending_windows(K_GUI_CTX *ctx, const cJSON *windows, const int *consumed, int n, float sx, float sy) {
    free(ctx->pending_layout);
    ctx->pending_layout = nullptr;
    ctx->pending_layout_count = 0;
    int left = 0;
    for (int i = 0; i < n; i++) left += !consumed[i];
    if (left == 0 || !K_ALLOC(ctx->pending_layout, K_GUI_PENDING_GEOM, static_cast<size_t>(left))) return;
    int i = 0;
    for (const cJSON *entry = windows->child; entry && i < n; entry = entry->next, i++) {
        if (consumed[i]) continue;
        const char *title = title_of(entry);
        // Such an entry is dropped. With two entries titled "Log" and one window "Log", the window
        // has taken the first entry and the second ends here. The array may therefore be larger
        // than the count, which rises only for filled records.
        if (!title || window_titled(ctx, title)) continue;
        K_GUI_PENDING_GEOM &pg = ctx->pending_layout[ctx->pending_layout_count++];
        k_gui_copy_text(pg.title, sizeof pg.title, title);
        pg.x = scaled(float_or(entry, "x", 0), sx);
        pg.y = scaled(float_or(entry, "y", 0), sy);
        pg.w = scaled(float_or(entry, "w", 0), sx);
        pg.h = scaled(float_or(entry, "h", 0), sy);
        int state = 0;
        state_of(entry, &state);
        pg.state = state & K_GUI_WSTATE_LAYOUT_MASK;
        pg.consumed = 0;
    }
}

// Takes the widgets of every titled entry, including those applied to existing windows, because a
// widget's values are applied when its key is set. The first pass counts an upper bound for the
// allocation and the second fills in the usable entries.
void hold_pending_widgets(K_GUI_CTX *ctx, const cJSON *windows) {
    free(ctx->pending_widgets);
    ctx->pending_widgets = nullptr;
    ctx->pending_widgets_count = 0;
    size_t total = 0;
    for (const cJSON *entry = windows->child; entry; entry = entry->next) {
        const cJSON *widgets = member(entry, "widgets");
        if (cJSON_IsArray(widgets)) total += static_cast<size_t>(cJSON_GetArraySize(widgets));
    }
    if (total == 0 || !K_ALLOC(ctx->pending_widgets, K_GUI_PENDING_WIDGET, total)) return;
    size_t filled = 0;
    for (const cJSON *entry = windows->child; entry; entry = entry->next) {
        const char *title = title_of(entry);
        const cJSON *widgets = member(entry, "widgets");
        if (!title || !cJSON_IsArray(widgets)) continue;
        for (const cJSON *wj = widgets->child; wj && filled < total; wj = wj->next) {
            const cJSON *key = member(wj, "key"), *kind = member(wj, "kind");
            if (!cJSON_IsString(key) || !key->valuestring || !key->valuestring[0] || !cJSON_IsString(kind) ||
                !kind->valuestring)
                continue;
            // An entry of another kind is skipped, so it takes up no record and does not disturb
            // its neighbours.
            const bool split = strcmp(kind->valuestring, "splitpane") == 0;
            const bool grid = strcmp(kind->valuestring, "datagrid") == 0;
            if (!split && !grid) continue;
            fill_pending_widget(&ctx->pending_widgets[filled++], title, key->valuestring, wj, grid);
        }
    }
    ctx->pending_widgets_count = static_cast<int>(filled);
}

void apply_to_grid(K_GUI_CTX *ctx, int id, const K_GUI_PENDING_WIDGET &pw) {
    // The saved indexes mean something only for the same number of columns, so on a mismatch the
    // grid keeps its visibility, widths and order altogether.
    if (pw.ncols <= 0 || pw.ncols != k_gui_datagrid_get_column_count(ctx, id)) return;
    for (int c = 0; c < pw.ncols; c++) {
        k_gui_datagrid_set_column_visible(ctx, id, c, pw.visible[c] != 0);
        if (pw.width[c] > 0) k_gui_datagrid_set_column_width(ctx, id, c, std::max(K_GUI_DATAGRID_MIN_COL_W, pw.width[c]));
    }
    // Sorts by selection: before step i, positions below i are settled, so the search starts at i.
    // For an order of 2, 0, 1 on a grid showing 0, 1, 2, column 2 moves from position 2 to 0, and
    // the other two are then in place. An index that is not found, such as a repeated one, moves
    // nothing.
    for (int i = 0; i < pw.ncols; i++) {
        for (int j = i; j < pw.ncols; j++) {
            if (k_gui_datagrid_get_column_at(ctx, id, j) != pw.order[i]) continue;
            if (j != i) k_gui_datagrid_move_column(ctx, id, j, i);
            break;
        }
    }
}

}  // namespace

void k_gui_layout_fit_window(const K_GUI_CTX *ctx, K_GUI_WINDOW *win) {
    if (!ctx || !win) return;
    // The size is cut first, so room - size is not negative and the clamp gets valid bounds. With
    // room 1920, size 2500 becomes 1920 at position 0. Values that are not finite are left alone,
    // and the form !(room > 0) also turns away a NaN.
    const auto fit = [](float &pos, float &size, float room) {
        if (!(room > 0) || !std::isfinite(pos) || !std::isfinite(size)) return;
        size = std::min(size, room);
        pos = std::clamp(pos, 0.0f, room - size);
    };
    fit(win->x, win->w, ctx->display_w);
    fit(win->y, win->h, ctx->display_h);
}

// Builds the whole tree in memory before the file is touched, so running out of memory in the root
// members leaves the old file as it was. The display size goes in because the load derives its
// scale from it.
int k_gui_save_layout_json(K_GUI_CTX *ctx, const char *filepath) {
    __k_assert(ctx, return -1);
    __k_assert(filepath, return -1);
    JsonPtr root(cJSON_CreateObject());
    if (!root || !add_number(root.get(), "version", K_GUI_LAYOUT_VERSION) || !add_number(root.get(), "display_w", ctx->display_w) ||
        !add_number(root.get(), "display_h", ctx->display_h))
        return -1;
    cJSON *windows = cJSON_AddArrayToObject(root.get(), "windows");
    if (!windows) return -1;
    if (ctx->windows) list_foreach(node, ctx->windows) {
        const auto *win = static_cast<const K_GUI_WINDOW *>(node->ptr);
        if (!win || win->removed || shadowed(ctx, win)) continue;
        // A window whose entry could not be built is left out and the save goes on with the
        // others.
        if (cJSON *entry = window_entry(ctx, win)) cJSON_AddItemToArray(windows, entry);
    }
    return _gui_json_write_file(root.get(), filepath);
}

int k_gui_load_layout_json(K_GUI_CTX *ctx, const char *filepath) {
    __k_assert(ctx, return -1);
    __k_assert(filepath, return -1);
    int missing = 0;
    JsonPtr root(_gui_json_read_file(filepath, K_GUI_LAYOUT_FILE_MAX, &missing));
    if (!root) {
        if (missing) k_log(LOG_DEBUG, "k_gui_load_layout_json: %s not found (first run?)", filepath);
        return -1;
    }
    const cJSON *windows = member(root.get(), "windows");
    if (!cJSON_IsArray(windows)) return -1;

    // A saved width of 1920 on a display now 960 wide gives sx 0.5. If either size is missing or
    // 0, that axis keeps a scale of 1. The two reads can share saved, as a failed read ends its
    // condition before the value is looked at.
    float sx = 1, sy = 1, saved = 0;
    if (_gui_json_float(member(root.get(), "display_w"), &saved) && saved > 0 && ctx->display_w > 0)
        sx = ctx->display_w / saved;
    if (_gui_json_float(member(root.get(), "display_h"), &saved) && saved > 0 && ctx->display_h > 0)
        sy = ctx->display_h / saved;

    const int n = cJSON_GetArraySize(windows);
    std::unique_ptr<int, decltype(&free)> consumed_buf(nullptr, &free);
    if (n > 0) {
        int *consumed = nullptr;
        // The flags are read before they are written, so this counts on K_ALLOC handing out zeroed
        // memory. Failing here still leaves windows and pending layout untouched.
        if (!K_ALLOC(consumed, int, static_cast<size_t>(n))) return -1;
        consumed_buf.reset(consumed);
    }
    int *consumed = consumed_buf.get();
    std::vector<const cJSON *> entries;
    entries.reserve(static_cast<size_t>(n));
    // cJSON arrays are linked lists that are walked from the head for each index; the vector gives
    // the nested loops below direct access.
    for (const cJSON *e = windows->child; e; e = e->next) entries.push_back(e);

    /* A closed entry yields to a later open entry of the same title. */
    for (int i = 0; i < n; i++) {
        int state = 0;
        // An entry without a usable state counts as closed. If "Log" is closed in entry 0 and open
        // in entry 2, entry 0 is marked consumed and so reaches neither a window nor the pending
        // array.
        const bool open = state_of(entries[i], &state) && (state & K_GUI_WSTATE_OPEN);
        const cJSON *title = member(entries[i], "title");
        if (consumed[i] || open || !cJSON_IsString(title) || !title->valuestring) continue;
        for (int j = i + 1; j < n; j++) {
            int later = 0;
            const cJSON *other = member(entries[j], "title");
            if (state_of(entries[j], &later) && (later & K_GUI_WSTATE_OPEN) && cJSON_IsString(other) &&
                other->valuestring && strcmp(other->valuestring, title->valuestring) == 0) {
                consumed[i] = 1;
                break;
            }
        }
    }

    if (ctx->windows) list_foreach(node, ctx->windows) {
        auto *win = static_cast<K_GUI_WINDOW *>(node->ptr);
        if (!win) continue;
        // Each window takes the first entry of its title that is still free, so two windows of the
        // same title take two entries in list order.
        for (int i = 0; i < n; i++) {
            const cJSON *title = member(entries[i], "title");
            if (consumed[i] || !cJSON_IsString(title) || !title->valuestring || !same_title(title->valuestring, win->title))
                continue;
            consumed[i] = 1;
            apply_to_window(ctx, win, entries[i], sx, sy);
            break;
        }
    }
    // Runs after the matching because it reads the consumed flags. Both calls copy what they keep,
    // since the tree is freed on return.
    hold_pending_windows(ctx, windows, consumed, n, sx, sy);
    hold_pending_widgets(ctx, windows);
    return 0;
}

void k_gui_widget_set_key(K_GUI_CTX *ctx, int id, const char *key) {
    __k_assert(ctx, return);
    K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, id);
    if (!wgt) return;
    // The key is stored even if nothing can be applied; an empty key or a widget outside the
    // context's windows stops there.
    k_gui_copy_text(wgt->key, sizeof wgt->key, key);
    if (!wgt->key[0]) return;
    const K_GUI_WINDOW *win = _find_widget_window(ctx->windows, id, nullptr, nullptr);
    if (!win || !ctx->pending_widgets) return;
    for (int i = 0; i < ctx->pending_widgets_count; i++) {
        K_GUI_PENDING_WIDGET &pw = ctx->pending_widgets[i];
        if (pw.consumed || !same_title(pw.title, win->title) || strncmp(pw.key, wgt->key, K_GUI_KEY_SIZE) != 0 ||
            pw.kind != wgt->type)
            continue;
        // A datagrid needs its columns before its key is set: an entry for 5 columns that meets a
        // grid with none changes nothing in apply_to_grid and is spent all the same.
        if (pw.kind == K_GUI_KIND_SPLITPANE)
            k_gui_splitpane_set_ratio(ctx, id, pw.ratio);
        else
            apply_to_grid(ctx, id, pw);
        pw.consumed = 1;
        return;
    }
}
