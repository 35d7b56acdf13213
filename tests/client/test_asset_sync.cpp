#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "asset_fetch.h"
#include "asset_manifest.h"
#include "asset_resolve.h"
#include "asset_sync.h"
#include "config.h"
#include "connection.h"
#include "k_cwd_test_util.h"
#include "k_network_close.h"
#include "k_signals.h"
#include "k_test_support.h"
#include "msg_types.h"
#include "scripted_server_util.h"
#include "startup.h"

namespace fs = std::filesystem;
using clienttest::Logged;
using clienttest::ScriptedServer;

/* The bytes read from a few watched files, whatever name they are opened by: the test program's
   own read runs before the C library's. A watch may also raise SIGTERM after its first read, a
   stop request that arrives in the middle of a hash. */
namespace {
constexpr int kWatches = 4;
struct ReadWatch {
    std::atomic<ino_t> ino{0};
    std::atomic<dev_t> dev{0};
    std::atomic<long long> bytes{0};
    std::atomic<bool> stop_after_first{false};
};
ReadWatch g_watches[kWatches];
std::atomic<bool> g_watching{false};
}  // namespace

extern "C" ssize_t read(int fd, void *buf, size_t count) {
    using Read = ssize_t (*)(int, void *, size_t);
    static const Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    const ssize_t got = real(fd, buf, count);
    struct stat st;
    if (!g_watching.load() || got <= 0 || fstat(fd, &st) != 0) return got;
    for (ReadWatch &w : g_watches) {
        if (w.ino.load() != st.st_ino || w.dev.load() != st.st_dev) continue;
        w.bytes += got;
        if (w.stop_after_first.exchange(false)) raise(SIGTERM);
    }
    return got;
}

namespace {

/* Watches the file at path in slot i from now on (its count starts at 0). */
void watch_reads(int i, const std::string &path, bool stop_after_first = false) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    g_watches[i].bytes = 0;
    g_watches[i].dev = st.st_dev;
    g_watches[i].ino = st.st_ino;
    g_watches[i].stop_after_first = stop_after_first;
    g_watching = true;
}
long long bytes_read(int i) { return g_watches[i].bytes.load(); }
void unwatch_reads() {
    g_watching = false;
    for (ReadWatch &w : g_watches) w.ino = 0;
}

/* A file of size bytes (sparse: none of them on the disk). */
void sparse_file(const std::string &path, long long size) {
    fs::create_directories(fs::path(path).parent_path());
    ktest::write_file(path, "");
    ASSERT_EQ(truncate(path.c_str(), size), 0);
}

std::string bytes_of(size_t n, char c) { return std::string(n, c); }

class Sync : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cwd_.ok());
        client_config_defaults(&g_client_config);
        asset_fetch_shutdown();
        asset_fetch_reset();
        mkdir("pkg", 0755);
        mkdir("assets", 0755);
    }
    void TearDown() override {
        unwatch_reads();
        if (g_asset_sync.state != ASSET_SYNC_IDLE) asset_sync_finish(nullptr, 0, 0, nullptr, nullptr);
        if (conn_) netw_close(&conn_);
        manifest_free(&manifest_);
        asset_fetch_shutdown();
    }
    /* A file of the server's package; with `local`, the same bytes in the client's package too. */
    void file(const std::string &rel, const std::string &content, bool local = false) {
        for (const char *root_text : {"pkg/", "assets/"}) {
            const std::string root = root_text;
            if (root == "assets/" && !local) continue;
            fs::create_directories(fs::path(root + rel).parent_path());
            ktest::write_file(root + rel, content);
        }
    }
    /* Connects to a server over the package as it now stands and keeps the manifest. */
    void connect(ScriptedServer &server) {
        ASSERT_TRUE(server.ok()) << server.output();
        conn_ = try_connect_to_server("127.0.0.1", server.port().c_str(), &manifest_);
        ASSERT_NE(conn_, nullptr);
        ASSERT_NE(manifest_, nullptr);
    }
    int run_sync(int *cached = nullptr, int *valid = nullptr) {
        EXPECT_EQ(asset_sync_begin(conn_, manifest_, nullptr, 0, 0), 0);
        return asset_sync_finish(nullptr, 0, 0, cached, valid);
    }
    /* The digest of a file of the server's package. */
    static std::string package_digest(const std::string &rel) {
        char hex[ASSET_SHA256_SIZE] = "";
        EXPECT_EQ(manifest_compute_sha256(("pkg/" + rel).c_str(), hex, sizeof hex), 1) << rel;
        return hex;
    }

    ktest::TempDir dir_;
    ktest::ScopedCwd cwd_{dir_.path()};
    NETWORK *conn_ = nullptr;
    LIST *manifest_ = nullptr;
};

