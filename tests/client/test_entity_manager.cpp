/*
 * Feeds hand-built server messages to the table of client entities and checks the records that
 * come out. A test makes a message from lists of integers, floats and strings, passes it to the
 * handler with a local time in seconds, then reads the entity back by id, its motion state and the
 * captured log. The table, the server clock and the client settings are shared globals, so each
 * test relies on the fixture to start from an empty table. Tests that loop over cases call the
 * fixture's set-up and tear-down themselves around each case. Whether a clock is set matters: with
 * one, a spawn puts a first sample in the entity's snapshot ring, and without one the ring stays
 * empty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "entity_test_util.h"
#include "k_log.h"
#include "k_test_support.h"
#include "lighting.h"
#include "snapshot.h"
#include "state/entity_manager.h"
#include "state/entity_motion.h"

using entitytest::Entry;
using entitytest::Msg;
using entitytest::Snap;

namespace {

// Adds two loaded emitter definitions to the shared entity-table fixture. The base set-up runs
// first. Tests use "smoke" as the name of a definition that is not loaded, so adding it here would
// break their checks for the unknown-definition warning.
class EntityManager : public entitytest::EntityTable {
protected:
    void SetUp() override {
        EntityTable::SetUp();
        entitytest::load_emitter_defs({"fx_glow", "fx_bad_slot"});
    }
};

// Fills the table with ids 3000 to 3511, checks that one more spawn is refused with an error and
// leaves no record, then frees a slot in the middle and checks that the refused id now fits.
TEST_F(EntityManager, TableHolds512AndTheNextSpawnIsDropped) {
    for (int eid = 0; eid < ENTITY_MAX; ++eid) spawn(3000 + eid, 1, 1, 1.0);
    int32_t count = 0;
    entity_manager_get_all(&count);
    EXPECT_EQ(count, ENTITY_MAX);
    {
        ktest::LogCapture log(LOG_ERR);
        spawn(9000, 1, 1, 1.0);
        EXPECT_TRUE(log.contains("entity_manager: max entities reached (512)"));
    }
    EXPECT_EQ(entity_manager_get(9000), nullptr);
    /* A despawn frees a slot below the high-water mark, which the next spawn takes. */
    ClientEntity *freed = entity_manager_get(3100);
    ASSERT_NE(freed, nullptr);
    Msg despawn({3100});
    entity_manager_handle_despawn(despawn.get());
    EXPECT_EQ(entity_manager_get(3100), nullptr);
    spawn(9000, 2, 2, 1.0);
    // Comparing addresses proves the reuse: 9000 sits in the very record that 3100 left, not in
    // one added at the end.
    EXPECT_EQ(entity_manager_get(9000), freed);
    entity_manager_get_all(&count);
    EXPECT_EQ(count, ENTITY_MAX);
}

// Looks up ids that the direct id map does not cover (20000, -7, later 30000 and 40000) beside one
// it does (5), and takes them out in different orders, so that a lookup that stops scanning too
// early shows up.
TEST_F(EntityManager, IdsOutsideTheMapAreFoundByScan) {
    spawn(20000, 1, 1, 1.0);
    spawn(-7, 2, 2, 1.0);
    spawn(5, 3, 3, 1.0);
    ASSERT_NE(entity_manager_get(20000), nullptr);
    EXPECT_EQ(entity_manager_get(20000)->eid, 20000);
    ASSERT_NE(entity_manager_get(-7), nullptr);
    EXPECT_FLOAT_EQ(entity_manager_get(-7)->x, 2.0f);
    Msg despawn({5});
    entity_manager_handle_despawn(despawn.get());
    EXPECT_EQ(entity_manager_get(5), nullptr);
    EXPECT_EQ(entity_manager_get(10239), nullptr);
    Msg unknown({77});
    entity_manager_handle_despawn(unknown.get()); /* ignored */

    /* Ids outside the map stay found however they come and go: a spawn of a present one, a
       release of one of them, the release of every one, and a new one after that. */
    spawn(20000, 4, 4, 2.0);
    spawn(30000, 5, 5, 2.0);
    Msg gone20000({20000}), gone30000({30000}), goneMinus7({-7});
    entity_manager_handle_despawn(gone20000.get());
    // 20000 was spawned twice but despawned once. Had the second spawn made a second record
    // instead of restarting the first, the scan would still find one here.
    EXPECT_EQ(entity_manager_get(20000), nullptr);
    ASSERT_NE(entity_manager_get(30000), nullptr);
    ASSERT_NE(entity_manager_get(-7), nullptr);
    entity_manager_handle_despawn(gone30000.get());
    entity_manager_handle_despawn(goneMinus7.get());
    EXPECT_EQ(entity_manager_get(30000), nullptr);
    EXPECT_EQ(entity_manager_get(-7), nullptr);
    // With every unmapped id released, a new one must bring the scan back into use.
    spawn(40000, 6, 6, 3.0);
    ASSERT_NE(entity_manager_get(40000), nullptr);
    EXPECT_FLOAT_EQ(entity_manager_get(40000)->x, 6.0f);
}

