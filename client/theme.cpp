/* The colour themes: see client_theme.h. */
#include "client_theme.h"

#include <cstring>
#include <vector>

#include "k_log.h"

namespace {

const char *const kThemeNames[CLIENT_THEME_COUNT] = {"parchment", "classic"};
constexpr int kClassic = 1;

/* The HUD panels drawn over the world: a theme must not paint their backgrounds. */
const char *const kHudTitles[CLIENT_THEME_HUD_TITLES] = {
    "HUD Player", "HUD Target", "Hotbar", "Day Night Wheel", "Status Effects (column)", "Minimap", "Quest Compass",
};

K_GUI_THEME parchment_theme(void) {
    return k_gui_make_theme(al_map_rgba(80, 55, 30, 235), al_map_rgba(110, 75, 40, 240), al_map_rgba(140, 100, 55, 245),
                            al_map_rgba(180, 140, 70, 255), al_map_rgba(220, 180, 100, 255),
                            al_map_rgba(250, 210, 130, 255), al_map_rgba(245, 220, 170, 255),
                            al_map_rgba(255, 240, 200, 255), al_map_rgba(255, 255, 220, 255), 2.0f, 4.0f, 4.0f);
}

// Compares whole titles, case included: a HUD window whose title differs from the list in one
// character is themed like an ordinary window.
bool is_hud_title(const char *title) {
    for (const char *hud : kHudTitles)
        if (strcmp(title, hud) == 0) return true;
    return false;
}

}  // namespace

int client_theme_count(void) { return CLIENT_THEME_COUNT; }

const char *client_theme_name(int index) {
    return index >= 0 && index < CLIENT_THEME_COUNT ? kThemeNames[index] : nullptr;
}

// NULL and unknown names give 0, the parchment theme, so the result is a valid index into
// kThemeNames.
int client_theme_index(const char *name) { return name && strcmp(name, kThemeNames[kClassic]) == 0 ? kClassic : 0; }

const char *client_theme_hud_title(int index) {
    return index >= 0 && index < CLIENT_THEME_HUD_TITLES ? kHudTitles[index] : nullptr;
}

void client_theme_apply(K_GUI_CTX *ctx, const char *name) {
    if (!ctx) return;
    const int index = client_theme_index(name);
    const K_GUI_THEME theme = index == kClassic ? k_gui_default_theme() : parchment_theme();
    /* HUD panels are made without a border: the theme does not give them one back. */
    std::vector<K_GUI_WINDOW *> borderless;
    // Noted before the theme is applied, since afterwards the border's alpha no longer tells which
    // panels were made without one. An alpha of 0 is the mark.
    if (ctx->windows) {
        list_foreach(node, ctx->windows) {
            K_GUI_WINDOW *win = static_cast<K_GUI_WINDOW *>(node->ptr);
            if (win && is_hud_title(win->title) && win->theme.border_normal.a == 0) borderless.push_back(win);
        }
    }
    // The context's theme is set first, then spread to the windows; the HUD exceptions below have
    // to come last or they would be overwritten.
    k_gui_set_theme(ctx, &theme);
    k_gui_apply_theme_all(ctx);
    if (ctx->windows) {
        list_foreach(node, ctx->windows) {
            K_GUI_WINDOW *win = static_cast<K_GUI_WINDOW *>(node->ptr);
            // This goes by title alone, so a HUD panel with a visible border loses its background
            // too but keeps the theme's border.
            if (win && is_hud_title(win->title)) win->theme.bg_normal = al_map_rgba(0, 0, 0, 0);
        }
    }
    // The pointers were collected in this same call and no window is added or removed in between,
    // so they still hold.
    for (K_GUI_WINDOW *win : borderless) win->theme.border_normal = al_map_rgba(0, 0, 0, 0);
    k_log(LOG_INFO, "theme: applied '%s'", kThemeNames[index]);
}
