/* The syntaxview widget: the tokenizers as tables of (line, role of every byte), the line cache,
   the selection, the offset under a point against a scan of every character boundary (proportional
   TTF font, multi-byte characters, lines longer than a measuring chunk), scrolling to an offset,
   and the painter's pixels in a memory bitmap, including what one frame measures. Runs without a
   display. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "k_gui_syntaxview.h"
#include "k_gui_test_util.h"
#include "k_gui_text.h"
#include "k_test_support.h"

namespace {

// Drives the syntax view through its public calls and through the internal functions behind them.
// The tokenizer tests pass single lines to roles(), where collect() turns the reported runs into
// one letter per byte, and check() compares tables of such strings. The widget tests build a View,
// which holds a context, a window and one widget, and read or plant fields straight in the
// widget's record. Painted wraps a View with its own style and theme and calls the painter on
// whatever bitmap is the current target, so the paint tests create their Canvas first. The
// measuring hook is global state and is put back after use.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment(kgui_test::ENV_TTF | kgui_test::ENV_PRIMITIVES));

using kgui_test::Ctx;

/* ------------------------------------------------------------------------------------------ */
/* Tokenizers                                                                                  */

struct Collected {
    // Grows by each run's length, so a run missing at the end of a line shows only as a string
    // shorter than the expected one.
    std::string roles;
    int runs = 0;
    // -1 equals no role number, so the first run of a line can never count as a repeat of the one
    // before it.
    int last_role = -1;
    // The offset at which the following run has to start; it begins at 0, so a line whose first
    // bytes are skipped is caught as well.
    int next = 0;
    // Both flags start true and are only ever cleared, so one bad run anywhere in the line is
    // still visible at the end.
    bool contiguous = true, maximal = true;
};

// The tokenizer calls this once per run. A run that leaves a gap or overlaps the one before clears
// contiguous, and two neighbouring runs of the same role clear maximal, because the tokenizer is
// expected to join them into one.
bool collect(int start, int length, int role, void *user) {
    auto *c = static_cast<Collected *>(user);
    if (start != c->next) c->contiguous = false;
    if (role == c->last_role) c->maximal = false;
    // The role number is the index into the letters, so their order must follow the numbering of
    // the role constants. A run of length 3 with role 2 adds "KKK".
    c->roles += std::string(static_cast<size_t>(length), "TSKPHAR"[role]);
    c->next = start + length;
    c->last_role = role;
    c->runs++;
    // A true result asks for the next run; false would end the line early, which
    // StoppingEndsTheLine relies on.
    return true;
}

/* One letter per byte: T text, S string, K keyword or number, P punctuation or comment,
   H hunk, A added, R removed. */
std::string roles(int mode, const std::string &line, int index = 0, int header_end = INT_MAX) {
    Collected c;
    // The length goes in separately, so nothing here depends on a terminator. With the default
    // header_end of INT_MAX each line index lies before the end of the headers.
    _syntax_tokenize_line(mode, line.data(), static_cast<int>(line.size()), index, header_end, collect, &c);
    // These are EXPECT checks since a fatal ASSERT can't be used in a function that returns a
    // value. The line is printed because the caller's own message shows only the strings it
    // compares.
    EXPECT_TRUE(c.contiguous) << line;
    EXPECT_TRUE(c.maximal) << line;
    return c.roles;
}

// One row of a tokenizer table; want needs exactly as many letters as line has bytes, counted
// after C++ escapes are resolved.
struct TokCase {
    int mode;
    const char *line;
    const char *want;
};

void check(const std::vector<TokCase> &cases) {
    for (const TokCase &t : cases) EXPECT_EQ(roles(t.mode, t.line), t.want) << "mode " << t.mode << ": " << t.line;
}

TEST(SyntaxTokens, PlainAndUnknownModesAreOneTextRun) {
    // 99 and -1 lie on either side of the known modes. Both must fall back to a single text run
    // even when the line looks like JSON or XML.
    check({{K_GUI_SYNTAX_PLAIN, "hello \"x\" 12", "TTTTTTTTTTTT"}, {99, "{\"a\":1}", "TTTTTTT"}, {-1, "<a>", "TTT"}});
}

TEST(SyntaxTokens, Http) {
    EXPECT_EQ(roles(K_GUI_SYNTAX_HTTP, "GET / HTTP/1.1", 0, 3), "SSSSSSSSSSSSSS");
    // Only the name before the first colon is coloured: "Host" gives KKKK, and ": a:b", with the
    // colon itself and the later one, stays text.
    EXPECT_EQ(roles(K_GUI_SYNTAX_HTTP, "Host: a:b", 1, 3), "KKKKTTTTT");
    // An empty name before the colon makes no header, so the whole line stays text.
    EXPECT_EQ(roles(K_GUI_SYNTAX_HTTP, ":odd", 2, 3), "TTTT");
    EXPECT_EQ(roles(K_GUI_SYNTAX_HTTP, "no colon", 2, 3), "TTTTTTTT");
    EXPECT_EQ(roles(K_GUI_SYNTAX_HTTP, "Key: body", 4, 3), "TTTTTTTTT"); /* past the header end */
    EXPECT_EQ(roles(K_GUI_SYNTAX_HTTP, "Key: v", 7, INT_MAX), "KKKTTT");
}