// Checks each part of a fresh record against the message: integers are id, direction, animation,
// kind and emitter count; the floats start with x and y and carry z in fifth place; the strings
// start with the name and the NPC definition.
TEST_F(EntityManager, SpawnFillsTheRecord) {
    use_clock(100.0); /* the server's clock is 100 s ahead */
    Msg m({42, 3, 1, 7, 0}, {10.5, 20.25, 0.5, -0.5, 2.0, 99.0}, {"Goblin", "goblin_def", "", "Shown"});
    entity_manager_handle_spawn(m.get(), 50.0);
    ClientEntity *e = entity_manager_get(42);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->in_use, 1);
    EXPECT_FLOAT_EQ(e->x, 10.5f);
    EXPECT_FLOAT_EQ(e->server_y, 20.25f);
    EXPECT_FLOAT_EQ(e->z, 2.0f);
    EXPECT_EQ(e->dir, 3);
    EXPECT_EQ(e->anim, 1);
    EXPECT_EQ(e->kind, 7);
    EXPECT_STREQ(e->name, "Goblin");
    EXPECT_STREQ(e->npc_def_id, "goblin_def");
    EXPECT_STREQ(e->sprite_set, "man");
    EXPECT_STREQ(e->display_name, "Shown");
    // The starting animation phase comes from the id, so entities spawned together do not all step
    // in time: for 42 the frame is 42 & 7 = 2 and the time is 1554 % 100 = 54.
    EXPECT_EQ(e->anim_frame, 42 & 7);
    EXPECT_DOUBLE_EQ(e->anim_time, (42 * 37) % 100);
    EXPECT_DOUBLE_EQ(e->last_update, 50.0);
    ASSERT_NE(e->dr, nullptr);
    // A light index of -1 means that the slot owns no light; 0 is a valid index, as lights are
    // numbered from 0.
    for (const EntityEmitterRef &ref : e->emitters) EXPECT_EQ(ref.light, -1);
    /* Seeded at server ms 150000 - (450 + 100). */
    ASSERT_EQ(e->ring.count, 1);
    // Local time 50 s plus the 100 s offset is 150000 ms on the server's clock; set back by 550
    // ms, the sample is stamped 149450.
    EXPECT_EQ(e->ring.samples[0].time_ms, 150000u - 550u);
    EXPECT_EQ(e->ring.reset_reason, SNAPSHOT_RESET_SEED);
}

// Dirties a live record by hand with a weapon, health, a status, an active walker and an owned
// light, then spawns the same id again. The record keeps its address, but nothing from the earlier
// life may survive in it.
TEST_F(EntityManager, SpawnOfAPresentIdStartsItAfresh) {
    spawn(8, 1, 1, 1.0);
    ClientEntity *e = entity_manager_get(8);
    snprintf(e->melee_weapon, sizeof e->melee_weapon, "sword");
    e->hp = 30;
    e->status_count = 1;
    e->walker.active = 1;
    // The light is kept outside the record, tied to it only by the owner id 8, so clearing the
    // record alone would leave it burning.
    const int light = lighting_add_owned_light(8, 1, 1, 1, 1, 3, 1);
    ASSERT_GE(light, 0);
    spawn(8, 4, 4, 2.0, 0, "woman");
    EXPECT_EQ(entity_manager_get(8), e);
    EXPECT_STREQ(e->melee_weapon, "");
    EXPECT_EQ(e->hp, 0);
    EXPECT_EQ(e->status_count, 0);
    EXPECT_EQ(e->walker.active, 0);
    EXPECT_STREQ(e->sprite_set, "woman");
    EXPECT_EQ(lighting_get_lights(nullptr)[light].active, 0); /* the earlier life's light is gone */
    /* No clock: no ring seed. */
    EXPECT_EQ(e->ring.count, 0);
}

// The three emitter entries are spread over two lists: their numbers follow the count in the
// integers, three per entry, and their definition names follow the four spawn strings in the same
// order.
TEST_F(EntityManager, SpawnAttachesTheKnownEmittersOfItsList) {
    /* ints: eid, dir, anim, kind, count, then per entry slot, duration, elapsed */
    Msg m({60, 0, 0, 0, 3, 2, 5000, 100, 9, 1, 1, 4, -1, -5}, {1, 1, 0, 0, 0, 0},
          {"n", "", "", "", "fx_glow", "fx_bad_slot", "smoke"});
    ktest::LogCapture log(LOG_WARNING);
    entity_manager_handle_spawn(m.get(), 1.0);
    ClientEntity *e = entity_manager_get(60);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->emitters[2].def, nullptr);
    EXPECT_EQ(e->emitters[2].duration_ms, 5000);
    EXPECT_EQ(e->emitters[2].elapsed_ms, 100);
    // An entry whose definition is unknown is skipped with a warning and its slot stays free; the
    // other entries of the list and the spawn itself still go through.
    EXPECT_EQ(e->emitters[4].def, nullptr);
    EXPECT_TRUE(log.contains("entity_manager_handle_spawn: unknown emitter def 'smoke' on spawn for entity 60 slot 4"));
    /* A spawn list with no count leaves every slot free. */
    Msg none({61, 0, 0, 0}, {1, 1, 0, 0, 0, 0}, {"n", "", "", ""});
    entity_manager_handle_spawn(none.get(), 1.0);
    for (const EntityEmitterRef &ref : entity_manager_get(61)->emitters) EXPECT_EQ(ref.def, nullptr);
}

