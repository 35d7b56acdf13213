/* The trade request dialog and the trade window. See trade_ui.h. */
#include "trade_ui.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "answer_dialog.h"
#include "combat_hud.h"
#include "config.h"
#include "gui_persist.h"
#include "icon_cache.h"
#include "inventory_ui.h"
#include "k_gui_ops.h"
#include "k_log.h"
#include "loc_format.h"
#include "localization.h"
#include "msg_read.h"
#include "msg_types.h"
#include "state/entity_manager.h"

namespace {

// Sides as the messages number them, seen from this client: 0 is our own offer or lock, 1 the
// other player's.
constexpr int kSideLocal = 0, kSideRemote = 1;
// The pitch of 62 leaves 6 pixels between slots of 56, and the icon of 48 with an inset of 4 on
// both sides fills a slot. Four columns end at 12 + 3 * 62 + 56 = 254; the remote half repeats the
// layout 300 further right.
constexpr float kSlot = 56, kSlotPitch = 62, kSlotX = 12, kSlotY = 36, kRemoteDx = 300, kIcon = 48, kIconInset = 4;
constexpr int kSlotColumns = 4;
// Two rows of slots end at 36 + 62 + 56 = 154, above the gold line at 170. More slots than 8 would
// need a third row, which would run into it.
constexpr float kHeaderW = 280, kGoldY = 170, kGoldH = 18;
/* The names of each side's items, below its gold, in the room above the status line. */
constexpr float kNamesY = 192, kNamesH = 132;
constexpr size_t kNameSize = 128;
constexpr float kStatusY = 330, kStatusW = 616, kStatusH = 18;
constexpr float kButtonY = 360, kButtonW = 110, kButtonH = 32;
// Buttons of 110 stand 122 apart, and the row is centred in the window of 640: 143 is free on the
// left, and 640 - (387 + 110) = 143 on the right.
constexpr float kLockX = 143, kConfirmX = 265, kCancelX = 387;
/* The request dialog. */
/* Offer messages: side, count, then per item type and count (ints) and id (string), then gold. */
constexpr int kOfferInts = 2 + 2 * TRADE_OFFER_SLOTS + 1;

// Forgets the ids without removing a widget, so a caller that still needs the old window must
// remove it or save its id first. The value -1 is what the other functions test for.
void reset_window_ids(TradeUiState *t) {
    t->trade_window = -1;
    t->status_label = t->local_gold_label = t->remote_gold_label = -1;
    t->lock_button = t->confirm_button = t->cancel_button = -1;
    for (int i = 0; i < TRADE_OFFER_SLOTS; ++i) t->local_slots[i] = t->remote_slots[i] = -1;
}

// The ids of the slots, labels and buttons belong to the window, so they are reset with it;
// otherwise a later call could address widgets that are gone.
void remove_trade_window(TradeUiState *t) {
    if (t->ctx && t->trade_window >= 0) k_gui_remove_window(t->ctx, t->trade_window);
    reset_window_ids(t);
}

void remove_request_dialog(TradeUiState *t) {
    if (t->ctx && t->request_dialog >= 0) k_gui_remove_window(t->ctx, t->request_dialog);
    t->request_dialog = -1;
}

// A lock or a confirm holds for the offers as they stood, so each change of an offer on either
// side comes through here and both players have to agree again.
void clear_locks(TradeUiState *t) { t->local_locked = t->remote_locked = t->confirmed = 0; }

/* The end of a trade, however it ends: nothing of it is kept. */
void end_trade(TradeUiState *t) {
    remove_trade_window(t);
    t->trade_open = 0;
    t->local_offer = TradeOffer{};
    t->remote_offer = TradeOffer{};
    clear_locks(t);
}

// Gold counts as an offer, and one side is enough: a trade in which just one player gives
// something is not empty.
bool offers_empty(const TradeUiState *t) {
    return t->local_offer.count == 0 && t->local_offer.gold == 0 && t->remote_offer.count == 0 &&
           t->remote_offer.gold == 0;
}

void tooltip(TradeUiState *t, int id, const char *key, const char *english) {
    if (id >= 0) k_gui_widget_set_tooltip(t->ctx, id, loc_get_or(key, english));
}

/* An item as the window names it: its display name, with the count when it is more than one. */
void item_words(const ItemSlot &item, char *out, size_t size) {
    if (item.count > 1)
        snprintf(out, size, "%s x%d", inventory_ui_item_name(&item), item.count);
    else
        snprintf(out, size, "%s", inventory_ui_item_name(&item));
}

void on_accept(int, void *user) { static_cast<TradeUiState *>(user)->request_state = TRADE_REQUEST_ACCEPTED; }
void on_decline(int, void *user) { static_cast<TradeUiState *>(user)->request_state = TRADE_REQUEST_DECLINED; }
void on_lock(int, void *user) { static_cast<TradeUiState *>(user)->req_lock = 1; }
void on_confirm(int, void *user) { static_cast<TradeUiState *>(user)->req_confirm = 1; }
void on_cancel(int, void *user) { static_cast<TradeUiState *>(user)->req_cancel = 1; }

// Finds the slot by its widget id, as one callback serves all eight. A click on an empty slot ends
// in trade_ui_remove_offer_item, which refuses an index at or past the count. The ids change at
// the next rebuild and not during the removal, so the loop may run on.
void on_local_slot(int widget, void *user) {
    TradeUiState *t = static_cast<TradeUiState *>(user);
    for (int i = 0; i < TRADE_OFFER_SLOTS; ++i)
        if (t->local_slots[i] == widget) trade_ui_remove_offer_item(t, i);
}

int add_button(TradeUiState *t, const char *key, const char *english, float x, float y, float w, float h,
               K_GUI_CLICK_FN fn) {
    return k_gui_add_button(t->ctx, t->trade_window, loc_get_or(key, english), x, y, w, h, K_GUI_SHAPE_ROUNDED, fn, t);
}

// Adds one side's eight slots, filled or empty, and stores their ids for on_local_slot and later
// lookups. The remote side gets no callback, and its slots are disabled as well.
void build_slots(TradeUiState *t, const TradeOffer &offer, float dx, int *ids, bool local) {
    for (int i = 0; i < TRADE_OFFER_SLOTS; ++i) {
        // Slot 5 falls in column 5 % 4 = 1 and row 5 / 4 = 1, so on the local side it stands at x
        // = 12 + 62 = 74 and y = 36 + 62 = 98.
        const float x = kSlotX + dx + static_cast<float>(i % kSlotColumns) * kSlotPitch;
        const float y = kSlotY + static_cast<float>(i / kSlotColumns) * kSlotPitch;
        const ItemSlot *item = i < offer.count ? &offer.items[i] : nullptr;
        char text[16] = "";
        if (item) snprintf(text, sizeof text, "x%d", item->count);
        ids[i] = k_gui_add_button(t->ctx, t->trade_window, text, x, y, kSlot, kSlot, K_GUI_SHAPE_SQUARE,
                                  local ? on_local_slot : nullptr, local ? t : nullptr);
        // A slot that could not be added keeps its negative id, which no click can match, and goes
        // without tip and icon.
        if (ids[i] < 0) continue;
        const char *tip = local ? loc_get_or("ui.trade_ui.tip_local_slot",
                                             "What you are offering. Click a slot to take the item back; locking freezes it.")
                                : loc_get_or("ui.trade_ui.tip_remote_slot",
                                             "What the other player is offering. Read-only \u2014 check it before you confirm.");
        if (item) {
            /* A filled slot's tip names its item first: the icon alone does not say what it is. */
            char name[kNameSize], text[kNameSize + 160];
            item_words(*item, name, sizeof name);
            snprintf(text, sizeof text, "%s\n%s", name, tip);
            k_gui_widget_set_tooltip(t->ctx, ids[i], text);
        } else {
            k_gui_widget_set_tooltip(t->ctx, ids[i], tip);
        }
        // The local slots are frozen from the moment the lock is known; trade_ui_remove_offer_item
        // tests the lock again itself, since a click may come before the rebuild.
        if (!local || t->local_locked) k_gui_widget_set_enabled(t->ctx, ids[i], 0);
        if (!item) continue;
        /* Disabled, the icon lets the click through to its slot. */
        if (ALLEGRO_BITMAP *icon = trade_ui_item_icon(item->type, item->id)) {
            const int image = k_gui_add_image(t->ctx, t->trade_window, x + kIconInset, y + kIconInset, kIcon, kIcon, icon, 0);
            if (image >= 0) k_gui_widget_set_enabled(t->ctx, image, 0);
        }
    }
}

/* The names of an offer's items, one after the other, wrapped in the column below its gold. */
void names_label(TradeUiState *t, const TradeOffer &offer, float x) {
    if (offer.count <= 0) return;
    // Room for every slot: eight names of at most 127 characters and seven separators of 2 make
    // 1030, within the 1040 bytes here.
    char text[TRADE_OFFER_SLOTS * (kNameSize + 2)] = "";
    size_t used = 0;
    for (int i = 0; i < offer.count && i < TRADE_OFFER_SLOTS; ++i) {
        char name[kNameSize];
        item_words(offer.items[i], name, sizeof name);
        const int n = snprintf(text + used, sizeof text - used, "%s%s", i ? ", " : "", name);
        // snprintf returns the length it wanted, not what it wrote. Adding that after a cut would
        // carry used past the end of the buffer, so the list stops there, still terminated.
        if (n < 0 || static_cast<size_t>(n) >= sizeof text - used) break;
        used += static_cast<size_t>(n);
    }
    k_gui_add_label(t->ctx, t->trade_window, text, x, kNamesY, kHeaderW, kNamesH, K_GUI_ALIGN_BLOCK);
}

void gold_label(TradeUiState *t, int gold, float x, int *id) {
    char text[64];
    loc_format(text, sizeof text, "ui.trade_ui.gold_fmt", "Gold: %d", gold);
    *id = k_gui_add_label(t->ctx, t->trade_window, text, x, kGoldY, kHeaderW, kGoldH, K_GUI_ALIGN_LEFT);
}

/* The next message's offer, read into o: at most 8 items kept, the rest read past so that the
   gold after them is the one taken. */
void read_offer(NETW_MSG *msg, TradeOffer *o, int n) {
    *o = TradeOffer{};
    // A negative count keeps nothing and skips the loop below; the gold is still read.
    const int keep = std::clamp(n, 0, TRADE_OFFER_SLOTS);
    MsgEntryReader r{msg};
    int i = 0;
    for (; i < n; ++i) {
        // Cleared for each entry and tested after its three fields. An entry that leaves it false
        // ends the loop before anything is stored, so a count larger than the message does not run
        // on to n.
        r.any = false;
        const int type = r.take_int();
        const MsgText id = r.take_str();
        const int count = r.take_int();
        if (!r.any) break;
        if (i >= keep) continue;
        ItemSlot &slot = o->items[o->count++];
        slot.type = static_cast<ItemType>(type);
        k_gui_copy_text(slot.id, sizeof slot.id, msg_text(id));
        slot.count = count;
    }
    o->gold = msg_take_int(msg, 0);
}

// Sends the whole offer each time, not the change. Two items and 50 gold make seven ints, {0, 2,
// type, count, type, count, 50}, and two strings; a full offer uses all 2 + 16 + 1 = 19. The
// strings point into the offer, which must stay unchanged until the call returns.
void send_offer(NETWORK *netw, const TradeOffer &o) {
    int ints[kOfferInts];
    const char *strs[TRADE_OFFER_SLOTS];
    int n = 0;
    const int count = std::clamp(o.count, 0, TRADE_OFFER_SLOTS);
    ints[n++] = kSideLocal;
    ints[n++] = count;
    for (int i = 0; i < count; ++i) {
        ints[n++] = o.items[i].type;
        ints[n++] = o.items[i].count;
        strs[i] = o.items[i].id;
    }
    ints[n++] = o.gold;
    msg_send_request(netw, MSG_TRADE_OFFER, 1, ints, static_cast<size_t>(n), strs, static_cast<size_t>(count), 0);
}

void send_int(NETWORK *netw, int type, int value) { msg_send_request(netw, type, 1, &value, 1, nullptr, 0, 0); }

struct CancelWord {
    const char *key, *english;
};
// Indexed by TradeCancelReason, so the order has to follow that enum: reason 2 is
// TRADE_CANCEL_RANGE and finds "Out of range". A new reason needs its entry at the same place.
const CancelWord kCancelWords[] = {
    {"ui.trade_ui.cancel_declined", "Declined"}, {"ui.trade_ui.cancel_busy", "In combat"},
    {"ui.trade_ui.cancel_range", "Out of range"}, {"ui.trade_ui.cancel_timeout", "Timed out"},
    {"ui.trade_ui.cancel_aborted", "Aborted"},
};
const CancelWord kUnknownWord = {"ui.trade_ui.cancel_unknown", "Unknown"};

// Anything outside the table gives kUnknownWord, including the -1 that trade_ui_handle_cancel uses
// when the message carries no reason.
const CancelWord &cancel_word(int reason) {
    return reason >= 0 && reason < static_cast<int>(sizeof kCancelWords / sizeof kCancelWords[0]) ? kCancelWords[reason]
                                                                                                  : kUnknownWord;
}

}  // namespace

