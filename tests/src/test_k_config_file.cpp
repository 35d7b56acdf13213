/*
 * Exercises loading, querying and writing of ini-style config files. Most tests build a Loaded,
 * which writes a text to a temporary file, loads it and keeps the record, the error count and the
 * error log; the test then asks for sections and entries by name and position, counted from 0. The
 * writing tests pass such a record to write_config_file and compare the bytes on disk, or load
 * them again. Entries ahead of a first header belong to the section __DEFAULT__.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "k_config_file.h"
#include "k_log.h"
#include "k_test_support.h"

namespace {

/* Loads text as a file; the record, the error count and the log. */
struct Loaded {
    ktest::TempDir tmp;
    CONFIG_FILE *cfg = nullptr;
    // Has to start at 0, because the loader adds to the count it is given instead of resetting it.
    int errors = 0;
    std::string log;
    explicit Loaded(const std::string &text) {
        ktest::write_file(tmp.file("test.ini"), text);
        // The capture ends with the constructor, so log holds only what loading reported; a test
        // that wants messages of later calls needs a LogCapture of its own.
        ktest::LogCapture capture(LOG_ERR);
        cfg = load_config_file(tmp.file("test.ini").c_str(), &errors);
        log = capture.text();
    }
    ~Loaded() {
        if (cfg) destroy_config_file(&cfg);
    }
    // NULL comes back for a missing section or entry and also for an entry without a value, so a
    // test that must tell these apart asks for the entry count as well.
    const char *value(const char *section, size_t spos, const char *name, size_t epos) {
        return get_config_section_value(cfg, section, spos, name, epos);
    }
};

// Constructing a std::string from a null pointer is undefined, so NULL becomes a visible marker
// text.
std::string str(const char *s) { return s ? std::string(s) : std::string("<NULL>"); }

struct ValueCase {
    const char *line;
    const char *want; /* nullptr: a NULL value; "<absent>": no entry at all */
    int errors;
    const char *message;
};

TEST(LoadConfigFile, ValueRulesAsOneTable) {
    const ValueCase cases[] = {
        {"name = value", "value", 0, nullptr},
        {"path = C:\\dir=x", "C:\\dir=x", 0, nullptr},
        {"name = value ; note", "value", 0, nullptr},
        {"name=value#note", "value", 0, nullptr},
        {"name = \"a;b\" # note", "a;b", 0, nullptr},
        {"name = '  x  '", "  x", 0, nullptr},
        {"name = \"\"", "", 0, nullptr},
        {"name =", nullptr, 0, nullptr},
        {"name = # note", nullptr, 0, nullptr},
        {"name = \"open only", nullptr, 0, nullptr},
        {"name = it's", "<absent>", 1, "Only one delimiter found at line 1 of "},
        {"name = x # it's", "<absent>", 1, "Only one delimiter found at line 1 of "},
        {"   name   =   spaced out   ", "spaced out", 0, nullptr},
        {"name = say \"hi\" there", "hi", 0, nullptr},
        {"name = \"say \"hi\" there\"", "say \"hi\" there", 0, nullptr},
        {"name\t=\ttab\r", "tab", 0, nullptr},
    };
    for (const ValueCase &c : cases) {
        Loaded l(std::string(c.line) + "\n");
        ASSERT_NE(l.cfg, nullptr) << c.line;
        EXPECT_EQ(l.errors, c.errors) << c.line;
        const std::string name = strncmp(c.line, "path", 4) == 0 ? "path" : "name";
        const size_t count = get_nb_config_file_sections_entries(l.cfg, "__DEFAULT__", 0, name.c_str());
        // A null want must not reach the std::string constructor; as an empty string it falls to
        // the branch below, where one entry with a NULL value is expected.
        if (std::string(c.want ? c.want : "") == "<absent>") {
            EXPECT_EQ(count, 0u) << c.line;
        } else {
            EXPECT_EQ(count, 1u) << c.line;
            EXPECT_EQ(str(l.value("__DEFAULT__", 0, name.c_str(), 0)), str(c.want)) << c.line;
        }
        if (c.message) {
            EXPECT_NE(l.log.find(c.message), std::string::npos) << c.line << ": " << l.log;
        }
    }
}

