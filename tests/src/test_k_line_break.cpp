/*
 * Checks a greedy line breaker that works on items with a width and break flags, and two queries
 * on the same layout: which item lies at a point, and which stretch of each line a range of items
 * covers. Callbacks append what they are given to a vector passed as user_data, and the tests
 * compare that vector and the returned count with tables. A further test sets the lines against
 * those of Python's textwrap for random words. A break item where a line ends belongs to neither
 * line, so consecutive ranges may leave a gap.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "k_line_break.h"
#include "k_test_support.h"

namespace {

constexpr int W = 0;                    /* a word: no break here */
constexpr int S = K_LINE_BREAK_ALLOWED; /* a space */
constexpr int F = K_LINE_BREAK_FORCED;  /* a line feed */

// A line holds the items from start up to but not including end. Its width leaves out a break item
// dropped at its end.
struct Line {
    size_t start, end, line;
    double width;
    bool operator==(const Line &o) const {
        // Widths can be compared exactly, as the tests add whole numbers that a double holds
        // without rounding.
        return start == o.start && end == o.end && line == o.line && width == o.width;
    }
};

// GoogleTest prints a failed comparison through this operator. Without it the report would show
// the raw bytes of the struct.
std::ostream &operator<<(std::ostream &os, const Line &l) {
    return os << "{[" << l.start << "," << l.end << ") line " << l.line << " width " << l.width << "}";
}

void collect_line(size_t start, size_t end, size_t line, double width, void *user_data) {
    // The cast is unchecked: user_data must point to a vector of Line here, and to a vector of
    // Span in collect_span.
    static_cast<std::vector<Line> *>(user_data)->push_back({start, end, line, width});
}

// Positions are measured from the start of their own line, so a range that runs on to the next
// line begins again at 0 there.
struct Span {
    size_t line;
    double x_start, x_end;
    bool operator==(const Span &o) const { return line == o.line && x_start == o.x_start && x_end == o.x_end; }
};

std::ostream &operator<<(std::ostream &os, const Span &s) {
    return os << "{line " << s.line << " " << s.x_start << ".." << s.x_end << "}";
}

void collect_span(size_t line, double x_start, double x_end, void *user_data) {
    static_cast<std::vector<Span> *>(user_data)->push_back({line, x_start, x_end});
}

std::vector<K_LINE_BREAK_ITEM> items_of(std::initializer_list<std::pair<double, int>> list) {
    std::vector<K_LINE_BREAK_ITEM> items;
    // The flags are passed on unmasked, which lets a table set bits beyond the two that have a
    // meaning.
    for (const auto &p : list) items.push_back({p.first, p.second});
    return items;
}

TEST(LineBreak, FollowsTheGreedyRules) {
    struct Case {
        const char *name;
        std::vector<K_LINE_BREAK_ITEM> items;
        double max_width;
        // This can exceed the number of lines in want. A forced break as the last item opens an
        // empty line that is counted but not reported, so {3, W}, {0, F} gives a count of 2 and
        // one Line. An empty line between two forced breaks is reported, as [2,2) with width 0.
        size_t want_count;
        std::vector<Line> want;
    };
    const Case cases[] = {
        {"one item wider than the line", items_of({{15, W}}), 10, 1, {{0, 1, 0, 15}}},
        {"word space word over the width", items_of({{6, W}, {1, S}, {5, W}}), 10, 2, {{0, 1, 0, 6}, {2, 3, 1, 5}}},
        {"total exactly the width", items_of({{4, W}, {1, S}, {5, W}}), 10, 1, {{0, 3, 0, 10}}},
        {"trailing forced break", items_of({{3, W}, {0, F}}), 10, 2, {{0, 1, 0, 3}}},
        {"forced breaks in a row", items_of({{3, W}, {0, F}, {0, F}, {2, W}}), 10, 3,
         {{0, 1, 0, 3}, {2, 2, 1, 0}, {3, 4, 2, 2}}},
        {"max width 0: each item alone", items_of({{1, W}, {2, W}, {3, W}}), 0, 3,
         {{0, 1, 0, 1}, {1, 2, 1, 2}, {2, 3, 2, 3}}},
        {"a space that does not fit ends the line", items_of({{10, W}, {1, S}, {3, W}}), 10, 2,
         {{0, 1, 0, 10}, {2, 3, 1, 3}}},
        /* aaa|sp|bb cc with cc overflowing: break at the space, bb carried with its width */
        {"carry-over width after the candidate", items_of({{3, W}, {1, S}, {2, W}, {3, W}}), 8, 2,
         {{0, 1, 0, 3}, {2, 4, 1, 5}}},
        {"the last candidate wins", items_of({{2, W}, {1, S}, {2, W}, {1, S}, {2, W}, {1, S}, {4, W}}), 9, 2,
         {{0, 5, 0, 8}, {6, 7, 1, 4}}},
        /* a break point as the line's first item is never used: it stays on its line */
        {"first-item break point never used", items_of({{2, S}, {5, W}}), 4, 2, {{0, 1, 0, 2}, {1, 2, 1, 5}}},
        {"no candidate: break before the item", items_of({{6, W}, {6, W}}), 10, 2, {{0, 1, 0, 6}, {1, 2, 1, 6}}},
        {"flags beyond the two bits are ignored", items_of({{6, 4}, {1, S | 8}, {5, 16}}), 10, 2,
         {{0, 1, 0, 6}, {2, 3, 1, 5}}},
        {"zero-width items", items_of({{0, W}, {0, S}, {0, W}}), 0, 1, {{0, 3, 0, 0}}},
    };
    for (const Case &c : cases) {
        std::vector<Line> lines;
        EXPECT_EQ(k_line_break(c.items.data(), c.items.size(), c.max_width, collect_line, &lines), c.want_count)
            << c.name;
        EXPECT_EQ(lines, c.want) << c.name;
        // Without a callback the same count must come back, so a caller can ask for the number of
        // lines first.
        EXPECT_EQ(k_line_break(c.items.data(), c.items.size(), c.max_width, nullptr, nullptr), c.want_count)
            << c.name << ", counting only";
    }
}

