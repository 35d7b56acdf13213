/*
 * Runs the menu shown before login: a Game Menu window and a Settings window that replace each
 * other, with confirm, display and about dialogs on top. Button callbacks just raise flags in the
 * requests array of the menu record, and main_menu_process_event acts on them after the GUI has
 * handled the event, so windows are removed and built outside the callbacks. Slider and list
 * callbacks go through the main_menu_on_ functions, which change the global configuration or, for
 * a theme, note a pending index. The caller feeds events, draws, and reads the result, host and
 * port. main_menu_init must run first and main_menu_free last.
 */
#include "main_menu.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client_theme.h"
#include "def_table.h"
#include "gui_persist.h"
#include "interface_ui.h"
#include "k_gui_ops.h"
#include "k_gui_values.h"
#include "k_log.h"
#include "loading_screen.h"
#include "music.h"
#include "render_scale.h"
#include "screen_gui.h"

namespace {

// Sizes are in the same virtual pixels as display_w and display_h; the fixed widget coordinates
// below are laid out for them, so a changed size needs the positions changed too.
constexpr int game_menu_w = 280, game_menu_h = 270;
constexpr int settings_w = 480, settings_h = 510;
constexpr int confirm_w = 360, confirm_h = 140;
constexpr int port_max = 65535;

// One instantiation per request number, so the buttons share this code and need no user data
// beyond the menu record. Removing a window here would pull it away while its own button's
// callback is still running; the flag puts that off until the event call has returned.
template <int R>
void request_cb(int, void *user) {
    static_cast<MainMenuState *>(user)->requests[R] = 1;
}

void music_cb(int, double value, void *user) { main_menu_on_music(static_cast<MainMenuState *>(user), value); }
void sfx_cb(int, double value, void *user) { main_menu_on_sfx(static_cast<MainMenuState *>(user), value); }
// Rows losing their selection are ignored, so a switch from one language to another acts once, for
// the new row.
void language_cb(int, int index, int selected, void *user) {
    if (selected) main_menu_on_language(static_cast<MainMenuState *>(user), index);
}
void theme_cb(int, int index, int selected, void *user) {
    if (selected) main_menu_on_theme(static_cast<MainMenuState *>(user), index);
}

// Reads and clears in one step, so a press is acted on once and does not come back with the next
// event.
int take(MainMenuState *m, MainMenuRequest r) {
    const int was = m->requests[r];
    m->requests[r] = 0;
    return was;
}

// Safe to call with an id of -1 or without a GUI. It resets the window's id alone; the ids of
// widgets inside the window go stale, so callers clear those with the matching clear function.
void remove_window(MainMenuState *m, int *id) {
    if (m->gui && *id >= 0) k_gui_remove_window(m->gui, *id);
    *id = -1;
}

void clear_game_menu_ids(MainMenuState *m) {
    m->game_menu_window = m->start_button = m->settings_button = m->about_button = m->exit_button = -1;
}

// The ids here are tested with >= 0 elsewhere, so -1, not 0, has to stand for an absent widget.
void clear_settings_ids(MainMenuState *m) {
    m->settings_window = m->host_field = m->port_field = m->music_slider = m->sfx_slider = -1;
    m->language_list = m->theme_list = m->back_button = m->display_button = m->reset_button = m->status_label = -1;
}

// The English text is the fallback when the key has no translation. A null tip_key means no
// tooltip, as for Back and No. The menu record becomes the callback's user pointer, so it must
// stay at the same address while the window lives.
int add_button(MainMenuState *m, int window, const char *key, const char *english, float x, float y, float w, float h,
               K_GUI_CLICK_FN fn, const char *tip_key, const char *tip) {
    const int id = k_gui_add_button(m->gui, window, loc_get_or(key, english), x, y, w, h, K_GUI_SHAPE_ROUNDED, fn, m);
    if (id >= 0 && tip_key) k_gui_widget_set_tooltip(m->gui, id, loc_get_or(tip_key, tip));
    return id;
}

// Serves the first build, the return from Settings and the rebuild after a resize, hence the
// removal of an earlier window first. If no window can be made, the ids stay -1.
void build_game_menu(MainMenuState *m) {
    remove_window(m, &m->game_menu_window);
    clear_game_menu_ids(m);
    m->game_menu_window = screen_gui_centred_window(m->gui, loc_get_or("ui.main_menu.title", "Game Menu"), m->display_w,
                                                    m->display_h, game_menu_w, game_menu_h, K_GUI_WFLAG_FIXED);
    if (m->game_menu_window < 0) return;
    const int w = m->game_menu_window;
    m->start_button = add_button(m, w, "ui.main_menu.start", "Start", 40, 20, 200, 36, request_cb<MENU_REQ_START>,
                                 "ui.main_menu.tip_start", "Connect to the server set in Settings and log in. [Enter]");
    k_gui_button_set_keycode(m->gui, m->start_button, ALLEGRO_KEY_ENTER, 0);
    m->settings_button =
        add_button(m, w, "ui.main_menu.settings", "Settings", 40, 70, 200, 36, request_cb<MENU_REQ_SETTINGS>,
                   "ui.main_menu.tip_settings", "Server address, volumes, language, theme and display options.");
    m->about_button = add_button(m, w, "ui.main_menu.about", "About", 40, 120, 200, 36, request_cb<MENU_REQ_ABOUT>,
                                 "ui.main_menu.tip_about", "Game and protocol version, and the licence summary.");
    m->exit_button = add_button(m, w, "ui.main_menu.exit", "Exit", 40, 170, 200, 36, request_cb<MENU_REQ_EXIT>,
                                "ui.main_menu.tip_exit", "Close the game.");
}

void add_settings_label(MainMenuState *m, const char *key, const char *english, float y) {
    k_gui_add_label(m->gui, m->settings_window, loc_get_or(key, english), 14, y, 110, 18, K_GUI_ALIGN_LEFT);
}

// The configuration keeps volumes as fractions and the slider works in percent. Rounding matters:
// 0.29 * 100 comes out just below 29 in floating point, and cutting it off would show 28.
int add_volume_slider(MainMenuState *m, float y, double volume, K_GUI_SLIDER_FN fn, const char *tip_key,
                      const char *tip) {
    const int id = k_gui_add_slider(m->gui, m->settings_window, 130, y, 272, 28, 0, 100, std::lround(volume * 100.0), 1,
                                    fn, m);
    if (id < 0) return -1;
    k_gui_slider_set_show_value(m->gui, id, 1);
    k_gui_widget_set_tooltip(m->gui, id, loc_get_or(tip_key, tip));
    return id;
}

// Fills the list and locale_codes together; locale_count is the bound main_menu_on_language checks
// a row index against before it reads a code.
void fill_language_list(MainMenuState *m) {
    m->locale_count = interface_ui_fill_language_list(m->gui, m->language_list, m->locale_codes, m->locale_names,
                                                      MAIN_MENU_LOCALES_MAX,
                                                      loc_get_or("ui.main_menu.lang_english", "English"));
}

// Builds the window from current values: host and port from the menu record, volumes and theme
// from the configuration. Clearing the ids before the window is made means a failure leaves them
// at -1 and not pointing into the removed window.
void build_settings(MainMenuState *m) {
    remove_window(m, &m->settings_window);
    clear_settings_ids(m);
    m->settings_window = screen_gui_centred_window(m->gui, loc_get_or("ui.main_menu.settings", "Settings"),
                                                   m->display_w, m->display_h, settings_w, settings_h, K_GUI_WFLAG_FIXED);
    if (m->settings_window < 0) return;
    K_GUI_CTX *g = m->gui;
    const int w = m->settings_window;

    add_settings_label(m, "ui.main_menu.server_host", "Server Host:", 10);
    // The limit is one below the configuration's host size, which leaves room for the terminating
    // zero.
    m->host_field = k_gui_add_textarea(g, w, 130, 8, 336, 22, 0, CLIENT_CONFIG_HOST_SIZE - 1, nullptr, nullptr);
    k_gui_textarea_set_text(g, m->host_field, m->host);
    k_gui_textarea_set_placeholder(g, m->host_field, loc_get_or("ui.main_menu.hint_host", "host name or IP address"));
    k_gui_widget_set_tooltip(g, m->host_field,
                             loc_get_or("ui.main_menu.tip_host", "Address of the game server to connect to. "
                                                                 "\"localhost\" is a server on this machine."));
    add_settings_label(m, "ui.main_menu.server_port", "Server Port:", 42);
    m->port_field = k_gui_add_textarea(g, w, 130, 40, 110, 22, 0, MAIN_MENU_PORT_FIELD_MAX, nullptr, nullptr);
    char port[16];
    snprintf(port, sizeof port, "%d", m->port);
    k_gui_textarea_set_text(g, m->port_field, port);
    k_gui_textarea_set_placeholder(g, m->port_field, loc_get_or("ui.main_menu.hint_port", "port"));
    k_gui_widget_set_tooltip(g, m->port_field,
                             loc_get_or("ui.main_menu.tip_port", "TCP port the server listens on. Leave it alone "
                                                                 "unless the operator told you otherwise."));

    add_settings_label(m, "ui.main_menu.music", "Music:", 82);
    m->music_slider = add_volume_slider(m, 78, g_client_config.music_volume, music_cb, "ui.main_menu.tip_music",
                                        "Background-music volume. 0 % silences the soundtrack.");
    add_settings_label(m, "ui.main_menu.sfx", "SFX:", 120);
    m->sfx_slider = add_volume_slider(m, 116, g_client_config.sfx_volume, sfx_cb, "ui.main_menu.tip_sfx",
                                      "Volume of spells, hits, footsteps and every other sound effect.");

    add_settings_label(m, "ui.main_menu.language", "Language:", 156);
    m->language_list = k_gui_add_listbox(g, w, 130, 176, 336, 60, K_GUI_SELECT_SINGLE, language_cb, m);
    k_gui_widget_set_tooltip(g, m->language_list,
                             loc_get_or("ui.main_menu.tip_language", "Language of the interface and of the game's own "
                                                                     "text. Fully applies at the next login."));
    fill_language_list(m);

    add_settings_label(m, "ui.main_menu.theme", "Theme:", 244);
    m->theme_list = k_gui_add_listbox(g, w, 130, 264, 336, 60, K_GUI_SELECT_SINGLE, theme_cb, m);
    k_gui_widget_set_tooltip(g, m->theme_list,
                             loc_get_or("ui.main_menu.tip_theme", "Colour scheme of every window and button. "
                                                                  "Applies at once."));
    // Rows are added in theme index order, so the row number theme_cb receives can be used
    // directly as a theme index.
    for (int i = 0; i < client_theme_count(); ++i) k_gui_listbox_add_item(g, m->theme_list, client_theme_name(i));
    k_gui_listbox_set_selected(g, m->theme_list, client_theme_index(g_client_config.theme), 1);

    m->reset_button = add_button(m, w, "ui.main_menu.reset_gui", "Reset GUI layout", 140, 336, 200, 32,
                                 request_cb<MENU_REQ_RESET>, "ui.main_menu.tip_reset_gui",
                                 "Put every panel back where it started, discarding your saved window layout.");
    m->display_button = add_button(m, w, "ui.main_menu.display", "Display...", 140, 376, 200, 32,
                                   request_cb<MENU_REQ_DISPLAY>, "ui.main_menu.tip_display",
                                   "Resolution, fullscreen and render quality. Most of it only takes effect the next "
                                   "time you launch the game.");
    // Starts empty and is filled by set_status with the outcome of a layout reset; a rebuild of
    // the window empties it again.
    m->status_label = k_gui_add_label(g, w, "", 10, 414, 460, 18, K_GUI_ALIGN_CENTER);
    m->back_button = add_button(m, w, "ui.main_menu.back", "Back", 180, 440, 120, 32, request_cb<MENU_REQ_BACK>,
                                nullptr, nullptr);
}

// Opened over Settings by the reset button and built again after a resize. The ids of Yes and No
// are not kept, because they act through request flags and go with the window.
void build_confirm(MainMenuState *m) {
    remove_window(m, &m->confirm_window);
    m->confirm_window = screen_gui_centred_window(m->gui, loc_get_or("ui.main_menu.confirm_title", "Confirm"),
                                                  m->display_w, m->display_h, confirm_w, confirm_h, K_GUI_WFLAG_FIXED);
    if (m->confirm_window < 0) return;
    const int w = m->confirm_window;
    // Popup order keeps the question above the Settings window it was opened from.
    k_gui_window_set_zorder(m->gui, w, K_GUI_ZORDER_POPUP, 0);
    k_gui_add_label(m->gui, w, loc_get_or("ui.main_menu.reset_confirm_text", "Reset all HUD positions to defaults?"), 10,
                    25, 340, 20, K_GUI_ALIGN_CENTER);
    add_button(m, w, "ui.main_menu.yes", "Yes", 70, 90, 100, 30, request_cb<MENU_REQ_YES>, "ui.main_menu.tip_reset_yes",
               "Move every panel back to its default place. Your saved layout is gone and cannot be brought back.");
    const int no = add_button(m, w, "ui.main_menu.no", "No", 190, 90, 100, 30, request_cb<MENU_REQ_NO>, nullptr, nullptr);
    // While this dialog is open main_menu_process_event does not turn Escape into Back, so the key
    // reaches the GUI and answers No.
    k_gui_button_set_keycode(m->gui, no, ALLEGRO_KEY_ESCAPE, 0);
}

/* Back: the fields' host and port become the record's and the configuration's, which is saved. */
void take_settings(MainMenuState *m) {
    const char *host = k_gui_textarea_get_text(m->gui, m->host_field);
    // An emptied field keeps the previous host, so the record does not end up with an empty one
    // through Back.
    if (host[0]) def_copy_text(m->host, sizeof m->host, host);
    const char *port = k_gui_textarea_get_text(m->gui, m->port_field);
    if (port[0]) m->port = main_menu_parse_port(port, m->port);
    def_copy_text(g_client_config.server_host, sizeof g_client_config.server_host, m->host);
    g_client_config.server_port = m->port;
    // Slider and theme changes have so far been made in memory only; this save writes them along
    // with the host and port.
    client_config_save(&g_client_config, CLIENT_CONFIG_PATH);
}

// Does nothing when the Settings window is not up, as its label's id is then -1.
void set_status(MainMenuState *m, const char *text) {
    if (m->status_label >= 0) k_gui_label_set_text(m->gui, m->status_label, text);
}

}  // namespace

