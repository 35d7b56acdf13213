/* Least form of the combat and progression messages: nothing shown, but the progress numbers
   (experience, level, stat points and the stat blocks) reach the character and stat windows,
   and the level the quest windows. */
#include "combat_messages.h"

#include "k_log.h"
#include "msg_read.h"

namespace {

/* MSG_XP_GAIN's and MSG_KILL_REWARD's progress: the level-up line and the windows' numbers. */
void progress(const CombatMsgContext *ctx, int xp, int next, int level, int points) {
    // Compares with the level the inventory still holds, so this must run before
    // inventory_ui_set_xp overwrites it. With 4 stored, a message carrying level 5 logs the line
    // once; the next one with level 5 stays silent.
    if (ctx->inventory && level > ctx->inventory->level)
        k_log(LOG_INFO, "Level Up! Reached level %d (+%d dist pts)", level, points);
    inventory_ui_set_xp(ctx->inventory, xp, next, level, points);
    if (ctx->stats) ctx->stats->unspent = points;
}

}  // namespace

void combat_msg_attack_result(NETW_MSG *msg, const CombatMsgContext *ctx) { (void)msg, (void)ctx; }
void combat_msg_entity_vitals(NETW_MSG *msg, const CombatMsgContext *ctx) { (void)msg, (void)ctx; }
void combat_msg_spell_effect(NETW_MSG *msg, const CombatMsgContext *ctx) { (void)msg, (void)ctx; }
void combat_msg_cast_start(NETW_MSG *msg, const CombatMsgContext *ctx) { (void)msg, (void)ctx; }
void combat_msg_projectile_spawn(NETW_MSG *msg, const CombatMsgContext *ctx) { (void)msg, (void)ctx; }
void combat_msg_projectile_hit(NETW_MSG *msg, const CombatMsgContext *ctx) { (void)msg, (void)ctx; }
void combat_msg_projectile_miss(NETW_MSG *msg, const CombatMsgContext *ctx) { (void)msg, (void)ctx; }

void combat_msg_xp_gain(NETW_MSG *msg, const CombatMsgContext *ctx) {
    int v[5];
    // Fields are taken in wire order, so v[0] has to be read although it is not used; skipping it
    // would shift every later value by one.
    for (int &x : v) x = msg_take_int(msg, 0);
    progress(ctx, v[1], v[2], v[3], v[4]);
}

void combat_msg_stat_assign_result(NETW_MSG *msg, const CombatMsgContext *ctx) {
    const int ok = msg_take_int(msg, 0);
    const MsgText reason = msg_take_str(msg);
    // Separate declarators are evaluated left to right, which keeps the reads in message order. As
    // arguments of a single call their order would be unspecified.
    const int stat = msg_take_int(msg, 0), value = msg_take_int(msg, 0), points = msg_take_int(msg, 0);
    // Both windows hear of a refusal too and get ok to tell the cases apart.
    inventory_ui_apply_assign_result(ctx->inventory, ok, stat, value, points);
    stat_ui_apply_assign_result(ctx->stats, ok, stat, value, points);
    if (!ok) {
        k_log(LOG_WARNING, "stat assign failed: %s", reason ? reason.get() : "unknown");
        // An empty reason falls back to the standard text here, while the log line above replaces
        // only a null one.
        combat_hud_notice(reason && *reason ? reason.get() : "No stat points");
    }
}

void combat_msg_stats_sync(NETW_MSG *msg, const CombatMsgContext *ctx) {
    // The message is 23 integers: four head values (level, experience, next threshold, points),
    // two blocks of six, the rebirth count, then a third block of six. The count lies between the
    // second and third blocks, so it must be read there.
    int head[4], first[6], second[6], third[6];
    for (int &x : head) x = msg_take_int(msg, 0);
    for (int &x : first) x = msg_take_int(msg, 0);
    for (int &x : second) x = msg_take_int(msg, 0);
    const int rebirths = msg_take_int(msg, 0);
    for (int &x : third) x = msg_take_int(msg, 0);
    // This stores the level without a level-up line, so a later progress message with the same
    // level logs none either.
    inventory_ui_set_stats(ctx->inventory, head[0], head[1], head[2], head[3], first, second, rebirths, third);
    stat_ui_set_stats(ctx->stats, head[0], head[3], first, second, third);
    quest_ui_set_player_level(ctx->quests, head[0]);
    k_log(LOG_INFO, "stats sync: lv%d xp=%d/%d pts=%d R%d", head[0], head[1], head[2], head[3], rebirths);
}

void combat_msg_kill_reward(NETW_MSG *msg, const CombatMsgContext *ctx) {
    int v[6];
    for (int &x : v) x = msg_take_int(msg, 0);
    // The level precedes the experience values in this message, unlike in combat_msg_xp_gain,
    // hence the changed index order: v[2] is the level, v[3] and v[4] the experience and its next
    // threshold, v[5] the points.
    progress(ctx, v[3], v[4], v[2], v[5]);
}

void combat_msg_rebirth_result(NETW_MSG *msg, const CombatMsgContext *ctx) { (void)msg, (void)ctx; }
void combat_msg_skill_use_result(NETW_MSG *msg, const CombatMsgContext *ctx) { (void)msg, (void)ctx; }
void combat_msg_skill_cooldown(NETW_MSG *msg, const CombatMsgContext *ctx) { (void)msg, (void)ctx; }
void combat_msg_pvp_denied(NETW_MSG *msg, const CombatMsgContext *ctx) { (void)msg, (void)ctx; }
