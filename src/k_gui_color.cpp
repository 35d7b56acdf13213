/* The colour picker, the swatch, the colour text and the eyedropper cursor: see k_gui_color.h. */
#include "k_gui_color.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "k_gui_canvas.h"
#include "k_gui_ops.h"
#include "k_gui_values.h"
#include "k_gui_views.h"

namespace {

// Builds a hidden pop-up window once and reuses it for each colour to be picked.
// k_gui_color_picker_open loads a colour into the record, moves the sliders to match and shows the
// window; from then on each slider move writes the record, rewrites its label and calls the caller
// back. The close button, the window's close hook, k_gui_color_picker_close and
// k_gui_color_picker_free all go through closed(), which hides the window and drops the callback.
// The window and widgets hold the record as callback data, so it must outlive them. The swatch
// painter and the eyedropper drawing work without a picker.
const char *const CHANNEL_NAMES[K_GUI_COLOR_PICKER_CHANNELS] = {"Red", "Green", "Blue", "Alpha"};
const char *const TIP_COLOUR = "How much of this colour, 0 to 255";
const char *const TIP_ALPHA = "How solid, 0 see-through to 255 opaque";
const char *const TIP_CLOSE = "Every change is already applied; this only closes the window";

/* Checkerboard cells drawn by one call to the primitives add-on: every swatch of up to 4096 cells
   (a 384 x 384 swatch) is one triangle list. */
#define SWATCH_CELLS_PER_LIST 4096
#define VERTICES_PER_CELL 6

float clamp01(float v) { return v > 0 ? std::min(v, 1.0f) : 0.0f; /* NaN lands on 0 */ }

// Hides the window but keeps it, its widgets and the colour, so the picker can be opened again and
// k_gui_color_picker_get still answers. Dropping the callback and user data means no later slider
// event can reach an object the caller has since released.
void closed(K_GUI_COLOR_PICKER *picker) {
    k_gui_close_window(picker->ctx, picker->window);
    picker->callback = nullptr;
    picker->user_data = nullptr;
    k_gui_request_redraw(picker->ctx);
}

// v must have room for VERTICES_PER_CELL entries. Depth and texture coordinates stay 0, as the
// list is drawn without a texture.
void put_cell(ALLEGRO_VERTEX *v, float x0, float y0, float x1, float y1, ALLEGRO_COLOR c) {
    /* The two triangles of a filled rectangle, split along the same diagonal. */
    const float corners[VERTICES_PER_CELL][2] = {{x0, y0}, {x0, y1}, {x1, y1}, {x0, y0}, {x1, y1}, {x1, y0}};
    for (int i = 0; i < VERTICES_PER_CELL; i++) v[i] = ALLEGRO_VERTEX{corners[i][0], corners[i][1], 0, 0, 0, c};
}

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* Colour text and the swatch                                                                  */

long k_gui_color_channel_255(float channel) {
    /* A float times 255 is exact in a double, so halves are decided on the true value. */
    return std::lround(static_cast<double>(clamp01(channel)) * 255.0);
}

void k_gui_color_to_hex(const float rgba[4], char *out, size_t size) {
    if (!out || size == 0) return;
    if (!rgba) {
        out[0] = '\0';
        return;
    }
    // Clamping keeps each channel to two digits, so the text fits K_GUI_COLOR_HEX_SIZE exactly.
    // {1, 0.5, 0, 1} gives "#FF8000FF", since 0.5 times 255 is 127.5 and rounds up to 128, hex 80.
    snprintf(out, size, "#%02lX%02lX%02lX%02lX", k_gui_color_channel_255(rgba[0]), k_gui_color_channel_255(rgba[1]),
             k_gui_color_channel_255(rgba[2]), k_gui_color_channel_255(rgba[3]));
}

void k_gui_color_swatch_paint(float x, float y, float w, float h, const float rgba[4]) {
    if (!rgba || !(w > 0) || !(h > 0)) return;
    // Static so that the memory is kept from one paint to the next instead of being allocated for
    // each frame.
    static std::vector<ALLEGRO_VERTEX> vertices; /* main thread only, like the toolkit */
    const ALLEGRO_COLOR light = al_map_rgb_f(K_GUI_SWATCH_LIGHT, K_GUI_SWATCH_LIGHT, K_GUI_SWATCH_LIGHT);
    const ALLEGRO_COLOR dark = al_map_rgb_f(K_GUI_SWATCH_DARK, K_GUI_SWATCH_DARK, K_GUI_SWATCH_DARK);
    // Rounded up so that a partial cell still covers the edge: a width of 20 needs 4 columns, the
    // last running from 18 to 20.
    const long cols = static_cast<long>(std::ceil(w / K_GUI_SWATCH_CELL));
    const long rows = static_cast<long>(std::ceil(h / K_GUI_SWATCH_CELL));
    const long cells = cols * rows;
    // Sized for one list, not for the whole swatch. The checks above ensure at least one cell, so
    // the vector is never empty when it is indexed.
    vertices.resize(static_cast<size_t>(std::min<long>(cells, SWATCH_CELLS_PER_LIST)) * VERTICES_PER_CELL);
    long in_list = 0;
    for (long row = 0; row < rows; row++) {
        const float y0 = y + static_cast<float>(row) * K_GUI_SWATCH_CELL;
        const float y1 = std::min(y0 + K_GUI_SWATCH_CELL, y + h);
        for (long col = 0; col < cols; col++) {
            // Computed from the column number instead of by adding up, so rounding errors do not
            // build up across a wide swatch.
            const float x0 = x + static_cast<float>(col) * K_GUI_SWATCH_CELL;
            const float x1 = std::min(x0 + K_GUI_SWATCH_CELL, x + w);
            put_cell(&vertices[static_cast<size_t>(in_list) * VERTICES_PER_CELL], x0, y0, x1, y1,
                     ((row + col) & 1) ? light : dark);
            // A full list is drawn at once and the buffer is filled again from its start. A 600 x
            // 600 swatch has 10000 cells: two lists of 4096 here and the remaining 1808 after the
            // loops.
            if (++in_list == SWATCH_CELLS_PER_LIST) {
                al_draw_prim(vertices.data(), nullptr, nullptr, 0, static_cast<int>(in_list * VERTICES_PER_CELL),
                             ALLEGRO_PRIM_TRIANGLE_LIST);
                in_list = 0;
            }
        }
    }
    if (in_list > 0)
        al_draw_prim(vertices.data(), nullptr, nullptr, 0, static_cast<int>(in_list * VERTICES_PER_CELL),
                     ALLEGRO_PRIM_TRIANGLE_LIST);
    // Goes over the finished checkerboard. The colour is premultiplied, as Allegro's default
    // blender expects, so alpha 0 leaves the cells as they are and alpha 1 hides them.
    al_draw_filled_rectangle(x, y, x + w, y + h,
                             al_premul_rgba_f(clamp01(rgba[0]), clamp01(rgba[1]), clamp01(rgba[2]), clamp01(rgba[3])));
    // The half pixel inset puts the one pixel line on pixel centres, inside the rectangle.
    al_draw_rectangle(x + 0.5f, y + 0.5f, x + w - 0.5f, y + h - 0.5f, al_map_rgba(0, 0, 0, K_GUI_SWATCH_OUTLINE_ALPHA),
                      1.0f);
}

void k_gui_draw_color_swatch(float x, float y, float w, float h, const float rgba[4]) {
    k_gui_color_swatch_paint(x, y, w, h, rgba);
}

/* ------------------------------------------------------------------------------------------ */
/* The picker's hooks                                                                          */

void k_gui_color_picker_update_label(K_GUI_COLOR_PICKER *picker, int channel) {
    // Formats whatever the record holds, for example "Green 128", so rgba has to be written before
    // the call. It asks for no redraw; its callers do that.
    if (!picker || channel < 0 || channel >= K_GUI_COLOR_PICKER_CHANNELS) return;
    char text[K_GUI_ITEM_TEXT_SIZE];
    snprintf(text, sizeof text, "%s %ld", CHANNEL_NAMES[channel], k_gui_color_channel_255(picker->rgba[channel]));
    k_gui_label_set_text(picker->ctx, picker->channel_labels[channel], text);
}

void k_gui_color_picker_on_slider(int slider_id, double value, void *data) {
    auto *picker = static_cast<K_GUI_COLOR_PICKER *>(data);
    // While k_gui_color_picker_open is moving the sliders, the record already holds the right
    // colour and must not be written from here.
    if (!picker || picker->updating) return;
    // All four sliders share this hook, so the channel is found by widget id. An id that matches
    // none changes nothing.
    for (int c = 0; c < K_GUI_COLOR_PICKER_CHANNELS; c++) {
        if (picker->sliders[c] != slider_id) continue;
        // Rounded to a whole step first, so the colour matches the number in the label: 127.6
        // becomes 128, stored as 128 / 255, about 0.502.
        picker->rgba[c] = static_cast<float>(std::lround(value)) / 255.0f;
        k_gui_color_picker_update_label(picker, c);
        // Copied out because the redraw request below still needs the context. The callback
        // receives a pointer to the record's own array, so a caller that wants to keep the colour
        // must copy it.
        K_GUI_CTX *ctx = picker->ctx;
        /* The callback may free the picker: nothing of it is read afterwards. */
        if (picker->callback) picker->callback(picker->rgba, picker->user_data, picker);
        k_gui_request_redraw(ctx);
        return;
    }
}

void k_gui_color_picker_on_window_close(int, void *data) {
    if (data) closed(static_cast<K_GUI_COLOR_PICKER *>(data));
}

void k_gui_color_picker_on_close_button(int, void *data) {
    if (data) closed(static_cast<K_GUI_COLOR_PICKER *>(data));
}

void k_gui_color_picker_draw_swatch(K_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *, void *data) {
    const auto *picker = static_cast<const K_GUI_COLOR_PICKER *>(data);
    // The position comes from the arguments and the size from the widget. The colour is read from
    // the record at each draw, so a slider move needs only a redraw to show here.
    if (!widget || !picker) return;
    k_gui_color_swatch_paint(x, y, widget->w, widget->h, picker->rgba);
}

/* ------------------------------------------------------------------------------------------ */
/* The picker                                                                                  */

K_GUI_COLOR_PICKER *k_gui_color_picker_new(K_GUI_CTX *ctx, const char *title, float scale) {
    __k_assert(ctx, return nullptr);
    K_GUI_COLOR_PICKER *picker = nullptr;
    if (!K_ALLOC(picker, K_GUI_COLOR_PICKER, 1)) return nullptr;
    // NaN fails the test as well and becomes 1.
    const float s = scale > 0 ? scale : 1.0f;
    const float W = K_GUI_COLOR_PICKER_W * s, m = K_GUI_COLOR_PICKER_MARGIN * s, inner = W - 2 * m;
    const float label_h = K_GUI_COLOR_PICKER_LABEL_H * s, slider_h = K_GUI_COLOR_PICKER_SLIDER_H * s;
    picker->ctx = ctx;
    picker->window = k_gui_add_window(ctx, title ? title : "Colour", 0, 0, W, K_GUI_COLOR_PICKER_CONTENT_H * s);
    // Nothing but the record exists at this point, so freeing it is the whole cleanup.
    if (picker->window < 0) {
        free(picker);
        return nullptr;
    }
    const int win = picker->window;
    k_gui_window_set_flags(ctx, win, K_GUI_WFLAG_CLOSE_BUTTON);
    k_gui_window_set_zorder(ctx, win, K_GUI_ZORDER_POPUP, 0);
    k_gui_window_set_close_callback(ctx, win, k_gui_color_picker_on_window_close, picker);
    const K_GUI_WINDOW *gw = k_gui_get_window(ctx, win);
    // Adds the title bar to the height so that the full content height is left for the widgets.
    // Both axes are unscaled: the layout is given in pixels, not in fractions.
    k_gui_window_set_rect_axes(ctx, win, 0, 0, W, K_GUI_COLOR_PICKER_CONTENT_H * s + gw->titlebar_h, 0, 0);

    bool ok = true;
    // Remembers a failure but hands the id on, so the window is built to the end and a single
    // check afterwards covers every widget.
    auto made = [&ok](int id) {
        ok = ok && id >= 0;
        return id;
    };
    // Starts empty; k_gui_color_picker_open puts the caption in.
    picker->title_label = made(k_gui_add_label(ctx, win, "", m, 10 * s, inner, label_h, K_GUI_ALIGN_LEFT));
    picker->swatch = made(k_gui_add_custom(ctx, win, m, 28 * s, inner, K_GUI_COLOR_PICKER_SWATCH_H * s,
                                           k_gui_color_picker_draw_swatch, picker));
    for (int c = 0; c < K_GUI_COLOR_PICKER_CHANNELS; c++) {
        // At scale 1 the rows start at 86, 128, 170 and 212. Each is an 18 pixel label with a 24
        // pixel slider under it, so the last ends at 254, 10 above the close button.
        const float y = (86 + 42 * c) * s;
        picker->channel_labels[c] = made(k_gui_add_label(ctx, win, CHANNEL_NAMES[c], m, y, inner, label_h, K_GUI_ALIGN_LEFT));
        picker->sliders[c] = made(k_gui_add_slider(ctx, win, m, y + label_h, inner, slider_h, 0, 255, 255, 0,
                                                   k_gui_color_picker_on_slider, picker));
        // Sliders count in whole steps from 0 to 255 while the record holds 0 to 1; the slider
        // hook and k_gui_color_picker_open convert between the two.
        k_gui_slider_set_step(ctx, picker->sliders[c], 1);
        // The label above the slider already shows the number.
        k_gui_slider_set_show_value(ctx, picker->sliders[c], 0);
        k_gui_widget_set_tooltip(ctx, picker->sliders[c], c == 3 ? TIP_ALPHA : TIP_COLOUR);
    }
    // Right-aligned to the margin: at scale 1 x is 300 - 10 - 90 = 200. Its bottom edge at 264 +
    // 24 = 288 leaves 10 pixels of the 298 high content.
    picker->close_button = made(k_gui_add_button(ctx, win, "Close", W - m - K_GUI_COLOR_PICKER_BUTTON_W * s, 264 * s,
                                                 K_GUI_COLOR_PICKER_BUTTON_W * s, slider_h, K_GUI_SHAPE_ROUNDED,
                                                 k_gui_color_picker_on_close_button, picker));
    k_gui_widget_set_tooltip(ctx, picker->close_button, TIP_CLOSE);
    if (!ok) {
        k_log(LOG_ERR, "color picker: a widget could not be created");
        // Cleared before the removal, so the window no longer holds the record as close data when
        // the record is freed.
        k_gui_window_set_close_callback(ctx, win, nullptr, nullptr);
        /* The widgets already made hold the record as callback data: they go with the window. */
        k_gui_remove_window(ctx, win);
        free(picker);
        return nullptr;
    }
    k_gui_close_window(ctx, win);
    // The labels still carry bare channel names here; k_gui_color_picker_open adds the numbers.
    std::fill(picker->rgba, picker->rgba + 4, 1.0f);
    return picker;
}

void k_gui_color_picker_open(K_GUI_COLOR_PICKER *picker, const char *caption, const float rgba[4],
                             K_GUI_COLOR_PICKER_FN callback, void *user_data) {
    __k_assert(picker, return);
    __k_assert(rgba, return);
    K_GUI_CTX *ctx = picker->ctx;
    // Comes first because the sliders and labels below are set from the record, not from the
    // argument.
    for (int c = 0; c < K_GUI_COLOR_PICKER_CHANNELS; c++) picker->rgba[c] = clamp01(rgba[c]);
    // Opening a picker that is already open replaces the callback without telling the previous
    // caller.
    picker->callback = callback;
    picker->user_data = user_data;
    k_gui_label_set_text(ctx, picker->title_label, caption ? caption : "");
    // Keeps the slider hook from rounding the loaded colour or calling back. A loaded 0.5 puts its
    // slider at 128 but stays 0.5 in the record until the user moves that slider; without the flag
    // it could become 128 / 255.
    picker->updating = 1;
    for (int c = 0; c < K_GUI_COLOR_PICKER_CHANNELS; c++) {
        k_gui_slider_set_value(ctx, picker->sliders[c], static_cast<double>(k_gui_color_channel_255(picker->rgba[c])));
        // Called directly because the slider hook, which normally rewrites the label, does nothing
        // while the flag is set.
        k_gui_color_picker_update_label(picker, c);
    }
    picker->updating = 0;
    float dw = ctx->display_w, dh = ctx->display_h;
    // If the context has no display size, Allegro's current display is asked, but only once
    // Allegro is installed. With neither, both sizes are 0 and the window opens where it last was.
    if (!(dw > 0 && dh > 0)) {
        ALLEGRO_DISPLAY *display = al_is_system_installed() ? al_get_current_display() : nullptr;
        dw = display ? static_cast<float>(al_get_display_width(display)) : 0;
        dh = display ? static_cast<float>(al_get_display_height(display)) : 0;
    }
    // A 300 wide window on a 1280 wide display goes to x 490. On a display smaller than the window
    // the position stops at 0, which keeps the top left corner in view. The size is passed back
    // unchanged with both axes unscaled, so the widgets keep their pixels.
    if (const K_GUI_WINDOW *win = k_gui_get_window(ctx, picker->window); win && dw > 0 && dh > 0)
        k_gui_window_set_rect_axes(ctx, picker->window, std::max(0.0f, (dw - win->w) / 2),
                                   std::max(0.0f, (dh - win->h) / 2), win->w, win->h, 0, 0);
    k_gui_open_window(ctx, picker->window);
    k_gui_raise_window(ctx, picker->window);
    k_gui_request_redraw(ctx);
}

int k_gui_color_picker_get(K_GUI_COLOR_PICKER *picker, float rgba[4]) {
    __k_assert(picker, return 0);
    __k_assert(rgba, return 0);
    // Copies the record as it stands, whether the window is open or closed.
    std::copy(picker->rgba, picker->rgba + 4, rgba);
    return 1;
}

void k_gui_color_picker_close(K_GUI_COLOR_PICKER *picker) {
    if (picker) closed(picker);
}

int k_gui_color_picker_is_open(K_GUI_COLOR_PICKER *picker) {
    return picker && k_gui_window_is_open(picker->ctx, picker->window) ? 1 : 0;
}

int k_gui_color_picker_window(K_GUI_COLOR_PICKER *picker) { return picker ? picker->window : -1; }

int k_gui_color_picker_slider(K_GUI_COLOR_PICKER *picker, int channel) {
    return picker && channel >= 0 && channel < K_GUI_COLOR_PICKER_CHANNELS ? picker->sliders[channel] : -1;
}

// May be called from the picker's own colour callback, as the slider hook does not read the record
// after that. Setting the caller's pointer to null makes a second call do nothing.
void k_gui_color_picker_free(K_GUI_COLOR_PICKER **picker) {
    if (!picker || !*picker) return;
    K_GUI_COLOR_PICKER *p = *picker;
    closed(p);
    // The same order as on the failure path in k_gui_color_picker_new: the close hook is detached,
    // then the window removed, and the record freed last because both calls read their ids from
    // it.
    k_gui_window_set_close_callback(p->ctx, p->window, nullptr, nullptr);
    k_gui_remove_window(p->ctx, p->window);
    free(p);
    *picker = nullptr;
}

/* ------------------------------------------------------------------------------------------ */
/* The eyedropper                                                                              */

ALLEGRO_BITMAP *k_gui_eyedropper_bitmap(float scale) {
    // Rounds to whole pixels: scale 1.3 gives 41.6 and so 42, while 0.3 gives 10 and is raised to
    // 16.
    const int a = std::max(K_GUI_EYEDROPPER_MIN_SIDE, static_cast<int>(scale * K_GUI_EYEDROPPER_UNITS + 0.5f));
    // The unit is derived from the rounded side, not from the scale, so the drawing fills the
    // bitmap exactly even when the side was rounded or raised.
    const float side = static_cast<float>(a), u = side / K_GUI_EYEDROPPER_UNITS;
    ALLEGRO_STATE saved;
    // Covers the three things changed below: new bitmap flags, target bitmap and blender. Both
    // ways out restore them, so the caller's drawing state is unaffected.
    al_store_state(&saved, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS | ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *bmp = al_create_bitmap(a, a);
    if (!bmp) {
        al_restore_state(&saved);
        k_log(LOG_ERR, "eyedropper cursor: could not create a %dx%d bitmap", a, a);
        return nullptr;
    }
    al_set_target_bitmap(bmp);
    // A new bitmap has undefined contents, and what the drawing does not cover must be
    // transparent.
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    // Set explicitly because the caller may have another blender active: premultiplied colour laid
    // over what is already there.
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
    const ALLEGRO_COLOR black = al_map_rgb(0, 0, 0), light = al_map_rgb(235, 240, 245);
    /* The barrel, drawn in units of u; "side" is the bitmap's lower and right edge. */
    al_draw_line(1.5f * u, side - 1.5f * u, 21 * u, 11 * u, black, 6 * u);
    // The same line again, 3 units wide over the black 6, which leaves 1.5 units of black outline
    // on each side.
    al_draw_line(2.5f * u, side - 2.5f * u, 21 * u, 11 * u, light, 3 * u);
    // The collar crosses the barrel at a right angle, with its middle on the barrel's upper end at
    // (21, 11). It is outlined the same way, black first and a thinner light line on top.
    al_draw_line(17.5f * u, 7.5f * u, 24.5f * u, 14.5f * u, black, 4 * u);
    al_draw_line(18.5f * u, 8.5f * u, 23.5f * u, 13.5f * u, light, 1.5f * u);
    // The bulb is three discs drawn from large to small, leaving a white rim, a black ring and a
    // grey centre. With radius 6 around (25.5, 6.5) it reaches 31.5 to the right and 0.5 at the
    // top, just inside the 32 units.
    al_draw_filled_circle(25.5f * u, 6.5f * u, 6 * u, al_map_rgb(255, 255, 255));
    al_draw_filled_circle(25.5f * u, 6.5f * u, 5 * u, black);
    al_draw_filled_circle(25.5f * u, 6.5f * u, 3.5f * u, al_map_rgb(70, 70, 80));
    // The tip fills the lower left corner, which is where k_gui_eyedropper_cursor puts the focus.
    al_draw_filled_rectangle(0, side - 3 * u, 2 * u, side, black);
    al_restore_state(&saved);
    return bmp;
}

ALLEGRO_MOUSE_CURSOR *k_gui_eyedropper_cursor(float scale) {
    ALLEGRO_BITMAP *bmp = k_gui_eyedropper_bitmap(scale);
    if (!bmp) return nullptr;
    // Rows count from 0, so the bottom one is the height minus 1: a 48 pixel bitmap has its focus
    // at (0, 47).
    ALLEGRO_MOUSE_CURSOR *cursor = al_create_mouse_cursor(bmp, 0, al_get_bitmap_height(bmp) - 1);
    // The bitmap is needed only to make the cursor, so it is destroyed whether or not that worked.
    // The cursor itself is left to the caller to destroy.
    al_destroy_bitmap(bmp);
    if (!cursor) k_log(LOG_ERR, "eyedropper cursor: Allegro could not make a cursor");
    return cursor;
}
