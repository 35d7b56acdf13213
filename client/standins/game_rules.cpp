/* Least form of the shared rules: the overlay is only logged. */
#include "game_rules.h"

#include "k_log.h"

void loading_overlay_begin(const char *text, int settle) {
    k_log(LOG_DEBUG, "loading overlay: %s (settle=%d)", text ? text : "", settle);
}
