/* Least form of the key-binding window: no rows; the toggle flips the visible flag alone. */
#include "shortcut_ui.h"

void shortcut_ui_init(ShortcutUiState *ui, K_GUI_CTX *ctx, ShortcutTable *table) {
    if (ui) *ui = ShortcutUiState{ctx, table, 0, -1};
}

void shortcut_ui_toggle(ShortcutUiState *ui) {
    if (ui) ui->visible = !ui->visible;
}

int shortcut_ui_is_open(const ShortcutUiState *ui) { return ui ? ui->visible : 0; }
