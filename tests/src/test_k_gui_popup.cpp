/* The popup menu: its layout worked out by hand with Allegro's built-in font (8 x 8 glyphs, line
   height 8), separators that collapse, lead or trail, submenus with nothing to show, the entry
   array's growth, placement at the display's corner and submenus that open leftwards, the pointer
   through k_gui_process_event on a fake display (hover, tooltips, submenus, picks), picks that
   close every menu before the callback and callbacks that reopen or destroy the popup, and the
   menu windows removed with the popup. Runs without a real display. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "k_gui_popup.h"
#include "k_gui_test_util.h"

namespace {

// Drives one popup per test and compares its entry array, window positions, widget state and drawn
// pixels with hand-computed numbers. Menu owns the context, the popup and a Picks record; on_pick
// writes each pick into that record and can then reopen or destroy the popup from inside the
// callback. Tests add entries first, then lay the menu out or open it, since shown lists, offsets
// and sizes are read only after that step. Entry 0 is the root menu, so added entries count from
// 1, while hover and activation use positions in a menu's shown list. The environment is
// registered from a namespace-scope initialiser so that it exists before the tests run, and
// GoogleTest then owns it.
const auto *const g_env =
    ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment(kgui_test::ENV_PRIMITIVES));

using kgui_test::send_mouse;

// Passed to the popup as its user pointer, so it must outlive the popup. The two vectors grow
// together, one element per callback, so equal indices describe the same pick.
struct Picks {
    std::vector<int> ids;
    std::vector<int> open_when_picked; /* any menu window still open at the callback */
    // What the callback does after recording. KEEP leaves the popup as the pick left it.
    enum { KEEP, REOPEN, DESTROY } then = KEEP;
    // The address of the owner's popup pointer rather than a copy of it, so that a destroy inside
    // the callback also nulls the owner's pointer. It has to be set before DESTROY is used.
    K_GUI_POPUP **self = nullptr;
};

// Walks every entry, not just the root, so a submenu left open is found too. Entries that are
// plain items give -1 as their window and are passed over by the w >= 0 test.
bool any_menu_open(K_GUI_POPUP *popup) {
    for (int i = 0; i < popup->count; i++) {
        const int w = k_gui_popup_get_window(popup, i);
        if (w >= 0 && k_gui_window_is_open(popup->ctx, w)) return true;
    }
    return false;
}

void on_pick(K_GUI_POPUP *popup, int id, void *user) {
    auto *p = static_cast<Picks *>(user);
    p->ids.push_back(id);
    // Recorded before the reopen or destroy below: a reopen would make the answer true for the
    // wrong reason, and after a destroy there is no popup left to ask.
    p->open_when_picked.push_back(any_menu_open(popup));
    if (p->then == Picks::REOPEN) k_gui_popup_open_at(popup, 10, 10);
    if (p->then == Picks::DESTROY) k_gui_popup_destroy(p->self);
}

/* A popup on the fake 800 x 600 display. */
struct Menu {
    kgui_test::Ctx ctx;
    Picks picks;
    K_GUI_POPUP *popup;
    // The popup keeps the address of picks, and picks keeps the address of popup, so a Menu must
    // stay where it was built; a copy would still point into the first one.
    explicit Menu(float scale = 1) {
        kgui_test::use_fake_display(ctx);
        popup = k_gui_popup_new(ctx, scale, on_pick, &picks);
        picks.self = &popup;
    }
    // The body runs before the members are destroyed, so the popup goes while its context and its
    // user data still exist. After a DESTROY pick the pointer is already null, which the destroy
    // call accepts.
    ~Menu() { k_gui_popup_destroy(&popup); }
    // Reads popup->entries afresh on each call, so a test can add entries between calls even when
    // the array has grown in the meantime.
    const K_GUI_POPUP_ENTRY &e(int i) const { return popup->entries[i]; }
    // Two pointers in the braces select the vector's range constructor, which copies the values.
    // The result is a list of entry indices in display order, and it stays valid after the next
    // layout.
    std::vector<int> shown(int row) const { return {e(row).shown, e(row).shown + e(row).shown_count}; }
    std::vector<float> offsets(int row) const { return {e(row).offsets, e(row).offsets + e(row).shown_count}; }
    /* The pointer at a menu-relative point: moved there, and pressed and released when asked. */
    void point(int row, float x, float y, bool click = false) {
        // Worked out before any event is sent, because a pick can set popup to null and e(row)
        // could not be read for the later events. The menu needs a position by now, so it has to
        // be open.
        const float sx = e(row).x + x, sy = e(row).y + y;
        send_mouse(ctx, ALLEGRO_EVENT_MOUSE_AXES, sx, sy);
        if (!click) return;
        send_mouse(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, sx, sy);
        send_mouse(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, sx, sy);
    }
    // A submenu that has not been opened yet may have no window, so the index is tested before it
    // is looked up.
    bool open(int row) const { return e(row).window >= 0 && k_gui_window_is_open(ctx, e(row).window); }
};

