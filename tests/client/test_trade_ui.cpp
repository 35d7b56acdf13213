/* The trade request dialog and the trade window without a display: a whole trade as one table of
   steps (the request's 30 s deadline through trade_ui_tick, accept, offers both ways clearing
   the locks, lock, confirm, cancel, a late lock after it), the cancel reasons 0 to 4 and 7, an
   offer of 12 items, the bag click filter's cases, the status line and the requests on the
   wire, with the package's icons. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <functional>
#include <string>
#include <vector>

#include "asset_resolve.h"
#include "bag_test_util.h"
#include "config.h"
#include "font_suite.h"
#include "icon_cache.h"
#include "k_cwd_test_util.h"
#include "k_gui.h"
#include "k_gui_ops.h"
#include "k_network.h"
#include "k_test_support.h"
#include "msg_types.h"
#include "sent_messages_util.h"
#include "trade_ui.h"
#include "weapon.h"
#include "potion.h"
#include "window_test_util.h"

namespace {

// Drives the trade UI without a server: server messages are built as `In` values and passed
// straight to the handlers, and clicks and keys go through the GUI helpers. Handlers and clicks
// change `trade_`; a call to `pass()` then runs the event and send steps and returns the messages
// that came out, so a test compares state, windows and wire contents after each action. The
// fixture gives every test a fresh context, connection and bag, and a message sequence counted
// from the start, which is why exact sequence numbers can be expected. Window counts are compared
// with the count taken at the end of `SetUp`.
constexpr int kW = 1280, kH = 720;
const char *const kPotion = "minor-health-potion";

using In = InMessage;

using wintest::key_down;

// The bag holds the same potion in two stacks, 3 in slot 0 and 5 in slot 1, so that tests can tell
// a stack's count from the bag's total of 8. Slot 2 is gold, slot 3 a single sword, and the rest
// start empty.
class TradeUi : public BuiltinFontSuite {
protected:
    static void SetUpTestSuite() {
        BuiltinFontSuite::SetUpTestSuite();
        ASSERT_TRUE(al_init_image_addon());
        // Memory bitmaps need no display, so icons can be loaded here; the flag has to be set
        // before the first one is created.
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    }
    static void TearDownTestSuite() {
        // The cached icons go first, while what the base suite set up is still in place.
        icon_cache_clear();
        BuiltinFontSuite::TearDownTestSuite();
    }
    void SetUp() override {
        // The working directory must already be the package's: later tests load definitions and
        // icons by relative path.
        ASSERT_TRUE(cwd_.ok());
        asset_resolve_init(nullptr);
        client_config_defaults(&g_client_config);
        gui_ = k_gui_new_ctx(font_);
        net_ = netw_new(static_cast<size_t>(-1), static_cast<size_t>(-1));
        ASSERT_TRUE(gui_ && net_);
        // The sequence is global and would carry over from an earlier test; after the reset the
        // first numbered message carries 1.
        msg_sequence_reset();
        inventory_init(&bag_);
        put(0, ITEM_POTION, kPotion, 3);
        put(1, ITEM_POTION, kPotion, 5);
        put(2, ITEM_MONEY, "gold", 100);
        put(3, ITEM_WEAPON, "short-sword", 1);
        trade_ui_init(&trade_, gui_, font_, kW, kH);
        // Our own entity id is 7; the request test relies on it to show that a player cannot trade
        // with himself.
        trade_ui_set_local_eid(&trade_, 7);
        trade_ui_set_inventory(&trade_, &bag_);
        // Taken after `trade_ui_init`, so a window made during setup would not count as a trade
        // window.
        windows_ = wintest::window_count(gui_);
    }
    void TearDown() override {
        // The trade state was built on `gui_`, so it is freed while that context still exists.
        trade_ui_free(&trade_);
        k_gui_destroy_ctx(&gui_);
        netw_free_record(&net_);
    }
    void put(int slot, int type, const char *id, int count) { put_slot(&bag_, slot, type, id, count); }
    /* One pass of the game loop: the event step, then the send step. */
    std::vector<SentMessage> pass() {
        // Zero-initialised with only the type set: a timer tick stands for an event without input
        // of its own.
        const ALLEGRO_EVENT tick = [] {
            ALLEGRO_EVENT e{};
            e.type = ALLEGRO_EVENT_TIMER;
            return e;
        }();
        // The event step runs again after the send, so callers check the state as an event step
        // leaves it once the requests are out. `take_sent` comes last and therefore also covers
        // anything queued by that second step.
        trade_ui_process_event(&trade_, &tick);
        trade_ui_send_pending(&trade_, net_);
        trade_ui_process_event(&trade_, &tick);
        return take_sent(net_);
    }
    void open_trade() {
        // An offer is laid out as side, item count, a type and count for each item, then gold,
        // with the ids as strings. Side 1 is the other player and side 0 is us, so this is an
        // empty offer from them, which is enough to open a trade. What the pass sends is dropped.
        In offer({1, 0, 0});
        trade_ui_handle_offer(&trade_, offer.msg);
        pass();
    }
    // Looked up at each call through the current `trade_window`, because a rebuild can replace the
    // window and its widgets.
    K_GUI_WIDGET *button(const char *label) { return wintest::button(gui_, trade_.trade_window, label); }
    // A missing button counts as not enabled, so false covers both cases.
    bool enabled(const char *label) {
        const K_GUI_WIDGET *b = button(label);
        return b && b->enabled;
    }

    ktest::ScopedCwd cwd_{KESTOVA_PACKAGE_DIR};
    K_GUI_CTX *gui_ = nullptr;
    NETWORK *net_ = nullptr;
    Inventory bag_{};
    TradeUiState trade_{};
    int windows_ = 0;
};

