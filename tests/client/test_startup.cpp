/*
 * Tests how the client starts, scales its picture, hooks up its renderer, picks its font and ends.
 * Some tests call the client's functions directly; others run a separate process, because exit
 * codes, standard output and exit handlers can only be judged from outside. That process is either
 * the client program, started through the shell, or this test binary again, which finds a name in
 * an environment variable during static initialisation, runs that scenario and ends before the
 * tests start. The render scale, the hooks and the working folder belong to the whole process, so
 * the tests that change them set them back afterwards.
 */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_acodec.h>
#include <allegro5/allegro_audio.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_ttf.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "asset_resolve.h"
#include "audio_test_util.h"
#include "config.h"
#include "entity_draw.h"
#include "k_cwd_test_util.h"
#include "k_log.h"
#include "k_signals.h"
#include "k_test_support.h"
#include "localization.h"
#include "render_scale.h"
#include "k_iso_engine.h"
#include "render/sprite_atlas.h"
#include "render/srgb.h"
#include "render/taa.h"
#include "sfx.h"
#include "sprite.h"
#include "startup.h"

namespace fs = std::filesystem;

/* Recording rows of the rendering hooks that start-up installs. */
namespace {
// Counted up by the recording functions below and reset nowhere, so the test's expected 1 and 8
// count from the start of the process.
int g_promoted = 0, g_packed = 0, g_atlas_inits = 0;
size_t g_last_strip_width = 0;

// A null bitmap adds 0, so a loader that passed on null would leave the count short of 8.
void promote_row(ALLEGRO_BITMAP *bitmap) { g_promoted += bitmap != nullptr; }
void atlas_init_row(void) { ++g_atlas_inits; }
ALLEGRO_BITMAP *pack_strip_row(ALLEGRO_BITMAP *strip, size_t width) {
    ++g_packed;
    // Each call overwrites the width, so the test's check of it speaks for the last strip loaded.
    g_last_strip_width = width;
    (void)strip;
    return nullptr; /* the strip keeps its own bitmap */
}
// Halves red alone, so that the result can be told from both the input and an evenly treated
// colour: 0.8 becomes 0.4 while green stays 0.5.
void colour_row(ALLEGRO_COLOR *out, const ALLEGRO_COLOR *in) {
    *out = *in;
    out->r *= 0.5f;
}
// Either pointer may be null. The two values differ in size and sign, so swapped axes would show.
void offset_row(float *x, float *y) {
    if (x) *x = 0.25f;
    if (y) *y = -0.5f;
}
}  // namespace

