/*
 * Times the gap between successive draw calls into a ring, turns traffic totals into rates about
 * once a second, and paints the results as text on a panel. The state must be initialised with its
 * font before the window is shown, because the panel's height comes from the font. Drawing samples
 * first and checks visibility afterwards, so the ring is already filled when the panel is opened.
 * The GUI window supplies just a position; without one the panel falls back to the top-right
 * corner.
 */
#include "debug_overlay.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>

#include "k_gui_ops.h"
#include "k_gui_text.h"
#include "k_network.h"
#include "loc_format.h"
#include "profile.h"
#include "gui_persist.h"
#include "state/entity_motion.h"
#include "window_toggle.h"

namespace {

constexpr float kMargin = 12, kTextX = 8, kTextY = 6, kPadding = 14;
constexpr int kPlainHeight = 140; /* without a font */
constexpr size_t kShortLine = 64, kLongLine = 80;

// The padding of 14 covers the 6 pixels above the text and leaves 8 below: a line height of 16
// gives 7 x 16 + 14 = 126.
int panel_height(const DebugOverlayState *s) {
    const int line = s->font ? al_get_font_line_height(s->font) : 0;
    return line > 0 ? DEBUG_OVERLAY_LINES * line + static_cast<int>(kPadding) : kPlainHeight;
}

void sample(DebugOverlayState *s) {
    const double now = k_gui_now();
    // The first call has no earlier clock to compare with, so it just stores one.
    if (s->last_frame > 0) {
        const double dt = (now - s->last_frame) * 1000.0;
        if (dt > 0 && dt < DEBUG_OVERLAY_MAX_FRAME_MS) {
            s->frame_ms[s->count] = dt;
            s->count = (s->count + 1) % DEBUG_OVERLAY_SAMPLES;
            // The index returning to 0 after slot 119 means that every slot now holds a frame
            // time; from then on the oldest is overwritten.
            if (s->count == 0) s->wrapped = 1;
        }
    }
    // Moved on even when the gap was rejected, so a long pause costs one sample and the next frame
    // is measured normally.
    s->last_frame = now;
    // Read before debug_overlay_draw adds the panel's own calls at its end, so this frame's panel
    // is not in the figure.
    s->draw_calls = g_draw_calls;
    if (now - s->net_time >= 1.0) {
        uint64_t tx = 0, rx = 0;
        netw_get_traffic_totals(&tx, &rx);
        // The first reading is only a baseline: a rate needs two totals and the time between them.
        if (s->net_time > 0) {
            const double span = now - s->net_time;
            // Subtracted as signed numbers, since unsigned ones would wrap if a total fell. 51200
            // more bytes over 1.25 s give 40960 bytes a second, shown as 40.0 KB/s.
            s->tx_kbps = static_cast<double>(static_cast<int64_t>(tx) - s->tx_bytes) / span / 1024.0;
            s->rx_kbps = static_cast<double>(static_cast<int64_t>(rx) - s->rx_bytes) / span / 1024.0;
        }
        s->tx_bytes = static_cast<int64_t>(tx), s->rx_bytes = static_cast<int64_t>(rx);
        s->net_time = now;
    }
}

}  // namespace

void debug_overlay_init(DebugOverlayState *state, ALLEGRO_FONT *font, int display_w, int display_h) {
    if (!state) return;
    *state = DebugOverlayState{};
    state->font = font;
    state->display_w = display_w, state->display_h = display_h;
    // Zero passes the window >= 0 tests used here, so "none" has to be set after the clearing.
    state->window = -1;
    state->width = DEBUG_OVERLAY_WIDTH;
}

void debug_overlay_show(DebugOverlayState *state, K_GUI_CTX *ctx, int display_w) {
    if (!state || !ctx) return;
    state->ctx = ctx;
    state->height = panel_height(state);
    state->window = k_gui_add_window(ctx, "Debug Overlay", display_w - DEBUG_OVERLAY_WIDTH - kMargin, kMargin,
                                     DEBUG_OVERLAY_WIDTH, static_cast<float>(state->height));
    if (state->window < 0) return;
    k_gui_window_set_flags(ctx, state->window, K_GUI_WFLAG_NO_TITLEBAR);
    if (K_GUI_WINDOW *win = k_gui_get_window(ctx, state->window)) {
        // Fully transparent, because debug_overlay_draw paints the background and border itself.
        win->theme.bg_normal = al_map_rgba(0, 0, 0, 0);
        win->theme.border_normal = al_map_rgba(0, 0, 0, 0);
        win->theme.border_thickness = 0;
    }
    // A visible flag set before this call is kept; after a plain init it is 0 and the window
    // starts closed.
    if (!state->visible) k_gui_close_window(ctx, state->window);
    k_gui_window_set_zorder(ctx, state->window, K_GUI_ZORDER_ALWAYS_ON_TOP, 0);
}

void debug_overlay_reset(DebugOverlayState *state) {
    if (!state) return;
    state->ctx = nullptr;
    // Must go along with the context: debug_overlay_resize tests the window id alone before using
    // the context.
    state->window = -1;
}

