/* The character and inventory window without a display, with the package's item definitions: one
   table of bag layouts (font size, capacity, items) against the cells, locked cells, rows and
   scrollbar they show; cell rectangles at font sizes 14 and 22 worked out by hand; the name wrap
   with the built-in font (8 pixels a character) and with none; the inventory messages' and the
   drop dialog's and pointer's edge cases as one table each; the requests on the wire; the hot bar
   row; and rebuilds that leave the window count as it was. */
#include <climits>
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_ttf.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "arrow.h"
#include "clothes.h"
#include "config.h"
#include "font_suite.h"
#include "icon_cache.h"
#include "asset_resolve.h"
#include "k_cwd_test_util.h"
#include "inventory_ui.h"
#include "k_gui.h"
#include "k_gui_canvas.h"
#include "k_gui_events.h"
#include "k_gui_ops.h"
#include "k_log.h"
#include "k_network.h"
#include "k_network_msg.h"
#include "k_str.h"
#include "k_test_support.h"
#include "msg_types.h"
#include "potion.h"
#include "scroll.h"
#include "sent_messages_util.h"
#include "server_view.h"
#include "ui_util.h"
#include "weapon.h"
#include "window_test_util.h"

/* The sounds and notices of the last message case, as the real calls logged them. */
namespace {
// Kept at file scope because the check lambdas capture nothing and receive just the fixture and
// the record. The case loop overwrites both vectors after each act, so one case's sounds and
// notices do not carry over to the next.
std::vector<std::string> g_sounds, g_notices;
}

namespace {

// The definitions load in SetUpTestSuite, before a fixture object with its cwd_ exists, so these
// paths have to be complete without the working directory the tests run in.
const std::string kAssets = std::string(KESTOVA_PACKAGE_DIR) + "/assets";
// The size handed to inventory_ui_init, from which the centred positions follow: at scale 1 the
// main window lands at (1920 - 820) / 2 = 550 and (1080 - 640) / 2 = 220.
constexpr int kDisplayW = 1920, kDisplayH = 1080;

// One bag entry of a sync message. The three numbers go to the message's int list and the id to
// its string list, so leaving out an id moves later ids forward by one entry.
struct Entry {
    int slot, type;
    const char *id; /* nullptr: the string is left out */
    int count;
};

/* A message as it arrives (built, turned into bytes, parsed), its first int (the type) already
   taken. */
NETW_MSG *arrived(std::vector<int> ints, std::vector<const char *> strs = {}) {
    // The round trip through bytes gives the handler a message parsed as a received one would be,
    // not the object built here. The caller owns the result and must give it to delete_msg.
    NETW_MSG *m = nullptr;
    EXPECT_EQ(create_msg(&m), TRUE);
    for (int v : ints) add_int_to_msg(m, v);
    for (const char *s : strs) add_strdup_to_msg(m, s);
    K_STR *bytes = make_str_from_msg(m);
    delete_msg(&m);
    NETW_MSG *back = make_msg_from_str(bytes);
    free_kstr(bytes);
    // Taking the type leaves the reader at the first field, which is where the handler starts.
    // arrived({1}) therefore yields a message with no fields left, since its one int counts as the
    // type.
    int type = 0;
    get_int_from_msg(back, &type);
    return back;
}

// The item definitions are loaded once for the suite, while each test gets its own toolkit
// context, connection and window record. Helpers drive the window by messages, by events or by
// setting request fields directly, then read back its widgets, its fields or the messages sent.
class InventoryUi : public BuiltinFontSuite {
public:
    static void SetUpTestSuite() {
        // The base suite is set up first and torn down last, so what is added here lives within
        // its lifetime.
        BuiltinFontSuite::SetUpTestSuite();
        // A result of 0 or less ends the set-up at this point. The four loads after it are not
        // checked here; a failure there would show up in the tests that expect those items' names
        // and values.
        ASSERT_GT(weapon_defs_load((kAssets + "/weapons").c_str()), 0);
        clothes_defs_load((kAssets + "/clothes").c_str());
        potion_defs_load((kAssets + "/potions").c_str());
        scroll_defs_load((kAssets + "/scrolls").c_str());
        arrow_defs_load((kAssets + "/ammo/arrows").c_str());
        ASSERT_TRUE(al_init_image_addon());
        // There is no display to hold video bitmaps, so icons are loaded as memory bitmaps.
        // Allegro keeps this flag for the calling thread, and it applies to bitmaps created after
        // the call.
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    }
    static void TearDownTestSuite() {
        // The cached icons go before the base suite is torn down, in the reverse order of the
        // set-up.
        icon_cache_clear();
        BuiltinFontSuite::TearDownTestSuite();
    }
    // The order matters: the configuration and the globals are put back to a known state first,
    // then the context and connection are made, and the window comes last because it is built from
    // the context, the font and the configured font size.
    void SetUp() override {
        ASSERT_TRUE(cwd_.ok());
        asset_resolve_init(nullptr); /* the icons come from the package */
        client_config_defaults(&g_client_config);
        // Size 14 gives the scale s = (14 + 4) / 18 = 1, so the positions worked out by hand in
        // the tests are plain pixels unless a test sets another size.
        g_client_config.font_size = 14;
        server_view_init(&g_server_view);
        gui_ = k_gui_new_ctx(font_);
        ASSERT_NE(gui_, nullptr);
        net_ = netw_new(static_cast<size_t>(-1), static_cast<size_t>(-1));
        ASSERT_NE(net_, nullptr);
        // The sequence counter outlives a test. Starting it over lets a test name exact numbers:
        // the first request sent carries 1 and the second 2, as the left panel test expects.
        msg_sequence_reset();
        inventory_ui_init(&inv_, gui_, font_, kDisplayW, kDisplayH);
    }
    void TearDown() override {
        // The window record goes first, while the context that holds its widgets still exists. The
        // smaller-face test has already freed its record when it gets here, so inventory_ui_free
        // has to accept a second call on the same record.
        inventory_ui_free(&inv_);
        k_gui_destroy_ctx(&gui_);
        netw_free_record(&net_);
    }

    // Delivers one message and expects the handler to claim it by returning 1. The type is put in
    // front of the ints and taken off again by arrived, so {-1} for a pickup result reaches the
    // handler with -1 as its next int. The message stays owned here and is deleted after the call.
    void message(int type, std::vector<int> ints, std::vector<const char *> strs = {}) {
        ints.insert(ints.begin(), type);
        NETW_MSG *m = arrived(std::move(ints), std::move(strs));
        EXPECT_EQ(inventory_ui_handle_message(&inv_, type, m), 1);
        delete_msg(&m);
    }
    /* MSG_INVENTORY_SYNC with these entries (an id of nullptr sends no string for it, and the
       strings of later entries shift, as on the wire). */
    void sync(int capacity, const std::vector<Entry> &entries, int count = -1) {
        // A negative count stands for the true number of entries. A count given by the test goes
        // out as it is, which is how a message can announce 2000000000 entries and carry one.
        std::vector<int> ints = {capacity, count < 0 ? static_cast<int>(entries.size()) : count};
        std::vector<const char *> strs;
        for (const Entry &e : entries) {
            ints.insert(ints.end(), {e.slot, e.type, e.count});
            if (e.id) strs.push_back(e.id);
        }
        /* The entry's ints are slot, type, then count after the id: ints and strings are
           separate lists, so the order within each is what counts. */
        message(MSG_INVENTORY_SYNC, ints, strs);
    }
    void open() {
        // Toggling to visible also builds the widgets, so tests read labels straight after open().
        // When the window is already visible nothing is built here, and a test that changed the
        // state has to call inventory_ui_build itself.
        if (!inv_.visible) inventory_ui_toggle(&inv_);
        // Takes the opening report back, as if the game loop had already read it.
        inv_.just_opened = 0;
    }
    // Turns the pending request fields into messages and takes them out of the connection, so a
    // second call returns just what was requested in between. The ints of a message are its type,
    // its sequence number and then its fields.
    std::vector<SentMessage> sent() {
        inventory_ui_send_pending(&inv_, net_);
        return take_sent(net_);
    }
    /* One event through the window; its result. */
    int event(int type, float x, float y, int button = 0, int dz = 0, int keycode = 0) {
        ALLEGRO_EVENT ev{};
        ev.type = type;
        // The keyboard and mouse parts of an ALLEGRO_EVENT share the same storage, so just one of
        // them may be filled in; setting the mouse fields as well would overwrite the key code.
        if (type == ALLEGRO_EVENT_KEY_DOWN) {
            ev.keyboard.keycode = keycode;
        } else {
            ev.mouse.x = static_cast<int>(x);
            ev.mouse.y = static_cast<int>(y);
            ev.mouse.button = static_cast<unsigned>(button);
            ev.mouse.dz = dz;
        }
        ALLEGRO_EVENT copy = ev; /* as the game routes it: the toolkit first, then the window */
        k_gui_process_event(gui_, &copy);
        // The result is the window's own, not the toolkit's: 1 means the event was consumed. An
        // event that leaves the window dirty gives 0 and rebuilds it, which is why tests send a
        // timer event to bring the widgets up to date.
        return inventory_ui_process_event(&inv_, &ev);
    }
    int key(int keycode) { return event(ALLEGRO_EVENT_KEY_DOWN, 0, 0, 0, 0, keycode); }
    // Gives screen coordinates, as mouse events carry them. A widget's own x and y count from its
    // window: the first cell has x = 322 while the window itself stands at 550.
    void centre(int widget, float *x, float *y) {
        float wx = 0, wy = 0, w = 0, h = 0;
        ASSERT_TRUE(k_gui_widget_screen_rect(gui_, widget, &wx, &wy, &w, &h)) << widget;
        *x = wx + w / 2;
        *y = wy + h / 2;
    }
    /* The visible cell showing a bag slot, -1 none. */
    int cell_of(int slot) const {
        // Cell v shows entry scroll_row * columns + v of used_slots, the list of occupied slots
        // without gaps. With slots 0, 5 and 9 in use and row 0 on top, slot 5 is found in cell 1;
        // scrolled down by 3 rows of five, cell 0 shows entry 15.
        for (int v = 0; v < INVENTORY_UI_VISIBLE_CELLS; ++v) {
            const int n = inv_.scroll_row * INVENTORY_UI_COLUMNS + v;
            if (n < inv_.used_count && inv_.used_slots[n] == slot) return v;
        }
        // Also the answer for an occupied slot that is scrolled out of view. The pointer cases use
        // the result as an index at once, so they ask just for slots that are filled and in view.
        return -1;
    }
    /* The locked cells: the padlocks drawn as shapes. */
    int locks() {
        // A locked cell has no field of its own in the record to look up, so it is recognised by
        // the draw function of its custom widget.
        int n = 0;
        for (K_GUI_WIDGET *w : wintest::widgets(gui_, inv_.window, K_GUI_KIND_CUSTOM))
            n += static_cast<const K_GUI_CUSTOM_DATA *>(w->data)->on_draw == inventory_ui_draw_lock;
        return n;
    }
    std::vector<K_GUI_WIDGET *> labels(const std::string &text) {
        // Matches the whole text, so \"40\" does not find \"Gold: 40\". The size of the result
        // lets a test tell a missing label from one that was built twice.
        std::vector<K_GUI_WIDGET *> out;
        for (K_GUI_WIDGET *w : wintest::widgets(gui_, inv_.window, K_GUI_KIND_LABEL))
            if (wintest::text_of(w) == text) out.push_back(w);
        return out;
    }

