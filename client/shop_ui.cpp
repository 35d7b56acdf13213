/* The merchant window. See shop_ui.h. */
#include "shop_ui.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "arrow.h"
#include "clothes.h"
#include "combat_hud.h"
#include "gui_persist.h"
#include "k_gui_ops.h"
#include "k_gui_values.h"
#include "k_log.h"
#include "loc_format.h"
#include "localization.h"
#include "msg_read.h"
#include "msg_types.h"
#include "potion.h"
#include "scroll.h"
#include "ui_util.h"
#include "weapon.h"

namespace {

// Two columns of 310 in a window 680 wide: the left spans 12 to 322, the right 342 to 652. The
// lists end at 48 + 340 = 388, eight above the buttons.
constexpr float kColumnW = 310, kLeftX = 12, kRightX = 342, kLineH = 18;
constexpr float kGoldY = 4, kHeaderY = 26, kListY = 48, kListH = 340;
constexpr float kButtonY = 396, kButtonH = 28;
// Sell ends at 572 + 80 = 652, flush with the right column.
constexpr float kBuyX = 12, kBuyW = 180, kSellX = 572, kCloseX = 300, kSmallButtonW = 80;
constexpr size_t kRowSize = 160;

/* No keyboard installed (a test, a tool) reads as no key held. */
void default_keyboard(ALLEGRO_KEYBOARD_STATE *state) {
    if (al_is_keyboard_installed())
        al_get_keyboard_state(state);
    else
        memset(state, 0, sizeof *state);
}
ShopKeyboardFn g_keyboard = default_keyboard;

/* What a definition gives the shop: its name and base price, NULL and the missing-definition base
   price when there is none. */
struct ItemDefLook {
    const char *name;
    int base_price;
};

// Looks the id up in the definition table of its type. Types without a table, money among them,
// get no name and a base price of 0.
ItemDefLook def_look(int type, const char *id) {
    switch (type) {
        case ITEM_WEAPON:
            if (const WeaponDef *d = weapon_def_find(id)) return {d->display_name, d->base_price};
            return {nullptr, SHOP_MISSING_BASE};
        case ITEM_CLOTHES:
            if (const ClothesDef *d = clothes_def_find(id)) return {d->display_name, d->base_price};
            return {nullptr, SHOP_MISSING_BASE};
        case ITEM_POTION:
            if (const PotionDef *d = potion_def_find(id)) return {d->display_name, d->base_price};
            return {nullptr, SHOP_MISSING_BASE};
        case ITEM_SCROLL:
            if (const ScrollDef *d = scroll_def_find(id)) return {d->display_name, d->base_price};
            return {nullptr, SHOP_MISSING_BASE};
        case ITEM_ARROW:
            if (const ArrowDef *d = arrow_def_find(id)) return {d->display_name, d->base_price};
            return {nullptr, SHOP_MISSING_ARROW_BASE};
        default:
            return {nullptr, 0};
    }
}

// The one place that checks a slot: no bag, a slot out of range (the -1 of "no selection"
// included) and an empty slot all give NULL, so callers can pass a selection unchecked.
const ItemSlot *bag_item(const ShopUiState *shop, int slot) {
    if (!shop->bag || slot < 0 || slot >= INVENTORY_SLOTS) return nullptr;
    const ItemSlot *it = &shop->bag->slots[slot];
    return it->type != ITEM_NONE ? it : nullptr;
}

// Money has a row in the sell list, so it can be selected; this test is what keeps it from being
// sold.
bool sellable(const ShopUiState *shop, int slot) {
    const ItemSlot *it = bag_item(shop, slot);
    return it && it->type != ITEM_MONEY;
}

// The ids are tested with >= 0 throughout, so a zeroed record would look as if it had widgets; -1
// marks them absent.
void reset_ids(ShopUiState *shop) {
    shop->window = -1;
    shop->gold_label = shop->sell_rate_label = shop->buy_list = shop->sell_list = -1;
    shop->buy_button = shop->sell_button = shop->close_button = -1;
}

void remove_window(ShopUiState *shop) {
    if (shop->ctx && shop->window >= 0) k_gui_remove_window(shop->ctx, shop->window);
    reset_ids(shop);
}

// The two lists act as one selection: picking a row here clears the pick in the other. A
// deselection counts only for the row still recorded, so when the pick moves from row 2 to row 5,
// a notice about row 2 that comes after the one for row 5 does not undo it.
void on_buy_row(int, int index, int selected, void *user) {
    ShopUiState *shop = static_cast<ShopUiState *>(user);
    if (selected) {
        shop->selected_buy = index;
        // The sell selection is kept as a bag slot, while the listbox wants a row, so the row is
        // searched for in sell_row_slot.
        if (shop->selected_sell_slot >= 0)
            for (int r = 0; r < shop->sell_row_count; ++r)
                if (shop->sell_row_slot[r] == shop->selected_sell_slot) k_gui_listbox_set_selected(shop->ctx, shop->sell_list, r, 0);
        shop->selected_sell_slot = -1;
    } else if (shop->selected_buy == index) {
        shop->selected_buy = -1;
    }
    shop_ui_update_buttons(shop);
}

void on_sell_row(int, int index, int selected, void *user) {
    ShopUiState *shop = static_cast<ShopUiState *>(user);
    // Rows skip empty slots, so the row index is translated to its bag slot; an index outside the
    // filled rows becomes -1.
    const int slot = index >= 0 && index < shop->sell_row_count ? shop->sell_row_slot[index] : -1;
    if (selected) {
        shop->selected_sell_slot = slot;
        // The old buy row is needed to clear its highlight, so selected_buy is reset only
        // afterwards.
        if (shop->selected_buy >= 0) k_gui_listbox_set_selected(shop->ctx, shop->buy_list, shop->selected_buy, 0);
        shop->selected_buy = -1;
    } else if (shop->selected_sell_slot == slot) {
        shop->selected_sell_slot = -1;
    }
    shop_ui_update_buttons(shop);
}

// Only records the request; shop_ui_send_pending sends it. The modifier keys are read here, at the
// click, because they may be released before the send. A second click before that pass replaces
// the first request rather than adding to it.
void on_buy(int, void *user) {
    ShopUiState *shop = static_cast<ShopUiState *>(user);
    if (shop->selected_buy < 0 || shop->selected_buy >= shop->item_count) return;
    ALLEGRO_KEYBOARD_STATE keys{};
    g_keyboard(&keys);
    shop->buy_request_row = shop->selected_buy;
    shop->buy_request_quantity = shop_ui_buy_quantity(shop->items[shop->selected_buy].type, &keys);
}

void on_sell(int, void *user) {
    ShopUiState *shop = static_cast<ShopUiState *>(user);
    // Checked again at the click, since the bag is borrowed and may have changed after the button
    // was last enabled.
    if (sellable(shop, shop->selected_sell_slot)) shop->sell_request_slot = shop->selected_sell_slot;
}

void on_close(int, void *user) { static_cast<ShopUiState *>(user)->close_request = 1; }

int button(ShopUiState *shop, const char *key, const char *english, float x, float w, K_GUI_CLICK_FN fn,
           const char *tip_key, const char *tip) {
    /* As wide as the text needs where a language's is the longer ("Acheter (Maj:5 Ctrl:10)"). */
    const char *label = loc_get_or(key, english);
    const float width = ui_util_label_width(shop->ctx, shop->ctx->default_font, label, w);
    // The record itself is the callback's user pointer, so it must stay at the same address while
    // the window exists.
    const int id = k_gui_add_button(shop->ctx, shop->window, label, x, kButtonY, width, kButtonH, K_GUI_SHAPE_ROUNDED,
                                    fn, shop);
    if (id >= 0) k_gui_widget_set_tooltip(shop->ctx, id, loc_get_or(tip_key, tip));
    return id;
}

// Row i is always item i of the offer, which lets the row index serve as the item index in on_buy
// and in the buy request. The [!] mark compares the gold with the price of a single unit and
// leaves the row selectable.
void fill_buy_list(ShopUiState *shop, int gold) {
    for (int i = 0; i < shop->item_count; ++i) {
        const ShopItem &it = shop->items[i];
        char row[kRowSize];
        snprintf(row, sizeof row, gold < it.price ? "%s  %dg [!]" : "%s  %dg", shop_ui_item_name(it.type, it.id), it.price);
        k_gui_listbox_add_item(shop->ctx, shop->buy_list, row);
    }
    // The listbox is new after each rebuild, so the selection and scroll kept in the record are
    // put back into it.
    if (shop->selected_buy >= 0) k_gui_listbox_set_selected(shop->ctx, shop->buy_list, shop->selected_buy, 1);
    k_gui_listbox_set_scroll(shop->ctx, shop->buy_list, shop->buy_scroll);
}

/* The rows of the sell list, as its DEBUG line names them: "; " between two. */
void fill_sell_list(ShopUiState *shop, std::string *rows) {
    shop->sell_row_count = 0;
    // Occupied slots become rows in slot order: a bag with slots 0, 3 and 7 filled gives rows 0, 1
    // and 2, with sell_row_slot holding 0, 3 and 7. Without a bag the list stays empty.
    for (int slot = 0; shop->bag && slot < INVENTORY_SLOTS; ++slot) {
        const ItemSlot *it = bag_item(shop, slot);
        if (!it) continue;
        char row[kRowSize];
        if (it->type == ITEM_MONEY) {
            loc_format(row, sizeof row, "ui.shop_ui.inv_gold_fmt", "Gold  %d", it->count);
        } else {
            const char *name = shop_ui_item_name(it->type, it->id);
            // The price is for one unit; a stack shows its count beside it, not multiplied in.
            const int price = shop_ui_sell_price(shop->buy_rate, it->type, it->id);
            const bool stack = (it->type == ITEM_POTION || it->type == ITEM_SCROLL || it->type == ITEM_ARROW) && it->count > 1;
            if (stack)
                snprintf(row, sizeof row, "%s  x%d  %dg", name, it->count, price);
            else
                snprintf(row, sizeof row, "%s  %dg", name, price);
        }
        const int r = shop->sell_row_count++;
        shop->sell_row_slot[r] = slot;
        k_gui_listbox_add_item(shop->ctx, shop->sell_list, row);
        *rows += (rows->empty() ? "" : "; ") + std::string(row);
        // Matching by slot keeps the same slot selected even when its row has moved because an
        // earlier slot was filled or emptied.
        if (slot == shop->selected_sell_slot) k_gui_listbox_set_selected(shop->ctx, shop->sell_list, r, 1);
    }
    k_gui_listbox_set_scroll(shop->ctx, shop->sell_list, shop->sell_scroll);
}

// Has to run before the ids are reset and the window is replaced, as the scroll is read from the
// old listboxes. Ids of -1 are skipped, which keeps the last remembered values.
void remember_scrolls(ShopUiState *shop) {
    if (shop->buy_list >= 0) shop->buy_scroll = k_gui_listbox_get_scroll(shop->ctx, shop->buy_list);
    if (shop->sell_list >= 0) shop->sell_scroll = k_gui_listbox_get_scroll(shop->ctx, shop->sell_list);
}

}  // namespace

