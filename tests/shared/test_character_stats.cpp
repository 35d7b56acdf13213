/*
 * Pins down the arithmetic of character stats and combat: derived values, pools, regeneration, hit
 * rolls, damage, spells and clothing totals. Combat draws its random numbers through a replaceable
 * function, so a test queues exact rolls in g_rolls and then calls the resolver, which takes them
 * from the front. The fixture installs that function before a test, and afterwards checks that the
 * queue is empty and puts the tuning values back. Rolls and tuning are shared by the whole
 * process, so the number and order of rolls is itself part of what is tested. Most expected
 * numbers are written out as literals, so changing a formula or a default means changing the
 * tables here.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "character_stats.h"
#include "clothes.h"
#include "k_def_test_util.h"
#include "k_test_support.h"

namespace {

/* The rolls a test scripts, handed out in order; running out fails the test. */
std::deque<int> g_rolls;
// The 0 returned on an empty queue merely lets the call finish; the recorded failure is what
// reports the extra roll. Rolls are handed out raw, so a scripted value may exceed the range the
// combat code reduces it to.
int scripted_roll() {
    if (g_rolls.empty()) {
        ADD_FAILURE() << "more rolls asked for than scripted";
        return 0;
    }
    const int r = g_rolls.front();
    g_rolls.pop_front();
    return r;
}

class Stats : public ::testing::Test {
protected:
    void SetUp() override {
        g_rolls.clear();
        combat_set_rand(scripted_roll);
    }
    void TearDown() override {
        // Leftover rolls fail here and missing ones fail in scripted_roll, so together they fix
        // the exact number of rolls a test consumes.
        EXPECT_TRUE(g_rolls.empty()) << g_rolls.size() << " scripted rolls left over";
        combat_set_rand(nullptr);
        /* back to the defaults */
        stats_set_tuning(40, 1.8f, 40, 5, 6.0f);
        combat_set_tuning(0.005f, 1.5f);
    }
    // With the default arguments each attribute modifier is 0 and the pools are 60 hp, 40 mana and
    // 90 stamina, which the expected values below build on.
    static CharacterStats fighter(int str = 10, int dex = 10, int con = 10) {
        CharacterStats s;
        stats_init(&s, str, dex, con, 10, 10, 10);
        return s;
    }
};

TEST_F(Stats, DerivedValuesOfOneAttribute) {
    struct Case { int v, mod, hp_max, mana_max; float hp_regen, mana_regen; int stamina_max; };
    // The modifier is (v - 10) / 2 cut toward zero, so 9 gives 0 and 3 gives -3, not -4. The
    // maxima fit 50 + v + 4 * mod for hp, with a floor of 30, and 30 + v + 4 * mod for mana, with
    // a floor of 20: for 12 that is 50 + 12 + 4 = 66 and 46. Regeneration fits 1 + 0.5 * mod and
    // 0.8 + 0.4 * mod, not below 0.2. The INT_MIN row needs arithmetic wider than int, because v -
    // 10 does not fit.
    const Case cases[] = {
        {10, 0, 60, 40, 1.0f, 0.8f, 90},   {3, -3, 41, 21, 0.2f, 0.2f, 55},  {7, -1, 53, 33, 0.5f, 0.4f, 75},
        {8, -1, 54, 34, 0.5f, 0.4f, 80},   {9, 0, 59, 39, 1.0f, 0.8f, 85},   {11, 0, 61, 41, 1.0f, 0.8f, 95},
        {12, 1, 66, 46, 1.5f, 1.2f, 100},  {0, -5, 30, 20, 0.2f, 0.2f, 40},  {-20, -15, 30, 20, 0.2f, 0.2f, 40},
        {INT_MAX, 1073741818, INT_MAX, INT_MAX, 5.368709e8f, 4.2949673e8f, INT_MAX},
        {INT_MIN, -1073741829, 30, 20, 0.2f, 0.2f, 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(stats_attr_mod(c.v), c.mod);
        EXPECT_EQ(stats_hp_max(c.v), c.hp_max);
        EXPECT_EQ(stats_mana_max(c.v), c.mana_max);
        EXPECT_FLOAT_EQ(stats_hp_regen(c.v), c.hp_regen);
        EXPECT_FLOAT_EQ(stats_mana_regen(c.v), c.mana_regen);
        EXPECT_EQ(stats_stamina_max(c.v), c.stamina_max);
    }
}

TEST_F(Stats, ExperienceCurveDefaults) {
    struct Case { int level, xp; };
    // The curve is level to the power 1.8, times 40, cut to an int: level 2 gives 3.48 * 40 = 139.
    // Levels of 1 and below cost 0, and results beyond the int range stay at INT_MAX.
    for (const Case &c : {Case{2, 139}, Case{3, 288}, Case{5, 724}, Case{10, 2523}, Case{1, 0}, Case{0, 0}, Case{-7, 0},
                          Case{INT_MIN, 0}, Case{20000, INT_MAX}, Case{1000000, INT_MAX}, Case{INT_MAX, INT_MAX}})
        EXPECT_EQ(stats_xp_for_level(c.level), c.xp) << c.level;
}

/* python3 computes int(pow(L, x) * 40) with x the single-precision 1.8; every level from 2 to
   20000 agrees, and from where the value passes the int range it is held at INT_MAX. */
TEST_F(Stats, ExperienceCurveMatchesPython) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 not installed";
    // The single \n escapes become real line breaks between Python statements, while the doubled
    // backslash reaches Python as an escape inside its own string.
    const std::string script =
        "python3 -c 'import struct\n"
        "x = struct.unpack(\"f\", struct.pack(\"f\", 1.8))[0]\n"
        "print(\"\\n\".join(str(min(int(pow(L, x) * 40), 2**31 - 1)) for L in range(2, 20001)))'";
    std::string out;
    ASSERT_EQ(ktest::run_command(script, &out), 0);
    std::istringstream in(out);
    int level = 2, held = 0;
    for (std::string line; std::getline(in, line); ++level) {
        const long long want = std::stoll(line);
        if (want == INT_MAX) ++held;
        ASSERT_EQ(stats_xp_for_level(level), want) << "level " << level;
    }
    // Guards against a script that prints too little: the loop would otherwise pass after
    // comparing few levels or none. Starting from 2, the 19999 expected lines leave the counter at
    // 20001.
    EXPECT_EQ(level, 20001);
    EXPECT_GT(held, 0); /* the range reaches past the int limit */
    // The limit is reached near level 19700, so a few hundred held values are expected; many more
    // would mean that the comparison mostly tested the cap.
    EXPECT_LT(held, 1000);
}

