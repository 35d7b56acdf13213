/*
 * Builds line diffs with k_diff_lines, flattens each result into plain values and compares them,
 * with the rendered unified hunks, against exact expectations. Fixed tables pin line order, hunk
 * headers, the edit bound and very large context sizes. A seeded random run then hands the hunks
 * to GNU patch and compares the edit count with GNU diff. A result belongs to the test that asked
 * for it and has to be released with k_diff_free after its last use, since both helpers read from
 * it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "k_diff.h"
#include "k_test_support.h"

namespace {

// A comparable copy of one diff line. In the tables type 0 is unchanged, 1 is deleted from a and 2
// is inserted from b. The indexes a and b count from zero, and the side where the line does not
// exist holds NONE, so a deletion of the second line is {1, "b", 1, NONE}. The equality operator
// is what lets whole vectors be compared by EXPECT_EQ.
struct Line {
    int type;
    std::string text;
    size_t a, b;
    bool operator==(const Line &o) const { return type == o.type && text == o.text && a == o.a && b == o.b; }
};
constexpr size_t NONE = K_DIFF_NO_LINE;

// Keeps the order of the result's list, which the expected tables rely on. The text is copied into
// a std::string, so the vector stays usable after the result is freed.
std::vector<Line> lines_of(const K_DIFF_RESULT *r) {
    std::vector<Line> out;
    list_foreach(node, r->lines) {
        const K_DIFF_LINE *l = static_cast<const K_DIFF_LINE *>(node->ptr);
        out.push_back({l->type, l->text, l->a_line, l->b_line});
    }
    return out;
}

// Takes over the K_STR, copies it by its written length and frees it, so callers handle a plain
// string. A null return is recorded as a failure and becomes "<null>", which matches no expected
// hunk text.
std::string unified(const K_DIFF_RESULT *r, size_t context) {
    K_STR *s = k_diff_to_unified(r, context);
    EXPECT_NE(s, nullptr);
    if (!s) return "<null>";
    std::string out(s->data, s->written);
    free_kstr(s);
    return out;
}

TEST(Diff, EqualTextsGiveOnlyUnchangedLinesAndNoHunks) {
    K_DIFF_RESULT *r = k_diff_lines("a\nb\nc\n", "a\nb\nc", 0); /* a missing last line feed is no change */
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(lines_of(r), (std::vector<Line>{{0, "a", 0, 0}, {0, "b", 1, 1}, {0, "c", 2, 2}}));
    EXPECT_EQ(r->nb_equal, 3u);
    EXPECT_EQ(r->nb_deleted + r->nb_inserted, 0u);
    // Equal texts give an empty string at a finite context, while K_DIFF_WHOLE_TEXT prints the
    // unchanged lines too, with no @@ header above them.
    EXPECT_EQ(unified(r, 3), "");
    EXPECT_EQ(unified(r, K_DIFF_WHOLE_TEXT), " a\n b\n c\n");
    // Freeing goes through the address of the pointer and sets it to null. That is what makes a
    // second call on the same variable harmless, and a null address has to be accepted as well.
    k_diff_free(&r);
    EXPECT_EQ(r, nullptr);
    k_diff_free(&r);
    k_diff_free(nullptr);
}

TEST(Diff, SmallCasesGiveTheirLinesAndHunks) {
    const struct { const char *a, *b; size_t context; std::vector<Line> lines; const char *hunks; } cases[] = {
        {"", "x\ny\n", 3, {{2, "x", NONE, 0}, {2, "y", NONE, 1}}, "@@ -0,0 +1,2 @@\n+x\n+y\n"},
        {"a\nb\nc\n", "a\nx\nc\n", 1, {{0, "a", 0, 0}, {1, "b", 1, NONE}, {2, "x", NONE, 1}, {0, "c", 2, 2}},
         "@@ -1,3 +1,3 @@\n a\n-b\n+x\n c\n"},
        {"a\nb\nc\n", "a\nx\nc\n", 0, {{0, "a", 0, 0}, {1, "b", 1, NONE}, {2, "x", NONE, 1}, {0, "c", 2, 2}},
         "@@ -2,1 +2,1 @@\n-b\n+x\n"},
        {"a\nb\n", NULL, 3, {{1, "a", 0, NONE}, {1, "b", 1, NONE}}, "@@ -1,2 +0,0 @@\n-a\n-b\n"},
        {"\n", "\n\n", 0, {{0, "", 0, 0}, {2, "", NONE, 1}}, "@@ -1,0 +2,1 @@\n+\n"},
        {"a\r\nb\n", "a\nb\n", 0, {{1, "a\r", 0, NONE}, {2, "a", NONE, 0}, {0, "b", 1, 1}}, "@@ -1,1 +1,1 @@\n-a\r\n+a\n"},
        /* two regions 2 lines apart: one hunk at context 1, two at context 0 */
        {"1\n2\n3\n4\n5\n", "1\nX\n3\n4\nY\n", 1,
         {{0, "1", 0, 0}, {1, "2", 1, NONE}, {2, "X", NONE, 1}, {0, "3", 2, 2}, {0, "4", 3, 3}, {1, "5", 4, NONE}, {2, "Y", NONE, 4}},
         "@@ -1,5 +1,5 @@\n 1\n-2\n+X\n 3\n 4\n-5\n+Y\n"},
        {"1\n2\n3\n4\n5\n", "1\nX\n3\n4\nY\n", 0,
         {{0, "1", 0, 0}, {1, "2", 1, NONE}, {2, "X", NONE, 1}, {0, "3", 2, 2}, {0, "4", 3, 3}, {1, "5", 4, NONE}, {2, "Y", NONE, 4}},
         "@@ -2,1 +2,1 @@\n-2\n+X\n@@ -5,1 +5,1 @@\n-5\n+Y\n"},
    };
    for (const auto &c : cases) {
        K_DIFF_RESULT *r = k_diff_lines(c.a, c.b, 0);
        ASSERT_NE(r, nullptr);
        // One row passes a null b, and a null char pointer must not be streamed, so the label puts
        // "(null)" in its place.
        EXPECT_EQ(lines_of(r), c.lines) << c.a << "|" << (c.b ? c.b : "(null)");
        EXPECT_EQ(unified(r, c.context), c.hunks) << c.a << "|" << (c.b ? c.b : "(null)");
        EXPECT_EQ(r->truncated, 0);
        k_diff_free(&r);
    }
}

