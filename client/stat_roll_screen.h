/* Character creation on an account's first login: the server rolls the starting stats
   (MSG_STAT_ROLL_REQUEST, MSG_STAT_ROLL_RESULT), the player may ask again up to the server's
   limit, picks a player type and keeps the stats (MSG_STAT_CONFIRM, MSG_STAT_CONFIRM_RESULT). The
   server decides; the screen asks, shows (with a short reveal of random numbers) and confirms.
   Main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "k_gui.h"
#include "k_network.h"
#include "k_network_msg.h"
#include "player_type_list.h"

#define STAT_ROLL_STATS_MAX 10
#define STAT_ROLL_NAME_SIZE 64
#define STAT_ROLL_TYPE_SIZE 64
#define STAT_ROLL_DEFAULT_LIMIT 10
#define STAT_ROLL_DEFAULT_TYPE "man"
#define STAT_ROLL_REVEAL_SEC 0.5
#define STAT_ROLL_REPLY_TIMEOUT_SEC 15.0 /* a request with no answer for this long is given up */
#define STAT_ROLL_WINDOW_W 500
#define STAT_ROLL_WINDOW_MIN_H 440

enum StatRollState {
    STAT_ROLL_NOT_STARTED = 0,
    STAT_ROLL_REVEALING = 1,
    STAT_ROLL_SHOWING = 2,
    STAT_ROLL_WAITING = 3,
    STAT_ROLL_CONFIRMED = 4
};

struct StatRollEntry {
    char name[STAT_ROLL_NAME_SIZE];
    int value;
    int shown; /* what the screen shows; 0 until the reveal ends */
};

/* The screen's record; the client program owns it, the screen owns its GUI context and the
   player type list. */
struct StatRollScreenState {
    K_GUI_CTX *gui;
    ALLEGRO_FONT *font; /* borrowed */
    int state;          /* StatRollState */
    StatRollEntry stats[STAT_ROLL_STATS_MAX];
    int stat_count;
    int rolls_used;
    int roll_limit;
    int window, title_label, name_labels[STAT_ROLL_STATS_MAX], value_labels[STAT_ROLL_STATS_MAX], total_label,
        roll_button, keep_button, status_label, type_label, type_box; /* -1 when absent */
    double reveal_start; /* toolkit clock time of the last roll, -1 when no reveal runs */
    int rebuild;
    int initial_request;
    int roll_requested, confirm_requested;
    PlayerTypeDef *types;
    int type_count;
    int chosen_index;
    char chosen_type[STAT_ROLL_TYPE_SIZE];
    int rolled;     /* a roll result has arrived */
    double sent_at; /* toolkit clock time of the last request */
};

void stat_roll_screen_init(StatRollScreenState *screen, ALLEGRO_FONT *font, int width, int height);
int stat_roll_screen_process_event(StatRollScreenState *screen, ALLEGRO_EVENT *event); /* 1 when the GUI took it */
void stat_roll_screen_submit(StatRollScreenState *screen, NETWORK *connection); /* sends what is pending */
/* 88 and 90: 1 when handled; other types 0. The message stays the caller's. */
int stat_roll_screen_handle_message(StatRollScreenState *screen, int type, NETW_MSG *msg);
void stat_roll_screen_tick(StatRollScreenState *screen); /* gives up a request unanswered for 15 s */
void stat_roll_screen_connection_lost(StatRollScreenState *screen); /* "Server disconnected", state 2 */
void stat_roll_screen_draw(StatRollScreenState *screen, int width, int height);
int stat_roll_screen_is_done(const StatRollScreenState *screen);
const char *stat_roll_screen_player_type(const StatRollScreenState *screen); /* "man" when none */
void stat_roll_screen_resize(StatRollScreenState *screen, int width, int height);
void stat_roll_screen_free(StatRollScreenState *screen);

/* The buttons' actions. */
void stat_roll_screen_on_roll(StatRollScreenState *screen);
void stat_roll_screen_on_keep(StatRollScreenState *screen);
