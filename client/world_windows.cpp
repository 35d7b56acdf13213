/* The window table: one row per in-game window, built from thin adapters over each window's own
   functions, and the orders in which the loops visit the rows. */
#include "world_windows.h"

#include <allegro5/allegro_primitives.h>

#include <cstdio>
#include <cstring>

#include "entity_draw.h"
#include "k_gui_events.h"
#include "k_gui_text.h"
#include "k_log.h"
#include "landmark_catalogue.h"
#include "localization.h"
#include "map_view_cache.h"
#include "mod_ui.h"
#include "msg_read.h"
#include "msg_types.h"
#include "profile.h"
#include "shortcut_manager.h"
#include "state/entity_manager.h"
#include "target_select.h"
#include "tutorial_hud.h"
#include "ui_util.h"

namespace {

// pump_inventory compares this with g_tutorial_hud.step, the number tutorial_step_message takes
// from the server, so client and server have to agree on it.
constexpr int kTutorialOpenInventoryStep = 3; /* the step that asks the player to open the bag */

/* ---- adapters: one shape per kind of window function ---- */

template <auto M, auto Fn> void init_sized(WorldWindows *w, const WindowEnv *e) {
    // M picks the window's record inside WorldWindows and Fn is the function to run on it. For
    // example, init_sized<&W::hotbar, hotbar_ui_init> calls hotbar_ui_init(&w->hotbar, gui, font,
    // width, height). Both are template arguments, so each pair becomes an ordinary function whose
    // address fits a table row.
    Fn(&(w->*M), e->gui, e->font, e->width, e->height);
}
// For windows whose init needs only the toolkit context, such as the sound and display settings.
template <auto M, auto Fn> void init_plain(WorldWindows *w, const WindowEnv *e) { Fn(&(w->*M), e->gui); }
// Passes on Fn's answer: nonzero means the window took the event, which ends the chain in
// world_windows_process_event unless the event is a timer's. The route is ignored, so a window
// that needs the connection or the shortcuts has its own function instead.
template <auto M, auto Fn> int takes(WorldWindows *w, const ALLEGRO_EVENT *ev, const WindowRoute *) {
    return Fn(&(w->*M), ev);
}
/* New virtual size only, or old and new (the HUD panels keep their place relative to an edge). */
template <auto M, auto Fn> void sized(WorldWindows *w, int, int, int nw, int nh) { Fn(&(w->*M), nw, nh); }
// The old size comes first, as in the row's signature. The minimap, the compass and the debug
// overlay use this form, while sized drops the old size.
template <auto M, auto Fn> void resized(WorldWindows *w, int ow, int oh, int nw, int nh) { Fn(&(w->*M), ow, oh, nw, nh); }
template <auto M, auto Fn> void freed(WorldWindows *w) { Fn(&(w->*M)); }
/* A window's server message: its record and the message. */
template <auto M, auto Fn> void message(const ServerMsgContext *c, int, NETW_MSG *msg) {
    // Messages can arrive while the context has no windows; the message is then dropped without
    // being read.
    if (c->windows) Fn(&(c->windows->*M), msg);
}
/* A window that reads several types through one function. */
template <auto M, auto Fn> void typed_message(const ServerMsgContext *c, int type, NETW_MSG *msg) {
    // The type goes along because one handler serves several rows and has to tell them apart, as
    // inventory_ui_handle_message does.
    if (c->windows) Fn(&(c->windows->*M), type, msg);
}

// Expands to two initialisers, the array and its length, which fill two neighbouring fields of a
// table row. It needs the array itself: std::size does not compile on a pointer, so a wrong count
// cannot slip in that way.
#define MSG_ROWS(rows) rows, static_cast<int>(std::size(rows))

/* ---- the windows' messages ---- */

/* A new bag is the character window's, and the open shop's list and gold follow it. */
void inventory_sync(const ServerMsgContext *c, int type, NETW_MSG *msg) {
    // Both steps below need the window record, so without one the whole message is skipped.
    if (!c->windows) return;
    // The bag has to be brought up to date before the shop is told: shop.bag points at this same
    // inventory.bag, so in the opposite order the shop would refresh from the old contents.
    inventory_ui_handle_message(&c->windows->inventory, type, msg);
    shop_ui_bag_changed(&c->windows->shop);
}
// Every row but the sync goes straight to the character window's handler. The sync has its own
// function because the shop must hear of a new bag as well.
const ServerMsgRow kInventoryMessages[] = {
    {MSG_ITEM_PICKUP_RESULT, typed_message<&WorldWindows::inventory, inventory_ui_handle_message>, 0},
    {MSG_ITEM_DROP_RESULT, typed_message<&WorldWindows::inventory, inventory_ui_handle_message>, 0},
    {MSG_INVENTORY_SYNC, inventory_sync, 0},
    {MSG_EQUIP_WEAPON_RESULT, typed_message<&WorldWindows::inventory, inventory_ui_handle_message>, 0},
    {MSG_EQUIP_CLOTHES_RESULT, typed_message<&WorldWindows::inventory, inventory_ui_handle_message>, 0},
    {MSG_USE_POTION_RESULT, typed_message<&WorldWindows::inventory, inventory_ui_handle_message>, 0},
    {MSG_USE_SCROLL_RESULT, typed_message<&WorldWindows::inventory, inventory_ui_handle_message>, 0},
    {MSG_EQUIP_ARROW_RESULT, typed_message<&WorldWindows::inventory, inventory_ui_handle_message>, 0},
};
const ServerMsgRow kShopMessages[] = {
    {MSG_SHOP_OPEN, message<&WorldWindows::shop, shop_ui_handle_open>, 0},
    {MSG_SHOP_BUY_ACK, message<&WorldWindows::shop, shop_ui_handle_buy_ack>, 0},
    {MSG_SHOP_SELL_ACK, message<&WorldWindows::shop, shop_ui_handle_sell_ack>, 0},
};
const ServerMsgRow kSpellShopMessages[] = {
    {MSG_SPELL_SHOP_OPEN, message<&WorldWindows::spell_shop, spell_shop_ui_handle_open>, 0},
    {MSG_SPELL_SHOP_BUY_ACK, message<&WorldWindows::spell_shop, spell_shop_ui_handle_buy_ack>, 0},
};
const ServerMsgRow kSkillShopMessages[] = {
    {MSG_SKILL_SHOP_OPEN, message<&WorldWindows::skill_shop, skill_shop_ui_handle_open>, 0},
    {MSG_SKILL_SHOP_BUY_ACK, message<&WorldWindows::skill_shop, skill_shop_ui_handle_buy_ack>, 0},
};
const ServerMsgRow kSpellbookMessages[] = {
    {MSG_SPELLBOOK_SYNC, message<&WorldWindows::spellbook, spellbook_ui_handle_sync>, 0},
};
const ServerMsgRow kSkillbookMessages[] = {
    {MSG_SKILL_LEARN_RESULT, message<&WorldWindows::skillbook, skillbook_ui_handle_learn_result>, 0},
    {MSG_SKILLBOOK_SYNC, message<&WorldWindows::skillbook, skillbook_ui_handle_sync>, 0},
    {MSG_SKILL_TRAINER_OFFER, message<&WorldWindows::skillbook, skillbook_ui_handle_offer>, 0},
};
const ServerMsgRow kCraftingMessages[] = {
    {MSG_CRAFT_RESULT, message<&WorldWindows::crafting, crafting_ui_handle_result>, 0},
    {MSG_CRAFT_SYNC, message<&WorldWindows::crafting, crafting_ui_handle_sync>, 0},
};
const ServerMsgRow kPartyMessages[] = {
    {MSG_PARTY_INVITE, message<&WorldWindows::party, party_ui_handle_invite>, 0},
    {MSG_PARTY_DISBAND, message<&WorldWindows::party, party_ui_handle_disband>, 0},
    {MSG_PARTY_UPDATE, message<&WorldWindows::party, party_ui_handle_sync>, 0},
    {MSG_PARTY_LOOT_REQUEST, message<&WorldWindows::party, party_ui_handle_loot_request>, 0},
    {MSG_PARTY_LOOT_RESULT, message<&WorldWindows::party, party_ui_handle_loot_result>, 0},
};
// trade_ui_handle_complete takes no message, so the message adapter, which always passes one, does
// not fit here.
void trade_complete(const ServerMsgContext *c, int, NETW_MSG *) {
    if (c->windows) trade_ui_handle_complete(&c->windows->trade);
}
// The handlers' names do not all follow the message types: MSG_TRADE_STATE goes to
// trade_ui_handle_lock.
const ServerMsgRow kTradeMessages[] = {
    {MSG_TRADE_REQUEST, message<&WorldWindows::trade, trade_ui_handle_request>, 0},
    {MSG_TRADE_CANCEL, message<&WorldWindows::trade, trade_ui_handle_cancel>, 0},
    {MSG_TRADE_OFFER, message<&WorldWindows::trade, trade_ui_handle_offer>, 0},
    {MSG_TRADE_STATE, message<&WorldWindows::trade, trade_ui_handle_lock>, 0},
    {MSG_TRADE_COMPLETE, trade_complete, 0},
};
const ServerMsgRow kCompassMessages[] = {
    {MSG_COMPASS_TARGETS, message<&WorldWindows::compass, compass_handle_target_sync>, 0},
};
// The refusal of an added friend arrives as MSG_FRIEND_ADD_NACK and goes to the handler for add
// results.
const ServerMsgRow kFriendsMessages[] = {
    {MSG_FRIEND_ADD_NACK, message<&WorldWindows::friends, friends_ui_handle_add_result>, 0},
    {MSG_FRIEND_STATUS, message<&WorldWindows::friends, friends_ui_handle_status>, 0},
    {MSG_FRIEND_LIST, message<&WorldWindows::friends, friends_ui_handle_list>, 0},
};
const ServerMsgRow kQuestMessages[] = {
    {MSG_QUEST_SYNC, message<&WorldWindows::quests, quest_ui_handle_quest_sync>, 0},
    {MSG_QUEST_OFFER, message<&WorldWindows::quests, quest_ui_handle_quest_offer>, 0},
    {MSG_QUEST_PROGRESS, message<&WorldWindows::quests, quest_ui_handle_quest_progress>, 0},
    {MSG_QUEST_COMPLETE, message<&WorldWindows::quests, quest_ui_handle_quest_complete>, 0},
    {MSG_QUEST_TURNIN_ACK, message<&WorldWindows::quests, quest_ui_handle_turnin_ack>, 0},
};
const ServerMsgRow kChatMessages[] = {
    {MSG_CHAT_MESSAGE, message<&WorldWindows::chat, chat_ui_handle_message>, 0},
    {MSG_NPC_DIALOG, message<&WorldWindows::chat, chat_ui_handle_dialog>, 0},
    {MSG_BLOCK_LIST, message<&WorldWindows::chat, chat_ui_handle_blocklist>, 0},
};
/* The moderation record is process-wide: its answers are taken with or without the others. */
void moderation_message(const ServerMsgContext *, int type, NETW_MSG *msg) { mod_ui_handle_message(&g_mod_ui, type, msg); }
const ServerMsgRow kModerationMessages[] = {
    {MSG_MOD_PLAYER_LIST, moderation_message, 0},  {MSG_MOD_CHAT_LOG, moderation_message, 0},
    {MSG_MOD_ACTION_RESULT, moderation_message, 0}, {MSG_MOD_SPAWN_LIST, moderation_message, 0},
    {MSG_MOD_PLAYER_INFO, moderation_message, 0},
};
// Writes to the process-wide g_tutorial_hud and never looks at the context's windows, so a step
// can arrive before world_windows_create has run. create_tutorial picks such a step up later.
void tutorial_step_message(const ServerMsgContext *, int, NETW_MSG *msg) {
    const int step = msg_take_int(msg, 0);
    tutorial_hud_set_step(&g_tutorial_hud, step);
    k_log(LOG_INFO, "tutorial: step = %d", step);
}
const ServerMsgRow kTutorialMessages[] = {
    {MSG_TUTORIAL_STEP, tutorial_step_message, 0},
};

/* ---- the windows' own steps where a plain adapter does not fit ---- */

void create_inventory(WorldWindows *w, const WindowEnv *e) {
    // The init comes first, so that it cannot undo the link to the hotbar made after it. The
    // hotbar's address points into the same WorldWindows record, so anything that keeps it relies
    // on that record staying where it is.
    inventory_ui_init(&w->inventory, e->gui, e->font, e->width, e->height);
    inventory_ui_set_hotbar(&w->inventory, &w->hotbar);
}
/* The tutorial step that waits for the bag to open, the requests, and the player's sprite set. */
int pump_inventory(WorldWindows *w, const ALLEGRO_EVENT *, const WindowRoute *r) {
    InventoryUiState &inv = w->inventory;
    // just_opened is a one-time signal. With the tutorial at step 3 and a connection, opening the
    // bag sends one MSG_TUTORIAL_PROGRESS; at step 2 nothing is sent, and the signal is still used
    // up.
    if (inv.just_opened) {
        if (r->connection && g_tutorial_hud.step == kTutorialOpenInventoryStep)
            msg_send_request(r->connection, MSG_TUTORIAL_PROGRESS, {1});
        // Cleared whether or not the request went out, so a bag opened earlier does not count as
        // progress when step 3 begins later.
        inv.just_opened = 0;
    }
    // The rest needs the server. The signal above is handled before this check so that it is also
    // cleared while there is no connection.
    if (!r->connection) return 0;
    inventory_ui_send_pending(&inv, r->connection);
    const ClientEntity *me = entity_manager_get(r->local_eid);
    // The set is passed on only when it is known and differs from the one shown. An absent player
    // or an empty name leaves the current set alone, and the comparison avoids setting the same
    // one again on every event.
    if (me && me->sprite_set[0] && strcmp(me->sprite_set, inv.player_type) != 0)
        inventory_ui_set_player_type(&inv, me->sprite_set);
    // A pump that returns 0 lets the event go on to the next window in kPumpOrder.
    return 0;
}

void create_shop(WorldWindows *w, const WindowEnv *e) {
    shop_ui_init(&w->shop, e->gui, e->font, e->width, e->height);
    // The shop reads the character window's live bag through this pointer instead of keeping its
    // own copy. It is set after the init so that the init cannot clear it.
    w->shop.bag = &w->inventory.bag;
}
int pump_shop(WorldWindows *w, const ALLEGRO_EVENT *, const WindowRoute *r) {
    if (!r->connection) return 0;
    // The link is renewed before the requests go out, so the shop works on this record's bag even
    // if shop.bag was changed since create_shop.
    w->shop.bag = &w->inventory.bag;
    shop_ui_send_pending(&w->shop, r->connection);
    return 0;
}

/* The trainer shops judge a purchase by the current gold and level. */
int pump_spell_shop(WorldWindows *w, const ALLEGRO_EVENT *, const WindowRoute *r) {
    if (!r->connection) return 0;
    // Gold and level are plain copies, so they are refreshed before the pending purchase is
    // handled. If the bag's gold fell from 100 to 40 since the last pump, the shop sees 40 here.
    w->spell_shop.gold = inventory_gold(&w->inventory.bag);
    w->spell_shop.player_level = w->inventory.level;
    spell_shop_ui_send_pending(&w->spell_shop, r->connection);
    return 0;
}
int pump_skill_shop(WorldWindows *w, const ALLEGRO_EVENT *, const WindowRoute *r) {
    if (!r->connection) return 0;
    // As in pump_spell_shop, the copies are refreshed before the send; after it, a purchase would
    // be judged by the values of the previous pump.
    w->skill_shop.gold = inventory_gold(&w->inventory.bag);
    w->skill_shop.player_level = w->inventory.level;
    skill_shop_ui_send_pending(&w->skill_shop, r->connection);
    return 0;
}

// Takes the shortcut manager in place of the font and screen size, so init_sized and init_plain do
// not fit.
void create_key_bindings(WorldWindows *w, const WindowEnv *e) { shortcut_ui_init(&w->key_bindings, e->gui, e->shortcuts); }

void create_spellbook(WorldWindows *w, const WindowEnv *e) {
    spellbook_ui_init(&w->spellbook, e->gui, e->font, e->width, e->height);
    spellbook_ui_set_hotbar(&w->spellbook, &w->hotbar);
}
int pump_spellbook(WorldWindows *w, const ALLEGRO_EVENT *ev, const WindowRoute *) {
    // The spellbook sees events here and not in the chain, its process_event slot being null.
    // Whatever the call returns is dropped, so the spellbook never keeps an event from the windows
    // after it.
    spellbook_ui_process_event(&w->spellbook, ev);
    return 0;
}

void create_skillbook(WorldWindows *w, const WindowEnv *e) {
    skillbook_ui_init(&w->skillbook, e->gui, e->font, e->width, e->height);
    skillbook_ui_set_hotbar(&w->skillbook, &w->hotbar);
}
int pump_skillbook(WorldWindows *w, const ALLEGRO_EVENT *ev, const WindowRoute *r) {
    // Also works from the pump. The connection is passed on unchecked, so
    // skillbook_ui_process_event may be handed a null one.
    skillbook_ui_process_event(&w->skillbook, ev, r->connection);
    return 0;
}

void create_crafting(WorldWindows *w, const WindowEnv *e) {
    crafting_ui_init(&w->crafting, e->gui, e->font, e->width, e->height);
    // Crafting is given the character window's own bag, so its view of the materials and the
    // inventory's come from one place.
    crafting_ui_set_inventory(&w->crafting, &w->inventory.bag);
}
int pump_crafting(WorldWindows *w, const ALLEGRO_EVENT *ev, const WindowRoute *r) {
    // Called for every event that reaches crafting in the pump, timers included, and with the
    // connection as it stands, even null.
    crafting_ui_process_event(&w->crafting, ev, r->connection);
    return 0;
}

/* A right click on a party member's row opens the context menu for that member, who becomes the
   selected target. */
int pump_party(WorldWindows *w, const ALLEGRO_EVENT *ev, const WindowRoute *r) {
    // The event is processed first because this is where a click on a row is noticed;
    // party_ui_take_member_click then collects it in the same pump.
    party_ui_process_event(&w->party, ev, r->connection);
    int eid = -1;
    float x = 0, y = 0;
    // Without a waiting click there is no menu to open. This is the usual way out.
    if (!party_ui_take_member_click(&w->party, &eid, &x, &y)) return 0;
    ContextMenuTarget t{};
    // Fills in the name and the rest when the member's entity is known here. Otherwise it leaves t
    // zeroed, which is why the name is checked next and the fields are set again below.
    world_entity_menu_target(w, r->local_eid, eid, &t);
    if (!t.name[0]) snprintf(t.name, sizeof t.name, "%s", loc_get_or("ui.notice.party_member_fallback", "Party member"));
    // Overrides the kind worked out above: the click came from the party list, so the menu is a
    // party member's whatever the entity lookup said.
    t.kind = CTX_TARGET_PARTY_MEMBER;
    t.eid = eid;
    t.extra = -1;
    // Tells whether the local player leads the party, not whether the clicked member does.
    t.is_leader = w->party.in_party && w->party.leader_eid == r->local_eid;
    context_menu_show(&w->context_menu, &t, x, y);
    target_select_set(eid);
    return 0;
}

void create_trade(WorldWindows *w, const WindowEnv *e) {
    trade_ui_init(&w->trade, e->gui, e->font, e->width, e->height);
    trade_ui_set_inventory(&w->trade, &w->inventory.bag);
    // The character window is linked to the trade here, from the trade's side: clicks in the bag
    // are offered to trade_ui_inventory_click_filter with this trade as its data.
    inventory_ui_set_click_filter(&w->inventory, trade_ui_inventory_click_filter, &w->trade);
}
/* Escape cancels an open trade and goes no further, once the cancel is sent. */
int pump_trade(WorldWindows *w, const ALLEGRO_EVENT *ev, const WindowRoute *r) {
    // The event goes first and the send second, so a cancel caused by this very event leaves in
    // the same pump. The answer is kept until after the send, because returning it at once would
    // hold the cancel back until a later pump.
    const int took = trade_ui_process_event(&w->trade, ev);
    trade_ui_send_pending(&w->trade, r->connection);
    // Of all the pumps this is the only one that can return nonzero. When it does for an event
    // that is not a timer's, the party and the windows after it in kPumpOrder do not see that
    // event.
    return took;
}

void create_minimap(WorldWindows *w, const WindowEnv *e) {
    minimap_init(&w->minimap);
    // The minimap and the compass are shown as soon as they are created, in contrast to windows
    // that wait for their toggle.
    minimap_show(&w->minimap, e->gui, e->width, e->height);
}
void create_compass(WorldWindows *w, const WindowEnv *e) {
    compass_init(&w->compass, e->font, e->width, e->height);
    compass_show(&w->compass, e->gui, e->width, e->height);
}
// The world map is given the minimap's record and works with it, so the two belong to the same
// WorldWindows.
void create_world_map(WorldWindows *w, const WindowEnv *e) { world_map_init(&w->world_map, e->font, &w->minimap); }
/* The overview cache and the landmarks are the world map's. */
void free_world_map(WorldWindows *w) {
    // The map itself goes before the cache and the landmarks that serve it.
    world_map_free(&w->world_map);
    map_view_cache_free();
    landmark_catalogue_free();
}

/* A click on a friend's row opens the context menu for that friend. */
int take_friends(WorldWindows *w, const ALLEGRO_EVENT *ev, const WindowRoute *) {
    // An event the friends window does not take ends here, so the row click below is looked at
    // only for an event it did take.
    if (!friends_ui_process_event(&w->friends, ev)) return 0;
    ContextMenuTarget t{};
    float x = 0, y = 0;
    // The name is written straight into the menu target with FRIENDS_NAME_SIZE as its limit, so
    // ContextMenuTarget's name must hold at least that many bytes. An empty name opens no menu.
    if (friends_ui_take_row_click(&w->friends, t.name, FRIENDS_NAME_SIZE, &x, &y) && t.name[0]) {
        t.kind = CTX_TARGET_FRIEND;
        // The friend is identified by name alone, since the list gives no entity; -1 marks both
        // numbers as unset.
        t.eid = t.extra = -1;
        t.is_friend = 1;
        context_menu_show(&w->context_menu, &t, x, y);
    }
    // The event counts as taken even when no menu was opened, so windows further down the chain do
    // not react to the same click.
    return 1;
}
int pump_friends(WorldWindows *w, const ALLEGRO_EVENT *, const WindowRoute *r) {
    friends_ui_send_pending(&w->friends, r->connection);
    return 0;
}

int pump_context_menu(WorldWindows *w, const ALLEGRO_EVENT *, const WindowRoute *r) {
    ContextMenuResult chosen;
    // The choice is taken out of the menu before the connection is checked. An action chosen while
    // disconnected is therefore used up and dropped, and is not carried out after a reconnection.
    if (context_menu_take_action(&w->context_menu, &chosen) && r->connection && r->carry_out)
        r->carry_out(r->user, &chosen);
    return 0;
}

void create_debug_overlay(WorldWindows *w, const WindowEnv *e) {
    debug_overlay_init(&w->debug_overlay, e->font, e->width, e->height);
    debug_overlay_show(&w->debug_overlay, e->gui, e->width);
}

int pump_quests(WorldWindows *w, const ALLEGRO_EVENT *ev, const WindowRoute *r) {
    quest_ui_send_pending(&w->quests, ev, r->connection);
    return 0;
}

void create_chat(WorldWindows *w, const WindowEnv *e) {
    chat_ui_init(&w->chat, e->gui, e->font, e->width, e->height);
    // The skillbook is linked to the chat from the chat's side, in the same way as the trade links
    // itself to the inventory.
    skillbook_ui_set_chat(&w->skillbook, &w->chat);
}
int take_chat(WorldWindows *w, const ALLEGRO_EVENT *ev, const WindowRoute *r) {
    // With char_of_taken_key set the chat is not asked at all: it neither types the character nor
    // takes the event, which goes on to the world map. In Allegro a key press gives a key-down
    // event and then a character event, so a key already used as a command could otherwise leave
    // its letter in the line.
    return !r->char_of_taken_key && chat_ui_process_event(&w->chat, ev, r->connection);
}

/* Help takes every key while shown but its own binding, which the key commands use to close it. */
void create_help(WorldWindows *w, const WindowEnv *e) {
    help_ui_init(&w->help, e->gui, e->width, e->height);
    help_ui_set_shortcuts(&w->help, e->shortcuts);
}

int take_help(WorldWindows *w, const ALLEGRO_EVENT *ev, const WindowRoute *r) {
    // The binding is tested first. When it matches, help's own handler is not called and the
    // result is 0, so the key passes help and stays free for the command that closes it.
    return !shortcut_manager_match(r->shortcuts, SC_HELP, ev) && help_ui_process_event(&w->help, ev);
}

void create_moderation(WorldWindows *, const WindowEnv *e) {
    mod_ui_init(&g_mod_ui, e->gui);
    // The moderator flag comes from the shortcut manager; without a manager the player counts as
    // no moderator.
    g_mod_ui.moderator = e->shortcuts ? e->shortcuts->is_moderator : 0;
}
int pump_moderation(WorldWindows *, const ALLEGRO_EVENT *, const WindowRoute *r) {
    mod_ui_send_pending(&g_mod_ui, r->connection);
    return 0;
}
// The record is process-wide and outlives the WorldWindows, so its windows are closed here.
void free_moderation(WorldWindows *) { mod_ui_close_all(&g_mod_ui); }

/* A step the server sent before the overlay existed is shown once it does. */
void create_tutorial(WorldWindows *, const WindowEnv *e) {
    // Read before the init, which may reset the record, and put back afterwards. For example, a
    // step 3 received early is saved here, survives the init and is shown again; 0 means no step
    // is waiting.
    const int step = g_tutorial_hud.step;
    tutorial_hud_init(&g_tutorial_hud, e->gui, e->font, e->width, e->height);
    if (step) tutorial_hud_set_step(&g_tutorial_hud, step);
}
void resize_tutorial(WorldWindows *, int, int, int nw, int nh) { tutorial_hud_resize(&g_tutorial_hud, nw, nh); }
void free_tutorial(WorldWindows *) { tutorial_hud_hide(&g_tutorial_hud); }

void create_stats(WorldWindows *w, const WindowEnv *e) { stat_ui_init(&w->stats, e->gui, e->width, e->height); }
int pump_stats(WorldWindows *w, const ALLEGRO_EVENT *, const WindowRoute *r) {
    if (r->connection) stat_ui_submit(&w->stats, r->connection);
    return 0;
}
int pump_hotbar(WorldWindows *w, const ALLEGRO_EVENT *, const WindowRoute *r) {
    hotbar_ui_send_assign(&w->hotbar, r->connection); /* taken and dropped without a connection */
    return 0;
}

/* ---- the tick's and the frame's steps ---- */

void tick_party(WorldWindows *w, const WindowTick *t) {
    party_ui_tick(&w->party, t->now);
    // A buffer for this call only, filled afresh on each tick and gone when the function returns.
    char online[PARTY_FRIENDS_MAX][FRIENDS_NAME_SIZE];
    // friends_ui_online_names runs first, as an argument: it writes at most PARTY_FRIENDS_MAX
    // names into online and returns the count that party_ui_set_friends then uses.
    party_ui_set_friends(&w->party, online, friends_ui_online_names(&w->friends, online, PARTY_FRIENDS_MAX));
}
void tick_trade(WorldWindows *w, const WindowTick *t) { trade_ui_tick(&w->trade, t->now); }
/* The character window shows the local player's vitals and the bag's gold. */
void tick_inventory(WorldWindows *w, const WindowTick *t) {
    // While the local player's entity is unknown, for instance before it has appeared, the vitals
    // keep their last values. The gold below does not depend on the entity and is set on every
    // tick.
    if (const ClientEntity *me = entity_manager_get(t->local_eid))
        inventory_ui_set_vitals(&w->inventory, me->hp, me->max_hp, me->mp, me->max_mp);
    inventory_ui_set_gold(&w->inventory, inventory_gold(&w->inventory.bag));
}

void update_hud(WorldWindows *w, const WindowFrame *f) {
    combat_hud_update(&w->hud, f->local_eid, f->target);
    // A negative target means that nothing is selected, and the party is then not asked.
    combat_hud_set_target_in_party(&w->hud, f->target >= 0 && party_ui_is_member(&w->party, f->target));
    // The layout follows the steps that change what the HUD shows, and the pointer comes after the
    // layout so that it meets this frame's positions.
    combat_hud_layout(&w->hud);
    combat_hud_set_mouse(&w->hud, f->local_eid, f->pointer_x, f->pointer_y);
}
void update_hotbar(WorldWindows *w, const WindowFrame *f) {
    w->hotbar.auto_attack_on = f->auto_attack_on;
    // Without a local player the hotbar works with 0 mana.
    hotbar_ui_update(&w->hotbar, f->has_local ? f->local_mp : 0, f->dt);
}
void update_minimap(WorldWindows *w, const WindowFrame *f) {
    minimap_set_view(&w->minimap, f->local_eid, f->width, f->height);
}
void update_compass(WorldWindows *w, const WindowFrame *f) {
    // Without a local player the position fields describe nobody, so the compass keeps the last
    // place it was given.
    if (f->has_local) compass_set_player(&w->compass, f->map_name, f->local_x, f->local_y);
}
void update_world_map(WorldWindows *w, const WindowFrame *f) {
    world_map_set_available(&w->world_map, f->map_available, f->map_name);
}

void draw_world_map(WorldWindows *w, const WindowFrame *f) {
    world_map_draw(&w->world_map, f->local_eid, f->width, f->height);
}
/* The moderation window's filters follow what was typed; the moderator's god mode is four bars
   along the screen edges and a label. */
void draw_moderation(WorldWindows *, const WindowFrame *f) {
    // Runs on every frame, before the early return, so the filters follow the typing with god mode
    // off as well.
    mod_ui_refresh_filters(&g_mod_ui);
    if (!g_mod_ui.god_mode) return;
    const ALLEGRO_COLOR bar = al_premul_rgba(255, 60, 220, 90); /* premultiplied, for the default blender */
    const float W = static_cast<float>(f->width), H = static_cast<float>(f->height), t = 4;
    // The side bars run only between the top and bottom bars. On an 800 by 600 screen the top
    // covers y 0 to 4, the bottom 596 to 600 and the sides 4 to 596. No corner is painted twice,
    // which would show as a brighter square because the bars are translucent.
    al_draw_filled_rectangle(0, 0, W, t, bar);
    al_draw_filled_rectangle(0, H - t, W, H, bar);
    al_draw_filled_rectangle(0, t, t, H - t, bar);
    al_draw_filled_rectangle(W - t, t, W, H - t, bar);
    // g_draw_calls is counted by hand, so this number has to match the rectangles drawn above.
    g_draw_calls += 4;
    // Without a font the bars are still drawn and only the label is left out.
    if (f->font) {
        _draw_text(f->font, al_map_rgb(255, 60, 220), W - 10, 120, ALLEGRO_ALIGN_RIGHT, "GOD MODE");
        ++g_draw_calls;
    }
}
void draw_help(WorldWindows *w, const WindowFrame *) { help_ui_draw(&w->help); }
// Nothing is painted here: the step updates the chat's layout, in the layer that runs before the
// toolkit draws its windows, so the chat window appears in its new place in the same frame.
void draw_chat(WorldWindows *w, const WindowFrame *) { chat_ui_update_layout(&w->chat); }
// The quest window uses its place in the drawing order for a per-frame tick.
void draw_quests(WorldWindows *w, const WindowFrame *) { quest_ui_tick(&w->quests); }
void draw_hud(WorldWindows *w, const WindowFrame *) { combat_hud_draw_status_tooltip(&w->hud); }
void draw_inventory(WorldWindows *w, const WindowFrame *) { inventory_ui_draw(&w->inventory); }
void draw_trade(WorldWindows *w, const WindowFrame *) { trade_ui_draw(&w->trade); }
void draw_tutorial(WorldWindows *, const WindowFrame *) { tutorial_hud_draw_pointer(&g_tutorial_hud); }
void draw_debug_overlay(WorldWindows *w, const WindowFrame *) { debug_overlay_draw(&w->debug_overlay); }

/* ---- the toggles ---- */

template <auto M, auto Fn> void toggled(WorldWindows *w, NETWORK *) { Fn(&(w->*M)); }
// Reduces the window's own answer to exactly 1 or 0.
template <auto M, auto Fn> int open_by(const WorldWindows *w) { return Fn(&(w->*M)) ? 1 : 0; }
// For windows that keep a plain flag and have no query function: M picks the window and F the flag
// in it, as in w->spellbook.open.
template <auto M, auto F> int open_field(const WorldWindows *w) { return (w->*M).*F ? 1 : 0; }

/* The world map's binding only opens it: Escape or its close button close it. */
void open_world_map(WorldWindows *w, NETWORK *) {
    // The toggle would close an open map, so it is called only on a closed one. Pressing the
    // binding again changes nothing.
    if (!world_map_is_open(&w->world_map)) world_map_toggle(&w->world_map);
}
void toggle_moderation(WorldWindows *, NETWORK *connection) {
    // The toggle comes first and always happens. The player list is requested only when it returns
    // nonzero and there is a connection, so the panel can be used offline without a request.
    if (mod_ui_toggle(&g_mod_ui) && connection) mod_ui_send_player_list_request(&g_mod_ui, connection);
}
int moderation_open(const WorldWindows *) { return g_mod_ui.open ? 1 : 0; }

/* ---- the table ---- */

using W = WorldWindows;

// Fills the table in two passes: first each row's positional fields, then the tick, update, draw
// and toggle fields by name. The second pass must stay second, because assigning a whole row
// resets the fields it does not list.
const WorldWindowRow *build_rows() {
    static WorldWindowRow rows[WIN_COUNT];
    // The positions are name, create, process_event, pump, set_display_size, free, the messages
    // and their count. A null slot is skipped by the loops, so a window lists only the steps it
    // has.
    rows[WIN_HOTBAR] = {"hotbar", init_sized<&W::hotbar, hotbar_ui_init>, nullptr, pump_hotbar,
                        sized<&W::hotbar, hotbar_ui_resize>, freed<&W::hotbar, hotbar_ui_close>, nullptr, 0};
    rows[WIN_INVENTORY] = {"inventory", create_inventory, takes<&W::inventory, inventory_ui_process_event>,
                           pump_inventory, sized<&W::inventory, inventory_ui_set_display_size>,
                           freed<&W::inventory, inventory_ui_free>, MSG_ROWS(kInventoryMessages)};
    rows[WIN_CHEST_LOOT] = {"chest_loot", init_sized<&W::chest_loot, chest_loot_ui_init>,
                            takes<&W::chest_loot, chest_loot_ui_process_event>, nullptr,
                            sized<&W::chest_loot, chest_loot_ui_set_display_size>,
                            freed<&W::chest_loot, chest_loot_ui_free>, nullptr, 0};
    rows[WIN_SHOP] = {"shop", create_shop, takes<&W::shop, shop_ui_process_event>, pump_shop,
                      sized<&W::shop, shop_ui_set_display_size>, freed<&W::shop, shop_ui_free>, MSG_ROWS(kShopMessages)};
    rows[WIN_SPELL_SHOP] = {"spell_shop", init_sized<&W::spell_shop, spell_shop_ui_init>,
                            takes<&W::spell_shop, spell_shop_ui_process_event>, pump_spell_shop,
                            sized<&W::spell_shop, spell_shop_ui_set_display_size>,
                            freed<&W::spell_shop, spell_shop_ui_free>, MSG_ROWS(kSpellShopMessages)};
    rows[WIN_SKILL_SHOP] = {"skill_shop", init_sized<&W::skill_shop, skill_shop_ui_init>,
                            takes<&W::skill_shop, skill_shop_ui_process_event>, pump_skill_shop,
                            sized<&W::skill_shop, skill_shop_ui_set_display_size>,
                            freed<&W::skill_shop, skill_shop_ui_free>, MSG_ROWS(kSkillShopMessages)};
    rows[WIN_HUD] = {"hud", init_sized<&W::hud, combat_hud_init>, nullptr, nullptr, sized<&W::hud, combat_hud_resize>,
                     freed<&W::hud, combat_hud_close>, nullptr, 0};
    rows[WIN_KEY_BINDINGS] = {"key_bindings", create_key_bindings, takes<&W::key_bindings, shortcut_ui_process_event>,
                              nullptr, sized<&W::key_bindings, shortcut_ui_set_display_size>,
                              freed<&W::key_bindings, shortcut_ui_free>, nullptr, 0};
    // Here, as in the rows for the skillbook, crafting, the party and the trade, process_event is
    // null: these windows are fed in the pump, after the chain's windows.
    rows[WIN_SPELLBOOK] = {"spellbook", create_spellbook, nullptr, pump_spellbook,
                           sized<&W::spellbook, spellbook_ui_set_display_size>, freed<&W::spellbook, spellbook_ui_free>,
                           MSG_ROWS(kSpellbookMessages)};
    rows[WIN_SKILLBOOK] = {"skillbook", create_skillbook, nullptr, pump_skillbook,
                           sized<&W::skillbook, skillbook_ui_set_display_size>, freed<&W::skillbook, skillbook_ui_free>,
                           MSG_ROWS(kSkillbookMessages)};
    rows[WIN_CRAFTING] = {"crafting", create_crafting, nullptr, pump_crafting,
                          sized<&W::crafting, crafting_ui_set_display_size>, freed<&W::crafting, crafting_ui_free>,
                          MSG_ROWS(kCraftingMessages)};
    rows[WIN_PARTY] = {"party", init_sized<&W::party, party_ui_init>, nullptr, pump_party,
                       sized<&W::party, party_ui_set_display_size>, freed<&W::party, party_ui_free>,
                       MSG_ROWS(kPartyMessages)};
    rows[WIN_TRADE] = {"trade", create_trade, nullptr, pump_trade, sized<&W::trade, trade_ui_set_display_size>,
                       freed<&W::trade, trade_ui_free>, MSG_ROWS(kTradeMessages)};
    rows[WIN_MINIMAP] = {"minimap", create_minimap, nullptr, nullptr, resized<&W::minimap, minimap_resize>,
                         freed<&W::minimap, minimap_free>, nullptr, 0};
    // The compass is released with compass_clear. It is the one HUD panel here with a server
    // message of its own, the targets it points to.
    rows[WIN_COMPASS] = {"compass", create_compass, nullptr, nullptr, resized<&W::compass, compass_resize>,
                         freed<&W::compass, compass_clear>, MSG_ROWS(kCompassMessages)};
    // There is no resize step: draw_world_map passes the current width and height on every frame.
    rows[WIN_WORLD_MAP] = {"world_map", create_world_map, takes<&W::world_map, world_map_process_event>, nullptr,
                           nullptr, free_world_map, nullptr, 0};
    rows[WIN_FRIENDS] = {"friends", init_sized<&W::friends, friends_ui_init>, take_friends, pump_friends,
                         sized<&W::friends, friends_ui_set_display_size>, freed<&W::friends, friends_ui_free>,
                         MSG_ROWS(kFriendsMessages)};
    rows[WIN_CONTEXT_MENU] = {"context_menu", init_sized<&W::context_menu, context_menu_init>, nullptr,
                              pump_context_menu, sized<&W::context_menu, context_menu_set_display_size>,
                              freed<&W::context_menu, context_menu_free>, nullptr, 0};
    rows[WIN_DEBUG_OVERLAY] = {"debug_overlay", create_debug_overlay, nullptr, nullptr,
                               resized<&W::debug_overlay, debug_overlay_resize>,
                               freed<&W::debug_overlay, debug_overlay_reset>, nullptr, 0};
    rows[WIN_QUESTS] = {"quests", init_sized<&W::quests, quest_ui_init>, nullptr, pump_quests,
                        sized<&W::quests, quest_ui_set_display_size>, freed<&W::quests, quest_ui_free>,
                        MSG_ROWS(kQuestMessages)};
    rows[WIN_CHAT] = {"chat", create_chat, take_chat, nullptr, sized<&W::chat, chat_ui_set_display_size>,
                      freed<&W::chat, chat_ui_free>, MSG_ROWS(kChatMessages)};
    rows[WIN_HELP] = {"help", create_help, take_help, nullptr,
                      sized<&W::help, help_ui_set_display_size>, freed<&W::help, help_ui_free>, nullptr, 0};
    rows[WIN_MODERATION] = {"moderation", create_moderation, nullptr, pump_moderation, nullptr, free_moderation,
                            MSG_ROWS(kModerationMessages)};
    rows[WIN_TUTORIAL] = {"tutorial", create_tutorial, nullptr, nullptr, resize_tutorial, free_tutorial,
                          MSG_ROWS(kTutorialMessages)};
    rows[WIN_GAME_MENU] = {"game_menu", init_plain<&W::game_menu, exit_confirm_init>, nullptr, nullptr, nullptr,
                           freed<&W::game_menu, exit_confirm_free>, nullptr, 0};
    rows[WIN_SOUND] = {"sound", init_plain<&W::sound, sound_ui_init>, nullptr, nullptr, nullptr,
                       freed<&W::sound, sound_ui_free>, nullptr, 0};
    rows[WIN_INTERFACE] = {"interface", init_plain<&W::interface_settings, interface_ui_init>, nullptr, nullptr,
                           nullptr, freed<&W::interface_settings, interface_ui_free>, nullptr, 0};
    rows[WIN_DISPLAY] = {"display", init_plain<&W::display_settings, display_ui_init>, nullptr, nullptr, nullptr,
                         freed<&W::display_settings, display_ui_free>, nullptr, 0};
    rows[WIN_STATS] = {"stats", create_stats, nullptr, pump_stats, sized<&W::stats, stat_ui_set_display_size>,
                       freed<&W::stats, stat_ui_free>, nullptr, 0};

    // From here on single fields are set, so the values already in these rows stay.
    rows[WIN_PARTY].tick = tick_party;
    rows[WIN_TRADE].tick = tick_trade;
    rows[WIN_INVENTORY].tick = tick_inventory;

    rows[WIN_HUD].update = update_hud;
    rows[WIN_HOTBAR].update = update_hotbar;
    rows[WIN_MINIMAP].update = update_minimap;
    rows[WIN_COMPASS].update = update_compass;
    rows[WIN_WORLD_MAP].update = update_world_map;

    // Each window has one draw function and one layer, so a second entry for the same id would
    // replace the first. An entry takes effect only if its id is also in kDrawOrder, which alone
    // decides the order within a layer.
    const struct {
        int id;
        void (*draw)(WorldWindows *, const WindowFrame *);
        int layer;
    } draws[] = {
        {WIN_WORLD_MAP, draw_world_map, WINDOW_DRAW_UNDER_GUI},   {WIN_MODERATION, draw_moderation, WINDOW_DRAW_UNDER_GUI},
        {WIN_HELP, draw_help, WINDOW_DRAW_UNDER_GUI},             {WIN_CHAT, draw_chat, WINDOW_DRAW_UNDER_GUI},
        {WIN_QUESTS, draw_quests, WINDOW_DRAW_UNDER_GUI},         {WIN_HUD, draw_hud, WINDOW_DRAW_OVER_GUI},
        {WIN_INVENTORY, draw_inventory, WINDOW_DRAW_OVER_GUI},    {WIN_TRADE, draw_trade, WINDOW_DRAW_OVER_GUI},
        {WIN_TUTORIAL, draw_tutorial, WINDOW_DRAW_OVER_GUI},      {WIN_DEBUG_OVERLAY, draw_debug_overlay, WINDOW_DRAW_ON_TOP},
    };
    // The comma joins two assignments into one statement, so both belong to the loop.
    for (const auto &d : draws) rows[d.id].draw = d.draw, rows[d.id].draw_layer = d.layer;

    // Links a key binding to its window. A null is_open makes world_window_is_open answer 0 for
    // that window whatever its state, so such a window cannot be closed through kEscapeCloses.
    const struct {
        int id, binding;
        void (*toggle)(WorldWindows *, NETWORK *);
        int (*is_open)(const WorldWindows *);
    } toggles[] = {
        {WIN_KEY_BINDINGS, SC_SHORTCUTS, toggled<&W::key_bindings, shortcut_ui_toggle>,
         open_by<&W::key_bindings, shortcut_ui_is_open>},
        {WIN_HELP, SC_HELP, toggled<&W::help, help_ui_toggle>, open_by<&W::help, help_ui_is_open>},
        {WIN_MODERATION, SC_MOD_PANEL, toggle_moderation, moderation_open},
        {WIN_WORLD_MAP, SC_WORLD_MAP, open_world_map, open_by<&W::world_map, world_map_is_open>},
        {WIN_MINIMAP, SC_MINIMAP, toggled<&W::minimap, minimap_toggle>, nullptr},
        {WIN_DEBUG_OVERLAY, SC_DEBUG_OVERLAY, toggled<&W::debug_overlay, debug_overlay_toggle>, nullptr},
        {WIN_COMPASS, SC_QUEST_COMPASS, toggled<&W::compass, compass_toggle>, nullptr},
        {WIN_HOTBAR, SC_HOTBAR, toggled<&W::hotbar, hotbar_ui_toggle>, nullptr},
        {WIN_CHAT, SC_CHAT_PANEL, toggled<&W::chat, chat_ui_toggle>, nullptr},
        {WIN_SPELLBOOK, SC_SPELLBOOK, toggled<&W::spellbook, spellbook_ui_toggle>,
         open_field<&W::spellbook, &SpellbookUiState::open>},
        {WIN_SKILLBOOK, SC_SKILLBOOK, toggled<&W::skillbook, skillbook_ui_toggle>,
         open_field<&W::skillbook, &SkillbookUiState::open>},
        {WIN_CRAFTING, SC_CRAFTING, toggled<&W::crafting, crafting_ui_toggle>, open_by<&W::crafting, crafting_ui_is_open>},
        {WIN_INVENTORY, SC_INVENTORY, toggled<&W::inventory, inventory_ui_toggle>,
         open_field<&W::inventory, &InventoryUiState::visible>},
        {WIN_STATS, SC_STAT_DISTRIBUTION, toggled<&W::stats, stat_ui_toggle>, open_field<&W::stats, &StatUiState::open>},
        {WIN_QUESTS, SC_QUEST_LOG, toggled<&W::quests, quest_ui_toggle>, open_field<&W::quests, &QuestUiState::log_open>},
        {WIN_FRIENDS, SC_FRIENDS, toggled<&W::friends, friends_ui_toggle>, open_by<&W::friends, friends_ui_is_open>},
    };
    for (const auto &t : toggles)
        rows[t.id].toggle_binding = t.binding, rows[t.id].toggle = t.toggle, rows[t.id].is_open = t.is_open;
    return rows;
}

/* ---- the orders ---- */

/* The chat comes before the world map and the key-binding window right after help: a line being
   typed keeps its keys whatever lies under the pointer. */
const int kChainOrder[] = {WIN_HELP,     WIN_KEY_BINDINGS, WIN_CHAT,       WIN_WORLD_MAP,  WIN_FRIENDS,
                           WIN_SHOP,     WIN_CHEST_LOOT,   WIN_SPELL_SHOP, WIN_SKILL_SHOP, WIN_INVENTORY};
// Holds every window that has a pump; one that is left out would never send its requests. The
// party and the friends come before the context menu, which they can open, and the trade comes
// before both and can stop the event there.
const int kPumpOrder[] = {WIN_SKILLBOOK,  WIN_CRAFTING, WIN_QUESTS,  WIN_SPELLBOOK,    WIN_SPELL_SHOP,
                          WIN_SKILL_SHOP, WIN_MODERATION, WIN_TRADE, WIN_PARTY,        WIN_FRIENDS,
                          WIN_CONTEXT_MENU, WIN_HOTBAR, WIN_INVENTORY, WIN_SHOP,       WIN_STATS};
// The world map, moderation, the game menu and the sound, interface and display settings are
// absent because their rows have no resize step. A window given one must be added here too, or it
// keeps its old size.
const int kResizeOrder[] = {WIN_INVENTORY,  WIN_CHEST_LOOT,   WIN_SPELLBOOK, WIN_SKILLBOOK,   WIN_CRAFTING,
                            WIN_PARTY,      WIN_TRADE,        WIN_FRIENDS,   WIN_CONTEXT_MENU, WIN_HOTBAR,
                            WIN_KEY_BINDINGS, WIN_QUESTS,     WIN_CHAT,      WIN_SHOP,        WIN_SPELL_SHOP,
                            WIN_SKILL_SHOP, WIN_HUD,          WIN_HELP,      WIN_STATS,       WIN_TUTORIAL,
                            WIN_MINIMAP,    WIN_COMPASS,      WIN_DEBUG_OVERLAY};
// Every window of the table is here, since world_windows_free visits only this list. The shop and
// the trade are freed after the inventory whose bag they were given, so their free functions must
// not read it.
const int kFreeOrder[] = {WIN_INVENTORY,  WIN_HOTBAR,     WIN_SHOP,       WIN_TRADE,        WIN_CHAT,
                          WIN_CHEST_LOOT, WIN_SPELL_SHOP, WIN_SKILL_SHOP, WIN_SPELLBOOK,    WIN_SKILLBOOK,
                          WIN_CRAFTING,   WIN_QUESTS,     WIN_PARTY,      WIN_FRIENDS,      WIN_CONTEXT_MENU,
                          WIN_WORLD_MAP,  WIN_MINIMAP,    WIN_GAME_MENU,  WIN_STATS,        WIN_KEY_BINDINGS,
                          WIN_HELP,       WIN_MODERATION, WIN_SOUND,      WIN_INTERFACE,    WIN_DISPLAY,
                          WIN_HUD,        WIN_TUTORIAL,   WIN_COMPASS,    WIN_DEBUG_OVERLAY};

/* The tick's windows; the frame's updates before any drawing; the drawing: the world map, the
   moderator's god mode and help's dimming over it, then the toolkit's windows, the HUD's tooltip,
   the dragged item and the tutorial's pointer over them (the frame draws the texts of the world
   and the loading overlay over all of these), and the debug overlay last. */
const int kTickOrder[] = {WIN_PARTY, WIN_TRADE, WIN_INVENTORY};
// These run for every frame, before drawing; a row's update function is reached only through this
// list.
const int kUpdateOrder[] = {WIN_HUD, WIN_HOTBAR, WIN_MINIMAP, WIN_COMPASS, WIN_WORLD_MAP};
// The loop runs once per layer and skips the rows of the others, so this order matters only
// between windows of the same layer: under the toolkit the world map comes first, and over it the
// HUD's tooltip.
const int kDrawOrder[] = {WIN_WORLD_MAP, WIN_MODERATION, WIN_HELP,  WIN_CHAT,     WIN_QUESTS,
                          WIN_HUD,       WIN_INVENTORY,  WIN_TRADE, WIN_TUTORIAL, WIN_DEBUG_OVERLAY};

/* Escape closes these together, in this order. */
const int kEscapeCloses[] = {WIN_QUESTS, WIN_SPELLBOOK, WIN_SKILLBOOK, WIN_CRAFTING, WIN_INVENTORY};

// N is deduced from the array, so the count follows the list when it changes. A caller that does
// not need the count may pass null.
template <size_t N> const int *order(const int (&ids)[N], int *count) {
    if (count) *count = static_cast<int>(N);
    return ids;
}

// A record that has not been through world_windows_create has no rows yet and falls back on the
// shared table.
const WorldWindowRow *rows_of(const WorldWindows *w) { return w->rows ? w->rows : world_window_rows(); }

}  // namespace

