/* The moderation windows: see mod_ui.h. */
#include "mod_ui.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "arrow.h"
#include "clothes.h"
#include "k_gui_ops.h"
#include "k_gui_values.h"
#include "k_log.h"
#include "k_str_utils.h"
#include "loc_format.h"
#include "localization.h"
#include "msg_read.h"
#include "msg_types.h"
#include "potion.h"
#include "scroll.h"
#include "stat_ui.h"
#include "ui_util.h"
#include "weapon.h"

// Builds five moderation windows on the shared GUI and turns clicks in them into server requests.
// Widget callbacks do no work themselves: they leave an action code or flag in the record, and
// mod_ui_send_pending later reads the widgets and sends the request. Replies come in through
// mod_ui_handle_message, are copied into fixed arrays of the record and then shown in list boxes,
// fields and labels. Filtered lists keep a table from visible row to array index, so a selection
// must go through that table. mod_ui_init must run before the rest, because it sets the ids that
// the other functions test.
ModUiState g_mod_ui;

namespace {

// Stands in for the line height when there is no GUI context or default font, so that the layout
// sums still have a usable number.
constexpr float kNoFontLine = 14.0f;
// Seconds, in the order of the duration combo box. duration_of uses the selected position as an
// index here, so the box must be filled from this same array.
constexpr int kDurations[] = {60, 300, 600, 3600, 86400};
constexpr int kDurationCount = static_cast<int>(sizeof kDurations / sizeof kDurations[0]);
// A position in kDurations, not a number of seconds: item 1 is 300 seconds.
constexpr int kDefaultDurationItem = 1;
constexpr int kGiveKinds = 6;     /* Weapon, Clothes, Potion, Scroll, Gold, Arrow: item types 1 to 6 */
// An item type, counted from 1, while kGiveDefaultItem is a combo box position, counted from 0.
// Position 2 is therefore type 3.
constexpr int kGiveGold = 5;
constexpr int kGiveDefaultItem = 2; /* Potion */
// One more than kGiveKinds, because the words also cover type 0, "none".
constexpr int kItemTypeWords = 7;
// Positions in edit_fields. The order is level, XP, unspent points, gold and then the six stats
// from position 4, and both the player info reply and the Apply Stats request use it.
constexpr int kLevelField = 0;
constexpr int kStatFieldFirst = 4;

/* The widgets' callbacks: each stores its action in the record the widget was built for. */
template <int Code>
void store_code(int, void *user) {
    // There is one slot, not a queue: a second click before mod_ui_send_pending runs replaces the
    // first.
    static_cast<ModUiState *>(user)->pending_action = Code;
}
// The new state passed by the check box is ignored, since self_action asks the box itself when the
// action is carried out.
template <int Code>
void store_code_toggle(int, int, void *user) {
    static_cast<ModUiState *>(user)->pending_action = Code;
}
// The value is ignored here as well and read back from the slider later. Several movements between
// two runs of mod_ui_send_pending thus end in one action with the latest value.
template <int Code>
void store_code_slider(int, double, void *user) {
    static_cast<ModUiState *>(user)->pending_action = Code;
}

// Kept apart from pending_action so that a change of kind cannot overwrite a waiting button
// action, and so that the item list can be refilled without a connection.
void mod_ui_on_give_type(int, int, void *user) { static_cast<ModUiState *>(user)->give_type_changed = 1; }

float line_height(const K_GUI_CTX *ctx) {
    return ctx && ctx->default_font ? static_cast<float>(al_get_font_line_height(ctx->default_font)) : kNoFontLine;
}

// Gives each widget id the value -1, which the id tests here read as "no widget". A new id field
// must be added here too: the memset in mod_ui_init would otherwise leave it at 0, which passes
// the "id >= 0" tests.
void reset_ids(ModUiState *m) {
    m->mod_window = m->player_list = m->btn_refresh = m->btn_mute = m->btn_kick = m->btn_ban = m->btn_unban = -1;
    m->btn_teleport = m->status_label = m->duration_combo = m->reason_field = m->filter_field = -1;
    m->log_window = m->log_list = m->log_date_field = m->btn_chat_logs = m->btn_prev = m->btn_next = -1;
    m->btn_log_refresh = -1;
    m->spawn_window = m->btn_spawns = m->spawn_list = m->spawn_filter = m->btn_go = m->btn_spawn_refresh = -1;
    m->self_window = m->btn_self_tools = m->chk_invincible = m->chk_invis_enemies = m->chk_invis_players = -1;
    m->chk_fast_travel = m->speed_slider = m->btn_regen = m->self_status = -1;
    m->edit_window = m->btn_edit_player = m->edit_label = m->btn_edit_refresh = m->btn_apply = m->inv_list = -1;
    m->btn_remove = m->btn_clear = m->give_type_combo = m->give_id_combo = m->qty_field = m->btn_give = -1;
    m->edit_status = -1;
    for (int &f : m->edit_fields) f = -1;
}

// Does nothing for a widget that could not be created or when no English text is given, so callers
// may pass a null key together with a null text.
void tip(ModUiState *m, int id, const char *key, const char *english) {
    if (id >= 0 && english) k_gui_widget_set_tooltip(m->ctx, id, loc_get_or(key, english));
}

// Passes the record as the callback's user data, which is what store_code casts back. A callback
// given here must therefore expect a ModUiState.
int button(ModUiState *m, int window, const char *key, const char *english, float x, float y, float w, float h,
           K_GUI_CLICK_FN fn, const char *tip_key, const char *tip_text) {
    const int id = k_gui_add_button(m->ctx, window, loc_get_or(key, english), x, y, w, h, K_GUI_SHAPE_ROUNDED, fn, m);
    tip(m, id, tip_key, tip_text);
    return id;
}

// Registers no change callback, so typed text is noticed by reading the field: the filters are
// polled in mod_ui_refresh_filters and the other fields are read when an action needs them.
int text_field(ModUiState *m, int window, float x, float y, float w, float h, size_t max, const char *hint_key,
               const char *hint, const char *tip_key, const char *tip_text) {
    const int id = k_gui_add_textarea(m->ctx, window, x, y, w, h, 0, max, nullptr, nullptr);
    if (id >= 0 && hint) k_gui_textarea_set_placeholder(m->ctx, id, loc_get_or(hint_key, hint));
    tip(m, id, tip_key, tip_text);
    return id;
}

// A null key shows the English text as it stands, without a translation lookup.
int add_label(ModUiState *m, int window, const char *key, const char *english, float x, float y, float w, float h) {
    return k_gui_add_label(m->ctx, window, key ? loc_get_or(key, english) : english, x, y, w, h, K_GUI_ALIGN_LEFT);
}

// Returns the negative id after logging a failure. The builders then stop at once, which leaves
// that window's widget ids at -1 for the later checks to skip.
int add_window(ModUiState *m, const char *key, const char *english, float x, float y, float w, float h) {
    const int id = k_gui_add_window(m->ctx, loc_get_or(key, english), x, y, w, h);
    if (id < 0) k_log(LOG_ERR, "mod_ui: cannot create the window %s", english);
    return id;
}

/* ------------------------------------------------------------------ building */

void build_moderation(ModUiState *m, float L) {
    // The row pitch c is the line height plus 16. The duration row d starts 10 below the larger of
    // two edges: the top of the tenth button, 10 + 9c, and the bottom of the player list, c + 204.
    // With a line height of 14, c is 30, the edges are 280 and 234, and d is 290. Adding a button
    // or changing the list height means redoing this sum.
    const float c = L + 16, d = std::max(9 * L + 154, L + 220) + 10;
    const int w = m->mod_window =
        add_window(m, "ui.win.moderation", "Moderation", 20, 60, 430, (4 * L + 24) + (d + 2 * c) + 20);
    if (w < 0) return;
    add_label(m, w, "ui.mod_ui.filter_label", "Filter:", 10, 10, 58, c - 10);
    m->filter_field = text_field(m, w, 70, 10, 190, c - 10, MOD_UI_FILTER_MAX, "ui.mod_ui.hint_filter",
                                 "type to narrow the player list", "ui.mod_ui.tip_filter",
                                 "Show only the connected players whose name contains what you type.");
    m->player_list = k_gui_add_listbox(m->ctx, w, 10, c + 4, 250, 200, K_GUI_SELECT_SINGLE, nullptr, nullptr);
    tip(m, m->player_list, "ui.mod_ui.tip_players",
        "Connected players. Every action on the right applies to the one selected here.");
    // One button of the right-hand column. The pointer says which id of the record receives the
    // new widget, so the loop below can create the whole column.
    struct Column {
        int *id;
        const char *key, *english;
        K_GUI_CLICK_FN fn;
        const char *tip_key, *tip_text;
    };
    const Column column[] = {
        {&m->btn_refresh, "ui.mod_ui.btn_refresh", "Refresh", store_code<MOD_ACT_REFRESH_PLAYERS>,
         "ui.mod_ui.tip_refresh", "Reload the list of connected players."},
        {&m->btn_mute, "ui.mod_ui.btn_mute", "Mute", store_code<MOD_ACT_MUTE>, "ui.mod_ui.tip_mute",
         "Stop the selected player from chatting for the duration below. The reason is shown to them."},
        {&m->btn_kick, "ui.mod_ui.btn_kick", "Kick", store_code<MOD_ACT_KICK>, "ui.mod_ui.tip_kick",
         "Disconnect the selected player. They can log back in at once."},
        {&m->btn_ban, "ui.mod_ui.btn_ban", "Ban", store_code<MOD_ACT_BAN>, "ui.mod_ui.tip_ban",
         "Refuse the selected player's account for the duration below."},
        {&m->btn_unban, "ui.mod_ui.btn_unban", "Unban", store_code<MOD_ACT_UNBAN>, "ui.mod_ui.tip_unban",
         "Lift a ban on the selected player."},
        {&m->btn_teleport, "ui.mod_ui.btn_teleport", "Teleport To", store_code<MOD_ACT_TELEPORT_TO>,
         "ui.mod_ui.tip_teleport", "Move yourself to where the selected player is standing."},
        {&m->btn_chat_logs, "ui.mod_ui.btn_chat_logs", "Chat Logs", store_code<MOD_ACT_CHAT_LOGS>,
         "ui.mod_ui.tip_log_open", "Open the chat-log viewer to read what was said on a given day."},
        {&m->btn_spawns, "ui.mod_ui.btn_spawns", "Spawns...", store_code<MOD_ACT_SPAWNS>, "ui.mod_ui.tip_open_spawns",
         "Open the spawn browser: find, inspect and remove spawned entities."},
        {&m->btn_self_tools, "ui.mod_ui.btn_self_tools", "Self Tools...", store_code<MOD_ACT_SELF_TOOLS>,
         "ui.mod_ui.tip_open_self_tools", "Your own moderator tools: god mode, invisibility and fast travel."},
        {&m->btn_edit_player, "ui.mod_ui.btn_edit_player", "Edit Player...", store_code<MOD_ACT_EDIT_PLAYER>,
         "ui.mod_ui.tip_open_edit_player", "Edit the selected player's level, XP, stats, gold and inventory."},
    };
    float y = 10;
    // Table order is the order on screen, from the top down. With a pitch of 30 the tenth button
    // starts at 280 and ends at 304, above the status label at 350.
    for (const Column &b : column) {
        *b.id = button(m, w, b.key, b.english, 270, y, 140, c - 6, b.fn, b.tip_key, b.tip_text);
        y += c;
    }
    add_label(m, w, "ui.mod_ui.duration_label", "Duration:", 10, d, 86, c - 10);
    m->duration_combo = k_gui_add_combobox(m->ctx, w, 98, d, 157, c - 10, nullptr, nullptr);
    // The items are added in array order because duration_of goes from position back to seconds.
    // The text in the box is for display and is not parsed.
    for (int seconds : kDurations) {
        char text[16];
        snprintf(text, sizeof text, "%d", seconds);
        k_gui_combobox_add_item(m->ctx, m->duration_combo, text);
    }
    k_gui_combobox_set_selected(m->ctx, m->duration_combo, kDefaultDurationItem);
    tip(m, m->duration_combo, "ui.mod_ui.tip_duration", "How long a mute or ban lasts, in seconds. 86400 is one day.");
    add_label(m, w, "ui.mod_ui.reason_label", "Reason:", 10, d + c, 80, c - 10);
    m->reason_field = text_field(m, w, 95, d + c, 165, c - 10, MOD_UI_REASON_MAX, "ui.mod_ui.hint_reason",
                                 "why \u2014 shown to the player", "ui.mod_ui.tip_reason",
                                 "The reason sent to the player and written to the moderation log. Say what they did.");
    // Starts empty and is filled by handle_action_result. It sits two rows below d because it is
    // wide enough to run under the button column, which reaches further down than the duration
    // row.
    m->status_label = k_gui_add_label(m->ctx, w, "", 10, d + 2 * c, 400, 4 * L + 24, K_GUI_ALIGN_BLOCK);
}

void build_chat_log(ModUiState *m, float L) {
    const int w = m->log_window = add_window(m, "ui.win.chat_log_viewer", "Chat Log Viewer", 460, 60, 420, L + 326);
    if (w < 0) return;
    add_label(m, w, "ui.mod_ui.date_label", "Date:", 10, 10, 50, L + 6);
    m->log_date_field = text_field(m, w, 65, 10, 120, L + 6, MOD_UI_DATE_FIELD_MAX, "ui.mod_ui.hint_date", "YYYY-MM-DD",
                                   "ui.mod_ui.tip_date", "Which day's chat log to read, as YYYY-MM-DD.");
    m->btn_prev = button(m, w, "ui.mod_ui.btn_prev", "Prev", 200, 10, 60, L + 6, store_code<MOD_ACT_LOG_PREV>,
                         "ui.mod_ui.tip_log_prev", "The previous page of log lines.");
    m->btn_next = button(m, w, "ui.mod_ui.btn_next", "Next", 265, 10, 60, L + 6, store_code<MOD_ACT_LOG_NEXT>,
                         "ui.mod_ui.tip_log_next", "The next page of log lines.");
    m->btn_log_refresh =
        button(m, w, "ui.mod_ui.btn_log_refresh", "Refresh", 330, 10, 80, L + 6, store_code<MOD_ACT_LOG_REFRESH>,
               "ui.mod_ui.tip_log_refresh", "Re-read the log for the date in the field, from the top.");
    // The list starts 10 below the date row and ends at the line height plus 306, which leaves 20
    // of the window's height under it. Changing the 280 means changing the window height as well.
    m->log_list = k_gui_add_listbox(m->ctx, w, 10, L + 26, 390, 280, K_GUI_SELECT_SINGLE, nullptr, nullptr);
    tip(m, m->log_list, "ui.mod_ui.tip_log_lines", "Chat lines for the chosen day, one page at a time.");
}

void build_spawns(ModUiState *m, float L) {
    const int w = m->spawn_window =
        add_window(m, "ui.win.teleport_spawns", "Teleport \u2014 Spawns", 860, 60, 480, 3 * L + 436);
    if (w < 0) return;
    add_label(m, w, "ui.mod_ui.spawn_header", "Select a destination, then click Go.", 10, 8, 460, L + 6);
    add_label(m, w, "ui.mod_ui.filter_label", "Filter:", 10, L + 20, 60, L + 6);
    m->spawn_filter = text_field(m, w, 72, L + 20, 320, L + 6, MOD_UI_FILTER_MAX, "ui.mod_ui.hint_spawn_filter",
                                 "type to narrow the destinations", "ui.mod_ui.tip_spawn_filter",
                                 "Show only the destinations whose name contains what you type.");
    m->btn_spawn_refresh =
        button(m, w, "ui.mod_ui.btn_spawn_refresh", "Refresh", 404, L + 20, 70, L + 6, store_code<MOD_ACT_SPAWN_REFRESH>,
               "ui.mod_ui.tip_spawn_refresh", "Ask the server for the destination list again.");
    m->spawn_list = k_gui_add_listbox(m->ctx, w, 10, 2 * L + 36, 460, 340, K_GUI_SELECT_SINGLE, nullptr, nullptr);
    tip(m, m->spawn_list, "ui.mod_ui.tip_spawns", "Known spawn points and landmarks. Select one, then Go.");
    m->btn_go = button(m, w, "ui.mod_ui.btn_spawn_go", "Go", 360, 2 * L + 386, 110, L + 10, store_code<MOD_ACT_SPAWN_GO>,
                       "ui.mod_ui.tip_spawn_go", "Teleport yourself to the selected destination.");
    // Makes mod_ui_refresh_filters fill the list the first time it finds this window open.
    m->spawns_dirty = 1;
}

void build_self_tools(ModUiState *m, float L) {
    const int w = m->self_window =
        add_window(m, "ui.win.self_tools", "Self Tools \u2014 Admin / Mod", 260, 60, 360, 8 * L + 142);
    if (w < 0) return;
    const float h = L + 6;
    add_label(m, w, "ui.mod_ui.self_tools_header", "Session-only self-buffs (admin/mod).", 10, 10, 340, h);
    // One check box: where its id goes, its place, its starting state from the record and the
    // callback that stores its action.
    struct Check {
        int *id;
        float y, width;
        const char *key, *english;
        int checked;
        K_GUI_TOGGLE_FN fn;
        const char *tip_key, *tip_text;
    };
    // Rows are one line height plus 14 apart: with a line height of 14 they start at 38, 66, 94
    // and 122. The fourth box is narrower because the speed slider shares its row.
    const Check checks[] = {
        {&m->chk_invincible, L + 24, 340, "ui.mod_ui.chk_invincible", "Invincible (absorbs all damage)", m->invincible,
         store_code_toggle<MOD_ACT_INVINCIBLE>, "ui.mod_ui.tip_invincible",
         "You take no damage from anything. Lasts for this session only."},
        {&m->chk_invis_enemies, 2 * L + 38, 340, "ui.mod_ui.chk_invis_enemies",
         "Invisible to enemies (mobs de-aggro + ignore)", m->invis_enemies, store_code_toggle<MOD_ACT_INVIS_ENEMIES>,
         "ui.mod_ui.tip_invis_enemies", "Monsters lose track of you and will not attack. Lasts for this session only."},
        {&m->chk_invis_players, 3 * L + 52, 340, "ui.mod_ui.chk_invis_players",
         "Invisible to other players (bypasses Detect)", m->invis_players, store_code_toggle<MOD_ACT_INVIS_PLAYERS>,
         "ui.mod_ui.tip_invis_players",
         "Other players cannot see you, even with a Detect effect. Lasts for this session only."},
        {&m->chk_fast_travel, 4 * L + 66, 120, "ui.mod_ui.chk_fast_travel", "Fast travel", m->fast_travel,
         store_code_toggle<MOD_ACT_FAST_TRAVEL>, "ui.mod_ui.tip_fast_travel",
         "Walk at the multiplier on the right instead of normal speed."},
    };
    for (const Check &c : checks) {
        *c.id = k_gui_add_checkbox(m->ctx, w, loc_get_or(c.key, c.english), 10, c.y, c.width, h, c.checked, c.fn, m);
        tip(m, *c.id, c.tip_key, c.tip_text);
    }
    // Starts at the record's speed, so mod_ui_init has to set that before this builder runs.
    // slider_speed clamps to the same two limits when it reads the value back.
    m->speed_slider = k_gui_add_slider(m->ctx, w, 135, 4 * L + 66, 155, h, MOD_UI_SPEED_MIN, MOD_UI_SPEED_MAX, m->speed,
                                       0, store_code_slider<MOD_ACT_SPEED>, m);
    k_gui_slider_set_step(m->ctx, m->speed_slider, 1);
    k_gui_slider_set_value_format(m->ctx, m->speed_slider, "\u00d7 %.0f");
    k_gui_slider_set_show_value(m->ctx, m->speed_slider, 1);
    tip(m, m->speed_slider, "ui.mod_ui.tip_fast_travel_mult", "How many times normal walking speed fast travel gives you.");
    m->btn_regen = button(m, w, "ui.mod_ui.btn_regen_map_views", "Regenerate Map Views", 10, 5 * L + 80, 340, h,
                          store_code<MOD_ACT_REGEN_MAP_VIEWS>, "ui.mod_ui.tip_regen_map_views",
                          "Re-scan every overworld and re-send the whole-map pictures to the players who own that map. "
                          "Use after editing the world; it takes a while.");
    // The id is kept because self_action replaces this text once a map view request has been
    // issued.
    m->self_status = add_label(m, w, "ui.mod_ui.self_tools_status", "Toggles are session-only. Logout clears them all.",
                               10, 6 * L + 94, 340, h);
}

// Declared ahead because build_editor fills the item list once, while the function itself belongs
// with the other list code below.
void fill_give_list(ModUiState *m);

void build_editor(ModUiState *m, float L) {
    const int w = m->edit_window = add_window(m, "ui.win.edit_player", "Edit Player", 80, 80, 520, 11 * L + 342);
    if (w < 0) return;
    // r is the height of a text row and b that of a button, 4 more. The rows below are placed by
    // sums of the line height, so a larger font moves them down instead of making them overlap.
    const float r = L + 6, b = r + 4;
    m->edit_label = add_label(m, w, "ui.mod_ui.edit_no_player", "Editing: (no player selected)", 10, 10, 414, r);
    m->btn_edit_refresh =
        button(m, w, "ui.mod_ui.btn_edit_refresh", "Refresh", 430, 10, 80, b, store_code<MOD_ACT_EDIT_REFRESH>,
               "ui.mod_ui.tip_edit_refresh",
               "Re-read the selected player's live values into the fields below, discarding your edits.");
    struct Field {
        float x, y;
        const char *key, *english;
        size_t max;
        const char *hint_key, *hint, *tip_key, *tip_text;
    };
    // Matches mod_ui_parse_field, which turns a blank field into 0, so an emptied field is sent as
    // 0 and not left out of the request.
    const char *stat_hint = "value \u2014 blank sets 0";
    // The position in this table is the field's meaning: handle_player_info writes the reply's
    // values by the same index, and Apply Stats sends v[0] to v[9] in this order. Rows may be
    // moved on screen through x and y, but reordering the entries would put values under the wrong
    // names.
    const Field fields[MOD_UI_EDIT_FIELDS] = {
        {10, L + 22, "ui.mod_ui.edit_level", "Level:", MOD_UI_VALUE_FIELD_MAX, "ui.mod_ui.hint_edit_level",
         "level \u2014 blank sets 0", "ui.mod_ui.tip_edit_level",
         "Character level. Set XP to match, or the XP bar reads as empty."},
        {178, L + 22, "ui.mod_ui.edit_xp", "XP:", MOD_UI_VALUE_FIELD_MAX, "ui.mod_ui.hint_edit_xp",
         "XP \u2014 blank sets 0", "ui.mod_ui.tip_edit_xp",
         "Total experience. Below the floor for the level above, the XP bar shows as empty."},
        {346, L + 22, "ui.mod_ui.edit_distpts", "DistPts:", MOD_UI_VALUE_FIELD_MAX, "ui.mod_ui.hint_edit_dist",
         "points \u2014 blank sets 0", "ui.mod_ui.tip_edit_dist", "Unspent stat points the player still has to distribute."},
        {10, 2 * L + 34, "ui.mod_ui.edit_gold", "Gold:", MOD_UI_VALUE_FIELD_MAX, "ui.mod_ui.hint_edit_gold",
         "gold \u2014 blank sets 0", "ui.mod_ui.tip_edit_gold", "Money carried, in gold."},
        {10, 3 * L + 46, "ui.mod_ui.edit_str", "STR:", MOD_UI_STAT_FIELD_MAX, "ui.mod_ui.hint_edit_stat", stat_hint,
         nullptr, nullptr},
        {178, 3 * L + 46, "ui.mod_ui.edit_dex", "DEX:", MOD_UI_STAT_FIELD_MAX, "ui.mod_ui.hint_edit_stat", stat_hint,
         nullptr, nullptr},
        {346, 3 * L + 46, "ui.mod_ui.edit_con", "CON:", MOD_UI_STAT_FIELD_MAX, "ui.mod_ui.hint_edit_stat", stat_hint,
         nullptr, nullptr},
        {10, 4 * L + 58, "ui.mod_ui.edit_int", "INT:", MOD_UI_STAT_FIELD_MAX, "ui.mod_ui.hint_edit_stat", stat_hint,
         nullptr, nullptr},
        {178, 4 * L + 58, "ui.mod_ui.edit_wis", "WIS:", MOD_UI_STAT_FIELD_MAX, "ui.mod_ui.hint_edit_stat", stat_hint,
         nullptr, nullptr},
        {346, 4 * L + 58, "ui.mod_ui.edit_cha", "CHA:", MOD_UI_STAT_FIELD_MAX, "ui.mod_ui.hint_edit_stat", stat_hint,
         nullptr, nullptr},
    };
    // Each label is 76 wide with an 82 wide field right after it, 158 together, which fits the
    // column pitch of 168 (10, 178, 346).
    for (int i = 0; i < MOD_UI_EDIT_FIELDS; ++i) {
        const Field &f = fields[i];
        add_label(m, w, f.key, f.english, f.x, f.y, 76, r);
        m->edit_fields[i] = text_field(m, w, f.x + 76, f.y, 82, r, f.max, f.hint_key, f.hint, f.tip_key, f.tip_text);
        // The six stats have no tooltip in the table and take theirs from the stat window's texts.
        // Field 4 asks for stat 0 and field 9 for stat 5, so the stats must stay last and in that
        // order.
        if (i >= kStatFieldFirst && m->edit_fields[i] >= 0) {
            const char *stat_tip = stat_ui_stat_tooltip(i - kStatFieldFirst);
            if (stat_tip && *stat_tip) k_gui_widget_set_tooltip(m->ctx, m->edit_fields[i], stat_tip);
        }
    }
    m->btn_apply = button(m, w, "ui.mod_ui.btn_apply_stats", "Apply Stats", 370, 5 * L + 70, 140, b,
                          store_code<MOD_ACT_APPLY_STATS>, "ui.mod_ui.tip_edit_apply",
                          "Send every field above to the server. The change is immediate and saved.");
    add_label(m, w, "ui.mod_ui.inventory_header", "Inventory:", 10, 6 * L + 86, 500, r);
    m->inv_list = k_gui_add_listbox(m->ctx, w, 10, 7 * L + 94, 500, 170, K_GUI_SELECT_SINGLE, nullptr, nullptr);
    tip(m, m->inv_list, "ui.mod_ui.tip_edit_inventory",
        "What the player is carrying. Select a line to remove that one slot.");
    m->btn_remove = button(m, w, "ui.mod_ui.btn_remove_selected", "Remove Selected", 10, 7 * L + 270, 150, b,
                           store_code<MOD_ACT_REMOVE_SLOT>, "ui.mod_ui.tip_edit_remove_slot",
                           "Delete the selected inventory slot.");
    m->btn_clear = button(m, w, "ui.mod_ui.btn_clear_inventory", "Clear Inventory", 166, 7 * L + 270, 150, b,
                          store_code<MOD_ACT_CLEAR_INVENTORY>, "ui.mod_ui.tip_edit_clear_inv",
                          "Delete everything the player is carrying. This cannot be undone.");
    // The row for giving items: kind, item, quantity and button side by side, starting 16 below
    // the bottom of the row height used for the line above it.
    const float gy = 8 * L + 286;
    m->give_type_combo = k_gui_add_combobox(m->ctx, w, 10, gy, 100, r, mod_ui_on_give_type, m);
    // The order is fixed by the item types: give_kind adds 1 to the position, so Weapon at
    // position 0 is type 1 and Arrow at position 5 is type 6.
    const char *const kinds[kGiveKinds][2] = {
        {"ui.mod_ui.give_type_weapon", "Weapon"}, {"ui.mod_ui.give_type_clothes", "Clothes"},
        {"ui.mod_ui.give_type_potion", "Potion"}, {"ui.mod_ui.give_type_scroll", "Scroll"},
        {"ui.mod_ui.give_type_gold", "Gold"},     {"ui.mod_ui.give_type_arrow", "Arrow"},
    };
    for (const auto &k : kinds) k_gui_combobox_add_item(m->ctx, m->give_type_combo, loc_get_or(k[0], k[1]));
    // Must come before fill_give_list, which reads the selected kind to decide which definitions
    // to offer.
    k_gui_combobox_set_selected(m->ctx, m->give_type_combo, kGiveDefaultItem);
    tip(m, m->give_type_combo, "ui.mod_ui.tip_give_type", "Kind of item to give. It decides what the list beside it offers.");
    m->give_id_combo = k_gui_add_combobox(m->ctx, w, 116, gy, 190, r, nullptr, nullptr);
    tip(m, m->give_id_combo, "ui.mod_ui.tip_give_id", "Which item to give, from the definitions loaded for the chosen kind.");
    // Called directly because both combo boxes exist by now. Later changes of kind reach it
    // through give_type_changed.
    fill_give_list(m);
    m->qty_field = text_field(m, w, 312, gy, 60, r, MOD_UI_QTY_FIELD_MAX, "ui.mod_ui.hint_give_qty", "how many",
                              "ui.mod_ui.tip_give_qty", "How many to give. Only stackable items take more than 1.");
    k_gui_textarea_set_text(m->ctx, m->qty_field, "1");
    m->btn_give = button(m, w, "ui.mod_ui.btn_give", "Give", 378, gy, 132, b, store_code<MOD_ACT_GIVE>,
                         "ui.mod_ui.tip_give_item", "Put the chosen item into the player's bag. It fails if they have no room.");
    m->edit_status = k_gui_add_label(m->ctx, w, "", 10, 9 * L + 302, 500, 2 * L + 12, K_GUI_ALIGN_BLOCK);
}

/* ------------------------------------------------------------------ lists */

void fill_player_list(ModUiState *m) {
    // Rebuilds the visible rows from the stored players and the filter text, without asking the
    // server. Because the list is cleared first, row numbers taken before this call no longer
    // apply.
    if (!m->ctx || m->player_list < 0) return;
    k_gui_listbox_clear(m->ctx, m->player_list);
    m->player_row_count = 0;
    const char *filter = k_gui_textarea_get_text(m->ctx, m->filter_field);
    for (int i = 0; i < m->player_count && m->player_row_count < MOD_UI_PLAYERS_MAX; ++i) {
        const ModPlayerRow &p = m->players[i];
        if (!ui_util_filter_match(p.name, filter)) continue;
        // The row text is indexed by player, not by visible row. handle_player_list formats it
        // once per reply, and refiltering just picks from it.
        k_gui_listbox_add_item(m->ctx, m->player_list, m->player_row_text[i]);
        // Records which player a visible row stands for. If players 1 and 4 of five match, the
        // table holds 1 and 4, and selecting row 1 leads to player 4. It must grow in step with
        // the list box items.
        m->player_rows[m->player_row_count++] = i;
    }
}

// Works as fill_player_list does, with spawn_rows leading from the visible row to the stored
// destination. Go depends on that table, so whatever changes the spawns array must cause a refill.
void fill_spawn_list(ModUiState *m) {
    if (!m->ctx || m->spawn_list < 0) return;
    k_gui_listbox_clear(m->ctx, m->spawn_list);
    m->spawn_row_count = 0;
    const char *filter = k_gui_textarea_get_text(m->ctx, m->spawn_filter);
    for (int i = 0; i < m->spawn_count && m->spawn_row_count < MOD_UI_SPAWNS_MAX; ++i) {
        if (!ui_util_filter_match(m->spawns[i].name, filter)) continue;
        k_gui_listbox_add_item(m->ctx, m->spawn_list, m->spawns[i].name);
        m->spawn_rows[m->spawn_row_count++] = i;
    }
}

// Turns the combo box position into an item type from 1 to 6: position 2 gives 3. Without a
// context or a valid selection the answer is type 1, weapon.
int give_kind(const ModUiState *m) {
    const int sel = m->ctx ? k_gui_combobox_get_selected(m->ctx, m->give_type_combo) : -1;
    return sel >= 0 && sel < kGiveKinds ? sel + 1 : 1;
}

// Adds the ids of one definition table through its count and get functions, so the item kinds can
// share the loop. Null definitions and blank ids are skipped, which means a position in the box
// need not be the definition's index; editor_action therefore sends the item's text.
template <typename Def>
void add_ids(ModUiState *m, int (*count)(), const Def *(*get)(int)) {
    for (int i = 0; i < count(); ++i)
        if (const Def *d = get(i); d && d->id[0]) k_gui_combobox_add_item(m->ctx, m->give_id_combo, d->id);
}

// Replaces the items on offer with those of the selected kind. Gold has no definitions and gets
// one line of hint text instead, which editor_action must not send as an item id.
void fill_give_list(ModUiState *m) {
    if (!m->ctx || m->give_id_combo < 0) return;
    k_gui_combobox_clear(m->ctx, m->give_id_combo);
    switch (give_kind(m)) {
    case 2: add_ids(m, clothes_defs_count, clothes_def_get); break;
    case 3: add_ids(m, potion_defs_count, potion_def_get); break;
    case 4: add_ids(m, scroll_defs_count, scroll_def_get); break;
    case kGiveGold:
        k_gui_combobox_add_item(m->ctx, m->give_id_combo, loc_get_or("ui.mod_ui.give_money_hint", "(amount = Qty)"));
        break;
    case 6: add_ids(m, arrow_defs_count, arrow_def_get); break;
    default: add_ids(m, weapon_defs_count, weapon_def_get); break;
    }
    // Clearing the box removed the former choice, so the first item is chosen again and Give has a
    // selection to work with.
    k_gui_combobox_set_selected(m->ctx, m->give_id_combo, 0);
}

// Goes from the selected row through player_rows to the stored player and checks both steps,
// returning null when nothing usable is selected. The pointer leads into the players array, which
// the next player list reply overwrites, so use it at once and do not keep it.
const ModPlayerRow *selected_player(const ModUiState *m) {
    if (!m->ctx || m->player_list < 0 || m->player_count <= 0) return nullptr;
    const int row = k_gui_listbox_get_selected(m->ctx, m->player_list);
    if (row < 0 || row >= m->player_row_count) return nullptr;
    const int index = m->player_rows[row];
    return index >= 0 && index < m->player_count ? &m->players[index] : nullptr;
}

/* ------------------------------------------------------------------ requests */

void send(NETWORK *netw, int type, std::initializer_list<int> ints, std::initializer_list<double> dbls = {},
          std::initializer_list<const char *> strs = {}) {
    // A request that cannot be sent is logged and dropped. There is no retry and the caller is not
    // told, so state changed along with a send stays changed.
    if (!msg_send_request(netw, type, ints, dbls, strs)) k_log(LOG_WARNING, "mod_ui: request %d not sent", type);
}

// Gives an empty string when there is no context or field, which lets callers look at the first
// character without a null check of their own.
const char *field_text(const ModUiState *m, int id) { return m->ctx && id >= 0 ? k_gui_textarea_get_text(m->ctx, id) : ""; }

void set_label(const ModUiState *m, int id, const char *text) {
    if (m->ctx && id >= 0) k_gui_label_set_text(m->ctx, id, text);
}

void show_window(ModUiState *m, int window, int *open, int on) {
    *open = on;
    // The open flag has been stored by this point, so it follows the request even when there is no
    // window to show.
    if (!m->ctx || window < 0) return;
    if (on) {
        k_gui_open_window(m->ctx, window);
        // A window that is opened is also brought to the front, so it does not come up hidden
        // behind another one.
        k_gui_raise_window(m->ctx, window);
    } else {
        k_gui_close_window(m->ctx, window);
    }
}

// Reads the duration through the combo box position: position 1 gives 300 seconds. With no valid
// selection the default constant is used.
int duration_of(const ModUiState *m) {
    const int sel = m->ctx ? k_gui_combobox_get_selected(m->ctx, m->duration_combo) : -1;
    return sel >= 0 && sel < kDurationCount ? kDurations[sel] : MOD_UI_DEFAULT_DURATION;
}

// Handles the codes from mute to teleport for the selected player and does nothing without a
// selection. The player is named by p->name in the request, so a list that has changed order on
// the server does not matter.
void player_action(ModUiState *m, NETWORK *netw, int code) {
    const ModPlayerRow *p = selected_player(m);
    if (!p) return;
    const int duration = duration_of(m);
    const char *reason = field_text(m, m->reason_field);
    switch (code) {
    case MOD_ACT_MUTE: send(netw, MSG_MOD_MUTE, {duration}, {}, {p->name}); break;
    case MOD_ACT_KICK: send(netw, MSG_MOD_KICK, {}, {}, {p->name, reason}); break;
    case MOD_ACT_BAN: send(netw, MSG_MOD_BAN, {duration}, {}, {p->name, reason}); break;
    case MOD_ACT_UNBAN: send(netw, MSG_MOD_UNBAN, {}, {}, {p->name}); break;
    // Reached for teleport alone, because mod_ui_send_pending passes just the codes from mute to
    // teleport. A new code added inside that range needs its own case, or it would teleport.
    default: send(netw, MSG_MOD_TELEPORT_TO_PLAYER, {}, {}, {p->name}); break;
    }
}

// Asks for one page starting at log_offset, so callers must set the offset before calling.
void request_log_page(ModUiState *m, NETWORK *netw, const char *date) {
    send(netw, MSG_MOD_CHAT_LOG_REQUEST, {m->log_offset, MOD_UI_LOG_PAGE}, {}, {date});
}

void chat_log_action(ModUiState *m, NETWORK *netw, int code) {
    char today[16];
    mod_ui_today(today, sizeof today);
    switch (code) {
    case MOD_ACT_CHAT_LOGS:
        // The same button opens and closes the viewer. Closing sends nothing.
        if (m->log_open) {
            show_window(m, m->log_window, &m->log_open, 0);
            return;
        }
        show_window(m, m->log_window, &m->log_open, 1);
        if (!field_text(m, m->log_date_field)[0] && m->log_date_field >= 0)
            k_gui_textarea_set_text(m->ctx, m->log_date_field, today);
        m->log_offset = 0;
        request_log_page(m, netw, today);
        break;
    case MOD_ACT_LOG_PREV:
        // On the first page there is nothing earlier, so no request is sent.
        if (m->log_offset < 1) return;
        m->log_offset = std::max(0, m->log_offset - MOD_UI_LOG_PAGE);
        request_log_page(m, netw, field_text(m, m->log_date_field));
        break;
    case MOD_ACT_LOG_NEXT:
        // log_total comes from the last reply. Were a page 50 lines and the total 100, offset 0
        // could move on to 50, but at 50 the test 100 >= 100 stops it. Before the first reply the
        // total is 0 and Next does nothing.
        if (m->log_offset + MOD_UI_LOG_PAGE >= m->log_total) return;
        m->log_offset += MOD_UI_LOG_PAGE;
        request_log_page(m, netw, field_text(m, m->log_date_field));
        break;
    default: { /* Refresh */
        const char *typed = field_text(m, m->log_date_field);
        // Reading again starts at the first page, since an offset from another day's log might lie
        // past the end of this one.
        m->log_offset = 0;
        request_log_page(m, netw, typed[0] ? typed : today);
        break;
    }
    }
}

void spawn_action(ModUiState *m, NETWORK *netw, int code) {
    if (code == MOD_ACT_SPAWNS) {
        if (m->spawns_open) {
            show_window(m, m->spawn_window, &m->spawns_open, 0);
            return;
        }
        show_window(m, m->spawn_window, &m->spawns_open, 1);
        // The stored destinations are shown again while the reply is on its way:
        // mod_ui_refresh_filters sees the flag and refills the list.
        m->spawns_dirty = 1;
        send(netw, MSG_MOD_SPAWN_LIST_REQUEST, {});
    } else if (code == MOD_ACT_SPAWN_REFRESH) {
        send(netw, MSG_MOD_SPAWN_LIST_REQUEST, {});
    } else if (m->ctx && m->spawn_list >= 0) { /* Go */
        const int row = k_gui_listbox_get_selected(m->ctx, m->spawn_list);
        if (row < 0 || row >= m->spawn_row_count) return;
        // The row is a position in the filtered list, so it is translated before the destination
        // is read. The destination's id goes to the server, not its place in the local array.
        const int index = m->spawn_rows[row];
        if (index >= 0 && index < m->spawn_count) send(netw, MSG_MOD_TELEPORT_TO_SPAWN, {}, {}, {m->spawns[index].id});
    }
}

// Callers check the context and the slider id first. The clamp keeps the stored and sent speed
// inside the limits whatever the widget reports.
float slider_speed(const ModUiState *m) {
    const double v = k_gui_slider_get_value(m->ctx, m->speed_slider);
    return static_cast<float>(std::clamp(v, static_cast<double>(MOD_UI_SPEED_MIN), static_cast<double>(MOD_UI_SPEED_MAX)));
}

// Reads the widget's present state, stores it in the record and sends it. The record changes at
// once and does not wait for a reply.
void self_action(ModUiState *m, NETWORK *netw, int code) {
    // A missing context or check box counts as unchecked, so the value sent is 0 or 1.
    const auto checked = [m](int id) { return m->ctx && id >= 0 && k_gui_checkbox_is_checked(m->ctx, id) ? 1 : 0; };
    switch (code) {
    case MOD_ACT_SELF_TOOLS: show_window(m, m->self_window, &m->self_open, !m->self_open); break;
    case MOD_ACT_INVINCIBLE:
        m->invincible = checked(m->chk_invincible);
        send(netw, MSG_MOD_SELF_TOGGLE, {MOD_SELF_INVINCIBLE, m->invincible}, {0.0});
        // Local copy of the same switch, set here without waiting for the server to answer.
        m->god_mode = m->invincible;
        break;
    case MOD_ACT_INVIS_ENEMIES:
        m->invis_enemies = checked(m->chk_invis_enemies);
        send(netw, MSG_MOD_SELF_TOGGLE, {MOD_SELF_INVIS_ENEMIES, m->invis_enemies}, {0.0});
        break;
    case MOD_ACT_INVIS_PLAYERS:
        m->invis_players = checked(m->chk_invis_players);
        send(netw, MSG_MOD_SELF_TOGGLE, {MOD_SELF_INVIS_PLAYERS, m->invis_players}, {0.0});
        break;
    case MOD_ACT_FAST_TRAVEL:
        m->fast_travel = checked(m->chk_fast_travel);
        // The slider is read again when the box is switched, so a speed chosen while fast travel
        // was off is sent along with it.
        if (m->ctx && m->speed_slider >= 0) m->speed = slider_speed(m);
        send(netw, MSG_MOD_SELF_TOGGLE, {MOD_SELF_FAST_TRAVEL, m->fast_travel}, {static_cast<double>(m->speed)});
        break;
    case MOD_ACT_SPEED:
        if (m->ctx && m->speed_slider >= 0) m->speed = slider_speed(m);
        // While fast travel is off a slider movement is just remembered. While it is on, the
        // toggle is sent again with state 1 to carry the new speed.
        if (m->fast_travel == 1) send(netw, MSG_MOD_SELF_TOGGLE, {MOD_SELF_FAST_TRAVEL, 1}, {static_cast<double>(m->speed)});
        break;
    default: /* Regenerate Map Views */
        send(netw, MSG_MOD_REGEN_MAP_VIEWS, {});
        set_label(m, m->self_status, loc_get_or("ui.mod_ui.regen_map_views_sent", "Map views regenerating on the server..."));
        break;
    }
}

// Emptying the fields also drops edit_loaded, so that Apply Stats cannot send the blanks as zeros
// before a reply has filled them again.
void clear_edit_fields(ModUiState *m) {
    for (int id : m->edit_fields)
        if (m->ctx && id >= 0) k_gui_textarea_set_text(m->ctx, id, "");
    m->edit_loaded = 0;
}

// Opens or closes the editor and, on opening, picks its player. With no selection in the player
// list, or with the same player selected, the earlier name and field texts stay and the values are
// asked for again.
void open_editor(ModUiState *m, NETWORK *netw) {
    if (m->edit_open) {
        show_window(m, m->edit_window, &m->edit_open, 0);
        return;
    }
    if (const ModPlayerRow *p = selected_player(m); p && p->name[0] && strcmp(p->name, m->edit_name) != 0) {
        /* Another player: the fields still hold the previous one's values, which an early Apply
           would write onto this one. */
        k_str_copy(m->edit_name, sizeof m->edit_name, p->name);
        clear_edit_fields(m);
        m->inv_count = 0;
        if (m->ctx && m->inv_list >= 0) k_gui_listbox_clear(m->ctx, m->inv_list);
    }
    show_window(m, m->edit_window, &m->edit_open, 1);
    char text[MOD_UI_ROW_TEXT];
    // Shows the name with a loading note until handle_player_info replaces the label. With no name
    // there is also nothing to ask for, so the request below is skipped.
    if (m->edit_name[0])
        loc_format(text, sizeof text, "ui.mod_ui.editing_loading_fmt", "Editing: %s (loading\u2026)", m->edit_name);
    else
        k_str_copy(text, sizeof text, loc_get_or("ui.mod_ui.edit_no_player", "Editing: (no player selected)"));
    set_label(m, m->edit_label, text);
    set_label(m, m->edit_status, "");
    if (m->edit_name[0]) send(netw, MSG_MOD_PLAYER_INFO_REQUEST, {}, {}, {m->edit_name});
}

void editor_action(ModUiState *m, NETWORK *netw, int code) {
    if (code == MOD_ACT_EDIT_PLAYER) {
        open_editor(m, netw);
        return;
    }
    // The remaining actions all apply to edit_name, the player the editor was opened for, and not
    // to whoever is selected in the player list now.
    if (!m->edit_name[0]) return;
    switch (code) {
    case MOD_ACT_EDIT_REFRESH: send(netw, MSG_MOD_PLAYER_INFO_REQUEST, {}, {}, {m->edit_name}); break;
    case MOD_ACT_APPLY_STATS: {
        // Until a player info reply has filled the fields they may be blank, and blanks would be
        // sent as level 0, XP 0 and so on.
        if (!m->edit_loaded) {
            k_log(LOG_INFO, "mod_ui: Apply Stats waits for the values of %s", m->edit_name);
            return;
        }
        // Ten numbers in field order. A blank or unreadable field gives 0; a field whose widget
        // does not exist gives 1 for the level and 0 for the others.
        int v[MOD_UI_EDIT_FIELDS];
        for (int i = 0; i < MOD_UI_EDIT_FIELDS; ++i)
            v[i] = m->ctx && m->edit_fields[i] >= 0 ? mod_ui_parse_field(field_text(m, m->edit_fields[i]))
                                                    : (i == kLevelField ? 1 : 0);
        send(netw, MSG_MOD_SET_STATS, {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]}, {}, {m->edit_name});
        break;
    }
    case MOD_ACT_GIVE: {
        const int kind = give_kind(m);
        const int sel = m->ctx ? k_gui_combobox_get_selected(m->ctx, m->give_id_combo) : -1;
        // The text of the chosen item is its id. For gold the box holds a hint and no id, so its
        // text is not used; the amount travels in the quantity.
        const char *id = kind == kGiveGold || sel < 0 ? "" : k_gui_combobox_get_item(m->ctx, m->give_id_combo, sel);
        // The quantity is at least 1: "0", "-5" and "abc" each end up as 1, and "20" stays 20.
        const int qty = m->ctx && m->qty_field >= 0 ? std::max(1, mod_ui_parse_field(field_text(m, m->qty_field))) : 1;
        send(netw, MSG_MOD_GIVE_ITEM, {kind, qty}, {}, {m->edit_name, id});
        break;
    }
    case MOD_ACT_REMOVE_SLOT: {
        const int row = m->ctx && m->inv_list >= 0 ? k_gui_listbox_get_selected(m->ctx, m->inv_list) : -1;
        // The list shows inv_rows in order and unfiltered, so the row is the array index. The slot
        // number stored in that row is sent, since slots need not be numbered like the rows.
        if (row >= 0 && row < m->inv_count)
            send(netw, MSG_MOD_REMOVE_SLOT, {m->inv_rows[row].slot}, {}, {m->edit_name});
        else
            set_label(m, m->edit_status, loc_get_or("ui.mod_ui.select_inv_row", "Select an inventory row first."));
        break;
    }
    default: send(netw, MSG_MOD_CLEAR_INVENTORY, {}, {}, {m->edit_name}); break;
    }
}