// The steps share one trade and each starts from the state the previous one left, so they can't be
// reordered or run alone.
TEST_F(TradeUi, AWholeTradeStepByStep) {
    using Sent = std::vector<std::vector<int>>;
    struct Step {
        const char *what;
        std::function<void()> act;
        // A message is its type, then the sequence number where it has one, then its arguments.
        // `{MSG_TRADE_OFFER, 2, 0, 1, ITEM_POTION, 5, 0}` is the second numbered message: side 0,
        // one item, five potions, no gold.
        Sent ints;                    /* what the next pass sends: each message's ints */
        std::vector<std::vector<std::string>> strs;
        int request, open, local_locked, remote_locked, confirmed;
        int windows;                  /* added to the count at the start */
        const char *status;           /* nullptr: no trade window */
    };
    // Filled in by the first step and read by the next two when they run. The lambdas must capture
    // it by reference, since it is still 0 while the table is being built.
    double deadline = 0;
    // Lock and Confirm behave differently: a click on Lock only sends a request and `local_locked`
    // stays 0 until the server's lock message for side 0 arrives, while Confirm sets `confirmed`
    // at once. The deadline itself already counts as expired, and its decline goes out as cancel
    // reason 0.
    const std::vector<Step> steps = {
        {"a request from bob",
         [&] {
             In m({42}, {"bob"});
             // The clock is read on both sides of the call, so the deadline is bracketed between
             // `before + 30` and the present time + 30 without assuming how long the call took.
             const double before = al_get_time();
             EXPECT_EQ(trade_ui_handle_request(&trade_, m.msg), 1);
             deadline = trade_.request_deadline;
             EXPECT_GE(deadline, before + 30);
             EXPECT_LE(deadline, al_get_time() + 30);
         },
         {}, {}, TRADE_REQUEST_SHOWN, 0, 0, 0, 0, 1, nullptr},
        {"half a second before the deadline", [&] { trade_ui_tick(&trade_, deadline - 0.5); }, {}, {},
         TRADE_REQUEST_SHOWN, 0, 0, 0, 0, 1, nullptr},
        {"the deadline: declined", [&] { trade_ui_tick(&trade_, deadline); }, {{MSG_TRADE_CANCEL, 1, 0}}, {{}},
         TRADE_REQUEST_NONE, 0, 0, 0, 0, 0, nullptr},
        {"a second request, accepted",
         [&] {
             In m({42}, {"bob"});
             trade_ui_handle_request(&trade_, m.msg);
             // Accepting removes the dialog but opens no trade window; that waits for the first
             // offer in the next step.
             wintest::click(gui_, wintest::button(gui_, trade_.request_dialog, "Accept"));
         },
         {{MSG_TRADE_ACCEPT}}, {{}}, TRADE_REQUEST_NONE, 0, 0, 0, 0, 0, nullptr},
        {"their offer opens the trade",
         [&] {
             // Side 1, one item, two potions, and 50 gold.
             In m({1, 1, ITEM_POTION, 2, 50}, {kPotion});
             trade_ui_handle_offer(&trade_, m.msg);
         },
         {}, {}, 0, 1, 0, 0, 0, 1, "Waiting\u2026"},
        {"a click on the five potions offers them",
         [&] { EXPECT_EQ(trade_ui_inventory_click_filter(1, &trade_), 1); },
         {{MSG_TRADE_OFFER, 2, 0, 1, ITEM_POTION, 5, 0}}, {{kPotion}}, 0, 1, 0, 0, 0, 1, "Waiting\u2026"},
        {"they lock", [&] { In m({1}); trade_ui_handle_lock(&trade_, m.msg); }, {}, {}, 0, 1, 0, 1, 0, 1,
         "Other player is locked. Lock to proceed."},
        {"Lock asks; the window waits for the server",
         [&] { wintest::click(gui_, button("Lock")); }, {{MSG_TRADE_STATE, 3, 0}}, {{}}, 0, 1, 0, 1, 0, 1,
         "Other player is locked. Lock to proceed."},
        {"the server locks our side", [&] { In m({0}); trade_ui_handle_lock(&trade_, m.msg); }, {}, {}, 0, 1, 1, 1,
         0, 1, "Both locked \u2014 confirm to trade"},
        {"Confirm", [&] { wintest::click(gui_, button("Confirm")); }, {{MSG_TRADE_CONFIRM}}, {{}}, 0, 1, 1, 1, 1, 1,
         "Waiting for other player to confirm\u2026"},
        {"their new offer clears both locks",
         [&] {
             // No items and 75 gold. A changed offer takes back both locks and our confirmation,
             // so nobody stays bound to terms that have since changed.
             In m({1, 0, 75});
             trade_ui_handle_offer(&trade_, m.msg);
         },
         {}, {}, 0, 1, 0, 0, 0, 1, "Waiting\u2026"},
        {"Cancel", [&] { wintest::click(gui_, button("Cancel")); }, {{MSG_TRADE_CANCEL, 4, 4}}, {{}}, 0, 0, 0, 0, 0,
         0, nullptr},
        {"a lock after the end builds no window", [&] { In m({1}); trade_ui_handle_lock(&trade_, m.msg); }, {}, {}, 0,
         0, 0, 1, 0, 0, nullptr},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        const std::vector<SentMessage> sent = pass();
        // Fatal on purpose: the loop below indexes the expected lists by the position of the sent
        // message.
        ASSERT_EQ(sent.size(), s.ints.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].ints, s.ints[i]);
            EXPECT_EQ(sent[i].strs, s.strs[i]);
        }
        EXPECT_EQ(trade_.request_state, s.request);
        EXPECT_EQ(trade_.trade_open, s.open);
        EXPECT_EQ(trade_.local_locked, s.local_locked);
        EXPECT_EQ(trade_.remote_locked, s.remote_locked);
        EXPECT_EQ(trade_.confirmed, s.confirmed);
        EXPECT_EQ(wintest::window_count(gui_), windows_ + s.windows);
        // Without a trade window its id must be -1, and there is no label or button to look at.
        if (!s.status) {
            EXPECT_EQ(trade_.trade_window, -1);
            continue;
        }
        ASSERT_GE(trade_.trade_window, 0);
        EXPECT_NE(wintest::label(gui_, trade_.trade_window, s.status), nullptr);
        // Confirm is usable only while both sides are locked and we have not confirmed yet; after
        // our own click, with both locks still set, it is disabled again.
        EXPECT_EQ(enabled("Confirm"), s.local_locked && s.remote_locked && !s.confirmed);
    }
    // The four are the timed-out decline (1), the offer (2), the lock request (3) and the cancel
    // (4).
    EXPECT_EQ(g_msg_seq, 4u) << "the accept and the confirm take no sequence number";
}

