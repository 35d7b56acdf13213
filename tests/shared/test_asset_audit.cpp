/*
 * Tests the asset audit from its parts up to whole runs. The glob matcher is compared with the C
 * library's fnmatch on random patterns, then on a table of fixed cases; the report is tested for
 * growth, truncation and printing. The runs audit small folders made on the spot or a package
 * written by a Python script, whose own lists give the expected findings. A report that a run has
 * filled belongs to the test and is released with audit_report_free.
 */
#include "asset_audit.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "k_log.h"
#include "k_test_support.h"

namespace fs = std::filesystem;

namespace {

/* Where the two differ by design: a trailing backslash, an unterminated or empty set, and the
   character class and collating forms are left out of the comparison; so is an escaped slash
   after a star, which glibc's matcher never matches (a star, a backslash and a slash against "a/"). */
bool comparable_with_fnmatch(const std::string &p) {
    // Refused wherever the three characters stand in the pattern, even where the star is itself
    // escaped; this loses a few comparable patterns but lets no doubtful one through.
    if (p.find("*\\/") != std::string::npos) return false;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] == '\\') {
            if (i + 1 == p.size()) return false;
            // Steps over the escaped character, so that an escaped bracket is not taken for the
            // start of a set.
            ++i;
            continue;
        }
        if (p[i] != '[') continue;
        size_t j = i + 1;
        if (j < p.size() && (p[j] == '!' || p[j] == '^')) ++j;
        // A closing bracket in first place, also after the negation sign, is a member of the set
        // for fnmatch but ends an empty set for the audit's matcher.
        if (j >= p.size() || p[j] == ']') return false;
        for (; j < p.size() && p[j] != ']'; ++j) {
            if (p[j] == '[' && j + 1 < p.size() && strchr(":.=", p[j + 1])) return false;
            // An escaped closing bracket does not end the set. With a backslash as the last
            // character j runs past the end, and the check after the loop refuses the pattern.
            if (p[j] == '\\') ++j;
        }
        if (j >= p.size()) return false;
        i = j;
    }
    return true;
}

TEST(AuditGlob, AgreesWithGlibcFnmatchPathnameOnRandomPatterns) {
    // The fixed seed makes each run try the same pairs, so a failure can be repeated.
    std::mt19937 rng(4242);
    // Few distinct characters and lengths of 0 to 8 make matches frequent enough to be worth
    // comparing; longer or more varied strings would nearly always differ.
    const std::string pat_chars = "ab/*?[]!^-\\.";
    const std::string path_chars = "ab/.-]![\\^";
    int compared = 0, matched = 0;
    for (int i = 0; i < 300000; ++i) {
        std::string p, s;
        for (unsigned n = rng() % 9; n > 0; --n) p += pat_chars[rng() % pat_chars.size()];
        for (unsigned n = rng() % 9; n > 0; --n) s += path_chars[rng() % path_chars.size()];
        if (!comparable_with_fnmatch(p)) continue;
        // FNM_PATHNAME keeps stars, question marks and sets from matching a slash, the rule the
        // audit's matcher also follows.
        const bool want = fnmatch(p.c_str(), s.c_str(), FNM_PATHNAME) == 0;
        const bool got = audit_glob_match(p.c_str(), s.c_str()) == 0;
        ASSERT_EQ(got, want) << "pattern '" << p << "' path '" << s << "'";
        ++compared;
        matched += got;
    }
    // Guards against an empty success: were the filter to refuse nearly every pattern, or nearly
    // no pair to match, the loop alone would still pass.
    EXPECT_GT(compared, 100000);
    EXPECT_GT(matched, 1000);
}

