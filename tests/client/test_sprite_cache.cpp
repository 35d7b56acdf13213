/*
 * Exercises the entity, weapon and clothes sprite caches, the frame timer and the spell effect
 * slots against small asset trees written to a temporary working directory. A cache test writes
 * strips and, where needed, definition files, loads the definitions, asks for a name, and then
 * judges the returned slot, the slot count and the captured log. A slot lasts until
 * sprite_caches_clear() and remembers failure as well as success, so files must exist before their
 * name is first requested. The caches and effects are shared by the whole process, which is why
 * the fixture clears them after each test. The timer tests need no files and work on an AnimSet in
 * memory.
 */
#include "sprite_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <allegro5/allegro_image.h>

#include <random>
#include <string>
#include <vector>

#include "asset_resolve.h"
#include "clothes.h"
#include "game_test_util.h"
#include "k_cwd_test_util.h"
#include "k_test_support.h"
#include "terrain_test_util.h"
#include "weapon.h"

namespace {

// Registered during static initialisation, before the tests run, because the helpers below create
// bitmaps and save them as PNG, which needs Allegro and its image addon.
const auto *const allegro_env = ::testing::AddGlobalTestEnvironment(new rtest::AllegroImageEnvironment);

void make_dirs(const std::string &path) { rtest::make_dirs(path + "/"); }

/* A PNG of one colour. */
void write_png(const std::string &path, int width, int height) {
    ALLEGRO_BITMAP *b = al_create_bitmap(width, height);
    ASSERT_NE(b, nullptr);
    ALLEGRO_STATE state;
    // Drawing needs b as the target. The previous target is put back before b is destroyed, so no
    // later drawing is aimed at a dead bitmap.
    al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP);
    al_set_target_bitmap(b);
    al_clear_to_color(al_map_rgba(200, 100, 50, 255));
    al_restore_state(&state);
    ASSERT_TRUE(al_save_bitmap(path.c_str(), b)) << path;
    al_destroy_bitmap(b);
}

/* One animation "assets/<dir>/<prefix>_<facing>" of two 100 ms frames for each facing given. */
void write_strips(const std::string &dir, const std::string &prefix, const std::vector<std::string> &facings) {
    for (const std::string &f : facings) rtest::write_strip(dir + "/" + prefix + "_" + f, 8, 8, {100, 100});
}

const std::vector<std::string> kAllFacings = {"n", "ne", "e", "se", "s", "sw", "w", "nw"};

/* A working directory holding the package "assets/" and nothing cached. */
class SpriteCaches : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests use relative paths. If the change of directory failed, they would write into
        // whatever directory the program was started from.
        ASSERT_TRUE(cwd_.ok());
        make_dirs("assets");
        asset_resolve_init(nullptr);
    }
    // Loaded definitions and filled slots would otherwise carry over into the next test and change
    // its counts.
    void TearDown() override {
        sprite_caches_clear();
        spell_effects_clear();
        weapon_defs_clear();
        clothes_defs_clear();
    }
    // Declared before cwd_, whose initialiser needs its path. Members are destroyed in reverse, so
    // the working directory is restored before the temporary one is removed.
    ktest::TempDir dir_;
    ktest::ScopedCwd cwd_{dir_.path()};
};

