/* The shop window without a display, over definitions written for the purpose (a potion of base
   price 3, a scroll of 5, a weapon of 100, clothes of 20, an arrow of 7): the sell prices as a
   table of rates and bases with the missing definitions, the quantities of Shift, Ctrl and both
   through the keyboard seam, the rows of both lists, the selections and buttons, every key taken
   while open, the acknowledgements and the requests on the wire. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arrow.h"
#include "clothes.h"
#include "bag_test_util.h"
#include "config.h"
#include "font_suite.h"
#include "k_def_test_util.h"
#include "k_gui.h"
#include "k_gui_ops.h"
#include "k_gui_values.h"
#include "k_network.h"
#include "msg_types.h"
#include "potion.h"
#include "scroll.h"
#include "sent_messages_util.h"
#include "shop_ui.h"
#include "weapon.h"
#include "window_test_util.h"

namespace {

// The display size given to the shop, from which the window's centred position is checked later.
constexpr int kW = 1280, kH = 720;

using In = InMessage;

// One line of the offer. The price travels in the message and is shown as sent; it need not match
// the definition's base price.
struct Row {
    int type;
    const char *id;
    int price;
};

/* The keys the keyboard seam reports as held. */
std::vector<int> g_held;
// Replaces the real keyboard query. The state is cleared first, so exactly the keys in g_held are
// down.
void fake_keyboard(ALLEGRO_KEYBOARD_STATE *state) {
    *state = ALLEGRO_KEYBOARD_STATE{};
    // Allegro keeps one bit for each key in 32-bit words: key 70 is bit 6 of word 2, since 70 / 32
    // is 2 with 6 left over.
    for (int k : g_held) state->__key_down__internal__[k / 32] |= 1u << (k % 32);
}

using wintest::key_down;

