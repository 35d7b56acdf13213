/* The curve editor add-on of the GUI toolkit: a transfer curve on the unit square (tone curves,
   easing, response curves) as control points sorted by x, joined by a monotone cubic Hermite
   spline. A primary click on empty space adds a point, a drag moves one, the secondary button
   removes an inner one; the caller reads the points or evaluates the curve at any x, may replace
   the interpolation and may draw a background under the grid. A custom widget of the toolkit: its
   record belongs to the widget and is freed by the widget's destroy hook. The accessors refuse
   any widget that is not a curve editor. Main thread only. */
#pragma once

#include "k_gui.h"

#define K_GUI_CURVE_MIN_POINTS 2
#define K_GUI_CURVE_POINT_RADIUS 4.0f   /* at creation, pixels */
#define K_GUI_CURVE_PICK_FACTOR 2.5f    /* a point is picked within this many radii */
#define K_GUI_CURVE_LINE_FACTOR 0.375f  /* the curve's thickness, in point radii */
#define K_GUI_CURVE_SAMPLES 64          /* line segments of the drawn curve */
#define K_GUI_CURVE_MIN_GAP 0.0009765625f /* 2^-10: points keep at least this far apart in x */
#define K_GUI_CURVE_FLAT 1e-9           /* narrower segments and flatter secants count as none */
#define K_GUI_CURVE_TANGENT_LIMIT 3.0   /* a tangent is at most this many times its secant */

/* kind 0: a point was added or removed; 1: a point was moved. */
typedef void (*K_GUI_CURVE_CHANGE_FN)(int widget_id, int kind, void *user_data);
/* The curve's y at x for the points given (sorted by x). */
typedef float (*K_GUI_CURVE_EVAL_FN)(const float *xs, const float *ys, int count, float x, void *user_data);
/* Draws under the grid, in the widget's screen rectangle. */
typedef void (*K_GUI_CURVE_BACKGROUND_FN)(float x, float y, float w, float h, void *user_data);

struct K_GUI_CURVE;

/* The mouse hook's user data, inside the record it points back to. */
struct K_GUI_CURVE_HOOK {
    K_GUI_CTX *ctx;
    K_GUI_CURVE *curve;
};

/* Owned by the custom widget; freed with its two arrays by k_gui_curve_destroy. */
struct K_GUI_CURVE {
    int widget;
    float *xs, *ys; /* max_points each, owned; sorted by x, each in [0, 1] */
    int count;      /* 2 at creation: (0, 0) and (1, 1) */
    int max_points; /* at least 2 */
    int selected;   /* the point being dragged, -1 none */
    float point_radius;
    K_GUI_CURVE_CHANGE_FN on_change; /* may be NULL */
    void *user_data;
    K_GUI_CURVE_EVAL_FN evaluator; /* NULL: k_gui_curve_interpolate */
    void *evaluator_user_data;
    K_GUI_CURVE_BACKGROUND_FN background; /* may be NULL */
    void *background_user_data;
    K_GUI_CURVE_HOOK hook;
};

/* The widget id, or -1: a NULL ctx and a max_points below 2 are logged, memory and widget
   failures are not (everything made is freed). */
int k_gui_curve_new(K_GUI_CTX *ctx, int window, float x, float y, float w, float h, int max_points,
                    K_GUI_CURVE_CHANGE_FN on_change, void *user_data);
/* Replaces the points (each coordinate clamped, then a stable sort by x); 1, or 0 for missing
   arrays, a count outside 2 .. max_points or while a point is dragged. No callback. */
int k_gui_curve_set_points(K_GUI_CTX *ctx, int widget, const float *xs, const float *ys, int count);
/* Copies up to capacity points (NULL outputs skipped); the point count, -1 when not a curve editor. */
int k_gui_curve_get_points(K_GUI_CTX *ctx, int widget, float *xs, float *ys, int capacity);
void k_gui_curve_set_evaluator(K_GUI_CTX *ctx, int widget, K_GUI_CURVE_EVAL_FN fn, void *user_data); /* NULL: built-in */
void k_gui_curve_set_background(K_GUI_CTX *ctx, int widget, K_GUI_CURVE_BACKGROUND_FN fn, void *user_data);
void k_gui_curve_set_point_radius(K_GUI_CTX *ctx, int widget, float radius); /* only above 0 */
/* The curve at x: the evaluator's answer for x clamped to [0, 1], else the built-in interpolation;
   x itself for a NULL ctx or a widget that is not a curve editor. */
float k_gui_curve_eval(K_GUI_CTX *ctx, int widget, float x);
/* The built-in monotone cubic Hermite interpolation at x (clamped to [0, 1]); the result is in
   [0, 1]. Without points, x; left of the first point its y, right of the last the last's. */
float k_gui_curve_interpolate(const float *xs, const float *ys, int count, float x);

/* The point nearest the widget-local pixel (mx, my) within 2.5 radii (the later one on a tie), or -1. */
int k_gui_curve_pick(const K_GUI_CURVE *curve, float w, float h, float mx, float my);

/* The widget's hooks. */
void k_gui_curve_draw(K_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font, void *curve);
int k_gui_curve_on_mouse(int widget_id, K_GUI_CUSTOM_MOUSE *mouse, void *hook);
void k_gui_curve_destroy(void *curve);