/* The block between the common prefix and suffix needs this many edits. */
std::string numbered(const char *prefix, int from, int to) {
    std::string s;
    // The range is half open: numbered("old", 0, 3) gives old0, old1 and old2, so the number of
    // lines is to - from.
    for (int i = from; i < to; i++) s += std::string(prefix) + std::to_string(i) + "\n";
    return s;
}

TEST(Diff, ABlockBeyondTheEditBoundIsReportedWholeBetweenPrefixAndSuffix) {
    // No old line equals a new one, so changing n lines costs n deletions and n insertions. The
    // last row needs 6 edits against a bound of 5 and is therefore truncated, small as it is.
    const struct { int changed; size_t max_d; int truncated; } cases[] = {
        {600, 0, 1},      /* 1200 edits > 1000 (0 means 1000) */
        {450, 0, 0},      /* 900 edits */
        {600, 2000, 0},
        {2100, 10000, 1}, /* 4200 edits > 4000 (10000 means 4000) */
        {1990, 10000, 0}, /* 3980 edits */
        {3, 5, 1},
    };
    for (const auto &c : cases) {
        const std::string a = "head\n" + numbered("old", 0, c.changed) + "tail\n";
        const std::string b = "head\n" + numbered("new", 0, c.changed) + "tail\n";
        K_DIFF_RESULT *r = k_diff_lines(a.c_str(), b.c_str(), c.max_d);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->truncated, c.truncated) << c.changed << " " << c.max_d;
        // The counts are the same with and without truncation, because the changed block has no
        // line in common. Only head and tail are equal.
        EXPECT_EQ(r->nb_equal, 2u);
        EXPECT_EQ(r->nb_deleted, static_cast<size_t>(c.changed));
        EXPECT_EQ(r->nb_inserted, static_cast<size_t>(c.changed));
        const std::vector<Line> got = lines_of(r);
        EXPECT_EQ(got.front(), (Line{0, "head", 0, 0}));
        EXPECT_EQ(got.back(), (Line{0, "tail", static_cast<size_t>(c.changed) + 1, static_cast<size_t>(c.changed) + 1}));
        // A truncated block lists its deletions first and then its insertions. Index 0 is head, so
        // with 3 changed lines old0 is at index 1 and new0 at index 4.
        if (c.truncated) {
            for (int i = 0; i < c.changed; i++) {
                ASSERT_EQ(got[1 + i], (Line{1, "old" + std::to_string(i), static_cast<size_t>(i) + 1, NONE}));
                ASSERT_EQ(got[1 + c.changed + i], (Line{2, "new" + std::to_string(i), NONE, static_cast<size_t>(i) + 1}));
            }
        }
        k_diff_free(&r);
    }
}

TEST(Diff, ContextNearTheLargestSizeSaturatesIntoOneHunk) {
    const char *a = "1\n2\n3\n4\n5\n6\n7\n8\n";
    const char *b = "1\n2\n3\nX\n5\n6\n7\nY\n";
    K_DIFF_RESULT *r = k_diff_lines(a, b, 0);
    const std::string whole = "@@ -1,8 +1,8 @@\n 1\n 2\n 3\n-4\n+X\n 5\n 6\n 7\n-8\n+Y\n";
    /* SIZE_MAX - 1 would wrap c + context to c - 2; SIZE_MAX / 2 + 1 would wrap 2 * context to 0. */
    for (size_t context : {SIZE_MAX - 1, SIZE_MAX / 2 + 1, static_cast<size_t>(8), static_cast<size_t>(3)})
        EXPECT_EQ(unified(r, context), whole) << context;
    k_diff_free(&r);
}

