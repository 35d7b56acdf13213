/* The "Stat Distribution" window: unspent stat points planned on the six stats with "+" and "-"
   and a preview of the derived values, sent by Confirm as one MSG_STAT_ASSIGN per point, the
   server answering each with MSG_STAT_ASSIGN_RESULT; Reset forgets the plan. Also the one-line
   description of each stat that other windows show as a tooltip. The client program owns the
   record; the GUI context owns the window. Main thread only. */
#pragma once

#include "k_gui.h"
#include "k_network.h"

#define STAT_UI_STATS 6 /* STR, DEX, CON, INT, WIS, CHA, in this order everywhere */
#define STAT_UI_UNIT 18.0f           /* sizes are given for a line of 18 pixels (font size 14) */
#define STAT_UI_WIDTH 460.0f         /* times the scale */
#define STAT_UI_HEIGHT 360.0f
#define STAT_UI_ROW_PITCH 30.0f
#define STAT_UI_PREVIEW_Y 216.0f

struct StatUiState {
    K_GUI_CTX *ctx; /* borrowed */
    int open;       /* 1 while the window is shown */
    int window;     /* -1 none */
    int unspent;    /* as the server last reported it */
    int base[STAT_UI_STATS], distributed[STAT_UI_STATS], rebirth_bonus[STAT_UI_STATS]; /* a stat is their sum */
    int pending[STAT_UI_STATS]; /* planned and not yet confirmed by the server (in flight included) */
    int pending_total;
    int plus_buttons[STAT_UI_STATS], minus_buttons[STAT_UI_STATS]; /* -1 none */
    int plus_req[STAT_UI_STATS], minus_req[STAT_UI_STATS];         /* set by the buttons */
    int submit_req, reset_req;                                     /* set by Confirm and Reset */
    int rebuild;                                                   /* rebuild at the next submit pass */
    int disp_w, disp_h;
    /* Of the pending points, those sent and not yet answered: a second Confirm sends only the
       others, and each result takes one of its stat's points out of flight. */
    int in_flight[STAT_UI_STATS];
    int in_flight_total;
};

void stat_ui_init(StatUiState *state, K_GUI_CTX *ctx, int disp_w, int disp_h); /* zeroed, ids -1 */
/* Opens (the plan and the points in flight cleared, then built) or closes (the window removed,
   id -1); nothing without a context. */
void stat_ui_toggle(StatUiState *state);
/* MSG_STATS_SYNC's values; a NULL array keeps its values; the level is not used. Rebuilds an open
   window at the next submit pass. */
void stat_ui_set_stats(StatUiState *state, int level, int unspent, const int base[STAT_UI_STATS],
                       const int distributed[STAT_UI_STATS], const int rebirth_bonus[STAT_UI_STATS]);
/* MSG_STAT_ASSIGN_RESULT: with ok and a stat 0-5 the stat shows new_value and one planned point
   is consumed; a refused point stays planned (sent again only by a new Confirm). */
void stat_ui_apply_assign_result(StatUiState *state, int ok, int stat, int new_value, int unspent);
/* The submit pass, every event while connected: button requests, Confirm's messages, rebuilds.
   Nothing without a connection. */
void stat_ui_submit(StatUiState *state, NETWORK *netw);
void stat_ui_set_display_size(StatUiState *state, int w, int h); /* rebuilds an open window */
void stat_ui_free(StatUiState *state);                           /* removes the window, open 0 */

/* The localised description of stat 0-5; "" for any other index. */
const char *stat_ui_stat_tooltip(int stat);
/* The description of the stat whose short name (STR ... CHA) the first three letters of name
   match, ignoring case; "" for NULL, shorter or unmatched names. */
const char *stat_ui_stat_tooltip_by_name(const char *name);

/* The shown value of a stat: base + distributed + rebirth bonus + pending. */
int stat_ui_total(const StatUiState *state, int stat);