// Returns the port at the start of the text, or previous when there is none in 1 to 65535. "8080"
// gives 8080; "abc" converts to 0 and "70000" is too large, so both keep the previous port.
// Characters after the digits are ignored.
int main_menu_parse_port(const char *text, int previous) {
    if (!text) return previous;
    errno = 0;
    const long value = strtol(text, nullptr, 10);
    if (errno == ERANGE || value < 1 || value > port_max) return previous;
    return static_cast<int>(value);
}

// Reads host and port from g_client_config, so the configuration must be loaded before. The font
// is borrowed and must outlive the menu. Without a font there is no GUI, and event handling and
// drawing return at once.
void main_menu_init(MainMenuState *menu, ALLEGRO_FONT *font, int width, int height) {
    if (!menu) return;
    memset(menu, 0, sizeof *menu);
    menu->font = font;
    clear_game_menu_ids(menu);
    clear_settings_ids(menu);
    menu->confirm_window = -1;
    // Index 0 is a real theme, so the zero left by memset would read as a waiting theme change.
    menu->pending_theme = -1;
    def_copy_text(menu->host, sizeof menu->host, g_client_config.server_host);
    menu->port = g_client_config.server_port;
    menu->display_w = width;
    menu->display_h = height;
    // The GUI has to exist before the two dialog records are set up, since both are handed its
    // pointer.
    menu->gui = font ? screen_gui_new(font, width, height) : nullptr;
    display_ui_init(&menu->display, menu->gui);
    about_ui_init(&menu->about, menu->gui);
    if (menu->gui) build_game_menu(menu);
}

