/* The quest windows without a display, over a four-quest fixture written here: the NPC markers as
   one table; the Quest Log's tree and the tracker for 0, 1 and 4 active quests; the selection and
   its details; the offer answered by Enter (the toolkit's own shortcut) and by Decline; the
   reward popup on the toolkit's clock; the sync with more than 20 active quests; and rebuilds
   that leave the window count as it was. Lines are 14 pixels (no font). */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "combat_hud.h"
#include "state/entity_table.h"
#include "font_suite.h"
#include "hud_panel.h"
#include "k_gui.h"
#include "k_gui_events.h"
#include "k_gui_values.h"
#include "k_log.h"
#include "k_network.h"
#include "k_test_support.h"
#include "msg_types.h"
#include "progress_test_util.h"
#include "quest_ui.h"
#include "sent_messages_util.h"
#include "window_test_util.h"

using progresstest::arrived;

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr float kLh = 14;

/* fetch: kill 3 wolves for alice, handed in where it was given (no turn-in NPC).
   chat: bob sends the player to talk to carol, then to report to bob.
   again: dave's repeatable errand.
   later: erin's, once fetch is handed in and from level 5. */
const char *kQuests[][2] = {
    {"fetch.json", R"({"id":"fetch","display_name":"Fetch","description":"Wolves.","giver_npc":"alice","turnin_npc":"",
        "stages":[{"id":"hunt","type":"kill","description":"Kill wolves.","target_id":"wolf","required_count":3,
        "advances_to":"COMPLETE"}],"rewards":{"xp":50,"gold":20}})"},
    {"chat.json", R"({"id":"chat","display_name":"Chat","description":"","giver_npc":"bob","turnin_npc":"bob",
        "stages":[{"id":"talk","type":"talk_to","description":"Talk to Carol.","target_id":"carol",
        "advances_to":"back"},{"id":"back","type":"report","description":"Report to Bob.","target_id":"bob",
        "advances_to":"COMPLETE"}],"rewards":{"xp":5,"gold":1}})"},
    {"again.json", R"({"id":"again","display_name":"Again","giver_npc":"dave","repeatable":true,
        "stages":[{"id":"s","type":"collect","description":"Bring herbs.","target_id":"herb","required_count":2,
        "advances_to":"COMPLETE"}]})"},
    {"later.json", R"({"id":"later","display_name":"Later","giver_npc":"erin","required_quest":"fetch","level_min":5,
        "stages":[{"id":"s","type":"reach_location","description":"Go north.","advances_to":"COMPLETE"}]})"},
};

class QuestUi : public progresstest::GuiSuite {
public:
    static void SetUpTestSuite() {
        BuiltinFontSuite::SetUpTestSuite();
        ktest::TempDir dir;
        for (const auto &q : kQuests) ktest::write_file(dir.file(q[0]), q[1]);
        ASSERT_EQ(quest_defs_load(dir.path().c_str()), 4);
    }
    static void TearDownTestSuite() {
        quest_defs_clear();
        BuiltinFontSuite::TearDownTestSuite();
    }
    void SetUp() override {
        GuiSuite::SetUp();
        if (HasFatalFailure()) return;
        quest_ui_init(&q_, gui_, nullptr, kW, kH);
    }
    void TearDown() override {
        quest_ui_free(&q_);
        GuiSuite::TearDown();
        k_gui_set_clock(nullptr);
    }

