/* The friends and party windows' message handlers and the dispatcher's landmark (322) and map
   view (323) readers on any message bytes, with the windows, the context menu and the world map
   in any state. The input is two state bytes and the byte form of the message's fields:
     byte 0: bit 0 the friends window open, bit 1 the world map open, bit 2 a context menu shown
             (its kind from bits 3-5) before the message, bit 6 a vote or an answer pressed after
             it (Need, or Accept), bit 7 the clock moved on 70 seconds (invitation and roll
             time-outs);
     byte 1: mod 10 the message type (240, 245, 246, 248, 250, 291, 293, 294, 322, 323); bits 4-7
             a pointer event for the world map (a wheel step, a drag, a click on its buttons).
   The fields (their ints, doubles and strings in order) follow the chosen type in a message that
   goes through the real dispatcher. Then the windows rebuild and send what they hold, the map
   draws into a small memory bitmap and the party window's bars draw. Whatever the server sends:
   no crash, no leak, no unbounded loop; counts held to their arrays, every name terminated, the
   loot queue and the windows bounded, the map's zoom in 1 .. 16. The overview cache and the
   landmark catalogue are emptied after each input. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config.h"
#include "context_menu.h"
#include "friends_ui.h"
#include "fuzz_scratch_dir.h"
#include "k_gui.h"
#include "k_gui_draw.h"
#include "k_gui_ops.h"
#include "k_log.h"
#include "k_network.h"
#include "k_network_msg.h"
#include "k_str.h"
#include "landmark_catalogue.h"
#include "map_view_cache.h"
#include "minimap.h"
#include "msg_types.h"
#include "party_ui.h"
#include "server_messages.h"
#include "state/entity_manager.h"
#include "world_map.h"
#include "world_windows.h"

namespace {

constexpr int kW = 640, kH = 400, kMe = 7;
const int kTypes[] = {MSG_PARTY_INVITE,   MSG_PARTY_DISBAND,  MSG_PARTY_UPDATE, MSG_PARTY_LOOT_REQUEST,
                      MSG_PARTY_LOOT_RESULT, MSG_FRIEND_ADD_NACK, MSG_FRIEND_STATUS, MSG_FRIEND_LIST,
                      MSG_LANDMARKS,      MSG_MAP_VIEW};

ALLEGRO_FONT *g_font = nullptr;
ALLEGRO_BITMAP *g_target = nullptr;
K_GUI_CTX *g_gui = nullptr;
NETWORK *g_net = nullptr;
WorldWindows g_windows; /* the dispatch finds the two windows in their places */
FriendsUiState &g_friends = g_windows.friends;
PartyUiState &g_party = g_windows.party;
ContextMenuState g_menu;
MinimapState g_minimap;
WorldMapUiState g_map;
double g_now = 1000.0;
int g_windows_at_start = 0;

double fake_clock() { return g_now; }

int window_count() { return static_cast<int>(g_gui->windows->nb_items); }

void click(int id) {
    K_GUI_WIDGET *b = id >= 0 ? k_gui_get_widget(g_gui, id) : nullptr;
    if (!b || b->type != K_GUI_KIND_BUTTON || !b->data) return;
    auto *d = static_cast<K_GUI_BUTTON_DATA *>(b->data);
    if (d->on_click) d->on_click(id, d->on_click_data);
}

/* The first button of a window whose label is text. */
void click_label(int window, const char *text) {
    K_GUI_WINDOW *w = window >= 0 ? k_gui_get_window(g_gui, window) : nullptr;
    if (!w) return;
    list_foreach(node, w->widgets) {
        auto *wgt = static_cast<K_GUI_WIDGET *>(node->ptr);
        if (!wgt || wgt->type != K_GUI_KIND_BUTTON || !wgt->data) continue;
        const char *label = static_cast<const K_GUI_BUTTON_DATA *>(wgt->data)->label;
        if (label && strcmp(label, text) == 0) {
            click(wgt->id);
            return;
        }
    }
}

void drain_sent() {
    while (g_net->send_buf && g_net->send_buf->nb_items > 0) {
        K_STR *raw = list_shift(g_net->send_buf, K_STR);
        free_kstr(raw);
    }
}

bool terminated(const char *s, size_t size) { return memchr(s, '\0', size) != nullptr; }

