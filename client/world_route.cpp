/* The routing of one event of the game loop, and the display's resize. */
#include "world_route.h"

#include <cstdio>
#include <cstring>

#include "connection.h"
#include "game_rules.h"
#include "gui_persist.h"
#include "k_gui_canvas.h"
#include "k_gui_events.h"
#include "k_gui_ops.h"
#include "localization.h"
#include "msg_types.h"
#include "render_scale.h"
#include "session.h"
#include "state/entity_manager.h"
#include "target_select.h"
#include "tutorial_hud.h"
#include "ui_util.h"
#include "world_tick.h"
#include "reconnect.h"

namespace {

bool send_request(int type, std::initializer_list<int> ints) {
    return msg_send_request(g_session.connection, type, ints) == TRUE;
}

/* Examine from the menu: a ground item's name at its tile, an entity's name (a monster's with its
   hit points) over it. */
void examine_target(const ContextMenuTarget &t) {
    constexpr float kSec = 3.0f;
    char text[160];
    if (t.kind == CTX_TARGET_GROUND_ITEM) {
        snprintf(text, sizeof text, "%s", t.name);
        combat_hud_say_at(t.tile_x + 0.5f, t.tile_y + 0.5f, 0.0f, text, kSec, 220, 200, 140);
        return;
    }
    if (t.eid < 0) return;
    const ClientEntity *e = entity_manager_get(t.eid);
    if (e && e->kind == ENTITY_KIND_MONSTER)
        snprintf(text, sizeof text, "%s (HP %d/%d)", t.name, e->hp, e->max_hp);
    else
        snprintf(text, sizeof text, "%s", t.name);
    combat_hud_say(t.eid, text, kSec, 255, 255, 255);
}

/* The chosen action of the context menu. */
void carry_out(void *user, const ContextMenuResult *result) {
    World &w = *static_cast<World *>(user);
    const ContextMenuResult &r = *result;
    NETWORK *conn = g_session.connection;
    const ContextMenuTarget &t = r.target;
    switch (r.action) {
        case CTX_ACTION_INVITE_TO_PARTY:
            if (t.eid > 0) {
                if (!party_ui_invite_entity(&w.win.party, conn, t.eid))
                    combat_hud_notice(loc_get_or("ui.notice.party_invalid_target", "Party: invalid target"));
            } else {
                party_ui_invite_name(&w.win.party, conn, t.name);
            }
            break;
        case CTX_ACTION_ADD_FRIEND: friends_ui_request_add(&w.win.friends, t.name); break;
        case CTX_ACTION_REMOVE_FRIEND: friends_ui_request_remove(&w.win.friends, t.name); break;
        case CTX_ACTION_TRADE: trade_ui_send_request(&w.win.trade, conn, t.eid); break;
        case CTX_ACTION_WHISPER: chat_ui_start_tell(&w.win.chat, t.name); break;
        case CTX_ACTION_EXAMINE: examine_target(t); break;
        case CTX_ACTION_ATTACK:
            target_select_set(t.eid);
            send_request(MSG_ATTACK_TARGET, {t.eid, t.kind != CTX_TARGET_ENEMY ? 1 : 0});
            break;
        case CTX_ACTION_TALK:
            target_select_set(t.eid);
            send_request(MSG_TALK, {t.eid});
            break;
        case CTX_ACTION_INTERACT: {
            /* The chunk and the tile within it, floored as the picking's request does: a tile west
               or north of the origin lies in a chunk below 0. */
            int f[4];
            tile_interact_fields(t.tile_x, t.tile_y, f);
            send_request(MSG_TILE_INTERACT, {f[0], f[1], f[2], f[3]});
            break;
        }
        case CTX_ACTION_PICK_UP: send_request(MSG_MOVE_TO, {t.tile_x, t.tile_y}); break;
        case CTX_ACTION_PROMOTE_TO_LEADER: party_ui_send_promote(&w.win.party, conn, t.eid); break;
        case CTX_ACTION_KICK_FROM_PARTY: party_ui_send_kick(&w.win.party, conn, t.eid); break;
        default: break;
    }
}

void refresh_commands(World &w) {
    WorldInput &c = w.cmd;
    c.connection = g_session.connection;
    c.local_eid = w.input.entity_id;
    c.shift = shift_key_down();
    c.now = k_gui_now();
    c.width = w.width, c.height = w.height;
    c.shortcuts = &w.shortcuts;
    c.win = &w.win;
    c.action = &w.game.action;
    c.camera = w.camera;
    c.display = w.program->display;
}

/* A shown text field has the keyboard and takes that key (Escape is never kept from the game). The
   chat's input line is not one of them: the toolkit's Tab can move the focus there while the chat
   is not typing, and the chat keeps its own typing state for the key commands. */
bool typing_in_text_field(World &w, int keycode) {
    K_GUI_CTX *gui = w.gui;
    if (!gui || keycode == ALLEGRO_KEY_ESCAPE || !k_gui_focus_takes_key(gui, keycode)) return false;
    const int focus_id = k_gui_get_focus(gui);
    const K_GUI_WIDGET *focus = k_gui_get_widget(gui, focus_id);
    return focus && focus->type == K_GUI_KIND_TEXTAREA && focus_id != w.win.chat.input_field;
}


/* The settings windows' requests; then the modal gate: while the Game Menu is open only Escape
   reaches the key commands, which close it again; while a settings window is open nothing but
   timers, resizes and close requests goes on. True when the event goes on. */
bool settings_gate(World &w, const ALLEGRO_EVENT &ev) {
    if (sound_ui_close_requested(&w.win.sound)) sound_ui_hide(&w.win.sound);
    interface_ui_apply_pending(&w.win.interface_settings);
    if (interface_ui_close_requested(&w.win.interface_settings)) interface_ui_hide(&w.win.interface_settings);
    if (display_ui_close_requested(&w.win.display_settings)) display_ui_hide(&w.win.display_settings);
    const bool passes = ev.type == ALLEGRO_EVENT_DISPLAY_RESIZE || ev.type == ALLEGRO_EVENT_DISPLAY_CLOSE ||
                        ev.type == ALLEGRO_EVENT_TIMER;
    const bool settings_open = sound_ui_is_open(&w.win.sound) || interface_ui_is_open(&w.win.interface_settings) ||
                               display_ui_is_open(&w.win.display_settings);
    if (settings_open && !passes) return false;
    const bool escape = ev.type == ALLEGRO_EVENT_KEY_DOWN && ev.keyboard.keycode == ALLEGRO_KEY_ESCAPE;
    return !exit_confirm_is_open(&w.win.game_menu) || passes || escape;
}

/* The Game Menu's result: 1 go on, 0 the iteration ends, -1 the game ends. */
int game_menu_result(World &w) {
    switch (exit_confirm_take_result(&w.win.game_menu)) {
        case GAME_MENU_EXIT:
            client_send_logout(g_session.connection);
            return -1;
        case GAME_MENU_NONE:
            return 1;
        case GAME_MENU_KEY_BINDINGS:
            if (!shortcut_ui_is_open(&w.win.key_bindings)) shortcut_ui_toggle(&w.win.key_bindings);
            return 0;
        case GAME_MENU_SOUND:
            sound_ui_show(&w.win.sound, w.width, w.height);
            return 0;
        case GAME_MENU_INTERFACE:
            interface_ui_set_account_name(&w.win.interface_settings, g_session.account);
            interface_ui_show(&w.win.interface_settings, w.width, w.height);
            return 0;
        case GAME_MENU_DISPLAY:
            display_ui_show(&w.win.display_settings, w.width, w.height);
            return 0;
        default:
            return 0;
    }
}

/* What the commands do with an event the routing let through. */
void command(World &w, ALLEGRO_EVENT &ev, int consumed) {
    refresh_commands(w);
    switch (ev.type) {
        case ALLEGRO_EVENT_KEY_DOWN:
            /* Keys typed into a text field (the moderation's reason and filters, the editor's
               values) are the field's: no key command, but Escape. */
            if (!typing_in_text_field(w, ev.keyboard.keycode)) world_key_down(&w.cmd, &ev);
            break;
        case ALLEGRO_EVENT_KEY_UP:
            world_key_up(&w.cmd, &ev);
            break;
        case ALLEGRO_EVENT_MOUSE_AXES:
            world_pointer_move(&w.cmd, &ev, consumed);
            break;
        case ALLEGRO_EVENT_MOUSE_BUTTON_DOWN:
            world_pointer_press(&w.cmd, &ev, consumed);
            break;
        case ALLEGRO_EVENT_DISPLAY_RESIZE:
            world_handle_resize(&w);
            break;
        case ALLEGRO_EVENT_DISPLAY_CLOSE:
            if (!exit_confirm_is_open(&w.win.game_menu)) exit_confirm_show(&w.win.game_menu, w.width, w.height);
            break;
        default:
            break;
    }
}

/* A timer's event: a frame owed, or one logic tick. */
void timer(World &w, const ALLEGRO_EVENT &ev) {
    if (ev.timer.source == w.program->redraw_timer)
        w.redraw_pending = true;
    else if (ev.timer.source == w.program->logic_timer)
        world_logic_tick(&w, k_gui_now());
}

/* The quest tracker set aside for the toolkit's pass of a pointer event that falls in its frame
   where it shows no text, so that the event reaches what lies beneath (an NPC it covers, the
   ground); its window id, or -1 when it stays. */
int set_tracker_aside(World &w, const ALLEGRO_EVENT &ev) {
    const bool pointer = ev.type == ALLEGRO_EVENT_MOUSE_AXES || ev.type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN ||
                         ev.type == ALLEGRO_EVENT_MOUSE_BUTTON_UP;
    const QuestUiState &q = w.win.quests;
    if (!pointer || !quest_ui_tracker_lets_through(&q, static_cast<float>(ev.mouse.x), static_cast<float>(ev.mouse.y)))
        return -1;
    K_GUI_WINDOW *tracker = k_gui_get_window(w.gui, q.tracker_window);
    tracker->state &= ~K_GUI_WSTATE_OPEN;
    return tracker->id;
}

void put_tracker_back(World &w, int id) {
    if (K_GUI_WINDOW *tracker = id >= 0 ? k_gui_get_window(w.gui, id) : nullptr) tracker->state |= K_GUI_WSTATE_OPEN;
}

/* True when the Exit Game button of the "Server Disconnected" window was pressed (and forgets it). */
bool take_exit_request(World &w) {
    int &asked = w.game.reconnect.exit_requested;
    if (!asked) return false;
    asked = 0;
    return true;
}

}  // namespace

