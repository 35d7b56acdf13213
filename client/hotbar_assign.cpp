/* The spellbook's and skillbook's hot-bar buttons: see hotbar_assign.h. */
#include "hotbar_assign.h"

#include <cstdio>
#include <cstring>

#include "k_gui_ops.h"
#include "msg_read.h"
#include "window_build.h"

namespace {

// Links a book's row of slot buttons to the hot bar: this one comparison of kind and id decides
// both which buttons are drawn pressed and whether a click empties or fills a slot, so the picture
// and the action agree.
bool holds(const HotbarState *hotbar, int slot, int kind, const char *id) {
    const HotbarSlot *s = hotbar_ui_get_slot(hotbar, slot);
    return s->kind == kind && id && strcmp(s->name, id) == 0;
}

}  // namespace

void hotbar_assign_add_buttons(K_GUI_CTX *ctx, int window, int ids[HOTBAR_SLOTS], float y, const HotbarState *hotbar,
                               int kind, const char *id, K_GUI_CLICK_FN fn, void *user_data, const char *tooltip) {
    for (int k = 0; k < HOTBAR_SLOTS; ++k) {
        char label[4];
        snprintf(label, sizeof label, "%d", k + 1);
        // The seventh button (k = 6) opens the second row: 6 % 6 = 0 gives x = 10, and 6 / 6 = 1
        // gives y + 24.
        const float bx = static_cast<float>((k % HOTBAR_ASSIGN_PER_ROW) * HOTBAR_ASSIGN_PITCH + 10);
        const float by = y + static_cast<float>((k / HOTBAR_ASSIGN_PER_ROW) * HOTBAR_ASSIGN_PITCH);
        ids[k] = window_build_button(ctx, window, label, bx, by, HOTBAR_ASSIGN_BUTTON_W, HOTBAR_ASSIGN_BUTTON_H,
                                     K_GUI_SHAPE_ROUNDED, fn, user_data, tooltip);
        if (holds(hotbar, k, kind, id)) window_build_press(ctx, ids[k]);
    }
}

int hotbar_assign_slot_of(const int ids[HOTBAR_SLOTS], int widget) {
    // The widget >= 0 test keeps an id of -1 from matching buttons that were not created.
    for (int k = 0; k < HOTBAR_SLOTS; ++k)
        if (ids[k] == widget && widget >= 0) return k;
    return -1;
}

void hotbar_assign_toggle(HotbarState *hotbar, int slot, int kind, const char *id) {
    if (!hotbar) return;
    if (holds(hotbar, slot, kind, id)) hotbar_ui_set_slot(hotbar, slot, HOTBAR_EMPTY, "");
    else hotbar_ui_set_slot(hotbar, slot, kind, id);
}

void hotbar_assign_sync(HotbarState *hotbar, const int kinds[HOTBAR_SLOTS], NETW_MSG *msg) {
    for (int k = 0; k < HOTBAR_SLOTS; ++k) {
        // Taken before the NULL test, so that the read position passes all nine names and later
        // reads of msg start at the right place.
        const MsgText name = msg_take_str(msg);
        if (!hotbar) continue;
        hotbar_ui_set_slot(hotbar, k, kinds[k], msg_text(name));
        hotbar->assign_pending = 0;
    }
}