// Takes the slider's percent, so 40 is stored as 0.4, and applies it to the music at once, so the
// change is heard while dragging.
void main_menu_on_music(MainMenuState *m, double value) {
    if (!m) return;
    g_client_config.music_volume = value / 100.0;
    music_apply_volume();
}

void main_menu_on_sfx(MainMenuState *m, double value) {
    if (m) g_client_config.sfx_volume = value / 100.0;
}

// Indexes outside the filled part of locale_codes are refused; before the list is first filled the
// count is 0, so each one is. The choice is saved here without waiting for Back. Widgets already
// built keep their text, since it was looked up when they were made; the next window built uses
// the new locale.
void main_menu_on_language(MainMenuState *m, int index) {
    if (!m || index < 0 || index >= m->locale_count) return;
    def_copy_text(g_client_config.active_locale, sizeof g_client_config.active_locale, m->locale_codes[index]);
    loc_set_locale(g_client_config.active_locale);
    client_config_save(&g_client_config, CLIENT_CONFIG_PATH);
}

// Only notes the choice; main_menu_process_event applies it once the GUI is done with the event
// that made it.
void main_menu_on_theme(MainMenuState *m, int index) {
    if (m && index >= 0 && index < client_theme_count()) m->pending_theme = index;
}

// Works in three stages: the event goes to the GUI, the raised requests are carried out, and a
// resize is answered last. A null event skips the first stage but still carries out waiting
// requests.
void main_menu_process_event(MainMenuState *m, ALLEGRO_EVENT *event) {
    if (!m || !m->gui) return;
    if (event && event->type == ALLEGRO_EVENT_DISPLAY_RESIZE) {
        // Event sizes are real pixels and the menu is laid out in virtual ones: a width of 1920 at
        // scale 2 becomes 960.
        m->display_w = event->display.width / g_render_scale;
        m->display_h = event->display.height / g_render_scale;
        screen_gui_resize(m->gui, m->display_w, m->display_h);
        m->resized = 1;
    }
    // Taken before the event is delivered, so an Escape that closes a dialog does not also leave
    // Settings.
    const bool dialog = main_menu_dialog_shown(m);
    if (event && event->type == ALLEGRO_EVENT_KEY_DOWN && event->keyboard.keycode == ALLEGRO_KEY_ESCAPE &&
        m->settings_window >= 0 && !dialog) {
        /* Escape leaves the Settings screen as Back does, whatever field holds the keyboard. */
        m->requests[MENU_REQ_BACK] = 1;
    } else if (event) {
        /* An open dialog is modal: the Settings or Game Menu window beneath takes nothing. */
        ALLEGRO_EVENT copy = *event;
        // The GUI gets a copy, so the caller's event stays unchanged. With a dialog open the
        // topmost window is named as the one to receive input; -1 means no restriction.
        screen_gui_event_modal(m->gui, &copy, dialog ? k_gui_get_topmost_open_window(m->gui) : -1);
    }
    // The result stays set for the caller to read through main_menu_result. If both requests are
    // waiting, Exit overrides Start.
    if (take(m, MENU_REQ_START)) m->result = MAIN_MENU_START;
    if (take(m, MENU_REQ_EXIT)) m->result = MAIN_MENU_EXIT;
    if (take(m, MENU_REQ_SETTINGS)) {
        remove_window(m, &m->game_menu_window);
        clear_game_menu_ids(m);
        m->settings_shown = 1;
        build_settings(m);
    }
    // The flag is taken before the window test, so a Back raised without a Settings window is
    // dropped and not kept for later.
    if (take(m, MENU_REQ_BACK) && m->settings_window >= 0) {
        // Must come before the window is removed, because it reads the text out of the window's
        // fields.
        take_settings(m);
        remove_window(m, &m->settings_window);
        clear_settings_ids(m);
        m->settings_shown = 0;
        build_game_menu(m);
    }
    if (take(m, MENU_REQ_DISPLAY)) display_ui_show(&m->display, m->display_w, m->display_h);
    if (display_ui_close_requested(&m->display)) display_ui_hide(&m->display);
    if (take(m, MENU_REQ_ABOUT)) about_ui_show(&m->about, m->display_w, m->display_h);
    if (about_ui_close_requested(&m->about)) about_ui_hide(&m->about);
    if (m->pending_theme >= 0) {
        const char *name = client_theme_name(m->pending_theme);
        // Reset before applying, so the change is made once even if the index has no name.
        m->pending_theme = -1;
        if (name) {
            def_copy_text(g_client_config.theme, sizeof g_client_config.theme, name);
            client_theme_apply(m->gui, g_client_config.theme);
        }
    }
    // Handled before No and Yes, and building removes an earlier confirm window, so at most one is
    // open.
    if (take(m, MENU_REQ_RESET)) build_confirm(m);
    if (take(m, MENU_REQ_NO)) remove_window(m, &m->confirm_window);
    if (take(m, MENU_REQ_YES)) {
        remove_window(m, &m->confirm_window);
        if (client_gui_reset_last_login())
            set_status(m, loc_get_or("ui.main_menu.reset_done", "GUI layout reset \u2014 next login uses defaults."));
        else
            set_status(m, loc_get_or("ui.main_menu.reset_nothing", "Nothing to reset (no saved layout)."));
    }
    // Done after the requests, so the window rebuilt is the one this pass ended on. For example, a
    // resize arriving with a waiting Back rebuilds the Game Menu, not Settings.
    if (m->resized) {
        m->resized = 0;
        if (m->settings_shown)
            build_settings(m);
        else
            build_game_menu(m);
        // Rebuilt after the window beneath it, centred for the new size.
        if (m->confirm_window >= 0) build_confirm(m);
        if (about_ui_is_open(&m->about)) about_ui_show(&m->about, m->display_w, m->display_h);
    }
}

