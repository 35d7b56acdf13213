/* The hot bar without a display, with the package's definitions: slot indices outside 0..8 (both
   signs), the assignment the game loop sends (as the slot now stands, only the last of two, none
   without a connection or for a server fill), the hit test's gaps and edges as one table,
   rebuilds and resizes that replace the window instead of piling windows up, a hidden bar that
   stays hidden and keeps its cooldowns, the shade of a skill and of a spell over time, labels,
   tooltips and icons, translations whose formats do not match, and the scripted server's HUD
   scene: its skill cooldown reaches the skill's slot and its log holds the one assignment sent. */
#include <gtest/gtest.h>

#include <allegro5/allegro_image.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "asset_resolve.h"
#include "combat_hud.h"
#include "config.h"
#include "connection.h"
#include "font_suite.h"
#include "game_test_util.h"
#include "hotbar_ui.h"
#include "icon_cache.h"
#include "k_clock_sync.h"
#include "k_cwd_test_util.h"
#include "k_gui_canvas.h"
#include "k_gui_ops.h"
#include "k_network_close.h"
#include "k_test_support.h"
#include "localization.h"
#include "msg_types.h"
#include "potion.h"
#include "scripted_server_util.h"
#include "sent_messages_util.h"
#include "server_messages.h"
#include "skill_def.h"
#include "spell.h"
#include "state/entity_manager.h"
#include "weapon.h"
#include "window_test_util.h"
#include "world_windows.h"

namespace {

// Taken from KESTOVA_PACKAGE_DIR rather than from the working directory, because SetUpTestSuite()
// loads the definitions before a fixture object exists, and so before cwd_ has changed directory.
const std::string kAssets = std::string(KESTOVA_PACKAGE_DIR) + "/assets";
constexpr int kW = 1920, kH = 1080;
// Half of 800 left of the middle: 1920 / 2 - 400 = 560. The division is between integers and
// becomes a float only afterwards. The hit test adds its offsets to this corner.
constexpr float kBarX = kW / 2 - 400, kBarY = 4;

// The definitions are loaded once for the suite, while a GUI context, a network record and a bar
// are made anew for each test. A test changes hb_ through the hot bar's functions and then reads
// the result back from three places: the fields of hb_, the widgets that gui_ holds under the ids
// kept in hb_, and the messages taken out of net_.
class Hotbar : public BuiltinFontSuite {
public:
    static void SetUpTestSuite() {
        BuiltinFontSuite::SetUpTestSuite();
        ASSERT_TRUE(al_init_image_addon());
        // There is no display in this suite, and video bitmaps need one. Memory bitmaps let the
        // icons load and be checked all the same.
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        // The tests look up shipped entries such as Fire/fireball and power-strike, so a directory
        // that yields nothing stops the setup here instead of showing up later as wrong labels or
        // missing icons.
        ASSERT_GT(spell_defs_load((kAssets + "/spells").c_str()), 0);
        ASSERT_GT(potion_defs_load((kAssets + "/potions").c_str()), 0);
        ASSERT_GT(skill_defs_load((kAssets + "/skills").c_str()), 0);
        ASSERT_GT(weapon_defs_load((kAssets + "/weapons").c_str()), 0);
    }
    static void TearDownTestSuite() {
        // TearDown() leaves the icon cache alone, so icons loaded by one test stay for the next.
        // It is emptied here once, before the base suite's own teardown runs.
        icon_cache_clear();
        BuiltinFontSuite::TearDownTestSuite();
    }
    void SetUp() override {
        ASSERT_TRUE(cwd_.ok());
        asset_resolve_init(nullptr);
        // The configuration is a global shared with the other tests, so it goes back to its
        // defaults before the one value needed here is set.
        client_config_defaults(&g_client_config);
        g_client_config.font_size = 18;
        gui_ = k_gui_new_ctx(font_);
        ASSERT_NE(gui_, nullptr);
        k_gui_set_display_size(gui_, kW, kH);
        net_ = netw_new(static_cast<size_t>(-1), static_cast<size_t>(-1));
        ASSERT_NE(net_, nullptr);
        // The expected messages carry 1 as their second integer. Without this reset the number
        // would depend on what earlier tests had sent.
        msg_sequence_reset();
        hotbar_ui_init(&hb_, gui_, font_, kW, kH);
    }
    void TearDown() override {
        // The bar goes first: it was initialised with gui_ and holds ids of that context's window
        // and widgets, so the context has to be alive while it closes.
        hotbar_ui_close(&hb_);
        k_gui_destroy_ctx(&gui_);
        netw_free_record(&net_);
    }
    // Looked up by id at each call, because a rebuild replaces the window and changes hb_.window.
    // A pointer kept across an update, a resize or a refresh may no longer be the bar's window.
    K_GUI_WINDOW *window() { return k_gui_get_window(gui_, hb_.window); }
    std::string label(int i) { return wintest::text_of(k_gui_get_widget(gui_, hb_.name_label[i])); }
    std::string tooltip(int id) {
        // A missing widget and a widget without a tooltip both give an empty string, so a
        // comparison with the expected text fails in either case without following a null pointer.
        const K_GUI_WIDGET *w = k_gui_get_widget(gui_, id);
        return w && w->tooltip ? w->tooltip : "";
    }

