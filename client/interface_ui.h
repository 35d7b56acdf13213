/* The Interface settings window: a button that puts every window back at its default place and
   deletes the account's saved layout, the interface language, the colour theme and the tooltip
   delay. The language applies at once (fully at the next login), the theme when the game loop
   applies the window's pending actions after the event, the delay at once; hiding the window
   saves "config/client.json". Built anew on every show. Main thread only. */
#pragma once

#include "k_gui.h"
#include "localization.h"

#define INTERFACE_UI_WIDTH 360
#define INTERFACE_UI_HEIGHT 464 /* the table's 442 and a second status line */
#define INTERFACE_UI_LOCALES_MAX 16     /* languages the list offers */
#define INTERFACE_UI_DELAY_MAX_MS 5000  /* the tooltip delay slider's top */

/* The game loop's record; the context owns the window. */
struct InterfaceUiState {
    K_GUI_CTX *ctx; /* borrowed */
    int window;     /* -1 none */
    int open;
    int reset_button, language_list, theme_list, delay_slider, status_label, close_button; /* -1 none */
    int close_req, reset_req;
    int theme_pick;           /* theme index chosen in the list and not yet applied, -1 none */
    int has_pos;              /* pos_x, pos_y hold where the window was when last hidden */
    float pos_x, pos_y;
    const char *account_name; /* the logged-in account, borrowed; set before each show */
    /* The locales the window last listed, for the language callback. */
    char locale_codes[INTERFACE_UI_LOCALES_MAX][LOC_CODE_MAX];
    char locale_names[INTERFACE_UI_LOCALES_MAX][LOC_LANG_NAME_MAX];
    int locale_count;
};

void interface_ui_init(InterfaceUiState *ui, K_GUI_CTX *ctx);               /* cleared, ids and theme_pick -1 */
void interface_ui_set_account_name(InterfaceUiState *ui, const char *name); /* the pointer is kept */
void interface_ui_show(InterfaceUiState *ui, int disp_w, int disp_h); /* nothing without a context or while open */
/* After every event while open: a picked theme becomes `theme` and re-colours every window; a
   reset puts the windows back and deletes the account's layout (through its name check). */
void interface_ui_apply_pending(InterfaceUiState *ui);
void interface_ui_hide(InterfaceUiState *ui); /* remembers the place, removes the window, saves the configuration */
int interface_ui_is_open(const InterfaceUiState *ui);        /* 0 for NULL */
int interface_ui_close_requested(InterfaceUiState *ui);      /* 1 once after Close while open */
void interface_ui_free(InterfaceUiState *ui);                /* hides it when open */

/* The language list of a settings screen: the locales found (at most max, codes and names into the
   cells given), or the single code "en" named english_name when none is found, one listbox row per
   locale, the row of `active_locale` selected (the first otherwise). Returns the count. */
int interface_ui_fill_language_list(K_GUI_CTX *ctx, int listbox, char (*codes)[LOC_CODE_MAX],
                                    char (*names)[LOC_LANG_NAME_MAX], int max, const char *english_name);
/* The locale code of a row of the list the window last built, NULL outside 0..count-1. */
const char *interface_ui_locale_code(const InterfaceUiState *ui, int index);
