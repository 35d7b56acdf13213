/* The frame's entity entries over synthetic animation sets (frames
   without bitmaps, 100 ms each): a death played once, held, and gone 2 s after it; the stop
   fallback of a death without frames; the base clothes standing in for clothes without sprites;
   a jumping player on walk frame 0; translucent and hidden invisible entities; the local player
   walking on while its movement input moves; the chat line's fade, the target's colour and pulse,
   the quest marker, the light and hover tints and the object entry's place and size; and, over
   sprites loaded from a scratch package, an attack's layers falling back from their own attack to
   the base clothes and an NPC's or creature's own attack, stop and death sets. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "asset_resolve.h"
#include "entity_draw.h"
#include "entity_records.h"
#include "entity_test_util.h"
#include "game_rules.h"
#include "k_cwd_test_util.h"
#include "k_test_support.h"
#include "lighting.h"
#include "quest.h"
#include "quest_ui.h"
#include "server_view.h"
#include "sprite_cache.h"
#include "terrain_test_util.h"
#include "weapon.h"
#include "world/map_world.h"
#include "state/entity_manager.h"
#include "target_select.h"

namespace {

// Registered during static initialization, because googletest wants its environments in place
// before the tests run. The framework owns and deletes the object, so the pointer is never used;
// it only gives the call a variable to initialize.
const auto *const allegro_env = ::testing::AddGlobalTestEnvironment(new rtest::AllegroImageEnvironment);

/* A set with `frames` frames of 100 ms in every facing; anchor_y tells the sets apart. */
std::unique_ptr<AnimSet> synthetic(int frames, int tag) {
    auto set = std::make_unique<AnimSet>();
    *set = AnimSet{};
    // All facings get the same frames, so a test need not care which way its entity looks. A set
    // filled for one facing only would read as having no frames from the others.
    for (int f = 0; f < FACING_COUNT; ++f) {
        set->frame_count[f] = frames;
        // The last value marks the frame as loaded although its bitmap is null, and the one before
        // it is the length of 100 ms. The tag goes where the size test below puts its hot point
        // height, so nothing that checks heights should build on these tags.
        for (int i = 0; i < frames; ++i) set->frames[f][i] = AnimFrame{nullptr, 24, tag, 0, 0, 100, 1};
    }
    return set;
}

// Drives the record builder with one input, in_, that each test bends to its case. The sets belong
// to the unique pointers and in_ only borrows them, so a test may null an entry of in_.base and
// later put it back with get(). Expected sets are compared by address, not by content.
class EntityRecords : public ::testing::Test {
protected:
    // The entity manager and the target selection are global, so each test starts them afresh. The
    // whole input is reset before the base sets are filled in; a derived fixture has to add its
    // own entries after this has run.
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
        // An id of -1 matches none of the entities, so by default there is neither a local player
        // nor a hovered entity.
        in_.local_eid = -1;
        in_.hover_eid = -1;
        // The clock is in seconds while frame_ms is in milliseconds. A step of 100 ms is exactly
        // one synthetic frame, so each build moves a running animation by one: an entity on frame
        // 0 with its clock at 0 comes out on frame 1.
        in_.now = 100.0;
        in_.frame_ms = 100.0;
    }
    void TearDown() override { entity_manager_shutdown(); }

    // Puts an entity at (20, 20) on the ground with its animation rewound. Using an id again does
    // not add a second entity, which is why loops can spawn 100 for each case and still count one
    // entry. A failed spawn is reported but still returns null, and callers use the pointer at
    // once.
    ClientEntity *spawn(int eid, int kind) {
        ClientEntity *e = entitytest::spawn_at(eid, 20, 20, kind, "");
        EXPECT_NE(e, nullptr);
        if (e) e->z = 0, e->anim_frame = 0, e->anim_time = 0;
        return e;
    }
    // The 8 is the capacity of both arrays and has to change with them. A build is not a pure
    // read: it advances the entities' animations, clears expired chat text and may drop the
    // target, so calling it twice is not the same as calling it once.
    int build() { return entity_draw_records_build(&in_, items_, records_, 8); }

    std::unique_ptr<AnimSet> walk_, stop_, death_, attack_, cloth_walk_, cloth_stop_;
    EntityRecordsInput in_ = {};
    // The two arrays run in parallel: the user_data of an item points at the record with the same
    // index. Records must therefore stay in place for as long as the items are used, and each
    // build overwrites both.
    IsoDrawItem items_[8];
    EntityDrawRecord records_[8];
};