    struct Active {
        std::string id, stage;
        int status, progress;
    };
    void sync(const std::vector<Active> &active, const std::vector<std::string> &done = {}) {
        std::vector<int> ints = {MSG_QUEST_SYNC, static_cast<int>(active.size())};
        std::vector<std::string> strs;
        for (const Active &a : active) {
            ints.insert(ints.end(), {a.status, a.progress});
            strs.insert(strs.end(), {a.id, a.stage});
        }
        ints.push_back(static_cast<int>(done.size()));
        strs.insert(strs.end(), done.begin(), done.end());
        handle(quest_ui_handle_quest_sync, ints, strs);
    }
    void handle(int (*fn)(QuestUiState *, NETW_MSG *), const std::vector<int> &ints,
                const std::vector<std::string> &strs = {}) {
        NETW_MSG *m = arrived(ints, strs);
        EXPECT_EQ(fn(&q_, m), 1);
        delete_msg(&m);
    }
    /* The tree's rows: each root with its stage child (expanded, so that the listbox shows it). */
    std::vector<std::string> tree_labels() {
        std::vector<std::string> out;
        if (!q_.tree) return out;
        for (int i = 0; i < q_.tree->node_count; ++i)
            out.push_back(std::string(q_.tree->nodes[i].parent < 0 ? "" : "  ") + q_.tree->nodes[i].label);
        return out;
    }
    void open_log() {
        if (!q_.log_open) quest_ui_toggle(&q_);
    }

    QuestUiState q_{};
};

const QuestUi::Active kFetchDone = {"fetch", "hunt", QUEST_COMPLETE, 3};
const QuestUi::Active kChatTalk = {"chat", "talk", QUEST_ACTIVE, 0};
const QuestUi::Active kAgain = {"again", "s", QUEST_ACTIVE, 1};
const QuestUi::Active kUnknown = {"mystery", "x", QUEST_ACTIVE, 0};

TEST_F(QuestUi, NpcMarkersFollowTheLogTheDefinitionsAndTheLevel) {
    struct Case {
        const char *name;
        std::vector<Active> active;
        std::vector<std::string> done;
        int level;
        const char *npc;
        int want;
    };
    const Case cases[] = {
        {"empty turn-in NPC: handed in at the giver", {kFetchDone}, {}, 0, "alice", 2},
        {"a talk_to stage's target", {kChatTalk}, {}, 0, "carol", 2},
        {"the giver of an active quest offers nothing", {kChatTalk}, {}, 0, "bob", 0},
        {"a report stage's target", {{"chat", "back", QUEST_ACTIVE, 0}}, {}, 0, "bob", 2},
        {"a kill stage's target is no marker", {{"fetch", "hunt", QUEST_ACTIVE, 1}}, {}, 0, "wolf", 0},
        {"a giver with nothing taken offers", {}, {}, 0, "alice", 1},
        {"handed in, not repeatable", {}, {"fetch"}, 0, "alice", 0},
        {"repeatable handed in offers again", {}, {"again"}, 0, "dave", 1},
        {"required quest not handed in", {}, {}, 0, "erin", 0},
        {"required quest handed in, level unknown (0)", {}, {"fetch"}, 0, "erin", 1},
        {"level below level_min", {}, {"fetch"}, 3, "erin", 0},
        {"level at level_min", {}, {"fetch"}, 5, "erin", 1},
        {"an NPC no quest names", {kFetchDone, kChatTalk}, {"again"}, 9, "zed", 0},
        {"an empty id", {kFetchDone}, {}, 0, "", 0},
        {"a quest without a definition is skipped", {kUnknown, kFetchDone}, {}, 0, "alice", 2},
    };
    for (const Case &c : cases) {
        sync(c.active, c.done);
        quest_ui_set_player_level(&q_, c.level);
        EXPECT_EQ(quest_ui_npc_marker(&q_, c.npc), c.want) << c.name;
    }
    EXPECT_EQ(quest_ui_npc_marker(&q_, nullptr), 0);
    EXPECT_EQ(quest_ui_npc_marker(nullptr, "alice"), 0);
}

