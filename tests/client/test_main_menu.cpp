/* The main menu: the port field's rule against a python3 rendition of strtol; Back, the windows
   it switches, Start and Exit, the saved layout's reset, Escape and the modal Display dialog; the
   volume sliders (the music's at once), the language list (switched and saved at once, English
   alone without locale files), the theme list (recolouring at once, saved with the next save),
   the About dialog and the rebuild on a resize. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config.h"
#include "font_suite.h"
#include "gui_persist.h"
#include "k_cwd_test_util.h"
#include "k_gui.h"
#include "k_gui_ops.h"
#include "k_gui_values.h"
#include "k_log.h"
#include "k_test_support.h"
#include "main_menu.h"
#include "music.h"
#include "render_scale.h"
#include "window_test_util.h"

namespace {

/* Field texts against tests/client/data/port_strtol.py: strtol as python3 renders it, then the
   menu's range rule. */
TEST(MainMenuPort, FieldTextsMatchAPythonRenditionOfStrtol) {
    // The texts cover what strtol skips or stops at: leading space, tab and \v, a sign, trailing
    // letters, a hex prefix. "65535" and "65536" sit on either side of the highest port, and
    // "9223372036854775808" is 2^63, one more than a signed 64-bit long holds.
    const std::vector<std::string> texts = {" 8080", "+80",  "80x", "0",     "65536", "abc",  "99999999999", "65535",
                                            "1",     "-1",   "",    "\t443", " +7",   "- 5",  "0x1F",        "00042",
                                            "+",     "4242", "-0",  "1e3",   " \v22", "9223372036854775808"};
    // One text goes on each line, so a text must not contain a newline itself. The empty text
    // travels as an empty line and still gets its own answer.
    std::string lines;
    for (const std::string &t : texts) lines += t + "\n";
    const std::string out = ktest::run_python_script("client/data/port_strtol.py", "4242", lines);
    std::vector<int> expected;
    // nl marks the end of the current number and nl + 1 the start of the next. The last line needs
    // its newline too, since that is what brings at to out.size() and ends the loop.
    for (size_t at = 0; at < out.size();) {
        const size_t nl = out.find('\n', at);
        expected.push_back(std::stoi(out.substr(at, nl - at)));
        at = nl + 1;
    }
    // Stops here on a short answer, because the loop below indexes expected by the position in
    // texts.
    ASSERT_EQ(expected.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(main_menu_parse_port(texts[i].c_str(), 4242), expected[i]) << "'" << texts[i] << "'";
    // A null pointer cannot be sent through the script, so it is checked directly: it yields the
    // fallback, as unusable text does.
    EXPECT_EQ(main_menu_parse_port(nullptr, 4242), 4242);
}

// A menu built in a temporary working directory, with default settings and a virtual size of 1280
// by 800. Tests drive it through request() and look at its state directly.
class MainMenu : public BuiltinFontSuite {
protected:
    void SetUp() override {
        ASSERT_TRUE(cwd_.ok());
        mkdir("config", 0755);
        // g_client_config is global and several tests change it, so it is put back to the defaults
        // before the menu is built.
        client_config_defaults(&g_client_config);
        main_menu_init(&menu_, font_, 1280, 800);
        ASSERT_NE(menu_.gui, nullptr);
    }
    void TearDown() override { main_menu_free(&menu_); }
    // Raises the flag r and runs one pass of the menu with no event, so the pending request is
    // handled without input. Whatever windows it opens or closes are already changed on return.
    void request(MainMenuRequest r) {
        menu_.requests[r] = 1;
        main_menu_process_event(&menu_, nullptr);
    }
    int windows() const { return static_cast<int>(menu_.gui->windows->nb_items); }

    // The order of these members matters: cwd_ is built from dir_'s path, and since members are
    // destroyed in reverse, cwd_ goes before the directory it points to.
    ktest::TempDir dir_;
    ktest::ScopedCwd cwd_{dir_.path()};
    ktest::LogCapture log_{LOG_DEBUG};
    MainMenuState menu_{};
};

TEST_F(MainMenu, BackTakesHostAndPortAndSavesThem) {
    struct Case {
        const char *host, *port;
        const char *want_host;
        int want_port;
    };
    // The rows run in order on one menu, so each starts from what the row before left. 8080 from
    // the first row is therefore the port that the four unusable ones fall back to, and
    // "play.example.org" is what the empty host keeps.
    const Case cases[] = {
        {"play.example.org", "8080", "play.example.org", 8080},
        {"", "0", "play.example.org", 8080},       /* empty host and port 0 keep the previous */
        {"10.0.0.2", "abc", "10.0.0.2", 8080},
        {"10.0.0.2", "", "10.0.0.2", 8080},
        {"10.0.0.2", "99999999", "10.0.0.2", 8080}, /* the field holds 8 bytes */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + c.port);
        request(MENU_REQ_SETTINGS);
        // Widget and window ids are 0 or more while they exist and -1 when they don't, so this
        // stops before text is written to a field that was not built.
        ASSERT_GE(menu_.host_field, 0);
        k_gui_textarea_set_text(menu_.gui, menu_.host_field, c.host);
        k_gui_textarea_set_text(menu_.gui, menu_.port_field, c.port);
        request(MENU_REQ_BACK);
        EXPECT_STREQ(main_menu_host(&menu_), c.want_host);
        EXPECT_EQ(main_menu_port(&menu_), c.want_port);
        // The file is loaded into a separate config, so the comparison shows what was written to
        // disk and not what g_client_config holds in memory.
        ClientConfig saved;
        client_config_defaults(&saved);
        ASSERT_EQ(client_config_load(&saved, CLIENT_CONFIG_PATH), 0);
        EXPECT_STREQ(saved.server_host, c.want_host);
        EXPECT_EQ(saved.server_port, c.want_port);
    }
}

