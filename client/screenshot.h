/* Screenshots: the display's backbuffer as "screenshots/<stamp>.png" with a text file beside it
   naming the player's position and the camera. Main thread only. */
#pragma once

#include <allegro5/allegro.h>

#include "k_iso_camera.h"

#define SCREENSHOT_DIR "screenshots"
#define SCREENSHOT_PATH_SIZE 256

/* Writes the picture and its text file; camera may be NULL. */
void save_screenshot(ALLEGRO_DISPLAY *display, const K_ISO_CAMERA *camera, int local_eid);
const char *screenshot_last_path(void); /* the PNG of the last call, "" before one */
