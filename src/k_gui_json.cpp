/* Theme JSON file and the JSON file access of the toolkit: see k_gui_json.h. */
#include "k_gui_json.h"

#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "k_files.h"
#include "k_gui_widgets.h"

namespace {

// Null stands for the system's write. The pointer is shared by every JSON file written through
// replace_file and stays set until k_gui_json_set_write_fn changes it, null putting the system
// call back.
K_GUI_JSON_WRITE_FN g_write_fn = nullptr;

/* The bytes through the write function tests put in place of write(2). */
int write_text(int fd, void *user) {
    // The cast holds only because replace_file passes the address of a std::string as user. An
    // empty text skips the loop and counts as written.
    const std::string &text = *static_cast<const std::string *>(user);
    const K_GUI_JSON_WRITE_FN put = g_write_fn ? g_write_fn : write;
    // One call may take only part of the bytes: with 10 to write and 4 taken, the next call starts
    // at byte 4 and asks for 6.
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = put(fd, text.data() + done, text.size() - done);
        // Interrupted before anything was taken, so the same range is tried again; errno is looked
        // at only after a negative result, where it has a meaning.
        if (n < 0 && errno == EINTR) continue;
        // Zero ends the loop as a failure, since repeating it could spin forever. It sets no errno
        // of its own, so EIO gives the caller a reason to report.
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return FALSE;
        }
        done += static_cast<size_t>(n);
    }
    return TRUE;
}

/* text and "\n"; a new file gets 0644 less the umask, a replaced one keeps its mode. */
bool replace_file(const char *path, const char *text) {
    // The newline is joined on first so that the writer has one buffer to go through; the string
    // has to outlive the replace call, which gets its address.
    std::string bytes = std::string(text) + "\n";
    return k_file_replace_with(path, 0644 | K_FILE_KEEP_MODE, write_text, &bytes) == K_FILE_REPLACED;
}

/* ------------------------------------------------------------------------------------------ */
/* The key tables: one per object, in the order the file holds them                           */

enum KeyType { KEY_COLOUR, KEY_FLOAT, KEY_INT };

// One member of a record as the file knows it. The offset is in bytes from the start of the
// record, and type must match the member's C type, because the bytes there are reinterpreted by it
// without a check.
struct Key {
    const char *name;
    KeyType type;
    size_t offset;
};

// The JSON key is the member's own name turned into a string, so renaming a member also renames
// its key, and files saved before then no longer set it.
#define THEME_KEY(field, type) {#field, type, offsetof(K_GUI_THEME, field)}
#define STYLE_KEY(field, type) {#field, type, offsetof(K_GUI_STYLE, field)}

// The order here decides only the order of writing; loading looks keys up by name, so a file may
// hold them in another order.
const Key THEME_KEYS[] = {
    THEME_KEY(bg_normal, KEY_COLOUR),     THEME_KEY(bg_hover, KEY_COLOUR),       THEME_KEY(bg_active, KEY_COLOUR),
    THEME_KEY(border_normal, KEY_COLOUR), THEME_KEY(border_hover, KEY_COLOUR),   THEME_KEY(border_active, KEY_COLOUR),
    THEME_KEY(text_normal, KEY_COLOUR),   THEME_KEY(text_hover, KEY_COLOUR),     THEME_KEY(text_active, KEY_COLOUR),
    THEME_KEY(selection_color, KEY_COLOUR), THEME_KEY(border_thickness, KEY_FLOAT), THEME_KEY(corner_rx, KEY_FLOAT),
    THEME_KEY(corner_ry, KEY_FLOAT),
};

