/* The character and inventory window's messages: the server's inventory replies, the values the
   client program and the dispatcher feed, and the requests turned into messages. The server is
   the authority: the bag changes only when it sends the whole bag again. See inventory_ui.h. */
#include <cstdio>
#include <cstring>

#include "combat_hud.h"
#include "inventory_ui.h"
#include "k_log.h"
#include "k_str_utils.h"
#include "localization.h"
#include "msg_read.h"
#include "msg_types.h"
#include "sfx.h"

namespace {

// Playback gains for the three success sounds. Refusals play no sound here and are shown as
// notices.
constexpr float kPickupGain = 0.7f, kPotionGain = 0.8f, kScrollGain = 0.7f;

/* The server's reason when it sent one, else the localised fallback. */
void notice(const MsgText &reason, const char *key, const char *english) {
    // A null and an empty reason are treated alike: both give the localised text for the key, with
    // the English text passed along as its default.
    combat_hud_notice(reason && *reason ? reason.get() : loc_get_or(key, english));
}

/* An equip refused: the notice, and the reason kept for the window's information line. */
void refused(InventoryUiState *inv, const MsgText &reason) {
    // The notice passes by in the combat HUD, while the copy below stays in the state until a
    // later equip result replaces or clears it.
    notice(reason, "ui.inventory_ui.cannot_equip", "Cannot equip");
    k_str_copy(inv->refusal, sizeof inv->refusal,
               reason && *reason ? loc_get(reason.get()) : loc_get_or("ui.inventory_ui.cannot_equip", "Cannot equip"));
}

// Any result of 0 or more counts as a pickup, and the reason is read only from a negative one. The
// item itself is not added here: it shows up with the next bag sync.
void handle_pickup(InventoryUiState *inv, NETW_MSG *msg) {
    (void)inv;
    const int result = msg_take_int(msg, 0);
    if (result >= 0) {
        sfx_play("sounds/default_pickup.ogg", kPickupGain, 0.0f);
        return;
    }
    const MsgText reason = msg_take_str(msg);
    notice(reason, "ui.inventory_ui.pickup_failed", "Pickup failed");
}

// Rebuilds the bag from nothing, so a slot the message leaves out does not keep its old item.
// Entries carry their own slot number and may come in any order.
void handle_sync(InventoryUiState *inv, NETW_MSG *msg) {
    const int capacity = msg_take_int(msg, INVENTORY_CAPACITY_MIN);
    const int count = msg_take_int(msg, 0);
    // The reset has to come before the capacity and the entries, which are written onto the fresh
    // bag.
    inventory_init(&inv->bag);
    inventory_set_capacity(&inv->bag, capacity);
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        MsgEntryReader r{msg};
        // The two reads run left to right because they are separate declarators. The reading order
        // slot, type, id, count must stay in step with the sender.
        const int slot = r.take_int(), type = r.take_int();
        const MsgText id = r.take_str();
        const int n = r.take_int();
        // Tested after all four reads. With a count of 10 but 3 entries sent, the fourth round
        // finds nothing and the loop ends.
        if (!r.any) break; /* a count beyond the entries sent */
        // The slot indexes the array below, so it is checked first. All four fields are already
        // consumed here, so skipping a bad entry leaves the next one correctly aligned. The limit
        // is the array size, not the capacity received above.
        if (slot < 0 || slot >= INVENTORY_SLOTS || !id) continue;
        ItemSlot &s = inv->bag.slots[slot];
        s.type = type;
        k_str_copy(s.id, sizeof s.id, msg_text(id));
        s.count = n;
        ++kept;
    }
    // Gold is derived from the new bag. inventory_ui_set_gold writes the same field, so the later
    // of the two is what the window shows.
    inv->gold = inventory_gold(&inv->bag);
    inv->dirty = 1;
    k_log(LOG_INFO, "inventory_ui: bag sync, %d items, capacity %d", kept, inv->bag.capacity);
}

// Fields are read in message order: the flag, the reason, then one more string. The bag is left
// alone in either case, and the outcome shows in the refusal text and the redraw mark.
void handle_weapon_result(InventoryUiState *inv, NETW_MSG *msg) {
    const int ok = msg_take_int(msg, 0);
    const MsgText reason = msg_take_str(msg);
    msg_take_str(msg); /* not used */
    if (!ok) {
        k_log(LOG_NOTICE, "equip failed: %s", reason ? reason.get() : "?");
        refused(inv, reason);
    } else {
        // An accepted equip empties the information line, or the reason for an earlier refusal
        // would stay on it.
        inv->refusal[0] = '\0';
    }
    inv->dirty = 1;
}

