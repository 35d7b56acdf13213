/*
 * Paints the whole target in layers: flat colour, picture, dark band, message, then the progress
 * bar with its count. Each draw works from its arguments alone, apart from the picture, which
 * loading_screen_init puts into the file's one shared state and loading_screen_free takes out.
 * Without the picture the flat colour stays visible.
 */
#include "loading_screen.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>

#include <algorithm>

#include "k_allegro5.h"
#include "k_gui_text.h"
#include "k_log.h"
#include "profile.h"

#define LOADING_SCREEN_IMAGE "assets/images/loading_screen.png"

namespace {

/* The loading image, loaded once on the first try. */
struct LoadingScreen {
    // Null before the load, after a failed one and after the free.
    ALLEGRO_BITMAP *image;
    bool attempted;
};
LoadingScreen g_loading = {};

// Pixel distances from the middle of the screen. At a height of 600 the middle is 300: the band
// runs from 252 to 344 with a bar and to 304 without, the message starts at 268, the bar fills 308
// to 324 and the count starts at 330.
constexpr float kBandAbove = 48, kBandBelowWithBar = 44, kBandBelowAlone = 4;
constexpr float kMessageAbove = 32;
constexpr float kBarShare = 0.6f, kBarBelow = 8, kBarHeight = 16, kCountGap = 6;

}  // namespace

void loading_screen_init(void) {
    // A failed load is remembered too, so repeated calls neither read the disk nor log again.
    if (g_loading.image || g_loading.attempted) return;
    g_loading.attempted = true;
    g_loading.image = k_load_bitmap(LOADING_SCREEN_IMAGE, 0);
    if (!g_loading.image)
        k_log(LOG_WARNING, "loading_screen: " LOADING_SCREEN_IMAGE " could not be loaded \u2014 using flat background");
}

void loading_screen_free(void) {
    if (g_loading.image) al_destroy_bitmap(g_loading.image);
    g_loading.image = nullptr;
    g_loading.attempted = false;
}

void loading_screen_draw(ALLEGRO_FONT *font, int width, int height, const char *message, int done, int total) {
    const float W = static_cast<float>(width), cy = height / 2.0f;
    al_clear_to_color(al_map_rgb(16, 16, 24));
    ++g_draw_calls;
    if (g_loading.image) {
        /* Cover: the image fills the target whole, cut at the sides or at top and bottom. */
        const float iw = static_cast<float>(al_get_bitmap_width(g_loading.image));
        const float ih = static_cast<float>(al_get_bitmap_height(g_loading.image));
        // The larger ratio covers both sides: a 1600 x 900 picture on 800 x 600 takes 0.667, not
        // 0.5, and its width of about 1067 hangs over by 133 on each side.
        const float s = std::max(W / iw, height / ih);
        al_draw_scaled_bitmap(g_loading.image, 0, 0, iw, ih, (W - s * iw) / 2, (height - s * ih) / 2, s * iw, s * ih, 0);
        ++g_draw_calls;
    }
    const bool has_message = message && message[0];
    if (total < 1 && !has_message) return;
    const ALLEGRO_COLOR band = al_map_rgba(0, 0, 0, 150);
    const float band_bottom = total > 0 ? cy + kBandBelowWithBar : cy + kBandBelowAlone;
    al_draw_filled_rectangle(0, cy - kBandAbove, W, band_bottom, band);
    ++g_draw_calls;
    if (has_message && font) {
        _draw_text(font, al_map_rgb(225, 225, 225), W / 2, cy - kMessageAbove, ALLEGRO_ALIGN_CENTRE, message);
        ++g_draw_calls;
    }
    if (total < 1) return;
    const float g = kBarShare * W, x0 = (W - g) / 2, y0 = cy + kBarBelow;
    // Keeps the bar inside its frame and the count within 0 .. total. total is at least 1 here,
    // which clamp and the division below both need.
    const int shown = std::clamp(done, 0, total);
    al_draw_filled_rectangle(x0, y0, x0 + g, y0 + kBarHeight, al_map_rgb(40, 40, 50));
    al_draw_filled_rectangle(x0, y0, x0 + static_cast<float>(shown) / total * g, y0 + kBarHeight,
                             al_map_rgb(120, 180, 220));
    al_draw_rectangle(x0, y0, x0 + g, y0 + kBarHeight, al_map_rgb(180, 180, 200), 1);
    g_draw_calls += 3;
    if (font) {
        al_draw_textf(font, al_map_rgb(190, 190, 200), W / 2, y0 + kBarHeight + kCountGap, ALLEGRO_ALIGN_CENTRE,
                      "%d / %d", shown, total);
        ++g_draw_calls;
    }
}