// The definitions are loaded once for the whole suite because the tests only read them, while the
// gui, the connection, the bag and the shop are built anew for each test.
class ShopUi : public BuiltinFontSuite {
protected:
    static void SetUpTestSuite() {
        BuiltinFontSuite::SetUpTestSuite();
        defs_ = new ktest::DefDir("defs");
        defs_->put("weapons/w100.json",
                   R"({"type": "weapon", "id": "w100", "display_name": "Great Blade", "weapon_type": "sword", "base_price": 100})");
        defs_->put("potions/p3.json",
                   R"({"type": "potion", "id": "p3", "display_name": "Tiny Tonic", "potion_type": "hp_restore", "base_price": 3})");
        defs_->put("scrolls/s5.json",
                   R"({"type": "scroll", "id": "s5", "display_name": "Old Scroll", "scroll_type": "material", "base_price": 5})");
        defs_->put("clothes/man/c20.json",
                   R"({"type": "clothes", "id": "c20", "display_name": "Wool Hat", "clothes_slot": "head", "base_price": 20})");
        defs_->put("arrows/a7.json", R"({"type": "arrow", "id": "a7", "display_name": "Reed Arrow", "base_price": 7})");
        // Each loader must find exactly one definition, or the expected prices further down would
        // mean nothing. The clothes file lies one folder deeper, under man, so that loader has to
        // descend.
        ASSERT_EQ(weapon_defs_load((defs_->path() + "/weapons").c_str()), 1);
        ASSERT_EQ(potion_defs_load((defs_->path() + "/potions").c_str()), 1);
        ASSERT_EQ(scroll_defs_load((defs_->path() + "/scrolls").c_str()), 1);
        ASSERT_EQ(clothes_defs_load((defs_->path() + "/clothes").c_str()), 1);
        ASSERT_EQ(arrow_defs_load((defs_->path() + "/arrows").c_str()), 1);
    }
    static void TearDownTestSuite() {
        // The loaded definitions are global and would outlive this suite, so each kind is cleared
        // before the folder goes.
        weapon_defs_clear();
        potion_defs_clear();
        scroll_defs_clear();
        clothes_defs_clear();
        arrow_defs_clear();
        delete defs_;
        defs_ = nullptr;
        BuiltinFontSuite::TearDownTestSuite();
    }
    void SetUp() override {
        // The configuration is global as well; the defaults undo whatever an earlier test set.
        client_config_defaults(&g_client_config);
        gui_ = k_gui_new_ctx(font_);
        net_ = netw_new(static_cast<size_t>(-1), static_cast<size_t>(-1));
        ASSERT_TRUE(gui_ && net_);
        // The second int of every sent message is its sequence number. Starting it again here lets
        // tests expect 1 for the first request and 2 for the next.
        msg_sequence_reset();
        g_held.clear();
        shop_ui_set_keyboard_query(fake_keyboard);
        // The filled slots 0, 1, 4 and 6 leave gaps on purpose, so that a row number and a slot
        // number differ: row 2 of the sell list is slot 4.
        inventory_init(&bag_);
        put(0, ITEM_MONEY, "gold", 90);
        put(1, ITEM_POTION, "p3", 3);
        put(4, ITEM_WEAPON, "w100", 1);
        put(6, ITEM_SCROLL, "s5", 1);
        shop_ui_init(&shop_, gui_, font_, kW, kH);
        shop_.bag = &bag_;
        // Counted after shop_ui_init and before any open, so windows_ + 1 means that exactly one
        // shop window exists.
        windows_ = wintest::window_count(gui_);
    }
    void TearDown() override {
        // The keyboard query is set for the whole process, so the fake one is removed before the
        // fixture ends.
        shop_ui_set_keyboard_query(nullptr);
        shop_ui_free(&shop_);
        k_gui_destroy_ctx(&gui_);
        netw_free_record(&net_);
    }
    void put(int slot, int type, const char *id, int count) { put_slot(&bag_, slot, type, id, count); }
    // Sends the shop an open message: shop id 17, the sell rate, the row count, then type, price
    // and 0 for each row, with the ids in the string list. A negative count stands for the true
    // number of rows.
    void open(int rate, const std::vector<Row> &rows, int count = -1) {
        std::vector<int> ints = {17, rate, count < 0 ? static_cast<int>(rows.size()) : count};
        std::vector<std::string> ids;
        for (const Row &r : rows) {
            // For {ITEM_POTION, "p3", 4} this adds the ints ITEM_POTION, 4, 0, and the string "p3"
            // goes to the other list. Ints and strings must stay in the same row order.
            ints.insert(ints.end(), {r.type, r.price, 0});
            ids.emplace_back(r.id);
        }
        In m(ints, {ids.begin(), ids.end()});
        shop_ui_handle_open(&shop_, m.msg);
    }
    std::vector<std::string> rows_of(int list) {
        std::vector<std::string> out;
        for (int i = 0; i < k_gui_listbox_get_count(gui_, list); ++i) out.emplace_back(k_gui_listbox_get_item(gui_, list, i));
        return out;
    }
    /* What the toolkit does when the player picks a row. */
    void pick(int list, int row, int selected = 1) {
        K_GUI_WIDGET *w = k_gui_get_widget(gui_, list);
        // A fatal assertion in a helper leaves only the helper; the calling test goes on and fails
        // at its next check.
        ASSERT_NE(w, nullptr);
        k_gui_listbox_set_selected(gui_, list, row, selected);
        auto *d = static_cast<K_GUI_LISTBOX_DATA *>(w->data);
        // The shop learns of a pick through this callback, so it is called by hand after the
        // listbox has been given its new selection.
        d->on_select(list, row, selected, d->on_select_data);
    }
    bool enabled(int id) {
        const K_GUI_WIDGET *w = k_gui_get_widget(gui_, id);
        // An id with no widget counts as not enabled, so a false result does not prove that the
        // button exists.
        return w && w->enabled;
    }
    int event(const ALLEGRO_EVENT &e) { return shop_ui_process_event(&shop_, &e); }
    std::vector<SentMessage> send() {
        // Clicks only leave a request in the shop's state; this call turns what is waiting into
        // messages, and take_sent hands them back for checking.
        shop_ui_send_pending(&shop_, net_);
        return take_sent(net_);
    }

