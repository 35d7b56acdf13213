/* Least form of the skill trainer's window: never opens. */
#include "skill_shop_ui.h"

void skill_shop_ui_handle_open(SkillShopUiState *shop, NETW_MSG *msg) { (void)shop, (void)msg; }
void skill_shop_ui_handle_buy_ack(SkillShopUiState *shop, NETW_MSG *msg) { (void)shop, (void)msg; }
