/* Markdown layout and drawing: heights and breaks worked out by hand with the built-in font
   (8 pixels a character, lines 8 high), plain-text offsets of every laid-out character checked
   against k_markdown_plain_text, link and offset queries, selection pixels, the one-line form with
   both ellipsis branches and one baseline for fonts of different ascent, and the markdown view
   widget's accessors. Drawing goes to memory bitmaps: no display is needed. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "k_clipboard.h"
#include "k_gui.h"
#include "k_gui_markdown.h"
#include "k_gui_test_util.h"
#include "k_gui_views.h"
#include "k_markdown.h"
#include "k_test_support.h"

namespace {

using kgui_test::Ctx;
using kgui_test::g_font;

// The base SetUp must run first because the primitives addon needs an initialised Allegro. Without
// the addon, calls such as al_draw_filled_rectangle in solid_font cannot work, so a failed start
// is a fatal failure here.
class PrimitivesEnvironment : public kgui_test::AllegroEnvironment {
public:
    PrimitivesEnvironment() : kgui_test::AllegroEnvironment(kgui_test::ENV_TTF) {}
    void SetUp() override {
        kgui_test::AllegroEnvironment::SetUp();
        ASSERT_TRUE(al_init_primitives_addon());
    }
};
// The variable exists to make the registration run during static initialisation, before the tests
// start. GoogleTest takes ownership of the environment and deletes it, so nothing here may delete
// it.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new PrimitivesEnvironment);

// Built during static initialisation, before the environment's SetUp has run. That is allowed
// because al_map_rgb just computes a value and needs no initialised Allegro.
const ALLEGRO_COLOR WHITE = al_map_rgb(255, 255, 255), BLACK = al_map_rgb(0, 0, 0);

// Just the body font is set. The zeroed rest makes strong, emphasised and code text fall back to
// it, so a character is 8 wide whatever its markup and widths can be counted by hand.
K_GUI_MARKDOWN_FONTS builtin_fonts() {
    K_GUI_MARKDOWN_FONTS f{};
    f.regular = g_font;
    return f;
}

// The line height of 8 passed here fixes the sizes the expected numbers rest on: block spacing
// 3.6, indent 6.4, inset 2.8 and minimum column width 20. Changing it invalidates most
// hand-computed positions below.
K_GUI_MARKDOWN_STYLE style_for(int flags = K_MARKDOWN_VIEW_FLAGS, int hard_breaks = 0) {
    K_GUI_MARKDOWN_STYLE s{};
    k_gui_markdown_style_default(&s, WHITE, BLACK, 8);
    s.parse_flags = flags;
    s.hard_breaks = hard_breaks;
    return s;
}

// The returned buffer belongs to the caller, so it is copied by its reported length and then
// freed.
std::string plain_of(const std::string &text, int flags) {
    size_t len = 0;
    char *p = k_markdown_plain_text(text.data(), text.size(), flags, &len);
    std::string s(p, len);
    free(p);
    return s;
}

/* A memory bitmap that is the drawing target for the scope. */
struct Canvas {
    ALLEGRO_BITMAP *bmp;
    ALLEGRO_BITMAP *old;
    // The memory flag has to be set before the bitmap is created, since there is no display to
    // hold a video bitmap. The flag stays set afterwards. The previous target is saved before it
    // is replaced, so the destructor can put it back.
    Canvas(int w, int h) {
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        bmp = al_create_bitmap(w, h);
        old = al_get_target_bitmap();
        al_set_target_bitmap(bmp);
        al_clear_to_color(BLACK);
    }
    // The old target is restored before the bitmap is destroyed, so Allegro is not left drawing to
    // a dead bitmap. With two canvases in a scope, the later one must go first, which reverse
    // destruction order ensures: its saved target is the earlier canvas.
    ~Canvas() {
        al_set_target_bitmap(old);
        al_destroy_bitmap(bmp);
    }
    ALLEGRO_COLOR at(int x, int y) const { return al_get_pixel(bmp, x, y); }
    // Sums the colour channels and ignores alpha, because the black the canvas is cleared to is
    // itself opaque. The threshold leaves room for rounding: 0.1 is about 26 of 255 in a single
    // channel.
    bool lit(int x, int y) const {
        const ALLEGRO_COLOR c = at(x, y);
        return c.r + c.g + c.b > 0.1f;
    }
};

TEST(MarkdownView, StyleDefaults) {
    K_GUI_MARKDOWN_STYLE s{};
    // The sizes scale with the line height of 20: 0.45 of it is 9, 0.8 is 16, 0.35 is 7 and 2.5
    // times it is 50. The text colour has a different value in each channel so that derived
    // colours can be traced: green 0.5 at strength 0.8 gives the quote's 0.4.
    k_gui_markdown_style_default(&s, al_map_rgba_f(1, 0.5f, 0, 1), al_map_rgb(255, 255, 255), 20);
    EXPECT_FLOAT_EQ(s.block_spacing, 9);
    EXPECT_FLOAT_EQ(s.indent, 16);
    EXPECT_FLOAT_EQ(s.inset, 7);
    EXPECT_FLOAT_EQ(s.min_column_width, 50);
    EXPECT_EQ(s.parse_flags, 35);
    EXPECT_EQ(s.hard_breaks, 0);
    EXPECT_FLOAT_EQ(s.quote_color.g, 0.4f);
    EXPECT_FLOAT_EQ(s.quote_color.a, 0.8f);
    EXPECT_FLOAT_EQ(s.rule_color.r, 0.35f);
    EXPECT_FLOAT_EQ(s.code_bg_color.a, 0.06f); /* light background: black tint */
    EXPECT_FLOAT_EQ(s.code_bg_color.r, 0);
    unsigned char r, g, b;
    al_unmap_rgb(s.link_color, &r, &g, &b);
    EXPECT_EQ(r, 120);
    EXPECT_EQ(g, 170);
    EXPECT_EQ(b, 245);
    // A line height below 1 is replaced by 16, hence an indent of 0.8 * 16 = 12.8.
    k_gui_markdown_style_init(&s, WHITE, BLACK, 0.5f); /* below 1: 16 */
    EXPECT_FLOAT_EQ(s.indent, 12.8f);
    EXPECT_FLOAT_EQ(s.code_bg_color.a, 0.1f); /* dark background: white tint, premultiplied */
    EXPECT_FLOAT_EQ(s.code_bg_color.r, 0.1f);
    // A null style must be accepted. Nothing can be compared afterwards, so returning from the
    // call is the whole check.
    k_gui_markdown_style_default(nullptr, WHITE, BLACK, 8);
}

TEST(MarkdownView, FontChoiceFallsBack) {
    int tokens[8];
    // These are addresses of ints dressed up as fonts. They are good for comparing and nothing
    // else: the function under test must choose by pointer and not read through it.
    auto F = [&](int i) { return reinterpret_cast<ALLEGRO_FONT *>(&tokens[i]); };
    K_GUI_MARKDOWN_FONTS all{F(0), F(1), F(2), F(3), F(4), F(5), F(6), F(7)};
    K_GUI_MARKDOWN_FONTS only{F(0), nullptr, F(2), nullptr, nullptr, nullptr, nullptr, nullptr};
    struct Case {
        const K_GUI_MARKDOWN_FONTS *fonts;
        uint32_t bits;
        int want;
    };
    // Code wins over strong, so both bits together give font 4. When the combined font 3 is
    // missing, the emphasis font 2 is taken; strong or code without a font of its own ends at 0.
    // The link bit does not influence the choice.
    const Case cases[] = {
        {&all, 0, 0},
        {&all, K_MARKDOWN_STRONG, 1},
        {&all, K_MARKDOWN_EMPHASIS, 2},
        {&all, K_MARKDOWN_STRONG | K_MARKDOWN_EMPHASIS, 3},
        {&all, K_MARKDOWN_CODE_SPAN | K_MARKDOWN_STRONG, 4},
        {&only, K_MARKDOWN_STRONG, 0},
        {&only, K_MARKDOWN_STRONG | K_MARKDOWN_EMPHASIS, 2},
        {&only, K_MARKDOWN_CODE_SPAN, 0},
        {&only, K_MARKDOWN_LINK | K_MARKDOWN_EMPHASIS, 2},
    };
    for (const Case &c : cases) EXPECT_EQ(k_gui_markdown_font(c.fonts, c.bits), F(c.want)) << c.bits;
}

