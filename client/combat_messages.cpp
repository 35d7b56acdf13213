/*
 * Reads the combat messages that reach the client and turns them into changes of entities and
 * panels, notices, chat lines, particles and sounds. Each handler takes its fields in the order
 * they have in the message, and then acts on them. The handlers share one CombatMsgState: a spawn
 * message fills a projectile slot that a later hit or miss finds by id and frees, the vitals start
 * and stop the local player's death effect, and a PvP refusal is remembered so that it isn't
 * repeated too soon. Experience and kill rewards go through the same progress update, which spots
 * a level up by comparing with the level the inventory panel holds.
 */
#include "combat_messages.h"

#include <allegro5/allegro.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "action_state.h"
#include "arrow.h"
#include "clothes.h"
#include "game_rules.h"
#include "k_gui.h"
#include "k_log.h"
#include "k_str_utils.h"
#include "loc_format.h"
#include "localization.h"
#include "msg_read.h"
#include "particles.h"
#include "potion.h"
#include "scroll.h"
#include "sfx.h"
#include "skill_def.h"
#include "spell.h"
#include "sprite_cache.h"
#include "state/entity_manager.h"
#include "target_select.h"
#include "weapon.h"


namespace {

// The most item names read from one kill reward, whatever count the message gives.
constexpr int kKillRewardItemsMax = 8;
constexpr size_t kRewardLineSize = 256;

// For handlers that need an entity to show something at: null both for an unknown id and for an
// entry not in use.
ClientEntity *live_entity(int eid) {
    ClientEntity *e = entity_manager_get(eid);
    return e && e->in_use ? e : nullptr;
}

/* What the player is told of a level up: a notice over the character and the same line in the
   chat, where it stays. A level of 0 is one not yet known: the first level heard is no level up. */
void announce_level_up(const CombatMsgContext *ctx, int level) {
    char text[COMBAT_NOTICE_SIZE];
    loc_format(text, sizeof text, "ui.notice.level_up_fmt", "Level Up! Reached level %d", level);
    combat_hud_notice(text);
    chat_ui_add_system_line(ctx->chat, text);
}

// Brings every holder of the level and experience up to date: inventory, stats, HUD and PvP. ctx
// must not be null, which both callers check.
void progress_updates(const CombatMsgContext *ctx, int level, int xp, int xp_next, int points) {
    // Has to come before inventory_ui_set_xp, which is handed the new level; after it there would
    // be no old level to compare with. Going from 4 to 5 is announced, from 0 to 5 only logged.
    if (ctx->inventory && level > ctx->inventory->level) {
        k_log(LOG_INFO, "Level Up! Reached level %d (+%d dist pts)", level, points);
        if (ctx->inventory->level > 0) announce_level_up(ctx, level);
    }
    inventory_ui_set_xp(ctx->inventory, xp, xp_next, level, points);
    if (ctx->stats) ctx->stats->unspent = points;
    combat_hud_set_level(ctx->hud, level, xp, xp_next);
    pvp_set_local_level(level);
}

// The first table that knows the id gives the name, weapons before clothes, potions, scrolls and
// arrows. With no match the id itself comes back, so the result may live no longer than the
// caller's string.
const char *item_display_name(const char *id) {
    if (const WeaponDef *w = weapon_def_find(id)) return w->display_name;
    if (const ClothesDef *c = clothes_def_find(id)) return c->display_name;
    if (const PotionDef *p = potion_def_find(id)) return p->display_name;
    if (const ScrollDef *s = scroll_def_find(id)) return s->display_name;
    if (const ArrowDef *a = arrow_def_find(id)) return a->display_name;
    return id;
}

// Keeps the line within 255 characters, the end being cut off: 250 and 10 more give 255.
void append(std::string &line, const char *text) {
    line += text;
    if (line.size() > kRewardLineSize - 1) line.resize(kRewardLineSize - 1);
}

void start_death_effect(int eid) {
    CombatMsgState &c = *combat_msg_current();
    c.death_effect = particles_start_death_effect(eid);
    // Set even when no emitter came back. The flag, and not the pointer, says that the effect was
    // started, so a null emitter doesn't lead to another start.
    c.death_effect_running = true;
    if (PARTICLE_EMITTER *e = c.death_effect) {
        e->color_start = al_map_rgba_f(0.9f, 0.05f, 0.02f, 0.8f);
        e->color_end = al_map_rgba_f(0.3f, 0.0f, 0.0f, 0.0f);
        e->offset = VECTOR3D{0.0, 0.0, 0.3};
        e->speed_min = VECTOR3D{-1.5, -1.5, 1.0};
        e->speed_max = VECTOR3D{1.5, 1.5, 4.0};
        e->rate = 80.0;
        e->mode = CIRCLE_PART;
        e->lifetime_min = 500;
        e->lifetime_max = 1000;
        e->size_start = 4;
        e->size_end = 1;
    }
}

// Does nothing unless an effect was started, so each revival may call it. Pointer and flag are
// cleared together, which lets the next death start a new effect.
void stop_death_effect(void) {
    CombatMsgState &c = *combat_msg_current();
    if (!c.death_effect_running) return;
    particles_remove_effect(c.death_effect);
    c.death_effect = nullptr;
    c.death_effect_running = false;
}

// A freed slot keeps its old id until it is used again, so active has to be tested too. The
// pointer leads into the shared table, and clearing active through it frees the slot.
ClientProjectile *find_projectile(int id) {
    for (ClientProjectile &p : combat_msg_current()->projectiles)
        if (p.active && p.id == id) return &p;
    return nullptr;
}

}  // namespace