TEST(AuditGlob, SlashesAreHardAndTheFormsWhereFnmatchDiffers) {
    // want is the exact return value: 0 for a match, 1 for none.
    const struct {
        const char *pattern, *path;
        int want;
    } cases[] = {
        {"weapons/*.png", "weapons/a.png", 0},
        {"weapons/*.png", "weapons/sub/a.png", 1},
        {"*.png", "weapons/a.png", 1},
        {"*.png", "a.png", 0},
        {"weapons/[!a]*.png", "weapons/b.png", 0},
        {"weapons/[!a]*.png", "weapons/a.png", 1},
        {"weapons/[^a]*.png", "weapons/a.png", 1},
        {"w*", "weapons/a", 1},
        {"w*/*", "weapons/a", 0},
        {"**/a", "x/a", 0},
        {"?", "/", 1},
        {"[/]", "/", 1},
        {"a\\", "a\\", 0},      /* a backslash at the very end stands for itself */
        {"a\\*", "a*", 0},
        {"a\\*", "ab", 1},
        {"[ab", "a", 1},       /* an unterminated set matches nothing */
        {"[ab", "[ab", 1},
        {"[]", "]", 1},
        {"[]a]", "a]", 1},
        {"[a-c]x", "bx", 0},
        {"[-a]", "-", 0},
        {"[a-]", "-", 0},
        {"", "", 0},
        {"", "a", 1},
        {"*", "", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(audit_glob_match(c.pattern, c.path), c.want) << c.pattern << " " << c.path;
    // For a null argument only a value other than 0 is asked for, which callers read as no match.
    EXPECT_NE(audit_glob_match("*", NULL), 0);
    EXPECT_NE(audit_glob_match(NULL, "a"), 0);
}

/* ------------------------------------------------------------------------------------------ */
/* Report */

TEST(AuditReport, GrowsFromSixtyFourAndPrintsFourColumns) {
    AuditReport r{};
    for (int i = 0; i < 130; ++i) audit_report_add(&r, AUDIT_WARN, AUDIT_ORPHAN, "weapons", "orphan", "", "m");
    EXPECT_EQ(r.count, 130);
    // 130 entries outgrow 64 and then 128, so doubling ends at 256.
    EXPECT_EQ(r.capacity, 256);
    audit_report_add(&r, AUDIT_ERROR, AUDIT_SOUND_MISSING, NULL, std::string(200, 's').c_str(), NULL,
                     std::string(500, 'm').c_str());
    // Taken after the last add, since a growing report could move its entries. The null kind has
    // become an empty string, and the long texts are cut to leave room for their terminators.
    const AuditEntry &e = r.entries[130];
    EXPECT_STREQ(e.kind, "");
    EXPECT_EQ(strlen(e.subject), 127u);
    EXPECT_EQ(strlen(e.message), 383u);
    char buf[512];
    // The third column shows the reference when there is one, here "weapons/axe" and not "axe";
    // the next entry has an empty reference and shows its subject "q2".
    AuditEntry a{AUDIT_ERROR, AUDIT_SPRITE_MISSING, "weapons", "axe", "weapons/axe", "sprite dir missing"};
    const int n = audit_report_print(&a, buf, sizeof buf);
    EXPECT_EQ(n, static_cast<int>(strlen(buf)));
    EXPECT_STREQ(buf, "ERROR  weapons       weapons/axe                               sprite dir missing");
    AuditEntry b{AUDIT_INFO, AUDIT_ORPHAN, "quests", "q2", "", "no ref"};
    audit_report_print(&b, buf, sizeof buf);
    EXPECT_STREQ(buf, "INFO   quests        q2                                        no ref");
    char small[8];
    // As with snprintf, the result is the length the whole line would have, while the buffer holds
    // what fits: 7 characters and the terminator.
    EXPECT_GT(audit_report_print(&b, small, sizeof small), 7);
    EXPECT_STREQ(small, "INFO   ");
    EXPECT_EQ(audit_report_print(NULL, buf, sizeof buf), 0);
    EXPECT_EQ(audit_report_print(&b, NULL, 5), 0);
    audit_report_free(&r);
    EXPECT_EQ(r.entries, nullptr);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.capacity, 0);
    // Releasing or adding to a null report must do nothing; reaching the end of the test is the
    // check.
    audit_report_free(NULL);
    audit_report_add(NULL, 0, 0, "a", "b", "c", "d");
}

TEST(AuditReport, SeverityAndCategoryWords) {
    // The order is that of the category values, since the index is passed as the category. A new
    // category needs its word here and higher bounds in the checks below.
    const char *const cats[] = {"broken-ref", "orphan", "missing-icon", "duplicate", "placeholder", "invalid-enum",
                                "bad-descriptor", "sound-missing", "sprite-missing", "npc-dialog-missing",
                                "quest-target-missing", "dialog-goto-missing", "dialog-action-quest-missing",
                                "shop-item-missing", "spell-shop-missing", "skill-shop-missing",
                                "loot-table-missing", "particle-emitter-missing", "map-object-missing",
                                "npc-ranged-arrow-missing", "npc-spell-missing", "spawn-entity-missing",
                                "recipe-ref-missing"};
    for (int i = 0; i < 23; ++i) EXPECT_STREQ(audit_category_name(i), cats[i]);
    EXPECT_STREQ(audit_category_name(23), "?");
    EXPECT_STREQ(audit_category_name(-1), "?");
    EXPECT_STREQ(audit_severity_name(0), "INFO");
    EXPECT_STREQ(audit_severity_name(1), "WARN");
    EXPECT_STREQ(audit_severity_name(2), "ERROR");
    EXPECT_STREQ(audit_severity_name(3), "?");
}

/* ------------------------------------------------------------------------------------------ */
/* Runs */

TEST(AssetAudit, RefusesWhatIsNoDirectoryAndLeavesTheReport) {
    ktest::TempDir tmp;
    ktest::write_file(tmp.file("file"), "x");
    AuditReport r{};
    // A mark to show that a refused run does not touch the report. No entries stand behind the
    // count, so this report is never handed to audit_report_free.
    r.count = 7;
    EXPECT_EQ(asset_audit_run(tmp.file("file").c_str(), &r), -1);
    EXPECT_EQ(asset_audit_run(tmp.file("none").c_str(), &r), -1);
    EXPECT_EQ(asset_audit_run("", &r), -1);
    EXPECT_EQ(asset_audit_run(NULL, &r), -1);
    EXPECT_EQ(asset_audit_run(tmp.path().c_str(), NULL), -1);
    EXPECT_EQ(r.count, 7);
}

TEST(AssetAudit, AnEmptyFolderGivesAnEmptyReport) {
    ktest::TempDir tmp;
    AuditReport r{};
    ASSERT_EQ(asset_audit_run(tmp.path().c_str(), &r), 0);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.error_count + r.warning_count + r.info_count, 0);
    audit_report_free(&r);
}