// Sums behind the expected heights: two paragraphs are 8 + 3.6 + 8 = 19.6; a code block is its
// lines plus an inset above and below, 8 + 5.6 = 13.6, or 24 + 5.6 = 29.6 when a blank line lies
// between two others; a level 1 heading adds 3 for its underline. List items follow each other
// without spacing, and a table is 8 + 3 + 8 = 19. At width 40 five characters fit on a line.
TEST(MarkdownView, HeightsByHandWithTheBuiltinFont) {
    const K_GUI_MARKDOWN_FONTS f = builtin_fonts();
    struct Case {
        const char *text;
        float width;
        int flags, hard_breaks;
        float want;
    };
    /* L 8: block spacing 3.6, indent 6.4, inset 2.8. */
    const Case cases[] = {
        {"", 100, 35, 0, 0},
        {">", 100, 35, 0, 8},
        {"hello", 100, 35, 0, 8},
        {"aaaa bbbb", 40, 35, 0, 16},    /* the SPACE at the break is on neither line */
        {"abcdefghij", 40, 35, 0, 16},   /* a word wider than the line is broken between characters */
        {"a\n\nb", 100, 35, 0, 19.6f},
        {"a\nb", 100, 35, 0, 8},
        {"a\nb", 100, 35, 1, 16},
        {"```\nx\n```", 100, 35, 0, 13.6f},
        {"```\nx\n\ny\n```", 100, 35, 0, 29.6f},
        {"# T", 100, 35, 0, 11},
        {"### T", 100, 35, 0, 8},
        {"---", 100, 35 | K_MARKDOWN_RULES, 0, 8},
        {"- a\n- b", 100, 35, 0, 16},
        {"a|b\n-|-\n1|2", 100, 35, 0, 19},
        {"a|b\n-|-\n1|2", 100, 0, 0, 8}, /* without tables: one paragraph of "a|b -|- 1|2" */
    };
    // One style serves all the cases, so the loop has to set both varying fields each time; a
    // field left out would carry over from the case before.
    K_GUI_MARKDOWN_STYLE s = style_for();
    for (const Case &c : cases) {
        s.parse_flags = c.flags;
        s.hard_breaks = c.hard_breaks;
        EXPECT_NEAR(k_gui_markdown_measure(&f, &s, c.width, c.text), c.want, 1e-4) << c.text;
    }
    // Missing fonts, a missing style or a font set without a body font all measure 0, so a caller
    // may ask before its fonts are loaded.
    EXPECT_EQ(k_gui_markdown_measure(nullptr, &s, 100, "x"), 0);
    EXPECT_EQ(k_gui_markdown_measure(&f, nullptr, 100, "x"), 0);
    K_GUI_MARKDOWN_FONTS none{};
    EXPECT_EQ(k_gui_markdown_measure(&none, &s, 100, "x"), 0);
}

TEST(MarkdownView, TablesShrinkProportionallyThenEvenly) {
    const K_GUI_MARKDOWN_FONTS f = builtin_fonts();
    K_GUI_MARKDOWN_STYLE s = style_for();
    /* Natural widths (header strong, one font): 80 and 32, boxes (inset 2.8) 85.6 and 37.6, 123.2
       in all. At 100 the scale 100 / 123.2 gives 69.5 and 30.5, both above the minimum (20): the
       texts get 63.9 and 24.9, seven and three characters a line, two lines each. At 53.8 the
       scale gives 37.4 and 16.3, raised to 20: 57.4 is still too wide, so both get 26.9, two
       characters a line, and the ten a's take five. */
    const char *table = "| aaaaaaaaaa | bbbb |\n|---|---|\n| c | d |";
    // Each sum is header row, 3 for the header's line, body row. A row is as tall as its tallest
    // cell, and "c" and "d" fit on one line at all three widths, so just the header grows. At 200
    // the natural 123.2 fits and nothing shrinks.
    EXPECT_NEAR(k_gui_markdown_measure(&f, &s, 200, table), 8 + 3 + 8, 1e-4);
    EXPECT_NEAR(k_gui_markdown_measure(&f, &s, 100, table), 2 * 8 + 3 + 8, 1e-4);
    EXPECT_NEAR(k_gui_markdown_measure(&f, &s, 53.8f, table), 5 * 8 + 3 + 8, 1e-4);
}

/* ------------------------------------------------------------------------------------------ */
/* Offsets                                                                                     */

struct Visited {
    // Held by value: the recorded glyph must stay readable after the visit has returned, whatever
    // becomes of the pointer handed to the callback.
    K_GUI_MARKDOWN_GLYPH glyph;
    float left, top, height;
};

// The user pointer must be the address of a std::vector<Visited>; the cast cannot check it. Glyphs
// are appended in the order they are visited, which check_offsets relies on when it treats the
// last entries as the end of the document.
void visit(const K_GUI_MARKDOWN_GLYPH *g, float left, float top, float height, void *user) {
    static_cast<std::vector<Visited> *>(user)->push_back({*g, left, top, height});
}

/* Which bytes of the plain text the layout must put on screen, read from the parsed blocks the
   way the plain text is written: the span, code and cell texts, but not the line feeds between
   blocks, items and cells, the list markers, a rule's "---", nor the cells of a partial last table
   row. */
std::vector<bool> shown_bytes(const std::string &text, int flags, size_t plain_len) {
    K_MARKDOWN_DOC doc{};
    k_markdown_parse(text.data(), text.size(), flags, &doc);
    std::vector<bool> shown(plain_len, false);
    // Running offset into the plain text. It moves past everything the plain text contains, while
    // just the parts passed to show are marked, so separators and markers keep their place but
    // stay false.
    size_t o = 0;
    // Counts bytes, not characters, as the offsets do: "wörd" is 5.
    auto spans_len = [](const K_MARKDOWN_SPANS &spans) {
        size_t n = 0;
        for (size_t i = 0; i < spans.count; i++) n += strlen(spans.items[i].text);
        return n;
    };
    // Marking stops at plain_len, so a walk that runs too far ends in the length check below
    // instead of writing outside the vector. The offset still advances by the full n, which lets
    // that check see the excess.
    auto show = [&](size_t n) {
        for (size_t i = o; i < o + n && i < plain_len; i++) shown[i] = true;
        o += n;
    };
    for (size_t i = 0; i < doc.count; i++) {
        const K_MARKDOWN_BLOCK &b = doc.blocks[i];
        // The separator belongs before its block, so it is added first; adding it after the block
        // would shift the marks of that block.
        o += k_markdown_separator_len(&doc, i);
        switch (b.kind) {
            case K_MARKDOWN_CODE_BLOCK: show(strlen(b.code)); break;
            case K_MARKDOWN_BULLET_LIST:
            case K_MARKDOWN_ORDERED_LIST:
                for (size_t k = 0; k < b.item_count; k++) {
                    char prefix[K_MARKDOWN_PREFIX_SIZE];
                    // The first term is the line feed between items, absent before the first. The
                    // prefix is written to a scratch buffer that is not used further; its length
                    // is what counts.
                    o += (k > 0) + k_markdown_list_prefix(&b, k, prefix, sizeof prefix);
                    show(spans_len(b.items[k]));
                }
                break;
            case K_MARKDOWN_TABLE: {
                // Number of cells in complete rows. Seven cells in three columns give 7 / 3 * 3 =
                // 6, so the seventh is a cut cell. Zero columns, or fewer cells than one row, give
                // 0, and the test of c also keeps the division and the modulo below from dividing
                // by zero.
                const size_t c = b.columns, full = c && b.item_count >= c ? b.item_count / c * c : 0;
                for (size_t k = 0; c && k < b.item_count; k++) {
                    // One separator byte stands before each cell except the first, whether the
                    // cell continues a row or begins a new one.
                    o += k > 0;
                    const size_t n = spans_len(b.items[k]);
                    // Columns from K_GUI_MARKDOWN_MAX_COLUMNS on are not laid out either. Their
                    // text, like that of a partial row, is still part of the plain text, so the
                    // offset has to step over it.
                    if (k < full && k % c < K_GUI_MARKDOWN_MAX_COLUMNS)
                        show(n);
                    else
                        o += n;
                }
                break;
            }
            // The three bytes of "---" are in the plain text, but on screen a rule is a line and
            // has no characters.
            case K_MARKDOWN_RULE: o += 3; break;
            default: show(spans_len(b.spans)); break;
        }
    }
    k_markdown_free(&doc);
    // Checks the helper itself. If the walk and the plain text disagreed in length, the marks
    // after the point of disagreement would be shifted and the failures in check_offsets would
    // point at the wrong place.
    EXPECT_EQ(o, plain_len) << "the walk above writes the plain text's length";
    return shown;
}

