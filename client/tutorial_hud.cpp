#include "tutorial_hud.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>

#include "hud_panel.h"
#include "k_gui_ops.h"
#include "k_gui_text.h"
#include "k_log.h"
#include "localization.h"
#include "msg_types.h"
#include "profile.h"

TutorialHud g_tutorial_hud = {nullptr, nullptr, 0, 0, 0, -1, -1, -1, -1, 0.0, 0, TUTORIAL_WINDOW_H, 0};

namespace {

struct StepText {
    const char *key, *english;
};
const StepText kSteps[TUTORIAL_STEP_LAST] = {
    {"ui.tutorial.step_move", "Walk east to the practice yard. Use WASD, arrow keys, or click where you want to go."},
    /* F is the attack's key (A walks west). */
    {"ui.tutorial.step_combat",
     "Attack the Practice Dummy. Press Tab to target it, then F to strike \u2014 or click the dummy directly."},
    {"ui.tutorial.step_inventory", "Open your inventory by pressing I. Find the Training Dagger."},
    {"ui.tutorial.step_equip", "Equip the Training Dagger \u2014 drag it onto the weapon slot, or right-click the item."},
    {"ui.tutorial.step_accept_main_01",
     "Walk west across the plaza to Elder Marn. Speak with him to accept your first real quest."},
};

bool has_hint(int step) { return step >= TUTORIAL_STEP_FIRST && step <= TUTORIAL_STEP_LAST; }
bool points(int step) { return step == 3 || step == 4; } /* the inventory steps: the arrow under the strip */

void on_skip(int, void *user) { static_cast<TutorialHud *>(user)->skip_requested = 1; }

/* The replaced window goes from the toolkit: closing it alone would leave one more window in the
   context at every step and resize. */
void remove_window(TutorialHud *hud) {
    if (hud->window >= 0 && hud->ctx) k_gui_remove_window(hud->ctx, hud->window);
    hud->window = hud->label = hud->skip_button = -1;
    hud->reach_below = 0;
}

/* The label's height for the hint: one line when it fits, else the lines it wraps onto at the
   label's width, so that a long hint (a larger font, a longer language) is read whole. */
float label_height(const TutorialHud *hud, const char *text) {
    if (!hud->font) return TUTORIAL_LABEL_H;
    const float pad = hud->ctx->style.label_padding;
    if (_text_width(hud->font, text) + 2 * pad <= TUTORIAL_LABEL_W) return TUTORIAL_LABEL_H;
    return std::max<float>(TUTORIAL_LABEL_H, _label_wrap_height(text, hud->font, TUTORIAL_LABEL_W - 2 * pad) + pad);
}

/* Centred, or as far left as keeps it clear of the player frame's column. */
float own_x(int display_w) {
    const float centred = (static_cast<float>(display_w) - TUTORIAL_WINDOW_W) / 2.0f;
    const float beside = hud_panel_top_row(display_w).player_x - TUTORIAL_COLUMN_GAP - TUTORIAL_WINDOW_W;
    return std::max(0.0f, std::min(centred, beside));
}

void build_window(TutorialHud *hud) {
    if (!hud->ctx || !has_hint(hud->step)) return;
    const StepText &t = kSteps[hud->step - TUTORIAL_STEP_FIRST];
    const char *text = loc_get_or(t.key, t.english);
    const float label_h = label_height(hud, text);
    hud->window_h = TUTORIAL_WINDOW_H + label_h - TUTORIAL_LABEL_H;
    hud->window = k_gui_add_window(hud->ctx, "Tutorial", own_x(hud->display_w), TUTORIAL_WINDOW_Y, TUTORIAL_WINDOW_W,
                                   hud->window_h);
    if (hud->window < 0) return;
    hud->reach_below = points(hud->step) ? TUTORIAL_POINTER_Y - TUTORIAL_WINDOW_Y - TUTORIAL_WINDOW_H +
                                               TUTORIAL_POINTER_BOB + TUTORIAL_POINTER_H
                                         : 0.0f;
    /* No title bar, cannot be dragged, and Skip is pressed by a click only: Tab, the key the
       second hint asks for, and Enter, the chat's, are the game's. */
    k_gui_window_set_flags(hud->ctx, hud->window,
                           K_GUI_WFLAG_NO_TITLEBAR | K_GUI_WFLAG_FIXED | K_GUI_WFLAG_NO_KEY_FOCUS);
    /* Over the player's windows, so that a window raised by a click never hides the hint; the
       window fit moves the strip off their controls instead. */
    k_gui_window_set_zorder(hud->ctx, hud->window, K_GUI_ZORDER_ALWAYS_ON_TOP, 0);
    hud->label = k_gui_add_label(hud->ctx, hud->window, text, 12, 12, TUTORIAL_LABEL_W, label_h,
                                 label_h > TUTORIAL_LABEL_H ? K_GUI_ALIGN_BLOCK : K_GUI_ALIGN_LEFT);
    hud->skip_button = k_gui_add_button(hud->ctx, hud->window, loc_get_or("ui.tutorial.skip_btn", "Skip"), 660, 8, 90,
                                        30, 1, on_skip, hud);
    if (hud->skip_button >= 0)
        k_gui_widget_set_tooltip(hud->ctx, hud->skip_button,
                                 loc_get_or("ui.tutorial.tip_skip", "Dismiss the tutorial hints for good."));
}

}  // namespace