/* ------------------------------------------------------------------ life */

void trade_ui_init(TradeUiState *trade, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int display_w, int display_h) {
    // Overwrites the record without looking at its old contents, so windows of an earlier use have
    // to be removed with trade_ui_free before. Zeroing is not enough for the ids, where -1 stands
    // for none. The bag is NULL afterwards, so trade_ui_set_inventory has to follow.
    __k_assert(trade, return);
    *trade = TradeUiState{};
    trade->ctx = ctx;
    trade->font = font;
    trade->display_w = display_w;
    trade->display_h = display_h;
    trade->local_eid = -1;
    trade->request_dialog = -1;
    reset_window_ids(trade);
}

void trade_ui_set_local_eid(TradeUiState *trade, int eid) {
    if (trade) trade->local_eid = eid;
}

void trade_ui_set_inventory(TradeUiState *trade, Inventory *bag) {
    // Until a bag is set the click filter refuses every click, so nothing can enter the offer.
    if (trade) trade->bag = bag;
}

void trade_ui_set_display_size(TradeUiState *trade, int width, int height) {
    if (!trade) return;
    trade->display_w = width;
    trade->display_h = height;
    // The trade window waits for the next trade_ui_process_event, while the request dialog, which
    // has no dirty flag, is rebuilt here at once.
    if (trade->trade_open) trade->dirty = 1;
    if (trade->request_state == TRADE_REQUEST_SHOWN) trade_ui_build_request(trade);
}

