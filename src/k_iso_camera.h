/* A 2-D camera over world pixels (the map pixels of the isometric engine): an offset, a zoom
   with bounds, scrolling, zooming about a screen point, centring, smooth following, and the
   conversions between world and screen. It holds no map and draws nothing. */
#pragma once

#include "k_log.h"

/* Made by k_iso_camera_new, freed by k_iso_camera_free. Callers read and write the fields
   directly (the client sets zoom itself). screen = (world + (x, y)) * zoom. */
struct K_ISO_CAMERA {
    float x, y;     /* offset added to a world position before zooming (world pixels) */
    float zoom;     /* screen pixels per world pixel; 1.0 at creation */
    float zoom_min; /* bounds used by k_iso_camera_zoom; the minimum is applied first */
    float zoom_max;
};

/* A camera at (0, 0) with zoom 1. The bounds are stored as given (min above max is accepted),
   but a bound of 0 or below is refused (NULL, logged): zooming would divide by it. */
K_ISO_CAMERA *k_iso_camera_new(float zoom_min, float zoom_max);
void k_iso_camera_free(K_ISO_CAMERA **cam); /* frees and sets *cam NULL */
void k_iso_camera_scroll(K_ISO_CAMERA *cam, float dx, float dy); /* x += dx, y += dy */
/* zoom = min(zoom_max, max(zoom_min, zoom + delta)), keeping the world point under the screen
   point (px, py) in place. */
void k_iso_camera_zoom(K_ISO_CAMERA *cam, float delta, float px, float py);
/* Puts world (wx, wy) at the centre of a screen_w x screen_h screen. */
void k_iso_camera_center_on(K_ISO_CAMERA *cam, float wx, float wy, int screen_w, int screen_h);
/* Moves min(1, speed x dt) of the way toward centring (wx, wy); dt in seconds. */
void k_iso_camera_follow(K_ISO_CAMERA *cam, float wx, float wy, int screen_w, int screen_h, float speed, float dt);
void k_iso_camera_screen_to_world(const K_ISO_CAMERA *cam, float sx, float sy, float *wx, float *wy);
void k_iso_camera_world_to_screen(const K_ISO_CAMERA *cam, float wx, float wy, float *sx, float *sy);
