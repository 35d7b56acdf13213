/* The context menu without a display: the buttons of every target kind and the menu's placement as
   tables (two buttons at 1280 x 720's corner at (1118, 640); six make it 176 high), the header, the
   clicks outside, the action taken once, and a menu that replaces the last one instead of adding
   a window. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context_menu.h"
#include "font_suite.h"
#include "k_gui.h"
#include "window_test_util.h"

namespace {

// The tables' corner values follow from this size: a menu 162 wide can start no further right than
// 1280 - 162 = 1118, and one 80 high no lower than 720 - 80 = 640.
constexpr int kW = 1280, kH = 720;

// Fields not set here stay zero, the tile position included, and extra starts at -1. snprintf cuts
// a long name to the field and keeps it terminated.
ContextMenuTarget target(int kind, const char *name = "Bob", int is_friend = 0, int is_leader = 0) {
    ContextMenuTarget t{};
    t.kind = kind;
    t.eid = 42;
    snprintf(t.name, sizeof t.name, "%s", name);
    t.is_friend = is_friend;
    t.is_leader = is_leader;
    t.extra = -1;
    return t;
}

// Each test gets a fresh GUI context and menu state. The menu is initialised with the context, so
// it is set up after it and freed before it.
class ContextMenu : public BuiltinFontSuite {
protected:
    void SetUp() override {
        ctx_ = k_gui_new_ctx(font_);
        ASSERT_NE(ctx_, nullptr);
        context_menu_init(&m_, ctx_, font_, kW, kH);
    }
    void TearDown() override {
        context_menu_free(&m_);
        k_gui_destroy_ctx(&ctx_);
    }
    // Reads whichever window the menu holds now, so call it after a show. The labels keep the
    // order of the widget list, so comparing vectors checks order as well as text.
    std::vector<std::string> buttons() {
        std::vector<std::string> out;
        for (K_GUI_WIDGET *w : wintest::widgets(ctx_, m_.window, K_GUI_KIND_BUTTON)) out.push_back(wintest::text_of(w));
        return out;
    }
    // Only builds the event, which the test hands to the menu itself; no Allegro queue is
    // involved. Allegro's mouse fields are integers, so fractions are cut off.
    ALLEGRO_EVENT press(float x, float y, int button) {
        ALLEGRO_EVENT ev{};
        ev.type = ALLEGRO_EVENT_MOUSE_BUTTON_DOWN;
        ev.mouse.x = static_cast<int>(x), ev.mouse.y = static_cast<int>(y);
        ev.mouse.button = button;
        return ev;
    }
    K_GUI_CTX *ctx_ = nullptr;
    ContextMenuState m_{};
};

TEST_F(ContextMenu, ButtonsAndPlacementPerKind) {
    struct Case {
        ContextMenuTarget t;
        float x, y;
        std::vector<std::string> buttons;
        float want_x, want_y, want_h;
    };
    // The wanted heights fit 32 + 24 per button: 80 for two, 104 for three, 152 for five, 176 for
    // six. Each axis is clamped by itself: (1279, 719) with six buttons gives 1280 - 162 = 1118
    // and 720 - 176 = 544, (1200, 0) moves only x, and negative positions become 0.
    const std::vector<Case> cases = {
        {target(CTX_TARGET_PLAYER), 100, 100,
         {"Invite to Party", "Add Friend", "Trade", "Whisper", "Examine", "Attack"}, 100, 100, 176},
        {target(CTX_TARGET_PLAYER, "Bob", 1), 1279, 719,
         {"Invite to Party", "Remove Friend", "Trade", "Whisper", "Examine", "Attack"}, 1118, 544, 176},
        {target(CTX_TARGET_PARTY_MEMBER), 10, 10, {"Whisper", "Trade", "Examine"}, 10, 10, 104},
        {target(CTX_TARGET_PARTY_MEMBER, "Bob", 0, 1), 10, 10,
         {"Whisper", "Trade", "Promote to Leader", "Kick from Party", "Examine"}, 10, 10, 152},
        {target(CTX_TARGET_FRIEND), 500, 300, {"Invite to Party", "Whisper", "Remove Friend"}, 500, 300, 104},
        {target(CTX_TARGET_NPC), 1280, 720, {"Talk", "Examine"}, 1118, 640, 80},
        {target(CTX_TARGET_ENEMY), -50, -9, {"Attack", "Examine"}, 0, 0, 80},
        {target(CTX_TARGET_OBJECT), 1200, 0, {"Interact", "Examine"}, 1118, 0, 80},
        {target(CTX_TARGET_GROUND_ITEM), 0, 700, {"Pick Up", "Examine"}, 0, 640, 80},
    };
    // Counted before the first show. No case hides its menu, so a show that left the previous
    // window behind would raise the count above base + 1.
    const int base = wintest::window_count(ctx_);
    for (const Case &c : cases) {
        context_menu_show(&m_, &c.t, c.x, c.y);
        ASSERT_GE(m_.window, 0);
        EXPECT_EQ(buttons(), c.buttons) << "kind " << c.t.kind;
        // Looked up again for each case, because every show replaces the window.
        const K_GUI_WINDOW *w = k_gui_get_window(ctx_, m_.window);
        EXPECT_FLOAT_EQ(w->x, c.want_x) << "kind " << c.t.kind;
        EXPECT_FLOAT_EQ(w->y, c.want_y) << "kind " << c.t.kind;
        EXPECT_FLOAT_EQ(w->w, 162);
        EXPECT_FLOAT_EQ(w->h, c.want_h);
        EXPECT_EQ(w->z_order, K_GUI_ZORDER_POPUP);
        // Both bits of the mask must be set; a plain non-zero test would pass with one.
        EXPECT_EQ(w->flags & 0xC0, 0xC0);
        EXPECT_EQ(context_menu_is_open(&m_), 1);
        EXPECT_EQ(wintest::window_count(ctx_), base + 1); /* each show replaced the last menu */
    }
}

