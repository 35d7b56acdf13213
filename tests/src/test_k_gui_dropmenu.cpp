/* Drop menus: entries and their growth, separators, dynamic entries, opening and closing against
   other menus and combobox lists, the open list's width and picking. Runs without a display. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "k_gui.h"
#include "k_gui_dropmenu.h"
#include "k_gui_test_util.h"
#include "k_test_support.h"

namespace {

using kgui_test::Ctx;
using kgui_test::g_font;

// The pointer is kept only so that the registration runs during static initialisation, before the
// tests start. Googletest owns the environment from then on and deletes it, so nothing here may.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment);

// The fields start at values a real pick in these tests does not produce, so a callback that did
// not run differs from one for index 0. A test assigns Picked{} before the pick it wants to look
// at.
struct Picked {
    int widget = -1, index = -1, value = -1, calls = 0;
    void *user = nullptr;
};
Picked g_picked;
// Each call overwrites the last arguments and adds to calls, so one record shows both what was
// picked and whether the callback ran more than once.
void on_pick(int widget, int index, int value, void *user) {
    g_picked.widget = widget;
    g_picked.index = index;
    g_picked.value = value;
    g_picked.user = user;
    g_picked.calls++;
}

// Counts openings of every menu in the process, while on_open's user pointer counts them for one
// menu. Other tests open menus too, so a test that reads this has to zero it first.
int g_open_calls = 0;
void on_open(int, void *user) {
    g_open_calls++;
    *static_cast<int *>(user) += 1;
}

// Nothing checks the widget's type or that it exists: the id must be that of a live drop menu, or
// the cast and the dereference are invalid.
K_GUI_DROPMENU_DATA *data(K_GUI_CTX *ctx, int id) {
    return static_cast<K_GUI_DROPMENU_DATA *>(k_gui_get_widget(ctx, id)->data);
}

// The address of opened goes to the widget as the callback's user pointer, so a Menu must stay
// where it was built for as long as its menu can be opened. The member is already 0 when the
// constructor body passes its address.
struct Menu {
    Ctx ctx;
    int win, id;
    int opened = 0;
    Menu() {
        win = k_gui_add_window(ctx, "w", 0, 0, 300, 300);
        id = k_gui_add_dropmenu(ctx, win, "File", 10, 10, 100, 20, on_open, &opened);
    }
};

TEST(Dropmenu, ConstructorDefaults) {
    Menu m;
    ASSERT_GE(m.id, 0);
    K_GUI_DROPMENU_DATA *dd = data(m.ctx, m.id);
    EXPECT_STREQ(dd->label, "File");
    EXPECT_EQ(dd->count, 0u);
    EXPECT_EQ(dd->open, 0);
    EXPECT_EQ(dd->hover_item, -1);
    EXPECT_EQ(dd->max_visible, m.ctx->style.dropmenu_max_visible);
    EXPECT_FLOAT_EQ(dd->item_height, 20);
    EXPECT_EQ(dd->flags, 0);
    // An unknown window and a null context both give -1, the value that stands for no widget. A
    // null label is no error: it becomes the empty string.
    EXPECT_EQ(k_gui_add_dropmenu(m.ctx, 999, "x", 0, 0, 1, 1, nullptr, nullptr), -1);
    EXPECT_EQ(k_gui_add_dropmenu(nullptr, m.win, "x", 0, 0, 1, 1, nullptr, nullptr), -1);
    const int unnamed = k_gui_add_dropmenu(m.ctx, m.win, nullptr, 0, 0, 1, 1, nullptr, nullptr);
    EXPECT_STREQ(data(m.ctx, unnamed)->label, "");
}

TEST(Dropmenu, NinthEntryGrowsTheArrayAndKeepsTheOthers) {
    Menu m;
    // Only the addresses matter, as nine distinct user pointers. The ints are not initialised and
    // must not be read.
    int users[9];
    for (int i = 0; i < 9; i++) {
        ASSERT_EQ(k_gui_dropmenu_add_entry(m.ctx, m.id, ("entry " + std::to_string(i)).c_str(), 100 + i, on_pick,
                                           &users[i]),
                  i);
        // Index 7 is the eighth entry and fills the first array of 8 exactly, so growth has to
        // wait for the ninth, which doubles the capacity to 16.
        if (i == 7) {
            EXPECT_EQ(data(m.ctx, m.id)->capacity, 8u);
        }
    }
    K_GUI_DROPMENU_DATA *dd = data(m.ctx, m.id);
    EXPECT_EQ(dd->capacity, 16u);
    // Label, value and user pointer differ from entry to entry, so an entry lost, shifted or half
    // copied while the array grew shows up at its index.
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(std::string(dd->entries[i].label), "entry " + std::to_string(i));
        EXPECT_EQ(dd->entries[i].value, 100 + i);
        EXPECT_EQ(dd->entries[i].on_pick, on_pick);
        EXPECT_EQ(dd->entries[i].on_pick_data, &users[i]);
        EXPECT_EQ(dd->entries[i].dynamic, 0);
    }
    EXPECT_EQ(k_gui_dropmenu_get_count(m.ctx, m.id), 9);
}

TEST(Dropmenu, SeparatorsAndLabels) {
    Menu m;
    // A separator is a mark on the last entry, not an entry of its own. With no entries there is
    // nothing to mark and the result is -1; with three, entry 2 is marked and its index comes
    // back.
    EXPECT_EQ(k_gui_dropmenu_add_separator(m.ctx, m.id), -1);
    for (int i = 0; i < 3; i++) k_gui_dropmenu_add_entry(m.ctx, m.id, "e", i, nullptr, nullptr);
    EXPECT_EQ(k_gui_dropmenu_add_separator(m.ctx, m.id), 2);
    EXPECT_EQ(data(m.ctx, m.id)->entries[2].separator, 1);
    EXPECT_EQ(data(m.ctx, m.id)->entries[1].separator, 0);
    // 300 characters go in and 127 stay. That length then serves as the witness that the next two
    // calls, a null label and index 3 of three entries, change nothing.
    k_gui_dropmenu_set_entry_label(m.ctx, m.id, 1, std::string(300, 'L').c_str());
    EXPECT_EQ(strlen(data(m.ctx, m.id)->entries[1].label), 127u);
    k_gui_dropmenu_set_entry_label(m.ctx, m.id, 1, nullptr);
    k_gui_dropmenu_set_entry_label(m.ctx, m.id, 3, "out");
    EXPECT_EQ(strlen(data(m.ctx, m.id)->entries[1].label), 127u);
    k_gui_dropmenu_set_label(m.ctx, m.id, "Edit");
    EXPECT_STREQ(data(m.ctx, m.id)->label, "Edit");
    // Here null empties the label, unlike the entry label above, where null leaves the old text.
    k_gui_dropmenu_set_label(m.ctx, m.id, nullptr);
    EXPECT_STREQ(data(m.ctx, m.id)->label, "");
    k_gui_dropmenu_set_flags(m.ctx, m.id, K_GUI_DROPMENU_OPEN_UP);
    EXPECT_EQ(data(m.ctx, m.id)->flags, K_GUI_DROPMENU_OPEN_UP);
    // Clearing drops the entries but keeps the array, so the capacity is still 8 with a count of
    // 0.
    k_gui_dropmenu_clear(m.ctx, m.id);
    EXPECT_EQ(k_gui_dropmenu_get_count(m.ctx, m.id), 0);
    EXPECT_EQ(data(m.ctx, m.id)->capacity, 8u);
}

TEST(Dropmenu, ClearDynamicKeepsStaticEntriesInOrderAndFixesTheFirstVisible) {
    struct Case {
        const char *kinds; /* s static, d dynamic */
        int max_visible, first_visible;
        std::string want_labels;
        int want_first;
    };
    // The first visible row may be at most the remaining count less the visible rows. With 20
    // static entries and 12 rows that is 8, so 15 is pulled back to 8 while 3 stays. A max_visible
    // of 0 counts as 8 rows, which gives 20 - 8 = 12. When everything left fits, or nothing is
    // left, the first row is 0.
    const Case cases[] = {
        {"sdsd", 12, 0, "0 2", 0},
        {"ssssssssssdddddddddd", 12, 10, "0 1 2 3 4 5 6 7 8 9", 0},
        {"ssssssssssssssssssssdd", 12, 15, "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19", 8},
        {"ssssssssssssssssssssdd", 0, 15, "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19", 12},
        {"ssssssssssssssssssssdd", 12, 3, "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19", 3},
        {"dd", 12, 1, "", 0},
    };
    for (const Case &c : cases) {
        Menu m;
        // Each label is the entry's position before the clearing, so the joined labels tell which
        // entries survived and in what order: "sdsd" leaves "0 2".
        for (int i = 0; c.kinds[i]; i++) {
            const std::string label = std::to_string(i);
            if (c.kinds[i] == 's') {
                k_gui_dropmenu_add_entry(m.ctx, m.id, label.c_str(), i, nullptr, nullptr);
            } else {
                k_gui_dropmenu_add_dynamic_entry(m.ctx, m.id, label.c_str(), i, nullptr, nullptr);
            }
        }
        K_GUI_DROPMENU_DATA *dd = data(m.ctx, m.id);
        // The scroll state is written straight into the record, after the entries are added, so
        // each case starts from exactly the row it names.
        dd->max_visible = c.max_visible;
        dd->first_visible = c.first_visible;
        dd->hover_item = 5;
        k_gui_dropmenu_clear_dynamic(m.ctx, m.id);
        std::string labels;
        for (size_t i = 0; i < dd->count; i++) labels += (i ? " " : "") + std::string(dd->entries[i].label);
        EXPECT_EQ(labels, c.want_labels) << c.kinds;
        EXPECT_EQ(dd->first_visible, c.want_first) << c.kinds;
        EXPECT_EQ(dd->hover_item, 5);
        for (size_t i = 0; i < dd->count; i++) EXPECT_EQ(dd->entries[i].dynamic, 0);
    }
}