// All four fields are read before the result is looked at, so the reading order is the same for
// success and refusal.
void handle_clothes_result(InventoryUiState *inv, NETW_MSG *msg) {
    const int ok = msg_take_int(msg, 0);
    const MsgText reason = msg_take_str(msg);
    const int slot = msg_take_int(msg, -1);
    const MsgText id = msg_take_str(msg);
    if (ok) {
        // A slot outside the clothing array is not stored, yet the equip still counts as accepted
        // and clears the refusal.
        if (slot >= 0 && slot < INVENTORY_UI_CLOTHING_SLOTS)
            k_str_copy(inv->equipped_clothes[slot], sizeof inv->equipped_clothes[slot], msg_text(id));
        inv->refusal[0] = '\0';
    } else {
        refused(inv, reason);
    }
    inv->dirty = 1;
}

// Shared by potions and scrolls, which differ just in sound, gain and fallback text. A refusal
// goes straight to the notice and leaves inv->refusal as it was, unlike weapons and clothes. The
// stack count is not lowered here but follows with a sync.
void handle_use_result(InventoryUiState *inv, NETW_MSG *msg, const char *sound, float gain, const char *key,
                       const char *english) {
    const int ok = msg_take_int(msg, 0);
    const MsgText reason = msg_take_str(msg);
    msg_take_str(msg); /* the item, not used */
    msg_take_int(msg, 0);
    if (ok) sfx_play(sound, gain, 0.0f);
    else notice(reason, key, english);
    inv->dirty = 1;
}

// The one string has two roles: the arrow's id when the equip succeeded, the reason when it was
// refused.
void handle_arrow_result(InventoryUiState *inv, NETW_MSG *msg) {
    const int ok = msg_take_int(msg, 0);
    const MsgText id = msg_take_str(msg);
    if (ok) {
        k_str_copy(inv->equipped_arrow, sizeof inv->equipped_arrow, msg_text(id));
    } else {
        k_log(LOG_NOTICE, "equip arrow failed: %s", id ? id.get() : "?");
        notice(id, "ui.inventory_ui.cannot_equip_arrow", "Cannot equip arrow");
    }
    inv->dirty = 1;
}

/* ------------------------------------------------------------------ requests */

/* One request of the header and the given ints; false when it could not be built or queued. */
bool send_request(NETWORK *connection, int type, int a, int b, int nints) {
    // nints says how many of a and b go into the message: 0 sends the bare type, 1 adds a, 2 adds
    // both in that order.
    NETW_MSG *msg = nullptr;
    if (create_msg(&msg) != TRUE) return false;
    // Each step runs only while ok holds, so the single test below covers a failure of any of
    // them.
    bool ok = msg_begin(msg, type) == TRUE;
    if (ok && nints >= 1) ok = add_int_to_msg(msg, a) == TRUE;
    if (ok && nints >= 2) ok = add_int_to_msg(msg, b) == TRUE;
    if (!ok) {
        // A message that was begun but not handed to msg_send is still owned here and must be
        // deleted. After msg_send this function no longer touches it.
        delete_msg(&msg);
        return false;
    }
    return msg_send(connection, &msg) == TRUE;
}

// ITEM_NONE as the wanted type accepts any item, which the drop request uses. The result is null
// without a valid selection, for an empty slot or for another kind. The pointer leads into the
// bag, so a later sync changes what it shows.
const ItemSlot *selected_of_type(const InventoryUiState *inv, int type) {
    if (inv->selected_slot < 0 || inv->selected_slot >= INVENTORY_SLOTS) return nullptr;
    const ItemSlot *it = &inv->bag.slots[inv->selected_slot];
    if (it->type == ITEM_NONE) return nullptr;
    return type == ITEM_NONE || it->type == type ? it : nullptr;
}

// Checks the range alone; the selected slot may still be empty.
bool has_selection(const InventoryUiState *inv) { return inv->selected_slot >= 0 && inv->selected_slot < INVENTORY_SLOTS; }

/* A request on the selected bag slot: taken when a slot is selected (else it waits); sent when the
   slot holds the kind, and then the selection is cleared. */
