/*
 * Runs the login and account creation form from the first key press to the server's answer. A
 * press on the submit button only checks the fields and marks the state ready; login_screen_submit
 * then sends the request and waits, and login_screen_handle_message either accepts the login or
 * returns the form to idle. A timeout or a lost connection also ends the wait. The form is rebuilt
 * from scratch when its mode changes, so whatever must survive is copied into the state first.
 */
#include "login_screen.h"

#include <allegro5/allegro_image.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "def_table.h"
#include "k_allegro5.h"
#include "k_files.h"
#include "k_gui_ops.h"
#include "k_gui_values.h"
#include "k_log.h"
#include "localization.h"
#include "msg_types.h"
#include "screen_gui.h"
#include "session.h"

namespace {

// Layout in pixels. The create form is taller and has its buttons lower because a third field,
// ending at 172 + 28 = 200, comes between the password and the buttons.
constexpr int login_w = 400;
constexpr int login_h_login = 380, login_h_create = 430;
constexpr int buttons_y_login = 156, buttons_y_create = 212;

// Strings taken out of a message with get_str_from_msg are released with free, not delete;
// OwnedText does so on every way out of a scope.
struct CharFree {
    void operator()(char *p) const { free(p); }
};
using OwnedText = std::unique_ptr<char, CharFree>;

// The text of a field, or "" when the context or the field does not exist, so callers may use the
// result without a null check.
const char *text_of(const LoginScreenState *s, int field) {
    return s->gui && field >= 0 ? k_gui_textarea_get_text(s->gui, field) : "";
}

// Sets the line without logging it, for callers that repeat it often. set_status is the logged
// form.
void set_label(LoginScreenState *s, const char *text) {
    if (s->gui && s->status_label >= 0) k_gui_label_set_text(s->gui, s->status_label, text ? text : "");
}

/* The status line under the buttons; what it says is logged too, as the player reads it. */
void set_status(LoginScreenState *s, const char *text) {
    set_label(s, text);
    if (text && text[0]) k_log(LOG_INFO, "login screen: %s", text);
}

const char *disconnected_text(void) {
    return loc_get_or("ui.login_screen.server_disconnected", "Server disconnected");
}

// A start time of 0 or more means a shake is running; login_screen_draw works out the offset and
// ends it.
void start_shake(LoginScreenState *s) { s->shake_start = k_gui_now(); }

/* After a press that came back without a login, the keyboard goes where the player types next: a
   text field that has it keeps it; from a button (a click on Login) it goes to the password when a
   name is filled in, else to the name. */
void focus_typing_field(LoginScreenState *s) {
    if (!s->gui) return;
    const int focus = k_gui_get_focus(s->gui);
    // Without the test for a negative focus, a focus of -1 would equal confirm_field, which is -1
    // in login mode, and the form would count as focused.
    if (focus >= 0 && (focus == s->name_field || focus == s->password_field || focus == s->confirm_field)) return;
    k_gui_set_focus(s->gui, text_of(s, s->name_field)[0] ? s->password_field : s->name_field);
}

/* A form the press refused: what is wrong, and the field to mend it in. */
void refuse(LoginScreenState *s, int field, const char *text) {
    set_status(s, text);
    if (field >= 0) k_gui_set_focus(s->gui, field);
}

// The buttons carry the state's address as their user pointer, so the state must stay where it is
// in memory for as long as its context lives.
void on_submit_cb(int, void *user) { login_screen_on_submit(static_cast<LoginScreenState *>(user)); }
void on_toggle_cb(int, void *user) { login_screen_on_toggle(static_cast<LoginScreenState *>(user)); }
void on_exit_cb(int, void *user) { login_screen_on_exit(static_cast<LoginScreenState *>(user)); }

// Each part must lie in 0 .. 255; the casts would wrap a larger one.
ALLEGRO_COLOR rgb(int r, int g, int b) { return al_map_rgb(static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                                          static_cast<unsigned char>(b)); }

/* A one-line field of at most max_len bytes with its placeholder and tooltip. */
int add_field(LoginScreenState *s, float y, size_t max_len, const char *hint_key, const char *hint, const char *tip_key,
              const char *tip, int masked) {
    // A width of 360 from x = 20 leaves equal margins of 20 in the 400 wide window.
    const int id = k_gui_add_textarea(s->gui, s->window, 20, y, 360, 28, 0, max_len, nullptr, nullptr);
    if (id < 0) return -1;
    k_gui_textarea_set_placeholder(s->gui, id, loc_get_or(hint_key, hint));
    k_gui_widget_set_tooltip(s->gui, id, loc_get_or(tip_key, tip));
    if (masked) k_gui_textarea_set_mask_char(s->gui, id, '*');
    return id;
}

// -1 stands for a widget that does not exist. 0 will not do, since the checks here count every id
// from 0 up as real.
void clear_ids(LoginScreenState *s) {
    s->window = s->title_label = s->name_label = s->name_field = s->password_label = s->password_field = -1;
    s->confirm_label = s->confirm_field = s->submit_button = s->toggle_button = s->status_label = s->exit_button = -1;
}

/* The window of the current mode in a new context; the old context (and what was typed into it)
   goes first. */
void build(LoginScreenState *s, int width, int height) {
    screen_gui_free(&s->gui);
    // The ids belonged to the context just freed. Clearing them now means that either early return
    // below leaves no stale id behind.
    clear_ids(s);
    s->gui = screen_gui_new(s->font, width, height);
    if (!s->gui) return;
    const bool create = s->mode == LOGIN_MODE_CREATE;
    const int h = create ? login_h_create : login_h_login;
    const float b = create ? buttons_y_create : buttons_y_login;
    s->window = screen_gui_centred_window(s->gui, loc_get_or("ui.login_screen.window_title", "Login"), width, height,
                                          login_w, h, K_GUI_WFLAG_FIXED);
    if (s->window < 0) return;
    K_GUI_CTX *g = s->gui;
    const int w = s->window;
    s->title_label = k_gui_add_label(g, w,
                                     create ? loc_get_or("ui.login_screen.title_create", "Create Account")
                                            : loc_get_or("ui.login_screen.title_login", "Login to Server"),
                                     20, 10, 360, 22, K_GUI_ALIGN_CENTER);
    s->name_label = k_gui_add_label(g, w, loc_get_or("ui.login_screen.account_name", "Account Name:"), 20, 40, 360, 18,
                                    K_GUI_ALIGN_LEFT);
    s->name_field = add_field(s, 60, LOGIN_NAME_SIZE - 1, "ui.login_screen.hint_name", "your account name",
                              "ui.login_screen.tip_name",
                              "The account name you log in with. Creating an account reserves this name.", 0);
    // The name survives a rebuild only through s->name, so callers that want it kept copy it there
    // before they build. The passwords are not carried over.
    if (s->name[0]) k_gui_textarea_set_text(g, s->name_field, s->name);
    s->password_label =
        k_gui_add_label(g, w, loc_get_or("ui.login_screen.password", "Password:"), 20, 96, 360, 18, K_GUI_ALIGN_LEFT);
    s->password_field = add_field(s, 116, LOGIN_PASSWORD_MAX, "ui.login_screen.hint_password", "your password",
                                  "ui.login_screen.tip_password",
                                  "Typed hidden. In game, /password <current> <new> changes it; an operator can reset "
                                  "it for you.",
                                  1);
    if (create) {
        s->confirm_label = k_gui_add_label(g, w, loc_get_or("ui.login_screen.confirm_password", "Confirm Password:"), 20,
                                           152, 360, 18, K_GUI_ALIGN_LEFT);
        // Exists in create mode only; in login mode the id stays -1 from clear_ids.
        s->confirm_field = add_field(s, 172, LOGIN_PASSWORD_MAX, "ui.login_screen.hint_confirm",
                                     "the same password again", "ui.login_screen.tip_confirm",
                                     "Type the password a second time. Both fields must match exactly.", 1);
    }
    s->submit_button = k_gui_add_button(g, w,
                                        create ? loc_get_or("ui.login_screen.create_account", "Create Account")
                                               : loc_get_or("ui.login_screen.btn_login", "Login"),
                                        20, b, 170, 32, K_GUI_SHAPE_ROUNDED, on_submit_cb, s);
    // The confirm field comes last so that the count passed below, 2 in login mode, leaves out its
    // id of -1.
    const int scope[] = {s->name_field, s->password_field, s->confirm_field};
    k_gui_button_set_keycode_scoped(g, s->submit_button, ALLEGRO_KEY_ENTER, 0, scope, create ? 3 : 2);
    k_gui_widget_set_tooltip(g, s->submit_button,
                             create ? loc_get_or("ui.login_screen.tip_create",
                                                 "Create the account and log straight in. [Enter]")
                                    : loc_get_or("ui.login_screen.tip_login",
                                                 "Log in with the name and password above. [Enter]"));
    s->toggle_button = k_gui_add_button(g, w,
                                        create ? loc_get_or("ui.login_screen.back_to_login", "Back to Login")
                                               : loc_get_or("ui.login_screen.create_account", "Create Account"),
                                        200, b, 170, 32, K_GUI_SHAPE_ROUNDED, on_toggle_cb, s);
    k_gui_widget_set_tooltip(g, s->toggle_button,
                             create ? loc_get_or("ui.login_screen.tip_toggle_login",
                                                 "Go back to logging in with an existing account.")
                                    : loc_get_or("ui.login_screen.tip_toggle_create",
                                                 "Switch to creating a new account instead."));
    // Centred: 160 + 80 + 160 = 400. It sits 38 below the other two buttons, which are 32 high, so
    // the gap is 6.
    s->exit_button = k_gui_add_button(g, w, loc_get_or("ui.login_screen.exit", "Exit"), 160, b + 38, 80, 32,
                                      K_GUI_SHAPE_ROUNDED, on_exit_cb, s);
    if (K_GUI_WIDGET *exit = k_gui_get_widget(g, s->exit_button)) {
        // A copy of the button's theme with only the colours below changed; the remaining values
        // stay as they were. It is applied to this one button.
        K_GUI_THEME t = exit->theme;
        t.bg_normal = rgb(130, 30, 30);
        t.bg_hover = rgb(170, 40, 40);
        t.bg_active = rgb(100, 20, 20);
        t.border_normal = rgb(200, 60, 60);
        t.border_hover = rgb(240, 80, 80);
        t.text_normal = rgb(255, 200, 200);
        t.text_hover = rgb(255, 255, 255);
        k_gui_widget_set_theme(g, s->exit_button, &t);
    }
    k_gui_widget_set_tooltip(g, s->exit_button,
                             loc_get_or("ui.login_screen.tip_exit", "Close the game without logging in."));
    // Starts out empty, so a status set before a build is lost; code that rebuilds sets its status
    // afterwards.
    s->status_label = k_gui_add_label(g, w, "", 20, b + 78, 360, 22, K_GUI_ALIGN_CENTER);
    // With a remembered name the player has only the password left to type.
    k_gui_set_focus(g, s->name[0] ? s->password_field : s->name_field);
}

/* The reason of a rejection as the player reads it: a localisation key is translated, any other
   text is shown as the server sent it. */
void show_reason(LoginScreenState *s, const char *reason, const char *key, const char *english) {
    set_status(s, reason && reason[0] ? loc_get(reason) : loc_get_or(key, english));
}

// Has to run before a build, which throws away the field it reads.
void take_name_from_field(LoginScreenState *s) { def_copy_text(s->name, sizeof s->name, text_of(s, s->name_field)); }

}  // namespace

