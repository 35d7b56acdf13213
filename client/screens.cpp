#include "screens.h"

#include <allegro5/allegro_font.h>
#include <arpa/inet.h>

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "asset_fetch.h"
#include "asset_resolve.h"
#include "asset_sync.h"
#include "client_theme.h"
#include "config.h"
#include "connection.h"
#include "def_table.h"
#include "intro_screen.h"
#include "k_gui_ops.h"
#include "k_gui_text.h"
#include "k_log.h"
#include "k_network_close.h"
#include "loading_screen.h"
#include "loc_format.h"
#include "localization.h"
#include "msg_types.h"
#include "render_scale.h"
#include "screen_gui.h"
#include "session.h"
#include "startup.h"
#include "world.h"

namespace {

constexpr int retry_w = 420, retry_h = 168;
constexpr int choice_retry = 1, choice_exit = 2;


void stop_timers(ClientScreens *s) {
    al_stop_timer(s->logic_timer);
    al_stop_timer(s->redraw_timer);
}

void start_timers(ClientScreens *s) {
    al_start_timer(s->logic_timer);
    al_start_timer(s->redraw_timer);
}

/* The connection and everything that points into the session's manifest; the kept password too. */
void close_session(void) {
    lazy_fetch_set_connection(nullptr);
    if (g_session.connection) netw_close(&g_session.connection);
    g_session.connection = nullptr;
    lazy_fetch_clear();
    session_manifest_index_free();
    if (g_session.manifest) manifest_free(&g_session.manifest);
    client_session_forget_password(&g_session);
}

/* Every loop's first steps: the pointer in virtual pixels, and a resize taken. True for a resize. */
bool common_event(ClientScreens *s, ALLEGRO_EVENT *event) {
    mouse_event_unscale(event);
    if (event->type != ALLEGRO_EVENT_DISPLAY_RESIZE) return false;
    al_acknowledge_resize(event->display.source);
    render_scale_update(s->display, &s->virtual_w, &s->virtual_h);
    render_scale_apply(s->display);
    return true;
}

bool connection_lost(NETWORK *connection) { return client_link_lost(connection) != 0; }

/* The download line under the login and the intro while files are still coming. */
void draw_sync_progress(ClientScreens *s) {
    if (g_asset_sync.state != ASSET_SYNC_DOWNLOADING || asset_sync_files_left() <= 0 || !s->font) return;
    const int total = g_asset_sync.download_count;
    const int received = g_asset_sync.downloaded < total ? g_asset_sync.downloaded : total;
    char text[128];
    loc_format(text, sizeof text, "ui.login.asset_sync", "Downloading assets... %d/%d", received, total);
    _draw_text(s->font, al_map_rgba_f(0.75f, 0.75f, 0.8f, 1.0f), 8, static_cast<float>(s->virtual_h - 20),
                 ALLEGRO_ALIGN_LEFT, text);
}

/* Why the session's assets may be short of what the world needs, or "" when nothing went wrong. */
std::string asset_shortfall(void) {
    if (g_session.no_manifest) return "the server sent no asset manifest (only the installed package was used)";
    const AssetSyncState &sync = g_asset_sync;
    /* Once finished, the files stored; before, the replies so far (a reply may yet fail). */
    const int have = sync.state == ASSET_SYNC_IDLE ? sync.stored : std::min(sync.downloaded, sync.download_count);
    const int missing = sync.download_count - have;
    std::string why;
    if (sync.gave_up == ASSET_SYNC_GAVE_UP_LOST)
        why = "the asset sync lost its connection";
    else if (sync.gave_up == ASSET_SYNC_GAVE_UP_STALLED)
        why = "the asset sync stalled";
    if (!why.empty()) return why + " with " + std::to_string(missing) + " file(s) still missing";
    if (sync.failed > 0) return "the asset sync could not store " + std::to_string(sync.failed) + " file(s)";
    return "";
}

bool redraw_due(ClientScreens *s, const ALLEGRO_EVENT &event) {
    return event.type == ALLEGRO_EVENT_TIMER && al_is_event_queue_empty(s->queue);
}

/* A screen that ended normally counts as the program's end once a stop signal came. */
int stopped(int code) { return code == SCREENS_GO_ON && client_stop_requested() ? SCREENS_EXIT_OK : code; }

/* What a screen's step returns while the screen goes on. */
constexpr int screen_running = -2;

/* The event loop of the login, intro and stat roll screens, with the timers running: every event
   is mouse-scaled and a resize followed (resized tells the screen), a closed display ends the
   game, step handles any other event and returns screen_running or how the screen ended, and a
   frame is drawn (draw, then the flip) on a timer event that finds the queue empty. */
template <typename Resized, typename Step, typename Draw>
int run_screen_loop(ClientScreens *s, Resized resized, Step step, Draw draw) {
    start_timers(s);
    int code = screen_running;
    while (code == screen_running) {
        ALLEGRO_EVENT event;
        al_wait_for_event(s->queue, &event);
        if (common_event(s, &event)) resized();
        code = event.type == ALLEGRO_EVENT_DISPLAY_CLOSE ? SCREENS_EXIT_OK : step(event);
        if (code == screen_running && client_stop_requested()) code = SCREENS_EXIT_OK;
        if (code == screen_running && redraw_due(s, event)) {
            draw();
            al_flip_display();
        }
    }
    stop_timers(s);
    return code;
}

/* ---------------------------------------------------------------------- main menu */

/* SCREENS_GO_ON after Start, else the exit code. */
int run_menu(ClientScreens *s) {
    bool redraw = true;
    int code = SCREENS_GO_ON;
    for (;;) {
        ALLEGRO_EVENT event;
        al_wait_for_event(s->queue, &event);
        common_event(s, &event);
        if (event.type == ALLEGRO_EVENT_DISPLAY_CLOSE || client_stop_requested()) {
            code = SCREENS_EXIT_OK;
            break;
        }
        /* Escape ends the game from the Game Menu itself; an open dialog takes it (its Close or
           No), and the Settings screen goes back to the Game Menu. */
        if (event.type == ALLEGRO_EVENT_KEY_DOWN && event.keyboard.keycode == ALLEGRO_KEY_ESCAPE &&
            !main_menu_takes_escape(s->menu)) {
            code = SCREENS_EXIT_OK;
            break;
        }
        main_menu_process_event(s->menu, &event);
        const int result = main_menu_result(s->menu);
        if (result == MAIN_MENU_EXIT) {
            code = SCREENS_EXIT_OK;
            break;
        }
        if (result != MAIN_MENU_NONE) break;
        if (event.type == ALLEGRO_EVENT_TIMER && event.timer.source == s->redraw_timer) redraw = true;
        if (redraw && al_is_event_queue_empty(s->queue)) {
            main_menu_draw(s->menu);
            al_flip_display();
            redraw = false;
        }
    }
    stop_timers(s);
    return code;
}

/* ---------------------------------------------------------------------- connection */

/* Retry (choice_retry) or Exit (choice_exit), from the "Connection Error" dialog. */
int run_retry_dialog(ClientScreens *s) {
    K_GUI_CTX *gui = screen_gui_new(s->font, s->virtual_w, s->virtual_h);
    if (!gui) return choice_exit;
    char status[400];
    snprintf(status, sizeof status, "Host: %s  |  Port: %s  |  Status: unreachable", g_session.host, g_session.port);
    /* As wide as the status line needs (a long host name), the rest centred in it. */
    const int ww = std::clamp(static_cast<int>(_text_width(s->font, status) + 2 * gui->style.label_padding) + 10, retry_w,
                              std::max(retry_w, s->virtual_w));
    const float lw = static_cast<float>(ww - 10), mid = static_cast<float>(ww / 2);
    const int win = screen_gui_centred_window(gui, loc_get_or("ui.win.connection_error", "Connection Error"),
                                              s->virtual_w, s->virtual_h, ww, retry_h, K_GUI_WFLAG_FIXED);
    int choice = 0;
    if (win >= 0) {
        k_gui_add_label(gui, win, "Could not connect to server", 5, 5, lw, 18, K_GUI_ALIGN_CENTER);
        k_gui_add_label(gui, win, status, 5, 28, lw, 18, K_GUI_ALIGN_CENTER);
        k_gui_add_label(gui, win, "Press Enter to retry, Escape to exit", 5, 55, lw, 16, K_GUI_ALIGN_CENTER);
        const int retry =
            k_gui_add_button(gui, win, "Retry", mid - 130, 90, 120, 30, K_GUI_SHAPE_ROUNDED, connect_retry_cb, &choice);
        k_gui_widget_set_tooltip(gui, retry,
                                 loc_get_or("ui.main.tip_conn_retry", "Try the same host and port again. Change them "
                                                                      "from the main menu's Settings."));
        k_gui_button_set_keycode(gui, retry, ALLEGRO_KEY_ENTER, 0);
        const int exit =
            k_gui_add_button(gui, win, "Exit", mid + 10, 90, 120, 30, K_GUI_SHAPE_ROUNDED, connect_exit_cb, &choice);
        k_gui_widget_set_tooltip(gui, exit, loc_get_or("ui.main.tip_conn_exit", "Close the game."));
        k_gui_button_set_keycode(gui, exit, ALLEGRO_KEY_ESCAPE, 0);
    } else {
        choice = choice_exit;
    }
    start_timers(s);
    bool redraw = true;
    while (!choice) {
        ALLEGRO_EVENT event;
        al_wait_for_event(s->queue, &event);
        mouse_event_unscale(&event); /* resizes are not followed here */
        if (event.type == ALLEGRO_EVENT_DISPLAY_CLOSE || client_stop_requested()) {
            choice = choice_exit;
            break;
        }
        screen_gui_event(gui, &event);
        if (event.type == ALLEGRO_EVENT_TIMER && event.timer.source == s->redraw_timer) redraw = true;
        if (redraw && al_is_event_queue_empty(s->queue)) {
            loading_screen_draw(s->font, s->virtual_w, s->virtual_h, nullptr, 0, 0);
            screen_gui_draw(gui);
            al_flip_display();
            redraw = false;
        }
    }
    stop_timers(s);
    screen_gui_free(&gui);
    return choice;
}

/* The connection, the manifest and the asset synchronisation; SCREENS_GO_ON with a connection,
   else the exit code. */
int run_connection(ClientScreens *s) {
    for (;;) {
        loading_screen_draw(s->font, s->virtual_w, s->virtual_h, "Connecting to server...", 0, 0);
        al_flip_display();
        LIST *manifest = nullptr;
        NETWORK *connection = try_connect_to_server(g_session.host, g_session.port, &manifest);
        def_copy_text(g_session.asset_root, sizeof g_session.asset_root, "assets");
        g_session.no_manifest = connection && !manifest;
        if (connection && manifest) {
            g_session.manifest = manifest;
            session_manifest_index(g_session.manifest);
            int stale = 0, orphaned = 0;
            asset_fetch_state_prune(manifest_entry_lookup, nullptr, &stale, &orphaned);
            if (asset_sync_begin(connection, g_session.manifest, s->font, s->virtual_w, s->virtual_h) != 0) {
                k_log(LOG_NOTICE, "Asset sync failed \u2014 using local assets/");
            } else {
                def_copy_text(g_session.asset_root, sizeof g_session.asset_root, ASSET_CACHE_DIR);
                if (s->profiling && g_asset_sync.state == ASSET_SYNC_DOWNLOADING) {
                    int cached = 0, valid = 0;
                    const int downloaded = asset_sync_finish(s->font, s->virtual_w, s->virtual_h, &cached, &valid);
                    k_log(LOG_INFO, "Using assets from %s/ + package (%d downloaded, %d already cached, %d valid in package)",
                          ASSET_CACHE_DIR, downloaded, cached, valid);
                }
            }
        } else if (manifest) {
            manifest_free(&manifest);
        }
        asset_resolve_init(g_session.asset_root);
        lazy_fetch_set_connection(connection);
        asset_resolve_set_miss_hook(asset_resolve_miss, nullptr);
        if (connection) {
            g_session.connection = connection;
            screens_plain_login_reset();
            return SCREENS_GO_ON;
        }
        if (client_stop_requested()) return SCREENS_EXIT_OK;
        if (s->profiling) {
            /* Nobody is there to answer the retry dialog. */
            k_log(LOG_ERR, "profile: auto-login failed or timed out \u2014 exiting");
            return SCREENS_EXIT_FAILED;
        }
        k_log(LOG_NOTICE, "No server connection \u2014 showing retry dialog");
        if (run_retry_dialog(s) != choice_retry) return SCREENS_EXIT_OK;
    }
}

/* ---------------------------------------------------------------------- login */

/* The session of an accepted login: the account and password (kept for a login after a loss),
   the map, the local entity and the account's flags. */
void keep_login(const char *account, const char *password, const char *map, int eid, int first_login, int moderator) {
    client_session_set_map(&g_session, map);
    def_copy_text(g_session.account, sizeof g_session.account, account);
    def_copy_text(g_session.password, sizeof g_session.password, password);
    g_session.local_eid = eid;
    g_session.first_login = first_login;
    g_session.moderator = moderator;
}


int login_handle(void *screen, int type, NETW_MSG *msg) {
    return login_screen_handle_message(static_cast<LoginScreenState *>(screen), type, msg);
}
int login_done(const void *screen) { return login_screen_is_done(static_cast<const LoginScreenState *>(screen)); }

void send_login(LoginScreenState *ls, NETWORK *connection) {
    if (login_screen_is_done(ls) || ls->state != LOGIN_READY) return;
    login_screen_submit(ls, connection);
    if (ls->state == LOGIN_WAITING) screens_warn_plain_login(g_session.host);
}

/* SCREENS_GO_ON once logged in (g_session filled), else the exit code. */
int run_login(ClientScreens *s) {
    LoginScreenState ls;
    login_screen_init(&ls, s->font, s->virtual_w, s->virtual_h);
    if (!ls.gui) {
        login_screen_free(&ls);
        return SCREENS_EXIT_FAILED;
    }
    k_log(LOG_INFO, "login screen ready (%d asset file(s) still syncing)", asset_sync_files_left());
    const int code = run_screen_loop(
        s, [&] { login_screen_resize(&ls, s->virtual_w, s->virtual_h); },
        [&](ALLEGRO_EVENT &event) {
            login_screen_process_event(&ls, &event);
            screens_login_pass(&ls, g_session.connection);
            if (login_screen_is_done(&ls)) {
                login_screen_save_last_name(&ls);
                keep_login(ls.name, login_screen_password(&ls), ls.map_name, ls.entity_id, ls.first_login, ls.moderator);
                k_log(LOG_INFO, "Login successful, entity_id=%d map=%s", ls.entity_id, g_session.map_name);
                return SCREENS_GO_ON;
            }
            return login_screen_exit_requested(&ls) ? SCREENS_EXIT_OK : screen_running;
        },
        [&] {
            login_screen_draw(&ls, s->virtual_w, s->virtual_h);
            draw_sync_progress(s);
        });
    login_screen_free(&ls);
    return code;
}

/* ---------------------------------------------------------------------- intro and stat roll */

/* SCREENS_GO_ON when the story ended (or there is none), else the exit code. */
int run_intro(ClientScreens *s) {
    IntroScreenState intro;
    if (intro_screen_init(&intro, s->font, s->virtual_w, s->virtual_h) != 0) {
        intro_screen_free(&intro);
        return SCREENS_GO_ON;
    }
    const int code = run_screen_loop(
        s, [] {},
        [&](ALLEGRO_EVENT &event) {
            intro_screen_process_event(&intro, &event);
            if (g_session.connection) asset_sync_tick(SCREENS_SYNC_BUDGET_SEC);
            return intro_screen_is_done(&intro) ? SCREENS_GO_ON : screen_running;
        },
        [&] {
            intro_screen_draw(&intro, s->virtual_w, s->virtual_h);
            draw_sync_progress(s);
        });
    intro_screen_free(&intro);
    return code;
}

int stat_roll_handle(void *screen, int type, NETW_MSG *msg) {
    return stat_roll_screen_handle_message(static_cast<StatRollScreenState *>(screen), type, msg);
}
int stat_roll_done(const void *screen) {
    return stat_roll_screen_is_done(static_cast<const StatRollScreenState *>(screen));
}

int run_stat_roll(ClientScreens *s) {
    StatRollScreenState sr;
    stat_roll_screen_init(&sr, s->font, s->virtual_w, s->virtual_h);
    if (!sr.gui) {
        stat_roll_screen_free(&sr);
        return SCREENS_EXIT_FAILED;
    }
    bool last_was_timer = false;
    const int code = run_screen_loop(
        s, [&] { stat_roll_screen_resize(&sr, s->virtual_w, s->virtual_h); },
        [&](ALLEGRO_EVENT &event) {
            last_was_timer = event.type == ALLEGRO_EVENT_TIMER;
            stat_roll_screen_process_event(&sr, &event);
            stat_roll_screen_submit(&sr, g_session.connection);
            stat_roll_screen_tick(&sr);
            if (g_session.connection) screens_drain(g_session.connection, stat_roll_handle, stat_roll_done, &sr);
            if (connection_lost(g_session.connection) && !stat_roll_screen_is_done(&sr))
                stat_roll_screen_connection_lost(&sr);
            return stat_roll_screen_is_done(&sr) ? SCREENS_GO_ON : screen_running;
        },
        [&] { stat_roll_screen_draw(&sr, s->virtual_w, s->virtual_h); });
    if (code == SCREENS_GO_ON) {
        k_log(LOG_INFO, "Stats confirmed, entering game world");
        if (last_was_timer && al_is_event_queue_empty(s->queue)) {
            stat_roll_screen_draw(&sr, s->virtual_w, s->virtual_h);
            al_flip_display();
        }
    }
    stat_roll_screen_free(&sr);
    return code;
}

/* ---------------------------------------------------------------------- profiling login */

struct ProfileLogin {
    int result; /* SCREENS_GO_ON accepted, an exit code, or 0 while waiting */
    bool answered;
    const ProfileState *profile;
};

int profile_handle(void *user, int type, NETW_MSG *msg) {
    ProfileLogin *p = static_cast<ProfileLogin *>(user);
    if (type == MSG_LOGIN_ACK) {
        LoginAck ack;
        login_read_ack(msg, &ack);
        const int eid = ack.entity_id, first = ack.first_login, moderator = ack.moderator;
        keep_login(p->profile->user, p->profile->pass, ack.map_name, eid, first, moderator);
        p->answered = true;
        if (first) {
            k_log(LOG_ERR, "profile: account '%s' is first-login; log in once interactively to pick a player type first",
                  p->profile->user);
            p->result = SCREENS_EXIT_FIRST_LOGIN;
        } else {
            k_log(LOG_INFO, "profile: login ok eid=%d map=%s", eid, g_session.map_name);
            p->result = SCREENS_GO_ON;
        }
        return 1;
    }
    if (type == MSG_LOGIN_NACK) {
        char *reason = nullptr;
        get_str_from_msg(msg, &reason);
        k_log(LOG_ERR, "profile: login rejected: %s", reason && reason[0] ? reason : "(no reason)");
        free(reason);
        p->answered = true;
        p->result = SCREENS_EXIT_FAILED;
        return 1;
    }
    return 0;
}

int profile_answered(const void *user) { return static_cast<const ProfileLogin *>(user)->answered ? 1 : 0; }

}  // namespace

