/* The combat and progress messages on messages built field by field:
   flight times (the 0.05 s fallback also for a speed that is not above 0), the 64-slot projectile
   table and its trails, the PvP notice memory on a fake clock, the skill-failure table, the
   kill-reward line, vitals and deaths, and hot bar cooldowns; a spell effect's burst in its
   school's colour, its strip and its impact, cast or default sound; a cast start's cast sound;
   the stat-assign and rebirth results and their notices; a successful skill's activation and
   impact sounds. What the least forms of the HUD, chat and sounds do is read from their log
   lines. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "action_state.h"
#include "combat_messages.h"
#include "entity_test_util.h"
#include "game_rules.h"
#include "game_test_util.h"
#include "asset_resolve.h"
#include "k_cwd_test_util.h"
#include "k_test_support.h"
#include "skill_def.h"
#include "spell.h"
#include "sprite_cache.h"
#include "terrain_test_util.h"
#include "sfx.h"
#include "target_select.h"

namespace {

using entitytest::Msg;

// Registering from a static initialiser puts the environment in place before RUN_ALL_TESTS, which
// is when googletest needs to have it. Googletest owns the object and deletes it, so nothing here
// may free it; the pointer is kept just to have something to initialise.
const auto *const allegro_env = ::testing::AddGlobalTestEnvironment(new rtest::AllegroImageEnvironment);

constexpr int kLocal = 7;

/* The notices shown while the log was captured, as combat_hud_notice logs them. */
std::vector<std::string> notices(const ktest::LogCapture &log) {
    // A line counts when "notice: " follows the function name in it. The second search starts at
    // the first match, so the same word earlier in a line is not taken, and 8 is the length of
    // "notice: ". What is left is the bare text, in log order, repeats included.
    std::vector<std::string> out;
    for (const std::string &line : log.lines()) {
        const size_t at = line.find("combat_hud_notice:");
        const size_t text = at == std::string::npos ? at : line.find("notice: ", at);
        if (text != std::string::npos) out.push_back(line.substr(text + 8));
    }
    return out;
}

// Drives the handlers without a server or a window: each test builds a message, passes it with
// ctx_ and then looks at three places, the state members here, the global test_game() and the log.
// Googletest makes a new fixture object for each test, so the members start zeroed, while the
// global state has to be reset in SetUp.
class CombatMessages : public ::testing::Test {
protected:
    void SetUp() override {
        entity_manager_init();
        target_select_init();
        projectiles_clear();
        action_state_reset(&test_game().action);
        sfx_init();
        particles_init();
        hotbar_ui_init(&hotbar_, nullptr, nullptr, 1920, 1080);
        // The braces fill the context by position, so a change in the field order of
        // CombatMsgContext must be followed here. The last pointer goes to the global action
        // state, not to a member, which is why tests read test_game().action. Tests that depend on
        // time overwrite ctx_.now.
        ctx_ = CombatMsgContext{&inventory_, &stats_, &hud_, &hotbar_, &quests_, &chat_, kLocal, 100.0, &test_game().action};
        // The local player has to exist as an entity too, since messages about kLocal look it up
        // like another id.
        entity_manager_register_local(kLocal, 10, 10, 0);
    }
    void TearDown() override {
        entity_manager_shutdown();
        particles_free();
        sfx_shutdown();
    }

    void spawn(int eid, float x, float y, int kind) { ASSERT_NE(entitytest::spawn_at(eid, x, y, kind), nullptr); }
    // Both ends share y 5.0 and height 0.5, so the distance flown is simply the difference of sx
    // and ex: from 2.0 to 8.0 at speed 12 is 6 / 12 = 0.5 s. The target is -1, none.
    void projectile(int id, double sx, double ex, double speed, int kind = PROJECTILE_ARROW) {
        Msg m({id, kLocal, -1, kind}, {sx, 5.0, 0.5, ex, 5.0, 0.5, speed}, {"arrow"});
        combat_msg_projectile_spawn(m.get(), &ctx_);
    }
    // The active flag is tested along with the id because a freed slot may still hold its old id.
    // The result points into the table itself, so it shows later changes to that slot; nullptr
    // means the projectile is not stored.
    const ClientProjectile *slot_of(int id) {
        for (const ClientProjectile &p : test_game().combat.projectiles)
            if (p.active && p.id == id) return &p;
        return nullptr;
    }
    int active() {
        int n = 0;
        for (const ClientProjectile &p : test_game().combat.projectiles) n += p.active ? 1 : 0;
        return n;
    }
    // Sets the fake clock before sending, as the handler takes the time from the context. The
    // refusal code is the second integer of the message.
    void pvp(int code, double now) {
        ctx_.now = now;
        Msg m({0, code});
        combat_msg_pvp_denied(m.get(), &ctx_);
    }

