/* The draw passes and the window painter. See k_gui_draw.h. */
#include "k_gui_draw.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <vector>

#include "k_gui_canvas.h"
#include "k_gui_detach.h"
#include "k_gui_internal.h"
#include "k_gui_overlays.h"

namespace {

// Process-wide hook; null selects the plain Allegro flip. It is a bare global without a lock,
// which fits a toolkit whose drawing stays on one thread.
K_GUI_FLIP_FN g_flip = nullptr;

// The display argument reaches only a replacement hook. al_flip_display takes no display and flips
// the one that owns the current target, so the caller must have that display's back buffer as its
// target here.
void flip(ALLEGRO_DISPLAY *display) {
    if (g_flip)
        g_flip(display);
    else
        al_flip_display();
}

// Both radii must be positive. With either one at zero, the fill and outline helpers below fall
// back to square corners together, so a box and its frame keep the same shape.
bool rounded_radii(const K_GUI_THEME &th) { return th.corner_rx > 0 && th.corner_ry > 0; }

void fill_rounded(float x1, float y1, float x2, float y2, const K_GUI_THEME &th, ALLEGRO_COLOR colour) {
    if (rounded_radii(th))
        al_draw_filled_rounded_rectangle(x1, y1, x2, y2, th.corner_rx, th.corner_ry, colour);
    else
        al_draw_filled_rectangle(x1, y1, x2, y2, colour);
}

void outline_rounded(float x1, float y1, float x2, float y2, const K_GUI_THEME &th, ALLEGRO_COLOR colour,
                     float thickness) {
    if (rounded_radii(th))
        al_draw_rounded_rectangle(x1, y1, x2, y2, th.corner_rx, th.corner_ry, colour, thickness);
    else
        al_draw_rectangle(x1, y1, x2, y2, colour, thickness);
}

// Stretches the whole source bitmap over the rectangle without regard to its proportions; a caller
// that wants them kept must work out w and h itself.
void draw_scaled(ALLEGRO_BITMAP *bmp, float x, float y, float w, float h) {
    al_draw_scaled_bitmap(bmp, 0, 0, static_cast<float>(al_get_bitmap_width(bmp)),
                          static_cast<float>(al_get_bitmap_height(bmp)), x, y, w, h, 0);
}

// A frameless window counts as having a title bar of height 0, so the painter can add the result
// to y without a separate case.
float titlebar_of(const K_GUI_WINDOW *win) { return (win->flags & K_GUI_WFLAG_NO_TITLEBAR) ? 0.0f : win->titlebar_h; }

/* The windows of the list at the start of a pass. Removal waits for the pass to end, so the
   records stay valid; a callback that raises a window relinks nodes, which a live walk of the
   list would not survive. */
std::vector<K_GUI_WINDOW *> snapshot(const LIST *windows) {
    std::vector<K_GUI_WINDOW *> out;
    if (!windows) return out;
    out.reserve(windows->nb_items);
    list_foreach(node, windows) {
        if (auto *win = static_cast<K_GUI_WINDOW *>(node->ptr); win) out.push_back(win);
    }
    return out;
}

/* Title bar, title text and buttons. */
void draw_titlebar(K_GUI_WINDOW *win, const ALLEGRO_FONT *font, const K_GUI_STYLE *s, float tb) {
    const float x = win->x, y = win->y, w = win->w;
    const K_GUI_THEME &th = win->theme;
    if (win->titlebar_bitmap)
        draw_scaled(win->titlebar_bitmap, x, y, w, tb);
    else
        fill_rounded(x, y, x + w, y + tb, th, th.bg_active);
    // A non-empty caption takes the place of the title; when both are empty no text is drawn.
    const char *text = win->caption[0] ? win->caption : win->title;
    if (font && text[0]) {
        int bx = 0, by = 0, bw = 0, bh = 0;
        _text_dims(font, text, &bx, &by, &bw, &bh);
        const int n = !!(win->flags & K_GUI_WFLAG_MIN_BUTTON) + !!(win->flags & K_GUI_WFLAG_MAX_BUTTON) +
                      !!(win->flags & K_GUI_WFLAG_CLOSE_BUTTON);
        // A style size of 0 or less derives the button from the bar: a bar of 28 gives 28 - 4 =
        // 24.
        const float size = s->tb_btn_size > 0 ? s->tb_btn_size : tb - K_GUI_TB_BUTTON_INSET;
        // Width kept free on the right so the text ends before the buttons. Three buttons of 24
        // with a spacing of 4 and a right margin of 6 take 2 * 4 + 3 * 24 + 6 = 86; without
        // buttons nothing is reserved here.
        const float reserve = n > 0 ? (n - 1) * s->tb_btn_spacing + n * size + s->tb_btn_right_margin : 0.0f;
        // Centres the measured text box rather than the font's line height, which is why its top
        // offset is subtracted. With a bar of 28, bh 12 and by 3 the text is drawn at y + 8 - 3 =
        // y + 5.
        _draw_text_ellipsis(font, th.text_active, x + s->title_padding,
                            y + (tb - static_cast<float>(bh)) / 2 - static_cast<float>(by),
                            w - s->title_max_w_reserve - reserve, text);
    }
    for (int button = K_GUI_TB_MINIMIZE; button <= K_GUI_TB_CLOSE; button++) {
        float bx = 0, by = 0, bw = 0, bh = 0;
        // A zero result means there is no rectangle for this button, so it is passed over and
        // nothing is drawn in its place.
        if (!_titlebar_button_rect(win, s, button, &bx, &by, &bw, &bh)) continue;
        // Look 0 is normal, 1 hovered and 2 pressed. Pressed is tested first, so a button that is
        // both pressed and hovered shows as pressed.
        const int look = win->tb_pressed == button ? 2 : win->tb_hover == button ? 1 : 0;
        ALLEGRO_BITMAP *const *bitmaps = win->tb_bitmaps[button - 1];
        // A look without its own bitmap borrows the normal one. Only when that is absent as well
        // does the button fall through to the themed box and line glyph.
        ALLEGRO_BITMAP *bmp = bitmaps[look] ? bitmaps[look] : bitmaps[0];
        if (bmp) {
            draw_scaled(bmp, bx, by, bw, bh);
            continue;
        }
        const K_GUI_THEME &bt = button == K_GUI_TB_CLOSE ? win->tb_close_theme : win->tb_btn_theme;
        const int state = look == 2 ? K_GUI_STATE_PRESSED : look == 1 ? K_GUI_STATE_HOVER : 0;
        _draw_themed_box(&bt, state, bx, by, bw, bh, 1);
        const ALLEGRO_COLOR c = look == 2 ? bt.text_active : look == 1 ? bt.text_hover : bt.text_normal;
        // The glyph's half-size follows the button's width: a button 20 wide gives a = 0.22 * 20 =
        // 4.4, so the glyph spans 8.8 around the centre.
        const float g = s->tb_btn_glyph_thickness, cx = bx + bw / 2, cy = by + bh / 2, a = K_GUI_TB_GLYPH_HALF * bw;
        if (button == K_GUI_TB_MINIMIZE) {
            al_draw_line(cx - a, cy + a / 2, cx + a, cy + a / 2, c, g);
        } else if (button == K_GUI_TB_MAXIMIZE) {
            if (win->state & K_GUI_WSTATE_MAXIMISED) {
                // A maximised window shows two overlapping squares instead of one. With a = 4.4
                // the shift e is 1.76 and each square has a side of 2a - e = 7.04, one moved to
                // the upper right and one to the lower left, so the pair still fills the usual
                // glyph area.
                const float e = K_GUI_TB_RESTORE_SHIFT * a;
                al_draw_rectangle(cx - a + e, cy - a, cx + a, cy + a - e, c, g);
                al_draw_rectangle(cx - a, cy - a + e, cx + a - e, cy + a, c, g);
            } else {
                al_draw_rectangle(cx - a, cy - a, cx + a, cy + a, c, g);
            }
        } else {
            al_draw_line(cx - a, cy - a, cx + a, cy + a, c, g);
            al_draw_line(cx + a, cy - a, cx - a, cy + a, c, g);
        }
    }
}

// A background bitmap replaces the colour fill altogether: where it is transparent or leaves a
// margin, what was painted before shows through.
void draw_body(const K_GUI_WINDOW *win, const K_GUI_STYLE *s, float tb) {
    const float x = win->x, y = win->y, w = win->w, h = win->h;
    const float top = tb > 0 ? y + tb - 1 : y; /* the body overlaps the title bar by a pixel */
    if (ALLEGRO_BITMAP *bmp = win->bg_bitmap) {
        const float bw = static_cast<float>(al_get_bitmap_width(bmp)), bh = static_cast<float>(al_get_bitmap_height(bmp));
        const float area_h = y + h - top;
        // Mode 1 stretches the bitmap over the body, mode 2 centres it at its own size, and every
        // other value fits it inside with its proportions kept.
        if (win->bitmap_mode == 1) {
            draw_scaled(bmp, x, top, w, area_h);
        } else if (win->bitmap_mode == 2) {
            al_draw_bitmap(bmp, x + (w - bw) / 2, top + (area_h - bh) / 2, 0);
        } else if (bw > 0 && bh > 0) {
            // The smaller ratio wins, so neither side overflows. A 200x100 bitmap in a 300x300
            // area gets k = min(1.5, 3) = 1.5, is drawn 300x150 and starts 75 below the top. The
            // size test before it keeps the divisions away from zero.
            const float k = std::min(w / bw, area_h / bh);
            draw_scaled(bmp, x + (w - bw * k) / 2, top + (area_h - bh * k) / 2, bw * k, bh * k);
        }
    } else if (tb <= 0 && s->shape_mode == 1) {
        // Only a body without a title bar gets rounded corners; under a title bar the body's upper
        // edge has to meet the bar squarely.
        fill_rounded(x, y, x + w, y + h, win->theme, win->theme.bg_normal);
    } else {
        al_draw_filled_rectangle(x, top, x + w, y + h, win->theme.bg_normal);
    }
}

/* Content bars and the view they leave; the offsets brought into range. */
void clamp_content_scroll(K_GUI_WINDOW *win, ALLEGRO_FONT *font, const K_GUI_STYLE *s, int *vbar, int *hbar,
                          float *vw, float *vh) {
    // The content extent is measured before the bars are worked out, since the clamping below
    // compares content_w and content_h with the view that the bars leave.
    if (win->flags & K_GUI_WFLAG_SCROLLABLE) _window_content_extent(win, font);
    _window_scrollbars(win, s->scrollbar_size, vbar, hbar, vw, vh);
    // Resets the offsets as well, so a window that loses its scrollable flag does not keep its
    // widgets shifted.
    if (!(win->flags & K_GUI_WFLAG_SCROLLABLE)) {
        win->scroll_x = win->scroll_y = 0;
        return;
    }
    // Content of 500 in a view of 200 limits the offset to 300, so a stored 400 is pulled back
    // after the content shrinks. The inner max keeps the upper bound from going below zero,
    // because std::clamp requires low <= high. Without a bar the offset returns to 0.
    win->scroll_y = *vbar ? std::clamp(win->scroll_y, 0.0f, std::max(0.0f, win->content_h - *vh)) : 0.0f;
    win->scroll_x = *hbar ? std::clamp(win->scroll_x, 0.0f, std::max(0.0f, win->content_w - *vw)) : 0.0f;
}

/* One axis of a content or canvas bar: thumb length and its offset along the track. */
void thumb_along(float track, float view, float content, float scroll, float thumb_min, float *thumb, float *offset) {
    *thumb = std::max(thumb_min, content > 0 ? std::min(1.0f, view / content) * track : track);
    // Track 200, view 200, content 800 and scroll 300 give a thumb of 50, a range of 600 and an
    // offset of 150 * 0.5 = 75. When the content fits, the range is 0 and the offset stays 0
    // instead of dividing by zero.
    const float range = std::max(0.0f, content - view);
    *offset = (track - *thumb) * (range > 0 ? scroll / range : 0.0f);
}

// Expects offsets already clamped and the bars and view from the same clamp_content_scroll call;
// with a stale offset the thumb would leave its track.
void draw_content_bars(const K_GUI_WINDOW *win, const K_GUI_STYLE *s, float top, int vbar, int hbar, float vw,
                       float vh) {
    const float x = win->x, y = win->y, w = win->w, h = win->h, sb = s->scrollbar_size;
    const float pad = s->scrollbar_thumb_padding;
    const bool resizable = win->flags & K_GUI_WFLAG_RESIZABLE;
    const K_GUI_THEME &th = win->theme;
    if (vbar) {
        K_GUI_SCROLL_LOOK look = _scroll_look_from_style(s);
        // A frameless window with rounded shape has a curved corner where the bar begins, so the
        // track is rounded and inset by the vertical corner radius.
        if ((win->flags & K_GUI_WFLAG_NO_TITLEBAR) && s->shape_mode == 1) {
            look.rounded_track = 1;
            look.track_inset = th.corner_ry;
        }
        // On a resizable window a lone bar stops one bar width short to leave the corner to the
        // grip: vh 300 with sb 12 gives a track of 288. With both bars shown, the view is used as
        // it is.
        const float bx = x + w - sb, L = vh - (resizable && !hbar ? sb : 0.0f);
        float thumb = 0, at = 0;
        thumb_along(L, vh, win->content_h, win->scroll_y, s->scrollbar_thumb_min, &thumb, &at);
        // Dragging outranks hovering, so the thumb keeps its dragged look while both state bits
        // are set.
        const int state = (win->state & K_GUI_WSTATE_VSCROLL_DRAG)    ? K_GUI_STATE_DRAGGING
                          : (win->state & K_GUI_WSTATE_VSCROLL_HOVER) ? K_GUI_STATE_HOVER
                                                                      : 0;
        _draw_scroll_track(bx, top, sb, L, 1, &look, &th);
        _draw_scroll_thumb(bx + pad, top + at, sb - 2 * pad, thumb, state, &look, &th);
    }
    if (hbar) {
        const K_GUI_SCROLL_LOOK look = _scroll_look_from_style(s);
        // Mirrors the vertical case: the corner is given up only when no vertical bar is shown.
        const float by = y + h - sb, L = vw - (resizable && !vbar ? sb : 0.0f);
        float thumb = 0, at = 0;
        thumb_along(L, vw, win->content_w, win->scroll_x, s->scrollbar_thumb_min, &thumb, &at);
        const int state = (win->state & K_GUI_WSTATE_HSCROLL_DRAG)    ? K_GUI_STATE_DRAGGING
                          : (win->state & K_GUI_WSTATE_HSCROLL_HOVER) ? K_GUI_STATE_HOVER
                                                                      : 0;
        _draw_scroll_track(x, by, L, sb, 0, &look, &th);
        _draw_scroll_thumb(x + at, by + pad, thumb, sb - 2 * pad, state, &look, &th);
    }
}

void draw_grip(const K_GUI_WINDOW *win, const K_GUI_STYLE *s) {
    const float r = win->x + win->w, b = win->y + win->h, size = s->grip_size, t = _pixel_floor(s->grip_line_thickness);
    // Each line runs from the bottom edge up to the right edge and gets shorter towards the
    // corner. With a grip of 12 the first goes from (r - 12, b - 2) to (r - 2, b - 12), the next
    // starts at r - 8 and the last at r - 4.
    for (int i = 0; i < K_GUI_GRIP_LINES; i++) {
        const float k = static_cast<float>(i) * K_GUI_GRIP_LINE_STEP;
        al_draw_line(r - size + k, b - K_GUI_GRIP_CORNER_GAP, r - K_GUI_GRIP_CORNER_GAP, b - size + k, s->grip_color, t);
    }
}

/* The canvas bars' look, built from the style for each frame. */
K_GUI_SCROLL_LOOK canvas_look(const K_GUI_STYLE &s) {
    // Value initialisation matters: the fields not set below, such as rounded_track and
    // track_inset, stay zero, so the canvas track is not inset.
    K_GUI_SCROLL_LOOK look{};
    look.track_color = s.global_scrollbar_track_color;
    look.thumb_color = s.global_scrollbar_thumb_color;
    look.thumb_padding = s.global_scrollbar_thumb_padding;
    look.thumb_corner_r = s.global_scrollbar_thumb_corner_r;
    look.thumb_border_color = s.global_scrollbar_thumb_border_color;
    look.thumb_border_thickness = s.global_scrollbar_border_thickness;
    return look;
}

// The scale is tested along with the size, so a virtual canvas whose scale is still zero is not
// applied; it would collapse everything into one point.
bool virtual_active(const K_GUI_CTX *ctx) {
    return ctx->virtual_w > 0 && ctx->virtual_h > 0 && ctx->virtual_scale > 0;
}

/* identity (+ canvas scroll) (+ virtual scale and offset), then the caller's transform. */
void use_canvas_transform(const K_GUI_CTX *ctx, const ALLEGRO_TRANSFORM &caller, bool with_scroll) {
    ALLEGRO_TRANSFORM t;
    al_identity_transform(&t);
    // The scroll is in canvas units and so has to come before the scale. With scroll 100, scale 2
    // and offset 10, a canvas x of 150 becomes 50, then 100, then 110; scaling first would move
    // the view by only half the scroll distance.
    if (with_scroll) al_translate_transform(&t, -ctx->global_scroll_x, -ctx->global_scroll_y);
    if (virtual_active(ctx)) {
        al_scale_transform(&t, ctx->virtual_scale, ctx->virtual_scale);
        al_translate_transform(&t, ctx->virtual_off_x, ctx->virtual_off_y);
    }
    // Composing in this order applies the canvas steps first and the caller's transform to their
    // result.
    al_compose_transform(&t, &caller);
    al_use_transform(&t);
}

void draw_canvas_bars(K_GUI_CTX *ctx, float W, float H, int vbar, int hbar) {
    const K_GUI_STYLE &s = ctx->style;
    const K_GUI_SCROLL_LOOK look = canvas_look(s);
    const float g = s.global_scrollbar_size, pad = s.global_scrollbar_thumb_padding;
    if (vbar) {
        // With both bars shown each track ends one bar width early, so they do not cross in the
        // corner. The shortened length is also the visible extent, which is why it serves as both
        // track and view.
        const float L = H - (hbar ? g : 0.0f);
        float thumb = 0, at = 0;
        thumb_along(L, L, ctx->global_content_h, ctx->global_scroll_y, s.global_scrollbar_thumb_min, &thumb, &at);
        _draw_scroll_track(W - g, 0, g, L, 1, &look, &ctx->theme);
        _draw_scroll_thumb(W - g + pad, at, g - 2 * pad, thumb, ctx->global_vdrag ? K_GUI_STATE_DRAGGING : 0, &look,
                           &ctx->theme);
    }
    if (hbar) {
        const float L = W - (vbar ? g : 0.0f);
        float thumb = 0, at = 0;
        thumb_along(L, L, ctx->global_content_w, ctx->global_scroll_x, s.global_scrollbar_thumb_min, &thumb, &at);
        _draw_scroll_track(0, H - g, L, g, 0, &look, &ctx->theme);
        _draw_scroll_thumb(at, H - g + pad, thumb, g - 2 * pad, ctx->global_hdrag ? K_GUI_STATE_DRAGGING : 0, &look,
                           &ctx->theme);
    }
}

/* Autofit, then every open window of the display being drawn with its content-draw callback. */
void draw_windows(K_GUI_CTX *ctx, const std::vector<K_GUI_WINDOW *> &windows) {
    // Autofit runs over all windows before the first is painted, so no callback or painting in the
    // second loop comes between two fittings. current_display is null during the main pass, which
    // selects the windows without a native display.
    for (K_GUI_WINDOW *win : windows) {
        if (!win->removed && win->native_display == ctx->current_display && win->autofit_flags)
            k_gui_window_apply_autofit(ctx, win->id);
    }
    for (K_GUI_WINDOW *win : windows) {
        // Tested again for each window because an earlier content callback may have removed a
        // later one or changed its display; the snapshot still holds it.
        if (win->removed || win->native_display != ctx->current_display) continue;
        if (win->state & K_GUI_WSTATE_OPEN) _draw_window(win, ctx->default_font, &ctx->style);
        // Masking both bits and comparing with OPEN alone means open and not minimised, so the
        // callback does not draw over a body that is not there.
        if (win->on_draw_content && (win->state & (K_GUI_WSTATE_OPEN | K_GUI_WSTATE_MINIMISED)) == K_GUI_WSTATE_OPEN)
            win->on_draw_content(win->id, win->on_draw_content_data);
    }
}

}  // namespace

