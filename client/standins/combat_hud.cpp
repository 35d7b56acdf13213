/* Least form of the combat HUD: notices are logged, nothing is drawn. */
#include "combat_hud.h"

#include "k_log.h"

void combat_hud_notice(const char *text) { k_log(LOG_DEBUG, "notice: %s", text ? text : ""); }
