/* The stat distribution window: unspent points assigned to the six stats. Main thread only. */
#pragma once

struct StatUiState {
    int window; /* window id, -1 none */
    int open;   /* 1 while the window is shown */
    int unspent; /* unspent points as the server last reported them */
};

/* The tooltip of a stat whose name begins with str, dex, con, int, wis or cha (any case); ""
   for any other name. */
const char *stat_ui_stat_tooltip_by_name(const char *name);
void stat_ui_toggle(StatUiState *stats); /* opens or closes the Stat Distribution window */
/* MSG_STATS_SYNC's values (the level is not used; a NULL array keeps its values). */
void stat_ui_set_stats(StatUiState *stats, int level, int unspent, const int base[6], const int distributed[6],
                       const int rebirth_bonus[6]);
/* MSG_STAT_ASSIGN_RESULT: one planned point of that stat is consumed. */
void stat_ui_apply_assign_result(StatUiState *stats, int ok, int stat, int value, int unspent);
