/* The Interface settings window without a display: the language list (one English row when no
   locale file is there, the active locale selected, a pick saved at once), the theme list (the
   configured name selected, a name it does not know selecting parchment, a pick applied only when
   the game loop applies the pending actions), the tooltip delay (0 turns hover tooltips off at
   once), the layout reset with and without an account, and the saved file as python3's json
   module reads it. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>

#include "client_theme.h"
#include "gui_persist.h"
#include "interface_ui.h"
#include "k_gui_text.h"
#include "k_gui_values.h"
#include "k_log.h"
#include "localization.h"
#include "settings_test_util.h"
#include "window_test_util.h"

namespace {

class InterfaceUi : public SettingsWindowTest {
protected:
    // The base class goes first because it provides the gui_ that the window state is tied to.
    // TearDown runs the other way round, so the state is freed while the base's set-up is still
    // there.
    void SetUp() override {
        SettingsWindowTest::SetUp();
        interface_ui_init(&ui_, gui_);
    }
    void TearDown() override {
        interface_ui_free(&ui_);
        loc_shutdown();
        SettingsWindowTest::TearDown();
    }
    // The cast is not checked, so id must belong to a list box.
    K_GUI_LISTBOX_DATA *list(int id) { return static_cast<K_GUI_LISTBOX_DATA *>(k_gui_get_widget(gui_, id)->data); }
    // Returns the index of the first selected row, or -1 when none is selected.
    int selected(int id) {
        const K_GUI_LISTBOX_DATA *d = list(id);
        for (size_t i = 0; i < d->count; ++i)
            if (d->items[i].selected) return static_cast<int>(i);
        return -1;
    }
    std::string status() { return wintest::text_of(k_gui_get_widget(gui_, ui_.status_label)); }
    // Writes below the scratch directory. The folder must already exist, since a stream that could
    // not be opened drops the text without a word.
    void write(const std::string &rel, const std::string &text) {
        std::ofstream(dir_.file(rel)) << text;
    }
    bool exists(const std::string &rel) { return std::ifstream(dir_.file(rel)).good(); }
    InterfaceUiState ui_{};
};

TEST_F(InterfaceUi, WithoutLocaleFilesTheListHoldsEnglish) {
    ktest::LogCapture log(6);
    interface_ui_show(&ui_, kDispW, kDispH);
    ASSERT_EQ(interface_ui_is_open(&ui_), 1);
    const K_GUI_WINDOW *w = k_gui_get_window(gui_, ui_.window);
    EXPECT_STREQ(w->title, "Interface");
    // The window is centred: half of what the display has left over beside its width of 360, and
    // likewise for the height.
    EXPECT_FLOAT_EQ(w->x, (kDispW - 360) / 2.0f);
    EXPECT_FLOAT_EQ(w->y, (kDispH - INTERFACE_UI_HEIGHT) / 2.0f);
    EXPECT_TRUE(log.contains("interface_ui: shown"));
    ASSERT_EQ(list(ui_.language_list)->count, 1u);
    EXPECT_STREQ(list(ui_.language_list)->items[0].text, "English");
    EXPECT_EQ(selected(ui_.language_list), 0);
    EXPECT_STREQ(interface_ui_locale_code(&ui_, 0), "en");
    // Rows outside the list give null at both ends, so -1 for "nothing selected" can be passed in
    // without a check.
    EXPECT_EQ(interface_ui_locale_code(&ui_, 1), nullptr);
    EXPECT_EQ(interface_ui_locale_code(&ui_, -1), nullptr);
    EXPECT_NE(wintest::label(gui_, ui_.window, "0 ms turns hover tooltips off."), nullptr);
}

TEST_F(InterfaceUi, TheActiveLocaleIsSelectedAndAPickIsSavedAtOnce) {
    ASSERT_EQ(::mkdir(dir_.file("assets").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir_.file("assets/locale").c_str(), 0755), 0);
    write("assets/locale/en.json", R"({"_meta":{"lang_name":"English"}})");
    write("assets/locale/fr.json", R"({"_meta":{"lang_name":"Fran\u00e7ais"}})");
    // Three files but two rows: the editor's own texts are not offered as a language.
    write("assets/locale/editor_en.json", R"({})");
    // The active locale has to be set before the window is shown, as the list picks its row while
    // it is being built.
    strcpy(g_client_config.active_locale, "fr");
    interface_ui_show(&ui_, kDispW, kDispH);
    ASSERT_EQ(list(ui_.language_list)->count, 2u);
    EXPECT_STREQ(list(ui_.language_list)->items[1].text, "Fran\u00e7ais");
    EXPECT_EQ(selected(ui_.language_list), 1);
    select_row(ui_.language_list, 0);
    EXPECT_STREQ(g_client_config.active_locale, "en");
    EXPECT_EQ(status(), "Language saved \u2014 fully applies on next\nlogin.") << "in the label's two lines";
    // saved_config gives each value as a pair of its Python type and its JSON text, which is why
    // the quotes belong to the expected string.
    EXPECT_EQ(saved_config().at("active_locale"), std::make_pair(std::string("str"), std::string("\"en\"")))
        << "saved before the window closes";
}

/* Eight languages in a list that shows a few rows: it opens on the one in use, sorted last
   (the French list used to open with it out of view); the tooltip delay's label, longer in
   French than its 118 pixels, is shown whole and the slider moves right of it. */