void trade_ui_draw(TradeUiState *trade) { (void)trade; }

// Needs the GUI context to be alive still. It tells the server nothing and leaves the trade's
// other fields as they are.
void trade_ui_free(TradeUiState *trade) {
    if (!trade) return;
    remove_request_dialog(trade);
    remove_trade_window(trade);
}

int trade_ui_is_active(const TradeUiState *trade) {
    // A request that was answered but not yet sent by trade_ui_send_pending no longer counts as
    // shown.
    return trade && (trade->trade_open || trade->request_state == TRADE_REQUEST_SHOWN);
}

/* ------------------------------------------------------------------ windows */

void trade_ui_build_request(TradeUiState *trade) {
    if (!trade || !trade->ctx) return;
    // An earlier dialog goes first, so a second request or a resize replaces it and its id is not
    // lost. The answer only changes request_state; the dialog itself is removed in
    // trade_ui_send_pending or on a cancel.
    remove_request_dialog(trade);
    char text[160];
    loc_format(text, sizeof text, "ui.trade_ui.invite_text_fmt", "%s wants to trade with you.", trade->requester_name);
    const AnswerDialog dialog = {
        loc_get_or("ui.win.trade_request", "Trade Request"),
        text,
        loc_get_or("ui.trade_ui.btn_accept", "Accept"),
        loc_get_or("ui.trade_ui.tip_accept_invite", "Open the trade window with this player. [Enter]"),
        loc_get_or("ui.trade_ui.btn_decline", "Decline"),
        loc_get_or("ui.trade_ui.tip_decline_invite", "Refuse the trade."),
        TRADE_REQUEST_W,
        TRADE_REQUEST_H,
        90};
    trade->request_dialog =
        answer_dialog_add(trade->ctx, trade->display_w, trade->display_h, dialog, on_accept, on_decline, trade);
}

