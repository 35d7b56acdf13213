#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "config.h"
#include "def_table.h"
#include "k_log.h"
#include "k_test_support.h"

namespace fs = std::filesystem;

namespace {

ClientConfig defaults() {
    ClientConfig c;
    client_config_defaults(&c);
    return c;
}

/* The WARNING lines of a capture, without their prefix. */
std::vector<std::string> warnings(const ktest::LogCapture &log) {
    std::vector<std::string> out;
    for (const std::string &line : log.lines()) {
        if (line.rfind("WARNING:", 0) != 0) continue;
        const size_t space = line.find(' ');
        out.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return out;
}

/* The fixup count of the load's closing line, -1 when there is none. */
int logged_fixups(const ktest::LogCapture &log) {
    for (const std::string &line : log.lines()) {
        const size_t at = line.find("client_config: loaded ");
        if (at == std::string::npos) continue;
        const size_t open = line.rfind('(');
        return open == std::string::npos ? -1 : atoi(line.c_str() + open + 1);
    }
    return -1;
}

/* The files python3's json module writes for the load cases, made anew for each test: a load sets
   an unusable file aside. */
class ConfigFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = new ktest::TempDir();
        const std::string cmd = "python3 '" + ktest::test_dir() + "/client/data/config_cases.py' '" + dir_->path() + "'";
        ASSERT_EQ(ktest::run_command(cmd), 0) << cmd;
    }
    void TearDown() override {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string config_path(const std::string &name) { return dir_->path() + "/" + name + "/config/client.json"; }
    static std::string dir() { return dir_->path(); }
    static std::string kept(const std::string &name) {
        return "client_config: kept " + config_path(name) + " as " + config_path(name) + ".bad";
    }

private:
    static ktest::TempDir *dir_;
};
ktest::TempDir *ConfigFiles::dir_ = nullptr;

struct LoadCase {
    const char *name;
    int result;                        /* of client_config_load */
    int fixups;                        /* of the closing log line; -1: no such line */
    std::vector<std::string> warnings; /* every WARNING line, in order */
    std::function<void(const ClientConfig &)> check;
    const char *error = nullptr;       /* the text of an ERR line the load must give */
};

TEST_F(ConfigFiles, EachFileGivesItsValuesFixupsAndWarnings) {
    const std::string dash = "\u2014";
    const std::vector<LoadCase> cases = {
        {"empty", -1, -1, {}, [](const ClientConfig &c) { EXPECT_EQ(c.screen_w, 1280); }},
        {"too_big", -1, -1, {kept("too_big")}, [](const ClientConfig &c) { EXPECT_EQ(c.screen_w, 1280); }},
        {"largest", 0, 0, {}, [](const ClientConfig &c) { EXPECT_EQ(c.screen_w, 1600); }},
        {"screen_w_true", 0, 1, {"client.json: 'screen_w' = 1 out of [200,8192] " + dash + " using 1280"},
         [](const ClientConfig &c) { EXPECT_EQ(c.screen_w, 1280); }},
        {"logic_fps_true", 0, 0, {"client.json: 'logic_fps' is not a number " + dash + " keeping default 120"},
         [](const ClientConfig &c) { EXPECT_EQ(c.logic_fps, 120.0); }},
        {"host_empty", 0, 1, {"client.json: 'server_host' is empty " + dash + " using 'localhost'"},
         [](const ClientConfig &c) { EXPECT_STREQ(c.server_host, "localhost"); }},
        {"host_300", 0, 0, {}, [](const ClientConfig &c) { EXPECT_EQ(std::string(c.server_host), std::string(255, 'h')); }},
        {"host_number", 0, 0, {"client.json: 'server_host' is not a string " + dash + " keeping default 'localhost'"},
         [](const ClientConfig &c) { EXPECT_STREQ(c.server_host, "localhost"); }},
        {"msaa_6", 0, 1, {"client.json: 'render_msaa_samples' = 6 not in {0,2,4,8} " + dash + " using 0"},
         [](const ClientConfig &c) { EXPECT_EQ(c.render_msaa_samples, 0); }},
        {"supersample_4", 0, 0,
         {"client.json: 'render_supersample' = 4 " + dash + " diagnostic mode (16x fillrate cost); see TD-59.6"},
         [](const ClientConfig &c) { EXPECT_EQ(c.render_supersample, 4); }},
        /* Replaced by 1.0, not the default, and not counted. */
        {"minimap_half", 0, 0, {"client.json: 'minimap_zoom' = 0.5 not in [1.0, 8.0] " + dash + " reset to 1.0"},
         [](const ClientConfig &c) { EXPECT_EQ(c.minimap_zoom, 1.0f); }},
        {"compass_40", 0, 1, {},
         [](const ClientConfig &c) {
             EXPECT_EQ(c.compass_shrink_start_tiles, 44);
             EXPECT_EQ(c.compass_max_arrow_distance_tiles, 80);
         }},
        {"compass_100", 0, 2, {},
         [](const ClientConfig &c) {
             EXPECT_EQ(c.compass_shrink_start_tiles, 104);
             EXPECT_EQ(c.compass_max_arrow_distance_tiles, 112);
         }},
        {"compass_256", 0, 2, {},
         [](const ClientConfig &c) {
             EXPECT_EQ(c.compass_shrink_start_tiles, 260); /* beyond its own range: the rule wins */
             EXPECT_EQ(c.compass_max_arrow_distance_tiles, 268);
         }},
        {"syntax_error", -1, -1, {kept("syntax_error")}, [](const ClientConfig &c) { EXPECT_EQ(c.screen_w, 1280); }},
        {"follow_negative", 0, 1, {"client.json: 'camera_follow_speed' = -1 below 0 " + dash + " using 8"},
         [](const ClientConfig &c) { EXPECT_EQ(c.camera_follow_speed, 8.0); }},
        /* The warning shows the file's number, not what the int field held of it. */
        {"screen_w_huge", 0, 1, {"client.json: 'screen_w' = 1e+12 out of [200,8192] " + dash + " using 1280"},
         [](const ClientConfig &c) { EXPECT_EQ(c.screen_w, 1280); }},
        {"screen_w_fraction", 0, 0, {}, [](const ClientConfig &c) { EXPECT_EQ(c.screen_w, 1600); }},
        {"texts_empty", 0, 2, {},
         [](const ClientConfig &c) {
             EXPECT_STREQ(c.active_locale, "en");
             EXPECT_STREQ(c.theme, "parchment");
         }},
        {"vsync_3", 0, 0, {"client.json: 'render_vsync' = 3 not in {0,1,2} " + dash + " using 0"},
         [](const ClientConfig &c) { EXPECT_EQ(c.render_vsync, 0); }},
        /* Each uncounted field replaced, with its own warning; only screen_w counts. */
        {"uncounted", 0, 1,
         {"client.json: 'screen_w' = 100 out of [200,8192] " + dash + " using 1280",
          "client.json: 'minimap_zoom' = 0.5 not in [1.0, 8.0] " + dash + " reset to 1.0",
          "client.json: 'world_map_zoom' = 9 not in [1.0, 8.0] " + dash + " reset to 1.0",
          "client.json: 'chunk_parse_budget_ms' = 0 not in [1.0, 50.0] " + dash + " reset to 6.0",
          "client.json: 'render_srgb_ambient_lift' = 5 not in [0.5, 4.0] " + dash + " using 2.0",
          "client.json: 'render_vsync' = 7 not in {0,1,2} " + dash + " using 0",
          "client.json: 'render_taa_history_weight' = 0.75 not in [0.0, 0.5] " + dash + " using 0.15"},
         [](const ClientConfig &c) {
             EXPECT_EQ(c.world_map_zoom, 1.0f);
             EXPECT_EQ(c.chunk_parse_budget_ms, 6.0f);
             EXPECT_EQ(c.render_taa_history_weight, 0.15f);
         }},
        {"port_text", 0, 0, {"client.json: 'server_port' is not a number " + dash + " keeping default 4242"},
         [](const ClientConfig &c) { EXPECT_EQ(c.server_port, 4242); }},
        {"several", 0, 5,
         {"client.json: 'screen_w' = 100 out of [200,8192] " + dash + " using 1280",
          "client.json: 'screen_h' = 9000 out of [200,8192] " + dash + " using 800",
          "client.json: 'server_port' = 0 out of [1,65535] " + dash + " using 4242",
          "client.json: 'font_size' = 30 out of [14,22] " + dash + " using 18",
          "client.json: 'render_taa' = 2 out of [0,1] " + dash + " using 0"},
         [](const ClientConfig &c) { EXPECT_EQ(c.render_taa, 0); }},
        /* Valid JSON that holds no keys to read is as unusable as broken JSON. */
        {"not_object", -1, -1, {kept("not_object")}, [](const ClientConfig &c) { EXPECT_EQ(c.screen_w, 1280); },
         "is not a JSON object \u2014 using defaults"},
        {"seeded", 0, 0, {}, [](const ClientConfig &c) { EXPECT_EQ(c.screen_w, 1600); }},
        {"seed_and_own", 0, 0, {}, [](const ClientConfig &c) { EXPECT_EQ(c.screen_w, 1700); }},
        {"seed_broken", -1, -1, {}, [](const ClientConfig &c) { EXPECT_EQ(c.screen_w, 1280); }},
    };
    for (const LoadCase &lc : cases) {
        SCOPED_TRACE(lc.name);
        ClientConfig c = defaults();
        ktest::LogCapture log(LOG_INFO);
        EXPECT_EQ(client_config_load(&c, config_path(lc.name).c_str()), lc.result);
        EXPECT_EQ(logged_fixups(log), lc.fixups);
        EXPECT_EQ(warnings(log), lc.warnings) << log.text();
        if (lc.error) {
            EXPECT_TRUE(log.contains("ERR:") && log.contains(lc.error)) << log.text();
        }
        lc.check(c);
    }
}

TEST_F(ConfigFiles, MissingFilesAndSeedsAreNamedInTheLog) {
    const std::string dash = "\u2014";
    ClientConfig c = defaults();
    {
        ktest::LogCapture log(LOG_INFO);
        EXPECT_EQ(client_config_load(&c, config_path("seeded").c_str()), 0);
        const std::string seed = dir() + "/seeded/config/client.default.json";
        EXPECT_TRUE(log.contains("client_config: " + config_path("seeded") + " not found " + dash + " seeding from " + seed))
            << log.text();
        EXPECT_TRUE(log.contains("client_config: loaded " + seed + " (0 fixups)")) << log.text();
        EXPECT_FALSE(fs::exists(config_path("seeded"))) << "the seed file is read, never copied";
    }
    {
        ktest::LogCapture log(LOG_INFO);
        EXPECT_EQ(client_config_load(&c, config_path("empty").c_str()), -1);
        EXPECT_TRUE(log.contains("client_config: " + config_path("empty") + " is empty " + dash + " using defaults"))
            << log.text();
    }

    {
        ktest::LogCapture log(LOG_INFO);
        EXPECT_EQ(client_config_load(&c, config_path("syntax_error").c_str()), -1);
        EXPECT_TRUE(log.contains("ERR:")) << log.text();
        EXPECT_TRUE(log.contains("client_config: " + config_path("syntax_error") + " is not valid JSON (line 1, column 20) " +
                                 dash + " using defaults"))
            << log.text();
    }
    {
        ktest::LogCapture log(LOG_INFO);
        EXPECT_EQ(client_config_load(&c, config_path("too_big").c_str()), -1);
        EXPECT_TRUE(log.contains("client_config: " + config_path("too_big") + " is oversized (65537 bytes, more than 65536) " +
                                 dash + " using defaults"))
            << log.text();
    }
}

/* A person's file with one syntax error: the defaults are used, as before, but the file is kept
   beside the new one with every byte, and the log says where to mend it. */
TEST_F(ConfigFiles, AnUnusableFileIsKeptBesideTheNextSave) {
    const std::string path = config_path("trailing_comma"), bad = path + ".bad";
    const std::string original = ktest::read_file(path);
    ClientConfig c = defaults();
    ktest::LogCapture log(LOG_INFO);
    EXPECT_EQ(client_config_load(&c, path.c_str()), -1);
    EXPECT_TRUE(log.contains("is not valid JSON (line 8, column 2)")) << log.text();
    EXPECT_STREQ(c.server_host, "localhost");
    ASSERT_EQ(client_config_save(&c, path.c_str()), 0);
    EXPECT_EQ(ktest::read_file(bad), original) << "the person's settings are all still there";
    EXPECT_NE(ktest::read_file(path), original);
    /* A second unusable file goes beside the first kept one, never over it. */
    ktest::write_file(path, "{\"second\": ");
    EXPECT_EQ(client_config_load(&c, path.c_str()), -1);
    EXPECT_TRUE(log.contains("client_config: kept " + path + " as " + bad + ".1")) << log.text();
    ASSERT_EQ(client_config_save(&c, path.c_str()), 0);
    EXPECT_EQ(ktest::read_file(bad), original);
    EXPECT_EQ(ktest::read_file(bad + ".1"), "{\"second\": ");
    /* The oversized file the same way. */
    const std::string big = config_path("too_big"), big_original = ktest::read_file(big);
    EXPECT_EQ(client_config_load(&c, big.c_str()), -1);
    ASSERT_EQ(client_config_save(&c, big.c_str()), 0);
    EXPECT_EQ(ktest::read_file(big + ".bad"), big_original);
}

/* A broken file whose every kept name is taken cannot be kept aside: it stays, one ERR line says the
   settings will not be saved and why, and no save of this run writes over it, nor over a kept
   copy. A file too long a name to take ".bad" fails the same way. Once a kept name is free again,
   the next load keeps the file aside and saves work as before. */
TEST(Config, ABrokenFileThatCannotBeKeptAsideIsNeverSavedOver) {
    ktest::TempDir tmp;
    struct Case {
        std::string path, why;
        int taken; /* kept copies already there */
    };
    const std::string taken = tmp.file("config/client.json");
    const std::string long_name = tmp.file("long/" + std::string(NAME_MAX - 5, 'c') + ".json");
    const Case cases[] = {
        {taken, taken + ".bad to " + taken + ".bad.9 are all taken", DEF_SET_ASIDE_MAX},
        {long_name, long_name + ".bad: " + strerror(ENAMETOOLONG), 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.why);
        const std::string broken = "{\"screen_w\": 1600,,}";
        fs::create_directories(fs::path(k.path).parent_path());
        ktest::write_file(k.path, broken);
        for (int n = 0; n < k.taken; ++n)
            ktest::write_file(k.path + ".bad" + (n ? "." + std::to_string(n) : ""), "kept " + std::to_string(n));
        ClientConfig c = defaults();
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_EQ(client_config_load(&c, k.path.c_str()), -1);
        EXPECT_EQ(c.screen_w, 1280);
        std::vector<std::string> unsaved;
        for (const std::string &line : log.lines())
            if (line.rfind("ERR:", 0) == 0 && line.find("will not be saved") != std::string::npos) unsaved.push_back(line);
        ASSERT_EQ(unsaved.size(), 1u) << log.text();
        EXPECT_NE(unsaved[0].find("client_config: " + k.path + " cannot be kept aside (" + k.why +
                                  ") \u2014 the settings will not be saved this run; playing on with the defaults"),
                  std::string::npos)
            << unsaved[0];
        c.screen_w = 1400; /* a settings window's change, then its save */
        EXPECT_EQ(client_config_save(&c, k.path.c_str()), -1);
        EXPECT_EQ(client_config_save(&c, k.path.c_str()), -1);
        EXPECT_EQ(ktest::read_file(k.path), broken) << "the person's bytes";
        for (int n = 0; n < k.taken; ++n)
            EXPECT_EQ(ktest::read_file(k.path + ".bad" + (n ? "." + std::to_string(n) : "")), "kept " + std::to_string(n));
        int files = 0;
        for (const auto &e : fs::directory_iterator(fs::path(k.path).parent_path())) files += e.is_regular_file();
        EXPECT_EQ(files, 1 + k.taken) << "nothing new beside them";
        EXPECT_FALSE(log.contains("client_config: saved")) << log.text();
    }
    /* A kept name freed: the next load keeps the file aside and the save writes the settings. */
    ASSERT_EQ(unlink((taken + ".bad.9").c_str()), 0);
    ClientConfig c = defaults();
    ktest::LogCapture log(LOG_INFO);
    EXPECT_EQ(client_config_load(&c, taken.c_str()), -1);
    EXPECT_TRUE(log.contains("client_config: kept " + taken + " as " + taken + ".bad.9")) << log.text();
    EXPECT_EQ(client_config_save(&c, taken.c_str()), 0);
    EXPECT_EQ(ktest::read_file(taken + ".bad.9"), "{\"screen_w\": 1600,,}");
}

TEST_F(ConfigFiles, AFileThatIsNotJsonLeavesTheRecordAsItWas) {
    ClientConfig c = defaults();
    c.screen_w = 999; /* out of range: a range check would replace it */
    c.minimap_zoom = 0.25f;
    const ClientConfig before = c;
    ktest::LogCapture log(LOG_QUIET);
    EXPECT_EQ(client_config_load(&c, config_path("syntax_error").c_str()), -1);
    EXPECT_EQ(memcmp(&c, &before, sizeof c), 0);
}

/* Float fields compare in single precision: a float32 on a bound is accepted, one step past it is
   replaced, and a double just past the bound that narrows onto it is accepted. */
TEST_F(ConfigFiles, FloatBoundsFromPythonStructPack) {
    std::ifstream in(dir() + "/float_cases.txt");
    int seen = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        std::istringstream words(line);
        std::string name, key, value;
        words >> name >> key >> value;
        SCOPED_TRACE(line);
        ++seen;
        ClientConfig c = defaults();
        const ClientConfig before = c;
        ktest::LogCapture log(LOG_INFO);
        ASSERT_EQ(client_config_load(&c, config_path(name).c_str()), 0);
        const float want = std::stof(value);
        const bool past = name.size() > 5 && name.compare(name.size() - 5, 5, "_past") == 0;
        /* Fields of one table: pick the loaded and the default value by key. */
        const std::map<std::string, std::pair<float, float>> got = {
            {"local_walker_catchup_deadband_tiles", {c.local_walker_catchup_deadband_tiles, before.local_walker_catchup_deadband_tiles}},
            {"walker_converge_max_speed_frac", {c.walker_converge_max_speed_frac, before.walker_converge_max_speed_frac}},
            {"tooltip_delay_sec", {c.tooltip_delay_sec, before.tooltip_delay_sec}},
            {"render_taa_history_weight", {c.render_taa_history_weight, before.render_taa_history_weight}},
            {"minimap_zoom", {c.minimap_zoom, 1.0f}}, /* replaced by 1.0, not its default */
            {"render_srgb_ambient_lift", {c.render_srgb_ambient_lift, before.render_srgb_ambient_lift}},
        };
        ASSERT_TRUE(got.count(key));
        if (past) {
            EXPECT_EQ(got.at(key).first, got.at(key).second);
            EXPECT_EQ(warnings(log).size(), 1u) << log.text();
        } else {
            EXPECT_EQ(got.at(key).first, want);
            EXPECT_TRUE(warnings(log).empty()) << log.text();
        }
    }
    EXPECT_GT(seen, 0) << "float_cases.txt was not written";
}

