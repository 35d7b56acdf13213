#include "screenshot.h"

#include <allegro5/allegro_image.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "state/entity_manager.h"
#include "k_log.h"

namespace {

char g_last_path[SCREENSHOT_PATH_SIZE] = "";

}  // namespace

const char *screenshot_last_path(void) { return g_last_path; }

void save_screenshot(ALLEGRO_DISPLAY *display, const K_ISO_CAMERA *camera, int local_eid) {
    if (!display) return;
    mkdir(SCREENSHOT_DIR, 0755);
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm local;
    localtime_r(&ts.tv_sec, &local);
    char stamp[64];
    snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d_%09ld", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ts.tv_nsec);
    char png[SCREENSHOT_PATH_SIZE], txt[SCREENSHOT_PATH_SIZE];
    snprintf(png, sizeof png, SCREENSHOT_DIR "/%s.png", stamp);
    snprintf(txt, sizeof txt, SCREENSHOT_DIR "/%s.txt", stamp);

    /* A plain memory copy of the backbuffer: a multisampled or video bitmap cannot be saved as it is. */
    ALLEGRO_BITMAP *back = al_get_backbuffer(display);
    const int flags = al_get_new_bitmap_flags();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *copy = al_create_bitmap(al_get_bitmap_width(back), al_get_bitmap_height(back));
    al_set_new_bitmap_flags(flags);
    if (!copy) {
        k_log(LOG_ERR, "screenshot: cannot copy the backbuffer");
        return;
    }
    ALLEGRO_BITMAP *target = al_get_target_bitmap();
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_BLENDER | ALLEGRO_STATE_TRANSFORM);
    al_set_target_bitmap(copy);
    ALLEGRO_TRANSFORM identity;
    al_identity_transform(&identity);
    al_use_transform(&identity);
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
    al_draw_bitmap(back, 0, 0, 0);
    al_set_target_bitmap(target);
    al_restore_state(&state);
    const bool saved = al_save_bitmap(png, copy);
    al_destroy_bitmap(copy);
    if (!saved) {
        k_log(LOG_ERR, "screenshot: failed to write %s", png);
        return;
    }
    snprintf(g_last_path, sizeof g_last_path, "%s", png);
    k_log(LOG_INFO, "screenshot: saved %s", png);

    FILE *f = fopen(txt, "w");
    if (!f) return;
    const ClientEntity *e = local_eid >= 0 ? entity_manager_get(local_eid) : nullptr;
    const float x = e ? e->x : 0.0f, y = e ? e->y : 0.0f;
    fprintf(f, "screenshot %s\n", stamp);
    fprintf(f, "local_eid=%d player_wx=%.3f player_wy=%.3f player_chunk=(%d,%d)\n", local_eid, x, y,
            e ? static_cast<int>(floorf(x / 32)) : 0, e ? static_cast<int>(floorf(y / 32)) : 0);
    if (camera) fprintf(f, "camera_x=%.3f camera_y=%.3f zoom=%.4f\n", camera->x, camera->y, camera->zoom);
    fclose(f);
}
