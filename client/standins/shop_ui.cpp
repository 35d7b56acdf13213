/* Least form of the merchant window: never opens. */
#include "shop_ui.h"

void shop_ui_handle_open(ShopUiState *shop, NETW_MSG *msg) { (void)shop, (void)msg; }
void shop_ui_handle_buy_ack(ShopUiState *shop, NETW_MSG *msg) { (void)shop, (void)msg; }
void shop_ui_handle_sell_ack(ShopUiState *shop, NETW_MSG *msg) { (void)shop, (void)msg; }