const WorldWindowRow *world_window_rows(void) {
    // Built on the first call and kept for the life of the program. C++ runs the initialiser of a
    // local static once, so later calls return the same table.
    static const WorldWindowRow *rows = build_rows();
    return rows;
}

// The array returned is static: the caller must not free it, and it stays valid.
const int *world_windows_chain_order(int *count) { return order(kChainOrder, count); }
const int *world_windows_pump_order(int *count) { return order(kPumpOrder, count); }
const int *world_windows_resize_order(int *count) { return order(kResizeOrder, count); }

void world_windows_create(WorldWindows *w, const WindowEnv *env) {
    if (!w || !env) return;
    *w = WorldWindows{};
    // Set after the reset above, which would otherwise clear it again.
    w->rows = world_window_rows();
    /* Tab, Enter and the window keys are the game's too: the toolkit's focus keys act only in a
       window the player clicked into, never in one that merely lies in front. */
    if (env->gui) k_gui_set_focus_by_click(env->gui, 1);
    // Windows are created in the order of their ids, not of a list. Some create functions touch
    // another window, as the trade does with the inventory and the chat with the skillbook, so
    // renumbering the ids changes which init runs first and could undo such a link.
    for (int id = 0; id < WIN_COUNT; ++id)
        if (w->rows[id].create) w->rows[id].create(w, env);
}