TEST_F(QuestUi, TreeAndTrackerForNoneOneAndFourQuests) {
    open_log();
    /* None: the label, no tree; the tracker goes at the next tick. */
    sync({});
    EXPECT_EQ(q_.tree, nullptr);
    EXPECT_NE(wintest::label(gui_, q_.log_window, "No active quests"), nullptr);
    quest_ui_tick(&q_);
    EXPECT_EQ(q_.tracker_window, -1);

    /* One: a root and its stage line; the tree 3 x (lh + 16) high; the tracker of one quest. */
    sync({{"fetch", "hunt", QUEST_ACTIVE, 2}});
    ASSERT_NE(q_.tree, nullptr);
    EXPECT_EQ(tree_labels(), (std::vector<std::string>{"Fetch", "  2/3 Kill wolves."}));
    K_GUI_WIDGET *list = k_gui_get_widget(gui_, q_.tree->listbox_id);
    ASSERT_NE(list, nullptr);
    EXPECT_FLOAT_EQ(list->h, 3 * (kLh + 16));
    quest_ui_tick(&q_);
    ASSERT_GE(q_.tracker_window, 0);
    K_GUI_WINDOW *t = k_gui_get_window(gui_, q_.tracker_window);
    ASSERT_NE(t, nullptr);
    EXPECT_FLOAT_EQ(t->h, 1 * (3 * kLh + 9) + 8);
    EXPECT_FLOAT_EQ(t->x, quest_ui_tracker_default_x(kW));
    EXPECT_TRUE(t->flags & K_GUI_WFLAG_NO_TITLEBAR);
    EXPECT_EQ(wintest::label_texts(gui_, q_.tracker_window), (std::vector<std::string>{"Fetch", "  2/3 Kill wolves."}));

    /* Four (one unknown, one complete, one talk_to): the tree 6 x (lh + 14), the tracker the first three. */
    sync({kFetchDone, kChatTalk, kUnknown, kAgain}, {"x", "y"});
    EXPECT_EQ(tree_labels(), (std::vector<std::string>{"Fetch [COMPLETE]", "  Ready to turn in", "Chat",
                                                       "  Talk to Carol.", "mystery", "Again", "  1/2 Bring herbs."}));
    list = k_gui_get_widget(gui_, q_.tree->listbox_id);
    ASSERT_NE(list, nullptr);
    EXPECT_FLOAT_EQ(list->h, 6 * (kLh + 14));
    EXPECT_NE(wintest::label(gui_, q_.log_window, "Completed: 2 quests"), nullptr);
    quest_ui_tick(&q_);
    EXPECT_EQ(wintest::label_texts(gui_, q_.tracker_window),
              (std::vector<std::string>{"Fetch", "  Ready to turn in", "Chat", "  Talk to Carol.", "mystery"}));
    t = k_gui_get_window(gui_, q_.tracker_window);
    ASSERT_NE(t, nullptr);
    EXPECT_FLOAT_EQ(t->h, 3 * (3 * kLh + 9) + 8);

    /* Back to none: the tracker is removed at the next tick. */
    sync({});
    quest_ui_tick(&q_);
    EXPECT_EQ(q_.tracker_window, -1);
}

TEST_F(QuestUi, SelectingARootShowsItsDetailsAndASecondClickClearsThem) {
    open_log();
    sync({kChatTalk, {"fetch", "hunt", QUEST_ACTIVE, 1}});
    ASSERT_NE(q_.tree, nullptr);
    const int fetch_root = 2; /* chat's root and its stage come first */
    ASSERT_EQ(q_.tree->nodes[fetch_root].parent, -1);
    q_.tree->on_select(fetch_root, q_.tree->on_select_data);
    quest_ui_send_pending(&q_, nullptr, nullptr);
    EXPECT_EQ(q_.selected, 1);
    EXPECT_NE(wintest::label(gui_, q_.log_window, "Wolves."), nullptr);
    EXPECT_NE(wintest::label(gui_, q_.log_window, "-> Kill wolves. (1/3)"), nullptr);
    EXPECT_NE(wintest::label(gui_, q_.log_window, "Rewards: 50 XP, 20 gold"), nullptr);
    EXPECT_NE(wintest::button(gui_, q_.log_window, "Abandon Quest"), nullptr);
    /* A stage row selects nothing. */
    q_.tree->on_select(fetch_root + 1, q_.tree->on_select_data);
    EXPECT_EQ(q_.selected, 1);
    q_.tree->on_select(fetch_root, q_.tree->on_select_data);
    quest_ui_send_pending(&q_, nullptr, nullptr);
    EXPECT_EQ(q_.selected, -1);
    EXPECT_EQ(wintest::label(gui_, q_.log_window, "Rewards: 50 XP, 20 gold"), nullptr);
}

