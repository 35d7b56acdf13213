/* The painters of the two widget kinds that are mostly text layout, the label (one line, several
   lines, or a justified block with its own scrolling) and the textarea (one scrolled line or
   soft-wrapped lines with a caret, a selection and a placeholder): see k_gui_paint.h. Their
   layout is the one the hit tests of k_gui_hit.h walk, so a pointer lands where the text shows. */
#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "k_gui_hit.h"
#include "k_gui_paint.h"
#include "k_gui_prim.h"
#include "k_gui_text.h"

namespace {

// An empty or inverted rectangle draws nothing, so callers may pass ranges that collapse without
// testing them first.
void fill(float x0, float y0, float x1, float y1, ALLEGRO_COLOR colour) {
    if (x1 > x0 && y1 > y0) al_draw_filled_rectangle(x0, y0, x1, y1, colour);
}

/* The selection of a label as [lo, hi) clamped to the text; false when there is none. */
bool label_selection(const K_GUI_LABEL_DATA *lb, size_t length, size_t *lo, size_t *hi) {
    // Anchor and caret may come in either order, and a negative one means no selection. lo and hi
    // stay untouched on this return, so callers start them at 0.
    if (lb->sel_anchor < 0 || lb->sel_caret < 0 || lb->sel_anchor == lb->sel_caret) return false;
    *lo = std::min(static_cast<size_t>(std::min(lb->sel_anchor, lb->sel_caret)), length);
    *hi = std::min(static_cast<size_t>(std::max(lb->sel_anchor, lb->sel_caret)), length);
    // The clamp can empty a range that was not empty: offsets 7 and 2 give [2, 5) in a text of 5
    // bytes, but [2, 2) and so false in a text of 2 bytes.
    return *hi > *lo;
}

// Lays the text out as words per line, widens the spaces by a gap per line and scrolls the result
// inside the widget. Layout width and content height come from the same helper, so the bar
// decision and the drawn lines must keep using that one width.
void draw_block_label(K_GUI_WIDGET *widget, K_GUI_LABEL_DATA *lb, const ALLEGRO_FONT *font, const K_GUI_STYLE *style,
                      float x, float y, ALLEGRO_COLOR colour, float bw, float bh) {
    const float t = style->label_padding, w = widget->w, h = widget->h;
    const float lh = static_cast<float>(al_get_font_line_height(font));
    float content = 0;
    // The view loses one padding in height, half above the text and half below, which is why the
    // text and the bar both start at y + t / 2.
    const float lw = _label_block_width(lb, font, w, h, t, style->scrollbar_size, &content), vh = h - t;
    float bar = 0;
    if (content > vh) {
        bar = style->scrollbar_size;
        lb->scroll_y = std::clamp(lb->scroll_y, 0.0f, content - vh);
    } else {
        // Text that fits drops any old offset; otherwise a label that shrank would stay shifted
        // with no bar to bring it back.
        lb->scroll_y = 0;
    }
    const size_t length = strlen(lb->text);
    size_t lo = 0, hi = 0;
    const bool selected = label_selection(lb, length, &lo, &hi);
    {
        // The clip leaves out the bar's strip and ends with this block, before the bar itself is
        // drawn.
        K_GUI_CLIP_SCOPE clip(x, y, w - bar, h);
        K_GUI_BLOCK_LAYOUT lay;
        _label_block_layout(lb->text, font, lw, &lay);
        const float x0 = x + t, first_top = y + t / 2 - lb->scroll_y;
        char word[K_GUI_TEXT_LINE_SIZE];
        for (int j = 0; j < lay.lines; j++) {
            // Line j holds the words s up to but not including e, so line_starts needs one entry
            // beyond the last line.
            const int s = lay.line_starts[j], e = lay.line_starts[j + 1];
            const float top = first_top + static_cast<float>(j) * lh, gap = _label_block_gap(&lay, j);
            float sum = 0;
            // The highlights of the whole line are painted in a first pass and the words in a
            // second, so no highlight covers a glyph. Both passes must advance sum alike, or
            // highlight and text drift apart.
            for (int k = s; selected && k < e; k++) {
                const size_t ws = static_cast<size_t>(lay.starts[k]), we = ws + static_cast<size_t>(lay.lengths[k]);
                const float wx = x0 + sum;
                // Half-open overlap test. For a word at bytes [4, 9) and a selection [6, 20), from
                // is the width of the word's first 2 bytes and to is its full stored width.
                if (ws < hi && we > lo) {
                    const float from = lo > ws ? _text_width_n(font, lb->text + ws, lo - ws) : 0.0f;
                    const float to = hi >= we ? lay.widths[k] : _text_width_n(font, lb->text + ws, hi - ws);
                    fill(wx + from, top, wx + to, top + lh, widget->theme.selection_color);
                }
                // The stretched gap is highlighted only when the selection spans it whole. With
                // words at [0, 3) and [4, 8), the selection [1, 4) paints the gap and [1, 3) does
                // not. A line's last word has no gap after it.
                if (k < e - 1 && lo <= we && hi >= static_cast<size_t>(lay.starts[k + 1]))
                    fill(wx + lay.widths[k], top, wx + lay.widths[k] + gap, top + lh, widget->theme.selection_color);
                sum += lay.widths[k] + gap;
            }
            sum = 0;
            for (int k = s; k < e; k++) {
                // The copy is limited to what the buffer holds beside its terminator, while the
                // position of the next word still uses the full width from the layout.
                const size_t n = std::min(static_cast<size_t>(lay.lengths[k]), k_gui_utf8_cut(lb->text + lay.starts[k],
                                                                                             sizeof word - 1));
                memcpy(word, lb->text + lay.starts[k], n);
                word[n] = '\0';
                // A word alone on its line may be wider than the line, so only this case goes
                // through the ellipsis drawing.
                if (e - s == 1)
                    _draw_text_ellipsis(font, colour, x0, top, lw, word);
                else
                    _draw_text(font, colour, x0 + sum, top, 0, word);
                sum += lay.widths[k] + gap;
            }
        }
        if (lb->link[0] && (widget->state & K_GUI_STATE_HOVER)) {
            const float uy = first_top + bh;
            al_draw_line(x0, uy, x0 + std::min(bw, lw), uy, colour, _pixel_floor(style->link_underline_thickness));
        }
    }
    if (content > vh)
        _draw_list_vscrollbar(x, y + t / 2, w, vh, content, lb->scroll_y, &widget->vscroll_rect, style, &widget->theme);
    else
        widget->vscroll_rect.w = 0;
}

// Draws each line feed separated line on its own, without wrapping, aligned by its own width.
// Selection offsets count from the start of the whole text and are converted per line.
void draw_lines_label(K_GUI_WIDGET *widget, const K_GUI_LABEL_DATA *lb, const ALLEGRO_FONT *font,
                      const K_GUI_STYLE *style, float x, float y, float layout_w, ALLEGRO_COLOR colour) {
    const float t = style->label_padding, room = layout_w - 2 * t;
    const float lh = static_cast<float>(al_get_font_line_height(font));
    const size_t length = strlen(lb->text);
    const int n = 1 + static_cast<int>(std::count(lb->text, lb->text + length, '\n'));
    // The block is centred vertically, but never starts above the widget: 3 lines of 20 in a
    // height of 100 begin at y + 20, while in a height of 40 the result y - 10 is raised to y, so
    // the first line stays readable.
    const float block_top = std::max(y, y + (widget->h - static_cast<float>(n) * lh) / 2);
    size_t lo = 0, hi = 0;
    const bool selected = label_selection(lb, length, &lo, &hi);
    K_GUI_CLIP_SCOPE clip(x, y, layout_w, widget->h);
    char line[K_GUI_TEXT_LINE_SIZE];
    for (int j = 0; j < n; j++) {
        const int o = _text_line_n(lb->text, j, line);
        if (o < 0) break;
        const size_t len = strlen(line), offset = static_cast<size_t>(o);
        const float pw = _text_width(font, line), top = block_top + static_cast<float>(j) * lh;
        float left = x + t;
        // Alignment applies only to a line that fits. A wider one keeps the left padding, so that
        // its beginning shows and its end is shortened.
        if (pw <= room) {
            if (lb->align == K_GUI_ALIGN_CENTER) left = x + (layout_w - pw) / 2;
            if (lb->align == K_GUI_ALIGN_RIGHT) left = x + layout_w - pw - t;
        }
        if (selected) {
            // Converts the selection to bytes of this line. With the line at offset 10, 5 bytes
            // long, and a selection [8, 12), a is 0 and b is 2; a selection that ends before the
            // line gives 0 and 0, and nothing is painted.
            const size_t a = lo > offset ? std::min(lo - offset, len) : 0;
            const size_t b = hi > offset ? std::min(hi - offset, len) : 0;
            if (b > a)
                fill(left + _text_width_n(font, line, a), top, left + _text_width_n(font, line, b), top + lh,
                     widget->theme.selection_color);
        }
        if (pw > room)
            _draw_label_line(font, colour, left, top, room, lb->ellipsis, line);
        else
            _draw_text(font, colour, left, top, 0, line);
    }
}

void draw_one_line_label(K_GUI_WIDGET *widget, const K_GUI_LABEL_DATA *lb, const ALLEGRO_FONT *font,
                         const K_GUI_STYLE *style, float x, float y, float layout_w, ALLEGRO_COLOR colour, int bx,
                         int by, int bw, int bh) {
    const float t = style->label_padding, room = layout_w - 2 * t;
    const float box_x = static_cast<float>(bx), box_w = static_cast<float>(bw), box_h = static_cast<float>(bh);
    // Centres the measured box of the glyphs, not the font's line height, so the box's own offset
    // is taken off again. With a height of 30, a box height of 12 and by 4, the text is drawn at y
    // + 5 and its box starts at y + 9.
    const float ty = y + (widget->h - box_h) / 2 - static_cast<float>(by);
    float tx = x + t;
    if (lb->align == K_GUI_ALIGN_CENTER) tx = x + (layout_w - box_w) / 2 - box_x;
    if (lb->align == K_GUI_ALIGN_RIGHT) tx = x + layout_w - box_w - t - box_x;
    // Text wider than the room overrides centre and right alignment, which would push its
    // beginning out on the left.
    if (box_w > room) {
        tx = x + t;
        _draw_label_line(font, colour, tx, ty, room, lb->ellipsis, lb->text);
    } else {
        _draw_text(font, colour, tx, ty, 0, lb->text);
    }
    size_t lo = 0, hi = 0;
    if (label_selection(lb, strlen(lb->text), &lo, &hi))
        fill(tx + _text_width_n(font, lb->text, lo), ty, tx + _text_width_n(font, lb->text, hi), ty + box_h,
             widget->theme.selection_color);
    if (lb->link[0] && (widget->state & K_GUI_STATE_HOVER))
        al_draw_line(tx, ty + box_h, tx + std::min(box_w, room), ty + box_h, colour,
                     _pixel_floor(style->link_underline_thickness));
}

/* A multi-line textarea's text in runs of at most K_GUI_TEXTAREA_RUN_MAX bytes on one line. */
class TextRun {
public:
    TextRun(const ALLEGRO_FONT *font, ALLEGRO_COLOR colour) : font_(font), colour_(colour) {}
    // Gathers characters that follow each other on one line, to save draw calls. It does not
    // compare y, so the caller must flush at each line change and once at the end.
    void add(const K_GUI_CHAR_STEP &step, float x, float y) {
        // Flushing comes before the copy, so the buffer cannot overrun: with 253 bytes held, a
        // character of 3 bytes would make 256, so the run is drawn and the character opens a new
        // one at its own position.
        if (used_ + static_cast<size_t>(step.bytes) > K_GUI_TEXTAREA_RUN_MAX) flush();
        // Only the first character's position is kept; the font places the rest of the run.
        if (used_ == 0) {
            x_ = x;
            y_ = y;
        }
        memcpy(bytes_ + used_, step.utf8, static_cast<size_t>(step.bytes));
        used_ += static_cast<size_t>(step.bytes);
    }
    // Setting used_ back to 0 makes the next add take a new position, and a second flush in a row
    // draws nothing.
    void flush() {
        if (used_ == 0) return;
        bytes_[used_] = '\0';
        _draw_text(font_, colour_, x_, y_, 0, bytes_);
        used_ = 0;
    }

private:
    const ALLEGRO_FONT *font_;
    ALLEGRO_COLOR colour_;
    // The extra byte is for the terminator that flush writes after a full run.
    char bytes_[K_GUI_TEXTAREA_RUN_MAX + 1];
    size_t used_ = 0;
    float x_ = 0, y_ = 0;
};

/* The layout is the one the textarea keeps (k_gui_hit.h): the whole text is walked again only
   when it, the font or the width changed, and the painting walks only the lines in view. */
void draw_multiline(K_GUI_WIDGET *widget, K_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font, const K_GUI_STYLE *style,
                    float x, float y, bool focused, bool caret_on, float cw) {
    const float p = style->textarea_padding, w = widget->w, h = widget->h;
    const float lh = static_cast<float>(al_get_font_line_height(font));
    const float vh = h - 2 * p;
    size_t count = 0;
    const size_t *starts = _text_layout_lines(&td->layout, td->text, td->length, font, w - 2 * p, &count);
    if (!starts) return;
    // An empty text counts as no height at all, so it gets no scrollbar even in a box lower than
    // one line.
    auto height = [&] { return td->length ? static_cast<float>(count) * lh : 0.0f; };
    float content = height(), tw = w;
    // The bar takes width, so the text is wrapped again beside it and may grow. With lines of 20
    // and a view of 100, 6 lines make 120 and bring the bar, and the narrower wrap may then give
    // 7. The line starts must be taken from this second call, since they belong to the new width.
    if (content > vh) {
        tw = w - style->scrollbar_size;
        starts = _text_layout_lines(&td->layout, td->text, td->length, font, tw - 2 * p, &count);
        if (!starts) return;
        content = height();
    }
    const float limit = tw - 2 * p;
    // The view follows the caret only while the widget has the focus and manual_scroll is not set;
    // otherwise scroll_y is merely clamped.
    if (focused && !td->manual_scroll) {
        const int line = static_cast<int>(_text_layout_line_of(starts, count, td->caret));
        const float top = static_cast<float>(line) * lh;
        if (top < static_cast<float>(td->scroll_y)) td->scroll_y = static_cast<int>(top);
        if (top + lh > static_cast<float>(td->scroll_y) + vh) td->scroll_y = static_cast<int>(std::ceil(top + lh - vh));
        if (content <= vh) td->scroll_y = 0;
    }
    td->scroll_y = std::clamp(td->scroll_y, 0, static_cast<int>(std::max(0.0f, content - vh)));
    const float scroll = static_cast<float>(td->scroll_y);
    {
        K_GUI_CLIP_SCOPE clip(x, y, tw, h);
        _textarea_draw_placeholder(td, widget, font, x + p, y + p - scroll);
        const size_t lo = std::min(td->sel_anchor, td->sel_end), hi = std::max(td->sel_anchor, td->sel_end);
        const float left = x + p, first_top = y + p - scroll;
        const float space_w = _text_width(font, " ");
        auto top_of = [&](int line) { return first_top + static_cast<float>(line) * lh; };
        auto visible = [&](int line) { return top_of(line) + lh > y && top_of(line) < y + h; };
        /* The first line in view: the lines in view are one run of lines. */
        int first = std::max(0, static_cast<int>(std::floor((y - first_top) / lh)) - 1);
        const int lines = static_cast<int>(count);
        while (first < lines && !visible(first)) first++;
        while (first > 0 && visible(first - 1)) first--;
        TextRun run(font, widget->theme.text_normal);
        K_GUI_TEXT_WALK walk;
        _text_walk_begin(&walk, td->text, td->length, font, limit);
        if (first < lines) {
            // The walk jumps straight to the first visible line. This holds only because limit is
            // the width those line starts were computed with; a different width would wrap the
            // characters elsewhere than the layout says.
            walk.offset = starts[first];
            walk.line = first;
        } else {
            walk.offset = td->length; /* nothing in view */
        }
        K_GUI_CHAR_STEP step;
        size_t at = 0;
        float cx = 0;
        int line = 0, run_line = -1;
        float caret_x = -1, caret_y = 0;
        bool at_end = true;
        while (_text_walk_next(&walk, &step, &at, &cx, &line)) {
            if (!visible(line)) {
                // Also keeps the caret from being placed after the last character below, since the
                // walk stopped before the end of the text.
                at_end = false; /* past the last line in view */
                break;
            }
            const float top = top_of(line);
            // Tested before the line feed branch, so a caret standing on a line feed gets its
            // place at the end of that line.
            if (at == td->caret) {
                caret_x = left + cx;
                caret_y = top;
            }
            if (line != run_line) {
                run.flush(); /* a line feed or a wrap ended the run's line */
                run_line = line;
            }
            const bool in_selection = at >= lo && at < hi;
            if (step.newline) {
                // A selected line feed is shown one space wide, which makes selected empty lines
                // visible.
                if (in_selection) fill(left + cx, top, left + cx + space_w, top + lh, widget->theme.selection_color);
                continue;
            }
            if (in_selection) fill(left + cx, top, left + cx + step.advance, top + lh, widget->theme.selection_color);
            // The character waits in the run until a flush, so its highlight, painted just above,
            // ends up beneath it.
            run.add(step, left + cx, top);
        }
        run.flush();
        // A caret at the end of the text matches no character, so it takes the position where the
        // walk ran out.
        if (caret_x < 0 && at_end && first < lines) { /* at the end: after the last character */
            caret_x = left + walk.x;
            caret_y = top_of(walk.line);
        }
        /* A caret that was not met lies on a line out of view, which the clip would cut away whole. */
        if (caret_on && caret_x >= 0) fill(caret_x, caret_y, caret_x + cw, caret_y + lh, widget->theme.text_active);
    }
    if (content > vh)
        _draw_list_vscrollbar(x, y + p, w, vh, content, scroll, &widget->vscroll_rect, style, &widget->theme);
    else
        widget->vscroll_rect.w = 0;
}

void draw_one_line(K_GUI_WIDGET *widget, K_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font, const K_GUI_STYLE *style,
                   float x, float y, bool focused, bool caret_on, float cw) {
    const float p = style->textarea_padding, w = widget->w, h = widget->h;
    const float lh = static_cast<float>(al_get_font_line_height(font));
    char shown[K_GUI_TEXT_LINE_SIZE];
    int unit = 1;
    // The text shown can differ from the stored text, so stored offsets are multiplied by unit
    // before measuring. With 5 stored bytes and a unit of 2, offset 3 measures 6 shown bytes;
    // offset 9 is first cut to 5.
    const size_t shown_len = _textarea_display_text(td, shown, &unit);
    auto shown_bytes = [&](size_t offset) { return std::min(std::min(offset, td->length) * unit, shown_len); };
    const float cx = _text_width_n(font, shown, shown_bytes(td->caret));
    float s = 0;
    // Scrolls just enough to show the caret. With an inner width of 100 and a caret 2 wide, a
    // caret at 150 gives s = 52 and lies at 98 to 100; moving it back to 40 then gives s = 40, the
    // left edge. Without the focus s stays 0, so the field shows its beginning again.
    if (focused) {
        s = td->scroll_x;
        if (cx - s < 0) s = cx;
        if (cx - s > w - 2 * p - cw) s = cx - (w - 2 * p) + cw;
        s = std::max(0.0f, s);
    }
    td->scroll_x = s;
    K_GUI_CLIP_SCOPE clip(x + p, y, w - 2 * p, h);
    const float ty = y + (h - lh) / 2;
    // The highlight goes down before the text and the caret after it, and all three are shifted by
    // the same s.
    if (td->sel_anchor != td->sel_end) {
        const size_t lo = std::min(td->sel_anchor, td->sel_end), hi = std::max(td->sel_anchor, td->sel_end);
        fill(x + p + _text_width_n(font, shown, shown_bytes(lo)) - s, ty,
             x + p + _text_width_n(font, shown, shown_bytes(hi)) - s, ty + lh, widget->theme.selection_color);
    }
    _textarea_draw_placeholder(td, widget, font, x + p, ty);
    if (shown_len) _draw_text(font, widget->theme.text_normal, x + p - s, ty, 0, shown);
    if (caret_on) fill(x + p + cx - s, ty, x + p + cx - s + cw, ty + lh, widget->theme.text_active);
}

}  // namespace

