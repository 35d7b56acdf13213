/* The key/value table: the layout's worked numbers (a table made at width 400 shown at 800, the
   minimum column share, the divider clamp), the move buttons by row position, removing, moving
   and duplicating rows through their slots, and no call into the freed record after the destroy.
   Synthesised pointer events on a fake display; runs without a real one. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "k_gui_kvtable.h"
#include "k_gui_ops.h"
#include "k_gui_test_util.h"
#include "k_gui_values.h"

namespace {

// Held only for the registration it performs during static initialisation; GoogleTest owns the
// environment.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment);

using kgui_test::Ctx;

/* Row height 24 and margin 4 unless a case says otherwise: buttons 20 wide, gaps 6. */
struct Table {
    // Declared first so that it is built before the window id that needs it, and destroyed last,
    // after the destructor body has released the table.
    Ctx ctx;
    int win;
    K_GUI_KVTABLE *t;
    std::vector<std::pair<int, int>> removed; /* (slot, rows shown at the call) */
    // -1 means that the callback has not run, which keeps that apart from a hidden key field, 0.
    int key_visible_at_call = -1;
    // Passes its own address to the table as callback data, so an object of this type has to stay
    // where it was built and must not be copied or moved.
    explicit Table(float w = 400, float h = 300, float rh = 24, float margin = 4)
        : win(k_gui_add_window(ctx, "kv", 0, 0, w, h)) {
        kgui_test::use_fake_display(ctx);
        t = k_gui_kvtable_create(ctx, win, rh, margin, on_remove, this);
    }
    // The destroy sets the pointer to null. One test destroys the table early, so this call also
    // has to accept a pointer that is already null.
    ~Table() { k_gui_kvtable_destroy(&t); }
    // Static because the table takes a plain function and a void pointer. It records the state at
    // the moment of the call, when the removed row must already be hidden and no longer counted;
    // the slot's widget ids are still readable then.
    static void on_remove(int slot, void *self) {
        auto *p = static_cast<Table *>(self);
        p->removed.emplace_back(slot, k_gui_kvtable_get_count(p->t));
        p->key_visible_at_call = k_gui_widget_is_visible(p->ctx, p->t->rows[slot].key);
    }
    const K_GUI_WIDGET *w(int id) const { return k_gui_get_widget(ctx, id); }
    std::string key(int slot) const { return k_gui_textarea_get_text(ctx, t->rows[slot].key); }
    /* The key texts of the shown rows, top to bottom. */
    std::string keys() const {
        // Slots are walked in index order and free ones skipped, so slot order is display order.
        // "+" marks a checked row and "-" an unchecked one: "a+ b- " is a checked a above an
        // unchecked b.
        std::string out;
        for (int s = 0; s < t->slot_count; s++)
            if (t->rows[s].active) out += key(s) + (k_gui_checkbox_is_checked(ctx, t->rows[s].enabled) ? "+" : "-") + " ";
        return out;
    }
    // The cast does not check the widget's type, so the id has to be one of the dividers.
    const K_GUI_SPLITPANE_DATA *split(int id) const { return static_cast<const K_GUI_SPLITPANE_DATA *>(w(id)->data); }
};

TEST(KvTableLayout, TableMadeAt400ShownAt800_DoublesHorizontalMeasuresOnly) {
    Table tb(400, 300, 24, 8);
    k_gui_kvtable_add_row(tb.t, "a", "b", "c", 1);
    k_gui_kvtable_add_row(tb.t, "d", "e", "f", 1);
    // Writing the field directly lays out nothing, so the explicit relayout has to follow. 800
    // against the 400 the table was made at gives the factor 2.
    k_gui_get_window(tb.ctx, tb.win)->w = 800;
    k_gui_kvtable_relayout(tb.t);
    const K_GUI_KVTABLE_ROW_IDS &r0 = tb.t->rows[0], &r1 = tb.t->rows[1];
    EXPECT_EQ(tb.w(r0.key)->x, 16) << "margin 8 doubled";
    EXPECT_EQ(tb.w(tb.t->add_button)->w, 60) << "30 doubled";
    EXPECT_EQ(tb.w(r0.remove)->w, 40) << "(24 - 4) doubled";
    EXPECT_EQ(tb.w(r0.enabled)->w, 40);
    EXPECT_EQ(tb.w(r0.key)->h, 20) << "heights stay without the scaling policy";
    EXPECT_EQ(tb.w(r1.key)->y - tb.w(r0.key)->y, 24);
    /* The remove button ends one margin from the right edge: 800 - 16 = 784. */
    EXPECT_FLOAT_EQ(tb.w(r0.remove)->x + tb.w(r0.remove)->w, 784);
    // The normalised position is updated along with x, as a share of the window's current width:
    // 16 / 800 = 0.02.
    EXPECT_FLOAT_EQ(tb.w(r0.key)->norm_x, 16.0f / 800);

    K_GUI_WINDOW *win = k_gui_get_window(tb.ctx, tb.win);
    // With this policy the height counts as well: 600 against the original 300 doubles the field
    // height from 20 to 40 and the row step from 24 to 48.
    win->resize_policy = K_GUI_RESIZE_POLICY_SCALE;
    win->h = 600;
    k_gui_kvtable_relayout(tb.t);
    EXPECT_EQ(tb.w(r0.key)->h, 40) << "with the scaling policy heights follow";
    EXPECT_EQ(tb.w(r1.key)->y - tb.w(r0.key)->y, 48);
    EXPECT_EQ(tb.w(tb.t->label_key)->h, 36);
}

