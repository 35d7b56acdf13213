/*
 * Drives the duplicate-suppressing log and compares the lines that come out with the lines that
 * should. A message goes in under a place (file, function, line and an optional prefix), and the
 * table remembers the last message of that place. The tests read the result through a LogCapture,
 * through the check calls or from a dump file. The table is one object shared by the whole
 * process, so a test that needs it calls init_nodup_log first and the fixture closes what is left
 * over.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "k_nodup_log.h"
#include "k_plant_test_util.h"
#include "k_test_support.h"

namespace {

/* Every test starts and ends without the process-wide table. */
class NodupLog : public testing::Test {
protected:
    // Closing is guarded because close_nodup_log returns FALSE when there is no table.
    void SetUp() override {
        if (_k_nodup_table) close_nodup_log();
    }
    // Also runs after a failed ASSERT has ended a test early. A table left behind would make the
    // next init_nodup_log return FALSE.
    void TearDown() override {
        if (_k_nodup_table) close_nodup_log();
    }
};

/* The messages of the captured lines written from file, in order. */
std::vector<std::string> messages(const ktest::LogCapture &log, const std::string &file = "place.c") {
    std::vector<std::string> out;
    for (const std::string &line : log.lines()) {
        // Matches the ":place.c->" part of a written line. The library's own failure lines show
        // the place as "place.c:f:3", without the arrow, and are skipped here.
        const size_t at = line.find(":" + file + "->");
        if (at == std::string::npos) continue;
        // The first space after the match ends the place, so "place.c->f:1 same 1" yields "same 1"
        // with its inner space kept.
        out.push_back(line.substr(line.find(' ', at) + 1));
    }
    return out;
}

TEST_F(NodupLog, WithoutATableEveryMessageIsWritten) {
    ktest::LogCapture log(LOG_DEBUG);
    for (int i = 0; i < 3; i++) _k_nodup_log(LOG_INFO, "place.c", "f", 1, "same %d", 1);
    EXPECT_EQ(messages(log), (std::vector<std::string>{"same 1", "same 1", "same 1"}));
    EXPECT_EQ(check_k_log_dup("same 1", "place.c", "f", 1), K_NODUP_NO_TABLE);
}

TEST_F(NodupLog, APlaceWritesEachChangeOfItsMessageOnce) {
    ASSERT_EQ(init_nodup_log(0), TRUE);
    // A requested size of 0 selects 1024 buckets.
    EXPECT_EQ(_k_nodup_table->size, 1024u);
    ktest::LogCapture log(LOG_DEBUG);
    // One message is remembered per place, not a history: the second "a" and "b" are dropped, but
    // the later "a" is written again because "b" had replaced it.
    const char *sequence[] = {"a", "a", "b", "b", "a", "a"};
    for (const char *m : sequence) _k_nodup_log(LOG_WARNING, "place.c", "f", 10, "%s", m);
    EXPECT_EQ(messages(log), (std::vector<std::string>{"a", "b", "a"}));
    /* The line keeps the caller's level and place. */
    EXPECT_TRUE(log.contains("WARNING")) << log.text();
    EXPECT_TRUE(log.contains("place.c->f:10 a")) << log.text();

    EXPECT_EQ(check_k_log_dup("a", "place.c", "f", 10), K_NODUP_SAME);
    EXPECT_EQ(check_k_log_dup("b", "place.c", "f", 10), K_NODUP_CHANGED);
    EXPECT_EQ(check_k_log_dup("a", "place.c", "f", 11), K_NODUP_NEW);
}