    // As a member it is constructed before SetUp and destroyed after TearDown, so it covers the
    // whole test, including the icon look-ups made while the window is built.
    ktest::ScopedCwd cwd_{KESTOVA_PACKAGE_DIR};
    K_GUI_CTX *gui_ = nullptr;
    NETWORK *net_ = nullptr;
    InventoryUiState inv_{};
};

/* ------------------------------------------------------------------ record and layout */

TEST_F(InventoryUi, InitClearsTheRecordAndBuildsTheWindowClosed) {
    EXPECT_EQ(inv_.level, 1);
    EXPECT_EQ(inv_.bag.capacity, 20);
    // -1 stands for none in these fields because 0 is a real value in them: bag slot 0, clothes
    // slot 0 (the head) and stat 0 (strength). A record that was merely zeroed would carry
    // requests for them.
    EXPECT_EQ(inv_.selected_slot, -1);
    EXPECT_EQ(inv_.selected_equip, -1);
    EXPECT_EQ(inv_.req_unequip_clothes, -1);
    EXPECT_EQ(inv_.req_stat, -1);
    EXPECT_EQ(inv_.drop_window, -1);
    EXPECT_EQ(inv_.visible, 0);
    // The window exists from init on and is merely not open, so its id can be looked up before the
    // first toggle.
    K_GUI_WINDOW *w = k_gui_get_window(gui_, inv_.window);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->title, "Character & Inventory");
    EXPECT_FALSE(w->state & K_GUI_WSTATE_OPEN);
    ktest::LogCapture log(LOG_DEBUG);
    inventory_ui_init(nullptr, gui_, font_, 10, 10);
    // A null record is reported in the log and the call returns without crashing. The expected
    // text stops before the line number, so moving code about does not break the test.
    EXPECT_TRUE(log.contains("if( !(inv) ) assert at line")) << log.text();

    inventory_ui_toggle(&inv_);
    EXPECT_EQ(inv_.just_opened, 1) << "the report the game loop reads";
    // Looked up again by its id instead of reusing the earlier pointer, because opening builds the
    // window's contents anew.
    w = k_gui_get_window(gui_, inv_.window);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->state & K_GUI_WSTATE_OPEN);
    EXPECT_FLOAT_EQ(w->x, (kDisplayW - 820) / 2.0f);
    EXPECT_FLOAT_EQ(w->y, (kDisplayH - 640) / 2.0f);
    inventory_ui_toggle(&inv_);
    EXPECT_EQ(inv_.visible, 0);
}

/* Cells shown = max(used, capacity, min(capacity + 5, 100)); rows = ceil(cells / 5). */
TEST_F(InventoryUi, BagLayoutsShowFilledEmptyAndLockedCellsAndAScrollbarPastFiveRows) {
    // Filled, empty and locked add up to the 25 cells in view in each case. rows counts the whole
    // grid and is compared just where a scrollbar exists.
    struct Case {
        int font_size, capacity, items;
        int filled, empty, locked, rows; /* of the 25 visible cells; rows of the whole grid */
        bool scrollbar;
    };
    // Capacity 20 with 3 items: max(3, 20, min(25, 100)) = 25 cells, so 3 filled, 17 empty, 5
    // locked, 5 rows and no scrollbar. Capacity 40 with 12 items: 45 cells in 9 rows, and the
    // locked ones lie below the 25 in view. Capacity 98: min(103, 100) = 100 cells, 20 rows.
    const Case cases[] = {
        {18, 20, 3, 3, 17, 5, 5, false},    {14, 20, 0, 0, 20, 5, 5, false},  {22, 20, 20, 20, 0, 5, 5, false},
        {18, 100, 100, 25, 0, 0, 20, true}, {14, 40, 12, 12, 13, 0, 9, true}, {18, 98, 2, 2, 23, 0, 20, true},
        {14, 5, 0, 0, 20, 5, 5, false}, /* capacity held to 20 */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "font " << c.font_size << " capacity " << c.capacity << " items " << c.items);
        g_client_config.font_size = c.font_size;
        std::vector<Entry> entries;
        for (int i = 0; i < c.items; ++i) entries.push_back({i, ITEM_POTION, "minor-health-potion", 1});
        sync(c.capacity, entries);
        open();
        // The window stays open from the first case on, so open() builds nothing for the later
        // ones. The explicit build is what applies the new font size and bag.
        inventory_ui_build(&inv_);
        int filled = 0, empty = 0;
        for (int v = 0; v < INVENTORY_UI_VISIBLE_CELLS; ++v) {
            // A locked cell has no button and holds -1 here. It is counted by its padlock in
            // locks() instead.
            if (inv_.cell_button[v] < 0) continue;
            const int n = inv_.scroll_row * INVENTORY_UI_COLUMNS + v;
            (n < inv_.used_count ? filled : empty)++;
        }
        EXPECT_EQ(filled, c.filled);
        EXPECT_EQ(empty, c.empty);
        EXPECT_EQ(locks(), c.locked);
        // An assertion that ends the test, because the block below reads through the scrollbar's
        // widget and needs it to exist when the case expects one.
        ASSERT_EQ(inv_.scrollbar >= 0, c.scrollbar);
        if (c.scrollbar) {
            const K_GUI_SCROLLBAR_DATA *sb =
                static_cast<const K_GUI_SCROLLBAR_DATA *>(k_gui_get_widget(gui_, inv_.scrollbar)->data);
            // The scrollbar works in rows, not pixels or cells: capacity 100 gives a total of 20
            // with 5 in view.
            EXPECT_DOUBLE_EQ(sb->total, c.rows);
            EXPECT_DOUBLE_EQ(sb->view, 5);
        }
        EXPECT_EQ(labels("Inventory is empty").size(), c.items == 0 ? 1u : 0u);
        char count[32];
        // The header shows the capacity held to 20..100, not the number sent: for capacity 5 and
        // no items it reads \"Inventory (0/20)\".
        snprintf(count, sizeof count, "Inventory (%d/%d)", c.items, std::max(20, std::min(100, c.capacity)));
        EXPECT_EQ(labels(count).size(), 1u) << count;
    }
}

/* s = 1 at 14: B = 322, the grid from y 18 + 14 + 18 + 6 = 56, pitch 84, cells 82 wide. At 22:
   L = 26, s = 26 / 18, B = 300 s + 22, top = 26 + 14 + 26 + 6 = 72, pitch 84 s. */
