/* The playable types (the character bodies under "players/") as the stat roll screen reads them.
   They belong to the shared game model; until its module stands, the record and the three
   functions are declared here and answered by the least form in client/standins/ (no types). */
#pragma once

#if __has_include("player_type.h")
#include "player_type.h"
#else
#define KESTOVA_STANDIN_PLAYER_TYPES 1
struct PlayerTypeDef {
    char name[64];
    char display_name[64];
};
PlayerTypeDef *player_type_scan(void);               /* a new list ended by an empty name; NULL on failure */
int player_type_count(const PlayerTypeDef *list);    /* entries before the empty one; 0 for NULL */
void player_type_scan_free(PlayerTypeDef *list);
#endif