// Distance over speed, so 12 at a speed of 8 takes 1.5 seconds. PROJECTILE_MIN_FLIGHT_SEC stands
// in for a result that can't be used and is no lower limit: a short but valid flight is returned
// as it is.
float projectile_flight_time(float distance, float speed) {
    // Written as negated comparisons so that a NaN, which fails every comparison, also ends up
    // here.
    if (!(distance > 0.01f) || !(speed > 0.0f)) return PROJECTILE_MIN_FLIGHT_SEC;
    const float t = distance / speed;
    return std::isfinite(t) && t > 0.0f ? t : PROJECTILE_MIN_FLIGHT_SEC;
}

// Resets the whole state and not the projectiles alone: the death effect's pointer and flag and
// the last PvP notice go too, so the next refusal is shown at once.
void projectiles_clear(void) {
    *combat_msg_current() = CombatMsgState{};
}

// Shows one blow at its target: the damage, sparks, blood and a sound for a hit, or a MISS. The hp
// and dead fields are only logged; the entity's own values change in combat_msg_entity_vitals.
void combat_msg_attack_result(NETW_MSG *msg, const CombatMsgContext *ctx) {
    (void)ctx;
    // Variables declared in one statement are set from left to right, so the fields are taken in
    // order. As arguments of a single call the reads could happen in any order.
    const int attacker = msg_take_int(msg, 0), target = msg_take_int(msg, 0), hit = msg_take_int(msg, 0);
    const int damage = msg_take_int(msg, 0), hp = msg_take_int(msg, 0), dead = msg_take_int(msg, 0);
    k_log(LOG_DEBUG, "attack result: %d -> %d, hit=%d dmg=%d hp=%d dead=%d", attacker, target, hit, damage, hp, dead);
    const ClientEntity *e = live_entity(target);
    if (!e) return;
    if (hit) {
        // Enough for any 32-bit number: the longest has 11 characters with its sign.
        char text[16];
        snprintf(text, sizeof text, "%d", damage);
        combat_hud_add_floating_text(e->x, e->y, e->z, text, 255, 60, 60);
        particles_spawn_hit_sparks(e->x, e->y, e->z);
        particles_spawn_blood(e->x, e->y, e->z);
        sfx_play("sounds/default_hit.ogg", 0.8f, 0.0f);
    } else {
        combat_hud_add_floating_text(e->x, e->y, e->z, "MISS", 200, 200, 200);
        sfx_play("sounds/default_swing.ogg", 0.5f, 0.0f);
    }
}