void tutorial_hud_init(TutorialHud *hud, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int display_w, int display_h) {
    if (!hud) return;
    *hud = TutorialHud{ctx, font, display_w, display_h, 0, -1, -1, -1, -1, k_gui_now(), 0, TUTORIAL_WINDOW_H, 0};
}

void tutorial_hud_set_step(TutorialHud *hud, int step) {
    if (!hud) return;
    hud->step = step;
    if (step == hud->shown_step) return;
    hud->shown_step = step;
    remove_window(hud);
    build_window(hud);
}

void tutorial_hud_resize(TutorialHud *hud, int display_w, int display_h) {
    if (!hud) return;
    hud->display_w = display_w, hud->display_h = display_h;
    hud->shown_step = -1;
    remove_window(hud);
    build_window(hud);
}

void tutorial_hud_hide(TutorialHud *hud) {
    if (hud) remove_window(hud);
}

int tutorial_hud_process_event(TutorialHud *hud, const ALLEGRO_EVENT *event, NETWORK *connection) {
    if (!hud || !event || event->type == ALLEGRO_EVENT_DISPLAY_RESIZE) return 0;
    if (!hud->skip_requested) return 0;
    hud->skip_requested = 0;
    if (connection) {
        NETW_MSG *msg = nullptr;
        if (create_msg(&msg) == TRUE) {
            if (msg_begin(msg, MSG_TUTORIAL_SKIP) == TRUE)
                msg_send(connection, &msg);
            else
                delete_msg(&msg);
        }
        k_log(LOG_INFO, "tutorial: Skip clicked \u2192 MSG_TUTORIAL_SKIP");
    }
    return 1;
}

void tutorial_hud_draw_pointer(TutorialHud *hud) {
    if (!hud || !points(hud->step)) return;
    const K_GUI_WINDOW *strip = hud->ctx && hud->window >= 0 ? k_gui_get_window(hud->ctx, hud->window) : nullptr;
    const float cx = strip ? strip->x + strip->w / 2 : hud->display_w / 2.0f; /* under the strip's middle */
    /* Below the strip wherever it stands (it makes way for the player's windows), as far as under
       its own place; none where the strip stands at the display's bottom edge. */
    const float top = strip ? strip->y : TUTORIAL_WINDOW_Y;
    const float under = top + hud->window_h + TUTORIAL_POINTER_Y - TUTORIAL_WINDOW_Y - TUTORIAL_WINDOW_H;
    const float y = under + TUTORIAL_POINTER_BOB * sinf(3.0f * static_cast<float>(k_gui_now() - hud->start_time));
    const float tip = y + TUTORIAL_POINTER_H;
    if (under + TUTORIAL_POINTER_BOB + TUTORIAL_POINTER_H > hud->display_h) return;
    al_draw_filled_triangle(cx - 12, y, cx + 12, y, cx, tip, al_map_rgba(240, 210, 90, 180));
    al_draw_triangle(cx - 12, y, cx + 12, y, cx, tip, al_map_rgba(240, 220, 140, 230), 1.5f);
    g_draw_calls += 2;
}
