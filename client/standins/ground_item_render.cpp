/* Least form of the ground items: the list is kept for picking; nothing is drawn. */
#include "ground_item_render.h"

#include <cstdio>

namespace {
GroundItem g_items[GROUND_ITEM_MAX];
int g_count = 0;
int g_hover = -1;
}  // namespace

void ground_item_render_clear_list(void) {
    for (GroundItem &item : g_items) item = GroundItem{};
    g_count = 0;
}

void ground_item_render_set_list(int count, const int *ids, const int *types, const char (*names)[GROUND_ITEM_NAME_SIZE],
                                 const int *qtys, const float *xs, const float *ys, const float *zs) {
    ground_item_render_clear_list();
    const int n = count < 0 ? 0 : count > GROUND_ITEM_MAX ? GROUND_ITEM_MAX : count;
    for (int i = 0; i < n; ++i) {
        GroundItem &item = g_items[i];
        item.id = ids ? ids[i] : 0;
        item.type = types ? types[i] : 0;
        snprintf(item.name, sizeof item.name, "%s", names ? names[i] : "");
        item.qty = qtys ? qtys[i] : 0;
        item.x = xs ? xs[i] : 0.0f, item.y = ys ? ys[i] : 0.0f, item.z = zs ? zs[i] : 0.0f;
        item.active = 1;
    }
    g_count = n;
}

GroundItem *ground_item_render_get_list(int *out_count) {
    if (out_count) *out_count = g_count;
    return g_items;
}

void ground_item_render_set_hover(int id) { g_hover = id; }
