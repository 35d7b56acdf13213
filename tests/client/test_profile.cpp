/* The profiling run mode: its options, the frame store, the percentile rule and the lows against
   python3's statistics module, the CSV read back by python3's csv module, the seven summary lines
   and the resident memory against ps. */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <sstream>

#include "k_cwd_test_util.h"
#include "k_test_support.h"
#include "profile.h"

namespace {

// Runs the parser on a private copy of the arguments, since it writes into them to wipe the
// password. The strings are gone on return, so what g_profile holds must be its own copy. The
// array has no null entry after the last argument; the count alone marks its end.
int parse(std::vector<std::string> args) {
    args.insert(args.begin(), "kestova_client");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    return profile_parse_args(static_cast<int>(argv.size()), argv.data());
}

// Options and recordings live in process-wide state, so it is freed after each test, even when an
// ASSERT ended the test early.
class Profile : public ::testing::Test {
protected:
    void TearDown() override { profile_free(); }
};

TEST_F(Profile, OptionsTable) {
    struct Case {
        std::vector<std::string> args;
        int on, frames, move, clickto;
    };
    const std::vector<std::string> login = {"--profile-user", "u", "--profile-pass", "p"};
    auto with = [&](std::vector<std::string> a) {
        a.insert(a.end(), login.begin(), login.end());
        return a;
    };
    // Bad values get a fallback and do not stop the run: a frame count of -5 becomes 600 and
    // 2000000 is cut to 1000000, a move of 9 or with no value becomes 2, and a clickto of -x or 0
    // becomes -20. A switch right after --profile is not taken for its count.
    const Case cases[] = {
        {with({"--profile", "1200"}), 1, 1200, -1, 0},
        {with({"--profile", "-5"}), 1, 600, -1, 0},
        {with({"--profile", "2000000"}), 1, 1000000, -1, 0},
        {with({"--profile", "--profile-move", "9"}), 1, 600, 2, 0},
        {with({"--profile", "--profile-move", "5"}), 1, 600, 5, 0},
        {with({"--profile", "--profile-clickto", "-7"}), 1, 600, -1, -7},
        {with({"--profile", "--profile-clickto", "-x"}), 1, 600, -1, -20},
        {with({"--profile", "--profile-clickto", "0"}), 1, 600, -1, -20},
        {{"--profile", "--profile-user", "u", "--profile-pass", "p", "--profile-move"}, 1, 600, 2, 0},
        {{"--profile", "--profile-user", "u"}, 0, 600, -1, 0},
        {{"--profile-user", "u", "--profile-pass", "p"}, 0, 600, -1, 0},
    };
    // Nothing is freed between rows, so the parser has to reset the options itself: the row after
    // a clickto of -20 expects 0 again.
    for (const Case &c : cases) {
        ktest::LogCapture log;
        EXPECT_EQ(parse(c.args), c.on) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(g_profile.enabled, c.on);
        if (c.on) {
            EXPECT_EQ(g_profile.frames, c.frames) << c.args[1];
        }
        EXPECT_EQ(g_profile.move_dir, c.move) << c.args[1];
        EXPECT_EQ(g_profile.clickto, c.clickto) << c.args[1];
        if (c.args.size() == 3 && c.args[0] == "--profile") {
            EXPECT_TRUE(log.contains("--profile requires --profile-user and --profile-pass"));
        }
    }
}

TEST_F(Profile, PasswordIsWipedFromTheArgumentsAndNeverLogged) {
    std::vector<std::string> args = {"kestova_client", "--profile", "3", "--profile-user", "hero", "--profile-pass",
                                     "s3cret-pw"};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    ktest::LogCapture log;
    ASSERT_EQ(profile_parse_args(static_cast<int>(argv.size()), argv.data()), 1);
    EXPECT_STREQ(g_profile.pass, "s3cret-pw");
    EXPECT_EQ(std::string(argv[6], 9), std::string(9, '\0'));
    EXPECT_FALSE(log.contains("s3cret")) << log.text();
    EXPECT_TRUE(log.contains("profile mode enabled: N=3 user=hero seed=42"));
    profile_free();
    EXPECT_EQ(g_profile.pass[0], '\0');
}

// The percentile interpolates between ranks: 0.95 * (4 - 1) = 2.85, so the result is 3 + 0.85 * (4
// - 3) = 3.85. For a single sample, or at 1.0, there is no next sample to blend with and the last
// value comes back.
TEST_F(Profile, PercentileOfOneToFourIsThreePointEightFiveAsPython) {
    const double v[] = {1, 2, 3, 4};
    EXPECT_NEAR(profile_percentile(v, 4, 0.95), 3.85, 1e-12);
    const std::string want = ktest::run_python_script("client/data/world_rules_ref.py", "", "pct 0.95 1 2 3 4\n");
    EXPECT_NEAR(profile_percentile(v, 4, 0.95), std::stod(want), 1e-9);
    const double one = 7.5;
    EXPECT_EQ(profile_percentile(&one, 1, 0.99), 7.5);
    EXPECT_EQ(profile_percentile(v, 4, 1.0), 4.0);
}

/* Records n frames with the given times (ms) and returns the CSV path and the summary. */
struct Recorded {
    std::string csv, out;
};
// Goes through a whole run in the order the profiler needs: parse, init, start, one priming call,
// the frames, then the dump. When each is given it is loaded before every frame, so the averages
// in the summary equal its values.
Recorded record(const std::vector<double> &ms, const ktest::TempDir &dir, const ProfileAccumulators *each = nullptr) {
    std::vector<std::string> args = {"--profile", std::to_string(ms.size()), "--profile-user", "u", "--profile-pass",
                                     "p"};
    EXPECT_EQ(parse(args), 1);
    EXPECT_EQ(profile_init_capture(), 1);
    profile_start_recording();
    double now = 100.0;
    EXPECT_EQ(profile_record_frame(now), 0) << "the first call only primes the clock";
    for (size_t i = 0; i < ms.size(); ++i) {
        // Draw calls rise by one per frame so that the average is known: 40 frames give 10 + 39 /
        // 2 = 29.5.
        g_draw_calls = 10 + static_cast<int>(i);
        if (each)
            g_profile_acc = *each;
        else
            g_profile_acc.world_us = 1000.0;
        now += ms[i] / 1000.0;
        EXPECT_EQ(profile_record_frame(now), i + 1 == ms.size() ? 1 : 0);
    }
    // The table goes to a path relative to the working directory, so the dump has to run inside
    // dir.
    ktest::ScopedCwd cwd(dir.path());
    EXPECT_TRUE(cwd.ok());
    fflush(stdout);
    const std::string out_path = dir.file("stdout.txt");
    // Keeps a second descriptor to the real stdout, since freopen closes the first one; dup2 below
    // puts it back under stdout's number.
    FILE *saved = fdopen(dup(fileno(stdout)), "w");
    EXPECT_NE(freopen(out_path.c_str(), "w", stdout), nullptr);
    profile_dump();
    // The summary must leave the buffer while stdout still points at the file, or the rest of it
    // would go to the real stdout.
    fflush(stdout);
    dup2(fileno(saved), fileno(stdout));
    fclose(saved);
    return {dir.file(profile_last_csv_path()), ktest::read_file(out_path)};
}

TEST_F(Profile, CsvHasNPlusOneLinesOfTwentyColumnsAndP95MatchesPython) {
    ktest::TempDir dir;
    std::vector<double> ms;
    // 7 and 13 share no factor, so the times run through 13 values from 1.0 to 7.0 ms, unsorted
    // and with repeats.
    for (int i = 0; i < 40; ++i) ms.push_back(1.0 + (i * 7 % 13) * 0.5);
    const Recorded run = record(ms, dir);
    const std::string check = ktest::run_python_script("client/data/profile_csv_check.py", run.csv, "");
    std::istringstream in(check);
    int lines = 0, first = -1, last = -1;
    std::string widths;
    double p95 = 0;
    in >> lines >> widths >> first >> last >> p95;
    EXPECT_EQ(lines, 41);
    EXPECT_EQ(widths, "20");
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 39);
    char want[64];
    snprintf(want, sizeof want, "p95=%.2fms", p95);
    EXPECT_NE(run.out.find(want), std::string::npos) << run.out;
    int summary_lines = 0;
    for (size_t p = 0; (p = run.out.find("[profile] ", p)) != std::string::npos; ++p) ++summary_lines;
    EXPECT_EQ(summary_lines, 7);
    /* 40 samples: both lows are the largest frame time. */
    EXPECT_NE(run.out.find("1%-low=7.00ms 0.1%-low=7.00ms"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("draws/frame=29.5"), std::string::npos) << run.out;
}

/* A table that cannot be written whole (a full disk: here the file size limit) leaves no file at
   all, not an empty or cut one, and says so. Runs in a child: the limit is process-wide. */
TEST_F(Profile, ATableThatCannotBeWrittenWholeLeavesNoFile) {
    ktest::TempDir dir;
    const int status = ktest::run_in_child([&dir] {
        // By default SIGXFSZ would kill the child at the first write over the limit; when it is
        // ignored the write fails with an error that the dump has to handle.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {512, 512}; /* the header and a few rows */
        setrlimit(RLIMIT_FSIZE, &limit);
        std::vector<double> ms(200, 2.0);
        const Recorded run = record(ms, dir);
        // The limit applies to the captured stdout as well, so the check looks for a tagged line
        // and not for a whole summary.
        const bool said = run.out.find("[profile] ") != std::string::npos;
        return said ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    std::vector<std::string> files;
    // Directories may stay, regular files may not. The iterator throws if logs does not exist, so
    // the dump must have created it.
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir.file("logs")))
        if (e.is_regular_file()) files.push_back(e.path().string());
    EXPECT_EQ(files, std::vector<std::string>{}) << "an empty, cut or temporary table was left";
}

/* The object pass's split takes the callbacks timed within it, not those of every pass: with the
   see-through and cover passes' callbacks in world_cb_us, p2 - world_cb_us went negative. */
TEST_F(Profile, IsoPassesSplitTheObjectPassByItsOwnCallbacks) {
    ktest::TempDir dir;
    ProfileAccumulators a{};
    // In microseconds: terrain is 9000 - 2500 = 6500, lib_only 800 - 600 = 200 and world_other
    // 9000 - 100 - 3000 - 800 - 1900 = 3200. Splitting by world_cb_us would make lib_only 800 -
    // 2500 = -1700.
    a.world_us = 9000.0;
    a.world_cb_us = 2500.0; /* the object pass's 600 and the other passes' 1900 */
    a.iso_setup_us = 100.0, a.iso_p1_us = 3000.0, a.iso_p2_us = 800.0, a.iso_p3_us = 1900.0;
    a.iso_p2_cb_us = 600.0;
    const Recorded run = record(std::vector<double>(4, 10.0), dir, &a);
    EXPECT_NE(run.out.find("world breakdown: terrain=6.50ms callbacks=2.50ms"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("setup=0.10ms p1_ground=3.00ms p2_elev+cb=0.80ms (lib_only=0.20ms cb=0.60ms) "
                           "p3_ghost=1.90ms  world_other=3.20ms"),
              std::string::npos)
        << run.out;
}

TEST_F(Profile, LowsOfAThousandSamples) {
    ktest::TempDir dir;
    std::vector<double> ms(1000, 2.0);
    // Steps of 97 scatter the slow frames over indices 0 to 873. One percent of 1000 is ten
    // samples with mean (10 + 19) / 2 = 14.5, and 0.1 percent is the single largest, 19.
    for (int i = 0; i < 10; ++i) ms[static_cast<size_t>(i) * 97] = 10.0 + i; /* the ten largest: 10..19 */
    const Recorded run = record(ms, dir);
    EXPECT_NE(run.out.find("1%-low=14.50ms 0.1%-low=19.00ms"), std::string::npos) << run.out;
}

TEST_F(Profile, ResidentMemoryAgreesWithPs) {
    std::string out;
    // Memory can change while ps runs, so it is read before and after, and ps may lie 10 percent
    // outside that span: readings of 50000 and 52000 kB accept 45000 to 57200.
    const int before = profile_read_rss_kb();
    ASSERT_EQ(ktest::run_command("ps -o rss= -p " + std::to_string(getpid()), &out), 0);
    const int after = profile_read_rss_kb();
    const int ps = std::stoi(out);
    EXPECT_GT(before, 0);
    EXPECT_GE(ps, std::min(before, after) * 9 / 10);
    EXPECT_LE(ps, std::max(before, after) * 11 / 10);
    ktest::TempDir dir;
    /* The seam keeps the pointer it is given: the paths live until it is reset. */
    const std::string status = dir.file("status"), missing = dir.file("missing");
    ktest::write_file(status, "Name:\tx\nVmPeak:\t 9 kB\n");
    profile_set_status_path(status.c_str());
    EXPECT_EQ(profile_read_rss_kb(), 0) << "no VmRSS line";
    profile_set_status_path(missing.c_str());
    EXPECT_EQ(profile_read_rss_kb(), 0);
    // Has to come before the strings go out of scope, or later reads would follow a dangling
    // pointer.
    profile_set_status_path(nullptr);
}

}  // namespace

/* The password can stay out of the process list: from a file (its first line) or from the
   environment, which is cleared once read; the switch wins, then the file, then the variable. */
TEST_F(Profile, PasswordFromAFileOrTheEnvironment) {
    ktest::TempDir dir;
    const std::string file = dir.file("pass.txt"), open_file = dir.file("open.txt");
    // The CR LF and the second line check that the password ends with the first line and contains
    // neither line-end character; the other file has no newline at all.
    ktest::write_file(file, "f1le-pw\r\nsecond line\n");
    chmod(file.c_str(), 0600);
    ktest::write_file(open_file, "0pen-pw");
    chmod(open_file.c_str(), 0644);
    struct Case {
        const char *what;
        std::vector<std::string> args;
        const char *env; /* nullptr: unset */
        int on;
        const char *pass;
        const char *logged;
    };
    const Case cases[] = {
        {"file", {"--profile-pass-file", file}, nullptr, 1, "f1le-pw", nullptr},
        {"environment", {}, "env-pw", 1, "env-pw", nullptr},
        {"the file before the environment", {"--profile-pass-file", file}, "env-pw", 1, "f1le-pw", nullptr},
        {"the switch before both", {"--profile-pass", "sw1tch-pw", "--profile-pass-file", file}, "env-pw", 1,
         "sw1tch-pw", nullptr},
        {"a file others can read", {"--profile-pass-file", open_file}, nullptr, 1, "0pen-pw",
         "can be read by other users (chmod 600 it)"},
        {"a missing file", {"--profile-pass-file", dir.file("none")}, nullptr, 0, "",
         "profile: cannot read the password file"},
        {"none at all", {}, nullptr, 0, "", "--profile requires --profile-user and --profile-pass"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.env)
            setenv(PROFILE_PASS_ENV, c.env, 1);
        else
            unsetenv(PROFILE_PASS_ENV);
        std::vector<std::string> args = {"--profile", "3", "--profile-user", "hero"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ktest::LogCapture log;
        EXPECT_EQ(parse(args), c.on);
        EXPECT_STREQ(g_profile.pass, c.pass);
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
        // Each row looks for all four passwords, so a source that was passed over must not be
        // logged either.
        for (const char *secret : {"f1le-pw", "env-pw", "sw1tch-pw", "0pen-pw"})
            EXPECT_FALSE(log.contains(secret)) << "a password went into the log";
        // The variable stays when the password came from elsewhere: with both file and
        // environment, pass is f1le-pw, which differs from env-pw, so it must still be set. In the
        // environment row the two match and it must be gone.
        EXPECT_EQ(getenv(PROFILE_PASS_ENV) != nullptr, c.env != nullptr && (!c.on || strcmp(c.pass, c.env) != 0))
            << "a variable that gave the password is cleared";
        profile_free();
    }
    // A variable left set would hand a password to later tests in this process that expect a
    // missing one to switch profiling off.
    unsetenv(PROFILE_PASS_ENV);
}
