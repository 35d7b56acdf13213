/* The crafting window: see crafting_ui.h. */
#include "crafting_ui.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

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
#include "recipe.h"
#include "scroll.h"
#include "weapon.h"
#include "window_build.h"

namespace {

// Draws the crafting window from the CraftingUiState record, rebuilding it whole whenever
// something shown has changed. The widget callbacks only note what happened: a selection, a scroll
// position or a craft request. crafting_ui_process_event then sends the request and rebuilds, so a
// callback never replaces the window its own widget belongs to. Server messages enter through the
// two handlers: a sync replaces the known recipes and rebuilds a visible window at once, while a
// craft result sets the status line and leaves the rebuild to the next event. crafting_ui_init
// must come first.
constexpr float kRowX = 10, kRowY = 4, kRowPitch = 34, kRowW = 324;
constexpr float kScrollX = 344, kScrollW = 12, kScrollH = 256;
constexpr float kWideW = 340;
// Stacked from the top: details from 264 to 384, status from 386 to 406, button from 410 to 440.
// Making one taller means moving those below it.
constexpr float kDetailY = 264, kDetailH = 120, kStatusY = 386, kCraftY = 410, kCraftH = 30;
// These fall inside the details area, which is free because they are used only when no recipe is
// chosen.
constexpr float kSelectY = 284, kIdleStatusY = 314;
constexpr int kRowTextSize = 160;
/* A piece of the materials text is added only while the text is at most this long. */
constexpr size_t kDetailAddLimit = CRAFTING_UI_DETAIL_SIZE - 2;

// Only forgets the numbers and removes nothing. Rows that a build leaves unused keep -1.
void reset_ids(CraftingUiState *c) {
    c->window = c->scrollbar = c->craft_button = -1;
    std::fill(std::begin(c->row_buttons), std::end(c->row_buttons), -1);
}

// Finds the row by its widget number and adds the scroll offset: with scroll_row 3, the third
// button (i = 2) is recipe 5. Clicking the selected recipe again deselects it. The status is
// cleared because it speaks of an earlier craft.
void on_row(int widget, void *user) {
    CraftingUiState *c = static_cast<CraftingUiState *>(user);
    for (int i = 0; i < CRAFTING_UI_ROWS; ++i) {
        if (c->row_buttons[i] != widget) continue;
        const int index = c->scroll_row + i;
        if (index >= c->known.count) return;
        c->selected = c->selected == index ? -1 : index;
        c->status[0] = '\0';
        c->dirty = 1;
        return;
    }
}

// The fraction of the position is dropped. The range is not checked here; crafting_ui_build clamps
// scroll_row before using it.
void on_scroll(int, double position, void *user) {
    CraftingUiState *c = static_cast<CraftingUiState *>(user);
    c->scroll_row = static_cast<int>(position);
    c->dirty = 1;
}

void on_craft(int, void *user) {
    CraftingUiState *c = static_cast<CraftingUiState *>(user);
    if (c->selected < 0 || c->selected >= c->known.count) return;
    // The id is copied instead of the index, because a sync may change the list before the request
    // is sent.
    snprintf(c->craft_id, sizeof c->craft_id, "%s", c->known.ids[c->selected]);
    c->craft_req = 1;
}

/* Appends formatted text to out when out holds at most kDetailAddLimit characters. */
void append(char *out, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
void append(char *out, size_t size, const char *format, ...) {
    const size_t used = strlen(out);
    // The second test covers buffers smaller than CRAFTING_UI_DETAIL_SIZE and stops when only the
    // terminator fits. It also keeps size - used from going below 2. A piece that starts in time
    // but is too long is cut by vsnprintf.
    if (used > kDetailAddLimit || used + 1 >= size) return;
    va_list ap;
    va_start(ap, format);
    vsnprintf(out + used, size - used, format, ap);
    va_end(ap);
}

void send_craft(NETWORK *connection, const char *recipe_id) {
    NETW_MSG *msg = nullptr;
    if (create_msg(&msg) != TRUE) return;
    if (msg_begin(msg, MSG_CRAFT) != TRUE || add_strdup_to_msg(msg, recipe_id) != TRUE) {
        // The message was created here and has not been handed to msg_send yet, so it must be
        // released here.
        delete_msg(&msg);
        return;
    }
    if (msg_send(connection, &msg) == TRUE) k_log(LOG_INFO, "crafting_ui: craft '%s' sent", recipe_id);
}

// The removal needs c->window, so the numbers are reset only afterwards; the widget numbers mean
// nothing once the window is gone.
void close_window(CraftingUiState *c) {
    window_build_remove(c->ctx, &c->window);
    reset_ids(c);
}

// Gives the shared window helpers this window's visibility flag and its build and close functions,
// so toggling, resizing and freeing all use the same ones.
const WindowBuildLife<CraftingUiState> kLife = {&CraftingUiState::visible, crafting_ui_build, close_window};

}  // namespace

// The tables are searched in this order and the first match wins. An id found in none is returned
// itself, so the result may be the caller's own pointer and lasts only as long as that string.
const char *crafting_ui_item_name(const char *id) {
    if (!id) return "";
    if (const ScrollDef *d = scroll_def_find(id)) return d->display_name;
    if (const PotionDef *d = potion_def_find(id)) return d->display_name;
    if (const WeaponDef *d = weapon_def_find(id)) return d->display_name;
    if (const ClothesDef *d = clothes_def_find(id)) return d->display_name;
    if (const ArrowDef *d = arrow_def_find(id)) return d->display_name;
    return id;
}

// For a recipe making 2 of an item from 3 of a material, with 1 in the bag, the lines are the item
// name with " x2", the materials heading, then "1/3" and the material name. Without a bag the
// first number is 0. An unknown recipe leaves the text empty.
void crafting_ui_materials_text(const char *recipe_id, const Inventory *bag, char *out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    const RecipeDef *r = recipe_def_find(recipe_id);
    if (!r) return;
    snprintf(out, size, "%s", crafting_ui_item_name(r->output_item_id));
    if (r->output_count > 1) append(out, size, " x%d", r->output_count);
    append(out, size, "\n%s", loc_get_or("ui.crafting.materials", "Materials:"));
    for (int i = 0; i < r->input_count && i < RECIPE_INPUTS_MAX; ++i) {
        const RecipeInput &in = r->inputs[i];
        append(out, size, "\n  %d/%d  %s", bag ? inventory_count(bag, in.item_id) : 0, in.count,
               crafting_ui_item_name(in.item_id));
    }
    if (r->level_required > 0)
        append(out, size, "\n%s %d", loc_get_or("ui.crafting.req_level", "Requires level"), r->level_required);
}

void crafting_ui_init(CraftingUiState *craft, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int disp_w, int disp_h) {
    if (!craft) return;
    *craft = CraftingUiState{};
    craft->ctx = ctx;
    craft->font = font;
    craft->disp_w = disp_w;
    craft->disp_h = disp_h;
    // 0 would select the first recipe.
    craft->selected = -1;
    known_recipes_clear(&craft->known);
    reset_ids(craft);
}

// Only the pointer is kept, so the bag must stay valid until another one or NULL is set. A change
// in the bag shows at the next build, not by itself.
void crafting_ui_set_inventory(CraftingUiState *craft, const Inventory *bag) {
    if (craft) craft->bag = bag;
}

void crafting_ui_build(CraftingUiState *c) {
    if (!c || !c->ctx) return;
    K_GUI_CTX *ctx = c->ctx;
    float x = static_cast<float>((c->disp_w - CRAFTING_UI_WIDTH) / 2);
    float y = static_cast<float>((c->disp_h - CRAFTING_UI_HEIGHT) / 2);
    // x and y hold the centred position as the fallback. The old window is asked for its place
    // before it is replaced, so a rebuild does not move a window the player has dragged.
    client_gui_get_window_pos(ctx, c->window, &x, &y);
    // Saved because reset_ids sets c->window to -1 and the replacement still needs the old number.
    const int old = c->window;
    reset_ids(c);
    c->window = k_gui_replace_window(ctx, old, loc_get_or("ui.win.crafting", "Crafting"), x, y, CRAFTING_UI_WIDTH,
                                     CRAFTING_UI_HEIGHT);
    if (c->window < 0) {
        k_log(LOG_ERR, "crafting_ui: cannot create the window");
        return;
    }
    const int win = c->window, n = c->known.count;
    // The list may have become shorter since the last build. std::max keeps the upper limit at 0
    // when all recipes fit, since std::clamp requires a limit not below the lower one.
    c->scroll_row = std::clamp(c->scroll_row, 0, std::max(0, n - CRAFTING_UI_ROWS));
    char text[CRAFTING_UI_DETAIL_SIZE];
    const char *row_tip =
        loc_get_or("ui.crafting.tip_recipe_row", "A recipe you know. Select it to see the materials it needs.");
    for (int i = 0; i < CRAFTING_UI_ROWS && c->scroll_row + i < n; ++i) {
        const int index = c->scroll_row + i;
        const char *id = c->known.ids[index];
        char row[kRowTextSize];
        if (const RecipeDef *r = recipe_def_find(id)) {
            const char *name = crafting_ui_item_name(r->output_item_id);
            if (r->output_count >= 2) snprintf(row, sizeof row, "%s x%d", name, r->output_count);
            else snprintf(row, sizeof row, "%s", name);
        } else {
            // A recipe missing from the local table still gets a row, under its plain id.
            snprintf(row, sizeof row, "%s", id);
        }
        c->row_buttons[i] = window_build_button(ctx, win, row, kRowX, kRowY + kRowPitch * static_cast<float>(i),
                                                kRowW, kRowPitch, K_GUI_SHAPE_SQUARE, on_row, c, row_tip);
        if (index == c->selected) window_build_press(ctx, c->row_buttons[i]);
    }
    if (n == 0)
        k_gui_add_label(ctx, win, loc_get_or("ui.crafting.none", "No recipes known"), kRowX, 24, kWideW, kRowPitch,
                        K_GUI_ALIGN_CENTER);
    // When all recipes fit, scrollbar stays -1.
    if (n > CRAFTING_UI_ROWS) {
        c->scrollbar = k_gui_add_scrollbar(ctx, win, kScrollX, kRowY, kScrollW, kScrollH, 1, 1, n, CRAFTING_UI_ROWS,
                                           on_scroll, c);
        // The scrollbar is new with each build, so it has to be put back to the current row.
        k_gui_scrollbar_set_position(ctx, c->scrollbar, c->scroll_row);
        k_gui_widget_set_tooltip(ctx, c->scrollbar, loc_get_or("ui.crafting.tip_scroll", "Scroll through the recipes you know."));
    }
    // A selected recipe without a definition counts as not chosen: its materials cannot be listed,
    // so no craft button is offered.
    const bool chosen = c->selected >= 0 && c->selected < n && recipe_def_find(c->known.ids[c->selected]);
    if (chosen) {
        crafting_ui_materials_text(c->known.ids[c->selected], c->bag, text, sizeof text);
        k_gui_add_label(ctx, win, text, kRowX, kDetailY, kWideW, kDetailH, K_GUI_ALIGN_LEFT);
        if (c->status[0]) k_gui_add_label(ctx, win, c->status, kRowX, kStatusY, kWideW, 20, K_GUI_ALIGN_LEFT);
        c->craft_button = window_build_button(
            ctx, win, loc_get_or("ui.crafting.craft", "Craft"), kRowX, kCraftY, kWideW, kCraftH, K_GUI_SHAPE_SQUARE,
            on_craft, c, loc_get_or("ui.crafting.tip_craft", "Make the item. The materials listed above are consumed."));
    } else {
        k_gui_add_label(ctx, win, loc_get_or("ui.crafting.select", "Select a recipe"), kRowX, kSelectY, kWideW, 20,
                        K_GUI_ALIGN_CENTER);
        if (c->status[0]) k_gui_add_label(ctx, win, c->status, kRowX, kIdleStatusY, kWideW, 20, K_GUI_ALIGN_CENTER);
    }
    // A build can run while the window is hidden; the new window must then be closed again or it
    // would appear.
    if (!c->visible) k_gui_close_window(ctx, win);
}

void crafting_ui_toggle(CraftingUiState *craft) {
    if (craft && window_build_toggle(craft, kLife))
        k_log(LOG_INFO, "crafting_ui: opened, %d known recipe(s)", craft->known.count);
}

int crafting_ui_is_open(const CraftingUiState *craft) { return craft && craft->visible; }

// Works from the flags in the record, not from the event, and returns 0 on every path, so it does
// not claim the event.
int crafting_ui_process_event(CraftingUiState *c, const ALLEGRO_EVENT *event, NETWORK *connection) {
    (void)event;
    if (!c || !c->visible || !c->ctx) return 0;
    if (window_build_follow_scroll(c->ctx, c->scrollbar, &c->scroll_row)) {
        c->dirty = 1;
        // With no craft waiting the new rows are shown at once. Otherwise control falls through,
        // so the request is sent first and one rebuild below covers both.
        if (!c->craft_req) {
            c->dirty = 0;
            crafting_ui_build(c);
            return 0;
        }
    }
    if (c->craft_req) {
        // Cleared before the connection is checked, so a click made without a connection is
        // dropped and not sent later.
        c->craft_req = 0;
        if (connection && c->craft_id[0]) send_craft(connection, c->craft_id);
    }
    if (c->dirty) {
        c->dirty = 0;
        crafting_ui_build(c);
    }
    return 0;
}

void crafting_ui_set_display_size(CraftingUiState *craft, int width, int height) {
    if (craft) window_build_resize(craft, kLife, width, height);
}

void crafting_ui_free(CraftingUiState *craft) {
    if (craft) window_build_free(craft, kLife);
}

// The message carries the full list, so it replaces the old one. The old list is kept in before to
// tell which recipes are new: with a and b known, a sync of a, b and c announces only c.
int crafting_ui_handle_sync(CraftingUiState *c, NETW_MSG *msg) {
    if (!c || !msg) return 0;
    const int count = msg_take_int(msg, 0);
    const KnownRecipes before = c->known;
    known_recipes_clear(&c->known);
    /* The count is the server's word; the strings present bound what is read. */
    for (int i = 0; i < count; ++i) {
        const MsgText id = msg_take_str(msg);
        if (!id) break;
        known_recipes_add(&c->known, id.get());
    }
    /* The first sync is what the player knew already; a recipe a later one brings is learnt. */
    for (int i = 0; c->synced && i < c->known.count; ++i) {
        const char *id = c->known.ids[i];
        if (known_recipes_has(&before, id)) continue;
        const RecipeDef *def = recipe_def_find(id);
        char text[CRAFTING_UI_STATUS_SIZE + KNOWN_ID_SIZE];
        loc_format(text, sizeof text, "ui.crafting.learned_fmt", "New recipe: %s",
                   def && def->display_name[0] ? def->display_name : id);
        combat_hud_notice(text);
    }
    // Set after the loop above; set earlier, it would make the first sync announce every recipe.
    c->synced = 1;
    // selected is an index: if it was 4 and only 3 recipes remain, it becomes -1.
    if (c->selected >= c->known.count) c->selected = -1;
    k_log(LOG_DEBUG, "crafting_ui: synced %d known recipe(s)", c->known.count);
    if (c->visible) crafting_ui_build(c);
    return 1;
}

// The fields are taken in the order they were sent, so these reads cannot be rearranged. The
// server's reason goes only to the log; the player sees one of two fixed texts. While the window
// is hidden the status is kept for a later build.
int crafting_ui_handle_result(CraftingUiState *c, NETW_MSG *msg) {
    if (!c || !msg) return 0;
    const int ok = msg_take_int(msg, 0);
    const MsgText reason = msg_take_str(msg);
    const MsgText out_id = msg_take_str(msg);
    const int out_count = msg_take_int(msg, 0);
    if (ok) snprintf(c->status, sizeof c->status, "%s", loc_get_or("ui.crafting.crafted", "Crafted!"));
    else snprintf(c->status, sizeof c->status, "%s", loc_get_or("ui.crafting.failed", "Can't craft \u2014 check materials"));
    k_log(LOG_INFO, "craft result ok=%d out=%dx%s reason='%s'", ok, out_count, msg_text(out_id), msg_text(reason));
    if (c->visible) c->dirty = 1;
    return 1;
}
