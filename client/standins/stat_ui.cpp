/* Least form of the stat window's helpers: no stat tooltips yet. */
#include "stat_ui.h"

const char *stat_ui_stat_tooltip_by_name(const char *name) {
    (void)name;
    return "";
}
