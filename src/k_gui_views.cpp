/* Accessors of the progress bar, the custom widget and the markdown view: see k_gui_views.h.
   The constructors live with the other constructors in k_gui_widgets.cpp. */
#include "k_gui_views.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "k_clipboard.h"

namespace {

// Every accessor here looks its widget up afresh through this check. The cast from the untyped
// data pointer is sound only because type was compared first, so T and the type constant must
// always be passed as a matching pair. The result is null for an unknown id, another kind or a
// widget without data.
template <typename T>
T *kind(K_GUI_CTX *ctx, int id, int type) {
    __k_assert(ctx, return nullptr);
    K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, id);
    if (!wgt || wgt->type != type) return nullptr;
    return static_cast<T *>(wgt->data);
}

K_GUI_MARKDOWNVIEW_DATA *view(K_GUI_CTX *ctx, int id) {
    return kind<K_GUI_MARKDOWNVIEW_DATA>(ctx, id, K_GUI_KIND_MARKDOWNVIEW);
}

// Setting bit 0x20 folds ASCII upper case onto lower case, so 'A' (0x41) is tested as 'a' (0x61).
// Bytes from 0x80 up count as word bytes, which keeps a multi-byte UTF-8 character in one piece.
bool word_byte(unsigned char c) {
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_' || c >= 0x80;
}

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* Progress bar and custom widget                                                              */

void k_gui_progressbar_set_value(K_GUI_CTX *ctx, int id, float value) {
    auto *pd = kind<K_GUI_PROGRESSBAR_DATA>(ctx, id, K_GUI_KIND_PROGRESSBAR);
    if (!pd) return;
    pd->value = value > 0 ? std::min(value, 1.0f) : 0.0f; /* NaN lands on 0 */
    ctx->dirty = 1;
}

float k_gui_progressbar_get_value(K_GUI_CTX *ctx, int id) {
    auto *pd = kind<K_GUI_PROGRESSBAR_DATA>(ctx, id, K_GUI_KIND_PROGRESSBAR);
    return pd ? pd->value : 0.0f;
}

void k_gui_progressbar_set_text(K_GUI_CTX *ctx, int id, const char *text) {
    auto *pd = kind<K_GUI_PROGRESSBAR_DATA>(ctx, id, K_GUI_KIND_PROGRESSBAR);
    if (!pd) return;
    k_gui_copy_text(pd->text, sizeof pd->text, text);
    ctx->dirty = 1;
}

void k_gui_custom_set_mouse(K_GUI_CTX *ctx, int id, K_GUI_CUSTOM_MOUSE_FN on_mouse, void *user_data) {
    auto *cd = kind<K_GUI_CUSTOM_DATA>(ctx, id, K_GUI_KIND_CUSTOM);
    if (!cd) return;
    // The mouse hook has its own data pointer, separate from the user_data given at creation.
    cd->on_mouse = on_mouse;
    cd->on_mouse_data = user_data;
}

void k_gui_custom_set_destroy(K_GUI_CTX *ctx, int id, K_GUI_CUSTOM_DESTROY_FN on_destroy) {
    auto *cd = kind<K_GUI_CUSTOM_DATA>(ctx, id, K_GUI_KIND_CUSTOM);
    if (cd) cd->on_destroy = on_destroy;
}

void *k_gui_custom_user_data(K_GUI_CTX *ctx, int id, K_GUI_CUSTOM_DRAW_FN on_draw) {
    auto *cd = _widget_kind_data<K_GUI_CUSTOM_DATA>(ctx, id, K_GUI_KIND_CUSTOM);
    // The draw hook doubles as a type tag: user_data is handed out only if the caller names the
    // very function that paints the widget, so a caller never casts another add-on's data.
    return cd && on_draw && cd->on_draw == on_draw ? cd->user_data : nullptr;
}

/* ------------------------------------------------------------------------------------------ */
/* Markdown view                                                                               */

const char *_markdownview_plain_text(K_GUI_MARKDOWNVIEW_DATA *md) {
    if (!md) return nullptr;
    // The cache is keyed on the parse flags alone. A changed text is not noticed here, so whatever
    // replaces md->text must also drop md->plain, as k_gui_markdownview_set_text does.
    if (md->plain && md->plain_flags == md->style.parse_flags) return md->plain;
    // A rebuild invalidates pointers returned earlier. If it fails, plain stays null with length 0
    // and the next call tries again.
    free(md->plain);
    md->plain = nullptr;
    md->plain_len = 0;
    const char *text = md->text ? md->text : "";
    size_t len = 0;
    md->plain = k_markdown_plain_text(text, strlen(text), md->style.parse_flags, &len);
    if (!md->plain) return nullptr;
    md->plain_len = len;
    md->plain_flags = md->style.parse_flags;
    // Other flags can give a shorter plain text, so both ends are lowered to keep them inside it:
    // an anchor of 40 becomes 25 when the new length is 25.
    md->sel_anchor = std::min(md->sel_anchor, len);
    md->sel_end = std::min(md->sel_end, len);
    return md->plain;
}

