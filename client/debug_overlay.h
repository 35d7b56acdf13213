/* The debug overlay: frame rate, frame-time spread, the frame's draw calls, network throughput
   and the interpolation counters in a small panel in the top-right corner (the Debug Overlay key
   shows it). It samples every frame whether shown or not. A borderless, transparent window used
   only as a movable frame; the text is drawn at its position by the frame's screen pass. The
   record is owned by the game loop. Main thread only. */
#pragma once

#include <allegro5/allegro_font.h>

#include <cstdint>

#include "k_gui.h"

#define DEBUG_OVERLAY_SAMPLES 120
#define DEBUG_OVERLAY_WIDTH 320
#define DEBUG_OVERLAY_LINES 7
#define DEBUG_OVERLAY_MAX_FRAME_MS 1000.0 /* longer gaps (pauses, loading) are not sampled */

struct DebugOverlayState {
    ALLEGRO_FONT *font;
    int32_t display_w, display_h;
    int32_t visible;
    K_GUI_CTX *ctx;
    int32_t window; /* -1 none */
    int32_t width, height;
    double frame_ms[DEBUG_OVERLAY_SAMPLES]; /* ring of frame times */
    int32_t count, wrapped;                 /* next ring index; the ring has filled once */
    double last_frame;                      /* clock of the previous call (s); 0 before the first */
    int32_t draw_calls;                     /* g_draw_calls when last drawn */
    double net_time;                        /* clock of the last network sample; 0 before the first */
    int64_t tx_bytes, rx_bytes;             /* totals at that sample */
    double tx_kbps, rx_kbps;
};

/* The figures of the ring: samples n, average, 99th percentile (sorted index
   min(floor((n - 1) x 0.99), n - 1)), peak and frames per second; all 0 without samples. */
struct DebugOverlayStats {
    int32_t n;
    double average, p99, peak, fps;
};

void debug_overlay_init(DebugOverlayState *state, ALLEGRO_FONT *font, int display_w, int display_h);
void debug_overlay_show(DebugOverlayState *state, K_GUI_CTX *ctx, int display_w); /* builds the window */
void debug_overlay_reset(DebugOverlayState *state);        /* forgets the context (shutdown) */
void debug_overlay_sync_visible(DebugOverlayState *state); /* visible = the window's shown bit */
void debug_overlay_toggle(DebugOverlayState *state);       /* flips visible and the window's shown bit */
void debug_overlay_resize(DebugOverlayState *state, int old_w, int old_h, int new_w, int new_h);
/* Once per frame late in the screen pass: samples, then draws the panel while visible. */
void debug_overlay_draw(DebugOverlayState *state);
DebugOverlayStats debug_overlay_stats(const DebugOverlayState *state);