namespace {

// An empty DISPLAY counts as none, the same as an unset one.
bool have_display() {
    const char *d = getenv("DISPLAY");
    return d && *d;
}

// Makes one shell word of a text with spaces. Nothing inside is escaped, so the text must not hold
// a single quote itself.
std::string quote(const std::string &s) { return "'" + s + "'"; }

struct ChildRun {
    // The exit code; run_client_and_press gives -1 when the shell recorded none.
    int code;
    std::string out; /* standard output */
    std::string err; /* standard error (the log) */
};

/* Runs the client program in cwd with the arguments (fixed test texts), its log in a file; env
   is put before the command ("DISPLAY=" clears the display). Bounded by a time limit. */
ChildRun run_client(const std::string &cwd, const std::string &args, const std::string &env = "") {
    ktest::TempDir logs;
    // The log is kept apart from standard output so that tests can compare the output exactly.
    const std::string err = logs.file("stderr.txt");
    // env takes the last of two settings with the same name, so a caller's own ALSOFT_DRIVERS in
    // env replaces the null driver set before it. The arguments stay unquoted so that the shell
    // splits them into words. If the 60 seconds run out, the code is timeout's 124.
    const std::string cmd = "cd " + quote(cwd) + " && env ALSOFT_DRIVERS=null " + env + " timeout 60 " +
                            quote(KESTOVA_CLIENT_PROGRAM) + " " + args + " 2>" + quote(err);
    ChildRun r;
    r.code = ktest::run_command(cmd, &r.out);
    r.err = ktest::read_file(err);
    return r;
}

/* A working folder for the client: the package's fonts, and a locale whose window title is unique,
   so that the test finds its own window among others on the same X server. */
class ClientFolder {
public:
    ClientFolder() {
        // The process id separates test programs running side by side, the serial number separates
        // folders within one process. The title goes unescaped into JSON and into a search
        // pattern, so it has to stay free of quotes, backslashes and pattern characters.
        title_ = "Kestova Test " + std::to_string(getpid()) + "-" + std::to_string(++serial_);
        // Also creates assets itself, which must exist before the link to the fonts can be placed
        // in it.
        fs::create_directories(dir_.file("assets/locale"));
        fs::create_symlink(std::string(KESTOVA_PACKAGE_DIR) + "/assets/fonts", dir_.file("assets/fonts"));
        ktest::write_file(dir_.file("assets/locale/en.json"),
                          "{\"_meta\": {\"font\": \"fonts/DejaVuSansCondensed.ttf\"}, \"ui.main.window_title\": \"" + title_ +
                              "\"}");
    }
    const std::string &path() const { return dir_.path(); }
    const std::string &title() const { return title_; }

private:
    static inline int serial_ = 0;
    ktest::TempDir dir_;
    std::string title_;
};

/* Starts the client in the background, waits for its window, then presses the keys in order. */
ChildRun run_client_and_press(const ClientFolder &folder, const std::string &args, const std::vector<std::string> &keys) {
    // The client runs in a background subshell that writes its exit code to a file once it ends,
    // since the outer shell's own status says nothing about it. Meanwhile the foreground waits up
    // to 30 seconds for the window and sends the keys 0.3 seconds apart. The closing wait holds
    // the shell until the subshell is done, so the three files are complete when they are read.
    ktest::TempDir logs;
    const std::string out = logs.file("out.txt"), err = logs.file("err.txt"), code = logs.file("code.txt");
    // The title is searched for between ^ and $, since without the end mark a title ending in -1
    // would also match one ending in -10.
    const std::string script =
        "cd " + quote(folder.path()) + " && (ALSOFT_DRIVERS=null timeout 60 " + quote(KESTOVA_CLIENT_PROGRAM) + " " +
        args + " >" + quote(out) + " 2>" + quote(err) + "; echo $? >" + quote(code) + ") & " +
        "w=$(timeout 30 xdotool search --sync --name " + quote("^" + folder.title() + "$") + " | head -1); " +
        "sleep 0.5; for k in KEYS; do xdotool key --window \"$w\" $k; sleep 0.3; done; wait";
    // Joined by single spaces, which the shell's for loop splits again: Down and Enter become
    // "Down Enter" and are pressed in that order.
    std::string keys_text;
    for (const std::string &k : keys) keys_text += (keys_text.empty() ? "" : " ") + k;
    // Replaces every occurrence of KEYS, so the folder, title and arguments must not contain that
    // word.
    const std::string cmd = std::regex_replace(script, std::regex("KEYS"), keys_text);
    ktest::run_command(cmd);
    ChildRun r;
    const std::string c = ktest::read_file(code);
    // An empty or absent code file means that the client's exit was not recorded, for instance
    // because the cd failed; -1 keeps that apart from a true exit code of 0.
    r.code = c.empty() ? -1 : atoi(c.c_str());
    r.out = ktest::read_file(out);
    r.err = ktest::read_file(err);
    return r;
}

// Compared in full, with its newline. The version and protocol numbers appear again in the log
// line expected by the test without a display, so both places change together.
const char version_line[] = "Kestova RPG client 1.0.0 (protocol v79)\n";

/* ------------------------------------------------------------------------------------------ */
/* The command line                                                                            */

TEST(CommandLine, ScanFindsTheFirstOneShotOptionAndTheHost) {
    struct Case {
        std::vector<const char *> argv; /* without the program name */
        int action;
        int measure;
        const char *host; /* NULL: none */
    };
    // The rows fix these rules: the first one-shot option decides the action; measuring is a
    // separate flag that leaves the action alone; a host is taken from the first argument only,
    // and only without a leading dash; options must match exactly, so "--versions" and "-version"
    // do nothing.
    const Case cases[] = {
        {{}, CLIENT_ACTION_RUN, 0, nullptr},
        {{"--version"}, CLIENT_ACTION_VERSION, 0, nullptr},
        {{"--version", "--clear-cache"}, CLIENT_ACTION_VERSION, 0, nullptr},
        {{"--clear-cache", "--version"}, CLIENT_ACTION_CLEAR_CACHE, 0, nullptr},
        {{"--measure-cold-start", "--version"}, CLIENT_ACTION_RUN, 1, nullptr},
        {{"--version", "--measure-cold-start"}, CLIENT_ACTION_VERSION, 1, nullptr},
        {{"game.example.org"}, CLIENT_ACTION_RUN, 0, "game.example.org"},
        {{"-game.example.org"}, CLIENT_ACTION_RUN, 0, nullptr},
        {{"--profile", "host2"}, CLIENT_ACTION_RUN, 0, nullptr}, /* only the first argument names a host */
        {{"myhost", "--version"}, CLIENT_ACTION_VERSION, 0, "myhost"},
        {{"--versions", "-version"}, CLIENT_ACTION_RUN, 0, nullptr},
    };
    for (const Case &c : cases) {
        // The program name fills index 0 as it does in main, so the first real argument is at
        // index 1. The list has no closing null pointer; the count passed along is its only bound.
        std::vector<char *> argv = {const_cast<char *>("kestova_client")};
        std::string trace;
        for (const char *a : c.argv) {
            argv.push_back(const_cast<char *>(a));
            trace += std::string(a) + " ";
        }
        SCOPED_TRACE(trace);
        ClientCommandLine cl;
        client_scan_command_line(static_cast<int>(argv.size()), argv.data(), &cl);
        EXPECT_EQ(cl.action, c.action);
        EXPECT_EQ(cl.measure_cold_start, c.measure);
        EXPECT_EQ(cl.has_host, c.host ? 1 : 0);
        // Without a host only the flag is checked; the test promises nothing about the text in
        // cl.host.
        if (c.host) {
            EXPECT_STREQ(cl.host, c.host);
        }
    }
    // An overlong host is cut and not refused: of 300 letters the first 255 remain, followed by
    // the terminator.
    std::string long_host(300, 'a');
    char *argv[] = {const_cast<char *>("kestova_client"), long_host.data()};
    ClientCommandLine cl;
    client_scan_command_line(2, argv, &cl);
    EXPECT_EQ(std::string(cl.host), std::string(255, 'a'));
}

/* The program as a child process: what it prints on standard output and its exit code. */
TEST(CommandLine, ChildProcessesAnswerTheOneShotOptions) {
    struct Case {
        const char *args;
        const char *out;
        int code;
    };
    // In the last row the version is printed although measuring is asked for too, and no timing
    // line joins it: a one-shot action goes before the measured start.
    const Case cases[] = {
        {"--version", version_line, 0},
        {"--version --clear-cache", version_line, 0},
        {"myhost --version", version_line, 0},
        {"-myhost --version", version_line, 0},
        {"--version --measure-cold-start", version_line, 0},
    };
    ktest::TempDir cwd;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        // With the display cleared, a correct answer shows that these options need no window
        // system.
        const ChildRun r = run_client(cwd.path(), c.args, "DISPLAY=");
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    /* Clearing the cache answers in one of two consistent ways, whether or not it can. */
    const ChildRun clear = run_client(cwd.path(), "--clear-cache --version", "DISPLAY=");
    // The text must match completely, which also shows that the --version after --clear-cache
    // prints nothing.
    EXPECT_TRUE((clear.out == "asset cache cleared\n" && clear.code == 0) ||
                (clear.out == "failed to clear the asset cache\n" && clear.code == 1))
        << clear.out << " " << clear.code;
}

TEST(CommandLine, WithoutADisplayTheMouseFailsAndTheProgramEndsWithOne) {
    ktest::TempDir cwd;
    // No arguments means a normal start, which gets as far as installing the mouse.
    const ChildRun r = run_client(cwd.path(), "", "DISPLAY=");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("al_install_mouse failed"), std::string::npos) << r.err;
    // The greeting has to be in the log even of a run that fails this early.
    EXPECT_NE(r.err.find("Kestova RPG 1.0.0 \u2014 client starting (protocol v79)"), std::string::npos) << r.err;
}