TEST_F(InventoryUi, CellRectanglesAtFontSizes14And22) {
    std::vector<Entry> entries;
    // Seven items fill the first row and two cells of the second. Cell 6 then has an icon in the
    // second column, and cells 7 and 19 check that empty cells follow the same grid.
    for (int i = 0; i < 7; ++i) entries.push_back({i, ITEM_WEAPON, "short-sword", 1});
    sync(20, entries);
    open();
    struct Case {
        int font_size;
        float B, top, pitch;
    };
    const float s22 = 26.0f / 18.0f;
    for (const Case c : {Case{14, 322, 56, 84}, Case{22, 300 * s22 + 22, 72, 84 * s22}}) {
        SCOPED_TRACE(c.font_size);
        g_client_config.font_size = c.font_size;
        // The font size is read at each build, so the open window changes its scale without being
        // closed or made again.
        inventory_ui_build(&inv_);
        const float s = (c.font_size + 4) / 18.0f;
        K_GUI_WINDOW *w = k_gui_get_window(gui_, inv_.window);
        ASSERT_NE(w, nullptr);
        EXPECT_NEAR(w->w, 820 * s, 1e-3);
        EXPECT_NEAR(w->h, 640 * s, 1e-3);
        // Corners and inner cells of the four unlocked rows. At size 14 cell 6 is in column 1, row
        // 1, at 322 + 84 = 406 and 56 + 84 = 140; cell 19 is in column 4, row 3, at 322 + 336 =
        // 658 and 56 + 252 = 308.
        for (int v : {0, 4, 6, 7, 19}) {
            const K_GUI_WIDGET *b = k_gui_get_widget(gui_, inv_.cell_button[v]);
            ASSERT_NE(b, nullptr) << v;
            EXPECT_NEAR(b->x, c.B + c.pitch * (v % 5), 1e-3) << v;
            EXPECT_NEAR(b->y, c.top + c.pitch * (v / 5), 1e-3) << v;
            EXPECT_NEAR(b->w, c.pitch - 2, 1e-3);
            EXPECT_NEAR(b->h, c.pitch - 2, 1e-3);
        }
        const K_GUI_WIDGET *icon = k_gui_get_widget(gui_, inv_.cell_icon[6]);
        ASSERT_NE(icon, nullptr) << "the package has the sword's icon";
        // The icon is centred across the cell: at size 14 it starts at 406 + (82 - 36) / 2 = 429.
        // Downwards it is not centred but starts 4 pixels below the cell's top, at 144.
        EXPECT_NEAR(icon->x, c.B + c.pitch * 1 + (c.pitch - 2 - 36 * s) / 2, 1e-3);
        EXPECT_NEAR(icon->y, c.top + c.pitch + 4, 1e-3);
        EXPECT_NEAR(icon->w, 36 * s, 1e-3);
    }
}

// The position in the grid and the bag slot are different numbers. Requests carry the slot, so a
// click has to translate the cell through used_slots.
TEST_F(InventoryUi, TheGridShowsUsedSlotsWithoutGapsAndAClickSelectsTheSlotBehindTheCell) {
    sync(20, {{0, ITEM_WEAPON, "short-sword", 1}, {5, ITEM_POTION, "minor-health-potion", 3}, {9, ITEM_MONEY, "gold", 40}});
    open();
    EXPECT_EQ(inv_.used_count, 3);
    EXPECT_EQ(cell_of(0), 0);
    EXPECT_EQ(cell_of(5), 1);
    EXPECT_EQ(cell_of(9), 2);
    wintest::click(gui_, inv_.cell_button[2]);
    // Cell 2 selects slot 9, the third occupied slot. The click itself just records the selection
    // and marks the window dirty, so the same button can be clicked again below without a rebuild.
    EXPECT_EQ(inv_.selected_slot, 9);
    EXPECT_EQ(inv_.dirty, 1);
    wintest::click(gui_, inv_.cell_button[2]);
    EXPECT_EQ(inv_.selected_slot, -1) << "a second click deselects";
    wintest::click(gui_, inv_.cell_button[7]); /* an empty cell */
    EXPECT_EQ(inv_.selected_slot, -1);
    // The total comes from the money item in the bag; no separate gold message is sent here. In
    // the cell a money count stands bare, while other stacks get an \"x\" in front.
    EXPECT_EQ(labels("Gold: 40").size(), 1u);
    EXPECT_EQ(labels("40").size(), 1u) << "money counts always";
    EXPECT_EQ(labels("x3").size(), 1u);
}

/* Through the toolkit's own event handling: the icon and the name and count labels drawn over a
   cell let the press through to the cell's button (the toolkit gives a press to the topmost
   enabled widget under the pointer). */
TEST_F(InventoryUi, AToolkitClickOnACellsIconOrNameReachesItsButton) {
    // A stack of 12 makes sure that there is a count label to click on besides the icon.
    sync(20, {{0, ITEM_POTION, "minor-health-potion", 12}});
    open();
    k_gui_set_display_size(gui_, kDisplayW, kDisplayH);
    for (int k = 0; k < 2; ++k) {
        const int id = k == 0 ? inv_.cell_icon[0] : inv_.cell_count[0]; /* ids of the latest build */
        SCOPED_TRACE(k == 0 ? "icon" : "count");
        ASSERT_GE(id, 0);
        float x, y;
        centre(id, &x, &y);
        // A whole click by hand: the move comes first so that the toolkit knows what lies under
        // the pointer, then the press and the release at the same point. wintest::click is not
        // used here because this test is about which widget the toolkit picks.
        for (int type : {ALLEGRO_EVENT_MOUSE_AXES, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, ALLEGRO_EVENT_MOUSE_BUTTON_UP}) {
            ALLEGRO_EVENT ev{};
            ev.type = type;
            ev.mouse.x = static_cast<int>(x);
            ev.mouse.y = static_cast<int>(y);
            ev.mouse.button = type == ALLEGRO_EVENT_MOUSE_AXES ? 0 : 1;
            ALLEGRO_EVENT copy = ev;
            k_gui_process_event(gui_, &copy);
            inventory_ui_process_event(&inv_, &ev);
        }
        EXPECT_EQ(inv_.selected_slot, 0);
        // Without this the second round would click a selected item and deselect it, leaving -1
        // where 0 is expected. The build after it renews the widgets, and so the loop reads the
        // ids afresh.
        inv_.selected_slot = -1;
        inventory_ui_build(&inv_);
    }
}

TEST_F(InventoryUi, AClickFilterThatTakesTheClickLeavesTheSelection) {
    sync(20, {{3, ITEM_WEAPON, "short-sword", 1}});
    open();
    // Static, because a lambda without captures can reach it; one with captures would not convert
    // to a plain function pointer.
    static int offered = -1;
    // The comma expression stores the slot and returns 1, which tells the window that the click
    // has been taken. The filter is given bag slot 3, not cell 0, where that item is shown.
    inventory_ui_set_click_filter(&inv_, [](int slot, void *) { return offered = slot, 1; }, nullptr);
    wintest::click(gui_, inv_.cell_button[0]);
    EXPECT_EQ(offered, 3);
    EXPECT_EQ(inv_.selected_slot, -1);
}

