/* The server's messages about fights, spells, projectiles and character progress, handled as the
   dispatcher drains them: floating numbers, particles and sounds, the client's copy of flying
   projectiles, and the progress numbers of the inventory, stats and combat HUD windows. Main
   thread only. */
#pragma once

#include <cstdint>

#include "action_state.h"
#include "chat_ui.h"
#include "combat_hud.h"
#include "hotbar_ui.h"
#include "inventory_ui.h"
#include "k_network_msg.h"
#include "quest_ui.h"
#include "stat_ui.h"

#define PROJECTILE_SLOTS 64
#define PROJECTILE_VISUAL_SIZE 64
#define PROJECTILE_MIN_FLIGHT_SEC 0.05f /* a flight too short (or too odd) to measure */
#define PROJECTILE_LINGER_SEC 2.0f      /* a slot is freed this long after its flight ends */
#define PVP_NOTICE_REPEAT_SEC 2.0       /* the same refusal is shown again only after this */
#define COMBAT_NOTICE_SIZE 96

enum ProjectileKind { PROJECTILE_ARROW = 0, PROJECTILE_SPELL = 1 };

/* A projectile in flight as the server announced it; the frame drawing moves it. */
struct ClientProjectile {
    int32_t active;
    int32_t id;     /* the server's projectile id */
    int32_t owner;  /* shooter */
    int32_t target; /* -1 none */
    int32_t kind;   /* ProjectileKind; other values are drawn as arrows without a trail */
    float start_x, start_y, start_z;
    float end_x, end_y, end_z; /* moved onto a live target by the frame drawing */
    float speed;    /* tiles per second */
    float elapsed;  /* seconds since launch */
    float duration; /* flight time, seconds */
    char visual[PROJECTILE_VISUAL_SIZE]; /* arrow or spell id */
    int32_t tip_anchor;
};

struct PARTICLE_EMITTER;

/* What the combat messages keep between messages: the client's copy of the projectiles in flight
   (the frame drawing moves them), the last PvP refusal shown (so a repeat is not shown again
   within its repeat time) and the local player's death effect. */
struct CombatMsgState {
    ClientProjectile projectiles[PROJECTILE_SLOTS];
    char pvp_last_text[COMBAT_NOTICE_SIZE];
    double pvp_last_time;
    bool pvp_shown;
    PARTICLE_EMITTER *death_effect;
    bool death_effect_running;
};
CombatMsgState *combat_msg_current(void); /* the running game's (GameState, game_state.h) */

/* Flight time over a distance (tiles) at a speed: distance / speed, or 0.05 s when the distance
   is 0.01 or less, the speed is not above 0 or the result is not a finite positive number. */
float projectile_flight_time(float distance, float speed);
void projectiles_clear(void); /* every slot free, the PvP notice memory and death effect forgotten */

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
    ActionState *action;   /* the player's ongoing actions, which a death or a refusal ends */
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