K_GUI_FLIP_FN k_gui_set_flip(K_GUI_FLIP_FN fn) {
    K_GUI_FLIP_FN previous = g_flip;
    g_flip = fn;
    return previous;
}

// Paints in layers: title bar, body, frame, widgets clipped to the view, then bars and grip on
// top. Each layer may cover the one before, so the order is part of the look. A closed window is
// left without touching its scroll offsets.
void _draw_window(K_GUI_WINDOW *win, ALLEGRO_FONT *default_font, const K_GUI_STYLE *style) {
    if (!win || !style || !(win->state & K_GUI_WSTATE_OPEN)) return;
    const K_GUI_STYLE *s = style;
    const float x = win->x, y = win->y, w = win->w, h = win->h, tb = titlebar_of(win);
    ALLEGRO_FONT *font = win->font ? win->font : default_font;
    const K_GUI_THEME &th = win->theme;
    if (tb > 0) draw_titlebar(win, font, s, tb);
    const float t = _pixel_floor(th.border_thickness);
    // Allegro centres a rectangle's stroke on its edge, so half of it would fall outside a native
    // display and be cut off. A thickness of 2 moves the frame in by 1; on the main canvas the
    // outer half has room.
    const float i = win->native_display ? t / 2 : 0.0f;
    if (win->state & K_GUI_WSTATE_MINIMISED) {
        // A minimised window is framed around the title bar alone and returns before scrolling,
        // body and widgets.
        outline_rounded(x + i, y + i, x + w - i, y + tb - i, th, th.border_normal, t);
        return;
    }
    int vbar = 0, hbar = 0;
    float vw = 0, vh = 0;
    // Must come before the widgets are placed, since ox and oy below use the offsets it corrects,
    // and the bars reuse the view it returns.
    clamp_content_scroll(win, default_font, s, &vbar, &hbar, &vw, &vh);
    draw_body(win, s, tb);
    outline_rounded(x + i, y + i, x + w - i, y + h - i, th, th.border_normal, t);
    const float top = y + tb;
    {
        // Under a title bar the clip starts p further right and is p narrower, which keeps its
        // right edge where the view ends.
        const int p = tb > 0 ? static_cast<int>(s->scrollbar_thumb_padding) : 0;
        int cx = 0, cy = 0, cw = 0, ch = 0;
        al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
        // Allegro clips in target pixels and does not apply the current transform to the clipping
        // rectangle, so the canvas rectangle goes through this helper instead of straight to
        // al_set_clipping_rectangle.
        _clip_to_transformed_rect(static_cast<int>(x) + p, static_cast<int>(top), static_cast<int>(vw) - p,
                                  static_cast<int>(vh));
        const float room = _window_label_room(win, s);
        const float ox = x - win->scroll_x, oy = top - win->scroll_y;
        if (win->widgets) {
            list_foreach(node, win->widgets) {
                auto *widget = static_cast<K_GUI_WIDGET *>(node->ptr);
                if (widget && widget->visible) _draw_widget(widget, ox, oy, default_font, s, room);
            }
        }
        // The caller's clip has to return before the content bars are drawn, as they lie outside
        // the view that the widgets were clipped to.
        al_set_clipping_rectangle(cx, cy, cw, ch);
    }
    draw_content_bars(win, s, top, vbar, hbar, vw, vh);
    if (win->flags & K_GUI_WFLAG_RESIZABLE) draw_grip(win, s);
}