// The window count must return to its starting value after each round; three rounds make a window
// left behind add up.
TEST_F(MainMenu, SwitchingWindowsLeavesNoOldWindowBehind) {
    const int at_start = windows();
    for (int i = 0; i < 3; ++i) {
        request(MENU_REQ_SETTINGS);
        EXPECT_EQ(menu_.game_menu_window, -1);
        // Reset opens the confirm window and No dismisses it without deleting anything. If it
        // stayed open, the count after Back would be one too high.
        request(MENU_REQ_RESET);
        request(MENU_REQ_NO);
        request(MENU_REQ_BACK);
        EXPECT_EQ(windows(), at_start) << i;
    }
    ALLEGRO_EVENT resize{};
    resize.type = ALLEGRO_EVENT_DISPLAY_RESIZE;
    resize.display.width = 1600;
    resize.display.height = 900;
    // A resize rebuilds the window shown, so the old one has to go as well for the count to hold.
    main_menu_process_event(&menu_, &resize);
    EXPECT_EQ(windows(), at_start);
    EXPECT_EQ(menu_.display_w, 1600);
}

TEST_F(MainMenu, StartAndExitSetTheResult) {
    EXPECT_EQ(main_menu_result(&menu_), MAIN_MENU_NONE);
    request(MENU_REQ_START);
    EXPECT_EQ(main_menu_result(&menu_), MAIN_MENU_START);
    // The result is not locked by the first choice: Exit after Start replaces it.
    request(MENU_REQ_EXIT);
    EXPECT_EQ(main_menu_result(&menu_), MAIN_MENU_EXIT);
    // Both getters accept a null menu and answer with their neutral values.
    EXPECT_EQ(main_menu_result(nullptr), MAIN_MENU_NONE);
    EXPECT_EQ(main_menu_port(nullptr), MAIN_MENU_DEFAULT_PORT);
}

