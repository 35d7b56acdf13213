/* The combat HUD without a display (drawing, where a test needs it, goes to a memory bitmap): the
   frames' heights and names by target, windows replaced rather than piled up on target changes
   and resizes, the level texts, a hidden frame that stays hidden; the time texts, the order of
   buffs and debuffs, the clock text and marker kinds as tables; floating texts and bubbles over
   their lifetime; the tooltip's placement at the display's edges; the status column's height,
   its tooltip area and the delay before an effect's tooltip is due; notices; and a locale whose
   formats do not match the defaults. */
#include <gtest/gtest.h>

#include <allegro5/allegro_primitives.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "asset_resolve.h"
#include "combat_hud.h"
#include "game_test_util.h"
#include "hotbar_ui.h"
#include "hud_panel.h"
#include "config.h"
#include "entity_test_util.h"
#include "font_suite.h"
#include "k_cwd_test_util.h"
#include "k_gui_canvas.h"
#include "k_gui_ops.h"
#include "k_test_support.h"
#include "localization.h"
#include "npc_def.h"
#include "state/entity_manager.h"
#include "window_test_util.h"

namespace {

constexpr int kW = 1920, kH = 1080, kLocal = 7, kFs = 18;
// Time as the GUI sees it once SetUp has installed fake_clock. Tests move it forward by hand and
// nothing sets it back between them, so only differences between readings mean anything.
double g_now = 100.0;
double fake_clock() { return g_now; }

// The texts and bubbles live in the shared test game, not in the fixture. Without clearing them a
// test could not count active entries or rely on the first text landing in slot 0.
void clear_tables() {
    for (FloatingText &f : test_game().texts.floating) f = FloatingText{};
    for (SpeechBubble &b : test_game().texts.bubbles) b = SpeechBubble{};
}

int active_texts() {
    int n = 0;
    for (const FloatingText &f : test_game().texts.floating) n += f.active;
    return n;
}

// Gives each test a HUD of its own in a fresh GUI context, with one registered local player and a
// memory bitmap as drawing target. The helpers look windows and widgets up by id each time,
// because the HUD replaces its windows and an old id or pointer goes stale.
class CombatHud : public BuiltinFontSuite {
public:
    static void SetUpTestSuite() {
        BuiltinFontSuite::SetUpTestSuite();
        ASSERT_TRUE(al_init_primitives_addon());
        // Bitmaps created from here on live in ordinary memory, so drawing works without a
        // display.
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    }
    // The order matters. The working directory was changed when cwd_ was constructed, so the
    // assets and NPC definitions are found here. The font size is fixed before the HUD is built
    // because frame heights are computed from it, and the GUI context must exist before
    // combat_hud_init puts windows into it.
    void SetUp() override {
        ASSERT_TRUE(cwd_.ok());
        asset_resolve_init(nullptr);
        ASSERT_GT(npc_defs_load(), 0);
        client_config_defaults(&g_client_config);
        g_client_config.font_size = kFs;
        entity_manager_init();
        entity_manager_register_local(kLocal, 20, 20, 0);
        gui_ = k_gui_new_ctx(font_);
        ASSERT_NE(gui_, nullptr);
        k_gui_set_display_size(gui_, kW, kH);
        combat_hud_init(&hud_, gui_, font_, kW, kH);
        canvas_ = al_create_bitmap(kW, kH);
        ASSERT_NE(canvas_, nullptr);
        al_set_target_bitmap(canvas_);
        clear_tables();
        k_gui_set_clock(fake_clock);
    }
    // Undoes SetUp from the outside in: the HUD is closed while its GUI context still exists, and
    // the bitmap stops being the drawing target before it is destroyed.
    void TearDown() override {
        k_gui_set_clock(nullptr);
        combat_hud_close(&hud_);
        k_gui_destroy_ctx(&gui_);
        al_set_target_bitmap(nullptr);
        al_destroy_bitmap(canvas_);
        entity_manager_shutdown();
    }
    // Uses EXPECT because a fatal gtest assertion can't be used in a function that returns a
    // value. A failed spawn therefore still hands null to the caller.
    ClientEntity *spawn(int eid, int kind) {
        ClientEntity *e = entitytest::spawn_at(eid, 22, 20, kind);
        EXPECT_NE(e, nullptr);
        return e;
    }
    ClientEntity *local() { return entity_manager_get(kLocal); }
    K_GUI_WINDOW *window(int id) { return k_gui_get_window(gui_, id); }
    std::string text(int id) { return wintest::text_of(k_gui_get_widget(gui_, id)); }
    // An absent widget and a widget without a tooltip both give an empty string, so a comparison
    // fails with a readable message instead of a crash.
    std::string tooltip(int id) {
        const K_GUI_WIDGET *w = k_gui_get_widget(gui_, id);
        return w && w->tooltip ? w->tooltip : "";
    }
    // Appends behind the effects already there, so the order of calls is the slot order the tests
    // refer to. There is no bounds check; a test must stay within the entity's status slots.
    void add_status(ClientEntity *e, const char *key, int harmful, int remaining, int stack = 1) {
        StatusEffectSlot &s = e->status[e->status_count++];
        s = StatusEffectSlot{};
        snprintf(s.key, sizeof s.key, "%s", key);
        s.harmful = harmful, s.remaining_ms = s.duration_ms = remaining, s.stack = stack;
    }
    /* The column drawn for a pointer position, as the frame does it. */
    void column_frame(int mx, int my) {
        // The pointer has to be set first: that call clears the hovered effect, and drawing the
        // column then finds it again.
        combat_hud_set_mouse(&hud_, kLocal, mx, my);
        combat_hud_draw_status_column(hud_.status_window, &hud_);
    }