TEST_F(QuestUi, EnterAcceptsTheOfferAndTheLogRebuildWaitsForTheAnswer) {
    open_log();
    sync({kChatTalk});
    handle(quest_ui_handle_quest_offer, {MSG_QUEST_OFFER, 50, 20}, {"fetch"});
    ASSERT_GE(q_.offer_window, 0);
    EXPECT_EQ(q_.offer_state, QUEST_OFFER_SHOWN);
    EXPECT_NE(wintest::label(gui_, q_.offer_window, "Fetch"), nullptr);
    EXPECT_NE(wintest::label(gui_, q_.offer_window, "Rewards: 50 XP, 20 gold"), nullptr);
    /* A tree click while the offer is up: its rebuild waits. */
    q_.tree->on_select(0, q_.tree->on_select_data);
    const int log_before = q_.log_window;
    quest_ui_send_pending(&q_, nullptr, net_);
    EXPECT_EQ(q_.log_window, log_before);
    EXPECT_TRUE(take_sent(net_).empty());

    ALLEGRO_EVENT enter = {};
    enter.type = ALLEGRO_EVENT_KEY_DOWN;
    enter.keyboard.keycode = ALLEGRO_KEY_ENTER;
    k_gui_process_event(gui_, &enter);
    EXPECT_EQ(q_.offer_state, QUEST_OFFER_ACCEPTED);
    const int windows = wintest::window_count(gui_);
    quest_ui_send_pending(&q_, &enter, net_);
    const std::vector<SentMessage> sent = take_sent(net_);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ints, (std::vector<int>{MSG_QUEST_ACTION, 1}));
    EXPECT_EQ(sent[0].strs, (std::vector<std::string>{"fetch"}));
    EXPECT_EQ(q_.offer_state, QUEST_OFFER_NONE);
    EXPECT_EQ(q_.offer_window, -1);
    EXPECT_NE(q_.log_window, log_before) << "the waiting rebuild happened after the answer";
    EXPECT_EQ(q_.selected, 0);
    EXPECT_EQ(wintest::window_count(gui_), windows - 1) << "the offer removed, the log replaced";
}

TEST_F(QuestUi, DeclineSendsNothingAndTheWindowGoesAtTheNextPass) {
    handle(quest_ui_handle_quest_offer, {MSG_QUEST_OFFER, 1, 2}, {"mystery"});
    EXPECT_STREQ(q_.offer_title, "mystery");
    K_GUI_WIDGET *decline = wintest::button(gui_, q_.offer_window, "Decline");
    wintest::click(gui_, decline);
    EXPECT_EQ(q_.offer_state, QUEST_OFFER_NONE);
    EXPECT_FALSE(k_gui_window_is_open(gui_, q_.offer_window));
    quest_ui_send_pending(&q_, nullptr, net_);
    EXPECT_EQ(q_.offer_window, -1);
    EXPECT_TRUE(take_sent(net_).empty());
    /* Accepted without a connection: it waits for one. */
    handle(quest_ui_handle_quest_offer, {MSG_QUEST_OFFER, 1, 2}, {"fetch"});
    wintest::click(gui_, wintest::button(gui_, q_.offer_window, "Accept"));
    quest_ui_send_pending(&q_, nullptr, nullptr);
    EXPECT_EQ(q_.offer_state, QUEST_OFFER_ACCEPTED);
    quest_ui_send_pending(&q_, nullptr, net_);
    EXPECT_EQ(take_sent(net_).size(), 1u);
}

