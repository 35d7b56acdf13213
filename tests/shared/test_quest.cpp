/*
 * Checks the quest log, from accepting a quest through progress, stage changes and completion to
 * its hand-in or abandonment. The log holds ids and progress, while stages, required counts and
 * prerequisites come from a global table of definitions, which must be loaded before a quest can
 * be accepted. The fixture writes and loads those definitions and hands a freshly initialised log
 * to the test. Most steps return 1 or 0, and adding progress returns the new total.
 */
#include "quest.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "k_log.h"
#include "k_test_support.h"

namespace fs = std::filesystem;

namespace {

/* Quests for the log: a two-stage one, repeatable and prerequisite ones, one without stages, and
   a generated family q0..q119 of one talk_to stage each. */
class QuestLogTest : public ::testing::Test {
protected:
    // Builds the definitions as files and loads them through the real loader, so the tests depend
    // on its defaults as well. A stage without required_count, as in the generated family, needs a
    // count of 1.
    void SetUp() override {
        const std::string d = tmp_.file("quests");
        fs::create_directories(d);
        auto put = [&](const std::string &name, const std::string &text) { ktest::write_file(d + "/" + name, text); };
        put("wolves.json", R"({"id": "wolves", "stages": [
            {"id": "hunt", "type": "kill", "required_count": 3, "advances_to": "pelts"},
            {"id": "pelts", "type": "collect", "target_id": "pelt", "required_count": 5, "advances_to": "report"},
            {"id": "report", "type": "talk_to", "target_id": "elder", "advances_to": "COMPLETE"}]})");
        put("daily.json", R"({"id": "daily", "repeatable": true, "stages": [
            {"id": "s", "type": "reach_location", "advances_to": "COMPLETE"}]})");
        put("sequel.json", R"({"id": "sequel", "required_quest": "daily", "stages": [{"id": "s"}]})");
        put("sequel2.json", R"({"id": "sequel2", "prerequisite": "wolves", "stages": [{"id": "s"}]})");
        put("empty.json", R"({"id": "empty"})");
        put("lost.json", R"({"id": "lost", "stages": [{"id": "a", "type": "dialog", "advances_to": "nowhere"}]})");
        for (int i = 0; i < 120; ++i)
            put("q" + std::to_string(i) + ".json", "{\"id\": \"q" + std::to_string(i) +
                                                       "\", \"stages\": [{\"id\": \"s\", \"type\": \"talk_to\", "
                                                       "\"advances_to\": \"COMPLETE\"}]}");
        // The six named files and the 120 generated ones make 126; a file that failed to load
        // would stop the test here.
        ASSERT_EQ(quest_defs_load(d.c_str()), 126);
        log_.reset(new QuestLog);
        // The memory is filled with a non-zero pattern first, so that fields left out by
        // quest_log_init would show up as rubbish instead of passing as zero.
        memset(log_.get(), 0x5A, sizeof *log_);
        quest_log_init(log_.get());
    }
    void TearDown() override { quest_defs_clear(); }
    QuestLog *log() { return log_.get(); }
    /* Takes a quest of the generated family through to its hand-in. */
    void finish(const char *id) {
        // The four steps must come in this order: the stage has to be done before it advances, and
        // the advance to COMPLETE is what permits the hand-in. A failed ASSERT here returns from
        // this helper, not from the test that called it.
        ASSERT_EQ(quest_accept(log(), id), 1) << id;
        ASSERT_EQ(quest_add_progress(log(), id, 1), 1);
        ASSERT_EQ(quest_advance_stage(log(), id), 1);
        ASSERT_EQ(quest_turn_in(log(), id), 1);
    }
    ktest::TempDir tmp_;
    std::unique_ptr<QuestLog> log_;
};

TEST_F(QuestLogTest, InitEmptiesTheLog) {
    EXPECT_EQ(log()->active_count, 0);
    EXPECT_EQ(log()->turned_in_count, 0);
    EXPECT_EQ(log()->active[5].status, 0);
    // Index 99 is the last hand-in record, so the clearing is seen to reach the end of the array.
    EXPECT_EQ(log()->turned_in[99][0], '\0');
    quest_log_init(NULL);
}

