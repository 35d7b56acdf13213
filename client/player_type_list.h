/* The list of playable types (one per directory under "players"). It belongs to the shared game
   model; until its module stands, the record and the three functions are declared here and
   answered by the least form in client/standins/ (the default body type only). */
#pragma once

#if __has_include("player_type.h")
#include "player_type.h"
#else
#define KESTOVA_STANDIN_PLAYER_TYPES 1
struct PlayerTypeDef {
    char name[64];
    char display_name[64];
};
PlayerTypeDef *player_type_scan(void);        /* sorted, ended by an entry with an empty name */
int player_type_count(const PlayerTypeDef *list); /* 0 for NULL */
void player_type_scan_free(PlayerTypeDef *list);
#endif