// A full state for an id that was never spawned creates the record from the snapshot alone, so the
// name and sprite set are empty until a spawn supplies them. The message carries the id and
// sequence number as integers and the snapshot as a blob.
TEST_F(EntityManager, FullStateCreatesAnUnnamedEntityAndSeedsItsRing) {
    ENTITYTEST_NEED_PYTHON();
    const std::vector<std::string> recs =
        entitytest::py_snapshots({{3, 4, 1, 0.5f, 0, 0, 6, 1, 0, 777}, {5, 6, 0, 0, 0, 0, 2, 0, 0, 0}});
    Msg a({70, 9}, {}, {recs[0]});
    entity_manager_handle_full_state(a.get(), 5.0);
    ClientEntity *e = entity_manager_get(70);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->sprite_set, "");
    EXPECT_STREQ(e->name, "");
    EXPECT_EQ(e->kind, 0);
    EXPECT_EQ(e->dir, 6);
    EXPECT_EQ(e->anim, 1);
    EXPECT_EQ(e->seq, 9u);
    EXPECT_FLOAT_EQ(e->x, 3.0f);
    EXPECT_FLOAT_EQ(e->z, 1.0f);
    ASSERT_EQ(e->ring.count, 1);
    EXPECT_EQ(e->ring.samples[0].time_ms, 777u);
    /* A record stamped 0 empties the ring instead. */
    Msg b({70, 10}, {}, {recs[1]});
    entity_manager_handle_full_state(b.get(), 6.0);
    EXPECT_EQ(e->ring.count, 0);
    EXPECT_EQ(e->ring.reset_reason, SNAPSHOT_RESET_EXPLICIT);
    EXPECT_FLOAT_EQ(e->server_x, 5.0f);
    ktest::LogCapture log(LOG_WARNING);
    // A snapshot record is 24 bytes, so 23 is the longest blob that is still too short. It must
    // change nothing: the sequence number stays 10, not 11.
    Msg shorter({70, 11}, {}, {recs[1].substr(0, 23)});
    entity_manager_handle_full_state(shorter.get(), 7.0);
    EXPECT_TRUE(log.contains("entity_manager: MSG_FULL_STATE missing or short blob (eid=70)"));
    EXPECT_EQ(e->seq, 10u);
}

// Each batch entry is 32 bytes: 4 of id, 4 of sequence number and a 24-byte snapshot. The length
// is checked for the whole batch before any entry is applied, so a blob one byte short moves none
// of the three entities, while extra bytes at the end are ignored.
TEST_F(EntityManager, MoveBatchNeedsThirtyTwoBytesPerEntry) {
    ENTITYTEST_NEED_PYTHON();
    const std::string blob = entitytest::py_batch({{1, 1, {1.5f, 1, 0, 0, 0, 0, 2, 1, 0, 100}},
                                                   {2, 1, {2.5f, 2, 0, 0, 0, 0, 2, 1, 0, 100}},
                                                   {3, 1, {3.5f, 3, 0, 0, 0, 0, 2, 1, 0, 100}}});
    ASSERT_EQ(blob.size(), 96u);
    struct Case {
        const char *name;
        int count;
        std::string bytes;
        bool applied;
        const char *log;
    };
    // The last case guards the size calculation: 2147483647 entries of 32 bytes need 68719476704
    // bytes, which does not fit in 32 bits. Wrapped to a signed 32-bit number it would be -32, and
    // the 96 bytes given would pass as enough.
    const Case cases[] = {
        {"95 bytes", 3, blob.substr(0, 95), false,
         "entity_manager: MSG_ENTITY_MOVE_BATCH short blob (count=3 bytes=95 need=96)"},
        {"96 bytes", 3, blob, true, "entity_manager: batch decoded 3 entries"},
        {"100 bytes", 3, blob + "tail", true, "entity_manager: batch decoded 3 entries"},
        {"count 0", 0, blob, false, "entity_manager: MSG_ENTITY_MOVE_BATCH empty/malformed (count=0)"},
        {"negative count", -1, blob, false, "entity_manager: MSG_ENTITY_MOVE_BATCH empty/malformed (count=-1)"},
        {"2^31 - 1 entries", 2147483647, blob, false,
         "entity_manager: MSG_ENTITY_MOVE_BATCH short blob (count=2147483647 bytes=96 need=68719476704)"},
    };
    for (const Case &c : cases) {
        // Every case starts with a new table, as the applied cases leave positions and sequence
        // numbers behind that would make a later rejected case look applied.
        SetUp();
        for (int eid = 1; eid <= 3; ++eid) spawn(eid, 0, 0, 1.0);
        // The log is captured down to debug level so that the line for a decoded batch is seen as
        // well as the warnings.
        ktest::LogCapture log(LOG_DEBUG);
        Msg m({0, c.count}, {}, {c.bytes});
        entity_manager_handle_move_batch(m.get(), 2.0);
        EXPECT_TRUE(log.contains(c.log)) << c.name << "\n" << log.text();
        for (int eid = 1; eid <= 3; ++eid) {
            ClientEntity *e = entity_manager_get(eid);
            // Entity n is sent to x = n + 0.5 from a spawn at 0, so the value tells both whether
            // the batch was applied and whether each entry reached its own entity.
            EXPECT_FLOAT_EQ(e->server_x, c.applied ? eid + 0.5f : 0.0f) << c.name;
            EXPECT_EQ(e->seq, c.applied ? 1u : 0u) << c.name;
        }
        TearDown();
    }
    ktest::LogCapture log(LOG_WARNING);
    // A message with a count but no blob at all is reported as malformed, not as short.
    Msg missing({0, 3});
    entity_manager_handle_move_batch(missing.get(), 2.0);
    EXPECT_TRUE(log.contains("entity_manager: MSG_ENTITY_MOVE_BATCH empty/malformed (count=3)"));
}

/* What a snapshot may change in an entity's record, its ring and its dead reckoning, compared
   as plain values. */
struct MovedState {
    float x, y, z, server_x, server_y;
    int32_t dir, anim, warp_active;
    uint32_t seq;
    double last_update;
    // The ring is held by value, so the copy stays valid after the table it came from is torn
    // down.
    SnapshotRing ring;
    DR_STATE dr_state, dr_prev;
    bool dr_blending;
    int dr_updates;
};