TEST(Dropmenu, OpeningClosesOtherMenusAndComboboxLists) {
    Menu m;
    g_open_calls = 0;
    int b_opened = 0;
    const int b = k_gui_add_dropmenu(m.ctx, m.win, "B", 120, 10, 100, 20, on_open, &b_opened);
    const int combo = k_gui_add_combobox(m.ctx, m.win, 10, 50, 100, 20, nullptr, nullptr);
    EXPECT_EQ(m.ctx->open_dropmenu, -1);

    // Cleared by hand so that the 1 expected below can only come from opening the menu.
    m.ctx->dirty = 0;
    EXPECT_EQ(k_gui_dropmenu_set_open(m.ctx, m.id, 1), 1);
    EXPECT_EQ(m.opened, 1);
    EXPECT_EQ(m.ctx->dirty, 1);
    EXPECT_EQ(m.ctx->open_dropmenu, m.id);
    EXPECT_EQ(k_gui_dropmenu_is_open(m.ctx, m.id), 1);

    // Opening the second menu closes the first through the context's open_dropmenu; the test
    // itself does not close it.
    EXPECT_EQ(k_gui_dropmenu_set_open(m.ctx, b, 1), 1);
    EXPECT_EQ(k_gui_dropmenu_is_open(m.ctx, m.id), 0);
    EXPECT_EQ(k_gui_dropmenu_is_open(m.ctx, b), 1);
    EXPECT_EQ(m.ctx->open_dropmenu, b);
    EXPECT_EQ(b_opened, 1);

    /* Closing a menu that is not the open one leaves the context's open menu alone. */
    EXPECT_EQ(k_gui_dropmenu_set_open(m.ctx, m.id, 0), 0);
    EXPECT_EQ(m.ctx->open_dropmenu, b);
    EXPECT_EQ(k_gui_dropmenu_set_open(m.ctx, b, 0), 0);
    EXPECT_EQ(m.ctx->open_dropmenu, -1);

    // The combobox list is opened by hand in both places that record it, its own flag and the
    // context's id, because opening a menu has to reset both.
    auto *cd = static_cast<K_GUI_COMBOBOX_DATA *>(k_gui_get_widget(m.ctx, combo)->data);
    cd->open = 1;
    m.ctx->open_combobox = combo;
    // A scroll position and a hovered row left from earlier use: opening starts again at row 0
    // with nothing hovered.
    data(m.ctx, m.id)->first_visible = 4;
    data(m.ctx, m.id)->hover_item = 2;
    EXPECT_EQ(k_gui_dropmenu_set_open(m.ctx, m.id, 1), 1);
    EXPECT_EQ(cd->open, 0);
    EXPECT_EQ(m.ctx->open_combobox, -1);
    EXPECT_EQ(data(m.ctx, m.id)->first_visible, 0);
    EXPECT_EQ(data(m.ctx, m.id)->hover_item, -1);
    // Three openings: the first menu, B, then the first menu again. Closing does not call on_open.
    EXPECT_EQ(g_open_calls, 3);
}

