/*
 * Turns key and pointer events into requests to the server and into changes of the windows,
 * hotbar, target, camera and action state. Key presses are matched against a table of command
 * rows, and run_command carries out each row that applies; pointer events look for an entity first
 * and then use the map's projection to find the tile, object or ground item underneath. All of it
 * works on the caller's WorldInput, whose ActionState carries the current cast, the attack
 * repeats, the hover and the walk marker from one event to the next. A handler that sends a
 * request does not wait for the answer.
 */
#include "world_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "action_state.h"
#include "config.h"
#include "entity_draw.h"
#include "game_rules.h"
#include "ground_item_render.h"
#include "iso_pick.h"
#include "k_log.h"
#include "key_commands.h"
#include "localization.h"
#include "mod_ui.h"
#include "msg_types.h"
#include "potion.h"
#include "render/map_renderer.h"
#include "screenshot.h"
#include "spell.h"
#include "sprite_cache.h"
#include "state/entity_manager.h"
#include "static_object_def.h"
#include "target_select.h"

namespace {

constexpr int kExamineTextSize = 192;
constexpr float kExamineSec = 3.0f;

void notice(const char *key, const char *english) { combat_hud_notice(loc_get_or(key, english)); }

// Takes any id, -1 for "no target" included: negative ids are answered without a lookup, and an
// entity record no longer in use counts as none. Callers can therefore pass a target or the local
// id unchecked and test only the pointer.
ClientEntity *live(int eid) {
    ClientEntity *e = eid >= 0 ? entity_manager_get(eid) : nullptr;
    return e && e->in_use ? e : nullptr;
}

// The squared distance, to be compared with squared ranges so that no root is needed: offsets 3
// and 4 give 25, which is within a range of 5.
float dist2(const ClientEntity &a, float x, float y) {
    const float dx = a.x - x, dy = a.y - y;
    return dx * dx + dy * dy;
}

bool send(const WorldInput *in, int type, std::initializer_list<int> ints, std::initializer_list<double> dbls = {},
          std::initializer_list<const char *> strs = {}) {
    return msg_send_request(in->connection, type, ints, dbls, strs) == TRUE;
}

// Also called when no cast is running, as by a click on the ground: cast_slot is then outside the
// hotbar and no cooldown is touched. For a running cast the slot's cooldown is set back to 0, so
// the slot is ready again at once.
void end_cast(ActionState &a, HotbarState *hotbar) {
    if (a.cast_slot >= 0 && a.cast_slot < HOTBAR_SLOTS) hotbar_ui_set_cooldown(hotbar, a.cast_slot, 0.0f);
    a.cast_target = a.cast_slot = -1;
    a.cast_active = 0;
    a.cast_timer = 0;
}

void projection(float *hw, float *hh) {
    *hw = MAP_RENDERER_DEFAULT_HALF_W, *hh = MAP_RENDERER_DEFAULT_HALF_H;
    // Leaves both values untouched before a map has given a projection, which is why the defaults
    // are assigned first.
    map_renderer_get_projection(hw, hh);
}

IsoPickResult pick_tile_at(const K_ISO_CAMERA *camera, float px, float py) {
    IsoPickResult r = {};
    // Without a camera the result is all zeros, so hit is 0. Callers must look at hit or wall_hit
    // before they use the tile numbers, because tile (0, 0) is also a real tile.
    if (!camera) return r;
    float hw, hh;
    projection(&hw, &hh);
    iso_pick(&r, px, py, camera->x, camera->y, camera->zoom, hw, hh, MAP_RENDERER_TILE_W, MAP_RENDERER_TILE_H,
             map_renderer_get_max_height(), 0, pick_height_cb, nullptr, pick_segments_cb);
    return r;
}

IsoPickResult pick_tile(const WorldInput *in, float px, float py) { return pick_tile_at(in->camera, px, py); }

/* The ground item nearest the pointer on screen, within half a tile's width; ties keep the
   earlier one. */
const GroundItem *nearest_ground_item(const WorldInput *in, float px, float py) {
    if (!in->camera) return nullptr;
    int count = 0;
    const GroundItem *items = ground_item_render_get_list(&count);
    float hw, hh;
    projection(&hw, &hh);
    // Half a tile's width as it appears on screen: at zoom 2 and a half width of 33 the reach is
    // 66 pixels. The reach grows with the zoom, so it covers the same piece of ground.
    const float reach = in->camera->zoom * hw;
    const GroundItem *best = nullptr;
    float best_d2 = reach * reach;
    for (int i = 0; items && i < count; ++i) {
        if (!items[i].active) continue;
        float wx = 0, wy = 0, sx = 0, sy = 0;
        // The item's place is carried all the way to the screen, its height included, so a raised
        // item is measured where it appears and not at the ground below it.
        map_renderer_tile_to_pixel(items[i].x, items[i].y, items[i].z, &wx, &wy);
        k_iso_camera_world_to_screen(in->camera, wx, wy, &sx, &sy);
        const float d2 = (sx - px) * (sx - px) + (sy - py) * (sy - py);
        if (d2 < best_d2) best = &items[i], best_d2 = d2;
    }
    return best;
}

bool object_to_use(const MapObject *o) {
    if (!o) return false;
    // A range test on the type, so it depends on the order of the MAP_OBJECT_ constants: a type
    // inserted between the door and the stairs down becomes usable here. Chests are tested apart,
    // because one that is already open is no longer of use.
    if (o->type >= MAP_OBJECT_DOOR && o->type <= MAP_OBJECT_STAIRS_DOWN) return true;
    return o->type == MAP_OBJECT_CHEST && o->chest_state == 0;
}

int pick_entity(const WorldInput *in, float px, float py, int *is_npc) {
    return entity_pick_at(px - in->pick_dx, py - in->pick_dy, in->local_eid, is_npc);
}

void start_repeat(ActionState &a, const InventoryUiState &inv) {
    // The wait before the next blow: the melee weapon's interval, else the ranged weapon's, else
    // 0.8 with bare hands. Melee comes first, just as in attack_key.
    a.repeat_timer = inv.equipped_melee[0] ? weapon_attack_interval(inv.equipped_melee)
                     : inv.equipped_ranged[0] ? weapon_attack_interval(inv.equipped_ranged)
                                              : 0.8;
    a.melee_repeat = 1;
    a.walk_marker_on = 0;
}

void toggle_auto_attack(WorldInput *in) {
    ActionState &a = *in->action;
    a.auto_attack_on = !a.auto_attack_on;
    // Auto-attack travels as a cast of a reserved spell name with target -1. The local flag is
    // flipped at once, without waiting for the server to agree.
    send(in, MSG_CAST_SPELL, {-1, 0}, {}, {HOTBAR_AUTO_ATTACK});
    if (a.auto_attack_on)
        notice("ui.notice.autoattack_on", "Auto-Attack ON");
    else
        notice("ui.notice.autoattack_off", "Auto-Attack OFF");
}

/* The target test of the trade and party keys: a player other than oneself. Entity id 0 is a
   player like any other; only a negative id means no target. */
bool player_target(const WorldInput *in, int *out) {
    const int t = target_select_get();
    if (t < 0 || t == in->local_eid) return false;
    *out = t;
    return true;
}

// One press undoes one thing, and each step returns so that the next waits for another press: the
// running cast, the selected hotbar slot, auto-attack, the target, then the windows. The game menu
// is reached only when none of these is left.
void escape_chain(WorldInput *in) {
    ActionState &a = *in->action;
    WorldWindows &w = *in->win;
    if (a.cast_active) {
        end_cast(*in->action, &w.hotbar);
        return;
    }
    if (w.hotbar.selected >= 0) {
        hotbar_ui_set_selected(&w.hotbar, -1);
        return;
    }
    if (a.auto_attack_on) {
        a.auto_attack_on = 0;
        send(in, MSG_CAST_SPELL, {-1, 0}, {}, {HOTBAR_AUTO_ATTACK});
        notice("ui.notice.autoattack_off", "Auto-Attack OFF");
        return;
    }
    if (target_select_get() >= 0) {
        target_select_clear();
        return;
    }
    /* The moderation window, then the stats window, close the windows Escape closes with them;
       with none of those open, Escape shows or hides the game menu. */
    if (world_window_is_open(&w, WIN_MODERATION)) {
        // The window is known to be open, so the toggle closes it.
        world_window_toggle(&w, WIN_MODERATION, in->connection);
        if (world_window_is_open(&w, WIN_STATS)) world_window_toggle(&w, WIN_STATS, in->connection);
    } else if (world_window_is_open(&w, WIN_STATS)) {
        world_window_toggle(&w, WIN_STATS, in->connection);
    } else if (!world_windows_escape_any_open(&w)) {
        if (exit_confirm_is_open(&w.game_menu))
            exit_confirm_hide(&w.game_menu);
        else
            exit_confirm_show(&w.game_menu, in->width, in->height);
        // Returns because only the menu was meant. The closing pass below is for the branches
        // where a window was open.
        return;
    }
    world_windows_escape_close(&w);
}

void attack_key(WorldInput *in) {
    WorldWindows &w = *in->win;
    int target = target_select_get();
    const ClientEntity *local = live(in->local_eid);
    // Without shift an NPC target is spoken to: interaction within range, a talk request from
    // further off. With shift this is skipped and the NPC is attacked like any other target.
    if (!in->shift) {
        if (const ClientEntity *t = live(target); t && t->kind == ENTITY_KIND_NPC) {
            if (local && dist2(*local, t->x, t->y) <= INTERACT_RANGE_SQ)
                send(in, MSG_NPC_INTERACT, {t->eid});
            else
                send(in, MSG_TALK, {t->eid});
            return;
        }
    }
    if (target < 0) {
        // With nothing selected the nearest candidates are cycled from the local player's
        // position, so without a live local entity there is nothing to measure from and the notice
        // follows.
        if (local) target = target_select_cycle(1, TARGET_CYCLE_KIND1, local->x, local->y, in->local_eid);
        if (target < 0) {
            notice("ui.notice.nothing_to_attack", "Nothing to attack");
            return;
        }
    }
    // A spell waiting in the selected slot goes before any weapon, so the attack key doubles as
    // the cast key.
    if (w.hotbar.selected >= 0 && hotbar_slot_is_cast(hotbar_ui_get_slot(&w.hotbar, w.hotbar.selected))) {
        world_cast_at_target(in, w.hotbar.selected, target, 0);
        return;
    }
    InventoryUiState &inv = w.inventory;
    bool sent = false;
    if (inv.equipped_melee[0]) {
        // The ranged weapon is tried only after the melee request was refused, so one press never
        // sends both attacks.
        sent = melee_attack_request(in->connection, in->local_eid, &inv, in->shift) != 0;
        if (!sent && inv.equipped_ranged[0])
            sent = ranged_attack_request(in->connection, in->local_eid, &inv, in->shift) != 0;
    } else if (inv.equipped_ranged[0]) {
        sent = ranged_attack_request(in->connection, in->local_eid, &inv, in->shift) != 0;
    } else {
        // With bare hands the request names the target itself; the weapon requests above are not
        // handed one.
        sent = send(in, MSG_ATTACK_TARGET, {target, in->shift});
    }
    // Holding the key repeats the attack only after a first one was really sent. A refused request
    // must not start the timer. world_key_up ends the repeat.
    if (sent) start_repeat(*in->action, inv);
}

void weapon_key(WorldInput *in) {
    InventoryUiState &inv = in->win->inventory;
    // With both weapons worn the key swaps between them. Otherwise it acts as a ranged attack key
    // and starts the ranged repeat if the request went out.
    if (inv.equipped_melee[0] && inv.equipped_ranged[0]) {
        send(in, MSG_TOGGLE_WEAPON, {});
        return;
    }
    if (ranged_attack_request(in->connection, in->local_eid, &inv, in->shift)) {
        in->action->ranged_repeat = 1;
        in->action->repeat_timer = weapon_attack_interval(inv.equipped_ranged);
    }
}

void bag_item_use(WorldInput *in, const char *name, int type, const char *key, const char *english) {
    // The hotbar remembers an item by name, so its bag slot is looked up at each press. The server
    // gets the slot number, which stays right even after the bag was rearranged.
    const int slot = inventory_find(&in->win->inventory.bag, name);
    if (slot < 0) {
        notice(key, english);
        return;
    }
    send(in, type, {slot});
}

void hotbar_key(WorldInput *in, int index) {
    HotbarState &hb = in->win->hotbar;
    // The index is in range here because run_command compares the command with the hotbar's size
    // first.
    const HotbarSlot *slot = hotbar_ui_get_slot(&hb, index);
    if (slot->kind == HOTBAR_EMPTY || !slot->name[0]) return;
    InventoryUiState &inv = in->win->inventory;
    switch (slot->kind) {
        case HOTBAR_SPELL: {
            // Auto-attack sits in a spell slot under its reserved name, so it has to be caught
            // before the spell table is asked.
            if (strcmp(slot->name, HOTBAR_AUTO_ATTACK) == 0) {
                toggle_auto_attack(in);
                break;
            }
            const SpellDef *def = spell_def_find(slot->name);
            // A spell on oneself needs no target and is cast at once. Any other spell only marks
            // its slot, and a later attack key or click supplies the target; pressing the marked
            // slot again unmarks it. A name without a definition is marked too, and
            // world_cast_at_target reports it when it is used.
            if (def && def->target_type == SPELL_TARGET_SELF) {
                if (hb.cooldown[index] <= 0) {
                    send(in, MSG_CAST_SPELL, {in->local_eid, 0}, {}, {slot->name});
                    hotbar_ui_set_cooldown(&hb, index, def->cooldown);
                } else {
                    notice("ui.notice.not_ready", "Not ready");
                }
            } else {
                hotbar_ui_set_selected(&hb, hb.selected == index ? -1 : index);
            }
            break;
        }
        case HOTBAR_ARROWS:
            bag_item_use(in, slot->name, MSG_EQUIP_ARROW, "ui.notice.no_arrows_of_type", "No arrows of that type");
            break;
        case HOTBAR_WEAPON: {
            const bool m = strcmp(slot->name, inv.equipped_melee) == 0, r = strcmp(slot->name, inv.equipped_ranged) == 0;
            const bool a = inv.ranged_active != 0;
            // Swaps when the named weapon is worn but not the active one: a melee name while
            // ranged is active, or a ranged name while it is not. The same name in both hands also
            // swaps. A bow worn while the sword is active thus needs no bag lookup.
            if ((m && a) || (m && r) || (r && !a)) {
                send(in, MSG_TOGGLE_WEAPON, {});
            } else {
                // Reached for a weapon that is not worn, and for the one already active. The bag
                // decides: without a copy there, nothing is sent.
                const int bag = inventory_find(&inv.bag, slot->name);
                if (bag >= 0) send(in, MSG_EQUIP_WEAPON, {bag});
            }
            break;
        }
        case HOTBAR_POTION:
            bag_item_use(in, slot->name, MSG_USE_POTION, "ui.notice.no_potions_of_type", "No potions of that type");
            break;
        case HOTBAR_SCROLL:
            bag_item_use(in, slot->name, MSG_USE_SCROLL, "ui.notice.no_scrolls_of_type", "No scrolls of that type");
            break;
        case HOTBAR_SKILL: {
            const int t = target_select_get();
            send(in, MSG_SKILL_USE, {t >= 0 ? t : 0}, {0.0, 0.0}, {slot->name});
            break;
        }
        default: break;
    }
}

void potion_key(WorldInput *in) {
    // Shift alone picks the kind. Both potion commands come here, and which of the two was matched
    // is not passed on.
    const int want = in->shift ? POTION_MANA_RESTORE : POTION_HP_RESTORE;
    const Inventory &bag = in->win->inventory.bag;
    for (int i = 0; i < INVENTORY_SLOTS; ++i) {
        const ItemSlot &s = bag.slots[i];
        // The slot's type and count are tested before its id is looked up. The first fitting
        // potion in bag order is used, not the strongest.
        if (s.type != ITEM_POTION || s.count <= 0) continue;
        const PotionDef *def = potion_def_find(s.id);
        if (def && def->potion_type == want) {
            send(in, MSG_USE_POTION, {i});
            return;
        }
    }
    if (in->shift)
        notice("ui.notice.no_mana_potions", "No Mana potions");
    else
        notice("ui.notice.no_hp_potions", "No HP potions");
}

void interact_key(WorldInput *in) {
    const ClientEntity *local = live(in->local_eid);
    if (!local) return;
    int32_t count = 0;
    ClientEntity *all = entity_manager_get_all(&count);
    const ClientEntity *best = nullptr;
    // Starts at the limit, so the one comparison in the loop both keeps the nearest entity and
    // rejects those at or beyond the range.
    float best_d2 = INTERACT_RANGE_SQ;
    for (int i = 0; all && i < count; ++i) {
        const ClientEntity &e = all[i];
        // Ids up to ENTITY_PLAYER_ID_MAX belong to players, who are passed over here, the local
        // player among them.
        if (!e.in_use || e.eid <= ENTITY_PLAYER_ID_MAX) continue;
        const float d2 = dist2(e, local->x, local->y);
        if (d2 < best_d2) best = &e, best_d2 = d2;
    }
    if (best) {
        send(in, MSG_NPC_INTERACT, {best->eid});
        return;
    }
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const float x = local->x + dx, y = local->y + dy;
            // Skips tiles outside a small circle and those without an object. An offset of (1, 0)
            // gives 2.25 + 0.25 = 2.5 and is looked at, while (1, 1) gives 4.5 and is not. Rows
            // are scanned in order and the first object found is used, which need not be the
            // nearest.
            if ((dx + 0.5f) * (dx + 0.5f) + (dy + 0.5f) * (dy + 0.5f) > 4.0f || !map_renderer_map_object_at(x, y)) continue;
            int f[4];
            // Rounds down before the cast, so that a position of -0.5 names tile -1 and not tile
            // 0.
            tile_interact_fields(static_cast<int>(floorf(x)), static_cast<int>(floorf(y)), f);
            send(in, MSG_OBJECT_INTERACT, {f[0], f[1], f[2], f[3]});
            return;
        }
}