// A minus belongs to a number only when a digit follows at once: "[-2]" gives PKKP, while in "- 1"
// the minus and the space are text. The words true and null are plain text too, so the space
// before null joins it in one run of five. A backslash shields the byte after it, which keeps the
// string in "a\"b" open for six bytes, and a string that is never closed runs to the line's end.
TEST(SyntaxTokens, Json) {
    check({
        {K_GUI_SYNTAX_JSON, R"({"a": -1.5e3, "b": [true, null]})", "PSSSPTKKKKKKPTSSSPTPTTTTPTTTTTPP"},
        {K_GUI_SYNTAX_JSON, "- 1", "TTK"},
        {K_GUI_SYNTAX_JSON, "[-2]", "PKKP"},
        {K_GUI_SYNTAX_JSON, R"("a\"b" "c)", "SSSSSSTSS"},
        {K_GUI_SYNTAX_JSON, R"("\\" 1)", "SSSSTK"},
        {K_GUI_SYNTAX_JSON, "x-1", "TKK"},
    });
}

// Attribute names, the spaces around them and the equals sign are one text run, and only the
// element name is a keyword. In "<!-->x-->y" the dashes of the opening can't serve as the closing
// ones as well, so the comment covers nine bytes and only y is text. An element name takes in
// colons, dashes, digits and underscores. Comments and tags left open simply end with the line.
TEST(SyntaxTokens, Xml) {
    check({
        {K_GUI_SYNTAX_XML, R"(<a href="x">t</a>)", "PKTTTTTTSSSPTPPKP"},
        {K_GUI_SYNTAX_XML, "<!-- c -->x", "PPPPPPPPPPT"},
        {K_GUI_SYNTAX_XML, "<!-->x-->y", "PPPPPPPPPT"},
        {K_GUI_SYNTAX_XML, "<?xml v='1'?>", "PPKKKTTTSSSTP"},
        {K_GUI_SYNTAX_XML, "<b attr", "PKTTTTT"},
        {K_GUI_SYNTAX_XML, "<ns:tag-1_x>", "PKKKKKKKKKKP"},
        {K_GUI_SYNTAX_XML, "<!-- open", "PPPPPPPPP"},
    });
}

TEST(SyntaxTokens, Yaml) {
    check({
        {K_GUI_SYNTAX_YAML, R"(  - key: "v" # c)", "TTPTKKKPTSSSTPPP"},
        {K_GUI_SYNTAX_YAML, "# comment", "PPPPPPPPP"},
        {K_GUI_SYNTAX_YAML, "url: http://x", "KKKPTTTTTTTTT"},
        {K_GUI_SYNTAX_YAML, R"("a:b": c)", "KKKKKPTT"},
        {K_GUI_SYNTAX_YAML, "-", "P"},
        {K_GUI_SYNTAX_YAML, "- - x", "PTPTT"},
        {K_GUI_SYNTAX_YAML, "a#b: c", "TPPPPP"},
        {K_GUI_SYNTAX_YAML, "'open: x", "SSSSSSSS"},
        {K_GUI_SYNTAX_YAML, "key:", "KKKP"},
        {K_GUI_SYNTAX_YAML, "k: 'a' \"b\" c", "KPTSSSTSSSTT"},
    });
}

// What comes before a slash decides between a division and a regular expression. After a name, as
// in "a / b", or a closing bracket, as in "a(b)/2", it divides; after return, typeof, an equals
// sign, an opening bracket or at the line's start it opens a pattern. Inside a pattern a slash
// within square brackets doesn't close it, so /a[/]b/gi is nine bytes of S with its flags.
// Keywords match whole words only: "iffy" is text, and the digit in "$foo_1" is no number.
TEST(SyntaxTokens, JavaScript) {
    check({
        {K_GUI_SYNTAX_JS, "return /a[/]b/gi.test(x)", "KKKKKKTSSSSSSSSSTTTTTPTP"},
        {K_GUI_SYNTAX_JS, "a / b", "TTTTT"},
        {K_GUI_SYNTAX_JS, "x = /re/; // c", "TTTTSSSSPTPPPP"},
        {K_GUI_SYNTAX_JS, "/* c */ /r/", "PPPPPPPTSSS"},
        {K_GUI_SYNTAX_JS, "a /* c */ / b", "TTPPPPPPPTTTT"}, /* the comment leaves `a` before the slash */
        {K_GUI_SYNTAX_JS, R"(const s = 'it\'s')", "KKKKKTTTTTSSSSSSS"},
        {K_GUI_SYNTAX_JS, "let n = 3.5e2;", "KKKTTTTTKKKKKP"},
        {K_GUI_SYNTAX_JS, "$foo_1 + 2", "TTTTTTTTTK"},
        {K_GUI_SYNTAX_JS, "a(b)/2", "TPTPTK"},
        {K_GUI_SYNTAX_JS, "typeof /x/", "KKKKKKTSSS"},
        {K_GUI_SYNTAX_JS, "f(/[a-z]+/i)", "TPSSSSSSSSSP"},
        {K_GUI_SYNTAX_JS, "`t${x}`", "SSSSSSS"},
        {K_GUI_SYNTAX_JS, "iffy if", "TTTTTKK"},
    });
}

// The first byte colours the whole line, so "--- a" counts as removed just like "-". A hunk needs
// two at signs: "@x" is text.
TEST(SyntaxTokens, Diff) {
    check({
        {K_GUI_SYNTAX_DIFF, "@@ -1 +1 @@", "HHHHHHHHHHH"},
        {K_GUI_SYNTAX_DIFF, "+x", "AA"},
        {K_GUI_SYNTAX_DIFF, "-", "R"},
        {K_GUI_SYNTAX_DIFF, "--- a", "RRRRR"},
        {K_GUI_SYNTAX_DIFF, " x", "TT"},
        {K_GUI_SYNTAX_DIFF, "@x", "TT"},
    });
}