/* ------------------------------------------------------------------------------------------ */
/* Layout                                                                                      */

TEST(PopupLayout, SizesAndOffsetsByHandWithTheBuiltInFont) {
    Menu m;
    // Every number below rests on these glyph sizes, so a different font stops the test here
    // instead of giving a row of confusing mismatches.
    ASSERT_EQ(al_get_font_line_height(kgui_test::g_font), 8);
    ASSERT_EQ(al_get_text_width(kgui_test::g_font, "Open"), 32);
    const int open = k_gui_popup_add_item(m.popup, 0, "Open", 1, nullptr);
    const int save = k_gui_popup_add_item(m.popup, 0, "Save as", 2, nullptr);
    ASSERT_EQ(k_gui_popup_layout(m.popup, 0), 0);
    /* Bands of 8 + 8; 20 + 56 is below the minimum width 120; 4 of padding under the last. */
    EXPECT_EQ(m.shown(0), (std::vector<int>{open, save}));
    EXPECT_EQ(m.offsets(0), (std::vector<float>{0, 16}));
    EXPECT_EQ(m.e(0).w, 120);
    EXPECT_EQ(m.e(0).h, 36);
    EXPECT_EQ(m.e(0).check_w, 0);
    /* A title takes its band and a separator's (7 + 16) and counts for the width. */
    k_gui_popup_set_title(m.popup, "Document actions"); /* 16 glyphs: 128 */
    // Laid out again after each change, because the sizes and offsets checked are those of the
    // latest layout. Height: 23 for the title and its rule, two bands of 16 and 4 of padding make
    // 59. Width: 20 + 128 = 148, now above the minimum.
    k_gui_popup_layout(m.popup, 0);
    EXPECT_EQ(m.offsets(0), (std::vector<float>{23, 39}));
    EXPECT_EQ(m.e(0).h, 59);
    EXPECT_EQ(m.e(0).w, 148);
    /* A checkable item adds the check column, a submenu the arrow's room. */
    k_gui_popup_set_title(m.popup, nullptr);
    k_gui_popup_set_checked(m.popup, open, 1);
    const int more = k_gui_popup_add_submenu(m.popup, 0, "More", nullptr);
    k_gui_popup_add_item(m.popup, more, "Deeper", 3, nullptr);
    k_gui_popup_add_separator(m.popup, 0);
    k_gui_popup_add_item(m.popup, 0, "A label of 22 glyphs..", 4, nullptr);
    // The 22 glyphs take 176 pixels, so the width is 226 with the side padding, check column and
    // arrow room. The separator at 48 is only 7 high, which puts the last item at 55, and 55 + 16
    // + 4 = 75. "Deeper" belongs to the submenu and adds nothing here.
    k_gui_popup_layout(m.popup, 0);
    EXPECT_EQ(m.e(0).check_w, 14);
    EXPECT_EQ(m.e(0).w, 20 + 176 + 14 + 16);
    EXPECT_EQ(m.offsets(0), (std::vector<float>{0, 16, 32, 48, 55}));
    EXPECT_EQ(m.e(0).h, 75);
}

