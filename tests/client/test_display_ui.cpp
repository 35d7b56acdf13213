/* The Display settings window without a display: its layout, each control writing its
   configuration key with the window's clamps (the sRGB ambient lift applied only while sRGB is
   on, the sprite filters switched with temporal anti-aliasing), the saved file as python3's json
   module reads it (numbers where the table has numbers: an MSAA of 3 shows Off and writes 0), one
   window however often it is shown, and the remembered place. */
#include <gtest/gtest.h>

#include <vector>

#include "display_ui.h"
#include "k_log.h"
#include "lighting.h"
#include "settings_test_util.h"
#include "window_test_util.h"

namespace {

// Drives the Display settings window through its real widgets and checks what lands in
// g_client_config, the lighting state, the log and the saved file. The fixture ties a
// DisplayUiState to the gui context of its base, and the tests show the window, work a control by
// the id kept in ui_, and read the result back. Those ids are valid only between display_ui_show
// and display_ui_hide, since hiding sets them to -1. Configuration and lighting are global, so a
// test sets the values it depends on before showing the window.
class DisplayUi : public SettingsWindowTest {
protected:
    // The base goes first because display_ui_init is handed its gui_.
    void SetUp() override {
        SettingsWindowTest::SetUp();
        display_ui_init(&ui_, gui_);
    }
    // Reverse order of SetUp: the window state is freed while the base's context still stands.
    void TearDown() override {
        display_ui_free(&ui_);
        SettingsWindowTest::TearDown();
    }
    // The cast is unchecked and the widget is dereferenced at once, so id must be a combobox of a
    // window that is currently shown.
    K_GUI_COMBOBOX_DATA *combo(int id) {
        return static_cast<K_GUI_COMBOBOX_DATA *>(k_gui_get_widget(gui_, id)->data);
    }
    DisplayUiState ui_{};
};

TEST_F(DisplayUi, ShowBuildsTheCentredPopUpWithItsControls) {
    ktest::LogCapture log(6);
    display_ui_show(&ui_, kDispW, kDispH);
    ASSERT_EQ(display_ui_is_open(&ui_), 1);
    const K_GUI_WINDOW *w = k_gui_get_window(gui_, ui_.window);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->title, "Display");
    // Centring halves what the window leaves free, so 720 and 422 are its full width and height.
    EXPECT_FLOAT_EQ(w->x, (kDispW - 720) / 2.0f);
    EXPECT_FLOAT_EQ(w->y, (kDispH - 422) / 2.0f);
    EXPECT_FLOAT_EQ(w->w, 720);
    EXPECT_EQ(w->z_order, K_GUI_ZORDER_POPUP);
    EXPECT_TRUE(log.contains("display_ui: shown"));
    const K_GUI_WIDGET *close = k_gui_get_widget(gui_, ui_.close_button);
    ASSERT_NE(close, nullptr);
    EXPECT_FLOAT_EQ(close->x, 310);
    EXPECT_FLOAT_EQ(close->y, 352);
    EXPECT_EQ(static_cast<K_GUI_BUTTON_DATA *>(close->data)->keycode, ALLEGRO_KEY_ESCAPE);
    EXPECT_NE(wintest::label(gui_, ui_.window, "World MSAA:"), nullptr);
    EXPECT_EQ(combo(ui_.msaa_combo)->count, 4u);
    // Item 3 stands for factor 4, because the list starts at factor 1 rather than at 0.
    EXPECT_STREQ(combo(ui_.supersample_combo)->items[3].text, "4\u00d7 (diagnostic, 16\u00d7 fillrate)");
    EXPECT_EQ(combo(ui_.vsync_combo)->count, 3u);
    const K_GUI_WIDGET *taa_history = k_gui_get_widget(gui_, ui_.taa_history_slider);
    const auto *sd = static_cast<K_GUI_SLIDER_DATA *>(taa_history->data);
    EXPECT_EQ(sd->mode, 0) << "the plain range, not the percent mode";
    EXPECT_DOUBLE_EQ(sd->max, 0.5);
    EXPECT_STREQ(sd->value_format, "%.2f");
}