TEST(SyntaxTokens, UnifiedDiffFromTheDiffTool) {
    if (!ktest::have_program("diff")) GTEST_SKIP() << "diff not installed";
    ktest::TempDir dir;
    ktest::write_file(dir.file("a"), "one\ntwo\nthree\nfour\n");
    ktest::write_file(dir.file("b"), "one\n2\nthree\nfour\nfive\n");
    std::string out;
    // Running inside the directory lets diff be given the bare names a and b, without the
    // temporary path.
    ASSERT_EQ(ktest::run_command("cd '" + dir.path() + "' && diff -u a b", &out), 1); /* diff: 1 when the files differ */
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "d", 0, 0, 300, 300);
    const int id = k_gui_add_syntaxview(ctx, win, 0, 0, 200, 200, K_GUI_SYNTAX_DIFF);
    k_gui_syntaxview_set_text(ctx, id, out.c_str());
    auto *yd = static_cast<K_GUI_SYNTAXVIEW_DATA *>(k_gui_get_widget(ctx, id)->data);
    std::string first;
    int removed = 0, added = 0, hunks = 0, context = 0;
    size_t s = 0;
    int n = 0;
    for (int k = 0; _syntaxview_line(yd, k, &s, &n); k++) {
        // The line cache gives a start and a length within the view's own copy of the text; the
        // line feed is left out, and so is a carriage return before it.
        const std::string line(yd->text + s, static_cast<size_t>(n));
        const std::string r = roles(K_GUI_SYNTAX_DIFF, line);
        // The output ends in a line feed, so the cache reports one more, empty line. It has no
        // role letter to count.
        if (r.empty()) continue;
        // Compares with the first letter repeated, which proves that the line has a single role
        // before it is counted by that letter.
        EXPECT_EQ(r, std::string(r.size(), r[0])) << line;
        hunks += r[0] == 'H';
        added += r[0] == 'A';
        removed += r[0] == 'R';
        context += r[0] == 'T';
    }
    EXPECT_EQ(hunks, 1);
    EXPECT_EQ(added, 3);   /* "+++ b", "+2", "+five" */
    EXPECT_EQ(removed, 2); /* "--- a", "-two" */
    // The three unchanged lines are one, three and four, each with a leading space.
    EXPECT_EQ(context, 3);
}

// Read to its end this line would give twelve runs, from the opening brace to the closing one.
// Since the callback refuses the first, the count must stay at 1.
TEST(SyntaxTokens, StoppingEndsTheLine) {
    int calls = 0;
    // A lambda can be passed as a plain function pointer only when it captures nothing, so the
    // counter travels through the user pointer.
    auto stop = [](int, int, int, void *user) {
        ++*static_cast<int *>(user);
        return false;
    };
    const std::string line = "{\"a\": 1, \"b\": 2}";
    _syntax_tokenize_line(K_GUI_SYNTAX_JSON, line.data(), static_cast<int>(line.size()), 0, INT_MAX, stop, &calls);
    EXPECT_EQ(calls, 1);
}

/* ------------------------------------------------------------------------------------------ */
/* Accessors, line cache, selection                                                            */

struct View {
    // Declared before the ids because the constructor needs a live context to create the window
    // and the widget.
    Ctx ctx;
    int win = -1, id = -1;
    // The widget sits at (10, 10) in a window at (0, 0). The pointer tests and the pixel positions
    // in Painted build on these numbers, so moving it means changing them too.
    explicit View(int mode = K_GUI_SYNTAX_PLAIN, float w = 200, float h = 100) {
        win = k_gui_add_window(ctx, "s", 0, 0, 600, 500);
        id = k_gui_add_syntaxview(ctx, win, 10, 10, w, h, mode);
    }
    // Looked up by id at each call, so the fixture holds no widget pointer while a test adds
    // further widgets.
    K_GUI_WIDGET *widget() const { return k_gui_get_widget(ctx, id); }
    K_GUI_SYNTAXVIEW_DATA *data() const { return static_cast<K_GUI_SYNTAXVIEW_DATA *>(widget()->data); }
    // The text is passed as a C string, so a zero byte within it would end it there.
    void set(const std::string &text) { k_gui_syntaxview_set_text(ctx, id, text.c_str()); }
};

TEST(SyntaxviewLines, CountAndHeaderEnd) {
    struct Case {
        const char *text;
        int lines;
        int header_end;
    };
    const Case cases[] = {
        {"", 0, INT_MAX},          {"a", 1, INT_MAX},           {"a\n", 2, INT_MAX},       {"a\n\nb", 3, 1},
        {"a\r\n\r\nb", 3, 1},      {"\nb", 2, 0},               {"a\r\nb\r\n", 3, INT_MAX}, {"a\n\n", 3, 1},
        {"a\nb\n\r\nc\n\nd", 6, 2},
    };
    for (const Case &c : cases) {
        // A fresh view per case keeps a cached count or header end of one text from answering for
        // the next.
        View v;
        v.set(c.text);
        EXPECT_EQ(k_gui_syntaxview_get_line_count(v.ctx, v.id), c.lines) << c.text;
        // Has the line cache filled before header_end is read straight from the record, where no
        // accessor would do it.
        _syntaxview_lines(v.data());
        EXPECT_EQ(v.data()->header_end, c.header_end) << c.text;
    }
}