/* ------------------------------------------------------------------ replies */

void handle_player_list(ModUiState *m, NETW_MSG *msg) {
    // The count from the message is limited to the array size before the loop writes into the
    // array.
    const int n = std::clamp(msg_take_int(msg, 0), 0, MOD_UI_PLAYERS_MAX);
    int count = 0;
    for (; count < n; ++count) {
        /* A forged count never reads past the players the message holds. */
        MsgEntryReader r{msg};
        ModPlayerRow &p = m->players[count];
        p.x = r.take_int();
        p.y = r.take_int();
        p.muted = r.take_int();
        p.moderator = r.take_int();
        const MsgText name = r.take_str(), map = r.take_str();
        // Leaves before the count goes up, so the entry just written to is not part of the list.
        if (!r.any) break;
        k_str_copy(p.name, sizeof p.name, name ? name.get() : "?");
        k_str_copy(p.map, sizeof p.map, msg_text(map));
        snprintf(m->player_row_text[count], sizeof m->player_row_text[count], "%s [%s %d,%d]%s%s", p.name, p.map, p.x,
                 p.y, p.muted ? " [MUTED]" : "", p.moderator ? " [MOD]" : "");
    }
    m->player_count = count;
    k_log(LOG_INFO, "mod_ui: player list, %d players", count);
    // While the panel is closed the players are just stored. mod_ui_toggle fills the list from
    // them when the panel opens.
    if (m->open) fill_player_list(m);
}