TEST(PopupLayout, TheScaleMultipliesEveryConstantAndZeroMeansOne) {
    Menu twice(2);
    k_gui_popup_add_item(twice.popup, 0, "Go", 1, nullptr);
    k_gui_popup_add_separator(twice.popup, 0);
    k_gui_popup_add_item(twice.popup, 0, "Stop", 2, nullptr);
    k_gui_popup_layout(twice.popup, 0);
    // The font is not scaled, only the space around it: a band is 8 + 2 * 8 = 24 and a separator 2
    // * 7 = 14, so "Stop" starts at 38.
    EXPECT_EQ(twice.offsets(0), (std::vector<float>{0, 24, 38}));
    EXPECT_EQ(twice.e(0).w, 240);
    EXPECT_EQ(twice.e(0).h, 24 + 14 + 24 + 8);
    Menu zero(0);
    EXPECT_EQ(zero.popup->scale, 1);
}

TEST(PopupLayout, SeparatorsCollapseAndNeverLeadOrTrail) {
    Menu m;
    const int lead = k_gui_popup_add_separator(m.popup, 0);
    const int a = k_gui_popup_add_item(m.popup, 0, "a", 1, nullptr);
    k_gui_popup_add_separator(m.popup, 0);
    const int second = k_gui_popup_add_separator(m.popup, 0);
    const int hidden = k_gui_popup_add_item(m.popup, 0, "hidden", 2, nullptr);
    const int third = k_gui_popup_add_separator(m.popup, 0);
    const int b = k_gui_popup_add_item(m.popup, 0, "b", 3, nullptr);
    k_gui_popup_add_separator(m.popup, 0);
    k_gui_popup_set_visible(m.popup, hidden, 0);
    k_gui_popup_layout(m.popup, 0);
    /* Three separators in a row around a hidden item show as one, the last of them. */
    EXPECT_EQ(m.shown(0), (std::vector<int>{a, third, b}));
    EXPECT_EQ(m.offsets(0), (std::vector<float>{0, 16, 23}));
    k_gui_popup_set_visible(m.popup, hidden, 1);
    k_gui_popup_layout(m.popup, 0);
    // With the hidden item back, the run of three splits in two. The first two separators collapse
    // to the later one, and the third stands alone before b. The leading and trailing ones stay
    // out in both layouts.
    EXPECT_EQ(m.shown(0), (std::vector<int>{a, second, hidden, third, b}));
    (void)lead;
}

TEST(PopupLayout, ASubmenuWithNothingToShowIsNotShownAndAMenuOfNothingDoesNotOpen) {
    Menu m;
    const int item = k_gui_popup_add_item(m.popup, 0, "item", 1, nullptr);
    const int empty = k_gui_popup_add_submenu(m.popup, 0, "empty", nullptr);
    const int only_rules = k_gui_popup_add_submenu(m.popup, 0, "rules", nullptr);
    k_gui_popup_add_separator(m.popup, only_rules);
    const int all_hidden = k_gui_popup_add_submenu(m.popup, 0, "hidden", nullptr);
    const int gone = k_gui_popup_add_item(m.popup, all_hidden, "gone", 2, nullptr);
    k_gui_popup_set_visible(m.popup, gone, 0);
    // A submenu inside a submenu: whether "nested" is shown depends on "deep", two levels down, so
    // the check has to recurse. Hiding "deep" empties "inner", which in turn empties "nested".
    const int nested = k_gui_popup_add_submenu(m.popup, 0, "nested", nullptr);
    const int inner = k_gui_popup_add_submenu(m.popup, nested, "inner", nullptr);
    const int deep = k_gui_popup_add_item(m.popup, inner, "deep", 3, nullptr);
    k_gui_popup_layout(m.popup, 0);
    EXPECT_EQ(m.shown(0), (std::vector<int>{item, nested}));
    EXPECT_EQ(m.e(0).w, 120);
    k_gui_popup_set_visible(m.popup, deep, 0);
    k_gui_popup_layout(m.popup, 0);
    EXPECT_EQ(m.shown(0), std::vector<int>{item});
    k_gui_popup_set_visible(m.popup, item, 0);
    // The refusal comes from the open call itself, without a layout by the test after the last
    // item was hidden, so opening has to take the current visibility into account.
    EXPECT_EQ(k_gui_popup_open_at(m.popup, 10, 10), -1);
    EXPECT_FALSE(k_gui_popup_is_open(m.popup));
    (void)empty;
}