TEST_F(QuestLogTest, AStageCountsItsObjectiveAndMovesOn) {
    ktest::LogCapture capture(LOG_INFO);
    ASSERT_EQ(quest_accept(log(), "wolves"), 1);
    EXPECT_TRUE(capture.contains("quest: accepted 'wolves', stage 'hunt'"));
    const QuestLogEntry *e = quest_log_find(log(), "wolves");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->status, QUEST_ACTIVE);
    EXPECT_EQ(quest_stage_done(log(), "wolves"), 0);
    // Advancing is refused as long as the stage's count is not reached, here 0 of 3.
    EXPECT_EQ(quest_advance_stage(log(), "wolves"), 0);
    EXPECT_EQ(quest_add_progress(log(), "wolves", 2), 2);
    EXPECT_EQ(quest_stage_done(log(), "wolves"), 0);
    EXPECT_EQ(quest_add_progress(log(), "wolves", 1), 3);
    EXPECT_EQ(quest_stage_done(log(), "wolves"), 1);
    ASSERT_EQ(quest_advance_stage(log(), "wolves"), 1);
    EXPECT_TRUE(capture.contains("quest: 'wolves' advanced to stage 'pelts'"));
    // The entry pointer taken earlier still serves, since advancing changes the entry in place.
    EXPECT_STREQ(e->stage_id, "pelts");
    // Progress starts from zero at the new stage; the 3 kills do not count towards the 5 pelts.
    EXPECT_EQ(e->progress, 0);
    /* Collect 5: done at 5, not at 4. */
    EXPECT_EQ(quest_add_progress(log(), "wolves", 4), 4);
    EXPECT_EQ(quest_stage_done(log(), "wolves"), 0);
    EXPECT_EQ(quest_add_progress(log(), "wolves", 1), 5);
    EXPECT_EQ(quest_stage_done(log(), "wolves"), 1);
    ASSERT_EQ(quest_advance_stage(log(), "wolves"), 1);
    /* talk_to: done at 1. */
    EXPECT_EQ(quest_stage_done(log(), "wolves"), 0);
    EXPECT_EQ(quest_add_progress(log(), "wolves", 1), 1);
    EXPECT_EQ(quest_stage_done(log(), "wolves"), 1);
    // Reaching the last stage's count does not complete the quest yet. That takes one more
    // advance, which follows advances_to to COMPLETE.
    EXPECT_EQ(quest_is_complete(log(), "wolves"), 0);
    ASSERT_EQ(quest_advance_stage(log(), "wolves"), 1);
    EXPECT_TRUE(capture.contains("quest: 'wolves' all objectives complete, ready for turn-in"));
    EXPECT_EQ(quest_is_complete(log(), "wolves"), 1);
    // A complete quest still sits in the log until it is handed in or abandoned, and counts as
    // active for that long.
    EXPECT_EQ(quest_is_active(log(), "wolves"), 1);
    /* A complete quest counts no more progress and does not advance. */
    EXPECT_EQ(quest_add_progress(log(), "wolves", 7), 0);
    // The last stage's progress stays at 1, as the advance to COMPLETE does not reset it; the 0
    // returned above means refused, not a total.
    EXPECT_EQ(e->progress, 1);
    EXPECT_EQ(quest_advance_stage(log(), "wolves"), 0);
    EXPECT_EQ(quest_stage_done(log(), "wolves"), 0);
}

TEST_F(QuestLogTest, AStageLeadingNowhereIsNeverDone) {
    ASSERT_EQ(quest_accept(log(), "lost"), 1);
    EXPECT_EQ(quest_add_progress(log(), "lost", 1), 1);
    // The advance copies the name "nowhere" although no stage bears it. From then on progress
    // still adds up, but without a stage there is no count to reach, so the quest cannot advance
    // again.
    ASSERT_EQ(quest_advance_stage(log(), "lost"), 1);
    EXPECT_STREQ(quest_log_find(log(), "lost")->stage_id, "nowhere");
    EXPECT_EQ(quest_add_progress(log(), "lost", 5), 5);
    EXPECT_EQ(quest_stage_done(log(), "lost"), 0);
    EXPECT_EQ(quest_advance_stage(log(), "lost"), 0);
}

