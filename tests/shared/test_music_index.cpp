/*
 * Exercises loading, lookup and saving of the music track list with real files in a temporary
 * directory. Tests write JSON through the fixture's load(), then check the MusicIndex it filled,
 * the return value (1 for success, 0 for failure) and the log lines. The rule running through them
 * is that id 0 is reserved: an initialised or loaded index holds it even when the file is bad or
 * lacks it. The saving tests have Python read the result and check that a failed save leaves the
 * earlier file alone.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "k_def_test_util.h"
#include "music_index.h"

namespace {

class Music : public ktest::DefDirTest {
protected:
    std::string path() const { return tmp_.file("music_index.json"); }
    // Overwrites the same file each time, so a test can load several contents into one index and
    // see whether anything of an earlier load survives.
    int load(const std::string &json, MusicIndex *idx) {
        ktest::write_file(path(), json);
        return music_index_load(path().c_str(), idx);
    }
};

std::vector<int> ids_of(const MusicIndex &idx) {
    std::vector<int> ids;
    for (int i = 0; i < idx.count; ++i) ids.push_back(idx.tracks[i].id);
    return ids;
}

TEST_F(Music, ReservedTrackIsAlwaysThere) {
    MusicIndex idx;
    music_index_init(&idx);
    EXPECT_EQ(idx.count, 1);
    EXPECT_EQ(idx.tracks[0].id, 0);
    EXPECT_STREQ(idx.tracks[0].name, "(default)");
    EXPECT_STREQ(idx.tracks[0].asset, "");
    music_index_init(nullptr);

    ktest::LogCapture log(7);
    // The file has no id 0, so one goes in at the front and the count becomes 3. Id 7 has neither
    // name nor asset: its name is built from the id and its asset is left empty.
    ASSERT_EQ(load(R"({"tracks":[{"id":5,"name":"Forest","asset":"music/forest.ogg"},{"id":7}]})", &idx), 1);
    EXPECT_EQ(ids_of(idx), (std::vector<int>{0, 5, 7}));
    EXPECT_STREQ(idx.tracks[0].name, "(default)");
    EXPECT_STREQ(idx.tracks[2].name, "track_7");
    EXPECT_TRUE(log.contains("music_index_load: " + path() + " missing reserved id 0, inserted"));
    EXPECT_TRUE(log.contains("music_index_load: loaded 3 tracks from " + path()));
    EXPECT_STREQ(music_index_get_asset(&idx, 5), "music/forest.ogg");
    // An empty asset and an unknown id both give null. A caller that must tell them apart needs
    // music_index_get_name or music_index_find.
    EXPECT_EQ(music_index_get_asset(&idx, 7), nullptr);
    EXPECT_EQ(music_index_get_asset(&idx, 0), nullptr);
    EXPECT_EQ(music_index_get_asset(&idx, 9), nullptr);
    EXPECT_STREQ(music_index_get_name(&idx, 7), "track_7");
    EXPECT_EQ(music_index_get_name(&idx, 9), nullptr);
    // The result is a position, not an id: 7 stands behind 0 and 5, at index 2.
    EXPECT_EQ(music_index_find(&idx, 7), 2);
    EXPECT_EQ(music_index_find(&idx, 8), -1);
    EXPECT_EQ(music_index_find(nullptr, 0), -1);

    log.clear();
    // A reserved track found in the file keeps its place and its name; just the asset is cleared.
    ASSERT_EQ(load(R"({"tracks":[{"id":3},{"id":0,"name":"Silence","asset":"x.ogg"}]})", &idx), 1);
    EXPECT_EQ(ids_of(idx), (std::vector<int>{3, 0}));
    EXPECT_STREQ(idx.tracks[1].name, "Silence");
    EXPECT_STREQ(idx.tracks[1].asset, "");
    EXPECT_TRUE(log.contains("music_index_load: id 0 had non-empty asset, normalizing to empty"));
}

TEST_F(Music, BadEntriesAndTheTrackLimit) {
    std::string tracks;
    for (int i = 1; i <= 70; ++i) tracks += (i > 1 ? "," : "") + std::string("{\"id\":") + std::to_string(i) + "}";
    MusicIndex idx;
    ktest::LogCapture log(7);
    // Reading stops after 64 entries, and inserting the reserved track then pushes out the last of
    // them, leaving ids 0 to 63. The surplus is reported once, not per entry.
    ASSERT_EQ(load("{\"tracks\":[" + tracks + "]}", &idx), 1);
    EXPECT_EQ(idx.count, 64);
    EXPECT_EQ(idx.tracks[0].id, 0);
    EXPECT_EQ(idx.tracks[63].id, 63); /* track 64 made room for the reserved one */
    EXPECT_EQ(ktest::count_of(log.text(), "music_index_load: max 64 tracks reached, dropping rest"), 1);

    log.clear();
    // A string id and a missing id are both refused as not numeric. 2.9 is cut to 2 before the
    // duplicate check, so it is the second repeat of 2.
    ASSERT_EQ(load(R"({"tracks":[{"id":"1"},{"name":"x"},{"id":2},{"id":2,"name":"again"},{"id":2.9}]})", &idx), 1);
    EXPECT_EQ(ids_of(idx), (std::vector<int>{0, 2}));
    EXPECT_EQ(ktest::count_of(log.text(), "music_index_load: track entry missing numeric 'id'"), 2);
    EXPECT_EQ(ktest::count_of(log.text(), "music_index_load: duplicate id 2, skipping"), 2);

    struct Case {
        const char *json;
        const char *message;
    };
    // An empty file is reported as missing and not as a parse error. A top-level array has no
    // "tracks" and fails like a wrong type.
    const Case cases[] = {
        {"", "music_index_load: %s missing — using reserved-0 only"},
        {"{", "music_index_load: JSON parse error in %s"},
        {R"({"tracks":{}})", "music_index_load: 'tracks' is missing or not an array in %s"},
        {"[]", "music_index_load: 'tracks' is missing or not an array in %s"},
    };
    for (const Case &c : cases) {
        log.clear();
        // A good load comes first so that the failing one has track 4 to get rid of; a load that
        // left the index untouched would be noticed.
        ASSERT_EQ(load(R"({"tracks":[{"id":4}]})", &idx), 1);
        EXPECT_EQ(load(c.json, &idx), 0) << c.json;
        std::string message = c.message;
        message.replace(message.find("%s"), 2, path());
        EXPECT_TRUE(log.contains(message)) << c.json;
        EXPECT_EQ(ids_of(idx), std::vector<int>{0}) << "only the reserved track stays";
    }
    EXPECT_EQ(music_index_load(path().c_str(), nullptr), 0);
}

