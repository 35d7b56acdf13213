/* The hexview widget: see k_gui_hexview.h. The constructor lives with the other constructors in
   k_gui_widgets.cpp. */
#include "k_gui_hexview.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "k_gui_prim.h"
#include "k_gui_text.h"

namespace {

// Looks up the byte buffer behind a hexview widget, edits it by half-bytes, formats it as rows and
// paints it. The accessors go from an id through hexview(); the painter and the key handler read
// the same record from the widget. Cursor, nibble and first_row are the shared state: keys move
// the cursor and pull first_row after it, painting clamps first_row to the rows that exist. The
// cursor may equal the size, which is the append position, and nibble 1 means that the low half of
// the byte is next.
K_GUI_HEXVIEW_DATA *hexview(K_GUI_CTX *ctx, int id) {
    __k_assert(ctx, return nullptr);
    return _widget_kind_data<K_GUI_HEXVIEW_DATA>(ctx, id, K_GUI_KIND_HEXVIEW);
}

/* Value of a hex digit typed as a character or on the keypad, -1 for anything else. */
int hex_digit(const ALLEGRO_KEYBOARD_EVENT *event) {
    // Keypad digits are told by key code, since those codes run in sequence; the remaining digits
    // come from the typed character, so 'c' gives 12.
    if (event->keycode >= ALLEGRO_KEY_PAD_0 && event->keycode <= ALLEGRO_KEY_PAD_9)
        return event->keycode - ALLEGRO_KEY_PAD_0;
    const int c = event->unichar;
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Room for one more byte: 64 first, then doubling. False (nothing changed) when the size cannot
   grow or the reallocation fails. */
bool grow_for_one(K_GUI_HEXVIEW_DATA *hd) {
    if (hd->capacity >= hd->size + 1) return true;
    if (hd->size == SIZE_MAX || hd->capacity > SIZE_MAX / 2) return false;
    // set_data leaves the capacity equal to the size, so a loaded buffer of 3 bytes grows to 6;
    // the first capacity of 64 applies only to a buffer with none.
    size_t cap = hd->capacity ? hd->capacity * 2 : K_GUI_HEXVIEW_FIRST_CAPACITY;
    while (cap < hd->size + 1) {
        if (cap > SIZE_MAX / 2) return false;
        cap *= 2;
    }
    // The capacity is raised only after the reallocation succeeded, so it does not claim room that
    // was not obtained.
    if (!K_REALLOC(hd->data, unsigned char, cap)) return false;
    hd->capacity = cap;
    return true;
}

/* Inserts `value` at the cursor; false when the buffer could not grow. */
bool insert_at_cursor(K_GUI_HEXVIEW_DATA *hd, unsigned char value) {
    if (!grow_for_one(hd)) return false;
    // Needs cursor <= size, or the length would wrap around. The grow comes first because it may
    // move the data, and the ranges overlap, hence memmove; at the end of the buffer zero bytes
    // move.
    memmove(hd->data + hd->cursor + 1, hd->data + hd->cursor, hd->size - hd->cursor);
    hd->data[hd->cursor] = value;
    hd->size++;
    return true;
}

// Closes the gap over the byte at `at`, which must be below the size. The capacity stays, so a
// later insert can reuse the room.
void remove_at(K_GUI_HEXVIEW_DATA *hd, size_t at) {
    memmove(hd->data + at, hd->data + at + 1, hd->size - at - 1);
    hd->size--;
}

/* A hex digit at the cursor: replaces the half the nibble names, or appends a byte at the end;
   then moves on by one half. False when an append could not grow the buffer. */
bool type_digit(K_GUI_HEXVIEW_DATA *hd, int v) {
    if (hd->cursor < hd->size) {
        unsigned char &byte = hd->data[hd->cursor];
        // The other half is kept: typing A on 0x3C gives 0xAC in the high half and 0x3A in the low
        // half.
        byte = hd->nibble ? static_cast<unsigned char>((byte & 0xF0) | v)
                          : static_cast<unsigned char>((byte & 0x0F) | (v << 4));
        if (hd->nibble) {
            hd->nibble = 0;
            hd->cursor++;
        } else {
            hd->nibble = 1;
        }
        return true;
    }
    // The cursor stays on the appended byte with nibble 1, so the next digit completes it: 4 then
    // 1 in an empty buffer gives 0x40, then 0x41 with the cursor at 1, ready to append again.
    if (!insert_at_cursor(hd, static_cast<unsigned char>(v << 4))) return false;
    hd->nibble = 1;
    return true;
}

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* Accessors                                                                                   */

void k_gui_hexview_set_data(K_GUI_CTX *ctx, int id, const void *bytes, size_t n) {
    K_GUI_HEXVIEW_DATA *hd = hexview(ctx, id);
    if (!hd) return;
    // The old bytes go and the view is reset before the new ones are allocated, so the early
    // returns below leave a consistent empty hexview, already marked dirty.
    free(hd->data);
    hd->data = nullptr;
    hd->size = hd->capacity = 0;
    hd->first_row = 0;
    hd->cursor = 0;
    hd->nibble = 0;
    ctx->dirty = 1;
    if (!bytes || n == 0) return;
    if (!K_ALLOC(hd->data, unsigned char, n)) return;
    memcpy(hd->data, bytes, n);
    hd->size = hd->capacity = n;
}

// Editing also decides whether the caret is drawn, which is why the change marks the context
// dirty.
void k_gui_hexview_set_editable(K_GUI_CTX *ctx, int id, int flag) {
    K_GUI_HEXVIEW_DATA *hd = hexview(ctx, id);
    if (!hd) return;
    hd->editable = flag ? 1 : 0;
    ctx->dirty = 1;
}

// Replaces the earlier callback and its user data together; a NULL fn turns the notification off,
// as _hexview_key tests it before calling.
void k_gui_hexview_set_edit_callback(K_GUI_CTX *ctx, int id, K_GUI_HEXEDIT_FN fn, void *user_data) {
    K_GUI_HEXVIEW_DATA *hd = hexview(ctx, id);
    if (!hd) return;
    hd->on_edit = fn;
    hd->on_edit_data = user_data;
}

// The size is zeroed before the lookup so that a failed one still leaves it defined. The pointer
// goes stale once set_data or a growing insert replaces the buffer.
const unsigned char *k_gui_hexview_get_data(K_GUI_CTX *ctx, int id, size_t *out_size) {
    if (out_size) *out_size = 0;
    const K_GUI_HEXVIEW_DATA *hd = hexview(ctx, id);
    if (!hd) return nullptr;
    if (out_size) *out_size = hd->size;
    return hd->data;
}

// Moves the caret only: first_row is left alone, and the view follows the cursor at the next key
// that _hexview_key handles.
void k_gui_hexview_set_cursor(K_GUI_CTX *ctx, int id, size_t offset) {
    K_GUI_HEXVIEW_DATA *hd = hexview(ctx, id);
    if (!hd) return;
    hd->cursor = std::min(offset, hd->size);
    hd->nibble = 0;
    ctx->dirty = 1;
}

size_t k_gui_hexview_get_cursor(K_GUI_CTX *ctx, int id) {
    const K_GUI_HEXVIEW_DATA *hd = hexview(ctx, id);
    return hd ? hd->cursor : 0;
}

size_t k_gui_hexview_get_size(K_GUI_CTX *ctx, int id) {
    const K_GUI_HEXVIEW_DATA *hd = hexview(ctx, id);
    return hd ? hd->size : 0;
}

/* ------------------------------------------------------------------------------------------ */
/* Rows and painting                                                                           */

int _hexview_bytes_per_row(const K_GUI_HEXVIEW_DATA *hd) {
    // Painting, row text and keys take their row length from here, so a row on screen and a row
    // the arrows move by are the same. A NULL record reads as full rows.
    if (!hd || hd->bytes_per_row < 1) return K_GUI_HEXVIEW_ROW_BYTES;
    return std::min(hd->bytes_per_row, K_GUI_HEXVIEW_ROW_BYTES);
}

int _hexview_row_text(const K_GUI_HEXVIEW_DATA *hd, size_t offset, char out[K_GUI_HEXVIEW_ROW_TEXT_SIZE]) {
    out[0] = '\0';
    if (!hd) return 0;
    const int b = _hexview_bytes_per_row(hd);
    char chars[K_GUI_HEXVIEW_ROW_CHARS_SIZE];
    // The offset is cut to its low 32 bits, which keeps the column at eight digits and fits an
    // unsigned long of 32 bits.
    int n = snprintf(out, K_GUI_HEXVIEW_ROW_TEXT_SIZE, "%08lX  ", static_cast<unsigned long>(offset & 0xFFFFFFFFu));
    int c = 0;
    for (int i = 0; i < b; i++) {
        const size_t at = offset + static_cast<size_t>(i);
        if (at < hd->size && hd->data) {
            const unsigned char v = hd->data[at];
            n += snprintf(out + n, K_GUI_HEXVIEW_ROW_TEXT_SIZE - static_cast<size_t>(n), "%02X ", v);
            chars[c++] = v >= 32 && v <= 126 ? static_cast<char>(v) : '.';
        } else {
            // Blank groups keep the character column of a short last row in line with the rows
            // above; that column itself holds only the bytes present.
            n += snprintf(out + n, K_GUI_HEXVIEW_ROW_TEXT_SIZE - static_cast<size_t>(n), "   ");
        }
    }
    chars[c] = '\0';
    n += snprintf(out + n, K_GUI_HEXVIEW_ROW_TEXT_SIZE - static_cast<size_t>(n), " |%s|", chars);
    return n;
}

void _draw_hexview(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                   const K_GUI_STYLE *style) {
    auto *hd = widget && style ? static_cast<K_GUI_HEXVIEW_DATA *>(widget->data) : nullptr;
    if (!hd) return;
    const K_GUI_THEME *theme = &widget->theme;
    const float x = origin_x + widget->x, y = origin_y + widget->y, w = widget->w, h = widget->h;
    ALLEGRO_FONT *font = widget->font ? widget->font : default_font;
    const float lh = font ? static_cast<float>(al_get_font_line_height(font)) : K_GUI_HEXVIEW_NO_FONT_LINE;
    const float rh = lh + 2;
    const float pad = style->textarea_padding;
    const int b = _hexview_bytes_per_row(hd);

    al_draw_filled_rectangle(x, y, x + w, y + h, theme->bg_normal);
    al_draw_rectangle(x, y, x + w, y + h, theme->border_normal, _pixel_floor(theme->border_thickness));

    // Rounds up to whole rows: 33 bytes at 16 a row make 3 rows. The count is then capped to fit
    // an int.
    const size_t rows_z = (hd->size + static_cast<size_t>(b) - 1) / static_cast<size_t>(b);
    const int rows = static_cast<int>(std::min<size_t>(rows_z, INT_MAX));
    // Only whole rows count: a height of 200 with padding 4 and rows of 18 gives 192 / 18, so 10
    // rows. At least 1 keeps a tiny widget usable.
    const int shown = std::max(1, static_cast<int>((h - 2 * pad) / rh));
    const bool bar = shown < rows;
    const float sb = bar ? style->scrollbar_size : 0.0f;
    // Edits and resizing can leave first_row past the end, so it is brought back here, before the
    // rows and the scrollbar are drawn from it.
    hd->first_row = std::clamp(hd->first_row, 0, std::max(0, rows - shown));

    int cx0 = 0, cy0 = 0, cw0 = 0, ch0 = 0;
    al_get_clipping_rectangle(&cx0, &cy0, &cw0, &ch0);
    // The clip leaves out the scrollbar's strip so that long rows do not run under it; the
    // caller's clip is put back before the bar is drawn.
    _clip_to_transformed_rect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w - sb), static_cast<int>(h));
    if (font) {
        const float offset_w = _text_width(font, "00000000  ");
        const float group_w = _text_width(font, "00 ");
        const float digit_w = _text_width(font, "0");
        char row[K_GUI_HEXVIEW_ROW_TEXT_SIZE];
        for (int r = 0; r < shown; r++) {
            const size_t off = static_cast<size_t>(b) * (static_cast<size_t>(hd->first_row) + static_cast<size_t>(r));
            if (off >= hd->size) break;
            _hexview_row_text(hd, off, row);
            const float ty = y + pad + static_cast<float>(r) * rh;
            _draw_text(font, theme->text_normal, x + pad, ty, 0, row);
            if (hd->editable && hd->cursor >= off && hd->cursor < off + static_cast<size_t>(b)) {
                // The three samples mirror the row format, so the caret fits when the font's
                // digits share one width. At 8 pixels a character, cursor 18 in the row at 16 lies
                // 80 + 2 * 24 = 128 past the padding, and 136 for the low half.
                const float cx = x + pad + offset_w + static_cast<float>(hd->cursor - off) * group_w +
                                 (hd->nibble == 1 ? digit_w : 0.0f);
                al_draw_line(cx, ty + lh, cx + digit_w, ty + lh, theme->text_normal, K_GUI_HEXVIEW_CARET_THICKNESS);
            }
        }
    }
    al_set_clipping_rectangle(cx0, cy0, cw0, ch0);
    if (bar)
        _draw_rows_vscrollbar(x, y, w, h, rows, shown, hd->first_row, &widget->vscroll_rect, style, theme);
    else
        widget->vscroll_rect.w = 0;
}