TEST_F(InterfaceUi, TheListOpensOnTheLanguageInUseAndTheDelayLabelIsWhole) {
    ASSERT_EQ(::mkdir(dir_.file("assets").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir_.file("assets/locale").c_str(), 0755), 0);
    // Seven languages here and "Zed" below make eight rows, with the one in use at index 7.
    for (const char *code : {"aa", "bb", "cc", "dd", "ee", "ff", "gg"})
        write(std::string("assets/locale/") + code + ".json", std::string(R"({"_meta":{"lang_name":")") + code + "\"}}");
    write("assets/locale/zz.json",
          R"({"_meta":{"lang_name":"Zed"},"ui.interface_ui.tooltip_delay":"D\u00e9lai infobulle :"})");
    strcpy(g_client_config.active_locale, "zz");
    // The configured name alone decides the selected row; the locale must also be loaded here for
    // the window's labels to come out in its words.
    ASSERT_EQ(loc_set_locale("zz"), 0);
    interface_ui_show(&ui_, kDispW, kDispH);
    ASSERT_EQ(list(ui_.language_list)->count, 8u);
    EXPECT_EQ(selected(ui_.language_list), 7);
    const int first = k_gui_listbox_get_scroll(gui_, ui_.language_list);
    EXPECT_GT(first, 0) << "scrolled";
    EXPECT_LE(first, 7);
    const K_GUI_WIDGET *lb = k_gui_get_widget(gui_, ui_.language_list);
    const float row = _listbox_item_height(list(ui_.language_list), font_, &gui_->style);
    // Counts the rows from the first visible one to the selected one, both included. With a first
    // row of 4 that is 4 rows, which together must not be higher than the list.
    EXPECT_LE((7 - first + 1) * row, lb->h) << "the selected row lies inside the list";

    const K_GUI_WIDGET *label = wintest::label(gui_, ui_.window, "D\u00e9lai infobulle :");
    ASSERT_NE(label, nullptr);
    // The label must hold its text plus the padding on both sides; the slider is then checked to
    // start after the label and still end inside the window.
    EXPECT_GE(label->w, _text_width(font_, "D\u00e9lai infobulle :") + 2 * gui_->style.label_padding);
    const K_GUI_WIDGET *slider = k_gui_get_widget(gui_, ui_.delay_slider);
    EXPECT_GE(slider->x, label->x + label->w);
    EXPECT_LE(slider->x + slider->w, INTERFACE_UI_WIDTH) << "inside the window";
}

TEST_F(InterfaceUi, AThemeNameItDoesNotKnowSelectsParchment) {
    // Theme names are compared with their case: "Classic" is unknown and falls back to row 0,
    // while "classic" further down selects row 1.
    strcpy(g_client_config.theme, "Classic");
    interface_ui_show(&ui_, kDispW, kDispH);
    EXPECT_EQ(list(ui_.theme_list)->count, 2u);
    EXPECT_EQ(selected(ui_.theme_list), 0);
    // The window has to be hidden before the second show, because showing it while it is open
    // builds nothing new and the selection would stay as it was.
    interface_ui_hide(&ui_);
    strcpy(g_client_config.theme, "classic");
    interface_ui_show(&ui_, kDispW, kDispH);
    EXPECT_EQ(selected(ui_.theme_list), 1);
}

TEST_F(InterfaceUi, APickedThemeAppliesWithThePendingActionsAndIsSavedOnClose) {
    interface_ui_show(&ui_, kDispW, kDispH);
    // The pick is only noted in theme_pick. interface_ui_apply_pending then changes the
    // configuration and sets the field back to -1, which means that no pick is waiting.
    select_row(ui_.theme_list, 1);
    EXPECT_STREQ(g_client_config.theme, "parchment") << "not inside the toolkit's callback";
    ktest::LogCapture log(6);
    interface_ui_apply_pending(&ui_);
    EXPECT_STREQ(g_client_config.theme, "classic");
    EXPECT_TRUE(log.contains("theme: applied 'classic'"));
    EXPECT_EQ(ui_.theme_pick, -1);
    // The slider works in milliseconds and the configuration in seconds, so 1250 is saved as 1.25.
    wintest::slide(gui_, ui_.delay_slider, 1250);
    EXPECT_EQ(static_cast<K_GUI_BUTTON_DATA *>(k_gui_get_widget(gui_, ui_.close_button)->data)->keycode,
              ALLEGRO_KEY_ESCAPE);
    // The click only raises the close request. The window stays until interface_ui_hide takes it
    // away, and the settings are read back from the file after that.
    wintest::click(gui_, ui_.close_button);
    ASSERT_EQ(interface_ui_close_requested(&ui_), 1);
    interface_ui_hide(&ui_);
    EXPECT_EQ(interface_ui_is_open(&ui_), 0);
    const auto saved = saved_config();
    EXPECT_EQ(saved.at("theme").second, "\"classic\"");
    EXPECT_EQ(saved.at("tooltip_delay_sec"), std::make_pair(std::string("float"), std::string("1.25")));
    EXPECT_EQ(saved.at("active_locale").second, "\"en\"");
}