TEST_F(ContextMenu, UnknownKindsOpenNothingAndLeaveAnOpenMenu) {
    const ContextMenuTarget bad = target(8), zero = target(0), npc = target(CTX_TARGET_NPC, "");
    context_menu_show(&m_, &bad, 10, 10);
    EXPECT_EQ(m_.window, -1);
    context_menu_show(&m_, &npc, 10, 10);
    // Kept to show that a refused target leaves this very window in place, not merely some open
    // menu.
    const int window = m_.window;
    ASSERT_GE(window, 0);
    EXPECT_NE(wintest::label(ctx_, window, "Actions"), nullptr); /* an empty name shows "Actions" */
    context_menu_show(&m_, &zero, 50, 50);
    EXPECT_EQ(m_.window, window);
    EXPECT_EQ(context_menu_is_open(&m_), 1);
    context_menu_show(&m_, nullptr, 50, 50);
    EXPECT_EQ(m_.window, window);
}

TEST_F(ContextMenu, ClicksOutsideCloseTheMenuAndOnlyTheLeftButtonIsConsumed) {
    // Shown at (100, 100), this two-button menu covers 162 by 80 pixels, up to (262, 180). So
    // (110, 110) lies inside and (300, 300) outside on both axes.
    const ContextMenuTarget t = target(CTX_TARGET_ENEMY);
    struct Case {
        float x, y;
        int button;
        int want, still_open;
    };
    const Case cases[] = {
        {300, 300, 1, 1, 0}, /* left outside: closed and consumed */
        {300, 300, 2, 0, 0}, /* right outside: closed, the world may open the next menu */
        {110, 110, 1, 0, 1}, /* inside: the toolkit's */
    };
    for (const Case &c : cases) {
        // Shown anew for each case, since the first two close it.
        context_menu_show(&m_, &t, 100, 100);
        const ALLEGRO_EVENT ev = press(c.x, c.y, c.button);
        EXPECT_EQ(context_menu_process_event(&m_, &ev), c.want);
        EXPECT_EQ(context_menu_is_open(&m_), c.still_open);
    }
    // The last case left the menu open, so this release outside meets an open menu and must
    // neither close it nor be consumed.
    ALLEGRO_EVENT up = press(300, 300, 1);
    up.type = ALLEGRO_EVENT_MOUSE_BUTTON_UP;
    EXPECT_EQ(context_menu_process_event(&m_, &up), 0);
    EXPECT_EQ(context_menu_is_open(&m_), 1);
}

TEST_F(ContextMenu, AClickedActionIsTakenOnceWithACopyOfTheTarget) {
    ContextMenuTarget t = target(CTX_TARGET_GROUND_ITEM, "Iron Ore");
    // Values unlike the helper's defaults, so the result can only match if these fields were
    // carried through.
    t.tile_x = 70, t.tile_y = 5, t.extra = 99;
    context_menu_show(&m_, &t, 10, 10);
    ContextMenuResult r{};
    EXPECT_EQ(context_menu_take_action(&m_, &r), 0);
    wintest::click(ctx_, wintest::button(ctx_, m_.window, "Pick Up"));
    EXPECT_EQ(context_menu_is_open(&m_), 1); /* visible until taken */
    EXPECT_EQ(context_menu_take_action(&m_, &r), 1);
    EXPECT_EQ(r.action, CTX_ACTION_PICK_UP);
    EXPECT_EQ(r.target.tile_x, 70);
    EXPECT_EQ(r.target.extra, 99);
    EXPECT_STREQ(r.target.name, "Iron Ore");
    EXPECT_EQ(context_menu_is_open(&m_), 0);
    EXPECT_EQ(m_.window, -1);
    EXPECT_EQ(context_menu_take_action(&m_, &r), 0);
    /* A NULL output still closes the menu. */
    context_menu_show(&m_, &t, 10, 10);
    wintest::click(ctx_, wintest::button(ctx_, m_.window, "Examine"));
    EXPECT_EQ(context_menu_take_action(&m_, nullptr), 1);
    EXPECT_EQ(context_menu_is_open(&m_), 0);
    /* Escape and a resize close without an action. */
    context_menu_show(&m_, &t, 10, 10);
    // The click comes first so that an action is waiting when the menu is hidden; hiding must drop
    // it, or the next take would return 1.
    wintest::click(ctx_, wintest::button(ctx_, m_.window, "Examine"));
    context_menu_hide(&m_);
    EXPECT_EQ(context_menu_take_action(&m_, &r), 0);
    context_menu_show(&m_, &t, 10, 10);
    // The menu was placed for the old size; it is closed, not moved, and the new width is stored.
    context_menu_set_display_size(&m_, 800, 600);
    EXPECT_EQ(context_menu_is_open(&m_), 0);
    EXPECT_EQ(m_.disp_w, 800);
}

}  // namespace