// Copies the state of the given entities out of the table, in the order of the ids. Every id must
// be present, since the record is read without a check. An entity without dead reckoning keeps
// zeros in those fields.
std::vector<MovedState> moved_states(const std::vector<int> &ids) {
    std::vector<MovedState> out;
    for (int eid : ids) {
        const ClientEntity *e = entity_manager_get(eid);
        MovedState m{};
        m.x = e->x, m.y = e->y, m.z = e->z, m.server_x = e->server_x, m.server_y = e->server_y;
        m.dir = e->dir, m.anim = e->anim, m.warp_active = e->warp_active, m.seq = e->seq;
        m.last_update = e->last_update;
        m.ring = e->ring;
        if (e->dr) {
            m.dr_state = e->dr->state, m.dr_prev = e->dr->prev;
            m.dr_blending = e->dr->blending, m.dr_updates = e->dr->nb_updates;
        }
        out.push_back(m);
    }
    return out;
}

// Floats are compared exactly, without a tolerance: both ways are expected to do the same
// arithmetic in the same order, so even a last-digit difference means that the paths differ.
void expect_same_state(const MovedState &a, const MovedState &b, int eid) {
    SCOPED_TRACE("entity " + std::to_string(eid));
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.z, b.z);
    EXPECT_EQ(a.server_x, b.server_x);
    EXPECT_EQ(a.server_y, b.server_y);
    EXPECT_EQ(a.dir, b.dir);
    EXPECT_EQ(a.anim, b.anim);
    EXPECT_EQ(a.warp_active, b.warp_active);
    EXPECT_EQ(a.seq, b.seq);
    EXPECT_EQ(a.last_update, b.last_update);
    EXPECT_EQ(a.ring.count, b.ring.count);
    EXPECT_EQ(a.ring.head, b.ring.head);
    EXPECT_EQ(a.ring.reset_reason, b.ring.reset_reason);
    EXPECT_EQ(a.ring.reset_distance, b.ring.reset_distance);
    EXPECT_EQ(a.ring.interval_ms, b.ring.interval_ms);
    // Only slots that hold samples are compared; the rest may contain leftovers. Comparing slot by
    // slot is enough because the heads were already found equal.
    for (int k = 0; k < a.ring.count && k < SNAPSHOT_RING_SIZE; ++k) {
        const SnapshotSample &p = a.ring.samples[k], &q = b.ring.samples[k];
        EXPECT_EQ(p.time_ms, q.time_ms) << k;
        EXPECT_EQ(p.x, q.x) << k;
        EXPECT_EQ(p.y, q.y) << k;
        EXPECT_EQ(p.z, q.z) << k;
        EXPECT_EQ(p.dir, q.dir) << k;
        EXPECT_EQ(p.anim, q.anim) << k;
    }
    EXPECT_EQ(memcmp(&a.dr_state, &b.dr_state, sizeof a.dr_state), 0);
    EXPECT_EQ(memcmp(&a.dr_prev, &b.dr_prev, sizeof a.dr_prev), 0);
    EXPECT_EQ(a.dr_blending, b.dr_blending);
    EXPECT_EQ(a.dr_updates, b.dr_updates);
}

/* A batch does what the same entries do sent one by one as MSG_ENTITY_MOVE: random rounds of
   entries for known, unknown and unmapped ids and the local player, with repeated, old and
   skipped sequence numbers, small steps, warps and teleports, with and without a server clock
   and interpolation. */
