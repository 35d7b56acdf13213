/*
 * Exercises asset downloading from the request to the file on disk: the hash check, the cache, its
 * state file, pruning and clearing, and the lazy queue that turns a loader's misses into requests.
 * The network tests start the scripted Python server on a package written below pkg/, pump the
 * connection from the test, and compare the cache, the counters, the log and the server's own
 * record of what it received. The others hand reply messages or prepared state files straight to
 * the functions. Requests, failures, the state table and the manifest index are process-wide, so
 * the fixture resets them around each test. All paths are relative to a temporary working
 * directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "asset_fetch.h"
#include "asset_manifest.h"
#include "asset_resolve.h"
#include "config.h"
#include "connection.h"
#include "k_cwd_test_util.h"
#include "k_digest.h"
#include "k_network_close.h"
#include "k_network_connect.h"
#include "k_plant_test_util.h"
#include "k_test_support.h"
#include "msg_types.h"
#include "scripted_server_util.h"

namespace fs = std::filesystem;
using clienttest::Logged;
using clienttest::ScriptedServer;

namespace {

// The expected hash comes from Python's hashlib and not from the client's own digest code, so a
// mistake in that code cannot cancel itself out. The path is passed as a quoted argument, and the
// newline that print adds is stripped.
std::string python_sha256(const std::string &path) {
    std::string out;
    EXPECT_EQ(ktest::run_command(clienttest::python() +
                                     " -B -c 'import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],\"rb\").read()).hexdigest())' " +
                                     nettest::shq(path),
                                 &out),
              0);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

/* Text that compresses well, so that the zlib payload form really is smaller. */
std::string big_text(size_t n) {
    std::string s;
    while (s.size() < n) s += "tile " + std::to_string(s.size() % 97) + " grass; ";
    // The loop stops at or past n, so the text is cut to exactly n bytes; the log lines expected
    // later quote that size.
    s.resize(n);
    return s;
}

// A missing folder counts as empty, so callers can ask about a cache that was not created. The
// walk covers subfolders but does not enter linked ones. Temporary downloads and the state file
// are listed like any other file, which lets an empty result prove that nothing was left behind.
std::vector<std::string> regular_files_below(const std::string &dir) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(dir, ec)) return out;
    for (const auto &e : fs::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file()) out.push_back(e.path().string());
    return out;
}

// Allocated with calloc because entries are released with manifest_entry_free by a list, or with
// plain free where a test keeps them out of one. The default hash is well formed but stands for no
// real content, so tests that download against an entry pass the true one.
AssetEntry *entry(const std::string &path, const std::string &sha = std::string(64, 'a'), uint32_t size = 1) {
    AssetEntry *e = static_cast<AssetEntry *>(calloc(1, sizeof(AssetEntry)));
    snprintf(e->relative_path, sizeof e->relative_path, "%s", path.c_str());
    snprintf(e->sha256, sizeof e->sha256, "%s", sha.c_str());
    e->size = size;
    return e;
}

// The list owns its entries through the free function pushed with them; assigned to manifest_, it
// is released in TearDown.
LIST *manifest_of(const std::vector<std::string> &paths) {
    LIST *m = new_generic_list(K_LIST_NO_LIMIT);
    for (const std::string &p : paths) list_push(m, entry(p), manifest_entry_free);
    return m;
}

/* Every test runs in a fresh working directory with fresh fetcher state. */
class Fetch : public ::testing::Test {
protected:
    void SetUp() override {
        // Checked before anything else because the tests create, overwrite and delete relative
        // paths such as cache; without the change of folder they would do so wherever the program
        // was started.
        ASSERT_TRUE(cwd_.ok());
        client_config_defaults(&g_client_config);
        // Drops what an earlier test in the same process may have left: tracked requests, the
        // state table, the manifest index, queued misses and the connection the lazy queue uses.
        asset_fetch_shutdown();
        session_manifest_index_free();
        lazy_fetch_clear();
        lazy_fetch_set_connection(nullptr);
        asset_fetch_reset();
        // Three folders play different roles: pkg is what the server hands out, assets is the copy
        // shipped with the client, and cache receives downloads. The cache folder is deliberately
        // not created here, since one test needs a save to fail for lack of it.
        asset_resolve_init("cache");
        mkdir("pkg", 0755);
        mkdir("assets", 0755);
    }
    void TearDown() override {
        if (conn_) netw_close(&conn_);
        lazy_fetch_set_connection(nullptr);
        lazy_fetch_clear();
        // The index goes before the manifest it was built from, which is freed last, so no lookup
        // can reach entries that are gone. The resolver's listed check is removed for the same
        // reason.
        session_manifest_index_free();
        asset_resolve_set_listed_check(nullptr, nullptr);
        asset_fetch_shutdown();
        manifest_free(&manifest_);
    }
    void package_file(const std::string &rel, const std::string &content) {
        fs::create_directories(fs::path("pkg/" + rel).parent_path());
        ktest::write_file("pkg/" + rel, content);
    }
    // Connects the fixture's single connection, which TearDown closes. EXPECT is used because
    // ASSERT cannot appear in a function that returns a value, so callers have to check the result
    // for nullptr before going on.
    NETWORK *connect(const ScriptedServer &server) {
        EXPECT_TRUE(server.ok()) << server.output();
        EXPECT_EQ(netw_connect(&conn_, "127.0.0.1", server.port().c_str(), 1), TRUE);
        if (conn_) {
            EXPECT_EQ(netw_start_thr_engine(conn_), TRUE);
        }
        return conn_;
    }
    /* Pumps until done() or timeout_ms; true when done. */
    bool pump_until(const std::function<bool()> &done, int timeout_ms = 10000) {
        // done is evaluated right after each pump and therefore sees the effect of whatever that
        // pump handled. Without the pump no reply would be processed, however long the test
        // waited.
        return nettest::wait_until(
            [&] {
                asset_fetch_pump(conn_, 2000);
                return done();
            },
            timeout_ms);
    }
    // Counts leftovers and the state file too, so an expected count of 1 proves that there is one
    // download and nothing beside it.
    int files_cached() const { return (int)regular_files_below("cache").size(); }

    ktest::TempDir dir_;
    ktest::ScopedCwd cwd_{dir_.path()};
    NETWORK *conn_ = nullptr;
    LIST *manifest_ = nullptr;
};

// Gives nullptr both when no state table exists and when the path has no entry, so a test can
// check for "not recorded" without caring which it was.
const char *state_hash(const char *path) {
    char *v = nullptr;
    if (!g_cache_state || ht_get_string(g_cache_state, path, &v) != TRUE) return nullptr;
    return v;
}

/* ------------------------------------------------------------------ downloads */

