/*
 * Draws a ring of direction arrows from targets pushed by the server and a player position set
 * from outside. compass_init prepares the record, and compass_show then builds the window and
 * registers compass_draw with the record as its user pointer. compass_handle_target_sync replaces
 * the target list and compass_set_player the position; neither draws, they only leave state that
 * the next compass_draw reads. Sizes and distance limits come from the shared g_client_config at
 * the time of use, not from the record.
 */
#include "compass.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config.h"
#include "gui_persist.h"
#include "k_gui_ops.h"
#include "k_gui_text.h"
#include "k_log.h"
#include "k_str_utils.h"
#include "localization.h"
#include "profile.h"
#include "window_toggle.h"

namespace {

// Read from the configuration on each call: a changed diameter alters the drawn ring at once,
// while the window keeps the side it was built with.
int diameter() { return g_client_config.compass_diameter_px; }
float side() { return static_cast<float>(std::max(COMPASS_MIN_SIZE, diameter())); }
// The start position, which also serves as the reference for resizing and as the fallback when
// drawing. With a diameter of 96 on a 1280 x 800 display it is x = 1280 - 96 - 12 = 1172 and y =
// (800 - 96) / 2 = 352.
float default_x(int display_w) { return static_cast<float>(display_w - diameter() - COMPASS_EDGE_GAP); }
float default_y(int display_h) { return (display_h - diameter()) / 2.0f; }

/* A message string, freed when the holder goes; "" when absent. */
struct Text {
    char *s = nullptr;
    // A holder must not be copied, since both copies would free the same pointer.
    ~Text() { free(s); }
};

}  // namespace

ALLEGRO_COLOR compass_palette(int index) {
    static const unsigned char rgb[COMPASS_PALETTE_SIZE][3] = {{255, 90, 90},   {255, 175, 60}, {255, 235, 60},
                                                               {90, 220, 90},   {60, 200, 230}, {110, 130, 255},
                                                               {200, 110, 240}, {255, 130, 200}};
    // Target colours are stored just as the message gave them, so the index is brought into range
    // here, before the table is read.
    if (index < 0 || index >= COMPASS_PALETTE_SIZE) index = 0;
    return al_map_rgb(rgb[index][0], rgb[index][1], rgb[index][2]);
}

void compass_init(CompassState *state, ALLEGRO_FONT *font, int display_w, int display_h) {
    if (!state) return;
    *state = CompassState{};
    state->font = font;
    state->display_w = display_w, state->display_h = display_h;
    // The reset leaves 0 here, which the checks in this code would take for a real window; -1
    // marks that there is none yet.
    state->window = -1;
    state->visible = g_client_config.compass_visible;
}

void compass_show(CompassState *state, K_GUI_CTX *ctx, int display_w, int display_h) {
    if (!state || !ctx) return;
    state->ctx = ctx;
    state->display_w = display_w, state->display_h = display_h;
    const float s = side();
    state->window = k_gui_add_window(ctx, "Quest Compass", default_x(display_w), default_y(display_h), s, s);
    if (state->window < 0) return;
    k_gui_window_set_flags(ctx, state->window, K_GUI_WFLAG_NO_TITLEBAR);
    /* Borderless as well as transparent: with no targets the compass shows nothing at all. */
    if (K_GUI_WINDOW *win = k_gui_get_window(ctx, state->window))
        win->theme.bg_normal = win->theme.border_normal = al_map_rgba(0, 0, 0, 0);
    // A hidden compass still gets its window, so that compass_toggle has one to show later.
    if (!state->visible) k_gui_close_window(ctx, state->window);
    // An empty label over the whole window, there only to carry the tooltip.
    const int area = k_gui_add_label(ctx, state->window, "", 0, 0, s, s, 0);
    if (area >= 0)
        k_gui_widget_set_tooltip(
            ctx, area,
            loc_get_or("ui.compass.tip_ring",
                       "Quest compass, north up. One arrow per active quest target on this map, a fixed colour per "
                       "quest: it shrinks as you close in, fades when the target is far off, and the ring turns green "
                       "once you are there. Blank means no quest points anywhere on this map. Drag it to move it."));
    k_gui_window_set_zorder(ctx, state->window, K_GUI_ZORDER_FIXED, 0);
    // The window keeps this raw pointer, so the record must stay at the same address for as long
    // as the window can draw.
    k_gui_window_set_content_draw_callback(ctx, state->window, compass_draw, state);
}