/* Every counted character stands for its own bytes of the plain text (a line feed read as a
   SPACE for its LF), and the offset query just left of its centre finds it. */
void check_offsets(const std::string &text, const K_GUI_MARKDOWN_STYLE &s, float width) {
    const K_GUI_MARKDOWN_FONTS f = builtin_fonts();
    // The plain text must be made with the same flags as the layout. Other flags would leave
    // different markup in it and the offsets would no longer correspond.
    const std::string plain = plain_of(text, s.parse_flags);
    std::vector<Visited> seen;
    // The origin (10, 20) is deliberately not zero, so that an origin forgotten in the layout or
    // in the query shows up. The offset query below has to use the same origin and width.
    k_gui_markdown_visit(&f, &s, 10, 20, width, text.c_str(), visit, &seen);
    const std::vector<bool> shown = shown_bytes(text, s.parse_flags, plain.size());
    // Counts how often a byte has been drawn. It serves two checks: a second visit fails at once,
    // and a zero left at the end means the byte is missing from the screen.
    std::vector<int> drawn(plain.size(), 0);
    /* Every offset query lays the whole document out again: on long documents query an even
       sample of the glyphs and every one of the last, where a drift would have added up. */
    const size_t total = seen.size(), stride = total > 512 ? total / 256 : 1;
    size_t index = 0;
    for (const Visited &v : seen) {
        const K_GUI_MARKDOWN_GLYPH &g = v.glyph;
        // With 1000 glyphs the stride is 1000 / 256 = 3, so every third is queried, and all from
        // index 936 on. Up to 512 glyphs the stride is 1 and none is left out.
        const bool query = index % stride == 0 || index + 64 >= total;
        index++;
        // A glyph that is not counted has no bytes of its own in the plain text, so there is
        // nothing to compare. The index has already moved on, because the sampling runs over all
        // visited glyphs.
        if (!g.counted) continue;
        // Must come before substr, which throws when the offset lies beyond the end of the string.
        ASSERT_LE(g.offset + g.bytes, plain.size()) << text;
        const std::string have = plain.substr(g.offset, g.bytes);
        if (!(g.bytes == 1 && g.utf8[0] == ' ' && have == "\n")) {
            ASSERT_EQ(have, std::string(g.utf8, g.bytes)) << "offset " << g.offset << " of: " << text;
        }
        // A character may cover several bytes, such as the two of "ö", and each of them must be
        // marked as shown and drawn once.
        for (size_t i = g.offset; i < g.offset + g.bytes; i++) {
            ASSERT_TRUE(shown[i]) << "byte " << i << " is a separator, a marker or a cut cell: " << text;
            ASSERT_EQ(++drawn[i], 1) << "byte " << i << " is on screen twice: " << text;
        }
        // A glyph without width has no left half for a point to fall into, so the query could not
        // single it out.
        if (g.width <= 0 || !query) continue;
        // The query switches to the next offset at the middle of a character. Stepping 0.01 to the
        // left keeps rounding from tipping it over: a glyph 8 wide at 10 is queried at 13.99.
        const float cx = v.left + g.width * 0.5f - 0.01f, cy = v.top + v.height * 0.5f;
        ASSERT_EQ(k_gui_markdown_offset_at(&f, &s, 10, 20, width, text.c_str(), cx, cy), g.offset)
            << "glyph '" << g.utf8 << "' at " << g.offset << " of: " << text;
    }
    /* Everything but separators, markers and cut table cells is on screen; only the blanks a
       line ends at and the line feeds code breaks on are not drawn. */
    for (size_t i = 0; i < plain.size(); i++) {
        // Blanks are exempt because a line break may swallow them. Whether they are missing
        // rightly is not decided here; any other shown byte must have been drawn.
        if (!shown[i] || drawn[i] || plain[i] == ' ' || plain[i] == '\t' || plain[i] == '\n') continue;
        ADD_FAILURE() << "byte " << i << " ('" << plain[i] << "') is not on screen: " << text;
        // One missing byte usually means that many follow, so the first is reported and the rest
        // are left out.
        return;
    }
}

TEST(MarkdownView, TableCellsTakeTheirColumnsAlignment) {
    const K_GUI_MARKDOWN_FONTS f = builtin_fonts();
    const K_GUI_MARKDOWN_STYLE s = style_for();
    /* Columns of 32, 48 and 40 (their headers), boxes 5.6 wider (inset 2.8): the texts start at
       12.8, 50.4 and 104 from x 10, and the body row under the header's 8 and 3 at y 31. */
    const char *table = "| left | middle | right |\n|:--|:-:|--:|\n| a | bb | c |";
    std::vector<Visited> seen;
    k_gui_markdown_visit(&f, &s, 10, 20, 200, table, visit, &seen);
    struct Cell {
        const char *what;
        char ch;
        float left;
    };
    // The body texts are chosen to be shorter than their headers, since spare room is what makes
    // alignment visible. "bb" is 16 wide in a column of 48, leaving 32, half of which lies to its
    // left; "c" ends at 104 + 40 and so starts 8 before that.
    const Cell cells[] = {
        {"left: at the column's start", 'a', 12.8f},
        {"centred: half the spare 32 in", 'b', 50.4f + 16},
        {"right: at the column's end", 'c', 104 + 40 - 8},
    };
    for (const Cell &c : cells) {
        SCOPED_TRACE(c.what);
        // Takes the first glyph with the wanted letter. This finds the body cell because none of
        // the header words "left", "middle" and "right" contains an a, b or c; a changed header
        // has to keep that true.
        const auto it = std::find_if(seen.begin(), seen.end(), [&](const Visited &v) { return v.glyph.utf8[0] == c.ch; });
        ASSERT_NE(it, seen.end());
        EXPECT_NEAR(it->left, c.left, 1e-3);
        EXPECT_NEAR(it->top, 31, 1e-3);
    }
}

TEST(MarkdownView, OffsetsOfTheEdgeCasesMatchThePlainText) {
    const char *docs[] = {
        "plain words that wrap across several lines of the box",
        "# Heading\n\npara *em* **strong** `code` [link](http://a.b)\nsecond line",
        "- a\n  - b\n- c\n\nafter",
        "3. three\n4. four\n\n2147483647. big\n2. next",
        "> quote line\n> more",
        "```\ncode\n\n  indented\n```\n\ntext",
        "| a | b |\n|:-:|--:|\n| 1 | 2 | 3 |\n| x |\n\nafter the table",
        "|a|b|\n|-|-|\n" /* 1024 cells end on a partial row; the paragraph after keeps its offsets */,
        "![alt text](http://i.png) and ![](http://j.png) then",
        "Ünïcödé — wörds ☃ wrap",
        "tab\there and  two  spaces",
    };
    // Images and rules are switched on as well, so that placeholders and separators between more
    // kinds of block take part in the offset check.
    K_GUI_MARKDOWN_STYLE s = style_for(K_MARKDOWN_VIEW_FLAGS | K_MARKDOWN_IMAGES | K_MARKDOWN_RULES);
    for (const char *d : docs) {
        std::string text = d;
        // This entry is a seed that is recognised by its content and extended here. With its
        // header it asks for 2 + 520 * 2 = 1042 cells, which is past the 1024 mentioned above, and
        // the closing paragraph shows whether the offsets survive that.
        if (text == "|a|b|\n|-|-|\n") {
            for (int i = 0; i < 520; i++) text += "|x|y|\n";
            text += "\npara after";
        }
        // At 300 there is room for 37 characters a line, at 57 for seven, so the same text is
        // checked both with few breaks and with breaks inside words and table cells.
        for (float width : {300.0f, 57.0f}) check_offsets(text, s, width);
        // The style is shared by all documents, so the switch is put back after the check;
        // otherwise the next document's first two layouts would use hard breaks too.
        s.hard_breaks = 1;
        check_offsets(text, s, 120);
        s.hard_breaks = 0;
    }
}