    InventoryUiState inventory_ = {};
    StatUiState stats_ = {};
    CombatHudState hud_ = {};
    HotbarState hotbar_ = {};
    QuestUiState quests_ = {};
    ChatUiState chat_ = {};
    // Holds the addresses of the members above, so it is good for as long as this fixture object
    // and must not be carried over to another.
    CombatMsgContext ctx_ = {};
};

// Quotients that are no use as a duration have to end at 0.05 s. 6 / 12 gives the ordinary 0.5; 6
// / infinity would be 0, and 1e30 / 1e-30 overflows a float to infinity. NaN needs its own cases
// because every ordered comparison with it is false, so a plain "speed <= 0" check would let it
// through.
TEST(FlightTime, ShortOddAndOrdinaryFlights) {
    struct Case {
        float distance, speed, want;
    };
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {0.005f, 10.0f, 0.05f}, {0.01f, 10.0f, 0.05f}, {6.0f, 12.0f, 0.5f}, {6.0f, 0.0f, 0.05f},
        {6.0f, -3.0f, 0.05f},   {6.0f, nan, 0.05f},    {nan, 1.0f, 0.05f},  {6.0f, inf, 0.05f},
        {inf, 1.0f, 0.05f},     {1e30f, 1e-30f, 0.05f},
    };
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(projectile_flight_time(c.distance, c.speed), c.want) << c.distance << " / " << c.speed;
}

TEST_F(CombatMessages, AShortFlightLastsFiftyMillisecondsAndStartsATrail) {
    ktest::LogCapture log;
    // The distance is 0.005 at speed 10, which would last 0.0005 s without the lower limit.
    projectile(40, 5.0, 5.005, 10.0);
    const ClientProjectile *p = slot_of(40);
    ASSERT_NE(p, nullptr);
    EXPECT_FLOAT_EQ(p->duration, 0.05f);
    EXPECT_FLOAT_EQ(p->elapsed, 0.0f);
    EXPECT_STREQ(p->visual, "arrow");
    EXPECT_EQ(p->target, -1);
    EXPECT_NE(particles_find_arrow_trail(40), nullptr) << "an arrow has a trail";
    // Start and end are the same point and the speed is 0, so the plain division would be 0 / 0.
    projectile(41, 5.0, 5.0, 0.0);
    EXPECT_FLOAT_EQ(slot_of(41)->duration, 0.05f) << "speed 0";
    projectile(42, 2.0, 8.0, 12.0);
    EXPECT_FLOAT_EQ(slot_of(42)->duration, 0.5f);
    log.clear();
    projectile(43, 2.0, 8.0, 12.0, PROJECTILE_SPELL);
    EXPECT_NE(slot_of(43), nullptr);
    EXPECT_EQ(particles_find_arrow_trail(43), nullptr) << "a spell has no trail";
}

/* The 65th projectile is not stored; its trail would find the trail map full as well (both hold
   64), and a trail that nothing could move or stop is not started. */
TEST_F(CombatMessages, The65thProjectileIsNotStoredAndStartsNoUntrackedTrail) {
    // Nothing in the test advances the projectiles, so every one of them is still in flight when
    // the table is counted.
    for (int i = 0; i < PROJECTILE_SLOTS; ++i) projectile(100 + i, 1.0, 4.0, 6.0);
    EXPECT_EQ(active(), PROJECTILE_SLOTS);
    // The capture is opened at debug level for the sake of the trail message, and after the loop,
    // so the 64 ordinary spawns are not in it.
    ktest::LogCapture log(LOG_DEBUG);
    projectile(999, 1.0, 4.0, 6.0);
    EXPECT_EQ(active(), PROJECTILE_SLOTS);
    EXPECT_EQ(slot_of(999), nullptr);
    EXPECT_EQ(particles_find_arrow_trail(999), nullptr);
    EXPECT_TRUE(log.contains("Arrow trail map full, projectile 999 trail untracked")) << log.text();

    /* A hit and a miss free their slots and stop their trails; the next spawn takes a freed slot. */
    spawn(3000, 4, 5, 1);
    log.clear();
    // The first integer is the projectile's id, here the first one spawned, and the second is the
    // entity struck, which is why 3000 is spawned beforehand.
    Msg hit({100, 3000, 5, 80, 0});
    combat_msg_projectile_hit(hit.get(), &ctx_);
    Msg miss({101}, {3.0, 4.0, 0.0});
    combat_msg_projectile_miss(miss.get(), &ctx_);
    // 64 slots less the hit and the miss leaves 62 in use. The refused projectile 999 must not
    // count here either.
    EXPECT_EQ(active(), PROJECTILE_SLOTS - 2);
    EXPECT_EQ(particles_find_arrow_trail(100), nullptr);
    EXPECT_EQ(particles_find_arrow_trail(101), nullptr);
    EXPECT_TRUE(log.contains("sounds/default_arrow_hit.ogg"));
    EXPECT_TRUE(log.contains("sounds/default_arrow_miss.ogg"));
    projectile(1000, 1.0, 4.0, 6.0);
    EXPECT_NE(slot_of(1000), nullptr);
}

