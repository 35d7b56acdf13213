/* The Allegro-4 layer's core: start-up and shutdown, the input and timer threads behind the
   global key and mouse variables, the key buffer, timer callbacks, the display and the
   letterboxed presentation of `screen`. */
#include "k_allegro_4_internal.h"

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "k_log.h"

BITMAP *screen = NULL;
FONT *font = NULL;
// Indexed by Allegro 5 key code, 1 while the key is down. The input thread writes it and the mouse
// variables while the program reads them, hence a4_store and a4_load.
char key[A4_KEY_MAX];
int mouse_x = 0, mouse_y = 0, mouse_z = 0, mouse_b = 0;
char allegro_error[A4_ERROR_SIZE];
int _a4_inited = 0;
ALLEGRO_DISPLAY *_a4_display = NULL;
int _a4_close_requested = 0;
float _a4_scale = 1.0f;
float _a4_offset_x = 0.0f, _a4_offset_y = 0.0f;
void (*_a4_sound_exit_hook)(void) = NULL;

namespace {

#define A4_INPUT_WAIT 0.05      /* seconds the input thread waits for an event before looking again */
#define A4_TIMER_MAX_WAIT 0.01  /* longest sleep of the timer thread */
#define A4_POLL_MS 5            /* readkey's rest between looks at the buffer */
#define A4_KEY_CODE_LAST 226

struct A4_TIMER {
    void (*proc)(void); /* NULL: free slot */
    double period;      /* seconds */
    double due;         /* al_get_time() of the next call */
};

/* The layer's state besides its public variables. */
ALLEGRO_EVENT_QUEUE *_a4_queue;  /* read by the input thread only */
ALLEGRO_MUTEX *_a4_input_lock;   /* guards the key buffer, the click record and the mickeys */
ALLEGRO_MUTEX *_a4_timer_lock;   /* guards the timer table */
// A ring: the oldest entry is at start, and the next free place is (start + count) %
// A4_KEYBUF_SIZE.
struct {
    int keys[A4_KEYBUF_SIZE];
    int count, start;
} _a4_keybuf;                    /* under _a4_input_lock */
// Holds the latest left press only; a new press overwrites one that was not taken yet.
struct {
    int flag, x, y;
} _a4_click;                     /* under _a4_input_lock */
int _a4_mickey_x, _a4_mickey_y;  /* under _a4_input_lock */
// Atomic because the program sets it while the input thread may be reading it.
std::atomic<void (*)(void)> _a4_close_callback;
int _a4_mouse_shown;
int _a4_manual_flip;
// Set through _a4_set_dirty and cleared by _a4_present; vsync reads it to learn whether anything
// waits to be shown.
int _a4_dirty;
A4_TIMER _a4_timers[A4_TIMER_SLOTS]; /* under _a4_timer_lock */

/* The threads the layer runs and whether its exit handler is registered. */
struct A4_CORE {
    ALLEGRO_THREAD *input_thread;
    ALLEGRO_THREAD *timer_thread;
    bool exit_registered;
};

A4_CORE core;

/* Display pixels to `screen` pixels. */
int to_screen_x(float x) {
    // Undoes the scaling and centring of _a4_present. With a scale of 2.25 and an offset of 240,
    // display x 960 gives (960 - 240) / 2.25 = 320. A point on the left bar comes out negative or
    // 0, as nothing clamps it.
    return static_cast<int>((x - a4_load(_a4_offset_x)) / a4_load(_a4_scale));
}
int to_screen_y(float y) {
    return static_cast<int>((y - a4_load(_a4_offset_y)) / a4_load(_a4_scale));
}

void handle_event(const ALLEGRO_EVENT &ev) {
    switch (ev.type) {
    case ALLEGRO_EVENT_KEY_DOWN:
    case ALLEGRO_EVENT_KEY_UP:
        // The range check keeps an unexpected key code from indexing outside key.
        if (ev.keyboard.keycode >= 1 && ev.keyboard.keycode <= A4_KEY_CODE_LAST)
            a4_store(key[ev.keyboard.keycode], static_cast<char>(ev.type == ALLEGRO_EVENT_KEY_DOWN));
        break;
    case ALLEGRO_EVENT_KEY_CHAR: {
        // A character outside 1 to 255 does not fit the low byte of an entry, so it is stored as
        // 0; the key code is still recorded.
        const int ch = ev.keyboard.unichar >= 1 && ev.keyboard.unichar <= 255 ? ev.keyboard.unichar : 0;
        al_lock_mutex(_a4_input_lock);
        // When the buffer is full the new key is dropped and the older ones stay.
        if (_a4_keybuf.count < A4_KEYBUF_SIZE) {
            // The key code goes above the low byte and the character into it: code 1 with 'a' (97)
            // gives 256 + 97 = 353. readkey hands out this form and a4_read_text splits it again.
            _a4_keybuf.keys[(_a4_keybuf.start + _a4_keybuf.count) % A4_KEYBUF_SIZE] = (ev.keyboard.keycode << 8) | ch;
            _a4_keybuf.count++;
        }
        al_unlock_mutex(_a4_input_lock);
        break;
    }
    case ALLEGRO_EVENT_MOUSE_AXES:
    case ALLEGRO_EVENT_MOUSE_WARPED: {
        a4_store(mouse_x, to_screen_x(static_cast<float>(ev.mouse.x)));
        a4_store(mouse_y, to_screen_y(static_cast<float>(ev.mouse.y)));
        a4_store(mouse_z, ev.mouse.z);
        // Movements are differences, so they are divided by the scale but need no offset.
        const float scale = a4_load(_a4_scale);
        al_lock_mutex(_a4_input_lock);
        _a4_mickey_x += static_cast<int>(static_cast<float>(ev.mouse.dx) / scale);
        _a4_mickey_y += static_cast<int>(static_cast<float>(ev.mouse.dy) / scale);
        al_unlock_mutex(_a4_input_lock);
        break;
    }
    case ALLEGRO_EVENT_MOUSE_BUTTON_DOWN:
    case ALLEGRO_EVENT_MOUSE_BUTTON_UP: {
        // Buttons 1, 2 and 3 map to the bits 1, 2 and 4 of mouse_b; further buttons are ignored.
        if (ev.mouse.button < 1 || ev.mouse.button > 3) break;
        const int bit = 1 << (ev.mouse.button - 1);
        // Each bit is set or cleared in one atomic step, so the other bits survive a store from
        // another thread.
        std::atomic_ref<int> buttons(mouse_b);
        if (ev.type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN)
            buttons.fetch_or(bit, std::memory_order_relaxed);
        else
            buttons.fetch_and(~bit, std::memory_order_relaxed);
        if (ev.type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && ev.mouse.button == 1) {
            al_lock_mutex(_a4_input_lock);
            _a4_click.flag = 1;
            _a4_click.x = to_screen_x(static_cast<float>(ev.mouse.x));
            _a4_click.y = to_screen_y(static_cast<float>(ev.mouse.y));
            al_unlock_mutex(_a4_input_lock);
        }
        break;
    }
    case ALLEGRO_EVENT_DISPLAY_CLOSE: {
        // The flag is set before the callback runs, so the callback already sees the request. It
        // runs on the input thread, which handles no further event until it returns.
        a4_store(_a4_close_requested, 1);
        void (*callback)(void) = _a4_close_callback.load();
        if (callback) callback();
        break;
    }
    // The releases of keys and buttons let go while another window has the focus do not arrive
    // here, so without this reset they would seem held.
    case ALLEGRO_EVENT_DISPLAY_SWITCH_OUT:
        _a4_clear_keys();
        a4_store(mouse_b, 0);
        break;
    default:
        break;
    }
}

void *input_thread(ALLEGRO_THREAD *thread, void *) {
    while (!al_get_thread_should_stop(thread)) {
        ALLEGRO_EVENT ev;
        // The wait is bounded so that a stop request is noticed within about A4_INPUT_WAIT seconds
        // even when no event comes.
        if (al_wait_for_event_timed(_a4_queue, &ev, A4_INPUT_WAIT)) handle_event(ev);
    }
    return NULL;
}

void *timer_thread(ALLEGRO_THREAD *thread, void *) {
    while (!al_get_thread_should_stop(thread)) {
        // One place per slot is enough, since a pass over the table adds each timer at most once.
        void (*due[A4_TIMER_SLOTS])(void);
        int n_due = 0;
        double wait = A4_TIMER_MAX_WAIT;
        const double now = al_get_time();
        al_lock_mutex(_a4_timer_lock);
        for (A4_TIMER &t : _a4_timers) {
            if (!t.proc) continue;
            // With a period of 0.01, a due time of 1.000 and now at 1.035, due first becomes
            // 1.010, which is still past, and is then set to 1.045. The callback runs once, not
            // three times.
            if (now >= t.due) {
                due[n_due++] = t.proc;
                t.due += t.period;
                /* Missed periods are dropped: a stalled callback runs once after the stall. */
                if (t.due < now) t.due = now + t.period;
            }
            // Sleeps until the nearest due time, but no longer than A4_TIMER_MAX_WAIT, so that a
            // newly installed timer or a stop request is picked up soon.
            if (t.due - now < wait) wait = t.due - now;
        }
        al_unlock_mutex(_a4_timer_lock);
        // The callbacks run after the lock is released: they may call install_int or remove_int,
        // which take the same lock, and would deadlock if it were still held. They share this
        // thread, so a slow one delays the others.
        for (int i = 0; i < n_due; i++) due[i]();
        if (wait > 0) al_rest(wait);
    }
    return NULL;
}

// Takes the screen bitmap down before the display, and takes the display's event source off the
// queue while the display still exists. Both pointers end up NULL, which is how the other
// functions tell that no display is open.
void close_display(void) {
    destroy_bitmap(screen);
    screen = NULL;
    if (_a4_display) {
        if (_a4_queue) al_unregister_event_source(_a4_queue, al_get_display_event_source(_a4_display));
        al_destroy_display(_a4_display);
        _a4_display = NULL;
    }
}

/* The body of allegro_init, once Allegro 5 itself runs. */
int init_layer(void) {
    al_init_primitives_addon();
    al_init_image_addon();
    al_init_font_addon();
    al_init_ttf_addon();
    // State left from before an allegro_exit is wiped here, timers included. No lock is needed
    // because the two threads do not run yet.
    for (char &k : key) a4_store(k, static_cast<char>(0));
    memset(_a4_timers, 0, sizeof _a4_timers);
    _a4_keybuf.count = _a4_keybuf.start = 0;
    _a4_click.flag = _a4_mickey_x = _a4_mickey_y = 0;
    _a4_input_lock = al_create_mutex();
    _a4_timer_lock = al_create_mutex();
    _a4_queue = al_create_event_queue();
    // The three objects are needed together: if one is missing, those that were made are destroyed
    // and the pointers reset, so that a later call can start again.
    if (!_a4_input_lock || !_a4_timer_lock || !_a4_queue) {
        if (_a4_queue) al_destroy_event_queue(_a4_queue);
        if (_a4_input_lock) al_destroy_mutex(_a4_input_lock);
        if (_a4_timer_lock) al_destroy_mutex(_a4_timer_lock);
        _a4_queue = NULL;
        _a4_input_lock = _a4_timer_lock = NULL;
        _a4_set_error("could not create the input queue");
        return -1;
    }
    // The threads start only after the queue and the locks they use exist. A thread that could not
    // be created is left out and start-up still succeeds.
    core.input_thread = al_create_thread(input_thread, NULL);
    if (core.input_thread) al_start_thread(core.input_thread);
    core.timer_thread = al_create_thread(timer_thread, NULL);
    if (core.timer_thread) al_start_thread(core.timer_thread);
    if (ALLEGRO_FONT *builtin = al_create_builtin_font()) {
        K_ALLOC(font, FONT, 1);
        if (font)
            font->font = builtin;
        else
            al_destroy_font(builtin);
    }
    _a4_inited = 1;
    // Registered once, however often the layer is shut down and started again. Exit handlers run
    // in reverse order, so this one, registered after al_init, runs before Allegro's own shutdown.
    if (!core.exit_registered) {
        core.exit_registered = true;
        atexit(allegro_exit);
    }
    return 0;
}

}  // namespace