void flip_config_flag(int &flag, int &config) {
    // The running switch and its configuration value are changed together; the configuration takes
    // the new value, whatever it held before.
    flag = !flag;
    config = flag;
}

/* The trade and party keys ask the selected player: with none (or oneself) the first notice, and
   the second when the request is refused. */
void ask_selected_player(WorldInput *in, bool (*ask)(WorldInput *, int), const char *pick_key, const char *pick,
                         const char *refused_key, const char *refused) {
    int target = -1;
    if (!player_target(in, &target))
        notice(pick_key, pick);
    else if (!ask(in, target))
        notice(refused_key, refused);
}
bool ask_trade(WorldInput *in, int target) { return trade_ui_send_request(&in->win->trade, in->connection, target) != 0; }
bool ask_party(WorldInput *in, int target) { return party_ui_invite_entity(&in->win->party, in->connection, target) != 0; }

void cycle_target(WorldInput *in, int mode) {
    if (const ClientEntity *local = live(in->local_eid)) {
        const int selected = target_select_cycle(1, mode, local->x, local->y, in->local_eid);
        k_log(LOG_INFO, "target cycle (kind %d): %d", mode, selected);
    }
}

/* What a key command does; a window's binding shows or hides the window its row names. */
void run_command(WorldInput *in, int command) {
    WorldWindows &w = *in->win;
    // Window bindings are tried first, then the hotbar range, and only the rest reach the switch.
    // A command that belongs to a window therefore never gets to a case below.
    if (const int window = world_window_of_binding(command); window >= 0) {
        world_window_toggle(&w, window, in->connection);
        return;
    }
    if (command >= SC_HOTBAR_1 && command < SC_HOTBAR_1 + HOTBAR_SLOTS) {
        // The hotbar commands are numbered in a row, so the difference is the slot index: the
        // third one gives 2.
        hotbar_key(in, command - SC_HOTBAR_1);
        return;
    }
    switch (command) {
        case SC_SMOOTH_HEIGHT:
            in->smooth_height = !in->smooth_height;
            map_renderer_set_smooth_height(in->smooth_height);
            break;
        case SC_TILE_PICKING: flip_config_flag(in->tile_picker_on, g_client_config.admin_overlay_tile_picker); break;
        case SC_ENTITY_SPRITE:
            flip_config_flag(in->entity_overlay_on, g_client_config.admin_overlay_entity_sprite);
            k_log(LOG_INFO, "Entity debug overlay %s", in->entity_overlay_on ? "ON" : "OFF");
            break;
        case SC_RELOAD_SPRITES: sprite_caches_clear(); break;
        case KEY_CMD_SCREENSHOT:
            if (in->display) save_screenshot(in->display, in->camera, in->local_eid);
            break;
        case SC_STATUS_EFFECTS: combat_hud_toggle_status_column(&w.hud); break;
        case SC_DAY_NIGHT_WHEEL: combat_hud_toggle_day_night(&w.hud); break;
        case SC_PLAYER_HUD: combat_hud_toggle_player_frame(&w.hud); break;
        // Moves only the zoom that is aimed for, held within the limits. The camera's own zoom is
        // not touched here.
        case SC_ZOOM_IN: in->zoom_target = std::min(ZOOM_MAX, in->zoom_target + ZOOM_KEY_STEP); break;
        case SC_ZOOM_OUT: in->zoom_target = std::max(ZOOM_MIN, in->zoom_target - ZOOM_KEY_STEP); break;
        // Turns following on again after a camera drag switched it off.
        case SC_RECENTER_CAMERA: in->camera_follow = 1; break;
        case KEY_CMD_TRADE:
            ask_selected_player(in, ask_trade, "ui.notice.trade_select_player", "Trade: select a player first",
                                "ui.notice.trade_invalid_target", "Trade: invalid target");
            break;
        case SC_INVITE_TO_PARTY:
            ask_selected_player(in, ask_party, "ui.notice.party_select_player", "Party: select a player first",
                                "ui.notice.party_invalid_target", "Party: invalid target");
            break;
        case SC_LEAVE_PARTY:
            if (!party_ui_send_leave(&w.party, in->connection)) notice("ui.notice.party_not_in_party", "Party: not in a party");
            break;
        case SC_CYCLE_TARGET: cycle_target(in, TARGET_CYCLE_KIND1); break;
        case SC_CYCLE_TARGET_BACK: cycle_target(in, TARGET_CYCLE_KIND2); break;
        case SC_CANCEL_TARGET: escape_chain(in); break;
        case SC_MELEE_ATTACK: attack_key(in); break;
        case SC_TOGGLE_WEAPON: weapon_key(in); break;
        case SC_USE_HP_POTION:
        case SC_USE_MANA_POTION: potion_key(in); break;
        case SC_INTERACT: interact_key(in); break;
        default: break;
    }
}

}  // namespace