double g_clock = 100.0;
double fake_clock() { return g_clock; }

TEST_F(QuestUi, RewardPopupClosesOnTheFirstTickAfterFourSeconds) {
    k_gui_set_clock(fake_clock);
    g_clock = 100.0;
    handle(quest_ui_handle_turnin_ack, {MSG_QUEST_TURNIN_ACK, 50, 20, 2, 1, 5}, {"fetch", "potion", "gold"});
    ASSERT_GE(q_.reward_window, 0);
    EXPECT_EQ(wintest::label_texts(gui_, q_.reward_window),
              (std::vector<std::string>{"Quest Complete!", "+50 XP  +20 gold"}));
    K_GUI_WINDOW *w = k_gui_get_window(gui_, q_.reward_window);
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->x, (kW - 300) * 0.5f);
    EXPECT_FLOAT_EQ(w->y, kH / 3 - (2 * 14 + 26) / 2);
    for (double t : {100.5, 103.9, 104.0}) {
        g_clock = t;
        quest_ui_tick(&q_);
        EXPECT_GE(q_.reward_window, 0) << t;
    }
    g_clock = 104.01;
    quest_ui_tick(&q_);
    EXPECT_EQ(q_.reward_window, -1);
    EXPECT_EQ(q_.reward_shown, 0);
}

TEST_F(QuestUi, SyncWithMoreThanTwentyActiveReadsTheCompletedFromTheirOwnFields) {
    std::vector<Active> many;
    for (int i = 0; i < 23; ++i) many.push_back({"q" + std::to_string(i), "s", QUEST_ACTIVE, i});
    sync(many, {"fetch", "again"});
    EXPECT_EQ(q_.log.active_count, 20);
    EXPECT_STREQ(q_.log.active[19].quest_id, "q19");
    EXPECT_EQ(q_.log.active[19].progress, 19);
    EXPECT_EQ(q_.log.turned_in_count, 2);
    EXPECT_STREQ(q_.log.turned_in[0], "fetch");
    EXPECT_STREQ(q_.log.turned_in[1], "again");
    /* A forged count ends where the fields do. */
    handle(quest_ui_handle_quest_sync, {MSG_QUEST_SYNC, 2147483647, 1, 0}, {"fetch", "hunt"});
    EXPECT_EQ(q_.log.active_count, 1);
    EXPECT_EQ(q_.log.turned_in_count, 0);
}

TEST_F(QuestUi, ProgressAndCompleteChangeOnlyTheirQuestAndRebuildAllTheSame) {
    open_log();
    sync({{"fetch", "hunt", QUEST_ACTIVE, 0}});
    int log = q_.log_window;
    handle(quest_ui_handle_quest_progress, {MSG_QUEST_PROGRESS, 2}, {"nobody", "x"});
    EXPECT_EQ(q_.log.active[0].progress, 0);
    EXPECT_NE(q_.log_window, log);
    EXPECT_EQ(q_.tracker_rebuild, 1);
    log = q_.log_window;
    handle(quest_ui_handle_quest_progress, {MSG_QUEST_PROGRESS, 2}, {"fetch"});
    EXPECT_EQ(q_.log.active[0].progress, 2);
    EXPECT_STREQ(q_.log.active[0].stage_id, "hunt") << "a missing stage keeps the old one";
    handle(quest_ui_handle_quest_complete, {MSG_QUEST_COMPLETE}, {"fetch"});
    EXPECT_EQ(q_.log.active[0].status, QUEST_COMPLETE);
    EXPECT_EQ(tree_labels(), (std::vector<std::string>{"Fetch [COMPLETE]", "  Ready to turn in"}));
}

/* Each step of a quest is told over the player: a quest taken after the first sync (the log the
   player had), a new stage, the quest ready to hand in; a count that goes up within a stage is
   the tracker's to show, and a quest the log does not hold tells nothing. */
