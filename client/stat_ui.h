/* The stat distribution window: unspent points assigned to the six stats. Main thread only. */
#pragma once

struct StatUiState {
    int window; /* window id, -1 none */
    int points; /* unspent points */
};

/* The tooltip of a stat whose name begins with str, dex, con, int, wis or cha (any case); ""
   for any other name. */
const char *stat_ui_stat_tooltip_by_name(const char *name);
