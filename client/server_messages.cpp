#include "server_messages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "action_state.h"
#include "asset_fetch.h"
#include "asset_resolve.h"
#include "combat_messages.h"
#include "game_rules.h"
#include "ground_item_render.h"
#include "k_log.h"
#include "k_str.h"
#include "landmark_catalogue.h"
#include "lighting.h"
#include "loc_format.h"
#include "localization.h"
#include "map_view_cache.h"
#include "mod_ui.h"
#include "msg_read.h"
#include "msg_types.h"
#include "render/map_renderer.h"
#include "server_view.h"
#include "session.h"
#include "state/entity_manager.h"
#include "tutorial_hud.h"

int world_change_count = 0;
int tutorial_step = 0;
int minimap_bounds_refresh = 0;
MapMeta g_map_meta;

namespace {

constexpr int kObjectDoor = 0;  /* MapObjectType */
constexpr int kObjectChest = 4;
constexpr int kChestKindNone = 0;

void copy_id(char *dst, size_t size, const MsgText &src) { snprintf(dst, size, "%s", msg_text(src)); }

void handle_clock_reply(NETW_MSG *msg, const ServerMsgContext *c) {
    const double sent = msg_take_double(msg, 0.0);
    const double server = msg_take_double(msg, 0.0);
    if (c->clock) k_clock_sync_process_response(c->clock, sent, server, c->now);
}

void handle_ground_items(NETW_MSG *msg) {
    const int count = msg_take_int(msg, 0);
    if (count < 1) {
        ground_item_render_clear_list();
        return;
    }
    static int ids[GROUND_ITEM_MAX], types[GROUND_ITEM_MAX], qtys[GROUND_ITEM_MAX];
    static char names[GROUND_ITEM_MAX][GROUND_ITEM_NAME_SIZE];
    static float xs[GROUND_ITEM_MAX], ys[GROUND_ITEM_MAX], zs[GROUND_ITEM_MAX];
    const int want = std::min(count, GROUND_ITEM_MAX);
    int kept = 0;
    for (int i = 0; i < want; ++i) {
        MsgEntryReader r{msg};
        const int id = r.take_int(), type = r.take_int();
        const MsgText name = r.take_str();
        const int qty = r.take_int();
        const double x = r.take_double(), y = r.take_double(), z = r.take_double();
        r.take_int(); /* not used */
        if (!r.any) break;
        const float fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
        if (!std::isfinite(fx) || !std::isfinite(fy) || !std::isfinite(fz)) {
            /* Drawing turns positions into pixels: such an item has no place on the screen. */
            k_log(LOG_WARNING, "MSG_GROUND_ITEMS: item %d at a position that is not finite, dropped", id);
            continue;
        }
        ids[kept] = id;
        types[kept] = type;
        copy_id(names[kept], sizeof names[kept], name);
        qtys[kept] = qty;
        xs[kept] = fx;
        ys[kept] = fy;
        zs[kept] = fz;
        ++kept;
    }
    ground_item_render_set_list(kept, ids, types, names, qtys, xs, ys, zs);
}

void handle_equipment(NETW_MSG *msg, const ServerMsgContext *c) {
    const int eid = msg_take_int(msg, 0);
    const MsgText melee = msg_take_str(msg), ranged = msg_take_str(msg);
    const int active = msg_take_int(msg, 0) != 0 ? 1 : 0;
    const MsgText arrow = msg_take_str(msg);
    if (ClientEntity *e = entity_manager_get(eid)) {
        copy_id(e->melee_weapon, sizeof e->melee_weapon, melee);
        copy_id(e->ranged_weapon, sizeof e->ranged_weapon, ranged);
        e->ranged_active = active;
        k_log(LOG_INFO, "entity %d equipment: melee='%s' ranged='%s' active=%s arrow='%s'", eid, e->melee_weapon,
              e->ranged_weapon, active ? "ranged" : "melee", msg_text(arrow));
    }
    if (eid == c->local_eid && c->inventory) {
        InventoryUiState *inv = c->inventory;
        copy_id(inv->equipped_melee, sizeof inv->equipped_melee, melee);
        copy_id(inv->equipped_ranged, sizeof inv->equipped_ranged, ranged);
        copy_id(inv->equipped_arrow, sizeof inv->equipped_arrow, arrow);
        inv->ranged_active = active;
        inv->dirty = 1;
    }
}

void handle_clothing(NETW_MSG *msg, const ServerMsgContext *c) {
    const int eid = msg_take_int(msg, 0);
    MsgText ids[ENTITY_CLOTHING_SLOTS];
    for (MsgText &id : ids) id = msg_take_str(msg);
    if (ClientEntity *e = entity_manager_get(eid)) {
        for (int s = 0; s < ENTITY_CLOTHING_SLOTS; ++s) copy_id(e->clothing[s], sizeof e->clothing[s], ids[s]);
        k_log(LOG_DEBUG, "entity %d clothing updated", eid);
    }
    if (eid == c->local_eid && c->inventory) {
        for (int s = 0; s < INVENTORY_UI_CLOTHING_SLOTS && s < ENTITY_CLOTHING_SLOTS; ++s)
            copy_id(c->inventory->equipped_clothes[s], sizeof c->inventory->equipped_clothes[s], ids[s]);
        c->inventory->dirty = 1;
    }
}

void handle_move_nack(NETW_MSG *msg) {
    const int x = msg_take_int(msg, 0), y = msg_take_int(msg, 0);
    const MsgText reason = msg_take_str(msg);
    k_log(LOG_DEBUG, "MSG_MOVE_TO_NACK: (%d,%d) reason=%s", x, y, reason ? reason.get() : "?");
    g_action_state.walk_marker_on = 0;
    combat_hud_notice(reason && *reason ? reason.get() : "Can't reach there");
}

void handle_time_sync(NETW_MSG *msg) {
    const double hours = msg_take_double(msg, 0.0);
    const float h = static_cast<float>(hours);
    if (!std::isfinite(h)) {
        /* The world clock would stay NaN for the rest of the session. */
        k_log(LOG_WARNING, "Time sync: game time %g is not a finite hour, dropped", hours);
        return;
    }
    lighting_set_hour(h);
    k_log(LOG_DEBUG, "Time sync: game time %.2f", hours);
}

void handle_object_state(NETW_MSG *msg) {
    int v[6];
    for (int &x : v) x = msg_take_int(msg, 0);
    if (v[4] == kObjectDoor) map_renderer_handle_door_state(v[0], v[1], v[2], v[3], v[5]);
    else if (v[4] == kObjectChest) map_renderer_handle_chest_state(v[0], v[1], v[2], v[3], v[5]);
}

void handle_interact_result(NETW_MSG *msg) {
    msg_take_int(msg, 0); /* not used */
    const MsgText text = msg_take_str(msg);
    if (!text) return;
    k_log(LOG_INFO, "Interact result: %s", text.get());
    if (*text) combat_hud_notice(text.get());
}

void handle_chest_loot(NETW_MSG *msg, const ServerMsgContext *c) {
    const int gold = msg_take_int(msg, 0);
    const int count = msg_take_int(msg, 0);
    ChestLootEntry entries[CHEST_LOOT_MAX_LINES] = {};
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        MsgEntryReader r{msg};
        const int type = r.take_int();
        const MsgText id = r.take_str();
        const int qty = r.take_int();
        if (!r.any) break;
        if (!id || kept >= CHEST_LOOT_MAX_LINES) continue;
        entries[kept].type = type;
        copy_id(entries[kept].id, sizeof entries[kept].id, id);
        entries[kept].count = qty;
        ++kept;
    }
    /* Full when the used slots reach the bag's capacity (20 to 100), not only when all 100 slots
       are used: a smaller bag overflows as well. */
    int bag_full = 0;
    if (c->inventory) {
        const Inventory &bag = c->inventory->bag;
        const int capacity = std::clamp(static_cast<int>(bag.capacity), 1, CHEST_LOOT_BAG_SLOTS);
        int used = 0;
        for (int s = 0; s < CHEST_LOOT_BAG_SLOTS; ++s)
            if (bag.slots[s].type != kChestKindNone) ++used;
        bag_full = used >= capacity;
    }
    chest_loot_ui_show(c->chest_loot, gold, entries, kept, bag_full);
    k_log(LOG_INFO, "Chest loot: gold=%d items=%d", gold, kept);
}