TEST_F(Fetch, PayloadFormsFromPythonsZlibLandVerifiedInTheCache) {
    const std::string body = big_text(20000);
    package_file("tiles/grass.png", body);
    const std::string sha = python_sha256("pkg/tiles/grass.png");
    for (const char *mode : {"none", "zlib", "zlib-exact"}) {
        SCOPED_TRACE(mode);
        // Each mode starts without a cached file or a recorded hash, so what is found afterwards
        // must have come from this mode's server.
        fs::remove_all("cache");
        asset_fetch_shutdown();
        asset_fetch_reset();
        ScriptedServer server(std::string("--package pkg --compress ") + mode);
        ASSERT_NE(connect(server), nullptr);
        // Storing one file must raise the generation by exactly one; that number is how a change
        // in the cache becomes visible to users of the resolver.
        const int generation = asset_resolve_generation();
        ktest::LogCapture log(7);
        ASSERT_EQ(asset_fetch_request(conn_, "tiles/grass.png", sha.c_str()), 1);
        EXPECT_EQ(asset_fetch_pending_count(), 1);
        ASSERT_TRUE(pump_until([] { return asset_fetch_pending_count() == 0; }));
        EXPECT_EQ(ktest::read_file("cache/tiles/grass.png"), body);
        ASSERT_NE(state_hash("tiles/grass.png"), nullptr);
        EXPECT_EQ(state_hash("tiles/grass.png"), sha);
        // The hash is recorded in memory and marked as unsaved. The state file is not written yet,
        // which is why the count of cached files just below is 1 and not 2.
        EXPECT_EQ(asset_fetch_state_dirty(), 1);
        EXPECT_EQ(asset_resolve_generation(), generation + 1);
        EXPECT_EQ(files_cached(), 1) << "no temporary file left";
        const bool compressed = std::string(mode) != "none";
        // For the uncompressed mode the bracket must close right after the size, so a reply
        // wrongly treated as compressed would not match. The size is that of the inflated file in
        // all three modes.
        EXPECT_TRUE(log.contains(std::string("cached: tiles/grass.png (20000 bytes") +
                                 (compressed ? ", was compressed)" : ")")))
            << log.text();
        if (compressed) {
            EXPECT_TRUE(log.contains("asset_fetch: decompressed tiles/grass.png: 20000 bytes"));
        }
        // The server ends with this round of the loop and connect reuses conn_, so the connection
        // is closed here and not left to TearDown.
        netw_close(&conn_);
    }
}

TEST_F(Fetch, BadHashLeavesNoFileAndThePackageCopyResolves) {
    package_file("spells/fire/fire.png", "the real bytes");
    // The same bytes are also placed in the shipped copy. After the download is rejected, the
    // resolver must fall back to that copy instead of finding a damaged file in the cache.
    fs::create_directories("assets/spells/fire");
    ktest::write_file("assets/spells/fire/fire.png", "the real bytes");
    const std::string sha = python_sha256("pkg/spells/fire/fire.png");
    /* An older good copy in the cache must not be replaced by the bad download either. */
    ScriptedServer server("--package pkg --bad-hash-all --compress zlib");
    ASSERT_NE(connect(server), nullptr);
    ktest::LogCapture log(6);
    ASSERT_EQ(asset_fetch_request(conn_, "spells/fire/fire.png", sha.c_str()), 1);
    ASSERT_TRUE(pump_until([] { return asset_fetch_pending_count() == 0; }));
    EXPECT_TRUE(log.contains("asset_fetch: SHA-256 mismatch for 'spells/fire/fire.png' after download!"));
    EXPECT_EQ(regular_files_below("cache"), std::vector<std::string>{}) << "neither the file nor a temporary";
    EXPECT_EQ(state_hash("spells/fire/fire.png"), nullptr);
    char buf[256];
    EXPECT_STREQ(asset_resolve_file("spells/fire/fire.png", buf, sizeof buf), "assets/spells/fire/fire.png");
}

/* A lazily fetched file whose bytes fail their check is asked for once more (a transfer can go
   wrong), then given up for the session with a line that names it: a later miss asks no more. */
TEST_F(Fetch, BadBytesAreAskedForOnceMoreThenGivenUp) {
    package_file("players/man/walk.png", "walk strip");
    package_file("items/other.json", "{}");
    const std::string sha = python_sha256("pkg/players/man/walk.png");
    ScriptedServer server("--package pkg --bad-hash players/man/walk.png --stall-after 2");
    ASSERT_NE(connect(server), nullptr);
    manifest_ = manifest_of({});
    // The manifest carries the true hash, so the first reply fails because of the damaged bytes
    // and not because of a wrong expectation.
    list_push(manifest_, entry("players/man/walk.png", sha), manifest_entry_free);
    session_manifest_index(manifest_);
    lazy_fetch_set_connection(conn_);
    ktest::LogCapture log(LOG_INFO);
    // Counts requests from the server's log, that is, those that really arrived, and not what the
    // client believes it sent.
    const auto requests = [&server] { return server.messages(MSG_ASSET_REQUEST).size(); };
    asset_resolve_miss("players/man/walk.png", nullptr);
    lazy_fetch_pump();
    ASSERT_TRUE(pump_until([] { return asset_fetch_failure_count() == 1; })) << log.text();
    EXPECT_TRUE(log.contains("asset_fetch: asking once more for 'players/man/walk.png'")) << log.text();
    // The second attempt leaves with the next lazy pump, not from within the failure handling. The
    // counter then goes from 1 to 2, and the second failure is the one that gives the path up.
    lazy_fetch_pump();
    ASSERT_TRUE(pump_until([] { return asset_fetch_failure_count() == 2; })) << log.text();
    EXPECT_TRUE(log.contains("asset_fetch: 'players/man/walk.png' failed its SHA-256 check 2 times; it stays missing "
                             "this session"))
        << log.text();
    asset_resolve_miss("players/man/walk.png", nullptr);
    lazy_fetch_pump();
    /* A request sent after the pump arrives after anything the pump sent. */
    ASSERT_EQ(asset_fetch_request(conn_, "items/other.json", nullptr), 1);
    ASSERT_TRUE(server.wait_for([&](const ScriptedServer &) { return requests() >= 3; }));
    // Three requests are expected in all: two for the damaged file and the marker. Had the last
    // miss sent something, it would stand at index 2 in place of the marker, as all of them travel
    // over one connection in order.
    const std::vector<Logged> sent = server.messages(MSG_ASSET_REQUEST);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].strings, std::vector<std::string>{"items/other.json"}) << "a third request for bytes that failed twice";
    EXPECT_EQ(regular_files_below("cache"), std::vector<std::string>{});
    EXPECT_STREQ(asset_fetch_failure_name(0), "players/man/walk.png");
    // Two failures occupy indexes 0 and 1, so 2 is the first index past the end and gives nullptr.
    EXPECT_EQ(asset_fetch_failure_name(2), nullptr);
}

TEST_F(Fetch, BadHashKeepsTheCachedCopyThatWasThere) {
    package_file("a/b.json", "{\"v\": 2}");
    const std::string sha = python_sha256("pkg/a/b.json");
    fs::create_directories("cache/a");
    // The cached copy already holds the right bytes, so any change to it can come from the damaged
    // reply alone. The final count of 1 also rules out a leftover temporary file.
    ktest::write_file("cache/a/b.json", "{\"v\": 2}");
    ScriptedServer server("--package pkg --bad-hash a/b.json");
    ASSERT_NE(connect(server), nullptr);
    ASSERT_EQ(asset_fetch_request(conn_, "a/b.json", sha.c_str()), 1);
    ASSERT_TRUE(pump_until([] { return asset_fetch_pending_count() == 0; }));
    EXPECT_EQ(ktest::read_file("cache/a/b.json"), "{\"v\": 2}");
    EXPECT_EQ(files_cached(), 1);
}

TEST_F(Fetch, UntrackedFileIsStoredWithoutCheckOrStateEntry) {
    package_file("npcs/guard.json", "{\"id\": \"guard\"}");
    ScriptedServer server("--package pkg --push npcs/guard.json");
    ASSERT_NE(connect(server), nullptr);
    // The file is pushed during the handshake and not requested, so the client has no expected
    // hash for it. It is stored, but without a state entry, because an entry would claim a check
    // that did not take place.
    ASSERT_EQ(client_send_handshake(conn_), TRUE);
    ASSERT_TRUE(pump_until([] { return access("cache/npcs/guard.json", F_OK) == 0; }));
    EXPECT_EQ(ktest::read_file("cache/npcs/guard.json"), "{\"id\": \"guard\"}");
    EXPECT_EQ(state_hash("npcs/guard.json"), nullptr);
    // A file nobody asked for must not change the count of open requests either.
    EXPECT_EQ(asset_fetch_pending_count(), 0);
    /* The answer and the manifest that came first were held back, oldest first. */
    ASSERT_EQ(asset_fetch_deferred_count(), 2);
    // Messages that are not the fetcher's business are kept for the game's own dispatcher. Whoever
    // takes one out owns it and has to free it; an empty queue gives nullptr.
    K_STR *first = asset_fetch_take_deferred();
    K_STR *second = asset_fetch_take_deferred();
    EXPECT_EQ(netw_msg_get_type(first), MSG_HANDSHAKE_ACK);
    EXPECT_EQ(netw_msg_get_type(second), MSG_ASSET_MANIFEST);
    free_kstr(first);
    free_kstr(second);
    EXPECT_EQ(asset_fetch_take_deferred(), nullptr);
}