TEST(SyncRequired, AgreesWithPythonsReadingOfThePrefixTable) {
    const std::vector<std::string> paths = {
        "players/x.png", "players/man/x.png", "players/x.json", "players/man/walk/n.png", "players/woman/a.json",
        "players/woman/a.png", "clothes/man/base-cloth/walk.png", "clothes/man/robe/walk.png", "clothes/robe.json",
        "tiles/grass.png", "tiles/animated_tiles.json", "weapons/sword.json", "weapons/sword.png", "potions/p.json",
        "scrolls/s.json", "spells/fire/fire.png", "spells/fire.json", "quests/q.json", "recipes/r.json",
        "npcs/guard.json", "npcs/guard/walk.png", "enemies/wolf.json", "skills/s.json", "particles/fire.json",
        "stats/base.json", "ammo/arrow.json", "items/i.json", "objects/o.json", "objects/o.png",
        "musics/music_index.json", "musics/theme.ogg", "sounds/default_hit.wav", "sounds/hit.wav",
        "maps/world/map.json", "maps/world/props.png", "images/login_screen.png", "x.json", "players/.json",
        "players/a.JSON", "tilesx/a.png", "intro/story.json", "locale/en.json", "fonts/a.ttf"};
    std::string list;
    for (const std::string &p : paths) list += p + "\n";
    ktest::TempDir tmp;
    ktest::write_file(tmp.file("paths.txt"), list);
    std::string out;
    ASSERT_EQ(ktest::run_command(clienttest::python() + " -B -c 'import sys; sys.path.insert(0, sys.argv[1]); "
                                                        "import kestova_assets as a; "
                                                        "[print(p) for p in open(sys.argv[2]).read().split() if a.is_required(p)]' " +
                                     nettest::shq(clienttest::server_dir()) + " " + nettest::shq(tmp.file("paths.txt")),
                                 &out),
              0);
    std::string ours;
    for (const std::string &p : paths)
        if (asset_sync_is_required(p.c_str())) ours += p + "\n";
    EXPECT_EQ(ours, out);
    EXPECT_EQ(asset_sync_is_required("players/x.png"), 0);
    EXPECT_EQ(asset_sync_is_required("players/man/x.png"), 1);
    EXPECT_EQ(asset_sync_is_required("players/x.json"), 1);
}

