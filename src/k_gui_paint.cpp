/* The widget painters but the label's and the textarea's (k_gui_paint_text.cpp), the per-widget
   step of the window painter, and the geometry the event code shares with them: see
   k_gui_paint.h. */
#include "k_gui_paint.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "k_gui_hexview.h"
#include "k_gui_markdown.h"
#include "k_gui_prim.h"
#include "k_gui_syntaxview.h"
#include "k_gui_text.h"

namespace {

// Position and size, not two corners: draw_skin takes the four values as they are, while the
// Allegro rectangle calls want x + w and y + h as their second corner.
struct Rect {
    float x, y, w, h;
};

// Widget positions are relative to their window's origin, so the same (ox, oy) must be used for
// painting and for turning a pointer position back into a value.
Rect screen_rect(const K_GUI_WIDGET *widget, float ox, float oy) {
    return Rect{ox + widget->x, oy + widget->y, widget->w, widget->h};
}

/* The kind data a painter works on; NULL (nothing painted) without a widget, data or style. */
template <typename T>
T *painted(K_GUI_WIDGET *widget, const K_GUI_STYLE *style) {
    // The cast is unchecked: T must be the data type that belongs to widget->type. _draw_widget
    // ensures this by picking the painter from the type.
    return widget && style ? static_cast<T *>(widget->data) : nullptr;
}

// The result is NULL when neither font is set, so the painters test it before they measure or draw
// text.
ALLEGRO_FONT *font_for(const K_GUI_WIDGET *widget, ALLEGRO_FONT *default_font) {
    return widget->font ? widget->font : default_font;
}

// The fallback keeps row heights and row counts defined without a font; the boxes and rows are
// then still painted and just the text is left out.
float line_height_or_default(const ALLEGRO_FONT *font) {
    return font ? static_cast<float>(al_get_font_line_height(font)) : K_GUI_NO_FONT_LINE_HEIGHT;
}

/* A skin: the whole bitmap scaled over the rectangle it replaces. */
void draw_skin(ALLEGRO_BITMAP *bitmap, float x, float y, float w, float h) {
    al_draw_scaled_bitmap(bitmap, 0, 0, static_cast<float>(al_get_bitmap_width(bitmap)),
                          static_cast<float>(al_get_bitmap_height(bitmap)), x, y, w, h, 0);
}

/* The y at which a text sits vertically centred on its own box inside (y, h). */
float centred_text_y(const ALLEGRO_FONT *font, const char *text, float y, float h) {
    // The offset by is subtracted because a text's visible box starts below the y it is drawn at.
    // With y 10, h 30, bh 12 and by 3 the result is 10 + 9 - 3 = 16; the visible box then covers
    // 19 to 31 and leaves 9 free above and below.
    int by = 0, bh = 0;
    _text_dims(font, text, nullptr, &by, nullptr, &bh);
    return y + (h - static_cast<float>(bh)) / 2 - static_cast<float>(by);
}

/* The text and the "v" (or "^" when up) of a combobox's closed box or a drop menu button; the
   vertical place comes from the text's box, or from "Ay" for an empty text, so that an empty
   box keeps the baseline of a filled one. */
void draw_caption_and_arrow(const ALLEGRO_FONT *font, const K_GUI_THEME *theme, const K_GUI_STYLE *style, int look,
                            const Rect &r, const char *text, bool up) {
    if (font) {
        const float ty = centred_text_y(font, text && text[0] ? text : "Ay", r.y, r.h);
        if (text && text[0])
            _draw_text_ellipsis(font, _theme_text_for_state(theme, look), r.x + style->item_text_padding, ty,
                                r.w - style->item_text_padding - style->dropdown_arrow_reserve, text);
    }
    // The reserve is the distance from the right edge to the arrow's left tip, and the same amount
    // is taken off the text's room above, so the caption ends where the arrow begins. The arrow is
    // 2 * hw wide, so the reserve has to be at least that to keep it inside the box.
    const float ax = r.x + r.w - style->dropdown_arrow_reserve, cy = r.y + r.h / 2;
    // y grows downwards, so a positive hh puts the middle point below the two ends, which makes a
    // "v"; a negative one swaps them and the same two lines form a "^".
    const float hh = up ? -style->dropdown_arrow_half_h : style->dropdown_arrow_half_h;
    const float hw = style->dropdown_arrow_half_w;
    const float t = _pixel_floor(style->dropdown_arrow_thickness);
    al_draw_line(ax, cy - hh, ax + hw, cy + hh, theme->text_normal, t);
    al_draw_line(ax + hw, cy + hh, ax + 2 * hw, cy - hh, theme->text_normal, t);
}

/* One batch of held bitmap drawing for the scope. */
struct HeldDrawing {
    // While the hold is on, Allegro allows bitmap and text drawing but no primitives, so the list
    // painters fill all their rows first and open this scope for a separate pass over the texts.
    HeldDrawing() { al_hold_bitmap_drawing(true); }
    ~HeldDrawing() { al_hold_bitmap_drawing(false); }
    // A copy would end the hold in its own destructor while the first object still counts on it.
    HeldDrawing(const HeldDrawing &) = delete;
    HeldDrawing &operator=(const HeldDrawing &) = delete;
};

// The glyph is centred and sized from the shorter side: a 24 by 20 button gives v = 5, f = 4 and a
// stroke of at least 0.42 * 5 = 2.1. The lower limit of 2 for v keeps a glyph visible on a tiny
// button.
void draw_glyph(int glyph, const Rect &r, const K_GUI_THEME *theme, const K_GUI_STYLE *style, int look) {
    const float cx = r.x + r.w / 2, cy = r.y + r.h / 2;
    const float v = std::max(2.0f, std::min(r.w, r.h) / 4), f = 0.8f * v;
    const float t = std::max(_pixel_floor(style->tb_btn_glyph_thickness), 0.42f * v);
    const ALLEGRO_COLOR c = _theme_text_for_state(theme, look);
    switch (glyph) {
        // Glyphs 1 to 4 are triangles pointing up, down, left and right. The tip lies f from the
        // centre and the base is 2 * v long, so each is a little shorter than it is wide.
        case 1: al_draw_filled_triangle(cx, cy - f, cx - v, cy + f, cx + v, cy + f, c); break;
        case 2: al_draw_filled_triangle(cx, cy + f, cx - v, cy - f, cx + v, cy - f, c); break;
        case 3: al_draw_filled_triangle(cx - f, cy, cx + f, cy - v, cx + f, cy + v, c); break;
        case 4: al_draw_filled_triangle(cx + f, cy, cx - f, cy - v, cx - f, cy + v, c); break;
        // 5 is a plus, 6 a minus and 7 a diagonal cross, all made of strokes of thickness t.
        case 5:
            al_draw_line(cx - v, cy, cx + v, cy, c, t);
            al_draw_line(cx, cy - v, cx, cy + v, c, t);
            break;
        case 6: al_draw_line(cx - v, cy, cx + v, cy, c, t); break;
        case 7:
            al_draw_line(cx - v, cy - v, cx + v, cy + v, c, t);
            al_draw_line(cx + v, cy - v, cx - v, cy + v, c, t);
            break;
        case 8: {
            // Two overlapping squares of side 2 * v - d, the front one shifted right and down by
            // d. With v = 5, d is 4.5: the back one covers cx - 5 to cx + 0.5, the front one cx -
            // 0.5 to cx + 5.
            const float d = 0.9f * v;
            al_draw_rectangle(cx - v, cy - v, cx + v - d, cy + v - d, c, t);
            // The front square is filled with the button's own background before it is outlined;
            // without the fill the corner of the back square would show through it.
            al_draw_filled_rectangle(cx - v + d, cy - v + d, cx + v, cy + v, _theme_bg_for_state(theme, look));
            al_draw_rectangle(cx - v + d, cy - v + d, cx + v, cy + v, c, t);
            break;
        }
        // An unknown number paints nothing, and as _draw_button returns after any non-zero glyph,
        // the label does not appear in its place.
        default: break;
    }
}

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* The per-widget step                                                                         */

int _widget_has_focus_ring(int kind) {
    // A button gets the ring whatever _kind_takes_focus answers and a textarea gets none even if
    // it takes the focus; for the other kinds that function decides.
    return kind == K_GUI_KIND_BUTTON || (kind != K_GUI_KIND_TEXTAREA && _kind_takes_focus(kind));
}

// Picks the painter by kind, then lays either the veil of a disabled widget or the focus ring over
// the result, so both cover whatever the painter drew. label_room reaches just the label painter.
void _draw_widget(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                  const K_GUI_STYLE *style, float label_room) {
    if (!widget || !widget->visible || !style) return;
    // The original state is kept for two uses: it is written back after the painter ran, and the
    // focus ring is decided from it.
    const int saved = widget->state;
    // The painters read widget->state themselves, so the field is cleared for the length of the
    // call instead of passing a look to each of them. A custom widget's on_draw sees the cleared
    // value too.
    if (!widget->enabled) widget->state = 0; /* painted in its idle look */
    const float ox = origin_x, oy = origin_y;
    switch (widget->type) {
        case K_GUI_KIND_BUTTON: _draw_button(widget, ox, oy, default_font, style); break;
        case K_GUI_KIND_SLIDER: _draw_slider(widget, ox, oy, default_font, style); break;
        case K_GUI_KIND_TEXTAREA: _draw_textarea(widget, ox, oy, default_font, style); break;
        case K_GUI_KIND_CHECKBOX: _draw_checkbox(widget, ox, oy, default_font, style); break;
        case K_GUI_KIND_SCROLLBAR: _draw_scrollbar(widget, ox, oy, style); break;
        case K_GUI_KIND_LISTBOX: _draw_listbox(widget, ox, oy, default_font, style); break;
        case K_GUI_KIND_RADIOLIST: _draw_radiolist(widget, ox, oy, default_font, style); break;
        case K_GUI_KIND_COMBOBOX: _draw_combobox(widget, ox, oy, default_font, style); break;
        case K_GUI_KIND_IMAGE: _draw_image(widget, ox, oy, default_font, style); break;
        case K_GUI_KIND_LABEL: _draw_label(widget, ox, oy, default_font, label_room, style); break;
        case K_GUI_KIND_DROPMENU: _draw_dropmenu(widget, ox, oy, default_font, style); break;
        case K_GUI_KIND_SPLITPANE: _draw_splitpane(widget, ox, oy, default_font, style); break;
        case K_GUI_KIND_DATAGRID: _draw_datagrid(widget, ox, oy, default_font, style); break;
        case K_GUI_KIND_PROGRESSBAR: _draw_progressbar(widget, ox, oy, default_font, style); break;
        case K_GUI_KIND_CUSTOM: _draw_custom(widget, ox, oy, default_font, style); break;
        case K_GUI_KIND_MARKDOWNVIEW: _draw_markdownview(widget, ox, oy, default_font, style); break;
        case K_GUI_KIND_HEXVIEW: _draw_hexview(widget, ox, oy, default_font, style); break;
        case K_GUI_KIND_SYNTAXVIEW: _draw_syntaxview(widget, ox, oy, default_font, style); break;
        default: break; /* no other kind is painted */
    }
    // This must come before the returns below, or a disabled widget would lose its hover, pressed
    // and focus bits by being painted. It also undoes any change a painter or on_draw made to the
    // state.
    widget->state = saved;
    const Rect r = screen_rect(widget, ox, oy);
    if (!widget->enabled) {
        // Black has zero in its colour channels, so the veil darkens the same way under
        // premultiplied and straight alpha blending. The return means that a disabled widget shows
        // no focus ring even while its focus bit is set.
        al_draw_filled_rectangle(r.x, r.y, r.x + r.w, r.y + r.h, al_map_rgba(0, 0, 0, K_GUI_VEIL_ALPHA));
        return;
    }
    if (!(saved & K_GUI_STATE_FOCUSED) || !_widget_has_focus_ring(widget->type)) return;
    const K_GUI_THEME &theme = widget->theme;
    const float t = std::max(K_GUI_FOCUS_RING_MIN, _pixel_floor(2 * theme.border_thickness));
    // A widget no larger than the stroke gets no ring, since the inset path below would collapse
    // or turn inside out. Written as a negation, the test also rejects sizes that are not a
    // number.
    if (!(r.w > t && r.h > t)) return;
    // Allegro centres a stroke on its path, so moving the path in by half the thickness keeps the
    // whole ring inside the widget: with t = 2 the path lies 1 inside and the ring covers the
    // outermost 2 units.
    const float k = t / 2;
    if (theme.corner_rx > 0)
        al_draw_rounded_rectangle(r.x + k, r.y + k, r.x + r.w - k, r.y + r.h - k, theme.corner_rx, theme.corner_ry,
                                  theme.border_active, t);
    else
        al_draw_rectangle(r.x + k, r.y + k, r.x + r.w - k, r.y + r.h - k, theme.border_active, t);
}

/* ------------------------------------------------------------------------------------------ */
/* Button, checkbox, slider, scrollbar                                                         */

void _draw_button(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                  const K_GUI_STYLE *style) {
    auto *bd = painted<K_GUI_BUTTON_DATA>(widget, style);
    if (!bd) return;
    const Rect r = screen_rect(widget, origin_x, origin_y);
    const K_GUI_THEME *theme = &widget->theme;
    // The pressed look is built in a local copy, so a toggled or flashing button looks pressed
    // without widget->state claiming that the mouse holds it down.
    int look = widget->state;
    if (bd->toggle && bd->toggled) look |= K_GUI_STATE_PRESSED;
    // pressed_until is a time on the k_gui_now() clock until which the button is shown pressed; 0
    // means no such time is set, and the clock is then not read.
    if (bd->pressed_until > 0 && bd->pressed_until > k_gui_now()) look |= K_GUI_STATE_PRESSED;
    // The bitmap shape needs its normal bitmap: without it the themed box is drawn, even if a
    // hover or pressed bitmap is set.
    if (bd->shape == K_GUI_SHAPE_BITMAP && bd->bitmap_normal) {
        ALLEGRO_BITMAP *skin = bd->bitmap_normal;
        // Pressed wins over hover, and a missing bitmap falls through to the next choice: a button
        // that is both pressed and hovered but has no pressed bitmap shows its hover bitmap, and
        // failing that the normal one.
        if ((look & K_GUI_STATE_PRESSED) && bd->bitmap_pressed)
            skin = bd->bitmap_pressed;
        else if ((look & K_GUI_STATE_HOVER) && bd->bitmap_hover)
            skin = bd->bitmap_hover;
        draw_skin(skin, r.x, r.y, r.w, r.h);
    } else {
        _draw_themed_box(theme, look, r.x, r.y, r.w, r.h, _shape_is_rounded(style, bd->shape));
    }
    // A glyph replaces the label, and it needs no font.
    if (bd->glyph != 0) {
        draw_glyph(bd->glyph, r, theme, style, look);
        return;
    }
    ALLEGRO_FONT *font = font_for(widget, default_font);
    if (!font || !bd->label[0]) return;
    int bx = 0, bw = 0;
    _text_dims(font, bd->label, &bx, nullptr, &bw, nullptr);
    const float ty = centred_text_y(font, bd->label, r.y, r.h);
    // The label may use the width minus the padding on both sides: 100 wide with a padding of 8
    // leaves 84. A wider text starts at the left padding and is cut with an ellipsis. A shorter
    // one is centred by its visible box: with bw = 40 and bx = 2 it is drawn at 30 - 2 = 28, so
    // that its ink runs from 30 to 70.
    const float room = r.w - 2 * style->label_padding;
    const ALLEGRO_COLOR colour = _theme_text_for_state(theme, look);
    if (_text_width(font, bd->label) > room)
        _draw_text_ellipsis(font, colour, r.x + style->label_padding, ty, room, bd->label);
    else
        _draw_text(font, colour, r.x + (r.w - static_cast<float>(bw)) / 2 - static_cast<float>(bx), ty, 0,
                     bd->label);
}

void _draw_checkbox(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                    const K_GUI_STYLE *style) {
    auto *cd = painted<K_GUI_CHECKBOX_DATA>(widget, style);
    if (!cd) return;
    const Rect r = screen_rect(widget, origin_x, origin_y);
    // The box is a square as high as the widget, up to the style's limit, and centred vertically:
    // with a height of 30 and a limit of 18 it starts 6 below the top.
    const float e = std::min(r.h, style->checkbox_max_size);
    const float bx = r.x, by = r.y + (r.h - e) / 2;
    // Stays NULL when no bitmap suits the state, and the themed box and the drawn mark then take
    // over. That is decided per state: with just a checked bitmap set, the unchecked box is
    // painted from the theme.
    ALLEGRO_BITMAP *skin = nullptr;
    if ((widget->state & K_GUI_STATE_HOVER) && cd->bitmap_hover)
        skin = cd->bitmap_hover;
    else if (cd->checked && cd->bitmap_checked)
        skin = cd->bitmap_checked;
    else if (cd->bitmap_unchecked)
        skin = cd->bitmap_unchecked;
    if (skin) {
        draw_skin(skin, bx, by, e, e);
    } else {
        const bool rounded = style->shape_mode == 1;
        // A copy, because the corner radii are limited for this small box and the widget's own
        // theme must keep its values. For a box of 16 the radius is at most 4.
        K_GUI_THEME box = widget->theme;
        if (rounded) {
            box.corner_rx = std::min(box.corner_rx, e / 4);
            box.corner_ry = std::min(box.corner_ry, e / 4);
        }
        _draw_themed_box(&box, widget->state, bx, by, e, e, rounded);
        if (cd->checked) {
            // The mark is two strokes that meet at the bottom middle. With e = 16 and a margin of
            // 3 it runs from (3, 8) to (8, 13) and up to (13, 3), relative to the box.
            const float m = style->checkbox_mark_margin, t = _pixel_floor(style->checkbox_mark_thickness);
            al_draw_line(bx + m, by + e / 2, bx + e / 2, by + e - m, widget->theme.text_active, t);
            al_draw_line(bx + e / 2, by + e - m, bx + e - m, by + m, widget->theme.text_active, t);
        }
    }
    ALLEGRO_FONT *font = font_for(widget, default_font);
    if (!font || !cd->label[0]) return;
    // The label starts at e plus checkbox_label_offset, but its room is the width minus e and
    // checkbox_label_gap. Its right end is therefore the widget's edge plus offset minus gap, and
    // the gap must be no smaller than the offset for the text to stay inside.
    _draw_text_ellipsis(font, _theme_text_for_state(&widget->theme, widget->state),
                        bx + e + style->checkbox_label_offset, centred_text_y(font, cd->label, r.y, r.h),
                        r.w - e - style->checkbox_label_gap, cd->label);
}

void _draw_slider(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                  const K_GUI_STYLE *style) {
    auto *sd = painted<K_GUI_SLIDER_DATA>(widget, style);
    if (!sd) return;
    const Rect r = screen_rect(widget, origin_x, origin_y);
    const K_GUI_THEME *theme = &widget->theme;
    // s is the track's thickness across the slider; the length always comes from the widget, so
    // the bar stays thin however large the widget is.
    const float s = style->slider_track_size, cr = style->slider_track_corner_r;
    const bool vertical = sd->vertical != 0;
    /* The track across the middle of the widget, along its long axis. */
    const Rect track = vertical ? Rect{r.x + (r.w - s) / 2, r.y, s, r.h} : Rect{r.x, r.y + (r.h - s) / 2, r.w, s};
    if (sd->bitmap_track) {
        draw_skin(sd->bitmap_track, track.x, track.y, track.w, track.h);
    } else {
        al_draw_filled_rounded_rectangle(track.x, track.y, track.x + track.w, track.y + track.h, cr, cr,
                                         theme->bg_normal);
        al_draw_rounded_rectangle(track.x, track.y, track.x + track.w, track.y + track.h, cr, cr, theme->border_normal,
                                  _pixel_floor(style->slider_track_border_thickness));
    }
    float radius = 0, p = 0;
    // _slider_handle is also what _slider_value_at asks for the radius, which keeps the painted
    // handle and the pointer's arithmetic in step. p is the distance of the handle's centre from
    // the low end, which is the left edge or, for a vertical slider, the bottom.
    _slider_handle(widget, sd, style, &radius, &p);
    const float hx = vertical ? r.x + r.w / 2 : r.x + p;
    const float hy = vertical ? r.y + r.h - p : r.y + r.h / 2;
    // The fill runs from the low end to the handle's centre. A vertical slider of height 100 with
    // p = 30 is filled from 70 to 100, because its low end is at the bottom.
    const Rect fill = vertical ? Rect{track.x, r.y + r.h - p, s, p} : Rect{r.x, track.y, p, s};
    if (sd->bitmap_fill)
        draw_skin(sd->bitmap_fill, fill.x, fill.y, fill.w, fill.h);
    else
        al_draw_filled_rounded_rectangle(fill.x, fill.y, fill.x + fill.w, fill.y + fill.h, cr, cr, theme->bg_active);
    // Pressed wins over hover, and each missing bitmap falls through to the next; with none left
    // the handle is drawn as a themed circle.
    ALLEGRO_BITMAP *handle = nullptr;
    if ((widget->state & K_GUI_STATE_PRESSED) && sd->bitmap_handle_pressed)
        handle = sd->bitmap_handle_pressed;
    else if ((widget->state & K_GUI_STATE_HOVER) && sd->bitmap_handle_hover)
        handle = sd->bitmap_handle_hover;
    else if (sd->bitmap_handle)
        handle = sd->bitmap_handle;
    // A handle bitmap is scaled to the square around the circle it replaces, so its size on screen
    // follows the radius and not the bitmap.
    if (handle) {
        draw_skin(handle, hx - radius, hy - radius, 2 * radius, 2 * radius);
    } else {
        al_draw_filled_circle(hx, hy, radius, _theme_bg_for_state(theme, widget->state));
        al_draw_circle(hx, hy, radius, _theme_border_for_state(theme, widget->state),
                       _pixel_floor(style->slider_handle_border_thickness));
    }
    ALLEGRO_FONT *font = font_for(widget, default_font);
    if (!font || !sd->show_value) return;
    char text[K_GUI_SLIDER_TEXT_SIZE];
    _slider_value_text(sd, sd->value, text);
    int bx = 0, by = 0, bw = 0, bh = 0;
    // The value is written outside the widget's rectangle, below a vertical slider and to the
    // right of a horizontal one, so a layout has to leave room there when show_value is set.
    _text_dims(font, text, &bx, &by, &bw, &bh);
    if (vertical)
        _draw_text(font, theme->text_normal, r.x + (r.w - static_cast<float>(bw)) / 2 - static_cast<float>(bx),
                     r.y + r.h + style->slider_value_label_offset, 0, text);
    else
        _draw_text(font, theme->text_normal, r.x + r.w + style->slider_value_label_offset,
                     r.y + (r.h - static_cast<float>(bh)) / 2 - static_cast<float>(by), 0, text);
}

// The reverse of the handle placement in _draw_slider: turns a pointer position into a value,
// stores it and tells on_change. (px, py) and the origin must be in the same units. Returns 1 just
// when the value changed, and 0 for another kind of widget, an empty one or a position that gives
// the same value.
int _slider_value_at(K_GUI_WIDGET *widget, float px, float py, float origin_x, float origin_y,
                     const K_GUI_STYLE *style) {
    auto *sd = widget && style && widget->type == K_GUI_KIND_SLIDER ? static_cast<K_GUI_SLIDER_DATA *>(widget->data)
                                                                    : nullptr;
    // The negated comparisons also catch sizes that are not a number.
    if (!sd || !(widget->w > 0) || !(widget->h > 0)) return 0;
    float radius = 0;
    _slider_handle(widget, sd, style, &radius, nullptr);
    // The handle's centre can move from one radius after the start to one radius before the end. A
    // slider 110 wide with a radius of 5 has a travel of 100; a pointer 30 from its left edge
    // gives t = 0.25, which is 50 in a range of 0 to 200 before snapping.
    const float travel = (sd->vertical ? widget->h : widget->w) - 2 * radius;
    if (!(travel > 0)) return 0;
    // y grows downwards while the value grows upwards, hence the 1 - for a vertical slider.
    float t = sd->vertical ? 1 - (py - (origin_y + widget->y) - radius) / travel
                           : (px - (origin_x + widget->x) - radius) / travel;
    // A pointer dragged past either end holds the value at that end. The order of the test also
    // sends a t that is not a number to 0.
    t = t > 0 ? std::min(t, 1.0f) : 0.0f;
    const double v = _slider_snap_clamp(sd->min + (sd->max - sd->min) * t, sd->min, sd->max, sd->step);
    // Many pointer positions snap to one step, so without this test a drag would call on_change
    // again and again with the same value.
    if (v == sd->value) return 0;
    // Stored before the callback, so that code reading the slider from on_change sees the new
    // value. Nothing here touches the widget once the callback has run.
    sd->value = v;
    if (sd->on_change) sd->on_change(widget->id, v, sd->on_change_data);
    return 1;
}

// A step of zero or less counts as 1 here, unlike in _slider_value_at, which hands the slider's
// step on unchanged.
double _snap_to_step(double value, double min, double max, double step) {
    return _slider_snap_clamp(value, min, max, step > 0 ? step : 1.0);
}

void _draw_scrollbar(K_GUI_WIDGET *widget, float origin_x, float origin_y, const K_GUI_STYLE *style) {
    auto *sb = painted<K_GUI_SCROLLBAR_DATA>(widget, style);
    if (!sb) return;
    const Rect r = screen_rect(widget, origin_x, origin_y);
    const bool vertical = sb->orientation == 1;
    const float length = vertical ? r.h : r.w;
    // The thumb's share of the track is the visible share of the content: a view of 100 in a total
    // of 400 on a track of 200 gives 50. With no content at all the thumb fills the track.
    float thumb = sb->total > 0 ? static_cast<float>(std::min(1.0, sb->view / sb->total)) * length : length;
    // _scrollbar_drag takes this minimum as its thumb_min argument; callers must pass the same
    // value, or the thumb will not follow the pointer exactly.
    thumb = std::max(thumb, style->scrollbar_thumb_min);
    // What can be scrolled is total minus view, 300 for the numbers above. A position of 150 is
    // then half way, and the thumb starts at (200 - 50) * 0.5 = 75. The position is used
    // unclamped; _scrollbar_drag and _scrollbar_wheel keep it between 0 and this range.
    const double range = std::max(0.0, sb->total - sb->view);
    const float fraction = range > 0 ? static_cast<float>(sb->position / range) : 0.0f;
    const float offset = (length - thumb) * fraction;
    // A copy made from the style, so the corner radius can be dropped for a square scrollbar
    // without changing the shared style.
    K_GUI_SCROLL_LOOK look = _scroll_look_from_style(style);
    if (!_shape_is_rounded(style, sb->shape)) look.thumb_corner_r = 0;
    if (sb->bitmap_track)
        draw_skin(sb->bitmap_track, r.x, r.y, r.w, r.h);
    else
        _draw_scroll_track(r.x, r.y, r.w, r.h, vertical, &look, &widget->theme);
    // The padding narrows the thumb across the track and not along it, so the thumb still reaches
    // both ends.
    const float pad = style->scrollbar_thumb_padding;
    const Rect t = vertical ? Rect{r.x + pad, r.y + offset, r.w - 2 * pad, thumb}
                            : Rect{r.x + offset, r.y + pad, thumb, r.h - 2 * pad};
    ALLEGRO_BITMAP *skin = nullptr;
    if ((widget->state & K_GUI_STATE_PRESSED) && sb->bitmap_thumb_pressed)
        skin = sb->bitmap_thumb_pressed;
    else if ((widget->state & K_GUI_STATE_HOVER) && sb->bitmap_thumb_hover)
        skin = sb->bitmap_thumb_hover;
    else if (sb->bitmap_thumb)
        skin = sb->bitmap_thumb;
    if (skin)
        draw_skin(skin, t.x, t.y, t.w, t.h);
    else
        _draw_scroll_thumb(t.x, t.y, t.w, t.h, widget->state, &look, &widget->theme);
}

// Puts the middle of the thumb under the pointer and derives the position from that, so no grab
// offset is kept between calls. It repeats the thumb arithmetic of _draw_scrollbar, and the two
// must be changed together.
void _scrollbar_drag(K_GUI_WIDGET *widget, float px, float py, float origin_x, float origin_y, float thumb_min) {
    auto *sb = widget && widget->type == K_GUI_KIND_SCROLLBAR ? static_cast<K_GUI_SCROLLBAR_DATA *>(widget->data)
                                                              : nullptr;
    if (!sb) return;
    const bool vertical = sb->orientation == 1;
    const float ratio = sb->total > 0 ? static_cast<float>(std::min(1.0, sb->view / sb->total)) : 1.0f;
    const float length = vertical ? widget->h : widget->w;
    const float thumb = std::max(thumb_min, length * ratio);
    const float travel = length - thumb;
    // When the thumb fills the track there is nowhere to move: the position stays as it is and
    // on_scroll is not called. This also keeps the division below from dividing by zero.
    if (!(travel > 0)) return;
    const float pointer = vertical ? py - (origin_y + widget->y) : px - (origin_x + widget->x);
    // With a length of 200, a thumb of 50 and a pointer at 100, t is (100 - 25) / 150 = 0.5, and a
    // range of 300 gives the position 150.
    float t = (pointer - thumb / 2) / travel;
    t = t > 0 ? std::min(t, 1.0f) : 0.0f;
    sb->position = std::max(0.0, sb->total - sb->view) * t;
    // Called for each drag step that gets this far, even if the position came out the same.
    if (sb->on_scroll) sb->on_scroll(widget->id, sb->position, sb->on_scroll_data);
}

// Positive steps move towards the start. Returns 1 whenever there is something to scroll, also at
// an end where the position no longer changes, and 0 without touching anything when the content
// fits the view.
int _scrollbar_wheel(int widget_id, K_GUI_SCROLLBAR_DATA *sb, int steps) {
    if (!sb) return 0;
    const double range = sb->total - sb->view;
    if (!(range > 0)) return 0;
    /* The scrollbar's key step is the step of its wheel. */
    double step = sb->key_step > 0 ? sb->key_step : range / 20;
    if (!(step > 0)) step = 1;
    sb->position = std::clamp(sb->position - step * steps, 0.0, range);
    if (sb->on_scroll) sb->on_scroll(widget_id, sb->position, sb->on_scroll_data);
    return 1;
}

/* ------------------------------------------------------------------------------------------ */
/* Lists                                                                                       */

void _listbox_metrics(const K_GUI_WIDGET *widget, K_GUI_LISTBOX_DATA *ld, const ALLEGRO_FONT *font,
                      const K_GUI_STYLE *style, float *content_w, float *view_w, int *hbar, int *rows) {
    // The results start at zero and are written out at the end in any case, so a caller gets zeros
    // for missing input instead of unset values. Each output pointer may be NULL.
    float content = 0, view = 0;
    int wanted = 0, n = 0;
    if (widget && ld && style) {
        const float b = _listbox_item_height(ld, font, style);
        const float widest = _listbox_widest_text(ld, font);
        // Padding is added just when there is text to show; a width of 0 means that no horizontal
        // bar is asked for.
        content = widest > 0 ? widest + 2 * style->item_text_padding : 0.0f;
        const float sb = style->scrollbar_size;
        const long count = static_cast<long>(ld->count);
        // Whole rows only: with a height of 105 and rows of 20, 5 fit and the last 5 units stay
        // empty.
        long fit = static_cast<long>(std::trunc(widget->h / b));
        view = fit < count ? widget->w - sb : widget->w;
        // The 1 is a tolerance, so that content wider than the view by a rounding difference does
        // not bring up a bar.
        if (content > view + 1) {
            // Each bar takes room from the other's direction, so the rows are counted again above
            // the horizontal bar. With a height of 100, rows of 20 and a bar of 12, 5 rows fit
            // without it and 4 with it. A list of 4 items then needs the horizontal bar alone,
            // while one of 5 now needs the vertical bar as well and its view gets narrower.
            const long fit_below_bar = static_cast<long>(std::trunc((widget->h - sb) / b));
            if (fit < count || fit_below_bar >= count) {
                wanted = 1;
            } else {
                /* Only the horizontal bar makes the vertical one needed. */
                view = widget->w - sb;
                wanted = content > view + 1;
            }
            // The reduced count is what the caller gets, and _draw_listbox shows the vertical bar
            // exactly when it is below the number of items.
            fit = fit_below_bar;
        }
        // A widget lower than the bar gives a negative count, which becomes 0 here.
        n = static_cast<int>(std::clamp(fit, 0L, static_cast<long>(INT_MAX)));
    }
    if (content_w) *content_w = content;
    if (view_w) *view_w = view;
    if (hbar) *hbar = wanted;
    if (rows) *rows = n;
}

// Moves the selection by delta, stops at both ends without wrapping, and scrolls no further than
// needed to show it. An empty list leaves both values unchanged.
void _list_move_selection(int *selected, int *first, int count, int visible, int delta, int fallback) {
    if (!selected || !first || count <= 0) return;
    int start = *selected;
    // With nothing selected the move starts from fallback if that is a valid index, otherwise just
    // outside the list. In a list of 10, a delta of -1 then starts from 10 and selects 9, and a
    // delta of 1 starts from -1 and selects 0.
    if (start < 0) start = fallback >= 0 ? fallback : (delta < 0 ? count : -1);
    const long wanted = static_cast<long>(start) + delta;
    const int next = static_cast<int>(std::clamp(wanted, 0L, static_cast<long>(count) - 1));
    *selected = next;
    // A selection above the view becomes its first row and one below it the last: with 5 visible
    // rows, first at 0 and the selection moving to 7, first becomes 3 and rows 3 to 7 show. With
    // visible at 0 or less the second rule is skipped.
    if (next < *first)
        *first = next;
    else if (visible > 0 && next >= *first + visible)
        *first = next - visible + 1;
    // Catches a first that was already negative on entry and was not corrected by the two cases
    // above.
    if (*first < 0) *first = 0;
}

// Scrolls by delta rows and updates the hovered item, because after a wheel step another item lies
// under a pointer that has not moved. pointer_row is the row on screen, counted from the top of
// the list; a negative one means none.
void _list_scroll_rows(int *row_under, int *first, int count, int visible, int delta, int pointer_row) {
    if (!first) return;
    // The largest first row that still fills the view. If all rows fit, or visible is not known,
    // it is 0 and the list goes back to its start.
    const int top = visible > 0 && visible < count ? count - visible : 0;
    *first = static_cast<int>(std::clamp(static_cast<long>(*first) + delta, 0L, static_cast<long>(top)));
    // With 20 items, 5 visible, first going from 3 to 5 and the pointer on screen row 1, the item
    // under it is 6. A pointer below the last item leaves the value as it was.
    if (row_under && pointer_row >= 0 && static_cast<long>(pointer_row) + *first < count) *row_under = pointer_row + *first;
}

// Besides painting, this corrects and stores state: the item height, both scroll positions and the
// two bar rectangles are written back to the widget.
void _draw_listbox(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                   const K_GUI_STYLE *style) {
    auto *ld = painted<K_GUI_LISTBOX_DATA>(widget, style);
    if (!ld) return;
    const Rect r = screen_rect(widget, origin_x, origin_y);
    const K_GUI_THEME *theme = &widget->theme;
    ALLEGRO_FONT *font = font_for(widget, default_font);
    if (ld->bitmap_bg)
        draw_skin(ld->bitmap_bg, r.x, r.y, r.w, r.h);
    else
        al_draw_filled_rectangle(r.x, r.y, r.x + r.w, r.y + r.h, theme->bg_normal);
    const float lh = line_height_or_default(font);
    // A row must be higher than a line of text. The raised height is stored in the list and must
    // be set before _listbox_metrics and _listbox_item_height are asked, so that the row count and
    // the painted rows agree.
    if (font && ld->item_height <= lh) ld->item_height = lh + style->item_height_pad;
    float content = 0, view = 0;
    int hbar = 0, n = 0;
    _listbox_metrics(widget, ld, font, style, &content, &view, &hbar, &n);
    const int count = static_cast<int>(std::min<size_t>(ld->count, INT_MAX));
    // Both positions can be out of range after items were removed or the widget was resized. The
    // inner max keeps the upper limit from falling below 0, which clamp does not allow.
    ld->hscroll = std::clamp(ld->hscroll, 0.0f, std::max(0.0f, content - view));
    ld->first_visible = std::clamp(ld->first_visible, 0, std::max(0, count - n));
    const float sbw = style->scrollbar_size;
    // hb and vb are the room the bars take from the bottom and the right. tw is what is left for
    // the rows, so highlights and texts end at the vertical bar.
    const float hb = hbar ? sbw : 0.0f, vb = n < count ? sbw : 0.0f, tw = r.w - vb;
    const float b = _listbox_item_height(ld, font, style);
    const float inset = style->item_selection_inset;
    const int shown = std::max(0, std::min(n, count - ld->first_visible));
    for (int m = 0; m < shown; m++) {
        const int i = ld->first_visible + m;
        const float ry = r.y + static_cast<float>(m) * b;
        // A selected row takes the selection look even under the pointer, and hover in turn
        // replaces the item bitmap; a plain row without one shows the list's background.
        if (ld->items[i].selected) {
            if (ld->bitmap_selected)
                draw_skin(ld->bitmap_selected, r.x + inset, ry, tw - 2 * inset, b);
            else
                al_draw_filled_rectangle(r.x + inset, ry, r.x + tw - inset, ry + b, theme->bg_active);
        } else if (i == ld->hover_item) {
            al_draw_filled_rectangle(r.x + inset, ry, r.x + tw - inset, ry + b, theme->bg_hover);
        } else if (ld->bitmap_item) {
            draw_skin(ld->bitmap_item, r.x + inset, ry, tw - 2 * inset, b);
        }
    }
    if (font && shown > 0) {
        const float pad = style->item_text_padding;
        // Texts come in a second pass, so that the batch holds no primitives. With a horizontal
        // bar the full text is drawn, shifted by hscroll, and needs the clip; without one each
        // text is cut to the row's width and no clip is used.
        auto draw_texts = [&](bool whole) {
            HeldDrawing held;
            for (int m = 0; m < shown; m++) {
                const K_GUI_LISTITEM &item = ld->items[ld->first_visible + m];
                const ALLEGRO_COLOR colour = item.selected ? theme->text_active : theme->text_normal;
                const float ty = r.y + static_cast<float>(m) * b + (b - lh) / 2;
                if (whole)
                    _draw_text(font, colour, r.x + pad - ld->hscroll, ty, 0, item.text);
                else
                    _draw_text_ellipsis(font, colour, r.x + pad, ty, tw - 2 * pad, item.text);
            }
        };
        if (hbar) {
            // The clip must enclose the whole batch: the hold ends inside draw_texts, and so the
            // texts are flushed while this clip is still in force.
            K_GUI_CLIP_SCOPE clip(r.x, r.y, tw, r.h - hb);
            draw_texts(true);
        } else {
            draw_texts(false);
        }
    }
    // The painter records where the bar lies in widget->vscroll_rect. A width of 0 marks that
    // there is none and stops an older rectangle from lingering after the bar has gone; the
    // horizontal bar works the same way.
    if (n < count)
        _draw_rows_vscrollbar(r.x, r.y, r.w, r.h - hb, count, n, ld->first_visible, &widget->vscroll_rect, style,
                              theme);
    else
        widget->vscroll_rect.w = 0;
    if (hbar)
        _draw_list_hscrollbar(r.x, r.y + r.h - sbw, view, content, ld->hscroll, &widget->hscroll_rect, style, theme);
    else
        widget->hscroll_rect.w = 0;
    // Drawn last, so that the row fills and the bars do not cover the outline.
    al_draw_rectangle(r.x, r.y, r.x + r.w, r.y + r.h, theme->border_normal, theme->border_thickness);
}

void _draw_radiolist(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                     const K_GUI_STYLE *style) {
    auto *rd = painted<K_GUI_RADIOLIST_DATA>(widget, style);
    if (!rd) return;
    const Rect r = screen_rect(widget, origin_x, origin_y);
    const K_GUI_THEME *theme = &widget->theme;
    const bool hovered = widget->state & K_GUI_STATE_HOVER;
    if (rd->bitmap_bg)
        draw_skin(rd->bitmap_bg, r.x, r.y, r.w, r.h);
    else
        al_draw_filled_rectangle(r.x, r.y, r.x + r.w, r.y + r.h, hovered ? theme->bg_hover : theme->bg_normal);
    al_draw_rectangle(r.x, r.y, r.x + r.w, r.y + r.h, hovered ? theme->border_hover : theme->border_normal,
                      theme->border_thickness);
    ALLEGRO_FONT *font = font_for(widget, default_font);
    const float lh = line_height_or_default(font);
    // Same rule as in the other lists: a height that is not above a line of text is replaced by
    // line plus padding. The lower limit of 1 guards the division below.
    const float ih = std::max(1.0f, rd->item_height > lh ? rd->item_height : lh + style->item_height_pad);
    const int count = static_cast<int>(std::min<size_t>(rd->count, INT_MAX));
    const int n = static_cast<int>(std::clamp(std::trunc(r.h / ih), 0.0f, static_cast<float>(INT_MAX)));
    rd->first_visible = std::clamp(rd->first_visible, 0, std::max(0, count - n));
    // The circle is fitted to the row with the padding taken off above and below: a row of 24 with
    // a padding of 4 gives a radius of 8. The style's minimum applies when the row is too low for
    // that.
    const float radius = std::max(style->radio_circle_min_r, (ih - 2 * style->item_height_pad) / 2);
    const float gap = style->radio_label_gap;
    const int shown = std::max(0, std::min(n, count - rd->first_visible));
    for (int m = 0; m < shown; m++) {
        const int i = rd->first_visible + m;
        const float ry = r.y + static_cast<float>(m) * ih;
        // The selected row falls back to the ordinary item bitmap if it has none of its own. The
        // circle is drawn over either, so these bitmaps are backgrounds and need not contain it.
        if (i == rd->selected && rd->bitmap_selected)
            draw_skin(rd->bitmap_selected, r.x, ry, r.w, ih);
        else if (rd->bitmap_item)
            draw_skin(rd->bitmap_item, r.x, ry, r.w, ih);
        // A gap lies on both sides of the circle: with a gap of 6 and a radius of 8 the centre is
        // at 14, the circle covers 6 to 22 and the text starts at 28, which is the 2 * gap + 2 *
        // radius used below.
        const float cx = r.x + gap + radius, cy = ry + ih / 2;
        al_draw_circle(cx, cy, radius, theme->border_normal, _pixel_floor(style->radio_circle_border_thickness));
        if (i == rd->selected) al_draw_filled_circle(cx, cy, radius - style->radio_inner_offset, theme->text_active);
    }
    // A separate pass, as the circles are primitives and must not fall inside the held batch.
    if (font && shown > 0) {
        HeldDrawing held;
        for (int m = 0; m < shown; m++)
            _draw_text(font, theme->text_normal, r.x + 2 * gap + 2 * radius,
                         r.y + static_cast<float>(m) * ih + (ih - lh) / 2, 0, rd->items[rd->first_visible + m].text);
    }
    if (n < count)
        _draw_rows_vscrollbar(r.x, r.y, r.w, r.h, count, n, rd->first_visible, &widget->vscroll_rect, style, theme);
    else
        widget->vscroll_rect.w = 0;
}

void _draw_combobox(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                    const K_GUI_STYLE *style) {
    auto *cd = painted<K_GUI_COMBOBOX_DATA>(widget, style);
    if (!cd) return;
    const Rect r = screen_rect(widget, origin_x, origin_y);
    if (cd->bitmap_bg)
        draw_skin(cd->bitmap_bg, r.x, r.y, r.w, r.h);
    else
        _draw_themed_box(&widget->theme, widget->state, r.x, r.y, r.w, r.h, style->shape_mode == 1);
    // The selection can be -1 or point past the end of the list; the caption is then empty and the
    // box keeps its usual look.
    const bool valid = cd->items && cd->selected >= 0 && static_cast<size_t>(cd->selected) < cd->count;
    // The arrow of a combobox points down whether or not its list is open, while _draw_dropmenu
    // turns its arrow up when open.
    draw_caption_and_arrow(font_for(widget, default_font), &widget->theme, style, widget->state, r,
                           valid ? cd->items[cd->selected].text : "", false);
}

float _combobox_drop_width(K_GUI_CTX *ctx, const K_GUI_COMBOBOX_DATA *cd, const ALLEGRO_FONT *font, float widget_w,
                           float widget_x, float padding) {
    // Without the auto width flag, or without a font to measure with, the list is as wide as the
    // closed box.
    if (!cd || !(cd->flags & K_GUI_COMBO_AUTO_WIDTH) || !font) return widget_w;
    float widest = 0;
    for (size_t i = 0; i < cd->count && cd->items; i++) widest = std::max(widest, _text_width(font, cd->items[i].text));
    // Wide enough for the longest item with padding on both sides and no narrower than the box: a
    // text of 180 with a padding of 8 gives 196 under a box of 120.
    float g = std::max(widest + 2 * padding, widget_w);
    // One limit applies, in this order: the style's maximum if set, else the display's width if
    // known, else K_GUI_DROP_WIDTH_MAX.
    const float display_w = ctx ? ctx->display_w : 0.0f;
    if (ctx && ctx->style.combobox_max_dropdown_width > 0)
        g = std::min(g, ctx->style.combobox_max_dropdown_width);
    else if (display_w > 0)
        g = std::min(g, display_w);
    else
        g = std::min(g, K_GUI_DROP_WIDTH_MAX);
    // A list that would run past the display's right edge is narrowed, not moved, and at most down
    // to the widget's width. On a display of 800 with x at 700 and a width of 196, 100 would
    // remain; a box of 120 keeps 120.
    if (display_w > 0 && widget_x + g > display_w) g = std::max(widget_w, display_w - widget_x);
    return g;
}

// Chooses the side of the widget on which a list opens and returns the list's top. All values are
// in the units of the display's height; a height of 0 or less means unknown and counts as room
// enough below.
float _drop_list_top(float display_h, float widget_top, float widget_bottom, float list_h, int open_up) {
    const float above = widget_top - list_h, below = widget_bottom;
    // When the list fits below, it goes above just if that was asked for and it fits there too.
    if (!(display_h > 0) || below + list_h <= display_h) return open_up && above >= 0 ? above : below;
    // It does not fit below. On a display of 600, a widget from 500 to 524 with a list of 160
    // would end at 684, so the list goes above, at 340. With open_up set it goes above even if its
    // top ends up negative.
    if (open_up || above >= 0) return above;
    // Neither side is high enough, so the side with more room wins, and below wins a tie. On a
    // display of 300 with a widget from 100 to 124 and a list of 200, there are 176 below against
    // 100 above, and the list opens below.
    return display_h - widget_bottom >= widget_top ? below : above;
}

// The one place that works out where an open list lies, so painting and hit testing agree. Returns
// 0, with *list left untouched, for a closed or empty list, another kind of widget, or a window
// that is not on the current display.
int _drop_list_geometry(K_GUI_CTX *ctx, const K_GUI_WIDGET *widget, K_GUI_DROP_LIST *list) {
    if (!ctx || !widget || !widget->data || !list) return 0;
    int count = 0, max_visible = 0, up = 0;
    float item_h = 0;
    if (widget->type == K_GUI_KIND_COMBOBOX) {
        const auto *cd = static_cast<const K_GUI_COMBOBOX_DATA *>(widget->data);
        if (!cd->open) return 0;
        count = static_cast<int>(std::min<size_t>(cd->count, INT_MAX));
        max_visible = cd->max_visible;
        item_h = cd->item_height;
        up = (cd->flags & K_GUI_COMBO_OPEN_UP) != 0;
    } else if (widget->type == K_GUI_KIND_DROPMENU) {
        const auto *dd = static_cast<const K_GUI_DROPMENU_DATA *>(widget->data);
        if (!dd->open) return 0;
        count = static_cast<int>(std::min<size_t>(dd->count, INT_MAX));
        max_visible = dd->max_visible;
        item_h = dd->item_height;
        up = (dd->flags & K_GUI_DROPMENU_OPEN_UP) != 0;
    } else {
        return 0;
    }
    if (count <= 0) return 0;
    float ox = 0, oy = 0;
    const K_GUI_WINDOW *win = _find_widget_window(ctx->windows, widget->id, &ox, &oy);
    // ctx->display_h and the pass's coordinates belong to the current display; for a window on
    // another one the result would be meaningless.
    if (!win || win->native_display != ctx->current_display) return 0;
    const ALLEGRO_FONT *font = widget->font ? widget->font : ctx->default_font;
    const float lh = line_height_or_default(font);
    // visible is the configured limit and rows is what is really shown: 3 items with a limit of 8
    // give 3 rows. The list's height comes from rows, so a short list has no empty space.
    const int visible = max_visible > 0 ? max_visible : K_GUI_DROP_LIST_VISIBLE;
    const int rows = std::min(count, visible);
    // The same height rule as in the other lists; the font is chosen as in font_for, with the
    // context's default as the fallback.
    list->item_h = item_h > lh ? item_h : lh + ctx->style.item_height_pad;
    list->count = count;
    list->visible = visible;
    list->rows = rows;
    list->x = ox + widget->x;
    // The order of these assignments matters: the height is needed to place the top, and list->x
    // is used below to fit the width to the display.
    list->h = static_cast<float>(rows) * list->item_h;
    const float top = oy + widget->y;
    list->y = _drop_list_top(ctx->display_h, top, top + widget->h, list->h, up);
    list->w = widget->type == K_GUI_KIND_COMBOBOX
                  ? _combobox_drop_width(ctx, static_cast<const K_GUI_COMBOBOX_DATA *>(widget->data), font, widget->w,
                                         list->x, ctx->style.item_text_padding)
                  : k_gui_dropmenu_get_width(ctx, widget->id);
    // A bar_w of 0 means that all items are shown and there is no bar.
    list->bar_w = count > rows ? std::max(K_GUI_DROP_LIST_BAR_MIN, ctx->style.scrollbar_size) : 0.0f;
    return 1;
}

/* ------------------------------------------------------------------------------------------ */
/* Image, drop menu button, splitpane                                                          */

void _draw_image(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *, const K_GUI_STYLE *style) {
    auto *im = painted<K_GUI_IMAGE_DATA>(widget, style);
    if (!im) return;
    const Rect r = screen_rect(widget, origin_x, origin_y);
    // The outline comes first, so a bitmap that fills the rectangle covers its inner half. A
    // widget without a bitmap shows the outline alone.
    al_draw_rectangle(r.x, r.y, r.x + r.w, r.y + r.h, widget->theme.border_normal, widget->theme.border_thickness);
    if (!im->bitmap) return;
    const float bw = static_cast<float>(al_get_bitmap_width(im->bitmap));
    const float bh = static_cast<float>(al_get_bitmap_height(im->bitmap));
    // Mode 1 stretches the bitmap to the widget and ignores its proportions.
    if (im->mode == 1) {
        draw_skin(im->bitmap, r.x, r.y, r.w, r.h);
    } else if (im->mode == 2) {
        // Mode 2 keeps the bitmap's own size and centres it; one larger than the widget sticks out
        // evenly on both sides, as no clip is set here.
        al_draw_bitmap(im->bitmap, r.x + (r.w - bw) / 2, r.y + (r.h - bh) / 2, 0);
    } else if (bw > 0 && bh > 0) {
        // Any other mode scales by the smaller ratio, so the whole bitmap fits and keeps its
        // proportions: 200 by 100 in a square of 100 gives s = 0.5 and an image of 100 by 50,
        // placed 25 below the top.
        const float s = std::min(r.w / bw, r.h / bh);
        const float dw = bw * s, dh = bh * s;
        draw_skin(im->bitmap, r.x + (r.w - dw) / 2, r.y + (r.h - dh) / 2, dw, dh);
    }
}

void _draw_dropmenu(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                    const K_GUI_STYLE *style) {
    auto *dd = painted<K_GUI_DROPMENU_DATA>(widget, style);
    if (!dd) return;
    const Rect r = screen_rect(widget, origin_x, origin_y);
    // An open menu keeps its button in the pressed look, whatever the mouse does; the bit is added
    // to a local value and not to the widget.
    const int look = widget->state | (dd->open ? K_GUI_STATE_PRESSED : 0);
    _draw_themed_box(&widget->theme, look, r.x, r.y, r.w, r.h, style->shape_mode != 0);
    draw_caption_and_arrow(font_for(widget, default_font), &widget->theme, style, look, r, dd->label, dd->open != 0);
}

void _draw_splitpane(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *, const K_GUI_STYLE *style) {
    auto *sd = painted<K_GUI_SPLITPANE_DATA>(widget, style);
    if (!sd) return;
    const Rect r = screen_rect(widget, origin_x, origin_y);
    // Just the divider is painted. The band is its thickness, and ratio gives its centre as a
    // share of the widget's size.
    const float t = sd->band;
    const bool lit = widget->enabled && (widget->state & (K_GUI_STATE_HOVER | K_GUI_STATE_PRESSED));
    const ALLEGRO_COLOR grip = lit ? widget->theme.border_active : widget->theme.border_normal;
    const float half_grip = K_GUI_GRIP_LENGTH_BANDS * t / 2;
    if (sd->vertical) {
        // vertical means that the panes lie one above the other, so the divider is a horizontal
        // band. With a ratio of 0.25, a height of 400 and a band of 8 it starts at 96 and its
        // centre is at 100.
        const float top = r.y + sd->ratio * r.h - t / 2, cy = top + t / 2;
        al_draw_filled_rectangle(r.x, top, r.x + r.w, top + t, widget->theme.bg_normal);
        al_draw_line(r.x + r.w / 2 - half_grip, cy, r.x + r.w / 2 + half_grip, cy, grip, K_GUI_GRIP_LINE_THICKNESS);
    } else {
        const float left = r.x + sd->ratio * r.w - t / 2, cx = left + t / 2;
        al_draw_filled_rectangle(left, r.y, left + t, r.y + r.h, widget->theme.bg_normal);
        al_draw_line(cx, r.y + r.h / 2 - half_grip, cx, r.y + r.h / 2 + half_grip, grip, K_GUI_GRIP_LINE_THICKNESS);
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Datagrid                                                                                    */

namespace {

// Maps a place on screen, counted from the left, to the index of the column shown there; without
// an order array the two are the same. The result may be out of range, so callers compare it with
// ncols before use.
size_t grid_column(const K_GUI_DATAGRID_DATA *gd, size_t position) {
    return gd->order ? gd->order[position] : position;
}

// With multi_select the row_sel flags alone decide and gd->selected is ignored; row_sel must then
// have an entry for each row.
bool grid_row_selected(const K_GUI_DATAGRID_DATA *gd, size_t row) {
    if (gd->multi_select) return gd->row_sel && gd->row_sel[row];
    return gd->selected >= 0 && static_cast<size_t>(gd->selected) == row;
}

}  // namespace

void _draw_datagrid(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                    const K_GUI_STYLE *style) {
    auto *gd = painted<K_GUI_DATAGRID_DATA>(widget, style);
    if (!gd) return;
    const Rect r = screen_rect(widget, origin_x, origin_y);
    const K_GUI_THEME *theme = &widget->theme;
    ALLEGRO_FONT *font = font_for(widget, default_font);
    const float lh = line_height_or_default(font);
    const float rh = lh + style->item_height_pad, sbw = style->scrollbar_size, pad = style->item_text_padding;
    al_draw_filled_rectangle(r.x, r.y, r.x + r.w, r.y + r.h, theme->bg_normal);
    const long rows = static_cast<long>(std::min<size_t>(gd->nrows, INT_MAX));
    // The header takes one row height off the top. A grid of 200 with rows of 20 shows (200 - 20)
    // / 20 = 9 rows, and at least 1 is counted even in a grid that is too low for it.
    long vr = std::max(1L, static_cast<long>(std::trunc((r.h - rh) / rh)));
    const float vb = vr < rows ? sbw : 0.0f;
    float content = 0, view = 0;
    int hbar = 0;
    _datagrid_hextent(widget, gd, font, style, &content, &view, &hbar);
    // The horizontal bar shortens the area for rows, so they are counted again: with a bar of 12
    // there are 168 left and 8 whole rows. The scroll limit of first_row below needs this final
    // count, or the last rows could not be reached.
    const float rows_h = r.h - rh - (hbar ? sbw : 0.0f);
    if (hbar) vr = std::max(1L, static_cast<long>(std::trunc(rows_h / rh)));
    gd->hscroll = std::clamp(gd->hscroll, 0.0f, std::max(0.0f, content - view));
    gd->first_row = static_cast<int>(std::clamp(static_cast<long>(gd->first_row), 0L, std::max(0L, rows - vr)));
    const float right = r.x + r.w - vb;

    /* Header */
    al_draw_filled_rectangle(r.x, r.y, r.x + r.w, r.y + rh, theme->bg_active);
    if (font && gd->columns) {
        K_GUI_CLIP_SCOPE clip(r.x, r.y, r.w - vb, rh);
        // Header, cells and separators all subtract the same hscroll, which keeps titles above
        // their columns while the grid is scrolled sideways.
        float left = r.x + pad - gd->hscroll;
        for (size_t pos = 0; pos < gd->ncols; pos++) {
            const size_t c = grid_column(gd, pos);
            // Skipped columns do not advance left, so the next visible one closes the gap. The
            // cell and separator loops must skip by the same test to stay aligned.
            if (c >= gd->ncols || !gd->columns[c].visible) continue;
            // The extra space is for the two characters of the sort mark; snprintf cuts the result
            // if a title is still too long.
            char title[K_GUI_ITEM_TEXT_SIZE + 3];
            // sort_col is a column index and not a place on screen, so the mark stays with its
            // column when the order changes.
            const char *mark = static_cast<int>(c) == gd->sort_col ? (gd->sort_dir >= 0 ? " ^" : " v") : "";
            snprintf(title, sizeof title, "%s%s", gd->columns[c].title, mark);
            // The text starts one padding inside the column and its room is the width less that
            // padding, so it ends at the column's edge: with a width of 100 and a padding of 6 it
            // covers 6 to 100.
            _draw_text_ellipsis(font, theme->text_active, left, r.y + (rh - lh) / 2, gd->columns[c].width - pad, title);
            left += gd->columns[c].width;
        }
    }

    /* Rows */
    {
        K_GUI_CLIP_SCOPE clip(r.x, r.y + rh, r.w - vb, rows_h);
        const long shown = std::max(0L, std::min(vr, rows - gd->first_row));
        for (long m = 0; m < shown; m++) {
            const size_t row = static_cast<size_t>(gd->first_row + m);
            const float top = r.y + rh + static_cast<float>(m) * rh;
            const bool coloured = gd->row_has_color && gd->row_color && gd->row_has_color[row];
            if (coloured) al_draw_filled_rectangle(r.x, top, right, top + rh, gd->row_color[row]);
            if (!grid_row_selected(gd, row)) continue;
            // A row with its own colour keeps it when selected: it is darkened and outlined
            // instead of being painted over. The outline lies 1 inside with a thickness of 2, so
            // it stays within the row.
            if (coloured) {
                al_draw_filled_rectangle(r.x, top, right, top + rh, al_map_rgba_f(0, 0, 0, 0.35f));
                al_draw_rectangle(r.x + 1, top + 1, right - 1, top + rh - 1, theme->border_active, 2);
            } else {
                al_draw_filled_rectangle(r.x, top, right, top + rh, theme->bg_hover);
            }
        }
        // As in the listbox, the texts follow in a held pass of their own once all row fills are
        // done.
        if (font && gd->columns && gd->cells && shown > 0) {
            HeldDrawing held;
            const ALLEGRO_COLOR black = al_map_rgb(0, 0, 0), white = al_map_rgb(255, 255, 255);
            for (long m = 0; m < shown; m++) {
                const size_t row = static_cast<size_t>(gd->first_row + m);
                const bool selected = grid_row_selected(gd, row);
                ALLEGRO_COLOR colour = selected ? theme->text_active : theme->text_normal;
                if (gd->row_has_color && gd->row_color && gd->row_has_color[row]) {
                    const ALLEGRO_COLOR c = gd->row_color[row];
                    // The weighted brightness of the row's colour picks black or white text.
                    // Yellow (1, 1, 0) gives 0.886 and gets black, pure blue gives 0.114 and gets
                    // white. A selected coloured row gets white in any case, because its colour
                    // was darkened above.
                    const float luminance = 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
                    colour = luminance > 0.55f && !selected ? black : white;
                }
                const float ty = r.y + rh + static_cast<float>(m) * rh + (rh - lh) / 2;
                float left = r.x + pad - gd->hscroll;
                for (size_t pos = 0; pos < gd->ncols; pos++) {
                    const size_t c = grid_column(gd, pos);
                    if (c >= gd->ncols || !gd->columns[c].visible) continue;
                    // Cells are stored row by row and by column index, not by place on screen:
                    // with 4 columns, row 2 and column 1 are entry 9. Reordering columns therefore
                    // leaves the cells where they are. A NULL entry is an empty cell.
                    const char *cell = gd->cells[row * gd->ncols + c];
                    if (cell && cell[0]) _draw_text_ellipsis(font, colour, left, ty, gd->columns[c].width - pad, cell);
                    left += gd->columns[c].width;
                }
            }
        }
    }

    /* Separators, the header's underline and the outline */
    const ALLEGRO_COLOR separator = al_map_rgba_f(0, 0, 0, 0.35f);
    const float bottom = r.y + r.h - (hbar ? sbw : 0.0f);
    float last_edge = right;
    bool any_edge = false;
    // Starts without the padding that the texts have, since it follows the columns' right edges.
    float edge = r.x - gd->hscroll;
    for (size_t pos = 0; gd->columns && pos < gd->ncols; pos++) {
        const size_t c = grid_column(gd, pos);
        if (c >= gd->ncols || !gd->columns[c].visible) continue;
        edge += gd->columns[c].width;
        // Edges scrolled out on the left are passed over but still counted. The first edge at or
        // beyond the right limit ends the loop, as the following columns lie further right.
        if (edge < r.x) continue;
        if (edge >= right) break;
        al_draw_line(edge, r.y, edge, bottom, separator, 1);
        last_edge = edge;
        any_edge = true;
    }
    // The underline ends at the last separator that was drawn, or spans the full width if there
    // was none.
    al_draw_line(r.x, r.y + rh, any_edge ? last_edge : right, r.y + rh, theme->border_normal, 1);
    const float t = _pixel_floor(theme->border_thickness);
    al_draw_rectangle(r.x, r.y, r.x + r.w, r.y + r.h,
                      (widget->state & K_GUI_STATE_FOCUSED) ? theme->border_active : theme->border_normal, t);
    if (vr < rows)
        _draw_rows_vscrollbar(r.x, r.y + rh, r.w, rows_h, static_cast<int>(rows), static_cast<int>(vr), gd->first_row,
                              &widget->vscroll_rect, style, theme);
    else
        widget->vscroll_rect.w = 0;
    if (hbar)
        _draw_list_hscrollbar(r.x, r.y + r.h - sbw, view, content, gd->hscroll, &widget->hscroll_rect, style, theme);
    else
        widget->hscroll_rect.w = 0;
}

/* ------------------------------------------------------------------------------------------ */
/* Progress bar, custom widget, markdown view                                                  */

void _draw_progressbar(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                       const K_GUI_STYLE *style) {
    auto *pd = painted<K_GUI_PROGRESSBAR_DATA>(widget, style);
    if (!pd) return;
    const Rect r = screen_rect(widget, origin_x, origin_y);
    const K_GUI_THEME *theme = &widget->theme;
    const float cr = K_GUI_PROGRESS_RADIUS;
    al_draw_filled_rounded_rectangle(r.x, r.y, r.x + r.w, r.y + r.h, cr, cr, theme->bg_normal);
    // Any progress above zero shows at least 1 unit: a value of 0.001 on a width of 200 would be
    // 0.2. The value is not limited here, so it must not exceed 1 for the fill to stay inside the
    // bar.
    if (pd->value * r.w > 0)
        al_draw_filled_rounded_rectangle(r.x, r.y, r.x + std::max(1.0f, pd->value * r.w), r.y + r.h, cr, cr,
                                         theme->bg_active);
    al_draw_rounded_rectangle(r.x, r.y, r.x + r.w, r.y + r.h, cr, cr, theme->border_normal, 1);
    ALLEGRO_FONT *font = font_for(widget, default_font);
    if (!font || !pd->text[0]) return;
    _draw_text(font, theme->text_normal, r.x + r.w / 2,
                 r.y + (r.h - static_cast<float>(al_get_font_line_height(font))) / 2, ALLEGRO_ALIGN_CENTRE, pd->text);
}

void _draw_custom(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                  const K_GUI_STYLE *) {
    // Does not go through painted(), because no style is needed here and a missing one must not
    // stop the callback.
    auto *cd = widget ? static_cast<K_GUI_CUSTOM_DATA *>(widget->data) : nullptr;
    if (!cd || !cd->on_draw) return;
    // The callback gets its position in screen terms, with the origin already added, and a font
    // that may be NULL. It must not free the widget: _draw_widget writes the state back and reads
    // the rectangle after this returns.
    cd->on_draw(widget, origin_x + widget->x, origin_y + widget->y, font_for(widget, default_font), cd->user_data);
}

void _draw_markdownview(K_GUI_WIDGET *widget, float origin_x, float origin_y, ALLEGRO_FONT *default_font,
                        const K_GUI_STYLE *style) {
    auto *md = painted<K_GUI_MARKDOWNVIEW_DATA>(widget, style);
    if (!md) return;
    // The default font is stored in the view when none is set, so later calls keep using it even
    // if they are given another one; it has to stay loaded for as long as the view uses it.
    if (!md->fonts.regular) {
        if (!default_font) return;
        md->fonts.regular = default_font;
    }
    const Rect r = screen_rect(widget, origin_x, origin_y);
    const K_GUI_THEME *theme = &widget->theme;
    if (md->auto_style) {
        /* The style follows the theme and the font; the layout is stale only when that changed it. */
        K_GUI_MARKDOWN_STYLE fresh = md->style;
        // fresh begins as a copy of the current style, so members that this call leaves alone
        // compare equal below and do not cause a new layout on every frame.
        k_gui_markdown_style_default(&fresh, theme->text_normal, theme->bg_normal,
                                     static_cast<float>(al_get_font_line_height(md->fonts.regular)));
        if (memcmp(&fresh, &md->style, sizeof fresh) != 0) {
            md->style = fresh;
            md->relayout = 1;
        }
    }
    const char *text = md->text ? md->text : "";
    const float p = style->textarea_padding, sbw = style->scrollbar_size;
    // The lower limits of 1 keep the layout width and the view height positive in a widget smaller
    // than its padding.
    const float tw = std::max(1.0f, r.w - 2 * p), vh = std::max(1.0f, r.h - 2 * p);
    const float narrow = std::max(1.0f, r.w - 2 * p - sbw);
    // Measuring is repeated just when asked for or when the width changed, so code that changes
    // the text or a font must set relayout.
    if (md->relayout || tw != md->layout_w) {
        float content = k_gui_markdown_measure(&md->fonts, &md->style, tw, text);
        // Text that is too tall needs the bar, which makes the lines shorter and the text taller
        // still, hence the second measurement. With a width of 300, a padding of 8 and a bar of 12
        // the widths are 284 and 272.
        if (content > vh) content = k_gui_markdown_measure(&md->fonts, &md->style, narrow, text);
        md->content_h = content;
        // The full width is stored even if the narrow one was used, because the test above
        // compares with tw; storing the narrow one would force a new layout on each frame.
        md->layout_w = tw;
        md->relayout = 0;
    }
    const bool tall = md->content_h > vh;
    md->scroll_y = std::clamp(md->scroll_y, 0.0f, std::max(0.0f, md->content_h - vh));
    _draw_themed_box(theme, 0, r.x, r.y, r.w, r.h, style->shape_mode == 1);
    {
        // One unit inside the box, so that scrolled text does not run over its border.
        K_GUI_CLIP_SCOPE clip(r.x + 1, r.y + 1, r.w - 2, r.h - 2);
        size_t a = 0, b = 0;
        // An empty selection, or one without plain text to refer to, leaves a and b equal, so
        // nothing is highlighted. The anchor may lie after the end when the selection was dragged
        // backwards, so the two are put in order.
        if (md->sel_anchor != md->sel_end && _markdown_plain_text(md)) {
            a = std::min(md->sel_anchor, md->sel_end);
            b = std::max(md->sel_anchor, md->sel_end);
        }
        // The width must be the one the content was measured with, or the lines would break
        // elsewhere and content_h would no longer match what is drawn.
        k_gui_markdown_draw_selected(&md->fonts, &md->style, r.x + p, r.y + p - md->scroll_y, tall ? narrow : tw,
                                     text, a, b, theme->selection_color);
    }
    if (tall)
        _draw_list_vscrollbar(r.x, r.y + p, r.w, vh, md->content_h, md->scroll_y, &widget->vscroll_rect, style, theme);
    else
        widget->vscroll_rect.w = 0;
}
