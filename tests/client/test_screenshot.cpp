/* Screenshots: the picture written by its own thread, checked by pngfix and decoded
   by python3; the text file parsed by expressions built from the file's formats, in UTC; the
   failures of the directory, the thread start and the PNG; the bounded wait of the shutdown. */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "gl_test_util.h"
#include "k_cwd_test_util.h"
#include "k_files.h"
#include "k_plant_test_util.h"
#include "k_test_support.h"
#include "lighting.h"
#include "map_renderer_test_util.h"
#include "screenshot.h"
#include "state/entity_manager.h"

/* As in test_k_gui_draw: LeakSanitizer's tracer reads a stale dynamic-TLS entry of the main
   thread once the GL driver was loaded and several writers ran, and crashes at exit after every
   test passed. Thread storage is not scanned; what the loader keeps for its modules reads as lost. */
extern "C" const char *__lsan_default_options() { return "use_tls=0"; }
extern "C" const char *__lsan_default_suppressions() {
    return "leak:add_to_global_resize\nleak:_dl_map_object_deps\n";
}

namespace {

const auto *const allegro_env = ::testing::AddGlobalTestEnvironment(new gltest::AllegroEnvironment);

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

/* Waits (at most 10 s) for the writers, then for the file to be there. */
bool poll_for(const std::string &path) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (screenshot_wait_writers(100) == 0 && exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

/* The seams' shared state: a thread start that fails, one that runs the body at once with the
   path made unwritable, and one that holds the writer until released. */
std::string g_bad_path;
int start_fails(void *(*)(void *), void *) { return EAGAIN; }
int start_unwritable(void *(*body)(void *), void *job) {
    ScreenshotJob *j = static_cast<ScreenshotJob *>(job);
    snprintf(j->path, sizeof j->path, "%s", g_bad_path.c_str());
    body(job);
    return 0;
}
std::mutex g_gate_lock;
std::condition_variable g_gate;
bool g_gate_open = false;
int start_held(void *(*body)(void *), void *job) {
    std::thread([body, job] {
        {
            std::unique_lock<std::mutex> hold(g_gate_lock);
            g_gate.wait(hold, [] { return g_gate_open; });
        }
        body(job);
    }).detach();
    return 0;
}

class Screenshot : public gltest::GlTest {
protected:
    void SetUp() override {
        gltest::GlTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        setenv("TZ", "UTC", 1);
        tzset();
        cwd_ = std::make_unique<ktest::ScopedCwd>(dir_.path());
        ASSERT_TRUE(cwd_->ok());
        entity_manager_init();
        lighting_clear_lights();
        map_renderer_clear_chunks();
        map_renderer_shutdown();
        map_renderer_init();
    }
    void TearDown() override {
        screenshot_set_thread_start(nullptr);
        EXPECT_EQ(screenshot_wait_writers(SCREENSHOT_SHUTDOWN_WAIT_MS), 0);
        map_renderer_clear_chunks();
        map_renderer_shutdown();
        lighting_clear_lights();
        entity_manager_shutdown();
        cwd_.reset();
        gltest::GlTest::TearDown();
    }
    /* Known pixels in the backbuffer: a dark ground, a red block top left, a green one bottom
       right and one white pixel. */
    void paint() {
        al_set_target_backbuffer(display_);
        al_clear_to_color(al_map_rgb(10, 20, 30));
        al_draw_filled_rectangle(0, 0, 40, 30, al_map_rgb(255, 0, 0));
        al_draw_filled_rectangle(280, 170, 320, 200, al_map_rgb(0, 255, 0));
        al_draw_filled_rectangle(100, 50, 101, 51, al_map_rgb(255, 255, 255));
    }
    std::string sidecar_of(const std::string &png) { return png.substr(0, png.size() - 4) + ".txt"; }

    ktest::TempDir dir_;
    std::unique_ptr<ktest::ScopedCwd> cwd_;
};

/* The file stamp: local date and time and the nanoseconds. */
const std::string k_stamp = R"((\d{4})(\d{2})(\d{2})_(\d{2})(\d{2})(\d{2})_(\d{9}))";
const std::string k_f = R"((-?\d+\.\d+))";

TEST_F(Screenshot, ThePngHoldsTheBackbufferAndTheSidecarNamesTheState) {
    paint();
    entity_manager_register_local(5, 40.5f, -3.25f, 0);
    ClientEntity *me = entity_manager_get(5);
    ASSERT_NE(me, nullptr);
    snprintf(me->sprite_set, sizeof me->sprite_set, "%s", "knight");
    const int light = lighting_add_light(43.5f, 0.75f, 0.0f, 1.0f, 0.5f, 0.25f, 2.0f, 6.0f, 0);
    ASSERT_GE(light, 0);
    cache_hash_insert(rtest::bare_chunk(1, -1));
    cache_hash_insert(rtest::bare_chunk(9, 7));   /* the far corner of 8 chunks round the player's */
    cache_hash_insert(rtest::bare_chunk(10, 7));  /* beyond: not listed */
    cache_hash_insert(rtest::bare_chunk(1, -10)); /* beyond */
    K_ISO_CAMERA camera{};
    camera.x = 12.5f, camera.y = -7.25f, camera.zoom = 1.5f;

    const time_t before = time(nullptr);
    ktest::LogCapture log(LOG_INFO);
    save_screenshot(display_, &camera, 5);
    const time_t after = time(nullptr);
    const std::string png = screenshot_last_path();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(png, m, std::regex("screenshots/" + k_stamp + R"(\.png)"))) << png;

    /* The stamp is the UTC time of the call. */
    struct tm t{};
    t.tm_year = std::stoi(m[1]) - 1900, t.tm_mon = std::stoi(m[2]) - 1, t.tm_mday = std::stoi(m[3]);
    t.tm_hour = std::stoi(m[4]), t.tm_min = std::stoi(m[5]), t.tm_sec = std::stoi(m[6]);
    const time_t stamped = timegm(&t);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);

