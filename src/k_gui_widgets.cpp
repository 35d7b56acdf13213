/* Widget records: the common creation steps, one constructor per kind, lookup by id, release,
   item arrays, the suggestion list and the datagrid geometry shared by painting and events. */
#include "k_gui_widgets.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "k_gui_hit.h"
#include "k_gui_text.h"

namespace {

// The finder returns a list node whose payload is the window. An unknown id gives null here
// without a log line; start_widget turns it into the logged "win" refusal.
K_GUI_WINDOW *window_for(K_GUI_CTX *ctx, int window_id) {
    LIST_NODE *node = _find_window_node(ctx, window_id);
    return node ? static_cast<K_GUI_WINDOW *>(node->ptr) : nullptr;
}

/* The decimal text of the id ("%d"), without going through printf: lookups happen every frame. */
void id_key(int id, char (&key)[K_GUI_ID_KEY_SIZE]) { *std::to_chars(key, key + sizeof key - 1, id).ptr = '\0'; }

/* The last steps of every constructor: the widget joins its window's list and the context's
   id table, or is freed with its kind data. A widget that is in only one of the two could be
   drawn but not addressed (or the reverse), so either both succeed or neither stays. */
int attach_widget(K_GUI_CTX *ctx, K_GUI_WINDOW *win, K_GUI_WIDGET *wgt, void *data) {
    // The kind data is hung on the record before anything can fail: k_gui_free_widget reaches it
    // through wgt->data, so on the failure paths below it would leak if it were still held only by
    // the parameter.
    wgt->data = data;
    wgt->norm_x = wgt->norm_y = wgt->norm_w = wgt->norm_h = 0;
    // The window's list owns the widget, which is why it is given k_gui_free_widget as the node's
    // destructor.
    if (!list_push(win->widgets, wgt, k_gui_free_widget)) {
        k_log(LOG_ERR, "widget %d could not join the widget list of window %d", wgt->id, win->id);
        k_gui_free_widget(wgt);
        return -1;
    }
    _k_gui_widget_normalize(wgt, win);
    char key[K_GUI_ID_KEY_SIZE];
    id_key(wgt->id, key);
    // The table only borrows the pointer: with no destroy function, dropping or overwriting an
    // entry frees nothing. Code that frees a widget must therefore also take its id out of the
    // table, or k_gui_get_widget would go on returning the dead record.
    if (!ht_put_ptr(ctx->widgets, key, wgt, nullptr, nullptr)) {
        k_log(LOG_ERR, "widget %d could not join the widget table", wgt->id);
        // The widget just pushed is the list's last node. The removal has to unlink it without
        // running the destructor, because the record is freed explicitly right after.
        remove_list_node_f(win->widgets, win->widgets->end);
        k_gui_free_widget(wgt);
        return -1;
    }
    // Set only once both registrations have succeeded, so a refused widget leaves the flag as it
    // was.
    ctx->dirty = 1;
    return wgt->id;
}

/* Label texts keep every byte but carriage returns, so that "\r\n" line ends read as "\n". */
void copy_label_text(char (&dest)[K_GUI_LABEL_TEXT_SIZE], const char *src) {
    // The copy is cut to the buffer first and the carriage returns are dropped in place
    // afterwards, so each "\r" within the cut still uses up one byte of the label's room.
    k_gui_copy_text(dest, sizeof dest, src);
    _drop_carriage_returns(dest);
}

// Kind data is an untyped pointer, so the type tag is compared before the cast; an id of another
// kind gives null instead of a misread record. The constructors that extend another one use this
// to reach the record it has just registered.
template <typename T>
T *kind_data(K_GUI_CTX *ctx, int id, int kind) {
    K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, id);
    return wgt && wgt->type == kind ? static_cast<T *>(wgt->data) : nullptr;
}

/* An argument check failing on behalf of the constructor func: the line __k_assert writes there. */
void constructor_assert(const char *func, int line, const char *cond) {
    if (LOG_DEBUG <= k_log_global_level.load(std::memory_order_relaxed))
        _k_log(LOG_DEBUG, __FILE__, func, line, "if( !(%s) ) assert at line %d of %s", cond, line, __FILE__);
}

/* Steps 2 and 3 of the constructors: the record with its id, then its zeroed kind data. The
   failure lines name the constructor that was called and the kind data's variable, not this
   helper, so that a refused call reads the same whichever kind it was; on failure nothing stays
   allocated. */
template <typename T>
K_GUI_WIDGET *new_kind_widget(K_GUI_CTX *ctx, int kind, float x, float y, float w, float h, T **data,
                              const char *var, const char *type, const char *func, int line) {
    K_GUI_WIDGET *wgt = _new_widget(ctx, kind, x, y, w, h);
    if (!wgt) {
        constructor_assert(func, line, "wgt");
        return nullptr;
    }
    *data = static_cast<T *>(k_calloc_logged(1, sizeof(T), var, type, __FILE__, func, line));
    if (!*data) {
        constructor_assert(func, line, var);
        // A plain free is enough, as the record has neither kind data nor a window yet. The id it
        // took is not handed back, so ids may have gaps after a failure.
        free(wgt);
        return nullptr;
    }
    return wgt;
}