TEST(SyntaxviewLines, LinesLeaveOutTheirEndingCarriageReturn) {
    View v;
    v.set("ab\r\n\r\ncd\rx\r");
    struct Want {
        size_t start;
        int length;
    };
    const Want want[] = {{0, 2}, {4, 0}, {6, 4}};
    size_t s = 0;
    int n = 0;
    for (int k = 0; k < 3; k++) {
        ASSERT_TRUE(_syntaxview_line(v.data(), k, &s, &n));
        EXPECT_EQ(s, want[k].start) << k;
        EXPECT_EQ(n, want[k].length) << k;
    }
    // An index past the last line returns false; the loops that walk over all lines end on this.
    EXPECT_FALSE(_syntaxview_line(v.data(), 3, &s, &n));
    struct Of {
        size_t offset;
        int line;
    };
    for (const Of &o : {Of{0, 0}, Of{3, 0}, Of{4, 1}, Of{5, 1}, Of{6, 2}, Of{11, 2}, Of{99, 2}})
        EXPECT_EQ(_syntaxview_line_of(v.data(), o.offset), o.line) << o.offset;
}

TEST(SyntaxviewAccessors, SetTextCopiesAndResets) {
    View v;
    std::string text = "one\ntwo";
    v.set(text);
    // Changing the caller's string after the call shows that the view holds a copy of its own.
    text[0] = 'X';
    EXPECT_STREQ(k_gui_syntaxview_get_text(v.ctx, v.id), "one\ntwo");
    EXPECT_EQ(k_gui_syntaxview_get_line_count(v.ctx, v.id), 2);
    EXPECT_GT(k_gui_syntaxview_get_content_width(v.ctx, v.id), 0);
    // Values other than the defaults are planted here so that the reset below can be seen to
    // happen.
    v.data()->first_line = 3;
    v.data()->scroll_x = 40;
    k_gui_syntaxview_set_selection(v.ctx, v.id, 1, 5);
    // The context remembers which view holds the selection; the reset has to clear this as well as
    // the anchor in the record.
    EXPECT_EQ(v.ctx->selecting_syntaxview, v.id);
    v.set("");
    // An empty text is reported as NULL, not as an empty string.
    EXPECT_EQ(k_gui_syntaxview_get_text(v.ctx, v.id), nullptr);
    EXPECT_EQ(v.data()->first_line, 0);
    EXPECT_EQ(v.data()->scroll_x, 0);
    EXPECT_EQ(v.data()->sel_anchor, -1);
    EXPECT_EQ(v.ctx->selecting_syntaxview, -1);
    EXPECT_EQ(k_gui_syntaxview_get_line_count(v.ctx, v.id), 0);
    EXPECT_EQ(v.data()->line_count, 0); /* no count of the old text is left in the record */
    EXPECT_EQ(v.data()->content_w, 0);
    EXPECT_EQ(v.data()->mode, K_GUI_SYNTAX_PLAIN);
}

TEST(SyntaxviewAccessors, SelectedTextIsTheOrderedClampedRange) {
    struct Case {
        int a, b;
        const char *want; /* NULL: none */
    };
    // The two ends are put in order and limited to 0 and 6, the length of the text: -5 becomes 0
    // and gives "ab", 99 becomes 6 and gives "def". An empty range gives NULL, be it equal from
    // the start, as in 2 and 2, or only after the limit, as in 6 and 9.
    const Case cases[] = {{1, 4, "bcd"}, {4, 1, "bcd"}, {-5, 2, "ab"}, {3, 99, "def"}, {2, 2, nullptr}, {6, 9, nullptr}};
    for (const Case &c : cases) {
        View v;
        v.set("abcdef");
        k_gui_syntaxview_set_selection(v.ctx, v.id, c.a, c.b);
        char *got = k_gui_syntaxview_get_selected_text(v.ctx, v.id);
        if (c.want) {
            ASSERT_NE(got, nullptr) << c.a << "," << c.b;
            EXPECT_STREQ(got, c.want);
        } else {
            EXPECT_EQ(got, nullptr) << c.a << "," << c.b;
        }
        // The returned string belongs to the caller and is released with free(), which accepts the
        // NULL of the empty cases.
        free(got);
    }
}

// One context has a single selecting view. An empty range set on another view, as a plain click
// would leave it, must not take that place, or the real selection could no longer be found and
// dropped.
TEST(SyntaxviewAccessors, EqualEndsDoNotTakeOverTheSelectingView) {
    View v;
    v.set("abcdef");
    const int other = k_gui_add_syntaxview(v.ctx, v.win, 0, 200, 100, 50, 0);
    k_gui_syntaxview_set_text(v.ctx, other, "xyz");
    k_gui_syntaxview_select_all(v.ctx, other);
    EXPECT_EQ(v.ctx->selecting_syntaxview, other);
    k_gui_syntaxview_set_selection(v.ctx, v.id, 3, 3);
    EXPECT_EQ(v.ctx->selecting_syntaxview, other);
    _syntaxview_drop_selection(v.ctx);
    EXPECT_EQ(v.ctx->selecting_syntaxview, -1);
    // The fallback 0 differs from the expected -1, so a widget without its record fails the check
    // and doesn't crash the test.
    EXPECT_EQ(k_gui_get_widget(v.ctx, other)->data ? static_cast<K_GUI_SYNTAXVIEW_DATA *>(
                                                         k_gui_get_widget(v.ctx, other)->data)->sel_anchor
                                                   : 0,
              -1);
}

