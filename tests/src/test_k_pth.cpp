/*
 * Loads checkpoint files generated by a Python script and compares each tensor with a text list
 * that the script wrote beside it. The script runs once for the whole suite into a shared
 * temporary directory, and each test first asserts that it succeeded. Good files must match in
 * names, shapes and float bits without logging anything; damaged or unsupported ones must give
 * null and the expected log line. A last group of checks covers the lookup by name and null
 * arguments.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "k_log.h"
#include "k_pth.h"
#include "k_test_support.h"

namespace {

// k_pth_free wants the address of a pointer, so the deleter hands it its own parameter. unique_ptr
// does not call the deleter for null, which makes a failed load harmless here.
struct PthFree {
    void operator()(K_PTH *p) const { k_pth_free(&p); }
};
using PthPtr = std::unique_ptr<K_PTH, PthFree>;

/* Checkpoints written once for the program by tests/src/data/pth_fixtures.py: python3's pickle
   through stand-in torch modules, zipfile, and a few pickles written opcode by opcode. Each
   NAME.want lists the tensors python3 expects, their floats as bit patterns. */
class Pth : public ::testing::Test {
protected:
    // Called by googletest once before the first test of the suite. The outcome is kept in built_
    // and asserted in SetUp, so each test reports a failed script.
    static void SetUpTestSuite() {
        dir_ = new ktest::TempDir();
        built_ = ktest::run_command(ktest::python3() + " '" + ktest::test_dir() + "/src/data/pth_fixtures.py' build '" +
                                    dir_->path() + "'") == 0;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // A fatal failure here keeps the test body from running, so no test looks for files that were
    // not written.
    void SetUp() override { ASSERT_TRUE(built_) << "the fixture script failed"; }

    static std::string path(const std::string &name) { return dir_->file(name + ".pt"); }

    static ktest::TempDir *dir_;
    static bool built_;
};
ktest::TempDir *Pth::dir_ = nullptr;
bool Pth::built_ = false;

// A line holds the name, a tab, the number of dimensions with the sizes, a tab and the values as
// hexadecimal words. "2 2 3" between the tabs means two dimensions of 2 and 3, so six words must
// follow.
void expect_like_python(const K_PTH *pth, const std::string &want_text) {
    std::vector<std::string> lines;
    std::istringstream in(want_text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Has to be fatal, as the loop below uses the line number as an index into tensors.
    ASSERT_EQ(pth->nb_tensors, lines.size());
    for (size_t i = 0; i < lines.size(); i++) {
        const K_PTH_TENSOR &t = pth->tensors[i];
        const size_t tab1 = lines[i].find('\t'), tab2 = lines[i].find('\t', tab1 + 1);
        // Cut to 120 characters because a line carries all values of its tensor, which may be tens
        // of thousands.
        SCOPED_TRACE(lines[i].substr(0, 120));
        EXPECT_EQ(std::string(t.name), lines[i].substr(0, tab1));
        std::istringstream shape(lines[i].substr(tab1 + 1, tab2 - tab1 - 1));
        int ndim = -1;
        shape >> ndim;
        ASSERT_EQ(t.ndim, ndim);
        // Starting at 1 gives a scalar without dimensions one element, while any size of 0 makes
        // the product 0.
        uint64_t numel = 1;
        for (int d = 0; d < K_PTH_MAX_DIMS; d++) {
            uint64_t size = 0;
            if (d < ndim) shape >> size;
            // Entries past ndim are expected to be 0, as size keeps its starting value there.
            EXPECT_EQ(t.shape[d], size) << "dimension " << d;
            if (d < ndim) numel *= size;
        }
        ASSERT_EQ(t.numel, numel);
        ASSERT_NE(t.data, nullptr);
        std::istringstream values(lines[i].substr(tab2 + 1));
        for (uint64_t e = 0; e < numel; e++) {
            std::string hex;
            values >> hex;
            uint32_t bits;
            // Compared as bits because a float comparison would fail for equal NaNs and would
            // accept -0.0 for 0.0. The word 3f800000 stands for 1.0f, for instance.
            memcpy(&bits, &t.data[e], sizeof bits);
            ASSERT_EQ(bits, std::stoul(hex, nullptr, 16)) << "element " << e;
        }
    }
}

/* f32, f64, f16, bf16, a transposed view, an offset, a shared storage, a scalar, a zero size, a
   parameter, nesting, protocols 2 and 4, a data.pkl at the top level, all 65536 half patterns
   (against struct 'e'; NaNs by their bits), the integer opcodes and the memo. */
TEST_F(Pth, TensorsEqualWhatPythonPickled) {
    const char *names[] = {"main_p2",      "main_p4",      "toplevel",    "deep32",      "half_all",
                           "duplicate_names", "int_binint1", "int_binint2", "int_binint",  "int_long1",
                           "int_long1_8",  "binint2_unsigned", "memo",    "zero_stride_small"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        // A new capture for each file, so that the empty log required at the end of the round
        // speaks for this file alone.
        ktest::LogCapture log(LOG_DEBUG);
        PthPtr pth(k_pth_load(path(name).c_str()));
        ASSERT_TRUE(pth) << log.text();
        expect_like_python(pth.get(), ktest::read_file(dir_->file(std::string(name) + ".want")));
        EXPECT_EQ(log.text(), "");
    }
}

TEST_F(Pth, FailuresLeaveNothingAndLogTheirOwnMessages) {
    struct Case {
        const char *name;
        const char *message; /* "" when the loader logs nothing of its own */
    };
    // Where a message holds %s, the loop below puts in the path of the case's file before
    // searching the log. The last name has no file at all and expects the same message as an
    // archive without data.pkl.
    const Case cases[] = {
        {"deep33", ""},
        {"deep33_string", ""},
        {"long_name", ""},
        {"long_storage", "pth: ids has storage of type torch LongStorage, not read"},
        {"long1_minus1", ""}, /* a storage offset of -1 */
        {"long1_len9", "pth: the pickle in %s could not be read"},
        {"memo_missing", "pth: the pickle in %s could not be read"},
        {"int_text", "pth: pickle opcode 0x49 at 6 is not read"},
        {"no_stop", "pth: the pickle in %s could not be read"},
        {"empty_pickle", "pth: the pickle in %s could not be read"},
        {"stop_on_mark", "pth: the pickle in %s could not be read"},
        {"storage_count_negative", "pth: the pickle in %s could not be read"},
        {"past_storage", ""},
        {"storage_count_overflow", ""},
        {"zero_stride_huge", ""},
        {"nine_dims", ""},
        {"missing_member", ""},
        {"short_member", ""},
        {"no_pickle", "pth: %s is not a checkpoint this reads (no data.pkl)"},
        {"no such file", "pth: %s is not a checkpoint this reads (no data.pkl)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string message = c.message;
        const size_t at = message.find("%s");
        if (at != std::string::npos) message.replace(at, 2, path(c.name));
        ktest::LogCapture log(LOG_DEBUG);
        K_PTH *pth = k_pth_load(path(c.name).c_str());
        EXPECT_EQ(pth, nullptr);
        // pth is null here unless the check above failed, so this also shows that freeing a null
        // record through its address is accepted.
        k_pth_free(&pth);
        // An empty message allows log lines from other code, but none with the loader's own "pth:"
        // prefix.
        if (message.empty()) {
            EXPECT_FALSE(log.contains("pth:")) << log.text();
        } else {
            EXPECT_TRUE(log.contains(message)) << log.text();
        }
    }
    /* The opcode message comes first, then the pickle's. */
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(k_pth_load(path("int_text").c_str()), nullptr);
    // Fatal, because the next line reads the second entry.
    ASSERT_EQ(log.lines().size(), 2u) << log.text();
    EXPECT_NE(log.lines()[1].find("could not be read"), std::string::npos);
}

TEST_F(Pth, FindTakesTheFirstOfAName) {
    PthPtr pth(k_pth_load(path("duplicate_names").c_str()));
    ASSERT_TRUE(pth);
    ASSERT_EQ(pth->nb_tensors, 2u);
    EXPECT_STREQ(pth->tensors[1].name, "a.b");
    // Both tensors are named "a.b", so the addresses are compared: equal names alone would not
    // tell which one was found.
    EXPECT_EQ(k_pth_find(pth.get(), "a.b"), &pth->tensors[0]);
    EXPECT_EQ(pth->tensors[0].data[0], 1.0f);
    // The name must match in full; "a" is just the beginning of "a.b".
    EXPECT_EQ(k_pth_find(pth.get(), "a"), nullptr);
    EXPECT_EQ(k_pth_find(pth.get(), nullptr), nullptr);
    EXPECT_EQ(k_pth_find(nullptr, "a.b"), nullptr);

    PthPtr main(k_pth_load(path("main_p4").c_str()));
    ASSERT_TRUE(main);
    const K_PTH_TENSOR *empty = k_pth_find(main.get(), "empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->numel, 0u);
    // A tensor with a zero size still has a non-null data pointer, so a null data cannot be used
    // to recognise an empty tensor.
    EXPECT_NE(empty->data, nullptr);
    EXPECT_NE(k_pth_find(main.get(), "model.layer.weight"), nullptr);
    EXPECT_EQ(k_pth_find(main.get(), "model.note"), nullptr) << "a string is no tensor";

    ktest::LogCapture log(LOG_DEBUG);
    // A null path is refused without a log line, unlike a path to a file that does not exist.
    EXPECT_EQ(k_pth_load(nullptr), nullptr);
    EXPECT_EQ(log.text(), "");
    k_pth_free(nullptr);
}

}  // namespace
