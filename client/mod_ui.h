/* The moderation windows of a moderator account: "Moderation" (the connected players with a
   filter, and mute, kick, ban, unban and teleport-to on the selected one with a duration and a
   reason), the chat log viewer, the teleport destinations, the moderator's own tools and the
   player editor. The five windows are built once, closed, and then only opened and closed. Every
   button stores its action code in the record it was built for (pending_action);
   mod_ui_send_pending carries it out as a request; the server's replies fill the lists and the
   result line. The record is process-wide. Main thread only. */
#pragma once

#include "k_gui.h"
#include "k_network.h"
#include "k_network_msg.h"

#define MOD_UI_PLAYERS_MAX 1024
#define MOD_UI_SPAWNS_MAX 2048
#define MOD_UI_INVENTORY_MAX 100
#define MOD_UI_NAME_SIZE 33         /* player names, 32 bytes */
#define MOD_UI_MAP_SIZE 64
#define MOD_UI_SPAWN_ID_SIZE 160
#define MOD_UI_SPAWN_NAME_SIZE 224
#define MOD_UI_SPAWN_INTS 5
#define MOD_UI_ITEM_ID_SIZE 64
#define MOD_UI_ROW_TEXT 160         /* a list row, 159 bytes */
#define MOD_UI_LOG_PAGE 50          /* chat log lines per page */
#define MOD_UI_EDIT_FIELDS 10       /* level, XP, points, gold, STR, DEX, CON, INT, WIS, CHA */
#define MOD_UI_FILTER_MAX 96
#define MOD_UI_REASON_MAX 128
#define MOD_UI_VALUE_FIELD_MAX 12   /* bytes of the level, XP, points and gold fields */
#define MOD_UI_STAT_FIELD_MAX 6
#define MOD_UI_QTY_FIELD_MAX 8
#define MOD_UI_DATE_FIELD_MAX 10
#define MOD_UI_SPEED_MIN 1.0f
#define MOD_UI_SPEED_MAX 20.0f
#define MOD_UI_SPEED_START 4.0f
#define MOD_UI_DEFAULT_DURATION 300

/* ModAction: the codes the buttons store in ModUiState.pending_action (0 none; 11 and 12 unused). */
enum ModAction {
    MOD_ACT_NONE = 0, MOD_ACT_REFRESH_PLAYERS = 1, MOD_ACT_MUTE, MOD_ACT_KICK, MOD_ACT_BAN, MOD_ACT_UNBAN,
    MOD_ACT_TELEPORT_TO, MOD_ACT_CHAT_LOGS = 7, MOD_ACT_LOG_PREV, MOD_ACT_LOG_NEXT, MOD_ACT_LOG_REFRESH,
    MOD_ACT_SPAWNS = 13, MOD_ACT_SPAWN_GO, MOD_ACT_SPAWN_REFRESH, MOD_ACT_SELF_TOOLS = 16, MOD_ACT_INVINCIBLE,
    MOD_ACT_INVIS_ENEMIES, MOD_ACT_INVIS_PLAYERS, MOD_ACT_FAST_TRAVEL, MOD_ACT_SPEED, MOD_ACT_REGEN_MAP_VIEWS,
    MOD_ACT_EDIT_PLAYER = 23, MOD_ACT_EDIT_REFRESH, MOD_ACT_APPLY_STATS, MOD_ACT_GIVE, MOD_ACT_REMOVE_SLOT,
    MOD_ACT_CLEAR_INVENTORY = 28,
};

/* Kinds of MSG_MOD_SELF_TOGGLE. */
enum ModSelfKind { MOD_SELF_INVINCIBLE = 0, MOD_SELF_INVIS_ENEMIES, MOD_SELF_INVIS_PLAYERS, MOD_SELF_FAST_TRAVEL };

struct ModPlayerRow {
    char name[MOD_UI_NAME_SIZE];
    char map[MOD_UI_MAP_SIZE];
    int x, y;
    int muted, moderator; /* non-zero: set */
};

struct ModSpawnRow {
    char id[MOD_UI_SPAWN_ID_SIZE];     /* sent back to go there */
    char name[MOD_UI_SPAWN_NAME_SIZE]; /* shown and filtered */
    char map[MOD_UI_MAP_SIZE];
    int values[MOD_UI_SPAWN_INTS];     /* as received, kept only */
};

struct ModInventoryRow {
    int slot;
    int type; /* 0 none, 1 weapon, 2 clothes, 3 potion, 4 scroll, 5 gold, 6 arrow */
    char item_id[MOD_UI_ITEM_ID_SIZE];
    int count;
};

