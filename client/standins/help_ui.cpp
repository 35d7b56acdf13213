/* Least form of the help windows: no pages; the toggle flips the visible flag alone. */
#include "help_ui.h"

void help_ui_init(HelpUiState *help, K_GUI_CTX *ctx) {
    if (!help) return;
    *help = HelpUiState{ctx, 0, -1, 0, -1};
}

void help_ui_toggle(HelpUiState *help) {
    if (!help) return;
    if (help->help_visible || help->guide_visible)
        help->help_visible = help->guide_visible = 0;
    else
        help->help_visible = 1;
}

int help_ui_is_open(const HelpUiState *help) { return help && (help->help_visible || help->guide_visible) ? 1 : 0; }
