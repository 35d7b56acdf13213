/* The player character's classes (four fixed words with a number and a base value each) and
   its playable body types: one subdirectory of "players" per type, holding the type's sprite
   strips and optionally a "type.json" with its display name. The types are not a process-wide
   table: every scan returns a new sorted list that the caller frees. */
#pragma once

#include "def_table.h"

enum PlayerClass {
    PLAYER_CLASS_HYBRID = 0,
    PLAYER_CLASS_WARRIOR = 1,
    PLAYER_CLASS_ARCHER = 2,
    PLAYER_CLASS_MAGE = 3
};

const char *player_class_name(int value);         /* "hybrid" .. "mage"; "hybrid" for any other value */
int player_class_from_name(const char *word);     /* NULL, "" or an unknown word: hybrid */
int player_class_base_value(const char *word);    /* 24, 22, 28, 26; unknown words as hybrid */

#define PLAYER_TYPE_NAME_SIZE 64
#define PLAYER_TYPE_FILE "type.json"  /* optional display name of a type */

/* One playable type. A list of them is one block: the types in byte order of name, then an
   entry of zero bytes (its empty name ends the list); the caller owns it and frees it with
   player_type_scan_free. */
struct PlayerTypeDef {
    char name[PLAYER_TYPE_NAME_SIZE];          /* the subdirectory's name */
    char display_name[PLAYER_TYPE_NAME_SIZE];  /* "display_name" of type.json, else the name */
};

PlayerTypeDef *player_type_scan(void);            /* at most 32 types that hold a PNG strip or a type.json;
                                                     a missing "players" gives the terminator alone;
                                                     NULL only when the list cannot be allocated */
int player_type_count(const PlayerTypeDef *list); /* entries before the empty name; 0 for NULL */
void player_type_scan_free(PlayerTypeDef *list);  /* NULL is refused with a message */
