/* The icon cache over a scratch asset package: home slots and a colliding pair found by an
   independent python3 djb2-xor script, a second get that opens no file (strace), one retry per
   change of the asset generation, eviction inside a probe run, a full table that leaks nothing,
   and the icon path format. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "asset_resolve.h"
#include "icon_cache.h"
#include "inventory.h"
#include "k_cwd_test_util.h"
#include "k_log.h"
#include "k_test_support.h"

namespace {

constexpr const char *kChildEnv = "KESTOVA_ICON_CACHE_STRACE_DIR";
constexpr const char *kMarkerBefore = "/icon-cache-second-get-begins";
constexpr const char *kMarkerAfter = "/icon-cache-second-get-ends";
constexpr const char *kSword = "icons/weapons/sword.png";

// Saves a 4 by 4 bitmap of one colour as an image file. The ASSERT macros leave only this helper
// when they fail: the calling test is marked as failed but runs on, so a later null icon may have
// its cause here.
void write_png(const std::string &path) {
    ALLEGRO_BITMAP *b = al_create_bitmap(4, 4);
    ASSERT_NE(b, nullptr);
    ALLEGRO_STATE st;
    // The target is stored and put back around the clear, because b is destroyed below and must
    // not still be the bitmap that drawing goes to.
    al_store_state(&st, ALLEGRO_STATE_TARGET_BITMAP);
    al_set_target_bitmap(b);
    al_clear_to_color(al_map_rgb(200, 40, 40));
    al_restore_state(&st);
    ASSERT_TRUE(al_save_bitmap(path.c_str(), b));
    al_destroy_bitmap(b);
}

void make_dirs(const std::string &file) {
    // Makes one directory for each slash: "assets/icons/gold.png" gives "assets" and then
    // "assets/icons", and the part after the last slash is left to the writer. The result of mkdir
    // is ignored, so a directory that is already there does no harm and several icons can share a
    // folder.
    for (size_t at = file.find('/'); at != std::string::npos; at = file.find('/', at + 1))
        mkdir(file.substr(0, at).c_str(), 0755);
}

/* The child of the strace test: two gets of one icon, markers around the second. */
struct StraceChild {
    // Runs during static initialisation, before main, because g_strace_child is a global object.
    // Without the environment variable it returns at once and the test program starts as usual;
    // with it the process does its two gets and ends here, so googletest never gets to run.
    StraceChild() {
        const char *dir = getenv(kChildEnv);
        if (!dir) return;
        // The exit code tells the parent how far the child came: 1 when Allegro or the change of
        // directory failed, 2 when the first get gave no bitmap or the second gave another one, 0
        // when both gave the same.
        int rc = 1;
        if (al_install_system(ALLEGRO_VERSION_INT, nullptr) && al_init_image_addon() && chdir(dir) == 0) {
            asset_resolve_init(nullptr);
            ALLEGRO_BITMAP *first = icon_cache_get(kSword);
            // The open is there for its line in the trace, not for a file. If the path does not
            // exist, open gives -1 and close merely fails on it, while strace still records the
            // attempted path.
            close(open(kMarkerBefore, O_RDONLY));
            ALLEGRO_BITMAP *second = icon_cache_get(kSword);
            close(open(kMarkerAfter, O_RDONLY));
            rc = first && first == second ? 0 : 2;
            icon_cache_clear();
        }
        // _exit ends the process without running static destructors or exit handlers, and keeps
        // control from going on to main.
        _exit(rc);
    }
} g_strace_child;