// The reads follow the order of the fields in the message: entity id, first login, moderator, map
// name. A NULL message leaves the defaults, with entity id -1 and the default map.
void login_read_ack(NETW_MSG *msg, LoginAck *ack) {
    if (!ack) return;
    ack->entity_id = -1;
    ack->first_login = ack->moderator = 0;
    char *map = nullptr;
    if (msg) {
        get_int_from_msg(msg, &ack->entity_id);
        get_int_from_msg(msg, &ack->first_login);
        get_int_from_msg(msg, &ack->moderator);
        get_str_from_msg(msg, &map);
    }
    OwnedText map_owned(map);
    // Copied into the caller's struct because the string itself is freed on return.
    def_copy_text(ack->map_name, sizeof ack->map_name, map && map[0] ? map : LOGIN_DEFAULT_MAP);
}

// Reads only the first line of the file and returns 1 when a name is left after trimming, else 0
// with out empty.
int login_read_last_name(char *out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    FILE *f = fopen(LOGIN_LAST_NAME_FILE, "rb");
    if (!f) return 0;
    // fgets stops at LOGIN_NAME_SIZE - 1 bytes, so a longer line is cut to what a name may hold.
    char line[LOGIN_NAME_SIZE] = "";
    const bool got = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    if (!got) return 0;
    // Strips every trailing line end character, so a file saved with either line ending works:
    // "hero\r\n" becomes "hero".
    size_t len = strlen(line);
    while (len > 0 && (line[len - 1] == '\r' || line[len - 1] == '\n')) line[--len] = '\0';
    def_copy_text(out, size, line);
    return out[0] ? 1 : 0;
}