int hotbar_slot_is_cast(const HotbarSlot *slot) {
    // Auto-attack is stored as a spell but cannot be aimed, so it is left out. Callers use this to
    // decide whether a selected slot takes the place of a normal attack.
    return slot && slot->kind == HOTBAR_SPELL && slot->name[0] && strcmp(slot->name, HOTBAR_AUTO_ATTACK) != 0;
}

void world_cast_at_target(WorldInput *in, int slot_index, int target, int log_missing) {
    HotbarState &hb = in->win->hotbar;
    const HotbarSlot *slot = hotbar_ui_get_slot(&hb, slot_index);
    const SpellDef *def = spell_def_find(slot->name);
    if (!def) {
        if (log_missing) k_log(LOG_WARNING, "left-click cast: spell '%s' not found", slot->name);
        notice("ui.notice.unknown_spell", "Unknown spell");
        return;
    }
    if (slot_index >= 0 && slot_index < HOTBAR_SLOTS && hb.cooldown[slot_index] > 0) {
        notice("ui.notice.not_ready", "Not ready");
        return;
    }
    ActionState &a = *in->action;
    // A spell with a range of 0 or less gets the default range, otherwise it could be cast only
    // from the target's exact position.
    const float range = def->range > 0 ? def->range : SPELL_CAST_DEFAULT_RANGE;
    const ClientEntity *local = live(in->local_eid), *t = live(target);
    // In range the cast is sent and the cooldown starts at once on this side. Too far away, or
    // with either entity gone, nothing is sent: the cast is still recorded below, with a timer of
    // 0. With a range of 5, a squared distance of 24 is sent and 26 is not.
    if (local && t && dist2(*local, t->x, t->y) <= range * range) {
        send(in, MSG_CAST_SPELL, {target, 0}, {}, {slot->name});
        hotbar_ui_set_cooldown(&hb, slot_index, def->cooldown);
        a.cast_timer = def->cooldown;
    } else {
        a.cast_timer = 0;
    }
    // Set on both paths, so escape_chain can cancel the cast whether or not a request has gone
    // out. The slot is remembered so that end_cast can reset its cooldown.
    a.cast_active = 1;
    a.cast_target = target;
    a.cast_slot = slot_index;
    a.cast_last_chase = 0;
    a.walk_marker_on = 0;
}

