/* The Interface settings window: see interface_ui.h. */
#include "interface_ui.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "client_theme.h"
#include "config.h"
#include "def_table.h"
#include "gui_persist.h"
#include "k_gui_ops.h"
#include "k_gui_text.h"
#include "k_gui_values.h"
#include "k_log.h"
#include "settings_window.h"
#include "ui_util.h"

namespace {

// The configuration and the GUI style hold the tooltip delay in seconds while the slider works in
// milliseconds: 0.5 s shows as 500 ms.
constexpr double kMsPerSecond = 1000.0;
// The slider's place is the label's left edge, its width and a gap: 16 + 118 + 8 = 142, the same
// sum build uses for wider labels.
constexpr float kDelayLabelW = 118, kDelaySliderX = 142; /* the tooltip delay row in English */

// -1 is what set_status and interface_ui_show test for. The ids are only forgotten here, so the
// window must already be removed or never made.
void clear_ids(InterfaceUiState *ui) {
    ui->window = ui->reset_button = ui->language_list = ui->theme_list = -1;
    ui->delay_slider = ui->status_label = ui->close_button = -1;
}

// kStatusMore is also the shift build adds to the rows below the status, so a change here needs
// the same change in INTERFACE_UI_HEIGHT.
constexpr float kStatusW = 328, kStatusMore = 22; /* the status label's second line */

InterfaceUiState *state_of(void *user) { return static_cast<InterfaceUiState *>(user); }

/* The status line in the label's two lines ("Language saved ..." is wider than one). */
void set_status(InterfaceUiState *ui, const char *text) {
    // With no context or no label there is nowhere to show the text, and it is dropped.
    if (!ui->ctx || ui->status_label < 0) return;
    char lines[512];
    // The label pads its text on both sides, so the wrap width is the label's width less the
    // padding twice.
    ui_util_wrap(ui->ctx->default_font, text, kStatusW - 2 * ui->ctx->style.label_padding, lines, sizeof lines);
    k_gui_label_set_text(ui->ctx, ui->status_label, lines);
}

// Only notes the wish: interface_ui_apply_pending moves the windows after the event, not in the
// middle of the button's own callback.
void on_reset(int, void *user) { state_of(user)->reset_req = 1; }
void on_close(int, void *user) { state_of(user)->close_req = 1; }

// Unlike the theme, the language is switched and written to the file inside the callback.
void on_language(int, int index, int selected, void *user) {
    InterfaceUiState *ui = state_of(user);
    // A row being deselected is ignored, and the index must lie within the codes that build's last
    // fill stored, since it picks the cell to copy.
    if (!selected || index < 0 || index >= ui->locale_count) return;
    // The copy comes first because both the locale switch and the save read active_locale from the
    // configuration.
    def_copy_text(g_client_config.active_locale, sizeof g_client_config.active_locale, ui->locale_codes[index]);
    loc_set_locale(g_client_config.active_locale);
    client_config_save(&g_client_config, CLIENT_CONFIG_PATH);
    // Looked up after the switch, so the message is asked for in the language just chosen.
    set_status(ui, loc_get_or("ui.interface_ui.lang_applied", "Language saved \u2014 fully applies on next login."));
}

// Keeps the index until interface_ui_apply_pending runs. A second pick before that replaces the
// first.
void on_theme(int, int index, int selected, void *user) {
    if (selected && index >= 0 && index < client_theme_count()) state_of(user)->theme_pick = index;
}

// Changes the configuration in memory and the live style, so 750 ms becomes 0.75 s at once. The
// file is not written for each slider movement but when the window is hidden.
void on_delay(int, double value, void *user) {
    const float seconds = static_cast<float>(std::max(value, 0.0) / kMsPerSecond);
    g_client_config.tooltip_delay_sec = seconds;
    InterfaceUiState *ui = state_of(user);
    if (ui->ctx) ui->ctx->style.tooltip_delay = seconds;
}

// The record itself is handed to the callback as its user pointer, so it must stay at the same
// address while the window exists. A negative id means no button, and then no tooltip is set.
int button(InterfaceUiState *ui, const char *key, const char *english, float x, float y, float w, float h,
           K_GUI_CLICK_FN fn, const char *tip_key, const char *tip) {
    const int id = k_gui_add_button(ui->ctx, ui->window, loc_get_or(key, english), x, y, w, h, K_GUI_SHAPE_ROUNDED, fn,
                                    ui);
    if (id >= 0) k_gui_widget_set_tooltip(ui->ctx, id, loc_get_or(tip_key, tip));
    return id;
}

// The id is not kept because the text of these labels does not change while the window exists.
void label(InterfaceUiState *ui, const char *key, const char *english, float y, float w) {
    k_gui_add_label(ui->ctx, ui->window, loc_get_or(key, english), 16, y, w, 22, K_GUI_ALIGN_LEFT);
}

// Fills the ids in the record. The caller recognises failure by a window id that is still
// negative.
void build(InterfaceUiState *ui, int disp_w, int disp_h) {
    K_GUI_CTX *g = ui->ctx;
    // The place remembered by the last hide wins, otherwise the window is centred: on a 1280 by
    // 720 display at x 460 and y 128.
    const float x = ui->has_pos ? ui->pos_x : static_cast<float>(disp_w - INTERFACE_UI_WIDTH) / 2.0f;
    const float y = ui->has_pos ? ui->pos_y : static_cast<float>(disp_h - INTERFACE_UI_HEIGHT) / 2.0f;
    ui->window = k_gui_add_window(g, loc_get_or("ui.win.interface", "Interface"), x, y, INTERFACE_UI_WIDTH,
                                  INTERFACE_UI_HEIGHT);
    if (ui->window < 0) {
        k_log(LOG_ERR, "interface_ui: cannot create the window");
        return;
    }
    const int w = ui->window;
    ui->reset_button = button(ui, "ui.interface_ui.reset_gui", "Reset GUI layout", 16, 8, 328, 30, on_reset,
                              "ui.interface_ui.tip_reset_gui",
                              "Put every panel back where it started and forget your saved window layout.");
    ui->status_label = k_gui_add_label(g, w, " ", 16, 38, kStatusW, 22 + kStatusMore, K_GUI_ALIGN_CENTER);

    /* Below the status: the table's places, a status line lower. */
    const float d = kStatusMore;
    label(ui, "ui.interface_ui.language", "Language:", 70 + d, 328);
    ui->language_list = k_gui_add_listbox(g, w, 16, 92 + d, 328, 90, K_GUI_SELECT_SINGLE, on_language, ui);
    k_gui_widget_set_tooltip(g, ui->language_list,
                             loc_get_or("ui.interface_ui.tip_language", "Language of the interface and of the game's "
                                                                        "own text. Fully applies at the next login."));
    // Row i of the list belongs to locale_codes[i], which is how on_language turns a row into a
    // code.
    ui->locale_count = interface_ui_fill_language_list(g, ui->language_list, ui->locale_codes, ui->locale_names,
                                                       INTERFACE_UI_LOCALES_MAX,
                                                       loc_get_or("ui.interface_ui.lang_english", "English"));

    label(ui, "ui.interface_ui.theme", "Theme:", 192 + d, 328);
    ui->theme_list = k_gui_add_listbox(g, w, 16, 214 + d, 328, 90, K_GUI_SELECT_SINGLE, on_theme, ui);
    // Rows are added in theme index order, so the row on_theme receives is already the index
    // client_theme_name takes.
    for (int i = 0; i < client_theme_count(); ++i) k_gui_listbox_add_item(g, ui->theme_list, client_theme_name(i));
    k_gui_listbox_set_selected(g, ui->theme_list, client_theme_index(g_client_config.theme), 1);
    k_gui_widget_set_tooltip(g, ui->theme_list,
                             loc_get_or("ui.interface_ui.tip_theme", "Colour scheme of every window and button. "
                                                                     "Applies at once."));

    /* A label longer than its 118 pixels in the language shown (French) widens, and the slider
       starts after it. */
    const char *delay_text = loc_get_or("ui.interface_ui.tooltip_delay", "Tooltip delay:");
    const float delay_label_w = ui_util_label_width(g, g->default_font, delay_text, kDelayLabelW);
    k_gui_add_label(g, w, delay_text, 16, 314 + d, delay_label_w, 22, K_GUI_ALIGN_LEFT);
    // Rounding removes the fraction left by converting seconds, and the clamp keeps the start
    // value on the slider: a stored 7.5 s gives 7500 and starts at 5000.
    const double delay_ms = std::clamp(std::round(g_client_config.tooltip_delay_sec * kMsPerSecond), 0.0,
                                       static_cast<double>(INTERFACE_UI_DELAY_MAX_MS));
    /* The value is drawn right of the slider: the slider leaves it room inside the window. */
    const float value_w = g->default_font ? _text_width(g->default_font, "5000 ms") + g->style.slider_value_label_offset : 0;
    // The English label gives 142. One widened to 150 pixels gives 16 + 150 + 8 = 174.
    const float slider_x = std::max(kDelaySliderX, 16 + delay_label_w + 8);
    // The cap of 202 ends a slider at 142 on x 344, the right edge of the other rows. With a value
    // text of 60 pixels the width is 360 - 142 - 8 - 60 = 150.
    const float slider_w = std::min(202.0f, INTERFACE_UI_WIDTH - slider_x - 8 - value_w);
    ui->delay_slider = k_gui_add_slider(g, w, slider_x, 314 + d, slider_w, 22, 0, INTERFACE_UI_DELAY_MAX_MS, delay_ms,
                                        0, on_delay, ui);
    k_gui_slider_set_step(g, ui->delay_slider, 50);
    k_gui_slider_set_value_format(g, ui->delay_slider, "%.0f ms");
    k_gui_slider_set_show_value(g, ui->delay_slider, 1);
    k_gui_widget_set_tooltip(g, ui->delay_slider,
                             loc_get_or("ui.interface_ui.tip_tooltip_delay", "How long the pointer must rest on "
                                                                             "something before its tooltip \u2014 like "
                                                                             "this one \u2014 appears."));
    label(ui, "ui.interface_ui.tooltip_delay_hint", "0 ms turns hover tooltips off.", 336 + d, 328);

    ui->close_button = button(ui, "ui.interface_ui.close", "Close", 130, 372 + d, 100, 30, on_close,
                              "ui.interface_ui.tip_close", "Close and save these preferences. [Escape]");
    // Escape presses the button, so key and click share on_close and the same request flag.
    k_gui_button_set_keycode(g, ui->close_button, ALLEGRO_KEY_ESCAPE, 0);
}

}  // namespace

