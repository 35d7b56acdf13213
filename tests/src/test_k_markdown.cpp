/* Markdown parsing: blocks, inline spans and plain text, against Debian's cmark-gfm on the
   constructs both dialects read alike, and the dialect's own rules as tables of cases. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "k_markdown.h"
#include "k_test_support.h"

namespace {

// The flag set most block tests use. The tables below show its effect: "12. item" keeps its start
// of 12 with it, and lists as 1 with flags 0.
constexpr int VIEW = K_MARKDOWN_VIEW_FLAGS;
// The nine low bits set, the same range that the random test draws from with rng() % 0x200.
constexpr int ALL = 0x1FF;

/* A parsed document freed at the end of the scope. */
struct Doc {
    K_MARKDOWN_DOC doc{};
    // The tests often pass a temporary string that dies when this constructor returns, yet they
    // read the blocks afterwards, so the parsed document must hold its own copies of the text.
    Doc(const std::string &text, int flags) { k_markdown_parse(text.data(), text.size(), flags, &doc); }
    ~Doc() { k_markdown_free(&doc); }
    // There is no bounds check: i must be below count(), which is why the tests compare the count
    // before they index.
    const K_MARKDOWN_BLOCK &operator[](size_t i) const { return doc.blocks[i]; }
    size_t count() const { return doc.count; }
};

// Copies the C result into a std::string and frees it, so callers own nothing. The function
// returns a value, where gtest's ASSERT macros cannot be used, hence the EXPECT followed by an
// early return on null.
std::string plain(const std::string &text, int flags) {
    size_t len = 0;
    char *p = k_markdown_plain_text(text.data(), text.size(), flags, &len);
    EXPECT_NE(p, nullptr);
    if (!p) return {};
    std::string s(p, len);
    // Equal only when the terminator sits exactly at len and no NUL byte lies before it.
    EXPECT_EQ(strlen(p), len);
    free(p);
    return s;
}

// Keeps a span on one line of the listing. The backslash is doubled so that a typed backslash and
// n stay distinct from a real newline. The result is compared with the flattener's output, so both
// sides must escape alike.
std::string esc(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else out += c;
    }
    return out;
}

/* The listing the cmark-gfm flattener prints: adjacent spans of one style and target merged. */
void list_unit(std::ostringstream &os, const K_MARKDOWN_SPANS &spans) {
    os << "unit\n";
    // Each entry is the text, then the pair of style and target that serves as the merge key.
    std::vector<std::pair<std::string, std::pair<uint32_t, std::string>>> merged;
    for (size_t i = 0; i < spans.count; i++) {
        const K_MARKDOWN_SPAN &s = spans.items[i];
        // A null target prints as "-", so a span line keeps the same fields with or without a
        // link.
        const std::string target = s.target ? s.target : "-";
        // Looks at the last entry alone, so equal styles with another span between them stay
        // apart. Example: "*a **b** c*" parses to three spans of style 2, which become one line
        // "span 2 - a b c".
        if (!merged.empty() && merged.back().second == std::make_pair(s.style, target)) {
            merged.back().first += s.text;
        } else {
            merged.push_back({s.text, {s.style, target}});
        }
    }
    // Empty texts are dropped after the merge, so an empty table cell still prints its "unit" line
    // and the cell count stays visible.
    for (const auto &m : merged)
        if (!m.first.empty()) os << "span " << m.second.first << " " << m.second.second << " " << esc(m.first) << "\n";
}

