/* Text geometry of textareas and labels: see k_gui_hit.h. */
#include "k_gui_hit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "k_gui_views.h"
#include "k_log.h"

namespace {

// Maps between byte offsets in UTF-8 text and positions on screen, for textareas and labels.
// Multi-line textareas rest on one walk that measures a character, wraps it and reports its place;
// caret position, line count, point lookup and the kept line starts all run it, so they agree on
// where lines break. Plain labels are resolved by line and alignment, block labels by words and
// the gaps between them. Lookups pick the nearest character boundary, and a tie goes to the
// earlier one.
bool continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

float line_height(const ALLEGRO_FONT *font) { return static_cast<float>(al_get_font_line_height(font)); }


/* The mask as UTF-8: a character's encoding, or "*" for a value that is none. */
int encode_mask(int ch, char out[4]) {
    const int n = ch > 0 ? _utf8_encode(static_cast<unsigned>(ch), out) : 0;
    if (n) return n;
    // No terminator is written on either path; the caller works with the returned length.
    out[0] = '*';
    return 1;
}

/* The boundary of line[0, n) whose prefix end (left + its width) is strictly nearest to px,
   offset 0 first. */
size_t nearest_boundary(const ALLEGRO_FONT *font, const char *line, size_t n, float left, float px) {
    size_t best = 0;
    float best_d = std::fabs(px - left);
    for (size_t b = 0; b < n;) {
        b = _utf8_step_forward(line, n, b);
        // The prefix is measured as one run from the line's start. With left 10 and a first
        // character 8 wide, px 14 is 4 from both ends and stays at 0, while px 15 moves to the
        // character's end.
        const float d = std::fabs(px - (left + _text_width_n(font, line, b)));
        if (d < best_d) {
            best = b;
            best_d = d;
        }
    }
    return best;
}

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* Steps                                                                                       */

size_t _utf8_step_forward(const char *text, size_t length, size_t offset) {
    // Returning the length ends a caller's loop, even for an offset already past the end.
    if (!text || offset >= length) return length;
    // A sequence cut off by the end of the text stops at the length: a three-byte lead with
    // nothing after it steps by 1.
    return std::min(length, offset + _utf8_lead_length(static_cast<unsigned char>(text[offset])));
}

// Backs over at most three continuation bytes, the most a UTF-8 character has, so stray ones
// cannot drag it further. In the bytes 61 E2 82 AC, offset 4 passes AC and 82 and returns 1, the
// lead byte.
size_t _utf8_step_back(const char *text, size_t offset) {
    if (!text || offset == 0) return 0;
    size_t p = offset - 1;
    for (int back = 1; back < 4 && p > 0 && continuation(static_cast<unsigned char>(text[p])); back++) p--;
    return p;
}

// Measures the character at an offset and tells whether it must move to the next line. The byte
// count is 1 even at the end or without text, so a loop adding it still advances; a line feed has
// no width and does not wrap.
K_GUI_CHAR_STEP _textarea_char_step(const char *text, size_t length, size_t offset, const ALLEGRO_FONT *font, float x,
                                    float right_limit, float line_start) {
    K_GUI_CHAR_STEP step{};
    step.bytes = 1;
    if (!text || offset >= length) return step;
    if (text[offset] == '\n') {
        step.newline = 1;
        step.utf8[0] = '\n';
        return step;
    }
    const size_t n = _utf8_step_forward(text, length, offset) - offset;
    memcpy(step.utf8, text + offset, n);
    step.utf8[n] = '\0';
    step.bytes = static_cast<int>(n);
    step.advance = _text_width(font, step.utf8);
    // The first character of a line stays even when it is wider than the limit; otherwise a narrow
    // limit would put an empty line before it. With limit 100 and width 8, x 92 ends at 100 and
    // fits, while x 96 wraps.
    step.wrap = x + step.advance > right_limit && x > line_start;
    return step;
}

/* ------------------------------------------------------------------------------------------ */
/* Multi-line layout                                                                           */

void _text_walk_begin(K_GUI_TEXT_WALK *walk, const char *text, size_t length, const ALLEGRO_FONT *font, float limit) {
    // A NULL text is given length 0, so the first _text_walk_next returns 0 without reading it.
    if (!walk) return;
    *walk = K_GUI_TEXT_WALK{text, text ? length : 0, font, limit, 0, 0.0f, 0};
}

int _text_walk_next(K_GUI_TEXT_WALK *walk, K_GUI_CHAR_STEP *step, size_t *offset, float *x, int *line) {
    if (!walk || walk->offset >= walk->length) return 0;
    const K_GUI_CHAR_STEP s =
        _textarea_char_step(walk->text, walk->length, walk->offset, walk->font, walk->x, walk->limit, 0.0f);
    float at = walk->x;
    int on = walk->line;
    // The line feed is reported at the end of the line it closes; only what follows it is on the
    // next line.
    if (s.newline) {
        walk->line++;
        walk->x = 0;
    } else if (s.wrap) {
        // Both the report and the walk move to the new line, since the wrapped character itself is
        // drawn there.
        on = ++walk->line;
        at = 0;
        walk->x = s.advance;
    } else {
        walk->x += s.advance;
    }
    if (step) *step = s;
    if (offset) *offset = walk->offset;
    if (x) *x = at;
    if (line) *line = on;
    walk->offset += static_cast<size_t>(s.bytes);
    return 1;
}

void _text_walk_caret(const char *text, size_t length, size_t caret, const ALLEGRO_FONT *font, float limit, int *line,
                      float *x) {
    K_GUI_TEXT_WALK walk;
    _text_walk_begin(&walk, text, length, font, limit);
    K_GUI_CHAR_STEP step;
    size_t at = 0;
    float cx = 0;
    int cl = 0;
    // Consumes the characters that start before the caret, so a caret inside a character is taken
    // as the boundary after it.
    while (walk.offset < caret && _text_walk_next(&walk, &step, &at, &cx, &cl)) {
    }
    /* The caret stands where the character at its offset is placed (a wrapped one on the next
       line), or after the last character at the end. */
    if (caret < walk.length && _text_walk_next(&walk, &step, &at, &cx, &cl)) {
        if (line) *line = cl;
        if (x) *x = cx;
        return;
    }
    if (line) *line = walk.line;
    if (x) *x = walk.x;
}

// The walk's line counts from 0 and includes the empty line after a final line feed, so empty text
// gives 1 and "a" with a line feed gives 2.
int _text_walk_lines(const char *text, size_t length, const ALLEGRO_FONT *font, float limit) {
    K_GUI_TEXT_WALK walk;
    _text_walk_begin(&walk, text, length, font, limit);
    while (_text_walk_next(&walk, nullptr, nullptr, nullptr, nullptr)) {
    }
    return walk.line + 1;
}

// Finds the offset nearest to `target` on the given row, measured from the row's left edge. A row
// past the last one gives the length.
size_t _text_walk_offset_at(const char *text, size_t length, const ALLEGRO_FONT *font, float limit, int row,
                            float target) {
    if (!text || length == 0) return 0;
    K_GUI_TEXT_WALK walk;
    _text_walk_begin(&walk, text, length, font, limit);
    /* The row's start is the first candidate, at the target's own distance; every character on
       the row offers its end. */
    bool found = row == 0;
    size_t best = 0;
    float best_d = target;
    K_GUI_CHAR_STEP step;
    size_t at = 0;
    float cx = 0;
    int line = 0;
    while (_text_walk_next(&walk, &step, &at, &cx, &line)) {
        if (line > row) break;
        if (step.newline) {
            if (line == row) break; /* the line feed ends the target row */
            // The row after a line feed starts behind it, and is found even if it is empty: in
            // "ab", two line feeds, "cd", row 1 gives offset 3.
            if (line + 1 == row) {
                found = true;
                best = at + 1;
                best_d = target;
            }
            continue;
        }
        if (line < row) continue;
        if (step.wrap) { /* the target row starts with this character */
            found = true;
            best = at;
            best_d = target;
        }
        // Compares with the character's right edge: for target 5 and a first character 8 wide, the
        // start is 5 away and the end 3, so the offset after it wins.
        const float d = std::fabs(target - (cx + step.advance));
        if (d < best_d) {
            best = at + static_cast<size_t>(step.bytes);
            best_d = d;
        }
    }
    return found ? best : length;
}

namespace {

/* The text the layout belongs to, kept as a copy; false when memory runs out. */
bool layout_holds(K_GUI_TEXT_LAYOUT *l, const char *text, size_t length, const ALLEGRO_FONT *font) {
    const int lh = al_get_font_line_height(font);
    // The lengths are compared before the bytes so that memcmp stays inside the kept copy, and the
    // bytes come last as the costly test. A new record must start out zeroed: its NULL font then
    // fails here, and realloc starts from a NULL text.
    if (l->font == font && l->line_height == lh && l->epoch == k_gui_text_cache_epoch() && l->length == length &&
        (length == 0 || memcmp(l->text, text, length) == 0))
        return true;
    // One byte extra keeps the request above zero for an empty text. If it fails, the old copy and
    // its key fields are still intact and still belong together.
    char *copy = static_cast<char *>(realloc(l->text, length + 1));
    __k_assert(copy, k_log(LOG_ERR, "text layout: cannot copy %zu bytes", length); return false);
    memcpy(copy, text, length);
    l->text = copy;
    l->length = length;
    l->font = font;
    l->line_height = lh;
    l->epoch = k_gui_text_cache_epoch();
    // Drops the stored widths but keeps their arrays, which the next wrapping refills.
    for (auto &w : l->wraps) w.valid = 0;
    return true;
}

// Appends a line start, growing from 64 entries by doubling. When growing fails, the old array
// stays in place and is still owned by the wrap.
bool push_start(K_GUI_TEXT_LAYOUT::Wrap &w, size_t start) {
    if (w.count == w.capacity) {
        const size_t capacity = w.capacity ? w.capacity * 2 : 64;
        void *grown = realloc(w.starts, capacity * sizeof *w.starts);
        __k_assert(grown, k_log(LOG_ERR, "text layout: cannot keep %zu lines", capacity); return false);
        w.starts = static_cast<size_t *>(grown);
        w.capacity = capacity;
    }
    w.starts[w.count++] = start;
    return true;
}

}  // namespace

// Returns the byte offset at which each line starts, wrapped anew only for a text, font or limit
// not held. The array belongs to the layout: copy what must outlive a later call, which may refill
// or move it. `count` is written only on success.
const size_t *_text_layout_lines(K_GUI_TEXT_LAYOUT **layout, const char *text, size_t length,
                                 const ALLEGRO_FONT *font, float limit, size_t *count) {
    if (!layout || !font || !count || (!text && length)) return nullptr;
    if (!*layout) {
        K_ALLOC(*layout, K_GUI_TEXT_LAYOUT, 1);
        __k_assert(*layout, return nullptr);
    }
    K_GUI_TEXT_LAYOUT *l = *layout;
    if (!layout_holds(l, text, length, font)) return nullptr;
    for (auto &w : l->wraps) {
        if (w.valid && w.limit == limit) {
            *count = w.count;
            return w.starts;
        }
    }
    // The slots are reused in turn, so the one filled longest ago is given up.
    K_GUI_TEXT_LAYOUT::Wrap &w = l->wraps[l->next];
    l->next = (l->next + 1) % K_GUI_TEXT_LAYOUT_WIDTHS;
    // Stays invalid until all the starts are in, so a wrapping broken off by lack of memory is not
    // found by a later call.
    w.valid = 0;
    w.count = 0;
    w.limit = limit;
    if (!push_start(w, 0)) return nullptr;
    K_GUI_TEXT_WALK walk;
    _text_walk_begin(&walk, l->text, length, font, limit);
    size_t at = 0;
    int line = 0, last = 0;
    // The line rises by at most one between two characters, so one start per rise is enough. "ab",
    // line feed, "cd", line feed gives 0, 3 and 6.
    while (_text_walk_next(&walk, nullptr, &at, nullptr, &line)) {
        if (line > last && !push_start(w, at)) return nullptr; /* a wrapped character, or the one after a line feed */
        last = line;
    }
    if (walk.line > last && !push_start(w, length)) return nullptr; /* the empty line after a final line feed */
    w.valid = 1;
    *count = w.count;
    return w.starts;
}

size_t _text_layout_line_of(const size_t *starts, size_t count, size_t caret) {
    if (!starts || count == 0) return 0;
    return static_cast<size_t>(std::upper_bound(starts, starts + count, caret) - starts) - 1;
}

// Clears the caller's pointer, so a second call does nothing and _text_layout_lines can build a
// new record.
void _text_layout_free(K_GUI_TEXT_LAYOUT **layout) {
    if (!layout || !*layout) return;
    free((*layout)->text);
    for (auto &w : (*layout)->wraps) free(w.starts);
    free(*layout);
    *layout = nullptr;
}

// Wraps at the width inside both paddings. Empty text gives 0 here, although the walk would count
// one line.
float _textarea_content_height(const K_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font, float widget_w, float padding) {
    if (!td || !font || !td->text || td->length == 0) return 0;
    return static_cast<float>(_text_walk_lines(td->text, td->length, font, widget_w - 2 * padding)) *
           line_height(font);
}

// The overflow is judged at full width, before any scrollbar takes room: at height 100 and padding
// 4, content of 96 exceeds 92 and the bar's width is taken off. The result still includes the
// padding.
float _textarea_text_width(const K_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font, float widget_w, float widget_h,
                           float padding, float scrollbar_size) {
    const float content = _textarea_content_height(td, font, widget_w, padding);
    return content > widget_h - 2 * padding ? widget_w - scrollbar_size : widget_w;
}

// Builds the single line as shown. The mask is repeated per byte of text, not per character, and
// `unit` gives the shown bytes per text byte, so a text offset times `unit` is an offset in the
// shown line.
size_t _textarea_display_text(const K_GUI_TEXTAREA_DATA *td, char out[K_GUI_TEXT_LINE_SIZE], int *unit) {
    if (unit) *unit = 1;
    if (!out) return 0;
    out[0] = '\0';
    if (!td || !td->text) return 0;
    if (!td->mask_char) {
        k_gui_copy_text(out, K_GUI_TEXT_LINE_SIZE, td->text);
        return strlen(out);
    }
    char mask[4];
    const int m = encode_mask(td->mask_char, mask);
    if (unit) *unit = m;
    // Only whole masks are counted into the buffer, so the cut does not fall inside one: 5 bytes
    // of text with a three-byte mask give 15 bytes.
    const size_t n = std::min(td->length, static_cast<size_t>((K_GUI_TEXT_LINE_SIZE - 1) / m));
    for (size_t i = 0; i < n; i++) memcpy(out + i * m, mask, static_cast<size_t>(m));
    out[n * m] = '\0';
    return n * m;
}

size_t _textarea_offset_at(const K_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font, float px, float py, float x,
                           float y, float w, float h, float padding, float scrollbar_size) {
    if (!td || !td->text || td->length == 0 || !font) return 0;
    if (!td->multiline) {
        // Adding the scroll turns the point into a distance from the start of the text; points
        // left of it count as 0.
        const float target = std::max(0.0f, px - (x + padding) + td->scroll_x);
        char shown[K_GUI_TEXT_LINE_SIZE];
        int unit = 1;
        const size_t shown_len = _textarea_display_text(td, shown, &unit);
        size_t best = 0;
        float best_d = target;
        for (size_t c = 0; c < td->length;) {
            const size_t next = _utf8_step_forward(td->text, td->length, c);
            // Steps go by characters of the real text, but widths come from the shown one: with a
            // three-byte mask, text offset 2 is measured over 6 bytes.
            const size_t bytes = next * static_cast<size_t>(unit);
            if (bytes > shown_len) break;
            const float d = std::fabs(target - _text_width_n(font, shown, bytes));
            // Prefixes widen along the line, so the search ends at the first boundary that is no
            // nearer.
            if (!(d < best_d)) break;
            best = next;
            best_d = d;
            c = next;
        }
        return best;
    }
    const float text_w = _textarea_text_width(td, font, w, h, padding, scrollbar_size);
    // A point above the text counts as row 0. With py 50, text top 14, scroll 20 and lines of 16,
    // 56 / 16 gives row 3.
    const int row = static_cast<int>(
        std::trunc(std::max(0.0f, py - (y + padding) + static_cast<float>(td->scroll_y)) / line_height(font)));
    return _text_walk_offset_at(td->text, td->length, font, text_w - 2 * padding, row,
                                std::max(0.0f, px - (x + padding)));
}

/* ------------------------------------------------------------------------------------------ */
/* Labels                                                                                      */

float _label_layout_width(const K_GUI_LABEL_DATA *lb, const ALLEGRO_FONT *font, float widget_w, float room,
                          float widget_x, float label_padding) {
    // Without room, or with no more room than the widget's own width, the widget's width stands.
    // The test is written so that a NaN room ends here too.
    if (!lb || !(room > 0) || !(room - widget_x > widget_w)) return widget_w;
    // Other alignments take all the space up to the room's edge: room 300 and widget_x 20 give
    // 280. Centred and right-aligned text keeps the widget's width unless a line is too wide for
    // it, since widening would shift the text.
    if (lb->align != K_GUI_ALIGN_CENTER && lb->align != K_GUI_ALIGN_RIGHT) return room - widget_x;
    char line[K_GUI_TEXT_LINE_SIZE];
    for (int n = 0; _text_line_n(lb->text, n, line) >= 0; n++) {
        if (_text_width(font, line) > widget_w - 2 * label_padding) return room - widget_x;
    }
    return widget_w;
}

// Gives the x at which to draw the text. Text too wide for the layout starts at the left padding
// whatever its alignment.
float _label_text_x(const K_GUI_LABEL_DATA *lb, const ALLEGRO_FONT *font, float screen_x, float widget_w, float room,
                    float widget_x, float label_padding) {
    if (!lb) return screen_x + label_padding;
    const float layout = _label_layout_width(lb, font, widget_w, room, widget_x, label_padding);
    int bx = 0, bw = 0;
    _text_dims(font, lb->text, &bx, nullptr, &bw, nullptr);
    const float box_x = static_cast<float>(bx), box_w = static_cast<float>(bw);
    if (box_w > layout - 2 * label_padding) return screen_x + label_padding;
    // Places the measured box, then takes off its own left offset, as text is drawn from its
    // origin: layout 200, box 80 and offset 2 give 60 - 2 = 58.
    if (lb->align == K_GUI_ALIGN_CENTER) return screen_x + (layout - box_w) / 2 - box_x;
    if (lb->align == K_GUI_ALIGN_RIGHT) return screen_x + layout - box_w - label_padding - box_x;
    return screen_x + label_padding;
}

// Takes x from the start of the text, so the caller subtracts _label_text_x first. An empty label
// gives -1, a point at or before the start 0.
int _label_offset_at_x(const K_GUI_LABEL_DATA *lb, const ALLEGRO_FONT *font, float x) {
    if (!lb || !lb->text[0]) return -1;
    if (x <= 0) return 0;
    const char *text = lb->text;
    const size_t n = strnlen(text, sizeof lb->text);
    size_t best = 0;
    float best_d = x;
    for (size_t b = 0; b < n;) {
        b = _utf8_step_forward(text, n, b);
        const float w = _text_width_n(font, text, b);
        const float d = std::fabs(x - w);
        if (d < best_d) {
            best = b;
            best_d = d;
        }
        // This boundary was already compared; once a prefix reaches past x, later ones lie further
        // away.
        if (w > x) break;
    }
    return static_cast<int>(best);
}

// Gives the line width for a block label, less the scrollbar when the text wrapped at full width
// is too high. `content` receives that full-width height even when the returned width is narrower.
float _label_block_width(const K_GUI_LABEL_DATA *lb, const ALLEGRO_FONT *font, float widget_w, float widget_h,
                         float label_padding, float scrollbar_size, float *content) {
    float lw = std::max(1.0f, widget_w - 2 * label_padding);
    const float wrapped = lb ? _label_wrap_height(lb->text, font, lw) : 0.0f;
    if (wrapped > widget_h - label_padding) lw = std::max(1.0f, lw - scrollbar_size); /* not measured again */
    if (content) *content = wrapped;
    return lw;
}

// Picks the lookup by how the label is laid out: block text by words, text with line feeds by
// line, and a single line by its measured box. Each branch must use the same paddings as its
// layout, or clicks would land beside the text.
int _label_offset_under(const K_GUI_WIDGET *widget, const ALLEGRO_FONT *font, float x, float y, float room,
                        const K_GUI_STYLE *style, float px, float py) {
    const auto *lb = widget && widget->type == K_GUI_KIND_LABEL ? static_cast<const K_GUI_LABEL_DATA *>(widget->data)
                                                                 : nullptr;
    if (!lb || !font || !style || !lb->text[0]) return -1;
    const float t = style->label_padding;
    if (lb->align == K_GUI_ALIGN_BLOCK) {
        const float lw = _label_block_width(lb, font, widget->w, widget->h, t, style->scrollbar_size, nullptr);
        return _label_block_offset_at_point(lb, font, lw, x + t, y + t / 2, lb->scroll_y, px, py);
    }
    const float layout_w = _label_layout_width(lb, font, widget->w, room, widget->x, t);
    if (strchr(lb->text, '\n')) return _label_offset_at_point(lb, font, x, y, layout_w, widget->h, t, px, py);
    return _label_offset_at_x(lb, font, px - _label_text_x(lb, font, x, widget->w, room, widget->x, t));
}

int _label_offset_at_point(const K_GUI_LABEL_DATA *lb, const ALLEGRO_FONT *font, float screen_x, float screen_y,
                           float layout_w, float h, float label_padding, float px, float py) {
    if (!lb || !font) return -1;
    const float lh = line_height(font);
    const int lines = 1 + static_cast<int>(std::count(lb->text, lb->text + strlen(lb->text), '\n'));
    // The lines are centred as one block, but do not start above the label when they are too high:
    // height 100 and three lines of 16 start 26 down.
    const float top = std::max(screen_y, screen_y + (h - static_cast<float>(lines) * lh) / 2);
    // Points above or below the text go to the first or last line instead of failing.
    const int n = std::clamp(static_cast<int>(std::trunc((py - top) / lh)), 0, lines - 1);
    char line[K_GUI_TEXT_LINE_SIZE];
    const int offset = _text_line_n(lb->text, n, line);
    if (offset < 0) return -1;
    const float width = _text_width(font, line);
    float left = screen_x + label_padding;
    // Alignment is worked out per line, and a line too wide for the layout starts at the left
    // padding.
    if (width <= layout_w - 2 * label_padding) {
        if (lb->align == K_GUI_ALIGN_CENTER) left = screen_x + (layout_w - width) / 2;
        if (lb->align == K_GUI_ALIGN_RIGHT) left = screen_x + layout_w - width - label_padding;
    }
    return offset + static_cast<int>(nearest_boundary(font, line, strlen(line), left, px));
}

// Splits the text into words first, then breaks lines from their widths; the space width must be
// set between the two because the breaking needs it.
void _label_block_layout(const char *text, const ALLEGRO_FONT *font, float line_w, K_GUI_BLOCK_LAYOUT *layout) {
    if (!layout) return;
    layout->words = _label_split_words(text, font, layout->starts, layout->lengths, layout->widths, layout->newlines);
    layout->space_w = _text_width(font, " ");
    layout->line_w = line_w;
    layout->lines = _label_break_lines(layout->widths, layout->newlines, layout->words, layout->space_w, line_w,
                                       layout->line_starts, layout->para_end);
}

// Reads the start of the following line as well, so line_starts holds one entry more than there
// are lines. An index out of range gives 0.
float _label_block_gap(const K_GUI_BLOCK_LAYOUT *layout, int line) {
    if (!layout || line < 0 || line >= layout->lines) return 0;
    return _label_line_gap(layout->widths, layout->line_starts[line], layout->line_starts[line + 1],
                           layout->para_end[line], layout->space_w, layout->line_w);
}

// Finds the text offset under a point of block text. Points above the first or below the last line
// give the text's length; a point left of a line gives its first word's start, one right of it the
// end of its last word.
int _label_block_offset_at_point(const K_GUI_LABEL_DATA *lb, const ALLEGRO_FONT *font, float line_w, float left,
                                 float top, float scroll, float px, float py) {
    if (!lb || !lb->text[0]) return -1;
    const int length = static_cast<int>(strlen(lb->text));
    if (!font) return length;
    K_GUI_BLOCK_LAYOUT lay;
    _label_block_layout(lb->text, font, line_w, &lay);
    if (lay.words == 0) return 0;
    if (lay.lines == 0) return length;
    const float lh = line_height(font);
    const float first = top - scroll;
    if (py < first) return length;
    const int j = static_cast<int>(std::floor((py - first) / lh));
    if (j >= lay.lines) return length;
    const int s = lay.line_starts[j], e = lay.line_starts[j + 1];
    // A line without words has no offset of its own, so it takes the start of the next word, or
    // the length if none follows.
    if (s >= e) return s < lay.words ? lay.starts[s] : length;
    const float t = px - left;
    if (t < 0) return lay.starts[s];
    const float gap = _label_block_gap(&lay, j);
    // Holds the left edge of word k from the line's start; it must grow by the same gap the line
    // is laid out with.
    float sum = 0;
    for (int k = s; k < e; k++) {
        const float w = lay.widths[k];
        if (t >= sum && t < sum + w) {
            /* Inside the word: its characters' widths summed one by one. */
            const char *word = lb->text + lay.starts[k];
            const size_t n = static_cast<size_t>(lay.lengths[k]);
            size_t best = 0;
            float best_d = t - sum, run = 0;
            for (size_t b = 0; b < n;) {
                // Only the width and byte count matter here: with x equal to the line start, the
                // step does not wrap.
                const K_GUI_CHAR_STEP step = _textarea_char_step(word, n, b, font, 0, 0, 0);
                b += static_cast<size_t>(step.bytes);
                run += step.advance;
                const float d = std::fabs(t - sum - run);
                if (d < best_d) {
                    best = b;
                    best_d = d;
                }
            }
            return lay.starts[k] + static_cast<int>(best);
        }
        // The gap is split in the middle: for a word ending at 40 and a gap of 10, t 44 gives that
        // word's end and t 45 the next word's start.
        if (k < e - 1 && t >= sum + w && t < sum + w + gap)
            return t < sum + w + gap / 2 ? lay.starts[k] + lay.lengths[k] : lay.starts[k + 1];
        sum += w + gap;
    }
    return lay.starts[e - 1] + lay.lengths[e - 1];
}

// Only passes the call on, but the order differs: here the size comes first and the position
// later, there the position comes first.
size_t _markdown_offset_at_point(float w, float h, const K_GUI_MARKDOWNVIEW_DATA *md, float scrollbar_size,
                                 float padding, float x, float y, float px, float py) {
    return _markdownview_offset_at(md, x, y, w, h, padding, scrollbar_size, px, py);
}
