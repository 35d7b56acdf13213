/*
 * Carries each payload from the connection to the code that owns its effect.
 * process_server_messages drains the queues, dispatch_raw_server_message parses one payload and
 * deletes it afterwards, and dispatch_server_message takes the leading type number and indexes a
 * table of handlers with it. A handler then takes the remaining fields strictly in the order they
 * were sent, so a field that is of no use must still be taken to reach the next. The handlers
 * share one context per drain, whose clock, windows and game may be NULL, and they write to the
 * entity manager, the session, the renderer and the windows.
 */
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
#include "game_state.h"
#include "ground_item_render.h"
#include "k_log.h"
#include "k_str.h"
#include "k_str_utils.h"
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
#include "world_state.h"
#include "world_windows.h"

namespace {

constexpr int kObjectDoor = 0;  /* MapObjectType */
constexpr int kObjectChest = 4;
// The slot type that marks a bag slot as empty when handle_chest_loot counts the used ones.
constexpr int kChestKindNone = 0;

// NULL when the context has no windows; the handlers that write to the inventory test the result
// first.
InventoryUiState *inventory_of(const ServerMsgContext *c) { return c->windows ? &c->windows->inventory : nullptr; }
ChatUiState *chat_of(const ServerMsgContext *c) { return c->windows ? &c->windows->chat : nullptr; }

// The time of reception is c->now, the one value shared by all messages of a drain, not a fresh
// reading for this reply.
void handle_clock_reply(const ServerMsgContext *c, int, NETW_MSG *msg) {
    const double sent = msg_take_double(msg, 0.0);
    const double server = msg_take_double(msg, 0.0);
    if (c->clock) k_clock_sync_process_response(c->clock, sent, server, c->now);
}

// The message replaces the whole list rather than adding to it, so a count below 1 means that
// nothing lies on the ground and the old list is cleared.
void handle_ground_items(const ServerMsgContext *, int, NETW_MSG *msg) {
    const int count = msg_take_int(msg, 0);
    if (count < 1) {
        ground_item_render_clear_list();
        return;
    }
    // Static storage keeps these arrays off the stack, and is sound only because handlers run on
    // the main thread alone. Entries from kept upwards may still hold values of an earlier
    // message, which is why kept, not want, is passed on as the length.
    static int ids[GROUND_ITEM_MAX], types[GROUND_ITEM_MAX], qtys[GROUND_ITEM_MAX];
    static char names[GROUND_ITEM_MAX][GROUND_ITEM_NAME_SIZE];
    static float xs[GROUND_ITEM_MAX], ys[GROUND_ITEM_MAX], zs[GROUND_ITEM_MAX];
    const int want = std::min(count, GROUND_ITEM_MAX);
    int kept = 0;
    for (int i = 0; i < want; ++i) {
        MsgEntryReader r{msg};
        // Each declarator is evaluated fully before the next, so id is read before type. The same
        // takes written as arguments of one call would have no fixed order and could swap the
        // fields.
        const int id = r.take_int(), type = r.take_int();
        const MsgText name = r.take_str();
        const int qty = r.take_int();
        const double x = r.take_double(), y = r.take_double(), z = r.take_double();
        // Taken all the same, so that the next entry starts at its own first field.
        r.take_int(); /* not used */
        // The count is only the server's claim: when an entry yields no field at all, the message
        // has run out and the loop ends.
        if (!r.any) break;
        // The finite test is made on the narrowed values, since a double such as 1e300 is finite
        // itself but does not fit in a float.
        const float fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
        if (!std::isfinite(fx) || !std::isfinite(fy) || !std::isfinite(fz)) {
            /* Drawing turns positions into pixels: such an item has no place on the screen. */
            k_log(LOG_WARNING, "MSG_GROUND_ITEMS: item %d at a position that is not finite, dropped", id);
            continue;
        }
        // Writing at kept instead of i closes the gaps: if the second of three items is dropped,
        // the third lands at index 1 and kept ends at 2.
        ids[kept] = id;
        types[kept] = type;
        k_str_copy(names[kept], sizeof names[kept], msg_text(name));
        qtys[kept] = qty;
        xs[kept] = fx;
        ys[kept] = fy;
        zs[kept] = fz;
        ++kept;
    }
    ground_item_render_set_list(kept, ids, types, names, qtys, xs, ys, zs);
}

// Updates two independent copies: the entity's, which is drawn for anyone, and the inventory
// window's, which exists for the local player only. All fields are taken before either lookup, so
// the window is still updated when the entity manager does not know the entity.
void handle_equipment(const ServerMsgContext *c, int, NETW_MSG *msg) {
    const int eid = msg_take_int(msg, 0);
    const MsgText melee = msg_take_str(msg), ranged = msg_take_str(msg);
    const int active = msg_take_int(msg, 0) != 0 ? 1 : 0;
    const MsgText arrow = msg_take_str(msg);
    if (ClientEntity *e = entity_manager_get(eid)) {
        k_str_copy(e->melee_weapon, sizeof e->melee_weapon, msg_text(melee));
        k_str_copy(e->ranged_weapon, sizeof e->ranged_weapon, msg_text(ranged));
        e->ranged_active = active;
        k_log(LOG_INFO, "entity %d equipment: melee='%s' ranged='%s' active=%s arrow='%s'", eid, e->melee_weapon,
              e->ranged_weapon, active ? "ranged" : "melee", msg_text(arrow));
    }
    // The pointer is NULL both for another player's equipment and when there are no windows, so
    // one test covers the two cases.
    if (InventoryUiState *inv = eid == c->local_eid ? inventory_of(c) : nullptr) {
        k_str_copy(inv->equipped_melee, sizeof inv->equipped_melee, msg_text(melee));
        k_str_copy(inv->equipped_ranged, sizeof inv->equipped_ranged, msg_text(ranged));
        k_str_copy(inv->equipped_arrow, sizeof inv->equipped_arrow, msg_text(arrow));
        inv->ranged_active = active;
        inv->dirty = 1;
    }
}

void handle_clothing(const ServerMsgContext *c, int, NETW_MSG *msg) {
    const int eid = msg_take_int(msg, 0);
    MsgText ids[ENTITY_CLOTHING_SLOTS];
    for (MsgText &id : ids) id = msg_take_str(msg);
    if (ClientEntity *e = entity_manager_get(eid)) {
        for (int s = 0; s < ENTITY_CLOTHING_SLOTS; ++s) k_str_copy(e->clothing[s], sizeof e->clothing[s], msg_text(ids[s]));
        k_log(LOG_DEBUG, "entity %d clothing updated", eid);
    }
    if (InventoryUiState *inv = eid == c->local_eid ? inventory_of(c) : nullptr) {
        // Two slot counts bound the loop: the smaller one wins, so neither the window's array nor
        // ids is overrun if the constants ever differ.
        for (int s = 0; s < INVENTORY_UI_CLOTHING_SLOTS && s < ENTITY_CLOTHING_SLOTS; ++s)
            k_str_copy(inv->equipped_clothes[s], sizeof inv->equipped_clothes[s], msg_text(ids[s]));
        inv->dirty = 1;
    }
}

// The refused walk loses its marker, and the player is told why. A reason from the server is shown
// as it stands, without a lookup in the localization; only a missing or empty one falls back to
// the localized text.
void handle_move_nack(const ServerMsgContext *c, int, NETW_MSG *msg) {
    const int x = msg_take_int(msg, 0), y = msg_take_int(msg, 0);
    const MsgText reason = msg_take_str(msg);
    k_log(LOG_DEBUG, "MSG_MOVE_TO_NACK: (%d,%d) reason=%s", x, y, reason ? reason.get() : "?");
    if (c->game) c->game->action.walk_marker_on = 0;
    combat_hud_notice(reason && *reason ? reason.get() : loc_get_or("ui.notice.cant_reach", "Can't reach there"));
}

void handle_time_sync(const ServerMsgContext *, int, NETW_MSG *msg) {
    const double hours = msg_take_double(msg, 0.0);
    const float h = static_cast<float>(hours);
    if (!std::isfinite(h)) {
        /* The world clock would stay NaN for the rest of the session. */
        k_log(LOG_WARNING, "Time sync: game time %g is not a finite hour, dropped", hours);
        return;
    }
    // Gets the narrowed value that was tested above, not the double.
    lighting_set_hour(h);
    k_log(LOG_DEBUG, "Time sync: game time %.2f", hours);
}

// The fifth integer, v[4], selects the kind of object; the first four and the sixth go unchanged
// to the door or chest handler. Any other kind is ignored.
void handle_object_state(const ServerMsgContext *, int, NETW_MSG *msg) {
    int v[6];
    for (int &x : v) x = msg_take_int(msg, 0);
    if (v[4] == kObjectDoor) map_renderer_handle_door_state(v[0], v[1], v[2], v[3], v[5]);
    else if (v[4] == kObjectChest) map_renderer_handle_chest_state(v[0], v[1], v[2], v[3], v[5]);
}

void handle_interact_result(const ServerMsgContext *, int, NETW_MSG *msg) {
    msg_take_int(msg, 0); /* not used */
    const MsgText text = msg_take_str(msg);
    if (!text) return;
    k_log(LOG_INFO, "Interact result: %s", text.get());
    // An empty text is logged above but raises no notice; a missing one has already returned.
    if (*text) combat_hud_notice(text.get());
}

// Collects the lines of a chest's loot, works out whether the bag is full, and hands both to the
// loot window.
void handle_chest_loot(const ServerMsgContext *c, int, NETW_MSG *msg) {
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
        // An entry without an id uses up no line, so a later one can still take its place. Once
        // CHEST_LOOT_MAX_LINES are kept, further entries are read and discarded.
        if (!id || kept >= CHEST_LOOT_MAX_LINES) continue;
        entries[kept].type = type;
        k_str_copy(entries[kept].id, sizeof entries[kept].id, msg_text(id));
        entries[kept].count = qty;
        ++kept;
    }
    /* Full when the used slots reach the bag's capacity (20 to 100), not only when all 100 slots
       are used: a smaller bag overflows as well. */
    int bag_full = 0;
    if (const InventoryUiState *inv = inventory_of(c)) {
        const Inventory &bag = inv->bag;
        // The lower bound of 1 matters for a capacity of 0: with no slot used, 0 >= 0 would report
        // an empty bag as full, while 0 >= 1 does not. The upper bound is the number of slots
        // scanned below.
        const int capacity = std::clamp(static_cast<int>(bag.capacity), 1, CHEST_LOOT_BAG_SLOTS);
        int used = 0;
        // Scans every slot rather than the first capacity ones, so an item in a slot beyond the
        // capacity counts as well. With a capacity of 20, twenty used slots anywhere make the bag
        // full.
        for (int s = 0; s < CHEST_LOOT_BAG_SLOTS; ++s)
            if (bag.slots[s].type != kChestKindNone) ++used;
        bag_full = used >= capacity;
    }
    chest_loot_ui_show(c->windows ? &c->windows->chest_loot : nullptr, gold, entries, kept, bag_full);
    k_log(LOG_INFO, "Chest loot: gold=%d items=%d", gold, kept);
}