class IconCache : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        // Memory bitmaps need no display, so the icons can be created and loaded in a test program
        // that opens no window.
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    }
    // The working directory is already the scratch one, since cwd_ is built before SetUp runs;
    // "assets" is therefore made inside it. The cache is one table for the whole process, so it is
    // emptied here to keep entries of an earlier test from counting as hits.
    void SetUp() override {
        ASSERT_TRUE(cwd_.ok());
        mkdir("assets", 0755);
        asset_resolve_init(nullptr);
        icon_cache_clear();
    }
    void TearDown() override { icon_cache_clear(); }
    void add_icon(const std::string &rel) {
        make_dirs("assets/" + rel);
        write_png("assets/" + rel);
    }
    // Reads the resolver's running count of lookups. The tests compare it with a value they read
    // earlier, so it need not start at zero.
    static long resolves() {
        AssetResolveCounters c{};
        asset_resolve_get_counters(&c);
        return c.resolves;
    }
    // Must stay above cwd_, which takes its path on construction. Members are destroyed in reverse
    // order, so the change of directory ends before the directory object does.
    ktest::TempDir dir_;
    ktest::ScopedCwd cwd_{dir_.path()};
};

// A line feed at the end of the text adds no empty last element, so the number of lines can be
// compared directly with the number of paths sent.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

TEST_F(IconCache, HashAndHomeSlotsMatchAPython3Djb2XorOfThePaths) {
    // The last path holds bytes above 0x7f, where a hash over signed char and one over unsigned
    // char give different results.
    const std::vector<std::string> paths = {kSword, "icons/gold.png", "ui/pvp_indicator.png", "a",
                                            "icons/clothes/man/leather-cap.png", "\xc3\xa9\xff"};
    std::string input;
    for (const std::string &p : paths) input += p + "\n";
    // The script reads one path per line and answers each with a line of two numbers, the hash and
    // the home slot, in the same order.
    const std::vector<std::string> want = lines_of(ktest::run_python_script("client/data/djb2_xor.py", "", input));
    ASSERT_EQ(want.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        unsigned hash = 0, home = 0;
        ASSERT_EQ(sscanf(want[i].c_str(), "%u %u", &hash, &home), 2);
        EXPECT_EQ(icon_cache_hash(paths[i].c_str()), hash);
        /* Missing files take their home slot too: a failure is remembered where a load would sit. */
        EXPECT_EQ(icon_cache_get(paths[i].c_str()), nullptr);
        // The get has to come first, since a path has a slot only once it was asked for. The check
        // also needs the paths in the list to have different home slots: one that shares a home
        // with an earlier path would sit further along and fail here.
        EXPECT_EQ(icon_cache_slot_of(paths[i].c_str()), static_cast<int>(home));
    }
}

TEST_F(IconCache, ACollidingPairFromPython3SitsInConsecutiveSlotsAndBothAreFound) {
    // The script picks two names with the same home slot and prints both, followed by that slot.
    std::istringstream pair(ktest::run_python_script("client/data/djb2_xor.py", "--pair weapons", ""));
    std::string a, b;
    int home = -1;
    pair >> a >> b >> home;
    ASSERT_FALSE(b.empty());
    add_icon(a);
    add_icon(b);
    // The two gets run from left to right, so a is stored first and takes the home slot, and b has
    // to move on to the next one. Swapping them would swap the expected slots below.
    ALLEGRO_BITMAP *ba = icon_cache_get(a.c_str()), *bb = icon_cache_get(b.c_str());
    ASSERT_NE(ba, nullptr);
    ASSERT_NE(bb, nullptr);
    EXPECT_NE(ba, bb);
    EXPECT_EQ(icon_cache_slot_of(a.c_str()), home);
    // The remainder covers a home in the last slot: with 256 slots, a home of 255 puts the second
    // path in slot 0.
    EXPECT_EQ(icon_cache_slot_of(b.c_str()), (home + 1) % ICON_CACHE_SLOTS);
    const long before = resolves();
    EXPECT_EQ(icon_cache_get(a.c_str()), ba);
    EXPECT_EQ(icon_cache_get(b.c_str()), bb);
    EXPECT_EQ(resolves(), before) << "hits never go to the resolver";

    /* Evicting the first of the run leaves the second findable (moved home), not loaded again. */
    icon_cache_evict(a.c_str());
    EXPECT_EQ(icon_cache_slot_of(a.c_str()), -1);
    // Before the eviction b sat one slot past its home. Had a's slot just been left empty, a
    // search that stops at the first empty slot would no longer reach b.
    EXPECT_EQ(icon_cache_slot_of(b.c_str()), home);
    EXPECT_EQ(icon_cache_get(b.c_str()), bb);
    EXPECT_EQ(resolves(), before);
}

