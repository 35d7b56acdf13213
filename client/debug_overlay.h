/* The debug overlay: frame rate, frame-time spread, draw calls, network throughput and the
   interpolation counters in a small panel (the Debug Overlay key shows it). The record is owned
   by the game loop. Main thread only. */
#pragma once

#include <allegro5/allegro_font.h>

#include <cstdint>

#include "k_gui.h"

#define DEBUG_OVERLAY_SAMPLES 120

struct DebugOverlayState {
    ALLEGRO_FONT *font;
    int32_t display_w, display_h;
    int32_t visible;
    K_GUI_CTX *ctx;
    int32_t window; /* -1 none */
    int32_t width, height;
    double frame_ms[DEBUG_OVERLAY_SAMPLES];
    int32_t count, wrapped;
    double last_frame;
    int32_t draw_calls;
    double net_time;
    int64_t tx_bytes, rx_bytes;
    double tx_kbps, rx_kbps;
};

void debug_overlay_init(DebugOverlayState *state, ALLEGRO_FONT *font, int display_w, int display_h);
void debug_overlay_toggle(DebugOverlayState *state); /* flips visible and the window's shown bit */