TEST(CommandLine, WithoutASoundDeviceTheAudioFailsAndTheProgramEndsWithOne) {
    if (!have_display()) GTEST_SKIP() << "needs DISPLAY (the mouse comes before the audio)";
    ktest::TempDir cwd;
    // This setting replaces the null driver that run_client otherwise gives, and the display is
    // left as it is so that the mouse succeeds and the audio is reached.
    const ChildRun r = run_client(cwd.path(), "", "ALSOFT_DRIVERS=no-such-driver");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("al_install_audio failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ALSOFT_DRIVERS=null starts the game without sound"), std::string::npos) << r.err;
}

TEST(CommandLine, MeasureColdStartPrintsItsLineOnlyAndEndsWithZero) {
    if (!have_display()) GTEST_SKIP() << "needs DISPLAY";
    ClientFolder folder;
    const ChildRun r = run_client(folder.path(), "--measure-cold-start --version");
    EXPECT_EQ(r.code, 0) << r.err;
    // The pattern has to cover the whole output: one line with one decimal, such as
    // cold_start_ms=812.4. A version line after it would fail the match, so this also shows that
    // --version is ignored once measuring comes first.
    EXPECT_TRUE(std::regex_match(r.out, std::regex("cold_start_ms=[0-9]+\\.[0-9]\n"))) << r.out;
    EXPECT_NE(r.err.find("cold-start: main menu ready after"), std::string::npos) << r.err;
}