// The order matters: the state is zeroed first, then the fields for which 0 would be a real value
// get -1, and the saved name is read before the build, which fills in the field and picks the
// focus from it.
void login_screen_init(LoginScreenState *screen, ALLEGRO_FONT *font, int width, int height) {
    __k_assert(screen, return);
    memset(screen, 0, sizeof *screen);
    screen->font = font;
    screen->entity_id = -1;
    screen->shake_start = -1;
    clear_ids(screen);
    login_read_last_name(screen->name, sizeof screen->name);
    screen->background = k_load_bitmap(LOGIN_BACKGROUND, 0);
    if (!screen->background)
        k_log(LOG_WARNING, "login_screen: %s could not be loaded — using flat background", LOGIN_BACKGROUND);
    build(screen, width, height);
}

int login_screen_process_event(LoginScreenState *screen, ALLEGRO_EVENT *event) {
    __k_assert(screen, return 0);
    __k_assert(screen->gui, return 0);
    const int used = screen_gui_event_copy(screen->gui, event);
    // The mode button's callback runs while the context is handling the event, so it only sets the
    // flag. Rebuilding there would free the context still in use; here the event is finished.
    if (screen->rebuild) {
        screen->rebuild = 0;
        // The size is read from the old context before build is entered, so freeing it inside does
        // no harm.
        build(screen, static_cast<int>(screen->gui->display_w), static_cast<int>(screen->gui->display_h));
    }
    return used;
}