void world_windows_set_display_size(WorldWindows *w, int old_w, int old_h, int new_w, int new_h) {
    if (!w) return;
    const WorldWindowRow *rows = rows_of(w);
    // Goes through the resize list rather than the ids. Both sizes are passed because some windows
    // keep their distance from an edge and need the old one to work it out.
    for (int id : kResizeOrder)
        if (rows[id].set_display_size) rows[id].set_display_size(w, old_w, old_h, new_w, new_h);
}

void world_windows_free(WorldWindows *w) {
    if (!w) return;
    const WorldWindowRow *rows = rows_of(w);
    for (int id : kFreeOrder)
        if (rows[id].free) rows[id].free(w);
}

int world_windows_process_event(WorldWindows *w, const ALLEGRO_EVENT *event, const WindowRoute *route) {
    if (!w || !event || !route) return 0;
    const WorldWindowRow *rows = rows_of(w);
    /* A timer's event is every window's and the tick's: none takes it from the others. */
    const bool timer = event->type == ALLEGRO_EVENT_TIMER;
    for (int id : kChainOrder) {
        // Each window gets a fresh copy that lives for one turn of the loop, so no window can
        // change what the next one sees, and none may keep the pointer.
        const ALLEGRO_EVENT copy = *event;
        // The timer test comes last, after the window has been called. A window that takes a key
        // ends the loop with 1, while a timer's event reaches all ten windows and the result is 0.
        if (rows[id].process_event && rows[id].process_event(w, &copy, route) && !timer) return 1;
    }
    return 0;
}