    static inline ktest::DefDir *defs_ = nullptr;
    K_GUI_CTX *gui_ = nullptr;
    NETWORK *net_ = nullptr;
    Inventory bag_{};
    ShopUiState shop_{};
    int windows_ = 0;
};

TEST_F(ShopUi, SellPricesAreTheIntegerPartOfRateTimesBaseAtLeastOne) {
    struct Case {
        int rate, type;
        const char *id;
        int base, price;
    };
    const Case cases[] = {
        {50, ITEM_POTION, "p3", 3, 1},        {29, ITEM_POTION, "p3", 3, 1},       {100, ITEM_POTION, "p3", 3, 3},
        {50, ITEM_SCROLL, "s5", 5, 2},        {29, ITEM_SCROLL, "s5", 5, 1},       {100, ITEM_SCROLL, "s5", 5, 5},
        {50, ITEM_WEAPON, "w100", 100, 50},   {29, ITEM_WEAPON, "w100", 100, 29},  {100, ITEM_WEAPON, "w100", 100, 100},
        {50, ITEM_CLOTHES, "c20", 20, 10},    {50, ITEM_ARROW, "a7", 7, 3},
        /* Missing definitions: 10 for weapons, clothes, potions and scrolls, 5 for arrows, 0 else. */
        {50, ITEM_WEAPON, "nope", 10, 5},     {29, ITEM_CLOTHES, "nope", 10, 2},   {100, ITEM_POTION, "nope", 10, 10},
        {50, ITEM_SCROLL, "nope", 10, 5},     {50, ITEM_ARROW, "nope", 5, 2},      {29, ITEM_ARROW, "nope", 5, 1},
        {100, ITEM_MONEY, "gold", 0, 1},      {50, 9, "odd", 0, 1},
        /* Out of the usual range. */
        {0, ITEM_WEAPON, "w100", 100, 1},     {-50, ITEM_WEAPON, "w100", 100, 1},
        {2000000000, ITEM_WEAPON, "w100", 100, 2000000000},
    };
    for (const Case &c : cases) {
        // The base is checked apart from the price, so a wrong fallback for a missing definition
        // is told from a wrong calculation.
        EXPECT_EQ(shop_ui_base_price(c.type, c.id), c.base) << c.id;
        EXPECT_EQ(shop_ui_sell_price(c.rate, c.type, c.id), c.price) << c.rate << " " << c.id;
    }
    /* The names: the definition's, else the id, also for money. */
    EXPECT_STREQ(shop_ui_item_name(ITEM_WEAPON, "w100"), "Great Blade");
    EXPECT_STREQ(shop_ui_item_name(ITEM_ARROW, "a7"), "Reed Arrow");
    // Without a definition the id itself is the name, so a row never comes out blank for an
    // unknown item.
    EXPECT_STREQ(shop_ui_item_name(ITEM_POTION, "nope"), "nope");
    EXPECT_STREQ(shop_ui_item_name(ITEM_MONEY, "gold"), "gold");
}

// Shift buys 5 and Ctrl 10; with both held Ctrl wins and the quantity is 10, not 15 or 50. Either
// side of the keyboard counts, Alt does not, and the item type overrides the keys for weapons and
// clothes.
TEST_F(ShopUi, BuyQuantitiesFollowShiftAndCtrlButWeaponsAndClothesBuyOne) {
    struct Case {
        int type;
        std::vector<int> held;
        int quantity;
    };
    const std::vector<Case> cases = {
        {ITEM_POTION, {}, 1},
        {ITEM_POTION, {ALLEGRO_KEY_LSHIFT}, 5},
        {ITEM_POTION, {ALLEGRO_KEY_RSHIFT}, 5},
        {ITEM_POTION, {ALLEGRO_KEY_LCTRL}, 10},
        {ITEM_SCROLL, {ALLEGRO_KEY_RCTRL}, 10},
        {ITEM_ARROW, {ALLEGRO_KEY_LSHIFT, ALLEGRO_KEY_RCTRL}, 10},
        {ITEM_POTION, {ALLEGRO_KEY_ALT}, 1},
        {ITEM_WEAPON, {ALLEGRO_KEY_LCTRL}, 1},
        {ITEM_CLOTHES, {ALLEGRO_KEY_LSHIFT}, 1},
        {ITEM_WEAPON, {}, 1},
    };
    for (const Case &c : cases) {
        // The shop is opened again for each case, so no selection carries over. The id stays "p3"
        // whatever the type, because the quantity must depend on the type in the offer alone.
        open(50, {{c.type, "p3", 4}});
        pick(shop_.buy_list, 0);
        // The keys go down after the pick and stay down until the request has been sent.
        g_held = c.held;
        wintest::click(gui_, shop_.buy_button);
        const std::vector<SentMessage> sent = send();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].ints[0], MSG_SHOP_BUY);
        // The second int is the sequence number, which grows from case to case, so the comparison
        // starts at the third: shop id, offer row, quantity.
        EXPECT_EQ(std::vector<int>(sent[0].ints.begin() + 2, sent[0].ints.end()), (std::vector<int>{17, 0, c.quantity}))
            << c.type << " with " << c.held.size() << " keys";
    }
}