// Two layouts are accepted: the orc has its strips directly in its folder, the wolf has one folder
// per animation. In both, the file prefix is the last part of the name, and the *_dirs counts are
// the facings found, not the frames.
TEST_F(SpriteCaches, EntitySetsLoadFromTheirFolderOrPerAnimationFolders) {
    write_strips("npcs/orc", "orc_walk", kAllFacings);
    write_strips("npcs/orc", "orc_attack", {"n", "s"});
    write_strips("npcs/wolf/walk", "wolf_walk", {"e", "w", "s"});
    write_strips("npcs/wolf/death", "wolf_death", {"s"});
    struct Case {
        const char *name;
        int walk, stop, attack, death;
    };
    const Case cases[] = {{"npcs/orc", 8, 0, 2, 0}, {"npcs/wolf", 3, 0, 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EntitySpriteSlot *s = entity_sprite_get(c.name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->status, 1);
        EXPECT_EQ(s->walk_dirs, c.walk);
        EXPECT_EQ(s->stop_dirs, c.stop);
        EXPECT_EQ(s->attack_dirs, c.attack);
        EXPECT_EQ(s->death_dirs, c.death);
        // South is the facing both walk sets have, written with two frames.
        EXPECT_EQ(s->walk.frame_count[FACING_S], 2);
        EXPECT_EQ(entity_sprite_get(c.name), s) << "a second request answers from the slot";
    }
    EXPECT_EQ(entity_sprite_cache_count(), 2);
}

TEST_F(SpriteCaches, EntitySetWithoutWalkStripsWarnsOnceAndStaysNull) {
    // A stop strip alone is not enough: a set without a walk animation counts as not found.
    write_strips("npcs/ghost", "ghost_stop", {"s"});
    ktest::LogCapture log;
    EXPECT_EQ(entity_sprite_get("npcs/ghost"), nullptr);
    // The walk strips now exist, so a null answer to the next request can only come from the
    // remembered failure and not from another look at the disk.
    write_strips("npcs/ghost", "ghost_walk", kAllFacings);
    EXPECT_EQ(entity_sprite_get("npcs/ghost"), nullptr) << "a failed slot is not tried again";
    int warnings = 0;
    for (const std::string &l : log.lines())
        if (l.find("Entity 'npcs/ghost': sprites not found at assets/npcs/ghost/, using player fallback") !=
            std::string::npos)
            ++warnings;
    EXPECT_EQ(warnings, 1);
    // The failed set takes up a slot like a loaded one.
    EXPECT_EQ(entity_sprite_cache_count(), 1);

    sprite_caches_clear();
    EXPECT_TRUE(log.contains("All sprite caches cleared"));
    EXPECT_NE(entity_sprite_get("npcs/ghost"), nullptr) << "after a clear the set is read again";
}

TEST_F(SpriteCaches, EntityCacheHoldsSixtyFourSetsAndNeverEvicts) {
    write_strips("npcs/late", "late_walk", {"s"});
    // Names without files fill the cache just as well, since each failure keeps its slot.
    for (int i = 0; i < ENTITY_SPRITE_CACHE_MAX; ++i)
        EXPECT_EQ(entity_sprite_get(("npcs/none" + std::to_string(i)).c_str()), nullptr);
    EXPECT_EQ(entity_sprite_cache_count(), ENTITY_SPRITE_CACHE_MAX);
    // This set has valid strips and would load into a free slot. Null here, with the count
    // unchanged, shows that a full cache refuses a new name instead of dropping an old one.
    EXPECT_EQ(entity_sprite_get("npcs/late"), nullptr);
    EXPECT_EQ(entity_sprite_cache_count(), ENTITY_SPRITE_CACHE_MAX);
}

TEST_F(SpriteCaches, NamesThatLeaveTheAssetTreeLoadNothing) {
    /* Strips that the package fallback "assets/<name>" would reach if the name were not checked. */
    write_strips("../secret", "secret_walk", kAllFacings);
    // The picture and its text agree, 40 / 8 = 5 frames with last frame 4, so a broken file cannot
    // be the reason that nothing loads.
    write_png("secret/secret.png", 40, 8);
    ktest::write_file("secret/secret.txt", std::to_string(SPRITE_MAGIC) + "\n8 8 4\n0 0 0 0 50\n");
    // Each name climbs exactly as far as its cache's folder is deep: one level from assets/, three
    // from assets/clothes/man/, two from assets/spells/. All three would end in the secret folder
    // beside assets/.
    EXPECT_EQ(entity_sprite_get("../secret"), nullptr);
    EXPECT_EQ(clothes_sprite_get("../../../secret", "man"), nullptr);
    spell_effect_load(1, 2, 0, "../../secret");
    for (const SpellEffectSlot &s : test_game().spell_effects) EXPECT_FALSE(s.active);
}

// The helpers only write definition files. A test has to call the matching *_defs_load()
// afterwards, before it asks a cache for a sprite.
class WeaponsAndClothes : public SpriteCaches {
protected:
    void SetUp() override {
        SpriteCaches::SetUp();
        make_dirs("defs/weapons");
        make_dirs("defs/clothes/chest");
    }
    // For a weapon, sprite_base is the folder below assets/, and its last part is also the prefix
    // of the strip files.
    void weapon(const std::string &id, const std::string &sprite_base) {
        ktest::write_file("defs/weapons/" + id + ".json",
                          R"({"type":"weapon","id":")" + id + R"(","sprite_base":")" + sprite_base + R"("})");
    }
    // For clothes the body type is put into the path: "clothes/tunic" is looked for in
    // assets/clothes/man/tunic. The folder "chest" matches the slot given in the definition.
    void clothing(const std::string &id, const std::string &sprite_base) {
        ktest::write_file("defs/clothes/chest/" + id + ".json",
                          R"({"type":"armor","id":")" + id + R"(","slot":"chest","sprite_base":")" + sprite_base +
                              R"("})");
    }
};

