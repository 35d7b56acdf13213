/* Screenshots: a copy of the display's backbuffer written as "screenshots/<stamp>.png" by a
   detached thread that owns the copy, and beside it a text file naming the state that produced
   the picture (player, camera, lighting and every active light, the active entities, the cached
   chunks round the player). The caller returns once the text file is written: encoding never
   stalls a frame. Main thread only, but for the writer threads, which touch nothing but their
   own job. */
#pragma once

#include <allegro5/allegro.h>

#include "k_iso_camera.h"

#define SCREENSHOT_DIR "screenshots"
#define SCREENSHOT_PATH_SIZE 256
#define SCREENSHOT_CHUNK_REACH 8        /* chunks listed on each side of the player's */
#define SCREENSHOT_SHUTDOWN_WAIT_MS 5000 /* how long shutdown waits for writers still encoding */

/* One picture on its way to disk: allocated by save_screenshot, freed by its thread. */
struct ScreenshotJob {
    ALLEGRO_BITMAP *bitmap; /* a memory bitmap the thread destroys */
    char path[SCREENSHOT_PATH_SIZE];
    int sidecar_written;    /* 1 when the text file is there: the picture saved completes the shot */
};

/* Writes the picture (asynchronously) and its text file; camera may be NULL, local_eid negative.
   "screenshot saved: <png> (+sidecar .txt)" is logged by the writer once both files are written;
   each failure is an ERR line with its reason. */
void save_screenshot(ALLEGRO_DISPLAY *display, const K_ISO_CAMERA *camera, int local_eid);
void *screenshot_save_thread(void *job); /* the writer's body: saves, destroys, frees */
/* Waits up to timeout_ms for the writers still running; the number left (0: all done). */
int screenshot_wait_writers(int timeout_ms);
const char *screenshot_last_path(void); /* the PNG of the last call that started a writer, "" before */

/* Starts body(job) on a detached thread: 0, or an errno value. Tests replace it; NULL restores
   the POSIX thread start. */
typedef int (*ScreenshotThreadStart)(void *(*body)(void *), void *job);
void screenshot_set_thread_start(ScreenshotThreadStart start);
