/* The hot bar: see hotbar_ui.h. */
#include "hotbar_ui.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "arrow.h"
#include "config.h"
#include "gui_persist.h"
#include "hud_panel.h"
#include "icon_cache.h"
#include "k_gui_ops.h"
#include "k_gui_values.h"
#include "k_gui_views.h"
#include "k_str_utils.h"
#include "loc_format.h"
#include "localization.h"
#include "msg_types.h"
#include "potion.h"
#include "profile.h"
#include "scroll.h"
#include "skill_def.h"
#include "spell.h"
#include "ui_util.h"
#include "weapon.h"
#include "window_toggle.h"

namespace {

// Holds the slots' kinds and names and shows them in one window. hotbar_ui_set_slot stores a
// change, marks it as pending and refreshes that slot's widgets; hotbar_ui_send_assign later
// passes it to the server. hotbar_ui_update rebuilds a missing or dirty window, refreshes the
// texts when the mana changes and counts the cooldowns down. Backgrounds, outlines and cooldown
// shades come from hotbar_ui_draw, which reads the shared state directly, so they follow it
// without a refresh. A window or widget id of -1 means none.
const HotbarSlot kEmptySlot = {};
constexpr float kCellW = 78, kCellH = 122, kCorner = 4;
// The icon ends at y = 14 + 48 = 62, two pixels above the name at 64.
constexpr float kIconX = 16, kIconY = 14, kIconSize = 48, kNameY = 64;

struct KindLook {
    const char *folder; /* icon folder, NULL: none */
    // Plain colour values, not yet multiplied by alpha; al_premul_rgba does that when the colour
    // is made.
    unsigned char r, g, b, a;
};
/* Indexed by kind; the spell row is also the colour of a kind above 6. */
const KindLook kKinds[HOTBAR_KIND_MAX + 1] = {
    {nullptr, 30, 30, 30, 150},       {"spells", 40, 40, 60, 200},  {"ammo/arrows", 60, 45, 20, 200},
    {"weapons", 50, 50, 55, 200},     {"potions", 30, 55, 35, 200}, {"scrolls", 50, 30, 55, 200},
    {"skills", 60, 45, 30, 200},
};

bool valid(int index) { return index >= 0 && index < HOTBAR_SLOTS; }

// A kind without a name counts as empty too, so such a slot gets the empty background, no icon and
// no label.
bool slot_empty(const HotbarSlot &s) { return s.kind == HOTBAR_EMPTY || !s.name[0]; }

// Auto-attack is stored as a spell slot with a reserved name, so code that handles spells has to
// test for it first.
bool is_auto_attack(const HotbarSlot &s) { return s.kind == HOTBAR_SPELL && strcmp(s.name, HOTBAR_AUTO_ATTACK) == 0; }

/* Every definition record opens with its id and then its display name. */
const char *display_name_of(const HotbarSlot &s) {
    // NULL when the id has no definition; the label then falls back to the id itself.
    switch (s.kind) {
        case HOTBAR_SPELL: {
            const SpellDef *d = spell_def_find(s.name);
            return d ? d->display_name : nullptr;
        }
        case HOTBAR_ARROWS: {
            const ArrowDef *d = arrow_def_find(s.name);
            return d ? d->display_name : nullptr;
        }
        case HOTBAR_WEAPON: {
            const WeaponDef *d = weapon_def_find(s.name);
            return d ? d->display_name : nullptr;
        }
        case HOTBAR_POTION: {
            const PotionDef *d = potion_def_find(s.name);
            return d ? d->display_name : nullptr;
        }
        case HOTBAR_SCROLL: {
            const ScrollDef *d = scroll_def_find(s.name);
            return d ? d->display_name : nullptr;
        }
        case HOTBAR_SKILL: {
            const SkillDef *d = skill_def_find(s.name);
            return d ? d->name : nullptr; /* a skill's shown name */
        }
        default: return nullptr;
    }
}

/* The spell of a kind-1 slot other than the auto-attack entry, or NULL. */
const SpellDef *slot_spell(const HotbarSlot &s) {
    // Auto-attack is turned away before the lookup, so it is not tinted for lack of mana and its
    // cooldown has no full length to be measured against.
    if (s.kind != HOTBAR_SPELL || slot_empty(s) || is_auto_attack(s)) return nullptr;
    return spell_def_find(s.name);
}

// The first match wins: empty, then auto-attack switched on (green), then a spell that costs more
// than the current mana (red), then the colour of the kind. A spell costing 30 turns red at 29
// mana and not at 30.
ALLEGRO_COLOR background(const HotbarState *state, const HotbarSlot &s) {
    if (slot_empty(s)) {
        const KindLook &k = kKinds[HOTBAR_EMPTY];
        return al_premul_rgba(k.r, k.g, k.b, k.a);
    }
    if (is_auto_attack(s) && state->auto_attack_on) return al_premul_rgba(20, 80, 30, 220);
    if (const SpellDef *def = slot_spell(s); def && def->mana_cost > state->mana) return al_premul_rgba(60, 20, 20, 200);
    // hotbar_ui_set_slot stores the kind unchecked, so the range test keeps the index inside the
    // table. A negative kind takes the spell row as well.
    const KindLook &k = kKinds[s.kind >= 0 && s.kind <= HOTBAR_KIND_MAX ? s.kind : HOTBAR_SPELL];
    return al_premul_rgba(k.r, k.g, k.b, k.a);
}

void set_tooltips(HotbarState *state, int i) {
    char tip[HOTBAR_TOOLTIP_SIZE];
    hotbar_ui_slot_tooltip(state, i, tip, sizeof tip);
    // The number, icon and name are separate widgets over one slot, so each gets the same text.
    for (int id : {state->name_label[i], state->icon_image[i], state->number_label[i]})
        if (id >= 0) k_gui_widget_set_tooltip(state->ctx, id, tip);
}

void refresh_slot(HotbarState *state, int i) {
    // Without a window nothing is lost: the slot data is already stored and the next build reads
    // it.
    if (!state->ctx || state->window < 0) return;
    char label[HOTBAR_SHOWN_LABEL_SIZE];
    hotbar_ui_shown_label(state, i, label, sizeof label);
    if (state->name_label[i] >= 0) k_gui_label_set_text(state->ctx, state->name_label[i], label);
    if (state->icon_image[i] >= 0) k_gui_image_set_bitmap(state->ctx, state->icon_image[i], hotbar_ui_slot_icon(state, i));
    set_tooltips(state, i);
}

float default_x(int display_w) { return hud_panel_top_row(display_w).hotbar_x; }

}  // namespace