void handle_block_result(NETW_MSG *msg, const ServerMsgContext *c) {
    const int ok = msg_take_int(msg, 0);
    const MsgText text = msg_take_str(msg);
    if (!text) return;
    const char *what = loc_get(text.get());
    char line[CLIENT_NOTICE_LINE_SIZE + 1];
    if (ok) loc_format(line, sizeof line, "ui.notice.blocked_fmt", "Blocked: %s", what);
    else loc_format(line, sizeof line, "ui.notice.block_failed_fmt", "Block failed: %s", what);
    chat_ui_add_system_line(c->chat, line);
}

void handle_server_rules(NETW_MSG *msg, const ServerMsgContext *c) {
    server_view_handle_msg(&g_server_view, msg);
    const double server_time = msg_take_double(msg, 0.0);
    if (c->clock && server_time > 0.0) k_clock_sync_seed(c->clock, server_time - c->now, CLIENT_SERVER_RULES_RTT);
}

void handle_map_switch(NETW_MSG *msg) {
    const MsgText name = msg_take_str(msg);
    if (name && *name) client_switch_map(name.get());
}

void handle_landmarks(NETW_MSG *msg) {
    const int count = msg_take_int(msg, 0);
    landmark_catalogue_clear();
    int added = 0;
    for (int i = 0; i < count; ++i) {
        MsgEntryReader r{msg};
        const MsgText id = r.take_str(), name = r.take_str(), map = r.take_str();
        const double x = r.take_double(), y = r.take_double();
        if (!r.any) break;
        landmark_catalogue_add(msg_text(id), msg_text(name), msg_text(map), static_cast<float>(x), static_cast<float>(y));
        ++added;
    }
    k_log(LOG_INFO, "landmark catalogue: %d place(s)", added);
}

