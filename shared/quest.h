/* A character's quest log: up to 20 quests in progress with their current stage and objective
   count, and the ids of up to 100 quests handed in. The server drives it (accept, progress,
   advance, hand in, abandon); the client keeps one of the same layout for its windows. Plain
   caller-owned records; the rules read the quest definitions (quest_def.h). */
#pragma once

#include "quest_def.h"

#define QUEST_LOG_ACTIVE_MAX 20
#define QUEST_LOG_TURNED_IN_MAX 100

enum QuestStatus {
    QUEST_NOT_STARTED = 0,
    QUEST_ACTIVE = 1,
    QUEST_COMPLETE = 2,  /* every stage done, ready to hand in */
    QUEST_TURNED_IN = 3,
};

struct QuestLogEntry {
    char quest_id[DEF_ID_SIZE];
    int status;                     /* QUEST_ACTIVE or QUEST_COMPLETE while in the log */
    char stage_id[DEF_ID_SIZE];
    int progress;                   /* objective count of the current stage */
};

struct QuestLog {
    QuestLogEntry active[QUEST_LOG_ACTIVE_MAX];
    int active_count;
    char turned_in[QUEST_LOG_TURNED_IN_MAX][DEF_ID_SIZE]; /* in hand-in order */
    int turned_in_count;
};

const char *quest_status_name(int status);      /* "not_started" ... "turned_in"; "unknown" otherwise */

/* Every operation gives 0 (or NULL) for a NULL log or id. */
void quest_log_init(QuestLog *log);             /* zeroes it */
QuestLogEntry *quest_log_find(QuestLog *log, const char *quest_id);
int quest_is_active(const QuestLog *log, const char *quest_id);    /* in the log, active or complete */
int quest_is_complete(const QuestLog *log, const char *quest_id);  /* in the log and complete */
int quest_is_turned_in(const QuestLog *log, const char *quest_id); /* in the handed-in list */
int quest_can_accept(const QuestLog *log, const char *quest_id);   /* defined, not in the log, not handed in
                                                                      unless repeatable, its required quest
                                                                      handed in, a free place in the log */
int quest_accept(QuestLog *log, const char *quest_id);             /* 1 when added at its first stage */
int quest_add_progress(QuestLog *log, const char *quest_id, int amount); /* the new count (held at the int
                                                                      limits); 0 unless the quest is active */
int quest_stage_done(const QuestLog *log, const char *quest_id);   /* the current stage's objective is met */
int quest_advance_stage(QuestLog *log, const char *quest_id);      /* 1 when it moved on or became complete */
int quest_turn_in(QuestLog *log, const char *quest_id);            /* 1 when a complete quest left the log */
int quest_abandon(QuestLog *log, const char *quest_id);            /* 1 when the quest left the log */