TEST(Dropmenu, SetOpenOnOtherWidgetsLogs) {
    Menu m;
    const int button = k_gui_add_button(m.ctx, m.win, "b", 0, 0, 10, 10, 0, nullptr, nullptr);
    ktest::LogCapture log(7);
    EXPECT_EQ(k_gui_dropmenu_set_open(m.ctx, button, 1), 0);
    EXPECT_TRUE(log.contains("k_gui_dropmenu_set_open: " + std::to_string(button) + " is not a dropmenu")) << log.text();
    EXPECT_EQ(k_gui_dropmenu_set_open(nullptr, m.id, 1), 0);
    EXPECT_TRUE(log.contains("if( !(ctx) ) assert")) << log.text();
    // On a widget of another type each call gives its own neutral answer: -1 for an index, 0 for a
    // count, a width or the open state.
    EXPECT_EQ(k_gui_dropmenu_add_entry(m.ctx, button, "x", 0, nullptr, nullptr), -1);
    EXPECT_EQ(k_gui_dropmenu_get_count(m.ctx, button), 0);
    EXPECT_FLOAT_EQ(k_gui_dropmenu_get_width(m.ctx, button), 0);
    EXPECT_EQ(k_gui_dropmenu_is_open(m.ctx, button), 0);
}

/* The built-in font is 8 pixels a character. */
TEST(Dropmenu, ListWidthFromTheWidestLabel) {
    struct Case {
        int label_chars, entries;
        float want;
    };
    Menu probe;
    // The strip kept for the scrollbar is at least 10 pixels wide. It and the row limit are read
    // from a probe menu, which works as long as each new context starts with the same style.
    const float reserve = std::max(10.0f, probe.ctx->style.scrollbar_size);
    const int max_visible = probe.ctx->style.dropmenu_max_visible;
    // The widget's own width of 100 is the lower limit: 68 stays at 100, 132 exceeds it. One entry
    // more than the visible rows brings in the scrollbar and adds the reserve.
    const Case cases[] = {
        {0, 0, 100},
        {7, 3, 100},  /* 56 + 12 */
        {15, 3, 132}, /* 120 + 12 */
        {15, max_visible + 1, 132 + reserve},
    };
    for (const Case &c : cases) {
        Menu m;
        // The padding counts on both sides of the label, hence the 12 in the wanted widths.
        m.ctx->style.item_text_padding = 6;
        for (int i = 0; i < c.entries; i++)
            k_gui_dropmenu_add_entry(m.ctx, m.id, i == 0 ? std::string(c.label_chars, 'x').c_str() : "a", 0, nullptr,
                                     nullptr);
        EXPECT_FLOAT_EQ(k_gui_dropmenu_get_width(m.ctx, m.id), c.want) << c.label_chars << " " << c.entries;
    }
}

