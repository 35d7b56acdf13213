#include "screenshot.h"

#include <allegro5/allegro_image.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "k_allegro5.h"
#include "k_files.h"
#include "k_log.h"
#include "lighting.h"
#include "state/entity_manager.h"
#include "world/map_world.h"

namespace {

int posix_start(void *(*body)(void *), void *job) {
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) return rc;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    rc = pthread_create(&thread, &attr, body, job);
    pthread_attr_destroy(&attr);
    return rc;
}
/* The writers still encoding, so that shutdown can wait for them: a PNG cut off by the process's
   end would be unreadable. Never destroyed: a writer the bounded wait gave up on still takes the
   lock after main returns. The count changes and the wake-up happen under the lock, so a waiter
   that saw 0 is past every writer's last touch of them. */
struct Writers {
    std::mutex lock;
    std::condition_variable done;
    int count = 0;
};

struct ScreenshotState {
    char last_path[SCREENSHOT_PATH_SIZE];
    ScreenshotThreadStart start; /* how a writer thread is started */
    Writers &writers;
};
ScreenshotState g_shot = {"", posix_start, *new Writers};

/* The text file beside the picture; true once it is written. A file that cannot be opened or
   written is reported, and the picture goes on regardless. */
bool write_sidecar(const char *path, const char *stamp, const K_ISO_CAMERA *camera, int local_eid) {
    /* Composed in memory, then saved whole as every file is. */
    char *text = nullptr;
    size_t length = 0;
    FILE *f = open_memstream(&text, &length);
    if (!f) {
        k_log(LOG_ERR, "screenshot: fopen('%s') failed: %s", path, strerror(errno));
        return false;
    }
    const ClientEntity *me = local_eid >= 0 ? entity_manager_get(local_eid) : nullptr;
    const float px = me ? me->x : 0.0f, py = me ? me->y : 0.0f;
    const int pcx = me ? map_chunk_of(px) : 0, pcy = me ? map_chunk_of(py) : 0;
    bool ok = fprintf(f, "screenshot %s\n", stamp) >= 0;
    ok = fprintf(f, "local_eid=%d player_wx=%.3f player_wy=%.3f player_chunk=(%d,%d)\n", local_eid, px, py, pcx,
                 pcy) >= 0 && ok;
    if (camera) ok = fprintf(f, "camera_x=%.3f camera_y=%.3f zoom=%.4f\n", camera->x, camera->y, camera->zoom) >= 0 && ok;
    float ar = 0, ag = 0, ab = 0, dr = 0, dg = 0, db = 0;
    lighting_get_ambient(&ar, &ag, &ab);
    if (me) lighting_sample(me->x, me->y, me->z, &dr, &dg, &db);
    ok = fprintf(f, "ambient=(%.4f,%.4f,%.4f) dyn_at_player=(%.4f,%.4f,%.4f)\n", ar, ag, ab, dr, dg, db) >= 0 && ok;
    ok = fprintf(f, "game_time=%.4f active_lights=%d\n", lighting_get_hour(), lighting_light_count()) >= 0 && ok;
    ok = fputs("--- lights ---\n", f) >= 0 && ok;
    const Light *lights = lighting_get_lights(nullptr);
    for (int i = 0; lights && i < LIGHTING_MAX_LIGHTS; ++i) {
        const Light &l = lights[i];
        if (!l.active) continue;
        ok = fprintf(f, "  #%d wx=%.3f wy=%.3f rgb=(%.3f,%.3f,%.3f) i=%.3f r=%.3f ent=%d dist_to_player=%.2f\n", i, l.x,
                     l.y, l.r, l.g, l.b, l.intensity, l.radius, l.owner, hypotf(l.x - px, l.y - py)) >= 0 && ok;
    }
    ok = fputs("--- entities active ---\n", f) >= 0 && ok;
    int32_t used = 0;
    const ClientEntity *table = entity_manager_get_all(&used);
    for (int i = 0; table && i < used && i < ENTITY_MAX; ++i) {
        const ClientEntity &e = table[i];
        if (!e.in_use) continue;
        ok = fprintf(f, "  eid=%d type=%d wx=%.3f wy=%.3f anim=%d sprite='%s' npc='%s' dist=%.2f\n", e.eid, e.kind, e.x,
                     e.y, e.anim, e.sprite_set, e.npc_def_id, hypotf(e.x - px, e.y - py)) >= 0 && ok;
    }
    ok = fprintf(f, "--- loaded chunks (render_radius=%d) ---\n", map_renderer_get_view_radius()) >= 0 && ok;
    for (int y = pcy - SCREENSHOT_CHUNK_REACH; y <= pcy + SCREENSHOT_CHUNK_REACH; ++y)
        for (int x = pcx - SCREENSHOT_CHUNK_REACH; x <= pcx + SCREENSHOT_CHUNK_REACH; ++x) {
            const Chunk *c = map_renderer_get_chunk(x, y);
            if (!c) continue;
            ok = fprintf(f, "  chunk (%d,%d) static_objs=%d emitters=%d\n", x, y, c->static_object_count,
                         c->emitter_count) >= 0 && ok;
        }
    errno = 0;
    ok = !ferror(f) && ok;
    ok = fclose(f) == 0 && ok;
    const int rc = ok ? k_file_replace(path, text, length, 0666) : K_FILE_REPLACE_FAILED;
    const char *why = strerror(errno ? errno : EIO);
    free(text);
    if (rc == K_FILE_REPLACE_NO_TEMP)
        k_log(LOG_ERR, "screenshot: fopen('%s') failed: %s", path, why);
    else if (rc != K_FILE_REPLACED)
        k_log(LOG_ERR, "screenshot: sidecar write failed for '%s': %s", path, why);
    return rc == K_FILE_REPLACED;
}

}  // namespace