TEST_F(Stats, TuningTakesOnlyValuesAboveZero) {
    // Arguments are judged one by one, and a refused one leaves its old value in place. NaN has to
    // be refused as well, although a plain "is it <= 0" test would let it through.
    stats_set_tuning(0, 0.0f, 0, 0, 0.0f);
    stats_set_tuning(-5, -1.0f, -40, -5, NAN);
    combat_set_tuning(-0.1f, 0.0f);
    combat_set_tuning(NAN, NAN);
    // The reference stays bound to the live tuning, which is why the later checks on t see the
    // changes made by further setter calls.
    const StatsTuning &t = *stats_tuning();
    EXPECT_EQ(t.xp_base, 40);
    EXPECT_FLOAT_EQ(t.xp_exp, 1.8f);
    EXPECT_EQ(t.stamina_base, 40);
    EXPECT_EQ(t.stamina_per_con, 5);
    EXPECT_FLOAT_EQ(t.stamina_regen, 6.0f);
    EXPECT_FLOAT_EQ(t.resist_per_con, 0.005f);
    EXPECT_FLOAT_EQ(t.crit_multiplier, 1.5f);

    // The zeros keep the stamina base at 40, so con 10 gives 40 + 10 * 10 = 140, while level 3
    // costs 3 * 3 * 100 = 900.
    stats_set_tuning(100, 2.0f, 0, 10, 0.0f);
    EXPECT_EQ(stats_xp_for_level(3), 900);
    EXPECT_EQ(stats_stamina_max(10), 140);
    // Unlike the other values, the resistance per con may be exactly 0; a negative one was refused
    // above.
    combat_set_tuning(0.0f, 2.0f);
    EXPECT_EQ(t.resist_per_con, 0.0f);
    EXPECT_EQ(t.crit_multiplier, 2.0f);
    // Infinity counts as above zero and is accepted, so the curve has to hold the infinite result
    // at INT_MAX.
    stats_set_tuning(40, INFINITY, 40, 5, 6.0f);
    EXPECT_EQ(stats_xp_for_level(2), INT_MAX);
}

