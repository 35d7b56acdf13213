/* The frame's entity entries over synthetic animation sets (frames
   without bitmaps, 100 ms each): a death played once, held, and gone 2 s after it; the stop
   fallback of a death without frames; the base clothes standing in for clothes without sprites;
   a jumping player on walk frame 0; translucent and hidden invisible entities. */
#include <gtest/gtest.h>

#include <memory>

#include "entity_records.h"
#include "entity_test_util.h"
#include "k_test_support.h"
#include "state/entity_manager.h"
#include "target_select.h"

namespace {

/* A set with `frames` frames of 100 ms in every facing; anchor_y tells the sets apart. */
std::unique_ptr<AnimSet> synthetic(int frames, int tag) {
    auto set = std::make_unique<AnimSet>();
    *set = AnimSet{};
    for (int f = 0; f < FACING_COUNT; ++f) {
        set->frame_count[f] = frames;
        for (int i = 0; i < frames; ++i) set->frames[f][i] = AnimFrame{nullptr, 24, tag, 0, 0, 100, 1};
    }
    return set;
}

class EntityRecords : public ::testing::Test {
protected:
    void SetUp() override {
        entity_manager_init();
        target_select_init();
        walk_ = synthetic(4, 60);
        stop_ = synthetic(2, 61);
        death_ = synthetic(3, 62);
        attack_ = synthetic(3, 63);
        cloth_walk_ = synthetic(4, 70);
        cloth_stop_ = synthetic(2, 71);
        in_ = EntityRecordsInput{};
        in_.base[BASE_PLAYER_WALK] = walk_.get();
        in_.base[BASE_PLAYER_STOP] = stop_.get();
        in_.base[BASE_PLAYER_DEATH] = death_.get();
        in_.base[BASE_PLAYER_ATTACK] = attack_.get();
        in_.base[BASE_CLOTH_WALK] = cloth_walk_.get();
        in_.base[BASE_CLOTH_STOP] = cloth_stop_.get();
        in_.local_eid = -1;
        in_.hover_eid = -1;
        in_.now = 100.0;
        in_.frame_ms = 100.0;
    }
    void TearDown() override { entity_manager_shutdown(); }

    ClientEntity *spawn(int eid, int kind) {
        ClientEntity *e = entitytest::spawn_at(eid, 20, 20, kind, "");
        EXPECT_NE(e, nullptr);
        if (e) e->z = 0, e->anim_frame = 0, e->anim_time = 0;
        return e;
    }
    int build() { return entity_draw_records_build(&in_, items_, records_, 8); }

