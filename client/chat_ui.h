/* The chat window and the NPC dialog. The chat is a one-line input strip at the bottom left with a
   channel picker and, above it, a translucent log of the last eight lines of a 100-line history.
   A typed line goes to the server as chat on the chosen channel or, starting with "/", as a
   command (whisper, block, unblock, block list, password change); received lines are dropped when
   their sender is blocked, System lines arrive as localisation keys, and a Local line also becomes
   the speech label over its sender. The NPC dialog shows the node the server sends (its text and
   up to 16 answers) and sends back the picked answer's id, or "END". One record, owned by the
   client program; the GUI context owns the windows, which every rebuild removes and adds anew.
   Widget callbacks only set fields of the record. Main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "k_gui.h"
#include "k_network.h"
#include "k_network_msg.h"

#define CHAT_UI_HISTORY 100       /* lines of the history ring */
#define CHAT_UI_VISIBLE_LINES 8   /* lines the log shows */
#define CHAT_UI_NAME_SIZE 33      /* sender, target, own and blocked names: 32 bytes */
#define CHAT_UI_TEXT_SIZE 257     /* a line's text: 256 bytes */
#define CHAT_UI_BLOCKED_MAX 200
#define CHAT_UI_INPUT_MAX 256     /* bytes the input field takes */
#define CHAT_UI_COUNT_FROM 200    /* from this many bytes typed the log shows the count against the limit */
#define CHAT_UI_COUNT_SIZE 96
#define CHAT_UI_TELL_PREFILL 47   /* "/tell <name> " put into the input */
#define CHAT_UI_PASSWORD_WORD 127 /* each word of "/password" */
#define CHAT_UI_LINE_FORMAT_SIZE 512
#define CHAT_UI_WHISPER_FLASH_SEC 2.5
#define CHAT_UI_SPEECH_CUT 60     /* a speech label longer than 63 bytes: 60 and "..." */
#define CHAT_UI_MASK_CHAR '*'     /* drawn for each character of a "/password " line */
/* The NPC dialog. */
#define CHAT_UI_CHOICES_MAX 16
#define CHAT_UI_NPC_NAME_SIZE 128
#define CHAT_UI_CHOICE_ID_SIZE 64
#define CHAT_UI_CHOICE_LABEL_FORMAT 320 /* "%d. %s" of a button: 319 bytes */
#define CHAT_UI_DIALOG_W 640
#define CHAT_UI_DIALOG_TEXT_W 608
#define CHAT_UI_DIALOG_WRAP_LINES 64    /* lines the text height counts at most */
#define CHAT_UI_DIALOG_MARGIN_H 40      /* a dialog taller than the display is cut to its height less this */

/* ChatChannel */
enum ChatChannel { CHAT_LOCAL = 0, CHAT_ZONE = 1, CHAT_GLOBAL = 2, CHAT_WHISPER = 3, CHAT_SYSTEM = 4 };

/* One history entry; texts longer than a field are cut to it. */
struct ChatLine {
    int channel;                    /* as received */
    char sender[CHAT_UI_NAME_SIZE]; /* empty for lines without one */
    char text[CHAT_UI_TEXT_SIZE];
    char target[CHAT_UI_NAME_SIZE]; /* a whisper's recipient, else empty */
};

/* One answer of an NPC dialog node. */
struct DialogChoice {
    char id[CHAT_UI_CHOICE_ID_SIZE]; /* sent back to the server */
    char label[CHAT_UI_TEXT_SIZE];   /* localised */
};

struct ChatUiState {
    ChatLine lines[CHAT_UI_HISTORY];
    int line_count; /* 0 to 100 */
    int head;       /* the slot the next line goes to */
    int scroll;     /* lines scrolled back from the newest, 0 to max(0, line_count - 8) */
    int typing;     /* 1 while the input owns the keyboard */
    int channel;    /* ChatChannel of plain lines */
    /* The NPC dialog's state. */
    int dialog_open;
    int dialog_npc; /* entity id, as received; not used */
    char npc_name[CHAT_UI_NPC_NAME_SIZE];
    char dialog_text[CHAT_UI_TEXT_SIZE];
    DialogChoice choices[CHAT_UI_CHOICES_MAX];
    int choice_count;
    int choice_click; /* a clicked answer not yet sent, -1 none */
    K_GUI_CTX *ctx;   /* borrowed */
    int dialog_window; /* -1 none */
    int choice_buttons[CHAT_UI_CHOICES_MAX];
    int chat_window;  /* "Chat Input", -1 none */
    int input_field;  /* -1 none */
    int channel_menu; /* -1 none */
    ALLEGRO_FONT *font; /* borrowed; NULL allowed */
    int disp_w, disp_h;
    int line_height;  /* the font's line height + 2, or 14 without a font */
    double whisper_flash_until; /* Allegro clock */
    char own_name[CHAT_UI_NAME_SIZE];
    char blocked[CHAT_UI_BLOCKED_MAX][CHAT_UI_NAME_SIZE];
    int blocked_count;
    int visible;      /* 1 at start */
};