// Two clocks are at work here. The frame moves on by frame_ms with each build, while now minus
// death_time decides whether the body is shown at all.
TEST_F(EntityRecords, ADeathPlaysOnceIsHeldAndGoesAfterTwoSeconds) {
    ClientEntity *e = spawn(100, 0);
    e->dead = 1, e->anim = 3, e->death_time = 100.0;
    // Frame 0 plus one step is 1, the next step gives 2, and 2 is the last of three frames, so the
    // following steps stay there instead of wrapping as a walk or an attack would.
    const int want_frames[] = {1, 2, 2, 2, 2};
    for (int i = 0; i < 5; ++i) {
        in_.now = 100.0 + 0.1 * (i + 1);
        ASSERT_EQ(build(), 1) << i;
        EXPECT_EQ(records_[0].body, death_.get()) << i;
        EXPECT_EQ(records_[0].frame, want_frames[i]) << "step " << i;
        EXPECT_EQ(items_[0].user_data, &records_[0]);
    }
    // The limit itself still counts as shown: an age of exactly 2.0 s keeps the entry and 2.01 s
    // drops it. A comparison that also excluded equality would fail here.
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

// An unknown clothing name still yields a layer, taken from the base clothes that match the
// movement, whereas an empty name yields none. Layers are indexed by clothing slot: slot 2 fills
// layers[2].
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
    // Only the stop set of the base clothes is removed, so the body keeps standing while the layer
    // drops to the walk set.
    in_.base[BASE_CLOTH_STOP] = nullptr;
    ASSERT_EQ(build(), 1);
    EXPECT_EQ(records_[0].layers[2], cloth_walk_.get()) << "without a base clothes stop set, the walk set";
}

// The jump is recognised by height and not by the anim value, which stays at walking throughout.
// Frame 2 and a clock of 50 ms are given first so that the rewind shows, and it is written back to
// the entity itself. The next build on the ground therefore starts from 0 and lands on 1, not on
// 3.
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

// Visibility depends on statuses on both sides: the other entity's invisibility and the local
// player's detection. Without detection the entity gets no entry at all; with it the entry returns
// at a quarter of full opacity.
TEST_F(EntityRecords, InvisibleEntitiesAreTranslucentOrHidden) {
    entity_manager_register_local(7, 20, 20, 0);
    in_.local_eid = 7;
    ClientEntity *self = entity_manager_get(7);
    ClientEntity *e = spawn(100, 0);
    e->x = 25;
    snprintf(e->status[0].key, sizeof e->status[0].key, "%s", "spell_invisibility");
    e->status_count = 1;
    // Selected before the build on purpose, as dropping the target is a side effect of building
    // the records.
    target_select_set(100);
    EXPECT_EQ(build(), 1) << "only the local player";
    EXPECT_EQ(records_[0].eid, 7);
    EXPECT_EQ(target_select_get(), -1) << "a hidden entity stops being the target";
    snprintf(self->status[0].key, sizeof self->status[0].key, "%s", "spell_detect_invisibility");
    self->status_count = 1;
    ASSERT_EQ(build(), 2);
    // The record is looked up by id because two entities stand in the scene and this test does not
    // depend on their order in the array.
    const EntityDrawRecord &r = records_[0].eid == 100 ? records_[0] : records_[1];
    EXPECT_FLOAT_EQ(r.alpha, 0.25f);
    const EntityDrawRecord &me = records_[0].eid == 7 ? records_[0] : records_[1];
    EXPECT_FLOAT_EQ(me.alpha, 1.0f);
}