const char *trade_ui_status_text(const TradeUiState *t) {
    if (!t) return "";
    // The cases are tested in an order that leaves the last two simple: once both tests on
    // local_locked have failed, our side is unlocked and only the other's lock is open. The
    // confirmed flag matters just when both are locked.
    if (t->local_locked && !t->remote_locked)
        return loc_get_or("ui.trade_ui.status_waiting_other", "Waiting for other player\u2026");
    if (t->local_locked && t->remote_locked)
        return t->confirmed ? loc_get_or("ui.trade_ui.status_waiting_confirm", "Waiting for other player to confirm\u2026")
                            : loc_get_or("ui.trade_ui.status_both_locked", "Both locked \u2014 confirm to trade");
    if (t->remote_locked) return loc_get_or("ui.trade_ui.status_other_locked", "Other player is locked. Lock to proceed.");
    return loc_get_or("ui.trade_ui.status_waiting", "Waiting\u2026");
}

// Builds the whole window from the record: slots, gold, names, status and buttons. No widget is
// updated in place, so code that changes what the window shows sets dirty and lets
// trade_ui_process_event call this.
void trade_ui_build(TradeUiState *trade) {
    if (!trade || !trade->ctx) return;
    // Starts from the centre, as (1280 - 640) / 2 = 320 on a display 1280 wide. The position
    // lookup gets the id of the window about to be replaced, so it must come before the ids are
    // reset.
    float x = static_cast<float>(trade->display_w - TRADE_WINDOW_W) / 2;
    float y = static_cast<float>(trade->display_h - TRADE_WINDOW_H) / 2;
    client_gui_get_window_pos(trade->ctx, trade->trade_window, &x, &y);
    // Saved because reset_window_ids wipes it, and k_gui_replace_window needs it to know which
    // window to replace.
    const int old = trade->trade_window;
    reset_window_ids(trade);
    trade->trade_window = k_gui_replace_window(trade->ctx, old, loc_get_or("ui.win.trade", "Trade"), x, y,
                                               TRADE_WINDOW_W, TRADE_WINDOW_H);
    // Leaves dirty set, so the next event tries the build again.
    if (trade->trade_window < 0) {
        k_log(LOG_ERR, "trade_ui: cannot create the trade window");
        return;
    }
    const int win = trade->trade_window;
    const float header_h = static_cast<float>(g_client_config.font_size + 4);
    k_gui_add_label(trade->ctx, win, loc_get_or("ui.trade_ui.header_your_offer", "-- Your Offer --"), kSlotX, 16,
                    kHeaderW, header_h, K_GUI_ALIGN_CENTER);
    k_gui_add_label(trade->ctx, win, loc_get_or("ui.trade_ui.header_their_offer", "-- Their Offer --"), kSlotX + kRemoteDx,
                    16, kHeaderW, header_h, K_GUI_ALIGN_CENTER);
    build_slots(trade, trade->local_offer, 0, trade->local_slots, true);
    build_slots(trade, trade->remote_offer, kRemoteDx, trade->remote_slots, false);
    gold_label(trade, trade->local_offer.gold, kSlotX, &trade->local_gold_label);
    gold_label(trade, trade->remote_offer.gold, kSlotX + kRemoteDx, &trade->remote_gold_label);
    names_label(trade, trade->local_offer, kSlotX);
    names_label(trade, trade->remote_offer, kSlotX + kRemoteDx);
    trade->status_label = k_gui_add_label(trade->ctx, win, trade_ui_status_text(trade), kSlotX, kStatusY, kStatusW,
                                          kStatusH, K_GUI_ALIGN_CENTER);
    // The label follows local_locked, which is set by the server's message and not by the click:
    // the button reads "Lock" until the answer is in.
    trade->lock_button = trade->local_locked
                             ? add_button(trade, "ui.trade_ui.btn_locked", "Locked", kLockX, kButtonY, kButtonW, kButtonH, on_lock)
                             : add_button(trade, "ui.trade_ui.btn_lock", "Lock", kLockX, kButtonY, kButtonW, kButtonH, on_lock);
    tooltip(trade, trade->lock_button, "ui.trade_ui.tip_lock",
            "Freeze your side of the offer. Both sides must lock before either can confirm.");
    // Locking makes no sense while neither side offers anything, but a gift from one side may be
    // locked by both.
    if (trade->lock_button >= 0 && (trade->local_locked || offers_empty(trade)))
        k_gui_widget_set_enabled(trade->ctx, trade->lock_button, 0);
    trade->confirm_button =
        add_button(trade, "ui.trade_ui.btn_confirm", "Confirm", kConfirmX, kButtonY, kButtonW, kButtonH, on_confirm);
    tooltip(trade, trade->confirm_button, "ui.trade_ui.tip_confirm",
            "Swap the goods. Available once both sides have locked, and only takes effect when both confirm.");
    // Confirming needs both locks, and the button goes dead once our confirm is sent, so a second
    // click sends no second message.
    if (trade->confirm_button >= 0)
        k_gui_widget_set_enabled(trade->ctx, trade->confirm_button,
                                 trade->local_locked && trade->remote_locked && !trade->confirmed);
    trade->cancel_button =
        add_button(trade, "ui.trade_ui.btn_cancel", "Cancel", kCancelX, kButtonY, kButtonW, kButtonH, on_cancel);
    tooltip(trade, trade->cancel_button, "ui.trade_ui.tip_cancel",
            "Call the trade off. Nothing changes hands and both offers are returned.");
    trade->dirty = 0;
}