    ktest::ScopedCwd cwd_{KESTOVA_PACKAGE_DIR};
    K_GUI_CTX *gui_ = nullptr;
    CombatHudState hud_{};
    ALLEGRO_BITMAP *canvas_ = nullptr;
};

/* ------------------------------------------------------------------ shared rules */

TEST_F(CombatHud, TimeTextsOfAnEffect) {
    struct Case {
        int ms;
        const char *want;
    };
    // Times are cut, not rounded: 125000 ms is 125 s and shows as 2m, and 59999 ms is still 59s.
    // Anything above zero but under a second shows as <1s, and zero or less gives an empty text.
    const Case cases[] = {{125000, "2m"}, {60000, "1m"}, {59999, "59s"}, {1000, "1s"}, {999, "<1s"},
                          {1, "<1s"},     {0, ""},       {-40, ""}};
    for (const Case &c : cases) {
        // Starts as "x" so that the empty results prove the buffer was written.
        char out[COMBAT_HUD_TIME_SIZE] = "x";
        combat_hud_status_time_text(c.ms, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.ms;
    }
}

TEST_F(CombatHud, BuffsComeFirstDebuffsLastAndOtherValuesAreLeftOut) {
    StatusEffectSlot s[6] = {};
    // Slots 1 and 3 hold buffs (0), slots 0 and 5 debuffs (1). The values 2 and -1 are neither, so
    // four of six remain, and within each group the slot order is kept: 1, 3, 0, 5.
    const int harmful[6] = {1, 0, 2, 0, -1, 1};
    for (int i = 0; i < 6; ++i) s[i].harmful = harmful[i];
    int order[ENTITY_STATUS_MAX];
    ASSERT_EQ(combat_hud_status_order(s, 6, order), 4);
    EXPECT_EQ(std::vector<int>(order, order + 4), (std::vector<int>{1, 3, 0, 5}));
}

TEST_F(CombatHud, ClockTextAndMarkerByHour) {
    struct Case {
        float h;
        const char *clock;
        int marker; /* 0 moon, 1 dawn or dusk, 2 sun */
    };
    // Minutes are cut as well: 0.99 of an hour is 59.4 minutes and reads 59. The marker's
    // boundaries belong to the later phase: 5.0 is already dawn, 6.0 already sun, 18.0 already
    // dusk and 19.0 already moon.
    const Case cases[] = {{0, "00:00", 0},     {4.99f, "04:59", 0},   {5.0f, "05:00", 1},  {5.5f, "05:30", 1},
                          {6.0f, "06:00", 2},  {12.0f, "12:00", 2},   {13.999f, "13:59", 2}, {17.99f, "17:59", 2},
                          {18.0f, "18:00", 1}, {18.5f, "18:30", 1},   {19.0f, "19:00", 0}, {23.99f, "23:59", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.h);
        char out[8];
        combat_hud_clock_text(c.h, out, sizeof out);
        EXPECT_STREQ(out, c.clock);
        EXPECT_EQ(combat_hud_marker_kind(c.h), c.marker);
    }
    /* Any other value is taken within a day first; one that is not a number reads midnight. */
    const std::pair<float, const char *> odd[] = {{24.0f, "00:00"},   {-0.5f, "23:30"}, {49.25f, "01:15"},
                                                 {NAN, "00:00"},     {INFINITY, "00:00"}, {-1e30f, "00:00"}};
    for (const auto &[h, clock] : odd) {
        char out[8] = "x";
        combat_hud_clock_text(h, out, sizeof out);
        EXPECT_STREQ(out, clock) << h;
    }
}

TEST_F(CombatHud, BarColourSwitchesAtOneHalfAndOneQuarter) {
    struct Case {
        float f;
        unsigned char r, g, b;
    };
    // Both limits belong to the lower colour: exactly 0.5 is already yellow and exactly 0.25
    // already red. A negative fraction stays red.
    const Case cases[] = {{1.0f, 50, 200, 50}, {0.51f, 50, 200, 50}, {0.5f, 200, 200, 50}, {0.26f, 200, 200, 50},
                          {0.25f, 200, 50, 50}, {0.0f, 200, 50, 50}, {-0.5f, 200, 50, 50}};
    for (const Case &c : cases) {
        unsigned char r, g, b, a;
        al_unmap_rgba(combat_hud_bar_colour(c.f, 255), &r, &g, &b, &a);
        EXPECT_EQ(std::vector<int>({r, g, b, a}), std::vector<int>({c.r, c.g, c.b, 255})) << c.f;
        /* Below 255 the colour is premultiplied for the client's blender. */
        const ALLEGRO_COLOR half = combat_hud_bar_colour(c.f, 51);
        // 51 / 255 is 0.2, so a red of 200 must come out as 200 / 255 * 0.2, about 0.157, and not
        // as 0.784.
        EXPECT_NEAR(half.r, c.r / 255.0f * 0.2f, 1e-5) << c.f;
        EXPECT_NEAR(half.a, 0.2f, 1e-5) << c.f;
    }
}

/* ------------------------------------------------------------------ frames */

TEST_F(CombatHud, TheTargetFrameHasItsManaRowOnlyForAPlayerOrNpcWithMana) {
    struct Case {
        const char *what;
        int kind, max_mp;
        bool exists;
        float want;
    };
    // The mana row makes the frame 18 pixels higher, 58 instead of 40. Mana alone is not enough:
    // an enemy or an entity of kind 3 with mana keeps the low frame. The last row's entity is
    // never spawned, so the frame must also cope with an id that resolves to nothing.
    const Case cases[] = {
        {"player with mana", 0, 20, true, 58}, {"NPC with mana", 2, 5, true, 58},  {"enemy with mana", 1, 50, true, 40},
        {"player without mana", 0, 0, true, 40}, {"kind 3 with mana", 3, 9, true, 40}, {"gone", 0, 20, false, 40},
    };
    int eid = 3000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new id for each case makes every update a real target change.
        ++eid;
        if (c.exists) spawn(eid, c.kind)->max_mp = c.max_mp;
        combat_hud_update(&hud_, kLocal, eid);
        combat_hud_layout(&hud_);
        ASSERT_NE(window(hud_.target_window), nullptr);
        EXPECT_FLOAT_EQ(window(hud_.target_window)->h, c.want);
        EXPECT_FLOAT_EQ(window(hud_.target_window)->w, 180);
    }
    // Clearing the target also resets the stored ids to -1, so later code can't use the id of a
    // closed window.
    combat_hud_update(&hud_, kLocal, -1);
    EXPECT_EQ(hud_.target_window, -1);
    EXPECT_EQ(hud_.target_name_label, -1);
}

TEST_F(CombatHud, TargetNamesAndTheirColours) {
    // The entities cover the steps by which a name is found: a player's display name, else "Player
    // #" with the id; an NPC definition's name, else the definition id itself; and "Entity #" with
    // the id when there is nothing else.
    ClientEntity *named = spawn(12, 0);
    snprintf(named->display_name, sizeof named->display_name, "%s", "Aria");
    ClientEntity *unnamed = spawn(13, 0);
    unnamed->display_name[0] = '\0';
    snprintf(spawn(2100, 1)->npc_def_id, ENTITY_DEF_ID_SIZE, "%s", "wolf");
    snprintf(spawn(2101, 2)->npc_def_id, ENTITY_DEF_ID_SIZE, "%s", "elder");
    snprintf(spawn(2102, 2)->npc_def_id, ENTITY_DEF_ID_SIZE, "%s", "no-such-npc");
    spawn(2103, 5)->npc_def_id[0] = '\0';
    struct Case {
        int eid;
        const char *name;
        int r, g, b;
    };
    // The colour follows the kind, not the source of the name: 2102 has no known definition yet
    // keeps the colour of a kind 2 entity. Id 4444 was never spawned and looks the same as 2103,
    // whose kind is 5.
    const Case cases[] = {{12, "Aria", 90, 200, 110},          {13, "Player #13", 90, 200, 110},
                          {2100, "Grey Wolf", 255, 220, 150},  {2101, "Elder Marn", 110, 150, 230},
                          {2102, "no-such-npc", 110, 150, 230}, {2103, "Entity #2103", 160, 160, 180},
                          {4444, "Entity #4444", 160, 160, 180}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.eid);
        combat_hud_update(&hud_, kLocal, c.eid);
        EXPECT_EQ(text(hud_.target_name_label), c.name);
        unsigned char r, g, b;
        al_unmap_rgb(k_gui_get_widget(gui_, hud_.target_name_label)->theme.text_normal, &r, &g, &b);
        EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({c.r, c.g, c.b}));
    }
}