TEST(CommandLine, TheFirstArgumentWithoutADashBecomesTheMenusHost) {
    if (!have_display()) GTEST_SKIP() << "needs DISPLAY";
    struct Case {
        const char *args;
        bool host_applied;
    };
    const Case cases[] = {{"play.example.org", true}, {"-play.example.org", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        ClientFolder folder;
        // Escape in the main menu ends the program with code 0, so the run finishes well before
        // its time limit.
        const ChildRun r = run_client_and_press(folder, c.args, {"Escape"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "");
        // Tests both directions at once: the line must be there for the plain name and must be
        // missing for the one with a dash.
        EXPECT_EQ(r.err.find("main menu: server host 'play.example.org' from the command line") != std::string::npos,
                  c.host_applied)
            << r.err;
        // 1280 / 1920 and 800 / 1080 are both 0 in whole numbers, which the rule raises to 1, so
        // the virtual size equals the real one.
        EXPECT_NE(r.err.find("Render scale = 1 (real 1280x800 \u2192 virtual 1280x800)"), std::string::npos) << r.err;
    }
}

/* ------------------------------------------------------------------------------------------ */
/* The render scale                                                                            */

TEST(RenderScale, MatchesPythonsRuleOverAGridOfSizes) {
    // Chosen at the edges of the rule: 3840x2160 gives 2 and one pixel less either way gives 1;
    // 7680x2160 gives min(4, 2) = 2; 20000x1079 gives min(10, 0) = 0, raised to 1, as is 0x0.
    std::vector<std::pair<int, int>> sizes = {{3840, 2160}, {3839, 2160}, {3840, 2159}, {1280, 800}, {1, 1},
                                              {0, 0},       {1919, 1080}, {1920, 1080}, {5760, 3240}, {7680, 2160},
                                              {20000, 1079}, {8192, 8192}};
    // Adds a grid of 17 widths by 17 heights, 289 sizes, including those with one side of zero.
    for (int w = 0; w <= 8000; w += 479)
        for (int h = 0; h <= 5000; h += 311) sizes.emplace_back(w, h);
    std::string in, expected;
    for (auto [w, h] : sizes) in += std::to_string(w) + " " + std::to_string(h) + "\n";
    ktest::TempDir tmp;
    ktest::write_file(tmp.file("sizes.txt"), in);
    // Python works out the rule independently, in a single process for the whole list. It prints
    // one number per input line in the same order, which lets the loop below pair them by
    // position. The single space after a newline is the loop body's indentation and must stay.
    ASSERT_EQ(ktest::run_command("python3 -c 'import sys\nfor l in open(sys.argv[1]):\n w, h = map(int, l.split())\n "
                                 "print(max(1, min(w // 1920, h // 1080)))' " +
                                     quote(tmp.file("sizes.txt")),
                                 &expected),
              0);
    std::istringstream want(expected);
    for (auto [w, h] : sizes) {
        // Should Python print too few lines, n stays 0, a value the rule cannot give, so the
        // comparison fails instead of passing unnoticed.
        int n = 0;
        want >> n;
        EXPECT_EQ(render_scale_for(w, h), n) << w << "x" << h;
    }
}

TEST(RenderScale, PointerEventsAreDividedByTheScale) {
    // The scale is global; it is put back at the end so that later tests do not inherit 3.
    const int saved = g_render_scale;
    struct Case {
        ALLEGRO_EVENT_TYPE type;
        bool scaled;
    };
    const Case cases[] = {
        {ALLEGRO_EVENT_MOUSE_AXES, true},          {ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, true},
        {ALLEGRO_EVENT_MOUSE_BUTTON_UP, true},     {ALLEGRO_EVENT_MOUSE_ENTER_DISPLAY, true},
        {ALLEGRO_EVENT_MOUSE_LEAVE_DISPLAY, true}, {ALLEGRO_EVENT_MOUSE_WARPED, true},
        {ALLEGRO_EVENT_KEY_DOWN, false},           {ALLEGRO_EVENT_TIMER, false},
    };
    for (int scale : {1, 2, 3}) {
        g_render_scale = scale;
        for (const Case &c : cases) {
            ALLEGRO_EVENT e;
            // Clears the whole union, unused bytes included, so that the byte comparison below is
            // meaningful.
            memset(&e, 0, sizeof e);
            e.type = c.type;
            // The event is a union, so dividing mouse fields here would damage the key's or
            // timer's own data. Comparing all bytes catches a change to any part of it.
            if (c.type == ALLEGRO_EVENT_KEY_DOWN || c.type == ALLEGRO_EVENT_TIMER) {
                const ALLEGRO_EVENT before = e;
                mouse_event_unscale(&e);
                EXPECT_EQ(memcmp(&e, &before, sizeof e), 0);
                continue;
            }
            // Whole-number division cuts towards zero: at scale 2, x 1001 becomes 500 and dx -7
            // becomes -3, not -4.
            e.mouse.x = 1001;
            e.mouse.y = 777;
            e.mouse.dx = -7;
            e.mouse.dy = 5;
            e.mouse.z = 3;
            mouse_event_unscale(&e);
            const int d = c.scaled ? scale : 1;
            EXPECT_EQ(e.mouse.x, 1001 / d);
            EXPECT_EQ(e.mouse.y, 777 / d);
            EXPECT_EQ(e.mouse.dx, -7 / d);
            EXPECT_EQ(e.mouse.dy, 5 / d);
            EXPECT_EQ(e.mouse.z, 3) << "the wheel is not scaled";
        }
    }
    // Null has to be accepted; the check is that the call returns.
    mouse_event_unscale(nullptr);
    g_render_scale = saved;
}

/* A real window resized by xdotool: the resize event leads to scale 2 at 3840x2160 with a
   1920x1080 virtual canvas and a backbuffer transform of 2, and to scale 1 one pixel narrower. */
TEST(RenderScale, FollowsXdotoolWindowResizes) {
    if (!have_display()) GTEST_SKIP() << "needs DISPLAY";
    // Keeps Mesa's software driver loaded until the process ends, even after the display is
    // destroyed. Where the file does not exist the call returns null and the test goes on without
    // it.
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
    ASSERT_TRUE(al_init());
    // The window must be resizable, or the sizes requested below could not take effect.
    al_set_new_display_flags(ALLEGRO_WINDOWED | ALLEGRO_RESIZABLE | ALLEGRO_OPENGL);
    ALLEGRO_DISPLAY *display = al_create_display(1280, 800);
    ASSERT_NE(display, nullptr);
    const std::string title = "Kestova Scale " + std::to_string(getpid());
    al_set_window_title(display, title.c_str());
    ALLEGRO_EVENT_QUEUE *queue = al_create_event_queue();
    al_register_event_source(queue, al_get_display_event_source(display));
    int vw = 0, vh = 0;
    EXPECT_EQ(render_scale_update(display, &vw, &vh), 1);
    EXPECT_EQ(vw, 1280);
    // xdotool ends the window number with a newline. It is stripped below, since left in it would
    // split the windowsize command in two.
    std::string win;
    ASSERT_EQ(ktest::run_command("timeout 20 xdotool search --sync --name " + quote("^" + title + "$") + " | head -1",
                                 &win),
              0);
    while (!win.empty() && win.back() == '\n') win.pop_back();
    ASSERT_FALSE(win.empty());

    struct Step {
        int w, h, scale, vw, vh;
    };
    // 3839 / 1920 is 1 in whole numbers, so the second step falls back to scale 1 and its virtual
    // canvas is the full 3839x2160.
    const Step steps[] = {{3840, 2160, 2, 1920, 1080}, {3839, 2160, 1, 3839, 2160}, {1280, 800, 1, 1280, 800}};
    for (const Step &s : steps) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        ASSERT_EQ(ktest::run_command("xdotool windowsize " + win + " " + std::to_string(s.w) + " " +
                                     std::to_string(s.h)),
                  0);
        bool resized = false;
        ALLEGRO_TIMEOUT deadline;
        // One limit of 10 seconds for the whole step, however many events arrive in that time.
        al_init_timeout(&deadline, 10.0);
        ALLEGRO_EVENT e;
        while (!resized && al_wait_for_event_until(queue, &e, &deadline)) {
            if (e.type != ALLEGRO_EVENT_DISPLAY_RESIZE) continue;
            // Allegro reports the new width and height only after the resize is acknowledged. The
            // loop then goes on until both match, because a resize may be announced with another
            // size first.
            al_acknowledge_resize(display);
            resized = al_get_display_width(display) == s.w && al_get_display_height(display) == s.h;
        }
        ASSERT_TRUE(resized) << "no resize event to " << s.w << "x" << s.h;
        EXPECT_EQ(render_scale_update(display, &vw, &vh), s.scale);
        EXPECT_EQ(g_render_scale, s.scale);
        EXPECT_EQ(vw, s.vw);
        EXPECT_EQ(vh, s.vh);

        // A different target is selected first, to show that render_scale_apply reaches the
        // backbuffer by itself and then returns to the caller's target.
        ALLEGRO_BITMAP *other = al_create_bitmap(8, 8);
        al_set_target_bitmap(other);
        render_scale_apply(display);
        EXPECT_EQ(al_get_target_bitmap(), other) << "the previous target stays the target";
        // The transform belongs to the target bitmap, so the backbuffer has to be selected before
        // it is read. The diagonal holds the scale, and m[3][0] is the horizontal shift, which
        // must stay 0.
        al_set_target_backbuffer(display);
        const ALLEGRO_TRANSFORM *t = al_get_current_transform();
        EXPECT_FLOAT_EQ(t->m[0][0], static_cast<float>(s.scale));
        EXPECT_FLOAT_EQ(t->m[1][1], static_cast<float>(s.scale));
        EXPECT_FLOAT_EQ(t->m[3][0], 0.0f);
        al_destroy_bitmap(other);
    }
    g_render_scale = 1;
    al_destroy_event_queue(queue);
    al_destroy_display(display);
}

/* ------------------------------------------------------------------------------------------ */
/* Audio at exit                                                                               */

/* The audio programs run as fresh processes of this test program (nothing inherited from
   earlier tests): when KESTOVA_AUDIO_EXIT_CHILD names one, it runs before the tests would and
   ends the process with its own exit code. */
int audio_child(const char *which) {
    // Must be set before the audio is installed, when the driver is chosen.
    setenv("ALSOFT_DRIVERS", "null", 1);
    set_log_level(LOG_QUIET);
    // Each failing step has its own code, which the parent sees: 10 set-up, 11 preparing or
    // caching the sample, 12 registering the handler, 13 state left over at exit, 14 and 15 the
    // normal shutdown, 16 a stop that did not hang.
    if (!al_install_system(ALLEGRO_VERSION_INT, atexit) || !al_install_audio() || !al_init_acodec_addon() ||
        !al_reserve_samples(16))
        return 10;
    if (strcmp(which, "cache") == 0) {
        /* Made before the handler is registered, so removed after it has run. */
        static ktest::TempDir dir;
        static ktest::ScopedCwd cwd(dir.path());
        if (!cwd.ok() || !audiotest::write_tone(dir.file("assets/sounds/hit.wav"), 440, 0.05, 0.3)) return 11;
        client_config_defaults(&g_client_config);
        asset_resolve_init(nullptr);
        sfx_init();
        // Playing the sound is what puts it in the cache; the count of 1 proves that the exit
        // handler has something to destroy.
        sfx_play("sounds/hit.wav", 1.0f, 0.0f);
        if (sfx_cache_count() != 1) return 11;
        /* Registered first, so it runs after the client's handler (handlers run in reverse). A
           sample destroyed once the audio system is gone ends the process with a crash instead. */
        atexit([] {
            // Ends at once with _exit, because calling exit again from within an exit handler is
            // undefined. When the check passes, the 0 given to exit below stands.
            if (sfx_cache_count() != 0 || al_is_audio_installed()) _exit(13);
        });
        // A second registration has to report success as well.
        if (client_audio_register_exit() != 0 || client_audio_register_exit() != 0) return 12;
        exit(0);
    }
    /* An uninstall that never returns, as Allegro's OpenAL driver's can: the game's shutdown waits
       for it no longer than the bound, and the process still ends, with the status it ends with,
       whether the stop hung in the shutdown or first at exit. */
    const bool hung_in_shutdown = strcmp(which, "hung-in-shutdown") == 0;
    if (hung_in_shutdown || strcmp(which, "hung-at-exit") == 0) {
        // Replaces the real stop by one that hangs, with a bound of 0.2 seconds. pause returns
        // after a handled signal, hence the endless loop around it.
        client_audio_set_stop({[] {
                                   for (;;) pause();
                               },
                               0.2});
        if (client_audio_register_exit() != 0) return 12;
        if (hung_in_shutdown) {
            client_audio_exit();
            // The endless stop uninstalls nothing, so the audio must still be there; were it gone,
            // the real uninstall would have run.
            if (!al_is_audio_installed()) return 16; /* the stop never ran */
            client_audio_exit();                     /* once stuck, not waited for again */
        }
        // Two different codes other than 0 show that the process kept the status given to exit in
        // either case; a process that hung would give timeout's 124.
        exit(hung_in_shutdown ? 7 : 5);
    }
    client_audio_exit(); /* the shutdown sequence */
    if (al_is_audio_installed() || sfx_cache_count() != 0) return 14;
    client_audio_exit(); /* the handler at exit, once more */
    exit(al_is_audio_installed() ? 15 : 0);
}

// Initialised before main runs any test, so a child never starts children of its own. A scenario
// that returns ends through _exit, which skips the exit handlers; those that call exit themselves
// do run them. Without the variable this is 0 and the tests go on as usual.
const int audio_child_run = [] {
    const char *which = getenv("KESTOVA_AUDIO_EXIT_CHILD");
    if (which) _exit(audio_child(which));
    return 0;
}();

int run_audio_child(const char *which) {
    char self[4096];
    // readlink adds no terminator, so one byte is kept free for it. The path leads to this same
    // program, wherever it was started from.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return -1;
    self[n] = '\0';
    /* 124 (timeout's): the child did not end within two minutes. */
    return ktest::run_command(std::string("KESTOVA_AUDIO_EXIT_CHILD=") + which + " timeout 120 " + quote(self) + " 2>&1");
}

/* A program that caches one sample and ends with exit(0): the one handler shuts the effects
   down while the audio system is still installed, then the audio, and the process exits 0 (also
   under the sanitizers). */
TEST(AudioExit, AProgramCachingOneSampleExitsCleanlyThroughTheHandler) {
    EXPECT_EQ(run_audio_child("cache"), 0);
}

TEST(AudioExit, TheHandlerIsHarmlessAfterTheNormalShutdown) {
    // audio_child has no branch for this name, so it takes the closing path, which calls
    // client_audio_exit twice and expects the second call to change nothing.
    EXPECT_EQ(run_audio_child("twice"), 0);
}

TEST(AudioExit, AnUninstallThatNeverReturnsStillEndsTheProcessWithItsStatus) {
    EXPECT_EQ(run_audio_child("hung-in-shutdown"), 7);
    EXPECT_EQ(run_audio_child("hung-at-exit"), 5);
}

/* The bounded end: a child that hangs after arming it (as in a display's destruction that never
   returns) still ends, with the status of the latest arming, or by the stop signal it got. */
int exit_bound_child(const char *which) {
    set_log_level(LOG_QUIET);
    // Shortened before anything is armed, so that the child's endless wait lasts a fraction of a
    // second.
    client_exit_bound_set_sec(0.2);
    if (strcmp(which, "status") == 0) {
        client_exit_bound_arm(1);
        client_exit_bound_arm(6); /* the program's own code, given after the world's */
    } else if (strcmp(which, "signal") == 0) {
        // Without this handler SIGTERM would kill the child on the spot and the arming after it
        // would never be reached.
        if (!k_signals_stop_install()) return 20;
        raise(SIGTERM);
        // Armed with 0, yet the parent expects 128 + 15 = 143: a stop signal already received
        // takes precedence over the armed status.
        client_exit_bound_arm(0);
    } else {
        return 21;
    }
    // Nothing in this loop ends the process, so only the armed bound can.
    for (;;) pause();
}

// Works like audio_child_run under its own variable. The two known scenarios never return, so the
// _exit here passes on just 20 for a failed handler or 21 for an unknown name.
const int exit_bound_child_run = [] {
    const char *which = getenv("KESTOVA_EXIT_BOUND_CHILD");
    if (which) _exit(exit_bound_child(which));
    return 0;
}();

TEST(ExitBound, AnEndThatHangsStillEndsWithItsStatusOrItsStopSignal) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    /* 124 (timeout's): the child did not end within two minutes. */
    const auto run = [&](const char *which) {
        return ktest::run_command(std::string("KESTOVA_EXIT_BOUND_CHILD=") + which + " timeout 120 " + quote(self));
    };
    EXPECT_EQ(run("status"), 6);
    EXPECT_EQ(run("signal"), 128 + SIGTERM);
}

