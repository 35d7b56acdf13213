/* Loss and recovery of the game server's connection during play. A loss (the link closed, or
   silent for RECONNECT_SILENCE_SEC) closes the connection,
   shows the "Server Disconnected" window with its countdown and retries every 5 s, for ever. An
   attempt never blocks the game loop: the TCP connect and the TLS handshake advance one step per
   logic tick within a bound, then the handshake and the login are sent together and the attempt
   counts as a success only once the server has accepted both (within 10 s); a refusal or silence
   puts the reason in the chat and counts as a failed attempt. Main thread only. */
#pragma once

#include "chat_ui.h"
#include "k_clock_sync.h"
#include "k_gui.h"
#include "k_gui_ops.h"
#include "k_gui_values.h"
#include "k_network.h"

#define RECONNECT_INTERVAL_SEC 5.0     /* from a loss or a failed attempt to the next attempt */
#define RECONNECT_LINK_TIMEOUT_SEC 5.0 /* TCP connect, then the TLS handshake, each */
#define RECONNECT_REPLY_TIMEOUT_SEC 10.0 /* the handshake's and the login's answers */
/* A link on which no whole message has come for this long is lost, though it stays open (a server
   stopped, a frame begun and never finished). The world asks for the server's clock every 3 s and
   a live server answers, so a quiet but live server never stays silent half as long. */
#define RECONNECT_SILENCE_SEC 20.0
#define RECONNECT_WINDOW_W 340
#define RECONNECT_WINDOW_H 130
#define RECONNECT_LOST_BITS (NETW_EXIT_ASKED | NETW_EXITED | NETW_ERROR)

enum ReconnectPhase {
    RECONNECT_WAITING = 0, /* until next_reconnect_at */
    RECONNECT_CONNECTING,  /* TCP connect under way */
    RECONNECT_TLS,         /* TLS handshake under way */
    RECONNECT_AWAITING,    /* handshake (and login) sent, answers awaited */
};

struct ReconnectState {
    int reconnecting;
    int reconnect_attempts;
    double next_reconnect_at;
    int window;          /* "Server Disconnected", -1 none */
    int countdown_label; /* -1 none */
    int exit_requested;  /* set by its Exit Game button; the game loop reads and clears it */
    int phase;           /* ReconnectPhase */
    double phase_deadline;
    NETWORK *pending;    /* the attempt's connection until it is adopted */
    int handshake_ok, login_sent, login_ok;
    NETW_SILENCE_WATCH watch; /* on the session's connection while it lives */
};
/* What the watch works on: its state (the running game's, GameState), the game's GUI and chat,
   the virtual size and the session. */
struct ReconnectContext {
    ReconnectState *state;
    K_GUI_CTX *gui;
    ChatUiState *chat;
    int width, height;
    K_CLOCK_SYNC *clock; /* the server clock estimate, restarted for the new link (may be NULL) */
};

void reconnect_reset(ReconnectState *state); /* not reconnecting, no window, no attempt (world entry) */
/* One logic tick's watch at now: a loss of g_session.connection starts the reconnection; while
   reconnecting, one bounded step of the current attempt. Returns 1 when the connection came back
   in this tick (g_session.connection is the new one). */
int reconnect_tick(const ReconnectContext *ctx, double now);
void reconnect_shutdown(ReconnectState *state); /* closes an attempt's connection; forgets the window */
