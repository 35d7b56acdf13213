/* Markdown layout and drawing: see k_gui_markdown.h. One pass over the parsed document places
   blocks top to bottom; the text of each box becomes one cell per character, which the line
   breaker wraps; the pass then measures, draws, or answers a link or offset query. The running
   plain-text offset advances exactly as k_markdown_to_text writes, through the same two helpers
   (k_markdown_separator_len, k_markdown_list_prefix), so offsets on screen are offsets in the
   plain text. */
#include "k_gui_markdown.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "k_gui_text.h"
#include "k_line_break.h"

namespace {

/* The width of one character as the toolkit measures text. */
float char_width(ALLEGRO_FONT *font, const char *utf8) { return _text_width(font, utf8); }

// A missing font counts as height 0, so the fallback choice is left to the caller.
float line_height_of(const ALLEGRO_FONT *font) { return font ? static_cast<float>(al_get_font_line_height(font)) : 0; }

// Counts the continuation bytes after s[i] instead of decoding the lead byte: E2 82 AC gives 3, a
// plain letter 1. The result is between 1 and 4 and does not pass n, so loops that step by it move
// forward even on malformed text.
size_t utf8_len(const char *s, size_t n, size_t i) {
    size_t len = 1;
    while (len < 4 && i + len < n && (static_cast<unsigned char>(s[i + len]) & 0xC0) == 0x80) len++;
    return len;
}

// Counts the bytes of the span texts alone. The "[image: " and "]" drawn around an image are not
// part of it, which keeps offsets in step with the plain text.
size_t spans_length(const K_MARKDOWN_SPANS &spans) {
    size_t n = 0;
    for (size_t i = 0; i < spans.count; i++) n += strlen(spans.items[i].text);
    return n;
}

// Returns the first font in the chain that is set. Chains end in the regular font, which usable()
// demands, so drawing does not end up without a font.
ALLEGRO_FONT *pick(std::initializer_list<ALLEGRO_FONT *> chain) {
    for (ALLEGRO_FONT *f : chain)
        if (f) return f;
    return nullptr;
}

ALLEGRO_COLOR class_colour(const K_GUI_MARKDOWN_STYLE *style, int colour_class) {
    switch (colour_class) {
        case K_GUI_MARKDOWN_LINK: return style->link_color;
        case K_GUI_MARKDOWN_CODE: return style->code_color;
        case K_GUI_MARKDOWN_HEADING: return style->heading_color;
        case K_GUI_MARKDOWN_QUOTE: return style->quote_color;
        default: return style->text_color;
    }
}

// Colours are premultiplied, so fading one means scaling alpha along with red, green and blue:
// opaque white at 0.35 becomes 0.35 in all four.
ALLEGRO_COLOR scaled(ALLEGRO_COLOR c, float k) { return al_map_rgba_f(c.r * k, c.g * k, c.b * k, c.a * k); }

/* What a layout pass answers besides its height. */
struct Query {
    // Plain-text byte offsets, the end not included. Both are 0 by default, which is an empty
    // selection, so a draw without a query paints none.
    size_t sel_start = 0, sel_end = 0; /* drawing: start below end, or empty */
    ALLEGRO_COLOR sel_colour{};
    // The point asked about, in the same coordinates as the x and y given to the layout.
    float px = 0, py = 0;              /* link and offset queries */
    char *buffer = nullptr;
    size_t size = 0;
    int found = 0;
    // Distance from the point to the closest line seen so far, used only by offset queries and
    // meaningful once found is set.
    float best_dy = 0, best_dx = 0;
    size_t offset = 0;
    K_GUI_MARKDOWN_VISIT_FN visit = nullptr; /* every character of every line, with its box */
    void *visit_data = nullptr;
};

/* Appends the cells of one string. Returns the offset after it. */
struct Cells {
    // One entry per character, in reading order. A cell's target is borrowed from the parsed
    // document and is valid only until that document is freed.
    std::vector<K_GUI_MARKDOWN_GLYPH> glyphs;
    // Cuts s into cells, measuring each character by itself. With counted set, a cell's offset
    // grows with its byte position; otherwise all cells share the given offset, as for list
    // markers and image brackets, which do not occur at that place in the plain text.
    void add(const char *s, size_t n, ALLEGRO_FONT *font, const char *target, int colour_class, int strike,
             bool counted, size_t offset, bool lf_breaks) {
        size_t i = 0;
        while (i < n) {
            K_GUI_MARKDOWN_GLYPH g{};
            g.font = font;
            g.target = target;
            g.colour_class = static_cast<uint8_t>(colour_class);
            g.strike = static_cast<uint8_t>(strike);
            g.offset = offset + (counted ? i : 0);
            size_t len = 1;
            if (s[i] == '\n') {
                // A breaking LF becomes a cell of no bytes and no width that forces a new line;
                // otherwise LF is drawn as a space where the line may wrap. In both cases it still
                // counts as one byte of plain text when counted is set.
                if (lf_breaks) {
                    g.bytes = 0;
                    g.break_class = K_LINE_BREAK_FORCED;
                } else {
                    g.bytes = 1;
                    g.utf8[0] = ' ';
                    g.break_class = K_LINE_BREAK_ALLOWED;
                }
            } else {
                len = utf8_len(s, n, i);
                // The glyph was cleared when it was made, and those zero bytes end the string that
                // char_width reads from utf8 below.
                memcpy(g.utf8, s + i, len);
                g.bytes = static_cast<uint8_t>(len);
                if (s[i] == ' ' || s[i] == '\t') g.break_class = K_LINE_BREAK_ALLOWED;
            }
            g.counted = counted ? static_cast<uint8_t>(len) : 0;
            g.width = g.bytes ? char_width(font, g.utf8) : 0.0f;
            glyphs.push_back(g);
            i += len;
        }
    }
};

struct Layout {
    const K_GUI_MARKDOWN_FONTS *fonts;
    const K_GUI_MARKDOWN_STYLE *style;
    // What flow_line does with each line. flow swaps in its own mode for the duration of one box,
    // so it can measure in the middle of a draw pass.
    int mode;
    Query *q;
    bool clip_known = false;
    float clip_top = 0, clip_bottom = 0;

