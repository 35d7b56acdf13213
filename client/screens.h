/* The screens before the world, each an event loop of its own on the display, event queue and
   timers that start-up made: the main menu, the connection step with its retry dialog, the login
   (or the profiling mode's automatic one), and on a first login the intro and the stat roll. What
   they produce goes into g_session. Main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "k_network.h"
#include "login_screen.h"
#include "main_menu.h"
#include "profile.h"
#include "stat_roll_screen.h"

#define SCREENS_SYNC_BUDGET_SEC 0.008    /* asset synchronisation per pass of the login and intro loops */
#define SCREENS_PROFILE_LOGIN_SEC 10.0   /* the automatic login waits this long for its answer */
#define SCREENS_PROFILE_POLL_US 10000    /* and sleeps this long when nothing is waiting */

/* Exit codes of the screens. */
#define SCREENS_GO_ON -1 /* the screen ended normally: the next one follows */
#define SCREENS_EXIT_OK 0
#define SCREENS_EXIT_FAILED 1
#define SCREENS_EXIT_FIRST_LOGIN 2

/* What start-up hands to the screens; every object belongs to the program's entry point, which
   destroys it after the screens return. */
struct ClientScreens {
    ALLEGRO_DISPLAY *display;
    ALLEGRO_FONT *font;
    ALLEGRO_EVENT_QUEUE *queue;
    ALLEGRO_TIMER *logic_timer;
    ALLEGRO_TIMER *redraw_timer;
    MainMenuState *menu; /* built by start-up; the screens free it when they leave the menu */
    int virtual_w, virtual_h;
    int profiling; /* the profiling mode skips the menu and logs in by itself */
};

int screens_run(ClientScreens *screens); /* runs the screens from the main menu on; the program's exit code */

/* The login loop's work after each event: a ready form sent, the reply time-out, a step of the
   asset synchronisation, the received messages drained to the screen, and, on every pass while
   the link is gone, "Server disconnected" with the state back to idle. */
void screens_login_pass(LoginScreenState *screen, NETWORK *connection);

/* The Retry and Exit buttons of the "Connection Error" dialog: 1 and 2 into *result. */
void connect_retry_cb(int widget, void *result);
void connect_exit_cb(int widget, void *result);

/* One host the connection may use without TLS and not warn: "localhost", 127.0.0.0/8 or ::1. */
int client_host_is_loopback(const char *host);
/* The one WARNING of a login sent in the clear to a host that is not this machine; again only
   after screens_plain_login_reset (a new connection). */
void screens_warn_plain_login(const char *host);
void screens_plain_login_reset(void);

/* One pass over the received messages of a screen: first those the asset fetcher held back (as
   many as were waiting), then the connection's. Asset data is stored (and counted while the
   synchronisation downloads), pings are answered, handle takes what the screen knows (1) and the
   rest is held back for the world. Stops early once done(screen) holds. Returns the messages
   taken. */
typedef int (*ScreenMessageFn)(void *screen, int type, NETW_MSG *msg);
typedef int (*ScreenDoneFn)(const void *screen);
int screens_drain(NETWORK *connection, ScreenMessageFn handle, ScreenDoneFn done, void *screen);

/* The profiling mode's login with g_profile's user and password: SCREENS_GO_ON once accepted
   (g_session filled), else the exit code (1 rejected or no answer in 10 s, 2 for an account that
   never logged in). The connection is the caller's either way. */
int screens_profile_login(NETWORK *connection, const ProfileState *profile);
