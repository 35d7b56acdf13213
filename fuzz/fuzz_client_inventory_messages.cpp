/* The character and inventory window's, the stat window's and the server rules' message handlers
   on any message bytes, with the windows in any state. The input is three state bytes and the
   message's byte form:
     byte 0: bit 0 the inventory window open, bit 1 the stat window open, bits 2-3 the "+"
             clicks on one stat before the message, bit 4 a "-" click after them, bit 5 a
             Confirm after the message;
     byte 1: the selected bag slot (255: none); mod 6 the stat clicked, asked for or confirmed;
     byte 2: the requests set before the send step (one bit each: drop, weapon, clothes, arrows,
             potion, scroll, stat point, rebirth).
   The message goes to the handler of its type (the bag and item results, the rules, the XP gain,
   the stat result, the stats sync, the kill reward); then the windows rebuild and send what they
   hold. Whatever the server sends: no crash, no leak, the bag's capacity held to 20..100, every id
   terminated, the stat plan's points in flight never more than the planned ones, and the
   context's window count bounded. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "combat_messages.h"
#include "config.h"
#include "fuzz_client_gui.h"
#include "inventory_ui.h"
#include "k_gui.h"
#include "k_log.h"
#include "k_network.h"
#include "k_network_msg.h"
#include "k_str.h"
#include "msg_types.h"
#include "server_view.h"
#include "stat_ui.h"

namespace {

ALLEGRO_FONT *g_font = nullptr;
K_GUI_CTX *g_gui = nullptr;
NETWORK *g_net = nullptr;
InventoryUiState g_inv;
StatUiState g_stats;
HotbarState g_hotbar;
int g_windows_at_start = 0;

int window_count() { return static_cast<int>(g_gui->windows->nb_items); }

void click(int id) { fuzz_click(g_gui, id); }
void drain_sent() { fuzz_drain_sent(g_net); }

bool terminated(const char *s, size_t size) { return memchr(s, '\0', size) != nullptr; }

void check() {
    if (g_inv.bag.capacity < 20 || g_inv.bag.capacity > 100) __builtin_trap();
    for (const ItemSlot &it : g_inv.bag.slots)
        if (!terminated(it.id, sizeof it.id)) __builtin_trap();
    if (!terminated(g_inv.equipped_melee, sizeof g_inv.equipped_melee) ||
        !terminated(g_inv.equipped_ranged, sizeof g_inv.equipped_ranged) ||
        !terminated(g_inv.equipped_arrow, sizeof g_inv.equipped_arrow))
        __builtin_trap();
    for (const auto &c : g_inv.equipped_clothes)
        if (!terminated(c, sizeof c)) __builtin_trap();
    if (g_inv.used_count < 0 || g_inv.used_count > INVENTORY_SLOTS) __builtin_trap();
    if (g_inv.drop_open && (g_inv.drop_chosen < 1 || g_inv.drop_chosen > g_inv.drop_max)) __builtin_trap();
    int pending = 0, flight = 0;
    for (int i = 0; i < STAT_UI_STATS; ++i) {
        if (g_stats.in_flight[i] < 0 || g_stats.in_flight[i] > g_stats.pending[i]) __builtin_trap();
        pending += g_stats.pending[i];
        flight += g_stats.in_flight[i];
    }
    if (pending != g_stats.pending_total || flight != g_stats.in_flight_total) __builtin_trap();
    /* The inventory window, its dialog and the stat window at most. */
    if (window_count() > g_windows_at_start + 3) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_font = fuzz_client_font();
    client_config_defaults(&g_client_config);
    server_view_init(&g_server_view);
    g_gui = k_gui_new_ctx(g_font);
    g_net = netw_new(static_cast<size_t>(-1), static_cast<size_t>(-1));
    if (!g_gui || !g_net) abort();
    g_windows_at_start = window_count();
    inventory_ui_init(&g_inv, g_gui, g_font, 1280, 800);
    inventory_ui_set_hotbar(&g_inv, &g_hotbar);
    stat_ui_init(&g_stats, g_gui, 1280, 800);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const int flags = data[0], selected = data[1], requests = data[2];
    if (((flags & 1) != 0) != (g_inv.visible != 0)) inventory_ui_toggle(&g_inv);
    if (((flags & 2) != 0) != (g_stats.open != 0)) stat_ui_toggle(&g_stats);
    if (g_stats.open) {
        const int stat = selected % STAT_UI_STATS;
        for (int i = 0; i < ((flags >> 2) & 3); ++i) click(g_stats.plus_buttons[stat]);
        if (flags & 0x10) click(g_stats.minus_buttons[stat]);
    }

    K_STR *bytes = nullptr;
    if (char_to_kstr_ex(reinterpret_cast<const char *>(data + 3), size - 3, &bytes) != TRUE) return 0;
    NETW_MSG *msg = make_msg_from_str(bytes);
    free_kstr(bytes);
    if (msg) {
        int type = 0;
        get_int_from_msg(msg, &type);
        const CombatMsgContext ctx{&g_inv, &g_stats, nullptr, &g_hotbar, nullptr, nullptr, 7, 0.0};
        switch (type) {
            case MSG_SERVER_RULES: server_view_handle_msg(&g_server_view, msg); break;
            case MSG_XP_GAIN: combat_msg_xp_gain(msg, &ctx); break;
            case MSG_STAT_ASSIGN_RESULT: combat_msg_stat_assign_result(msg, &ctx); break;
            case MSG_STATS_SYNC: combat_msg_stats_sync(msg, &ctx); break;
            case MSG_KILL_REWARD: combat_msg_kill_reward(msg, &ctx); break;
            default: {
                const int handled = inventory_ui_handle_message(&g_inv, type, msg);
                if (handled != 0 && handled != 1) __builtin_trap();
                break;
            }
        }
        delete_msg(&msg);
    }

    /* The send step, as the game loop runs it after the events. */
    g_inv.selected_slot = selected == 255 ? -1 : selected % INVENTORY_SLOTS;
    int *const flags_of[] = {&g_inv.req_drop,        &g_inv.req_equip_weapon, &g_inv.req_equip_clothes,
                             &g_inv.req_equip_arrows, &g_inv.req_use_potion,   &g_inv.req_use_scroll};
    for (int i = 0; i < 6; ++i)
        if (requests & (1 << i)) *flags_of[i] = 1;
    if (requests & 0x40) g_inv.req_stat = selected % STAT_UI_STATS;
    if (requests & 0x80) g_inv.req_rebirth = 1;
    g_inv.drop_amount = selected;
    if (g_stats.open && (flags & 0x20)) g_stats.submit_req = 1; /* what Confirm sets */
    ALLEGRO_EVENT tick{};
    tick.type = ALLEGRO_EVENT_TIMER;
    inventory_ui_process_event(&g_inv, &tick);
    inventory_ui_send_pending(&g_inv, g_net);
    stat_ui_submit(&g_stats, g_net);
    drain_sent();
    check();
    /* The next run starts from no requests and no selection. */
    for (int *f : flags_of) *f = 0;
    g_inv.req_stat = -1;
    g_inv.req_rebirth = 0;
    g_inv.selected_slot = -1;
    return 0;
}