TEST_F(Music, DefaultPathIsThePackageFile) {
    resolve_into_tmp();
    put("musics", "music_index.json", R"({"tracks":[{"id":0},{"id":1,"asset":"m/one.ogg"}]})");
    MusicIndex idx;
    // Null and "" both select the default path, and the save below takes null the same way.
    EXPECT_EQ(music_index_load(nullptr, &idx), 1);
    EXPECT_STREQ(music_index_get_asset(&idx, 1), "m/one.ogg");
    EXPECT_EQ(music_index_load("", &idx), 1);
    EXPECT_EQ(idx.count, 2);
    // The changed id proves that the save rewrote the default file. The text searched for has a
    // tab after the colon, as the writer prints it.
    idx.tracks[1].id = 9;
    EXPECT_EQ(music_index_save(nullptr, &idx), 1);
    EXPECT_NE(ktest::read_file(dir("musics/music_index.json")).find("\"id\":\t9"), std::string::npos);
}

/* The saved file as python's json module reads it: tracks in order, and one final newline. */
TEST_F(Music, SavedFileReadByPythonAndLoadedBackEqual) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 not installed";
    MusicIndex idx;
    music_index_init(&idx);
    // The rows cover quotes that need escaping, a negative id with non-ASCII text and no asset,
    // and the largest int.
    const struct {
        int id;
        const char *name, *asset;
    } rows[] = {{4, "Caves \"deep\"", "music/caves.ogg"}, {-2, "Négatif", ""}, {2147483647, "max", "m/x.ogg"}};
    for (const auto &r : rows) {
        MusicTrack &t = idx.tracks[idx.count++];
        t.id = r.id;
        snprintf(t.name, sizeof t.name, "%s", r.name);
        snprintf(t.asset, sizeof t.asset, "%s", r.asset);
    }
    ktest::LogCapture log(6);
    ASSERT_EQ(music_index_save(path().c_str(), &idx), 1);
    EXPECT_TRUE(log.contains("music_index_save: wrote 4 tracks to " + path()));
    std::vector<std::string> lines;
    ASSERT_TRUE(ktest::command_lines(
        "python3 -c 'import json,sys; t=open(sys.argv[1],encoding=\"utf-8\").read(); "
        "print(t.endswith(\"}\\n\") and not t.endswith(\"\\n\\n\")); "
        "[print(e[\"id\"], e[\"name\"], e[\"asset\"], sep=\"|\") for e in json.loads(t)[\"tracks\"]]' '" + path() + "'",
        &lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"True", "0|(default)|", "4|Caves \"deep\"|music/caves.ogg", "-2|Négatif|",
                                               "2147483647|max|m/x.ogg"}));
    MusicIndex back;
    // The 0x55 fill exposes bytes that the load leaves unset. memcmp also covers unused slots and
    // the bytes behind each string's end, so init and load must agree on the whole struct.
    memset(&back, 0x55, sizeof back);
    ASSERT_EQ(music_index_load(path().c_str(), &back), 1);
    EXPECT_EQ(memcmp(&back, &idx, sizeof idx), 0);
}

TEST_F(Music, FailedSaveKeepsTheOldFile) {
    const std::string old = "{\"tracks\":[{\"id\":0},{\"id\":1,\"asset\":\"keep.ogg\"}]}\n";
    ktest::write_file(path(), old);
    MusicIndex idx;
    music_index_init(&idx);
    // The size limit is set in a child process, because it would otherwise hold for the rest of
    // the test program.
    const int rc = ktest::run_in_child([&] {
        // Writing past the limit raises SIGXFSZ, which would end the child. Ignored, it lets the
        // write fail with an error that the save can report; 16 bytes are too few for even one
        // track.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {16, 16};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
        // 0 means that the save reported failure, as wanted; 1 that it claimed success, 2 that the
        // limit could not be set.
        return music_index_save(path().c_str(), &idx) == 0 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    // Byte for byte the old text, so the save may not cut the target before its new content is
    // complete.
    EXPECT_EQ(ktest::read_file(path()), old);

    ktest::LogCapture log(3);
    EXPECT_EQ(music_index_save(tmp_.file("no/dir/index.json").c_str(), &idx), 0);
    EXPECT_TRUE(log.contains("music_index_save: cannot write " + tmp_.file("no/dir/index.json")));
    EXPECT_EQ(music_index_save(path().c_str(), nullptr), 0);
}

}  // namespace