TEST(LoadConfigFile, BadLinesAreCountedAndSkipped) {
    struct Case {
        const char *text;
        int errors;
        const char *message;
    };
    const Case cases[] = {
        {"=value\n", 1, "couldn't find entry name at line 1 of "},
        {"just text\n", 1, "couldn't find entry separator '=' at line 1 of "},
        {"[abc\n", 1, "coulnd't find end of section at line 1 of "},
        {"[ ]\n", 1, "section without name at line 1"},
        {"# comment\n; other\n\n   \nok=1\nbad\n", 1, "at line 6 of "},
        {"", 0, nullptr},
    };
    for (const Case &c : cases) {
        Loaded l(c.text);
        ASSERT_NE(l.cfg, nullptr) << c.text;
        EXPECT_EQ(l.errors, c.errors) << c.text;
        if (c.message) {
            EXPECT_NE(l.log.find(c.message), std::string::npos) << c.text << ": " << l.log;
        }
    }
    // An empty file still yields the implicit __DEFAULT__; a null name counts sections of every
    // name.
    Loaded empty("");
    EXPECT_EQ(get_nb_config_file_sections(empty.cfg, nullptr), 1u);
    EXPECT_EQ(get_nb_config_file_sections(empty.cfg, "__DEFAULT__"), 1u);
}

// Values can be secrets, so a message may quote a line only up to its separator: the log shows
// "password =" and stops there.
TEST(LoadConfigFile, LogsNoValueOfABadLine) {
    Loaded l("[db]\n password = it's-secret\n=hunter2\n");
    EXPECT_EQ(l.errors, 2);
    EXPECT_EQ(l.log.find("secret"), std::string::npos) << l.log;
    EXPECT_EQ(l.log.find("hunter2"), std::string::npos) << l.log;
    EXPECT_NE(l.log.find("(string: password =)"), std::string::npos) << l.log;
}

TEST(LoadConfigFile, KeepsEveryOccurrenceAndEverySection) {
    std::string text = "a=1\na=2\n[s]\nx=first\n[ ]\nlost=no\n[s]\nx=second\n[abc] tail\nk=v\n";
    for (int i = 0; i < 11; ++i) text += "[many]\na=" + std::to_string(i) + "\n";
    text += "[many]\n";
    for (int i = 0; i < 11; ++i) text += "a=v" + std::to_string(i) + "\n";
    // Name a with position 10 and name a1 with position 0 both spell a10 when joined, so a lookup
    // keyed on the joined text would mix them up.
    text += "a1=other\n";
    Loaded l(text);
    ASSERT_NE(l.cfg, nullptr);
    EXPECT_EQ(l.errors, 1);
    EXPECT_EQ(str(l.value("__DEFAULT__", 0, "a", 0)), "1");
    EXPECT_EQ(str(l.value("__DEFAULT__", 0, "a", 1)), "2");
    EXPECT_EQ(get_nb_config_file_sections_entries(l.cfg, "__DEFAULT__", 0, "a"), 2u);
    EXPECT_EQ(get_nb_config_file_sections(l.cfg, "s"), 2u);
    EXPECT_EQ(str(l.value("s", 0, "x", 0)), "first");
    EXPECT_EQ(str(l.value("s", 0, "lost", 0)), "no"); /* the nameless header kept the section */
    EXPECT_EQ(str(l.value("s", 1, "x", 0)), "second");
    EXPECT_EQ(str(l.value("abc", 0, "k", 0)), "v");
    /* Eleven values of a and a name a1 live side by side. */
    const size_t last = get_nb_config_file_sections(l.cfg, "many") - 1;
    EXPECT_EQ(get_nb_config_file_sections_entries(l.cfg, "many", last, "a"), 11u);
    EXPECT_EQ(str(l.value("many", last, "a", 10)), "v10");
    EXPECT_EQ(str(l.value("many", last, "a", 1)), "v1");
    EXPECT_EQ(str(l.value("many", last, "a1", 0)), "other");
    EXPECT_EQ(get_nb_config_file_sections_entries(l.cfg, "many", last, "a1"), 1u);
    EXPECT_EQ(get_nb_config_file_sections_entries(l.cfg, "nope", 0, "a"), 0u);
}

