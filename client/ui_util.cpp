/* Helpers of the client windows: see ui_util.h. */
#include "ui_util.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "k_gui_ops.h"
#include "k_gui_text.h"

namespace {


// Gives the client's windows their shared text and window helpers: filtering and hashing text,
// finding what covers a point, hiding windows for a while, and breaking text to a width. The text
// functions work on bytes but cut only where a UTF-8 character starts, and they measure with the
// font the caller passes. ui_util_hide_windows and ui_util_restore_windows work as a pair through
// the record from ui_util_hidden_current. Letter case is folded for A to Z alone, so other bytes
// have to match exactly.
unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

// A null list counts as empty, whatever count says.
bool listed(const int *ids, int count, int id) {
    for (int i = 0; ids && i < count; ++i)
        if (ids[i] == id) return true;
    return false;
}

}  // namespace

// Looks for filter anywhere in text, without regard to ASCII case: "bolt" is found in "Fire Bolt"
// at offset 5. An empty or null filter matches everything, even a null text.
int ui_util_filter_match(const char *text, const char *filter) {
    if (!filter || !*filter) return 1;
    if (!text) return 0;
    const size_t n = strlen(text), m = strlen(filter);
    if (m > n) return 0;
    const unsigned char *t = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *f = reinterpret_cast<const unsigned char *>(filter);
    // The bound i + m <= n keeps t[i + k] inside the text, so the inner loop needs no end test.
    for (size_t i = 0; i + m <= n; ++i) {
        size_t k = 0;
        while (k < m && fold(t[i + k]) == fold(f[k])) ++k;
        if (k == m) return 1;
    }
    return 0;
}

// Multiplies by 33 and adds each byte, wrapping at 32 bits. Null and empty text both give the
// seed. Different texts can share a value: "ab" adds 97 * 33 + 98 = 3299, and "bA" adds 98 * 33 +
// 65 = 3299.
int ui_util_str_hash(const char *text) {
    uint32_t h = UI_UTIL_HASH_SEED;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); p && *p; ++p) h = h * 33u + *p;
    return static_cast<int>(h);
}

// An empty label from the window's content origin, w by h, draws no text and serves to carry the
// tooltip. The result is its id, or negative when there is none.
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
        // Windows later in the list count as above, so everything up to and including the given
        // window is passed over. If it is not in the list, the answer is 0.
        if (!met) {
            met = w->id == window;
            continue;
        }
        if ((w->state & (K_GUI_WSTATE_OPEN | K_GUI_WSTATE_MINIMISED)) != K_GUI_WSTATE_OPEN) continue;
        // Left and top edges are inside, right and bottom are not: x 100 with width 50 covers 100
        // up to but not including 150.
        if (x >= w->x && x < w->x + w->w && y >= w->y && y < w->y + w->h) return 1;
    }
    return 0;
}

// Gives where content position 0, 0 lies on the display: y 200 with a title bar of 24 and a scroll
// of 40 gives 184. On failure x and y are left as they were.
int ui_util_content_origin(K_GUI_CTX *ctx, int window, float *x, float *y) {
    const K_GUI_WINDOW *w = ctx && window >= 0 ? k_gui_get_window(ctx, window) : nullptr;
    if (!w) return 0;
    const float title = (w->flags & K_GUI_WFLAG_NO_TITLEBAR) ? 0.0f : w->titlebar_h;
    if (x) *x = w->x - w->scroll_x;
    if (y) *y = w->y + title - w->scroll_y;
    return 1;
}

