/* The colour picker add-on of the GUI toolkit: a ready-made pop-up window with a caption, a swatch
   of the current colour over a checkerboard, four sliders (red, green, blue, alpha, 0 to 255) and
   a Close button; every slider move reaches the caller's callback at once (no OK, no Cancel).
   Also the swatch painter on its own, the "#RRGGBBAA" formatter and an eyedropper mouse cursor
   drawn at run time. The caller owns the K_GUI_COLOR_PICKER record; its window and widgets live
   in the GUI context until k_gui_color_picker_free removes them. Main thread only. */
#pragma once

#include <cstddef>

#include "k_gui.h"

/* Window layout, in pixels before the scale. */
#define K_GUI_COLOR_PICKER_W 300.0f
#define K_GUI_COLOR_PICKER_MARGIN 10.0f
#define K_GUI_COLOR_PICKER_LABEL_H 18.0f
#define K_GUI_COLOR_PICKER_SLIDER_H 24.0f
#define K_GUI_COLOR_PICKER_SWATCH_H 48.0f
#define K_GUI_COLOR_PICKER_CONTENT_H 298.0f
#define K_GUI_COLOR_PICKER_BUTTON_W 90.0f
#define K_GUI_COLOR_PICKER_CHANNELS 4
#define K_GUI_COLOR_HEX_SIZE 10 /* "#RRGGBBAA" and a NUL */

#define K_GUI_SWATCH_CELL 6.0f          /* checkerboard cell side */
#define K_GUI_SWATCH_LIGHT 0.8f         /* grey of a cell whose row plus column is odd */
#define K_GUI_SWATCH_DARK 0.55f         /* grey of the others */
#define K_GUI_SWATCH_OUTLINE_ALPHA 160  /* of 255, black */

#define K_GUI_EYEDROPPER_UNITS 32.0f /* the drawing's coordinates run over this many units */
#define K_GUI_EYEDROPPER_MIN_SIDE 16 /* smallest cursor side, pixels */

struct K_GUI_COLOR_PICKER;

/* Called after every slider move with the colour, the user data and the picker. */
typedef void (*K_GUI_COLOR_PICKER_FN)(const float rgba[4], void *user_data, K_GUI_COLOR_PICKER *picker);

/* Owned by the caller of k_gui_color_picker_new; the window and widgets belong to the context. */
struct K_GUI_COLOR_PICKER {
    K_GUI_CTX *ctx; /* borrowed */
    int window;
    int title_label;
    int swatch;
    int channel_labels[K_GUI_COLOR_PICKER_CHANNELS]; /* red, green, blue, alpha */
    int sliders[K_GUI_COLOR_PICKER_CHANNELS];
    int close_button;
    float rgba[4];  /* each in [0, 1] */
    int updating;   /* 1 while opening moves the sliders: their callbacks do nothing */
    K_GUI_COLOR_PICKER_FN callback; /* may be NULL; cleared when closed */
    void *user_data;
};

/* The picker. NULL title: "Colour"; scale not above 0: 1. The window starts hidden, white. NULL
   without ctx, memory or any of its widgets (logged). */
K_GUI_COLOR_PICKER *k_gui_color_picker_new(K_GUI_CTX *ctx, const char *title, float scale);
/* Loads rgba (clamped), keeps the callback and user data, sets the caption (NULL: empty), moves the
   sliders without calling back, centres the window on the display, opens and raises it. */
void k_gui_color_picker_open(K_GUI_COLOR_PICKER *picker, const char *caption, const float rgba[4],
                             K_GUI_COLOR_PICKER_FN callback, void *user_data);
int k_gui_color_picker_get(K_GUI_COLOR_PICKER *picker, float rgba[4]); /* 1; 0 for NULL arguments (logged) */
void k_gui_color_picker_close(K_GUI_COLOR_PICKER *picker); /* hides, clears the callback; NULL ignored */
int k_gui_color_picker_is_open(K_GUI_COLOR_PICKER *picker);
int k_gui_color_picker_window(K_GUI_COLOR_PICKER *picker);               /* -1 for NULL */
int k_gui_color_picker_slider(K_GUI_COLOR_PICKER *picker, int channel);  /* 0 to 3; else -1 */
/* Closes the picker, removes its window with every widget (none keeps the freed record as its
   callback data; inside an event pass the removal completes when the pass ends), frees the record
   and sets *picker to NULL. NULL or *NULL is ignored. */
void k_gui_color_picker_free(K_GUI_COLOR_PICKER **picker);

/* The swatch: a 6-pixel checkerboard (greys 0.8 and 0.55, the last row and column cut), the colour
   premultiplied over it and a black outline at alpha 160. Nothing without rgba or without area. */
void k_gui_draw_color_swatch(float x, float y, float w, float h, const float rgba[4]);
void k_gui_color_swatch_paint(float x, float y, float w, float h, const float rgba[4]); /* the painter itself */
/* "#%02X%02X%02X%02X" of the channels clamped to [0, 1], times 255, rounded half away from zero;
   NULL rgba writes "". Nothing for a NULL output or size 0; a short output is cut. */
void k_gui_color_to_hex(const float rgba[4], char *out, size_t size);
long k_gui_color_channel_255(float channel); /* clamped to [0, 1], times 255, rounded half away from zero */

/* The eyedropper drawn into a new memory bitmap of side scale x 32 (rounded, at least 16), which
   the caller destroys; NULL when it cannot be made (logged). Needs no display. */
ALLEGRO_BITMAP *k_gui_eyedropper_bitmap(float scale);
/* A mouse cursor of that bitmap with its focus at the lower left corner; NULL (logged) when the
   bitmap or the cursor cannot be made. Needs the system driver of a display. */
ALLEGRO_MOUSE_CURSOR *k_gui_eyedropper_cursor(float scale);

/* The hooks behind the picker's widgets. */
void k_gui_color_picker_on_window_close(int window_id, void *picker);
void k_gui_color_picker_on_slider(int slider_id, double value, void *picker);
void k_gui_color_picker_on_close_button(int button_id, void *picker);
void k_gui_color_picker_draw_swatch(K_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font, void *picker);
void k_gui_color_picker_update_label(K_GUI_COLOR_PICKER *picker, int channel);
