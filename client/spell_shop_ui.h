/* The spell trainer's window. Main thread only. */
#pragma once

#include "k_network_msg.h"

struct SpellShopUiState {
    int window; /* window id, -1 none */
};

void spell_shop_ui_handle_open(SpellShopUiState *shop, NETW_MSG *msg);    /* MSG_SPELL_SHOP_OPEN, type taken */
void spell_shop_ui_handle_buy_ack(SpellShopUiState *shop, NETW_MSG *msg); /* MSG_SPELL_SHOP_BUY_ACK */