TEST_F(EntityManager, MoveBatchAppliesLikeTheSameMovesOneByOne) {
    // Ids inside and outside the direct map are mixed, and 7 is also registered as the local
    // player, whose moves the handler may treat differently.
    const std::vector<int> ids = {1, 2, 7, 2047, 2048, 5000, 20000, -3};
    const int local = 7;
    std::mt19937 rng(303);
    for (int trial = 0; trial < 24; ++trial) {
        // The two switches cover all four combinations in turn: trial 0 has clock and
        // interpolation, 1 only interpolation, 2 only the clock, 3 neither. 24 trials give six of
        // each, all with different moves.
        const bool clock = trial % 2 == 0;
        const bool interp = trial % 4 < 2;
        /* The rounds of this trial: entries and the time each round arrives. */
        struct Round {
            std::string blob;
            std::vector<std::pair<int, uint32_t>> heads; /* eid, seq */
            std::vector<std::string> records;
            double now;
        };
        // The rounds are built once, before either way runs, so that both replay identical bytes.
        // Drawing random numbers inside the replay would give each way different moves.
        std::vector<Round> rounds;
        // One sequence counter per id, plus a last one for 999, the id that is never spawned.
        std::vector<uint32_t> seq(ids.size() + 1, 0);
        for (int r = 0; r < 12; ++r) {
            Round round;
            round.now = 1.0 + 0.05 * r;
            const int n = 1 + static_cast<int>(rng() % 12);
            for (int k = 0; k < n; ++k) {
                const size_t pick = rng() % (ids.size() + 1);
                const int eid = pick == ids.size() ? 999 : ids[pick]; /* 999: never spawned */
                const uint32_t roll = rng() % 8;
                // Rolls 0, 1 and 2 repeat the last number, step one back or send 0; rolls 3 to 7
                // go forward by 1 to 3, for example roll 4 by 1 + 4 % 3 = 2. Stepping back from 0
                // wraps to 4294967295. The result is stored, so the next entry for that id
                // continues from it.
                seq[pick] = roll == 0 ? seq[pick] : roll == 1 ? seq[pick] - 1 : roll == 2 ? 0 : seq[pick] + 1 + roll % 3;
                // The jump is multiplied by 0, 1 or 2 below, so x lands on 5, 20 or 35 for the
                // large size and within 0.4 of 5 for the small one: big leaps and ordinary steps
                // both occur.
                const float jump = rng() % 6 == 0 ? 15.0f : rng() % 3 == 0 ? 2.0f : 0.2f;
                SnapshotWire w;
                // The stamp is 50 ms per round with a jitter of -20 to +19: round 0 gives 980 to
                // 1019 and round 1 gives 1030 to 1069. Stamps can therefore run backwards within a
                // round but not from one round to the next.
                snapshot_wire_pack(&w, 5.0f + jump * static_cast<float>(rng() % 3), 5.0f + 0.1f * static_cast<float>(rng() % 9),
                                   static_cast<float>(rng() % 3), static_cast<float>(rng() % 5) - 2.0f, 0.5f, 0.0f,
                                   rng() % 8, rng() % 4, rng() % 8, 1000 + 50 * r + static_cast<uint32_t>(rng() % 40) - 20);
                std::string entry(8, '\0');
                const uint32_t s = seq[pick];
                // Writes the id and sequence number lowest byte first, whatever the machine's own
                // order. The id is made unsigned before the shift so that negative ids give plain
                // bits: -3 becomes fd ff ff ff, and 2048 becomes 00 08 00 00.
                for (int b = 0; b < 4; ++b) {
                    entry[b] = static_cast<char>(static_cast<uint32_t>(eid) >> (8 * b));
                    entry[4 + b] = static_cast<char>(s >> (8 * b));
                }
                const std::string record(reinterpret_cast<const char *>(&w), sizeof w);
                round.blob += entry + record;
                round.heads.push_back({eid, s});
                round.records.push_back(record);
            }
            rounds.push_back(round);
        }
        std::vector<MovedState> results[2];
        // Way 0 sends each round as one batch, way 1 sends its entries singly in the same order
        // and at the same local time. Both start from a new table with the same clock, setting,
        // spawns and local player, since any difference in the start would show up as a false
        // mismatch.
        for (int way = 0; way < 2; ++way) {
            SetUp();
            g_client_config.interp_delay_enabled = interp ? 1 : 0;
            if (clock) use_clock(0.5);
            for (int eid : ids) spawn(eid, 5.0f, 5.0f, 1.0);
            entity_manager_register_local(local, 5.0f, 5.0f, 0);
            for (const Round &round : rounds) {
                if (way == 0) {
                    Msg m({0, static_cast<int>(round.heads.size())}, {}, {round.blob});
                    entity_manager_handle_move_batch(m.get(), round.now);
                } else {
                    for (size_t k = 0; k < round.heads.size(); ++k) {
                        Msg m({round.heads[k].first, static_cast<int>(round.heads[k].second)}, {}, {round.records[k]});
                        entity_manager_handle_move(m.get(), round.now);
                    }
                }
            }
            // The copies have to be taken before the tear-down, which ends the life of the records
            // they are read from.
            results[way] = moved_states(ids);
            TearDown();
        }
        SCOPED_TRACE("trial " + std::to_string(trial));
        for (size_t i = 0; i < ids.size(); ++i) expect_same_state(results[0][i], results[1][i], ids[i]);
    }
}

// A cut record and an absent one each give one warning and leave the entity alone; the whole
// record then applies. A move for an id that is not in the table is only worth a debug line, which
// is why the second capture listens at a lower level.
TEST_F(EntityManager, MoveNeedsAWholeRecord) {
    ENTITYTEST_NEED_PYTHON();
    const std::string rec = entitytest::py_snapshot({4, 5, 0, 0, 0, 0, 4, 0, 0, 50});
    spawn(3, 0, 0, 1.0);
    {
        ktest::LogCapture log(LOG_WARNING);
        Msg shorter({3, 1}, {}, {rec.substr(0, 20)});
        entity_manager_handle_move(shorter.get(), 2.0);
        Msg missing({3, 1});
        entity_manager_handle_move(missing.get(), 2.0);
        EXPECT_EQ(log.lines().size(), 2u);
        EXPECT_TRUE(log.contains("entity_manager: MSG_ENTITY_MOVE missing or short blob (eid=3)"));
    }
    Msg m({3, 1}, {}, {rec});
    entity_manager_handle_move(m.get(), 2.0);
    EXPECT_FLOAT_EQ(entity_manager_get(3)->server_y, 5.0f);
    EXPECT_EQ(entity_manager_get(3)->dir, 4);
    ktest::LogCapture log(LOG_DEBUG);
    Msg unknown({99, 1}, {}, {rec});
    entity_manager_handle_move(unknown.get(), 2.0);
    EXPECT_TRUE(log.contains("entity_manager: move for unknown entity 99"));
}

// Positions and speed arrive in 1/256 units, so 2560 and 1280 are tile (10, 5) and 256 is one tile
// per second. Each waypoint is a pair of signed byte steps from the one before, and half a tile is
// added to aim at the tile's centre: one step in x gives (11.5, 5.5), then two in y give (11.5,
// 7.5).
TEST_F(EntityManager, NpcPathDecodesWaypointStepsFromTheStartTile) {
    spawn(2100, 10.5f, 5.5f, 1.0);
    /* eid, path, start_ms, speed (1 tile/s), start (2560, 1280), 2 waypoints */
    Msg m({2100, 4, 0, 256, 2560, 1280, 2}, {}, {std::string("\x01\x00\x00\x02", 4)});
    entity_manager_handle_npc_path(m.get(), 1.0);
    ClientEntity *e = entity_manager_get(2100);
    ASSERT_EQ(e->walker.active, 1);
    ASSERT_EQ(e->walker.wp_count, 2);
    EXPECT_FLOAT_EQ(e->walker.wp_x[0], 11.5f);
    EXPECT_FLOAT_EQ(e->walker.wp_y[0], 5.5f);
    EXPECT_FLOAT_EQ(e->walker.wp_x[1], 11.5f);
    EXPECT_FLOAT_EQ(e->walker.wp_y[1], 7.5f);
    // The start keeps its exact position, without the half tile that waypoints get.
    EXPECT_FLOAT_EQ(e->walker.start_x, 10.0f);
    EXPECT_FLOAT_EQ(e->walker.speed, 1.0f);
    EXPECT_EQ(e->dir, 2);
    EXPECT_EQ(e->anim, 1);
    /* Negative steps, and a start tile below zero. */
    Msg back({2100, 5, 0, 256, -1, -300, 1}, {}, {std::string("\xfe\x80", 2)});
    entity_manager_handle_npc_path(back.get(), 1.0);
    // The start tile is rounded down, not towards zero: -1 lies in tile -1 and -300 in tile -2.
    // Steps of -2 and -128 then give -3 + 0.5 = -2.5 and -130 + 0.5 = -129.5. Rounding towards
    // zero would be one tile off in both.
    EXPECT_FLOAT_EQ(e->walker.wp_x[0], -2.5f);
    EXPECT_FLOAT_EQ(e->walker.wp_y[0], -129.5f);
}