void compass_clear(CompassState *state) {
    if (!state) return;
    *state = CompassState{};
    state->window = -1;
}

void compass_resize(CompassState *state, int old_w, int old_h, int new_w, int new_h) {
    if (!state) return;
    // Stored even without a window, because compass_draw falls back to a position derived from the
    // display size.
    state->display_w = new_w, state->display_h = new_h;
    if (state->window >= 0)
        client_gui_rescale_window(state->ctx, state->window, default_x(old_w), default_y(old_h), default_x(new_w),
                                  default_y(new_h), old_w, old_h, new_w, new_h);
}

void compass_toggle(CompassState *state) {
    if (state) window_toggle_visible(state->ctx, state->window, &state->visible);
}

int compass_is_visible(const CompassState *state) { return state ? state->visible : 0; }

void compass_set_player(CompassState *state, const char *map, float x, float y) {
    if (!state) return;
    if (map) k_str_copy(state->map, COMPASS_TEXT_SIZE, map);
    state->player_x = x, state->player_y = y;
}

void compass_handle_target_sync(CompassState *state, NETW_MSG *msg) {
    __k_assert(state && msg, return);
    int count = 0;
    get_int_from_msg(msg, &count);
    if (count < 0) count = 0;
    // Capped before the loop so that the writes stay inside the targets array; targets beyond the
    // cap are left unread in the message.
    if (count > COMPASS_TARGETS_MAX) {
        k_log(LOG_WARNING, "compass: server pushed %d targets, capping at %d", count, COMPASS_TARGETS_MAX);
        count = COMPASS_TARGETS_MAX;
    }
    for (int i = 0; i < count; ++i) {
        CompassTarget &t = state->targets[i];
        // Cleared first, so nothing of the slot's previous target survives.
        t = CompassTarget{};
        Text key, label, map;
        // The reads must keep this order, three strings and then four integers, as values are
        // taken from the message in sequence.
        get_str_from_msg(msg, &key.s);
        get_str_from_msg(msg, &label.s);
        get_str_from_msg(msg, &map.s);
        k_str_copy(t.quest_key, COMPASS_TEXT_SIZE, key.s);
        k_str_copy(t.label, COMPASS_TEXT_SIZE, label.s);
        k_str_copy(t.map, COMPASS_TEXT_SIZE, map.s);
        get_int_from_msg(msg, &t.tile_x);
        get_int_from_msg(msg, &t.tile_y);
        get_int_from_msg(msg, &t.radius);
        get_int_from_msg(msg, &t.colour);
    }
    // Slots past the new count keep old data, but drawing stops at the count. A count of 0 empties
    // the compass.
    state->target_count = count;
    k_log(LOG_DEBUG, "compass: %d target(s) synced", count);
}

float compass_arrow_size(float dist, float r, float e, int hide, int shrink, int far, float *alpha) {
    // Keeps the limits in order for any configuration: a shrink start below the hide radius moves
    // to one tile past it, and a far limit below that moves one tile further.
    const int shrink_at = hide > shrink ? hide + 1 : shrink;
    const int far_at = far < shrink_at ? shrink_at + 1 : far;
    float size, j = 1.0f;
    if (dist <= shrink_at) {
        // Grows linearly from 0.2 e at the arrival radius to 0.45 e at the shrink start. With e =
        // 48, r = 8 and a shrink start of 32, a target 20 tiles away gets 9.6 + 12 / 24 * 12 =
        // 15.6 pixels. The lower bound of 1 prevents a division by zero when r equals the shrink
        // start.
        size = 0.2f * e + (dist - r) / std::max(shrink_at - r, 1.0f) * (0.45f * e - 0.2f * e);
    } else {
        size = 0.45f * e;
        if (dist > far_at) j = 0.6f;
    }
    if (alpha) *alpha = j;
    return size;
}

