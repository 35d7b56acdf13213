/* Quest definitions: one JSON file per quest anywhere under the "quests" directory tree, loaded
   into a process-wide table of 256 records with an id index, each quest with up to ten stages
   and its rewards. Not the quest log: a character's progress is quest.h's. Main thread only. */
#pragma once

#include "def_table.h"

#define QUEST_STAGES_MAX 10
#define QUEST_REWARD_ITEMS_MAX 10
#define QUEST_NAME_SIZE 128
#define QUEST_DESCRIPTION_SIZE 512
#define QUEST_STAGE_DESCRIPTION_SIZE 256
#define QUEST_LOC_KEY_SIZE 192          /* "quest.<id>.stage.<stage>" */
#define QUEST_STAGE_COMPLETE "COMPLETE" /* advances_to of the last stage */
#define QUEST_DEFAULT_RADIUS 3

/* What a stage asks for; the words are the files' "type". */
enum QuestObjective {
    QUEST_OBJ_KILL = 0,
    QUEST_OBJ_COLLECT = 1,
    QUEST_OBJ_TALK_TO = 2,
    QUEST_OBJ_REACH_LOCATION = 3,
    QUEST_OBJ_REPORT = 4,
    QUEST_OBJ_DIALOG = 5,
    QUEST_OBJ_ESCORT = 6,
};

struct QuestStage {
    char id[DEF_ID_SIZE];
    int type;                                   /* QuestObjective */
    char description[QUEST_STAGE_DESCRIPTION_SIZE];
    char target_id[DEF_ID_SIZE];                /* an NPC id, or an item id for collect */
    int required_count;                         /* at least 1 */
    char target_map[DEF_ID_SIZE];
    int target_x, target_y;
    int target_radius;                          /* at least 1; default 3 */
    char advances_to[DEF_ID_SIZE];              /* the next stage's id, or "COMPLETE" */
};

struct QuestRewardItem {
    char item_id[DEF_ID_SIZE];
    int item_type;                              /* ItemType */
    int count;                                  /* at least 1 */
};

/* One quest. Lives in the table: never freed, never moved until the next load or clear. */
struct QuestDef {
    char id[DEF_ID_SIZE];
    char display_name[QUEST_NAME_SIZE];         /* "quest.<id>.title" when translated, else the file's, else the id */
    char description[QUEST_DESCRIPTION_SIZE];   /* "quest.<id>.desc" when translated */
    char giver_npc[DEF_ID_SIZE];
    char turnin_npc[DEF_ID_SIZE];               /* default: the giver */
    QuestStage stages[QUEST_STAGES_MAX];
    int stage_count;
    int reward_xp;
    int reward_gold;
    QuestRewardItem reward_items[QUEST_REWARD_ITEMS_MAX];
    int reward_item_count;
    int repeatable;                             /* 0 or 1 */
    char required_quest[DEF_ID_SIZE];           /* "required_quest", else "prerequisite" */
    int level_min;                              /* not checked by quest_can_accept */
};

/* The table */
int quest_defs_load(const char *dir);           /* empties the table, loads the tree; records loaded (0 for NULL) */
int quest_defs_load_dir(const char *dir);       /* loads the tree without emptying; records added by this call */
const QuestDef *quest_def_find(const char *id); /* NULL for NULL or an unknown id */
int quest_defs_count(void);
const QuestDef *quest_def_get(int index);       /* NULL out of range */
void quest_defs_clear(void);                    /* no index, zero records, count 0 */
int quest_def_stage_index(const QuestDef *def, const char *stage_id); /* -1 when absent or an argument is NULL */
/* The quests an NPC gives, in table order, for the quest markers drawn every frame: the index of
   the first definition whose giver_npc is npc_id, then of the next one after index; -1 when there
   is none (and for NULL or ""). Found through an index of the givers, made on the first call
   after the table changed. */
int quest_def_first_of_giver(const char *npc_id);
int quest_def_next_of_giver(int index);

/* Words */
const char *quest_objective_name(int type);     /* "kill" ... "escort"; "unknown" otherwise */
int quest_objective_parse(const char *word);    /* the objective; QUEST_OBJ_KILL for NULL or an unknown word */