void hotbar_ui_init(HotbarState *state, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int display_w, int display_h) {
    if (!state) return;
    *state = HotbarState{};
    state->ctx = ctx;
    state->font = font;
    state->display_w = display_w;
    state->display_h = display_h;
    // The cleared record holds 0 in every id, which the >= 0 tests would take for a real widget.
    // They must be -1 before the build, which hands the old window id to hud_panel_replace.
    state->window = state->selected = -1;
    for (int i = 0; i < HOTBAR_SLOTS; ++i) state->number_label[i] = state->icon_image[i] = state->name_label[i] = -1;
    state->visible = 1;
    if (ctx) {
        hotbar_ui_build(state);
        hotbar_ui_refresh(state);
    }
}

void hotbar_ui_build(HotbarState *state) {
    if (!state || !state->ctx) return;
    K_GUI_CTX *ctx = state->ctx;
    // Reset before the window is replaced, so that a failed replacement leaves no ids of removed
    // widgets behind.
    for (int i = 0; i < HOTBAR_SLOTS; ++i) state->number_label[i] = state->icon_image[i] = state->name_label[i] = -1;
    /* A hidden hot bar stays hidden through a rebuild: its window and the visible flag agree. */
    state->window = hud_panel_replace(ctx, state->window, "Hotbar", default_x(state->display_w), HOTBAR_TOP,
                                      HOTBAR_WINDOW_W, HOTBAR_WINDOW_H, state->visible);
    if (state->window < 0) return;
    // The window keeps the pointer to state for drawing, so the record must stay at the same
    // address while the window exists.
    k_gui_add_custom(ctx, state->window, 0, 0, HOTBAR_WINDOW_W, HOTBAR_WINDOW_H, hotbar_ui_draw, state);
    const float fs = static_cast<float>(g_client_config.font_size);
    for (int i = 0; i < HOTBAR_SLOTS; ++i) {
        const float cx = static_cast<float>(HOTBAR_SLOT_PITCH * i);
        char number[8];
        snprintf(number, sizeof number, "%d", i + 1);
        state->number_label[i] = k_gui_add_label(ctx, state->window, number, cx + 2, 2, fs + 4, fs + 4, K_GUI_ALIGN_LEFT);
        state->icon_image[i] = k_gui_add_image(ctx, state->window, cx + kIconX, kIconY, kIconSize, kIconSize,
                                               hotbar_ui_slot_icon(state, i), 0);
        char label[HOTBAR_SHOWN_LABEL_SIZE];
        hotbar_ui_shown_label(state, i, label, sizeof label);
        // The height leaves room for the two lines hotbar_ui_shown_label can return: with a font
        // size of 16 it is 2 * 16 + 16 = 48.
        state->name_label[i] =
            k_gui_add_label(ctx, state->window, label, cx, kNameY, HOTBAR_SLOT_W, 2 * fs + 16, K_GUI_ALIGN_BLOCK);
        set_tooltips(state, i);
    }
}