void connect_retry_cb(int widget, void *result) {
    (void)widget;
    if (result) *static_cast<int *>(result) = choice_retry;
}

void connect_exit_cb(int widget, void *result) {
    (void)widget;
    if (result) *static_cast<int *>(result) = choice_exit;
}

int client_host_is_loopback(const char *host) {
    if (!host || !host[0]) return 0;
    if (strcasecmp(host, "localhost") == 0) return 1;
    unsigned char addr[16];
    if (inet_pton(AF_INET, host, addr) == 1) return addr[0] == 127 ? 1 : 0;
    if (inet_pton(AF_INET6, host, addr) == 1) {
        static const unsigned char loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return memcmp(addr, loopback6, sizeof addr) == 0 ? 1 : 0;
    }
    return 0;
}

void screens_warn_plain_login(const char *host) {
    if (g_session.plain_login_warned || g_client_config.ssl_enabled || client_host_is_loopback(host)) return;
    g_session.plain_login_warned = 1;
    k_log(LOG_WARNING, "login: the account name and password go to %s over plain TCP; set ssl_enabled to encrypt "
                       "them",
          host ? host : "");
}

void screens_plain_login_reset(void) { g_session.plain_login_warned = 0; }

void screens_login_pass(LoginScreenState *ls, NETWORK *connection) {
    if (!ls) return;
    /* A loss seen before the send: a Login pressed on the dead link is put back at once. */
    if (connection_lost(connection) && !login_screen_is_done(ls)) login_screen_connection_lost(ls);
    send_login(ls, connection);
    login_screen_tick(ls);
    if (connection) {
        asset_sync_tick(SCREENS_SYNC_BUDGET_SEC);
        screens_drain(connection, login_handle, login_done, ls);
    }
    /* On every pass: a loss during it shows, and the screen stays until the program is closed. */
    if (connection_lost(connection) && !login_screen_is_done(ls)) login_screen_connection_lost(ls);
}