void handle_map_view(NETW_MSG *msg) {
    const MsgText name = msg_take_str(msg);
    int v[5];
    for (int &x : v) x = msg_take_int(msg, 0);
    size_t cells_len = 0, heights_len = 0, trees_len = 0;
    const MsgText cells = msg_take_bytes(msg, &cells_len);
    if (!cells) return;
    const MsgText heights = msg_take_bytes(msg, &heights_len);
    const MsgText trees = msg_take_bytes(msg, &trees_len);
    map_view_cache_store(msg_text(name), v[0], v[1], v[2], v[3], v[4], cells.get(), cells_len, heights.get(),
                         heights_len, trees.get(), trees_len);
}

void handle_password_change(NETW_MSG *msg, const ServerMsgContext *c) {
    const int ok = msg_take_int(msg, 0);
    const int code = msg_take_int(msg, 0);
    const char *line;
    if (ok) line = loc_get_or("ui.notice.password_changed", "Password changed. Use it on your next login.");
    else if (code == 1) line = loc_get_or("ui.notice.password_bad_current", "Password change failed: current password is incorrect.");
    else if (code == 2) line = loc_get_or("ui.notice.password_weak_new", "Password change failed: new password is too short or too long.");
    else line = loc_get_or("ui.notice.password_error", "Password change failed.");
    chat_ui_add_system_line(c->chat, line);
}

void handle_entity_update(NETW_MSG *msg) {
    const int eid = msg_take_int(msg, 0);
    const int flag = msg_take_int(msg, 0);
    if (ClientEntity *e = entity_manager_get(eid)) e->invisible = flag;
}

}  // namespace

