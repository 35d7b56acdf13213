/*
 * Checks the fixed table of projectiles: what a spawn stores, how speed and flight time are
 * derived, and how slots and ids are handed out. The table is global, so the fixture resets it
 * before and after a test; the expected ids count from PROJECTILE_FIRST_ID and depend on that
 * reset.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "projectiles.h"

namespace {

class Projectiles : public ::testing::Test {
protected:
    void SetUp() override { projectiles_init(); }
    void TearDown() override { projectiles_init(); }
    static int spawn(float speed = 4.0f) {
        return projectile_spawn(1, 0, 0, 0, 2, 3, 4, 0, speed, "arrow", 1, 2, 3, "fire", 4);
    }
};

TEST_F(Projectiles, SpawnFillsTheSlot) {
    const int id = projectile_spawn(7, 1.0f, 2.0f, 0.5f, 9, 4.0f, 6.0f, 0.5f, 2.5f, "arrow-of-doom", 11, 12, 13,
                                    std::string(100, 't').c_str(), 14);
    EXPECT_EQ(id, PROJECTILE_FIRST_ID);
    const Projectile *p = projectile_find(id);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->active, 1);
    EXPECT_EQ(p->owner_id, 7);
    EXPECT_EQ(p->target_id, 9);
    EXPECT_EQ(p->x, 1.0f);
    EXPECT_EQ(p->start_y, 2.0f);
    EXPECT_EQ(p->target_x, 4.0f);
    EXPECT_EQ(p->elapsed, 0.0f);
    // The way from (1, 2) to (4, 6) at equal height is a 3-4-5 triangle, so 5 units at speed 2.5
    // take 2 seconds.
    EXPECT_FLOAT_EQ(p->flight_time, 5.0f / 2.5f);
    EXPECT_STREQ(p->text1, "arrow-of-doom");
    EXPECT_EQ(std::string(p->text2), std::string(63, 't'));
    EXPECT_EQ(p->value1 + p->value2 + p->value3 + p->value4, 11 + 12 + 13 + 14);
    EXPECT_EQ(projectiles_count(), 1);
}

// Speeds of zero, below zero or NaN become 8. The 0.05 floor follows the distance, not the time:
// 0.01 units give 0.05, while 0.02 units at speed 5 keep their 0.004.
TEST_F(Projectiles, SpeedAndFlightTimeDefaults) {
    struct Case { float speed, tx, want_speed, want_time; };
    const Case cases[] = {{0.0f, 8.0f, 8.0f, 1.0f}, {-3.0f, 4.0f, 8.0f, 0.5f}, {NAN, 4.0f, 8.0f, 0.5f},
                          {5.0f, 0.0f, 5.0f, 0.05f}, {5.0f, 0.01f, 5.0f, 0.05f}, {5.0f, 0.02f, 5.0f, 0.004f}};
    for (const Case &c : cases) {
        const int id = projectile_spawn(1, 0, 0, 0, 2, c.tx, 0, 0, c.speed, nullptr, 0, 0, 0, nullptr, 0);
        const Projectile *p = projectile_find(id);
        ASSERT_NE(p, nullptr);
        EXPECT_FLOAT_EQ(p->speed, c.want_speed) << c.speed;
        EXPECT_FLOAT_EQ(p->flight_time, c.want_time) << c.tx;
        EXPECT_STREQ(p->text1, "");
    }
}

TEST_F(Projectiles, FullTableRefusesAndFreedSlotsAreReusedWithNewIds) {
    for (int i = 0; i < PROJECTILES_MAX; ++i) ASSERT_EQ(spawn(), PROJECTILE_FIRST_ID + i);
    EXPECT_EQ(spawn(), -1);
    EXPECT_EQ(projectiles_count(), 128);
    projectile_remove(PROJECTILE_FIRST_ID + 5);
    EXPECT_EQ(projectile_find(PROJECTILE_FIRST_ID + 5), nullptr);
    EXPECT_EQ(projectiles_count(), 127);
    const int id = spawn();
    // The refused spawn used up no id, and the freed slot 5 gets a new one, so an old id cannot
    // find the newcomer.
    EXPECT_EQ(id, PROJECTILE_FIRST_ID + 128);
    int count = 0;
    Projectile *all = projectiles_all(&count);
    // This count is the table's size, not the number of active projectiles.
    EXPECT_EQ(count, PROJECTILES_MAX);
    EXPECT_EQ(all[5].id, id);
    EXPECT_EQ(projectiles_all(nullptr), all);
    projectile_remove(424242); /* unknown: nothing */
    EXPECT_EQ(projectiles_count(), 128);
    projectiles_init();
    EXPECT_EQ(projectiles_count(), 0);
    EXPECT_EQ(spawn(), PROJECTILE_FIRST_ID);
}

}  // namespace