// Stores the new values and acts on the step between alive and dead, found by comparing the
// message with the flag the entity still has. A message that repeats the same state only refreshes
// the numbers.
void combat_msg_entity_vitals(NETW_MSG *msg, const CombatMsgContext *ctx) {
    const int eid = msg_take_int(msg, 0);
    const int hp = msg_take_int(msg, 0), max_hp = msg_take_int(msg, 0);
    const int mp = msg_take_int(msg, 0), max_mp = msg_take_int(msg, 0);
    const int dead = msg_take_int(msg, 0);
    const int st = msg_take_int(msg, 0), max_st = msg_take_int(msg, 0);
    ClientEntity *e = entity_manager_get(eid);
    if (!e) return;
    e->hp = hp, e->max_hp = max_hp, e->mp = mp, e->max_mp = max_mp, e->st = st, e->max_st = max_st;
    const bool local = ctx && eid == ctx->local_eid;
    const double now = ctx ? ctx->now : k_gui_now();
    if (!dead && e->dead) {
        e->death_time = 0;
        // Only the local player has a walk marker, a target and a death effect to clear on
        // revival.
        if (local) {
            if (ctx->action) ctx->action->walk_marker_on = 0;
            target_select_clear();
            stop_death_effect();
        }
    } else if (dead && !e->dead) {
        e->death_time = now;
        e->anim_frame = 0;
        e->anim_time = 0;
        entity_manager_stop_on_death(eid, now);
        sfx_play("sounds/default_death.ogg", 0.8f, 0.0f);
        if (local) {
            // Death ends the cast and every kind of repeated attack, so that none of them goes on
            // after a revival.
            if (ActionState *a = ctx->action) {
                a->walk_marker_on = a->cast_active = 0;
                a->auto_attack_on = a->melee_repeat = a->ranged_repeat = 0;
            }
            target_select_clear();
            hotbar_ui_set_selected(ctx->hotbar, -1);
            // The flag keeps a second emitter from being started while one is still running.
            if (!combat_msg_current()->death_effect_running) start_death_effect(eid);
            const char *text = loc_get_or("ui.notice.you_died", "You died");
            combat_hud_notice(text);
            chat_ui_add_system_line(ctx->chat, text);
        } else if (e->kind != ENTITY_KIND_PLAYER) {
            // The burst is for entities that aren't players; of another player's death only the
            // sound is noticed here.
            particles_spawn_death(e->x, e->y, e->z);
        }
    }
    // Stored last, because both branches above need the old value.
    e->dead = dead;
}

// Shows a spell landing on its target. The sound is the spell's impact sound, else its cast sound,
// else the default one; a spell without a definition gets school 0 and the default sound.
void combat_msg_spell_effect(NETW_MSG *msg, const CombatMsgContext *ctx) {
    (void)ctx;
    const int caster = msg_take_int(msg, 0), target = msg_take_int(msg, 0);
    const MsgText id = msg_take_str(msg);
    k_log(LOG_DEBUG, "spell effect: caster=%d target=%d spell=%s", caster, target, id ? id.get() : "?");
    const ClientEntity *e = live_entity(target);
    if (!e || !id) return;
    spell_effect_load(e->x, e->y, e->z, id.get());
    const SpellDef *def = spell_def_find(id.get());
    particles_spawn_spell(e->x, e->y, e->z, def ? def->school : 0);
    if (def && def->sound_impact[0])
        sfx_play(def->sound_impact, 0.9f, 0.0f);
    else if (def && def->sound_cast[0])
        sfx_play(def->sound_cast, 0.9f, 0.0f);
    else
        sfx_play("sounds/default_spell.ogg", 0.7f, 0.0f);
}

// Plays the spell's cast sound and changes no state; the cast time is only logged. Without a
// definition or a cast sound it stays silent, with no default.
void combat_msg_cast_start(NETW_MSG *msg, const CombatMsgContext *ctx) {
    (void)ctx;
    const int caster = msg_take_int(msg, 0);
    const MsgText id = msg_take_str(msg);
    const double time = msg_take_double(msg, 0.0);
    k_log(LOG_DEBUG, "cast start: caster=%d spell=%s time=%.2f", caster, id ? id.get() : "?", time);
    const SpellDef *def = id ? spell_def_find(id.get()) : nullptr;
    if (def && def->sound_cast[0]) sfx_play(def->sound_cast, 0.9f, 0.0f);
}