// Joins a finding into one line of the form used in expected.txt, so that findings can be sorted
// and compared as plain strings.
std::string finding(const AuditEntry &e) {
    return std::string(audit_severity_name(e.severity)) + "|" + audit_category_name(e.category) + "|" + e.kind + "|" +
           e.subject + "|" + e.ref + "|" + e.message;
}

// Runs the generator in a fresh temporary folder, which then holds the assets and the lists that
// describe them. The constructor cannot use ASSERT macros, since they return a value-less result,
// so it records success in ok and each test asserts that first.
struct Package {
    ktest::TempDir tmp;
    std::string assets;
    bool ok = false;
    Package() {
        assets = tmp.file("assets");
        ok = ktest::run_command("python3 '" + ktest::test_dir() + "/shared/data/gen_audit_package.py' '" +
                                tmp.path() + "'") == 0;
    }
    std::vector<std::string> lines(const std::string &name) const {
        std::istringstream in(ktest::read_file(tmp.file(name)));
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);)
            if (!l.empty()) out.push_back(l);
        return out;
    }
};

/* A generated package with one fault of each category the checks produce: the findings are
   exactly the ones written beside the generator. */
TEST(AssetAudit, GeneratedPackageGivesTheExpectedFindings) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 is not available";
    Package pkg;
    ASSERT_TRUE(pkg.ok);
    AuditReport r{};
    ASSERT_EQ(asset_audit_run(pkg.assets.c_str(), &r), 0);
    std::vector<std::string> got;
    int errors = 0, warnings = 0, infos = 0;
    for (int i = 0; i < r.count; ++i) {
        got.push_back(finding(r.entries[i]));
        errors += r.entries[i].severity == AUDIT_ERROR;
        warnings += r.entries[i].severity == AUDIT_WARN;
        infos += r.entries[i].severity == AUDIT_INFO;
    }
    std::sort(got.begin(), got.end());
    // Used as read, without sorting: set_difference needs both ranges in the same order, so
    // expected.txt has to be in the byte order that std::sort gives got.
    const std::vector<std::string> want = pkg.lines("expected.txt");
    std::vector<std::string> extra, missing;
    // Two differences name each stray or absent line, where a plain comparison would print both
    // lists whole. Repeats count as well: a finding reported twice but expected once shows up as
    // extra.
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
    for (const std::string &l : extra) ADD_FAILURE() << "not expected: " << l;
    for (const std::string &l : missing) ADD_FAILURE() << "not reported: " << l;
    // The report's totals are checked against a count over its own entries.
    EXPECT_EQ(r.error_count, errors);
    EXPECT_EQ(r.warning_count, warnings);
    EXPECT_EQ(r.info_count, infos);
    audit_report_free(&r);
}

