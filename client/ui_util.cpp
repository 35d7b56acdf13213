/* Helpers of the client windows: see ui_util.h. */
#include "ui_util.h"

#include <cstdint>
#include <cstring>

#include "k_gui_ops.h"

namespace {

/* The windows the last hide took off the screen, for the next show. */
struct HiddenWindows {
    int ids[UI_UTIL_HIDDEN_MAX];
    int count;
};
HiddenWindows g_hidden = {};

unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

bool listed(const int *ids, int count, int id) {
    for (int i = 0; ids && i < count; ++i)
        if (ids[i] == id) return true;
    return false;
}

}  // namespace

int ui_util_filter_match(const char *text, const char *filter) {
    if (!filter || !*filter) return 1;
    if (!text) return 0;
    const size_t n = strlen(text), m = strlen(filter);
    if (m > n) return 0;
    const unsigned char *t = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *f = reinterpret_cast<const unsigned char *>(filter);
    for (size_t i = 0; i + m <= n; ++i) {
        size_t k = 0;
        while (k < m && fold(t[i + k]) == fold(f[k])) ++k;
        if (k == m) return 1;
    }
    return 0;
}

int ui_util_str_hash(const char *text) {
    uint32_t h = UI_UTIL_HASH_SEED;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); p && *p; ++p) h = h * 33u + *p;
    return static_cast<int>(h);
}

int ui_util_add_tooltip_area(K_GUI_CTX *ctx, int window, float w, float h, const char *tooltip) {
    if (!ctx || window < 0) return -1;
    const int id = k_gui_add_label(ctx, window, "", 0, 0, w, h, K_GUI_ALIGN_LEFT);
    if (id >= 0) k_gui_widget_set_tooltip(ctx, id, tooltip);
    return id;
}

int ui_util_covered_by_window_above(K_GUI_CTX *ctx, int window, float x, float y) {
    if (!ctx || window < 0 || !ctx->windows) return 0;
    bool met = false;
    list_foreach(node, ctx->windows) {
        const K_GUI_WINDOW *w = static_cast<const K_GUI_WINDOW *>(node->ptr);
        if (!w) continue;
        if (!met) {
            met = w->id == window;
            continue;
        }
        if ((w->state & (K_GUI_WSTATE_OPEN | K_GUI_WSTATE_MINIMISED)) != K_GUI_WSTATE_OPEN) continue;
        if (x >= w->x && x < w->x + w->w && y >= w->y && y < w->y + w->h) return 1;
    }
    return 0;
}

int ui_util_content_origin(K_GUI_CTX *ctx, int window, float *x, float *y) {
    const K_GUI_WINDOW *w = ctx && window >= 0 ? k_gui_get_window(ctx, window) : nullptr;
    if (!w) return 0;
    const float title = (w->flags & K_GUI_WFLAG_NO_TITLEBAR) ? 0.0f : w->titlebar_h;
    if (x) *x = w->x - w->scroll_x;
    if (y) *y = w->y + title - w->scroll_y;
    return 1;
}

void ui_util_hide_windows(K_GUI_CTX *ctx, const int *ids, int count) {
    g_hidden.count = 0;
    if (!ctx || !ctx->windows) return;
    list_foreach(node, ctx->windows) {
        if (g_hidden.count >= UI_UTIL_HIDDEN_MAX) break;
        K_GUI_WINDOW *w = static_cast<K_GUI_WINDOW *>(node->ptr);
        if (!w || !(w->state & K_GUI_WSTATE_OPEN)) continue;
        if (w->z_order != K_GUI_ZORDER_FIXED && !listed(ids, count, w->id)) continue;
        w->state &= ~K_GUI_WSTATE_OPEN;
        g_hidden.ids[g_hidden.count++] = w->id;
    }
}

void ui_util_restore_windows(K_GUI_CTX *ctx) {
    for (int i = 0; ctx && i < g_hidden.count; ++i)
        if (K_GUI_WINDOW *w = k_gui_get_window(ctx, g_hidden.ids[i]); w && !w->removed) w->state |= K_GUI_WSTATE_OPEN;
    g_hidden.count = 0;
}