TEST(MarkdownView, OffsetsOfRandomDocumentsMatchThePlainText) {
    // The fixed seed makes a failure repeatable: the generator's sequence is laid down by the C++
    // standard, and the plain modulo avoids the library's distributions, whose results may differ.
    // Adding or reordering rng calls changes all the documents that follow.
    std::mt19937 rng(21);
    const char *pieces[] = {"# ", "- ", "1. ", "> ", "```\n", "|", "-|-", "*", "**", "_", "~~", "`",
                            "[a](http://b)", "\n", "\n\n", " ", "word", "wörd", "  ", "![i](http://p)", "---\n"};
    for (int round = 0; round < 150; round++) {
        std::string text;
        // From 0 to 39 pieces, so empty documents occur as well. Pieces are joined without regard
        // to sense, which yields unclosed markers and tables without a proper header.
        const int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; i++) text += pieces[rng() % (sizeof pieces / sizeof *pieces)];
        // Covers the values of the lowest nine flag bits, 0 to 511, each with and without hard
        // breaks. The width then lies between 40 and 239, that is, from 5 to 29 characters.
        K_GUI_MARKDOWN_STYLE s = style_for(static_cast<int>(rng() % 0x200), static_cast<int>(rng() % 2));
        check_offsets(text, s, 40.0f + static_cast<float>(rng() % 200));
        // A failed ASSERT inside check_offsets returns from that function alone. Without this test
        // the remaining rounds would run on and bury the first failing document.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(MarkdownView, OffsetQueryAroundTheText) {
    const K_GUI_MARKDOWN_FONTS f = builtin_fonts();
    const K_GUI_MARKDOWN_STYLE s = style_for();
    // The plain text equals this string: the second paragraph starts at offset 9, after two line
    // feeds, and the total length is 12. On screen the lines cover y 0 to 8 and 11.6 to 19.6.
    const char *text = "abc def\n\nxyz";
    struct Case {
        float px, py;
        size_t want;
    };
    const Case cases[] = {
        {0, 4, 0},      /* left of the first line: its first character */
        {500, 4, 7},    /* right of its end: just past the line */
        {11, 4, 1},     /* right of the middle of 'a', left of that of 'b' */
        {50, -5, 0},    /* above the text */
        {5, 500, 12},   /* below it: the plain text's length */
        {0, 14, 9},     /* in the gap between the blocks: the nearer line below */
    };
    for (const Case &c : cases)
        EXPECT_EQ(k_gui_markdown_offset_at(&f, &s, 0, 0, 200, text, c.px, c.py), c.want) << c.px << "," << c.py;
}