/* K = 84 s - 6 = 78 pixels at s = 1: nine characters of the built-in font. */
TEST_F(InventoryUi, NamesWrapOnTheLastBlankAndCutTheSecondLineWithADot) {
    struct Case {
        const char *name;
        bool font;
        const char *line1, *line2;
    };
    // 78 / 8 leaves nine whole characters. \"Minor Health Potion\" breaks after \"Minor\";
    // \"Health Potion\" is too long, so eight characters and a dot remain: \"Health P.\". \"Scroll
    // of\" fills the line exactly and stays whole. A name without a blank breaks after the ninth
    // character, and a tab counts as a blank.
    const Case cases[] = {
        {"Hand Axe", true, "Hand Axe", ""},
        {"Short Sword", true, "Short", "Sword"},
        {"Minor Health Potion", true, "Minor", "Health P."},
        {"Minor Healthy Potion", true, "Minor", "Healthy."}, /* no blank left before the dot */
        {"Longswordofdoom", true, "Longsword", "ofdoom"},
        {"Wooden\tArrow", true, "Wooden", "Arrow"},
        {"Scroll of Fireball", true, "Scroll of", "Fireball"},
        {"Greatswordofthenorthernwastes", true, "Greatswor", "doftheno."},
        {"Minor Health Potion", false, "Minor Health Potion", ""},
        {"An extraordinarily long name of forty chars", false, "An extraordinarily long name of", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // These sizes bound the result too. Without a font the name is not measured and goes to
        // the first line, where 31 characters and the terminator fit: the long name ends after
        // \"name of\".
        char l1[32], l2[32];
        ui_util_wrap_name(c.font ? font_ : nullptr, 78, c.name, l1, sizeof l1, l2, sizeof l2);
        EXPECT_STREQ(l1, c.line1);
        EXPECT_STREQ(l2, c.line2);
    }
}

TEST_F(InventoryUi, CountLabelsSitUnderOneOrTwoNameLines) {
    // The font is given to inventory_ui_init, so trying another one means freeing the record and
    // starting over. The bag goes with it, hence the second sync below.
    inventory_ui_free(&inv_);
    inventory_ui_init(&inv_, gui_, nullptr, kDisplayW, kDisplayH); /* no font: one line each */
    sync(20, {{0, ITEM_POTION, "minor-health-potion", 5}});
    open();
    const K_GUI_WIDGET *count = k_gui_get_widget(gui_, inv_.cell_count[0]);
    ASSERT_NE(count, nullptr);
    // From the grid's top at 56: 4 to the icon, 36 for the icon and 14 for one line of name give
    // 110. With two lines the last part is 24, which gives 120.
    EXPECT_NEAR(count->y, 56 + 36 + 4 + 14, 1e-3);
    EXPECT_EQ(labels("Minor Health Potion").size(), 1u);
    inventory_ui_free(&inv_);
    inventory_ui_init(&inv_, gui_, font_, kDisplayW, kDisplayH);
    sync(20, {{0, ITEM_POTION, "minor-health-potion", 5}});
    open();
    count = k_gui_get_widget(gui_, inv_.cell_count[0]);
    ASSERT_NE(count, nullptr);
    EXPECT_NEAR(count->y, 56 + 36 + 4 + 24, 1e-3) << "two lines with the font";
    // 70 / 8 leaves eight characters, so the second line keeps seven of \"Health Potion\" and a
    // dot; the blank at the end of those seven is dropped.
    EXPECT_EQ(labels("Health.").size(), 1u) << "broken for the 70 pixels inside the label's padding, no blank before the dot";
}

/* With the package's face at the default size a potion's name would be cut on its second line; the
   smaller face shows it whole in two lines, while a name that fits keeps the window's font. */
TEST_F(InventoryUi, ANameTwoLinesWouldCutTakesTheSmallerFace) {
    ASSERT_TRUE(al_init_ttf_addon());
    const std::string face = kAssets + "/fonts/DejaVuSansCondensed.ttf";
    ALLEGRO_FONT *big = al_load_ttf_font(face.c_str(), 18, 0), *small = al_load_ttf_font(face.c_str(), 14, 0);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(small, nullptr);
    // Set before the window is made again, so that the layout scale is 1 and not off from the
    // face: (18 + 4) / 18 is used for the cells' width and so for where names break.
    g_client_config.font_size = 18;
    inventory_ui_free(&inv_);
    inventory_ui_init(&inv_, gui_, big, kDisplayW, kDisplayH);
    sync(20, {{0, ITEM_POTION, "minor-health-potion", 5}, {1, ITEM_WEAPON, "short-sword", 1}});
    open();
    EXPECT_TRUE(labels("Potion").empty()) << "cut with the window's font alone";
    // The labels are read right after this call with no event or build in between, so it has to
    // rebuild the open window itself.
    inventory_ui_set_name_font(&inv_, small);
    ASSERT_EQ(labels("Minor Health").size(), 1u);
    ASSERT_EQ(labels("Potion").size(), 1u);
    EXPECT_EQ(labels("Minor Health")[0]->font, small);
    EXPECT_EQ(labels("Potion")[0]->font, small);
    ASSERT_EQ(labels("Short").size(), 1u);
    // A label without a font of its own falls back to the window's font, so nullptr is what shows
    // that the smaller face was not used for this name.
    EXPECT_EQ(labels("Short")[0]->font, nullptr) << "a name that fits keeps the window's font";
    // The record goes before the fonts, since it and its labels hold pointers to them and do not
    // own them.
    inventory_ui_free(&inv_);
    al_destroy_font(small);
    al_destroy_font(big);
}

TEST_F(InventoryUi, LeftPanelShowsLevelEquipmentStatsAndTheRebirthAtTheCap) {
    // Six stats in the order of the rows. A row shows base + bonus + distributed, with the bonus
    // marked R and the distributed points marked D: strength is 10 + 1 + 2 = 13 and wisdom 14 + 3
    // + 0 = 17. A part that is zero is left out, as in \"Dexterity: 11\".
    const int base[6] = {10, 11, 12, 13, 14, 15}, dist[6] = {2, 0, 0, 1, 0, 0}, bonus[6] = {1, 0, 0, 0, 3, 0};
    inventory_ui_set_stats(&inv_, 7, 120, 300, 2, base, dist, 1, bonus);
    inventory_ui_set_vitals(&inv_, 35, 80, 12, 40);
    // The equipment is written straight into the record before the window opens, so the first
    // build already shows it. The sync that follows replaces the bag and leaves these fields
    // alone.
    snprintf(inv_.equipped_melee, sizeof inv_.equipped_melee, "short-sword");
    snprintf(inv_.equipped_arrow, sizeof inv_.equipped_arrow, "wooden-arrow");
    snprintf(inv_.equipped_clothes[CLOTHES_HEAD], INVENTORY_UI_ID_SIZE, "leather-cap");
    sync(20, {{0, ITEM_ARROW, "wooden-arrow", 12}});
    open();
    // The last two lines are worked out from the equipped items' definitions: the attack values
    // are the short sword's and the defence of 1 is the leather cap's.
    const std::vector<std::string> want = {"Level 7  [R1]", "XP: 120 / 300", "-- Equipment --", "-- Stats --",
                                           "HP: 35 / 80", "Mana: 12 / 40", "Points: 2", "Strength: 13 (+1R +2D)",
                                           "Dexterity: 11", "Intelligence: 14 (+1D)", "Wisdom: 17 (+3R)",
                                           "ATK: 3-6  Spd: 1.2  Rng: 1.7", "DEF: 1  MDEF: 0"};
    for (const std::string &t : want) EXPECT_EQ(labels(t).size(), 1u) << t;
    EXPECT_NE(wintest::button(gui_, inv_.window, "* Melee: Short Sword"), nullptr);
    EXPECT_NE(wintest::button(gui_, inv_.window, "Ranged: [empty]"), nullptr);
    EXPECT_NE(wintest::button(gui_, inv_.window, "Head: Leather Cap"), nullptr);
    // The record's quiver field holds just the arrow's id; the 12 comes from the matching stack in
    // the bag.
    EXPECT_NE(wintest::button(gui_, inv_.window, "Quiver: Wooden Arrow x12"), nullptr);
    EXPECT_EQ(wintest::button(gui_, inv_.window, "Rebirth"), nullptr);
    /* "+" sets one stat point request while points remain. */
    wintest::click(gui_, inv_.stat_plus_buttons[3]);
    EXPECT_EQ(inv_.req_stat, 3);
    const std::vector<SentMessage> m = sent();
    ASSERT_EQ(m.size(), 1u);
    // The fields are the type, sequence number 1 as the first request of the test, and stat 3. The
    // rebirth further down carries 2.
    EXPECT_EQ(m[0].ints, (std::vector<int>{MSG_STAT_ASSIGN, 1, 3}));

    // Level 100 with no points left. At this level the experience line shows MAX instead of the
    // next threshold, the Rebirth button appears, and the plus buttons go because there is nothing
    // to spend.
    inventory_ui_set_xp(&inv_, 999, 1000, 100, 0);
    inventory_ui_build(&inv_);
    EXPECT_EQ(labels("XP: 999 (MAX)").size(), 1u);
    ASSERT_NE(wintest::button(gui_, inv_.window, "Rebirth"), nullptr);
    EXPECT_EQ(inv_.stat_plus_buttons[0], -1) << "no points, no +";
    wintest::click(gui_, wintest::button(gui_, inv_.window, "Rebirth"));
    const std::vector<SentMessage> r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].ints, (std::vector<int>{MSG_REBIRTH, 2}));
}

TEST_F(InventoryUi, StatRowsShowTheWholeSumOfServerValuesThatOverflowAnInt) {
    // Each value fits an int by itself, but the sum of three, 6000000000, is far above 2147483647.
    // The row has to add in a wider type or it would show a wrapped number.
    const int base[6] = {2000000000, 0, 0, 0, 0, 0}, dist[6] = {2000000000, 0, 0, 0, 0, 0},
              bonus[6] = {2000000000, 0, 0, 0, 0, 0};
    inventory_ui_set_stats(&inv_, 7, 120, 300, 0, base, dist, 1, bonus);
    open();
    EXPECT_EQ(labels("Strength: 6000000000 (+2000000000R +2000000000D)").size(), 1u);
}

TEST_F(InventoryUi, InformationTextOfEachKind) {
    struct Case {
        ItemSlot item;
        const char *want;
    };
    // Apart from gold, the texts are put together from the loaded definitions, with the count used
    // just for stacks where it matters. An id without a definition gives an empty text, not a
    // partial one.
    const Case cases[] = {
        {{ITEM_WEAPON, "short-sword", 1}, "Short Sword (Sword)\nDmg: 3-6  Spd: 1.2  Rng: 1.7  Req lvl: 1"},
        {{ITEM_WEAPON, "hand-axe", 1}, "Hand Axe (Axe)\nDmg: 4-8  Spd: 0.9  Rng: 1.8  Req lvl: 2"},
        {{ITEM_CLOTHES, "leather-cap", 1}, "Leather Cap (Head)\nDef: 1  MDef: 0  Wt: 0.5"},
        {{ITEM_POTION, "minor-health-potion", 3}, "Minor Health Potion (HP Restore)\nVal: 25  CD: 5s"},
        {{ITEM_SCROLL, "scroll-of-fireball", 1}, "Scroll of Fireball (Learn Spell)\nTarget: Fire/fireball"},
        {{ITEM_MONEY, "gold", 75}, "Gold: 75"},
        {{ITEM_ARROW, "fire-arrow", 20}, "Fire Arrow (Fire)\nDmg bonus: +3  x20"},
        {{ITEM_WEAPON, "no-such-blade", 1}, ""},
    };
    for (const Case &c : cases) {
        char info[INVENTORY_UI_INFO_SIZE];
        inventory_ui_item_info(&c.item, info, sizeof info);
        EXPECT_STREQ(info, c.want) << c.item.id;
    }
    // The name has a fallback where the information text has none: an item with no definition
    // shows its id, and a type that is not an item kind shows \"Unknown\". Gold has its fixed name
    // and needs no definition.
    const ItemSlot unknown{ITEM_WEAPON, "no-such-blade", 1}, gold{ITEM_MONEY, "gold", 2}, odd{9, "x", 1};
    EXPECT_STREQ(inventory_ui_item_name(&unknown), "no-such-blade");
    EXPECT_STREQ(inventory_ui_item_name(&gold), "Gold");
    EXPECT_STREQ(inventory_ui_item_name(&odd), "Unknown");
}

/* ------------------------------------------------------------------ messages */

struct MsgCase {
    // act runs on a fresh record with dirty at 0, and check then reads that record and the two
    // global lists. A dirty flag of 1 in check therefore comes from act.
    const char *what;
    std::function<void(InventoryUi &)> act;
    std::function<void(InventoryUi &, const InventoryUiState &)> check;
};