// The waypoint count is first limited to 128 and the blob is then checked against the limited
// count, at two bytes each. So 200 waypoints need only 256 bytes: 400 are enough and 200 are not.
TEST_F(EntityManager, NpcPathCountsAreClampedAndChecked) {
    struct Case {
        const char *name;
        int wp_count;
        size_t bytes;
        bool missing;
        int want_waypoints; /* -1: the message changes nothing */
        std::vector<std::string> logs;
    };
    // A negative count counts as no waypoints and still starts a path, provided that a blob is
    // there; a message without a blob is refused even when it needs 0 bytes.
    const Case cases[] = {
        {"200 of 400 bytes", 200, 400, false, 128, {"MSG_NPC_PATH clamping wp_count 200 -> 128 for eid=2200"}},
        {"200 of 200 bytes", 200, 200, false, -1,
         {"MSG_NPC_PATH clamping wp_count 200 -> 128 for eid=2200",
          "MSG_NPC_PATH short waypoint blob for eid=2200 (need=256 got=200)"}},
        {"negative count", -3, 4, false, 0, {}},
        {"no waypoints, no bytes", 0, 0, true, -1, {"MSG_NPC_PATH short waypoint blob for eid=2200 (need=0 got=0)"}},
        {"2^31 - 1 waypoints", 2147483647, 256, false, 128, {"clamping wp_count 2147483647 -> 128"}},
    };
    for (const Case &c : cases) {
        SetUp();
        spawn(2200, 0.5f, 0.5f, 1.0);
        ktest::LogCapture log(LOG_WARNING);
        Msg m({2200, 1, 0, 256, 0, 0, c.wp_count}, {}, c.missing ? std::vector<std::string>{}
                                                                  : std::vector<std::string>{std::string(c.bytes, '\x01')});
        entity_manager_handle_npc_path(m.get(), 1.0);
        const ClientEntity *e = entity_manager_get(2200);
        if (c.want_waypoints < 0) {
            EXPECT_EQ(e->walker.active, 0) << c.name;
        } else {
            EXPECT_EQ(e->walker.active, 1) << c.name;
            EXPECT_EQ(e->walker.wp_count, c.want_waypoints) << c.name;
        }
        // Comparing the number of lines as well as their text catches warnings that a case should
        // not give.
        EXPECT_EQ(log.lines().size(), c.logs.size()) << c.name << "\n" << log.text();
        for (const std::string &want : c.logs) EXPECT_TRUE(log.contains(want)) << c.name << ": " << want;
        TearDown();
    }
}

// A cancel must name the path being walked: id 8 leaves path 9 running, and only id 9 ends it.
// This keeps a late cancel for an old path from stopping a newer one.
TEST_F(EntityManager, NpcPathCancelStopsOnlyThatPath) {
    use_clock(0.0);
    spawn(2300, 0.5f, 0.5f, 1.0);
    Msg path({2300, 9, 1000, 512, 128, 128, 1}, {}, {std::string("\x05\x00", 2)});
    entity_manager_handle_npc_path(path.get(), 1.0);
    ClientEntity *e = entity_manager_get(2300);
    ASSERT_EQ(e->walker.active, 1);
    Msg other({2300, 8});
    entity_manager_handle_npc_path_cancel(other.get(), 2.0);
    EXPECT_EQ(e->walker.active, 1);
    // Moves the shown position by hand, so that the sample checked below can only have come from
    // where the entity stood at the cancel.
    e->x = 3.0f;
    Msg cancel({2300, 9});
    entity_manager_handle_npc_path_cancel(cancel.get(), 2.0);
    EXPECT_EQ(e->walker.active, 0);
    EXPECT_EQ(e->anim, 0);
    ASSERT_EQ(e->ring.count, 1);
    // The ring restarts at the server's present time, 2.0 s or 2000 ms with no offset, and is not
    // set back as the sample of a spawn is.
    EXPECT_EQ(e->ring.samples[0].time_ms, 2000u);
    EXPECT_FLOAT_EQ(e->ring.samples[0].x, 3.0f);
    EntityMotionStats stats;
    entity_manager_get_motion_stats(&stats);
    EXPECT_EQ(stats.walker_cancels, 1);
}

TEST_F(EntityManager, NpcPathElapsedComesFromTheServerClock) {
    use_clock(10.0); /* server ms of local 1.0 is 11000 */
    spawn(2400, 0.5f, 0.5f, 1.0);
    Msg m({2400, 1, 10500, 256, 128, 128, 1}, {}, {std::string("\x0a\x00", 2)});
    entity_manager_handle_npc_path(m.get(), 1.0);
    /* 0.5 s on the path at 1 tile/s: half a tile from the start tile's corner (0.5, 0.5). */
    EXPECT_NEAR(entity_manager_get(2400)->walker.t0, entity_walker_time(1.0) - 0.5, 1e-9);
    // The single waypoint is ten tiles away in x, so after half a second the walker is still on
    // its first leg: 0.5 + 0.5 s at 1 tile/s = 1.0.
    EXPECT_NEAR(entity_manager_get(2400)->server_x, 1.0, 1e-4);
}

