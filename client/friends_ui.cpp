/* The friends window: see friends_ui.h. */
#include "friends_ui.h"

#include <allegro5/allegro_primitives.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
#include "ui_util.h"

namespace {

// The row label spans 28 to 294, and the remove button begins exactly where it ends.
constexpr float kRowX = 28, kRowW = 266, kRowH = 18, kRemoveX = 294, kRemoveW = 22;
// The clickable part of a row takes in the status dot and the label but stops short of the remove
// button.
constexpr float kHitLeft = 4, kHitRight = 294;
// The dot's centre lies 9 below the row's top, half the row height.
constexpr float kDotX = 14, kDotDy = 9, kDotR = 5;
constexpr int kLegacyListTop = 50; /* the first row's y before the window was first built */
constexpr int kWindowFlags = K_GUI_WFLAG_SCROLLABLE;
constexpr size_t kRowTextSize = 160;

int list_top(const FriendsUiState *s) { return s->list_top > 0 ? s->list_top : kLegacyListTop; }

// Moves entries around, so an index into friends is not valid across a sort. Code that has to
// remember a friend keeps the name instead.
void sort(FriendsUiState *s) {
    if (s->count > 1) qsort(s->friends, static_cast<size_t>(s->count), sizeof(FriendEntry), friends_ui_compare);
}

/* Blanks and tabs off the front; blanks, tabs, carriage returns and line feeds off the end. */
void trim(char *text) {
    // " Bob \n" has start 1 and end 4, so three characters move to the front. For text of blanks
    // only, start equals end and the result is empty. The ranges can overlap, hence memmove.
    size_t start = strspn(text, " \t");
    size_t end = strlen(text);
    while (end > start && strchr(" \t\r\n", text[end - 1])) --end;
    memmove(text, text + start, end - start);
    text[end - start] = '\0';
}

// Sends a request carrying a single string and no integers.
bool send_name(NETWORK *netw, int type, const char *name) {
    const char *strs[] = {name};
    return msg_send_request(netw, type, 1, nullptr, 0, strs, 1, 0) == TRUE;
}

// The button callbacks have no connection at hand, so they only raise flags;
// friends_ui_send_pending does the sending.
void friends_ui_on_add(int, void *user) { static_cast<FriendsUiState *>(user)->add_req = 1; }

// Closes the window but keeps its id, so the next build can still read its position and field
// texts before replacing it.
void friends_ui_on_close(int, void *user) {
    FriendsUiState *s = static_cast<FriendsUiState *>(user);
    if (s->visible) k_log(LOG_INFO, "friends_ui: closed");
    s->visible = 0;
    if (s->ctx && s->window >= 0) k_gui_close_window(s->ctx, s->window);
}

// Exact match including case, unlike friends_ui_is_friend.
int index_of(const FriendsUiState *s, const char *name) {
    for (int i = 0; i < s->count; ++i)
        if (strcmp(s->friends[i].name, name) == 0) return i;
    return -1;
}

void friends_ui_on_remove_row(int, void *user) {
    const FriendsUiRow *slot = static_cast<const FriendsUiRow *>(user);
    FriendsUiState *s = slot->state;
    // Looked up by name because the list may have been sorted or replaced since the row was built,
    // and a stored index could then mean another friend.
    const int index = index_of(s, slot->name);
    /* One confirmation at a time: the one shown names the friend Yes removes. */
    if (s->confirm_req || index < 0) return;
    s->confirm_row = index;
    k_str_copy(s->confirm_name, FRIENDS_NAME_SIZE, slot->name);
    // Raised last, once the name is in place. friends_ui_send_pending opens the box when it sees
    // this flag without a window.
    s->confirm_req = 1;
}

void friends_ui_on_confirm_yes(int, void *user) { static_cast<FriendsUiState *>(user)->confirm_yes = 1; }

// Runs from a button inside the box, so it closes the box and leaves the removal to
// friends_ui_send_pending, which recognises the case by a window id without a pending request.
void friends_ui_on_confirm_no(int, void *user) {
    FriendsUiState *s = static_cast<FriendsUiState *>(user);
    s->confirm_req = 0;
    s->confirm_row = -1;
    s->confirm_name[0] = '\0';
    if (s->ctx && s->confirm_window >= 0) k_gui_close_window(s->ctx, s->confirm_window); /* removed next pass */
}

void remove_confirm(FriendsUiState *s) {
    if (s->ctx && s->confirm_window >= 0) k_gui_remove_window(s->ctx, s->confirm_window);
    s->confirm_window = -1;
}

// Paints the online dot beside each row label. It reads the state stored with the rows, not the
// friends list, so dot and label agree until the next rebuild.
void friends_ui_draw_cb(int window, void *user) {
    const FriendsUiState *s = static_cast<const FriendsUiState *>(user);
    if (!s || !s->visible) return;
    float ox = 0, oy = 0;
    K_GUI_WINDOW *w = k_gui_get_window(s->ctx, window);
    if (!w || !ui_util_content_origin(s->ctx, window, &ox, &oy)) return;
    for (int i = 0; i < s->row_count; ++i) {
        const float cx = ox + kDotX, cy = oy + static_cast<float>(list_top(s)) + FRIENDS_ROW_PITCH * i + kDotDy;
        // Tests the centre only, so a dot on the window's edge is drawn whole or not at all.
        if (cy < w->y || cy >= w->y + w->h) continue; /* scrolled out of the window */
        const bool online = s->rows[i].online != 0;
        ++g_draw_calls;
        al_draw_filled_circle(cx, cy, kDotR, online ? al_map_rgba(70, 210, 70, 255) : al_map_rgba(130, 130, 130, 255));
        ++g_draw_calls;
        al_draw_circle(cx, cy, kDotR, al_premul_rgba(0, 0, 0, 220), 1);
    }
}

int text_field(FriendsUiState *s, float x, float y, float w, const char *hint_key, const char *hint, const char *tip_key,
               const char *tip, const char *text) {
    // The limit leaves room for the terminator when the text is copied into a buffer of
    // FRIENDS_NAME_SIZE.
    const int id = k_gui_add_textarea(s->ctx, s->window, x, y, w, 26, 0, FRIENDS_NAME_SIZE - 1, nullptr, nullptr);
    if (id < 0) return -1;
    k_gui_textarea_set_placeholder(s->ctx, id, loc_get_or(hint_key, hint));
    k_gui_widget_set_tooltip(s->ctx, id, loc_get_or(tip_key, tip));
    if (text && *text) k_gui_textarea_set_text(s->ctx, id, text);
    return id;
}

int button(FriendsUiState *s, int window, const char *key, const char *label, float x, float y, float w, float h,
           K_GUI_CLICK_FN fn, void *user, const char *tip_key, const char *tip) {
    const int id = k_gui_add_button(s->ctx, window, loc_get_or(key, label), x, y, w, h, K_GUI_SHAPE_ROUNDED, fn, user);
    k_gui_widget_set_tooltip(s->ctx, id, loc_get_or(tip_key, tip));
    return id;
}

// Builds the whole window anew from the friends list and the filter. Position, both field texts
// and keyboard focus are read from the old window first and put back, so a rebuild while the
// player is typing loses nothing.
void friends_ui_build(FriendsUiState *s) {
    if (!s->ctx) return;
    K_GUI_CTX *ctx = s->ctx;
    // Centred on the display, unless an existing window supplies its own position below.
    float x = (static_cast<float>(s->disp_w) - FRIENDS_W) * 0.5f, y = (static_cast<float>(s->disp_h) - FRIENDS_H) * 0.5f;
    char filter[FRIENDS_NAME_SIZE] = "", typed[FRIENDS_NAME_SIZE] = "";
    int focus = 0; /* 1 the name input, 2 the filter had the keyboard */
    if (s->window >= 0 && k_gui_get_window(ctx, s->window)) {
        client_gui_get_window_pos(ctx, s->window, &x, &y);
        k_str_copy(filter, FRIENDS_NAME_SIZE, k_gui_textarea_get_text(ctx, s->filter_field));
        k_str_copy(typed, FRIENDS_NAME_SIZE, k_gui_textarea_get_text(ctx, s->add_field));
        const int f = k_gui_get_focus(ctx);
        // The test for f >= 0 keeps "no focus" from matching a field whose id is -1.
        focus = f >= 0 && f == s->add_field ? 1 : f >= 0 && f == s->filter_field ? 2 : 0;
    }
    const int old = s->window;
    // The ids belong to the old window, so they are cleared before it is replaced. If the new one
    // fails, no stale id remains.
    s->window = s->add_field = s->filter_field = -1;
    for (int &b : s->remove_buttons) b = -1;
    s->row_count = 0;
    // Cleared even if the window cannot be made, so a failure is not retried on every event.
    s->dirty = 0;
    s->window = k_gui_replace_window(ctx, old, loc_get_or("ui.win.friends", "Friends"), x, y, FRIENDS_W, FRIENDS_H);
    if (s->window < 0) return;
    k_gui_window_set_content_draw_callback(ctx, s->window, friends_ui_draw_cb, s);
    k_gui_window_set_flags(ctx, s->window, kWindowFlags);
    s->add_field = text_field(s, 10, 10, 170, "ui.friends_ui.hint_add_name", "player name to add",
                              "ui.friends_ui.tip_add_input",
                              "Name of the player to add. Case does not matter; the account must exist.", typed);
    button(s, s->window, "ui.friends_ui.add_btn", "Add", 186, 10, 68, 26, friends_ui_on_add, s, "ui.friends_ui.tip_add_btn",
           "Add the name on the left to your friends list.");
    button(s, s->window, "ui.friends_ui.close_btn", "Close", 260, 10, 70, 26, friends_ui_on_close, s, "ui.friends_ui.tip_close",
           "Close the friends panel.");
    k_gui_add_label(ctx, s->window, loc_get_or("ui.friends_ui.filter_label", "Filter:"), 10, 40, 58, 26, K_GUI_ALIGN_LEFT);
    s->filter_field = text_field(s, 70, 40, 260, "ui.friends_ui.hint_filter", "type to narrow the list",
                                 "ui.friends_ui.tip_filter",
                                 "Show only the friends whose name contains what you type. It does not remove anyone.",
                                 filter);
    // Remembers the filter this list was built with, so friends_ui_process_event rebuilds only
    // when the text differs from it.
    s->filter_hash = ui_util_str_hash(filter);
    s->list_top = static_cast<int>(FRIENDS_LIST_TOP);
    char text[kRowTextSize];
    for (int i = 0; i < s->count && s->row_count < FRIENDS_MAX; ++i) {
        const FriendEntry &f = s->friends[i];
        // Friends that do not match take up no row. If only entries 1 and 4 match, row_map holds 1
        // and 4 and the rows stay contiguous.
        if (!ui_util_filter_match(f.name, filter)) continue;
        // Uses row_count before the next line raises it, so the first match lands at the top of
        // the list.
        const float ry = FRIENDS_LIST_TOP + FRIENDS_ROW_PITCH * static_cast<float>(s->row_count);
        s->row_map[s->row_count++] = i;
        if (f.online)
            snprintf(text, sizeof text, "%s \u2014 %s", f.name,
                     f.zone[0] ? f.zone : loc_get_or("ui.friends_ui.zone_unknown", "(unknown)"));
        else
            loc_format(text, sizeof text, "ui.friends_ui.row_offline", "%s \u2014 offline", f.name);
        k_gui_add_label(ctx, s->window, text, kRowX, ry, kRowW, kRowH, K_GUI_ALIGN_LEFT);
        // The slot lives in the state because the remove button keeps its address after this
        // function returns. The state must therefore stay in place while the window exists.
        FriendsUiRow &slot = s->rows[s->row_count - 1];
        slot.state = s;
        k_str_copy(slot.name, FRIENDS_NAME_SIZE, f.name);
        slot.online = f.online;
        // Indexed by the friend's place in the list, not by the row; friends filtered out keep -1.
        s->remove_buttons[i] = k_gui_add_button(ctx, s->window, "x", kRemoveX, ry, kRemoveW, kRowH, K_GUI_SHAPE_ROUNDED,
                                                friends_ui_on_remove_row, &slot);
        k_gui_widget_set_tooltip(ctx, s->remove_buttons[i],
                                 loc_get_or("ui.friends_ui.tip_remove_row",
                                            "Remove this friend. You will be asked to confirm."));
    }
    if (s->status[0]) k_gui_add_label(ctx, s->window, s->status, 10, 410, 320, 18, K_GUI_ALIGN_LEFT);
    // A rebuild of a hidden window must not bring it up, and focus is given back only to a visible
    // one.
    if (!s->visible) k_gui_close_window(ctx, s->window);
    else if (focus) k_gui_set_focus(ctx, focus == 1 ? s->add_field : s->filter_field);
}

// Called from friends_ui_send_pending, not from the click on the remove button.
void show_confirm(FriendsUiState *s) {
    K_GUI_CTX *ctx = s->ctx;
    s->confirm_window = k_gui_add_window(ctx, loc_get_or("ui.friends_ui.confirm_win_title", "Remove Friend"),
                                         static_cast<float>((s->disp_w - FRIENDS_CONFIRM_W) / 2),
                                         static_cast<float>((s->disp_h - FRIENDS_CONFIRM_H) / 2), FRIENDS_CONFIRM_W,
                                         FRIENDS_CONFIRM_H);
    // The request stays pending with no window, so the next friends_ui_send_pending tries again.
    if (s->confirm_window < 0) return;
    k_gui_window_set_zorder(ctx, s->confirm_window, K_GUI_ZORDER_POPUP, 0);
    char prompt[kRowTextSize];
    if (s->confirm_name[0])
        loc_format(prompt, sizeof prompt, "ui.friends_ui.confirm_prompt_named", "Remove %s from friends?", s->confirm_name);
    else
        snprintf(prompt, sizeof prompt, "%s", loc_get_or("ui.friends_ui.confirm_prompt", "Remove from friends?"));
    k_gui_add_label(ctx, s->confirm_window, prompt, 10, 30, 300, 22, K_GUI_ALIGN_CENTER);
    button(s, s->confirm_window, "ui.friends_ui.yes_btn", "Yes", 30, 80, 110, 32, friends_ui_on_confirm_yes, s,
           "ui.friends_ui.tip_confirm_yes", "Remove this friend for good.");
    button(s, s->confirm_window, "ui.friends_ui.no_btn", "No", 180, 80, 110, 32, friends_ui_on_confirm_no, s,
           "ui.friends_ui.tip_confirm_no", "Keep the friend and close this box.");
    k_gui_open_window(ctx, s->confirm_window);
}

}  // namespace