void hotbar_ui_refresh(HotbarState *state) {
    if (!state) return;
    for (int i = 0; i < HOTBAR_SLOTS; ++i) refresh_slot(state, i);
}

// Remembers one bitmap per slot together with the name it was fetched for, so the icon cache is
// asked again only when needed. The bitmap is borrowed from that cache and must not be destroyed
// through the slot.
ALLEGRO_BITMAP *hotbar_ui_slot_icon(HotbarState *state, int index) {
    if (!state || !valid(index)) return nullptr;
    const HotbarSlot &s = state->slots[index];
    char *key = state->icon_key[index];
    if (slot_empty(s)) {
        // Forgetting the name makes a later refill fetch its icon anew.
        key[0] = '\0';
        state->icon[index] = nullptr;
        return nullptr;
    }
    // The bitmap is tested as well as the name, so an icon that could not be had is asked for
    // again at the next refresh.
    if (strcmp(key, s.name) == 0 && state->icon[index]) return state->icon[index];
    if (s.kind < 0 || s.kind > HOTBAR_KIND_MAX) return nullptr;
    if (is_auto_attack(s)) {
        k_str_copy(key, HOTBAR_NAME_SIZE, s.name);
        state->icon[index] = nullptr;
        return nullptr;
    }
    char path[ICON_CACHE_PATH_SIZE];
    icon_cache_path(path, sizeof path, kKinds[s.kind].folder, nullptr, s.name);
    state->icon[index] = icon_cache_get(path);
    k_str_copy(key, HOTBAR_NAME_SIZE, s.name);
    return state->icon[index];
}

void hotbar_ui_slot_label(const HotbarState *state, int index, char *out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    const HotbarSlot *s = hotbar_ui_get_slot(state, index);
    // The empty string is also the sign for an empty slot: hotbar_ui_slot_tooltip picks its text
    // by it, so a kind outside the table is described as empty.
    if (slot_empty(*s) || s->kind < 0 || s->kind > HOTBAR_KIND_MAX) return;
    if (is_auto_attack(*s)) {
        snprintf(out, size, "%s", loc_get_or("ui.hotbar_ui.auto_attack_abbrev", "AUTO"));
        return;
    }
    const char *name = display_name_of(*s);
    // At most 20 bytes of the name are kept, which bounds what the wrapping has to fit.
    snprintf(out, size, "%.20s", name ? name : s->name);
}

void hotbar_ui_shown_label(const HotbarState *state, int index, char *out, size_t size) {
    if (!out || size == 0) return;
    char label[HOTBAR_LABEL_SIZE], line1[HOTBAR_LABEL_SIZE], line2[HOTBAR_LABEL_SIZE];
    hotbar_ui_slot_label(state, index, label, sizeof label);
    // The label's padding is taken off both sides: a padding of 4 leaves the slot's width less 8.
    const float room = HOTBAR_SLOT_W - 2 * (state && state->ctx ? state->ctx->style.label_padding : 0);
    ui_util_wrap_name(state ? state->font : nullptr, room, label, line1, sizeof line1, line2, sizeof line2);
    // With no second line the format is "%s" and the extra argument is ignored, which printf
    // allows; the label then has no trailing line break.
    snprintf(out, size, line2[0] ? "%s\n%s" : "%s", line1, line2);
}

