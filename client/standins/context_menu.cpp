/* Least form of the context menu: the target is remembered at the log's DEBUG level; no menu
   opens. */
#include "context_menu.h"

#include "k_log.h"

void context_menu_init(ContextMenuState *menu, K_GUI_CTX *ctx) {
    if (!menu) return;
    *menu = ContextMenuState{};
    menu->ctx = ctx;
    menu->window = -1;
    menu->target.eid = menu->target.extra = -1;
}

void context_menu_show(ContextMenuState *menu, const ContextMenuTarget *target, int x, int y) {
    if (!menu || !target) return;
    menu->target = *target;
    k_log(LOG_DEBUG, "context menu: kind %d eid %d '%s' at (%d,%d)", target->kind, target->eid, target->name, x, y);
}

int context_menu_is_open(const ContextMenuState *menu) { return menu ? menu->open : 0; }

void context_menu_hide(ContextMenuState *menu) {
    if (menu) menu->open = 0;
}