/* ---- shared with the layer's other files ---- */

void _a4_set_error(const char *format, ...) {
    // A message too long for allegro_error is cut, and it is always terminated.
    va_list args;
    va_start(args, format);
    vsnprintf(allegro_error, sizeof allegro_error, format, args);
    va_end(args);
}

// Safe to repeat: the install functions and set_gfx_mode call it, so a program may start with any
// of them. Returns 0, or -1 with allegro_error set.
int _a4_init_if_needed(void) {
    if (_a4_inited) return 0;
    if (!al_init()) {
        _a4_set_error("al_init failed");
        return -1;
    }
    return init_layer();
}

// Copies screen, scaled and centred, to the display. Pending primitives are flushed and the lock
// is released first, because Allegro cannot draw from a locked bitmap. Afterwards the back buffer
// is still the target and the copying blender is still set, so drawing code must choose its own.
void _a4_present(void) {
    if (!_a4_display || !screen) return;
    _a4_flush_prims();
    _a4_unlock(screen);
    al_set_target_backbuffer(_a4_display);
    // One and zero copy the source as it is, so the alpha values in screen do not affect the
    // picture.
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
    const float scale = a4_load(_a4_scale), ox = a4_load(_a4_offset_x), oy = a4_load(_a4_offset_y);
    // The bars are cleared only when there are some; otherwise the bitmap covers the whole
    // display.
    if (ox > 0 || oy > 0) al_clear_to_color(al_map_rgb(0, 0, 0));
    al_draw_scaled_bitmap(screen->a4->bmp, 0, 0, static_cast<float>(screen->w), static_cast<float>(screen->h), ox, oy,
                          static_cast<float>(screen->w) * scale, static_cast<float>(screen->h) * scale, 0);
    al_flip_display();
    _a4_dirty = 0;
}

