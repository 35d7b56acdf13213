/* The Display settings window: see display_ui.h. */
#include "display_ui.h"

#include <algorithm>
#include <cstring>

#include "config.h"
#include "k_gui_ops.h"
#include "k_gui_values.h"
#include "k_log.h"
#include "lighting.h"
#include "localization.h"
#include "sprite_cache.h"
#include "settings_window.h"

namespace {

// Labels end at 16 + 220 = 236, just before the controls at 242. Combo boxes end at 242 + 462 =
// 704, the same right edge as the full-width rows (16 + 688), which leaves 16 pixels on both sides
// of the 720 wide window.
constexpr float kLabelX = 16, kControlX = 242, kRowW = 688, kLabelW = 220, kRowH = 26, kComboW = 462, kComboH = 18;
constexpr float kSliderW = 382;
constexpr int kMsaaItems = 4, kSupersampleItems = 4, kVsyncItems = 3;
// Indexed by combo item, so its order must match the item texts in build.
const int kMsaaSamples[kMsaaItems] = {0, 2, 4, 8};

// Widget ids mean nothing once their window is gone, so this runs at init, before every build and
// after every removal.
void clear_ids(DisplayUiState *ui) {
    ui->window = -1;
    ui->fullscreen_check = ui->next_launch_label = ui->header_label = ui->msaa_combo = ui->supersample_combo = -1;
    ui->camera_snap_check = ui->srgb_check = ui->lift_slider = ui->vsync_combo = ui->taa_check = -1;
    ui->taa_history_slider = ui->skip_prewarm_check = ui->close_button = -1;
}

// The user pointer is the record handed over when the widget was made, so the record must stay at
// its address while the window exists.
DisplayUiState *state_of(void *user) { return static_cast<DisplayUiState *>(user); }

// The toggles change the configuration in memory only; display_ui_hide writes it to disk.
void on_fullscreen(int, int checked, void *) { g_client_config.fullscreen = checked ? 1 : 0; }
void on_camera_snap(int, int checked, void *) { g_client_config.render_camera_snap = checked ? 1 : 0; }
void on_srgb(int, int checked, void *) { g_client_config.render_srgb = checked ? 1 : 0; }
void on_skip_prewarm(int, int checked, void *) { g_client_config.skip_asset_prewarm = checked ? 1 : 0; }
void on_taa(int, int checked, void *) {
    g_client_config.render_taa = checked ? 1 : 0;
    // Unlike the plain toggles, this one also has to update the sprites already loaded, so the
    // change shows without a restart.
    taa_apply_filter_to_all_sprites(g_client_config.render_taa);
}
// The item is translated, not stored: item 2 writes 4 samples.
void on_msaa(int, int index, void *) { g_client_config.render_msaa_samples = display_ui_msaa_samples(index); }
void on_supersample(int, int index, void *) { g_client_config.render_supersample = display_ui_supersample(index); }
// Here the item index is itself the stored value; one out of range, such as -1, becomes 0, the
// driver default.
void on_vsync(int, int index, void *) { g_client_config.render_vsync = index >= 0 && index < kVsyncItems ? index : 0; }
void on_lift(int, double value, void *) {
    const float lift = static_cast<float>(std::clamp(value, DISPLAY_UI_LIFT_MIN, DISPLAY_UI_LIFT_MAX));
    g_client_config.render_srgb_ambient_lift = lift;
    // The lighting is told only while sRGB is on; otherwise the value is just kept in the
    // configuration.
    if (g_client_config.render_srgb) lighting_set_ambient_lift(lift);
}
void on_taa_history(int, double value, void *) {
    g_client_config.render_taa_history_weight = static_cast<float>(std::clamp(value, 0.0, DISPLAY_UI_TAA_WEIGHT_MAX));
}
// Only raises a flag, so the window is not removed from inside its own button's callback.
// display_ui_close_requested passes the request on, and display_ui_hide does the removal.
void on_close(int, void *user) { state_of(user)->close_req = 1; }

// Accepts the negative id of a widget that could not be made, so callers need not check first.
void tip(DisplayUiState *ui, int id, const char *key, const char *english) {
    if (id >= 0) k_gui_widget_set_tooltip(ui->ctx, id, loc_get_or(key, english));
}

int label(DisplayUiState *ui, float y, float w, float h, const char *key, const char *english) {
    return k_gui_add_label(ui->ctx, ui->window, loc_get_or(key, english), kLabelX, y, w, h, K_GUI_ALIGN_LEFT);
}

// Passes the record as user data and returns the id unchecked, negative on failure.
int check(DisplayUiState *ui, float y, const char *key, const char *english, int checked, K_GUI_TOGGLE_FN fn,
          const char *tip_key, const char *tip_text) {
    const int id = k_gui_add_checkbox(ui->ctx, ui->window, loc_get_or(key, english), kLabelX, y, kRowW, kRowH,
                                      checked ? 1 : 0, fn, ui);
    tip(ui, id, tip_key, tip_text);
    return id;
}

// One combo entry: the translation key and the English text used as its fallback.
struct Item {
    const char *key, *english;
};

int combo(DisplayUiState *ui, float y, const Item *items, int count, int selected, K_GUI_SELECT_FN fn,
          const char *tip_key, const char *tip_text) {
    const int id = k_gui_add_combobox(ui->ctx, ui->window, kControlX, y, kComboW, kComboH, fn, ui);
    if (id < 0) return -1;
    // The items go in before the selection is set, since the selection is an index into them.
    for (int i = 0; i < count; ++i) k_gui_combobox_add_item(ui->ctx, id, loc_get_or(items[i].key, items[i].english));
    k_gui_combobox_set_selected(ui->ctx, id, selected);
    tip(ui, id, tip_key, tip_text);
    return id;
}

int slider(DisplayUiState *ui, float y, double min, double max, double value, double step, const char *format,
           K_GUI_SLIDER_FN fn, const char *tip_key, const char *tip_text) {
    // A stored value outside the range is clamped for the widget only: a lift of 5.0 shows as 4.0,
    // and this helper does not write the configuration.
    const int id = k_gui_add_slider(ui->ctx, ui->window, kControlX, y, kSliderW, kRowH, min, max,
                                    std::clamp(value, min, max), 0, fn, ui);
    if (id < 0) return -1;
    k_gui_slider_set_step(ui->ctx, id, step);
    k_gui_slider_set_value_format(ui->ctx, id, format);
    k_gui_slider_set_show_value(ui->ctx, id, 1);
    tip(ui, id, tip_key, tip_text);
    return id;
}

// Reads the configuration afresh each time, so the controls start from the current values. Without
// a remembered place the window is centred: on 1280 by 720 it stands at 280, 149.
void build(DisplayUiState *ui, int width, int height) {
    const ClientConfig &c = g_client_config;
    const float x = ui->has_pos ? ui->pos_x : static_cast<float>(width - DISPLAY_UI_WIDTH) / 2.0f;
    const float y = ui->has_pos ? ui->pos_y : static_cast<float>(height - DISPLAY_UI_HEIGHT) / 2.0f;
    ui->window = k_gui_add_window(ui->ctx, loc_get_or("ui.win.display", "Display"), x, y, DISPLAY_UI_WIDTH,
                                  DISPLAY_UI_HEIGHT);
    // The negative id stays in the record, and display_ui_show reads it to tell that the build
    // failed.
    if (ui->window < 0) {
        k_log(LOG_ERR, "display_ui: cannot create the window");
        return;
    }
    k_gui_window_set_zorder(ui->ctx, ui->window, K_GUI_ZORDER_POPUP, 0);
    ui->fullscreen_check =
        check(ui, 8, "ui.display_ui.fullscreen", "Fullscreen window", c.fullscreen, on_fullscreen,
              "ui.display_ui.tip_fullscreen", "Run the game filling the whole screen. Takes effect at the next launch.");
    // Starts at 34, exactly where the 26 high fullscreen row (from 8) ends, so the note sits
    // directly beneath the setting it describes.
    ui->next_launch_label = label(ui, 34, kRowW, 22, "ui.display_ui.next_launch", "(takes effect on next launch)");
    ui->header_label =
        label(ui, 62, kRowW, 22, "ui.display_ui.render_quality_header", "Render quality (default off):");

    // From here the rows are 28 apart, 26 high with a gap of 2, and a label shares its y with its
    // control. An added row shifts everything below it, the Close button and DISPLAY_UI_HEIGHT
    // included.
    label(ui, 90, kLabelW, kRowH, "ui.display_ui.world_msaa", "World MSAA:");
    const Item msaa[kMsaaItems] = {{"ui.display_ui.msaa_off", "Off"},
                                   {"ui.display_ui.msaa_2x", "2\u00d7 (live)"},
                                   {"ui.display_ui.msaa_4x", "4\u00d7 (live)"},
                                   {"ui.display_ui.msaa_8x", "8\u00d7 (live)"}};
    // A stored sample count that is not in the table, such as 3, shows as Off.
    ui->msaa_combo = combo(ui, 90, msaa, kMsaaItems, display_ui_msaa_item(c.render_msaa_samples), on_msaa,
                           "ui.display_ui.tip_msaa",
                           "Smooths the jagged edges of world graphics. Higher costs more GPU; the world applies it at "
                           "once.");

    label(ui, 118, kLabelW, kRowH, "ui.display_ui.world_supersample", "World supersample:");
    const Item ss[kSupersampleItems] = {{"ui.display_ui.ss_off", "Off (1\u00d7)"},
                                        {"ui.display_ui.ss_2x", "2\u00d7 (live)"},
                                        {"ui.display_ui.ss_3x", "3\u00d7 (diagnostic, 9\u00d7 fillrate)"},
                                        {"ui.display_ui.ss_4x", "4\u00d7 (diagnostic, 16\u00d7 fillrate)"}};
    // The inverse of display_ui_supersample: a factor of 3 selects item 2, while 0, 1 or 9 selects
    // Off.
    const int ss_item = c.render_supersample >= 2 && c.render_supersample <= 4 ? c.render_supersample - 1 : 0;
    ui->supersample_combo = combo(ui, 118, ss, kSupersampleItems, ss_item, on_supersample,
                                  "ui.display_ui.tip_supersample",
                                  "Renders the world larger, then shrinks it. Sharpest result, but 3\u00d7 and 4\u00d7 "
                                  "cost 9\u00d7 and 16\u00d7 the fill rate.");

    ui->camera_snap_check = check(ui, 146, "ui.display_ui.camera_snap", "Camera snap when still (live)",
                                  c.render_camera_snap, on_camera_snap, "ui.display_ui.tip_camera_snap",
                                  "Locks the camera to whole pixels while you stand still, so static scenery stops "
                                  "shimmering.");
    ui->srgb_check = check(ui, 174, "ui.display_ui.srgb", "sRGB-correct rendering (restart)", c.render_srgb, on_srgb,
                           "ui.display_ui.tip_srgb",
                           "Blends light in linear colour space: truer shading, darker nights. Takes effect at the "
                           "next launch.");

    label(ui, 202, kLabelW, kRowH, "ui.display_ui.night_ambient_lift", "Night ambient lift:");
    ui->lift_slider = slider(ui, 202, DISPLAY_UI_LIFT_MIN, DISPLAY_UI_LIFT_MAX, c.render_srgb_ambient_lift, 0.1,
                             "%.2fx", on_lift, "ui.display_ui.tip_srgb_lift",
                             "Brightens night scenes under sRGB rendering. Raise it if nights are too dark to play; "
                             "applies at once.");

    label(ui, 230, kLabelW, kRowH, "ui.display_ui.vsync", "Vsync:");
    // The order is fixed by the stored values: 0 driver, 1 on, 2 off.
    const Item vsync[kVsyncItems] = {{"ui.display_ui.vsync_driver", "Driver default"},
                                     {"ui.display_ui.vsync_on", "Force on (restart)"},
                                     {"ui.display_ui.vsync_off", "Force off (restart)"}};
    // An unknown stored value shows as the driver default; the field itself is left alone until an
    // item is picked.
    const int vsync_item = c.render_vsync >= 0 && c.render_vsync < kVsyncItems ? c.render_vsync : 0;
    ui->vsync_combo = combo(ui, 230, vsync, kVsyncItems, vsync_item, on_vsync, "ui.display_ui.tip_vsync",
                            "Syncs drawing to your monitor: on removes tearing, off lowers input lag. Takes effect at "
                            "the next launch.");

    ui->taa_check = check(ui, 258, "ui.display_ui.taa", "Temporal AA (live)", c.render_taa, on_taa,
                          "ui.display_ui.tip_taa",
                          "Blends each frame with the one before to steady edges. Cheap, but fast motion can smear.");
    label(ui, 286, kLabelW, kRowH, "ui.display_ui.taa_history", "TAA history weight:");
    ui->taa_history_slider = slider(ui, 286, 0.0, DISPLAY_UI_TAA_WEIGHT_MAX, c.render_taa_history_weight, 0.01, "%.2f",
                                    on_taa_history, "ui.display_ui.tip_taa_history",
                                    "How much of the previous frame temporal AA keeps. Higher is steadier but smears "
                                    "moving things more.");
    ui->skip_prewarm_check =
        check(ui, 314, "ui.display_ui.skip_prewarm", "Skip startup asset pre-warm (restart)", c.skip_asset_prewarm,
              on_skip_prewarm, "ui.display_ui.tip_skip_prewarm",
              "Reach the game faster by not loading every sprite up front, at the cost of brief stutters the first "
              "time each one appears. Takes effect at the next launch.");

    // Centred: 310 plus half of its 100 width is 360, half the window's width.
    ui->close_button = k_gui_add_button(ui->ctx, ui->window, loc_get_or("ui.display_ui.close", "Close"), 310, 352, 100,
                                        30, K_GUI_SHAPE_ROUNDED, on_close, ui);
    // Escape acts through the button, so on_close remains the one place that raises the close
    // request.
    k_gui_button_set_keycode(ui->ctx, ui->close_button, ALLEGRO_KEY_ESCAPE, 0);
    tip(ui, ui->close_button, "ui.display_ui.tip_close", "Close and save these display settings. [Escape]");
}

}  // namespace