    /* The screen rows of the target's clipping rectangle, for skipping lines that draw nothing. */
    void read_clip() {
        // Turns the clipping rectangle, which is in target pixels, back into layout coordinates.
        // With a clip from row 100 to 300, a vertical scale of 2 and a translation of 20, the
        // range is (100 - 20) / 2 = 40 to 140. If clip_known stays false, no line is skipped.
        if (mode != K_GUI_MARKDOWN_DRAW || !al_get_target_bitmap()) return;
        int cx, cy, cw, ch;
        al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
        const ALLEGRO_TRANSFORM *t = al_get_current_transform();
        /* Only a translation and scale keep rows as rows; any rotation or shear draws everything. */
        if (!t || t->m[1][0] != 0 || t->m[0][1] != 0 || t->m[1][1] <= 0) return;
        clip_top = (static_cast<float>(cy) - t->m[3][1]) / t->m[1][1];
        clip_bottom = (static_cast<float>(cy + ch) - t->m[3][1]) / t->m[1][1];
        clip_known = true;
    }

    ALLEGRO_FONT *span_font(uint32_t bits) const { return k_gui_markdown_font(fonts, bits); }

    /* One wrapped box: the cells of an optional prefix and the spans, broken into lines. */
    struct Box {
        // Lets the callback of k_line_break, which gets only the box, find its way back to the
        // layout.
        Layout *lay;
        Cells cells;
        float x, y, width, lh;
        int align;
        // Plain-text offset just after the last span, the answer for a point to the right of the
        // box's last line.
        size_t end_offset;
        // Runs parallel to cells.glyphs, so the start and end indexes that the breaker reports are
        // valid for both.
        std::vector<K_LINE_BREAK_ITEM> items;
    };

    // Bridges from the plain function pointer that k_line_break takes to the member function; user
    // is the Box passed by flow.
    static void on_line(size_t start, size_t end, size_t line, double width, void *user) {
        static_cast<Box *>(user)->lay->flow_line(*static_cast<Box *>(user), start, end, line, static_cast<float>(width));
    }

    // Joins neighbouring cells of the same font, colour and strike into one draw call. The
    // position moves on by the measured cell widths, so runs stay aligned with the selection boxes
    // and hit tests, which add up the same widths.
    void draw_runs(const Box &b, size_t start, size_t end, float left, float top) {
        std::string run;
        size_t i = start;
        float x = left;
        while (i < end) {
            const K_GUI_MARKDOWN_GLYPH &g = b.cells.glyphs[i];
            if (!g.bytes) {
                x += g.width;
                i++;
                continue;
            }
            run.clear();
            const float run_x = x;
            float run_w = 0;
            size_t j = i;
            while (j < end) {
                const K_GUI_MARKDOWN_GLYPH &h = b.cells.glyphs[j];
                // The first cell must pass this test, or j would stay at i and the outer loop
                // would not move on; K_GUI_MARKDOWN_RUN_MAX therefore has to be at least 4, the
                // longest cell.
                if (!h.bytes || h.font != g.font || h.colour_class != g.colour_class || h.strike != g.strike ||
                    run.size() + h.bytes > K_GUI_MARKDOWN_RUN_MAX)
                    break;
                run.append(h.utf8, h.bytes);
                run_w += h.width;
                j++;
            }
            k_gui_markdown_draw_run(g.font, class_colour(style, g.colour_class), run_x, top, run.c_str(), run_w,
                                    g.strike);
            x = run_x + run_w;
            i = j;
        }
    }

    void flow_line(Box &b, size_t start, size_t end, size_t line, float line_w) {
        const float top = b.y + static_cast<float>(line) * b.lh;
        float left = b.x;
        // In a box at x 10 and 200 wide, a line of 120 starts at 50 when centred and at 90 when
        // aligned right. A line wider than its box would start left of it, so it is pinned to the
        // box's left edge.
        if (b.align == K_MARKDOWN_ALIGN_CENTER) left = b.x + (b.width - line_w) * 0.5f;
        if (b.align == K_MARKDOWN_ALIGN_RIGHT) left = b.x + b.width - line_w;
        if (left < b.x) left = b.x;
        const auto &gl = b.cells.glyphs;
        if (mode == K_GUI_MARKDOWN_HIT_OFFSET) {
            float dy = 0;
            // The point's vertical distance from this line. A point on the lower edge gets 0.001
            // instead of 0: with lines at 0 to 20 and 20 to 40, y 20 is 0.001 away from the first
            // and 0 from the second, so the second wins.
            if (q->py < top) dy = top - q->py;
            else if (q->py >= top + b.lh) dy = q->py - (top + b.lh) + 0.001f;
            float dx = 0;
            if (q->px < left) dx = left - q->px;
            else if (q->px > left + line_w) dx = q->px - (left + line_w);
            // Height decides first and horizontal distance breaks ties, which is how the right
            // cell is chosen among table cells in one row. On a full tie the line seen first
            // stays.
            if (!q->found || dy < q->best_dy || (dy == q->best_dy && dx < q->best_dx)) {
                q->found = 1;
                q->best_dy = dy;
                q->best_dx = dx;
                // Used when the point lies right of every cell's middle: the offset of the cell at
                // end, or of the end of the box if there is none.
                size_t offset = end < gl.size() ? gl[end].offset : b.end_offset;
                float cx = left;
                for (size_t i = start; i < end; i++) {
                    // The caret goes before a cell if the point is left of its middle. For a cell
                    // from 100 to 110, x 104 gives that cell's offset and x 106 goes on to the
                    // next.
                    if (cx + gl[i].width * 0.5f > q->px) {
                        offset = gl[i].offset;
                        break;
                    }
                    cx += gl[i].width;
                }
                q->offset = offset;
            }
        } else if (mode == K_GUI_MARKDOWN_HIT_LINK) {
            // Row and cell tests include the near edge and leave out the far one, so a point on a
            // shared border belongs to a single line and a single cell.
            if (q->py < top || q->py >= top + b.lh) return;
            float cx = left;
            for (size_t i = start; i < end; i++) {
                if (gl[i].target && q->px >= cx && q->px < cx + gl[i].width) {
                    // Copied now because the target dies with the parsed document; a target longer
                    // than the buffer is cut and terminated. found is set even without a buffer.
                    if (q->buffer && q->size) snprintf(q->buffer, q->size, "%s", gl[i].target);
                    q->found = 1;
                }
                cx += gl[i].width;
            }
        } else if (mode == K_GUI_MARKDOWN_VISIT) {
            float cx = left;
            for (size_t i = start; i < end; i++) {
                // The glyph pointer leads into the box's own vector, so the visitor must copy
                // whatever it needs beyond the call.
                q->visit(&gl[i], cx, top, b.lh, q->visit_data);
                cx += gl[i].width;
            }
        } else if (mode == K_GUI_MARKDOWN_DRAW) {
            // Skips only the painting. The height comes from the number of lines the breaker
            // returns, so lines out of view still count in full.
            if (clip_known && (top >= clip_bottom || top + b.lh <= clip_top)) return;
            // Painted before the text so that the letters stay on top. Cells without width are
            // passed over, and uncounted cells follow the offset they share: the "[image: " lights
            // up when the first byte of the image's text is selected.
            if (q->sel_start < q->sel_end) {
                float cx = left;
                for (size_t i = start; i < end; i++) {
                    if (gl[i].width > 0 && gl[i].offset >= q->sel_start && gl[i].offset < q->sel_end)
                        al_draw_filled_rectangle(cx, top, cx + gl[i].width, top + b.lh, q->sel_colour);
                    cx += gl[i].width;
                }
            }
            draw_runs(b, start, end, left, top);
        }
    }