TEST_F(CombatHud, TargetChangesAndResizesReplaceTheWindows) {
    spawn(3001, 1);
    spawn(3002, 2);
    combat_hud_update(&hud_, kLocal, 3001);
    // Counted with a target frame already open, so the loop below must end on the same number.
    const int windows = wintest::window_count(gui_);
    const int first_player = hud_.player_window;
    // Targets alternate every turn and the display size every third, so target changes happen both
    // with and without a change of size. Every change rebuilds windows, and one window forgotten
    // per turn would show up as dozens.
    for (int i = 0; i < 40; ++i) {
        combat_hud_update(&hud_, kLocal, i % 2 ? 3001 : 3002);
        combat_hud_resize(&hud_, i % 3 ? kW : 1280, i % 3 ? kH : 720);
    }
    EXPECT_EQ(wintest::window_count(gui_), windows);
    // The old id must resolve to nothing. The count alone could hide a player window that was
    // never replaced.
    EXPECT_EQ(window(first_player), nullptr);
    int titled[4] = {};
    // Equal totals could still mean two of one window and none of another, so each title has to
    // occur exactly once.
    list_foreach(node, gui_->windows) {
        const std::string t = static_cast<K_GUI_WINDOW *>(node->ptr)->title;
        titled[0] += t == "HUD Player", titled[1] += t == "HUD Target";
        titled[2] += t == "Day Night Wheel", titled[3] += t == "Status Effects (column)";
    }
    EXPECT_EQ(std::vector<int>(titled, titled + 4), (std::vector<int>{1, 1, 1, 1}));
}