TEST(MarkdownView, LinkQuery) {
    const K_GUI_MARKDOWN_FONTS f = builtin_fonts();
    K_GUI_MARKDOWN_STYLE s = style_for(K_MARKDOWN_VIEW_FLAGS | K_MARKDOWN_IMAGES);
    char buf[K_GUI_MARKDOWN_LINK_SIZE];
    // Filled beforehand so that the first call must really write the target; an untouched buffer
    // would fail the comparison. The miss further down must likewise empty what the hit has left.
    strcpy(buf, "stale");
    // "ab " takes 24 pixels, so the link lies over 24 to 56: x 30 is on it and x 10 is on the 'b'.
    EXPECT_EQ(k_gui_markdown_link_at(&f, &s, 0, 0, 200, "ab [link](http://a.b/c) z", 30, 4, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "http://a.b/c");
    EXPECT_EQ(k_gui_markdown_link_at(&f, &s, 0, 0, 200, "ab [link](http://a.b/c) z", 10, 4, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    // Room for five characters and the terminator. A target that does not fit is cut, the result
    // stays terminated and the call still reports a link.
    char small[6];
    EXPECT_EQ(k_gui_markdown_link_at(&f, &s, 0, 0, 200, "[link](http://a.b/c)", 4, 4, small, sizeof small), 1);
    EXPECT_STREQ(small, "http:");
    // Without a buffer the call just answers whether there is a link, so a caller that needs no
    // target can pass null and 0.
    EXPECT_EQ(k_gui_markdown_link_at(&f, &s, 0, 0, 200, "[link](http://a.b/c)", 4, 4, nullptr, 0), 1);
    /* The "[image: " placeholder carries the image's target. */
    EXPECT_EQ(k_gui_markdown_link_at(&f, &s, 0, 0, 300, "![pic](http://i.png)", 2, 4, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "http://i.png");
    /* A deeply nested item is indented at most half the width: depth 16 at width 200 starts at
       100, its text after the indent (6.4) and the drawn "-  " (24) at 130.4. */
    std::string nested;
    // Two more spaces for each level, giving 17 items at depths 0 to 16, each one line high.
    for (int d = 0; d < 17; d++) nested += std::string(static_cast<size_t>(2 * d), ' ') + "- [l](http://x.y)\n";
    // The last item is the deepest one, and its single line is the last 8 pixels of the document,
    // so its top is the measured height less 8. The two points below, at 131 and 129, lie on
    // either side of the expected start of the text.
    const float top = k_gui_markdown_measure(&f, &s, 200, nested.c_str()) - 8;
    EXPECT_EQ(k_gui_markdown_link_at(&f, &s, 0, 0, 200, nested.c_str(), 131, top + 4, buf, sizeof buf), 1);
    EXPECT_EQ(k_gui_markdown_link_at(&f, &s, 0, 0, 200, nested.c_str(), 129, top + 4, buf, sizeof buf), 0);
}

TEST(MarkdownView, SelectionFillsTheSelectedCharacters) {
    const K_GUI_MARKDOWN_FONTS f = builtin_fonts();
    const K_GUI_MARKDOWN_STYLE s = style_for();
    const ALLEGRO_COLOR red = al_map_rgb(255, 0, 0);
    Canvas c(200, 40);
    /* "- ab↵- cd": from 'b' (3) to 'd' (8). The second item's "-  " carries its start, 5. */
    const float h = k_gui_markdown_draw_selected(&f, &s, 0, 0, 200, "- ab\n- cd", 8, 3, red);
    EXPECT_FLOAT_EQ(h, 16);
    // Green and blue are tested as well because the text is white: a glyph pixel has full red too
    // and would pass a test of red alone.
    auto is_red = [&](int x, int y) {
        const ALLEGRO_COLOR p = c.at(x, y);
        return p.r > 0.9f && p.g < 0.1f && p.b < 0.1f;
    };
    EXPECT_FALSE(is_red(18, 4));  /* first item's prefix: before the selection */
    EXPECT_TRUE(is_red(18, 12));  /* second item's prefix */
    /* Item texts start at 6.4 + 24: 'a' and 'c' over 30.4 .. 38.4, 'b' and 'd' over 38.4 .. 46.4;
       the bottom row of each cell is free of the glyph. */
    EXPECT_TRUE(is_red(42, 7));   /* 'b' */
    EXPECT_FALSE(is_red(34, 7));  /* 'a' */
    EXPECT_FALSE(is_red(42, 15)); /* 'd' is the end: not selected */
    EXPECT_TRUE(is_red(34, 15));  /* 'c' */
    EXPECT_FLOAT_EQ(k_gui_markdown_draw(&f, &s, 0, 0, 200, ""), 0);
}

TEST(MarkdownView, TextWithACodePointAboveTheUnicodeRangeDrawsItsStart) {
    /* Allegro never returns from drawing F4 90 80 80 (above U+10FFFF): text from outside, such as
       a chat line, must reach it cut before such a sequence. */
    const K_GUI_MARKDOWN_FONTS f = builtin_fonts();
    const K_GUI_MARKDOWN_STYLE s = style_for();
    // The literal is split after each sequence because a hex escape takes in all hex digits that
    // follow: "\x80cd" and "\x80f" would be read as one overlong escape each, as c, d and f are
    // hex digits. The second sequence sits inside strong text, so a later run is exercised as
    // well.
    const char *text = "ab\xF4\x90\x80\x80" "cd **e\xF4\x90\x80\x80" "f**";
    Canvas c(200, 40);
    // Looks at the first 16 pixels of one line, the cells of "ab". What comes after the sequence
    // is left open.
    const auto lit_before_sequence = [&c](int top) {
        for (int y = top; y < top + 8; y++)
            for (int x = 0; x < 16; x++)
                if (c.lit(x, y)) return true;
        return false;
    };
    EXPECT_GT(k_gui_markdown_draw(&f, &s, 0, 0, 200, text), 0);
    EXPECT_TRUE(lit_before_sequence(0)); /* "ab" is drawn */
    // Wipes the result of the first drawing, so the second check cannot be satisfied by pixels
    // from the first.
    al_clear_to_color(BLACK);
    EXPECT_GT(k_gui_markdown_draw_line(&f, &s, 0, 20, 0, text), 0);
    EXPECT_TRUE(lit_before_sequence(20));
}

/* ------------------------------------------------------------------------------------------ */
/* Decorations                                                                                 */

using Box = kgui_test::PixelBox;

/* Every colour of the style opaque and different, so that each decoration can be found. */
K_GUI_MARKDOWN_STYLE palette_style(int flags) {
    K_GUI_MARKDOWN_STYLE s = style_for(flags);
    s.text_color = al_map_rgb(200, 200, 200);
    s.heading_color = al_map_rgb(255, 0, 0);
    s.link_color = al_map_rgb(0, 255, 0);
    s.code_color = al_map_rgb(0, 0, 255);
    s.quote_color = al_map_rgb(255, 255, 0);
    s.rule_color = al_map_rgb(0, 255, 255);
    s.code_bg_color = al_map_rgb(80, 0, 80);
    return s;
}

/* Drawn at (0, 10) in a width of 100 with the built-in font (8 x 8 cells, L 8): indent 6.4, inset
   2.8. A box is where a colour must lie: exactly (within a pixel) or only inside it. */
TEST(MarkdownView, DecorationsAndColourClassesByPixel) {
    const K_GUI_MARKDOWN_FONTS f = builtin_fonts();
    const K_GUI_MARKDOWN_STYLE p = palette_style(0);
    // EXACT compares the bounding box of the colour with the expected one, allowing a pixel at
    // each edge. INSIDE accepts any box within the expected one, since a letter need not fill its
    // cell. NONE demands that the colour is absent from the region.
    enum Want { EXACT, INSIDE, NONE };
    struct Case {
        const char *what;
        const char *text;
        int flags;
        ALLEGRO_COLOR colour;
        Box region;
        Want want;
        Box box;
    };
    // Corners are inclusive, so this is the whole canvas of 120 by 40.
    const Box all{0, 0, 119, 39};
    const int V = K_MARKDOWN_VIEW_FLAGS;
    // The quote's bar and text share a colour, so their regions are split at x 5 to tell them
    // apart. Derived boxes: the code background runs from 10 - 2.8 = 7.2 to 18 + 2.8 = 20.8, rows
    // 7 to 20; the header line spans 2 * 13.6 = 27.2, columns 0 to 27; a placeholder "[image: a]"
    // is ten characters, columns 0 to 79.
    const Case cases[] = {
        {"quote bar: 2 wide, one line high", "> q", V, p.quote_color, {0, 0, 4, 39}, EXACT, {0, 10, 1, 17}},
        {"nothing right of the bar", "> q", V, p.quote_color, {2, 0, 5, 39}, NONE, {}},
        {"quote text in the quote colour, after the indent", "> q", V, p.quote_color, {5, 0, 119, 39}, INSIDE, {6, 10, 14, 17}},
        {"no ordinary text in a quote", "> q", V, p.text_color, all, NONE, {}},
        {"code background from an inset above to one below", "```\nx\n```", V, p.code_bg_color, all, EXACT, {0, 7, 99, 20}},
        {"code text after the indent", "```\nx\n```", V, p.code_color, all, INSIDE, {6, 10, 14, 17}},
        {"level 1 heading text", "# T", V, p.heading_color, all, INSIDE, {0, 10, 7, 17}},
        {"level 1 heading underline", "# T", V, p.rule_color, all, EXACT, {0, 19, 99, 19}},
        {"no ordinary text in a heading", "# T", V, p.text_color, all, NONE, {}},
        {"level 2 heading underline", "## T", V, p.rule_color, all, EXACT, {0, 19, 99, 19}},
        {"no underline under level 3", "### T", V, p.rule_color, all, NONE, {}},
        {"table header line across the two boxes of 13.6", "a|b\n-|-\n1|2", V, p.rule_color, all, EXACT, {0, 19, 27, 19}},
        {"thematic break half a line down", "---", V | K_MARKDOWN_RULES, p.rule_color, all, EXACT, {0, 14, 99, 14}},
        {"plain text", "t [l](http://a.b) `c`", V, p.text_color, all, INSIDE, {0, 10, 7, 17}},
        {"a link", "t [l](http://a.b) `c`", V, p.link_color, all, INSIDE, {16, 10, 23, 17}},
        {"a code span", "t [l](http://a.b) `c`", V, p.code_color, all, INSIDE, {32, 10, 39, 17}},
        {"an image's placeholder", "![a](http://i.png)", V | K_MARKDOWN_IMAGES, p.quote_color, all, INSIDE, {0, 10, 79, 17}},
        {"a linked image's placeholder", "[![a](http://i.png)](http://b.c)", V | K_MARKDOWN_IMAGES, p.link_color, all,
         INSIDE, {0, 10, 79, 17}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // A copy for each case, so the flags of one do not reach the next. The colours stay equal
        // to those in p, which the table refers to.
        K_GUI_MARKDOWN_STYLE s = p;
        s.parse_flags = k.flags;
        // A new canvas for each case: pixels left over from an earlier text would enlarge the box
        // that is found.
        Canvas c(120, 40);
        k_gui_markdown_draw(&f, &s, 0, 10, 100, k.text);
        // An x1 below 0 is how the helper reports that no pixel of the colour lies in the region,
        // which both branches below test for.
        const Box b = kgui_test::colour_box_in(c.bmp, k.colour, k.region);
        if (k.want == NONE) {
            EXPECT_LT(b.x1, 0) << "found at " << b.x0 << "," << b.y0;
            continue;
        }
        // Fatal, because the edge comparisons that follow mean nothing without a box.
        ASSERT_GE(b.x1, 0) << "colour not drawn";
        if (k.want == EXACT) {
            EXPECT_NEAR(b.x0, k.box.x0, 1);
            EXPECT_NEAR(b.y0, k.box.y0, 1);
            EXPECT_NEAR(b.x1, k.box.x1, 1);
            EXPECT_NEAR(b.y1, k.box.y1, 1);
        } else {
            EXPECT_GE(b.x0, k.box.x0);
            EXPECT_GE(b.y0, k.box.y0);
            EXPECT_LE(b.x1, k.box.x1);
            EXPECT_LE(b.y1, k.box.y1);
        }
    }
}

/* A struck run gains exactly one line at 0.66 of the ascent, as wide as the run. */
TEST(MarkdownView, StrikethroughAddsOneLineAcrossTheRun) {
    const K_GUI_MARKDOWN_FONTS f = builtin_fonts();
    const K_GUI_MARKDOWN_STYLE struck = style_for(K_MARKDOWN_VIEW_FLAGS | K_MARKDOWN_STRIKETHROUGH);
    // The second text has the markers taken out rather than left as literal tildes, so both
    // drawings have the same glyphs in the same places and their difference is the line alone.
    const K_GUI_MARKDOWN_STYLE plain = style_for();
    Canvas a(120, 30), b(120, 30);
    // Needed because constructing b has made it the target; without this both texts would go to b.
    al_set_target_bitmap(a.bmp);
    k_gui_markdown_draw(&f, &struck, 0, 10, 100, "~~ab~~ cd");
    al_set_target_bitmap(b.bmp);
    k_gui_markdown_draw(&f, &plain, 0, 10, 100, "ab cd");
    const int line = 10 + static_cast<int>(0.66f * static_cast<float>(al_get_font_ascent(g_font)));
    // An empty box to be widened by each differing pixel. If nothing differs, y0 and y1 keep their
    // unequal start values and the comparison of the two fails.
    int x0 = 1 << 20, x1 = -1, y0 = 1 << 20, y1 = -1;
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 120; x++) {
            const ALLEGRO_COLOR p = a.at(x, y), q = b.at(x, y);
            // Where the line crosses a glyph both pixels can have the same colour and do not
            // count. That is why the left edge found may lie a few pixels into the run.
            if (p.r == q.r && p.g == q.g && p.b == q.b) continue;
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
    EXPECT_EQ(y0, y1) << "nothing but a line of thickness 1 differs";
    EXPECT_NEAR(y0, line, 1);
    EXPECT_LE(x0, 3) << "where the glyphs leave the row dark";
    EXPECT_NEAR(x1, 15, 1) << "the line ends with \"ab\", not the unstruck \"cd\"";
    // Read from the struck drawing itself, not from the difference, so pixels where line and glyph
    // coincide count too and the line can be checked without gaps over the 16 pixels of "ab".
    for (int x = 0; x < 16; x++) EXPECT_TRUE(a.lit(x, y0)) << x;
}

/* ------------------------------------------------------------------------------------------ */
/* One line                                                                                    */

TEST(MarkdownLine, BlocksStringTogether) {
    const K_GUI_MARKDOWN_FONTS f = builtin_fonts();
    // On one line, blocks and list items are joined by a SPACE, list markers disappear and table
    // cells are joined by " | ". The header is the table's sole row here, so nothing follows the
    // d.
    const K_GUI_MARKDOWN_STYLE s = style_for();
    /* "one two a b c | d": 17 characters. */
    EXPECT_FLOAT_EQ(k_gui_markdown_line_width(&f, &s, "one\n\ntwo\n\n- a\n- b\n\n|c|d|\n|-|-|"), 17 * 8);
    EXPECT_FLOAT_EQ(k_gui_markdown_line_width(&f, &s, "---\n\n*x*"), 5 * 8); /* no rules: "--- x" */
    const K_GUI_MARKDOWN_STYLE rules = style_for(K_MARKDOWN_VIEW_FLAGS | K_MARKDOWN_RULES);
    EXPECT_FLOAT_EQ(k_gui_markdown_line_width(&f, &rules, "---\n\n*x*"), 8); /* a rule adds nothing */
    EXPECT_FLOAT_EQ(k_gui_markdown_line_width(&f, &s, ""), 0);
    // Null text is treated like empty text.
    EXPECT_FLOAT_EQ(k_gui_markdown_line_width(&f, &s, nullptr), 0);
    Canvas c(300, 20);
    // The width returned by drawing counts the visible "a b", three characters, and not the
    // markers.
    EXPECT_FLOAT_EQ(k_gui_markdown_draw_line(&f, &s, 0, 0, 0, "a **b**"), 24);
}

TEST(MarkdownLine, EllipsisWithoutTheHorizontalEllipsisGlyph) {
    const K_GUI_MARKDOWN_FONTS f = builtin_fonts();
    const K_GUI_MARKDOWN_STYLE s = style_for();
    Canvas c(300, 20);
    struct Case {
        const char *text;
        float max;
        float want;
    };
    // At 60 the ellipsis reserves 24, leaving 36 for text: four characters make 32, and 32 + 24
    // gives 56. At 30 the remaining 6 hold no character, so the dots stand alone; at 23 even they
    // do not fit and nothing is drawn.
    const Case cases[] = {
        {"hello world", 0, 88},   /* no limit */
        {"hello world", 200, 88}, /* fits */
        {"hello world", 60, 56},  /* "hell" and "..." */
        {"hello world", 23, 0},   /* narrower than "..." */
        {"hello world", 30, 24},  /* "..." alone */
        {"ab cd", 48, 40},        /* "ab " fits, its SPACE is dropped before the ellipsis */
    };
    for (const Case &k : cases) EXPECT_FLOAT_EQ(k_gui_markdown_draw_line(&f, &s, 0, 0, k.max, k.text), k.want) << k.max;
    // The calls in the loop have drawn to the same place, so their pixels must go before a single
    // dot can be looked for.
    al_clear_to_color(BLACK);
    k_gui_markdown_draw_line(&f, &s, 0, 0, 60, "hello world");
    // "hell" ends at x 32, so the first dot lies in the cell from 32 to 40. Any of three pixels is
    // accepted, as the exact shape of the dot does not matter.
    EXPECT_TRUE(c.lit(33, 5) || c.lit(34, 5) || c.lit(35, 6)); /* the first dot of "..." after "hell" */
}

TEST(MarkdownLine, EllipsisWithTheHorizontalEllipsisGlyph) {
    const char *path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    ALLEGRO_FONT *dejavu = al_load_ttf_font(path, 16, 0);
    // The font comes from the system, so its absence skips the test instead of failing it.
    if (!dejavu) GTEST_SKIP() << path << " is not installed (fonts-dejavu-core)";
    K_GUI_MARKDOWN_FONTS f{};
    f.regular = dejavu;
    const K_GUI_MARKDOWN_STYLE s = style_for();
    Canvas c(400, 40);
    const float e = static_cast<float>(al_get_text_width(dejavu, "\xE2\x80\xA6"));
    const float dots = static_cast<float>(al_get_text_width(dejavu, "..."));
    // The test tells the two ellipsis forms apart by width alone; if they were equally wide it
    // could pass with the wrong one.
    ASSERT_NE(e, dots);
    const float full = k_gui_markdown_line_width(&f, &s, "hello world");
    // A limit one pixel short of the full width is the smallest cut that forces an ellipsis.
    const float drawn = k_gui_markdown_draw_line(&f, &s, 0, 0, full - 1, "hello world");
    /* Some head of "hello world", then the one-character ellipsis. */
    float head = drawn - e;
    EXPECT_GT(head, 0);
    EXPECT_LE(drawn, full - 1);
    bool matches_a_head = false;
    std::string h;
    // Tries "h", "he", "hel" and so on. How many characters remain depends on the font's metrics,
    // so the test accepts any of them, but what is left after taking off the ellipsis must be
    // exactly one of these widths.
    for (char ch : std::string("hello world")) {
        h += ch;
        if (std::fabs(k_gui_markdown_line_width(&f, &s, h.c_str()) - head) < 0.01f) matches_a_head = true;
    }
    EXPECT_TRUE(matches_a_head) << drawn;
    // The font set holds a borrowed pointer, so the font is destroyed here, after its last use.
    al_destroy_font(dejavu);
}

/* A bitmap font of solid glyphs `height` pixels high: its ascent is the height. */
ALLEGRO_FONT *solid_font(int height) {
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    // One glyph for each code from 32 to 126, in a cell of 6 pixels.
    const int glyphs = 95, gw = 6;
    // One pixel of border lies around and between the glyphs: 1 + 95 * 7 = 666 wide, and one row
    // above and below.
    ALLEGRO_BITMAP *sheet = al_create_bitmap(1 + glyphs * (gw + 1), height + 2);
    ALLEGRO_BITMAP *old = al_get_target_bitmap();
    al_set_target_bitmap(sheet);
    // Allegro recognises the glyphs as rectangles surrounded by the background colour, so the
    // border must differ from the white of the glyphs.
    al_clear_to_color(al_map_rgb(255, 0, 255));
    // Glyphs start at x 1, 8, 15 and so on. The first is the SPACE, which is therefore solid like
    // the others and as wide as they are.
    for (int i = 0; i < glyphs; i++) {
        const float x = static_cast<float>(1 + i * (gw + 1));
        al_draw_filled_rectangle(x, 1, x + gw, static_cast<float>(1 + height), WHITE);
    }
    // The sheet is still the target at this point and is destroyed below, so the previous target
    // goes back first.
    al_set_target_bitmap(old);
    // A pair of first and last code, both inclusive; the 1 passed below is the number of pairs,
    // not of values.
    int ranges[] = {32, 126};
    ALLEGRO_FONT *font = al_grab_font_from_bitmap(sheet, 1, ranges);
    // The font does not need the sheet any longer. The font itself belongs to the caller, who must
    // destroy it.
    al_destroy_bitmap(sheet);
    return font;
}

TEST(MarkdownLine, RunsShareOneBaseline) {
    ALLEGRO_FONT *small = solid_font(8), *tall = solid_font(16);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(tall, nullptr);
    // With equal ascents, runs aligned at their tops would also end on the same row and the test
    // would prove nothing.
    ASSERT_NE(al_get_font_ascent(small), al_get_font_ascent(tall));
    K_GUI_MARKDOWN_FONTS f{};
    f.regular = small;
    f.bold = tall;
    const K_GUI_MARKDOWN_STYLE s = style_for();
    Canvas c(100, 60);
    // Three characters of 6 pixels: 'a' over 0 to 6, the SPACE to 12 and the bold 'b' to 18.
    // Columns 2 and 14 below therefore lie in the small and the tall glyph.
    EXPECT_FLOAT_EQ(k_gui_markdown_draw_line(&f, &s, 0, 30, 0, "a **b**"), 18);
    // The lowest lit row of a column, or -1 for a dark one. As the glyphs are solid and reach down
    // to their ascent, this row is the baseline.
    auto bottom = [&](int x) {
        int b = -1;
        for (int y = 0; y < 60; y++)
            if (c.lit(x, y)) b = y;
        return b;
    };
    EXPECT_EQ(bottom(2), bottom(14));
    // Rules out that both columns are dark, in which case the equality above would hold with -1 on
    // both sides.
    EXPECT_NE(bottom(2), -1);
    al_destroy_font(small);
    al_destroy_font(tall);
}

/* ------------------------------------------------------------------------------------------ */
/* The widgets                                                                                 */

struct View {
    Ctx ctx;
    int win, id;
    explicit View(const char *text = nullptr) {
        win = k_gui_add_window(ctx, "w", 0, 0, 400, 300);
        // A local font set is enough: the widget keeps its own copy, as the fonts read back in
        // NewViewDefaults show. The fonts themselves must outlive the view.
        K_GUI_MARKDOWN_FONTS f = builtin_fonts();
        id = k_gui_add_markdownview(ctx, win, 0, 0, 380, 280, &f);
        if (text) k_gui_markdownview_set_text(ctx, id, text);
    }
    // Looked up anew on each call, so tests hold no stale widget pointer. The cast is right
    // because id comes from k_gui_add_markdownview.
    K_GUI_MARKDOWNVIEW_DATA *md() { return static_cast<K_GUI_MARKDOWNVIEW_DATA *>(k_gui_get_widget(ctx, id)->data); }
};

TEST(MarkdownViewWidget, NewViewDefaults) {
    View v;
    K_GUI_MARKDOWNVIEW_DATA *md = v.md();
    EXPECT_STREQ(k_gui_markdownview_get_text(v.ctx, v.id), "");
    EXPECT_EQ(md->fonts.regular, g_font);
    // A new view starts out asking for a layout, and its -1 cannot be mistaken for a width already
    // laid out.
    EXPECT_EQ(md->relayout, 1);
    EXPECT_EQ(md->auto_style, 1);
    EXPECT_FLOAT_EQ(md->layout_w, -1);
    EXPECT_EQ(md->style.parse_flags, 35);
    EXPECT_FLOAT_EQ(md->style.indent, 6.4f); /* from the built-in font's line height */
    // Null fonts are accepted and leave the view without a body font, whereas an unknown window
    // makes the creation fail with -1.
    const int bare = k_gui_add_markdownview(v.ctx, v.win, 0, 0, 10, 10, nullptr);
    EXPECT_EQ(static_cast<K_GUI_MARKDOWNVIEW_DATA *>(k_gui_get_widget(v.ctx, bare)->data)->fonts.regular, nullptr);
    EXPECT_EQ(k_gui_add_markdownview(v.ctx, 999, 0, 0, 10, 10, nullptr), -1);
}

TEST(MarkdownViewWidget, TextSelectionAndScroll) {
    View v("# Hi\n\nabc def");
    EXPECT_STREQ(k_gui_markdownview_get_plain_text(v.ctx, v.id), "Hi\n\nabc def");
    // Given end first: the range comes back in order, as 2 to 5. In the plain text that is the two
    // line feeds and the 'a', since "Hi" takes offsets 0 and 1.
    k_gui_markdownview_set_selection(v.ctx, v.id, 5, 2);
    size_t a = 9, b = 9;
    EXPECT_EQ(k_gui_markdownview_get_selection_range(v.ctx, v.id, &a, &b), 1);
    EXPECT_EQ(a, 2u);
    EXPECT_EQ(b, 5u);
    char *sel = k_gui_markdownview_get_selection(v.ctx, v.id);
    ASSERT_NE(sel, nullptr);
    EXPECT_STREQ(sel, "\n\na");
    // The selected text is a fresh copy that the caller has to free.
    free(sel);
    // The end is limited to the plain text's length, 2 + 2 + 7 = 11.
    k_gui_markdownview_set_selection(v.ctx, v.id, 3, 500);
    k_gui_markdownview_get_selection_range(v.ctx, v.id, &a, &b);
    EXPECT_EQ(b, 11u);
    k_gui_markdownview_select_all(v.ctx, v.id);
    k_gui_markdownview_get_selection_range(v.ctx, v.id, &a, &b);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 11u);
    k_gui_markdownview_set_scroll(v.ctx, v.id, 40);
    // The setter takes 40 although no layout has been made that could supply an upper limit; just
    // negative values are raised to 0.
    EXPECT_FLOAT_EQ(k_gui_markdownview_get_scroll(v.ctx, v.id), 40);
    k_gui_markdownview_set_scroll(v.ctx, v.id, -3);
    EXPECT_FLOAT_EQ(k_gui_markdownview_get_scroll(v.ctx, v.id), 0);
    // Scroll, selection and pressed link are all given a value first, so that the resets made by
    // setting a text can be observed. The link is a heap copy because the widget has to be able to
    // release it.
    k_gui_markdownview_set_scroll(v.ctx, v.id, 40);
    v.md()->pressed_link = strdup("http://x");
    k_gui_markdownview_set_text(v.ctx, v.id, nullptr);
    EXPECT_STREQ(k_gui_markdownview_get_text(v.ctx, v.id), "");
    EXPECT_FLOAT_EQ(k_gui_markdownview_get_scroll(v.ctx, v.id), 0);
    EXPECT_EQ(k_gui_markdownview_get_selection_range(v.ctx, v.id, &a, &b), 0);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(v.md()->pressed_link, nullptr);
    // No selection is reported as null, not as an empty string.
    EXPECT_EQ(k_gui_markdownview_get_selection(v.ctx, v.id), nullptr);
}

TEST(MarkdownViewWidget, WordSelection) {
    struct Case {
        const char *plain;
        size_t offset;
        size_t start, end;
    };
    // An offset on the blank after a word takes that word, and one past the end takes the last
    // word. Punctuation is selected alone, as with the comma at 2. Underscores and digits belong
    // to a word. In "ä ö" offset 1 is the second byte of the first letter, and the range still
    // covers the whole letter, 0 to 2.
    const Case cases[] = {
        {"abc def", 1, 0, 3}, {"abc def", 3, 0, 3}, {"abc def", 9, 4, 7}, {"a ,b", 2, 2, 3},
        {"x_y1 z", 0, 0, 4},  {"ä ö", 1, 0, 2},    {"(x)", 0, 0, 1},
    };
    for (const Case &c : cases) {
        View v(c.plain);
        k_gui_markdownview_select_word(v.ctx, v.id, c.offset);
        // Start values that no case expects, so a range that was not written is noticed.
        size_t a = 99, b = 99;
        k_gui_markdownview_get_selection_range(v.ctx, v.id, &a, &b);
        EXPECT_EQ(a, c.start) << c.plain << " @" << c.offset;
        EXPECT_EQ(b, c.end) << c.plain << " @" << c.offset;
    }
    View empty;
    // With no text there is no word to take. The range query also accepts null for both results.
    k_gui_markdownview_select_word(empty.ctx, empty.id, 0);
    EXPECT_EQ(k_gui_markdownview_get_selection_range(empty.ctx, empty.id, nullptr, nullptr), 0);
}

TEST(MarkdownViewWidget, PlainTextFollowsTheStyleFlagsAndStyleTakingStopsAutoStyle) {
    View v("# T\n\n~~s~~");
    EXPECT_STREQ(k_gui_markdownview_get_plain_text(v.ctx, v.id), "T\n\n~~s~~");
    // Cleared so that the 1 checked below must come from the call that follows.
    v.ctx->dirty = 0;
    // The caller receives a pointer it may write through at any time. The view therefore gives up
    // its automatic style at once and asks for a new layout and a redraw, even before anything has
    // changed.
    K_GUI_MARKDOWN_STYLE *style = k_gui_markdownview_get_style(v.ctx, v.id);
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(v.md()->auto_style, 0);
    EXPECT_EQ(v.md()->relayout, 1);
    EXPECT_EQ(v.ctx->dirty, 1);
    // Replaces the flags instead of adding to them, so headings are no longer recognised and "# "
    // turns into ordinary text. The plain text follows without the text being set again.
    style->parse_flags = K_MARKDOWN_STRIKETHROUGH;
    EXPECT_STREQ(k_gui_markdownview_get_plain_text(v.ctx, v.id), "# T\n\ns");
    K_GUI_MARKDOWN_FONTS f{};
    // An empty font set removes the body font, after which an offset query answers 0 instead of
    // laying out text. A null set is accepted too.
    k_gui_markdownview_set_fonts(v.ctx, v.id, &f);
    EXPECT_EQ(v.md()->fonts.regular, nullptr);
    k_gui_markdownview_set_fonts(v.ctx, v.id, nullptr);
    EXPECT_EQ(_markdownview_offset_at(v.md(), 0, 0, 100, 100, 4, 10, 5, 5), 0u); /* no body font */
}

TEST(MarkdownViewWidget, OffsetAtThroughPaddingAndScroll) {
    View v("abcdef");
    K_GUI_MARKDOWNVIEW_DATA *md = v.md();
    /* Padding 4: 'c' starts at 4 + 16 = 20. */
    EXPECT_EQ(_markdownview_offset_at(md, 0, 0, 200, 100, 4, 10, 21, 8), 2u);
    // Scrolled by 100, the line ends far above the point, so the query answers with the length of
    // the text, 6, like any point below the last line.
    md->scroll_y = 100;
    EXPECT_EQ(_markdownview_offset_at(md, 0, 0, 200, 100, 4, 10, 21, 8), 6u); /* the text is above: its end */
}

TEST(MarkdownViewWidget, CopySelectionGoesToTheClipboard) {
    View v("copy **me** now");
    // With nothing selected the call reports 0. Afterwards 5 to 7 are offsets into "copy me now",
    // without the asterisks.
    EXPECT_EQ(k_gui_markdownview_copy_selection(v.ctx, v.id), 0);
    k_gui_markdownview_set_selection(v.ctx, v.id, 5, 7);
    EXPECT_EQ(k_gui_markdownview_copy_selection(v.ctx, v.id), 1);
    char *got = k_clipboard_get(K_CLIPBOARD_SELECTION_CLIPBOARD);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, "me");
    // The clipboard hands out a copy that the caller must free.
    free(got);
}

TEST(MarkdownViewWidget, AccessorsOnOtherWidgetsAreNeutral) {
    View v;
    const int button = k_gui_add_button(v.ctx, v.win, "b", 0, 0, 10, 10, 0, nullptr, nullptr);
    EXPECT_EQ(k_gui_markdownview_get_text(v.ctx, button), nullptr);
    EXPECT_EQ(k_gui_markdownview_get_style(v.ctx, button), nullptr);
    EXPECT_EQ(k_gui_markdownview_get_plain_text(v.ctx, button), nullptr);
    EXPECT_FLOAT_EQ(k_gui_markdownview_get_content_height(v.ctx, button), 0);
    // Start values other than 0 show that the failed query still clears both results.
    size_t a = 3, b = 3;
    EXPECT_EQ(k_gui_markdownview_get_selection_range(v.ctx, button, &a, &b), 0);
    EXPECT_EQ(a + b, 0u);
    // The call must not treat the button's data as a markdown view's; the label read back shows
    // that it was left alone.
    k_gui_markdownview_set_text(v.ctx, button, "x");
    EXPECT_STREQ(static_cast<K_GUI_BUTTON_DATA *>(k_gui_get_widget(v.ctx, button)->data)->label, "b");
}

TEST(ProgressBar, ValueClampsAndTakesNoInput) {
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "w", 0, 0, 100, 100);
    const int id = k_gui_add_progressbar(ctx, win, 0, 0, 80, 10);
    ASSERT_GE(id, 0);
    EXPECT_EQ(k_gui_get_widget(ctx, id)->enabled, 0);
    struct Case {
        float in, want;
    };
    // Values are limited to 0 to 1. NaN compares false with everything, so a plain pair of
    // comparisons could let it through; it has to come out as 0. Infinity is limited to 1 like any
    // large value.
    const Case cases[] = {{-0.2f, 0}, {1.7f, 1}, {0.25f, 0.25f}, {NAN, 0}, {INFINITY, 1}};
    for (const Case &c : cases) {
        k_gui_progressbar_set_value(ctx, id, c.in);
        EXPECT_FLOAT_EQ(k_gui_progressbar_get_value(ctx, id), c.want) << c.in;
    }
    // A longer text is cut to 4095 characters instead of being refused.
    k_gui_progressbar_set_text(ctx, id, std::string(5000, 'p').c_str());
    EXPECT_EQ(strlen(static_cast<K_GUI_PROGRESSBAR_DATA *>(k_gui_get_widget(ctx, id)->data)->text), 4095u);
    // An id that belongs to no widget gives 0.
    EXPECT_FLOAT_EQ(k_gui_progressbar_get_value(ctx, win + 100), 0);
}

// Globals, because they must still be readable after the context and its widgets are gone.
int g_destroyed = 0;
void *g_destroyed_with = nullptr;
void on_destroy(void *user) {
    g_destroyed++;
    g_destroyed_with = user;
}
// Stand for callbacks whose addresses are compared; the test draws nothing and sends no mouse
// events.
void on_draw(K_GUI_WIDGET *, float, float, ALLEGRO_FONT *, void *) {}
int on_mouse(int, K_GUI_CUSTOM_MOUSE *, void *) { return 1; }

TEST(CustomWidget, DestroyHookRunsOnceWithTheCreationData) {
    // Reset here so that the counts also hold when the tests are repeated in one process.
    g_destroyed = 0;
    int user = 0, mouse_user = 0;
    {
        // The inner scope ends the context's life before the final checks. The hook's argument,
        // user, is declared outside it and is still alive when the hook runs.
        Ctx ctx;
        const int win = k_gui_add_window(ctx, "w", 0, 0, 100, 100);
        const int id = k_gui_add_custom(ctx, win, 0, 0, 50, 50, on_draw, &user);
        // A widget without callbacks or a destroy hook, to show that tearing it down works as
        // well.
        const int plain = k_gui_add_custom(ctx, win, 0, 0, 50, 50, nullptr, nullptr);
        ASSERT_GE(id, 0);
        ASSERT_GE(plain, 0);
        k_gui_custom_set_destroy(ctx, id, on_destroy);
        // The mouse callback has its own data pointer. It must not replace the creation data,
        // which is what the destroy hook receives in the end.
        k_gui_custom_set_mouse(ctx, id, on_mouse, &mouse_user);
        auto *cd = static_cast<K_GUI_CUSTOM_DATA *>(k_gui_get_widget(ctx, id)->data);
        EXPECT_EQ(cd->on_draw, on_draw);
        EXPECT_EQ(cd->user_data, &user);
        EXPECT_EQ(cd->on_mouse, on_mouse);
        EXPECT_EQ(cd->on_mouse_data, &mouse_user);
        const int button = k_gui_add_button(ctx, win, "b", 0, 0, 10, 10, 0, nullptr, nullptr);
        k_gui_custom_set_destroy(ctx, button, on_destroy); /* not custom: ignored */
        ktest::LogCapture log(7);
        // A null context is reported in the log and the call returns; the captured text shows that
        // the check was reached.
        k_gui_custom_set_mouse(nullptr, id, on_mouse, nullptr);
        EXPECT_TRUE(log.contains("if( !(ctx) ) assert")) << log.text();
        EXPECT_EQ(g_destroyed, 0);
    }
    // Exactly one call: the hook offered to the button was ignored, and setting the mouse callback
    // did not trigger it.
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(g_destroyed_with, &user);
}

}  // namespace