// The range check guards the table read: item 3 gives 8, items -1 and 4 give 0.
int display_ui_msaa_samples(int item) { return item >= 0 && item < kMsaaItems ? kMsaaSamples[item] : 0; }

int display_ui_msaa_item(int samples) {
    // Starts at 1 because item 0 is also the answer for anything not found.
    for (int i = 1; i < kMsaaItems; ++i)
        if (kMsaaSamples[i] == samples) return i;
    return 0;
}

// Items 1 to 3 mean factors 2 to 4, so item 3 gives 4; item 0 and anything out of range give 1, no
// supersampling.
int display_ui_supersample(int item) { return item >= 1 && item < kSupersampleItems ? item + 1 : 1; }

void display_ui_init(DisplayUiState *ui, K_GUI_CTX *gui) {
    if (!ui) return;
    memset(ui, 0, sizeof *ui);
    ui->ctx = gui;
    // Must follow the clearing: an id left at 0 would look like a real window to display_ui_show,
    // which would then remove it.
    clear_ids(ui);
}

// Call it after display_ui_init, which clears the pointers. The array itself is not kept, but the
// flags it points to are the owner's and are stored by address.
void display_ui_set_hooks(DisplayUiState *ui, int *const hooks[DISPLAY_UI_HOOKS]) {
    if (!ui) return;
    for (int i = 0; i < DISPLAY_UI_HOOKS; ++i) ui->hooks[i] = hooks ? hooks[i] : nullptr;
}