TEST_F(Sync, SweepCountsValidCopiesByHashlibDigestsAndFetchesTheRest) {
    file("players/man/walk.png", "walk frames", true);      /* valid in the package */
    file("tiles/grass.png", "grass v2");                    /* stale in the cache, valid nowhere */
    file("weapons/sword.json", "{\"id\": \"sword\"}");     /* valid in the cache */
    file("npcs/guard.json", "{\"id\": \"guard\"}");        /* nowhere */
    file("images/login_screen.png", "not required");       /* never looked at */
    file("players/x.png", "not required either");
    fs::create_directories("cache/tiles");
    fs::create_directories("cache/weapons");
    ktest::write_file("cache/tiles/grass.png", "grass v1");
    ktest::write_file("cache/weapons/sword.json", "{\"id\": \"sword\"}");
    ScriptedServer server("--package pkg");
    connect(server);
    ktest::LogCapture log(6);
    int cached = -1, valid = -1;
    EXPECT_EQ(run_sync(&cached, &valid), 2);
    EXPECT_EQ(cached, 1);
    EXPECT_EQ(valid, 1);
    EXPECT_TRUE(log.contains("Asset sync: 4 required files (from 6 total in manifest)")) << log.text();
    EXPECT_TRUE(log.contains("Asset sync: 1 already cached, 1 valid in package, 2 to download (cache sweep"));
    EXPECT_TRUE(log.contains("Asset sync complete: 2/2 files downloaded"));
    EXPECT_EQ(ktest::read_file("cache/tiles/grass.png"), "grass v2");
    EXPECT_EQ(ktest::read_file("cache/npcs/guard.json"), "{\"id\": \"guard\"}");
    std::vector<std::string> asked;
    for (const Logged &m : server.messages(MSG_ASSET_REQUEST)) asked.push_back(m.strings.at(0));
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"npcs/guard.json", "tiles/grass.png"}));
    EXPECT_EQ(g_asset_sync.state, ASSET_SYNC_IDLE);
}

TEST_F(Sync, EverythingValidInThePackageSendsNothing) {
    file("players/man/walk.png", "walk", true);
    file("maps/world/map.json", "{}", true);
    ScriptedServer server("--package pkg");
    connect(server);
    ASSERT_EQ(asset_sync_begin(conn_, manifest_, nullptr, 0, 0), 0);
    EXPECT_EQ(g_asset_sync.state, ASSET_SYNC_DONE);
    int cached = -1, valid = -1;
    EXPECT_EQ(asset_sync_finish(nullptr, 0, 0, &cached, &valid), 0);
    EXPECT_EQ(valid, 2);
    usleep(200000);
    EXPECT_TRUE(server.messages(MSG_ASSET_REQUEST).empty());
    EXPECT_TRUE(server.messages(MSG_ASSET_REQUEST_PREFIX).empty());
}

/* Two wanted files in tiles/set/ beside other files of the directory that the client already
   has: the directory is asked for as a whole only when those other bytes fit the budget. */
struct DirCase {
    const char *what;
    size_t other_bytes;
    int budget;
    size_t file_requests, dir_requests;
    int downloaded;
};

class SyncDirectories : public Sync, public ::testing::WithParamInterface<DirCase> {};

TEST_P(SyncDirectories, WantedFilesGoAsOneDirectoryRequestWithinTheOverfetchBudget) {
    const DirCase &c = GetParam();
    file("tiles/set/a.png", "tile a");
    file("tiles/set/b.png", "tile b");
    file("tiles/set/other.png", bytes_of(c.other_bytes, 'o'), true);
    g_client_config.asset_sync_prefix_max_overfetch_bytes = c.budget;
    ScriptedServer server("--package pkg");
    connect(server);
    ktest::LogCapture log(6);
    EXPECT_EQ(run_sync(), c.downloaded);
    EXPECT_EQ(server.messages(MSG_ASSET_REQUEST).size(), c.file_requests);
    const std::vector<Logged> dirs = server.messages(MSG_ASSET_REQUEST_PREFIX);
    ASSERT_EQ(dirs.size(), c.dir_requests);
    if (c.dir_requests) {
        EXPECT_EQ(dirs[0].strings, std::vector<std::string>{"tiles/set/"});
        EXPECT_TRUE(log.contains("Asset sync: 2 file(s) came from 1 directory request(s) — 1 request(s) total instead of 2"))
            << log.text();
        /* The directory's third file comes after the two the sync waited for; whoever drains
           the connection next stores it. */
        ASSERT_TRUE(nettest::wait_until([&] {
            asset_fetch_pump(conn_, 2000);
            return access("cache/tiles/set/other.png", F_OK) == 0;
        }));
    }
    EXPECT_EQ(ktest::read_file("cache/tiles/set/a.png"), "tile a");
    EXPECT_EQ(ktest::read_file("cache/tiles/set/b.png"), "tile b");
}