TEST_F(CombatMessages, IdenticalPvpRefusalsWithinTwoSecondsShowOnce) {
    ktest::LogCapture log;
    // A cast is put in progress first, so that the checks below prove the refusal cancels it; -1
    // is the empty value of both the target and the slot.
    test_game().action.cast_active = 1, test_game().action.cast_target = 3000, test_game().action.cast_slot = 2;
    pvp(1, 0.0);
    EXPECT_EQ(test_game().action.cast_active, 0);
    EXPECT_EQ(test_game().action.cast_target, -1);
    EXPECT_EQ(test_game().action.cast_slot, -1);
    // One second after the first, with the same text, so it must stay silent.
    pvp(1, 1.0);
    // Counts over the whole log, which is not cleared in this test, so the expected numbers are
    // running totals and not the count since the last call.
    auto shown = [&](const std::string &text) {
        int n = 0;
        for (const std::string &l : log.lines()) n += l.find("notice: " + text) != std::string::npos ? 1 : 0;
        return n;
    };
    EXPECT_EQ(shown("Can't attack: Safe zone"), 1);
    // This is 2.5 s after the notice that was shown but just 1.5 s after the swallowed repeat. It
    // shows, so the two seconds run from the last notice shown and a repeat does not extend them.
    pvp(1, 2.5);
    EXPECT_EQ(shown("Can't attack: Safe zone"), 2) << "2.5 s after the first";
    pvp(2, 2.6);
    EXPECT_EQ(shown("Can't attack: Level too low"), 1) << "another text shows at once";
    // The same text was shown 0.2 s earlier, at 2.5, but the level notice came between. The memory
    // holds one text, not a time for each text.
    pvp(1, 2.7);
    EXPECT_EQ(shown("Can't attack: Safe zone"), 3) << "it differs from the last text shown";
    // Code 7 has no text of its own and falls back to "?", still as a complete notice.
    pvp(7, 2.8);
    EXPECT_EQ(shown("Can't attack: ?"), 1);
}