TEST(PopupEntries, TheArrayGrowsTo16ThenDoublesAndBadParentsAreRefused) {
    Menu m;
    EXPECT_EQ(m.popup->capacity, 16);
    // Starts at 1 because the root already fills slot 0. Fifteen items bring the count to exactly
    // 16, which must not grow the array yet; the next add does.
    for (int i = 1; i < 16; i++) k_gui_popup_add_item(m.popup, 0, "x", i, nullptr);
    EXPECT_EQ(m.popup->count, 16);
    EXPECT_EQ(m.popup->capacity, 16);
    EXPECT_EQ(k_gui_popup_add_item(m.popup, 0, "17th", 16, nullptr), 16);
    EXPECT_EQ(m.popup->capacity, 32);
    while (m.popup->count < 32) k_gui_popup_add_separator(m.popup, 0);
    EXPECT_EQ(m.popup->capacity, 32);
    EXPECT_EQ(k_gui_popup_add_submenu(m.popup, 0, "33rd", nullptr), 32);
    EXPECT_EQ(m.popup->capacity, 64);
    // This entry was added at the first growth and has been through the second, from 32 to 64, so
    // its label and id show that growing keeps the contents.
    EXPECT_STREQ(m.e(16).label, "17th");
    EXPECT_EQ(m.e(16).id, 16);
    /* Parents must be the root or a submenu in range. */
    EXPECT_EQ(k_gui_popup_add_item(m.popup, 1, "under an item", 0, nullptr), -1);
    EXPECT_EQ(k_gui_popup_add_item(m.popup, 99, "out of range", 0, nullptr), -1);
    EXPECT_EQ(k_gui_popup_add_separator(m.popup, -1), -1);
    EXPECT_EQ(k_gui_popup_add_item(m.popup, 32, "under the submenu", 7, "tip"), 33);
    EXPECT_STREQ(m.e(33).tooltip, "tip");
    EXPECT_EQ(m.e(1).tooltip, nullptr);
    EXPECT_EQ(k_gui_popup_add_item(nullptr, 0, "x", 0, nullptr), -1);
}

TEST(PopupEntries, FlagsAndTheirLimits) {
    Menu m;
    const int item = k_gui_popup_add_item(m.popup, 0, "item", 1, nullptr);
    const int sub = k_gui_popup_add_submenu(m.popup, 0, "sub", nullptr);
    k_gui_popup_set_checked(m.popup, sub, 1); /* items only */
    EXPECT_EQ(m.e(sub).checkable, 0);
    // Any nonzero value is stored as 1, and setting a check state is also what makes an item
    // checkable.
    k_gui_popup_set_checked(m.popup, item, 5);
    EXPECT_EQ(m.e(item).checked, 1);
    EXPECT_EQ(m.e(item).checkable, 1);
    k_gui_popup_set_visible(m.popup, 0, 0); /* not the root */
    k_gui_popup_set_enabled(m.popup, 0, 0);
    EXPECT_EQ(m.e(0).visible, 1);
    EXPECT_EQ(m.e(0).enabled, 1);
    k_gui_popup_set_enabled(m.popup, item, 0);
    EXPECT_EQ(m.e(item).enabled, 0);
    // An empty title counts as no title. The title is kept in the root entry's label, so that
    // label becomes null.
    k_gui_popup_set_title(m.popup, "");
    EXPECT_EQ(m.e(0).label, nullptr);
    // Created before the refused calls so that it catches their messages, each of which must name
    // the missing argument.
    ktest::LogCapture log;
    EXPECT_EQ(k_gui_popup_new(m.ctx, 1, nullptr, nullptr), nullptr);
    EXPECT_TRUE(log.contains("on_pick"));
    EXPECT_EQ(k_gui_popup_new(nullptr, 1, on_pick, nullptr), nullptr);
    EXPECT_TRUE(log.contains("ctx"));
}