// The press itself sends nothing. It acts only in the idle state, so a second press while a
// request is ready or waiting is ignored.
void login_screen_on_submit(LoginScreenState *s) {
    if (!s || s->state != LOGIN_IDLE || !s->gui) return;
    if (s->link_lost) {
        /* No answer can come: say so at once rather than wait for one. */
        set_label(s, disconnected_text());
        k_log(LOG_DEBUG, "login screen: pressed on a lost link, nothing sent");
        return;
    }
    const char *name = text_of(s, s->name_field);
    const char *password = text_of(s, s->password_field);
    // Lengths are in bytes, so a letter outside ASCII counts as more than one in UTF-8.
    const size_t name_len = strlen(name), password_len = strlen(password);
    // The checks run in the order of the fields and stop at the first failure, so the player gets
    // one message and the focus lands on the field it is about.
    if (name_len < LOGIN_NAME_MIN) {
        refuse(s, s->name_field, loc_get_or("ui.login_screen.name_too_short", "Name too short"));
    } else if (name_len > LOGIN_NAME_SIZE - 1) {
        refuse(s, s->name_field, loc_get_or("ui.login_screen.name_too_long", "Name too long"));
    } else if (password_len < LOGIN_PASSWORD_MIN) {
        refuse(s, s->password_field, loc_get_or("ui.login_screen.password_too_short", "Password too short"));
    } else if (s->mode == LOGIN_MODE_CREATE && strcmp(password, text_of(s, s->confirm_field)) != 0) {
        refuse(s, s->confirm_field, loc_get_or("ui.login_screen.passwords_mismatch", "Passwords do not match"));
    } else {
        // The sign for login_screen_submit to send. The typed texts stay in the fields until then.
        s->state = LOGIN_READY;
        set_status(s, loc_get_or("ui.login_screen.connecting", "Connecting..."));
    }
}