// The text is a localization key, not a finished sentence: it is looked up first and then placed
// into the success or failure format. Without a text nothing is shown, whatever ok says.
void handle_block_result(const ServerMsgContext *c, int, NETW_MSG *msg) {
    const int ok = msg_take_int(msg, 0);
    const MsgText text = msg_take_str(msg);
    if (!text) return;
    const char *what = loc_get(text.get());
    char line[CLIENT_NOTICE_LINE_SIZE + 1];
    if (ok) loc_format(line, sizeof line, "ui.notice.blocked_fmt", "Blocked: %s", what);
    else loc_format(line, sizeof line, "ui.notice.block_failed_fmt", "Block failed: %s", what);
    chat_ui_add_system_line(chat_of(c), line);
}

void handle_server_rules(const ServerMsgContext *c, int, NETW_MSG *msg) {
    // Reads its own fields from the same message first; the server time is whatever follows them,
    // so these two statements cannot change places.
    server_view_handle_msg(&g_server_view, msg);
    const double server_time = msg_take_double(msg, 0.0);
    // Seeds the clock with the difference between the server's time and ours: a server time of
    // 1000.0 at now 40.0 gives an offset of 960.0. A time that is zero or negative seeds nothing.
    if (c->clock && server_time > 0.0) k_clock_sync_seed(c->clock, server_time - c->now, CLIENT_SERVER_RULES_RTT);
}