TEST_F(NodupLog, PlacesAndPrefixesKeepSeparateMemories) {
    ASSERT_EQ(init_nodup_log(16), TRUE);
    ktest::LogCapture log(LOG_DEBUG);
    _k_nodup_log(LOG_ERR, "place.c", "f", 1, "m");
    _k_nodup_log(LOG_ERR, "place.c", "f", 2, "m");
    _k_nodup_log(LOG_ERR, "place.c", "g", 1, "m");
    _k_nodup_log_indexed(LOG_ERR, "p1", "place.c", "f", 1, "m");
    _k_nodup_log_indexed(LOG_ERR, "p2", "place.c", "f", 1, "m");
    // This call and the next repeat the p1 place and the bare place. The same text logged
    // elsewhere in between does not disturb them, so seven calls leave five lines.
    _k_nodup_log_indexed(LOG_ERR, "p1", "place.c", "f", 1, "m");
    _k_nodup_log(LOG_ERR, "place.c", "f", 1, "m");
    EXPECT_EQ(messages(log).size(), 5u);
    EXPECT_EQ(check_k_log_dup_indexed("m", "place.c", "f", 1, "p2"), K_NODUP_SAME);
    EXPECT_EQ(check_k_log_dup_indexed("m", "place.c", "f", 1, "p3"), K_NODUP_NEW);
    /* Keys are plain concatenations: f at line 12 and f1 at line 2 share one memory. */
    _k_nodup_log(LOG_ERR, "place.c", "f", 12, "shared");
    // Both calls build the key "place.cf12", so the second is taken for a repeat and the count
    // rises from 5 to 6, not 7.
    _k_nodup_log(LOG_ERR, "place.c", "f1", 2, "shared");
    EXPECT_EQ(messages(log).size(), 6u);
}

TEST_F(NodupLog, KeysAreTheConcatenatedPlace) {
    char *key = get_nodup_key("file.c", "func", 42);
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(key, "file.cfunc42");
    // The key is allocated for the caller, who must free it.
    free(key);
    key = get_nodup_indexed_key("file.c", "func", "pre", 7);
    ASSERT_NE(key, nullptr);
    // The prefix sits between function and line in the key, although the indexed log call takes it
    // before the file.
    EXPECT_STREQ(key, "file.cfuncpre7");
    free(key);
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_EQ(get_nodup_key(nullptr, "func", 1), nullptr);
    EXPECT_TRUE(log.contains("if( !(kstr) ) assert")) << log.text();
}

TEST_F(NodupLog, AFilteredMessageIsRememberedAllTheSame) {
    ASSERT_EQ(init_nodup_log(0), TRUE);
    {
        // This capture lets errors through, so the debug message is filtered out. The inner scope
        // ends it before the next capture opens.
        ktest::LogCapture quiet(LOG_ERR);
        _k_nodup_log(LOG_DEBUG, "place.c", "f", 1, "hidden");
        EXPECT_TRUE(messages(quiet).empty());
    }
    ktest::LogCapture log(LOG_DEBUG);
    _k_nodup_log(LOG_DEBUG, "place.c", "f", 1, "hidden");
    // The level would now let the message through, yet it is dropped: the filtered call had
    // already stored it.
    EXPECT_TRUE(messages(log).empty());
    EXPECT_EQ(check_k_log_dup("hidden", "place.c", "f", 1), K_NODUP_SAME);
}

TEST_F(NodupLog, EmptyingForgetsAndClosingReturnsToWritingAll) {
    ASSERT_EQ(init_nodup_log(0), TRUE);
    ktest::LogCapture log(LOG_DEBUG);
    _k_nodup_log(LOG_ERR, "place.c", "f", 1, "x");
    _k_nodup_log(LOG_ERR, "place.c", "f", 1, "x");
    EXPECT_EQ(empty_nodup_table(), TRUE);
    _k_nodup_log(LOG_ERR, "place.c", "f", 1, "x");
    // The first and third calls were written; the third only because emptying had removed the
    // memory of the first.
    EXPECT_EQ(messages(log).size(), 2u);
    // A second init is refused and the existing table stays, as the successful close below shows.
    EXPECT_EQ(init_nodup_log(0), FALSE);
    EXPECT_TRUE(log.contains("Could not allocate the internal hash table because it's already done"));
    EXPECT_EQ(close_nodup_log(), TRUE);
    EXPECT_EQ(_k_nodup_table, nullptr);
    _k_nodup_log(LOG_ERR, "place.c", "f", 1, "x");
    _k_nodup_log(LOG_ERR, "place.c", "f", 1, "x");
    // Without a table both repeats are written, which takes the count from 2 to 4.
    EXPECT_EQ(messages(log).size(), 4u);
    EXPECT_EQ(close_nodup_log(), FALSE);
    EXPECT_EQ(empty_nodup_table(), FALSE);
    EXPECT_TRUE(log.contains("if( !(_k_nodup_table) ) assert")) << log.text();
}