    ASSERT_TRUE(poll_for(png));
    EXPECT_TRUE(log.contains("screenshot: " + png + " (async)"));
    EXPECT_TRUE(log.contains("screenshot saved: " + png + " (+sidecar .txt)"));
    if (ktest::have_program("pngfix")) {
        EXPECT_EQ(ktest::run_command("pngfix -q '" + png + "' >/dev/null 2>&1"), 0);
    } else {
        ADD_FAILURE() << "pngfix (libpng-tools) is missing";
    }
    const std::vector<std::string> px = split_lines(
        ktest::run_python_script("client/data/png_probe.py", png + " 0,0 39,29 40,30 319,199 280,170 100,50 101,50 200,100", ""));
    ASSERT_EQ(px.size(), 9u);
    EXPECT_EQ(px[0], "320 200");
    EXPECT_EQ(px[1], "255 0 0");
    EXPECT_EQ(px[2], "255 0 0");
    EXPECT_EQ(px[3], "10 20 30");
    EXPECT_EQ(px[4], "0 255 0");
    EXPECT_EQ(px[5], "0 255 0");
    EXPECT_EQ(px[6], "255 255 255");
    EXPECT_EQ(px[7], "10 20 30");
    EXPECT_EQ(px[8], "10 20 30");

    const std::vector<std::string> lines = split_lines(ktest::read_file(sidecar_of(png)));
    ASSERT_GE(lines.size(), 12u);
    EXPECT_EQ(lines[0], "screenshot " + png.substr(12, png.size() - 16));
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("screenshot " + k_stamp)));
    ASSERT_TRUE(std::regex_match(lines[1], m,
                                 std::regex(R"(local_eid=(-?\d+) player_wx=)" + k_f + " player_wy=" + k_f +
                                            R"( player_chunk=\((-?\d+),(-?\d+)\))")))
        << lines[1];
    EXPECT_EQ(m[1], "5");
    EXPECT_EQ(m[2], "40.500");
    EXPECT_EQ(m[3], "-3.250");
    EXPECT_EQ(m[4], "1"); /* floor(40.5 / 32) */
    EXPECT_EQ(m[5], "-1"); /* floor(-3.25 / 32) */
    ASSERT_TRUE(std::regex_match(lines[2], m, std::regex("camera_x=" + k_f + " camera_y=" + k_f + R"( zoom=(\d+\.\d{4}))")))
        << lines[2];
    EXPECT_EQ(m[1], "12.500");
    EXPECT_EQ(m[2], "-7.250");
    EXPECT_EQ(m[3], "1.5000");
    const std::string f4 = R"((-?\d+\.\d{4}))";
    ASSERT_TRUE(std::regex_match(lines[3], m,
                                 std::regex(R"(ambient=\()" + f4 + "," + f4 + "," + f4 + R"(\) dyn_at_player=\()" + f4 +
                                            "," + f4 + "," + f4 + R"(\))")))
        << lines[3];
    float dr = 0, dg = 0, db = 0;
    lighting_sample(40.5f, -3.25f, 0.0f, &dr, &dg, &db);
    EXPECT_GT(dr, 0.0f); /* the light 5 tiles away reaches the player */
    char want[64];
    snprintf(want, sizeof want, "%.4f", dr);
    EXPECT_EQ(m[4], want);
    ASSERT_TRUE(std::regex_match(lines[4], m, std::regex(R"(game_time=(\d+\.\d{4}) active_lights=(\d+))"))) << lines[4];
    EXPECT_EQ(m[2], "1");
    EXPECT_EQ(lines[5], "--- lights ---");
    ASSERT_TRUE(std::regex_match(lines[6], m,
                                 std::regex(R"(  #(\d+) wx=)" + k_f + " wy=" + k_f + R"( rgb=\()" + k_f + "," + k_f + "," +
                                            k_f + R"(\) i=)" + k_f + " r=" + k_f + R"( ent=(-?\d+) dist_to_player=)" +
                                            R"((\d+\.\d{2}))")))
        << lines[6];
    EXPECT_EQ(m[1], std::to_string(light));
    EXPECT_EQ(m[2], "43.500");
    EXPECT_EQ(m[4], "1.000");
    EXPECT_EQ(m[5], "0.500");
    EXPECT_EQ(m[6], "0.250");
    EXPECT_EQ(m[7], "2.000");
    EXPECT_EQ(m[8], "6.000");
    EXPECT_EQ(m[9], "-1");
    EXPECT_EQ(m[10], "5.00"); /* hypot(3, 4) */
    EXPECT_EQ(lines[7], "--- entities active ---");
    ASSERT_TRUE(std::regex_match(lines[8], m,
                                 std::regex(R"(  eid=(\d+) type=(\d+) wx=)" + k_f + " wy=" + k_f +
                                            R"( anim=(\d+) sprite='([^']*)' npc='([^']*)' dist=(\d+\.\d{2}))")))
        << lines[8];
    EXPECT_EQ(m[1], "5");
    EXPECT_EQ(m[6], "knight");
    EXPECT_EQ(m[8], "0.00");
    ASSERT_TRUE(std::regex_match(lines[9], m, std::regex(R"(--- loaded chunks \(render_radius=(\d+)\) ---)"))) << lines[9];
    EXPECT_EQ(std::stoi(m[1]), map_renderer_get_view_radius());
    EXPECT_EQ(lines[10], "  chunk (1,-1) static_objs=0 emitters=0");
    ASSERT_EQ(lines.size(), 12u) << lines.back();
    EXPECT_EQ(lines[11], "  chunk (9,7) static_objs=0 emitters=0");
}