TEST_F(QuestLogTest, AcceptingFollowsHandInsRepeatsAndPrerequisites) {
    EXPECT_EQ(quest_can_accept(log(), "nosuch"), 0);
    EXPECT_EQ(quest_accept(log(), "empty"), 0); /* no stage to start at */
    // The two sequels name their condition under different keys, required_quest and prerequisite,
    // and both keys hold the quest back.
    EXPECT_EQ(quest_can_accept(log(), "sequel"), 0);
    EXPECT_EQ(quest_can_accept(log(), "sequel2"), 0);

    finish("q1");
    EXPECT_EQ(quest_is_turned_in(log(), "q1"), 1);
    EXPECT_EQ(quest_can_accept(log(), "q1"), 0); /* handed in, not repeatable */

    ASSERT_EQ(quest_accept(log(), "daily"), 1);
    EXPECT_EQ(quest_can_accept(log(), "daily"), 0); /* in the log */
    EXPECT_EQ(quest_accept(log(), "daily"), 0);
    quest_add_progress(log(), "daily", 1);
    ASSERT_EQ(quest_advance_stage(log(), "daily"), 1);
    ASSERT_EQ(quest_turn_in(log(), "daily"), 1);
    EXPECT_EQ(quest_can_accept(log(), "daily"), 1); /* repeatable */
    // Handing in "daily" has opened "sequel", and its own return to the log below does not depend
    // on that.
    EXPECT_EQ(quest_can_accept(log(), "sequel"), 1);
    ASSERT_EQ(quest_accept(log(), "daily"), 1);
    quest_add_progress(log(), "daily", 1);
    quest_advance_stage(log(), "daily");
    ASSERT_EQ(quest_turn_in(log(), "daily"), 1);
    // A second hand-in of the same quest adds no second record, so repeatable quests do not use up
    // the list.
    EXPECT_EQ(log()->turned_in_count, 2); /* q1 and daily, once */
    // "wolves" was not handed in, so its sequel stays shut.
    EXPECT_EQ(quest_can_accept(log(), "sequel2"), 0);
}

TEST_F(QuestLogTest, TheTwentyFirstQuestDoesNotFit) {
    for (int i = 0; i < QUEST_LOG_ACTIVE_MAX; ++i) ASSERT_EQ(quest_accept(log(), ("q" + std::to_string(i)).c_str()), 1);
    EXPECT_EQ(quest_can_accept(log(), "q20"), 0);
    EXPECT_EQ(quest_accept(log(), "q20"), 0);
    EXPECT_EQ(log()->active_count, QUEST_LOG_ACTIVE_MAX);
    // Giving up any one quest makes the place that q20 needed.
    EXPECT_EQ(quest_abandon(log(), "q3"), 1);
    EXPECT_EQ(quest_accept(log(), "q20"), 1);
}

TEST_F(QuestLogTest, LeavingTheLogMovesLaterEntriesUp) {
    for (const char *id : {"q1", "q2", "q3"}) ASSERT_EQ(quest_accept(log(), id), 1);
    ktest::LogCapture capture(LOG_INFO);
    EXPECT_EQ(quest_abandon(log(), "q1"), 1);
    EXPECT_TRUE(capture.contains("quest: 'q1' abandoned"));
    EXPECT_EQ(log()->active_count, 2);
    EXPECT_STREQ(log()->active[0].quest_id, "q2");
    EXPECT_STREQ(log()->active[1].quest_id, "q3");
    // The slot left free at the end is wiped, so no copy of q3 stays behind the count.
    EXPECT_EQ(log()->active[2].quest_id[0], '\0');
    EXPECT_EQ(log()->active[2].status, 0);
    EXPECT_EQ(quest_abandon(log(), "q1"), 0);
    EXPECT_EQ(quest_turn_in(log(), "q2"), 0); /* not complete */
    quest_add_progress(log(), "q2", 1);
    quest_advance_stage(log(), "q2");
    EXPECT_EQ(quest_abandon(log(), "q2"), 1); /* complete quests can be abandoned too */
    // Giving up a complete quest leaves no hand-in record; it is not a way of finishing it.
    EXPECT_EQ(quest_is_turned_in(log(), "q2"), 0);
    EXPECT_STREQ(log()->active[0].quest_id, "q3");
}

