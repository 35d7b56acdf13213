/* Least form of the stat window's helpers: no stat tooltips yet; the toggle flips the open flag
   alone and the server's values keep only the unspent points. */
#include "stat_ui.h"

const char *stat_ui_stat_tooltip_by_name(const char *name) {
    (void)name;
    return "";
}

void stat_ui_toggle(StatUiState *stats) {
    if (stats) stats->open = !stats->open;
}

void stat_ui_set_stats(StatUiState *stats, int level, int unspent, const int base[6], const int distributed[6],
                       const int rebirth_bonus[6]) {
    (void)level, (void)base, (void)distributed, (void)rebirth_bonus;
    if (stats) stats->unspent = unspent;
}

void stat_ui_apply_assign_result(StatUiState *stats, int ok, int stat, int value, int unspent) {
    (void)stat, (void)value;
    if (stats && ok) stats->unspent = unspent;
}
