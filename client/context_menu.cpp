/* The context menu: see context_menu.h. */
#include "context_menu.h"

#include <cstring>
#include <iterator>

#include "k_gui_ops.h"
#include "k_log.h"
#include "localization.h"

namespace {

// Turns a target into a list of action numbers, shows them as buttons in a popup window, and holds
// the clicked one until the caller collects it. A click only stores its number in the record;
// context_menu_take_action later hands it out with the target and closes the menu. Closing goes
// through remove_window wherever it starts, and that also discards a click not yet collected.
// context_menu_init has to run first, because the other functions rely on -1 meaning that there is
// no window.
struct ActionText {
    const char *label_key, *label, *tip_key, *tip;
};
/* By action number. */
const ActionText kActions[] = {
    {nullptr, nullptr, nullptr, nullptr},
    {"ui.context_menu.invite_to_party", "Invite to Party", "ui.context_menu.tip_invite_to_party",
     "Ask them to join your party. They have to accept."},
    {"ui.context_menu.add_friend", "Add Friend", "ui.context_menu.tip_add_friend",
     "Add them to your friends list so you can see when they are online."},
    {"ui.context_menu.remove_friend", "Remove Friend", "ui.context_menu.tip_remove_friend",
     "Take them off your friends list."},
    {"ui.context_menu.trade", "Trade", "ui.context_menu.tip_trade",
     "Open a trade window. You both have to be standing close by."},
    {"ui.context_menu.whisper", "Whisper", "ui.context_menu.tip_whisper",
     "Start a private message to them in the chat box."},
    {"ui.context_menu.examine", "Examine", "ui.context_menu.tip_examine",
     "Look them over: level, and what they are wearing and wielding."},
    {"ui.context_menu.attack", "Attack", "ui.context_menu.tip_attack", "Attack them. Refused inside a town safe zone."},
    {"ui.context_menu.talk", "Talk", "ui.context_menu.tip_talk",
     "Start a conversation. Quests, shops and trainers all begin here."},
    {"ui.context_menu.interact", "Interact", "ui.context_menu.tip_interact",
     "Use it: open a door or chest, take the stairs, step through the portal."},
    {"ui.context_menu.pick_up", "Pick Up", "ui.context_menu.tip_pick_up",
     "Put it in your bag. It fails if you have no room."},
    {"ui.context_menu.promote_to_leader", "Promote to Leader", "ui.context_menu.tip_promote",
     "Hand party leadership to them. You cannot take it back yourself."},
    {"ui.context_menu.kick_from_party", "Kick from Party", "ui.context_menu.tip_kick",
     "Remove them from the party. Leader only."},
};

// user is the address of an entry in state->buttons, so the record must stay where it is in memory
// while the menu is open. A second click before the first is collected replaces it.
void on_action(int widget, void *user) {
    (void)widget;
    const ContextMenuButton *slot = static_cast<const ContextMenuButton *>(user);
    if (slot && slot->state) slot->state->chosen_action = slot->action;
}

// Works on a closed menu too: window is -1 then, so only the fields are reset. target and buttons
// keep their old contents.
void remove_window(ContextMenuState *s) {
    if (s->ctx && s->window >= 0) k_gui_remove_window(s->ctx, s->window);
    s->window = -1;
    s->open = 0;
    s->chosen_action = 0;
}

// Players, party members and friends share the default green.
ALLEGRO_COLOR header_colour(int kind) {
    switch (kind) {
        case CTX_TARGET_NPC: return al_map_rgb(140, 175, 240);
        case CTX_TARGET_ENEMY: return al_map_rgb(240, 120, 120);
        case CTX_TARGET_OBJECT:
        case CTX_TARGET_GROUND_ITEM: return al_map_rgb(240, 220, 150);
        default: return al_map_rgb(120, 220, 140);
    }
}

// The right and bottom edges are outside: a window at x 100 with width 162 contains 261 but not
// 262. The rectangle is read from the window itself on each call, not from the position the menu
// was opened at.
bool contains(const ContextMenuState *s, float x, float y) {
    if (!s->open || !s->ctx || s->window < 0) return false;
    const K_GUI_WINDOW *w = k_gui_get_window(s->ctx, s->window);
    return w && x >= w->x && x < w->x + w->w && y >= w->y && y < w->y + w->h;
}

}  // namespace

