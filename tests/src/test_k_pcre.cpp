/*
 * Checks the regular expression wrapper by comparing its capture lists and global substitutions
 * with what the pcre2test program prints for the same pattern and subject, and by fixed
 * expectations for the rest. A case compiles its pattern into a record, runs the wrapper on it and
 * reads the outcome either from the record itself or from a returned string that the test frees.
 * The two comparison tests are skipped where pcre2test is not installed. The remaining tests cover
 * compile errors and options, deletion, the error log texts and several threads matching against
 * one record.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "k_log.h"
#include "k_pcre.h"
#include "k_test_support.h"

namespace {

// Owns one compiled record for the length of a scope. A pattern that does not compile leaves p
// null, and the destructor then has nothing to delete. Keep it as a local and do not copy it: two
// owners of one p would both delete it.
struct Pcre {
    K_PCRE *p;
    explicit Pcre(const char *pattern, unsigned int flags = 0) : p(kpcre_new(pattern, flags)) {}
    ~Pcre() {
        if (p) kpcre_delete(&p);
    }
};

// Entry 0 is the whole match and the groups follow from 1. With captured at 0 the loop does not
// run, so a null match_list is not touched.
std::vector<std::string> captures(const K_PCRE *p) {
    std::vector<std::string> out;
    for (int i = 0; i < p->captured; ++i) out.push_back(p->match_list[i]);
    return out;
}

/* What pcre2test prints for one pattern line and one subject: the numbered lines after the
   echoed subject ("<unset>" groups as empty texts), or {"No match"}. */
std::vector<std::string> pcre2test_lines(const std::string &pattern_line, const std::string &subject) {
    ktest::TempDir tmp;
    /* pcre2test ends a pattern's subjects at an empty line: a lone backslash is the empty subject. */
    ktest::write_file(tmp.file("in"), pattern_line + "\n    " + (subject.empty() ? "\\" : subject) + "\n");
    std::string out;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot stand in a
    // function that returns a vector. After a failure the parsing goes on with whatever was
    // printed.
    EXPECT_EQ(ktest::run_command("pcre2test -q '" + tmp.file("in") + "'", &out), 0) << out;
    std::vector<std::string> lines;
    size_t pos = 0;
    int line_no = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        // A last line without a newline runs to the end of the text, and pos then lands past the
        // size, which ends the loop.
        if (nl == std::string::npos) nl = out.size();
        std::string line = out.substr(pos, nl - pos);
        pos = nl + 1;
        if (++line_no <= 2) continue; /* the echoed pattern and subject */
        if (line == "No match") {
            lines.push_back(line);
            continue;
        }
        // Splits at the first ": ", so " 1: key=" gives "key=" and a later ": " inside the
        // captured text stays part of the value.
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 2);
        lines.push_back(value == "<unset>" ? "" : value);
    }
    return lines;
}

struct MatchCase {
    const char *pattern;
    const char *subject;
};
// Groups after the last one that took part are not listed: "(a)|(b)(c)?" on "xb" gives "b", an
// empty text for group 1 and "b" for group 2, three entries with nothing for group 3.
const MatchCase kMatchCases[] = {
    {"(.*?=)(.*)", "key=a=b"},
    {"(a)|(b)(c)?", "xb"},
    {"(a)(?:(b)|c)", "ac"},
    {"^(\\w+)\\s*=\\s*(\\d+)$", "width = 640"},
    {"(x)?(y)?(z)", "z"},
    {"colou?r", "the color red"},
    {"^$", ""},
    {"a*", ""},
    {"(?i)HELLO", "say hello"},
    {"x", "yyy"},
    {"(\\d+)-(\\d+)", "no digits"},
    {"((a)(b))+", "ababab"},
};