TEST(Dropmenu, PickCallsTheEntryThenCloses) {
    Menu m;
    int user = 0;
    k_gui_dropmenu_add_entry(m.ctx, m.id, "a", 10, on_pick, nullptr);
    k_gui_dropmenu_add_entry(m.ctx, m.id, "b", 20, on_pick, &user);
    k_gui_dropmenu_set_open(m.ctx, m.id, 1);
    // Index 1 is picked, with a value and a user pointer that differ from entry 0's, so calling
    // the wrong entry's callback cannot pass.
    g_picked = Picked{};
    EXPECT_EQ(_dropmenu_pick(m.ctx, m.id, 1), 1);
    EXPECT_EQ(g_picked.calls, 1);
    EXPECT_EQ(g_picked.widget, m.id);
    EXPECT_EQ(g_picked.index, 1);
    EXPECT_EQ(g_picked.value, 20);
    EXPECT_EQ(g_picked.user, &user);
    EXPECT_EQ(k_gui_dropmenu_is_open(m.ctx, m.id), 0);
    EXPECT_EQ(m.ctx->open_dropmenu, -1);
    // Index 2 is one past the last entry: the pick reports 0 and calls nothing, so the count stays
    // at 1.
    EXPECT_EQ(_dropmenu_pick(m.ctx, m.id, 2), 0);
    EXPECT_EQ(g_picked.calls, 1);
}

}  // namespace