TEST(Diff, NullResultsAreRefused) {
    ktest::LogCapture log;
    EXPECT_EQ(k_diff_to_unified(nullptr, 3), nullptr);
    EXPECT_TRUE(log.contains("if( !(result) ) assert"));
    // A zeroed result has no list at all and is refused. Two null texts give a result with an
    // empty list, which is valid and renders as an empty string.
    K_DIFF_RESULT empty{};
    EXPECT_EQ(k_diff_to_unified(&empty, 3), nullptr);
    EXPECT_TRUE(log.contains("if( !(result->lines) ) assert"));
    K_DIFF_RESULT *r = k_diff_lines(nullptr, nullptr, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->lines->nb_items, 0u);
    EXPECT_EQ(unified(r, 3), "");
    EXPECT_EQ(unified(r, K_DIFF_WHOLE_TEXT), "");
    k_diff_free(&r);
}

/* Texts as lines with a final line feed, which is how they are written for patch and diff. */
std::string with_final_lf(const std::string &t) { return t.empty() || t.back() == '\n' ? t : t + "\n"; }

/* Random pairs over a few distinct lines: GNU patch turns a into b with our hunks, and the number
   of changed lines is the minimal one that diff --minimal finds. */
TEST(Diff, RandomPairsPatchBackWithGnuPatchAndMatchDiffMinimalCounts) {
    ASSERT_TRUE(ktest::have_program("patch")) << "needs GNU patch";
    ASSERT_TRUE(ktest::have_program("diff")) << "needs GNU diff";
    // The fixed seed and the plain remainders give the same pairs on each run, so a reported round
    // number can be replayed.
    std::mt19937 rng(161);
    // With five possible lines, one of them empty, repeats are frequent and many alignments
    // compete, which puts the minimal count to the test.
    const char *vocab[] = {"alpha", "beta", "gamma", "delta", ""};
    ktest::TempDir dir;
    for (int round = 0; round < 60; round++) {
        std::string t[2];
        for (std::string &text : t) {
            const int n = static_cast<int>(rng() % 25);
            for (int i = 0; i < n; i++) text += std::string(vocab[rng() % 5]) + "\n";
            // If the last line is empty, this drops that line instead: "alpha\n\n" becomes
            // "alpha\n", which is one line. The files written below are made from the shortened
            // text, so both sides still agree.
            if (!text.empty() && rng() % 4 == 0) text.pop_back(); /* no final line feed */
        }
        K_DIFF_RESULT *r = k_diff_lines(t[0].c_str(), t[1].c_str(), 0);
        ASSERT_NE(r, nullptr);
        // Two texts of at most 24 lines need at most 48 edits, far below the default bound of
        // 1000.
        ASSERT_EQ(r->truncated, 0);
        ktest::write_file(dir.file("a"), with_final_lf(t[0]));
        ktest::write_file(dir.file("b"), with_final_lf(t[1]));

        std::string normal;
        // The exit status is ignored on purpose, since diff returns 1 when the files differ.
        ktest::run_command("diff --minimal '" + dir.file("a") + "' '" + dir.file("b") + "'", &normal);
        size_t changed = 0;
        // Visits the start of each output line: "1c1", "< a", "---", "> b" counts 2. The break is
        // needed because npos + 1 wraps to 0 and would restart the scan.
        for (size_t i = 0; i < normal.size(); i = normal.find('\n', i) + 1) {
            if (normal[i] == '<' || normal[i] == '>') changed++;
            if (normal.find('\n', i) == std::string::npos) break;
        }
        EXPECT_EQ(r->nb_deleted + r->nb_inserted, changed) << "round " << round;

        for (size_t context : {0, 1, 3}) {
            const std::string hunks = unified(r, context);
            // No hunks means there is nothing to give to patch, so the texts themselves must then
            // be equal.
            if (hunks.empty()) {
                EXPECT_EQ(with_final_lf(t[0]), with_final_lf(t[1]));
                continue;
            }
            ktest::write_file(dir.file("hunks"), hunks);
            std::string msg;
            // Writing to a separate output file leaves a unchanged, so the next context size
            // patches the same starting text.
            const int rc = ktest::run_command("patch -s -o '" + dir.file("out") + "' '" + dir.file("a") + "' '" +
                                                  dir.file("hunks") + "' 2>&1",
                                              &msg);
            ASSERT_EQ(rc, 0) << msg << "\n" << hunks;
            EXPECT_EQ(ktest::read_file(dir.file("out")), with_final_lf(t[1])) << "round " << round << " context " << context;
        }
        k_diff_free(&r);
    }
}

}  // namespace
