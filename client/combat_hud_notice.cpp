/* combat_hud_notice, in a file of its own: the tests of windows and of the dispatch record the
   notices with a fake of this one function while the rest of the HUD stays real. */
#include "combat_hud.h"
#include "k_log.h"
#include "localization.h"
#include "state/entity_manager.h"

void combat_hud_notice(const char *text) {
    if (!text || !*text) return;
    const char *shown = loc_get(text);
    k_log(LOG_INFO, "notice: %s", shown);
    const ClientEntity *local = entity_manager_get(entity_manager_get_local_id());
    if (local) combat_hud_add_floating_text(local->x, local->y, local->z, shown, 255, 200, 80);
}