TEST_F(QuestLogTest, TheHundredAndFirstHandInLeavesTheLogWithoutARecord) {
    // Each quest leaves the active list at its hand-in, so a hundred can pass through without
    // meeting the limit on active quests.
    for (int i = 0; i < QUEST_LOG_TURNED_IN_MAX; ++i) finish(("q" + std::to_string(i)).c_str());
    EXPECT_EQ(log()->turned_in_count, QUEST_LOG_TURNED_IN_MAX);
    ASSERT_EQ(quest_accept(log(), "q100"), 1);
    quest_add_progress(log(), "q100", 1);
    quest_advance_stage(log(), "q100");
    ktest::LogCapture capture(LOG_INFO);
    // A full record list does not block the hand-in: it reports success and the entry goes, but
    // the quest does not count as turned in afterwards.
    EXPECT_EQ(quest_turn_in(log(), "q100"), 1);
    EXPECT_TRUE(capture.contains("quest: 'q100' turned in"));
    EXPECT_EQ(log()->turned_in_count, QUEST_LOG_TURNED_IN_MAX);
    EXPECT_EQ(quest_is_turned_in(log(), "q100"), 0);
    EXPECT_EQ(quest_log_find(log(), "q100"), nullptr);
    EXPECT_STREQ(log()->turned_in[99], "q99");
}

TEST_F(QuestLogTest, ProgressIsHeldAtTheIntLimits) {
    ASSERT_EQ(quest_accept(log(), "q5"), 1);
    EXPECT_EQ(quest_add_progress(log(), "q5", INT_MAX), INT_MAX);
    EXPECT_EQ(quest_add_progress(log(), "q5", 10), INT_MAX);
    // INT_MAX + INT_MIN is exactly -1, which fits and is returned unchanged. The next step from -1
    // would fall below the range and is held at INT_MIN.
    EXPECT_EQ(quest_add_progress(log(), "q5", INT_MIN), -1);
    EXPECT_EQ(quest_add_progress(log(), "q5", INT_MIN), INT_MIN);
    EXPECT_EQ(quest_add_progress(log(), "q5", -5), INT_MIN);
}

// A null log or a null id is answered with the same 0 or null pointer as a quest that is not
// there.
TEST_F(QuestLogTest, NullLogsAndIdsGiveNothing) {
    EXPECT_EQ(quest_log_find(NULL, "q1"), nullptr);
    EXPECT_EQ(quest_log_find(log(), NULL), nullptr);
    EXPECT_EQ(quest_is_active(NULL, "q1"), 0);
    EXPECT_EQ(quest_is_complete(log(), NULL), 0);
    EXPECT_EQ(quest_is_turned_in(NULL, "q1"), 0);
    EXPECT_EQ(quest_can_accept(NULL, "q1"), 0);
    EXPECT_EQ(quest_accept(log(), NULL), 0);
    EXPECT_EQ(quest_add_progress(NULL, "q1", 1), 0);
    EXPECT_EQ(quest_stage_done(NULL, "q1"), 0);
    EXPECT_EQ(quest_advance_stage(log(), NULL), 0);
    EXPECT_EQ(quest_turn_in(NULL, "q1"), 0);
    EXPECT_EQ(quest_abandon(log(), NULL), 0);
}

TEST(QuestStatus, Words) {
    const char *const words[] = {"not_started", "active", "complete", "turned_in"};
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(quest_status_name(i), words[i]);
    // 4 and -1 are the nearest values outside the four words.
    EXPECT_STREQ(quest_status_name(4), "unknown");
    EXPECT_STREQ(quest_status_name(-1), "unknown");
}

}  // namespace