    ktest::ScopedCwd cwd_{KESTOVA_PACKAGE_DIR};
    K_GUI_CTX *gui_ = nullptr;
    NETWORK *net_ = nullptr;
    HotbarState hb_{};
};

/* ------------------------------------------------------------------ slots and assignments */

TEST_F(Hotbar, IndicesOutsideZeroToEightAreRefusedOnBothSides) {
    // With the nine slots filled, a stray write shows as a difference, and taking the assignment
    // left by the last call brings the pending count to 0, so that a refused index can be seen to
    // leave nothing pending.
    for (int i = 0; i < HOTBAR_SLOTS; ++i) hotbar_ui_set_slot(&hb_, i, HOTBAR_POTION, "minor-health-potion");
    hotbar_ui_take_assign(&hb_, nullptr);
    const HotbarState before = hb_;
    // -1 and 9 are the nearest misses on either side. INT_MIN and INT_MAX are there for code that
    // negates the index or multiplies it before checking the range, since both would overflow.
    for (int index : {-1, -2, -9, -100, INT_MIN, 9, 10, 100, INT_MAX}) {
        SCOPED_TRACE(index);
        hotbar_ui_set_slot(&hb_, index, HOTBAR_SPELL, "Fire/fireball");
        hotbar_ui_set_cooldown(&hb_, index, 5.0f);
        // The whole arrays are compared, not just a neighbour, so an index folded back into the
        // range (9 taken as 0, say) is caught as well.
        EXPECT_EQ(memcmp(hb_.slots, before.slots, sizeof hb_.slots), 0);
        EXPECT_EQ(memcmp(hb_.cooldown, before.cooldown, sizeof hb_.cooldown), 0);
        EXPECT_EQ(hotbar_ui_assign_pending(&hb_), 0);
        const HotbarSlot *s = hotbar_ui_get_slot(&hb_, index);
        EXPECT_EQ(s->kind, HOTBAR_EMPTY);
        EXPECT_STREQ(s->name, "");
    }
    EXPECT_EQ(hotbar_ui_get_slot(nullptr, 0), hotbar_ui_get_slot(&hb_, -1)); /* the shared empty record */
}

TEST_F(Hotbar, TheAssignmentSentIsTheSlotAsItNowStands) {
    // A case plays its steps one after another and sends only once at the end. That is how it
    // shows that a later step replaces the pending assignment instead of queueing behind it.
    struct Step {
        int slot, kind;
        const char *name;
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
        bool connected;
        std::vector<SentMessage> want;
    };
    // 80 characters and the terminator make the 81 that the assertion below pins down. The case
    // that uses it expects the first 63 characters, so the text must stay longer than that to test
    // the cut.
    static const char kLong[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-abcdefghijklmnop";
    static_assert(sizeof kLong == 81);
    const Case cases[] = {
        {"one potion", {{2, HOTBAR_POTION, "minor-health-potion"}}, true,
         {{{MSG_HOTBAR_ASSIGN, 1, 2, HOTBAR_POTION}, {}, {"minor-health-potion"}}}},
        {"an emptied slot", {{2, HOTBAR_POTION, "minor-health-potion"}, {2, HOTBAR_EMPTY, ""}}, true,
         {{{MSG_HOTBAR_ASSIGN, 1, 2, 0}, {}, {""}}}},
        {"a NULL name", {{4, HOTBAR_EMPTY, nullptr}}, true, {{{MSG_HOTBAR_ASSIGN, 1, 4, 0}, {}, {""}}}},
        {"two before the loop takes one", {{1, HOTBAR_SPELL, "Fire/fireball"}, {7, HOTBAR_WEAPON, "short-sword"}}, true,
         {{{MSG_HOTBAR_ASSIGN, 1, 7, HOTBAR_WEAPON}, {}, {"short-sword"}}}},
        {"a name of 80 bytes is cut to 63", {{0, HOTBAR_SKILL, kLong}}, true,
         {{{MSG_HOTBAR_ASSIGN, 1, 0, HOTBAR_SKILL}, {}, {std::string(kLong, 63)}}}},
        {"disconnected", {{3, HOTBAR_POTION, "minor-health-potion"}}, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Slots and message numbers start afresh, which is why each connected case can expect
        // number 1 whatever its place in the table.
        hotbar_ui_init(&hb_, gui_, font_, kW, kH);
        msg_sequence_reset();
        for (const Step &s : c.steps) hotbar_ui_set_slot(&hb_, s.slot, s.kind, s.name);
        // Without a connection the call returns 0 and still consumes the assignment: the next call
        // has a connection and sends nothing. An assignment made offline is therefore dropped, not
        // kept for later.
        EXPECT_EQ(hotbar_ui_send_assign(&hb_, c.connected ? net_ : nullptr), c.connected ? 1 : 0);
        EXPECT_EQ(hotbar_ui_assign_pending(&hb_), 0);
        EXPECT_EQ(hotbar_ui_send_assign(&hb_, net_), 0) << "a taken assignment is never sent again";
        const std::vector<SentMessage> sent = take_sent(net_);
        // The sizes are asserted first because the loop below indexes c.want with the positions of
        // sent.
        ASSERT_EQ(sent.size(), c.want.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].ints, c.want[i].ints);
            EXPECT_EQ(sent[i].strs, c.want[i].strs);
        }
    }
}

TEST_F(Hotbar, AServerFillTakenAtOnceSendsNothing) {
    /* What the spellbook's sync handler does with each of the nine pairs. */
    for (int i = 0; i < HOTBAR_SLOTS; ++i) {
        // Odd slots get a spell and even slots are emptied, so both kinds of fill are covered.
        // Slot 3 is odd, hence the heal expected in it at the end. Taking the assignment after
        // each call with nowhere to put it is what keeps the fill from being echoed to the server.
        hotbar_ui_set_slot(&hb_, i, i % 2 ? HOTBAR_SPELL : HOTBAR_EMPTY, i % 2 ? "Holy/heal" : "");
        hotbar_ui_take_assign(&hb_, nullptr);
    }
    EXPECT_EQ(hotbar_ui_send_assign(&hb_, net_), 0);
    EXPECT_TRUE(take_sent(net_).empty());
    EXPECT_STREQ(hotbar_ui_get_slot(&hb_, 3)->name, "Holy/heal");
}

TEST_F(Hotbar, HitTestFindsTheSlotsAndNotTheGaps) {
    ASSERT_NE(window(), nullptr);
    EXPECT_FLOAT_EQ(window()->x, kBarX);
    EXPECT_FLOAT_EQ(window()->y, kBarY);
    struct Case {
        float dx, dy;
        int want;
    };
    // Cells start every 90 pixels, are 80 wide and 124 high, and include their far edges. So 80 is
    // still slot 0, 80.01 to 89.99 is the gap, and 90 begins slot 1. The last cell starts at 8 x
    // 90 = 720 and ends at 800; 810 would be the start of a tenth cell, which does not exist.
    const Case cases[] = {
        {0, 0, 0},          {0.5f, 60, 0},     {80, 60, 0},        {80.01f, 60, -1}, {85, 60, -1},
        {89.99f, 60, -1},   {90, 60, 1},       {170, 60, 1},       {171, 60, -1},    {720, 60, 8},
        {800, 60, 8},       {800.5f, 60, -1},  {810, 60, -1},      {900, 60, -1},    {40, 124, 0},
        {40, 124.01f, -1},  {40, -0.01f, -1},  {-0.01f, 60, -1},   {450, 124, 5},    {455, 10, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "dx " << c.dx << " dy " << c.dy);
        EXPECT_EQ(hotbar_ui_slot_at(&hb_, kBarX + c.dx, kBarY + c.dy), c.want);
    }
    HotbarState none;
    hotbar_ui_init(&none, nullptr, font_, kW, kH);
    EXPECT_EQ(hotbar_ui_slot_at(&none, kBarX + 10, kBarY + 10), -1) << "no context, no window";
    EXPECT_EQ(hotbar_ui_slot_at(nullptr, kBarX + 10, kBarY + 10), -1);
}

/* ------------------------------------------------------------------ the window */

TEST_F(Hotbar, RebuildsAndResizesReplaceTheWindowInsteadOfAddingOne) {
    // The count is taken before 30 rounds that give the bar three occasions each to rebuild: a
    // dirty update, a resize and a dirty refresh. A single window left behind on one of these
    // paths would raise the count.
    const int windows = wintest::window_count(gui_);
    const int first = hb_.window;
    for (int i = 0; i < 30; ++i) {
        hb_.dirty = 1;
        hotbar_ui_update(&hb_, i, 0.01f);
        // Odd rounds use 1280 x 720 and even ones 1920 x 1080, so from the second round on the
        // resize is a real change of size.
        hotbar_ui_resize(&hb_, i % 2 ? 1280 : kW, i % 2 ? 720 : kH);
        hb_.dirty = 1;
        hotbar_ui_refresh_if_dirty(&hb_);
    }
    EXPECT_EQ(wintest::window_count(gui_), windows);
    EXPECT_NE(hb_.window, first);
    EXPECT_EQ(k_gui_get_window(gui_, first), nullptr);
    ASSERT_NE(window(), nullptr);
    EXPECT_STREQ(window()->title, "Hotbar");
    EXPECT_EQ(window()->flags & K_GUI_WFLAG_NO_TITLEBAR, K_GUI_WFLAG_NO_TITLEBAR);
    EXPECT_EQ(window()->z_order, K_GUI_ZORDER_FIXED);
    EXPECT_FLOAT_EQ(window()->w, HOTBAR_WINDOW_W);
    EXPECT_FLOAT_EQ(window()->h, HOTBAR_WINDOW_H);
    /* 1 custom widget and 3 per slot: the replaced window took its widgets along. */
    EXPECT_EQ(wintest::widgets(gui_, hb_.window).size(), 1u + 3u * HOTBAR_SLOTS);
    // Counting widgets does not show that the ids in hb_ were renewed too. An id left over from a
    // replaced window would find nothing here.
    for (int i = 0; i < HOTBAR_SLOTS; ++i) {
        EXPECT_NE(k_gui_get_widget(gui_, hb_.name_label[i]), nullptr);
        EXPECT_NE(k_gui_get_widget(gui_, hb_.icon_image[i]), nullptr);
        EXPECT_NE(k_gui_get_widget(gui_, hb_.number_label[i]), nullptr);
    }
}

TEST_F(Hotbar, ResizeFollowsTheDefaultOrScalesAMovedBar) {
    // The centred place is 1280 / 2 - 400 = 240. On 960 x 540 the same sum gives 80, yet the bar
    // is expected at 0.
    hotbar_ui_resize(&hb_, 1280, 720);
    EXPECT_FLOAT_EQ(window()->x, 1280 / 2 - 400);
    hotbar_ui_resize(&hb_, 960, 540);
    EXPECT_FLOAT_EQ(window()->x, 0) << "as far left as it goes, to leave the player frame room";
    EXPECT_FLOAT_EQ(window()->y, 4);
    // Moved by writing to the window itself, away from the default place for this size. From 960 x
    // 540 to 1920 x 1080 both sides double, so (300, 100) becomes (600, 200) instead of the
    // centred default.
    window()->x = 300, window()->y = 100; /* the player moved it */
    hotbar_ui_resize(&hb_, 1920, 1080);
    EXPECT_FLOAT_EQ(window()->x, 600);
    EXPECT_FLOAT_EQ(window()->y, 200);
    hb_.dirty = 1;
    hotbar_ui_update(&hb_, 0, 0.1f);
    EXPECT_FLOAT_EQ(window()->x, 600) << "a rebuild keeps the place";
}

TEST_F(Hotbar, AHiddenBarStaysHiddenAndItsCooldownsHold) {
    hotbar_ui_set_cooldown(&hb_, 0, 2.0f);
    hotbar_ui_toggle(&hb_);
    EXPECT_EQ(hb_.visible, 0);
    EXPECT_FALSE(k_gui_window_is_open(gui_, hb_.window));
    // 120 updates of 1/60 s add up to the cooldown's full 2 seconds, so a cooldown that ran while
    // hidden would be close to 0 here, not 2.
    for (int i = 0; i < 120; ++i) hotbar_ui_update(&hb_, 10, 1 / 60.0f);
    EXPECT_FLOAT_EQ(hb_.cooldown[0], 2.0f);
    hotbar_ui_resize(&hb_, 1280, 720);
    hb_.dirty = 1;
    hotbar_ui_refresh_if_dirty(&hb_);
    EXPECT_FALSE(k_gui_window_is_open(gui_, hb_.window)) << "a rebuild does not show a hidden bar";
    hotbar_ui_toggle(&hb_);
    EXPECT_TRUE(k_gui_window_is_open(gui_, hb_.window));
    hotbar_ui_update(&hb_, 10, 0.5f);
    EXPECT_FLOAT_EQ(hb_.cooldown[0], 1.5f);
    // Far more time than the 1.5 seconds left: the cooldown stops at 0 and does not go negative.
    hotbar_ui_update(&hb_, 10, 5.0f);
    EXPECT_FLOAT_EQ(hb_.cooldown[0], 0.0f);
}

TEST_F(Hotbar, ASkillShadeIsFullUntilItsLastSecondAndASpellShrinksAtOnce) {
    hotbar_ui_set_slot(&hb_, 5, HOTBAR_SKILL, "power-strike");
    hotbar_ui_set_cooldown(&hb_, 5, 2500 / 1000.0f); /* as MSG_SKILL_COOLDOWN of 2500 ms sets it */
    hotbar_ui_set_slot(&hb_, 1, HOTBAR_SPELL, "Fire/fireball");
    ASSERT_FLOAT_EQ(spell_def_find("Fire/fireball")->cooldown, 2.0f);
    hotbar_ui_set_cooldown(&hb_, 1, 2.0f);
    const float dt = 1 / 100.0f;
    // 261 steps of 0.01 s run just past the skill's 2.5 s. The shade is read before the step is
    // applied, so frame n sees n steps: at t = 2.0 the skill has 0.5 s left and a shade of 0.5,
    // while the spell is at 0.
    for (int frame = 0; frame <= 260; ++frame) {
        const float t = frame * dt;
        SCOPED_TRACE(t);
        const float skill = hotbar_ui_shade_fraction(&hb_, 5), spell = hotbar_ui_shade_fraction(&hb_, 1);
        // Narrow bands around 1.5, 2.0 and 2.5 s are left unchecked, because the summed float
        // steps may put such a frame on either side of the corner.
        if (t < 1.49f) {
            EXPECT_FLOAT_EQ(skill, 1.0f);
        } else if (t > 1.51f && t < 2.49f) {
            EXPECT_NEAR(skill, 2.5f - t, 1e-3f);
        } else if (t > 2.51f) {
            EXPECT_FLOAT_EQ(skill, 0.0f);
        }
        if (t < 1.99f) {
            EXPECT_NEAR(spell, (2.0f - t) / 2.0f, 1e-3f);
        } else if (t > 2.01f) {
            EXPECT_FLOAT_EQ(spell, 0.0f);
        }
        hotbar_ui_update(&hb_, 100, dt);
    }
    hotbar_ui_set_cooldown(&hb_, 8, 3.0f); /* an empty slot has no definition: seconds, capped */
    EXPECT_FLOAT_EQ(hotbar_ui_shade_fraction(&hb_, 8), 1.0f);
}

TEST_F(Hotbar, LabelsTooltipsAndIconsNameWhatTheSlotHolds) {
    struct Case {
        int kind;
        const char *name, *label;
        bool icon;
        const char *shown; /* in two lines of at most 72 pixels of the 8-pixel built-in font */
    };
    // 72 pixels at 8 per character leave 9 characters a line, so "Health Potion" becomes "Health
    // P.". The label column is the name the tooltip shows, where the undefined scroll is cut to 20
    // characters. Unknown kinds, an empty name and HOTBAR_EMPTY with a name all have to read as an
    // empty slot.
    const Case cases[] = {
        {HOTBAR_POTION, "minor-health-potion", "Minor Health Potion", true, "Minor\nHealth P."},
        {HOTBAR_SPELL, "Fire/fireball", "Fireball", true, "Fireball"},
        {HOTBAR_SKILL, "power-strike", "Power Strike", true, "Power\nStrike"},
        {HOTBAR_WEAPON, "short-sword", "Short Sword", true, "Short\nSword"},
        {HOTBAR_SPELL, HOTBAR_AUTO_ATTACK, "AUTO", false, "AUTO"},
        {HOTBAR_SCROLL, "a-scroll-nobody-defined-anywhere", "a-scroll-nobody-defi", false, "a-scroll-\nnobody-d."},
        {9, "short-sword", "", false, ""},
        {-3, "short-sword", "", false, ""},
        {HOTBAR_POTION, "", "", false, ""},
        {HOTBAR_EMPTY, "short-sword", "", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.name);
        // The cases share slot 3, so each must also clear what the one before left: the
        // auto-attack entry follows the sword and must not keep its icon.
        hotbar_ui_set_slot(&hb_, 3, c.kind, c.name);
        /* Label and tooltips change at once, not at the next refresh. */
        EXPECT_EQ(label(3), c.shown);
        const std::string tip = c.label[0] ? std::string("Slot 4 \u2014 ") + c.label + ". Press 4 to use it."
                                           : "Slot 4 \u2014 empty. Assign a spell, skill or item from its own panel.";
        for (int id : {hb_.name_label[3], hb_.icon_image[3], hb_.number_label[3]}) EXPECT_EQ(tooltip(id), tip);
        const K_GUI_IMAGE_DATA *img =
            static_cast<const K_GUI_IMAGE_DATA *>(k_gui_get_widget(gui_, hb_.icon_image[3])->data);
        EXPECT_EQ(img->bitmap != nullptr, c.icon);
        EXPECT_EQ(hb_.icon[3] != nullptr, c.icon);
    }
    EXPECT_EQ(wintest::text_of(k_gui_get_widget(gui_, hb_.number_label[8])), "9");
}

TEST_F(Hotbar, TranslationsAreUsedOnlyWhenTheirFormatsMatch) {
    ktest::TempDir dir;
    std::filesystem::create_directories(dir.file("assets/locale"));
    ktest::write_file(dir.file("assets/locale/en.json"),
                      "{\"ui.hotbar_ui.tip_slot_empty\": \"%s%s%n\", \"ui.hotbar_ui.tip_slot_fmt\": \"%s%s%n\","
                      " \"ui.hotbar_ui.auto_attack_abbrev\": \"%s%n\"}");
    ktest::write_file(dir.file("assets/locale/de.json"),
                      "{\"ui.hotbar_ui.tip_slot_empty\": \"Platz %d ist leer.\","
                      " \"ui.hotbar_ui.tip_slot_fmt\": \"Platz %d: %s (Taste %d)\"}");
    {
        // Translations are found relative to the working directory, hence the move into the
        // temporary one. The item definitions were loaded for the suite and still resolve. This
        // object is declared after dir, so the old directory is restored before the temporary one
        // is removed.
        ktest::ScopedCwd cwd(dir.path());
        ASSERT_TRUE(cwd.ok());
        ASSERT_EQ(loc_init("en"), 0);
        hotbar_ui_set_slot(&hb_, 0, HOTBAR_SPELL, "Fire/fireball");
        hotbar_ui_set_slot(&hb_, 1, HOTBAR_SPELL, HOTBAR_AUTO_ATTACK);
        EXPECT_EQ(tooltip(hb_.name_label[0]), "Slot 1 \u2014 Fireball. Press 1 to use it.");
        EXPECT_EQ(tooltip(hb_.name_label[2]), "Slot 3 \u2014 empty. Assign a spell, skill or item from its own panel.");
        EXPECT_EQ(label(1), "%s%n") << "a label is shown, never used as a format";
        ASSERT_EQ(loc_init("de"), 0);
        // The slots were set while the first language was loaded. The refresh writes their texts
        // again with the second, whose formats take a number, a name and a number as the default
        // does.
        hotbar_ui_refresh(&hb_);
        EXPECT_EQ(tooltip(hb_.name_label[0]), "Platz 1: Fireball (Taste 1)");
        EXPECT_EQ(tooltip(hb_.name_label[2]), "Platz 3 ist leer.");
    }
    // Translations are global. Dropping them keeps later tests on the default texts.
    loc_shutdown();
}

/* ------------------------------------------------------------------ the scripted server */

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

TEST_F(Hotbar, TheHudSceneCoolsTheSkillSlotAndLogsTheOneAssignmentSent) {
    clienttest::ScriptedServer server("--hud-scene on --account knight:kn1ght-pw");
    ASSERT_TRUE(server.ok()) << server.output();
    NETWORK *conn = nullptr;
    ASSERT_TRUE(client_net_open(&conn, "127.0.0.1", server.port().c_str()));
    netw_start_thr_engine(conn);
    msg_sequence_reset();
    ASSERT_TRUE(client_send_handshake(conn));
    ASSERT_TRUE(msg_send_request(conn, MSG_LOGIN, {}, {}, {"knight", "kn1ght-pw"}));
    ASSERT_TRUE(msg_send_request(conn, MSG_CHUNK_REQUEST, {0, 0}, {}, {"village"})); /* "in the world" */

    hotbar_ui_set_slot(&hb_, 4, HOTBAR_SKILL, "power-strike");
    // A second skill that the scene does not cool. It shows that the cooldown is matched to a slot
    // by its skill and is not given to every skill slot.
    hotbar_ui_set_slot(&hb_, 6, HOTBAR_SKILL, "thick-skin");
    hotbar_ui_take_assign(&hb_, nullptr);
    /* The dispatch reaches the windows through their records together: the hot bar goes in, and
       comes back out with what the scene did to it. */
    auto windows = std::make_unique<WorldWindows>();
    // A copy, window ids included. Until it is copied back, the windows record holds the current
    // state and hb_ is out of date.
    windows->hotbar = hb_;
    CombatHudState &hud = windows->hud;
    combat_hud_init(&hud, nullptr, nullptr, kW, kH);
    entity_manager_init();
    K_CLOCK_SYNC *clock = k_clock_sync_new();
    // The loop ends as soon as the cooldown arrives. The 20-second limit turns a message that
    // never comes into a failed expectation instead of a hanging test.
    const double end = seconds() + 20;
    while (windows->hotbar.cooldown[4] <= 0 && seconds() < end) {
        process_server_messages(conn, clock, seconds(), 7, windows.get(), &test_game());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    hb_ = windows->hotbar;
    EXPECT_FLOAT_EQ(hb_.cooldown[4], 2.5f) << server.output();
    EXPECT_FLOAT_EQ(hb_.cooldown[6], 0.0f) << "another skill's slot";
    // The loop stops at the cooldown, so these values hold only if the scene's level and
    // experience were handled no later than that.
    EXPECT_EQ(hud.level, 3);
    EXPECT_EQ(hud.xp_next, 400);

    /* Two assignments before the loop takes one: the server hears only the second, as it stands. */
    hotbar_ui_set_slot(&hb_, 2, HOTBAR_POTION, "minor-health-potion");
    hotbar_ui_set_slot(&hb_, 4, HOTBAR_EMPTY, "");
    ASSERT_EQ(hotbar_ui_send_assign(&hb_, conn), 1);
    // The server logs the message in its own time, so the test waits for the entry before it
    // counts the messages.
    ASSERT_TRUE(server.wait_for([](const clienttest::ScriptedServer &s) {
        for (const clienttest::Logged &l : s.log())
            if (l.event == "hotbar_assign") return true;
        return false;
    })) << server.output();
    const std::vector<clienttest::Logged> sent = server.messages(MSG_HOTBAR_ASSIGN);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].ints.size(), 4u);
    EXPECT_EQ(sent[0].ints[2], 4);
    EXPECT_EQ(sent[0].ints[3], HOTBAR_EMPTY);
    EXPECT_EQ(sent[0].strings, std::vector<std::string>{""});
    netw_close(&conn);
    k_clock_sync_delete(&clock);
    entity_manager_shutdown();
}

}  // namespace