TEST_F(InventoryUi, InventoryMessagesEdgeCases) {
    const MsgCase cases[] = {
        {"sync: capacity 5 becomes 20", [](InventoryUi &t) { t.sync(5, {}); },
         [](InventoryUi &, const InventoryUiState &s) { EXPECT_EQ(s.bag.capacity, 20); }},
        {"sync: capacity 500 becomes 100, slot 100 and an entry without id are ignored",
         [](InventoryUi &t) { t.sync(500, {{100, ITEM_WEAPON, "short-sword", 1}, {4, ITEM_POTION, nullptr, 2}}); },
         [](InventoryUi &, const InventoryUiState &s) {
             // With the bag at its largest, 100, the valid slots are 0 to 99, so slot 100 is one
             // past the end and must not be written. The first entry uses up the one string sent,
             // which leaves the entry for slot 4 without an id.
             EXPECT_EQ(s.bag.capacity, 100);
             for (const ItemSlot &it : s.bag.slots) EXPECT_EQ(it.type, ITEM_NONE);
         }},
        {"sync: a forged count stops at the first entry without fields",
         [](InventoryUi &t) { t.sync(30, {{2, ITEM_MONEY, "gold", 90}}, 2000000000); },
         [](InventoryUi &, const InventoryUiState &s) {
             // The handler has to stop when the message runs out of ints instead of trusting the
             // announced number: one entry is read, and the next read fails.
             EXPECT_EQ(s.bag.slots[2].count, 90);
             EXPECT_EQ(s.gold, 90);
             EXPECT_EQ(s.dirty, 1);
         }},
        {"sync: without a capacity the bag has 20", [](InventoryUi &t) { t.message(MSG_INVENTORY_SYNC, {}); },
         [](InventoryUi &, const InventoryUiState &s) { EXPECT_EQ(s.bag.capacity, 20); }},
        {"pickup -1 without a reason", [](InventoryUi &t) { t.message(MSG_ITEM_PICKUP_RESULT, {-1}); },
         [](InventoryUi &, const InventoryUiState &s) {
             EXPECT_EQ(g_notices, (std::vector<std::string>{"Pickup failed"}));
             EXPECT_EQ(s.dirty, 0) << "a pickup does not rebuild";
         }},
        {"pickup -2 with the server's reason",
         [](InventoryUi &t) { t.message(MSG_ITEM_PICKUP_RESULT, {-2}, {"ui.notice.bag_full"}); },
         [](InventoryUi &, const InventoryUiState &) { EXPECT_EQ(g_notices, (std::vector<std::string>{"ui.notice.bag_full"})); }},
        {"pickup 0 plays its sound", [](InventoryUi &t) { t.message(MSG_ITEM_PICKUP_RESULT, {0}); },
         [](InventoryUi &, const InventoryUiState &) {
             EXPECT_EQ(g_sounds, (std::vector<std::string>{"sounds/default_pickup.ogg 0.7 0.0"}));
         }},
        {"drop result read and ignored", [](InventoryUi &t) { t.message(MSG_ITEM_DROP_RESULT, {1, 2}); },
         [](InventoryUi &, const InventoryUiState &s) { EXPECT_EQ(s.dirty, 0); }},
        {"weapon refused with an empty reason", [](InventoryUi &t) { t.message(MSG_EQUIP_WEAPON_RESULT, {0}, {"", ""}); },
         [](InventoryUi &, const InventoryUiState &s) {
             EXPECT_EQ(g_notices, (std::vector<std::string>{"Cannot equip"}));
             EXPECT_EQ(s.dirty, 1);
         }},
        {"weapon refused with the server's reason: the notice gives it, and the window keeps it",
         [](InventoryUi &t) { t.message(MSG_EQUIP_WEAPON_RESULT, {0}, {"ui.notice.level_too_low", ""}); },
         [](InventoryUi &, const InventoryUiState &s) {
             EXPECT_EQ(g_notices, (std::vector<std::string>{"ui.notice.level_too_low"}));
             EXPECT_STREQ(s.refusal, "ui.notice.level_too_low") << "no locale loaded: the key as the notice has it";
             EXPECT_STREQ(s.equipped_melee, "") << "the hand stays as the server keeps it";
         }},
        {"clothes refused without a reason, then a weapon equipped: the refusal goes",
         [](InventoryUi &t) {
             t.message(MSG_EQUIP_CLOTHES_RESULT, {0, -1}, {"", ""});
             // Checked between the two messages because the accepted weapon that follows wipes the
             // refusal; the final check could not see it any more.
             EXPECT_STREQ(t.inv_.refusal, "Cannot equip");
             t.message(MSG_EQUIP_WEAPON_RESULT, {1}, {"", "short-sword"});
         },
         [](InventoryUi &, const InventoryUiState &s) { EXPECT_STREQ(s.refusal, ""); }},
        {"clothes ok puts the id in its slot",
         [](InventoryUi &t) { t.message(MSG_EQUIP_CLOTHES_RESULT, {1, CLOTHES_HEAD}, {"", "leather-cap"}); },
         [](InventoryUi &, const InventoryUiState &s) { EXPECT_STREQ(s.equipped_clothes[CLOTHES_HEAD], "leather-cap"); }},
        {"clothes ok for slot 7 changes nothing",
         [](InventoryUi &t) { t.message(MSG_EQUIP_CLOTHES_RESULT, {1, 7}, {"", "leather-cap"}); },
         [](InventoryUi &, const InventoryUiState &s) {
             for (const auto &c : s.equipped_clothes) EXPECT_STREQ(c, "");
         }},
        {"potion ok plays, scroll refused shows its fallback",
         [](InventoryUi &t) {
             t.message(MSG_USE_POTION_RESULT, {1, 5}, {"", "minor-health-potion"});
             t.message(MSG_USE_SCROLL_RESULT, {0, 0}, {});
         },
         [](InventoryUi &, const InventoryUiState &) {
             // Two messages in one case: the accepted potion adds a sound and no notice, the
             // refused scroll a notice and no sound. Comparing the whole lists shows that neither
             // did the other's part.
             EXPECT_EQ(g_sounds, (std::vector<std::string>{"sounds/default_potion.ogg 0.8 0.0"}));
             EXPECT_EQ(g_notices, (std::vector<std::string>{"Cannot use scroll"}));
         }},
        {"arrow result ok with an empty id empties the quiver",
         [](InventoryUi &t) {
             // The quiver is filled first, so the final check sees a change and not just the state
             // after init.
             t.message(MSG_EQUIP_ARROW_RESULT, {1}, {"wooden-arrow"});
             t.message(MSG_EQUIP_ARROW_RESULT, {1}, {""});
         },
         [](InventoryUi &, const InventoryUiState &s) { EXPECT_STREQ(s.equipped_arrow, ""); }},
        {"assign result ok for stat 2 with value 15, base 10 and bonus 2",
         [](InventoryUi &t) {
             const int base[6] = {0, 0, 10, 0, 0, 0}, bonus[6] = {0, 0, 2, 0, 0, 0};
             // A null array for the distributed points stands for zeros. The unspent points start
             // at 4 so that the 3 from the accepted result can be told apart.
             inventory_ui_set_stats(&t.inv_, 3, 0, 100, 4, base, nullptr, 0, bonus);
             // The server sends the stat's total, and the distributed part is what remains: 15 -
             // 10 - 2 = 3.
             inventory_ui_apply_assign_result(&t.inv_, 1, 2, 15, 3);
             // Stats run from 0 to 5, so 6 is one past the end. This call and the refused one
             // after it pass 0 unspent points, which would show in the check if either were
             // applied.
             inventory_ui_apply_assign_result(&t.inv_, 1, 6, 99, 0); /* no such stat */
             inventory_ui_apply_assign_result(&t.inv_, 0, 1, 50, 0); /* refused */
         },
         [](InventoryUi &, const InventoryUiState &s) {
             EXPECT_EQ(s.distributed[2], 3);
             EXPECT_EQ(s.distributed[1], 0);
             EXPECT_EQ(s.unspent, 3);
         }},
        {"assign results far outside the base and bonus saturate instead of wrapping",
         [](InventoryUi &t) {
             // Stat 0 comes to -2000000000 - 2000000000 - 2000000000 = -6000000000 and is held at
             // INT_MIN. Stat 1 comes to 2000000000 + 2000000000 = 4000000000 and is held at
             // INT_MAX.
             const int base[6] = {2000000000, -2000000000, 0, 0, 0, 0}, bonus[6] = {2000000000, 0, 0, 0, 0, 0};
             inventory_ui_set_stats(&t.inv_, 3, 0, 100, 4, base, nullptr, 0, bonus);
             inventory_ui_apply_assign_result(&t.inv_, 1, 0, -2000000000, 3);
             inventory_ui_apply_assign_result(&t.inv_, 1, 1, 2000000000, 3);
         },
         [](InventoryUi &, const InventoryUiState &s) {
             EXPECT_EQ(s.distributed[0], INT_MIN);
             EXPECT_EQ(s.distributed[1], INT_MAX);
         }},
    };
    for (const MsgCase &c : cases) {
        SCOPED_TRACE(c.what);
        /* The case before leaves no window (an open dialog) over this one, nor a button held. */
        inventory_ui_free(&inv_);
        ALLEGRO_EVENT up{};
        up.type = ALLEGRO_EVENT_MOUSE_BUTTON_UP;
        up.mouse.button = 1;
        // Given to the toolkit alone, as the window's record has just been freed and is not yet
        // set up again.
        k_gui_process_event(gui_, &up);
        inventory_ui_init(&inv_, gui_, font_, kDisplayW, kDisplayH);
        // Cleared after init so that the cases can tell whether their own message asked for a
        // rebuild.
        inv_.dirty = 0;
        {
            // Listens just while act runs. Its lists are copied out before the scope ends, because
            // check runs after it is gone.
            wintest::Heard heard;
            c.act(*this);
            g_sounds = heard.sounds();
            g_notices = heard.notices();
        }
        c.check(*this, inv_);
    }
    NETW_MSG *m = arrived({1});
    EXPECT_EQ(inventory_ui_handle_message(&inv_, MSG_CHAT_MESSAGE, m), 0) << "not one of its types";
    // The type alone decides whether a message is claimed, so even without a record the answer is
    // 1 and the caller does not look for another handler.
    EXPECT_EQ(inventory_ui_handle_message(nullptr, MSG_ITEM_DROP_RESULT, m), 1);
    delete_msg(&m);
}