TEST_F(Stats, InitDerivesFullPools) {
    CharacterStats s;
    // Filling the struct with a non-zero pattern first exposes a field that stats_init leaves
    // unset, since it would not read as 0 or 1 below.
    memset(&s, 0x6b, sizeof s);
    stats_init(&s, 14, 12, 14, 8, 16, 10);
    EXPECT_EQ(s.mod_str, 2);
    EXPECT_EQ(s.mod_int, -1);
    EXPECT_EQ(s.mod_wis, 3);
    EXPECT_EQ(s.hp, 72);
    EXPECT_EQ(s.hp_max, 72);
    EXPECT_EQ(s.mana, 34);
    EXPECT_EQ(s.stamina, 110);
    EXPECT_FLOAT_EQ(s.mana_regen, 2.0f);
    EXPECT_FLOAT_EQ(s.stamina_regen, 6.0f);
    EXPECT_EQ(s.next_hit_mult, 1.0f);
    EXPECT_EQ(s.dodge, 0.0f);
    EXPECT_EQ(s.invulnerable, 0);
    EXPECT_EQ(s.hp_regen_acc, 0.0f);

    // Bonuses are added to the base values before anything is derived: con 10 + 4 = 14 gives 72
    // hp. The last bonus would overflow when added to 10, so the sum has to stop at INT_MAX. A
    // null bonus array counts as no bonus.
    const int base[6] = {10, 10, 10, 10, 10, 10}, bonus[6] = {4, 0, 4, -2, 6, INT_MAX};
    CharacterStats t;
    stats_init_from(&t, base, bonus);
    EXPECT_EQ(t.str, 14);
    EXPECT_EQ(t.intel, 8);
    EXPECT_EQ(t.cha, INT_MAX);
    EXPECT_EQ(t.hp_max, 72);
    stats_init_from(&t, base, nullptr);
    EXPECT_EQ(t.str, 10);
    EXPECT_EQ(t.hp, 60);
    stats_init(nullptr, 1, 2, 3, 4, 5, 6);
    stats_init_from(nullptr, base, bonus);
    EXPECT_EQ(stats_derive(nullptr), nullptr);
    // Deriving is a full reset and not a refresh: it revives the character and refills hp.
    // stats_recompute is the call that preserves pool levels.
    t.dead = 1;
    t.hp = 0;
    EXPECT_EQ(stats_derive(&t), &t);
    EXPECT_EQ(t.dead, 0);
    EXPECT_EQ(t.hp, 60);
}

TEST_F(Stats, RecomputeKeepsPoolsInProportionAndAddsEffectBonuses) {
    CharacterStats s = fighter();
    // Half of 60 must become half of 72, which is 36. Changing con alone has no effect until the
    // recompute, which still finds the old maximum in the struct and scales from it.
    s.hp = 30;
    s.mana = 40;
    s.con = 14;
    stats_recompute(&s, nullptr);
    EXPECT_EQ(s.hp_max, 72);
    EXPECT_EQ(s.hp, 36);
    EXPECT_EQ(s.stamina, 110);    /* was full: 90 of 90 */
    EXPECT_EQ(s.mana, 40);        /* maximum unchanged */

    StatusEffectSet set;
    status_set_init(&set, 1);
    StatusEffect might;
    status_effect_init(&might);
    snprintf(might.key, sizeof might.key, "might");
    might.stacks = 2;
    might.duration_ms = 1000;
    // Modifiers are multiplied by the stack count before being cut to a whole number: 2 * 1.6 =
    // 3.2 gives 3, whereas cutting first would give 2.
    might.modifiers[STAT_MOD_STR] = 1.6f;         /* 3.2 in total: +3 */
    might.modifiers[STAT_MOD_CON] = -2.6f;        /* -5.2: -5, maxima untouched */
    might.modifiers[STAT_MOD_HP_REGEN] = 0.25f;
    might.modifiers[STAT_MOD_WEAPON_DMG_MULT] = 0.5f;
    might.modifiers[STAT_MOD_SPELL_DMG_MULT] = -0.25f;
    ASSERT_EQ(status_effect_apply(&set, &might, 0, nullptr), STATUS_APPLY_ADDED);
    s.next_hit_mult = 3.0f;
    stats_recompute(&s, &set);
    EXPECT_EQ(s.mod_str, 3);
    // Con 14 alone gives +2, and the effect takes 5 away. The maximum and the base regeneration
    // still come from the attribute itself: 1 + 0.5 * 2 = 2, plus 2 * 0.25 from the effect, makes
    // 2.5.
    EXPECT_EQ(s.mod_con, -3);
    EXPECT_EQ(s.hp_max, 72);
    EXPECT_EQ(s.hp, 36);
    EXPECT_FLOAT_EQ(s.hp_regen, 2.5f);
    EXPECT_FLOAT_EQ(s.weapon_dmg_mult, 2.0f);
    EXPECT_FLOAT_EQ(s.spell_dmg_mult, 0.5f);
    // The pending one-hit multiplier is not derived from effects, so a recompute must leave it
    // alone or a prepared strike would be lost.
    EXPECT_EQ(s.next_hit_mult, 3.0f);

    /* Effects gone: multipliers back to 1, modifiers from the attributes again. */
    stats_recompute(&s, nullptr);
    EXPECT_EQ(s.mod_str, 0);
    EXPECT_EQ(s.weapon_dmg_mult, 1.0f);

    /* A pool above a lowered maximum is cut to it; a maximum of 0 before is not scaled from. */
    s.con = 3;
    stats_recompute(&s, nullptr);
    EXPECT_EQ(s.hp_max, 41);
    EXPECT_EQ(s.hp, 21); /* trunc(36 * 41 / 72 + 0.5) */
    s.hp_max = 0;
    s.hp = 500;
    stats_recompute(&s, nullptr);
    EXPECT_EQ(s.hp, 41);
    stats_recompute(nullptr, &set);
}

