/* The tab panel composite: see k_gui_tabs.h. */
#include "k_gui_tabs.h"

#include <cstdlib>

#include "k_gui_ops.h"

// Keeps three things in step for a row of equally wide toggle buttons: the pressed button, the
// open page window and the selected index. A click enters through k_gui_tab_button_handler, which
// turns the widget id into an index, runs k_gui_tab_select and then calls on_select. tab_buttons
// and pages run in parallel and are valid below count, so a tab must be added before its page can
// be set. Each button holds the panel's address as click data, so the record must stay in place
// until k_gui_tab_destroy detaches it.
K_GUI_TAB_PANEL *k_gui_tab_create(K_GUI_CTX *ctx, int window, float x, float y, float tab_w, float tab_h,
                                  K_GUI_TAB_FN fn, void *user_data) {
    if (!ctx) return nullptr;
    K_GUI_TAB_PANEL *panel = nullptr;
    if (!K_ALLOC(panel, K_GUI_TAB_PANEL, 1)) return nullptr;
    panel->ctx = ctx;
    panel->window = window;
    for (int i = 0; i < K_GUI_TAB_MAX; i++) panel->tab_buttons[i] = panel->pages[i] = -1;
    panel->selected = -1;
    panel->x = x;
    panel->y = y;
    panel->tab_w = tab_w;
    panel->tab_h = tab_h;
    panel->on_select = fn;
    panel->user_data = user_data;
    return panel;
}

int k_gui_tab_add(K_GUI_TAB_PANEL *panel, const char *label) {
    if (!panel || !label || panel->count >= K_GUI_TAB_MAX) return -1;
    const int index = panel->count;
    // Tab 2 of a panel at x 10 with tab_w 80 lands at 10 + 2 * 80 = 170.
    const int id = k_gui_add_toggle_button(panel->ctx, panel->window, label,
                                           panel->x + static_cast<float>(index) * panel->tab_w, panel->y,
                                           panel->tab_w, panel->tab_h, K_GUI_SHAPE_SQUARE, index == 0,
                                           k_gui_tab_button_handler, panel);
    // count is still unchanged here, so the next add reuses this index and place.
    if (id < 0) return -1;
    panel->tab_buttons[index] = id;
    panel->count++;
    if (index == 0) panel->selected = 0;
    return index;
}

void k_gui_tab_set_page(K_GUI_TAB_PANEL *panel, int tab, int window_id) {
    if (!panel || tab < 0 || tab >= panel->count) return;
    // Only stored: the window is neither opened nor closed until the next select.
    panel->pages[tab] = window_id;
}

void k_gui_tab_select(K_GUI_TAB_PANEL *panel, int tab) {
    if (!panel || tab < 0 || tab >= panel->count) return;
    for (int i = 0; i < panel->count; i++) {
        k_gui_button_set_toggled(panel->ctx, panel->tab_buttons[i], i == tab);
        if (i != tab && panel->pages[i] >= 0) k_gui_close_window(panel->ctx, panel->pages[i]);
    }
    // Opening comes after the closing loop, so a page shared by two tabs ends up open.
    if (panel->pages[tab] >= 0) k_gui_open_window(panel->ctx, panel->pages[tab]);
    panel->selected = tab;
}

int k_gui_tab_get_selected(K_GUI_TAB_PANEL *panel) { return panel ? panel->selected : -1; }

void k_gui_tab_set_geometry(K_GUI_TAB_PANEL *panel, float x, float y, float tab_w, float tab_h) {
    if (!panel) return;
    panel->x = x;
    panel->y = y;
    if (tab_w > 0) panel->tab_w = tab_w;
    if (tab_h > 0) panel->tab_h = tab_h;
    for (int i = 0; i < panel->count; i++)
        k_gui_widget_set_rect(panel->ctx, panel->tab_buttons[i], panel->x + static_cast<float>(i) * panel->tab_w,
                              panel->y, panel->tab_w, panel->tab_h);
    panel->ctx->dirty = 1;
}

void k_gui_tab_button_handler(int widget_id, void *user_data) {
    auto *panel = static_cast<K_GUI_TAB_PANEL *>(user_data);
    if (!panel) return;
    for (int i = 0; i < panel->count; i++) {
        if (panel->tab_buttons[i] != widget_id) continue;
        // Selecting first lets the callback read the new index from k_gui_tab_get_selected.
        k_gui_tab_select(panel, i);
        if (panel->on_select) panel->on_select(i, panel->user_data);
        return;
    }
}

void k_gui_tab_destroy(K_GUI_TAB_PANEL **panel) {
    if (!panel || !*panel) return;
    /* The buttons stay in the context and would call back into the freed record. */
    for (int i = 0; i < (*panel)->count; i++) {
        auto *bd = _widget_kind_data<K_GUI_BUTTON_DATA>((*panel)->ctx, (*panel)->tab_buttons[i], K_GUI_KIND_BUTTON);
        // A button whose click data was since pointed elsewhere keeps its handler.
        if (bd && bd->on_click_data == *panel) {
            bd->on_click = nullptr;
            bd->on_click_data = nullptr;
        }
    }
    free(*panel);
    *panel = nullptr;
}