// Prints a block line, then one unit for a paragraph, quote, heading or code block, or one per
// list item or table cell. The wanted strings in BlockRecognition and the flattener's output both
// depend on this exact format.
std::string listing(const K_MARKDOWN_DOC &doc) {
    std::ostringstream os;
    for (size_t i = 0; i < doc.count; i++) {
        const K_MARKDOWN_BLOCK &b = doc.blocks[i];
        switch (b.kind) {
            case K_MARKDOWN_PARAGRAPH: os << "block paragraph\n"; list_unit(os, b.spans); break;
            case K_MARKDOWN_QUOTE: os << "block quote\n"; list_unit(os, b.spans); break;
            case K_MARKDOWN_HEADING: os << "block heading " << b.level << "\n"; list_unit(os, b.spans); break;
            case K_MARKDOWN_CODE_BLOCK:
                os << "block code\nunit\n";
                // An empty code block prints its unit line alone. The code pointer is read without
                // a null check, a rule the random test verifies for code blocks.
                if (*b.code) os << "span 0 - " << esc(b.code) << "\n";
                break;
            case K_MARKDOWN_RULE: os << "block rule\n"; break;
            case K_MARKDOWN_BULLET_LIST:
            case K_MARKDOWN_ORDERED_LIST:
                // A start of zero or less prints as 1, so "0. a" lists as "block ordered 1".
                if (b.kind == K_MARKDOWN_BULLET_LIST) os << "block bullet\n";
                else os << "block ordered " << (b.start > 0 ? b.start : 1) << "\n";
                for (size_t k = 0; k < b.item_count; k++) list_unit(os, b.items[k]);
                break;
            case K_MARKDOWN_TABLE: {
                os << "block table " << b.columns << " ";
                // Picks a letter by alignment value: 0 is d, 1 is c, 2 is r, and a missing align
                // array counts as all 0. Columns ":-:" and "--:" give "cr"; ":--" gives d, the
                // same as no colon.
                for (size_t c = 0; c < b.columns; c++) os << "dcr"[b.align ? b.align[c] : 0];
                os << "\n";
                // Cells lie in one flat array, row after row with the header first; only the
                // column count tells where a row ends.
                for (size_t k = 0; k < b.item_count; k++) list_unit(os, b.items[k]);
                break;
            }
        }
    }
    return os.str();
}

/* Texts both dialects read alike: ATX headings with a space, fences, one-level lists, tables,
   code spans, web links, strong and emphasis that do not nest the same marker, strikethrough
   and autolinks. */
const std::vector<std::string> &cmark_corpus() {
    // Static, so the list is built once and the returned reference stays valid after the call.
    static const std::vector<std::string> corpus = {
        "# Heading one\n\nSome text.\n",
        "## Sub *em* and **strong**\n",
        "### Three\n#### Four\n##### Five\n###### Six\n",
        "```\ncode line 1\n  indented\n```\n",
        "~~~\ntilde fence\n\nafter a blank\n~~~\n",
        "- one\n- two\n- three\n",
        "* star a\n* star b\n",
        "1. first\n2. second\n3. third\n",
        "7. seven\n8. eight\n",
        "| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 | 4 |\n",
        "Name | Value | Note\n:--- | ---: | :---:\nx | 1 | first\ny | 2 | second\n",
        "| a | b | c |\n|---|---|---|\n| only |\n| 1 | 2 | 3 |\n",
        "use `code` here and `more code` there\n",
        "see [the site](https://example.com/page) now and [other](http://example.org)\n",
        "**bold** and *it* and __b2__ and _i2_ end\n",
        "**a _b_ c** and *x __y__ z*\n",
        "snake_case_name stays plain\n",
        "~~gone~~ text and ~~two words~~\n",
        "<https://example.com/auto> and <http://example.org/x?y=1>\n",
        "visit https://example.com/path. or http://example.org/a/b, please\n",
        "line one\nline two\nline three\n",
        "# Guide\n\nIntro with **bold** text.\n\n- item *one*\n- item `two`\n\n| k | v |\n|---|---|\n| a | [l](https://x.y) |\n\n"
        "```\nfn main() {}\n```\n\nThe end.\n",
        "## Links\n\n1. [Home](https://example.com/)\n2. <https://example.com/docs>\n",
    };
    return corpus;
}

