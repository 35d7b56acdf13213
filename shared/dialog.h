/* NPC conversations: JSON dialog files anywhere under a directory tree, loaded into one
   process-wide table of 1,200 dialogs, each a set of nodes with a text and up to 16 player
   responses; a response leads to another node and may carry a condition, tested here against a
   character's quest log, bag and level, and an action for the server. Not the conversation
   runner: the server drives talks and the client only shows them. Main thread only. */
#pragma once

#include "def_table.h"
#include "inventory.h"
#include "quest.h"

#define DIALOG_NODES_MAX 32
#define DIALOG_RESPONSES_MAX 16
#define DIALOG_KEYWORD_SIZE 32
#define DIALOG_RESPONSE_TEXT_SIZE 256
#define DIALOG_NODE_TEXT_SIZE 1024
#define DIALOG_CONDITION_SIZE 128
#define DIALOG_ACTION_SIZE 128
#define DIALOG_END "END"                /* goto_node that ends the conversation */
#define DIALOG_TERM_MAX 255             /* a condition term before an '&' is cut to this */
#define DIALOG_WORD_MAX 63              /* type, name and argument of a term are cut to this */

struct DialogResponse {
    char keyword[DIALOG_KEYWORD_SIZE];
    char text[DIALOG_RESPONSE_TEXT_SIZE];
    char goto_node[DEF_ID_SIZE];        /* "goto_node", else "goto"; "END" ends the talk */
    char condition[DIALOG_CONDITION_SIZE]; /* empty: always offered */
    char action[DIALOG_ACTION_SIZE];    /* "<verb>:<argument>" for the server, or empty */
};

struct DialogNode {
    char id[DEF_ID_SIZE];
    char text[DIALOG_NODE_TEXT_SIZE];
    char action[DIALOG_ACTION_SIZE];
    DialogResponse responses[DIALOG_RESPONSES_MAX];
    int response_count;
};

/* One dialog (about 350 KB). Lives in the table: never freed, never moved until the next load or
   clear. The table's storage is touched only as far as dialogs are loaded. */
struct DialogDef {
    char id[DEF_ID_SIZE];
    char npc[DEF_ID_SIZE];
    char start_node[DEF_ID_SIZE];       /* default: the first node's id */
    DialogNode nodes[DIALOG_NODES_MAX];
    int node_count;
};

/* What a condition is tested against; the caller's, pointers borrowed and each may be NULL. */
struct DialogContext {
    QuestLog *quests;
    Inventory *bag;
    int level;
};

/* The table */
int dialog_defs_load(const char *dir);            /* empties the table, loads the tree; dialogs loaded (0 for NULL) */
int dialog_defs_load_dir(const char *dir);        /* loads the tree without emptying; dialogs added by this call */
const DialogDef *dialog_def_find(const char *id); /* NULL for NULL or an unknown id */
int dialog_defs_count(void);
const DialogDef *dialog_def_get(int index);       /* NULL out of range */
void dialog_defs_clear(void);

/* Nodes; NULL for a NULL dialog or id, or a dialog without nodes. */
const DialogNode *dialog_find_node(const DialogDef *def, const char *node_id);
const DialogNode *dialog_start_node(const DialogDef *def);

/* 1 when the condition holds: terms joined by '&' must all hold, left to right; a term is
   [!]type:name[:argument] (quest_active, quest_complete, quest_turned_in, quest_stage,
   quest_objective_ge, has_item, level_ge, has_quest). An empty or NULL condition holds; a NULL
   context holds nothing. Numbers read like atoi but held at the int limits. */
int dialog_check_condition(const char *condition, const DialogContext *ctx);
/* Writes the indices of the node's responses whose condition holds, in order, at most size;
   returns how many. */
int dialog_filter_responses(const DialogNode *node, const DialogContext *ctx, int *indices, int size);
