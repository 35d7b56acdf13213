/*
 * Drives the login screen through its own functions and checks the form, the state and the status
 * text after each step. A press goes through login_screen_on_submit, which checks the fields and
 * moves LOGIN_IDLE to LOGIN_READY; login_screen_submit then queues the request and moves on to
 * LOGIN_WAITING, until a reply, a timeout or a lost link ends the wait. Most tests need no
 * network: they set the state by hand and pass in a reply. The last ones connect to a scripted
 * server and look at what arrived there. Time comes from a fake clock, and each test has its own
 * folder for the remembered name and the locale.
 */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "font_suite.h"
#include "asset_manifest.h"
#include "config.h"
#include "connection.h"
#include "k_cwd_test_util.h"
#include "k_gui.h"
#include "k_gui_ops.h"
#include "k_gui_values.h"
#include "k_log.h"
#include "k_network_close.h"
#include "k_test_support.h"
#include "localization.h"
#include "login_screen.h"
#include "msg_types.h"
#include "entity_test_util.h"
#include "scripted_server_util.h"
#include "screens.h"

using entitytest::Msg;
using clienttest::ScriptedServer;

namespace {

// Moved forward by hand in the timeout tests and not set back between tests, so deadlines are
// measured from its current value and not from 1000.
double g_fake_now = 1000.0;
double fake_clock(void) { return g_fake_now; }

// Holds one screen and what it depends on: the client's default settings, the fake clock, a
// temporary working folder and a capture of the log from debug level up. Tests call open()
// themselves, since several must first write the files the screen reads when it starts.
class LoginScreen : public BuiltinFontSuite {
protected:
    void SetUp() override {
        ASSERT_TRUE(cwd_.ok());
        client_config_defaults(&g_client_config);
        k_gui_set_clock(fake_clock);
    }
    void TearDown() override {
        // Several tests have already freed the screen by now, so login_screen_free has to accept a
        // state that was freed before.
        login_screen_free(&ls_);
        k_gui_set_clock(nullptr);
        // One test loads a locale. The others expect the built-in English texts, so the locale
        // must not stay loaded for them.
        loc_shutdown();
    }
    void open() { login_screen_init(&ls_, font_, 1280, 800); }
    // Puts the whole text into the field at once, without key events. The field's own length limit
    // still applies.
    void type(int field, const std::string &text) { k_gui_textarea_set_text(ls_.gui, field, text.c_str()); }
    std::string status() const { return k_gui_label_get_text(ls_.gui, ls_.status_label); }
    std::string field(int id) const { return k_gui_textarea_get_text(ls_.gui, id); }