void send_slot_request(InventoryUiState *inv, NETWORK *connection, int *flag, int item_type, int msg_type) {
    // Without a selection the flag stays set, so the request goes out on a later call, once the
    // player has picked a slot.
    if (!*flag || !has_selection(inv)) return;
    *flag = 0;
    // The flag is already cleared at this point, so a mismatch drops the request but keeps the
    // selection.
    if (!selected_of_type(inv, item_type)) return; /* the slot changed under the request */
    // Clothes carry a second int, 0 here, because the same message type names the clothes slot
    // there when taking something off.
    send_request(connection, msg_type, inv->selected_slot, 0, msg_type == MSG_EQUIP_CLOTHES ? 2 : 1);
    // Clearing the selection makes the other slot requests of the same call wait, so one selected
    // item is not used twice.
    inv->selected_slot = -1;
}

}  // namespace

// Returns 1 for the types handled here and 0 for others, so a dispatcher can offer the message
// elsewhere. The type is decided before the null check, which is why a known type gives 1 even
// when nothing could be done.
int inventory_ui_handle_message(InventoryUiState *inv, int type, NETW_MSG *msg) {
    switch (type) {
        case MSG_ITEM_PICKUP_RESULT:
        case MSG_ITEM_DROP_RESULT:
        case MSG_INVENTORY_SYNC:
        case MSG_EQUIP_WEAPON_RESULT:
        case MSG_EQUIP_CLOTHES_RESULT:
        case MSG_USE_POTION_RESULT:
        case MSG_USE_SCROLL_RESULT:
        case MSG_EQUIP_ARROW_RESULT: break;
        default: return 0;
    }
    if (!inv || !msg) return 1;
    switch (type) {
        case MSG_ITEM_PICKUP_RESULT: handle_pickup(inv, msg); break;
        case MSG_ITEM_DROP_RESULT:
            msg_take_int(msg, 0); /* read and ignored */
            msg_take_int(msg, 0);
            break;
        case MSG_INVENTORY_SYNC: handle_sync(inv, msg); break;
        case MSG_EQUIP_WEAPON_RESULT: handle_weapon_result(inv, msg); break;
        case MSG_EQUIP_CLOTHES_RESULT: handle_clothes_result(inv, msg); break;
        case MSG_USE_POTION_RESULT:
            handle_use_result(inv, msg, "sounds/default_potion.ogg", kPotionGain, "ui.inventory_ui.cannot_use_potion",
                              "Cannot use potion");
            break;
        case MSG_USE_SCROLL_RESULT:
            handle_use_result(inv, msg, "sounds/default_spell.ogg", kScrollGain, "ui.inventory_ui.cannot_use_scroll",
                              "Cannot use scroll");
            break;
        case MSG_EQUIP_ARROW_RESULT: handle_arrow_result(inv, msg); break;
        default: break;
    }
    return 1;
}

// Turns the flags set by the window into messages, in the numbered order. Each flag is cleared
// before its send and the send's result is not looked at, so a failed request is not repeated.
// Without a connection nothing is cleared and the requests stay waiting.
void inventory_ui_send_pending(InventoryUiState *inv, NETWORK *connection) {
    if (!inv || !connection) return;
    /* 1. Drop: the requested amount when it is part of the stack, else the whole stack. */
    const bool drop_waits = inv->req_drop && !has_selection(inv);
    if (inv->req_drop && has_selection(inv)) {
        inv->req_drop = 0;
        if (const ItemSlot *it = selected_of_type(inv, ITEM_NONE)) {
            // For a stack of 20, an amount of 5 drops 5, while 0, 20 or 50 drops all 20.
            const int amount = inv->drop_amount > 0 && inv->drop_amount < it->count ? inv->drop_amount : it->count;
            send_request(connection, MSG_ITEM_DROP, inv->selected_slot, amount, 2);
            inv->selected_slot = -1;
        }
        // Reset even when the slot turned out empty, so an old amount cannot carry over to the
        // next drop.
        inv->drop_amount = 0;
    }
    /* 2. Weapon. */
    if (!drop_waits) send_slot_request(inv, connection, &inv->req_equip_weapon, ITEM_WEAPON, MSG_EQUIP_WEAPON);
    /* 3. Weapon off. */
    if (inv->req_unequip_weapon) {
        inv->req_unequip_weapon = 0;
        // Slot -1 means take off. No bag selection is needed, so this is sent at once.
        send_request(connection, MSG_EQUIP_WEAPON, -1, 0, 1);
        inv->selected_equip = -1;
    }
    /* 4, 5. Arrows on and off. */
    send_slot_request(inv, connection, &inv->req_equip_arrows, ITEM_ARROW, MSG_EQUIP_ARROW);
    if (inv->req_unequip_arrows) {
        inv->req_unequip_arrows = 0;
        send_request(connection, MSG_EQUIP_ARROW, -1, 0, 1);
        inv->selected_equip = -1;
    }
    /* 6, 7. Clothes on (bag slot, 0) and off (-1, the clothes slot). */
    send_slot_request(inv, connection, &inv->req_equip_clothes, ITEM_CLOTHES, MSG_EQUIP_CLOTHES);
    // This field holds a clothes slot rather than a flag. Slot 0 is valid, so -1 stands for no
    // request.
    if (inv->req_unequip_clothes >= 0 && inv->req_unequip_clothes < INVENTORY_UI_CLOTHING_SLOTS) {
        const int slot = inv->req_unequip_clothes;
        inv->req_unequip_clothes = -1;
        send_request(connection, MSG_EQUIP_CLOTHES, -1, slot, 2);
        inv->selected_equip = -1;
    }
    /* 8, 9. Potions and scrolls. */
    send_slot_request(inv, connection, &inv->req_use_potion, ITEM_POTION, MSG_USE_POTION);
    send_slot_request(inv, connection, &inv->req_use_scroll, ITEM_SCROLL, MSG_USE_SCROLL);
    /* 10. One stat point per click of a "+". */
    if (inv->req_stat >= 0 && inv->req_stat < INVENTORY_UI_STATS) {
        const int stat = inv->req_stat;
        inv->req_stat = -1;
        send_request(connection, MSG_STAT_ASSIGN, stat, 0, 1);
    }
    /* 11. Rebirth. */
    if (inv->req_rebirth) {
        inv->req_rebirth = 0;
        send_request(connection, MSG_REBIRTH, 0, 0, 0);
    }
}

