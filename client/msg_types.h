/* The game protocol's message types and the header every client request carries: the one
   enumeration of type numbers with their direction, the client-wide sequence counter and the
   one way a request is begun and queued. Not the dispatcher of received messages, and not the
   fields of any message: those belong to the module that builds or handles it. Main thread only. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "k_network.h"
#include "k_network_msg.h"

/* Carried by MSG_HANDSHAKE and compared by the server. */
#define PROTOCOL_VERSION 79

/* Who builds a type: the client, the server, or both (the trade messages, whose two forms
   differ in their fields). */
enum MsgDirection { MSG_DIR_CLIENT = 1, MSG_DIR_SERVER = 2, MSG_DIR_BOTH = 3 };

/* Every type the client knows: X(name, number, direction). Numbers that are missing are not
   used by the client; a server message of such a type is dropped by the dispatcher. */
#define KESTOVA_MSG_TYPES(X) \
    X(MSG_HANDSHAKE, 1, MSG_DIR_CLIENT) \
    X(MSG_HANDSHAKE_ACK, 2, MSG_DIR_SERVER) \
    X(MSG_HANDSHAKE_NACK, 3, MSG_DIR_SERVER) \
    X(MSG_LOGOUT, 4, MSG_DIR_CLIENT) \
    X(MSG_ASSET_MANIFEST, 16, MSG_DIR_SERVER) \
    X(MSG_ASSET_REQUEST, 17, MSG_DIR_CLIENT) \
    X(MSG_ASSET_DATA, 18, MSG_DIR_SERVER) \
    X(MSG_ASSET_REQUEST_PREFIX, 19, MSG_DIR_CLIENT) \
    X(MSG_CHUNK_REQUEST, 32, MSG_DIR_CLIENT) \
    X(MSG_CHUNK_DATA, 33, MSG_DIR_SERVER) \
    X(MSG_CHUNK_DELETED, 34, MSG_DIR_SERVER) \
    X(MSG_INPUT, 48, MSG_DIR_CLIENT) \
    X(MSG_ENTITY_MOVE, 49, MSG_DIR_SERVER) \
    X(MSG_ENTITY_SPAWN, 50, MSG_DIR_SERVER) \
    X(MSG_ENTITY_DESPAWN, 51, MSG_DIR_SERVER) \
    X(MSG_RESYNC_REQUEST, 52, MSG_DIR_CLIENT) \
    X(MSG_FULL_STATE, 53, MSG_DIR_SERVER) \
    X(MSG_CLOCK_SYNC_REQUEST, 54, MSG_DIR_CLIENT) \
    X(MSG_CLOCK_SYNC_REPLY, 55, MSG_DIR_SERVER) \
    X(MSG_CHAT, 64, MSG_DIR_CLIENT) \
    X(MSG_CHAT_MESSAGE, 65, MSG_DIR_SERVER) \
    X(MSG_LOGIN, 80, MSG_DIR_CLIENT) \
    X(MSG_LOGIN_ACK, 81, MSG_DIR_SERVER) \
    X(MSG_LOGIN_NACK, 82, MSG_DIR_SERVER) \
    X(MSG_NAME_CHECK_RESULT, 84, MSG_DIR_SERVER) \
    X(MSG_CREATE_ACCOUNT, 85, MSG_DIR_CLIENT) \
    X(MSG_CREATE_ACCOUNT_RESULT, 86, MSG_DIR_SERVER) \
    X(MSG_STAT_ROLL_REQUEST, 87, MSG_DIR_CLIENT) \
    X(MSG_STAT_ROLL_RESULT, 88, MSG_DIR_SERVER) \
    X(MSG_STAT_CONFIRM, 89, MSG_DIR_CLIENT) \
    X(MSG_STAT_CONFIRM_RESULT, 90, MSG_DIR_SERVER) \
    X(MSG_ITEM_PICKUP, 96, MSG_DIR_CLIENT) \
    X(MSG_ITEM_PICKUP_RESULT, 97, MSG_DIR_SERVER) \
    X(MSG_ITEM_DROP, 98, MSG_DIR_CLIENT) \
    X(MSG_ITEM_DROP_RESULT, 99, MSG_DIR_SERVER) \
    X(MSG_GROUND_ITEMS, 100, MSG_DIR_SERVER) \
    X(MSG_INVENTORY_SYNC, 101, MSG_DIR_SERVER) \
    X(MSG_EQUIP_WEAPON, 102, MSG_DIR_CLIENT) \
    X(MSG_EQUIP_WEAPON_RESULT, 103, MSG_DIR_SERVER) \
    X(MSG_ENTITY_EQUIPMENT, 104, MSG_DIR_SERVER) \
    X(MSG_EQUIP_CLOTHES, 105, MSG_DIR_CLIENT) \
    X(MSG_EQUIP_CLOTHES_RESULT, 106, MSG_DIR_SERVER) \
    X(MSG_ENTITY_CLOTHING, 107, MSG_DIR_SERVER) \
    X(MSG_USE_POTION, 108, MSG_DIR_CLIENT) \
    X(MSG_USE_POTION_RESULT, 109, MSG_DIR_SERVER) \
    X(MSG_USE_SCROLL, 110, MSG_DIR_CLIENT) \
    X(MSG_USE_SCROLL_RESULT, 111, MSG_DIR_SERVER) \
    X(MSG_MELEE_ATTACK, 112, MSG_DIR_CLIENT) \
    X(MSG_ATTACK_RESULT, 113, MSG_DIR_SERVER) \
    X(MSG_ENTITY_VITALS, 114, MSG_DIR_SERVER) \
    X(MSG_CAST_SPELL, 115, MSG_DIR_CLIENT) \
    X(MSG_SPELL_EFFECT, 116, MSG_DIR_SERVER) \
    X(MSG_SPELLBOOK_SYNC, 117, MSG_DIR_SERVER) \
    X(MSG_CAST_START, 118, MSG_DIR_SERVER) \
    X(MSG_PROJECTILE_SPAWN, 119, MSG_DIR_SERVER) \
    X(MSG_PROJECTILE_HIT, 120, MSG_DIR_SERVER) \
    X(MSG_PROJECTILE_MISS, 121, MSG_DIR_SERVER) \
    X(MSG_HOTBAR_ASSIGN, 122, MSG_DIR_CLIENT) \
    X(MSG_TOGGLE_WEAPON, 123, MSG_DIR_CLIENT) \
    X(MSG_EQUIP_ARROW, 124, MSG_DIR_CLIENT) \
    X(MSG_EQUIP_ARROW_RESULT, 125, MSG_DIR_SERVER) \
    X(MSG_NPC_INTERACT, 128, MSG_DIR_CLIENT) \
    X(MSG_NPC_DIALOG, 129, MSG_DIR_SERVER) \
    X(MSG_DIALOG_CHOICE, 130, MSG_DIR_CLIENT) \
    X(MSG_QUEST_SYNC, 131, MSG_DIR_SERVER) \
    X(MSG_QUEST_OFFER, 132, MSG_DIR_SERVER) \
    X(MSG_QUEST_ACTION, 133, MSG_DIR_CLIENT) \
    X(MSG_QUEST_PROGRESS, 134, MSG_DIR_SERVER) \
    X(MSG_QUEST_COMPLETE, 135, MSG_DIR_SERVER) \
    X(MSG_QUEST_TURNIN_ACK, 137, MSG_DIR_SERVER) \
    X(MSG_MOVE_TO, 144, MSG_DIR_CLIENT) \
    X(MSG_MOVE_TO_ACK, 145, MSG_DIR_SERVER) \
    X(MSG_MOVE_TO_NACK, 146, MSG_DIR_SERVER) \
    X(MSG_ATTACK_TARGET, 147, MSG_DIR_CLIENT) \
    X(MSG_MOVE_BLOCKED, 148, MSG_DIR_SERVER) \
    X(MSG_RESERVED_149, 149, MSG_DIR_SERVER) \
    X(MSG_TALK, 150, MSG_DIR_CLIENT) \
    X(MSG_TILE_INTERACT, 151, MSG_DIR_CLIENT) \
    X(MSG_MOVE_TO_PICKUP, 152, MSG_DIR_CLIENT) \
    X(MSG_SHOP_OPEN, 160, MSG_DIR_SERVER) \
    X(MSG_SHOP_BUY, 161, MSG_DIR_CLIENT) \
    X(MSG_SHOP_BUY_ACK, 162, MSG_DIR_SERVER) \
    X(MSG_SHOP_SELL, 163, MSG_DIR_CLIENT) \
    X(MSG_SHOP_SELL_ACK, 164, MSG_DIR_SERVER) \
    X(MSG_SHOP_CLOSE, 165, MSG_DIR_CLIENT) \
    X(MSG_SPELL_SHOP_OPEN, 166, MSG_DIR_SERVER) \
    X(MSG_SPELL_SHOP_BUY, 167, MSG_DIR_CLIENT) \
    X(MSG_SPELL_SHOP_BUY_ACK, 168, MSG_DIR_SERVER) \
    X(MSG_SPELL_SHOP_CLOSE, 169, MSG_DIR_CLIENT) \
    X(MSG_SKILL_SHOP_OPEN, 170, MSG_DIR_SERVER) \
    X(MSG_SKILL_SHOP_BUY, 171, MSG_DIR_CLIENT) \
    X(MSG_SKILL_SHOP_BUY_ACK, 172, MSG_DIR_SERVER) \
    X(MSG_SKILL_SHOP_CLOSE, 173, MSG_DIR_CLIENT) \
    X(MSG_XP_GAIN, 176, MSG_DIR_SERVER) \
    X(MSG_STAT_ASSIGN, 177, MSG_DIR_CLIENT) \
    X(MSG_STAT_ASSIGN_RESULT, 178, MSG_DIR_SERVER) \
    X(MSG_STATS_SYNC, 179, MSG_DIR_SERVER) \
    X(MSG_KILL_REWARD, 180, MSG_DIR_SERVER) \
    X(MSG_REBIRTH, 181, MSG_DIR_CLIENT) \
    X(MSG_REBIRTH_RESULT, 182, MSG_DIR_SERVER) \
    X(MSG_PING, 192, MSG_DIR_SERVER) \
    X(MSG_PONG, 193, MSG_DIR_CLIENT) \
    X(MSG_TIME_SYNC, 197, MSG_DIR_SERVER) \
    X(MSG_OBJECT_STATE, 208, MSG_DIR_SERVER) \
    X(MSG_OBJECT_INTERACT, 209, MSG_DIR_CLIENT) \
    X(MSG_OBJECT_INTERACT_RESULT, 210, MSG_DIR_SERVER) \
    X(MSG_CHEST_LOOT, 211, MSG_DIR_SERVER) \
    X(MSG_STATUS_APPLY, 224, MSG_DIR_SERVER) \
    X(MSG_STATUS_EXPIRE, 225, MSG_DIR_SERVER) \
    X(MSG_SKILL_USE, 226, MSG_DIR_CLIENT) \
    X(MSG_SKILL_USE_RESULT, 227, MSG_DIR_SERVER) \
    X(MSG_SKILL_COOLDOWN, 228, MSG_DIR_SERVER) \
    X(MSG_SKILL_LEARN, 229, MSG_DIR_CLIENT) \
    X(MSG_SKILL_LEARN_RESULT, 230, MSG_DIR_SERVER) \
    X(MSG_SKILLBOOK_SYNC, 231, MSG_DIR_SERVER) \
    X(MSG_SKILL_TRAINER_OFFER, 232, MSG_DIR_SERVER) \
    X(MSG_PARTY_INVITE, 240, MSG_DIR_SERVER) \
    X(MSG_PARTY_INVITE_REPLY, 241, MSG_DIR_CLIENT) \
    X(MSG_PARTY_LEAVE, 242, MSG_DIR_CLIENT) \
    X(MSG_PARTY_KICK, 243, MSG_DIR_CLIENT) \
    X(MSG_PARTY_PROMOTE, 244, MSG_DIR_CLIENT) \
    X(MSG_PARTY_DISBAND, 245, MSG_DIR_SERVER) \
    X(MSG_PARTY_UPDATE, 246, MSG_DIR_SERVER) \
    X(MSG_PARTY_LOOT_MODE, 247, MSG_DIR_CLIENT) \
    X(MSG_PARTY_LOOT_REQUEST, 248, MSG_DIR_SERVER) \
    X(MSG_PARTY_LOOT_VOTE, 249, MSG_DIR_CLIENT) \
    X(MSG_PARTY_LOOT_RESULT, 250, MSG_DIR_SERVER) \
    X(MSG_PVP_DENIED, 251, MSG_DIR_SERVER) \
    X(MSG_MAP_EDIT_ACK, 257, MSG_DIR_SERVER) \
    X(MSG_MOD_PLAYER_LIST, 272, MSG_DIR_SERVER) \
    X(MSG_MOD_MUTE, 273, MSG_DIR_CLIENT) \
    X(MSG_MOD_KICK, 274, MSG_DIR_CLIENT) \
    X(MSG_MOD_BAN, 275, MSG_DIR_CLIENT) \
    X(MSG_MOD_UNBAN, 276, MSG_DIR_CLIENT) \
    X(MSG_MOD_TELEPORT_TO_PLAYER, 277, MSG_DIR_CLIENT) \
    X(MSG_MOD_CHAT_LOG_REQUEST, 278, MSG_DIR_CLIENT) \
    X(MSG_MOD_CHAT_LOG, 279, MSG_DIR_SERVER) \
    X(MSG_MOD_ACTION_RESULT, 280, MSG_DIR_SERVER) \
    X(MSG_MOD_PLAYER_LIST_REQUEST, 282, MSG_DIR_CLIENT) \
    X(MSG_TRADE_REQUEST, 283, MSG_DIR_BOTH) \
    X(MSG_TRADE_ACCEPT, 284, MSG_DIR_CLIENT) \
    X(MSG_TRADE_CANCEL, 285, MSG_DIR_BOTH) \
    X(MSG_TRADE_OFFER, 286, MSG_DIR_BOTH) \
    X(MSG_TRADE_STATE, 287, MSG_DIR_BOTH) \
    X(MSG_TRADE_CONFIRM, 288, MSG_DIR_CLIENT) \
    X(MSG_TRADE_COMPLETE, 289, MSG_DIR_SERVER) \
    X(MSG_FRIEND_ADD, 290, MSG_DIR_CLIENT) \
    X(MSG_FRIEND_ADD_NACK, 291, MSG_DIR_SERVER) \
    X(MSG_FRIEND_REMOVE, 292, MSG_DIR_CLIENT) \
    X(MSG_FRIEND_STATUS, 293, MSG_DIR_SERVER) \
    X(MSG_FRIEND_LIST, 294, MSG_DIR_SERVER) \
    X(MSG_BLOCK, 295, MSG_DIR_CLIENT) \
    X(MSG_BLOCK_RESULT, 296, MSG_DIR_SERVER) \
    X(MSG_UNBLOCK, 297, MSG_DIR_CLIENT) \
    X(MSG_BLOCK_LIST, 298, MSG_DIR_SERVER) \
    X(MSG_SERVER_RULES, 299, MSG_DIR_SERVER) \
    X(MSG_ENTITY_EMITTER_ATTACH, 300, MSG_DIR_SERVER) \
    X(MSG_ENTITY_EMITTER_DETACH, 301, MSG_DIR_SERVER) \
    X(MSG_INPUT_ACK, 302, MSG_DIR_SERVER) \
    X(MSG_ENTITY_MOVE_BATCH, 303, MSG_DIR_SERVER) \
    X(MSG_NPC_PATH, 304, MSG_DIR_SERVER) \
    X(MSG_NPC_PATH_CANCEL, 305, MSG_DIR_SERVER) \
    X(MSG_MOD_DESTINATIONS_REQUEST, 306, MSG_DIR_CLIENT) \
    X(MSG_MOD_DESTINATIONS, 307, MSG_DIR_SERVER) \
    X(MSG_MOD_TELEPORT_TO_DESTINATION, 308, MSG_DIR_CLIENT) \
    X(MSG_MAP_SWITCH, 309, MSG_DIR_SERVER) \
    X(MSG_TUTORIAL_STEP, 310, MSG_DIR_SERVER) \
    X(MSG_TUTORIAL_PROGRESS, 311, MSG_DIR_CLIENT) \
    X(MSG_TUTORIAL_SKIP, 312, MSG_DIR_CLIENT) \
    X(MSG_MOD_SELF_TOOL, 313, MSG_DIR_CLIENT) \
    X(MSG_ENTITY_UPDATE, 314, MSG_DIR_SERVER) \
    X(MSG_COMPASS_TARGETS, 315, MSG_DIR_SERVER) \
    X(MSG_MOD_EDIT_PLAYER_REQUEST, 316, MSG_DIR_CLIENT) \
    X(MSG_MOD_EDIT_PLAYER, 317, MSG_DIR_SERVER) \
    X(MSG_MOD_SET_PLAYER_STATS, 318, MSG_DIR_CLIENT) \
    X(MSG_MOD_GIVE_ITEM, 319, MSG_DIR_CLIENT) \
    X(MSG_MOD_REMOVE_SLOT, 320, MSG_DIR_CLIENT) \
    X(MSG_MOD_CLEAR_INVENTORY, 321, MSG_DIR_CLIENT) \
    X(MSG_LANDMARKS, 322, MSG_DIR_SERVER) \
    X(MSG_MAP_VIEW, 323, MSG_DIR_SERVER) \
    X(MSG_MOD_REGEN_MAP_VIEWS, 324, MSG_DIR_CLIENT) \
    X(MSG_CRAFT, 325, MSG_DIR_CLIENT) \
    X(MSG_CRAFT_RESULT, 326, MSG_DIR_SERVER) \
    X(MSG_CRAFT_SYNC, 327, MSG_DIR_SERVER) \
    X(MSG_PASSWORD_CHANGE, 328, MSG_DIR_CLIENT) \
    X(MSG_PASSWORD_CHANGE_RESULT, 329, MSG_DIR_SERVER)