// Shows one page of lines and stores the day's total, which the Next button tests. The lines go
// straight into the list box and are not kept in the record, so without that widget they are read
// and dropped.
void handle_chat_log(ModUiState *m, NETW_MSG *msg) {
    const int n = msg_take_int(msg, 0);
    m->log_total = msg_take_int(msg, 0);
    const bool shown = m->ctx && m->log_window >= 0 && m->log_list >= 0;
    if (shown) k_gui_listbox_clear(m->ctx, m->log_list);
    int lines = 0;
    for (int i = 0; i < n; ++i, ++lines) {
        const MsgText line = msg_take_str(msg);
        if (!line) break; /* the lines present end the count */
        if (shown) k_gui_listbox_add_item(m->ctx, m->log_list, line.get());
    }
    k_log(LOG_INFO, "mod_ui: chat log page from %d, %d of %d lines", m->log_offset, lines, m->log_total);
}

// Reports the outcome of an action in the moderation window's status label. A localization key in
// the message decides the text; without one the success flag picks the general OK or Failed text.
// The result is logged even if the label does not exist.
void handle_action_result(ModUiState *m, NETW_MSG *msg) {
    const int ok = msg_take_int(msg, 0);
    const MsgText key = msg_take_str(msg);
    if (m->ctx && m->status_label >= 0 && m->mod_window >= 0) {
        const char *text = key && key.get()[0] ? loc_get(key.get())
                           : ok ? loc_get_or("ui.mod_ui.status_ok", "OK")
                                : loc_get_or("ui.mod_ui.status_failed", "Failed");
        k_gui_label_set_text(m->ctx, m->status_label, text);
    }
    k_log(LOG_INFO, "mod action: %s (%s)", key ? key.get() : "?", ok ? "success" : "failed");
}

