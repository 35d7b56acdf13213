/* The combat HUD's status column (the local player's effects, and which one's tooltip is due) and
   its day/night wheel. See combat_hud.h. */
#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "combat_hud.h"
#include "k_gui_ops.h"
#include "k_gui_text.h"
#include "lighting.h"
#include "profile.h"
#include "state/entity_manager.h"
#include "ui_util.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kMarkerOrbit = 20, kMarkerR = 6;
// kDaySteps also sizes the vertex array in fan, so it must stay the largest step count given to
// fan; kGlowSteps fits because it is smaller.
constexpr int kDaySteps = 32, kGlowSteps = 8;
constexpr float kGlowDeg = 15;

/* Triangles from the centre to the rim between two angles, in steps, as one primitive. */
void fan(float cx, float cy, float r, float from, float to, int steps, ALLEGRO_COLOR c) {
    // Room for kDaySteps triangles of three corners each; a call with more steps than that would
    // write past the end.
    ALLEGRO_VERTEX v[kDaySteps * 3];
    const float step = (to - from) / static_cast<float>(steps);
    for (int i = 0; i < steps; ++i) {
        const float a = from + step * static_cast<float>(i), b = a + step;
        v[3 * i] = {cx, cy, 0, 0, 0, c};
        v[3 * i + 1] = {cx + r * cosf(a), cy + r * sinf(a), 0, 0, 0, c};
        v[3 * i + 2] = {cx + r * cosf(b), cy + r * sinf(b), 0, 0, 0, c};
    }
    al_draw_prim(v, nullptr, nullptr, 0, 3 * steps, ALLEGRO_PRIM_TRIANGLE_LIST);
    ++g_draw_calls;
}

}  // namespace

// Hour 0 is at the top of the wheel and the marker goes clockwise, because y grows downwards on
// the screen: hour 6 gives angle 0 (right), 12 gives pi/2 (bottom) and 18 gives pi (left).
float combat_hud_marker_angle(float hour) { return hour / 24.0f * 2 * kPi - kPi / 2; }

// 2 is the sun, 0 the moon and 1 the disc of dawn and dusk. The lower bounds belong to the later
// kind: 5.5 gives 1, 6 gives 2, 18 gives 1 and 19 gives 0.
int combat_hud_marker_kind(float h) {
    if (h >= 6 && h < 18) return 2;
    if (h < 5 || h >= 19) return 0;
    return 1;
}

void combat_hud_clock_text(float h, char *out, size_t size) {
    if (!out || size == 0) return;
    /* Within a day first: an hour of any value converts to a whole hour without overflow. */
    if (!std::isfinite(h)) h = 0;
    // fmodf keeps the sign of its first argument, so a negative hour still needs the day added
    // below.
    h = fmodf(h, 24.0f);
    if (h < 0) h += 24.0f;
    const int hours = static_cast<int>(h);
    snprintf(out, size, "%02d:%02d", hours, static_cast<int>((h - static_cast<float>(hours)) * 60));
}

// Draws one square per effect, from the top down, and works out from the pointer and a timer kept
// between frames which effect's tooltip is due. The answer goes into hovered_status, which
// combat_hud_draw_status_tooltip reads.
void combat_hud_draw_status_column(int window, void *user) {
    CombatHudState *s = static_cast<CombatHudState *>(user);
    if (!s) return;
    // Cleared on each call, so that every early return below leaves no tooltip due.
    s->hovered_status = -1;
    if (!s->status_visible) {
        s->status_candidate = -1;
        return;
    }
    if (!s->font || !s->ctx) return;
    K_GUI_WINDOW *win = k_gui_get_window(s->ctx, window);
    if (!win) return;
    const ClientEntity *me = entity_manager_get(s->local_eid);
    int order[ENTITY_STATUS_MAX];
    // order turns a row of the column into an index of me->status; without a local entity the
    // column counts as empty.
    const int n = me ? combat_hud_status_order(me->status, me->status_count, order) : 0;
    const float x = win->x, y = win->y, icon = COMBAT_HUD_STATUS_ICON;
    win->w = icon;
    // The last row has no gap under it: three effects take three pitches less one gap. An empty
    // column keeps the height of one square for its placeholder.
    win->h = static_cast<float>(COMBAT_HUD_STATUS_PITCH * std::max(1, n) - (COMBAT_HUD_STATUS_PITCH - COMBAT_HUD_STATUS_ICON));
    k_gui_widget_set_visible(s->ctx, s->status_tip, n == 0);
    if (n == 0) {
        al_draw_filled_rectangle(x, y, x + icon, y + icon, al_premul_rgba(0, 0, 0, 60));
        // A line one pixel thick is centred on its coordinates; the half pixel keeps it sharp and
        // inside the square.
        al_draw_rectangle(x + 0.5f, y + 0.5f, x + icon - 0.5f, y + icon - 0.5f, al_premul_rgba(120, 120, 140, 120), 1);
        g_draw_calls += 2;
        s->status_candidate = -1;
        return;
    }
    int candidate = -1;
    const StatusEffectSlot *effects[ENTITY_STATUS_MAX];
    float xy[2 * ENTITY_STATUS_MAX];
    const float mx = static_cast<float>(s->mouse_x), my = static_cast<float>(s->mouse_y);
    for (int j = 0; j < n; ++j) {
        const float top = y + static_cast<float>(COMBAT_HUD_STATUS_PITCH * j);
        effects[j] = &me->status[order[j]];
        xy[2 * j] = x, xy[2 * j + 1] = top;
        // A pointer in the gap between two squares is over neither and leaves no candidate.
        if (mx >= x && mx < x + icon && my >= top && my < top + icon) candidate = j;
    }
    combat_hud_draw_status_squares(s->font, effects, xy, n, icon, 1);
    if (candidate >= 0 && ui_util_covered_by_window_above(s->ctx, window, static_cast<float>(s->mouse_x),
                                                          static_cast<float>(s->mouse_y)))
        candidate = -1;
    const double now = k_gui_now();
    // Any change of row, also to none, starts the wait again. The candidate is a row and not an
    // effect, so the timer runs on if the effects change places under a still pointer.
    if (candidate != s->status_candidate) {
        s->status_candidate = candidate;
        s->status_candidate_since = now;
    }
    const double delay = s->ctx->style.tooltip_delay;
    // A delay of 0 or less turns these tooltips off. The row is translated back for the reader:
    // with order {2, 0}, resting on row 0 sets hovered_status to 2.
    if (delay > 0 && candidate >= 0 && now - s->status_candidate_since >= delay) s->hovered_status = order[candidate];
}