int world_windows_pump(WorldWindows *w, const ALLEGRO_EVENT *event, const WindowRoute *route) {
    if (!w || !event || !route) return 0;
    const WorldWindowRow *rows = rows_of(w);
    const bool timer = event->type == ALLEGRO_EVENT_TIMER;
    // The rule is the same as in the chain, but the caller's own event is passed on without a
    // copy.
    for (int id : kPumpOrder)
        if (rows[id].pump && rows[id].pump(w, event, route) && !timer) return 1;
    return 0;
}

int world_window_of_binding(int binding) {
    const WorldWindowRow *rows = world_window_rows();
    // A negative binding matches nothing, which keeps a row whose binding is negative from being
    // found by mistake. If two rows shared a binding, the lower id would win.
    for (int id = 0; id < WIN_COUNT; ++id)
        if (binding >= 0 && rows[id].toggle_binding == binding) return id;
    return -1;
}

void world_window_toggle(WorldWindows *w, int id, NETWORK *connection) {
    if (!w || id < 0 || id >= WIN_COUNT) return;
    const WorldWindowRow &row = rows_of(w)[id];
    // A window without a toggle is left alone, and the caller is not told.
    if (row.toggle) row.toggle(w, connection);
}

int world_window_is_open(const WorldWindows *w, int id) {
    if (!w || id < 0 || id >= WIN_COUNT) return 0;
    const WorldWindowRow &row = rows_of(w)[id];
    // A 0 can mean closed, unknown id or a window that has no is_open, so it is not proof that
    // nothing is on screen.
    return row.is_open ? row.is_open(w) : 0;
}