// Ignored unless idle, so the form cannot change its mode, and with it the kind of request, while
// one is under way.
void login_screen_on_toggle(LoginScreenState *s) {
    if (!s || s->state != LOGIN_IDLE) return;
    take_name_from_field(s);
    s->mode = s->mode == LOGIN_MODE_CREATE ? LOGIN_MODE_LOGIN : LOGIN_MODE_CREATE;
    // A new account starts with an empty name. On the way back to login the name typed in the
    // create form is kept.
    if (s->mode == LOGIN_MODE_CREATE) s->name[0] = '\0';
    // Only marked here, since this runs inside the button's callback; the next
    // login_screen_process_event or login_screen_draw does the work.
    s->rebuild = 1;
}

// Only raises a flag, which the caller reads through login_screen_exit_requested; nothing is
// closed here.
void login_screen_on_exit(LoginScreenState *s) {
    if (s) s->exit_requested = 1;
}

// Sends the form once it is marked ready and does nothing in other states. A missing connection is
// handled before that check, so it returns the screen to idle from any state.
void login_screen_submit(LoginScreenState *s, NETWORK *connection) {
    if (!s) return;
    if (!connection) {
        s->state = LOGIN_IDLE;
        set_status(s, loc_get_or("ui.login_screen.not_connected", "Not connected to server"));
        return;
    }
    if (s->state != LOGIN_READY) return;
    const int type = s->mode == LOGIN_MODE_CREATE ? MSG_CREATE_ACCOUNT : MSG_LOGIN;
    if (!s->gui || s->name_field < 0 || s->password_field < 0) {
        s->state = LOGIN_IDLE;
        return;
    }
    // Name first, then password. The confirmation is only compared locally and is not sent.
    const char *strs[] = {text_of(s, s->name_field), text_of(s, s->password_field)};
    // A failed send goes back to idle, so the player can press again.
    if (msg_send_request(connection, type, 1, nullptr, 0, strs, 2, 1) != TRUE) {
        s->state = LOGIN_IDLE;
        set_status(s, loc_get_or("ui.login_screen.send_failed", "Failed to send message"));
        return;
    }
    s->state = LOGIN_WAITING;
    // The start of the wait that login_screen_tick measures.
    s->sent_at = k_gui_now();
    set_status(s, loc_get_or("ui.login_screen.waiting_server", "Waiting for server..."));
    k_log(LOG_DEBUG, "sent %s for '%s'", type == MSG_LOGIN ? "MSG_LOGIN" : "MSG_CREATE_ACCOUNT", s->name[0] ? s->name : "");
}