void debug_overlay_sync_visible(DebugOverlayState *state) {
    if (!state || !state->ctx || state->window < 0) return;
    state->visible = k_gui_window_is_open(state->ctx, state->window) ? 1 : 0;
}

void debug_overlay_toggle(DebugOverlayState *state) {
    if (state) window_toggle_visible(state->ctx, state->window, &state->visible);
}

void debug_overlay_resize(DebugOverlayState *state, int old_w, int old_h, int new_w, int new_h) {
    if (!state) return;
    state->display_w = new_w, state->display_h = new_h;
    // Passes the default corner for both screen sizes: from 1280 to 1920 wide, x goes from 948 to
    // 1588.
    if (state->window >= 0)
        client_gui_rescale_window(state->ctx, state->window, old_w - state->width - kMargin, kMargin,
                                  new_w - state->width - kMargin, kMargin, old_w, old_h, new_w, new_h);
}

DebugOverlayStats debug_overlay_stats(const DebugOverlayState *state) {
    DebugOverlayStats st{};
    if (!state) return st;
    // Until the ring has wrapped, only slots 0 to count - 1 hold frame times.
    const int n = state->wrapped ? DEBUG_OVERLAY_SAMPLES : std::clamp(state->count, 0, DEBUG_OVERLAY_SAMPLES);
    st.n = n;
    if (n < 1) return st;
    double sorted[DEBUG_OVERLAY_SAMPLES];
    // Sorting a copy keeps the ring in its order of arrival, which the next write depends on.
    std::copy(state->frame_ms, state->frame_ms + n, sorted);
    std::sort(sorted, sorted + n);
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += sorted[i];
    st.average = sum / n;
    st.peak = std::max(0.0, sorted[n - 1]);
    // With 120 samples the index is floor(117.81) = 117, the third largest; with one sample it is
    // 0.
    st.p99 = sorted[std::min(static_cast<int>(std::floor((n - 1) * 0.99)), n - 1)];
    // Taken from the mean frame time: 16 ms gives 62.5.
    st.fps = st.average > 0 ? 1000.0 / st.average : 0;
    return st;
}

void debug_overlay_draw(DebugOverlayState *state) {
    if (!state || !state->font) return;
    sample(state);
    if (!state->visible) return;
    const DebugOverlayStats st = debug_overlay_stats(state);
    EntityMotionStats motion{};
    entity_manager_get_motion_stats(&motion);
    char lines[DEBUG_OVERLAY_LINES][kLongLine];
    loc_format(lines[0], kShortLine, "ui.debug.fps_fmt", "FPS %.1f  (%.2f ms avg)", st.fps, st.average);
    loc_format(lines[1], kShortLine, "ui.debug.frame_times_fmt", "p99 %.2f ms  peak %.2f ms", st.p99, st.peak);
    loc_format(lines[2], kShortLine, "ui.debug.draw_calls_fmt", "draw calls %d", state->draw_calls);
    loc_format(lines[3], kShortLine, "ui.debug.net_fmt", "net tx %.1f KB/s  rx %.1f KB/s", state->tx_kbps,
               state->rx_kbps);
    loc_format(lines[4], kShortLine, "ui.debug.samples_fmt", "samples %d", st.n);
    loc_format(lines[5], kLongLine, "ui.debug.walker_fmt", "walker end %ld  cancel %ld  far %ld",
               static_cast<long>(motion.walker_past_end), static_cast<long>(motion.walker_cancels),
               static_cast<long>(motion.walker_far_clears));
    loc_format(lines[6], kLongLine, "ui.debug.tier_fmt", "interp %ld (dry %ld)  dr %ld  snap %ld",
               static_cast<long>(motion.interp_frames), static_cast<long>(motion.dry),
               static_cast<long>(motion.dr_frames), static_cast<long>(motion.teleport_snaps));

    // The corner is the fallback; an existing window's position replaces it, so the panel follows
    // the window when it is moved.
    float x = static_cast<float>(state->display_w - state->width) - kMargin, y = kMargin;
    if (state->ctx && state->window >= 0)
        if (const K_GUI_WINDOW *win = k_gui_get_window(state->ctx, state->window)) x = win->x, y = win->y;
    const float w = static_cast<float>(state->width > 0 ? state->width : DEBUG_OVERLAY_WIDTH);
    const float h = static_cast<float>(state->height > 0 ? state->height : panel_height(state));
    const int line = al_get_font_line_height(state->font);
    al_draw_filled_rectangle(x, y, x + w, y + h, al_map_rgba(0, 0, 0, 160));
    al_draw_rectangle(x + 0.5f, y + 0.5f, x + w - 0.5f, y + h - 0.5f, al_map_rgba(255, 255, 255, 100), 1);
    for (int i = 0; i < DEBUG_OVERLAY_LINES; ++i)
        _draw_text(state->font, al_map_rgb(230, 230, 230), x + kTextX, y + kTextY + i * line, 0, lines[i]);
    // The filled rectangle, its outline and one call for each text line.
    g_draw_calls += 2 + DEBUG_OVERLAY_LINES;
}