TEST(Config, DefaultsAreInRangeAndRoundTripThroughTheFile) {
    ClientConfig c = defaults();
    EXPECT_EQ(client_config_validate(&c), 0);
    EXPECT_EQ(c.screen_w, 1280);
    EXPECT_STREQ(c.theme, "parchment");
    EXPECT_EQ(c.render_taa_history_weight, 0.15f);
    EXPECT_EQ(c.skip_asset_prewarm, 1);

    ktest::TempDir tmp;
    const std::string path = tmp.file("config/client.json");
    ktest::LogCapture log(LOG_INFO);
    ASSERT_EQ(client_config_save(&c, path.c_str()), 0) << log.text();
    EXPECT_TRUE(log.contains("client_config: saved " + path));
    ClientConfig back;
    memset(&back, 0x5a, sizeof back);
    client_config_defaults(&back);
    back.screen_w = 0;
    ASSERT_EQ(client_config_load(&back, path.c_str()), 0);
    EXPECT_EQ(memcmp(&back, &c, sizeof c), 0);
}

/* The check's own count leaves out the replacements its table does not count; the warnings show
   the record's values when no file gave them. */
TEST(Config, ValidateCountsOnlyTheCountedFixups) {
    ClientConfig c = defaults();
    c.minimap_zoom = 0.5f;
    c.screen_w = 100;
    ktest::LogCapture log(LOG_INFO);
    EXPECT_EQ(client_config_validate(&c), 1);
    EXPECT_EQ(warnings(log), (std::vector<std::string>{
                                 "client.json: 'screen_w' = 100 out of [200,8192] \u2014 using 1280",
                                 "client.json: 'minimap_zoom' = 0.5 not in [1.0, 8.0] \u2014 reset to 1.0"}));
}