// Paints the bitmap first as a background, then picks one of three text layouts.
void _draw_label(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font, float room,
                 const K_GUI_STYLE *style) {
    auto *lb = widget && style ? static_cast<K_GUI_LABEL_DATA *>(widget->data) : nullptr;
    if (!lb) return;
    const float x = origin_x + widget->x, y = origin_y + widget->y;
    if (lb->bitmap)
        al_draw_scaled_bitmap(lb->bitmap, 0, 0, static_cast<float>(al_get_bitmap_width(lb->bitmap)),
                              static_cast<float>(al_get_bitmap_height(lb->bitmap)), x, y, widget->w, widget->h, 0);
    const ALLEGRO_FONT *font = widget->font ? widget->font : default_font;
    // A label with a bitmap but no text or font is finished here.
    if (!font || !lb->text[0]) return;
    int bx = 0, by = 0, bw = 0, bh = 0;
    _text_dims(font, lb->text, &bx, &by, &bw, &bh);
    const float layout_w = _label_layout_width(lb, font, widget->w, room, widget->x, style->label_padding);
    ALLEGRO_COLOR colour = _theme_text_for_state(&widget->theme, widget->state);
    // A link's colours replace the themed state colour, so a link looks the same in all states but
    // hover.
    if (lb->link[0]) colour = (widget->state & K_GUI_STATE_HOVER) ? style->link_color_hover : style->link_color_normal;
    // Block alignment is tested before line feeds, so a block label containing them still gets the
    // justified layout.
    if (lb->align == K_GUI_ALIGN_BLOCK)
        draw_block_label(widget, lb, font, style, x, y, colour, static_cast<float>(bw), static_cast<float>(bh));
    else if (strchr(lb->text, '\n'))
        draw_lines_label(widget, lb, font, style, x, y, layout_w, colour);
    else
        draw_one_line_label(widget, lb, font, style, x, y, layout_w, colour, bx, by, bw, bh);
}