void k_gui_draw(K_GUI_CTX *ctx) {
    __k_assert(ctx, return);
    // Paired with _k_gui_pass_end at the bottom. Windows removed by a callback in between stay
    // allocated until the pass ends, so a return added between the two must end the pass too.
    _k_gui_pass_begin(ctx);
    ALLEGRO_BITMAP *target = al_get_target_bitmap();
    // Without a size set by the program, the draw target's size is adopted whenever it differs
    // from the stored one. The resize or transform update follows at once, so this same frame is
    // already laid out for the new size; the notice is logged only once.
    if (!ctx->display_size_set && target) {
        const float tw = static_cast<float>(al_get_bitmap_width(target));
        const float th = static_cast<float>(al_get_bitmap_height(target));
        if (tw > 0 && th > 0 && (tw != ctx->display_w || th != ctx->display_h)) {
            if (!ctx->display_size_noticed) {
                k_log(LOG_NOTICE,
                      "k_gui: no display size was set, using the draw target's %.0fx%.0f; call "
                      "k_gui_set_display_size() at start up and on resize",
                      static_cast<double>(tw), static_cast<double>(th));
                ctx->display_size_noticed = 1;
            }
            ctx->display_w = tw;
            ctx->display_h = th;
            if (ctx->resize_mode == K_GUI_RESIZE_MODE_ADAPTIVE)
                k_gui_apply_adaptive_resize(ctx, tw, th);
            else if (ctx->virtual_w > 0 && ctx->virtual_h > 0)
                k_gui_update_transform(ctx);
        }
    }
    ctx->current_display = nullptr;
    _global_content_extent(ctx);

    float W = 0, H = 0;
    // The virtual canvas, when it has a size, is the view to scroll in; otherwise the display is.
    // With neither, no bars are computed and the clip stays as it was.
    if (ctx->virtual_w > 0 && ctx->virtual_h > 0)
        W = ctx->virtual_w, H = ctx->virtual_h;
    else if (ctx->display_w > 0 && ctx->display_h > 0)
        W = ctx->display_w, H = ctx->display_h;
    const bool have_view = W > 0 && H > 0;
    int vbar = 0, hbar = 0;
    if (have_view) _global_scroll_clamp(ctx, W, H, &vbar, &hbar);

    ALLEGRO_TRANSFORM caller;
    // Copied by value because the pointer refers to the current transform, which the next
    // al_use_transform replaces.
    al_copy_transform(&caller, al_get_current_transform());
    use_canvas_transform(ctx, caller, true);

    const bool bars = vbar || hbar;
    int cx = 0, cy = 0, cw = 0, ch = 0;
    if (bars) {
        al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
        const float g = ctx->style.global_scrollbar_size;
        const float vw = W - (vbar ? g : 0.0f), vh = H - (hbar ? g : 0.0f);
        // The clip is given in target pixels, so the virtual offset and scale are worked in by
        // hand: offset 40, scale 2 and a view of 600 give x 40 and width 1200.
        if (virtual_active(ctx))
            al_set_clipping_rectangle(static_cast<int>(ctx->virtual_off_x), static_cast<int>(ctx->virtual_off_y),
                                      static_cast<int>(ctx->virtual_scale * vw), static_cast<int>(ctx->virtual_scale * vh));
        else
            al_set_clipping_rectangle(0, 0, static_cast<int>(vw), static_cast<int>(vh));
    }
    draw_windows(ctx, snapshot(ctx->windows));
    // Open lists follow all windows so that none covers them, and they still use the scrolled
    // transform and the reduced clip.
    _draw_overlay_lists(ctx);
    if (bars) {
        // The canvas bars lie in the strips that the clip excluded, so it is lifted first. The
        // transform is then rebuilt without the scroll, which keeps the bars in place while the
        // content moves.
        al_set_clipping_rectangle(cx, cy, cw, ch);
        use_canvas_transform(ctx, caller, false);
        draw_canvas_bars(ctx, W, H, vbar, hbar);
    } else {
        use_canvas_transform(ctx, caller, false);
    }
    if (_tooltip_state(ctx) == K_GUI_TOOLTIP_DUE) _draw_tooltip(ctx);
    al_use_transform(&caller);
    ctx->dirty = 0;
    _k_gui_pass_end(ctx);
}