int main_menu_dialog_shown(const MainMenuState *m) {
    return m && (m->confirm_window >= 0 || about_ui_is_open(&m->about) || display_ui_is_open(&m->display)) ? 1 : 0;
}

// Tells the caller whether Escape has a use inside the menu: closing a dialog or leaving Settings.
// With the Game Menu alone it returns 0.
int main_menu_takes_escape(const MainMenuState *m) {
    return m && (m->settings_window >= 0 || main_menu_dialog_shown(m)) ? 1 : 0;
}

int main_menu_result(const MainMenuState *menu) { return menu ? menu->result : MAIN_MENU_NONE; }

// Without a menu record the configured host stands in, while main_menu_port falls back to a
// constant.
const char *main_menu_host(const MainMenuState *menu) { return menu ? menu->host : g_client_config.server_host; }

int main_menu_port(const MainMenuState *menu) { return menu ? menu->port : MAIN_MENU_DEFAULT_PORT; }

// The loading screen's picture serves as the backdrop, so it is drawn first and the windows go
// over it.
void main_menu_draw(MainMenuState *menu) {
    if (!menu || !menu->gui) return;
    loading_screen_draw(menu->font, menu->display_w, menu->display_h, nullptr, 0, 0);
    screen_gui_draw(menu->gui);
}

// The dialogs were given the menu's GUI pointer, so they are freed before the GUI itself. The font
// is left to its owner.
void main_menu_free(MainMenuState *menu) {
    if (!menu) return;
    display_ui_free(&menu->display);
    about_ui_free(&menu->about);
    screen_gui_free(&menu->gui);
    clear_game_menu_ids(menu);
    clear_settings_ids(menu);
    menu->confirm_window = -1;
}