TEST_F(DisplayUi, ShowingTwiceBuildsOnceAndHidingRemovesTheWindow) {
    const int before = window_count();
    display_ui_show(&ui_, kDispW, kDispH);
    // The id is kept because a second show must find the open window and leave it, not replace it
    // with a new one under another id.
    const int id = ui_.window;
    display_ui_show(&ui_, kDispW, kDispH);
    EXPECT_EQ(ui_.window, id);
    EXPECT_EQ(window_count(), before + 1);
    display_ui_hide(&ui_);
    EXPECT_EQ(ui_.window, -1);
    EXPECT_EQ(ui_.msaa_combo, -1);
    EXPECT_EQ(window_count(), before) << "a hidden window does not linger in the context";
    // Repeated rounds would let even one window left behind per round add up in the count.
    for (int i = 0; i < 5; ++i) {
        display_ui_show(&ui_, kDispW, kDispH);
        display_ui_hide(&ui_);
    }
    EXPECT_EQ(window_count(), before);
}

TEST_F(DisplayUi, ComboboxesShowTheConfiguredItemAndWriteTheirValues) {
    g_client_config.render_msaa_samples = 3; /* not a sample count the list has */
    // A supported factor of 3 selects item 2, one less than the factor. The vsync value of 7 lies
    // beyond the three items and falls back to item 0.
    g_client_config.render_supersample = 3;
    g_client_config.render_vsync = 7;
    display_ui_show(&ui_, kDispW, kDispH);
    EXPECT_EQ(k_gui_combobox_get_selected(gui_, ui_.msaa_combo), 0) << "Off";
    EXPECT_EQ(k_gui_combobox_get_selected(gui_, ui_.supersample_combo), 2);
    EXPECT_EQ(k_gui_combobox_get_selected(gui_, ui_.vsync_combo), 0);
    struct Case {
        int item, msaa, supersample;
    };
    // MSAA goes through a table of sample counts 0, 2, 4, 8, while supersampling is the item plus
    // one: item 2 gives 4 samples but factor 3.
    const Case cases[] = {{0, 0, 1}, {1, 2, 2}, {2, 4, 3}, {3, 8, 4}};
    for (const Case &c : cases) {
        pick(ui_.msaa_combo, c.item);
        pick(ui_.supersample_combo, c.item);
        EXPECT_EQ(g_client_config.render_msaa_samples, c.msaa) << c.item;
        EXPECT_EQ(g_client_config.render_supersample, c.supersample) << c.item;
    }
    pick(ui_.vsync_combo, 2);
    EXPECT_EQ(g_client_config.render_vsync, 2);
    // The two helpers are also called directly with values outside their lists: 16 samples map to
    // item 0, and an item of -1 gives factor 1, the lowest.
    EXPECT_EQ(display_ui_msaa_item(4), 2);
    EXPECT_EQ(display_ui_msaa_item(16), 0);
    EXPECT_EQ(display_ui_supersample(-1), 1);
}

