/* The "Spellbook": the spells the player knows (from MSG_SPELLBOOK_SYNC), the cost and damage of
   the selected one, and nine buttons that put it on (or take it off) a hot-bar slot. The same
   message carries the hot bar's nine slots, which the sync writes into the hot bar without
   sending them back. Widget callbacks only set the selection and the rebuild flag; the event
   pass rebuilds. The client program owns the record; the GUI context owns the window. Main
   thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "hotbar_ui.h"
#include "k_gui.h"
#include "k_network_msg.h"
#include "known_lists.h"

#define SPELLBOOK_UI_ROWS 8
#define SPELLBOOK_UI_WIDTH 320
#define SPELLBOOK_UI_HEIGHT 480
#define SPELLBOOK_UI_INFO_SIZE 256

struct SpellbookUiState {
    K_GUI_CTX *ctx;       /* borrowed */
    ALLEGRO_FONT *font;   /* borrowed; may be NULL */
    int disp_w, disp_h;
    int open;
    int window;           /* -1 none */
    KnownSpells known;
    int selected;         /* index into known, -1 none */
    int rebuild;
    int row_buttons[SPELLBOOK_UI_ROWS];
    int scrollbar;
    int scroll;           /* first spell shown */
    int slot_buttons[HOTBAR_SLOTS];
    HotbarState *hotbar;  /* borrowed; NULL: the slot buttons do nothing */
};

void spellbook_ui_init(SpellbookUiState *book, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int disp_w, int disp_h);
void spellbook_ui_set_hotbar(SpellbookUiState *book, HotbarState *hotbar);
void spellbook_ui_toggle(SpellbookUiState *book); /* opens (built) or closes (removed) */
/* While open: rebuilds when the scrollbar moved or a rebuild was asked. Always 0. */
int spellbook_ui_process_event(SpellbookUiState *book, const ALLEGRO_EVENT *event);
void spellbook_ui_set_display_size(SpellbookUiState *book, int width, int height);
void spellbook_ui_free(SpellbookUiState *book);
/* MSG_SPELLBOOK_SYNC with its type taken: the known list and the hot bar's nine slots. 1, or 0 for
   a NULL record or message. */
int spellbook_ui_handle_sync(SpellbookUiState *book, NETW_MSG *msg);
void spellbook_ui_build(SpellbookUiState *book);
/* The detail text of a spell ("" without its definition) into out. */
void spellbook_ui_info_text(const char *spell_id, char *out, size_t size);
