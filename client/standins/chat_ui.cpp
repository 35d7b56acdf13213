/* Least form of the chat window: nothing is shown and nothing takes the keyboard; system lines go
   to the log. */
#include "chat_ui.h"

#include "k_log.h"

void chat_ui_add_system_line(ChatUiState *chat, const char *text) {
    (void)chat;
    k_log(LOG_INFO, "chat: [System] %s", text ? text : "");
}
void chat_ui_handle_message(ChatUiState *chat, NETW_MSG *msg) { (void)chat, (void)msg; }
void chat_ui_handle_dialog(ChatUiState *chat, NETW_MSG *msg) { (void)chat, (void)msg; }
void chat_ui_handle_blocklist(ChatUiState *chat, NETW_MSG *msg) { (void)chat, (void)msg; }

void chat_ui_toggle(ChatUiState *chat) {
    if (chat) chat->visible = !chat->visible;
}

int chat_ui_has_focus(const ChatUiState *chat) {
    (void)chat;
    return 0;
}