// Shows a drawing at once when it went to screen itself. Under manual flipping nothing happens
// here, and the program presents through vsync instead.
void _a4_auto_present(BITMAP *bmp) {
    if (bmp && bmp == screen && !_a4_manual_flip && _a4_display) _a4_present();
}

int _a4_manual_flip_get(void) { return _a4_manual_flip; }
void _a4_manual_flip_set(int on) { _a4_manual_flip = on ? 1 : 0; }
void _a4_set_dirty(void) { _a4_dirty = 1; }
int _a4_mouse_shown_get(void) { return _a4_mouse_shown; }

void _a4_set_cursor(int shown) {
    // The wish is remembered even without a display; set_gfx_mode applies it to the next one.
    _a4_mouse_shown = shown ? 1 : 0;
    if (!_a4_display) return;
    if (shown)
        al_show_mouse_cursor(_a4_display);
    else
        al_hide_mouse_cursor(_a4_display);
}

// Takes the oldest entry without waiting. When there is none it returns FALSE and leaves *entry
// alone. The check of _a4_inited comes first because the lock exists only while the layer runs;
// the other functions that use a lock do the same.
int _a4_take_key(int *entry) {
    if (!_a4_inited) return FALSE;
    int got = FALSE;
    al_lock_mutex(_a4_input_lock);
    if (_a4_keybuf.count > 0) {
        *entry = _a4_keybuf.keys[_a4_keybuf.start];
        _a4_keybuf.start = (_a4_keybuf.start + 1) % A4_KEYBUF_SIZE;
        _a4_keybuf.count--;
        got = TRUE;
    }
    al_unlock_mutex(_a4_input_lock);
    return got;
}