TEST_F(CombatHud, DefaultPlacesFollowAResizeAndAMovedFrameIsScaled) {
    // 4 * 18 + 53 = 125. The player frame starts at 5 and is 4 * 18 + 44 = 116 high, so it ends at
    // 121 and the next row begins 4 pixels below it.
    const float below = 4 * kFs + 53;
    struct Want {
        int window;
        float x, y;
    };
    for (const Want &w : {Want{hud_.player_window, kW - 236.0f, 5}, Want{hud_.day_night_window, kW - 161.0f, below},
                          Want{hud_.status_window, kW - 236.0f, below}}) {
        ASSERT_NE(window(w.window), nullptr);
        EXPECT_FLOAT_EQ(window(w.window)->x, w.x);
        EXPECT_FLOAT_EQ(window(w.window)->y, w.y);
    }
    EXPECT_FLOAT_EQ(window(hud_.player_window)->w, 220);
    EXPECT_FLOAT_EQ(window(hud_.player_window)->h, 4 * kFs + 44);
    // Moving only x is enough to count as dragged. From then on the window is scaled with the
    // display and no longer put at its default place: 600 * 1280 / 1920 = 400, and y goes from 125
    // to 125 * 720 / 1080, about 83.3. The two untouched windows keep their distance of 236 from
    // the right edge.
    window(hud_.day_night_window)->x = 600; /* dragged */
    combat_hud_resize(&hud_, 1280, 720);
    EXPECT_FLOAT_EQ(window(hud_.player_window)->x, 1280 - 236);
    EXPECT_FLOAT_EQ(window(hud_.status_window)->x, 1280 - 236);
    EXPECT_FLOAT_EQ(window(hud_.day_night_window)->x, 400);
    EXPECT_FLOAT_EQ(window(hud_.day_night_window)->y, below * 720 / 1080);
    spawn(3001, 1);
    combat_hud_update(&hud_, kLocal, 3001);
    EXPECT_FLOAT_EQ(window(hud_.target_window)->x, (1280 - 180) / 2);
    EXPECT_FLOAT_EQ(window(hud_.target_window)->y, HOTBAR_TOP + HOTBAR_WINDOW_H + 4);
}

/* The hot bar, the player frame and the target frame side by side at the top of every display
   from 1024 pixels wide: inside it and over none of the others. */
TEST(HudTopRow, TheBarsFramesStayApartAndInsideTheDisplay) {
    struct Case {
        int w;
        float hotbar_x, player_x;
    };
    // Down to 1100 the player frame stays 236 pixels from the right edge: 1100 - 236 = 864. By
    // then the hot bar has had to give way to the left, to 60. At 1024 the bar has reached 0 and
    // the player frame sits at 804, where its 220 pixels end exactly at the edge.
    const Case cases[] = {{2560, 880, 2324}, {1920, 560, 1684}, {1280, 240, 1044}, {1100, 60, 864}, {1024, 0, 804}};
    for (const Case &c : cases) {
        SCOPED_TRACE("display " + std::to_string(c.w));
        const HudTopRow r = hud_panel_top_row(c.w);
        EXPECT_FLOAT_EQ(r.hotbar_x, c.hotbar_x);
        EXPECT_FLOAT_EQ(r.player_x, c.player_x);
        EXPECT_GE(r.player_x, r.hotbar_x + HOTBAR_WINDOW_W) << "the frame right of slot 9";
        EXPECT_LE(r.player_x + COMBAT_HUD_PLAYER_W, c.w);
        EXPECT_GE(r.target_y, HOTBAR_TOP + HOTBAR_WINDOW_H) << "the target frame under the slots";
        // Compares centres: the target frame follows the hot bar when that moves left, not the
        // middle of the display.
        EXPECT_FLOAT_EQ(r.target_x + COMBAT_HUD_TARGET_W / 2, r.hotbar_x + HOTBAR_WINDOW_W / 2);
    }
}

TEST_F(CombatHud, VitalsLabelsAndLevelTexts) {
    ClientEntity *me = local();
    me->hp = 40, me->max_hp = 90, me->mp = 5, me->max_mp = 30, me->st = 7, me->max_st = 8;
    combat_hud_update(&hud_, kLocal, -1);
    EXPECT_EQ(text(hud_.hp_label), "HP: 40/90");
    EXPECT_EQ(text(hud_.mp_label), "MP: 5/30");
    EXPECT_EQ(text(hud_.st_label), "ST: 7/8");
    // The mana values set above are untouched, so the 0/0 in the mana label shows that a zero
    // health maximum blanks the other vitals too.
    me->max_hp = 0; /* a player without a maximum shows nothing at all */
    combat_hud_update(&hud_, kLocal, -1);
    EXPECT_EQ(text(hud_.hp_label), "HP: 0/0");
    EXPECT_EQ(text(hud_.mp_label), "MP: 0/0");
    struct Case {
        int rebirth, level, xp, next;
        const char *want;
    };
    // An XP target of zero or below means the level is the last one and shows as MAX, whatever the
    // XP is. The rebirth mark appears only for a count above 0.
    const Case cases[] = {{0, 4, 120, 300, "Lv4  XP: 120/300"},   {0, 60, 9, 0, "Lv60  XP: MAX"},
                          {2, 5, 45, 400, "Lv5 [R2]  XP: 45/400"}, {1, 60, 3, -1, "Lv60 [R1]  XP: MAX"}};
    for (const Case &c : cases) {
        // combat_hud_set_level takes no rebirth count, so the [R2] in the text has to come from
        // the value stored by this call.
        combat_hud_set_rebirth(&hud_, c.rebirth);
        combat_hud_set_level(&hud_, c.level, c.xp, c.next);
        EXPECT_EQ(text(hud_.level_label), c.want);
    }
    EXPECT_EQ(tooltip(hud_.hp_label),
              "Health. At zero you die and respawn. Constitution raises the maximum and how fast it comes back.");
}