void world_key_down(WorldInput *in, const ALLEGRO_EVENT *ev) {
    if (!in || !ev || !in->win || ev->type != ALLEGRO_EVENT_KEY_DOWN) return;
    WorldWindows &w = *in->win;
    const int key = ev->keyboard.keycode;
    // Comes before the focus test below, so Escape closes an open context menu even while the chat
    // has the keyboard.
    if (key == ALLEGRO_KEY_ESCAPE && context_menu_is_open(&w.context_menu)) {
        context_menu_hide(&w.context_menu);
        return;
    }
    // Keys typed into the chat or pressed while the bindings are being edited must not act on the
    // world.
    if (chat_ui_has_focus(&w.chat) || shortcut_ui_is_open(&w.key_bindings)) return;
    /* While help is open only its own binding (and the key bindings') reach their commands. */
    const bool help_open = help_ui_is_open(&w.help) != 0;
    int rows = 0, group_done = 0;
    const KeyCommandRow *row = key_command_rows(&rows);
    for (const KeyCommandRow *end = row + rows; row < end; ++row) {
        if (help_open && !(row->flags & KEY_CMD_OVER_HELP)) continue;
        // Only the last group that matched is remembered, so the rows of one group have to stand
        // next to each other in the table for this to hold.
        if (row->group && row->group == group_done) continue;
        if (!key_command_matches(row, in->shortcuts, ev, in->shift)) continue;
        // Set before the connection tests on purpose of order: a row that matches but may not run
        // still uses up its group, and no later row of that group takes its place.
        if (row->group) group_done = row->group;
        const bool connected = in->connection != nullptr;
        if ((row->flags & KEY_CMD_CONNECTED) && !connected) continue;
        if ((row->flags & KEY_CMD_PLAYER) && !(connected && in->local_eid >= 0)) continue;
        run_command(in, row->command);
        // Reached only after a command ran. A row without this flag lets the walk go on, so one
        // key can run several commands; a row skipped for want of a connection does not end it.
        if (row->flags & KEY_CMD_ENDS) return;
    }
}