// A style member without an entry here is neither saved nor loaded. A new entry needs the kind
// that fits the member, such as KEY_INT for an int.
const Key STYLE_KEYS[] = {
    STYLE_KEY(titlebar_h, KEY_FLOAT),
    STYLE_KEY(min_win_w, KEY_FLOAT),
    STYLE_KEY(min_win_h, KEY_FLOAT),
    STYLE_KEY(title_padding, KEY_FLOAT),
    STYLE_KEY(title_max_w_reserve, KEY_FLOAT),
    STYLE_KEY(tb_btn_size, KEY_FLOAT),
    STYLE_KEY(tb_btn_spacing, KEY_FLOAT),
    STYLE_KEY(tb_btn_right_margin, KEY_FLOAT),
    STYLE_KEY(tb_btn_glyph_thickness, KEY_FLOAT),
    STYLE_KEY(scrollbar_size, KEY_FLOAT),
    STYLE_KEY(scrollbar_thumb_min, KEY_FLOAT),
    STYLE_KEY(scrollbar_thumb_padding, KEY_FLOAT),
    STYLE_KEY(scrollbar_thumb_corner_r, KEY_FLOAT),
    STYLE_KEY(scrollbar_track_color, KEY_COLOUR),
    STYLE_KEY(scrollbar_thumb_color, KEY_COLOUR),
    STYLE_KEY(global_scrollbar_size, KEY_FLOAT),
    STYLE_KEY(global_scrollbar_thumb_min, KEY_FLOAT),
    STYLE_KEY(global_scrollbar_thumb_padding, KEY_FLOAT),
    STYLE_KEY(global_scrollbar_thumb_corner_r, KEY_FLOAT),
    STYLE_KEY(global_scrollbar_border_thickness, KEY_FLOAT),
    STYLE_KEY(global_scrollbar_track_color, KEY_COLOUR),
    STYLE_KEY(global_scrollbar_thumb_color, KEY_COLOUR),
    STYLE_KEY(global_scrollbar_thumb_border_color, KEY_COLOUR),
    STYLE_KEY(grip_size, KEY_FLOAT),
    STYLE_KEY(grip_line_thickness, KEY_FLOAT),
    STYLE_KEY(grip_color, KEY_COLOUR),
    STYLE_KEY(slider_track_size, KEY_FLOAT),
    STYLE_KEY(slider_track_corner_r, KEY_FLOAT),
    STYLE_KEY(slider_track_border_thickness, KEY_FLOAT),
    STYLE_KEY(slider_handle_min_r, KEY_FLOAT),
    STYLE_KEY(slider_handle_edge_offset, KEY_FLOAT),
    STYLE_KEY(slider_handle_border_thickness, KEY_FLOAT),
    STYLE_KEY(slider_value_label_offset, KEY_FLOAT),
    STYLE_KEY(textarea_padding, KEY_FLOAT),
    STYLE_KEY(textarea_cursor_width, KEY_FLOAT),
    STYLE_KEY(textarea_cursor_blink_period, KEY_FLOAT),
    STYLE_KEY(checkbox_max_size, KEY_FLOAT),
    STYLE_KEY(checkbox_mark_margin, KEY_FLOAT),
    STYLE_KEY(checkbox_mark_thickness, KEY_FLOAT),
    STYLE_KEY(checkbox_label_gap, KEY_FLOAT),
    STYLE_KEY(checkbox_label_offset, KEY_FLOAT),
    STYLE_KEY(radio_circle_min_r, KEY_FLOAT),
    STYLE_KEY(radio_circle_border_thickness, KEY_FLOAT),
    STYLE_KEY(radio_inner_offset, KEY_FLOAT),
    STYLE_KEY(radio_label_gap, KEY_FLOAT),
    STYLE_KEY(listbox_default_item_height, KEY_FLOAT),
    STYLE_KEY(radiolist_default_item_height, KEY_FLOAT),
    STYLE_KEY(combobox_max_visible, KEY_INT),
    STYLE_KEY(dropmenu_max_visible, KEY_INT),
    STYLE_KEY(shape_mode, KEY_INT), /* after the two list lengths, not where the record has it */
    STYLE_KEY(item_text_padding, KEY_FLOAT),
    STYLE_KEY(item_selection_inset, KEY_FLOAT),
    STYLE_KEY(item_height_pad, KEY_FLOAT),
    STYLE_KEY(dropdown_arrow_reserve, KEY_FLOAT),
    STYLE_KEY(dropdown_arrow_thickness, KEY_FLOAT),
    STYLE_KEY(dropdown_arrow_half_h, KEY_FLOAT),
    STYLE_KEY(dropdown_arrow_half_w, KEY_FLOAT),
    STYLE_KEY(dropdown_border_thickness, KEY_FLOAT),
    STYLE_KEY(label_padding, KEY_FLOAT),
    STYLE_KEY(link_underline_thickness, KEY_FLOAT),
    STYLE_KEY(link_color_normal, KEY_COLOUR),
    STYLE_KEY(link_color_hover, KEY_COLOUR),
    STYLE_KEY(scroll_step, KEY_FLOAT),
    STYLE_KEY(global_scroll_step, KEY_FLOAT),
    STYLE_KEY(combobox_max_dropdown_width, KEY_FLOAT),
};

#undef THEME_KEY
#undef STYLE_KEY

// Colours go to the file as four whole numbers from 0 to 255 in the order red, green, blue, alpha,
// so a component between two byte steps does not come back exactly.
cJSON *colour_to_json(ALLEGRO_COLOR c) {
    unsigned char rgba[4];
    al_unmap_rgba(c, &rgba[0], &rgba[1], &rgba[2], &rgba[3]);
    const int ints[4] = {rgba[0], rgba[1], rgba[2], rgba[3]};
    return cJSON_CreateIntArray(ints, 4);
}

