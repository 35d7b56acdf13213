/* The server's messages about fights, spells, projectiles and character progress, handled as the
   dispatcher drains them: floating numbers, particles and sounds, the client's copy of flying
   projectiles, and the progress numbers of the inventory, stats and combat HUD windows. Main
   thread only. */
#pragma once

#include "chat_ui.h"
#include "combat_hud.h"
#include "hotbar_ui.h"
#include "inventory_ui.h"
#include "k_network_msg.h"
#include "quest_ui.h"
#include "stat_ui.h"

/* The window records and the values these handlers read; each record may be NULL. */
struct CombatMsgContext {
    InventoryUiState *inventory;
    StatUiState *stats;
    CombatHudState *hud;
    HotbarState *hotbar;
    QuestUiState *quests;
    ChatUiState *chat;
    int local_eid;
    double now;            /* local time of the tick, seconds */
};

/* Each with its type taken; the message stays the caller's. */
void combat_msg_attack_result(NETW_MSG *msg, const CombatMsgContext *ctx);      /* MSG_ATTACK_RESULT */
void combat_msg_entity_vitals(NETW_MSG *msg, const CombatMsgContext *ctx);      /* MSG_ENTITY_VITALS */
void combat_msg_spell_effect(NETW_MSG *msg, const CombatMsgContext *ctx);       /* MSG_SPELL_EFFECT */
void combat_msg_cast_start(NETW_MSG *msg, const CombatMsgContext *ctx);         /* MSG_CAST_START */
void combat_msg_projectile_spawn(NETW_MSG *msg, const CombatMsgContext *ctx);   /* MSG_PROJECTILE_SPAWN */
void combat_msg_projectile_hit(NETW_MSG *msg, const CombatMsgContext *ctx);     /* MSG_PROJECTILE_HIT */
void combat_msg_projectile_miss(NETW_MSG *msg, const CombatMsgContext *ctx);    /* MSG_PROJECTILE_MISS */
void combat_msg_xp_gain(NETW_MSG *msg, const CombatMsgContext *ctx);            /* MSG_XP_GAIN */
void combat_msg_stat_assign_result(NETW_MSG *msg, const CombatMsgContext *ctx); /* MSG_STAT_ASSIGN_RESULT */
void combat_msg_stats_sync(NETW_MSG *msg, const CombatMsgContext *ctx);         /* MSG_STATS_SYNC */
void combat_msg_kill_reward(NETW_MSG *msg, const CombatMsgContext *ctx);        /* MSG_KILL_REWARD */
void combat_msg_rebirth_result(NETW_MSG *msg, const CombatMsgContext *ctx);     /* MSG_REBIRTH_RESULT */
void combat_msg_skill_use_result(NETW_MSG *msg, const CombatMsgContext *ctx);   /* MSG_SKILL_USE_RESULT */
void combat_msg_skill_cooldown(NETW_MSG *msg, const CombatMsgContext *ctx);     /* MSG_SKILL_COOLDOWN */
void combat_msg_pvp_denied(NETW_MSG *msg, const CombatMsgContext *ctx);         /* MSG_PVP_DENIED */
