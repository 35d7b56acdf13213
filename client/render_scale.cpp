/*
 * Keeps one whole-number factor between the display's pixels and the virtual canvas. The update
 * derives it from the display's size, the transform enlarges drawing by it and the event function
 * shrinks pointer positions by it. The update must therefore run before the other two whenever the
 * size changes.
 */
#include "render_scale.h"

#include <algorithm>

#include "k_log.h"

int g_render_scale = 1;

int render_scale_for(int display_w, int display_h) {
    // Whole-number division: 3840 by 2160 gives 2, 2560 by 1440 gives 1, and a smaller display
    // gives 0, raised to 1.
    return std::max(1, std::min(display_w / RENDER_DESIGN_W, display_h / RENDER_DESIGN_H));
}

int render_scale_update(ALLEGRO_DISPLAY *display, int *virtual_w, int *virtual_h) {
    __k_assert(display, return g_render_scale);
    const int w = al_get_display_width(display), h = al_get_display_height(display);
    g_render_scale = render_scale_for(w, h);
    if (virtual_w) *virtual_w = w / g_render_scale;
    if (virtual_h) *virtual_h = h / g_render_scale;
    return g_render_scale;
}

void render_scale_apply(ALLEGRO_DISPLAY *display) {
    __k_assert(display, return);
    // The transform belongs to the target bitmap, so the backbuffer is made the target for a
    // moment.
    ALLEGRO_BITMAP *previous = al_get_target_bitmap();
    al_set_target_backbuffer(display);
    ALLEGRO_TRANSFORM t;
    al_identity_transform(&t);
    if (g_render_scale > 1) al_scale_transform(&t, static_cast<float>(g_render_scale), static_cast<float>(g_render_scale));
    al_use_transform(&t);
    if (previous) al_set_target_bitmap(previous);
}

void mouse_event_unscale(ALLEGRO_EVENT *event) {
    if (!event || g_render_scale <= 1) return;
    switch (event->type) {
    case ALLEGRO_EVENT_MOUSE_AXES:
    case ALLEGRO_EVENT_MOUSE_BUTTON_DOWN:
    case ALLEGRO_EVENT_MOUSE_BUTTON_UP:
    case ALLEGRO_EVENT_MOUSE_ENTER_DISPLAY:
    case ALLEGRO_EVENT_MOUSE_LEAVE_DISPLAY:
    case ALLEGRO_EVENT_MOUSE_WARPED:
        event->mouse.x /= g_render_scale;
        event->mouse.y /= g_render_scale;
        event->mouse.dx /= g_render_scale;
        event->mouse.dy /= g_render_scale;
        break;
    default: break;
    }
}
