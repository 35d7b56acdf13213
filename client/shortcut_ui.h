/* The key-binding window ("Shortcuts"): rebinds the shortcut table's actions. While it is open
   the game's own key bindings and fixed keys are off. Main thread only. */
#pragma once

#include "k_gui.h"
#include "shortcut_manager.h"

struct ShortcutUiState {
    K_GUI_CTX *ctx;
    ShortcutTable *table; /* not owned */
    int visible;
    int window; /* -1 none */
};

void shortcut_ui_init(ShortcutUiState *ui, K_GUI_CTX *ctx, ShortcutTable *table);
void shortcut_ui_toggle(ShortcutUiState *ui);
int shortcut_ui_is_open(const ShortcutUiState *ui); /* visible */