void world_key_up(WorldInput *in, const ALLEGRO_EVENT *ev) {
    if (!in || !ev || ev->type != ALLEGRO_EVENT_KEY_UP) return;
    // Compares the key code alone, with no regard to modifiers, chat focus or open windows. A
    // repeat therefore ends however the key comes up and cannot stay stuck.
    if (key_command_has_key(SC_MELEE_ATTACK, ev->keyboard.keycode)) in->action->melee_repeat = 0;
    if (key_command_has_key(SC_TOGGLE_WEAPON, ev->keyboard.keycode)) in->action->ranged_repeat = 0;
}

void world_pointer_move(WorldInput *in, const ALLEGRO_EVENT *ev, int consumed) {
    if (!in || !ev || consumed || !in->win) return;
    const float px = static_cast<float>(ev->mouse.x), py = static_cast<float>(ev->mouse.y);
    if (g_mod_ui.open && ev->mouse.dz != 0)
        in->zoom_target = std::clamp(in->zoom_target + ev->mouse.dz * ZOOM_WHEEL_STEP, ZOOM_MIN, ZOOM_MAX);
    if (in->drag_active && in->camera) {
        // Worked out from the positions saved at the press instead of added up move by move, so
        // rounding does not build up. Dividing by the zoom turns screen pixels into world pixels:
        // 40 pixels at zoom 2 move the camera by 20.
        in->camera->x = in->drag_camera[0] + (px - in->drag_pointer[0]) / in->camera->zoom;
        in->camera->y = in->drag_camera[1] + (py - in->drag_pointer[1]) / in->camera->zoom;
    }
    // Zoom and drag above work without a connection; hovering needs a player in the world.
    if (!in->connection || in->local_eid < 0) return;
    ActionState &a = *in->action;
    int npc = 0;
    const int eid = pick_entity(in, px, py, &npc);
    if (eid >= 0) {
        a.hover_eid = eid;
        // An NPC gives 3 with shift held and 2 without, in line with what a left click would do.
        // Anything else gives 3 for an id above the player range and 2 for a player.
        a.hover_kind = npc ? (in->shift ? 3 : 2) : eid > ENTITY_PLAYER_ID_MAX ? 3 : 2;
        map_renderer_set_hover_object(-1, -1);
        ground_item_render_set_hover(-1);
        return;
    }
    // Starts from 1 and is raised to 2 by an object or an item. Each branch below also clears its
    // own highlight when nothing is found, so no old one stays lit.
    a.hover_kind = 1;
    a.hover_eid = -1;
    const IsoPickResult r = pick_tile(in, px, py);
    // The half tile added aims at the tile's middle, well away from the borders where rounding
    // could choose a neighbour.
    if (r.hit && !r.wall_hit && map_renderer_map_object_at(r.tile_x + 0.5f, r.tile_y + 0.5f)) {
        map_renderer_set_hover_object(r.tile_x, r.tile_y);
        a.hover_kind = 2;
    } else {
        map_renderer_set_hover_object(-1, -1);
    }
    if (const GroundItem *item = nearest_ground_item(in, px, py)) {
        ground_item_render_set_hover(item->id);
        a.hover_kind = 2;
    } else {
        ground_item_render_set_hover(-1);
    }
}

