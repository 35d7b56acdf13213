/*
 * Assembles a two-button question window from the caller's texts and sizes, and keeps no state of
 * its own. The caller holds the returned window id and learns the answer through its callbacks.
 */
#include "answer_dialog.h"

#include "k_gui_ops.h"

namespace {

// These positions do not scale with the dialog's width: prompt (10 to 350) and buttons (30 to 330)
// both centre on x = 180, so they look centred in a window 360 wide.
constexpr float kPromptX = 10, kPromptY = 30, kPromptW = 340, kPromptH = 24;
constexpr float kAnswerW = 130, kAnswerH = 32, kAcceptX = 30, kDeclineX = 200;

}  // namespace

int answer_dialog_add(K_GUI_CTX *ctx, int display_w, int display_h, const AnswerDialog &d, K_GUI_CLICK_FN on_accept,
                      K_GUI_CLICK_FN on_decline, void *user) {
    if (!ctx) return -1;
    const int win = k_gui_add_window(ctx, d.title, (static_cast<float>(display_w) - d.w) * 0.5f,
                                     (static_cast<float>(display_h) - d.h) * 0.5f, d.w, d.h);
    if (win < 0) return -1;
    k_gui_window_set_zorder(ctx, win, K_GUI_ZORDER_POPUP, 0);
    k_gui_add_label(ctx, win, d.prompt, kPromptX, kPromptY, kPromptW, kPromptH, K_GUI_ALIGN_CENTER);
    const int accept =
        k_gui_add_button(ctx, win, d.accept, kAcceptX, d.answer_y, kAnswerW, kAnswerH, K_GUI_SHAPE_ROUNDED, on_accept, user);
    // Without a button there is no id to bind; the window is still returned.
    if (accept >= 0) {
        k_gui_button_set_keycode(ctx, accept, ALLEGRO_KEY_ENTER, 0);
        k_gui_widget_set_tooltip(ctx, accept, d.accept_tip);
    }
    const int decline = k_gui_add_button(ctx, win, d.decline, kDeclineX, d.answer_y, kAnswerW, kAnswerH,
                                         K_GUI_SHAPE_ROUNDED, on_decline, user);
    // Decline gets no key, unlike Accept.
    if (decline >= 0) k_gui_widget_set_tooltip(ctx, decline, d.decline_tip);
    return win;
}