void display_ui_show(DisplayUiState *ui, int width, int height) {
    // An open window is left as it is, so showing it with fresh values takes a hide first.
    if (!ui || !ui->ctx || ui->open) return;
    if (ui->window >= 0) k_gui_remove_window(ui->ctx, ui->window); /* a window left by a failed build */
    clear_ids(ui);
    build(ui, width, height);
    // The open flag is set only after a successful build, so a failed one can be tried again by
    // the next call.
    if (ui->window < 0) return;
    ui->open = 1;
    // Drops a request left from before, which would otherwise close the new window at once.
    ui->close_req = 0;
    k_log(LOG_INFO, "display_ui: shown");
}

void display_ui_hide(DisplayUiState *ui) {
    if (!ui) return;
    // Runs before clear_ids because it needs the window id, and it receives the position fields
    // that the next build reads.
    settings_window_take_down(ui->ctx, ui->window, &ui->pos_x, &ui->pos_y, &ui->has_pos);
    clear_ids(ui);
    ui->open = 0;
    ui->close_req = 0;
    // The callbacks have already put every change into g_client_config, so nothing is collected
    // from the widgets here.
    client_config_save(&g_client_config, CLIENT_CONFIG_PATH);
}

int display_ui_is_open(const DisplayUiState *ui) { return ui ? ui->open : 0; }

int display_ui_close_requested(DisplayUiState *ui) {
    // The flag is passed by address so that taking the request can also clear it.
    return ui ? settings_window_take_request(ui->open, &ui->close_req) : 0;
}

void display_ui_free(DisplayUiState *ui) {
    // The check on open matters because display_ui_hide saves the configuration whenever it is
    // called; freeing a closed window writes nothing.
    if (ui && ui->open) display_ui_hide(ui);
}
