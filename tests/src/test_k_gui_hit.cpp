/* Text hit testing and caret geometry with DejaVu Sans Mono 16, 10 pixels a glyph: the offset a
   click gives is plain arithmetic (the boundary nearest to x / 10, the earlier one on a tie), for
   one-line and masked textareas, soft-wrapped multi-line textareas, one-line, multi-line and block
   labels; the layout walk, the wrap of characters wider than the area, the label layout width and
   the markdown view's bridge. Runs without a display. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <cstring>
#include <string>
#include <vector>

#include "k_gui_internal.h"
#include "k_gui_test_util.h"

namespace {

using kgui_test::Canvas;
using kgui_test::Ctx;
using kgui_test::DEJAVU_MONO;
using kgui_test::Font;

const auto *const g_env = ::testing::AddGlobalTestEnvironment(
    new kgui_test::AllegroEnvironment(kgui_test::ENV_TTF | kgui_test::ENV_PRIMITIVES));

constexpr float GLYPH = 10;
constexpr float PAD = 4;

/* The mono font, checked to be what the arithmetic assumes. */
class MonoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(mono_.font, nullptr) << DEJAVU_MONO << " is needed (fonts-dejavu-core)";
        ASSERT_EQ(_text_width(mono_, "abcdefghij"), 100.0f);
        ASSERT_EQ(_text_width(mono_, "\xF0\x9F\x98\x80"), GLYPH);
        lh_ = static_cast<float>(al_get_font_line_height(mono_));
    }
    Font mono_{DEJAVU_MONO, 16};
    float lh_ = 0;
};

/* The boundary nearest to x among boundaries 10 pixels apart, the earlier on a tie. */
size_t nearest_index(float x, size_t count) {
    if (x <= 0) return 0;
    const float k = x / GLYPH;
    size_t n = static_cast<size_t>(std::floor(k));
    if (k - static_cast<float>(n) > 0.5f) n++;
    return std::min(n, count);
}

/* Byte offsets of the character boundaries of a UTF-8 text. */
std::vector<size_t> boundaries(const std::string &text) {
    std::vector<size_t> b{0};
    for (size_t i = 0; i < text.size();) {
        i += _utf8_lead_length(static_cast<unsigned char>(text[i]));
        b.push_back(std::min(i, text.size()));
    }
    return b;
}

K_GUI_TEXTAREA_DATA textarea(std::string &buffer, int multiline) {
    K_GUI_TEXTAREA_DATA td{};
    td.text = buffer.data();
    td.length = buffer.size();
    td.capacity = buffer.size() + 1;
    td.max_len = buffer.size();
    td.multiline = multiline;
    return td;
}

/* ------------------------------------------------------------------------------------------ */
/* Textarea                                                                                    */

TEST_F(MonoTest, OneLineTextareaOffsetIsTheNearestBoundary) {
    const float x = 100, y = 50, w = 400, h = 30;
    struct Case {
        std::string text;
        int mask;
        float scroll;
    };
    const Case cases[] = {
        {"hello world", 0, 0},
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", 0, 0}, /* 1-, 2-, 3- and 4-byte characters */
        {"abcdefghijklmnopqrstuvwxyz", 0, 35},
        {"a\xC3\xA9\xE2\x82\xAC", '*', 0}, /* masked: one '*' per byte */
        {"p\xE2\x82\xACss", '*', 12},
    };
    for (const Case &c : cases) {
        std::string buf = c.text;
        K_GUI_TEXTAREA_DATA td = textarea(buf, 0);
        td.mask_char = c.mask;
        td.scroll_x = c.scroll;
        const std::vector<size_t> b = boundaries(buf);
        for (float px = x - 21; px < x + w; px += 2.5f) {
            const float target = std::max(0.0f, px - (x + PAD) + c.scroll);
            size_t want;
            if (c.mask) {
                /* Boundaries lie at 10 pixels per byte of the text. */
                want = 0;
                float best = target;
                for (size_t off : b) {
                    const float d = std::fabs(target - GLYPH * static_cast<float>(off));
                    if (d < best) {
                        best = d;
                        want = off;
                    }
                }
            } else {
                want = b[nearest_index(target, b.size() - 1)];
            }
            EXPECT_EQ(_textarea_offset_at(&td, mono_, px, y + 10, x, y, w, h, PAD, 12), want)
                << c.text << " mask " << c.mask << " at " << px;
        }
        EXPECT_EQ(_textarea_offset_at(&td, mono_, x + 5000, y, x, y, w, h, PAD, 12), buf.size());
    }
}