// A target change and a resize both build new windows, and a new window starts without the old
// one's state. The HUD must therefore remember the hiding itself and apply it after each rebuild;
// the second toggle shows that the frame can still come back.
TEST_F(CombatHud, AHiddenFrameStaysHiddenThroughRebuilds) {
    combat_hud_toggle_player_frame(&hud_);
    EXPECT_FALSE(k_gui_window_is_open(gui_, hud_.player_window));
    spawn(3001, 1);
    combat_hud_update(&hud_, kLocal, 3001); /* a target change rebuilds */
    EXPECT_FALSE(k_gui_window_is_open(gui_, hud_.player_window)) << "its labels would show over nothing";
    combat_hud_resize(&hud_, 1280, 720);
    EXPECT_FALSE(k_gui_window_is_open(gui_, hud_.player_window));
    combat_hud_toggle_player_frame(&hud_);
    EXPECT_TRUE(k_gui_window_is_open(gui_, hud_.player_window));
}

/* ------------------------------------------------------------------ texts over the world */

TEST_F(CombatHud, FloatingTextsLiveOnePointTwoSecondsAndTheThirtyThirdIsDropped) {
    // Adds one text more than there are slots. Each text is its own number, so the loop below can
    // tell that "32", the last, was dropped and that no older text was overwritten.
    for (int i = 0; i < FLOATING_TEXT_SLOTS + 1; ++i) {
        char t[8];
        snprintf(t, sizeof t, "%d", i);
        combat_hud_add_floating_text(1, 2, 0, t, 255, 60, 60);
    }
    EXPECT_EQ(active_texts(), 32);
    for (const FloatingText &f : test_game().texts.floating) EXPECT_STRNE(f.text, "32");
    combat_hud_draw_world_text(font_, 0.5f, 33, 16.5f, 1);
    EXPECT_EQ(active_texts(), 32);
    // Sets two ages on either side of the limit. The next step of 0.25 s brings slot 0 to exactly
    // 1.2 s, which ends it, while slot 1 stays 0.0001 s short and survives.
    test_game().texts.floating[0].age = FLOATING_TEXT_LIFE_SEC - 0.25f; /* the oldest reaches 1.2 s first */
    test_game().texts.floating[1].age = FLOATING_TEXT_LIFE_SEC - 0.25f - 1e-4f;
    combat_hud_draw_world_text(font_, 0.25f, 33, 16.5f, 1);
    EXPECT_EQ(test_game().texts.floating[0].active, 0) << "gone in the frame its age reaches 1.2 s";
    EXPECT_EQ(test_game().texts.floating[1].active, 1);
    EXPECT_EQ(active_texts(), 31);
    // The slot that has just come free is used again, so the new text lands in slot 0.
    combat_hud_add_floating_text(1, 2, 0, "again", 200, 200, 200);
    EXPECT_STREQ(test_game().texts.floating[0].text, "again");
    // The older texts were at 0.75 s or more and now pass the limit. Only "again" is left, at 0.5
    // s.
    combat_hud_draw_world_text(font_, 0.5f, 33, 16.5f, 1); /* the others pass 1.2 s */
    EXPECT_EQ(active_texts(), 1);
    // Five seconds would end any text, so the one still active shows that the call did nothing
    // without a font.
    combat_hud_draw_world_text(nullptr, 5.0f, 33, 16.5f, 1);
    EXPECT_EQ(active_texts(), 1) << "nothing ages without a font";
    char long_text[100];
    // 99 characters are cut to 63. Slot 0 still holds "again", so this text goes into slot 1.
    memset(long_text, 'x', sizeof long_text - 1);
    long_text[99] = '\0';
    combat_hud_add_floating_text(0, 0, 0, long_text, 1, 2, 3);
    EXPECT_EQ(strlen(test_game().texts.floating[1].text), 63u);
}

/* Notices and combat texts that arrive together at one point are drawn a line apart, a text
   that comes once the others have risen away starts at its point, and texts side by side (two
   tiles apart) keep their line. */
