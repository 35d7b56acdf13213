/* The Sound settings window without a display: its two percent sliders writing the volumes (the
   music one re-applied to the music gain at once), the file written only when the window closes
   and then read by python3's json module, Escape as the Close button's key, one window at a time
   and the remembered place. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "k_log.h"
#include "music.h"
#include "settings_test_util.h"
#include "sound_ui.h"
#include "window_test_util.h"

namespace {

// The window state is a member and so new for every test. It is set up after the base, which
// provides gui_, and freed before the base takes that down.
class SoundUi : public SettingsWindowTest {
protected:
    void SetUp() override {
        SettingsWindowTest::SetUp();
        sound_ui_init(&ui_, gui_);
    }
    void TearDown() override {
        sound_ui_free(&ui_);
        SettingsWindowTest::TearDown();
    }
    SoundUiState ui_{};
};

TEST_F(SoundUi, ShowBuildsTheCentredWindowWithPercentSliders) {
    // The configuration holds fractions and the sliders percent: 0.25 shows as 25 and 0.5 as 50.
    g_client_config.music_volume = 0.25;
    g_client_config.sfx_volume = 0.5;
    ktest::LogCapture log(6);
    sound_ui_show(&ui_, kDispW, kDispH);
    ASSERT_EQ(sound_ui_is_open(&ui_), 1);
    const K_GUI_WINDOW *w = k_gui_get_window(gui_, ui_.window);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->title, "Sound");
    // The window is 510 by 216, and x and y are its top left corner, so half of the space left
    // over lies on each side.
    EXPECT_FLOAT_EQ(w->x, (kDispW - 510) / 2.0f);
    EXPECT_FLOAT_EQ(w->y, (kDispH - 216) / 2.0f);
    const auto *music = static_cast<K_GUI_SLIDER_DATA *>(k_gui_get_widget(gui_, ui_.music_slider)->data);
    EXPECT_EQ(music->mode, 1);
    EXPECT_DOUBLE_EQ(music->value, 25);
    EXPECT_DOUBLE_EQ(k_gui_slider_get_value(gui_, ui_.sfx_slider), 50);
    EXPECT_NE(wintest::label(gui_, ui_.window, "Volume settings"), nullptr);
    EXPECT_TRUE(log.contains("sound_ui: shown"));
}

TEST_F(SoundUi, MusicToZeroSilencesAtOnceAndTheFileWaitsForClose) {
    // With the master at full, a music gain of 0 can only come from the music slider.
    g_client_config.master_volume = 1.0;
    sound_ui_show(&ui_, kDispW, kDispH);
    wintest::slide(gui_, ui_.music_slider, 0);
    EXPECT_DOUBLE_EQ(g_client_config.music_volume, 0.0);
    EXPECT_FLOAT_EQ(g_music.volume, 0.0f) << "the music gain follows at once";
    wintest::slide(gui_, ui_.sfx_slider, 40);
    EXPECT_DOUBLE_EQ(g_client_config.sfx_volume, 0.4);
    struct stat st;
    // The path is relative to the working directory, and a stat that fails means that the file is
    // not there.
    EXPECT_NE(stat("config/client.json", &st), 0) << "nothing written while the window is open";

    const K_GUI_WIDGET *close = k_gui_get_widget(gui_, ui_.close_button);
    EXPECT_EQ(static_cast<K_GUI_BUTTON_DATA *>(close->data)->keycode, ALLEGRO_KEY_ESCAPE);
    wintest::click(gui_, ui_.close_button);
    // The click only raises a request; the owner has to see it and call hide, and hide is what
    // writes the file.
    ASSERT_EQ(sound_ui_close_requested(&ui_), 1);
    sound_ui_hide(&ui_);
    const auto saved = saved_config();
    using Row = std::pair<std::string, std::string>;
    // Each row is python3's type name and text. Whole values are written without a decimal point,
    // so 0.0 and 1.0 come back as int.
    EXPECT_EQ(saved.at("music_volume"), Row("int", "0"));
    EXPECT_EQ(saved.at("sfx_volume"), Row("float", "0.4"));
    EXPECT_EQ(saved.at("master_volume"), Row("int", "1"));
}

TEST_F(SoundUi, ReopensWhereLeftAndNeverKeepsTwoWindows) {
    const int before = window_count();
    sound_ui_show(&ui_, kDispW, kDispH);
    // A second show while open must replace or reuse the window, so the count rises by one in all.
    sound_ui_show(&ui_, kDispW, kDispH);
    EXPECT_EQ(window_count(), before + 1);
    K_GUI_WINDOW *w = k_gui_get_window(gui_, ui_.window);
    // Stands in for a drag by the player; hide has to read the place before the window goes.
    w->x = 12;
    w->y = 34;
    sound_ui_hide(&ui_);
    EXPECT_EQ(window_count(), before);
    EXPECT_EQ(sound_ui_is_open(&ui_), 0);
    EXPECT_EQ(sound_ui_close_requested(&ui_), 0);
    sound_ui_show(&ui_, kDispW, kDispH);
    // The old pointer belongs to the window that hide removed, so it is fetched again.
    w = k_gui_get_window(gui_, ui_.window);
    EXPECT_FLOAT_EQ(w->x, 12);
    EXPECT_FLOAT_EQ(w->y, 34);
}

}  // namespace