TEST_F(InventoryUi, VitalsAndGoldMarkTheWindowDirtyOnlyWhenTheyChange) {
    open();
    inventory_ui_set_vitals(&inv_, 10, 20, 5, 9);
    EXPECT_EQ(inv_.dirty, 1);
    inv_.dirty = 0;
    // Stands for the game loop, which may pass on the same values in each frame. If equal values
    // marked the window dirty, it would be rebuilt in each frame.
    for (int frame = 0; frame < 5; ++frame) {
        inventory_ui_set_vitals(&inv_, 10, 20, 5, 9);
        inventory_ui_set_gold(&inv_, 0);
    }
    EXPECT_EQ(inv_.dirty, 0);
    inventory_ui_set_gold(&inv_, 7);
    EXPECT_EQ(inv_.dirty, 1);
    inventory_ui_toggle(&inv_);
    // Closing may leave the flag set, so it is cleared here to see the effect of the next call
    // alone.
    inv_.dirty = 0;
    inventory_ui_set_vitals(&inv_, 11, 20, 5, 9);
    EXPECT_EQ(inv_.dirty, 0) << "a closed window is not rebuilt";
    // The value is still stored while the window is closed, so the next opening builds with the
    // current number.
    EXPECT_EQ(inv_.hp, 11);
}

TEST_F(InventoryUi, AThousandRebuildsLeaveTheWindowCountAsItWas) {
    sync(20, {{0, ITEM_POTION, "minor-health-potion", 12}});
    open();
    inv_.selected_slot = 0;
    inventory_ui_build(&inv_);
    wintest::click(gui_, inv_.drop_button); /* the dialog is a window of its own */
    event(ALLEGRO_EVENT_TIMER, 0, 0);
    ASSERT_EQ(inv_.drop_open, 1);
    // Counted with the main window and the dialog both open, so a leak from rebuilding either of
    // them would show.
    const int windows = wintest::window_count(gui_);
    for (int i = 0; i < 1000; ++i) {
        // The health differs from the pass before, which marks the window dirty, and the timer
        // event then rebuilds it. One window left behind per rebuild would add a thousand to the
        // count.
        inventory_ui_set_vitals(&inv_, i, 100, 0, 0);
        event(ALLEGRO_EVENT_TIMER, 0, 0);
    }
    EXPECT_EQ(wintest::window_count(gui_), windows);
    EXPECT_EQ(inv_.dirty, 0);
}

/* ------------------------------------------------------------------ requests */

TEST_F(InventoryUi, RequestsBecomeMessagesOnlyForTheKindTheSlotStillHolds) {
    sync(20, {{0, ITEM_WEAPON, "short-sword", 1},
              {1, ITEM_POTION, "minor-health-potion", 12},
              {2, ITEM_CLOTHES, "leather-cap", 1},
              {3, ITEM_ARROW, "wooden-arrow", 30},
              {4, ITEM_SCROLL, "scroll-of-fireball", 1}});
    struct Case {
        const char *what;
        int slot;
        // A pointer to the member that holds the request, so one loop can raise and read a
        // different field for each row of the table.
        int InventoryUiState::*flag;
        int amount;
        std::vector<int> want; /* the ints after type and sequence; empty: nothing sent */
        int type;
        int selection_after;
    };
    // A drop amount of 0, or one that reaches or passes the stack, sends the stack's 12; 5 stays
    // 5. The cap sends {2, 0}, its bag slot and then the head's clothes slot. A request that does
    // not fit the slot's item sends nothing and keeps the selection.
    const Case cases[] = {
        {"drop 0 of 12 sends the stack", 1, &InventoryUiState::req_drop, 0, {1, 12}, MSG_ITEM_DROP, -1},
        {"drop 12 of 12 sends the stack", 1, &InventoryUiState::req_drop, 12, {1, 12}, MSG_ITEM_DROP, -1},
        {"drop 40 of 12 sends the stack", 1, &InventoryUiState::req_drop, 40, {1, 12}, MSG_ITEM_DROP, -1},
        {"drop 5 of 12", 1, &InventoryUiState::req_drop, 5, {1, 5}, MSG_ITEM_DROP, -1},
        {"equip the sword", 0, &InventoryUiState::req_equip_weapon, 0, {0}, MSG_EQUIP_WEAPON, -1},
        {"equip a potion as a weapon: nothing, selection kept", 1, &InventoryUiState::req_equip_weapon, 0, {}, 0, 1},
        {"equip the cap", 2, &InventoryUiState::req_equip_clothes, 0, {2, 0}, MSG_EQUIP_CLOTHES, -1},
        {"equip arrows", 3, &InventoryUiState::req_equip_arrows, 0, {3}, MSG_EQUIP_ARROW, -1},
        {"drink", 1, &InventoryUiState::req_use_potion, 0, {1}, MSG_USE_POTION, -1},
        {"read", 4, &InventoryUiState::req_use_scroll, 0, {4}, MSG_USE_SCROLL, -1},
        {"read a sword: nothing", 0, &InventoryUiState::req_use_scroll, 0, {}, 0, 0},
        {"drop from an empty slot: nothing", 9, &InventoryUiState::req_drop, 1, {}, 0, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        inv_.selected_slot = c.slot;
        inv_.*c.flag = 1;
        inv_.drop_amount = c.amount;
        // Sending does not change the bag, which follows the server's messages. Slot 1 therefore
        // still holds 12 potions for the next drop case.
        const std::vector<SentMessage> m = sent();
        EXPECT_EQ(inv_.*c.flag, 0) << "the request is taken";
        EXPECT_EQ(inv_.selected_slot, c.selection_after);
        // Leaves before the first message is read, since there is none in these cases.
        if (c.want.empty()) {
            EXPECT_TRUE(m.empty());
            continue;
        }
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].ints[0], c.type);
        EXPECT_EQ(std::vector<int>(m[0].ints.begin() + 2, m[0].ints.end()), c.want);
    }
    /* Unequips need no selection; a slot request without one waits. */
    inv_.selected_slot = -1;
    // This request stays raised through the next steps: with no bag slot selected it has nothing
    // to send, and the three unequips go out past it.
    inv_.req_equip_weapon = 1;
    inv_.req_unequip_weapon = inv_.req_unequip_arrows = 1;
    inv_.req_unequip_clothes = CLOTHES_SHIELD;
    inv_.selected_equip = 4;
    std::vector<SentMessage> m = sent();
    ASSERT_EQ(m.size(), 3u);
    // A slot of -1 in an equip message means taking the item off. The sequence number is compared
    // with itself, as these lines are about the other fields.
    EXPECT_EQ(m[0].ints, (std::vector<int>{MSG_EQUIP_WEAPON, m[0].ints[1], -1}));
    EXPECT_EQ(m[1].ints, (std::vector<int>{MSG_EQUIP_ARROW, m[1].ints[1], -1}));
    EXPECT_EQ(m[2].ints, (std::vector<int>{MSG_EQUIP_CLOTHES, m[2].ints[1], -1, CLOTHES_SHIELD}));
    EXPECT_EQ(inv_.req_equip_weapon, 1) << "waits for a selection";
    EXPECT_EQ(inv_.selected_equip, -1);
    /* A drop without a selection waits and holds the weapon request back with it. */
    inv_.req_drop = 1;
    m = sent();
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(inv_.req_drop, 1);
    // Without a connection the request fields are left as they are, so the request can still go
    // out once there is one.
    inventory_ui_send_pending(&inv_, nullptr);
    EXPECT_EQ(inv_.req_drop, 1) << "nothing without a connection";
    /* Every request carries the next sequence number. */
    std::vector<int> seqs;
    for (int i = 0; i < 3; ++i) {
        // A rebirth needs no selection and goes out although the drop raised above is still
        // waiting.
        inv_.req_rebirth = 1;
        for (const SentMessage &s : sent()) seqs.push_back(s.ints[1]);
    }
    EXPECT_EQ(seqs[1], seqs[0] + 1);
    EXPECT_EQ(seqs[2], seqs[1] + 1);
}

/* The notice of a refusal floats over the player, under this window: the window itself says why,
   in the information line, until an item is chosen. */
TEST_F(InventoryUi, AnEquipRefusalShowsInTheInformationLineUntilAnItemIsChosen) {
    sync(20, {{0, ITEM_WEAPON, "hand-axe", 1}});
    open();
    message(MSG_EQUIP_WEAPON_RESULT, {0}, {"ui.notice.level_too_low", ""});
    inventory_ui_build(&inv_);
    EXPECT_EQ(labels("ui.notice.level_too_low").size(), 1u);
    EXPECT_EQ(labels("Select an item").size(), 0u);
    // Building with an item selected shows that item's information and also clears the stored
    // refusal, so removing the selection again brings back the usual prompt.
    inv_.selected_slot = 0;
    inventory_ui_build(&inv_);
    EXPECT_EQ(labels("ui.notice.level_too_low").size(), 0u);
    inv_.selected_slot = -1;
    inventory_ui_build(&inv_);
    EXPECT_EQ(labels("Select an item").size(), 1u) << "the refusal is told once";
    message(MSG_EQUIP_WEAPON_RESULT, {0}, {"ui.notice.level_too_low", ""});
    // Closes the window and opens it again. The refusal was still stored and would have shown at
    // the next build, so it has to be cleared on the way.
    inventory_ui_toggle(&inv_);
    inventory_ui_toggle(&inv_);
    EXPECT_EQ(labels("ui.notice.level_too_low").size(), 0u) << "nor is it told again at the next opening";
}