/* ------------------------------------------------------------------------------------------ */
/* Keys                                                                                        */

int _hexview_key(K_GUI_WIDGET *widget, const ALLEGRO_KEYBOARD_EVENT *event, int shown) {
    auto *hd = widget && event ? static_cast<K_GUI_HEXVIEW_DATA *>(widget->data) : nullptr;
    if (!hd || widget->type != K_GUI_KIND_HEXVIEW || !hd->editable) return 0;
    if (shown < 1) shown = 1;
    // The moves below subtract the cursor from the size, which would wrap around if the cursor
    // were past the end.
    hd->cursor = std::min(hd->cursor, hd->size);
    const size_t b = static_cast<size_t>(_hexview_bytes_per_row(hd));
    const size_t page = b * static_cast<size_t>(shown);
    const bool ctrl = event->modifiers & ALLEGRO_KEYMOD_CTRL;
    bool changed = false;
    switch (event->keycode) {
        case ALLEGRO_KEY_BACKSPACE:
            if (hd->cursor > 0) {
                hd->cursor--;
                remove_at(hd, hd->cursor);
                hd->nibble = 0;
                changed = true;
            }
            break;
        case ALLEGRO_KEY_INSERT:
            if (insert_at_cursor(hd, 0)) {
                hd->nibble = 0;
                changed = true;
            }
            break;
        case ALLEGRO_KEY_DELETE:
            if (hd->cursor < hd->size) {
                remove_at(hd, hd->cursor);
                hd->nibble = 0;
                changed = true;
            }
            break;
        case ALLEGRO_KEY_HOME:
            hd->cursor = ctrl ? 0 : hd->cursor - hd->cursor % b;
            hd->nibble = 0;
            break;
        case ALLEGRO_KEY_END:
            // Goes to the row's last byte, or to the append position on a short row: at 16 a row
            // and size 40, cursor 20 goes to 31 and cursor 35 to 40.
            hd->cursor = ctrl ? hd->size : std::min(hd->size, hd->cursor - hd->cursor % b + b - 1);
            hd->nibble = 0;
            break;
        case ALLEGRO_KEY_PGUP:
            hd->cursor = hd->cursor < page ? 0 : hd->cursor - page;
            hd->nibble = 0;
            break;
        case ALLEGRO_KEY_PGDN:
            // Compares the distance left instead of adding first, so the sum cannot overflow.
            hd->cursor = hd->size - hd->cursor < page ? hd->size : hd->cursor + page;
            hd->nibble = 0;
            break;
        case ALLEGRO_KEY_LEFT:
            // From a low half it goes to the same byte's high half; from a high half it goes a
            // whole byte back, still on the high half.
            if (hd->nibble == 1)
                hd->nibble = 0;
            else if (hd->cursor > 0)
                hd->cursor--;
            break;
        case ALLEGRO_KEY_RIGHT:
            if (hd->nibble != 1) {
                if (hd->cursor < hd->size) hd->nibble = 1;
            } else if (hd->cursor < hd->size) {
                hd->nibble = 0;
                hd->cursor++;
            }
            break;
        case ALLEGRO_KEY_UP:
            if (hd->cursor >= b) hd->cursor -= b;
            hd->nibble = 0;
            break;
        case ALLEGRO_KEY_DOWN:
            // Moves only if a full row of bytes remains: at size 40, cursor 24 goes to 40, the
            // append position, while cursor 30 stays.
            if (hd->size - hd->cursor >= b) hd->cursor += b;
            hd->nibble = 0;
            break;
        default: {
            const int v = hex_digit(event);
            // A key that is no hex digit leaves here, before any scrolling or callback, so the
            // caller can use it elsewhere.
            if (v < 0) return 0;
            changed = type_digit(hd, v);
            break;
        }
    }
    // Scrolls by the least that shows the cursor's row: with 10 rows shown from 0, cursor 200 is
    // in row 12, so first_row becomes 3.
    const size_t row_z = hd->cursor / b;
    const int row = static_cast<int>(std::min<size_t>(row_z, INT_MAX));
    if (row < hd->first_row)
        hd->first_row = row;
    else if (row >= hd->first_row + shown)
        hd->first_row = row - shown + 1;
    if (hd->first_row < 0) hd->first_row = 0;
    // Called last, when cursor and view are settled, and only if bytes changed; plain caret moves
    // are not reported.
    if (changed && hd->on_edit) hd->on_edit(widget->id, hd->data, hd->size, hd->on_edit_data);
    return 1;
}