void world_handle_resize(World *world) {
    if (!world) return;
    World &w = *world;
    ALLEGRO_DISPLAY *display = w.program->display;
    al_acknowledge_resize(display);
    int vw = w.width, vh = w.height;
    render_scale_update(display, &vw, &vh);
    render_scale_apply(display);
    k_gui_set_display_size(w.gui, static_cast<float>(vw), static_cast<float>(vh));
    window_fit_unplace(&w.fit, w.gui); /* the windows are laid out anew from the places they want */
    world_windows_set_display_size(&w.win, w.width, w.height, vw, vh);
    client_gui_rescale_window(w.gui, w.pvp_window, w.width - 40.0f, 88, vw - 40.0f, 88, w.width, w.height, vw, vh);
    window_fit_all(&w.fit, w.gui);
    world_buffer_free();
    w.width = vw, w.height = vh;
    w.program->virtual_w = vw, w.program->virtual_h = vh;
    client_gui_log_open_windows(w.gui);
    k_log(LOG_INFO, "world: display resized to %dx%d", vw, vh);
}

namespace {

/* The way of one event up to the commands; 0 once the game is to end. */
int route_to_commands(World &w, ALLEGRO_EVENT &ev) {
    if (w.game.reconnect.reconnecting) {
        if (take_exit_request(w)) return 0;
        if (ev.type == ALLEGRO_EVENT_KEY_DOWN) return ev.keyboard.keycode != ALLEGRO_KEY_ESCAPE;
        /* Not handled now, but not lost: the windows would stay laid out for the old size. */
        if (ev.type == ALLEGRO_EVENT_DISPLAY_RESIZE) w.resize_owed = 1;
        if (ev.type != ALLEGRO_EVENT_MOUSE_AXES && ev.type != ALLEGRO_EVENT_MOUSE_BUTTON_DOWN &&
            ev.type != ALLEGRO_EVENT_MOUSE_BUTTON_UP && ev.type != ALLEGRO_EVENT_TIMER)
            return 1;
    } else if (w.resize_owed) {
        w.resize_owed = 0;
        world_handle_resize(&w);
    }
    ALLEGRO_EVENT copy = ev;
    const bool map_open = world_windows_hide_hud_under_map(&w.win, w.gui);
    /* While a chat line is typed its Enter sends the line: no window's Enter button (a trade
       request's Accept) may take it first. */
    const bool chat_enter = w.win.chat.typing && ev.type == ALLEGRO_EVENT_KEY_DOWN &&
                            (ev.keyboard.keycode == ALLEGRO_KEY_ENTER || ev.keyboard.keycode == ALLEGRO_KEY_PAD_ENTER);
    const int aside = set_tracker_aside(w, ev);
    const int gui_consumed = chat_enter ? 0 : k_gui_process_event(w.gui, &copy);
    put_tracker_back(w, aside);
    if (map_open) ui_util_restore_windows(w.gui);
    /* The scroll the toolkit just gave a cut window is noted before a window's own handling of
       the same event (a wheel over the bag) rebuilds it. */
    window_fit_all(&w.fit, w.gui);
    /* It takes the event that follows a Skip click to send the skip; the event goes on all the
       same, so that no tick, frame or click is lost to it. */
    tutorial_hud_process_event(&g_tutorial_hud, &ev, g_session.connection);
    if (take_exit_request(w)) return 0;
    const int menu_consumed = context_menu_process_event(&w.win.context_menu, &ev);
    /* A key-down the toolkit took (a button's shortcut, such as Enter on a quest offer) arrives
       again as a typed character; the chat must not read that Enter as its own. */
    if (ev.type == ALLEGRO_EVENT_KEY_DOWN) w.key_taken_by_gui = gui_consumed ? ev.keyboard.keycode : 0;
    const WindowRoute route = {
        g_session.connection, w.input.entity_id, &w.shortcuts,
        ev.type == ALLEGRO_EVENT_KEY_CHAR && w.key_taken_by_gui && ev.keyboard.keycode == w.key_taken_by_gui &&
            !w.win.chat.typing,
        carry_out, &w};
    if (world_windows_process_event(&w.win, &ev, &route)) return 1;
    if (world_windows_pump(&w.win, &ev, &route)) return 1;
    const int menu = game_menu_result(w);
    if (menu <= 0) return menu == 0;
    if (!settings_gate(w, ev)) return 1;
    command(w, ev, gui_consumed || menu_consumed);
    return 1;
}

}  // namespace

int world_route_event(World *world, ALLEGRO_EVENT *event) {
    if (!world || !event) return 1;
    World &w = *world;
    ALLEGRO_EVENT &ev = *event;
    mouse_event_unscale(&ev);
    world_pointer_release(&w.cmd, &ev);
    const int going = route_to_commands(w, ev);
    /* A window rebuilt by this event takes the scroll of the one it replaced before the next event
       is hit-tested against it. */
    window_fit_all(&w.fit, w.gui);
    /* A timer's event is the tick's or the frame's whatever a window or a gate did with it. */
    if (going && ev.type == ALLEGRO_EVENT_TIMER) timer(w, ev);
    return going;
}
