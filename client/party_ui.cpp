/* The party windows: see party_ui.h. */
#include "party_ui.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "answer_dialog.h"
#include "gui_persist.h"
#include "k_gui_events.h"
#include "k_gui_ops.h"
#include "k_gui_values.h"
#include "k_log.h"
#include "k_str_utils.h"
#include "loc_format.h"
#include "localization.h"
#include "msg_read.h"
#include "msg_types.h"
#include "profile.h"
#include "state/entity_manager.h"
#include "ui_util.h"

namespace {

// Offsets in pixels inside the Party window. A row is PARTY_ROW_H (54) high: its name button
// covers 4 to 20, the health bar 22 to 30 and the mana bar 32 to 40. The bars end at 8 + 204 =
// 212, the same right edge as the button at 4 + 208. Changing one of these means checking the
// others.
constexpr float kX = 8, kY = 120, kLine = 28, kFooter = 38, kRowTop = 4, kRowButtonH = 16, kInner = 208;
constexpr float kBarX = 8, kBarY = 22, kBarH = 8, kManaDy = 10;
constexpr int kChannelSay = 0;
constexpr int kKindPlayer = 0;
constexpr size_t kTextSize = 160;

bool is_leader(const PartyUiState *s) { return s->leader_eid == s->local_eid; }

// Setting the id to -1 marks the window as gone, so a second call for the same window does
// nothing. The id is cleared even without a context.
void remove_window(PartyUiState *s, int *id) {
    if (s->ctx && *id >= 0) k_gui_remove_window(s->ctx, *id);
    *id = -1;
}

// The list's length is the number of integers sent, so an empty list makes a message without
// arguments, as leaving the party does.
bool send_ints(NETWORK *netw, int type, std::initializer_list<int> ints) {
    return msg_send_request(netw, type, 1, ints.begin(), ints.size(), nullptr, 0, 0) == TRUE;
}

/* Callbacks: they only set request fields. */
void on_invite(int, void *user) { static_cast<PartyUiState *>(user)->invite_req = 1; }
void on_leave(int, void *user) { static_cast<PartyUiState *>(user)->leave_req = 1; }
// Entry 0 of the picker is the hint line, so it is ignored. Friend i sits at entry i + 1, which
// lets 0 in friend_pick mean that nothing was chosen.
void on_friend_pick(int, int index, void *user) {
    if (index > 0) static_cast<PartyUiState *>(user)->friend_pick = index;
}
// The index is used directly as a PartyLootMode, so party_ui_build must add the selector's entries
// in the order of that enum.
void on_loot_mode(int, int index, void *user) { static_cast<PartyUiState *>(user)->loot_mode_req = index; }
// Moving the state past "shown" stops the time-out in party_ui_tick and leaves the answer standing
// until party_ui_process_event has a connection to send it on. The loot callbacks below work the
// same way.
void on_accept(int, void *user) { static_cast<PartyUiState *>(user)->invite_state = PARTY_INVITE_ACCEPTED; }
void on_decline(int, void *user) { static_cast<PartyUiState *>(user)->invite_state = PARTY_INVITE_DECLINED; }
void on_need(int, void *user) { static_cast<PartyUiState *>(user)->loot_state = PARTY_LOOT_NEED; }
void on_greed(int, void *user) { static_cast<PartyUiState *>(user)->loot_state = PARTY_LOOT_GREED; }
void on_pass(int, void *user) { static_cast<PartyUiState *>(user)->loot_state = PARTY_LOOT_PASS; }

// The record itself is handed to the toolkit as the callback's user pointer, so it must stay at
// the same address for as long as the window exists.
int add_button(PartyUiState *s, int window, const char *key, const char *label, float x, float y, float w, float h,
               int shape, K_GUI_CLICK_FN fn, const char *tip_key, const char *tip) {
    const int id = k_gui_add_button(s->ctx, window, loc_get_or(key, label), x, y, w, h, shape, fn, s);
    k_gui_widget_set_tooltip(s->ctx, id, loc_get_or(tip_key, tip));
    return id;
}

// A maximum of zero or less gives an empty bar instead of a division by zero, and values outside
// the range are held to 0..1. For example 30 of 120 gives 0.25, and 150 of 120 gives 1.
float fraction(int value, int max) {
    if (max <= 0) return 0.0f;
    return std::clamp(static_cast<float>(value) / static_cast<float>(max), 0.0f, 1.0f);
}

/* Background, fill to the fraction, outline: each primitive counted. The colours are premultiplied
   for the default blender (one, inverse alpha), which makes their alpha plain alpha blending. */
void draw_bar(float x, float y, float f, ALLEGRO_COLOR fill) {
    ++g_draw_calls;
    al_draw_filled_rectangle(x, y, x + PARTY_BAR_W, y + kBarH, al_premul_rgba(40, 40, 40, 200));
    // An empty bar skips the fill, so it costs two primitives and two counts instead of three.
    if (f > 0) {
        ++g_draw_calls;
        al_draw_filled_rectangle(x, y, x + PARTY_BAR_W * f, y + kBarH, fill);
    }
    ++g_draw_calls;
    al_draw_rectangle(x, y, x + PARTY_BAR_W, y + kBarH, al_premul_rgba(0, 0, 0, 220), 1);
}

// Reads the entities anew at each draw, so the bars follow health and mana without a rebuild of
// the window. Names, star and row count are widgets and change only through party_ui_build.
void party_ui_draw_cb(int window, void *user) {
    const PartyUiState *s = static_cast<const PartyUiState *>(user);
    float ox = 0, oy = 0;
    if (!s || !s->in_party || !ui_util_content_origin(s->ctx, window, &ox, &oy)) return;
    for (int i = 0; i < s->member_count; ++i) {
        const ClientEntity *e = entity_manager_get(s->members[i].eid);
        // A member for whom the client holds no live entity keeps the name row but gets no bars.
        if (!e || !e->in_use) continue;
        const float x = ox + kBarX, y = oy + kBarY + PARTY_ROW_H * static_cast<float>(i);
        const float hp = fraction(e->hp, e->max_hp);
        // The limits belong to the lower colour: 60 of 120 is exactly 0.5 and draws yellow, 30 of
        // 120 is exactly 0.25 and draws red.
        const ALLEGRO_COLOR colour = hp > 0.5f    ? al_premul_rgba(50, 200, 50, 200)
                                     : hp > 0.25f ? al_premul_rgba(220, 220, 50, 200)
                                                  : al_premul_rgba(220, 50, 50, 200);
        draw_bar(x, y, hp, colour);
        draw_bar(x, y + kManaDy, fraction(e->mp, e->max_mp), al_premul_rgba(60, 110, 220, 200));
    }
}

// Builds the whole window afresh from the record instead of patching widgets. What lives only in
// the old window (its position, the half-typed name and the keyboard focus) is saved first and put
// back on the new one, so a sync does not disturb a player who is typing.
void party_ui_build(PartyUiState *s) {
    if (!s->ctx) return;
    K_GUI_CTX *ctx = s->ctx;
    float x = kX, y = kY;
    char typed[PARTY_NAME_SIZE] = "";
    bool focused = false;
    if (s->party_window >= 0 && k_gui_get_window(ctx, s->party_window)) {
        client_gui_get_window_pos(ctx, s->party_window, &x, &y);
        // The text is copied into a local buffer because the old field goes away with its window.
        // This has to happen before the ids are reset below.
        k_str_copy(typed, sizeof typed, k_gui_textarea_get_text(ctx, s->name_input));
        focused = s->name_input >= 0 && k_gui_get_focus(ctx) == s->name_input;
    }
    const int old = s->party_window;
    // The widget ids belong to the old window. Resetting them before the replacement means that
    // they read as "none" if the new window cannot be made and the function returns early.
    s->party_window = s->name_input = s->loot_combo = s->friend_combo = -1;
    s->rebuild = 0;
    float f = static_cast<float>(s->member_count) * PARTY_ROW_H + kRowTop;
    // Two lines are always there, the name field with Invite and the Leave button; the friend
    // picker and the leader's loot selector add one each. A leader with three members listed and
    // friends online gets 4 * 28 + (3 * 54 + 4) + 38 = 316 pixels of height.
    const int lines = 2 + (s->friend_count > 0 ? 1 : 0) + (is_leader(s) ? 1 : 0);
    s->party_window = k_gui_replace_window(ctx, old, loc_get_or("ui.win.party", "Party"), x, y, PARTY_W,
                                           static_cast<float>(lines) * kLine + f + kFooter);
    if (s->party_window < 0) return;
    const int win = s->party_window;
    k_gui_window_set_content_draw_callback(ctx, win, party_ui_draw_cb, s);
    char label[80];
    for (int i = 0; i < s->member_count; ++i) {
        const PartyMember &m = s->members[i];
        // Two blanks stand in for the star so that names keep an indent. A name has at most 63
        // bytes, and the star with its blank takes 4 in UTF-8, so the label fits its 80 bytes.
        snprintf(label, sizeof label, "%s%s", m.eid == s->leader_eid ? "\u2605 " : "  ", m.name);
        // The row has no click callback: party_ui_process_event finds right-clicks on it from the
        // pointer position, using the same kRowTop and PARTY_ROW_H. A change of the row layout
        // must be made there and in the draw callback too.
        const int row = k_gui_add_button(ctx, win, label, 4, PARTY_ROW_H * static_cast<float>(i) + kRowTop, kInner,
                                         kRowButtonH, K_GUI_SHAPE_SQUARE, nullptr, nullptr);
        k_gui_widget_set_tooltip(ctx, row,
                                 loc_get_or("ui.party_ui.tip_member_row",
                                            "Click to assist this member: you target whatever they are targeting. The "
                                            "star marks the leader."));
        if (K_GUI_WIDGET *w = k_gui_get_widget(ctx, row); w && m.eid == s->assist_eid) w->state |= K_GUI_STATE_FOCUSED;
    }
    if (s->friend_count > 0) {
        s->friend_combo = k_gui_add_combobox(ctx, win, 4, f, kInner, 22, on_friend_pick, s);
        k_gui_combobox_add_item(ctx, s->friend_combo, loc_get_or("ui.party_ui.invite_friend_hint", "Invite a friend\u2026"));
        for (int i = 0; i < s->friend_count; ++i) k_gui_combobox_add_item(ctx, s->friend_combo, s->friends[i]);
        k_gui_combobox_set_selected(ctx, s->friend_combo, 0);
        k_gui_widget_set_tooltip(ctx, s->friend_combo,
                                 loc_get_or("ui.party_ui.tip_friend_picker",
                                            "Pick an online friend to fill the name field below, then click Invite."));
        // From here f is the top of the name field's line, with or without a picker above it;
        // Leave and the loot selector are placed relative to it.
        f += kLine;
    }
    s->name_input = k_gui_add_textarea(ctx, win, 4, f, 128, 22, 0, PARTY_INVITE_NAME_MAX, nullptr, nullptr);
    k_gui_textarea_set_placeholder(ctx, s->name_input, loc_get_or("ui.party_ui.hint_invite_name", "player name"));
    k_gui_widget_set_tooltip(ctx, s->name_input,
                             loc_get_or("ui.party_ui.tip_invite_input",
                                        "Name of the player to invite. Case does not matter; they must be online."));
    if (typed[0]) k_gui_textarea_set_text(ctx, s->name_input, typed);
    add_button(s, win, "ui.party_ui.invite_btn", "Invite", 136, f, 76, 22, K_GUI_SHAPE_ROUNDED, on_invite,
               "ui.party_ui.tip_invite_btn", "Send a party invitation to the name on the left.");
    add_button(s, win, "ui.party_ui.leave_btn", "Leave Party", 4, f + kLine, kInner, 22, K_GUI_SHAPE_ROUNDED, on_leave,
               "ui.party_ui.tip_leave", "Leave the party. As leader, the next member takes over.");
    if (is_leader(s)) {
        // The order of the three entries is that of PartyLootMode, because loot_mode selects the
        // entry here and on_loot_mode reports the chosen index back as the mode.
        s->loot_combo = k_gui_add_combobox(ctx, win, 4, f + 2 * kLine, kInner, 22, on_loot_mode, s);
        k_gui_combobox_add_item(ctx, s->loot_combo, loc_get_or("ui.party_ui.loot_free_for_all", "Loot: Free-for-all"));
        k_gui_combobox_add_item(ctx, s->loot_combo, loc_get_or("ui.party_ui.loot_round_robin", "Loot: Round-Robin"));
        k_gui_combobox_add_item(ctx, s->loot_combo, loc_get_or("ui.party_ui.loot_need_greed", "Loot: Need/Greed"));
        k_gui_combobox_set_selected(ctx, s->loot_combo, s->loot_mode);
        k_gui_widget_set_tooltip(ctx, s->loot_combo,
                                 loc_get_or("ui.party_ui.tip_loot_mode",
                                            "Leader only. How party loot is shared: first come, in turn, or rolled for."));
    }
    // Focus is given by widget id, so it can be restored only after the new name field exists.
    if (focused) k_gui_set_focus(ctx, s->name_input);
}

// Removes the former dialog first, so it serves both a new invitation and a change of display
// size. It reads inviter_name, which must be set before the call.
void build_invite(PartyUiState *s) {
    remove_window(s, &s->invite_window);
    if (!s->ctx) return;
    char text[kTextSize];
    loc_format(text, sizeof text, "ui.party_ui.invite_prompt", "%s invites you to a party.", s->inviter_name);
    const AnswerDialog dialog = {loc_get_or("ui.win.party_invite", "Party Invite"),
                                 text,
                                 loc_get_or("ui.party_ui.accept_btn", "Accept"),
                                 loc_get_or("ui.party_ui.tip_accept_invite", "Join the party. [Enter]"),
                                 loc_get_or("ui.party_ui.decline_btn", "Decline"),
                                 loc_get_or("ui.party_ui.tip_decline_invite", "Refuse the invitation."),
                                 360,
                                 150,
                                 80};
    s->invite_window = answer_dialog_add(s->ctx, s->disp_w, s->disp_h, dialog, on_accept, on_decline, s);
}

// Shows current_roll, which must be filled beforehand. The dialog is centred across and sits a
// little above the middle: on a 1280 by 720 display at x = (1280 - 360) * 0.5 = 460 and y = (720 -
// 180) * 0.4 = 216.
void build_loot(PartyUiState *s) {
    remove_window(s, &s->loot_window);
    if (!s->ctx) return;
    K_GUI_CTX *ctx = s->ctx;
    s->loot_window = k_gui_add_window(ctx, loc_get_or("ui.win.loot_roll", "Loot Roll"),
                                      (static_cast<float>(s->disp_w) - 360) * 0.5f,
                                      (static_cast<float>(s->disp_h) - 180) * 0.4f, 360, 180);
    // Without a window the roll still counts as shown, so a roll with a time-out is passed by
    // party_ui_tick and the queue moves on.
    if (s->loot_window < 0) return;
    k_gui_window_set_zorder(ctx, s->loot_window, K_GUI_ZORDER_POPUP, 0);
    char text[kTextSize];
    loc_format(text, sizeof text, "ui.party_ui.loot_prompt", "Roll for %s \u00d7%d", s->current_roll.item_name,
               s->current_roll.quantity);
    k_gui_add_label(ctx, s->loot_window, text, 10, 30, 340, 24, K_GUI_ALIGN_CENTER);
    add_button(s, s->loot_window, "ui.party_ui.need_btn", "Need", 20, 70, 100, 36, K_GUI_SHAPE_ROUNDED, on_need,
               "ui.party_ui.tip_need", "Roll for it to use yourself. Need beats every Greed roll.");
    add_button(s, s->loot_window, "ui.party_ui.greed_btn", "Greed", 130, 70, 100, 36, K_GUI_SHAPE_ROUNDED, on_greed,
               "ui.party_ui.tip_greed", "Roll for it to sell or store. Only wins if nobody rolled Need.");
    add_button(s, s->loot_window, "ui.party_ui.pass_btn", "Pass", 240, 70, 100, 36, K_GUI_SHAPE_ROUNDED, on_pass,
               "ui.party_ui.tip_pass", "Do not roll. The item goes to another member.");
}

void show_roll(PartyUiState *s, const LootRoll &roll) {
    s->current_roll = roll;
    s->loot_state = PARTY_LOOT_SHOWN;
    // The time-out runs from the moment the roll is shown, not from its arrival, so a roll that
    // waited in the queue still gets its full time.
    s->loot_shown_time = k_gui_now();
    build_loot(s);
    k_log(LOG_INFO, "party_ui: loot roll %d for %s x%d", roll.roll_id, roll.item_name, roll.quantity);
}

// Callers first set loot_state to PARTY_LOOT_NONE and remove the old dialog; with an empty queue
// that state simply remains, and the next request is shown at once.
void party_ui_next_roll(PartyUiState *s) {
    if (s->queue_count <= 0) return;
    // Taken by value, since the shift below overwrites the first slot. The shift moves entries
    // towards the front, a direction in which std::copy allows the ranges to overlap.
    const LootRoll roll = s->queue[0];
    std::copy(s->queue + 1, s->queue + s->queue_count, s->queue);
    --s->queue_count;
    show_roll(s, roll);
}

// An invitation travels as a chat command on the say channel, not as a party message of its own.
// The result tells that the request was accepted for sending, not that the player was found.
bool send_invite_chat(NETWORK *netw, const char *name) {
    char text[kTextSize];
    snprintf(text, sizeof text, "/invite %s", name);
    const int ints[] = {kChannelSay};
    const char *strs[] = {text, ""};
    return msg_send_request(netw, MSG_CHAT, 1, ints, 1, strs, 2, 0) == TRUE;
}

}  // namespace