void inventory_ui_set_vitals(InventoryUiState *inv, int hp, int max_hp, int mana, int max_mana) {
    if (!inv) return;
    // Unchanged values return early, so feeding the same numbers repeatedly causes no redraw.
    if (inv->hp == hp && inv->max_hp == max_hp && inv->mana == mana && inv->max_mana == max_mana) return;
    inv->hp = hp;
    inv->max_hp = max_hp;
    inv->mana = mana;
    inv->max_mana = max_mana;
    // The values are stored while the window is hidden too; just the redraw mark is left out.
    if (inv->visible) inv->dirty = 1;
}

void inventory_ui_set_gold(InventoryUiState *inv, int gold) {
    if (!inv || inv->gold == gold) return;
    inv->gold = gold;
    if (inv->visible) inv->dirty = 1;
}

void inventory_ui_set_stats(InventoryUiState *inv, int level, int xp, int xp_to_next, int unspent,
                            const int base[INVENTORY_UI_STATS], const int distributed[INVENTORY_UI_STATS],
                            int rebirth_count, const int rebirth_bonus[INVENTORY_UI_STATS]) {
    if (!inv) return;
    inv->level = level;
    inv->xp = xp;
    inv->xp_to_next = xp_to_next;
    inv->unspent = unspent;
    // The size is taken from the member, since an array parameter is really a pointer. A null
    // array keeps the values stored before.
    if (base) memcpy(inv->base_stats, base, sizeof inv->base_stats);
    if (distributed) memcpy(inv->distributed, distributed, sizeof inv->distributed);
    inv->rebirth_count = rebirth_count;
    if (rebirth_bonus) memcpy(inv->rebirth_bonus, rebirth_bonus, sizeof inv->rebirth_bonus);
    if (inv->visible) inv->dirty = 1;
}

// The short form of inventory_ui_set_stats: the stat arrays and the rebirth count stay as they
// are.
void inventory_ui_set_xp(InventoryUiState *inv, int xp, int xp_to_next, int level, int unspent) {
    if (!inv) return;
    inv->xp = xp;
    inv->xp_to_next = xp_to_next;
    inv->level = level;
    inv->unspent = unspent;
    if (inv->visible) inv->dirty = 1;
}

void inventory_ui_apply_assign_result(InventoryUiState *inv, int ok, int stat, int new_value, int unspent) {
    if (!inv) return;
    if (ok && stat >= 0 && stat < INVENTORY_UI_STATS) {
        inv->unspent = unspent;
        // The server sends the stat's total, so the player's own points are what remains: a total
        // of 15 with base 10 and bonus 2 gives 3. The subtraction is done in long long, where it
        // cannot overflow, and then brought back to int range. It relies on the base and bonus
        // last set by inventory_ui_set_stats.
        inv->distributed[stat] =
            msg_saturate(static_cast<long long>(new_value) - inv->base_stats[stat] - inv->rebirth_bonus[stat]);
    }
    if (inv->visible) inv->dirty = 1;
}