    /* Cells for an optional prefix and a span list, then the breaking; the height of the lines. */
    float flow(const char *prefix, const K_MARKDOWN_SPAN *spans, size_t count, size_t prefix_offset,
               size_t text_offset, float x, float y, float width, float lh, ALLEGRO_FONT *font_override,
               uint32_t extra, int colour_class, int align, bool lf_breaks, int flow_mode) {
        // An upper bound for the number of cells, used to reserve them at once. The 9 stands for
        // the 8 bytes of "[image: " and the 1 of "]", which also covers the 7 of "[image]".
        size_t bytes = prefix ? strlen(prefix) : 0;
        for (size_t i = 0; i < count; i++)
            bytes += strlen(spans[i].text) + ((spans[i].style & K_MARKDOWN_IMAGE) ? 9 : 0);
        // A box with no text takes up one blank line; flow_line is not called for it, so it draws
        // nothing and cannot be hit.
        if (bytes == 0) return lh;
        // A width of at least 1 is passed on, as deep indents or narrow table columns can leave
        // nothing or a negative amount.
        Box b{this, {}, x, y, std::max(1.0f, width), lh, align, 0, {}};
        b.cells.glyphs.reserve(bytes);
        if (prefix) {
            b.cells.add(prefix, strlen(prefix), font_override ? font_override : fonts->regular, nullptr, colour_class,
                        0, false, prefix_offset, false);
        }
        size_t o = text_offset;
        for (size_t i = 0; i < count; i++) {
            const K_MARKDOWN_SPAN &s = spans[i];
            // The extra bits add to the span's own style, which is how header cells of a table
            // turn bold.
            const uint32_t st = extra | s.style;
            const int strike = (st & K_MARKDOWN_STRIKE) != 0;
            const size_t len = strlen(s.text);
            // Tested before links and code, so an image inside a link keeps its brackets but takes
            // the link colour. The brackets are uncounted: the opening one shares the text's
            // offset, and the closing one carries the offset after the text.
            if (st & K_MARKDOWN_IMAGE) {
                const int cls = (st & K_MARKDOWN_LINK)        ? K_GUI_MARKDOWN_LINK
                                : (st & K_MARKDOWN_CODE_SPAN) ? K_GUI_MARKDOWN_CODE
                                                              : K_GUI_MARKDOWN_QUOTE;
                ALLEGRO_FONT *f = font_override ? font_override : span_font(st | K_MARKDOWN_EMPHASIS);
                if (len == 0) {
                    b.cells.add("[image]", 7, f, s.target, cls, strike, false, o, false);
                } else {
                    b.cells.add("[image: ", 8, f, s.target, cls, strike, false, o, false);
                    b.cells.add(s.text, len, f, s.target, cls, strike, true, o, false);
                    b.cells.add("]", 1, f, s.target, cls, strike, false, o + len, false);
                }
            } else if (st & K_MARKDOWN_LINK) {
                b.cells.add(s.text, len, font_override ? font_override : span_font(st), s.target,
                            K_GUI_MARKDOWN_LINK, strike, true, o, lf_breaks);
            } else if (st & K_MARKDOWN_CODE_SPAN) {
                // The mono font comes ahead of the override, so inline code in a heading uses mono
                // if there is one and the heading's font otherwise. An LF in code starts a new
                // line whatever lf_breaks says.
                ALLEGRO_FONT *f = fonts->mono ? fonts->mono : font_override ? font_override : fonts->regular;
                b.cells.add(s.text, len, f, nullptr, K_GUI_MARKDOWN_CODE, strike, true, o, true);
            } else {
                b.cells.add(s.text, len, font_override ? font_override : span_font(st), nullptr, colour_class, strike,
                            true, o, lf_breaks);
            }
            // Moves on by the span's text alone, without decoration, so the next span starts at
            // its place in the plain text.
            o += len;
        }
        b.end_offset = o;
        b.items.resize(b.cells.glyphs.size());
        for (size_t i = 0; i < b.items.size(); i++)
            b.items[i] = K_LINE_BREAK_ITEM{b.cells.glyphs[i].width, b.cells.glyphs[i].break_class};
        // flow_line reads the member, not the parameter, so the mode is switched around the
        // breaker and put back afterwards. When measuring, no callback is passed and only the
        // number of lines matters.
        const int saved = mode;
        mode = flow_mode;
        const size_t lines = k_line_break(b.items.data(), b.items.size(), b.width,
                                          flow_mode == K_GUI_MARKDOWN_MEASURE ? nullptr : on_line, &b);
        mode = saved;
        return static_cast<float>(lines) * lh;
    }