TEST_F(MonoTest, TieBetweenTwoCharactersGivesTheEarlierOffset) {
    std::string buf = "abcd";
    K_GUI_TEXTAREA_DATA td = textarea(buf, 0);
    EXPECT_EQ(_textarea_offset_at(&td, mono_, PAD + 15, 5, 0, 0, 200, 20, PAD, 12), 1u);
    EXPECT_EQ(_textarea_offset_at(&td, mono_, PAD + 15.01f, 5, 0, 0, 200, 20, PAD, 12), 2u);
    buf = "x\ny";
    td = textarea(buf, 1);
    EXPECT_EQ(_textarea_offset_at(&td, mono_, PAD + 5, PAD + 1, 0, 0, 200, 200, PAD, 12), 0u);
    EXPECT_EQ(_textarea_offset_at(&td, mono_, PAD + 5.5f, PAD + 1, 0, 0, 200, 200, PAD, 12), 1u);
}

/* Rows of a multi-line ASCII text as the layout makes them: a line feed ends a row, a row holds at
   most per_row characters. */
struct Row {
    size_t start, length;
};
std::vector<Row> rows_of(const std::string &text, size_t per_row) {
    std::vector<Row> rows;
    size_t start = 0;
    for (size_t i = 0;; i++) {
        if (i == text.size() || text[i] == '\n') {
            size_t s = start;
            do {
                const size_t n = std::min(per_row, i - s);
                rows.push_back({s, n});
                s += n;
            } while (s < i);
            if (i == text.size()) break;
            start = i + 1;
        }
    }
    return rows;
}

TEST_F(MonoTest, MultilineTextareaOffsetsFollowRowsAndColumns) {
    const float x = 20, y = 30, w = 300, h = 400;
    const std::string text = "hello\n" + std::string(40, 'x') + "\n\nend\n";
    std::string buf = text;
    K_GUI_TEXTAREA_DATA td = textarea(buf, 1);
    /* Wrap width 300 - 8: 29 glyphs a row. */
    const std::vector<Row> rows = rows_of(text, 29);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_FLOAT_EQ(_textarea_content_height(&td, mono_, w, PAD), 6 * lh_);
    for (int scroll : {0, 7}) {
        td.scroll_y = scroll;
        for (size_t r = 0; r < rows.size() + 2; r++) {
            for (float col = -15; col < 320; col += 5) {
                const float px = x + PAD + col;
                const float py = y + PAD + static_cast<float>(r) * lh_ + lh_ / 2 - static_cast<float>(scroll);
                const size_t want = r < rows.size() ? rows[r].start + nearest_index(col, rows[r].length) : text.size();
                EXPECT_EQ(_textarea_offset_at(&td, mono_, px, py, x, y, w, h, PAD, 12), want)
                    << "row " << r << " x " << col << " scroll " << scroll;
            }
        }
    }
    std::string empty;
    K_GUI_TEXTAREA_DATA none = textarea(empty, 1);
    EXPECT_EQ(_textarea_offset_at(&none, mono_, 50, 50, x, y, w, h, PAD, 12), 0u);
}

TEST_F(MonoTest, ScrollbarNarrowsTheWrapWidthOfATallText) {
    /* 60 glyphs in a 100-wide area wrap at 9 a row (92 / 10); with 5 rows of 19 > 50 - 8 the bar
       takes 12 pixels: 8 a row. */
    std::string buf(60, 'm');
    K_GUI_TEXTAREA_DATA td = textarea(buf, 1);
    EXPECT_FLOAT_EQ(_textarea_text_width(&td, mono_, 100, 50, PAD, 12), 88);
    EXPECT_FLOAT_EQ(_textarea_text_width(&td, mono_, 100, 1000, PAD, 12), 100);
    const float py = PAD + lh_ + 1; /* second row */
    EXPECT_EQ(_textarea_offset_at(&td, mono_, PAD + 25, py, 0, 0, 100, 50, PAD, 12), 8u + 2);
    EXPECT_EQ(_textarea_offset_at(&td, mono_, PAD + 25, py, 0, 0, 100, 1000, PAD, 12), 9u + 2);
}