// Starts this same program again under strace with the environment variable set, so that
// StraceChild does the work, then looks in the trace for openat calls between the two markers.
TEST_F(IconCache, TheSecondGetOpensNoFileUnderStrace) {
    if (!ktest::have_program("strace")) GTEST_SKIP() << "no strace";
    add_icon(kSword);
    char self[PATH_MAX] = {};
    // readlink writes no terminator. The zeroed buffer and the size less one make sure that a zero
    // byte follows the path.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string trace = dir_.file("trace.txt");
    // The assignment stands before strace, so the child inherits it. -f follows its threads too,
    // -qq keeps strace's own messages out, and -o puts the trace in a file apart from the child's
    // output. With --gtest_list_tests, a process that did reach main would list the tests instead
    // of running them and starting further children.
    const std::string cmd = std::string(kChildEnv) + "='" + dir_.path() + "' strace -f -qq -e trace=openat -o '" + trace +
                            "' '" + self + "' --gtest_list_tests";
    // strace ends with the exit code of the program it ran, so 0 here means that the child got the
    // same bitmap twice.
    ASSERT_EQ(ktest::run_command(cmd + " > /dev/null 2>&1"), 0) << ktest::read_file(trace);
    const std::vector<std::string> lines = lines_of(ktest::read_file(trace));
    int first_open = -1, begin = -1, end = -1;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
        if (lines[i].find("sword.png") != std::string::npos && first_open < 0) first_open = i;
        if (lines[i].find(kMarkerBefore) != std::string::npos) begin = i;
        if (lines[i].find(kMarkerAfter) != std::string::npos) end = i;
    }
    ASSERT_GE(first_open, 0) << "the first get opens the icon";
    // The icon's open must be seen before the first marker. This proves that the trace does show
    // such opens, without which an empty stretch between the markers would say nothing.
    ASSERT_LT(first_open, begin);
    ASSERT_LT(begin, end);
    // Markers on neighbouring lines, say 40 and 41, leave no openat between them. If the check
    // fails, the message prints the first call that came between; the index is valid because begin
    // is less than end.
    EXPECT_EQ(end - begin, 1) << "openat calls between the markers:\n"
                              << lines[static_cast<size_t>(begin) + 1];
}

// The lookups counted from r0 go: 1 for the first get, still 1 after three more, 2 after a bump
// and two gets, still 2 when the file is there but the generation has not moved, 3 after the next
// bump, and still 3 for the final hit.
TEST_F(IconCache, AMissingIconIsTriedAgainOncePerGenerationChangeAndThenHeld) {
    ktest::LogCapture log(LOG_DEBUG);
    const long r0 = resolves();
    EXPECT_EQ(icon_cache_get(kSword), nullptr);
    EXPECT_EQ(resolves(), r0 + 1);
    const int slot = icon_cache_slot_of(kSword);
    ASSERT_GE(slot, 0);
    // The entry keeps the generation at which it failed. As long as that equals the current one, a
    // get answers null without asking the resolver.
    EXPECT_EQ(icon_cache_entry(slot)->fail_stamp, asset_resolve_generation());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(icon_cache_get(kSword), nullptr);
    EXPECT_EQ(resolves(), r0 + 1) << "a known failure costs a generation read only";

    asset_resolve_bump_generation(); /* some other file arrived */
    EXPECT_EQ(icon_cache_get(kSword), nullptr);
    EXPECT_EQ(icon_cache_get(kSword), nullptr);
    EXPECT_EQ(resolves(), r0 + 2) << "one attempt per change";

    add_icon(kSword);
    EXPECT_EQ(icon_cache_get(kSword), nullptr) << "stored, but the generation has not moved";
    asset_resolve_bump_generation();
    ALLEGRO_BITMAP *b = icon_cache_get(kSword);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(icon_cache_slot_of(kSword), slot) << "the same slot holds it now";
    EXPECT_EQ(icon_cache_entry(slot)->fail_stamp, 0);
    EXPECT_TRUE(log.contains("icon_cache: 'icons/weapons/sword.png' resolved after fetch")) << log.text();
    EXPECT_EQ(icon_cache_get(kSword), b);
    EXPECT_EQ(resolves(), r0 + 3);
}

