/* The chest loot window: see chest_loot_ui.h. */
#include "chest_loot_ui.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "crafting_ui.h"
#include "ground_item_render.h"
#include "k_gui_ops.h"
#include "k_log.h"
#include "loc_format.h"
#include "localization.h"
#include "ui_util.h"
#include "window_build.h"

namespace {

// Shows the loot of an opened chest as a window built wholly from the record. Showing copies the
// entries into the record and builds, and a change of display size builds again from the same
// copy, so the caller's array is not needed afterwards. The OK button and the closing keys only
// raise a request in the record; the event handler carries it out at a later point, when an event
// other than a key event arrives. The build stacks its rows with a running y position, and the
// window is fitted to them at the end.
constexpr int kTextSize = 160;
constexpr float kMargin = 12, kTextW = 316, kFirstY = 8, kAfterHeader = 38;
constexpr float kButtonW = 80, kButtonH = 28, kButtonX = 130;
constexpr float kFitBorder = 8;
constexpr int kFitFlags = K_GUI_AUTOFIT_HEIGHT | K_GUI_AUTOFIT_CENTER;

void on_ok(int, void *user) { static_cast<ChestLootUiState *>(user)->close_req = 1; }

/* The item's picture: the first frame of the ground sprite's first facing, once it is loaded. */
ALLEGRO_BITMAP *item_picture(const ItemSlot &item) {
    const GroundSprite *s = ground_item_render_sprite_for(item.id, item.type);
    // No picture is a normal result: the row is then built without an icon. The sprite is looked
    // up only during a build, so one that finishes loading later appears at the next rebuild.
    if (!s || s->state != 1 || s->anim.frame_count[0] < 1) return nullptr;
    return s->anim.frames[0][0].bitmap;
}

void hide(ChestLootUiState *loot) {
    loot->visible = 0;
    // Cleared with the window, so that a finished request does not linger in the record.
    loot->close_req = 0;
    window_build_remove(loot->ctx, &loot->window);
}

}  // namespace

void chest_loot_ui_init(ChestLootUiState *loot, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int disp_w, int disp_h) {
    __k_assert(loot, return);
    *loot = ChestLootUiState{};
    loot->ctx = ctx;
    loot->font = font;
    loot->disp_w = disp_w;
    loot->disp_h = disp_h;
    // Zeroing is not enough here, since 0 would read as a window id.
    loot->window = -1;
}

void chest_loot_ui_build(ChestLootUiState *loot) {
    if (!loot || !loot->ctx) return;
    window_build_remove(loot->ctx, &loot->window);
    K_GUI_CTX *ctx = loot->ctx;
    const float x = static_cast<float>((loot->disp_w - CHEST_LOOT_WIDTH) / 2);
    // A provisional top edge, as the height is not known until the rows are in; the autofit at the
    // end settles both.
    const float y = static_cast<float>(loot->disp_h / 2);
    loot->window = k_gui_add_window(ctx, loc_get_or("ui.win.chest_loot", "Chest Loot"), x, y, CHEST_LOOT_WIDTH,
                                    CHEST_LOOT_HEIGHT);
    if (loot->window < 0) {
        k_log(LOG_ERR, "chest_loot_ui: cannot create the window");
        return;
    }
    const int win = loot->window;
    k_gui_window_set_flags(ctx, win, k_gui_window_get_flags(ctx, win) | K_GUI_WFLAG_FIXED);
    k_gui_window_set_zorder(ctx, win, K_GUI_ZORDER_POPUP, 0);
    char text[kTextSize];
    float cy = kFirstY;
    // Excludes the gold line below, so the two can share the first row. Either one moves the items
    // from y 8 to 38; items without gold start at 8.
    if (loot->item_count == 0 && loot->gold <= 0) {
        k_gui_add_label(ctx, win, loc_get_or("ui.chest_loot_ui.empty", "The chest was empty."), kMargin, kFirstY,
                        kTextW, 20, K_GUI_ALIGN_CENTER);
        cy = kAfterHeader;
    }
    if (loot->gold > 0) {
        loc_format(text, sizeof text, "ui.chest_loot_ui.gold_fmt", "Gold: %d", loot->gold);
        k_gui_add_label(ctx, win, text, kMargin, kFirstY, kTextW, 20, K_GUI_ALIGN_LEFT);
        cy = kAfterHeader;
    }
    for (int i = 0; i < loot->item_count; ++i) {
        const ItemSlot &item = loot->items[i];
        float shift = 0;
        if (ALLEGRO_BITMAP *picture = item_picture(item)) {
            k_gui_add_image(ctx, win, kMargin, cy + 2, CHEST_LOOT_ICON, CHEST_LOOT_ICON, picture, 0);
            shift = CHEST_LOOT_ICON_SHIFT;
        }
        const char *name = crafting_ui_item_name(item.id);
        // A count of 1 or less shows the bare name.
        if (item.count >= 2) loc_format(text, sizeof text, "ui.chest_loot_ui.item_qty_fmt", "%s  x%d", name, item.count);
        else snprintf(text, sizeof text, "%s", name);
        k_gui_add_label(ctx, win, text, kMargin + shift, cy + 4, kTextW - shift, 20, K_GUI_ALIGN_LEFT);
        // With gold and three items the rows lie at 38, 68 and 98, and cy ends at 128.
        cy += CHEST_LOOT_ROW_PITCH;
    }
    if (loot->bag_full) {
        /* Longer than the column: broken into lines there. */
        char lines[2 * kTextSize];
        // The width left for the text excludes the label's padding on both sides. At least one
        // line is assumed, so the height below stays positive and n - 1 does not go negative.
        const int n = std::max(1, ui_util_wrap(ctx->default_font, loc_get_or("ui.chest_loot_ui.overflow",
                                                                             "Some items dropped on ground (inventory full)"),
                                               kTextW - 2 * ctx->style.label_padding, lines, sizeof lines));
        const float line_h = ctx->default_font ? static_cast<float>(al_get_font_line_height(ctx->default_font)) : 18;
        k_gui_add_label(ctx, win, lines, kMargin, cy, kTextW, std::max(18.0f, n * line_h), K_GUI_ALIGN_CENTER);
        // The row pitch already covers the first line, so only further lines add height: from 128,
        // two lines of 18 give 128 + 30 + 18 = 176, and the OK button goes to 180.
        cy += CHEST_LOOT_ROW_PITCH + static_cast<float>(n - 1) * line_h;
    }
    window_build_button(ctx, win, loc_get_or("ui.chest_loot_ui.btn_ok", "OK"), kButtonX, cy + 4, kButtonW, kButtonH,
                        K_GUI_SHAPE_SQUARE, on_ok, loot,
                        loc_get_or("ui.chest_loot_ui.tip_ok", "Close the chest. Anything listed is already in your bag."));
    k_gui_window_set_autofit(ctx, win, kFitFlags, kFitBorder);
    // Must follow the last widget, because the height is taken from the contents.
    k_gui_window_apply_autofit(ctx, win);
}