void shop_ui_set_keyboard_query(ShopKeyboardFn fn) { g_keyboard = fn ? fn : default_keyboard; }

/* ------------------------------------------------------------------ prices and names */

const char *shop_ui_item_name(int type, const char *id) {
    // Falls back to the raw id, and to an empty text for a NULL id, so the result can go straight
    // to a %s format.
    const char *name = def_look(type, id).name;
    return name ? name : (id ? id : "");
}

int shop_ui_base_price(int type, const char *id) { return def_look(type, id).base_price; }

int shop_ui_sell_price(int buy_rate, int type, const char *id) {
    /* In integers: a product of doubles loses the whole part (29 x 100 / 100 = 28.999...). */
    const long long p = static_cast<long long>(buy_rate) * shop_ui_base_price(type, id) / 100;
    // Rate 50 on base 5 gives 250 / 100 = 2; rate 10 on base 5 gives 0, raised to 1. The product
    // is formed in 64 bits, so a huge rate cannot overflow before it is cut to the int range.
    return static_cast<int>(std::clamp<long long>(p, 1, INT32_MAX));
}

int shop_ui_buy_quantity(int type, const ALLEGRO_KEYBOARD_STATE *keys) {
    if (type == ITEM_WEAPON || type == ITEM_CLOTHES || !keys) return 1;
    // Ctrl is tested before Shift, so holding both buys 10.
    if (al_key_down(keys, ALLEGRO_KEY_LCTRL) || al_key_down(keys, ALLEGRO_KEY_RCTRL)) return SHOP_BUY_CTRL;
    if (al_key_down(keys, ALLEGRO_KEY_LSHIFT) || al_key_down(keys, ALLEGRO_KEY_RSHIFT)) return SHOP_BUY_SHIFT;
    return 1;
}

