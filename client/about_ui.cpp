/*
 * Builds the About window from a fixed table of rows and tracks it in the caller's record. The
 * table drives both the height calculation and the label placement, so the two agree as rows
 * change. Closing takes two steps: the button's callback only raises a flag, which the owner takes
 * by polling and answers by hiding the dialog. A record has to be initialised before it is first
 * shown, because -1, not 0, marks a missing window.
 */
#include "about_ui.h"

#include <cstdio>

#include "k_gui_ops.h"
#include "localization.h"
#include "version.h"

namespace {

/* One row of the dialog: a text line (with its localisation key, or none for a fixed text) or a
   blank spacer (text NULL). */
struct AboutLine {
    const char *key;
    const char *english;
};

const char about_rights_holder[] = "Copyright (c) 2025 the Kestova RPG authors";

// Rows 0 and 1 are replaced by position in about_ui_show, so they must stay first; their
// placeholder words only mark them as text rows for the height.
const AboutLine about_lines[] = {
    {nullptr, "name"},     /* "Kestova RPG 1.0.0", formatted below */
    {nullptr, "protocol"}, /* "Network protocol version 79", formatted below */
    {nullptr, nullptr},
    {nullptr, about_rights_holder},
    {"ui.about.rights", "All rights reserved."},
    {nullptr, nullptr},
    {"ui.about.proprietary", "This game is proprietary software: copying, changing or"},
    {"ui.about.proprietary2", "passing it on needs the rights holder's written permission."},
    {"ui.about.license_file", "The full licence terms are in the game folder's LICENSE file."},
    {nullptr, nullptr},
    {"ui.about.third_party", "Libraries shipped with the game (Allegro, OpenSSL, cJSON and"},
    {"ui.about.third_party2", "others) keep their own licences; see their notices in the folder."},
};
constexpr int about_line_count = static_cast<int>(sizeof(about_lines) / sizeof(about_lines[0]));

// Nine text rows and three spacers give 9 * 18 + 3 * 9 = 189 pixels.
int lines_height(void) {
    int h = 0;
    for (const AboutLine &line : about_lines) h += line.english ? ABOUT_UI_LINE_H : ABOUT_UI_BLANK_H;
    return h;
}

// Leaves the window standing, so it is not removed from within its own button's callback.
void about_ui_on_close(int widget_id, void *user_data) {
    (void)widget_id;
    AboutUiState *about = static_cast<AboutUiState *>(user_data);
    if (about) about->close_requested = 1;
}

/* Takes the built window out of the context, its widgets with it, and forgets their ids. */
void drop_window(AboutUiState *about) {
    if (about->gui && about->window >= 0) k_gui_remove_window(about->gui, about->window);
    about->window = -1;
    about->close_button = -1;
}

}  // namespace

// With the present table: 32 + 189 + 20 + 28 + 10 = 279.
int about_ui_height(void) {
    return ABOUT_UI_TITLE_H + lines_height() + ABOUT_UI_BUTTON_GAP + ABOUT_UI_BUTTON_ROOM + ABOUT_UI_BOTTOM;
}

// Overwrites the ids without removing anything, so a dialog already built must be hidden first or
// its window can no longer be reached.
void about_ui_init(AboutUiState *about, K_GUI_CTX *gui) {
    if (!about) return;
    about->gui = gui;
    about->window = -1;
    about->open = 0;
    about->close_button = -1;
    about->close_requested = 0;
}

void about_ui_show(AboutUiState *about, int display_w, int display_h) {
    if (!about || !about->gui) return;
    K_GUI_CTX *gui = about->gui;
    drop_window(about); /* showing again rebuilds the dialog */
    // Cleared before building, so a failed window leaves a record that reads as closed.
    about->open = 0;
    about->close_requested = 0;

    const int lines_h = lines_height();
    const int h = about_ui_height();
    // At 1920 x 1080 this gives x = 680 and y = 400; a display smaller than the dialog gives
    // negative values.
    const int x = (display_w - ABOUT_UI_WIDTH) / 2, y = (display_h - h) / 2;
    const int win = k_gui_add_window(gui, loc_get_or("ui.about.title", "About"), static_cast<float>(x),
                                     static_cast<float>(y), ABOUT_UI_WIDTH, static_cast<float>(h));
    if (win < 0) {
        k_log(LOG_ERR, "about_ui: cannot create the window");
        return;
    }
    about->window = win;
    k_gui_window_set_flags(gui, win, K_GUI_WFLAG_FIXED);
    k_gui_window_set_zorder(gui, win, K_GUI_ZORDER_POPUP, 0);

    char name[128], protocol[160];
    snprintf(name, sizeof name, "%s %s", CLIENT_PRODUCT_NAME, CLIENT_VERSION);
    snprintf(protocol, sizeof protocol, "%s %d", loc_get_or("ui.about.protocol", "Network protocol version"),
             PROTOCOL_VERSION);
    float line_y = ABOUT_UI_TOP;
    for (int i = 0; i < about_line_count; ++i) {
        const AboutLine &line = about_lines[i];
        if (!line.english) {
            line_y += ABOUT_UI_BLANK_H;
            continue;
        }
        // Row 3, the rights holder's line, has no key and is shown untranslated.
        const char *text = i == 0 ? name : i == 1 ? protocol : line.key ? loc_get_or(line.key, line.english) : line.english;
        k_gui_add_label(gui, win, text, 16, line_y, ABOUT_UI_WIDTH - 32, ABOUT_UI_LINE_H, K_GUI_ALIGN_CENTER);
        line_y += ABOUT_UI_LINE_H;
    }
    // The top is counted from the block's height without ABOUT_UI_TOP: 189 + 20 = 209, 8 pixels
    // below the last line's end at 201. The callback receives the record itself, so it must stay
    // at its address while the window exists.
    about->close_button =
        k_gui_add_button(gui, win, loc_get_or("ui.about.close", "Close"), (ABOUT_UI_WIDTH - ABOUT_UI_BUTTON_W) / 2.0f,
                         static_cast<float>(lines_h + ABOUT_UI_BUTTON_GAP), ABOUT_UI_BUTTON_W, ABOUT_UI_BUTTON_H,
                         K_GUI_SHAPE_ROUNDED, about_ui_on_close, about);
    k_gui_button_set_keycode(gui, about->close_button, ALLEGRO_KEY_ESCAPE, 0);
    k_gui_widget_set_tooltip(gui, about->close_button, loc_get_or("ui.about.tip_close", "Close this dialog. [Escape]"));
    about->open = 1;
    k_log(LOG_INFO, "about_ui: shown (%s %s, protocol v%d)", CLIENT_PRODUCT_NAME, CLIENT_VERSION, PROTOCOL_VERSION);
}

// Also discards a close request not yet taken, so it cannot close a later showing.
void about_ui_hide(AboutUiState *about) {
    if (!about) return;
    drop_window(about);
    about->open = 0;
    about->close_requested = 0;
}

int about_ui_is_open(const AboutUiState *about) { return about ? about->open : 0; }

// Reading clears the flag, so one press is reported to one caller only.
int about_ui_close_requested(AboutUiState *about) {
    if (!about || !about->close_requested) return 0;
    about->close_requested = 0;
    return 1;
}

// Call it while the GUI context still exists, since the window is removed through it. The record's
// memory is left to its owner, and about_ui_show does nothing until the record is initialised
// again.
void about_ui_free(AboutUiState *about) {
    if (!about) return;
    if (about->gui) about_ui_hide(about);
    about->gui = nullptr;
}