TEST_F(Stats, RegenerationCarriesFractionsAndWaitsAfterDamage) {
    CharacterStats s = fighter();
    s.hp = 10;
    s.hp_regen = 0.3f;
    // Mana and stamina are full, so the return value reports hp changes alone. The carry grows
    // 0.3, 0.6, 0.9, 1.2; the fourth tick pays out one point and keeps 0.2.
    s.mana = s.mana_max;
    s.stamina = s.stamina_max;
    std::vector<int> changed;
    for (int tick = 0; tick < 4; ++tick) changed.push_back(stats_regen_tick(&s, 1.0f, 100.0));
    EXPECT_EQ(changed, (std::vector<int>{0, 0, 0, 1}));
    EXPECT_EQ(s.hp, 11);
    EXPECT_NEAR(s.hp_regen_acc, 0.2f, 1e-5f);

    stats_mark_damaged(&s, 200.0);
    s.mana = 5;
    s.stamina_regen_acc = 0.7f; /* a full pool's carry is dropped */
    s.mana_regen_acc = 0.4f;    /* a pool still filling keeps it */
    // Regeneration resumes exactly 5 seconds after damage, so 204.9 still waits. The 10 seconds
    // passed in this call are not credited later.
    EXPECT_EQ(stats_regen_tick(&s, 10.0f, 204.9), 0);
    EXPECT_EQ(s.hp, 11);
    EXPECT_EQ(s.mana, 5);
    EXPECT_EQ(s.stamina_regen_acc, 0.0f);
    EXPECT_FLOAT_EQ(s.mana_regen_acc, 0.4f);
    EXPECT_EQ(stats_regen_tick(&s, 10.0f, 205.0), 1);
    // 0.3 * 10 plus the 0.2 carried from before gives 3.2, so 3 points are added to 11.
    EXPECT_EQ(s.hp, 14);
    EXPECT_EQ(s.mana, 13); /* 0.8 * 10 + 0.4 */

    /* A current time of 0 or less does not wait. */
    stats_mark_damaged(&s, 0.0);
    // The change comes from mana: its 0.4 carry plus 0.8 reaches 1.2, while hp only gets to 0.5.
    EXPECT_EQ(stats_regen_tick(&s, 1.0f, 0.0), 1);
    /* Capped at the maximum, however long the pause. */
    EXPECT_EQ(stats_regen_tick(&s, 1e30f, -1.0), 1);
    EXPECT_EQ(s.hp, s.hp_max);
    EXPECT_EQ(s.mana, s.mana_max);
    EXPECT_EQ(stats_regen_tick(&s, 1.0f, -1.0), 0);
    /* A pause too long to measure regenerates nothing, and leaves the carry usable. */
    s.hp = 10;
    EXPECT_EQ(stats_regen_tick(&s, INFINITY, -1.0), 0);
    // An infinite or NaN carry would spoil later ticks, so it must be back at 0; the next call
    // shows that by adding exactly 3.
    EXPECT_EQ(s.hp_regen_acc, 0.0f);
    EXPECT_EQ(stats_regen_tick(&s, 10.0f, -1.0), 1); /* 0.3 per second */
    EXPECT_EQ(s.hp, 13);
    s.dead = 1;
    s.hp = 0;
    EXPECT_EQ(stats_regen_tick(&s, 100.0f, 500.0), 0);
    EXPECT_EQ(s.hp, 0);
    EXPECT_EQ(stats_regen_tick(nullptr, 1.0f, 1.0), 0);
}