TEST_F(ShopUi, TheListsShowTheOfferAndTheBagWithTheirPrices) {
    // The bag holds 90 gold. The 100g row gets the [!] mark, while the row costing exactly 90 does
    // not, so the mark means more than the player has.
    open(50, {{ITEM_POTION, "p3", 4}, {ITEM_WEAPON, "w100", 100}, {ITEM_SCROLL, "missing", 90}});
    EXPECT_EQ(rows_of(shop_.buy_list),
              (std::vector<std::string>{"Tiny Tonic  4g", "Great Blade  100g [!]", "missing  90g"}));
    // At a rate of 50 the bases 3, 100 and 5 sell for 1, 50 and 2. The potion price is for one
    // piece, not for the stack of three, and single items show no count.
    EXPECT_EQ(rows_of(shop_.sell_list),
              (std::vector<std::string>{"Gold  90", "Tiny Tonic  x3  1g", "Great Blade  50g", "Old Scroll  2g"}));
    // The sell list leaves out empty slots, and this table leads from a row back to its slot: row
    // 3 is slot 6.
    EXPECT_EQ((std::vector<int>(shop_.sell_row_slot, shop_.sell_row_slot + shop_.sell_row_count)),
              (std::vector<int>{0, 1, 4, 6}));
    EXPECT_NE(wintest::label(gui_, shop_.window, "Gold: 90"), nullptr);
    EXPECT_NE(wintest::label(gui_, shop_.window, "Sell rate: 50%"), nullptr);
    const K_GUI_WINDOW *w = k_gui_get_window(gui_, shop_.window);
    ASSERT_NE(w, nullptr);
    // The window is 680 wide, so it starts at x = 300 on a display of 1280.
    EXPECT_EQ(w->x, (kW - 680) / 2);
    EXPECT_TRUE(w->flags & K_GUI_WFLAG_SCROLLABLE);
    /* An offer of 40 shows 32 rows. */
    std::vector<Row> many(40, Row{ITEM_POTION, "p3", 1});
    open(100, many);
    // The rows past the array's end are dropped and the first 32 kept.
    EXPECT_EQ(shop_.item_count, SHOP_ITEMS_MAX);
    EXPECT_EQ(rows_of(shop_.buy_list).size(), 32u);
    In forged({17, 50, 1000000}); /* a count with no items behind it */
    shop_ui_handle_open(&shop_, forged.msg);
    // The announced million is cut to 32 before any row is stored. The last id was "p3" from the
    // offer above, so an empty one now shows that the old offer does not linger.
    EXPECT_EQ(shop_.item_count, SHOP_ITEMS_MAX);
    EXPECT_STREQ(shop_.items[31].id, "");
    EXPECT_EQ(wintest::window_count(gui_), windows_ + 1) << "each open replaces the window";
}