TEST_F(DisplayUi, AmbientLiftIsClampedAndAppliedOnlyUnderSrgb) {
    lighting_init();
    lighting_set_dark(1);
    // A lift of 1 gives the baseline r1 that the later readings are measured against.
    lighting_set_ambient_lift(1.0f);
    float r1 = 0, g1 = 0, b1 = 0;
    lighting_get_ambient(&r1, &g1, &b1);
    // With an all-black ambient colour, doubling would change nothing and the comparisons below
    // would prove nothing.
    ASSERT_GT(r1 + g1 + b1, 0.0f);
    ASSERT_LT(r1, 0.5f) << "a dark ambient colour that a lift of 2 does not saturate";
    g_client_config.render_srgb = 0;
    display_ui_show(&ui_, kDispW, kDispH);
    wintest::slide(gui_, ui_.lift_slider, 2.0);
    EXPECT_FLOAT_EQ(g_client_config.render_srgb_ambient_lift, 2.0f);
    float r = 0;
    lighting_get_ambient(&r, nullptr, nullptr);
    EXPECT_FLOAT_EQ(r, r1) << "stored only while sRGB is off";
    // From here sRGB is on with 2.0 already stored, yet the ambient colour must stay at the
    // baseline until the slider itself reports a value.
    toggle(ui_.srgb_check, 1);
    EXPECT_EQ(g_client_config.render_srgb, 1);
    lighting_get_ambient(&r, nullptr, nullptr);
    EXPECT_FLOAT_EQ(r, r1) << "turning sRGB on does not apply the lift";
    // The slider is set to the value it already has, and this time its handler passes the lift on:
    // the red part becomes 2 * r1.
    wintest::slide(gui_, ui_.lift_slider, 2.0);
    lighting_get_ambient(&r, nullptr, nullptr);
    EXPECT_NEAR(r, 2 * r1, 1e-5);
    // The stored lift is held between 0.5 and 4.0, so 0.2 is raised to 0.5 and 9.0 is cut to 4.0.
    wintest::slide(gui_, ui_.lift_slider, 0.2);
    EXPECT_FLOAT_EQ(g_client_config.render_srgb_ambient_lift, 0.5f);
    wintest::slide(gui_, ui_.lift_slider, 9.0);
    EXPECT_FLOAT_EQ(g_client_config.render_srgb_ambient_lift, 4.0f);
    // The history weight has its own range of 0 to 0.5: 0.8 ends as 0.5 and -0.1 as 0.
    wintest::slide(gui_, ui_.taa_history_slider, 0.8);
    EXPECT_FLOAT_EQ(g_client_config.render_taa_history_weight, 0.5f);
    wintest::slide(gui_, ui_.taa_history_slider, -0.1);
    EXPECT_FLOAT_EQ(g_client_config.render_taa_history_weight, 0.0f);
    // The lighting state lives outside the fixture, so dark mode and lift are put back for the
    // tests that follow.
    lighting_set_dark(0);
    lighting_set_ambient_lift(1.0f);
}

TEST_F(DisplayUi, TemporalAaSwitchesTheSpriteFiltersAtOnce) {
    display_ui_show(&ui_, kDispW, kDispH);
    // Capturing starts after the window is shown, so the text holds just what the two toggles log.
    ktest::LogCapture log(LOG_INFO);
    toggle(ui_.taa_check, 1);
    EXPECT_EQ(g_client_config.render_taa, 1);
    toggle(ui_.taa_check, 0);
    EXPECT_EQ(g_client_config.render_taa, 0);
    // One copy of the text serves both searches, which makes the two positions comparable as an
    // order in time.
    const std::string text = log.text();
    const size_t linear = text.find("taa: applied MAG=LINEAR to all loaded sprite caches");
    const size_t nearest = text.find("taa: applied MAG=NEAREST to all loaded sprite caches");
    ASSERT_NE(linear, std::string::npos) << text;
    ASSERT_NE(nearest, std::string::npos) << text;
    EXPECT_LT(linear, nearest) << "the switch on, then off";
}