void handle_spawn_list(ModUiState *m, NETW_MSG *msg) {
    const int append = msg_take_int(msg, 0);
    // Read and dropped because values are taken from the message in order: without this call the
    // next line would take this value for the entry count.
    msg_take_int(msg, 0); /* more: the server's, not used */
    const int n = msg_take_int(msg, 0);
    // Zero starts a new list and anything else adds to the one held, which lets a long list arrive
    // in several messages.
    if (append == 0) m->spawn_count = 0;
    for (int i = 0; i < n; ++i) {
        MsgEntryReader r{msg};
        int values[MOD_UI_SPAWN_INTS];
        for (int &v : values) v = r.take_int();
        const MsgText id = r.take_str(), name = r.take_str(), map = r.take_str();
        if (!r.any) break; /* a forged count never spins past the message */
        // The entry has already been read in full at this point, so skipping it keeps the reader
        // at the start of the next one. Destinations beyond the array's size are dropped.
        if (m->spawn_count >= MOD_UI_SPAWNS_MAX) continue;
        ModSpawnRow &s = m->spawns[m->spawn_count++];
        k_str_copy(s.id, sizeof s.id, msg_text(id));
        k_str_copy(s.name, sizeof s.name, msg_text(name));
        k_str_copy(s.map, sizeof s.map, msg_text(map));
        memcpy(s.values, values, sizeof values);
    }
    /* A shown list is refilled at once: until the next frame its rows would stand for entries the
       reply replaced, and Go would send another destination than the row selected. */
    m->spawns_dirty = 1;
    // With the window hidden the flag stays set, and mod_ui_refresh_filters does the refill once
    // it is shown.
    if (m->open && m->spawns_open) {
        m->spawns_dirty = 0;
        fill_spawn_list(m);
    }
    k_log(LOG_INFO, "mod_ui: destinations, %d held", m->spawn_count);
}

