/* The chat, NPC dialog, trade and shop windows' message handlers on any message bytes, with the
   windows in any state. The input is three state bytes and the message's byte form:
     byte 0: bit 0 the chat input typing, bit 1 an answer button clicked before the message (its
             index from byte 1), bit 2 a bag slot clicked into the trade (byte 1), bit 3 a local
             offer slot clicked away, bit 4 Lock, bit 5 Confirm, bit 6 Cancel, bit 7 the shop's Buy
             with the buy row of byte 1 selected;
     byte 1: an index: answer, bag slot, offer slot, shop row;
     byte 2: the key of the key events given to every window after the message (down, then as a
             character), or 0 for none; its bit 1 holds Ctrl for the shop's Buy, its bit 0 moves
             the clock past a shown trade request's deadline.
   The message goes to the handler of its type (chat line, dialog node, block list, trade request,
   cancel, offer, lock, complete, shop open and both acknowledgements); then every window takes a
   timer event and the keys, and sends what it holds. Whatever the server sends: no crash, no leak,
   every count and index in its range, every text terminated, and the context's window count
   bounded. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "chat_ui.h"
#include "config.h"
#include "fuzz_client_gui.h"
#include "fuzz_files.h"
#include "k_gui.h"
#include "k_log.h"
#include "k_network.h"
#include "k_network_msg.h"
#include "k_str.h"
#include "msg_types.h"
#include "shop_ui.h"
#include "state/entity_manager.h"
#include "trade_ui.h"

namespace {

ALLEGRO_FONT *g_font = nullptr;
K_GUI_CTX *g_gui = nullptr;
NETWORK *g_net = nullptr;
ChatUiState g_chat;
TradeUiState g_trade;
ShopUiState g_shop;
Inventory g_bag;
int g_windows_at_start = 0;
bool g_ctrl_held = false;

/* The shop's Buy reads Ctrl from here: held when bit 1 of the key byte is set. */
void fake_keyboard(ALLEGRO_KEYBOARD_STATE *state) {
    memset(state, 0, sizeof *state);
    if (g_ctrl_held) state->__key_down__internal__[ALLEGRO_KEY_LCTRL / 32] |= 1u << (ALLEGRO_KEY_LCTRL % 32);
}

int window_count() { return static_cast<int>(g_gui->windows->nb_items); }

void click(int id) { fuzz_click(g_gui, id); }
void drain_sent() { fuzz_drain_sent(g_net); }

void check_offer(const TradeOffer &o) {
    if (o.count < 0 || o.count > TRADE_OFFER_SLOTS) __builtin_trap();
    for (const ItemSlot &it : o.items)
        if (!fuzz_terminated(it.id)) __builtin_trap();
}

void check() {
    const ChatUiState &c = g_chat;
    if (c.line_count < 0 || c.line_count > CHAT_UI_HISTORY || c.head < 0 || c.head >= CHAT_UI_HISTORY) __builtin_trap();
    if (c.scroll < 0 || c.scroll > (c.line_count > 8 ? c.line_count - 8 : 0)) __builtin_trap();
    for (const ChatLine &l : c.lines)
        if (!fuzz_terminated(l.sender) || !fuzz_terminated(l.text) ||
            !fuzz_terminated(l.target))
            __builtin_trap();
    if (c.blocked_count < 0 || c.blocked_count > CHAT_UI_BLOCKED_MAX) __builtin_trap();
    if (c.choice_count < 0 || c.choice_count > CHAT_UI_CHOICES_MAX) __builtin_trap();
    if (c.choice_click >= CHAT_UI_CHOICES_MAX) __builtin_trap();
    if (!fuzz_terminated(c.npc_name) || !fuzz_terminated(c.dialog_text)) __builtin_trap();
    check_offer(g_trade.local_offer);
    check_offer(g_trade.remote_offer);
    if (!fuzz_terminated(g_trade.requester_name)) __builtin_trap();
    if (g_shop.item_count < 0 || g_shop.item_count > SHOP_ITEMS_MAX) __builtin_trap();
    if (g_shop.sell_row_count < 0 || g_shop.sell_row_count > INVENTORY_SLOTS) __builtin_trap();
    /* The chat strip, the dialog, the trade request, the trade window and the shop at most. */
    if (window_count() > g_windows_at_start + 4) __builtin_trap();
}