// The order written here is the order on screen. A player target gives the longest list, 6
// entries; a kind that offers more than CONTEXT_MENU_BUTTONS_MAX would write past the array, as
// nothing here checks n.
int context_menu_actions_for(const ContextMenuTarget *t, int a[CONTEXT_MENU_BUTTONS_MAX]) {
    if (!t || !a) return 0;
    int n = 0;
    switch (t->kind) {
        case CTX_TARGET_PLAYER:
            a[n++] = CTX_ACTION_INVITE_TO_PARTY;
            a[n++] = t->is_friend ? CTX_ACTION_REMOVE_FRIEND : CTX_ACTION_ADD_FRIEND;
            a[n++] = CTX_ACTION_TRADE;
            a[n++] = CTX_ACTION_WHISPER;
            a[n++] = CTX_ACTION_EXAMINE;
            a[n++] = CTX_ACTION_ATTACK;
            break;
        case CTX_TARGET_PARTY_MEMBER:
            a[n++] = CTX_ACTION_WHISPER;
            a[n++] = CTX_ACTION_TRADE;
            // A leader gets 5 entries for a party member, anyone else 3.
            if (t->is_leader) {
                a[n++] = CTX_ACTION_PROMOTE_TO_LEADER;
                a[n++] = CTX_ACTION_KICK_FROM_PARTY;
            }
            a[n++] = CTX_ACTION_EXAMINE;
            break;
        case CTX_TARGET_FRIEND:
            a[n++] = CTX_ACTION_INVITE_TO_PARTY;
            a[n++] = CTX_ACTION_WHISPER;
            a[n++] = CTX_ACTION_REMOVE_FRIEND;
            break;
        case CTX_TARGET_NPC:
            a[n++] = CTX_ACTION_TALK;
            a[n++] = CTX_ACTION_EXAMINE;
            break;
        case CTX_TARGET_ENEMY:
            a[n++] = CTX_ACTION_ATTACK;
            a[n++] = CTX_ACTION_EXAMINE;
            break;
        case CTX_TARGET_OBJECT:
            a[n++] = CTX_ACTION_INTERACT;
            a[n++] = CTX_ACTION_EXAMINE;
            break;
        case CTX_TARGET_GROUND_ITEM:
            a[n++] = CTX_ACTION_PICK_UP;
            a[n++] = CTX_ACTION_EXAMINE;
            break;
        default: break;
    }
    return n;
}

// Overwrites the whole record without removing a window, so a menu that is open must be hidden
// first.
void context_menu_init(ContextMenuState *state, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int disp_w, int disp_h) {
    if (!state) return;
    *state = ContextMenuState{};
    state->ctx = ctx;
    state->font = font;
    state->disp_w = disp_w, state->disp_h = disp_h;
    // Zero would pass the window >= 0 test in remove_window and be taken for a real window.
    state->window = -1;
    state->target.eid = state->target.extra = -1;
}

