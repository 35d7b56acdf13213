/*
 * Scales the camera position by the zoom, picks a rounding by comparing it with the position kept
 * from the previous call, and stores both in the running game's record for the drawing code.
 */
#include "camera_snap.h"

#include <cmath>

#include "config.h"


int camera_snap_apply(float camera_x, float camera_y, float zoom) {
    CameraSnap &s = *camera_snap_current();
    const float px = camera_x * zoom, py = camera_y * zoom;
    /* floorf and roundf keep values of 2^23 and above as they are: they are whole already. */
    bool round_half = false;
    if (!s.initialised) {
        s.still = 1;
    } else if (fabsf(px - s.prev_x) < CAMERA_SNAP_STILL_PX && fabsf(py - s.prev_y) < CAMERA_SNAP_STILL_PX) {
        s.still = 1;
        round_half = g_client_config.render_camera_snap != 0;
    } else {
        s.still = 0;
    }
    s.snap_x = round_half ? roundf(px) : floorf(px);
    s.snap_y = round_half ? roundf(py) : floorf(py);
    // Kept unsnapped, so that the next comparison measures real movement and not rounding.
    s.prev_x = px;
    s.prev_y = py;
    s.initialised = 1;
    return s.still;
}

int camera_snap_is_still(void) { return camera_snap_current()->still; }