void hotbar_ui_slot_tooltip(const HotbarState *state, int index, char *out, size_t size) {
    if (!out || size == 0) return;
    char label[HOTBAR_LABEL_SIZE];
    hotbar_ui_slot_label(state, index, label, sizeof label);
    // Slots count from 0 and keys from 1: index 4 gives "Slot 5" and "Press 5".
    const int n = index + 1;
    if (!label[0])
        loc_format(out, size, "ui.hotbar_ui.tip_slot_empty",
                   "Slot %d \u2014 empty. Assign a spell, skill or item from its own panel.", n);
    else
        loc_format(out, size, "ui.hotbar_ui.tip_slot_fmt", "Slot %d \u2014 %s. Press %d to use it.", n, label, n);
}

void hotbar_ui_update(HotbarState *state, int mana, float dt) {
    if (!state || !state->font || !state->visible) return;
    // A window removed by hotbar_ui_close comes back here while the bar is still marked visible.
    if (state->window < 0 && state->ctx) {
        hotbar_ui_build(state);
        hotbar_ui_refresh(state);
    }
    if (state->dirty) {
        state->dirty = 0;
        hotbar_ui_build(state);
        hotbar_ui_refresh(state);
    } else if (mana != state->shown_mana) {
        hotbar_ui_refresh(state);
        state->shown_mana = mana;
    }
    // The red tint for a spell that is too dear is worked out from this value at drawing time.
    state->mana = mana;
    // Clamped at zero: 0.01 seconds left less a step of 0.016 gives 0 and not a negative rest.
    for (float &c : state->cooldown)
        if (c > 0) c = std::max(0.0f, c - dt);
}

void hotbar_ui_resize(HotbarState *state, int display_w, int display_h) {
    if (!state) return;
    // Kept before the new size overwrites them: the rescaling compares the window's place with the
    // default place on the old display.
    const int old_w = state->display_w, old_h = state->display_h;
    state->display_w = display_w;
    state->display_h = display_h;
    if (!state->ctx) return;
    // Has to come before the rebuild, while the id still names the window laid out for the old
    // display.
    client_gui_rescale_window(state->ctx, state->window, default_x(old_w), HOTBAR_TOP, default_x(display_w), HOTBAR_TOP,
                              old_w, old_h, display_w, display_h);
    hotbar_ui_build(state);
    hotbar_ui_refresh(state);
}

// Only the window goes: slots, cooldowns and the visible flag are kept, so a later build shows the
// same content.
void hotbar_ui_close(HotbarState *state) {
    if (!state || !state->ctx || state->window < 0) return;
    k_gui_remove_window(state->ctx, state->window);
    state->window = -1;
    for (int i = 0; i < HOTBAR_SLOTS; ++i) state->number_label[i] = state->icon_image[i] = state->name_label[i] = -1;
}

void hotbar_ui_toggle(HotbarState *state) {
    if (state) window_toggle_visible(state->ctx, state->window, &state->visible);
}

// Rebuilds a dirty bar without the font and visibility tests of hotbar_ui_update. Whichever of the
// two runs first clears the flag, so the rebuild is done once.
int hotbar_ui_refresh_if_dirty(HotbarState *state) {
    if (state && state->dirty) {
        state->dirty = 0;
        hotbar_ui_build(state);
        hotbar_ui_refresh(state);
    }
    return 0;
}

void hotbar_ui_set_slot(HotbarState *state, int index, int kind, const char *name) {
    if (!state || !valid(index)) return;
    HotbarSlot &s = state->slots[index];
    s.kind = kind;
    k_str_copy(s.name, sizeof s.name, name); /* a server's name may be any size */
    state->assign_pending = 1;
    // There is room for one waiting slot: setting slot 2 and then slot 5 before a send reports
    // only 5, so a caller sends after each change.
    state->assign_slot = index;
    /* The tooltips change with the label: a stale one would describe what the slot held before. */
    refresh_slot(state, index);
}

// The result is never NULL, and callers read through it at once. A bad index or a NULL state gives
// the shared empty slot.
const HotbarSlot *hotbar_ui_get_slot(const HotbarState *state, int index) {
    return state && valid(index) ? &state->slots[index] : &kEmptySlot;
}

void hotbar_ui_set_cooldown(HotbarState *state, int index, float seconds) {
    if (state && valid(index)) state->cooldown[index] = seconds;
}

void hotbar_ui_set_selected(HotbarState *state, int index) {
    // Stored unchecked: -1, or any index without a slot, simply outlines none as selected.
    if (state) state->selected = index;
}

void hotbar_ui_set_auto_attack(HotbarState *state, int on) {
    if (state) state->auto_attack_on = on;
}

