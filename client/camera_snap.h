/* Camera snap: turns the camera position into the whole-pixel offset with which the world and
   everything placed on it are drawn this frame, and tells whether the camera moved. Its record is
   the running game's (GameState, game_state.h); main thread only. */
#pragma once

#include <cstdint>

#define CAMERA_SNAP_STILL_PX 0.5f /* a camera that moved less than this on both axes is still */

struct CameraSnap {
    float snap_x, snap_y; /* this frame's world offset in pixels: camera x zoom, snapped; the
                             anti-aliasing jitter may be added afterwards */
    float prev_x, prev_y; /* last frame's unsnapped camera x zoom */
    int32_t initialised;
    int32_t still;        /* 1: moved less than half a pixel since the last frame; 1 at first */
};
CameraSnap *camera_snap_current(void); /* the running game's (GameState, game_state.h) */

/* Once per frame before any world drawing: the first call and every still frame snap down
   (still frames round half away from zero instead while render_camera_snap is on); a moving
   camera always snaps down. Returns the new still flag. */
int camera_snap_apply(float camera_x, float camera_y, float zoom);
int camera_snap_is_still(void);