TEST(Markdown, CmarkGfm_AgreesOnCommonConstructs) {
    if (!ktest::have_program("cmark-gfm") || !ktest::have_program("python3"))
        GTEST_SKIP() << "cmark-gfm or python3 is not installed (scripts/install-deps.sh)";
    ktest::TempDir dir;
    // All documents go to a single run of the script, which is much cheaper than starting Python
    // and the tool once per text. The quotes keep paths with spaces whole.
    std::string cmd = "python3 '" + ktest::test_dir() + "/src/data/markdown_cmark_flatten.py'";
    const auto &corpus = cmark_corpus();
    for (size_t i = 0; i < corpus.size(); i++) {
        const std::string path = dir.file("doc" + std::to_string(i) + ".md");
        ktest::write_file(path, corpus[i]);
        cmd += " '" + path + "'";
    }
    std::string out;
    ASSERT_EQ(ktest::run_command(cmd, &out), 0) << out;
    std::map<std::string, std::string> theirs;
    std::string current;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // With position 0, rfind can match only at the start, so this is a prefix test. The rest
        // of such a line is the document's path, the key for the lines that follow.
        if (line.rfind("=== ", 0) == 0) {
            current = line.substr(4);
            // Creates the entry even when no listing line follows the header.
            theirs[current];
        } else {
            // getline removed the newline, and listing() ends its lines with one, so it is put
            // back.
            theirs[current] += line + "\n";
        }
    }
    const int flags = K_MARKDOWN_HEADINGS | K_MARKDOWN_TABLES | K_MARKDOWN_AUTOLINKS | K_MARKDOWN_STRIKETHROUGH |
                      K_MARKDOWN_INDENTATION;
    for (size_t i = 0; i < corpus.size(); i++) {
        Doc d(corpus[i], flags);
        // A path the script did not report yields an empty string here, so it shows up as a
        // mismatch for that document.
        EXPECT_EQ(listing(d.doc), theirs[dir.file("doc" + std::to_string(i) + ".md")]) << "document: " << corpus[i];
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Blocks                                                                                      */

TEST(Markdown, BlockRecognition) {
    struct Case {
        const char *text;
        int flags;
        const char *want; /* the listing */
    };
    // In the flags column, 1 turns headings on and 2 turns tables on. An unclosed fence runs to
    // the end and keeps its last newline ("code" plus newline), while a closed one drops the
    // newline before the closing fence. Content loses the fence's own indentation: 4 spaces under
    // a fence indented by 2 leave 2. A body row with too many cells is cut to the column count, so
    // 1, 2, 3 under two columns keeps 1 and 2.
    const Case cases[] = {
        {"a\r\nb\rc", 0, "block paragraph\nunit\nspan 0 - a\\nb\\nc\n"},
        {"#Title", 1, "block paragraph\nunit\nspan 0 - #Title\n"},
        {"# Title", 1, "block heading 1\nunit\nspan 0 - Title\n"},
        {"# Title", 0, "block paragraph\nunit\nspan 0 - # Title\n"},
        {"####### x", 1, "block paragraph\nunit\nspan 0 - ####### x\n"},
        {"#\tx", 1, "block paragraph\nunit\nspan 0 - #\\tx\n"},
        {"### a ##", 1, "block heading 3\nunit\nspan 0 - a ##\n"},
        {"+ item", VIEW, "block paragraph\nunit\nspan 0 - + item\n"},
        {"1) item", VIEW, "block paragraph\nunit\nspan 0 - 1) item\n"},
        {"12. item", VIEW, "block ordered 12\nunit\nspan 0 - item\n"},
        {"12. item", 0, "block ordered 1\nunit\nspan 0 - item\n"},
        {"0. a", VIEW, "block ordered 1\nunit\nspan 0 - a\n"},
        {"- a\n- b\n\n- c", 0, "block bullet\nunit\nspan 0 - a\nunit\nspan 0 - b\nblock bullet\nunit\nspan 0 - c\n"},
        {"- a\n  more\nnot", 0, "block bullet\nunit\nspan 0 - a more\nblock paragraph\nunit\nspan 0 - not\n"},
        {"- a\n  - b", 0, "block bullet\nunit\nspan 0 - a - b\n"},
        {"```\ncode\n", 0, "block code\nunit\nspan 0 - code\\n\n"},
        {"````\na\n```\nb\n````\nafter", 0, "block code\nunit\nspan 0 - a\\n```\\nb\nblock paragraph\nunit\nspan 0 - after\n"},
        {"  ```\n    x\n  ```", VIEW, "block code\nunit\nspan 0 -   x\n"},
        {"> a\n>b\n> > c\nd", 0, "block quote\nunit\nspan 0 - a\\nb\\n> c\nblock paragraph\nunit\nspan 0 - d\n"},
        {"- - -", K_MARKDOWN_RULES, "block rule\n"},
        {"* * *", K_MARKDOWN_RULES, "block rule\n"},
        {"__", K_MARKDOWN_RULES, "block paragraph\nunit\nspan 0 - __\n"},
        {"- - -", 0, "block bullet\nunit\nspan 0 - - -\n"},
        {"para\n# head", 1, "block paragraph\nunit\nspan 0 - para\nblock heading 1\nunit\nspan 0 - head\n"},
        {"| a | b |\n|:-:|--:|\n| 1 | 2 | 3 |", 2,
         "block table 2 cr\nunit\nspan 0 - a\nunit\nspan 0 - b\nunit\nspan 0 - 1\nunit\nspan 0 - 2\n"},
        {"a|b\n---", 2, "block table 2 dd\nunit\nspan 0 - a\nunit\nspan 0 - b\n"},
        {"a|b\n|:--|", 2, "block table 2 dd\nunit\nspan 0 - a\nunit\nspan 0 - b\n"},
        {"a|b\n|-x-|", 2, "block paragraph\nunit\nspan 0 - a|b\\n|-x-|\n"},
        {"a|b\n| |---|", 2, "block paragraph\nunit\nspan 0 - a|b\\n| |---|\n"},
        {"| h |\n|---|\n| *x* |\nnot a row", 2,
         "block table 1 d\nunit\nspan 0 - h\nunit\nspan 2 - x\nblock paragraph\nunit\nspan 0 - not a row\n"},
    };
    for (const Case &c : cases) {
        Doc d(c.text, c.flags);
        EXPECT_EQ(listing(d.doc), c.want) << "text: " << c.text << " flags " << c.flags;
    }
}

TEST(Markdown, IndentationGivesDepthsToNestedLists) {
    Doc d("- a\n  - b\n- c", VIEW);
    // A change of depth starts a new block, so three items give three lists of one item, not one
    // list of three.
    ASSERT_EQ(d.count(), 3u);
    const int32_t depths[] = {0, 1, 0};
    const char *items[] = {"a", "b", "c"};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(d[i].kind, K_MARKDOWN_BULLET_LIST);
        EXPECT_EQ(d[i].depth, depths[i]);
        // Must stop the test on failure, because the next line reads the first item.
        ASSERT_EQ(d[i].item_count, 1u);
        EXPECT_STREQ(d[i].items[0].items[0].text, items[i]);
    }
    EXPECT_EQ(plain("- a\n  - b\n- c", VIEW), "- a\n  - b\n- c");
    /* A paragraph after a blank line below a list item's column is nested too. */
    Doc p("- a\n\n  para", VIEW);
    ASSERT_EQ(p.count(), 2u);
    EXPECT_EQ(p[1].kind, K_MARKDOWN_PARAGRAPH);
    EXPECT_EQ(p[1].depth, 1);
    /* TAB advances to the next multiple of 4: "\t- b" is at column 4, "  - c" at 2, both deeper. */
    Doc t("- a\n\t- b\n  - c", VIEW);
    ASSERT_EQ(t.count(), 3u);
    EXPECT_EQ(t[1].depth, 1);
    // Column 2 is left of b's column 4 but still right of a's marker at 0, so c becomes a sibling
    // of b instead of returning to depth 0.
    EXPECT_EQ(t[2].depth, 1);
}

