/* Drawing primitives and clipping: see k_gui_prim.h. */
#include "k_gui_prim.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>

#include "k_allegro5.h"

namespace {

// Paints themed boxes and scrollbars onto Allegro's current target and maps a dragged pointer to a
// list row. The list scrollbar functions reduce their arguments to one axis for draw_builtin_bar,
// which sizes the thumb, stores the bar's rectangle, builds a look from the style and calls
// _draw_scroll_track, then _draw_scroll_thumb. Outline widths pass through _pixel_floor, which
// reads the current transform, so the transform must be set before drawing. K_GUI_SCROLL_RECT
// carries state both ways: geometry is written to it and its hover flag is read from it.
ALLEGRO_COLOR mix(ALLEGRO_COLOR from, ALLEGRO_COLOR to, float t) {
    // Blends each channel linearly, alpha included: 0.2 towards 0.6 at t = 0.45 gives 0.38. t is
    // not clamped, so callers keep it within 0 to 1.
    return ALLEGRO_COLOR{from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t,
                         from.a + (to.a - from.a) * t};
}

// One radius serves both axes, and 0 or less selects the square calls. The thickness matters only
// for outlines, so fills may pass 0.
void draw_box(float x, float y, float w, float h, float r, bool fill, ALLEGRO_COLOR color, float thickness) {
    if (r > 0) {
        if (fill)
            al_draw_filled_rounded_rectangle(x, y, x + w, y + h, r, r, color);
        else
            al_draw_rounded_rectangle(x, y, x + w, y + h, r, r, color, thickness);
    } else if (fill) {
        al_draw_filled_rectangle(x, y, x + w, y + h, color);
    } else {
        al_draw_rectangle(x, y, x + w, y + h, color, thickness);
    }
}

/* The one recipe of the built-in scrollbars, along the bar's own axis: the track of length
   `length` starts at `along` on the bar's axis and lies at `across` on the other. */
void draw_builtin_bar(float along, float across, float length, float view, float content, float scroll,
                      bool vertical, K_GUI_SCROLL_RECT *rect, const K_GUI_STYLE *style, const K_GUI_THEME *theme) {
    // Returning here leaves rect untouched, so it keeps the geometry of the last bar that was
    // drawn.
    if (!style || !theme) return;
    const float size = style->scrollbar_size;
    const float range = content - view;
    // The thumb covers the visible share of the track: length 200, view 100 and content 400 give
    // 50. Empty content fills the whole track instead of dividing by zero, and the style's minimum
    // applies last.
    const float thumb = std::max(content > 0 ? std::min(1.0f, view / content) * length : length,
                                 style->scrollbar_thumb_min);
    // Content that fits has no range, so the thumb stays at the start. scroll is not clamped here;
    // it must already lie between 0 and range.
    const float fraction = range > 0 ? scroll / range : 0.0f;
    // The thumb travels only the track left over beside it, so full scroll puts its end on the
    // track's end. With length 200, thumb 50, range 300 and scroll 150 the offset is 150 * 0.5 =
    // 75.
    const float offset = (length - thumb) * fraction;
    const float bx = vertical ? across : along, by = vertical ? along : across;
    const float bw = vertical ? size : length, bh = vertical ? length : size;
    int hover = 0;
    // The whole bar is recorded, not the thumb. hover is only read, so whoever tracks the pointer
    // has to set it before the draw.
    if (rect) {
        rect->x = bx;
        rect->y = by;
        rect->w = bw;
        rect->h = bh;
        hover = rect->hover;
    }
    const K_GUI_SCROLL_LOOK look = _scroll_look_from_style(style);
    _draw_scroll_track(bx, by, bw, bh, vertical, &look, theme);
    // Padding narrows the thumb across the bar only; its length and travel stay as computed above.
    const float pad = look.thumb_padding;
    const int state = hover ? K_GUI_STATE_HOVER : 0;
    if (vertical)
        _draw_scroll_thumb(bx + pad, by + offset, size - 2 * pad, thumb, state, &look, theme);
    else
        _draw_scroll_thumb(bx + offset, by + pad, thumb, size - 2 * pad, state, &look, theme);
}

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* State colours and shape                                                                     */

ALLEGRO_COLOR _theme_bg_for_state(const K_GUI_THEME *theme, int state) {
    if (state & K_GUI_STATE_PRESSED) return theme->bg_active;
    if (state & K_GUI_STATE_HOVER) return theme->bg_hover;
    return theme->bg_normal;
}

ALLEGRO_COLOR _theme_border_for_state(const K_GUI_THEME *theme, int state) {
    if (state & K_GUI_STATE_PRESSED) return theme->border_active;
    if (state & K_GUI_STATE_HOVER) return theme->border_hover;
    return theme->border_normal;
}

ALLEGRO_COLOR _theme_text_for_state(const K_GUI_THEME *theme, int state) {
    if (state & K_GUI_STATE_PRESSED) return theme->text_active;
    if (state & K_GUI_STATE_HOVER) return theme->text_hover;
    return theme->text_normal;
}

int _shape_is_rounded(const K_GUI_STYLE *style, int widget_shape) {
    // Without a style the widget's own shape decides.
    const int mode = style ? style->shape_mode : K_GUI_SHAPE_MODE_WIDGET;
    if (mode == 1) return 1;
    if (mode == 0) return 0;
    return widget_shape == K_GUI_SHAPE_ROUNDED;
}

/* ------------------------------------------------------------------------------------------ */
/* Thickness, boxes, clipping                                                                  */

float _pixel_floor(float thickness) {
    const ALLEGRO_TRANSFORM *t = al_get_current_transform();
    float scale = 1.0f;
    // Each hypot is the length a unit axis has after the transform, so rotation does not change
    // it. The larger of the two is used when the axes are scaled differently.
    if (t) scale = std::max(std::hypot(t->m[0][0], t->m[0][1]), std::hypot(t->m[1][0], t->m[1][1]));
    // At scale 0.5 the floor is 2 units, which is one pixel on screen. The lower bound on the
    // scale prevents a division by zero.
    const float floor = 1.0f / std::max(K_GUI_PIXEL_SCALE_MIN, scale);
    return std::max(thickness, floor);
}

void _draw_themed_box(const K_GUI_THEME *theme, int state, float x, float y, float w, float h, int rounded) {
    if (!theme) return;
    const ALLEGRO_COLOR bg = _theme_bg_for_state(theme, state);
    const ALLEGRO_COLOR border = _theme_border_for_state(theme, state);
    const float t = _pixel_floor(theme->border_thickness);
    // Allegro centres an outline on its path, so the path moves in by half the thickness to keep
    // the stroke inside the box. With t = 2, a box from 10 to 110 gets its path at 11 and 109.
    const float k = t / 2;
    if (rounded) {
        al_draw_filled_rounded_rectangle(x + k, y + k, x + w - k, y + h - k, theme->corner_rx, theme->corner_ry, bg);
        al_draw_rounded_rectangle(x + k, y + k, x + w - k, y + h - k, theme->corner_rx, theme->corner_ry, border, t);
    } else {
        // The square fill spans the full box and the outline is then drawn over its rim, so the
        // order matters.
        al_draw_filled_rectangle(x, y, x + w, y + h, bg);
        al_draw_rectangle(x + k, y + k, x + w - k, y + h - k, border, t);
    }
}

void _clip_to_transformed_rect(int x, int y, int w, int h) {
    // All four corners are needed because under a rotation any of them can become the leftmost or
    // topmost one.
    float xs[4] = {static_cast<float>(x), static_cast<float>(x) + w, static_cast<float>(x),
                   static_cast<float>(x) + w};
    float ys[4] = {static_cast<float>(y), static_cast<float>(y), static_cast<float>(y) + h,
                   static_cast<float>(y) + h};
    if (const ALLEGRO_TRANSFORM *t = al_get_current_transform()) {
        for (int i = 0; i < 4; i++) al_transform_coordinates(t, &xs[i], &ys[i]);
    }
    const float min_x = *std::min_element(xs, xs + 4), max_x = *std::max_element(xs, xs + 4);
    const float min_y = *std::min_element(ys, ys + 4), max_y = *std::max_element(ys, ys + 4);
    const int left = static_cast<int>(min_x), top = static_cast<int>(min_y);
    const int width = static_cast<int>(max_x - min_x), height = static_cast<int>(max_y - min_y);
    int cx = 0, cy = 0, cw = 0, ch = 0;
    // Starting from the clip already in force means nested calls can only narrow it.
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    // The intersection works on edges, not sizes: a clip of 0 to 100 and a rectangle of 80 to 150
    // leave 80 to 100, a width of 20.
    const int new_left = std::max(cx, left), new_top = std::max(cy, top);
    const int new_right = std::min(cx + cw, left + width), new_bottom = std::min(cy + ch, top + height);
    k_set_clipping_rectangle(new_left, new_top, new_right - new_left, new_bottom - new_top);
}

/* ------------------------------------------------------------------------------------------ */
/* Scroll parts                                                                                */

K_GUI_SCROLL_LOOK _scroll_look_from_style(const K_GUI_STYLE *style) {
    // Zero initialisation makes the result for a missing style fully transparent and without
    // padding.
    K_GUI_SCROLL_LOOK look{};
    if (!style) return look;
    look.track_color = style->scrollbar_track_color;
    look.thumb_color = style->scrollbar_thumb_color;
    look.thumb_padding = style->scrollbar_thumb_padding;
    look.thumb_corner_r = style->scrollbar_thumb_corner_r;
    look.thumb_border_color = al_map_rgba_f(0, 0, 0, 0);
    // Zero thickness makes _draw_scroll_thumb skip the look's own border, and rounded_track 0
    // below selects the flat track, for which track_inset is not read.
    look.thumb_border_thickness = 0;
    look.rounded_track = 0;
    look.track_inset = 0;
    return look;
}

void _draw_scroll_track(float x, float y, float w, float h, int vertical, const K_GUI_SCROLL_LOOK *look,
                        const K_GUI_THEME *theme) {
    if (!look || !theme) return;
    if (look->rounded_track) {
        // Half the bar's breadth as radius gives semicircular ends.
        const float r = vertical ? w / 2 : h / 2;
        const float length = vertical ? h : w;
        // The inset is dropped when it would use up the track: length 10 with inset 6 would put
        // the end before the start.
        const float inset = length > 2 * look->track_inset ? look->track_inset : 0.0f;
        if (vertical)
            al_draw_filled_rounded_rectangle(x, y + inset, x + w, y + h - inset, r, r, look->track_color);
        else
            al_draw_filled_rounded_rectangle(x + inset, y, x + w - inset, y + h, r, r, look->track_color);
        // A rounded track gets no edge line.
        return;
    }
    al_draw_filled_rectangle(x, y, x + w, y + h, look->track_color);
    // The flat track's line runs along the left side of a vertical bar or the top of a horizontal
    // one.
    const float t = _pixel_floor(1.0f);
    if (vertical)
        al_draw_line(x, y, x, y + h, theme->border_normal, t);
    else
        al_draw_line(x, y, x + w, y, theme->border_normal, t);
}

void _draw_scroll_thumb(float x, float y, float w, float h, int state, const K_GUI_SCROLL_LOOK *look,
                        const K_GUI_THEME *theme) {
    if (!look || !theme) return;
    ALLEGRO_COLOR fill = look->thumb_color, outline = theme->border_normal;
    // Pressed or dragging wins over hover, since a held thumb usually has the hover bit too.
    if (state & (K_GUI_STATE_PRESSED | K_GUI_STATE_DRAGGING)) {
        fill = mix(look->thumb_color, theme->border_active, K_GUI_THUMB_PRESSED_MIX);
        outline = theme->border_active;
    } else if (state & K_GUI_STATE_HOVER) {
        fill = mix(look->thumb_color, theme->border_hover, K_GUI_THUMB_HOVER_MIX);
        outline = theme->border_hover;
    }
    if (w < 0 || h < 0) return;
    // A negative corner radius counts as square.
    const float r = look->thumb_corner_r > 0 ? look->thumb_corner_r : 0.0f;
    draw_box(x, y, w, h, r, true, fill, 0);
    // The look's border goes first so that the state outline below lies on top of it.
    if (look->thumb_border_thickness > 0)
        draw_box(x, y, w, h, r, false, look->thumb_border_color, _pixel_floor(look->thumb_border_thickness));
    const int any_state = K_GUI_STATE_HOVER | K_GUI_STATE_PRESSED | K_GUI_STATE_FOCUSED | K_GUI_STATE_DRAGGING;
    // Focus alone leaves the fill unchanged but still brings an outline, in border_normal.
    if (state & any_state) draw_box(x, y, w, h, r, false, outline, _pixel_floor(theme->border_thickness));
}

void _draw_list_vscrollbar(float x, float y, float w, float view, float content, float scroll, K_GUI_SCROLL_RECT *rect,
                           const K_GUI_STYLE *style, const K_GUI_THEME *theme) {
    // The style is read here for the bar's position, so the check in draw_builtin_bar would come
    // too late.
    if (!style) return;
    draw_builtin_bar(y, x + w - style->scrollbar_size, view, view, content, scroll, true, rect, style, theme);
}

void _draw_rows_vscrollbar(float x, float y, float w, float h, int total, int visible, int first,
                           K_GUI_SCROLL_RECT *rect, const K_GUI_STYLE *style, const K_GUI_THEME *theme) {
    if (!style) return;
    // Rows can stand in for pixels because only ratios are taken: total 40, visible 10 and first
    // 15 give a fraction of 15 / 30.
    draw_builtin_bar(y, x + w - style->scrollbar_size, h, static_cast<float>(visible), static_cast<float>(total),
                     static_cast<float>(first), true, rect, style, theme);
}

void _draw_list_hscrollbar(float x, float y, float view_w, float content_w, float scroll, K_GUI_SCROLL_RECT *rect,
                           const K_GUI_STYLE *style, const K_GUI_THEME *theme) {
    // style and theme may be null here, as draw_builtin_bar checks both before using them.
    draw_builtin_bar(x, y, view_w, view_w, content_w, scroll, false, rect, style, theme);
}

int _list_scroll_from_drag(float pointer, float track_start, float track_len, int visible, int total,
                           float thumb_min) {
    // The range is also the largest first row. Leaving at 0 or less covers an empty list before
    // total is used as a divisor.
    const int range = total - visible;
    if (range <= 0) return 0;
    /* A float ratio: in ints, visible / total would be 0 for every list longer than its view. */
    const float ratio = std::min(1.0f, static_cast<float>(visible) / static_cast<float>(total));
    // This must stay the same formula as in draw_builtin_bar, or the thumb would jump away from
    // the pointer during a drag.
    const float thumb = std::max(thumb_min, track_len * ratio);
    const float free_len = track_len - thumb;
    if (free_len <= 0) return 0;
    // Half the thumb is subtracted to centre it on the pointer. Track 200, visible 10 and total 40
    // give thumb 50 and free length 150, so a pointer 100 into the track gives (100 - 25) / 150 =
    // 0.5.
    float t = (pointer - track_start - thumb / 2) / free_len;
    t = t > 0 ? std::min(t, 1.0f) : 0.0f; /* also takes a NaN pointer to the top */
    // Adding 0.5 before truncating rounds to the nearest row: 30 * 0.52 = 15.6 becomes row 16.
    const int row = static_cast<int>(std::trunc(static_cast<float>(range) * t + 0.5f));
    return std::clamp(row, 0, range);
}