size_t _markdownview_offset_at(const K_GUI_MARKDOWNVIEW_DATA *md, float view_x, float view_y, float view_w,
                               float view_h, float padding, float scrollbar_size, float px, float py) {
    if (!md || !md->fonts.regular) return 0;
    float width = view_w - 2 * padding;
    // The text wraps narrower once the content is too tall for the padded view. With view_h 200,
    // padding 8 and content_h 300, 300 exceeds 184, so a view_w of 300 and a scrollbar of 12 leave
    // 300 - 16 - 12 = 272. This width has to match the painted one, or the offset would miss the
    // character under the pointer.
    if (md->content_h > view_h - 2 * padding) width -= scrollbar_size;
    return k_gui_markdown_offset_at(&md->fonts, &md->style, view_x + padding, view_y + padding - md->scroll_y,
                                    std::max(1.0f, width), md->text ? md->text : "", px, py);
}

void k_gui_markdownview_set_text(K_GUI_CTX *ctx, int id, const char *text) {
    K_GUI_MARKDOWNVIEW_DATA *md = view(ctx, id);
    if (!md) return;
    // Copying before anything is freed keeps the old text on failure and lets a caller pass the
    // widget's own current text.
    char *copy = strdup(text ? text : "");
    if (!copy) {
        k_log(LOG_ERR, "k_gui_markdownview_set_text: the text of widget %d could not be copied; it keeps the old", id);
        return;
    }
    free(md->text);
    md->text = copy;
    md->scroll_y = 0;
    md->relayout = 1;
    // Plain text, pressed link and selection offsets all derive from the old document, so they go
    // together with it.
    free(md->plain);
    md->plain = nullptr;
    md->plain_len = 0;
    free(md->pressed_link);
    md->pressed_link = nullptr;
    md->selecting = 0;
    md->sel_anchor = md->sel_end = 0;
    ctx->dirty = 1;
}

const char *k_gui_markdownview_get_text(K_GUI_CTX *ctx, int id) {
    K_GUI_MARKDOWNVIEW_DATA *md = view(ctx, id);
    return md ? md->text : nullptr;
}

void k_gui_markdownview_set_fonts(K_GUI_CTX *ctx, int id, const K_GUI_MARKDOWN_FONTS *fonts) {
    K_GUI_MARKDOWNVIEW_DATA *md = view(ctx, id);
    if (!md || !fonts) return;
    md->fonts = *fonts;
    md->relayout = 1;
    ctx->dirty = 1;
}

K_GUI_MARKDOWN_STYLE *k_gui_markdownview_get_style(K_GUI_CTX *ctx, int id) {
    K_GUI_MARKDOWNVIEW_DATA *md = view(ctx, id);
    if (!md) return nullptr;
    // The caller edits the style after this returns, so the relayout is requested in advance.
    // Changed parse flags are picked up separately, by the flag comparison in
    // _markdownview_plain_text.
    md->relayout = 1;
    md->auto_style = 0;
    ctx->dirty = 1;
    return &md->style;
}

void k_gui_markdownview_set_scroll(K_GUI_CTX *ctx, int id, float offset) {
    K_GUI_MARKDOWNVIEW_DATA *md = view(ctx, id);
    if (!md) return;
    // Only the lower bound is kept here, and NaN fails the comparison and becomes 0.
    md->scroll_y = offset > 0 ? offset : 0.0f;
    ctx->dirty = 1;
}

float k_gui_markdownview_get_scroll(K_GUI_CTX *ctx, int id) {
    K_GUI_MARKDOWNVIEW_DATA *md = view(ctx, id);
    return md ? md->scroll_y : 0.0f;
}

float k_gui_markdownview_get_content_height(K_GUI_CTX *ctx, int id) {
    K_GUI_MARKDOWNVIEW_DATA *md = view(ctx, id);
    // A new text or new fonts only request a relayout, so the previous height is returned until
    // that has run.
    return md ? md->content_h : 0.0f;
}