    /* Width of the spans on one line, character by character; images with their decoration. */
    float spans_width(const K_MARKDOWN_SPANS &spans, uint32_t extra) const {
        // Has to add up the same characters in the same fonts as flow does. A difference would
        // make a table column narrower than its cells and wrap text that should fit on one line.
        float w = 0;
        for (size_t i = 0; i < spans.count; i++) {
            const K_MARKDOWN_SPAN &s = spans.items[i];
            const uint32_t st = extra | s.style;
            if (st & K_MARKDOWN_IMAGE) {
                ALLEGRO_FONT *f = span_font(st | K_MARKDOWN_EMPHASIS);
                if (!*s.text) {
                    w += k_gui_markdown_text_width(f, "[image]");
                } else {
                    w += k_gui_markdown_text_width(f, "[image: ") + k_gui_markdown_text_width(f, s.text) +
                         k_gui_markdown_text_width(f, "]");
                }
            } else {
                w += k_gui_markdown_text_width(span_font(st), s.text);
            }
        }
        return w;
    }

    // Places a table in three steps: natural column widths, shrinking if they exceed bw, then
    // rows, each as high as its tallest cell. Returns the height; the caller advances the offset.
    float table(const K_MARKDOWN_BLOCK &b, float bx, float top, float bw, size_t o) {
        const size_t C = b.columns;
        if (C == 0 || b.item_count < C) return 0;
        const size_t R = b.item_count / C;
        // Columns beyond the limit are not placed, but cell_offset still counts their text, so the
        // cells after them keep their right offsets.
        const size_t cols = std::min<size_t>(C, K_GUI_MARKDOWN_MAX_COLUMNS);
        const float L = line_height_of(fonts->regular);
        /* Offsets of every cell as the plain text lays them out: a TAB or LF between any two. */
        std::vector<size_t> cell_offset(b.item_count);
        // With o at 10 and cells "ab", "c" and "def", the offsets are 10, 13 and 15.
        for (size_t i = 0, off = o; i < b.item_count; i++) {
            cell_offset[i] = off;
            off += spans_length(b.items[i]) + 1;
        }
        std::vector<float> box(cols, 0.0f), text_w(cols, 0.0f);
        for (size_t c = 0; c < cols; c++) {
            float natural = 0;
            for (size_t r = 0; r < R; r++)
                natural = std::max(natural, spans_width(b.items[r * C + c], r == 0 ? K_MARKDOWN_STRONG : 0));
            // The widest cell of the column plus an inset on each side. Header cells are measured
            // bold because they are drawn bold.
            box[c] = natural + 2 * style->inset;
            /* Kept apart from the box: box - 2 * inset can round below the natural width and wrap
               a cell that fits. */
            text_w[c] = natural;
        }
        float sum = 0;
        for (float w : box) sum += w;
        // Boxes of 300 and 100 in a width of 200 shrink to 150 and 50. With 380 and 20 and a
        // minimum of 40 they become 190 and 40, together 230, which is still too much, so both
        // columns get an equal 100.
        if (sum > bw && sum > 0) {
            float scaled_sum = 0;
            for (float &w : box) {
                w = std::max(w * bw / sum, style->min_column_width);
                scaled_sum += w;
            }
            if (scaled_sum > bw)
                for (float &w : box) w = bw / static_cast<float>(cols);
            for (size_t c = 0; c < cols; c++) text_w[c] = box[c] - 2 * style->inset;
        }
        float total_w = 0;
        for (float w : box) total_w += w;
        float h = 0;
        for (size_t r = 0; r < R; r++) {
            const uint32_t extra = r == 0 ? K_MARKDOWN_STRONG : 0;
            const float row_top = top + h;
            float row_h = 0;
            for (size_t c = 0; c < cols; c++) {
                const K_MARKDOWN_SPANS &cell = b.items[r * C + c];
                // The row's height must be known before the header rule and the next row can be
                // placed, so each cell is measured first. The zeros for position and offset do no
                // harm, as measuring reports no lines.
                row_h = std::max(row_h, flow(nullptr, cell.items, cell.count, 0, 0, 0, 0, text_w[c], L, nullptr, extra, 0, 0, false,
                                             K_GUI_MARKDOWN_MEASURE));
            }
            if (mode != K_GUI_MARKDOWN_MEASURE) {
                float left = bx;
                for (size_t c = 0; c < cols; c++) {
                    const size_t i = r * C + c;
                    const int align = b.align ? b.align[c] : K_MARKDOWN_ALIGN_DEFAULT;
                    flow(nullptr, b.items[i].items, b.items[i].count, cell_offset[i], cell_offset[i],
                         left + style->inset, row_top, text_w[c], L, nullptr, extra, 0, align, false,
                         mode);
                    left += box[c];
                }
            }
            h += row_h;
            if (r == 0) {
                if (mode == K_GUI_MARKDOWN_DRAW)
                    al_draw_line(bx, row_top + row_h + 1, bx + total_w, row_top + row_h + 1, style->rule_color, 1);
                // Leaves room for the rule under the header. It is added in every mode, so
                // measured height, drawing and hit tests agree.
                h += 3;
            }
        }
        return h;
    }