TEST_F(CombatMessages, SkillFailuresAsATable) {
    struct Case {
        int user;
        const char *reason; /* nullptr: no reason string at all */
        const char *notice; /* nullptr: none */
    };
    // Known reasons map to fixed texts; another one is appended to "Skill failed: " as it came.
    // The "%s%n" row holds the rule that a reason is printed as data and not used as a format
    // string. Another player's failure, or a message without a reason, shows nothing.
    const Case cases[] = {
        {kLocal, "no_stamina", "Not enough stamina"},
        {kLocal, "cooldown", "On cooldown"},
        {kLocal, "not_learned", "Skill not learned"},
        {kLocal, "class_denied", "Wrong class"},
        {kLocal, "no_shield", "Requires shield"},
        {kLocal, "no_target", "Need a target"},
        {kLocal, "out_of_mana", "Skill failed: out_of_mana"},
        {kLocal, "%s%n", "Skill failed: %s%n"},
        {kLocal + 1, "cooldown", nullptr},
        {kLocal, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        // A new capture for each row, so that a notice from an earlier row cannot satisfy or spoil
        // this one.
        ktest::LogCapture log;
        std::vector<std::string> strs = {"power-strike"};
        if (c.reason) strs.push_back(c.reason);
        // Without a reason the number is left out as well, so the message ends after the skill's
        // name and the handler has to cope with the missing fields. The third integer, 0, marks a
        // failure.
        Msg m({c.user, 3000, 0}, c.reason ? std::vector<double>{0.0} : std::vector<double>{}, strs);
        combat_msg_skill_use_result(m.get(), &ctx_);
        if (c.notice)
            EXPECT_TRUE(log.contains(std::string("notice: ") + c.notice)) << (c.reason ? c.reason : "-") << log.text();
        else
            EXPECT_FALSE(log.contains("notice:")) << (c.reason ? c.reason : "-");
    }
}

TEST_F(CombatMessages, AKillRewardWithOnlyAnUnknownItemIsPlusTheId) {
    ktest::LogCapture log;
    // The integers start with XP, gold and level, and the last is the item count. The level is 3
    // in every message of this test, so no level up adds a chat line of its own.
    Msg m({0, 0, 3, 10, 100, 0, 1}, {}, {"mystery-item"});
    combat_msg_kill_reward(m.get(), &ctx_);
    // The "[System] +" before the name and the line end after it pin the whole line: parts worth 0
    // XP or 0 gold are left out, with no stray comma. An item without a known definition goes by
    // its id.
    EXPECT_TRUE(log.contains("chat: [System] +mystery-item\n")) << log.text();
    log.clear();
    Msg full({25, 10, 3, 10, 100, 0, 2}, {}, {"a", "b"});
    combat_msg_kill_reward(full.get(), &ctx_);
    EXPECT_TRUE(log.contains("chat: [System] +25 XP, +10 gold, +a, +b\n")) << log.text();
    log.clear();
    Msg nothing({0, 0, 3, 10, 100, 0, 0});
    combat_msg_kill_reward(nothing.get(), &ctx_);
    EXPECT_FALSE(log.contains("chat:")) << "an empty line is not added";
    log.clear();
    /* A count above what was sent reads only the items that are there; more than 8 are not read. */
    Msg many({0, 0, 3, 10, 100, 0, 20}, {}, {"1", "2", "3", "4", "5", "6", "7", "8", "9"});
    combat_msg_kill_reward(many.get(), &ctx_);
    EXPECT_TRUE(log.contains("chat: [System] +1, +2, +3, +4, +5, +6, +7, +8\n")) << log.text();
}

TEST_F(CombatMessages, LevelUpIsLoggedOnlyAboveTheKeptLevel) {
    ktest::LogCapture log;
    /* The first level heard, before any stats: logged, but no level up to tell the player of. */
    Msg first({0, 0, 100, 1, 0});
    combat_msg_xp_gain(first.get(), &ctx_);
    EXPECT_TRUE(notices(log).empty());
    EXPECT_FALSE(log.contains("chat: [System] Level Up!")) << log.text();
    log.clear();
    // Level, XP, XP needed, points and rebirths lead the message, as the logged line shows. From
    // here on level 4 is the kept level that later messages are compared with.
    Msg sync({4, 120, 300, 2, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 1, 1, 2, 3, 4, 5, 6});
    combat_msg_stats_sync(sync.get(), &ctx_);
    EXPECT_TRUE(log.contains("stats sync: lv4 xp=120/300 pts=2 R1"));
    EXPECT_EQ(pvp_local_level(), 4);
    // Level 4 against a kept 4: XP and points may change, but nothing is announced.
    Msg same({10, 130, 300, 4, 2});
    combat_msg_xp_gain(same.get(), &ctx_);
    EXPECT_FALSE(log.contains("Level Up!"));
    // 5 is above the kept 4, so this one is told in three places: the log line with its points,
    // the notice and the chat line, the last two without the points.
    Msg up({200, 20, 400, 5, 5});
    combat_msg_xp_gain(up.get(), &ctx_);
    EXPECT_TRUE(log.contains("Level Up! Reached level 5 (+5 dist pts)"));
    EXPECT_EQ(notices(log), std::vector<std::string>{"Level Up! Reached level 5"});
    EXPECT_TRUE(log.contains("chat: [System] Level Up! Reached level 5\n")) << log.text();
    EXPECT_EQ(pvp_local_level(), 5);
    EXPECT_EQ(stats_.unspent, 5);
    /* A kill that brings a level tells it the same way, once. */
    Msg kill({30, 2, 6, 10, 500, 10, 0});
    combat_msg_kill_reward(kill.get(), &ctx_);
    // The log has not been cleared since the first level up, so both notices are in it, in order.
    EXPECT_EQ(notices(log), (std::vector<std::string>{"Level Up! Reached level 5", "Level Up! Reached level 6"}));
    // The same message again brings level 6 against a kept 6, so the count of notices stays at
    // two.
    combat_msg_kill_reward(kill.get(), &ctx_);
    EXPECT_EQ(notices(log).size(), 2u);
}

TEST_F(CombatMessages, VitalsOfTheDeadChangeOnlyTheVitals) {
    spawn(3000, 12, 10, 1);
    ctx_.now = 50.0;
    // After the id come hp and max hp; the sixth integer is the dead flag and the last the maximum
    // stamina.
    Msg die({3000, 0, 100, 0, 10, 1, 0, 20});
    ktest::LogCapture log;
    combat_msg_entity_vitals(die.get(), &ctx_);
    EXPECT_TRUE(notices(log).empty()) << "another's death is seen, not told";
    ClientEntity *e = entity_manager_get(3000);
    EXPECT_EQ(e->dead, 1);
    EXPECT_DOUBLE_EQ(e->death_time, 50.0);
    // Gives the entity a frame other than the first, so that a death started over by the next
    // message would show.
    e->anim_frame = 3;
    ctx_.now = 60.0;
    // Still flagged dead but with hp 5, ten seconds later. The flag decides, not the hp: the
    // numbers are taken over, while the death time stays at 50 and the animation frame at 3.
    Msg again({3000, 5, 110, 1, 11, 1, 2, 22});
    combat_msg_entity_vitals(again.get(), &ctx_);
    EXPECT_EQ(e->dead, 1);
    EXPECT_DOUBLE_EQ(e->death_time, 50.0);
    EXPECT_EQ(e->anim_frame, 3);
    EXPECT_EQ(e->hp, 5);
    EXPECT_EQ(e->max_hp, 110);
    EXPECT_EQ(e->max_st, 22);
    // With the flag at 0 the entity lives again and its death time goes back to 0, so a later
    // death is stamped afresh.
    Msg revive({3000, 110, 110, 11, 11, 0, 22, 22});
    combat_msg_entity_vitals(revive.get(), &ctx_);
    EXPECT_EQ(e->dead, 0);
    EXPECT_DOUBLE_EQ(e->death_time, 0.0);
}

TEST_F(CombatMessages, TheLocalPlayersDeathStopsItsActions) {
    target_select_set(3000);
    // Every kind of repeating action is switched on, so that the sum of the three flags being 0
    // further down shows that each was cleared.
    test_game().action.auto_attack_on = test_game().action.melee_repeat = test_game().action.ranged_repeat = 1;
    test_game().action.cast_active = 1;
    test_game().action.walk_marker_on = 1;
    hotbar_ui_set_selected(&hotbar_, 3);
    Msg die({kLocal, 0, 100, 0, 10, 1, 0, 20});
    ktest::LogCapture log;
    combat_msg_entity_vitals(die.get(), &ctx_);
    EXPECT_EQ(notices(log), std::vector<std::string>{"You died"});
    EXPECT_TRUE(log.contains("chat: [System] You died\n")) << log.text();
    // The same message once more, into the same log: the player is already dead, so the count
    // stays at one.
    combat_msg_entity_vitals(die.get(), &ctx_);
    EXPECT_EQ(notices(log).size(), 1u) << "told once, not with every vitals of the dead";
    EXPECT_EQ(target_select_get(), -1);
    EXPECT_EQ(test_game().action.auto_attack_on + test_game().action.melee_repeat + test_game().action.ranged_repeat, 0);
    EXPECT_EQ(test_game().action.cast_active, 0);
    EXPECT_EQ(test_game().action.walk_marker_on, 0);
    EXPECT_EQ(hotbar_.selected, -1);
}

TEST_F(CombatMessages, ASkillCooldownReachesTheMatchingSkillSlots) {
    hotbar_ui_set_slot(&hotbar_, 2, HOTBAR_SKILL, "power-strike");
    hotbar_ui_set_slot(&hotbar_, 5, HOTBAR_SKILL, "power-strike");
    // Has the same id as the two skill slots but is a spell slot. The kind has to match along with
    // the id, so its cooldown must stay 0.
    hotbar_ui_set_slot(&hotbar_, 6, HOTBAR_SPELL, "power-strike");
    // The message carries milliseconds and the hot bar keeps seconds: 1500 becomes 1.5.
    Msg m({1500}, {}, {"power-strike"});
    combat_msg_skill_cooldown(m.get(), &ctx_);
    EXPECT_FLOAT_EQ(hotbar_.cooldown[2], 1.5f);
    EXPECT_FLOAT_EQ(hotbar_.cooldown[5], 1.5f);
    EXPECT_FLOAT_EQ(hotbar_.cooldown[6], 0.0f);
    Msg zero({0}, {}, {"power-strike"});
    // A cooldown still running is put in by hand; a message of 0 ms must leave it alone and not
    // cut it short.
    hotbar_.cooldown[2] = 0.25f;
    combat_msg_skill_cooldown(zero.get(), &ctx_);
    EXPECT_FLOAT_EQ(hotbar_.cooldown[2], 0.25f);
}

TEST_F(CombatMessages, AnAttackResultShowsDamageOrMiss) {
    spawn(3000, 12, 10, 1);
    ktest::LogCapture log;
    // Attacker, target, hit flag, damage, hp left and dead flag, in the order the log line below
    // repeats them.
    Msg hit({kLocal, 3000, 1, 12, 88, 0});
    combat_msg_attack_result(hit.get(), &ctx_);
    Msg miss({kLocal, 3000, 0, 0, 88, 0});
    combat_msg_attack_result(miss.get(), &ctx_);
    int damage = 0, missed = 0;
    // The texts float in a global table of slots, so unused ones are skipped. Text and colour are
    // checked together: damage is red, a miss grey, and each must appear exactly once.
    for (const FloatingText &f : test_game().texts.floating) {
        if (!f.active) continue;
        if (strcmp(f.text, "12") == 0 && f.r == 255 && f.g == 60 && f.b == 60) ++damage;
        if (strcmp(f.text, "MISS") == 0 && f.r == 200 && f.g == 200 && f.b == 200) ++missed;
    }
    EXPECT_EQ(damage, 1);
    EXPECT_EQ(missed, 1);
    EXPECT_TRUE(log.contains("attack result: 7 -> 3000, hit=1 dmg=12 hp=88 dead=0"));
    EXPECT_TRUE(log.contains("sounds/default_hit.ogg"));
    EXPECT_TRUE(log.contains("sounds/default_swing.ogg"));
}


/* The sounds played while the log was captured, as "path gain" in order. */
std::vector<std::string> sounds(const ktest::LogCapture &log) {
    std::vector<std::string> out;
    for (const std::string &line : log.lines()) {
        // 10 is the length of "sfx: play ". The last word of the line is cut off at the final
        // space, which leaves the path and its gain, such as "sfx/bash.ogg 0.9".
        const size_t at = line.find("sfx: play ");
        if (at == std::string::npos) continue;
        std::string rest = line.substr(at + 10);
        out.push_back(rest.substr(0, rest.rfind(' ')));
    }
    return out;
}

/* Spells and skills with and without sounds, loaded from files written for the purpose; a spell
   effect strip for "frost" in a scratch package. */
class CombatSpells : public CombatMessages {
protected:
    void SetUp() override {
        CombatMessages::SetUp();
        // This has to hold before anything is written: the paths below are relative, and without
        // the change of directory they would land in the directory the tests were started from. A
        // failed assertion here ends SetUp, and googletest then skips the test body.
        ASSERT_TRUE(cwd_.ok());
        asset_resolve_init(nullptr);
        mkdir("spells", 0755);
        mkdir("skills", 0755);
        // The three spells cover the choices of sound: frost has both, spark just a cast sound and
        // hush none. Each has another school, so the burst's colour also tells which spell was
        // looked up.
        ktest::write_file("spells/frost.json",
                          R"({"id":"frost","school":"water","sounds":{"cast":"sfx/frost_cast.ogg","impact":"sfx/frost_hit.ogg"}})");
        ktest::write_file("spells/spark.json", R"({"id":"spark","school":"wind","sounds":{"cast":"sfx/spark_cast.ogg"}})");
        ktest::write_file("spells/hush.json", R"({"id":"hush","school":"nature"})");
        ASSERT_EQ(spell_defs_load("spells"), 3);
        skill("bash", "sfx/bash.ogg", "sfx/thud.ogg");
        // Both sounds are the same file on purpose, for the case where the impact would repeat the
        // activation.
        skill("shout", "sfx/shout.ogg", "sfx/shout.ogg");
        skill("mend", "", "sfx/mend.ogg");
        ASSERT_EQ(skill_defs_load("skills"), 3);
        // Only frost gets a strip, so the other spells must show their burst without an effect.
        rtest::write_strip("spells/frost/frost", 16, 16, {80});
        spawn(3000, 12, 10, 1);
        // The spawn helper takes no height. A value other than 0 lets the test see that the effect
        // takes the target's z.
        entity_manager_get(3000)->z = 1.5f;
    }
    void TearDown() override {
        spell_effects_clear();
        spell_defs_clear();
        skill_defs_clear();
        CombatMessages::TearDown();
    }
    /* A skill file with every key the loader wants and the two sounds given. */
    static void skill(const std::string &id, const std::string &activate, const std::string &impact) {
        // Id and paths are pasted into the JSON unescaped, so they must not hold quotes or
        // backslashes.
        ktest::write_file("skills/" + id + ".json",
                          R"({"id":")" + id + R"(","name":"S","description":"","skill_type":"active","target_type":"enemy",
            "particle_emitter_id":"","effect_type":"damage","stat_modifier":"","icon_id":"","sound_activate":")" +
                              activate + R"(","sound_impact":")" + impact + R"(","required_level":1,"stamina_cost":1,
            "cooldown_ms":1,"range_tiles":1,"aoe_radius":0,"effect_value":1,"effect_duration_ms":0,"modifier_value":0})");
    }
    /* The colour an emitter at the target starts with, or -1s when none is there. */
    std::vector<float> emitter_colour_at(float x, float y) {
        // Returns the first emitter within 0.001 of the point on both axes. One left by an earlier
        // burst at the same place would be found just as well, so a caller that runs several cases
        // has to empty the particle system between them.
        PARTICLE_SYSTEM *sys = particles_get_system();
        if (sys && sys->emitters)
            list_foreach(node, sys->emitters) {
                const PARTICLE_EMITTER *em = static_cast<const PARTICLE_EMITTER *>(node->ptr);
                if (std::fabs(em->position.x - x) < 1e-3 && std::fabs(em->position.y - y) < 1e-3)
                    return {em->color_start.r, em->color_start.g, em->color_start.b};
            }
        return {-1, -1, -1};
    }
    ktest::TempDir dir_;
    // The order of these two members matters. cwd_ is built from dir_, and as members are
    // destroyed in reverse, the old working directory is restored before the scratch directory
    // goes.
    ktest::ScopedCwd cwd_{dir_.path()};
};