void handle_map_switch(const ServerMsgContext *, int, NETW_MSG *msg) {
    const MsgText name = msg_take_str(msg);
    if (name && *name) client_switch_map(name.get());
}

void handle_landmarks(const ServerMsgContext *, int, NETW_MSG *msg) {
    const int count = msg_take_int(msg, 0);
    // Cleared before any entry is read, because the message carries the full list: a count of 0
    // leaves the catalogue empty.
    landmark_catalogue_clear();
    int added = 0;
    for (int i = 0; i < count; ++i) {
        MsgEntryReader r{msg};
        const MsgText id = r.take_str(), name = r.take_str(), map = r.take_str();
        const double x = r.take_double(), y = r.take_double();
        if (!r.any) break;
        landmark_catalogue_add(msg_text(id), msg_text(name), msg_text(map), static_cast<float>(x), static_cast<float>(y));
        // Counts the entries read and passed on; the catalogue's answer is not consulted.
        ++added;
    }
    k_log(LOG_INFO, "landmark catalogue: %d place(s)", added);
}

void handle_map_view(const ServerMsgContext *, int, NETW_MSG *msg) {
    const MsgText name = msg_take_str(msg);
    int v[5];
    for (int &x : v) x = msg_take_int(msg, 0);
    size_t cells_len = 0, heights_len = 0, trees_len = 0;
    const MsgText cells = msg_take_bytes(msg, &cells_len);
    // The cells are required, and without them the view is dropped before the other two blocks are
    // read. Heights and trees are not tested here: they go to the cache with their lengths as they
    // are.
    if (!cells) return;
    const MsgText heights = msg_take_bytes(msg, &heights_len);
    const MsgText trees = msg_take_bytes(msg, &trees_len);
    map_view_cache_store(msg_text(name), v[0], v[1], v[2], v[3], v[4], cells.get(), cells_len, heights.get(),
                         heights_len, trees.get(), trees_len);
}