TEST_F(Stats, HealRestoreAndSpend) {
    CharacterStats s = fighter();
    s.hp = 50;
    s.mana = 10;
    s.stamina = 5;
    struct Case { int amount, gained, hp_after; };
    // The cases share one character and run in order: 50 rises to 54, then 100 is cut to the 6
    // points still lacking. The return value is what was gained, not what was asked for.
    for (const Case &c : {Case{0, 0, 50}, Case{-4, 0, 50}, Case{4, 4, 54}, Case{100, 6, 60}, Case{1, 0, 60}}) {
        EXPECT_EQ(stats_heal(&s, c.amount), c.gained) << c.amount;
        EXPECT_EQ(s.hp, c.hp_after) << c.amount;
    }
    s.hp = 1;
    // Adding INT_MAX to 1 directly would overflow, so the gain has to be limited by the room left,
    // 60 - 1 = 59.
    EXPECT_EQ(stats_heal(&s, INT_MAX), 59);
    EXPECT_EQ(stats_restore_mana(&s, 25), 25);
    EXPECT_EQ(stats_restore_mana(&s, 25), 5);
    EXPECT_EQ(stats_restore_stamina(&s, 3), 3);
    // Spending is all or nothing: 41 from a pool of 40 takes nothing, and the next call can still
    // spend the full 40. Amounts of 0 or less report 0 and leave the pool unchanged, so a negative
    // cost cannot add mana.
    EXPECT_EQ(stats_spend_mana(&s, 41), 0);
    EXPECT_EQ(stats_spend_mana(&s, 40), 1);
    EXPECT_EQ(s.mana, 0);
    EXPECT_EQ(stats_spend_stamina(&s, 8), 1);
    EXPECT_EQ(stats_spend_stamina(&s, 1), 0);
    EXPECT_EQ(stats_spend_stamina(&s, 0), 0);
    EXPECT_EQ(stats_spend_mana(&s, -3), 0);
    EXPECT_EQ(s.mana, 0);
    s.dead = 1;
    EXPECT_EQ(stats_heal(&s, 5), 0);
    EXPECT_EQ(stats_restore_mana(&s, 5), 0);
    EXPECT_EQ(stats_heal(nullptr, 5), 0);
    EXPECT_EQ(stats_spend_mana(nullptr, 1), 0);
}

/* The thresholds through the random source: a roll one below the chance hits, the chance itself
   does not. */
TEST_F(Stats, HitRollThresholds) {
    struct Case { int a, d, p; float dodge; std::vector<int> rolls; int hit; };
    // The chance is 50 + 2 * (a - d - p), held between 5 and 95, against the roll modulo 100: a =
    // 2 gives 54, so 53 and 153 hit. A dodge above 0 takes a roll of its own first, modulo 10000
    // and capped at 0.95: 0.25 dodges below 2500. Dodging ends the attack without a second roll,
    // and a dodge of 0, below 0 or NaN takes no dodge roll.
    const Case cases[] = {
        {2, 0, 0, 0.0f, {53}, 1},          {2, 0, 0, 0.0f, {54}, 0},          {2, 0, 0, 0.0f, {153}, 1},
        {30, 0, 0, 0.0f, {94}, 1},         {30, 0, 0, 0.0f, {95}, 0},         {-30, 0, 0, 0.0f, {4}, 1},
        {-30, 0, 0, 0.0f, {5}, 0},         {2, 0, 3, 0.0f, {47}, 1},          {2, 0, 3, 0.0f, {48}, 0},
        {0, 0, 0, 0.25f, {2499}, 0},       {0, 0, 0, 0.25f, {2500, 49}, 1},   {0, 0, 0, 0.25f, {12499}, 0},
        {0, 0, 0, 2.0f, {9499}, 0},        {0, 0, 0, 2.0f, {9500, 0}, 1},     {0, 0, 0, -1.0f, {49}, 1},
        {INT_MAX, INT_MIN, INT_MIN, 0.0f, {94}, 1}, {INT_MIN, INT_MAX, INT_MAX, 0.0f, {5}, 0},
        {0, 0, 0, NAN, {49}, 1},
    };
    for (const Case &c : cases) {
        g_rolls.assign(c.rolls.begin(), c.rolls.end());
        EXPECT_EQ(combat_roll_hit(c.a, c.d, c.p, c.dodge), c.hit) << c.a << " " << c.d << " " << c.p << " " << c.dodge
                                                                  << " roll " << c.rolls[0];
        // Catches a dodge roll taken without need or a hit roll taken after a dodge; the clear
        // below then keeps one failing case from being reported again in TearDown.
        EXPECT_TRUE(g_rolls.empty());
        g_rolls.clear();
    }
}