// The rows must match the arrays by index, so the listbox has to be empty on entry. Both arrays
// need max cells, and bad arguments return 0 with the list untouched.
int interface_ui_fill_language_list(K_GUI_CTX *ctx, int listbox, char (*codes)[LOC_CODE_MAX],
                                    char (*names)[LOC_LANG_NAME_MAX], int max, const char *english_name) {
    if (!codes || !names || max < 1) return 0;
    int count = loc_list_locales(codes, names, max);
    if (count <= 0) {
        count = 1;
        def_copy_text(codes[0], LOC_CODE_MAX, "en");
        def_copy_text(names[0], LOC_LANG_NAME_MAX, english_name);
    }
    // Holds the loop inside the caller's arrays whatever count the lookup returned.
    count = std::min(count, max);
    int selected = -1;
    for (int i = 0; i < count; ++i) {
        k_gui_listbox_add_item(ctx, listbox, names[i]);
        if (selected < 0 && strcmp(codes[i], g_client_config.active_locale) == 0) selected = i;
    }
    k_gui_listbox_set_selected(ctx, listbox, std::max(selected, 0), 1);
    /* The list opens on the language in use, wherever it sorts. */
    k_gui_listbox_set_scroll(ctx, listbox, std::max(selected, 0));
    return count;
}