// Translates an item type into its word: type 3 looks up "ui.mod_ui.item_type_potion" and falls
// back to "potion". Numbers outside 0 to 6 give "?". The fallback is a static word and not the
// local key buffer, so it outlives the call.
const char *item_type_word(int type) {
    static const char *const kWords[kItemTypeWords] = {"none", "weapon", "clothes", "potion", "scroll", "gold", "arrow"};
    if (type < 0 || type >= kItemTypeWords) return "?";
    char key[48];
    snprintf(key, sizeof key, "ui.mod_ui.item_type_%s", kWords[type]);
    return loc_get_or(key, kWords[type]);
}

// Reads a player's name, the ten edit values and the inventory, in that order, then fills the
// editor. Name and inventory are stored even without an editor window; the ten values live in the
// text fields alone and overwrite what was typed there.
void handle_player_info(ModUiState *m, NETW_MSG *msg) {
    const MsgText name = msg_take_str(msg);
    int values[MOD_UI_EDIT_FIELDS];
    for (int &v : values) v = msg_take_int(msg, 0);
    const int n = std::clamp(msg_take_int(msg, 0), 0, MOD_UI_INVENTORY_MAX);
    int count = 0;
    for (; count < n; ++count) {
        MsgEntryReader r{msg};
        ModInventoryRow &row = m->inv_rows[count];
        row.slot = r.take_int();
        row.type = r.take_int();
        row.count = r.take_int();
        const MsgText id = r.take_str();
        if (!r.any) break;
        k_str_copy(row.item_id, sizeof row.item_id, msg_text(id));
    }
    m->inv_count = count;
    // A message without a name leaves the earlier one in place.
    if (name) k_str_copy(m->edit_name, sizeof m->edit_name, name.get());
    k_log(LOG_INFO, "mod_ui: player info for %s, %d items", m->edit_name[0] ? m->edit_name : "?", count);
    if (!m->ctx || m->edit_window < 0) return;
    char text[MOD_UI_ROW_TEXT];
    loc_format(text, sizeof text, "ui.mod_ui.editing_fmt", "Editing: %s",
               m->edit_name[0] ? m->edit_name : loc_get_or("ui.mod_ui.unknown_player", "(unknown)"));
    set_label(m, m->edit_label, text);
    for (int i = 0; i < MOD_UI_EDIT_FIELDS; ++i) {
        char value[16];
        snprintf(value, sizeof value, "%d", values[i]);
        if (m->edit_fields[i] >= 0) k_gui_textarea_set_text(m->ctx, m->edit_fields[i], value);
    }
    // Set after the fields have been filled, since this is what lets Apply Stats send them.
    m->edit_loaded = m->edit_name[0] != '\0';
    if (m->inv_list < 0) return;
    k_gui_listbox_clear(m->ctx, m->inv_list);
    for (int i = 0; i < m->inv_count; ++i) {
        const ModInventoryRow &row = m->inv_rows[i];
        char line[MOD_UI_ROW_TEXT];
        // The slot is padded to two places and the type word to seven, the length of "clothes", so
        // the parts after them line up better. Slot 3 is shown as "[ 3]".
        snprintf(line, sizeof line, "[%2d] %-7s %s \u00d7 %d", row.slot, item_type_word(row.type), row.item_id, row.count);
        k_gui_listbox_add_item(m->ctx, m->inv_list, line);
    }
}