/* ------------------------------------------------------------------------------------------ */
/* Rendering hooks                                                                             */

TEST(RenderHooks, TheDefaultRowsAreTheSrgbTheAtlasTheJitterAndTheEntities) {
    const ClientRenderHooks hooks = client_render_hooks_default();
    EXPECT_EQ(hooks.self_clipping, &entity_draw_cb);
    EXPECT_EQ(hooks.loaded, &srgb_promote_bitmap);
    EXPECT_EQ(hooks.atlas_init, &sprite_atlas_init);
    EXPECT_EQ(hooks.pack_strip, &sprite_atlas_pack_strip);
    EXPECT_EQ(hooks.offset, &taa_jitter_cb);
    // This row fills its result through a pointer while srgb_color_to_linear returns one, so it
    // cannot be compared by address. Its results are compared instead, which holds whether the
    // sRGB setting is on or off.
    ASSERT_NE(hooks.colour, nullptr);
    const ALLEGRO_COLOR in = al_map_rgba_f(0.8f, 0.5f, 0.25f, 1.0f);
    ALLEGRO_COLOR out;
    hooks.colour(&out, &in);
    const ALLEGRO_COLOR want = srgb_color_to_linear(in);
    EXPECT_FLOAT_EQ(out.r, want.r);
    EXPECT_FLOAT_EQ(out.g, want.g);
    EXPECT_FLOAT_EQ(out.b, want.b);
    EXPECT_FLOAT_EQ(out.a, want.a);
}

