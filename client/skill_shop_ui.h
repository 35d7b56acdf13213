/* The skill trainer's window. Main thread only. */
#pragma once

#include "k_network_msg.h"

struct SkillShopUiState {
    int window; /* window id, -1 none */
};

void skill_shop_ui_handle_open(SkillShopUiState *shop, NETW_MSG *msg);    /* MSG_SKILL_SHOP_OPEN, type taken */
void skill_shop_ui_handle_buy_ack(SkillShopUiState *shop, NETW_MSG *msg); /* MSG_SKILL_SHOP_BUY_ACK */