/* The HUD asks for its icons every frame: a path a full table cannot take is neither loaded nor
   told again on each call. */
TEST_F(IconCache, AFullTableRefusesTheNextPathWithoutLoadingItAndTellsItOnce) {
    // The icon exists on disk, so the null results further down come from the full table and not
    // from a missing file.
    add_icon(kSword);
    /* 256 paths, a quarter of them real icons (ASan checks that every bitmap goes). */
    for (int i = 0; i < ICON_CACHE_SLOTS; ++i) {
        const std::string rel = "icons/fill/" + std::to_string(i) + ".png";
        if (i % 4 == 0) add_icon(rel);
        EXPECT_EQ(icon_cache_get(rel.c_str()) != nullptr, i % 4 == 0) << rel;
    }
    // Capturing starts after the filling, so the warnings counted below come from the refused path
    // alone.
    ktest::LogCapture log(LOG_WARNING);
    const long before = resolves();
    for (int frame = 0; frame < 600; ++frame) EXPECT_EQ(icon_cache_get(kSword), nullptr);
    EXPECT_EQ(log.lines().size(), 1u) << log.text();
    EXPECT_TRUE(log.contains("icon_cache: cache full, cannot store 'icons/weapons/sword.png'")) << log.text();
    EXPECT_EQ(resolves(), before) << "nothing is looked up or loaded for it";
    // The refused path is not even kept as a failure, as that would need a slot too.
    EXPECT_EQ(icon_cache_slot_of(kSword), -1);
    ASSERT_NE(icon_cache_get("icons/fill/0.png"), nullptr) << "the stored ones stay";
}

TEST_F(IconCache, ClearEmptiesTheTableAndTheNextGetStartsAfresh) {
    add_icon(kSword);
    ASSERT_NE(icon_cache_get(kSword), nullptr);
    icon_cache_clear();
    EXPECT_EQ(icon_cache_entry(0), nullptr) << "uninitialised until the next get";
    // Asking for a slot while the table is uninitialised gives -1, the same answer as for a path
    // that is not stored.
    EXPECT_EQ(icon_cache_slot_of(kSword), -1);
    const long r0 = resolves();
    EXPECT_NE(icon_cache_get(kSword), nullptr);
    EXPECT_EQ(resolves(), r0 + 1) << "loaded again";
    EXPECT_EQ(icon_cache_get(nullptr), nullptr);
    EXPECT_EQ(icon_cache_get(""), nullptr);
}

TEST_F(IconCache, ServerNamesThatWouldLeaveTheAssetTreeAreRefusedByTheResolver) {
    ktest::write_file(dir_.file("secret.png"), "not an icon");
    char path[ICON_CACHE_PATH_SIZE];
    // Gives "icons/weapons/../../../secret.png". Below assets/ the three steps up lead from
    // assets/icons/weapons to the scratch directory itself, where the file written above really
    // exists.
    icon_cache_path(path, sizeof path, "weapons", nullptr, "../../../secret");
    EXPECT_EQ(icon_cache_get(path), nullptr);
    EXPECT_GE(icon_cache_slot_of(path), 0) << "remembered as a failure";
}