TEST_F(Fetch, ARequestAlreadyPendingSendsNothing) {
    package_file("items/potion.json", "{}");
    ScriptedServer server("--package pkg --stall");
    ASSERT_NE(connect(server), nullptr);
    // Restarts the sequence numbers so that the headers can be compared exactly: the first message
    // carries 1 and the second 2. A duplicate that was dropped must not use up a number.
    msg_sequence_reset();
    EXPECT_EQ(asset_fetch_request(conn_, "items/potion.json", nullptr), 1);
    EXPECT_EQ(asset_fetch_request(conn_, "items/potion.json", nullptr), 0);
    EXPECT_EQ(asset_fetch_pending_count(), 1);
    /* The same through the lazy queue: a miss of a pending path is dropped at the pump. */
    manifest_ = manifest_of({"items/potion.json"});
    session_manifest_index(manifest_);
    lazy_fetch_set_connection(conn_);
    asset_resolve_miss("items/potion.json", nullptr);
    lazy_fetch_pump();
    // A different file serves as a marker. Once the server has logged it, a duplicate sent earlier
    // on the same connection would be in the log as well, so the count of two is final.
    EXPECT_EQ(asset_fetch_request(conn_, "items/other.json", nullptr), 1);
    ASSERT_TRUE(server.wait_for([](const ScriptedServer &s) { return s.messages(MSG_ASSET_REQUEST).size() >= 2; }));
    const std::vector<Logged> sent = server.messages(MSG_ASSET_REQUEST);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].ints, (std::vector<int>{MSG_ASSET_REQUEST, 1}));
    EXPECT_EQ(sent[0].strings, std::vector<std::string>{"items/potion.json"});
    EXPECT_EQ(sent[1].ints, (std::vector<int>{MSG_ASSET_REQUEST, 2}));
    EXPECT_EQ(sent[1].strings, std::vector<std::string>{"items/other.json"});
}

TEST_F(Fetch, PingDuringTheDownloadIsAnsweredFromThePump) {
    ScriptedServer server("--package pkg --ping-after-manifest");
    ASSERT_NE(connect(server), nullptr);
    msg_sequence_reset();
    // The handshake takes sequence number 1, which is why the answer to the ping is expected with
    // 2.
    ASSERT_EQ(client_send_handshake(conn_), TRUE);
    ASSERT_TRUE(pump_until([&] { return !server.messages(MSG_PONG).empty(); }));
    const std::vector<Logged> pongs = server.messages(MSG_PONG);
    ASSERT_EQ(pongs.size(), 1u);
    /* Header (193, next sequence number), then the ping's id and time sent back. */
    EXPECT_EQ(pongs[0].ints, (std::vector<int>{MSG_PONG, 2, 1}));
    ASSERT_EQ(pongs[0].doubles.size(), 1u);
    // The ping's time is a clock reading in seconds, far above 1e9; a zero or a lost value would
    // fail here.
    EXPECT_GT(pongs[0].doubles[0], 1e9);
    // The handshake answer and the manifest were put aside, but the ping was not: it is answered
    // at once, since the game's dispatcher does not run during a download.
    EXPECT_EQ(asset_fetch_deferred_count(), 2);
}

TEST_F(Fetch, PumpWithNothingWaitingAndNoTimeLeftReturnsAtOnce) {
    ScriptedServer server("--package pkg --silent");
    ASSERT_NE(connect(server), nullptr);
    const auto start = nettest::Clock::now();
    // With no message to handle the pump gives -1, both with no time allowed and after a short
    // wait.
    EXPECT_EQ(asset_fetch_pump(conn_, 0), -1);
    EXPECT_EQ(asset_fetch_pump(conn_, 3000), -1);
    /* A time-out of 0 read as "for ever" would wait until the server's own end, 60 s away. */
    EXPECT_LT(nettest::seconds_since(start), nettest::kIoTimeoutMs / 1000.0) << "the pumps waited for the server to go";
}