// Attach messages carry entity, slot, duration and elapsed time. A missing or unknown definition
// is refused with a warning, a known one fills the slot, and a detach frees it again.
TEST_F(EntityManager, EmitterMessagesNeedAKnownDefinition) {
    spawn(11, 1, 1, 1.0);
    ktest::LogCapture log(LOG_WARNING);
    Msg none({11, 1, 100, 0}, {}, {""});
    entity_manager_handle_emitter_attach(none.get());
    Msg unknown({11, 1, 100, 0}, {}, {"smoke"});
    entity_manager_handle_emitter_attach(unknown.get());
    Msg known({11, 1, 100, 7}, {}, {"fx_glow"});
    entity_manager_handle_emitter_attach(known.get());
    Msg stranger({12, 1, 100, 7}, {}, {""});
    entity_manager_handle_emitter_attach(stranger.get()); /* not in use: silent */
    EXPECT_TRUE(log.contains("MSG_ENTITY_EMITTER_ATTACH: missing def_id (entity 11 slot 1)"));
    EXPECT_TRUE(log.contains("MSG_ENTITY_EMITTER_ATTACH: unknown def 'smoke' (entity 11 slot 1)"));
    // Two lines for four messages: neither the good attach nor the one for entity 12, which was
    // never spawned, logs anything.
    EXPECT_EQ(log.lines().size(), 2u);
    ClientEntity *e = entity_manager_get(11);
    EXPECT_NE(e->emitters[1].def, nullptr);
    EXPECT_EQ(e->emitters[1].elapsed_ms, 7);
    Msg detach({11, 1});
    entity_manager_handle_emitter_detach(detach.get());
    EXPECT_EQ(e->emitters[1].def, nullptr);
}

// Fills all 16 status slots with instances 100 to 115, then checks the refusal of a new one, the
// update of an old one and the removal of one from the middle. The instance id, not the key, says
// which effect a message means.
TEST_F(EntityManager, StatusEffectsApplyReplaceAndExpire) {
    spawn(20, 1, 1, 1.0);
    ClientEntity *e = entity_manager_get(20);
    for (int i = 0; i < ENTITY_STATUS_MAX; ++i) {
        Msg m({20, 1, 1000, 900, 2}, {100.0 + i}, {"burn_" + std::to_string(i)});
        entity_manager_handle_status_apply(m.get());
    }
    EXPECT_EQ(e->status_count, 16);
    {
        ktest::LogCapture log(LOG_WARNING);
        Msg m17({20, 0, 1, 1}, {500.0}, {"slow"});
        entity_manager_handle_status_apply(m17.get());
        EXPECT_TRUE(log.contains("entity_manager: status_effects full on entity 20, dropping 'slow'"));
    }
    EXPECT_EQ(e->status_count, 16);
    /* The same instance is updated in place, and a message without its stack field gives 1. */
    Msg again({20, 0, 5000, 4000}, {103.0}, {"haste"});
    // Instance 103 sits in slot 3. The update works although the list is full, so the search for
    // the instance has to come before the check for room.
    entity_manager_handle_status_apply(again.get());
    EXPECT_EQ(e->status_count, 16);
    EXPECT_STREQ(e->status[3].key, "haste");
    EXPECT_EQ(e->status[3].harmful, 0);
    EXPECT_EQ(e->status[3].remaining_ms, 4000);
    EXPECT_EQ(e->status[3].stack, 1);
    /* Expiry moves the last slot into the gap. */
    Msg expire({20}, {103.9});
    // The instance arrives as a double and loses its fraction: 103.9 means 103.
    entity_manager_handle_status_expire(expire.get());
    EXPECT_EQ(e->status_count, 15);
    EXPECT_STREQ(e->status[3].key, "burn_15");
    // The slot that was moved from is cleared, so no second copy of burn_15 stays behind the
    // count.
    EXPECT_EQ(e->status[15].key[0], '\0');
    Msg absent({20}, {9999.0});
    entity_manager_handle_status_expire(absent.get());
    EXPECT_EQ(e->status_count, 15);
}

TEST_F(EntityManager, StatusInstanceOutsideInt64IsDropped) {
    spawn(21, 1, 1, 1.0);
    ClientEntity *e = entity_manager_get(21);
    // Converting a double outside the int64 range, which ends just below 2^63 (about 9.22e18), is
    // undefined in C and C++, so the value must be refused before the conversion. NaN needs care,
    // because every ordered comparison with it is false and a test for "too large or too small"
    // would let it through.
    const double cases[] = {NAN, 9.3e18, -9.3e18, INFINITY, 1e300};
    for (double v : cases) {
        ktest::LogCapture log(LOG_WARNING);
        Msg m({21, 1, 100, 100, 1}, {v}, {"odd"});
        entity_manager_handle_status_apply(m.get());
        EXPECT_EQ(e->status_count, 0) << v;
        EXPECT_TRUE(log.contains("instance id outside int64")) << v;
        Msg x({21}, {v});
        entity_manager_handle_status_expire(x.get());
        EXPECT_TRUE(log.contains("status expire entity=21 with an instance id outside int64")) << v;
    }
    /* The largest doubles below 2^63 still convert. */
    Msg big({21, 1, 100, 100, 1}, {-9223372036854775808.0}, {"edge"});
    entity_manager_handle_status_apply(big.get());
    ASSERT_EQ(e->status_count, 1);
    // The lower limit, -2^63, is exactly representable as a double and belongs to the range, so it
    // is accepted.
    EXPECT_EQ(e->status[0].instance, INT64_MIN);
}