/* Clothes show the local player's body type, as in the character window. */
ALLEGRO_BITMAP *trade_ui_item_icon(int type, const char *id) {
    // Before the local player's entity is known the icon is asked for without a sprite set.
    const ClientEntity *me = entity_manager_get(entity_manager_get_local_id());
    return icon_cache_item_icon(type, id, me ? me->sprite_set : nullptr);
}

/* ------------------------------------------------------------------ the offer */

int trade_ui_inventory_click_filter(int bag_slot, void *user) {
    // Returning 0 tells the bag that the click was not used here. A 1 means it was taken, which
    // includes the cases where the offer stays as it was: a full panel, or a stack already offered
    // in full.
    TradeUiState *t = static_cast<TradeUiState *>(user);
    if (!t || !t->trade_open || !t->bag || t->local_locked || bag_slot < 0 || bag_slot >= INVENTORY_SLOTS) return 0;
    const ItemSlot &slot = t->bag->slots[bag_slot];
    if (slot.type == ITEM_NONE || slot.type == ITEM_MONEY) return 0;
    TradeOffer &o = t->local_offer;
    ItemSlot *same = nullptr;
    // Type and id together make the same item, so stacks of it from several bag slots share one
    // entry of the offer.
    for (int i = 0; i < o.count; ++i)
        if (o.items[i].type == slot.type && strcmp(o.items[i].id, slot.id) == 0) same = &o.items[i];
    if (same) {
        /* Never more than the bag holds of it, however often a stack is clicked. */
        const long long held = inventory_count(t->bag, slot.id);
        const int wanted = static_cast<int>(std::min(held, static_cast<long long>(same->count) + slot.count));
        // Left before the locks are cleared: a click that changes nothing must not undo the other
        // player's lock or send the offer again.
        if (wanted == same->count) return 1;
        same->count = wanted;
    } else if (o.count >= TRADE_OFFER_SLOTS) {
        k_log(LOG_INFO, "trade_ui: offer panel full");
        return 1;
    } else {
        o.items[o.count++] = slot;
    }
    // Our own lock is known to be off here, so what this takes back is the other player's. The
    // server hears of the change through offer_changed.
    clear_locks(t);
    t->offer_changed = 1;
    t->dirty = 1;
    k_log(LOG_DEBUG, "trade_ui: added inv slot %d (%s) to offer", bag_slot, slot.id);
    return 1;
}

