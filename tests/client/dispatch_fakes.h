/* Recording fakes of every stand-in the message dispatch calls, for the dispatch tests and the
   dispatch fuzz target: each call is appended to dispatchfake::calls as one line naming the
   function, the record it was given and what it read. Include it in exactly one source file of a
   program: it defines the functions, which the linker then takes in place of the stand-ins. */
#pragma once

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "chat_ui.h"
#include "chest_loot_ui.h"
#include "combat_hud.h"
#include "combat_messages.h"
#include "compass.h"
#include "crafting_ui.h"
#include "friends_ui.h"
#include "game_rules.h"
#include "ground_item_render.h"
#include "inventory_ui.h"
#include "landmark_catalogue.h"
#include "map_view_cache.h"
#include "mod_ui.h"
#include "msg_types.h"
#include "party_ui.h"
#include "quest_ui.h"
#include "render/map_renderer.h"
#include "server_view.h"
#include "shop_ui.h"
#include "skill_shop_ui.h"
#include "skillbook_ui.h"
#include "spell_shop_ui.h"
#include "spellbook_ui.h"
#include "tutorial_hud.h"
#include "trade_ui.h"

namespace dispatchfake {

// The lines stand in call order, so a test can check the sequence as well as the content. Being
// inline, the variable is one object for the whole program.
inline std::vector<std::string> calls;
/* Names of the records the test hands to the dispatch, by address. */
inline std::map<const void *, std::string> names;
/* When set, fakes read nothing from the messages (the fuzz target lets them be). */
inline bool quiet = false;
// -1 means that no list has arrived since reset, which keeps that case apart from a list that
// arrived with a count of 0.
inline int last_ground_count = -1;
inline std::vector<std::string> last_ground_names;
inline std::vector<float> last_ground_xs;
inline int last_chest_count = -1, last_chest_bag_full = -1;
inline std::vector<std::string> last_chest_ids;
inline int landmarks_added = 0;
inline std::string last_map_view;

// A null pointer reads "null" and an address missing from names reads "?", so a dispatch that
// passes the wrong record shows up in the recorded line.
inline std::string name_of(const void *p) {
    if (!p) return "null";
    auto it = names.find(p);
    return it == names.end() ? "?" : it->second;
}

// Declared apart from its definition because GCC does not accept the attribute in this place on a
// definition. It makes the compiler check the arguments from the second on against the format.
inline void add(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
inline void add(const char *fmt, ...) {
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    // Longer text is cut to 511 characters and still terminated, so a test that expects a very
    // long chat or notice text sees only its beginning.
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    calls.emplace_back(line);
}

/* "<fn> <record> <first int left>" for a handler given a message. */
inline void handled(const char *fn, const void *record, NETW_MSG *msg) {
    // Reading takes the int out of the message, so a second read would get the next field. The -1
    // stays when quiet is set or there is no message. With a null record and a next int of 7, a
    // line reads "map_renderer_handle_chunk_data null 7".
    int v = -1;
    if (!quiet && msg) get_int_from_msg(msg, &v);
    add("%s %s %d", fn, name_of(record).c_str(), v);
}

// Leaves names and quiet as they are: a test that changes either must put it back itself, or the
// next test in the program inherits it.
inline void reset() {
    calls.clear();
    last_ground_count = -1;
    last_ground_names.clear();
    last_ground_xs.clear();
    last_chest_count = last_chest_bag_full = -1;
    last_chest_ids.clear();
    landmarks_added = 0;
    last_map_view.clear();
}

}  // namespace dispatchfake

// The function's own name becomes the first word of the line through #fn. T has to be the record
// type the header declares, so that this defines that very function.
#define DISPATCH_FAKE_HANDLER(fn, T) \
    void fn(T *record, NETW_MSG *msg) { dispatchfake::handled(#fn, record, msg); }
/* The same for a handler that reports whether it read the message. */
#define DISPATCH_FAKE_HANDLER_INT(fn, T) \
    int fn(T *record, NETW_MSG *msg) { \
        dispatchfake::handled(#fn, record, msg); \
        return 1; \
    }

/* Windows */
DISPATCH_FAKE_HANDLER(chat_ui_handle_message, ChatUiState)
DISPATCH_FAKE_HANDLER(chat_ui_handle_dialog, ChatUiState)
DISPATCH_FAKE_HANDLER(chat_ui_handle_blocklist, ChatUiState)
void chat_ui_add_system_line(ChatUiState *chat, const char *text) {
    // The null check is needed because printing a null pointer with %s is undefined; the test sees
    // "(null)" instead.
    dispatchfake::add("chat_ui_add_system_line %s %s", dispatchfake::name_of(chat).c_str(), text ? text : "(null)");
}
// This form returns 1 even when quiet is set and nothing was read, so the dispatch sees these
// messages as handled and a handler's refusal cannot be tried with it.
DISPATCH_FAKE_HANDLER_INT(spellbook_ui_handle_sync, SpellbookUiState)
DISPATCH_FAKE_HANDLER_INT(skillbook_ui_handle_learn_result, SkillbookUiState)
DISPATCH_FAKE_HANDLER_INT(skillbook_ui_handle_sync, SkillbookUiState)
DISPATCH_FAKE_HANDLER_INT(skillbook_ui_handle_offer, SkillbookUiState)
DISPATCH_FAKE_HANDLER_INT(quest_ui_handle_quest_sync, QuestUiState)
DISPATCH_FAKE_HANDLER_INT(quest_ui_handle_quest_offer, QuestUiState)
DISPATCH_FAKE_HANDLER_INT(quest_ui_handle_quest_progress, QuestUiState)
DISPATCH_FAKE_HANDLER_INT(quest_ui_handle_quest_complete, QuestUiState)
DISPATCH_FAKE_HANDLER_INT(quest_ui_handle_turnin_ack, QuestUiState)
DISPATCH_FAKE_HANDLER(shop_ui_handle_open, ShopUiState)
DISPATCH_FAKE_HANDLER(shop_ui_handle_buy_ack, ShopUiState)
DISPATCH_FAKE_HANDLER(shop_ui_handle_sell_ack, ShopUiState)
DISPATCH_FAKE_HANDLER_INT(spell_shop_ui_handle_open, SpellShopUiState)
DISPATCH_FAKE_HANDLER_INT(spell_shop_ui_handle_buy_ack, SpellShopUiState)
DISPATCH_FAKE_HANDLER_INT(skill_shop_ui_handle_open, SkillShopUiState)
DISPATCH_FAKE_HANDLER_INT(skill_shop_ui_handle_buy_ack, SkillShopUiState)
DISPATCH_FAKE_HANDLER_INT(party_ui_handle_invite, PartyUiState)
DISPATCH_FAKE_HANDLER_INT(party_ui_handle_disband, PartyUiState)
DISPATCH_FAKE_HANDLER_INT(party_ui_handle_sync, PartyUiState)
DISPATCH_FAKE_HANDLER_INT(party_ui_handle_loot_request, PartyUiState)
DISPATCH_FAKE_HANDLER_INT(party_ui_handle_loot_result, PartyUiState)
DISPATCH_FAKE_HANDLER_INT(trade_ui_handle_request, TradeUiState)
DISPATCH_FAKE_HANDLER_INT(trade_ui_handle_cancel, TradeUiState)
DISPATCH_FAKE_HANDLER_INT(trade_ui_handle_offer, TradeUiState)
DISPATCH_FAKE_HANDLER_INT(trade_ui_handle_lock, TradeUiState)
int trade_ui_handle_complete(TradeUiState *trade) {
    // There is no message to read here, so the line ends after the record's name, without the
    // number that the macro handlers add.
    dispatchfake::add("trade_ui_handle_complete %s", dispatchfake::name_of(trade).c_str());
    return 1;
}
DISPATCH_FAKE_HANDLER(friends_ui_handle_add_result, FriendsUiState)
DISPATCH_FAKE_HANDLER(friends_ui_handle_status, FriendsUiState)
DISPATCH_FAKE_HANDLER(friends_ui_handle_list, FriendsUiState)
DISPATCH_FAKE_HANDLER_INT(crafting_ui_handle_result, CraftingUiState)
DISPATCH_FAKE_HANDLER_INT(crafting_ui_handle_sync, CraftingUiState)
DISPATCH_FAKE_HANDLER(compass_handle_target_sync, CompassState)
void chest_loot_ui_show(ChestLootUiState *loot, int gold, const ChestLootEntry *entries, int count, int bag_full) {
    dispatchfake::add("chest_loot_ui_show %s gold=%d count=%d full=%d", dispatchfake::name_of(loot).c_str(), gold, count,
                      bag_full);
    dispatchfake::last_chest_count = count;
    dispatchfake::last_chest_bag_full = bag_full;
    dispatchfake::last_chest_ids.clear();
    // The ids are copied into strings, so a test can look at them after the caller's entries are
    // gone. Each call replaces the list of the one before.
    for (int i = 0; i < count; ++i) dispatchfake::last_chest_ids.emplace_back(entries[i].id);
}
int inventory_ui_handle_message(InventoryUiState *inv, int type, NETW_MSG *msg) {
    (void)msg;
    dispatchfake::add("inventory_ui_handle_message %s %d", dispatchfake::name_of(inv).c_str(), type);
    // The eight types listed return 1 and any other returns 0, which lets a test follow what the
    // dispatch does with a refused message. The line was added before this switch, so refused
    // types are in calls too. The message itself is not read.
    switch (type) {
    case MSG_ITEM_PICKUP_RESULT:
    case MSG_ITEM_DROP_RESULT:
    case MSG_INVENTORY_SYNC:
    case MSG_EQUIP_WEAPON_RESULT:
    case MSG_EQUIP_CLOTHES_RESULT:
    case MSG_USE_POTION_RESULT:
    case MSG_USE_SCROLL_RESULT:
    case MSG_EQUIP_ARROW_RESULT: return 1;
    default: return 0;
    }
}
// The global itself is defined here and recognised by its address below, so it needs no entry in
// names.
ModUiState g_mod_ui;
void mod_ui_handle_message(ModUiState *mod, int type, NETW_MSG *msg) {
    (void)msg;
    dispatchfake::add("mod_ui_handle_message %s %d", mod == &g_mod_ui ? "g_mod_ui" : "?", type);
}
ServerViewState g_server_view;
// Resets the state without adding a line, so calls shows only the messages that reached the view
// and not its setup.
void server_view_init(ServerViewState *state) { *state = ServerViewState{}; }
void server_view_handle_msg(ServerViewState *state, NETW_MSG *msg) {
    /* The real reader takes eight ints and four doubles; so does this one. */
    int i = 0;
    double d = 0;
    int ints = 0, dbls = 0;
    if (!dispatchfake::quiet) {
        // The sums count the readers' results, not the values read: when every read returns 1 the
        // line ends in "ints=8 dbls=4", and a shorter message shows lower numbers. The ints must
        // be taken before the doubles. With quiet set both stay 0.
        for (int k = 0; k < 8; ++k) ints += get_int_from_msg(msg, &i);
        for (int k = 0; k < 4; ++k) dbls += get_nb_from_msg(msg, &d);
    }
    dispatchfake::add("server_view_handle_msg %s ints=%d dbls=%d", state == &g_server_view ? "g_server_view" : "?", ints,
                      dbls);
}
void landmark_catalogue_clear(void) {
    dispatchfake::add("landmark_catalogue_clear");
    // The counter therefore tells how many landmarks came after the latest clear, not how many
    // came in the whole test.
    dispatchfake::landmarks_added = 0;
}
void landmark_catalogue_add(const char *id, const char *name, const char *map, float x, float y) {
    // Only the first three are written out, so a long catalogue does not flood calls, but all are
    // counted: five adds give three lines and landmarks_added = 5.
    if (dispatchfake::landmarks_added++ < 3)
        dispatchfake::add("landmark_catalogue_add %s|%s|%s %.2f %.2f", id, name, map, x, y);
}
void map_view_cache_store(const char *map, int origin_x, int origin_y, int width, int height, int cell_tiles,
                          const void *cells, size_t cells_len, const void *heights, size_t heights_len,
                          const void *trees, size_t trees_len) {
    // Only lengths are recorded, never the bytes. A null pointer is marked behind its length, so
    // an absent layer, "trees=0(null)", differs from one that is present but empty, "trees=0".
    dispatchfake::add("map_view_cache_store %s %d %d %d %d %d cells=%zu%s heights=%zu%s trees=%zu%s", map, origin_x,
                      origin_y, width, height, cell_tiles, cells_len, cells ? "" : "(null)", heights_len,
                      heights ? "" : "(null)", trees_len, trees ? "" : "(null)");
}

/* HUD and effects */
TutorialHud g_tutorial_hud;
void tutorial_hud_set_step(TutorialHud *hud, int step) {
    // Compares addresses as the mod window's fake does: a "?" means the dispatch passed some other
    // record than the global one.
    dispatchfake::add("tutorial_hud_set_step %s %d", hud == &g_tutorial_hud ? "g_tutorial_hud" : "?", step);
}
void combat_hud_notice(const char *text) { dispatchfake::add("combat_hud_notice %s", text ? text : "(null)"); }
void loading_overlay_begin(const char *text, int settle) {
    dispatchfake::add("loading_overlay_begin %s %d", text ? text : "(null)", settle);
}
void ground_item_render_clear_list(void) { dispatchfake::add("ground_item_render_clear_list"); }
// names points to rows of GROUND_ITEM_NAME_SIZE chars, and each row is read as a C string, so it
// must be zero-terminated. Only the names and x positions are kept; the other arrays are ignored.
void ground_item_render_set_list(int count, const int *ids, const int *types, const char (*names)[GROUND_ITEM_NAME_SIZE],
                                 const int *qtys, const float *xs, const float *ys, const float *zs) {
    (void)ids, (void)types, (void)qtys, (void)ys, (void)zs;
    dispatchfake::add("ground_item_render_set_list %d", count);
    dispatchfake::last_ground_count = count;
    dispatchfake::last_ground_names.clear();
    dispatchfake::last_ground_xs.clear();
    // Both lists grow together, so index i is the same item in each. A count of 0 leaves them
    // empty, while last_ground_count still shows that the call came.
    for (int i = 0; i < count; ++i) {
        dispatchfake::last_ground_names.emplace_back(names[i]);
        dispatchfake::last_ground_xs.push_back(xs[i]);
    }
}

/* Map renderer (the whole stand-in: the entity state reaches its world queries too) */
int map_renderer_height_at(float x, float y) {
    (void)x, (void)y;
    // Flat ground at height 0. Like the world query below, it adds no line, so the entity state's
    // lookups do not mix with the dispatch's calls.
    return 0;
}
int map_renderer_world_query(void *user, float x, float y, WorldQuery *out) {
    (void)user, (void)x, (void)y;
    *out = WorldQuery{};
    // Reports success with a default-filled answer, the same for every position asked about.
    return 1;
}
// The renderer's message functions take no record, so these lines always carry "null" in its
// place, followed by the first int left in the message.
void map_renderer_handle_chunk_data(NETW_MSG *msg) { dispatchfake::handled("map_renderer_handle_chunk_data", nullptr, msg); }
void map_renderer_handle_chunk_deleted(NETW_MSG *msg) {
    dispatchfake::handled("map_renderer_handle_chunk_deleted", nullptr, msg);
}
void map_renderer_apply_edit_ack(NETW_MSG *msg) { dispatchfake::handled("map_renderer_apply_edit_ack", nullptr, msg); }
// Takes values already read from the message, so the line proves their order: chunk 1, 2, tile 3,
// 4 and state 1 must read "1 2 3 4 1".
void map_renderer_handle_door_state(int cx, int cy, int tx, int ty, int state) {
    dispatchfake::add("map_renderer_handle_door_state %d %d %d %d %d", cx, cy, tx, ty, state);
}
void map_renderer_handle_chest_state(int cx, int cy, int tx, int ty, int state) {
    dispatchfake::add("map_renderer_handle_chest_state %d %d %d %d %d", cx, cy, tx, ty, state);
}
void map_renderer_clear_chunks(void) { dispatchfake::add("map_renderer_clear_chunks"); }
void map_renderer_set_meta(const MapMeta *meta) { dispatchfake::add("map_renderer_set_meta %s", meta ? meta->id : "(null)"); }

/* Combat and progression: the record names and the tick's values each handler was given. */
#define DISPATCH_FAKE_COMBAT(fn)                                                                                      \
    void fn(NETW_MSG *msg, const CombatMsgContext *ctx) {                                                            \
        int v = -1;                                                                                                   \
        if (!dispatchfake::quiet) get_int_from_msg(msg, &v);                                                         \
        dispatchfake::add("%s %d inv=%s stats=%s hud=%s hotbar=%s quests=%s chat=%s eid=%d now=%.1f", #fn, v,         \
                          dispatchfake::name_of(ctx->inventory).c_str(), dispatchfake::name_of(ctx->stats).c_str(),   \
                          dispatchfake::name_of(ctx->hud).c_str(), dispatchfake::name_of(ctx->hotbar).c_str(),        \
                          dispatchfake::name_of(ctx->quests).c_str(), dispatchfake::name_of(ctx->chat).c_str(),       \
                          ctx->local_eid, ctx->now);                                                                  \
    }
// Each use defines one handler. ctx is read even when quiet is set, so it must not be null, but
// its record pointers may be and then print as "null". The time is rounded to one decimal: a tick
// at 12.34 prints "now=12.3", so tests should choose times that survive this.
DISPATCH_FAKE_COMBAT(combat_msg_attack_result)
DISPATCH_FAKE_COMBAT(combat_msg_entity_vitals)
DISPATCH_FAKE_COMBAT(combat_msg_spell_effect)
DISPATCH_FAKE_COMBAT(combat_msg_cast_start)
DISPATCH_FAKE_COMBAT(combat_msg_projectile_spawn)
DISPATCH_FAKE_COMBAT(combat_msg_projectile_hit)
DISPATCH_FAKE_COMBAT(combat_msg_projectile_miss)
DISPATCH_FAKE_COMBAT(combat_msg_xp_gain)
DISPATCH_FAKE_COMBAT(combat_msg_stat_assign_result)
DISPATCH_FAKE_COMBAT(combat_msg_stats_sync)
DISPATCH_FAKE_COMBAT(combat_msg_kill_reward)
DISPATCH_FAKE_COMBAT(combat_msg_rebirth_result)
DISPATCH_FAKE_COMBAT(combat_msg_skill_use_result)
DISPATCH_FAKE_COMBAT(combat_msg_skill_cooldown)
DISPATCH_FAKE_COMBAT(combat_msg_pvp_denied)