/* A broken invariant: named on stderr, then a trap for the fuzzer. */
void require(bool ok, const char *what) {
    if (ok) return;
    fprintf(stderr, "fuzz_client_party_map: broken: %s\n", what);
    __builtin_trap();
}

#define REQUIRE(cond) require((cond), #cond)

void check() {
    REQUIRE(g_friends.count >= 0 && g_friends.count <= FRIENDS_MAX);
    REQUIRE(g_friends.row_count >= 0 && g_friends.row_count <= FRIENDS_MAX);
    for (int i = 0; i < g_friends.count; ++i) {
        const FriendEntry &f = g_friends.friends[i];
        REQUIRE(terminated(f.name, sizeof f.name) && terminated(f.zone, sizeof f.zone));
        REQUIRE(f.online == 0 || f.online == 1);
        /* Online before offline, then by name. */
        REQUIRE(i == 0 || friends_ui_compare(&g_friends.friends[i - 1], &f) <= 0);
    }
    REQUIRE(terminated(g_friends.status, sizeof g_friends.status));
    REQUIRE(g_party.member_count >= 0 && g_party.member_count <= PARTY_MEMBERS_MAX);
    for (int i = 0; i < g_party.member_count; ++i)
        REQUIRE(terminated(g_party.members[i].name, sizeof g_party.members[i].name));
    REQUIRE(g_party.queue_count >= 0 && g_party.queue_count <= PARTY_LOOT_QUEUE_MAX);
    REQUIRE(terminated(g_party.inviter_name, sizeof g_party.inviter_name));
    REQUIRE(terminated(g_party.current_roll.item_name, sizeof g_party.current_roll.item_name));
    REQUIRE(g_party.friend_count >= 0 && g_party.friend_count <= PARTY_FRIENDS_MAX);
    REQUIRE(g_map.zoom >= WORLD_MAP_ZOOM_MIN && g_map.zoom <= WORLD_MAP_ZOOM_MAX);
    for (int i = 0; i < landmark_catalogue_count(); ++i) {
        const LandmarkEntry *e = landmark_catalogue_get(i);
        REQUIRE(e && terminated(e->id, sizeof e->id) && terminated(e->name, sizeof e->name) &&
                terminated(e->map, sizeof e->map));
    }
    /* Friends and its confirmation, the party window, the invitation, the loot roll, the menu. */
    REQUIRE(window_count() <= g_windows_at_start + 6);
}

/* The fields' message copied after the type: ints, then doubles, then strings (the byte form
   keeps the three lists apart, so their order among one another does not matter). */
NETW_MSG *with_type(int type, NETW_MSG *fields) {
    NETW_MSG *msg = nullptr;
    if (create_msg(&msg) != TRUE) return nullptr;
    add_int_to_msg(msg, type);
    int v = 0;
    while (get_int_from_msg(fields, &v) == TRUE) add_int_to_msg(msg, v);
    double d = 0;
    while (get_nb_from_msg(fields, &d) == TRUE) add_nb_to_msg(msg, d);
    K_STR *s = nullptr;
    while (get_kstr_from_msg(fields, &s) == TRUE && s) {
        if (add_kstrptr_to_msg(msg, s) != TRUE) free_kstr(s);
        s = nullptr;
    }
    return msg;
}

void pointer(int type, int x, int y, int dz = 0) {
    ALLEGRO_EVENT ev{};
    ev.type = type;
    ev.mouse.x = x, ev.mouse.y = y, ev.mouse.dz = dz;
    ev.mouse.button = 1;
    world_map_process_event(&g_map, &ev);
}