void trade_ui_remove_offer_item(TradeUiState *trade, int index) {
    if (!trade || !trade->trade_open || trade->local_locked || index < 0 || index >= trade->local_offer.count) return;
    TradeOffer &o = trade->local_offer;
    // Closes the gap so that the entries stay in one run from 0 to count - 1. Taking index 1 of
    // three moves the third entry to index 1, clears index 2 and leaves a count of 2.
    std::move(o.items + index + 1, o.items + o.count, o.items + index);
    o.items[--o.count] = ItemSlot{};
    clear_locks(trade);
    trade->offer_changed = 1;
    trade->dirty = 1;
}

/* ------------------------------------------------------------------ requests */

int trade_ui_send_request(TradeUiState *trade, NETWORK *netw, int target_eid) {
    if (!trade || !netw || target_eid <= 0 || target_eid == trade->local_eid) return 0;
    if (msg_send_request(netw, MSG_TRADE_REQUEST, 1, &target_eid, 1, nullptr, 0, 0) != TRUE) return 0;
    k_log(LOG_INFO, "trade_ui: sent MSG_TRADE_REQUEST to eid=%d", target_eid);
    return 1;
}

// Treats the timeout as a click on Decline: the state changes here, and trade_ui_send_pending then
// sends the refusal and removes the dialog. The time passed in must come from the clock of
// k_gui_now, which set the deadline.
void trade_ui_tick(TradeUiState *trade, double now) {
    if (trade && trade->request_state == TRADE_REQUEST_SHOWN && now >= trade->request_deadline)
        trade->request_state = TRADE_REQUEST_DECLINED;
}