TEST_F(Stats, WeaponDamageFloorAndArmour) {
    WeaponDef sword{};
    sword.damage_min = 5;
    sword.damage_max = 9;
    struct Case { int weapon_roll, armour, damage; };
    // Damage is 5 + roll % 5, plus 2 for str 14, minus armour, but at least two fifths of the
    // value before armour, rounded up. A roll of 4 against armour 20 gives raw 11 and a floor of
    // (2 * 11 + 4) / 5 = 5. Negative armour adds damage: 5 + 2 + 5 = 12.
    const Case cases[] = {{0, 3, 4}, {4, 3, 8}, {9, 3, 8}, {2, 3, 6}, {0, 20, 3}, {4, 20, 5}, {2, 20, 4}, {0, -5, 12}};
    for (const Case &c : cases) {
        CharacterStats a = fighter(14), d = fighter();
        g_rolls = {0, c.weapon_roll}; /* hit, then the weapon's roll */
        CombatResult r;
        ASSERT_EQ(combat_resolve_attack(&r, &a, &d, &sword, c.armour), &r);
        EXPECT_EQ(r.hit, 1);
        EXPECT_EQ(r.reserved, 0);
        EXPECT_EQ(r.damage, c.damage) << c.weapon_roll << " vs armour " << c.armour;
        EXPECT_EQ(r.target_hp, 60 - c.damage);
        EXPECT_EQ(r.target_killed, 0);
    }
    /* Unarmed: 1 to 3; a weapon without a range takes its minimum without a roll. */
    CharacterStats a = fighter(), d = fighter();
    CombatResult r;
    g_rolls = {0, 5};
    combat_resolve_attack(&r, &a, &d, nullptr, 0);
    EXPECT_EQ(r.damage, 3);
    WeaponDef fixed{};
    fixed.damage_min = fixed.damage_max = 7;
    g_rolls = {0};
    combat_resolve_attack(&r, &a, &d, &fixed, 0);
    EXPECT_EQ(r.damage, 7);
    /* The widest damage range does not overflow. */
    WeaponDef wild{};
    wild.damage_min = INT_MIN;
    wild.damage_max = INT_MAX;
    // Where RAND_MAX is 2147483647, the roll gives INT_MIN + RAND_MAX = -1, and subtracting an
    // armour of INT_MIN yields exactly INT_MAX. The range itself spans 2^32 values, so its size
    // does not fit an int either.
    g_rolls = {0, RAND_MAX};
    combat_resolve_attack(&r, &a, &d, &wild, INT_MIN);
    EXPECT_EQ(r.damage, INT_MAX);
    EXPECT_EQ(d.dead, 1);
}

TEST_F(Stats, ResistanceAndDeath) {
    struct Case { float resist; int con, hit, applied; };
    // The con modifier adds 0.005 per point to the resistance: con 18 gives 0.5 + 0.02, so 10 *
    // 0.48 = 4.8 is cut to 4. Even an excessive resistance lets 1 point of a positive hit through.
    // A negative hit skips the reduction and raises hp.
    const Case cases[] = {{0.5f, 18, 10, 4}, {2.0f, 10, 10, 1}, {0.0f, 18, 10, 9}, {0.0f, 10, 10, 10},
                          {0.3f, 4, 10, 7},  {0.0f, 10, -5, -5}, {0.99f, 10, 0, 0}};
    for (const Case &c : cases) {
        CharacterStats t = fighter(10, 10, c.con);
        t.resist = c.resist;
        const int hp = t.hp;
        EXPECT_EQ(combat_apply_damage(&t, c.hit), c.applied) << c.resist << " con " << c.con << " hit " << c.hit;
        EXPECT_EQ(t.hp, hp - c.applied);
    }
    CharacterStats t = fighter();
    t.hp = 5;
    // The return value is the full damage after resistance, not the 5 hp that were left to lose.
    EXPECT_EQ(combat_apply_damage(&t, 12), 12);
    EXPECT_EQ(t.hp, 0);
    EXPECT_EQ(t.dead, 1);
    EXPECT_EQ(combat_apply_damage(&t, 3), 0); /* dead */
    CharacterStats god = fighter();
    god.invulnerable = 1;
    EXPECT_EQ(combat_apply_damage(&god, 50), 0);
    EXPECT_EQ(god.hp, 60);
    EXPECT_EQ(combat_apply_damage(nullptr, 5), 0);
    CharacterStats healed = fighter();
    // Subtracting INT_MIN from hp would overflow, so the new hp is held at INT_MAX.
    healed.hp = INT_MAX - 1;
    EXPECT_EQ(combat_apply_damage(&healed, INT_MIN), INT_MIN);
    EXPECT_EQ(healed.hp, INT_MAX);
}

