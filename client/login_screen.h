/* The login screen: an account name and a password, or a new account (name, password and its
   confirmation), sent to the server as MSG_LOGIN or MSG_CREATE_ACCOUNT; the server's replies
   move the screen on. Once the login is accepted the screen holds what the client program takes
   over: entity id, first-login and moderator flags, map name and account name. The last account
   that logged in is remembered in "config/last_login.txt". The password is never logged or
   shown, and its field is wiped before the screen's GUI context goes. Main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "k_gui.h"
#include "k_network.h"
#include "k_network_msg.h"

#define LOGIN_LAST_NAME_FILE "config/last_login.txt"
#define LOGIN_NAME_SIZE 33      /* 32 bytes of account name */
#define LOGIN_PASSWORD_MAX 64   /* bytes a password field holds */
#define LOGIN_MAP_NAME_SIZE 64  /* 63 bytes */
#define LOGIN_NAME_MIN 3
#define LOGIN_PASSWORD_MIN 6
#define LOGIN_DEFAULT_MAP "village" /* the map of the game's own package, for a login reply without one */
#define LOGIN_REPLY_TIMEOUT_SEC 15.0 /* a sent request with no answer for this long is given up */
#define LOGIN_SHAKE_SEC 0.4
#define LOGIN_SHAKE_PX 8.0f
#define LOGIN_BACKGROUND "assets/images/login_screen.png"

enum LoginState { LOGIN_IDLE = 0, LOGIN_READY = 1, LOGIN_WAITING = 2, LOGIN_ACCEPTED = 3 };
enum LoginMode { LOGIN_MODE_LOGIN = 0, LOGIN_MODE_CREATE = 1 };

/* The screen's record; the client program owns it, the screen owns its GUI context and the
   background bitmap. */
struct LoginScreenState {
    K_GUI_CTX *gui;
    ALLEGRO_FONT *font; /* borrowed */
    int state;          /* LoginState */
    int mode;           /* LoginMode */
    int window, title_label, name_label, name_field, password_label, password_field, confirm_label, confirm_field,
        submit_button, toggle_button, status_label, exit_button; /* -1 when absent */
    char name[LOGIN_NAME_SIZE];
    int entity_id; /* -1 until accepted */
    int first_login;
    int moderator;
    char map_name[LOGIN_MAP_NAME_SIZE];
    int rebuild;
    ALLEGRO_BITMAP *background; /* or NULL */
    double shake_start;         /* -1 when no shake runs */
    float shake_offset;
    int exit_requested;
    double sent_at; /* toolkit clock time of the last request sent */
    int link_lost;  /* the link went: the screen says so, and a press sends nothing */
};

/* The fields of MSG_LOGIN_ACK after its type: missing ints keep -1, 0, 0; the map name (at most
   63 bytes) is LOGIN_DEFAULT_MAP when absent or empty. */
struct LoginAck {
    int entity_id;
    int first_login;
    int moderator;
    char map_name[LOGIN_MAP_NAME_SIZE];
};
void login_read_ack(NETW_MSG *msg, LoginAck *ack);

/* The first line of LOGIN_LAST_NAME_FILE, at most 32 bytes, without its line end, into out; 1
   when a name was there, 0 (out "") when the file is missing, empty or unreadable. */
int login_read_last_name(char *out, size_t size);

void login_screen_init(LoginScreenState *screen, ALLEGRO_FONT *font, int width, int height);
int login_screen_process_event(LoginScreenState *screen, ALLEGRO_EVENT *event); /* 1 when the GUI took it */
void login_screen_submit(LoginScreenState *screen, NETWORK *connection); /* sends in state 1 */
/* Replies 81, 82, 84, 86: 1 when handled; other types 0, untouched. The message stays the
   caller's; its fields after the type are read here. */
int login_screen_handle_message(LoginScreenState *screen, int type, NETW_MSG *msg);
void login_screen_tick(LoginScreenState *screen); /* gives up a request unanswered for 15 s */
/* "Server disconnected" and state 0; logged the first time only. From then on a press of Login
   shows the same and sends nothing (the screen stays until the program is closed). */
void login_screen_connection_lost(LoginScreenState *screen);
void login_screen_draw(LoginScreenState *screen, int width, int height);
int login_screen_is_done(const LoginScreenState *screen);        /* state 3 */
int login_screen_exit_requested(const LoginScreenState *screen); /* after Exit */
const char *login_screen_password(const LoginScreenState *screen); /* the field's text; "" without one */
void login_screen_save_last_name(LoginScreenState *screen);
void login_screen_resize(LoginScreenState *screen, int width, int height); /* new virtual size */
void login_screen_free(LoginScreenState *screen);

/* The buttons' actions, as the screen's buttons call them. */
void login_screen_on_submit(LoginScreenState *screen);
void login_screen_on_toggle(LoginScreenState *screen);
void login_screen_on_exit(LoginScreenState *screen);
