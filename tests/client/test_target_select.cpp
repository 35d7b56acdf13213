/* Target selection: cycling order by kind and distance, the 12-tile
   candidate radius, stepping back, restarting when the target left the radius, nothing to select,
   and the 20-tile drop. */
#include <gtest/gtest.h>

#include "entity_test_util.h"
#include "state/entity_manager.h"
#include "target_select.h"

namespace {

// The local player is registered at 50,50, the same point cycle() measures from, and no test here
// expects its id back from a cycle.
constexpr int kLocal = 7;

class TargetSelect : public ::testing::Test {
protected:
    void SetUp() override {
        entity_manager_init();
        target_select_init();
        entity_manager_register_local(kLocal, 50, 50, 0);
    }
    void TearDown() override { entity_manager_shutdown(); }
    // dx and dy are offsets from the player, so their length is the distance that selection works
    // with: -3,-4 lies 5 tiles away.
    ClientEntity *spawn(int eid, float dx, float dy, int kind) {
        ClientEntity *e = entitytest::spawn_at(eid, 50 + dx, 50 + dy, kind);
        EXPECT_NE(e, nullptr);
        return e;
    }
    int cycle(int step, int mode) { return target_select_cycle(step, mode, 50, 50, kLocal); }
};

TEST_F(TargetSelect, CyclingGoesNearestFirstAndWrapsAround) {
    // The distances are 9, 2 and 5 in spawn order, so the answers 3002, 3005, 3009 cannot come
    // from the order of spawning.
    spawn(3009, 9, 0, 1);
    spawn(3002, 0, 2, 1);
    spawn(3005, -3, -4, 1);
    EXPECT_EQ(target_select_get(), -1);
    EXPECT_EQ(cycle(1, TARGET_CYCLE_KIND1), 3002);
    EXPECT_EQ(cycle(1, TARGET_CYCLE_KIND1), 3005);
    EXPECT_EQ(cycle(1, TARGET_CYCLE_KIND1), 3009);
    EXPECT_EQ(cycle(1, TARGET_CYCLE_KIND1), 3002);
    EXPECT_EQ(target_select_get(), 3002);
    EXPECT_EQ(cycle(-1, TARGET_CYCLE_KIND1), 3009) << "step -1 from the first selects the last";
}

TEST_F(TargetSelect, WithAnyKindMonstersComeFirst) {
    spawn(3010, 10, 0, 1);
    // The kind 2 entity is nearer (3 tiles against 10) and still comes second, because kind is
    // compared before distance.
    spawn(2500, 3, 0, 2);
    EXPECT_EQ(cycle(1, TARGET_CYCLE_ANY), 3010);
    EXPECT_EQ(cycle(1, TARGET_CYCLE_ANY), 2500);
    target_select_clear();
    EXPECT_EQ(cycle(1, TARGET_CYCLE_KIND2), 2500);
    EXPECT_EQ(cycle(1, TARGET_CYCLE_KIND2), 2500) << "one candidate cycles to itself";
    // The current target 2500 is no candidate of kind 1, so the step has no place to count from
    // and lands on the only kind 1 entity.
    EXPECT_EQ(cycle(-1, TARGET_CYCLE_KIND1), 3010);
}

TEST_F(TargetSelect, TheCandidateRadiusIsTwelveTilesInclusive) {
    spawn(3012, 12, 0, 1);
    spawn(3013, 0, 12.01f, 1);
    EXPECT_EQ(cycle(1, TARGET_CYCLE_KIND1), 3012);
    EXPECT_EQ(cycle(1, TARGET_CYCLE_KIND1), 3012);
}

TEST_F(TargetSelect, ATargetThatLeftTheRadiusRestartsAtTheNearest) {
    spawn(3002, 2, 0, 1);
    ClientEntity *far = spawn(3005, 5, 0, 1);
    EXPECT_EQ(cycle(1, TARGET_CYCLE_KIND1), 3002);
    EXPECT_EQ(cycle(1, TARGET_CYCLE_KIND1), 3005);
    // The current target now stands 15 tiles away. It is missing from the candidates, so the step
    // starts again at the nearest one.
    far->x = 50 + 15;
    EXPECT_EQ(cycle(1, TARGET_CYCLE_KIND1), 3002);
}

TEST_F(TargetSelect, NothingToSelectClearsTheTarget) {
    ClientEntity *dead = spawn(3002, 2, 0, 1);
    dead->dead = 1;
    // Setting a target first makes the -1 below a result of the cycle and not of the starting
    // state.
    target_select_set(3002);
    EXPECT_EQ(cycle(1, TARGET_CYCLE_ANY), -1);
    EXPECT_EQ(target_select_get(), -1);
    target_select_set(0);
    EXPECT_EQ(target_select_get(), 0) << "entity 0 is a target like any other";
}

TEST_F(TargetSelect, ATargetBeyondTwentyTilesIsDropped) {
    ClientEntity *e = spawn(3020, 20, 0, 1);
    target_select_set(3020);
    // The drop limit is wider than the candidate radius: a target at 20 tiles is kept although a
    // cycle could not pick it.
    target_select_drop_far(50, 50);
    EXPECT_EQ(target_select_get(), 3020) << "20 tiles stays";
    e->x = 50 + 20.1f;
    target_select_drop_far(50, 50);
    EXPECT_EQ(target_select_get(), -1);
    // One tile away, so distance cannot be the reason for the drop.
    spawn(3001, 1, 0, 1)->dead = 1;
    target_select_set(3001);
    target_select_drop_far(50, 50);
    EXPECT_EQ(target_select_get(), -1) << "a dead target is dropped";
    target_select_set(4444);
    target_select_drop_far(50, 50);
    EXPECT_EQ(target_select_get(), -1) << "a target that is gone is dropped";
}

}  // namespace