TEST_F(CombatHud, FloatingTextsAtOnePointCoverNoneOfEachOther) {
    const float lh = static_cast<float>(al_get_font_line_height(font_));
    // A text's height on the screen relative to its point: the drop moves it down and its age
    // moves it up. Smaller values are higher.
    const auto top = [](const FloatingText &f) { return f.drop - FLOATING_TEXT_RISE_PX * f.age; };
    for (const char *t : {"Can't attack: Safe zone", "Not enough stamina", "Level 50 needed", "12", "MISS"})
        combat_hud_add_floating_text(20, 20, 0, t, 255, 200, 80);
    // A step of 0 seconds draws the texts, which gives each its line, without making them older.
    combat_hud_draw_world_text(font_, 0.0f, 33, 16.5f, 1);
    // On the screen x is (dx - dy) * 33 and y is (dx + dy) * 16.5. An offset of 0.2 and -0.2 is
    // therefore 13.2 pixels to the right at the same height, close enough to collide.
    combat_hud_add_floating_text(20.2f, 19.8f, 0, "MISS", 200, 200, 200); /* a frame later, 13 pixels right */
    combat_hud_draw_world_text(font_, 1 / 60.0f, 33, 16.5f, 1);
    for (int i = 0; i < 6; ++i)
        for (int j = i + 1; j < 6; ++j) {
            SCOPED_TRACE(std::string(test_game().texts.floating[i].text) + " / " + test_game().texts.floating[j].text);
            // Compares every pair of the six, not just neighbours, as a late text could avoid the
            // last one and still cover an earlier one.
            EXPECT_GE(fabsf(top(test_game().texts.floating[i]) - top(test_game().texts.floating[j])), lh - 1e-3f);
        }
    EXPECT_FLOAT_EQ(test_game().texts.floating[0].drop, 0) << "the first at its point";
    combat_hud_draw_world_text(font_, 0.5f, 33, 16.5f, 1);
    // Half a second on, the distance must still be one line. If the drop faded or the speeds
    // differed, texts would slide into each other.
    const float gap = top(test_game().texts.floating[1]) - top(test_game().texts.floating[0]);
    EXPECT_FLOAT_EQ(gap, lh) << "all rise alike";
    clear_tables();
    combat_hud_add_floating_text(20, 20, 0, "30", 255, 60, 60);
    combat_hud_draw_world_text(font_, 0.0f, 33, 16.5f, 1);
    combat_hud_draw_world_text(font_, 0.5f, 33, 16.5f, 1); /* 30 pixels up */
    combat_hud_add_floating_text(20, 20, 0, "31", 255, 60, 60);
    // Two tiles each way give (2 + 2) * 33 = 132 pixels sideways and no change in height, so only
    // the horizontal distance keeps this text from being moved down.
    combat_hud_add_floating_text(22, 18, 0, "MISS", 200, 200, 200); /* 132 pixels to the right */
    combat_hud_draw_world_text(font_, 0.0f, 33, 16.5f, 1);
    EXPECT_FLOAT_EQ(test_game().texts.floating[1].drop, 0) << "the first has risen clear";
    EXPECT_FLOAT_EQ(test_game().texts.floating[2].drop, 0) << "side by side";
}

TEST_F(CombatHud, BubblesOnePerEntityAtMostEightAndGoneAtTheirEnd) {
    ClientEntity *wolf = spawn(2100, 1);
    // The wolf speaks twice and the second text must replace the first. The two bubbles at the
    // same fixed point carry eid -1 and must both stay.
    combat_hud_say(2100, "first", 3, 255, 255, 255);
    combat_hud_say_at(5, 5, 0, "a", 3, 1, 1, 1);
    combat_hud_say(2100, "second", 3, 255, 255, 255);
    combat_hud_say_at(5, 5, 0, "b", 3, 1, 1, 1);
    int wolf_bubbles = 0, fixed = 0;
    for (const SpeechBubble &b : test_game().texts.bubbles) {
        if (!b.active) continue;
        if (b.eid == 2100) {
            ++wolf_bubbles;
            EXPECT_STREQ(b.text, "second");
            EXPECT_FLOAT_EQ(b.x, wolf->x);
        }
        fixed += b.eid == -1;
    }
    EXPECT_EQ(wolf_bubbles, 1);
    EXPECT_EQ(fixed, 2) << "fixed points never replace each other";
    // An id of -1 still makes a bubble and replaces neither fixed one. That makes four with three
    // seconds to live, so only four of the eight fills below find a free slot.
    combat_hud_say(-1, "no entity", 3, 1, 1, 1);
    for (int i = 0; i < 8; ++i) combat_hud_say_at(0, 0, 0, "fill", 1, 1, 1, 1);
    int active = 0;
    for (const SpeechBubble &b : test_game().texts.bubbles) active += b.active;
    EXPECT_EQ(active, SPEECH_BUBBLE_SLOTS);
    // Moved after the bubble was made, so the new x can only come from drawing, which looks the
    // entity up again.
    wolf->x = 30;
    combat_hud_draw_world_text(font_, 0.5f, 33, 16.5f, 1);
    for (const SpeechBubble &b : test_game().texts.bubbles) {
        if (b.active && b.eid == 2100) {
            EXPECT_FLOAT_EQ(b.x, 30) << "a bubble follows its entity";
        }
    }
    combat_hud_draw_world_text(font_, 0.5f, 33, 16.5f, 1); /* the one-second bubbles end */
    active = 0;
    for (const SpeechBubble &b : test_game().texts.bubbles) active += b.active;
    // The four fills had one second and end after two steps of 0.5 s. The wolf's bubble, the two
    // fixed ones and the one without an entity remain.
    EXPECT_EQ(active, 4);
}