TEST_F(InterfaceUi, ADelayOfZeroTurnsTooltipsOffAtOnce) {
    interface_ui_show(&ui_, kDispW, kDispH);
    const auto *sd = static_cast<K_GUI_SLIDER_DATA *>(k_gui_get_widget(gui_, ui_.delay_slider)->data);
    EXPECT_DOUBLE_EQ(sd->value, 600) << "0.6 s at the defaults";
    wintest::slide(gui_, ui_.delay_slider, 0);
    // Both copies must change with the slider: the style's delay, which the running interface
    // uses, and the configuration's, which is saved.
    EXPECT_FLOAT_EQ(gui_->style.tooltip_delay, 0.0f);
    EXPECT_FLOAT_EQ(g_client_config.tooltip_delay_sec, 0.0f);
    interface_ui_hide(&ui_);
    const auto saved = saved_config();
    // Compared as a number, so both 0 and 0.0 pass; the type check after it makes sure that the
    // zero was not written as false.
    EXPECT_EQ(std::stod(saved.at("tooltip_delay_sec").second), 0.0);
    EXPECT_NE(saved.at("tooltip_delay_sec").first, "bool");
}

TEST_F(InterfaceUi, ResetDeletesTheAccountsLayoutAndMovesTheWindowsBack) {
    ASSERT_EQ(::mkdir(dir_.file("config").c_str(), 0755), 0);
    write("config/gui_alice.json", "{}");
    const int inv = k_gui_add_window(gui_, "Inventory", 100, 120, 200, 200);
    // The defaults must be captured before the window is moved. The reset then has 100 to go back
    // to; captured one line later it would keep 700.
    client_gui_capture_defaults(gui_);
    k_gui_get_window(gui_, inv)->x = 700;
    interface_ui_set_account_name(&ui_, "alice");
    interface_ui_show(&ui_, kDispW, kDispH);
    // As with the theme, the button only leaves a request. Deleting the file and moving the
    // windows wait for interface_ui_apply_pending, which the two checks of the file around it
    // show.
    wintest::click(gui_, ui_.reset_button);
    EXPECT_TRUE(exists("config/gui_alice.json")) << "not inside the callback";
    interface_ui_apply_pending(&ui_);
    EXPECT_FALSE(exists("config/gui_alice.json"));
    EXPECT_FLOAT_EQ(k_gui_get_window(gui_, inv)->x, 100);
    EXPECT_EQ(status(), "GUI layout reset to defaults.");
}

TEST_F(InterfaceUi, ResetWithoutAnAccountOrWithAForgedNameDeletesNothing) {
    ASSERT_EQ(::mkdir(dir_.file("config").c_str(), 0755), 0);
    write("gui_x.json", "{}");
    // This is the file name that an empty account name would lead to. With no account set, the
    // reset must report that there is nothing to do and leave the file alone.
    write("config/gui_.json", "{}");
    interface_ui_show(&ui_, kDispW, kDispH);
    wintest::click(gui_, ui_.reset_button);
    interface_ui_apply_pending(&ui_);
    EXPECT_EQ(status(), "Nothing to reset (no saved layout).");
    EXPECT_TRUE(exists("config/gui_.json"));
    interface_ui_set_account_name(&ui_, "../gui_x");
    wintest::click(gui_, ui_.reset_button);
    interface_ui_apply_pending(&ui_);
    EXPECT_TRUE(exists("gui_x.json")) << "a name leaving config/ is refused";
}

TEST_F(InterfaceUi, ShowingTwiceBuildsOnceAndHidingRemovesTheWindow) {
    // Counted before the first show, so that windows made by the set-up do not matter.
    const int before = window_count();
    interface_ui_show(&ui_, kDispW, kDispH);
    interface_ui_show(&ui_, kDispW, kDispH);
    EXPECT_EQ(window_count(), before + 1);
    interface_ui_hide(&ui_);
    EXPECT_EQ(window_count(), before);
    // A null state is accepted: showing does nothing, and both questions are answered with 0.
    interface_ui_show(nullptr, kDispW, kDispH);
    EXPECT_EQ(interface_ui_is_open(nullptr), 0);
    EXPECT_EQ(interface_ui_close_requested(nullptr), 0);
}

}  // namespace
