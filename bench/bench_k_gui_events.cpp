/* k_gui_process_event over 40 windows of 40 widgets each (buttons, labels with tooltips,
   sliders, checkboxes, textareas, listboxes): 100,000 synthesised events, 70 % pointer motion,
   then clicks, wheel notches and typed characters, each event timed alone. In the same run, the
   references: Allegro's own round trip of one event (al_emit_user_event, then al_get_next_event)
   and a naive hit test of the same motions (every widget rectangle of every window, back to
   front, the last one under the pointer). Counters: mean and p99 ns per event for all events and
   for motions, allocations per event and per motion, the two references' means and the ratio of a
   motion to the naive scan (goal: at most 2, and no allocation per motion). */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "k_gui_canvas.h"
#include "k_gui_events.h"
#include "k_gui_ops.h"
#include "k_gui_values.h"

/* Every allocation of the process is counted while the event benchmark runs (the toolkit
   allocates with malloc and calloc); the locked add stays out of every other benchmark's
   allocations. */
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
namespace {
std::atomic<long> g_allocations{0};
std::atomic<bool> g_counting{false};
}
extern "C" void *malloc(size_t n) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
extern "C" void *realloc(void *p, size_t n) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}

namespace {

constexpr int WINDOWS = 40, WIDGETS = 40, EVENTS = 100000;
constexpr int VIEW_W = 1600, VIEW_H = 1000;

int g_display_tag;
ALLEGRO_DISPLAY *const MAIN = reinterpret_cast<ALLEGRO_DISPLAY *>(&g_display_tag);

ALLEGRO_FONT *bench_font() {
    static ALLEGRO_FONT *f = [] {
        al_init();
        al_init_font_addon();
        return al_create_builtin_font();
    }();
    return f;
}

bool no_cursor(ALLEGRO_DISPLAY *, int) { return true; }
bool no_custom_cursor(ALLEGRO_DISPLAY *, ALLEGRO_MOUSE_CURSOR *) { return true; }

/* 40 windows of 200 x 230 in an 8 x 5 grid that overlaps by a quarter; in each a 5 x 8 grid of
   widgets of 36 x 22. */
K_GUI_CTX *build_scene() {
    K_GUI_CTX *ctx = k_gui_new_ctx(bench_font());
    k_gui_set_display(ctx, MAIN);
    k_gui_set_display_size(ctx, VIEW_W, VIEW_H);
    for (int w = 0; w < WINDOWS; w++) {
        const int win = k_gui_add_window(ctx, ("window " + std::to_string(w)).c_str(), static_cast<float>(w % 8) * 190,
                                         static_cast<float>(w / 8) * 190, 200, 230);
        for (int i = 0; i < WIDGETS; i++) {
            const float x = 4 + static_cast<float>(i % 5) * 39, y = 4 + static_cast<float>(i / 5) * 24;
            int id = -1;
            switch (i % 6) {
                case 0: id = k_gui_add_button(ctx, win, "OK", x, y, 36, 22, K_GUI_SHAPE_SQUARE, nullptr, nullptr); break;
                case 1: id = k_gui_add_label(ctx, win, "label", x, y, 36, 22, K_GUI_ALIGN_LEFT); break;
                case 2: id = k_gui_add_slider(ctx, win, x, y, 36, 22, 0, 100, 50, 0, nullptr, nullptr); break;
                case 3: id = k_gui_add_checkbox(ctx, win, "c", x, y, 36, 22, 0, nullptr, nullptr); break;
                case 4: id = k_gui_add_textarea(ctx, win, x, y, 36, 22, 0, 64, nullptr, nullptr); break;
                default:
                    id = k_gui_add_listbox(ctx, win, x, y, 36, 22, K_GUI_SELECT_SINGLE, nullptr, nullptr);
                    k_gui_listbox_add_item(ctx, id, "a");
                    k_gui_listbox_add_item(ctx, id, "b");
                    break;
            }
            if (i % 3 == 1) k_gui_widget_set_tooltip(ctx, id, "a tip");
        }
    }
    return ctx;
}

ALLEGRO_EVENT mouse_event(ALLEGRO_EVENT_TYPE type, int x, int y, int button, int dz) {
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.type = type;
    ev.mouse.display = MAIN;
    ev.mouse.x = x;
    ev.mouse.y = y;
    ev.mouse.dx = 1;
    ev.mouse.button = static_cast<unsigned>(button);
    ev.mouse.dz = dz;
    return ev;
}

/* 70 % motions; clicks as a press and a release; wheel notches; typed letters. */
std::vector<ALLEGRO_EVENT> make_events() {
    std::mt19937 rng(77);
    std::vector<ALLEGRO_EVENT> out;
    out.reserve(EVENTS);
    int x = 400, y = 300;
    while (static_cast<int>(out.size()) < EVENTS) {
        const unsigned roll = rng() % 100;
        x = std::clamp(x + static_cast<int>(rng() % 61) - 30, 0, VIEW_W - 1);
        y = std::clamp(y + static_cast<int>(rng() % 61) - 30, 0, VIEW_H - 1);
        if (roll < 70) {
            out.push_back(mouse_event(ALLEGRO_EVENT_MOUSE_AXES, x, y, 0, 0));
        } else if (roll < 80) {
            out.push_back(mouse_event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y, 1, 0));
            out.push_back(mouse_event(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y, 1, 0));
        } else if (roll < 90) {
            out.push_back(mouse_event(ALLEGRO_EVENT_MOUSE_AXES, x, y, 0, rng() % 2 ? 1 : -1));
        } else {
            ALLEGRO_EVENT ev;
            memset(&ev, 0, sizeof ev);
            ev.type = ALLEGRO_EVENT_KEY_CHAR;
            ev.keyboard.display = MAIN;
            ev.keyboard.keycode = ALLEGRO_KEY_A + static_cast<int>(rng() % 26);
            ev.keyboard.unichar = 'a' + (ev.keyboard.keycode - ALLEGRO_KEY_A);
            out.push_back(ev);
        }
    }
    out.resize(EVENTS);
    return out;
}

