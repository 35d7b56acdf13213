/* Drawing primitives of the GUI toolkit, shared by the widget painters, the window painter and
   the overlays: boxes in a theme's state colours (square or rounded), the one-screen-pixel floor
   of every outline, clipping narrowed through the current transform, scroll tracks and thumbs,
   the built-in scrollbars of list-like widgets and their drag mapping. Everything draws to
   Allegro's current target under its current transform, in canvas units; nothing keeps state,
   allocates, fails or logs. Main thread only (target, transform and clip are per thread). */
#pragma once

#include "k_gui.h"

#define K_GUI_PIXEL_SCALE_MIN 0.01f  /* a transform scale below this counts as this for the floor */
#define K_GUI_THUMB_PRESSED_MIX 0.45f /* a pressed or dragged thumb moves this far to border_active */
#define K_GUI_THUMB_HOVER_MIX 0.3f    /* a hovered thumb moves this far to border_hover */

/* State colours: pressed first, then hover, else normal. */
ALLEGRO_COLOR _theme_bg_for_state(const K_GUI_THEME *theme, int state);
ALLEGRO_COLOR _theme_border_for_state(const K_GUI_THEME *theme, int state);
ALLEGRO_COLOR _theme_text_for_state(const K_GUI_THEME *theme, int state);
int _shape_is_rounded(const K_GUI_STYLE *style, int widget_shape); /* shape_mode 1: all, 0: none, else the widget's own */

float _pixel_floor(float thickness); /* raised to one screen pixel under the current transform */
void _draw_themed_box(const K_GUI_THEME *theme, int state, float x, float y, float w, float h,
                      int rounded); /* a rounded box's fill stops at the middle of its outline */
void _clip_to_transformed_rect(int x, int y, int w, int h); /* intersects the clip with the rectangle's
                                                               transformed bounding box; the caller restores */
/* The clip narrowed by _clip_to_transformed_rect (each value truncated to an int) for the
   lifetime of the scope, and the saved one restored at its end. */
class K_GUI_CLIP_SCOPE {
public:
    K_GUI_CLIP_SCOPE(float x, float y, float w, float h) {
        al_get_clipping_rectangle(&x_, &y_, &w_, &h_);
        _clip_to_transformed_rect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
    }
    ~K_GUI_CLIP_SCOPE() { al_set_clipping_rectangle(x_, y_, w_, h_); }
    K_GUI_CLIP_SCOPE(const K_GUI_CLIP_SCOPE &) = delete;
    K_GUI_CLIP_SCOPE &operator=(const K_GUI_CLIP_SCOPE &) = delete;

private:
    int x_, y_, w_, h_;
};

K_GUI_SCROLL_LOOK _scroll_look_from_style(const K_GUI_STYLE *style); /* the built-in scrollbars' look */
void _draw_scroll_track(float x, float y, float w, float h, int vertical, const K_GUI_SCROLL_LOOK *look,
                        const K_GUI_THEME *theme);
void _draw_scroll_thumb(float x, float y, float w, float h, int state, const K_GUI_SCROLL_LOOK *look,
                        const K_GUI_THEME *theme); /* a negative w or h draws nothing */

/* The built-in scrollbars: each records where it was drawn in rect (read back by the hit tests)
   and draws its thumb hovered while rect->hover is set. */
void _draw_list_vscrollbar(float x, float y, float w, float view, float content, float scroll, K_GUI_SCROLL_RECT *rect,
                           const K_GUI_STYLE *style, const K_GUI_THEME *theme); /* pixels, at the right edge */
void _draw_rows_vscrollbar(float x, float y, float w, float h, int total, int visible, int first,
                           K_GUI_SCROLL_RECT *rect, const K_GUI_STYLE *style,
                           const K_GUI_THEME *theme); /* rows, at the right edge */
void _draw_list_hscrollbar(float x, float y, float view_w, float content_w, float scroll, K_GUI_SCROLL_RECT *rect,
                           const K_GUI_STYLE *style, const K_GUI_THEME *theme); /* (x, y): the bar's top-left */
int _list_scroll_from_drag(float pointer, float track_start, float track_len, int visible, int total,
                           float thumb_min); /* first visible row for a thumb centred on the pointer */
