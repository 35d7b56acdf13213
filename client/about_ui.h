/* The About dialog: a small pop-up window over the main menu with the product and protocol
   versions, the rights holder's line and a short licence summary, closed by its Close button or
   Escape. It lives in the main menu's GUI context; its record is part of the menu's record. */
#pragma once

#include "k_gui.h"

#define ABOUT_UI_WIDTH 560
#define ABOUT_UI_TITLE_H 32    /* the window's height counts its title bar */
#define ABOUT_UI_LINE_H 18     /* a text line */
#define ABOUT_UI_BLANK_H 9     /* a spacer between groups of lines */
#define ABOUT_UI_TOP 12        /* y of the first line inside the window */
#define ABOUT_UI_BUTTON_GAP 20 /* from the top of the lines' block to the Close button */
#define ABOUT_UI_BUTTON_W 120
#define ABOUT_UI_BUTTON_H 32
#define ABOUT_UI_BUTTON_ROOM 28 /* below the lines: the part of the button under the block */
#define ABOUT_UI_BOTTOM 10

/* The dialog's record; the menu owns it, the GUI context owns the window. */
struct AboutUiState {
    K_GUI_CTX *gui;      /* borrowed: the main menu's context */
    int window;          /* -1 when not built */
    int open;            /* 1 while shown */
    int close_button;    /* -1 when not built */
    int close_requested; /* set by Close (or Escape), taken by about_ui_close_requested */
};

void about_ui_init(AboutUiState *about, K_GUI_CTX *gui);             /* ids -1, flags 0 */
void about_ui_show(AboutUiState *about, int display_w, int display_h); /* (re)builds it centred and shows it;
                                                                        nothing without a record or context */
void about_ui_hide(AboutUiState *about);                             /* removes the window, ids -1, flags 0 */
int about_ui_is_open(const AboutUiState *about);                     /* 0 for NULL */
int about_ui_close_requested(AboutUiState *about);                   /* 1 once after Close; 0 otherwise */
void about_ui_free(AboutUiState *about);                             /* hides it, then forgets the context */
int about_ui_height(void);                                           /* the window's height in pixels */