TEST(SyntaxviewAccessors, ScrollXAndContentWidth) {
    View v;
    v.ctx->style.textarea_padding = 3;
    v.set("ab\r\nabcd\r\n");
    /* The built-in font: 8 px a glyph; carriage returns are not measured. */
    EXPECT_FLOAT_EQ(k_gui_syntaxview_get_content_width(v.ctx, v.id), 4 * 8 + 6);
    // Negative positions become 0. There is no upper limit in the setter: 12.5 is kept below
    // although the text is narrower than the view, and it is the painter that limits it to the
    // content.
    k_gui_syntaxview_set_scroll_x(v.ctx, v.id, -4);
    EXPECT_EQ(k_gui_syntaxview_get_scroll_x(v.ctx, v.id), 0);
    k_gui_syntaxview_set_scroll_x(v.ctx, v.id, 12.5f);
    EXPECT_EQ(k_gui_syntaxview_get_scroll_x(v.ctx, v.id), 12.5f);
    // An id that belongs to another kind of widget must give 0 and NULL; its data must not be read
    // as a syntax view's record.
    const int label = k_gui_add_label(v.ctx, v.win, "x", 0, 0, 10, 10, 0);
    EXPECT_EQ(k_gui_syntaxview_get_content_width(v.ctx, label), 0);
    EXPECT_EQ(k_gui_syntaxview_get_text(v.ctx, label), nullptr);
}

/* ------------------------------------------------------------------------------------------ */
/* Offset under a point                                                                        */

/* The measurement cache keys on the font's address: it is emptied with the font. */
struct TtfFont : kgui_test::Font {
    TtfFont() : kgui_test::Font(kgui_test::DEJAVU_SANS, 15) {}
    // The body of a derived destructor runs before the base class is destroyed, so the cache is
    // emptied first and no later font at the same address can meet these widths.
    ~TtfFont() { k_gui_text_cache_clear(); }
};

/* Every character boundary of the line with the width of the text before it, as the toolkit
   measures prefixes. */