enum MsgType : int32_t {
#define KESTOVA_MSG_ENUM_(name, number, direction) name = number,
    KESTOVA_MSG_TYPES(KESTOVA_MSG_ENUM_)
#undef KESTOVA_MSG_ENUM_
    /* The moderation window's names for the same numbers. */
    MSG_MOD_SPAWN_LIST_REQUEST = MSG_MOD_DESTINATIONS_REQUEST,
    MSG_MOD_SPAWN_LIST = MSG_MOD_DESTINATIONS,
    MSG_MOD_TELEPORT_TO_SPAWN = MSG_MOD_TELEPORT_TO_DESTINATION,
    MSG_MOD_SELF_TOGGLE = MSG_MOD_SELF_TOOL,
    MSG_MOD_PLAYER_INFO_REQUEST = MSG_MOD_EDIT_PLAYER_REQUEST,
    MSG_MOD_PLAYER_INFO = MSG_MOD_EDIT_PLAYER,
    MSG_MOD_SET_STATS = MSG_MOD_SET_PLAYER_STATS,
};

/* One row of the type table, in number order. */
struct MsgTypeInfo {
    int32_t type;
    const char *name;  /* "MSG_HANDSHAKE" ... */
    int direction;     /* MsgDirection */
};
extern const MsgTypeInfo g_msg_types[];
extern const size_t g_msg_type_count;