int world_windows_escape_any_open(const WorldWindows *w) {
    // A null w is accepted, because world_window_is_open answers 0 for it.
    for (int id : kEscapeCloses)
        if (world_window_is_open(w, id)) return 1;
    return 0;
}

void world_windows_escape_close(WorldWindows *w) {
    // The toggle serves as a close here, so the test must come first or a closed window would
    // open. The connection can be null because the five windows in this list use the toggled
    // adapter, which ignores it.
    for (int id : kEscapeCloses)
        if (world_window_is_open(w, id)) world_window_toggle(w, id, nullptr);
}

void world_windows_tick(WorldWindows *w, const WindowTick *tick) {
    if (!w || !tick) return;
    const WorldWindowRow *rows = rows_of(w);
    // Ticks run in list order, so the party has its friends' names before the trade and the
    // inventory are brought up to date.
    for (int id : kTickOrder)
        if (rows[id].tick) rows[id].tick(w, tick);
}

void world_windows_update(WorldWindows *w, const WindowFrame *frame) {
    if (!w || !frame) return;
    const WorldWindowRow *rows = rows_of(w);
    for (int id : kUpdateOrder)
        if (rows[id].update) rows[id].update(w, frame);
}

void world_windows_draw(WorldWindows *w, int layer, const WindowFrame *frame) {
    if (!w || !frame) return;
    const WorldWindowRow *rows = rows_of(w);
    // The caller draws a frame by calling this once for each layer, with the toolkit's own drawing
    // between the under and over layers.
    for (int id : kDrawOrder)
        if (rows[id].draw && rows[id].draw_layer == layer) rows[id].draw(w, frame);
}