/* Process-wide (g_mod_ui); every window and widget id is -1 until built. */
struct ModUiState {
    int pending_action; /* ModAction the next mod_ui_send_pending takes, 0 none */
    int open;     /* the Moderation window is open */
    int god_mode; /* copy of invincible, drawn by the game loop */
    K_GUI_CTX *ctx;  /* borrowed */
    int moderator;   /* the account may moderate; set by the client program after mod_ui_init */
    /* Moderation */
    int mod_window, player_list, btn_refresh, btn_mute, btn_kick, btn_ban, btn_unban, btn_teleport;
    int status_label, duration_combo, reason_field, filter_field;
    int player_rows[MOD_UI_PLAYERS_MAX];
    int player_row_count;
    ModPlayerRow players[MOD_UI_PLAYERS_MAX];
    int player_count;
    /* Each held player's row text, made when the list arrives so that a filter change only
       matches and adds. */
    char player_row_text[MOD_UI_PLAYERS_MAX][MOD_UI_ROW_TEXT];
    /* The filter texts' hashes last seen by the per-frame refresh; 0 before the first. */
    int player_filter_hash, spawn_filter_hash;
    /* Chat log viewer */
    int log_window, log_list, log_date_field, btn_chat_logs, btn_prev, btn_next, btn_log_refresh;
    int log_offset, log_total, log_open;
    /* Teleport destinations */
    int spawn_window, btn_spawns, spawn_list, spawn_filter, btn_go, btn_spawn_refresh;
    int spawns_open, spawns_dirty;
    ModSpawnRow spawns[MOD_UI_SPAWNS_MAX];
    int spawn_count;
    int spawn_rows[MOD_UI_SPAWNS_MAX];
    int spawn_row_count;
    /* Self tools */
    int self_window, btn_self_tools, self_open;
    int chk_invincible, chk_invis_enemies, chk_invis_players, chk_fast_travel, speed_slider, btn_regen, self_status;
    int invincible, invis_enemies, invis_players, fast_travel; /* last state sent */
    float speed;
    /* Player editor */
    int edit_window, btn_edit_player, edit_open, edit_label;
    int edit_fields[MOD_UI_EDIT_FIELDS]; /* level_input ... charisma_input, in message order */
    int btn_edit_refresh, btn_apply, inv_list, btn_remove, btn_clear;
    int give_type_combo, give_id_combo, qty_field, btn_give;
    int give_type_changed;
    int edit_status;
    char edit_name[MOD_UI_NAME_SIZE];
    int edit_loaded; /* the fields hold the values of edit_name's last MSG_MOD_PLAYER_INFO */
    ModInventoryRow inv_rows[MOD_UI_INVENTORY_MAX];
    int inv_count;
};

extern ModUiState g_mod_ui;

/* Clears the record (ids -1, speed 4.0, no pending action) and, with a context, builds the five
   windows closed. */
void mod_ui_init(ModUiState *mod, K_GUI_CTX *ctx);
/* Opens (the player list refilled) or closes (with the four other windows) the Moderation window;
   the open state after the toggle, 0 at once when not a moderator. */
int mod_ui_toggle(ModUiState *mod);
void mod_ui_send_player_list_request(ModUiState *mod, NETWORK *connection); /* MSG_MOD_PLAYER_LIST_REQUEST */
/* For every event: refills the give list after a kind change, then, while open and connected,
   takes the pending action and sends what it asks for. */
void mod_ui_send_pending(ModUiState *mod, NETWORK *connection);
void mod_ui_refresh_filters(ModUiState *mod); /* per frame, while open: lists whose filter changed */
/* Reads MSG_MOD_PLAYER_LIST, MSG_MOD_CHAT_LOG, MSG_MOD_ACTION_RESULT, MSG_MOD_SPAWN_LIST and
   MSG_MOD_PLAYER_INFO (type taken, the message not freed); nothing for other types. */
void mod_ui_handle_message(ModUiState *mod, int type, NETW_MSG *msg);
/* Removes the five windows for good (shutdown): ids -1, every open flag 0; a new mod_ui_init builds
   them again. */
void mod_ui_close_all(ModUiState *mod);

/* The number at the start of a field as the editor reads it: leading blanks skipped, an optional
   sign, the digits up to the first other character; 0 without digits, saturated to the int range. */
int mod_ui_parse_field(const char *text);
/* Today's local date as "%04d_%02d_%02d" into out (at least 11 bytes). */
void mod_ui_today(char *out, size_t size);