void party_ui_init(PartyUiState *state, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int disp_w, int disp_h) {
    if (!state) return;
    *state = PartyUiState{};
    state->ctx = ctx;
    state->font = font;
    state->disp_w = disp_w, state->disp_h = disp_h;
    // Zeroing the record is not enough: 0 passes the "id >= 0" tests for windows and widgets, and
    // as loot_mode_req it would ask for free-for-all. These fields therefore need -1 set by hand.
    state->party_window = state->name_input = state->loot_combo = state->friend_combo = -1;
    state->invite_window = state->loot_window = -1;
    state->loot_mode_req = state->click_eid = state->assist_eid = state->local_eid = -1;
    state->leader_eid = -1;
}

// Does not rebuild the window. The leader's loot selector follows the new id at the next build, so
// the id is best given before the first sync.
void party_ui_set_local_eid(PartyUiState *state, int eid) {
    if (state) state->local_eid = eid;
}

// Requests are handled in a fixed order with the rebuild last. Those that send a message keep
// their field set while netw is null and go out in a later pass. The event may be null, in which
// case only the requests are handled.
int party_ui_process_event(PartyUiState *state, const ALLEGRO_EVENT *event, NETWORK *netw) {
    if (!state) return 0;
    PartyUiState *s = state;
    K_GUI_CTX *ctx = s->ctx;
    /* A member's row is clicked only where no window lies over it: the press must be this window's. */
    if (event && event->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && event->mouse.button == 2 && s->in_party && ctx &&
        s->party_window >= 0 && k_gui_pointer_window(ctx) == s->party_window) {
        const K_GUI_WINDOW *w = k_gui_get_window(ctx, s->party_window);
        float ox = 0, oy = 0;
        const float px = static_cast<float>(event->mouse.x), py = static_cast<float>(event->mouse.y);
        if (w && (w->state & K_GUI_WSTATE_OPEN) && ui_util_content_origin(ctx, s->party_window, &ox, &oy) &&
            px >= w->x && px < w->x + PARTY_W) {
            for (int i = 0; i < s->member_count; ++i) {
                // Each row takes in its upper edge but not its lower one, so neighbours do not
                // overlap: row 1 reaches from oy + 58 up to, but not including, oy + 112.
                const float top = oy + kRowTop + PARTY_ROW_H * static_cast<float>(i);
                if (py < top || py >= top + PARTY_ROW_H) continue;
                s->click_req = 1;
                s->click_eid = s->members[i].eid;
                s->click_x = px, s->click_y = py;
                break;
            }
        }
    }
    if (s->invite_req && netw) {
        // The request is cleared before it is carried out, so one click makes one attempt. The
        // field is emptied afterwards whatever the outcome.
        s->invite_req = 0;
        char name[PARTY_NAME_SIZE];
        k_str_copy(name, sizeof name, ctx ? k_gui_textarea_get_text(ctx, s->name_input) : "");
        if (name[0]) party_ui_invite_name(s, netw, name);
        if (ctx && s->name_input >= 0) k_gui_textarea_set_text(ctx, s->name_input, "");
    }
    if (s->friend_pick && ctx) {
        const int i = s->friend_pick - 1;
        s->friend_pick = 0;
        // The list may have become shorter since the pick, hence the range check. The picker then
        // returns to its hint entry, and the name stays in the field until Invite is clicked.
        if (i >= 0 && i < s->friend_count) k_gui_textarea_set_text(ctx, s->name_input, s->friends[i]);
        k_gui_combobox_set_selected(ctx, s->friend_combo, 0);
    }
    if (s->leave_req && netw) {
        s->leave_req = 0;
        party_ui_send_leave(s, netw);
    }
    if (s->loot_mode_req >= 0 && netw) {
        const int mode = s->loot_mode_req;
        s->loot_mode_req = -1;
        // Choosing the current mode again sends nothing. loot_mode is left alone here: it changes
        // when the server's next sync brings the new value.
        if (mode != s->loot_mode && mode >= PARTY_LOOT_FREE_FOR_ALL && mode <= PARTY_LOOT_NEED_GREED && s->in_party)
            send_ints(netw, MSG_PARTY_LOOT_MODE, {mode});
    }
    // A refusal by button and one by time-out both arrive here, so the server gets a reply (1
    // accept, 0 decline) in either case. The dialog stays up until the reply can be sent.
    if ((s->invite_state == PARTY_INVITE_ACCEPTED || s->invite_state == PARTY_INVITE_DECLINED) && netw) {
        send_ints(netw, MSG_PARTY_INVITE_REPLY, {s->invite_state == PARTY_INVITE_ACCEPTED ? 1 : 0, s->inviter_eid});
        s->invite_state = PARTY_INVITE_NONE;
        remove_window(s, &s->invite_window);
    }
    if (s->loot_state >= PARTY_LOOT_NEED && s->loot_state <= PARTY_LOOT_PASS && netw) {
        // The states lie one above the LootVote values: PARTY_LOOT_NEED 2 becomes vote 1, GREED 3
        // becomes 2 and PASS 4 becomes 3. Keep both enums in step.
        send_ints(netw, MSG_PARTY_LOOT_VOTE, {s->current_roll.roll_id, s->loot_state - 1});
        s->loot_state = PARTY_LOOT_NONE;
        remove_window(s, &s->loot_window);
        // Must come after the state and window are cleared, because it may set both again for the
        // next queued roll.
        party_ui_next_roll(s);
    }
    // Comes last so that the steps above work on the present widgets. A friend's name just written
    // to the field survives, as the build carries the text over.
    if (s->rebuild && ctx) {
        if (s->in_party) party_ui_build(s);
        else remove_window(s, &s->party_window);
        s->rebuild = 0;
    }
    return 0;
}