// Returns 1 when the message type belongs to this screen and was consumed, 0 when the caller
// should handle it elsewhere. The body is read in the order in which its values are packed.
int login_screen_handle_message(LoginScreenState *s, int type, NETW_MSG *msg) {
    __k_assert(s, return 0);
    __k_assert(msg, return 0);
    switch (type) {
    case MSG_LOGIN_ACK: {
        LoginAck ack;
        login_read_ack(msg, &ack);
        s->entity_id = ack.entity_id;
        s->first_login = ack.first_login;
        s->moderator = ack.moderator;
        def_copy_text(s->map_name, sizeof s->map_name, ack.map_name);
        s->state = LOGIN_ACCEPTED;
        // The accepted name is taken from the field, so that login_screen_save_last_name stores
        // the one the player logged in with.
        take_name_from_field(s);
        set_status(s, loc_get_or("ui.login_screen.login_success", "Login successful!"));
        k_log(LOG_INFO, "Login accepted: entity_id=%d first_login=%d", ack.entity_id, ack.first_login);
        return 1;
    }
    case MSG_LOGIN_NACK: {
        char *reason = nullptr;
        get_str_from_msg(msg, &reason);
        // Owns the text to the end of the case, because both the log and the status line below
        // still read it.
        OwnedText reason_owned(reason);
        s->state = LOGIN_IDLE;
        start_shake(s);
        k_log(LOG_NOTICE, "Login rejected: %s", reason && reason[0] ? reason : "(no reason)");
        show_reason(s, reason, "ui.login_screen.login_rejected", "Login rejected");
        focus_typing_field(s);
        return 1;
    }
    case MSG_NAME_CHECK_RESULT: {
        int available = 0;
        get_int_from_msg(msg, &available);
        return 1;
    }
    case MSG_CREATE_ACCOUNT_RESULT: {
        int success = 0;
        char *reason = nullptr;
        get_int_from_msg(msg, &success);
        get_str_from_msg(msg, &reason);
        OwnedText reason_owned(reason);
        // An account was made but the player is not logged in yet: the form returns to login mode
        // with the name filled in and the focus on the empty password field.
        if (success) {
            take_name_from_field(s);
            s->mode = LOGIN_MODE_LOGIN;
            s->state = LOGIN_IDLE;
            if (s->gui) build(s, static_cast<int>(s->gui->display_w), static_cast<int>(s->gui->display_h));
            // Set after the build, which creates an empty status label.
            set_status(s, loc_get_or("ui.login_screen.account_created", "Account created! Please log in."));
        } else {
            s->state = LOGIN_IDLE;
            start_shake(s);
            show_reason(s, reason, "ui.login_screen.account_create_failed", "Account creation failed");
            focus_typing_field(s);
        }
        return 1;
    }
    default: return 0;
    }
}

// Ends a wait that has lasted LOGIN_REPLY_TIMEOUT_SEC. It does nothing outside the waiting state,
// so it can be called on every pass.
void login_screen_tick(LoginScreenState *s) {
    if (!s || s->state != LOGIN_WAITING || k_gui_now() - s->sent_at < LOGIN_REPLY_TIMEOUT_SEC) return;
    s->state = LOGIN_IDLE;
    set_status(s, loc_get_or("ui.login_screen.no_answer", "No answer from server"));
    focus_typing_field(s);
    k_log(LOG_WARNING, "login: no answer from the server after %.0f s", LOGIN_REPLY_TIMEOUT_SEC);
}

void login_screen_connection_lost(LoginScreenState *s) {
    if (!s) return;
    // Set on each call, so a request that was ready or waiting is given up: its answer cannot
    // arrive any more.
    s->state = LOGIN_IDLE;
    /* Called on every pass of the loop: the line is logged once, the label kept (a rebuild of the
       window empties it). */
    if (s->link_lost) {
        set_label(s, disconnected_text());
        return;
    }
    s->link_lost = 1;
    set_status(s, disconnected_text());
}