// The position is first held against the number of all sections, here __DEFAULT__, s, t and t, so
// 4 is out of range. Position 1 passes that check although there is only one s, and the search by
// name then fails with its own message.
TEST(LoadConfigFile, SectionPositionIsBoundedByAllSections) {
    Loaded l("[s]\nx=1\n[t]\n[t]\n");
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_EQ(l.value("s", 4, "x", 0), nullptr);
    EXPECT_TRUE(log.contains("section_position (4) is higher than the number of item in list (4)"));
    EXPECT_EQ(l.value("s", 1, "x", 0), nullptr);
    EXPECT_TRUE(log.contains("section s not found"));
    EXPECT_EQ(l.value("s", 0, "x", 1), nullptr);
    EXPECT_EQ(str(l.value("s", 0, "x", 0)), "1");
}

TEST(LoadConfigFile, LongLineIsReadAsTwoLines) {
    const std::string second(1500 - 1023, 'y');
    Loaded l("a=" + std::string(1021, 'x') + second + "\n");
    EXPECT_EQ(str(l.value("__DEFAULT__", 0, "a", 0)), std::string(1021, 'x'));
    EXPECT_EQ(l.errors, 1);
    EXPECT_NE(l.log.find("couldn't find entry separator '=' at line 2 of "), std::string::npos) << l.log;
}

TEST(LoadConfigFile, MissingFileIsCountedAndNull) {
    ktest::LogCapture log(LOG_ERR);
    int errors = 5;
    EXPECT_EQ(load_config_file("/nonexistent/x.ini", &errors), nullptr);
    EXPECT_EQ(errors, 6);
    EXPECT_TRUE(log.contains("Unable to open /nonexistent/x.ini: No such file or directory"));
    EXPECT_EQ(load_config_file(nullptr, &errors), nullptr);
}