/* Standing still (anim 0): only the local player walks on while its movement input reports moving. */
TEST_F(EntityRecords, TheLocalPlayerWalksWhileItsMovementInputMoves) {
    // Both players have the same standing anim value, so only the local id and the input flag can
    // make a difference. The second player shows that the flag does not leak to others.
    entity_manager_register_local(7, 20, 20, 0);
    in_.local_eid = 7;
    ClientEntity *self = entity_manager_get(7);
    ClientEntity *other = spawn(100, ENTITY_KIND_PLAYER);
    other->x = 22;
    struct Case {
        const char *what;
        int local_moving;
        const AnimSet *self_body, *other_body;
    };
    const Case cases[] = {
        {"the input moving", 1, walk_.get(), stop_.get()},
        {"the input still", 0, stop_.get(), stop_.get()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each build leaves the entities one frame further on, so both are rewound; otherwise the
        // second case would not start from frame 0 and the check for frame 1 would mean nothing.
        for (ClientEntity *e : {self, other}) e->anim = 0, e->anim_frame = 0, e->anim_time = 0;
        in_.local_moving = c.local_moving;
        ASSERT_EQ(build(), 2);
        const EntityDrawRecord &me = records_[0].eid == 7 ? records_[0] : records_[1];
        const EntityDrawRecord &them = records_[0].eid == 7 ? records_[1] : records_[0];
        EXPECT_EQ(me.body, c.self_body) << "the local player";
        EXPECT_EQ(me.frame, 1) << "one frame of 100 ms advances one frame";
        EXPECT_EQ(them.body, c.other_body) << "another player standing still";
    }
}

// Three separate reasons for an empty result: no player walk set, no room in the arrays, and no
// input. The walk set is put back before the second call so that the zero capacity alone is tested
// there.
TEST_F(EntityRecords, NoPlayerWalkSetNoEntries) {
    spawn(100, 0);
    in_.base[BASE_PLAYER_WALK] = nullptr;
    EXPECT_EQ(build(), 0);
    in_.base[BASE_PLAYER_WALK] = walk_.get();
    EXPECT_EQ(entity_draw_records_build(&in_, items_, records_, 0), 0);
    EXPECT_EQ(entity_draw_records_build(nullptr, items_, records_, 8), 0);
}


/* Chat lines over time: shown whole for 13 s, then fading at half a unit per second until 15 s,
   when the entity's own text is cleared. */
TEST_F(EntityRecords, AChatLineShowsForThirteenSecondsThenFadesAndIsForgottenAtFifteen) {
    ClientEntity *e = spawn(100, 0);
    // A long line makes sure the record carries all 63 characters and not a shortened copy.
    const std::string line(63, 'x');
    struct Case {
        double age;
        bool shown;
        float alpha;
    };
    // The alpha follows 1 - 0.5 * (age - 13), held to 1 before that. At 14.0 s it is 1 - 0.5 =
    // 0.5, at 14.9 s it is 1 - 0.95 = 0.05, and at 15.0 s it reaches 0, where the text goes too.
    const Case cases[] = {{0.0, true, 1.0f},   {12.9, true, 1.0f},  {13.0, true, 1.0f},
                          {14.0, true, 0.5f},  {14.9, true, 0.05f}, {15.0, false, 0.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE("age " + std::to_string(c.age));
        // The text is written anew for each case because a build may clear it in the entity; this
        // keeps the rows independent of their order.
        snprintf(e->chat_text, sizeof e->chat_text, "%s", line.c_str());
        e->chat_time = 100.0;
        in_.now = 100.0 + c.age;
        ASSERT_EQ(build(), 1);
        EXPECT_STREQ(records_[0].chat_text, c.shown ? line.c_str() : "");
        EXPECT_NEAR(records_[0].chat_alpha, c.alpha, 1e-4);
        EXPECT_STREQ(e->chat_text, c.shown ? line.c_str() : "") << "the entity keeps its line while shown";
    }
}

TEST_F(EntityRecords, TheTargetIsMarkedInItsKindsColourWithAPulseOfAPeriodOfOneAndAHalfSeconds) {
    struct Case {
        int kind;
        double now;
        int r, g, b;
        float pulse; /* 1 + 0.1 sin(now * 2 pi / 1.5) */
    };
    const Case cases[] = {
        {ENTITY_KIND_MONSTER, 99.0 + 0.375, 255, 100, 30, 1.1f}, /* a quarter period past 66 whole ones */
        {ENTITY_KIND_NPC, 99.0 + 1.125, 100, 255, 80, 0.9f},     /* three quarters */
        {ENTITY_KIND_PLAYER, 99.0, 100, 255, 80, 1.0f},          /* 66 whole periods */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        // The manager is emptied so that each kind starts with two new entities, and the target is
        // chosen only after they exist. The second one is of the same kind, which shows that the
        // mark follows the selection and not the kind.
        entity_manager_shutdown();
        entity_manager_init();
        spawn(100, c.kind);
        spawn(200, c.kind);
        target_select_set(100);
        in_.now = c.now;
        ASSERT_EQ(build(), 2);
        const EntityDrawRecord &t = records_[0].eid == 100 ? records_[0] : records_[1];
        const EntityDrawRecord &other = records_[0].eid == 100 ? records_[1] : records_[0];
        EXPECT_EQ(t.is_target, 1);
        unsigned char r, g, b, a;
        al_unmap_rgba(t.target_colour, &r, &g, &b, &a);
        EXPECT_EQ((std::vector<int>{r, g, b, a}), (std::vector<int>{c.r, c.g, c.b, 200}));
        EXPECT_NEAR(t.target_pulse, c.pulse, 1e-4);
        EXPECT_EQ(other.is_target, 0);
    }
}

// A marker needs both the NPC kind and a definition id that a quest names as its giver. Dave's
// quest is not in the log and is offered; Alice's is there as complete and can be turned in; Bob
// gives none. The same id on a monster or a player is ignored.
TEST_F(EntityRecords, OnlyAnNpcWithAnIdGetsItsQuestMarker) {
    ktest::TempDir dir;
    ktest::write_file(dir.file("again.json"), R"({"id":"again","display_name":"Again","giver_npc":"dave","repeatable":true,
        "stages":[{"id":"s","type":"collect","description":"Bring herbs.","target_id":"herb","required_count":2,
        "advances_to":"COMPLETE"}]})");
    ktest::write_file(dir.file("fetch.json"), R"({"id":"fetch","display_name":"Fetch","giver_npc":"alice",
        "stages":[{"id":"s","type":"kill","description":"Wolves.","target_id":"wolf","required_count":3,
        "advances_to":"COMPLETE"}]})");
    // The count is checked first, since a definition that failed to load would look just like an
    // NPC without a quest.
    ASSERT_EQ(quest_defs_load(dir.path().c_str()), 2);
    QuestUiState quests{};
    snprintf(quests.log.active[0].quest_id, sizeof quests.log.active[0].quest_id, "%s", "fetch");
    quests.log.active[0].status = QUEST_COMPLETE;
    quests.log.active_count = 1;
    // The input only borrows this local state, so it must outlive the builds in the loop below.
    in_.quests = &quests;
    struct Case {
        int kind;
        const char *npc;
        int marker;
    };
    const Case cases[] = {{ENTITY_KIND_NPC, "dave", QUEST_MARKER_OFFER}, {ENTITY_KIND_NPC, "alice", QUEST_MARKER_TURN_IN},
                          {ENTITY_KIND_NPC, "bob", QUEST_MARKER_NONE},   {ENTITY_KIND_NPC, "", QUEST_MARKER_NONE},
                          {ENTITY_KIND_MONSTER, "dave", QUEST_MARKER_NONE}, {ENTITY_KIND_PLAYER, "dave", QUEST_MARKER_NONE}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.npc);
        ClientEntity *e = spawn(3000, c.kind);
        snprintf(e->npc_def_id, sizeof e->npc_def_id, "%s", c.npc);
        ASSERT_EQ(build(), 1);
        EXPECT_EQ(records_[0].quest_marker, c.marker);
        // Note that is_npc is wider than the NPC kind: it is also set for monsters, so it cannot
        // be used to decide on a marker.
        EXPECT_EQ(records_[0].is_npc, c.kind == ENTITY_KIND_NPC || c.kind == ENTITY_KIND_MONSTER ? 1 : 0);
    }
    // The quest definitions are global and would otherwise hand their markers to later tests.
    quest_defs_clear();
}