TEST_F(MonoTest, CharacterWiderThanTheAreaWrapsOnlyWhenNotFirst) {
    /* The area is 7 pixels: every glyph is wider, so each stands alone on its row. */
    std::string buf = "abc";
    K_GUI_TEXTAREA_DATA td = textarea(buf, 1);
    EXPECT_FLOAT_EQ(_textarea_content_height(&td, mono_, 15, PAD), 3 * lh_);
    const K_GUI_CHAR_STEP first = _textarea_char_step(buf.data(), 3, 0, mono_, 0, 7, 0);
    const K_GUI_CHAR_STEP second = _textarea_char_step(buf.data(), 3, 1, mono_, 10, 7, 0);
    EXPECT_EQ(first.wrap, 0);
    EXPECT_EQ(second.wrap, 1);
    EXPECT_FLOAT_EQ(first.advance, 10);
    for (int r = 0; r < 3; r++)
        EXPECT_EQ(_textarea_offset_at(&td, mono_, PAD + 9, PAD + static_cast<float>(r) * lh_ + 1, 0, 0, 15, 1000, PAD, 0),
                  static_cast<size_t>(r + 1));
    /* The painter puts them on three rows as well. */
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "w", 0, 0, 200, 200);
    const int id = k_gui_add_textarea(ctx, win, 0, 0, 15, 1000, 1, 0, nullptr, nullptr);
    K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, id);
    wgt->font = mono_.font;
    wgt->theme.text_normal = al_map_rgb(255, 255, 255);
    wgt->theme.bg_normal = al_map_rgba(0, 0, 0, 0);
    wgt->theme.border_normal = al_map_rgba(0, 0, 0, 0);
    k_gui_textarea_set_text(ctx, id, "abc");
    Canvas c(15, 100);
    _draw_widget(wgt, 0, 0, ctx->default_font, &ctx->style, 0);
    for (int r = 0; r < 3; r++) {
        bool lit = false;
        for (int py = static_cast<int>(PAD + static_cast<float>(r) * lh_); py < PAD + static_cast<float>(r + 1) * lh_; py++)
            for (int px = 0; px < 15; px++) lit = lit || c.at(px, py).r > 0.5f;
        EXPECT_TRUE(lit) << "row " << r;
    }
}

TEST_F(MonoTest, CaretOfTheWalkSitsWhereItsCharacterIsPlaced) {
    const std::string text = "abcdefghij\nk"; /* 7 glyphs a row in 70 */
    struct Case {
        size_t caret;
        int line;
        float x;
    };
    const Case cases[] = {{0, 0, 0}, {6, 0, 60}, {7, 1, 0}, {10, 1, 30}, {11, 2, 0}, {12, 2, 10}};
    for (const Case &c : cases) {
        int line = -1;
        float x = -1;
        _text_walk_caret(text.data(), text.size(), c.caret, mono_, 70, &line, &x);
        EXPECT_EQ(line, c.line) << c.caret;
        EXPECT_FLOAT_EQ(x, c.x) << c.caret;
    }
    EXPECT_EQ(_text_walk_lines(text.data(), text.size(), mono_, 70), 3);
    EXPECT_EQ(_text_walk_lines("a\n", 2, mono_, 70), 2) << "a trailing line feed opens an empty row";
}

/* Random texts (words, runs of line feeds, a final one, 2- and 3-byte characters, words wider
   than the area) at random widths in a proportional and the mono font: the kept lines are the
   walk's, line for line (each starts where a click at x 0 on its row lands), and the caret's line
   is the walk's, at every boundary. */