TEST_F(Stats, MultipliersCriticalsAndReflection) {
    WeaponDef club{};
    club.damage_min = club.damage_max = 4; /* raw 4, floor 2 */
    CombatResult r;
    {
        CharacterStats a = fighter(), d = fighter();
        a.next_hit_mult = 2.0f;
        g_rolls = {0};
        combat_resolve_attack(&r, &a, &d, &club, 0);
        EXPECT_EQ(r.damage, 8);
        EXPECT_EQ(a.next_hit_mult, 1.0f);
        g_rolls = {0};
        combat_resolve_attack(&r, &a, &d, &club, 0);
        EXPECT_EQ(r.damage, 4); /* only the first hit */
    }
    struct Case { float next, weapon, crit; std::vector<int> rolls; int damage; };
    // The raw 4 is multiplied by the next-hit and weapon multipliers, then by 1.5 on a critical,
    // with a minimum of 1. The critical roll comes last and is taken when the chance is above 0:
    // 0.1 means a roll below 1000 of 10000, and the chance is capped at 0.95. Oversized, infinite
    // and NaN products end at INT_MAX, as converting them to int directly would be undefined.
    const Case cases[] = {
        {1.0f, 1.25f, 0.0f, {0}, 5},              {1.0f, 0.1f, 0.0f, {0}, 1},          {1.0f, -3.0f, 0.0f, {0}, 1},
        {1.5f, 1.5f, 0.0f, {0}, 9},               {1.0f, 1.0f, 0.1f, {0, 999}, 6},     {1.0f, 1.0f, 0.1f, {0, 1000}, 4},
        {1.0f, 1.0f, 5.0f, {0, 9499}, 6},         {1.0f, 1.0f, 5.0f, {0, 9500}, 4},    {1.0f, 1e30f, 0.0f, {0}, INT_MAX},
        {1.0f, NAN, 0.0f, {0}, INT_MAX},          {INFINITY, 1.0f, 0.0f, {0}, INT_MAX},
    };
    for (const Case &c : cases) {
        CharacterStats a = fighter(), d = fighter();
        a.next_hit_mult = c.next;
        a.weapon_dmg_mult = c.weapon;
        a.crit_chance = c.crit;
        g_rolls.assign(c.rolls.begin(), c.rolls.end());
        combat_resolve_attack(&r, &a, &d, &club, 0);
        EXPECT_EQ(r.damage, c.damage) << c.next << " " << c.weapon << " " << c.crit;
    }
    combat_set_tuning(0.005f, 0.5f); /* a critical multiplier below 1 counts as 1 */
    {
        CharacterStats a = fighter(), d = fighter();
        a.crit_chance = 1.0f;
        g_rolls = {0, 0};
        combat_resolve_attack(&r, &a, &d, &club, 0);
        EXPECT_EQ(r.damage, 4);
    }
    /* Reflection: a share of the damage dealt (before the defender's resistance) goes back. */
    struct Reflect { float reflect; int damage, attacker_hp; };
    // r.damage stays 4 although a resistance of 0.5 costs the defender just 2 hp. Half of that 4
    // sends 2 back, 0.2 gives 0.8 and is cut to 0, and the oversized share is capped so that 3
    // return. A negative share must not heal the attacker.
    for (const Reflect &c : {Reflect{0.5f, 4, 58}, Reflect{0.2f, 4, 60}, Reflect{3.0f, 4, 57}, Reflect{-1.0f, 4, 60}}) {
        CharacterStats a = fighter(), d = fighter();
        d.reflect = c.reflect;
        d.resist = 0.5f;
        g_rolls = {0};
        combat_resolve_attack(&r, &a, &d, &club, 0);
        EXPECT_EQ(r.damage, c.damage);
        EXPECT_EQ(r.target_hp, 58);
        EXPECT_EQ(a.hp, c.attacker_hp) << c.reflect;
    }
    CharacterStats a = fighter(), d = fighter();
    d.reflect = 0.9f;
    d.hp = 3;
    g_rolls = {0};
    combat_resolve_attack(&r, &a, &d, &club, 0);
    EXPECT_EQ(r.target_killed, 1);
    EXPECT_EQ(r.target_hp, 0);
    EXPECT_EQ(a.hp, 60); /* a dead defender reflects nothing */
}

TEST_F(Stats, MissesAndRefusedAttacks) {
    CharacterStats a = fighter(), d = fighter();
    CombatResult r;
    // Equal fighters have a chance of 50, so a roll of 50 is the lowest miss; no damage roll
    // follows.
    g_rolls = {50};
    combat_resolve_attack(&r, &a, &d, nullptr, 0);
    EXPECT_EQ(r.hit, 0);
    EXPECT_EQ(r.damage, 0);
    EXPECT_EQ(r.target_hp, 60);
    d.dodge = 0.5f;
    g_rolls = {4999};
    combat_resolve_attack(&r, &a, &d, nullptr, 0);
    EXPECT_EQ(r.hit, 0);
    EXPECT_EQ(d.hp, 60);
    /* No rolls at all when one side is missing or dead. */
    a.dead = 1;
    // The queue is empty here, so one stray roll would fail the test. The result is still filled
    // in: it carries the target's current hp, or 0 when there is no target.
    combat_resolve_attack(&r, &a, &d, nullptr, 0);
    EXPECT_EQ(r.hit, 0);
    EXPECT_EQ(r.target_hp, 60);
    combat_resolve_attack(&r, nullptr, &d, nullptr, 0);
    EXPECT_EQ(r.target_hp, 60);
    combat_resolve_attack(&r, &d, nullptr, nullptr, 0);
    EXPECT_EQ(r.target_hp, 0);
    EXPECT_EQ(combat_resolve_attack(nullptr, &d, &d, nullptr, 0), nullptr);
    /* An invulnerable target is hit for nothing. */
    CharacterStats b = fighter(), god = fighter();
    god.invulnerable = 1;
    g_rolls = {0, 2};
    combat_resolve_attack(&r, &b, &god, nullptr, 0);
    EXPECT_EQ(r.hit, 1);
    EXPECT_EQ(r.target_hp, 60);
}

