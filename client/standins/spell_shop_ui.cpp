/* Least form of the spell trainer's window: never opens. */
#include "spell_shop_ui.h"

void spell_shop_ui_handle_open(SpellShopUiState *shop, NETW_MSG *msg) { (void)shop, (void)msg; }
void spell_shop_ui_handle_buy_ack(SpellShopUiState *shop, NETW_MSG *msg) { (void)shop, (void)msg; }