TEST(RenderHooks, TheStripLoaderAndTheEngineCallTheInstalledRows) {
    ASSERT_TRUE(al_init());
    ASSERT_TRUE(al_init_image_addon());
    // Given by position, so the functions have to follow the order of the struct's fields.
    const ClientRenderHooks rows{promote_row, atlas_init_row, pack_strip_row, colour_row, offset_row, nullptr};
    client_install_render_hooks_from(&rows);
    // Installing the hooks runs the atlas set-up at once, before any strip is loaded.
    EXPECT_EQ(g_atlas_inits, 1);
    // Static storage starts the set out as all zeros.
    static AnimSet set;
    ktest::LogCapture log(LOG_QUIET);
    ASSERT_EQ(sprite_load_animset(&set, (std::string(KESTOVA_PACKAGE_DIR) + "/assets/players/man").c_str(), "player_walk"),
              8);
    // Each of the eight strips is offered to the atlas, and since pack_strip_row declines with
    // null, each also reaches the loaded hook with its own bitmap.
    EXPECT_EQ(g_packed, 8);
    EXPECT_EQ(g_last_strip_width, 4u * 48u); /* four frames of 48 pixels */
    EXPECT_EQ(g_promoted, 8);
    sprite_free_animset(&set);

    ASSERT_NE(iso_colour_hook, nullptr);
    const ALLEGRO_COLOR in = al_map_rgba_f(0.8f, 0.5f, 0.25f, 1.0f);
    ALLEGRO_COLOR out;
    iso_colour_hook(&out, &in);
    EXPECT_FLOAT_EQ(out.r, 0.4f);
    EXPECT_FLOAT_EQ(out.g, 0.5f);
    ASSERT_NE(iso_offset_hook, nullptr);
    float dx = 0, dy = 0;
    iso_offset_hook(&dx, &dy);
    EXPECT_FLOAT_EQ(dx, 0.25f);
    EXPECT_FLOAT_EQ(dy, -0.5f);
    // Unhooks the recording functions so that later tests in this process do not run them.
    sprite_set_atlas_hook(nullptr);
    sprite_set_loaded_hook(nullptr);
    iso_map_set_colour_hook(nullptr);
    iso_map_set_offset_hook(nullptr);
}