const char *screenshot_last_path(void) { return g_shot.last_path; }

void screenshot_set_thread_start(ScreenshotThreadStart start) { g_shot.start = start ? start : posix_start; }

void *screenshot_save_thread(void *arg) {
    ScreenshotJob *job = static_cast<ScreenshotJob *>(arg);
    errno = 0;
    if (k_save_bitmap(job->path, job->bitmap, 0666)) {
        k_log(LOG_INFO, "screenshot: %s (async)", job->path);
        /* The shot is whole only now: its text file was written before this thread started. */
        if (job->sidecar_written) k_log(LOG_INFO, "screenshot saved: %s (+sidecar .txt)", job->path);
    } else {
        k_log(LOG_ERR, "screenshot: async al_save_bitmap('%s') failed: %s", job->path, strerror(errno ? errno : EIO));
    }
    al_destroy_bitmap(job->bitmap);
    free(job);
    {
        std::lock_guard<std::mutex> hold(g_shot.writers.lock);
        --g_shot.writers.count;
        g_shot.writers.done.notify_all();
    }
    return nullptr;
}

int screenshot_wait_writers(int timeout_ms) {
    std::unique_lock<std::mutex> hold(g_shot.writers.lock);
    Writers &w = g_shot.writers;
    w.done.wait_for(hold, std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0), [&w] { return w.count == 0; });
    if (w.count > 0) k_log(LOG_WARNING, "screenshot: %d writer(s) still encoding at exit", w.count);
    return w.count;
}

void save_screenshot(ALLEGRO_DISPLAY *display, const K_ISO_CAMERA *camera, int local_eid) {
    if (mkdir(SCREENSHOT_DIR, 0755) != 0 && errno != EEXIST) {
        k_log(LOG_ERR, "screenshot: mkdir(%s) failed: %s", SCREENSHOT_DIR, strerror(errno));
        return;
    }
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) {
        k_log(LOG_ERR, "screenshot: clock_gettime failed: %s", strerror(errno));
        return;
    }
    struct tm local;
    if (!localtime_r(&ts.tv_sec, &local)) {
        k_log(LOG_ERR, "screenshot: localtime_r failed");
        return;
    }
    char stamp[64];
    snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d_%09ld", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<long>(ts.tv_nsec));
    char png[SCREENSHOT_PATH_SIZE], txt[SCREENSHOT_PATH_SIZE];
    snprintf(png, sizeof png, SCREENSHOT_DIR "/%s.png", stamp);
    snprintf(txt, sizeof txt, SCREENSHOT_DIR "/%s.txt", stamp);

    ALLEGRO_BITMAP *back = display ? al_get_backbuffer(display) : nullptr;
    if (!back) {
        k_log(LOG_ERR, "screenshot: al_get_backbuffer returned NULL");
        return;
    }
    /* A memory copy: the writer thread owns it, and a video or multisampled bitmap could not be
       saved as it is. */
    const int w = al_get_bitmap_width(back), h = al_get_bitmap_height(back);
    const int flags = al_get_new_bitmap_flags();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *copy = al_create_bitmap(w, h);
    al_set_new_bitmap_flags(flags);
    if (!copy) {
        k_log(LOG_ERR, "screenshot: al_create_bitmap(memory %dx%d) failed", w, h);
        return;
    }
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
    al_set_target_bitmap(copy);
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
    al_draw_bitmap(back, 0, 0, 0);
    al_restore_state(&state);

    ScreenshotJob *job = static_cast<ScreenshotJob *>(calloc(1, sizeof(ScreenshotJob)));
    if (!job) {
        k_log(LOG_ERR, "screenshot: calloc(ScreenshotJob) failed");
        al_destroy_bitmap(copy);
        return;
    }
    job->bitmap = copy;
    snprintf(job->path, sizeof job->path, "%s", png);
    /* The text file first, so that the writer can tell when the shot is whole. */
    job->sidecar_written = write_sidecar(txt, stamp, camera, local_eid) ? 1 : 0;
    {
        std::lock_guard<std::mutex> hold(g_shot.writers.lock);
        ++g_shot.writers.count;
    }
    const int rc = g_shot.start(screenshot_save_thread, job);
    if (rc != 0) {
        {
            std::lock_guard<std::mutex> hold(g_shot.writers.lock);
            --g_shot.writers.count;
        }
        k_log(LOG_ERR, "screenshot: cannot start the writer thread: %s", strerror(rc));
        /* No picture will stand beside it: the text file just written under the fresh stamp goes. */
        if (job->sidecar_written) unlink(txt);
        al_destroy_bitmap(copy);
        free(job);
        return;
    }
    snprintf(g_shot.last_path, sizeof g_shot.last_path, "%s", png);
}