// Records the projectile for the hit or miss that will name its id, and starts a trail if it is an
// arrow.
void combat_msg_projectile_spawn(NETW_MSG *msg, const CombatMsgContext *ctx) {
    (void)ctx;
    const int id = msg_take_int(msg, 0), owner = msg_take_int(msg, 0);
    const float sx = static_cast<float>(msg_take_double(msg, 0.0)), sy = static_cast<float>(msg_take_double(msg, 0.0));
    const float sz = static_cast<float>(msg_take_double(msg, 0.0));
    const float ex = static_cast<float>(msg_take_double(msg, 0.0)), ey = static_cast<float>(msg_take_double(msg, 0.0));
    const float ez = static_cast<float>(msg_take_double(msg, 0.0));
    const float speed = static_cast<float>(msg_take_double(msg, 0.0));
    const MsgText visual = msg_take_str(msg);
    const int target = msg_take_int(msg, -1), kind = msg_take_int(msg, PROJECTILE_ARROW);
    k_log(LOG_DEBUG, "projectile spawn: id=%d owner=%d type=%d visual=%s target=%d (%.1f,%.1f)->(%.1f,%.1f) spd=%.1f",
          id, owner, kind, visual ? visual.get() : "?", target, sx, sy, ex, ey, speed);
    // visual names an arrow only for this kind; for a spell it is the spell's id, as
    // combat_msg_projectile_hit uses it.
    const ArrowDef *arrow = kind == PROJECTILE_ARROW && visual ? arrow_def_find(visual.get()) : nullptr;
    const int tip = arrow && arrow->tip_anchor == 1 ? 1 : 0;
    // The first free slot is taken. With none free the projectile isn't recorded, though an arrow
    // still gets its trail below.
    for (ClientProjectile &p : combat_msg_current()->projectiles) {
        if (p.active) continue;
        p = ClientProjectile{};
        p.active = 1;
        p.id = id, p.owner = owner, p.target = target, p.kind = kind;
        p.start_x = sx, p.start_y = sy, p.start_z = sz;
        p.end_x = ex, p.end_y = ey, p.end_z = ez;
        p.speed = speed;
        // The length is taken in all three dimensions: from (0,0,0) to (3,4,0) is 5, which at a
        // speed of 10 lasts 0.5 seconds.
        p.duration = projectile_flight_time(sqrtf((ex - sx) * (ex - sx) + (ey - sy) * (ey - sy) + (ez - sz) * (ez - sz)), speed);
        k_str_copy(p.visual, sizeof p.visual, msg_text(visual));
        p.tip_anchor = tip;
        break;
    }
    if (kind == PROJECTILE_ARROW) {
        float dx = ex - sx, dy = ey - sy;
        const float len = sqrtf(dx * dx + dy * dy);
        // The trail needs a direction of length 1 on the ground. When start and end lie over the
        // same spot there is none to compute, and dividing by len would fail, so it points along
        // x.
        if (len > 0.001f)
            dx /= len, dy /= len;
        else
            dx = 1.0f, dy = 0.0f;
        particles_start_arrow_trail(id, visual ? visual.get() : nullptr, sx, sy, sz, dx, dy, tip);
    }
}