namespace {

void left_press(WorldInput *in, float px, float py) {
    WorldWindows &w = *in->win;
    ActionState &a = *in->action;
    // The hotbar comes first, because its slots lie over the world and a click on one must not
    // walk or attack behind it.
    const int slot = hotbar_ui_slot_at(&w.hotbar, px, py);
    if (slot >= 0) {
        hotbar_ui_set_selected(&w.hotbar, w.hotbar.selected == slot ? -1 : slot);
        return;
    }
    int npc = 0;
    const int eid = in->local_eid >= 0 ? pick_entity(in, px, py, &npc) : -1;
    const ClientEntity *local = live(in->local_eid);
    if (eid >= 0) {
        const ClientEntity *e = live(eid);
        // Selected before any request is chosen, so the clicked entity is the target whatever
        // happens next.
        target_select_set(eid);
        if (npc) {
            if (in->shift)
                send(in, MSG_ATTACK_TARGET, {eid, 1});
            else if (local && e && dist2(*local, e->x, e->y) <= INTERACT_RANGE_SQ)
                send(in, MSG_NPC_INTERACT, {eid});
            else
                send(in, MSG_TALK, {eid});
        } else if (e && e->kind == ENTITY_KIND_PLAYER && !in->shift) {
            // A plain click on a player walks to that player's tile. With shift held the click
            // goes on to the branches below and casts or attacks.
            send(in, MSG_MOVE_TO, {static_cast<int>(floorf(e->x)), static_cast<int>(floorf(e->y))});
            a.walk_marker_on = 0;
        } else if (w.hotbar.selected >= 0 && hotbar_slot_is_cast(hotbar_ui_get_slot(&w.hotbar, w.hotbar.selected))) {
            world_cast_at_target(in, w.hotbar.selected, eid, 1);
            a.walk_marker_on = 0;
        } else {
            send(in, MSG_ATTACK_TARGET, {eid, 0});
            a.walk_marker_on = 0;
        }
        return;
    }
    const IsoPickResult r = pick_tile(in, px, py);
    // A click on a wall or on nothing only clears the target.
    if (!r.hit || r.wall_hit) {
        if (target_select_get() >= 0) target_select_clear();
        return;
    }
    if (const GroundItem *item = nearest_ground_item(in, px, py)) {
        k_log(LOG_INFO, "pickup: found '%s' gid=%d at world (%.1f,%.1f)", item->name, item->id, item->x, item->y);
        const float d2 = local ? dist2(*local, item->x, item->y) : -1.0f;
        k_log(LOG_INFO, "pickup: player dist=%.2f, range=%.1f", local ? sqrtf(d2) : 140.01f, 2.0f);
        // The local entity is tested first because the distance is -1 without one, which would
        // pass as being in range.
        if (local && d2 <= PICKUP_RANGE_SQ) {
            send(in, MSG_ITEM_PICKUP, {item->id});
            k_log(LOG_INFO, "pickup: sent MSG_ITEM_PICKUP gid=%d", item->id);
        } else {
            k_log(LOG_INFO, "pickup: out of range, walking to item then auto-pickup");
            const int ix = static_cast<int>(floorf(item->x)), iy = static_cast<int>(floorf(item->y));
            // Too far away: the request carries the item's id along with its tile, so the pickup
            // belongs to the walk. The marker goes to the middle of that tile.
            send(in, MSG_MOVE_TO_PICKUP, {ix, iy, 0, item->id});
            a.walk_marker_on = 1;
            a.walk_marker_x = ix + 0.5f, a.walk_marker_y = iy + 0.5f;
            a.walk_marker_level = 0;
            a.walk_marker_time = in->now;
        }
        return;
    }
    int ground_count = 0;
    ground_item_render_get_list(&ground_count);
    if (ground_count == 0) k_log(LOG_DEBUG, "pickup: no ground items known");
    const float cx = r.tile_x + 0.5f, cy = r.tile_y + 0.5f;
    // Has to come before the blocked test. A closed door sets collision on its own tile, so the
    // other order would answer a click on it with "Can't reach there".
    if (object_to_use(map_renderer_map_object_at(cx, cy))) {
        int f[4];
        tile_interact_fields(r.tile_x, r.tile_y, f);
        if (local && dist2(*local, cx, cy) <= PICKUP_RANGE_SQ) {
            send(in, MSG_OBJECT_INTERACT, {f[0], f[1], f[2], f[3]});
        } else {
            // From further off a different request is sent with the same fields, and the marker
            // shows where the player is heading.
            send(in, MSG_TILE_INTERACT, {f[0], f[1], f[2], f[3]});
            a.walk_marker_on = 1;
            a.walk_marker_x = cx, a.walk_marker_y = cy;
            a.walk_marker_level = r.height;
            a.walk_marker_time = in->now;
        }
        return;
    }
    // True as well where the chunk has not arrived, so such a tile cannot be walked to either.
    if (map_renderer_is_blocked(cx, cy)) {
        /* Water, a wall or past the map's edge: nothing is sent, and the player is told why. */
        combat_hud_notice(loc_get_or("ui.notice.cant_reach", "Can't reach there"));
        return;
    }
    float hw, hh;
    projection(&hw, &hh);
    // The camera is there: without one the pick reports no hit, and this point is not reached.
    const K_ISO_CAMERA &cam = *in->camera;
    float tx = 0, ty = 0;
    // The pick gave a tile, but the walk needs the exact point in it. Raised ground appears higher
    // on screen, so the pointer is first moved down by that lift: height 2 at a half height of
    // 16.5 and zoom 1 adds 33 pixels.
    iso_screen_to_tile(px, py + r.height * hh * cam.zoom, cam.x, cam.y, cam.zoom, hw, hh, &tx, &ty);
    // The conversion can land just outside the picked tile, so the point is pulled back inside it,
    // a margin away from each edge.
    tx = std::clamp(tx, r.tile_x + WALK_POINT_MARGIN, r.tile_x + 1 - WALK_POINT_MARGIN);
    ty = std::clamp(ty, r.tile_y + WALK_POINT_MARGIN, r.tile_y + 1 - WALK_POINT_MARGIN);
    a.auto_attack_on = 0;
    // Walking by hand gives up a running cast and frees its slot's cooldown.
    end_cast(*in->action, &w.hotbar);
    // The player's own position goes along when it is known; otherwise the request has two numbers
    // fewer.
    if (local)
        send(in, MSG_MOVE_TO, {r.tile_x, r.tile_y, r.height}, {tx, ty, local->x, local->y});
    else
        send(in, MSG_MOVE_TO, {r.tile_x, r.tile_y, r.height}, {tx, ty});
    a.walk_marker_on = 1;
    a.walk_marker_x = tx, a.walk_marker_y = ty;
    a.walk_marker_level = r.height;
    a.walk_marker_time = in->now;
}

void context_press(WorldInput *in, float px, float py, int eid) {
    WorldWindows &w = *in->win;
    ContextMenuTarget t = {};
    // Both ids start at -1 because 0 is a valid entity id.
    t.eid = t.extra = -1;
    if (live(eid)) {
        world_entity_menu_target(&w, in->local_eid, eid, &t);
        target_select_set(eid);
    } else {
        const IsoPickResult r = pick_tile(in, px, py);
        const MapObject *o = r.hit ? map_renderer_map_object_at(r.tile_x + 0.5f, r.tile_y + 0.5f) : nullptr;
        // An object on the tile goes before a ground item near the pointer. examine_press asks in
        // the opposite order.
        if (o) {
            t.kind = CTX_TARGET_OBJECT;
            t.tile_x = r.tile_x, t.tile_y = r.tile_y;
            interactive_object_label(o, t.name, sizeof t.name);
        } else if (const GroundItem *item = nearest_ground_item(in, px, py)) {
            t.kind = CTX_TARGET_GROUND_ITEM;
            t.extra = item->id;
            t.tile_x = static_cast<int>(floorf(item->x)), t.tile_y = static_cast<int>(floorf(item->y));
            snprintf(t.name, sizeof t.name, "%s", item->name);
        } else {
            // Bare ground has nothing to offer, so no menu is opened.
            return;
        }
    }
    context_menu_show(&w.context_menu, &t, static_cast<int>(px), static_cast<int>(py));
}

void examine_press(WorldInput *in, float px, float py, int eid) {
    char text[kExamineTextSize];
    if (const ClientEntity *e = live(eid)) {
        char name[ENTITY_NAME_SIZE] = "Unknown";
        // Asks for a name only if one of the three fields holds something; otherwise "Unknown"
        // stays.
        if (e->display_name[0] || e->npc_def_id[0] || e->name[0]) entity_display_name(e, name, sizeof name);
        if (e->kind == ENTITY_KIND_MONSTER) {
            snprintf(text, sizeof text, "%s (HP %d/%d)", name, e->hp, e->max_hp);
            combat_hud_say(eid, text, kExamineSec, 255, 180, 180);
        } else if (e->kind != ENTITY_KIND_PLAYER) {
            snprintf(text, sizeof text, "%s", name);
            combat_hud_say(eid, text, kExamineSec, 255, 255, 255);
        } else {
            const int code = pvp_check(in->local_eid, eid);
            // A player who may not be attacked is shown with the reason in brackets.
            if (code != PVP_OK)
                snprintf(text, sizeof text, "%s #%d (%s)", name, eid, pvp_deny_reason_text(code));
            else
                snprintf(text, sizeof text, "%s #%d", name, eid);
            combat_hud_say(eid, text, kExamineSec, 180, 255, 180);
        }
        return;
    }
    if (const GroundItem *item = nearest_ground_item(in, px, py)) {
        // A single item is shown without a count; two or more read like "Arrow x2".
        if (item->qty >= 2)
            snprintf(text, sizeof text, "%s x%d", item->name, item->qty);
        else
            snprintf(text, sizeof text, "%s", item->name);
        combat_hud_say_at(item->x, item->y, item->z, text, kExamineSec, 220, 200, 140);
        return;
    }
    const IsoPickResult r = pick_tile(in, px, py);
    if (!r.hit) return;
    const float cx = r.tile_x + 0.5f, cy = r.tile_y + 0.5f;
    // Lifts the text to the tile's own height, so that it appears over raised ground and not below
    // it.
    const float h = static_cast<float>(map_renderer_height_at(cx, cy));
    if (const MapObject *o = map_renderer_map_object_at(cx, cy)) {
        interactive_object_label(o, text, sizeof text);
        combat_hud_say_at(cx, cy, h, text, kExamineSec, 170, 215, 255);
    } else if (const ChunkStaticObject *s = map_renderer_static_object_at(cx, cy)) {
        // Uses the linked definition or looks it up by id. If neither gives a display name, the
        // object's id is shown instead.
        const StaticObjectDef *def = s->def ? s->def : static_object_def_find(s->object_id);
        snprintf(text, sizeof text, "%s", def && def->display_name[0] ? def->display_name : s->object_id);
        combat_hud_say_at(cx, cy, h, text, kExamineSec, 220, 220, 220);
    }
}

}  // namespace