TEST_F(DisplayUi, CloseSavesTheFileThatPythonReadsWithTheTablesTypes) {
    // The invalid 3 already shows as item 0, so picking item 0 below must write 0 even though the
    // selection does not move.
    g_client_config.render_msaa_samples = 3;
    display_ui_show(&ui_, kDispW, kDispH);
    toggle(ui_.fullscreen_check, 1);
    toggle(ui_.camera_snap_check, 1);
    toggle(ui_.taa_check, 1);
    toggle(ui_.skip_prewarm_check, 0);
    pick(ui_.msaa_combo, 0);
    pick(ui_.supersample_combo, 1);
    pick(ui_.vsync_combo, 1);
    // 0.25 is exact in binary, so the float prints as 0.25 in the file without rounding digits.
    wintest::slide(gui_, ui_.taa_history_slider, 0.25);
    // The request is a flag that reading clears: 0 before the click, 1 on the first call after it,
    // then 0 again.
    EXPECT_EQ(display_ui_close_requested(&ui_), 0);
    wintest::click(gui_, ui_.close_button);
    EXPECT_EQ(display_ui_close_requested(&ui_), 1);
    EXPECT_EQ(display_ui_close_requested(&ui_), 0) << "once";
    display_ui_hide(&ui_);
    const auto saved = saved_config();
    using Row = std::pair<std::string, std::string>;
    // A row pairs Python's type name with the value's text, so a boolean written where a number
    // belongs fails even if the value agrees.
    EXPECT_EQ(saved.at("render_msaa_samples"), Row("int", "0"));
    EXPECT_EQ(saved.at("render_supersample"), Row("int", "2"));
    EXPECT_EQ(saved.at("render_vsync"), Row("int", "1"));
    EXPECT_EQ(saved.at("render_taa"), Row("int", "1")) << "a number, not a boolean";
    EXPECT_EQ(saved.at("render_taa_history_weight"), Row("float", "0.25"));
    EXPECT_EQ(saved.at("fullscreen"), Row("bool", "true"));
    EXPECT_EQ(saved.at("render_camera_snap"), Row("bool", "true"));
    EXPECT_EQ(saved.at("skip_asset_prewarm"), Row("bool", "false"));
    // No control touched sRGB here; its key is expected in the file all the same.
    EXPECT_EQ(saved.at("render_srgb"), Row("bool", "false"));
}

TEST_F(DisplayUi, ReopensWhereThePlayerLeftIt) {
    display_ui_show(&ui_, kDispW, kDispH);
    K_GUI_WINDOW *w = k_gui_get_window(gui_, ui_.window);
    // Writing the position straight into the window stands for the player dragging it.
    w->x = 33;
    w->y = 44;
    display_ui_hide(&ui_);
    // On this larger display centring would give (600, 329), so 33 and 44 can come only from the
    // remembered place.
    display_ui_show(&ui_, 1920, 1080);
    // Fetched again because the earlier pointer belonged to the window that hiding removed.
    w = k_gui_get_window(gui_, ui_.window);
    EXPECT_FLOAT_EQ(w->x, 33);
    EXPECT_FLOAT_EQ(w->y, 44);
}

TEST_F(DisplayUi, HooksAreKeptAndNeverTouched) {
    int tile_picker = 7, overlay = 9;
    // Zeroed first, so slots that are not set below read as null.
    int *hooks[DISPLAY_UI_HOOKS] = {};
    hooks[DISPLAY_UI_HOOK_TILE_PICKER] = &tile_picker;
    hooks[DISPLAY_UI_HOOK_ENTITY_OVERLAY] = &overlay;
    display_ui_set_hooks(&ui_, hooks);
    EXPECT_EQ(ui_.hooks[0], &tile_picker);
    // The literal indices 0 and 6 pin the slot numbers behind the names, and 64 bytes pin eight
    // pointers of 8 bytes each.
    EXPECT_EQ(ui_.hooks[6], &overlay);
    EXPECT_EQ(ui_.hooks[1], nullptr);
    EXPECT_EQ(sizeof ui_.hooks, 64u);
    display_ui_show(&ui_, kDispW, kDispH);
    display_ui_hide(&ui_);
    EXPECT_EQ(tile_picker, 7);
    EXPECT_EQ(overlay, 9);
    // A null array clears the slots instead of being read.
    display_ui_set_hooks(&ui_, nullptr);
    EXPECT_EQ(ui_.hooks[0], nullptr);
}

TEST_F(DisplayUi, NothingWithoutAContext) {
    // Declared without an initialiser, so the state rests on what display_ui_init sets even when
    // the context is null.
    DisplayUiState none;
    display_ui_init(&none, nullptr);
    display_ui_show(&none, kDispW, kDispH);
    EXPECT_EQ(display_ui_is_open(&none), 0);
    EXPECT_EQ(display_ui_is_open(nullptr), 0);
    EXPECT_EQ(display_ui_close_requested(nullptr), 0);
}

}  // namespace