/* Life and layout. */
void chat_ui_init(ChatUiState *chat, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int disp_w, int disp_h); /* clears,
                                                    builds the chat window */
void chat_ui_set_player_name(ChatUiState *chat, const char *name); /* 32 bytes; NULL empties */
void chat_ui_toggle(ChatUiState *chat);          /* shows or hides the chat window and its log */
void chat_ui_update_layout(ChatUiState *chat);   /* once per frame: heights and widths back in shape */
void chat_ui_set_display_size(ChatUiState *chat, int w, int h); /* moves and rebuilds; rebuilds a dialog */
void chat_ui_free(ChatUiState *chat);            /* removes the dialog and chat windows */

/* Events: 1 when consumed. The dialog's keys first, then Enter, the input strip and the log's
   wheel; a typed line runs as a command or goes as chat on the connection. */
int chat_ui_process_event(ChatUiState *chat, const ALLEGRO_EVENT *event, NETWORK *netw);
int chat_ui_has_focus(const ChatUiState *chat);  /* typing, or a dialog open */
/* "/tell <name> " into the input, focused. A name the line cannot carry (chat_ui_tell_name_ok)
   gets a System line instead, and the input stays as it was. */
void chat_ui_start_tell(ChatUiState *chat, const char *name);
/* 1 when a "/tell" line reaches the player of that name: the line's name ends at the first blank
   and is cut at CHAT_UI_NAME_SIZE - 1 bytes, so a name with a blank or a longer one would address
   somebody else. An empty name is 1 (the line then asks for one). */
int chat_ui_tell_name_ok(const char *name);
void chat_ui_add_system_line(ChatUiState *chat, const char *text); /* an already localised System line */

/* Messages, each with its type taken; the message stays the caller's. */
void chat_ui_handle_message(ChatUiState *chat, NETW_MSG *msg);   /* MSG_CHAT_MESSAGE */
void chat_ui_handle_dialog(ChatUiState *chat, NETW_MSG *msg);    /* MSG_NPC_DIALOG */
void chat_ui_handle_blocklist(ChatUiState *chat, NETW_MSG *msg); /* MSG_BLOCK_LIST */

/* The module's steps, for the client program and the tests. */
void chat_ui_run_command(ChatUiState *chat, NETWORK *netw); /* the input's line; the input emptied */
int chat_ui_prefix_match(const char *line, const char *prefix); /* A to Z folded onto a to z */
int chat_ui_input_is_secret(const char *text); /* 1 when it begins with "/password " (folded) */
/* The sign of the input's limit, drawn at the log's bottom right: "" while fewer than
   CHAT_UI_COUNT_FROM bytes are typed, else "<bytes>/256", and at the limit (where the field takes
   no more) that count with the words that say so. 1 when the field is full. */
int chat_ui_input_count(const ChatUiState *chat, char *out, size_t size);
void chat_ui_rebuild_dialog(ChatUiState *chat);
void chat_ui_build_dialog(ChatUiState *chat);
int chat_ui_dialog_text_height(const ALLEGRO_FONT *font, const char *text); /* the text label's height */
void chat_ui_on_choice(int widget_id, void *chat);
void chat_ui_send_dialog_choice(NETWORK *netw, const char *id); /* MSG_DIALOG_CHOICE */
void chat_ui_draw_cb(int window_id, void *chat);  /* the log, over the chat window */
/* The text of a log row (0 top to 7 bottom) as drawn, "" for an empty row; its colour in *color. */
void chat_ui_row_text(const ChatUiState *chat, int row, char *out, size_t size, ALLEGRO_COLOR *color);
/* The text of a speech label: text as it stands up to 63 bytes, else its first 60 and "...". */
void chat_ui_speech_text(const char *text, char *out, size_t size);
/* int 1 when the dialog's own event handling took the event; the chat's part follows otherwise. */
int chat_ui_dialog_process_event(ChatUiState *chat, const ALLEGRO_EVENT *event, NETWORK *netw);