// Reading a click uses it up. Until then a newer right-click overwrites the older one, so the
// caller gets the latest.
int party_ui_take_member_click(PartyUiState *state, int *eid, float *x, float *y) {
    if (!state || !state->click_req) return 0;
    state->click_req = 0;
    if (eid) *eid = state->click_eid;
    if (x) *x = state->click_x;
    if (y) *y = state->click_y;
    return 1;
}

// A time-out only sets the state that Decline or Pass would set; party_ui_process_event then sends
// the answer and removes the dialog. The time passed in must come from the clock behind k_gui_now,
// which stamped the start times.
void party_ui_tick(PartyUiState *state, double now) {
    if (!state) return;
    if (state->invite_state == PARTY_INVITE_SHOWN && now >= state->invite_expiry)
        state->invite_state = PARTY_INVITE_DECLINED;
    // With a time-out of 30, a roll shown at 100.0 is passed at 130.0. A time-out of 0 or less
    // leaves the roll open until it is answered or its result arrives.
    if (state->loot_state == PARTY_LOOT_SHOWN && state->current_roll.timeout_s > 0 &&
        now - state->loot_shown_time >= state->current_roll.timeout_s)
        state->loot_state = PARTY_LOOT_PASS;
}

void party_ui_set_friends(PartyUiState *state, const char (*names)[FRIENDS_NAME_SIZE], int count) {
    if (!state) return;
    count = std::clamp(count, 0, PARTY_FRIENDS_MAX);
    if (!names) count = 0;
    bool same = count == state->friend_count;
    // Compares position by position, so a changed order counts as a change. An identical list
    // returns early, which spares the window a rebuild when the same friends are given repeatedly.
    for (int i = 0; same && i < count; ++i) same = strncmp(state->friends[i], names[i], FRIENDS_NAME_SIZE - 1) == 0;
    if (same) return;
    for (int i = 0; i < count; ++i) k_str_copy(state->friends[i], FRIENDS_NAME_SIZE, names[i]);
    state->friend_count = count;
    // Outside a party the list is merely stored; the build that follows the next sync will use it.
    if (state->in_party) state->rebuild = 1;
}