TEST_F(WeaponsAndClothes, WeaponsSharingASpriteFolderShareOneSlot) {
    weapon("sword_a", "weapons/blade");
    weapon("sword_b", "weapons/blade");
    weapon("staff", "weapons/staff");
    ASSERT_EQ(weapon_defs_load("defs/weapons"), 3);
    write_strips("weapons/blade", "blade_walk", kAllFacings);
    write_strips("weapons/blade", "blade_attack", {"s"});

    // The slot is keyed by the last part of sprite_base, "blade", and not by the weapon id, so
    // sword_b finds the slot that sword_a filled.
    WeaponSpriteSlot *a = weapon_sprite_get("sword_a");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->name, "blade");
    EXPECT_EQ(a->walk_dirs, 8);
    EXPECT_EQ(a->attack_dirs, 1);
    EXPECT_EQ(weapon_sprite_get("sword_b"), a);
    EXPECT_EQ(weapon_sprite_cache_count(), 1);

    ktest::LogCapture log;
    // The staff has a definition but no strips, so its failure is stored; the club below is turned
    // away before a slot is taken.
    EXPECT_EQ(weapon_sprite_get("staff"), nullptr);
    EXPECT_TRUE(log.contains("weapon_sprite_cache: no sprites for 'staff'"));
    EXPECT_EQ(weapon_sprite_cache_count(), 2) << "a weapon without strips keeps its slot";
    EXPECT_EQ(weapon_sprite_get("club"), nullptr);
    EXPECT_TRUE(log.contains("weapon_sprite_get: no WeaponDef for 'club'"));
    EXPECT_EQ(weapon_sprite_cache_count(), 2) << "an unknown weapon takes no slot";
}