TEST(Markdown, OrderedStartSaturatesAndNumbersDoNotWrap) {
    Doc d("99999999999999999999. a\n1. b\n2. c", VIEW);
    ASSERT_EQ(d.count(), 1u);
    // Twenty nines do not fit an int32_t, so the start stops at the largest value.
    EXPECT_EQ(d[0].start, INT32_MAX);
    char buf[K_MARKDOWN_PREFIX_SIZE];
    // The return value is the length without the terminator, here 12.
    EXPECT_EQ(k_markdown_list_prefix(&d[0], 0, buf, sizeof buf), strlen("2147483647. "));
    EXPECT_STREQ(buf, "2147483647. ");
    // An item's number is start plus index, whatever number the text gave it: 2147483647 + 2 =
    // 2147483649. That is above INT32_MAX, so the sum needs a wider type than start has.
    k_markdown_list_prefix(&d[0], 2, buf, sizeof buf);
    EXPECT_STREQ(buf, "2147483649. ");
    EXPECT_EQ(plain("2147483647. a\n1. b", VIEW), "2147483647. a\n2147483648. b");
}

TEST(Markdown, ListPrefixIndentsByDepthAndFitsTheBuffer) {
    K_MARKDOWN_BLOCK b{};
    b.kind = K_MARKDOWN_BULLET_LIST;
    b.depth = 3;
    char buf[K_MARKDOWN_PREFIX_SIZE];
    // Two spaces per depth and a two-character marker: 3 * 2 + 2 = 8.
    EXPECT_EQ(k_markdown_list_prefix(&b, 0, buf, sizeof buf), 8u);
    EXPECT_STREQ(buf, "      - ");
    // Room for 5 characters and the terminator. The marker takes 2, and of the 3 left one whole
    // two-space step fits, hence 4.
    char small[6];
    EXPECT_EQ(k_markdown_list_prefix(&b, 0, small, sizeof small), 4u); /* indentation stops for the marker */
    EXPECT_STREQ(small, "  - ");
    b.kind = K_MARKDOWN_ORDERED_LIST;
    b.depth = 0;
    // A start of 0 counts as 1, so index 4 prints as 1 + 4 = 5.
    b.start = 0;
    EXPECT_EQ(k_markdown_list_prefix(&b, 4, buf, sizeof buf), 3u);
    EXPECT_STREQ(buf, "5. ");
    // A buffer of size 0 has no room even for a terminator, and the reported length is 0.
    EXPECT_EQ(k_markdown_list_prefix(&b, 0, buf, 0), 0u);
}