    std::unique_ptr<AnimSet> walk_, stop_, death_, attack_, cloth_walk_, cloth_stop_;
    EntityRecordsInput in_ = {};
    IsoDrawItem items_[8];
    EntityDrawRecord records_[8];
};

TEST_F(EntityRecords, ADeathPlaysOnceIsHeldAndGoesAfterTwoSeconds) {
    ClientEntity *e = spawn(100, 0);
    e->dead = 1, e->anim = 3, e->death_time = 100.0;
    const int want_frames[] = {1, 2, 2, 2, 2};
    for (int i = 0; i < 5; ++i) {
        in_.now = 100.0 + 0.1 * (i + 1);
        ASSERT_EQ(build(), 1) << i;
        EXPECT_EQ(records_[0].body, death_.get()) << i;
        EXPECT_EQ(records_[0].frame, want_frames[i]) << "step " << i;
        EXPECT_EQ(items_[0].user_data, &records_[0]);
    }
    in_.now = 102.0;
    EXPECT_EQ(build(), 1) << "2 s after the death it still shows";
    EXPECT_EQ(records_[0].frame, 2);
    in_.now = 102.01;
    EXPECT_EQ(build(), 0) << "and then it is gone";
}

TEST_F(EntityRecords, ADeathWithoutFramesShowsTheStopSetsFirstFrame) {
    in_.base[BASE_PLAYER_DEATH] = nullptr;
    ClientEntity *e = spawn(3000, 1);
    e->dead = 1, e->anim = 3, e->death_time = 100.0, e->anim_frame = 1;
    snprintf(e->clothing[0], sizeof e->clothing[0], "%s", "no-such-cloth");
    ktest::LogCapture log;
    ASSERT_EQ(build(), 1);
    EXPECT_EQ(records_[0].body, stop_.get());
    EXPECT_EQ(records_[0].frame, 0);
    EXPECT_EQ(records_[0].layers[0], nullptr) << "no layers on the stand-in death";
    EXPECT_EQ(records_[0].weapon, nullptr);
    EXPECT_EQ(records_[0].is_npc, 1);
}

TEST_F(EntityRecords, ClothesWithoutSpritesDrawTheBaseClothes) {
    ClientEntity *e = spawn(100, 0);
    snprintf(e->clothing[2], sizeof e->clothing[2], "%s", "no-such-cloth");
    ktest::LogCapture log;
    e->anim = 1; /* walking */
    ASSERT_EQ(build(), 1);
    EXPECT_EQ(records_[0].body, walk_.get());
    EXPECT_EQ(records_[0].layers[2], cloth_walk_.get());
    EXPECT_EQ(records_[0].layers[0], nullptr) << "an empty slot has no layer";
    e->anim = 0; /* standing */
    ASSERT_EQ(build(), 1);
    EXPECT_EQ(records_[0].body, stop_.get());
    EXPECT_EQ(records_[0].layers[2], cloth_stop_.get());
    in_.base[BASE_CLOTH_STOP] = nullptr;
    ASSERT_EQ(build(), 1);
    EXPECT_EQ(records_[0].layers[2], cloth_walk_.get()) << "without a base clothes stop set, the walk set";
}

TEST_F(EntityRecords, AJumpingPlayerShowsWalkFrameZero) {
    ClientEntity *e = spawn(100, 0);
    e->anim = 1;
    e->anim_frame = 2, e->anim_time = 50;
    e->z = 1.0f;
    ASSERT_EQ(build(), 1);
    EXPECT_EQ(records_[0].body, walk_.get());
    EXPECT_EQ(records_[0].frame, 0);
    EXPECT_EQ(e->anim_frame, 0);
    EXPECT_DOUBLE_EQ(e->anim_time, 0.0);
    e->z = 0.04f; /* within 0.05 of the ground: walking again */
    ASSERT_EQ(build(), 1);
    EXPECT_EQ(records_[0].frame, 1) << "one frame of 100 ms advances one frame";
}

TEST_F(EntityRecords, InvisibleEntitiesAreTranslucentOrHidden) {
    entity_manager_register_local(7, 20, 20, 0);
    in_.local_eid = 7;
    ClientEntity *self = entity_manager_get(7);
    ClientEntity *e = spawn(100, 0);
    e->x = 25;
    snprintf(e->status[0].key, sizeof e->status[0].key, "%s", "spell_invisibility");
    e->status_count = 1;
    target_select_set(100);
    EXPECT_EQ(build(), 1) << "only the local player";
    EXPECT_EQ(records_[0].eid, 7);
    EXPECT_EQ(target_select_get(), -1) << "a hidden entity stops being the target";
    snprintf(self->status[0].key, sizeof self->status[0].key, "%s", "spell_detect_invisibility");
    self->status_count = 1;
    ASSERT_EQ(build(), 2);
    const EntityDrawRecord &r = records_[0].eid == 100 ? records_[0] : records_[1];
    EXPECT_FLOAT_EQ(r.alpha, 0.25f);
    const EntityDrawRecord &me = records_[0].eid == 7 ? records_[0] : records_[1];
    EXPECT_FLOAT_EQ(me.alpha, 1.0f);
}

TEST_F(EntityRecords, NoPlayerWalkSetNoEntries) {
    spawn(100, 0);
    in_.base[BASE_PLAYER_WALK] = nullptr;
    EXPECT_EQ(build(), 0);
    in_.base[BASE_PLAYER_WALK] = walk_.get();
    EXPECT_EQ(entity_draw_records_build(&in_, items_, records_, 0), 0);
    EXPECT_EQ(entity_draw_records_build(nullptr, items_, records_, 8), 0);
}

}  // namespace
