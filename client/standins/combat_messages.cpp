/* Least form of the combat and progression messages: read by no one, nothing shown. */
#include "combat_messages.h"

void combat_msg_attack_result(NETW_MSG *msg, const CombatMsgContext *ctx) { (void)msg, (void)ctx; }
void combat_msg_entity_vitals(NETW_MSG *msg, const CombatMsgContext *ctx) { (void)msg, (void)ctx; }
void combat_msg_spell_effect(NETW_MSG *msg, const CombatMsgContext *ctx) { (void)msg, (void)ctx; }
void combat_msg_cast_start(NETW_MSG *msg, const CombatMsgContext *ctx) { (void)msg, (void)ctx; }
void combat_msg_projectile_spawn(NETW_MSG *msg, const CombatMsgContext *ctx) { (void)msg, (void)ctx; }
void combat_msg_projectile_hit(NETW_MSG *msg, const CombatMsgContext *ctx) { (void)msg, (void)ctx; }
void combat_msg_projectile_miss(NETW_MSG *msg, const CombatMsgContext *ctx) { (void)msg, (void)ctx; }
void combat_msg_xp_gain(NETW_MSG *msg, const CombatMsgContext *ctx) { (void)msg, (void)ctx; }
void combat_msg_stat_assign_result(NETW_MSG *msg, const CombatMsgContext *ctx) { (void)msg, (void)ctx; }
void combat_msg_stats_sync(NETW_MSG *msg, const CombatMsgContext *ctx) { (void)msg, (void)ctx; }
void combat_msg_kill_reward(NETW_MSG *msg, const CombatMsgContext *ctx) { (void)msg, (void)ctx; }
void combat_msg_rebirth_result(NETW_MSG *msg, const CombatMsgContext *ctx) { (void)msg, (void)ctx; }
void combat_msg_skill_use_result(NETW_MSG *msg, const CombatMsgContext *ctx) { (void)msg, (void)ctx; }
void combat_msg_skill_cooldown(NETW_MSG *msg, const CombatMsgContext *ctx) { (void)msg, (void)ctx; }
void combat_msg_pvp_denied(NETW_MSG *msg, const CombatMsgContext *ctx) { (void)msg, (void)ctx; }