/* An array of at least four items; each of the first four truncated and reduced to its low byte,
   0 when it is not a number that fits an int. */
bool colour_from_json(const cJSON *item, ALLEGRO_COLOR *out) {
    // A shorter array leaves *out as it was; items after the fourth are ignored.
    if (!cJSON_IsArray(item) || cJSON_GetArraySize(item) < 4) return false;
    unsigned char rgba[4];
    for (int i = 0; i < 4; i++) {
        int v = 0;
        if (!_gui_json_int(cJSON_GetArrayItem(item, i), &v)) v = 0;
        // Going through unsigned makes the wrap defined for negative numbers too: 300 becomes 44
        // and -1 becomes 255.
        rgba[i] = static_cast<unsigned char>(static_cast<unsigned>(v) & 0xFFu);
    }
    *out = al_map_rgba(rgba[0], rgba[1], rgba[2], rgba[3]);
    return true;
}

/* The object of one record by its key table; NULL when any item cannot be made. */
template <size_t N>
cJSON *record_to_json(const void *record, const Key (&keys)[N]) {
    cJSON *obj = cJSON_CreateObject();
    if (!obj) return nullptr;
    const auto *base = static_cast<const unsigned char *>(record);
    for (const Key &key : keys) {
        const unsigned char *field = base + key.offset;
        cJSON *item = nullptr;
        switch (key.type) {
            case KEY_COLOUR: item = colour_to_json(*reinterpret_cast<const ALLEGRO_COLOR *>(field)); break;
            case KEY_FLOAT: item = cJSON_CreateNumber(*reinterpret_cast<const float *>(field)); break;
            case KEY_INT: item = cJSON_CreateNumber(*reinterpret_cast<const int *>(field)); break;
        }
        // The object owns an item only once it has been added. On failure the item is therefore
        // still separate and is deleted by itself, while the items added earlier go with obj;
        // cJSON_Delete accepts NULL.
        if (!item || !cJSON_AddItemToObject(obj, key.name, item)) {
            cJSON_Delete(item);
            cJSON_Delete(obj);
            return nullptr;
        }
    }
    return obj;
}

/* Replaces each member whose key the object holds with a value of the right type and range. */
template <size_t N>
void record_from_json(void *record, const Key (&keys)[N], const cJSON *obj) {
    auto *base = static_cast<unsigned char *>(record);
    for (const Key &key : keys) {
        const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key.name);
        // A missing key keeps the current value, so a file with a few keys changes just those.
        if (!item) continue;
        unsigned char *field = base + key.offset;
        // The results are ignored on purpose of the rule above: each converter writes only when it
        // succeeds, so a string where a number belongs leaves that member alone and the loop goes
        // on.
        switch (key.type) {
            case KEY_COLOUR: colour_from_json(item, reinterpret_cast<ALLEGRO_COLOR *>(field)); break;
            case KEY_FLOAT: _gui_json_float(item, reinterpret_cast<float *>(field)); break;
            case KEY_INT: _gui_json_int(item, reinterpret_cast<int *>(field)); break;
        }
    }
}

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* Shared file access                                                                          */

void k_gui_json_set_write_fn(K_GUI_JSON_WRITE_FN fn) { g_write_fn = fn; }

// Returns 1 with *out set, or 0 with *out untouched, also for a NULL item. Fractions are cut
// towards zero: 2.9 gives 2 and -2.9 gives -2.
int _gui_json_int(const cJSON *item, int *out) {
    if (!cJSON_IsNumber(item)) return 0;
    // The double is read because cJSON's own integer field is clamped to the int range, which
    // would hide an overflow. Here 2147483647.5 still passes as 2147483647, while 2147483648 is
    // refused.
    const double v = item->valuedouble;
    /* Truncation is defined only when the truncated value is an int. */
    if (!(v > static_cast<double>(INT_MIN) - 1.0 && v < static_cast<double>(INT_MAX) + 1.0)) return 0;
    *out = static_cast<int>(v);
    return 1;
}

int _gui_json_float(const cJSON *item, float *out) {
    if (!cJSON_IsNumber(item)) return 0;
    const double v = item->valuedouble;
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused along with values such as 1e39 that exceed a float.
    if (!(std::fabs(v) <= static_cast<double>(FLT_MAX))) return 0;
    *out = static_cast<float>(v);
    return 1;
}