TEST(LineBreak, NoItemsIsOneLineAndNoCall) {
    std::vector<Line> lines;
    const K_LINE_BREAK_ITEM item{1, W};
    // A null array counts as empty even with a count of 3, the same as a valid array with count 0.
    EXPECT_EQ(k_line_break(nullptr, 3, 10, collect_line, &lines), 1u);
    EXPECT_EQ(k_line_break(&item, 0, 10, collect_line, &lines), 1u);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(k_line_break_hit_test(nullptr, 0, 10, 10, 5, 5), 0u);
    // user_data is null, so the callback must not run: it would use that pointer as a vector.
    EXPECT_EQ(k_line_break_spans(nullptr, 0, 10, 0, 5, collect_span, nullptr), 0u);
}

/* python3's textwrap on single-spaced words, one unit per character, long words kept whole. */
TEST(LineBreak, MatchesPythonTextwrapOnSingleSpacedWords) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 not available";
    std::mt19937 rng(155);
    struct Case {
        int width;
        std::vector<std::string> words;
    };
    std::vector<Case> cases;
    std::string input;
    for (int n = 0; n < 500; n++) {
        Case c;
        // Taking the remainder of raw generator output gives the same cases with any standard
        // library, because the standard fixes the numbers of mt19937. Widths run from 1 to 40 and
        // words from 1 to 12 letters, so some words are wider than their line.
        c.width = 1 + static_cast<int>(rng() % 40);
        const int count = 1 + static_cast<int>(rng() % 30);
        for (int w = 0; w < count; w++) {
            std::string word(1 + rng() % 12, 'a');
            for (char &ch : word) ch = static_cast<char>('a' + rng() % 26);
            c.words.push_back(word);
        }
        // One line per case, the width first. The script splits at the first blank alone, so the
        // rest stays one text, and a single Python run handles all 500 cases.
        input += std::to_string(c.width);
        for (const std::string &w : c.words) input += " " + w;
        input += "\n";
        cases.push_back(c);
    }
    ktest::TempDir dir;
    ktest::write_file(dir.file("cases.txt"), input);
    ktest::write_file(dir.file("wrap.py"), R"(import sys, textwrap
for line in open(sys.argv[1]):
    width, text = line.rstrip('\n').split(' ', 1)
    print('|'.join(textwrap.wrap(text, int(width), break_long_words=False, break_on_hyphens=False)))
)");
    std::string out;
    ASSERT_EQ(ktest::run_command("python3 '" + dir.file("wrap.py") + "' '" + dir.file("cases.txt") + "'", &out), 0);
    std::istringstream python(out);

    for (const Case &c : cases) {
        std::vector<K_LINE_BREAK_ITEM> items;
        std::vector<std::string> texts;
        // Spaces go between words and not at the ends. texts grows in step with items, so an item
        // index from a reported line also finds its text.
        for (size_t w = 0; w < c.words.size(); w++) {
            if (w) {
                items.push_back({1, S});
                texts.push_back(" ");
            }
            items.push_back({static_cast<double>(c.words[w].size()), W});
            texts.push_back(c.words[w]);
        }
        std::vector<Line> lines;
        const size_t count = k_line_break(items.data(), items.size(), c.width, collect_line, &lines);
        std::string ours;
        for (const Line &l : lines) {
            // Each line has at least one letter, so an empty string here can only mean that no
            // line was added yet.
            if (!ours.empty()) ours += "|";
            for (size_t k = l.start; k < l.end; k++) ours += texts[k];
        }
        std::string want;
        // Output that ends early stops the test here; otherwise the remaining cases would be
        // compared with nothing.
        ASSERT_TRUE(static_cast<bool>(std::getline(python, want)));
        EXPECT_EQ(ours, want) << "width " << c.width;
        EXPECT_EQ(count, lines.size()) << "no trailing break, so every line is reported";
    }
}

