/* The "Skillbook": the skills the player has learned (MSG_SKILLBOOK_SYNC) on an Active and a
   Passive tab, the selected skill's detail, and the hot-bar buttons of active skills; also the
   "Skill Trainer" offer a trainer makes for one skill (MSG_SKILL_TRAINER_OFFER), whose Learn
   sends MSG_SKILL_LEARN, and the outcome (MSG_SKILL_LEARN_RESULT) as a System line in the chat.
   Widget callbacks only set the selection, the tab, the offer state and the rebuild flag; the
   event pass sends and rebuilds. The client program owns the record; the record owns the tab
   strip; the GUI context owns the windows. Main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "chat_ui.h"
#include "hotbar_ui.h"
#include "k_gui.h"
#include "k_gui_tabs.h"
#include "k_network.h"
#include "k_network_msg.h"
#include "known_lists.h"

#define SKILLBOOK_UI_ROWS 8
#define SKILLBOOK_UI_WIDTH 340
#define SKILLBOOK_UI_HEIGHT 500
#define SKILLBOOK_UI_OFFER_WIDTH 420
#define SKILLBOOK_UI_OFFER_HEIGHT 240
#define SKILLBOOK_UI_INFO_SIZE 384
#define SKILLBOOK_UI_LINE_SIZE 256 /* chat lines, 255 bytes */
#define SKILLBOOK_UI_NAME_SIZE 128
#define SKILLBOOK_UI_DESC_SIZE 512
#define SKILLBOOK_UI_MODIFIER_SIZE 32

enum SkillbookTab { SKILLBOOK_TAB_ACTIVE = 0, SKILLBOOK_TAB_PASSIVE = 1 };
enum SkillOfferState { SKILL_OFFER_NONE = 0, SKILL_OFFER_SHOWN = 1, SKILL_OFFER_LEARN = 2 };

struct SkillbookUiState {
    K_GUI_CTX *ctx;      /* borrowed */
    ALLEGRO_FONT *font;  /* borrowed; may be NULL */
    int disp_w, disp_h;
    int open;
    int window;          /* -1 none */
    KnownSkills known;
    int selected;        /* index into the current tab's list, -1 none */
    int rebuild;
    K_GUI_TAB_PANEL *tabs; /* owned; made anew by every build */
    int tab;             /* SkillbookTab */
    int row_buttons[SKILLBOOK_UI_ROWS];
    int scrollbar, scroll;
    int slot_buttons[HOTBAR_SLOTS];
    int offer_state;     /* SkillOfferState */
    int offer_window;    /* -1 none */
    char offer_id[KNOWN_ID_SIZE];
    char offer_name[SKILLBOOK_UI_NAME_SIZE];
    char offer_desc[SKILLBOOK_UI_DESC_SIZE];
    int offer_level;
    int offer_passive;
    char offer_modifier[SKILLBOOK_UI_MODIFIER_SIZE];
    HotbarState *hotbar; /* borrowed */
    ChatUiState *chat;   /* borrowed; NULL: no result lines */
};

void skillbook_ui_init(SkillbookUiState *book, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int disp_w, int disp_h);
void skillbook_ui_set_hotbar(SkillbookUiState *book, HotbarState *hotbar);
void skillbook_ui_set_chat(SkillbookUiState *book, ChatUiState *chat);
void skillbook_ui_toggle(SkillbookUiState *book); /* opens (built) or closes (removed) */
/* Every event after the consuming chain: sends a Learn (when connected) and drops the offer
   window, then, unless an offer is shown or the book is closed, rebuilds on scroll or request.
   The event is not read; always 0. */
int skillbook_ui_process_event(SkillbookUiState *book, const ALLEGRO_EVENT *event, NETWORK *connection);
void skillbook_ui_set_display_size(SkillbookUiState *book, int width, int height);
void skillbook_ui_free(SkillbookUiState *book); /* frees the tab strip, removes both windows */
/* Messages with their type taken; 1, or 0 for a NULL record or message. */
int skillbook_ui_handle_sync(SkillbookUiState *book, NETW_MSG *msg);         /* MSG_SKILLBOOK_SYNC */
int skillbook_ui_handle_offer(SkillbookUiState *book, NETW_MSG *msg);        /* MSG_SKILL_TRAINER_OFFER */
int skillbook_ui_handle_learn_result(SkillbookUiState *book, NETW_MSG *msg); /* MSG_SKILL_LEARN_RESULT */

void skillbook_ui_build(SkillbookUiState *book);
void skillbook_ui_build_offer(SkillbookUiState *book);
/* The indices into known of the current tab's skills (defined ones only), in known order; their
   number. */
int skillbook_ui_filter(const SkillbookUiState *book, int out[KNOWN_SKILLS_MAX]);
/* The detail text of a skill ("" without its definition) into out. */
void skillbook_ui_info_text(const char *skill_id, char *out, size_t size);
