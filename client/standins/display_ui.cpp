/* Least form of the Display settings window: it says it is not there yet and never opens. */
#include "display_ui.h"

void display_ui_init(DisplayUiState *ui, K_GUI_CTX *gui) {
    if (!ui) return;
    *ui = DisplayUiState{gui, -1, 0, 0};
}

void display_ui_show(DisplayUiState *ui, int width, int height) {
    (void)width, (void)height;
    if (ui) k_log(LOG_NOTICE, "display_ui: the Display settings window is not available in this build");
}

void display_ui_hide(DisplayUiState *ui) {
    if (ui) ui->open = ui->close_requested = 0;
}

int display_ui_is_open(const DisplayUiState *ui) { return ui ? ui->open : 0; }

int display_ui_close_requested(DisplayUiState *ui) {
    if (!ui || !ui->close_requested) return 0;
    ui->close_requested = 0;
    return 1;
}

void display_ui_free(DisplayUiState *ui) { display_ui_hide(ui); }