void chest_loot_ui_show(ChestLootUiState *loot, int gold, const ChestLootEntry *entries, int count, int bag_full) {
    if (!loot) return;
    window_build_remove(loot->ctx, &loot->window);
    loot->gold = gold;
    // A null array gives no items whatever the count says; a count of 20 keeps 16 and a negative
    // one keeps none.
    loot->item_count = entries ? std::clamp(count, 0, CHEST_LOOT_MAX_LINES) : 0;
    for (int i = 0; i < loot->item_count; ++i) {
        loot->items[i] = entries[i];
        // The id is later read as a C string for the name and the picture, so it is terminated
        // here even if the entry filled the whole field.
        loot->items[i].id[sizeof loot->items[i].id - 1] = '\0';
    }
    loot->bag_full = bag_full ? 1 : 0;
    loot->visible = 1;
    // A request left from the loot shown before must not close the new one.
    loot->close_req = 0;
    chest_loot_ui_build(loot);
}

int chest_loot_ui_process_event(ChestLootUiState *loot, const ALLEGRO_EVENT *event) {
    if (!loot || !event || !loot->visible) return 0;
    if (event->type == ALLEGRO_EVENT_KEY_DOWN) {
        const int key = event->keyboard.keycode;
        // Only asks for the close. Hiding here would make the handler return 0 for the character
        // event of the same press, which would then pass on to the world.
        if (key == ALLEGRO_KEY_E || key == ALLEGRO_KEY_ESCAPE || key == ALLEGRO_KEY_ENTER) loot->close_req = 1;
        return 1;
    }
    /* Typed characters and releases of the keys are key events too: they must not reach the world
       either, and they do not carry out the close. */
    if (event->type == ALLEGRO_EVENT_KEY_CHAR || event->type == ALLEGRO_EVENT_KEY_UP) return 1;
    // Reached by non-key events alone, for example a mouse move or a timer tick after the key
    // press. That event is consumed as well.
    if (loot->close_req) {
        hide(loot);
        k_log(LOG_INFO, "chest_loot_ui: closed");
        return 1;
    }
    return event->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN || event->type == ALLEGRO_EVENT_MOUSE_BUTTON_UP;
}

void chest_loot_ui_set_display_size(ChestLootUiState *loot, int width, int height) {
    if (!loot) return;
    loot->disp_w = width;
    loot->disp_h = height;
    // While hidden only the size is stored, and the next show uses it. A rebuild leaves a pending
    // close request in place.
    if (loot->visible) chest_loot_ui_build(loot);
}

void chest_loot_ui_free(ChestLootUiState *loot) {
    if (!loot) return;
    // Needs the context, so it has to come before the record is zeroed.
    window_build_remove(loot->ctx, &loot->window);
    *loot = ChestLootUiState{};
    loot->window = -1;
}