int _a4_keybuf_count(void) {
    if (!_a4_inited) return 0;
    al_lock_mutex(_a4_input_lock);
    const int count = _a4_keybuf.count;
    al_unlock_mutex(_a4_input_lock);
    return count;
}

void _a4_clear_click(void) {
    if (!_a4_inited) return;
    al_lock_mutex(_a4_input_lock);
    _a4_click.flag = 0;
    al_unlock_mutex(_a4_input_lock);
}

// Reading and clearing happen under one lock, so a press is reported once. Without a press, x and
// y are left as they were.
int _a4_take_click(int *x, int *y) {
    if (!_a4_inited) return FALSE;
    al_lock_mutex(_a4_input_lock);
    const int got = _a4_click.flag;
    if (got) {
        *x = _a4_click.x;
        *y = _a4_click.y;
        _a4_click.flag = 0;
    }
    al_unlock_mutex(_a4_input_lock);
    return got;
}

// Resets the held state only; entries waiting in the key buffer stay.
void _a4_clear_keys(void) {
    for (char &k : key) a4_store(k, static_cast<char>(0));
}

int _a4_close_pressed(void) { return a4_load(_a4_close_requested); }
int _a4_key_held(int code) { return code >= 1 && code <= A4_KEY_CODE_LAST && a4_load(key[code]); }
int _a4_mouse_buttons(void) { return a4_load(mouse_b); }