TEST(Markdown, PlainTextSeparatorsAndBlocks) {
    struct Case {
        const char *text;
        int flags;
        const char *want;
    };
    // Blocks are parted by a blank line, table cells by a tab and rows by a newline. Nested blocks
    // sit closer: "nested" at depth 1 follows its item after one newline, while "out" at depth 0
    // gets a blank line.
    const Case cases[] = {
        {"", 0, ""},
        {"# T\n\npara", 1, "T\n\npara"},
        {"- a\n\n---", K_MARKDOWN_RULES, "- a\n\n---"},
        {"| a | b |\n|:-:|--:|\n| 1 | 2 | 3 |", 2, "a\tb\n1\t2"},
        {"> **q** [l](http://x.y)", 0, "q l"},
        {"```\nx\n\ny\n```\n\npara", 0, "x\n\ny\n\npara"},
        {"1. a\n2. b", 0, "1. a\n2. b"},
        {"- a\n  - b\n\ntext", VIEW, "- a\n  - b\n\ntext"},
        {"- a\n\n  nested\n\nout", VIEW, "- a\nnested\n\nout"},
        {"![alt](http://i.png) x", K_MARKDOWN_IMAGES, "alt x"},
    };
    for (const Case &c : cases) EXPECT_EQ(plain(c.text, c.flags), c.want) << "text: " << c.text;
    // Starts at a wrong value so that the check for 0 proves the call wrote the length.
    size_t len = 99;
    // A null document still gives an allocated empty string, which the caller frees like any other
    // result.
    char *empty = k_markdown_to_text(nullptr, &len);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(len, 0u);
    free(empty);
    // The length pointer may be null when the caller does not need it.
    char *alias = k_markdown_to_plain_text("*x*", 3, 0, nullptr);
    ASSERT_NE(alias, nullptr);
    EXPECT_STREQ(alias, "x");
    free(alias);
}