// A nonzero ok decides alone, whatever the code. On failure only codes 1 and 2 have a text of
// their own; every other code gets the general one.
void handle_password_change(const ServerMsgContext *c, int, NETW_MSG *msg) {
    const int ok = msg_take_int(msg, 0);
    const int code = msg_take_int(msg, 0);
    const char *line;
    if (ok) line = loc_get_or("ui.notice.password_changed", "Password changed. Use it on your next login.");
    else if (code == 1) line = loc_get_or("ui.notice.password_bad_current", "Password change failed: current password is incorrect.");
    else if (code == 2) line = loc_get_or("ui.notice.password_weak_new", "Password change failed: new password is too short or too long.");
    else line = loc_get_or("ui.notice.password_error", "Password change failed.");
    chat_ui_add_system_line(chat_of(c), line);
}

void handle_entity_update(const ServerMsgContext *, int, NETW_MSG *msg) {
    const int eid = msg_take_int(msg, 0);
    const int flag = msg_take_int(msg, 0);
    // An entity that is not known is skipped, and the flag is stored as received, not reduced to 0
    // or 1.
    if (ClientEntity *e = entity_manager_get(eid)) e->invisible = flag;
}

void handle_move_ack(const ServerMsgContext *, int, NETW_MSG *msg) {
    const int x = msg_take_int(msg, 0), y = msg_take_int(msg, 0), len = msg_take_int(msg, 0);
    k_log(LOG_DEBUG, "MSG_MOVE_TO_ACK: (%d,%d) path_len=%d", x, y, len);
}