TEST_F(EntityRecords, TheLightIsTheAmbientPlusTheLightsAtTheEntityHeldToOne) {
    lighting_init();
    lighting_set_hour(0.0f); /* night */
    const int light = lighting_add_light(20.0f, 20.0f, 0.0f, 1.0f, 0.3f, 0.0f, 1.0f, 5.0f, 0);
    ASSERT_GE(light, 0);
    spawn(100, 1);
    // Twenty units from the light, this entity gets the ambient part alone. It is spawned second,
    // and the checks below read records_[1] for it, so they rely on the records keeping that
    // order.
    ClientEntity *far = spawn(200, 1);
    far->x = 40;
    float ar, ag, ab, lr, lg, lb;
    lighting_get_ambient(&ar, &ag, &ab);
    lighting_sample(20.0f, 20.0f, 0.0f, &lr, &lg, &lb);
    // These two guard the test itself. Red must pass 1 for the limit to be seen, and green must
    // stay under it so that the plain sum is seen; if the night ambient changed, the checks below
    // could otherwise pass without proving either.
    ASSERT_GT(ar + lr, 1.0f);
    ASSERT_LT(ag + lg, 1.0f);
    // A null list with a count of 0 means that every light is considered, not that there are none,
    // so both rounds expect the same values. The cast gives both entries of the braced list one
    // type, without which the loop would not compile.
    for (const int *list : {static_cast<const int *>(nullptr), &light}) {
        SCOPED_TRACE(list ? "the frame's list of lights" : "every light");
        in_.light_indices = list, in_.light_count = list ? 1 : 0;
        ASSERT_EQ(build(), 2);
        EXPECT_FLOAT_EQ(records_[0].light_r, 1.0f);
        EXPECT_FLOAT_EQ(records_[0].light_g, ag + lg);
        EXPECT_FLOAT_EQ(records_[0].light_b, ab + lb);
        EXPECT_FLOAT_EQ(records_[1].light_r, ar) << "out of the light";
        EXPECT_FLOAT_EQ(records_[1].light_g, ag);
    }
    // Lights and hour are global, so the light is taken out and the module set up again before
    // other tests run.
    lighting_clear_lights();
    lighting_init();
}