TEST_F(CombatHud, NoticesNeedTheLocalPlayer) {
    // Starts the manager again without the local player that SetUp registered. A notice is shown
    // at that player's position, so without one there is nowhere to put it.
    entity_manager_shutdown();
    entity_manager_init();
    combat_hud_notice("Not ready");
    EXPECT_EQ(active_texts(), 0);
    entity_manager_register_local(kLocal, 11, 12, 0);
    combat_hud_notice(nullptr);
    combat_hud_notice("");
    EXPECT_EQ(active_texts(), 0);
    combat_hud_notice("Not ready");
    ASSERT_EQ(active_texts(), 1);
    // The earlier calls with null, an empty text and no player left the table empty, so the notice
    // must be in slot 0.
    const FloatingText &f = test_game().texts.floating[0];
    EXPECT_STREQ(f.text, "Not ready");
    EXPECT_EQ(std::vector<int>({f.r, f.g, f.b}), std::vector<int>({255, 200, 80}));
    EXPECT_FLOAT_EQ(f.x, 11);
    EXPECT_FLOAT_EQ(f.y, 12);
}

TEST_F(CombatHud, TooltipFlipsAtTheRightAndBottomEdgesAndNeverGoesNegative) {
    struct Case {
        int mx, my;
        float bw, th;
        int dw, dh;
        float x, y;
    };
    // The box needs its width plus 14 pixels to the right of the pointer. Once that doesn't fit, x
    // no longer depends on the pointer: 1800 and 1707 both give 1920 - 200 - 2 = 1718. Downwards
    // the limit is the text height plus 26, so 32 makes the 58 in the sums.
    const Case cases[] = {
        {100, 100, 200, 16, 1920, 1080, 114, 114},    /* right of and below the pointer */
        {1800, 100, 200, 16, 1920, 1080, 1718, 114},  /* 1800 + 200 + 14 > 1920: flipped left */
        {1706, 100, 200, 16, 1920, 1080, 1720, 114},  /* exactly fits: 1706 + 214 = 1920 */
        {1707, 100, 200, 16, 1920, 1080, 1718, 114},
        {100, 1050, 200, 32, 1920, 1080, 114, 1034},  /* 1050 + 58 > 1080: above */
        {100, 1022, 200, 32, 1920, 1080, 114, 1036},  /* 1022 + 58 = 1080 fits */
        {10, 10, 500, 16, 300, 20, 0, 0},             /* a box wider than the display: at 0, 0 */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mx << "," << c.my);
        // Starting at -1 makes a coordinate that was never written fail, since no expected value
        // is negative.
        float x = -1, y = -1;
        combat_hud_tooltip_place(c.mx, c.my, c.bw, c.th, c.dw, c.dh, &x, &y);
        EXPECT_FLOAT_EQ(x, c.x);
        EXPECT_FLOAT_EQ(y, c.y);
    }
}

/* ------------------------------------------------------------------ the status column */

TEST_F(CombatHud, TheColumnIsAsHighAsItsEffectsAndItsTipShowsOnlyWhenEmpty) {
    // Drawing sets the window's height, so each expectation needs a frame first. With no effects
    // the column keeps the height of one icon, which gives the tip an area to be hovered.
    column_frame(0, 0);
    EXPECT_FLOAT_EQ(window(hud_.status_window)->h, 64);
    EXPECT_TRUE(k_gui_widget_is_visible(gui_, hud_.status_tip));
    add_status(local(), "haste_basic", 0, 8000);
    add_status(local(), "poison_basic", 1, 61000);
    add_status(local(), "regen_basic", 0, 6000, 3);
    // A harmful value of 7 is neither buff nor debuff, so this effect takes no room. Three remain:
    // 3 * 64 + 2 * 8 = 208.
    add_status(local(), "odd", 7, 6000);
    column_frame(0, 0);
    EXPECT_FLOAT_EQ(window(hud_.status_window)->h, 208);
    EXPECT_FLOAT_EQ(window(hud_.status_window)->w, 64);
    EXPECT_FALSE(k_gui_widget_is_visible(gui_, hud_.status_tip));
}

TEST_F(CombatHud, AnEffectsTooltipIsDueOnlyAfterTheDelayAndNotUnderAWindow) {
    gui_->style.tooltip_delay = 0.5f;
    add_status(local(), "poison_basic", 1, 61000);
    add_status(local(), "haste_basic", 0, 8000);
    // The pointer stays good for the whole test because nothing here changes the target or the
    // size, which would replace the window.
    const K_GUI_WINDOW *col = window(hud_.status_window);
    // Icons are 64 high with a gap of 8, so the second begins 72 below the first. The 30 puts the
    // pointer well inside an icon.
    const int x = static_cast<int>(col->x) + 30, second = static_cast<int>(col->y) + 72 + 30;
    column_frame(x, second); /* drawn second: the debuff, slot 0 */
    EXPECT_EQ(hud_.hovered_status, -1);
    // The wait began with the first frame over the icon: 0.49 s is short of the delay of 0.5, and
    // the next 0.02 brings it to 0.51.
    g_now += 0.49;
    column_frame(x, second);
    EXPECT_EQ(hud_.hovered_status, -1);
    g_now += 0.02;
    column_frame(x, second);
    EXPECT_EQ(hud_.hovered_status, 0);
    // Only the pointer is set here, without drawing, to show that the previous frame's result does
    // not linger.
    combat_hud_set_mouse(&hud_, kLocal, x, second);
    EXPECT_EQ(hud_.hovered_status, -1) << "every frame starts without one";
    column_frame(x, second - 72); /* another effect: the wait starts again */
    EXPECT_EQ(hud_.hovered_status, -1);
    g_now += 0.6;
    column_frame(x, second - 72);
    // The buff is drawn first although it was added second, so the upper icon must report slot 1,
    // not its position in the column.
    EXPECT_EQ(hud_.hovered_status, 1);
    column_frame(x, static_cast<int>(col->y) + 68); /* the 8-pixel gap */
    EXPECT_EQ(hud_.hovered_status, -1);

    // Starts 10 pixels up and left of the column and is 100 wide and high, so it covers the
    // pointer 30 pixels into the first icon.
    const int over = k_gui_add_window(gui_, "Dragged over", col->x - 10, col->y - 10, 100, 100);
    column_frame(x, second - 72);
    g_now += 1.0;
    column_frame(x, second - 72);
    EXPECT_EQ(hud_.hovered_status, -1) << "a window above the column takes the pointer";
    k_gui_close_window(gui_, over);
    // The first frame after the window closes only starts a new wait. The second, a second later,
    // is past the delay.
    column_frame(x, second - 72);
    g_now += 1.0;
    column_frame(x, second - 72);
    EXPECT_EQ(hud_.hovered_status, 1);

    // The pointer has already waited long enough, so only the special meaning of a zero delay can
    // keep the tooltip away.
    gui_->style.tooltip_delay = 0;
    g_now += 5;
    column_frame(x, second - 72);
    EXPECT_EQ(hud_.hovered_status, -1) << "no tooltips at a delay of 0";
}

