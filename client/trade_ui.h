/* Trading between two players: the "Trade Request" dialog that accepts or declines another
   player's request, and the "Trade" window with both offers side by side, the gold of each, a
   status line and Lock, Confirm and Cancel. The server runs the trade; every offer, lock and
   outcome shown comes from it. Items enter the local offer by clicking them in the character
   window's bag, which hands the click to trade_ui_inventory_click_filter while a trade is open.
   The client program owns the record; the GUI context owns the windows, which every rebuild
   removes and adds anew. Widget callbacks only set fields of the record. Main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "inventory.h"
#include "k_gui.h"
#include "k_network.h"
#include "k_network_msg.h"

#define TRADE_OFFER_SLOTS 8
#define TRADE_NAME_SIZE 64
#define TRADE_REQUEST_TIMEOUT_SEC 30.0
#define TRADE_NOTICE_SIZE 96 /* "Trade cancelled: %s", 95 characters */
#define TRADE_WINDOW_W 640
#define TRADE_WINDOW_H 420
#define TRADE_REQUEST_W 360
#define TRADE_REQUEST_H 160

/* TradeRequestState */
enum TradeRequestState { TRADE_REQUEST_NONE = 0, TRADE_REQUEST_SHOWN = 1, TRADE_REQUEST_ACCEPTED = 2, TRADE_REQUEST_DECLINED = 3 };

/* Reasons of MSG_TRADE_CANCEL. */
enum TradeCancelReason {
    TRADE_CANCEL_DECLINED = 0,
    TRADE_CANCEL_BUSY = 1,
    TRADE_CANCEL_RANGE = 2,
    TRADE_CANCEL_TIMEOUT = 3,
    TRADE_CANCEL_ABORTED = 4,
};

/* One side of a trade. */
struct TradeOffer {
    ItemSlot items[TRADE_OFFER_SLOTS];
    int count; /* 0 to 8 */
    int gold;
};

struct TradeUiState {
    K_GUI_CTX *ctx;     /* borrowed */
    ALLEGRO_FONT *font; /* borrowed */
    int display_w, display_h;
    int local_eid;      /* -1 until set */
    int request_state;  /* TradeRequestState */
    int request_dialog; /* -1 none */
    int requester_eid;
    char requester_name[TRADE_NAME_SIZE];
    double request_deadline; /* Allegro clock */
    int trade_open;
    int trade_window;   /* -1 none */
    int dirty;
    TradeOffer local_offer, remote_offer;
    int local_locked, remote_locked, confirmed;
    /* Requests, sent by trade_ui_send_pending. */
    int req_lock, req_confirm, req_cancel, offer_changed;
    int status_label, local_gold_label, remote_gold_label;
    int lock_button, confirm_button, cancel_button;
    int local_slots[TRADE_OFFER_SLOTS], remote_slots[TRADE_OFFER_SLOTS];
    Inventory *bag;     /* borrowed: the character window's */
};

void trade_ui_init(TradeUiState *trade, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int display_w, int display_h);
void trade_ui_set_local_eid(TradeUiState *trade, int eid);
void trade_ui_set_inventory(TradeUiState *trade, Inventory *bag);
/* MSG_TRADE_REQUEST to the target: 0 without a connection, for an id of 0 or less or the local
   player's own, or when the message cannot be sent; else 1. */
int trade_ui_send_request(TradeUiState *trade, NETWORK *netw, int target_eid);
void trade_ui_tick(TradeUiState *trade, double now); /* a request still shown at its deadline is declined */
/* While a trade is open Escape (key down) asks for the cancel: 1. Otherwise a dirty open trade's
   window is built anew: 0. */
int trade_ui_process_event(TradeUiState *trade, const ALLEGRO_EVENT *event);
void trade_ui_send_pending(TradeUiState *trade, NETWORK *netw); /* the decision, offer, lock, confirm, cancel */
int trade_ui_inventory_click_filter(int bag_slot, void *trade); /* 1 when the click went into the offer */
void trade_ui_set_display_size(TradeUiState *trade, int width, int height);
void trade_ui_draw(TradeUiState *trade); /* draws nothing */
void trade_ui_free(TradeUiState *trade); /* removes both windows */
int trade_ui_is_active(const TradeUiState *trade); /* a trade open or a request shown */

/* Messages, each with its type taken; 1 when handled (0 for a NULL record or message). */
int trade_ui_handle_request(TradeUiState *trade, NETW_MSG *msg); /* MSG_TRADE_REQUEST */
int trade_ui_handle_cancel(TradeUiState *trade, NETW_MSG *msg);  /* MSG_TRADE_CANCEL */
int trade_ui_handle_offer(TradeUiState *trade, NETW_MSG *msg);   /* MSG_TRADE_OFFER */
int trade_ui_handle_lock(TradeUiState *trade, NETW_MSG *msg);    /* MSG_TRADE_STATE */
int trade_ui_handle_complete(TradeUiState *trade);               /* MSG_TRADE_COMPLETE: no fields */

/* The module's steps, for the tests. */
void trade_ui_build_request(TradeUiState *trade);
void trade_ui_build(TradeUiState *trade);
void trade_ui_remove_offer_item(TradeUiState *trade, int index);
ALLEGRO_BITMAP *trade_ui_item_icon(int type, const char *id); /* the icon cache's; NULL none */
const char *trade_ui_status_text(const TradeUiState *trade); /* the status line, localised */
