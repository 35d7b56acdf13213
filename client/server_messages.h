/* The dispatch of everything the server sends during play: once per logic tick every message that
   has arrived (those the asset fetcher held back first) is parsed and handed to the code that owns
   its type: the entity state, the map renderer, the effects and HUD, the combat handlers, the
   windows, or a handler of its own here. Replies to the screens before the world are theirs. Main
   thread only. */
#pragma once

#include "chat_ui.h"
#include "chest_loot_ui.h"
#include "combat_hud.h"
#include "compass.h"
#include "crafting_ui.h"
#include "friends_ui.h"
#include "hotbar_ui.h"
#include "inventory_ui.h"
#include "k_clock_sync.h"
#include "k_network.h"
#include "k_network_msg.h"
#include "map.h"
#include "party_ui.h"
#include "quest_ui.h"
#include "shop_ui.h"
#include "skill_shop_ui.h"
#include "skillbook_ui.h"
#include "spell_shop_ui.h"
#include "spellbook_ui.h"
#include "stat_ui.h"
#include "trade_ui.h"

#define CHEST_LOOT_BAG_SLOTS 100     /* the bag slots a chest's loot is counted against */
#define CLIENT_SERVER_RULES_RTT 0.25 /* synthetic round trip of the clock seed the rules carry */
#define CLIENT_NOTICE_LINE_SIZE 256  /* chat lines made here */

/* World-changing messages handed on so far (chunk data, spawns, full states, equipment and
   clothing); the world-loading overlay treats the world as settled once it stops changing. */
extern int world_change_count;
/* The last tutorial step the server sent. */
extern int tutorial_step;
/* Set when a map switch brought new map bounds; the frame drawing gives them to the minimap and
   clears it. */
extern int minimap_bounds_refresh;
/* The current map's metadata, made at world entry and replaced by a map switch. */
extern MapMeta g_map_meta;

/* Everything a message may need besides itself; the records may be NULL where no window exists. */
struct ServerMsgContext {
    NETWORK *connection;      /* replies (pong) go here */
    K_CLOCK_SYNC *clock;      /* may be NULL */
    double now;               /* local time of the tick, seconds */
    int local_eid;
    InventoryUiState *inventory;
    SpellbookUiState *spellbook;
    SkillbookUiState *skillbook;
    HotbarState *hotbar;
    QuestUiState *quests;
    ChatUiState *chat;
    ShopUiState *shop;
    SpellShopUiState *spell_shop;
    SkillShopUiState *skill_shop;
    CombatHudState *hud;
    ChestLootUiState *chest_loot;
    StatUiState *stats;
    PartyUiState *party;
    TradeUiState *trade;
    FriendsUiState *friends;
    CompassState *compass;
    CraftingUiState *crafting;
};

/* Drains the deferred messages, then the connection's, through dispatch_server_message. Returns at
   once for a NULL connection. */
void process_server_messages(NETWORK *connection, K_CLOCK_SYNC *clock, double now, int local_eid,
                             InventoryUiState *inventory, SpellbookUiState *spellbook, SkillbookUiState *skillbook,
                             HotbarState *hotbar, QuestUiState *quests, ChatUiState *chat, ShopUiState *shop,
                             SpellShopUiState *spell_shop, SkillShopUiState *skill_shop, CombatHudState *hud,
                             ChestLootUiState *chest_loot, StatUiState *stats, PartyUiState *party,
                             TradeUiState *trade, FriendsUiState *friends, CompassState *compass,
                             CraftingUiState *crafting);
/* One received payload: parsed, freed (*raw NULL), dispatched and deleted; a payload that does
   not parse is dropped. */
void dispatch_raw_server_message(K_STR **raw, const ServerMsgContext *ctx);
/* Hands one parsed message (its type not yet taken) to its owner; the message stays the caller's
   and may be partly read afterwards. Unknown types have no effect. */
void dispatch_server_message(NETW_MSG *msg, const ServerMsgContext *ctx);
/* MSG_MAP_SWITCH's work: the session map name, the map's metadata through the asset resolver (a
   name the resolver refuses counts as missing), the renderer, the minimap and the overlay. */
void client_switch_map(const char *name);