/* ------------------------------------------------------------------ translations */

TEST_F(CombatHud, TranslationsWithOtherFormatsGiveTheDefaults) {
    // These texts are used as formats. The replacement %s%s%n would make a printf call read
    // integers as pointers and write through one, so each has to be rejected in favour of the
    // built-in default.
    const char *keys[] = {"hp_label",     "mp_label",        "st_label",         "level_xp",
                          "level_max",    "level_rebirth_xp", "level_rebirth_max", "target_entity_fallback",
                          "target_player_fallback", "target_mp", "tip_day_night", "fx_tooltip_stacked"};
    std::string json = "{";
    // The comma is written only when something follows the opening brace, that is, from the second
    // key on.
    for (const char *k : keys) json += std::string(json.size() > 1 ? ", " : "") + "\"ui.combat_hud." + k + "\": \"%s%s%n\"";
    json += "}";
    ktest::TempDir dir;
    std::filesystem::create_directories(dir.file("assets/locale"));
    ktest::write_file(dir.file("assets/locale/en.json"), json);
    {
        // The locale file is looked up relative to the working directory, so the test moves into
        // the temporary one for this block. On leaving it, the package directory is current again.
        ktest::ScopedCwd cwd(dir.path());
        ASSERT_TRUE(cwd.ok());
        ASSERT_EQ(loc_init("en"), 0);
        // Makes sure the hostile texts really were loaded. Otherwise the defaults below would
        // appear simply because no file was found.
        ASSERT_STREQ(loc_get_or("ui.combat_hud.hp_label", "x"), "%s%s%n");
        // A HUD of its own, because the fixture's was built before this locale was loaded and its
        // labels and tooltips would not come from it.
        CombatHudState hud;
        combat_hud_init(&hud, gui_, font_, kW, kH);
        ClientEntity *me = local();
        me->hp = 3, me->max_hp = 4, me->mp = 5, me->max_mp = 6, me->st = 7, me->max_st = 8;
        spawn(14, 0)->display_name[0] = '\0';
        combat_hud_update(&hud, kLocal, 14);
        // The second update has the same target, so it refreshes existing windows where the first
        // had to build them. Both ways must give the default texts.
        combat_hud_update(&hud, kLocal, 14);
        EXPECT_EQ(text(hud.hp_label), "HP: 3/4");
        EXPECT_EQ(text(hud.mp_label), "MP: 5/6");
        EXPECT_EQ(text(hud.st_label), "ST: 7/8");
        EXPECT_EQ(text(hud.target_name_label), "Player #14");
        combat_hud_update(&hud, kLocal, 999);
        EXPECT_EQ(text(hud.target_name_label), "Entity #999");
        const char *levels[] = {"Lv2  XP: 1/9", "Lv2  XP: MAX", "Lv2 [R1]  XP: 1/9", "Lv2 [R1]  XP: MAX"};
        // Counts through the four formats: i / 2 is the rebirth count, 0, 0, 1, 1, and i % 2
        // chooses between an XP target of 9 and the 0 that means MAX.
        for (int i = 0; i < 4; ++i) {
            combat_hud_set_rebirth(&hud, i / 2);
            combat_hud_set_level(&hud, 2, 1, i % 2 ? 0 : 9);
            EXPECT_EQ(text(hud.level_label), levels[i]);
        }
        const std::vector<K_GUI_WIDGET *> wheel = wintest::widgets(gui_, hud.day_night_window, K_GUI_KIND_LABEL);
        ASSERT_EQ(wheel.size(), 1u);
        ASSERT_NE(wheel[0]->tooltip, nullptr);
        // The tooltip is a format too, so the number of minutes in it shows that the default text
        // was used and filled in.
        EXPECT_NE(std::string(wheel[0]->tooltip).find("in about 12 real minutes"), std::string::npos) << wheel[0]->tooltip;
        // TearDown closes the fixture's HUD only, so this one has to be closed here while the GUI
        // context still exists.
        combat_hud_close(&hud);
    }
    loc_shutdown();
}

}  // namespace