void handle_move_blocked(const ServerMsgContext *c, int, NETW_MSG *) {
    k_log(LOG_DEBUG, "MSG_MOVE_BLOCKED: path blocked");
    if (!c->game) return;
    c->game->action.walk_marker_on = 0;
    // Set, not added to, so repeated messages restart the count instead of piling it up.
    c->game->action.blocked_frames = ACTION_BLOCKED_FRAMES;
}

// Both values go back unchanged, so the sender can match the answer to its ping and time it.
void handle_ping(const ServerMsgContext *c, int, NETW_MSG *msg) {
    const int id = msg_take_int(msg, 0);
    const double time = msg_take_double(msg, 0.0);
    msg_send_pong(c->connection, id, time);
}

void handle_input_ack(const ServerMsgContext *, int, NETW_MSG *msg) {
    k_log(LOG_DEBUG, "client: MSG_INPUT_ACK seq=%d", msg_take_int(msg, 0));
}

/* The handlers of other modules, in the one shape of a row. */
template <auto Fn> void plain(const ServerMsgContext *, int, NETW_MSG *msg) { Fn(msg); }
// Fn is a template argument, so each instantiation is an ordinary function whose address fits a
// row of the table. This form adds the drain's time for handlers that need it.
template <auto Fn> void timed(const ServerMsgContext *c, int, NETW_MSG *msg) { Fn(msg, c->now); }
// Gathers the windows and the action state that combat handlers work on, each NULL when its owner
// is absent. The initializers are positional and must follow the field order of CombatMsgContext.
// The struct lives on the stack for this one call, so a handler must not keep its address.
template <auto Fn> void combat(const ServerMsgContext *c, int, NETW_MSG *msg) {
    WorldWindows *w = c->windows;
    const CombatMsgContext cc{w ? &w->inventory : nullptr, w ? &w->stats : nullptr,  w ? &w->hud : nullptr,
                              w ? &w->hotbar : nullptr,    w ? &w->quests : nullptr, w ? &w->chat : nullptr,
                              c->local_eid,                c->now,
                              c->game ? &c->game->action : nullptr};
    Fn(msg, &cc);
}

/* Every type this module, the entity state, the map renderer and the combat handlers own; the
   windows' types are in their rows of the window table. */