// Returns 0 once the file has been replaced, else -1. The tree stays the caller's to delete in
// both cases.
int _gui_json_write_file(const cJSON *root, const char *path) {
    if (!root || !path) return -1;
    char *text = cJSON_Print(root);
    if (!text) return -1;
    const bool ok = replace_file(path, text);
    // The printed text comes from cJSON's allocator, so it goes back through cJSON_free.
    cJSON_free(text);
    return ok ? 0 : -1;
}

// Returns a tree the caller must delete, or NULL. *missing becomes 1 when the file could not be
// opened for whatever reason, or path is NULL; an empty, oversized or unparsable file leaves it 0.
cJSON *_gui_json_read_file(const char *path, size_t max, int *missing) {
    if (missing) *missing = 0;
    FILE *f = path ? fopen(path, "r") : nullptr;
    if (!f) {
        if (missing) *missing = 1;
        return nullptr;
    }
    // Stays -1 when the seek fails, so the size test below covers that case as well as a failing
    // ftell.
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    // The sign is tested before the cast, which would turn -1 into a huge number. A file of
    // exactly max bytes is accepted, and the last test moves back to the start for the read.
    if (size <= 0 || static_cast<unsigned long>(size) > max || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return nullptr;
    }
    const size_t length = static_cast<size_t>(size);
    char *buf = static_cast<char *>(k_calloc_logged(length + 1, sizeof(char), "buf", "char", __FILE__, __func__,
                                                    __LINE__));
    if (!buf) {
        fclose(f);
        return nullptr;
    }
    // The terminator goes after the bytes really read, so a short read still gives a proper
    // string; the extra byte allocated above leaves room for it after a full one.
    const size_t got = fread(buf, 1, length, f);
    buf[got] = '\0';
    fclose(f);
    cJSON *root = cJSON_Parse(buf);
    free(buf);
    return root;
}

/* ------------------------------------------------------------------------------------------ */
/* Theme file                                                                                  */

int k_gui_save_theme_json(K_GUI_CTX *ctx, const char *filepath) {
    __k_assert(ctx, return -1);
    __k_assert(filepath, return -1);
    cJSON *root = cJSON_CreateObject();
    if (!root) return -1;
    cJSON *theme = record_to_json(&ctx->theme, THEME_KEYS);
    cJSON *style = theme ? record_to_json(&ctx->style, STYLE_KEYS) : nullptr;
    // The tests run left to right and stop at the first failure, so root may own neither object or
    // just the theme when the cleanup starts.
    if (!theme || !style || !cJSON_AddItemToObject(root, "theme", theme) ||
        !cJSON_AddItemToObject(root, "style", style)) {
        // Finding the key in root means root owns the object and deletes it below; deleting it
        // here too would free it twice. An object not found there was never attached and is freed
        // here.
        if (!cJSON_GetObjectItemCaseSensitive(root, "theme")) cJSON_Delete(theme);
        if (!cJSON_GetObjectItemCaseSensitive(root, "style")) cJSON_Delete(style);
        cJSON_Delete(root);
        return -1;
    }
    const int rc = _gui_json_write_file(root, filepath);
    cJSON_Delete(root);
    return rc;
}

int k_gui_load_theme_json(K_GUI_CTX *ctx, const char *filepath) {
    __k_assert(ctx, return -1);
    __k_assert(filepath, return -1);
    // No missing flag is asked for: an absent file and an unreadable one both return -1 with the
    // context unchanged.
    cJSON *root = _gui_json_read_file(filepath, K_GUI_THEME_FILE_MAX, nullptr);
    if (!root) return -1;
    const cJSON *theme = cJSON_GetObjectItemCaseSensitive(root, "theme");
    // Either object may be absent or of another type; that part is then skipped and the load still
    // returns 0.
    if (cJSON_IsObject(theme)) {
        record_from_json(&ctx->theme, THEME_KEYS, theme);
        // Windows and widgets hold their own copies of the theme, so the merged one is pushed to
        // each. This replaces the whole copy, including colours set on a single window or widget,
        // even when the file names only one key.
        if (ctx->windows) list_foreach(node, ctx->windows) {
            auto *win = static_cast<K_GUI_WINDOW *>(node->ptr);
            if (!win) continue;
            win->theme = ctx->theme;
            if (!win->widgets) continue;
            list_foreach(wnode, win->widgets) {
                if (auto *wgt = static_cast<K_GUI_WIDGET *>(wnode->ptr)) wgt->theme = ctx->theme;
            }
        }
    }
    const cJSON *style = cJSON_GetObjectItemCaseSensitive(root, "style");
    // The style is merged into the context alone; nothing is copied to the windows here.
    if (cJSON_IsObject(style)) record_from_json(&ctx->style, STYLE_KEYS, style);
    cJSON_Delete(root);
    return 0;
}