    ktest::TempDir dir_;
    // Built from dir_ and therefore declared after it; it is also destroyed first, while the
    // folder is still there.
    ktest::ScopedCwd cwd_{dir_.path()};
    ktest::LogCapture log_{LOG_DEBUG};
    LoginScreenState ls_{};
};

// One press of the submit button: what is typed, and the state and status it must leave. The
// confirmation is used only in create mode.
struct ValidationCase {
    const char *what;
    int mode;
    std::string name, password, confirm;
    int state;
    const char *status;
};

TEST_F(LoginScreen, SubmitChecksNameAndPasswordLengthsAndTheConfirmation) {
    const ValidationCase cases[] = {
        {"two-byte name", LOGIN_MODE_LOGIN, "ab", "secret", "", LOGIN_IDLE, "Name too short"},
        {"three-byte name", LOGIN_MODE_LOGIN, "abc", "secret", "", LOGIN_READY, "Connecting..."},
        {"32-byte name", LOGIN_MODE_LOGIN, std::string(32, 'k'), "secret", "", LOGIN_READY, "Connecting..."},
        {"five-byte password", LOGIN_MODE_LOGIN, "knight", "12345", "", LOGIN_IDLE, "Password too short"},
        {"six-byte password", LOGIN_MODE_LOGIN, "knight", "123456", "", LOGIN_READY, "Connecting..."},
        {"short name checked first", LOGIN_MODE_LOGIN, "k", "1", "", LOGIN_IDLE, "Name too short"},
        {"confirmation differs", LOGIN_MODE_CREATE, "knight", "secret1", "secret2", LOGIN_IDLE,
         "Passwords do not match"},
        {"confirmation differs in case", LOGIN_MODE_CREATE, "knight", "Secret", "secret", LOGIN_IDLE,
         "Passwords do not match"},
        {"confirmation matches", LOGIN_MODE_CREATE, "knight", "secret", "secret", LOGIN_READY, "Connecting..."},
    };
    // Each limit is tested on both sides: 2 and 3 bytes for the name, 5 and 6 for the password.
    // LOGIN_READY only means that the fields passed; nothing has been sent at that point.
    for (const ValidationCase &c : cases) {
        SCOPED_TRACE(c.what);
        open();
        if (c.mode == LOGIN_MODE_CREATE) {
            login_screen_on_toggle(&ls_);
            // Processes the toggle with no event at hand. The field ids are read from ls_ only
            // after this call, because the login form has no confirmation field and its id is -1
            // there.
            login_screen_process_event(&ls_, nullptr);
            ASSERT_GE(ls_.confirm_field, 0);
            type(ls_.confirm_field, c.confirm);
        }
        type(ls_.name_field, c.name);
        type(ls_.password_field, c.password);
        login_screen_on_submit(&ls_);
        EXPECT_EQ(ls_.state, c.state);
        EXPECT_EQ(status(), c.status);
        // Frees the screen before the next round opens it again in the same state object.
        login_screen_free(&ls_);
    }
}

TEST_F(LoginScreen, TheNameFieldHoldsThirtyTwoBytes) {
    open();
    // 33 bytes go in and the last one is dropped, so a name too long for the login cannot be typed
    // at all.
    type(ls_.name_field, std::string(33, 'n'));
    EXPECT_EQ(field(ls_.name_field), std::string(32, 'n'));
}

TEST_F(LoginScreen, ARememberedNameFillsTheFieldAndFocusesThePassword) {
    mkdir("config", 0755);
    // Only the first line counts, and its carriage return must go too; otherwise the name sent
    // would end in an invisible character.
    ktest::write_file(LOGIN_LAST_NAME_FILE, "knight\r\nsecond line\n");
    open();
    EXPECT_STREQ(ls_.name, "knight");
    EXPECT_EQ(field(ls_.name_field), "knight");
    // With the name filled in, the password is the next thing to type.
    EXPECT_EQ(ls_.gui->focused_widget, ls_.password_field);
    /* Accepted unchanged, the name is written back unchanged. */
    login_screen_save_last_name(&ls_);
    // The whole file is replaced: the second line is gone and the line end is a plain newline.
    EXPECT_EQ(ktest::read_file(LOGIN_LAST_NAME_FILE), "knight\n");
}

/* A name that cannot be saved (a file stands where the folder should be) says why. */
TEST_F(LoginScreen, ANameThatCannotBeSavedSaysWhy) {
    ktest::write_file("config", "not a folder");
    open();
    snprintf(ls_.name, sizeof ls_.name, "%s", "knight"); /* as an accepted login leaves it */
    ktest::LogCapture log(LOG_WARNING);
    login_screen_save_last_name(&ls_);
    // The path runs through "config", which is a file here, so the system reports ENOTDIR. The
    // message must carry that reason.
    EXPECT_TRUE(log.contains(std::string("Could not save last login name to " LOGIN_LAST_NAME_FILE ": ") +
                             strerror(ENOTDIR)))
        << log.text();
    // The failed save must not remove or overwrite what stands in the way.
    EXPECT_EQ(ktest::read_file("config"), "not a folder");
}

TEST_F(LoginScreen, WithoutARememberedNameTheNameFieldHasTheFocus) {
    open();
    EXPECT_STREQ(ls_.name, "");
    // Without the file there is no name to keep, so typing starts at the top of the form.
    EXPECT_EQ(ls_.gui->focused_widget, ls_.name_field);
}

TEST_F(LoginScreen, TogglingEmptiesTheCreateFormAndBringsBackWhatWasTyped) {
    mkdir("config", 0755);
    ktest::write_file(LOGIN_LAST_NAME_FILE, "knight\n");
    open();
    login_screen_on_toggle(&ls_);
    login_screen_process_event(&ls_, nullptr);
    EXPECT_EQ(ls_.mode, LOGIN_MODE_CREATE);
    // The remembered name belongs to an existing account, so it is not carried into the form for a
    // new one.
    EXPECT_EQ(field(ls_.name_field), "");
    type(ls_.name_field, "paladin");
    login_screen_on_toggle(&ls_);
    login_screen_process_event(&ls_, nullptr);
    EXPECT_EQ(ls_.mode, LOGIN_MODE_LOGIN);
    EXPECT_EQ(ls_.confirm_field, -1);
    // The name typed in the create form comes along to the login form and takes precedence over
    // the remembered "knight".
    EXPECT_EQ(field(ls_.name_field), "paladin");
}

TEST_F(LoginScreen, RepliesMoveTheScreenOn) {
    mkdir("assets", 0755);
    mkdir("assets/locale", 0755);
    // Gives one key a text that differs from the key itself, so a translated reason can be told
    // from one shown as it came.
    ktest::write_file("assets/locale/en.json", "{\"ui.login_screen.wrong_password\": \"Wrong password, try again\"}");
    ASSERT_EQ(loc_init("en"), 0);
    // A reply's type and contents, and the state, status and map name that must follow. The
    // acknowledgement's numbers are the entity id, the first-login flag and the moderator flag, in
    // that order.
    struct Case {
        const char *what;
        int type;
        std::vector<int> ints;
        std::vector<std::string> strs;
        int state;
        const char *status;
        const char *map;
    };
    // A refusal reason that is a known key is translated, any other text is shown as it is, and a
    // missing one gets a default. An acknowledgement with an empty or missing map falls back to
    // LOGIN_DEFAULT_MAP. The name check result is taken, but it neither ends the wait nor changes
    // the status.
    const Case cases[] = {
        {"accepted", MSG_LOGIN_ACK, {12, 1, 1}, {"harbour"}, LOGIN_ACCEPTED, "Login successful!", "harbour"},
        {"accepted without a map", MSG_LOGIN_ACK, {12, 0, 0}, {""}, LOGIN_ACCEPTED, "Login successful!",
         LOGIN_DEFAULT_MAP},
        {"accepted with nothing", MSG_LOGIN_ACK, {}, {}, LOGIN_ACCEPTED, "Login successful!", LOGIN_DEFAULT_MAP},
        {"rejected with a key", MSG_LOGIN_NACK, {}, {"ui.login_screen.wrong_password"}, LOGIN_IDLE,
         "Wrong password, try again", ""},
        {"rejected with a text", MSG_LOGIN_NACK, {}, {"Banned until Friday"}, LOGIN_IDLE, "Banned until Friday", ""},
        {"rejected without a reason", MSG_LOGIN_NACK, {}, {}, LOGIN_IDLE, "Login rejected", ""},
        {"name check", MSG_NAME_CHECK_RESULT, {1}, {}, LOGIN_WAITING, "", ""},
        {"creation refused", MSG_CREATE_ACCOUNT_RESULT, {0}, {}, LOGIN_IDLE, "Account creation failed", ""},
        {"creation refused with a key", MSG_CREATE_ACCOUNT_RESULT, {0}, {"ui.login_screen.wrong_password"},
         LOGIN_IDLE, "Wrong password, try again", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        open();
        type(ls_.name_field, "knight");
        // Stands in for a request already sent, so no connection is needed.
        ls_.state = LOGIN_WAITING;
        Msg r(c.ints, {}, c.strs);
        EXPECT_EQ(login_screen_handle_message(&ls_, c.type, r.get()), 1);
        EXPECT_EQ(ls_.state, c.state);
        EXPECT_EQ(status(), c.status);
        EXPECT_STREQ(ls_.map_name, c.map);
        if (c.type == MSG_LOGIN_ACK) {
            // Numbers missing from the acknowledgement read as no entity (-1), not a first login
            // and not a moderator.
            EXPECT_EQ(ls_.entity_id, c.ints.empty() ? -1 : 12);
            EXPECT_EQ(ls_.first_login, c.ints.empty() ? 0 : c.ints[1]);
            EXPECT_EQ(ls_.moderator, c.ints.empty() ? 0 : c.ints[2]);
            EXPECT_STREQ(ls_.name, "knight");
        }
        // In this table LOGIN_IDLE is reached only by a refusal, and a refusal is what starts the
        // shake. A negative shake_start means that none is running.
        const bool shakes = c.state == LOGIN_IDLE;
        EXPECT_EQ(ls_.shake_start >= 0, shakes);
        login_screen_free(&ls_);
    }
}

/* A click on Login leaves the keyboard on the button: after a refusal what the player types next
   would go nowhere, so it goes back to a field. */
TEST_F(LoginScreen, ARefusedPressPutsTheKeyboardBackInTheFieldToTypeIn) {
    // Used as indexes into ids below, so the order here and there must stay the same.
    enum Field { kName, kPassword, kConfirm, kSubmit };
    struct Case {
        const char *what;
        std::string name, password;
        Field focus_before;
        int reply; /* a reply type, 0: the press itself refused, -1: no answer in time */
        Field focus_after;
    };
    // After a refusal the focus moves only if it was on the button: to the password, or to the
    // name when that is empty. A field that already had it keeps it. A press that fails the length
    // checks goes to the field at fault, even from another field, as in the last case.
    const Case cases[] = {
        {"rejected after a click", "knight", "secret", kSubmit, MSG_LOGIN_NACK, kPassword},
        {"rejected without a name", "", "secret", kSubmit, MSG_LOGIN_NACK, kName},
        {"rejected after Enter in the name", "knight", "secret", kName, MSG_LOGIN_NACK, kName},
        {"creation refused after a click", "knight", "secret", kSubmit, MSG_CREATE_ACCOUNT_RESULT, kPassword},
        {"no answer after a click", "knight", "secret", kSubmit, -1, kPassword},
        {"name too short", "kn", "secret", kSubmit, 0, kName},
        {"password too short", "knight", "12345", kName, 0, kPassword},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        open();
        // Read again in each round, as every open() builds a new form. The confirmation's entry is
        // -1 in login mode, and no case here uses it.
        const int ids[] = {ls_.name_field, ls_.password_field, ls_.confirm_field, ls_.submit_button};
        type(ls_.name_field, c.name);
        type(ls_.password_field, c.password);
        k_gui_set_focus(ls_.gui, ids[c.focus_before]);
        if (c.reply == 0) {
            login_screen_on_submit(&ls_);
            ASSERT_EQ(ls_.state, LOGIN_IDLE);
        } else if (c.reply < 0) {
            ls_.state = LOGIN_WAITING;
            ls_.sent_at = g_fake_now;
            // One second past the limit, so a single tick gives up the request.
            g_fake_now += LOGIN_REPLY_TIMEOUT_SEC + 1;
            login_screen_tick(&ls_);
            ASSERT_EQ(ls_.state, LOGIN_IDLE);
        } else {
            ls_.state = LOGIN_WAITING;
            // A refused creation is told by a leading 0, while a rejected login is refused by its
            // type alone and can be empty.
            Msg r(c.reply == MSG_CREATE_ACCOUNT_RESULT ? std::vector<int>{0} : std::vector<int>{}, {}, {});
            login_screen_handle_message(&ls_, c.reply, r.get());
        }
        EXPECT_EQ(k_gui_get_focus(ls_.gui), ids[c.focus_after]);
        EXPECT_EQ(field(ls_.password_field), c.password) << "what was typed stays";
        login_screen_free(&ls_);
    }
    // The confirmation exists only in the create form, so its case needs the toggle and stands
    // outside the table.
    open();
    login_screen_on_toggle(&ls_);
    login_screen_process_event(&ls_, nullptr);
    type(ls_.name_field, "knight");
    type(ls_.password_field, "secret1");
    type(ls_.confirm_field, "secret2");
    k_gui_set_focus(ls_.gui, ls_.submit_button);
    login_screen_on_submit(&ls_);
    EXPECT_EQ(k_gui_get_focus(ls_.gui), ls_.confirm_field) << "the confirmation that differs";
}

TEST_F(LoginScreen, OtherTypesAreLeftToTheCaller) {
    open();
    ls_.state = LOGIN_WAITING;
    // Types of other parts of the client, and two values that are no type of the login's, must all
    // be refused in the same way.
    for (int type : std::vector<int>{MSG_STAT_ROLL_RESULT, MSG_PING, MSG_ASSET_DATA, 0, -1}) {
        Msg r({1, 2}, {}, {"x"});
        EXPECT_EQ(login_screen_handle_message(&ls_, type, r.get()), 0) << type;
        // The caller passes an unhandled message on, so its read position must not have moved: the
        // first number read here must still be 1, not 2.
        int next = 0;
        EXPECT_EQ(get_int_from_msg(r.msg, &next), TRUE) << "the message was read from";
        EXPECT_EQ(next, 1);
    }
    EXPECT_EQ(ls_.state, LOGIN_WAITING);
}

TEST_F(LoginScreen, ASuccessfulCreationShowsTheLoginFormWithTheName) {
    open();
    login_screen_on_toggle(&ls_);
    login_screen_process_event(&ls_, nullptr);
    type(ls_.name_field, "paladin");
    ls_.state = LOGIN_WAITING;
    // A single 1 reports success, the counterpart of the 0 in the refusal cases.
    Msg r({1});
    EXPECT_EQ(login_screen_handle_message(&ls_, MSG_CREATE_ACCOUNT_RESULT, r.get()), 1);
    EXPECT_EQ(ls_.mode, LOGIN_MODE_LOGIN);
    EXPECT_EQ(ls_.state, LOGIN_IDLE);
    EXPECT_EQ(ls_.confirm_field, -1);
    // The form was rebuilt for the login, and the name just registered must survive that so that
    // only the password is left to type.
    EXPECT_EQ(field(ls_.name_field), "paladin");
    EXPECT_EQ(status(), "Account created! Please log in.");
}

TEST_F(LoginScreen, AnUnansweredRequestIsGivenUpAfterFifteenSeconds) {
    open();
    ls_.state = LOGIN_WAITING;
    ls_.sent_at = g_fake_now;
    // A hundredth of a second before the limit the wait goes on; the step of 0.02 below lands a
    // hundredth after it.
    g_fake_now += LOGIN_REPLY_TIMEOUT_SEC - 0.01;
    login_screen_tick(&ls_);
    EXPECT_EQ(ls_.state, LOGIN_WAITING);
    g_fake_now += 0.02;
    login_screen_tick(&ls_);
    EXPECT_EQ(ls_.state, LOGIN_IDLE);
    EXPECT_EQ(status(), "No answer from server");
    /* The form works again. */
    type(ls_.name_field, "knight");
    type(ls_.password_field, "secret");
    login_screen_on_submit(&ls_);
    EXPECT_EQ(ls_.state, LOGIN_READY);
}

TEST_F(LoginScreen, WithoutAConnectionTheFormSaysSoAndStaysUsable) {
    open();
    type(ls_.name_field, "knight");
    type(ls_.password_field, "secret");
    login_screen_on_submit(&ls_);
    // The press itself passed the checks and left LOGIN_READY. Only here is the missing connection
    // noticed, and the state must return to LOGIN_IDLE or the form would stay blocked.
    login_screen_submit(&ls_, nullptr);
    EXPECT_EQ(ls_.state, LOGIN_IDLE);
    EXPECT_EQ(status(), "Not connected to server");
}

TEST_F(LoginScreen, ThePasswordFieldsAreMaskedAndWipedBeforeTheContextGoes) {
    open();
    login_screen_on_toggle(&ls_);
    login_screen_process_event(&ls_, nullptr);
    for (int id : {ls_.password_field, ls_.confirm_field}) {
        K_GUI_WIDGET *w = k_gui_get_widget(ls_.gui, id);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(static_cast<K_GUI_TEXTAREA_DATA *>(w->data)->mask_char, '*');
    }
    // A mask character of 0 shows the text as typed, which is right for the name.
    EXPECT_EQ(static_cast<K_GUI_TEXTAREA_DATA *>(k_gui_get_widget(ls_.gui, ls_.name_field)->data)->mask_char, 0);
    type(ls_.password_field, "hunter22");
    K_GUI_TEXTAREA_DATA *td = static_cast<K_GUI_TEXTAREA_DATA *>(k_gui_get_widget(ls_.gui, ls_.password_field)->data);
    k_gui_textarea_wipe(ls_.gui, ls_.password_field);
    EXPECT_EQ(td->length, 0u);
    // Compares the full capacity and not just the length: a wipe that only set the length to 0
    // would leave the old characters in the buffer.
    EXPECT_EQ(std::string(td->text, td->capacity), std::string(td->capacity, '\0'));
}

/* The password typed, sent in the login and dropped unsent with its connection, then the screen
   freed: no copy of it is left anywhere in the process (the field, the message's strings, its
   byte form). The password is only ever held masked by the test itself. */
TEST_F(LoginScreen, NoCopyOfASentPasswordOutlivesTheScreen) {
    // The process's memory is searched for the password, so a plain copy held by the test would be
    // counted as well. The test therefore keeps it XORed with this byte and gives the search both
    // the masked text and the mask.
    constexpr unsigned char mask = 0x33;
    std::string masked = "Pw-";
    // Steps of 7 through the alphabet, starting with "d", "k", "r", make a text that is unlikely
    // to occur in memory by chance.
    for (int i = 0; i < 24; ++i) masked += static_cast<char>('a' + (i * 7 + 3) % 26);
    for (char &c : masked) c = static_cast<char>(c ^ mask);
    open();
    type(ls_.name_field, "knight");
    {
        std::string typed(masked);
        for (char &c : typed) c = static_cast<char>(c ^ mask);
        type(ls_.password_field, typed);
        // The unmasked copy must be gone before the count. A plain overwrite just before the
        // string is destroyed could be optimised away; OPENSSL_cleanse is not.
        OPENSSL_cleanse(typed.data(), typed.size());
    }
    NETWORK *conn = netw_new(static_cast<size_t>(-1), static_cast<size_t>(-1));
    ASSERT_NE(conn, nullptr);
    login_screen_on_submit(&ls_);
    login_screen_submit(&ls_, conn);
    ASSERT_EQ(ls_.state, LOGIN_WAITING);
    // Proves that the search does find live copies. Without this, the count of 0 at the end could
    // also come from a search that finds nothing.
    ASSERT_EQ(ktest::memory_count(masked, mask), 2) << "the field and the queued login";
    // The login is still queued, so freeing the connection has to clear the message as well. The
    // screen is freed after it, which clears the field.
    netw_free_record(&conn);
    login_screen_free(&ls_);
    EXPECT_EQ(ktest::memory_count(masked, mask), 0);
}

/* The requests on the wire, against the scripted server: the name and the password as typed, in
   a login (the server accepts the password it knows) or an account creation; a second press while
   waiting sends nothing. The server's log keeps the account, never the password. */
TEST_F(LoginScreen, SubmitSendsLoginOrCreationOnce) {
    mkdir("pkg", 0755);
    ktest::write_file("pkg/readme.txt", "x");
    // The server knows this one account, so it accepts the login only if the password arrives
    // exactly as typed.
    ScriptedServer server("--package pkg --account knight:s3cret!");
    ASSERT_TRUE(server.ok()) << server.output();
    LIST *manifest = nullptr;
    NETWORK *conn = try_connect_to_server("127.0.0.1", server.port().c_str(), &manifest);
    ASSERT_NE(conn, nullptr);
    // The connection also hands over the server's asset list, which has no part in this test but
    // belongs to the caller.
    manifest_free(&manifest);
    for (int mode : {LOGIN_MODE_LOGIN, LOGIN_MODE_CREATE}) {
        SCOPED_TRACE(mode);
        open();
        if (mode == LOGIN_MODE_CREATE) {
            login_screen_on_toggle(&ls_);
            login_screen_process_event(&ls_, nullptr);
            type(ls_.confirm_field, "s3cret!");
        }
        type(ls_.name_field, "knight");
        type(ls_.password_field, "s3cret!");
        login_screen_on_submit(&ls_);
        login_screen_submit(&ls_, conn);
        EXPECT_EQ(ls_.state, LOGIN_WAITING);
        EXPECT_EQ(status(), "Waiting for server...");
        // The second press comes while the first request is unanswered. Both calls must leave the
        // state alone, and the count of one message below shows that nothing more was sent.
        login_screen_on_submit(&ls_);
        login_screen_submit(&ls_, conn);
        EXPECT_EQ(ls_.state, LOGIN_WAITING);
        const int type = mode == LOGIN_MODE_CREATE ? MSG_CREATE_ACCOUNT : MSG_LOGIN;
        ASSERT_TRUE(server.wait_for([&](const ScriptedServer &s) { return !s.messages(type).empty(); }));
        const auto sent = server.messages(type);
        ASSERT_EQ(sent.size(), 1u);
        // The server's log writes a placeholder for the password, so this line proves the name and
        // the number of strings only. For the login, the accepted event below shows that the
        // password itself was right.
        EXPECT_EQ(sent[0].strings, (std::vector<std::string>{"knight", "<hidden>"}));
        if (mode == LOGIN_MODE_LOGIN) {
            EXPECT_TRUE(server.wait_for([](const ScriptedServer &s) { return s.has_event("login_accepted"); }))
                << "waited for the server to accept the password";
        }
        login_screen_free(&ls_);
    }
    // log_ captures from debug level, so even the most detailed client messages are covered.
    EXPECT_FALSE(log_.contains("s3cret!")) << "the password went into the log";
    EXPECT_EQ(ktest::read_file(server.log_path()).find("s3cret!"), std::string::npos)
        << "the password went into the server's log";
    netw_close(&conn);
}

/* The server drops the link at the login: the screen says so, once in the log and on every pass
   on the screen, and a later press of Login shows "Server disconnected" at once: nothing is sent
   and no wait for an answer that cannot come begins. */
TEST_F(LoginScreen, ALostLinkIsShownOnEveryPassOfTheLoop) {
    mkdir("pkg", 0755);
    ktest::write_file("pkg/readme.txt", "x");
    // The server closes the link when the login reaches it, so the screen waits for an answer that
    // will not come.
    ScriptedServer server("--package pkg --drop-at login");
    ASSERT_TRUE(server.ok()) << server.output();
    LIST *manifest = nullptr;
    NETWORK *conn = try_connect_to_server("127.0.0.1", server.port().c_str(), &manifest);
    ASSERT_NE(conn, nullptr);
    manifest_free(&manifest);
    open();
    type(ls_.name_field, "knight");
    type(ls_.password_field, "s3cret!");
    login_screen_on_submit(&ls_);
    // The loss shows only after some passes: one has to send the login, and a later one has to
    // notice the closed link.
    ASSERT_TRUE(nettest::wait_until([&] {
        screens_login_pass(&ls_, conn);
        return status() == "Server disconnected";
    })) << "waited for the screen to show the lost link; status: " << status();
    EXPECT_EQ(ls_.state, LOGIN_IDLE);
    // Empties the capture after the first report. Everything the checks at the end find was
    // therefore logged by the repeated passes and presses.
    log_.clear();
    for (int pass = 0; pass < 500; pass++) screens_login_pass(&ls_, conn);
    for (int press = 0; press < 2; press++) {
        // With the link known to be lost, the press is refused right here: the state stays
        // LOGIN_IDLE instead of becoming LOGIN_READY, so the pass after it has nothing to send.
        login_screen_on_submit(&ls_);
        EXPECT_EQ(status(), "Server disconnected") << "at once, press " << press;
        EXPECT_EQ(ls_.state, LOGIN_IDLE) << "press " << press;
        screens_login_pass(&ls_, conn);
        EXPECT_EQ(ls_.state, LOGIN_IDLE) << "press " << press;
        EXPECT_EQ(status(), "Server disconnected") << "press " << press;
    }
    /* A rebuilt window (the create form) shows it again, and still says nothing more. */
    login_screen_on_toggle(&ls_);
    login_screen_process_event(&ls_, nullptr);
    screens_login_pass(&ls_, conn);
    EXPECT_EQ(status(), "Server disconnected");
    EXPECT_FALSE(log_.contains("login screen: Server disconnected")) << "logged once, before: " << log_.text();
    EXPECT_FALSE(log_.contains("Connecting...")) << log_.text();
    EXPECT_FALSE(log_.contains("Waiting for server...")) << log_.text();
    // Starts at 1, so the 0 expected below must have been written by the call.
    size_t to_send = 1;
    netw_get_queue_status(conn, &to_send, nullptr);
    EXPECT_EQ(to_send, 0u) << "a press on the lost link queued a request";
    netw_close(&conn);
}

}  // namespace