void map_events(int pick) {
    switch (pick) {
        case 1: pointer(ALLEGRO_EVENT_MOUSE_AXES, kW / 3, kH / 3, 1); break;
        case 2: pointer(ALLEGRO_EVENT_MOUSE_AXES, kW - 5, kH - 5, -1); break;
        case 3:
            pointer(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, kW / 2, kH - 4);
            pointer(ALLEGRO_EVENT_MOUSE_AXES, kW / 2 + 90, kH - 60);
            pointer(ALLEGRO_EVENT_MOUSE_BUTTON_UP, kW / 2 + 90, kH - 60);
            break;
        case 4: pointer(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 24 + 14, 24 + 14); break; /* a zoom button */
        case 5: pointer(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 24 + 46, 24 + 14); break;
        default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    set_log_level(LOG_QUIET);
    /* The zoom is saved to the configuration in the working directory: a scratch one. */
    fuzzscratch::make("fuzz_client_party_map");
    if (!al_init() || !al_init_font_addon() || !al_init_primitives_addon()) abort();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    g_font = al_create_builtin_font();
    g_target = al_create_bitmap(kW, kH);
    if (!g_font || !g_target) abort();
    al_set_target_bitmap(g_target);
    k_gui_set_clock(fake_clock);
    client_config_defaults(&g_client_config);
    entity_manager_init();
    entity_manager_register_local(kMe, 20, 20, 0);
    if (ClientEntity *me = entity_manager_get(kMe)) me->hp = 40, me->max_hp = 100, me->mp = 5, me->max_mp = 10;
    g_gui = k_gui_new_ctx(g_font);
    g_net = netw_new(static_cast<size_t>(-1), static_cast<size_t>(-1));
    if (!g_gui || !g_net) abort();
    g_windows_at_start = window_count();
    friends_ui_init(&g_friends, g_gui, g_font, kW, kH);
    party_ui_init(&g_party, g_gui, g_font, kW, kH);
    party_ui_set_local_eid(&g_party, kMe);
    context_menu_init(&g_menu, g_gui, g_font, kW, kH);
    minimap_init(&g_minimap);
    minimap_set_bounds(&g_minimap, 3, 2, 0, 0);
    minimap_mark_explored(&g_minimap, 0, 0);
    world_map_init(&g_map, g_font, &g_minimap);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const int flags = data[0], pick = data[1];
    if (((flags & 1) != 0) != (friends_ui_is_open(&g_friends) != 0)) friends_ui_toggle(&g_friends);
    if (((flags & 2) != 0) != (world_map_is_open(&g_map) != 0)) world_map_toggle(&g_map);
    if (flags & 4) {
        ContextMenuTarget t{};
        t.kind = (flags >> 3) & 7;
        t.eid = 12;
        snprintf(t.name, sizeof t.name, "Cid");
        t.is_friend = 1;
        t.is_leader = 1;
        context_menu_show(&g_menu, &t, static_cast<float>(kW - 20), static_cast<float>(kH - 20));
    }

    K_STR *bytes = nullptr;
    if (char_to_kstr_ex(reinterpret_cast<const char *>(data + 2), size - 2, &bytes) != TRUE) return 0;
    NETW_MSG *fields = make_msg_from_str(bytes);
    free_kstr(bytes);
    if (fields) {
        NETW_MSG *msg = with_type(kTypes[pick % 10], fields);
        delete_msg(&fields);
        if (msg) {
            ServerMsgContext ctx{};
            ctx.now = g_now;
            ctx.local_eid = kMe;
            ctx.windows = &g_windows;
            fuzzscratch::InRoot root;
            dispatch_server_message(msg, &ctx);
            delete_msg(&msg);
        }
    }

    /* Answers pressed, the clock moved, then the passes of a frame. */
    if (flags & 0x40) {
        click_label(g_party.loot_window, "Need");
        click_label(g_party.invite_window, "Accept");
    }
    if (flags & 0x80) g_now += 70.0;
    g_now += 0.02;
    char names[PARTY_FRIENDS_MAX][FRIENDS_NAME_SIZE];
    party_ui_set_friends(&g_party, names, friends_ui_online_names(&g_friends, names, PARTY_FRIENDS_MAX));
    party_ui_tick(&g_party, g_now);
    ALLEGRO_EVENT tick{};
    tick.type = ALLEGRO_EVENT_TIMER;
    friends_ui_process_event(&g_friends, &tick);
    party_ui_process_event(&g_party, &tick, g_net);
    friends_ui_send_pending(&g_friends, g_net);
    map_events((pick >> 4) % 6);
    world_map_set_available(&g_map, flags & 8 ? 1 : 0, "village");
    world_map_draw(&g_map, kMe, kW, kH);
    k_gui_draw(g_gui);
    ContextMenuResult r{};
    context_menu_take_action(&g_menu, &r);
    context_menu_hide(&g_menu);
    drain_sent();
    check();
    map_view_cache_free();
    landmark_catalogue_free();
    return 0;
}