bool is_motion(const ALLEGRO_EVENT &ev) { return ev.type == ALLEGRO_EVENT_MOUSE_AXES && ev.mouse.dz == 0; }

struct Stats {
    double mean = 0, p99 = 0;
};
Stats stats_of(std::vector<double> &ns) {
    Stats s;
    if (ns.empty()) return s;
    double sum = 0;
    for (double v : ns) sum += v;
    s.mean = sum / static_cast<double>(ns.size());
    const size_t k = std::min(ns.size() - 1, static_cast<size_t>(static_cast<double>(ns.size()) * 0.99));
    std::nth_element(ns.begin(), ns.begin() + static_cast<long>(k), ns.end());
    s.p99 = ns[k];
    return s;
}

double ns_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

/* The reference hit test: every window back to front, every widget in it, the last rectangle
   that holds the point. */
int naive_scan(K_GUI_CTX *ctx, float px, float py) {
    int hit = -1;
    list_foreach(node, ctx->windows) {
        const auto *win = static_cast<const K_GUI_WINDOW *>(node->ptr);
        if (!(win->state & K_GUI_WSTATE_OPEN)) continue;
        const float ox = win->x - win->scroll_x, oy = win->y + win->titlebar_h - win->scroll_y;
        list_foreach(wn, win->widgets) {
            const auto *w = static_cast<const K_GUI_WIDGET *>(wn->ptr);
            const float x = ox + w->x, y = oy + w->y;
            if (px >= x && px <= x + w->w && py >= y && py <= y + w->h) hit = w->id;
        }
    }
    return hit;
}

void BM_GuiProcessEvent100k(benchmark::State &state) {
    if (!bench_font()) {
        state.SkipWithError("no font");
        return;
    }
    const K_GUI_CURSOR_PLATFORM quiet = {no_cursor, no_custom_cursor};
    k_gui_set_cursor_platform(&quiet);
    const std::vector<ALLEGRO_EVENT> events = make_events();
    std::vector<double> all, motion, round_trip, scan;
    all.reserve(EVENTS);
    motion.reserve(EVENTS);
    round_trip.reserve(EVENTS);
    scan.reserve(EVENTS);
    long allocations = 0, motion_allocations = 0;
    g_counting.store(true, std::memory_order_relaxed);
    ALLEGRO_EVENT_SOURCE source;
    al_init_user_event_source(&source);
    ALLEGRO_EVENT_QUEUE *queue = al_create_event_queue();
    al_register_event_source(queue, &source);
    for (auto _ : state) {
        state.PauseTiming();
        K_GUI_CTX *ctx = build_scene();
        all.clear();
        motion.clear();
        round_trip.clear();
        scan.clear();
        allocations = motion_allocations = 0;
        state.ResumeTiming();
        for (const ALLEGRO_EVENT &ev : events) {
            const long before = g_allocations.load(std::memory_order_relaxed);
            const auto t0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(k_gui_process_event(ctx, &ev));
            const double ns = ns_since(t0);
            const long made = g_allocations.load(std::memory_order_relaxed) - before;
            all.push_back(ns);
            allocations += made;
            if (is_motion(ev)) {
                motion.push_back(ns);
                motion_allocations += made;
            }
        }
        for (const ALLEGRO_EVENT &ev : events) {
            ALLEGRO_EVENT copy = ev, got;
            const auto t0 = std::chrono::steady_clock::now();
            al_emit_user_event(&source, &copy, nullptr);
            al_get_next_event(queue, &got);
            round_trip.push_back(ns_since(t0));
            benchmark::DoNotOptimize(got.type);
        }
        for (const ALLEGRO_EVENT &ev : events) {
            if (!is_motion(ev)) continue;
            const auto t0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(naive_scan(ctx, static_cast<float>(ev.mouse.x), static_cast<float>(ev.mouse.y)));
            scan.push_back(ns_since(t0));
        }
        state.PauseTiming();
        k_gui_destroy_ctx(&ctx);
        state.ResumeTiming();
    }
    g_counting.store(false, std::memory_order_relaxed);
    al_destroy_event_queue(queue);
    al_destroy_user_event_source(&source);
    k_gui_set_cursor_platform(nullptr);
    const size_t motions = motion.size();
    const Stats a = stats_of(all), m = stats_of(motion), r = stats_of(round_trip), s = stats_of(scan);
    state.counters["event_mean_ns"] = a.mean;
    state.counters["event_p99_ns"] = a.p99;
    state.counters["motion_mean_ns"] = m.mean;
    state.counters["motion_p99_ns"] = m.p99;
    state.counters["allocs_per_event"] = static_cast<double>(allocations) / EVENTS;
    state.counters["allocs_per_motion"] = motions ? static_cast<double>(motion_allocations) / motions : 0;
    state.counters["allegro_round_trip_mean_ns"] = r.mean;
    state.counters["naive_scan_mean_ns"] = s.mean;
    state.counters["naive_scan_p99_ns"] = s.p99;
    state.counters["motion_to_scan"] = s.mean > 0 ? m.mean / s.mean : 0;
}
BENCHMARK(BM_GuiProcessEvent100k)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
