/*
 * Watches the session's connection once per tick and, when it is lost, replaces it without
 * blocking the loop. reconnect_tick drives a small state machine: wait, connect, optional TLS,
 * then await the server's answers. A new link lives in the record's pending pointer until both
 * answers are good; only then does adopt move it into g_session.connection. Every failed attempt
 * passes through attempt_failed, which closes the pending link and returns to waiting. The record
 * must be reset before its first tick.
 */
#include "reconnect.h"

#include <cstdio>

#include "asset_fetch.h"
#include "connection.h"
#include "game_rules.h"
#include "k_log.h"
#include "k_network_close.h"
#include "k_network_msg.h"
#include "localization.h"
#include "login_screen.h"
#include "msg_read.h"
#include "msg_types.h"
#include "session.h"

namespace {

// Does nothing without a pending link, so failure, reset and shutdown can all call it whatever the
// phase.
void close_pending(ReconnectState &r) {
    if (r.pending) netw_close(&r.pending);
    r.pending = nullptr;
}

void remove_window(ReconnectState &r, K_GUI_CTX *gui) {
    /* Closed and forgotten is not enough: the toolkit would keep the window for good. */
    if (gui && r.window >= 0) k_gui_remove_window(gui, r.window);
    // reconnect_tick updates the countdown only while the label id is not negative, so clearing
    // both ids also stops writes to a removed label.
    r.window = r.countdown_label = -1;
}

void open_window(const ReconnectContext *ctx) {
    K_GUI_CTX *gui = ctx->gui;
    if (!gui) return;
    ReconnectState &r = *ctx->state;
    remove_window(r, gui);
    // Centred: on a 1280 x 720 display the corner is ((1280 - 340) / 2, (720 - 130) / 2) = (470,
    // 295).
    const float x = (ctx->width - RECONNECT_WINDOW_W) / 2.0f, y = (ctx->height - RECONNECT_WINDOW_H) / 2.0f;
    const int win = k_gui_add_window(gui, loc_get_or("ui.win.server_disconnected", "Server Disconnected"), x, y,
                                     RECONNECT_WINDOW_W, RECONNECT_WINDOW_H);
    // Without a window both ids stay -1 and the attempts go on unseen.
    if (win < 0) return;
    k_gui_window_set_flags(gui, win, K_GUI_WFLAG_FIXED);
    k_gui_window_set_zorder(gui, win, K_GUI_ZORDER_POPUP, 0);
    r.window = win;
    r.countdown_label = k_gui_add_label(gui, win, "Reconnecting in 5s...", 10, 10, 320, 20, 1);
    char server[128];
    // The precisions bound the line: 8 + 100 + 1 + 15 characters and the terminator make 125 bytes
    // of the 128.
    snprintf(server, sizeof server, "Server: %.100s:%.15s", g_session.host, g_session.port);
    k_gui_add_label(gui, win, server, 10, 35, 320, 16, 1);
    // The button keeps a pointer into the record, so the record must stay in place for as long as
    // the window exists.
    const int exit_button = k_gui_add_button(gui, win, "Exit Game", 120, 65, 100, 30, 1, disconnect_exit_cb,
                                             &r.exit_requested);
    if (exit_button >= 0)
        k_gui_widget_set_tooltip(gui, exit_button,
                                 loc_get_or("ui.main.tip_disconnect_exit",
                                            "Stop trying to reconnect and close the game. Your character was saved "
                                            "server-side."));
}

/* A failed attempt: the reason in the chat, the next attempt 5 s later. */
void attempt_failed(const ReconnectContext *ctx, double now, const char *reason) {
    ReconnectState &r = *ctx->state;
    close_pending(r);
    r.phase = RECONNECT_WAITING;
    // Counted from the failure, not from the attempt's start: an attempt begun at 100 s that times
    // out at 105 s is followed by the next at 110 s.
    r.next_reconnect_at = now + RECONNECT_INTERVAL_SEC;
    // Failures before the link is up pass NULL and add no chat line here.
    if (reason) {
        k_log(LOG_NOTICE, "reconnect attempt %d failed: %s", r.reconnect_attempts, reason);
        char line[256];
        snprintf(line, sizeof line, "%s: %s", loc_get_or("ui.chat.reconnect_failed", "Reconnect failed"), reason);
        chat_ui_add_system_line(ctx->chat, line);
    }
}

bool send_login(NETWORK *connection) {
    const char *strs[] = {g_session.account, g_session.password};
    return msg_send_request(connection, MSG_LOGIN, 1, nullptr, 0, strs, 2, 1) == TRUE;
}

/* The link is up: threads, a fresh sequence, the handshake and the login together. */
void link_up(const ReconnectContext *ctx, double now) {
    ReconnectState &r = *ctx->state;
    NETWORK *c = r.pending;
    // Each failure below returns at once, because attempt_failed has closed the connection that c
    // still points to.
    if (netw_start_thr_engine(c) != TRUE) {
        attempt_failed(ctx, now, "the connection's threads did not start");
        return;
    }
    // Both resets come before anything is sent or read on the new link.
    msg_sequence_reset();
    asset_fetch_reset();
    if (!client_send_handshake(c)) {
        attempt_failed(ctx, now, "the handshake could not be sent");
        return;
    }
    // Without a stored account and password only the handshake goes out, and reconnect_tick then
    // asks for no login answer.
    r.login_sent = g_session.account[0] && g_session.password[0] ? 1 : 0;
    if (r.login_sent && !send_login(c)) {
        attempt_failed(ctx, now, "the login could not be sent");
        return;
    }
    k_log(LOG_INFO, "reconnect: re-sent handshake%s; waiting for the server's answer",
          r.login_sent ? " + login" : "");
    r.phase = RECONNECT_AWAITING;
    r.phase_deadline = now + RECONNECT_REPLY_TIMEOUT_SEC;
    r.handshake_ok = r.login_ok = 0;
}

void adopt(const ReconnectContext *ctx, double now) {
    ReconnectState &r = *ctx->state;
    g_session.connection = r.pending;
    // Ownership has moved to the session; a pointer left here would let a later close_pending
    // close the live connection.
    r.pending = nullptr;
    netw_silence_watch_start(&r.watch, g_session.connection, now);
    lazy_fetch_set_connection(g_session.connection);
    r.reconnecting = 0;
    r.reconnect_attempts = 0;
    r.phase = RECONNECT_WAITING;
    /* The server may have restarted with another clock: the old samples would hold the estimate
       (and the smoothed entities) wrong for the ring's whole life. */
    if (ctx->clock) k_clock_sync_restart(ctx->clock);
    k_log(LOG_INFO, "reconnected \u2014 re-sent handshake + login");
    chat_ui_add_system_line(ctx->chat, loc_get_or("ui.chat.reconnected", "Reconnected to server"));
    remove_window(r, ctx->gui);
}

/* Answers on the new link; everything else waits for the dispatcher. Returns a failure reason,
   or NULL to go on. */
const char *read_answers(ReconnectState &r) {
    // Static, so the returned pointer outlives the call; the next call overwrites it.
    static char reason[160];
    reason[0] = '\0';
    /* What a server sends may come again and again: no line of its reading repeats unbounded. */
    K_LOG_GUARD_SCOPE guard;
    K_STR *raw;
    while ((raw = netw_get_msg(r.pending))) {
        /* The rest waits whole for the dispatcher, parsed once there. */
        const int peeked = netw_msg_get_type(raw);
        // Only the four answer types are consumed here. The type is peeked at first, so that any
        // other message is still unparsed when it is deferred.
        if (peeked != MSG_HANDSHAKE_ACK && peeked != MSG_HANDSHAKE_NACK && peeked != MSG_LOGIN_ACK &&
            peeked != MSG_LOGIN_NACK) {
            asset_fetch_defer(raw, peeked);
            continue;
        }
        NETW_MSG *msg = make_msg_adopting_str(&raw);
        if (!msg) continue;
        int type = 0;
        get_int_from_msg(msg, &type);
        if (type == MSG_HANDSHAKE_ACK) {
            r.handshake_ok = 1;
        } else if (type == MSG_HANDSHAKE_NACK) {
            const int version = msg_take_int(msg, 0);
            snprintf(reason, sizeof reason, "the server refused protocol v%d (it speaks v%d)", PROTOCOL_VERSION,
                     version);
        } else if (type == MSG_LOGIN_ACK) {
            LoginAck ack;
            login_read_ack(msg, &ack);
            r.login_ok = 1;
            // A negative id leaves the known entity id as it was.
            if (ack.entity_id >= 0 && ack.entity_id != g_session.local_eid) {
                k_log(LOG_INFO, "reconnect: the server gave entity %d (was %d)", ack.entity_id, g_session.local_eid);
                g_session.local_eid = ack.entity_id;
            }
        } else if (type == MSG_LOGIN_NACK) {
            const MsgText why = msg_take_str(msg);
            /* The precision reads no more of the server's text than the reason holds. */
            snprintf(reason, sizeof reason, "login rejected%s%.*s", why && why.get()[0] ? ": " : "",
                     static_cast<int>(sizeof reason), msg_text(why));
        }
        delete_msg(&msg);
        // The first refusal ends the reading. Its text was copied into the buffer, so it survives
        // the deletion of the message.
        if (reason[0]) {
            return reason;
        }
    }
    return nullptr;
}

}  // namespace