std::vector<std::pair<int, float>> boundaries(const ALLEGRO_FONT *font, const std::string &line) {
    std::vector<std::pair<int, float>> out;
    for (int i = 0; i <= static_cast<int>(line.size()); i++) {
        // Bytes of the form 10xxxxxx continue a character and are no boundary. The three bytes of
        // a euro sign thus give offsets 0 and 3, and the end of the line is always included.
        if (i < static_cast<int>(line.size()) && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
        // Each prefix is measured from the line's start, since kerning keeps glyph widths from
        // simply adding up. The limit 0 lets the measuring run to the end.
        out.emplace_back(i, _text_width_chunked(font, line.data(), i, 0));
    }
    return out;
}

TEST(SyntaxviewOffsetAt, NearestCharacterBoundaryOverEveryPointer) {
    TtfFont f;
    if (!f.font) GTEST_SKIP() << "DejaVuSans not installed";
    std::string long_line;
    while (long_line.size() < 1600) long_line += "Wié€𝄞 lk,";
    // The long line repeats a 15-byte pattern 107 times, 1605 bytes in all, so it spans more than
    // three measuring chunks of at most 511 bytes.
    const std::string lines[] = {"héllo wörld €5 𝄞!", long_line};
    for (const std::string &line : lines) {
        View v;
        // The line before it shifts all offsets by 6, which is taken off the result below; an
        // answer that fell into the first line would come out negative.
        v.set("first\n" + line + "\r\nlast");
        const float pad = 4, x = 10, y = 10, lh = static_cast<float>(al_get_font_line_height(f.font)) + 2;
        const auto marks = boundaries(f.font, line);
        const float total = marks.back().second;
        // One and a half line pitches below the padding is the middle of the second row, well
        // clear of either neighbour.
        const float py = y + pad + lh * 1.5f;
        /* The short line is swept pixel by pixel. On the long one the answer can only change
           halfway between two boundaries, so the pointer is put on a boundary and just either side
           of the halfway point, at every 7th boundary (a stride the 10-character pattern does not
           share, so every kind of character is met in every position) and the last ones. */
        std::vector<float> pointers;
        if (line.size() < 100) {
            // The sweep goes 20 px past the end of the text, where the answer has to stay at the
            // line's end.
            for (float a = 0.25f; a < total + 20; a += 0.75f) pointers.push_back(a);
        } else {
            for (size_t i = 0; i + 1 < marks.size(); i++) {
                // The last eleven gaps are taken whatever their index, so that the line's end is
                // covered without a step.
                if (i % 7 != 0 && i + 12 < marks.size()) continue;
                const float mid = (marks[i].second + marks[i + 1].second) / 2;
                // At 0.2 px before the halfway point the left boundary is the nearer one, at 0.2
                // px after it the right one.
                pointers.insert(pointers.end(), {marks[i].second, mid - 0.2f, mid + 0.2f});
            }
            pointers.insert(pointers.end(), {total, total + 0.3f, total + 20});
        }
        for (const float a : pointers) {
            const int got = _syntaxview_offset_at(v.data(), f.font, x + pad + a, py, x, y, pad) - 6;
            ASSERT_GE(got, 0);
            ASSERT_LE(got, static_cast<int>(line.size()));
            ASSERT_TRUE(got == static_cast<int>(line.size()) ||
                        (static_cast<unsigned char>(line[got]) & 0xC0) != 0x80)
                << "inside a character at " << got;
            // 1e9 is larger than any distance here, and mine stays at -1 if the returned offset
            // isn't among the boundaries.
            float best = 1e9f, mine = -1;
            for (const auto &[off, w] : marks) {
                best = std::min(best, std::fabs(w - a));
                if (off == got) mine = std::fabs(w - a);
            }
            ASSERT_GE(mine, 0);
            // Compares distances and not offsets, so either side is accepted on a tie, with 0.01
            // px allowed for rounding.
            ASSERT_LE(mine, best + 0.01f) << "a = " << a << " got " << got;
        }
    }
}

TEST(SyntaxviewOffsetAt, EdgesOfTheTextAndTheView) {
    View v;
    v.set("abc\ndefg\n");
    ALLEGRO_FONT *font = kgui_test::g_font; /* 8 px glyphs, pitch 10 */
    const float pad = 2, x = 0, y = 0;
    struct Case {
        float px, py;
        int first_line;
        float scroll_x;
        int want;
    };
    // The pointer loses the padding and gains the sideways scroll before the nearest boundary is
    // sought. For example 2 + 1 with a scroll of 16 is 17 px into the line, nearest to 16, so
    // offset 2. At height 15 the row is 1, and 9 px is nearest to 8, so 4 + 1 = 5.
    const Case cases[] = {
        {-5, 5, 0, 0, 0},     /* left of the text: the line start */
        {2 + 11, 5, 0, 0, 1}, /* 11 px: nearer 8 than 16 */
        {2 + 13, 5, 0, 0, 2},
        {2 + 500, 5, 0, 0, 3},  /* past the line's end */
        {2 + 9, 15, 0, 0, 5},   /* second line */
        {2 + 9, -30, 0, 0, 1},  /* above the view: the first shown line */
        {2 + 9, 5, 1, 0, 5},    /* scrolled by a line */
        {2 + 1, 5, 0, 16, 2},   /* scrolled sideways by two glyphs */
        {2 + 9, 25, 0, 0, 9},   /* the empty last line */
        {2 + 9, 95, 0, 0, 9},   /* below every line: the text's end */
    };
    for (const Case &c : cases) {
        // The fields are set directly so that no setter or painter limits them first.
        v.data()->first_line = c.first_line;
        v.data()->scroll_x = c.scroll_x;
        EXPECT_EQ(_syntaxview_offset_at(v.data(), font, c.px, c.py, x, y, pad), c.want) << c.px << "," << c.py;
    }
    // A view without text has no line to search and must answer 0.
    View empty;
    EXPECT_EQ(_syntaxview_offset_at(empty.data(), font, 50, 5, 0, 0, 2), 0);
}

/* ------------------------------------------------------------------------------------------ */
/* Scrolling to an offset                                                                      */

TEST(SyntaxviewScroll, OffsetLineIsCentredAndBroughtIntoViewSideways) {
    std::string text;
    std::vector<int> starts;
    for (int i = 0; i < 100; i++) {
        starts.push_back(static_cast<int>(text.size()));
        text += i == 60 ? std::string(300, 'w') + "\n" : "line " + std::to_string(i) + "\n";
    }
    View v(K_GUI_SYNTAX_PLAIN, 200, 4 * 2 + 10 * 8 + 12); /* pad 4, pitch 10: 8 rows above the bar */
    v.ctx->style.textarea_padding = 4;
    v.set(text);
    k_gui_syntaxview_scroll_to_offset(v.ctx, v.id, starts[50] + 2);
    // Half of the 8 rows go above the line: 50 - 4 = 46.
    EXPECT_EQ(v.data()->first_line, 46);
    k_gui_syntaxview_scroll_to_offset(v.ctx, v.id, starts[48]); /* visible already: still centred */
    EXPECT_EQ(v.data()->first_line, 44);
    k_gui_syntaxview_scroll_to_offset(v.ctx, v.id, starts[99]);
    EXPECT_EQ(v.data()->first_line, 101 - 8);
    k_gui_syntaxview_scroll_to_offset(v.ctx, v.id, 0);
    EXPECT_EQ(v.data()->first_line, 0);
    /* Sideways: 250 glyphs in, the view is 188 px wide less 2 paddings: p - c / 3. */
    k_gui_syntaxview_scroll_to_offset(v.ctx, v.id, starts[60] + 250);
    const float c = 200 - 12 - 8;
    // The offset is at 250 * 8 = 2000 px and c is 180, so the scroll is 2000 - 60 = 1940, which
    // places it a third of the way into the view.
    EXPECT_FLOAT_EQ(v.data()->scroll_x, 250 * 8 - c / 3);
    const float before = v.data()->scroll_x;
    // Offset 260 is at 2080 px, 140 px into the 180 px shown.
    k_gui_syntaxview_scroll_to_offset(v.ctx, v.id, starts[60] + 260); /* inside the view: kept */
    EXPECT_FLOAT_EQ(v.data()->scroll_x, before);
}

/* ------------------------------------------------------------------------------------------ */
/* Painter                                                                                     */

using kgui_test::near_color;

/* The shared canvas, cleared to opaque black. */
struct Canvas : kgui_test::Canvas {
    // al_clear_to_color works on the current target, so this relies on the base constructor having
    // made its bitmap the target.
    Canvas(int w, int h) : kgui_test::Canvas(w, h) { al_clear_to_color(al_map_rgb(0, 0, 0)); }
};

K_GUI_THEME syntax_theme() {
    // No two of the nine colours are alike, so a glyph painted in the wrong one of them can't pass
    // for the right one.
    return k_gui_make_theme(al_map_rgb(20, 30, 40), al_map_rgb(0, 0, 90), al_map_rgb(0, 90, 0),
                            al_map_rgb(200, 0, 0), al_map_rgb(0, 200, 0), al_map_rgb(0, 0, 250),
                            al_map_rgb(250, 250, 10), al_map_rgb(10, 250, 250), al_map_rgb(250, 10, 250), 1, 0, 0);
}

/* A view at canvas (10, 10), padding 4, the built-in font (8 px glyphs, pitch 10). */
struct Painted {
    View v;
    // The painter is handed this style and not the context's, so padding or bar size have to be
    // changed here to have an effect on the pixels.
    K_GUI_STYLE style = k_gui_default_style();
    K_GUI_THEME theme = syntax_theme();
    Painted(int mode, float w, float h) : v(mode, w, h) {
        style.textarea_padding = 4;
        style.scrollbar_size = 12;
        v.widget()->theme = theme;
    }
    // With an origin of (0, 0) the widget's own position of 10 plus the padding of 4 puts the
    // first glyph at 14, the number lit() counts from.
    void paint() { _draw_syntaxview(v.widget(), 0, 0, kgui_test::g_font, &style); }
    /* Pixels of glyph cell i of visible row r that differ from `under`. */
    std::vector<ALLEGRO_COLOR> lit(const Canvas &c, int r, int i, ALLEGRO_COLOR under) const {
        std::vector<ALLEGRO_COLOR> out;
        // A cell is 8 by 8 px in a row of 10, so the 2 px between rows are not looked at. Row 1,
        // glyph 2, without a scroll starts at (30, 24).
        const int x0 = 14 + 8 * i - static_cast<int>(v.data()->scroll_x), y0 = 14 + 10 * r;
        for (int y = y0; y < y0 + 8; y++)
            for (int x = x0; x < x0 + 8; x++)
                if (!near_color(c.at(x, y), under)) out.push_back(c.at(x, y));
        return out;
    }
};

TEST(SyntaxviewPaint, GlyphsTakeTheirTokenColours) {
    Canvas c(320, 240);
    Painted p(K_GUI_SYNTAX_JSON, 280, 80);
    const std::string line = R"({"k": 12, x})";
    // The empty line in front moves the tested one to row 1 and byte 1, so a painter that took
    // byte offsets from the text's start and not from the line's would miss the colours.
    p.v.set("\n" + line);
    p.paint();
    const std::string want = roles(K_GUI_SYNTAX_JSON, line);
    for (size_t i = 0; i < line.size(); i++) {
        // Turns the letter back into its role number, the reverse of the lookup in collect().
        const int role = static_cast<int>(std::string("TSKPHAR").find(want[i]));
        const ALLEGRO_COLOR colour = _syntax_role_color(&p.theme, role);
        const auto pixels = p.lit(c, 1, static_cast<int>(i), p.theme.bg_normal);
        // A space leaves no pixels, so only the other glyphs are required to show some; without
        // this check a line that was not drawn at all would pass.
        if (line[i] != ' ') {
            EXPECT_FALSE(pixels.empty()) << "glyph " << i;
        }
        for (const ALLEGRO_COLOR &px : pixels) ASSERT_TRUE(near_color(px, colour)) << "glyph " << i;
    }
}

TEST(SyntaxviewPaint, DiffLinesUseTheirFixedColours) {
    Canvas c(320, 240);
    Painted p(K_GUI_SYNTAX_DIFF, 280, 80);
    p.v.set("@@ x\n+a\n-b\n c");
    p.paint();
    const ALLEGRO_COLOR want[] = {al_map_rgb(96, 148, 200), al_map_rgb(64, 160, 72), al_map_rgb(200, 72, 72),
                                  p.theme.text_normal};
    for (int r = 0; r < 4; r++) {
        // Glyph 1 and not glyph 0, because the context line starts with a space and its first cell
        // has no pixels.
        const auto pixels = p.lit(c, r, 1, p.theme.bg_normal);
        ASSERT_FALSE(pixels.empty()) << r;
        for (const ALLEGRO_COLOR &px : pixels) ASSERT_TRUE(near_color(px, want[r])) << r;
    }
}

TEST(SyntaxviewPaint, SelectionCoversTheSelectedPartOfEachLineOnly) {
    // The range can be dragged in either direction and has to paint the same.
    for (const bool reversed : {false, true}) {
        Canvas c(320, 240);
        Painted p(K_GUI_SYNTAX_PLAIN, 280, 80);
        p.v.set("      \n      \n");
        /* From byte 2 of line 0 to byte 3 of line 1 (line 1 starts at 7). */
        if (reversed)
            k_gui_syntaxview_set_selection(p.v.ctx, p.v.id, 10, 2);
        else
            k_gui_syntaxview_set_selection(p.v.ctx, p.v.id, 2, 10);
        p.paint();
        const ALLEGRO_COLOR bg = p.theme.bg_normal, sel = p.theme.selection_color;
        /* The default blender: the selection colour plus what lies under it times 1 - alpha. */
        const float k = 1 - sel.a;
        // The selection colour is added as it is, without a factor for its own alpha, because
        // Allegro's default blender expects colours already multiplied by it.
        const ALLEGRO_COLOR mixed = al_map_rgb_f(sel.r + bg.r * k, sel.g + bg.g * k, sel.b + bg.b * k);
        // Samples one pixel near the middle of a cell, away from the edges of the highlight.
        auto cell = [&](int r, int i) { return c.at(14 + 8 * i + 4, 14 + 10 * r + 5); };
        EXPECT_TRUE(near_color(cell(0, 1), bg));
        EXPECT_TRUE(near_color(cell(0, 3), mixed));
        EXPECT_TRUE(near_color(cell(0, 5), mixed));
        EXPECT_TRUE(near_color(cell(0, 7), bg)); /* the line break gets none */
        EXPECT_TRUE(near_color(cell(1, 0), mixed));
        EXPECT_TRUE(near_color(cell(1, 2), mixed));
        EXPECT_TRUE(near_color(cell(1, 4), bg));
        EXPECT_TRUE(near_color(cell(2, 0), bg));
    }
}

TEST(SyntaxviewPaint, BarsFollowTheContentAndClampTheScrolls) {
    Canvas c(320, 240);
    // 58 px is room for exactly five rows between the paddings.
    Painted p(K_GUI_SYNTAX_PLAIN, 200, 4 * 2 + 10 * 5);
    std::string text;
    for (int i = 0; i < 20; i++) text += "l" + std::to_string(i) + "\n";
    p.v.set(text);
    // Planted far beyond the content; the painter has to bring both values back into range and
    // store them in the record.
    p.v.data()->first_line = 40;
    p.v.data()->scroll_x = 30;
    p.paint();
    // 20 lines and the empty last one make 21, of which 5 are shown, so the top line is 16 at
    // most.
    EXPECT_EQ(p.v.data()->first_line, 21 - 5);
    EXPECT_EQ(p.v.data()->scroll_x, 0); /* nothing to scroll sideways */
    EXPECT_FLOAT_EQ(p.v.widget()->vscroll_rect.x, 10 + 200 - 12);
    // Without a horizontal bar the vertical one takes the full height. A width of 0 in a bar's
    // rectangle means that it isn't shown.
    EXPECT_FLOAT_EQ(p.v.widget()->vscroll_rect.h, 58);
    EXPECT_EQ(p.v.widget()->hscroll_rect.w, 0);

    p.v.set(std::string(40, 'w')); /* one line of 320 px in a 200 px view */
    p.v.data()->scroll_x = 1000;
    p.paint();
    EXPECT_EQ(p.v.widget()->vscroll_rect.w, 0);
    EXPECT_FLOAT_EQ(p.v.widget()->hscroll_rect.y, 10 + 58 - 12);
    EXPECT_FLOAT_EQ(p.v.widget()->hscroll_rect.w, 200);
    // The content is 320 px and two paddings, 328 in all, so 128 px stay outside the 200 px view.
    EXPECT_FLOAT_EQ(p.v.data()->scroll_x, 40 * 8 + 8 - 200);
}

/* Bytes handed to the measuring call, through the toolkit's measuring seam. */
long g_measured = 0;
int counting_width(const ALLEGRO_FONT *font, const char *bytes, size_t length) {
    // Counts the bytes that were asked for, before the cut below. The hook has no user pointer,
    // hence the global counter.
    g_measured += static_cast<long>(length);
    ALLEGRO_USTR_INFO info;
    // The string only refers to info and to the bytes, so both must outlive the measuring call.
    // The length is cut first because Allegro doesn't return from some sequences above the Unicode
    // range.
    return al_get_ustr_width(font, al_ref_buffer(&info, bytes, k_gui_text_allegro_length(bytes, length)));
}

TEST(SyntaxviewPaint, AFrameMeasuresOnlyTheVisibleLines) {
    std::string text;
    for (int i = 0; i < 20000; i++) text += "{\"key\": " + std::to_string(i) + ", \"v\": [1, 2]}\n";
    Canvas c(320, 240);
    // Six rows fit. The longest line has 27 glyphs, 216 px, so no horizontal bar appears and takes
    // a row away.
    Painted p(K_GUI_SYNTAX_JSON, 280, 4 * 2 + 10 * 6);
    p.v.set(text);
    const K_GUI_TEXT_MEASURE counting{counting_width, nullptr};
    k_gui_set_text_measure(&counting);
    g_measured = 0;
    p.paint(); /* the first frame measures every line once for the content width */
    // Line feeds are never measured, so the 20000 of them are taken off the size of the text.
    EXPECT_GE(g_measured, static_cast<long>(text.size()) - 20000);
    // Jumps to a place far from the first frame, so nothing near it was on screen before.
    p.v.data()->first_line = 12345;
    g_measured = 0;
    p.paint();
    // Put back at once, because the hook is global and would keep counting for later tests.
    k_gui_set_text_measure(nullptr);
    size_t visible = 0;
    for (int k = 12345; k < 12351; k++) {
        size_t s = 0;
        int n = 0;
        _syntaxview_line(p.v.data(), k, &s, &n);
        visible += static_cast<size_t>(n);
    }
    EXPECT_GT(g_measured, 0);
    // Six lines of 27 bytes are 162 bytes: each visible byte may be measured once at most. The
    // check above makes sure that the hook was reached at all.
    EXPECT_LE(g_measured, static_cast<long>(visible));
}

TEST(SyntaxviewPaint, TextAllegroCannotStepOverIsDrawnUpToThatSequence) {
    Canvas c(320, 240);
    Painted p(K_GUI_SYNTAX_JS, 280, 80);
    // The four bytes at offsets 3 to 6 encode a value just above U+10FFFF.
    p.v.set("ab \xF4\x90\x80\x80 cd\nef");
    // Offset 6 is the last byte of that sequence, and 20 lies beyond the text's end at 13.
    k_gui_syntaxview_set_selection(p.v.ctx, p.v.id, 6, 20); /* its highlight starts inside the sequence */
    p.paint(); /* must return */
    EXPECT_FALSE(p.lit(c, 0, 0, p.theme.bg_normal).empty());
    // The cut is per line: what follows the sequence on its own line is given up, but the next
    // line is drawn.
    EXPECT_FALSE(p.lit(c, 1, 0, p.theme.bg_normal).empty());
}

}  // namespace