void compass_draw(int window_id, void *user) {
    (void)window_id;
    CompassState *state = static_cast<CompassState *>(user);
    if (!state || !state->visible || state->target_count < 1) return;
    const ClientConfig &cfg = g_client_config;
    const float e = side() / 2;
    float cx = default_x(state->display_w) + e, cy = default_y(state->display_h) + e;
    // The window can be dragged, so its current position replaces the default one when it is
    // available.
    if (const K_GUI_WINDOW *win = state->window >= 0 && state->ctx ? k_gui_get_window(state->ctx, state->window) : nullptr) {
        cx = win->x + e;
        cy = win->y + e;
    }
    const int hide = cfg.compass_hide_radius_tiles;
    struct Arrow {
        float dx, dy, dist, r;
        int colour;
    };
    Arrow arrows[COMPASS_TARGETS_MAX];
    int n = 0;
    bool reached = false;
    for (int i = 0; i < state->target_count && i < COMPASS_TARGETS_MAX; ++i) {
        const CompassTarget &t = state->targets[i];
        if (strcmp(t.map, state->map) != 0) continue;
        // The half tile aims at the tile's centre. Screen y grows downwards, so a target with a
        // smaller tile_y points up, towards the north mark.
        const float dx = t.tile_x + 0.5f - state->player_x, dy = t.tile_y + 0.5f - state->player_y;
        const float dist = std::hypot(dx, dy);
        // The hide radius is a minimum: with 8 configured, a target radius of 3 counts as 8 and
        // one of 12 stays 12.
        const float r = static_cast<float>(t.radius > 0 ? std::max(t.radius, hide) : hide);
        if (dist <= r)
            reached = true;
        else
            arrows[n++] = Arrow{dx, dy, dist, r, t.colour};
    }
    al_draw_filled_circle(cx, cy, e, reached ? al_map_rgba(40, 90, 50, 180) : al_map_rgba(20, 20, 30, 180));
    al_draw_circle(cx, cy, e, reached ? al_map_rgba(136, 232, 154, 200) : al_map_rgba(180, 180, 200, 220), 2);
    const ALLEGRO_COLOR tick = al_map_rgba(220, 220, 220, 200);
    al_draw_line(cx, cy - e + 2, cx, cy - e + 7, tick, 2);
    al_draw_line(cx + e - 2, cy, cx + e - 7, cy, tick, 1);
    al_draw_line(cx, cy + e - 2, cx, cy + e - 7, tick, 1);
    al_draw_line(cx - e + 2, cy, cx - e + 7, cy, tick, 1);
    g_draw_calls += 6;
    if (state->font) {
        _draw_text(state->font, tick, cx, cy - e - 14, ALLEGRO_ALIGN_CENTRE, loc_get_or("ui.compass.cardinal_north", "N"));
        ++g_draw_calls;
    }
    for (int i = 0; i < n; ++i) {
        const Arrow &a = arrows[i];
        float j = 1.0f;
        const float size = compass_arrow_size(a.dist, a.r, e, hide, cfg.compass_shrink_start_tiles,
                                              cfg.compass_max_arrow_distance_tiles, &j);
        const float angle = atan2f(a.dy, a.dx);
        const float ux = cosf(angle), uy = sinf(angle), nx = -uy, ny = ux;
        // Places the tip at e - 4 from the centre whatever the size, so a shrinking arrow stays
        // just inside the ring.
        const float bx = cx + (e - size - 4) * ux, by = cy + (e - size - 4) * uy;
        const float tx = bx + size * ux, ty = by + size * uy;
        // The base sits 0.4 of the size ahead of b, giving a triangle 0.6 of the size long and
        // 0.55 wide.
        const float mx = bx + 0.4f * size * ux, my = by + 0.4f * size * uy;
        const float w = 0.275f * size;
        ALLEGRO_COLOR c = compass_palette(a.colour);
        // All four channels are scaled because Allegro's default blending expects colours
        // premultiplied by alpha; lowering only the alpha would brighten the arrow instead of
        // fading it.
        c.r *= j, c.g *= j, c.b *= j, c.a *= j;
        al_draw_filled_triangle(tx, ty, mx + w * nx, my + w * ny, mx - w * nx, my - w * ny, c);
        al_draw_triangle(tx, ty, mx + w * nx, my + w * ny, mx - w * nx, my - w * ny, al_map_rgba(20, 20, 20, 220), 1.5f);
        g_draw_calls += 2;
    }
}