/* ------------------------------------------------------------------ life and the window */

void shop_ui_init(ShopUiState *shop, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int display_w, int display_h) {
    __k_assert(shop, return);
    *shop = ShopUiState{};
    shop->ctx = ctx;
    shop->font = font;
    shop->display_w = display_w;
    shop->display_h = display_h;
    reset_ids(shop);
    // Zero is a valid row and a valid bag slot, so "none" has to be written as -1 after the record
    // is zeroed; otherwise the next send pass would buy row 0 and sell slot 0.
    shop->selected_buy = shop->selected_sell_slot = -1;
    shop->buy_request_row = shop->sell_request_slot = -1;
}

void shop_ui_update_buttons(ShopUiState *shop) {
    if (!shop || !shop->ctx) return;
    // Buy depends only on a row being picked, not on the gold: refusing a purchase is left to the
    // server's acknowledgement. Buttons with id -1 are skipped, so this can be called without a
    // window.
    if (shop->buy_button >= 0) k_gui_widget_set_enabled(shop->ctx, shop->buy_button, shop->selected_buy >= 0);
    if (shop->sell_button >= 0) k_gui_widget_set_enabled(shop->ctx, shop->sell_button, sellable(shop, shop->selected_sell_slot));
}

// Replaces the whole window instead of updating widgets. The order matters: scrolls and position
// are taken from the old window, then the ids are reset, the new window is made and filled, and
// the buttons are enabled last, once they exist.
void shop_ui_build(ShopUiState *shop) {
    if (!shop || !shop->ctx) return;
    remember_scrolls(shop);
    // Centred by default: on a 1280 x 720 display x is (1280 - 680) / 2 = 300 and y is (720 - 460)
    // / 2 = 130. The position query then receives both to overwrite with the old window's place.
    float x = static_cast<float>(shop->display_w - SHOP_WINDOW_W) / 2;
    float y = static_cast<float>(shop->display_h - SHOP_WINDOW_H) / 2;
    client_gui_get_window_pos(shop->ctx, shop->window, &x, &y);
    // Saved before reset_ids clears it, since the replacement needs to know which window to take
    // away.
    const int old = shop->window;
    reset_ids(shop);
    shop->window =
        k_gui_replace_window(shop->ctx, old, loc_get_or("ui.win.shop", "Shop"), x, y, SHOP_WINDOW_W, SHOP_WINDOW_H);
    // The ids are all -1 at this point, so later calls skip the widgets. A dirty flag that led
    // here stays set, and the rebuild is tried again at a later event.
    if (shop->window < 0) {
        k_log(LOG_ERR, "shop_ui: cannot create the window");
        return;
    }
    const int win = shop->window;
    k_gui_window_set_flags(shop->ctx, win, k_gui_window_get_flags(shop->ctx, win) | K_GUI_WFLAG_SCROLLABLE);
    const int gold = shop->bag ? inventory_gold(shop->bag) : 0;
    char text[kRowSize];
    loc_format(text, sizeof text, "ui.shop_ui.gold_fmt", "Gold: %d", gold);
    shop->gold_label = k_gui_add_label(shop->ctx, win, text, kLeftX, kGoldY, kColumnW, kLineH, K_GUI_ALIGN_LEFT);
    loc_format(text, sizeof text, "ui.shop_ui.sell_rate_fmt", "Sell rate: %d%%", shop->buy_rate);
    shop->sell_rate_label = k_gui_add_label(shop->ctx, win, text, kRightX, kGoldY, kColumnW, kLineH, K_GUI_ALIGN_RIGHT);
    k_gui_add_label(shop->ctx, win, loc_get_or("ui.shop_ui.header_buy", "-- Buy Items --"), kLeftX, kHeaderY, kColumnW,
                    kLineH, K_GUI_ALIGN_CENTER);
    k_gui_add_label(shop->ctx, win, loc_get_or("ui.shop_ui.header_sell", "-- Sell Items --"), kRightX, kHeaderY,
                    kColumnW, kLineH, K_GUI_ALIGN_CENTER);
    shop->buy_list = k_gui_add_listbox(shop->ctx, win, kLeftX, kListY, kColumnW, kListH, 1, on_buy_row, shop);
    if (shop->buy_list >= 0) {
        k_gui_widget_set_tooltip(shop->ctx, shop->buy_list,
                                 loc_get_or("ui.shop_ui.tip_list_shop",
                                            "What this merchant sells, with the price. Pick a row, then Buy."));
        fill_buy_list(shop, gold);
    }
    shop->sell_list = k_gui_add_listbox(shop->ctx, win, kRightX, kListY, kColumnW, kListH, 1, on_sell_row, shop);
    if (shop->sell_list >= 0) {
        k_gui_widget_set_tooltip(shop->ctx, shop->sell_list,
                                 loc_get_or("ui.shop_ui.tip_list_inv",
                                            "Your own bag, with what the merchant would pay. Pick a row, then Sell."));
        std::string rows;
        fill_sell_list(shop, &rows);
        k_log(LOG_DEBUG, "shop_ui: gold %d, selling: %s", gold, rows.c_str());
    }
    shop->buy_button = button(shop, "ui.shop_ui.btn_buy", "Buy (Shift:5 Ctrl:10)", kBuyX, kBuyW, on_buy,
                              "ui.shop_ui.tip_buy", "Buy the selected item. Hold Shift for 5 at once, Ctrl for 10.");
    shop->sell_button = button(shop, "ui.shop_ui.btn_sell", "Sell", kSellX, kSmallButtonW, on_sell, "ui.shop_ui.tip_sell",
                               "Sell the selected item from your bag. Money itself cannot be sold.");
    shop->close_button = button(shop, "ui.shop_ui.btn_close", "Close", kCloseX, kSmallButtonW, on_close,
                                "ui.shop_ui.tip_close", "Leave the shop. [Escape]");
    shop_ui_update_buttons(shop);
    shop->dirty = 0;
}