TEST_F(QuestUi, EveryStepOfAQuestIsTold) {
    const std::vector<std::pair<std::function<void()>, std::vector<std::string>>> steps = {
        {[&] { sync({kAgain}); }, {}},
        {[&] { sync({kAgain, kChatTalk}); }, {"New quest: Chat"}},
        {[&] { handle(quest_ui_handle_quest_progress, {MSG_QUEST_PROGRESS, 0}, {"chat", "back"}); }, {"Chat: Report to Bob."}},
        {[&] { handle(quest_ui_handle_quest_progress, {MSG_QUEST_PROGRESS, 2}, {"again", "s"}); }, {}},
        {[&] { handle(quest_ui_handle_quest_progress, {MSG_QUEST_PROGRESS, 1}, {"nobody", "x"}); }, {}},
        {[&] { handle(quest_ui_handle_quest_complete, {MSG_QUEST_COMPLETE}, {"chat"}); }, {"Chat: ready to turn in"}},
        {[&] { handle(quest_ui_handle_quest_complete, {MSG_QUEST_COMPLETE}, {"chat"}); }, {}},
        {[&] { sync({kAgain}, {"chat"}); }, {}},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        wintest::Heard heard;
        steps[i].first();
        EXPECT_EQ(heard.notices(), steps[i].second);
    }
}

TEST_F(QuestUi, RebuildsAndResizesKeepTheWindowCount) {
    open_log();
    sync({kChatTalk, kAgain});
    quest_ui_tick(&q_);
    const int windows = wintest::window_count(gui_);
    for (int i = 0; i < 5; ++i) {
        sync({kChatTalk, kAgain});
        quest_ui_tick(&q_);
    }
    EXPECT_EQ(wintest::window_count(gui_), windows);
    quest_ui_set_display_size(&q_, 1280, 800);
    quest_ui_tick(&q_);
    EXPECT_EQ(wintest::window_count(gui_), windows);
    K_GUI_WINDOW *t = k_gui_get_window(gui_, q_.tracker_window);
    ASSERT_NE(t, nullptr);
    EXPECT_FLOAT_EQ(t->x, quest_ui_tracker_default_x(1280)) << "a tracker at its default place follows the new default";
    EXPECT_EQ(quest_ui_handle_quest_sync(nullptr, nullptr), 0);
}

/* The tracker takes a pointer only on its texts: elsewhere in its frame (right of a short title,
   below the last line) a press reaches the world beneath, where an NPC may stand. Built-in font:
   8 pixels a character and a line, texts 4 pixels in from their label. */