void context_menu_show(ContextMenuState *state, const ContextMenuTarget *target, float x, float y) {
    if (!state || !state->ctx || !target) return;
    int actions[CONTEXT_MENU_BUTTONS_MAX];
    const int n = context_menu_actions_for(target, actions);
    // Leaving before remove_window is what keeps an open menu in place for an unknown kind.
    if (n == 0) return;
    remove_window(state);
    state->target = *target;
    // The name is read as a C string below, so the copy is terminated even when the caller filled
    // the whole array.
    state->target.name[CONTEXT_MENU_NAME_SIZE - 1] = '\0';
    const float h = CONTEXT_MENU_ROW_H * static_cast<float>(n) + CONTEXT_MENU_EXTRA_H;
    // On a display 800 wide, a click at 700 would end at 862, so x becomes 638. The tests against
    // zero come last: when the display is smaller than the menu, the top left corner stays visible
    // and the far side is cut.
    if (x + CONTEXT_MENU_W > static_cast<float>(state->disp_w)) x = static_cast<float>(state->disp_w) - CONTEXT_MENU_W;
    if (y + h > static_cast<float>(state->disp_h)) y = static_cast<float>(state->disp_h) - h;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    K_GUI_CTX *ctx = state->ctx;
    state->window = k_gui_add_window(ctx, "Context Menu", x, y, CONTEXT_MENU_W, h);
    // open is still 0 from remove_window, so a failed creation leaves the menu closed.
    if (state->window < 0) return;
    // The two flags are added to those the window already has, so its defaults survive.
    k_gui_window_set_flags(ctx, state->window,
                           k_gui_window_get_flags(ctx, state->window) | K_GUI_WFLAG_NO_TITLEBAR | K_GUI_WFLAG_FIXED);
    if (K_GUI_WINDOW *w = k_gui_get_window(ctx, state->window)) {
        w->theme.bg_normal = al_map_rgba(25, 25, 32, 240);
        w->theme.border_normal = al_map_rgba(150, 150, 170, 240);
    }
    k_gui_window_set_zorder(ctx, state->window, K_GUI_ZORDER_POPUP, 0);
    const char *header = state->target.name[0] ? state->target.name : loc_get_or("ui.context_menu.header_actions", "Actions");
    const int label = k_gui_add_label(ctx, state->window, header, 4, 4, CONTEXT_MENU_W - 8, CONTEXT_MENU_ROW_H,
                                      K_GUI_ALIGN_CENTER);
    if (K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, label)) wgt->theme.text_normal = header_colour(target->kind);
    for (int i = 0; i < n; ++i) {
        // The action number is the index into kActions, so a new action needs its row at the
        // position its enum value gives.
        const ActionText &t = kActions[actions[i]];
        // Each button is given the address of its slot for later clicks, which is why the slots
        // live in the record and not in a local array.
        state->buttons[i] = ContextMenuButton{state, actions[i]};
        // Rows start at 28, just below the header, which covers 4 to 28. With 6 actions the last
        // row runs from 148 to 172 in a window 176 high.
        const int b = k_gui_add_button(ctx, state->window, loc_get_or(t.label_key, t.label), 3,
                                       28 + CONTEXT_MENU_ROW_H * static_cast<float>(i), CONTEXT_MENU_W - 6,
                                       CONTEXT_MENU_ROW_H, K_GUI_SHAPE_SQUARE, on_action, &state->buttons[i]);
        k_gui_widget_set_tooltip(ctx, b, loc_get_or(t.tip_key, t.tip));
    }
    state->chosen_action = 0;
    state->open = 1;
    k_log(LOG_INFO, "context_menu: %d action(s) for '%s'", n, header);
}

// A press inside the menu is left alone and returns 0; the menu then stays open until the stored
// action is taken.
int context_menu_process_event(ContextMenuState *state, const ALLEGRO_EVENT *event) {
    if (!state || !event || !state->open || event->type != ALLEGRO_EVENT_MOUSE_BUTTON_DOWN) return 0;
    if (contains(state, static_cast<float>(event->mouse.x), static_cast<float>(event->mouse.y))) return 0;
    remove_window(state);
    // A press of another button outside also closes the menu but is reported as 0, so the caller
    // can still act on it, for example to open a menu for a new target.
    return event->mouse.button == 1 ? 1 : 0;
}

int context_menu_take_action(ContextMenuState *state, ContextMenuResult *result) {
    if (!state || !state->chosen_action) return 0;
    // The result is filled before remove_window, which sets chosen_action back to 0.
    if (result) *result = ContextMenuResult{state->chosen_action, state->target};
    remove_window(state);
    return 1;
}

int context_menu_is_open(const ContextMenuState *state) { return state ? state->open : 0; }

void context_menu_hide(ContextMenuState *state) {
    if (state) remove_window(state);
}

void context_menu_set_display_size(ContextMenuState *state, int w, int h) {
    if (!state) return;
    state->disp_w = w, state->disp_h = h;
    // The open menu was placed to fit the old size, so it is closed instead of moved.
    remove_window(state);
}

void context_menu_free(ContextMenuState *state) {
    if (state) remove_window(state);
}