/* ---- start-up, shutdown, display ---- */

int allegro_init(void) { return _a4_init_if_needed(); }

void allegro_exit(void) {
    if (!_a4_inited) return;
    // Cleared first, so a second call, such as the one from the exit handler, returns at once.
    _a4_inited = 0;
    // al_destroy_thread asks the thread to stop and waits for it, so the queue and locks must
    // outlive both threads. For the same reason this function must not be called from a timer or
    // close callback, which runs on one of them.
    if (core.timer_thread) al_destroy_thread(core.timer_thread);
    if (core.input_thread) al_destroy_thread(core.input_thread);
    core.timer_thread = core.input_thread = NULL;
    if (_a4_sound_exit_hook) _a4_sound_exit_hook();
    close_display();
    if (font) {
        if (font->font) al_destroy_font(font->font);
        free(font);
        font = NULL;
    }
    al_destroy_event_queue(_a4_queue);
    al_destroy_mutex(_a4_input_lock);
    al_destroy_mutex(_a4_timer_lock);
    _a4_queue = NULL;
    _a4_input_lock = _a4_timer_lock = NULL;
    // A callback set before the shutdown does not carry over to the next start.
    _a4_close_callback.store(NULL);
}

// The old display is closed before the new one is tried, so after a failure there is neither a
// display nor a screen. Returns 0 or -1 with the reason in allegro_error.
int set_gfx_mode(int card, int w, int h, int, int) {
    if (_a4_init_if_needed() != 0) return -1;
    close_display();
    if (card == A4_GFX_CLOSE) return 0;
    // A fullscreen window takes the size of the desktop, not w by h, which is why the scale is
    // worked out from the real display size below.
    al_set_new_display_flags(card == 1 || card == 4 || card == 7 ? ALLEGRO_FULLSCREEN_WINDOW : ALLEGRO_WINDOWED);
    _a4_display = al_create_display(w, h);
    if (!_a4_display) {
        _a4_set_error("could not create a %dx%d display", w, h);
        return -1;
    }
    _a4_manual_flip = card == 6 || card == 7 || card == 8;
    al_register_event_source(_a4_queue, al_get_display_event_source(_a4_display));
    _a4_set_cursor(_a4_mouse_shown);
    BITMAP *bmp = create_bitmap(w, h);
    if (!bmp) {
        _a4_set_error("could not create the screen bitmap");
        close_display();
        return -1;
    }
    bmp->a4->is_screen = 1;
    screen = bmp;
    const float dw = static_cast<float>(al_get_display_width(_a4_display));
    const float dh = static_cast<float>(al_get_display_height(_a4_display));
    // The smaller ratio makes the whole picture fit. For 640x480 on 1920x1080 the ratios are 3 and
    // 2.25, so the scale is 2.25, the picture is 1440 wide and the side bars are (1920 - 1440) / 2
    // = 240 each.
    float scale = std::min(dw / static_cast<float>(w), dh / static_cast<float>(h));
    // Written as a negated test so that it also catches a NaN; the mouse conversion divides by
    // this value.
    if (!(scale > 0)) scale = 1.0f;
    a4_store(_a4_scale, scale);
    a4_store(_a4_offset_x, (dw - static_cast<float>(w) * scale) / 2);
    a4_store(_a4_offset_y, (dh - static_cast<float>(h) * scale) / 2);
    _a4_present();
    return 0;
}