/* ------------------------------------------------------------------------------------------ */
/* Placement                                                                                   */

TEST(PopupPlacement, AMenuAtTheDisplaysCornerMovesToFitAndItsSubmenuOpensLeftwards) {
    Menu m;
    k_gui_popup_add_item(m.popup, 0, "one", 1, nullptr);
    const int sub = k_gui_popup_add_submenu(m.popup, 0, "more", nullptr);
    k_gui_popup_add_item(m.popup, sub, "two", 2, nullptr);
    // The menu is 120 by 36, so 795 + 120 and 598 + 36 both pass the display's edges, and each
    // axis is moved back on its own.
    ASSERT_EQ(k_gui_popup_open_at(m.popup, 795, 598), 0);
    EXPECT_EQ(m.e(0).x, 800 - 120);
    EXPECT_EQ(m.e(0).y, 600 - 36);
    const K_GUI_WINDOW *win = k_gui_get_window(m.ctx, m.e(0).window);
    EXPECT_EQ(std::vector<float>({win->x, win->y, win->w, win->h}), std::vector<float>({680, 564, 120, 36}));
    EXPECT_EQ(win->flags, K_GUI_WFLAG_NO_TITLEBAR | K_GUI_WFLAG_FIXED);
    EXPECT_EQ(win->z_order, K_GUI_ZORDER_POPUP);
    // The last argument is a position in the shown list, not an entry index: position 1 is "more",
    // whose entry index is 2.
    ASSERT_EQ(k_gui_popup_open_submenu(m.popup, 0, 1), 0);
    /* 680 + 120 - 2 + 120 passes 800: the submenu overlaps its parent's left side by 2. */
    EXPECT_EQ(m.e(sub).x, 680 - 120 + 2);
    // One band of 16 and 4 of padding make the submenu 20 high. Level with its row it starts at
    // 580 and ends at exactly 600, so it fits without being moved up.
    EXPECT_EQ(m.e(sub).y, 564 + 16); /* its 20 pixels end at the display's bottom */
    EXPECT_EQ(m.e(0).open_child, sub);
    // Opening a popup that is already open moves it and closes its submenu. There is room on the
    // right this time, so the submenu starts at 218, 2 pixels inside its parent's edge.
    k_gui_popup_open_at(m.popup, 100, 50);
    EXPECT_FALSE(m.open(sub));
    k_gui_popup_open_submenu(m.popup, 0, 1);
    EXPECT_EQ(m.e(sub).x, 100 + 120 - 2);
    EXPECT_EQ(m.e(sub).y, 50 + 16);
    EXPECT_TRUE(k_gui_popup_contains(m.popup, 100, 50));
    // Lies only in the submenu, which covers x from 218 up to but not including 338, so the test
    // has to look at all open menus and not just the root.
    EXPECT_TRUE(k_gui_popup_contains(m.popup, 218 + 119, 66));
    EXPECT_FALSE(k_gui_popup_contains(m.popup, 218 + 120, 70)); /* the right edge is out */
    EXPECT_FALSE(k_gui_popup_contains(m.popup, 150, 50 + 36));  /* and the bottom edge */
    EXPECT_FALSE(k_gui_popup_contains(m.popup, 99, 60));
}

/* ------------------------------------------------------------------------------------------ */
/* The pointer                                                                                 */

