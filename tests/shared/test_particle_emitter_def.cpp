/*
 * Checks particle emitter definitions in three stages: a JSON text read into one record, a record
 * saved and read back, and a directory of files loaded into a table of 128 slots. The tests work
 * on real files in a temporary directory and judge the outcome by return codes, record fields and
 * captured log text. The table outlives a single test, so the fixture empties it during teardown.
 * Loads add to whatever the table holds, which makes the order of load, clear and lookup calls
 * matter inside the table tests.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "k_def_test_util.h"
#include "k_particles.h"
#include "particle_emitter_def.h"

namespace fs = std::filesystem;

namespace {

class Emitters : public ktest::DefDirTest {
protected:
    void TearDown() override {
        // Entries left here would shift the counts and slot numbers that the next test in the same
        // process expects.
        particle_emitter_defs_clear();
        DefDirTest::TearDown();
    }
    // This overload hides the base class's dir(name), so tests that need another directory must
    // call DefDirTest::dir("more") with the class name.
    std::string dir() const { return DefDirTest::dir("particles"); }
    // Each call overwrites the same one.json and returns the record even when the load failed, so
    // the refusal test can look at what was left in it.
    ParticleEmitterDef read(const std::string &json, int *rc = nullptr) {
        const std::string path = tmp_.file("one.json");
        ktest::write_file(path, json);
        ParticleEmitterDef d;
        // The fill makes untouched fields visible: an int the loader forgets reads 0x7f7f7f7f
        // (2139062143) instead of a plausible 0, and id[0] stays 0x7f if the record was never
        // written.
        memset(&d, 0x7f, sizeof d);
        const int r = particle_emitter_def_load(&d, path.c_str());
        if (rc) *rc = r;
        return d;
    }
};

/* Two records are equal field by field (the bytes between fields are not compared). */
void expect_same(const ParticleEmitterDef &a, const ParticleEmitterDef &b) {
    EXPECT_STREQ(a.id, b.id);
    EXPECT_STREQ(a.display_name, b.display_name);
    EXPECT_EQ(a.shape, b.shape);
    EXPECT_EQ(a.shape_width, b.shape_width);
    EXPECT_EQ(a.shape_height, b.shape_height);
    EXPECT_EQ(a.emit_rate, b.emit_rate);
    EXPECT_EQ(a.burst_count, b.burst_count);
    EXPECT_EQ(a.max_particles, b.max_particles);
    // Both lists must name the fields in the same order and number, since the loop takes its
    // length from the first. The printed index identifies the field: a failure at 3 means vy_max.
    // Values are compared exactly, so the saved text has to carry enough digits to restore the
    // same double.
    const double da[] = {a.vx_min, a.vx_max, a.vy_min, a.vy_max, a.vz_min, a.vz_max, a.ax, a.ay, a.az, a.offset_x, a.offset_y, a.offset_z};
    const double db[] = {b.vx_min, b.vx_max, b.vy_min, b.vy_max, b.vz_min, b.vz_max, b.ax, b.ay, b.az, b.offset_x, b.offset_y, b.offset_z};
    for (size_t i = 0; i < sizeof da / sizeof da[0]; ++i) EXPECT_EQ(da[i], db[i]) << i;
    // The same scheme for the int fields: a failure at index 11 means lifetime_min.
    const int ia[] = {a.particle_mode, a.size_start, a.size_end, a.r_start, a.g_start, a.b_start, a.a_start, a.r_end, a.g_end,
                      a.b_end, a.a_end, a.lifetime_min, a.lifetime_max, a.depth_sort, a.additive_blend, a.light_radius};
    const int ib[] = {b.particle_mode, b.size_start, b.size_end, b.r_start, b.g_start, b.b_start, b.a_start, b.r_end, b.g_end,
                      b.b_end, b.a_end, b.lifetime_min, b.lifetime_max, b.depth_sort, b.additive_blend, b.light_radius};
    for (size_t i = 0; i < sizeof ia / sizeof ia[0]; ++i) EXPECT_EQ(ia[i], ib[i]) << i;
    EXPECT_EQ(a.light_intensity, b.light_intensity);
}