// Order for qsort: online friends first, then by name. The names compare by byte value, so "Zed"
// comes before "amy".
int friends_ui_compare(const void *a, const void *b) {
    const FriendEntry *x = static_cast<const FriendEntry *>(a), *y = static_cast<const FriendEntry *>(b);
    if ((x->online != 0) != (y->online != 0)) return x->online ? -1 : 1;
    return strcmp(x->name, y->name);
}

void friends_ui_init(FriendsUiState *state, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int disp_w, int disp_h) {
    if (!state) return;
    *state = FriendsUiState{};
    state->ctx = ctx;
    state->font = font;
    state->disp_w = disp_w, state->disp_h = disp_h;
    // -1 marks an id as unset. The zeroed record would otherwise hold 0, which the code here
    // treats as a valid id.
    state->window = state->confirm_window = state->filter_field = state->add_field = -1;
    state->confirm_row = -1;
    state->list_top = kLegacyListTop;
    for (int &b : state->remove_buttons) b = -1;
}

void friends_ui_toggle(FriendsUiState *state) {
    if (!state) return;
    state->visible = !state->visible;
    k_log(LOG_INFO, "friends_ui: %s", state->visible ? "opened" : "closed");
    if (state->visible) {
        // Opening always rebuilds, because changes that arrived while the window was hidden were
        // only marked as dirty.
        friends_ui_build(state);
        if (state->ctx && state->window >= 0) k_gui_open_window(state->ctx, state->window);
    } else if (state->ctx && state->window >= 0) {
        k_gui_close_window(state->ctx, state->window);
    }
}