TEST_F(ShopUi, SelectionsEnableTheButtonsAndAreExclusive) {
    open(50, {{ITEM_POTION, "p3", 4}, {ITEM_WEAPON, "w100", 100}});
    EXPECT_FALSE(enabled(shop_.buy_button));
    EXPECT_FALSE(enabled(shop_.sell_button));
    // Row 0 is also slot 0 here; selected_sell_slot holds the slot and not the row.
    pick(shop_.sell_list, 0); /* the gold row */
    EXPECT_EQ(shop_.selected_sell_slot, 0);
    EXPECT_FALSE(enabled(shop_.sell_button)) << "money itself cannot be sold";
    // A click on the disabled button must leave no request behind.
    wintest::click(gui_, shop_.sell_button);
    EXPECT_TRUE(send().empty());
    pick(shop_.sell_list, 1);
    EXPECT_TRUE(enabled(shop_.sell_button));
    // Picking in one list drops the choice in the other, both in the shop's state and in the
    // highlight of the listbox, so at most one button is enabled.
    pick(shop_.buy_list, 1); /* the 100g row with 90 gold: selectable all the same */
    EXPECT_EQ(shop_.selected_buy, 1);
    EXPECT_EQ(shop_.selected_sell_slot, -1);
    EXPECT_EQ(k_gui_listbox_get_selected(gui_, shop_.sell_list), -1);
    EXPECT_TRUE(enabled(shop_.buy_button));
    EXPECT_FALSE(enabled(shop_.sell_button));
    wintest::click(gui_, shop_.buy_button);
    // Row 2 is the weapon in slot 4, which is the number the sell request has to carry.
    pick(shop_.sell_list, 2);
    EXPECT_EQ(shop_.selected_buy, -1);
    EXPECT_EQ(k_gui_listbox_get_selected(gui_, shop_.buy_list), -1);
    wintest::click(gui_, shop_.sell_button);
    // Both clicks came before this one send. A buy and a sell request wait side by side without
    // replacing each other, and the buy goes out first.
    std::vector<SentMessage> sent = send();
    ASSERT_EQ(sent.size(), 2u);
    // In order: the type, sequence number 1, shop 17, offer row 1, quantity 1. The sell message
    // below carries a slot and no quantity.
    EXPECT_EQ(sent[0].ints, (std::vector<int>{MSG_SHOP_BUY, 1, 17, 1, 1}));
    EXPECT_EQ(sent[1].ints, (std::vector<int>{MSG_SHOP_SELL, 2, 17, 4}));
    // The toolkit reports a deselection through the same callback with 0, which must clear the
    // slot.
    pick(shop_.sell_list, 2, 0);
    EXPECT_EQ(shop_.selected_sell_slot, -1);
    /* The selection survives a rebuild, and so does where each list was scrolled to. */
    pick(shop_.buy_list, 0);
    // The new display size rebuilds the window, so the list id is read from shop_ again
    // afterwards.
    shop_ui_set_display_size(&shop_, 1920, 1080);
    EXPECT_EQ(k_gui_listbox_get_selected(gui_, shop_.buy_list), 0);
}

TEST_F(ShopUi, EveryKeyIsTheShopsWhileOpenAndEscapeClosesIt) {
    // A result of 1 means the shop has taken the event and 0 that it goes on to others.
    EXPECT_EQ(event(key_down(ALLEGRO_KEY_W)), 0) << "closed: keys go on";
    open(50, {{ITEM_POTION, "p3", 4}});
    EXPECT_EQ(event(key_down(ALLEGRO_KEY_W)), 1);
    EXPECT_EQ(event(key_down(ALLEGRO_KEY_I)), 1);
    EXPECT_FALSE(shop_.close_request);
    ALLEGRO_EVENT up{};
    up.type = ALLEGRO_EVENT_KEY_UP;
    // Only key presses are taken; a release passes through even while the shop is open.
    EXPECT_EQ(event(up), 0);
    EXPECT_EQ(event(key_down(ALLEGRO_KEY_ESCAPE)), 1);
    // The close request is answered here: after this send the message is out and the checks below
    // find the shop closed.
    const std::vector<SentMessage> sent = send();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ints, (std::vector<int>{MSG_SHOP_CLOSE, 1}));
    EXPECT_FALSE(shop_.open);
    EXPECT_EQ(shop_.shop_id, 0);
    EXPECT_EQ(wintest::window_count(gui_), windows_) << "the window is removed";
    EXPECT_EQ(event(key_down(ALLEGRO_KEY_W)), 0);
    /* A late acknowledgement marks it dirty but builds nothing. */
    In ack({1, 5});
    shop_ui_handle_sell_ack(&shop_, ack.msg);
    ALLEGRO_EVENT tick{};
    tick.type = ALLEGRO_EVENT_TIMER;
    // An event is where a dirty shop is rebuilt, so this tick would bring the window back if the
    // handler did not look at the open flag first.
    EXPECT_EQ(event(tick), 0);
    EXPECT_EQ(wintest::window_count(gui_), windows_);
    /* The Close button does the same as Escape. */
    open(50, {{ITEM_POTION, "p3", 4}});
    wintest::click(gui_, shop_.close_button);
    ASSERT_EQ(send().size(), 1u);
    EXPECT_FALSE(shop_.open);
}