void ui_util_hide_windows(K_GUI_CTX *ctx, const int *ids, int count) {
    UiHiddenWindows &hidden = *ui_util_hidden_current();
    // Starts the record afresh, so windows hidden by an earlier call must be restored before this
    // one.
    hidden.count = 0;
    if (!ctx || !ctx->windows) return;
    list_foreach(node, ctx->windows) {
        // A window that could not be recorded could not be restored, so hiding stops when the
        // record is full.
        if (hidden.count >= UI_UTIL_HIDDEN_MAX) break;
        K_GUI_WINDOW *w = static_cast<K_GUI_WINDOW *>(node->ptr);
        if (!w || !(w->state & K_GUI_WSTATE_OPEN)) continue;
        // Windows of the fixed z-order are hidden whether listed or not; the others only when
        // listed.
        if (w->z_order != K_GUI_ZORDER_FIXED && !listed(ids, count, w->id)) continue;
        w->state &= ~K_GUI_WSTATE_OPEN;
        hidden.ids[hidden.count++] = w->id;
    }
}

void ui_util_restore_windows(K_GUI_CTX *ctx) {
    UiHiddenWindows &hidden = *ui_util_hidden_current();
    // A window may have gone since it was hidden, hence the lookup by id and the test of removed.
    for (int i = 0; ctx && i < hidden.count; ++i)
        if (K_GUI_WINDOW *w = k_gui_get_window(ctx, hidden.ids[i]); w && !w->removed) w->state |= K_GUI_WSTATE_OPEN;
    hidden.count = 0;
}