int party_ui_is_member(const PartyUiState *state, int eid) {
    // Negative ids mean "none" in this record and are refused before the search.
    if (!state || !state->in_party || eid < 0) return 0;
    for (int i = 0; i < state->member_count; ++i)
        if (state->members[i].eid == eid) return 1;
    return 0;
}

int party_ui_invite_name(PartyUiState *state, NETWORK *netw, const char *name) {
    if (!state || !netw || !name) return 0;
    name += strspn(name, " \t");
    char cut[PARTY_INVITE_NAME_MAX + 1];
    // Leading blanks go first so that they do not use up the 32 bytes, and trailing ones go after
    // the cut, so that a blank left at its edge is dropped too. "  abc \n" becomes "abc"; a name
    // of blanks ends up empty and is refused.
    snprintf(cut, sizeof cut, "%s", name);
    size_t end = strlen(cut);
    while (end > 0 && strchr(" \t\r\n", cut[end - 1])) --end;
    cut[end] = '\0';
    if (!cut[0]) return 0;
    return send_invite_chat(netw, cut) ? 1 : 0;
}

int party_ui_invite_entity(PartyUiState *state, NETWORK *netw, int eid) {
    if (!state || !netw) return 0;
    const ClientEntity *e = entity_manager_get(eid);
    if (!e || !e->in_use || e->kind != kKindPlayer || !e->display_name[0]) return 0;
    return send_invite_chat(netw, e->display_name) ? 1 : 0;
}