// There are two sets of defaults and they must stay apart. Keys absent from a file take neutral
// values, such as a lifetime of 500 to 1000 and additive_blend 0, while a fresh record starts as a
// fire-like emitter with 400 to 800 and 1. Merging them would change how existing sparse files
// load.
TEST_F(Emitters, FileWithoutKeysTakesTheLoadValuesNotTheNewOnes) {
    int rc = -1;
    const ParticleEmitterDef d = read(R"({"id":"spark"})", &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_STREQ(d.id, "spark");
    // With no display_name in the file, the id serves as the name.
    EXPECT_STREQ(d.display_name, "spark");
    EXPECT_EQ(d.shape, EMITTER_SHAPE_POINT);
    EXPECT_EQ(d.emit_rate, 20.0);
    EXPECT_EQ(d.max_particles, 100);
    EXPECT_EQ(d.vx_min, 0.0);
    EXPECT_EQ(d.vz_max, 0.0);
    EXPECT_EQ(d.particle_mode, NORMAL_PART);
    EXPECT_EQ(d.size_start, 2);
    EXPECT_EQ(d.size_end, 1);
    EXPECT_EQ(d.r_start, 255);
    EXPECT_EQ(d.g_start, 255);
    EXPECT_EQ(d.b_end, 255);
    EXPECT_EQ(d.a_start, 255);
    EXPECT_EQ(d.a_end, 0);
    EXPECT_EQ(d.lifetime_min, 500);
    EXPECT_EQ(d.lifetime_max, 1000);
    EXPECT_EQ(d.depth_sort, 1);
    EXPECT_EQ(d.additive_blend, 0);
    EXPECT_EQ(d.light_intensity, 0.0f);

    ParticleEmitterDef fresh;
    particle_emitter_def_defaults(&fresh);
    EXPECT_STREQ(fresh.id, "new-emitter");
    EXPECT_STREQ(fresh.display_name, "New Emitter");
    EXPECT_EQ(fresh.vx_min, -0.3);
    EXPECT_EQ(fresh.vz_min, 0.5);
    EXPECT_EQ(fresh.vz_max, 2.0);
    EXPECT_EQ(fresh.particle_mode, FIRE_PART);
    EXPECT_EQ(fresh.size_start, 3);
    EXPECT_EQ(fresh.g_start, 160);
    EXPECT_EQ(fresh.b_start, 20);
    EXPECT_EQ(fresh.r_end, 200);
    EXPECT_EQ(fresh.g_end, 50);
    EXPECT_EQ(fresh.lifetime_min, 400);
    EXPECT_EQ(fresh.lifetime_max, 800);
    EXPECT_EQ(fresh.additive_blend, 1);
    // Nothing is asserted afterwards; the check is that a null record is tolerated and the call
    // returns.
    particle_emitter_def_init(nullptr);
}

TEST_F(Emitters, WordsReadBothFormsAndWriteTheConstant) {
    struct Case {
        const char *word;
        int mode;
    };
    // The modes are literal numbers, so renumbering the constants fails here. Both the constant's
    // name and a short lower-case word are accepted, and matching is case-sensitive: "fire" gives
    // 4, but "Fire" is unknown and gives 0.
    const Case cases[] = {{"FIRE_PART", 4}, {"fire", 4}, {"Fire", 0}, {"transparent", 2}, {"TRANS_PART", 2},
                          {"text", 9},      {"pixel", 7}, {"", 0},    {"BITMAP_PART", 8}, {"circle", 6}};
    for (const Case &c : cases) EXPECT_EQ(particle_mode_from_name(c.word), c.mode) << c.word;
    EXPECT_EQ(particle_mode_from_name(nullptr), 0);
    EXPECT_STREQ(particle_mode_name(SNOW_PART), "SNOW_PART");
    // Numbers outside the known modes, above or below, yield a usable word rather than a null
    // pointer.
    EXPECT_STREQ(particle_mode_name(10), "NORMAL_PART");
    EXPECT_STREQ(particle_mode_name(-1), "NORMAL_PART");
    // The position in this array is the shape number, so "rect" must map to 2 and 2 back to
    // "rect".
    const char *shapes[] = {"point", "line", "rect", "circle"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(particle_emitter_shape_from_name(shapes[i]), i);
        EXPECT_STREQ(particle_emitter_shape_name(i), shapes[i]);
    }
    EXPECT_EQ(particle_emitter_shape_from_name("Rect"), 0);
    EXPECT_EQ(particle_emitter_shape_from_name(nullptr), 0);
    EXPECT_STREQ(particle_emitter_shape_name(4), "point");

    int rc = -1;
    ParticleEmitterDef d = read(R"({"id":"a","particle_mode":"fire","shape":"circle","emit_rate":"fast"})", &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(d.particle_mode, FIRE_PART);
    EXPECT_EQ(d.shape, EMITTER_SHAPE_CIRCLE);
    EXPECT_EQ(d.emit_rate, 20.0); /* a key of the wrong type is absent */
}

TEST_F(Emitters, ReaderRefusesWithItsMessages) {
    ktest::LogCapture log(7);
    struct Case {
        const char *json;
        const char *message;
        // True when the load gives up only after the text has parsed. By then the defaults are in
        // the record, so its id reads "new-emitter"; on an earlier failure the 0x7f fill is still
        // there.
        bool defaults;
    };
    // A missing id and a numeric id end in the same message, because a value of the wrong type
    // counts as absent.
    const Case cases[] = {
        {"", "particle_emitter_def: cannot open ", false},
        {"{\"id\":", "particle_emitter_def: failed to parse ", false},
        {R"({"display_name":"x"})", "particle_emitter_def: no 'id' in ", true},
        {R"({"id":""})", "particle_emitter_def: no 'id' in ", true},
        {R"({"id":4})", "particle_emitter_def: no 'id' in ", true},
    };
    for (const Case &c : cases) {
        log.clear();
        int rc = 0;
        const ParticleEmitterDef d = read(c.json, &rc);
        EXPECT_EQ(rc, -1) << c.json;
        EXPECT_TRUE(log.contains(c.message + tmp_.file("one.json"))) << c.json;
        EXPECT_TRUE(log.contains("particle_emitter_def_load:")) << c.json;
        if (c.defaults)
            EXPECT_STREQ(d.id, "new-emitter");
        else
            EXPECT_EQ(d.id[0], 0x7f) << "the record is untouched until the text parses";
    }
    ParticleEmitterDef d;
    EXPECT_EQ(particle_emitter_def_load(nullptr, "x"), -1);
    EXPECT_EQ(particle_emitter_def_load(&d, nullptr), -1);
}

TEST_F(Emitters, SaveThenLoadGivesTheRecordButForTheOmittedFields) {
    struct Case {
        int shape, burst, light_radius;
        float intensity;
    };
    // The rows cover zero, positive and negative optional values. 1e-7f is tiny but above zero, so
    // it must survive the trip, and 7 is no known shape.
    const Case cases[] = {{EMITTER_SHAPE_POINT, 0, 0, 0.0f}, {EMITTER_SHAPE_LINE, 5, 3, 0.75f},
                          {EMITTER_SHAPE_RECT, -2, -1, -0.5f}, {EMITTER_SHAPE_CIRCLE, 12, 40, 1e-7f},
                          {7, 1, 1, 1.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shape);
        ParticleEmitterDef d;
        particle_emitter_def_defaults(&d);
        def_copy_text(d.id, sizeof d.id, "smoke/plume");
        // The quotes need escaping in JSON, and \xc3\xa9 is one accented letter as two UTF-8
        // bytes; both must come back unchanged.
        def_copy_text(d.display_name, sizeof d.display_name, "Plume \"grey\" \xc3\xa9");
        d.shape = c.shape;
        // One third has no finite decimal form, so this and the long emit_rate below fail if the
        // writer rounds to few digits.
        d.shape_width = 1.0 / 3.0;
        d.shape_height = -2.5e-9;
        d.emit_rate = 12345.678901234567;
        d.burst_count = c.burst;
        // A negative limit comes back as -7: neither saving nor loading clamps it.
        d.max_particles = -7;
        d.ax = 0.1;
        d.az = -9.81;
        d.offset_z = 1e300;
        d.particle_mode = STAR_PART;
        d.a_end = 17;
        d.lifetime_max = 2147483647;
        d.depth_sort = 0;
        d.light_radius = c.light_radius;
        d.light_intensity = c.intensity;
        const std::string path = tmp_.file("saved.json");
        ASSERT_EQ(particle_emitter_def_save(&d, path.c_str()), 0);

        // Left uninitialised on purpose of the comparison: the load itself has to set each field
        // that expect_same reads.
        ParticleEmitterDef back;
        ASSERT_EQ(particle_emitter_def_load(&back, path.c_str()), 0);
        ParticleEmitterDef want = d;
        // A point is saved without its sizes, so 1/3 and -2.5e-9 come back as the load value 0.0.
        if (c.shape == EMITTER_SHAPE_POINT) want.shape_width = want.shape_height = 0.0;
        if (c.shape == 7) want.shape = EMITTER_SHAPE_POINT; /* written as "point", its sizes written too */
        // Burst, light radius and light intensity are saved only when above zero. In the RECT row
        // -2, -1 and -0.5 are therefore omitted and read back as 0.
        if (want.burst_count <= 0) want.burst_count = 0;
        if (want.light_radius <= 0) want.light_radius = 0;
        if (!(want.light_intensity > 0.0f)) want.light_intensity = 0.0f;
        expect_same(back, want);
        // Removing the file makes each case create its own, so no load can read a previous case's
        // record.
        fs::remove(path);
    }
}

/* jq reads the saved file as any reader would: the members in their order, the optional ones only
   when they carry something. */
TEST_F(Emitters, SavedMembersInOrderCheckedByJq) {
    if (!ktest::have_program("jq")) GTEST_SKIP() << "jq not installed";
    // These members appear in each case as one unbroken run; burst_count goes before it and the
    // light members after it.
    const std::string common_mid =
        "max_particles,vx_min,vx_max,vy_min,vy_max,vz_min,vz_max,ax,ay,az,particle_mode,size_start,size_end,"
        "r_start,g_start,b_start,a_start,r_end,g_end,b_end,a_end,lifetime_min,lifetime_max,offset_x,offset_y,"
        "offset_z,depth_sort,additive_blend";
    struct Case {
        int shape, burst, light_radius;
        float intensity;
        std::string keys;
    };
    const Case cases[] = {
        {EMITTER_SHAPE_POINT, 0, 0, 0.0f, "type,id,display_name,shape,emit_rate," + common_mid},
        {EMITTER_SHAPE_LINE, 0, 0, 0.0f, "type,id,display_name,shape,shape_width,shape_height,emit_rate," + common_mid},
        {EMITTER_SHAPE_POINT, 3, 5, 0.5f,
         "type,id,display_name,shape,emit_rate,burst_count," + common_mid + ",light_radius,light_intensity"},
        {EMITTER_SHAPE_POINT, 0, 0, 0.5f, "type,id,display_name,shape,emit_rate," + common_mid + ",light_intensity"},
    };
    for (const Case &c : cases) {
        ParticleEmitterDef d;
        particle_emitter_def_defaults(&d);
        d.shape = c.shape;
        d.burst_count = c.burst;
        d.light_radius = c.light_radius;
        d.light_intensity = c.intensity;
        const std::string path = tmp_.file("e.json");
        ASSERT_EQ(particle_emitter_def_save(&d, path.c_str()), 0);
        std::vector<std::string> keys;
        // keys_unsorted keeps the order of the file, where jq's keys would sort the names and hide
        // a wrong order. Joining them gives exactly one output line.
        ASSERT_TRUE(ktest::command_lines("jq -r 'keys_unsorted|join(\",\")' '" + path + "'", &keys));
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(keys[0], c.keys);
        std::vector<std::string> words;
        ASSERT_TRUE(ktest::command_lines("jq -r '.type, .particle_mode, .shape' '" + path + "'", &words));
        // The short test on c.shape works because point is 0 and the rows use only point and line;
        // another shape added above would need its own word here.
        EXPECT_EQ(words, (std::vector<std::string>{"particle_emitter", "FIRE_PART", c.shape ? "line" : "point"}));
    }
}

TEST_F(Emitters, FailedSaveKeepsTheOldFileByteForByte) {
    const std::string path = tmp_.file("kept.json");
    // This text is 27 bytes long, more than the 16 the child may write, so a save that overwrote
    // the file in place could not leave it looking intact.
    const std::string old = "{\"id\":\"old\",\"emit_rate\":5}\n";
    ktest::write_file(path, old);
    // The mode is set explicitly so that the last part of the test can tell whether a successful
    // replacement carries it over.
    chmod(path.c_str(), 0640);
    ParticleEmitterDef d;
    particle_emitter_def_defaults(&d);

    /* A child under a 16-byte file size limit: the write fails (EFBIG, SIGXFSZ ignored). */
    const int rc = ktest::run_in_child([&] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {16, 16};
        // The hard limit drops to 16 as well, and an unprivileged process cannot raise it again,
        // so this belongs in the child. Its exit code tells the outcomes apart: 0 the save failed
        // as wanted, 1 it did not return -1, 2 the limit could not be set.
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
        return particle_emitter_def_save(&d, path.c_str()) == -1 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ktest::read_file(path), old);
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(tmp_.path())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"kept.json"}) << "no temporary file stays behind";

    ktest::LogCapture log(6);
    // Saving does not create missing parent directories; it fails and logs the full target path.
    EXPECT_EQ(particle_emitter_def_save(&d, tmp_.file("no/such/dir.json").c_str()), -1);
    EXPECT_TRUE(log.contains("particle_emitter_def: write failed for " + tmp_.file("no/such/dir.json")));
    EXPECT_TRUE(log.contains("particle_emitter_def_save:"));
    EXPECT_EQ(particle_emitter_def_save(nullptr, path.c_str()), -1);
    EXPECT_EQ(particle_emitter_def_save(&d, nullptr), -1);

    log.clear();
    ASSERT_EQ(particle_emitter_def_save(&d, path.c_str()), 0);
    EXPECT_TRUE(log.contains("particle_emitter_def: saved 'new-emitter' to " + path));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its permissions";
    ParticleEmitterDef back;
    ASSERT_EQ(particle_emitter_def_load(&back, path.c_str()), 0);
    EXPECT_STREQ(back.id, "new-emitter");
}