void give_keys(int key) {
    ALLEGRO_EVENT tick{};
    tick.type = ALLEGRO_EVENT_TIMER;
    const ALLEGRO_EVENT *events[3] = {&tick, nullptr, nullptr};
    ALLEGRO_EVENT down{}, ch{};
    if (key > 0 && key < ALLEGRO_KEY_MAX) {
        down.type = ALLEGRO_EVENT_KEY_DOWN;
        down.keyboard.keycode = key;
        ch = down;
        ch.type = ALLEGRO_EVENT_KEY_CHAR;
        events[1] = &down;
        events[2] = &ch;
    }
    for (const ALLEGRO_EVENT *e : events) {
        if (!e) continue;
        chat_ui_process_event(&g_chat, e, g_net);
        shop_ui_process_event(&g_shop, e);
        trade_ui_process_event(&g_trade, e);
        trade_ui_send_pending(&g_trade, g_net);
        shop_ui_send_pending(&g_shop, g_net);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_font = fuzz_client_font();
    client_config_defaults(&g_client_config);
    entity_manager_init();
    entity_manager_register_local(7, 3, 3, 0);
    g_gui = k_gui_new_ctx(g_font);
    g_net = netw_new(static_cast<size_t>(-1), static_cast<size_t>(-1));
    if (!g_gui || !g_net) abort();
    inventory_init(&g_bag);
    const ItemSlot bag[] = {{ITEM_MONEY, "gold", 90}, {ITEM_POTION, "minor-health-potion", 5}, {ITEM_WEAPON, "short-sword", 1}};
    for (size_t i = 0; i < sizeof bag / sizeof bag[0]; ++i) g_bag.slots[i] = bag[i];
    chat_ui_init(&g_chat, g_gui, g_font, 1280, 800);
    chat_ui_set_player_name(&g_chat, "knight");
    g_windows_at_start = window_count();
    trade_ui_init(&g_trade, g_gui, g_font, 1280, 800);
    trade_ui_set_local_eid(&g_trade, 7);
    trade_ui_set_inventory(&g_trade, &g_bag);
    shop_ui_init(&g_shop, g_gui, g_font, 1280, 800);
    g_shop.bag = &g_bag;
    shop_ui_set_keyboard_query(fake_keyboard);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const int flags = data[0], index = data[1], key = data[2];
    g_ctrl_held = (key & 2) != 0;
    if (((flags & 1) != 0) != (g_chat.typing != 0)) {
        ALLEGRO_EVENT enter{};
        enter.type = ALLEGRO_EVENT_KEY_CHAR;
        enter.keyboard.keycode = g_chat.typing ? ALLEGRO_KEY_ESCAPE : ALLEGRO_KEY_ENTER;
        if (!g_chat.dialog_open) chat_ui_process_event(&g_chat, &enter, g_net);
    }
    if (flags & 2) click(g_chat.choice_buttons[index % CHAT_UI_CHOICES_MAX]);
    if (flags & 4) trade_ui_inventory_click_filter(index - 8, &g_trade);
    if (flags & 8) click(g_trade.local_slots[index % TRADE_OFFER_SLOTS]);
    if (flags & 0x10) click(g_trade.lock_button);
    if (flags & 0x20) click(g_trade.confirm_button);
    if (flags & 0x40) click(g_trade.cancel_button);
    if ((flags & 0x80) && g_shop.open) {
        g_shop.selected_buy = index % (g_shop.item_count + 1) - 1;
        click(g_shop.buy_button);
    }

    K_STR *bytes = nullptr;
    if (char_to_kstr_ex(reinterpret_cast<const char *>(data + 3), size - 3, &bytes) != TRUE) return 0;
    NETW_MSG *msg = make_msg_from_str(bytes);
    free_kstr(bytes);
    if (msg) {
        int type = 0;
        get_int_from_msg(msg, &type);
        switch (type) {
            case MSG_CHAT_MESSAGE: chat_ui_handle_message(&g_chat, msg); break;
            case MSG_NPC_DIALOG: chat_ui_handle_dialog(&g_chat, msg); break;
            case MSG_BLOCK_LIST: chat_ui_handle_blocklist(&g_chat, msg); break;
            case MSG_TRADE_REQUEST: trade_ui_handle_request(&g_trade, msg); break;
            case MSG_TRADE_CANCEL: trade_ui_handle_cancel(&g_trade, msg); break;
            case MSG_TRADE_OFFER: trade_ui_handle_offer(&g_trade, msg); break;
            case MSG_TRADE_STATE: trade_ui_handle_lock(&g_trade, msg); break;
            case MSG_TRADE_COMPLETE: trade_ui_handle_complete(&g_trade); break;
            case MSG_SHOP_OPEN: shop_ui_handle_open(&g_shop, msg); break;
            case MSG_SHOP_BUY_ACK: shop_ui_handle_buy_ack(&g_shop, msg); break;
            case MSG_SHOP_SELL_ACK: shop_ui_handle_sell_ack(&g_shop, msg); break;
            default: break;
        }
        delete_msg(&msg);
    }
    /* A request shown past its deadline is declined at the next pass. */
    trade_ui_tick(&g_trade, al_get_time() + (key & 1 ? 31.0 : 0.0));
    give_keys(key);
    drain_sent();
    check();
    return 0;
}