TEST_F(MainMenu, ResetDeletesTheLastAccountsLayout) {
    struct Case {
        const char *what;
        const char *last_login; /* nullptr: no file */
        bool layout_there_after;
        const char *status;
    };
    // The first row ends in \r\n, and both characters must be cut off for the name to lead to
    // gui_knight.json. In the third row a login name exists, so the status is that of a reset, yet
    // the name is refused and the knight's layout stays.
    const Case cases[] = {
        {"saved layout", "knight\r\n", false, "GUI layout reset \u2014 next login uses defaults."},
        {"no last login", nullptr, true, "Nothing to reset (no saved layout)."},
        {"a name leaving the folder", "../knight\n", true, "GUI layout reset \u2014 next login uses defaults."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The first row deletes the layout, so it is written again for each row. The last login is
        // removed first, so that the nullptr row really has no such file.
        ktest::write_file("config/gui_knight.json", "{}");
        unlink("config/last_login.txt");
        if (c.last_login) ktest::write_file("config/last_login.txt", c.last_login);
        request(MENU_REQ_SETTINGS);
        request(MENU_REQ_RESET);
        EXPECT_GE(menu_.confirm_window, 0);
        EXPECT_EQ(main_menu_dialog_shown(&menu_), 1);
        request(MENU_REQ_YES);
        EXPECT_EQ(menu_.confirm_window, -1);
        // access() returns 0 when the file exists, so the left side reads "the layout is still
        // there".
        EXPECT_EQ(access("config/gui_knight.json", F_OK) == 0, c.layout_there_after);
        EXPECT_STREQ(k_gui_label_get_text(menu_.gui, menu_.status_label), c.status);
        request(MENU_REQ_BACK);
    }
}

/* Pointer and key events as the menu's loop hands them over (the display is the context's, NULL). */
ALLEGRO_EVENT mouse_event(ALLEGRO_EVENT_TYPE type, float x, float y) {
    ALLEGRO_EVENT e{};
    e.type = type;
    e.mouse.x = static_cast<int>(x);
    e.mouse.y = static_cast<int>(y);
    // Button 1 is the left button; a plain movement carries 0 because no button is involved.
    e.mouse.button = type == ALLEGRO_EVENT_MOUSE_AXES ? 0u : 1u;
    return e;
}

ALLEGRO_EVENT key_event(ALLEGRO_EVENT_TYPE type, int keycode, int unichar = 0) {
    ALLEGRO_EVENT e{};
    e.type = type;
    e.keyboard.keycode = keycode;
    e.keyboard.unichar = unichar;
    return e;
}

// Sends Allegro events in place of request flags, so hit testing, focus and the modal dialog take
// part in the outcome.
class MainMenuInput : public MainMenu {
protected:
    void send(ALLEGRO_EVENT e) { main_menu_process_event(&menu_, &e); }
    // Clicks the middle of a widget that must be on screen. A failed ASSERT leaves this helper but
    // not the test that called it, so the test goes on without the click.
    void click(int widget) {
        float x, y, w, h;
        ASSERT_EQ(k_gui_widget_screen_rect(menu_.gui, widget, &x, &y, &w, &h), 1) << "widget " << widget << " not shown";
        // The pointer is moved there first, so the press arrives with the widget already under it;
        // press and release at the same spot make the click.
        for (ALLEGRO_EVENT_TYPE t : {ALLEGRO_EVENT_MOUSE_AXES, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, ALLEGRO_EVENT_MOUSE_BUTTON_UP})
            send(mouse_event(t, x + w / 2, y + h / 2));
    }
    // Follows Allegro's order for a typed key: down, char, up. The text is in unichar of the char
    // event, so the fixed keycode X serves for whatever character is passed.
    void type_char(int unichar) {
        send(key_event(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_X));
        send(key_event(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_X, unichar));
        send(key_event(ALLEGRO_EVENT_KEY_UP, ALLEGRO_KEY_X));
    }
};

TEST_F(MainMenuInput, EscapeInSettingsGoesBackToTheGameMenuAndKeepsTheFields) {
    EXPECT_EQ(main_menu_takes_escape(&menu_), 0) << "on the Game Menu Escape ends the program";
    request(MENU_REQ_SETTINGS);
    ASSERT_GE(menu_.host_field, 0);
    EXPECT_EQ(main_menu_takes_escape(&menu_), 1);
    k_gui_textarea_set_text(menu_.gui, menu_.host_field, "play.example.org");
    k_gui_set_focus(menu_.gui, menu_.host_field); /* a focused field does not keep Escape */
    send(key_event(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_ESCAPE));
    EXPECT_EQ(menu_.settings_window, -1);
    EXPECT_GE(menu_.game_menu_window, 0);
    // Escape is used up by going back and must not count as Exit as well.
    EXPECT_EQ(main_menu_result(&menu_), MAIN_MENU_NONE);
    EXPECT_EQ(main_menu_takes_escape(&menu_), 0);
    EXPECT_STREQ(main_menu_host(&menu_), "play.example.org") << "Escape takes the fields as Back does";
}

TEST_F(MainMenuInput, TheDisplayDialogIsModalOverSettings) {
    request(MENU_REQ_SETTINGS);
    k_gui_textarea_set_text(menu_.gui, menu_.host_field, "kept.example.org");
    // The host field gets the focus before the dialog opens, so a typed letter would land in it if
    // the dialog let keys through.
    k_gui_set_focus(menu_.gui, menu_.host_field);
    click(menu_.display_button);
    ASSERT_TRUE(display_ui_is_open(&menu_.display));
    EXPECT_EQ(main_menu_takes_escape(&menu_), 1);

    /* Back lies below the dialog (its lower part shows): a click on it does nothing while the
       dialog is open, and what is typed never reaches the host field beneath. */
    float bx, by, bw, bh;
    ASSERT_EQ(k_gui_widget_screen_rect(menu_.gui, menu_.back_button, &bx, &by, &bw, &bh), 1);
    const K_GUI_WINDOW *dialog = k_gui_get_window(menu_.gui, menu_.display.window);
    ASSERT_NE(dialog, nullptr);
    // The click goes to the middle of Back, which must lie at or below the dialog's bottom edge.
    // Otherwise the dialog itself would be hit and the test would prove nothing about the window
    // beneath.
    ASSERT_GE(by + bh / 2, dialog->y + dialog->h) << "the fixture wants Back outside the dialog";
    click(menu_.back_button);
    EXPECT_GE(menu_.settings_window, 0);
    EXPECT_TRUE(display_ui_is_open(&menu_.display));
    type_char('z');
    EXPECT_STREQ(k_gui_textarea_get_text(menu_.gui, menu_.host_field), "kept.example.org");

    /* Escape is the dialog's (its Close), not the Settings screen's; a second one goes back. */
    send(key_event(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_ESCAPE));
    EXPECT_FALSE(display_ui_is_open(&menu_.display));
    EXPECT_GE(menu_.settings_window, 0);
    // The same click that did nothing above now works, which shows that the open dialog held it
    // back and not a missed target.
    click(menu_.back_button);
    EXPECT_EQ(menu_.settings_window, -1) << "with the dialog closed Back answers again";
    EXPECT_GE(menu_.game_menu_window, 0);
}

TEST(LayoutPath, AccountNamesThatLeaveTheFolderAreRefused) {
    struct Case {
        const char *name;
        const char *path; /* nullptr: refused */
    };
    // Separators of both kinds are refused, as are "." and "..", which name folders. Three dots
    // are an ordinary file name: "config/gui_" + "..." + ".json" gives four dots in a row.
    const Case cases[] = {{"knight", "config/gui_knight.json"},
                          {"", nullptr},
                          {nullptr, nullptr},
                          {"a/b", nullptr},
                          {"a\\b", nullptr},
                          {".", nullptr},
                          {"..", nullptr},
                          {"...", "config/gui_....json"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        char out[GUI_LAYOUT_PATH_SIZE] = "unchanged";
        EXPECT_EQ(make_path(c.name, out), c.path ? 1 : 0);
        if (c.path) {
            EXPECT_STREQ(out, c.path);
        }
    }
    char out[GUI_LAYOUT_PATH_SIZE];
    // With the 11 characters of "config/gui_", the 5 of ".json" and the terminator, this name
    // would need 317 bytes. It is refused, and out becomes an empty string, not a shortened path.
    EXPECT_EQ(make_path(std::string(300, 'n').c_str(), out), 0);
    EXPECT_STREQ(out, "");
}


/* The toolkit's selection of a list row, as a click on it reports it. */
void choose(K_GUI_CTX *gui, int list, int index) {
    K_GUI_WIDGET *w = k_gui_get_widget(gui, list);
    ASSERT_NE(w, nullptr);
    K_GUI_LISTBOX_DATA *d = static_cast<K_GUI_LISTBOX_DATA *>(w->data);
    // The row is marked first and the callback then called by hand with the list's own user data,
    // so the list must have an on_select.
    k_gui_listbox_set_selected(gui, list, index, 1);
    d->on_select(list, index, 1, d->on_select_data);
}

// Copies the row texts into strings, so the result stays valid after the list is rebuilt or
// closed.
std::vector<std::string> rows(K_GUI_CTX *gui, int list) {
    std::vector<std::string> out;
    for (int i = 0; i < k_gui_listbox_get_count(gui, list); ++i) out.push_back(k_gui_listbox_get_item(gui, list, i));
    return out;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failed
// load the test goes on with c as it stands.
ClientConfig saved_config() {
    ClientConfig c;
    client_config_defaults(&c);
    EXPECT_EQ(client_config_load(&c, CLIENT_CONFIG_PATH), 0);
    return c;
}

TEST_F(MainMenu, TheVolumeSlidersShowTheVolumesAndSetThemAtOnceTheMusicsToo) {
    g_client_config.master_volume = 0.5;
    g_client_config.music_volume = 0.6;
    g_client_config.sfx_volume = 0.3;
    // Brings g_music.volume in line with the volumes just set, since assigning to the config does
    // not reach the music by itself.
    music_apply_volume();
    request(MENU_REQ_SETTINGS);
    // The sliders work in percent of the stored fraction: 0.6 shows as 60, and sliding to 40
    // stores 0.4.
    EXPECT_DOUBLE_EQ(k_gui_slider_get_value(menu_.gui, menu_.music_slider), 60);
    EXPECT_DOUBLE_EQ(k_gui_slider_get_value(menu_.gui, menu_.sfx_slider), 30);
    wintest::slide(menu_.gui, menu_.music_slider, 0);
    EXPECT_DOUBLE_EQ(g_client_config.music_volume, 0.0);
    EXPECT_FLOAT_EQ(g_music.volume, 0.0f) << "the music silenced at once";
    wintest::slide(menu_.gui, menu_.music_slider, 40);
    EXPECT_DOUBLE_EQ(g_client_config.music_volume, 0.4);
    // What the music plays at is the product of the two volumes: 0.5 * 0.4 = 0.2.
    EXPECT_FLOAT_EQ(g_music.volume, 0.2f) << "the master volume still applies";
    wintest::slide(menu_.gui, menu_.sfx_slider, 80);
    EXPECT_DOUBLE_EQ(g_client_config.sfx_volume, 0.8);
    EXPECT_FLOAT_EQ(g_music.volume, 0.2f) << "the effects' slider leaves the music alone";
    EXPECT_NE(access(CLIENT_CONFIG_PATH, F_OK), 0) << "a slider saves nothing by itself";
    request(MENU_REQ_BACK);
    const ClientConfig c = saved_config();
    EXPECT_DOUBLE_EQ(c.music_volume, 0.4);
    EXPECT_DOUBLE_EQ(c.sfx_volume, 0.8);
}

/* Two locales in the package, French with the menu's title. */
class MainMenuLocales : public MainMenu {
protected:
    // The locale files are put in place before the menu is built. This works because cwd_ is a
    // member and has switched the directory before SetUp runs.
    void SetUp() override {
        mkdir("assets", 0755);
        mkdir("assets/locale", 0755);
        ktest::write_file("assets/locale/en.json", R"({"_meta":{"lang_name":"English"},"ui.main_menu.title":"Game Menu"})");
        ktest::write_file("assets/locale/fr.json",
                          R"({"_meta":{"lang_name":"Fran\u00e7ais"},"ui.main_menu.title":"Menu du jeu"})");
        MainMenu::SetUp();
    }
    void TearDown() override {
        // The menu is freed while the locale is still loaded. The locale is global state, so it is
        // shut down afterwards to keep it out of the next test.
        MainMenu::TearDown();
        loc_shutdown();
    }
};

TEST_F(MainMenuLocales, ChoosingALanguageSwitchesAndSavesAtOnceAndLaterWindowsSpeakIt) {
    snprintf(g_client_config.active_locale, sizeof g_client_config.active_locale, "%s", "en");
    request(MENU_REQ_SETTINGS);
    EXPECT_EQ(rows(menu_.gui, menu_.language_list), (std::vector<std::string>{"English", "Fran\u00e7ais"}));
    EXPECT_EQ(k_gui_listbox_get_selected(menu_.gui, menu_.language_list), 0) << "the active locale's row";
    choose(menu_.gui, menu_.language_list, 1);
    // A pass without an event gives the menu the chance to act on the choice, as its loop would.
    main_menu_process_event(&menu_, nullptr);
    EXPECT_STREQ(g_client_config.active_locale, "fr");
    EXPECT_STREQ(loc_get_locale(), "fr");
    EXPECT_STREQ(saved_config().active_locale, "fr") << "saved before Back";
    EXPECT_STREQ(k_gui_get_window(menu_.gui, menu_.settings_window)->title, "Settings") << "built before: unchanged";
    request(MENU_REQ_BACK);
    EXPECT_STREQ(k_gui_get_window(menu_.gui, menu_.game_menu_window)->title, "Menu du jeu");
    request(MENU_REQ_SETTINGS);
    EXPECT_EQ(k_gui_listbox_get_selected(menu_.gui, menu_.language_list), 1);
    // The list has two rows, so 7 is out of range and must leave the active locale as it is.
    main_menu_on_language(&menu_, 7); /* past the list: nothing */
    EXPECT_STREQ(g_client_config.active_locale, "fr");
}

TEST_F(MainMenu, WithoutLocaleFilesTheLanguageListOffersEnglishAlone) {
    // "de" has no row in the list, so the selection must fall back to row 0 while the setting
    // itself stays until a row is chosen.
    snprintf(g_client_config.active_locale, sizeof g_client_config.active_locale, "%s", "de");
    request(MENU_REQ_SETTINGS);
    EXPECT_EQ(rows(menu_.gui, menu_.language_list), std::vector<std::string>{"English"});
    EXPECT_EQ(k_gui_listbox_get_selected(menu_.gui, menu_.language_list), 0) << "no row matches: the first";
    choose(menu_.gui, menu_.language_list, 0);
    EXPECT_STREQ(g_client_config.active_locale, "en");
    // This fixture's TearDown frees the menu only, so the test clears the global locale itself.
    loc_shutdown();
}

TEST_F(MainMenu, AThemeRecoloursTheMenuAtOnceAndIsSavedWithTheNextSave) {
    request(MENU_REQ_SETTINGS);
    EXPECT_EQ(rows(menu_.gui, menu_.theme_list), (std::vector<std::string>{"parchment", "classic"}));
    EXPECT_EQ(k_gui_listbox_get_selected(menu_.gui, menu_.theme_list), 0);
    const K_GUI_THEME classic = k_gui_default_theme();
    // Looks the window up anew on each call, so it reads the colour of whichever window is open at
    // that moment.
    auto bg = [&] {
        unsigned char r, g, b, a;
        al_unmap_rgba(k_gui_get_window(menu_.gui, menu_.settings_window)->theme.bg_normal, &r, &g, &b, &a);
        return std::vector<int>{r, g, b, a};
    };
    unsigned char r, g, b, a;
    al_unmap_rgba(classic.bg_normal, &r, &g, &b, &a);
    const std::vector<int> classic_bg = {r, g, b, a};
    // The two themes must differ in this colour, or the equality after the switch would hold
    // without any recolouring.
    ASSERT_NE(bg(), classic_bg) << "parchment first";
    choose(menu_.gui, menu_.theme_list, 1);
    main_menu_process_event(&menu_, nullptr);
    EXPECT_STREQ(g_client_config.theme, "classic");
    EXPECT_EQ(bg(), classic_bg) << "the open window recoloured";
    EXPECT_NE(access(CLIENT_CONFIG_PATH, F_OK), 0) << "not saved yet";
    request(MENU_REQ_BACK);
    EXPECT_STREQ(saved_config().theme, "classic");
    // The list has two themes, so index 5 must leave the setting alone.
    main_menu_on_theme(&menu_, 5); /* no such theme */
    main_menu_process_event(&menu_, nullptr);
    EXPECT_STREQ(g_client_config.theme, "classic");
}

TEST_F(MainMenu, AboutOpensCentredOverTheMenuFollowsAResizeAndClosesOnItsRequest) {
    request(MENU_REQ_ABOUT);
    ASSERT_TRUE(about_ui_is_open(&menu_.about));
    EXPECT_EQ(main_menu_dialog_shown(&menu_), 1);
    // Compares the window's middle with the display's; one pixel of tolerance allows for rounding
    // of the position.
    auto centred = [&](int dw, int dh) {
        const K_GUI_WINDOW *w = k_gui_get_window(menu_.gui, menu_.about.window);
        ASSERT_NE(w, nullptr);
        EXPECT_NEAR(w->x + w->w / 2, dw / 2.0f, 1.0f);
        EXPECT_NEAR(w->y + w->h / 2, dh / 2.0f, 1.0f);
    };
    centred(1280, 800);
    ALLEGRO_EVENT resize{};
    resize.type = ALLEGRO_EVENT_DISPLAY_RESIZE;
    resize.display.width = 1600, resize.display.height = 1000;
    main_menu_process_event(&menu_, &resize);
    ASSERT_TRUE(about_ui_is_open(&menu_.about));
    centred(1600, 1000);
    // Closing is a flag that the menu picks up on its next pass, so the dialog is gone after the
    // call below and not at once.
    menu_.about.close_requested = 1; /* its Close */
    main_menu_process_event(&menu_, nullptr);
    EXPECT_FALSE(about_ui_is_open(&menu_.about));
    EXPECT_EQ(main_menu_dialog_shown(&menu_), 0);
    EXPECT_GE(menu_.game_menu_window, 0) << "the menu beneath stays";
}

TEST_F(MainMenu, AResizeRebuildsTheWindowShownCentredAndDropsUnconfirmedEdits) {
    // Written straight into the menu's state, these stand for values confirmed earlier; a rebuilt
    // Settings window must show them again.
    snprintf(menu_.host, sizeof menu_.host, "%s", "kept.example.org");
    menu_.port = 5000;
    struct Case {
        const char *what;
        bool settings;
        int scale, w, h;
    };
    // The rows share one menu: the first resizes the Game Menu, the second opens Settings, and the
    // third finds it still open. At scale 2 a display of 3840 by 2160 gives a layout of 1920 by
    // 1080.
    const Case cases[] = {{"the Game Menu", false, 1, 1600, 1000}, {"the Settings", true, 1, 1024, 768},
                          {"the Settings at render scale 2", true, 2, 3840, 2160}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.settings && menu_.settings_window < 0) request(MENU_REQ_SETTINGS);
        if (c.settings) {
            // Typed but not confirmed with Back, so the rebuild has to discard both.
            k_gui_textarea_set_text(menu_.gui, menu_.host_field, "typed.example.org");
            k_gui_textarea_set_text(menu_.gui, menu_.port_field, "9999");
        }
        g_render_scale = c.scale;
        ALLEGRO_EVENT resize{};
        resize.type = ALLEGRO_EVENT_DISPLAY_RESIZE;
        resize.display.width = c.w, resize.display.height = c.h;
        main_menu_process_event(&menu_, &resize);
        // The scale is global, so it is restored right after the event, before an ASSERT can leave
        // the test and pass it on to others.
        g_render_scale = 1;
        const int vw = c.w / c.scale, vh = c.h / c.scale;
        EXPECT_EQ(menu_.display_w, vw);
        EXPECT_EQ(menu_.display_h, vh);
        const K_GUI_WINDOW *w = k_gui_get_window(menu_.gui, c.settings ? menu_.settings_window : menu_.game_menu_window);
        ASSERT_NE(w, nullptr);
        EXPECT_NEAR(w->x + w->w / 2, vw / 2.0f, 1.0f);
        EXPECT_NEAR(w->y + w->h / 2, vh / 2.0f, 1.0f);
        if (c.settings) {
            EXPECT_STREQ(k_gui_textarea_get_text(menu_.gui, menu_.host_field), "kept.example.org");
            EXPECT_STREQ(k_gui_textarea_get_text(menu_.gui, menu_.port_field), "5000");
        }
        EXPECT_EQ(c.settings ? menu_.game_menu_window : menu_.settings_window, -1) << "one window at a time";
    }
    // The typed host has not slipped into the confirmed state through any of the rebuilds.
    EXPECT_STREQ(main_menu_host(&menu_), "kept.example.org");
}

}  // namespace