TEST_F(QuestUi, TheTrackerTakesThePointerOnlyOnItsTexts) {
    EXPECT_EQ(quest_ui_tracker_lets_through(&q_, 100, 100), 0) << "no tracker";
    sync({{"fetch", "hunt", QUEST_ACTIVE, 2}});
    quest_ui_tick(&q_);
    K_GUI_WINDOW *t = k_gui_get_window(gui_, q_.tracker_window);
    ASSERT_NE(t, nullptr);
    /* "Fetch" (40 pixels) at (4, 4), its label 15 high; the stage "  2/3 Kill wolves." (144 pixels)
       on the first line of a block at (4, 20), two lines high. */
    struct Case {
        const char *what;
        float x, y;
        int through;
    };
    const Case cases[] = {
        {"on the title", 8 + 20, 4 + 7, 0},
        {"right of the title", 8 + 40 + 30, 4 + 7, 1},
        {"on the stage", 8 + 100, 20 + 2 + 4, 0},
        {"right of the stage", 8 + 144 + 30, 20 + 2 + 4, 1},
        {"under the stage's only line", 8 + 20, 20 + 2 + 8 + 6, 1},
        {"the frame's lower edge", 130, t->h - 1, 1},
        {"left of the frame", -1, 10, 0},
        {"below the frame", 130, t->h, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(quest_ui_tracker_lets_through(&q_, t->x + c.x, t->y + c.y), c.through) << c.what;

    /* A stage that wraps: its first line spans the block, its last one as far as its words. */
    const std::vector<K_GUI_WIDGET *> labels = wintest::widgets(gui_, q_.tracker_window, K_GUI_KIND_LABEL);
    ASSERT_EQ(labels.size(), 2u);
    k_gui_label_set_text(gui_, labels[1]->id, "  2/3 Kill the wolves that come down from the hills.");
    EXPECT_EQ(quest_ui_tracker_lets_through(&q_, t->x + 8 + 230, t->y + 20 + 2 + 4), 0) << "end of the first line";
    EXPECT_EQ(quest_ui_tracker_lets_through(&q_, t->x + 8 + 10, t->y + 20 + 2 + 8 + 4), 0) << "on the second line";
    EXPECT_EQ(quest_ui_tracker_lets_through(&q_, t->x + 8 + 230, t->y + 20 + 2 + 8 + 4), 1) << "past the second";

    t->state |= K_GUI_WSTATE_MOVING;
    EXPECT_EQ(quest_ui_tracker_lets_through(&q_, t->x + 8 + 40 + 30, t->y + 4 + 7), 0) << "being moved";
    t->state &= ~K_GUI_WSTATE_MOVING;
    k_gui_close_window(gui_, q_.tracker_window);
    EXPECT_EQ(quest_ui_tracker_lets_through(&q_, t->x + 8 + 40 + 30, t->y + 4 + 7), 0) << "closed";
}

/* Three quests tracked beside the whole HUD at its default places: the tracker covers neither the
   player frame, the hot bar, the day/night wheel nor the status column, even when the column holds
   every effect a player can have, at the widths the client is laid out for. */
TEST_F(QuestUi, TheTrackerStaysClearOfTheHudAtEveryWidth) {
    for (const int w : {1920, 1280, 1024}) {
        SCOPED_TRACE(w);
        K_GUI_CTX *gui = k_gui_new_ctx(font_);
        ASSERT_NE(gui, nullptr);
        QuestUiState q{};
        CombatHudState hud{};
        combat_hud_init(&hud, gui, font_, w, 600);
        quest_ui_init(&q, gui, nullptr, w, 600);
        std::swap(q_, q);
        sync({{"fetch", "hunt", 1, 2}, {"chat", "talk", 1, 0}, {"again", "s", 1, 1}});
        std::swap(q_, q);
        quest_ui_tick(&q);
        const K_GUI_WINDOW *t = k_gui_get_window(gui, q.tracker_window);
        ASSERT_NE(t, nullptr);
        const HudTopRow top = hud_panel_top_row(w);
        struct Box {
            const char *what;
            float x, y, w, h;
        } boxes[] = {{"hot bar", top.hotbar_x, HOTBAR_TOP, HOTBAR_WINDOW_W, HOTBAR_WINDOW_H}};
        std::vector<Box> hud_boxes(std::begin(boxes), std::end(boxes));
        for (int id : {hud.player_window, hud.day_night_window, hud.status_window}) {
            const K_GUI_WINDOW *p = k_gui_get_window(gui, id);
            ASSERT_NE(p, nullptr);
            const float h = id == hud.status_window ? ENTITY_STATUS_MAX * COMBAT_HUD_STATUS_PITCH - 8.0f : p->h;
            hud_boxes.push_back({p->title, p->x, p->y, p->w, h});
        }
        for (const Box &b : hud_boxes) {
            const bool apart = t->x + t->w <= b.x || b.x + b.w <= t->x || t->y + t->h <= b.y || b.y + b.h <= t->y;
            EXPECT_TRUE(apart) << b.what << " at " << b.x << "," << b.y << " " << b.w << "x" << b.h << "; tracker at "
                               << t->x << "," << t->y << " " << t->w << "x" << t->h;
        }
        EXPECT_GE(t->x, 0) << "inside the display";
        quest_ui_free(&q);
        combat_hud_close(&hud);
        k_gui_destroy_ctx(&gui);
    }
}

}  // namespace