void set_color_depth(int depth) {
    if (depth != 32) k_log(LOG_DEBUG, "color depth %d requested, using 32", depth);
}

int get_color_depth(void) { return 32; }

// Does not wait for a retrace by itself: it presents when flipping is manual or something drawn
// has not been shown.
void vsync(void) {
    if (_a4_display && screen && (_a4_manual_flip || _a4_dirty)) _a4_present();
}

int a4_set_manual_flip(int guard, int enable) {
    // Any other guard value changes nothing and just reads the current mode.
    if (guard == A4_MANUAL_FLIP_KEY) _a4_manual_flip = enable == 1;
    return _a4_manual_flip;
}

void set_window_title(const char *title) {
    if (_a4_display && title) al_set_window_title(_a4_display, title);
}

// The callback runs on the input thread, not on the caller's; NULL turns it off.
int set_close_button_callback(void (*proc)(void)) {
    _a4_close_callback.store(proc);
    return 0;
}

void rest(unsigned int ms) { al_rest(ms / 1000.0); }

int ustricmp(const char *s1, const char *s2) { return strcasecmp(s1, s2); }

void acquire_screen(void) {}
void release_screen(void) {}
void remove_keyboard(void) {}
int keyboard_needs_poll(void) { return 0; }

/* ---- keyboard and mouse ---- */

int install_keyboard(void) {
    if (_a4_init_if_needed() != 0) return -1;
    if (!al_is_keyboard_installed() && !al_install_keyboard()) return -1;
    // Needed even when the keyboard was already installed, since a restarted layer has a new
    // queue. Registering a source twice does nothing.
    al_register_event_source(_a4_queue, al_get_keyboard_event_source());
    return 0;
}

int poll_keyboard(void) { return 0; }

int keypressed(void) { return _a4_keybuf_count() > 0 ? TRUE : FALSE; }

// Blocks until a key arrives, looking every A4_POLL_MS milliseconds. The character is the low byte
// of the result and the key code is the rest. Returns 0 at once when the layer is not running.
int readkey(void) {
    if (!_a4_inited) return 0;
    int entry = 0;
    while (!_a4_take_key(&entry)) al_rest(A4_POLL_MS / 1000.0);
    return entry;
}

void clear_keybuf(void) {
    if (!_a4_inited) return;
    al_lock_mutex(_a4_input_lock);
    _a4_keybuf.start = _a4_keybuf.count = 0;
    al_unlock_mutex(_a4_input_lock);
}

int install_mouse(void) {
    if (_a4_init_if_needed() != 0) return -1;
    if (!al_is_mouse_installed() && !al_install_mouse()) return -1;
    al_register_event_source(_a4_queue, al_get_mouse_event_source());
    // Success is 3, the number of buttons handle_event tracks, so callers must test for -1 and not
    // for nonzero.
    return 3;
}

int poll_mouse(void) { return 0; }

// Only whether bmp is NULL counts; the system cursor is used and nothing is drawn into bmp.
void show_mouse(BITMAP *bmp) { _a4_set_cursor(bmp != NULL); }

void get_mouse_mickeys(int *mickeyx, int *mickeyy) {
    if (!_a4_inited) {
        if (mickeyx) *mickeyx = 0;
        if (mickeyy) *mickeyy = 0;
        return;
    }
    al_lock_mutex(_a4_input_lock);
    if (mickeyx) *mickeyx = _a4_mickey_x;
    if (mickeyy) *mickeyy = _a4_mickey_y;
    // Reset under the same lock as the read, so no movement falls between two calls. An axis
    // passed as NULL is reset too.
    _a4_mickey_x = _a4_mickey_y = 0;
    al_unlock_mutex(_a4_input_lock);
}