TEST(Markdown, LimitsOnBlocksItemsCellsAndSpans) {
    std::string many;
    // 1100 numbered paragraphs and "last" exceed the limit. Finding "p1023" in the final slot
    // shows that the first 1024 are kept and the surplus is dropped, not appended to the last
    // block.
    for (int i = 0; i < 1100; i++) many += "p" + std::to_string(i) + "\n\n";
    many += "last";
    Doc d(many, 0);
    EXPECT_EQ(d.count(), (size_t)K_MARKDOWN_MAX_BLOCKS);
    EXPECT_STREQ(d[K_MARKDOWN_MAX_BLOCKS - 1].spans.items[0].text, "p1023");

    std::string items;
    for (int i = 0; i < 1100; i++) items += "- i\n";
    Doc l(items, 0);
    ASSERT_EQ(l.count(), 1u);
    EXPECT_EQ(l[0].item_count, (size_t)K_MARKDOWN_MAX_ITEMS);

    std::string row = "|";
    for (int i = 0; i < 40; i++) row += " c" + std::to_string(i) + " |";
    // One delimiter cell is enough for a 40-cell header, as in the "a|b" cases above: the column
    // count comes from the header, cut here to 32, so c31 is the last cell.
    Doc t(row + "\n|---|\n", 2);
    ASSERT_EQ(t.count(), 1u);
    EXPECT_EQ(t[0].columns, (size_t)K_MARKDOWN_MAX_CELLS);
    EXPECT_STREQ(t[0].items[31].items[0].text, "c31");

    /* 3 columns: the 1024th cell ends the table on a partial row, which the plain text keeps. */
    std::string table = "a|b|c\n-|-|-\n";
    // 400 rows of 3 cells plus the header make 1203 cells, more than the item limit of 1024.
    for (int i = 0; i < 400; i++) table += "x|y|z\n";
    Doc pt(table, 2);
    ASSERT_EQ(pt.count(), 1u);
    EXPECT_EQ(pt[0].item_count, (size_t)K_MARKDOWN_MAX_ITEMS);
    const std::string text = plain(table, 2);
    EXPECT_EQ(text.substr(text.size() - 3), "z\nx"); /* 1024 = 341 rows of 3 and one cell */

    std::string spans;
    // Every repeat gives a code span and the plain space after it, so the text asks for far more
    // spans than the limit.
    for (int i = 0; i < 3000; i++) spans += "`c` ";
    Doc s(spans, 0);
    ASSERT_EQ(s.count(), 1u);
    EXPECT_EQ(s[0].spans.count, (size_t)K_MARKDOWN_MAX_SPANS);
}

TEST(Markdown, ParseAcceptsNullAndUnterminatedText) {
    K_MARKDOWN_DOC doc{};
    // A null text wins over the length given with it: the result is an empty document.
    k_markdown_parse(nullptr, 10, ALL, &doc);
    EXPECT_EQ(doc.count, 0u);
    k_markdown_free(&doc);
    const char raw[] = {'*', 'a', '*', 'X'}; /* no NUL: only 3 bytes are read */
    // The document is reused after k_markdown_free without being set up again.
    k_markdown_parse_basic(raw, 3, &doc);
    ASSERT_EQ(doc.count, 1u);
    EXPECT_STREQ(doc.blocks[0].spans.items[0].text, "a");
    k_markdown_free(&doc);
    // Freeing resets the document, so a second free and a clear find nothing left to release.
    k_markdown_free(&doc);
    k_markdown_clear(&doc);
    EXPECT_EQ(doc.blocks, nullptr);
}

