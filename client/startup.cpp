/*
 * Holds the steps around the client's main run: reading the command line and log level, loading
 * the UI font, connecting the sprite and map drawing code to its render hooks, and ending the
 * process within a time limit. The ending has two independent guards. The audio guard runs the
 * uninstall on a separate thread and, if that outlasts its bound, the exit handler ends the
 * process directly. The exit guard, once armed, is a detached thread that ends the process if it
 * is still running after its own bound. Each guard keeps its state in one file-level record.
 */
#include "startup.h"

#include <allegro5/allegro_audio.h>
#include <allegro5/allegro_ttf.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <signal.h>
#include <strings.h>
#include <thread>
#include <unistd.h>

#include "asset_fetch.h"
#include "def_table.h"
#include "entity_draw.h"
#include "k_iso_draw.h"
#include "k_iso_engine.h"
#include "k_log.h"
#include "k_signals.h"
#include "localization.h"
#include "music.h"
#include "render/sprite_atlas.h"
#include "render/srgb.h"
#include "render/taa.h"
#include "sfx.h"
#include "sprite.h"
#include "version.h"

// Leaves a usable result even for a null argv: action run, no host, empty text. Unknown options
// are passed over without an error.
void client_scan_command_line(int argc, char **argv, ClientCommandLine *out) {
    if (!out) return;
    memset(out, 0, sizeof *out);
    out->action = CLIENT_ACTION_RUN;
    if (!argv) return;
    for (int i = 1; i < argc && argv[i]; ++i) {
        const char *arg = argv[i];
        // A one-shot option given before this one keeps its effect; one given after it is ignored.
        if (strcmp(arg, "--measure-cold-start") == 0) {
            out->measure_cold_start = 1;
            break; /* later arguments are not scanned for the one-shot options */
        }
        // The first one-shot option wins, because both tests require that the action is still run:
        // "--clear-cache --version" clears the cache.
        if (out->action == CLIENT_ACTION_RUN && strcmp(arg, "--version") == 0) out->action = CLIENT_ACTION_VERSION;
        if (out->action == CLIENT_ACTION_RUN && strcmp(arg, "--clear-cache") == 0)
            out->action = CLIENT_ACTION_CLEAR_CACHE;
    }
    // Only the first argument can be the host, so in "--version example" the second word is not
    // taken as one.
    if (argc > 1 && argv[1] && argv[1][0] != '-') {
        out->has_host = 1;
        def_copy_text(out->host, sizeof out->host, argv[1]);
    }
}

// Names match in any letter case. An unset variable or an unknown name gives LOG_INFO; the table
// ends at the row with a null name.
int client_log_level_from_env(void) {
    const char *name = getenv("KESTOVA_LOG_LEVEL");
    for (const LOG_LEVEL_ROW *row = k_log_levels; name && row->name; ++row)
        if (strcasecmp(row->name, name) == 0) return row->value;
    return LOG_INFO;
}

void client_print_version(FILE *out) {
    fprintf(out, "%s client %s (protocol v%d)\n", CLIENT_PRODUCT_NAME, CLIENT_VERSION, PROTOCOL_VERSION);
    fflush(out);
}

// The return value is a process exit status: 0 when the cache was cleared, 1 when it was not.
int client_clear_cache_command(FILE *out) {
    set_log_level(LOG_INFO);
    const int ok = asset_fetch_cache_clear();
    fputs(ok ? "asset cache cleared\n" : "failed to clear the asset cache\n", out);
    fflush(out);
    return ok ? 0 : 1;
}