// An entry is written as its name plus its position among the values of that name, so the first a
// becomes a0.
TEST(WriteConfigFile, WritesNameAndOccurrenceUnderItsHeader) {
    Loaded l("a=1\n");
    const std::string out = l.tmp.file("out.ini");
    ASSERT_TRUE(write_config_file(l.cfg, out.c_str()));
    EXPECT_EQ(ktest::read_file(out), "[__DEFAULT__]\na0=1\n");
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Comment signs, leading blanks and quotes would be cut or refused if written bare, so these
// values come back only if the writer quotes them. An entry without a value is left out: empty has
// one entry before and none after.
TEST(WriteConfigFile, LoadWriteLoadKeepsEveryValue) {
    Loaded l("top=level\n[s]\nq = \"a;b\" # c\nlead = '  x'\nsq = \"it's\"\ndq = 'say \"hi\"'\nh = \"#hash\"\n"
             "empty =\neq = k=v\n[s]\nq=again\n[t]\nn1=1\nn1=2\n[u]\n");
    ASSERT_EQ(l.errors, 0);
    const std::string out = l.tmp.file("out.ini");
    ASSERT_TRUE(write_config_file(l.cfg, out.c_str()));
    int errors = 0;
    // The loader opens its own __DEFAULT__ and then meets the written header of that name, so top0
    // is found at section position 1, not 0.
    CONFIG_FILE *back = load_config_file(out.c_str(), &errors);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(errors, 0) << ktest::read_file(out);
    /* Names come back with their occurrence numbers; consecutive sections of one name share a header. */
    EXPECT_EQ(str(get_config_section_value(back, "__DEFAULT__", 1, "top0", 0)), "level");
    EXPECT_EQ(str(get_config_section_value(back, "s", 0, "q0", 0)), "a;b");
    EXPECT_EQ(str(get_config_section_value(back, "s", 0, "q0", 1)), "again");
    EXPECT_EQ(str(get_config_section_value(back, "s", 0, "lead0", 0)), "  x");
    EXPECT_EQ(str(get_config_section_value(back, "s", 0, "sq0", 0)), "it's");
    EXPECT_EQ(str(get_config_section_value(back, "s", 0, "dq0", 0)), "say \"hi\"");
    EXPECT_EQ(str(get_config_section_value(back, "s", 0, "h0", 0)), "#hash");
    EXPECT_EQ(str(get_config_section_value(back, "s", 0, "eq0", 0)), "k=v");
    EXPECT_EQ(get_nb_config_file_sections_entries(back, "s", 0, "empty0"), 0u);
    EXPECT_EQ(str(get_config_section_value(back, "t", 0, "n10", 0)), "1");
    EXPECT_EQ(str(get_config_section_value(back, "t", 0, "n11", 0)), "2");
    EXPECT_EQ(get_nb_config_file_sections(back, "u"), 0u); /* a section without values writes nothing */
    destroy_config_file(&back);
}

// The record is refused before the target is touched, so a failed call cannot empty an existing
// file.
TEST(WriteConfigFile, RefusesARecordWithoutSectionsAndLeavesTheFile) {
    ktest::TempDir tmp;
    ktest::write_file(tmp.file("keep.ini"), "old=1\n");
    CONFIG_FILE bare{};
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_FALSE(write_config_file(&bare, tmp.file("keep.ini").c_str()));
    EXPECT_TRUE(log.contains("No config file for cfg_file"));
    EXPECT_EQ(ktest::read_file(tmp.file("keep.ini")), "old=1\n");
    EXPECT_FALSE(write_config_file(nullptr, tmp.file("keep.ini").c_str()));
    EXPECT_FALSE(write_config_file(&bare, nullptr));
}

TEST(WriteConfigFile, WriteFailingPartWayLeavesTheOldFileIntact) {
    std::string text = "[big]\n";
    for (int i = 0; i < 2000; ++i) text += "key" + std::to_string(i) + " = " + std::string(40, 'v') + "\n";
    Loaded l(text);
    const std::string target = l.tmp.file("target.ini");
    ktest::write_file(target, "precious=1\n");
    // The limit holds for a whole process, and lowering the hard limit cannot be undone without
    // privilege, so a child sets it. Exit 0 means the write failed as wanted, 1 that it succeeded,
    // 2 that the limit could not be set.
    const int status = ktest::run_in_child([&] {
        // Going over the limit raises SIGXFSZ, which would end the process; when it is ignored,
        // the write call returns an error instead.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
        return write_config_file(l.cfg, target.c_str()) ? 1 : 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ktest::read_file(target), "precious=1\n");
    std::vector<std::string> left;
    // The -A option lists dot files too, so a leftover temporary file would show up.
    ASSERT_TRUE(ktest::command_lines("ls -A '" + l.tmp.path() + "'", &left));
    EXPECT_EQ(left, (std::vector<std::string>{"target.ini", "test.ini"}));
}

TEST(WriteConfigFile, ReplacesALinkInsteadOfWritingThroughIt) {
    Loaded l("a=1\n");
    ktest::write_file(l.tmp.file("elsewhere"), "untouched\n");
    ASSERT_EQ(symlink(l.tmp.file("elsewhere").c_str(), l.tmp.file("cfg.ini").c_str()), 0);
    ASSERT_TRUE(write_config_file(l.cfg, l.tmp.file("cfg.ini").c_str()));
    EXPECT_EQ(ktest::read_file(l.tmp.file("elsewhere")), "untouched\n");
    EXPECT_EQ(ktest::read_file(l.tmp.file("cfg.ini")), "[__DEFAULT__]\na0=1\n");
}

// Since the pointer is set to null, the destructor of Loaded skips its own call afterwards.
TEST(DestroyConfigFile, ClearsThePointerAndRefusesNull) {
    Loaded l("a=1\n");
    EXPECT_TRUE(destroy_config_file(&l.cfg));
    EXPECT_EQ(l.cfg, nullptr);
    EXPECT_FALSE(destroy_config_file(&l.cfg));
    EXPECT_FALSE(destroy_config_file(nullptr));
}

}  // namespace