/* Steps 1 to 3: the context and window checks, then new_kind_widget; *win is set on success. */
template <typename T>
K_GUI_WIDGET *start_widget(K_GUI_CTX *ctx, int window_id, int kind, float x, float y, float w, float h,
                           K_GUI_WINDOW **win, T **data, const char *var, const char *type, const char *func,
                           int line) {
    // The context has to be checked before window_for, which searches it.
    if (!ctx) {
        constructor_assert(func, line, "ctx");
        return nullptr;
    }
    *win = window_for(ctx, window_id);
    if (!*win) {
        constructor_assert(func, line, "win");
        return nullptr;
    }
    return new_kind_widget(ctx, kind, x, y, w, h, data, var, type, func, line);
}

}  // namespace

// These are macros because __func__ and __LINE__ must expand inside the constructor, and because
// the data argument is also turned into text. In k_gui_add_button the local bd arrives as "bd"
// together with "K_GUI_BUTTON_DATA", so renaming such a local changes the log lines.
#define K_GUI_NEW_KIND_WIDGET(ctx, kind, x, y, w, h, data, TYPE) \
    new_kind_widget<TYPE>((ctx), (kind), (x), (y), (w), (h), &(data), #data, #TYPE, __func__, __LINE__)
#define K_GUI_START_WIDGET(ctx, window_id, kind, x, y, w, h, win, data, TYPE)                                \
    start_widget<TYPE>((ctx), (window_id), (kind), (x), (y), (w), (h), &(win), &(data), #data, #TYPE, __func__, \
                       __LINE__)

K_GUI_WIDGET *_new_widget(K_GUI_CTX *ctx, int kind, float x, float y, float w, float h) {
    __k_assert(ctx, return nullptr);
    // Ids count upwards and are not reused. The check comes before the increment, which would
    // overflow a signed int at the top, so the highest id handed out is INT_MAX - 1.
    __k_assert(ctx->next_widget_id < INT_MAX, return nullptr);
    K_GUI_WIDGET *wgt = nullptr;
    // Fields not set below, such as tooltip, font and data, are expected to start as null:
    // k_gui_free_widget frees the tooltip and _datagrid_border_hover tests the font. The memory
    // must therefore come zeroed.
    K_ALLOC(wgt, K_GUI_WIDGET, 1);
    __k_assert(wgt, return nullptr);
    wgt->id = ctx->next_widget_id++;
    wgt->type = kind;
    wgt->x = x;
    wgt->y = y;
    wgt->w = w;
    wgt->h = h;
    wgt->state = 0;
    wgt->visible = 1;
    wgt->enabled = 1;
    // The theme is a struct copied by value, so a later change to the context's theme does not
    // reach widgets that already exist unless it is copied into them too.
    wgt->theme = ctx->theme;
    return wgt;
}

// Builds the same decimal key that attach_widget stored the widget under. An unknown id, or a
// context without a widget table, gives null; the pointer stays owned by the window's list, so
// callers must not free it.
K_GUI_WIDGET *k_gui_get_widget(K_GUI_CTX *ctx, int id) {
    __k_assert(ctx, return nullptr);
    if (!ctx->widgets) return nullptr;
    char key[K_GUI_ID_KEY_SIZE];
    id_key(id, key);
    void *found = nullptr;
    if (!ht_get_ptr(ctx->widgets, key, &found)) return nullptr;
    return static_cast<K_GUI_WIDGET *>(found);
}

// Takes a void pointer so that it can serve as the destructor of the widget list. It releases
// memory only and unlinks nothing, so the caller must see to it that neither the list nor the id
// table still refers to the widget.
void k_gui_free_widget(void *widget) {
    auto *wgt = static_cast<K_GUI_WIDGET *>(widget);
    if (!wgt) return;
    free(wgt->tooltip);
    // The switch releases what the kind data points to, and the free after it releases the kind
    // data itself. A new kind that owns further allocations needs a case here, or they leak on
    // every release.
    if (void *data = wgt->data) {
        switch (wgt->type) {
            case K_GUI_KIND_TEXTAREA: {
                auto *td = static_cast<K_GUI_TEXTAREA_DATA *>(data);
                free(td->text);
                free(td->placeholder);
                free(td->suggest_items);
                _text_layout_free(&td->layout);
                break;
            }
            case K_GUI_KIND_LISTBOX: free(static_cast<K_GUI_LISTBOX_DATA *>(data)->items); break;
            case K_GUI_KIND_RADIOLIST: free(static_cast<K_GUI_RADIOLIST_DATA *>(data)->items); break;
            case K_GUI_KIND_COMBOBOX: free(static_cast<K_GUI_COMBOBOX_DATA *>(data)->items); break;
            // This is the view's own byte buffer, a field that happens to share its name with the
            // widget's kind data pointer.
            case K_GUI_KIND_HEXVIEW: free(static_cast<K_GUI_HEXVIEW_DATA *>(data)->data); break;
            case K_GUI_KIND_SYNTAXVIEW: {
                auto *yd = static_cast<K_GUI_SYNTAXVIEW_DATA *>(data);
                free(yd->text);
                free(yd->line_starts);
                break;
            }
            case K_GUI_KIND_DROPMENU: free(static_cast<K_GUI_DROPMENU_DATA *>(data)->entries); break;
            case K_GUI_KIND_DATAGRID: {
                auto *gd = static_cast<K_GUI_DATAGRID_DATA *>(data);
                if (gd->cells) {
                    // Cells are one flat array of nrows * ncols separately allocated texts: 3 rows
                    // of 4 columns make 12 frees. Both counts must still match the array at this
                    // point, so code that changes the grid's shape has to update the counts and
                    // the array together.
                    for (size_t i = 0; i < gd->nrows * gd->ncols; i++) free(gd->cells[i]);
                    free(gd->cells);
                }
                free(gd->columns);
                free(gd->order);
                free(gd->row_sel);
                free(gd->row_color);
                free(gd->row_has_color);
                break;
            }
            case K_GUI_KIND_MARKDOWNVIEW: {
                auto *md = static_cast<K_GUI_MARKDOWNVIEW_DATA *>(data);
                free(md->text);
                free(md->plain);
                free(md->pressed_link);
                break;
            }
            case K_GUI_KIND_CUSTOM: {
                auto *cd = static_cast<K_GUI_CUSTOM_DATA *>(data);
                // The callback gets user_data only, and runs while the kind data still exists.
                // Without a callback user_data is left alone, so it stays with whoever supplied
                // it.
                if (cd->on_destroy) cd->on_destroy(cd->user_data);
                break;
            }
            // The remaining kinds own nothing beyond their record. The bitmaps of buttons and
            // images in particular are not destroyed here: the application keeps them and must let
            // them outlive the widget.
            default: break;
        }
        free(data);
    }
    free(wgt);
}

/* ------------------------------------------------------------------------------------------ */
/* Constructors                                                                                */

int k_gui_add_button(K_GUI_CTX *ctx, int window_id, const char *label, float x, float y, float w, float h,
                     int shape, K_GUI_CLICK_FN on_click, void *user_data) {
    K_GUI_WINDOW *win = nullptr;
    K_GUI_BUTTON_DATA *bd = nullptr;
    K_GUI_WIDGET *wgt = K_GUI_START_WIDGET(ctx, window_id, K_GUI_KIND_BUTTON, x, y, w, h, win, bd, K_GUI_BUTTON_DATA);
    // A null widget means the refusal has been logged and everything allocated so far released, so
    // the constructors just return -1. On success the kind data is zeroed, and fields left unset,
    // here the toggle flag and the bitmaps, start at zero.
    if (!wgt) return -1;
    k_gui_copy_text(bd->label, sizeof bd->label, label);
    bd->shape = shape;
    bd->on_click = on_click;
    bd->on_click_data = user_data;
    return attach_widget(ctx, win, wgt, bd);
}

int k_gui_add_button_bitmap(K_GUI_CTX *ctx, int window_id, const char *label, float x, float y, float w,
                            float h, ALLEGRO_BITMAP *normal, ALLEGRO_BITMAP *hover, ALLEGRO_BITMAP *pressed,
                            K_GUI_CLICK_FN on_click, void *user_data) {
    // The plain constructor does all checks and the registration; the record is then found again
    // by its id to add the bitmaps. A result of -1 skips that lookup and is passed on unchanged.
    const int id = k_gui_add_button(ctx, window_id, label, x, y, w, h, K_GUI_SHAPE_BITMAP, on_click, user_data);
    if (auto *bd = id >= 0 ? kind_data<K_GUI_BUTTON_DATA>(ctx, id, K_GUI_KIND_BUTTON) : nullptr) {
        bd->bitmap_normal = normal;
        bd->bitmap_hover = hover;
        bd->bitmap_pressed = pressed;
    }
    return id;
}

int k_gui_add_toggle_button(K_GUI_CTX *ctx, int window_id, const char *label, float x, float y, float w,
                            float h, int shape, int toggled, K_GUI_CLICK_FN on_click, void *user_data) {
    const int id = k_gui_add_button(ctx, window_id, label, x, y, w, h, shape, on_click, user_data);
    if (auto *bd = id >= 0 ? kind_data<K_GUI_BUTTON_DATA>(ctx, id, K_GUI_KIND_BUTTON) : nullptr) {
        bd->toggle = 1;
        // Any nonzero argument is stored as 1, so the flag holds only 0 or 1; an argument of 5,
        // for instance, becomes 1.
        bd->toggled = toggled != 0;
    }
    return id;
}

int k_gui_add_slider(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, double min, double max,
                     double value, int mode, K_GUI_SLIDER_FN on_change, void *user_data) {
    K_GUI_WINDOW *win = nullptr;
    K_GUI_SLIDER_DATA *sd = nullptr;
    K_GUI_WIDGET *wgt = K_GUI_START_WIDGET(ctx, window_id, K_GUI_KIND_SLIDER, x, y, w, h, win, sd, K_GUI_SLIDER_DATA);
    if (!wgt) return -1;
    // Mode 1 has a fixed range and ignores the caller's limits. The range is replaced before the
    // clamping below, so a value of 150 ends at 100 even if the caller passed a max of 200.
    if (mode == 1) {
        min = 0;
        max = 100;
    }
    /* Clamped to max first, then min, so a reversed range still gives a defined value; a NaN
       would make every later comparison false and is taken as the low end. */
    if (std::isnan(value)) value = min;
    // With a reversed range of min 10 and max 0, a value of 5 is first lowered to 0 and then
    // raised to 10: min wins.
    if (value > max) value = max;
    if (value < min) value = min;
    sd->min = min;
    sd->max = max;
    sd->value = value;
    sd->mode = mode;
    sd->on_change = on_change;
    sd->on_change_data = user_data;
    sd->show_value = 1;
    return attach_widget(ctx, win, wgt, sd);
}

int k_gui_add_vslider(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, double min, double max,
                      double value, int mode, K_GUI_SLIDER_FN on_change, void *user_data) {
    const int id = k_gui_add_slider(ctx, window_id, x, y, w, h, min, max, value, mode, on_change, user_data);
    // A vertical slider is an ordinary one with this flag set, so it gets the same range handling
    // and clamping.
    if (auto *sd = id >= 0 ? kind_data<K_GUI_SLIDER_DATA>(ctx, id, K_GUI_KIND_SLIDER) : nullptr) sd->vertical = 1;
    return id;
}

int k_gui_add_textarea(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, int multiline,
                       size_t max_len, K_GUI_TEXT_FN on_change, void *user_data) {
    __k_assert(ctx, return -1);
    K_GUI_WINDOW *win = window_for(ctx, window_id);
    __k_assert(win, return -1);
    /* The buffer holds max_len + 1 bytes; SIZE_MAX would wrap to an empty buffer. */
    __k_assert(max_len < SIZE_MAX, return -1);
    K_GUI_TEXTAREA_DATA *td = nullptr;
    // This constructor does the context and window checks itself so that max_len can be refused
    // before anything is allocated; hence the macro that starts at the record.
    K_GUI_WIDGET *wgt = K_GUI_NEW_KIND_WIDGET(ctx, K_GUI_KIND_TEXTAREA, x, y, w, h, td, K_GUI_TEXTAREA_DATA);
    if (!wgt) return -1;
    // The capacity counts the terminating zero and max_len does not: a max_len of 10 gives a
    // capacity of 11. Zero asks for the default limit, and max_len is then derived from the
    // capacity so that the two always differ by one.
    td->capacity = max_len ? max_len + 1 : K_GUI_TEXTAREA_DEFAULT_MAX + 1;
    td->max_len = td->capacity - 1;
    K_ALLOC(td->text, char, td->capacity);
    if (!td->text) {
        // The kind data is not attached to the widget yet, so k_gui_free_widget would miss it;
        // both blocks are released by hand.
        free(td);
        free(wgt);
        return -1;
    }
    td->multiline = multiline;
    td->on_change = on_change;
    td->on_change_data = user_data;
    // Index 0 is a real suggestion, so "none selected" needs -1. The other constructors set their
    // selection and hover fields to -1 for the same reason.
    td->suggest_selected = -1;
    return attach_widget(ctx, win, wgt, td);
}

int k_gui_add_checkbox(K_GUI_CTX *ctx, int window_id, const char *label, float x, float y, float w, float h,
                       int checked, K_GUI_TOGGLE_FN on_toggle, void *user_data) {
    K_GUI_WINDOW *win = nullptr;
    K_GUI_CHECKBOX_DATA *cd = nullptr;
    K_GUI_WIDGET *wgt = K_GUI_START_WIDGET(ctx, window_id, K_GUI_KIND_CHECKBOX, x, y, w, h,
                                           win, cd, K_GUI_CHECKBOX_DATA);
    if (!wgt) return -1;
    k_gui_copy_text(cd->label, sizeof cd->label, label);
    cd->checked = checked != 0;
    cd->on_toggle = on_toggle;
    cd->on_toggle_data = user_data;
    return attach_widget(ctx, win, wgt, cd);
}

int k_gui_add_scrollbar(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, int orientation,
                        int shape, double total, double view, K_GUI_SCROLL_FN on_scroll, void *user_data) {
    K_GUI_WINDOW *win = nullptr;
    K_GUI_SCROLLBAR_DATA *sb = nullptr;
    K_GUI_WIDGET *wgt = K_GUI_START_WIDGET(ctx, window_id, K_GUI_KIND_SCROLLBAR, x, y, w, h,
                                           win, sb, K_GUI_SCROLLBAR_DATA);
    if (!wgt) return -1;
    sb->orientation = orientation;
    // Both extents are kept above zero. The test is false for a NaN as well, so zero, negative and
    // NaN arguments all become 1.0.
    sb->total = total > 0 ? total : 1.0;
    sb->view = view > 0 ? view : 1.0;
    sb->position = 0;
    sb->shape = shape;
    sb->on_scroll = on_scroll;
    sb->on_scroll_data = user_data;
    return attach_widget(ctx, win, wgt, sb);
}

int k_gui_add_listbox(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, int selection_mode,
                      K_GUI_LISTBOX_FN on_select, void *user_data) {
    K_GUI_WINDOW *win = nullptr;
    K_GUI_LISTBOX_DATA *ld = nullptr;
    K_GUI_WIDGET *wgt = K_GUI_START_WIDGET(ctx, window_id, K_GUI_KIND_LISTBOX, x, y, w, h, win, ld, K_GUI_LISTBOX_DATA);
    if (!wgt) return -1;
    ld->selection_mode = selection_mode;
    // The height is taken from the style as it is now; a later change of the style leaves existing
    // lists with their old row height.
    ld->item_height = ctx->style.listbox_default_item_height;
    ld->on_select = on_select;
    ld->on_select_data = user_data;
    ld->hover_item = -1;
    return attach_widget(ctx, win, wgt, ld);
}

int k_gui_add_splitpane(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, int orientation,
                        float ratio, K_GUI_SPLIT_FN on_change, void *user_data) {
    K_GUI_WINDOW *win = nullptr;
    K_GUI_SPLITPANE_DATA *sd = nullptr;
    K_GUI_WIDGET *wgt = K_GUI_START_WIDGET(ctx, window_id, K_GUI_KIND_SPLITPANE, x, y, w, h,
                                           win, sd, K_GUI_SPLITPANE_DATA);
    if (!wgt) return -1;
    // Only an orientation of exactly 1 makes the pane vertical; every other value counts as not
    // vertical.
    sd->vertical = orientation == 1;
    /* Written so that a NaN ratio lands on the low limit. */
    if (!(ratio >= K_GUI_SPLITPANE_MIN_RATIO)) ratio = K_GUI_SPLITPANE_MIN_RATIO;
    if (ratio > K_GUI_SPLITPANE_MAX_RATIO) ratio = K_GUI_SPLITPANE_MAX_RATIO;
    sd->ratio = ratio;
    sd->min_ratio = K_GUI_SPLITPANE_MIN_RATIO;
    sd->max_ratio = K_GUI_SPLITPANE_MAX_RATIO;
    sd->band = K_GUI_SPLITPANE_BAND;
    sd->on_change = on_change;
    sd->on_change_data = user_data;
    return attach_widget(ctx, win, wgt, sd);
}

int k_gui_add_hexview(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h) {
    K_GUI_WINDOW *win = nullptr;
    K_GUI_HEXVIEW_DATA *hd = nullptr;
    K_GUI_WIDGET *wgt = K_GUI_START_WIDGET(ctx, window_id, K_GUI_KIND_HEXVIEW, x, y, w, h, win, hd, K_GUI_HEXVIEW_DATA);
    if (!wgt) return -1;
    hd->bytes_per_row = K_GUI_HEXVIEW_ROW_BYTES;
    return attach_widget(ctx, win, wgt, hd);
}

int k_gui_add_syntaxview(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, int mode) {
    K_GUI_WINDOW *win = nullptr;
    K_GUI_SYNTAXVIEW_DATA *yd = nullptr;
    K_GUI_WIDGET *wgt = K_GUI_START_WIDGET(ctx, window_id, K_GUI_KIND_SYNTAXVIEW, x, y, w, h,
                                           win, yd, K_GUI_SYNTAXVIEW_DATA);
    if (!wgt) return -1;
    yd->mode = mode;
    yd->sel_anchor = -1;
    yd->sel_end = -1;
    return attach_widget(ctx, win, wgt, yd);
}

int k_gui_add_datagrid(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                       K_GUI_SELECT_FN on_select, void *user_data) {
    K_GUI_WINDOW *win = nullptr;
    K_GUI_DATAGRID_DATA *gd = nullptr;
    K_GUI_WIDGET *wgt = K_GUI_START_WIDGET(ctx, window_id, K_GUI_KIND_DATAGRID, x, y, w, h,
                                           win, gd, K_GUI_DATAGRID_DATA);
    if (!wgt) return -1;
    // Zero would name the first column or row, so each index starts at -1: no resize, no sorting,
    // no selection. The columns, cells and order arrays stay null until the grid is filled, and
    // the geometry functions below accept that.
    gd->resize_col = -1;
    gd->sort_col = -1;
    gd->sort_dir = 1;
    gd->selected = -1;
    gd->anchor = -1;
    gd->on_select = on_select;
    gd->user_data = user_data;
    return attach_widget(ctx, win, wgt, gd);
}

int k_gui_add_radiolist(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                        K_GUI_SELECT_FN on_select, void *user_data) {
    K_GUI_WINDOW *win = nullptr;
    K_GUI_RADIOLIST_DATA *rd = nullptr;
    K_GUI_WIDGET *wgt = K_GUI_START_WIDGET(ctx, window_id, K_GUI_KIND_RADIOLIST, x, y, w, h,
                                           win, rd, K_GUI_RADIOLIST_DATA);
    if (!wgt) return -1;
    rd->selected = -1;
    rd->item_height = ctx->style.radiolist_default_item_height;
    rd->on_select = on_select;
    rd->on_select_data = user_data;
    return attach_widget(ctx, win, wgt, rd);
}

int k_gui_add_combobox(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                       K_GUI_SELECT_FN on_select, void *user_data) {
    K_GUI_WINDOW *win = nullptr;
    K_GUI_COMBOBOX_DATA *cd = nullptr;
    K_GUI_WIDGET *wgt = K_GUI_START_WIDGET(ctx, window_id, K_GUI_KIND_COMBOBOX, x, y, w, h,
                                           win, cd, K_GUI_COMBOBOX_DATA);
    if (!wgt) return -1;
    cd->selected = -1;
    cd->hover_item = -1;
    // Each row of the open list is as tall as the control was when it was created. A later change
    // of the widget's height has to update this field separately.
    cd->item_height = h;
    cd->max_visible = ctx->style.combobox_max_visible;
    cd->on_select = on_select;
    cd->on_select_data = user_data;
    return attach_widget(ctx, win, wgt, cd);
}

int k_gui_add_image(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, ALLEGRO_BITMAP *bitmap,
                    int mode) {
    K_GUI_WINDOW *win = nullptr;
    // In this constructor id is the image record, not the widget's number; the number comes from
    // attach_widget.
    K_GUI_IMAGE_DATA *id = nullptr;
    K_GUI_WIDGET *wgt = K_GUI_START_WIDGET(ctx, window_id, K_GUI_KIND_IMAGE, x, y, w, h, win, id, K_GUI_IMAGE_DATA);
    if (!wgt) return -1;
    id->bitmap = bitmap;
    id->mode = mode;
    return attach_widget(ctx, win, wgt, id);
}

int k_gui_add_label(K_GUI_CTX *ctx, int window_id, const char *text, float x, float y, float w, float h,
                    int align) {
    K_GUI_WINDOW *win = nullptr;
    K_GUI_LABEL_DATA *lb = nullptr;
    K_GUI_WIDGET *wgt = K_GUI_START_WIDGET(ctx, window_id, K_GUI_KIND_LABEL, x, y, w, h, win, lb, K_GUI_LABEL_DATA);
    if (!wgt) return -1;
    copy_label_text(lb->text, text);
    lb->align = align;
    lb->ellipsis = K_GUI_ELLIPSIS_END;
    lb->sel_anchor = -1;
    lb->sel_caret = -1;
    return attach_widget(ctx, win, wgt, lb);
}

int k_gui_add_label_link(K_GUI_CTX *ctx, int window_id, const char *text, const char *link, float x, float y,
                         float w, float h, int align, K_GUI_LINK_FN on_link, void *user_data) {
    const int id = k_gui_add_label(ctx, window_id, text, x, y, w, h, align);
    if (auto *lb = id >= 0 ? kind_data<K_GUI_LABEL_DATA>(ctx, id, K_GUI_KIND_LABEL) : nullptr) {
        // The link is copied into the record, so the caller's string need not outlive the call.
        // The label itself was already made and registered by k_gui_add_label.
        k_gui_copy_text(lb->link, sizeof lb->link, link);
        lb->on_link = on_link;
        lb->on_link_data = user_data;
    }
    return id;
}

int k_gui_add_dropmenu(K_GUI_CTX *ctx, int window_id, const char *label, float x, float y, float w, float h,
                       K_GUI_CLICK_FN on_open, void *user_data) {
    K_GUI_WINDOW *win = nullptr;
    K_GUI_DROPMENU_DATA *dd = nullptr;
    K_GUI_WIDGET *wgt = K_GUI_START_WIDGET(ctx, window_id, K_GUI_KIND_DROPMENU, x, y, w, h, win, dd,
                                           K_GUI_DROPMENU_DATA);
    if (!wgt) return -1;
    k_gui_copy_text(dd->label, sizeof dd->label, label);
    dd->hover_item = -1;
    dd->max_visible = ctx->style.dropmenu_max_visible;
    dd->item_height = h;
    dd->on_open = on_open;
    dd->on_open_data = user_data;
    return attach_widget(ctx, win, wgt, dd);
}

int k_gui_add_progressbar(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h) {
    K_GUI_WINDOW *win = nullptr;
    K_GUI_PROGRESSBAR_DATA *pd = nullptr;
    K_GUI_WIDGET *wgt = K_GUI_START_WIDGET(ctx, window_id, K_GUI_KIND_PROGRESSBAR, x, y, w, h, win, pd,
                                           K_GUI_PROGRESSBAR_DATA);
    if (!wgt) return -1;
    wgt->enabled = 0; /* shows a value; takes no pointer input */
    return attach_widget(ctx, win, wgt, pd);
}

int k_gui_add_custom(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, K_GUI_CUSTOM_DRAW_FN on_draw,
                     void *user_data) {
    K_GUI_WINDOW *win = nullptr;
    K_GUI_CUSTOM_DATA *cd = nullptr;
    K_GUI_WIDGET *wgt = K_GUI_START_WIDGET(ctx, window_id, K_GUI_KIND_CUSTOM, x, y, w, h, win, cd, K_GUI_CUSTOM_DATA);
    if (!wgt) return -1;
    cd->on_draw = on_draw;
    cd->user_data = user_data;
    return attach_widget(ctx, win, wgt, cd);
}

int k_gui_add_markdownview(K_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                           const K_GUI_MARKDOWN_FONTS *fonts) {
    K_GUI_WINDOW *win = nullptr;
    K_GUI_MARKDOWNVIEW_DATA *md = nullptr;
    K_GUI_WIDGET *wgt = K_GUI_START_WIDGET(ctx, window_id, K_GUI_KIND_MARKDOWNVIEW, x, y, w, h, win, md,
                                           K_GUI_MARKDOWNVIEW_DATA);
    if (!wgt) return -1;
    // The text is a heap copy even when empty, because k_gui_free_widget passes it to free; a
    // literal could not be stored here.
    md->text = strdup("");
    if (!md->text) {
        k_log(LOG_ERR, "k_gui_add_markdownview: no memory for the empty text");
        free(md);
        free(wgt);
        return -1;
    }
    // The font set is copied but the fonts in it are only referenced, and the release code does
    // not destroy them. Without a set the fields stay null and the context's default font is
    // measured below.
    if (fonts) md->fonts = *fonts;
    /* The painter measures with the widget's font until a body font is set. */
    const ALLEGRO_FONT *body = md->fonts.regular ? md->fonts.regular : ctx->default_font;
    // The widget's own theme copy supplies the colours. With neither a body font nor a default
    // font the line height is passed as 0.
    k_gui_markdown_style_default(&md->style, wgt->theme.text_normal, wgt->theme.bg_normal,
                                 body ? static_cast<float>(al_get_font_line_height(body)) : 0.0f);
    md->layout_w = -1;
    md->relayout = 1;
    md->auto_style = 1;
    return attach_widget(ctx, win, wgt, md);
}

/* ------------------------------------------------------------------------------------------ */
/* Item arrays and suggestions                                                                 */

int _items_grow(K_GUI_LISTITEM **items, size_t *count, size_t *capacity) {
    // Makes room for at least one more item and returns 1, or returns 0. The count is never
    // changed; adding the item and counting it are the caller's steps.
    __k_assert(items && count && capacity, return 0);
    if (*count < *capacity) return 1;
    // Beyond this limit the doubling below would wrap round to a smaller capacity.
    if (*capacity > SIZE_MAX / 2) return 0;
    const size_t new_capacity = *capacity == 0 ? K_GUI_ITEMS_FIRST_CAPACITY : *capacity * 2;
    K_GUI_LISTITEM *tmp = nullptr;
    // A full array of 8 items moves to a new one of 16. The old block is freed only after the
    // copy, so a failed allocation leaves items, count and capacity as they were. After success,
    // pointers into the old array are dead and must be taken again from *items.
    K_ALLOC(tmp, K_GUI_LISTITEM, new_capacity);
    if (!tmp) return 0;
    if (*items && *count) memcpy(tmp, *items, *count * sizeof(K_GUI_LISTITEM));
    free(*items);
    *items = tmp;
    *capacity = new_capacity;
    return 1;
}

// Adds one suggestion through the opaque handle. A result of 0 means it was not added: missing or
// empty text, no list to add to, a full list or a duplicate.
int k_gui_textarea_suggest_add(void *handle, const char *text) {
    if (!handle || !text || !text[0]) return 0;
    K_GUI_TEXTAREA_DATA *td = static_cast<K_GUI_SUGGEST_HANDLE *>(handle)->td;
    // Nothing grows here: suggest_items must already have room for K_GUI_SUGGEST_MAX entries, and
    // the upper bound keeps the append below inside that array.
    if (!td || !td->suggest_items || td->suggest_count < 0 || td->suggest_count >= K_GUI_SUGGEST_MAX) return 0;
    K_GUI_LISTITEM item{};
    k_gui_copy_text(item.text, sizeof item.text, text);
    /* Compared as stored: two texts that differ only past the cut would show twice otherwise. */
    for (int i = 0; i < td->suggest_count; i++) {
        if (strcmp(td->suggest_items[i].text, item.text) == 0) return 0;
    }
    td->suggest_items[td->suggest_count++] = item;
    return 1;
}

/* ------------------------------------------------------------------------------------------ */
/* Datagrid geometry                                                                           */

namespace {

// Without a font a line counts as 16 pixels, so the row heights computed from it stay usable.
float line_height(const ALLEGRO_FONT *font) { return font ? static_cast<float>(al_get_font_line_height(font)) : 16.0f; }

// Translates a place on screen into a column index. With an order of {2, 0, 1}, position 0 shows
// column 2; without an order array the two are the same. The result is not checked, so callers
// compare it with ncols before indexing columns.
size_t column_at(const K_GUI_DATAGRID_DATA *gd, size_t position) { return gd->order ? gd->order[position] : position; }

/* The column whose right border lies within 4 pixels of x, for a grid whose columns start at left
   (already moved by the horizontal scroll); -1 when none. Hidden columns take no width. */
int border_at(const K_GUI_DATAGRID_DATA *gd, float left, float x) {
    if (!gd->columns) return -1;
    for (size_t pos = 0; pos < gd->ncols; pos++) {
        const size_t c = column_at(gd, pos);
        if (c >= gd->ncols || !gd->columns[c].visible) continue;
        const float right = left + gd->columns[c].width;
        // The border test comes before the inside test, since the last 4 pixels of a column belong
        // to both. With left 100 and width 50 the border is at 150: x = 147 and x = 152 both
        // return this column, and where the zones of narrow columns overlap the earlier one wins.
        // The result is the column's index, not its position.
        if (x >= right - 4 && x <= right + 4) return static_cast<int>(c);
        // Inside this column but away from its border, as x = 130 is in that example. Later
        // borders lie further right still, so the search can stop.
        if (x >= left && x < right) return -1;
        left = right;
    }
    return -1;
}

}  // namespace

// Works out how wide the visible columns are, how much width is left to show them and whether that
// calls for horizontal scrolling. If the argument check fails, none of the outputs is written, so
// callers should initialise them.
void _datagrid_hextent(const K_GUI_WIDGET *widget, const K_GUI_DATAGRID_DATA *gd, const ALLEGRO_FONT *font,
                       const K_GUI_STYLE *style, float *content_w, float *view_w, int *needs_hscroll) {
    __k_assert(widget && gd && style, return);
    const float row_h = line_height(font) + style->item_height_pad;
    // One row height is taken off for the header and a partly visible row does not count: a grid
    // 200 high with rows of 20 shows (200 - 20) / 20 = 9. The next line keeps the result at 1 or
    // more for very low grids.
    const float rows = row_h > 0 ? std::trunc((widget->h - row_h) / row_h) : 1.0f;
    const double visible_rows = std::max(1.0f, rows);
    float content = style->item_text_padding;
    if (gd->columns) {
        for (size_t pos = 0; pos < gd->ncols; pos++) {
            const size_t c = column_at(gd, pos);
            if (c < gd->ncols && gd->columns[c].visible) content += gd->columns[c].width;
        }
    }
    float view = widget->w;
    // The vertical scrollbar takes its width from the view only when rows overflow: with 9 visible
    // rows, 10 rows narrow the view and 9 do not.
    if (static_cast<double>(gd->nrows) > visible_rows) view -= style->scrollbar_size;
    if (content_w) *content_w = content;
    if (view_w) *view_w = view;
    // One pixel of excess is tolerated: in a view of 300, content of 301 does not scroll and 302
    // does.
    if (needs_hscroll) *needs_hscroll = content > view + 1;
}

// Tells whether the point is on a draggable column border in the header of a visible datagrid. It
// goes through every window and widget, and each grid whose header holds the point overwrites the
// answer, with 0 as well as 1, so the last such grid in list order decides.
int _datagrid_border_hover(K_GUI_CTX *ctx, float x, float y) {
    __k_assert(ctx, return 0);
    if (!ctx->windows) return 0;
    int result = 0;
    list_foreach(node, ctx->windows) {
        const auto *win = static_cast<const K_GUI_WINDOW *>(node->ptr);
        if (!win || !(win->state & K_GUI_WSTATE_OPEN) || win->native_display != ctx->current_display ||
            !win->widgets)
            continue;
        /* A window shows its widgets inside its own rectangle only, and a minimised one none. */
        if ((win->state & K_GUI_WSTATE_MINIMISED) || x < win->x || x > win->x + win->w || y < win->y ||
            y > win->y + win->h)
            continue;
        // Widget positions are relative to the area below the title bar and move with the window's
        // scrolling. A window at x 50 scrolled by 20 puts a widget with x 100 at 130 on the
        // display.
        const float tb = (win->flags & K_GUI_WFLAG_NO_TITLEBAR) ? 0.0f : win->titlebar_h;
        const float ox = win->x - win->scroll_x;
        const float oy = win->y + tb - win->scroll_y;
        list_foreach(wnode, win->widgets) {
            const auto *wgt = static_cast<const K_GUI_WIDGET *>(wnode->ptr);
            if (!wgt || wgt->type != K_GUI_KIND_DATAGRID || !wgt->visible || !wgt->data) continue;
            const float gx = ox + wgt->x, gy = oy + wgt->y;
            if (x < gx || x > gx + wgt->w || y < gy || y > gy + wgt->h) continue;
            const ALLEGRO_FONT *font = wgt->font ? wgt->font : ctx->default_font;
            // Only the header row reacts. Its height is the row height used in _datagrid_hextent,
            // font line plus item_height_pad, and the two must stay equal.
            if (y > gy + line_height(font) + ctx->style.item_height_pad) continue;
            const auto *gd = static_cast<const K_GUI_DATAGRID_DATA *>(wgt->data);
            // The grid's frame stays put while its columns scroll: with gx 130 and hscroll 40 the
            // first column starts at 90. The earlier test against the frame keeps borders scrolled
            // out of the grid from matching.
            result = border_at(gd, gx - gd->hscroll, x) >= 0;
        }
    }
    return result;
}
