/*
 * Keeps a world offset and a zoom, and derives every conversion from screen = (world + offset) *
 * zoom. Zooming, centring and following solve that equation for the offset, so a change to it must
 * be made in all of them.
 */
#include "k_iso_camera.h"

#include <algorithm>
#include <cstdlib>

K_ISO_CAMERA *k_iso_camera_new(float zoom_min, float zoom_max) {
    __k_assert(zoom_min > 0.0f, return NULL);
    __k_assert(zoom_max > 0.0f, return NULL);
    K_ISO_CAMERA *cam = NULL;
    K_ALLOC(cam, K_ISO_CAMERA, 1);
    __k_assert(cam, return NULL);
    cam->x = cam->y = 0.0f;
    // Not fitted to the bounds: with bounds 2 to 4 the zoom stays 1 until k_iso_camera_zoom is
    // called.
    cam->zoom = 1.0f;
    cam->zoom_min = zoom_min;
    cam->zoom_max = zoom_max;
    return cam;
}

void k_iso_camera_free(K_ISO_CAMERA **cam) {
    __k_assert(cam && *cam, return);
    free(*cam);
    *cam = NULL;
}

// The steps are world pixels: at zoom 2, a dx of 10 shifts the picture by 20 screen pixels.
void k_iso_camera_scroll(K_ISO_CAMERA *cam, float dx, float dy) {
    __k_assert(cam, return);
    cam->x += dx;
    cam->y += dy;
}

void k_iso_camera_zoom(K_ISO_CAMERA *cam, float delta, float px, float py) {
    __k_assert(cam, return);
    const float old_zoom = cam->zoom;
    /* The minimum first, so that crossed bounds always give zoom_max. */
    const float new_zoom = std::min(cam->zoom_max, std::max(cam->zoom_min, old_zoom + delta));
    cam->zoom = new_zoom;
    /* A zoom the caller set to 0 or below maps no world point to (px, py): nothing to keep. */
    if (!(old_zoom > 0.0f) || !(new_zoom > 0.0f)) return;
    // Solves px / old - x = px / new - x' for x'. With px 100, x 0 and zoom 1 to 2, x becomes -50,
    // and world 100 stays under the point.
    cam->x += px / new_zoom - px / old_zoom;
    cam->y += py / new_zoom - py / old_zoom;
}

void k_iso_camera_center_on(K_ISO_CAMERA *cam, float wx, float wy, int screen_w, int screen_h) {
    __k_assert(cam, return);
    cam->x = (float)screen_w / (2.0f * cam->zoom) - wx;
    cam->y = (float)screen_h / (2.0f * cam->zoom) - wy;
}

void k_iso_camera_follow(K_ISO_CAMERA *cam, float wx, float wy, int screen_w, int screen_h, float speed, float dt) {
    __k_assert(cam, return);
    // Capped at 1 so that a long frame lands on the target instead of overshooting it.
    const float t = std::min(1.0f, speed * dt);
    const float tx = (float)screen_w / (2.0f * cam->zoom) - wx;
    const float ty = (float)screen_h / (2.0f * cam->zoom) - wy;
    cam->x += (tx - cam->x) * t;
    cam->y += (ty - cam->y) * t;
}

// The exact inverse of k_iso_camera_world_to_screen; the zoom must not be 0.
void k_iso_camera_screen_to_world(const K_ISO_CAMERA *cam, float sx, float sy, float *wx, float *wy) {
    __k_assert(cam, return);
    __k_assert(wx, return);
    __k_assert(wy, return);
    *wx = sx / cam->zoom - cam->x;
    *wy = sy / cam->zoom - cam->y;
}

void k_iso_camera_world_to_screen(const K_ISO_CAMERA *cam, float wx, float wy, float *sx, float *sy) {
    __k_assert(cam, return);
    __k_assert(sx, return);
    __k_assert(sy, return);
    *sx = (wx + cam->x) * cam->zoom;
    *sy = (wy + cam->y) * cam->zoom;
}