TEST_F(EntityManager, StatusCountsDownByWholeMillisecondsOfFrames) {
    spawn(22, 1, 1, 1.0);
    ClientEntity *e = entity_manager_get(22);
    Msg a({22, 1, 1000, 50}, {1.0}, {"short"});
    entity_manager_handle_status_apply(a.get());
    Msg b({22, 1, 1000, 1000}, {2.0}, {"long"});
    entity_manager_handle_status_apply(b.get());
    entity_update_display(10.0);    /* first frame: 0 ms */
    entity_update_display(10.0205); /* 20 ms (20.5 counts whole) */
    entity_update_display(10.041);  /* 20 ms */
    ASSERT_EQ(e->status_count, 2);
    // Each frame drops its fraction instead of carrying it over: 20.5 ms twice counts as 20 + 20,
    // leaving 50 - 40 = 10 and 1000 - 40 = 960. With a carry it would be 41, leaving 9 and 959.
    EXPECT_EQ(e->status[0].remaining_ms, 10);
    EXPECT_EQ(e->status[1].remaining_ms, 960);
    entity_update_display(10.0515); /* 10 ms: "short" reaches 0; "long" moves in and is counted too */
    ASSERT_EQ(e->status_count, 1);
    EXPECT_STREQ(e->status[0].key, "long");
    // 960 - 10 = 950 shows that the effect moved into slot 0 was counted exactly once in that
    // frame. Moving on past the filled slot would have left it at 960.
    EXPECT_EQ(e->status[0].remaining_ms, 950);
    entity_update_display(10.0); /* the clock going back counts 0 */
    EXPECT_EQ(e->status[0].remaining_ms, 950);
}

// Registering the local player creates its record without a spawn message and starts with no valid
// prediction and no intent (-1). Stopping on death then ends the walk and settles the entity where
// it is shown.
TEST_F(EntityManager, RegisterLocalAndStopOnDeath) {
    entity_manager_register_local(7, 12.5f, 8.5f, 4);
    EXPECT_EQ(entity_manager_get_local_id(), 7);
    ClientEntity *e = entity_manager_get(7);
    ASSERT_NE(e, nullptr);
    EXPECT_FLOAT_EQ(e->server_x, 12.5f);
    EXPECT_EQ(e->dir, 4);
    ASSERT_NE(e->dr, nullptr);
    EXPECT_EQ(entity_motion_prediction()->valid, 0);
    EXPECT_EQ(entity_motion_prediction()->intent, -1);
    e->walker.active = 1;
    // The shown position is moved away from the server's 12.5, so the checks can tell which of the
    // two the stop keeps.
    e->x = 13.0f;
    EXPECT_EQ(entity_manager_stop_on_death(7, 4.0), e);
    EXPECT_EQ(e->walker.active, 0);
    EXPECT_FLOAT_EQ(e->server_x, 13.0f);
    EXPECT_DOUBLE_EQ(e->last_update, 4.0);
    DR_VECTOR p;
    // Five seconds after the stop the dead reckoning still gives 13, so no old velocity carries
    // the body on.
    dr_entity_compute(e->dr, 9.0, &p);
    EXPECT_DOUBLE_EQ(p.x, 13.0);
    EXPECT_EQ(entity_manager_stop_on_death(99, 4.0), nullptr);
}

// A null message or server is caught by a check that logs its condition and returns, so the test
// goes on to the next call.
TEST_F(EntityManager, NullArgumentsLogTheCheck) {
    ktest::LogCapture log(LOG_DEBUG);
    entity_manager_handle_spawn(nullptr, 0);
    entity_manager_handle_status_apply(nullptr);
    entity_manager_request_resync(nullptr);
    EXPECT_TRUE(log.contains("if( !(msg) ) assert"));
    EXPECT_TRUE(log.contains("if( !(server) ) assert"));
}

// The line describes another player, so the function returns 0 while the table holds only the
// local player (1) and an NPC (2500), and returns 1 once player 6 appears.
TEST_F(EntityManager, RemoteDebugLineNamesTheFirstOtherPlayer) {
    char buf[256];
    EXPECT_EQ(entity_manager_remote_debug_line(buf, sizeof buf, 1.0), 0);
    entity_manager_register_local(1, 0, 0, 0);
    spawn(2500, 1, 1, 1.0); /* an NPC */
    EXPECT_EQ(entity_manager_remote_debug_line(buf, sizeof buf, 1.0), 0);
    spawn(6, 2.5f, 3.25f, 1.0);
    ASSERT_EQ(entity_manager_remote_debug_line(buf, sizeof buf, 1.0), 1);
    // The spawn came before any clock was set, so the ring is empty, and the estimated server time
    // is -1. With the clock 2 s ahead, local time 1.0 gives 3000 ms below, while the ring stays
    // empty because setting the clock adds no sample.
    EXPECT_STREQ(buf, "eid=6 pos=(2.50,3.25) ring=0 newest_t=0 walker=0 est_ms=-1");
    use_clock(2.0);
    ASSERT_EQ(entity_manager_remote_debug_line(buf, sizeof buf, 1.0), 1);
    EXPECT_STREQ(buf, "eid=6 pos=(2.50,3.25) ring=0 newest_t=0 walker=0 est_ms=3000");
    // A buffer with no room, or none at all, gives 0 even though there is a player to describe.
    EXPECT_EQ(entity_manager_remote_debug_line(buf, 0, 1.0), 0);
    EXPECT_EQ(entity_manager_remote_debug_line(nullptr, 10, 1.0), 0);
}

}  // namespace