TEST_F(Screenshot, TwoInTheSameSecondDifferByTheirNanoseconds) {
    paint();
    std::string a, b;
    for (int attempt = 0; attempt < 5; ++attempt) {
        save_screenshot(display_, nullptr, -1);
        a = screenshot_last_path();
        save_screenshot(display_, nullptr, -1);
        b = screenshot_last_path();
        if (a.substr(0, 27) == b.substr(0, 27)) break; /* "screenshots/" and the second */
    }
    ASSERT_EQ(a.substr(0, 27), b.substr(0, 27));
    EXPECT_NE(a, b);
    /* Both writers ran at once and both pictures are whole. */
    ASSERT_TRUE(poll_for(a));
    ASSERT_TRUE(poll_for(b));
    EXPECT_TRUE(exists(sidecar_of(a)));
    EXPECT_TRUE(exists(sidecar_of(b)));
    if (ktest::have_program("pngfix")) {
        EXPECT_EQ(ktest::run_command("pngfix -q '" + a + "' '" + b + "' >/dev/null 2>&1"), 0);
    }
}

TEST_F(Screenshot, WithoutALocalEntityThePositionChunkAndDynamicLightAreZeros) {
    paint();
    ASSERT_GE(lighting_add_light(0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 3.0f, 8.0f, 0), 0); /* at the origin */
    entity_manager_register_local(5, 3.0f, 4.0f, 0);
    for (int eid : {-1, 77}) { /* none, and one that does not exist */
        save_screenshot(display_, nullptr, eid);
        const std::string png = screenshot_last_path();
        const std::vector<std::string> lines = split_lines(ktest::read_file(sidecar_of(png)));
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[1], "local_eid=" + std::to_string(eid) + " player_wx=0.000 player_wy=0.000 player_chunk=(0,0)");
        /* No camera: the ambient line follows. */
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[2], m, std::regex(R"(ambient=\(.*\) dyn_at_player=\((.*)\))"))) << lines[2];
        EXPECT_EQ(m[1], "0.0000,0.0000,0.0000");
        /* Distances are measured from (0, 0). */
        bool found = false;
        for (const std::string &l : lines)
            if (l.rfind("  eid=5 ", 0) == 0) {
                found = true;
                EXPECT_NE(l.find(" dist=5.00"), std::string::npos) << l;
            }
        EXPECT_TRUE(found);
        ASSERT_TRUE(poll_for(png));
    }
}