// The returned pointer leads into the record's own cells, so the next build overwrites the text
// behind it.
const char *interface_ui_locale_code(const InterfaceUiState *ui, int index) {
    return ui && index >= 0 && index < ui->locale_count ? ui->locale_codes[index] : nullptr;
}

// Zeroing alone is not enough: 0 passes the tests for a valid widget id and is a valid theme
// index, so those fields are set to -1 afterwards.
void interface_ui_init(InterfaceUiState *ui, K_GUI_CTX *ctx) {
    if (!ui) return;
    memset(ui, 0, sizeof *ui);
    ui->ctx = ctx;
    clear_ids(ui);
    ui->theme_pick = -1;
}

void interface_ui_set_account_name(InterfaceUiState *ui, const char *name) {
    if (ui) ui->account_name = name;
}

void interface_ui_show(InterfaceUiState *ui, int disp_w, int disp_h) {
    if (!ui || !ui->ctx || ui->open) return;
    if (ui->window >= 0) k_gui_remove_window(ui->ctx, ui->window);
    clear_ids(ui);
    build(ui, disp_w, disp_h);
    // open stays 0 after a failed build, so a later call can try again.
    if (ui->window < 0) return;
    ui->open = 1;
    ui->close_req = 0;
    ui->theme_pick = -1;
    k_log(LOG_INFO, "interface_ui: shown");
}