TEST_F(Emitters, TableAddsAndAFullTableEndsTheWalk) {
    // 130 files are two more than the table holds. The zero-padded names make name order equal
    // number order (unpadded, e10 would sort before e2), so e0 to e127 are the ids that fit. The
    // ids themselves are not padded: e005.json holds e5.
    for (int i = 0; i < 130; ++i) {
        char name[32];
        snprintf(name, sizeof name, "e%03d.json", i);
        put("particles", name, "{\"id\":\"e" + std::to_string(i) + "\"}");
    }
    ktest::LogCapture log(7);
    EXPECT_EQ(particle_emitter_defs_load(dir().c_str()), 128);
    // One message proves that the walk stops at the first file that does not fit; carrying on
    // would log it for both e128 and e129.
    EXPECT_EQ(ktest::count_of(log.text(), "particle_emitter_defs: max definitions reached (128)"), 1);
    EXPECT_TRUE(log.contains("particle_emitter_defs: loaded 'e5' from e005.json"));
    EXPECT_TRUE(log.contains("particle_emitter_defs: loaded 128 definitions from " + dir()));
    EXPECT_TRUE(log.contains("particle_emitter_defs_load:"));
    EXPECT_EQ(particle_emitter_defs_count(), 128);
    EXPECT_EQ(particle_emitter_def_find("e128"), nullptr);

    /* Again: the table is full, so the first file ends the walk with the limit line once. */
    log.clear();
    // The result counts what this call added, not what the table holds, hence 0 beside a count of
    // 128.
    EXPECT_EQ(particle_emitter_defs_load(dir().c_str()), 0);
    EXPECT_EQ(ktest::count_of(log.text(), "particle_emitter_defs: max definitions reached (128)"), 1);
    EXPECT_EQ(particle_emitter_defs_count(), 128);

    /* A clear forgets: the slots are reused from 0 and what lies beyond the count is unreachable. */
    const ParticleEmitterDef *last = particle_emitter_def_get(127);
    particle_emitter_defs_clear();
    EXPECT_EQ(particle_emitter_defs_count(), 0);
    EXPECT_EQ(particle_emitter_def_get(0), nullptr);
    EXPECT_EQ(particle_emitter_def_find("e0"), nullptr);
    EXPECT_STREQ(last->id, "e127"); /* the bytes stay */
    // The old files have to go first, or the next load would fill the table from e000.json again
    // instead of finding z.json alone.
    fs::remove_all(dir());
    put("particles", "z.json", R"({"id":"zed"})");
    EXPECT_EQ(particle_emitter_defs_load(dir().c_str()), 1);
    EXPECT_STREQ(particle_emitter_def_get(0)->id, "zed");
    // Slot 1 was filled before the clear, but lookups stop at the count, which is now 1.
    EXPECT_EQ(particle_emitter_def_get(1), nullptr);
}