namespace {
size_t occurrences(const std::string &text, const std::string &needle) {
    size_t n = 0;
    // The search goes on one character after each hit, so overlapping matches would be counted
    // too.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}
}  // namespace

/* The entities of every frame ask for the weapons they wear: 50 creatures with weapon ids no
   definition names, over 600 frames, tell each id once; so does a full cache of each id it cannot
   take, while the weapons it holds still answer. */
TEST_F(WeaponsAndClothes, UnknownWeaponsAndAFullCacheAreToldOncePerNameOverManyFrames) {
    constexpr int kCreatures = 50, kFrames = 600;
    // The definitions outnumber the slots by two. Only kept_0 gets strips; the other kept_ weapons
    // fill their slots by failing.
    for (int i = 0; i < WEAPON_SPRITE_CACHE_MAX; ++i)
        weapon("kept_" + std::to_string(i), "weapons/kept_" + std::to_string(i));
    weapon("one_too_many", "weapons/one_too_many");
    weapon("another_too_many", "weapons/another_too_many");
    ASSERT_EQ(weapon_defs_load("defs/weapons"), WEAPON_SPRITE_CACHE_MAX + 2);
    write_strips("weapons/kept_0", "kept_0_walk", {"s"});

    ktest::LogCapture log;
    // This makes 600 * 50 = 30000 requests, from which only 50 log lines may come.
    for (int frame = 0; frame < kFrames; ++frame)
        for (int c = 0; c < kCreatures; ++c)
            EXPECT_EQ(weapon_sprite_get(("ghost_blade_" + std::to_string(c)).c_str()), nullptr);
    // The needle includes the closing quote, so "ghost_blade_1" does not also match
    // "ghost_blade_10".
    for (int c = 0; c < kCreatures; ++c)
        EXPECT_EQ(occurrences(log.text(), "no WeaponDef for 'ghost_blade_" + std::to_string(c) + "'"), 1u) << c;
    // The total is checked as well, so that no other message repeated from frame to frame can slip
    // through.
    EXPECT_EQ(log.lines().size(), (size_t)kCreatures);
    EXPECT_EQ(weapon_sprite_cache_count(), 0) << "unknown ids take no slot";

    for (int i = 0; i < WEAPON_SPRITE_CACHE_MAX; ++i) weapon_sprite_get(("kept_" + std::to_string(i)).c_str());
    ASSERT_EQ(weapon_sprite_cache_count(), WEAPON_SPRITE_CACHE_MAX);
    // Filling the cache logged the weapons without strips. Those lines are dropped so that the
    // total at the end covers only the full cache.
    log.clear();
    for (int frame = 0; frame < kFrames; ++frame) {
        EXPECT_EQ(weapon_sprite_get("one_too_many"), nullptr);
        EXPECT_EQ(weapon_sprite_get("another_too_many"), nullptr);
        // Asked for in every frame between the two refusals: a full cache must still answer for
        // the names it holds.
        EXPECT_NE(weapon_sprite_get("kept_0"), nullptr);
    }
    EXPECT_EQ(occurrences(log.text(), "weapon_sprite_cache full, cannot load 'one_too_many'"), 1u) << log.text();
    EXPECT_EQ(occurrences(log.text(), "weapon_sprite_cache full, cannot load 'another_too_many'"), 1u);
    EXPECT_EQ(log.lines().size(), 2u) << log.text();
}

/* A server that names 5,000 weapons no definition knows fills only the memory of that line: the
   line says once that it is full, and what the program tells once elsewhere is still told. */
TEST_F(WeaponsAndClothes, AFloodOfUnknownWeaponNamesSilencesNoOtherLineToldOnce) {
    ktest::LogCapture log;
    // Every name is different, so each request is a first one for the once-per-name memory, and
    // only its capacity limits how many are told.
    for (int i = 0; i < 5000; ++i)
        EXPECT_EQ(weapon_sprite_get(("flood_blade_" + std::to_string(i)).c_str()), nullptr);
    /* Names of the cases before, in the same process, are held by the same memory. */
    const size_t told = occurrences(log.text(), "no WeaponDef for 'flood_blade_");
    EXPECT_LE(told, (size_t)K_LOG_ONCE_MAX);
    // The margin of 100 leaves room for names told by earlier tests in this process: 'club' and
    // the 50 ghost blades make at most 51 here.
    EXPECT_GE(told, (size_t)K_LOG_ONCE_MAX - 100);
    EXPECT_EQ(occurrences(log.text(), "the once-per-name memory of 'weapon_sprite_get: no WeaponDef' is full"), 1u);
    // True and then false shows that the text was new and has been remembered, so the flood of
    // weapon names did not use up the memory for other lines.
    EXPECT_TRUE(k_log_first_time("a text the program tells once, after the flood of names"));
    EXPECT_FALSE(k_log_first_time("a text the program tells once, after the flood of names"));
}

TEST_F(WeaponsAndClothes, ClothesAreCachedPerBodyTypeWithTheBareBaseAsLastPrefix) {
    clothing("tunic_red", "clothes/tunic");
    ASSERT_EQ(clothes_defs_load("defs/clothes"), 1);
    write_strips("clothes/man/tunic", "tunic_walk", kAllFacings);
    write_strips("clothes/woman/tunic", "tunic", {"s", "n"}); /* walk under the bare base */
    write_strips("clothes/man/belt", "belt_walk", {"s"});

    // A null body type means "man": the slot says so, and the explicit request for "man" further
    // down returns the same pointer.
    ClothesSpriteSlot *man = clothes_sprite_get("tunic_red", nullptr);
    ASSERT_NE(man, nullptr);
    EXPECT_STREQ(man->name, "tunic");
    EXPECT_STREQ(man->body_type, "man");
    EXPECT_EQ(man->walk_dirs, 8);
    // The name is the same and the body type is not, so this is a second slot. No "tunic_walk"
    // strips exist for the woman, and the two facings come from files named "tunic_s" and
    // "tunic_n".
    ClothesSpriteSlot *woman = clothes_sprite_get("tunic_red", "woman");
    ASSERT_NE(woman, nullptr);
    EXPECT_NE(woman, man);
    EXPECT_EQ(woman->walk_dirs, 2);
    EXPECT_EQ(clothes_sprite_get("tunic_red", "man"), man);

    /* Without a definition the id is the folder's name. */
    ClothesSpriteSlot *belt = clothes_sprite_get("belt", "man");
    ASSERT_NE(belt, nullptr);
    EXPECT_EQ(belt->walk_dirs, 1);
    ktest::LogCapture log;
    EXPECT_EQ(clothes_sprite_get("cape", "man"), nullptr);
    EXPECT_TRUE(log.contains("clothes_sprite_get: no ClothesDef for 'cape'"));
    // The four slots are tunic for man, tunic for woman, belt for man and the failed cape for man.
    EXPECT_EQ(clothes_sprite_cache_count(), 4) << "the failed request keeps its slot";
    log.clear();
    EXPECT_EQ(clothes_sprite_get("cape", "man"), nullptr);
    EXPECT_FALSE(log.contains("no ClothesDef")) << "answered from the failed slot";
}

TEST_F(WeaponsAndClothes, PrewarmReportsEachStepAndLoadsEveryDefinition) {
    weapon("sword_a", "weapons/blade");
    weapon("sword_b", "weapons/blade");
    ASSERT_EQ(weapon_defs_load("defs/weapons"), 2);
    clothing("tunic_red", "clothes/tunic");
    ASSERT_EQ(clothes_defs_load("defs/clothes"), 1);
    write_strips("weapons/blade", "blade_walk", {"s"});
    write_strips("clothes/man/tunic", "tunic_walk", {"s"});
    // Prewarming clothes goes by body type, so with only this player folder in place the tunic is
    // loaded for "man" alone.
    write_strips("players/man", "man_walk", {"s"}); /* the one playable body type */

    struct Call {
        std::string text;
        int done, total;
    };
    std::vector<Call> calls;
    // The callback is a plain function pointer, so the lambda may capture nothing; the vector
    // travels through the user pointer and is cast back inside.
    sprite_prewarm_all_with_progress(
        [](const char *text, int done, int total, void *user) {
            static_cast<std::vector<Call> *>(user)->push_back({text, done, total});
        },
        &calls);
    std::vector<std::string> texts;
    for (const Call &c : calls) texts.push_back(c.text);
    const std::vector<std::string> want = {"Loading NPC sprites", "Loading weapons", "Loading clothes",
                                           "Loading static objects", "Done"};
    EXPECT_EQ(texts, want);
    // Stops the test here if nothing was reported, because back() on an empty vector is undefined.
    ASSERT_FALSE(calls.empty());
    /* One body type: 2 weapons + 1 clothing item. */
    EXPECT_EQ(calls.back().done, calls.back().total);
    // Two weapons were warmed, but both use the blade folder and so share one slot.
    EXPECT_EQ(weapon_sprite_cache_count(), 1);
    EXPECT_EQ(clothes_sprite_cache_count(), 1);
    EXPECT_NE(clothes_sprite_get("tunic_red", "man"), nullptr);
}

/* ------------------------------------------------------------------------------------------ */
/* Frame timing */

TEST(AnimFrameAdvance, TimerInPlusElapsedIsTimerOutPlusDurationsConsumed) {
    // Random trials check that time is conserved: what went in, timer plus elapsed, equals the
    // timer left over plus the durations of the frames passed. The seed is fixed, so a trial
    // number in a failure can be run again.
    std::mt19937 rng(20261217);
    AnimSet set{};
    for (int trial = 0; trial < 2000; ++trial) {
        const int count = 1 + (int)(rng() % 6);
        // Durations are 0, 40, 80, 120 or 160 ms. The set is reused between trials, but only the
        // first count entries are in play.
        for (int i = 0; i < count; ++i) set.frames[FACING_E][i].duration_ms = (int)(rng() % 5) * 40; /* 0 holds */
        double timer = (double)(rng() % 200), elapsed = (double)(rng() % 400);
        int frame = (int)(rng() % count);
        const double in = timer;
        const int start = frame;
        anim_frame_advance(&timer, elapsed, &frame, &set, FACING_E, count);
        /* Walk the same frames by hand: what was consumed, and whether the loop went all the way. */
        double consumed = 0.0;
        int steps = 0, f = start;
        // At most one lap is walked. A frame of duration 0 holds the animation, and a frame whose
        // duration equals the time left is still passed, because only a longer one stops the walk.
        while (steps < count) {
            const int d = set.frames[FACING_E][f].duration_ms;
            if (d <= 0 || d > in + elapsed - consumed) break;
            consumed += d;
            f = (f + 1) % count;
            ++steps;
        }
        SCOPED_TRACE("trial " + std::to_string(trial));
        EXPECT_EQ(frame, f);
        // After a full lap the rest is dropped and not carried over. Two frames of 40 ms with
        // timer 10 and elapsed 100 use up 80 of 110; the remaining 30 are discarded and the frame
        // is back where it started.
        if (steps == count) {
            EXPECT_EQ(timer, 0.0);
        } else {
            EXPECT_DOUBLE_EQ(in + elapsed, timer + consumed);
        }
        EXPECT_GE(timer, 0.0);
    }
}

TEST(AnimFrameAdvance, HundredMillisecondFramesAdvanceAtAnyFrameRate) {
    AnimSet set{};
    for (int i = 0; i < 4; ++i) set.frames[FACING_N][i].duration_ms = 100;
    // The leftover time must be carried between calls. In steps of 33.3 ms, ten steps reach 333 ms
    // and frame 3; a timer set to 0 at each change would advance only every fourth step and end at
    // frame 2.
    for (double step : {1.0, 16.7, 33.3, 99.0}) {
        double timer = 0.0;
        int frame = 0;
        double t = 0.0;
        // With a limit of 350 none of these step sizes ends close to a multiple of 100, so
        // rounding in the sum cannot tip the expected frame.
        while (t + step <= 350.0) {
            anim_frame_advance(&timer, step, &frame, &set, FACING_N, 4);
            t += step;
        }
        EXPECT_EQ(frame, (int)(t / 100.0) % 4) << "step " << step;
    }
    double timer = 0.0;
    int frame = 0;
    anim_frame_advance(&timer, 5000.0, &frame, nullptr, FACING_N, 4);
    // Facing 9 lies outside the eight facings and must be refused before it is used as an index,
    // just as the null set is above.
    anim_frame_advance(&timer, 5000.0, &frame, &set, 9, 4);
    EXPECT_EQ(frame, 0);
    EXPECT_EQ(timer, 0.0) << "bad arguments change nothing";
}

/* ------------------------------------------------------------------------------------------ */
/* Spell effects */

TEST_F(SpriteCaches, SpellStripsGiveFramesWithinTheirWidthAndSlotZeroIsReusedWhenFull) {
    struct Case {
        const char *id;
        int width, frame_w, last, duration;
        int frames, frame_ms; /* 0 frames: nothing starts */
    };
    // The frame count is the smaller of last + 1 and the whole frames in the picture. "fire" asks
    // for 6 but 100 / 40 gives 2; "school/ice" gets 3 both ways, and its duration of 0 becomes 80
    // ms; "wide" has 40 / 50 = 0. In "empty" the frame width is 0, which must be caught before the
    // division.
    const Case cases[] = {
        {"fire", 100, 40, 5, 60, 2, 60},        /* narrower than the file says */
        {"school/ice", 120, 40, 2, 0, 3, 80},    /* a duration below 1 */
        {"wide", 40, 50, 0, 10, 0, 0},          /* not one whole frame */
        {"empty", 40, 0, 3, 10, 0, 0},          /* no frame width */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // Emptying the slots makes every case start in slot 0, the one read below.
        spell_effects_clear();
        // The files carry the last part of the id: "school/ice" is read from
        // assets/spells/school/ice/ice.png. Without a slash, rfind gives npos, and npos + 1 wraps
        // to 0, which keeps the whole id.
        const std::string id = c.id, base = id.substr(id.rfind('/') + 1);
        const std::string dir = "assets/spells/" + id;
        make_dirs(dir);
        write_png(dir + "/" + base + ".png", c.width, 16);
        // The second line holds frame width, frame height and last frame index; the third begins
        // with the anchor, 5 and 9, and ends with the duration.
        ktest::write_file(dir + "/" + base + ".txt", "1\n" + std::to_string(c.frame_w) + " 16 " +
                                                         std::to_string(c.last) + "\n5 9 0 0 " +
                                                         std::to_string(c.duration) + "\n");
        spell_effect_load(3.5f, 4.5f, 1.0f, c.id);
        const SpellEffectSlot &s = test_game().spell_effects[0];
        if (c.frames == 0) {
            EXPECT_FALSE(s.active);
            continue;
        }
        ASSERT_TRUE(s.active);
        EXPECT_EQ(s.frame_count, c.frames);
        EXPECT_EQ(s.frame_ms, c.frame_ms);
        EXPECT_EQ(s.anchor_x, 5);
        EXPECT_EQ(s.anchor_y, 9);
        EXPECT_FLOAT_EQ(s.x, 3.5f);
    }

    spell_effects_clear();
    // Clearing empties the slots but not the disk, so the files written for "fire" still serve
    // here. The x position tells the effects apart.
    for (int i = 0; i < SPELL_EFFECT_SLOTS; ++i) spell_effect_load((float)i, 0, 0, "fire");
    for (const SpellEffectSlot &s : test_game().spell_effects) EXPECT_TRUE(s.active);
    spell_effect_load(99.0f, 0, 0, "fire");
    EXPECT_FLOAT_EQ(test_game().spell_effects[0].x, 99.0f) << "the 17th effect replaces slot 0";
    EXPECT_FLOAT_EQ(test_game().spell_effects[1].x, 1.0f);
    // The table is still full, so an effect started by either call would overwrite slot 0; its x
    // of 99 shows that an empty or null id starts nothing.
    spell_effect_load(5, 5, 5, "");
    spell_effect_load(5, 5, 5, nullptr);
    EXPECT_FLOAT_EQ(test_game().spell_effects[0].x, 99.0f);
}

}  // namespace