TEST_F(Stats, SpellsRollWithAPenaltyAndScaleWithTheCaster) {
    CharacterStats caster = fighter(10, 16), target = fighter(10, 10);
    CombatResult r;
    /* penalty trunc(9.9 / 3) = 3: chance 2 * (3 - 0 - 3) + 50 = 50 */
    g_rolls = {49};
    combat_resolve_spell(&r, &caster, &target, 10, 2, 9.9f, 4);
    EXPECT_EQ(r.hit, 1);
    EXPECT_EQ(r.damage, 11); /* 10 + 2 + 3 - 4 */
    g_rolls = {50};
    combat_resolve_spell(&r, &caster, &target, 10, 2, 9.9f, 4);
    EXPECT_EQ(r.hit, 0);
    caster.next_hit_mult = 2.0f;
    g_rolls = {0};
    // The floor is applied before the next-hit multiplier, so 6 becomes 12.
    combat_resolve_spell(&r, &caster, &target, 10, 2, 0.0f, 40); /* the floor: (2 * 15 + 4) / 5 = 6 */
    EXPECT_EQ(r.damage, 12);
    EXPECT_EQ(combat_resolve_spell(nullptr, &caster, &target, 1, 1, 0, 0), nullptr);

    struct Case { float mult; bool with; int percent, amount, want; };
    // The amount is scaled by (100 + percent) / 100 and by the caster's multiplier, where a null
    // caster counts as 1. Here 3 * 1.25 = 3.75 becomes 4 instead of being cut to 3. A positive
    // amount keeps at least 1, while amounts of 0 or less come back unscaled.
    const Case cases[] = {{1.0f, false, 50, 10, 15},  {2.0f, true, 50, 10, 30},  {1.0f, false, 0, 0, 0},
                          {1.0f, false, 50, -5, -5},  {1.0f, false, -100, 10, 1}, {1.0f, false, 25, 3, 4},
                          {0.0f, true, 100, 50, 1},   {1.0f, false, INT_MAX, 1000, INT_MAX}};
    for (const Case &c : cases) {
        CharacterStats s = fighter();
        s.spell_dmg_mult = c.mult;
        EXPECT_EQ(spell_power_scale(c.with ? &s : nullptr, c.percent, c.amount), c.want) << c.percent << " " << c.amount;
    }
}

TEST_F(Stats, EquipmentTotalsAddKnownClothes) {
    ktest::DefDir dir("clothes");
    dir.put("man/helm.json", R"({"type":"armor","id":"iron-helm","stats":{"defense":5,"magic_defense":1}})");
    dir.put("man/robe.json", R"({"type":"clothes","id":"robe","stats":{"defense":2,"magic_defense":6}})");
    dir.put("man/big.json", R"({"type":"armor","id":"wall","stats":{"defense":2000000000}})");
    ASSERT_EQ(clothes_defs_load(dir.path().c_str()), 3);
    char ids[CLOTHES_SLOT_COUNT][DEF_ID_SIZE] = {};
    snprintf(ids[CLOTHES_HEAD], DEF_ID_SIZE, "iron-helm");
    snprintf(ids[CLOTHES_CHEST], DEF_ID_SIZE, "robe");
    // An id with no loaded definition adds nothing, so the defence total is 5 + 2 = 7 and the
    // magic total 1 + 6 = 7.
    snprintf(ids[CLOTHES_FEET], DEF_ID_SIZE, "unknown-boots");
    // Reading this row as an ordinary C string would run on into the next row, so the lookup has
    // to stop at DEF_ID_SIZE.
    memset(ids[CLOTHES_BELT], 'x', DEF_ID_SIZE); /* a row without its terminator */
    EXPECT_EQ(equipment_defense_total(ids), 7);
    EXPECT_EQ(equipment_magic_defense_total(ids), 7);
    snprintf(ids[CLOTHES_SHIELD], DEF_ID_SIZE, "wall");
    snprintf(ids[CLOTHES_GLOVES], DEF_ID_SIZE, "wall");
    // Two walls alone make 4000000000, beyond the int range, so the sum has to be held at INT_MAX.
    EXPECT_EQ(equipment_defense_total(ids), INT_MAX);
    EXPECT_EQ(equipment_defense_total(nullptr), 0);
    // The totals look ids up at call time, so the same ids count for 0 once the definitions are
    // gone; clearing also keeps them out of later tests.
    clothes_defs_clear();
    EXPECT_EQ(equipment_magic_defense_total(ids), 0);
}

}  // namespace