/* ------------------------------------------------------------------------------------------ */
/* The UI font                                                                                 */

class UiFont : public ::testing::Test {
protected:
    // The font addon has to be ready before the TrueType addon, which registers its loader with
    // it.
    static void SetUpTestSuite() {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon());
        ASSERT_TRUE(al_init_ttf_addon());
    }
    // An empty argument still writes the font entry, with an empty text as its value.
    void put_locale(const std::string &meta_font) {
        fs::create_directories(tmp_.file("assets/locale"));
        ktest::write_file(tmp_.file("assets/locale/en.json"),
                          "{\"_meta\": {\"font\": \"" + meta_font + "\"}, \"x\": \"y\"}");
    }
    // Copies the same font under whatever name is asked for, so the cases are told apart by the
    // log and by the line height, not by the typeface.
    void put_font(const std::string &rel) {
        fs::create_directories(fs::path(tmp_.file(rel)).parent_path());
        fs::copy_file(std::string(KESTOVA_PACKAGE_DIR) + "/assets/fonts/DejaVuSansCondensed.ttf", tmp_.file(rel));
    }
    ktest::TempDir tmp_;
};

TEST_F(UiFont, TakesTheLocaleFontThenTheGamesFontThenTheBuiltInOne) {
    struct Case {
        const char *meta_font;  /* "" : the locale names none */
        bool locale_font_there;
        bool fallback_there;
        const char *log;        /* expected in the log, "" for nothing above INFO */
        bool builtin;
    };
    const Case cases[] = {
        {"fonts/Locale.ttf", true, true, "", false},
        {"fonts/Locale.ttf", false, true, "locale font 'assets/fonts/Locale.ttf' failed at 22px, using default", false},
        {"", false, true, "", false},
        {"", false, false, "Failed to load assets/fonts/BlackCastleMF.ttf at 22px, using builtin font", true},
        {"fonts/Locale.ttf", false, false, "Failed to load assets/fonts/BlackCastleMF.ttf at 22px, using builtin font", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.meta_font) + " " + c.log);
        // The cases share one folder; a font left from the case before would hide that this one
        // has none.
        fs::remove_all(tmp_.file("assets"));
        put_locale(c.meta_font);
        if (c.locale_font_there) put_font(std::string("assets/") + c.meta_font);
        if (c.fallback_there) put_font(CLIENT_FONT_FALLBACK);
        const std::string cwd = fs::current_path();
        // The font paths are relative, as the expected log texts show, so the loading has to
        // happen from inside the test folder.
        fs::current_path(tmp_.path());
        ktest::LogCapture log(LOG_WARNING);
        // Comes before the font is loaded, because the locale is what names the font.
        loc_init("en");
        ALLEGRO_FONT *font = client_load_ui_font(22);
        // Goes back before the assertion, so that a failed load does not leave the process in the
        // test folder.
        fs::current_path(cwd);
        ASSERT_NE(font, nullptr);
        if (c.log[0]) {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        } else {
            EXPECT_EQ(log.text(), "");
        }
        /* A TrueType font at 22 pixels is about as tall; the built-in font is 8 pixels high. */
        EXPECT_EQ(al_get_font_line_height(font) < 12, c.builtin) << al_get_font_line_height(font);
        al_destroy_font(font);
        loc_shutdown();
    }
}

}  // namespace
