/*
 * Tests the fixed-size definition table and its id index, the typed JSON getters, and the
 * functions that read, list, walk and set aside files. A record enters a table in steps:
 * def_table_next_slot hands out a zeroed slot, the caller fills in the id, and def_table_commit
 * counts the record. The file tests work in temporary folders and check order, path limits and log
 * text. The locale test parses in a forked child, so the locale of the test process itself never
 * changes.
 */
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "def_table.h"
#include "k_test_support.h"

namespace fs = std::filesystem;

namespace {

// The value field lets a test see whether a whole record was zeroed and not just its id.
struct ToyDef {
    char id[DEF_ID_SIZE];
    int value;
};

TEST(DefKinds, RowsFollowKindOrder) {
    for (int k = 0; k < DEF_KIND_COUNT; ++k) {
        const DEF_KIND_INFO *info = def_kind_info(k);
        ASSERT_NE(info, nullptr);
        // A kind is also the position of its row. A row added in the wrong place would hand one
        // kind the folder and capacity of another, and this comparison catches it.
        EXPECT_EQ(info->kind, k);
        EXPECT_GT(info->capacity, 0);
        EXPECT_NE(info->source, nullptr);
        EXPECT_NE(info->log_prefix, nullptr);
    }
    EXPECT_EQ(def_kind_info(-1), nullptr);
    EXPECT_EQ(def_kind_info(DEF_KIND_COUNT), nullptr);
    EXPECT_STREQ(def_kind_info(DEF_KIND_ARROW)->source, "ammo/arrows");
    EXPECT_EQ(def_kind_info(DEF_KIND_NPC)->capacity, 2048);
}

TEST(DefTable, IndexMadeLateHoldsEveryLoadedRecord) {
    static ToyDef records[8];
    // The capacity of 8 comes from the array itself. Zero buckets keep the index from being made,
    // so the first lookups have to scan the records.
    DEF_TABLE t = DEF_TABLE_INIT(records, 0);
    ASSERT_EQ(t.capacity, 8);
    for (const char *id : {"a", "b", "c"}) {
        ToyDef *r = static_cast<ToyDef *>(def_table_next_slot(&t));
        def_copy_text(r->id, sizeof r->id, id);
        def_table_commit(&t);
    }
    EXPECT_EQ(t.index, nullptr);
    EXPECT_EQ(def_table_find(&t, "b"), &records[1]); /* found by scanning */

    /* The index comes into being after records exist (as after a failed creation): it must
       know them all, since it alone answers find once it exists. */
    t.index_buckets = 16;
    ToyDef *r = static_cast<ToyDef *>(def_table_next_slot(&t));
    def_copy_text(r->id, sizeof r->id, "d");
    def_table_commit(&t);
    ASSERT_NE(t.index, nullptr);
    // Four keys means that a, b and c were added along with d when the index was made.
    EXPECT_EQ(t.index->nb_keys, 4u);
    for (int i = 0; i < t.count; ++i) EXPECT_EQ(def_table_find(&t, records[i].id), def_table_get(&t, i));
    EXPECT_EQ(def_table_find(&t, "zz"), nullptr);
    EXPECT_EQ(def_table_find(&t, nullptr), nullptr);
    /* An id of the longest stored length is found; one a byte longer names nothing, even when its
       first bytes are a stored id, and neither does a huge one. */
    const std::string longest(DEF_ID_SIZE - 1, 'l');
    // This is DEF_ID_SIZE - 1 letters, the most that fits with the terminator, so it is stored
    // whole and find can match it.
    r = static_cast<ToyDef *>(def_table_next_slot(&t));
    def_copy_text(r->id, sizeof r->id, longest.c_str());
    def_table_commit(&t);
    EXPECT_EQ(def_table_find(&t, longest.c_str()), def_table_get(&t, t.count - 1));
    EXPECT_EQ(def_table_find(&t, (longest + "l").c_str()), nullptr);
    EXPECT_EQ(def_table_find(&t, std::string(8u << 20, 'l').c_str()), nullptr);

    // Five records are in by now, so this adds three more, "x5" to "x7", and fills the table.
    // After that next_slot has to return null.
    for (int i = t.count; i < t.capacity; ++i) {
        r = static_cast<ToyDef *>(def_table_next_slot(&t));
        snprintf(r->id, sizeof r->id, "x%d", i);
        def_table_commit(&t);
    }
    EXPECT_EQ(def_table_next_slot(&t), nullptr);
    EXPECT_EQ(def_table_get(&t, -1), nullptr);
    // Valid positions are 0 to 7, so 8 is the first one past the records.
    EXPECT_EQ(def_table_get(&t, 8), nullptr);

    def_table_clear(&t);
    EXPECT_EQ(t.count, 0);
    EXPECT_EQ(t.index, nullptr);
    EXPECT_EQ(records[0].id[0], '\0');
    EXPECT_EQ(def_table_find(&t, "a"), nullptr);
}

TEST(DefTable, DuplicatesAreComparedInTheirCutForm) {
    static ToyDef records[4];
    DEF_TABLE t = DEF_TABLE_INIT(records, 4);
    // The suffixes start at byte 71, beyond the 63 bytes that are stored. "-one" and "-two"
    // therefore cut to the same id of 63 letters.
    const std::string stem(70, 'L');
    ToyDef *r = static_cast<ToyDef *>(def_table_next_slot(&t));
    def_copy_text(r->id, sizeof r->id, (stem + "-one").c_str());
    def_table_commit(&t);
    EXPECT_EQ(strlen(records[0].id), 63u);
    // has_id cuts its argument before comparing, so a loader can ask with the raw id from a file.
    // find does not cut, and the same long text gets null from it below.
    EXPECT_TRUE(def_table_has_id(&t, (stem + "-two").c_str()));
    EXPECT_TRUE(def_table_has_id(&t, stem.substr(0, 63).c_str()));
    EXPECT_FALSE(def_table_has_id(&t, stem.substr(0, 62).c_str()));
    EXPECT_EQ(def_table_find(&t, (stem + "-one").c_str()), nullptr); /* only the stored form */
    def_table_clear(&t);
}

TEST(DefTable, EmptyIdIsADuplicateThoughTheIndexCannotHoldIt) {
    static ToyDef records[4];
    DEF_TABLE t = DEF_TABLE_INIT(records, 4);
    for (const char *id : {"", "a"}) {
        ToyDef *r = static_cast<ToyDef *>(def_table_next_slot(&t));
        def_copy_text(r->id, sizeof r->id, id);
        def_table_commit(&t);
    }
    ASSERT_NE(t.index, nullptr);
    // The index has no entry for the empty id, so has_id must also find it without the index.
    // Otherwise a second record with an empty id would pass as new.
    EXPECT_TRUE(def_table_has_id(&t, ""));
    EXPECT_TRUE(def_table_has_id(&t, "a"));
    EXPECT_FALSE(def_table_has_id(&t, "b"));
    EXPECT_EQ(def_table_find(&t, ""), nullptr); /* the index decides find alone */
    def_table_clear(&t);
}

TEST(DefTable, ClearZeroesEveryRecordHandedOutAndWritesNothingBeyond) {
    static ToyDef records[8];
    DEF_TABLE t = DEF_TABLE_INIT(records, 4);
    for (const char *id : {"a", "b"}) {
        ToyDef *r = static_cast<ToyDef *>(def_table_next_slot(&t));
        def_copy_text(r->id, sizeof r->id, id);
        r->value = 7;
        def_table_commit(&t);
    }
    /* A slot filled and then refused: not counted, but dirty. */
    ToyDef *refused = static_cast<ToyDef *>(def_table_next_slot(&t));
    def_copy_text(refused->id, sizeof refused->id, "refused");
    refused->value = 9;
    ASSERT_EQ(t.count, 2);
    /* A canary in a record never handed out shows that the clear does not write the whole array
       (an untouched record is zero already). */
    records[6].value = 0x5a5a;

    def_table_clear(&t);
    EXPECT_EQ(t.count, 0);
    EXPECT_EQ(t.index, nullptr);
    // Three records were handed out: two that were committed and the refused one. All three must
    // be zeroed although the count never went above 2.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].id[0], '\0') << i;
        EXPECT_EQ(records[i].value, 0) << i;
    }
    EXPECT_EQ(records[6].value, 0x5a5a);
    // The marker is taken out again because the last loop expects every record to be zero.
    records[6].value = 0;