// Each window gets a complete frame of its own: target, identity transform, clear, window,
// callback, lists, tooltip, flip. Closed windows are torn down before the snapshot, so the loop
// does not meet displays that are about to go.
void k_gui_draw_detached(K_GUI_CTX *ctx) {
    __k_assert(ctx, return);
    __k_assert(ctx->windows, return);
    _k_gui_pass_begin(ctx);
    ALLEGRO_BITMAP *target = al_get_target_bitmap();
    _detached_close_hidden(ctx);
    for (K_GUI_WINDOW *win : snapshot(ctx->windows)) {
        ALLEGRO_DISPLAY *display = win->native_display;
        // A halted or minimised display is skipped before it becomes the target, so nothing is
        // drawn or flipped for it.
        if (win->removed || !display || !(win->state & K_GUI_WSTATE_OPEN) || win->native_halted ||
            (al_get_display_flags(display) & ALLEGRO_MINIMIZED))
            continue;
        al_set_target_backbuffer(display);
        ALLEGRO_TRANSFORM saved, identity;
        // Allegro keeps the transform with the target bitmap, so it is saved after the switch and
        // put back on this display, not on the caller's target.
        al_copy_transform(&saved, al_get_current_transform());
        al_identity_transform(&identity);
        al_use_transform(&identity);
        al_clear_to_color(win->theme.bg_normal);
        // Tells the overlay and tooltip code which display is being painted. It goes back to null
        // right after them, the value that stands for the main display.
        ctx->current_display = display;
        if (win->autofit_flags) k_gui_window_apply_autofit(ctx, win->id);
        _draw_window(win, ctx->default_font, &ctx->style);
        if (win->on_draw_content && !(win->state & K_GUI_WSTATE_MINIMISED))
            win->on_draw_content(win->id, win->on_draw_content_data);
        _draw_overlay_lists(ctx);
        if (_tooltip_state(ctx) == K_GUI_TOOLTIP_DUE) _draw_tooltip(ctx);
        ctx->current_display = nullptr;
        // With the display gone its back buffer is gone too, so both the transform restore and the
        // flip are skipped. Reading win is still valid because removal waits for the end of the
        // pass.
        if (win->native_display != display) continue; /* a callback took the display down */
        al_use_transform(&saved);
        flip(display);
    }
    // The loop leaves the last painted display as the target, so the caller's is set again here.
    if (target) al_set_target_bitmap(target);
    _k_gui_pass_end(ctx);
}
