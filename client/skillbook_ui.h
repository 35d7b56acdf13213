/* The skillbook: learned skills, the trainer's offer and its decision. Main thread only. */
#pragma once

#include "k_network_msg.h"

struct SkillbookUiState {
    int window; /* window id, -1 none */
    int open;   /* 1 while the skillbook is shown */
};

/* Messages, each with its type taken. */
void skillbook_ui_handle_learn_result(SkillbookUiState *book, NETW_MSG *msg); /* MSG_SKILL_LEARN_RESULT */
void skillbook_ui_handle_sync(SkillbookUiState *book, NETW_MSG *msg);         /* MSG_SKILLBOOK_SYNC */
void skillbook_ui_handle_offer(SkillbookUiState *book, NETW_MSG *msg);        /* MSG_SKILL_TRAINER_OFFER */
void skillbook_ui_toggle(SkillbookUiState *book); /* opens or closes the skillbook */