TEST_F(ShopUi, AcknowledgementsShowRefusalsAndClearTheSoldSelection) {
    open(50, {{ITEM_POTION, "p3", 4}});
    struct Case {
        std::vector<int> ints;
        std::vector<std::string> strs;
        std::vector<std::string> notices;
    };
    // The first int tells refusal (0) from success (1). A refusal shows the string sent with it,
    // or a fixed text when that string is empty or absent; a success without a text shows nothing.
    const std::vector<Case> cases = {
        {{0}, {"ui.notice.not_enough_gold"}, {"ui.notice.not_enough_gold"}},
        {{0}, {""}, {"Can't buy that"}},
        {{0}, {}, {"Can't buy that"}},
        {{1}, {""}, {}},
    };
    for (const Case &c : cases) {
        // Cleared for each case, so that the check at the end proves this very acknowledgement set
        // it, success and refusal alike.
        shop_.dirty = 0;
        In m(c.ints, {c.strs.begin(), c.strs.end()});
        // A new listener for each case keeps the notices of one from being counted in the next.
        wintest::Heard heard;
        shop_ui_handle_buy_ack(&shop_, m.msg);
        EXPECT_EQ(heard.notices(), c.notices);
        EXPECT_TRUE(shop_.dirty);
    }
    // Row 1 is the potion in slot 1. The acknowledgement drops the selection although the bag
    // still holds the item at that moment.
    pick(shop_.sell_list, 1);
    In sold({1, 1});
    shop_ui_handle_sell_ack(&shop_, sold.msg);
    EXPECT_EQ(shop_.selected_sell_slot, -1);
    /* The bag changes apart; the next event rebuilds with it. */
    put(1, ITEM_NONE, "", 0);
    // Any event will do to bring on the rebuild, and the timer tick must still be passed on with
    // 0.
    EXPECT_EQ(event([] {
                  ALLEGRO_EVENT e{};
                  e.type = ALLEGRO_EVENT_TIMER;
                  return e;
              }()),
              0);
    // The emptied slot has lost its row, so every row after it moves up by one and the table from
    // rows to slots has to be rebuilt along with the list.
    EXPECT_EQ(rows_of(shop_.sell_list), (std::vector<std::string>{"Gold  90", "Great Blade  50g", "Old Scroll  2g"}));
    EXPECT_EQ(wintest::window_count(gui_), windows_ + 1);
}

TEST_F(ShopUi, WithoutABagTheShopShowsNoGoldAndNothingToSell) {
    // No bag counts as no gold, so even the 4g potion is marked as too dear.
    shop_.bag = nullptr;
    open(50, {{ITEM_POTION, "p3", 4}});
    EXPECT_NE(wintest::label(gui_, shop_.window, "Gold: 0"), nullptr);
    EXPECT_TRUE(rows_of(shop_.sell_list).empty());
    EXPECT_EQ(rows_of(shop_.buy_list), std::vector<std::string>{"Tiny Tonic  4g [!]"});
    shop_ui_send_pending(&shop_, nullptr); /* no connection: nothing, no crash */
}

}  // namespace