namespace {

/* The longest head of [s, s + n) that starts a character and fits the width (one character at least). */
size_t fitting_head(const ALLEGRO_FONT *font, const char *s, size_t n, float width) {
    size_t best = 0;
    for (size_t k = 1; k <= n; ++k) {
        if (k < n && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) continue;
        // The first character is accepted unmeasured, so the result is above 0 for non-empty input
        // and the caller's loop moves on.
        if (best && _text_width_n(font, s, k) > width) break;
        best = k;
    }
    return best;
}

/* Appends [s, s + n) to out at *used, cut at a character start when out has no room. */
void append(char *out, size_t size, size_t *used, const char *s, size_t n) {
    // One byte stays reserved for the terminator; size must be at least 1 and *used at most size -
    // 1, or this would wrap.
    size_t room = size - 1 - *used;
    if (n > room) {
        n = room;
        while (n && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    }
    memcpy(out + *used, s, n);
    *used += n;
    out[*used] = '\0';
}

}  // namespace

// Breaks at blanks, and inside a word only when it is wider than a whole line. With room for five
// equal characters "ab cdefghi" becomes "ab", "cdefg", "hi" and the result is 3. Empty text gives
// 0; without a font or width the text is copied as one line.
int ui_util_wrap(const ALLEGRO_FONT *font, const char *text, float width, char *out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    if (!text || !*text) return 0;
    size_t used = 0;
    const size_t len = strlen(text);
    if (!font || width <= 0) {
        append(out, size, &used, text, len);
        return 1;
    }
    /* A line is a run of the text itself (its blanks kept), so it is measured where it lies. */
    int lines = 1;
    const char *p = text, *end = text + len, *line = text;
    while (p < end && used + 1 < size) {
        const char *blank = static_cast<const char *>(memchr(p, ' ', static_cast<size_t>(end - p)));
        size_t word = static_cast<size_t>((blank ? blank : end) - p);
        if (p != line) {
            if (_text_width_n(font, line, static_cast<size_t>(p - line) + word) <= width) {
                append(out, size, &used, " ", 1);
            } else {
                append(out, size, &used, "\n", 1);
                line = p;
                ++lines;
            }
        }
        // Applies only to a word that starts a line, as one further along has already been moved
        // to a new line above.
        while (p == line && word && _text_width_n(font, p, word) > width) {
            const size_t head = fitting_head(font, p, word, width);
            if (head >= word) break; /* one character wider than the width */
            append(out, size, &used, p, head);
            append(out, size, &used, "\n", 1);
            p += head, word -= head, line = p;
            ++lines;
        }
        append(out, size, &used, p, word);
        p += word;
        if (blank) ++p; /* the blank is written with the next word, or becomes the break */
    }
    return lines;
}

namespace {

/* The length of the first n characters' worth of bytes: never splits a UTF-8 sequence. */
size_t utf8_prefix(const char *text, size_t bytes) {
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    return bytes;
}

bool fits(const ALLEGRO_FONT *font, float width, const char *text, size_t len) {
    char buf[UI_UTIL_NAME_SCAN + 2];
    // Copies because the measuring function takes a terminated string, and the prefix usually ends
    // inside the name.
    len = std::min(len, sizeof buf - 1);
    memcpy(buf, text, len);
    buf[len] = '\0';
    return _text_width(font, buf) <= width;
}

}  // namespace

// With room for ten equal characters "Greater Healing Potion" gives "Greater" and "Healing P.":
// the first line breaks at the last blank that fits, the second is cut and marked with a dot.
void ui_util_wrap_name(const ALLEGRO_FONT *font, float width, const char *name, char *line1, size_t size1, char *line2,
                       size_t size2) {
    if (size1) line1[0] = '\0';
    if (size2) line2[0] = '\0';
    if (!name || !size1) return;
    const size_t cap1 = std::min<size_t>(size1 - 1, UI_UTIL_NAME_CHARS);
    const size_t len = std::min<size_t>(strlen(name), UI_UTIL_NAME_SCAN);
    if (!font || fits(font, width, name, len)) {
        const size_t n = utf8_prefix(name, std::min(len, cap1));
        memcpy(line1, name, n);
        line1[n] = '\0';
        return;
    }
    /* Growing prefixes until one no longer fits; the last blank after a fitting prefix breaks. */
    size_t fit = 0, blank = 0;
    bool have_blank = false;
    for (size_t n = 1; n <= len; ++n) {
        if (n < len && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) continue; /* inside a character */
        if (!fits(font, width, name, n)) break;
        fit = n;
        if (n < len && (name[n] == ' ' || name[n] == '\t')) {
            blank = n;
            have_blank = true;
        }
    }
    // Without a blank the name breaks inside the word, after the last character that fits.
    const size_t first = have_blank ? blank : fit;
    const size_t n1 = utf8_prefix(name, std::min(first, cap1));
    memcpy(line1, name, n1);
    line1[n1] = '\0';
    const char *rest = name + first + (have_blank ? 1 : 0);
    const size_t rest_len = std::min<size_t>(strlen(rest), UI_UTIL_NAME_SCAN);
    if (!rest_len || !size2) return;
    const size_t cap2 = std::min<size_t>(size2 - 1, UI_UTIL_NAME_CHARS);
    if (fits(font, width, rest, rest_len)) {
        const size_t n2 = utf8_prefix(rest, std::min(rest_len, cap2));
        memcpy(line2, rest, n2);
        line2[n2] = '\0';
        return;
    }
    /* The longest prefix (30 characters at most) that still fits with a "." after it. */
    const size_t cap_cut = std::min<size_t>(cap2 > 0 ? cap2 - 1 : 0, UI_UTIL_NAME_CHARS - 1);
    size_t best = 0;
    char probe[UI_UTIL_NAME_CHARS + 2];
    for (size_t n = 1; n <= std::min(rest_len, cap_cut); ++n) {
        if (n < rest_len && (static_cast<unsigned char>(rest[n]) & 0xC0) == 0x80) continue;
        memcpy(probe, rest, n);
        probe[n] = '.';
        probe[n + 1] = '\0';
        if (_text_width(font, probe) > width) break;
        best = n;
    }
    if (cap2 == 0) return;
    while (best > 0 && (rest[best - 1] == ' ' || rest[best - 1] == '\t')) --best; /* "Health." rather than "Health ." */
    memcpy(line2, rest, best);
    line2[best] = '.';
    line2[best + 1] = '\0';
}

// Text 50.3 wide with a padding of 4 gives 58.3, rounded up to 59, plus 1 = 60. With nothing to
// measure, at_least is returned.
float ui_util_label_width(const K_GUI_CTX *ctx, const ALLEGRO_FONT *font, const char *text, float at_least) {
    if (!ctx || !font || !text) return at_least;
    return std::max(at_least, std::ceil(_text_width(font, text) + 2 * ctx->style.label_padding) + 1);
}