TEST_F(TradeUi, TheTradeWindowShowsBothOffersAndFreezesALockedSide) {
    // Two items, one axe and 30 money, then 12 gold. Money sent as an item fills a slot and is
    // separate from the gold amount, which has its own label.
    In theirs({1, 2, ITEM_WEAPON, 1, ITEM_MONEY, 30, 12}, {"hand-axe", "gold"});
    trade_ui_handle_offer(&trade_, theirs.msg);
    // No pass has run yet: the arrival of their offer alone makes the trade open for bag clicks.
    trade_ui_inventory_click_filter(0, &trade_);
    pass();
    const int win = trade_.trade_window;
    const K_GUI_WINDOW *w = k_gui_get_window(gui_, win);
    ASSERT_NE(w, nullptr);
    // Centred on the display: (1280 - 640) / 2 = 320 across and (720 - 420) / 2 = 150 down.
    EXPECT_EQ(w->x, (kW - 640) / 2);
    EXPECT_EQ(w->y, (kH - 420) / 2);
    EXPECT_EQ(w->w, 640);
    EXPECT_NE(wintest::label(gui_, win, "Gold: 0"), nullptr);
    EXPECT_NE(wintest::label(gui_, win, "Gold: 12"), nullptr);
    const K_GUI_WIDGET *mine = k_gui_get_widget(gui_, trade_.local_slots[0]);
    const K_GUI_WIDGET *theirs2 = k_gui_get_widget(gui_, trade_.remote_slots[1]);
    const K_GUI_WIDGET *last = k_gui_get_widget(gui_, trade_.remote_slots[7]);
    ASSERT_TRUE(mine && theirs2 && last);
    EXPECT_EQ(wintest::text_of(mine), "x3");
    EXPECT_EQ(wintest::text_of(theirs2), "x30");
    EXPECT_EQ((std::vector<float>{mine->x, mine->y, mine->w}), (std::vector<float>{12, 36, 56}));
    // Slots are 56 wide and 62 apart, four to a row. Slot 7 is the fourth column of the second
    // row, so x = 312 + 186 = 498 and y = 36 + 62 = 98.
    EXPECT_EQ((std::vector<float>{last->x, last->y}), (std::vector<float>{312 + 3 * 62, 36 + 62}));
    EXPECT_TRUE(mine->enabled);
    EXPECT_FALSE(theirs2->enabled) << "their slots are read-only";
    EXPECT_EQ(wintest::widgets(gui_, win, K_GUI_KIND_IMAGE).size(), 3u) << "an icon on each filled slot";
    /* Moved, then rebuilt where it stands. */
    k_gui_get_window(gui_, win)->x = 33;
    // The new display size forces the rebuild. Recentring would give x = (1920 - 640) / 2 = 640,
    // so 33 shows that the player's own placement is kept. The window is fetched again by its id
    // because the old pointer may no longer hold.
    trade_ui_set_display_size(&trade_, 1920, 1080);
    pass();
    EXPECT_EQ(k_gui_get_window(gui_, trade_.trade_window)->x, 33);
    /* Locked by the server: our slots and Lock are frozen, a bag click no longer offers. */
    In lock({0});
    trade_ui_handle_lock(&trade_, lock.msg);
    pass();
    EXPECT_FALSE(k_gui_get_widget(gui_, trade_.local_slots[0])->enabled);
    // The button's label changes with the lock, so it is looked up under its new name.
    EXPECT_FALSE(enabled("Locked"));
    EXPECT_EQ(trade_ui_inventory_click_filter(3, &trade_), 0);
    // Removing an item is refused as well while our side is locked, so the count stays 1.
    trade_ui_remove_offer_item(&trade_, 0);
    EXPECT_EQ(trade_.local_offer.count, 1);
    EXPECT_EQ(wintest::window_count(gui_), windows_ + 1);
}