// Changes nothing locally: in_party and the window stay as they are until party_ui_handle_disband
// runs.
int party_ui_send_leave(PartyUiState *state, NETWORK *netw) {
    if (!state || !state->in_party) return 0;
    return send_ints(netw, MSG_PARTY_LEAVE, {}) ? 1 : 0;
}

// The member's row stays until a sync brings a list without that member.
int party_ui_send_kick(PartyUiState *state, NETWORK *netw, int eid) {
    if (!state || !state->in_party) return 0;
    return send_ints(netw, MSG_PARTY_KICK, {eid}) ? 1 : 0;
}

int party_ui_send_promote(PartyUiState *state, NETWORK *netw, int eid) {
    if (!state || !state->in_party) return 0;
    return send_ints(netw, MSG_PARTY_PROMOTE, {eid}) ? 1 : 0;
}

int party_ui_get_assist_eid(const PartyUiState *state) { return state ? state->assist_eid : -1; }

void party_ui_set_display_size(PartyUiState *state, int w, int h) {
    if (!state) return;
    state->disp_w = w, state->disp_h = h;
    if (state->in_party) state->rebuild = 1;
    // Both dialogs are placed from the display size, so they are rebuilt at once, but only while
    // unanswered. The roll's start time is kept, so resizing does not prolong it.
    if (state->invite_state == PARTY_INVITE_SHOWN) build_invite(state);
    if (state->loot_state == PARTY_LOOT_SHOWN) build_loot(state);
}