    /* Forgetting keeps the bytes; a later clear still zeroes what the forgotten load wrote. */
    for (const char *id : {"c", "d", "e"}) {
        ToyDef *r = static_cast<ToyDef *>(def_table_next_slot(&t));
        def_copy_text(r->id, sizeof r->id, id);
        r->value = 3;
        def_table_commit(&t);
    }
    // Forgetting resets the count and drops the index but leaves the record bytes, so "e" can
    // still be read from the array directly and no longer through the table.
    def_table_forget(&t);
    EXPECT_EQ(t.count, 0);
    EXPECT_EQ(t.index, nullptr);
    EXPECT_STREQ(records[2].id, "e");
    EXPECT_EQ(def_table_get(&t, 0), nullptr);
    ToyDef *r = static_cast<ToyDef *>(def_table_next_slot(&t));
    EXPECT_EQ(r, &records[0]);
    EXPECT_EQ(r->value, 0); /* a slot handed out again starts zeroed */
    def_table_clear(&t);
    // The last load handed out just one slot, yet the records of the forgotten load behind it must
    // be zero as well. The table has to remember how far it was ever written.
    for (const ToyDef &rec : records) {
        EXPECT_EQ(rec.id[0], '\0');
        EXPECT_EQ(rec.value, 0);
    }
}