/* W 100, margin 4: T = 100 - 8 - (26 + 6 + 20) = 40; r = 40 / 40 = 1, lowered to 0.9 / 3. */
TEST(KvTableLayout, NarrowThreeColumnTableLowersTheMinimumShareTo0_3) {
    // The 52 taken off is two controls of 20, each with a gap of 6. A share of 1 for each of three
    // columns cannot fit, hence the cap: three times 0.3 still leaves 0.1 to move the dividers in.
    Table tb(100, 300);
    const K_GUI_SPLITPANE_DATA *d1 = tb.split(tb.t->divider1), *d2 = tb.split(tb.t->divider2);
    EXPECT_FLOAT_EQ(d1->min_ratio, 0.3f);
    // Each divider stops one minimum share from its neighbour: the first at 2/3 - 0.3, the second
    // no lower than 1/3 + 0.3 and no higher than 1 - 0.3.
    EXPECT_FLOAT_EQ(d1->max_ratio, 2.0f / 3 - 0.3f);
    EXPECT_FLOAT_EQ(d2->min_ratio, 0.3f + 1.0f / 3);
    EXPECT_FLOAT_EQ(d2->max_ratio, 0.7f);
    EXPECT_FLOAT_EQ(d1->ratio, 1.0f / 3);
    EXPECT_FLOAT_EQ(d2->ratio, 2.0f / 3);
    EXPECT_EQ(tb.w(tb.t->divider1)->w, 40);
}

TEST(KvTableLayout, ColumnChangesAndDividerClamp) {
    /* W 460: T = 460 - 8 - 52 = 400, r = 0.1. */
    Table tb(460, 300);
    // Hiding the value column removes its share: the two remaining columns are split evenly and
    // the unused last fraction is 0.
    k_gui_kvtable_set_columns(tb.t, 0, 1, 1);
    EXPECT_FLOAT_EQ(tb.t->fractions[0], 0.5f);
    EXPECT_FLOAT_EQ(tb.t->fractions[1], 0.5f);
    EXPECT_FLOAT_EQ(tb.t->fractions[2], 0.0f);
    // Calls the divider's handler directly, as if it had been dragged to 0.02. The position is
    // raised to the minimum share 0.1, and the second column takes the remaining 0.9.
    _kvtable_divider1_moved(tb.t->divider1, 0.02f, tb.t);
    EXPECT_FLOAT_EQ(tb.t->fractions[0], 0.1f);
    EXPECT_FLOAT_EQ(tb.t->fractions[1], 0.9f);
    EXPECT_EQ(tb.w(tb.t->divider2)->visible, 0);
    EXPECT_EQ(tb.w(tb.t->label_value)->visible, 0);
    /* The description label stands in column 1: 4 + 0.1 * 400 + 5. */
    EXPECT_FLOAT_EQ(tb.w(tb.t->label_description)->x, 49);

    k_gui_kvtable_set_columns(tb.t, 0, 0, 1);
    // Null texts are accepted for the columns that are hidden here.
    const int slot = k_gui_kvtable_add_row(tb.t, "k", nullptr, nullptr, 0);
    EXPECT_EQ(tb.w(tb.t->divider1)->visible, 0) << "one column: no divider";
    EXPECT_EQ(tb.w(tb.t->rows[slot].key)->w, 400) << "the key field takes the whole text width";
    EXPECT_EQ(tb.w(tb.t->rows[slot].value)->visible, 0);
}

TEST(KvTableLayout, TableNarrowerThanItsControlsGivesTextFieldsOfWidthOne) {
    // 50 - 8 - 52 = -10, so no text width is left. It counts as 0, and the fields get width 1
    // instead of a zero or negative one.
    Table tb(50, 300);
    const int slot = k_gui_kvtable_add_row(tb.t, "k", "v", "d", 1);
    for (int id : {tb.t->rows[slot].key, tb.t->rows[slot].value, tb.t->rows[slot].description})
        EXPECT_EQ(tb.w(id)->w, 1);
    EXPECT_EQ(tb.w(tb.t->divider1)->visible, 0) << "T is 0";
}