const ServerMsgRow kWorldRows[] = {
    {MSG_ASSET_DATA, plain<asset_fetch_handle_data>, 0},
    {MSG_CHUNK_DATA, plain<map_renderer_handle_chunk_data>, 1},
    {MSG_CHUNK_DELETED, plain<map_renderer_handle_chunk_deleted>, 0},
    {MSG_ENTITY_MOVE, timed<entity_manager_handle_move>, 0},
    {MSG_ENTITY_SPAWN, timed<entity_manager_handle_spawn>, 1},
    {MSG_ENTITY_DESPAWN, plain<entity_manager_handle_despawn>, 0},
    {MSG_FULL_STATE, timed<entity_manager_handle_full_state>, 1},
    {MSG_CLOCK_SYNC_REPLY, handle_clock_reply, 0},
    {MSG_GROUND_ITEMS, handle_ground_items, 0},
    {MSG_ENTITY_EQUIPMENT, handle_equipment, 1},
    {MSG_ENTITY_CLOTHING, handle_clothing, 1},
    {MSG_ATTACK_RESULT, combat<combat_msg_attack_result>, 0},
    {MSG_ENTITY_VITALS, combat<combat_msg_entity_vitals>, 0},
    {MSG_SPELL_EFFECT, combat<combat_msg_spell_effect>, 0},
    {MSG_CAST_START, combat<combat_msg_cast_start>, 0},
    {MSG_PROJECTILE_SPAWN, combat<combat_msg_projectile_spawn>, 0},
    {MSG_PROJECTILE_HIT, combat<combat_msg_projectile_hit>, 0},
    {MSG_PROJECTILE_MISS, combat<combat_msg_projectile_miss>, 0},
    {MSG_MOVE_TO_ACK, handle_move_ack, 0},
    {MSG_MOVE_TO_NACK, handle_move_nack, 0},
    {MSG_MOVE_BLOCKED, handle_move_blocked, 0},
    {MSG_XP_GAIN, combat<combat_msg_xp_gain>, 0},
    {MSG_STAT_ASSIGN_RESULT, combat<combat_msg_stat_assign_result>, 0},
    {MSG_STATS_SYNC, combat<combat_msg_stats_sync>, 0},
    {MSG_KILL_REWARD, combat<combat_msg_kill_reward>, 0},
    {MSG_REBIRTH_RESULT, combat<combat_msg_rebirth_result>, 0},
    {MSG_PING, handle_ping, 0},
    {MSG_TIME_SYNC, handle_time_sync, 0},
    {MSG_OBJECT_STATE, handle_object_state, 0},
    {MSG_OBJECT_INTERACT_RESULT, handle_interact_result, 0},
    {MSG_CHEST_LOOT, handle_chest_loot, 0},
    {MSG_STATUS_APPLY, plain<entity_manager_handle_status_apply>, 0},
    {MSG_STATUS_EXPIRE, plain<entity_manager_handle_status_expire>, 0},
    {MSG_SKILL_USE_RESULT, combat<combat_msg_skill_use_result>, 0},
    {MSG_SKILL_COOLDOWN, combat<combat_msg_skill_cooldown>, 0},
    {MSG_PVP_DENIED, combat<combat_msg_pvp_denied>, 0},
    {MSG_MAP_EDIT_ACK, plain<map_renderer_apply_edit_ack>, 0},
    {MSG_BLOCK_RESULT, handle_block_result, 0},
    {MSG_SERVER_RULES, handle_server_rules, 0},
    {MSG_ENTITY_EMITTER_ATTACH, plain<entity_manager_handle_emitter_attach>, 0},
    {MSG_ENTITY_EMITTER_DETACH, plain<entity_manager_handle_emitter_detach>, 0},
    {MSG_INPUT_ACK, handle_input_ack, 0},
    {MSG_ENTITY_MOVE_BATCH, timed<entity_manager_handle_move_batch>, 0},
    {MSG_NPC_PATH, timed<entity_manager_handle_npc_path>, 0},
    {MSG_NPC_PATH_CANCEL, timed<entity_manager_handle_npc_path_cancel>, 0},
    {MSG_MAP_SWITCH, handle_map_switch, 0},
    {MSG_ENTITY_UPDATE, handle_entity_update, 0},
    {MSG_LANDMARKS, handle_landmarks, 0},
    {MSG_MAP_VIEW, handle_map_view, 0},
    {MSG_PASSWORD_CHANGE_RESULT, handle_password_change, 0},
};

void add_rows(ServerMsgTable *t, const ServerMsgRow *rows, int count) {
    for (int i = 0; i < count; ++i) {
        const ServerMsgRow &r = rows[i];
        // The type is used as an index below, so a row outside the table is skipped. Type 0 is
        // refused too, as dispatch_server_message never looks it up.
        if (r.type <= 0 || r.type >= SERVER_MSG_TYPE_LIMIT) continue;
        if (t->handle[r.type]) k_log(LOG_ERR, "dispatch: type %d has two rows; the later one is kept", r.type);
        t->handle[r.type] = r.handle;
        t->changes_world[r.type] = r.changes_world ? 1 : 0;
    }
}

}  // namespace


// Resets the whole table first, so building into a used one reports no false duplicates. The
// windows' rows come after the world's, which means that a window wins if both claim the same
// type.
void server_msg_table_build(ServerMsgTable *table) {
    if (!table) return;
    *table = ServerMsgTable{};
    add_rows(table, kWorldRows, static_cast<int>(std::size(kWorldRows)));
    const WorldWindowRow *windows = world_window_rows();
    for (int i = 0; i < WIN_COUNT; ++i) add_rows(table, windows[i].messages, windows[i].message_count);
}

// Only the handler changes; the type's changes_world flag stays, so a replacement still counts as
// a world change if the original did. Passing the returned handler back restores the row.
ServerMsgHandler server_msg_table_set(ServerMsgTable *table, int type, ServerMsgHandler handle) {
    if (!table || type < 0 || type >= SERVER_MSG_TYPE_LIMIT) return nullptr;
    const ServerMsgHandler old = table->handle[type];
    table->handle[type] = handle;
    return old;
}