TEST_F(InventoryUi, ActionButtonsFollowTheSelectedItemsKind) {
    sync(20, {{0, ITEM_WEAPON, "short-sword", 1}, {1, ITEM_POTION, "minor-health-potion", 1}, {2, ITEM_MONEY, "gold", 3}});
    open();
    EXPECT_NE(labels("Select an item").size(), 0u);
    EXPECT_EQ(inv_.drop_button, -1);
    struct Case {
        int slot;
        bool equip, use;
    };
    // A weapon can be equipped, a potion used, and gold neither, but each of them can be dropped.
    // A button that is not offered holds -1, so a stale id from the selection before cannot be
    // clicked.
    for (const Case c : {Case{0, true, false}, Case{1, false, true}, Case{2, false, false}}) {
        inv_.selected_slot = c.slot;
        inventory_ui_build(&inv_);
        EXPECT_GE(inv_.drop_button, 0);
        EXPECT_EQ(inv_.equip_button >= 0, c.equip) << c.slot;
        EXPECT_EQ(inv_.use_button >= 0, c.use) << c.slot;
    }
    inv_.selected_slot = 1;
    inventory_ui_build(&inv_);
    // Without a choice of amount there is no need for the dialog: the click raises the drop
    // request directly, and the message carries slot 1 and amount 1.
    wintest::click(gui_, inv_.drop_button); /* a stack of 1 goes at once */
    EXPECT_EQ(inv_.drop_open, 0);
    const std::vector<SentMessage> m = sent();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].ints, (std::vector<int>{MSG_ITEM_DROP, m[0].ints[1], 1, 1}));
}

TEST_F(InventoryUi, TheHotbarRowPutsTheItemInASlotAndASecondClickEmptiesIt) {
    // The window works on this object and not on a copy, so what a click assigns can be read from
    // it below.
    HotbarState hotbar{};
    inventory_ui_set_hotbar(&inv_, &hotbar);
    sync(20, {{0, ITEM_POTION, "minor-health-potion", 4}, {1, ITEM_CLOTHES, "leather-cap", 1}});
    open();
    inv_.selected_slot = 1;
    inventory_ui_build(&inv_);
    EXPECT_EQ(inv_.hotbar_buttons[0], -1) << "clothes have no hot bar kind";
    inv_.selected_slot = 0;
    inventory_ui_build(&inv_);
    ASSERT_GE(inv_.hotbar_buttons[2], 0);
    const K_GUI_WIDGET *b = k_gui_get_widget(gui_, inv_.hotbar_buttons[2]);
    // At scale 1 this is 640 - 144 + 36 + 4 = 536, which puts the button at x = 322 + 72 + 52 =
    // 446 and y = 536 + 34 = 570.
    const float ay = 640 - 144 + 2 * 18 + 4;
    EXPECT_NEAR(b->x, 322 + 72 + 26 * 2, 1e-3) << "after a label that holds \"Hotbar:\"";
    EXPECT_NEAR(b->y, ay + 14 + 20, 1e-3);
    wintest::click(gui_, inv_.hotbar_buttons[2]);
    EXPECT_EQ(hotbar.slots[2].kind, HOTBAR_POTION);
    EXPECT_STREQ(hotbar.slots[2].name, "minor-health-potion");
    // The click changes the slot at once and also notes which slot has to be reported, here 2.
    EXPECT_EQ(hotbar.assign_pending, 1);
    EXPECT_EQ(hotbar.assign_slot, 2);
    // Rebuilds the window after the click, so the button's state and id are read from the latest
    // build.
    event(ALLEGRO_EVENT_TIMER, 0, 0);
    EXPECT_TRUE(k_gui_get_widget(gui_, inv_.hotbar_buttons[2])->state & 0x04) << "drawn pressed: it holds the item";
    // A click on the slot that already holds the selected item takes it out, where an assignment
    // would leave it as it is.
    wintest::click(gui_, inv_.hotbar_buttons[2]);
    EXPECT_EQ(hotbar.slots[2].kind, HOTBAR_EMPTY);
    EXPECT_STREQ(hotbar.slots[2].name, "");
}

/* ------------------------------------------------------------------ dialog and pointer */

struct PointerCase {
    // As with the message cases, but check gets the whole fixture, since several checks send the
    // pending requests or further events before they compare.
    const char *what;
    std::function<void(InventoryUi &)> act;
    std::function<void(InventoryUi &)> check;
};