TEST(Markdown, HasMarkup) {
    struct Case {
        const char *text;
        int flags;
        int want;
    };
    // Flag 0x10 turns escapes on. Then "\*" counts as markup because its backslash would vanish
    // from the output, while "\q" and a lone backslash stay as typed. Two paragraphs count as
    // markup even with no inline marker.
    const Case cases[] = {
        {"", 0, 0},          {"plain words", 0, 0}, {"a *b*", 0, 1},      {"a\n\nb", 0, 1},
        {"# h", 0, 0},       {"# h", 1, 1},         {"- x", 0, 1},        {"a \\* b", 0, 0},
        {"a \\* b", 0x10, 1}, {"a \\q b", 0x10, 0}, {"\\", 0x10, 0},      {"[x](javascript:y)", 0, 0},
    };
    for (const Case &c : cases) {
        // Flags of 0 go through the function without a flags argument, so the table covers both
        // entry points.
        const int got = c.flags ? k_markdown_has_markup_flags(c.text, strlen(c.text), c.flags)
                                : k_markdown_has_markup(c.text, strlen(c.text));
        EXPECT_EQ(got, c.want) << c.text;
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Inline spans                                                                                */

std::string spans_of(const std::string &text, int flags, int depth = 0) {
    K_MARKDOWN_SPANS spans{};
    k_markdown_parse_inline(&spans, text.data(), text.size(), 0, depth, flags);
    std::ostringstream os;
    for (size_t i = 0; i < spans.count; i++) {
        if (i) os << " ";
        os << "[" << spans.items[i].style << ":" << spans.items[i].text;
        // Printed only when there is a target, so "[32:pic]" shows an image whose address was
        // refused but whose alt text was kept.
        if (spans.items[i].target) os << "->" << spans.items[i].target;
        os << "]";
    }
    // The spans own their strings, so they are cleared only after the text has been copied into
    // the stream.
    k_markdown_spans_clear(&spans);
    return os.str();
}

TEST(Markdown, InlineRules) {
    struct Case {
        const char *text;
        int flags;
        const char *want;
    };
    const int REL = K_MARKDOWN_RELATIVE_LINKS, AUTO = K_MARKDOWN_AUTOLINKS;
    const Case cases[] = {
        {"[x](javascript:alert)", 0, "[0:[x](javascript:alert)]"},
        {"a [x](page.md) b", 0, "[0:a ] [0:[x](page.md)] [0: b]"},
        {"[x](page.md)", REL, "[8:x->page.md]"},
        {"[x](//evil.example/a)", REL, "[0:[x](//evil.example/a)]"},
        {"[m](mailto:a@b.c)", REL, "[8:m->mailto:a@b.c]"},
        {"[m](mailto:)", REL, "[0:[m](mailto:)]"},
        {"[x](HTTPS://A.B)", 0, "[8:x->HTTPS://A.B]"},
        {"[x](a b)", 0, "[0:[x](a b)]"},
        {"[x] (http://a.b)", 0, "[0:[x] (http://a.b)]"},
        {"[x]()", 0, "[0:[x]()]"},
        {"[a *b*](page.md)", REL, "[8:a *b*->page.md]"},
        {"(see http://a.b/c).", AUTO, "[0:(see ] [8:http://a.b/c->http://a.b/c] [0:).]"},
        {"http://a.b/(x) y", AUTO, "[8:http://a.b/(x)->http://a.b/(x)] [0: y]"},
        {"xhttp://a.b", AUTO, "[0:xhttp://a.b]"},
        {"http://", AUTO, "[0:http://]"},
        {"https://!", AUTO, "[0:https://!]"},
        {"<http://a.b>", AUTO, "[8:http://a.b->http://a.b]"},
        {"<http://>", AUTO, "[0:<http://>]"},
        {"<http://a b>", AUTO, "[0:<] [8:http://a->http://a] [0: b>]"},
        {"<http://a.b>", 0, "[0:<http://a.b>]"},
        {"snake_case_name", 0, "[0:snake_case_name]"},
        {"_a_b", 0, "[0:_a_b]"},
        {"_a_ b", 0, "[2:a] [0: b]"},
        {"__a__", 0, "[1:a]"},
        {"**a**", 0, "[1:a]"},
        {"**a *b* c**", 0, "[1:a ] [3:b] [1: c]"},
        {"*a **b** c*", 0, "[2:a ] [2:b] [2: c]"},
        {"**a*", 0, "[0:*] [2:a]"},
        {"***", 0, "[0:***]"},
        {"\\*x*", K_MARKDOWN_ESCAPES, "[0:*x*]"},
        {"\\*x*", 0, "[0:\\] [2:x]"},
        {"\\q", K_MARKDOWN_ESCAPES, "[0:\\q]"},
        {"`a*b*c`", 0, "[4:a*b*c]"},
        {"``a`", 0, "[0:`] [4:a]"},
        {"`open", 0, "[0:`open]"},
        {"~~s~~", K_MARKDOWN_STRIKETHROUGH, "[16:s]"},
        {"~~~~", K_MARKDOWN_STRIKETHROUGH, "[0:~~~~]"},
        {"~~s~~", 0, "[0:~~s~~]"},
        {"~~a **b**~~", K_MARKDOWN_STRIKETHROUGH, "[16:a ] [17:b]"},
        {"![pic](http://i.png)", K_MARKDOWN_IMAGES, "[32:pic->http://i.png]"},
        {"![pic](bad:x)", K_MARKDOWN_IMAGES, "[32:pic]"},
        {"![pic](http://i.png)", 0, "[0:!] [8:pic->http://i.png]"},
    };
    for (const Case &c : cases) EXPECT_EQ(spans_of(c.text, c.flags), c.want) << "text: " << c.text;
}

TEST(Markdown, InlineDepthLimitLeavesInnerMarkersPlain) {
    // One level below the limit, markers still work; at the limit itself the whole text comes back
    // as a single plain span.
    EXPECT_EQ(spans_of("*a* ~~b~~", K_MARKDOWN_STRIKETHROUGH, K_MARKDOWN_MAX_INLINE_DEPTH - 1), "[2:a] [0: ] [16:b]");
    EXPECT_EQ(spans_of("*a* ~~b~~", K_MARKDOWN_STRIKETHROUGH, K_MARKDOWN_MAX_INLINE_DEPTH), "[0:*a* ~~b~~]");
    /* Strong inside emphasis inside strikethrough ... keeps every construct's bits. */
    EXPECT_EQ(spans_of("~~_a **b**_~~", K_MARKDOWN_STRIKETHROUGH), "[18:a ] [19:b]");
}

TEST(Markdown, AddSpanAdoptsOrFreesItsStrings) {
    K_MARKDOWN_SPANS spans{};
    EXPECT_EQ(k_markdown_add_span(&spans, nullptr, strdup("t"), 0), 0); /* target freed (ASan checks) */
    // On success the list takes over the string, so the test frees nothing itself; the strings
    // must come from the heap.
    for (int i = 0; i < K_MARKDOWN_MAX_SPANS; i++) ASSERT_EQ(k_markdown_add_span(&spans, strdup("x"), nullptr, 1), 1);
    // The list is full, so the call returns 0. It still disposes of both strings, so a caller must
    // not touch or free them after either result.
    EXPECT_EQ(k_markdown_add_span(&spans, strdup("y"), strdup("z"), 0), 0);
    EXPECT_EQ(spans.count, (size_t)K_MARKDOWN_MAX_SPANS);
    k_markdown_spans_clear(&spans);
    EXPECT_EQ(spans.count, 0u);
    EXPECT_EQ(spans.items, nullptr);
}

TEST(Markdown, UrlTests) {
    struct Case {
        const char *url;
        int web, relative;
    };
    // A colon counts as the end of a scheme only before the first "/", "?" or "#": "dir/a:b" is
    // relative, "a:b/c" is not. The exception is mailto, in any letter case, if something follows
    // the colon. Backslashes, control bytes and a leading "//" are refused. No row is both web and
    // relative.
    const Case cases[] = {
        {"http://a", 1, 0},      {"HtTpS://a", 1, 0},   {"ftp://a", 0, 0},    {"page.md", 0, 1},
        {"dir/a:b", 0, 1},       {"a:b/c", 0, 0},       {"//host/x", 0, 0},   {"mailto:x@y", 0, 1},
        {"MAILTO:x", 0, 1},      {"mailto:", 0, 0},     {"a\\b", 0, 0},       {"a\x7f", 0, 0},
        {"?q=a:b", 0, 1},        {"#frag:x", 0, 1},     {"a\nb", 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(k_markdown_is_web_url(c.url, strlen(c.url)), c.web) << c.url;
        EXPECT_EQ(k_markdown_is_safe_relative_url(c.url, strlen(c.url)), c.relative) << c.url;
    }
}

/* Every document, however random, keeps its limits and flattens to text whose length is reported. */
TEST(Markdown, RandomDocumentsKeepTheirInvariants) {
    // The fixed seed gives the same documents on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    const char *pieces[] = {"# ", "- ", "1. ", "> ", "```\n", "|", "---", "*", "**", "_", "~~", "`", "[a](http://b)",
                            "<http://x.y>", "\n", "\n\n", " ", "\t", "word", "\\*", "![i](p.png)", ":-:", "\r"};
    for (int round = 0; round < 300; round++) {
        std::string text;
        // From 0 to 59 pieces, so empty documents are covered too.
        const int n = static_cast<int>(rng() % 60);
        for (int i = 0; i < n; i++) text += pieces[rng() % (sizeof pieces / sizeof *pieces)];
        // Any mix of the nine flag bits, from 0 to 0x1FF.
        const int flags = static_cast<int>(rng() % 0x200);
        Doc d(text, flags);
        for (size_t b = 0; b < d.count(); b++) {
            if (d[b].kind == K_MARKDOWN_CODE_BLOCK) {
                // Holds for empty code blocks as well; listing() relies on it when it reads the
                // first character.
                EXPECT_NE(d[b].code, nullptr);
            }
            if (d[b].kind == K_MARKDOWN_TABLE) {
                // Readers split the flat cell array into rows by this number, so zero would leave
                // them without a row length.
                EXPECT_GE(d[b].columns, 1u);
            }
        }
        size_t len = 0;
        char *p = k_markdown_to_text(&d.doc, &len);
        // Stops the test here, because strlen on a null pointer would crash the run.
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(strlen(p), len) << text;
        free(p);
    }
}

}  // namespace