TEST_F(MonoTest, KeptLinesAreTheWalksOnRandomTexts) {
    Font sans(kgui_test::DEJAVU_SANS, 15);
    ASSERT_NE(sans.font, nullptr);
    const char *pieces[] = {"a", "word ", "W", " ", "\n", "\n\n", "\xC3\xA9t\xC3\xA9 ", "\xE2\x82\xAC", "iiii",
                            "averyveryverylongwordthatneverfitsanywhere "};
    std::mt19937 rng(5117);
    K_GUI_TEXT_LAYOUT *layout = nullptr;
    for (int round = 0; round < 300; round++) {
        std::string text;
        const int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; i++) text += pieces[rng() % std::size(pieces)];
        const ALLEGRO_FONT *font = rng() % 2 ? mono_.font : sans.font;
        const float limit = static_cast<float>(rng() % 300) - 5; /* down to a width of nothing */
        size_t count = 0;
        const size_t *starts = _text_layout_lines(&layout, text.data(), text.size(), font, limit, &count);
        ASSERT_NE(starts, nullptr);
        ASSERT_EQ(static_cast<int>(count), _text_walk_lines(text.data(), text.size(), font, limit)) << text;
        EXPECT_EQ(starts[0], 0u);
        for (size_t row = 0; row < count; row++)
            ASSERT_EQ(starts[row], _text_walk_offset_at(text.data(), text.size(), font, limit, static_cast<int>(row), 0))
                << "row " << row << " of \"" << text << "\" at " << limit;
        for (size_t caret : boundaries(text)) {
            int line = -1;
            _text_walk_caret(text.data(), text.size(), caret, font, limit, &line, nullptr);
            ASSERT_EQ(_text_layout_line_of(starts, count, caret), static_cast<size_t>(line)) << caret << " in " << text;
        }
    }
    _text_layout_free(&layout);
    EXPECT_EQ(layout, nullptr);
}

TEST_F(MonoTest, KeptLinesFollowTheTextTheFontAndTheWidth) {
    Font mono_big(DEJAVU_MONO, 24);
    ASSERT_NE(mono_big.font, nullptr);
    K_GUI_TEXT_LAYOUT *layout = nullptr;
    std::string text = "abcdefghij";
    size_t count = 0;
    auto lines = [&](const ALLEGRO_FONT *font, float limit) {
        _text_layout_lines(&layout, text.data(), text.size(), font, limit, &count);
        return count;
    };
    auto walked = [&](const ALLEGRO_FONT *font, float limit) {
        return static_cast<size_t>(_text_walk_lines(text.data(), text.size(), font, limit));
    };
    EXPECT_EQ(lines(mono_, 70), 2u);
    EXPECT_EQ(lines(mono_, 200), 1u) << "a second width";
    EXPECT_EQ(lines(mono_, 70), 2u) << "the first width again";
    EXPECT_EQ(lines(mono_, 30), 4u) << "a third width takes a slot";
    text[1] = '\n'; /* changed in place, same length: "a", then seven glyphs, then one */
    EXPECT_EQ(lines(mono_, 70), 3u);
    EXPECT_EQ(lines(mono_, 40), 3u);
    EXPECT_EQ(lines(mono_big, 40), walked(mono_big, 40)) << "another font";
    EXPECT_EQ(walked(mono_big, 40), 5u) << "two of its glyphs a row";
    text += "klmnopqrst";
    EXPECT_EQ(lines(mono_, 70), 4u) << "a longer text";
    /* A measuring seam that makes every character twice as wide, installed after the lines were kept. */
    const K_GUI_TEXT_MEASURE wide = {
        [](const ALLEGRO_FONT *font, const char *bytes, size_t length) {
            ALLEGRO_USTR_INFO info;
            return 2 * al_get_ustr_width(font, al_ref_buffer(&info, bytes, length));
        },
        nullptr};
    k_gui_set_text_measure(&wide);
    k_gui_text_cache_clear();
    EXPECT_EQ(lines(mono_, 70), 7u) << "the measures changed: three glyphs a row";
    k_gui_set_text_measure(nullptr);
    k_gui_text_cache_clear();
    EXPECT_EQ(lines(mono_, 70), 4u);
    _text_layout_free(&layout);
}

/* Scrolled by five and a half lines, the textarea shows the lower half of its sixth line at the
   top and the upper part of a line at the bottom: the lines in view are found from the scroll. */