int friends_ui_is_open(const FriendsUiState *state) { return state ? state->visible : 0; }

// Returns 1 only for a right click on a friend's row. Every other event also serves as a tick for
// the upkeep below: dropping an old status line, noticing a changed filter and rebuilding when
// dirty.
int friends_ui_process_event(FriendsUiState *state, const ALLEGRO_EVENT *event) {
    if (!state || !event) return 0;
    K_GUI_CTX *ctx = state->ctx;
    /* A row is clicked only where no window lies over it: the press must be this window's. */
    if (event->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && event->mouse.button == 2 && state->visible && ctx &&
        state->window >= 0 && k_gui_pointer_window(ctx) == state->window) {
        const K_GUI_WINDOW *w = k_gui_get_window(ctx, state->window);
        float ox = 0, oy = 0;
        const float px = static_cast<float>(event->mouse.x), py = static_cast<float>(event->mouse.y);
        /* Rows that lie below the window or are scrolled out of it are not under the pointer. */
        if (w && ui_util_content_origin(ctx, state->window, &ox, &oy) && px >= w->x + kHitLeft &&
            px < w->x + kHitRight && py >= oy && py >= w->y && py < w->y + w->h) {
            for (int i = 0; i < state->row_count; ++i) {
                // Each row covers a full pitch from its top, lower edge excluded, so neighbouring
                // rows neither overlap nor leave a gap between them.
                const float top = oy + static_cast<float>(list_top(state)) + FRIENDS_ROW_PITCH * static_cast<float>(i);
                if (py < top || py >= top + FRIENDS_ROW_PITCH) continue;
                state->row_click = 1;
                // The name is copied because the rows may be rebuilt before
                // friends_ui_take_row_click collects the click.
                k_str_copy(state->click_name, FRIENDS_NAME_SIZE, state->rows[i].name);
                state->click_x = px, state->click_y = py;
                return 1;
            }
        }
    }
    if (state->status[0] && k_gui_now() - state->status_time > FRIENDS_STATUS_SEC) {
        state->status[0] = '\0';
        // A hidden window needs no rebuild for this, as opening it makes a fresh one.
        if (state->visible) state->dirty = 1;
    }
    if (state->visible && ctx && state->filter_field >= 0) {
        // The field has no change callback, so its text is compared by hash on each event.
        const int h = ui_util_str_hash(k_gui_textarea_get_text(ctx, state->filter_field));
        if (h != state->filter_hash) {
            state->filter_hash = h;
            state->dirty = 1;
        }
    }
    // Changes since the last build are gathered in the one flag, so several of them cost a single
    // rebuild.
    if (state->visible && state->dirty && ctx) {
        friends_ui_build(state);
        if (state->window >= 0) k_gui_open_window(ctx, state->window);
    }
    return 0;
}