int screens_drain(NETWORK *connection, ScreenMessageFn handle, ScreenDoneFn done, void *screen) {
    int taken = 0;
    /* What a server sends may come again and again: no line of its handling repeats unbounded. */
    k_log_guard_flush();
    K_LOG_GUARD_SCOPE guard;
    /* Only the messages held back before this pass: what is held back again goes to the end. */
    int held = asset_fetch_deferred_count();
    for (;;) {
        if (done && done(screen)) break;
        K_STR *raw = held > 0 ? asset_fetch_take_deferred() : nullptr;
        const bool was_held = raw != nullptr;
        if (raw)
            --held;
        else if (!(raw = connection ? netw_get_msg(connection) : nullptr))
            break;
        ++taken;
        NETW_MSG *msg = make_msg_from_str(raw);
        if (!msg) {
            k_log(LOG_ERR, "screens: cannot deserialize inbound message");
            free_kstr(raw);
            continue;
        }
        int type = 0;
        get_int_from_msg(msg, &type);
        if (type == MSG_ASSET_DATA) {
            asset_fetch_handle_data(msg);
            asset_sync_count_arrival();
            free_kstr(raw);
        } else if (type == MSG_PING) {
            msg_answer_ping(connection, msg);
            free_kstr(raw);
        } else if (handle && handle(screen, type, msg)) {
            free_kstr(raw);
        } else if (was_held) {
            asset_fetch_keep_deferred(raw, type);
        } else {
            asset_fetch_defer(raw, type);
        }
        delete_msg(&msg);
    }
    return taken;
}

