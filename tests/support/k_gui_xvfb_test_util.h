/* Shared by the test programs that drive the GUI toolkit through a real X server of their own: an
   environment that starts Xvfb (so that no other test moves its pointer) and Allegro with the
   keyboard, mouse, font and primitives add-ons, and a Screen (a display with its event queue and a
   GUI context) whose events xdotool produces and whose queue hands every event to
   k_gui_process_event, with the toolkit's clock reading each event's timestamp. Tests skip
   without Xvfb and xdotool. */
#pragma once

#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "k_gui_canvas.h"
#include "k_gui_detach.h"
#include "k_gui_events.h"
#include "k_gui_ops.h"
#include "k_test_support.h"

namespace kgui_xvfb {

inline ALLEGRO_FONT *g_font = nullptr;
inline bool g_ready = false;
inline pid_t g_xvfb = 0;

/* Runs after Allegro's own exit handler (registered later, so run earlier): the X server must
   outlive the display connection. */
inline void stop_xvfb() {
    if (g_xvfb > 0) kill(g_xvfb, SIGTERM);
}

inline std::string quote(const std::string &s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class OwnXvfb : public ::testing::Environment {
public:
    void SetUp() override {
        if (!ktest::have_program("Xvfb") || !ktest::have_program("xdotool")) return;
        ktest::TempDir dir;
        const std::string number = dir.file("display"), pid = dir.file("pid");
        const std::string script = "exec 3>" + quote(number) +
                                   "; Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset </dev/null >/dev/null "
                                   "2>&1 & echo $! >" + quote(pid) + "; exec 3>&-; i=0; until [ -s " + quote(number) +
                                   " ] || [ $i -ge 200 ]; do sleep 0.05; i=$((i+1)); done";
        ktest::run_command("bash -c " + quote(script));
        const std::string shown = ktest::read_file(number), server = ktest::read_file(pid);
        if (shown.empty() || server.empty()) return;
        g_xvfb = static_cast<pid_t>(atoi(server.c_str()));
        atexit(stop_xvfb);
        setenv("DISPLAY", (":" + shown.substr(0, shown.find('\n'))).c_str(), 1);
        /* LeakSanitizer matches Mesa's allocations only while its driver stays loaded. */
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon());
        ASSERT_TRUE(al_init_primitives_addon());
        ASSERT_TRUE(al_install_keyboard());
        ASSERT_TRUE(al_install_mouse());
        g_font = al_create_builtin_font();
        ASSERT_NE(g_font, nullptr);
        g_ready = true;
    }
    void TearDown() override {
        if (g_font) al_destroy_font(g_font);
        g_font = nullptr;
    }
};

#define SKIP_WITHOUT_XVFB()                                                      \
    do {                                                                         \
        if (!kgui_xvfb::g_ready) GTEST_SKIP() << "needs Xvfb and xdotool"; \
    } while (0)

/* The toolkit's clock in these tests: the timestamp of the event being handed over. */
inline double g_event_time = 0;
inline double event_clock() { return g_event_time; }

struct Seen {
    int type;
    int result;
    int repeat;
    int double_clicked;
};

/* A real display with its queue and a GUI context on it; xdotool finds it by its unique title. */
class Screen {
public:
    Screen(int w, int h) {
        static int serial = 0;
        title_ = "kgui-xvfb-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        al_set_new_display_flags(ALLEGRO_WINDOWED);
        al_set_new_window_title(title_.c_str());
        display_ = al_create_display(w, h);
        queue_ = al_create_event_queue();
        if (!display_ || !queue_) return;
        al_register_event_source(queue_, al_get_display_event_source(display_));
        al_register_event_source(queue_, al_get_keyboard_event_source());
        al_register_event_source(queue_, al_get_mouse_event_source());
        ctx_ = k_gui_new_ctx(g_font);
        k_gui_set_display(ctx_, display_);
        k_gui_set_display_size(ctx_, static_cast<float>(w), static_cast<float>(h));
        k_gui_set_event_queue(ctx_, queue_);
        saved_clock_ = k_gui_set_clock(event_clock);
        std::string out;
        ktest::run_command("timeout 20 xdotool search --sync --name " + quote("^" + title_ + "$") + " | head -1", &out);
        window_ = out.substr(0, out.find('\n'));
        /* Without a window manager the keyboard focus must be given; it returns to the root when
           the window of an earlier test goes. */
        xdo("windowfocus " + window_ + " mousemove --window " + window_ + " 5 5");
        pump(0.3);
    }
    ~Screen() {
        k_gui_set_clock(saved_clock_);
        if (ctx_) k_gui_destroy_ctx(&ctx_);
        if (queue_) al_destroy_event_queue(queue_);
        if (display_) al_destroy_display(display_);
    }
    bool ok() const { return display_ && queue_ && ctx_ && !window_.empty(); }
    K_GUI_CTX *ctx() const { return ctx_; }
    const std::string &window() const { return window_; }
    ALLEGRO_EVENT_QUEUE *queue() const { return queue_; }
    ALLEGRO_DISPLAY *display() const { return display_; }

    static int xdo(const std::string &args) { return ktest::run_command("timeout 20 xdotool " + args); }

    /* Hands queued events to the toolkit until the queue stays empty for `quiet` seconds or
       `until` holds (checked after each event), at most 10 s. */
    std::vector<Seen> pump(double quiet, const std::function<bool()> &until = nullptr) {
        std::vector<Seen> seen;
        const double give_up = al_get_time() + 10;
        double last = al_get_time();
        while (al_get_time() < give_up) {
            ALLEGRO_EVENT ev;
            if (!al_wait_for_event_timed(queue_, &ev, 0.02)) {
                if (al_get_time() - last >= quiet) break;
                continue;
            }
            last = al_get_time();
            g_event_time = ev.any.timestamp;
            const int r = k_gui_process_event(ctx_, &ev);
            const bool key = ev.type == ALLEGRO_EVENT_KEY_CHAR;
            seen.push_back({static_cast<int>(ev.type), r, key ? static_cast<int>(ev.keyboard.repeat) : 0,
                            k_gui_double_clicked_widget(ctx_)});
            if (until && until()) break;
        }
        return seen;
    }
    /* Runs xdotool in the background while the events are handed over as they come; then until
       the queue stays quiet for `quiet` seconds or, given `until`, until that holds (at most the
       pump's 10 s: a loaded machine hands X's events over late, long after any quiet spell). */
    std::vector<Seen> drive(const std::string &args, double quiet = 0.4, const std::function<bool()> &until = nullptr) {
        std::atomic<bool> done{false};
        std::thread runner([&] {
            xdo(args);
            done = true;
        });
        std::vector<Seen> seen;
        while (!done) {
            const std::vector<Seen> part = pump(0.05);
            seen.insert(seen.end(), part.begin(), part.end());
        }
        runner.join();
        const std::vector<Seen> rest = until && until() ? std::vector<Seen>{} : pump(until ? 10.0 : quiet, until);
        seen.insert(seen.end(), rest.begin(), rest.end());
        return seen;
    }

private:
    std::string title_, window_;
    ALLEGRO_DISPLAY *display_ = nullptr;
    ALLEGRO_EVENT_QUEUE *queue_ = nullptr;
    K_GUI_CTX *ctx_ = nullptr;
    K_GUI_CLOCK_FN saved_clock_ = nullptr;
};

inline std::vector<int> results_of(const std::vector<Seen> &seen, int type) {
    std::vector<int> out;
    for (const Seen &s : seen)
        if (s.type == type) out.push_back(s.result);
    return out;
}

}  // namespace kgui_xvfb