void login_screen_draw(LoginScreenState *s, int width, int height) {
    if (!s) return;
    // Catches a rebuild that no event has carried out yet, before anything is drawn from the old
    // form.
    if (s->rebuild) {
        s->rebuild = 0;
        build(s, width, height);
    }
    al_clear_to_color(rgb(24, 24, 36));
    if (s->background) {
        const float iw = static_cast<float>(al_get_bitmap_width(s->background));
        const float ih = static_cast<float>(al_get_bitmap_height(s->background));
        // The larger ratio makes the picture cover the whole screen: 1600 x 900 on 800 x 600
        // scales by 0.667 to about 1067 x 600, and the extra width is split evenly between the two
        // sides.
        const float scale = std::fmax(static_cast<float>(width) / iw, static_cast<float>(height) / ih);
        const float dw = iw * scale, dh = ih * scale;
        al_draw_scaled_bitmap(s->background, 0, 0, iw, ih, (static_cast<float>(width) - dw) / 2,
                              (static_cast<float>(height) - dh) / 2, dw, dh, 0);
    }
    s->shake_offset = 0;
    if (s->shake_start >= 0) {
        // A sine of 30 radians per second, close to five swings a second, whose height falls in a
        // straight line from LOGIN_SHAKE_PX to 0. Halfway through LOGIN_SHAKE_SEC the factor is 1
        // - 0.5 = 0.5. Once the time is up, -1 marks the shake as over.
        const double t = k_gui_now() - s->shake_start;
        if (t < LOGIN_SHAKE_SEC)
            s->shake_offset = static_cast<float>((1.0 - t / LOGIN_SHAKE_SEC) * std::sin(30.0 * t) * LOGIN_SHAKE_PX);
        else
            s->shake_start = -1;
    }
    K_GUI_WINDOW *win = s->gui ? k_gui_get_window(s->gui, s->window) : nullptr;
    // Moved only for the drawing and put back right after, so the offsets do not add up from frame
    // to frame and clicks are tested against the resting position.
    if (win) win->x += s->shake_offset;
    if (s->gui) screen_gui_draw(s->gui);
    if (win) win->x -= s->shake_offset;
}

int login_screen_is_done(const LoginScreenState *s) { return s && s->state == LOGIN_ACCEPTED ? 1 : 0; }

int login_screen_exit_requested(const LoginScreenState *s) { return s ? s->exit_requested : 0; }

// Read straight from the field, so ask before a rebuild or login_screen_free; after the free it
// gives "".
const char *login_screen_password(const LoginScreenState *s) { return s ? text_of(s, s->password_field) : ""; }

void login_screen_save_last_name(LoginScreenState *s) {
    if (!s || !s->name[0]) return;
    // A directory that already exists is the normal case and no error.
    if (mkdir("config", 0755) != 0 && errno != EEXIST) {
        k_log(LOG_WARNING, "Could not save last login name to %s: %s", LOGIN_LAST_NAME_FILE, strerror(errno));
        return;
    }
    // The line end is taken off again by login_read_last_name.
    const std::string line = std::string(s->name) + "\n";
    // Cleared first so that a failure that sets no errno is logged as EIO rather than with a
    // leftover from an earlier call.
    errno = 0;
    if (k_file_replace(LOGIN_LAST_NAME_FILE, line.data(), line.size(), 0666 | K_FILE_KEEP_MODE) == K_FILE_REPLACED)
        k_log(LOG_DEBUG, "Saved last login name: %s", s->name);
    else
        k_log(LOG_WARNING, "Could not save last login name to %s: %s", LOGIN_LAST_NAME_FILE,
              strerror(errno ? errno : EIO));
}

void login_screen_resize(LoginScreenState *s, int width, int height) {
    if (s) screen_gui_resize(s->gui, width, height);
}

void login_screen_free(LoginScreenState *s) {
    if (!s) return;
    screen_gui_free(&s->gui);
    if (s->background) al_destroy_bitmap(s->background);
    // Clears the freed pointers and the name, then restores the -1 values that login_screen_init
    // also sets, since 0 would read as a real id or a running shake.
    memset(s, 0, sizeof *s);
    s->entity_id = -1;
    s->shake_start = -1;
    clear_ids(s);
}
