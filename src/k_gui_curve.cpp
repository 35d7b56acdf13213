/* The curve editor: see k_gui_curve.h. */
#include "k_gui_curve.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "k_gui_views.h"

namespace {

// Edits and evaluates a curve through control points held in two parallel arrays. The mouse hook
// turns pixels into unit-square coordinates and inserts, moves or removes points; selected carries
// the picked index from press to release. Every edit has to leave xs sorted, because the segment
// search, the insertion and the drag limits rely on neighbours being in order. Drawing and
// k_gui_curve_eval share curve_at, which asks the caller's evaluator if there is one and the
// built-in spline otherwise. Edits by mouse are reported to on_change, points set by the program
// are not.
float clamp01(float v) { return v > 0 ? std::min(v, 1.0f) : 0.0f; /* NaN lands on 0 */ }

K_GUI_CURVE *curve_of(K_GUI_CTX *ctx, int widget) {
    return static_cast<K_GUI_CURVE *>(k_gui_custom_user_data(ctx, widget, k_gui_curve_draw));
}

/* The secant of the segment from point a to point a + 1, or fallback when it is too narrow. */
double secant_or(const float *xs, const float *ys, int a, double fallback) {
    // Both coordinates are widened before subtracting, so close points lose no digits. The caller
    // must make sure that a + 1 is still a point.
    const double dx = static_cast<double>(xs[a + 1]) - xs[a];
    return dx > K_GUI_CURVE_FLAT ? (static_cast<double>(ys[a + 1]) - ys[a]) / dx : fallback;
}

void changed(K_GUI_CURVE *curve, int widget_id, int kind) {
    if (curve->on_change) curve->on_change(widget_id, kind, curve->user_data);
}

float curve_at(const K_GUI_CURVE *curve, float x) {
    // The evaluator receives x already clamped, but its answer is passed on as it is; the built-in
    // interpolation clamps both itself.
    return curve->evaluator ? curve->evaluator(curve->xs, curve->ys, curve->count, clamp01(x), curve->evaluator_user_data)
                            : k_gui_curve_interpolate(curve->xs, curve->ys, curve->count, x);
}

/* A primary press at the unit-square point (ux, uy): picks a point, else inserts one where there
   is room between two points. */
void primary_press(K_GUI_CURVE *curve, int widget_id, int picked, float ux, float uy) {
    // A press that neither picks nor inserts leaves -1 here, so the drag that follows does
    // nothing.
    curve->selected = picked;
    if (picked >= 0 || curve->count >= curve->max_points) return;
    int at = 0;
    while (at < curve->count && curve->xs[at] < ux) at++;
    // A press at or left of the first point, or right of the last, inserts nothing, so the end
    // points stay the ends.
    if (at == 0 || at == curve->count) return;
    // With a point at 0.5, a press at 0.5005 is refused: 0.0005 is less than the gap of about
    // 0.00098.
    if (ux - curve->xs[at - 1] < K_GUI_CURVE_MIN_GAP || curve->xs[at] - ux < K_GUI_CURVE_MIN_GAP) return;
    // Shifts the points from at onwards one place up; with 3 points and at = 1, entries 1 and 2
    // move to 2 and 3. The ranges overlap, hence memmove, and the max_points check above
    // guarantees the room.
    const size_t tail = static_cast<size_t>(curve->count - at) * sizeof(float);
    memmove(curve->xs + at + 1, curve->xs + at, tail);
    memmove(curve->ys + at + 1, curve->ys + at, tail);
    curve->xs[at] = ux;
    curve->ys[at] = uy;
    curve->count++;
    // Selecting the new point lets the same press go on to drag it.
    curve->selected = at;
    changed(curve, widget_id, 0);
}

// An end point moves only in y; an inner one also moves in x but cannot pass its neighbours, which
// keeps xs sorted without a new sort. Between neighbours at 0.25 and 0.5, x is held within
// 0.2509765625 to 0.4990234375.
void drag_selected(K_GUI_CURVE *curve, int widget_id, float ux, float uy) {
    const int s = curve->selected;
    curve->ys[s] = uy;
    if (s > 0 && s < curve->count - 1) {
        const float lo = curve->xs[s - 1] + K_GUI_CURVE_MIN_GAP, hi = curve->xs[s + 1] - K_GUI_CURVE_MIN_GAP;
        /* Neighbours closer than twice the gap (possible through k_gui_curve_set_points) leave no
           room: the point keeps its x. */
        if (lo <= hi) curve->xs[s] = std::clamp(ux, lo, hi);
    }
    changed(curve, widget_id, 1);
}

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* Interpolation                                                                               */

float k_gui_curve_interpolate(const float *xs, const float *ys, int count, float x_in) {
    const float xc = clamp01(x_in);
    if (!xs || !ys || count < 1) return xc;
    if (count == 1 || xc <= xs[0]) return clamp01(ys[0]);
    if (xc >= xs[count - 1]) return clamp01(ys[count - 1]);
    // Finds the first segment whose right end is not below x, stopping at the last one so that i +
    // 1 stays valid. Points sharing an x make a step: with xs 0, 0.5, 0.5, 1, x = 0.5 takes the
    // second point's y, and anything just above it starts from the third.
    int i = 0;
    while (i < count - 2 && !(xc <= xs[i + 1])) i++;
    const double x0 = xs[i], y0 = ys[i], x1 = xs[i + 1], y1 = ys[i + 1], dx = x1 - x0;
    if (dx <= K_GUI_CURVE_FLAT) return clamp01(ys[i]);
    const double d = (y1 - y0) / dx;
    // A segment at either end has no neighbour there and uses its own secant, so its outer tangent
    // equals d.
    const double dl = i > 0 ? secant_or(xs, ys, i - 1, d) : d;
    const double dr = i + 2 < count ? secant_or(xs, ys, i + 1, d) : d;
    const bool flat = std::fabs(d) <= K_GUI_CURVE_FLAT;
    /* At most three times the secant: with both tangents so limited the segment stays monotone. */
    auto limited = [d](double m) { return m / d > K_GUI_CURVE_TANGENT_LIMIT ? K_GUI_CURVE_TANGENT_LIMIT * d : m; };
    double m0 = 0, m1 = 0;
    // A tangent is the mean of the two secants meeting at its point, or 0 where they differ in
    // sign or one is 0, so that peaks are not overshot. For (0, 0), (0.5, 1), (1, 0) the first
    // segment has d = 2 and dr = -2, giving m0 = 2 and m1 = 0; at x = 0.25 the result is 0.5 +
    // 0.125 = 0.625.
    if (dl * d <= 0) {
        // The flat test comes before limited, which divides by d.
        m1 = dr * d > 0 && !flat ? limited((dr + d) / 2) : 0;
    } else if (flat) {
        m0 = m1 = 0;
    } else if (dr * d <= 0) {
        m0 = limited((dl + d) / 2);
    } else {
        m0 = limited((dl + d) / 2);
        m1 = limited((dr + d) / 2);
    }
    // t runs from 0 to 1 over the segment, so the tangents, which are slopes in x, are multiplied
    // by dx below.
    const double t = (xc - x0) / dx, t2 = t * t, t3 = t2 * t;
    const double y = (2 * t3 - 3 * t2 + 1) * y0 + (t3 - 2 * t2 + t) * dx * m0 + (3 * t2 - 2 * t3) * y1 +
                     (t3 - t2) * dx * m1;
    return clamp01(static_cast<float>(y));
}

/* ------------------------------------------------------------------------------------------ */
/* The widget                                                                                  */

int k_gui_curve_new(K_GUI_CTX *ctx, int window, float x, float y, float w, float h, int max_points,
                    K_GUI_CURVE_CHANGE_FN on_change, void *user_data) {
    __k_assert(ctx, return -1);
    if (max_points < K_GUI_CURVE_MIN_POINTS) {
        k_log(LOG_ERR, "curve editor: max_points %d, needs 2 or more", max_points);
        return -1;
    }
    auto *curve = static_cast<K_GUI_CURVE *>(calloc(1, sizeof(K_GUI_CURVE)));
    if (!curve) return -1;
    curve->xs = static_cast<float *>(calloc(static_cast<size_t>(max_points), sizeof(float)));
    curve->ys = static_cast<float *>(calloc(static_cast<size_t>(max_points), sizeof(float)));
    curve->max_points = max_points;
    curve->count = 2;
    curve->selected = -1;
    curve->point_radius = K_GUI_CURVE_POINT_RADIUS;
    curve->on_change = on_change;
    curve->user_data = user_data;
    curve->hook = {ctx, curve};
    // The widget is made only when both arrays exist; a failed allocation takes the same cleanup
    // path as a failed widget.
    curve->widget = curve->xs && curve->ys ? k_gui_add_custom(ctx, window, x, y, w, h, k_gui_curve_draw, curve) : -1;
    if (curve->widget < 0) {
        // Copes with a missing array, as free accepts null. The destroy hook is attached only
        // further down, so nothing is freed twice.
        k_gui_curve_destroy(curve);
        return -1;
    }
    // The first point (0, 0) comes from calloc; index 1 exists because max_points is at least 2.
    curve->xs[1] = curve->ys[1] = 1.0f;
    k_gui_custom_set_mouse(ctx, curve->widget, k_gui_curve_on_mouse, &curve->hook);
    k_gui_custom_set_destroy(ctx, curve->widget, k_gui_curve_destroy);
    return curve->widget;
}

int k_gui_curve_set_points(K_GUI_CTX *ctx, int widget, const float *xs, const float *ys, int count) {
    K_GUI_CURVE *curve = curve_of(ctx, widget);
    // Replacing the points during a drag would leave selected pointing at some other point, so
    // that is refused.
    if (!curve || !xs || !ys || count < K_GUI_CURVE_MIN_POINTS || count > curve->max_points || curve->selected >= 0)
        return 0;
    for (int i = 0; i < count; i++) {
        /* Stable insertion: a point goes behind every point whose x is not above its own. */
        const float px = clamp01(xs[i]), py = clamp01(ys[i]);
        int at = i;
        // The strict comparison keeps equal x values in the order given: 0.5, 0.2, 0.5 becomes
        // 0.2, 0.5, 0.5 with the third input last. No minimum gap is enforced here.
        while (at > 0 && curve->xs[at - 1] > px) {
            curve->xs[at] = curve->xs[at - 1];
            curve->ys[at] = curve->ys[at - 1];
            at--;
        }
        curve->xs[at] = px;
        curve->ys[at] = py;
    }
    curve->count = count;
    k_gui_request_redraw(ctx);
    return 1;
}

int k_gui_curve_get_points(K_GUI_CTX *ctx, int widget, float *xs, float *ys, int capacity) {
    const K_GUI_CURVE *curve = curve_of(ctx, widget);
    if (!curve) return -1;
    // A capacity of 0 or less copies nothing, yet the full count is returned, so a caller can ask
    // for the size first.
    const int n = std::clamp(capacity, 0, curve->count);
    if (xs) std::copy(curve->xs, curve->xs + n, xs);
    if (ys) std::copy(curve->ys, curve->ys + n, ys);
    return curve->count;
}

void k_gui_curve_set_evaluator(K_GUI_CTX *ctx, int widget, K_GUI_CURVE_EVAL_FN fn, void *user_data) {
    K_GUI_CURVE *curve = curve_of(ctx, widget);
    if (!curve) return;
    curve->evaluator = fn;
    curve->evaluator_user_data = fn ? user_data : nullptr;
    k_gui_request_redraw(ctx);
}

void k_gui_curve_set_background(K_GUI_CTX *ctx, int widget, K_GUI_CURVE_BACKGROUND_FN fn, void *user_data) {
    K_GUI_CURVE *curve = curve_of(ctx, widget);
    if (!curve) return;
    curve->background = fn;
    curve->background_user_data = fn ? user_data : nullptr;
    k_gui_request_redraw(ctx);
}

void k_gui_curve_set_point_radius(K_GUI_CTX *ctx, int widget, float radius) {
    K_GUI_CURVE *curve = curve_of(ctx, widget);
    // The negated test refuses NaN too. The radius also sets the pick distance and the thickness
    // of the curve.
    if (!curve || !(radius > 0)) return;
    curve->point_radius = radius;
    k_gui_request_redraw(ctx);
}

float k_gui_curve_eval(K_GUI_CTX *ctx, int widget, float x) {
    const K_GUI_CURVE *curve = curve_of(ctx, widget);
    return curve ? curve_at(curve, x) : x;
}

int k_gui_curve_pick(const K_GUI_CURVE *curve, float w, float h, float mx, float my) {
    if (!curve) return -1;
    const float reach = K_GUI_CURVE_PICK_FACTOR * curve->point_radius;
    // The search starts from the squared reach, so points farther away never qualify; a radius of
    // 4 gives 10 pixels, or 100 squared.
    float best = reach * reach;
    int picked = -1;
    for (int i = 0; i < curve->count; i++) {
        const float dx = curve->xs[i] * w - mx, dy = (1 - curve->ys[i]) * h - my;
        const float d2 = dx * dx + dy * dy;
        // On equal distance the later point wins, which is also the one drawn on top.
        if (d2 <= best) {
            best = d2;
            picked = i;
        }
    }
    return picked;
}

void k_gui_curve_draw(K_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *, void *data) {
    const auto *curve = static_cast<const K_GUI_CURVE *>(data);
    if (!widget || !curve) return;
    const float w = widget->w, h = widget->h;
    const K_GUI_THEME &theme = widget->theme;
    // Later shapes cover earlier ones, so the order matters: fill, background, grid, curve, then
    // points.
    al_draw_filled_rectangle(x, y, x + w, y + h, theme.bg_normal);
    if (curve->background) curve->background(x, y, w, h, curve->background_user_data);
    for (float q : {0.25f, 0.5f, 0.75f}) {
        al_draw_line(x + q * w, y, x + q * w, y + h, theme.border_normal, 1.0f);
        al_draw_line(x, y + q * h, x + w, y + q * h, theme.border_normal, 1.0f);
    }
    // The diagonal is the line y = x, which the two points at creation also give.
    al_draw_line(x, y + h, x + w, y, theme.border_normal, 1.0f);
    al_draw_rectangle(x + 0.5f, y + 0.5f, x + w - 0.5f, y + h - 0.5f, theme.border_normal, 1.0f);
    const float thickness = curve->point_radius * K_GUI_CURVE_LINE_FACTOR;
    float px = x, py = y + (1 - curve_at(curve, 0)) * h;
    // Samples lie at multiples of 1/64, so a control point between two of them may sit slightly
    // off the drawn line.
    for (int k = 1; k <= K_GUI_CURVE_SAMPLES; k++) {
        const float u = static_cast<float>(k) / K_GUI_CURVE_SAMPLES;
        const float nx = x + u * w, ny = y + (1 - curve_at(curve, u)) * h;
        al_draw_line(px, py, nx, ny, theme.text_normal, thickness);
        px = nx;
        py = ny;
    }
    for (int i = 0; i < curve->count; i++) {
        const float cx = x + curve->xs[i] * w, cy = y + (1 - curve->ys[i]) * h;
        al_draw_filled_circle(cx, cy, curve->point_radius, theme.text_normal);
        al_draw_circle(cx, cy, curve->point_radius, theme.bg_normal, 1.0f);
    }
}

int k_gui_curve_on_mouse(int widget_id, K_GUI_CUSTOM_MOUSE *mouse, void *data) {
    const auto *hook = static_cast<const K_GUI_CURVE_HOOK *>(data);
    if (!hook || !hook->ctx || !hook->curve || !mouse) return 0;
    K_GUI_CTX *ctx = hook->ctx;
    K_GUI_CURVE *curve = hook->curve;
    const K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, widget_id);
    if (!wgt || !(wgt->w > 0) || !(wgt->h > 0)) return 0;
    const float w = wgt->w, h = wgt->h;
    // Flips y to point up and clamps, so a drag outside the widget holds the point at its edge. In
    // a 200 by 100 widget, pixel (50, 25) becomes (0.25, 0.75).
    const float ux = clamp01(mouse->x / w), uy = clamp01(1 - mouse->y / h);
    switch (mouse->kind) {
        case K_GUI_MOUSE_DOWN: {
            const int picked = k_gui_curve_pick(curve, w, h, mouse->x, mouse->y);
            if (mouse->button == 2) {
                // The first and last points cannot be removed, so the count never drops below 2
                // here.
                if (picked > 0 && picked < curve->count - 1) {
                    // The points behind the removed one move down a place; there is at least one,
                    // as the last point is never removed.
                    const size_t tail = static_cast<size_t>(curve->count - picked - 1) * sizeof(float);
                    memmove(curve->xs + picked, curve->xs + picked + 1, tail);
                    memmove(curve->ys + picked, curve->ys + picked + 1, tail);
                    curve->count--;
                    if (curve->selected >= curve->count) curve->selected = -1;
                    changed(curve, widget_id, 0);
                    k_gui_request_redraw(ctx);
                }
                return 1;
            }
            if (mouse->button != 1) return 0;
            primary_press(curve, widget_id, picked, ux, uy);
            k_gui_request_redraw(ctx);
            return 1;
        }
        case K_GUI_MOUSE_DRAG:
            if (curve->selected < 0 || curve->selected >= curve->count) return 0;
            drag_selected(curve, widget_id, ux, uy);
            k_gui_request_redraw(ctx);
            return 1;
        // Ending the selection lets k_gui_curve_set_points work again. No callback runs, so
        // on_change does not hear of the release.
        case K_GUI_MOUSE_UP: curve->selected = -1; return 1;
        default: return 0;
    }
}

// Serves both as the widget's destroy hook and as the cleanup of a failed creation. The arrays go
// first, since their pointers are stored in the record.
void k_gui_curve_destroy(void *data) {
    auto *curve = static_cast<K_GUI_CURVE *>(data);
    if (!curve) return;
    free(curve->xs);
    free(curve->ys);
    free(curve);
}