// Paints box and border, works out the blink phase, then hands the text to the painter for one or
// several lines. Focus wins over hover in the choice of colours.
void _draw_textarea(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                    const K_GUI_STYLE *style) {
    auto *td = widget && style ? static_cast<K_GUI_TEXTAREA_DATA *>(widget->data) : nullptr;
    if (!td || !td->text) return;
    const K_GUI_THEME *theme = &widget->theme;
    const float x = origin_x + widget->x, y = origin_y + widget->y, w = widget->w, h = widget->h;
    const bool focused = widget->state & K_GUI_STATE_FOCUSED, hovered = widget->state & K_GUI_STATE_HOVER;
    const bool rounded = style->shape_mode == 1;
    if (td->bitmap) {
        al_draw_scaled_bitmap(td->bitmap, 0, 0, static_cast<float>(al_get_bitmap_width(td->bitmap)),
                              static_cast<float>(al_get_bitmap_height(td->bitmap)), x, y, w, h, 0);
    } else {
        const ALLEGRO_COLOR bg = focused ? theme->bg_active : hovered ? theme->bg_hover : theme->bg_normal;
        if (rounded)
            al_draw_filled_rounded_rectangle(x, y, x + w, y + h, theme->corner_rx, theme->corner_ry, bg);
        else
            al_draw_filled_rectangle(x, y, x + w, y + h, bg);
    }
    const ALLEGRO_COLOR border = focused ? theme->border_active : hovered ? theme->border_hover : theme->border_normal;
    // Allegro centres a stroke on its path, so the rounded border is drawn half a thickness
    // inwards to keep its outer edge on the widget's edge.
    const float t = _pixel_floor(theme->border_thickness);
    if (rounded)
        al_draw_rounded_rectangle(x + t / 2, y + t / 2, x + w - t / 2, y + h - t / 2, theme->corner_rx,
                                  theme->corner_ry, border, t);
    else
        al_draw_rectangle(x, y, x + w, y + h, border, t);
    const ALLEGRO_FONT *font = widget->font ? widget->font : default_font;
    if (!font) return;
    bool caret_on = false;
    if (focused) {
        // A period that is not above 0 becomes one second, which also keeps the division below
        // defined.
        const double period = style->textarea_cursor_blink_period > 0 ? style->textarea_cursor_blink_period : 1.0;
        const double d = k_gui_now() - td->caret_time;
        // The remainder of the time since caret_time decides: with a period of 1, 2.3 seconds
        // leave 0.3 and show the caret, 2.7 leave 0.7 and hide it. Resetting caret_time to the
        // present therefore shows the caret at once.
        caret_on = d - period * std::trunc(d / period) < period / 2;
    }
    const float cw = _pixel_floor(style->textarea_cursor_width);
    if (td->multiline)
        draw_multiline(widget, td, font, style, x, y, focused, caret_on, cw);
    else
        draw_one_line(widget, td, font, style, x, y, focused, caret_on, cw);
}

void _textarea_draw_placeholder(const K_GUI_TEXTAREA_DATA *td, const K_GUI_WIDGET *widget, const ALLEGRO_FONT *font,
                                float x, float y) {
    if (!td || !widget || !font || !td->placeholder || !td->placeholder[0] || td->length != 0) return;
    // The colour is the opaque midpoint of text and background: channels of 0.9 and 0.1 give 0.5.
    // It uses the normal background even while the box is painted in its hover or active colour.
    const ALLEGRO_COLOR a = widget->theme.text_normal, b = widget->theme.bg_normal;
    _draw_text(font, al_map_rgba_f((a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2, 1), x, y, 0,
                 td->placeholder);
}