TEST_F(TradeUi, EveryCancelReasonClosesBothWindowsWithItsWord) {
    struct Case {
        int reason;
        const char *word;
    };
    // 7 and -1 lie outside the known reasons on either side and must both fall back to the same
    // word.
    const Case cases[] = {{0, "Declined"}, {1, "In combat"}, {2, "Out of range"}, {3, "Timed out"},
                          {4, "Aborted"},  {7, "Unknown"},   {-1, "Unknown"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        In req({42}, {"bob"});
        trade_ui_handle_request(&trade_, req.msg);
        // The request dialog is still up when the trade opens, so one cancel has both windows to
        // close.
        open_trade();
        ASSERT_TRUE(trade_.trade_open);
        // Created only now, so that it hears the cancel and nothing from the request or the
        // opening; the notice list is compared as a whole.
        wintest::Heard heard;
        In cancel({c.reason});
        EXPECT_EQ(trade_ui_handle_cancel(&trade_, cancel.msg), 1);
        EXPECT_EQ(heard.notices(), std::vector<std::string>{std::string("Trade cancelled: ") + c.word});
        EXPECT_TRUE(heard.log().contains(std::string("trade_ui: trade cancelled (") + c.word + ")"));
        EXPECT_FALSE(trade_.trade_open);
        EXPECT_EQ(trade_.request_state, TRADE_REQUEST_NONE);
        EXPECT_EQ(trade_.local_offer.count + trade_.remote_offer.count, 0);
        EXPECT_EQ(wintest::window_count(gui_), windows_) << "both windows removed";
        // A cancel that came from the server is not answered with one of our own.
        EXPECT_TRUE(pass().empty()) << "nothing left to send";
    }
    EXPECT_EQ(trade_ui_handle_cancel(&trade_, nullptr), 0);
    EXPECT_EQ(trade_ui_handle_cancel(nullptr, nullptr), 0);
}

// Only eight items fit, but the reader must still step over all twelve pairs to find the gold. If
// it stopped after the eighth, it would take the ninth item's type for the gold.
TEST_F(TradeUi, AnOfferOfTwelveKeepsEightItemsAndTheGoldAfterAllTwelve) {
    std::vector<int> ints = {1, 12};
    std::vector<std::string> ids;
    for (int i = 0; i < 12; ++i) {
        // Counts run from 100 to 111, so the last item kept, index 7, must have 107.
        ints.insert(ints.end(), {ITEM_ARROW, 100 + i});
        ids.push_back("arrow-" + std::to_string(i));
    }
    ints.push_back(777);
    In m(ints, {ids.begin(), ids.end()});
    trade_ui_handle_offer(&trade_, m.msg);
    EXPECT_EQ(trade_.remote_offer.count, 8);
    EXPECT_EQ(trade_.remote_offer.gold, 777);
    EXPECT_STREQ(trade_.remote_offer.items[7].id, "arrow-7");
    EXPECT_EQ(trade_.remote_offer.items[7].count, 107);
    /* A count far beyond what the message holds: the entries present, then no gold. */
    In forged({0, 1000000, ITEM_POTION, 2}, {kPotion});
    // Side 0 replaces our own offer, so the server's version of it wins over the local one.
    trade_ui_handle_offer(&trade_, forged.msg);
    EXPECT_EQ(trade_.local_offer.count, 1);
    EXPECT_EQ(trade_.local_offer.gold, 0);
    // A negative count reads as no items, so the next number, 9, is the gold.
    In negative({0, -4, 9});
    trade_ui_handle_offer(&trade_, negative.msg);
    EXPECT_EQ(trade_.local_offer.count, 0);
    EXPECT_EQ(trade_.local_offer.gold, 9);
    // An id of 90 characters is cut to 63 plus the terminator.
    In long_id({1, 1, ITEM_POTION, 1, 0}, {std::string(90, 'q')});
    trade_ui_handle_offer(&trade_, long_id.msg);
    EXPECT_EQ(strlen(trade_.remote_offer.items[0].id), 63u);
}

TEST_F(TradeUi, TheBagClickFilterOffersWhatTheBagHoldsAndNoMore) {
    EXPECT_EQ(trade_ui_inventory_click_filter(0, &trade_), 0) << "no trade open";
    open_trade();
    struct Case {
        const char *what;
        int slot, taken, count, potions; /* the offer's item count and its potion count after */
    };
    // The cases build on one another. Clicks on the same item merge into one entry: 3, then 3 + 5
    // = 8. Another click on slot 1 would make 13, but the bag holds 8 in all, so the count stays
    // there; the click is still taken.
    const Case cases[] = {
        {"3 potions", 0, 1, 1, 3},
        {"5 more of the same: 8", 1, 1, 1, 8},
        {"the same stack again: still what the bag holds", 1, 1, 1, 8},
        {"gold is not offered", 2, 0, 1, 8},
        {"an empty slot", 10, 0, 1, 8},
        {"slot 100", 100, 0, 1, 8},
        {"slot -1", -1, 0, 1, 8},
        {"the sword", 3, 1, 2, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        trade_.offer_changed = 0;
        EXPECT_EQ(trade_ui_inventory_click_filter(c.slot, &trade_), c.taken);
        EXPECT_EQ(trade_.local_offer.count, c.count);
        EXPECT_EQ(trade_.local_offer.items[0].count, c.potions);
    }
    /* Eight distinct items fill the panel; the ninth is refused but taken. */
    for (int i = 0; i < 7; ++i) put(20 + i, ITEM_ARROW, ("arrow-" + std::to_string(i)).c_str(), 10);
    // The potions and the sword already use two entries, so six kinds of arrow make eight. The
    // seventh, in slot 26, is left for the refusal below.
    for (int i = 0; i < 6; ++i) trade_ui_inventory_click_filter(20 + i, &trade_);
    EXPECT_EQ(trade_.local_offer.count, 8);
    ktest::LogCapture log(6);
    // Returns 1 although nothing is added: the click belongs to the trade even when the panel is
    // full.
    EXPECT_EQ(trade_ui_inventory_click_filter(26, &trade_), 1);
    EXPECT_TRUE(log.contains("trade_ui: offer panel full"));
    EXPECT_EQ(trade_.local_offer.count, 8);
    /* Taking the first back moves the rest down. */
    trade_ui_remove_offer_item(&trade_, 0);
    EXPECT_EQ(trade_.local_offer.count, 7);
    EXPECT_STREQ(trade_.local_offer.items[0].id, "short-sword");
    // After the shift the freed last entry must be cleared, or the item that moved down would also
    // remain there.
    EXPECT_EQ(trade_.local_offer.items[7].type, ITEM_NONE);
    trade_ui_set_inventory(&trade_, nullptr);
    EXPECT_EQ(trade_ui_inventory_click_filter(0, &trade_), 0) << "no bag";
}

TEST_F(TradeUi, EscapeCancelsAnOpenTradeOnly) {
    const ALLEGRO_EVENT esc = key_down(ALLEGRO_KEY_ESCAPE);
    // Without an open trade the key is not consumed and stays free for other uses.
    EXPECT_EQ(trade_ui_process_event(&trade_, &esc), 0);
    open_trade();
    const ALLEGRO_EVENT other = key_down(ALLEGRO_KEY_A);
    EXPECT_EQ(trade_ui_process_event(&trade_, &other), 0);
    EXPECT_EQ(trade_ui_process_event(&trade_, &esc), 1);
    // The key only records the request; the message goes out with the send step, with the same
    // reason 4 as the Cancel button.
    EXPECT_TRUE(trade_.req_cancel);
    const std::vector<SentMessage> sent = pass();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ints, (std::vector<int>{MSG_TRADE_CANCEL, 1, 4}));
}

TEST_F(TradeUi, ARequestGoesOnlyToAnotherPlayer) {
    struct Case {
        bool connected;
        int target, result;
    };
    // Refused are a missing connection, ids of zero or below, and our own id 7. The result doubles
    // as the number of messages expected.
    const Case cases[] = {{false, 42, 0}, {true, 0, 0}, {true, -3, 0}, {true, 7, 0}, {true, 42, 1}};
    for (const Case &c : cases) {
        ktest::LogCapture log(6);
        EXPECT_EQ(trade_ui_send_request(&trade_, c.connected ? net_ : nullptr, c.target), c.result) << c.target;
        // No pass is needed, since a request is written to the connection directly and not held
        // for the send step.
        const std::vector<SentMessage> sent = take_sent(net_);
        EXPECT_EQ(sent.size(), static_cast<size_t>(c.result));
        if (c.result) {
            EXPECT_EQ(sent[0].ints, (std::vector<int>{MSG_TRADE_REQUEST, 1, 42}));
            EXPECT_TRUE(log.contains("trade_ui: sent MSG_TRADE_REQUEST to eid=42"));
        }
    }
}

TEST_F(TradeUi, TheRequestDialogIsCentredAndFollowsTheDisplay) {
    In req({42}, {std::string(80, 'r')});
    trade_ui_handle_request(&trade_, req.msg);
    // The name is cut to 63 characters when stored, and the dialog's text uses the shortened one.
    EXPECT_EQ(strlen(trade_.requester_name), 63u);
    const K_GUI_WINDOW *d = k_gui_get_window(gui_, trade_.request_dialog);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->x, (kW - 360) / 2);
    EXPECT_EQ(d->z_order, K_GUI_ZORDER_POPUP);
    EXPECT_NE(wintest::label(gui_, trade_.request_dialog, std::string(63, 'r') + " wants to trade with you."), nullptr);
    const K_GUI_WIDGET *accept = wintest::button(gui_, trade_.request_dialog, "Accept");
    ASSERT_NE(accept, nullptr);
    // Enter accepts, through the button's own key.
    EXPECT_EQ(static_cast<const K_GUI_BUTTON_DATA *>(accept->data)->keycode, ALLEGRO_KEY_ENTER);
    trade_ui_set_display_size(&trade_, 1920, 1080);
    // Fetched again after the resize, since the dialog may have been replaced. It moves from 460
    // to (1920 - 360) / 2 = 780, and the window count shows that no second one was added.
    d = k_gui_get_window(gui_, trade_.request_dialog);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->x, (1920 - 360) / 2);
    EXPECT_EQ(wintest::window_count(gui_), windows_ + 1);
    EXPECT_TRUE(trade_ui_is_active(&trade_));
    wintest::click(gui_, wintest::button(gui_, trade_.request_dialog, "Decline"));
    const std::vector<SentMessage> sent = pass();
    ASSERT_EQ(sent.size(), 1u);
    // Declining by hand sends the same reason 0 as letting the deadline pass.
    EXPECT_EQ(sent[0].ints, (std::vector<int>{MSG_TRADE_CANCEL, 1, 0}));
    EXPECT_FALSE(trade_ui_is_active(&trade_));
    EXPECT_EQ(wintest::window_count(gui_), windows_);
}