void world_pointer_press(WorldInput *in, const ALLEGRO_EVENT *ev, int consumed) {
    if (!in || !ev || !in->win) return;
    const int button = static_cast<int>(ev->mouse.button);
    const float px = static_cast<float>(ev->mouse.x), py = static_cast<float>(ev->mouse.y);
    /* A press on a window is that window's, whichever the button: it neither walks nor examines
       nor drags the camera under the window, and a drag still running (its release lost) ends. */
    if (consumed) {
        if (button == 3) in->drag_active = 0;
        return;
    }
    if (button == 3) {
        if (g_mod_ui.open && in->camera) {
            in->drag_active = 1;
            // Pointer and camera are saved together, since world_pointer_move works out each new
            // position from this pair. Following is switched off so that it does not compete with
            // the drag.
            in->drag_pointer[0] = px, in->drag_pointer[1] = py;
            in->drag_camera[0] = in->camera->x, in->drag_camera[1] = in->camera->y;
            in->camera_follow = 0;
        }
        return;
    }
    // Placed after the middle button, so the camera can be dragged without a connection while the
    // other buttons do nothing.
    if (!in->connection) return;
    if (button == 1) {
        left_press(in, px, py);
    } else if (button == 2 && in->local_eid >= 0) {
        int npc = 0;
        const int eid = pick_entity(in, px, py, &npc);
        if (in->shift)
            context_press(in, px, py, eid);
        else
            examine_press(in, px, py, eid);
    }
}

void world_pointer_release(WorldInput *in, const ALLEGRO_EVENT *ev) {
    // Takes no notice of windows, so a drag ends even when the button is let go over one.
    if (in && ev && ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_UP && ev->mouse.button == 3) in->drag_active = 0;
}

void world_tile_picker_text(const K_ISO_CAMERA *camera, float px, float py, char *out, size_t size) {
    if (!out || size == 0) return;
    const IsoPickResult r = pick_tile_at(camera, px, py);
    // A wall is reported before a tile, so when both are set the text names the wall's owner and
    // face. Without a camera neither is set and the text is "none".
    if (r.wall_hit)
        snprintf(out, size, "wall (owner %d,%d face=%d)", r.wall_owner_x, r.wall_owner_y, r.wall_face);
    else if (r.hit)
        snprintf(out, size, "tile(%d,%d h=%d seg=%d)", r.tile_x, r.tile_y, r.height, r.segment);
    else
        snprintf(out, size, "none");
}