int world_windows_hide_hud_under_map(WorldWindows *w, K_GUI_CTX *gui) {
    // The result tells the caller whether the map is open: 0 means that nothing was hidden.
    if (!w || !world_map_is_open(&w->world_map)) return 0;
    const int chat = w->chat.chat_window;
    // The list passed is the chat window alone, hence the count of 1.
    ui_util_hide_windows(gui, &chat, 1);
    return 1;
}

void world_entity_menu_target(const WorldWindows *w, int local_eid, int eid, ContextMenuTarget *t) {
    if (!w || !t) return;
    const ClientEntity *e = eid >= 0 ? entity_manager_get(eid) : nullptr;
    // An unknown or unused entity leaves t as the caller made it. pump_party relies on this: it
    // starts from a zeroed target and tests whether the name is still empty.
    if (!e || !e->in_use) return;
    t->eid = eid;
    t->extra = -1;
    entity_display_name(e, t->name, sizeof t->name);
    // As in pump_party, this concerns the local player: it is set when that player leads the
    // party, whoever was clicked.
    t->is_leader = w->party.in_party && w->party.leader_eid == local_eid;
    t->is_friend = 0;
    // The order of the tests decides the kind. Monsters and NPCs are settled by their entity kind,
    // and the party is asked only about what is left, so a player in the party gets the party
    // member's menu and not the plain player's.
    if (e->kind == ENTITY_KIND_MONSTER) {
        t->kind = CTX_TARGET_ENEMY;
    } else if (e->kind == ENTITY_KIND_NPC) {
        t->kind = CTX_TARGET_NPC;
    } else if (party_ui_is_member(&w->party, eid)) {
        t->kind = CTX_TARGET_PARTY_MEMBER;
    } else {
        t->kind = CTX_TARGET_PLAYER;
        // Friends are looked up by name, so the name has to be filled in before this point. The
        // flag is worked out only for players outside the party; for the other kinds it stays 0.
        t->is_friend = friends_ui_is_friend(&w->friends, t->name);
    }
}