// Shows the impact at the target and then retires the projectile. Damage, hp and dead are only
// logged.
void combat_msg_projectile_hit(NETW_MSG *msg, const CombatMsgContext *ctx) {
    (void)ctx;
    const int id = msg_take_int(msg, 0), target = msg_take_int(msg, 0), damage = msg_take_int(msg, 0);
    const int hp = msg_take_int(msg, 0), dead = msg_take_int(msg, 0);
    k_log(LOG_DEBUG, "projectile hit: proj=%d target=%d dmg=%d hp=%d dead=%d", id, target, damage, hp, dead);
    ClientProjectile *p = find_projectile(id);
    // The message doesn't carry the kind, so it comes from the recorded slot; a projectile that
    // isn't in the table is shown as an arrow.
    const bool spell = p && p->kind == PROJECTILE_SPELL;
    char visual[PROJECTILE_VISUAL_SIZE] = "";
    if (p) snprintf(visual, sizeof visual, "%s", p->visual);
    if (const ClientEntity *e = live_entity(target)) {
        if (spell) {
            spell_effect_load(e->x, e->y, e->z, visual);
            const SpellDef *def = visual[0] ? spell_def_find(visual) : nullptr;
            particles_spawn_spell(e->x, e->y, e->z, def ? def->school : 0);
            // Unlike in combat_msg_spell_effect, the cast sound is not tried before the default.
            if (def && def->sound_impact[0])
                sfx_play(def->sound_impact, 0.9f, 0.0f);
            else
                sfx_play("sounds/default_spell.ogg", 0.7f, 0.0f);
        } else {
            particles_spawn_arrow_impact(e->x, e->y, e->z);
            sfx_play("sounds/default_arrow_hit.ogg", 0.8f, 0.0f);
        }
    }
    // Done whether or not the target is still there; otherwise the slot would stay taken and the
    // trail would go on.
    if (p) p->active = 0;
    particles_stop_arrow_trail(id);
}

// Ends the projectile with the miss sound, which is played for every kind and also for an id that
// isn't in the table. The landing point is only logged.
void combat_msg_projectile_miss(NETW_MSG *msg, const CombatMsgContext *ctx) {
    (void)ctx;
    const int id = msg_take_int(msg, 0);
    const double x = msg_take_double(msg, 0.0), y = msg_take_double(msg, 0.0), z = msg_take_double(msg, 0.0);
    k_log(LOG_DEBUG, "projectile miss: proj=%d land=(%.1f,%.1f,%.1f)", id, x, y, z);
    sfx_play("sounds/default_arrow_miss.ogg", 0.5f, 0.0f);
    if (ClientProjectile *p = find_projectile(id)) p->active = 0;
    particles_stop_arrow_trail(id);
}

// The message carries the new totals, and these are what gets stored; the gained amount is only
// logged, so nothing is added up here.
void combat_msg_xp_gain(NETW_MSG *msg, const CombatMsgContext *ctx) {
    const int gained = msg_take_int(msg, 0), xp = msg_take_int(msg, 0), xp_next = msg_take_int(msg, 0);
    const int level = msg_take_int(msg, 0), points = msg_take_int(msg, 0);
    if (ctx) progress_updates(ctx, level, xp, xp_next, points);
    k_log(LOG_DEBUG, "xp gain: +%d (total=%d/%d lv%d)", gained, xp, xp_next, level);
}

void combat_msg_stat_assign_result(NETW_MSG *msg, const CombatMsgContext *ctx) {
    const int ok = msg_take_int(msg, 0);
    const MsgText reason = msg_take_str(msg);
    const int index = msg_take_int(msg, 0), value = msg_take_int(msg, 0), points = msg_take_int(msg, 0);
    // Both panels are told of a failure as well, so these calls come before the return for
    // success.
    inventory_ui_apply_assign_result(ctx ? ctx->inventory : nullptr, ok, index, value, points);
    stat_ui_apply_assign_result(ctx ? ctx->stats : nullptr, ok, index, value, points);
    if (ok) return;
    k_log(LOG_WARNING, "stat assign failed: %s", reason ? reason.get() : "unknown");
    // A reason that is missing or empty gives way to the fixed text.
    combat_hud_notice(reason && *reason ? reason.get() : "No stat points");
}