TEST(Config, NullArgumentsAreRefused) {
    ktest::LogCapture log(LOG_QUIET);
    ClientConfig c = defaults();
    client_config_defaults(nullptr);
    EXPECT_EQ(client_config_load(nullptr, "x.json"), -1);
    EXPECT_EQ(client_config_load(&c, nullptr), -1);
    EXPECT_EQ(client_config_validate(nullptr), 0);
    EXPECT_EQ(client_config_save(nullptr, "x.json"), -1);
    EXPECT_EQ(client_config_save(&c, nullptr), -1);
}

/* The saved file read by python3: "_doc" first, then the keys in the order and with the JSON types
   of the package's seed file (written independently by the package generator), flags as
   booleans, render_taa and the other int fields as numbers, rounded floats in their short form. */
TEST(Config, SavedFileMatchesTheSeedFileForPython) {
    ktest::TempDir tmp;
    ClientConfig c = defaults();
    const std::string path = tmp.file("client.json");
    ktest::LogCapture log(LOG_QUIET);
    ASSERT_EQ(client_config_save(&c, path.c_str()), 0);
    const std::string script = tmp.file("check.py");
    ktest::write_file(script, R"PY(
import json, sys
saved = json.load(open(sys.argv[1]), object_pairs_hook=lambda p: p)
seed = json.load(open(sys.argv[2]), object_pairs_hook=lambda p: p)
sk, dk = [k for k, _ in saved], [k for k, _ in seed]
if sk != dk:
    print("key order differs:", [(a, b) for a, b in zip(sk, dk) if a != b][:3], len(sk), len(dk)); sys.exit(1)
for (k, a), (_, b) in zip(saved, seed):
    num = (int, float)
    same_type = type(a) is type(b) or (type(a) in num and type(b) in num)
    if not same_type or a != b:
        print("value of", k, repr(a), "seed", repr(b)); sys.exit(1)
text = open(sys.argv[1]).read()
for needle in ('"render_taa_history_weight":\t0.15,', '"tooltip_delay_sec":\t0.6,', '"render_taa":\t0,', '"fullscreen":\tfalse,'):
    if needle not in text:
        print("missing", needle); sys.exit(1)
print("ok")
)PY");
    std::string out;
    const std::string seed = std::string(KESTOVA_PACKAGE_DIR) + "/config/client.default.json";
    EXPECT_EQ(ktest::run_command("python3 '" + script + "' '" + path + "' '" + seed + "' 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "ok\n");
}

TEST(Config, SaveRoundsTheShortFloatsInSinglePrecision) {
    struct Case {
        float value;
        const char *written; /* render_taa_history_weight (thousandths) */
    };
    const Case cases[] = {{0.15f, "0.15"}, {0.1234f, "0.123"}, {0.0005f, "0.001"}, {0.3337f, "0.334"}, {0.5f, "0.5"}};
    ktest::TempDir tmp;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.written);
        ClientConfig c = defaults();
        c.render_taa_history_weight = k.value;
        c.tooltip_delay_sec = 0.666f; /* hundredths */
        const std::string path = tmp.file("c.json");
        ktest::LogCapture log(LOG_QUIET);
        ASSERT_EQ(client_config_save(&c, path.c_str()), 0);
        const std::string text = ktest::read_file(path);
        EXPECT_NE(text.find(std::string("\"render_taa_history_weight\":\t") + k.written + ",\n"), std::string::npos)
            << text;
        EXPECT_NE(text.find("\"tooltip_delay_sec\":\t0.67,\n"), std::string::npos);
        EXPECT_NE(text.find("\"tooltip_max_width_px\":\t480,\n"), std::string::npos);
    }
}