void client_switch_map(const char *name) {
    if (!name || !*name) return;
    client_session_set_map(&g_session, name);
    g_map_meta = MapMeta{};
    char dir[512], path[512];
    snprintf(dir, sizeof dir, "maps/%s", g_session.map_name);
    /* The resolver refuses a name that would leave the asset tree: such a map counts as missing. */
    if (asset_resolve_dir(dir, path, sizeof path) && map_load_meta(path, &g_map_meta)) {
        map_renderer_clear_chunks();
        map_renderer_set_meta(&g_map_meta);
    } else {
        k_log(LOG_ERR, "client_switch_map: meta load failed for '%s'", g_session.map_name);
    }
    k_log(LOG_INFO, "MSG_MAP_SWITCH: switched to '%s'", g_session.map_name);
    minimap_bounds_refresh = 1;
    loading_overlay_begin("Traveling...", 1);
}

void dispatch_server_message(NETW_MSG *msg, const ServerMsgContext *c) {
    if (!msg || !c) return;
    const int type = msg_take_int(msg, 0);
    const CombatMsgContext combat{c->inventory, c->stats, c->hud, c->hotbar, c->quests, c->chat, c->local_eid, c->now};
    switch (type) {
    case MSG_ASSET_DATA: asset_fetch_handle_data(msg); break;
    case MSG_CHUNK_DATA:
        world_change_count++;
        map_renderer_handle_chunk_data(msg);
        break;
    case MSG_CHUNK_DELETED: map_renderer_handle_chunk_deleted(msg); break;
    case MSG_ENTITY_MOVE: entity_manager_handle_move(msg, c->now); break;
    case MSG_ENTITY_SPAWN:
        world_change_count++;
        entity_manager_handle_spawn(msg, c->now);
        break;
    case MSG_ENTITY_DESPAWN: entity_manager_handle_despawn(msg); break;
    case MSG_FULL_STATE:
        world_change_count++;
        entity_manager_handle_full_state(msg, c->now);
        break;
    case MSG_CLOCK_SYNC_REPLY: handle_clock_reply(msg, c); break;
    case MSG_CHAT_MESSAGE: chat_ui_handle_message(c->chat, msg); break;
    case MSG_GROUND_ITEMS: handle_ground_items(msg); break;
    case MSG_ENTITY_EQUIPMENT:
        world_change_count++;
        handle_equipment(msg, c);
        break;
    case MSG_ENTITY_CLOTHING:
        world_change_count++;
        handle_clothing(msg, c);
        break;
    case MSG_ATTACK_RESULT: combat_msg_attack_result(msg, &combat); break;
    case MSG_ENTITY_VITALS: combat_msg_entity_vitals(msg, &combat); break;
    case MSG_SPELL_EFFECT: combat_msg_spell_effect(msg, &combat); break;
    case MSG_SPELLBOOK_SYNC: spellbook_ui_handle_sync(c->spellbook, msg); break;
    case MSG_CAST_START: combat_msg_cast_start(msg, &combat); break;
    case MSG_PROJECTILE_SPAWN: combat_msg_projectile_spawn(msg, &combat); break;
    case MSG_PROJECTILE_HIT: combat_msg_projectile_hit(msg, &combat); break;
    case MSG_PROJECTILE_MISS: combat_msg_projectile_miss(msg, &combat); break;
    case MSG_NPC_DIALOG: chat_ui_handle_dialog(c->chat, msg); break;
    case MSG_QUEST_SYNC: quest_ui_handle_quest_sync(c->quests, msg); break;
    case MSG_QUEST_OFFER: quest_ui_handle_quest_offer(c->quests, msg); break;
    case MSG_QUEST_PROGRESS: quest_ui_handle_quest_progress(c->quests, msg); break;
    case MSG_QUEST_COMPLETE: quest_ui_handle_quest_complete(c->quests, msg); break;
    case MSG_QUEST_TURNIN_ACK: quest_ui_handle_turnin_ack(c->quests, msg); break;
    case MSG_MOVE_TO_ACK: {
        const int x = msg_take_int(msg, 0), y = msg_take_int(msg, 0), len = msg_take_int(msg, 0);
        k_log(LOG_DEBUG, "MSG_MOVE_TO_ACK: (%d,%d) path_len=%d", x, y, len);
        break;
    }
    case MSG_MOVE_TO_NACK: handle_move_nack(msg); break;
    case MSG_MOVE_BLOCKED:
        k_log(LOG_DEBUG, "MSG_MOVE_BLOCKED: path blocked");
        g_action_state.walk_marker_on = 0;
        g_action_state.blocked_frames = ACTION_BLOCKED_FRAMES;
        break;
    case MSG_RESERVED_149: break;
    case MSG_SHOP_OPEN: shop_ui_handle_open(c->shop, msg); break;
    case MSG_SHOP_BUY_ACK: shop_ui_handle_buy_ack(c->shop, msg); break;
    case MSG_SHOP_SELL_ACK: shop_ui_handle_sell_ack(c->shop, msg); break;
    case MSG_SPELL_SHOP_OPEN: spell_shop_ui_handle_open(c->spell_shop, msg); break;
    case MSG_SPELL_SHOP_BUY_ACK: spell_shop_ui_handle_buy_ack(c->spell_shop, msg); break;
    case MSG_SKILL_SHOP_OPEN: skill_shop_ui_handle_open(c->skill_shop, msg); break;
    case MSG_SKILL_SHOP_BUY_ACK: skill_shop_ui_handle_buy_ack(c->skill_shop, msg); break;
    case MSG_XP_GAIN: combat_msg_xp_gain(msg, &combat); break;
    case MSG_STAT_ASSIGN_RESULT: combat_msg_stat_assign_result(msg, &combat); break;
    case MSG_STATS_SYNC: combat_msg_stats_sync(msg, &combat); break;
    case MSG_KILL_REWARD: combat_msg_kill_reward(msg, &combat); break;
    case MSG_REBIRTH_RESULT: combat_msg_rebirth_result(msg, &combat); break;
    case MSG_PING: {
        const int id = msg_take_int(msg, 0);
        const double time = msg_take_double(msg, 0.0);
        msg_send_pong(c->connection, id, time);
        break;
    }
    case MSG_TIME_SYNC: handle_time_sync(msg); break;
    case MSG_OBJECT_STATE: handle_object_state(msg); break;
    case MSG_OBJECT_INTERACT_RESULT: handle_interact_result(msg); break;
    case MSG_CHEST_LOOT: handle_chest_loot(msg, c); break;
    case MSG_STATUS_APPLY: entity_manager_handle_status_apply(msg); break;
    case MSG_STATUS_EXPIRE: entity_manager_handle_status_expire(msg); break;
    case MSG_SKILL_USE_RESULT: combat_msg_skill_use_result(msg, &combat); break;
    case MSG_SKILL_COOLDOWN: combat_msg_skill_cooldown(msg, &combat); break;
    case MSG_SKILL_LEARN_RESULT: skillbook_ui_handle_learn_result(c->skillbook, msg); break;
    case MSG_SKILLBOOK_SYNC: skillbook_ui_handle_sync(c->skillbook, msg); break;
    case MSG_SKILL_TRAINER_OFFER: skillbook_ui_handle_offer(c->skillbook, msg); break;
    case MSG_PARTY_INVITE: party_ui_handle_invite(c->party, msg); break;
    case MSG_PARTY_DISBAND: party_ui_handle_disband(c->party, msg); break;
    case MSG_PARTY_UPDATE: party_ui_handle_sync(c->party, msg); break;
    case MSG_PARTY_LOOT_REQUEST: party_ui_handle_loot_request(c->party, msg); break;
    case MSG_PARTY_LOOT_RESULT: party_ui_handle_loot_result(c->party, msg); break;
    case MSG_PVP_DENIED: combat_msg_pvp_denied(msg, &combat); break;
    case MSG_MAP_EDIT_ACK: map_renderer_apply_edit_ack(msg); break;
    case MSG_TRADE_REQUEST: trade_ui_handle_request(c->trade, msg); break;
    case MSG_TRADE_CANCEL: trade_ui_handle_cancel(c->trade, msg); break;
    case MSG_TRADE_OFFER: trade_ui_handle_offer(c->trade, msg); break;
    case MSG_TRADE_STATE: trade_ui_handle_lock(c->trade, msg); break;
    case MSG_TRADE_COMPLETE: trade_ui_handle_complete(c->trade); break;
    case MSG_FRIEND_ADD_NACK: friends_ui_handle_add_result(c->friends, msg); break;
    case MSG_FRIEND_STATUS: friends_ui_handle_status(c->friends, msg); break;
    case MSG_FRIEND_LIST: friends_ui_handle_list(c->friends, msg); break;
    case MSG_BLOCK_RESULT: handle_block_result(msg, c); break;
    case MSG_BLOCK_LIST: chat_ui_handle_blocklist(c->chat, msg); break;
    case MSG_SERVER_RULES: handle_server_rules(msg, c); break;
    case MSG_ENTITY_EMITTER_ATTACH: entity_manager_handle_emitter_attach(msg); break;
    case MSG_ENTITY_EMITTER_DETACH: entity_manager_handle_emitter_detach(msg); break;
    case MSG_INPUT_ACK: k_log(LOG_DEBUG, "client: MSG_INPUT_ACK seq=%d", msg_take_int(msg, 0)); break;
    case MSG_ENTITY_MOVE_BATCH: entity_manager_handle_move_batch(msg, c->now); break;
    case MSG_NPC_PATH: entity_manager_handle_npc_path(msg, c->now); break;
    case MSG_NPC_PATH_CANCEL: entity_manager_handle_npc_path_cancel(msg, c->now); break;
    case MSG_MAP_SWITCH: handle_map_switch(msg); break;
    case MSG_TUTORIAL_STEP: {
        const int step = msg_take_int(msg, 0);
        tutorial_step = step;
        tutorial_hud_set_step(&g_tutorial_hud, step);
        k_log(LOG_INFO, "tutorial: step = %d", step);
        break;
    }
    case MSG_ENTITY_UPDATE: handle_entity_update(msg); break;
    case MSG_COMPASS_TARGETS: compass_handle_target_sync(c->compass, msg); break;
    case MSG_LANDMARKS: handle_landmarks(msg); break;
    case MSG_MAP_VIEW: handle_map_view(msg); break;
    case MSG_CRAFT_RESULT: crafting_ui_handle_result(c->crafting, msg); break;
    case MSG_CRAFT_SYNC: crafting_ui_handle_sync(c->crafting, msg); break;
    case MSG_PASSWORD_CHANGE_RESULT: handle_password_change(msg, c); break;
    default:
        if (!inventory_ui_handle_message(c->inventory, type, msg)) mod_ui_handle_message(&g_mod_ui, type, msg);
        break;
    }
}