// While closed only the size is stored; the next opening builds with it.
void shop_ui_set_display_size(ShopUiState *shop, int width, int height) {
    if (!shop) return;
    shop->display_w = width;
    shop->display_h = height;
    if (shop->open) shop_ui_build(shop);
}

void shop_ui_free(ShopUiState *shop) {
    if (!shop) return;
    // Removed before the record is zeroed, because the removal needs the context and the window
    // id. Afterwards the context is NULL, so shop_ui_build does nothing until shop_ui_init runs
    // again.
    remove_window(shop);
    *shop = ShopUiState{};
    reset_ids(shop);
    shop->selected_buy = shop->selected_sell_slot = shop->buy_request_row = shop->sell_request_slot = -1;
}

void shop_ui_request_close(ShopUiState *shop) {
    if (shop) shop->close_request = 1;
}

void shop_ui_bag_changed(ShopUiState *shop) {
    // Only marks the window, so several changes before the next event cost a single rebuild.
    if (shop && shop->open) shop->dirty = 1;
}

/* ------------------------------------------------------------------ events and requests */

int shop_ui_process_event(ShopUiState *shop, const ALLEGRO_EVENT *event) {
    if (!shop || !event) return 0;
    // Returns before the dirty check, so a key press does not rebuild the window; that waits for
    // the next event of another kind.
    if (shop->open && event->type == ALLEGRO_EVENT_KEY_DOWN) {
        if (event->keyboard.keycode == ALLEGRO_KEY_ESCAPE) shop->close_request = 1;
        return 1;
    }
    if (shop->dirty) {
        if (shop->open)
            shop_ui_build(shop);
        else
            shop->dirty = 0;
    }
    return 0;
}