// Hands out a recorded click once. The flag is cleared even if the caller passes no buffers, and
// each output is optional.
int friends_ui_take_row_click(FriendsUiState *state, char *name_out, int size, float *x_out, float *y_out) {
    if (!state || !state->row_click) return 0;
    state->row_click = 0;
    if (name_out && size > 0) snprintf(name_out, static_cast<size_t>(size), "%s", state->click_name);
    if (x_out) *x_out = state->click_x;
    if (y_out) *y_out = state->click_y;
    return 1;
}

// Carries out what the callbacks and the request functions left behind. A refused confirmation box
// is removed even without a connection; everything else waits, with its flags kept, until there is
// one.
void friends_ui_send_pending(FriendsUiState *state, NETWORK *netw) {
    if (!state) return;
    if (!state->confirm_req && state->confirm_window >= 0) remove_confirm(state); /* No was pressed */
    if (!netw) return;
    // Names set through friends_ui_request_add and friends_ui_request_remove go out directly,
    // without the confirmation box.
    if (state->add_name[0]) {
        send_name(netw, MSG_FRIEND_ADD, state->add_name);
        state->add_name[0] = '\0';
    }
    if (state->remove_name[0]) {
        send_name(netw, MSG_FRIEND_REMOVE, state->remove_name);
        state->remove_name[0] = '\0';
    }
    // Without a window there is no field to read, so the request stays set.
    if (state->add_req && state->ctx && state->window >= 0) {
        state->add_req = 0;
        char name[FRIENDS_NAME_SIZE];
        k_str_copy(name, FRIENDS_NAME_SIZE, k_gui_textarea_get_text(state->ctx, state->add_field));
        // Text made only of blanks is cleared from the field but not sent.
        if (name[0]) {
            trim(name);
            if (name[0]) send_name(netw, MSG_FRIEND_ADD, name);
            k_gui_textarea_set_text(state->ctx, state->add_field, "");
        }
    }
    if (state->confirm_yes) {
        state->confirm_yes = 0;
        // Sends the name that was shown in the box, so a list that changed in the meantime cannot
        // redirect the removal. The local list is left alone; friends_ui_handle_list is what
        // replaces it.
        if (state->confirm_req && state->confirm_name[0]) send_name(netw, MSG_FRIEND_REMOVE, state->confirm_name);
        state->confirm_req = 0;
        state->confirm_row = -1;
        state->confirm_name[0] = '\0';
        remove_confirm(state);
    } else if (state->confirm_req && state->confirm_window < 0 && state->ctx) {
        // Reached when a row's remove button has raised a request and no box is up yet.
        show_confirm(state);
    }
}

