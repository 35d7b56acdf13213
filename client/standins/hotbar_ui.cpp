/* Least form of the hot bar: the slot record with its setters, cooldowns, selection, pending
   assignment and hit test; no window is built and nothing is drawn. */
#include <cstdio>

#include "hotbar_ui.h"
#include "k_gui_ops.h"
#include "window_toggle.h"

namespace {

// Returned by hotbar_ui_get_slot for a null state or a bad index, so its callers can read the
// result without a null check.
const HotbarSlot kEmptySlot = {};
// A pitch of 90 with a width of 80 leaves a gap of 10 between slots, which hotbar_ui_slot_at
// treats as a miss.
constexpr float kSlotPitch = 90.0f, kSlotWidth = 80.0f, kBarHeight = 124.0f;

bool valid(int index) { return index >= 0 && index < HOTBAR_SLOTS; }

}  // namespace

void hotbar_ui_init(HotbarState *state, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int display_w, int display_h) {
    if (!state) return;
    *state = HotbarState{};
    state->ctx = ctx;
    state->font = font;
    state->display_w = display_w;
    state->display_h = display_h;
    state->window = state->selected = -1;
    for (int i = 0; i < HOTBAR_SLOTS; ++i) state->number_label[i] = state->icon_image[i] = state->name_label[i] = -1;
    state->visible = 1;
}

void hotbar_ui_update(HotbarState *state, int mana, float dt) {
    if (!state || !state->visible) return;
    state->shown_mana = state->mana = mana;
    // Stops at exactly 0: with 0.05 left and a dt of 0.1 the result is 0, not -0.05.
    for (float &c : state->cooldown)
        if (c > 0) c = c - dt > 0 ? c - dt : 0.0f;
}

void hotbar_ui_resize(HotbarState *state, int display_w, int display_h) {
    if (!state) return;
    state->display_w = display_w;
    state->display_h = display_h;
}

void hotbar_ui_close(HotbarState *state) {
    if (state && state->ctx && state->window >= 0) k_gui_close_window(state->ctx, state->window);
}

void hotbar_ui_toggle(HotbarState *state) {
    if (state) window_toggle_visible(state->ctx, state->window, &state->visible);
}

int hotbar_ui_refresh_if_dirty(HotbarState *state) {
    if (state) state->dirty = 0;
    return 0;
}

void hotbar_ui_set_slot(HotbarState *state, int index, int kind, const char *name) {
    if (!state || !valid(index)) return;
    state->slots[index].kind = kind;
    snprintf(state->slots[index].name, sizeof state->slots[index].name, "%s", name ? name : "");
    // Every slot change is flagged for the caller to collect through hotbar_ui_take_assign. One
    // index is remembered, so two changes before a collection leave the second.
    state->assign_pending = 1;
    state->assign_slot = index;
}

const HotbarSlot *hotbar_ui_get_slot(const HotbarState *state, int index) {
    return state && valid(index) ? &state->slots[index] : &kEmptySlot;
}

void hotbar_ui_set_cooldown(HotbarState *state, int index, float seconds) {
    if (state && valid(index)) state->cooldown[index] = seconds;
}

void hotbar_ui_set_selected(HotbarState *state, int index) {
    if (state) state->selected = index;
}

void hotbar_ui_set_auto_attack(HotbarState *state, int on) {
    if (state) state->auto_attack_on = on;
}

int hotbar_ui_assign_pending(const HotbarState *state) { return state ? state->assign_pending : 0; }

void hotbar_ui_take_assign(HotbarState *state, int *out_slot) {
    if (!state) return;
    // The index is written even when nothing is pending, so ask hotbar_ui_assign_pending first.
    if (out_slot) *out_slot = state->assign_slot;
    state->assign_pending = 0;
}

int hotbar_ui_slot_at(const HotbarState *state, float x, float y) {
    if (!state || !state->ctx || state->window < 0) return -1;
    const K_GUI_WINDOW *win = k_gui_get_window(state->ctx, state->window);
    // The left edge is tested before the division because the cast truncates towards zero: a point
    // just left of the window would otherwise count as slot 0.
    if (!win || y < win->y || y > win->y + kBarHeight || x < win->x) return -1;
    const int i = static_cast<int>((x - win->x) / kSlotPitch);
    // Rejects points past the last slot or in a gap. An offset of 200 gives slot 2, which spans
    // 180 to 260; 265 also divides to 2 but lies beyond 260, so the answer is -1.
    if (i > HOTBAR_SLOTS - 1 || x > win->x + kSlotPitch * i + kSlotWidth) return -1;
    return i;
}
