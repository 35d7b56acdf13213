/* The popup in which the player answers another player's request with Accept or Decline (a party
   invitation, a trade request): the window centred on the display over every other, the prompt
   across its top and the two buttons side by side below it, Enter pressing Accept. Main thread
   only. */
#pragma once

#include "k_gui.h"

struct AnswerDialog {
    const char *title, *prompt;
    const char *accept, *accept_tip;   /* the Accept button's label and tooltip */
    const char *decline, *decline_tip; /* the Decline button's */
    float w, h;                        /* the window's size */
    float answer_y;                    /* the buttons' top */
};

/* Adds the dialog to ctx, centred on display_w by display_h, the buttons calling on_accept and
   on_decline with user; the window's id, or -1 when it cannot be made. */
int answer_dialog_add(K_GUI_CTX *ctx, int display_w, int display_h, const AnswerDialog &d, K_GUI_CLICK_FN on_accept,
                      K_GUI_CLICK_FN on_decline, void *user);