// Sets the level, the experience and all the stats in one go. The level is handed over without a
// comparison, so no level up is announced from here.
void combat_msg_stats_sync(NETW_MSG *msg, const CombatMsgContext *ctx) {
    const int level = msg_take_int(msg, 0), xp = msg_take_int(msg, 0), xp_next = msg_take_int(msg, 0);
    const int points = msg_take_int(msg, 0);
    int first[6], second[6], third[6];
    for (int &v : first) v = msg_take_int(msg, 0);
    for (int &v : second) v = msg_take_int(msg, 0);
    // The rebirth count stands between the second and the third group of six; reading it elsewhere
    // would shift all the values after it.
    const int rebirths = msg_take_int(msg, 0);
    for (int &v : third) v = msg_take_int(msg, 0);
    InventoryUiState *inv = ctx ? ctx->inventory : nullptr;
    inventory_ui_set_stats(inv, level, xp, xp_next, points, first, second, rebirths, third);
    stat_ui_set_stats(ctx ? ctx->stats : nullptr, level, points, first, second, third);
    combat_hud_set_rebirth(ctx ? ctx->hud : nullptr, rebirths);
    combat_hud_set_level(ctx ? ctx->hud : nullptr, level, xp, xp_next);
    pvp_set_local_level(level);
    quest_ui_set_player_level(ctx ? ctx->quests : nullptr, level);
    k_log(LOG_INFO, "stats sync: lv%d xp=%d/%d pts=%d R%d", level, xp, xp_next, points, rebirths);
}

// Updates the progress first, which may announce a level up, and then builds one chat line of what
// was won. With the English texts, 50 XP, 10 gold and an item shown as Dagger give "+50 XP, +10
// gold, +Dagger".
void combat_msg_kill_reward(NETW_MSG *msg, const CombatMsgContext *ctx) {
    const int gained = msg_take_int(msg, 0), gold = msg_take_int(msg, 0), level = msg_take_int(msg, 0);
    const int xp = msg_take_int(msg, 0), xp_next = msg_take_int(msg, 0), points = msg_take_int(msg, 0);
    const int count = msg_take_int(msg, 0);
    if (ctx) progress_updates(ctx, level, xp, xp_next, points);
    std::string line;
    char part[kRewardLineSize];
    if (gained > 0) {
        loc_format(part, sizeof part, "ui.notice.kill_reward_xp_fmt", "+%d XP", gained);
        append(line, part);
    }
    if (gold > 0) {
        // The comma depends on what is already in the line, so a reward without XP starts with the
        // gold.
        if (!line.empty()) append(line, ", ");
        loc_format(part, sizeof part, "ui.notice.kill_reward_gold_fmt", "+%d gold", gold);
        append(line, part);
    }
    int kept = 0;
    // Names past the eighth are left unread, which is harmless for the order because nothing is
    // read after them.
    for (int i = 0; i < count && i < kKillRewardItemsMax; ++i) {
        const MsgText id = msg_take_str(msg);
        if (!id) continue;
        ++kept;
        snprintf(part, sizeof part, "%s+%s", line.empty() ? "" : ", ", item_display_name(id.get()));
        append(line, part);
    }
    // A kill that brought nothing adds no line to the chat.
    if (!line.empty()) chat_ui_add_system_line(ctx ? ctx->chat : nullptr, line.c_str());
    k_log(LOG_DEBUG, "MSG_KILL_REWARD: xp=%d gold=%d lv%d items=%d", gained, gold, level, kept);
}

void combat_msg_rebirth_result(NETW_MSG *msg, const CombatMsgContext *ctx) {
    (void)ctx;
    const int ok = msg_take_int(msg, 0);
    const MsgText reason = msg_take_str(msg);
    const int rebirths = msg_take_int(msg, 0);
    // A success is only logged here; the HUD gets its rebirth count from combat_msg_stats_sync.
    if (ok) {
        k_log(LOG_INFO, "Rebirth successful! Now R%d", rebirths);
        return;
    }
    k_log(LOG_WARNING, "Rebirth failed: %s", reason ? reason.get() : "unknown");
    combat_hud_notice(reason && *reason ? reason.get() : "Cannot rebirth yet");
}