// The start colours expected for each school. Fire belongs to none of the spells written above; it
// is what a spell without a definition falls back to.
const std::vector<float> kWaterStart = {0.4f, 0.8f, 1.0f}, kFireStart = {1.0f, 0.5f, 0.1f},
                         kWindStart = {0.7f, 0.9f, 1.0f}, kNatureStart = {0.2f, 0.7f, 0.2f};

TEST_F(CombatSpells, ASpellEffectAtTheTargetShowsItsSchoolAndPlaysItsImpactElseItsCastSound) {
    struct Case {
        const char *what;
        int target;
        const char *spell; /* nullptr: the message carries none */
        std::vector<std::string> sounds;
        std::vector<float> colour;
        bool effect;
    };
    const Case cases[] = {
        {"impact and cast sounds: the impact", 3000, "frost", {"sfx/frost_hit.ogg 0.9"}, kWaterStart, true},
        {"a cast sound only", 3000, "spark", {"sfx/spark_cast.ogg 0.9"}, kWindStart, false},
        {"no sounds: the default", 3000, "hush", {"sounds/default_spell.ogg 0.7"}, kNatureStart, false},
        {"an unknown spell: fire and the default", 3000, "ghost", {"sounds/default_spell.ogg 0.7"}, kFireStart, false},
        {"an unknown target", 4000, "frost", {}, {-1, -1, -1}, false},
        {"no spell id", 3000, nullptr, {}, {-1, -1, -1}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // All cases burst at the same spot, so the emitters and effects of the one before are
        // dropped first; otherwise the -1 colours and the effect count would be judged on
        // leftovers.
        particles_free();
        particles_init();
        spell_effects_clear();
        ktest::LogCapture log(LOG_DEBUG);
        Msg m = c.spell ? Msg({kLocal, c.target}, {}, {c.spell}) : Msg({kLocal, c.target});
        combat_msg_spell_effect(m.get(), &ctx_);
        EXPECT_EQ(sounds(log), c.sounds);
        // Entity 3000 stands at (12, 10). The cases with an unknown target or no spell id expect
        // -1 here, so neither a burst nor a sound may come from them.
        const std::vector<float> colour = emitter_colour_at(12, 10);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(colour[k], c.colour[k], 1e-4) << "the burst's start colour " << k;
        int effects = 0;
        for (const SpellEffectSlot &e : test_game().spell_effects)
            if (e.active) {
                ++effects;
                EXPECT_FLOAT_EQ(e.x, 12.0f);
                EXPECT_FLOAT_EQ(e.z, 1.5f);
            }
        EXPECT_EQ(effects, c.effect ? 1 : 0) << "the effect's strip, where the package has one";
        // The line is logged even when nothing can be shown, with "?" in place of a spell id that
        // was not sent.
        const std::string said = "spell effect: caster=7 target=" + std::to_string(c.target) + " spell=" + (c.spell ? c.spell : "?");
        EXPECT_TRUE(log.contains(said)) << log.text();
    }
}

TEST_F(CombatSpells, ACastStartPlaysTheSpellsCastSoundAlone) {
    struct Case {
        const char *spell;
        std::vector<std::string> sounds;
    };
    // Unlike a spell effect, a cast start has no default sound: hush, which has none, and ghost,
    // which is unknown, both stay silent.
    const Case cases[] = {{"frost", {"sfx/frost_cast.ogg 0.9"}}, {"hush", {}}, {"ghost", {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.spell);
        ktest::LogCapture log(LOG_DEBUG);
        Msg m({3000}, {1.25}, {c.spell});
        combat_msg_cast_start(m.get(), &ctx_);
        EXPECT_EQ(sounds(log), c.sounds);
        EXPECT_TRUE(log.contains(std::string("cast start: caster=3000 spell=") + c.spell + " time=1.25")) << log.text();
        // The caster stands at (12, 10), so a burst started at the caster would be found there.
        EXPECT_EQ(emitter_colour_at(12, 10)[0], -1) << "nothing else";
    }
}

TEST_F(CombatSpells, ASuccessfulSkillPlaysItsActivationThenItsImpactOnAnotherLiveTarget) {
    // Serves as the user in the row where another entity acts; its sounds must be the same as the
    // local player's.
    spawn(3001, 14, 10, 1);
    struct Case {
        const char *what;
        const char *skill;
        int user, target;
        std::vector<std::string> sounds;
    };
    // The impact follows the activation unless the target is the user, is gone, or the two sounds
    // are the same file. Without an activation sound the impact plays alone. A missing user
    // silences both, even with a live target.
    const Case cases[] = {
        {"on another target", "bash", kLocal, 3000, {"sfx/bash.ogg 0.9", "sfx/thud.ogg 0.9"}},
        {"by another entity", "bash", 3001, 3000, {"sfx/bash.ogg 0.9", "sfx/thud.ogg 0.9"}},
        {"on the user itself", "bash", kLocal, kLocal, {"sfx/bash.ogg 0.9"}},
        {"on a target that is gone", "bash", kLocal, 4000, {"sfx/bash.ogg 0.9"}},
        {"an impact the same as the activation", "shout", kLocal, 3000, {"sfx/shout.ogg 0.9"}},
        {"no activation sound", "mend", kLocal, 3000, {"sfx/mend.ogg 0.9"}},
        {"an unknown skill", "leap", kLocal, 3000, {}},
        {"a user that is gone", "bash", 4001, 3000, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ktest::LogCapture log(LOG_DEBUG);
        // The third integer, 1, marks success, and the reason is sent as an empty string, which
        // must not be mistaken for a failure to tell.
        Msg m({c.user, c.target, 1}, {0.5}, {c.skill, ""});
        combat_msg_skill_use_result(m.get(), &ctx_);
        EXPECT_EQ(sounds(log), c.sounds);
        EXPECT_TRUE(notices(log).empty());
    }
}

TEST_F(CombatMessages, AStatAssignResultUpdatesBothWindowsAndAFailureSaysWhy) {
    // The message carries the stat's total, and the windows keep the distributed part beside the
    // base. With a base of 10, a total of 13 leaves 13 - 10 = 3.
    inventory_.base_stats[2] = 10, stats_.base[2] = 10;
    struct Case {
        const char *what;
        int ok;
        const char *reason; /* nullptr: none in the message */
        int distributed;
        const char *warning, *notice;
    };
    // The rows share the fixture's state and run in order: the accepted one sets the 3 that the
    // refusals after it expect to find. An empty reason and a missing one give the same notice but
    // differ in the log, where the missing one reads "unknown".
    const Case cases[] = {
        {"accepted", 1, "", 3, nullptr, nullptr},
        {"refused with a reason", 0, "Not enough points", 3, "stat assign failed: Not enough points", "Not enough points"},
        {"refused with an empty one", 0, "", 3, "stat assign failed: ", "No stat points"},
        {"refused without one", 0, nullptr, 3, "stat assign failed: unknown", "No stat points"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ktest::LogCapture log(LOG_DEBUG);
        /* Strength (index 2) to 13 with 4 points left; a refusal changes nothing. */
        Msg m = c.reason ? Msg({c.ok, 2, 13, 4}, {}, {c.reason}) : Msg({c.ok, 2, 13, 4});
        combat_msg_stat_assign_result(m.get(), &ctx_);
        EXPECT_EQ(inventory_.distributed[2], c.distributed) << "the bag's copy";
        EXPECT_EQ(stats_.distributed[2], c.distributed) << "the stats window's";
        EXPECT_EQ(inventory_.unspent, 4);
        EXPECT_EQ(stats_.unspent, 4);
        const std::vector<std::string> shown = notices(log);
        // An accepted assignment is silent: no notice and no warning, just the new numbers in both
        // windows.
        if (!c.notice) {
            EXPECT_TRUE(shown.empty());
            EXPECT_FALSE(log.contains("stat assign failed"));
            continue;
        }
        EXPECT_EQ(shown, std::vector<std::string>{c.notice});
        EXPECT_TRUE(log.contains(std::string("WARNING:")) && log.contains(c.warning)) << log.text();
    }
}

TEST_F(CombatMessages, ARebirthResultIsLoggedAndAFailureShownWithItsReason) {
    struct Case {
        const char *what;
        int ok;
        const char *reason;
        const char *line, *notice;
    };
    // The second integer is the new rebirth count, the 3 in "Now R3". A success is logged but
    // brings no notice from this handler.
    const Case cases[] = {
        {"done", 1, "", "Rebirth successful! Now R3", nullptr},
        {"refused with a reason", 0, "Level 50 needed", "Rebirth failed: Level 50 needed", "Level 50 needed"},
        {"refused without one", 0, nullptr, "Rebirth failed: unknown", "Cannot rebirth yet"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ktest::LogCapture log(LOG_DEBUG);
        // Without a reason the message holds nothing but the result flag, so the count is missing
        // too. The log then says "unknown", while the player gets the fixed text "Cannot rebirth
        // yet".
        Msg m = c.reason ? Msg({c.ok, 3}, {}, {c.reason}) : Msg({c.ok});
        combat_msg_rebirth_result(m.get(), &ctx_);
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        EXPECT_EQ(notices(log), c.notice ? std::vector<std::string>{c.notice} : std::vector<std::string>{});
    }
}

}  // namespace