TEST_F(NodupLog, AMessageThatCannotBeFormattedWritesOnlyTheFailure) {
    ASSERT_EQ(init_nodup_log(0), TRUE);
    ktest::LogCapture log(LOG_DEBUG);
    const wchar_t bad[] = {static_cast<wchar_t>(0xD800), 0}; /* no multibyte form: vsnprintf fails */
    _k_nodup_log(LOG_ERR, "place.c", "f", 3, "%ls", bad);
    _k_nodup_log_indexed(LOG_ERR, "pre", "place.c", "f", 4, "%ls", bad);
    EXPECT_TRUE(log.contains("=>place.c:f:3 unable to parse '%ls', ")) << log.text();
    EXPECT_TRUE(log.contains("=>place.c:f:4 unable to parse 'pre:%ls', ")) << log.text();
    EXPECT_TRUE(messages(log).empty());
    // A message that failed to format leaves no key behind, so it cannot suppress a later one.
    EXPECT_EQ(_k_nodup_table->nb_keys, 0u);
}

/* Random (place, message) sequences: a line is written exactly when the place's last written
   message differs, whatever happens at the other places. */
TEST_F(NodupLog, RandomSequencesWriteExactlyTheChanges) {
    // There are up to 3 * 5 * 3 = 45 places (no prefix, p0 or p1), far more than the seven buckets
    // asked for, so keys have to share buckets.
    ASSERT_EQ(init_nodup_log(7), TRUE);
    std::mt19937 rng(3);
    std::map<std::string, std::string> last;
    std::vector<std::string> want;
    ktest::LogCapture log(LOG_DEBUG);
    const char *funcs[] = {"alpha", "beta", "gamma"};
    for (int i = 0; i < 3000; i++) {
        const char *func = funcs[rng() % 3];
        const int line = static_cast<int>(rng() % 5);
        const bool indexed = rng() % 4 == 0;
        const std::string prefix = "p" + std::to_string(rng() % 2);
        const std::string message = "message " + std::to_string(rng() % 3);
        // The model's separators keep places apart. The real keys stay distinct too, such as
        // "place.calpha3" and "place.calphap03", because lines have one digit and names contain
        // none.
        const std::string place = std::string(func) + ":" + std::to_string(line) + (indexed ? "/" + prefix : "");
        if (indexed)
            _k_nodup_log_indexed(LOG_ERR, prefix.c_str(), "place.c", func, line, "%s", message.c_str());
        else
            _k_nodup_log(LOG_ERR, "place.c", func, line, "%s", message.c_str());
        auto found = last.find(place);
        if (found == last.end() || found->second != message) want.push_back(message);
        last[place] = message;
        // Table and model are emptied together after steps 999, 1999 and 2999, so the first
        // message of a place is expected again afterwards.
        if (i % 1000 == 999) {
            ASSERT_EQ(empty_nodup_table(), TRUE);
            last.clear();
        }
    }
    EXPECT_EQ(messages(log), want);
}

/* ---------------------------------------------------------------------------------------- */
/* Dump                                                                                      */
/* ---------------------------------------------------------------------------------------- */