/* A shot is told saved only once both its files are written: a picture that cannot be written
   leaves its text file and an ERR line with the reason, a text file that cannot be written (every
   fresh name its save tries is taken) leaves the picture and an ERR line, and neither says
   "screenshot saved". */
TEST_F(Screenshot, AFailedPictureOrTextFileIsAnErrorAndNeverSaved) {
    paint();
    {
        g_bad_path = dir_.path() + "/missing/dir/shot.png";
        screenshot_set_thread_start(start_unwritable);
        ktest::LogCapture log(LOG_INFO);
        save_screenshot(display_, nullptr, -1);
        const std::string png = screenshot_last_path();
        EXPECT_TRUE(log.contains("ERR:")) << log.text();
        EXPECT_TRUE(log.contains("screenshot: async al_save_bitmap('" + g_bad_path + "') failed: " + strerror(ENOENT)))
            << log.text();
        EXPECT_FALSE(log.contains("screenshot saved")) << log.text();
        EXPECT_TRUE(exists(sidecar_of(png)));
        EXPECT_FALSE(exists(png));
        EXPECT_EQ(screenshot_wait_writers(0), 0);
        screenshot_set_thread_start(nullptr);
    }
    {
        ktest::write_file("elsewhere", "x");
        ktest::plant_at_next_creations(".txt" K_FILE_TEMP_INFIX, dir_.file("elsewhere"),
                                       std::vector<ktest::Plant>(K_FILE_TEMP_TRIES, ktest::Plant::SYMLINK));
        ktest::LogCapture log(LOG_INFO);
        save_screenshot(display_, nullptr, -1);
        ktest::plant_clear();
        const std::string png = screenshot_last_path();
        ASSERT_TRUE(poll_for(png));
        EXPECT_TRUE(log.contains("ERR:")) << log.text();
        EXPECT_TRUE(log.contains("screenshot: fopen('" + sidecar_of(png) + "') failed: " + strerror(EEXIST))) << log.text();
        EXPECT_TRUE(log.contains("screenshot: " + png + " (async)")) << log.text();
        EXPECT_FALSE(log.contains("screenshot saved")) << log.text();
        EXPECT_FALSE(exists(sidecar_of(png)));
    }
}