// The tint is a colour factor in which 1, 1, 1 leaves the entity as it is. Green stands for an
// NPC, red for what may be attacked, and grey for a player out of bounds. The player rows turn on
// the level: 5 against a minimum of 5 is enough, 3 against 5 is not.
TEST_F(EntityRecords, TheHoveredEntityIsTintedByWhatItIs) {
    entity_manager_register_local(7, 20, 20, 0);
    in_.local_eid = 7;
    struct Case {
        const char *what;
        int kind, dead, hovered, local_level, min_level;
        float r, g, b;
    };
    const Case cases[] = {
        {"an NPC", ENTITY_KIND_NPC, 0, 1, 0, 0, 0.55f, 1.0f, 0.55f},
        {"a monster", ENTITY_KIND_MONSTER, 0, 1, 0, 0, 1.0f, 0.45f, 0.45f},
        {"a player one may attack", ENTITY_KIND_PLAYER, 0, 1, 5, 5, 1.0f, 0.45f, 0.45f},
        {"a player one may not attack", ENTITY_KIND_PLAYER, 0, 1, 3, 5, 0.55f, 0.55f, 0.55f},
        {"a dead monster", ENTITY_KIND_MONSTER, 1, 1, 0, 0, 1.0f, 1.0f, 1.0f},
        {"a monster not hovered", ENTITY_KIND_MONSTER, 0, 0, 0, 0, 1.0f, 1.0f, 1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClientEntity *e = spawn(100, c.kind);
        // A death at the current time has an age of 0, so the body is still shown and its untinted
        // record can be checked.
        e->dead = c.dead, e->death_time = c.dead ? in_.now : 0.0;
        in_.hover_eid = c.hovered ? 100 : -1;
        pvp_set_local_level(c.local_level);
        g_server_view.pvp_min_level = c.min_level;
        ASSERT_EQ(build(), 2);
        const EntityDrawRecord &r = records_[0].eid == 100 ? records_[0] : records_[1];
        EXPECT_FLOAT_EQ(r.hover_r, c.r);
        EXPECT_FLOAT_EQ(r.hover_g, c.g);
        EXPECT_FLOAT_EQ(r.hover_b, c.b);
    }
    // Both levels live outside the fixture and are set back by hand, as the next SetUp does not
    // touch them.
    pvp_set_local_level(0);
    g_server_view.pvp_min_level = 0;
}

// The height goes with the hot point at 34 pixels a unit: 68 gives 2.0 and 51 gives 1.5. A hot
// point of 5 would give about 0.15 and is raised to 0.3, while 0 falls back to 2.0. The half width
// is half the bitmap, 40 / 2 = 20, with 16 standing in when the bitmap is missing, not loaded or a
// single pixel wide.
TEST_F(EntityRecords, TheEntryStandsWhereTheEntityIsSizedByItsFrame) {
    // Bitmaps can only be created once Allegro has been initialized, so this comes before them.
    ASSERT_TRUE(al_init());
    ALLEGRO_BITMAP *wide = al_create_bitmap(40, 10), *thin = al_create_bitmap(1, 10);
    ASSERT_TRUE(wide && thin);
    struct Case {
        const char *what;
        ALLEGRO_BITMAP *bitmap;
        int hot_y, loaded;
        float height, half_width;
    };
    const Case cases[] = {
        {"a tall frame", wide, 68, 1, 2.0f, 20.0f},
        {"a short one", wide, 5, 1, 0.3f, 20.0f},
        {"no hot point", wide, 0, 1, 2.0f, 20.0f},
        {"a frame one pixel wide", thin, 51, 1, 1.5f, 16.0f},
        {"no bitmap", nullptr, 51, 1, 1.5f, 16.0f},
        {"not loaded", wide, 51, 0, 2.0f, 16.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every frame in every facing is replaced, so the result does not depend on the entity's
        // direction or on the frame the build steps to.
        for (int f = 0; f < FACING_COUNT; ++f)
            for (int i = 0; i < walk_->frame_count[f]; ++i) walk_->frames[f][i] = AnimFrame{c.bitmap, 0, c.hot_y, 0, 0, 100, c.loaded};
        ClientEntity *e = spawn(100, 1);
        e->anim = 1;
        // Fractions that a float holds exactly: they show that the entry keeps the position within
        // the tile instead of rounding it.
        e->x = 21.25f, e->y = 19.5f, e->z = 0.0f;
        ASSERT_EQ(build(), 1);
        EXPECT_FLOAT_EQ(items_[0].x, 21.25f);
        EXPECT_FLOAT_EQ(items_[0].y, 19.5f);
        EXPECT_FLOAT_EQ(items_[0].xray_alpha, 0.35f);
        EXPECT_FLOAT_EQ(items_[0].obj_height, c.height);
        EXPECT_FLOAT_EQ(items_[0].half_width, c.half_width);
        EXPECT_EQ(items_[0].draw, entity_draw_cb);
        EXPECT_EQ(items_[0].user_data, &records_[0]);
    }
    // Destroyed only after the last build, since the walk set's frames still point at them.
    al_destroy_bitmap(wide);
    al_destroy_bitmap(thin);
}

TEST_F(EntityRecords, WithSmoothHeightsTheGroundAndPlayersStandOnTheSurface) {
    /* No chunk is cached: the surface is at 0 everywhere. */
    struct Case {
        const char *what;
        int kind;
        float z;
        int smooth;
        float want;
    };
    // Monsters and players are treated differently. With smoothing, a monster is laid on the
    // surface only when it is nearly there already, as at 0.03, and keeps a height of 3.0; a
    // player goes to the surface from 3.0 as well. Without smoothing, both keep their own height.
    const Case cases[] = {
        {"a monster on the ground, smoothed", ENTITY_KIND_MONSTER, 0.03f, 1, 0.0f},
        {"the same without smoothing", ENTITY_KIND_MONSTER, 0.03f, 0, 0.03f},
        {"a monster in the air keeps its height", ENTITY_KIND_MONSTER, 3.0f, 1, 3.0f},
        {"a player in the air stands on the surface", ENTITY_KIND_PLAYER, 3.0f, 1, 0.0f},
        {"and keeps its height without smoothing", ENTITY_KIND_PLAYER, 3.0f, 0, 3.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClientEntity *e = spawn(100, c.kind);
        e->z = c.z;
        map_renderer_set_smooth_height(c.smooth);
        ASSERT_EQ(build(), 1);
        EXPECT_FLOAT_EQ(items_[0].z, c.want);
    }
    // The smoothing switch belongs to the map renderer and is global, so it is turned off again
    // for the tests that follow.
    map_renderer_set_smooth_height(0);
}

/* The sprite caches over a scratch package: the player's clothes and weapons are found by their
   folders, facing "s" is strip 4, which an entity facing south-east (3) shows. */
class EntityRecordsSprites : public EntityRecords {
protected:
    static constexpr int kSouthEast = 3, kStrip = 4;
    // The base SetUp must run first because it resets in_, which would wipe the clothes attack set
    // added here. The working directory is already the scratch folder by now, as cwd_ is built
    // with the fixture, so the relative paths land inside it.
    void SetUp() override {
        EntityRecords::SetUp();
        ASSERT_TRUE(cwd_.ok());
        asset_resolve_init(nullptr);
        mkdir("defs", 0755);
        cloth_attack_ = synthetic(3, 72);
        in_.base[BASE_CLOTH_ATTACK] = cloth_attack_.get();
    }
    // The sprite caches and weapon definitions are global and keyed by name. Left filled, they
    // would answer a later test's "axe" with sprites from this test's folder.
    void TearDown() override {
        sprite_caches_clear();
        weapon_defs_clear();
        EntityRecords::TearDown();
    }
    /* "<folder>/<base>_<anim>_<facing>" strips of two 100 ms frames. */
    static void strips(const std::string &folder, const std::string &base, const std::string &anim,
                       const std::vector<std::string> &facings) {
        for (const std::string &f : facings) rtest::write_strip(folder + "/" + base + "_" + anim + "_" + f, 8, 8, {100, 100});
    }
    std::unique_ptr<AnimSet> cloth_attack_;
    // The order of these two matters: cwd_ is built from dir_'s path, and members are destroyed in
    // reverse, so the working directory guard goes before the folder it points into.
    ktest::TempDir dir_;
    ktest::ScopedCwd cwd_{dir_.path()};
};

TEST_F(EntityRecordsSprites, AnAttackingPlayersLayersFallBackFromTheirOwnAttackToTheBaseClothes) {
    /* coat: its own attack; pants: an attack only facing north, a stop; gloves: a walk only; boots:
       no sprites at all. */
    strips("clothes/man/coat", "coat", "walk", {"s"});
    strips("clothes/man/coat", "coat", "attack", {"s"});
    strips("clothes/man/pants", "pants", "walk", {"s"});
    // This attack set exists but is empty in the strip the entity shows. It checks that the
    // fallback asks for frames in the current facing and not merely whether there is an attack.
    strips("clothes/man/pants", "pants", "attack", {"n"});
    strips("clothes/man/pants", "pants", "stop", {"s"});
    strips("clothes/man/gloves", "gloves", "walk", {"s"});
    ktest::write_file("defs/axe.json", R"({"type":"weapon","id":"axe","sprite_base":"weapons/axe"})");
    ktest::write_file("defs/club.json", R"({"type":"weapon","id":"club","sprite_base":"weapons/club"})");
    ASSERT_EQ(weapon_defs_load("defs"), 2);
    strips("weapons/axe", "axe", "walk", {"s"});
    strips("weapons/axe", "axe", "attack", {"s"});
    strips("weapons/club", "club", "walk", {"s"});
    ClientEntity *e = spawn(100, 0);
    const char *clothing[ENTITY_CLOTHING_LAYERS] = {"", "coat", "pants", "gloves", "boots", "", ""};
    for (int k = 0; k < ENTITY_CLOTHING_LAYERS; ++k) snprintf(e->clothing[k], sizeof e->clothing[k], "%s", clothing[k]);
    // An anim value of 2 is the attack, next to 0 for standing, 1 for walking and 3 for death.
    e->dir = kSouthEast, e->anim = 2;
    ktest::LogCapture quiet;
    // Fetched up front because the expected sets are addresses inside these cache slots; the cache
    // must not be cleared between here and the last check.
    const ClothesSpriteSlot *coat = clothes_sprite_get("coat", "man"), *pants = clothes_sprite_get("pants", "man");
    const ClothesSpriteSlot *gloves = clothes_sprite_get("gloves", "man");
    const WeaponSpriteSlot *axe = weapon_sprite_get("axe"), *club = weapon_sprite_get("club");
    ASSERT_TRUE(coat && pants && gloves && axe && club);
    ASSERT_EQ(clothes_sprite_get("boots", "man"), nullptr);
    struct Case {
        const char *what;
        bool base_attack, base_stop;
        const char *weapon;
        const AnimSet *boots, *gloves, *weapon_set;
    };
    // Together the rows pin the order for a clothing layer: its own attack, its own stop, the base
    // attack, the base stop, then its own walk or, without sprites, the base walk. So gloves with
    // only a walk show the base clothes' attack as long as there is one. A weapon has no base set
    // to borrow and goes from its attack to its walk, as the club does.
    const Case cases[] = {
        {"the base clothes attack for layers without their own", true, true, "axe", cloth_attack_.get(),
         cloth_attack_.get(), &axe->attack},
        {"without it the base clothes stop", false, true, "club", cloth_stop_.get(), cloth_stop_.get(), &club->walk},
        {"without either the base clothes walk", false, false, "axe", cloth_walk_.get(), &gloves->walk, &axe->attack},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        in_.base[BASE_CLOTH_ATTACK] = c.base_attack ? cloth_attack_.get() : nullptr;
        in_.base[BASE_CLOTH_STOP] = c.base_stop ? cloth_stop_.get() : nullptr;
        snprintf(e->melee_weapon, sizeof e->melee_weapon, "%s", c.weapon);
        e->anim_frame = 0, e->anim_time = 0;
        ASSERT_EQ(build(), 1);
        const EntityDrawRecord &r = records_[0];
        EXPECT_EQ(r.facing, kStrip);
        EXPECT_EQ(r.body, attack_.get());
        EXPECT_EQ(r.frame, 1) << "one frame of 100 ms advances the attack";
        EXPECT_EQ(r.layers[0], nullptr) << "no clothing, no layer";
        EXPECT_EQ(r.layers[1], &coat->attack) << "the coat's own attack";
        EXPECT_EQ(r.layers[2], &pants->stop) << "the pants' attack has no frames facing south: their stop";
        EXPECT_EQ(r.layers[3], c.gloves) << "gloves with a walk only";
        EXPECT_EQ(r.layers[4], c.boots) << "boots without sprites";
        EXPECT_EQ(r.layers[5], nullptr);
        EXPECT_EQ(r.weapon, c.weapon_set);
    }

    /* Without a player attack set nothing changes: the walk sets, the frame where it was. */
    in_.base[BASE_PLAYER_ATTACK] = nullptr;
    // The clothes attack set is put back to show that it is not enough: the player's attack set
    // alone decides whether the attack is drawn. Without it even the coat, which has an attack of
    // its own, shows its walk, and a full 100 ms step leaves the frame at 1.
    in_.base[BASE_CLOTH_ATTACK] = cloth_attack_.get();
    e->anim_frame = 1, e->anim_time = 0;
    ASSERT_EQ(build(), 1);
    EXPECT_EQ(records_[0].body, walk_.get());
    EXPECT_EQ(records_[0].frame, 1);
    EXPECT_EQ(records_[0].layers[1], &coat->walk);
    EXPECT_EQ(records_[0].layers[4], cloth_walk_.get());
    EXPECT_EQ(records_[0].weapon, &axe->walk);
}

// The entity's name doubles as the folder of its sprites. The orc has an attack there and uses it;
// the wolf has only a walk and borrows the player's attack.
TEST_F(EntityRecordsSprites, AnAttackingNpcUsesItsOwnAttackSetWithoutLayers) {
    strips("npcs/orc", "orc", "walk", {"s"});
    strips("npcs/orc", "orc", "attack", {"s"});
    strips("npcs/wolf", "wolf", "walk", {"s"});
    ktest::LogCapture quiet;
    const EntitySpriteSlot *orc = entity_sprite_get("npcs/orc"), *wolf = entity_sprite_get("npcs/wolf");
    ASSERT_TRUE(orc && wolf);
    struct Case {
        const char *name;
        const AnimSet *body;
        int count;
    };
    for (const Case &c : {Case{"npcs/orc", &orc->attack, 2}, Case{"npcs/wolf", attack_.get(), 3}}) {
        SCOPED_TRACE(c.name);
        entity_manager_shutdown();
        entity_manager_init();
        ClientEntity *e = spawn(3000, 1);
        snprintf(e->name, sizeof e->name, "%s", c.name);
        // It is given a coat although the base clothes sets are there to stand in, so the missing
        // layer can only come from its being drawn with its own sprites.
        snprintf(e->clothing[1], sizeof e->clothing[1], "%s", "coat");
        e->dir = kSouthEast, e->anim = 2;
        // Starting on the last frame tests the wrap for both lengths: 1 of 2 for the orc and 2 of
        // 3 for the wolf each go on to 0.
        e->anim_frame = c.count - 1, e->anim_time = 0;
        ASSERT_EQ(build(), 1);
        EXPECT_EQ(records_[0].body, c.body) << "its own attack, else the player's";
        EXPECT_EQ(records_[0].frame, 0) << "the last frame wraps to the first";
        EXPECT_EQ(records_[0].layers[1], nullptr) << "an entity of its own wears no layers";
    }
}

/* An NPC's or creature's own stop and death sets come before the player's, and a death without a
   death set of either shows a stop set's first frame with the weapon put away. */
TEST_F(EntityRecordsSprites, AnNpcOrCreatureStandsAndDiesInItsOwnSetsBeforeThePlayers) {
    /* guard and bat: walk, stop, death; slime: walk, stop; ghost: walk only. */
    for (const char *who : {"guard", "bat"})
        for (const char *anim : {"walk", "stop", "death"}) strips(std::string("npcs/") + who, who, anim, {"s"});
    strips("npcs/slime", "slime", "walk", {"s"});
    strips("npcs/slime", "slime", "stop", {"s"});
    strips("npcs/ghost", "ghost", "walk", {"s"});
    ktest::write_file("defs/axe.json", R"({"type":"weapon","id":"axe","sprite_base":"weapons/axe"})");
    ASSERT_EQ(weapon_defs_load("defs"), 1);
    // The axe has a set for each state, so a null weapon in the table means it was left out on
    // purpose and not that no sprite was found.
    for (const char *anim : {"walk", "stop", "death"}) strips("weapons/axe", "axe", anim, {"s"});
    ktest::LogCapture quiet;
    const EntitySpriteSlot *guard = entity_sprite_get("npcs/guard"), *bat = entity_sprite_get("npcs/bat");
    const EntitySpriteSlot *slime = entity_sprite_get("npcs/slime"), *ghost = entity_sprite_get("npcs/ghost");
    const WeaponSpriteSlot *axe = weapon_sprite_get("axe");
    ASSERT_TRUE(guard && bat && slime && ghost && axe);
    // The fallback rows depend on these sets being absent. Were the loader to fill them in, the
    // rows would test something else.
    ASSERT_EQ(slime->death_dirs, 0);
    ASSERT_EQ(ghost->stop_dirs, 0);
    struct Case {
        const char *what, *name;
        int kind;
        bool dead, player_death;
        const AnimSet *body;
        int frame;
        const AnimSet *weapon;
    };
    /* Every case starts on frame 1 of a clock at 0; each frame lasts 100 ms, one frame's time. */
    const Case cases[] = {
        {"an NPC standing: its own stop", "npcs/guard", ENTITY_KIND_NPC, false, true, &guard->stop, 0, &axe->stop},
        {"a creature standing: its own stop", "npcs/bat", ENTITY_KIND_MONSTER, false, true, &bat->stop, 0, &axe->stop},
        {"without a stop set of its own: the player's", "npcs/ghost", ENTITY_KIND_MONSTER, false, true, stop_.get(), 0,
         &axe->stop},
        {"an NPC dying: its own death, held on its last frame", "npcs/guard", ENTITY_KIND_NPC, true, true,
         &guard->death, 1, &axe->death},
        {"a creature dying: its own death", "npcs/bat", ENTITY_KIND_MONSTER, true, true, &bat->death, 1, &axe->death},
        {"without a death set of its own: the player's", "npcs/slime", ENTITY_KIND_NPC, true, true, death_.get(), 2,
         &axe->death},
        {"without either death set: its own stop's first frame, no weapon", "npcs/slime", ENTITY_KIND_NPC, true, false,
         &slime->stop, 0, nullptr},
        {"without a stop set either: the player's", "npcs/ghost", ENTITY_KIND_MONSTER, true, false, stop_.get(), 0,
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        entity_manager_shutdown();
        entity_manager_init();
        // Set in both directions for each case, because a row that removes the player's death set
        // would otherwise affect the rows after it.
        in_.base[BASE_PLAYER_DEATH] = c.player_death ? death_.get() : nullptr;
        ClientEntity *e = spawn(3000, c.kind);
        snprintf(e->name, sizeof e->name, "%s", c.name);
        snprintf(e->melee_weapon, sizeof e->melee_weapon, "%s", "axe");
        snprintf(e->clothing[1], sizeof e->clothing[1], "%s", "coat");
        e->dir = kSouthEast, e->anim = c.dead ? 3 : 0;
        // The death happens at the current time, so its age is 0 and the entry is not dropped. The
        // frame comes from the entity's own animation clock set below, not from this time.
        e->dead = c.dead, e->death_time = c.dead ? in_.now : 0.0;
        // From frame 1 one step tells the rules apart: a two-frame stop wraps to 0, a two-frame
        // death holds at 1, the player's three-frame death moves on to 2, and a stop set standing
        // in for a death is fixed at 0.
        e->anim_frame = 1, e->anim_time = 0;
        ASSERT_EQ(build(), 1);
        EXPECT_EQ(records_[0].body, c.body);
        EXPECT_EQ(records_[0].frame, c.frame);
        EXPECT_EQ(records_[0].weapon, c.weapon);
        EXPECT_EQ(records_[0].layers[1], nullptr) << "an entity of its own wears no layers";
    }
}

}  // namespace