TEST_F(IconCache, AnItemsIconComesFromItsTypesFolderAndClothesFromTheBodysOwn) {
    struct Case {
        int type;
        const char *id, *body, *path;
    };
    // A body given for a weapon changes nothing, an empty or null body counts as "man" for
    // clothes, and money has one icon whatever the id.
    const Case cases[] = {
        {ITEM_WEAPON, "sword", "woman", "icons/weapons/sword.png"},
        {ITEM_CLOTHES, "cap", "woman", "icons/clothes/woman/cap.png"},
        {ITEM_CLOTHES, "cap", "", "icons/clothes/man/cap.png"},
        {ITEM_CLOTHES, "cap", nullptr, "icons/clothes/man/cap.png"},
        {ITEM_POTION, "tonic", nullptr, "icons/potions/tonic.png"},
        {ITEM_SCROLL, "map", nullptr, "icons/scrolls/map.png"},
        {ITEM_ARROW, "bolt", nullptr, "icons/ammo/arrows/bolt.png"},
        {ITEM_MONEY, "anything", nullptr, "icons/gold.png"},
    };
    for (const Case &c : cases) {
        // The file must be there before the first get of its path. A failure would be remembered,
        // and since the loop does not bump the generation, the icon would then not be found.
        add_icon(c.path);
        // Two null results would also be equal, so the next check makes sure that there is a
        // bitmap at all.
        EXPECT_EQ(icon_cache_item_icon(c.type, c.id, c.body), icon_cache_get(c.path)) << c.path;
        EXPECT_NE(icon_cache_get(c.path), nullptr) << c.path;
    }
    EXPECT_EQ(icon_cache_item_icon(ITEM_NONE, "sword", nullptr), nullptr);
    EXPECT_EQ(icon_cache_item_icon(ITEM_WEAPON, "", nullptr), nullptr);
    EXPECT_EQ(icon_cache_item_icon(ITEM_WEAPON, nullptr, nullptr), nullptr);
    EXPECT_EQ(icon_cache_item_icon(9, "sword", nullptr), nullptr) << "a type without icons";
}

TEST(IconCachePath, FormatsWithAndWithoutSubfolder) {
    struct Case {
        const char *kind, *sub, *name, *want;
    };
    const Case cases[] = {
        {"weapons", "", "sword", "icons/weapons/sword.png"},
        {"weapons", nullptr, "sword", "icons/weapons/sword.png"},
        {"clothes", "man", "leather-cap", "icons/clothes/man/leather-cap.png"},
        {"clothes/man", nullptr, "cap", "icons/clothes/man/cap.png"},
        {"ammo/arrows", "", "fire-arrow", "icons/ammo/arrows/fire-arrow.png"},
    };
    for (const Case &c : cases) {
        // Starts with other text, so a call that wrote nothing would not pass for a right result.
        char buf[ICON_CACHE_PATH_SIZE] = "x";
        icon_cache_path(buf, sizeof buf, c.kind, c.sub, c.name);
        EXPECT_STREQ(buf, c.want);
    }
    // Sizes of 0 and below must leave the buffer alone, which is checked before the real write
    // spoils the marker text. With all 12 bytes, 11 characters and the terminator fit: "icons/" is
    // 6 and "weapo" 5.
    char small[12] = "untouched";
    icon_cache_path(small, 0, "weapons", nullptr, "sword");
    EXPECT_STREQ(small, "untouched");
    icon_cache_path(small, -4, "weapons", nullptr, "sword");
    EXPECT_STREQ(small, "untouched");
    icon_cache_path(small, sizeof small, "weapons", nullptr, "sword");
    EXPECT_STREQ(small, "icons/weapo") << "cut, terminated";
    icon_cache_path(nullptr, 256, "weapons", nullptr, "sword"); /* nothing to write into */
}

}  // namespace
