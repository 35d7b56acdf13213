/* The stat distribution window: unspent points assigned to the six stats. Main thread only. */
#pragma once

struct StatUiState {
    int window; /* window id, -1 none */
    int points; /* unspent points */
};