void position_mouse(int x, int y) {
    if (!_a4_display) return;
    const float scale = a4_load(_a4_scale);
    // The reverse of to_screen_x: 320 * 2.25 + 240 = 960.
    al_set_mouse_xy(_a4_display, static_cast<int>(static_cast<float>(x) * scale + a4_load(_a4_offset_x)),
                    static_cast<int>(static_cast<float>(y) * scale + a4_load(_a4_offset_y)));
    // Stored right away, so that the program reads the new position before the warp event has been
    // handled.
    a4_store(mouse_x, x);
    a4_store(mouse_y, y);
}

// Empties the key buffer into the text at *pos and returns the number of keys taken, including
// those that changed nothing. Typing or deleting ends the string at the new position, so text
// after it is cut off.
int a4_read_text(char *buffer, int *pos, int, int size) {
    if (!buffer || !pos || size < 1) return 0;
    // Keeps the position inside the buffer with room for the terminator: with a size of 4, at most
    // 3 characters fit.
    int p = std::clamp(*pos, 0, size - 1);
    int taken = 0, entry = 0;
    while (_a4_take_key(&entry)) {
        taken++;
        const int code = entry >> 8, ch = entry & 0xFF;
        if (code == ALLEGRO_KEY_BACKSPACE) {
            if (p > 0) buffer[--p] = 0;
        } else if (ch >= 32 && ch <= 126 && p < size - 1) {
            buffer[p++] = static_cast<char>(ch);
            buffer[p] = 0;
        }
    }
    *pos = p;
    return taken;
}

void a4_memset(void *buffer, int byte, int length) {
    // A negative length would turn into a huge size_t, so it is refused here.
    if (buffer && length > 0) memset(buffer, byte, static_cast<size_t>(length));
}

/* ---- timers ---- */

int install_timer(void) { return _a4_init_if_needed(); }

// A callback owns at most one slot, so the table is searched for it before a free slot is taken.
// Installing it again changes the period but keeps the next due time. Returns -1 for a bad
// argument, a failed start-up or a full table.
int install_int_ex(void (*proc)(void), int speed) {
    if (!proc || speed < 1) return -1;
    if (_a4_init_if_needed() != 0) return -1;
    const double period = static_cast<double>(speed) / A4_TIMER_TICKS_PER_SECOND;
    int result = -1;
    al_lock_mutex(_a4_timer_lock);
    for (A4_TIMER &t : _a4_timers) {
        if (t.proc == proc) {
            t.period = period;
            result = 0;
            break;
        }
    }
    if (result != 0) {
        for (A4_TIMER &t : _a4_timers) {
            if (t.proc) continue;
            t.proc = proc;
            t.period = period;
            t.due = al_get_time() + period;
            result = 0;
            break;
        }
    }
    al_unlock_mutex(_a4_timer_lock);
    return result;
}

int install_int(void (*proc)(void), int ms) {
    /* Periods past about 30 minutes do not fit the tick count of an int. */
    const long long ticks = static_cast<long long>(ms) * A4_TICKS_PER_MS;
    // The product is formed in long long, so a large ms is refused here instead of overflowing. An
    // ms of 0 gives 0 ticks, which install_int_ex refuses.
    if (ticks > INT_MAX) return -1;
    return install_int_ex(proc, static_cast<int>(ticks));
}

// An empty A4_TIMER has a NULL proc, which marks the slot free for the next install.
void remove_int(void (*proc)(void)) {
    if (!_a4_inited || !proc) return;
    al_lock_mutex(_a4_timer_lock);
    for (A4_TIMER &t : _a4_timers)
        if (t.proc == proc) t = A4_TIMER{};
    al_unlock_mutex(_a4_timer_lock);
}