TEST_F(Fetch, MalformedDataMessagesAreRefused) {
    // Each row lists the strings that follow the compression flag: the path, then the payload.
    // Rows with fewer strings model a truncated message. The last row gives its length of 11
    // explicitly because its bytes contain zeros, which would otherwise end the string.
    struct Case {
        const char *what;
        std::vector<std::string> strings;
        int compressed;
        const char *log;
    } cases[] = {
        {"no payload", {"a.png"}, 0, "asset_fetch: MSG_ASSET_DATA missing path or payload"},
        {"nothing", {}, 0, "asset_fetch: MSG_ASSET_DATA missing path or payload"},
        {"dot-dot", {"../evil.png", "x"}, 0, "asset_fetch: refusing unsafe path '../evil.png'"},
        {"absolute", {"/tmp/evil.png", "x"}, 0, "asset_fetch: refusing unsafe path '/tmp/evil.png'"},
        {"backslash", {"a\\..\\evil.png", "x"}, 0, "asset_fetch: refusing unsafe path"},
        /* The cache's own files: its state (which would then vouch for forged files) and a download
           being written. */
        {"the cache state", {".asset_state", "forged.png\t" + std::string(64, 'a') + "\n"}, 0,
         "asset_fetch: refusing '.asset_state': a name the cache keeps for itself"},
        {"a download's temporary", {"tiles/.dl-1-1.part", "x"}, 0,
         "asset_fetch: refusing 'tiles/.dl-1-1.part': a name the cache keeps for itself"},
        {"a kept copy of the state", {".asset_state.bad", "x"}, 0,
         "asset_fetch: refusing '.asset_state.bad': a name the cache keeps for itself"},
        {"a later kept copy", {".asset_state.bad.2", "x"}, 0,
         "asset_fetch: refusing '.asset_state.bad.2': a name the cache keeps for itself"},
        {"not zlib", {"tracked.png", std::string("\x00\x00\x00\x05garbage", 11)}, 1, "asset_fetch: failed to decompress 'tracked.png'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Tracked in each round, although only the last row names this path. The other replies
        // must leave the request alone; the one that cannot be inflated has to end it, or it would
        // count as in flight for good.
        asset_fetch_track("tracked.png", nullptr);
        NETW_MSG *msg = nullptr;
        ASSERT_EQ(create_msg(&msg), TRUE);
        add_int_to_msg(msg, c.compressed);
        // Added with an explicit length, as the payload may contain zero bytes.
        for (const std::string &s : c.strings) add_bytes_to_msg(msg, s.data(), s.size());
        ktest::LogCapture log(7);
        EXPECT_EQ(asset_fetch_handle_data(msg), 0);
        EXPECT_TRUE(log.contains(c.log)) << log.text();
        delete_msg(&msg);
    }
    /* The request whose reply could not be inflated is no longer pending. */
    EXPECT_EQ(asset_fetch_untrack("tracked.png"), 0);
    EXPECT_EQ(asset_fetch_pending_count(), 0);
    // Looks through the whole working directory and not just the cache, so a file written one
    // level up by "../evil.png" would be found.
    EXPECT_EQ(regular_files_below("."), std::vector<std::string>{});
}

/* Links planted at the names a download is about to write (a hard link to a file outside the
   cache, a symbolic link, a second name given to the new file the moment it is made) each cost one
   fresh name: every download is stored whole, the file outside keeps its bytes, and no cached file
   is a link of it. The names earlier clients took in turn (.dl-<pid>-<n>.part) are planted too. */
TEST_F(Fetch, LinksPlantedAtADownloadsTemporaryNamesNeitherReachOutsideNorStopIt) {
    ktest::write_file("outside.png", "the player's own file");
    const std::string outside = fs::absolute("outside.png").string();
    fs::create_directories("cache/tiles");
    // Twenty names of the predictable form are occupied in advance: hard links in the folder of
    // the tiles and symbolic links at the top of the cache. A writer that opened such a name
    // without insisting on a new file would overwrite outside.png.
    for (int n = 1; n <= 20; n++) {
        const std::string name = MANIFEST_PART_PREFIX + std::to_string(getpid()) + "-" + std::to_string(n) + MANIFEST_PART_SUFFIX;
        ASSERT_EQ(link(outside.c_str(), ("cache/tiles/" + name).c_str()), 0);
        ASSERT_EQ(symlink(outside.c_str(), ("cache/" + name).c_str()), 0);
    }
    struct Download {
        std::string path, bytes;
        bool tracked;
    };
    const Download downloads[] = {{"tiles/a.png", "a png", true},
                                  {"tiles/b.png", "b png", false},
                                  {"defs.json", "{}", true},
                                  {"maps/x/y/map.json", "{\"w\": 3}", true}};
    using ktest::Plant;
    // Seven plants meet four downloads. Each costs the download under way one attempt, so a single
    // download may have to pass several before it gets a name to itself.
    ktest::plant_at_next_creations(MANIFEST_PART_PREFIX, outside,
                                   {Plant::HARD_LINK, Plant::SYMLINK, Plant::LINK_AFTER, Plant::HARD_LINK,
                                    Plant::LINK_AFTER, Plant::SYMLINK, Plant::HARD_LINK});
    for (const Download &d : downloads) {
        SCOPED_TRACE(d.path);
        // Mixing tracked and untracked files covers both ways of storing: with a hash to verify
        // and record, and without one.
        if (d.tracked) {
            K_STR *sha = k_digest_sha256_hex(d.bytes.data(), d.bytes.size());
            asset_fetch_track(d.path.c_str(), sha->data);
            free_kstr(sha);
        }
        NETW_MSG *msg = nullptr;
        ASSERT_EQ(create_msg(&msg), TRUE);
        add_int_to_msg(msg, 0);
        add_bytes_to_msg(msg, d.path.data(), d.path.size());
        add_bytes_to_msg(msg, d.bytes.data(), d.bytes.size());
        EXPECT_EQ(asset_fetch_handle_data(msg), 1);
        delete_msg(&msg);
    }
    ktest::plant_clear();
    // All seven plants were used up, which shows that the downloads really ran into them and did
    // not succeed by missing them.
    EXPECT_EQ(ktest::planted_names().size(), 7u);
    EXPECT_EQ(asset_fetch_failure_count(), 0);
    EXPECT_EQ(ktest::read_file(outside), "the player's own file");
    // The two plants that add a second name to a newly made file leave these names behind. They
    // must read as empty: the download gave that file up before writing any bytes to it.
    for (const char *second : {".1", ".2"}) EXPECT_EQ(ktest::read_file(outside + second), "") << second;
    struct stat victim;
    ASSERT_EQ(stat(outside.c_str(), &victim), 0);
    for (const Download &d : downloads) {
        struct stat st;
        // lstat examines the entry itself, so a symbolic link with the right content behind it
        // would not pass as a regular file. A link count of 1 shows that no other name leads to
        // the same bytes.
        ASSERT_EQ(lstat(("cache/" + d.path).c_str(), &st), 0) << d.path;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << d.path;
        EXPECT_EQ(st.st_nlink, 1u) << d.path;
        EXPECT_EQ(ktest::read_file("cache/" + d.path), d.bytes) << d.path;
    }
    /* What shares the outside file's bytes is only what was planted beside the downloads. */
    for (const auto &e : fs::recursive_directory_iterator("cache")) {
        struct stat st;
        ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
        // An equal inode number means a hard link to the outside file. Such links are accepted
        // only under names that begin with the temporary prefix, which is what rfind with position
        // 0 tests.
        if (st.st_ino == victim.st_ino) {
            EXPECT_EQ(e.path().filename().string().rfind(MANIFEST_PART_PREFIX, 0), 0u) << e.path();
        }
    }
}

TEST_F(Fetch, PendingCountNeverGoesBelowZero) {
    asset_fetch_track("x.png", nullptr);
    // Resetting sets the count to 0 but keeps the path tracked. Untracking it then still reports
    // success (1), and an unguarded decrement would bring the count to -1.
    asset_fetch_reset(); /* pending 0, x.png still tracked */
    EXPECT_EQ(asset_fetch_pending_count(), 0);
    EXPECT_EQ(asset_fetch_untrack("x.png"), 1);
    EXPECT_EQ(asset_fetch_pending_count(), 0);
    EXPECT_EQ(asset_fetch_track(nullptr, nullptr), 0);
}

/* ------------------------------------------------------------------ cache state */

TEST_F(Fetch, StateFileKeepsOnlyWellFormedLinesAndPruneGoesThroughThem) {
    const std::string h(64, 'b');
    const std::string tail = "victim.png";
    /* Fixture lines: valid, a 63-digit hash, no TAB, 65 digits, a duplicate path, a CRLF line,
       and a line longer than the reader's buffer whose tail looks like a line of its own. */
    const std::string over = std::string(ASSET_STATE_LINE_SIZE - 1, 'p') + tail + "\t" + h + "\n";
    fs::create_directories("cache");
    ktest::write_file(ASSET_STATE_FILE, "good.png\t" + h + "\n" + "short.png\t" + h.substr(1) + "\n" +
                                            "notab.png " + h + "\n" + "long.png\t" + h + "b\n" + "good.png\t" +
                                            std::string(64, 'c') + "\n" + "crlf.png\t" + h + "\r\n" + over);
    for (const char *f : {"good.png", "short.png", "notab.png", "long.png", "crlf.png", "victim.png"})
        ktest::write_file(std::string("cache/") + f, "x");
    ktest::LogCapture log(6);
    asset_fetch_state_load();
    // Just good.png and crlf.png count. The second good.png line neither adds an entry nor
    // replaces the first hash.
    EXPECT_TRUE(log.contains("asset cache state: 2 entr(ies) loaded")) << log.text();
    EXPECT_EQ(state_hash("good.png"), h) << "the first of two lines wins";
    EXPECT_EQ(state_hash("crlf.png"), h);
    EXPECT_EQ(state_hash("short.png"), nullptr);
    EXPECT_EQ(state_hash(tail.c_str()), nullptr);
    /* Nothing is listed: every loaded entry is orphaned and its file removed; the others stay. */
    int stale = -1, orphaned = -1;
    const int removed = asset_fetch_state_prune([](const char *, void *) -> const char * { return nullptr; }, nullptr,
                                                &stale, &orphaned);
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(stale, 0);
    EXPECT_EQ(orphaned, 2);
    EXPECT_TRUE(log.contains("asset cache: pruned 2 file(s) — 0 stale, 2 orphaned"));
    // These files exist in the cache, but their lines were rejected, so pruning knows nothing of
    // them. It works from the loaded entries and does not scan the folder.
    for (const char *kept : {"short.png", "notab.png", "long.png", "victim.png"})
        EXPECT_EQ(access((std::string("cache/") + kept).c_str(), F_OK), 0) << kept;
    EXPECT_NE(access("cache/good.png", F_OK), 0);
    EXPECT_EQ(ktest::read_file(ASSET_STATE_FILE), "") << "saved after the prune";
}

/* The copies of an unreadable state kept aside are the cache's own: state lines naming them
   leave them whole. */
TEST_F(Fetch, StateLinesNamingTheKeptCopiesLeaveThemWhole) {
    fs::create_directories("cache");
    const std::string h(64, 'd');
    // Each kept copy contains its own path, so the comparison at the end notices a removal, a
    // rewrite and a swap of the two.
    for (const char *kept : {"cache/.asset_state.bad", "cache/.asset_state.bad.1"}) ktest::write_file(kept, kept);
    ktest::write_file(ASSET_STATE_FILE, ".asset_state.bad\t" + h + "\n.asset_state.bad.1\t" + h + "\n");
    asset_fetch_state_load();
    // The lookup lists nothing, so both entries would be removed as orphans if their names were
    // not reserved. Passing nullptr for both counters also covers that they are optional.
    EXPECT_EQ(asset_fetch_state_prune([](const char *, void *) -> const char * { return nullptr; }, nullptr, nullptr,
                                      nullptr),
              0);
    for (const char *kept : {"cache/.asset_state.bad", "cache/.asset_state.bad.1"})
        EXPECT_EQ(ktest::read_file(kept), kept);
}

TEST_F(Fetch, PruneKeepsMatchesAndRemovesStaleAndOrphaned) {
    fs::create_directories("cache/d");
    const std::string a(64, 'a'), b(64, 'b');
    // All four entries were stored with hash a. The manifest below still lists same.png with a,
    // gives changed.png and nofile.png the hash b, and does not mention gone.png.
    ktest::write_file(ASSET_STATE_FILE, "d/same.png\t" + a + "\nd/changed.png\t" + a + "\nd/gone.png\t" + a +
                                            "\nd/nofile.png\t" + a + "\n");
    for (const char *f : {"d/same.png", "d/changed.png", "d/gone.png"}) ktest::write_file(std::string("cache/") + f, "x");
    asset_fetch_state_load();
    manifest_ = new_generic_list(K_LIST_NO_LIMIT);
    list_push(manifest_, entry("d/same.png", a), manifest_entry_free);
    list_push(manifest_, entry("d/changed.png", b), manifest_entry_free);
    list_push(manifest_, entry("d/nofile.png", b), manifest_entry_free);
    session_manifest_index(manifest_);
    int stale = 0, orphaned = 0;
    // The result counts files really deleted, while the counters count entries: changed.png and
    // gone.png make 2 deletions, but 2 stale and 1 orphaned make 3 entries, since nofile.png had
    // nothing on disk to delete.
    EXPECT_EQ(asset_fetch_state_prune(manifest_entry_lookup, nullptr, &stale, &orphaned), 2);
    EXPECT_EQ(stale, 2); /* changed.png and nofile.png (whose file was never there) */
    EXPECT_EQ(orphaned, 1);
    EXPECT_EQ(access("cache/d/same.png", F_OK), 0);
    EXPECT_NE(access("cache/d/changed.png", F_OK), 0);
    EXPECT_NE(access("cache/d/gone.png", F_OK), 0);
    // Entries leave the state even when their file was already missing; otherwise nofile.png would
    // be reported as stale at each start.
    EXPECT_EQ(ktest::read_file(ASSET_STATE_FILE), "d/same.png\t" + a + "\n");
    /* Without a table or a lookup: nothing, both counts 0. */
    EXPECT_EQ(asset_fetch_state_prune(nullptr, nullptr, &stale, &orphaned), 0);
    EXPECT_EQ(stale, 0);
    EXPECT_EQ(orphaned, 0);
}

TEST_F(Fetch, PruneNeverRemovesOutsideTheCache) {
    fs::create_directories("cache/sub/deeper");
    fs::create_directories("outside_dir/inner");
    ktest::write_file("x", "outside, relative");
    ktest::write_file("outside.txt", "outside, absolute");
    ktest::write_file("outside_dir/keep.txt", "outside, through a folder link");
    ktest::write_file("outside_dir/inner/keep.txt", "outside, through a link further down");
    // Two ordinary files, one of them deeper, make sure that the checks on paths do not stop
    // pruning inside the cache as well.
    ktest::write_file("cache/sub/x", "inside");
    ktest::write_file("cache/sub/deeper/y", "inside, deeper");
    /* Folder links planted in the cache, at its top and below, to a folder outside it. */
    ASSERT_EQ(symlink(fs::absolute("outside_dir").c_str(), "cache/evil"), 0);
    ASSERT_EQ(symlink("../../outside_dir", "cache/sub/deeper/up"), 0);
    const std::string abs = fs::absolute("outside.txt").string();
    const std::string h(64, 'e');
    // Eight entries: six use "..", an absolute path, backslashes or a way through a link, and the
    // last two name plain files in the cache.
    ktest::write_file(ASSET_STATE_FILE, "../x\t" + h + "\n" + abs + "\t" + h + "\nsub/../../x\t" + h +
                                            "\nsub\\..\\..\\x\t" + h + "\nevil/keep.txt\t" + h +
                                            "\nsub/deeper/up/inner/keep.txt\t" + h + "\nsub/x\t" + h +
                                            "\nsub/deeper/y\t" + h + "\n");
    asset_fetch_state_load();
    ktest::LogCapture log(4);
    int stale = 0, orphaned = 0;
    EXPECT_EQ(asset_fetch_state_prune([](const char *, void *) -> const char * { return nullptr; }, nullptr, &stale,
                                      &orphaned),
              2);
    // All eight count as orphaned because the lookup lists nothing, yet only the two plain files
    // are deleted.
    EXPECT_EQ(orphaned, 8);
    EXPECT_EQ(ktest::read_file("x"), "outside, relative");
    EXPECT_EQ(ktest::read_file("outside.txt"), "outside, absolute");
    EXPECT_EQ(ktest::read_file("outside_dir/keep.txt"), "outside, through a folder link");
    EXPECT_EQ(ktest::read_file("outside_dir/inner/keep.txt"), "outside, through a link further down");
    EXPECT_NE(access("cache/sub/x", F_OK), 0);
    EXPECT_NE(access("cache/sub/deeper/y", F_OK), 0);
    struct stat st;
    EXPECT_EQ(lstat("cache/evil", &st), 0) << "the link itself is no entry of the state";
    const std::vector<std::string> warned = log.lines();
    // The six refused entries share one summary line, so a damaged state file cannot flood the
    // log.
    EXPECT_EQ(std::count_if(warned.begin(), warned.end(),
                            [](const std::string &l) { return l.find("state entr(ies) pointed out of") != std::string::npos; }),
              1)
        << log.text();
    EXPECT_TRUE(log.contains("asset cache: 6 state entr(ies) pointed out of cache or at its own files")) << log.text();
    EXPECT_EQ(ktest::read_file(ASSET_STATE_FILE), "") << "the unsafe entries are gone from the state as well";
}

/* A state file of size bytes (sparse: no byte of it on the disk) that ends with tail. */
void sparse_state(long long size, const std::string &tail) {
    ktest::write_file(ASSET_STATE_FILE, "");
    // Extending the file with truncate up to size minus the tail and then appending the tail gives
    // exactly size bytes, which matters for the cases at and just above the bound.
    ASSERT_EQ(truncate(ASSET_STATE_FILE, size - static_cast<long long>(tail.size())), 0);
    FILE *f = fopen(ASSET_STATE_FILE, "ab");
    ASSERT_NE(f, nullptr);
    fwrite(tail.data(), 1, tail.size(), f);
    fclose(f);
}

/* What a state file cannot be is set aside unread, so that nothing planted at its name blocks the
   start or fills the memory; the next save writes a fresh one. */
TEST_F(Fetch, AStateFileThatIsNoBoundedRegularFileIsSetAsideUnread) {
    const std::string line = "tiles/grass.png\t" + std::string(64, 'a') + "\n";
    // plant puts something at the state file's name, and trouble is the wording expected in the
    // warning. An empty trouble marks the case that must be accepted.
    struct Case {
        const char *what;
        std::function<void()> plant;
        const char *trouble; /* "" when the file is read */
    };
    const Case cases[] = {
        {"a FIFO", [] { ASSERT_EQ(mkfifo(ASSET_STATE_FILE, 0600), 0); }, "is a FIFO"},
        {"a link to /dev/zero", [] { ASSERT_EQ(symlink("/dev/zero", ASSET_STATE_FILE), 0); }, "is a symbolic link"},
        {"a link to a good state file",
         [&] {
             ktest::write_file("elsewhere", line);
             ASSERT_EQ(symlink(fs::absolute("elsewhere").c_str(), ASSET_STATE_FILE), 0);
         },
         "is a symbolic link"},
        {"a directory", [] { ASSERT_EQ(mkdir(ASSET_STATE_FILE, 0755), 0); }, "is a directory"},
        {"one byte over the bound", [] { sparse_state(ASSET_STATE_FILE_MAX + 1, ""); },
         "is larger than 16 MiB (16777217 bytes)"},
        {"a 64 GiB sparse file", [] { sparse_state(64ll << 30, ""); },
         "is larger than 16 MiB (68719476736 bytes)"},
        /* Its zeros are one line too long, skipped; the line after them is read. */
        {"exactly the bound, a good line at its end", [&] { sparse_state(ASSET_STATE_FILE_MAX, "\n" + line); }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("cache");
        fs::remove("elsewhere");
        // Drops the table of the previous case, so that an empty table below is the result of this
        // load.
        asset_fetch_shutdown();
        fs::create_directories("cache");
        c.plant();
        struct stat planted;
        // lstat records the inode of the planted entry itself, not of what a link points to. It is
        // compared after the entry has been set aside.
        ASSERT_EQ(lstat(ASSET_STATE_FILE, &planted), 0);
        ktest::LogCapture log(LOG_INFO);
        // The kind and size have to be checked before reading: opening a FIFO that has no writer
        // blocks, and reading /dev/zero does not end.
        asset_fetch_state_load();
        ASSERT_NE(g_cache_state, nullptr);
        // A file of exactly 16777216 bytes is still accepted, while one byte more was refused. Its
        // single good line is loaded, and the checks for setting aside do not apply.
        if (!c.trouble[0]) {
            EXPECT_TRUE(log.contains("asset cache state: 1 entr(ies) loaded")) << log.text();
            EXPECT_NE(state_hash("tiles/grass.png"), nullptr);
            continue;
        }
        // A refused file leaves an existing but empty table, so later code can record new
        // downloads without a special case.
        EXPECT_EQ(g_cache_state->nb_keys, 0u);
        EXPECT_TRUE(log.contains(std::string("asset cache state: cache/.asset_state ") + c.trouble +
                                 " \u2014 kept as cache/.asset_state.bad; every cached file is checked afresh"))
            << log.text();
        EXPECT_EQ(ktest::count_of(log.text(), "WARNING"), 1) << "one event, one line: " << log.text();
        struct stat kept;
        if (lstat(ASSET_STATE_FILE ".bad", &kept) != 0) {
            // Reported without ending the test, so that the remaining cases still run.
            ADD_FAILURE() << "not set aside";
            continue;
        }
        // The same inode shows a rename. A copy would have had to read the very content that must
        // not be read.
        EXPECT_EQ(kept.st_ino, planted.st_ino) << "the very entry planted, moved aside";
        if (fs::exists("elsewhere")) {
            EXPECT_EQ(ktest::read_file("elsewhere"), line) << "what the link named is untouched";
        }
        /* The next save writes a state file of its own. */
        ASSERT_EQ(ht_put_string(g_cache_state, "tiles/sand.png", std::string(64, 'b').c_str()), TRUE);
        asset_fetch_state_save();
        // A single line proves that nothing of the refused file found its way into the new one.
        EXPECT_EQ(ktest::read_file(ASSET_STATE_FILE), "tiles/sand.png\t" + std::string(64, 'b') + "\n");
    }
}

TEST_F(Fetch, StateSaveWritesPathTabHashLinesAndKeepsDirtyOnFailure) {
    // Loading when there is no state file creates the empty table that the next step writes into.
    asset_fetch_state_load();
    const std::string h(64, 'f');
    ASSERT_EQ(ht_put_string(g_cache_state, "maps/world/map.json", h.c_str()), TRUE);
    ktest::LogCapture log(6);
    asset_fetch_state_save(); /* no "cache" directory yet */
    EXPECT_TRUE(log.contains("asset cache state: cannot write cache/.asset_state"));
    fs::create_directories("cache");
    // The failed save must not count as done: with the folder in place, the same entry is written
    // now although nothing was added in between.
    asset_fetch_state_save();
    EXPECT_TRUE(log.contains("asset cache state: 1 entr(ies) written"));
    EXPECT_EQ(ktest::read_file(ASSET_STATE_FILE), "maps/world/map.json\t" + h + "\n");
    EXPECT_EQ(asset_fetch_state_dirty(), 0);
    /* And back. */
    asset_fetch_shutdown();
    // The table was dropped just before, so the hash can come from the file alone, which shows
    // that the saved format is the one the loader accepts.
    asset_fetch_state_load();
    EXPECT_EQ(state_hash("maps/world/map.json"), h);
}

TEST_F(Fetch, ClearRemovesLinksNeverWhatTheyPointTo) {
    fs::create_directories("outside_dir");
    ktest::write_file("outside_dir/keep.txt", "keep");
    ktest::write_file("outside.txt", "keep too");
    fs::create_directories("cache/a/b");
    ktest::write_file("cache/a/b/c.png", "cached");
    ktest::write_file(ASSET_STATE_FILE, "a/b/c.png\t" + std::string(64, 'a') + "\n");
    // One link leads to a file and one to a folder. Clearing has to remove the links themselves;
    // following the second would delete keep.txt outside the cache.
    ASSERT_EQ(symlink(fs::absolute("outside.txt").c_str(), "cache/a/file_link"), 0);
    ASSERT_EQ(symlink(fs::absolute("outside_dir").c_str(), "cache/dir_link"), 0);
    asset_fetch_state_load();
    ktest::LogCapture log(6);
    EXPECT_EQ(asset_fetch_cache_clear(), TRUE);
    EXPECT_TRUE(log.contains("asset cache: cleared cache"));
    struct stat st;
    EXPECT_NE(lstat("cache", &st), 0);
    EXPECT_EQ(ktest::read_file("outside.txt"), "keep too");
    EXPECT_EQ(ktest::read_file("outside_dir/keep.txt"), "keep");
    // Clearing leaves an empty table that is not marked as unsaved, so no later save is prompted
    // just to recreate a state file.
    ASSERT_NE(g_cache_state, nullptr);
    EXPECT_EQ(g_cache_state->nb_keys, 0u);
    EXPECT_EQ(asset_fetch_state_dirty(), 0);
    /* Clearing what is not there succeeds. */
    EXPECT_EQ(asset_fetch_cache_clear(), TRUE);
}

TEST_F(Fetch, ClearOfACacheThatIsALinkRemovesTheLinkOnly) {
    fs::create_directories("elsewhere");
    ktest::write_file("elsewhere/precious", "data");
    // Here the cache folder itself is the link. Removing its contents first would empty the folder
    // it leads to, so the link must be recognised before the walk begins.
    ASSERT_EQ(symlink("elsewhere", "cache"), 0);
    EXPECT_EQ(asset_fetch_cache_clear(), TRUE);
    struct stat st;
    EXPECT_NE(lstat("cache", &st), 0);
    EXPECT_EQ(ktest::read_file("elsewhere/precious"), "data");
}

TEST_F(Fetch, ClearCacheOptionOfTheProgramRemovesTheTreeAndSaysSo) {
    // The program is a separate build target, so its absence skips the test instead of failing it.
    if (access(KESTOVA_CLIENT_PROGRAM, X_OK) != 0) GTEST_SKIP() << "the client program is not built";
    fs::create_directories("cache/maps/world");
    ktest::write_file("cache/maps/world/map.json", "{}");
    ktest::write_file("outside.txt", "keep");
    ASSERT_EQ(symlink(fs::absolute("outside.txt").c_str(), "cache/maps/link"), 0);
    std::string out;
    // The program inherits the test's working directory and so clears this cache. An empty DISPLAY
    // and the null audio driver let it run without a screen or sound device, timeout ends it if it
    // hangs, and dropping stderr leaves just the message that is compared.
    const int code = ktest::run_command(
        "env DISPLAY= ALSOFT_DRIVERS=null timeout 60 " + nettest::shq(KESTOVA_CLIENT_PROGRAM) + " --clear-cache 2>/dev/null",
        &out);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "asset cache cleared\n");
    struct stat st;
    EXPECT_NE(lstat("cache", &st), 0);
    EXPECT_EQ(ktest::read_file("outside.txt"), "keep");
}

TEST_F(Fetch, ClearReportsWhatCannotBeRemoved) {
    // File permissions do not hold root back, so the failure this test needs could not be
    // produced.
    if (geteuid() == 0) GTEST_SKIP() << "root removes from read-only directories";
    fs::create_directories("cache/locked");
    ktest::write_file("cache/locked/f", "x");
    // Removing a file needs write permission on its folder, so f cannot be deleted. The mode is
    // restored at the end, as the temporary directory could not be removed otherwise.
    chmod("cache/locked", 0555);
    ktest::LogCapture log(6);
    EXPECT_EQ(asset_fetch_cache_clear(), FALSE);
    EXPECT_TRUE(log.contains("asset cache: failed to clear cache"));
    chmod("cache/locked", 0755);
}

/* ------------------------------------------------------------------ lazy fetch */

TEST_F(Fetch, LazyRingHolds8191SlotsThenCountsOverflows) {
    std::vector<std::string> paths;
    // All paths are in the manifest, because a miss outside it is counted elsewhere and would
    // never reach the ring.
    for (int i = 0; i < LAZY_FETCH_RING_SIZE + 1; i++) paths.push_back("lazy/" + std::to_string(i) + ".png");
    manifest_ = manifest_of(paths);
    session_manifest_index(manifest_);
    // The queue needs a connection that is not null before it accepts misses. This pointer leads
    // to no connection, so nothing may pump before it is taken back at the end.
    NETWORK *fake = reinterpret_cast<NETWORK *>(&paths); /* set but never pumped here */
    lazy_fetch_set_connection(fake);
    LazyFetchStats before{};
    lazy_fetch_get_stats(&before);
    // The ring takes one path less than its size. The 8191st fits; the next is dropped and counted
    // as an overflow, while the queue stays as it was.
    for (int i = 0; i < LAZY_FETCH_RING_SIZE - 1; i++) asset_resolve_miss(paths[i].c_str(), nullptr);
    LazyFetchStats s{};
    lazy_fetch_get_stats(&s);
    EXPECT_EQ(s.queued, LAZY_FETCH_RING_SIZE - 1);
    EXPECT_EQ(s.overflows, before.overflows);
    asset_resolve_miss(paths[LAZY_FETCH_RING_SIZE - 1].c_str(), nullptr);
    lazy_fetch_get_stats(&s);
    EXPECT_EQ(s.queued, LAZY_FETCH_RING_SIZE - 1);
    // Compared with the earlier reading because the counters may carry over from tests that ran
    // before in the same process.
    EXPECT_EQ(s.overflows, before.overflows + 1);
    lazy_fetch_set_connection(nullptr);
}

TEST_F(Fetch, LazyMissesOutsideTheManifestAreCountedAndNamed) {
    manifest_ = manifest_of({"known/a.png"});
    session_manifest_index(manifest_);
    // Any pointer that is not null will do, as this test does not pump; it is taken back before
    // the end.
    lazy_fetch_set_connection(reinterpret_cast<NETWORK *>(this));
    LazyFetchStats before{};
    lazy_fetch_get_stats(&before);
    asset_resolve_miss("unknown/b.png", nullptr);
    asset_resolve_miss("", nullptr);
    LazyFetchStats s{};
    lazy_fetch_get_stats(&s);
    // Two misses raise the count by one: the empty path is ignored and not counted as unlisted.
    EXPECT_EQ(s.misses_not_listed, before.misses_not_listed + 1);
    EXPECT_EQ(s.queued, 0);
    ktest::LogCapture log(6);
    // The report names one example path, which tells a maintainer which kind of file the manifest
    // lacks.
    lazy_fetch_report();
    EXPECT_TRUE(log.contains("lazy fetch: not in manifest e.g. 'unknown/b.png'")) << log.text();
    /* Without a lazy connection nothing is counted at all. */
    lazy_fetch_set_connection(nullptr);
    asset_resolve_miss("unknown/c.png", nullptr);
    lazy_fetch_get_stats(&s);
    EXPECT_EQ(s.misses_not_listed, before.misses_not_listed + 1);
}

TEST_F(Fetch, LazyPumpKeepsToTheRateAndTheWindowAndBatchesDirectories) {
    std::vector<std::string> paths;
    for (int i = 0; i < 6; i++) {
        paths.push_back("sounds/s" + std::to_string(i) + ".wav");
        package_file(paths.back(), "wav " + std::to_string(i));
    }
    for (const char *f : {"clothes/man/robe/walk.png", "clothes/man/robe/stop.png"}) package_file(f, f);
    ScriptedServer server("--package pkg --stall");
    ASSERT_NE(connect(server), nullptr);
    manifest_ = manifest_of({"sounds/s0.wav", "sounds/s1.wav", "sounds/s2.wav", "sounds/s3.wav", "sounds/s4.wav",
                             "sounds/s5.wav", "clothes/man/robe/walk.png", "clothes/man/robe/stop.png"});
    session_manifest_index(manifest_);
    lazy_fetch_set_connection(conn_);
    // With the hook in place a failed lookup in the resolver feeds the queue, so the test covers
    // the whole way from a loader's question to the request.
    asset_resolve_set_miss_hook(asset_resolve_miss, nullptr);
    char buf[256];
    /* Each misses once through the resolver, as a loader would ask. */
    for (const std::string &p : paths) EXPECT_EQ(asset_resolve_file(p.c_str(), buf, sizeof buf), nullptr);
    // A missing directory goes into the queue as one item. Six sounds and this one give the 7 that
    // are expected.
    EXPECT_EQ(asset_resolve_dir("clothes/man/robe", buf, sizeof buf), nullptr);
    LazyFetchStats before{};
    lazy_fetch_get_stats(&before);
    EXPECT_EQ(before.queued, 7);

    // The window of 64 is wide enough not to matter here, so the rate of 3 alone stops the first
    // pump with four items still queued.
    g_client_config.asset_lazy_max_req_per_sec = 3;
    g_client_config.asset_sync_window = 64;
    lazy_fetch_pump();
    LazyFetchStats s{};
    lazy_fetch_get_stats(&s);
    EXPECT_EQ(s.requests_sent - before.requests_sent, 3) << "the rate of this second is spent";
    EXPECT_EQ(asset_fetch_pending_count(), 3);

    /* A new second, but a window of 4: one more. */
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    g_client_config.asset_sync_window = 4;
    lazy_fetch_pump();
    lazy_fetch_get_stats(&s);
    EXPECT_EQ(s.requests_sent - before.requests_sent, 4);

    g_client_config.asset_sync_window = 64;
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    lazy_fetch_pump();
    lazy_fetch_get_stats(&s);
    EXPECT_EQ(s.queued, 0);
    // The last pump sends the two remaining sounds and the directory, exactly the 3 the rate
    // allows: 3 + 1 + 3 = 7 requests.
    EXPECT_EQ(s.requests_sent - before.requests_sent, 7);
    EXPECT_EQ(s.batched_files - before.batched_files, 2);
    // The directory is one request but two files, and files are what is counted as pending: 6 + 2
    // = 8.
    EXPECT_EQ(asset_fetch_pending_count(), 8);
    ASSERT_TRUE(server.wait_for([](const ScriptedServer &sv) { return sv.messages(MSG_ASSET_REQUEST_PREFIX).size() == 1; }));
    // The prefix ends with a slash, so a neighbour such as "clothes/man/robe2" cannot match it.
    EXPECT_EQ(server.messages(MSG_ASSET_REQUEST_PREFIX)[0].strings, std::vector<std::string>{"clothes/man/robe/"});
    EXPECT_TRUE(server.wait_for([](const ScriptedServer &sv) { return sv.messages(MSG_ASSET_REQUEST).size() == 6; }));
    // Removed by hand, since TearDown leaves the hook alone and later tests would otherwise queue
    // their misses.
    asset_resolve_set_miss_hook(nullptr, nullptr);
}

TEST_F(Fetch, DirectoryRequestFilesArriveAndSettleThePendingCount) {
    for (const char *f : {"clothes/man/robe/walk.png", "clothes/man/robe/stop.png", "clothes/man/robe/sub/x.png"})
        package_file(f, std::string(f) + " bytes");
    ScriptedServer server("--package pkg");
    ASSERT_NE(connect(server), nullptr);
    manifest_ = new_generic_list(K_LIST_NO_LIMIT);
    // The entries carry the real hashes, so each file passes its check on arrival. The file in the
    // subfolder is listed too, and its absence later is therefore not due to the manifest.
    for (const char *f : {"clothes/man/robe/walk.png", "clothes/man/robe/stop.png", "clothes/man/robe/sub/x.png"})
        list_push(manifest_, entry(f, python_sha256(std::string("pkg/") + f)), manifest_entry_free);
    session_manifest_index(manifest_);
    lazy_fetch_set_connection(conn_);
    asset_resolve_miss("clothes/man/robe", nullptr);
    lazy_fetch_pump();
    // Both files are counted as pending as soon as the single request is sent. Each arrival
    // settles one of them, and the count reaches 0 only if the server sends exactly what the
    // client expected.
    EXPECT_EQ(asset_fetch_pending_count(), 2);
    ASSERT_TRUE(pump_until([] { return asset_fetch_pending_count() == 0; }));
    EXPECT_EQ(ktest::read_file("cache/clothes/man/robe/walk.png"), "clothes/man/robe/walk.png bytes");
    EXPECT_EQ(ktest::read_file("cache/clothes/man/robe/stop.png"), "clothes/man/robe/stop.png bytes");
    EXPECT_NE(access("cache/clothes/man/robe/sub/x.png", F_OK), 0) << "only files directly in the directory";
    EXPECT_NE(state_hash("clothes/man/robe/walk.png"), nullptr);
}

TEST_F(Fetch, RequestsThatCannotBeQueuedLeaveNothingInFlight) {
    /* A connection whose send list holds one payload and already has it: every request is refused. */
    NETWORK *full = netw_new(1, 1);
    ASSERT_NE(full, nullptr);
    K_STR *filler = char_to_kstr("filler");
    ASSERT_EQ(netw_add_msg(full, filler), TRUE);
    AssetEntry *a = entry("robe/walk.png"), *b = entry("robe/stop.png");
    AssetEntry *both[] = {a, b};
    // Both paths are given up again when the directory request cannot be queued. If they stayed
    // tracked, later requests for them would be dropped as duplicates and the files would not
    // arrive this session.
    EXPECT_EQ(asset_fetch_request_dir(full, "robe", both, 2), 0);
    EXPECT_EQ(asset_fetch_pending_count(), 0);
    /* So each can still be asked for alone, once the connection takes requests again. */
    EXPECT_EQ(asset_fetch_request(full, "robe/walk.png", a->sha256), 0);
    EXPECT_EQ(asset_fetch_pending_count(), 0);
    // A result of 1 means newly tracked, so the refused requests left no trace of this path.
    EXPECT_EQ(asset_fetch_track("robe/walk.png", nullptr), 1);
    // These entries were not put into a list, so the test frees them itself.
    free(a);
    free(b);
    netw_free_record(&full);
}

TEST_F(Fetch, LazyDirectoryWhoseNameCannotBeKeptWholeIsNotQueued) {
    // 20 characters more than a queue slot can hold; the expected log line gives the whole length
    // as 276. A shortened prefix would ask for a different directory, so the miss is refused, not
    // cut.
    const std::string dir(LAZY_FETCH_PREFIX_SIZE + 20, 'd');
    manifest_ = manifest_of({dir + "/a.png", dir + "/b.png", "short/a.png", "short/b.png"});
    session_manifest_index(manifest_);
    lazy_fetch_set_connection(reinterpret_cast<NETWORK *>(this));
    ktest::LogCapture log(7);
    asset_resolve_miss(dir.c_str(), nullptr);
    asset_resolve_miss("short", nullptr);
    LazyFetchStats s{};
    lazy_fetch_get_stats(&s);
    // One item: the short directory queued after the refusal, which shows that the refusal does
    // not block the queue.
    EXPECT_EQ(s.queued, 1);
    EXPECT_TRUE(log.contains("lazy fetch: directory name of 276 characters is too long to queue")) << log.text();
    EXPECT_TRUE(log.contains("lazy fetch: queued prefix 'short/'"));
}

TEST_F(Fetch, IndexAnswersListedChecksAndLookups) {
    manifest_ = new_generic_list(K_LIST_NO_LIMIT);
    list_push(manifest_, entry("top.json", std::string(64, '1')), manifest_entry_free);
    list_push(manifest_, entry("maps/world/map.json", std::string(64, '2')), manifest_entry_free);
    list_push(manifest_, entry("maps/world/props.json", std::string(64, '3')), manifest_entry_free);
    // Without an index each path counts as listed, so nothing is ruled out before a manifest has
    // arrived.
    EXPECT_EQ(manifest_has_path("anything", nullptr), 1) << "no index yet";
    ktest::LogCapture log(6);
    session_manifest_index(manifest_);
    // One directory for three entries: both map files share maps/world, and top.json has no
    // directory part.
    EXPECT_TRUE(log.contains("asset index: 3 manifest entries retained for lazy fetch (1 directories indexed)"));
    EXPECT_STREQ(manifest_entry_lookup("maps/world/map.json", nullptr), std::string(64, '2').c_str());
    // The name of a directory is not an entry, even when files are listed below it.
    EXPECT_EQ(manifest_entry_lookup("maps/world", nullptr), nullptr);
    // Building the index also connects the resolver's listed check to it, without a separate call.
    EXPECT_EQ(asset_resolve_is_listed("top.json"), 1);
    EXPECT_EQ(asset_resolve_is_listed("nope.json"), 0);
    ASSERT_NE(manifest_index_dir("maps/world"), nullptr);
    EXPECT_EQ(manifest_index_dir("maps/world")->nb_items, 2u);
    // Files at the top level belong to no indexed directory, so an empty name cannot be used to
    // request the whole package.
    EXPECT_EQ(manifest_index_dir(""), nullptr);
}

}  // namespace