// The windows hold the record's address for their callbacks, so call this before the record goes
// away and while the context still exists. The record itself is not released.
void party_ui_free(PartyUiState *state) {
    if (!state) return;
    remove_window(state, &state->party_window);
    remove_window(state, &state->invite_window);
    remove_window(state, &state->loot_window);
    state->name_input = state->loot_combo = state->friend_combo = -1;
}

int party_ui_handle_invite(PartyUiState *state, NETW_MSG *msg) {
    if (!state || !msg) return 0;
    state->inviter_eid = msg_take_int(msg, 0);
    const MsgText name = msg_take_str(msg);
    k_str_copy(state->inviter_name, sizeof state->inviter_name, msg_text(name));
    state->invite_state = PARTY_INVITE_SHOWN;
    // Name and expiry are set before the time can be checked; party_ui_tick compares this value
    // with its own time argument.
    state->invite_expiry = k_gui_now() + PARTY_INVITE_SEC;
    build_invite(state);
    k_log(LOG_INFO, "party_ui: invitation from %s (%d)", state->inviter_name, state->inviter_eid);
    return 1;
}

int party_ui_handle_disband(PartyUiState *state, NETW_MSG *msg) {
    if (!state || !msg) return 0;
    const int reason = msg_take_int(msg, 0);
    state->in_party = 0;
    state->member_count = 0;
    state->assist_eid = -1;
    remove_window(state, &state->party_window);
    // These widgets went with the window, so their ids must not be used again. Invitation and loot
    // dialogs are independent of the party window and stay.
    state->name_input = state->loot_combo = state->friend_combo = -1;
    k_log(LOG_INFO, "party_ui: disbanded (reason %d)", reason);
    return 1;
}