// A refused skill becomes a notice for the one who used it, and an accepted one becomes sounds.
// All fields are read before the two cases part.
void combat_msg_skill_use_result(NETW_MSG *msg, const CombatMsgContext *ctx) {
    const MsgText skill = msg_take_str(msg);
    const int user = msg_take_int(msg, 0), target = msg_take_int(msg, 0), ok = msg_take_int(msg, 0);
    const MsgText reason = msg_take_str(msg);
    (void)msg_take_double(msg, 0.0);
    if (!ok) {
        // Other players' failures aren't shown, nor is one without a reason.
        if (!ctx || user != ctx->local_eid || !reason) return;
        struct Reason {
            const char *reason, *key, *english;
        };
        // Reason codes with a text of their own; any other code is shown as it came, after "Skill
        // failed:".
        static const Reason kReasons[] = {
            {"no_stamina", "ui.notice.skill_no_stamina", "Not enough stamina"},
            {"cooldown", "ui.notice.skill_cooldown", "On cooldown"},
            {"not_learned", "ui.notice.skill_not_learned", "Skill not learned"},
            {"class_denied", "ui.notice.skill_class_denied", "Wrong class"},
            {"no_shield", "ui.notice.skill_no_shield", "Requires shield"},
            {"no_target", "ui.notice.skill_no_target", "Need a target"},
        };
        char text[COMBAT_NOTICE_SIZE];
        const Reason *known = nullptr;
        for (const Reason &r : kReasons)
            if (strcmp(r.reason, reason.get()) == 0) known = &r;
        if (known)
            snprintf(text, sizeof text, "%s", loc_get_or(known->key, known->english));
        else
            loc_format(text, sizeof text, "ui.notice.skill_failed_fmt", "Skill failed: %s", reason.get());
        combat_hud_notice(text);
        return;
    }
    if (!skill) return;
    const SkillDef *def = skill_def_find(skill.get());
    // Without a live user nothing is played, not even the impact sound at the target.
    if (!def || !live_entity(user)) return;
    if (def->sound_activate[0]) sfx_play(def->sound_activate, 0.9f, 0.0f);
    // The impact sound is left out when it would double the activation sound, when the user is the
    // target, or when the target is gone.
    if (def->sound_impact[0] && target != user && strcmp(def->sound_impact, def->sound_activate) != 0 &&
        live_entity(target))
        sfx_play(def->sound_impact, 0.9f, 0.0f);
}

// Doesn't stop at the first match, as the same skill may lie in several slots. Milliseconds become
// seconds, so 1500 gives 1.5. A time of 0 or less is ignored and ends no running cooldown.
void combat_msg_skill_cooldown(NETW_MSG *msg, const CombatMsgContext *ctx) {
    const MsgText skill = msg_take_str(msg);
    const int ms = msg_take_int(msg, 0);
    if (!skill || ms <= 0 || !ctx) return;
    for (int i = 0; i < HOTBAR_SLOTS; ++i) {
        const HotbarSlot *slot = hotbar_ui_get_slot(ctx->hotbar, i);
        if (slot->kind == HOTBAR_SKILL && strcmp(slot->name, skill.get()) == 0)
            hotbar_ui_set_cooldown(ctx->hotbar, i, ms / 1000.0f);
    }
}

void combat_msg_pvp_denied(NETW_MSG *msg, const CombatMsgContext *ctx) {
    (void)msg_take_int(msg, 0);
    const int code = msg_take_int(msg, 0);
    char text[COMBAT_NOTICE_SIZE];
    loc_format(text, sizeof text, "ui.notice.cant_attack_fmt", "Can't attack: %s", pvp_deny_reason_text(code));
    const double now = ctx ? ctx->now : k_gui_now();
    CombatMsgState &c = *combat_msg_current();
    // Shown when it is the first refusal, when the text differs from the last one, or when enough
    // time has gone by. The time is stored only for a notice that is shown, so a steady stream of
    // equal refusals still shows one now and then.
    if (!c.pvp_shown || strcmp(text, c.pvp_last_text) != 0 || now - c.pvp_last_time > PVP_NOTICE_REPEAT_SEC) {
        combat_hud_notice(text);
        snprintf(c.pvp_last_text, sizeof c.pvp_last_text, "%s", text);
        c.pvp_last_time = now;
        c.pvp_shown = true;
    }
    // The cast is dropped even when the notice was held back; -1 stands for no target and no slot.
    if (ActionState *a = ctx ? ctx->action : nullptr) {
        a->cast_active = 0;
        a->cast_target = a->cast_slot = -1;
    }
}