TEST_F(TradeUi, ItemIconsComeFromTheirKindsFolder) {
    struct Case {
        int type;
        const char *id, *path;
    };
    const Case cases[] = {
        {ITEM_WEAPON, "short-sword", "icons/weapons/short-sword.png"},
        {ITEM_CLOTHES, "leather-cap", "icons/clothes/man/leather-cap.png"}, /* no local player: the default body */
        {ITEM_POTION, kPotion, "icons/potions/minor-health-potion.png"},
        {ITEM_SCROLL, "scroll-x", "icons/scrolls/scroll-x.png"},
        {ITEM_ARROW, "wood-arrow", "icons/ammo/arrows/wood-arrow.png"},
        {ITEM_MONEY, "gold", "icons/gold.png"},
    };
    for (const Case &c : cases) {
        // The returned picture is not checked, as an id here need not have a file. A cache slot
        // for the path shows which file was asked for.
        trade_ui_item_icon(c.type, c.id);
        EXPECT_GE(icon_cache_slot_of(c.path), 0) << c.path;
    }
    // No item, an empty id and an unknown type each give null instead of a path.
    EXPECT_EQ(trade_ui_item_icon(ITEM_NONE, "x"), nullptr);
    EXPECT_EQ(trade_ui_item_icon(ITEM_WEAPON, ""), nullptr);
    EXPECT_EQ(trade_ui_item_icon(9, "x"), nullptr);
    EXPECT_NE(trade_ui_item_icon(ITEM_WEAPON, "hand-axe"), nullptr) << "the package has the axe's icon";
}