TEST(DefJson, GettersCountOnlyTheirOwnType) {
    cJSON *doc = def_parse_json(
        R"({"s":"text","n":2.9,"neg":-2.9,"big":1e20,"small":-1e20,"t":true,"f":false,"zero":0,)"
        R"("o":{"k":1},"a":[1],"null":null})",
        strlen(R"({"s":"text","n":2.9,"neg":-2.9,"big":1e20,"small":-1e20,"t":true,"f":false,"zero":0,)"
               R"("o":{"k":1},"a":[1],"null":null})"));
    ASSERT_NE(doc, nullptr);
    int i = 77;
    float fl = 7.0f;
    char buf[8] = "keep";
    int b = 5;
    struct IntCase {
        const char *key;
        int ok;
        int want;
    };
    // Fractions are cut toward zero, so 2.9 gives 2 and -2.9 gives -2, and 1e20 stops at the
    // largest int. In the rows with ok 0 the wanted 77 is the value set before the call, which the
    // getter must leave alone.
    const IntCase ints[] = {{"n", 1, 2},           {"neg", 1, -2}, {"big", 1, INT_MAX}, {"small", 1, INT_MIN},
                            {"s", 0, 77},          {"t", 0, 77},   {"null", 0, 77},     {"missing", 0, 77}};
    for (const IntCase &c : ints) {
        i = 77;
        EXPECT_EQ(def_json_int(doc, c.key, &i), c.ok) << c.key;
        EXPECT_EQ(i, c.want) << c.key;
    }
    EXPECT_EQ(def_json_float(doc, "n", &fl), 1);
    EXPECT_FLOAT_EQ(fl, 2.9f);
    EXPECT_EQ(def_json_float(doc, "s", &fl), 0);
    EXPECT_EQ(def_json_string(doc, "n", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "keep");
    // A size of 3 leaves room for two characters and the terminator, so "text" becomes "te" and
    // the call still succeeds.
    EXPECT_EQ(def_json_string(doc, "s", buf, 3), 1);
    EXPECT_STREQ(buf, "te");
    // The number 0 is not a JSON boolean, so b keeps its 5. def_json_flag is looser: it gives 0
    // for a literal false and 1 for a zero, a missing key or true.
    EXPECT_EQ(def_json_bool(doc, "zero", &b), 0);
    EXPECT_EQ(b, 5);
    EXPECT_EQ(def_json_flag(doc, "zero"), 1);
    EXPECT_EQ(def_json_flag(doc, "missing"), 1);
    EXPECT_EQ(def_json_flag(doc, "f"), 0);
    EXPECT_EQ(def_json_flag(doc, "t"), 1);
    EXPECT_NE(def_json_object(doc, "o"), nullptr);
    EXPECT_EQ(def_json_object(doc, "a"), nullptr);
    EXPECT_NE(def_json_array(doc, "a"), nullptr);
    EXPECT_EQ(def_json_text(doc, "n"), nullptr);
    EXPECT_EQ(def_json_text(nullptr, "s"), nullptr);
    // An array handed in place of an object is treated like a missing key, so calls can be chained
    // without a check in between.
    EXPECT_EQ(def_json_int(def_json_array(doc, "a"), "k", &i), 0); /* not an object */
    cJSON_Delete(doc);

    char cut[4];
    def_copy_text(cut, sizeof cut, "abcdef");
    EXPECT_STREQ(cut, "abc");
    def_copy_text(cut, sizeof cut, nullptr);
    EXPECT_STREQ(cut, "");
}

TEST(DefJson, RequirementsTakeNumbersAndClampNegatives) {
    const char *text = R"({"requirements":{"str":5,"dex":-3,"con":"7","int":2.9,"wis":true,"cha":12}})";
    cJSON *doc = def_parse_json(text, strlen(text));
    // The array starts with nines, so an entry the function failed to write would show. Going by
    // position, -3 is raised to 0, the text "7" and true count as 0, and 2.9 is cut to 2.
    int req[ATTR_COUNT] = {9, 9, 9, 9, 9, 9};
    def_json_requirements(doc, req);
    EXPECT_EQ(std::vector<int>(req, req + ATTR_COUNT), (std::vector<int>{5, 0, 0, 2, 0, 12}));
    cJSON_Delete(doc);
    // With no document at all the entries are still written, all as 0, so the earlier 5, 2 and 12
    // must not survive.
    def_json_requirements(nullptr, req);
    EXPECT_EQ(std::vector<int>(req, req + ATTR_COUNT), std::vector<int>(ATTR_COUNT, 0));
}

TEST(DefFiles, ReadFileKeepsToOneTo65536Bytes) {
    ktest::TempDir tmp;
    struct Case {
        size_t size;
        bool read;
    };
    // The sizes sit on both sides of each limit: an empty file is refused and one byte is read,
    // 65536 bytes are read and one more is refused.
    const Case cases[] = {{0, false}, {1, true}, {65536, true}, {65537, false}};
    for (const Case &c : cases) {
        const std::string path = tmp.file("f" + std::to_string(c.size));
        ktest::write_file(path, std::string(c.size, ' '));
        size_t len = 0;
        char *buf = def_read_file(path.c_str(), &len);
        EXPECT_EQ(buf != nullptr, c.read) << c.size;
        if (buf) {
            EXPECT_EQ(len, c.size);
            // The buffer holds one byte more than the file, a terminator that len does not count.
            EXPECT_EQ(buf[len], '\0');
        }
        // The caller owns the buffer. For the refused sizes it is null, which free accepts.
        free(buf);
    }
    fs::create_directories(tmp.file("dir.json"));
    EXPECT_EQ(def_read_file(tmp.file("dir.json").c_str(), nullptr), nullptr);
    ASSERT_EQ(mkfifo(tmp.file("fifo.json").c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer. None ever comes here, so a reader
    // that did not guard against this would hang the test.
    EXPECT_EQ(def_read_file(tmp.file("fifo.json").c_str(), nullptr), nullptr);

    DefReadStatus st = DEF_READ_OK;
    ktest::write_file(tmp.file("bad.json"), "{\"a\":");
    EXPECT_EQ(def_load_json(tmp.file("bad.json").c_str(), &st), nullptr);
    // The status tells broken content from a file that could not be opened, although both return
    // null.
    EXPECT_EQ(st, DEF_READ_PARSE_FAILED);
    EXPECT_EQ(def_load_json(tmp.file("missing.json").c_str(), &st), nullptr);
    EXPECT_EQ(st, DEF_READ_CANNOT_OPEN);
}

/* Each unusable file is kept under the first free name of ".bad", ".bad.1" ... so no earlier copy
   is replaced (an entry of any kind, a dangling link too, holds its name); once all are taken the
   file stays where it is and the log says why. */
TEST(DefFiles, SetAsideTakesTheFirstFreeNameAndReplacesNoKeptCopy) {
    ktest::TempDir tmp;
    const std::string path = tmp.file("client.json"), bad = path + DEF_SET_ASIDE_SUFFIX;
    // A dangling link takes the third name. A check that followed links would call the name free,
    // since the target does not exist.
    ASSERT_EQ(symlink(tmp.file("nowhere").c_str(), (bad + ".2").c_str()), 0);
    ktest::LogCapture log(LOG_WARNING);
    std::vector<std::string> want_kept;
    // One name is gone to the link, so there is room for DEF_SET_ASIDE_MAX - 1 copies.
    for (int n = 0; n < DEF_SET_ASIDE_MAX - 1; ++n) {
        const std::string content = "copy " + std::to_string(n);
        ktest::write_file(path, content);
        ASSERT_TRUE(def_set_aside(path.c_str(), "who")) << n << log.text();
        // Copy 0 gets ".bad" and copy 1 gets ".bad.1". Copy 2 must step over the link to ".bad.3",
        // so from there the number is n + 1.
        const std::string kept = n == 0 ? bad : bad + "." + std::to_string(n < 2 ? n : n + 1);
        EXPECT_TRUE(log.contains("who: kept " + path + " as " + kept + "\n")) << n << log.text();
        EXPECT_EQ(ktest::read_file(kept), content);
        want_kept.push_back(kept);
    }
    // The copies are read a second time after the last move, since a later move might have
    // replaced an earlier one.
    for (size_t n = 0; n < want_kept.size(); ++n) EXPECT_EQ(ktest::read_file(want_kept[n]), "copy " + std::to_string(n));
    ktest::write_file(path, "one too many");
    EXPECT_FALSE(def_set_aside(path.c_str(), "who"));
    EXPECT_TRUE(log.contains("who: cannot keep " + path + " aside: " + bad + " to " + bad + "." +
                             std::to_string(DEF_SET_ASIDE_MAX - 1) + " are all taken"))
        << log.text();
    EXPECT_EQ(ktest::read_file(path), "one too many");
    // The link's target still does not exist, so nothing was written through the link.
    EXPECT_EQ(access(tmp.file("nowhere").c_str(), F_OK), -1);
    EXPECT_FALSE(def_set_aside(tmp.file("missing").c_str(), "who"));
    EXPECT_TRUE(log.contains("who: cannot keep " + tmp.file("missing") + " aside as " + tmp.file("missing") + ".bad: No such file"))
        << log.text();
}

TEST(DefFiles, ListingIsInByteOrderLikePythonSorted) {
    ktest::TempDir tmp;
    // In byte order capitals come before the underscore, which comes before small letters, and the
    // UTF-8 name is last. "a.json" precedes "a0.json" because the dot is below the digit. "sub" is
    // here to show that the listing does not filter by extension.
    for (const char *name : {"b.json", "a.json", "B.json", "_x.json", "\xc3\xa4.json", "a0.json", "A.json", "sub"})
        ktest::write_file(tmp.file(name), "{}");
    int count = 0;
    char **names = def_list_dir_sorted(tmp.path().c_str(), &count);
    ASSERT_NE(names, nullptr);
    std::string ours;
    // The array ends with a null pointer, so it can be walked without the count. The free call
    // takes its address in order to set it to null.
    for (char **p = names; *p; ++p) ours += std::string(*p) + "\n";
    def_free_dir_list(&names);
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(count, 8);
    std::string theirs;
    // The path is passed to listdir as bytes, so Python returns byte strings and sorts them byte
    // by byte, whatever the locale.
    ASSERT_EQ(ktest::run_command("python3 -c 'import os,sys; [sys.stdout.buffer.write(n + b\"\\n\") for n in "
                                 "sorted(os.listdir(sys.argv[1].encode()))]' '" + tmp.path() + "'",
                                 &theirs),
              0);
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(def_list_dir_sorted(tmp.file("nope").c_str(), &count), nullptr);
}

TEST(DefFiles, WalkTakesJsonNamesAndSkipsPathsThatDoNotFit) {
    ktest::TempDir tmp;
    for (const char *name : {".json", "a.json", "b.JSON", "c.txt", "dd.json"}) ktest::write_file(tmp.file(name), "{}");
    ktest::write_file(tmp.file(std::string(250, 'n') + ".json"), "{}");
    std::vector<std::string> seen;
    // A lambda without captures converts to the plain function pointer the walk takes, so the list
    // has to travel through the user pointer.
    auto fn = [](const char *path, void *user) {
        static_cast<std::vector<std::string> *>(user)->push_back(fs::path(path).filename().string());
        return 1;
    };
    // The walk adds up what the callback returns, here 1 for each file. ".json" has nothing before
    // its extension, "b.JSON" has the wrong case and "c.txt" the wrong extension, which leaves
    // three.
    EXPECT_EQ(def_walk_json_dir(tmp.path().c_str(), fn, &seen), 3);
    EXPECT_EQ(seen, (std::vector<std::string>{"a.json", "dd.json", std::string(250, 'n') + ".json"}));

    /* From a directory path long enough that the name no longer fits 512 bytes. */
    std::string deep = tmp.path();
    while (deep.size() < 300) deep += "/dddddddddddddddddddd";
    // The folder path has at least 300 bytes, and a slash and a name of 255 bytes bring it to 556
    // or more. The short name beside it still fits and must be reported all the same.
    fs::create_directories(deep);
    ktest::write_file(deep + "/" + std::string(250, 'n') + ".json", "{}");
    ktest::write_file(deep + "/short.json", "{}");
    seen.clear();
    ktest::LogCapture log(4);
    EXPECT_EQ(def_walk_json_dir(deep.c_str(), fn, &seen), 1);
    EXPECT_EQ(seen, std::vector<std::string>{"short.json"});
    EXPECT_TRUE(log.contains("def_walk_json_dir: path too long, skipped"));
    // A folder that cannot be opened gives -1, which sets it apart from an empty one. The tree
    // walk below returns 0 instead and reports it through its missing argument.
    EXPECT_EQ(def_walk_json_dir(tmp.file("none").c_str(), fn, &seen), -1);
}

/* The recursive walk: byte order at every level, hidden names skipped, links to files read and
   links to directories (here a loop back to the top) never entered. */
TEST(DefFiles, TreeWalkGoesDownEveryDirectoryButNoLink) {
    ktest::TempDir tmp;
    const std::string root = tmp.file("root");
    fs::create_directories(root + "/b/deep");
    fs::create_directories(root + "/.hidden");
    for (const char *f : {"z.json", "a.txt", "b/x.json", "b/deep/y.json", ".hidden/h.json", ".dot.json"})
        ktest::write_file(root + "/" + f, "{}");
    ktest::write_file(tmp.file("outside.json"), "{}");
    ASSERT_EQ(symlink(root.c_str(), (root + "/b/loop").c_str()), 0);
    ASSERT_EQ(symlink(tmp.file("outside.json").c_str(), (root + "/link.json").c_str()), 0);
    ASSERT_EQ(symlink(tmp.file("nothing").c_str(), (root + "/broken.json").c_str()), 0);
    std::vector<std::string> seen;
    auto fn = [](const char *path, const char *name, void *user) {
        auto *list = static_cast<std::vector<std::string> *>(user);
        // Keeps the last letter of the parent folder, the slash and the name: "root/b/deep/y.json"
        // gives "p/y.json". This shows the folder without the temporary path.
        list->push_back(std::string(path).substr(strlen(path) - strlen(name) - 2) + "|" + name);
        // Returning 2 shows that the walk sums the callback's results and does not count files:
        // five files give 10.
        return 2;
    };
    int missing = -1;
    EXPECT_EQ(def_walk_tree(root.c_str(), DEF_PATH_SIZE, fn, &seen, &missing), 2 * 5);
    EXPECT_EQ(missing, 0);
    // Folders and files are sorted together, so everything under "b" comes between "a.txt" and
    // "link.json". This walk leaves the extension to the callback, which is why "a.txt" is
    // reported. The broken link is not.
    EXPECT_EQ(seen, (std::vector<std::string>{"t/a.txt|a.txt", "p/y.json|y.json", "b/x.json|x.json",
                                              "t/link.json|link.json", "t/z.json|z.json"}));

    seen.clear();
    ktest::LogCapture log(4);
    // Only 8 bytes remain after the root. "/a.txt" needs 6 and "/z.json" 7, so these two fit,
    // while "/b/x.json" with 9 and "/link.json" with 10 are skipped.
    EXPECT_EQ(def_walk_tree(root.c_str(), root.size() + 8, fn, &seen, &missing), 2 * 2);
    EXPECT_TRUE(log.contains("def_walk_tree: path too long, skipped: " + root + "/link.json")) << log.text();
    EXPECT_EQ(def_walk_tree(tmp.file("none").c_str(), DEF_PATH_SIZE, fn, &seen, &missing), 0);
    EXPECT_EQ(missing, 1);
}

/* Runs in a child process: glibc keeps (and leak checkers report) the LOCPATH it reads.
   Exit 0 when the parse under a decimal-comma process locale read the numbers right and left
   that locale in place; 77 when no such locale could be had. */
int parse_under_comma_locale(const std::string &locpath) {
    // LOCPATH has to be set before setlocale looks for the locale files. An empty locpath means
    // that the installed locales are used.
    if (!locpath.empty()) setenv("LOCPATH", locpath.c_str(), 1);
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8") && !setlocale(LC_NUMERIC, "de_DE.utf8") &&
        !setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        return 77;
    if (strcmp(localeconv()->decimal_point, ",") != 0) return 77;
    // Copied into a string because a later setlocale call may overwrite the text it returned.
    const std::string comma = setlocale(LC_NUMERIC, NULL);
    const char *text = R"({"v":2.5,"w":-0.125e1})";
    cJSON *doc = def_parse_json(text, strlen(text));
    double v = 0, w = 0;
    const bool read = def_json_double(doc, "v", &v) && def_json_double(doc, "w", &w);
    cJSON_Delete(doc);
    if (!read) return 1;
    // Both values are exact in binary, so == is right. A parser that followed the process locale
    // would expect a comma and stop at the dot, reading 2 for the first number.
    if (v != 2.5 || w != -1.25) return 2;
    if (comma != setlocale(LC_NUMERIC, NULL) || strcmp(localeconv()->decimal_point, ",") != 0) return 3;
    return 0;
}

TEST(DefJson, NumbersParseUnderTheCLocaleAndTheProcessLocaleStays) {
    ktest::TempDir tmp;
    std::string locpath;
    // newlocale tests for the locale without switching the process to it. If it is not installed,
    // localedef builds one in the temporary folder, and LOCPATH then names the folder that holds
    // it.
    const locale_t installed = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", (locale_t)0);
    if (installed) freelocale(installed);
    if (!installed && ktest::have_program("localedef") &&
        ktest::run_command("localedef -i de_DE -f UTF-8 '" + tmp.file("de_DE.UTF-8") + "' >/dev/null 2>&1") == 0)
        locpath = tmp.path();
    // Output still in the buffers would be copied into the child by fork, so it is written out
    // first.
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // _exit ends the child at once. It must not run on as a second test process, and it skips the
    // destructors that would remove the temporary folder while the parent still uses it.
    if (pid == 0) _exit(parse_under_comma_locale(locpath));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code, so this must hold before WEXITSTATUS is read.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no locale with a decimal comma available";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not read, 2: wrong values, 3: process locale changed";
}

}  // namespace