INSTANTIATE_TEST_SUITE_P(Budgets, SyncDirectories,
                         ::testing::Values(DirCase{"5000 other bytes", 5000, 4096, 2, 0, 2},
                                           DirCase{"4000 other bytes", 4000, 4096, 0, 1, 2},
                                           DirCase{"disabled", 0, -1, 2, 0, 2}),
                         [](const ::testing::TestParamInfo<DirCase> &i) {
                             std::string n = i.param.what;
                             std::replace(n.begin(), n.end(), ' ', '_');
                             return n;
                         });

TEST_F(Sync, RequestsKeepToTheRateByTheServersClock) {
    const int files = 25, rate = 10;
    for (int i = 0; i < files; i++) file("tiles/t" + std::to_string(i) + ".png", "tile " + std::to_string(i));
    g_client_config.asset_sync_max_req_per_sec = rate;
    g_client_config.asset_sync_prefix_max_overfetch_bytes = -1;
    ScriptedServer server("--package pkg");
    connect(server);
    EXPECT_EQ(run_sync(), files);
    const std::vector<Logged> asked = server.messages(MSG_ASSET_REQUEST);
    ASSERT_EQ(asked.size(), (size_t)files);
    /* At most `rate` in any window of a second: request k and request k + rate lie a second
       apart (less the scheduling jitter of two processes). */
    for (size_t k = 0; k + rate < asked.size(); k++)
        EXPECT_GE(asked[k + rate].time - asked[k].time, 0.9) << "requests " << k << " and " << k + rate;
    EXPECT_GE(asked.back().time - asked.front().time, 1.9);
}

TEST_F(Sync, WindowBoundsTheRequestsInFlight) {
    for (int i = 0; i < 12; i++) file("npcs/n" + std::to_string(i) + ".json", "{}" + std::to_string(i));
    g_client_config.asset_sync_window = 3;
    g_client_config.asset_sync_prefix_max_overfetch_bytes = -1;
    g_client_config.asset_sync_timeout_ms = 1000;
    g_client_config.asset_sync_max_stalls = 1;
    ScriptedServer server("--package pkg --stall-after 5");
    connect(server);
    ktest::LogCapture log(3);
    EXPECT_EQ(run_sync(), 5);
    /* Five answered, then three in flight and no more sent while nothing came back. */
    EXPECT_EQ(server.messages(MSG_ASSET_REQUEST).size(), 8u);
    EXPECT_TRUE(log.contains("Asset sync stalled with 3 request(s) unanswered — giving up"));
}

TEST_F(Sync, StalledServerIsLeftAfterThreeTimeouts) {
    file("players/man/walk.png", "walk");
    file("tiles/grass.png", "grass");
    g_client_config.asset_sync_timeout_ms = 1000;
    g_client_config.asset_sync_max_stalls = 3;
    ScriptedServer server("--package pkg --stall");
    connect(server);
    ktest::LogCapture log(4);
    const auto start = nettest::Clock::now();
    EXPECT_EQ(run_sync(), 0);
    EXPECT_GE(nettest::seconds_since(start), 2.9) << "three time-outs of a second each";
    EXPECT_TRUE(log.contains("Asset sync: no reply within 1000 ms (1/3), 2 still in flight")) << log.text();
    EXPECT_TRUE(log.contains("Asset sync: no reply within 1000 ms (2/3), 2 still in flight"));
    EXPECT_FALSE(log.contains("(3/3)"));
    EXPECT_TRUE(log.contains("Asset sync stalled with 2 request(s) unanswered — giving up"));
}

/* A link that goes during the download (the server closes or resets it at the first request) ends
   the sync at once with one line: no stall time-out is waited for (30 s each by default), and no
   pump logs its own empty wait. */