TEST_F(MonoTest, LinesHalfScrolledOutShowTheirPartInView) {
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "w", 0, 0, 400, 400);
    std::string text;
    for (int i = 0; i < 40; i++) text += "lll " + std::to_string(i) + "\n";
    const int id = k_gui_add_textarea(ctx, win, 10, 10, 200, 5.25f * lh_, 1, 4000, nullptr, nullptr);
    k_gui_textarea_set_text(ctx, id, text.c_str());
    K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, id);
    wgt->font = mono_.font;
    auto *td = static_cast<K_GUI_TEXTAREA_DATA *>(wgt->data);
    const float p = ctx->style.textarea_padding;
    td->scroll_y = static_cast<int>(5.5f * lh_ + p);
    Canvas canvas(400, 200);
    _draw_widget(wgt, 0, 0, kgui_test::g_font, &ctx->style, 0);
    const ALLEGRO_COLOR text_colour = wgt->theme.text_normal;
    auto inked = [&](float y0, float y1) {
        int n = 0;
        for (int y = static_cast<int>(y0); y < static_cast<int>(y1); y++)
            for (int x = 10 + static_cast<int>(p); x < 10 + static_cast<int>(p) + 30; x++) {
                const ALLEGRO_COLOR c = canvas.at(x, y);
                n += std::fabs(c.r - text_colour.r) < 0.1f && std::fabs(c.g - text_colour.g) < 0.1f &&
                     std::fabs(c.b - text_colour.b) < 0.1f;
            }
        return n;
    };
    EXPECT_GT(inked(11, 10 + 0.45f * lh_), 3) << "the lower half of the line cut at the top";
    EXPECT_GT(inked(10 + 4.6f * lh_, 10 + 5.2f * lh_), 3) << "the upper part of the line cut at the bottom";
}

/* A textarea painted again and again while its text, size, font, scroll and caret change paints
   what a new textarea in the same state paints, pixel for pixel. */
