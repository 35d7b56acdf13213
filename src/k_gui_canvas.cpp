/* Display size, virtual canvas, resize policies, window rectangles, shape mode and DPI: see
   k_gui_canvas.h. */
#include "k_gui_canvas.h"

#include <algorithm>
#include <cmath>

namespace {

// Keeps the display size and turns it into one of two things: a uniform scale with letterbox
// offsets for the virtual canvas, or new window rectangles for adaptive mode. Adaptive layout runs
// on stored fractions: _window_normalize records each rectangle as a share of a reference display,
// and _apply_resize_policies multiplies the shares by the new size. Switching to adaptive mode
// turns the canvas off and takes the current display as the reference, so the display size should
// be set first. Widgets hold a second set of fractions, relative to their window, which
// scale_widgets and k_gui_window_set_rect_axes read back.
K_GUI_WINDOW *find_window(K_GUI_CTX *ctx, int id) {
    LIST_NODE *node = _find_window_node(ctx, id);
    return node ? static_cast<K_GUI_WINDOW *>(node->ptr) : nullptr;
}

K_GUI_WIDGET *widget_of(const LIST_NODE *node) { return static_cast<K_GUI_WIDGET *>(node->ptr); }

bool has_titlebar(const K_GUI_WINDOW *win) { return !(win->flags & K_GUI_WFLAG_NO_TITLEBAR); }

// Needs the window's final w and h in place. It only reads the widget fractions, so repeated
// resizes add no rounding drift: norm_w 0.5 gives 150 in a 300 wide window and 200 again once the
// window is back at 400.
void scale_widgets(K_GUI_WINDOW *win) {
    if (!win->widgets) return;
    list_foreach(node, win->widgets) {
        K_GUI_WIDGET *wgt = widget_of(node);
        if (!wgt) continue;
        wgt->x = wgt->norm_x * win->w;
        wgt->y = wgt->norm_y * win->h;
        wgt->w = wgt->norm_w * win->w;
        wgt->h = wgt->norm_h * win->h;
    }
}

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* Normalised rectangles                                                                       */

void _k_gui_widget_normalize(K_GUI_WIDGET *wgt, const K_GUI_WINDOW *win) {
    if (!wgt || !win) return;
    // Without an area there is nothing to divide by, so the fractions become 0 instead of infinity
    // or NaN.
    if (win->w > 0 && win->h > 0) {
        wgt->norm_x = wgt->x / win->w;
        wgt->norm_y = wgt->y / win->h;
        wgt->norm_w = wgt->w / win->w;
        wgt->norm_h = wgt->h / win->h;
    } else {
        wgt->norm_x = wgt->norm_y = wgt->norm_w = wgt->norm_h = 0;
    }
}

// Records the window as shares of the reference size: x = 200 against a reference width of 800
// gives norm_x 0.25. Each axis falls back to the display size on its own when its reference is not
// above 0.
void _window_normalize(K_GUI_WINDOW *win, float display_w, float display_h, float ref_w, float ref_h) {
    if (!win) return;
    const float rw = ref_w > 0 ? ref_w : display_w;
    const float rh = ref_h > 0 ? ref_h : display_h;
    // Written as a negated test so that NaN is refused too; the earlier fractions then stay as
    // they were.
    if (!(rw > 0) || !(rh > 0)) return;
    win->norm_x = win->x / rw;
    win->norm_y = win->y / rh;
    win->norm_w = win->w / rw;
    win->norm_h = win->h / rh;
    // Widget fractions matter to the resize step only under the scale policy. The size test keeps
    // a window without area from having its widgets' fractions wiped to 0.
    if (win->resize_policy == K_GUI_RESIZE_POLICY_SCALE && win->w > 0 && win->h > 0 && win->widgets) {
        list_foreach(node, win->widgets) _k_gui_widget_normalize(widget_of(node), win);
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Display and virtual canvas                                                                  */

void k_gui_set_display(K_GUI_CTX *ctx, ALLEGRO_DISPLAY *display) {
    __k_assert(ctx, return);
    ctx->display = display;
}

void k_gui_set_display_size(K_GUI_CTX *ctx, float w, float h) {
    __k_assert(ctx, return);
    ctx->display_size_set = 1;
    ctx->display_w = w;
    ctx->display_h = h;
    // Window fractions are left alone here, so going back to an earlier display size brings back
    // the earlier layout. A size that is not positive does not reach the policies, which would
    // multiply every rectangle down to nothing.
    if (ctx->resize_mode == K_GUI_RESIZE_MODE_ADAPTIVE && w > 0 && h > 0)
        _apply_resize_policies(ctx->windows, w, h);
    else if (ctx->virtual_w > 0 && ctx->virtual_h > 0)
        k_gui_update_transform(ctx);
    ctx->dirty = 1;
}

void k_gui_set_virtual_size(K_GUI_CTX *ctx, float w, float h) {
    __k_assert(ctx, return);
    // NaN counts as not positive. 800 x 600 is on, 0 x 0 and -1 x -1 are off, and 800 x 0 is
    // neither, so it is refused before anything is stored.
    const bool on = w > 0 && h > 0, off = !(w > 0) && !(h > 0);
    if (!on && !off) {
        k_log(LOG_ERR,
              "k_gui_set_virtual_size: both dimensions must be > 0 (got w=%.1f, h=%.1f); virtual canvas not changed",
              static_cast<double>(w), static_cast<double>(h));
        return;
    }
    // Off is stored as exact zeros, whatever was passed, because the other functions recognise an
    // active canvas by both sides being above 0.
    ctx->virtual_w = on ? w : 0;
    ctx->virtual_h = on ? h : 0;
    k_gui_update_transform(ctx);
    ctx->dirty = 1;
}

void k_gui_update_transform(K_GUI_CTX *ctx) {
    __k_assert(ctx, return);
    if (ctx->virtual_w > 0 && ctx->virtual_h > 0 && ctx->display_w > 0 && ctx->display_h > 0) {
        // The smaller ratio makes the whole canvas fit. An 800 x 600 canvas on a 1920 x 1080
        // display has ratios 2.4 and 1.8, so the scale is 1.8, the offsets are (1920 - 1440) / 2 =
        // 240 and 0, and the bars stand left and right. When the lower limit takes over, the
        // canvas is larger than the display and the offsets can turn negative.
        const float scale = std::max(K_GUI_VIRTUAL_SCALE_MIN,
                                     std::min(ctx->display_w / ctx->virtual_w, ctx->display_h / ctx->virtual_h));
        ctx->virtual_scale = scale;
        ctx->virtual_off_x = (ctx->display_w - ctx->virtual_w * scale) / 2;
        ctx->virtual_off_y = (ctx->display_h - ctx->virtual_h * scale) / 2;
    } else {
        // The identity transform, so that code reading these fields needs no separate test for a
        // canvas that is off.
        ctx->virtual_scale = 1.0f;
        ctx->virtual_off_x = ctx->virtual_off_y = 0;
    }
}

void k_gui_screen_to_virtual(K_GUI_CTX *ctx, float x, float y, float *vx, float *vy) {
    __k_assert(ctx, return);
    // Undoes the transform, offset first and then scale: with scale 1.8 and offset 240, screen x
    // 960 becomes 400. The result is not clamped, so a point in a letterbox bar lands outside the
    // canvas, for example x 0 at about -133.
    if (ctx->virtual_w > 0 && ctx->virtual_h > 0 && ctx->virtual_scale > 0) {
        x = (x - ctx->virtual_off_x) / ctx->virtual_scale;
        y = (y - ctx->virtual_off_y) / ctx->virtual_scale;
    }
    if (vx) *vx = x;
    if (vy) *vy = y;
}

/* ------------------------------------------------------------------------------------------ */
/* Resize mode and policies                                                                    */

void k_gui_set_resize_mode(K_GUI_CTX *ctx, int mode) {
    __k_assert(ctx, return);
    ctx->resize_mode = mode;
    // Any other mode is only stored. A canvas that adaptive mode switched off stays off until
    // k_gui_set_virtual_size is called again.
    if (mode != K_GUI_RESIZE_MODE_ADAPTIVE) return;
    ctx->virtual_w = ctx->virtual_h = 0;
    ctx->virtual_scale = 1.0f;
    ctx->virtual_off_x = ctx->virtual_off_y = 0;
    // The reference has to be updated before the loop below, which divides by it.
    ctx->ref_display_w = ctx->display_w;
    ctx->ref_display_h = ctx->display_h;
    if (ctx->windows) {
        // Every window is measured, whatever its policy, so each has fractions of the same
        // reference when the next resize arrives. With no display size yet, _window_normalize
        // returns early and the old fractions stay.
        list_foreach(node, ctx->windows) {
            _window_normalize(static_cast<K_GUI_WINDOW *>(node->ptr), ctx->display_w, ctx->display_h,
                              ctx->ref_display_w, ctx->ref_display_h);
        }
    }
    ctx->dirty = 1;
}

int k_gui_get_resize_mode(K_GUI_CTX *ctx) {
    __k_assert(ctx, return 0);
    return ctx->resize_mode;
}

void k_gui_window_set_resize_policy(K_GUI_CTX *ctx, int id, int policy) {
    __k_assert(ctx, return);
    K_GUI_WINDOW *win = find_window(ctx, id);
    if (!win) return;
    // Stored before normalising, because _window_normalize looks at the policy to decide whether
    // the widgets are measured as well.
    win->resize_policy = policy;
    _window_normalize(win, ctx->display_w, ctx->display_h, ctx->ref_display_w, ctx->ref_display_h);
}

int k_gui_window_get_resize_policy(K_GUI_CTX *ctx, int id) {
    __k_assert(ctx, return 0);
    const K_GUI_WINDOW *win = find_window(ctx, id);
    return win ? win->resize_policy : 0;
}

void k_gui_window_update_normalized(K_GUI_CTX *ctx, int id) {
    __k_assert(ctx, return);
    K_GUI_WINDOW *win = find_window(ctx, id);
    if (!win) return;
    // The reference belongs to the whole context, but only this window is measured again. The
    // others keep their fractions, which _apply_resize_policies multiplies by the new size without
    // looking at the reference.
    ctx->ref_display_w = ctx->display_w;
    ctx->ref_display_h = ctx->display_h;
    _window_normalize(win, ctx->display_w, ctx->display_h, ctx->display_w, ctx->display_h);
}

// Lays the windows out for w x h without storing that size in the context and without checking the
// resize mode.
void k_gui_apply_adaptive_resize(K_GUI_CTX *ctx, float w, float h) {
    __k_assert(ctx, return);
    if (!(w > 0) || !(h > 0)) return;
    _apply_resize_policies(ctx->windows, w, h);
    ctx->dirty = 1;
}

void _apply_resize_policies(LIST *windows, float w, float h) {
    if (!windows) return;
    list_foreach(node, windows) {
        auto *win = static_cast<K_GUI_WINDOW *>(node->ptr);
        if (!win || win->native_display) continue;
        switch (win->resize_policy) {
            // Only the top left corner follows the display; the size stays. norm_x 0.25 on a 1600
            // wide display puts the window at x 400.
            case K_GUI_RESIZE_POLICY_MOVE:
                win->x = win->norm_x * w;
                win->y = win->norm_y * h;
                break;
            case K_GUI_RESIZE_POLICY_SCALE:
                win->x = win->norm_x * w;
                win->y = win->norm_y * h;
                win->w = win->norm_w * w;
                win->h = win->norm_h * h;
                /* A title-less window is an overlay and may shrink freely. */
                if (has_titlebar(win)) {
                    // The minimum changes the rectangle but not the fraction, so the window grows
                    // back later: with norm_w 0.5 and min_w 200, a 300 wide display gives 150
                    // raised to 200, and a 1000 wide one gives 500.
                    win->w = std::max(win->w, win->min_w);
                    win->h = std::max(win->h, win->min_h);
                }
                // Runs after the minimum is applied, so the widgets are laid out for the size the
                // window really gets.
                scale_widgets(win);
                break;
            // With any other policy the window keeps its rectangle.
            default: break;
        }
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Window rectangles                                                                           */

void k_gui_window_set_rect_axes(K_GUI_CTX *ctx, int id, float x, float y, float w, float h, int scale_x,
                                int scale_y) {
    __k_assert(ctx, return);
    K_GUI_WINDOW *win = find_window(ctx, id);
    if (!win) return;
    win->x = x;
    win->y = y;
    // The lower limit of 1 keeps the divisions below valid. With this argument order std::max also
    // turns a NaN into 1.
    win->w = std::max(1.0f, w);
    win->h = std::max(1.0f, h);
    if (win->widgets) {
        list_foreach(node, win->widgets) {
            K_GUI_WIDGET *wgt = widget_of(node);
            if (!wgt) continue;
            // Each axis goes one of two ways. Scaled, norm_w 0.5 in a 400 wide window sets w to
            // 200; unscaled, a 200 wide widget in an 800 wide window keeps its pixels and gets
            // norm_w 0.25. Either way pixels and fractions agree afterwards.
            if (scale_x) {
                wgt->x = wgt->norm_x * win->w;
                wgt->w = wgt->norm_w * win->w;
            } else {
                wgt->norm_x = wgt->x / win->w;
                wgt->norm_w = wgt->w / win->w;
            }
            if (scale_y) {
                wgt->y = wgt->norm_y * win->h;
                wgt->h = wgt->norm_h * win->h;
            } else {
                wgt->norm_y = wgt->y / win->h;
                wgt->norm_h = wgt->h / win->h;
            }
        }
    }
    // The shares are taken of the current display, not of the stored reference, so the next
    // adaptive resize starts from the rectangle just set. Without a display size the old shares
    // remain.
    if (ctx->display_w > 0 && ctx->display_h > 0) {
        win->norm_x = win->x / ctx->display_w;
        win->norm_y = win->y / ctx->display_h;
        win->norm_w = win->w / ctx->display_w;
        win->norm_h = win->h / ctx->display_h;
    }
    ctx->dirty = 1;
}

void k_gui_window_set_rect(K_GUI_CTX *ctx, int id, float x, float y, float w, float h) {
    k_gui_window_set_rect_axes(ctx, id, x, y, w, h, 1, 1);
}

/* ------------------------------------------------------------------------------------------ */
/* Shape mode and DPI                                                                          */

void k_gui_set_shape_mode(K_GUI_CTX *ctx, int mode) {
    __k_assert(ctx, return);
    ctx->style.shape_mode = mode == 1 ? 1 : 0;
    ctx->dirty = 1;
}

// Tests the context itself instead of using __k_assert, so a null context is not logged here.
int k_gui_get_shape_mode(K_GUI_CTX *ctx) { return ctx ? ctx->style.shape_mode : 1; }

void k_gui_set_dpi_scale(K_GUI_CTX *ctx, float scale) {
    __k_assert(ctx, return);
    // std::clamp would pass a NaN through, as all its comparisons fail. Infinities need no test:
    // they end at the limits.
    if (std::isnan(scale)) return;
    ctx->dpi_scale = std::clamp(scale, K_GUI_DPI_SCALE_MIN, K_GUI_DPI_SCALE_MAX);
}

float k_gui_get_dpi_scale(K_GUI_CTX *ctx) {
    __k_assert(ctx, return 1.0f);
    return ctx->dpi_scale;
}

float _dpi_scale_from_sizes(int display_w, int display_h, int buffer_w, int buffer_h) {
    if (display_w <= 0 || display_h <= 0 || buffer_w <= 0 || buffer_h <= 0) return 1.0f;
    // The larger of the two axis ratios wins: a 1600 x 1200 buffer behind an 800 x 600 display
    // gives 2.
    const float scale = std::max(static_cast<float>(buffer_w) / static_cast<float>(display_w),
                                 static_cast<float>(buffer_h) / static_cast<float>(display_h));
    // A low ratio is replaced by 1, not raised to the limit: 0.4 gives 1, while exactly 0.5 is
    // kept. At the other end 10 is cut to 8.
    if (scale < K_GUI_DPI_DETECT_MIN) return 1.0f;
    return std::min(scale, K_GUI_DPI_SCALE_MAX);
}

float k_gui_detect_dpi_scale(K_GUI_CTX *ctx, ALLEGRO_DISPLAY *display) {
    __k_assert(ctx, return 1.0f);
    __k_assert(display, return 1.0f);
    ALLEGRO_BITMAP *buffer = al_get_backbuffer(display);
    const float scale = buffer ? _dpi_scale_from_sizes(al_get_display_width(display), al_get_display_height(display),
                                                       al_get_bitmap_width(buffer), al_get_bitmap_height(buffer))
                               : 1.0f;
    // The fallback of 1 is stored too, replacing a scale set earlier. Only the argument checks
    // above return without touching it.
    ctx->dpi_scale = scale;
    return scale;
}