// Each sync carries the full party, not a difference: party id, leader, loot mode, member count,
// then an id and a name per member. Fields are taken one after another, so the order of the reads
// is the message's format.
int party_ui_handle_sync(PartyUiState *state, NETW_MSG *msg) {
    if (!state || !msg) return 0;
    state->party_id = msg_take_int(msg, 0);
    state->leader_eid = msg_take_int(msg, 0);
    state->loot_mode = msg_take_int(msg, 0);
    // The count comes from the message and bounds the writes into members, so it is limited to the
    // array's size: a count of 9 stores the first 6.
    const int n = std::clamp(msg_take_int(msg, 0), 0, PARTY_MEMBERS_MAX);
    for (int i = 0; i < n; ++i) {
        state->members[i].eid = msg_take_int(msg, 0);
        const MsgText name = msg_take_str(msg);
        k_str_copy(state->members[i].name, sizeof state->members[i].name, msg_text(name));
    }
    state->member_count = n;
    state->in_party = 1;
    // The build clears this flag. Without a context it returns before that, and the request stays
    // set.
    state->rebuild = 1;
    party_ui_build(state);
    k_log(LOG_INFO, "party_ui: party %d, %d member(s), leader %d, loot mode %d", state->party_id, n, state->leader_eid,
          state->loot_mode);
    return 1;
}