const ServerMsgTable *server_msg_table_default(void) {
    // The function-local static is initialized once, on first use, and the lambda lets it be const
    // from then on. The local t needs no initializer, since the build assigns every field.
    static const ServerMsgTable table = [] {
        ServerMsgTable t;
        server_msg_table_build(&t);
        return t;
    }();
    return &table;
}

void client_switch_map(const char *name) {
    if (!name || !*name) return;
    // Comes first because the directory below is made from the session's map name, not from the
    // argument.
    client_session_set_map(&g_session, name);
    WorldState &world = *world_state_current();
    MapMeta &meta = world.map_meta;
    // Emptied before loading, so that a name the resolver refuses does not leave the previous
    // map's metadata in the world state.
    meta = MapMeta{};
    char dir[512], path[512];
    snprintf(dir, sizeof dir, "maps/%s", g_session.map_name);
    /* The resolver refuses a name that would leave the asset tree: such a map counts as missing. */
    if (asset_resolve_dir(dir, path, sizeof path) && map_load_meta(path, &meta)) {
        // Both renderer calls wait until the metadata has loaded; the chunks of the old map go
        // before the new metadata is set.
        map_renderer_clear_chunks();
        map_renderer_set_meta(&meta);
    } else {
        k_log(LOG_ERR, "client_switch_map: meta load failed for '%s'", g_session.map_name);
    }
    k_log(LOG_INFO, "MSG_MAP_SWITCH: switched to '%s'", g_session.map_name);
    // Reached after a failed load as well: the session already carries the new name, so the
    // minimap refresh and the overlay follow either way.
    world.minimap_bounds_refresh = 1;
    loading_overlay_begin("Traveling...", 1);
}

void dispatch_server_message(NETW_MSG *msg, const ServerMsgContext *c) {
    if (!msg || !c) return;
    // This consumes the type, so a handler's first take yields the first field after it. A caller
    // that had already taken the type would shift every field by one.
    const int type = msg_take_int(msg, 0);
    // The number comes from the server and indexes both arrays, so the range test must precede the
    // lookup.
    if (type <= 0 || type >= SERVER_MSG_TYPE_LIMIT) return;
    const ServerMsgTable *t = c->table ? c->table : server_msg_table_default();
    const ServerMsgHandler handle = t->handle[type];
    if (!handle) return;
    // Raised before the handler runs, so a message counts as a world change even if its handler
    // then ignores the content.
    if (t->changes_world[type] && c->game) ++c->game->world.world_change_count;
    /* What a server sends may come again and again: no line of its handling repeats unbounded. */
    K_LOG_GUARD_SCOPE guard;
    handle(c, type, msg);
}

void process_server_messages(NETWORK *connection, K_CLOCK_SYNC *clock, double now, int local_eid,
                             WorldWindows *windows, GameState *game) {
    if (!connection) return;
    // One context serves the whole drain, so every message handled in it sees the same now. The
    // initializers are positional and follow the fields of ServerMsgContext.
    const ServerMsgContext ctx{connection, clock, now, local_eid, windows, server_msg_table_default(), game};
    k_log_guard_flush();
    for (;;) {
        // The deferred queue is asked again on every pass, so a payload that becomes available
        // there during the drain goes ahead of the connection's next one. The loop has no limit on
        // messages and ends only when both sources are empty.
        K_STR *raw = asset_fetch_take_deferred();
        if (!raw) raw = netw_get_msg(connection);
        if (!raw) return;
        dispatch_raw_server_message(&raw, &ctx);
    }
}

void dispatch_raw_server_message(K_STR **raw, const ServerMsgContext *ctx) {
    if (!raw || !*raw) return;
    /* The message takes the received buffer over: a server's huge text is held once, not twice. */
    NETW_MSG *msg = make_msg_adopting_str(raw);
    if (!msg) return; /* a message that does not parse is dropped */
    dispatch_server_message(msg, ctx);
    // The message lives only until its handler has returned, so a handler must not keep the
    // pointer for later.
    delete_msg(&msg);
}