TEST_F(Sync, ALinkLostDuringTheDownloadEndsItAtOnceWithOneLine) {
    for (const char *drop : {"download", "download:reset"}) {
        SCOPED_TRACE(drop);
        file("players/man/walk.png", "walk");
        file("tiles/grass.png", "grass");
        ScriptedServer server(std::string("--package pkg --drop-at ") + drop);
        connect(server);
        ktest::LogCapture log(LOG_INFO);
        EXPECT_EQ(run_sync(), 0);
        EXPECT_TRUE(log.contains("Asset sync: the connection was lost with 2 request(s) unanswered — giving up"))
            << log.text();
        EXPECT_FALSE(log.contains("no reply within")) << log.text();
        EXPECT_FALSE(log.contains("timeouted")) << log.text();
        EXPECT_LE(log.lines().size(), 5u) << log.text();
        netw_close(&conn_);
        manifest_free(&manifest_);
        asset_fetch_shutdown();
        asset_fetch_reset();
    }
}

/* A live server that never answers, for 10 s (two time-outs of 5 s): a handful of lines, not one
   per 2-ms pump. */
TEST_F(Sync, TenSecondsOfASilentServerLogAHandfulOfLines) {
    file("players/man/walk.png", "walk");
    file("tiles/grass.png", "grass");
    g_client_config.asset_sync_timeout_ms = 5000;
    g_client_config.asset_sync_max_stalls = 2;
    ScriptedServer server("--package pkg --stall");
    connect(server);
    ktest::LogCapture log(LOG_INFO);
    EXPECT_EQ(run_sync(), 0);
    EXPECT_TRUE(log.contains("Asset sync stalled with 2 request(s) unanswered — giving up")) << log.text();
    EXPECT_LE(log.lines().size(), 6u) << log.lines().size() << " lines, the first:\n"
                                      << log.text().substr(0, 2000);
}

/* Replies that could not be stored are counted apart in the summary, and the count of files
   downloaded says what the cache now holds: a reply is not a file. */
TEST_F(Sync, TheSummaryCountsTheFilesStoredAndNamesTheRepliesThatWereNot) {
    struct Case {
        const char *what;
        const char *server_args;
        std::function<void()> before;
        int stored;
        const char *summary;
    };
    const Case cases[] = {
        {"two replies fail their digest", " --bad-hash tiles/grass.png --bad-hash tiles/sand.png", [] {}, 1,
         "Asset sync complete: 1/3 files downloaded, 2 of the replies not stored (tiles/grass.png, tiles/sand.png: "
         "digest mismatch"},
        /* A plain file where the cache's folder should be: no reply can be written. */
        {"the cache cannot be written", "", [] { ktest::write_file("cache", "not a folder"); }, 0,
         "Asset sync complete: 0/3 files downloaded, 3 of the replies not stored ("},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("cache");
        fs::remove_all("pkg");
        file("players/man/walk.png", "walk");
        file("tiles/grass.png", "grass");
        file("tiles/sand.png", "sand");
        c.before();
        ScriptedServer server(std::string("--package pkg") + c.server_args);
        connect(server);
        ktest::LogCapture log(LOG_INFO);
        EXPECT_EQ(run_sync(), c.stored);
        EXPECT_TRUE(log.contains(c.summary)) << log.text();
        EXPECT_EQ(g_asset_sync.stored, c.stored);
        EXPECT_EQ(g_asset_sync.failed, 3 - c.stored);
        netw_close(&conn_);
        manifest_free(&manifest_);
        asset_fetch_shutdown();
        asset_fetch_reset();
    }
}

/* The sweep leaves the cache state saying what it found: a valid cached copy the state did not
   know (its state file was set aside, say) is recorded again, and the digest of a copy that no
   longer holds it is forgotten, so a failed download is not counted as stored. */