int party_ui_handle_loot_request(PartyUiState *state, NETW_MSG *msg) {
    if (!state || !msg) return 0;
    // Read into a local record, because current_roll may still be on screen or have a vote
    // waiting.
    LootRoll roll{};
    roll.roll_id = msg_take_int(msg, 0);
    roll.second = msg_take_int(msg, 0);
    roll.quantity = msg_take_int(msg, 0);
    roll.timeout_s = msg_take_int(msg, 0);
    const MsgText item = msg_take_str(msg);
    k_str_copy(roll.item_name, sizeof roll.item_name, msg_text(item));
    /* A roll whose vote waits to be sent is still current: the new one queues behind it, so that
       the vote goes out. */
    if (state->loot_state != PARTY_LOOT_NONE) {
        if (state->queue_count >= PARTY_LOOT_QUEUE_MAX) {
            k_log(LOG_WARNING, "party_ui: loot queue full, dropping roll %d", roll.roll_id);
            // The message was read, so the result is 1 even though the roll is dropped; no vote is
            // sent for it.
            return 1;
        }
        state->queue[state->queue_count++] = roll;
        return 1;
    }
    show_roll(state, roll);
    return 1;
}

int party_ui_handle_loot_result(PartyUiState *state, NETW_MSG *msg) {
    if (!state || !msg) return 0;
    const int roll_id = msg_take_int(msg, 0), winner = msg_take_int(msg, 0);
    const int vote = msg_take_int(msg, 0), score = msg_take_int(msg, 0);
    k_log(LOG_INFO, "party_ui: loot roll %d won by eid %d (vote %d, score %d)", roll_id, winner, vote, score);
    // Closes the dialog only if this very roll is still unanswered. A result for another roll is
    // just logged, and a vote waiting to be sent is left for party_ui_process_event, which closes
    // the dialog itself.
    if (state->loot_state != PARTY_LOOT_SHOWN || state->current_roll.roll_id != roll_id) return 1;
    state->loot_state = PARTY_LOOT_NONE;
    remove_window(state, &state->loot_window);
    party_ui_next_roll(state);
    return 1;
}