namespace {

struct AudioExit {
    ClientAudioStop stop{al_uninstall_audio, CLIENT_AUDIO_STOP_BOUND_SEC};
    bool registered = false;
    bool stuck = false; /* an uninstall outlived its bound: audio is left to the end of the process */
};
AudioExit g_audio_exit;

/* Runs uninstall on a thread of its own; true once it has returned within sec seconds. A thread
   that has not is left where it waits. */
bool uninstall_within(void (*uninstall)(void), double sec) {
    struct Done {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
    };
    // Shared by both threads, because after a timeout this function returns while the worker may
    // still set the flag; a local variable would be gone by then.
    auto done = std::make_shared<Done>();
    std::thread worker([done, uninstall] {
        uninstall();
        std::lock_guard<std::mutex> hold(done->lock);
        done->done = true;
        done->changed.notify_all();
    });
    std::unique_lock<std::mutex> hold(done->lock);
    // The predicate covers a worker that finished before the wait began, as well as wake-ups
    // without a cause.
    const bool ended = done->changed.wait_for(hold, std::chrono::duration<double>(sec), [&] { return done->done; });
    hold.unlock();
    if (ended)
        worker.join();
    else
        worker.detach();
    return ended;
}

// Registered with on_exit because, unlike an atexit handler, it is given the exit status. When
// audio stopped in time it simply returns and the remaining exit handlers run.
void audio_at_exit(int status, void *) {
    client_audio_exit();
    if (!g_audio_exit.stuck) return;
    k_log(LOG_ERR, "audio: ending the process with status %d without stopping the audio system", status);
    // _exit does not flush stdio buffers, so all open output streams are flushed first.
    fflush(nullptr);
    _exit(status);
}

}  // namespace

void client_audio_set_stop(ClientAudioStop stop) { g_audio_exit.stop = stop; }

// Can be called early and again from the exit handler: once audio is uninstalled or marked stuck,
// the second call ends after the two shutdowns. Sounds and music are shut down before the
// uninstall, since they depend on the audio system.
void client_audio_exit(void) {
    sfx_shutdown();
    music_shutdown();
    if (g_audio_exit.stuck || !al_is_audio_installed()) return;
    al_stop_samples();
    if (uninstall_within(g_audio_exit.stop.uninstall, g_audio_exit.stop.bound_sec)) return;
    g_audio_exit.stuck = true;
    k_log(LOG_ERR, "audio: the audio system did not stop within %.0f s; it is left to the end of the process",
          g_audio_exit.stop.bound_sec);
}

// Exit handlers run in reverse order of registration, so those registered before this one are
// skipped if audio_at_exit has to call _exit. A failed registration returns -1 and can be tried
// again; repeated calls after a success do nothing.
int client_audio_register_exit(void) {
    if (g_audio_exit.registered) return 0;
    if (on_exit(audio_at_exit, nullptr) != 0) return -1;
    g_audio_exit.registered = true;
    return 0;
}

void taa_jitter_cb(float *x, float *y) { taa_get_jitter(x, y); }

namespace {
// Adapts srgb_color_to_linear, which returns its result, to a hook that writes through a pointer.
void srgb_colour_hook(ALLEGRO_COLOR *out, const ALLEGRO_COLOR *in) { *out = srgb_color_to_linear(*in); }
}  // namespace

ClientRenderHooks client_render_hooks_default(void) {
    return ClientRenderHooks{srgb_promote_bitmap, sprite_atlas_init, sprite_atlas_pack_strip, srgb_colour_hook,
                             taa_jitter_cb,       entity_draw_cb};
}

void client_install_render_hooks(void) {
    const ClientRenderHooks hooks = client_render_hooks_default();
    client_install_render_hooks_from(&hooks);
}

// The atlas is initialised before its packing hook is set, so no strip can reach it unprepared.
// Only atlas_init is checked for null here; the other members are handed on as they are.
void client_install_render_hooks_from(const ClientRenderHooks *hooks) {
    if (!hooks) return;
    sprite_set_loaded_hook(hooks->loaded);
    if (hooks->atlas_init) hooks->atlas_init();
    sprite_set_atlas_hook(hooks->pack_strip);
    iso_map_set_colour_hook(hooks->colour);
    iso_map_set_offset_hook(hooks->offset);
    iso_draw_set_self_clipping(hooks->self_clipping);
    if (g_client_config.render_srgb)
        k_log(LOG_INFO, "sRGB: render_srgb=1 \u2014 sprite textures upload as GL_SRGB8_ALPHA8; world buffer is an sRGB "
                        "FBO; the entire world-render block runs under GL_FRAMEBUFFER_SRGB; untextured colors + tints "
                        "are linearised at the source. See docs/rendering.md.");
}