int trade_ui_process_event(TradeUiState *trade, const ALLEGRO_EVENT *event) {
    if (!trade || !event) return 0;
    // Escape is taken before the rebuild, so a dirty window then waits for the next event.
    if (trade->trade_open && event->type == ALLEGRO_EVENT_KEY_DOWN && event->keyboard.keycode == ALLEGRO_KEY_ESCAPE) {
        trade->req_cancel = 1;
        return 1;
    }
    if (trade->dirty) {
        /* Only an open trade has a window: a late lock or resize after the end builds none. */
        if (trade->trade_open)
            trade_ui_build(trade);
        else
            trade->dirty = 0;
    }
    return 0;
}

// Turns the fields set by clicks, keys and the tick into messages, and clears each one so that it
// is sent once. The order matters: the offer goes before the lock, so that the server locks the
// offer the player sees, and the cancel goes last because it wipes the trade.
void trade_ui_send_pending(TradeUiState *trade, NETWORK *netw) {
    if (!trade || !netw) return;
    if (trade->request_state == TRADE_REQUEST_ACCEPTED || trade->request_state == TRADE_REQUEST_DECLINED) {
        if (trade->request_state == TRADE_REQUEST_ACCEPTED)
            msg_send_request(netw, MSG_TRADE_ACCEPT, 0, nullptr, 0, nullptr, 0, 0);
        else
            send_int(netw, MSG_TRADE_CANCEL, TRADE_CANCEL_DECLINED);
        // Back to none before the dialog goes, so the answer is not sent again on the next call.
        // Accepting opens no window yet; that waits for the first offer message.
        trade->request_state = TRADE_REQUEST_NONE;
        remove_request_dialog(trade);
        trade->requester_eid = 0;
    }
    // Several clicks between two calls make one message, holding the offer as it stands now.
    if (trade->offer_changed) {
        send_offer(netw, trade->local_offer);
        trade->offer_changed = 0;
    }
    // Does not set local_locked: that waits for the server's MSG_TRADE_STATE, handled in
    // trade_ui_handle_lock.
    if (trade->req_lock) {
        send_int(netw, MSG_TRADE_STATE, kSideLocal);
        trade->req_lock = 0;
    }
    if (trade->req_confirm) {
        msg_send_request(netw, MSG_TRADE_CONFIRM, 0, nullptr, 0, nullptr, 0, 0);
        // Unlike the lock, the confirm is noted as soon as it is sent, which changes the status
        // line and disables the button at the rebuild. A later change of either offer takes it
        // back through clear_locks.
        trade->confirmed = 1;
        trade->req_confirm = 0;
        trade->dirty = 1;
    }
    if (trade->req_cancel) {
        send_int(netw, MSG_TRADE_CANCEL, TRADE_CANCEL_ABORTED);
        // Ends the trade here without waiting for the server's answer, so the window closes at
        // once.
        end_trade(trade);
        trade->req_cancel = 0;
    }
}