TEST(KvTableRows, MoveButtonsFollowRowPosition_Slots0_2_5) {
    Table tb;
    for (int i = 0; i < 6; i++) k_gui_kvtable_add_row(tb.t, std::to_string(i).c_str(), "", "", 1);
    // Removing a row does not renumber the others, so the indices 3 and 4 stay valid after 1 is
    // gone. Slots 0, 2 and 5 remain as the first, middle and last row.
    for (int s : {1, 3, 4}) k_gui_kvtable_remove_row(tb.t, s);
    k_gui_kvtable_set_tool_buttons(tb.t, 1);
    struct Case { int slot, up, down; };
    // Slot 2 can move both ways although the slots directly beside it are free: what counts is the
    // neighbouring shown row, not the neighbouring index.
    for (const Case &c : {Case{0, 0, 1}, Case{2, 1, 1}, Case{5, 1, 0}}) {
        EXPECT_EQ(k_gui_widget_is_enabled(tb.ctx, tb.t->rows[c.slot].move_up), c.up) << c.slot;
        EXPECT_EQ(k_gui_widget_is_enabled(tb.ctx, tb.t->rows[c.slot].move_down), c.down) << c.slot;
        EXPECT_EQ(tb.w(tb.t->rows[c.slot].duplicate)->visible, 1);
    }
    EXPECT_EQ(k_gui_button_get_glyph(tb.ctx, tb.t->rows[0].remove), 7);
    EXPECT_EQ(k_gui_button_get_glyph(tb.ctx, tb.t->add_button), 5);
    // Switching the tool buttons off must also undo the glyph, not just hide the extra buttons.
    k_gui_kvtable_set_tool_buttons(tb.t, 0);
    EXPECT_EQ(tb.w(tb.t->rows[0].duplicate)->visible, 0);
    EXPECT_EQ(k_gui_button_get_glyph(tb.ctx, tb.t->rows[0].remove), 0);
}

TEST(KvTableRows, RemoveClickCallsBackAfterTheRowIsGone_AndTheSlotIsReused) {
    Table tb;
    for (const char *k : {"a", "b", "c"}) k_gui_kvtable_add_row(tb.t, k, "", "", 1);
    ASSERT_TRUE(kgui_test::click_widget(tb.ctx, tb.t->rows[1].remove));
    // One call, for slot 1, with 2 rows counted: the row was already gone when the callback ran.
    EXPECT_EQ(tb.removed, (std::vector<std::pair<int, int>>{{1, 2}}));
    EXPECT_EQ(tb.key_visible_at_call, 0);
    EXPECT_EQ(tb.keys(), "a+ c+ ");
    // The new row takes the freed slot 1 and so appears between a and c, not at the end. Its
    // widgets were hidden by the removal and have to be shown again.
    EXPECT_EQ(k_gui_kvtable_add_row(tb.t, "n", nullptr, nullptr, 0), 1) << "the free slot before the others";
    EXPECT_EQ(tb.keys(), "a+ n- c+ ");
    EXPECT_EQ(tb.w(tb.t->rows[1].key)->visible, 1);
    k_gui_kvtable_clear(tb.t);
    EXPECT_EQ(k_gui_kvtable_get_count(tb.t), 0);
    EXPECT_EQ(tb.w(tb.t->rows[0].key)->visible, 0);
}

TEST(KvTableRows, MoveSwapsWithTheNeighbouringShownRow) {
    Table tb;
    // Only b is unchecked, so the expected strings also show whether the checkbox state travels
    // with the texts.
    for (const char *k : {"a", "b", "c", "d"}) k_gui_kvtable_add_row(tb.t, k, "", "", k[0] != 'b');
    // Leaves a gap between slots 1 and 3, so a move has to step over it.
    k_gui_kvtable_remove_row(tb.t, 2);
    struct Case { int slot, dir, result; const char *keys; };
    // The cases build on each other. Moving slot 1 down swaps it with slot 3 and returns 3, the
    // row's new slot; the fourth case moves it back to 1. The first row up, the last row down, the
    // free slot 2 and direction 0 all give -1 and change nothing.
    const Case cases[] = {
        {1, 1, 3, "a+ d+ b- "}, {3, 1, -1, "a+ d+ b- "}, {0, -1, -1, "a+ d+ b- "},
        {3, -1, 1, "a+ b- d+ "}, {2, 1, -1, "a+ b- d+ "}, {1, 0, -1, "a+ b- d+ "},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(k_gui_kvtable_move_row(tb.t, c.slot, c.dir), c.result) << c.slot << " " << c.dir;
        EXPECT_EQ(tb.keys(), c.keys);
    }
}

