/* Least form of the playable type scan, until the shared one stands: no types. */
#include "player_types.h"

#if KESTOVA_STANDIN_PLAYER_TYPES
#include <cstdlib>

PlayerTypeDef *player_type_scan(void) { return static_cast<PlayerTypeDef *>(calloc(1, sizeof(PlayerTypeDef))); }

int player_type_count(const PlayerTypeDef *list) {
    int n = 0;
    while (list && list[n].name[0]) ++n;
    return n;
}

void player_type_scan_free(PlayerTypeDef *list) { free(list); }
#endif
