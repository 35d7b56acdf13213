/* The colour wheel add-on of the GUI toolkit: a disc on which the user drags a marker, reporting a
   point (x, y) of the unit disc, y pointing up. With the built-in colouring the disc is an HSV
   hue-saturation wheel at full value (hue from the angle, saturation from the radius); a caller
   may colour the disc with any function and use it for any pair of values in a disc. A custom
   widget of the toolkit: its record belongs to the widget and is freed by the widget's destroy
   hook. The accessors refuse any widget that is not a colour wheel. Main thread only. */
#pragma once

#include <allegro5/allegro_primitives.h>

#include "k_gui.h"

#define K_GUI_COLORWHEEL_RINGS 8
#define K_GUI_COLORWHEEL_SECTORS 48
#define K_GUI_COLORWHEEL_CELL_VERTICES 6 /* two triangles per ring-sector cell */
#define K_GUI_COLORWHEEL_VERTICES (K_GUI_COLORWHEEL_RINGS * K_GUI_COLORWHEEL_SECTORS * K_GUI_COLORWHEEL_CELL_VERTICES)
#define K_GUI_COLORWHEEL_RIM_INSET 2.0f     /* the disc's radius is half the smaller side less this */
#define K_GUI_COLORWHEEL_MARKER_MIN_R 3.0f  /* marker radius: at least this, */
#define K_GUI_COLORWHEEL_MARKER_FRACTION 0.07f /* else this fraction of the disc's radius */
#define K_GUI_COLORWHEEL_MARKER_OUTLINE 1.5f

/* The wheel reports: changing 1 while a drag moves the marker, 0 when a drag or a reset ends. */
typedef void (*K_GUI_COLORWHEEL_CHANGE_FN)(int widget_id, int changing, void *user_data);
/* The disc's colour at a point of the unit disc. */
typedef void (*K_GUI_COLORWHEEL_COLOR_FN)(ALLEGRO_COLOR *out, float x, float y, void *user_data);

struct K_GUI_COLORWHEEL;

/* A point of the unit disc, or of the widget in pixels. */
struct K_GUI_COLORWHEEL_POINT {
    float x, y;
};

/* The mouse hook's user data, inside the record it points back to. */
struct K_GUI_COLORWHEEL_HOOK {
    K_GUI_CTX *ctx;
    K_GUI_COLORWHEEL *wheel;
};

/* Owned by the custom widget; freed by k_gui_colorwheel_destroy when the widget goes. */
struct K_GUI_COLORWHEEL {
    K_GUI_COLORWHEEL_POINT value; /* in the unit disc; (0, 0) at creation */
    int dragging;
    K_GUI_COLORWHEEL_CHANGE_FN on_change; /* may be NULL */
    void *user_data;
    K_GUI_COLORWHEEL_COLOR_FN color_fn; /* k_gui_colorwheel_default_color by default */
    void *color_user_data;
    double last_click_time;                /* toolkit clock; 0: no click to pair with */
    K_GUI_COLORWHEEL_POINT last_click_pos; /* widget pixels */
    K_GUI_COLORWHEEL_HOOK hook;
};

/* The widget id, or -1 (a NULL ctx is logged; memory and widget failures are not). */
int k_gui_colorwheel_new(K_GUI_CTX *ctx, int window, float x, float y, float w, float h,
                         K_GUI_COLORWHEEL_CHANGE_FN on_change, void *user_data);
/* Sets the value, brought onto the unit circle when longer than 1; no callback. 0 (and no change)
   during a drag or for a widget that is not a colour wheel. */
int k_gui_colorwheel_set(K_GUI_CTX *ctx, int widget, float x, float y);
int k_gui_colorwheel_get(K_GUI_CTX *ctx, int widget, float *x, float *y); /* 1; NULL outputs skipped */
void k_gui_colorwheel_set_color_fn(K_GUI_CTX *ctx, int widget, K_GUI_COLORWHEEL_COLOR_FN fn,
                                   void *user_data); /* NULL: the default, without user data */
/* Hue atan2(y, x) in degrees in [0, 360), saturation min(1, length), value 1. */
void k_gui_colorwheel_default_color(ALLEGRO_COLOR *out, float x, float y, void *user_data);

/* The disc's radius for a widget of that size: max(1, half the smaller side less 2). */
float k_gui_colorwheel_radius(float w, float h);
/* The 2304 vertices of the disc, cell by cell, each cell two triangles (corners 0, 1, 2 and 0, 2, 3),
   centred on (cx, cy) with radius r, coloured by fn. */
void k_gui_colorwheel_vertices(ALLEGRO_VERTEX *out, float cx, float cy, float r, K_GUI_COLORWHEEL_COLOR_FN fn,
                               void *user_data);

/* The widget's hooks. */
void k_gui_colorwheel_draw(K_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font, void *wheel);
int k_gui_colorwheel_on_mouse(int widget_id, K_GUI_CUSTOM_MOUSE *mouse, void *hook);
void k_gui_colorwheel_destroy(void *wheel);