int screens_profile_login(NETWORK *connection, const ProfileState *profile) {
    __k_assert(connection && profile, return SCREENS_EXIT_FAILED);
    const char *strs[] = {profile->user, profile->pass};
    if (msg_send_request(connection, MSG_LOGIN, 1, nullptr, 0, strs, 2, 1) != TRUE) return SCREENS_EXIT_FAILED;
    k_log(LOG_INFO, "profile: MSG_LOGIN sent for user=%s", profile->user);
    screens_warn_plain_login(g_session.host);
    ProfileLogin login = {SCREENS_EXIT_FAILED, false, profile};
    const double start = k_gui_now();
    while (!login.answered && k_gui_now() - start < SCREENS_PROFILE_LOGIN_SEC) {
        if (client_stop_requested()) return SCREENS_EXIT_OK;
        if (screens_drain(connection, profile_handle, profile_answered, &login) == 0 && !login.answered) {
            /* Drained first: an answer that came just before the link went still counts. */
            if (connection_lost(connection)) {
                k_log(LOG_ERR, "profile: the connection was lost before the login's answer");
                return login.result;
            }
            usleep(SCREENS_PROFILE_POLL_US);
        }
    }
    if (!login.answered) k_log(LOG_ERR, "profile: no answer to the login within %.0f s", SCREENS_PROFILE_LOGIN_SEC);
    return login.result;
}