TEST_F(InventoryUi, DropDialogAndPointerEdgeCases) {
    // Slot 1 holds the 12 potions. The drop button exists after a build with that slot selected;
    // the click notes that the dialog is wanted, and the timer event builds it, so its widgets
    // exist when this returns.
    auto open_dialog = [](InventoryUi &t) {
        t.inv_.selected_slot = 1;
        inventory_ui_build(&t.inv_);
        wintest::click(t.gui_, t.inv_.drop_button);
        t.event(ALLEGRO_EVENT_TIMER, 0, 0);
        ASSERT_EQ(t.inv_.drop_open, 1);
    };
    // The amount appears in the label, the text field and the slider. Whichever of them changed
    // it, the other two and drop_chosen have to agree.
    auto amount_shown = [](InventoryUi &t, int want) {
        EXPECT_EQ(t.inv_.drop_chosen, want);
        char line[64], digits[16];
        snprintf(line, sizeof line, "Amount: %d / 12", want);
        snprintf(digits, sizeof digits, "%d", want);
        EXPECT_EQ(wintest::text_of(k_gui_get_widget(t.gui_, t.inv_.drop_label)), line);
        EXPECT_EQ(wintest::text_of(k_gui_get_widget(t.gui_, t.inv_.drop_text)), digits);
        EXPECT_DOUBLE_EQ(k_gui_slider_get_value(t.gui_, t.inv_.drop_slider), want);
    };
    // Press at the centre of one widget, two moves, release at the centre of the other. With an
    // extra of 0 the first move stays at the press point, so the jump to the target alone has to
    // pass the drag threshold.
    auto drag = [](InventoryUi &t, int from, int to, float extra) {
        float x0, y0, x1, y1;
        t.centre(from, &x0, &y0);
        t.centre(to, &x1, &y1);
        t.event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x0, y0, 1);
        t.event(ALLEGRO_EVENT_MOUSE_AXES, x0 + extra, y0, 0);
        t.event(ALLEGRO_EVENT_MOUSE_AXES, x1, y1, 0);
        t.event(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x1, y1, 1);
    };
    const PointerCase cases[] = {
        {"a stack of 12 opens the dialog at 1 of 12", open_dialog,
         [&](InventoryUi &t) {
             amount_shown(t, 1);
             const K_GUI_WINDOW *w = k_gui_get_window(t.gui_, t.inv_.drop_window);
             ASSERT_NE(w, nullptr);
             EXPECT_STREQ(w->title, "Drop: Minor Health Potion");
             EXPECT_FLOAT_EQ(w->x, (kDisplayW - 300) / 2.0f);
             EXPECT_EQ(w->z_order, K_GUI_ZORDER_POPUP);
         }},
        {"typing 50 caps at 12", [&](InventoryUi &t) { open_dialog(t); wintest::edit(t.gui_, t.inv_.drop_text, "50"); },
         [&](InventoryUi &t) { amount_shown(t, 12); }},
        {"typing ten nines saturates and caps at 12",
         [&](InventoryUi &t) { open_dialog(t); wintest::edit(t.gui_, t.inv_.drop_text, "9999999999"); },
         [&](InventoryUi &t) { amount_shown(t, 12); }},
        {"typing 0, -3 or letters gives 1",
         [&](InventoryUi &t) {
             open_dialog(t);
             for (const char *s : {"0", "-3", "abc"}) {
                 // Moves the amount away from 1 first; otherwise a field that ignored the bad text
                 // would pass as well.
                 wintest::edit(t.gui_, t.inv_.drop_text, "7");
                 wintest::edit(t.gui_, t.inv_.drop_text, s);
                 EXPECT_EQ(t.inv_.drop_chosen, 1) << s;
             }
         },
         [&](InventoryUi &t) { amount_shown(t, 1); }},
        {"+ at 12 stays 12, - at 1 stays 1",
         [&](InventoryUi &t) {
             open_dialog(t);
             wintest::click(t.gui_, wintest::button(t.gui_, t.inv_.drop_window, "-"));
             EXPECT_EQ(t.inv_.drop_chosen, 1);
             // 11.5 becomes 12, the top of the range, so the plus click below is tried at the
             // limit.
             wintest::slide(t.gui_, t.inv_.drop_slider, 11.5); /* halves away from zero */
             EXPECT_EQ(t.inv_.drop_chosen, 12);
             wintest::click(t.gui_, wintest::button(t.gui_, t.inv_.drop_window, "+"));
         },
         [&](InventoryUi &t) { amount_shown(t, 12); }},
        {"Drop sends the chosen amount and closes the dialog",
         [&](InventoryUi &t) {
             open_dialog(t);
             wintest::slide(t.gui_, t.inv_.drop_slider, 4);
             wintest::click(t.gui_, wintest::button(t.gui_, t.inv_.drop_window, "Drop"));
         },
         [&](InventoryUi &t) {
             EXPECT_EQ(t.inv_.drop_open, 0);
             const std::vector<SentMessage> m = t.sent();
             ASSERT_EQ(m.size(), 1u);
             EXPECT_EQ(m[0].ints, (std::vector<int>{MSG_ITEM_DROP, m[0].ints[1], 1, 4}));
             // The button just marks the dialog as closed; its window is destroyed in the rebuild
             // that the timer event brings about, not inside the button's own click.
             t.event(ALLEGRO_EVENT_TIMER, 0, 0);
             EXPECT_EQ(t.inv_.drop_window, -1) << "its window is gone after the rebuild";
         }},
        {"Drop All requests 12 whatever the slider shows",
         [&](InventoryUi &t) {
             open_dialog(t);
             // Puts the slider at 3 so that the 12 in the message cannot come from the chosen
             // amount.
             wintest::slide(t.gui_, t.inv_.drop_slider, 3);
             wintest::click(t.gui_, wintest::button(t.gui_, t.inv_.drop_window, "Drop All"));
         },
         [&](InventoryUi &t) {
             const std::vector<SentMessage> m = t.sent();
             ASSERT_EQ(m.size(), 1u);
             EXPECT_EQ(m[0].ints.back(), 12);
         }},
        {"Cancel only closes",
         [&](InventoryUi &t) {
             open_dialog(t);
             wintest::click(t.gui_, wintest::button(t.gui_, t.inv_.drop_window, "Cancel"));
         },
         [&](InventoryUi &t) {
             EXPECT_EQ(t.inv_.drop_open, 0);
             EXPECT_TRUE(t.sent().empty());
         }},
        {"Escape with the dialog open closes only the dialog",
         [&](InventoryUi &t) {
             open_dialog(t);
             EXPECT_EQ(t.key(ALLEGRO_KEY_ESCAPE), 1);
         },
         [&](InventoryUi &t) {
             EXPECT_EQ(t.inv_.drop_open, 0);
             EXPECT_EQ(t.inv_.visible, 1);
             // Returning 0 leaves the key to whoever handles events after this window.
             EXPECT_EQ(t.key(ALLEGRO_KEY_ESCAPE), 0) << "without the dialog it is not consumed here";
         }},
        {"the wheel over the grid at row 0 scrolling up is consumed and changes nothing",
         [&](InventoryUi &t) {
             float x, y;
             t.centre(t.inv_.cell_button[6], &x, &y);
             // Consumed although row 0 is the top, so scrolling at the end of the grid does not
             // pass on to something else.
             EXPECT_EQ(t.event(ALLEGRO_EVENT_MOUSE_AXES, x, y, 0, +1), 1);
         },
         [&](InventoryUi &t) { EXPECT_EQ(t.inv_.scroll_row, 0); }},
        {"the wheel over the left panel is not consumed",
         [&](InventoryUi &t) {
             float x, y;
             t.centre(t.inv_.equip_buttons[3], &x, &y);
             EXPECT_EQ(t.event(ALLEGRO_EVENT_MOUSE_AXES, x, y, 0, -1), 0);
         },
         [&](InventoryUi &) {}},
        {"a right click on a scroll selects it and requests its use",
         [&](InventoryUi &t) {
             float x, y;
             t.centre(t.inv_.cell_button[t.cell_of(4)], &x, &y);
             EXPECT_EQ(t.event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y, 2), 0) << "dirty: rebuilt, not consumed";
         },
         [&](InventoryUi &t) {
             EXPECT_EQ(t.inv_.selected_slot, 4);
             EXPECT_EQ(t.inv_.req_use_scroll, 1);
         }},
        {"a right click on gold only selects it",
         [&](InventoryUi &t) {
             float x, y;
             // Gold can be neither used nor equipped, so the right click has no action to request
             // and just moves the selection.
             t.centre(t.inv_.cell_button[t.cell_of(5)], &x, &y);
             t.event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y, 2);
         },
         [&](InventoryUi &t) {
             EXPECT_EQ(t.inv_.selected_slot, 5);
             EXPECT_TRUE(t.sent().empty());
         }},
        {"a right click on a worn slot requests its unequip",
         [&](InventoryUi &t) {
             float x, y;
             t.centre(t.inv_.equip_buttons[EQUIP_SLOT_HEAD], &x, &y);
             EXPECT_EQ(t.event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y, 2), 0);
         },
         [&](InventoryUi &t) {
             EXPECT_EQ(t.inv_.selected_equip, EQUIP_SLOT_HEAD);
             // The selection is kept as a row of the equipment list, the request as a clothes
             // slot. The two numberings are separate, so the row has to be translated.
             EXPECT_EQ(t.inv_.req_unequip_clothes, CLOTHES_HEAD);
         }},
        {"a dragged sword released over the Head row still requests a weapon equip",
         [&](InventoryUi &t) { drag(t, t.inv_.cell_button[t.cell_of(0)], t.inv_.equip_buttons[EQUIP_SLOT_HEAD], 0); },
         [&](InventoryUi &t) {
             const std::vector<SentMessage> m = t.sent();
             ASSERT_EQ(m.size(), 1u);
             // The kind of the dragged item decides the request, not the row it is dropped on: bag
             // slot 0 holds a sword, so a weapon message is sent.
             EXPECT_EQ(m[0].ints, (std::vector<int>{MSG_EQUIP_WEAPON, m[0].ints[1], 0}));
             EXPECT_EQ(t.inv_.drag_state, INVENTORY_DRAG_NONE);
         }},
        {"a worn cap dragged into the bag column is taken off",
         [&](InventoryUi &t) { drag(t, t.inv_.equip_buttons[EQUIP_SLOT_HEAD], t.inv_.cell_button[10], 0); },
         [&](InventoryUi &t) { EXPECT_EQ(t.inv_.req_unequip_clothes, CLOTHES_HEAD); }},
        {"a press and release within 6 pixels requests nothing",
         [&](InventoryUi &t) {
             float x, y;
             t.centre(t.inv_.cell_button[t.cell_of(0)], &x, &y);
             t.event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y, 1);
             // 4 * 4 + 4 * 4 = 32 is below 6 * 6 = 36, so this still counts as a click and not as
             // a drag.
             t.event(ALLEGRO_EVENT_MOUSE_AXES, x + 4, y + 4, 0); /* 32 squared pixels */
             t.event(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x + 4, y + 4, 1);
         },
         [&](InventoryUi &t) {
             EXPECT_TRUE(t.sent().empty());
             EXPECT_EQ(t.inv_.drag_state, INVENTORY_DRAG_NONE);
         }},
        {"arrows and potions do not start a drag",
         [&](InventoryUi &t) {
             // The presses are not followed by releases; the button-up event at the start of the
             // next case lets go of the button.
             for (int slot : {1, 3}) {
                 float x, y;
                 t.centre(t.inv_.cell_button[t.cell_of(slot)], &x, &y);
                 t.event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y, 1);
                 EXPECT_EQ(t.inv_.drag_state, INVENTORY_DRAG_NONE) << slot;
             }
         },
         [&](InventoryUi &) {}},
        {"the wheel over a long bag scrolls it and the scrollbar follows",
         [&](InventoryUi &t) {
             // Capacity 60 gives min(65, 100) = 65 cells in 13 rows, enough to scroll. It is set
             // in the bag directly, so the build after it has to bring the scrollbar into being.
             inventory_set_capacity(&t.inv_.bag, 60);
             inventory_ui_build(&t.inv_);
             float x, y;
             t.centre(t.inv_.cell_button[0], &x, &y);
             // Three notches down move the grid by three rows.
             EXPECT_EQ(t.event(ALLEGRO_EVENT_MOUSE_AXES, x, y, 0, -3), 0) << "it changed: rebuilt, not consumed";
         },
         [&](InventoryUi &t) {
             EXPECT_EQ(t.inv_.scroll_row, 3);
             EXPECT_DOUBLE_EQ(k_gui_scrollbar_get_position(t.gui_, t.inv_.scrollbar), 3);
             wintest::scroll(t.gui_, t.inv_.scrollbar, 7);
             t.event(ALLEGRO_EVENT_TIMER, 0, 0);
             EXPECT_EQ(t.inv_.scroll_row, 7) << "rows - 5 = 13 - 5 at most";
         }},
    };
    for (const PointerCase &c : cases) {
        SCOPED_TRACE(c.what);
        /* The case before leaves no window (an open dialog) over this one, nor a button held. */
        inventory_ui_free(&inv_);
        ALLEGRO_EVENT up{};
        up.type = ALLEGRO_EVENT_MOUSE_BUTTON_UP;
        up.mouse.button = 1;
        k_gui_process_event(gui_, &up);
        inventory_ui_init(&inv_, gui_, font_, kDisplayW, kDisplayH);
        // The slots are filled from 0 without gaps, so cell and slot numbers agree here. There is
        // one item of each kind, which gives each right click and drag case something to act on.
        sync(20, {{0, ITEM_WEAPON, "short-sword", 1},
                  {1, ITEM_POTION, "minor-health-potion", 12},
                  {2, ITEM_CLOTHES, "leather-cap", 1},
                  {3, ITEM_ARROW, "wooden-arrow", 30},
                  {4, ITEM_SCROLL, "scroll-of-fireball", 1},
                  {5, ITEM_MONEY, "gold", 9}});
        // Worn from the start, so that the unequip cases have something to take off.
        snprintf(inv_.equipped_clothes[CLOTHES_HEAD], INVENTORY_UI_ID_SIZE, "leather-cap");
        open();
        inventory_ui_build(&inv_);
        // The connection is shared by the cases, so messages left from an earlier one are removed
        // before the new case counts its own.
        take_sent(net_);
        c.act(*this);
        c.check(*this);
    }
}

}  // namespace