/* Orphans are the files find lists under the content folders, less what the package references
   (and what the ignore file hides). */
TEST(AssetAudit, OrphansAreWhatFindListsLessTheReferences) {
    if (!ktest::have_program("python3") || !ktest::have_program("find")) GTEST_SKIP() << "python3 or find missing";
    Package pkg;
    ASSERT_TRUE(pkg.ok);
    const std::vector<std::string> refs = pkg.lines("referenced.txt");
    const std::set<std::string> referenced(refs.begin(), refs.end());
    std::set<std::string> want;
    for (const char *folder : {"weapons", "clothes", "potions", "scrolls", "spells", "ammo", "quests", "dialogs",
                               "enemies", "npcs", "sounds"}) {
        std::string out;
        // After the cd, find prints paths relative to the assets folder, the form that
        // referenced.txt and an orphan's ref also use. The error output is dropped because a
        // package need not have each of the folders.
        ktest::run_command("cd '" + pkg.assets + "' && find " + folder + " -type f 2>/dev/null", &out);
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);)
            if (!l.empty() && !referenced.count(l)) want.insert(l);
    }
    AuditReport r{};
    ASSERT_EQ(asset_audit_run(pkg.assets.c_str(), &r), 0);
    std::set<std::string> got;
    for (int i = 0; i < r.count; ++i)
        if (r.entries[i].category == AUDIT_ORPHAN) got.insert(r.entries[i].ref);
    EXPECT_EQ(got, want);
    // If find listed nothing and the audit reported nothing, the two empty sets would be equal;
    // this makes sure something was compared.
    EXPECT_FALSE(want.empty());
    audit_report_free(&r);
}

/* A link loop inside a content folder is not followed. */
TEST(AssetAudit, ALinkLoopIsNotFollowed) {
    ktest::TempDir tmp;
    fs::create_directories(tmp.file("quests/a"));
    ktest::write_file(tmp.file("quests/a/q.json"), R"({"id": "q"})");
    ktest::write_file(tmp.file("quests/a/stray.txt"), "x");
    // The link leads from quests/a back to quests. Were it followed, stray.txt would turn up again
    // as quests/a/loop/a/stray.txt and the count would not be 1.
    fs::create_directory_symlink(tmp.file("quests"), tmp.file("quests/a/loop"));
    AuditReport r{};
    ASSERT_EQ(asset_audit_run(tmp.path().c_str(), &r), 0);
    ASSERT_EQ(r.count, 1);
    EXPECT_STREQ(r.entries[0].ref, "quests/a/stray.txt");
    audit_report_free(&r);
}

}  // namespace