void interface_ui_apply_pending(InterfaceUiState *ui) {
    if (!ui || !ui->open) return;
    if (ui->theme_pick >= 0) {
        const char *name = client_theme_name(ui->theme_pick);
        // Cleared before the theme is applied, so one pick is applied once and not after every
        // following event.
        ui->theme_pick = -1;
        if (name) {
            def_copy_text(g_client_config.theme, sizeof g_client_config.theme, name);
            client_theme_apply(ui->ctx, name);
        }
    }
    if (ui->reset_req) {
        ui->reset_req = 0;
        client_gui_apply_defaults(ui->ctx);
        ui->has_pos = 0;
        // The windows are back at their defaults either way. The account name decides only whether
        // a saved layout is deleted and which message is shown.
        if (ui->account_name && ui->account_name[0]) {
            client_gui_reset_file(ui->account_name);
            set_status(ui, loc_get_or("ui.interface_ui.reset_done", "GUI layout reset to defaults."));
        } else {
            set_status(ui, loc_get_or("ui.interface_ui.reset_nothing", "Nothing to reset (no saved layout)."));
        }
    }
}

void interface_ui_hide(InterfaceUiState *ui) {
    if (!ui) return;
    // Must run before clear_ids, since it needs the window id to remove the window and note its
    // place.
    settings_window_take_down(ui->ctx, ui->window, &ui->pos_x, &ui->pos_y, &ui->has_pos);
    clear_ids(ui);
    // Requests not yet served are dropped, so a reset clicked just before closing does not run at
    // the next show.
    ui->open = ui->close_req = ui->reset_req = 0;
    ui->theme_pick = -1;
    // This is where a new theme or tooltip delay reaches the file.
    client_config_save(&g_client_config, CLIENT_CONFIG_PATH);
}

int interface_ui_is_open(const InterfaceUiState *ui) { return ui ? ui->open : 0; }

int interface_ui_close_requested(InterfaceUiState *ui) {
    return ui ? settings_window_take_request(ui->open, &ui->close_req) : 0;
}

void interface_ui_free(InterfaceUiState *ui) {
    // A closed window has nothing to take down, and skipping the hide also avoids another write of
    // the configuration.
    if (ui && ui->open) interface_ui_hide(ui);
}