TEST(PopupPointer, HoverOpensEnabledSubmenusOnlyAndASeparatorKeepsOneOpen) {
    Menu m;
    const int first = k_gui_popup_add_item(m.popup, 0, "first", 1, "The first item");
    const int sub = k_gui_popup_add_submenu(m.popup, 0, "sub", nullptr);
    k_gui_popup_add_item(m.popup, sub, "in sub", 2, nullptr);
    k_gui_popup_add_separator(m.popup, 0);
    const int off = k_gui_popup_add_submenu(m.popup, 0, "off", nullptr);
    k_gui_popup_add_item(m.popup, off, "in off", 3, nullptr);
    k_gui_popup_set_enabled(m.popup, off, 0);
    ASSERT_EQ(k_gui_popup_open_at(m.popup, 100, 100), 0);
    // The rows are first 0 to 16, sub 16 to 32, the separator 32 to 39 and off 39 to 55; the y
    // values 5, 20, 34 and 45 below each fall inside one of them.
    m.point(0, 20, 5);
    EXPECT_EQ(m.e(0).hovered, 0);
    // A menu is a single widget, so its tooltip has to follow the hovered entry. It must also be
    // cleared on an entry without one, as the next step checks, or the old text would linger.
    EXPECT_STREQ(k_gui_get_widget(m.ctx, m.e(0).widget)->tooltip, "The first item");
    m.point(0, 20, 20);
    EXPECT_TRUE(m.open(sub));
    EXPECT_EQ(k_gui_get_widget(m.ctx, m.e(0).widget)->tooltip, nullptr);
    m.point(0, 20, 34); /* the separator */
    EXPECT_TRUE(m.open(sub));
    m.point(0, 20, 45); /* the disabled submenu closes the open one and opens nothing */
    EXPECT_FALSE(m.open(sub));
    EXPECT_FALSE(m.open(off));
    m.point(0, 20, 20);
    EXPECT_TRUE(m.open(sub));
    m.point(0, 20, 5);
    EXPECT_FALSE(m.open(sub));
    (void)first;
}

TEST(PopupPointer, APickThroughASubmenuClosesEveryMenuBeforeTheCallback) {
    Menu m;
    k_gui_popup_add_item(m.popup, 0, "first", 1, nullptr);
    const int sub = k_gui_popup_add_submenu(m.popup, 0, "sub", nullptr);
    k_gui_popup_add_item(m.popup, sub, "a", 20, nullptr);
    k_gui_popup_add_item(m.popup, sub, "b", 21, nullptr);
    k_gui_popup_open_at(m.popup, 100, 100);
    m.point(0, 20, 20);
    ASSERT_TRUE(m.open(sub));
    // A y of 20 in the submenu is in its second band, 16 to 32, so "b" is picked and the callback
    // gets its id 21, not its entry index.
    m.point(sub, 30, 20, true);
    EXPECT_EQ(m.picks.ids, std::vector<int>{21});
    // A vector with the single element 0, not an empty one: the callback ran once and found no
    // menu window open.
    EXPECT_EQ(m.picks.open_when_picked, std::vector<int>{0});
    EXPECT_FALSE(k_gui_popup_is_open(m.popup));
    EXPECT_FALSE(m.open(sub));
}

