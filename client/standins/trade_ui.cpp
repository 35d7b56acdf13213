/* Least form of trading: no trade ever opens; a request is sent as it is asked for. */
#include "trade_ui.h"

#include "msg_types.h"

void trade_ui_handle_request(TradeUiState *trade, NETW_MSG *msg) { (void)trade, (void)msg; }
void trade_ui_handle_cancel(TradeUiState *trade, NETW_MSG *msg) { (void)trade, (void)msg; }
void trade_ui_handle_offer(TradeUiState *trade, NETW_MSG *msg) { (void)trade, (void)msg; }
void trade_ui_handle_lock(TradeUiState *trade, NETW_MSG *msg) { (void)trade, (void)msg; }
void trade_ui_handle_complete(TradeUiState *trade) { (void)trade; }

int trade_ui_send_request(TradeUiState *trade, NETWORK *connection, int eid) {
    (void)trade;
    return msg_send_request(connection, MSG_TRADE_REQUEST, {eid}) == TRUE ? 1 : 0;
}