// Turns the fields set by the callbacks into messages, each cleared once handed over so that it
// goes out a single time. Without a connection nothing is cleared and the requests wait. Close
// comes last because it zeroes shop_id, which the buy and sell messages carry.
void shop_ui_send_pending(ShopUiState *shop, NETWORK *netw) {
    if (!shop || !netw) return;
    if (shop->buy_request_row >= 0) {
        // The item is named by its row in the offer, and no price is sent. A quantity of zero or
        // less goes out as 1.
        const int ints[] = {shop->shop_id, shop->buy_request_row,
                            shop->buy_request_quantity > 0 ? shop->buy_request_quantity : 1};
        msg_send_request(netw, MSG_SHOP_BUY, 1, ints, 3, nullptr, 0, 0);
        shop->buy_request_row = -1;
        shop->buy_request_quantity = 0;
    }
    if (shop->sell_request_slot >= 0) {
        // Sends the bag slot, not the list row, and no count.
        const int ints[] = {shop->shop_id, shop->sell_request_slot};
        msg_send_request(netw, MSG_SHOP_SELL, 1, ints, 2, nullptr, 0, 0);
        shop->sell_request_slot = -1;
    }
    if (shop->close_request) {
        msg_send_request(netw, MSG_SHOP_CLOSE, 1, nullptr, 0, nullptr, 0, 0);
        // The window goes at once, without waiting for an answer.
        shop->open = 0;
        remove_window(shop);
        shop->shop_id = 0;
        shop->selected_buy = shop->selected_sell_slot = -1;
        shop->close_request = 0;
    }
}