void k_gui_markdownview_set_link_callback(K_GUI_CTX *ctx, int id, K_GUI_LINK_FN fn, void *user_data) {
    K_GUI_MARKDOWNVIEW_DATA *md = view(ctx, id);
    if (!md) return;
    md->on_link = fn;
    md->on_link_data = user_data;
}

const char *k_gui_markdownview_get_plain_text(K_GUI_CTX *ctx, int id) { return _markdownview_plain_text(view(ctx, id)); }

int k_gui_markdownview_get_selection_range(K_GUI_CTX *ctx, int id, size_t *start, size_t *end) {
    K_GUI_MARKDOWNVIEW_DATA *md = view(ctx, id);
    if (start) *start = 0;
    if (end) *end = 0;
    // Building the plain text first also lowers stale ends to its length. An anchor of 9 and an
    // end of 4 are then reported as 4 and 9.
    if (!md || !_markdownview_plain_text(md)) return 0;
    if (start) *start = std::min(md->sel_anchor, md->sel_end);
    if (end) *end = std::max(md->sel_anchor, md->sel_end);
    return md->sel_anchor != md->sel_end;
}

void k_gui_markdownview_set_selection(K_GUI_CTX *ctx, int id, size_t anchor, size_t end) {
    K_GUI_MARKDOWNVIEW_DATA *md = view(ctx, id);
    if (!md || !_markdownview_plain_text(md)) return;
    // The anchor may lie above the end; the order is kept here and sorted only by the readers.
    md->sel_anchor = std::min(anchor, md->plain_len);
    md->sel_end = std::min(end, md->plain_len);
    md->selecting = 0;
    ctx->dirty = 1;
}

void k_gui_markdownview_select_all(K_GUI_CTX *ctx, int id) {
    K_GUI_MARKDOWNVIEW_DATA *md = view(ctx, id);
    // plain_len is 0 until the plain text has been built, so the build must come before the length
    // is read.
    if (!md || !_markdownview_plain_text(md)) return;
    k_gui_markdownview_set_selection(ctx, id, 0, md->plain_len);
}

void k_gui_markdownview_select_word(K_GUI_CTX *ctx, int id, size_t offset) {
    K_GUI_MARKDOWNVIEW_DATA *md = view(ctx, id);
    if (!md) return;
    const char *plain = _markdownview_plain_text(md);
    // Read after the build above, which sets the length.
    const size_t n = md->plain_len;
    if (!plain || n == 0) return;
    const auto *t = reinterpret_cast<const unsigned char *>(plain);
    size_t p = std::min(offset, n - 1);
    size_t start = p, end = p + 1;
    // An offset just behind a word still picks that word. In "ab cd", offset 2 is the space, so p
    // steps back to 1 and the range becomes 0 to 2. A non-word byte with no word before it is
    // selected alone.
    if (!word_byte(t[p]) && p > 0 && word_byte(t[p - 1])) p--;
    if (word_byte(t[p])) {
        start = p;
        while (start > 0 && word_byte(t[start - 1])) start--;
        end = p;
        while (end < n && word_byte(t[end])) end++;
    }
    k_gui_markdownview_set_selection(ctx, id, start, end);
}

// The caller owns the copy and releases it with free().
char *k_gui_markdownview_get_selection(K_GUI_CTX *ctx, int id) {
    K_GUI_MARKDOWNVIEW_DATA *md = view(ctx, id);
    if (!md || !_markdownview_plain_text(md)) return nullptr;
    const size_t lower = std::min(md->sel_anchor, md->sel_end), upper = std::max(md->sel_anchor, md->sel_end);
    if (lower == upper) return nullptr;
    char *out = nullptr;
    K_ALLOC(out, char, upper - lower + 1);
    if (!out) return nullptr;
    memcpy(out, md->plain + lower, upper - lower);
    out[upper - lower] = '\0';
    return out;
}

int k_gui_markdownview_copy_selection(K_GUI_CTX *ctx, int id) {
    char *text = k_gui_markdownview_get_selection(ctx, id);
    if (!text) return 0;
    // A non-null text proves that ctx is valid, since the lookup behind it returns null otherwise.
    // The display of the last event is preferred to the context's own.
    ALLEGRO_DISPLAY *display = ctx->last_event_display ? ctx->last_event_display : ctx->display;
    if (k_clipboard_init()) {
        k_clipboard_set(K_CLIPBOARD_SELECTION_CLIPBOARD, text);
    } else if (display) {
        al_set_clipboard_text(display, text);
    }
    free(text);
    return 1;
}
