/* The merchant window: buying from a shop's rows and selling from the bag. Main thread only. */
#pragma once

#include "k_network_msg.h"

struct ShopUiState {
    int window; /* window id, -1 none */
};

/* Messages, each with its type taken. */
void shop_ui_handle_open(ShopUiState *shop, NETW_MSG *msg);     /* MSG_SHOP_OPEN */
void shop_ui_handle_buy_ack(ShopUiState *shop, NETW_MSG *msg);  /* MSG_SHOP_BUY_ACK */
void shop_ui_handle_sell_ack(ShopUiState *shop, NETW_MSG *msg); /* MSG_SHOP_SELL_ACK */