TEST(Config, SaveMakesTheFolderAndKeepsAReplacedFilesMode) {
    ktest::TempDir tmp;
    ClientConfig c = defaults();
    const std::string path = tmp.file("config/client.json");
    ktest::LogCapture log(LOG_QUIET);
    ASSERT_EQ(client_config_save(&c, path.c_str()), 0);
    EXPECT_TRUE(fs::is_directory(tmp.file("config")));
    fs::permissions(path, fs::perms(0600));
    c.screen_w = 1400;
    ASSERT_EQ(client_config_save(&c, path.c_str()), 0);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0600));
    EXPECT_NE(ktest::read_file(path).find("\"screen_w\":\t1400"), std::string::npos);
    int files = 0;
    for (const auto &e : fs::directory_iterator(tmp.file("config"))) files += e.is_regular_file();
    EXPECT_EQ(files, 1) << "no temporary file stays behind";
}

/* A save that fails part-way (the file size limit stops the write) reports -1 and leaves the old
   file whole, with no temporary file beside it. Runs in a child: the limit is process-wide. */
TEST(Config, AFailedSaveLeavesTheOldFileWhole) {
    ktest::TempDir tmp;
    const std::string path = tmp.file("client.json");
    const std::string old = "{\"screen_w\": 1600}\n";
    ktest::write_file(path, old);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {1024, 1024}; /* the whole record is several kilobytes */
        setrlimit(RLIMIT_FSIZE, &limit);
        set_log_level(LOG_QUIET);
        ClientConfig c;
        client_config_defaults(&c);
        _exit(client_config_save(&c, path.c_str()) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reported success";
    EXPECT_EQ(ktest::read_file(path), old);
    int files = 0;
    for (const auto &e : fs::directory_iterator(tmp.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST(Config, ASaveThatCannotWriteLogsTheReason) {
    ktest::TempDir tmp;
    ktest::write_file(tmp.file("blocker"), "x"); /* a file where the folder should be */
    const std::string path = tmp.file("blocker/client.json");
    ClientConfig c = defaults();
    ktest::LogCapture log(LOG_INFO);
    EXPECT_EQ(client_config_save(&c, path.c_str()), -1);
    EXPECT_TRUE(log.contains("client_config: cannot write " + path + ": Not a directory")) << log.text();
}

TEST(Config, ReadersTakeTheirOwnTypesOnly) {
    cJSON *doc = cJSON_Parse(R"({"n": 7.9, "neg": -7.9, "big": 3e10, "t": true, "f": false, "s": "text", "z": null})");
    ASSERT_NE(doc, nullptr);
    ktest::LogCapture log(LOG_WARNING);
    int i = 5;
    EXPECT_EQ(load_int(doc, "n", &i), 1);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(load_int(doc, "neg", &i), 1);
    EXPECT_EQ(i, -7);
    EXPECT_EQ(load_int(doc, "big", &i), 1);
    EXPECT_EQ(i, INT_MAX);
    EXPECT_EQ(load_int(doc, "t", &i), 1);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(load_int(doc, "f", &i), 1);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(load_int(doc, "absent", &i), 0);
    EXPECT_EQ(load_int(doc, "z", &i), 0);
    EXPECT_EQ(i, 0);
    double d = 1.5;
    EXPECT_EQ(load_double(doc, "t", &d), 0);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(load_double(doc, "n", &d), 1);
    EXPECT_EQ(d, 7.9);
    char text[5] = "abc";
    EXPECT_EQ(load_str(doc, "n", text, sizeof text), 0);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(load_str(doc, "s", text, sizeof text), 1);
    EXPECT_STREQ(text, "text");
    EXPECT_EQ(warnings(log).size(), 3u) << log.text(); /* "z" for the int, "t" for the double, "n" for the text */
    EXPECT_EQ(log.text().find("absent"), std::string::npos) << "an absent key logs nothing";
    cJSON_Delete(doc);
}

}  // namespace