TEST_F(NodupLog, DumpWritesOneLinePerPlaceInBucketOrder) {
    ASSERT_EQ(init_nodup_log(4), TRUE);
    {
        ktest::LogCapture quiet(LOG_QUIET);
        // Ten places in four buckets make some lists longer than one node, so the dump has to
        // follow them.
        for (int line = 0; line < 10; line++) _k_nodup_log(LOG_ERR, "place.c", "f", line, "message %d", line * 11);
        _k_nodup_log(LOG_ERR, "place.c", "f", 0, "replaced");
    }
    std::string want;
    // The expected text is read from the table itself, bucket by bucket and in list order, since
    // the order depends on the hash.
    for (size_t i = 0; i < _k_nodup_table->size; i++) {
        list_foreach(lnode, _k_nodup_table->hash_table[i])
            want += std::string(static_cast<HASH_NODE *>(lnode->ptr)->data.string) + "\n";
    }
    ktest::TempDir dir;
    // Old content shows that a dump replaces the file and does not append to it.
    ktest::write_file(dir.file("dump.txt"), "old dump\n");
    EXPECT_EQ(dump_nodup_log(dir.file("dump.txt").c_str()), TRUE);
    const std::string got = ktest::read_file(dir.file("dump.txt"));
    EXPECT_EQ(got, want);
    EXPECT_NE(got.find("replaced\n"), std::string::npos);
    EXPECT_EQ(got.find("message 0\n"), std::string::npos);
    EXPECT_EQ(got.find("place.c"), std::string::npos); /* no keys */
    // The -A option lists dot files too, so a leftover temporary file would show up under either
    // kind of name.
    EXPECT_EQ(ktest::run_command("test \"$(ls -A '" + dir.path() + "')\" = dump.txt"), 0) << "nothing beside the dump";
    EXPECT_EQ(dump_nodup_log(nullptr), FALSE);
    close_nodup_log();
    EXPECT_EQ(dump_nodup_log(dir.file("dump.txt").c_str()), FALSE);
}

TEST_F(NodupLog, DumpNeverWritesThroughAPlantedLink) {
    ASSERT_EQ(init_nodup_log(0), TRUE);
    _k_nodup_log(LOG_DEBUG, "place.c", "f", 1, "secret place");
    // The helper receives the dump as a function from a path to success, and runs it against its
    // planted links.
    ktest::expect_save_ignores_planted_links([](const std::string &path) { return dump_nodup_log(path.c_str()) == TRUE; });
}

TEST_F(NodupLog, AFailedWriteOrRenameIsReportedAndKeepsTheOldDump) {
    ASSERT_EQ(init_nodup_log(0), TRUE);
    {
        ktest::LogCapture quiet(LOG_QUIET);
        // A 20000-character message makes the dump much larger than the 1024-byte limit set below.
        _k_nodup_log(LOG_ERR, "place.c", "f", 1, "%s", std::string(20000, 'm').c_str());
    }
    ktest::TempDir dir;
    const std::string path = dir.file("dump.txt");
    ktest::write_file(path, "old dump\n");
    /* Writes beyond the file size limit fail (the signal it raises is ignored). */
    const int status = ktest::run_in_child([&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        // The child's result tells the cases apart: 0 for a reported failure, 1 for a dump that
        // claimed success, 2 when the limit could not be set.
        return dump_nodup_log(path.c_str()) == FALSE ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ktest::read_file(path), "old dump\n");

    /* A directory in the way of the rename. */
    const std::string blocked = dir.file("blocked");
    ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
    // An entry inside keeps the directory from being removed by a plain rmdir to make room.
    ASSERT_EQ(mkdir((blocked + "/inside").c_str(), 0700), 0);
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(dump_nodup_log(blocked.c_str()), FALSE);
    EXPECT_TRUE(log.contains("could not write " + blocked + ", kept as it was: ")) << log.text();
    // Just the directory and the earlier dump may remain, so the temporary file must be gone after
    // the failed rename.
    EXPECT_EQ(ktest::run_command("test \"$(ls -A '" + dir.path() + "')\" = \"$(printf 'blocked\\ndump.txt')\""), 0)
        << "no new file left";

    /* A folder that does not exist: the new file cannot be made. */
    log.clear();
    EXPECT_EQ(dump_nodup_log(dir.file("none/dump.txt").c_str()), FALSE);
    // The new file is made beside the target under its name plus a ".tmp-" suffix, so a missing
    // folder already fails at this step.
    EXPECT_TRUE(log.contains("could not create file " + dir.file("none/dump.txt") + ".tmp-* with 0644 permissions"))
        << log.text();
}

}  // namespace