TEST(KpcreMatchCapture, CaptureListsAgreeWithPcre2test) {
    if (!ktest::have_program("pcre2test")) GTEST_SKIP() << "pcre2test (pcre2-utils) missing";
    for (const MatchCase &c : kMatchCases) {
        Pcre re(c.pattern);
        ASSERT_NE(re.p, nullptr) << c.pattern;
        const std::vector<std::string> want = pcre2test_lines(std::string("/") + c.pattern + "/", c.subject);
        const bool matched = kpcre_match_capture(c.subject, re.p);
        // Runs between the capture and the reading of the list, so the checks below also show that
        // a plain match leaves captured and match_list as they were.
        EXPECT_EQ(kpcre_match(c.subject, re.p), matched ? TRUE : FALSE) << c.pattern;
        if (want == std::vector<std::string>{"No match"}) {
            EXPECT_FALSE(matched) << c.pattern;
            // The record is new for each case, so a miss finds no earlier captures and the count
            // is still 0.
            EXPECT_EQ(re.p->captured, 0);
        } else {
            EXPECT_TRUE(matched) << c.pattern;
            EXPECT_EQ(captures(re.p), want) << c.pattern << " on " << c.subject;
        }
    }
}

TEST(KpcreMatchCapture, SplitsAnEntryLineAndKeepsTheListAfterAMiss) {
    Pcre re("(.*?=)(.*)");
    // The lazy first group stops at the first equals sign, so the second "=" stays in the value.
    // The count of 3 is the whole match plus two groups.
    ASSERT_TRUE(kpcre_match_capture("key=a=b", re.p));
    EXPECT_EQ(re.p->captured, 3);
    EXPECT_EQ(captures(re.p), (std::vector<std::string>{"key=a=b", "key=", "a=b"}));
    // A miss on a record that already holds captures keeps them, so callers must go by the return
    // value and not by captured. Dropping the list takes the explicit kpcre_clean_match below.
    EXPECT_FALSE(kpcre_match_capture("no separator", re.p));
    EXPECT_EQ(captures(re.p), (std::vector<std::string>{"key=a=b", "key=", "a=b"}));
    EXPECT_TRUE(kpcre_clean_match(re.p));
    EXPECT_EQ(re.p->captured, 0);
    EXPECT_EQ(re.p->match_list, nullptr);
}

struct ReplaceCase {
    const char *pattern;
    const char *replacement;
    std::string subject;
};

TEST(KpcreReplace, GlobalSubstitutionsAgreeWithPcre2test) {
    if (!ktest::have_program("pcre2test")) GTEST_SKIP() << "pcre2test (pcre2-utils) missing";
    // In the first case each of the 200 letters becomes the five characters "xyz-a", so 201 bytes
    // of subject grow to 1001 and the result buffer has to grow with them. The last pattern also
    // matches the empty string, which tests that the scan moves on after an empty match.
    const ReplaceCase cases[] = {
        {"a", "xyz-$0", std::string(200, 'a') + "b"},   /* 4x the subject: past subject_len + 64 */
        {"(\\w+)@(\\w+)", "$2:$1", "bob@home ann@work"},
        {"o+", "0", "foo boo"},
        {"q", "Q", "nothing to change"},
        {"\\d+", "<n>", "a1b22c333"},
        {"x*", "-", "abc"},
    };
    for (const ReplaceCase &c : cases) {
        Pcre re(c.pattern);
        ASSERT_NE(re.p, nullptr);
        // With replace, pcre2test prints one result line, the number of substitutions and then the
        // new text: " 2: f0 b0" for "foo boo". The parser drops the number, which leaves one entry
        // to compare.
        std::vector<std::string> want =
            pcre2test_lines(std::string("/") + c.pattern + "/g,replace=" + c.replacement, c.subject);
        ASSERT_EQ(want.size(), 1u) << c.pattern;
        K_STR *got = kpcre_replace(re.p, c.subject.data(), c.subject.size(), c.replacement);
        ASSERT_NE(got, nullptr) << c.pattern;
        EXPECT_EQ(std::string(got->data, got->written), want[0]) << c.pattern;
        free_kstr(got);
    }
}