TEST(PopupPointer, PressesOnNothingDisabledEntriesAndSubmenus) {
    Menu m;
    const int off = k_gui_popup_add_item(m.popup, 0, "off", 1, nullptr);
    const int sub = k_gui_popup_add_submenu(m.popup, 0, "sub", nullptr);
    k_gui_popup_add_item(m.popup, sub, "in", 2, nullptr);
    k_gui_popup_set_enabled(m.popup, off, 0);
    k_gui_popup_open_at(m.popup, 100, 100);
    // The two bands end at 32 and the menu at 36, so y 34 hits the menu but no entry. The press
    // must still count as handled, or it would go on to whatever lies under the menu.
    EXPECT_EQ(send_mouse(m.ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 120, 100 + 34), 1); /* the bottom padding */
    send_mouse(m.ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, 120, 100 + 34);
    m.point(0, 20, 5, true); /* disabled */
    EXPECT_TRUE(m.picks.ids.empty());
    EXPECT_TRUE(k_gui_popup_is_open(m.popup));
    // Handed straight to the menu's mouse function, with coordinates relative to the menu. Sending
    // it through the context would need a move first, and hovering would open the submenu before
    // the press could.
    K_GUI_CUSTOM_MOUSE press{K_GUI_MOUSE_DOWN, 1, 20, 20, 0, 0};
    EXPECT_EQ(k_gui_popup_mouse(m.e(0).widget, &press, m.e(0).hook), 1); /* a submenu opens on a press */
    EXPECT_TRUE(m.open(sub));
    K_GUI_CUSTOM_MOUSE wheel{K_GUI_MOUSE_WHEEL, 0, 20, 20, 1, 0};
    EXPECT_EQ(k_gui_popup_mouse(m.e(0).widget, &wheel, m.e(0).hook), 0);
    // Positions past the end of the shown list and below zero must be refused before the list is
    // indexed; this menu shows two entries, so 7 and -1 are both outside it.
    EXPECT_EQ(k_gui_popup_activate(m.popup, 0, 7), 0);
    EXPECT_EQ(k_gui_popup_activate(m.popup, 0, -1), 0);
}

TEST(PopupPick, PickNeedsAShownEntryOfAnOpenMenuAndTheCallbackMayReopen) {
    Menu m;
    const int a = k_gui_popup_add_item(m.popup, 0, "a", 5, nullptr);
    const int hidden = k_gui_popup_add_item(m.popup, 0, "h", 6, nullptr);
    k_gui_popup_set_visible(m.popup, hidden, 0);
    EXPECT_EQ(k_gui_popup_pick(m.popup, a), 0); /* closed */
    k_gui_popup_open_at(m.popup, 0, 0);
    EXPECT_EQ(k_gui_popup_pick(m.popup, hidden), 0);
    // The root is an entry too, but it stands for the menu itself and cannot be picked.
    EXPECT_EQ(k_gui_popup_pick(m.popup, 0), 0);
    m.picks.then = Picks::REOPEN;
    EXPECT_EQ(k_gui_popup_pick(m.popup, a), 1);
    EXPECT_EQ(m.picks.ids, std::vector<int>{5});
    EXPECT_EQ(m.picks.open_when_picked, std::vector<int>{0});
    EXPECT_TRUE(k_gui_popup_is_open(m.popup)); /* reopened by the callback */
    // The menu was first opened at x 0 and the callback reopens it at 10, so this tells a real
    // reopening from a menu that was never closed.
    EXPECT_EQ(m.e(0).x, 10);
}

TEST(PopupPick, ACallbackThatDestroysThePopupInsideTheEventIsClean) {
    Menu m;
    k_gui_popup_add_item(m.popup, 0, "first", 1, nullptr);
    const int sub = k_gui_popup_add_submenu(m.popup, 0, "sub", nullptr);
    k_gui_popup_add_item(m.popup, sub, "last", 9, nullptr);
    k_gui_popup_open_at(m.popup, 100, 100);
    m.point(0, 20, 20);
    // Saved now because the entries that hold them go away with the popup, and the checks after
    // the pick need them.
    const int root_window = m.e(0).window, sub_window = m.e(sub).window;
    m.picks.then = Picks::DESTROY;
    m.point(sub, 30, 5, true);
    EXPECT_EQ(m.popup, nullptr);
    EXPECT_EQ(m.picks.ids, std::vector<int>{9});
    /* The menu windows went with it once the event's pass ended. */
    EXPECT_EQ(k_gui_get_window(m.ctx, root_window), nullptr);
    EXPECT_EQ(k_gui_get_window(m.ctx, sub_window), nullptr);
    // The point lies where the root menu was, so this move and the drawing below would run into
    // anything the context still kept of the removed menus.
    send_mouse(m.ctx, ALLEGRO_EVENT_MOUSE_AXES, 130, 105);
    kgui_test::Canvas frame(800, 600);
    k_gui_draw(m.ctx);
}