/* ------------------------------------------------------------------ messages */

void shop_ui_handle_open(ShopUiState *shop, NETW_MSG *msg) {
    if (!shop || !msg) return;
    shop->shop_id = msg_take_int(msg, 0);
    shop->buy_rate = msg_take_int(msg, 0);
    // The count comes from the message while items is a fixed array: 40 is cut to 32, leaving the
    // rest unread, and a negative count becomes 0.
    shop->item_count = std::clamp(msg_take_int(msg, 0), 0, SHOP_ITEMS_MAX);
    for (int i = 0; i < shop->item_count; ++i) {
        ShopItem &it = shop->items[i];
        it.type = msg_take_int(msg, ITEM_NONE);
        const MsgText id = msg_take_str(msg);
        // Copied into the record because the text holder lives only for this pass of the loop.
        k_gui_copy_text(it.id, sizeof it.id, msg_text(id));
        it.price = msg_take_int(msg, 0);
        it.extra = msg_take_int(msg, 0);
    }
    shop->open = 1;
    // Old selections would point into the previous offer, so they are dropped before the build
    // restores highlights from them.
    shop->selected_buy = shop->selected_sell_slot = -1;
    shop_ui_build(shop);
    k_log(LOG_INFO, "shop_ui: opened with %d items, buy_rate=%d%%", shop->item_count, shop->buy_rate);
}

void shop_ui_handle_buy_ack(ShopUiState *shop, NETW_MSG *msg) {
    if (!shop || !msg) return;
    const int ok = msg_take_int(msg, 0);
    const MsgText reason = msg_take_str(msg);
    if (!ok) {
        // A missing or empty reason falls back to a localised text; otherwise the server's words
        // are shown as they came.
        const bool has_reason = reason && reason.get()[0];
        k_log(LOG_INFO, "shop_ui: buy failed: %s", has_reason ? reason.get() : "unknown");
        combat_hud_notice(has_reason ? reason.get() : loc_get_or("ui.shop_ui.buy_failed", "Can't buy that"));
    }
    // Set after a refusal as well. The buy selection is kept, so the same item can be bought again
    // without picking it anew.
    shop->dirty = 1;
}

void shop_ui_handle_sell_ack(ShopUiState *shop, NETW_MSG *msg) {
    if (!shop || !msg) return;
    const int ok = msg_take_int(msg, 0);
    const int gold = msg_take_int(msg, 0);
    if (ok) k_log(LOG_DEBUG, "shop_ui: sold for %d gold", gold);
    // Dropped whether or not the sale went through, since the slot may now be empty or hold
    // something else; another sale needs a fresh pick.
    shop->selected_sell_slot = -1;
    shop->dirty = 1;
}
