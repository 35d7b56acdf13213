/* The tab panel composite of the GUI toolkit: a row of up to 16 toggle buttons in one window, of
   which exactly the selected one is pressed, each optionally tied to a page window that opens when
   its tab is selected while the other pages close. The caller owns the K_GUI_TAB_PANEL record and
   frees it with k_gui_tab_destroy before the context; the buttons and pages belong to the context
   and stay there. Bad records and indexes are ignored (-1 where there is a result). Main thread
   only. */
#pragma once

#include "k_gui.h"

#define K_GUI_TAB_MAX 16

typedef void (*K_GUI_TAB_FN)(int tab_index, void *user_data);

struct K_GUI_TAB_PANEL {
    K_GUI_CTX *ctx;
    int window;                   /* holds the buttons */
    int tab_buttons[K_GUI_TAB_MAX]; /* -1: free */
    int pages[K_GUI_TAB_MAX];       /* page window per tab, -1 none */
    int count;
    int selected; /* -1 before the first tab */
    float x, y, tab_w, tab_h;
    K_GUI_TAB_FN on_select; /* after a click selected its tab */
    void *user_data;
};

K_GUI_TAB_PANEL *k_gui_tab_create(K_GUI_CTX *ctx, int window, float x, float y, float tab_w, float tab_h,
                                  K_GUI_TAB_FN fn, void *user_data); /* NULL without ctx */
int k_gui_tab_add(K_GUI_TAB_PANEL *panel, const char *label); /* index; the first becomes selected; -1 when full */
void k_gui_tab_set_page(K_GUI_TAB_PANEL *panel, int tab, int window_id);
void k_gui_tab_select(K_GUI_TAB_PANEL *panel, int tab); /* presses its button only, opens its page only; no callback */
int k_gui_tab_get_selected(K_GUI_TAB_PANEL *panel);     /* -1 for NULL */
void k_gui_tab_set_geometry(K_GUI_TAB_PANEL *panel, float x, float y, float tab_w,
                            float tab_h); /* sizes only when > 0; re-places the buttons */
void k_gui_tab_button_handler(int widget_id, void *user_data); /* the buttons' click: select, then the callback */
void k_gui_tab_destroy(K_GUI_TAB_PANEL **panel); /* frees, NULLs; the buttons stay with their callbacks cleared */