// Compares without regard to ASCII case, over the full list rather than the filtered rows.
int friends_ui_is_friend(const FriendsUiState *state, const char *name) {
    if (!state || !name || !*name) return 0;
    for (int i = 0; i < state->count; ++i) {
        const char *a = state->friends[i].name, *b = name;
        // Only A to Z are folded; other bytes, such as those of accented UTF-8 letters, have to
        // match exactly.
        auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
        while (*a && fold(static_cast<unsigned char>(*a)) == fold(static_cast<unsigned char>(*b))) ++a, ++b;
        // Both names must end together: "Bob" against "bobby" stops at the end of the first with
        // "by" left over, so it is no match.
        if (!*a && !*b) return 1;
    }
    return 0;
}

// There is room for one name, so a second request before the next send replaces the first.
void friends_ui_request_add(FriendsUiState *state, const char *name) {
    if (state) k_str_copy(state->add_name, FRIENDS_NAME_SIZE, name);
}

void friends_ui_request_remove(FriendsUiState *state, const char *name) {
    if (state) k_str_copy(state->remove_name, FRIENDS_NAME_SIZE, name);
}

// Fills out in list order and stops at max; the return value is the number of entries written.
int friends_ui_online_names(const FriendsUiState *state, char (*out)[FRIENDS_NAME_SIZE], int max) {
    if (!state || !out || max <= 0) return 0;
    int n = 0;
    for (int i = 0; i < state->count && n < max; ++i)
        if (state->friends[i].online) k_str_copy(out[n++], FRIENDS_NAME_SIZE, state->friends[i].name);
    return n;
}

