/* Least form of the toolkit's layout file: one JSON object with a "windows" array of
   {title, x, y, w, h, state}, applied by title to the windows that exist. Weak, so that the
   toolkit's own reader and writer take over once they are in the library. */
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "k_gui.h"
#include "k_log.h"

namespace {

// Lets unique_ptr release a whole cJSON tree, so each early return below frees the root together
// with everything attached to it.
struct JsonFree {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};

}  // namespace

__attribute__((weak)) int k_gui_save_layout_json(K_GUI_CTX *ctx, const char *filepath) {
    if (!ctx || !filepath) return -1;
    std::unique_ptr<cJSON, JsonFree> root(cJSON_CreateObject());
    // The array belongs to root and must not be deleted separately.
    cJSON *windows = root ? cJSON_AddArrayToObject(root.get(), "windows") : nullptr;
    if (!windows) return -1;
    for (LIST_NODE *node = ctx->windows ? ctx->windows->start : nullptr; node; node = node->next) {
        const K_GUI_WINDOW *win = static_cast<const K_GUI_WINDOW *>(node->ptr);
        cJSON *w = cJSON_CreateObject();
        if (!w) return -1;
        cJSON_AddStringToObject(w, "title", win->title);
        cJSON_AddNumberToObject(w, "x", win->x);
        cJSON_AddNumberToObject(w, "y", win->y);
        cJSON_AddNumberToObject(w, "w", win->w);
        cJSON_AddNumberToObject(w, "h", win->h);
        // Only the layout bits are written; the remaining state bits describe the running session.
        cJSON_AddNumberToObject(w, "state", win->state & K_GUI_WSTATE_LAYOUT_MASK);
        // From here the array owns the entry, and it goes when root goes.
        cJSON_AddItemToArray(windows, w);
    }
    std::unique_ptr<char, decltype(&free)> text(cJSON_Print(root.get()), free);
    if (!text) return -1;
    // Writing beside the target and renaming at the end keeps the previous layout intact if the
    // write fails halfway.
    const std::string tmp = std::string(filepath) + ".tmp";
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f) return -1;
    const size_t len = strlen(text.get());
    const bool ok = fwrite(text.get(), 1, len, f) == len;
    // fclose comes first so that the file is closed even after a short write, and because buffered
    // data may fail only then. The rename runs only when both succeeded.
    if (fclose(f) != 0 || !ok || rename(tmp.c_str(), filepath) != 0) {
        remove(tmp.c_str());
        return -1;
    }
    return 0;
}

__attribute__((weak)) int k_gui_load_layout_json(K_GUI_CTX *ctx, const char *filepath) {
    if (!ctx || !filepath) return -1;
    FILE *f = fopen(filepath, "rb");
    if (!f) {
        k_log(LOG_DEBUG, "k_gui_load_layout_json: %s not found (first run?)", filepath);
        return -1;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    std::unique_ptr<cJSON, JsonFree> root(cJSON_Parse(text.c_str()));
    const cJSON *windows = root ? cJSON_GetObjectItemCaseSensitive(root.get(), "windows") : nullptr;
    // Also catches unparsable text and a missing key, since cJSON_IsArray is false for null.
    if (!cJSON_IsArray(windows)) return -1;
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, windows) {
        const cJSON *title = cJSON_GetObjectItemCaseSensitive(entry, "title");
        // An entry without a usable title is skipped and the rest still apply.
        if (!cJSON_IsString(title)) continue;
        for (LIST_NODE *node = ctx->windows ? ctx->windows->start : nullptr; node; node = node->next) {
            K_GUI_WINDOW *win = static_cast<K_GUI_WINDOW *>(node->ptr);
            if (strcmp(win->title, title->valuestring) != 0) continue;
            // A missing or non-numeric key keeps the window's current value: an entry with just a
            // title and x 40 moves the window sideways and leaves y, w and h alone.
            const auto num = [entry](const char *key, float keep) {
                const cJSON *v = cJSON_GetObjectItemCaseSensitive(entry, key);
                return cJSON_IsNumber(v) ? static_cast<float>(v->valuedouble) : keep;
            };
            win->x = num("x", win->x);
            win->y = num("y", win->y);
            win->w = num("w", win->w);
            win->h = num("h", win->h);
            const cJSON *state = cJSON_GetObjectItemCaseSensitive(entry, "state");
            // Replaces the layout bits and preserves the others. If the mask were 3, a window
            // state of 9 and a stored 14 would give 8 | 2 = 10.
            if (cJSON_IsNumber(state))
                win->state = (win->state & ~K_GUI_WSTATE_LAYOUT_MASK) | (state->valueint & K_GUI_WSTATE_LAYOUT_MASK);
            // An entry applies to the first window bearing its title, then the search ends.
            break;
        }
    }
    // Success means the file was read, even if no title matched a window.
    return 0;
}