void process_server_messages(NETWORK *connection, K_CLOCK_SYNC *clock, double now, int local_eid,
                             InventoryUiState *inventory, SpellbookUiState *spellbook, SkillbookUiState *skillbook,
                             HotbarState *hotbar, QuestUiState *quests, ChatUiState *chat, ShopUiState *shop,
                             SpellShopUiState *spell_shop, SkillShopUiState *skill_shop, CombatHudState *hud,
                             ChestLootUiState *chest_loot, StatUiState *stats, PartyUiState *party,
                             TradeUiState *trade, FriendsUiState *friends, CompassState *compass,
                             CraftingUiState *crafting) {
    if (!connection) return;
    const ServerMsgContext ctx{connection, clock,     now,  local_eid, inventory, spellbook,  skillbook,
                               hotbar,     quests,    chat, shop,      spell_shop, skill_shop, hud,
                               chest_loot, stats,     party, trade,    friends,   compass,    crafting};
    for (;;) {
        K_STR *raw = asset_fetch_take_deferred();
        if (!raw) raw = netw_get_msg(connection);
        if (!raw) return;
        dispatch_raw_server_message(&raw, &ctx);
    }
}

void dispatch_raw_server_message(K_STR **raw, const ServerMsgContext *ctx) {
    if (!raw || !*raw) return;
    NETW_MSG *msg = make_msg_from_str(*raw);
    free_kstr(*raw);
    if (!msg) return; /* a message that does not parse is dropped */
    dispatch_server_message(msg, ctx);
    delete_msg(&msg);
}