TEST_F(Sync, TheStateFollowsWhatTheSweepFound) {
    file("weapons/sword.json", "{\"id\": \"sword\"}");
    file("tiles/grass.png", "grass");
    fs::create_directories("cache/weapons");
    fs::create_directories("cache/tiles");
    ktest::write_file("cache/weapons/sword.json", "{\"id\": \"sword\"}");
    ktest::write_file("cache/tiles/grass.png", ""); /* emptied, as by a power cut */
    ktest::write_file(ASSET_STATE_FILE, "tiles/grass.png\t" + package_digest("tiles/grass.png") + "\n");
    ScriptedServer server("--package pkg --bad-hash tiles/grass.png");
    connect(server); /* loads the state */
    ktest::LogCapture log(LOG_INFO);
    int cached = -1;
    EXPECT_EQ(run_sync(&cached), 0);
    EXPECT_EQ(cached, 1);
    EXPECT_TRUE(log.contains("Asset sync complete: 0/1 files downloaded, 1 of the replies not stored")) << log.text();
    const char *sword = asset_fetch_state_digest("weapons/sword.json");
    ASSERT_NE(sword, nullptr);
    EXPECT_EQ(sword, package_digest("weapons/sword.json"));
    EXPECT_EQ(asset_fetch_state_digest("tiles/grass.png"), nullptr);
    asset_fetch_state_flush();
    EXPECT_EQ(ktest::read_file(ASSET_STATE_FILE), "weapons/sword.json\t" + package_digest("weapons/sword.json") + "\n");
}

/* A cached copy whose digest is not the manifest's is never left to be served: the sweep removes
   it and forgets the state's word for it, whether the package then has a valid copy or the
   download (here stalled) is still to come, which leaves the file missing, never the bad bytes. */
TEST_F(Sync, ACachedCopyThatFailsItsDigestIsRemovedWhateverServesTheFileNext) {
    file("players/man/stop_s.png", "stand", /* local */ true);
    file("players/man/walk_s.png", "walk");
    fs::create_directories("cache/players/man");
    ktest::write_file("cache/players/man/stop_s.png", "STAND"); /* the right size, other bytes */
    ktest::write_file("cache/players/man/walk_s.png", "WALK");
    /* The state still names the good digests for bytes that are not them. */
    ktest::write_file(ASSET_STATE_FILE, "players/man/stop_s.png\t" + package_digest("players/man/stop_s.png") +
                                            "\nplayers/man/walk_s.png\t" + package_digest("players/man/walk_s.png") + "\n");
    ScriptedServer server("--package pkg --stall");
    connect(server);
    g_client_config.asset_sync_timeout_ms = 200; /* the stalled download is given up soon */
    g_client_config.asset_sync_max_stalls = 1;
    ktest::LogCapture log(LOG_INFO);
    int cached = -1, valid = -1;
    EXPECT_EQ(run_sync(&cached, &valid), 0);
    EXPECT_EQ(cached, 0);
    EXPECT_EQ(valid, 1);
    EXPECT_TRUE(log.contains("Asset sync: removed 2 cached file(s) whose digest is not the manifest's")) << log.text();
    EXPECT_FALSE(fs::exists("cache/players/man/stop_s.png"));
    EXPECT_FALSE(fs::exists("cache/players/man/walk_s.png"));
    EXPECT_EQ(asset_fetch_state_digest("players/man/stop_s.png"), nullptr);
    EXPECT_EQ(asset_fetch_state_digest("players/man/walk_s.png"), nullptr);
    EXPECT_EQ(ktest::read_file("assets/players/man/stop_s.png"), "stand") << "the package's copy is kept";
}

/* A cached copy whose size is not the manifest's is stale without a byte of it read (a huge file
   planted at a cached name costs nothing); one of the right size is hashed, and a wrong one
   downloaded again. */
TEST_F(Sync, ACachedCopyOfAnotherSizeIsFetchedUnread) {
    file("tiles/grass.png", "grass");
    file("tiles/sand.png", "sand");
    sparse_file("cache/tiles/grass.png", 64ll << 20);
    ktest::write_file("cache/tiles/sand.png", "SAND");
    watch_reads(0, "cache/tiles/grass.png");
    watch_reads(1, "cache/tiles/sand.png");
    ScriptedServer server("--package pkg");
    connect(server);
    EXPECT_EQ(run_sync(), 2);
    EXPECT_EQ(bytes_read(0), 0);
    EXPECT_EQ(bytes_read(1), 4) << "the copy of the right size was hashed";
    EXPECT_EQ(ktest::read_file("cache/tiles/grass.png"), "grass");
    EXPECT_EQ(ktest::read_file("cache/tiles/sand.png"), "sand");
}