int screens_run(ClientScreens *s) {
    __k_assert(s && s->queue && s->menu, return SCREENS_EXIT_FAILED);
    int code = s->profiling ? SCREENS_GO_ON : run_menu(s);
    if (s->profiling) stop_timers(s);
    /* Both modes take the server from the menu's record: the configuration and the host argument,
       or what Settings changed. */
    def_copy_text(g_session.host, sizeof g_session.host, main_menu_host(s->menu));
    snprintf(g_session.port, sizeof g_session.port, "%d", main_menu_port(s->menu));
    main_menu_free(s->menu);
    if (code != SCREENS_GO_ON) return code;

    code = stopped(run_connection(s));
    if (code == SCREENS_GO_ON) {
        if (s->profiling) {
            code = screens_profile_login(g_session.connection, &g_profile);
            profile_forget_password();
            if (code != SCREENS_GO_ON) {
                k_log(LOG_ERR, "profile: auto-login failed or timed out \u2014 exiting");
                profile_free();
            }
        } else {
            code = run_login(s);
        }
    } else if (s->profiling) {
        profile_free();
    }
    code = stopped(code);
    if (code == SCREENS_GO_ON && g_session.first_login && g_client_config.show_intro) code = run_intro(s);
    if (code == SCREENS_GO_ON &&
        (g_asset_sync.state == ASSET_SYNC_DOWNLOADING || g_asset_sync.state == ASSET_SYNC_DONE)) {
        int cached = 0, valid = 0;
        const int downloaded = asset_sync_finish(s->font, s->virtual_w, s->virtual_h, &cached, &valid);
        k_log(LOG_INFO, "Using assets from %s/ + package (%d downloaded, %d already cached, %d valid in package)",
              g_session.asset_root, downloaded, cached, valid);
    }
    code = stopped(code);
    if (code == SCREENS_GO_ON && g_session.first_login && g_session.connection) code = run_stat_roll(s);
    code = stopped(code);
    bool in_world = false;
    if (code == SCREENS_GO_ON) {
        in_world = true;
        WorldProgram program = {s->display,      s->font,       s->queue,       s->logic_timer,
                                s->redraw_timer, s->virtual_w, s->virtual_h, /* bounded_end */ 1};
        code = client_enter_world(&program);
        s->virtual_w = program.virtual_w, s->virtual_h = program.virtual_h;
    }
    /* A run that fails on what the package lacks (sprites, say) names the cause last: the sync
       that gave up, or the manifest that never came, logged long before. */
    const std::string cause = asset_shortfall();
    if (s->profiling && code != SCREENS_GO_ON && code != SCREENS_EXIT_OK && !cause.empty())
        k_log(LOG_ERR, "profile: the run failed after %s", cause.c_str());
    /* The world sends its own logout at a stop; before it, one is owed once a login was accepted. */
    if (client_stop_requested() && !in_world && g_session.account[0]) client_send_logout(g_session.connection);
    close_session();
    return code;
}
