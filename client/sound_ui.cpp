/* The Sound settings window: see sound_ui.h. */
#include "sound_ui.h"

#include <cmath>
#include <cstring>

#include "config.h"
#include "k_gui_ops.h"
#include "k_gui_values.h"
#include "k_log.h"
#include "localization.h"
#include "music.h"
#include "settings_window.h"

namespace {

// Shows two sliders whose callbacks write straight into g_client_config, so a new volume is in the
// configuration while the window is still open, and the file is written when the window is hidden.
// The Close button just raises close_req; the owner has to poll sound_ui_close_requested and then
// call sound_ui_hide. The window is built anew by each successful show, at the remembered position
// if there is one.
constexpr double kPercent = 100.0;

void clear_ids(SoundUiState *ui) { ui->window = ui->music_slider = ui->sfx_slider = ui->close_button = -1; }

void on_music(int, double value, void *) {
    // The slider runs from 0 to 100 and the configuration from 0 to 1, so 70 is stored as 0.7. The
    // call after it hands the new volume to the music at once.
    g_client_config.music_volume = value / kPercent;
    music_apply_volume();
}
void on_sfx(int, double value, void *) { g_client_config.sfx_volume = value / kPercent; }
void on_close(int, void *user) { static_cast<SoundUiState *>(user)->close_req = 1; }

int volume_slider(SoundUiState *ui, float y, double volume, K_GUI_SLIDER_FN fn, const char *tip_key,
                  const char *tip) {
    // Rounding matters because the stored fraction is inexact: 0.29 * 100 comes out just below 29,
    // and truncation would show 28.
    const int id =
        k_gui_add_slider(ui->ctx, ui->window, 122, y, 300, 32, 0, kPercent, std::lround(volume * kPercent), 1, fn, ui);
    if (id < 0) return -1;
    k_gui_slider_set_show_value(ui->ctx, id, 1);
    k_gui_widget_set_tooltip(ui->ctx, id, loc_get_or(tip_key, tip));
    return id;
}

}  // namespace

void sound_ui_init(SoundUiState *ui, K_GUI_CTX *ctx) {
    if (!ui) return;
    memset(ui, 0, sizeof *ui);
    ui->ctx = ctx;
    clear_ids(ui);
}

void sound_ui_show(SoundUiState *ui, int disp_w, int disp_h) {
    if (!ui || !ui->ctx || ui->open) return;
    if (ui->window >= 0) k_gui_remove_window(ui->ctx, ui->window);
    clear_ids(ui);
    const float x = ui->has_pos ? ui->pos_x : static_cast<float>(disp_w - SOUND_UI_WIDTH) / 2.0f;
    const float y = ui->has_pos ? ui->pos_y : static_cast<float>(disp_h - SOUND_UI_HEIGHT) / 2.0f;
    ui->window = k_gui_add_window(ui->ctx, loc_get_or("ui.win.sound", "Sound"), x, y, SOUND_UI_WIDTH, SOUND_UI_HEIGHT);
    // open stays 0 on this path, so a later call can try again.
    if (ui->window < 0) {
        k_log(LOG_ERR, "sound_ui: cannot create the window");
        return;
    }
    K_GUI_CTX *g = ui->ctx;
    const int w = ui->window;
    k_gui_add_label(g, w, loc_get_or("ui.sound_ui.volume_settings", "Volume settings"), 24, 12, 462, 24,
                    K_GUI_ALIGN_CENTER);
    k_gui_add_label(g, w, loc_get_or("ui.sound_ui.music", "Music"), 24, 48, 90, 24, K_GUI_ALIGN_LEFT);
    ui->music_slider = volume_slider(ui, 42, g_client_config.music_volume, on_music, "ui.sound_ui.tip_music",
                                     "Background-music volume. 0 % silences the soundtrack.");
    k_gui_add_label(g, w, loc_get_or("ui.sound_ui.sfx", "SFX"), 24, 98, 90, 24, K_GUI_ALIGN_LEFT);
    ui->sfx_slider = volume_slider(ui, 92, g_client_config.sfx_volume, on_sfx, "ui.sound_ui.tip_sfx",
                                   "Volume of spells, hits, footsteps and every other sound effect.");
    ui->close_button = k_gui_add_button(g, w, loc_get_or("ui.sound_ui.close", "Close"), 195, 144, 120, 32,
                                        K_GUI_SHAPE_ROUNDED, on_close, ui);
    k_gui_button_set_keycode(g, ui->close_button, ALLEGRO_KEY_ESCAPE, 0);
    k_gui_widget_set_tooltip(g, ui->close_button,
                             loc_get_or("ui.sound_ui.tip_close", "Close and save the volumes. [Escape]"));
    ui->open = 1;
    // Clears an old request so that it cannot close the window just shown.
    ui->close_req = 0;
    k_log(LOG_INFO, "sound_ui: shown");
}

void sound_ui_hide(SoundUiState *ui) {
    if (!ui) return;
    // Must run before clear_ids, since it needs the window's id; the position goes into the record
    // for the next show.
    settings_window_take_down(ui->ctx, ui->window, &ui->pos_x, &ui->pos_y, &ui->has_pos);
    clear_ids(ui);
    ui->close_req = 0;
    ui->open = 0;
    client_config_save(&g_client_config, CLIENT_CONFIG_PATH);
}

int sound_ui_is_open(const SoundUiState *ui) { return ui ? ui->open : 0; }

int sound_ui_close_requested(SoundUiState *ui) { return ui ? settings_window_take_request(ui->open, &ui->close_req) : 0; }

void sound_ui_free(SoundUiState *ui) {
    // A window that is not open is left alone, so freeing it does not write the configuration
    // file.
    if (ui && ui->open) sound_ui_hide(ui);
}