/* ------------------------------------------------------------------ messages */

int trade_ui_handle_request(TradeUiState *trade, NETW_MSG *msg) {
    if (!trade || !msg) return 0;
    // The fields are taken in the order they stand in the message, the id before the name. A
    // request that comes while another is shown replaces it, with a new name and a full new time
    // to answer.
    trade->requester_eid = msg_take_int(msg, 0);
    const MsgText name = msg_take_str(msg);
    k_gui_copy_text(trade->requester_name, sizeof trade->requester_name, msg_text(name));
    trade->request_state = TRADE_REQUEST_SHOWN;
    trade->request_deadline = k_gui_now() + TRADE_REQUEST_TIMEOUT_SEC;
    trade_ui_build_request(trade);
    k_log(LOG_INFO, "trade_ui: received MSG_TRADE_REQUEST from %s (eid=%d)", trade->requester_name, trade->requester_eid);
    return 1;
}

int trade_ui_handle_offer(TradeUiState *trade, NETW_MSG *msg) {
    if (!trade || !msg) return 0;
    const int side = msg_take_int(msg, kSideLocal);
    const int n = msg_take_int(msg, 0);
    // The server sends our own side as well, and its version replaces the local one whole,
    // including what clicks had put there.
    TradeOffer &o = side == kSideRemote ? trade->remote_offer : trade->local_offer;
    read_offer(msg, &o, n);
    clear_locks(trade);
    // An offer message is what opens a trade; nothing else sets this field. The window itself
    // appears at the next trade_ui_process_event, through dirty.
    trade->trade_open = 1;
    k_log(LOG_INFO, "trade_ui: %s offer, %d items, %d gold", side == kSideRemote ? "their" : "our", o.count, o.gold);
    trade->dirty = 1;
    return 1;
}

int trade_ui_handle_lock(TradeUiState *trade, NETW_MSG *msg) {
    if (!trade || !msg) return 0;
    // A message without a side gives -1, which matches neither test, so no lock is set by default.
    const int side = msg_take_int(msg, -1);
    if (side == kSideLocal) trade->local_locked = 1;
    if (side == kSideRemote) trade->remote_locked = 1;
    trade->dirty = 1;
    return 1;
}

int trade_ui_handle_complete(TradeUiState *trade) {
    if (!trade) return 0;
    k_log(LOG_INFO, "trade_ui: trade complete");
    // Clears the offers and the window but does not touch the bag: the swapped goods are not
    // booked here.
    end_trade(trade);
    combat_hud_notice(loc_get_or("ui.trade_ui.complete", "Trade complete"));
    return 1;
}

int trade_ui_handle_cancel(TradeUiState *trade, NETW_MSG *msg) {
    if (!trade || !msg) return 0;
    const int reason = msg_take_int(msg, -1);
    // The log takes the English word whatever the language, while the notice on the screen is
    // localised twice, the reason first and then the sentence around it.
    const CancelWord &word = cancel_word(reason);
    k_log(LOG_INFO, "trade_ui: trade cancelled (%s)", word.english);
    char notice[TRADE_NOTICE_SIZE];
    loc_format(notice, sizeof notice, "ui.trade_ui.cancelled_fmt", "Trade cancelled: %s", loc_get_or(word.key, word.english));
    combat_hud_notice(notice);
    // A cancel can reach a request as well as an open trade, so both are closed. An answer clicked
    // but not yet sent is dropped with it, and trade_ui_send_pending finds nothing to send.
    if (trade->request_state != TRADE_REQUEST_NONE || trade->request_dialog >= 0) {
        trade->request_state = TRADE_REQUEST_NONE;
        remove_request_dialog(trade);
    }
    end_trade(trade);
    return 1;
}