TEST(KpcreReplace, SubjectMayHoldZeroBytes) {
    Pcre re("b");
    // Has no terminating zero, so sizeof is exactly the 5 bytes of the subject and the length
    // passed is all that bounds it.
    const char subject[] = {'a', 'b', '\0', 'b', 'c'};
    K_STR *got = kpcre_replace(re.p, subject, sizeof subject, "BB");
    ASSERT_NE(got, nullptr);
    // The length 7 is needed: built from the literal alone, the expected string would end at the
    // zero byte after "aBB".
    EXPECT_EQ(std::string(got->data, got->written), std::string("aBB\0BBc", 7));
    free_kstr(got);
    Pcre o("o");
    got = kpcre_replace(o.p, "foo boo", 7, "");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got->data, got->written), "f b");
    free_kstr(got);
}

TEST(KpcreNew, SyntaxErrorGivesNullWithItsOffset) {
    ktest::LogCapture log(LOG_ERR);
    K_PCRE *re = kpcre_new("ab(c", 0);
    EXPECT_EQ(re, nullptr);
    // The pattern has four characters and the missing parenthesis is noticed at its end, hence
    // offset 4.
    EXPECT_TRUE(log.contains("pcre2 compilation of ab(c failed at offset 4 : ")) << log.text();
    EXPECT_EQ(kpcre_new(nullptr, 0), nullptr);
}

TEST(KpcreNew, PassesCompileOptionsThrough) {
    Pcre plain("^abc$");
    Pcre caseless("^abc$", PCRE2_CASELESS);
    EXPECT_FALSE(kpcre_match("ABC", plain.p));
    EXPECT_TRUE(kpcre_match("ABC", caseless.p));
    // Without the multiline flag ^ and $ would look at the ends of the whole subject, and the
    // middle line "b" would not match.
    Pcre multi("^b$", PCRE2_MULTILINE);
    EXPECT_TRUE(kpcre_match("a\nb\nc", multi.p));
}

TEST(KpcreDelete, RefusesNullAndClearsThePointer) {
    ktest::LogCapture log(LOG_DEBUG);
    K_PCRE *re = nullptr;
    EXPECT_FALSE(kpcre_delete(&re));
    EXPECT_FALSE(kpcre_delete(nullptr));
    EXPECT_TRUE(log.contains("pcre && (*pcre)"));
    re = kpcre_new("(a)", 0);
    // Fills the capture list first, so that the delete below has a record with captures to
    // release.
    ASSERT_TRUE(kpcre_match_capture("a", re));
    EXPECT_TRUE(kpcre_delete(&re));
    EXPECT_EQ(re, nullptr);
    EXPECT_FALSE(kpcre_clean_match(nullptr));
}

TEST(KpcreLogError, NamesTheCodeAtTheCallersLevel) {
    ktest::LogCapture log(LOG_DEBUG);
    // The last argument is a match result: a positive count is no error and returns true, while 0
    // (ovector too small) and negative codes return false. A code PCRE2 does not know is still
    // logged with its number.
    EXPECT_TRUE(kpcre_log_error(LOG_ERR, "f.cpp", "fn", 7, 2));
    EXPECT_TRUE(log.contains("no pcre error, match: 2 elements in ovector"));
    EXPECT_FALSE(kpcre_log_error(LOG_ERR, "f.cpp", "fn", 7, 0));
    EXPECT_TRUE(log.contains("match OK, but not enough space in ovector to store all elements"));
    EXPECT_FALSE(kpcre_log_error(LOG_ERR, "f.cpp", "fn", 7, PCRE2_ERROR_NOMATCH));
    EXPECT_TRUE(log.contains("PCRE2 error -1: no match"));
    EXPECT_FALSE(kpcre_log_error(LOG_ERR, "f.cpp", "fn", 7, -12345));
    EXPECT_TRUE(log.contains("Unknown PCRE2 error code: -12345"));
}

TEST(KpcreMatch, ManyThreadsMatchOneRecordAtOnce) {
    Pcre re("^item-(\\d+)$");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Odd i builds a subject that matches and even i one that does not, 8000 calls in all.
            // Mismatches are counted in an atomic and checked once after the joins; until then re
            // and wrong must stay alive, as the threads hold them by reference.
            for (int i = 0; i < 2000; ++i) {
                const std::string s = (i % 2 ? "item-" : "other-") + std::to_string(i * t);
                if (kpcre_match(s.c_str(), re.p) != (i % 2 ? TRUE : FALSE)) ++wrong;
            }
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