TEST_F(TradeUi, TheStatusLineFollowsBothLocks) {
    struct Case {
        int local, remote, confirmed;
        const char *text;
    };
    // The first three rows all have our lock set. They show that the confirmation is told apart
    // from the plain state with both sides locked.
    const Case cases[] = {
        {1, 0, 0, "Waiting for other player\u2026"},
        {1, 1, 1, "Waiting for other player to confirm\u2026"},
        {1, 1, 0, "Both locked \u2014 confirm to trade"},
        {0, 1, 0, "Other player is locked. Lock to proceed."},
        {0, 0, 0, "Waiting\u2026"},
    };
    for (const Case &c : cases) {
        trade_.local_locked = c.local, trade_.remote_locked = c.remote, trade_.confirmed = c.confirmed;
        EXPECT_STREQ(trade_ui_status_text(&trade_), c.text);
    }
}

/* What each side offers is named, in the slot's tip and below the gold, with the package's names
   and the id for an item without a definition; the end of a trade is told. */
TEST_F(TradeUi, OffersAreNamedAndTheEndOfATradeIsTold) {
    // Loaded by relative path from the package directory that `cwd_` entered.
    ASSERT_GT(weapon_defs_load("assets/weapons"), 0);
    ASSERT_GT(potion_defs_load("assets/potions"), 0);
    In theirs({1, 3, ITEM_WEAPON, 1, ITEM_MONEY, 30, ITEM_SCROLL, 2, 12}, {"hand-axe", "gold", "odd-scroll"});
    trade_ui_handle_offer(&trade_, theirs.msg);
    trade_ui_inventory_click_filter(0, &trade_);
    pass();
    const int win = trade_.trade_window;
    EXPECT_NE(wintest::label(gui_, win, "Minor Health Potion x3"), nullptr);
    // A count of 1 is left out, larger ones follow as "x30", and the scroll, having no definition,
    // appears under its id.
    EXPECT_NE(wintest::label(gui_, win, "Hand Axe, Gold x30, odd-scroll x2"), nullptr);
    const K_GUI_WIDGET *axe = k_gui_get_widget(gui_, trade_.remote_slots[0]);
    const K_GUI_WIDGET *empty = k_gui_get_widget(gui_, trade_.remote_slots[5]);
    ASSERT_TRUE(axe && empty && axe->tooltip && empty->tooltip);
    EXPECT_EQ(std::string(axe->tooltip),
              "Hand Axe\nWhat the other player is offering. Read-only \u2014 check it before you confirm.");
    // An empty slot has only the help text; a filled one has the item's name on a line before it.
    EXPECT_EQ(std::string(empty->tooltip),
              "What the other player is offering. Read-only \u2014 check it before you confirm.");
    const K_GUI_WIDGET *mine = k_gui_get_widget(gui_, trade_.local_slots[0]);
    ASSERT_TRUE(mine && mine->tooltip);
    // The name and count, "Minor Health Potion x3", take 22 characters; the line break is the
    // 23rd.
    EXPECT_EQ(std::string(mine->tooltip).substr(0, 23), "Minor Health Potion x3\n");
    // The definitions are global, so they are cleared for the tests that follow.
    weapon_defs_clear();
    potion_defs_clear();
    wintest::Heard heard;
    EXPECT_EQ(trade_ui_handle_complete(&trade_), 1);
    EXPECT_EQ(heard.notices(), std::vector<std::string>{"Trade complete"});
    // Completion closes the window by itself, before any further pass.
    EXPECT_EQ(trade_.trade_window, -1);
}

}  // namespace
