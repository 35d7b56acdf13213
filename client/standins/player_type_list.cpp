/* Least form of the player type list, until the shared scan stands: the default body type. */
#include "player_type_list.h"

#if KESTOVA_STANDIN_PLAYER_TYPES
#include <cstdlib>
#include <cstring>

#include "clothes.h"

PlayerTypeDef *player_type_scan(void) {
    PlayerTypeDef *list = static_cast<PlayerTypeDef *>(calloc(2, sizeof(PlayerTypeDef)));
    if (!list) return nullptr;
    strcpy(list[0].name, CLOTHES_DEFAULT_BODY);
    strcpy(list[0].display_name, CLOTHES_DEFAULT_BODY);
    return list;
}

int player_type_count(const PlayerTypeDef *list) {
    int n = 0;
    while (list && list[n].name[0]) ++n;
    return n;
}

void player_type_scan_free(PlayerTypeDef *list) { free(list); }
#endif
