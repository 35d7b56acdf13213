/* The merchant window, "Shop": what the merchant sells with its prices on the left, the player's
   own bag with what the merchant would pay on the right, and Buy (Shift: 5, Ctrl: 10), Sell and
   Close. Buying and selling are requests; the server answers with an acknowledgement and, apart,
   a new bag. The client program owns the record and points it at the character window's bag; the
   GUI context owns the window, which every rebuild removes and adds anew. Widget callbacks only
   set fields of the record. Main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "inventory.h"
#include "k_gui.h"
#include "k_network.h"
#include "k_network_msg.h"

#define SHOP_ITEMS_MAX 32
#define SHOP_ID_SIZE 64
#define SHOP_WINDOW_W 680
#define SHOP_WINDOW_H 460
#define SHOP_BUY_SHIFT 5      /* with Shift held */
#define SHOP_BUY_CTRL 10      /* with Ctrl held */
#define SHOP_MISSING_BASE 10  /* base price of a weapon, clothes, potion or scroll without a definition */
#define SHOP_MISSING_ARROW_BASE 5

/* One row of the merchant's offer. */
struct ShopItem {
    int type; /* ItemType */
    char id[SHOP_ID_SIZE];
    int price; /* gold a unit */
    int extra; /* carried by the offer, not used */
};

struct ShopUiState {
    K_GUI_CTX *ctx;     /* borrowed */
    ALLEGRO_FONT *font; /* borrowed */
    int display_w, display_h;
    int open;
    int window;         /* -1 none */
    int gold_label, sell_rate_label, buy_list, sell_list, buy_button, sell_button, close_button;
    int sell_row_slot[INVENTORY_SLOTS]; /* the bag slot shown on each sell row */
    int sell_row_count;
    int shop_id;
    int buy_rate;       /* percent of the base price the merchant pays */
    int item_count;     /* at most 32 */
    ShopItem items[SHOP_ITEMS_MAX];
    int selected_buy;       /* row, -1 none */
    int selected_sell_slot; /* bag slot, -1 none */
    int buy_scroll, sell_scroll; /* first visible rows, kept across rebuilds */
    Inventory *bag;     /* borrowed: the character window's, set before every send pass */
    int buy_request_row, buy_request_quantity; /* -1 none */
    int sell_request_slot;                     /* -1 none */
    int close_request;
    int dirty;
};

/* The keyboard as the Buy button reads it for its quantity (al_get_keyboard_state by default). */
typedef void (*ShopKeyboardFn)(ALLEGRO_KEYBOARD_STATE *state);
void shop_ui_set_keyboard_query(ShopKeyboardFn fn); /* NULL restores the default */

void shop_ui_init(ShopUiState *shop, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int display_w, int display_h);
/* While open every key down is consumed (1) and Escape asks for the close; other events rebuild
   a dirty window (0). */
int shop_ui_process_event(ShopUiState *shop, const ALLEGRO_EVENT *event);
void shop_ui_send_pending(ShopUiState *shop, NETWORK *netw); /* buy 161, sell 163, close 165 */
void shop_ui_set_display_size(ShopUiState *shop, int width, int height); /* rebuilds while open */
void shop_ui_free(ShopUiState *shop);           /* removes the window, zeroes the record */
void shop_ui_request_close(ShopUiState *shop);
/* The bag changed (a new MSG_INVENTORY_SYNC): an open shop shows its gold and its sell list anew
   at the next event, since the server's answer to a buy or a sell comes apart from the new bag. */
void shop_ui_bag_changed(ShopUiState *shop);

/* Messages, each with its type taken. */
void shop_ui_handle_open(ShopUiState *shop, NETW_MSG *msg);     /* MSG_SHOP_OPEN */
void shop_ui_handle_buy_ack(ShopUiState *shop, NETW_MSG *msg);  /* MSG_SHOP_BUY_ACK */
void shop_ui_handle_sell_ack(ShopUiState *shop, NETW_MSG *msg); /* MSG_SHOP_SELL_ACK */

/* The module's steps, for the tests. */
void shop_ui_build(ShopUiState *shop);
void shop_ui_update_buttons(ShopUiState *shop);
const char *shop_ui_item_name(int type, const char *id); /* the definition's display name, else the id */
int shop_ui_base_price(int type, const char *id);       /* the definition's, or the missing-definition base */
int shop_ui_sell_price(int buy_rate, int type, const char *id); /* rate x base / 100 in integers, at least 1 */
int shop_ui_buy_quantity(int type, const ALLEGRO_KEYBOARD_STATE *keys); /* 10 Ctrl, 5 Shift, 1; weapons 1 */
