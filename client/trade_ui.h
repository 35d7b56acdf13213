/* Trading between two players: the request dialog and the trade window. Main thread only. */
#pragma once

#include "k_network.h"
#include "k_network_msg.h"

struct TradeUiState {
    int window; /* window id, -1 none */
};

/* Messages, each with its type taken. */
void trade_ui_handle_request(TradeUiState *trade, NETW_MSG *msg); /* MSG_TRADE_REQUEST */
void trade_ui_handle_cancel(TradeUiState *trade, NETW_MSG *msg);  /* MSG_TRADE_CANCEL */
void trade_ui_handle_offer(TradeUiState *trade, NETW_MSG *msg);   /* MSG_TRADE_OFFER */
void trade_ui_handle_lock(TradeUiState *trade, NETW_MSG *msg);    /* MSG_TRADE_STATE */
void trade_ui_handle_complete(TradeUiState *trade);               /* MSG_TRADE_COMPLETE: no fields */
/* MSG_TRADE_REQUEST with the target entity; 0 when nothing was sent. */
int trade_ui_send_request(TradeUiState *trade, NETWORK *connection, int eid);
