/* Least form of trading: no trade ever opens. */
#include "trade_ui.h"

void trade_ui_handle_request(TradeUiState *trade, NETW_MSG *msg) { (void)trade, (void)msg; }
void trade_ui_handle_cancel(TradeUiState *trade, NETW_MSG *msg) { (void)trade, (void)msg; }
void trade_ui_handle_offer(TradeUiState *trade, NETW_MSG *msg) { (void)trade, (void)msg; }
void trade_ui_handle_lock(TradeUiState *trade, NETW_MSG *msg) { (void)trade, (void)msg; }
void trade_ui_handle_complete(TradeUiState *trade) { (void)trade; }
