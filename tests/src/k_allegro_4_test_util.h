/* An X server of the test program's own for the Allegro-4 layer's display tests (so that xdotool
   types into no other test's window), optionally with openbox as its window manager, and the
   driver process (data/a4_drive.py) that reads the window and sends input while the layer waits.
   Call start_x before allegro_init: Allegro opens its X connection once. */
#pragma once

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "k_allegro_4.h"
#include "k_allegro_4_internal.h"
#include "k_test_support.h"

/* ThreadSanitizer sees only half of the synchronisation inside libraries that are not built with
   it: Mesa's software renderer (its own futex-based locks) and the OpenMP runtime that FluidSynth
   loads its soundfont with. The layer's own code stays checked. */
extern "C" const char *__tsan_default_suppressions() {
    return "race:swrast_dri.so\nmutex:swrast_dri.so\nrace:libgomp.so.1\nrace:libfluidsynth.so\n";
}

namespace a4test {

inline pid_t &xvfb_pid() {
    static pid_t pid = 0;
    return pid;
}
inline pid_t &wm_pid() {
    static pid_t pid = 0;
    return pid;
}

/* Runs after the layer's and Allegro's exit handlers (registered later, so run earlier): the X
   server must outlive the display connection. */
inline void stop_x() {
    if (wm_pid() > 0) kill(wm_pid(), SIGTERM);
    if (xvfb_pid() > 0) kill(xvfb_pid(), SIGTERM);
}

inline std::string quote(const std::string &s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

/* False when Xvfb, xdotool, xwd or the driver's modules are missing, or openbox, asked for, is
   missing or did not take the screen (a failure of the test program). */
inline bool start_x(int width, int height, bool openbox) {
    unsetenv("DISPLAY");
    for (const char *tool : {"Xvfb", "xdotool", "xwd", "xwdtopnm"})
        if (!ktest::have_program(tool)) return false;
    if (ktest::run_command("/usr/bin/python3 -c 'import Xlib' 2>/dev/null") != 0) return false;
    if (openbox && !ktest::have_program("openbox")) return false;
    ktest::TempDir dir;
    const std::string number = dir.file("display"), pid = dir.file("pid");
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    /* No key repeats: a key held by xdotool stays one press, as the tests of held keys expect. */
    const std::string script = "exec 3>" + quote(number) + "; Xvfb -displayfd 3 -screen 0 " + screen +
                               " -ardelay 600000 -nolisten tcp -noreset </dev/null >/dev/null 2>&1 & echo $! >" + quote(pid) +
                               "; exec 3>&-; i=0; until [ -s " + quote(number) +
                               " ] || [ $i -ge 200 ]; do sleep 0.05; i=$((i+1)); done";
    ktest::run_command("bash -c " + quote(script));
    const std::string shown = ktest::read_file(number), server = ktest::read_file(pid);
    if (shown.empty() || server.empty()) return false;
    xvfb_pid() = static_cast<pid_t>(atoi(server.c_str()));
    atexit(stop_x);
    setenv("DISPLAY", (":" + shown.substr(0, shown.find('\n'))).c_str(), 1);
    if (openbox) {
        wm_pid() = static_cast<pid_t>(ktest::start_openbox());
        if (wm_pid() <= 0) {
            ADD_FAILURE() << "openbox did not take the screen of " << getenv("DISPLAY") << " in three tries of 30 s";
            return false;
        }
    }
    /* LeakSanitizer matches Mesa's allocations only while its driver stays loaded. */
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
    return true;
}

/* The X window of the layer's display, found by the unique title the test gives it; given the
   keyboard focus and the pointer. */
inline std::string own_window(const std::string &title) {
    set_window_title(title.c_str());
    std::string out;
    ktest::run_command("timeout 20 xdotool search --sync --name " + quote("^" + title + "$") + " | head -1", &out);
    const std::string id = out.substr(0, out.find('\n'));
    if (!id.empty())
        ktest::run_command("timeout 20 xdotool windowactivate --sync " + id + " >/dev/null 2>&1 || timeout 20 xdotool windowfocus " + id);
    return id;
}

inline int xdo(const std::string &args) { return ktest::run_command("timeout 20 xdotool " + args + " >/dev/null 2>&1"); }

inline std::string drive_command(const std::string &window, const std::string &steps) {
    return "/usr/bin/python3 " + quote(ktest::test_dir() + "/src/data/a4_drive.py") + " " + window + " " + steps +
           " 2>&1";
}

/* Runs driver steps to their end (a wait that the window must reach before a modal call starts,
   so that a picture left from the last one cannot pass for the next); true when they all ran. */
inline bool drive(const std::string &window, const std::string &steps) {
    std::string out;
    return ktest::run_command(drive_command(window, steps), &out) == 0;
}

/* The driver as a child process, run beside the blocking call the test makes; join() after the
   call. Steps that end with the close request repeat it every half second until the call ends:
   while a modal loop redraws, a WM_DELETE_WINDOW now and then has no effect (not traced further;
   the next one does). Should the call still wait 10 s after the driver ended, Escape and the close
   request end it and join() reports the failure. */
class Driver {
public:
    Driver(const std::string &window, const std::string &steps) {
        thread_ = std::thread([this, window, steps] {
            status_ = ktest::run_command(drive_command(window, steps), &output_);
            const bool closing = steps.size() >= 5 && steps.compare(steps.size() - 5, 5, "close") == 0;
            for (int i = 0; i < 1000 && !done_.load(); i++) {
                usleep(10000);
                if (closing && i % 50 == 49 && !done_.load()) ktest::run_command(drive_command(window, "close"));
            }
            if (!done_.load()) {
                ktest::run_command(drive_command(window, "key Escape close"));
                output_ += "the modal call did not end after the last step: ended it\n";
                status_ = -2;
            }
        });
    }
    ~Driver() { join(); }
    int join() {
        done_.store(true);
        if (thread_.joinable()) thread_.join();
        return status_;
    }
    const std::string &output() const { return output_; }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
    int status_ = -1;
    std::string output_;
};

/* A binary PPM read back: the colour at a point as 0xRRGGBB, -1 outside. */
struct Shot {
    int w = 0, h = 0;
    std::string rgb;
    int at(int x, int y) const {
        if (x < 0 || y < 0 || x >= w || y >= h) return -1;
        const size_t i = (static_cast<size_t>(y) * w + x) * 3;
        return (static_cast<unsigned char>(rgb[i]) << 16) | (static_cast<unsigned char>(rgb[i + 1]) << 8) |
               static_cast<unsigned char>(rgb[i + 2]);
    }
};

inline bool read_ppm(const std::string &path, Shot *shot) {
    const std::string data = ktest::read_file(path);
    size_t pos = 0;
    std::string fields[4];
    for (std::string &f : fields) {
        while (pos < data.size() && isspace(static_cast<unsigned char>(data[pos]))) pos++;
        while (pos < data.size() && !isspace(static_cast<unsigned char>(data[pos]))) f += data[pos++];
    }
    if (fields[0] != "P6" || fields[3] != "255") return false;
    shot->w = atoi(fields[1].c_str());
    shot->h = atoi(fields[2].c_str());
    shot->rgb = data.substr(pos + 1);
    return shot->rgb.size() >= static_cast<size_t>(shot->w) * shot->h * 3;
}

/* Clears the close flag that an earlier test's close request left (the layer never clears it). */
inline void forget_close() { std::atomic_ref<int>(_a4_close_requested).store(0); }

/* Polls cond every 10 ms for up to 30 s by the clock (a bound against a hang only). */
template <typename F>
bool eventually(F cond) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
        if (cond()) return true;
        rest(10);
    }
    return cond();
}

/* Presses a key with xdotool and waits until the layer sees it held: a modal call started next
   must find it held, and the X event can reach the layer after the call began. */
inline bool hold_key(const std::string &name, int code) {
    return xdo("keydown " + name) == 0 && eventually([code] { return a4_load(key[code]) != 0; });
}

}  // namespace a4test