const char *msg_type_name(int type);  /* the table's name, or NULL for a number it does not list */
int msg_type_direction(int type);     /* MsgDirection, or 0 for a number it does not list */

/* The sequence counter of outgoing requests. Unsigned so that it wraps instead of overflowing;
   it travels as the int with the same bits. Reset to 0 on every new connection, so the
   handshake carries 1. Nothing in the client reads it back. */
extern uint32_t g_msg_seq;
void msg_sequence_reset(void);

/* Every request but MSG_TRADE_ACCEPT and MSG_TRADE_CONFIRM opens with msg_begin: the type, then
   the counter incremented first. TRUE when both ints were appended (the counter advances once
   the type is in). */
int msg_begin(NETW_MSG *msg, int type);

/* The end of every request builder: turns *msg into its byte form, deletes it (*msg NULL) and
   queues the bytes on the connection, which adopts them. TRUE when queued; FALSE (nothing sent,
   the bytes freed) when the byte form cannot be made or the connection refuses it. A NULL
   connection deletes the message and sends nothing. */
int msg_send(NETWORK *connection, NETW_MSG **msg);

/* One request of ints, doubles and strings (each list in the order given) after the header,
   queued on the connection. TRUE when queued; FALSE, nothing sent, without a connection or when
   the message cannot be built. */
int msg_send_request(NETWORK *connection, int type, std::initializer_list<int> ints,
                     std::initializer_list<double> dbls = {}, std::initializer_list<const char *> strs = {});

/* MSG_PONG, the answer to the server's MSG_PING (int id, double time), queued at once. TRUE when
   queued; FALSE without a connection or when the message cannot be built. */
int msg_send_pong(NETWORK *connection, int id, double time);
/* The same for a received MSG_PING whose type was read: its id and time (0 when missing) go back. */
int msg_answer_ping(NETWORK *connection, NETW_MSG *ping);

/* A request of ints and strings, in that order after the header, queued at once:
   with with_sequence the header is msg_begin's, else the type alone (the two trade confirmations).
   With secret (a password among the strings), the strings' copies in the message are overwritten
   before it is freed, and the byte form is queued with netw_add_secret_msg, which overwrites it
   and every copy the send thread makes once sent (or dropped); refused, it is overwritten at
   once. TRUE when queued; FALSE without a connection or when the message cannot be built
   (nothing sent; the counter may have moved). */
int msg_send_request(NETWORK *connection, int type, int with_sequence, const int *ints, size_t int_count,
                     const char *const *strs, size_t str_count, int secret);