TEST(PopupPick, DestroyRemovesTheMenuWindows) {
    kgui_test::Ctx ctx;
    Picks picks;
    K_GUI_POPUP *popup = k_gui_popup_new(ctx, 1, on_pick, &picks);
    k_gui_popup_add_item(popup, 0, "x", 1, nullptr);
    k_gui_popup_open_at(popup, 0, 0);
    const int window = k_gui_popup_get_window(popup, 0);
    ASSERT_GE(window, 0);
    // Index 1 is the item "x"; only entries that are menus can have a window.
    EXPECT_EQ(k_gui_popup_get_window(popup, 1), -1); /* an item has none */
    k_gui_popup_destroy(&popup);
    EXPECT_EQ(popup, nullptr);
    EXPECT_EQ(k_gui_get_window(ctx, window), nullptr);
    EXPECT_EQ(ctx->windows->nb_items, 0);
    // The pointer is null after the first destroy, so a second call has to do nothing, and so does
    // one given no pointer at all.
    k_gui_popup_destroy(&popup);
    k_gui_popup_destroy(nullptr);
}

/* ------------------------------------------------------------------------------------------ */
/* Drawing                                                                                     */

TEST(PopupDraw, TheHoveredBandTheSeparatorAndTheCheckMark) {
    Menu m;
    const int a = k_gui_popup_add_item(m.popup, 0, "a", 1, nullptr);
    k_gui_popup_add_separator(m.popup, 0);
    k_gui_popup_add_item(m.popup, 0, "b", 2, nullptr);
    k_gui_popup_set_checked(m.popup, a, 1);
    k_gui_popup_open_at(m.popup, 0, 0);
    K_GUI_WIDGET *wgt = k_gui_get_widget(m.ctx, m.e(0).widget);
    // Each part gets its own colour, so that one pixel is enough to tell which part was drawn
    // there.
    wgt->theme.bg_normal = al_map_rgb(0, 0, 0);
    wgt->theme.bg_hover = al_map_rgb(0, 0, 200);
    wgt->theme.border_normal = al_map_rgb(0, 200, 0);
    wgt->theme.text_normal = al_map_rgb(255, 255, 255);
    wgt->theme.text_hover = al_map_rgb(255, 255, 0);
    // Set by hand because the draw function is called without pointer events. It is a position in
    // the shown list a, separator, b, so 2 means "b", although its entry index is 3.
    m.popup->entries[0].hovered = 2; /* "b" */
    kgui_test::Canvas c(200, 100);
    k_gui_popup_draw(wgt, 0, 0, kgui_test::g_font, m.e(0).hook);
    // x 100 is inside the 120-pixel menu and well to the right of the one-glyph labels, so the
    // pixel shows the band and not text.
    EXPECT_TRUE(kgui_test::near_color(c.at(100, 30), al_map_rgb(0, 0, 200)));  /* b's band: 23 .. 39 */
    EXPECT_TRUE(kgui_test::near_color(c.at(100, 10), al_map_rgb(0, 0, 0)));    /* a's, not hovered */
    EXPECT_TRUE(kgui_test::near_color(c.at(100, 19), al_map_rgb(0, 200, 0)));  /* the separator at 16 + 3.5 */
    EXPECT_TRUE(kgui_test::near_color(c.at(0, 10), al_map_rgb(0, 200, 0)));    /* the border */
    int lit = 0; /* the check mark's strokes around (12, 8) */
    for (int y = 3; y < 14; y++)
        for (int x = 6; x < 18; x++) lit += kgui_test::near_color(c.at(x, y), al_map_rgb(255, 255, 255));
    // A count over an area of 12 by 11 pixels, since the exact pixels a diagonal stroke covers can
    // vary with the renderer; only the presence of the mark is tested, not its shape.
    EXPECT_GT(lit, 5);
}

}  // namespace
