/* The "Spell Shop": a trainer's whole offer of spells (MSG_SPELL_SHOP_OPEN), the selected spell's
   price, requirements and status, Buy (MSG_SPELL_SHOP_BUY, answered by MSG_SPELL_SHOP_BUY_ACK)
   and Close (MSG_SPELL_SHOP_CLOSE). The skill shop (skill_shop_ui.h) is the same window over its
   own record and messages; both are built by trainer_shop.h. The client program owns the record
   and writes its gold and player level before each send pass; the GUI context owns the window.
   Main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "k_gui.h"
#include "k_network.h"
#include "k_network_msg.h"

#define TRAINER_SHOP_ENTRIES_MAX 32
#define TRAINER_SHOP_ID_SIZE 64
#define TRAINER_SHOP_NAME_SIZE 64
#define TRAINER_SHOP_DESC_SIZE 128
#define TRAINER_SHOP_STATS 6 /* STR, DEX, CON, INT, WIS, CHA */

/* One spell of the offer: three strings, then ten ints in the message's order. */
struct SpellShopEntry {
    char id[TRAINER_SHOP_ID_SIZE];
    char name[TRAINER_SHOP_NAME_SIZE];
    char description[TRAINER_SHOP_DESC_SIZE];
    int price;
    int level_req;      /* 0 none */
    int learned;
    int stat_req[TRAINER_SHOP_STATS]; /* 0 none */
    int meets_reqs;     /* the server's word on the stat requirements */
};

struct SpellShopUiState {
    K_GUI_CTX *ctx;      /* borrowed */
    ALLEGRO_FONT *font;  /* borrowed; may be NULL */
    int disp_w, disp_h;
    int open;
    int window;          /* -1 none */
    int gold_label, list, name_label, desc_label, price_label, req_label, status_label, placeholder, buy_button,
        close_button;
    int trainer_eid;     /* 0 while closed */
    int count;
    SpellShopEntry entries[TRAINER_SHOP_ENTRIES_MAX];
    int selected;        /* -1 none */
    int scroll;          /* the list's first visible row, kept across rebuilds */
    int gold;            /* written by the client program */
    int player_level;    /* written by the client program; 0 not yet known */
    int buy_index;       /* to buy at the next send pass, -1 none */
    int bought_index;    /* the entry of the last purchase sent, which its answer concerns; -1 none */
    int close_req;
    int rebuild;
};

void spell_shop_ui_init(SpellShopUiState *shop, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int disp_w, int disp_h);
int spell_shop_ui_handle_open(SpellShopUiState *shop, NETW_MSG *msg);    /* MSG_SPELL_SHOP_OPEN, type taken */
int spell_shop_ui_handle_buy_ack(SpellShopUiState *shop, NETW_MSG *msg); /* MSG_SPELL_SHOP_BUY_ACK, type taken */
/* While open: every key press consumed (1), Escape asking the close; any other event rebuilds an
   asked rebuild (0). */
int spell_shop_ui_process_event(SpellShopUiState *shop, const ALLEGRO_EVENT *event);
void spell_shop_ui_send_pending(SpellShopUiState *shop, NETWORK *connection); /* the asked buy, then close */
void spell_shop_ui_request_close(SpellShopUiState *shop);
void spell_shop_ui_set_display_size(SpellShopUiState *shop, int width, int height);
void spell_shop_ui_free(SpellShopUiState *shop); /* removes the window, zeroes the record */
void spell_shop_ui_build(SpellShopUiState *shop);
void spell_shop_ui_refresh_details(SpellShopUiState *shop); /* the detail labels and Buy's state */
void spell_shop_ui_row_text(const SpellShopUiState *shop, int index, char *out, size_t size); /* a list row */