void reconnect_reset(ReconnectState *r) {
    if (!r) return;
    // The record is read before it is overwritten, so pending must already be NULL or a live
    // connection.
    close_pending(*r);
    *r = ReconnectState{0, 0, 0.0, -1, -1, 0, RECONNECT_WAITING, 0.0, nullptr, 0, 0, 0, {}};
}

int reconnect_tick(const ReconnectContext *ctx, double now) {
    if (!ctx || !ctx->state) return 0;
    ReconnectState &r = *ctx->state;
    if (!r.reconnecting) {
        NETWORK *c = g_session.connection;
        if (!c) return 0;
        // A connection the watch does not know yet starts its silence count at now, not at an
        // older link's last message.
        if (r.watch.netw != c) netw_silence_watch_start(&r.watch, c, now);
        if (!(c->state.load() & RECONNECT_LOST_BITS) && netw_silence_watch(&r.watch, now, RECONNECT_SILENCE_SEC))
            k_log(LOG_NOTICE, "server silent for %.0f s: no message came, not even an answer to the clock requests; "
                              "the link counts as lost",
                  RECONNECT_SILENCE_SEC);
        // The state is loaded again after the silence watch, so a silent link and a closed one
        // take the same path from here.
        if (!(c->state.load() & RECONNECT_LOST_BITS)) return 0;
        // Forgets the old pointer as well, so that a later connection at the same address cannot
        // pass for the one already watched.
        r.watch = NETW_SILENCE_WATCH{};
        k_log(LOG_NOTICE, "server disconnected");
        lazy_fetch_set_connection(nullptr); /* it must not keep the closed connection */
        netw_close(&g_session.connection);
        g_session.connection = nullptr;
        r.reconnecting = 1;
        r.reconnect_attempts = 0;
        r.phase = RECONNECT_WAITING;
        loading_overlay_end();
        r.next_reconnect_at = now + RECONNECT_INTERVAL_SEC;
        open_window(ctx);
    }
    if (r.countdown_label >= 0 && ctx->gui) {
        char text[96];
        const double left = r.next_reconnect_at - now;
        // The counter rises only when an attempt starts, hence the + 1 while waiting: after two
        // failures the countdown names attempt 3, and so does the text during that attempt.
        if (r.phase == RECONNECT_WAITING)
            snprintf(text, sizeof text, "Reconnecting in %.0fs... (attempt %d)", left > 0 ? left : 0.0,
                     r.reconnect_attempts + 1);
        else
            snprintf(text, sizeof text, "Reconnecting... (attempt %d)", r.reconnect_attempts);
        k_gui_label_set_text(ctx->gui, r.countdown_label, text);
    }
    switch (r.phase) {
        case RECONNECT_WAITING:
            if (now < r.next_reconnect_at) return 0;
            ++r.reconnect_attempts;
            k_log(LOG_INFO, "reconnect attempt %d", r.reconnect_attempts);
            r.handshake_ok = r.login_ok = r.login_sent = 0;
            if (!client_net_open_begin(&r.pending, g_session.host, g_session.port)) {
                attempt_failed(ctx, now, nullptr);
                return 0;
            }
            r.phase = RECONNECT_CONNECTING;
            r.phase_deadline = now + RECONNECT_LINK_TIMEOUT_SEC;
            // The first step of the connect runs in the same tick.
            [[fallthrough]];
        case RECONNECT_CONNECTING:
        case RECONNECT_TLS: {
            // Passed in as the current stage and read back: the step raises it when the TCP
            // connect is done and TLS begins.
            int tls = r.phase == RECONNECT_TLS;
            const int rc = client_net_open_step(&r.pending, g_session.host, &tls);
            if (rc == 0) {
                // Cleared first, so that close_pending inside attempt_failed does not close it.
                r.pending = nullptr;
                attempt_failed(ctx, now, nullptr);
                return 0;
            }
            if (rc < 0) {
                // Entering TLS grants a new time limit: with TCP up 3 s after a start at 100 s,
                // the deadline moves from 105 s to 108 s.
                if (tls && r.phase != RECONNECT_TLS) {
                    r.phase = RECONNECT_TLS;
                    r.phase_deadline = now + RECONNECT_LINK_TIMEOUT_SEC;
                } else if (now >= r.phase_deadline) {
                    attempt_failed(ctx, now, nullptr);
                    k_log(LOG_NOTICE, "reconnect: %s:%s did not answer within %.0f s", g_session.host,
                          g_session.port, RECONNECT_LINK_TIMEOUT_SEC);
                }
                return 0;
            }
            link_up(ctx, now);
            return 0;
        }
        case RECONNECT_AWAITING: {
            // Answers are read before the link's state is checked, so a server that refuses and
            // closes at once still gets its reason into the chat.
            const char *reason = read_answers(r);
            if (reason) {
                attempt_failed(ctx, now, reason);
                return 0;
            }
            if (r.handshake_ok && (!r.login_sent || r.login_ok)) {
                adopt(ctx, now);
                return 1;
            }
            if (r.pending->state.load() & RECONNECT_LOST_BITS) {
                attempt_failed(ctx, now, "the server closed the connection");
            } else if (now >= r.phase_deadline) {
                attempt_failed(ctx, now, "no answer from the server within 10 s");
            }
            return 0;
        }
        default:
            return 0;
    }
}

void reconnect_shutdown(ReconnectState *r) {
    if (!r) return;
    close_pending(*r);
    // The phase and the reconnecting flag stay as they were, so reconnect_reset must come before
    // any further tick.
    r->window = r->countdown_label = -1;
}