    // The single pass behind all modes. h is the height used so far and o the plain-text offset;
    // each block must advance both in the same way whatever the mode, or hits would drift away
    // from what is drawn.
    float run(const char *text, float x, float y, float width) {
        K_MARKDOWN_DOC doc{};
        k_markdown_parse(text, strlen(text), style->parse_flags, &doc);
        read_clip();
        const float L = line_height_of(fonts->regular);
        float h = 0;
        size_t o = 0;
        for (size_t i = 0; i < doc.count; i++) {
            const K_MARKDOWN_BLOCK &b = doc.blocks[i];
            // Nesting cannot use up more than half the width: at depth 10 with an indent of 16 and
            // a width of 200, the block moves in by 100 instead of 160 and keeps 100 for its text.
            const float bx = x + std::min(static_cast<float>(b.depth) * style->indent, width * 0.5f);
            const float bw = width - (bx - x);
            const float top = y + h;
            // Added before the block is placed, so that o is the offset of the block's first
            // character.
            o += k_markdown_separator_len(&doc, i);
            switch (b.kind) {
                case K_MARKDOWN_PARAGRAPH:
                    h += flow(nullptr, b.spans.items, b.spans.count, o, o, bx, top, bw, L, nullptr, 0, 0, 0,
                              style->hard_breaks != 0, mode);
                    o += spans_length(b.spans);
                    break;
                case K_MARKDOWN_QUOTE: {
                    // Measured ahead of the drawing because the bar beside the quote needs the
                    // full height.
                    const float qh = flow(nullptr, b.spans.items, b.spans.count, o, o, bx + style->indent, top,
                                          bw - style->indent, L, nullptr, 0, K_GUI_MARKDOWN_QUOTE, 0,
                                          style->hard_breaks != 0, K_GUI_MARKDOWN_MEASURE);
                    if (mode == K_GUI_MARKDOWN_DRAW) al_draw_filled_rectangle(bx, top, bx + 2, top + qh, style->quote_color);
                    if (mode != K_GUI_MARKDOWN_MEASURE)
                        flow(nullptr, b.spans.items, b.spans.count, o, o, bx + style->indent, top, bw - style->indent, L,
                             nullptr, 0, K_GUI_MARKDOWN_QUOTE, 0, style->hard_breaks != 0, mode);
                    h += qh;
                    o += spans_length(b.spans);
                    break;
                }
                case K_MARKDOWN_CODE_BLOCK: {
                    // Wraps the code in a single code span so that flow can place it like other
                    // text.
                    K_MARKDOWN_SPAN code{b.code, nullptr, K_MARKDOWN_CODE_SPAN};
                    const float lh = line_height_of(fonts->mono ? fonts->mono : fonts->regular);
                    const float cw = bw - 2 * style->indent;
                    // The background has to be painted before the text it lies under, and its
                    // height is known only after this measuring pass.
                    const float ch = flow(nullptr, &code, 1, o, o, bx + style->indent, top, cw, lh, nullptr, 0,
                                          K_GUI_MARKDOWN_CODE, 0, true, K_GUI_MARKDOWN_MEASURE);
                    if (mode == K_GUI_MARKDOWN_DRAW)
                        al_draw_filled_rectangle(bx, top - style->inset, x + width, top + ch + style->inset,
                                                 style->code_bg_color);
                    if (mode != K_GUI_MARKDOWN_MEASURE)
                        flow(nullptr, &code, 1, o, o, bx + style->indent, top, cw, lh, nullptr, 0, K_GUI_MARKDOWN_CODE,
                             0, true, mode);
                    h += ch + 2 * style->inset;
                    o += strlen(b.code);
                    break;
                }
                case K_MARKDOWN_BULLET_LIST:
                case K_MARKDOWN_ORDERED_LIST:
                    for (size_t k = 0; k < b.item_count; k++) {
                        // The LF that separates two items in the plain text.
                        if (k > 0) o += 1;
                        char drawn[32];
                        if (b.kind == K_MARKDOWN_BULLET_LIST) {
                            snprintf(drawn, sizeof drawn, "-  ");
                        } else {
                            /* 64 bits, as in the plain text: the saturated start plus an index. */
                            const long long number = static_cast<long long>(b.start >= 1 ? b.start : 1) +
                                                     static_cast<long long>(k);
                            snprintf(drawn, sizeof drawn, "%lld. ", number);
                        }
                        char plain_prefix[K_MARKDOWN_PREFIX_SIZE];
                        // The drawn marker and the plain-text one may differ in length, so the
                        // offset uses the plain one. The marker's cells carry o and the text
                        // begins at o + plen, so a hit on the marker answers the start of the
                        // item's line.
                        const size_t plen = k_markdown_list_prefix(&b, k, plain_prefix, sizeof plain_prefix);
                        // Uses y + h instead of top, since h has already grown by the items before
                        // this one.
                        h += flow(drawn, b.items[k].items, b.items[k].count, o, o + plen, bx + style->indent, y + h,
                                  bw - style->indent, L, nullptr, 0, 0, 0, style->hard_breaks != 0, mode);
                        o += plen + spans_length(b.items[k]);
                    }
                    break;
                case K_MARKDOWN_HEADING: {
                    // Level 3 and deeper share the h3 font. It is passed as an override, so
                    // emphasis within a heading does not change the font.
                    ALLEGRO_FONT *f = b.level == 1   ? pick({fonts->h1, fonts->bold, fonts->regular})
                                      : b.level == 2 ? pick({fonts->h2, fonts->bold, fonts->regular})
                                                     : pick({fonts->h3, fonts->bold, fonts->regular});
                    const float hh = flow(nullptr, b.spans.items, b.spans.count, o, o, bx, top, bw, line_height_of(f), f,
                                          0, K_GUI_MARKDOWN_HEADING, 0, false, mode);
                    h += hh;
                    o += spans_length(b.spans);
                    if (b.level <= 2) {
                        if (mode == K_GUI_MARKDOWN_DRAW)
                            al_draw_line(bx, top + hh + 1, x + width, top + hh + 1, style->rule_color, 1);
                        h += 3;
                    }
                    break;
                }
                case K_MARKDOWN_TABLE: {
                    h += table(b, bx, top, bw, o);
                    size_t text = 0;
                    for (size_t k = 0; k < b.item_count; k++) text += spans_length(b.items[k]);
                    // One separator between any two cells: 6 cells add 5 bytes to the length of
                    // their texts.
                    o += text + (b.columns && b.item_count ? b.item_count - 1 : 0);
                    break;
                }
                case K_MARKDOWN_RULE:
                    if (mode == K_GUI_MARKDOWN_DRAW)
                        al_draw_line(bx, top + 0.5f * L, x + width, top + 0.5f * L, style->rule_color, 1);
                    h += L;
                    o += 3;
                    break;
                default: break;
            }
            h += style->block_spacing;
        }
        // Spacing was added after each block, so the last one is taken off again; an empty
        // document is 0 high.
        const float total = doc.count ? h - style->block_spacing : 0;
        if (mode == K_GUI_MARKDOWN_HIT_OFFSET) {
            // A point above the text answers 0 and one below it the length of the plain text. If
            // no line was placed, as in a document with only a rule, the answer is 0 wherever the
            // point is.
            if (!q->found || q->py < y) {
                q->offset = 0;
            } else if (q->py >= y + total) {
                q->offset = o;
            }
            q->found = 1;
        }
        k_markdown_free(&doc);
        return total;
    }
};

// Only the regular font is required; the other fonts fall back to it.
bool usable(const K_GUI_MARKDOWN_FONTS *fonts, const K_GUI_MARKDOWN_STYLE *style) {
    return fonts && fonts->regular && style;
}

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* Shared pieces                                                                               */

void k_gui_markdown_draw_run(ALLEGRO_FONT *font, ALLEGRO_COLOR colour, float x, float y, const char *text, float width,
                             int strike) {
    // al_ref_buffer refers to the text without copying it, so text has to stay alive until the
    // draw call returns.
    ALLEGRO_USTR_INFO info;
    al_draw_ustr(font, colour, x, y, 0, al_ref_buffer(&info, text, k_gui_text_allegro_length(text, strlen(text))));
    if (!strike) return;
    // The line sits at 0.66 of the ascent and thickens with the font: an ascent of 28 gives a
    // thickness of 2, one of 14 or less gives 1. Since width is read only here, callers without a
    // strike may pass 0.
    const float ascent = static_cast<float>(al_get_font_ascent(font));
    const float thickness = ascent > 14 ? ascent / 14 : 1;
    al_draw_line(x, y + 0.66f * ascent, x + width, y + 0.66f * ascent, colour, thickness);
}

// Adds up single characters, as the cells do, instead of measuring the whole string, where kerning
// could give a different sum. A missing font or text is 0 wide.
float k_gui_markdown_text_width(ALLEGRO_FONT *font, const char *text) {
    if (!font || !text) return 0;
    const size_t n = strlen(text);
    float w = 0;
    char ch[5];
    for (size_t i = 0; i < n;) {
        const size_t len = utf8_len(text, n, i);
        memcpy(ch, text + i, len);
        ch[len] = '\0';
        w += char_width(font, ch);
        i += len;
    }
    return w;
}

ALLEGRO_FONT *k_gui_markdown_font(const K_GUI_MARKDOWN_FONTS *fonts, uint32_t bits) {
    if (!fonts) return nullptr;
    // Code wins over bold and italic. For text that is both, a missing bold italic font falls back
    // to bold, then italic, then regular.
    if (bits & K_MARKDOWN_CODE_SPAN) return pick({fonts->mono, fonts->regular});
    const bool strong = bits & K_MARKDOWN_STRONG, em = bits & K_MARKDOWN_EMPHASIS;
    if (strong && em) return pick({fonts->bold_italic, fonts->bold, fonts->italic, fonts->regular});
    if (strong) return pick({fonts->bold, fonts->regular});
    if (em) return pick({fonts->italic, fonts->regular});
    return fonts->regular;
}

void k_gui_markdown_style_default(K_GUI_MARKDOWN_STYLE *style, ALLEGRO_COLOR text, ALLEGRO_COLOR background,
                                  float line_height) {
    if (!style) return;
    // The distances scale with the line height: 20 gives a block spacing of 9, an indent of 16, an
    // inset of 7 and a minimum column of 50. A height below 1 is replaced by the default.
    const float L = line_height < 1 ? K_GUI_MARKDOWN_DEFAULT_LINE : line_height;
    style->text_color = text;
    style->heading_color = text;
    style->link_color = al_map_rgb(120, 170, 245);
    style->code_color = text;
    /* Premultiplied: black at 6 % on a light background, white at 10 % on a dark one. */
    style->code_bg_color = (background.r + background.g + background.b) / 3 > 0.5f ? al_map_rgba_f(0, 0, 0, 0.06f)
                                                                                   : al_map_rgba_f(0.1f, 0.1f, 0.1f, 0.1f);
    style->quote_color = scaled(text, 0.8f);
    style->rule_color = scaled(text, 0.35f);
    style->block_spacing = 0.45f * L;
    style->indent = 0.8f * L;
    style->inset = 0.35f * L;
    style->min_column_width = 2.5f * L;
    style->parse_flags = K_MARKDOWN_VIEW_FLAGS;
    style->hard_breaks = 0;
}

void k_gui_markdown_style_init(K_GUI_MARKDOWN_STYLE *style, ALLEGRO_COLOR text, ALLEGRO_COLOR background,
                               float line_height) {
    k_gui_markdown_style_default(style, text, background, line_height);
}

float k_gui_markdown_layout(const K_GUI_MARKDOWN_FONTS *fonts, const K_GUI_MARKDOWN_STYLE *style, float x, float y,
                            float width, const char *text, int mode, void *query) {
    // Without a regular font or a style nothing is laid out and the height is 0, which callers
    // cannot tell apart from an empty text.
    if (!usable(fonts, style)) return 0;
    // Stands in when no query is given, so flow_line can read the selection without a null check.
    // A query passed in must point to a Query of this file, and the visit mode needs its visit
    // function set.
    Query none;
    Layout lay{fonts, style, mode, query ? static_cast<Query *>(query) : &none};
    try {
        return lay.run(text ? text : "", x, y, width);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

/* ------------------------------------------------------------------------------------------ */
/* The view's operations                                                                       */

float k_gui_markdown_measure(const K_GUI_MARKDOWN_FONTS *fonts, const K_GUI_MARKDOWN_STYLE *style, float width,
                             const char *text) {
    return k_gui_markdown_layout(fonts, style, 0, 0, width, text, K_GUI_MARKDOWN_MEASURE, nullptr);
}

float k_gui_markdown_draw(const K_GUI_MARKDOWN_FONTS *fonts, const K_GUI_MARKDOWN_STYLE *style, float x, float y,
                          float width, const char *text) {
    return k_gui_markdown_layout(fonts, style, x, y, width, text, K_GUI_MARKDOWN_DRAW, nullptr);
}

float k_gui_markdown_draw_selected(const K_GUI_MARKDOWN_FONTS *fonts, const K_GUI_MARKDOWN_STYLE *style, float x,
                                   float y, float width, const char *text, size_t a, size_t b,
                                   ALLEGRO_COLOR selection) {
    Query q;
    // The two offsets may come in either order, as when a selection is dragged backwards; equal
    // offsets select nothing.
    q.sel_start = std::min(a, b);
    q.sel_end = std::max(a, b);
    q.sel_colour = selection;
    return k_gui_markdown_layout(fonts, style, x, y, width, text, K_GUI_MARKDOWN_DRAW, &q);
}

float k_gui_markdown_draw_selection(const K_GUI_MARKDOWN_FONTS *fonts, const K_GUI_MARKDOWN_STYLE *style, float x,
                                    float y, float width, const char *text, size_t a, size_t b,
                                    ALLEGRO_COLOR selection) {
    return k_gui_markdown_draw_selected(fonts, style, x, y, width, text, a, b, selection);
}

int k_gui_markdown_link_at(const K_GUI_MARKDOWN_FONTS *fonts, const K_GUI_MARKDOWN_STYLE *style, float x, float y,
                           float width, const char *text, float px, float py, char *buffer, size_t size) {
    // Emptied before the search so that a miss leaves an empty string. Position, width, fonts and
    // style must be those used for drawing, or the point is tested against different lines.
    if (buffer && size) buffer[0] = '\0';
    Query q;
    q.px = px;
    q.py = py;
    q.buffer = buffer;
    q.size = size;
    k_gui_markdown_layout(fonts, style, x, y, width, text, K_GUI_MARKDOWN_HIT_LINK, &q);
    return q.found;
}

size_t k_gui_markdown_offset_at(const K_GUI_MARKDOWN_FONTS *fonts, const K_GUI_MARKDOWN_STYLE *style, float x,
                                float y, float width, const char *text, float px, float py) {
    Query q;
    q.px = px;
    q.py = py;
    k_gui_markdown_layout(fonts, style, x, y, width, text, K_GUI_MARKDOWN_HIT_OFFSET, &q);
    // A byte offset into the plain text, not into the markdown source. If the layout could not
    // run, it is still the initial 0.
    return q.offset;
}

void k_gui_markdown_visit(const K_GUI_MARKDOWN_FONTS *fonts, const K_GUI_MARKDOWN_STYLE *style, float x, float y,
                          float width, const char *text, K_GUI_MARKDOWN_VISIT_FN fn, void *user_data) {
    if (!fn) return;
    Query q;
    q.visit = fn;
    q.visit_data = user_data;
    k_gui_markdown_layout(fonts, style, x, y, width, text, K_GUI_MARKDOWN_VISIT, &q);
}

/* ------------------------------------------------------------------------------------------ */
/* One line                                                                                    */

namespace {

// Collects the cells of a document flattened to one line. added tells whether any text precedes,
// so that the line does not begin with a space.
struct LineBuilder {
    const K_GUI_MARKDOWN_FONTS *fonts;
    Cells cells;
    bool added = false;
};

/* A SPACE between two blocks' texts. */
void separator(LineBuilder *lb) {
    if (lb->added) lb->cells.add(" ", 1, lb->fonts->regular, nullptr, K_GUI_MARKDOWN_TEXT, 0, false, 0, false);
}

void k_gui_markdown_line_add_text(LineBuilder *lb, const char *s, size_t n, ALLEGRO_FONT *font, const char *target,
                                  int cls, int strike) {
    if (n == 0) return;
    // Added uncounted at offset 0, since these cells serve only for measuring and drawing a line.
    // LF does not break here, so it turns into a space.
    lb->cells.add(s, n, font, target, cls, strike, false, 0, false);
    lb->added = true;
}

void k_gui_markdown_line_add_spans(LineBuilder *lb, const K_MARKDOWN_SPANS &spans, int cls) {
    for (size_t i = 0; i < spans.count; i++) {
        const K_MARKDOWN_SPAN &s = spans.items[i];
        const size_t len = strlen(s.text);
        const bool image = s.style & K_MARKDOWN_IMAGE;
        // An empty span is dropped, but an image without text still shows as "[image]".
        if (len == 0 && !image) continue;
        const int strike = (s.style & K_MARKDOWN_STRIKE) != 0;
        ALLEGRO_FONT *font = k_gui_markdown_font(lb->fonts, s.style);
        int c = cls;
        const char *target = nullptr;
        // A link's colour and target win over code, and code wins over an image.
        if (s.style & K_MARKDOWN_LINK) {
            c = K_GUI_MARKDOWN_LINK;
            target = s.target;
        } else if (s.style & K_MARKDOWN_CODE_SPAN) {
            c = K_GUI_MARKDOWN_CODE;
        } else if (image) {
            c = K_GUI_MARKDOWN_QUOTE;
            target = s.target;
            font = k_gui_markdown_font(lb->fonts, s.style | K_MARKDOWN_EMPHASIS);
        }
        if (image) {
            if (len == 0) {
                k_gui_markdown_line_add_text(lb, "[image]", 7, font, target, c, strike);
            } else {
                k_gui_markdown_line_add_text(lb, "[image: ", 8, font, target, c, strike);
                k_gui_markdown_line_add_text(lb, s.text, len, font, target, c, strike);
                k_gui_markdown_line_add_text(lb, "]", 1, font, target, c, strike);
            }
        } else {
            k_gui_markdown_line_add_text(lb, s.text, len, font, target, c, strike);
        }
    }
}

void k_gui_markdown_line_add_doc(LineBuilder *lb, const K_MARKDOWN_DOC &d) {
    const K_GUI_MARKDOWN_FONTS *fonts = lb->fonts;
    // List markers are left out, table cells are joined by " | ", and block kinds without a case,
    // such as a rule, add nothing.
    for (size_t i = 0; i < d.count; i++) {
        const K_MARKDOWN_BLOCK &b = d.blocks[i];
        switch (b.kind) {
            case K_MARKDOWN_PARAGRAPH:
                separator(lb);
                k_gui_markdown_line_add_spans(lb, b.spans, K_GUI_MARKDOWN_TEXT);
                break;
            case K_MARKDOWN_QUOTE:
                separator(lb);
                k_gui_markdown_line_add_spans(lb, b.spans, K_GUI_MARKDOWN_QUOTE);
                break;
            case K_MARKDOWN_HEADING:
                separator(lb);
                k_gui_markdown_line_add_spans(lb, b.spans, K_GUI_MARKDOWN_HEADING);
                break;
            case K_MARKDOWN_CODE_BLOCK:
                // Checked before the separator so that an empty code block does not leave a stray
                // space.
                if (b.code && *b.code) {
                    separator(lb);
                    k_gui_markdown_line_add_text(lb, b.code, strlen(b.code), fonts->mono ? fonts->mono : fonts->regular,
                                                 nullptr, K_GUI_MARKDOWN_CODE, 0);
                }
                break;
            case K_MARKDOWN_BULLET_LIST:
            case K_MARKDOWN_ORDERED_LIST:
                for (size_t k = 0; k < b.item_count; k++) {
                    separator(lb);
                    k_gui_markdown_line_add_spans(lb, b.items[k], K_GUI_MARKDOWN_TEXT);
                }
                break;
            case K_MARKDOWN_TABLE:
                separator(lb);
                for (size_t k = 0; k < b.item_count; k++) {
                    if (k > 0)
                        k_gui_markdown_line_add_text(lb, " | ", 3, fonts->regular, nullptr, K_GUI_MARKDOWN_TEXT, 0);
                    k_gui_markdown_line_add_spans(lb, b.items[k], K_GUI_MARKDOWN_TEXT);
                }
                break;
            default: break;
        }
    }
}

/* The cells of the whole text on one line. */
std::vector<K_GUI_MARKDOWN_GLYPH> k_gui_markdown_line_layout(const K_GUI_MARKDOWN_FONTS *fonts, int flags,
                                                             const char *text) {
    K_MARKDOWN_DOC d{};
    k_markdown_parse(text, strlen(text), flags, &d);
    LineBuilder lb{fonts, {}, false};
    try {
        k_gui_markdown_line_add_doc(&lb, d);
    } catch (const std::bad_alloc &) {
        // Running out of memory gives an empty line instead of half a one, and the document is
        // still freed below.
        lb.cells.glyphs.clear();
    }
    k_markdown_free(&d);
    // The cells outlive the document just freed, so their target pointers must not be read; width
    // and drawing use only the font, bytes, classes and widths.
    return std::move(lb.cells.glyphs);
}

bool has_ellipsis_glyph(ALLEGRO_FONT *font) {
    // Called with a count of 0, Allegro only tells how many ranges there are; the second call
    // fills in a first and last code point for each, both included. 8230 is U+2026, so a range of
    // 32 to 126 does not hold it and one of 8192 to 8303 does.
    const int n = al_get_font_ranges(font, 0, nullptr);
    if (n <= 0) return false;
    std::vector<int> ranges(static_cast<size_t>(n) * 2);
    al_get_font_ranges(font, n, ranges.data());
    for (int i = 0; i < n; i++)
        if (ranges[2 * i] <= 8230 && 8230 <= ranges[2 * i + 1]) return true;
    return false;
}

}  // namespace

float k_gui_markdown_line_width(const K_GUI_MARKDOWN_FONTS *fonts, const K_GUI_MARKDOWN_STYLE *style,
                                const char *text) {
    if (!usable(fonts, style) || !text || !*text) return 0;
    try {
        float w = 0;
        for (const K_GUI_MARKDOWN_GLYPH &g : k_gui_markdown_line_layout(fonts, style->parse_flags, text)) w += g.width;
        return w;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

float k_gui_markdown_draw_line(const K_GUI_MARKDOWN_FONTS *fonts, const K_GUI_MARKDOWN_STYLE *style, float x,
                               float y, float max_width, const char *text) {
    if (!usable(fonts, style) || !text || !*text) return 0;
    try {
        const std::vector<K_GUI_MARKDOWN_GLYPH> cells = k_gui_markdown_line_layout(fonts, style->parse_flags, text);
        if (cells.empty()) return 0;
        float total = 0;
        for (const K_GUI_MARKDOWN_GLYPH &g : cells) total += g.width;
        size_t keep = cells.size();
        const char *ellipsis = nullptr;
        // A max_width of 0 or less means no limit. The ellipsis is used only when the full text is
        // too wide, and if even the ellipsis does not fit, nothing is drawn and the width is 0.
        if (max_width > 0 && max_width < total) {
            ellipsis = has_ellipsis_glyph(fonts->regular) ? "\xE2\x80\xA6" : "...";
            const float e = _text_width(fonts->regular, ellipsis);
            if (max_width < e) return 0;
            float w = 0;
            // Keeps cells as long as they and the ellipsis fit: with cells 10 wide, an ellipsis of
            // 12 and a limit of 65, 5 cells give 62 and a sixth would give 72. Spaces left at the
            // end are then dropped, so the ellipsis follows the last word directly.
            keep = 0;
            while (keep < cells.size() && w + cells[keep].width + e <= max_width) w += cells[keep++].width;
            while (keep > 0 && cells[keep - 1].break_class == K_LINE_BREAK_ALLOWED) keep--;
        }
        // Fonts are lined up on the regular font's baseline: with ascents of 16 for regular and 12
        // for mono, a mono run is drawn 4 lower.
        const int base = al_get_font_ascent(fonts->regular);
        float cx = x;
        std::string run;
        for (size_t i = 0; i < keep;) {
            const K_GUI_MARKDOWN_GLYPH &g = cells[i];
            run.clear();
            float run_w = 0;
            size_t j = i;
            while (j < keep && cells[j].font == g.font && cells[j].colour_class == g.colour_class &&
                   cells[j].strike == g.strike && run.size() + cells[j].bytes <= K_GUI_MARKDOWN_RUN_MAX) {
                run.append(cells[j].utf8, cells[j].bytes);
                run_w += cells[j].width;
                j++;
            }
            const float lower = static_cast<float>(base - al_get_font_ascent(g.font));
            k_gui_markdown_draw_run(g.font, class_colour(style, g.colour_class), cx, y + lower, run.c_str(), run_w,
                                    g.strike);
            cx += run_w;
            i = j;
        }
        if (ellipsis) {
            // Width 0 is enough because the ellipsis is not struck through; its real width is
            // added below.
            k_gui_markdown_draw_run(fonts->regular, style->text_color, cx, y, ellipsis, 0, 0);
            cx += _text_width(fonts->regular, ellipsis);
        }
        // The width actually drawn, ellipsis included, so a caller can go on to the right of it.
        return cx - x;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}