TEST(LineBreakHitTest, FindsTheItemWhoseMiddleLiesRightOfThePoint) {
    /* Lines: [0,3) "ab cd" widths 10,5,10 on line 0; [4,5) on line 1. */
    const auto items = items_of({{10, W}, {5, S}, {10, W}, {5, S}, {10, W}});
    // The first three items fill 25 exactly. The space after them no longer fits and becomes the
    // break, so item 3 is on neither line.
    const double max_width = 25, lh = 20;
    struct Case {
        double x, y;
        size_t want;
    };
    const Case cases[] = {
        {-5, 0, 0},   /* left of every item: the line's start */
        {4.9, 0, 0},
        {5, 0, 1},    /* exactly on a middle is not right of it */
        {12, 0, 1},
        {12.5, 0, 2},
        {100, 0, 3},  /* right of every item: the line's end */
        {0, 19.9, 0},
        {0, 20, 4},   /* second line */
        {100, 39, 5},
        {0, 40, 5},   /* y at exactly lines x line height: count */
        {0, -1, 0},
        {0, std::nan(""), 5}, /* no line to convert a NaN to */
    };
    for (const Case &c : cases)
        EXPECT_EQ(k_line_break_hit_test(items.data(), items.size(), max_width, lh, c.x, c.y), c.want)
            << "x " << c.x << " y " << c.y;
    EXPECT_EQ(k_line_break_hit_test(items.data(), items.size(), max_width, 0, 100, 1000), 3u)
        << "line height 0 always uses line 0";
    // 1000 / -1 is negative, like y -1 with a normal line height above, and the answer is the same
    // start of the text.
    EXPECT_EQ(k_line_break_hit_test(items.data(), items.size(), max_width, -1, 0, 1000), 0u);
}

TEST(LineBreakHitTest, BelowTheLastReportedLineGivesCount) {
    const auto items = items_of({{10, W}, {0, F}});
    EXPECT_EQ(k_line_break(items.data(), items.size(), 100, nullptr, nullptr), 2u);
    EXPECT_EQ(k_line_break_hit_test(items.data(), items.size(), 100, 10, 0, 15), 2u)
        << "the empty line after a final break is never reported";
    EXPECT_EQ(k_line_break_hit_test(items.data(), items.size(), 100, 10, 0, 5), 0u);
}

TEST(LineBreakSpans, GivesOneSpanPerLineOfTheRange) {
    /* Lines: [0,3) on line 0 (10, 5, 10), [4,5) on line 1 (10); item 3 is dropped. */
    const auto items = items_of({{10, W}, {5, S}, {10, W}, {5, S}, {10, W}});
    struct Case {
        size_t a, b;
        std::vector<Span> want;
    };
    const Case cases[] = {
        {1, 2, {{0, 10, 15}}},
        {0, 5, {{0, 0, 25}, {1, 0, 10}}},
        {2, 99, {{0, 15, 25}, {1, 0, 10}}}, /* clamped to count */
        {3, 4, {}},                         /* only the dropped space */
        {2, 2, {}},
    };
    for (const Case &c : cases) {
        // The two ends may come in either order, as when a selection is dragged backwards, and
        // must give the same spans.
        for (const bool swapped : {false, true}) {
            std::vector<Span> spans;
            const size_t a = swapped ? c.b : c.a, b = swapped ? c.a : c.b;
            EXPECT_EQ(k_line_break_spans(items.data(), items.size(), 25, a, b, collect_span, &spans), c.want.size())
                << a << ".." << b;
            EXPECT_EQ(spans, c.want) << a << ".." << b;
            EXPECT_EQ(k_line_break_spans(items.data(), items.size(), 25, a, b, nullptr, nullptr), c.want.size())
                << "counted without a callback too";
        }
    }
    // The range 0 to 2 leaves out the item of width 4, so nothing in it has any extent and no span
    // is made. The null user_data again requires that the callback is not called.
    const auto zero_width = items_of({{0, W}, {0, W}, {4, W}});
    EXPECT_EQ(k_line_break_spans(zero_width.data(), zero_width.size(), 10, 0, 2, collect_span, nullptr), 0u)
        << "only zero-width items in range";
}

}  // namespace