void combat_hud_draw_day_night(int window, void *user) {
    const CombatHudState *s = static_cast<const CombatHudState *>(user);
    if (!s || !s->day_night_visible || !s->ctx) return;
    const K_GUI_WINDOW *win = k_gui_get_window(s->ctx, window);
    if (!win) return;
    const float h = lighting_get_hour();
    const float cx = win->x + 35, cy = win->y + 34, r = COMBAT_HUD_WHEEL_R;
    al_draw_filled_circle(cx, cy, r, al_premul_rgba(15, 15, 40, 200));
    ++g_draw_calls;
    // Angles 0 to pi are the lower half on the screen, where the marker is from hour 6 to 18.
    fan(cx, cy, r, 0, kPi, kDaySteps, al_premul_rgba(80, 140, 200, 200));
    const float glow = kGlowDeg * kPi / 180;
    // 15 degrees are one hour of the wheel, so the two glows cover hours 5 to 6 and 18 to 19, just
    // the hours in which combat_hud_marker_kind gives 1.
    fan(cx, cy, r, -glow, 0, kGlowSteps, al_premul_rgba(200, 130, 60, 180));
    fan(cx, cy, r, kPi, kPi + glow, kGlowSteps, al_premul_rgba(200, 100, 80, 180));
    al_draw_circle(cx, cy, r, al_premul_rgba(180, 180, 200, 220), 1.5f);
    ++g_draw_calls;

    const float a = combat_hud_marker_angle(h);
    const float mx = cx + kMarkerOrbit * cosf(a), my = cy + kMarkerOrbit * sinf(a);
    switch (combat_hud_marker_kind(h)) {
        case 2:
            al_draw_filled_circle(mx, my, kMarkerR, al_map_rgb(255, 220, 50));
            al_draw_circle(mx, my, kMarkerR, al_map_rgb(255, 180, 0), 1);
            for (int k = 0; k < 8; ++k) {
                const float ra = static_cast<float>(k) * kPi / 4;
                al_draw_line(mx + 7.5f * cosf(ra), my + 7.5f * sinf(ra), mx + 10 * cosf(ra), my + 10 * sinf(ra),
                             al_premul_rgba(255, 200, 50, 200), 1);
            }
            g_draw_calls += 10;
            break;
        case 0:
            al_draw_filled_circle(mx, my, kMarkerR, al_map_rgb(220, 220, 240));
            // A disc in the colour of the night side, moved up and to the right, covers part of
            // the moon and leaves a crescent.
            al_draw_filled_circle(mx + 3, my - 2, 5, al_premul_rgba(15, 15, 40, 255));
            g_draw_calls += 2;
            break;
        default:
            al_draw_filled_circle(mx, my, kMarkerR, al_map_rgb(220, 150, 50));
            al_draw_circle(mx, my, kMarkerR, al_map_rgb(200, 120, 30), 1);
            g_draw_calls += 2;
            break;
    }
    for (int k = 0; k < 4; ++k) {
        // Ticks across the rim at hours 0, 6, 12 and 18.
        const float ta = combat_hud_marker_angle(static_cast<float>(6 * k));
        al_draw_line(cx + 27 * cosf(ta), cy + 27 * sinf(ta), cx + 31 * cosf(ta), cy + 31 * sinf(ta),
                     al_premul_rgba(200, 200, 220, 200), 1);
    }
    g_draw_calls += 4;
    if (!s->font) return;
    char text[8];
    combat_hud_clock_text(h, text, sizeof text);
    // Only bitmap drawing, such as text, may happen while the batch is held, so all the primitives
    // come before it.
    al_hold_bitmap_drawing(true);
    _draw_text(s->font, al_premul_rgba(0, 0, 0, 180), cx + 1, cy + 34, ALLEGRO_ALIGN_CENTRE, text);
    _draw_text(s->font, al_map_rgb(220, 220, 240), cx, cy + 33, ALLEGRO_ALIGN_CENTRE, text);
    al_hold_bitmap_drawing(false);
    g_draw_calls += 2;
}
