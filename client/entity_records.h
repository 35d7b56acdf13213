/* The frame's entity entries: which entities are drawn, with which animation set for the body,
   each clothing layer and the weapon, at which frame, with which tints, marks and texts; one
   object entry for the isometric engine and one EntityDrawRecord per drawn entity. Also advances
   each entity's animation clock. Main thread only. */
#pragma once

#include <allegro5/allegro_font.h>

#include "entity_draw.h"
#include "k_iso_draw.h"
#include "quest_ui.h"
#include "sprite.h"

#define ENTITY_DEAD_SHOWN_SEC 2.0   /* a dead entity disappears this long after its death */
#define ENTITY_CHAT_SHOWN_SEC 15.0  /* a chat line over an entity lasts this long, */
#define ENTITY_CHAT_FADE_SEC 13.0   /* fading out after this */
#define ENTITY_ON_GROUND_EPS 0.05f  /* levels above the tile that still count as on the ground */

/* The player's base animation sets, loaded at world entry. */
enum PlayerBaseSet {
    BASE_PLAYER_WALK,
    BASE_PLAYER_STOP,
    BASE_PLAYER_ATTACK,
    BASE_PLAYER_DEATH,
    BASE_CLOTH_WALK,
    BASE_CLOTH_STOP,
    BASE_CLOTH_ATTACK,
    BASE_SET_COUNT
};

struct EntityRecordsInput {
    const AnimSet *base[BASE_SET_COUNT];
    int local_eid;
    int local_moving;  /* the movement input reports moving */
    int hover_eid;     /* -1 none */
    int debug_overlay; /* the entity debug drawing flag */
    ALLEGRO_FONT *font;
    double now;        /* seconds */
    double frame_ms;   /* one frame's time, ms */
    const QuestUiState *quests;
    /* Lights to sample instead of every light (a query over the drawn area); NULL: all. */
    const int *light_indices;
    int light_count;
};

/* Fills items[i] and records[i] for every drawable entity in table order, at most capacity;
   returns how many. items[i].user_data is &records[i]. */
int entity_draw_records_build(const EntityRecordsInput *in, IsoDrawItem *items, EntityDrawRecord *records,
                              int capacity);