/* A stop request (SIGTERM) that comes while the sweep hashes a large cached copy ends the hash at
   the next block and the sweep with it: nothing more is read, nothing is queued. */
TEST_F(Sync, AStopRequestEndsTheSweepInTheMiddleOfAHash) {
    const long long size = 4ll << 20;
    for (const char *rel : {"cache/tiles/big.png", "cache/tiles/next.png"}) sparse_file(rel, size);
    manifest_ = new_generic_list(K_LIST_NO_LIMIT);
    for (const char *rel : {"tiles/big.png", "tiles/next.png"}) {
        AssetEntry *e = static_cast<AssetEntry *>(calloc(1, sizeof(AssetEntry)));
        snprintf(e->relative_path, sizeof e->relative_path, "%s", rel);
        snprintf(e->sha256, sizeof e->sha256, "%s", std::string(64, 'a').c_str());
        e->size = static_cast<uint32_t>(size);
        list_push(manifest_, e, manifest_entry_free);
    }
    /* In a child: the stop request stays with the process that received it. */
    const int rc = ktest::run_in_child([&] {
        if (k_signals_stop_install() != TRUE) return 10;
        watch_reads(0, "cache/tiles/big.png", true);
        watch_reads(1, "cache/tiles/next.png");
        if (asset_sync_begin(nullptr, manifest_, nullptr, 0, 0) != 0) return 11;
        if (!client_stop_requested()) return 12;
        if (bytes_read(0) > MANIFEST_READ_BLOCK) return 13; /* read on past the block after the stop */
        if (bytes_read(1) != 0) return 14;                  /* the sweep went on */
        if (g_asset_sync.state != ASSET_SYNC_DONE || g_asset_sync.download_count != 0) return 15;
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(Sync, PingAndOtherMessagesDuringTheSyncAreAnsweredOrHeldBack) {
    file("players/man/walk.png", "walk");
    file("tiles/grass.png", "grass");
    ScriptedServer server("--package pkg --ping-before-data --interleave 65");
    connect(server);
    EXPECT_EQ(run_sync(), 2);
    /* The pong is on its way before the sync ends: its header is the next request number. */
    ASSERT_TRUE(server.wait_for([](const ScriptedServer &s) { return !s.messages(MSG_PONG).empty(); }));
    const Logged pong = server.messages(MSG_PONG).at(0);
    EXPECT_EQ(pong.ints.at(2), 1);
    EXPECT_EQ(asset_fetch_deferred_count(), 2) << "two chat messages held back for the game loop";
    K_STR *held = asset_fetch_take_deferred();
    EXPECT_EQ(netw_msg_get_type(held), MSG_CHAT_MESSAGE);
    free_kstr(held);
}

TEST_F(Sync, TickStepsOnlyWhileDownloading) {
    file("tiles/grass.png", "grass");
    ScriptedServer server("--package pkg");
    connect(server);
    asset_sync_tick(0.008); /* idle: nothing */
    ASSERT_EQ(asset_sync_begin(conn_, manifest_, nullptr, 0, 0), 0);
    EXPECT_EQ(asset_sync_files_left(), 1);
    ASSERT_TRUE(nettest::wait_until([] {
        asset_sync_tick(0.008);
        return g_asset_sync.state == ASSET_SYNC_DONE;
    }));
    EXPECT_EQ(g_asset_sync.downloaded, 1);
    EXPECT_EQ(asset_sync_files_left(), 0);
    EXPECT_EQ(asset_sync_finish(nullptr, 0, 0, nullptr, nullptr), 1);
}

}  // namespace