// Removes the five windows, then forgets the widget ids and open flags together, so that later
// calls find nothing to act on. The context, the stored lists and the moderator flag stay.
void remove_windows(ModUiState *m) {
    const int windows[] = {m->mod_window, m->log_window, m->spawn_window, m->self_window, m->edit_window};
    for (int w : windows)
        if (m->ctx && w >= 0) k_gui_remove_window(m->ctx, w);
    reset_ids(m);
    m->open = m->log_open = m->spawns_open = m->self_open = m->edit_open = 0;
}

}  // namespace

// Reads a leading decimal number and ignores what follows: "12abc" gives 12, "-5" gives -5, and
// blank or non-numeric text gives 0. Values beyond the int range are held at its ends, so
// "99999999999" gives 2147483647.
int mod_ui_parse_field(const char *text) {
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise be taken for this number's.
    errno = 0;
    char *end = nullptr;
    const long long v = strtoll(text, &end, 10);
    if (end == text) return 0;
    if (errno == ERANGE) return v < 0 ? INT_MIN : INT_MAX;
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// Writes the local calendar day with zero-padded parts joined by underscores. tm_year counts from
// 1900 and tm_mon from 0, so January arrives as 0 and is written as 01.
void mod_ui_today(char *out, size_t size) {
    if (!out || size == 0) return;
    const time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    snprintf(out, size, "%04d_%02d_%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// Sets the record to its starting state and builds the windows. The memset also forgets the ids of
// earlier windows, so a record that has some needs mod_ui_close_all first. It clears the moderator
// flag too, which must be set afterwards for mod_ui_toggle to work. A null context leaves a valid
// record without windows.
void mod_ui_init(ModUiState *m, K_GUI_CTX *ctx) {
    if (!m) return;
    memset(m, 0, sizeof *m);
    // Has to follow the memset, which leaves the ids at 0, a value the checks would take for a
    // real widget.
    reset_ids(m);
    m->ctx = ctx;
    m->speed = MOD_UI_SPEED_START;
    if (!ctx) return;
    const float L = line_height(ctx);
    build_moderation(m, L);
    build_chat_log(m, L);
    build_spawns(m, L);
    build_self_tools(m, L);
    build_editor(m, L);
    // The open flags are 0 after the memset, so the new windows are closed to agree with them.
    const int windows[] = {m->mod_window, m->log_window, m->spawn_window, m->self_window, m->edit_window};
    for (int w : windows)
        if (w >= 0) k_gui_close_window(ctx, w);
    k_log(LOG_INFO, "mod_ui: windows built, line height %.0f", L);
}

// Does nothing unless the record's moderator flag is set. Returns 1 when this call opened the
// panel and 0 otherwise. Closing the panel takes the four other windows with it.
int mod_ui_toggle(ModUiState *m) {
    if (!m || !m->moderator) return 0;
    if (!m->open) {
        show_window(m, m->mod_window, &m->open, 1);
        // Replies that came while the panel was closed were stored without touching the list box,
        // so it is filled from the record now.
        fill_player_list(m);
        k_log(LOG_INFO, "mod_ui: moderation panel opened");
        return 1;
    }
    show_window(m, m->mod_window, &m->open, 0);
    show_window(m, m->log_window, &m->log_open, 0);
    show_window(m, m->spawn_window, &m->spawns_open, 0);
    show_window(m, m->self_window, &m->self_open, 0);
    show_window(m, m->edit_window, &m->edit_open, 0);
    return 0;
}

// Does not look at the open flag, so the list can be asked for before the panel is shown.
void mod_ui_send_player_list_request(ModUiState *m, NETWORK *netw) {
    if (m) send(netw, MSG_MOD_PLAYER_LIST_REQUEST, {});
}

// Carries out at most one stored action per call and sends its request. The item list is refilled
// first, before the tests for an open panel and a connection, because that needs neither.
void mod_ui_send_pending(ModUiState *m, NETWORK *netw) {
    if (!m) return;
    if (m->give_type_changed) {
        m->give_type_changed = 0;
        fill_give_list(m);
    }
    // Returns before the action is taken, so a stored code stays in the record until the panel is
    // open and a connection is given.
    if (m->open != 1 || !netw) return;
    const int code = m->pending_action;
    // Cleared before the action runs, so that one click is carried out once.
    m->pending_action = MOD_ACT_NONE;
    if (code == MOD_ACT_REFRESH_PLAYERS)
        mod_ui_send_player_list_request(m, netw);
    else if (code >= MOD_ACT_MUTE && code <= MOD_ACT_TELEPORT_TO)
        player_action(m, netw, code);
    else if (code >= MOD_ACT_CHAT_LOGS && code <= MOD_ACT_LOG_REFRESH)
        chat_log_action(m, netw, code);
    else if (code >= MOD_ACT_SPAWNS && code <= MOD_ACT_SPAWN_REFRESH)
        spawn_action(m, netw, code);
    else if (code >= MOD_ACT_SELF_TOOLS && code <= MOD_ACT_REGEN_MAP_VIEWS)
        self_action(m, netw, code);
    else if (code >= MOD_ACT_EDIT_PLAYER && code <= MOD_ACT_CLEAR_INVENTORY)
        editor_action(m, netw, code);
}

// Meant to be called repeatedly while the panel is open: the text fields have no change callback,
// so each call compares a hash of the filter text with the last one and refills the list when it
// differs.
void mod_ui_refresh_filters(ModUiState *m) {
    if (!m || !m->open || !m->ctx) return;
    if (m->mod_window >= 0 && m->filter_field >= 0) {
        const int h = ui_util_str_hash(k_gui_textarea_get_text(m->ctx, m->filter_field));
        if (h != m->player_filter_hash) {
            m->player_filter_hash = h;
            fill_player_list(m);
        }
    }
    // The spawn list is looked after just while its window is open. Changes made meanwhile wait in
    // spawns_dirty.
    if (m->mod_window < 0 || m->spawn_window < 0 || !m->spawns_open) return;
    if (m->spawns_dirty) {
        // The flag is dropped along with the refill, so the list is not rebuilt on each call,
        // which would lose the user's selection.
        m->spawns_dirty = 0;
        fill_spawn_list(m);
    }
    if (m->spawn_filter >= 0) {
        const int h = ui_util_str_hash(k_gui_textarea_get_text(m->ctx, m->spawn_filter));
        if (h != m->spawn_filter_hash) {
            m->spawn_filter_hash = h;
            fill_spawn_list(m);
        }
    }
}

// Passes a moderation reply to its handler and ignores other types. It does not ask whether the
// panel is open, so data that arrives early is kept for when it is.
void mod_ui_handle_message(ModUiState *m, int type, NETW_MSG *msg) {
    if (!m || !msg) return;
    switch (type) {
    case MSG_MOD_PLAYER_LIST: handle_player_list(m, msg); break;
    case MSG_MOD_CHAT_LOG: handle_chat_log(m, msg); break;
    case MSG_MOD_ACTION_RESULT: handle_action_result(m, msg); break;
    case MSG_MOD_SPAWN_LIST: handle_spawn_list(m, msg); break;
    case MSG_MOD_PLAYER_INFO: handle_player_info(m, msg); break;
    default: break;
    }
}

// Removes the windows for good, unlike the closing in mod_ui_toggle, which keeps them for the next
// opening. After this, mod_ui_init is what builds them again.
void mod_ui_close_all(ModUiState *m) {
    if (m) remove_windows(m);
}