int hotbar_ui_assign_pending(const HotbarState *state) { return state ? state->assign_pending : 0; }

void hotbar_ui_take_assign(HotbarState *state, int *out_slot) {
    if (!state) return;
    if (out_slot) *out_slot = state->assign_slot;
    state->assign_pending = 0;
}

int hotbar_ui_send_assign(HotbarState *state, NETWORK *connection) {
    if (!hotbar_ui_assign_pending(state)) return 0;
    int slot = -1;
    // Taken before the connection is tested, so without a connection the change is dropped and not
    // sent later.
    hotbar_ui_take_assign(state, &slot);
    if (!connection || !valid(slot)) return 0;
    // The content is read at sending time, so the server gets what the slot holds now; a slot that
    // was cleared goes out as HOTBAR_EMPTY.
    const HotbarSlot &s = state->slots[slot];
    return msg_send_request(connection, MSG_HOTBAR_ASSIGN, {slot, s.kind}, {}, {s.name}) == TRUE ? 1 : 0;
}

int hotbar_ui_slot_at(const HotbarState *state, float x, float y) {
    if (!state || !state->ctx || state->window < 0) return -1;
    const K_GUI_WINDOW *win = k_gui_get_window(state->ctx, state->window);
    // The left edge must be tested before the division: the cast cuts towards zero, so a point 5
    // pixels left of the window would otherwise land in slot 0.
    if (!win || y < win->y || y > win->y + HOTBAR_WINDOW_H || x < win->x) return -1;
    const int i = static_cast<int>((x - win->x) / HOTBAR_SLOT_PITCH);
    // Also refuses a point beyond the slot's own width that has not reached the next slot's start.
    if (i > HOTBAR_SLOTS - 1 || x > win->x + static_cast<float>(HOTBAR_SLOT_PITCH * i + HOTBAR_SLOT_W)) return -1;
    return i;
}

float hotbar_ui_shade_fraction(const HotbarState *state, int index) {
    if (!state || !valid(index)) return 0.0f;
    const float c = state->cooldown[index];
    if (c <= 0) return 0.0f;
    const SpellDef *def = slot_spell(state->slots[index]);
    // A spell with a known cooldown gives the share still to wait: 3 of 12 seconds is 0.25.
    // Otherwise the seconds themselves serve as the fraction, so 5 seconds is cut to 1 and the
    // shade shrinks only during the last second.
    const float f = def && def->cooldown > 0 ? c / def->cooldown : c;
    return std::min(f, 1.0f);
}

void hotbar_ui_draw(K_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font, void *user_data) {
    (void)widget, (void)font;
    const HotbarState *state = static_cast<const HotbarState *>(user_data);
    if (!state) return;
    for (int i = 0; i < HOTBAR_SLOTS; ++i) {
        const HotbarSlot &s = state->slots[i];
        const float x1 = x + static_cast<float>(HOTBAR_SLOT_PITCH * i) + 1, y1 = y + 1;
        const float x2 = x1 + kCellW, y2 = y1 + kCellH;
        al_draw_filled_rounded_rectangle(x1, y1, x2, y2, kCorner, kCorner, background(state, s));
        if (is_auto_attack(s) && state->auto_attack_on)
            al_draw_rounded_rectangle(x1, y1, x2, y2, kCorner, kCorner, al_premul_rgba(80, 255, 80, 240), 2);
        else if (state->selected == i)
            al_draw_rounded_rectangle(x1, y1, x2, y2, kCorner, kCorner, al_premul_rgba(255, 220, 50, 255), 2);
        else
            al_draw_rounded_rectangle(x1, y1, x2, y2, kCorner, kCorner, al_premul_rgba(120, 120, 140, 200), 1);
        g_draw_calls += 2;
        const float f = hotbar_ui_shade_fraction(state, i);
        if (f > 0) {
            // The shade hangs from the top and its lower edge rises as the wait ends: at 0.25 it
            // covers 0.25 * 122 = 30.5 pixels.
            const float ys = y1 + f * (y2 - y1);
            al_draw_filled_rounded_rectangle(x1, y1, x2, ys, kCorner, kCorner, al_premul_rgba(20, 30, 80, 170));
            al_draw_line(x1, ys, x2, ys, al_premul_rgba(100, 140, 255, 220), 1.5f);
            g_draw_calls += 2;
        }
    }
}