// An open window is rebuilt at its present position. The new size matters for centring a first
// window and the confirmation box.
void friends_ui_set_display_size(FriendsUiState *state, int w, int h) {
    if (!state) return;
    state->disp_w = w, state->disp_h = h;
    if (state->visible) state->dirty = 1;
}

// Takes down both windows but leaves the friends list and any unsent requests in the record.
void friends_ui_free(FriendsUiState *state) {
    if (!state) return;
    remove_confirm(state);
    if (state->ctx && state->window >= 0) k_gui_remove_window(state->ctx, state->window);
    state->window = state->add_field = state->filter_field = -1;
    state->visible = 0;
}

// Replaces the whole list with the one in the message, then sorts it. The window follows at the
// next processed event, if it is visible.
void friends_ui_handle_list(FriendsUiState *state, NETW_MSG *msg) {
    if (!state || !msg) return;
    int n = msg_take_int(msg, 0);
    // The count comes from the message and is held to 0..FRIENDS_MAX before it bounds writes into
    // the array; entries beyond the maximum are not read.
    if (n < 0) n = 0;
    if (n > FRIENDS_MAX) n = FRIENDS_MAX;
    for (int i = 0; i < n; ++i) {
        FriendEntry &f = state->friends[i];
        // The name must be taken before the zone, as each call takes the next string of the
        // message.
        const MsgText name = msg_take_str(msg), zone = msg_take_str(msg);
        k_str_copy(f.name, FRIENDS_NAME_SIZE, msg_text(name));
        f.online = msg_take_int(msg, 0) != 0;
        k_str_copy(f.zone, sizeof f.zone, msg_text(zone));
    }
    state->count = n;
    sort(state);
    state->dirty = 1;
    int online = 0;
    // online was stored as 0 or 1 above, so the sum is the number of friends online.
    for (int i = 0; i < n; ++i) online += state->friends[i].online;
    k_log(LOG_INFO, "friends_ui: list of %d friend(s), %d online", n, online);
}

// Updates the online state and zone of one friend. A name not on the list changes no entry and
// adds none.
void friends_ui_handle_status(FriendsUiState *state, NETW_MSG *msg) {
    if (!state || !msg) return;
    const int online = msg_take_int(msg, 0);
    const MsgText name = msg_take_str(msg), zone = msg_take_str(msg);
    if (!name) return;
    for (int i = 0; i < state->count; ++i) {
        FriendEntry &f = state->friends[i];
        if (strcmp(f.name, name.get()) != 0) continue;
        f.online = online != 0;
        k_str_copy(f.zone, sizeof f.zone, msg_text(zone));
        break;
    }
    // The friend's place may change with its state. This has to come after the loop, which holds a
    // reference into the array.
    sort(state);
    state->dirty = 1;
}

// Shows the outcome of an add request in the window's status line. The message supplies a
// localization key, and the failure prefix is put before its text when ok is 0.
void friends_ui_handle_add_result(FriendsUiState *state, NETW_MSG *msg) {
    if (!state || !msg) return;
    const int ok = msg_take_int(msg, 0);
    const MsgText key = msg_take_str(msg);
    if (!key) return;
    snprintf(state->status, sizeof state->status, "%s%s",
             ok ? "" : loc_get_or("ui.friends_ui.add_failed_prefix", "Add failed: "), loc_get(key.get()));
    // Starts the countdown after which friends_ui_process_event removes the line.
    state->status_time = k_gui_now();
    state->dirty = 1;
}