TEST_F(Emitters, DuplicatesAndBadFilesAreSkippedAndLoadsAdd) {
    // Of these five files only the first is kept. The second repeats its id, the third has no id,
    // the fourth does not parse, and the upper-case suffix of the last is not picked up.
    put("particles", "a.json", R"({"id":"glow","emit_rate":1})");
    put("particles", "b.json", R"({"id":"glow","emit_rate":2})");
    put("particles", "c.json", R"({"emit_rate":2})");
    put("particles", "d.json", "{");
    put("particles", "e.JSON", R"({"id":"upper"})");
    ktest::LogCapture log(7);
    EXPECT_EQ(particle_emitter_defs_load(dir().c_str()), 1);
    // The first file in name order wins, so the rate is 1 from a.json and not 2 from b.json.
    EXPECT_EQ(particle_emitter_def_find("glow")->emit_rate, 1.0);
    // Dropping a duplicate is silent; no log line mentions it.
    EXPECT_FALSE(log.contains("duplicate"));
    EXPECT_EQ(particle_emitter_def_find("upper"), nullptr);

    put("more", "x.json", R"({"id":"glow"})");
    put("more", "y.json", R"({"id":"ember","display_name":"Ember"})");
    // Ids are unique across directories too: "glow" is already in the table, so only "ember" is
    // added and the total becomes 2.
    EXPECT_EQ(particle_emitter_defs_load(DefDirTest::dir("more").c_str()), 1);
    EXPECT_EQ(particle_emitter_defs_count(), 2);
    EXPECT_STREQ(particle_emitter_def_find("ember")->display_name, "Ember");
    EXPECT_EQ(particle_emitter_def_find(nullptr), nullptr);
    EXPECT_EQ(particle_emitter_def_get(-1), nullptr);

    log.clear();
    // A missing directory is logged but returns 0, the same result as a directory that adds
    // nothing, so callers cannot tell the two apart by the number.
    EXPECT_EQ(particle_emitter_defs_load(tmp_.file("nowhere").c_str()), 0);
    EXPECT_TRUE(log.contains("particle_emitter_defs: cannot open directory " + tmp_.file("nowhere")));
    EXPECT_EQ(particle_emitter_defs_load_dir(nullptr), 0);

    resolve_into_tmp();
    put("particles", "f.json", R"({"id":"fresh"})");
    // The earlier entries are still in the table, so "glow" would be skipped again and only
    // "fresh" counts as added.
    EXPECT_EQ(particle_emitter_defs_load_assets(), 1);
    EXPECT_NE(particle_emitter_def_find("fresh"), nullptr);
}

}  // namespace