TEST_F(Screenshot, AFailedThreadStartFreesTheCopyLogsAndWritesNothing) {
    paint();
    save_screenshot(display_, nullptr, -1);
    const std::string before = screenshot_last_path();
    ASSERT_TRUE(poll_for(before));
    screenshot_set_thread_start(start_fails);
    ktest::LogCapture log(LOG_INFO);
    save_screenshot(display_, nullptr, -1);
    EXPECT_TRUE(log.contains(std::string("screenshot: cannot start the writer thread: ") + strerror(EAGAIN)));
    EXPECT_FALSE(log.contains("screenshot saved"));
    EXPECT_EQ(screenshot_last_path(), before); /* no new picture */
    EXPECT_EQ(screenshot_wait_writers(0), 0);
    /* Only the first shot's two files are there (LeakSanitizer checks the copy and job went). */
    std::string listing;
    ktest::run_command("ls screenshots | wc -l", &listing);
    EXPECT_EQ(listing, "2\n");
}

TEST_F(Screenshot, ShutdownWaitsForHeldWritersWithinItsBound) {
    paint();
    {
        std::lock_guard<std::mutex> hold(g_gate_lock);
        g_gate_open = false;
    }
    screenshot_set_thread_start(start_held);
    save_screenshot(display_, nullptr, -1);
    save_screenshot(display_, nullptr, -1);
    const std::string png = screenshot_last_path();
    {
        ktest::LogCapture log(LOG_WARNING);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(screenshot_wait_writers(100), 2);
        const auto waited = std::chrono::steady_clock::now() - t0;
        EXPECT_GE(waited, std::chrono::milliseconds(95));
        EXPECT_LT(waited, std::chrono::seconds(30)); /* bounded, with room for a loaded machine */
        EXPECT_TRUE(log.contains("screenshot: 2 writer(s) still encoding at exit"));
    }
    EXPECT_FALSE(exists(png));
    {
        std::lock_guard<std::mutex> hold(g_gate_lock);
        g_gate_open = true;
    }
    g_gate.notify_all();
    EXPECT_EQ(screenshot_wait_writers(SCREENSHOT_SHUTDOWN_WAIT_MS), 0);
    EXPECT_TRUE(exists(png)); /* the wait ended with the writer, not the clock */
}

TEST_F(Screenshot, DirectoryAndBackbufferFailuresStopBeforeAnyFile) {
    ktest::LogCapture log(LOG_ERR);
    save_screenshot(nullptr, nullptr, -1);
    EXPECT_TRUE(log.contains("screenshot: al_get_backbuffer returned NULL"));
    /* A working directory that is gone: the folder cannot be made. */
    const std::string gone = dir_.path() + "/gone";
    ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
    {
        ktest::ScopedCwd into(gone);
        ASSERT_TRUE(into.ok());
        ASSERT_EQ(rmdir(gone.c_str()), 0);
        log.clear();
        save_screenshot(display_, nullptr, -1);
        EXPECT_TRUE(log.contains(std::string("screenshot: mkdir(screenshots) failed: ") + strerror(ENOENT)));
    }
    EXPECT_EQ(screenshot_wait_writers(0), 0);
}

}  // namespace