TEST(KvTableRows, DuplicateInsertsRightAfterTheRowEvenWhenTheFreeSlotLiesBefore) {
    Table tb;
    for (const char *k : {"a", "b", "c"}) k_gui_kvtable_add_row(tb.t, k, "v", "d", k[0] != 'b');
    // Frees slot 0, which lies before the row to be copied. Simply filling it would put the copy
    // above its original.
    k_gui_kvtable_remove_row(tb.t, 0);
    // The result is the slot of the copy. With b now shown in slots 0 and 1 and c still in 2, the
    // table has no gap left.
    EXPECT_EQ(k_gui_kvtable_duplicate_row(tb.t, 1), 1);
    EXPECT_EQ(tb.keys(), "b- b- c+ ");
    EXPECT_EQ(k_gui_kvtable_duplicate_row(tb.t, 2), 3) << "the last row's copy is appended";
    EXPECT_EQ(tb.keys(), "b- b- c+ c+ ");
    EXPECT_STREQ(k_gui_textarea_get_text(tb.ctx, tb.t->rows[3].value), "v");
    // Slot 7 holds no row, so there is nothing to copy.
    EXPECT_EQ(k_gui_kvtable_duplicate_row(tb.t, 7), -1);
}

TEST(KvTableRows, FullTableRefusesAddAndDuplicate) {
    Table tb;
    // In an empty table the slots are handed out in order from 0, so the returned index equals the
    // loop counter.
    for (int i = 0; i < K_GUI_KVTABLE_MAX_ROWS; i++) ASSERT_EQ(k_gui_kvtable_add_row(tb.t, "r", "", "", 1), i);
    EXPECT_EQ(k_gui_kvtable_add_row(tb.t, "r", "", "", 1), -1);
    // Marks row 5 so that a duplicate which moved rows before finding the table full would show up
    // as "five" in slot 6.
    k_gui_textarea_set_text(tb.ctx, tb.t->rows[5].key, "five");
    EXPECT_EQ(k_gui_kvtable_duplicate_row(tb.t, 5), -1);
    EXPECT_EQ(tb.key(5), "five");
    EXPECT_EQ(tb.key(6), "r");
    EXPECT_EQ(k_gui_kvtable_get_count(tb.t), K_GUI_KVTABLE_MAX_ROWS);
}

TEST(KvTableRows, PlaceholdersReachEveryKeyAndValueField) {
    Table tb;
    const int s = k_gui_kvtable_add_row(tb.t, "", "", "", 1);
    k_gui_kvtable_set_placeholders(tb.t, "name", nullptr);
    // The placeholder pointer may be null, which std::string cannot take, so it is mapped to a
    // readable text.
    auto ph = [&](int id) {
        const char *p = static_cast<const K_GUI_TEXTAREA_DATA *>(tb.w(id)->data)->placeholder;
        return std::string(p ? p : "(none)");
    };
    EXPECT_EQ(ph(tb.t->rows[s].key), "name");
    EXPECT_EQ(ph(tb.t->rows[s].value), "(none)");
    const int later = k_gui_kvtable_add_row(tb.t, "", "", "", 1);
    EXPECT_EQ(ph(tb.t->rows[later].key), "name") << "rows made afterwards too";
}

/* After the destroy every widget stays, and a click on each calls nothing. */
TEST(KvTableDestroy, ClicksOnEveryWidgetAfterDestroyCallNothing) {
    Table tb;
    for (const char *k : {"a", "b"}) k_gui_kvtable_add_row(tb.t, k, "", "", 1);
    k_gui_kvtable_set_tool_buttons(tb.t, 1);
    // The ids are collected before the destroy, because afterwards the record that holds them is
    // gone. The widgets themselves belong to the window and stay.
    std::vector<int> ids = {tb.t->add_button, tb.t->divider1, tb.t->divider2};
    for (int s = 0; s < 2; s++) {
        const K_GUI_KVTABLE_ROW_IDS &r = tb.t->rows[s];
        ids.insert(ids.end(), {r.key, r.value, r.description, r.enabled, r.remove, r.move_up, r.move_down, r.duplicate});
    }
    const int divider = tb.t->divider1;
    k_gui_kvtable_destroy(&tb.t);
    EXPECT_EQ(tb.t, nullptr);
    for (int id : ids) {
        ASSERT_NE(k_gui_get_widget(tb.ctx, id), nullptr);
        // The result of the click is not checked: what matters is that no handler of the freed
        // table runs.
        kgui_test::click_widget(tb.ctx, id);
    }
    EXPECT_TRUE(tb.removed.empty());
    // Checked directly on the divider, since a plain click need not move it and could leave a
    // remaining handler unnoticed.
    EXPECT_EQ(static_cast<const K_GUI_SPLITPANE_DATA *>(k_gui_get_widget(tb.ctx, divider)->data)->on_change, nullptr);
}

}  // namespace