TEST_F(MonoTest, AKeptLayoutPaintsWhatAFreshOnePaints) {
    Font sans(kgui_test::DEJAVU_SANS, 15);
    ASSERT_NE(sans.font, nullptr);
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "w", 0, 0, 400, 400);
    std::string text;
    for (int i = 0; i < 120; i++) text += i % 9 == 8 ? "line\n" : "some words ";
    auto make = [&](int in, int w, const ALLEGRO_FONT *font) {
        const int id = k_gui_add_textarea(ctx, in, 10, 10, static_cast<float>(w), 150, 1, 4000, nullptr, nullptr);
        k_gui_textarea_set_text(ctx, id, text.c_str());
        K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, id);
        wgt->font = const_cast<ALLEGRO_FONT *>(font);
        return wgt;
    };
    auto paint = [&](K_GUI_WIDGET *wgt) {
        /* Well inside the first half of a blink period, whenever it is painted. */
        static_cast<K_GUI_TEXTAREA_DATA *>(wgt->data)->caret_time = k_gui_now() - 0.1;
        Canvas canvas(400, 200);
        _draw_widget(wgt, 0, 0, kgui_test::g_font, &ctx->style, 0);
        return canvas.pixels();
    };
    K_GUI_WIDGET *kept = make(win, 200, mono_.font);
    std::mt19937 rng(5118);
    for (int step = 0; step < 40; step++) {
        auto *td = static_cast<K_GUI_TEXTAREA_DATA *>(kept->data);
        switch (rng() % 7) {
            case 0: text.insert(rng() % (text.size() + 1), rng() % 2 ? "\n" : "inserted "); break;
            case 6: text[rng() % text.size()] = rng() % 2 ? '\n' : 'M'; break; /* the same length */
            case 1: kept->w = static_cast<float>(120 + rng() % 200); break;
            case 2: kept->font = rng() % 2 ? sans.font : mono_.font; break;
            case 3: td->scroll_y = static_cast<int>(rng() % 900); break;
            case 4: td->caret = text.size() - rng() % std::min<size_t>(text.size(), 50); break;
            default: kept->state ^= K_GUI_STATE_FOCUSED; break;
        }
        if (text.size() > 3500) text.resize(1000);
        if (td->caret > text.size()) td->caret = text.size();
        const size_t caret = td->caret;
        const int scroll = td->scroll_y;
        /* The text changes in its buffer, as an edit leaves it, without telling the layout. */
        memcpy(td->text, text.c_str(), text.size() + 1);
        td->length = text.size();
        td->sel_anchor = td->sel_end = caret;
        const std::vector<uint32_t> a = paint(kept);
        const int other = k_gui_add_window(ctx, "fresh", 0, 0, 400, 400);
        K_GUI_WIDGET *fresh = make(other, static_cast<int>(kept->w), kept->font);
        auto *fd = static_cast<K_GUI_TEXTAREA_DATA *>(fresh->data);
        fresh->state = kept->state;
        fd->caret = fd->sel_anchor = fd->sel_end = caret;
        fd->scroll_y = scroll;
        const std::vector<uint32_t> b = paint(fresh);
        ASSERT_EQ(a, b) << "step " << step;
        EXPECT_EQ(td->scroll_y, fd->scroll_y) << "step " << step;
        k_gui_remove_window(ctx, other);
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Labels                                                                                      */

K_GUI_LABEL_DATA label(const char *text, int align) {
    K_GUI_LABEL_DATA lb{};
    k_gui_copy_text(lb.text, sizeof lb.text, text);
    lb.align = align;
    lb.sel_anchor = lb.sel_caret = -1;
    return lb;
}

TEST_F(MonoTest, OneLineLabelOffsetAtX) {
    const std::string text = "x\xC3\xA9y\xE2\x82\xAC";
    const K_GUI_LABEL_DATA lb = label(text.c_str(), 0);
    const std::vector<size_t> b = boundaries(text);
    for (float x = -5; x < 80; x += 2.5f) {
        const int want = x <= 0 ? 0 : static_cast<int>(b[nearest_index(x, b.size() - 1)]);
        EXPECT_EQ(_label_offset_at_x(&lb, mono_, x), want) << x;
    }
    const K_GUI_LABEL_DATA empty = label("", 0);
    EXPECT_EQ(_label_offset_at_x(&empty, mono_, 10), -1);
    EXPECT_EQ(_label_offset_at_x(&lb, mono_, 0), 0);
}

TEST_F(MonoTest, MultilineLabelOffsetByAlignment) {
    const char *text = "ab\ncdef\ng";
    const float sx = 50, sy = 10, layout = 200, h = 100, lp = 4;
    const size_t starts[] = {0, 3, 8}, lengths[] = {2, 4, 1};
    const float top = sy + (h - 3 * lh_) / 2;
    for (int align : {K_GUI_ALIGN_LEFT, K_GUI_ALIGN_CENTER, K_GUI_ALIGN_RIGHT}) {
        const K_GUI_LABEL_DATA lb = label(text, align);
        for (int line = 0; line < 3; line++) {
            const float pw = GLYPH * static_cast<float>(lengths[line]);
            const float left = align == K_GUI_ALIGN_CENTER ? sx + (layout - pw) / 2
                             : align == K_GUI_ALIGN_RIGHT  ? sx + layout - pw - lp
                                                           : sx + lp;
            for (float dx = -20; dx < 60; dx += 2.5f) {
                const float py = top + static_cast<float>(line) * lh_ + 3;
                const int want = static_cast<int>(starts[line] + nearest_index(dx, lengths[line]));
                EXPECT_EQ(_label_offset_at_point(&lb, mono_, sx, sy, layout, h, lp, left + dx, py), want)
                    << "align " << align << " line " << line << " dx " << dx;
            }
        }
        /* Above and below the block: the first and the last line. */
        EXPECT_EQ(_label_offset_at_point(&lb, mono_, sx, sy, layout, h, lp, -100, sy - 50), 0);
        EXPECT_EQ(_label_offset_at_point(&lb, mono_, sx, sy, layout, h, lp, -100, sy + 500), 8);
    }
}

TEST_F(MonoTest, BlockLabelOffsetsFollowTheJustifiedWords) {
    /* At 100 pixels: "aa bbb c" then "dddd"; the first line's gaps are (100 - 60) / 2 = 20, so
       aa [0, 20), gap [20, 40), bbb [40, 70), gap [70, 90), c [90, 100). */
    const K_GUI_LABEL_DATA lb = label("aa bbb c dddd", K_GUI_ALIGN_BLOCK);
    const float left = 30, top = 40;
    struct Case {
        float t;
        int line;
        int want;
    };
    const Case cases[] = {
        {-5, 0, 0},   {4, 0, 0},   {5, 0, 0},   {6, 0, 1},    {25, 0, 2},  {29.9f, 0, 2}, {30, 0, 3},
        {44, 0, 3},   {56, 0, 5},  {69, 0, 6},  {75, 0, 6},   {85, 0, 7},  {95, 0, 7},    {96, 0, 8},
        {150, 0, 8},  {15, 1, 10}, {16, 1, 11}, {90, 1, 13},
    };
    for (const Case &c : cases)
        EXPECT_EQ(_label_block_offset_at_point(&lb, mono_, 100, left, top, 0, left + c.t,
                                               top + static_cast<float>(c.line) * lh_ + 2),
                  c.want)
            << c.t << " on line " << c.line;
    EXPECT_EQ(_label_block_offset_at_point(&lb, mono_, 100, left, top, 0, left, top + 2 * lh_ + 1), 13) << "below";
    /* Scrolled by one line, the first visible line is "dddd". */
    EXPECT_EQ(_label_block_offset_at_point(&lb, mono_, 100, left, top, lh_, left + 16, top + 2), 11);
    /* A line without words gives the next word's start. */
    const K_GUI_LABEL_DATA gaps = label("aa\n\nbb", K_GUI_ALIGN_BLOCK);
    EXPECT_EQ(_label_block_offset_at_point(&gaps, mono_, 100, left, top, 0, left + 50, top + lh_ + 2), 4);
    const K_GUI_LABEL_DATA empty = label("", K_GUI_ALIGN_BLOCK);
    EXPECT_EQ(_label_block_offset_at_point(&empty, mono_, 100, left, top, 0, left, top), -1);
    const K_GUI_LABEL_DATA blanks = label("   ", K_GUI_ALIGN_BLOCK);
    EXPECT_EQ(_label_block_offset_at_point(&blanks, mono_, 100, left, top, 0, left, top), 0);
}

TEST_F(MonoTest, LabelLayoutWidthAndTextOrigin) {
    struct Case {
        const char *text;
        int align;
        float room, widget_x;
        float layout, text_x;
    };
    /* Widget 100 wide at window x 20, padding 4; the text's box x is 1 for "ab", 0 for DejaVu's "W". */
    const Case cases[] = {
        {"ab", K_GUI_ALIGN_LEFT, 0, 20, 100, 4},
        {"ab", K_GUI_ALIGN_LEFT, 300, 20, 280, 4},          /* left labels take the room */
        {"ab", K_GUI_ALIGN_CENTER, 300, 20, 100, 41 - 1},    /* (100 - 18) / 2 - 1 with box width 18 */
        {"abcdefghijk", K_GUI_ALIGN_CENTER, 300, 20, 280, 0}, /* wider than 92: the room, then centred in it */
        {"ab", K_GUI_ALIGN_RIGHT, 300, 20, 100, 100 - 18 - 4 - 1},
        {"ab", K_GUI_ALIGN_RIGHT, 110, 20, 100, 100 - 18 - 4 - 1}, /* room - x not wider than the widget */
    };
    for (const Case &c : cases) {
        const K_GUI_LABEL_DATA lb = label(c.text, c.align);
        EXPECT_FLOAT_EQ(_label_layout_width(&lb, mono_, 100, c.room, c.widget_x, 4), c.layout) << c.text << " " << c.align;
        int bx = 0, bw = 0;
        _text_dims(mono_, c.text, &bx, nullptr, &bw, nullptr);
        float want = c.text_x;
        if (c.align == K_GUI_ALIGN_CENTER && c.layout == 280)
            want = (280 - static_cast<float>(bw)) / 2 - static_cast<float>(bx);
        EXPECT_FLOAT_EQ(_label_text_x(&lb, mono_, 0, 100, c.room, c.widget_x, 4), want) << c.text << " " << c.align;
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Markdown view                                                                               */

TEST_F(MonoTest, MarkdownOffsetUsesTheViewsPaddedOriginAndWidth) {
    K_GUI_MARKDOWNVIEW_DATA md{};
    md.text = const_cast<char *>("Some *text* here");
    md.fonts.regular = mono_.font;
    k_gui_markdown_style_default(&md.style, al_map_rgb(255, 255, 255), al_map_rgb(0, 0, 0), lh_);
    for (float px : {0.0f, 30.0f, 47.0f, 95.0f, 500.0f}) {
        const size_t want = k_gui_markdown_offset_at(&md.fonts, &md.style, 10 + PAD, 20 + PAD, 200 - 2 * PAD, md.text, px,
                                                     25);
        EXPECT_EQ(_markdown_offset_at_point(200, 100, &md, 12, PAD, 10, 20, px, 25), want) << px;
    }
    md.fonts.regular = nullptr;
    EXPECT_EQ(_markdown_offset_at_point(200, 100, &md, 12, PAD, 10, 20, 50, 25), 0u);
}

}  // namespace
