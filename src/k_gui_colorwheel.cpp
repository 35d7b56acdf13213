/* The colour wheel: see k_gui_colorwheel.h. */
#include "k_gui_colorwheel.h"

#include <allegro5/allegro_color.h>
#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "k_gui_views.h"

namespace {

// Shows a coloured disc with a marker and turns presses and drags on it into a point of the unit
// disc. Creation allocates one record, gives it to a custom widget and attaches the mouse and
// destroy hooks. The accessors and the draw hook work on that record directly, while the mouse
// hook reaches it through the small hook struct stored inside it. Mouse input ends in
// set_from_point or reset, which store the value, report it and ask for a redraw; a value set by
// the program is stored without a report. The dragging flag ties press, drag and release together.
K_GUI_COLORWHEEL *wheel_of(K_GUI_CTX *ctx, int widget) {
    return static_cast<K_GUI_COLORWHEEL *>(k_gui_custom_user_data(ctx, widget, k_gui_colorwheel_draw));
}

/* Scaled back onto the unit circle when longer than 1. */
K_GUI_COLORWHEEL_POINT onto_disc(float x, float y) {
    // Dividing both parts by the length keeps the direction, and so the hue: (3, 4) has length 5
    // and becomes (0.6, 0.8). The division happens only above 1, so the centre is no special case.
    const float len = std::sqrt(x * x + y * y);
    return len > 1 ? K_GUI_COLORWHEEL_POINT{x / len, y / len} : K_GUI_COLORWHEEL_POINT{x, y};
}

void report(K_GUI_COLORWHEEL *wheel, int widget_id, int changing) {
    if (wheel->on_change) wheel->on_change(widget_id, changing, wheel->user_data);
}

// Reports 0, not 1, because a reset is a finished change with no drag behind it. The dragging flag
// is left to the caller.
void reset(K_GUI_CTX *ctx, K_GUI_COLORWHEEL *wheel, int widget_id) {
    wheel->value = {0, 0};
    report(wheel, widget_id, 0);
    k_gui_request_redraw(ctx);
}

// Inverse of the mapping in k_gui_colorwheel_draw, with y flipped to point up. In a 104 by 104
// widget the radius is 50 and the centre (52, 52), so pixel (77, 27) gives (0.5, 0.5). A pointer
// beyond the rim is held on the rim in its direction.
void set_from_point(K_GUI_CTX *ctx, K_GUI_COLORWHEEL *wheel, int widget_id, const K_GUI_WIDGET *wgt, float px,
                    float py) {
    const float r = k_gui_colorwheel_radius(wgt->w, wgt->h);
    wheel->value = onto_disc((px - wgt->w * 0.5f) / r, (wgt->h * 0.5f - py) / r);
    wheel->dragging = 1;
    report(wheel, widget_id, 1);
    k_gui_request_redraw(ctx);
}

/* A press of the primary button; a second one close enough in time and place resets the wheel. */
void primary_press(K_GUI_CTX *ctx, K_GUI_COLORWHEEL *wheel, int widget_id, const K_GUI_WIDGET *wgt, float px, float py) {
    const double now = k_gui_now();
    const float dx = px - wheel->last_click_pos.x, dy = py - wheel->last_click_pos.y;
    const float radius = static_cast<float>(ctx->double_click_radius);
    // A double_click_time of zero or less turns the double click off. The distance is compared
    // squared, which spares a square root.
    if (wheel->last_click_time > 0 && ctx->double_click_time > 0 && now - wheel->last_click_time <= ctx->double_click_time &&
        dx * dx + dy * dy <= radius * radius) {
        // Forgetting the click makes a third quick press start a new pair instead of resetting
        // again.
        wheel->last_click_time = 0;
        // With the flag cleared before the report, drags up to the release are ignored, the
        // release reports nothing more, and the callback may already call k_gui_colorwheel_set.
        wheel->dragging = 0;
        reset(ctx, wheel, widget_id);
        return;
    }
    wheel->last_click_time = now;
    wheel->last_click_pos = {px, py};
    set_from_point(ctx, wheel, widget_id, wgt, px, py);
}

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* Geometry and colour                                                                         */

float k_gui_colorwheel_radius(float w, float h) {
    // A 200 by 100 widget gives 50 - 2 = 48. The floor of 1 takes over when the smaller side is
    // under 6 pixels and keeps the division in set_from_point away from zero.
    return std::max(1.0f, 0.5f * std::min(w, h) - K_GUI_COLORWHEEL_RIM_INSET);
}

void k_gui_colorwheel_default_color(ALLEGRO_COLOR *out, float x, float y, void *) {
    if (!out) return;
    float hue = std::atan2(y, x) * 180.0f / std::numbers::pi_v<float>;
    // atan2 answers in -180 to 180 degrees; straight down, (0, -1), gives -90 and becomes 270.
    if (hue < 0) hue += 360.0f;
    // Rounding in cos and sin can put a rim point slightly past length 1, hence the limit.
    const float saturation = std::min(1.0f, std::sqrt(x * x + y * y));
    float r = 0, g = 0, b = 0;
    al_color_hsv_to_rgb(hue, saturation, 1.0f, &r, &g, &b);
    *out = al_map_rgb_f(r, g, b);
}

// The caller's array must hold K_GUI_COLORWHEEL_VERTICES entries.
void k_gui_colorwheel_vertices(ALLEGRO_VERTEX *out, float cx, float cy, float r, K_GUI_COLORWHEEL_COLOR_FN fn,
                               void *user_data) {
    if (!out) return;
    if (!fn) {
        fn = k_gui_colorwheel_default_color;
        user_data = nullptr;
    }
    /* Every corner is shared by up to four cells: its position and colour are computed once. The
       last sector's second angle is 2 pi itself, not 0 again, as a cell-by-cell drawing has it. */
    constexpr int RADII = K_GUI_COLORWHEEL_RINGS + 1, ANGLES = K_GUI_COLORWHEEL_SECTORS + 1;
    // 9 radii by 49 angles are 441 corners, so fn runs 441 times instead of once for each of the
    // 2304 vertices.
    ALLEGRO_VERTEX corner[RADII][ANGLES];
    for (int k = 0; k < RADII; k++) {
        // Radius 0 is the centre for each angle, so the innermost cells have one triangle without
        // area; they are kept so that the vertex count stays fixed.
        const float rho = static_cast<float>(k) / K_GUI_COLORWHEEL_RINGS;
        for (int j = 0; j < ANGLES; j++) {
            const float theta = static_cast<float>(j) * 2.0f * std::numbers::pi_v<float> / K_GUI_COLORWHEEL_SECTORS;
            const float ux = std::cos(theta) * rho, uy = std::sin(theta) * rho;
            ALLEGRO_COLOR c;
            // fn must write its output, as c has no value before the call.
            fn(&c, ux, uy, user_data);
            corner[k][j] = ALLEGRO_VERTEX{cx + ux * r, cy - uy * r, 0, 0, 0, c};
        }
    }
    ALLEGRO_VERTEX *v = out;
    for (int k = 0; k < K_GUI_COLORWHEEL_RINGS; k++) {
        for (int j = 0; j < K_GUI_COLORWHEEL_SECTORS; j++) {
            // c0 and c3 lie on the inner ring, c1 and c2 on the outer one; both triangles share
            // the diagonal from c0 to c2.
            const ALLEGRO_VERTEX &c0 = corner[k][j], &c1 = corner[k + 1][j], &c2 = corner[k + 1][j + 1],
                                 &c3 = corner[k][j + 1];
            *v++ = c0;
            *v++ = c1;
            *v++ = c2;
            *v++ = c0;
            *v++ = c2;
            *v++ = c3;
        }
    }
}

/* ------------------------------------------------------------------------------------------ */
/* The widget                                                                                  */

int k_gui_colorwheel_new(K_GUI_CTX *ctx, int window, float x, float y, float w, float h,
                         K_GUI_COLORWHEEL_CHANGE_FN on_change, void *user_data) {
    __k_assert(ctx, return -1);
    // Zeroed memory is the wanted start: marker at the centre, no drag and no earlier click.
    auto *wheel = static_cast<K_GUI_COLORWHEEL *>(calloc(1, sizeof(K_GUI_COLORWHEEL)));
    if (!wheel) return -1;
    wheel->on_change = on_change;
    wheel->user_data = user_data;
    wheel->color_fn = k_gui_colorwheel_default_color;
    // The mouse hook gets a single data pointer but needs the context too, so both travel in this
    // struct, which lives as long as the record.
    wheel->hook = {ctx, wheel};
    const int id = k_gui_add_custom(ctx, window, x, y, w, h, k_gui_colorwheel_draw, wheel);
    if (id < 0) {
        // The destroy hook is not attached yet, so the record must be freed here.
        free(wheel);
        return -1;
    }
    k_gui_custom_set_mouse(ctx, id, k_gui_colorwheel_on_mouse, &wheel->hook);
    k_gui_custom_set_destroy(ctx, id, k_gui_colorwheel_destroy);
    return id;
}

int k_gui_colorwheel_set(K_GUI_CTX *ctx, int widget, float x, float y) {
    K_GUI_COLORWHEEL *wheel = wheel_of(ctx, widget);
    // While the user drags, the pointer owns the value; a program's write would make the marker
    // jump.
    if (!wheel || wheel->dragging) return 0;
    wheel->value = onto_disc(x, y);
    k_gui_request_redraw(ctx);
    return 1;
}

int k_gui_colorwheel_get(K_GUI_CTX *ctx, int widget, float *x, float *y) {
    const K_GUI_COLORWHEEL *wheel = wheel_of(ctx, widget);
    if (!wheel) return 0;
    if (x) *x = wheel->value.x;
    if (y) *y = wheel->value.y;
    return 1;
}

void k_gui_colorwheel_set_color_fn(K_GUI_CTX *ctx, int widget, K_GUI_COLORWHEEL_COLOR_FN fn, void *user_data) {
    K_GUI_COLORWHEEL *wheel = wheel_of(ctx, widget);
    if (!wheel) return;
    wheel->color_fn = fn ? fn : k_gui_colorwheel_default_color;
    wheel->color_user_data = fn ? user_data : nullptr;
    k_gui_request_redraw(ctx);
}

void k_gui_colorwheel_draw(K_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *, void *data) {
    const auto *wheel = static_cast<const K_GUI_COLORWHEEL *>(data);
    if (!widget || !wheel) return;
    const float cx = x + widget->w * 0.5f, cy = y + widget->h * 0.5f;
    const float r = k_gui_colorwheel_radius(widget->w, widget->h);
    /* The 384 cells as one triangle list: the same triangles, so the same pixels, in one call. */
    static ALLEGRO_VERTEX vertices[K_GUI_COLORWHEEL_VERTICES]; /* main thread only, like the toolkit */
    // Rebuilt on each draw, since position, size or colouring may have changed since the last one.
    k_gui_colorwheel_vertices(vertices, cx, cy, r, wheel->color_fn, wheel->color_user_data);
    al_draw_prim(vertices, nullptr, nullptr, 0, K_GUI_COLORWHEEL_VERTICES, ALLEGRO_PRIM_TRIANGLE_LIST);
    const ALLEGRO_COLOR border = widget->theme.border_normal;
    al_draw_circle(cx, cy, r, border, 1.0f);
    al_draw_line(cx - r, cy, cx + r, cy, border, 1.0f);
    al_draw_line(cx, cy - r, cx, cy + r, border, 1.0f);
    const float mx = cx + wheel->value.x * r, my = cy - wheel->value.y * r;
    // At radius 48 the marker's radius is 3.36; at radius 40 the fraction gives 2.8 and the
    // minimum of 3 applies.
    const float mr = std::max(K_GUI_COLORWHEEL_MARKER_MIN_R, K_GUI_COLORWHEEL_MARKER_FRACTION * r);
    al_draw_filled_circle(mx, my, mr, widget->theme.text_normal);
    al_draw_circle(mx, my, mr, widget->theme.bg_normal, K_GUI_COLORWHEEL_MARKER_OUTLINE);
}

int k_gui_colorwheel_on_mouse(int widget_id, K_GUI_CUSTOM_MOUSE *mouse, void *data) {
    const auto *hook = static_cast<const K_GUI_COLORWHEEL_HOOK *>(data);
    if (!hook || !hook->ctx || !hook->wheel || !mouse) return 0;
    K_GUI_CTX *ctx = hook->ctx;
    K_GUI_COLORWHEEL *wheel = hook->wheel;
    const K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, widget_id);
    // Written as a negated comparison so that a NaN size is refused as well.
    if (!wgt || !(wgt->w > 0) || !(wgt->h > 0)) return 0;
    switch (mouse->kind) {
        case K_GUI_MOUSE_DOWN:
            if (mouse->button == 2) {
                reset(ctx, wheel, widget_id);
                return 1;
            }
            if (mouse->button != 1) return 0;
            primary_press(ctx, wheel, widget_id, wgt, mouse->x, mouse->y);
            return 1;
        case K_GUI_MOUSE_DRAG:
            // Only a primary press that did not reset the wheel sets the flag, so other drags are
            // left unused.
            if (!wheel->dragging) return 0;
            set_from_point(ctx, wheel, widget_id, wgt, mouse->x, mouse->y);
            return 1;
        case K_GUI_MOUSE_UP:
            if (!wheel->dragging) return 0;
            // Cleared before the report so that the callback can set a new value. The release
            // position is not read: the value stays that of the last press or drag.
            wheel->dragging = 0;
            report(wheel, widget_id, 0);
            return 1;
        default: return 0;
    }
}

void k_gui_colorwheel_destroy(void *wheel) { free(wheel); }
