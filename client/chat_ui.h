/* The chat window: the chat log with its channels and the input line, NPC dialogs, and the block
   list; it also writes the last local chat line of an entity onto its record. Main thread only. */
#pragma once

#include "k_network_msg.h"

struct ChatUiState {
    int window;  /* window id, -1 none */
    int visible; /* 1 while the chat is shown */
};

void chat_ui_add_system_line(ChatUiState *chat, const char *text); /* appends a System line */
/* Messages, each with its type taken; the message stays the caller's. */
void chat_ui_handle_message(ChatUiState *chat, NETW_MSG *msg);   /* MSG_CHAT_MESSAGE */
void chat_ui_handle_dialog(ChatUiState *chat, NETW_MSG *msg);    /* MSG_NPC_DIALOG */
void chat_ui_handle_blocklist(ChatUiState *chat, NETW_MSG *msg); /* MSG_BLOCK_LIST */
void chat_ui_toggle(ChatUiState *chat);          /* shows or hides the chat log window */
int chat_ui_has_focus(const ChatUiState *chat);  /* the chat input or an NPC dialog has the keyboard */