// Fills the array in order of preference and returns how many entries are set: 2 with a locale
// font, otherwise 1. A path that is too long is cut to fit by snprintf.
int client_ui_font_paths(char paths[CLIENT_FONT_CHOICES][CLIENT_FONT_PATH_MAX]) {
    int n = 0;
    const char *locale_font = loc_get_font();
    if (locale_font && locale_font[0]) snprintf(paths[n++], CLIENT_FONT_PATH_MAX, "assets/%s", locale_font);
    snprintf(paths[n++], CLIENT_FONT_PATH_MAX, "%s", CLIENT_FONT_FALLBACK);
    return n;
}

ALLEGRO_FONT *client_load_ui_font(int size) {
    char paths[CLIENT_FONT_CHOICES][CLIENT_FONT_PATH_MAX];
    const int n = client_ui_font_paths(paths);
    for (int i = 0; i < n; ++i) {
        if (ALLEGRO_FONT *font = al_load_ttf_font(paths[i], size, 0)) return font;
        // Only the last path's failure is an error; before that another file is still to be tried.
        if (i + 1 < n)
            k_log(LOG_WARNING, "locale font '%s' failed at %dpx, using default", paths[i], size);
        else
            k_log(LOG_ERR, "Failed to load %s at %dpx, using builtin font", paths[i], size);
    }
    // Allegro's builtin font has a fixed size, so the requested size has no effect on it.
    return al_create_builtin_font();
}

// The start must come from CLOCK_MONOTONIC as well. A negative nanosecond part corrects itself:
// from 1.9 s to 2.1 s gives 1000 - 800 = 200 ms.
double client_ms_since(const struct timespec *start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start->tv_sec) * 1000.0 +
           static_cast<double>(now.tv_nsec - start->tv_nsec) / 1000000.0;
}

// Can be polled continually: the notice is logged on the first positive answer only, while the
// return value stays 1 for as long as the signal is reported.
int client_stop_requested(void) {
    const int sig = k_signals_stop_requested();
    if (!sig) return 0;
    static bool said = false;
    if (!said) {
        said = true;
        const char *name = sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : sig == SIGHUP ? "SIGHUP" : "a signal";
        k_log(LOG_NOTICE, "%s received: the client saves what it keeps and exits", name);
    }
    return 1;
}

void client_log_exiting(void) {
    static bool said = false;
    if (said) return;
    said = true;
    k_log(LOG_INFO, "Client exiting");
}

namespace {

// The lock guards the other members, which the arming thread and the watch both use.
struct ExitBound {
    std::mutex lock;
    bool armed = false;
    int status = 0;
    double sec = CLIENT_EXIT_BOUND_SEC;
};
ExitBound g_exit_bound;

}  // namespace

// Takes effect only before the first client_exit_bound_arm, which hands its own copy of the bound
// to the watch.
void client_exit_bound_set_sec(double sec) {
    std::lock_guard<std::mutex> hold(g_exit_bound.lock);
    g_exit_bound.sec = sec;
}

// A second call changes the status but neither restarts the clock nor starts another watch.
void client_exit_bound_arm(int status) {
    std::lock_guard<std::mutex> hold(g_exit_bound.lock);
    g_exit_bound.status = status;
    if (g_exit_bound.armed) return;
    g_exit_bound.armed = true;
    const double sec = g_exit_bound.sec;
    /* The watch outlives everything else: nothing waits for it, it sleeps until the bound or the
       process's end. */
    std::thread([sec] {
        std::this_thread::sleep_for(std::chrono::duration<double>(sec));
        int status = 0;
        {
            // The status is read after the sleep, so the one from the latest arm call is used. The
            // inner block releases the lock before logging and ending.
            std::lock_guard<std::mutex> hold(g_exit_bound.lock);
            status = g_exit_bound.status;
        }
        k_log(LOG_ERR, "exit: the client's end did not finish within %.0f s of its saves; ending now", sec);
        k_signals_stop_end(status);
    }).detach();
}

// Does nothing unless KESTOVA_ASAN is defined. RTLD_NODELETE keeps the driver mapped after it is
// closed, so the leak check can still resolve addresses inside it.
void client_sanitizer_setup(void) {
#if defined(KESTOVA_ASAN)
    /* Allegro unloads the driver with the display at exit, before the leak check runs. */
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
#endif
}
